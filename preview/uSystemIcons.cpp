/*
 * Turns a file name, folder path or drive into an index into a growing list of theme pictures,
 * each held in four sizes, and hands out the picture for an index. A theme table is scanned once
 * at construction. A lookup maps name to icon name to entry, and a new entry starts as a copy of a
 * standard icon whose pictures are overwritten later, by a worker thread or at once in the service
 * without one. Entries are appended and never removed, so an index stays good for the life of the
 * service. FLock guards the lists and the queue; the theme table is read without it once built.
 */
#include "preview/uSystemIcons.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

#include "engine/uFunctions.h"
#include "preview/uPreviewEngine.h"
#include "kit/uUIHelpers.h"
#include "views/inner/uViewKit.h"

// Both pointers are borrowed from TIconServices, which sets them in its constructor and nulls them
// before it destroys the objects. Outside its lifetime they are null.
TSystemIcons* SystemIconsThreaded = nullptr;
TSystemIcons* SystemIconsSync = nullptr;

namespace {

// Pixel sizes in ascending order; the position is the slot in TPictures. ScaleForSize has the same
// limits written out, so the two must change together.
constexpr int kSizes[TSystemIcons::SIZES] = {16, 32, 48, 256};
// How many parent themes are followed; a theme naming itself must not loop.
constexpr int kMaxThemeDepth = 8;

// Where themes live: Qt's own list, which without a desktop platform holds
// only its resources, and the XDG data folders.
QStringList ThemeSearchPaths() {
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& p : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                    QStringLiteral("icons"), QStandardPaths::LocateDirectory))
    if (!paths.contains(p)) paths << p;
  // The usual system folder is added even when neither source names it, but not twice. It comes
  // last, so a theme of the same name in an earlier folder wins.
  if (!paths.contains(QStringLiteral("/usr/share/icons"))) paths << QStringLiteral("/usr/share/icons");
  return paths;
}

// A theme counts as installed where its folder holds an index.theme. The first such folder is the
// answer, and folders of the same theme under later bases are not merged in. Empty when no base
// has it.
QString ThemeFolder(const QString& theme) {
  for (const QString& base : ThemeSearchPaths()) {
    const QString dir = base + QLatin1Char('/') + theme;
    if (QFileInfo::exists(dir + QStringLiteral("/index.theme"))) return dir;
  }
  return {};
}

// The standard entries in the order of TStandardIcons, with the theme names
// of their pictures. The deleted looks are made from the normal ones.
struct TStandardRow {
  const char* Name;
  const char* Theme;
};
// The row number is the entry number in FImages, and FStandard in the constructor repeats these
// numbers by hand. A row inserted or moved here shifts them all. Theme is the picture to load;
// Name is searched for "Deleted" to decide on the overlay.
const TStandardRow kStandardRows[] = {
    {"Up", "go-up"},
    {"Deleted", ""},  // drawn by the program
    {"Padlock", "changes-prevent"},
    {"Person", "avatar-default"},
    {"Desktop", "user-desktop"},
    {"MyComputer", "computer"},
    {"RecycleBin", "user-trash"},
    {"Search", "system-search"},
    {"6 DeepAnalyse", "folder-saved-search"},
    {"FileNormal", "text-x-generic"},
    {"FileDeleted", "text-x-generic"},
    {"FolderNormal", "folder"},
    {"FolderDeleted", "folder"},
    {"DiskNormal", "drive-harddisk"},
    {"DiskDeleted", "drive-harddisk"},
    {"DiskRemovableNormal", "drive-removable-media"},
    {"DiskRemovableDeleted", "drive-removable-media"},
};
// Must equal the number of rows above, as the constructor counts up to it.
constexpr int kStandardCount = 17;

// The mark of a deleted item: a red disc with a white cross in the lower
// left quarter, on a clear picture drawn over the whole icon.
QImage DeletedOverlay(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, so it is cleared before anything is drawn over it.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // For size 32 the disc is 16 wide with its top left at (0, 16), the cross lines are 2 thick, and
  // the margin of 4.8 keeps their ends inside the disc.
  const qreal d = size * 0.5;
  const QRectF disc(0, size - d, d, d);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xD0, 0x21, 0x21));
  p.drawEllipse(disc);
  QPen pen(Qt::white);
  pen.setWidthF(std::max<qreal>(1.0, size / 16.0));
  p.setPen(pen);
  const qreal m = d * 0.3;
  p.drawLine(disc.topLeft() + QPointF(m, m), disc.bottomRight() - QPointF(m, m));
  p.drawLine(disc.topRight() + QPointF(-m, m), disc.bottomLeft() + QPointF(m, -m));
  return img;
}

