/*
 * Plays the previewed audio or video file in a panel with a seek bar, buttons and a volume bar.
 * Preview only records the file and starts tmrOpen; OpenTick waits until the reader is done and a
 * running player is paused, then OpenFile opens and plays through FStream. From there FThread
 * polls the player to move the bar, while a move by the user seeks the player, and FUpdating tells
 * the two apart. Volume and mute live in MediaShared, and LiveFrames carries a change to the other
 * frames. ClearPreview closes the file and uses the same timer to let thumbnails resume.
 */
#include "preview/uPreviewMediaFrame.h"

#include <QAction>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "engine/e_uFiles.h"
#include "engine/uFunctions.h"
#include "kit/uLanguage.h"
#include "preview/uAVStream.h"
#include "preview/uMediaPlayer.h"
#include "preview/uPreview.h"
#include "preview/uPreviewMedia.h"

namespace {

// Every live player, so a volume change reaches the others.
std::vector<TfrmPreviewMultimedia*>& LiveFrames() {
  // Filled by the constructor and emptied by the destructor of each frame; the pointers are not
  // owned.
  static std::vector<TfrmPreviewMultimedia*> frames;
  return frames;
}


const QColor kActive(0x00, 0x78, 0xD7);
const QColor kBackground(0xDC, 0xDC, 0xDC);
constexpr double kStep = 0.05;
constexpr double kVolumeStep = 0.1;

}  // namespace

// Keeps a step inside the bar's range: 0.98 + 0.05 gives 1, not 1.03.
double MediaStep(double AValue, double ADelta) { return std::clamp(AValue + ADelta, 0.0, 1.0); }

// Maps the volume to one of four pictures counted up from imVolumeLow: 0.1 gives step 0, 0.2 gives
// 1 (0.6 rounded) and 1.0 gives 3. VolumePicture subtracts imVolumeLow again to get the number of
// waves, so the two must change together.
int VolumeImageIndex(bool AMuted, double AValue) {
  if (AMuted) return TfrmPreviewMultimedia::imVolumeOff;
  // nearbyint rounds a tie to the even neighbour: 0.5 x 3 = 1.5 gives 2.
  const int step = static_cast<int>(std::nearbyint(std::clamp(AValue, 0.0, 1.0) * 3));
  return TfrmPreviewMultimedia::imVolumeLow + step;
}

