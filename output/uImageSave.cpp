/*
 * Draws an icon with a small "save" picture in front and animates that picture's width, so that it
 * seems to flip. One animation serves both halves of a flip: it runs from full width to 0, then
 * AnimationFinished mirrors the picture and runs it back to full width. The single-shot timer
 * holds a cycle back for its pause, and SetMoving decides whether another cycle follows the one
 * under way.
 */
#include "output/uImageSave.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVariantAnimation>

#include "views/inner/uViewKit.h"

QImage SavePicture(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // All coordinates below are on a 40-unit grid: size 80 gives s = 2, so the disc starts at 2 and
  // is 76 wide.
  const double s = size / 40.0;
  // A green disc with a white arrow pointing down into a tray: "saved here".
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFF2E9E4F));
  p.drawEllipse(QRectF(1 * s, 1 * s, 38 * s, 38 * s));
  p.setBrush(Qt::white);
  QPolygonF arrow;
  arrow << QPointF(16 * s, 8 * s) << QPointF(24 * s, 8 * s) << QPointF(24 * s, 19 * s)
        << QPointF(29 * s, 19 * s) << QPointF(20 * s, 28 * s) << QPointF(11 * s, 19 * s)
        << QPointF(16 * s, 19 * s);
  p.drawPolygon(arrow);
  p.drawRect(QRectF(10 * s, 30 * s, 20 * s, 3 * s));
  return img;
}

TfrmImageSave::TfrmImageSave(QWidget* parent) : QWidget(parent) {
  setFixedSize(64, 64);
  save_ = SavePicture(40);
  faSave_ = new QVariantAnimation(this);
  faSave_->setDuration(500);
  faSave_->setEasingCurve(QEasingCurve::InOutQuart);
  delayTimer_ = new QTimer(this);
  delayTimer_->setSingleShot(true);
  connect(delayTimer_, &QTimer::timeout, faSave_, [this] { faSave_->start(); });
  connect(faSave_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    saveWidth_ = v.toInt();
    update();
  });
  connect(faSave_, &QVariantAnimation::finished, this, [this] { AnimationFinished(); });
}

bool TfrmImageSave::Running() const {
  return delayTimer_->isActive() || faSave_->state() == QAbstractAnimation::Running;
}

void TfrmImageSave::SetIconIndex(int32_t value) {
  icon_ = ViewKit::IconBitmap(value, 48);
  update();
}

void TfrmImageSave::SetMoving(bool value) {
  FMoving = value;
  if (value) {
    delay_ = FSaveDelay;
    // A cycle in progress goes on by itself, and starting again here would break into it.
    if (!Running()) StartAnimation();
  } else {
    // The cycle under way finishes; no new one starts, also not one that
    // was only waiting for its pause to end.
    delay_ = 100;
    // The timer runs only before a shrinking half, at full width, so stopping it cannot leave the
    // picture half flipped.
    if (delayTimer_->isActive()) delayTimer_->stop();
  }
}

void TfrmImageSave::StartAnimation() {
  // Starting from the present width lets the same code serve both halves: 40 to 0, then 0 to 40.
  faSave_->setStartValue(saveWidth_);
  faSave_->setEndValue(shrinking_ ? 0 : FSaveRect.width());
  if (delay_ > 0) delayTimer_->start(delay_);
  else faSave_->start();
}

void TfrmImageSave::AnimationFinished() {
  if (shrinking_) {
    // Half a flip: the picture comes back mirrored, without a pause.
    shrinking_ = false;
    mirrored_ = !mirrored_;
    delay_ = 0;
    StartAnimation();
    return;
  }
  shrinking_ = true;
  // Flips come in pairs: after the first, delay_ is still 0 and the second follows at once; after
  // the second, the count returns to 0 and the 5000 ms pause applies.
  if (++FFlipCount > 1) {
    FFlipCount = 0;
    delay_ = FSaveDelay;
  }
  if (FMoving) StartAnimation();
}

void TfrmImageSave::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!icon_.isNull()) p.drawImage(QRect(0, 0, 48, 48), icon_);
  if (saveWidth_ <= 0) return;
  // The picture shrinks and grows about the centre of its own place.
  const int left = FSaveRect.left() + (FSaveRect.width() - saveWidth_) / 2;
  const QImage face = mirrored_ ? save_.mirrored(true, false) : save_;
  p.drawImage(QRect(left, FSaveRect.top(), saveWidth_, FSaveRect.height()), face);
}

void AddPercentRow(QWidget* AOwner, QBoxLayout* ALayout, QLabel*& APercent, QProgressBar*& ABar) {
  auto* row = new QHBoxLayout();
  APercent = new QLabel("0%", AOwner);
  APercent->setMinimumWidth(40);
  ABar = new QProgressBar(AOwner);
  ABar->setRange(0, 1000);
  ABar->setTextVisible(false);
  row->addWidget(APercent);
  row->addWidget(ABar, 1);
  ALayout->addLayout(row);
}
