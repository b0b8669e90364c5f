#pragma once
// The ReFS reader. Everything the file system keeps lies in metadata pages
// that form B+-trees: the checkpoint names the roots of the system tables,
// the object table names one table per directory, and every file record
// carries small tables of its own (attributes, data runs). Both on-disk
// generations are read: the older one (major version 1 or below: 48-byte
// page headers, 16 KiB clusters) and the newer one (major version 2 and
// above: 80-byte page headers, virtual cluster numbers mapped through the
// container table). Rows removed from a node but still lying in its free
// space are read back as deleted rows. One object serves every drive;
// per-drive state lives in TDriveInfo::ReFSInfo.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/e_uSectorMagic.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

class TDrives;

class TReFS {
 public:
  // A leaf page found by a tree walk, and whether a deleted row led to it.
  struct TPointer {
    bool Deleted = false;
    int64_t Block = 0;
  };
  using TPointers = std::vector<TPointer>;
  // A byte range of a node already taken by a row.
  struct TAnalysedRecord {
    int32_t Start = 0;
    int32_t Size = 0;
  };
  // One row copied out of its page, and whether it came from free space.
  struct TAnalysedValue {
    bool Deleted = false;
    std::vector<uint8_t> Data;
  };
  using TAnalysedValues = std::vector<TAnalysedValue>;
  // Rows of one analysis before they are reported. Same-named rows of one
  // directory become one entry; the index finds it without a scan.
  struct TCollected {
    TFileArray List;
    std::unordered_map<std::string, size_t> Index;  // parent and name -> List position
    void Clear() {
      List.clear();
      Index.clear();
    }
  };

  struct TPageHeader {
    int64_t Block = 0;
    int64_t TableID = 0;
  };
  struct TIndexRoot {
    int32_t Size = 0;          // the index header follows the root by this much
    uint16_t FixedOffset = 0;  // where a record's fixed part starts in its value
  };
  struct TIndexHeader {
    int32_t DataOffset = 0;  // first row, from the header's start
    int32_t DataEnd = 0;
    uint8_t Level = 0;  // 0: leaf
    uint8_t Flags = 0;  // bit 0: an embedded table whose rows point to child pages
    int32_t KeyIndexOffset = 0;
    int32_t KeyCount = 0;
  };
  struct TRowHeader {
    int32_t Size = 0;
    uint16_t KeyOffset = 0;
    uint16_t KeyLength = 0;
    uint16_t Flags = 0;
    uint16_t ValueOffset = 0;
    uint16_t ValueLength = 0;
  };

  // One run of a stream: FileOffset and Count in clusters; Block 0 is a hole.
  struct TExtent {
    uint32_t FileOffset = 0;
    int64_t Block = 0;
    uint32_t Count = 0;
  };
  using TExtents = std::vector<TExtent>;
  struct TADSExtent {
    TADS ADS;
    int64_t AllocatedSize = 0;
    TExtents ExternalData;
    std::vector<uint8_t> InternalData;
  };
  using TADSExtents = std::vector<TADSExtent>;
  struct TLastFileExtents {
    uint64_t DriveId = 0;  // the drive the streams belong to; 0: none
    std::string Name;
    int64_t Size = 0;
    int64_t FirstCluster = 0;  // the directory page the record lies in
    int64_t Record = 0;        // the record's first-cluster value
    TADSExtents ADSExtents;
  };

  // Geometry of the two generations.
  static constexpr int32_t PAGE_HEADER_V1 = 48;
  static constexpr int32_t PAGE_HEADER_V3 = 80;
  static constexpr int32_t MIN_PAGE_SIZE = 16384;
  static constexpr uint32_t SIG_NODE = 0x2B42534D;        // "MSB+"
  static constexpr uint32_t SIG_SUPERBLOCK = 0x42505553;  // "SUPB"
  static constexpr uint32_t SIG_CHECKPOINT = 0x504B4843;  // "CHKP"
  // Well-known objects.
  static constexpr int64_t OBJ_VOLUME_INFO = 0x500;
  static constexpr int64_t OBJ_VOLUME_INFO_COPY = 0x501;
  static constexpr int64_t OBJ_ROOT = 0x600;
  // Row kinds of a directory table, by the 32-bit value at the key.
  static constexpr uint32_t ROW_SELF = 0x10;
  static constexpr uint32_t ROW_FILE = 0x10030;
  static constexpr uint32_t ROW_SUBDIR = 0x20030;
  static constexpr uint16_t ATTR_DATA = 0x80;
  static constexpr uint16_t ATTR_DIR_LINK = 0x38;
  // The lost-page scan gives up after this many pages in a row without rows.
  static constexpr int32_t MAX_LOST_MISSES = 1024;

  TReFS() = default;
  TReFS(const TReFS&) = delete;
  TReFS& operator=(const TReFS&) = delete;