QImage VolumePicture(int AImage, const QColor& AColor, int ASize) {
  QImage img(ASize, ASize, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  // Below 8 pixels the image stays fully transparent.
  if (ASize < 8) return img;
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // All coordinates below are on a grid of 20 units, so at ASize 20 one unit is one pixel.
  const double s = ASize / 20.0;
  // The speaker: a box and its cone, on the left half.
  p.setPen(Qt::NoPen);
  p.setBrush(AColor);
  const QPointF cone[] = {{2 * s, 7 * s}, {5 * s, 7 * s}, {9 * s, 3 * s}, {9 * s, 17 * s}, {5 * s, 13 * s}, {2 * s, 13 * s}};
  p.drawPolygon(cone, 6);
  QPen pen(AColor, 1.6 * s, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (AImage == TfrmPreviewMultimedia::imVolumeOff) {
    // Muted: a cross where the sound waves would be.
    p.drawLine(QPointF(12 * s, 7 * s), QPointF(18 * s, 13 * s));
    p.drawLine(QPointF(18 * s, 7 * s), QPointF(12 * s, 13 * s));
    return img;
  }
  // One wave more for each step up from the lowest (none at the lowest).
  const int waves = std::clamp(AImage - TfrmPreviewMultimedia::imVolumeLow, 0, 3);
  for (int w = 1; w <= waves; ++w) {
    // The waves share the centre (9, 10) at the cone's wide end, with radii of 5.5, 8.5 and 11.5
    // units. Qt counts arc angles in sixteenths of a degree: starting at -45 and spanning 90 opens
    // the arc to the right.
    const double r = (2.5 + 3.0 * w) * s;
    p.drawArc(QRectF(9 * s - r, 10 * s - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
  }
  return img;
}

bool TimeLabelFits(int ARowWidth, int AVolumeLeft, int AVolumeWidth, int ALabelWidth,
                   int ALabelRightMargin) {
  // More than 8 pixels must stay free. With a row of 300, the volume bar at 100 and 60 wide, a
  // label of 120 and a margin of 4, 16 remain and the label shows; at a row of 292 exactly 8
  // remain and it is hidden.
  return ARowWidth - AVolumeLeft - AVolumeWidth - ALabelWidth - ALabelRightMargin > 8;
}

// --- the bar ---

TMultimediaTrack::TMultimediaTrack(QWidget* parent) : QWidget(parent) {
  setFixedHeight(12);
  setCursor(Qt::PointingHandCursor);
  setMouseTracking(true);
}

int TMultimediaTrack::ThumbX() const {
  // The thumb travels over the width less its own, so at value 1 it ends flush with the right
  // edge.
  return static_cast<int>(std::lround((width() - kThumbWidth) * FValue));
}

// The single way the value changes, for the mouse, the keys and the player alike. Values outside
// 0..1 are clamped, and NaN or infinity is dropped. OnChanged fires only on a real change, so a
// caller that needs its follow-up work done in any case must do it itself, as SetTrackSilently
// does.
void TMultimediaTrack::SetValue(double AValue) {
  if (!std::isfinite(AValue)) return;
  AValue = std::clamp(AValue, 0.0, 1.0);
  if (AValue == FValue) return;
  FValue = AValue;
  update();
  if (OnChanged) OnChanged();
}

void TMultimediaTrack::SetHideButton(bool AValue) {
  FHideButton = AValue;
  // With hiding on, the thumb shows only under the mouse; the state is taken at once because no
  // enter event comes if the pointer is already there.
  FThumbVisible = !AValue || underMouse();
  update();
}

void TMultimediaTrack::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int h = height();
  const int lineH = 4;
  const int y = (h - lineH) / 2;
  const int tx = ThumbX();
  int activeEnd, bgStart;
  // With a hiding thumb the line is split at the value itself, without a gap, as the thumb may not
  // be there to cover one. Otherwise the two parts stop at the thumb's edges.
  if (FHideButton) {
    activeEnd = bgStart = static_cast<int>(std::lround(width() * FValue));
  } else {
    activeEnd = tx;
    bgStart = tx + kThumbWidth;
  }
  const QColor active = isEnabled() ? kActive : kBackground;
  p.fillRect(QRect(0, y, std::max(0, activeEnd), lineH), active);
  p.fillRect(QRect(bgStart, y, std::max(0, width() - bgStart), lineH), kBackground);
  if (FThumbVisible) {
    p.setPen(QColor(0xA0, 0xA0, 0xA0));
    p.setBrush(isEnabled() ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xF0, 0xF0, 0xF0));
    p.drawRoundedRect(QRectF(tx + 0.5, 0.5, kThumbWidth - 1, h - 1), 3, 3);
  }
}

void TMultimediaTrack::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !isEnabled()) return;
  const double x = e->position().x();
  const int tx = ThumbX();
  // A press on the thumb starts a drag and leaves the value alone, so the bar does not jump. A
  // press elsewhere sets the value from the pointer and starts no drag.
  if (FThumbVisible && x >= tx && x < tx + kThumbWidth) {
    FDragging = true;
    FButtonX = tx;
    FMouseX = x;
    if (OnThumbMouseDown) OnThumbMouseDown();
    return;
  }
  if (width() > 0) SetValue(x / width());
}