// A plain picture where the theme has none: a sheet with a folded corner.
QImage PlainFile(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(0x80, 0x80, 0x80));
  p.setBrush(Qt::white);
  // Leaves a margin of a fifth of the width on each side and 8 percent of the height above and
  // below.
  p.drawRect(QRectF(size * 0.2, size * 0.08, size * 0.6, size * 0.84));
  return img;
}

}  // namespace

// --- the theme ---

TIconTheme::TIconTheme() {
  try {
    QString theme = QIcon::themeName();
    // A theme that is unnamed or has no folder on this machine is replaced at once, so the chain
    // starts with one that can be read if Adwaita is installed.
    if (theme.isEmpty() || ThemeFolder(theme).isEmpty()) theme = QStringLiteral("Adwaita");
    QStringList chain;
    for (int depth = 0; depth < kMaxThemeDepth && !theme.isEmpty(); ++depth) {
      // Ends a circle of themes that inherit from each other, such as A to B and back to A.
      if (chain.contains(theme)) break;
      chain << theme;
      const QString dir = ThemeFolder(theme);
      if (dir.isEmpty()) break;
      QSettings index(dir + QStringLiteral("/index.theme"), QSettings::IniFormat);
      theme = index.value(QStringLiteral("Icon Theme/Inherits")).toString().section(QLatin1Char(','), 0, 0);
    }
    // Without a desktop session the theme is often bare "hicolor", which has
    // hardly any type pictures: the full theme the program installs with
    // stands behind whatever the desktop names, and hicolor last of all.
    chain.removeAll(QStringLiteral("hicolor"));
    if (!chain.contains(QStringLiteral("Adwaita"))) chain << QStringLiteral("Adwaita");
    chain << QStringLiteral("hicolor");
    // Files are collected in chain order, so for each name the pictures of an earlier theme stand
    // before those of a later one. Load relies on this for ties.
    for (const QString& t : chain) {
      const QString dir = ThemeFolder(t);
      if (dir.isEmpty()) continue;
      for (const QString& sizeDir : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The size is the number before the first "x": "48x48" gives 48. A folder such as
        // "scalable" has no "x", leaves ok false and is skipped.
        const int x = sizeDir.indexOf(QLatin1Char('x'));
        bool ok = false;
        const int px = x > 0 ? sizeDir.left(x).toInt(&ok) : 0;
        if (!ok || px <= 0) continue;
        const QString sizePath = dir + QLatin1Char('/') + sizeDir;
        for (const QString& ctx : QDir(sizePath).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
          const QString ctxPath = sizePath + QLatin1Char('/') + ctx;
          for (const QString& file : QDir(ctxPath).entryList({QStringLiteral("*.png")}, QDir::Files)) {
            // Drops ".png", so the key is the bare icon name that lookups use.
            const QString name = file.chopped(4);
            if (name.endsWith(QStringLiteral("-symbolic.symbolic"))) continue;
            FFiles[name].push_back({px, ctxPath + QLatin1Char('/') + file});
          }
        }
      }
    }
  } catch (const std::exception&) {
  }
}

// Returns a null image when the name is unknown or its file cannot be read; callers test for that
// to fall back. Takes no lock, as the table does not change after construction.
QImage TIconTheme::Load(const QString& name, int size) const {
  try {
    const auto it = FFiles.find(name);
    if (it == FFiles.end()) return {};
    // The smallest picture at least as large as asked, else the largest;
    // the first theme in the chain that has the name wins.
    const std::pair<int, QString>* best = nullptr;
    // With 16, 48 and 256 on offer, a request for 32 takes 48. With 16 and 48, a request for 256
    // takes 48. The comparisons are strict, so among equal sizes the earlier candidate stays.
    for (const auto& c : it->second) {
      if (!best) { best = &c; continue; }
      const bool cBig = c.first >= size, bBig = best->first >= size;
      if ((cBig && (!bBig || c.first < best->first)) || (!cBig && !bBig && c.first > best->first))
        best = &c;
    }
    QImage img(best->second);
    if (img.isNull()) return {};
    img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The aspect ratio is kept, so a picture that is not square comes out smaller than asked on
    // one side: 64 by 32 asked at 16 becomes 16 by 8.
    if (img.width() != size || img.height() != size)
      img = img.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return img;
  } catch (const std::exception&) {
    return {};
  }
}

