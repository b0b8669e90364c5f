#pragma once
// The ext2/ext3/ext4 reader: recognises a superblock, describes the volume,
// walks the directory tree (with the deleted records left in directory
// blocks) and reads files back through block maps or extent trees.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/e_uSectorMagic.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

class TDrives;
class TListingSink;

class TExtX {
 public:
  enum TFileType : uint8_t {
    ftUnknown, ftFIFO, ftCharacterDevice, ftDirectory, ftBlockDevice, ftRegularFile,
    ftSymbolicLink, ftSocket
  };
  struct TDataBlock {
    // 0: a hole that reads as zeros; kLostRun: blocks an unreadable map
    // block names, unreadable for the file.
    int64_t Start = 0;
    int64_t Count = 0;
  };
  using TDataBlocks = std::vector<TDataBlock>;
  static constexpr int64_t kLostRun = -1;
  struct TAnalyzedInode {
    TFileType FileType = ftUnknown;
    int64_t Size = 0;
    TDateTime dtAccessed = 0, dtInodeChanged = 0, dtModified = 0;
    bool FileAdded = false;
    TDataBlocks DataBlocks;
    // Links left and no time of freeing: the inode was in use when written.
    bool Linked = false;
    // The data of an inode that keeps it inside itself: the 60 bytes of
    // i_block, then the value of its system.data attribute; or a short
    // symbolic link's target text, kept where the block map would be.
    bool Inline = false;
    std::vector<uint8_t> InlineData;
  };
  struct TDirectoryEntry {
    uint32_t Inode = 0;
    bool Deleted = false;
    TFileType FileType = ftUnknown;
    std::string FileName;
  };
  using TDirectoryEntries = std::vector<TDirectoryEntry>;
  struct TZeroedFile {
    int64_t FirstCluster = 0;
    int32_t FileNumber = -1;
    int32_t DataBlocksCount = 0;
    // The journal holds a copy of the inode from while the file was live,
    // empty: a deleted file that was empty lost nothing.
    bool SeenEmptyLive = false;
    // Another listed name names this inode too (a renamed or moved file, a
    // second link, or a later file that took the freed number): a copy of
    // the inode is this name's only when the journal ties its generation
    // to the name (Tied, Generation), and only a copy of a transaction from
    // the first whose folder copy lists the name live (From) to the first
    // after the last such one whose folder copy lists another name live on
    // the inode (Until, 0: none): the inode's other copies are of the file
    // while it had another name, whose bytes this name never held.
    bool Shared = false;
    bool Tied = false;
    uint32_t Generation = 0;
    uint32_t From = 0;
    uint32_t Until = 0;
  };
  struct TZeroedDrive {
    int32_t DriveNumber = -1;
    // In rising inode order, one record a listed file, once Sort has run
    // (the records of one inode Shared when there are several). Files
    // come as they are found, mostly in that order: those that do not are
    // put in place by Sort before the list is searched, not one by one (a
    // million empty files took a minute of moves).
    std::vector<TZeroedFile> ZeroedFiles;
    bool Unsorted = false;
    // The first record of a file is kept.
    void Sort();
  };
  // A directory block the partition search met: the device sector it starts
  // at, and whether some volume listed its entries.
  struct TPartRecDirectoryEntry {
    int64_t SectorNumber = 0;
    bool Added = false;
    TDirectoryEntries DirectoryEntries;
  };

  TExtX() = default;

