#include "preview/uPreviewImage.h"
#include "preview/uPreviewValues.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <mutex>

#include "engine/uFunctionsUser.h"
#include "preview/uFfmpegImage.h"
#include "preview/uLibRaw.h"
#include "preview/uMetafile.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"

namespace {
constexpr int64_t kScaledJpegPixels = 4 * IMAGE_MAX_PIXELS;
}  // namespace

bool ImageSizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE &&
         width * height <= IMAGE_MAX_PIXELS;
}

bool DecodeWithQt(const std::vector<uint8_t>& bytes, QImage& out, QSize& fullSize,
                  int thumbnailSize) {
  out = QImage();
  fullSize = QSize();
  try {
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
    QByteArray ba = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size()));
    QBuffer buf(&ba);
    if (!buf.open(QIODevice::ReadOnly)) return false;
    QImageReader reader(&buf);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) return false;
    const QSize size = reader.size();
    // libjpeg decodes at down to an eighth of each side inside its inverse
    // DCT, so a JPEG thumbnail costs a 64th of the photo's pixels: a photo
    // above the limit of a whole decode still gets one, and a preview at half
    // or a quarter of each side, up to four times that limit (a header
    // claiming more is a crafted file, not a camera's).
    const bool scaledCheaply = size.isValid() && reader.format() == "jpeg" &&
                               reader.supportsOption(QImageIOHandler::ScaledSize);
    // Readers that know the size before decoding are held to the limit here;
    // the others are held by the reader's own allocation limit.
    if (size.isValid()) {
      const bool allowed =
          scaledCheaply ? ImageSizeAllowed(size.width(), 1) && ImageSizeAllowed(1, size.height()) &&
                              int64_t{size.width()} * size.height() <= kScaledJpegPixels
                        : ImageSizeAllowed(size.width(), size.height());
      if (!allowed) return false;
    }
    if (thumbnailSize > 0 && size.isValid() &&
        reader.supportsOption(QImageIOHandler::ScaledSize)) {
      const QSize fit = FitSize(size.width(), size.height(), thumbnailSize, thumbnailSize);
      if (fit != size) reader.setScaledSize(fit);
    } else if (scaledCheaply && !ImageSizeAllowed(size.width(), size.height())) {
      // A whole-side fraction is what libjpeg decodes at itself; the
      // screen shows no more than that of a photo this large anyway.
      int denominator = 2;
      while (denominator < 8 &&
             int64_t{size.width() / denominator} * (size.height() / denominator) > IMAGE_MAX_PIXELS)
        denominator *= 2;
      reader.setScaledSize(QSize(std::max(1, size.width() / denominator), std::max(1, size.height() / denominator)));
    }
    QImage img = reader.read();
    if (img.isNull()) return false;
    fullSize = size.isValid() ? size : img.size();
    if (!scaledCheaply && !ImageSizeAllowed(fullSize.width(), fullSize.height())) return false;
    if (!ImageSizeAllowed(img.width(), img.height())) return false;
    out = std::move(img);
    return true;
  } catch (const std::exception&) {
    out = QImage();
    return false;
  }
}

namespace {

std::string Details(int index) { return TextOf("s_PreviewDetails", index).toStdString(); }

void AddImageDetails(TPreviewData& d, int w, int h) {
  TDetail group;
  group.Caption = Details(3);
  AddDetailItem(group, Details(25), std::to_string(w) + " x " + std::to_string(h));
  const QString pixels = TextOf("s_PreviewDetails", 28);
  AddDetailItem(group, Details(26), FormatText(pixels, {QString::number(w)}).toStdString());
  AddDetailItem(group, Details(27), FormatText(pixels, {QString::number(h)}).toStdString());
  d.Details.push_back(std::move(group));
}

}  // namespace

TPreviewImage::TPreviewImage() {
  // Qt's own guard for readers that cannot tell the size before decoding.
  static std::once_flag once;
  std::call_once(once, [] { QImageReader::setAllocationLimit(512); });
}

bool TPreviewImage::GetData(const std::string& AExt, TPreviewData& AData,
                            TPreviewThreadTypes ATypes, const TOnPreviewCanAbort& OnCanAbort) {
  const auto aborted = [&] { return OnCanAbort && OnCanAbort(); };
  const bool thumbnail = ATypes.Has(ptThumbnail);
  // A thumbnail-only job never needs the full picture: decoders that can
  // decode at a smaller size are asked to.
  const bool thumbOnly = thumbnail && !ATypes.Has(ptPreview);
  const bool raw = InList(RawExtensions, AExt);
  AData.Bitmap = QImage();
  QSize fullSize;
  // Camera RAW files are TIFF-like; Qt's TIFF reader would show the tiny
  // first-directory preview instead of the photo, so they go to LibRaw.
  if (!raw) {
    // Qt and FFmpeg both show a JPEG whose scan data is not its own as a
    // picture of noise or of nothing; the user is told it cannot be decoded.
    if (JpegDataCorrupt(AData.Data.data(), AData.Data.size())) return false;
    if (aborted()) return false;
    DecodeWithQt(AData.Data, AData.Bitmap, fullSize, thumbOnly ? THUMBNAIL_SIZE : 0);
    if (aborted()) return false;
    if (AData.Bitmap.isNull()) {
      DecodeWithFfmpeg(AData.Data, AExt, AData.Bitmap);
      fullSize = AData.Bitmap.size();
      if (aborted()) return false;
    }
    // Windows metafiles are drawn, at their own size.
    if (AData.Bitmap.isNull() && (AExt == "wmf" || AExt == "emf")) {
      MetafileToImage(AData.Data, AExt, AData.Bitmap);
      fullSize = AData.Bitmap.size();
      if (aborted()) return false;
    }
  } else {
    RawOpen(AData.Data, AData.Bitmap, thumbnail);
    fullSize = AData.Bitmap.size();
    if (aborted()) return false;
    // A TIFF-based RAW LibRaw does not know still holds a TIFF picture (its
    // first directory's preview at least): better that than no picture.
    if (AData.Bitmap.isNull()) {
      DecodeWithQt(AData.Data, AData.Bitmap, fullSize, thumbOnly ? THUMBNAIL_SIZE : 0);
      if (aborted()) return false;
    }
  }
  if (AData.Bitmap.isNull()) return false;
  if (ATypes.Has(ptDetails)) AddImageDetails(AData, fullSize.width(), fullSize.height());
  if (thumbnail) {
    if (OnThumbnailImageReceived) {
      const int w = fullSize.width(), h = fullSize.height();
      const auto report = [&] { OnThumbnailImageReceived(w, h); };
      if (SyncCall) SyncCall(report);
      else report();
    }
    ScaleBitmapToFit(AData.Bitmap, THUMBNAIL_SIZE, THUMBNAIL_SIZE);
  }
  return true;
}