void TMultimediaTrack::mouseMoveEvent(QMouseEvent* e) {
  if (!FDragging) return;
  const int room = width() - kThumbWidth;
  if (room <= 0) return;
  // The new place is counted from where the drag began, not from the last move, so rounding does
  // not add up. A thumb at 100 grabbed at 103 and moved to 153 lands at 150, and the value is 150
  // / room.
  const double nx = std::clamp(FButtonX + e->position().x() - FMouseX, 0.0, static_cast<double>(room));
  SetValue(nx / room);
}

void TMultimediaTrack::mouseReleaseEvent(QMouseEvent* e) {
  if (!FDragging || e->button() != Qt::LeftButton) return;
  FDragging = false;
  if (OnThumbMouseUp) OnThumbMouseUp();
}

void TMultimediaTrack::enterEvent(QEnterEvent*) {
  if (FHideButton) {
    FThumbVisible = true;
    update();
  }
}

void TMultimediaTrack::leaveEvent(QEvent*) {
  // During a drag the pointer may leave the bar; the thumb stays visible until it is let go.
  if (FHideButton && !FDragging) {
    FThumbVisible = false;
    update();
  }
}

// --- the position updates ---

TASyncThread::TASyncThread(QObject* owner) {
  // No thread is started: the timer runs in the owner's event loop, so OnUpdate may touch widgets.
  // The timer belongs to the owner while its handler uses this object, which must therefore live
  // as long as the timer can fire.
  FTimer = new QTimer(owner);
  FTimer->setInterval(300);
  QObject::connect(FTimer, &QTimer::timeout, owner, [this] {
    if (!FPaused && OnUpdate) OnUpdate();
  });
}

void TASyncThread::Play() {
  FPaused = false;
  FTimer->start();
}

void TASyncThread::Pause() {
  FPaused = true;
  FTimer->stop();
}

// --- the frame ---

