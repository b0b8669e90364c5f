#include "output/uZIPWriter.h"
#include "output/uSaveLimits.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "engine/uWriteAll.h"

namespace {

// Data is pulled from the engine in pieces this size: the engine reads in
// runs of 256 sectors, and a piece is what is lost when the user stops.
constexpr int64_t kPiece = 128 * 1024;
// Folder trees handed in are built from the found-file list; a deeper one
// than any real path is not followed further.
// A user who keeps typing taken names is asked again, but not forever.
// "%s.%.3d" runs on past 999 with four digits; a set this large is a mistake
// (a volume size of a few bytes), not an archive anyone can use.
constexpr int kMaxVolumes = 99999;

std::string Lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

std::string Join(const std::string& path, const std::string& name) { return path.empty() ? name : path + "/" + name; }

bool Has(const std::vector<std::string>& list, const std::string& key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// The archive's bytes go to one file or are cut into volumes of at most
// Size bytes each. A volume is opened only when a byte goes into it, so a
// set never ends with an empty volume.
struct TVolumeSink {
  std::string Name;
  int64_t Size = 0;  // 0: one file
  int Fd = -1;
  int64_t InVolume = 0;
  std::vector<std::string> Written;  // every file created, for removal on failure
  std::string Error;

  bool OpenNext() {
    const int n = static_cast<int>(Written.size()) + 1;
    if (Size > 0 && n > kMaxVolumes) {
      Error = "too many volumes";
      return false;
    }
    const std::string path = Size > 0 ? ZIPVolumeName(Name, n) : Name;
    // A link placed where the archive goes is not followed.
    Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (Fd < 0) {
      Error = path + ": " + std::strerror(errno);
      return false;
    }
    Written.push_back(path);
    InVolume = 0;
    return true;
  }
  bool CloseCurrent() {
    if (Fd < 0) return true;
    const bool ok = ::close(Fd) == 0;
    Fd = -1;
    if (!ok && Error.empty()) Error = std::strerror(errno);
    return ok;
  }
  // All or nothing: a short write is an error, never a smaller archive.
  bool Write(const uint8_t* p, size_t len) {
    while (len > 0) {
      if (Fd < 0 && !OpenNext()) return false;
      size_t room = len;
      if (Size > 0) room = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), Size - InVolume));
      if (!WriteAll(Fd, p, room)) {
        Error = std::strerror(errno);
        return false;
      }
      p += room;
      len -= room;
      InVolume += static_cast<int64_t>(room);
      if (Size > 0 && InVolume >= Size && !CloseCurrent()) return false;
    }
    return true;
  }
  void RemoveAll() {
    CloseCurrent();
    for (const std::string& f : Written) ::unlink(f.c_str());
    Written.clear();
  }
};

// A found file's bytes as read, held until it is known whether the file is
// whole: a ZIP entry's name goes out before its data, and a file that is
// not whole must never go in under its clean name. Small files stay in
// memory; a larger one goes to an unnamed file beside the archive (the
// folder the user chose to write to), which vanishes when closed.
constexpr int64_t kSpoolInMemory = 32 << 20;

struct TSpool {
  std::string Folder;
  std::vector<uint8_t> Memory;
  int Fd = -1;
  int64_t Size = 0;
  std::string Error;
  ~TSpool() { Reset(); }
  void Reset() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
    Memory.clear();
    Size = 0;
    Error.clear();
  }
  bool Append(const uint8_t* p, size_t len) {
    if (Fd < 0 && Size + static_cast<int64_t>(len) > kSpoolInMemory) {
      Fd = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (Fd < 0) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = Folder + "/.qm-zip-XXXXXX";
        Fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (Fd >= 0) ::unlink(name.c_str());
      }
      if (Fd < 0 || !WriteAll(Fd, Memory.data(), Memory.size())) return Fail();
      Memory.clear();
      Memory.shrink_to_fit();
    }
    if (Fd >= 0) {
      if (!WriteAll(Fd, p, len)) return Fail();
    } else {
      Memory.insert(Memory.end(), p, p + len);
    }
    Size += static_cast<int64_t>(len);
    return true;
  }
  // Bytes from pos into out (len of them); false when they cannot be read back.
  bool Read(int64_t pos, size_t len, std::vector<uint8_t>& out) {
    out.resize(len);
    if (Fd < 0) {
      std::memcpy(out.data(), Memory.data() + pos, len);
      return true;
    }
    size_t done = 0;
    while (done < len) {
      const ssize_t r = ::pread(Fd, out.data() + done, len - done, pos + static_cast<int64_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return Fail();
      done += static_cast<size_t>(r);
    }
    return true;
  }

 private:
  bool Fail() {
    Error = std::string("the temporary copy beside the archive: ") + std::strerror(errno);
    return false;
  }
};

