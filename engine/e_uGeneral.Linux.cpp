// The device layer on Linux: device strings to paths, one cached read-only
// descriptor, positioned reads.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "engine/uWriteAll.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string TDeviceMap::PathOf(const std::string& drive) const {
  if (drive.size() >= 4) return drive;
  if (drive.empty()) return {};
  bool numeric = true;
  for (char c : drive)
    if (c < '0' || c > '9') numeric = false;
  if (numeric) {
    auto it = disks_.find(std::atoi(drive.c_str()));
    return it == disks_.end() ? std::string() : it->second;
  }
  auto it = volumes_.find(drive);
  return it == volumes_.end() ? std::string() : it->second;
}

int TGeneral::OpenCached(TReadSectorInfo& cache, const std::string& drive, bool forWrite) {
  if (cache.LastDrive == drive && !cache.LastDrive.empty()) return cache.hFile;
  if (cache.hFile >= 0) ::close(cache.hFile);
  cache.hFile = -1;
  cache.LastDrive = drive;
  const std::string path = DeviceMap.PathOf(drive);
  if (path.empty()) return -1;
  // Sources are opened read-only, always; only image targets are written.
  const int flags = forWrite ? (O_WRONLY | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  cache.hFile = fd;
  return fd;
}

int TGeneral::OpenForRead(const std::string& drive) {
  TReadSectorInfo& last = ReadSectorInfo;
  // Handles are kept by the file they were opened on: the device list may
  // give a drive number to another disk when disks come and go.
  const std::string path = DeviceMap.PathOf(drive);
  for (TOpenDevice& h : FOpenDevices) {
    if (h.Drive != path) continue;
    h.LastUse = ++FUseClock;
    h.UsedAtMs = NowMs();
    last.LastDrive = drive;
    last.hFile = h.hFile;
    return h.hFile;
  }
  // A device that would not open is not asked again until another is read.
  if (last.LastDrive == drive && !drive.empty() && last.hFile < 0) return -1;
  last.LastDrive = drive;
  last.hFile = -1;
  if (path.empty()) return -1;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // sources are opened read-only, always
  } while (fd < 0 && errno == EINTR);
  ++DeviceOpens;
  last.hFile = fd;
  if (fd < 0) return -1;
  if (FOpenDevices.size() >= MAX_OPEN_DEVICES) {
    auto oldest = std::min_element(FOpenDevices.begin(), FOpenDevices.end(),
                                   [](const TOpenDevice& a, const TOpenDevice& b) { return a.LastUse < b.LastUse; });
    ::close(oldest->hFile);
    FOpenDevices.erase(oldest);
  }
  FOpenDevices.push_back(TOpenDevice{path, fd, ++FUseClock, NowMs()});
  return fd;
}

