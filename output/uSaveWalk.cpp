#include "output/uSaveWalk.h"
#include "output/uSaveLimits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <system_error>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"

namespace fs = std::filesystem;

namespace {

// Folder trees handed in are built from the found-file list; a deeper one
// than any real path is not followed further.
// A user who keeps typing taken names is asked again, but not forever.

// A read-only target (or one over its quota) takes no later file; a full
// one still takes the files that fit what is left.
bool ClosesTarget(int error) { return error == EROFS || error == EDQUOT; }

}  // namespace

void TSaveWalk::Run(const TRecoveryFiles& files) {
  TGeneral::TDeviceWork work(General);
  Saved = Skipped = Failed = Damaged = 0;
  LastError = 0;
  TargetClosed = false;
  TargetFull = false;
  Error.clear();
  FailedNames.clear();
  DamagedNames.clear();
  FNameAnswer = 1;
  FConflict = rrSkip;
  CurrentFile = -1;
  if (files.empty()) return;
  FRefused = RefusedNameChars(Path);
  // The walk asks Qt dialogs and grows names and lists: what they throw
  // (memory that ran out) ends the walk like a closed target, with its reason.
  try {
    if (General) General->CloseReadSectorInfo();
    if (!TrimBlanks(Path).empty()) CreateFolder(Path);
    if (files.size() == 1 && Files) {
      const TFile* f = Files->Get(files[0].FileNumber);
      if (f && !f->FileInfo.blnFolder) CurrentFile = files[0].FileNumber;
    }
    Walk(files, Path, 0);
  } catch (const std::exception& e) {
    Error = e.what();
    if (Error.empty()) Error = "unknown error";
    const auto* system = dynamic_cast<const std::system_error*>(&e);
    LastError = dynamic_cast<const std::bad_alloc*>(&e) ? ENOMEM : system ? system->code().value() : EIO;
    TargetClosed = true;
  }
  // The files a full or read-only target (or a failure that ended the walk)
  // left untried are not saved either: they are counted with the failures.
  if (TargetClosed) {
    std::function<int64_t(const TRecoveryFiles&, int)> count = [&](const TRecoveryFiles& level, int depth) {
      int64_t n = 0;
      if (depth > kMaxSaveDepth) return n;
      for (const TRecoveryFile& r : level) {
        const TFile* f = Files ? Files->Get(r.FileNumber) : nullptr;
        if (f && !f->FileInfo.blnFolder) ++n;
        n += count(r.Children, depth + 1);
      }
      return n;
    };
    Failed += std::max<int64_t>(0, count(files, 0) - Saved - Failed - Skipped - Damaged);
  }
}

void TSaveWalk::CountFailed(const std::string& name) {
  ++Failed;
  if (FailedNames.size() < 100) FailedNames.push_back(name);
}

int64_t TSaveWalk::CountFailedBelow(const TRecoveryFiles& level, const std::string& folder, int depth) {
  int64_t n = 0;
  if (depth > kMaxSaveDepth) return n;
  for (const TRecoveryFile& entry : level) {
    if (!Files || Files->IsWrongNumber(entry.FileNumber)) continue;
    const TFileInfo& info = Files->List[static_cast<size_t>(entry.FileNumber)].FileInfo;
    const std::string path = SafeJoinPath(folder, {info.strName});
    if (info.blnFolder) {
      n += CountFailedBelow(entry.Children, path, depth + 1);
    } else {
      CountFailed(path);
      ++n;
    }
  }
  return n;
}

