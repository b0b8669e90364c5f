#pragma once
// The HFS+ and HFSX reader: recognises the volume header (or its alternate
// copy), walks the catalog B-tree from its root (records left after a node's
// record count are deleted ones), reads the journal area for older copies of
// catalog leaf nodes, and reads files back through their data fork's extents,
// continued in the extents overflow file past the eight of the catalog record.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/e_uReaders.h"
#include "engine/e_uSectorMagic.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

class TDrives;

class THFS {
 public:
  struct TThreadRecord {
    uint32_t ID = 0;        // the node the thread describes
    uint32_t ParentID = 0;  // that node's parent folder
    bool Folder = false;
    bool Deleted = false;  // read from a free node or past a node's count
    std::string Name;
  };
  using TThreadRecords = std::vector<TThreadRecord>;
  // A folder or file record as a leaf node holds it; files keep their data
  // fork so that the data reader needs no second parse.
  struct TCatalogEntry {
    TFileInfo Info;
    int64_t ParentID = 0;
    uint32_t ForkBlocks = 0;  // the data fork's total block count
    THFSFileExtents Extents;  // its first eight extents
  };
  using TCatalogEntries = std::vector<TCatalogEntry>;
  // What one pass collects, with the index that pairs a thread with its
  // entry: a volume of many files must not be searched once per thread.
  struct TCatalogLists {
    TThreadRecords Threads;
    TCatalogEntries Entries;
    // (parent, node ID) of an entry to its last index in Entries.
    std::unordered_map<uint64_t, size_t> ByID;
    // (ID, parent, name) of every thread kept, so that copies are kept once.
    std::unordered_set<std::string> ThreadKeys;
    // (parent, node ID) of live records of what is neither a file nor a
    // folder (links, devices): not listed, and their threads with them.
    std::unordered_set<uint64_t> Unlisted;
    void Clear() { Threads.clear(), Entries.clear(), ByID.clear(), ThreadKeys.clear(), Unlisted.clear(); }
    void AddEntry(TCatalogEntry&& AEntry);
  };
  struct TNodeDescriptor {
    int8_t Kind = 0;  // -1 leaf, 0 index, 1 header, 2 map
    uint8_t Height = 0;
    uint16_t Records = 0;
  };
  struct TBTreeHeader {
    uint16_t Depth = 0;
    uint32_t Root = 0;
    uint16_t NodeSize = 0;
    uint32_t TotalNodes = 0;
    bool BigKeys = false;
  };

  enum TModeType : uint8_t {
    mtUnknown, mtFIFO, mtCharacterDevice, mtDirectory, mtBlockDevice, mtRegularFile,
    mtSymbolicLink, mtSocket, mtWhiteout
  };

  THFS() = default;

  // Volume recognition and description.
  bool IsPartition(TBytesView buf, int64_t AStart);
  // The buffer form lets what it throws through: the recognition and the
  // drive's description each decide what a throw means to them.
  bool GetDriveInfo(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart);
  // Why a volume was refused goes to AAccount when one is given.
  bool GetDriveInfo(PDriveInfo ADriveInfo, TVolumeAccount* AAccount = nullptr);
  static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
  bool GetDriveFirstSector(PDriveInfo ADriveInfo, int64_t ASector);
  void FillStructure(PDriveInfo ADriveInfo, THFSStructure& AValue);
  static int64_t BlockToSector(const TDriveInfo* ADriveInfo, int64_t ABlock);
  // Seconds since 1 January 1904 (UTC) in local time; 0 stays 0.
  static TDateTime ReadHFSDate(TBytesView buf, int64_t AOffset);
  static void ReadForkExtents(const TDriveInfo* ADriveInfo, TBytesView buf, int64_t AOffset,
                              THFSFileExtents& AExtents);
  void ReadJournalInfo(PDriveInfo ADriveInfo, uint32_t AInfoBlock, int64_t& ASize, int64_t& AStart);