int TGeneral::DeviceRead(const std::string& drive, int64_t startingSector, int64_t sectorCount, void* buffer,
                         int64_t bps) {
  if (sectorCount <= 0 || startingSector < 0 || !buffer) return 0;
  if (sectorCount > MAX_READ_BYTES / bps) return 0;
  if (startingSector > INT64_MAX / bps) return 0;
  const std::string path = DeviceMap.PathOf(drive);
  auto* out = static_cast<uint8_t*>(buffer);
  if (RefuseGivenUp(path, startingSector, sectorCount, out, bps)) return 0;
  const int fd = OpenForRead(drive);
  if (fd < 0) {
    std::memset(out, 0, static_cast<size_t>(sectorCount * bps));
    NoteFailed(startingSector, sectorCount);
    return 0;
  }
  const TPieceRead piece = [&](int64_t first, int64_t count, uint8_t* dest, bool&, bool& atEnd) -> int64_t {
    ++DeviceReads;
    const size_t want = static_cast<size_t>(count * bps);
    const off_t base = static_cast<off_t>(first * bps);
    size_t got = 0;
    if (ReadFault) {
      if (const int error = ReadFault(path, first, count)) {
        FLastErrno = error;
        std::memset(dest, 0, want);
        return 0;
      }
    }
    while (got < want) {
      const ssize_t n = ::pread(fd, dest + got, want - got, base + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      // 0 is the end of the image: nothing lies past it, so it is not asked
      // for again sector by sector. An error (a bad sector) is.
      if (n == 0) atEnd = true;
      if (n < 0) FLastErrno = errno;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got < want) {
        // A short count is the end of the image or a failure past what
        // came back: the kernel splits a large read into requests and
        // stops at the first that fails. Reading on from here would ask
        // the failed request again, a second try of its bad sectors no
        // record counts; the size tells the end, and the rest is left to
        // the reads sector by sector.
        const off_t size = ::lseek(fd, 0, SEEK_END);
        if (size >= 0 && base + static_cast<off_t>(got) >= size) atEnd = true;
        break;
      }
    }
    // Never leave stale bytes behind: the part not read is zeros.
    if (got < want) std::memset(dest + got, 0, want - got);
    return static_cast<int64_t>(got);
  };
  // Sectors tried kMaxTries times already are answered from the record;
  // the rest is read in the pieces between them. The caller learns the true
  // count: the bytes of the sectors that were read.
  const int64_t end = startingSector + sectorCount;
  int64_t total = 0;
  for (int64_t at = startingSector; at < end;) {
    const int64_t dead = NextDeadSector(path, at, end);
    if (dead > at) total += SalvageRead(piece, at, dead - at, bps, INT64_MAX, out + (at - startingSector) * bps, path);
    int64_t alive = dead;
    while (alive < end && NextDeadSector(path, alive, alive + 1) == alive) ++alive;
    if (alive > dead) {
      std::memset(out + (dead - startingSector) * bps, 0, static_cast<size_t>((alive - dead) * bps));
      NoteFailed(dead, alive - dead);
    }
    at = alive;
  }
  return static_cast<int>(total);
}

int64_t TGeneral::ReadFileBytes(TGeneral* g, int fd, const std::string& path, int64_t offset, int64_t size,
                                uint8_t* dest) {
  if (!dest || fd < 0 || size <= 0 || offset < 0) return 0;
  std::memset(dest, 0, static_cast<size_t>(size));
  // A sector tried often enough already is not asked for again: on a
  // failing card each failed read costs seconds.
  if (g && g->KnownUnreadable(path, offset, size)) return 0;
  int64_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, dest + got, static_cast<size_t>(size - got), static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && g) g->NoteUnreadBytes(path, offset + got, size - got);
    if (n <= 0) break;
    got += n;
    if (got < size) {
      // A short count is the file's end or a failure past what came
      // back (the kernel stops a large read at the first request that
      // fails): reading on would ask the failed request again, a try
      // the record would not count. Only a failure is a try.
      struct stat st {};
      if (g && (::fstat(fd, &st) != 0 || offset + got < st.st_size)) g->NoteUnreadBytes(path, offset + got, size - got);
      break;
    }
  }
  return got;
}

