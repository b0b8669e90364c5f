#pragma once
// Saving chosen found files into a folder, without a window: the walk over
// the chosen files and folders with name repair and the file-exists answers,
// and what the save pages need to know of the target folder on this system.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/uFunctionsUser.h"
#include "output/uFileExists.h"

class TSaveWalk {
 public:
  // The target folder; folder entries become folders only with Folders;
  // streams are written beside their files only with Streams.
  std::string Path;
  bool Folders = false;
  bool Streams = false;

  // Walks the tree and writes every file. RecoveryRunning must be set; the
  // walk ends early when it is cleared. The answers start afresh.
  void Run(const TRecoveryFiles& files);

  int32_t CurrentFile = -1;
  int64_t Saved = 0;    // written whole, streams included
  int64_t Skipped = 0;  // left out by an answer of the user
  int64_t Failed = 0;   // not written (never counted as saved), untried ones after a closed target too
  std::vector<std::string> FailedNames;
  // Written, but with bytes that could not be read (zeros in the copy):
  // never counted as saved. Each name with its lost bytes.
  int64_t Damaged = 0;  // kept with PARTIAL_SUFFIX added to the name
  std::vector<std::pair<std::string, int64_t>> DamagedNames;
  // The errno of the latest failure; TargetClosed when it was one after
  // which no later file can be written (a read-only target, one over its
  // quota, memory that ran out) and the walk ended there.
  int LastError = 0;
  bool TargetClosed = false;
  // The target said it is full (ENOSPC): from then on only the files that
  // fit what is left are tried; each larger one is counted and named among
  // the failures untried.
  bool TargetFull = false;
  // What ended the walk when it was no target's errno (memory that ran out,
  // a dialog that failed); TargetClosed is set with it.
  std::string Error;

 private:
  void Walk(const TRecoveryFiles& level, const std::string& folder, int depth);
  void SaveFile(int32_t fileNumber, const std::string& folder, const std::string& checkedName);
  void CountFailed(const std::string& name);
  // Counts and names every file below a folder that could not be made;
  // the number counted.
  int64_t CountFailedBelow(const TRecoveryFiles& level, const std::string& folder, int depth);
  int FNameAnswer = 1;
  TRenameResult FConflict = rrSkip;
  // The characters the target folder's file system refuses in a name.
  std::string FRefused;
};

// A drive of the chosen files whose disk or image cannot be opened now (an
// image moved away after its analysis was saved or loaded): its file path
// and the errno. False when every source opens; drives that are not a file
// or device of their own (RAID sets, composites) are not asked.
bool FindUnreadableSource(const TRecoveryFiles& files, std::string& path, int& error);

// The largest file a FAT volume holds: one byte less than 4 GiB.
constexpr int64_t FATFileSizeLimit = 0xFFFFFFFFLL;

// --- the target folder on this system ---
// (ExistingAncestor, the path's nearest existing folder, is the engine's.)
// The file system of the mounted volume holding the path where it is FAT,
// exFAT or NTFS (TargetFileSystem); FAT of any width answers fsFAT32.
TFileSystem GetDiskFileSystem(const std::string& path);
// The characters a name may not hold on the volume holding the path: the
// Windows set where TargetTakesWindowsNames, "/" alone elsewhere. The save
// asks (or repairs by the name check's setting) for these; the engine's
// TargetFileName does the rest of the same rule when the file is written.
std::string RefusedNameChars(const std::string& path);
// A stream saved beside its file is named "file:stream"; every volume but
// FAT and exFAT takes a colon in a name.
bool CanHoldStreamFiles(const std::string& path);
// Free bytes of the volume holding the path; false (size unchanged) when
// unknown or 0.
bool GetDiskFreeSpace(const std::string& path, int64_t& size);
// Whether writing to target may overwrite what the drive's data lies on:
// the target's file system is on the drive's own device (or on another part
// of the same disk), or for an image, on the file system holding the image.
bool IsTargetOnSourceDrive(const std::string& target, int32_t driveNumber);
// The sum of the sizes of every file entry at every level.
int64_t RecoveryFilesSize(const TRecoveryFiles& files);
// The bytes of the named streams a save with Streams writes beside the
// files (every non-system named stream of each file, at every level).
int64_t RecoveryStreamsSize(const TRecoveryFiles& files);
bool AnyFileAboveFATLimit(const TRecoveryFiles& files, int depth = 0);
// The volume holding the path (or its nearest existing parent) is FAT12/16/32.
bool IsTargetFAT(const std::string& path);
std::string RecoverySizeText(int64_t size);
// The engine's name check: repair without asking, and with which character.
void SetNameCheck(bool replaceSymbols, const std::string& unknownSymbols);
bool NameCheckReplaces();
// The dialog the name check asks when it may not repair by itself.
void SetRenameDialog(std::function<int(bool isFolder, std::string& name, const std::string& refused)> dialog);
