#pragma once
// The reader of the file system video recorders put on their disks: a
// master sector (and a copy of it past the system-log area) that says where
// everything lies, a data area cut into equal data blocks, one recording per
// block, and an index kept twice that names the camera and start time of
// each block in use. Recordings are listed in a folder per camera, named by
// their block's byte offset; blocks the index no longer names are listed as
// deleted when their start holds data. The partition search finds lost
// recorder file systems by their master sector or by an index alone.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/e_uReaders.h"
#include "engine/e_uSectorMagic.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

class TDrives;

class THikvisionFS {
 public:
  // The master sector is the file system's second 512-byte sector.
  static constexpr int64_t MASTER_SECTOR_OFFSET = 512;
  static constexpr int64_t MASTER_SECTOR_SIZE = 512;
  static constexpr const char* SIGNATURE = "HIKVISION@HANGZHOU";
  // Index pages are 4 KiB; page 0 carries "HIKBTREE" where entry pages
  // carry their entry count.
  static constexpr int64_t PAGE_SIZE = 4096;
  static constexpr uint64_t BTREE_SIGNATURE = 0x45455254424B4948ULL;  // "HIKBTREE"
  static constexpr int64_t PAGE_COUNT_AT = 16;
  static constexpr int64_t PAGE_TIME_AT = 60;
  static constexpr int64_t ENTRIES_AT = 96;
  static constexpr int64_t ENTRY_SIZE = 48;
  static constexpr uint32_t MAX_PAGE_ENTRIES = 82;  // (4096 - 96) / 48 rounded down
  // Data blocks smaller than a sector are no recorder's: a master sector
  // that says so would make the unindexed pass walk billions of blocks.
  static constexpr int64_t MIN_DATA_BLOCK_SIZE = 512;
  // An index found without its master sector is taken for one of 1 GiB
  // blocks, the size recorders use on large disks.
  static constexpr int64_t INFERRED_DATA_BLOCK_SIZE = 1073741824;
  // This many pages in a row without entries end an index found alone.
  static constexpr int EMPTY_PAGES_END = 32;
  // Two index pages whose header times lie closer than this are the two
  // copies of one index.
  static constexpr int64_t INDEX_COPY_SECONDS = 5;
  static constexpr uint8_t UNKNOWN_CHANNEL = 255;
  // The largest index a master sector can describe (its sizes are 32 bits).
  static constexpr int64_t MAX_INDEX_SIZE = 0xFFFFFFFFLL;

  struct TBtreeEntry {
    uint8_t CameraChannel = 0;
    TDateTime Time = 0;  // UTC; 0 when the entry carries no time
    int64_t DataOffset = 0;
  };
  using TBtreeEntries = std::vector<TBtreeEntry>;
  struct TCamera {
    uint8_t Channel = 0;
    int64_t FirstCluster = 0;
  };
  // A master sector met by the partition search and the file system it
  // stands for.
  struct TPartRecMasterSector {
    int64_t Sector = 0;  // where the file system starts, absolute
    THikvisionInfo Info;
  };
  using TPartRecMasterSectors = std::vector<TPartRecMasterSector>;
  // One page of an index walk: its number and its bytes. Returning false
  // ends the walk.
  using TPageVisitor = std::function<bool(int64_t APage, TBytesView APageBytes)>;

  THikvisionFS() = default;

  // Volume recognition and description.
  static bool IsPartition(TBytesView buf, int64_t AStart);
  // The drive's notes its record calls for (RecordNotes of the reader table).
  static std::vector<std::string> RecordNotes(const TDriveInfo& ADriveInfo);
  // Whether the signature field of a master sector at AStart can read as
  // the signature: its first letters after any leading blanks (a few byte
  // looks, asked for every sector of a full analysis).
  static bool MayHoldSignature(TBytesView buf, int64_t AStart);
  // The bytes every master sector IsPartition takes carries, placed from
  // the volume's first sector (the partition search's header gate).
  static std::vector<TSectorMagic> MasterSectorMagics();
  bool GetDriveInfo(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart);
  // Why the volume was refused goes to AAccount when one is given.
  bool GetDriveInfo(PDriveInfo ADriveInfo, TVolumeAccount* AAccount = nullptr);
  static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
  static int64_t GetMasterSectorCopyOffset(const THikvisionInfo& AInfo);
  void GetFirstSectorFromMasterSector(const TDriveInfo* AParentDrive, PDriveInfo ADriveInfo,
                                      int64_t AMasterSector, bool& ACopy);
  int64_t GetFreeSpace(PDriveInfo ADriveInfo);
  bool HasBtreePageAt(PDriveInfo ADriveInfo, int64_t ASector);

