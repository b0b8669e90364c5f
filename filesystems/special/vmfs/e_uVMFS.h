#pragma once
// The VMFS reader (VMFS 3, 5 and 6): recognises the volume header 1 MiB into
// a drive, describes each extent (file-system descriptor) of the datastore,
// walks each extent's directory tree from its root descriptor, brings back
// old directory entries, unreached directories and unreached descriptors as
// deleted files, and reads a file's bytes in every address mode.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uReaders.h"
#include "engine/e_uSectorMagic.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "filesystems/special/vmfs/vmfs_info.h"

class TDrives;

class TVMFS {
 public:
  // A decoded block address: its kind and where it points (a file block, or
  // an item of a system file).
  struct TBlockItem {
    int32_t BlockType = 0;
    int64_t Entry = 0;
    int64_t Item = 0;
  };
  // One directory entry.
  struct TFileRecord {
    int32_t iType = 0;
    int64_t Id = 0;
    int64_t OffInFile = 0;  // VMFS6: the entry's place in its directory
    bool Deleted = false;   // the entry lies past the directory's size
    std::string Name;
  };
  using TFileRecords = std::vector<TFileRecord>;

  // The layouts differ from version 6 on: a for 3 and 5, b for 6 and later.
  static int64_t ByVersion(int32_t AVersion, int64_t a, int64_t b) { return AVersion > 5 ? b : a; }
  static constexpr int64_t kVolumeHeaderOffset = 0x100000;
  static constexpr uint32_t kVolumeMagic = 0xC001D00D;
  static constexpr uint32_t kFSDescriptorMagic1 = 0x2FABF15E;
  static constexpr uint32_t kFSDescriptorMagic2 = 0x2FABF15F;
  static constexpr uint32_t kFileDescriptorMagic = 0x10C00001;
  static constexpr int64_t kRootClusterBase = INT64_MAX;  // minus the extent's index
  // Descriptor-level and file-system-level block sizes above this are not
  // believed: real stores use 1 MiB (at most 8 MiB on VMFS 3), and a block
  // size from a damaged descriptor must not size a read or a product.
  static constexpr int64_t kMaxBlockSize = 1LL << 30;
  // Bytes of one directory read at most: a damaged size must not keep a walk
  // reading holes for ever.
  static constexpr int64_t kMaxDirectoryBytes = 256LL << 20;
  static constexpr int kMaxDepth = 256;

  TVMFS() = default;

  // Volume recognition and the datastore's extents.
  bool IsPartition(TBytesView buf, int64_t AStart) const;
  // Why the volume was refused goes to AAccount when one is given.
  bool GetDriveInfo(PDriveInfo ADriveInfo, TVolumeAccount* AAccount = nullptr);
  bool GetDriveInfo(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart);
  void UpdateFirstSector(PDriveInfo ADriveInfo, int64_t AVolumeInfoSector);
  static std::string UUIDToString(const TVMFSUUID& AUUID, bool AForVolume);
  std::string GetDatastoreUUID(const TFile& AFile) const;
  void NameExtents(PDriveInfo ADriveInfo, bool ARenameEntries);
  static bool ParseFSDescriptor(TBytesView buf, TVMFSExtent& AExtent);
  static std::string MountPath(const TDriveInfo& ADrive) { return UUIDToString(ADrive.VMFSInfo.VolUUID, false); }
  void FillStructure(PDriveInfo ADriveInfo, TVMFSStructure& AValue);

