#include "output/uDiskImage.h"
#include "output/uSaveLimits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "engine/uWriteAll.h"
#include "output/uFTPUploadRun.h"

namespace fs = std::filesystem;

namespace {

// A user who keeps typing taken names is asked again, but not forever.

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool ReadAt(int fd, int64_t at, uint8_t* p, size_t len) {
  while (len > 0) {
    const ssize_t r = ::pread(fd, p, len, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    len -= static_cast<size_t>(r);
    at += r;
  }
  return true;
}

// The drive and its range, checked: the range lies on the drive.
bool ImageOf(const TSaveDiskImage& image, PDriveInfo& d, int64_t& bps, int64_t& count) {
  d = Drives ? Drives->Get(image.DriveNumber) : nullptr;
  if (!d || !General) return false;
  bps = Drives->GetBytesPerSector(d);
  if (bps <= 0 || image.FirstSector < 0 || image.SectorsCount <= 0) return false;
  count = image.SectorsCount;
  if (d->SectorsCount > 0) count = std::min(count, d->SectorsCount - image.FirstSector);
  return count > 0 && count <= INT64_MAX / bps;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string TDiskImageWriter::ImageFileName(int32_t driveNumber) { return TFTPUploadRun::GetImageFileName(driveNumber); }

bool TDiskImageWriter::IsSourceItself(const std::string& target, int32_t driveNumber) {
  const PDriveInfo d = Drives ? Drives->Get(driveNumber) : nullptr;
  if (!d || !General) return false;
  const std::string source = General->DeviceMap.PathOf(d->Drive);
  struct stat src {}, dst {};
  if (source.empty() || ::stat(source.c_str(), &src) != 0 || ::stat(target.c_str(), &dst) != 0) return false;
  if (S_ISBLK(src.st_mode) && S_ISBLK(dst.st_mode)) return src.st_rdev == dst.st_rdev;
  return src.st_dev == dst.st_dev && src.st_ino == dst.st_ino;
}

bool TDiskImageWriter::CanResume(const std::string& file, const TSaveDiskImage& image) {
  PDriveInfo d = nullptr;
  int64_t p = 0, count = 0;
  if (!ImageOf(image, d, p, count)) return false;
  const int64_t s = FileSize(file);
  if (s < p || s >= count * p) return false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::vector<uint8_t> mine(static_cast<size_t>(p)), drive(static_cast<size_t>(p));
  bool same = true;
  const int64_t whole = s / p;
  for (int64_t k : {int64_t{0}, whole - 1}) {
    if (!same || k < 0 || (k == whole - 1 && whole < 2)) continue;
    if (!ReadAt(fd, k * p, mine.data(), mine.size())) {
      same = false;
      break;
    }
    std::fill(drive.begin(), drive.end(), 0);
    const int got = General->ReadSectors(d, d->FirstSector + image.FirstSector + k, 1, drive.data(), true);
    same = got == p && mine == drive;
  }
  ::close(fd);
  return same;
}

void TDiskImageWriter::CountFailed(const std::string& name, const std::string& why) {
  ++Failed;
  if (FailedNames.size() < 100) FailedNames.push_back(name);
  LastError = why.empty() ? name : name + ": " + why;
}

void TDiskImageWriter::Progress(double value) {
  if (OnProgress) OnProgress(std::clamp(value, 0.0, 1.0));
}

bool TDiskImageWriter::DoActions(const TSaveDiskImages& images, const std::string& path) {
  TGeneral::TDeviceWork work(General);
  FIsWorking = true;
  FAborted = false;
  FRenameResult = rrSkip;
  Written = Skipped = Failed = BadSectors = 0;
  FailedNames.clear();
  LastError.clear();
  int64_t total = 0, handled = 0;
  for (const TSaveDiskImage& im : images) {
    PDriveInfo d = nullptr;
    int64_t p = 0, count = 0;
    if (ImageOf(im, d, p, count)) total += count * p;
  }
  Progress(0);
  const bool several = images.size() > 1;
  for (const TSaveDiskImage& im : images) {
    if (FAborted) break;
    PDriveInfo d = nullptr;
    int64_t p = 0, count = 0;
    if (!ImageOf(im, d, p, count)) {
      CountFailed(d ? d->Caption : std::to_string(im.DriveNumber), "no sectors to write");
      continue;
    }
    const std::string caption = d->Caption;
    std::string target;
    // The conflict dialog and the progress hooks are Qt's, and the chunk
    // buffer may not fit in memory: what they throw fails this image, with
    // its reason, and the next image is still written.
    try {
      if (OnImageStarted) OnImageStarted(im.DriveNumber);
      bool resume = false;
      if (ChooseTarget(im, path, several, target, resume)) WriteImage(target, im, resume, handled, total);
    } catch (const std::exception& e) {
      CountFailed(target.empty() ? caption : target, e.what());
    }
    handled += count * p;
    Progress(total > 0 ? static_cast<double>(handled) / static_cast<double>(total) : 1.0);
  }
  FIsWorking = false;
  Progress(1);
  return !FAborted && Failed == 0;
}

bool TDiskImageWriter::ChooseTarget(const TSaveDiskImage& image, const std::string& path, bool several,
                                    std::string& target, bool& resume) {
  std::string folder, name;
  std::error_code ec;
  if (several || fs::is_directory(path, ec) || (!path.empty() && path.back() == '/')) {
    // A folder: each image is named after its drive.
    folder = path.empty() ? "." : path;
    name = ImageFileName(image.DriveNumber);
  } else {
    folder = FolderOf(path);
    name = NameOf(path);
  }
  name = QString::fromStdString(name).trimmed().toStdString();
  if (name.empty()) name = ImageFileName(image.DriveNumber);
  name = SafeFileName(name);
  bool answerResume = false;
  if (PathTaken(JoinPath(folder, name)) && FRenameResult != rrReplaceAll) {
    if (FRenameResult == rrSkipAll) {
      ++Skipped;
      return false;
    }
    if (FRenameResult == rrResumeAll) {
      if (!CanResume(JoinPath(folder, name), image)) {
        ++Skipped;
        return false;
      }
      answerResume = true;
    } else {
      for (int asks = 0; PathTaken(JoinPath(folder, name)); ++asks) {
        const std::string candidate = FreeFileName(folder, name);
        if (candidate.empty() || asks >= kMaxNameAsks) {
          CountFailed(JoinPath(folder, name), "no free name");
          return false;
        }
        if (FRenameResult == rrRenameAll) {
          name = candidate;
          continue;
        }
        if (FAborted) {
          ++Skipped;
          return false;
        }
        if (OnPause) OnPause();
        const bool canResume = CanResume(JoinPath(folder, name), image);
        QString typed;
        if (AskConflict)
          AskConflict(QString::fromStdString(name), QString::fromStdString(folder),
                      QString::fromStdString(candidate), true, canResume, FRenameResult, typed);
        else
          ShowFileExistsDialog(QString::fromStdString(name), QString::fromStdString(folder),
                               QString::fromStdString(candidate), true, canResume, FRenameResult, typed);
        if (OnContinue) OnContinue();
        bool done = false;
        switch (FRenameResult) {
          case rrReplace:
          case rrReplaceAll: done = true; break;
          case rrResume:
          case rrResumeAll:
            // Resume is offered only for a file that is this image's
            // beginning; any other file is never appended to.
            if (!canResume) {
              ++Skipped;
              return false;
            }
            answerResume = done = true;
            break;
          case rrRename: {
            const std::string t = typed.trimmed().toStdString();
            if (t.empty() || TFiles::RightName(t) > 0) {
              ++Skipped;
              return false;
            }
            name = SafeFileName(t);
            break;
          }
          case rrRenameAll: name = candidate; break;
          default:  // Skip, Skip All, and Cancel, which leaves this image only
            ++Skipped;
            return false;
        }
        if (done) break;
      }
    }
  }
  if (!CreateFolder(folder)) {
    CountFailed(JoinPath(folder, name), "the folder cannot be created");
    return false;
  }
  target = JoinPath(folder, name);
  resume = answerResume && PathTaken(target);
  return true;
}

bool TDiskImageWriter::WriteImage(const std::string& target, const TSaveDiskImage& image, bool resume,
                                  int64_t handled, int64_t total) {
  PDriveInfo d = nullptr;
  int64_t p = 0, count = 0;
  if (!ImageOf(image, d, p, count)) {
    CountFailed(target, "no sectors to write");
    return false;
  }
  // The drive is only ever read: an image written over its own source
  // would destroy what is being saved.
  if (IsSourceItself(target, image.DriveNumber)) {
    CountFailed(target, "the target is the drive being imaged");
    return false;
  }
  if (OnFileStarted) OnFileStarted(target);
  ApplicationProcessMessages(true);
  // Taken before the file is opened, so memory that runs out leaves no
  // descriptor behind.
  std::vector<uint8_t> buffer(static_cast<size_t>(p * kChunkSectors));
  // A link is not followed and only a plain file is written: a device node
  // chosen as the target would be overwritten in place.
  const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (resume ? 0 : O_CREAT | O_TRUNC);
  int fd = ::open(target.c_str(), flags, 0644);
  if (fd < 0) {
    CountFailed(target, std::strerror(errno));
    return false;
  }
  // A hook that throws between here and the checked close below does not
  // leave the descriptor open.
  struct TCloser {
    int& fd;
    ~TCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    CountFailed(target, "not a plain file");
    return false;
  }
  int64_t k = 0;
  if (resume) {
    // Whole sectors already there; a partial last one is written again.
    k = std::min<int64_t>(st.st_size / p, count);
  }
  const int64_t start = image.FirstSector + k;
  const int64_t left = count - k;
  bool ok = true;
  const int64_t chunks = left / kChunkSectors + (left % kChunkSectors ? 1 : 0);
  const auto id = d->Id;
  for (int64_t i = 0; i < chunks && ok; ++i) {
    // The message pump runs after every chunk: a drive closed or taken
    // away meanwhile is not read through a record that is gone.
    d = Drives ? Drives->Get(image.DriveNumber) : nullptr;
    if (!d || d->Id != id) {
      ok = false;
      CountFailed(target, "the drive is no longer there");
      break;
    }
    const int64_t n = std::min(kChunkSectors, left - i * kChunkSectors);
    const size_t bytes = static_cast<size_t>(n * p);
    // A read that fails leaves zeros, never the previous chunk's bytes; the
    // engine retries a failed run sector by sector and zero-fills only the
    // sectors it cannot get, so the image keeps every sector at its place.
    std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bytes), 0);
    const int64_t before = General->FailedSectorTotal;
    const int got = General->ReadSectors(d, d->FirstSector + start + i * kChunkSectors, n, buffer.data(), true);
    int64_t bad = General->FailedSectorTotal - before;
    if (got <= 0 && bad == 0) bad = n;
    BadSectors += std::min(bad, n);
    if (!WriteAllAt(fd, (k + i * kChunkSectors) * p, buffer.data(), bytes)) {
      ok = false;
      CountFailed(target, std::strerror(errno));
      break;
    }
    if (OnChunk) OnChunk(k + i * kChunkSectors, n);
    if (total > 0)
      Progress(static_cast<double>(handled + (k + i * kChunkSectors + n) * p) / static_cast<double>(total));
    ApplicationProcessMessages();
    if (FAborted && i + 1 < chunks) {
      // Stopped: the file keeps what was written and can be resumed.
      ok = false;
      break;
    }
  }
  const int closing = fd;
  fd = -1;
  if (::close(closing) != 0 && ok) {
    ok = false;
    CountFailed(target, std::strerror(errno));
  }
  if (ok) ++Written;
  return ok;
}
