#pragma once
// The APFS reader: recognises a container (or a loose volume superblock),
// picks the newest container superblock copy that yields volumes, walks the
// file-system tree of every volume through its object map (every version of
// every virtual node the map still lists: the newest is the live tree, the
// older ones give deleted files) and reads files back through their extent
// records.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uReaders.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

class TDrives;

class TAPFS {
 public:
  // ---------------------------------------------------------------- objects and nodes
  enum TStorageType : uint8_t {
    stVirtual = 1, stEphemeral = 2, stPhysical = 4, stNoHeader = 8, stEncrypted = 16, stNonPersistent = 32
  };
  struct TObjectHeader {
    int64_t ObjectID = 0;
    int64_t TransactionID = 0;
    uint8_t ObjectType = 0;
    uint8_t Storage = 0;  // TStorageType bits
    uint8_t ObjectSubtype = 0;
  };
  enum TNodeFlag : uint8_t { nfRoot = 1, nfLeaf = 2, nfFixed = 4, nfNoHeader = 8 };
  struct TNodeHeader {
    uint8_t Flags = 0;
    uint16_t Level = 0;
    uint32_t KeyCount = 0;
    uint16_t TableOffset = 0;
    uint16_t TableLength = 0;
  };
  // Tree flag 16: the tree's child pointers are physical block numbers.
  static constexpr uint8_t kTreePhysical = 16;
  struct TBtreeInfo {
    uint8_t Flags = 0;
    uint32_t KeySize = 0;
    uint32_t ValueSize = 0;
  };
  struct TBtreeTOCElement {
    uint32_t KeyOffset = 0, KeyLength = 0, ValOffset = 0, ValLength = 0;
  };
  using TBtreeTOCElements = std::vector<TBtreeTOCElement>;
  // One node as a walk sees it: the entries whose key and value lie inside
  // it, with their absolute positions in the node.
  struct TNodeRecord {
    int64_t Key = 0, KeyLength = 0, Value = 0, ValueLength = 0;
  };
  struct TNode {
    TObjectHeader Object;
    TNodeHeader Header;
    std::vector<TNodeRecord> Records;
  };
  struct TMapElement {
    int64_t ObjectID = 0;
    int64_t TransactionID = 0;
    int64_t Address = 0;
    uint32_t Size = 0;
  };
  using TMap = std::vector<TMapElement>;

  // ---------------------------------------------------------------- container
  struct TChpDataArea {
    int64_t ID = 0;
    int64_t SectorNumber = 0;
  };
  using TChpDataAreas = std::vector<TChpDataArea>;
  struct TPhysicalBlockAddress {
    int64_t Sector = 0;
    int64_t Block = 0;
    // The object's size when its checksum shows it whole (0: not known).
    uint32_t WholeSize = 0;
  };
  using TPhysicalBlockAddresses = std::vector<TPhysicalBlockAddress>;
  struct TCoincidence {
    int64_t FirstSector = 0;
    uint32_t BlockSize = 0;
    int32_t Count = 0;
    // Of those, pairs of objects whose checksums show them whole.
    int32_t WholeCount = 0;
  };
  using TCoincidences = std::vector<TCoincidence>;

  // ---------------------------------------------------------------- records
  enum TFileType : uint8_t {
    ftUnknown, ftFIFO, ftCharacterDevice, ftDirectory, ftBlockDevice, ftRegularFile, ftSymbolicLink, ftSocket,
    ftWhiteout
  };
  struct TDirEntry {
    bool Deleted = false;
    int64_t ID = 0;
    int64_t ParentID = 0;
    TFileType FileType = ftUnknown;
    TDateTime dtAdded = 0;
    std::string Name;
  };
  using TDirEntries = std::vector<TDirEntry>;
  struct TFileExtent {
    bool Deleted = false;
    int64_t ID = 0;
    std::vector<int64_t> Blocks;
  };
  using TFileExtents = std::vector<TFileExtent>;

  // ---------------------------------------------------------------- file data
  struct TExtent {
    int64_t FileOffset = 0;
    int64_t Block = 0;  // 0: a hole
    int64_t Count = 0;  // blocks
  };
  using TExtents = std::vector<TExtent>;

