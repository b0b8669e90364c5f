#pragma once
// The NTFS reader: recognises a volume by its boot sector, maps the MFT,
// turns MFT records into found entries and reads files back from resident,
// non-resident, sparse and LZNT1-compressed data, alternate streams included.
// One object serves every drive; per-drive state lives in TDriveInfo::NTFSInfo.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uSectorMagic.h"
#include "engine/e_uReaders.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "filesystems/windows/ntfs/log_file.h"
#include "filesystems/windows/ntfs/mft_record.h"
#include "filesystems/windows/ntfs/run_list.h"

class TDrives;

// One stream of a file, resolved over its base and extension records.
struct TNTFSStream {
  bool Found = false;
  bool Resident = false;
  bool Compressed = false;
  bool MainData = false;
  uint32_t Type = 0;
  std::vector<uint8_t> ResidentData;
  // Ranges of ResidentData that lay in torn strides of the record: lost.
  std::vector<std::pair<int64_t, int64_t>> ResidentLost;
  ntfs::TRuns Runs;  // sorted by VCN
  int64_t DataSize = 0;
  int64_t InitializedSize = 0;
  int CompressionUnitShift = 0;
};

// The last stream read: a file read in sequential pieces walks its records
// and decodes its run lists once.
struct TGetFileDataStructure {
  uint64_t LastDriveId = 0;  // 0: no cache
  int64_t LastSectorNumber = 0;
  int32_t LastOffset = 0;
  int32_t LastADSNumber = 0;
  int64_t LastFirstCluster = 0;
  TNTFSStream Stream;
  // The last decompressed compression unit.
  int64_t UnitIndex = -1;
  std::vector<uint8_t> Unit;
  bool UnitFailed = false;
};

class TNTFS {
 public:
  TNTFS() = default;
  TNTFS(const TNTFS&) = delete;
  TNTFS& operator=(const TNTFS&) = delete;

  // --- volume and MFT map ---
  // True when the sector at AStart of buf is an NTFS boot sector.
  static bool IsPartition(TBytesView buf, int64_t AStart);
  bool GetDriveInfo(PDriveInfo ADriveInfo, bool AGetFreeSize, bool AForSubDrive,
                    TVolumeAccount* AAccount = nullptr);
  static bool IsMFT(TBytesView buf, int64_t atrStart) { return ntfs::IsMFT(buf, atrStart); }
  // The magics IsMFT takes, at every place the search's sector step asks it.
  static std::vector<TSectorMagic> PartRecSectorMagics();
  static bool IsIndexRecord(TBytesView buf, int64_t offset) { return ntfs::IsIndexRecord(buf, offset); }
  bool GetSectorByMFTNumber(PDriveInfo ADriveInfo, int64_t MFTNumber, int64_t& SectorNumber,
                            int32_t& Offset, bool CanBeNull);
  bool IsMFTDeleted(PDriveInfo ADriveInfo, int64_t MFTNumber, bool Default);
  int32_t GetSectorsPerCluster(PDriveInfo ADriveInfo);
  void GetSectorsPerClusterByIndex(PDriveInfo ADriveInfo, int32_t& SectorsPerCluster,
                                   int64_t ClusterNumber);
  void FillMFTStructure(PDriveInfo ADriveInfo);
  bool ReadBootSector(PDriveInfo ADriveInfo, bool AGetFreeSize, bool AForSubDrive, int64_t sector,
                      TVolumeAccount* AAccount = nullptr);
  bool ReadVolumeName(PDriveInfo ADriveInfo);

