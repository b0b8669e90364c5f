#pragma once
// Camera RAW photos through LibRaw, from the whole file in memory: either the
// developed picture or the thumbnail the camera embedded. Embedded JPEG
// thumbnails are decoded with libjpeg.
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <vector>

class TLibRaw {
 public:
  // True when a picture came into ABitmap. Each call opens and closes its own
  // library handle, so calls on different threads never share one.
  bool Open(const std::vector<uint8_t>& Buf, QImage& ABitmap, bool AThumbnail);
};
// The program's one binding.
bool RawOpen(const std::vector<uint8_t>& Buf, QImage& ABitmap, bool AThumbnail);

// A JPEG from memory through libjpeg; the size is checked before any pixel
// is decoded. False (and a null image) for anything libjpeg refuses.
bool DecodeJpeg(const uint8_t* data, size_t size, QImage& out);

// A developed picture as LibRaw hands it over: three 8-bit channels per
// pixel, rows without padding. Checked against the size it claims.
bool RgbBytesToImage(const uint8_t* data, uint64_t dataSize, int width, int height, int colors,
                     int bits, QImage& out);

// True when libjpeg had to guess past faults in a JPEG's scan data (bytes
// that are not the picture's own); a file that merely ends early, or one
// libjpeg refuses outright, is not called corrupt here. Anything that does
// not start as a JPEG is false.
bool JpegDataCorrupt(const uint8_t* data, size_t size);
