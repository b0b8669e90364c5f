#pragma once
// The ZFS reader: recognises a vdev by its labels, decodes the XDR name-value
// lists they hold into a pool description, builds pool drives over the
// members of multi-disk pools, collects uberblocks and reads any block a
// block pointer names (embedded, single disk, mirror, RAID-Z with absent
// columns rebuilt from parity), decompressed to its logical size.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uReaders.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "filesystems/special/zfs/zfs_info.h"

class TDrives;

// Sector numbers of the parts of one label, relative to the drive's start.
struct TZFSStructureRecord {
  int64_t Sector = 0;
  int64_t BootHeader = 0;
  int64_t Info = 0;
  std::array<int64_t, 128> Uberblocks{};
};
using TZFSStructure = std::array<TZFSStructureRecord, 4>;

class TZFS {
 public:
  // One decoded pair of a name-value list; nested lists go into Children.
  struct TXDRItem {
    std::string Name;  // lower case
    int64_t iValue = 0;
    std::string sValue;
    std::vector<TXDRItem> Children;
  };
  using TXDRItems = std::vector<TXDRItem>;

  // One uberblock: its root block pointer and when it was written.
  struct TRootBp {
    uint64_t Version = 0;
    uint64_t Txg = 0;
    double TimeStamp = 0;  // TDateTime, UTC
    TZFSBlkPtr BlkPtr;
  };
  // Sorted by Txg ascending, each Txg once: the newest uberblock is last.
  using TRootBps = std::vector<TRootBp>;

  // A member found during one pool enumeration and the pool as it sees it.
  struct TRaidDrive {
    int32_t DriveNumber = -1;
    TZFSPool Pool;
  };
  using TRaidDrives = std::vector<TRaidDrive>;

  // The columns of one RAID-Z block while absent ones are rebuilt.
  struct TDiskData {
    std::vector<uint8_t> PDisk, QDisk, RDisk;
    std::vector<std::vector<uint8_t>> DDisks;  // empty when absent
  };

  // On-disk geometry of a vdev.
  static constexpr int64_t kLabelSize = 262144;
  static constexpr int64_t kBootHeaderOffset = 8192;
  static constexpr int64_t kNVListOffset = 16384;
  static constexpr int64_t kNVListSize = 114688;  // up to the uberblock ring
  static constexpr int64_t kUberblockRingOffset = 131072;
  static constexpr int64_t kUberblockRingSize = 131072;
  static constexpr int64_t kUberblockSlot = 1024;
  static constexpr uint64_t kUberblockMagic = 0x00BAB10C;
  // The two front labels and the boot area: block offsets count from here.
  static constexpr int64_t kFrontArea = 4194304;
  static constexpr int64_t kFrontAreaSectors = kFrontArea / 512;
  // Front area plus the two end labels.
  static constexpr int64_t kLabelsOverhead = 4718592;
  static constexpr int64_t kBlkPtrSize = 128;
  static constexpr int64_t kEmbeddedPayload = 112;

  // Bounds of hostile name-value lists: pairs per list, elements of a
  // nested-list array, and how deep lists may nest.
  static constexpr int kMaxPairs = 1024;
  static constexpr int kMaxElements = 1024;
  static constexpr int kMaxDepth = 16;
  // Block offsets (512-byte units) beyond any disk: refused before they are
  // turned into bytes.
  static constexpr int64_t kMaxBlockOffset = int64_t{1} << 50;

  TZFS();
  ~TZFS();
  TZFS(const TZFS&) = delete;
  TZFS& operator=(const TZFS&) = delete;

  // --- Labels and name-value lists ----------------------------------------

  // The four label byte offsets of a vdev of ASize bytes: 0, 256 KiB, size -
  // 512 KiB, size - 256 KiB (negative for a vdev smaller than its labels).
  static std::array<int64_t, 4> GetVdevLabelOffsets(int64_t ASize);
  std::array<int64_t, 4> GetVdevLabelOffsets(const TDriveInfo* ADriveInfo) const;
  // One pair at APos (advanced past it) into AItems; false at the end of
  // the list or on a pair that does not fit the buffer.
  static bool ParseNVList(TBytesView buf, int64_t& APos, TXDRItems& AItems, int ADepth = 0);
  // A whole list whose header lies at AStart; false when the header is not
  // that of an XDR list.
  static bool ParseNVLists(TBytesView buf, int64_t AStart, TXDRItems& AItems);
  // The pool a label's list describes; false when it is no vdev label.
  static bool ReadVdevLabel(TBytesView buf, int64_t AStart, TZFSPool& APool);
  // Reads the name-value list of the label at byte ALabelOffset of the drive.
  bool ReadLabelList(PDriveInfo ADriveInfo, int64_t ALabelOffset, std::vector<uint8_t>& ABuf);

  bool IsPartition(TBytesView buf, int64_t AStart);
  bool IsPartition(PDriveInfo ADriveInfo, bool ACheckMain);
  // Why the drive was refused goes to AAccount when one is given.
  bool GetDriveInfo(PDriveInfo ADriveInfo, TVolumeAccount* AAccount = nullptr);
  bool GetDriveInfo(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart);
  bool DisksHaveServiceInfo(const std::vector<int32_t>& ADriveNumbers);
  void GetFirstSectorFromVdevLabel(PDriveInfo AParentDrive, PDriveInfo ADriveInfo, int64_t AVdevLabelSector,
                                   bool& AVdevLabelCopy);
  void FillStructure(PDriveInfo ADriveInfo, TZFSStructure& AValue);
  // The name of the lost-and-found folder for parent number AFolderNumber:
  // once an analysis stored the datasets, the number packs a dataset index
  // and an object number, and the name spells out both ("Folder 1_7").
  static std::string GetLostAndFoundName(PDriveInfo ADriveInfo, int64_t AFolderNumber);

