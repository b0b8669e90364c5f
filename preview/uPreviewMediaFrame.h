#pragma once
// The player of found audio and video files: a position bar, backward and
// forward steps, play and pause, a volume shared by every player, a time
// label and keys. The file plays through TAVPlayer, read from the found file
// through the frame's TAVStream.
#include <QFrame>
#include <QImage>

#include <functional>

#include "preview/uPreviewFrame.h"

class QAction;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QHBoxLayout;
class TAVPlayer;
class TAVStream;
class TAVView;

// A thin bar with a thumb: the position and the volume of the player.
class TMultimediaTrack : public QWidget {
 public:
  explicit TMultimediaTrack(QWidget* parent = nullptr);
  double Value() const { return FValue; }
  // Clamped to 0..1; an unchanged value does nothing, else OnChanged fires.
  void SetValue(double AValue);
  bool HideButton() const { return FHideButton; }
  void SetHideButton(bool AValue);
  // The thumb's left edge and width, in the bar's pixels.
  int ThumbX() const;
  static constexpr int kThumbWidth = 12;
  bool ThumbVisible() const { return FThumbVisible; }

  std::function<void()> OnChanged;
  std::function<void()> OnThumbMouseDown;
  std::function<void()> OnThumbMouseUp;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  double FValue = 0;
  bool FHideButton = false;
  bool FThumbVisible = true;
  bool FDragging = false;
  double FButtonX = 0, FMouseX = 0;
};

// The position updates: every 300 ms while playing, on the interface thread.
class TASyncThread {
 public:
  explicit TASyncThread(QObject* owner);
  void Play();
  void Pause();
  bool Paused() const { return FPaused; }
  std::function<void()> OnUpdate;

 private:
  QTimer* FTimer = nullptr;
  bool FPaused = true;
};

// The decisions of the frame, kept apart so they can be checked alone.
// The bar after a step of delta, within 0..1.
double MediaStep(double AValue, double ADelta);
// The volume picture: 4 when muted, else 5 + value x 3 rounded to the even
// neighbour on a tie (5 to 8).
int VolumeImageIndex(bool AMuted, double AValue);
// The volume button's picture for an image index (imVolumeOff to
// imVolumeMax): a speaker, crossed when muted, with none to three waves.
QImage VolumePicture(int AImage, const QColor& AColor, int ASize);
// Whether the time label has room beside the volume bar.
bool TimeLabelFits(int ARowWidth, int AVolumeLeft, int AVolumeWidth, int ALabelWidth,
                   int ALabelRightMargin);

class TfrmPreviewMultimedia : public TPreviewFrame {
 public:
  enum TImage { imPlay, imPause, imBackward, imForward, imVolumeOff, imVolumeLow, imVolumeMedium,
                imVolumeHigh, imVolumeMax };

  explicit TfrmPreviewMultimedia(QWidget* parent = nullptr);
  ~TfrmPreviewMultimedia() override;

  void Preview(int32_t AFileIndex, PPreviewData AData) override;
  void ClearPreview();
  void DoPause();
  float GetButtonsHeight() const override;
  void ChangeLanguage() override;
  void SetFullScreen(bool AValue) override;
  void SetShowButtons(bool AValue) override;

  // Tests and the host look at these.
  TAVPlayer* Player() const { return FPlayer; }
  TMultimediaTrack* Track() const { return FTrack; }
  TMultimediaTrack* VolumeTrack() const { return FVolumeTrack; }
  QLabel* TimeLabel() const { return lblTime; }
  bool AudioLayoutShown() const;
  int PlayImage() const { return FPlayImage; }
  int VolumeImage() const { return FVolumeImage; }
  int32_t FileIndex() const { return FFileIndex; }
  TAVView* View() const { return FView; }
  QWidget* FocusButton() const;
  QAction* actPlay = nullptr;
  QAction* actBackward = nullptr;
  QAction* actForward = nullptr;
  QAction* actVolume = nullptr;

  // The play action (also a click on the picture or the video).
  void PlayClick();
  void BackwardClick();
  void ForwardClick();
  void VolumeClick();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void OpenTick();
  void OpenFile();
  void PlayTick();
  void TrackChanged();
  void VolumeChanged();
  void ApplyVolume(bool ATellOthers);
  void ReloadVolume();
  void UpdatePosition();
  void PlayerEnded();
  void SetControlsEnabled(bool AValue);
  void SetPlayImage(int AIndex);
  void SetTrackSilently(double AValue);
  void UpdateTimeLabel();
  void PlaceTimeLabel();

  QWidget* laAudio = nullptr;
  QLabel* imgAudio = nullptr;
  QWidget* laVideo = nullptr;
  QFrame* laButtons = nullptr;
  QWidget* laBottom = nullptr;
  QWidget* laVolume = nullptr;
  QLabel* lblTime = nullptr;
  QToolButton* btnBackward = nullptr;
  QToolButton* btnPlay = nullptr;
  QToolButton* btnForward = nullptr;
  QToolButton* btnVolume = nullptr;
  QTimer* tmrOpen = nullptr;
  QTimer* tmrPlay = nullptr;

  TMultimediaTrack* FTrack = nullptr;
  TMultimediaTrack* FVolumeTrack = nullptr;
  TAVPlayer* FPlayer = nullptr;
  TAVView* FView = nullptr;
  QPushButton* FFocusButton = nullptr;
  TAVStream* FStream = nullptr;
  TASyncThread* FThread = nullptr;
  int32_t FFileIndex = -1;
  bool FUpdating = false;
  bool FTrackDown = false;
  bool FShowButtons = true;
  int FPlayImage = imPlay;
  int FVolumeImage = imVolumeMax;
};