  // Catalog B-tree.
  static bool ReadNodeDescriptor(TBytesView buf, int64_t AOffset, TNodeDescriptor& ADescriptor);
  static bool ReadBTreeHeaderRecord(TBytesView buf, int64_t AOffset, TBTreeHeader& AHeader);
  bool ReadCatalogHeader(PDriveInfo ADriveInfo, TBTreeHeader& AHeader);
  // The one record parser: records one after another from AStart, at most
  // ALimit bytes; records past ARecordCount (or all with ADeleted) are taken
  // as deleted ones. APosition is where the node lies (node number or sector).
  // AUnread: the byte ranges [from, to) of buf that could not be read (zeros
  // in their place); a live file record that reaches into one is listed as
  // a file whose record could not be read, never with what the zeros say.
  using TByteRanges = std::vector<std::pair<int64_t, int64_t>>;
  static void ReadLeafRecords(TBytesView buf, int64_t AStart, bool ADeleted, TCatalogLists& ALists,
                              bool ABigKeys, int64_t ARecordCount, int64_t ALimit, int64_t APosition,
                              const TByteRanges* AUnread = nullptr);
  static std::string ReadNodeName(TBytesView buf, int64_t AOffset, bool ADeleted, int64_t ABytes);
  static TModeType GetModeType(uint16_t AMode);
  static bool MatchThreadRecord(const TThreadRecord& AThread, TCatalogLists& ALists);
  // Threads whose entry came after them in the pass: the entry takes the
  // thread's name and the thread goes.
  static void MatchLateThreads(TCatalogLists& ALists);
  static int64_t MapParentID(int64_t AParentID) { return AParentID == 1 || AParentID == 2 ? FC_ROOT : AParentID; }
  // AUnlisted, when given, receives the live links and devices the walk left
  // out, for the journal pass to pass over their logged threads.
  void AnalyseCatalog(int32_t ADriveNumber, bool AProgress, std::unordered_set<uint64_t>* AUnlisted = nullptr);
  // Walks the catalog into the lists; false when it has no usable header.
  bool WalkCatalog(PDriveInfo ADriveInfo, bool AProgress, TCatalogLists& ALists);
  void AddFoundEntries(int32_t ADriveNumber, bool ADeleted, TCatalogLists& ALists);
  void AddCatalogEntry(const TFileInfo& AEntry, int64_t AParent);
  std::string GetVolumeName(PDriveInfo ADriveInfo);
  // Size bytes of a fork from byte AStart; bytes past the last extent are
  // not returned, blocks that cannot be read come back as zeros.
  // AUnread, when given, gets the byte ranges of AResult that could not be read.
  void ReadForkData(PDriveInfo ADriveInfo, const THFSFileExtents& AExtents, int32_t IncDataSector,
                    std::vector<uint8_t>& AResult, int64_t ASize, int64_t AStart,
                    std::vector<std::pair<int64_t, int64_t>>* AUnread = nullptr);
  static bool MapFileBlock(const THFSFileExtents& AExtents, int64_t ABlock, int64_t& AVolumeBlock,
                           int64_t& ARunLeft);
  // Appends the extents the extents overflow file keeps for a fork whose
  // first extents cover fewer than ATotalBlocks; false when it should have
  // more and they could not all be found.
  bool ReadOverflowExtents(PDriveInfo ADriveInfo, uint32_t AFileID, uint8_t AForkType,
                           uint32_t ATotalBlocks, THFSFileExtents& AExtents);

  // Journal pass.
  void AnalyseJournalArea(int32_t ADriveNumber, const std::unordered_set<uint64_t>* AUnlisted = nullptr);
  void ScanJournalArea(PDriveInfo ADriveInfo, bool AProgress, TCatalogLists& ALists);

