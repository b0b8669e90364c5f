#pragma once
// The ReiserFS (version 3) reader: recognises a superblock, describes the
// volume, visits every node of the S+tree and then every journal block as a
// possible node, groups the items of each leaf by object and names objects
// through the directory items met; reads files back from their indirect
// items (data blocks) and direct items (tails); and, in a full analysis,
// places found volumes and takes loose leaves anywhere on the disk.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/e_uListingSink.h"
#include "engine/e_uSectorMagic.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

class TDrives;

class TReiserFS {
 public:
  enum TItemType : uint8_t { itStatData, itIndirect, itDirect, itDirectory, itOther };
  struct TKey {
    uint32_t ParentID = 0;  // directory id of the key
    uint32_t ObjectID = 0;
    TItemType AType = itOther;
  };
  struct TPointer {
    uint32_t Block = 0;
    uint16_t Size = 0;
  };
  using TPointers = std::vector<TPointer>;
  struct TLeafHeader {
    TKey Key;
    uint16_t Count = 0;   // entries of a directory item
    uint16_t Length = 0;  // item body bytes
    uint16_t Offset = 0;  // item body position in the node
    uint16_t Version = 0; // key format: 0 the old one
  };
  using TLeafHeaders = std::vector<TLeafHeader>;
  struct TDirectoryHeader {
    uint32_t ParentID = 0;
    uint32_t ObjectID = 0;
    uint16_t NameOffset = 0;
  };
  using TDirectoryHeaders = std::vector<TDirectoryHeader>;
  struct TAnalysedName {
    uint32_t ParentID = 0;  // the directory holding the entry
    uint32_t ObjectID = 0;  // the object the entry names
    std::string Name;
  };
  using TAnalysedNames = std::vector<TAnalysedName>;
  struct TBlockHead {
    uint16_t Level = 0;
    uint16_t Count = 0;
    uint16_t FreeSpace = 0;
    bool Valid = false;
  };

  // On-disk constants of the format.
  static constexpr int64_t SUPERBLOCK_OFFSET = 65536;
  static constexpr int64_t BLOCK_HEAD_SIZE = 24;
  static constexpr int64_t KEY_SIZE = 16;
  static constexpr int64_t POINTER_SIZE = 8;
  static constexpr int64_t ITEM_HEAD_SIZE = 24;
  static constexpr int64_t ENTRY_HEAD_SIZE = 16;
  static constexpr uint32_t ROOT_OBJECT_ID = 2;

  TReiserFS() = default;

  // Recognition and geometry.
  bool IsPartition(TBytesView buf, int64_t AStart) const;
  // The bytes every superblock IsPartition takes carries, placed from the
  // superblock itself (the partition search's header gate).
  static std::vector<TSectorMagic> SuperBlockMagics();
  bool GetDriveInfo(PDriveInfo ADriveInfo);
  bool GetDriveInfo(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart, bool AdditionalCheck);
  static bool IsSystemFilled(const TDriveInfo* ADriveInfo, bool AdditionalCheck);
  // True when an absolute sector lies in the journal area of the volume.
  static bool IsSuperBlockCopy(const TDriveInfo* ADriveInfo, int64_t ASuperBlockSector);
  // Places a volume whose superblock was met at ASuperBlockSector of the
  // parent (relative to the parent's first sector).
  void GetFirstSectorFromSuperBlock(const TDriveInfo* AParentDrive, PDriveInfo ADriveInfo,
                                    int64_t ASuperBlockSector);
  static bool IsJournalDescriptor(TBytesView ABlock);
  // The first sector of a block, relative to the drive's first sector; -1
  // for a block outside the volume or a geometry that is not set.
  static int64_t BlockToSector(const TDriveInfo* ADriveInfo, int64_t ABlock);

  // Nodes and items.
  static TBlockHead ReadBlockHead(const TDriveInfo* ADriveInfo, TBytesView buf, int64_t AOffset);
  static void ReadPointers(TBytesView buf, int64_t AOffset, uint16_t ACount, TPointers& AResult);
  static void ReadLeafHeaders(TBytesView buf, int64_t AOffset, uint16_t ACount, TLeafHeaders& AResult);
  static void ReadDirectoryHeaders(TBytesView AItem, uint16_t ACount, TDirectoryHeaders& AResult);

  // Analysis.
  void AnalyseSystem(int32_t ADriveNumber);
  void DoBeforeAnalyse(PDriveInfo ADriveInfo);
  void DoAfterAnalyse(PDriveInfo ADriveInfo);
  void FillReaderSlot(TDrives& ADrives);
  void AnalyseTree(int32_t ADriveNumber, bool AProgress);
  void AnalyseJournal(int32_t ADriveNumber, bool AProgress);
  void AddRemainingFiles();

