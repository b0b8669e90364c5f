#pragma once
// The disks a controller-metadata reader examines, and its sector reads.
// Controllers and firmware RAID keep their records at fixed distances from
// the end of each member disk, so a reader needs every disk with its true
// size: a mounted image is the whole file even where a file system at its
// start made it a volume.
#include <cstdint>
#include <vector>

#include "engine/e_uTypes.h"

class TDrives;

namespace ctlraid {

struct TMemberDisk {
  int32_t Number = -1;      // index in the registry
  PDriveInfo Drive = nullptr;
  int64_t Sectors = 0;      // the disk's size in its own sectors
  int32_t BytesPerSector = 0;
};

// ADriveNumber >= 0: that drive alone (unless it is a RAID drive); else every
// physical disk of the registry and every mounted image not yet among them.
std::vector<TMemberDisk> MemberDisks(TDrives& ADrives, int32_t ADriveNumber);

// Reads ACount sectors from the disk's own sector ASector into ABuffer (sized
// to fit, zero-filled first so a failed read leaves no signature). False when
// the range lies outside the disk or nothing could be read.
bool ReadDisk(const TMemberDisk& ADisk, int64_t ASector, int64_t ACount, std::vector<uint8_t>& ABuffer,
              bool ACheckSystem = true);

}  // namespace ctlraid