// --- the service ---

TSystemIcons::TSystemIcons(bool AWorkInThread) : FWorkInThread(AWorkInThread) {
  // The program's standard pictures take the first entries, before any
  // lookup adds one, so their numbers are fixed.
  const TPictures overlay = [] {
    TPictures o;
    for (int i = 0; i < SIZES; ++i) o[i] = DeletedOverlay(kSizes[i]);
    return o;
  }();
  for (int e = 0; e < kStandardCount; ++e) {
    TPictures pics;
    // Entry 1 is the bare overlay, which FetchPictures later reads back through FStandard.Deleted.
    if (e == 1) {
      pics = overlay;
    } else {
      const QString name = QString::fromLatin1(kStandardRows[e].Theme);
      for (int i = 0; i < SIZES; ++i) {
        pics[i] = FTheme.Load(name, kSizes[i]);
        // Fills every gap, so a standard entry has a picture in all four sizes and a placeholder
        // copied from it can be drawn.
        if (pics[i].isNull()) pics[i] = PlainFile(kSizes[i]);
      }
      const std::string row = kStandardRows[e].Name;
      if (row.find("Deleted") != std::string::npos) pics = WithOverlay(pics, overlay);
    }
    FImages.push_back(pics);
  }
  // These numbers follow the rows of kStandardRows. Up to Person must stay a closed run from 0 to
  // 3, because GetBitmap tests for that range.
  FStandard.Up = 0; FStandard.Deleted = 1; FStandard.Padlock = 2; FStandard.Person = 3;
  FStandard.Desktop = 4; FStandard.MyComputer = 5; FStandard.RecycleBin = 6; FStandard.Search = 7;
  FStandard.DeepAnalyse = 8; FStandard.FileNormal = 9; FStandard.FileDeleted = 10;
  FStandard.FolderNormal = 11; FStandard.FolderDeleted = 12; FStandard.DiskNormal = 13;
  FStandard.DiskDeleted = 14; FStandard.DiskRemovable = 15; FStandard.DiskRemovableDeleted = 16;
  // A mounted disk has no row of its own and shares the picture of DiskNormal.
  FStandard.DiskMounted = 13;
  // Types whose theme picture is the generic document are the standard file.
  for (const char* generic : {"text-x-generic", "application-octet-stream", "unknown"}) {
    // With these names known beforehand, Lookup answers with the standard entry and neither adds
    // an entry nor fetches a picture for them.
    FByIconName[{QString::fromLatin1(generic), false}] = FStandard.FileNormal;
    FByIconName[{QString::fromLatin1(generic), true}] = FStandard.FileDeleted;
  }
  FByIconName[{QStringLiteral("folder"), false}] = FStandard.FolderNormal;
  FByIconName[{QStringLiteral("folder"), true}] = FStandard.FolderDeleted;
  FByIconName[{QStringLiteral("drive-harddisk"), false}] = FStandard.DiskNormal;
  FByIconName[{QStringLiteral("drive-harddisk"), true}] = FStandard.DiskDeleted;
  if (FWorkInThread) {
    FRefresh = new QTimer(this);
    // While the thread works, the views are asked to redraw every 300 ms, so pictures appear in
    // batches and not one redraw each.
    FRefresh->setInterval(300);
    QObject::connect(FRefresh, &QTimer::timeout, this, [this] {
      if (OnRefreshNeeded) OnRefreshNeeded();
    });
  }
}

TSystemIcons::~TSystemIcons() {
  {
    // The lock is released before the join, because the thread needs it once more to finish its
    // last item and see the empty queue.
    std::lock_guard<std::mutex> lock(FLock);
    FWaiting.clear();  // the thread ends after the picture it is fetching
  }
  // The thread uses this object's tables: it is awaited, never left behind.
  if (FThread.joinable()) FThread.join();
}

