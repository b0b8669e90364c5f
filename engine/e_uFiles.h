#pragma once
// The found-file list: every file and folder that a reader or the carving pass
// reports, addressed by its index. Children of a folder are found through the
// drive's parent-cluster index (TDrives::AddParentCluster...), never by
// scanning the list; when entries go, every number above them drops so that
// numbers stay equal to positions.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/e_uPositionIndex.h"
#include "engine/e_uStableList.h"
#include "engine/e_uTypes.h"

// The found-file list: records keep their address while the list grows.
using TFileList = TStableList<TFile>;

// What the list needs of the folder model, which installs these when it is
// created. Empty slots are skipped.
struct TFolderModelLink {
  std::function<void(int32_t ADriveNumber, bool ADeleteDrive)> ClearDriveNodes;
  std::function<void(int32_t ADriveNumber)> ClearDeepNodes;
  // Every file number at or above From + Count drops by Count.
  std::function<void(int64_t From, int64_t Count)> ShiftFileNumbers;
  // A carved folder was added: its tree node is made at once.
  std::function<void(int32_t FileNumber)> AddDeep;
  // The deep-analysis folder of a drive was just added as FileNumber.
  std::function<void(int32_t FileNumber, bool CanAddNil)> DeepAnalyseDirAdded;
  // A folder was counted as found.
  std::function<void()> IncFoundCount;
  // Index of the custom folder whose root entry is FileNumber, -1 when none.
  std::function<int32_t(int32_t FileNumber)> GetCustomFolder;
};

class TFiles {
 public:
  TFiles() = default;
  TFiles(const TFiles&) = delete;
  TFiles& operator=(const TFiles&) = delete;

  // Adds a found entry under ParentCluster. Returns its number, the number of
  // an existing duplicate (full analysis only), or -1 when it was refused or
  // could not be stored; RamFull is set only when the list could not grow.
  int32_t Add(const TFileInfo& AFileInfo, int64_t ParentCluster, bool& RamFull,
              bool CanIncFoundCount);
  int32_t Add(const TFileInfo& AFileInfo, int64_t ParentCluster, bool CanIncFoundCount);
  // Number of an entry that counts as the same: same parent, same first
  // cluster (or the same known data sector), same folder flag, same name.
  int32_t GetAddedNumber(const TFileInfo& AFileInfo, int64_t AParentCluster) const;
  bool IsAdded(const TFileInfo& AFileInfo, int64_t AParentCluster) const {
    return GetAddedNumber(AFileInfo, AParentCluster) >= 0;
  }
  // Prepares a record for a reader.
  static void ClearInfo(TFileInfo& AFile, int32_t ADriveNumber);

  // Removes a drive's entries (its root entries stay unless the drive itself
  // goes; then the entries of later drives move down one drive number).
  void Clear(int32_t ADriveNumber, bool ADeleteDrive);
  // Removes a drive's carved entries but the deep-analysis folder.
  void ClearDeep(int32_t ADriveNumber);
  // Removes Count entries from Index on, with their index records.
  void DeleteFiles(int64_t Index, int64_t Count);

  int32_t Count() const { return static_cast<int32_t>(List.size()); }
  bool IsWrongNumber(int64_t n) const { return n < 0 || n >= static_cast<int64_t>(List.size()); }
  PFile Get(int64_t n) { return IsWrongNumber(n) ? nullptr : &List[static_cast<size_t>(n)]; }
  const TFile* Get(int64_t n) const {
    return IsWrongNumber(n) ? nullptr : &List[static_cast<size_t>(n)];
  }

  static bool IsRootDir(const TFileInfo& f) { return f.FirstCluster == FC_ROOT; }
  static bool IsDeepAnalyse(const TFileInfo& f) { return f.FirstCluster == FC_DEEP_ANALYSE; }
  static bool IsLostAndFound(const TFileInfo& f) { return f.FirstCluster == FC_LOST_AND_FOUND; }
  static bool IsUnselected(const TFileInfo& f) { return f.FirstCluster == FC_UNSELECTED; }
  bool IsRootDir(int64_t n) const { const TFile* f = Get(n); return f && IsRootDir(f->FileInfo); }
  bool IsDeepAnalyse(int64_t n) const {
    const TFile* f = Get(n);
    return f && IsDeepAnalyse(f->FileInfo);
  }
  bool IsLostAndFound(int64_t n) const {
    const TFile* f = Get(n);
    return f && IsLostAndFound(f->FileInfo);
  }
  bool IsUnselected(int64_t n) const {
    const TFile* f = Get(n);
    return f && IsUnselected(f->FileInfo);
  }
  bool IsCustomFolder(int32_t AFileNumber) const { return GetCustomFolder(AFileNumber) >= 0; }
  int32_t GetCustomFolder(int32_t AFileNumber) const;
  bool IsFontBold(int64_t n) const { return IsDeepAnalyse(n) || IsLostAndFound(n); }
  static bool IsRecycleBin(const TFile& AFile, int64_t ParentCluster);

