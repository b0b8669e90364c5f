#pragma once
// The XFS reader: recognises a superblock, describes the volume, walks the
// directory tree from the root inode (with the entries left in the free space
// of directory blocks), reads the old directory contents the internal log
// still holds, and reads files back through their extent lists or B+trees.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/e_uPartRec.h"
#include "engine/e_uSectorMagic.h"
#include "engine/e_uReaders.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

class TDrives;

class TListingSink;

class TXFS {
 public:
  enum TFileType : uint8_t {
    ftUnknown, ftFIFO, ftCharacterDevice, ftDirectory, ftBlockDevice, ftRegularFile,
    ftSymbolicLink, ftSocket
  };
  enum TInodeFormat : uint8_t {
    XFS_DINODE_FMT_DEV, XFS_DINODE_FMT_LOCAL, XFS_DINODE_FMT_EXTENTS, XFS_DINODE_FMT_BTREE,
    XFS_DINODE_FMT_UUID, XFS_DINODE_FMT_RMAP
  };
  struct TInodeCore {
    int64_t SectorNumber = 0;
    uint8_t Version = 0;
    int64_t InodeNumber = 0;  // only version-3 cores carry it
    TFileType FileType = ftUnknown;
    int64_t Size = 0;
    TDateTime dtCreated = 0, dtModified = 0, dtAccessed = 0;
    uint8_t DataForkFormat = XFS_DINODE_FMT_DEV;
    uint32_t DataExtentCount = 0;
    // Size of the data fork in bytes when an attribute fork follows it; 0 when there is none.
    uint16_t ExtAttrOffset = 0;
    // Mode 0: the inode was freed, and its size no longer says the file's.
    bool Freed = false;
    uint32_t LinkCount = 0;
    int64_t Blocks = 0;  // blocks the file holds, its map's included
    // Raised by one when the inode is freed, drawn afresh (version 5) when
    // it is given out again: copies of one inode with different numbers
    // are of different files.
    uint32_t Generation = 0;
    // A file with a name holds the inode now (not freed, linked).
    bool InUse() const { return !Freed && LinkCount > 0; }
  };
  struct TExtent {
    int64_t Block = 0;  // encoded first block; 0: a hole
    int64_t Count = 0;  // blocks; holes may be longer than one record can say
    // Allocated but never written: reads as zeros, the blocks hold stale bytes.
    bool Unwritten = false;
  };
  using TExtents = std::vector<TExtent>;
  struct TFileEntry {
    int64_t Inode = 0;
    TFileType FileType = ftUnknown;
    bool Deleted = false;
    std::string FileName;
    bool Added = false;
  };
  using TFileEntries = std::vector<TFileEntry>;
  // One old directory listing found in the log.
  struct TDirectoryEntry {
    int64_t SectorNumber = 0;
    int64_t Inode = 0;
    TFileEntries FileEntries;
  };
  using TDirectoryEntries = std::vector<TDirectoryEntry>;
  // Blocks already read by one walk; a tree that points back into itself ends.
  using TBlockSet = std::set<int64_t>;

  TXFS() = default;

  // Recognition and geometry.
  bool IsPartition(TBytesView buf, int64_t AStart) const;
  bool GetDriveInfo(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart, TVolumeAccount* AAccount = nullptr);
  bool GetDriveInfo(PDriveInfo ADriveInfo, TVolumeAccount* AAccount = nullptr);
  static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
  static bool BlockNumberToSectorNumber(const TDriveInfo* ADriveInfo, int64_t ABlock,
                                        int64_t& ASectorNumber);
  static bool InodeNumberToSectorNumber(const TDriveInfo* ADriveInfo, int64_t AInode,
                                        uint32_t& AGroup, int64_t& ARelativeInode,
                                        int64_t& ASectorNumber, int32_t& ASectorCount,
                                        int32_t& AOffset);
  void GetFirstSectorFromSuperBlock(PDriveInfo AParentDrive, PDriveInfo ADriveInfo,
                                    int64_t ASuperBlockSector, bool& ASuperBlockCopy);