// Works on copies, so the given pictures stay as they are. Sizes without a picture stay null.
TSystemIcons::TPictures TSystemIcons::WithOverlay(const TPictures& pics, const TPictures& overlay) {
  TPictures out = pics;
  for (int i = 0; i < SIZES; ++i) {
    if (out[i].isNull()) continue;
    out[i] = out[i].convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out[i]);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The overlay is stretched to the picture's real size, which can differ from the slot's size
    // when the theme picture is not square.
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(out[i].size())), overlay[i]);
  }
  return out;
}

// Rounds up to the next stored size: 32 gives slot 1, 33 gives slot 2, and anything above 48 gives
// the 256 picture.
int TSystemIcons::ScaleForSize(float size) {
  if (size > 48) return 3;
  if (size > 32) return 2;
  if (size > 16) return 1;
  return 0;
}

int32_t TSystemIcons::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int32_t>(FImages.size());
}

// Counts the fetches that reached the end and wrote to an entry; one that found nothing in the
// theme is not counted.
int TSystemIcons::FetchCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFetches;
}

// Takes no lock, which lets Lookup call it while holding FLock. FStandard is set in the
// constructor and not changed later. An unlisted type gives -1.
int32_t TSystemIcons::GetStandardIcon(TIconType IconType, bool Deleted) const {
  switch (IconType) {
    case itFile: return Deleted ? FStandard.FileDeleted : FStandard.FileNormal;
    case itFolder: return Deleted ? FStandard.FolderDeleted : FStandard.FolderNormal;
    case itDrive: return Deleted ? FStandard.DiskDeleted : FStandard.DiskNormal;
    case itDriveRemovable: return Deleted ? FStandard.DiskRemovableDeleted : FStandard.DiskRemovable;
  }
  return -1;
}

// An index out of range, or an entry with no picture at all, gives a null image.
QImage TSystemIcons::GetBitmap(int32_t Index, float Size) const {
  try {
    std::lock_guard<std::mutex> lock(FLock);
    if (Index < 0 || Index >= static_cast<int32_t>(FImages.size())) return {};
    // The program's own small icons are drawn at the screen's scale.
    if (Index >= FStandard.Up && Index <= FStandard.Person) Size *= static_cast<float>(GetScreenScale());
    const TPictures& pics = FImages[static_cast<size_t>(Index)];
    int s = ScaleForSize(Size);
    // Slots are tried by distance, the smaller one first: from slot 2 the order is 2, 1, 3, 0.
    for (int d = 0; d < SIZES; ++d) {  // the nearest picture present
      if (s - d >= 0 && !pics[s - d].isNull()) return pics[s - d];
      if (s + d < SIZES && !pics[s + d].isNull()) return pics[s + d];
    }
    return {};
  } catch (const std::exception&) {
    return {};
  }
}

// Works from the last dot in lower case: "Photo.JPG" asks for ".jpg" and "a.tar.gz" for ".gz".
// Without a dot the key is empty and Lookup returns the standard file.
int32_t TSystemIcons::GetFileIcon(const std::string& Name, bool Deleted) {
  const QString n = QString::fromStdString(Name);
  const qsizetype dot = n.lastIndexOf(QLatin1Char('.'));
  // The key is the extension with its dot; a name without one has no type.
  const std::string key = dot < 0 ? std::string() : n.mid(dot).toLower().toStdString();
  return Lookup(key, Deleted, itFile, false);
}

// The whole path is the key, with its case kept, so every path asked for gets its own line in
// FConformities, though paths of one type share a picture entry.
int32_t TSystemIcons::GetFileIconByFullPath(const std::string& Name, bool Deleted) {
  return Lookup(Name, Deleted, itFile, true);
}
int32_t TSystemIcons::GetFolderIconByFullPath(const std::string& Name, bool Deleted) {
  return Lookup(Name, Deleted, itFolder, true);
}
// The path does not affect the picture: drives resolve to "drive-harddisk", which the constructor
// has tied to the standard disk.
int32_t TSystemIcons::GetDriveIconByFullPath(const std::string& Name, bool Deleted) {
  return Lookup(Name, Deleted, itDrive, true);
}