  int64_t GetSizeOnDisk(const TFile& AFile) const;
  std::string GetSizeInKB(int64_t AFileNumber) const;
  static std::vector<std::string> GetPropertiesList(const TFile& AFile);
  static std::string GetProperties(const TFile& AFile);
  static void UpdateIcon(TFileInfo& AFile);
  void UpdateIcon(int64_t AFileNumber) {
    if (PFile f = Get(AFileNumber)) UpdateIcon(f->FileInfo);
  }
  // 1-based position of the first character a file name may not hold, by
  // the order \ / : * ? " < > |; 0 when the name is clean.
  static int32_t RightName(const std::string& AFileName);
  static bool IsFiltered(bool AFileDeleted, bool AParentDeleted, bool AShowExisting,
                         bool AShowDeleted) {
    return (AFileDeleted || AParentDeleted) ? AShowDeleted : AShowExisting;
  }

  // Bracket every analysis of a drive: before it the known folder first
  // clusters are seeded, after it every parent cluster that holds files but
  // belongs to no listed folder becomes a folder inside lost-and-found.
  void DoBeforeAnalyse(int32_t ADriveNumber);
  void DoAfterAnalyse(int32_t ADriveNumber, bool AShowProgress);
  // The one rule for deleted files whose data the volume no longer maps
  // (TFileInfo::DataGone): the user is told how many of the drive's rows are
  // listed empty and how many without data, each count of every such row.
  // Returns the two counts.
  std::pair<int64_t, int64_t> NoteFilesWithoutData(int32_t ADriveNumber);
  void AddDeepAnalyseDir(int32_t ADriveNumber, bool CanAddNil);
  void AddLostAndFoundDir(int32_t ADriveNumber);
  void UpdateLanguage();
  // Folder-model seam: whether a deep-analysis folder of the drive already has a node.
  std::function<bool(int32_t ADriveNumber)> OnHasDeepAnalyseNode;

  std::vector<int64_t> LostAndFoundNumbers;
  TFileList List;
  int32_t FoundCount = 0;
  // The most entries the list takes: file numbers are 32-bit, so the list
  // stops growing before they would overflow. Reaching it counts as memory
  // exhausted.
  int64_t Capacity = std::numeric_limits<int32_t>::max();
  std::function<bool(const TFileInfo&)> OnCanBeAdded;
  TFileEvent OnAdded;
  std::function<void(int32_t ADriveNumber)> OnBeforeCleared;
  std::function<void(int32_t ADriveNumber)> OnBeforeDeepCleared;
  std::function<void()> OnRefreshFileList;
  // The size on disk as the carving pass or the drive's reader counts it;
  // answers below 0 mean "not known here" and the plain size is used.
  std::function<int64_t(const TFile&)> OnGetSizeOnDisk;
  TFolderModelLink Folders;

 private:
  // The duplicate check of a full analysis looks entries up by parent, name
  // and folder flag in a hash, not by walking every sibling: carving puts
  // tens of thousands of files under one type folder. About 8 bytes a file
  // in a position index, where a node-based map took 80. The index follows
  // the list lazily and is rebuilt when records left or were replaced;
  // every hit is checked against the entry itself.
  void IndexForDuplicates() const;
  static uint64_t DuplicateKey(int64_t parent, const TFileInfo& f);
  mutable TPositionIndex dup_;
  mutable size_t dupIndexed_ = 0;
  mutable uint64_t dupEpoch_ = ~uint64_t{0};
  void AddLostAndFoundNumber(int32_t ADriveNumber, int64_t Number);
  void AddLostAndFoundFolders(int32_t ADriveNumber);
  static std::string GetLostAndFoundName(int32_t ADriveNumber, bool IsFolder, int64_t Number);
  void DeleteRun(int64_t Index, int64_t Count);
  void NoteListFull(const TDriveInfo* ADrive);
};

extern TFiles* Files;
