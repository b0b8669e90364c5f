#pragma once
// The Btrfs reader: recognises a superblock, maps the logical address space
// through the chunk map (over several devices through the RAID service),
// lists every subvolume's files and folders and reads file data back from
// inline, regular and preallocated extents, raw or compressed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/e_uPartRec.h"
#include "engine/e_uPositionIndex.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "filesystems/unix/btrfs/chunked_list.h"
#include "filesystems/unix/btrfs/items.h"
#include "filesystems/unix/btrfs/superblock.h"
#include "filesystems/unix/btrfs/tree_node.h"

class TDrives;

class TBtrfs {
 public:
  enum TFileType : uint8_t {
    ftUnknown, ftFIFO, ftCharacterDevice, ftDirectory, ftBlockDevice, ftRegularFile,
    ftSymbolicLink, ftSocket
  };
  // One piece of a logical read.
  struct TReadBlock {
    bool IsRaid = false;       // the piece lies in a chunk
    int64_t StartingByte = 0;  // inside the chunk, or a byte of the drive itself
    int64_t BytesCount = 0;
    TRaidInfo RaidInfo;
  };
  using TReadBlocks = std::vector<TReadBlock>;

  // Keys from From up to, not including, To (To unset: to the last key).
  using TKeyOrder = std::tuple<uint64_t, uint8_t, uint64_t>;
  struct TKeyRange {
    TKeyOrder From{0, 0, 0};
    TKeyOrder To{0, 0, 0};
    bool ToEnd = true;
    bool Holds(const TKeyOrder& k) const { return From <= k && (ToEnd || k < To); }
  };
  static TKeyOrder KeyOrder(const btrfs::TKey& k) {
    return {static_cast<uint64_t>(k.ObjectID), k.ItemType, static_cast<uint64_t>(k.Offset)};
  }
  using TLostRanges = std::map<int64_t, std::vector<TKeyRange>>;
  struct TSubVolume {
    int64_t ID = 0;
    // The tree that names the subvolume and the folder in it that holds it.
    int64_t ParentTree = 0;
    int64_t SubtreeID = 0;
    std::string Name;
    bool Added = false;
  };
  using TSubVolumes = std::vector<TSubVolume>;
  struct TDirItem {
    int64_t SubVolumeID = 0;
    int64_t ObjectID = 0;
    int64_t ParentID = 0;
    // Its name in the walk's Names.
    uint64_t NameAt = 0;
    uint16_t NameLength = 0;
    TFileType FileType = ftUnknown;
    // Met in a live tree, not in an old leaf: only such a name can be a link.
    bool Live = true;
    // The name of a file the list took under it already: the merge passes it by.
    bool Listed = false;
  };
  using TDirItems = btrfs::TChunkedList<TDirItem>;
  static constexpr size_t kNoEntry = SIZE_MAX;
  // While gathered, AFile->ParentCluster holds the parent directory's inode
  // (0: none found yet), FileInfo.FirstCluster the inode itself and
  // FirstLeaf(FileInfo) and FirstClusters the leaves holding its
  // extents (AddLeaf). Once the file list takes the entry (Added), AFile is
  // freed and the entry waits to be dropped (CompactFiles).
  struct TDirFile {
    int64_t SubVolumeID = 0;
    int64_t Inode = 0;
    bool Added = false;
    // Its inode item was met, so size, times and extents are the file's own.
    bool HasInode = false;
    // A further name of a file listed live: it is live too, whichever pass adds it.
    bool Link = false;
    // Gathered from old leaves: later copies of the inode met there merge
    // into it, and the newest copy's size and times stand (Age).
    bool StaleCopy = false;
    // A live name whose inode item, or whose own name, lay in a node of its
    // tree that could not be read: the file stands, whichever pass adds it
    // (without its inode item, nothing is known of its size or data).
    bool Unread = false;
    btrfs::TCopyAge Age;
    // The generation of the old leaf whose inode ref gave the name: the
    // name follows the newest copy, whose size and extents stand.
    int64_t NameGeneration = INT64_MIN;
    // That item's key.
    btrfs::TKey NameKey{};
    // Once listed: its entry in the list, and its parent's inode.
    int32_t FileNumber = -1;
    int64_t Parent = 0;
    // The entry of the same (subvolume, inode) gathered before this one.
    size_t PrevSame = kNoEntry;
    std::unique_ptr<TFile> AFile;
  };
  // The working lists of one walk, with the indexes that keep the item steps
  // and the merge from searching the whole list.
  struct TWalkLists {
    TWalkLists() = default;
    TWalkLists(const TWalkLists&) = delete;
    TWalkLists& operator=(const TWalkLists&) = delete;
    TSubVolumes SubVolumes;
    TDirItems DirItems;
    btrfs::TChunkedList<TDirFile> DirFiles;
    // The last entry of each (subvolume, inode); the earlier ones are
    // chained through PrevSame.
    TPositionIndex FilesOf;
    // The names of DirItems one after another: a million short names are a
    // few MiB here, not a string object each.
    std::string Names;
    // DirItems by (subvolume, inode, parent, name), so that a name met in
    // several leaves is kept once without a second copy of it.
    TPositionIndex DirItemKeys;
    std::set<int64_t> SubVolumeIDs;
    // Old leaves are being read: their names are of the past.
    bool Stale = false;
    // The log trees are being read (WalkLogTrees). A folder the log holds
    // names the ranges of its index numbers it logged whole: a name of the
    // committed tree whose index lies in such a range and that the log does
    // not hold was removed after the commit, and the kernel's replay
    // removes it. By (subvolume, folder): the ranges, first to last index.
    bool InLog = false;
    std::map<std::pair<int64_t, int64_t>, std::vector<std::pair<uint64_t, uint64_t>>> LogIndexRanges;
    std::set<std::tuple<int64_t, int64_t, uint64_t>> LogIndexes;
    // (subvolume, inode, folder) of the names the replay removes.
    std::set<std::tuple<int64_t, int64_t, int64_t>> LogRemoved;
    // Subvolumes and snapshots deleted whose trees wait for the cleaner:
    // their files are listed deleted.
    std::set<int64_t> DeadTrees;
    // Trees of which the walk could not read some node: a name of theirs
    // whose inode item was not met may have it in the lost node.
    std::set<int64_t> LostTrees;
    // The key ranges of the nodes lost, by tree: what an old leaf holds in
    // such a range may stand in the tree still.
    TLostRanges LostRanges;
    // The drive whose file list the walk fills (-1 while it only gathers,
    // as GetFiles does). Entries the list took are dropped from DirFiles,
    // and names the list holds from DirItems: the merge of names asks the
    // list itself about them, so the walk keeps no second copy of a file.
    int32_t ListDrive = -1;
    // Entries of DirFiles the list took, and items of DirItems marked
    // listed, not dropped yet.
    size_t DeadFiles = 0;
    size_t ListedItems = 0;
    // By number of an inode, the list's entry of its first live file (-1:
    // none): a further live name of the inode is a hard link to it.
    std::vector<int32_t> LiveFile;
    // By the list's entry of a file gathered from old leaves, the age of the
    // inode copy it shows: a newer copy met in a later chunk replaces it.
    std::unordered_map<int32_t, btrfs::TCopyAge> StaleAges;
    // The drive whose file list takes each file of the live trees as soon as
    // the walk has passed all of its items (-1: they wait for the end).
    int32_t Drive = -1;
    // The entry the items being read belong to, and its tree.
    size_t Open = kNoEntry;
    int64_t OpenOwner = 0;
    size_t AppendFile(int64_t subvolume, int64_t inode);
    // The newest entry of (subvolume, inode), kNoEntry when there is none.
    size_t NewestOf(int64_t subvolume, int64_t inode) const;
    // Makes entry n, of (subvolume, inode), the newest of its inode.
    bool SetNewest(size_t n);
    // Keeps a directory item unless the same one is kept already.
    void AddDirItem(int64_t subvolume, int64_t inode, int64_t parent, TFileType type, std::string_view name,
                    bool live);
    std::string_view NameOf(const TDirItem& e) const {
      return std::string_view(Names).substr(e.NameAt, e.NameLength);
    }
    uint64_t DirItemHash(const TDirItem& e) const;
    // Marks the kept directory item of that name as listed.
    void MarkListed(int64_t subvolume, int64_t inode, int64_t parent, std::string_view name);
    // The entries of (subvolume, inode), first gathered first.
    void EntriesOf(int64_t subvolume, int64_t inode, std::vector<size_t>& out) const;
    // Drops the entries the list took and the names marked listed once
    // they are as many as those kept (at least a block of them), so that
    // the lists hold what is still open, not the whole volume.
    void CompactFiles();
    void CompactDirItems();
  };