// Gives the theme's name for the picture of a key. The generic name is filled in for a recognised
// file type and otherwise left untouched, so the caller must start with an empty one.
QString TSystemIcons::IconNameOf(const std::string& key, TIconType kind, bool fullPath,
                                QString* generic) const {
  static const QMimeDatabase db;
  const QString k = QString::fromStdString(key);
  if (kind == itDrive || kind == itDriveRemovable) return QStringLiteral("drive-harddisk");
  if (kind == itFolder) {
    // The desktop's special folders have pictures of their own.
    const std::pair<QStandardPaths::StandardLocation, const char*> special[] = {
        {QStandardPaths::DesktopLocation, "user-desktop"},
        {QStandardPaths::DocumentsLocation, "folder-documents"},
        {QStandardPaths::DownloadLocation, "folder-download"},
        {QStandardPaths::MusicLocation, "folder-music"},
        {QStandardPaths::PicturesLocation, "folder-pictures"},
        {QStandardPaths::MoviesLocation, "folder-videos"}};
    // Both sides are cleaned before comparing, so a trailing slash does not hide a special folder.
    // If two locations are the same folder, the earlier one in the list wins.
    const QString clean = QDir::cleanPath(k);
    for (const auto& s : special)
      if (QDir::cleanPath(QStandardPaths::writableLocation(s.first)) == clean)
        return QString::fromLatin1(s.second);
    return QStringLiteral("folder");
  }
  // A file is judged by its name alone, as a file of that name would be.
  const QString name = fullPath ? k : QStringLiteral("x") + k;
  const QMimeType mime = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  // An unrecognised type gets a name the constructor has registered, so it ends at the standard
  // file icon with no fetch.
  if (!mime.isValid() || mime.isDefault()) return QStringLiteral("application-octet-stream");
  if (generic) *generic = mime.genericIconName();
  return mime.iconName();
}

// The caller must hold FLock. Appending can move the vector's contents, so code keeps the returned
// index and not a reference.
int32_t TSystemIcons::AddEntry(const TPictures& pics) {
  FImages.push_back(pics);
  return static_cast<int32_t>(FImages.size()) - 1;
}

// Answers at once and never waits for the thread to load a picture. First the key is sought in
// FConformities, then its icon name in FByIconName, and only then is a placeholder entry made. The
// index returned stays the same when the real picture arrives.
int32_t TSystemIcons::Lookup(const std::string& name, bool deleted, TIconType kind, bool fullPath) {
  try {
    if (name.empty()) return GetStandardIcon(kind, deleted);
    // Extensions are matched without regard to case; full paths are not folded, since two paths
    // may differ in case alone.
    const std::string key = fullPath ? name : QString::fromStdString(name).toLower().toStdString();
    QString generic;
    // The type is worked out before the lock is taken, so a slow search does not hold up drawing.
    const QString iconName = IconNameOf(key, kind, fullPath, &generic);
    int32_t answer = -1;
    TWaitingItem item;
    {
      std::lock_guard<std::mutex> lock(FLock);
      const auto c = FConformities.find({key, deleted});
      if (c != FConformities.end()) return c->second;
      // Extensions of one type meet here: ".jpg" and ".jpeg" both lead to image-jpeg and share one
      // entry and one fetch.
      const auto byName = FByIconName.find({iconName, deleted});
      if (byName != FByIconName.end()) {
        answer = byName->second;
      } else {
        // A placeholder showing the standard icon of the kind until the
        // theme's picture replaces it.
        const int32_t std = GetStandardIcon(kind, deleted);
        answer = AddEntry(std >= 0 ? FImages[static_cast<size_t>(std)] : TPictures{});
        // Registered before the picture is loaded, so the next lookup of this icon name finds the
        // entry and does not ask for it a second time.
        FByIconName[{iconName, deleted}] = answer;
        item = {key, deleted, fullPath, iconName, generic, answer};
      }
      FConformities[{key, deleted}] = answer;
      // ReplaceIndex is set just above when a new entry was made; for a known icon name there is
      // nothing to fetch.
      if (item.ReplaceIndex >= 0 && FWorkInThread) {
        const bool queued = std::any_of(FWaiting.begin(), FWaiting.end(), [&](const TWaitingItem& w) {
          return w.Name == item.Name && w.Deleted == item.Deleted && w.FullPath == item.FullPath &&
                 w.IconName == item.IconName;
        });
        if (!queued) FWaiting.push_back(item);
        if (!FThreadRunning) {
          // A thread that has ended is still joinable, and assigning over it would end the
          // program. Joining under the lock cannot hang, because the thread clears FThreadRunning
          // in its last use of FLock.
          if (FThread.joinable()) FThread.join();  // the last one has ended
          FThreadRunning = true;
          FThread = std::thread([this] { IconThread(); });
          // A timer must be started in its own thread, hence the queued call. The new thread
          // cannot get past FLock until this method lets go, so the start is queued ahead of that
          // thread's ThreadEnded, which stops the timer.
          if (FRefresh) QMetaObject::invokeMethod(FRefresh, qOverload<>(&QTimer::start), Qt::QueuedConnection);
        }
        // Marks the item as handed to the thread, so the direct fetch below is skipped.
        item.ReplaceIndex = -1;
      }
    }
    if (item.ReplaceIndex >= 0) Fetch(item);  // the service without a thread fetches now
    return answer < 0 ? GetStandardIcon(kind, deleted) : answer;
  } catch (const std::exception&) {
    return GetStandardIcon(kind, deleted);
  }
}

