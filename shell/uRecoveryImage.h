#pragma once
// The picture in the main window's header: the program's picture, or the
// picture of the chosen way of saving, cross-faded when it changes.
#include <QPixmap>
#include <QWidget>

#include <array>

#include "engine/e_uTypes.h"

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

class TRecoveryImage : public QWidget {
  Q_OBJECT
 public:
  enum TImageType { itCustom, itSave, itCreateZIP, itUploadFTP };

  explicit TRecoveryImage(QWidget* parent = nullptr);
  void SetBitmap(const QPixmap& value, bool animation);
  void SetRecoveryType(TRecoveryType value, bool animation);
  TImageType ImageType() const { return imageType_; }
  // The opacity a picture is drawn with now, and whether it shows (tests).
  double Opacity(TImageType type) const;
  bool IsShown(TImageType type) const;
  bool Animating() const;

 private:
  void ShowType(bool animation);
  std::array<QLabel*, 4> images_{};
  std::array<QGraphicsOpacityEffect*, 4> effects_{};
  std::array<QPropertyAnimation*, 4> anims_{};
  TImageType imageType_ = itSave;
};
