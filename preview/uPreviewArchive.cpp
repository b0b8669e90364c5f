/*
 * Lists a found archive through a read stream and turns the listing into preview items, two groups
 * of details and a small drawn card. TPreviewArchive::GetData picks up the password remembered for
 * the file, hands the listing to TPreviewArchiveOS::GetData and, when a thumbnail is wanted, draws
 * the card from the items that came back. The listing opens its stream through SyncCall, waits for
 * the shared Busy lock, reads, and closes the stream before it looks at the result. The password
 * fields have a lock of their own, so reading them does not wait for a running listing.
 */
#include "preview/uPreviewArchive.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/e_uAllFS.h"
#include "engine/e_uFiles.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "preview/uInterceptFile.h"
#include "preview/uSystemIcons.h"

namespace {

bool OnInterfaceThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

// One listing at a time. A waiter on the interface thread keeps the events
// flowing: the running listing on the preview thread reads through it.
std::unique_lock<std::mutex> TakeBusy(std::mutex& busy) {
  if (!OnInterfaceThread()) return std::unique_lock<std::mutex>(busy);
  std::unique_lock<std::mutex> lock(busy, std::defer_lock);
  while (!lock.try_lock()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::yield();
  }
  return lock;
}

QImage IconPicture(const std::string& name, bool folder, int size) {
  // Without either icon service the picture is null, and ArchiveCard leaves its place blank.
  TSystemIcons* icons = SystemIconsSync ? SystemIconsSync : SystemIconsThreaded;
  if (!icons) return {};
  const int32_t index = folder ? icons->GetStandardIcon(itFolder, false) : icons->GetFileIcon(name, false);
  return icons->GetBitmap(index, static_cast<float>(size));
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return QString::compare(Q(a), Q(b), Qt::CaseInsensitive) < 0;
}

}  // namespace

TArchivePreviewShared& ArchivePreviewShared() {
  static TArchivePreviewShared shared;
  return shared;
}

bool TPreviewArchiveOS::GetData(int32_t AFileIndex, TPreviewData& AData, TPreviewThreadTypes ATypes,
                                const std::string& APassword, const TOnPreviewCanAbort& OnCanAbort) {
  // Runs a step through SyncCall when one is set, or directly on the calling thread otherwise.
  // False means that SyncCall reported failure, so what the step fills in cannot be relied on.
  auto sync = [this](const std::function<void()>& f) {
    if (SyncCall) return SyncCall(f);
    f();
    return true;
  };
  bool valid = false;
  int64_t fileSize = 0;
  int32_t number = -1;
  std::unique_ptr<TInterceptStream> stream;
  if (!sync([&] {
        const TFile* f = Files ? Files->Get(AFileIndex) : nullptr;
        if (!f) return;
        valid = true;
        fileSize = f->FileInfo.aSize;
        stream = OpenInterceptFile(AFileIndex, number, OnCanAbort, nullptr);
      }))
    return false;
  if (!valid || !stream) {
    CloseInterceptFile(stream, number);
    return false;
  }
  stream->SyncCall = SyncCall;
  // The stream is opened before this wait, so a wrong index fails at once instead of queueing
  // behind a running listing.
  const std::unique_lock<std::mutex> busy = TakeBusy(ArchivePreviewShared().Busy);
  TArchiveSource source;
  source.Read = [&](void* b, int64_t n) { return stream->Read(b, n); };
  source.Seek = [&](int64_t o, int w) { return stream->Seek(o, w); };
  TArchiveListing listing;
  const TArchiveListResult r = ListArchive(source, APassword, listing, OnCanAbort);
  CloseInterceptFile(stream, number);
  if (r == alAborted || r == alDamaged) return false;
  // A protected archive counts as success with nothing but the flag filled in: the frame needs the
  // flag to show its password panel.
  if (r == alProtected) {
    AData.PasswordProtected = true;
    return true;
  }
  TPreviewArchiveItems items;
  TArchiveTotals totals;
  // An empty archive lists nothing; entries without one name of their own
  // give no preview.
  if (!MakeArchiveItems(listing, items, totals, Utf8(TextOf("e_General", 6))) && !listing.Entries.empty())
    return false;
  if (ATypes.Has(ptPreview) || ATypes.Has(ptThumbnail)) AData.Archive = items;
  if (ATypes.Has(ptDetails)) {
    // libarchive does not tell the packed size of an entry; the found
    // file's own size stands for the packed total.
    const int64_t packed = fileSize;
    TDetail g0;
    g0.Caption = Utf8(TextOf("s_PreviewDetails", 0));
    AddDetailItem(g0, Utf8(TextOf("s_PreviewDetails", 44)), listing.FormatName);
    AddDetailItem(g0, Utf8(TextOf("s_PreviewDetails", 45)), CompressionText(packed, totals.Unpacked));
    TDetail g1;
    g1.Caption = Utf8(TextOf("s_PreviewDetails", 1));
    AddDetailItem(g1, Utf8(TextOf("s_PreviewDetails", 46)), FormatNumber(totals.Folders));
    AddDetailItem(g1, Utf8(TextOf("s_PreviewDetails", 47)), FormatNumber(totals.Files));
    AddDetailItem(g1, Utf8(TextOf("s_PreviewDetails", 48)), BytesToText(totals.Unpacked));
    AddDetailItem(g1, Utf8(TextOf("s_PreviewDetails", 49)), BytesToText(packed));
    AData.Details.push_back(std::move(g0));
    AData.Details.push_back(std::move(g1));
  }
  return true;
}