  // A volume tree deeper than this is damaged: nodes on disk carry their
  // level in 16 bits, real trees stay below ten.
  static constexpr int kLevelBound = 32;
  // The format's own block sizes run from 4 KiB to 64 KiB; a larger claim
  // would have every node read allocate without bound.
  static constexpr uint32_t kMaxBlockSize = 65536;

  TAPFS() = default;

  // Objects, nodes and object maps.
  static void ReadObjectHeader(TBytesView buf, int64_t AOffset, TObjectHeader& AHeader);
  static uint8_t GetStorageTypes(uint16_t AFlags);
  static void ReadBtreeNodeHeader(TBytesView buf, int64_t AOffset, TNodeHeader& AHeader);
  static void ReadBtreeInfo(TBytesView buf, int64_t AOffset, TBtreeInfo& AInfo);
  static void ReadNodeTOC(TBytesView buf, int64_t AOffset, TBtreeTOCElements& ATOC, const TBtreeInfo& AInfo,
                          const TNodeHeader& AHeader);
  // The node in one block: header, tree information (a root node overwrites
  // AInfo) and the entries whose key and value lie inside the block and its
  // areas; a bad entry is left out. False: not a B-tree node.
  static bool DecodeNode(TBytesView buf, TBtreeInfo& AInfo, TNode& ANode);
  static int64_t BlockToSector(const TDriveInfo* ADriveInfo, int64_t ABlock);
  int64_t GetObjectMapTree(PDriveInfo ADriveInfo, int64_t AMapBlock);
  void ReadObjectMap(PDriveInfo ADriveInfo, TMap& AMap, int64_t AMapBlock);
  static void GetObjectVersions(const TMap& AMap, int64_t AObjectID, TMap& AVersions);
  bool CheckAnalysedBlock(bool AAdd, int64_t ABlock);
  // Reads one block of the drive into a zero-filled buffer; false when the
  // block lies outside the drive or nothing could be read.
  bool ReadBlock(PDriveInfo ADriveInfo, int64_t ABlock, std::vector<uint8_t>& ABuffer);

  // Container and volumes.
  bool IsPartition(TBytesView buf, int64_t AStart);
  bool GetDriveInfo(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart);
  // Why the container was refused goes to AAccount when one is given.
  bool GetDriveInfo(PDriveInfo ADriveInfo, TVolumeAccount* AAccount = nullptr);
  static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
  bool ReadContainerSuperblock(PDriveInfo ADriveInfo, TBytesView buf, int64_t AOffset);
  static bool ReadVolumeSuperblock(TBytesView buf, int64_t AOffset, TAPFSVolume& AVolume, int64_t ASector);
  void ReadVolumes(PDriveInfo ADriveInfo, const std::vector<int64_t>& AVolumeIDs);
  void GetSuperblockCopies(PDriveInfo ADriveInfo, uint32_t& ABlockSize, TChpDataAreas& ACopies);
  bool GetDriveInfoVolume(PDriveInfo AParentDrive, PDriveInfo ADriveInfo, int64_t ASuperBlockSector);
  // The first sector of the container whose superblock (or a checkpoint
  // copy of it) lies at offset AOffset of buf, read from ASector of
  // AParent: ASector itself unless the checkpoint's own layout places the
  // copy further in.
  int64_t ContainerStartOfCopy(const TDriveInfo& AParent, TBytesView buf, int64_t AOffset, int64_t ASector);
  static bool FindContainerStart(const TDriveInfo* ADriveInfo, const TPhysicalBlockAddresses& AAddresses,
                                 TCoincidences& ACoincidences, int32_t ANeededCount, uint32_t& ABlockSize,
                                 int64_t& AFirstSector);
  static bool IsPhysicalObject(TBytesView buf, int64_t AOffset, int64_t& ABlock);
  // True when the object of ASize bytes at AOffset carries the Fletcher-64
  // checksum of its bytes: it is whole, as its writer left it.
  static bool IsObjectWhole(TBytesView buf, int64_t AOffset, int64_t ASize);
  // A physical object shown whole by its checksum at one of the format's
  // block sizes: its identifier is its own block number. ASize gets that
  // block size; false when the header is no physical object's or no size
  // the buffer holds makes the checksum come out.
  static bool IsWholePhysicalObject(TBytesView buf, int64_t AOffset, int64_t& ABlock, uint32_t& ASize);
  static std::string GetCaption(const TDriveInfo& ADriveInfo);
  // The drive's notes its record calls for (RecordNotes of the reader table).
  static std::vector<std::string> RecordNotes(const TDriveInfo& ADriveInfo);
  // The partition finder's candidate seen as a container listed already:
  // its checkpoint copies and volume superblocks meet it again, and a
  // volume of a container whose superblock is gone joins the one standing
  // at the same start. The drive's number, -1 for a new container, -2 for
  // a candidate without volumes.
  static int32_t ListedAgain(TDrives& ADrives, const TDriveInfo& AParent, const TDriveInfo& ACandidate,
                             int64_t ALimit);
  static bool IsEmptyUUID(const TAPFSUUID& AUUID);
  static bool IsSameUUID(const TAPFSUUID& AUUID1, const TAPFSUUID& AUUID2);
  // The blocks of the container superblock at the drive's first sector and
  // of each volume's superblock, with the trees they name; a superblock
  // that no longer carries its magic leaves its part zero.
  void FillStructure(PDriveInfo ADriveInfo, TAPFSStructure& AValue);