TfrmPreviewMultimedia::TfrmPreviewMultimedia(QWidget* parent) : TPreviewFrame(parent) {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);
  auto* area = new QWidget(this);
  auto* stack = new QStackedLayout(area);
  laAudio = new QWidget(area);
  auto* audioLayout = new QVBoxLayout(laAudio);
  audioLayout->setContentsMargins(16, 16, 16, 16);
  imgAudio = new QLabel(laAudio);
  imgAudio->setAlignment(Qt::AlignCenter);
  imgAudio->setPixmap(QPixmap::fromImage(AudioPicture(128)));
  audioLayout->addWidget(imgAudio);
  laAudio->setCursor(Qt::PointingHandCursor);
  laAudio->installEventFilter(this);
  imgAudio->installEventFilter(this);
  laVideo = new QWidget(area);
  auto* videoLayout = new QVBoxLayout(laVideo);
  videoLayout->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(laAudio);
  stack->addWidget(laVideo);
  main->addWidget(area, 1);

  laButtons = new QFrame(this);
  laButtons->setObjectName("laButtons");
  laButtons->setFixedHeight(52);
  laButtons->setStyleSheet("#laButtons { background: #F3F4F8; }");
  auto* bar = new QVBoxLayout(laButtons);
  bar->setContentsMargins(4, 6, 4, 4);
  bar->setSpacing(4);
  FTrack = new TMultimediaTrack(laButtons);
  FTrack->SetHideButton(true);
  auto* trackRow = new QHBoxLayout();
  trackRow->setContentsMargins(4, 0, 4, 0);
  trackRow->addWidget(FTrack);
  bar->addLayout(trackRow);
  laBottom = new QWidget(laButtons);
  laBottom->setFixedHeight(24);
  auto* row = new QHBoxLayout(laBottom);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  const auto button = [&](QAction*& act, QToolButton*& btn, QStyle::StandardPixmap pic) {
    act = new QAction(style()->standardIcon(pic), QString(), this);
    // The buttons take no focus, so the keys keep going to FFocusButton after a click.
    btn = new QToolButton(laBottom);
    btn->setDefaultAction(act);
    btn->setAutoRaise(true);
    btn->setFocusPolicy(Qt::NoFocus);
    btn->setFixedSize(28, 24);
    row->addWidget(btn);
  };
  button(actBackward, btnBackward, QStyle::SP_MediaSeekBackward);
  button(actPlay, btnPlay, QStyle::SP_MediaPlay);
  button(actForward, btnForward, QStyle::SP_MediaSeekForward);
  row->addSpacing(16);
  button(actVolume, btnVolume, QStyle::SP_MediaVolume);
  laVolume = new QWidget(laBottom);
  laVolume->setFixedWidth(60);
  auto* volLayout = new QHBoxLayout(laVolume);
  volLayout->setContentsMargins(0, 0, 0, 0);
  FVolumeTrack = new TMultimediaTrack(laVolume);
  volLayout->addWidget(FVolumeTrack);
  row->addWidget(laVolume);
  row->addStretch(1);
  lblTime = new QLabel("0:00", laBottom);
  lblTime->setContentsMargins(0, 0, 4, 0);
  row->addWidget(lblTime);
  bar->addWidget(laBottom);
  // A narrow panel cuts the row (the time label goes first); the row never
  // widens the preview beyond what the user laid out.
  laButtons->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  laAudio->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  main->addWidget(laButtons);
  laBottom->installEventFilter(this);
  lblTime->installEventFilter(this);

  connect(actPlay, &QAction::triggered, this, [this] { PlayClick(); });
  connect(actBackward, &QAction::triggered, this, [this] { BackwardClick(); });
  connect(actForward, &QAction::triggered, this, [this] { ForwardClick(); });
  connect(actVolume, &QAction::triggered, this, [this] { VolumeClick(); });

  tmrOpen = new QTimer(this);
  tmrOpen->setInterval(300);
  connect(tmrOpen, &QTimer::timeout, this, [this] { OpenTick(); });
  tmrPlay = new QTimer(this);
  tmrPlay->setInterval(500);
  tmrPlay->setSingleShot(true);
  connect(tmrPlay, &QTimer::timeout, this, [this] { PlayTick(); });

  // The callbacks are set before the bars get their first values, which is why the volume below is
  // loaded under FUpdating.
  FTrack->OnChanged = [this] { TrackChanged(); };
  FTrack->OnThumbMouseDown = [this] { FTrackDown = true; };
  FTrack->OnThumbMouseUp = [this] { FTrackDown = false; };
  FVolumeTrack->OnChanged = [this] { VolumeChanged(); };

  FPlayer = new TAVPlayer();
  FPlayer->setParent(this);
  FPlayer->OnEnd = [this] { PlayerEnded(); };
  FView = new TAVView(laVideo);
  videoLayout->addWidget(FView);
  FView->SetPlayer(FPlayer);
  FView->OnClick = [this] {
    if (actPlay->isEnabled()) PlayClick();
    FFocusButton->setFocus();
  };

  FFocusButton = new QPushButton(this);
  // An invisible button outside the frame's area that holds the keyboard focus; eventFilter turns
  // its key presses into player commands.
  FFocusButton->setGeometry(-10, -10, 0, 0);
  FFocusButton->setFlat(true);
  FFocusButton->installEventFilter(this);

  FThread = new TASyncThread(this);
  FThread->OnUpdate = [this] { UpdatePosition(); };
  FStream = new TAVStream();
  // Without the guard VolumeChanged would take this load for a move by the user, clear the shared
  // mute and write the volume back.
  FUpdating = true;
  FVolumeTrack->SetValue(MediaShared().Volume);
  FUpdating = false;
  ApplyVolume(false);
  // The controls stay off until OpenFile has opened a file with a duration.
  SetControlsEnabled(false);
  stack->setCurrentWidget(laVideo);
  LiveFrames().push_back(this);
  // Comes last because it sets the texts of the actions and applies the volume, which need the
  // actions, the bars and the player.
  ChangeLanguage();
}

