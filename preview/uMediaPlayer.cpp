/*
 * Plays a media file on a decoding thread against a wall clock, and shows the pictures in a
 * widget. Opening only probes the file and fills in its details; starting playback creates the
 * decoders, the sound device and the thread. That thread reads packets, decodes them, holds frames
 * until the clock nears their time, then posts pictures to the interface thread and queues sound
 * to SDL. Pausing, seeking and stopping reach it through shared flags and clock values, with a
 * condition variable to cut its waits short. Closing raises a generation number, so pictures still
 * queued from an earlier file are dropped.
 */
#include "preview/uMediaPlayer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#ifdef QM_HAVE_SDL2
#include <SDL2/SDL.h>
#endif

#include "preview/uAVStream.h"
#include "preview/uFfmpegImage.h"
#include "preview/uPreviewImage.h"
#include "preview/uUiCall.h"

namespace {

// A steady clock, so a change of the system time cannot make the playing position jump.
int64_t NowMicro() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Pictures larger than this are shown reduced: the view never needs more,
// and a crafted stream must not make every frame a huge allocation.
constexpr int kMaxShownWidth = 1920;
constexpr int kMaxShownHeight = 1080;
// How far sound may be queued ahead of the clock, in seconds.
constexpr double kAudioLead = 0.25;
// A video needs more packets than a picture before its first frame: other
// streams' packets and the decoder's delay come first.
constexpr int kStillPackets = 2000;

// Returns -1 for a missing timestamp; callers take any negative result as "no time known". With a
// time base of 1/90000, a timestamp of 180000 gives 2 seconds.
double ToSeconds(int64_t ts, AVRational tb) {
  if (ts == AV_NOPTS_VALUE || tb.den == 0) return -1;
  return static_cast<double>(ts) * tb.num / tb.den;
}

// The first value of a name wins, so the order of calls decides: the container's tags are added
// before those of the streams.
void AddTags(const AVDictionary* dict, std::vector<std::string>& out) {
  const AVDictionaryEntry* e = nullptr;
  // An empty key with the suffix flag matches each entry in turn, continuing after the one passed
  // in.
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    const std::string key = e->key ? e->key : "";
    // The '=' must stand right after the name, so "art" is not mistaken for an existing "artist="
    // line; letter case is ignored.
    const bool have = std::any_of(out.begin(), out.end(), [&](const std::string& line) {
      return line.size() > key.size() && line[key.size()] == '=' &&
             strncasecmp(line.c_str(), key.c_str(), key.size()) == 0;
    });
    if (!have) out.push_back(key + "=" + (e->value ? e->value : ""));
  }
}

#ifdef QM_HAVE_SDL2
// The result of the first try is kept, so a failed start is not tried again.
bool AudioSystemUp() {
  // Started once, on the interface thread, and left up for the program run.
  static const bool up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  return up;
}
#endif

}  // namespace

// The FFmpeg state of one stream. Opening can stop halfway, so the destructor relies on the FFmpeg
// free functions accepting null. It must not run while the decoding thread still uses these
// pointers.
struct TAVPlayer::TDecoder {
  int Stream = -1;
  AVRational TimeBase{0, 1};
  AVCodecContext* Codec = nullptr;
  AVFrame* Frame = nullptr;
  SwsContext* Sws = nullptr;
  SwrContext* Swr = nullptr;
  ~TDecoder() {
    sws_freeContext(Sws);
    swr_free(&Swr);
    av_frame_free(&Frame);
    avcodec_free_context(&Codec);
  }
  bool Open(AVFormatContext* fmt, int stream) {
    Stream = stream;
    const AVStream* st = fmt->streams[stream];
    TimeBase = st->time_base;
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) return false;
    Codec = avcodec_alloc_context3(dec);
    if (!Codec || avcodec_parameters_to_context(Codec, st->codecpar) < 0) return false;
    // Set before the codec opens, so FFmpeg itself refuses oversized pictures before allocating
    // them.
    Codec->max_pixels = IMAGE_MAX_PIXELS;
    Codec->thread_count = 2;
    Frame = av_frame_alloc();
    return Frame && avcodec_open2(Codec, dec, nullptr) >= 0;
  }
};

