#pragma once
// FFmpeg over bytes that are not a file: still pictures Qt's readers do not
// know (PSD, PCX, SGI, Sun raster, DDS, DPX, EXR, JPEG 2000, QOI, XWD, ...)
// decoded from memory, and media read from a found file through its stream.
// Both reach the demuxer through one custom I/O context.
#include <QImage>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;

// Where a custom input takes its bytes: Read fills at most count bytes at
// the source's position and returns how many (0 at the end, below 0 on
// failure); Seek moves to offset from origin (SEEK_SET, SEEK_CUR, SEEK_END)
// and returns the new position or -1; Size is the whole length.
struct TFfmpegSource {
  std::function<int64_t(uint8_t* buf, int64_t count)> Read;
  std::function<int64_t(int64_t offset, int origin)> Seek;
  std::function<int64_t()> Size;
};

// An opened demuxer over a source. The name lends the probe its extension;
// nothing is ever opened by it.
class TFfmpegInput {
 public:
  TFfmpegInput() = default;
  ~TFfmpegInput();
  TFfmpegInput(const TFfmpegInput&) = delete;
  TFfmpegInput& operator=(const TFfmpegInput&) = delete;

  // Probes and opens; with findInfo the streams' parameters are read too.
  bool Open(TFfmpegSource ASource, const std::string& AName, bool AFindInfo = true);
  void Close();
  AVFormatContext* Format() const { return FFormat; }

 private:
  static int ReadPacket(void* opaque, uint8_t* buf, int bufSize);
  static int64_t SeekPacket(void* opaque, int64_t offset, int whence);
  TFfmpegSource FSource;
  AVIOContext* FIO = nullptr;
  AVFormatContext* FFormat = nullptr;
};

// The first picture of the best video stream of an opened input, checked
// against the preview's size limits; at most maxPackets packets are read.
bool DecodeFirstVideoFrame(AVFormatContext* AFormat, QImage& AOut, int AMaxPackets);

// The first picture of the bytes; the key (lower-case extension) helps the
// format probe. False and a null image when nothing could be decoded or the
// picture is larger than the preview's limits.
bool DecodeWithFfmpeg(const std::vector<uint8_t>& bytes, const std::string& key, QImage& out);
