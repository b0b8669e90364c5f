#pragma once
// The two upload runs without a window: chosen found files (the folder
// structure rebuilt on the server when asked) and drive ranges as raw disk
// images. Each piece is read from the engine when the FTP client asks for
// it, so nothing is held whole. Clashes with remote names are settled by the
// file-exists answers (replace, skip, a free name, or resume a remote copy
// whose first and last whole blocks equal the local data and are not all
// zeros). Every step is reported as a log line: an entry of the
// MasterFTPClient texts, its argument and icon.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/e_uTypes.h"
#include "output/uFTPClient.h"
#include "output/uFileExists.h"

// The names in a remote folder, looked up without regard to case; each
// keeps the spelling the server gave it.
class TRemoteNames {
 public:
  bool Has(const std::string& name) const;
  void Add(const std::string& name);
  // The server's spelling of a name that is there, else the name itself.
  std::string Actual(const std::string& name) const;
  void Clear() { FNames.clear(); }

 private:
  std::map<std::string, std::string> FNames;
};

enum TLogIcon { liInformation, liError, liWarning };

// The log lines (MasterFTPClient) of a file sent with the partial mark, and
// of a cut copy that could not be removed from the server.
constexpr int kFTPPartialEntry = 63;
constexpr int kFTPCutLeftEntry = 64;

struct TFTPLogLine {
  int Entry = 0;
  std::string Arg;
  TLogIcon Icon = liInformation;
};

class TFTPUploadRun {
 public:
  TFTPUploadRun();

  TFTPClient Client;
  // The remote folder to upload into (absolute; empty means "/").
  std::string RemoteDir;
  // Rebuild the found files' folders on the server.
  bool Folders = false;

  // Every log line as it is written (the page shows it).
  std::function<void(const TFTPLogLine&)> OnLog;
  // The share of the run done, 0..1, while a transfer runs.
  std::function<void(double)> OnProgress;
  // The size of each piece asked for while a transfer runs (the rate).
  std::function<void(int64_t)> OnPiece;
  // Before the file-exists dialog shows (the page restarts its rate window).
  std::function<void()> OnBeforeQuestion;
  // The file-exists question; ShowFileExistsDialog when empty.
  TFileExistsHook AskConflict;

  // The runs: true when not stopped and no error line was written.
  bool UploadFiles(const TRecoveryFiles& files);
  bool UploadDiskImages(const TSaveDiskImages& images);
  // The user's stop: the line entry 16, the transfer ends at its next piece.
  void AbortActions();
  bool Aborted() const { return FAborted; }
  bool HasErrors() const { return FHasErrors; }
  bool LastLogError() const { return FLastLogError; }
  // Empties the counters and flags before a run.
  void Reset();

  // What the finish page reports.
  int64_t Uploaded = 0;  // sent whole under their own names
  int64_t Failed = 0;    // not on the server
  int64_t Skipped = 0;
  // Each failed file's name and why it failed.
  std::vector<std::pair<std::string, std::string>> FailedNames;
  // Files read in part, sent with PARTIAL_SUFFIX as the folder save keeps
  // them, with the bytes that could not be read.
  int64_t Damaged = 0;
  std::vector<std::pair<std::string, int64_t>> DamagedNames;
  std::vector<TFTPLogLine> Log;
  // The error lines of a run that ended before any file was tried (no
  // connection, the remote folder refused, with the server's own words):
  // the finish page repeats them beside the count of files not saved.
  std::vector<TFTPLogLine> EndReason;

  // The file name of a drive's image: its caption and ".dsk", without the
  // characters a file name may not hold.
  static std::string GetImageFileName(int32_t driveNumber);

 private:
  void AddLog(int entry, TLogIcon icon, const std::string& arg = {});
  // A failure's line, then the reason's line where one is known.
  void LogFailure(int entry, const std::string& arg, const std::string& why);
  // Why the data of the current transfer was refused: libcurl only hears
  // that the source ended.
  std::string SourceFailure() const;
  bool Connect();
  bool ChangeRemoteDir(const std::string& dir);
  bool ListRemoteNames(TRemoteNames& names);
  void MakeRemoteDir(const std::string& name);
  void FinishRun(bool result);
  void UploadLevel(const TRecoveryFiles& level, const std::string& path, TRemoteNames& names, int depth);
  void UploadEntry(const TRecoveryFile& entry, const std::string& path, TRemoteNames& names, int depth);
  bool CheckConflict(TRemoteNames& names, const std::string& name, int32_t drive, std::string& newName,
                     const TFTPClient::TOnGetData& source, int64_t size);
  bool ResolveConflict(TRemoteNames& names, std::string& name, int32_t drive,
                       const TFTPClient::TOnGetData& source, int64_t size);
  bool CanResume(const std::string& name, int32_t drive, const TFTPClient::TOnGetData& source, int64_t size);
  bool PutData(const std::string& name, int64_t size, const TFTPClient::TOnGetData& source, bool append);
  // Reads the current found file to the end of its data as the folder save
  // does: the bytes there are and, of those, the ones that could not be
  // read. False when the user stopped.
  bool CheckFileData(int64_t size, int64_t& length, int64_t& unread);
  // A new connection in the current folder when the last one was lost;
  // false (FSessionError says why) when none can be had.
  bool Reconnect();
  // Counts every file below a folder that could not be entered as failed.
  void CountFailedBelow(const TRecoveryFiles& level, const std::string& path, int depth);
  // Deletes the copy a failed transfer left on the server, or says it stays.
  void RemoveCut(const std::string& name);
  void ProvideFileData(int64_t position, int64_t size, std::vector<uint8_t>& dest);
  void ProvideImageData(int64_t position, int64_t size, std::vector<uint8_t>& dest);
  void Piece(int64_t position, int64_t size);

  bool FAborted = false;
  bool FHasErrors = false;
  bool FLastLogError = false;
  bool FSetProgress = false;
  std::string FSourceError;
  // The current file is sent marked, with its unread bytes as zeros.
  bool FSendDamaged = false;
  // Why the session could not be had again after it was lost.
  std::string FSessionError;
  int FNameAnswer = 1;
  TRenameResult FConflict = rrSkip;
  int32_t FUploadFileIndex = -1;
  int32_t FUploadDriveNumber = -1;
  int64_t FUploadDriveOffset = 0;
  int64_t FSizeToUpload = 0;
  int64_t FUploadedSize = 0;
  std::string FCurrentDir;
};

// A remote name as names are compared on the upload: lower case.
std::string LowerName(const std::string& name);