  // --- pages and nodes ---
  static bool IsV1(const TDriveInfo* d) { return d->ReFSInfo.FSMajorVersion <= 1; }
  static int32_t PageHeaderSize(const TDriveInfo* d) { return IsV1(d) ? PAGE_HEADER_V1 : PAGE_HEADER_V3; }
  // Page size in bytes: 16 KiB, or the cluster size when that is larger (newer generation).
  static int32_t PageSize(const TDriveInfo* d);
  static int32_t ClusterSize(const TDriveInfo* d);
  int64_t ClusterToSector(const TDriveInfo* ADriveInfo, bool ADirect, int64_t ACluster) const;
  // The page at a cluster; zero-filled first so that a failed read fails every check.
  void ReadPage(PDriveInfo ADriveInfo, bool ADirect, std::vector<uint8_t>& ABuffer, int64_t ACluster);
  static bool IsMetadataPage(uint8_t AVersion, TBytesView ABuffer, int64_t APos, uint32_t ASignature,
                             TPageHeader& AHeader);
  static bool ReadIndexRoot(TBytesView ABuffer, int64_t APos, TIndexRoot& ARoot);
  static bool ReadIndexHeader(TBytesView ABuffer, int64_t APos, TIndexHeader& AHeader);
  static bool ReadRowHeader(TBytesView ABuffer, int64_t APos, TRowHeader& ARow);
  // Row offsets of the key index (from the index header's start).
  static std::vector<int32_t> ReadKeyOffsets(TBytesView ABuffer, int64_t ABase, const TIndexHeader& AHeader);
  // Live rows through the key index, then rows still lying in the free space.
  // AFixedRowSize above 0: rows without a header, of that size.
  static void ReadNodeRows(TBytesView ABuffer, int64_t ABase, int64_t AFixedRowSize,
                           const TIndexHeader& AHeader, TAnalysedValues& ARows, bool ALiveOnly = false);
  // Leaf pages of the tree at ACluster. Each step goes strictly down a level,
  // so a damaged tree cannot loop. Callers start with AMaxLevel 255.
  void CollectLeafPointers(PDriveInfo ADriveInfo, bool ADirect, int64_t ACluster, bool ADeleted,
                           TPointers& APointers, uint8_t AMaxLevel);
  // A node page: "MSB+" (or an older page) with a readable index root and
  // header; ABase is the index header's position.
  bool ReadNodePage(PDriveInfo ADriveInfo, bool ADirect, int64_t ACluster, std::vector<uint8_t>& APage,
                    TPageHeader& AHeader, TIndexHeader& AIndex, int64_t& ABase);
  // The rows of a node page; false when it is none.
  bool ReadPageRows(PDriveInfo ADriveInfo, bool ADirect, int64_t ACluster, TPageHeader& AHeader,
                    TAnalysedValues& ARows, bool ALiveOnly);
  // True when AValue is in the sorted list; otherwise inserts it when AInsert.
  static bool InsertSortedInt64(std::vector<int64_t>& AList, bool AInsert, int64_t AValue);

  // --- volume header, checkpoint and system tables ---
  static bool IsPartition(TBytesView buf, int64_t AStart);
  bool GetDriveInfo(PDriveInfo ADriveInfo);
  bool GetDriveInfo(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart);
  // A newer-generation virtual cluster to its real cluster; unchanged where no band maps it.
  static int64_t TranslateCluster(const TDriveInfo* ADriveInfo, int64_t ACluster);
  static bool LookupObjectID(const TDriveInfo* ADriveInfo, int64_t AID, int64_t& ABlock);
  bool ReadSuperblock(PDriveInfo d);
  bool ReadCheckpoint(PDriveInfo d, int64_t cluster);
  bool ReadContainerTable(PDriveInfo d);
  // The bands of a container table leaf; ALive adds their clusters in use to AUsed.
  static void AddContainerRows(TBytesView APage, int64_t ABase, const TIndexHeader& AIndex, bool ASmallClusters,
                               TReFSContainerTable& ATable, bool ALive, int64_t& AUsed);
  void ReadObjectIDTables(PDriveInfo d);
  void ReadVolumeLabel(PDriveInfo d);
  void ReadV1FreeSize(PDriveInfo d);
  // The scratch record used to test headers of the partition search.
  TDriveInfo& TmpDriveInfo() { return FTmpDriveInfo; }