  // A piece of a file read: Offset bytes into the extent's file range; Extent
  // nullptr for a hole.
  struct TExtentBlock {
    int64_t Offset = 0;
    int64_t Size = 0;
    const btrfs::TExtent* Extent = nullptr;
  };
  using TExtentBlocks = std::vector<TExtentBlock>;

  TBtrfs() = default;
  TBtrfs(const TBtrfs&) = delete;
  TBtrfs& operator=(const TBtrfs&) = delete;

  // --- Recognition and the superblock ---
  static bool IsPartition(TBytesView buf, int64_t AStart);
  // A superblock on the drive: the one at 64 KiB (when ACheckMain), then the copies.
  bool IsPartition(PDriveInfo ADriveInfo, bool ACheckMain);
  bool GetDriveInfo(PDriveInfo ADriveInfo);
  bool GetDriveInfo(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart);
  static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
  void FillStructure(PDriveInfo ADriveInfo, TBtrfsStructure& AValue);

  // --- Chunk map and logical reads ---
  // Reads ACount bytes of logical space at AAddress into ADest (sized by the
  // caller); returns the bytes placed. ALead below 0 puts the |ALead| bytes
  // before the range in front. The bytes it does not place (no chunk maps
  // them) count as unread.
  int64_t ReadLogical(PDriveInfo ADriveInfo, uint8_t* ADest, int64_t AAddress, int64_t ACount,
                      int64_t ALead = 0);
  // The reads of the chunks that map the range; returns the bytes placed.
  // ACopy: of a mirrored chunk, the copy read (0 the first present one).
  int64_t ReadMapped(PDriveInfo ADriveInfo, uint8_t* ADest, int64_t AAddress, int64_t ACount, int64_t ALead,
                     int ACopy = 0);
  // Reads ABytes of tree nodes at AAddress as ReadLogical does, each
  // checked against its checksum. A node whose checksum fails is read from
  // the chunk's other copies; when none holds and every sector of it was
  // read, its bytes are not one node's (a torn write, decay): it is zeroed
  // and its bytes count as unread, as a node that could not be read.
  int64_t ReadNodes(PDriveInfo ADriveInfo, uint8_t* ADest, int64_t AAddress, int64_t ABytes);
  // Whether the node at ANode (NodeSize bytes, read from AAddress) holds
  // its checksum, put in from another copy of its chunk where the first
  // does not; true when the volume's checksums are not checked.
  bool MendNode(PDriveInfo ADriveInfo, uint8_t* ANode, int64_t AAddress);
  // The copies a chunk keeps of each of its bytes.
  static int CopiesOf(const TBtrfsChunk& AChunk);
  void MapLogicalRange(PDriveInfo ADriveInfo, TReadBlocks& ABlocks, int64_t AAddress, int64_t ACount);
  void ChunkToRaidInfo(PDriveInfo ADriveInfo, const TBtrfsChunk& AChunk, TRaidInfo& ARaidInfo);
  TRaidDisk StripeToRaidDisk(PDriveInfo ADriveInfo, const TBtrfsChunk& AChunk,
                             const TBtrfsChunkItem& AStripe);
  void FindStripeDrive(PDriveInfo ADriveInfo, const TBtrfsChunkItem& AStripe, bool& AIsParentDrive,
                       int32_t& ADriveNumber);
  // Reads the chunk tree from the superblock's chunk root into the chunk map.
  void ReadChunkTree(PDriveInfo ADriveInfo);
  void MarkMetadataChunk(PDriveInfo ADriveInfo, int64_t AAddress);
  // The volume's layout for the drive registry: true when it spans devices.
  bool HasRaidInfo(PDriveInfo ADriveInfo);