  // --- Pools as drives -----------------------------------------------------

  // Whether drive n is a member of a multi-disk pool; APool the pool as the
  // member sees it, with n written into its own slot.
  bool IsPoolMember(int32_t ADriveNumber, TZFSPool& APool);
  static bool IsMultiDisk(const TZFSPool& APool);
  void FillRaid(TDrives& ADrives, bool CanAddToTreeView);
  std::vector<int32_t> GetRaidAllDrives(const TDriveInfo* ADriveInfo, bool ExistsOnly) const;
  bool CanDriveBeDeleted(int32_t ADriveNumber) const;
  void DriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers);
  static int64_t GetPoolSize(const TDriveInfo* ADriveInfo);
  // Free bytes of a pool or volume, read from its datasets; -1 while unknown.
  int64_t GetFreeSize(PDriveInfo ADriveInfo);
  // Merges one member's vdevs into an assembled pool (sorted by Id).
  static void MergeVdevs(TZFSPool& APool, const TZFSVdevs& AVdevs);

  // --- Uberblocks, block pointers and reads --------------------------------

  TRootBps GetRootBlockPointers(PDriveInfo ADriveInfo);
  // Adds the uberblocks of one 128 KiB ring to AList (sorted, Txg once).
  static void CollectUberblocks(TBytesView ARing, TRootBps& AList);
  static void ParseBlkPtr(TBytesView buf, int64_t AStart, TZFSBlkPtr& ABlkPtr, TByteOrder AByteOrder);
  static int GetCopyCount(const TZFSBlkPtr& ABlkPtr);
  static const TZFSVdev* FindVdev(const TDriveInfo* ADriveInfo, uint32_t AVdev);
  // The block's logical contents from copy ACopy (0 to 2): empty when the
  // read cannot start, else exactly its logical size. LastReadIncomplete
  // tells whether any part of it could not be read or decoded (those bytes
  // read as zeros).
  void ReadBlock(PDriveInfo ADriveInfo, const TZFSBlkPtr& ABlkPtr, std::vector<uint8_t>& AData,
                 int32_t IncDataSector, int32_t ACopy);
  // Tries the copies in order and keeps the first complete read (else the
  // last one made); false when none could be started.
  bool ReadBlockAnyCopy(PDriveInfo ADriveInfo, const TZFSBlkPtr& ABlkPtr, std::vector<uint8_t>& AData,
                        int32_t IncDataSector = 0);
  bool LastReadIncomplete = false;
  // The latest ReadBlock could not read all the stored bytes of its copy.
  bool LastReadLacking = false;
  // The latest ReadBlock met a checksum it could check and no copy of the
  // block it could reach matched it.
  bool LastChecksumBad = false;
  // 1 when the physical block matches its pointer's checksum, 0 when it does
  // not, -1 when it cannot be checked here (a gang block, a checksum
  // function not computed here).
  static int VerifyChecksum(const TZFSBlkPtr& ABlkPtr, const TZFSDVA& ADva, const std::vector<uint8_t>& AStored);

  // --- Decompression ---------------------------------------------------------

  // AResult gets the logical contents, ASize bytes when anything could be
  // decoded; false when the decoder failed (the bytes it could not make are
  // zeros).
  static bool DecompressBlock(TBytesView ASource, int32_t ASize, std::vector<uint8_t>& AResult,
                              uint8_t ACompression);

  // --- Engine seams ----------------------------------------------------------

  // Fills the reader table's slot of ZFS (recognition and description; the
  // analysis entries are filled by the dataset layer).
  void FillReaderSlot(TDrives& ADrives);

 private:
  void InstallFill(TDrives* ADrives);
  static bool ParsePair(TBytesView buf, int64_t& APos, TXDRItems& AItems, int ADepth, int64_t& ABudget);
  // The block's data columns; those in ADataOut (bit k: data column k) and
  // those lost are rebuilt from the parity columns not in AParityOut (bit 0:
  // P). False when a lost column could not be rebuilt.
  bool ReadRaidZ(PDriveInfo ADriveInfo, const TZFSVdev& AVdev, const TZFSDVA& ADva, int32_t APSize,
                 std::vector<uint8_t>& AOut, uint64_t ADataOut = 0, uint32_t AParityOut = 0);
  // A RAID-Z block whose checksum failed, rebuilt leaving out the columns
  // that hold wrong bytes; false when no choice the parity allows matches.
  bool MendRaidZ(PDriveInfo ADriveInfo, const TZFSVdev& AVdev, const TZFSBlkPtr& ABlkPtr, const TZFSDVA& ADva,
                 std::vector<uint8_t>& AStored);
  bool ReadPlain(PDriveInfo ADriveInfo, int32_t AMember, int64_t AOffset, int32_t APSize, int32_t IncDataSector,
                 std::vector<uint8_t>& AOut);
  // ACount bytes from byte AByte of the drive (counted from its first
  // sector) appended to AOut; false when nothing could be read. Blocks are
  // placed in 512-byte units whatever the member's own sector size.
  bool ReadBytes(PDriveInfo ADriveInfo, int64_t AByte, int64_t ACount, std::vector<uint8_t>& AOut);
  // The registry being worked on: the one a pool enumeration was given, else
  // the program's.
  TDrives* Reg() const;

  TDriveInfo FTmpDriveInfo;
  TDrives* FFillIn = nullptr;
  TDrives* FRegistry = nullptr;
};

extern TZFS* ZFS;