int TGeneral::WriteSectors(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                           const void* buffer, int bytesPerSector) {
  const int64_t bps = bytesPerSector < 1 ? 512 : bytesPerSector;
  if (sectorCount <= 0 || startingSector < 0 || !buffer) return 0;
  if (sectorCount > MAX_READ_BYTES / bps) return 0;
  // Only image files are ever written: a device string naming a disk or volume is refused.
  if (drive.size() < 4) return 0;
  const int fd = OpenCached(WriteSectorInfo, drive, true);
  if (fd < 0) return 0;
  const size_t want = static_cast<size_t>(sectorCount * bps);
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  const off_t base = static_cast<off_t>(startingSector * bps);
  while (done < want) {
    const ssize_t n = ::pwrite(fd, in + done, want - done, base + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}

void TGeneral::CloseReadSectorInfo() {
  for (const TOpenDevice& h : FOpenDevices) ::close(h.hFile);
  FOpenDevices.clear();
  ReadSectorInfo.hFile = -1;
  ReadSectorInfo.LastDrive.clear();
}

void TGeneral::CloseIdleDevices(int64_t idleMs) {
  if (FDeviceWork > 0 || FOpenDevices.empty()) return;
  const int64_t now = NowMs();
  for (auto it = FOpenDevices.begin(); it != FOpenDevices.end();) {
    if (now - it->UsedAtMs < idleMs) {
      ++it;
      continue;
    }
    if (ReadSectorInfo.hFile == it->hFile) {
      ReadSectorInfo.hFile = -1;
      ReadSectorInfo.LastDrive.clear();
    }
    ::close(it->hFile);
    it = FOpenDevices.erase(it);
  }
}

bool TGeneral::SourceReadable(const TDriveInfo* D, std::string& path, int& error) const {
  path.clear();
  error = 0;
  if (!D) return true;
  const TDriveTypes t = D->DriveTypes;
  if (t.Has(dtXRaid) || t.Has(dtWSS) || t.Has(dtLVM) || t.Has(dtRaid) || t.Has(dtVM)) return true;
  const std::string source = DeviceMap.PathOf(D->Drive);
  if (source.empty() || source[0] != '/') return true;
  int fd;
  do {
    fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // sources are opened read-only, always
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    path = source;
    return false;
  }
  struct stat st {};
  uint64_t bytes = 0;
  if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes == 0) {
    error = ENOMEDIUM;
    path = source;
  }
  ::close(fd);
  return error == 0;
}

void TGeneral::CloseWriteSectorInfo() {
  if (WriteSectorInfo.hFile >= 0) ::close(WriteSectorInfo.hFile);
  WriteSectorInfo.hFile = -1;
  WriteSectorInfo.LastDrive.clear();
}

// ---------------------------------------------------------------- saving a found file

namespace {

// The largest piece of a found file held in memory while it is saved.
constexpr int64_t kRecoveryPiece = 0x20000;

// Local time of a found entry -> seconds since 1970 UTC.
bool LocalToTimespec(TDateTime value, timespec& out) {
  const double days = std::floor(value);
  const double secsOfDay = std::round((value - days) * 86400.0);
  const int64_t unixDays = static_cast<int64_t>(days) - 25569;
  const time_t t = static_cast<time_t>(unixDays * 86400 + static_cast<int64_t>(secsOfDay));
  struct tm tmv {};
  if (!gmtime_r(&t, &tmv)) return false;  // broken-down local fields
  tmv.tm_isdst = -1;
  const time_t utc = mktime(&tmv);
  if (utc == static_cast<time_t>(-1) && tmv.tm_year != 69) return false;
  out.tv_sec = utc;
  out.tv_nsec = 0;
  return true;
}

int OpenTarget(const std::string& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool Free(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The name a file that is not whole is kept under: the mark at the end, the
// name cut (on a character boundary) so that both fit in 255 bytes, numbered
// when that is taken. Empty when no such name is free.
std::string MarkedName(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string mark = PARTIAL_SUFFIX;
  constexpr size_t kMax = 255 - 8;  // room for a number too
  if (name.size() + mark.size() > kMax) {
    size_t keep = kMax - mark.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  const std::string base = dir + name;
  if (Free(base + mark)) return base + mark;
  for (int64_t n = 2; n < 10000; ++n) {
    const std::string candidate = NumberedFileName(base, n) + mark;
    if (Free(candidate)) return candidate;
  }
  return {};
}

}  // namespace

bool TGeneral::Recovery(TFile& AFile, const std::string& AFileName, int32_t ADSNumber, int64_t ADSSize,
                        int64_t AStart, int64_t ASize) {
  TFileInfo& info = AFile.FileInfo;
  const int64_t size = ADSSize != -1 ? ADSSize : (ASize > 0 ? ASize : info.aSize);
  const int64_t savedCluster = info.FirstCluster;
  const bool wholeMainData = ADSNumber == -1 && AStart == 0 && ASize == 0;
  LastRecoveryDamage = 0;
  LastRecoveryGuessed = 0;
  LastRecoveryError = 0;
  LastRecoveryFileName.clear();
  bool ok = true;
  try {
    if (AFileName.empty()) {
      LastRecoveryError = EINVAL;
      return false;
    }
    // A file whose blocks its volume no longer records would be written as
    // zeros of its size, one whose size is gone as an empty file: both are
    // refused, with the reason the error names.
    if (ADSNumber == -1 && (info.DataGone == dgBlocksNotRecorded || info.DataGone == dgRecordUnreadable ||
                            (info.DataGone == dgSizeNotRecorded && info.aSize <= 0))) {
      LastRecoveryError = ENODATA;
      return false;
    }
    int64_t copies = 1;
    PDriveInfo d = Drives ? Drives->Get(info.aDriveNumber) : nullptr;
    if (AStart == 0 && ASize == 0 && d && info.blnDeleted && !info.aDeepAnalyse &&
        Drives->Readers[d->FileSystem].BeforeRecovery) {
      Drives->Readers[d->FileSystem].BeforeRecovery(*d, info);
      if (info.FirstClusters.size() > 1 && OnChooseFirstCluster && OnChooseFirstCluster(AFile) == 14)
        copies = static_cast<int64_t>(info.FirstClusters.size());
    }
    if (copies > 1 && OnRecoveryProgressAdded) OnRecoveryProgressAdded((copies - 1) * size);
    const int64_t remembered = info.FirstCluster;
    const size_t slash = AFileName.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : AFileName.substr(0, slash + 1);
    std::string first = AFileName;
    std::vector<uint8_t> data;
    for (int64_t k = 0; k < copies && ok; ++k) {
      std::string target = first;
      int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
      // Saving every candidate reads copy k from candidate k, the first copy
      // too: the candidate the window left selected would otherwise be
      // written twice and the first candidate never.
      if (copies > 1) info.FirstCluster = info.FirstClusters[static_cast<size_t>(k)];
      // The extra copies take a free name and never overwrite a file.
      if (k >= 1) flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
      if (slash != std::string::npos && slash > 0 && !CreateFolder(AFileName.substr(0, slash))) {
        LastRecoveryError = errno;
        ok = false;
        break;
      }
      const std::string repaired =
          k == 0 ? folder + TargetFileName(AFileName.substr(slash == std::string::npos ? 0 : slash + 1)) : target;
      // The repaired name is none the disk gave: it is numbered when taken,
      // and never written over another file.
      auto openRepaired = [&]() {
        int opened = -1;
        for (int64_t n = 1; n < 10000; ++n) {
          target = n == 1 ? repaired : NumberedFileName(repaired, n);
          opened = OpenTarget(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
          if (opened >= 0 || errno != EEXIST) break;
        }
        if (opened >= 0) first = target;
        return opened;
      };
      int fd = -1;
      // A volume Windows reads gets the name Windows opens (a deleted FAT
      // name's '?' and a trailing dot repaired) even where its driver here
      // would take the name as it is, as ntfs-3g does.
      if (k == 0 && ADSNumber == -1 && repaired != target &&
          TargetTakesWindowsNames(folder.empty() ? std::string(".") : folder)) {
        fd = openRepaired();
      } else {
        for (int64_t n = k + 1, tries = 0; tries < 10000; ++n, ++tries) {
          if (k >= 1) target = NumberedFileName(first, n);
          fd = OpenTarget(target, flags);
          if (fd >= 0 || k == 0 || errno != EEXIST) break;
        }
        if (fd < 0 && k == 0 && IsNameRefused(errno)) {
          // The target's file system refuses the name itself (a colon, bytes
          // that are not UTF-8 on FAT or exFAT): the file is written under
          // the repaired name.
          const int refused = errno;
          if (repaired != target) fd = openRepaired();
          else errno = refused;
        }
      }
      if (fd < 0) {
        LastRecoveryError = errno;
        ok = false;
        break;
      }
      // The user may name a device or a pipe (/dev/full, /dev/null): a failed
      // save must never rename or remove such a node, only a file it wrote.
      struct stat targetStat {};
      const bool regularTarget = ::fstat(fd, &targetStat) == 0 && S_ISREG(targetStat.st_mode);
      int64_t done = 0, unread = 0, guessed = 0;
      bool stopped = false, writeFailed = false;
      while (done < size) {
        const int64_t piece = std::min(size - done, kRecoveryPiece);
        data.clear();
        GetFileData(data, AFile, AStart + done, piece, ADSNumber);
        const int64_t got = std::min(static_cast<int64_t>(data.size()), size - done);
        // Data that ends before the size (a chain or run list cut short)
        // ends the file here; nothing is made up for the rest.
        if (got <= 0) break;
        unread += std::min(LastUnreadBytes, got);
        guessed += std::min(LastGuessedBytes, got);
        if (!WriteAll(fd, data.data(), static_cast<size_t>(got))) {
          LastRecoveryError = errno;
          writeFailed = true;
          break;
        }
        done += got;
        if (ADSNumber == -1) {
          if (OnRecoveryProgressChanged) OnRecoveryProgressChanged(got);
        } else if (SetProgressValue && size > 0) {
          SetProgressValue(static_cast<double>(k * size + done) / static_cast<double>(copies * size));
        }
        ApplicationProcessMessages();
        if (!RecoveryRunning) {
          stopped = true;
          break;
        }
      }
      LastRecoveryDamage += unread + (writeFailed || stopped ? 0 : size - done);
      LastRecoveryGuessed += guessed;
      if (ADSNumber == -1) {
        // Linux keeps no settable creation time: access and modification are
        // set. A time of zero is no time (a carved file has none): that one
        // keeps the save time rather than a date the file never had, which
        // the target file system would clamp to its earliest (1901 on ext4).
        timespec times[2];
        const bool accessed = info.TimeStamp.dtAccessed > 0 && LocalToTimespec(info.TimeStamp.dtAccessed, times[0]);
        const bool modified = info.TimeStamp.dtModified > 0 && LocalToTimespec(info.TimeStamp.dtModified, times[1]);
        if (!accessed) times[0] = {0, UTIME_OMIT};
        if (!modified) times[1] = {0, UTIME_OMIT};
        if (accessed || modified) ::futimens(fd, times);
      }
      if (::close(fd) != 0 && !writeFailed) {
        LastRecoveryError = errno;
        writeFailed = true;
      }
      // A file that did not get all its bytes never stays under its clean
      // name, whatever the cause (a source that ended early, sectors that
      // could not be read, a stop by the user): it is kept under a name
      // that says so, and that mark goes wherever the file is copied. A
      // failed write leaves nothing.
      const bool damaged = unread > 0 || done < size;
      if (writeFailed || stopped || damaged) {
        // Damage alone is a finished save of what was there; the callers
        // count it apart from whole files by LastRecoveryDamage.
        ok = !writeFailed && !stopped;
        bool kept = false;
        // Zeros in place of every byte (a card pulled out) are no part of
        // the file: such a save fails and leaves nothing.
        const bool nothingRead = done > 0 && unread >= done;
        if (regularTarget && !writeFailed && done > 0 && !nothingRead) {
          const std::string marked = MarkedName(target);
          kept = !marked.empty() && ::rename(target.c_str(), marked.c_str()) == 0;
          if (kept) {
            target = marked;
            AfterFileCreate(marked);
          } else {
            LastRecoveryError = marked.empty() ? EEXIST : errno;
            ok = false;
          }
        } else if ((ok || (nothingRead && !stopped)) && regularTarget && !writeFailed) {
          // Not one byte could be read: nothing is kept, and that is a failure.
          LastRecoveryError = EIO;
          ok = false;
        }
        if (!kept && regularTarget) ::unlink(target.c_str());
        if (kept || !regularTarget) LastRecoveryFileName = target;
      } else {
        LastRecoveryFileName = target;
        AfterFileCreate(target);
      }
      if (stopped || writeFailed) break;
    }
    info.FirstCluster = remembered;
    if (wholeMainData) info.DamagedBytes = LastRecoveryDamage;
  } catch (const std::exception&) {
    info.FirstCluster = savedCluster;
    LastRecoveryError = ENOMEM;
    ok = false;
  }
  return ok;
}
