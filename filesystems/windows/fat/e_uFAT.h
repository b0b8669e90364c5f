#pragma once
// The FAT12/16/32 reader: recognises a FAT boot sector, describes the volume
// in its drive record, keeps the allocation table in memory, lists existing
// and deleted files and folders and reads a found file's data back.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/e_uReaders.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "filesystems/windows/cluster_owners.h"
#include "filesystems/windows/older_geometry.h"

// One 32-byte long-name piece of a directory.
struct TLFN {
  std::u16string Name;
  int32_t CheckSum = 0;
};
using TLFNs = std::vector<TLFN>;

// A directory is followed for at most this many clusters, a fixed root area
// for at most this many entries.
constexpr int32_t FAT_MAX_DIR_CLUSTERS = 8193;
constexpr int32_t FAT_MAX_ROOT_ENTRIES = 8193;
// FAT32 keeps 28 bits of a cluster number; the top four are reserved.
constexpr uint32_t FAT32_MASK = 0x0FFFFFFF;
// Entry 0 of a FAT32 table: the media byte under 0x0FFFFF00.
constexpr uint32_t FAT32_ENTRY0_MASK = 0x0FFFFF00;
// The loaded table's value for an entry no copy could be read of: no value a
// FAT of any width stores. Such a cluster is neither free nor the link of a
// chain; a file on it keeps the state its folder entry gives.
constexpr uint32_t FAT_ENTRY_UNREAD = 0xFFFFFFFF;

class TDrives;

class TListingSink;

class TFAT {
 public:
  TFAT() = default;
  TFAT(const TFAT&) = delete;
  TFAT& operator=(const TFAT&) = delete;