bool TPreviewArchive::GetData(TPreviewData& AData, int32_t AFileIndex, TPreviewThreadTypes ATypes,
                              const TOnPreviewCanAbort& OnCanAbort) {
  std::string password;
  // A request for the thumbnail alone lists without the password, even when one is remembered for
  // the file.
  if (ATypes.Has(ptPreview) || ATypes.Has(ptDetails)) {
    TArchivePreviewShared& shared = ArchivePreviewShared();
    std::lock_guard<std::mutex> lock(shared.Lock);
    if (shared.PasswordFile == AFileIndex) password = shared.Password;
  }
  TPreviewArchiveOS os;
  os.SyncCall = SyncCall;
  if (!os.GetData(AFileIndex, AData, ATypes, password, OnCanAbort)) return false;
  // Preview and details succeed with the listing; a request for the thumbnail alone succeeds only
  // when a card was drawn, which a protected archive does not get.
  bool result = ATypes.Has(ptPreview) || ATypes.Has(ptDetails);
  if (ATypes.Has(ptThumbnail) && !AData.PasswordProtected) {
    std::string name;
    double scale = 1;
    auto readInfo = [&] {
      if (const TFile* f = Files ? Files->Get(AFileIndex) : nullptr) name = f->FileInfo.strName;
      scale = GetScreenScale();
    };
    if (SyncCall) SyncCall(readInfo);
    else readInfo();
    if (!name.empty()) {
      AData.Bitmap = ArchiveCard(Q(name), Q(GetFileTypeDescription(name)), AData.Archive, scale);
      result = result || !AData.Bitmap.isNull();
    }
  }
  return result;
}

// Folders fill the places first and files take what is left: with three folders, four files and
// AMax 5, all three folders and the first two files by name are returned. Stable sorting keeps
// entries whose names differ only in case in list order.
std::vector<int32_t> ArchiveCardEntries(const TPreviewArchiveItems& AItems, size_t AMax) {
  std::vector<int32_t> folders, files;
  for (size_t i = 0; i < AItems.size(); ++i) {
    if (AItems[i].ParentIndex != -1) continue;
    (AItems[i].IsFolder ? folders : files).push_back(static_cast<int32_t>(i));
  }
  auto byName = [&](int32_t a, int32_t b) { return LessNoCase(AItems[a].Name, AItems[b].Name); };
  std::stable_sort(folders.begin(), folders.end(), byName);
  std::stable_sort(files.begin(), files.end(), byName);
  std::vector<int32_t> out;
  for (int32_t i : folders)
    if (out.size() < AMax) out.push_back(i);
  for (int32_t i : files)
    if (out.size() < AMax) out.push_back(i);
  return out;
}

QImage ArchiveCard(const QString& AName, const QString& AType, const TPreviewArchiveItems& AItems,
                   double s) {
  // Written as a negated test so that NaN, for which s > 0 is false, falls back to 1 just as zero
  // and negative scales do.
  if (!(s > 0)) s = 1;
  const int px = static_cast<int>(std::lround(120 * s));
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  // With the ratio set, the painter works in 120 units whatever the scale: at 1.25 the image has
  // 150 pixels a side, and the coordinates below stay the same.
  img.setDevicePixelRatio(s);
  img.fill(QColor::fromRgba(0xFFF9F9F9));
  QPainter p(&img);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.fillRect(QRectF(0, 0, 120, 34), QColor::fromRgba(0xFFF3F4F8));
  const QImage icon = IconPicture(Utf8(AName), false, 24);
  if (!icon.isNull()) p.drawImage(QRectF(5, 5, 24, 24), icon);
  QFont f = p.font();
  f.setPointSizeF(10);
  p.setFont(f);
  p.setPen(QColor::fromRgba(0xFF202020));
  const QFontMetrics fm(f);
  p.drawText(QRectF(34, 2, 81, 15), Qt::AlignLeft | Qt::AlignVCenter,
             fm.elidedText(AName, Qt::ElideRight, 81));
  p.drawText(QRectF(34, 17, 81, 15), Qt::AlignLeft | Qt::AlignVCenter,
             fm.elidedText(AType, Qt::ElideRight, 81));
  QFont small = f;
  small.setPointSizeF(8.5);
  p.setFont(small);
  p.setPen(QColor::fromRgba(0xFF505050));
  const QFontMetrics sm(small);
  const std::vector<int32_t> shown = ArchiveCardEntries(AItems);
  for (size_t i = 0; i < shown.size(); ++i) {
    const TPreviewArchiveItem& it = AItems[static_cast<size_t>(shown[i])];
    // Rows are 17 units high below the 34-unit band: the fifth starts at 102 and ends at 119, just
    // inside the 120-unit card, so a sixth would not fit.
    const double y = 34 + 17 * static_cast<double>(i);
    const QImage small16 = IconPicture(it.Name, it.IsFolder, 14);
    if (!small16.isNull()) p.drawImage(QRectF(5, y + 1.5, 14, 14), small16);
    p.drawText(QRectF(24, y, 91, 17), Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(Q(it.Name), Qt::ElideRight, 91));
  }
  // The painter must let go of the image before the image is handed out.
  p.end();
  return img;
}
