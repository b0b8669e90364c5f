#pragma once
// Per-drive record of the APFS reader: the container and its volumes as the
// chosen container superblock (or a loose volume superblock) describes them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

using TAPFSUUID = std::array<uint8_t, 16>;

// The file number given to one object identifier of a volume.
struct TAPFSID {
  int64_t ObjectID = 0;
  int64_t NewID = 0;
};
using TAPFSIDs = std::vector<TAPFSID>;  // sorted by ObjectID

struct TAPFSVolume {
  int64_t SuperBlockSector = 0;  // relative to the drive
  int64_t ID = 0;                // object identifier of the volume superblock
  TAPFSUUID UUID{};
  int64_t AllocBlockCount = 0;
  int64_t MapID = 0;   // block of the volume's object map
  int64_t RootID = 0;  // virtual identifier of the file-system tree root
  int64_t FilesCount = 0;
  int64_t FoldersCount = 0;
  bool Encrypted = false;
  std::string VolumeName;
  TAPFSIDs IDs;
};
using TAPFSVolumes = std::vector<TAPFSVolume>;

struct TAPFSInfo {
  // The drive was made from a volume superblock alone (or by the partition
  // search): no container superblock is read for it.
  bool IsContainerBroken = false;
  // Placed by the partition search at the start of the drive it searched
  // for want of anything better: nothing left of the container (no whole
  // physical object, which records its own block) confirms that start, so
  // the places its files' extents give are a guess.
  bool StartGuessed = false;
  uint32_t BlockSize = 0;
  int64_t TotalBlockCount = 0;
  int64_t MapID = 0;  // block of the container's object map
  TAPFSUUID UUID{};
  TAPFSVolumes Volumes;  // in the order of the container's volume list
};

// The places of a container's structures, as blocks of the container, for a
// view of its layout.
struct TAPFSContainerStructure {
  int64_t Superblock = 0;
  int64_t ObjectMap = 0;
  int64_t CheckpointDescriptor = 0;  // first block of the descriptor area
  int64_t CheckpointData = 0;        // first block of the data area
};

struct TAPFSVolumeStructure {
  int64_t Superblock = 0;
  int64_t ObjectMap = 0;
  int64_t ExtentTree = 0;    // the extent reference tree
  int64_t SnapshotTree = 0;  // the snapshot metadata tree
  std::string VolumeName;
};

struct TAPFSStructure {
  TAPFSContainerStructure Container;
  std::vector<TAPFSVolumeStructure> Volumes;
};
