#pragma once
// The UFS1/UFS2 reader (the BSD file systems, either byte order): recognises
// a superblock or a group's copy of it, describes the volume, walks the tree
// from the root inode (with the entries left in the slack of directory
// records), looks for the directories of deleted folders in fragments no
// listed file uses, reads files back through their block maps, and collects
// loose directory blocks during the partition search.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/e_uSectorMagic.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

class TDrives;
class TListingSink;

class TUFS {
 public:
  enum TFileType : uint8_t {
    ftUnknown, ftFIFO, ftCharacterDevice, ftDirectory, ftBlockDevice, ftRegularFile,
    ftSymbolicLink, ftSocket, ftDuplicate
  };
  struct TDataBlock {
    // First fragment; 0: a hole that reads as zeros; kLostRun: fragments
    // whose pointers could not be read, no bytes of which are known.
    int64_t Start = 0;
    int64_t Count = 0;  // fragments
  };
  using TDataBlocks = std::vector<TDataBlock>;
  static constexpr int64_t kLostRun = -1;
  struct TAnalyzedInode {
    TFileType FileType = ftUnknown;
    int64_t Size = 0;
    TDateTime dtCreated = 0, dtModified = 0, dtAccessed = 0;
    bool FileAdded = false;
    TDataBlocks DataBlocks;
  };
  struct TAnalysedGroup {
    std::vector<uint8_t> BlocksBitmap;  // one bit per fragment of the group
  };
  // By group number; only groups in which a fragment was marked have one.
  using TAnalysedGroups = std::map<int64_t, TAnalysedGroup>;
  struct TDirectoryEntry {
    uint32_t Inode = 0;
    bool Deleted = false;
    TFileType FileType = ftUnknown;
    std::string FileName;
  };
  using TDirectoryEntries = std::vector<TDirectoryEntry>;
  // A directory block met by the partition search.
  struct TPartRecDirectoryEntry {
    int64_t SectorNumber = 0;  // in the device's sectors
    bool Added = false;
    TDirectoryEntries DirectoryEntries;
  };
  using TPartRecDirectoryEntries = std::vector<TPartRecDirectoryEntry>;

  TUFS() = default;

  // Recognition and description.
  bool IsPartitionUFS1(TBytesView buf, int64_t AStart);
  bool IsPartitionUFS2(TBytesView buf, int64_t AStart);
  bool GetDriveInfo(PDriveInfo ADriveInfo);
  bool GetDriveInfo(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart);
  static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
  // Where a volume keeps its own superblock: UFS1 at 8 KiB; UFS2 at 64 KiB,
  // or at 8 KiB where it was made with blocks small enough for the boot
  // area to end there (makefs's defaults do so).
  static constexpr int64_t kPrimaryUFS1 = 8192, kPrimaryUFS2 = 65536, kSmallUFS2 = 8192;
  // The byte place of the volume's own superblock, by the one it was
  // described from.
  static int64_t PrimaryPlace(const TDriveInfo* ADriveInfo);
  void GetFirstSectorFromSuperblock(PDriveInfo AParentDrive, PDriveInfo ADriveInfo, int64_t ASuperBlockSector,
                                    bool& ASuperBlockCopy);
  void FillStructure(PDriveInfo ADriveInfo, TUFSStructure& AValue);
  // Parses one superblock of the given kind and byte order into a record.
  bool ParseSuperblock(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart, bool AUFS2, TByteOrder AOrder);
  // Geometry.
  static int64_t GroupBaseOffset(const TDriveInfo* ADriveInfo, int64_t AGroup);
  static int64_t InodeSize(const TDriveInfo* ADriveInfo);
  // Reads bytes at a byte offset from the drive's first sector; what cannot
  // be read stays zero. False when nothing was read.
  static bool ReadBytes(PDriveInfo ADriveInfo, int64_t AByte, int64_t ACount, std::vector<uint8_t>& AResult,
                        int64_t IncDataSector = 0);