  // Partition search of a full analysis: volume headers, journal info
  // blocks, journal headers and catalog leaf nodes met anywhere on the
  // searched drive. Sector numbers are the device's, as sub-drives count.
  struct TPartRecExtent {
    int64_t Start = 0;
    int64_t Count = 0;
  };
  using TPartRecExtents = std::vector<TPartRecExtent>;
  struct TPartRecJournalInfo {
    int64_t Sector = 0;  // where the block was met
    int64_t Offset = 0;  // the journal header's byte offset in the volume
  };
  using TPartRecJournalInfos = std::vector<TPartRecJournalInfo>;
  struct TPartRecNode {
    int64_t Sector = 0;
    bool Added = false;  // listed under a volume
    TCatalogEntries Files;
    // A thread used up by an entry keeps its place (ID 0) so that the index
    // into this list stays valid.
    TThreadRecords ThreadRecords;
  };
  using TPartRecNodes = std::vector<TPartRecNode>;
  struct TPartRecStructure {
    TDriveInfo DriveInfo;  // scratch record a found header is parsed into
    TPartRecExtents AnalysedExtents;
    TDrivesInfo FoundVolumes;            // headers not yet turned into drives
    std::vector<uint64_t> AddedVolumes;  // drive ids: numbers move when drives go
    TPartRecJournalInfos JournalInfos;
    std::vector<int64_t> JournalHeaders;
    TPartRecNodes Nodes;
    uint16_t LastNodeSize = 8192;
    bool LastBigKeysMask = true;
    size_t Records = 0;     // entries and threads the nodes hold
    uint64_t Dropped = 0;   // finds let go at the memory bounds
    // By drive id: the live links and devices each added volume's walk left
    // out, whose logged threads are no removed files.
    std::unordered_map<uint64_t, std::unordered_set<uint64_t>> Unlisted;
  };
  void PartRecDoBeforeAnalyse();
  void PartRecAnalyseSectors(TBytesView buf, int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecAnalyseForNewDrive(int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecDoAfterAnalyse(int32_t ADriveNumber);
  // A volume the generic partition test met at its header (main or
  // alternate copy, AHeaderSector absolute; -1: buf starts at the volume).
  bool PartRecGetCandidate(TDriveInfo& ACandidate, TBytesView buf, int64_t AStart, int64_t AHeaderSector,
                           bool& ACopy);
  const TPartRecStructure& PartRecState() const { return FPartRec; }
  // Memory bounds of what the search holds; past them the oldest unplaced
  // finds go (counted in Dropped). A disk full of copies must not fill memory.
  static constexpr size_t kMaxPartRecVolumes = 1024;
  static constexpr size_t kMaxPartRecJournalFinds = 65536;
  static constexpr size_t kMaxPartRecNodes = 262144;
  static constexpr size_t kMaxPartRecRecords = 1u << 20;

  // Analysis.
  void AnalyseSystem(int32_t ADriveNumber);
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                const TOnFilesGotten& OnFilesGotten);
  void FillReaderSlot(TDrives& ADrives);

  // File data.
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, const TFile& AFile,
                   int64_t AStart, int64_t ASize, int32_t IncDataSector);
  int64_t GetSizeOnDisk(const TFile& AFile);
  void GetFileFragments(const TFile& AFile, TFileFragments& AResult);
  // How often a file's extents were loaded (tests look at the cache).
  uint64_t ExtentLoads = 0;

  // Index levels below the root that the walk descends at most; the format
  // allows far fewer, a damaged tree that loops must end.
  static constexpr int kMaxDepth = 16;
  // Nodes a walk of one tree reads at most.
  static constexpr int64_t kMaxNodes = 1 << 22;

 private:
  struct TLastFileExtents {
    uint64_t DriveId = 0;
    bool Valid = false;
    uint16_t CatalogFileNodeSize = 0;
    bool CatalogFileBigKeysMask = true;
    int64_t FileID = 0;
    int64_t Position = 0;
    THFSFileExtents Extents;
  };