TAVPlayer::TAVPlayer() = default;

TAVPlayer::~TAVPlayer() { Close(); }

// Closes whatever was open, then probes the new file on the calling thread without decoding for
// playback. A failure after the stream was found goes through Close, and exceptions become a plain
// false.
bool TAVPlayer::Open(const std::string& AAddress) {
  Close();
  try {
    std::string ext;
    TAVStream* stream = FindAVStream(AAddress, &ext);
    if (!stream) return false;
    FStream = stream;
    FStream->Seek(0, SEEK_SET);
    FInput = std::make_unique<TFfmpegInput>();
    if (!FInput->Open(FStream->Source(), "stream." + ext)) {
      Close();
      return false;
    }
    AVFormatContext* fmt = FInput->Format();
    TMediaInfo info;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVMediaType t = fmt->streams[i]->codecpar->codec_type;
      // An attached cover picture is a video stream to FFmpeg, not a video.
      if (t == AVMEDIA_TYPE_VIDEO && !(fmt->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        ++info.VideoStreams;
      if (t == AVMEDIA_TYPE_AUDIO) ++info.AudioStreams;
    }
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
      info.Duration = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    AddTags(fmt->metadata, info.Metadata);
    // Without a real video stream the search is skipped: it could still pick the attached cover,
    // and a song would then be treated as a video.
    const int v = info.VideoStreams
                      ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                      : -1;
    const int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (v >= 0) {
      const AVStream* st = fmt->streams[v];
      info.Width = st->codecpar->width;
      info.Height = st->codecpar->height;
      // The average rate is preferred and the stream's base rate is the fallback; 30000/1001 gives
      // about 29.97.
      AVRational r = st->avg_frame_rate;
      if (r.num <= 0 || r.den <= 0) r = st->r_frame_rate;
      if (r.num > 0 && r.den > 0) info.FrameRate = av_q2d(r);
      info.VideoBitRate = st->codecpar->bit_rate;
      AddTags(st->metadata, info.Metadata);
    }
    if (a >= 0) {
      const AVStream* st = fmt->streams[a];
      info.AudioBitRate = st->codecpar->bit_rate;
      info.SampleRate = st->codecpar->sample_rate;
      AddTags(st->metadata, info.Metadata);
    }
    FInfo = info;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FClockBase = FPausedAt = 0;
      FSeekTo = -1;
    }
    FPaused = true;
    FStop = false;
    return true;
  } catch (const std::exception&) {
    Close();
    return false;
  }
}

// Picks streams by the same rule as Open, so the details shown belong to the streams played. One
// working decoder is enough; a failed one is reset, and the rest of the code takes a non-null
// pointer as usable.
bool TAVPlayer::OpenDecoders() {
  AVFormatContext* fmt = FInput ? FInput->Format() : nullptr;
  if (!fmt) return false;
  const int v = FInfo.VideoStreams ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
  const int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (v >= 0) {
    FVideo = std::make_unique<TDecoder>();
    if (!FVideo->Open(fmt, v)) FVideo.reset();
  }
  if (a >= 0) {
    FAudio = std::make_unique<TDecoder>();
    if (!FAudio->Open(fmt, a)) FAudio.reset();
  }
  return FVideo || FAudio;
}