TfrmPreviewMultimedia::~TfrmPreviewMultimedia() {
  auto& live = LiveFrames();
  // The frame leaves the list first, so a volume change in another frame can no longer reach it.
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  tmrOpen->stop();
  tmrPlay->stop();
  // The player reads through the stream: it closes first.
  if (FPlayer) FPlayer->Close();
  delete FThread;
  delete FStream;
  // The timers are stopped, so OpenTick can no longer lift the flag; a frame that still has a file
  // does it here and lets the thumbnails run again.
  if (MediaShared().FrameOpening && FFileIndex >= 0) {
    MediaShared().FrameOpening = false;
    if (::Preview) ::Preview->ResumeThumbnails();
  }
}

QWidget* TfrmPreviewMultimedia::FocusButton() const { return FFocusButton; }

bool TfrmPreviewMultimedia::AudioLayoutShown() const {
  // The cast relies on the constructor giving the parent of laAudio a QStackedLayout; Preview and
  // OpenFile rely on it too.
  auto* stack = static_cast<QStackedLayout*>(laAudio->parentWidget()->layout());
  return stack->currentWidget() == laAudio;
}

void TfrmPreviewMultimedia::SetControlsEnabled(bool AValue) {
  for (QAction* a : {actPlay, actBackward, actForward, actVolume}) a->setEnabled(AValue);
  FTrack->setEnabled(AValue);
  FVolumeTrack->setEnabled(AValue);
}