  // Inodes, block maps and directories.
  bool ReadInode(PDriveInfo ADriveInfo, bool ADeleted, TAnalyzedInode& AInode, bool ALoadBlocks, int64_t AInodeNumber);
  bool MarkDataBlocks(PDriveInfo ADriveInfo, const TDataBlocks& ARuns, bool AMark);
  bool IsAnalysedDir(bool AAdd, int64_t AFragment);
  bool IsAnalysedInode(bool AAdd, int64_t AInode);
  void ReadDirectoryRuns(PDriveInfo ADriveInfo, const TDataBlocks& ARuns, TDirectoryEntries& AEntries,
                         int64_t& AConsumed, bool ADeleted);
  static bool ParseDirectoryBlock(TBytesView buf, int64_t AStart, int64_t& AConsumed, TDirectoryEntries& AEntries,
                                  bool ACheck, bool AFirst, TByteOrder AOrder);
  static bool IsDirectoryEntryStart(TBytesView buf, int64_t APos, bool APattern, TByteOrder AOrder);
  // Lists a directory's entries ("." and ".." first) under it and walks its
  // folders; with ASink, each file goes there instead of to the found files
  // (ADriveNumber may then be -1: a volume the registry does not hold).
  void AddDirectoryEntries(PDriveInfo ADriveInfo, int32_t ADriveNumber, const TDirectoryEntries& AEntries,
                           bool ADeleted, int ADepth = 0, TListingSink* ASink = nullptr);

  // Analysis.
  void AnalyseSystem(int32_t ADriveNumber);
  void DoBeforeAnalyse(PDriveInfo ADriveInfo);
  void DoAfterAnalyse(PDriveInfo ADriveInfo);
  void FindLostDirectoryBlocks(int32_t ADriveNumber);
  // The misses in a row after which the scan of one group gives up.
  static int64_t MissLimit(int64_t AScannedGroups);
  const TAnalysedGroups& AnalysedGroups() const { return FAnalysedGroups; }
  // Fills the reader-table slots of UFS1 and UFS2.
  void FillReaderSlot(TDrives& ADrives);

