#include "shell/uCloseDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "kit/uLanguage.h"
#include "kit/uControls.h"

namespace {
QPointer<TfCloseDialog> g_open;
constexpr int kButtonBarHeight = 46;
constexpr int kButtonWidth = 80;
constexpr int kOkLeft = 196, kCancelLeft = 288;

bool Has(const TMsgDlgButtons& b, TMsgDlgBtn x) { return std::find(b.begin(), b.end(), x) != b.end(); }
}  // namespace

TfCloseDialog::TfCloseDialog(QWidget* owner) : QDialog(owner) {
  setObjectName("fCloseDialog");
  setWindowTitle(QStringLiteral("Quenmark 6.8"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  resize(380, 132);
  imgMain = new QLabel(this);
  imgMain->setGeometry(22, 27, 32, 32);
  lblMain = new QLabel(this);
  lblMain->setWordWrap(true);
  lblMain->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  laButtons = NewButtonBar(this);
  cbDontAsk = new QCheckBox(QStringLiteral("Don't ask again"), laButtons);
  cbDontAsk->move(12, 14);
  btnOk = new QPushButton(TextOf("e_Controls", 0), laButtons);
  btnOk->setDefault(true);
  btnCancel = new QPushButton(TextOf("e_Controls", 1), laButtons);
  for (QPushButton* b : {btnOk, btnCancel}) b->resize(kButtonWidth, 24);
  btnOk->move(kOkLeft, 11);
  btnCancel->move(kCancelLeft, 11);
  connect(btnOk, &QPushButton::clicked, this, [this]() { done(mrOK); });
  connect(btnCancel, &QPushButton::clicked, this, [this]() { done(mrCancel); });
}

void TfCloseDialog::FitWidth() {
  QPushButton* first = btnOk->isVisibleTo(this) ? btnOk : btnCancel;
  const double overlap = std::round(cbDontAsk->x() + cbDontAsk->width() + 16 - first->x());
  if (overlap > 0) {
    // Buttons keep their place from the right edge.
    setFixedWidth(width() + static_cast<int>(overlap));
    for (QPushButton* b : {btnOk, btnCancel}) b->move(b->x() + static_cast<int>(overlap), b->y());
  }
}

int ShowCloseDialog(QWidget* owner, TMsgDlgType type, const TMsgDlgButtons& buttons, bool& dontAsk,
                    const QString& checkBoxText, const QString& text) {
  if (g_open) return mrNone;
  TfCloseDialog d(owner);
  // A guarded pointer: it is empty again as soon as the dialog is gone,
  // however the dialog ends.
  g_open = &d;
  const QStyle::StandardPixmap pic =
      type == mtConfirmation ? QStyle::SP_MessageBoxQuestion : QStyle::SP_MessageBoxInformation;
  d.imgMain->setPixmap(d.style()->standardIcon(pic).pixmap(32, 32, QIcon::Normal));
  d.btnOk->setVisible(Has(buttons, mbOK));
  d.btnCancel->setVisible(Has(buttons, mbCancel));
  if (!d.btnCancel->isVisibleTo(&d)) d.btnOk->move(d.btnCancel->pos());
  d.FitWidth();
  d.lblMain->setText(text);
  d.cbDontAsk->setText(checkBoxText);
  d.cbDontAsk->resize(static_cast<int>(std::ceil(GetTextWidth(d.cbDontAsk, 14))) + 20, d.cbDontAsk->sizeHint().height());
  d.FitWidth();
  d.cbDontAsk->setChecked(dontAsk);
  // The text fills what is left beside the picture; a long one makes the
  // window taller rather than being cut.
  const int textLeft = 22 + 32 + 12, textWidth = d.width() - textLeft - 16;
  const int textHeight = std::max(132 - kButtonBarHeight - 32, d.lblMain->heightForWidth(textWidth));
  d.lblMain->setGeometry(textLeft, 16, textWidth, textHeight);
  d.setFixedSize(d.width(), 16 + textHeight + 16 + kButtonBarHeight);
  d.laButtons->setGeometry(0, d.height() - kButtonBarHeight, d.width(), kButtonBarHeight);
  const int r = d.exec();
  if (r == mrOK) dontAsk = d.cbDontAsk->isChecked();
  // The close box ends the dialog as Cancel does.
  return r == mrOK ? mrOK : mrCancel;
}

TfCloseDialog* OpenCloseDialog() { return g_open.data(); }