  // Recognition and description (volume).
  bool IsPartition(TBytesView buf, int64_t AStart) const;
  TFileSystem GetFileSystem(TBytesView buf, int64_t AStart) const;
  // Fills the reader-table slots of Ext2, Ext3 and Ext4.
  void FillReaderSlot(TDrives& ADrives);
  bool GetDriveInfo(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart, bool AdditionalCheck);
  bool GetDriveInfo(PDriveInfo ADriveInfo, bool AFillTable, bool AdditionalCheck);
  static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
  // The file system a superblock copy in group 1 describes; fsUnknown when
  // there is none that holds together.
  TFileSystem RecogniseBackup(PDriveInfo ADriveInfo);
  void GetFirstSectorFromSuperblock(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart,
                                    bool& ACopy) const;
  int64_t GetMainGroupDescriptorsLocation(const TDriveInfo* ADriveInfo) const;
  // The block that holds descriptor block AIndex of a volume of AGroups
  // groups (its copy with ACopy); -1 when there is none.
  int64_t GroupDescriptorBlock(const TDriveInfo* ADriveInfo, int64_t AIndex, int64_t AGroups, bool ACopy) const;
  // Group g begins at this block: groups count from block 1 on volumes of
  // 1 KiB blocks, whose block 0 holds the boot area and the superblock.
  static int64_t FirstDataBlock(const TExtXInfo& AInfo);
  static int64_t FirstBlockOfGroup(const TExtXInfo& AInfo, int64_t AGroup);
  // The group a block lies in; -1 before the first group.
  static int64_t GroupOfBlock(const TExtXInfo& AInfo, int64_t ABlock);
  static bool GroupHoldsSuperblock(const TExtXInfo& AInfo, int64_t AGroup);
  void FillGroups(PDriveInfo ADriveInfo, bool AFillDataBitmap, TExtXGroups& AGroups);
  static int64_t BlockToSector(const TDriveInfo* ADriveInfo, int64_t block);
  void ReadInodeBitmap(PDriveInfo ADriveInfo, int64_t group);
  bool IsInodeFree(PDriveInfo ADriveInfo, bool load, uint32_t inode);
  // Whether the volume's inode bitmap gives the inode out (false where it could not be read).
  bool IsInodeInUse(PDriveInfo ADriveInfo, uint32_t inode);
  void MarkDataBlocks(PDriveInfo ADriveInfo, TDataBlocks& runs);
  bool IsBlockVisited(const TDriveInfo* ADriveInfo, int64_t block) const;
  // Whether the volume's block bitmap, as the kernel's replay of the
  // journal leaves it, gives a block out now: 1 yes, 0 no, -1 not known (no
  // group holds it, or its bitmap cannot be read).
  int BlockInUse(PDriveInfo ADriveInfo, int64_t ABlock);
  // Whether a listed file's runs may name blocks that are another file's
  // now: a deleted file's, unless they come from its own inode and the
  // volume still gives that inode out (a name removed beside a hard link
  // that stays, a live folder's block the scan found: the blocks are that
  // inode's). A deleted file's block the bitmap gives out is not read as
  // its own: the volume has handed it on.
  bool MayHoldOthersBlocks(PDriveInfo ADriveInfo, const TFile& AFile);
  // How many of the listed deleted files of a drive lie, wholly or in part,
  // in blocks the volume gives out now; told on the drive after the
  // analysis.
  int64_t CountDeletedInTakenBlocks(int32_t ADriveNumber);
  void NoteDeletedInTakenBlocks(int32_t ADriveNumber);

  // Inodes, block maps and extent trees.
  bool ReadInode(PDriveInfo ADriveInfo, uint32_t n, TAnalyzedInode& AInode);
  bool DecodeInode(PDriveInfo ADriveInfo, TBytesView buf, TAnalyzedInode& AInode, int64_t APosition);
  // Whether the inode record at APosition has links left and no time of
  // freeing: it was in use when written.
  static bool InodeLinked(TBytesView buf, int64_t APosition);
  // Why a deleted file of this size and map has nothing to read: the
  // kernel zeroes a removed inode's size, and its block map with it or
  // alone (an extent tree keeps its header and loses every entry; block
  // pointers become zeros).
  static TDataGone DeletedDataGone(int64_t ASize, bool AInline, const TDataBlocks& ARuns);
  // The entries of a directory kept inside its inode, "." and ".." first.
  void ParseInlineDirectory(uint32_t AInode, const std::vector<uint8_t>& AData, TDirectoryEntries& AEntries) const;