// The name a file that is not whole goes in under: its own with the mark,
// numbered when that is taken in the archive.
std::string MarkedItemName(const std::string& path, const std::set<std::string>& taken) {
  const std::string mark = PARTIAL_SUFFIX;
  if (!taken.count(Lower(path + mark))) return path + mark;
  for (int64_t n = 2; n < 100000; ++n) {
    const std::string c = NumberedFileName(path, n) + mark;
    if (!taken.count(Lower(c))) return c;
  }
  return path + mark;
}

la_ssize_t WriteCallback(struct archive*, void* data, const void* buffer, size_t length) {
  auto* sink = static_cast<TVolumeSink*>(data);
  if (!sink->Write(static_cast<const uint8_t*>(buffer), length)) return -1;
  return static_cast<la_ssize_t>(length);
}

int CloseCallback(struct archive*, void* data) {
  return static_cast<TVolumeSink*>(data)->CloseCurrent() ? ARCHIVE_OK : ARCHIVE_FATAL;
}

}  // namespace

std::string ZIPCompressionOptions(TZIPCompressionMethod method) {
  switch (method) {
    case cmStore: return "zip:compression=store";
    case cmFast: return "zip:compression=deflate,zip:compression-level=1";
    case cmBest: return "zip:compression=deflate,zip:compression-level=9";
    case cmNormal:
    default: return "zip:compression=deflate,zip:compression-level=5";
  }
}

std::string ZIPVolumeName(const std::string& fileName, int n) {
  char number[16];
  std::snprintf(number, sizeof number, ".%.3d", n);
  return fileName + number;
}

void TZIPProgress::AbortRecovery() { FAborted = true; }

bool TZIPProgress::Recovery(const TRecoveryFiles& files, const std::string& fileName, const std::string& password,
                            TZIPCompressionMethod method, int64_t volumeSize) {
  FCheckFileName = 1;
  FRenameResult = rrSkip;
  FAborted = false;
  FAddedCount = 0;
  FAddedFolders.clear();
  FAddedFiles.clear();
  FItems.clear();
  FAddedNumbers.clear();
  Added = Failed = Skipped = Damaged = 0;
  FailedNames.clear();
  DamagedNames.clear();
  Volumes = 0;
  Error.clear();
  Stopped = false;
  bool ok = false;
  try {
    AddLevel(files, std::string(), 0);
    ApplicationProcessMessages();
    // A stop while adding writes nothing at all.
    if (RecoveryRunning && !FAborted && !fileName.empty()) {
      if (OnSetRecoveryStep) OnSetRecoveryStep(1);
      ok = Compress(fileName, password, method, volumeSize);
    }
  } catch (const std::exception& e) {
    // The name dialogs are Qt's and the lists grow: the archive is not
    // written, and the reason is the one the finish page shows.
    ok = false;
    if (Error.empty()) Error = *e.what() ? e.what() : "unknown error";
  }
  Stopped = !ok && (!RecoveryRunning || FAborted);
  if (Stopped) Error.clear();
  return ok;
}

bool TZIPProgress::ResolveDuplicate(std::vector<std::string>& list, const std::string& path, std::string& name) {
  for (int asks = 0; Has(list, Lower(Join(path, name))); ++asks) {
    if (FRenameResult == rrSkipAll || asks >= kMaxNameAsks) return false;
    std::string candidate;
    for (int64_t n = 2; n < 100000; ++n) {
      const std::string c = NumberedFileName(name, n);
      if (!Has(list, Lower(Join(path, c)))) {
        candidate = c;
        break;
      }
    }
    if (candidate.empty()) return false;
    if (FRenameResult == rrRenameAll) {
      name = candidate;
      continue;
    }
    QString typed;
    const QString shownPath = QString::fromStdString(path);
    if (AskConflict)
      AskConflict(QString::fromStdString(name), shownPath, QString::fromStdString(candidate), false, false,
                  FRenameResult, typed);
    else
      ShowFileExistsDialog(QString::fromStdString(name), shownPath, QString::fromStdString(candidate), false,
                           false, FRenameResult, typed);
    switch (FRenameResult) {
      case rrCancel:
        RecoveryRunning = false;
        AbortRecovery();
        return false;
      case rrRename: {
        // A typed name is one component inside the archive like any other.
        const std::string t = typed.trimmed().toStdString();
        if (t.empty() || TFiles::RightName(t) > 0) return false;
        name = SafeFileName(t);
        break;
      }
      case rrRenameAll: name = candidate; break;
      default: return false;
    }
  }
  list.push_back(Lower(Join(path, name)));
  return true;
}

