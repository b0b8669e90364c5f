#pragma once
// Found files read as ordinary byte streams. A found file exists only as
// clusters on the examined drive; code that wants a file-like object (the
// archive library, the ZIP writer) gets a made-up name for it here and a
// stream whose reads go through TGeneral::GetFileData. Nothing is copied to
// a temporary file and no system call is replaced: the archive library reads
// through the callbacks we hand it.
//
// The registry is shared between threads (the preview thread opens, the
// interface thread reads, the ZIP writer registers), so it keeps a lock of
// its own; the engine's found-file list is only touched inside the read,
// through the sync call the opener hands over.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "preview/uPreviewEngine.h"

struct TInterceptFile {
  int32_t InterceptNumber = -1;
  std::string FileName;  // InterceptNumber in decimal digits
  int32_t FileIndex = -1;
  int64_t iSize = 0;
  // Where the next read starts. Only set by seeks and advanced by reads;
  // never negative.
  int64_t iPointerVirtual = 0;
  double LastProgress = 0;
  TOnPreviewCanAbort OnCanAbort;
  TProgressOnProgressChanged OnChangeProgress;
};

class TInterceptFiles {
 public:
  // How a found file's bytes are fetched: at most ASize bytes from AStart.
  // The default reads Files/General on the calling thread.
  using TReadData = std::function<void(int32_t AFileIndex, int64_t AStart, int64_t ASize,
                                       std::vector<uint8_t>& AOut)>;
  // Reads the found file's size; -1 for a wrong index. The default reads Files.
  using TReadSize = std::function<int64_t(int32_t AFileIndex)>;

  TInterceptFiles();

  // Makes a virtual file of a found file and returns its name in AFileName.
  // A wrong index registers nothing and leaves AFileName as it was.
  bool RegisterInterceptFile(int32_t AFileNumber, std::string& AFileName,
                             TOnPreviewCanAbort OnCanAbort = nullptr,
                             TProgressOnProgressChanged OnChangeProgress = nullptr);
  // A name not in the list does nothing.
  void UnregisterInterceptFile(const std::string& AFileName);
  void UnregisterNumber(int32_t AInterceptNumber);

  // The number of a registered name, -1 when there is none. A name is
  // recognised by its last path component (after '/' or '\'), so a path in
  // any folder whose file name is "0" names virtual file 0.
  int32_t NumberOf(const std::string& APath) const;
  // A copy of the entry of a number; false when there is none.
  bool Entry(int32_t AInterceptNumber, TInterceptFile& AOut) const;
  size_t Count() const;
  void Clear();

  // Reads up to ACount bytes at the entry's position into ABuffer and
  // advances it. Returns the bytes delivered (0 at or past the end), or -1
  // when the can-abort callback stops the read or the number is unknown.
  // The actual fetch runs through ASync when one is given (the found-file
  // list lives on the interface thread).
  int64_t Read(int32_t AInterceptNumber, void* ABuffer, int64_t ACount,
               const TPreviewSyncCall& ASync = nullptr);
  // AWhence as for lseek (0 set, 1 current, 2 end). Returns the new
  // position, or -1 when it would be negative (the position stays) or the
  // number is unknown. Positions past the end are allowed; reads there
  // deliver nothing.
  int64_t Seek(int32_t AInterceptNumber, int64_t AOffset, int AWhence);

  TReadData ReadData;
  TReadSize ReadSize;

 private:
  mutable std::mutex FLock;
  std::vector<TInterceptFile> FList;
};

// The program's one list.
extern TInterceptFiles InterceptFiles;

// A read-only stream over one registered found file.
class TInterceptStream {
 public:
  TInterceptStream(TInterceptFiles& AList, int32_t ANumber) : FList(AList), FNumber(ANumber) {}
  int64_t Read(void* ABuffer, int64_t ACount) { return FList.Read(FNumber, ABuffer, ACount, SyncCall); }
  int64_t Seek(int64_t AOffset, int AWhence) { return FList.Seek(FNumber, AOffset, AWhence); }
  int64_t Size() const;
  int32_t Number() const { return FNumber; }
  // Where reads are fetched (unset: on the reading thread).
  TPreviewSyncCall SyncCall;

 private:
  TInterceptFiles& FList;
  int32_t FNumber;
};

// Registers the found file and opens a stream on it. AInterceptNumber
// receives the new entry's number, -1 when none was made; any failure gives
// null, and a registration made stays until CloseInterceptFile.
std::unique_ptr<TInterceptStream> OpenInterceptFile(int32_t AFileNumber, int32_t& AInterceptNumber,
                                                    TOnPreviewCanAbort OnCanAbort,
                                                    TProgressOnProgressChanged OnChangeProgress,
                                                    TInterceptFiles& AList = InterceptFiles);
// A stream on a name registered before (the ZIP writer hands registered
// names where a path is expected): the name is recognised by its last path
// component and the entry's position goes back to 0, as a fresh open of a
// file starts at its beginning. Null when no such name is registered.
std::unique_ptr<TInterceptStream> OpenInterceptName(const std::string& APath,
                                                    TInterceptFiles& AList = InterceptFiles);
// Unregisters the number (if any) and frees the stream.
void CloseInterceptFile(std::unique_ptr<TInterceptStream>& AStream, int32_t AInterceptNumber,
                        TInterceptFiles& AList = InterceptFiles);