  // --- record analysis ---
  // Turns the record at iStart of buf into one entry per parent folder of its
  // names. HaveMainRecord: the record is an extension record (no entries).
  void AnalyseMFTRecord(PDriveInfo ADriveInfo, TBytesView buf, int64_t iStart,
                        bool CanCheckForAnalysing, TFileArray& AFiles, bool& HaveMainRecord,
                        std::string& sVolumeName, int64_t MFTNumber, int64_t SectorNumber,
                        int32_t OffsetInSector, bool RootDirFastScan);
  // A record of the volume's MFT met torn (a stride without the sequence
  // number), kept on the drive for the analysis to tell.
  static void NoteTornRecord(PDriveInfo ADriveInfo, int64_t MFTNumber, const ntfs::TTornStrides& ATorn);
  static constexpr size_t kShownTornRecords = 8;
  static bool GetFolderNumberFromIndexRoot(PDriveInfo ADriveInfo, TBytesView buf,
                                           int64_t& MFTNumber, int64_t BytesPerIndexRecord,
                                           int64_t NodeHeader);

  // --- analysis pass ---
  void AnalyseSystem(int32_t ADriveNumber);
  void DoBeforeAnalyse(PDriveInfo ADriveInfo);
  void DoAfterAnalyse(PDriveInfo ADriveInfo);
  bool AnalyseRecord(TBytesView buf, int64_t iStart, int32_t aDriveNumber, int64_t MFTNumber,
                     int64_t SectorNumber, int32_t OffsetInSector, bool CanCheckNewDrive);
  void GetFileDeleted(TFileInfo& aFileInfo);
  void DriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers);
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                const TOnFilesGotten& OnFilesGotten);
  static void GetSystemDataFolderInfo(TFileInfo& AInfo);

  // --- $LogFile pass ---
  using TLogFileInfo = ntfs::TLogFileInfo;
  using TLogRecord = ntfs::TLogRecord;
  using TLogRecords = ntfs::TLogRecords;
  using TLogFile = ntfs::TLogFile;
  using TLogFiles = ntfs::TLogFiles;
  // Adds, as deleted entries, the files that the volume's log still
  // describes: MFT record images brought up to date by the later records,
  // and folder-index entries.
  void AnalyseLogFile(int32_t ADriveNumber);
  bool ReadLogRestart(PDriveInfo ADriveInfo);
  // Reads K log pages from page F with their fixups applied; AtEnd when the
  // log gave fewer bytes than asked.
  void ReadLogPages(PDriveInfo ADriveInfo, int64_t F, int64_t K, bool& AtEnd,
                    std::vector<uint8_t>& ABytes);
  void ReadLogRecords(PDriveInfo ADriveInfo, TLogRecords& ARecords, TLogFiles& AImages);
  void AddLogFiles(int32_t ADriveNumber, const TLogFiles& AImages);
  void AddLogRecords(int32_t ADriveNumber, const TLogRecords& ARecords);

  // --- streams and data ---
  void FillADS(const TFile& AFile, TADSDynArray& AResult);
  // The bytes of a stream (-1: the main data) from AStart, at most ASize.
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, const TFile& AFile,
                   int64_t AStart, int64_t ASize, int32_t ADSNumber, int32_t IncDataSector);
  int64_t GetSizeOnDisk(const TFile& AFile);
  void GetFileFragments(const TFile& AFile, TFileFragments& AResult, bool& AResident,
                        int32_t ADSNumber);
  void ClearMemory();
  static bool IsSystemFile(const std::string& AFileName);
  static std::string GetAttributeTypeName(uint32_t AType);
  int64_t GetFreeSize(PDriveInfo ADriveInfo);

  // Set by GetFileData when a compression unit of the bytes returned could
  // not be decoded: those bytes read as zeros and the copy is incomplete.
  bool LastReadIncomplete = false;

  // --- partition search ---
  // One sector of the searched drive, counted from the start of the NTFS
  // sub-drive aDriveNumber: each 512-byte piece is tried as an MFT record.
  // CanCheckNewDrive: the first NTFS sub-drive of this sector, the one that
  // may recognise the start of a lost volume's MFT.
  void PartRecAnalyseSector(TBytesView buf, int64_t iStart, int32_t aDriveNumber, int64_t SectorNumber,
                            bool CanCheckNewDrive);
  // A newly placed NTFS volume: described and its MFT listed at once.
  void PartRecDriveAdded(int32_t ADriveNumber);
  // The search of AParentDrive is over: the records left without a number are reported.
  void PartRecDoAfterAnalyse(int32_t AParentDrive);
  // A volume without a label takes it from record 3 ($Volume).
  void PartRecChangeVolumeName(PDriveInfo ADriveInfo);
  // Plugs the search operations above into the registry's reader slot.
  // Fills the reader-table slot of NTFS and the registry's drive-number keeper.
  void FillReaderSlot(TDrives& ADrives);

  // The steps of the search, open to tests.
  static int64_t GetSystemFileNumber(const std::string& AName);
  bool IsFirstSystemFile(const std::string& AName, int64_t& ANumber);
  static bool SetSystemFileNumber(TFile& AFile);
  void UpdateMFTNumber(TFile& AFile, int64_t SectorNumber);
  static void AddPartRecMFT(PDriveInfo ADriveInfo, int64_t AMFTNumber, int64_t ASectorNumber);
  bool CheckNewDrive(TBytesView buf, int64_t iStart, const std::string& AName, int64_t SectorNumber,
                     int64_t MFTNumber, int32_t aDriveNumber, int32_t OffsetInSector);
  void AddUnknownFirstClusterFile(const TFile& AFile);
  bool GetMFTNumberBySector(PDriveInfo ADriveInfo, TUnknownFirstClusterFile& AFile, int64_t S);
  void CheckUnknownFirstClusterFiles(int32_t AParentDrive);
  void ResolveUnknownFirstClusterFiles();
  // A lost volume described by the first records of its MFT, met at
  // SectorNumber of aDriveNumber, for when its boot sector and the copy are
  // gone. False when the records do not describe one consistently.
  bool DescribeLostVolume(int32_t aDriveNumber, int64_t SectorNumber, TDriveInfo& AVolume);

  // Partition-search state (kept for the search; the analysis pass only resets it).
  int32_t UFCFDriveNumber = -1;
  int64_t TotalUFCF = 0;
  int64_t LastSector = 0;
  // The last record the search met was a system file's: a run of them is one
  // MFT going on.
  bool PartRecLastWasSystem = false;
  std::function<bool(const TFileInfo&)> OnCanFileBeAddedToUFCF;
  // The interface's modal progress window, used when many held-back records
  // are reported at the end of the search; unset, they are reported directly.
  std::function<bool()> IsProgressVisible;
  std::function<void(const std::string& AHeader, const std::function<void()>& AJob)> RunWithProgress;
  std::function<void(double AValue)> SetProgressValue;

 private:
  int32_t Bps(PDriveInfo d) const;
  int64_t VolumeClusters(PDriveInfo d);
  // Reads the record at a volume-relative sector and offset into buf (the
  // record then starts at offset); false when nothing could be read. torn
  // gets the strides whose fixups failed.
  bool ReadRecordAt(PDriveInfo d, int64_t sector, int32_t offset, std::vector<uint8_t>& buf,
                    bool& fixupsOk, ntfs::TTornStrides* torn = nullptr);
  // The record's bytes as on disk, no fixups applied. Records 0-3 whose
  // sectors fail or that do not hold together come from $MFTMirr; its
  // sectors served for the failed ones, or MirrorServed is set.
  bool ReadRawRecordAt(PDriveInfo d, int64_t sector, int32_t offset, std::vector<uint8_t>& buf);
  static constexpr const char* kMirrorCopy = "the copy of the MFT's first records in $MFTMirr";
  bool ReadRecordByNumber(PDriveInfo d, int64_t number, std::vector<uint8_t>& buf,
                          int32_t& offset, bool& fixupsOk, ntfs::TTornStrides* torn = nullptr);
  // Reads count clusters from lcn (volume-relative) into out.
  bool ReadClusters(PDriveInfo d, int64_t lcn, int64_t count, uint8_t* out, int64_t incSector);
  void AnalyseAttributeList(PDriveInfo d, const ntfs::TAttr& a, ntfs::TRecordWalk& walk);
  // Lists every record of the MFT map, and tells on the drive's record the
  // torn records it met.
  void ReadMFTRecords(int32_t ADriveNumber, bool ShowProgress);
  void NoteTornRecords(PDriveInfo d);
  // Visits every located record in number order, read through a window of
  // 256 sectors: visit(number, window, record offset) returns false to stop.
  bool ForEachMFTRecord(PDriveInfo d, const std::function<bool(int64_t, TBytesView, int64_t)>& visit);
  void SetRootParent(TFile& AFile);
  void AddSystemDataFolder(int32_t ADriveNumber);
  void RemoveDuplicateFolders(PDriveInfo d);
  // Record walk for a found file: its base record and extension records.
  bool LocateFileRecord(PDriveInfo d, const TFile& f, int64_t& sector, int32_t& offset);
  void WalkFileRecords(PDriveInfo d, const TFile& f,
                       const std::function<bool(TBytesView, int64_t, const ntfs::TAttr&)>& visit);
  bool ResolveStream(PDriveInfo d, const TFile& f, int32_t ADSNumber, TNTFSStream& s);
  // What of a deleted file's clusters is no longer its own: the clusters
  // the volume's bitmap gives to a file now, and the ranges [first, end)
  // that another deleted record maps (sorted, apart).
  struct TNotOwn {
    const std::vector<uint8_t>* Bitmap = nullptr;
    std::vector<std::pair<int64_t, int64_t>> Claimed;
    bool At(int64_t lcn) const;
  };
  // notOwn: for a deleted file's stream, the clusters whose bytes come back
  // as zeros counted unread.
  void ReadStream(PDriveInfo d, const TNTFSStream& s, int64_t start, int64_t size,
                  int32_t incSector, std::vector<uint8_t>& out, const TNotOwn* notOwn = nullptr);
  // The clusters that the deleted records of a drive map, gathered once per
  // drive and number of found files: a deleted file whose clusters a later
  // file took and freed in turn is no longer listed with that file's bytes.
  // Where the volume's $Bitmap cannot be read, the live records' clusters
  // are gathered too (Live): they are a live file's, whenever it took them.
  struct TMapped {
    int64_t Begin = 0, End = 0;  // clusters [Begin, End)
    // The record: its number, or where a record whose number was lost lies.
    int64_t Record = -1;
    int64_t RecordSector = -1;
    int32_t RecordOffset = 0;
    TDateTime Written = 0;
    bool Live = false;
  };
  struct TDeletedMaps {
    uint64_t DriveId = 0;
    size_t FileCount = 0;
    bool Built = false;
    std::vector<TMapped> Runs;  // by Begin
    std::vector<int64_t> Reach; // the furthest End of the runs up to each
  };
  TDeletedMaps FDeletedMaps;
  void GatherDeletedMaps(PDriveInfo d);
  // The clusters of stream s, of deleted file f, that a deleted record
  // written with f or after it maps too.
  std::vector<std::pair<int64_t, int64_t>> ClaimedClusters(PDriveInfo d, const TFile& f, const TNTFSStream& s);
  // The volume's $Bitmap, read once per drive; null where it cannot be
  // read whole (the deleted files are then read from their runs as they are).
  const std::vector<uint8_t>* ClusterBitmap(PDriveInfo d);
  struct TClusterBitmap {
    uint64_t DriveId = 0;  // 0: none read
    bool Usable = false;
    std::vector<uint8_t> Bits;
  };
  TClusterBitmap FClusterBitmap;

  void AddLogFile(int32_t ADriveNumber, const TLogFile& AImage);
  bool IsLogFileAdded(PDriveInfo d, const TFile& AFile);
  void AddLogRecord(int32_t ADriveNumber, const TLogRecord& ARecord);
  bool IsLogRecordAdded(PDriveInfo d, const TFile& AFile);
  bool UpdateLoggedSize(PDriveInfo d, const TFile& ANew, TFile& AListed);
  // True when the record now at number on the volume still names the file
  // (a $FILE_NAME with this parent and name).
  bool RecordNamesFile(PDriveInfo d, int64_t number, int64_t parent, const std::string& name);

  TGetFileDataStructure GetFileDataStructure;
};

// The one reader of the program.
extern TNTFS* NTFS;