  // Directory blocks and the analysis walk.
  void AnalyseSystem(int32_t ADriveNumber);
  void DoBeforeAnalyse(PDriveInfo ADriveInfo);
  void DoAfterAnalyse(PDriveInfo ADriveInfo);
  // Whether a block begins as a folder's first block does: "." and "..".
  static bool StartsDirectory(TBytesView ABlock);
  bool ParseDirectoryBlock(TBytesView buf, int64_t position, int64_t& consumed,
                           TDirectoryEntries& entries, bool AScanMode, bool ACheckStart) const;
  // In scan mode, AOwnEntries (when given) receives how many of the entries
  // belong to the directory the run starts with; those after it come from
  // blocks past what that directory's index names.
  void ReadDirectoryRuns(PDriveInfo ADriveInfo, const TDataBlocks& runs, bool AScanMode,
                         TDirectoryEntries& entries, size_t* AOwnEntries = nullptr);
  const std::vector<TZeroedDrive>& ZeroedDrives() const { return FZeroedDrives; }
  // The volume's tree (or its root folder alone) from the root inode down,
  // without adding anything to the found files: each file goes to the
  // callback as it is read, which may end the walk.
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);

  // Directory blocks the walk did not reach, found by their first records
  // in the data areas of the groups that hold data.
  void FindLostDirectoryBlocks(int32_t ADriveNumber);
  void ScanGroupForDirectories(int32_t ADriveNumber, int64_t AGroup, int64_t AGroupsWithData, int64_t AIndex);
  // The blocks of a group's data area that may hold a lost directory, one bit
  // each from the area's first block: those no walked directory holds, and
  // of those the ones free by the volume's block bitmap or held by no file
  // the walk found.
  void LostDirectoryCandidates(PDriveInfo ADriveInfo, int64_t AGroup, std::vector<uint8_t>& ABits);
  // Marks the blocks of a file the walk found as held by it.
  void MarkFileBlocks(const TDriveInfo* ADriveInfo, const TDataBlocks& runs);
  // Device reads the lost-directory scan made (tests look at it).
  uint64_t ScanReads = 0;
  // Attempts in a row that may find nothing before a group's scan ends.
  static int64_t LostDirectoryMissLimit(int64_t AGroupsWithData);

  // The journal pass: older copies of inode-table blocks in the journal give
  // files the walk found emptied their size and block map back.
  void RunJournalPass(int32_t ADriveNumber, bool AProgress);
  bool ReadJournalSuperblock(int32_t ADriveNumber);
  void ReadJournalBytes(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, int64_t ASize, int64_t AStart);
  void AnalyseJournal(int32_t ADriveNumber, bool AProgress);
  // Whether a block opens as every journal block does (the journal's magic).
  static bool HasJournalMagic(TBytesView ABlock);
  // Appends the home blocks of a descriptor block's tags to APending.
  // AEscaped, when given, gets for each tag whether its copy's first four
  // bytes were replaced (they held the journal's magic).
  static void ParseDescriptorBlock(const TExtXJournal& AJournal, TBytesView ABlock, std::vector<int64_t>& APending,
                                   std::vector<bool>* AEscaped = nullptr);
  // A logged copy of inode-table blocks: gives the emptied files among its
  // inodes their size and map; ALivesOnly, only notes the generations the
  // inodes several names share were linked with, for TieSharedInodes.
  void AnalyseJournalBlock(int32_t ADriveNumber, TBytesView ABlock, int64_t AHomeBlock, int64_t APosition,
                           uint32_t ASequence, bool ALivesOnly);
  // Ties each name that shares its inode with another to the generation the
  // inode had in a transaction whose copy of a folder block lists that name
  // live on it (both copies show one moment: the transaction's end).
  void TieSharedInodes(TZeroedDrive& AZeroed);
  // A logged copy of a folder block: the names it held that the volume no
  // longer lists come back as deleted, under the folder the copy belongs to
  // (the one its "." names, or the one whose walked runs hold its home
  // block); a copy whose folder is not known is passed by.
  void AnalyseJournalFolderBlock(int32_t ADriveNumber, TBytesView ABlock, int64_t AHomeBlock, uint32_t ASequence);
  // Of the journal pass: the names the folder copies list live on an inode
  // free now, and the generations the inode copies show it linked with,
  // each with its transaction.
  struct TLoggedName {
    uint32_t Sequence = 0;
    uint32_t Inode = 0;
    std::string Name;
  };
  struct TLoggedLife {
    uint32_t Sequence = 0;
    uint32_t Inode = 0;
    uint32_t Generation = 0;
  };
  std::vector<TLoggedName> FLoggedNames;
  std::vector<TLoggedLife> FLoggedLives;
  // The journal as the kernel replays it at mount, kept per drive: the
  // newest copy each committed transaction logged of a block, by its home
  // block, less the copies a later revoke record cancels. Nothing is written
  // back: the reads of the volume's metadata take these copies instead.
  struct TReplay {
    uint64_t DriveId = 0;
    int64_t FirstSector = 0;
    TDataBlocks JournalRuns;  // where the journal's blocks lie
    // Home block -> the journal block holding its newest copy; negative
    // (~block) where the copy's first four bytes were escaped.
    std::map<int64_t, int64_t> Copies;
    int64_t Transactions = 0;  // committed and not yet written back
    bool Incomplete = false;   // the last one was begun, not committed
    // Fast commits after the last committed transaction, which the kernel
    // replays and this reader does not.
    bool FastCommitsUnread = false;
  };
  const TReplay& ReplayOf(PDriveInfo ADriveInfo);
  // Tells on the drive's record what of the journal is read as the kernel
  // replays it, and what is not (a last transaction never committed, fast
  // commits): the plain analysis and the search's volumes alike.
  void NoteJournalState(PDriveInfo ADriveInfo);
  // Lays the replayed copies over sectors read from the volume: ASector
  // counts from the volume's start.
  void OverlayReplay(PDriveInfo ADriveInfo, int64_t ASector, int64_t ASectors, uint8_t* ABuf);
  // The first inode a block of the inode tables holds; -1 when the block is
  // not one of them.
  static int64_t FirstInodeOfBlock(const TExtXInfo& AInfo, int64_t ABlock);

  // File data.
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, const TFile& AFile,
                   int64_t AStart, int64_t ASize, int32_t IncDataSector);
  int64_t GetSizeOnDisk(const TFile& AFile);
  void GetFileFragments(const TFile& AFile, TFileFragments& AResult);
  bool LoadDataBlocks(PDriveInfo ADriveInfo, const TFile& AFile);

  // The partition search: volumes met at their superblocks, and the
  // directory blocks met anywhere listed on the volumes that hold them.
  bool IsLoggedSuperblock(const TDriveInfo& AParent, const TDriveInfo& ACandidate, TBytesView buf, int64_t AStart,
                          int64_t AHeader);
  bool GetPartRecCandidate(const TDriveInfo& AParent, TDriveInfo& ACandidate, TBytesView buf, int64_t AStart,
                           int64_t AHeaderSector, bool& ACopy);
  static bool PartRecIsSameDrives(const TDriveInfo& ADrive1, const TDriveInfo& ADrive2);
  void PartRecDoBeforeAnalyse();
  void PartRecAnalyseSectors(TBytesView buf, int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecAnalyseForNewDrive(int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecDriveAnalysed(int32_t ADriveNumber);
  void PartRecDoAfterAnalyse(int32_t ADriveNumber);
  const std::vector<TPartRecDirectoryEntry>& PartRecDirectoryEntries() const { return FPartRecDirectoryEntries; }
  // Directory blocks the search met past what it keeps.
  uint64_t PartRecDroppedBlocks = 0;

  // Counts device reads of inode ranges (tests look at it).
  uint64_t InodeRangeReads = 0;

 private:
  struct TLastInodeData {
    uint64_t DriveId = 0;
    int64_t Sector = 0;
    std::vector<uint8_t> buf;
    // Sectors of the range that could not be read (first, count): the
    // inodes in them are lost, the others of the range are not.
    std::vector<std::pair<int64_t, int64_t>> Lost;
  };
  struct TLastDataBlocks {
    uint64_t DriveId = 0;
    uint32_t Inode = 0;
    // Where in the journal the inode copy lies that gave the runs; 0: the
    // live inode. A copy never shares runs with the inode it copies.
    int64_t JournalPosition = 0;
    TDataBlocks DataBlocks;
    bool Inline = false;
    std::vector<uint8_t> InlineData;
  };
  // Mapping state of one inode.
  struct TMapper;
  // A run of blocks of a folder the walk read: Logical is the first one's
  // place within the folder.
  struct TFolderRun {
    int64_t Start = 0, Count = 0, Logical = 0;
    uint32_t Inode = 0;
  };
  void NoteFolderRuns(uint32_t AInode, const TDataBlocks& ARuns);
  // The walked folder run that holds a block; null when none does, or when
  // two folders claim it.
  const TFolderRun* FolderRunOf(int64_t ABlock);

  // Reads and decodes the superblock at a sector of the volume; a copy is
  // looked for at the start of group 1 when the first one cannot be read.
  bool ReadSuperblock(PDriveInfo ADriveInfo, int64_t sector, bool AdditionalCheck);
  bool ReadBackupSuperblock(PDriveInfo ADriveInfo, bool AdditionalCheck);
  bool ReadInodeSectors(PDriveInfo ADriveInfo, int64_t count, size_t& slot, int64_t& offset,
                        int64_t sector);
  // The tree from the root inode down. With ASink, each file goes there
  // instead of to the found files (ADriveNumber may then be -1: a volume the
  // registry does not hold).
  void WalkTree(PDriveInfo ADriveInfo, int32_t ADriveNumber, TListingSink* ASink);
  // Lists a directory's entries ("." and ".." first) under it; the folders
  // among them that may be walked go to subdirs.
  void AddDirectoryEntries(PDriveInfo ADriveInfo, int32_t ADriveNumber, const TDirectoryEntries& entries,
                           bool AFromScan, std::vector<uint32_t>* subdirs, TListingSink* ASink = nullptr,
                           int64_t AScanBlock = 0);
  void AddZeroedFile(int32_t ADriveNumber, int32_t fileIndex, int64_t inode);
  // Adds a listed entry to the found files (a removed one of no size kept
  // for the journal's copies of its inode); false when the analysis stops.
  bool AddFoundEntry(int32_t ADriveNumber, const TFileInfo& AInfo, int64_t AParent, bool AFromScan);
  // Lists the removed names held back for an inode in use that no live name
  // of the analysis reached.
  void AddPendingInUse(int32_t ADriveNumber);
  void ApplyJournalInode(int32_t ADriveNumber, TZeroedFile& AEntry, int64_t APosition, int64_t ASize);
  void ClearInodeCache();
  void AddPartRecDirectoryBlock(int32_t ADriveNumber, TPartRecDirectoryEntry& ARecord, bool ACheck);
  void ProcessPartRecDirectoryBlocks(int32_t ADriveNumber, bool ACheck);
  void RemoveZeroedDrive(int32_t ADriveNumber);

  std::vector<TLastInodeData> FLastInodeDatas;
  int32_t FLastInodeDataNumber = 0;
  TLastDataBlocks FLastDataBlocks;
  // The journal's own map, kept apart: every file whose map comes from a
  // copy of its inode in the journal reads the journal between its own
  // reads, and the journal's map read again each time would count the map
  // blocks that cannot be read (the journal's loss, noted when the volume
  // was listed) as bytes of that file.
  TLastDataBlocks FJournalDataBlocks;
  std::vector<TZeroedDrive> FZeroedDrives;
  std::vector<TFolderRun> FFolderRuns;
  std::vector<TReplay> FReplays;
  // The block bitmaps read so far, per volume, by group (an empty map: the
  // group's bitmap cannot be read); dropped with the volume's replay, and
  // whole once kMaxCachedBitmaps groups are kept.
  struct TBlockBitmaps {
    uint64_t DriveId = 0;
    int64_t FirstSector = 0;
    std::map<int64_t, std::vector<uint8_t>> Groups;
  };
  std::vector<TBlockBitmaps> FBlockBitmaps;
  // Set while a file's map is read that may name blocks of other files.
  bool FCheckTreeBlocks = false;
  const std::vector<uint8_t>& BlockBitmapOf(PDriveInfo ADriveInfo, int64_t AGroup);
  bool FBuildingReplay = false;
  bool ReadJournalHeader(PDriveInfo ADriveInfo);
  void BuildReplay(PDriveInfo ADriveInfo, TReplay& AReplay);
  // One journal block through the journal's runs; false when it lies past
  // them or cannot be read.
  bool ReadReplayBlock(PDriveInfo ADriveInfo, const TReplay& AReplay, int64_t ABlock, std::vector<uint8_t>& AOut);
  bool FFolderRunsSorted = true;
  std::vector<TPartRecDirectoryEntry> FPartRecDirectoryEntries;
  TScanGate FPartRecGate;
  size_t FPartRecEntryCount = 0;  // entries of the kept blocks together
  // At the search's end: no volume on the drive lists anything, so the
  // loose blocks' names are of a volume whose records are gone.
  bool FPartRecNoVolume = false;
  int64_t FTotalFolders = 0;
  int64_t FAnalyzedFolders = 0;
  bool FParseTypeInDir = true;
  // The lost-directory scan reads the volume ahead in large pieces and
  // takes its blocks from there; a piece that does not read cleanly is
  // dropped and its blocks read one by one, as before.
  std::vector<uint8_t> FScanWindow;
  const TDriveInfo* FScanWindowDrive = nullptr;
  int64_t FScanWindowFirst = -1, FScanWindowCount = 0;
  // The piece read ahead ends before this block: the next one the scan
  // does not look at.
  int64_t FScanSpanEnd = 0;
  // A piece that did not read cleanly: its blocks are read one by one, and
  // it is not tried whole again for each of them.
  int64_t FScanFailedFirst = -1, FScanFailedEnd = -1;
  void DropScanWindow();
  // A block read alone (its piece did not read cleanly).
  std::vector<uint8_t> FScanBlock;
  const TDriveInfo* FScanBlockDrive = nullptr;
  int64_t FScanBlockNumber = -1;
  // One block for the scan: where its BlockSize bytes are, until the next
  // call; null when it cannot be read at all.
  const uint8_t* ScanBlock(PDriveInfo d, int64_t block);
  // One block for the scan into out (BlockSize bytes).
  void ReadScanBlock(PDriveInfo d, int64_t block, uint8_t* out);
  // Whether a block begins as a directory's first block does ("." and
  // ".."), looked at where it was read, before any copy is made.
  bool ScanBlockMayStartDirectory(PDriveInfo d, int64_t block);
  // Blocks held by the files the walk found, per group, one bit each from
  // the group's data area (as its DataBitmap).
  std::vector<std::vector<uint8_t>> FFileBlocks;
  // Inodes the analysis met under a live name, and the removed names whose
  // inode the bitmap shows in use, held back until the walk and the scan
  // are done: named live by then, the inode is that file's, not theirs.
  std::unordered_set<uint32_t> FLiveInodes;
  struct TPendingEntry {
    TFileInfo Info;
    int64_t Parent = 0;
    bool FromScan = false;
    // Named live in a copy of a live folder's block, its inode still
    // linked: a live file whose own name could not be read.
    bool LiveElsewhere = false;
  };
  std::vector<TPendingEntry> FPendingInUse;
  // The latest inode asked for lies in a sector that could not be read.
  bool FLastInodeLost = false;
};

extern TExtX* ExtX;
