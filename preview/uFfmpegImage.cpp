#include "preview/uFfmpegImage.h"

#include <algorithm>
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

struct TMemoryReader {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t pos = 0;
};

int ReadPacket(void* opaque, uint8_t* buf, int bufSize) {
  auto* r = static_cast<TMemoryReader*>(opaque);
  const int64_t left = r->size - r->pos;
  if (left <= 0) return AVERROR_EOF;
  const int n = static_cast<int>(std::min<int64_t>(left, bufSize));
  std::memcpy(buf, r->data + r->pos, static_cast<size_t>(n));
  r->pos += n;
  return n;
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<TMemoryReader*>(opaque);
  if (whence & AVSEEK_SIZE) return r->size;
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = r->pos; break;
    case SEEK_END: base = r->size; break;
    default: return -1;
  }
  const int64_t to = base + offset;
  if (to < 0 || to > r->size) return -1;
  r->pos = to;
  return to;
}

// Everything the decode holds, released on every road out.
struct TDecodeState {
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  ~TDecodeState() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (fmt) avformat_close_input(&fmt);  // frees fmt, not the custom I/O
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

bool FrameToImage(TDecodeState& s, const AVFrame* f, QImage& out) {
  if (!ImageSizeAllowed(f->width, f->height)) return false;
  s.sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                         f->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!s.sws) return false;
  QImage img(f->width, f->height, QImage::Format_RGBA8888);
  if (img.isNull()) return false;
  uint8_t* dst[4] = {img.bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(img.bytesPerLine()), 0, 0, 0};
  if (sws_scale(s.sws, f->data, f->linesize, 0, f->height, dst, dstStride) != f->height)
    return false;
  out = std::move(img);
  return true;
}

}  // namespace

bool DecodeWithFfmpeg(const std::vector<uint8_t>& bytes, const std::string& key, QImage& out) {
  out = QImage();
  try {
    if (bytes.empty()) return false;
    av_log_set_level(AV_LOG_QUIET);
    TMemoryReader reader{bytes.data(), static_cast<int64_t>(bytes.size()), 0};
    TDecodeState s;
    auto* ioBuf = static_cast<uint8_t*>(av_malloc(IO_BUFFER));
    if (!ioBuf) return false;
    s.io = avio_alloc_context(ioBuf, IO_BUFFER, 0, &reader, ReadPacket, nullptr, Seek);
    if (!s.io) {
      av_free(ioBuf);
      return false;
    }
    // The name only lends the probe its extension; nothing is opened by it.
    const std::string name = "stream." + key;
    const AVInputFormat* format = nullptr;
    if (av_probe_input_buffer2(s.io, &format, name.c_str(), nullptr, 0, 0) < 0 || !format)
      return false;
    s.fmt = avformat_alloc_context();
    if (!s.fmt) return false;
    s.fmt->pb = s.io;
    s.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&s.fmt, name.c_str(), format, nullptr) < 0) {
      s.fmt = nullptr;  // freed by the failed open
      return false;
    }
    if (avformat_find_stream_info(s.fmt, nullptr) < 0) return false;
    const int stream = av_find_best_stream(s.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return false;
    const AVCodecParameters* par = s.fmt->streams[stream]->codecpar;
    // The header's size is checked before the decoder allocates a frame.
    if (par->width > 0 && par->height > 0 && !ImageSizeAllowed(par->width, par->height))
      return false;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) return false;
    s.codec = avcodec_alloc_context3(decoder);
    if (!s.codec || avcodec_parameters_to_context(s.codec, par) < 0) return false;
    s.codec->max_pixels = IMAGE_MAX_PIXELS;
    s.codec->thread_count = 1;
    if (avcodec_open2(s.codec, decoder, nullptr) < 0) return false;
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.packet || !s.frame) return false;
    bool flushed = false;
    for (int n = 0; n < MAX_PACKETS; ++n) {
      const int rd = av_read_frame(s.fmt, s.packet);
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
        if (sent < 0 && sent != AVERROR(EAGAIN)) continue;
      }
      if (avcodec_receive_frame(s.codec, s.frame) == 0)
        return FrameToImage(s, s.frame, out);
    }
    return false;
  } catch (...) {
    out = QImage();
    return false;
  }
}