void TfrmPreviewMultimedia::SetPlayImage(int AIndex) {
  FPlayImage = AIndex;
  actPlay->setIcon(style()->standardIcon(AIndex == imPause ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

// An index without a file changes nothing. The layout is first chosen by extension, and OpenFile
// corrects it once the streams are known.
void TfrmPreviewMultimedia::Preview(int32_t AFileIndex, PPreviewData) {
  const TFile* f = Files ? Files->Get(AFileIndex) : nullptr;
  if (!f) return;
  FFileIndex = AFileIndex;
  const std::string key = PreviewKey(f->FileInfo.strName);
  const bool audio = std::find(AudioExtensions.begin(), AudioExtensions.end(), key) != AudioExtensions.end();
  auto* stack = static_cast<QStackedLayout*>(laAudio->parentWidget()->layout());
  stack->setCurrentWidget(audio ? laAudio : laVideo);
  FView->SetImage(QImage());
  SetControlsEnabled(false);
  // Raised before the timer starts, so the reader begins no new thumbnail while this frame waits
  // for its turn.
  MediaShared().FrameOpening = true;
  // Starting a running timer begins its 300 ms anew, so stepping quickly through files opens only
  // the last one.
  tmrOpen->start();
  if (FFullScreen) FFocusButton->setFocus();
}

void TfrmPreviewMultimedia::OpenTick() {
  // The timer keeps running, so the next tick tries again 300 ms later.
  if (MediaShared().ReaderBusy) return;
  const bool valid = Files && !Files->IsWrongNumber(FFileIndex);
  // A file still playing is only paused on this tick; the next one finds the player paused and
  // opens the new file.
  if (valid && FPlayer && FPlayer->IsOpen() && !FPlayer->Paused()) {
    FPlayer->Pause();
    return;
  }
  tmrOpen->stop();
  OpenFile();
  // No valid file, as after ClearPreview: OpenFile has closed the player and the reader may work
  // again. With a valid file the flag stays up for as long as the file is shown.
  if (!valid) {
    MediaShared().FrameOpening = false;
    if (::Preview) ::Preview->ResumeThumbnails();
  }
}

void TfrmPreviewMultimedia::OpenFile() {
  if (!FPlayer) return;
  if (!Files || Files->IsWrongNumber(FFileIndex)) {
    FPlayer->Close();
    return;
  }
  const std::string key = PreviewKey(Files->Get(FFileIndex)->FileInfo.strName);
  FStream->SetFileIndex(FFileIndex);
  // A file that fails to open or has no duration leaves the controls disabled; a duration above
  // zero is also what the bar's arithmetic divides by.
  if (!FPlayer->Open(FStream->Address(key)) || FPlayer->Duration() <= 0) return;
  // Applied before Play, so the sound starts at the shared volume, or silent when muted.
  ApplyVolume(false);
  FPlayer->Play();
  // A file with a video extension but no video stream gets the sound picture instead of an empty
  // view.
  if (!AudioLayoutShown() && FPlayer->Info().VideoStreams == 0) {
    auto* stack = static_cast<QStackedLayout*>(laAudio->parentWidget()->layout());
    stack->setCurrentWidget(laAudio);
  }
  SetControlsEnabled(true);
  if (FFullScreen) {
    // Full screen takes up where DoPause left off: the value is set without FUpdating, so
    // TrackChanged seeks. A paused position of 0.25 in a file of 200 s starts at 50 s. This needs
    // the player to be open already.
    FTrack->SetValue(MediaShared().PausedPosition);
  } else {
    SetTrackSilently(0);
  }
  FThread->Play();
  SetPlayImage(imPause);
  actPlay->setText(TextOr("s_PreviewMain", 4, "Pause"));
  actPlay->setToolTip(actPlay->text());
}

void TfrmPreviewMultimedia::ClearPreview() {
  // The index goes to -1 first, so the tick started at the end finds no valid file, lowers
  // FrameOpening and resumes the thumbnails.
  FFileIndex = -1;
  tmrPlay->stop();
  if (FPlayer) FPlayer->Close();
  FThread->Pause();
  SetPlayImage(imPlay);
  SetTrackSilently(0);
  lblTime->setText("0:00");
  FView->SetImage(QImage());
  SetControlsEnabled(false);
  tmrOpen->start();
}

void TfrmPreviewMultimedia::DoPause() {
  // Kept as a share of the duration, in the shared state, for the full-screen frame that opens the
  // file next.
  MediaShared().PausedPosition = FTrack->Value();
  if (FPlayer) FPlayer->Pause();
  FThread->Pause();
  SetPlayImage(imPlay);
}

void TfrmPreviewMultimedia::PlayClick() {
  if (!FPlayer || !FPlayer->IsOpen()) return;
  if (FPlayer->Paused()) {
    if (FTrack->Value() >= 1) {
      // Play at the end starts again from the beginning.
      FPlayer->SetPosition(0);
      SetTrackSilently(0);
      ApplicationProcessMessages(true);
    }
    actPlay->setText(TextOr("s_PreviewMain", 4, "Pause"));
    actPlay->setToolTip(actPlay->text());
    // Playing starts in PlayTick half a second later; until then only the text has changed, not
    // the icon.
    tmrPlay->start();
  } else {
    tmrPlay->stop();
    FPlayer->Pause();
    FThread->Pause();
    SetPlayImage(imPlay);
    actPlay->setText(TextOr("s_PreviewMain", 3, "Play"));
    actPlay->setToolTip(actPlay->text());
  }
}

void TfrmPreviewMultimedia::PlayTick() {
  // The file may have been closed during the wait.
  if (!FPlayer || !FPlayer->IsOpen()) return;
  FPlayer->Play();
  FThread->Play();
  SetPlayImage(imPause);
}

void TfrmPreviewMultimedia::PlayerEnded() {
  if (FPlayer) FPlayer->Pause();
  FThread->Pause();
  SetPlayImage(imPlay);
  actPlay->setText(TextOr("s_PreviewMain", 3, "Play"));
  // A bar at exactly 1 is what PlayClick tests to start again from the beginning.
  SetTrackSilently(1);
}

void TfrmPreviewMultimedia::BackwardClick() {
  // Set without FUpdating, so TrackChanged seeks: one step of 0.05 in a file of 200 s moves 10 s.
  if (FTrack->isEnabled()) FTrack->SetValue(MediaStep(FTrack->Value(), -kStep));
}

void TfrmPreviewMultimedia::ForwardClick() {
  if (FTrack->isEnabled()) FTrack->SetValue(MediaStep(FTrack->Value(), kStep));
}

void TfrmPreviewMultimedia::SetTrackSilently(double AValue) {
  FUpdating = true;
  FTrack->SetValue(AValue);
  FUpdating = false;
  // Called even if the value did not change, as OnChanged stays quiet then: a new file at 0 after
  // an old one at 0 still needs its own duration shown.
  UpdateTimeLabel();
}

void TfrmPreviewMultimedia::TrackChanged() {
  // Under FUpdating the value came from the player itself; seeking to it would disturb the
  // playback on each poll.
  if (!FUpdating && FPlayer && FPlayer->IsOpen()) FPlayer->SetPosition(FPlayer->Duration() * FTrack->Value());
  UpdateTimeLabel();
}

void TfrmPreviewMultimedia::UpdateTimeLabel() {
  const double d = FPlayer && FPlayer->IsOpen() ? FPlayer->Duration() : 0;
  if (d > 0)
    lblTime->setText(QString("%1 / %2").arg(MediaTimeText(d * FTrack->Value(), false), MediaTimeText(d, false)));
  else
    lblTime->setText("0:00");
  PlaceTimeLabel();
}

void TfrmPreviewMultimedia::PlaceTimeLabel() {
  const int right = lblTime->contentsMargins().right();
  // The size hint is used because it follows the text even while the label is hidden. It includes
  // the right margin, which is taken off here since TimeLabelFits subtracts it separately.
  lblTime->setVisible(TimeLabelFits(laBottom->width(), laVolume->x(), laVolume->width(),
                                    lblTime->sizeHint().width() - right, right));
}

void TfrmPreviewMultimedia::UpdatePosition() {
  // While the thumb is held the poll stays out, or the bar would jump back from under the mouse.
  // The duration check guards the division below.
  if (FUpdating || FTrackDown || !FPlayer || !FPlayer->IsOpen() || FPlayer->Duration() <= 0) return;
  const double pos = FPlayer->Position();
  if (pos > 0) SetTrackSilently(pos / FPlayer->Duration());
}

void TfrmPreviewMultimedia::VolumeChanged() {
  if (FUpdating) return;
  // Moving the volume bar also ends the mute. VolumeClick, by contrast, leaves the volume as it
  // is, so unmuting brings back the old level.
  MediaShared().Mute = false;
  MediaShared().Volume = FVolumeTrack->Value();
  ApplyVolume(true);
}

void TfrmPreviewMultimedia::VolumeClick() {
  MediaShared().Mute = !MediaShared().Mute;
  ApplyVolume(true);
}

void TfrmPreviewMultimedia::ApplyVolume(bool ATellOthers) {
  const TMediaShared& s = MediaShared();
  // The picture follows the bar while the player gets the shared volume, so the bar must be set
  // before this is called.
  FVolumeImage = VolumeImageIndex(s.Mute, FVolumeTrack->Value());
  // Five pictures (muted, then none to three waves) tell the volume at a
  // glance; the style's own two say only on or off.
  actVolume->setIcon(QIcon(QPixmap::fromImage(VolumePicture(FVolumeImage, palette().color(QPalette::ButtonText), 20))));
  const QString fmt = TextOr("s_PreviewMain", 8, "Volume: %s");
  QString text;
  if (s.Mute) {
    if (FPlayer) FPlayer->SetVolume(0);
    text = FormatText(fmt, {TextOr("s_PreviewMain", 9, "Off")});
  } else {
    if (FPlayer) FPlayer->SetVolume(s.Volume);
    // Rounded because 0.29 * 100 is slightly below 29 in floating point and would be cut to 28.
    text = FormatText(fmt, {QString::number(std::lround(s.Volume * 100)) + "%"});
  }
  actVolume->setText(text);
  actVolume->setToolTip(text);
  if (!ATellOthers) return;
  // The others call ApplyVolume with False, so the change is passed on once and does not come
  // back.
  for (TfrmPreviewMultimedia* f : LiveFrames())
    if (f != this) f->ReloadVolume();
}

void TfrmPreviewMultimedia::ReloadVolume() {
  FUpdating = true;
  FVolumeTrack->SetValue(MediaShared().Volume);
  FUpdating = false;
  ApplyVolume(false);
}

float TfrmPreviewMultimedia::GetButtonsHeight() const {
  // isHidden tells whether the bar itself was hidden, so the height is also right before the
  // window is shown.
  return FShowButtons && !laButtons->isHidden() ? static_cast<float>(laButtons->height()) : 0.f;
}

void TfrmPreviewMultimedia::SetShowButtons(bool AValue) {
  FShowButtons = AValue;
  laButtons->setVisible(AValue);
  // Told after the visibility has changed, as the listener may ask GetButtonsHeight.
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
}

// Only stores the flag; Preview and OpenFile read it, so it must be set before a file is shown.
void TfrmPreviewMultimedia::SetFullScreen(bool AValue) { FFullScreen = AValue; }

void TfrmPreviewMultimedia::ChangeLanguage() {
  const bool paused = !FPlayer || FPlayer->Paused();
  actPlay->setText(TextOr("s_PreviewMain", paused ? 3 : 4, paused ? "Play" : "Pause"));
  actPlay->setToolTip(actPlay->text());
  actBackward->setText(TextOr("s_PreviewMain", 6, "Backward"));
  actBackward->setToolTip(actBackward->text());
  actForward->setText(TextOr("s_PreviewMain", 7, "Forward"));
  actForward->setToolTip(actForward->text());
  ApplyVolume(false);
}

void TfrmPreviewMultimedia::resizeEvent(QResizeEvent* e) {
  TPreviewFrame::resizeEvent(e);
  PlaceTimeLabel();
}

bool TfrmPreviewMultimedia::eventFilter(QObject* o, QEvent* e) {
  if ((o == laBottom || o == lblTime) && e->type() == QEvent::Resize) {
    // The filter runs before the row has handled its new size, so the volume bar may still be at
    // its old place. Measuring waits for the next turn of the event loop, and the call is dropped
    // if the frame is gone by then.
    QTimer::singleShot(0, this, [this] { PlaceTimeLabel(); });
  }
  if ((o == laAudio || o == imgAudio) && e->type() == QEvent::MouseButtonPress) {
    if (actPlay->isEnabled()) PlayClick();
    FFocusButton->setFocus();
    // The press ends here; passed on from imgAudio it would reach laAudio and toggle the playback
    // a second time.
    return true;
  }
  if (o == FFocusButton && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    switch (k->key()) {
      // Handled keys are swallowed even when the control is disabled, so the button does not take
      // Space as a click or an arrow as a move of the focus.
      case Qt::Key_Space: if (actPlay->isEnabled()) PlayClick(); return true;
      case Qt::Key_Home: if (FTrack->isEnabled()) FTrack->SetValue(0); return true;
      case Qt::Key_Left: BackwardClick(); return true;
      case Qt::Key_Right: ForwardClick(); return true;
      case Qt::Key_Up:
        // SetValue clamps the step and leads to VolumeChanged, so the keys unmute and reach the
        // other frames just as the mouse does.
        if (FVolumeTrack->isEnabled()) FVolumeTrack->SetValue(FVolumeTrack->Value() + kVolumeStep);
        return true;
      case Qt::Key_Down:
        if (FVolumeTrack->isEnabled()) FVolumeTrack->SetValue(FVolumeTrack->Value() - kVolumeStep);
        return true;
      default: break;
    }
  }
  return TPreviewFrame::eventFilter(o, e);
}
