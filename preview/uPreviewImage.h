#pragma once
// The reader of pictures: Qt's image readers and plugins first, FFmpeg's
// still-image decoders for what they cannot read, LibRaw for camera RAW
// photos. It gives the picture for a preview, its size as details, and a
// thumbnail that fits 120 x 120 pixels.
#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>
#include <vector>

#include "preview/uPreviewEngine.h"

// A picture's header is checked against these before anything is decoded:
// a crafted header must not make the decoder allocate without limit.
constexpr int64_t IMAGE_MAX_SIDE = 65535;
constexpr int64_t IMAGE_MAX_PIXELS = 120LL * 1000 * 1000;  // 480 MB as 32-bit pixels
// The largest thumbnail, in pixels.
constexpr int THUMBNAIL_SIZE = 120;

bool ImageSizeAllowed(int64_t width, int64_t height);

// Qt's readers, from bytes in memory. With a thumbnail size the decoder may
// decode straight at a smaller size (JPEG does); fullSize is the picture's
// own size either way.
bool DecodeWithQt(const std::vector<uint8_t>& bytes, QImage& out, QSize& fullSize,
                  int thumbnailSize = 0);

class TPreviewImage {
 public:
  TPreviewImage();
  bool GetData(const std::string& AExt, TPreviewData& AData, TPreviewThreadTypes ATypes,
               const TOnPreviewCanAbort& OnCanAbort);

  TOnThumbnailImageReceived OnThumbnailImageReceived;
  TPreviewSyncCall SyncCall;
};
