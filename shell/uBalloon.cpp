#include "shell/uBalloon.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QToolButton>

#include <cmath>

#include "kit/uUIHelpers.h"
#include "views/inner/uViewKit.h"

namespace {

QPointer<TfBalloon> g_open;

// The balloon itself: a rounded card with a soft border.
class TBalloonCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0xC3, 0xCA, 0xD5));
    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

}  // namespace

TfBalloon::TfBalloon(QWidget* owner) : QDialog(owner) {
  setObjectName("fBalloon");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  laMain = new TBalloonCard(this);
  laMain->resize(329, 159);
  imgIcon = new QLabel(laMain);
  imgIcon->setGeometry(14, 20, 48, 48);
  imgHand = new QLabel(laMain);
  imgHand->setGeometry(31, 54, 40, 40);
  imgHand->setPixmap(style()->standardIcon(QStyle::SP_ArrowUp).pixmap(24, 24));
  imgHand->setAlignment(Qt::AlignCenter);
  btnClose = new QToolButton(laMain);
  btnClose->setObjectName("button_close");
  btnClose->setGeometry(291, 8, 24, 24);
  btnClose->setAutoRaise(true);
  btnClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  connect(btnClose, &QToolButton::clicked, this, [this]() { reject(); });
  lblHeader = new QLabel(laMain);
  lblHeader->move(84, 14);
  QFont f = lblHeader->font();
  f.setPointSizeF(12);
  lblHeader->setFont(f);
  lblHeader->setStyleSheet("color: #515F72;");
  lblInfo = new QLabel(laMain);
  lblInfo->setGeometry(84, 46, 216, 70);
  lblInfo->setWordWrap(true);
  lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  cbMain = new QCheckBox(laMain);
  cbMain->move(14, 122);
}

void TfBalloon::mousePressEvent(QMouseEvent* e) {
  // A press on the cover, outside the balloon, closes it.
  if (!laMain->geometry().contains(e->position().toPoint())) reject();
  else QDialog::mousePressEvent(e);
}

void ShowBalloon(QWidget* owner, QPointF pos, int iconIndex, const QString& title, const QString& description,
                 const QString& checkBoxText, bool showHand, bool checkBox, bool& checkBoxChecked) {
  if (g_open) return;
  TfBalloon b(owner);
  // A guarded pointer: empty again once the dialog is gone, however it ends.
  g_open = &b;
  if (owner) {
    QWidget* top = owner->window();
    const QRect frame = top->frameGeometry();
    b.setGeometry(frame);
    // pos is in the owner's client area; the cover starts at the outer
    // frame: half the frame's extra width to the side, and the title bar.
    const double border = (frame.width() - top->width()) / 2.0;
    b.laMain->move(static_cast<int>(std::round(pos.x() + border)), static_cast<int>(std::round(pos.y() + 32)));
  }
  const QImage icon = ViewKit::IconBitmap(iconIndex, 48);
  if (!icon.isNull()) b.imgIcon->setPixmap(QPixmap::fromImage(icon).scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  b.lblHeader->setText(title);
  b.lblHeader->adjustSize();
  b.lblInfo->setText(description);
  b.cbMain->setText(checkBoxText);
  b.cbMain->setVisible(checkBox);
  b.cbMain->setChecked(checkBoxChecked);
  b.cbMain->resize(static_cast<int>(std::ceil(GetTextWidth(b.cbMain, 14))) + 20, b.cbMain->sizeHint().height());
  b.imgHand->setVisible(showHand);
  b.exec();
  checkBoxChecked = b.cbMain->isVisibleTo(&b) && b.cbMain->isChecked();
}

TfBalloon* OpenBalloon() { return g_open.data(); }
