// Mounting disk images and virtual-machine disks as drives: a file that holds
// a usable partition table (or nothing recognisable) becomes a disk with its
// partitions, one that holds a file system directly becomes a volume.
#include <sys/stat.h>

#include <filesystem>

#include "engine/e_uDrives.h"
#include "engine/e_uDrivesCaption.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uLanguage.h"
#include "engine/e_uPartitionsInfo.h"

namespace {

// The path a mounted drive keeps as its device string: absolute and without
// "." or ".." steps, so that the same file named two ways is still one drive.
// Links are not resolved: the user's own name of the file stays the caption.
std::string FullPath(const std::string& path) {
  try {
    return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
  } catch (...) {
    return path;
  }
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int64_t TDrives::MountFileSize(const std::string& FileName) {
  struct stat st {};
  // A folder or a device node has no size of its own worth mounting.
  if (FileName.empty() || ::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool TDrives::IsMountRefused(const std::string& AFileName) {
  try {
    struct stat st {};
    if (AFileName.empty() || ::stat(AFileName.c_str(), &st) != 0) return true;
    const std::string name = FileNameOf(AFileName);
    if (MountFileSize(AFileName) <= 0) {
      if (OnMessage) OnMessage(TDrivesMessage::Warning, FormatLanguageText(LanguageText(e_Message, 8), name));
      return true;
    }
    for (int32_t i = 0; i < Count(); ++i) {
      if (List[static_cast<size_t>(i)]->Drive != AFileName) continue;
      if (OnMessage)
        OnMessage(TDrivesMessage::Information, FormatLanguageText(LanguageText(e_Message, 15), name));
      if (OnShowMounted) OnShowMounted(i);
      return true;
    }
  } catch (...) {
  }
  return false;
}

int32_t TDrives::Mount(const std::string& AFileName, bool CanAddToTreeView) {
  int32_t m = -1;
  try {
    const std::string path = FullPath(AFileName);
    if (IsMountRefused(path)) return -1;

    TDriveInfo r;
    ClearInfo(r);
    r.Drive = path;
    std::string name = FileNameOf(path);
    // Only the program's own image extension, exactly as it writes it, is
    // dropped from the caption.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dsk") == 0) name.resize(name.size() - 4);
    r.DriveLetter = name;
    r.Caption = name;
    r.DriveIcon = StandardIcons.DiskMounted;
    r.SectorsCount = MountFileSize(path) / GetBytesPerSector(&r);
    r.DriveTypes = {dtMounted};
    if (CompositeFill.VMCheckDrive) CompositeFill.VMCheckDrive(path, &r);
    r.DriveTypes.Include(CheckIsPhysical(&r) ? dtPhysical : dtVolume);
    if (!TakeReaderCaption(Readers, r)) {
      if (!r.VolumeName.empty() && r.Caption.find(r.VolumeName) == std::string::npos)
        r.Caption += " (" + r.VolumeName + ")";
      else if (r.VolumeName.empty())
        r.VolumeName = name;
    }
    if (r.BytesPerSector < 1) r.BytesPerSector = 512;
    SetDefaultInfo(r);
    m = Add(r, false);
    if (m < 0) return -1;

    PDriveInfo rec = Get(m);
    TPhysicalDrive disk;
    if (rec->DriveTypes.Has(dtPhysical) && PartitionsInfo && PartitionsInfo->GetPhysicalDrive(rec, disk)) {
      const int32_t last = Count() - 1;
      FPhysicalDrives.push_back(disk);
      const TDriveTypes types = rec->DriveTypes;
      FillDriveByMBR(disk, types, false, rec);
      FillDrivesWithoutAccess(disk, false);
      AddUncoveredAreas(disk, static_cast<int32_t>(FPhysicalDrives.size()) - 1, types, false, rec);
      for (int32_t n = last + 1; n < Count(); ++n) rec->Volumes.push_back(n);
    }
    if (CanAddToTreeView && OnAdded) {
      for (int32_t n = m + 1; n < Count(); ++n) OnAdded(n);
      OnAdded(m);
    }
  } catch (...) {
  }
  return m;
}

bool TDrives::Mount(const std::vector<std::string>& AFileNames) {
  bool result = false;
  try {
    const int32_t before = Count();
    for (const std::string& f : AFileNames)
      if (Mount(f, true) >= 0) result = true;
    std::vector<int32_t> added;
    for (int32_t n = before; n < Count(); ++n) added.push_back(n);
    if (added.empty()) return result;

    const TCompositeFill& c = CompositeFill;
    bool found = false;
    for (const TCompositeProbe* probe :
         {&c.WSSHasServiceInfo, &c.LVMHasServiceInfo, &c.ZFSHasServiceInfo, &c.RaidHasServiceInfo})
      if (!found && *probe && (*probe)(added)) found = true;
    if (!found) return result;

    IsUpdating = true;
    try {
      if (c.RaidAutodetectClear) c.RaidAutodetectClear(*this, true);
      if (c.RaidAutodetectClearDrives) c.RaidAutodetectClearDrives(*this, true);
      CacheDriveSectors(*this);
      for (const TCompositeFillStep* step : {&c.XRaid, &c.WSS, &c.ZFS, &c.RaidAutodetect, &c.LVM, &c.VM})
        if (*step) (*step)(*this, true);
    } catch (...) {
    }
    ClearDriveRAMs();
    IsUpdating = false;
  } catch (...) {
    IsUpdating = false;
    ClearDriveRAMs();
  }
  return result;
}
