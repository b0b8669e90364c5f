#pragma once
// The program's own media player over FFmpeg: it opens a found file by its
// stream address ("stream:<n>.<ext>", see uAVStream.h), tells what the file
// holds, and plays it on a decoding thread. Video frames come back to the
// interface thread as pictures for a TAVView; sound goes out through SDL2
// when the build has it. TAVPreview takes the first picture of a video.
//
// The decoding thread never reads the engine itself: its stream hands every
// read to the interface thread through a caller that Close releases first,
// so closing a player whose thread waits for a read cannot deadlock.
#include <QImage>
#include <QObject>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TAVStream;
class TFfmpegInput;
class TUiCaller;

// What an opened file holds (the best video and audio streams).
struct TMediaInfo {
  int VideoStreams = 0;
  int AudioStreams = 0;
  int Width = 0;
  int Height = 0;
  double FrameRate = 0;
  int64_t VideoBitRate = 0;  // bits per second; 0 when the file does not say
  int64_t AudioBitRate = 0;
  int SampleRate = 0;
  double Duration = 0;  // seconds
  // "name=value", the container's tags first, then those of the streams
  // that the container does not carry (Ogg keeps its tags on the stream).
  std::vector<std::string> Metadata;
};

class TAVPlayer : public QObject {
 public:
  TAVPlayer();
  ~TAVPlayer() override;

  // Opens the file an address names, on the calling thread; paused at 0.
  bool Open(const std::string& AAddress);
  void Close();
  bool IsOpen() const { return FInput != nullptr; }
  void Play();
  void Pause();
  bool Paused() const { return FPaused.load(); }
  bool Playing() const { return IsOpen() && !FPaused.load(); }
  double Position() const;  // seconds
  void SetPosition(double ASeconds);
  double Duration() const { return FInfo.Duration; }
  void SetVolume(double AVolume);  // 0..1
  double Volume() const { return FVolume.load(); }
  const TMediaInfo& Info() const { return FInfo; }
  // Whether sound goes out (an audio stream and a device that opened).
  bool HasAudioOutput() const { return FAudioDevice != 0; }
  // The latest picture the thread delivered.
  const QImage& Frame() const { return FFrame; }

  // Both are called on the interface thread.
  std::function<void()> OnEnd;
  std::function<void(const QImage&)> OnFrame;

 private:
  struct TDecoder;
  void Run();
  double ClockLocked() const;
  bool OpenDecoders();
  void OpenAudio();
  void DeliverFrame(QImage AImage, uint64_t AGeneration);
  void DeliverEnd(uint64_t AGeneration);

  std::unique_ptr<TFfmpegInput> FInput;
  std::unique_ptr<TDecoder> FVideo, FAudio;
  std::unique_ptr<TUiCaller> FCaller;
  TAVStream* FStream = nullptr;
  bool FOwnCaller = false;
  TMediaInfo FInfo;
  QImage FFrame;
  uint32_t FAudioDevice = 0;
  int FAudioRate = 0;

  mutable std::mutex FLock;
  std::condition_variable FCv;
  std::thread FThread;
  std::atomic<bool> FPaused{true};
  std::atomic<bool> FStop{false};
  std::atomic<double> FVolume{1.0};
  std::atomic<uint64_t> FGeneration{0};
  // The clock, under FLock: while playing, position = base + time since
  // the wall-clock start; while paused, the kept position.
  double FClockBase = 0;
  double FPausedAt = 0;
  int64_t FWallStart = 0;
  double FSeekTo = -1;
};

// A still-frame previewer: Open takes an address and, when a picture came
// out, is active and holds it.
class TAVPreview {
 public:
  bool Open(const std::string& AAddress);
  bool Active() const { return !FBitmap.isNull(); }
  const QImage& Bitmap() const { return FBitmap; }

 private:
  QImage FBitmap;
};

// Shows the pictures of a player, fitted and centred on black.
class TAVView : public QWidget {
 public:
  explicit TAVView(QWidget* parent = nullptr);
  void SetPlayer(TAVPlayer* APlayer);
  void SetImage(const QImage& AImage);
  const QImage& Image() const { return FImage; }
  std::function<void()> OnClick;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  QImage FImage;
};
