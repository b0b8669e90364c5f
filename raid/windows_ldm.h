#pragma once
// Windows dynamic disks: the Logical Disk Manager database, kept in the last
// megabyte of an MBR disk or in the LDM metadata partition of a GPT disk.
// Every field of the database is big-endian. Only what describing the
// volumes as RAID layouts needs is decoded.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/uFunctions.h"

namespace ldm {

constexpr int64_t kPrivDiskGuid = 0x30;       // 64 ASCII bytes
constexpr int64_t kPrivDiskGuidBytes = 64;
constexpr int64_t kPrivLogicalStart = 0x11B;  // 64-bit, sectors
constexpr int64_t kPrivToc1 = 0x13B;          // 64-bit
constexpr int64_t kPrivToc2 = 0x143;          // 64-bit
constexpr int64_t kTocDatabase = 0x2E;        // 64-bit, sectors
constexpr int64_t kVmdbRecordSize = 8;        // 32-bit
constexpr int64_t kVmdbFirstRecord = 12;      // 32-bit
constexpr int64_t kVblkEntryCount = 14;       // 16-bit
constexpr int64_t kVblkFirstEntry = 16;
// The database is read as one piece of this many sectors.
constexpr int64_t kDatabaseSectors = 64;
// MBR disks keep a PRIVHEAD copy in one of their first sectors.
constexpr int64_t kFirstSectors = 16;

struct TPrivHead {
  std::string DiskGUID;
  uint64_t LogicalDiskStart = 0;  // sectors
  uint64_t Toc[2] = {0, 0};
};

struct TComponent {
  uint64_t ObjectId = 0;
  uint8_t PartitionLayout = 0;  // 1 striped, 2 concatenated, 3 RAID-5
  int32_t NumberOfPartitions = 0;
  int32_t VolumeId = 0;
  int32_t StripeSize = 0;  // bytes, 0 when not given or not sound
  int32_t NumberOfColumns = 0;
};
struct TPartition {
  uint64_t ObjectId = 0;
  uint64_t Offset = 0;  // bytes into the disk's data area
  uint64_t Size = 0;    // bytes
  uint64_t ComponentId = 0;
  uint64_t DiskId = 0;
  uint32_t ColumnIndex = 0;
  uint64_t PartitionOffsetInColumn = 0;  // bytes
  std::string GUID;                      // of its disk, set when attached
};
struct TDisk {
  uint64_t ObjectId = 0;
  std::string GUID;
};
struct TVolume {
  uint64_t ObjectId = 0;
  uint64_t Size = 0;  // bytes
  std::string Name;
  std::string VolumeType;
  int32_t NumberOfComponents = 0;
  std::string GUID;
};
struct TDatabase {
  std::vector<TComponent> Components;
  std::vector<TPartition> Partitions;
  std::vector<TDisk> Disks;
  std::vector<TVolume> Volumes;
};

bool DecodePrivHead(TBytesView sector, TPrivHead& out);
bool IsTocBlock(TBytesView sector, uint64_t& databasePosition);
// Walks the VMDB and its VBLK records in buf (the database area as read),
// adding every entry whose object id is new. Sector values are scaled by
// bytesPerSector. False when buf holds no valid VMDB.
bool DecodeDatabase(TBytesView buf, int32_t bytesPerSector, TDatabase& db);
// A stored stripe size (sectors) as bytes; 0 when it is 0, all ones, not a
// power of two up to 2^21, or too large for the field.
int32_t StripeBytes(uint64_t stored, int32_t bytesPerSector);

}  // namespace ldm