  // Index, recordings and their data.
  void AnalyseSystem(int32_t ADriveNumber);
  void DoBeforeAnalyse(PDriveInfo ADriveInfo);
  void DoAfterAnalyse(PDriveInfo ADriveInfo);
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, const TFile& AFile,
                   int64_t AStart, int64_t ASize, int32_t IncDataSector);
  int64_t GetSizeOnDisk(const TFile& AFile);
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                const TOnFilesGotten& OnFilesGotten);
  void ReadIndex(int32_t ADriveNumber, bool AProgress);
  bool ReadBtree(int32_t ADriveNumber, int64_t ASize, bool AProgress, int64_t AOffset);
  static void ReadBtreePage(const THikvisionInfo& AInfo, TBytesView buf, int64_t APage,
                            TBtreeEntries& AEntries);
  static bool ReadBtreeEntry(const THikvisionInfo& AInfo, TBytesView buf, int64_t AAt,
                             TBtreeEntry& AEntry);
  bool IsBlockAnalysed(bool AAdd, int64_t AOffset);
  int64_t GetCameraFolder(int32_t ADriveNumber, uint8_t AChannel);
  static std::string GetCameraName(uint8_t AChannel);
  static std::string GetRecordingName(const THikvisionInfo& AInfo, int64_t AOffset);
  void AddUnindexedBlocks(int32_t ADriveNumber, bool AProgress);
  bool IsBlockStartEmpty(PDriveInfo ADriveInfo, int64_t AOffset);
  bool CollectUsedBlocks(PDriveInfo ADriveInfo, int64_t ASize, std::set<int64_t>& ABlocks,
                         int64_t AOffset);
  // The index-page walk every reader of the index shares: Z bytes of index
  // at byte O of the file system, read 256 sectors at a time. False when
  // page 0 lacks the signature (or nothing could be read).
  bool WalkIndex(PDriveInfo ADriveInfo, int64_t ASize, int64_t AOffset, const TPageVisitor& AVisit);
  // The blocks of the data area that lie before the first index and start
  // inside the drive: the ones the unindexed pass looks at.
  static int64_t UnindexedBlockCount(const TDriveInfo& ADrive, int32_t ABytesPerSector);

  // Partition-search hooks.
  void PartRecDoBeforeAnalyse();
  void PartRecAnalyseSectors(TBytesView buf, int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecDoAfterAnalyse(int32_t ADriveNumber);
  bool CheckMasterSector(int32_t ADriveNumber, TBytesView buf, int64_t ASector, int64_t AOffset);
  bool CheckIndexPage(int32_t ADriveNumber, TBytesView buf, int64_t ASector, int64_t AOffset);
  bool IsKnownIndexPage(TPartRecMasterSector& AMaster, int64_t ASector, int32_t ABytesPerSector);
  void InferGeometryFromIndex(PDriveInfo ADriveInfo);
  // The partition finder's candidate at a master sector (outside a full
  // analysis, whose hooks place recorder file systems themselves).
  bool GetCandidate(const TDriveInfo& AParent, TDriveInfo& ACandidate, TBytesView buf, int64_t AStart,
                    int64_t AHeaderSector, bool& ACopy);
  // A recognised drive whose main master sector is gone is still one when
  // the copy it was placed by says so.
  bool RecogniseCopy(PDriveInfo ADriveInfo);

  // Fills the reader table's slot of this file system.
  void FillReaderSlot(TDrives& ADrives);

  const TPartRecMasterSectors& PartRecMasterSectors() const { return FPartRecMasterSectors; }
  // How many sectors the unindexed pass asked for (benchmarks count them).
  int64_t UnindexedSectorsRead = 0;

 private:
  // Lists a sub-drive the search made: its indexed recordings, then its
  // unindexed blocks.
  void PartRecListDrive(int32_t ADriveNumber);
  int32_t PartRecMakeDrive(int32_t AParentDrive);

  TDriveInfo FTmpDriveInfo;
  std::set<int64_t> FBlocksAnalysed;
  std::map<uint8_t, TCamera> FCamerasAdded;
  TPartRecMasterSectors FPartRecMasterSectors;
  std::vector<int64_t> FPartRecBtreeTimes;  // Unix seconds
  bool FPartRecRunning = false;
};

extern THikvisionFS* HikvisionFS;
