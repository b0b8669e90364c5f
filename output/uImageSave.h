#pragma once
// The progress indicator of the save, ZIP and disk-image pages: a 64 x 64
// picture, an icon with a small "save" picture in front that flips around
// its vertical axis now and then while the work runs.
#include <QImage>
#include <QRect>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QProgressBar;
class QTimer;
class QVariantAnimation;

class TfrmImageSave : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmImageSave(QWidget* parent = nullptr);

  void SetIconIndex(int32_t value);
  void SetMoving(bool value);
  bool Moving() const { return FMoving; }
  // Width of the save picture now (0 at the middle of a flip).
  int SaveWidth() const { return saveWidth_; }
  bool Mirrored() const { return mirrored_; }
  int FlipCount() const { return FFlipCount; }
  // The pause before a cycle, in milliseconds (5 s; 0.1 s once stopped).
  int Delay() const { return delay_; }
  bool Running() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void StartAnimation();
  void AnimationFinished();
  QImage icon_;
  QImage save_;
  QVariantAnimation* faSave_;
  QTimer* delayTimer_;
  bool FMoving = false;
  QRect FSaveRect{24, 16, 40, 40};
  int FSaveDelay = 5000;
  int delay_ = 5000;
  int FFlipCount = 0;
  int saveWidth_ = 40;
  bool shrinking_ = true;
  bool mirrored_ = false;
};

// The small "save" picture, drawn by the program.
QImage SavePicture(int size);

// The row under the picture of the save, ZIP and disk-image pages: the share
// done as "N%" beside a bar counting thousandths, added to ALayout.
void AddPercentRow(QWidget* AOwner, QBoxLayout* ALayout, QLabel*& APercent, QProgressBar*& ABar);
