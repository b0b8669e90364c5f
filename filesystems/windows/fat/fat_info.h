#pragma once
// Per-drive state of the FAT reader, kept inside TDriveInfo. Sector numbers
// count from the start of the volume; reads add the drive's FirstSector.
#include <cstdint>
#include <string>
#include <vector>

struct TFATInfo {
  int32_t SectorsPerCluster = 0;   // 0 while not yet known (partition search)
  int32_t FATCount = 0;            // 2, or 1 for any other value on disk
  uint32_t FATFirstSector = 0;     // the reserved-sector count
  uint32_t FATSize = 0;            // sectors per FAT copy
  uint32_t RootDirFirstSector = 0; // FAT12/16: fixed root area; FAT32: root cluster
  uint32_t RootDirFirstCluster = 0;
  uint32_t RootDirMaxFiles = 0;    // FAT12/16: entries of the root area
  uint32_t DataFirstSector = 0;    // first sector of cluster 2
  std::vector<uint32_t> FATTable;  // indexed by cluster number; empty when not loaded
  // The partition search learns a lost volume's cluster size from two
  // directory clusters: the last one met (sector from the volume start,
  // 0 = none yet) and the directory sectors held until it is known.
  int64_t LastSector = 0;
  uint32_t LastCluster = 0;
  std::vector<int64_t> WaitingSectors;
  // A drive of the partition search that holds the folders met inside the
  // volume of this drive id whose "." entries fit no cluster of its
  // geometry: a format before the volume's own, whose cluster size and
  // data start are learnt from two of those folders (0: an ordinary drive).
  uint64_t OlderGeometryOf = 0;
};
