/*
 * Serves found files as seekable byte streams under made-up numeric names. Opening registers an
 * entry in a locked list, turns its name back into a number and wraps that number in a stream;
 * closing removes the entry. A stream holds just the list and the number, and looks the entry up
 * on each call, so after unregistering its calls return -1 instead of touching freed memory. The
 * position lives in the entry, so streams on the same number share it. The list must outlive its
 * streams, which keep a reference to it.
 */
#include "preview/uInterceptFile.h"

#include <algorithm>
#include <cstring>

#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"

TInterceptFiles InterceptFiles;

namespace {

// One read never asks the sector service for more than this; a caller that
// wants more gets a short read and asks again, as with any file.
constexpr int64_t kMaxRead = 16 * 1024 * 1024;

// Accepts both kinds of separator: "C:\tmp\3" and "/tmp/3" both give "3". A path ending in a
// separator gives an empty string, which matches no registered name.
std::string LastComponent(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// The default functions look at Files and General on each call, not here, so the list can be
// constructed before the engine sets them.
TInterceptFiles::TInterceptFiles() {
  ReadData = [](int32_t index, int64_t start, int64_t size, std::vector<uint8_t>& out) {
    // Cleared first so that a missing file or engine leaves no bytes, which Read reports as 0 and
    // not as an error.
    out.clear();
    TFile* f = Files ? Files->Get(index) : nullptr;
    if (f && General) General->GetFileData(out, *f, start, size, -1);
  };
  ReadSize = [](int32_t index) -> int64_t {
    const TFile* f = Files ? Files->Get(index) : nullptr;
    return f ? f->FileInfo.aSize : -1;
  };
}

bool TInterceptFiles::RegisterInterceptFile(int32_t AFileNumber, std::string& AFileName,
                                            TOnPreviewCanAbort OnCanAbort,
                                            TProgressOnProgressChanged OnChangeProgress) {
  try {
    // Asked before the lock is taken, since ReadSize can be replaced by a function with locks of
    // its own. The size is fixed from here on; reads and seeks from the end use this stored value.
    const int64_t size = ReadSize ? ReadSize(AFileNumber) : -1;
    if (size < 0) return false;
    std::lock_guard<std::mutex> lock(FLock);
    // One more than the largest number in use, so a name is never reused
    // while a larger one is alive.
    int32_t number = 0;
    // With 0 and 2 registered the next number is 3; once 2 is gone it is 1, and an empty list
    // starts at 0.
    for (const TInterceptFile& e : FList) number = std::max(number, e.InterceptNumber + 1);
    TInterceptFile e;
    e.InterceptNumber = number;
    e.FileName = std::to_string(number);
    e.FileIndex = AFileNumber;
    e.iSize = size;
    e.OnCanAbort = std::move(OnCanAbort);
    e.OnChangeProgress = std::move(OnChangeProgress);
    FList.push_back(std::move(e));
    AFileName = FList.back().FileName;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TInterceptFiles::UnregisterInterceptFile(const std::string& AFileName) {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = std::find_if(FList.begin(), FList.end(),
                               [&](const TInterceptFile& e) { return e.FileName == AFileName; });
  if (it != FList.end()) FList.erase(it);
}

void TInterceptFiles::UnregisterNumber(int32_t AInterceptNumber) {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = std::find_if(FList.begin(), FList.end(), [&](const TInterceptFile& e) {
    return e.InterceptNumber == AInterceptNumber;
  });
  if (it != FList.end()) FList.erase(it);
}

int32_t TInterceptFiles::NumberOf(const std::string& APath) const {
  const std::string name = LastComponent(APath);
  std::lock_guard<std::mutex> lock(FLock);
  for (const TInterceptFile& e : FList)
    if (e.FileName == name) return e.InterceptNumber;
  return -1;
}

bool TInterceptFiles::Entry(int32_t AInterceptNumber, TInterceptFile& AOut) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (const TInterceptFile& e : FList)
    if (e.InterceptNumber == AInterceptNumber) {
      // The copy includes the callbacks, so the caller can use it after the lock is released.
      AOut = e;
      return true;
    }
  return false;
}

size_t TInterceptFiles::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FList.size();
}

void TInterceptFiles::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FList.clear();
}

// Works in three steps: copy the entry's state under the lock, fetch without it, then store the
// new position under it again. Reads and seeks on one number must therefore follow one another,
// because the position stored at the end is worked out from the one copied at the start.
int64_t TInterceptFiles::Read(int32_t AInterceptNumber, void* ABuffer, int64_t ACount,
                              const TPreviewSyncCall& ASync) {
  try {
    TOnPreviewCanAbort canAbort;
    int32_t index = -1;
    int64_t pos = 0, size = 0;
    {
      std::lock_guard<std::mutex> lock(FLock);
      const auto it = std::find_if(FList.begin(), FList.end(), [&](const TInterceptFile& e) {
        return e.InterceptNumber == AInterceptNumber;
      });
      if (it == FList.end()) return -1;
      // Copied because the iterator may not be used once the lock is gone: another thread's
      // registration can move the vector's elements.
      canAbort = it->OnCanAbort;
      index = it->FileIndex;
      pos = it->iPointerVirtual;
      size = it->iSize;
    }
    if (ACount <= 0 || !ABuffer) return 0;
    // The callbacks run outside the lock: they may take locks of their own.
    if (canAbort && canAbort()) return -1;
    // A read at or past the end delivers nothing: the position is where the
    // caller put it, and bytes from anywhere else would be the wrong ones.
    int64_t got = 0;
    if (pos < size) {
      // With 100 bytes in the file, the position at 90 and 50 asked for, this gives 10.
      const int64_t want = std::min({ACount, size - pos, kMaxRead});
      std::vector<uint8_t> data;
      // The lambda refers to locals of this call, so ASync must have finished running it by the
      // time it returns.
      auto fetch = [&] {
        if (ReadData) ReadData(index, pos, want, data);
      };
      if (ASync) {
        // A refused sync call leaves the position where it was, so the same read can be tried
        // again.
        if (!ASync(fetch)) return -1;
      } else {
        fetch();
      }
      // ReadData may deliver fewer bytes than asked, which makes a short read, and any surplus is
      // cut so that ABuffer can't overrun.
      got = std::min<int64_t>(want, static_cast<int64_t>(data.size()));
      if (got > 0) std::memcpy(ABuffer, data.data(), static_cast<size_t>(got));
    }
    TProgressOnProgressChanged progress;
    double fraction = 0;
    {
      std::lock_guard<std::mutex> lock(FLock);
      const auto it = std::find_if(FList.begin(), FList.end(), [&](const TInterceptFile& e) {
        return e.InterceptNumber == AInterceptNumber;
      });
      // The entry was unregistered during the fetch. The bytes are already in the caller's buffer,
      // so they still count; there is just no position left to advance.
      if (it == FList.end()) return got;
      it->iPointerVirtual = pos + got;
      if (it->OnChangeProgress && it->iSize > 0) {
        fraction = static_cast<double>(it->iPointerVirtual) / static_cast<double>(it->iSize);
        // Equal fractions are told again; a seek back never makes the bar fall.
        if (fraction >= it->LastProgress) {
          it->LastProgress = fraction;
          // Copied here and called after the lock is released: the mutex is not recursive, so a
          // callback that used this list would otherwise deadlock.
          progress = it->OnChangeProgress;
        }
      }
    }
    if (progress) {
      // Has its own handler because the bytes are delivered and the position has moved; the outer
      // one would turn this successful read into -1.
      try {
        progress(fraction);
      } catch (const std::exception&) {
      }
    }
    return got;
  } catch (const std::exception&) {
    return -1;
  }
}

// With a size of 100, offset -10 from the end gives 90, while offset -101 is refused and the
// position stays.
int64_t TInterceptFiles::Seek(int32_t AInterceptNumber, int64_t AOffset, int AWhence) {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = std::find_if(FList.begin(), FList.end(), [&](const TInterceptFile& e) {
    return e.InterceptNumber == AInterceptNumber;
  });
  if (it == FList.end()) return -1;
  int64_t base = 0;
  switch (AWhence) {
    case 0: base = 0; break;
    case 1: base = it->iPointerVirtual; break;
    case 2: base = it->iSize; break;
    default: return -1;
  }
  // Overflow-safe: a huge offset from a hostile header must not wrap round.
  int64_t target = 0;
  if (__builtin_add_overflow(base, AOffset, &target) || target < 0) return -1;
  it->iPointerVirtual = target;
  return target;
}

int64_t TInterceptStream::Size() const {
  TInterceptFile e;
  return FList.Entry(FNumber, e) ? e.iSize : -1;
}

std::unique_ptr<TInterceptStream> OpenInterceptFile(int32_t AFileNumber, int32_t& AInterceptNumber,
                                                    TOnPreviewCanAbort OnCanAbort,
                                                    TProgressOnProgressChanged OnChangeProgress,
                                                    TInterceptFiles& AList) {
  // Set before anything can fail, so a caller can pass it to CloseInterceptFile whatever happened.
  AInterceptNumber = -1;
  try {
    std::string name;
    if (!AList.RegisterInterceptFile(AFileNumber, name, std::move(OnCanAbort),
                                     std::move(OnChangeProgress)))
      return nullptr;
    AInterceptNumber = AList.NumberOf(name);
    if (AInterceptNumber < 0) return nullptr;
    // If this allocation throws, AInterceptNumber already holds the number, and the caller still
    // has to close it although the stream is null.
    return std::make_unique<TInterceptStream>(AList, AInterceptNumber);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::unique_ptr<TInterceptStream> OpenInterceptName(const std::string& APath, TInterceptFiles& AList) {
  try {
    const int32_t number = AList.NumberOf(APath);
    // The seek also confirms that the entry still exists, as another thread may have unregistered
    // it since NumberOf. It rewinds any other stream on this number too.
    if (number < 0 || AList.Seek(number, 0, 0) != 0) return nullptr;
    return std::make_unique<TInterceptStream>(AList, number);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void CloseInterceptFile(std::unique_ptr<TInterceptStream>& AStream, int32_t AInterceptNumber,
                        TInterceptFiles& AList) {
  try {
    if (AInterceptNumber >= 0) AList.UnregisterNumber(AInterceptNumber);
  } catch (const std::exception&) {
  }
  // Stands outside the try so the stream is freed even if unregistering throws; a null stream is
  // fine.
  AStream.reset();
}
