#pragma once
// Saving the results of the analyses done so far (the analysed drives'
// records and the whole found-file list with thumbnails) into an analysis
// file, and loading one back into the drive registry and the found-file list
// without reading any disk. The format's values live in output/analysis/.
// No interface toolkit here: the window, the messages, the texts and the
// thumbnail images come through hooks the interface installs; unset, the
// work runs at once and nothing is shown.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/e_uTypes.h"
#include "output/analysis/entries.h"

class TDrives;
class TFiles;
class TFolders;

class TSaveAnalysisInfo {
 public:
  struct TDriveAdded {
    int32_t OldNumber = -1;
    int32_t NewNumber = -1;
    bool Replaced = false;
  };
  using TDrivesAdded = std::vector<TDriveAdded>;

  // Registry, list and folder model default to the program-wide services.
  TSaveAnalysisInfo() = default;
  TSaveAnalysisInfo(TDrives* drives, TFiles* files, TFolders* folders)
      : drives_(drives), files_(files), folders_(folders) {}

  // True when the file was written completely. The file is written beside
  // the target under a temporary name and takes the target's place only
  // once complete, so a failed or cancelled save leaves the old file as it was.
  bool Save(const std::string& FileName, bool CanSaveThumbnails);
  // True when the file was read completely and at least one of its drives
  // was taken over.
  bool Load(const std::string& FileName, bool WithThumbnailsOnly);
  // "Quenmark (<short date>).<ext>", the date's name-breaking characters as "_".
  static std::string GetDefaultFileName(const std::string& FileExt);
  static std::string GetDefaultFileName(const std::string& FileExt, TDateTime today);

  void SetAbort() { FCanAbort = true; }
  std::string GetProgressText() const;
  bool OperationResult() const { return FOperationResult; }
  bool IncorrectVersion() const { return FIncorrectVersion; }
  // The drives of the last Load whose disk image is not where the file says:
  // listed, never restored (their files can be seen, not read).
  int MissingImages() const { return FMissingImages; }
  // Why the last Save or Load failed (a system error, a damaged file, memory
  // that ran out); empty after success or the user's stop. The closing
  // message names the file with it.
  const std::string& ErrorText() const { return FError; }
  // The drives handled by the last Save or Load (kept for the caller after
  // the run; the run itself starts from an empty list).
  const TDrivesAdded& LastDrivesAdded() const { return FLastDrivesAdded; }

  // Called after a complete load with the new numbers of the drives taken over.
  std::function<void(const std::vector<int32_t>& ANumbers)> OnLoaded;

  // --- hooks of the interface ---
  // Runs work inside the modal progress window; unset, work runs at once.
  std::function<void(const std::string& header, std::function<std::string()> info,
                     std::function<void()> cancel, std::function<void()> work)>
      RunWithProgress;
  std::function<void(double value)> SetProgressValue;
  // The closing message; success picks the confirmation look, else a warning.
  std::function<void(const std::string& text, bool success)> ShowMessage;
  // Text of the analysis-file language section by index; unset or empty,
  // the built-in English text.
  std::function<std::string(int index)> Text;
  // Collapses a drive's root item in the folder tree before it is replaced.
  std::function<void(int32_t ADriveNumber)> OnCollapseDrive;
  analysis::TThumbnailCodec Thumbnails;

 private:
  TDrives& drives() const;
  TFiles& files() const;
  TFolders* folders() const;
  std::string T(int index) const;
  bool Going();
  // Keeps the first reason of a run's failure.
  void Fail(const std::string& why);
  bool WriteSections(analysis::TValueWriter& w);
  void SaveWork();
  void LoadWork();
  bool LoadDrives(analysis::TValueReader& r);
  bool LoadFiles(analysis::TValueReader& r);
  void TakeOver(int32_t oldNumber, TDriveInfo& record);
  int32_t FindMatch(int32_t oldNumber, const TDriveInfo& record) const;
  bool IsTaken(int32_t number) const;
  void RenumberAfterDeletion(const std::vector<uint64_t>& ids);
  int32_t Translate(int32_t oldNumber) const;
  void TranslateTakenDrives();
  void RestoreFolderClusters();
  void AnnounceDrives();
  void ShowResult(bool isLoad);
  // Shows the closing message and forgets the run's working lists; the result.
  bool FinishRun(bool ALoad);

  TDrives* drives_ = nullptr;
  TFiles* files_ = nullptr;
  TFolders* folders_ = nullptr;

  std::string FFileName;
  bool FCanSaveThumbnails = false;
  bool FWithThumbnailsOnly = false;
  bool FFileHasImages = false;
  // The file's entries end in the reason a file has no data.
  bool FFileHasDataGone = false;
  // Its drive entries end in their whole Drive and DriveLetter.
  bool FFileHasWholePaths = false;
  // Its drive entries end in the volumes whose older format they hold.
  bool FFileHasOlderGeometry = false;
  bool FFileHasGuessedStarts = false;
  // The drives loaded that hold an older format, by id, with the writer's
  // numbers of their volumes; mapped once every drive is in.
  std::vector<std::pair<uint64_t, analysis::TOlderOf>> FOlderOf;
  void MapOlderGeometry();
  // Tells again on each restored drive what its reader's record calls for.
  void NoteRecords();
  bool FOperationResult = false;
  int FMissingImages = 0;
  bool FIncorrectVersion = false;
  bool FCanAbort = false;
  std::string FError;
  TDrivesAdded FDrivesAdded;
  TDrivesAdded FLastDrivesAdded;
  // The registry's identity of each element's drive: removing a replaced
  // drive's sub-drives renumbers the registry, and the elements follow.
  std::vector<uint64_t> FAddedIds;
  // Each element's folder first clusters as the file holds them.
  std::vector<std::vector<int64_t>> FFolderClusters;
  // Old drive number to new, once the drives section has been read.
  std::unordered_map<int32_t, int32_t> FTranslation;
  static constexpr int64_t kMaxDriveEntries = 4096;
  int32_t FFilesAdded = 0;
};