void TSaveWalk::Walk(const TRecoveryFiles& level, const std::string& folder, int depth) {
  if (depth > kMaxSaveDepth) return;
  for (const TRecoveryFile& entry : level) {
    if (!Files || Files->IsWrongNumber(entry.FileNumber)) continue;
    const TFileInfo info = Files->List[static_cast<size_t>(entry.FileNumber)].FileInfo;
    std::string name = info.strName;
    // Past a full or read-only target the rest are not tried, but each is
    // named among the failures: the user must know which files to save
    // elsewhere, not only how many.
    if (TargetClosed) {
      if (info.blnFolder) Walk(entry.Children, SafeJoinPath(folder, {name}), depth + 1);
      else CountFailed(SafeJoinPath(folder, {name}));
      continue;
    }
    ApplicationProcessMessages();
    if (!RecoveryRunning) return;
    if (info.blnFolder) {
      if (!Folders) {
        Walk(entry.Children, folder, depth + 1);
        continue;
      }
      if (FirstRefusedChar(name, FRefused) != std::string::npos) {
        if (FNameAnswer == 13) continue;
        FNameAnswer = CheckFileName(name, true, FRefused);
        if (FNameAnswer != 1) continue;
      }
      // The folder's name comes from the disk: one safe component inside
      // the current folder, whatever it holds, and never a file's name.
      const std::string sub = MakeTargetFolder(folder, name);
      if (sub.empty()) {
        const int error = errno;
        if (error == ENOSPC) TargetFull = true;
        if (ClosesTarget(error)) {
          // The folder's files are named as not saved by the walk below.
          LastError = error;
          TargetClosed = true;
          RecoveryRunning = false;
          Walk(entry.Children, SafeJoinPath(folder, {name}), depth + 1);
        } else {
          // Without its folder none of its files is saved: each counts as
          // failed and is named, as the command line counts them. An empty
          // folder is itself the failure.
          if (error == ENOSPC) LastError = error;
          const std::string path = SafeJoinPath(folder, {name});
          if (CountFailedBelow(entry.Children, path, depth + 1) == 0) CountFailed(path);
        }
        continue;
      }
      Walk(entry.Children, sub, depth + 1);
      continue;
    }
    CurrentFile = entry.FileNumber;
    // The target filled up: a file larger than what is left is not tried
    // (nor asked about), but named among the failures; a smaller one still is.
    if (TargetFull && info.aSize > TargetFreeBytes(folder)) {
      CountFailed(SafeJoinPath(folder, {name}));
      continue;
    }
    if (FirstRefusedChar(name, FRefused) != std::string::npos) {
      if (FNameAnswer == 13) {
        ++Skipped;
        continue;
      }
      FNameAnswer = CheckFileName(name, false, FRefused);
      if (FNameAnswer != 1) {
        ++Skipped;
        continue;
      }
    }
    SaveFile(entry.FileNumber, folder, name);
  }
}