void TZIPProgress::AddLevel(const TRecoveryFiles& level, const std::string& path, int depth) {
  if (depth > kMaxSaveDepth) return;
  for (const TRecoveryFile& entry : level) {
    ApplicationProcessMessages();
    if (!RecoveryRunning || FAborted) return;
    if (!Files || Files->IsWrongNumber(entry.FileNumber)) continue;
    ++FAddedCount;
    const TFileInfo& info = Files->List[static_cast<size_t>(entry.FileNumber)].FileInfo;
    const bool folder = info.blnFolder;
    std::string name = info.strName;
    bool keep = true;
    if (TFiles::RightName(name) > 0) {
      if (FCheckFileName == 13) keep = false;
      else {
        FCheckFileName = CheckFileName(name, folder);
        keep = FCheckFileName == 1;
      }
    }
    // The name comes from the disk: one safe component whatever it holds.
    if (keep) name = SafeFileName(name);
    // Without folders every file lands at the top, so folders themselves
    // take no place and their names cannot clash.
    if (keep && (Folders || !folder)) keep = ResolveDuplicate(folder ? FAddedFolders : FAddedFiles, path, name);
    if (!keep) {
      if (!folder) ++Skipped;
    } else {
      const std::string item = Folders ? Join(path, name) : name;
      if (folder) {
        if (Folders) FItems.push_back({item, entry.FileNumber, true});
        FileChanged(-1, FAddedCount);
        AddLevel(entry.Children, Folders ? item : std::string(), depth + 1);
        continue;
      }
      FItems.push_back({item, entry.FileNumber, false});
      FAddedNumbers.push_back(entry.FileNumber);
    }
    FileChanged(-1, FAddedCount);
  }
}