  // Inode cores and extent maps.
  static bool ParseInodeCore(TBytesView buf, int64_t& APos, TByteOrder AByteOrder,
                             TInodeCore& ACore);
  bool ReadInode(PDriveInfo ADriveInfo, TInodeCore& ACore, bool AListDirectory, TFileType AEntryType,
                 TFileEntries& AEntries, int64_t AInode);
  static void ReadExtentRecords(const TDriveInfo* ADriveInfo, TBytesView buf, bool AFillHoles,
                                TExtents& AExtents, int64_t ACount, int64_t AOffset);
  static bool ReadBtreeBlockHeader(TBytesView buf, uint16_t& ARecordCount, uint16_t& ALevel,
                                   int64_t& AHeaderSize);
  static void ReadBtreePointers(TBytesView buf, int64_t AStart, int64_t ALength,
                                std::vector<int64_t>& APointers, int64_t ACount);
  void LoadBtreeExtents(PDriveInfo ADriveInfo, TBytesView buf, TExtents& AExtents,
                        const TInodeCore& ACore, int64_t AForkOffset, TBlockSet& ASeen);
  bool LoadInodeExtents(PDriveInfo ADriveInfo, TExtents& AExtents, int64_t AInode);
  // The map of AInode in the logged copy of its inode that the transaction
  // at AAt (LogCopyPosition) holds; false when there is none. The kernel
  // clears a removed file's map on the volume, while the log keeps the
  // copies it wrote when the blocks were allocated.
  bool LoadLoggedExtents(PDriveInfo ADriveInfo, TExtents& AExtents, int64_t AInode, int64_t AAt);
  bool CheckAnalysedBlock(bool AAdd, int64_t ABlock);

  // Directories.
  static void ParseShortFormDirectory(TBytesView buf, int64_t AForkStart, TFileEntries& AEntries,
                                      bool ATypeInEntry);
  static uint8_t GetDirectoryBlockType(TBytesView buf, int64_t APos, int64_t& AHeaderSize);
  static void ParseDataEntry(const TDriveInfo* ADriveInfo, TBytesView buf, TFileEntries& AEntries,
                             int64_t& ADirInode, int64_t& AFreeEnd, int64_t& APos);
  static void ParseDataBlock(const TDriveInfo* ADriveInfo, TBytesView buf, TFileEntries& AEntries,
                             int64_t& ADirInode, int64_t AHeaderSize);
  static void ParseBlockDirectory(const TDriveInfo* ADriveInfo, TBytesView buf,
                                  TFileEntries& AEntries, int64_t& ADirInode, int64_t AHeaderSize);
  bool AnalyseDirectoryBlock(PDriveInfo ADriveInfo, TFileEntries& AEntries, int64_t ABlock);
  void AnalyseExtentsDirectory(PDriveInfo ADriveInfo, TBytesView buf, TFileEntries& AEntries,
                               const TInodeCore& ACore, int64_t AForkStart);
  void AnalyseBtreeDirectory(PDriveInfo ADriveInfo, TBytesView buf, TFileEntries& AEntries,
                             const TInodeCore& ACore, int64_t AForkStart);

  // Analysis and tree walk.
  void AnalyseSystem(int32_t ADriveNumber);
  // Fills the reader table's slot of this file system.
  void FillReaderSlot(TDrives& ADrives);
  void DoBeforeAnalyse(PDriveInfo ADriveInfo);
  void DoAfterAnalyse(PDriveInfo ADriveInfo);
  int64_t AnalysedInodeCount() const { return FAnalysedInodeCount; }

