#pragma once
// The Linux volume layer of the drive registry: the partitions the kernel
// lists (and whole-disk file systems) as lettered volumes, where each lies on
// its disk, labels, file-system names and free space of mounted ones.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/e_uPartitionsInfo.h"
#include "engine/e_uTypes.h"

class TDrives;

class TDrives_Linux {
 public:
  explicit TDrives_Linux(TPartitionsInfo_Linux& devices) : FDevices(devices) {}

  // One record per partition of the last disk enumeration, lettered from C
  // upward; a disk without partitions for which wholeDiskVolume answers True
  // becomes one volume of its own.
  TDrivesInfo GetVolumesBySystem(const std::function<bool(const TLinuxDisk&)>& wholeDiskVolume);
  // Places a volume on a partition of a probed disk.
  bool GetVolumePhysicalDrive(TDrives& ADrives, PDriveInfo ADriveInfo, PPhysicalDrive& APhysicalDrive,
                              PVolume& AVolume);
  std::vector<TPhysicalDriveByVolume> GetVolumeDiskExtents(const std::string& letter);
  // Fills the size of a volume the enumeration could not place.
  void UpdateDrive(PDriveInfo ADriveInfo);

  std::string GetVolumeLabel(const std::string& letter);
  TFileSystem GetVolumeFileSystem(const std::string& letter);
  int64_t GetDriveSize(const std::string& letter);
  int64_t GetFreeSize(const std::string& letter);

 private:
  // The mount point of a device (by its number, or by the mount's source
  // when given the device's path); empty when it is not mounted.
  std::string MountPointOf(const std::string& majorMinor, std::string* type, const std::string& devPath = {});
  TPartitionsInfo_Linux& FDevices;
};