  // File descriptors, system files and directories.
  static bool ParseFileDescriptor(TBytesView buf, int64_t AOffset, TVMFSInode& AInode, int32_t AVersion);
  static bool ParseBitmapHeader(TBytesView buf, int64_t AOffset, TVMFSBitmapHeader& AHeader);
  static bool ParseDirectoryEntry(TBytesView buf, int64_t AOffset, TFileRecord& ARecord, int32_t AVersion);
  // -1 when the header cannot place the item or the position overflows.
  static int64_t GetItemPosition(int32_t AVersion, const TVMFSSystemFile& ASystemFile, const TBlockItem& AItem);
  bool LoadDescriptorArea(PDriveInfo ADriveInfo, size_t AExtent);
  bool LoadDescriptorTable(PDriveInfo ADriveInfo, size_t AExtent, const TFileRecords& ARecords);
  void LoadSystemFile(PDriveInfo ADriveInfo, size_t AExtent, TVMFSSystemFile& ASystemFile, const std::string& AName,
                      const TFileRecords& ARecords);
  void ReadDirectory(PDriveInfo ADriveInfo, size_t AExtent, TFileRecords& ARecords, const TVMFSInode& ADirectory);
  static bool FindRecordInode(TVMFSExtent& AExtent, const TFileRecords& ARecords, TVMFSInode& AInode, bool AMark,
                              const std::string& AName);
  static bool FindInode(TVMFSInodes& AInodes, bool AMark, TVMFSInode& AInode, int64_t AId);
  static bool FindInodeIndex(const TVMFSInodes& AInodes, int64_t& AIndex, int64_t AId);
  static void InsertInode(TVMFSInode AInode, TVMFSInodes& AInodes);
  static void AddUniqueRecord(const TFileRecord& ARecord, TFileRecords& ARecords);
  bool CheckAnalysedSector(bool AInsert, int64_t ASector);

