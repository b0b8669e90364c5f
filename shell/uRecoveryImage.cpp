/*
 * Stacks four labels in one place, one per picture type, each with its own opacity effect and
 * animation. The setters record the wanted type in imageType_ and then call ShowType, which reads
 * it and either switches at once or starts a cross-fade. When a fade ends at zero its label is
 * hidden, so after the fades just the wanted label stays visible.
 */
#include "shell/uRecoveryImage.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include "engine/uFunctions.h"

namespace {

constexpr int kSize = 48;

// The pictures of the three ways of saving: a folder, a packed archive and
// an upload arrow over a server.
QPixmap TypePicture(int type) {
  QPixmap pm(kSize, kSize);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor dark(0x1E, 0x32, 0x87), blue(0x26, 0xA0, 0xDA), amber(0xFF, 0xB3, 0x47);
  p.setPen(QPen(dark, 2));
  if (type == TRecoveryImage::itSave) {
    p.setBrush(amber);
    QPainterPath folder;
    folder.moveTo(4, 12);
    folder.lineTo(18, 12);
    folder.lineTo(22, 16);
    folder.lineTo(44, 16);
    folder.lineTo(44, 40);
    folder.lineTo(4, 40);
    folder.closeSubpath();
    p.drawPath(folder);
  } else if (type == TRecoveryImage::itCreateZIP) {
    p.setBrush(amber);
    p.drawRoundedRect(QRectF(8, 6, 32, 38), 3, 3);
    p.setBrush(dark);
    // Teeth at y = 8, 13, 18, 23 and 28; the last reaches 31, so the white square drawn next, from
    // y = 30, overlaps its end.
    for (int y = 8; y < 30; y += 5) p.drawRect(QRectF(22, y, 4, 3));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(20, 30, 8, 8));
  } else {
    p.setBrush(blue);
    p.drawRoundedRect(QRectF(6, 28, 36, 14), 3, 3);
    p.setBrush(amber);
    QPainterPath arrow;
    arrow.moveTo(24, 4);
    arrow.lineTo(36, 16);
    arrow.lineTo(28, 16);
    arrow.lineTo(28, 26);
    arrow.lineTo(20, 26);
    arrow.lineTo(20, 16);
    arrow.lineTo(12, 16);
    arrow.closeSubpath();
    p.drawPath(arrow);
  }
  return pm;
}

}  // namespace

TRecoveryImage::TRecoveryImage(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSize, kSize);
  for (int i = 0; i < 4; ++i) {
    images_[i] = new QLabel(this);
    images_[i]->setGeometry(0, 0, kSize, kSize);
    images_[i]->setAlignment(Qt::AlignCenter);
    if (i != itCustom) images_[i]->setPixmap(TypePicture(i));
    effects_[i] = new QGraphicsOpacityEffect(images_[i]);
    images_[i]->setGraphicsEffect(effects_[i]);
    anims_[i] = new QPropertyAnimation(effects_[i], "opacity", this);
    anims_[i]->setDuration(400);
    // A picture that faded out is hidden, so it takes no clicks and no paint.
    connect(anims_[i], &QPropertyAnimation::finished, this, [this, i]() {
      if (effects_[i]->opacity() <= 0.0) images_[i]->setVisible(false);
    });
  }
  ShowType(false);
}

void TRecoveryImage::SetBitmap(const QPixmap& value, bool animation) {
  imageType_ = itCustom;
  // A null picture clears the label. Others keep their proportions: 96x48 becomes 48x24, centred
  // by the label.
  images_[itCustom]->setPixmap(
      value.isNull() ? value : value.scaled(kSize, kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  ApplicationProcessMessages(true);
  ShowType(animation);
}

void TRecoveryImage::SetRecoveryType(TRecoveryType value, bool animation) {
  const TImageType t = value == rtCreateZIP ? itCreateZIP : value == rtUploadFTP ? itUploadFTP : itSave;
  // Asking again for the current type must not restart its fade.
  if (t == imageType_) return;
  imageType_ = t;
  ApplicationProcessMessages(true);
  ShowType(animation);
}

void TRecoveryImage::ShowType(bool animation) {
  for (int i = 0; i < 4; ++i) {
    const bool mine = i == imageType_;
    if (!animation) {
      // An animation stopped midway emits no finished signal, so the label's visibility has to be
      // set here too.
      anims_[i]->stop();
      effects_[i]->setOpacity(mine ? 1.0 : 0.0);
      images_[i]->setVisible(mine);
      continue;
    }
    // Stopped first, since a running animation would overwrite the opacity. The new picture starts
    // from zero, while the others fade from where they are: one caught at 0.4 goes from 0.4 to 0,
    // still in 400 ms.
    anims_[i]->stop();
    if (mine) {
      effects_[i]->setOpacity(0.0);
      images_[i]->setVisible(true);
    }
    anims_[i]->setStartValue(effects_[i]->opacity());
    anims_[i]->setEndValue(mine ? 1.0 : 0.0);
  }
  if (!animation) return;
  ApplicationProcessMessages(true);
  for (auto* a : anims_) a->start();
}

double TRecoveryImage::Opacity(TImageType type) const { return effects_[type]->opacity(); }
// Holds for two pictures during a cross-fade, and does not depend on this widget itself being
// shown.
bool TRecoveryImage::IsShown(TImageType type) const { return images_[type]->isVisibleTo(this); }
bool TRecoveryImage::Animating() const {
  for (auto* a : anims_)
    if (a->state() == QAbstractAnimation::Running) return true;
  return false;
}