// Gives the entry of the first name that is already registered or that the theme can load. It
// loads in the calling thread, even in the threaded service.
int32_t TSystemIcons::GetThemeIcon(const QStringList& names) {
  try {
    for (const QString& name : names) {
      {
        std::lock_guard<std::mutex> lock(FLock);
        const auto it = FByIconName.find({name, false});
        if (it != FByIconName.end()) return it->second;
      }
      // Load falls back to other sizes, so one try at the smallest size tells whether the name has
      // a usable picture.
      if (FTheme.Load(name, kSizes[0]).isNull()) continue;
      const TPictures pics = FetchPictures(name, QString(), false);
      std::lock_guard<std::mutex> lock(FLock);
      // The lock was open while the pictures were loaded, so another caller may have added the
      // name meanwhile; its entry is used and these pictures are dropped.
      const auto it = FByIconName.find({name, false});
      if (it != FByIconName.end()) return it->second;
      const int32_t index = AddEntry(pics);
      FByIconName[{name, false}] = index;
      return index;
    }
  } catch (const std::exception&) {
  }
  // Reached when no name is found or loading throws; callers get a drawable icon and not -1.
  return FStandard.DiskNormal;
}

// Must be called without FLock held: for a deleted item it takes the lock itself, and the mutex is
// not recursive.
TSystemIcons::TPictures TSystemIcons::FetchPictures(const QString& iconName, const QString& fallback,
                                                    bool deleted) const {
  TPictures pics;
  for (int i = 0; i < SIZES; ++i) {
    pics[i] = FTheme.Load(iconName, kSizes[i]);
    // The fallback is decided for each size on its own, and a size neither name can supply stays
    // null.
    if (pics[i].isNull() && !fallback.isEmpty()) pics[i] = FTheme.Load(fallback, kSizes[i]);
  }
  if (deleted) {
    TPictures overlay;
    {
      std::lock_guard<std::mutex> lock(FLock);
      overlay = FImages[static_cast<size_t>(FStandard.Deleted)];
    }
    pics = WithOverlay(pics, overlay);
  }
  return pics;
}

// Loads without the lock and takes it just to store the result, so drawing goes on while files are
// read. Call it without FLock held.
void TSystemIcons::Fetch(const TWaitingItem& item) {
  try {
    // The generic picture of the type's family where the theme lacks the
    // exact one (image-jpeg -> image-x-generic).
    const QString& fallback = item.Generic;
    if (!FTheme.Has(item.IconName) && !FTheme.Has(fallback)) return;  // the placeholder stays
    const TPictures pics = FetchPictures(item.IconName, fallback, item.Deleted);
    std::lock_guard<std::mutex> lock(FLock);
    if (item.ReplaceIndex < 0 || item.ReplaceIndex >= static_cast<int32_t>(FImages.size())) return;
    TPictures& target = FImages[static_cast<size_t>(item.ReplaceIndex)];
    // Sizes that could not be loaded keep the placeholder's picture, so the entry does not lose a
    // size it had.
    for (int i = 0; i < SIZES; ++i)
      if (!pics[i].isNull()) target[i] = pics[i];
    ++FFetches;
  } catch (const std::exception&) {
  }
}