void TSaveWalk::SaveFile(int32_t fileNumber, const std::string& folder, const std::string& checkedName) {
  // A volume Windows reads takes the name Windows opens: the engine's rule
  // beyond the characters asked about above (a trailing dot, a device name).
  const std::string original = FRefused == "/" ? SafeFileName(checkedName) : TargetFileName(checkedName);
  std::string name = original;
  std::string target = SafeJoinPath(folder, {name});
  if (target.empty()) {
    CountFailed(name);
    return;
  }
  // A repaired name is none the disk gave: what holds it already is another
  // file, never one to replace or to ask about. It is numbered, as the
  // engine numbers a name the target refuses.
  if (original != checkedName && PathTaken(target)) {
    name = FreeFileName(folder, name);
    target = name.empty() ? std::string() : SafeJoinPath(folder, {name});
    if (target.empty()) {
      CountFailed(original);
      return;
    }
  }
  if (PathTaken(target)) {
    if (FConflict == rrSkipAll) {
      ++Skipped;
      return;
    }
    if (FConflict != rrReplaceAll) {
      for (int asks = 0;; ++asks) {
        const std::string candidate = FreeFileName(folder, name);
        if (candidate.empty() || asks >= kMaxNameAsks) {
          CountFailed(name);
          return;
        }
        if (FConflict == rrRenameAll) {
          name = candidate;
        } else {
          QString typed;
          ShowFileExistsDialog(QString::fromStdString(name), QString::fromStdString(folder),
                               QString::fromStdString(candidate), true, false, FConflict, typed);
          switch (FConflict) {
            case rrCancel:
              RecoveryRunning = false;
              ++Skipped;
              return;
            case rrReplace:
            case rrReplaceAll:
              name = original;
              break;
            case rrRename:
              // A pasted name may still hold a character a name may not; it
              // is left out rather than written under another name.
              if (FirstRefusedChar(typed.toStdString(), FRefused) != std::string::npos) {
                CountFailed(typed.toStdString());
                return;
              }
              name = SafeFileName(typed.trimmed().toStdString());
              break;
            case rrRenameAll:
              name = candidate;
              break;
            default:
              ++Skipped;
              return;
          }
        }
        target = SafeJoinPath(folder, {name});
        if (target.empty()) {
          CountFailed(name);
          return;
        }
        if (FConflict == rrReplace || FConflict == rrReplaceAll || !PathTaken(target)) break;
      }
    }
  }
  if (!General || !Files || Files->IsWrongNumber(fileNumber)) {
    CountFailed(target);
    return;
  }
  TFile& file = Files->List[static_cast<size_t>(fileNumber)];
  bool ok = General->Recovery(file, target);
  int64_t damage = General->LastRecoveryDamage;
  const std::string written = General->LastRecoveryFileName;
  int error = General->LastRecoveryError;
  if (ok && Streams) {
    ok = General->RecoveryAllADS(file, written);
    damage += General->LastRecoveryDamage;
    if (!ok) error = General->LastRecoveryError;
  }
  if (ok && damage > 0) {
    ++Damaged;
    if (DamagedNames.size() < 100) DamagedNames.emplace_back(written, damage);
  } else if (ok) {
    ++Saved;
  }
  // A file cut short by the user's stop is neither saved nor a failure.
  else if (RecoveryRunning) {
    CountFailed(target);
    LastError = error;
    if (error == ENOSPC) TargetFull = true;
    if (ClosesTarget(error)) {
      TargetClosed = true;
      RecoveryRunning = false;
    }
  }
}


TFileSystem GetDiskFileSystem(const std::string& path) { return TargetFileSystem(path); }

std::string RefusedNameChars(const std::string& path) {
  return TargetTakesWindowsNames(path) ? WINDOWS_REFUSED_NAME_CHARS : "/";
}

bool CanHoldStreamFiles(const std::string& path) {
  const TFileSystem f = GetDiskFileSystem(path);
  return f != fsFAT32 && f != fsExFAT;
}

bool GetDiskFreeSpace(const std::string& path, int64_t& size) {
  const std::string at = ExistingAncestor(path);
  struct statvfs s {};
  if (at.empty() || ::statvfs(at.c_str(), &s) != 0) return false;
  const int64_t free = static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
  if (free <= 0) return false;
  size = free;
  return true;
}

namespace {

// The whole disk a partition's device number belongs to (the number itself
// for a whole disk or anything sysfs does not know).
dev_t WholeDisk(dev_t dev) {
  const std::string base = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::error_code ec;
  if (!fs::exists(base + "/partition", ec)) return dev;
  std::ifstream f(base + "/../dev");
  unsigned ma = 0, mi = 0;
  char colon = 0;
  if (!(f >> ma >> colon >> mi) || colon != ':') return dev;
  return makedev(ma, mi);
}

}  // namespace

bool IsTargetOnSourceDrive(const std::string& target, int32_t driveNumber) {
  const PDriveInfo d = Drives ? Drives->Get(driveNumber) : nullptr;
  if (!d || !General) return false;
  const std::string source = General->DeviceMap.PathOf(d->Drive);
  const std::string at = ExistingAncestor(target);
  struct stat src {}, dst {};
  if (source.empty() || at.empty() || ::stat(source.c_str(), &src) != 0 || ::stat(at.c_str(), &dst) != 0)
    return false;
  if (S_ISBLK(src.st_mode))
    return dst.st_dev == src.st_rdev || WholeDisk(dst.st_dev) == WholeDisk(src.st_rdev);
  // An image: writing beside it may overwrite the free space its own file
  // system could still give back.
  return dst.st_dev == src.st_dev;
}