  // File-system records and file numbers.
  static TFileType ModeToFileType(uint16_t AMode);
  static TFileType DirTypeToFileType(uint16_t AFlags);
  static TDateTime APFSTimeToDateTime(int64_t ANanoseconds);
  static bool ReadInodeRecord(TBytesView buf, bool ARootOnly, TFileInfo& AFile, int64_t& AParent,
                              int64_t AValueLength, int64_t AValueOffset);
  static bool ReadDirRecord(TBytesView buf, int64_t AKeyOffset, int64_t AKeyLength, TDirEntry& AEntry,
                            int64_t AValueOffset, int64_t AValueLength);
  static void InsertDirEntry(const TDirEntry& AEntry, TDirEntries& AList);
  static void InsertFileExtent(const TFileExtent& AExtent, TFileExtents& AList);
  static void SettleDirEntries(TDirEntries& AList);
  static void SettleFileExtents(TFileExtents& AList);
  // A file's extent records may lie in several leaves: each leaf holding
  // some is noted once, in the order met (of two extents at one offset the
  // first read stays).
  static void AddExtentNodes(std::vector<int64_t>& ANodes, const std::vector<int64_t>& AMore);
  // A file's extents come from at most this many leaf nodes.
  static constexpr size_t kMaxExtentNodes = 1u << 16;
  void AnalyseLeafRecords(bool ARootOnly, TBytesView buf, const TNode& ANode, TDirEntries& ADirEntries,
                          TFileExtents& AFileExtents, TFileArray& AFiles, bool AReportProgress, bool ADeleted,
                          int64_t ANodeBlock);
  static void MatchDirEntries(TFileArray& AFiles, TDirEntries& ADirEntries);
  static void MatchFileExtents(TFileArray& AFiles, TFileExtents& AFileExtents, bool AOnlyWhenEmpty);
  static int64_t GetFileNumber(PDriveInfo ADriveInfo, size_t AVolume, bool ACreate, int64_t AObjectID);
  static bool FindFileNumber(const TDriveInfo* ADriveInfo, size_t& AVolume, int64_t& AObjectID,
                             int64_t AFileNumber);
  void FinishFoundFiles(int32_t ADriveNumber, size_t AVolume, TFileArray& AFiles);
  static bool IsTrashFolder(const TFile& AFile, int64_t ARootNumber);

