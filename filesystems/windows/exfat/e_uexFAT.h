#pragma once
// The exFAT reader: recognises the boot region (or its backup 12 sectors on),
// describes the volume, walks the directory entry sets of existing and
// deleted files and folders, and reads file data through the FAT or as
// contiguous clusters.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/e_uReaders.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "filesystems/windows/cluster_owners.h"
#include "filesystems/windows/older_geometry.h"

class TDrives;

class TexFAT {
 public:
  struct TLastFATTable {
    uint64_t DriveId = 0;  // the record the window belongs to; 0: none
    const TDriveInfo* Drive = nullptr;
    uint32_t StartingCluster = 0;
    std::vector<uint32_t> Data;
  };
  struct TWaitingCluster {
    uint32_t Cluster = 0;
    bool Fragmented = false;
    bool Deleted = false;
    // The folder's length from its entry set; 0 when not known.
    int64_t Size = 0;
    bool operator<(const TWaitingCluster& o) const { return Cluster < o.Cluster; }
  };
  // Folders wait in the order of their first clusters, each once; a volume
  // of 100,000 folders must not move the whole queue for every one taken.
  using TWaitingClusters = std::set<TWaitingCluster>;

  // FAT entry values.
  static constexpr uint32_t BAD_CLUSTER = 0xFFFFFFF7;
  static constexpr uint32_t FIRST_EOF = 0xFFFFFFF8;
  // A directory holds at most 256 MiB of entries; none is followed further.
  // The bound is in bytes, not clusters: at 512-byte clusters a folder of
  // 44,000 files already spans 8,000 of them.
  static constexpr int64_t MAX_DIRECTORY_BYTES = int64_t{256} << 20;
  // Largest label the volume-label entry can hold.
  static constexpr int MAX_LABEL_CHARS = 11;

  TexFAT() = default;

  // Volume and boot region.
  static bool IsPartition(TBytesView buf, int64_t AStart);
  // Fills the reader-table slot of exFAT.
  void FillReaderSlot(TDrives& ADrives);
  bool GetDriveInfo(PDriveInfo ADriveInfo, TVolumeAccount* AAccount = nullptr);
  bool ReadBootSector(PDriveInfo ADriveInfo, int64_t ASector, TVolumeAccount* AAccount = nullptr);
  std::string ReadVolumeLabel(PDriveInfo ADriveInfo);
  static int64_t GetFreeSize(const TDriveInfo* ADriveInfo, TBytesView boot);
  // Volume-relative first sector of a cluster (64-bit).
  static int64_t ClusterToSector(const TDriveInfo* ADriveInfo, int64_t ACluster);

  // Cluster chains and file data.
  uint32_t NextCluster(PDriveInfo ADriveInfo, uint32_t ACluster);
  void LoadFATWindow(PDriveInfo ADriveInfo, uint32_t ACluster);
  void GetFileData(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, const TFile& AFile,
                   int64_t AStart, int64_t ASize, int32_t IncDataSector);
  int64_t GetSizeOnDisk(const TFile& AFile);
  void GetFileFragments(const TFile& AFile, TFileFragments& AResult);
  bool IsClusterBad(PDriveInfo ADriveInfo, uint32_t AClusterNumber);
  bool IsClusterEOF(PDriveInfo ADriveInfo, uint32_t AClusterNumber);
  // True when the file's clusters are to be followed through the FAT: it is
  // flagged fragmented and its first cluster's entry is not free.
  bool FollowsChain(PDriveInfo ADriveInfo, const TFileInfo& AFile);
  // How a file's clusters follow one another: one run from the first
  // (Run), the FAT (Chain), or the free clusters from the first on, passing
  // over those of files that were there before it (FreeRun: a deleted
  // fragmented file whose chain was freed; its clusters were given out
  // around those files, and the bitmap still tells them apart).
  enum class TDataWalk { Run, Chain, FreeRun };
  TDataWalk DataWalk(PDriveInfo ADriveInfo, const TFileInfo& AFile);
  // The cluster after ACluster under the walk; 0 when there is none. A
  // FreeRun passes over a run of clusters in use that a listed live file or
  // folder no newer than AFile opens (its chain's or its run's clusters,
  // not only its first); a cluster in it that a newer one holds (a file
  // written later may have taken the deleted one's clusters), or a first
  // cluster in use that nothing tells of, is the deleted file's next, read
  // as taken.
  uint32_t NextDataCluster(PDriveInfo ADriveInfo, TDataWalk AWalk, const TFileInfo& AFile, uint32_t ACluster);
  // The allocation bitmap's bit of a cluster: 1 in use, 0 free, -1 unknown
  // (no bitmap entry in the root, or the bit could not be read).
  int ClusterInUse(PDriveInfo ADriveInfo, uint32_t AClusterNumber);

