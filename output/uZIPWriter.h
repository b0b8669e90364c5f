#pragma once
// Packing chosen found files into one ZIP archive, without a window: the walk
// over the chosen files and folders (name repair, duplicate names inside the
// archive settled by the file-exists answers), then the archive written by
// libarchive with the chosen method, level, password and volume size. The
// data of each file is pulled from the engine in pieces of at most 128 KiB,
// so nothing is held whole; volumes are cut by our own write callback.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/e_uTypes.h"
#include "output/uFileExists.h"

// TZIPCompressionMethod (cmStore, cmFast, cmNormal, cmBest) comes with the engine types.

// libarchive's option text for a method: the method and, for Deflate, the
// level (Fast is level 1: level 0 of Deflate is no compression at all).
std::string ZIPCompressionOptions(TZIPCompressionMethod method);
// The name of volume n (from 1) of a set: "name.001", "name.002", ...
std::string ZIPVolumeName(const std::string& fileName, int n);

class TZIPProgress {
 public:
  // Step 1: the compression phase begins.
  std::function<void(int step)> OnSetRecoveryStep;
  // The share of the bytes compressed, 0..1.
  std::function<void(double fraction)> OnProgressChanged;
  // (file index, added count); -1 for the value not reported.
  std::function<void(int32_t fileIndex, int32_t addedCount)> OnFileChanged;
  // The duplicate-name question; ShowFileExistsDialog when empty.
  TFileExistsHook AskConflict;
  // Rebuild the found files' folders inside the archive.
  bool Folders = false;

  // Builds the archive. RecoveryRunning must be set; clearing it (or
  // AbortRecovery) stops the run. True only when the archive (or every
  // volume) was written whole and closed; a stopped or failed run leaves
  // no archive and no volume behind.
  bool Recovery(const TRecoveryFiles& files, const std::string& fileName, const std::string& password,
                TZIPCompressionMethod method, int64_t volumeSize);
  void AbortRecovery();

  // What the finish page reports.
  // As the folder save counts them: a file is written under its own name
  // only when every byte was read; one read in part goes in under its name
  // with PARTIAL_SUFFIX, holding what was read (zeros where a piece could
  // not be read, ending where its data ended); one of which nothing could
  // be read does not go in.
  int64_t Added = 0;    // file items written, whole or marked
  int64_t Failed = 0;   // files not in the archive (nothing could be read)
  int64_t Skipped = 0;  // left out by an answer of the user
  std::vector<std::string> FailedNames;
  int64_t Damaged = 0;  // written under the marked name
  // Each marked name in the archive with the bytes that were not read.
  std::vector<std::pair<std::string, int64_t>> DamagedNames;
  // Volumes written (1 without a split), and the error text of a failed run.
  int Volumes = 0;
  std::string Error;
  // The run ended by the user's stop (Error then says nothing more).
  bool Stopped = false;
  // Entries handled in the adding phase.
  int32_t AddedCount() const { return FAddedCount; }

  struct TItem {
    std::string Path;  // inside the archive, "/"-separated
    int32_t FileNumber = -1;
    bool Folder = false;
  };
  // The items of the last adding phase, in the order written.
  const std::vector<TItem>& Items() const { return FItems; }

 private:
  void AddLevel(const TRecoveryFiles& level, const std::string& path, int depth);
  bool ResolveDuplicate(std::vector<std::string>& list, const std::string& path, std::string& name);
  bool Compress(const std::string& fileName, const std::string& password, TZIPCompressionMethod method,
                int64_t volumeSize);
  void FileChanged(int32_t fileIndex, int32_t count) {
    if (OnFileChanged) OnFileChanged(fileIndex, count);
  }

  int FCheckFileName = 1;
  TRenameResult FRenameResult = rrSkip;
  bool FAborted = false;
  int32_t FAddedCount = 0;
  std::vector<std::string> FAddedFolders;
  std::vector<std::string> FAddedFiles;
  std::vector<TItem> FItems;
  std::vector<int32_t> FAddedNumbers;
};