  // File data.
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, const TFile& AFile,
                   int64_t AStart, int64_t ASize, int32_t IncDataSector);
  int64_t GetSizeOnDisk(const TFile& AFile);
  void GetFileFragments(const TFile& AFile, TFileFragments& AResult);
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                const TOnFilesGotten& OnFilesGotten);
  // How often an extent list was decoded for the data cache (tests and
  // benchmarks look at it).
  uint64_t ExtentLoads = 0;

  // The log pass, run by AnalyseSystem after the walk.
  void AnalyseLog(int32_t ADriveNumber, bool AReportProgress);
  // Deleted files of a drive whose freed inode no longer records their size
  // take the size the newest copy of their inode in the log gives, and are
  // marked as without data when their extents went with it; returns how
  // many are left without a size (listed empty). The engine tells the user.
  int64_t ApplyLogSizes(int32_t ADriveNumber);
  void SizeDeletedFiles(int32_t ADriveNumber);

  // How many replays of volumes' logs are kept (tests look at it).
  size_t ReplayCount() const { return FReplays.size(); }

  // The partition search of a full analysis: volumes are placed by any
  // group's superblock; loose inode cores and directory blocks give deleted
  // files to the volume around them, or to an XFS sub-drive of their own.
  void PartRecDoBeforeAnalyse();
  void PartRecAnalyseSectors(TBytesView buf, int32_t AParentDrive, int64_t ASectorNumber);
  TScanGate FPartRecGate;
  void PartRecAnalyseForNewDrive(int32_t AParentDrive, int64_t ASectorNumber);
  void PartRecDoAfterAnalyse(int32_t AParentDrive);
  // Collected cores, listings and directory sectors (tests look at them).
  size_t PartRecCoreCount() const { return FPartRecInfo.InodeCores.size(); }
  size_t PartRecListingCount() const { return FPartRecInfo.DirectoryEntries.size(); }
  size_t PartRecDirectorySectorCount() const { return FPartRecInfo.DirectorySectors.size(); }
  // What one search keeps at most: a disk full of old metadata must not
  // fill memory.
  static constexpr size_t kMaxPartRecCores = 1u << 21;
  static constexpr size_t kMaxPartRecEntries = 1u << 21;
  static constexpr size_t kMaxPartRecDirectorySectors = 1u << 20;

  // Inodes deeper than this below the root are not descended into: a damaged
  // volume whose folders lead back into themselves must end.
  static constexpr int kMaxDepth = 512;

 private:
  struct TLastDataExtents {
    uint64_t DriveId = 0;
    bool Valid = false;
    int64_t Inode = 0;
    // The logged copy the map came from (JournalPosition), 0: the volume's inode.
    int64_t LogAt = 0;
    TExtents Extents;
    std::vector<int64_t> Starts;  // file block where each extent begins
  };
  // A deleted entry met during the walk from the root, listed once the live
  // tree is: an inode reused by a live folder keeps its contents under its
  // live name.
  struct TDeferredEntry {
    TFileEntry Entry;
    int64_t Parent = 0;
    int Depth = 0;
  };
  struct TLogRecord {
    std::vector<uint8_t> Data;
    bool LittleEndian = false;
    uint64_t Lsn = 0;  // cycle and block: later records have greater ones
    int64_t Ops = 0;   // operations the record holds
  };
  // A transaction joined from the operations of the records it runs over.
  struct TLogTransaction {
    std::vector<std::vector<uint8_t>> Regions;
    int64_t At = 0;  // byte of the log where the record it began in lies
    bool LittleEndian = false;
  };
  struct TLogJoin {
    std::map<uint32_t, TLogTransaction> Open;
    // Bytes held: of the open transactions, or (Cumulative) of all joined.
    int64_t Kept = 0;
    bool Cumulative = false;
    int64_t Unusable = 0, Committed = 0;
    // Only the transaction Only is joined.
    bool OnlyOne = false;
    uint32_t Only = 0;
  };
  // A regular file's size as a logged copy of its inode gave it, and where
  // the newest copy that maps its blocks lies (1 + the byte its log record
  // starts at within the log; 0: none).
  struct TLoggedSize {
    uint32_t Generation = 0;
    uint64_t Lsn = 0;
    int64_t Size = 0;
    uint64_t MapLsn = 0;
    int64_t MapAt = 0;
  };

  // Reads count bytes at a byte offset from the drive's first sector; bytes
  // that cannot be read stay zero.
  // ACount bytes into ADest: straight from the drive when they are whole
  // sectors, else through a buffer kept from call to call.
  // The bytes of one inode at a byte offset, through the cached cluster.
  bool ReadInodeBytes(PDriveInfo d, int64_t AByteOffset, std::vector<uint8_t>& AResult);
  bool ReadBytesInto(PDriveInfo d, int64_t AByteOffset, int64_t ACount, uint8_t* ADest, int32_t IncDataSector = 0);
  bool ReadBytes(PDriveInfo d, int64_t AByteOffset, int64_t ACount, std::vector<uint8_t>& AResult,
                 int32_t IncDataSector = 0);
  bool ReadBlock(PDriveInfo d, int64_t ABlock, int64_t ABytes, std::vector<uint8_t>& AResult);
  // Byte position of an encoded block from the drive's first sector.
  static bool BlockNumberToByte(const TDriveInfo* d, int64_t ABlock, int64_t& AByte);
  void LoadBtreeNodeExtents(PDriveInfo ADriveInfo, int AParentLevel, TExtents& AExtents,
                            int64_t ABlock, TBlockSet& ASeen);
  bool LoadExtents(PDriveInfo d, TBytesView buf, const TInodeCore& core, int64_t forkPos,
                   TExtents& AExtents, TBlockSet& ASeen);
  void AnalyseDirectoryBtreeNode(PDriveInfo ADriveInfo, int AParentLevel, TFileEntries& AEntries,
                                 int64_t ABlock);
  void AnalyseRootDirectory(int32_t ADriveNumber);
  void AnalyseInode(int32_t ADriveNumber, const TFileEntry& AEntry, bool ADeleted,
                    int64_t AParentInode, int ADepth);
  void AddFoundFile(const TFileInfo& AInfo, int64_t AParent);
  bool LoadLastDataExtents(PDriveInfo ADriveInfo, const TFile& AFile);
  // The extent holding a file block: its disk block (0 for a hole), whether
  // it was never written, and how many blocks of the extent follow it.
  bool FileBlockToDiskBlock(int64_t AFileBlock, int64_t& ADiskBlock, bool& AUnwritten,
                            int64_t& ARunLeft) const;
  void GetFilesWalk(PDriveInfo d, int64_t AInode, int64_t AParent, TFileType AType, const std::string& AName,
                    int ADepth, TListingSink& ASink);

  bool ReadLogRecordHeader(PDriveInfo d, int64_t& AHeaderSize, std::vector<uint32_t>& ACycles,
                           bool& ALittleEndian, int64_t& ADataLength, uint64_t& ALsn, int64_t APos);
  bool ReadLogRecord(PDriveInfo d, TLogRecord& ARecord, int64_t& APos);
  // The byte of the log at or after AFrom where the next whole record
  // header lies; -1: none before the log's end.
  int64_t NextLogHeader(PDriveInfo d, int64_t AFrom);
  // Adds the operations of the record at byte AAt of the log to the
  // transactions they belong to; each one whose commit the record holds
  // goes to AOnCommit. False once more bytes are held than a log may keep.
  static bool JoinLogRecord(const TLogRecord& ARecord, int64_t AAt, TLogJoin& J,
                            const std::function<void(uint32_t, const TLogTransaction&)>& AOnCommit);
  // The items of a joined transaction: their type, first region and region
  // count; false when one does not fit in it.
  static bool ForEachLoggedItem(const std::vector<std::vector<uint8_t>>& ARegions, TByteOrder AByteOrder,
                                const std::function<void(uint64_t, size_t, int64_t)>& AItem);
  // The JournalPosition of a copy logged by transaction ATransaction, which
  // began in the record at byte ARecordAt of the log.
  static int64_t LogCopyPosition(int64_t ARecordAt, uint32_t ATransaction);
  void LoggedDirectoryBlocks(PDriveInfo d, const std::vector<std::vector<uint8_t>>& ARegions, size_t AItem,
                             int64_t ACount, TDirectoryEntries& ADirEntries);
  void LoggedInode(PDriveInfo d, const std::vector<std::vector<uint8_t>>& ARegions, size_t AItem, int64_t ACount,
                   TByteOrder AByteOrder, TDirectoryEntries& ADirEntries);
  // The map a logged data fork region (extent records or a btree root) gives.
  void LoggedMap(PDriveInfo d, TBytesView ARegion, const TInodeCore& ACore, uint32_t AKind, int64_t ALength,
                 TExtents& AExtents);

  // The log as the kernel's mount replays it: the newest committed copy of
  // each logged metadata buffer (its logged 128-byte chunks) and inode, by
  // byte position in the volume, laid over the volume's blocks whenever the
  // reader reads metadata. One per volume, made the first time it is read.
  struct TReplayBuffer {
    std::vector<uint8_t> Data;
    std::vector<uint8_t> Logged;  // per 128-byte chunk
  };
  struct TReplayInode {
    std::vector<uint8_t> Core;  // in the volume's byte order
    std::vector<uint8_t> Fork;  // the data fork as the volume lays it out
    bool HasFork = false;
    uint64_t Lsn = 0;
  };
  struct TReplay {
    uint64_t DriveId = 0;
    int64_t FirstSector = -1;
    std::map<int64_t, TReplayBuffer> Buffers;
    int64_t MaxBuffer = 0;
    std::map<int64_t, TReplayInode> Inodes;
    // Transactions the log ends in without their commit, and logged changes
    // that could not be read: told on the drive's record.
    int64_t Uncommitted = 0, Unusable = 0;
  };
  const TReplay* ReplayOf(PDriveInfo d);
  void BuildReplay(PDriveInfo d, TReplay& r);
  void ApplyTransaction(PDriveInfo d, TReplay& r, const std::vector<std::vector<uint8_t>>& regions, bool little,
                        uint64_t lsn);
  void ApplyBufferItem(TReplay& r, const std::vector<std::vector<uint8_t>>& regions, size_t i, int64_t count,
                       TByteOrder order);
  void ApplyInodeItem(PDriveInfo d, TReplay& r, const std::vector<std::vector<uint8_t>>& regions, size_t i,
                      int64_t count, bool little, uint64_t lsn);
  void ApplyReplayBuffers(const TReplay& r, int64_t AByteOffset, int64_t ACount, uint8_t* ADest) const;
  void ApplyReplayInode(const TReplay& r, int64_t AByteOffset, std::vector<uint8_t>& AInode) const;
  std::vector<TReplay> FReplays;
  bool FReplaying = false;

  // The collections of one partition search. Cores are ordered by inode
  // number (the first found wins); listings are met by the inode numbers of
  // their entries through an index, not by walking them all.
  struct TPartRecInfo {
    std::map<int64_t, TInodeCore> InodeCores;
    TDirectoryEntries DirectoryEntries;
    std::vector<int64_t> DirectorySectors;
    // entry inode -> (listing, entry) of every collected entry.
    std::multimap<int64_t, std::pair<size_t, size_t>> EntriesByInode;
    // (sector, directory inode) -> listing.
    std::map<std::pair<int64_t, int64_t>, size_t> ListingAt;
    size_t EntryCount = 0;
    // (inode, name) of what each found volume lists already: the scan meets
    // a live folder's later data blocks, which have no "." entry, and
    // their entries must not come back as lost deleted files.
    std::map<int32_t, std::set<std::pair<int64_t, std::string>>> Listed;
    // Sectors of the directory blocks the found volumes' walks read. A
    // version 4 block names no owner: one of these is a live folder's,
    // whose entries (the deleted ones in its free space too) the walk
    // listed under that folder, and it is not taken again as a lost one.
    std::set<int64_t> WalkedDirectorySectors;
  };
  void PartRecClear();
  void PartRecAnalyseInodeCore(int32_t AParentDrive, TBytesView buf, int64_t ASector, int64_t AOffset);
  void PartRecAnalyseDirectoryBlock(int32_t AParentDrive, TBytesView buf, int64_t ASector, int64_t AOffset);
  bool PartRecAddInodeCore(const TInodeCore& ACore);
  const TInodeCore* PartRecFindInodeCore(int64_t AInode) const;
  // Returns the listing's place, or -1 when it was not kept.
  int64_t PartRecMergeDirectory(TDirectoryEntry&& AListing);
  void PartRecAddFile(int32_t ADrive, const TInodeCore& ACore, bool ACheckLocation, TFileEntry& AEntry,
                      int64_t ADirInode);
  void PartRecAddDirectoryFiles(int32_t ADrive, size_t AListing, bool ACheckLocation, bool ASkipAdded);
  void PartRecAddInodeFiles(int32_t ADrive, const TInodeCore& ACore);
  void PartRecAnalyseDrive(int32_t ADrive);
  void PartRecCloseDrives(int32_t AParentDrive, bool AAll, int64_t ASector);
  void PartRecAddLeftEntries(int32_t AParentDrive);
  void PartRecAddBareEntry(int32_t ADrive, const TFileEntry& AEntry, int64_t ADirInode);
  std::vector<int32_t> PartRecOpenDrives(int32_t AParentDrive) const;

  TPartRecInfo FPartRecInfo;
  TBlockSet FAnalysedBlocks;
  // Directory inodes whose contents the walk has listed.
  std::unordered_set<int64_t> FWalkedDirectories;
  std::vector<TDeferredEntry> FDeferred;
  // Freed inodes of regular files the walk listed, and the sizes the log's
  // copies of inodes give, newest copy first.
  // The sizes are kept per generation of the inode: one inode number
  // given out again held several files, each its own size and map.
  std::map<int64_t, uint32_t> FSizeNotRecorded;  // inode -> its generation now
  std::map<int64_t, std::vector<TLoggedSize>> FLoggedSizes;
  // Per inode, the generations of regular files the log holds copies of,
  // and whether every copy of one showed it empty (size 0, no blocks).
  std::map<int64_t, std::vector<std::pair<uint32_t, bool>>> FLoggedEmpty;
  // Inodes named by the live tree; deleted regular files whose inode a
  // live file holds now (-> that file's generation); and per inode the
  // deleted names that point at it (a key of one, or many).
  std::unordered_set<int64_t> FLiveInodes;
  std::unordered_set<uint64_t> FLiveNames;
  std::map<int64_t, uint32_t> FReusedInodes;
  struct TDeletedNames {
    uint64_t Key = 0;
    bool Many = false;
  };
  std::map<int64_t, TDeletedNames> FDeletedNames;
  // Folders removed whole that the analysis met (by a deleted name, or as
  // the folder of deleted files the log names): their freed inodes no
  // longer record their files, so only what the log holds is listed.
  std::set<int64_t> FDeletedFolders;
  void NoteDeletedFolders(PDriveInfo d);
  // The logged copy the deleted name of AInode is read by, or none when
  // the log cannot tell whose file it was: AHeld, a live file of
  // generation AGeneration holds the inode now (the copy must be the one
  // other file the log knows); else the inode was freed as AGeneration,
  // one more than its last file's.
  const TLoggedSize* LoggedCopyFor(int64_t AInode, bool AHeld, uint32_t AGeneration) const;
  // The file a freed inode of generation AFreedGeneration held last was
  // empty: the log's copies of it all say so and its fork kept no block.
  bool WasEmpty(PDriveInfo d, int64_t AInode, uint32_t AFreedGeneration);
  void ClearWalkSets();
  uint64_t FLogLsn = 0;
  // Where the transaction being read lies (LogCopyPosition), and the inode
  // whose logged map LoadLoggedExtents wants from it (0: the log pass).
  int64_t FLogCopyAt = 0;
  int64_t FLogMapInode = 0;
  TExtents* FLogMap = nullptr;
  bool FDeferDeleted = false;
  int64_t FAnalysedInodeCount = 0;
  TLastDataExtents FLastDataExtents;
  // The latest inode cluster read: a directory's inodes lie side by side,
  // and one read of the cluster serves all of them.
  struct TInodeCluster {
    uint64_t DriveId = 0;
    int64_t FirstSector = -1;
    int64_t Start = -1;
    std::vector<uint8_t> Data;
    // Sectors of the cluster that could not be read (absolute): the
    // inodes in them are lost, not zeros.
    std::vector<std::pair<int64_t, int64_t>> Lost;
  };
  TInodeCluster FInodeCluster;
  // The volume's free blocks as its free-space trees (by block number)
  // list them: runs of linear blocks, sorted. A deleted file's old map is
  // only read where every block of it is free: a block in use is another
  // file's now. Made once per volume and analysis.
  struct TFreeSpace {
    uint64_t DriveId = 0;
    int64_t FirstSector = -1;
    bool Known = false;
    std::vector<std::pair<int64_t, int64_t>> Runs;
  };
  TFreeSpace FFreeSpace;
  void LoadFreeSpace(PDriveInfo d);
  bool BlocksFree(PDriveInfo d, const TExtents& AExtents);
  // The inode chunks the inode trees list, by their first inode number,
  // with their masks of free inodes. When every inode of a chunk is freed
  // the chunk goes and its inodes are never written again: their cores
  // still look in use, so only the tree tells who holds an inode.
  struct TInodeTree {
    uint64_t DriveId = 0;
    int64_t FirstSector = -1;
    bool Known = false;
    std::map<int64_t, uint64_t> Chunks;
  };
  TInodeTree FInodeTree;
  void LoadInodeTree(PDriveInfo d);
  // A file holds AInode now: allocated in its group's inode tree (the
  // core's word where the tree cannot be read).
  bool InodeHeld(PDriveInfo d, const TInodeCore& ACore, int64_t AInode);
  // The last inode read failed because its sector could not be read (not
  // because the bytes there are no inode).
  bool FLastInodeLost = false;
};

extern TXFS* XFS;
