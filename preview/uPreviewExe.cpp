/*
 * Pulls an executable's icons and version strings out of its resource section and delivers them as
 * a preview, as two groups of details or as a painted card. GetData works on the calling thread
 * but fetches the file's bytes through SyncCall. FindResourceSection locates the section,
 * ScanResourceSection gathers icons and strings, and BestExeIcon picks the icon to show. ExeCard
 * paints that icon and those strings into the thumbnail.
 */
#include "preview/uPreviewExe.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>

#include <cmath>

#include "engine/e_uAllFS.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "preview/uSystemIcons.h"

namespace {

}  // namespace

// The byte array and the buffer must outlive the reader, which reads through them. Bytes that do
// not decode and an exception both give a null image, so callers need to test only isNull().
QImage DecodeIconFile(const std::vector<uint8_t>& ABytes) {
  try {
    QByteArray ba(reinterpret_cast<const char*>(ABytes.data()), static_cast<qsizetype>(ABytes.size()));
    QBuffer buf(&ba);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf, "ico");
    QImage img = reader.read();
    return img;
  } catch (const std::exception&) {
    return {};
  }
}

QString ExeRowLabel(int ARow) { return TextOf("s_PreviewMain", 20 + ARow); }

bool TPreviewExe::GetData(TPreviewData& AData, int32_t AFileIndex, TPreviewThreadTypes ATypes,
                          const TOnPreviewCanAbort& OnCanAbort) {
  auto sync = [this](const std::function<void()>& f) {
    if (SyncCall) return SyncCall(f);
    f();
    return true;
  };
  // Every read of the found file runs on the interface thread.
  const TExeReadData read = [&](int64_t start, int64_t size, std::vector<uint8_t>& out) {
    bool valid = false;
    out.clear();
    if (!sync([&] {
          TFile* f = Files ? Files->Get(AFileIndex) : nullptr;
          if (!f || !General) return;
          valid = true;
          // A start at or past the end leaves the output empty but still counts as a valid read.
          // Near the end the size is cut to what is left: in a file of 100000 bytes, 65536 bytes
          // asked at 65536 become 34464.
          if (start < f->FileInfo.aSize)
            General->GetFileData(out, *f, start, std::min(size, f->FileInfo.aSize - start), -1);
        }))
      return false;
    return valid;
  };
  TExeWindow window(read);
  TExeScan scan;
  if (!FindResourceSection(window, OnCanAbort, scan.RawOffset, scan.RawSize)) return false;
  const bool thumbnailOnly = ATypes.Has(ptThumbnail) && !ATypes.Has(ptPreview) && !ATypes.Has(ptDetails);
  if (thumbnailOnly && scan.RawSize > kThumbnailSectionLimit) return false;
  std::vector<QImage> decoded;
  // Keeps the decoded pictures in the order the scan offers them, so that an index into scan.Icons
  // can serve for this list too.
  const auto decodes = [&](const TExeIconFile& icon) {
    const QImage img = DecodeIconFile(icon.Bytes);
    if (img.isNull()) return false;
    decoded.push_back(img);
    return true;
  };
  if (!ScanResourceSection(window, scan.RawOffset, scan.RawSize, OnCanAbort, scan, decodes)) return false;
  if (OnCanAbort && OnCanAbort()) return false;
  AData.Exe = scan.Strings;
  QImage icon;
  // With lists of different length the index from BestExeIcon would point at the wrong picture, so
  // all are dropped and the icon stays null.
  if (decoded.size() != scan.Icons.size()) decoded.clear();
  const int best = BestExeIcon(scan.Icons, {});
  if (best >= 0 && static_cast<size_t>(best) < decoded.size()) icon = decoded[static_cast<size_t>(best)];
  bool result = false;
  if (ATypes.Has(ptPreview)) {
    AData.Bitmap = icon;
    result = true;
  }
  if (ATypes.Has(ptDetails)) {
    TDetail g0;
    g0.Caption = Utf8(TextOf("s_PreviewDetails", 0));
    for (int i = 0; i <= 2; ++i) AddDetailItem(g0, Utf8(ExeRowLabel(i)), scan.Strings[static_cast<size_t>(i)]);
    TDetail g1;
    g1.Caption = Utf8(TextOf("s_PreviewDetails", 1));
    for (int i = 3; i <= 11; ++i) AddDetailItem(g1, Utf8(ExeRowLabel(i)), scan.Strings[static_cast<size_t>(i)]);
    AData.Details.push_back(std::move(g0));
    AData.Details.push_back(std::move(g1));
    result = true;
  }
  if (ATypes.Has(ptThumbnail)) {
    std::string name;
    double scale = 1;
    // The file list and the screen scale are read on the interface thread; if the call does not
    // run, the name stays empty and the scale 1.
    sync([&] {
      if (const TFile* f = Files ? Files->Get(AFileIndex) : nullptr) name = f->FileInfo.strName;
      scale = GetScreenScale();
    });
    AData.Bitmap = ExeCard(Q(name), Q(GetFileTypeDescription(name)), icon, scan.Strings, scale);
    result = !AData.Bitmap.isNull();
  }
  return result;
}

QImage ExeCard(const QString& AName, const QString& AType, const QImage& AIcon,
               const TPreviewExeValues& AValues, double s) {
  // Written this way round, the test also catches NaN.
  if (!(s > 0)) s = 1;
  const int px = static_cast<int>(std::lround(120 * s));
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  // From here on drawing is in units of a 120 by 120 card: a scale of 1.25 gives 150 pixels, with
  // the coordinates unchanged.
  img.setDevicePixelRatio(s);
  img.fill(QColor::fromRgba(0xFFF9F9F9));
  QPainter p(&img);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.fillRect(QRectF(0, 0, 120, 34), QColor::fromRgba(0xFFF3F4F8));
  QImage icon = AIcon;
  if (icon.isNull()) {
    TSystemIcons* icons = SystemIconsSync ? SystemIconsSync : SystemIconsThreaded;
    if (icons) icon = icons->GetBitmap(icons->GetFileIcon(Utf8(AName), false), 24);
  }
  if (!icon.isNull()) p.drawImage(QRectF(5, 5, 24, 24), icon);
  QFont f = p.font();
  f.setPointSizeF(10);
  p.setFont(f);
  p.setPen(QColor::fromRgba(0xFF202020));
  const QFontMetrics fm(f);
  p.drawText(QRectF(34, 2, 81, 15), Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(AName, Qt::ElideRight, 81));
  p.drawText(QRectF(34, 17, 81, 15), Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(AType, Qt::ElideRight, 81));
  QFont small = f;
  small.setPointSizeF(8.5);
  p.setFont(small);
  p.setPen(QColor::fromRgba(0xFF505050));
  const QFontMetrics sm(small);
  for (int i = 0; i < 12; ++i) {
    const double y = 36 + 13.5 * i;
    // Six rows fit: row 5 ends at 117, while row 6 would end at 130.5.
    if (y + 13.5 > 120) break;
    p.drawText(QRectF(5, y, 52.5, 13.5), Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(ExeRowLabel(i), Qt::ElideRight, 52));
    p.drawText(QRectF(62.5, y, 52.5, 13.5), Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(Q(AValues[static_cast<size_t>(i)]), Qt::ElideRight, 52));
  }
  p.end();
  return img;
}