// Opens the device and a resampler that turns the decoder's format into 16-bit stereo. If the
// resampler fails the device is closed again, so a non-zero device always has a working converter
// behind it.
void TAVPlayer::OpenAudio() {
#ifdef QM_HAVE_SDL2
  if (!FAudio || FAudioDevice) return;
  if (!AudioSystemUp()) return;
  SDL_AudioSpec want{}, have{};
  const int rate = FAudio->Codec->sample_rate;
  want.freq = rate > 0 && rate <= 384000 ? rate : 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  // No changes are allowed to the requested format, so SDL converts for the hardware itself and
  // the requested rate is the one to feed. A new device starts paused until Play releases it.
  FAudioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!FAudioDevice) return;
  FAudioRate = want.freq;
  AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
  AVChannelLayout in{};
  // A decoder that reports no channels is treated as stereo.
  if (av_channel_layout_copy(&in, &FAudio->Codec->ch_layout) < 0 || in.nb_channels <= 0)
    av_channel_layout_default(&in, 2);
  if (swr_alloc_set_opts2(&FAudio->Swr, &out, AV_SAMPLE_FMT_S16, FAudioRate, &in,
                          FAudio->Codec->sample_fmt, FAudio->Codec->sample_rate, 0, nullptr) < 0 ||
      swr_init(FAudio->Swr) < 0) {
    swr_free(&FAudio->Swr);
    SDL_CloseAudioDevice(FAudioDevice);
    FAudioDevice = 0;
  }
  av_channel_layout_uninit(&in);
#endif
}

// Order matters: signal the stop, release a waiting read, join the thread, and only then free what
// the thread used. Joining means this must not be called from the decoding thread.
void TAVPlayer::Close() {
  ++FGeneration;
  FStop = true;
  FCv.notify_all();
  // A thread waiting on the interface thread for a read is released first;
  // only then can it see the stop flag and end.
  if (FCaller) FCaller->Close();
  if (FThread.joinable()) FThread.join();
  FCaller.reset();
  // The hook holds a bare pointer to the caller just destroyed, so it must leave the stream before
  // the next read. A hook that came with the stream stays.
  if (FStream && FOwnCaller) FStream->SyncCall = nullptr;
  FOwnCaller = false;
#ifdef QM_HAVE_SDL2
  if (FAudioDevice) SDL_CloseAudioDevice(FAudioDevice);
#endif
  FAudioDevice = 0;
  FVideo.reset();
  FAudio.reset();
  FInput.reset();
  FStream = nullptr;
  FInfo = TMediaInfo();
  FFrame = QImage();
  FPaused = true;
  std::lock_guard<std::mutex> lock(FLock);
  FClockBase = FPausedAt = 0;
  FSeekTo = -1;
}

// The caller must hold FLock. With a base of 12 and a start 3 seconds ago, the result is 15.
double TAVPlayer::ClockLocked() const {
  if (FPaused) return FPausedAt;
  return FClockBase + static_cast<double>(NowMicro() - FWallStart) / 1e6;
}

double TAVPlayer::Position() const {
  std::lock_guard<std::mutex> lock(FLock);
  const double p = ClockLocked();
  // With no known duration only the lower bound applies.
  return FInfo.Duration > 0 ? std::clamp(p, 0.0, FInfo.Duration) : std::max(0.0, p);
}

// Moves the clock at once and leaves the file seek to the thread. It also works while paused or
// before the first Play: the request stays in FSeekTo until the thread takes it.
void TAVPlayer::SetPosition(double ASeconds) {
  if (!IsOpen() || !std::isfinite(ASeconds)) return;
  if (FInfo.Duration > 0) ASeconds = std::clamp(ASeconds, 0.0, FInfo.Duration);
  ASeconds = std::max(0.0, ASeconds);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSeekTo = ASeconds;
    FClockBase = FPausedAt = ASeconds;
    FWallStart = NowMicro();
  }
#ifdef QM_HAVE_SDL2
  // Sound already queued belongs to the old position.
  if (FAudioDevice) SDL_ClearQueuedAudio(FAudioDevice);
#endif
  FCv.notify_all();
}

// The factor is applied when samples are converted, so sound already queued keeps its old
// loudness. A value that is not finite becomes silence.
void TAVPlayer::SetVolume(double AVolume) {
  FVolume = std::isfinite(AVolume) ? std::clamp(AVolume, 0.0, 1.0) : 0.0;
}