bool TZIPProgress::Compress(const std::string& fileName, const std::string& password, TZIPCompressionMethod method,
                            int64_t volumeSize) {
  TVolumeSink sink;
  sink.Name = fileName;
  sink.Size = volumeSize > 0 ? volumeSize : 0;
  struct archive* a = archive_write_new();
  if (!a) return false;
  bool ok = false;
  int64_t total = 0;
  for (const TItem& it : FItems)
    if (!it.Folder && Files && !Files->IsWrongNumber(it.FileNumber))
      total += std::max<int64_t>(Files->List[static_cast<size_t>(it.FileNumber)].FileInfo.aSize, 0);
  int64_t done = 0;
  std::vector<uint8_t> piece;
  TSpool spool;
  {
    const size_t slash = fileName.rfind('/');
    spool.Folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : fileName.substr(0, slash);
  }
  // Every file item's name in the archive, for the marked names.
  std::set<std::string> names;
  for (const TItem& it : FItems)
    if (!it.Folder) names.insert(Lower(it.Path));
  struct archive_entry* e = nullptr;
  auto fail = [&](const std::string& text) {
    if (Error.empty()) Error = text.empty() && archive_error_string(a) ? archive_error_string(a) : text;
    return false;
  };
  auto run = [&]() -> bool {
    if (archive_write_set_format_zip(a) != ARCHIVE_OK) return fail({});
    // Names are written as UTF-8 and flagged so, whatever the locale.
    if (archive_write_set_options(a, "zip:hdrcharset=UTF-8") != ARCHIVE_OK) return fail({});
    if (archive_write_set_options(a, ZIPCompressionOptions(method).c_str()) != ARCHIVE_OK) return fail({});
    if (!password.empty()) {
      // Traditional encryption: the one every unzip reads (unzip -P).
      if (archive_write_set_options(a, "zip:encryption=zipcrypt") != ARCHIVE_OK) return fail({});
      if (archive_write_set_passphrase(a, password.c_str()) != ARCHIVE_OK) return fail({});
    }
    // Large blocks to our callback, and no padding after the last one: a
    // ZIP archive ends with its directory.
    archive_write_set_bytes_per_block(a, static_cast<int>(kPiece));
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &sink, nullptr, WriteCallback, CloseCallback) != ARCHIVE_OK) return fail(sink.Error);
    e = archive_entry_new();
    if (!e) return fail("out of memory");
    for (const TItem& it : FItems) {
      if (!RecoveryRunning || FAborted) return fail("stopped");
      // The message pump runs between the phases: a list that changed
      // meanwhile (a drive closed) no longer holds the file.
      if (!Files || Files->IsWrongNumber(it.FileNumber)) {
        ++Failed;
        if (FailedNames.size() < 100) FailedNames.push_back(it.Path);
        continue;
      }
      TFile& file = Files->List[static_cast<size_t>(it.FileNumber)];
      const int64_t size = it.Folder ? 0 : std::max<int64_t>(file.FileInfo.aSize, 0);
      std::string path = it.Path;
      int64_t length = 0;
      if (!it.Folder) {
        FileChanged(it.FileNumber, -1);
        // A file whose blocks or size its volume no longer records has no
        // bytes of its own to give: nothing goes in, as in a folder save.
        const TDataGone gone = file.FileInfo.DataGone;
        if (gone == dgBlocksNotRecorded || gone == dgRecordUnreadable ||
            (gone == dgSizeNotRecorded && file.FileInfo.aSize <= 0)) {
          ++Failed;
          if (FailedNames.size() < 100) FailedNames.push_back(it.Path);
          continue;
        }
        // The file is read first, as the folder save reads it: up to where
        // its data ends, the pieces that could not be read given as zeros
        // and counted.
        spool.Reset();
        int64_t unread = 0;
        for (int64_t pos = 0; pos < size;) {
          const int64_t want = std::min(kPiece, size - pos);
          piece.clear();
          int64_t lost = 0;
          if (General) {
            General->GetFileData(piece, file, pos, want);
            lost = General->LastUnreadBytes;
          }
          const int64_t got = std::min<int64_t>(static_cast<int64_t>(piece.size()), want);
          if (got <= 0) break;
          unread += std::min(lost, got);
          if (!spool.Append(piece.data(), static_cast<size_t>(got))) return fail(spool.Error);
          pos += got;
          done += got;
          if (OnProgressChanged && total > 0) OnProgressChanged(static_cast<double>(done) / static_cast<double>(total));
          ApplicationProcessMessages();
          if (!RecoveryRunning || FAborted) return fail("stopped");
        }
        length = spool.Size;
        done += size - length;
        // Not one byte could be read (zeros in place of every one): no
        // part of the file, and nothing goes in.
        if (size > 0 && (length == 0 || unread >= length)) {
          ++Failed;
          if (FailedNames.size() < 100) FailedNames.push_back(it.Path);
          continue;
        }
        if (unread > 0 || length < size) {
          path = MarkedItemName(it.Path, names);
          ++Damaged;
          if (DamagedNames.size() < 100) DamagedNames.emplace_back(path, unread + size - length);
        }
        names.insert(Lower(path));
      }
      archive_entry_clear(e);
      archive_entry_set_pathname_utf8(e, it.Folder ? (path + "/").c_str() : path.c_str());
      archive_entry_set_filetype(e, it.Folder ? AE_IFDIR : AE_IFREG);
      archive_entry_set_perm(e, it.Folder ? 0755 : 0644);
      const TDateTime modified = file.FileInfo.TimeStamp.dtModified;
      if (modified > 0) archive_entry_set_mtime(e, static_cast<time_t>(DateTimeToUnix(modified)), 0);
      archive_entry_set_size(e, length);
      if (archive_write_header(a, e) < ARCHIVE_WARN) return fail(sink.Error);
      if (it.Folder) continue;
      for (int64_t pos = 0; pos < length;) {
        const size_t want = static_cast<size_t>(std::min(kPiece, length - pos));
        if (!spool.Read(pos, want, piece)) return fail(spool.Error);
        const la_ssize_t w = archive_write_data(a, piece.data(), piece.size());
        if (w != static_cast<la_ssize_t>(piece.size())) return fail(sink.Error);
        pos += static_cast<int64_t>(want);
      }
      if (archive_write_finish_entry(a) < ARCHIVE_WARN) return fail(sink.Error);
      ++Added;
    }
    if (archive_write_close(a) != ARCHIVE_OK) return fail(sink.Error);
    return sink.Error.empty() || fail(sink.Error);
  };
  // Between libarchive's calls the pieces and the progress hooks may throw:
  // the archive is then broken, with the reason.
  try {
    ok = run();
  } catch (const std::exception& ex) {
    ok = fail(*ex.what() ? ex.what() : "unknown error");
  }
  if (e) archive_entry_free(e);
  archive_write_free(a);
  sink.CloseCurrent();
  if (ok) {
    Volumes = static_cast<int>(sink.Written.size());
  } else {
    // A broken or stopped archive is no archive: nothing half-written stays.
    sink.RemoveAll();
    Added = 0;
    Damaged = 0;
    DamagedNames.clear();
  }
  return ok;
}