  // --- what every reader offers ---
  void AnalyseSystem(int32_t ADriveNumber);
  bool GetDriveInfo(PDriveInfo ADriveInfo, bool AFillTable, TVolumeAccount* AAccount = nullptr);
  static bool IsPartition(TBytesView buf, int64_t AStart);
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, TFile& AFile, int64_t AStart,
                   int64_t ASize, int32_t IncDataSector);
  int64_t GetSizeOnDisk(const TFile& AFile) const;
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                const TOnFilesGotten& OnFilesGotten);
  // The FAT reader keeps nothing between analyses but its cluster lists.
  void DoBeforeAnalyse(int32_t ADriveNumber);
  void DoAfterAnalyse(int32_t ADriveNumber);

  // Recognises FAT on a drive from its boot sector or, when that is
  // unreadable, the copy six sectors further; sets FileSystem and describes
  // the volume. False when neither is a FAT boot sector.
  bool RecogniseVolume(PDriveInfo ADriveInfo);
  // Fills the reader-table slots of FAT12, FAT16 and FAT32.
  void FillReaderSlot(TDrives& ADrives);

  // --- volume, table and data ---
  static TFileSystem GetFileSystem(TBytesView buf, int64_t AStart);
  // False, with the reason in AWhy, when no copy of the table can be read.
  // AHighBits: how many FAT32 entries of the volume's clusters have their
  // reserved top four bits set over a link or a free mark, which the
  // 28 bits kept read otherwise than the whole 32 would.
  bool FillTable(PDriveInfo ADriveInfo, std::vector<uint32_t>& AFATTable, int32_t AFATNumber,
                 std::string* AWhy = nullptr, int64_t* AHighBits = nullptr);
  uint32_t GetNextRecoveryCluster(PDriveInfo ADriveInfo, uint32_t ClusterNumber);
  std::vector<uint8_t> GetClusterData(PDriveInfo ADriveInfo, int64_t AClusterNumber, int64_t ASizeInBytes);
  uint32_t NextCluster(PDriveInfo ADriveInfo, uint32_t ACluster) const;
  // The cluster after c of a live file's chain as its data is read: the
  // table's link, or, where no copy of the table gave one, the next cluster
  // (a guess the read marks). 0 where the chain ends: an end or bad-cluster
  // mark, a free entry, a link to no cluster of the volume.
  uint32_t LiveNextCluster(PDriveInfo ADriveInfo, uint32_t ACluster) const;
  // How many clusters from AFirst a live file's chain holds before it ends
  // or comes back to a cluster it already holds (a loop), at most AWant:
  // past that point the file's bytes have no known place. A volume whose
  // table is not in memory has no chains to check: AWant.
  int64_t LiveChainClusters(PDriveInfo ADriveInfo, int64_t AFirst, int64_t AWant) const;
  bool IsClusterFreeOrBad(PDriveInfo ADriveInfo, uint32_t ACluster) const;
  // A live file whose first cluster, a cluster of the volume, both copies
  // of the table call free (or bad): its chain is gone as a deleted file's
  // is. Its data is read as a deleted file's is, through the free clusters
  // from its first, and every byte of it counts as read from a guessed
  // place. A volume of an earlier format (no table of its own) has none.
  bool ChainFreed(const TDriveInfo& ADrive, const TFileInfo& AFile) const;
  // The second copy of the table gives ACluster to a chain (read from the
  // disk: the table in memory is the first copy's).
  bool OtherCopyHoldsCluster(PDriveInfo ADriveInfo, uint32_t ACluster) const;
  // AVolumeSectors is the boot sector's own count: the drive of a whole
  // image may run past the volume.
  int64_t GetFreeSize(PDriveInfo ADriveInfo, int64_t AVolumeSectors);
  // The cluster count every rule uses: SectorsCount div SectorsPerCluster.
  static int64_t ClusterCount(const TDriveInfo& d);
  static int32_t SectorSize(const TDriveInfo& d);
  // Absolute first sector of a cluster of the volume.
  static int64_t ClusterSector(const TDriveInfo& d, int64_t cluster);

  // --- FAT32 first-cluster high words ---
  void ChangeFileFirstCluster(TFileInfo& AFileInfo);
  // A deleted FAT32 file whose first cluster was moved whole multiples of
  // 65,536 clusters on with nothing there to confirm it: its bytes are read
  // from a guessed place.
  static bool FirstClusterGuessed(const TDriveInfo& d, const TFileInfo& AFileInfo);
  bool FindFolderHighWord(PDriveInfo ADriveInfo, TFileInfo& AFileInfo);

  // --- partition search of a full analysis ---
  // Each sector of the drive being read: a subdirectory cluster that a found
  // volume's geometry places exactly there attaches that volume.
  void PartRecAnalyseForNewDrive(TBytesView buf, int64_t AStart, int32_t ADriveNumber, int64_t ASectorNumber);
  // Each sector in or before an open FAT sub-drive, counted from its start.
  void PartRecAnalyseSector(TBytesView buf, int64_t AStart, int32_t ADriveNumber, int64_t ASectorNumber);
  // The sectors of sub-drive d (from its start) PartRecAnalyseSector takes
  // for a root folder, which need not open with a dot entry: how many of
  // AAt hold one.
  static int PartRecRootSectors(const TDriveInfo& d, std::array<int64_t, 2>& AAt);
  // A found FAT volume was placed on a drive: describe it, list its root.
  void PartRecDriveAdded(int32_t ADriveNumber);
  // After the search of drive D: the sectors it could not read that lie in
  // the slack of a live file of a FAT volume listed there (past the file's
  // last byte, in its last cluster) held nothing of any file's; they are
  // handed to the engine as no loss.
  void PartRecNoteSlack(int32_t D);
  // The variant a collector of searched drive AMain is made with.
  static TFileSystem PartRecCollectorSystem(const TDrives& ADrives, int32_t AMain);

  // --- directory entries ---
  // Decodes one 32-byte entry at APos. ADrive (may be null) lets a live entry
  // whose first cluster is free in the table be reported deleted.
  static bool ParseDirectoryEntry(const TDriveInfo* ADrive, TBytesView buf, bool AVolumeLabel,
                                  bool& AIsEmpty, int32_t& ACheckSum, std::u16string& ALongName,
                                  TFileInfo& AFileInfo, int64_t APos);
  static std::string GetShortName(TBytesView buf, int64_t APos, int32_t ACount);
  static TDateTime DecodeTimestamp(uint16_t ADate, uint16_t ATime, uint8_t ATenMs);

 private:
  bool ReadBootSector(PDriveInfo ADriveInfo, bool AFillTable, int64_t ASector, TVolumeAccount* AAccount = nullptr);
  void ReadVolumeLabel(PDriveInfo ADriveInfo, TBytesView bootSector);
  std::string GetRootVolumeLabel(PDriveInfo ADriveInfo);
  static std::string GetBootVolumeLabel(const TDriveInfo& d, TBytesView bootSector);

  void AnalyseRootDirectory(PDriveInfo d, bool ACanQueue);
  void ParseRootEntries(PDriveInfo d, TBytesView buf, int64_t APos, bool ACanQueue);
  void AnalyseRootCluster(PDriveInfo d, bool ACanQueue);
  // ASectorNumber is the sector the cluster was met at by the partition
  // search (it teaches a sub-drive without boot sector its geometry);
  // NO_SECTOR elsewhere.
  static constexpr int64_t NO_SECTOR = INT64_MIN;
  void ParseDirectoryClusters(PDriveInfo d, TBytesView buf, int64_t APos, bool ACanQueue,
                              uint32_t AClusterNumber, int64_t ASectorNumber = NO_SECTOR);
  bool PartRecLearnGeometry(PDriveInfo d, TBytesView buf, int64_t APos, int64_t ASectorNumber);
  void AddWaitingSector(PDriveInfo d, int64_t ASector);
  void PartRecParseWaitingSectors(PDriveInfo d);
  // A folder met at sector S of the volume of drive n whose "." entry fits
  // no cluster of the volume: it is handed to the drive of the volume's
  // older geometry (made on the first such folder).
  void PartRecOlderGeometryFolder(int32_t n, TBytesView buf, int64_t APos, int64_t S);
  // The drive of the older geometry of the volume of drive n (made when
  // make is set and there is none); -1: none.
  int32_t OlderGeometryDrive(int32_t n, bool make);
  void DropOlderFoldersWaitNote(const TDriveInfo& v);
  // Tells that folder parts (later clusters of folders) of an earlier
  // format of volume v were met whose geometry could not be learnt.
  void NoteOlderPartsUnplaced(const TDriveInfo& v, size_t parts);
  // Sets the cluster size and data start a drive without boot sector has
  // learnt; False when they describe no volume of its variant.
  bool SetLearntGeometry(PDriveInfo d, int64_t k, int64_t data);
  // Looks, before the data start of a FAT12/16 drive without boot sector,
  // for the two copies of its table and takes them (and the root folder
  // between them and the data) when they agree and hold the chains of the
  // root folder's files under the learnt cluster size; False leaves the
  // drive as it was.
  bool PartRecFindTables(PDriveInfo d);
  // Whether the root folder's files and folders have chains that fit the
  // layout and table of drive d; a holds its first sectors.
  bool RootChainsFit(PDriveInfo d, TBytesView a);
  // After the search of drive D, on which no volume was placed: a FAT12/16
  // volume whose boot sector is gone and whose folders (fewer than two)
  // taught no cluster size, placed from its agreeing table copies and root.
  void PartRecPlaceByTables(int32_t D);
  // Clues to an earlier format of a placed volume, met by the full
  // analysis in sectors the volume does not use now (counted from its
  // start): sectors that open a JPEG, directory sectors that open with no
  // "." entry (a later cluster of a folder whose first one is gone), and
  // the "." folders handed to the older drive while it had no geometry.
  using TOlderPart = TOlderFolderPart;
  struct TOlderClues {
    std::vector<int64_t> Headers;
    std::vector<TOlderPart> Parts;
    std::vector<int64_t> DotFolders;
  };
  // Each block the search reads: the clues in the free space of the FAT
  // volumes placed under drive D.
  void PartRecScanChunk(TBytesView buf, int32_t D, int64_t AFirst);
  // After the scan: the geometry the clues agree on, and the folder parts
  // (and waiting "." folders) listed there on the older drive.
  void PartRecPlaceOlderParts(int32_t P);
  void PlaceOlderParts(int32_t n, TOlderClues& clues);
  void PartRecListRoot(PDriveInfo d);
  void PartRecBegin(int32_t ADriveNumber);
  bool ParseEntryWithLongName(PDriveInfo d, TBytesView buf, int64_t APos, bool ACanQueue, TLFNs& lfns,
                              bool& AIsEmpty, TFileInfo& info);
  bool IsDirectoryStart(const TDriveInfo& d, TBytesView buf, int64_t APos, bool root) const;
  void ProcessWaitingClusters(PDriveInfo d);
  void AddWaitingCluster(uint32_t c);
  void MarkClusterAnalysed(uint32_t c);
  bool Emit(const TFileInfo& info, int64_t parent);
  // Reads one directory cluster; notes which of its sectors could not be
  // read, so their zeros are skipped instead of taken for the end of the
  // directory. False only when no sector of it was read.
  bool ReadDirectoryCluster(PDriveInfo d, uint32_t c, std::vector<uint8_t>& buf);
  bool SectorUnread(uint32_t c, int64_t s) const;
  // A deleted folder's clusters are free, so its chain is gone: its next
  // cluster is looked for where the folder grew (none: 0). dataRuns: the
  // clusters its entries lead to, first and past the last.
  uint32_t DeletedFolderNextCluster(PDriveInfo d, uint32_t c, const std::map<uint32_t, uint32_t>& dataRuns,
                                    const std::unordered_set<uint32_t>& seen);
  bool LooksLikeFolderContinuation(const TDriveInfo& d, TBytesView b) const;
  // The same for a volume of maxCluster clusters, whose entries keep the
  // high word of their first cluster (FAT32) or not.
  static bool LooksLikeFolderPart(TBytesView b, int64_t maxCluster, bool highWord);
  // Bytes of a live file that have no readable place: its clusters past the
  // end of the drive (an image cut short) and its size past the end of its
  // chain. Those are missing, and the file is listed so. AChainShort: the
  // chain ends before the size on a drive that holds the whole data area.
  int64_t BytesPastEnd(PDriveInfo d, const TFileInfo& info, bool& AChainShort) const;
  // A cluster the loaded table gives to a file or folder (bad marks
  // included); a free one, or one whose entry no copy gave, is not taken.
  static bool ClusterTaken(const TDriveInfo& d, uint32_t c);
  // Whether sectors [from, from + count) of volume v (from its start) lie
  // in its system area or in a cluster its table gives to a file now.
  static bool SectorsTakenNow(const TDriveInfo& v, int64_t from, int64_t count);
  // The cluster a deleted file's data goes on in after c: its chain is
  // gone, so the next cluster, unless a live file older than the deleted
  // one (or written with it) holds that one, which the deleted file was
  // written around; any other holder may have taken the deleted file's
  // cluster, which is then read as taken. 0: none left.
  uint32_t NextDeletedCluster(PDriveInfo d, const TFileInfo& fi, uint32_t c);
  // Whether another deleted entry's first cluster takes cluster c, place
  // `at` of deleted fi's read, or all of fi's read from c on.
  TClusterOwners::TClaim DeletedClaim(PDriveInfo d, const TFileInfo& fi, uint32_t c, int64_t at);

  // Whether the table holds the folder cluster (or fixed root) whose
  // entries are being read: a live entry there whose chain is gone stands.
  bool FFolderHeld = true;
  std::vector<uint32_t> FWaitingClusters;  // first in, first out
  size_t FWaitingHead = 0;
  std::vector<uint32_t> FAnalysedClusters;
  std::unordered_set<uint32_t> FKnownClusters;  // waiting or analysed
  // Sectors the searches for deleted folders' next clusters may still read.
  static constexpr int64_t kFolderLooksPerAnalysis = 1 << 20;
  int64_t FFolderLooksLeft = kFolderLooksPerAnalysis;
  // A listing's sink while GetFiles walks; otherwise (an analysis, the
  // partition search) the walk's entries go to the found files.
  TListingSink* FListing = nullptr;
  bool FStopped = false;
  int32_t FDriveNumber = -1;
  // The sectors (within the cluster) of the last directory cluster read
  // that could not be read.
  uint32_t FUnreadCluster = 0;
  std::vector<int64_t> FUnreadSectors;
  // The chain check of the file GetFileData read last: a file is read in
  // pieces, each from its first cluster, and the check walks the whole chain.
  struct TChainMemo {
    uint64_t Drive = 0;
    int64_t First = -1, Want = -1;
    const uint32_t* Table = nullptr;
    size_t Entries = 0;
    int64_t Own = 0;
    bool Freed = false;  // ChainFreed
  } FChainMemo;
  // Live files whose chains end before their sizes, by volume (drive and
  // first sector): their first clusters (a volume may be walked twice in a
  // full analysis), and the first one's name. Told on the drive's record
  // once a listing of the volume is done.
  std::map<std::pair<std::string, int64_t>, std::pair<std::unordered_set<int64_t>, std::string>> FShortChains;
  void NoteShortChains(bool tell);
  // Which listed live file's chain holds each cluster, for NextDeletedCluster.
  TClusterOwners FOwners;
  // By volume id, for the full analysis under way.
  std::unordered_map<uint64_t, TOlderClues> FOlderClues;
};

// The one FAT reader of the program (tests make their own).
extern TFAT* FAT;
