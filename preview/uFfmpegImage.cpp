/*
 * Turns the first picture of a video stream into a QImage, reading through callbacks instead of a
 * file. DecodeWithFfmpeg wraps bytes in memory as a source, TFfmpegInput probes and opens a
 * demuxer over it, and DecodeFirstVideoFrame feeds packets to a decoder until one frame comes out
 * for FrameToImage to convert. The demuxer's I/O context holds a pointer to its TFfmpegInput, so
 * that object has to outlive every use of the format context it hands out.
 */
#include "preview/uFfmpegImage.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "preview/uPreviewImage.h"

namespace {

constexpr int IO_BUFFER = 32 * 1024;
// A still picture comes out within a few packets; a stream that gives none
// after this many is not one.
constexpr int MAX_PACKETS = 64;

// The decoder side of one decode, released on every road out.
struct TDecodeState {
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  // The FFmpeg release calls accept null, so a decode may return at any stage with only some of
  // the members set.
  ~TDecodeState() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
  }
};

bool FrameToImage(TDecodeState& s, const AVFrame* f, QImage& out) {
  if (!ImageSizeAllowed(f->width, f->height)) return false;
  // Source and target sizes are equal, so only the pixel format changes here. The context is kept
  // in the state, which frees it on the failure returns below as well.
  s.sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                         f->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!s.sws) return false;
  QImage img(f->width, f->height, QImage::Format_RGBA8888);
  if (img.isNull()) return false;
  uint8_t* dst[4] = {img.bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(img.bytesPerLine()), 0, 0, 0};
  if (sws_scale(s.sws, f->data, f->linesize, 0, f->height, dst, dstStride) != f->height)
    return false;
  // A stream may ask for non-square pixels; the picture then shows at the
  // proportions the viewer of the video would see.
  const AVRational sar = f->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
    // Only the width is stretched: 720 pixels at 16:15 become 768. If the stretched size breaks
    // the limits, the picture keeps its stored proportions instead of failing.
    const int64_t w = static_cast<int64_t>(f->width) * sar.num / sar.den;
    if (w > 0 && ImageSizeAllowed(w, f->height))
      img = img.scaled(static_cast<int>(w), f->height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  out = std::move(img);
  return true;
}

}  // namespace

TFfmpegInput::~TFfmpegInput() { Close(); }

// The demuxer goes first because it can still use the I/O context through pb. Both pointers end
// null, so closing twice does nothing more.
void TFfmpegInput::Close() {
  if (FFormat) avformat_close_input(&FFormat);  // frees the context, not the custom I/O
  if (FIO) {
    // The buffer is freed through the context, not through the pointer allocated in Open, because
    // libavformat may have replaced it while probing.
    av_freep(&FIO->buffer);
    avio_context_free(&FIO);
  }
  FFormat = nullptr;
  FIO = nullptr;
}

// FFmpeg wants an error code at the end of the data, not a count of 0, so 0 becomes AVERROR_EOF
// and a negative count an I/O error.
int TFfmpegInput::ReadPacket(void* opaque, uint8_t* buf, int bufSize) {
  auto* self = static_cast<TFfmpegInput*>(opaque);
  if (bufSize <= 0 || !self->FSource.Read) return AVERROR_EOF;
  const int64_t n = self->FSource.Read(buf, bufSize);
  if (n < 0) return AVERROR(EIO);
  if (n == 0) return AVERROR_EOF;
  return static_cast<int>(std::min<int64_t>(n, bufSize));
}

int64_t TFfmpegInput::SeekPacket(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TFfmpegInput*>(opaque);
  // AVSEEK_SIZE asks for the total length and must not move the source.
  if (whence & AVSEEK_SIZE) return self->FSource.Size ? self->FSource.Size() : -1;
  if (!self->FSource.Seek) return -1;
  // AVSEEK_FORCE may be combined with the origin and has to be masked off before the comparison.
  const int origin = whence & ~AVSEEK_FORCE;
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return -1;
  return self->FSource.Seek(offset, origin);
}