  // File data.
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart,
                   int64_t ASize, int32_t IncDataSector);
  int64_t GetSizeOnDisk(const TFile& AFile);
  void GetFileFragments(const TFile& AFile, TFileFragments& AResult);
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);
  // How often the leaves of a file were read for the data cache (tests and
  // benchmarks look at it).
  uint64_t LeafLoads = 0;

  // Partition search.
  void PartRecDoBeforeAnalyse();
  void PartRecAnalyseSectors(TBytesView buf, int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecAnalyseForNewDrive(int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecDoAfterAnalyse(int32_t ADriveNumber);
  size_t PendingCount() const { return FAnalysedFiles.size(); }

  // Bounds that keep a hostile volume or disk from growing the work lists
  // without end: pending objects and names of one analysis or search.
  static constexpr size_t MAX_PENDING = 200000;
  static constexpr size_t MAX_NAMES = 2000000;
  // Journal blocks tried as nodes at most.
  static constexpr int64_t MAX_JOURNAL_BLOCKS = 0x800000;

 private:
  struct TLastFileData {
    uint64_t DriveId = 0;
    bool Valid = false;
    int64_t FirstCluster = 0;
    std::vector<int64_t> Leaves;
    std::vector<uint32_t> DataBlocks;
    std::vector<uint8_t> Tail;
  };
  // The walk ends: the analysis was cancelled, or a listing's caller had enough.
  bool Stopped() const { return FListing ? FListing->Stopped() : !AnalyseRunning; }
  // Reads blocks into buf (sized to them); bytes that cannot be read stay 0.
  bool ReadBlock(PDriveInfo d, int64_t ABlock, std::vector<uint8_t>& buf, int64_t IncDataSector = 0);
  bool ReadBlocks(PDriveInfo d, int64_t ABlock, int64_t ACount, std::vector<uint8_t>& buf, int64_t IncDataSector);
  void AnalyseBlock(int32_t ADriveNumber, int64_t ABlock, bool AProgress, bool ACheck, int ALevelLimit);
  void AnalyseInternalNode(int32_t ADriveNumber, int64_t ABlock, TBytesView buf, uint16_t ACount, uint16_t ALevel,
                           bool AProgress, bool ACheck);
  void AnalyseLeafNode(int32_t ADriveNumber, int64_t ABlock, bool ACheck, TBytesView buf, uint16_t ACount);
  // The items of one leaf, by object; APosition is what a data item adds
  // to its object's leaf list (a block, or a sector in the search).
  void TakeLeafItems(int32_t ADriveNumber, TBytesView buf, const TLeafHeaders& AHeads, int64_t APosition,
                     bool ACheck, bool ASearch);
  void StartObject(int32_t ADriveNumber, const TLeafHeader& AHead, bool ACheck, bool ASearch);
  void AnalyseStatData(TBytesView buf, const TLeafHeader& AHead);
  void AnalyseDirectoryItem(TBytesView buf, const TLeafHeader& AHead);
  void AddBlockToLastFile(int64_t APosition);
  bool ApplyAnalysedName(size_t AIndex, bool ADeleted);
  void AddAnalysedFile(size_t AIndex, bool ADeleted);
  void ErasePending(size_t AIndex);
  void SetSizeFromData(TFile& AFile);
  bool LoadFileData(PDriveInfo d, const TFile& AFile);

  // Search.
  bool PartRecTryLeaf(int32_t ADriveNumber, TBytesView buf, int64_t AOffset, int64_t ASector, int64_t& AEnd);
  void PartRecAddFile(int32_t ADriveNumber, size_t AIndex, bool AAtEnd = false);
  void PartRecAnalyseDrive(int32_t ADriveNumber);
  void DiscardAnalysedBlocks(int64_t ASector);

  TAnalysedBlocks FAnalysedBlocks;
  TFileArray FAnalysedFiles;
  TAnalysedNames FAnalysedNames;
  // Object id -> the last name read for it, so a lookup is not a scan of
  // every name.
  std::unordered_map<uint32_t, size_t> FNameIndex;
  TLastFileData FLastFileData;
  // Where a walk hands an object whose items ended: a listing's sink while
  // GetFiles walks, else the found files.
  TListingSink* FListing = nullptr;
  int64_t FRootBlock = -1;
  // Search: the drive searched and the scan position (device sectors).
  int64_t FScanPosition = 0;
  TScanGate FScanGate;
};

extern TReiserFS* ReiserFS;