  // Volume walk.
  void AnalyseSystem(int32_t ADriveNumber);
  void DoBeforeAnalyse(PDriveInfo ADriveInfo);
  void DoAfterAnalyse(PDriveInfo ADriveInfo);
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);
  void FillReaderSlot(TDrives& ADrives);

  // Deleted-file scan: after the walk, the blocks around each volume's
  // metadata are tried as file-system leaves no tree version reaches.
  void FindDeletedFiles(int32_t ADriveNumber);
  void ScanVolumeBlocks(int32_t ADriveNumber, size_t AVolume);
  // True when the drive lists an entry of this name, object and parent in
  // some volume; AVolume then names that volume.
  bool IsKnownFile(int32_t ADriveNumber, const std::string& AName, size_t& AVolume, int64_t AObjectID,
                   int64_t AParentID);
  void AddUnmatchedDirEntries(int32_t ADriveNumber, size_t AVolume, const TDirEntries& AEntries);
  // Extent lists met after their inode was listed (a file's extent records
  // in the leaf after its inode's) go to that file of the volume, beside the
  // leaves it has, unless it is a live file the walk listed with its
  // tree's. Their node places are sectors of the disk (the search's) or
  // blocks of the drive (the scan's).
  void PlaceLateExtents(int32_t ADriveNumber, size_t AVolume, const TFileExtents& AExtents, bool ASectors);
  // Blocks scanned per volume, from 2048 blocks below its lowest visited one.
  static constexpr int64_t kScanWindowBlocks = 131072;
  static constexpr int64_t kScanWindowLead = 2048;
  // After this many blocks in a row that are no leaf, each chunk is tried
  // only up to its first miss until a leaf turns up again.
  static constexpr int64_t kScanMissRun = 8192;
  // Bound of the records a scan or a search keeps waiting for one another
  // (directory records and extents for their inodes, inodes for a
  // container): one for each block searched, and never fewer than
  // kMinPending. A volume of a few files per block on a small disk is the
  // one real case that reaches it, and the search then says so.
  static constexpr size_t kMinPending = 8192;
  static size_t PendingBound(int64_t ABlocks) {
    return ABlocks > static_cast<int64_t>(kMinPending) ? static_cast<size_t>(ABlocks) : kMinPending;
  }

  // Partition search: containers whose superblock is gone, placed by a
  // vote of their physical objects, loose volume superblocks and loose
  // file-system leaves.
  void PartRecDoBeforeAnalyse();
  void PartRecAnalyseSectors(TBytesView buf, int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecAnalyseForNewDrive(int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecDoAfterAnalyse(int32_t ADriveNumber);
  // Bounds of the lists the search keeps: past them the oldest unplaced
  // finds are dropped.
  static constexpr size_t kMaxPartRecVotes = 1024;
  static constexpr size_t kMaxPartRecFoundVolumes = 64;
  static constexpr size_t kMaxPartRecAnalysedSectors = 1u << 22;

  // File data.
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart,
                   int64_t ASize, int32_t IncDataSector);
  int64_t GetSizeOnDisk(const TFile& AFile);
  void GetFileFragments(const TFile& AFile, TFileFragments& AResult);
  bool GetFileExtents(PDriveInfo ADriveInfo, const std::vector<int64_t>& ANodes, TExtents& AExtents,
                      int64_t AObjectID);
  void ReadNodeExtents(PDriveInfo ADriveInfo, TExtents& AExtents, int64_t AObjectID, int64_t ANodeBlock);
  const TExtents& LastDataExtents() const { return FLastDataExtents.Extents; }
  // How often an extent list was built for the data cache (tests and
  // benchmarks look at it).
  uint64_t ExtentLoads = 0;

 private:
  struct TWalk {
    int32_t Drive = -1;
    size_t Volume = 0;
    TMap Map;
    TDirEntries DirEntries;
    TFileExtents FileExtents;
    TFileArray Files;
    TBtreeInfo Info;
    bool ReportProgress = false;
    bool RootOnly = false;
  };
  struct TLastDataExtents {
    bool Valid = false;
    uint64_t DriveId = 0;  // the drive's id, never its address: records move and are reused
    int64_t FileID = -1;
    TExtents Extents;
    std::vector<int64_t> Starts;  // file block where each extent begins
  };

  // One block of a scan chunk tried as a file-system leaf: its records go
  // to the pending lists and its inodes to AFiles. True when it held one.
  bool ScanTryNode(TBytesView ABlockBytes, int64_t ABlock, TDirEntries& ADirs, TFileExtents& AExtents,
                   TFileArray& AFiles);
  void ReadObjectMapNode(PDriveInfo ADriveInfo, int ALevelBound, TMap& AMap, TBtreeInfo& AInfo, int64_t ABlock);
  void WalkVolumes(int32_t ADriveNumber);
  void WalkVolume(int32_t ADriveNumber, size_t AVolume, bool AAllDeleted, bool AReportProgress);
  void WalkNode(PDriveInfo ADriveInfo, TWalk& AWalk, bool ADeleted, int ALevelBound, int64_t ABlock);
  void AddRootEntry(PDriveInfo ADriveInfo, int32_t ADriveNumber, size_t AVolume, bool ADeleted, TFile& AFile);
  bool LoadDataExtents(PDriveInfo ADriveInfo, const TFile& AFile);
  bool ReadBytes(PDriveInfo ADriveInfo, int64_t AByte, int64_t ACount, uint8_t* AOut, int32_t IncDataSector);

  // A volume the search attached (or the unassigned finds, Disk -1).
  struct TPartRecAddedVolume {
    int64_t FirstSector = 0;
    uint64_t DiskId = 0;  // the drive's id: drive numbers are looked up again
    int32_t Disk = -1;
    int32_t Volume = -1;
    uint32_t BlockSize = 0;
    TAPFSUUID UUID{};
    TFileArray Files;
    TFileExtents FileExtents;
    TDirEntries DirEntries;
  };
  struct TPartRecState {
    int32_t Drive = -1;
    std::vector<TPartRecAddedVolume> Buckets;
    int32_t Current = -1;
    std::vector<int64_t> AnalysedSectors;  // sorted, absolute
    TAPFSVolumes FoundVolumes;
    bool HasLastAddress = false;
    TPhysicalBlockAddress LastAddress;
    TCoincidences Votes;  // oldest first
    // Times a bucket reached the bound of what it keeps waiting, and the
    // entries dropped then for want of a container.
    int64_t BoundHits = 0;
    uint64_t Dropped = 0;
  };
  uint32_t PartRecGetBlockSize() const;
  bool PartRecCheckVolumeSuperblock(int32_t D, TBytesView buf, int64_t o, int64_t s);
  bool PartRecCheckPhysicalObject(int32_t D, TBytesView buf, int64_t o, int64_t s);
  // A container placed at AFirstSector: the loose volume superblocks found
  // behind that start join it, or it waits for its own.
  void PartRecPlaceContainer(int32_t D, uint32_t ABlockSize, int64_t AFirstSector);
  bool PartRecCheckNode(TBytesView buf, int64_t o, int64_t s);
  bool PartRecVote(int32_t D, const TPhysicalBlockAddress& AAddress, uint32_t& ABlockSize, int64_t& AFirstSector);
  void PartRecAttachVolume(int32_t D, TAPFSVolume AVolume, uint32_t ABlockSize, int64_t AFirstSector);
  void PartRecAddVolume(int32_t ADrive, int32_t AVolume, bool AAllDeleted);
  PDriveInfo PartRecBucketDrive(TPartRecAddedVolume& ABucket);
  // The listed entry of a found file on an attached volume (ABucket its
  // bucket), or null.
  TFile* PartRecKnownFile(const TFile& AFile, size_t& ABucket);
  void PartRecDistribute(TFileArray& AFiles, TFileExtents& AExtents, bool AFlush, TDirEntries& ADirs);
  void PartRecFlushUnassigned();
  void PartRecFinish(int32_t D);
  void PartRecAddUnmatchedDirEntries();
  size_t PartRecPendingBound() const;
  // The extents bucket K holds go to its drive's files (PlaceLateExtents).
  void PartRecPlaceExtents(size_t K);
  bool PartRecCheckAnalysedSector(bool AAdd, int64_t ASector);
  static void PartRecSectorsToBlocks(const TDriveInfo& ADrive, std::vector<int64_t>& ASectors);
  TPartRecState FPartRec;

  std::vector<std::vector<int64_t>> FAnalysedBlocks;
  int64_t FAnalyseTotal = 0;
  int64_t FAnalyseCurrent = 0;
  TDriveInfo FTmpDriveInfo;
  TLastDataExtents FLastDataExtents;
};

extern TAPFS* APFS;
