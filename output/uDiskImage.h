#pragma once
// Writing drives, or ranges of their sectors, into raw image files without a
// window: the sectors in order, nothing before or after them. Each image is
// named after its drive (".dsk") or takes the one file name chosen; a target
// that is there already is settled by the file-exists answers, and an image
// cut short earlier is resumed when its first and last whole sectors still
// equal the drive's. A sector that cannot be read becomes zeros, so every
// later one keeps its place, and is counted.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "output/uFileExists.h"

class TDiskImageWriter {
 public:
  // Sectors read and written at a time.
  static constexpr int64_t kChunkSectors = 256;

  // The share of all images done, 0..1.
  std::function<void(double)> OnProgress;
  // An image begins (its drive), and its target file is known.
  std::function<void(int32_t driveNumber)> OnImageStarted;
  std::function<void(const std::string& path)> OnFileStarted;
  // Each chunk as it is written (its first sector in the image and its count).
  std::function<void(int64_t first, int64_t count)> OnChunk;
  // Around the file-exists question (the page stops its clocks).
  std::function<void()> OnPause;
  std::function<void()> OnContinue;
  // The file-exists question; ShowFileExistsDialog when empty.
  TFileExistsHook AskConflict;

  // Writes every image. path is a folder with several images and the target
  // file with one. True when every image was written whole (or skipped by
  // the user) and the run was not stopped.
  bool DoActions(const TSaveDiskImages& images, const std::string& path);
  // The user's stop: the image under way ends after its current chunk and
  // keeps what was written, so it can be resumed.
  void AbortActions() { FAborted = true; }
  bool Aborted() const { return FAborted; }
  bool IsWorking() const { return FIsWorking; }

  // What the end of the run reports.
  int64_t Written = 0;     // images written whole
  int64_t Skipped = 0;     // left out by an answer of the user
  int64_t Failed = 0;      // not written whole: cannot be opened, a short write, stopped
  int64_t BadSectors = 0;  // unreadable sectors written as zeros
  std::vector<std::string> FailedNames;
  std::string LastError;

  // The name of a drive's image when several are written: its caption and
  // ".dsk", without the characters a file name may not hold.
  static std::string ImageFileName(int32_t driveNumber);
  // Whether an existing file is the beginning of this image: at least one
  // whole sector, less than the whole image, its first and last whole
  // sectors equal to the drive's.
  static bool CanResume(const std::string& file, const TSaveDiskImage& image);
  // Whether writing to target would write into the drive's own device or
  // image file (never allowed, whatever the user answers).
  static bool IsSourceItself(const std::string& target, int32_t driveNumber);

  // One image into target, anew or resumed; handled and total are bytes of
  // the whole run, for the progress.
  bool WriteImage(const std::string& target, const TSaveDiskImage& image, bool resume, int64_t handled,
                  int64_t total);

 private:
  // The folder and name an image goes to; false: the image is left out.
  bool ChooseTarget(const TSaveDiskImage& image, const std::string& path, bool several, std::string& target,
                    bool& resume);
  void CountFailed(const std::string& name, const std::string& why);
  void Progress(double value);

  bool FAborted = false;
  bool FIsWorking = false;
  TRenameResult FRenameResult = rrSkip;
};