  // Directory walk and analysis.
  void AnalyseSystem(int32_t ADriveNumber);
  void DoBeforeAnalyse();
  void DoAfterAnalyse();
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                const TOnFilesGotten& OnFilesGotten);
  static bool IsDirectoryStart(TBytesView buf, int64_t pos, bool ARoot);
  void ParseDirectoryClusters(int32_t ADriveNumber, TBytesView buf, int64_t pos, bool AFollowChain,
                              bool ADeleted, uint32_t ACluster, int64_t ASector, bool ARecursive,
                              int64_t ASize = 0);
  void AnalyseRootDirectory(int32_t ADriveNumber, bool ARecursive);
  void ProcessWaitingClusters(int32_t ADriveNumber, bool AShowProgress);
  bool AddWaitingCluster(uint32_t ACluster, bool AFragmented, bool ADeleted, int64_t ASize = 0);
  bool MarkClusterAnalysed(uint32_t ACluster);
  // A DOS date and time with its 10-ms count and UTC-offset byte, as local time.
  static TDateTime DecodeTimestamp(uint32_t t, uint8_t tenMs, uint8_t offset);

  // Partition search of a full analysis. ASectorNumber counts from the start
  // of the drive named (the sub-drive in PartRecAnalyseSector).
  void PartRecAnalyseSector(TBytesView buf, int64_t AStart, int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecAnalyseForNewDrive(TBytesView buf, int64_t AStart, int32_t ADriveNumber, int64_t ASectorNumber);
  void PartRecDriveAdded(int32_t ADriveNumber);
  bool PartRecLearnGeometry(TBytesView buf, int64_t pos, int32_t ADriveNumber, int64_t ASector);
  // The root directory cluster at ASector (label, bitmap and up-case entries
  // at buf[pos]) of a sub-drive whose cluster size is unknown: sets the
  // geometry when exactly one cluster size puts the up-case table and the
  // bitmap where the root's entries say they are.
  bool PartRecGeometryFromRoot(TBytesView buf, int64_t pos, int32_t ADriveNumber, int64_t ASector);
  void AddWaitingSector(int32_t ADriveNumber, int64_t ASector);
  // Once the geometry of a volume without boot region is known: looks for
  // its FAT between the boot regions and the cluster heap (the media entry
  // F8 FF FF FF, then FF FF FF FF, and the root's cluster in use), and
  // notes every cluster some chain links to.
  void PartRecFindFAT(PDriveInfo d);
  // A cluster some FAT entry of the found FAT links to: the continuation of
  // a chain, walked from the chain's first cluster.
  bool PartRecLinked(const TDriveInfo* d, uint32_t ACluster) const;
  void PartRecParseWaitingSectors(int32_t ADriveNumber);
  // Each block the search reads: the sectors that open a JPEG in the free
  // clusters of the exFAT volumes placed under drive D.
  void PartRecScanChunk(TBytesView buf, int32_t D, int64_t AFirst);
  // After the scan: the folders of an earlier format listed on a drive of
  // the geometry their contiguous files agree on with the headers.
  void PartRecPlaceOlderFolders();
  // Whether sectors [from, from + count) of exFAT volume v (from its start)
  // lie in its system area or in a cluster its bitmap gives out now.
  bool SectorsTakenNow(PDriveInfo v, int64_t from, int64_t count);

  const TWaitingClusters& WaitingClusters() const { return FWaitingClusters; }
  const std::unordered_set<uint32_t>& AnalysedClusters() const { return FAnalysedClusters; }

 private:
  // One entry set being filled while a directory is parsed.
  struct TOpenSet {
    TFile File;
    std::u16string Name;
    // Its stream entry's data length or valid data length is a size no file
    // has: the file is refused, and the drive's record says why.
    bool HugeSize = false;
    // Its file entry's in-use bit is set.
    bool InUse = false;
  };
  struct TParseState {
    std::vector<TOpenSet> Sets;
    int NameCharsLeft = 0;
    // The entries the last file entry counts as its own: the ones after
    // them (left of a longer set that was here before) are not its.
    int SecondaryLeft = 0;
    bool SecondaryInUse = false;
  };
  enum class TEntryResult { Usable, Unusable, End };

  static TEntryResult ParseDirectoryEntry(TBytesView e, bool ADeleted, TParseState& st);
  void ReportFoundFile(int32_t ADriveNumber, TOpenSet& set, int64_t AParentCluster, bool ARecursive);
  // A set the search found in a folder cluster its tree walk did not reach
  // (listed deleted, as such clusters mostly are a deleted folder's) is a
  // live file's when its entry is in use and the bitmap marks the folder's
  // cluster and every one of the file's clusters used: the walk lost the
  // way to it (an unreadable folder above), not the file.
  bool StillInUse(PDriveInfo d, const TFileInfo& f, int64_t AParentCluster);
  // Reads one cluster; notes which of its sectors could not be read, so a
  // directory walk skips their zeros instead of taking them for its end.
  // False only when no sector of it was read.
  bool ReadCluster(PDriveInfo d, uint32_t cluster, std::vector<uint8_t>& buf);
  // The boot region at ASector (12 sectors) adds up to the checksum its
  // twelfth sector repeats; false when a sector cannot be read or the sum
  // differs.
  bool BootRegionSound(PDriveInfo d, int64_t ASector);
  bool FATEntry(PDriveInfo d, uint32_t cluster, uint32_t& value);

  // The allocation bitmap of one drive: where it lies, and a window of it.
  struct TBitmapWindow {
    uint64_t DriveId = 0;  // 0: none
    const TDriveInfo* Drive = nullptr;
    uint32_t FirstCluster = 0;  // 0: the root has no bitmap entry
    uint64_t Length = 0;
    uint64_t StartByte = 0;
    std::vector<uint8_t> Data;
  };
  bool LoadBitmap(PDriveInfo d, uint32_t cluster);
  // The root could not be read: its bitmap entry is looked for no more,
  // and the bitmap is placed where the formatters put it, if it is there.
  void BitmapAtHeapStart(PDriveInfo d);

  TLastFATTable FLastFATTable;
  TBitmapWindow FBitmap;
  // Which listed live file or folder holds each cluster, for FreeRun.
  TClusterOwners FOwners;
  // The walk of a live file's or folder's clusters: through the FAT, or one
  // run from its first as long as its size.
  TClusterOwners::TWalk LiveWalk(PDriveInfo d, const TFileInfo& f);
  // Whether a listed live file's chain or run holds cluster c.
  bool HeldLive(PDriveInfo d, const TFileInfo& fi, uint32_t c);
  // Whether another deleted entry's record takes cluster c of deleted fi's
  // walk, or all of fi's walk from c on.
  TClusterOwners::TClaim DeletedClaim(PDriveInfo d, const TFileInfo& fi, uint32_t c);
  // The directory clusters each drive's own tree was walked through, by
  // drive id: the search of loose directory clusters leaves them alone.
  std::unordered_map<uint64_t, std::unordered_set<uint32_t>> FTreeClusters;
  // By drive id: the clusters the found FAT of a volume without boot
  // region links to.
  std::unordered_map<uint64_t, std::vector<bool>> FLinkedClusters;
  std::unordered_set<uint32_t> FAnalysedClusters;
  // The drives (by id) whose record tells of folders of an earlier format.
  std::unordered_set<uint64_t> FOlderFolderNoted;
  // By volume id, for the full analysis under way: the folders of an
  // earlier format met (sector from the volume's start, the bytes of the
  // cluster there) and the sectors of its free clusters that open a JPEG.
  using TOlderFolder = TOlderFolderPart;
  struct TOlderClues {
    std::vector<TOlderFolder> Folders;
    std::vector<int64_t> Headers;
  };
  std::unordered_map<uint64_t, TOlderClues> FOlderClues;
  TWaitingClusters FWaitingClusters;
  // While GetFiles runs, found sets go here instead of to the found-file list.
  std::function<void(const TFile&)> FSink;
  // The sectors (within the cluster) of the last cluster ReadCluster read
  // that could not be read.
  uint32_t FUnreadCluster = 0;
  std::vector<int64_t> FUnreadSectors;
};

extern TexFAT* exFAT;