bool TFfmpegInput::Open(TFfmpegSource ASource, const std::string& AName, bool AFindInfo) {
  Close();
  FSource = std::move(ASource);
  // This level is global to the process and silences FFmpeg for its other users too.
  av_log_set_level(AV_LOG_QUIET);
  // The buffer has to come from av_malloc, since libavformat may free or reallocate it.
  auto* ioBuf = static_cast<uint8_t*>(av_malloc(IO_BUFFER));
  if (!ioBuf) return false;
  FIO = avio_alloc_context(ioBuf, IO_BUFFER, 0, this, ReadPacket, nullptr, SeekPacket);
  if (!FIO) {
    // Without a context the buffer still belongs to this function; from here on Close releases it.
    av_free(ioBuf);
    return false;
  }
  const AVInputFormat* format = nullptr;
  if (av_probe_input_buffer2(FIO, &format, AName.c_str(), nullptr, 0, 0) < 0 || !format) {
    Close();
    return false;
  }
  FFormat = avformat_alloc_context();
  if (!FFormat) {
    Close();
    return false;
  }
  FFormat->pb = FIO;
  // Keeps avformat_close_input from closing pb, which Close frees itself.
  FFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&FFormat, AName.c_str(), format, nullptr) < 0) {
    FFormat = nullptr;  // freed by the failed open
    Close();
    return false;
  }
  if (AFindInfo && avformat_find_stream_info(FFormat, nullptr) < 0) {
    Close();
    return false;
  }
  return true;
}

bool DecodeFirstVideoFrame(AVFormatContext* AFormat, QImage& AOut, int AMaxPackets) {
  AOut = QImage();
  if (!AFormat) return false;
  const int stream = av_find_best_stream(AFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return false;
  const AVCodecParameters* par = AFormat->streams[stream]->codecpar;
  // The header's size is checked before the decoder allocates a frame.
  if (par->width > 0 && par->height > 0 && !ImageSizeAllowed(par->width, par->height))
    return false;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder) return false;
  TDecodeState s;
  s.codec = avcodec_alloc_context3(decoder);
  if (!s.codec || avcodec_parameters_to_context(s.codec, par) < 0) return false;
  // Covers streams whose header gives no size, or a smaller one than the coded data: the decoder
  // then refuses the frame itself.
  s.codec->max_pixels = IMAGE_MAX_PIXELS;
  s.codec->thread_count = 1;
  if (avcodec_open2(s.codec, decoder, nullptr) < 0) return false;
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (!s.packet || !s.frame) return false;
  bool flushed = false;
  // Packets of other streams and the drain step use up turns too. A decoder that holds back its
  // only picture gives it after the null packet, so a limit of 1 would leave no turn for that.
  for (int n = 0; n < AMaxPackets; ++n) {
    const int rd = av_read_frame(AFormat, s.packet);
    if (rd < 0) {
      if (flushed) break;
      avcodec_send_packet(s.codec, nullptr);  // drain what the decoder holds
      flushed = true;
    } else {
      if (s.packet->stream_index != stream) {
        av_packet_unref(s.packet);
        continue;
      }
      const int sent = avcodec_send_packet(s.codec, s.packet);
      av_packet_unref(s.packet);
      // EAGAIN means that output must be taken first, so the loop goes on to receive. Another
      // error drops just this packet, and a later one may still decode.
      if (sent < 0 && sent != AVERROR(EAGAIN)) continue;
    }
    if (avcodec_receive_frame(s.codec, s.frame) == 0) return FrameToImage(s, s.frame, AOut);
  }
  return false;
}

bool DecodeWithFfmpeg(const std::vector<uint8_t>& bytes, const std::string& key, QImage& out) {
  out = QImage();
  try {
    if (bytes.empty()) return false;
    const int64_t size = static_cast<int64_t>(bytes.size());
    int64_t pos = 0;
    TFfmpegSource src;
    src.Read = [&](uint8_t* buf, int64_t count) -> int64_t {
      const int64_t n = std::min(count, size - pos);
      if (n <= 0) return 0;
      std::memcpy(buf, bytes.data() + pos, static_cast<size_t>(n));
      pos += n;
      return n;
    };
    src.Seek = [&](int64_t offset, int origin) -> int64_t {
      const int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? pos : size;
      // Refuses a sum that would overflow before it is formed. A target equal to size is allowed,
      // and the next read there returns 0.
      if ((offset > 0 && base > INT64_MAX - offset)) return -1;
      const int64_t to = base + offset;
      if (to < 0 || to > size) return -1;
      pos = to;
      return to;
    };
    src.Size = [size] { return size; };
    // Declared after pos and the callbacks' other captures, so it is destroyed before them.
    TFfmpegInput input;
    // The key becomes an extension for the probe, for example "stream.psd".
    if (!input.Open(std::move(src), "stream." + key)) return false;
    return DecodeFirstVideoFrame(input.Format(), out, MAX_PACKETS);
  } catch (const std::exception&) {
    out = QImage();
    return false;
  }
}