  // --- directory tables and analysis ---
  void AnalyseSystem(int32_t ADriveNumber);
  void DoBeforeAnalyse(PDriveInfo ADriveInfo);
  void DoAfterAnalyse(PDriveInfo ADriveInfo);
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                const TOnFilesGotten& OnFilesGotten);
  void RunVolumeAnalysis(int32_t ADriveNumber, bool AShowProgress);
  bool ParseDirectoryTable(PDriveInfo ADriveInfo, TCollected& AFiles, bool ADeleted, bool ADirect,
                           int64_t ACluster);
  // One row of a directory page read by its key type. AVersion1 picks the
  // layouts; APage is what FirstClusters records. False when the row is of
  // no directory kind.
  static bool ParseDirectoryRow(TBytesView row, bool ADeleted, bool AVersion1, int64_t ATableID,
                                int64_t APage, TCollected& AFiles);
  static int64_t FindSameFile(const TCollected& AFiles, int64_t AParent, const std::string& AName);
  // Leaf pages parsed by the last analysis.
  const std::vector<int64_t>& AnalysedBlocks() const { return FAnalysedBlocks; }

  // --- file streams and data ---
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, const TFile& AFile,
                   int64_t AStart, int64_t ASize, int32_t ADSNumber, int32_t IncDataSector);
  void FillADS(const TFile& AFile, TADSDynArray& AResult);
  int64_t GetSizeOnDisk(const TFile& AFile);
  void GetFileFragments(const TFile& AFile, TFileFragments& AResult);
  void LoadFileExtents(PDriveInfo ADriveInfo, const TFile& AFile);
  static const TADSExtent* FindMainStream(const TADSExtents& AStreams);
  static std::string AttributeTypeName(int64_t AType);
  const TLastFileExtents& LastFileExtents() const { return FLastFileExtents; }

  // --- partition search ---
  // Volume information met by the scan.
  struct TPartRecFoundDrive {
    int64_t Sector = 0;  // absolute sector of the page
    uint8_t FSMajorVersion = 0;
    uint8_t FSMinorVersion = 0;
    TDateTime CreationTime = 0;
    std::string Name;
  };
  // A directory page met by the scan, with its entries (all deleted).
  struct TPartRecFoundDirectory {
    int64_t Sector = 0;  // absolute
    bool Added = false;  // its entries went to a drive
    uint8_t Kind = 0;    // 1: older page layout, 2: newer
    TFileArray Files;
  };
  // A volume this reader attached.
  struct TPartRecAddedDrive {
    int32_t Number = -1;
    TDateTime CreationTime = 0;
    bool CanChangeInfo = true;  // until its analysis found pages
  };
  using TPartRecFoundDrives = std::vector<TPartRecFoundDrive>;
  using TPartRecFoundDirectories = std::vector<TPartRecFoundDirectory>;
  using TPartRecAddedDrives = std::vector<TPartRecAddedDrive>;

  // Puts this reader's search operations into the registry's hook record.
  // Fills the reader-table slot of ReFS.
  void FillReaderSlot(TDrives& ADrives);
  void PartRecDoBeforeAnalyse();
  // One block of the searched drive; ASector is its first sector, absolute.
  void PartRecAnalyseSectors(TBytesView buf, int32_t AParentDrive, int64_t ASector);
  // Attaches the latest header candidate that reaches this sector.
  void PartRecAnalyseForNewDrive(int32_t AParentDrive, int64_t ASectorNumber);
  void PartRecDoAfterAnalyse(int32_t AParentDrive);
  // A header met at ASector (absolute) that is a volume's last sector moves
  // the candidate's FirstSector to that volume's start.
  void GetFirstSector(const TDriveInfo& AParent, TDriveInfo& ADriveInfo, int64_t ASector);
  void PartRecAnalyseAddedDrive(int32_t ADriveNumber);
  void PartRecAddDirectoryFiles(int32_t ADriveNumber, TPartRecFoundDirectory& ADirectory);
  const TPartRecFoundDirectories& PartRecFoundDirectories() const { return FPartRecFoundDirectories; }

 private:
  void CollectLeafPointersAt(PDriveInfo d, bool ADirect, int64_t ACluster, bool ADeleted,
                             TPointers& APointers, uint8_t AMaxLevel, std::vector<int64_t>& visited);
  void WalkObjectTables(PDriveInfo d, TCollected& files, bool AShowProgress);
  void AddCollectedFiles(int32_t ADriveNumber, TCollected& files, bool ACheckAdded);
  void ScanLostPages(PDriveInfo d, TCollected& files, bool AShowProgress);
  void ReadAttributeTable(PDriveInfo d, TBytesView row, int64_t indexHeader, bool fileForm,
                          int64_t fileSize, std::vector<int64_t>& visited, int depth);
  void AddAttributeRow(PDriveInfo d, TBytesView row, int32_t shift, bool fileForm, int64_t fileSize);
  void ReadExtents(PDriveInfo d, TBytesView row, int64_t indexHeader, TExtents& AResult);

  void ContainerPage(int kind, TBytesView page, const TPageHeader& ph, int64_t s, int32_t AParentDrive);
  // The rows of a leaf page of either generation; false for a page that is
  // no leaf or whose node does not read.
  bool LeafPageRows(int kind, TBytesView page, TAnalysedValues& rows);
  void VolumeInfoPage(int kind, TBytesView page, const TPageHeader& ph, int64_t s);
  void DirectoryPage(int kind, TBytesView page, const TPageHeader& ph, int64_t s);

  TDriveInfo FTmpDriveInfo;
  std::vector<int64_t> FAnalysedBlocks;
  TLastFileExtents FLastFileExtents;
  TScanGate FPartRecGate;
  std::vector<int64_t> FPartRecAnalysedSectors;  // absolute sectors of pages already parsed
  TPartRecFoundDrives FPartRecFoundDrives;
  TPartRecFoundDirectories FPartRecFoundDirectories;
  TPartRecAddedDrives FPartRecAddedDrives;
  size_t FPartRecFoundEntries = 0;
};

extern TReFS* ReFS;
