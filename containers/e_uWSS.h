#pragma once
// Windows Storage Spaces: recognises the member partitions of a storage
// pool, reads the pool database kept at the start of each, and turns its
// virtual disks into drives read row by row of 256 MiB slabs through the
// RAID reader. It only reads; it never writes to a drive.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "raid/raid_types.h"

class TDrives;
class TGeneral;

namespace wss {

constexpr int64_t kSlabBytes = 268435456;  // 256 MiB
// A member keeps its database in the 512 MiB before its first slab.
constexpr int64_t kDatabaseAreaBytes = 2 * kSlabBytes;
constexpr int64_t kHeaderSectors = 16;
constexpr int64_t kChunkSectors = 256;
constexpr int64_t kHeaderGuid1 = 16;
constexpr int64_t kHeaderGuid2 = 32;
constexpr int64_t kHeaderGuid3 = 48;
// A 16-bit word giving, in 16-byte steps, where the pool's GUID lies in the
// partition header (the member's follows it), as in the database header.
constexpr int64_t kHeaderGuidPlace = 8;
constexpr int64_t kSdbcItems = 8;      // 16-bit count m of 16-byte items
constexpr int64_t kSdbcRecordSize = 20; // + 16 m
constexpr int64_t kSdbcSecond = 24;     // + 16 m
constexpr int64_t kRecordEntryId = 8;
constexpr int64_t kRecordPart = 12;
constexpr int64_t kRecordParts = 14;
constexpr int64_t kRecordPayload = 16;
constexpr int64_t kPayloadBytes = 48;
// A record is its 16-byte head and its payload; a shorter stride would make
// records overlap.
constexpr int64_t kRecordBytes = kRecordPayload + kPayloadBytes;
// Records kept from one member: a database of this many records is far
// beyond any pool, and the bound keeps a forged one from taking the memory.
constexpr size_t kMaxRecords = 1 << 20;

}  // namespace wss

class TWSS {
 public:
  struct TDiskGUID {
    int32_t DriveNumber = -1;
    std::string GUID;
  };
  using TDiskGUIDs = std::vector<TDiskGUID>;
  struct TPhysicalDisk {
    int32_t DriveNumber = -1;
    int32_t NumberInPool = 0;
    uint64_t CommandSerialNumber = 0;
    uint8_t SDBBType = 0;
    uint8_t Usage = 0;
    std::string GUID, PoolGUID, Name, Serial;
  };
  using TPhysicalDisks = std::vector<TPhysicalDisk>;
  struct TVolume {
    uint64_t ID = 0;
    uint64_t CommandSerial = 0;
    int32_t PositionInPool = 0;
    uint64_t Size = 0;  // bytes
    uint8_t ProvisionType = 0;
    uint8_t OnDiskRaidType = 0;  // 1 striping, 2 mirror, 3 parity
    TRaidType RaidType = rtAuto;
    int32_t ColumnsCount = 0;
    int32_t CopiesCount = 0;
    std::string GUID, PoolGUID, Name, Description;
  };
  using TVolumes = std::vector<TVolume>;
  struct TSlab {
    uint64_t VolumeID = 0;
    int32_t VirtualDisk = 0;   // column (or copy) in its row
    int32_t PhysicalDisk = 0;  // NumberInPool of the member holding it
    uint64_t CommandSerial = 0;
    uint64_t Offset = 0;  // row in the virtual disk, 256 MiB units
    uint64_t Slab = 0;    // on the member, 256 MiB units after its first 512 MiB
  };
  using TSlabs = std::vector<TSlab>;
  struct TPool {
    uint64_t CommandSerialNumber = 0;
    int32_t BytesPerSector = 4096;
    std::string GUID, Name, Description;
    TPhysicalDisks PhysicalDisks;
    TVolumes Volumes;
    TSlabs Slabs;
  };
  using TPools = std::vector<TPool>;
  using TSDBBs = std::vector<std::vector<uint8_t>>;
  struct TInnerSDBB {
    uint32_t Unused = 0;
    uint32_t EntryId = 0;
    uint16_t Part = 0;
    uint16_t Parts = 0;
    uint8_t Payload[wss::kPayloadBytes] = {};
  };
  using TInnerSDBBs = std::vector<TInnerSDBB>;
  // One piece of a read: sectors of one segment's layout.
  struct TReadBlock {
    int64_t StartingSector = 0;  // from the segment's start
    int64_t SectorCount = 0;
    TRaidInfo RaidInfo;
  };
  using TReadBlocks = std::vector<TReadBlock>;

  TWSS();
  ~TWSS();
  TWSS(const TWSS&) = delete;
  TWSS& operator=(const TWSS&) = delete;

  // Points the registry's enumeration step, mount probe and member keeper,
  // and the sector entry's Storage Spaces seam, at this service (the
  // constructor does it for the ones that exist then).
  void InstallFill(TDrives* drives);
  void InstallReader(TGeneral* general);

  bool DisksHaveServiceInfo(const std::vector<int32_t>& ADriveNumbers);
  bool ReadPools(TPools& APools, int32_t ADriveNumber);
  void FillDrives(TDrives& ADrives, bool CanAddToTreeView);
  int ReadSectors(PDriveInfo DriveInfo, int64_t StartingSector, int64_t SectorCount, void* Buffer);
  bool CanDriveBeDeleted(int32_t ADriveNumber) const;
  void DriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers);

  // --- The steps, each on what the one before produced ---
  // The partition header and database header of one drive's first 16
  // sectors: pool and member GUID, record size R and second value V.
  static bool DecodeSpaceHeader(TBytesView ASectors, int32_t ABytesPerSector, std::string& APoolGUID,
                                std::string& AMemberGUID, int64_t& ARecordSize, int64_t& ASecond);
  // The SDBB records of one chunk, appended in the order found.
  static void CollectRecords(TBytesView AChunk, int64_t ARecordSize, TInnerSDBBs& ARecords);
  // The number of 256-sector chunks holding a database of R x V bytes, no
  // further than the area before the first slab nor the partition's end.
  static int64_t DatabaseChunks(int64_t ARecordSize, int64_t ASecond, int32_t ABytesPerSector,
                                int64_t APartitionSectors);
  static TSDBBs Reassemble(const TInnerSDBBs& ARecords);
  static TPool ParseDatabaseEntries(const TSDBBs& AEntries, const std::string& APoolGUID);
  // Adds the pool's disks, virtual disks and slabs to the list (a pool
  // already listed keeps its own fields and gains only what it lacks).
  static void MergePool(TPools& APools, const TPool& APool);
  // The summary layout of a virtual disk and its segments, one per row.
  void BuildVirtualDisk(TDrives& ADrives, const TPool& APool, const TVolume& AVolume, TDriveInfo& ADrive);
  static TReadBlocks BuildReadBlocks(const TWSSInfo& AInfo, int64_t AStart, int64_t ACount);

 private:
  TDrives* Registry() const;
  bool ReadSpaceHeader(TDrives& ADrives, int32_t ADriveNumber, TDiskGUIDs& AGUIDs, TPools& APools);
  void RegisterVirtualDisk(TDrives& ADrives, const TVolume& AVolume, TDriveInfo& ADrive, bool CanAddToTreeView);

  TDrives* FFillIn = nullptr;
  TGeneral* FReaderIn = nullptr;
  TDrives* FRegistry = nullptr;  // the registry of the enumeration or probe in progress
  int FDepth = 0;                // nesting of reads (a member that is itself a virtual disk)
};

// The one Storage Spaces service of the program (tests make their own).
extern TWSS* WSS;
