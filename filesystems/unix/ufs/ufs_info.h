#pragma once
// Per-drive state of the UFS reader, kept inside TDriveInfo. Every disk
// address of UFS counts fragments; BlockSize here is the fragment size.
#include <cstdint>
#include <string>
#include <vector>

// e_uTypes.h includes this record before it defines the byte orders.
enum TByteOrder : uint8_t;

struct TUFSInfo {
  // Sector of the superblock the drive was described from, relative to the
  // drive's first sector; 0: not known yet (the primary place is read).
  int64_t SuperBlockSector = 0;
  TByteOrder ByteOrder{};  // the order the signature matched in
  // UFS1 staggers the structures of each cylinder group: group g's copies
  // sit (g mod BaseOffsetCycle) * BaseOffsetDelta fragments further in.
  uint32_t BaseOffsetDelta = 0;
  uint32_t BaseOffsetCycle = 1;
  uint32_t OffsetSuperblock = 0;       // in each group, fragments
  uint32_t OffsetGroupDescriptor = 0;  // the group's header, fragments
  uint32_t OffsetInodes = 0;           // the group's inode table, fragments
  int64_t TotalBlocks = 0;             // fragments
  uint32_t BlockSize = 0;              // fragment size in bytes
  uint32_t FragCount = 0;              // fragments per full block
  uint32_t TotalGroups = 0;
  uint32_t InodesPerGroup = 0;
  uint32_t BlocksPerGroup = 0;         // fragments per group
  std::string Path;                    // where the volume was last mounted
};

// One cylinder group's structures, as fragment numbers.
struct TUFSStructureGroup {
  int64_t Offset = 0;
  int64_t SuperBlock = 0;
  int64_t DescriptorGroup = 0;
  int64_t Inodes = 0;
};
using TUFSStructure = std::vector<TUFSStructureGroup>;