  bool ReadCatalogNode(PDriveInfo d, const TBTreeHeader& h, uint32_t ANode, std::vector<uint8_t>& ABuf,
                       TByteRanges* AUnread = nullptr);
  void WalkCatalogNode(PDriveInfo d, const TBTreeHeader& h, uint32_t ANode, int AExpectedHeight,
                       int ADepth, bool AProgress, TCatalogLists& ALists);
  void ScanCatalogNodes(PDriveInfo d, const TBTreeHeader& h, bool AProgress, TCatalogLists& ALists);
  static uint16_t GuessNodeSize(TBytesView ACatalogStart);
  std::vector<bool> ReadNodeMap(PDriveInfo d, const TBTreeHeader& h, int64_t ANodes);
  static void ReadIndexPointers(TBytesView buf, bool ABigKeys, int64_t ARecordCount, int64_t ALimit,
                                std::vector<uint32_t>& AChildren);
  bool ReadBytes(PDriveInfo d, int64_t ASector, int64_t ACount, std::vector<uint8_t>& AResult);
  void LoadFileExtents(PDriveInfo d, const TFile& AFile);
  // The entries and thread-only entries of a pass into the found-file list,
  // or into AResult for GetFiles.
  void ListEntries(PDriveInfo d, int32_t ADriveNumber, bool ADeleted, TCatalogLists& ALists,
                   TFileArray* AResult, bool ARootDirOnly, const TOnFilesGotten* OnFilesGotten,
                   bool& ACanBreak);
  int64_t FNodesRead = 0;

  // Partition search steps.
  void CheckVolumeHeader(int32_t D, TBytesView buf, int64_t o, int64_t s);
  // A volume met by its alternate header, placed at its start: what the
  // header leads to is read again from there.
  void DescribeFromAlternate(TDriveInfo& AVolume, TBytesView AHeader);
  void CheckJournalInfoBlock(TBytesView buf, int64_t o, int64_t s, int64_t bps);
  void CheckJournalHeader(TBytesView buf, int64_t o, int64_t s, int64_t bps);
  void CheckLeafNode(TBytesView buf, int64_t o, int64_t s);
  void PairJournalFinds(const TDriveInfo& V);
  void IndexJournalFinds();
  void ForgetJournalInfo(const TPartRecJournalInfo& AInfo);
  void ForgetJournalHeader(int64_t AHeader);
  bool TryAddJournalledVolume(const TPartRecJournalInfo& AInfo, int64_t AHeader);
  bool IsJournalOfFoundVolume(const TDriveInfo& V, const TPartRecJournalInfo& AInfo, int64_t AHeader,
                              int64_t& AStart) const;
  void AnalyseAddedVolume(int32_t A);
  void MarkCatalogExtents(int32_t A);
  bool IsInAnalysedExtents(int64_t ASector) const;
  bool IsInJournalArea(const TDriveInfo& A, int64_t ASector) const;
  void PlaceFoundNode(TPartRecNode& ANode);
  void AddNodeEntries(int32_t A, TPartRecNode& ANode);
  void AddNodeThreads(int32_t A, TPartRecNode& ANode);
  void AssemblePartRecResults();
  void PruneFoundNodes();
  void CompleteNamesFromThreads(TCatalogEntry& AEntry);
  bool AddLeftoverNodesVolume();
  void PlaceLeftoverNode(TPartRecNode& ANode);
  void StoreNode(TPartRecNode&& ANode);
  void IndexThreads();
  std::vector<int32_t> AddedDrives();
  int32_t AddedDrive(uint64_t AId) const;

  TPartRecStructure FPartRec;
  // (parent, ID) of every stored thread to its node and place: an entry
  // looks for its thread without a pass over every node.
  std::unordered_multimap<uint64_t, std::pair<size_t, size_t>> FThreadIndex;
  // The analysed runs joined where they meet, first sector to last: every
  // leaf found asks whether it lies in one.
  std::map<int64_t, int64_t> FAnalysedRuns;
  // The journal finds by what pairs them, so that a find is paired by
  // arithmetic and lookups instead of a pass over every other find.
  std::multimap<int64_t, int64_t> FJibBySector;            // sector to offset
  std::unordered_multimap<int64_t, int64_t> FJibByHeader;  // sector + offset in sectors to sector
  std::unordered_multiset<int64_t> FJournalHeaderSet;
  int64_t FPartRecBps = 512;
  TScanGate FPartRecGate;

  TDriveInfo FTmpDriveInfo;  // scratch record of IsPartition
  std::unordered_set<uint32_t> FVisited;
  bool FTreeDamaged = false;  // the walk from the root met a node it could not follow
  TLastFileExtents FLastFileExtents;
};

extern THFS* HFS;