namespace {

bool FindUnreadable(const TRecoveryFiles& files, std::set<int32_t>& asked, int depth, std::string& path,
                    int& error) {
  if (depth > kMaxSaveDepth) return false;
  for (const TRecoveryFile& r : files) {
    const TFile* f = Files ? Files->Get(r.FileNumber) : nullptr;
    if (f && asked.insert(f->FileInfo.aDriveNumber).second) {
      const PDriveInfo d = Drives ? Drives->Get(f->FileInfo.aDriveNumber) : nullptr;
      const std::string source = d && General ? General->DeviceMap.PathOf(d->Drive) : std::string();
      if (!source.empty() && source[0] == '/') {
        int fd = -1;
        do {
          fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);  // sources are opened read-only, always
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
          path = source;
          error = errno;
          return true;
        }
        ::close(fd);
      }
    }
    if (FindUnreadable(r.Children, asked, depth + 1, path, error)) return true;
  }
  return false;
}

}  // namespace

bool FindUnreadableSource(const TRecoveryFiles& files, std::string& path, int& error) {
  // A device that would not open is not asked again by the reads until
  // another is read: once it is back, the save must read it afresh.
  if (General) General->CloseReadSectorInfo();
  std::set<int32_t> asked;
  return FindUnreadable(files, asked, 0, path, error);
}

int64_t RecoveryFilesSize(const TRecoveryFiles& files) {
  int64_t sum = 0;
  for (const TRecoveryFile& r : files) {
    const TFile* f = Files ? Files->Get(r.FileNumber) : nullptr;
    if (f && !f->FileInfo.blnFolder && f->FileInfo.aSize > 0) sum += f->FileInfo.aSize;
    sum += RecoveryFilesSize(r.Children);
  }
  return sum;
}

namespace {

int64_t StreamsSize(const TRecoveryFiles& files, int depth) {
  if (depth > kMaxSaveDepth) return 0;
  int64_t sum = 0;
  for (const TRecoveryFile& r : files) {
    const TFile* f = Files ? Files->Get(r.FileNumber) : nullptr;
    const PDriveInfo d = f && Drives ? Drives->Get(f->FileInfo.aDriveNumber) : nullptr;
    if (d && !f->FileInfo.blnFolder && !f->FileInfo.aDeepAnalyse && Drives->Readers[d->FileSystem].FillADS) {
      TADSDynArray streams;
      Drives->Readers[d->FileSystem].FillADS(*f, streams);
      for (const TADS& s : streams)
        if (!s.Name.empty() && !s.IsSystem && s.aSize > 0) sum += s.aSize;
    }
    sum += StreamsSize(r.Children, depth + 1);
  }
  return sum;
}

}  // namespace

int64_t RecoveryStreamsSize(const TRecoveryFiles& files) {
  // The readers list a file's streams from the disk: one that cannot be
  // listed only leaves the estimate of the space needed short.
  try {
    return StreamsSize(files, 0);
  } catch (const std::exception&) {
    return 0;
  }
}

bool AnyFileAboveFATLimit(const TRecoveryFiles& files, int depth) {
  if (depth > 4096) return false;
  for (const TRecoveryFile& r : files) {
    const TFile* f = Files ? Files->Get(r.FileNumber) : nullptr;
    if (f && !f->FileInfo.blnFolder && f->FileInfo.aSize > FATFileSizeLimit) return true;
    if (AnyFileAboveFATLimit(r.Children, depth + 1)) return true;
  }
  return false;
}

bool IsTargetFAT(const std::string& path) { return TDrives::IsDiskFAT(ExistingAncestor(path)); }

std::string RecoverySizeText(int64_t size) { return SizeToText(size); }

void SetNameCheck(bool replaceSymbols, const std::string& unknownSymbols) {
  ReplaceSymbols = replaceSymbols;
  UnknownSymbols = unknownSymbols;
}

bool NameCheckReplaces() { return ReplaceSymbols; }

void SetRenameDialog(std::function<int(bool isFolder, std::string& name, const std::string& refused)> dialog) {
  ShowRenameDialog = std::move(dialog);
}