void TAVPlayer::Play() {
  if (!IsOpen() || !FPaused) return;
  try {
    // The thread is created once per opened file; later calls only restart the clock. It may start
    // before the clock does, because its loop idles while FPaused is set.
    if (!FThread.joinable()) {
      if (!OpenDecoders()) return;
      OpenAudio();
      // The thread reads through the interface thread; a stream that
      // already hands its reads over (a reader's) keeps its own way.
      if (!FStream->SyncCall) {
        FCaller = std::make_unique<TUiCaller>();
        TUiCaller* caller = FCaller.get();
        FStream->SyncCall = [caller](const std::function<void()>& f) { return caller->Call(f); };
        FOwnCaller = true;
      }
      FStop = false;
      FThread = std::thread([this] { Run(); });
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      FClockBase = FPausedAt;
      FWallStart = NowMicro();
      FPaused = false;
    }
#ifdef QM_HAVE_SDL2
    if (FAudioDevice) SDL_PauseAudioDevice(FAudioDevice, 0);
#endif
    FCv.notify_all();
  } catch (const std::exception&) {
  }
}

void TAVPlayer::Pause() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FPaused) return;
    // Read before the flag changes: once FPaused is set, the clock returns FPausedAt itself.
    FPausedAt = ClockLocked();
    FPaused = true;
  }
#ifdef QM_HAVE_SDL2
  if (FAudioDevice) SDL_PauseAudioDevice(FAudioDevice, 1);
#endif
}

// Runs on the decoding thread and posts the picture to the thread that owns this object. The
// generation is compared there, at delivery, because the file may be closed while the call is
// queued.
void TAVPlayer::DeliverFrame(QImage AImage, uint64_t AGeneration) {
  QMetaObject::invokeMethod(this, [this, img = std::move(AImage), AGeneration] {
    if (AGeneration != FGeneration.load()) return;  // from a file closed since
    FFrame = img;
    if (OnFrame) OnFrame(FFrame);
  }, Qt::QueuedConnection);
}

void TAVPlayer::DeliverEnd(uint64_t AGeneration) {
  QMetaObject::invokeMethod(this, [this, AGeneration] {
    if (AGeneration != FGeneration.load()) return;
    // Paused before the callback, so the handler finds a stopped clock.
    Pause();
    if (OnEnd) OnEnd();
  }, Qt::QueuedConnection);
}