  // File data.
  bool LoadDataBlocks(PDriveInfo ADriveInfo, const TFile& AFile);
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart,
                   int64_t ASize, int32_t IncDataSector);
  int64_t GetSizeOnDisk(const TFile& AFile);
  void GetFileFragments(const TFile& AFile, TFileFragments& AResult);
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);
  // How often a block map was decoded for the data cache (tests and the
  // benchmark look at it).
  uint64_t DataBlockLoads = 0;

  // Partition search.
  void PartRecDoBeforeAnalyse();
  void PartRecAnalyseSectors(TBytesView buf, int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecAnalyseForNewDrive(int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecDriveAnalysed(int32_t ADriveNumber);
  void PartRecDoAfterAnalyse(int32_t ADriveNumber);
  const TPartRecDirectoryEntries& PartRecDirectoryEntries() const { return FPartRecDirectoryEntries; }

  // Folders deeper than this below the root are not descended into.
  static constexpr int kMaxDepth = 512;
  // Directory blocks the partition search keeps at most: a disk full of old
  // directories must not fill memory.
  static constexpr size_t kMaxPartRecBlocks = 200000;

 private:
  struct TLastDataBlocks {
    uint64_t DriveId = 0;
    bool Valid = false;
    uint32_t Inode = 0;
    TDataBlocks DataBlocks;
    std::vector<int64_t> Starts;  // file fragment where each run begins
  };
  // The last piece of an inode table read: inodes are read one by one in
  // table order, so one read serves many.
  struct TInodeCache {
    uint64_t DriveId = 0;
    int64_t Byte = -1;
    std::vector<uint8_t> Data;
    // The byte ranges of the piece (from, count) whose sectors could not be
    // read: the inodes there are lost, not free.
    std::vector<std::pair<int64_t, int64_t>> Lost;
  };

  bool ReadInodeBytes(PDriveInfo d, int64_t AByte, int64_t ACount, TBytesView& AView);
  // The bytes of inode N, through the inode cache.
  bool InodeBytes(PDriveInfo d, int64_t N, TBytesView& AView);
  // True when inode N is in use by something other than a file or a folder.
  bool IsSpecialInodeInUse(PDriveInfo d, int64_t N);
  bool BuildBlockMap(PDriveInfo d, TBytesView inode, bool AUFS2, int64_t AFragments, TDataBlocks& ARuns);
  // ALost, when given, tells the pointers of buf that lie in sectors that
  // could not be read.
  bool AddPointers(PDriveInfo d, TBytesView buf, TDataBlocks& ARuns, int64_t& ARemaining, int64_t ACount,
                   int64_t AOffset, int APointerWidth, const std::vector<bool>* ALost = nullptr);
  bool AddIndirect(PDriveInfo d, int ALevel, uint64_t APointer, TDataBlocks& ARuns, int64_t& ARemaining,
                   int APointerWidth, std::unordered_set<int64_t>& ASeen);
  void WalkDirectory(PDriveInfo ADriveInfo, int32_t ADriveNumber, const TDataBlocks& ARuns, int ADepth,
                     TListingSink* ASink);
  void ScanGroupForDirectories(int32_t ADriveNumber, int64_t AGroup, int64_t AIndex, int64_t ACount);
  // A cylinder group's map of free fragments; false when its header cannot
  // be read or is not that group's.
  bool ReadFreeMap(PDriveInfo ADriveInfo, int64_t AGroup, std::vector<uint8_t>& AMap);
  bool IsMarked(const TDriveInfo* d, int64_t AFragment) const;
  bool FileFragmentToVolume(int64_t AFileFragment, int64_t& AVolume, int64_t& ARunLeft) const;
  // The partition search.
  bool PartRecTryDirectoryBlock(TBytesView buf, int32_t ADriveNumber, int64_t ASectorNumber, int64_t& AOffset);
  void AddPartRecDirectoryBlock(int32_t ASubDrive, TPartRecDirectoryEntry& ARecord, bool ACheck);
  void ProcessPartRecDirectoryBlocks(int32_t ASubDrive, bool ACheck);

  TDriveInfo FTmpDriveInfo;
  int64_t FTotalInodeCount = 0;
  int64_t FAnalysedInodeCount = 0;
  std::unordered_set<int64_t> FAnalysedDirs;
  // Inodes handled, one bit each in pages made as inodes of their range are
  // met: a hash set of a million inode numbers took 40 bytes a file.
  class TInodeBits {
   public:
    // Whether n was in; it is from now on when AAdd.
    bool Test(int64_t n, bool AAdd);
    void Clear() { std::vector<std::unique_ptr<uint64_t[]>>().swap(pages_); others_.clear(); }

   private:
    static constexpr int kPageShift = 16;
    std::vector<std::unique_ptr<uint64_t[]>> pages_;
    std::unordered_set<int64_t> others_;  // numbers outside 32 bits, which no entry has
  };
  TInodeBits FAnalysedInodes;
  TAnalysedGroups FAnalysedGroups;
  TLastDataBlocks FLastDataBlocks;
  TInodeCache FInodeCache;
  // The latest inode asked for could not be read: its sector failed (not
  // an inode that is no file's).
  bool FLastInodeLost = false;
  TPartRecDirectoryEntries FPartRecDirectoryEntries;
  TScanGate FPartRecGate;
  size_t FPartRecEntryCount = 0;  // entries of the kept blocks together
  // At the search's end: no volume on the drive lists anything, so the
  // loose blocks' names are of a volume whose records are gone.
  bool FPartRecNoVolume = false;
};

extern TUFS* UFS;
