#include "shell/uBalloon.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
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
  lblHeader->setWordWrap(true);
  lblHeader->setAlignment(Qt::AlignLeft | Qt::AlignTop);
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

void TfBalloon::LayOut() {
  // The header runs from its left edge to the close button.
  const int headerWidth = btnClose->x() - 6 - lblHeader->x();
  lblHeader->resize(headerWidth, lblHeader->heightForWidth(headerWidth));
  int next = std::max(46, lblHeader->geometry().bottom() + 8);
  lblInfo->setVisible(!lblInfo->text().isEmpty());
  if (lblInfo->isVisibleTo(this)) {
    const int h = std::max(70, lblInfo->heightForWidth(lblInfo->width()));
    lblInfo->setGeometry(lblInfo->x(), next, lblInfo->width(), h);
    next = lblInfo->geometry().bottom() + 6;
  }
  cbMain->move(cbMain->x(), std::max(122, next));
  const int bottom = cbMain->isVisibleTo(this) ? cbMain->geometry().bottom() : next;
  laMain->resize(laMain->width(), std::max(159, bottom + 14));
}

void TfBalloon::paintEvent(QPaintEvent* e) {
  if (!Backdrop.isNull()) {
    QPainter p(this);
    p.drawPixmap(rect(), Backdrop);
  }
  QDialog::paintEvent(e);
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
    // Where the platform can read the screen (X11), the cover shows what
    // lies under it; elsewhere the compositor draws through it.
    if (QScreen* screen = top->screen())
      b.Backdrop = screen->grabWindow(0, frame.x() - screen->geometry().x(), frame.y() - screen->geometry().y(),
                                      frame.width(), frame.height());
  }
  const QImage icon = ViewKit::IconBitmap(iconIndex, 48);
  if (!icon.isNull()) b.imgIcon->setPixmap(QPixmap::fromImage(icon).scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  b.lblHeader->setText(title);
  b.lblInfo->setText(description);
  b.cbMain->setText(checkBoxText);
  b.cbMain->setVisible(checkBox);
  b.cbMain->setChecked(checkBoxChecked);
  b.cbMain->resize(static_cast<int>(std::ceil(GetTextWidth(b.cbMain, 14))) + 20, b.cbMain->sizeHint().height());
  b.imgHand->setVisible(showHand);
  b.LayOut();
  b.exec();
  checkBoxChecked = b.cbMain->isVisibleTo(&b) && b.cbMain->isChecked();
}

TfBalloon* OpenBalloon() { return g_open.data(); }
