#pragma once
// The found-file list: every file and folder that a reader or the carving pass
// reports, addressed by its index. Children of a folder are found through the
// drive's parent-cluster index, never by scanning the list.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

class TFiles {
 public:
  TFiles() = default;
  TFiles(const TFiles&) = delete;
  TFiles& operator=(const TFiles&) = delete;

  // Adds a found entry under ParentCluster. Returns its number, the number of
  // an existing duplicate, or -1 when it was refused or could not be stored;
  // RamFull is set only when the list could not grow for lack of memory.
  int32_t Add(const TFileInfo& AFileInfo, int64_t ParentCluster, bool& RamFull,
              bool CanIncFoundCount);
  int32_t Add(const TFileInfo& AFileInfo, int64_t ParentCluster, bool CanIncFoundCount);
  // Prepares a record for a reader.
  static void ClearInfo(TFileInfo& AFile, int32_t ADriveNumber);

  int32_t Count() const { return static_cast<int32_t>(List.size()); }
  bool IsWrongNumber(int64_t n) const { return n < 0 || n >= static_cast<int64_t>(List.size()); }
  PFile Get(int64_t n) { return IsWrongNumber(n) ? nullptr : &List[static_cast<size_t>(n)]; }

  // Bracket every analysis of a drive: before it the known folder first
  // clusters are seeded, after it every parent cluster that holds files but
  // belongs to no listed folder becomes a folder inside lost-and-found.
  void DoBeforeAnalyse(int32_t ADriveNumber);
  void DoAfterAnalyse(int32_t ADriveNumber, bool AShowProgress);
  void AddDeepAnalyseDir(int32_t ADriveNumber, bool CanAddNil);
  void AddLostAndFoundDir(int32_t ADriveNumber);
  void UpdateLanguage();
  // Folder-model seam: whether a deep-analysis folder of the drive already has a node.
  std::function<bool(int32_t ADriveNumber)> OnHasDeepAnalyseNode;

  std::vector<int64_t> LostAndFoundNumbers;
  TFileArray List;
  int32_t FoundCount = 0;
  std::function<bool(const TFileInfo&)> OnCanBeAdded;
  TFileEvent OnAdded;
  std::function<void(int32_t ADriveNumber)> OnBeforeCleared;
  std::function<void(int32_t ADriveNumber)> OnBeforeDeepCleared;
  std::function<void()> OnRefreshFileList;
 private:
  void AddLostAndFoundNumber(int32_t ADriveNumber, int64_t Number);
  void AddLostAndFoundFolders(int32_t ADriveNumber);
  static std::string GetLostAndFoundName(int32_t ADriveNumber, bool IsFolder, int64_t Number);
};

extern TFiles* Files;
