/*
 * Converts thumbnails between QImage and PNG bytes for the analysis file, and rewrites
 * pipe-separated filter pairs into the form Qt file dialogs take.
 */
#include "output/uAnalysisThumbnails.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QStringList>

analysis::TThumbnailCodec PngThumbnailCodec() {
  analysis::TThumbnailCodec codec;
  codec.Encode = [](const std::shared_ptr<void>& image, std::vector<uint8_t>& png) {
    // The cast is unchecked: the untyped pointer must hold a QImage, as Decode makes it.
    const auto* img = static_cast<const QImage*>(image.get());
    if (!img || img->isNull()) return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !img->save(&buffer, "PNG")) return false;
    png.assign(bytes.begin(), bytes.end());
    return true;
  };
  codec.Decode = [](const uint8_t* png, size_t size) -> std::shared_ptr<void> {
    QImage img;
    // loadFromData is given an int, so a larger size is refused before the cast.
    if (size > static_cast<size_t>(INT32_MAX) ||
        !img.loadFromData(reinterpret_cast<const uchar*>(png), static_cast<int>(size), "PNG"))
      return nullptr;
    return std::make_shared<QImage>(std::move(img));
  };
  return codec;
}

QString DialogFilter(const QString& pairs) {
  const QStringList parts = pairs.split(QLatin1Char('|'));
  QStringList filters;
  // A last name without a pattern is dropped: "A|*.a;*.b|B" gives "A (*.a *.b)".
  for (int i = 0; i + 1 < parts.size(); i += 2)
    filters << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
  return filters.join(QStringLiteral(";;"));
}
