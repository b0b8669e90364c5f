#pragma once
// What the engine asks of the icon service. The service itself lives in the
// interface (it draws); it installs these routines when it starts. Until
// then every answer is -1, "no icon chosen", which the views draw as the
// plain file or folder picture.
#include <cstdint>
#include <functional>
#include <string>

enum TIconType : uint8_t { itFile, itFolder, itDrive, itDriveRemovable };

// Image-list indexes of the standard icons, filled by the icon service
// before any view draws.
struct TStandardIcons {
  int32_t Up = -1, Deleted = -1, Padlock = -1, Person = -1, Desktop = -1, MyComputer = -1,
          RecycleBin = -1, Search = -1, DeepAnalyse = -1, FileNormal = -1, FileDeleted = -1,
          FolderNormal = -1, FolderDeleted = -1, DiskNormal = -1, DiskDeleted = -1,
          DiskRemovable = -1, DiskRemovableDeleted = -1, DiskMounted = -1;
};
extern TStandardIcons StandardIcons;

struct TSystemIconsLink {
  std::function<int32_t(TIconType IconType, bool Deleted)> GetStandardIcon;
  // May fail (throw) when no icon can be had; callers catch.
  std::function<int32_t(const std::string& Name, bool Deleted)> GetFileIcon;
};
extern TSystemIconsLink SystemIcons;

// The standard icon of a kind, -1 when the service is not there.
int32_t GetStandardIcon(TIconType type, bool deleted);