// Takes items from the front until the queue is empty, then ends; the next new entry starts a
// fresh thread.
void TSystemIcons::IconThread() {
  for (;;) {
    TWaitingItem item;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FWaiting.empty()) {
        // Cleared under the same lock that saw the empty queue. Lookup adds items under that lock
        // too, so an item is either seen here or finds the flag false and starts a new thread.
        FThreadRunning = false;
        break;
      }
      // The item is copied but stays in the queue while it is fetched, so Lookup still sees it as
      // queued. It is removed afterwards.
      item = FWaiting.front();
    }
    Fetch(item);
    std::lock_guard<std::mutex> lock(FLock);
    FWaiting.erase(std::remove_if(FWaiting.begin(), FWaiting.end(),
                                  [&](const TWaitingItem& w) {
                                    return w.Name == item.Name && w.Deleted == item.Deleted &&
                                           w.FullPath == item.FullPath;
                                  }),
                   FWaiting.end());
  }
  // Queued so that the timer and the callback are handled in this object's thread and not in the
  // worker.
  QMetaObject::invokeMethod(this, [this] { ThreadEnded(); }, Qt::QueuedConnection);
}

void TSystemIcons::ThreadEnded() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The newer thread queues its own ThreadEnded, so the timer is left running for it.
    if (FThreadRunning) return;  // a new fetch started meanwhile
  }
  if (FRefresh) FRefresh->stop();
  // One last refresh shows the pictures that arrived after the timer's final tick.
  if (OnRefreshNeeded) OnRefreshNeeded();
}

// Polls every 5 ms until the thread has ended; without a thread it returns at once. It handles no
// events, so the queued ThreadEnded may still be waiting when it returns.
void TSystemIcons::WaitIdle() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (!FThreadRunning) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The indexes are thrown away; the lookups matter for what they leave in the tables and the queue.
void TSystemIcons::PrepareInfo() {
  try {
    // The special folders and the types the program always shows are
    // looked up once, so their pictures are on their way before any view.
    for (auto loc : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                     QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation,
                     QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation}) {
      const QString path = QStandardPaths::writableLocation(loc);
      if (!path.isEmpty()) GetFolderIconByFullPath(path.toStdString(), false);
    }
    for (const auto* list : {&ArchiveExtensions, &ExeExtensions})
      for (const std::string& ext : *list) GetFileIcon("." + ext, false);
  } catch (const std::exception&) {
  }
}

// --- the program's two services ---

TIconServices::TIconServices() {
  // Without a desktop session Qt knows no theme; the program's buttons take
  // their pictures from the same theme as the file types.
  const QString desktopTheme = QIcon::themeName();
  if ((desktopTheme.isEmpty() || desktopTheme == QStringLiteral("hicolor")) &&
      !ThemeFolder(QStringLiteral("Adwaita")).isEmpty()) {
    // Must come before the services are made, because TIconTheme reads the theme name in its
    // constructor. The search paths are set first so that the name can be found in them.
    QIcon::setThemeSearchPaths(ThemeSearchPaths());
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  }
  FThreaded = std::make_unique<TSystemIcons>(true);
  SystemIconsThreaded = FThreaded.get();
  FSync = std::make_unique<TSystemIcons>(false);
  SystemIconsSync = FSync.get();
  FThreaded->PrepareInfo();
  StandardIcons = FThreaded->Standard();
  // The hooks below capture this bare pointer, which is valid until FThreaded is reset. The
  // destructor therefore clears the hooks first.
  TSystemIcons* icons = FThreaded.get();
  SystemIcons.GetStandardIcon = [icons](TIconType t, bool d) { return icons->GetStandardIcon(t, d); };
  SystemIcons.GetFileIcon = [icons](const std::string& n, bool d) { return icons->GetFileIcon(n, d); };
  ViewKit::ViewIcons.GetBitmap = [icons](int32_t i, float s) { return icons->GetBitmap(i, s); };
  ViewKit::ViewIcons.Padlock = StandardIcons.Padlock;
  ViewKit::ViewIcons.Deleted = StandardIcons.Deleted;
}

TIconServices::~TIconServices() {
  // The order matters: hooks and global pointers are cleared before the object behind them goes,
  // so no caller reaches a destroyed service. Resetting FThreaded waits for its thread to finish
  // the picture in hand.
  ViewKit::ViewIcons = {};
  SystemIcons = {};
  StandardIcons = TStandardIcons{};
  SystemIconsSync = nullptr;
  FSync.reset();
  SystemIconsThreaded = nullptr;
  FThreaded.reset();
}
