#pragma once
// File-type icons: the pictures of found files, folders and drives by type,
// with the program's own standard icons, kept in one list whose entries each
// hold pictures of 16, 32, 48 and 256 pixels. The pictures come from the
// desktop's icon theme by the file's MIME type. A type is fetched once per
// look (normal, deleted) and remembered. On a miss the caller at once gets a
// new entry showing the standard icon of its kind; the threaded service
// replaces its pictures from a background thread, the other one at once.
//
// Every table is guarded by one lock, so lookups are safe from the preview
// thread as well as from the interface thread.
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/e_uIcons.h"

class QTimer;

// The icon theme read from its folders, usable from any thread: the PNG
// pictures of an icon name at a size, following the theme's parents.
class TIconTheme {
 public:
  // Reads the theme's name and folders (interface thread).
  TIconTheme();
  // Nearest picture of the name at about that size, scaled to it; null when
  // the theme holds no PNG of that name.
  QImage Load(const QString& name, int size) const;
  bool Has(const QString& name) const { return FFiles.count(name) > 0; }

 private:
  // Every PNG of the theme and its parents: name -> (pixel size, path), the
  // theme's own before its parents'.
  std::map<QString, std::vector<std::pair<int, QString>>> FFiles;
};

class TSystemIcons : public QObject {
 public:
  static constexpr int SIZES = 4;  // 16, 32, 48, 256
  using TPictures = std::array<QImage, SIZES>;

  explicit TSystemIcons(bool AWorkInThread);
  ~TSystemIcons() override;

  // Fills the standard icons (the program-wide StandardIcons for the
  // threaded service) and looks up the types the program always shows.
  void PrepareInfo();
  const TStandardIcons& Standard() const { return FStandard; }

  int32_t GetStandardIcon(TIconType IconType, bool Deleted) const;
  int32_t GetFileIcon(const std::string& Name, bool Deleted);
  int32_t GetFileIconByFullPath(const std::string& Name, bool Deleted);
  int32_t GetFolderIconByFullPath(const std::string& Name, bool Deleted);
  int32_t GetDriveIconByFullPath(const std::string& Name, bool Deleted);
  // The entry of the first of the theme's names it has (a drive kind's
  // picture: "media-flash", then "media-removable"), made once; the
  // standard drive when the theme has none of them.
  int32_t GetThemeIcon(const QStringList& names);
  // The picture of an entry for a size in logical pixels; null outside the list.
  QImage GetBitmap(int32_t Index, float Size) const;
  int32_t Count() const;
  // Index of the picture for a size: above 48 the 256 one, above 32 the 48,
  // above 16 the 32, else the 16.
  static int ScaleForSize(float size);

  // Fired on the interface thread every 300 ms while pictures arrive, and
  // once when the last has arrived.
  std::function<void()> OnRefreshNeeded;
  // Tests: waits until no fetch is pending.
  void WaitIdle();
  // Tests: how many pictures were fetched from the theme.
  int FetchCount() const;

 private:
  struct TConformity {
    int32_t Index;
    bool Deleted;
  };
  struct TWaitingItem {
    std::string Name;
    bool Deleted = false;
    bool FullPath = false;
    QString IconName;
    QString Generic;
    int32_t ReplaceIndex = -1;
  };

  int32_t Lookup(const std::string& name, bool deleted, TIconType kind, bool fullPath);
  QString IconNameOf(const std::string& key, TIconType kind, bool fullPath, QString* generic) const;
  int32_t AddEntry(const TPictures& pics);  // under FLock
  TPictures FetchPictures(const QString& iconName, const QString& fallback, bool deleted) const;
  void Fetch(const TWaitingItem& item);
  void IconThread();
  void ThreadEnded();
  static TPictures WithOverlay(const TPictures& pics, const TPictures& overlay);

  const bool FWorkInThread;
  TIconTheme FTheme;
  mutable std::mutex FLock;
  std::vector<TPictures> FImages;
  std::map<std::pair<std::string, bool>, int32_t> FConformities;  // key + look -> entry
  // The theme's icon names already fetched, per look: types sharing a
  // picture (.jpg and .jpeg) share the entry.
  std::map<std::pair<QString, bool>, int32_t> FByIconName;
  std::vector<TWaitingItem> FWaiting;
  bool FThreadRunning = false;
  int FFetches = 0;
  std::thread FThread;
  QTimer* FRefresh = nullptr;
  TStandardIcons FStandard;
};

// The two services: the threaded one every view and page uses, and the one
// that fetches at once for readers running on the preview thread. Their
// lists are separate: an index is valid only for the service that gave it.
extern TSystemIcons* SystemIconsThreaded;
extern TSystemIcons* SystemIconsSync;

// Creates both services, prepares the threaded one and installs it as the
// engine's and the views' icon source; frees them in reverse.
class TIconServices {
 public:
  TIconServices();
  ~TIconServices();

 private:
  std::unique_ptr<TSystemIcons> FThreaded;
  std::unique_ptr<TSystemIcons> FSync;
};