  // --- Trees and the file listing ---
  void AnalyseSystem(int32_t ADriveNumber);
  // Another drive that is a device of the same volume as this one and
  // already lists its files; -1 when there is none.
  int32_t VolumeListedElsewhere(const TDriveInfo* ADriveInfo) const;
  // Another device of the same volume whose superblock is of a later
  // transaction than this one's (the newest of them); -1 when there is none.
  int32_t NewerDevice(const TDriveInfo* ADriveInfo) const;
  // Whether device AOther is of an older transaction than ADrive's.
  static bool OlderDevice(const TDriveInfo* AOther, const TDriveInfo* ADrive);
  // Fills the reader table's slot of this file system.
  void FillReaderSlot(TDrives& ADrives);
  void DoBeforeAnalyse(PDriveInfo ADriveInfo);
  void DoAfterAnalyse(PDriveInfo ADriveInfo);
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                const TOnFilesGotten& OnFilesGotten);
  int64_t GetNewID(PDriveInfo ADriveInfo, bool ACreate, int64_t AObjectID, int64_t ASubVolumeID);
  static int64_t MapRootObjectID(int64_t AObjectID);
  // Whether the walk may have missed nodes of tree ATree.
  static bool TreeLost(const TWalkLists& L, int64_t ATree);
  // The listed folder that holds subvolume AID, named in tree AParentTree's
  // folder ADirID: a subvolume may sit in any folder of another subvolume.
  int64_t SubVolumeFolder(PDriveInfo ADriveInfo, int64_t AID, int64_t AParentTree, int64_t ADirID);
  int64_t GetObjectID(const TDriveInfo* ADriveInfo, int64_t ANewID) const;
  bool IsAnalysedNode(int64_t AAddress, bool AAdd);
  bool IsWalkedNode(int64_t ATreeID, int64_t AAddress);

  // --- Deleted files from stale tree nodes ---
  // Whether an analysis reads the old leaves of the metadata chunks.
  static bool RunsStaleLeafPass(bool AFullAnalyse, int64_t ADevCount);
  // Blocks the stale-leaf pass read (tests look at it).
  uint64_t StaleNodesRead = 0;
  // A chunk is given up after this many blocks in a row without a leaf.
  static constexpr int kMaxStaleMisses = 256;

  // --- Partition search ---
  void FillPartRecSlot(TPartRecReader& APartRec);
  void PartRecDoBeforeAnalyse();
  void PartRecAnalyseSectors(TBytesView buf, int32_t AParentDrive, int64_t ASector);
  void PartRecAnalyseForNewDrive(int32_t AParentDrive, int64_t ASectorNumber);
  void PartRecDoAfterAnalyse(int32_t AParentDrive);
  // A sector starting a leaf of some Btrfs volume, and the leaf's node size
  // from where its first item's data ends (0 when that tells nothing).
  static bool IsPartRecLeaf(TBytesView buf, int64_t APos);
  static int64_t GuessNodeSize(TBytesView buf, int64_t APos);
  size_t PartRecNodeCount() const { return FPartRecNodes.size(); }
  size_t PartRecFileCount() const { return FPartRecFiles.size(); }
  // What one search keeps at most: a disk full of old leaves must not fill
  // memory.
  static constexpr size_t kMaxPartRecNodes = size_t{1} << 21;
  static constexpr size_t kMaxPartRecFiles = size_t{1} << 18;
  static constexpr size_t kMaxLeavesPerFile = 4096;

  // --- File data ---
  // Exactly min(ASize, aSize - AStart) bytes from AStart (holes and missing
  // pieces read as zeros); empty when nothing can be read.
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, const TFile& AFile,
                   int64_t AStart, int64_t ASize, int32_t IncDataSector);
  int64_t GetSizeOnDisk(const TFile& AFile);
  void GetFileFragments(const TFile& AFile, TFileFragments& AResult);
  // Decodes a compressed extent into out (DecodedSize bytes at most);
  // returns the bytes produced.
  static int64_t Decompress(uint8_t compression, TBytesView in, uint8_t* out, int64_t outSize);
  // The extents of the file last asked for (tests look at them).
  const std::vector<btrfs::TExtent>& LastExtents() const { return FLastFileExtents.Extents; }
  void GetExtentBlocks(TExtentBlocks& ABlocks, int64_t AStart, int64_t ACount) const;
  static void AddExtent(std::vector<btrfs::TExtent>& AExtents, btrfs::TExtent AExtent);
  // Notes a leaf holding extents of the file, once.
  static void AddLeaf(TFileInfo& AInfo, int64_t ALeaf);
  // A file's first extent leaf (0: none). It lives in the record's
  // JournalPosition, a field Btrfs, which keeps no journal, has no other use
  // for: a field of its own would grow every file's record, and the analysis
  // file already stores it there. Nothing reads or writes the leaf but
  // through these two.
  static int64_t FirstLeaf(const TFileInfo& AInfo) { return AInfo.JournalPosition; }
  static void SetFirstLeaf(TFileInfo& AInfo, int64_t ALeaf) { AInfo.JournalPosition = ALeaf; }

 private:
  struct TLastFileExtents {
    uint64_t DriveId = 0;
    int64_t FirstCluster = INT64_MIN;
    std::vector<btrfs::TExtent> Extents;
  };
  // The last compressed extent decoded: a file read in 128 KiB pieces touches
  // each extent from two pieces.
  struct TLastDecoded {
    uint64_t DriveId = 0;
    int64_t Address = -1;
    uint8_t Compression = 0;
    std::vector<uint8_t> Data;
  };

  // A leaf met by the partition search.
  struct TPartRecNode {
    TBtrfsUUID FSUUID{};
    int64_t VirtualAddress = 0;
    int64_t SectorNumber = 0;  // of the searched device
    // The leaf's tree, its generation and the keys of its first and last
    // items: a newer leaf of the tree whose keys span an item it lacks shows
    // that item gone.
    int64_t Owner = 0;
    int64_t Generation = 0;
    TKeyOrder FirstKey{0, 0, 0};
    TKeyOrder LastKey{0, 0, 0};
  };
  // A file gathered by the partition search: until it is listed, AFile's
  // ParentCluster is the parent inode, FirstCluster the inode and
  // FirstClusters the device's sectors of the leaves holding its extents.
  struct TPartRecFile {
    TBtrfsUUID FSUUID{};
    int32_t NodeSize = 0;
    int64_t SubVolumeID = 0;
    int64_t ObjectID = 0;
    int32_t AddedFileNumber = -1;
    bool RootTreeAdded = false;
    bool InodeRefAdded = false;
    bool DirItemAdded = false;
    // The inode copy the entry shows (RootTreeAdded): leaves are met by
    // address, so an older copy may come after a newer one.
    btrfs::TCopyAge Age;
    // The generation of the leaf whose item gave the entry its name.
    int64_t NameGeneration = INT64_MIN;
    // That item's key.
    btrfs::TKey NameKey{};
    TFile AFile;
  };
  // The newest generation a superblock of the volume AFSUUID met so far
  // names (0 when none was met).
  int64_t PartRecSuperGeneration(const TBtrfsUUID& AFSUUID) const;
  // Files of loose leaves the last commit wrote, or whose place in the
  // volume's trees could not be read, stand: listed live.
  void PartRecMarkCommitted();
  void PartRecClear();
  void PartRecAnalyseLeaf(int32_t P, TBytesView ALeaf, int64_t ASector, int64_t ANodeSize);
  void AddPartRecNode(const btrfs::TNodeHeader& AHeader, const btrfs::TItems& AItems, int64_t ASector);
  // A leaf met by the search newer than AGeneration whose keys span AKey in
  // tree ATree of the volume AFSUUID: there the item is gone.
  // Only the kMaxSpanLook leaves starting nearest below the key are looked
  // at: past them, the item is taken as not shown gone.
  bool NewerLeafSpans(const TBtrfsUUID& AFSUUID, int64_t ATree, int64_t AGeneration, const btrfs::TKey& AKey);
  static constexpr size_t kMaxSpanLook = 256;
  // The search's leaves of each tree, by their first key (made on first use).
  std::map<std::pair<TBtrfsUUID, int64_t>, std::vector<size_t>> FPartRecLeavesByTree;
  int32_t FindPartRecDrive(int32_t P, const TBtrfsUUID& AFSUUID) const;
  // The volume of a file-system id under P, made when there is none (-1 when it cannot be).
  int32_t PartRecVolume(int32_t P, const TBtrfsUUID& AFSUUID, int64_t ANodeSize);
  TPartRecFile* PartRecFile(const btrfs::TNodeHeader& AHeader, int64_t AInode, int64_t ANodeSize);
  TFile* PartRecTarget(TPartRecFile& AFile);
  int64_t PartRecParent(const TPartRecFile& AFile, const TFile& ATarget, int64_t AParentInode);
  void PartRecInodeItem(int32_t P, const btrfs::TNodeHeader& h, const btrfs::TItem& AItem, int64_t ANodeSize);
  void PartRecInodeRef(int32_t P, const btrfs::TNodeHeader& h, const btrfs::TItem& AItem, int64_t ANodeSize);
  void PartRecDirItem(int32_t P, const btrfs::TNodeHeader& h, const btrfs::TItem& AItem, int64_t ANodeSize);
  void PartRecExtentItem(int32_t P, const btrfs::TNodeHeader& h, const btrfs::TItem& AItem, int64_t ANodeSize,
                         int64_t ASector);
  void PartRecSubVolume(int32_t P, const btrfs::TNodeHeader& h, const btrfs::TItem& AItem, int64_t ANodeSize,
                        int64_t AParentTree, int64_t AID);
  void ReportPartRecFile(int32_t P, TPartRecFile& AFile);
  // ATakeIn: the drive is a volume rebuilt from loose leaves that its
  // superblock, met later, now describes; the numbers its listed files
  // carry stay theirs.
  void AnalyseFoundVolume(int32_t ADriveNumber, bool ATakeIn = false);
  // The volume rebuilt from loose leaves of a file-system id under P, -1
  // when there is none.
  int32_t RebuiltPartRecDrive(int32_t P, const TBtrfsUUID& AFSUUID) const;
  int64_t GetNodeFirstSector(PDriveInfo ADriveInfo, const TPartRecNode& ANode) const;
  void FixFirstSectors(int32_t P);
  // Moves the sector-addressed entries of drive D by AShift sectors, as the
  // drive's first sector moves the other way.
  void ShiftSectorEntries(int32_t D, int64_t AShift);

  void AnalyseVolume(int32_t ADriveNumber, bool AShowProgress, TWalkLists& L);
  // The log trees of fsync'd changes not yet committed, walked before the
  // trees they belong to as the kernel's mount replays them: their inodes
  // are the newest copies, and their files are live.
  void WalkLogTrees(PDriveInfo d, TWalkLists& L);
  // Reads nodes of tree ATreeID for the walk, noting the tree lost in part
  // when some of their sectors could not be read.
  // ARange: the keys the nodes cover, as their parent tells.
  void ReadTreeNodes(PDriveInfo ADriveInfo, TWalkLists& L, int64_t ATreeID, uint8_t* ADest, int64_t AAddress,
                     int64_t ABytes, const TKeyRange& ARange);
  void WalkTree(PDriveInfo ADriveInfo, TWalkLists& L, int AParentLevel, int64_t ATreeID,
                bool AShowProgress, bool AFollowRoots, int64_t AAddress, const TKeyRange& ARange);
  // A node already read into ANode (emptied once its pointers are taken).
  void WalkNode(PDriveInfo ADriveInfo, TWalkLists& L, int AParentLevel, int64_t ATreeID, bool AShowProgress,
                bool AFollowRoots, int64_t AAddress, std::vector<uint8_t>& ANode, const TKeyRange& ARange);
  // Whether the walk could not read the node of tree ATree that holds key AKey.
  static bool KeyLost(const TLostRanges& ALost, int64_t ATree, const btrfs::TKey& AKey);
  void WalkLeaf(PDriveInfo ADriveInfo, TBytesView buf, TWalkLists& L, bool AShowProgress,
                bool AFollowRoots, const btrfs::TNodeHeader& AHeader, int64_t AAddress, int64_t AOwner);
  void AnalyseMetadataChunks(int32_t ADriveNumber, bool AShowProgress, TWalkLists& L);
  void AnalyseMetadataChunk(int32_t ADriveNumber, size_t AChunk, bool AShowProgress, TWalkLists& L,
                            size_t AMetadataChunkCount, size_t AMetadataChunksDone);
  void AddSubVolumes(int32_t ADriveNumber, TWalkLists& L, bool ADeleted);
  void AddDirFiles(int32_t ADriveNumber, TWalkLists& L, bool ADeleted, bool AFinal, bool ALinksOnly = false);
  // True when the file went into the list as a new entry.
  bool AddDirFile(PDriveInfo ADriveInfo, int32_t ADriveNumber, TWalkLists& L, TDirFile& AFile, bool ADeleted,
                  bool AFinal);
  // Keeps the list's entry ANumber as its inode's first live file.
  static void NoteLiveFile(TWalkLists& L, const TFile& AEntry, int32_t ANumber);
  // Whether the list holds the item's name under its parent, for its inode.
  bool ListedUnder(const TWalkLists& L, const TDirItem& AItem);
  int32_t LiveFileOf(const TWalkLists& L, int64_t ASubVolume, int64_t AInode);
  void AddDirFileOf(PDriveInfo ADriveInfo, int32_t ADriveNumber, TWalkLists& L, size_t AEntry, bool ADeleted,
                    bool AFinal);
  void CloseOpenFile(PDriveInfo ADriveInfo, TWalkLists& L);
  static const std::string& NameOf(const TDirFile& AFile);
  void MergeDirItems(TWalkLists& L);
  TFile NumberedEntry(PDriveInfo ADriveInfo, int32_t ADriveNumber, const TDirFile& AFile);
  // Every item of the leaves under the node at AAddress, handed to AItem
  // (false from it ends the walk); at most AMost nodes, each once. AMissing,
  // when given, hears of each node the walk could not take whole (a sector
  // of it unreadable, another node's bytes at its place, the node limit
  // reached), with the keys its parent bounds it by (nullptr: open).
  using TMissingNode = std::function<void(const btrfs::TKey* ALow, const btrfs::TKey* AHigh)>;
  bool ForEachLeafItem(PDriveInfo ADriveInfo, int AParentLevel, int64_t AAddress, std::set<int64_t>& AVisited,
                       size_t AMost, const std::function<bool(const btrfs::TItem&)>& AItem,
                       const TMissingNode& AMissing = nullptr, const btrfs::TKey* ALow = nullptr,
                       const btrfs::TKey* AHigh = nullptr);

  void FillFileExtents(PDriveInfo ADriveInfo, const TFile& AFile);
  // The data extents the volume holds now (FUsedExtents), read once per
  // drive, when a deleted file is first read.
  void FillUsedExtents(PDriveInfo ADriveInfo);
  // Of the bytes [AAddress, AAddress + ACount) of the address space, those
  // an extent other than x now holds: zeroed in ADest (when given) and
  // counted. A deleted file's old extent may have been given out again.
  int64_t HeldByOthers(PDriveInfo ADriveInfo, const btrfs::TExtent& x, int64_t AAddress, int64_t ACount,
                       uint8_t* ADest);
  // The root of the log root tree the superblock of ADriveInfo's trees names (0: none).
  int64_t LogRootOf(PDriveInfo ADriveInfo);
  void ReadInlineExtent(const btrfs::TExtent& x, int64_t p, int64_t size, uint8_t* dest);
  void ReadRegularExtent(PDriveInfo ADriveInfo, const btrfs::TExtent& x, int64_t p, int64_t size,
                         uint8_t* dest);
  const std::vector<uint8_t>* DecodedExtent(PDriveInfo ADriveInfo, const btrfs::TExtent& x);

  std::set<int64_t> FAnalysedNodes;
  std::set<std::pair<int64_t, int64_t>> FWalkedNodes;
  std::vector<TPartRecNode> FPartRecNodes;
  std::set<std::pair<TBtrfsUUID, int64_t>> FPartRecNodeIndex;
  std::vector<TPartRecFile> FPartRecFiles;
  std::map<std::tuple<TBtrfsUUID, int64_t, int64_t>, size_t> FPartRecFileIndex;
  // Volumes whose device this search met but another drive lists: their
  // leaves here are copies of what is listed there.
  std::set<TBtrfsUUID> FPartRecListedElsewhere;
  // By volume: the nodes its trees' walk could not read.
  std::map<TBtrfsUUID, TLostRanges> FPartRecLostRanges;
  // (drive, subvolume) whose name the search looked for in an old root leaf.
  std::set<std::pair<int32_t, int64_t>> FPartRecNamedSubVolumes;
  TLastFileExtents FLastFileExtents;
  TLastDecoded FLastDecoded;
  // The allocations of the extent tree and the extents the log trees name
  // (written and fsync'd after the last commit: the kernel allocates them
  // when it replays the log, and may have placed them where a file deleted
  // before that commit lay), sorted by start.
  struct TUsedExtents {
    uint64_t DriveId = 0;
    int64_t Root = 0;
    bool Filled = false;
    int64_t Longest = 0;
    std::vector<btrfs::TAllocation> List;
    // Stretches [first, second) of the address space the walk could not
    // judge (a tree node of them unreadable), sorted and disjoint.
    std::vector<std::pair<int64_t, int64_t>> Unknown;
  };
  TUsedExtents FUsedExtents;
  // The data extents old leaves of each volume name (allocations of its
  // extent tree, extent items of its files): a place given to an extent of
  // a later transaction than a deleted file's was written over since,
  // though the later extent may be freed again.
  struct TOldAllocations {
    int64_t Longest = 0;
    std::set<std::tuple<int64_t, int64_t, int64_t>> Set;  // start, length, generation
  };
  std::map<TBtrfsUUID, TOldAllocations> FOldAllocations;
  // Notes the data extents an old leaf of AVolume names.
  void NoteOldAllocations(const TBtrfsUUID& AVolume, const btrfs::TItems& AItems);
};

extern TBtrfs* Btrfs;