// The decoding thread's body. A pass of the loop idles, seeks, waits for the end or handles one
// packet; the helpers below return early on a stop or seek so the loop can act on it.
void TAVPlayer::Run() {
  const uint64_t gen = FGeneration.load();
  AVFormatContext* fmt = FInput->Format();
  AVPacket* packet = av_packet_alloc();
  if (!packet) return;
  bool eof = false;
  bool endSent = false;
  double skipUntil = 0;
  // The furthest time decoded in either stream. It stands in for missing timestamps and decides
  // when the end is reported.
  double lastPts = 0;
  std::vector<uint8_t> pcm;

  // Waits until the clock reaches t; false when something else must be
  // handled first (stop, seek or pause).
  auto waitClock = [&](double t) {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      if (FStop || FSeekTo >= 0 || FPaused) return false;
      const double now = ClockLocked();
      if (now >= t) return true;
      const double wait = std::min(0.05, t - now);
      FCv.wait_for(lock, std::chrono::microseconds(static_cast<int64_t>(wait * 1e6) + 1));
    }
  };

  auto videoFrames = [&]() {
    while (!FStop && avcodec_receive_frame(FVideo->Codec, FVideo->Frame) == 0) {
      AVFrame* f = FVideo->Frame;
      double pts = ToSeconds(f->best_effort_timestamp, FVideo->TimeBase);
      if (pts < 0) pts = lastPts;
      lastPts = std::max(lastPts, pts);
      // A seek lands on an earlier keyframe, so frames before the target are decoded but not
      // shown: seeking to 10 with a keyframe at 8 drops those between. The millisecond allows for
      // rounding.
      if (pts + 0.001 < skipUntil || !ImageSizeAllowed(f->width, f->height)) continue;
      if (!waitClock(pts)) {
        // A frame overtaken by a pause is still shown once the clock runs.
        std::unique_lock<std::mutex> lock(FLock);
        if (FStop || FSeekTo >= 0) return;
        FCv.wait(lock, [&] { return FStop || FSeekTo >= 0 || !FPaused; });
        if (FStop || FSeekTo >= 0) return;
      }
      // Pixels that are not square are evened out by width: 720x576 with a 16:15 pixel shape
      // becomes 768x576.
      int w = f->width, h = f->height;
      if (f->sample_aspect_ratio.num > 0 && f->sample_aspect_ratio.den > 0)
        w = static_cast<int>(std::lround(static_cast<double>(w) * f->sample_aspect_ratio.num /
                                         f->sample_aspect_ratio.den));
      // One factor for both sides keeps the shape: 3840x2160 is halved to 1920x1080.
      if (w > kMaxShownWidth || h > kMaxShownHeight) {
        const double s = std::min(static_cast<double>(kMaxShownWidth) / w,
                                  static_cast<double>(kMaxShownHeight) / h);
        w = std::max(1, static_cast<int>(w * s));
        h = std::max(1, static_cast<int>(h * s));
      }
      if (w <= 0 || h <= 0) continue;
      // The scaler is reused while sizes and format stay the same, and replaced when the stream
      // changes them midway.
      FVideo->Sws = sws_getCachedContext(FVideo->Sws, f->width, f->height,
                                         static_cast<AVPixelFormat>(f->format), w, h,
                                         AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!FVideo->Sws) continue;
      QImage img(w, h, QImage::Format_RGB32);
      if (img.isNull()) continue;
      uint8_t* dst[4] = {img.bits(), nullptr, nullptr, nullptr};
      int stride[4] = {static_cast<int>(img.bytesPerLine()), 0, 0, 0};
      if (sws_scale(FVideo->Sws, f->data, f->linesize, 0, f->height, dst, stride) != h) continue;
      DeliverFrame(std::move(img), gen);
    }
  };

  auto audioFrames = [&]() {
    while (!FStop && avcodec_receive_frame(FAudio->Codec, FAudio->Frame) == 0) {
      AVFrame* f = FAudio->Frame;
      double pts = ToSeconds(f->best_effort_timestamp, FAudio->TimeBase);
      if (f->sample_rate > 0) {
        // The end of the frame, not its start, so the last samples count towards the finish: 1024
        // samples at 48000 Hz starting at 2.0 end near 2.021.
        const double end = (pts >= 0 ? pts : lastPts) + static_cast<double>(f->nb_samples) / f->sample_rate;
        lastPts = std::max(lastPts, end);
      }
      if (pts < 0) pts = lastPts;
      if (pts + 0.001 < skipUntil) continue;
      // Sound is queued a little ahead of the clock, never far: a pause or
      // a seek then leaves little to throw away.
      if (!waitClock(pts - kAudioLead)) {
        std::unique_lock<std::mutex> lock(FLock);
        if (FStop || FSeekTo >= 0) return;
        FCv.wait(lock, [&] { return FStop || FSeekTo >= 0 || !FPaused; });
        if (FStop || FSeekTo >= 0) return;
      }
#ifdef QM_HAVE_SDL2
      if (!FAudioDevice || !FAudio->Swr || f->sample_rate <= 0) continue;
      // Includes what the resampler still holds and rounds up, so the buffer has room for all it
      // may return.
      const int64_t outSamples =
          av_rescale_rnd(swr_get_delay(FAudio->Swr, f->sample_rate) + f->nb_samples, FAudioRate,
                         f->sample_rate, AV_ROUND_UP);
      if (outSamples <= 0 || outSamples > 10 * 1024 * 1024) continue;
      // Four bytes per sample: two channels of 16 bits.
      pcm.resize(static_cast<size_t>(outSamples) * 4);
      uint8_t* out[1] = {pcm.data()};
      const int got = swr_convert(FAudio->Swr, out, static_cast<int>(outSamples),
                                  const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
      if (got <= 0) continue;
      const double vol = FVolume.load();
      auto* samples = reinterpret_cast<int16_t*>(pcm.data());
      for (int i = 0; i < got * 2; ++i)
        samples[i] = static_cast<int16_t>(std::lround(samples[i] * vol));
      SDL_QueueAudio(FAudioDevice, pcm.data(), static_cast<uint32_t>(got) * 4);
#endif
    }
  };

  while (!FStop) {
    double seekTo = -1;
    {
      std::unique_lock<std::mutex> lock(FLock);
      // A pending seek is handled even while paused or after the end was reported; otherwise the
      // thread sleeps in short waits.
      if (FSeekTo < 0 && (FPaused || (eof && endSent))) {
        FCv.wait_for(lock, std::chrono::milliseconds(50));
        continue;
      }
      seekTo = FSeekTo;
      FSeekTo = -1;
    }
    if (seekTo >= 0) {
      const int64_t ts = static_cast<int64_t>(seekTo * AV_TIME_BASE);
      // The target is also the upper limit, so the demuxer looks for a point at or before it, and
      // skipUntil drops the rest.
      avformat_seek_file(fmt, -1, INT64_MIN, ts, ts, AVSEEK_FLAG_BACKWARD);
      // Discards frames from the old position, and lets a decoder already drained at the end
      // accept packets again.
      if (FVideo) avcodec_flush_buffers(FVideo->Codec);
      if (FAudio) avcodec_flush_buffers(FAudio->Codec);
      skipUntil = seekTo;
      lastPts = seekTo;
      eof = endSent = false;
      continue;
    }
    if (eof) {
      // Everything is decoded: the end comes when the clock has passed the
      // last frame or sample.
      if (waitClock(lastPts)) {
        endSent = true;
        DeliverEnd(gen);
      }
      continue;
    }
    const int rd = av_read_frame(fmt, packet);
    if (rd < 0) {
      // A read can also fail because Close released the caller; that is not the end of the file.
      if (FStop) break;
      // A null packet makes the decoder give out the frames it still holds back.
      if (FVideo && avcodec_send_packet(FVideo->Codec, nullptr) >= 0) videoFrames();
      if (FAudio && avcodec_send_packet(FAudio->Codec, nullptr) >= 0) audioFrames();
      eof = true;
      continue;
    }
    if (FVideo && packet->stream_index == FVideo->Stream) {
      // A packet the decoder refuses is skipped and playback goes on.
      if (avcodec_send_packet(FVideo->Codec, packet) >= 0) videoFrames();
    } else if (FAudio && packet->stream_index == FAudio->Stream) {
      if (avcodec_send_packet(FAudio->Codec, packet) >= 0) audioFrames();
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
}

// Uses its own short-lived input on the calling thread, with no player or clock. The old picture
// is cleared first, so a failure leaves the preview inactive.
bool TAVPreview::Open(const std::string& AAddress) {
  FBitmap = QImage();
  try {
    std::string ext;
    TAVStream* stream = FindAVStream(AAddress, &ext);
    if (!stream) return false;
    stream->Seek(0, SEEK_SET);
    TFfmpegInput input;
    if (!input.Open(stream->Source(), "stream." + ext)) return false;
    return DecodeFirstVideoFrame(input.Format(), FBitmap, kStillPackets);
  } catch (const std::exception&) {
    FBitmap = QImage();
    return false;
  }
}

TAVView::TAVView(QWidget* parent) : QWidget(parent) {
  // Qt then skips erasing the background, so painting must cover the whole widget, as the black
  // fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::PointingHandCursor);
}

// Takes over the player's single frame callback. The guarded pointer turns null when the view is
// destroyed, so the player may outlive it. A null player changes nothing.
void TAVView::SetPlayer(TAVPlayer* APlayer) {
  if (!APlayer) return;
  QPointer<TAVView> self(this);
  APlayer->OnFrame = [self](const QImage& img) {
    if (self) self->SetImage(img);
  };
}

void TAVView::SetImage(const QImage& AImage) {
  FImage = AImage;
  update();
}

void TAVView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (FImage.isNull()) return;
  // A 1920x1080 picture in an 800x800 view is drawn at 800x450, starting 175 pixels down.
  const QSize s = FImage.size().scaled(size(), Qt::KeepAspectRatio);
  const QRect r((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(r, FImage);
}

void TAVView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && OnClick) OnClick();
  QWidget::mousePressEvent(e);
}
