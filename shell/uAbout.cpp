#include "shell/uAbout.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "kit/uLanguage.h"
#include "kit/uResources.h"
#include "kit/uShellFunctions.h"
#include "kit/uControls.h"
#include "shell/uLinks.h"

namespace {
QPointer<TfAbout> g_open;
constexpr char kProduct[] = "Quenmark";
constexpr char kVersion[] = "6.8";

// A label that acts as a link: a pointing hand, underlined under the mouse.
QLabel* LinkLabel(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setCursor(Qt::PointingHandCursor);
  l->setStyleSheet("color: #1E63B4;");
  return l;
}
}  // namespace

TfAbout::TfAbout(QWidget* owner) : QDialog(owner) {
  setObjectName("fAbout");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  imgMain = new QLabel(this);
  imgMain->setAlignment(Qt::AlignCenter);
  const QPixmap picture = TdmResources::GetBitmap(TdmResources::bnAbout);
  imgMain->setPixmap(picture);
  v->addWidget(imgMain);
  lblVersion = new QLabel(this);
  lblVersion->setAlignment(Qt::AlignCenter);
  v->addWidget(lblVersion);

  laWeb = new QWidget(this);
  auto* wl = new QHBoxLayout(laWeb);
  wl->setContentsMargins(0, 0, 0, 0);
  lblWeb = LinkLabel(laWeb, GetWebSiteLink());
  wl->addStretch(1);
  wl->addWidget(lblWeb);
  wl->addStretch(1);
  v->addWidget(laWeb);
  laSupport = new QWidget(this);
  auto* sl = new QHBoxLayout(laSupport);
  sl->setContentsMargins(0, 0, 0, 0);
  lblSupport = LinkLabel(laSupport, GetSupportEmail());
  sl->addStretch(1);
  sl->addWidget(lblSupport);
  sl->addStretch(1);
  v->addWidget(laSupport);
  // An address not set is no label at all: nothing to click that opens nothing.
  laWeb->setVisible(!lblWeb->text().isEmpty());
  laSupport->setVisible(!lblSupport->text().isEmpty());
  v->addStretch(1);

  laButtons = NewOkButtonBar(this, btnOk);
  v->addWidget(laButtons);

  setWindowTitle(FormatText(TextOf("s_About", 0), {QLatin1String(kProduct)}));
  btnOk->setText(TextOf("e_Controls", 0));
  lblVersion->setText(FormatText(TextOf("s_About", 2), {QLatin1String(kVersion)}));
  for (QLabel* l : {lblWeb, lblSupport}) l->installEventFilter(this);
  // The window is as wide as its picture, and wide enough for its title.
  const int titleWidth = fontMetrics().horizontalAdvance(windowTitle()) + 120;
  setFixedWidth(std::max({picture.width(), 372, titleWidth}));
  setFixedHeight(sizeHint().height());
}

bool TfAbout::eventFilter(QObject* watched, QEvent* e) {
  auto* label = qobject_cast<QLabel*>(watched);
  if (label && (e->type() == QEvent::Enter || e->type() == QEvent::Leave)) {
    QFont f = label->font();
    f.setUnderline(e->type() == QEvent::Enter);
    label->setFont(f);
  } else if (label && e->type() == QEvent::MouseButtonRelease) {
    QString url = label == lblWeb ? GetWebSiteURL() : GetAboutURL();
    // Without an about page the support address is still a way to write.
    if (url.isEmpty() && label == lblSupport) url = QStringLiteral("mailto:") + GetSupportEmail();
    OpenLink(url);
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

void ShowAbout(QWidget* owner) {
  if (g_open) return;
  TfAbout d(owner);
  // A guarded pointer: empty again once the dialog is gone, however it ends.
  g_open = &d;
  d.exec();
}

TfAbout* OpenAbout() { return g_open.data(); }
