#pragma once
// Per-drive state of the Apple, ZFS, VMFS and recorder readers, kept inside
// TDriveInfo. A reader that grows moves its record into a header of its own
// folder and includes it here.
#include <cstdint>
#include <array>
#include <string>
#include <vector>

#include "filesystems/special/hfs/hfs_info.h"
#include "filesystems/special/hikvision/hikvision_info.h"

struct TAPFSVolume {
  std::array<uint8_t, 16> UUID{};
};
struct TAPFSInfo {
  uint32_t BlockSize = 0;
  std::vector<TAPFSVolume> Volumes;  // the volumes of the container
};
// A vdev of a ZFS pool as its label describes it; the children are the
// devices of a mirror or RAID-Z vdev.
struct TZFSVdevChild {
  uint64_t Guid = 0;
  std::string Path;
};
struct TZFSVdev {
  uint64_t Guid = 0;
  std::string Path;
  std::vector<TZFSVdevChild> Children;
};
struct TZFSPool {
  uint64_t PoolGuid = 0;
  uint64_t Guid = 0;  // this device's own guid
  std::vector<TZFSVdev> Vdevs;
};
struct TZFSInfo {
  TZFSPool Pool;
};
struct TVMFSInfo {};