  // Analysis and the directory tree walk.
  void AnalyseSystem(int32_t ADriveNumber);
  void FillReaderSlot(TDrives& ADrives);
  void DoBeforeAnalyse(PDriveInfo ADriveInfo);
  void DoAfterAnalyse(PDriveInfo ADriveInfo);
  void AnalyseExtents(int32_t ADriveNumber, bool AProgress);
  void AnalyseExtent(int32_t ADriveNumber, size_t AExtent, bool AProgress);
  void AddExtentRoot(int32_t ADriveNumber, size_t AExtent);
  static int64_t MapObjectId(PDriveInfo ADriveInfo, size_t AExtent, bool ACreate, int64_t AObjectId);
  static bool FindObjectId(const TDriveInfo* ADriveInfo, size_t& AExtent, int64_t& AObjectId, int64_t ANewId);
  void WalkRecords(int32_t ADriveNumber, size_t AExtent, bool AProgress, bool ADeleted, const TFileRecords& ARecords,
                   int64_t AParentCluster, int ADepth = 0);
  static int64_t GetInodeSize(const TVMFSInode& AInode);
  static int64_t GetExtentUsedSize(const TVMFSExtent& AExtent);
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);

  // File data.
  static TBlockItem DecodeBlockAddress(int32_t AVersion, const std::vector<int64_t>& ABlocks, int64_t AIndex,
                                       int64_t ABlockSize);
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart,
                   int64_t ASize, int32_t IncDataSector);
  int64_t GetSizeOnDisk(const TFile& AFile);
  void GetFileFragments(const TFile& AFile, TFileFragments& AResult);
  bool LocateFile(PDriveInfo ADriveInfo, const TFile& AFile);
  // Bytes AStart .. AStart + ASize - 1 of a descriptor's data, at most; a
  // hole reads as zeros, a read past the block list comes back short.
  void ReadData(PDriveInfo ADriveInfo, size_t AExtent, std::vector<uint8_t>& ABuffer, int32_t IncDataSector,
                int64_t& APosition, int64_t ASize, int64_t AStart, const TVMFSInode& AInode, int ADepth = 0);
  // The drive byte that byte AOffset of a descriptor's data lies at, for
  // file blocks and sub-blocks; -1 for a hole or what cannot be placed.
  int64_t PlaceOf(PDriveInfo ADriveInfo, size_t AExtent, const TVMFSInode& AInode, int64_t AOffset, int ADepth = 0);
  // Whether a block or sub-block the directory's own descriptor addresses
  // holds drive byte AByte: the check that a directory block met on the
  // disk is this directory's, in this extent.
  bool DirectoryHolds(PDriveInfo ADriveInfo, size_t AExtent, const TVMFSInode& ADirectory, int64_t AByte);
  // Pointer blocks read from disk (the cache keeps one per kind).
  uint64_t PointerBlockLoads = 0;

  // Deleted and lost files.
  void ScanSubBlocks(int32_t ADriveNumber, size_t AExtent, bool AProgress);
  void AddLostFolders(int32_t ADriveNumber, size_t AExtent, bool AProgress);
  void AddLostFiles(int32_t ADriveNumber, size_t AExtent, bool AProgress);
  std::string GetLostAndFoundName(PDriveInfo ADriveInfo, int64_t AId, bool IsFolder);
  static bool SameContent(const TVMFSInode& AInode, const TVMFSInode& AOther);

  // The partition search of a full analysis: datastores from their volume
  // header, and rebuilt from loose file-system descriptors, file descriptors
  // and directory blocks.
  void PartRecDoBeforeAnalyse();
  void PartRecAnalyseSectors(TBytesView buf, int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecAnalyseForNewDrive(int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecDoAfterAnalyse(int32_t ADriveNumber);
  bool PartRecGetCandidate(TDriveInfo& ACandidate, TBytesView buf, int64_t AStart, int64_t AHeaderSector);
  // Bounds of what one search keeps: a disk full of forged structures must
  // not grow the lists without end. Past them the oldest unplaced finds go.
  static constexpr size_t kMaxPendingRecords = 1 << 16;
  static constexpr size_t kMaxPendingSystemFiles = 256;
  static constexpr size_t kMaxAddedDrives = 64;
  static constexpr size_t kMaxSearchAnalysedSectors = 1 << 20;
  // Finds dropped by the bounds in the last search.
  uint64_t PartRecDropped = 0;

 private:
  // A directory entry met in a loose sector and not placed yet.
  struct TPartRecFileRecord {
    bool Added = false;
    bool VMFS5 = false;
    int64_t FirstSector = 0;  // the directory block, absolute
    int64_t RootId = 0;       // the holding directory ("."), 0: unknown
    int64_t ParentId = 0;     // its parent ("..")
    TFileRecord FileRecord;
  };
  // A system file whose loading failed: named by drive id, extent index and
  // which of the three files, so a growing list moves nothing it points at.
  struct TPartRecSystemFile {
    uint64_t DriveId = 0;
    size_t ExtentNumber = 0;
    int Which = 0;  // 0: ".sbc.sf", 1: ".pbc.sf", 2: ".pb2.sf"
    TFileRecord FileRecord;
  };
  struct TVMFS6RootRecord {
    int64_t FirstSector = 0, RootId = 0, ParentId = 0, LastOffInFile = 0;
  };
  struct TPartRecInfo {
    std::vector<uint64_t> AddedDrives;  // drive ids, in the order added
    std::vector<TPartRecFileRecord> FileRecords;
    std::vector<TPartRecSystemFile> SystemFiles;
    TVMFS6RootRecord VMFS6RootRecord;
    std::vector<int64_t> AnalysedSectors;  // absolute, sorted
    std::vector<uint64_t> Flushed;  // drive ids whose lost files are listed
  };
  int32_t PartRecDrive(uint64_t AId) const;
  std::vector<int32_t> PartRecAddedDrives() const;
  int32_t AddFoundDrive(int32_t AParent, int64_t AFirstSector);
  // The whole drive, or one extent of it (AExtent below SIZE_MAX).
  void AnalyseAddedDrive(int32_t ADriveNumber, size_t AExtent = SIZE_MAX);
  // The extent of drive ADriveNumber a loose entry belongs to, SIZE_MAX
  // when that cannot be told.
  size_t OwnerExtent(int32_t ADriveNumber, const TPartRecFileRecord& ARecord);
  bool ProcessFSDescriptor(TBytesView buf, int32_t D, int64_t s);
  bool ProcessFileDescriptor(TBytesView buf, int32_t D, int64_t s, int64_t& AOut);
  bool ProcessDirectory5(TBytesView buf, int32_t D, int64_t s, int64_t& AOut);
  bool ProcessRoot6(TBytesView buf, int32_t D, int64_t s);
  bool ProcessDirectory6(TBytesView buf, int32_t D, int64_t s, int64_t& AOut);
  void AddFoundInode(const TVMFSInode& AInode, bool AVMFS5, int32_t D, int64_t s);
  void AddPartRecRecord(const TPartRecFileRecord& ARecord);
  void AddPartRecFile(int32_t D, size_t AExtent, const TVMFSInode* AInode, const TPartRecFileRecord& ARecord,
                      bool ADeleted);
  void AttachInode(int32_t D, size_t AExtent, const TVMFSInode& AInode, bool AVMFS5);
  size_t AddZeroExtent(int32_t D, int64_t ADataBaseSector);
  TBytesView SearchSpan(TBytesView buf, int64_t AOffset, int64_t ANeed, int32_t D, int64_t s,
                        std::vector<uint8_t>& ATemp);
  int64_t GetPartRecParent(int32_t D, size_t AExtent, const TPartRecFileRecord& ARecord);
  static bool CheckVersion(PDriveInfo d, bool AVMFS5);
  void FlushLostFiles(bool AAll, int64_t ASector);
  void PlacePendingRecords(int32_t ASearched);
  void StorePendingRecord(const TPartRecFileRecord& ARecord);
  bool SearchSectorAnalysed(int64_t s) const;
  // The last answer of OwnerExtent: the entries of one block come one after
  // another, and the answer holds until an extent, descriptor or system
  // file of the drives changes (FEpoch, FOwnerGeneration).
  struct TLastOwner {
    bool Valid = false;
    uint64_t DriveId = 0, Epoch = 0, Generation = 0;
    int64_t RootId = 0, FirstSector = 0;
    size_t Extent = SIZE_MAX;
  };
  TLastOwner FLastOwner;
  uint64_t FOwnerGeneration = 0;
  TPartRecInfo FPartRecInfo;
  int32_t FPartRecSearched = -1;
  TScanGate FPartRecGate;

  struct TLastFileData {
    uint64_t DriveId = 0;
    uint64_t Epoch = 0;
    bool Valid = false;
    int64_t FirstCluster = 0;
    size_t ExtentNumber = 0;
    size_t InodeNumber = 0;
  };
  struct TLastPointerBlock {
    uint64_t DriveId = 0;
    uint64_t Epoch = 0;
    bool Valid = false;
    size_t Extent = 0;
    TBlockItem Item;
    std::vector<int64_t> Blocks;
  };

  // Reads whole sectors covering ACount bytes at byte AByte of the drive
  // (from its first sector); what cannot be read stays zero.
  bool ReadBytes(PDriveInfo d, int64_t AByte, int64_t ACount, std::vector<uint8_t>& AResult);
  void ReadExtents(PDriveInfo d);
  // ACount bytes from AOffset inside the block named by entry AIndex of
  // ABlocks, appended to AOut; a hole or unreadable part appends zeros.
  void ReadBlockPart(PDriveInfo d, size_t AExtent, std::vector<uint8_t>& AOut, int32_t IncDataSector,
                     int64_t& APosition, const TBlockItem& AItem, int64_t ABlockSize, int64_t AOffset, int64_t ACount,
                     int ADepth);
  const std::vector<int64_t>& LoadPointerBlock(PDriveInfo d, size_t AExtent, TLastPointerBlock& ACache,
                                               const TBlockItem& AItem, const TVMFSSystemFile& ASystemFile,
                                               int ADepth);
  void ReadPointerMode(PDriveInfo d, size_t AExtent, std::vector<uint8_t>& AOut, int32_t Inc, int64_t& APosition,
                       int64_t ASize, int64_t AStart, const TVMFSInode& AInode, const TVMFSSystemFile& APbFile,
                       TLastPointerBlock& ACache, int ADepth);
  void ReadTwoLevelMode(PDriveInfo d, size_t AExtent, std::vector<uint8_t>& AOut, int32_t Inc, int64_t& APosition,
                        int64_t ASize, int64_t AStart, const TVMFSInode& AInode, int ADepth);
  void AddFoundFile(TFileInfo& AInfo, int64_t AParent);
  void GetFilesWalk(PDriveInfo d, size_t AExtent, const TFileRecords& ARecords, int64_t AParent, bool ADeleted,
                    bool ARootDirOnly, int ADepth, TFileArray& AResult, const TOnFilesGotten& OnFilesGotten,
                    bool& ACanBreak);
  bool Stale(const TLastPointerBlock& c, const TDriveInfo* d) const;

  TLastFileData FLastFileData;
  TLastPointerBlock FLastPbcBlock, FLastPb2Block, FLastSbcBlock, FLastSbc2Block;
  std::vector<int64_t> FAnalysedSectors;
  int64_t FAnalysedRecords = 0;
  // Bumped whenever any drive's extents are rebuilt: every cache entry made
  // before names extents and descriptors that may be gone.
  uint64_t FEpoch = 1;
  std::vector<int64_t> FEmpty;
};

extern TVMFS* VMFS;
