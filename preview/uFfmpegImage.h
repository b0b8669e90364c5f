#pragma once
// Still pictures through FFmpeg's image decoders (PSD, PCX, SGI, Sun raster,
// DDS, DPX, EXR, JPEG 2000, QOI, XWD, ...): the formats Qt's readers do not
// know. The bytes are read from memory through a custom I/O context.
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

// The first picture of the bytes; the key (lower-case extension) helps the
// format probe. False and a null image when nothing could be decoded or the
// picture is larger than the preview's limits.
bool DecodeWithFfmpeg(const std::vector<uint8_t>& bytes, const std::string& key, QImage& out);
