#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/special/zfs/zfs_datasets.h"
#include "filesystems/special/zfs/zfs_partrec.h"
#include "filesystems/special/zfs/zfs_reader.h"

#include "engine/e_uSectorMagic.h"
#include "engine/e_uDrives.h"

TZFS* ZFS = nullptr;

TZFS::TZFS() {
  if (Drives) InstallFill(Drives);
}

TZFS::~TZFS() {
  // Leave no seam pointing at a dead reader.
  if (FFillIn && FFillIn == Drives) {
    FFillIn->CompositeFill.ZFS = nullptr;
    FFillIn->CompositeFill.ZFSHasServiceInfo = nullptr;
  }
}

void TZFS::InstallFill(TDrives* ADrives) {
  if (!ADrives) return;
  FFillIn = ADrives;
  ADrives->CompositeFill.ZFS = [this](TDrives& d, bool canAdd) { FillRaid(d, canAdd); };
  ADrives->CompositeFill.ZFSHasServiceInfo = [this](const std::vector<int32_t>& numbers) {
    return DisksHaveServiceInfo(numbers);
  };
}

std::string TZFS::GetLostAndFoundName(PDriveInfo ADriveInfo, int64_t AFolderNumber) {
  if (!ADriveInfo) return zfs::FolderName(std::to_string(AFolderNumber));
  return zfs::LostAndFoundName(ADriveInfo->ZFSInfo, AFolderNumber);
}

void TZFS::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r = ADrives.Readers[fsZFS];
  // The name-value list lies 16 KiB into label 0 at the volume's start.
  r.Recognise = [this](TBytesView buf, int64_t at, int32_t, bool whole) {
    return IsPartition(buf, whole ? at + kNVListOffset : at) ? fsZFS : fsUnknown;
  };
  // The name-value list opens with its encoding and byte order, both 1.
  r.PartRec.HeaderMagics = {SectorMagic(0, "\x01\x01")};
  // With label 0 gone, label 1 and the two at the end still describe the vdev.
  r.RecogniseFar = [this](PDriveInfo d) { return IsPartition(d, false) ? fsZFS : fsUnknown; };
  r.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount* a) { return GetDriveInfo(d, a); };
  r.HasRaidInfo = [](PDriveInfo d) { return TDrives::IsRaidZ(d); };
  // This device's path as the pool's configuration names it: the first
  // vdev itself, or this device among its mirror or RAID-Z children.
  r.MountPath = [](const TDriveInfo& d) {
    const TZFSPool& pool = d.ZFSInfo.Pool;
    if (pool.Vdevs.empty()) return std::string();
    const TZFSVdev& first = pool.Vdevs.front();
    if (first.Children.empty()) return first.Path;
    if (pool.Guid == 0) return std::string();
    for (const TZFSVdevChild& c : first.Children)
      if (c.Guid == pool.Guid) return c.Path;
    return std::string();
  };
  r.PartRec.HeaderAtStart = true;
  zfs::FillDataSetSlot(*this, r);
  zfs::FillPartRecSlot(*this, r.PartRec);
  r.GetLostAndFoundName = [](PDriveInfo d, bool, int64_t n) { return GetLostAndFoundName(d, n); };
  // A pool's vdevs name their member drives by number.
  r.DriveDeleted = [this](int32_t n, std::vector<int32_t>& updated) { DriveDeleted(n, updated); };
  r.CanDriveBeDeleted = [this](int32_t n) { return CanDriveBeDeleted(n); };
  ADrives.Readers.SetFamily(fsZFS, r);
}
