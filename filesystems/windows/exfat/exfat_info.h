#pragma once
// Per-drive state of the exFAT reader, kept inside TDriveInfo.
#include <cstdint>
#include <string>
#include <vector>

struct TexFATInfo {
  int32_t SectorsPerCluster = 0;  // 0: not known yet
  int32_t FATCount = 1;           // only the first FAT is ever read
  uint32_t FATFirstSector = 0;    // from the volume start
  uint32_t FATSize = 0;           // sectors of one FAT
  uint32_t DataFirstSector = 0;   // sector of cluster 2, from the volume start
  uint32_t ClusterCount = 0;
  uint32_t RootDirFirstCluster = 0;
  uint32_t RootDirFirstSector = 0;  // 0: not known
  // Kept for the partition search while the geometry is unknown: the last
  // directory cluster met (sector from the volume start, 0 = none yet).
  int64_t LastSector = 0;
  uint32_t LastCluster = 0;
  std::vector<int64_t> WaitingSectors;
  // The FAT the partition search found for a volume whose boot region is
  // gone (sector from the volume start, 0 = none). Kept apart from
  // FATFirstSector, which says the boot region was read; not stored in an
  // analysis file.
  uint32_t FoundFATSector = 0;
  // A drive of the partition search that holds the folders of an earlier
  // format of the volume of this drive id, met inside it under another
  // cluster size (0: an ordinary drive). It has no FAT and no bitmap of its
  // own; its geometry is learnt from where its files land on photo headers.
  uint64_t OlderGeometryOf = 0;
};
