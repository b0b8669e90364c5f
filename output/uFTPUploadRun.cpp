#include "output/uFTPUploadRun.h"
#include "output/uSaveLimits.h"

#include <QString>

#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"

namespace {

// Found-file trees come from the found-file list; a deeper one than any real
// path is not followed further.
// A user who keeps typing taken names is asked again, but not forever.
// The block compared before a found file's upload is resumed.
constexpr int64_t kFileBlock = 512;
// A found file is read in pieces this size before it is sent, to learn
// whether every byte of it can be read.
constexpr int64_t kCheckPiece = 128 * 1024;

}  // namespace

std::string LowerName(const std::string& name) { return QString::fromStdString(name).toLower().toStdString(); }

bool TRemoteNames::Has(const std::string& name) const { return FNames.count(LowerName(name)) > 0; }

void TRemoteNames::Add(const std::string& name) {
  if (FNames.size() < 10000000) FNames.emplace(LowerName(name), name);
}

std::string TRemoteNames::Actual(const std::string& name) const {
  const auto it = FNames.find(LowerName(name));
  return it == FNames.end() ? name : it->second;
}

TFTPUploadRun::TFTPUploadRun() {
  Client.OnIdle = [this] {
    ApplicationProcessMessages();
    return !FAborted;
  };
}

void TFTPUploadRun::Reset() {
  FAborted = FHasErrors = FLastLogError = FSetProgress = FSendDamaged = false;
  FSessionError.clear();
  Uploaded = Failed = Skipped = Damaged = 0;
  FailedNames.clear();
  DamagedNames.clear();
  Log.clear();
  EndReason.clear();
}

void TFTPUploadRun::AddLog(int entry, TLogIcon icon, const std::string& arg) {
  if (icon == liError) FHasErrors = true;
  FLastLogError = icon == liError;
  TFTPLogLine line{entry, arg, icon};
  if (Log.size() < 100000) Log.push_back(line);
  if (OnLog) OnLog(line);
}

void TFTPUploadRun::LogFailure(int entry, const std::string& arg, const std::string& why) {
  AddLog(entry, liError, arg);
  if (!why.empty()) AddLog(kFTPReasonEntry, liError, why);
}

std::string TFTPUploadRun::SourceFailure() const {
  return FSourceError.empty() ? Client.LastError : FSourceError;
}

void TFTPUploadRun::AbortActions() {
  FAborted = true;
  Client.Abort();
  AddLog(16, liError);
  ApplicationProcessMessages(true);
}

bool TFTPUploadRun::Connect() {
  if (Client.Connect() && Client.Connected()) return true;
  if (!FAborted) LogFailure(15, {}, Client.LastError);
  return false;
}

bool TFTPUploadRun::ChangeRemoteDir(const std::string& dir) {
  // After a transfer that took the connection with it, the folder is
  // entered on a new one.
  if (!Client.Connected() && !FCurrentDir.empty() && !Reconnect()) {
    if (!FAborted) LogFailure(59, dir, FSessionError);
    return false;
  }
  const bool noCurrent = Client.RetrieveCurrentDir().empty();
  if (Client.ChangeDir(dir.empty() ? "/" : dir)) {
    FCurrentDir = Client.RetrieveCurrentDir();
    return true;
  }
  if (!FAborted) {
    if (noCurrent) LogFailure(19, {}, Client.LastError);
    else LogFailure(59, dir, Client.LastError);
  }
  return false;
}

bool TFTPUploadRun::ListRemoteNames(TRemoteNames& names) {
  names.Clear();
  std::vector<std::string> list;
  if (!Client.ListNames(list)) return false;
  for (const std::string& n : list) names.Add(n);
  return true;
}

void TFTPUploadRun::MakeRemoteDir(const std::string& name) {
  AddLog(23, liInformation, name);
  // A refusal needs no line of its own: entering the folder then fails.
  Client.MakeDir(name);
}

void TFTPUploadRun::FinishRun(bool result) {
  if (OnProgress) OnProgress(1.0);
  Client.Disconnect();
  if (result) AddLog(55, liInformation);
  else if (!FLastLogError) AddLog(56, liError);
}

// --- found files

bool TFTPUploadRun::UploadFiles(const TRecoveryFiles& files) {
  TGeneral::TDeviceWork work(General);
  bool result = false;
  try {
    Reset();
    if (OnProgress) OnProgress(0);
    FCurrentDir.clear();
    FUploadedSize = 0;
    FSizeToUpload = 0;
    int64_t count = 0;
    std::function<void(const TRecoveryFiles&, int)> sum = [&](const TRecoveryFiles& level, int depth) {
      if (depth > kMaxSaveDepth) return;
      for (const TRecoveryFile& e : level) {
        const TFile* f = Files ? Files->Get(e.FileNumber) : nullptr;
        if (f && !f->FileInfo.blnFolder && f->FileInfo.aSize > 0) FSizeToUpload += f->FileInfo.aSize;
        if (f && !f->FileInfo.blnFolder) ++count;
        sum(e.Children, depth + 1);
      }
    };
    sum(files, 0);
    FNameAnswer = 1;
    FConflict = rrSkip;
    TRemoteNames names;
    const size_t logged = Log.size();
    if (Connect() && !FAborted) {
      if (ChangeRemoteDir(RemoteDir)) {
        ListRemoteNames(names);
        UploadLevel(files, RemoteDir.empty() ? "/" : RemoteDir, names, 0);
      } else if (!FAborted) {
        // The chosen folder is not there: nothing goes anywhere else, and
        // every file is one that was not saved.
        Failed += count;
        EndReason.assign(Log.begin() + static_cast<std::ptrdiff_t>(logged), Log.end());
      }
    } else if (!FAborted) {
      Failed += count;
      EndReason.assign(Log.begin() + static_cast<std::ptrdiff_t>(logged), Log.end());
    }
    result = !FAborted && !FHasErrors;
  } catch (const std::exception& e) {
    // The name and conflict dialogs are Qt's, and the lists grow: the run
    // ends here, and the log says why.
    LogFailure(56, {}, *e.what() ? e.what() : "unknown error");
    result = false;
  }
  FinishRun(result);
  return result;
}

void TFTPUploadRun::UploadLevel(const TRecoveryFiles& level, const std::string& path, TRemoteNames& names,
                                int depth) {
  if (level.empty() || depth > kMaxSaveDepth) return;
  std::string remembered;
  TRemoteNames kept;
  if (Folders) {
    remembered = FCurrentDir;
    if (!ChangeRemoteDir(path)) {
      // The folder could not be entered (refused, or the server is gone):
      // none of the files below it is on the server, and each is counted.
      if (!FAborted) CountFailedBelow(level, path, depth);
      return;
    }
    kept = names;
    ListRemoteNames(names);
  }
  for (const TRecoveryFile& e : level) UploadEntry(e, path, names, depth);
  if (Folders) {
    names = kept;
    if (!FAborted) ChangeRemoteDir(remembered);
  }
}

void TFTPUploadRun::UploadEntry(const TRecoveryFile& entry, const std::string& path, TRemoteNames& names,
                                int depth) {
  ApplicationProcessMessages();
  if (FAborted || !Files || Files->IsWrongNumber(entry.FileNumber)) return;
  const TFileInfo info = Files->List[static_cast<size_t>(entry.FileNumber)].FileInfo;
  std::string name = TrimBlanks(info.strName);
  if (TFiles::RightName(name) > 0) {
    if (FNameAnswer == 13) {
      ++Skipped;
      return;
    }
    FNameAnswer = CheckFileName(name, info.blnFolder);
    if (FNameAnswer != 1) {
      ++Skipped;
      return;
    }
  }
  // The name comes from the disk: one safe component, whatever it holds,
  // so it can neither climb out of the target nor break a command line.
  name = SafeFileName(name);
  if (info.blnFolder) {
    if (Folders && !names.Has(name)) {
      MakeRemoteDir(name);
      names.Add(name);
    }
    std::string sub = path;
    if (Folders) {
      if (!sub.empty() && sub.back() != '/') sub += "/";
      // A folder there in another case is the one to use: a server that
      // tells cases apart would not let the run enter this spelling.
      sub += names.Actual(name);
    }
    UploadLevel(entry.Children, sub, names, depth + 1);
    return;
  }
  AddLog(52, liInformation, name);
  FUploadFileIndex = entry.FileNumber;
  const TFTPClient::TOnGetData source = [this](int64_t p, int64_t s, std::vector<uint8_t>& d) {
    ProvideFileData(p, s, d);
  };
  auto fail = [&](const std::string& shown, const std::string& why) {
    ++Failed;
    if (FailedNames.size() < 100) FailedNames.emplace_back(shown, why);
    LogFailure(54, shown, why);
  };
  // As the folder save: a file is sent under its own name only when every
  // byte can be read; one read in part goes with the partial mark and the
  // bytes that were read; one of which nothing can be read is not sent.
  int64_t length = 0, unread = 0;
  const TDataGone gone = info.DataGone;
  if (gone == dgBlocksNotRecorded || gone == dgRecordUnreadable || (gone == dgSizeNotRecorded && info.aSize <= 0)) {
    fail(name, "the volume no longer records where the file's data lies");
    return;
  }
  if (!CheckFileData(info.aSize, length, unread)) return;
  if (info.aSize > 0 && (length == 0 || unread >= length)) {
    fail(name, "not one byte of the file could be read");
    return;
  }
  FSendDamaged = unread > 0 || length < info.aSize;
  const std::string sendName = FSendDamaged ? name + PARTIAL_SUFFIX : name;
  // A transfer the server cut may have taken the connection with it: the
  // file is tried on a new one.
  if (!Reconnect()) {
    fail(sendName, FSessionError);
    return;
  }
  std::string target = sendName;
  // The answer to an earlier clash stays in FConflict: only a file that
  // clashes itself is appended to (a new empty file after a resume would
  // be sent as an append to nothing, which servers refuse).
  const bool clash = names.Has(TrimBlanks(sendName));
  if (!CheckConflict(names, sendName, -1, target, source, length)) {
    ++Skipped;
    return;
  }
  const bool append = clash && (FConflict == rrResume || FConflict == rrResumeAll);
  if (PutData(target, length, source, append)) {
    names.Add(target);
    if (FSendDamaged) {
      ++Damaged;
      if (DamagedNames.size() < 100) DamagedNames.emplace_back(target, unread + info.aSize - length);
      AddLog(kFTPPartialEntry, liWarning, target);
    } else {
      ++Uploaded;
      AddLog(53, liInformation, target);
    }
  } else if (!FAborted) {
    const std::string why = SourceFailure();
    const bool started = Client.LastPutStarted;
    fail(target, why);
    // The server kept what arrived under the name: a copy that is not
    // whole never stays there. An append adds to a copy that was already
    // there and is left for a later resume.
    if (started && !append) RemoveCut(target);
  }
}

void TFTPUploadRun::CountFailedBelow(const TRecoveryFiles& level, const std::string& path, int depth) {
  if (depth > kMaxSaveDepth) return;
  const std::string why = !FSessionError.empty() ? FSessionError : Client.LastError;
  for (const TRecoveryFile& e : level) {
    const TFile* f = Files ? Files->Get(e.FileNumber) : nullptr;
    if (!f) continue;
    if (f->FileInfo.blnFolder) {
      CountFailedBelow(e.Children, path, depth + 1);
      continue;
    }
    ++Failed;
    if (FailedNames.size() < 100) FailedNames.emplace_back(SafeFileName(TrimBlanks(f->FileInfo.strName)), why);
  }
}

bool TFTPUploadRun::CheckFileData(int64_t size, int64_t& length, int64_t& unread) {
  length = unread = 0;
  if (!Files || !General || Files->IsWrongNumber(FUploadFileIndex)) return true;
  TFile& f = Files->List[static_cast<size_t>(FUploadFileIndex)];
  std::vector<uint8_t> piece;
  while (length < size) {
    const int64_t want = std::min<int64_t>(kCheckPiece, size - length);
    General->GetFileData(piece, f, length, want, -1);
    const int64_t got = std::min<int64_t>(static_cast<int64_t>(piece.size()), want);
    if (got <= 0) break;
    unread += std::min(General->LastUnreadBytes, got);
    length += got;
    ApplicationProcessMessages();
    if (FAborted) return false;
  }
  return true;
}

bool TFTPUploadRun::Reconnect() {
  if (Client.Connected()) return true;
  if (!FSessionError.empty()) return false;
  AddLog(17, liInformation);
  if (Client.Connect() && Client.Connected() && Client.ChangeDir(FCurrentDir.empty() ? "/" : FCurrentDir)) return true;
  // The server is gone: no later file is sent, and each says why.
  FSessionError = Client.LastError.empty() ? "the connection to the server was lost" : Client.LastError;
  return false;
}

void TFTPUploadRun::RemoveCut(const std::string& name) {
  if (Reconnect() && Client.Delete(name)) return;
  AddLog(kFTPCutLeftEntry, liError, name);
}

void TFTPUploadRun::Piece(int64_t position, int64_t size) {
  if (FSetProgress && !FAborted && OnPiece) OnPiece(size);
  ApplicationProcessMessages();
  if (FSetProgress && OnProgress && FSizeToUpload > 0)
    OnProgress(static_cast<double>(FUploadedSize + position) / static_cast<double>(FSizeToUpload));
}

// Both sources are called from inside the transfer: what they throw is
// caught at libcurl's callback, which fails the transfer with the reason.
void TFTPUploadRun::ProvideFileData(int64_t position, int64_t size, std::vector<uint8_t>& dest) {
  dest.clear();
  if (!Files || !General || Files->IsWrongNumber(FUploadFileIndex)) {
    FSourceError = "the file is no longer in the list";
    return;
  }
  Piece(position, size);
  if (FAborted || size <= 0) return;
  TFile& f = Files->List[static_cast<size_t>(FUploadFileIndex)];
  General->GetFileData(dest, f, position, size, -1);
  // Zeros in place of sectors that could not be read are not the file: in
  // a file read whole before it was sent, the piece is refused and the
  // transfer fails instead of storing them under its clean name. A marked
  // file carries them, as the folder save writes them.
  if (General->LastUnreadBytes > 0 && !FSendDamaged) {
    dest.clear();
    FSourceError = "sectors of the file could not be read";
  }
  if (static_cast<int64_t>(dest.size()) > size) dest.resize(static_cast<size_t>(size));
  if (dest.empty() && FSourceError.empty()) FSourceError = "the file's data ended before its size";
}

// --- clashes

bool TFTPUploadRun::CheckConflict(TRemoteNames& names, const std::string& name, int32_t drive,
                                  std::string& newName, const TFTPClient::TOnGetData& source, int64_t size) {
  newName = TrimBlanks(name);
  if (!names.Has(newName)) return true;
  bool go = false;
  switch (FConflict) {
    case rrSkipAll: go = false; break;
    case rrResumeAll: go = CanResume(name, drive, source, size); break;
    case rrReplaceAll: go = true; break;
    default: go = ResolveConflict(names, newName, drive, source, size); break;
  }
  if (FAborted) return false;
  if (FConflict != rrResume && FConflict != rrResumeAll) {
    if (!go) AddLog(49, liWarning, name);
    else if (newName != name) AddLog(47, liInformation, newName);
    else AddLog(46, liInformation, name);
  }
  return go;
}

bool TFTPUploadRun::ResolveConflict(TRemoteNames& names, std::string& name, int32_t drive,
                                    const TFTPClient::TOnGetData& source, int64_t size) {
  const std::string original = TrimBlanks(name);
  for (int asks = 0; asks < kMaxNameAsks; ++asks) {
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    std::string candidate;
    for (int n = 2;; ++n) {
      candidate = TrimBlanks(base + " (" + std::to_string(n) + ")" + ext);
      if (!names.Has(candidate)) break;
    }
    std::string chosen = candidate;
    if (FConflict != rrRenameAll) {
      if (OnBeforeQuestion) OnBeforeQuestion();
      const bool resumable = CanResume(base + ext, drive, source, size);
      QString typed;
      const QString qName = QString::fromStdString(base + ext), qPath = QString::fromStdString(FCurrentDir),
                    qCandidate = QString::fromStdString(candidate);
      if (AskConflict) AskConflict(qName, qPath, qCandidate, true, resumable, FConflict, typed);
      else ShowFileExistsDialog(qName, qPath, qCandidate, true, resumable, FConflict, typed);
      switch (FConflict) {
        case rrCancel: AbortActions(); return false;
        case rrReplace:
        case rrReplaceAll:
          name = original;
          return true;
        case rrResume:
        case rrResumeAll:
          // A resume the check did not offer would append to a copy that
          // does not match.
          if (!resumable) return false;
          name = original;
          return true;
        case rrRename: chosen = SafeFileName(typed.trimmed().toStdString()); break;
        case rrRenameAll: break;
        default: return false;
      }
    }
    name = chosen;
    if (!names.Has(name)) return true;
  }
  return false;
}

bool TFTPUploadRun::CanResume(const std::string& name, int32_t drive, const TFTPClient::TOnGetData& source,
                              int64_t size) {
  // A probe: a block that cannot be compared (its source refused it,
  // memory ran out) only means the file is not resumed.
  try {
    const int64_t remote = Client.Size(name);
    int64_t block = kFileBlock;
    if (drive >= 0) {
      if (!Drives || Drives->IsWrongNumber(drive)) return false;
      block = Drives->GetBytesPerSector(drive);
    }
    if (block <= 0 || block > (1 << 20) || remote < block || remote >= size) return false;
    // The first block and the last whole one: the last alone is zeros in
    // many disks and files, and another's copy would pass. Where every
    // byte compared is zero nothing tells the copies apart, so the remote
    // file is not taken for this one's start.
    const int64_t last = remote / block - 1;
    bool allZero = true;
    std::vector<int64_t> blocks = {0};
    if (last > 0) blocks.push_back(last);
    for (const int64_t k : blocks) {
      std::vector<uint8_t> local, there;
      source(k * block, block, local);
      if (local.empty()) return false;
      Client.Get(name, there, k * block, block);
      if (local.size() != there.size() || local != there) return false;
      allZero = allZero && std::all_of(local.begin(), local.end(), [](uint8_t b) { return b == 0; });
    }
    return !allZero;
  } catch (const std::exception&) {
    return false;
  }
}

bool TFTPUploadRun::PutData(const std::string& name, int64_t size, const TFTPClient::TOnGetData& source,
                            bool append) {
  FSourceError.clear();
  int64_t remote = 0;
  if (append) {
    remote = Client.Size(name);
    // Appending from an unknown size would put the data in the wrong place.
    if (remote < 0) return false;
  }
  bool ok = true;
  // A found file of 0 bytes still becomes an (empty) remote file. Put
  // throws nothing: the client fails its calls with LastError instead.
  if (remote < size || (size == 0 && !append)) {
    FSetProgress = true;
    ok = Client.Put(name, size - remote, source, append);
    FSetProgress = false;
  }
  if (!ok || FAborted) return false;
  FUploadedSize += size;
  return true;
}

// --- disk images

std::string TFTPUploadRun::GetImageFileName(int32_t driveNumber) {
  const PDriveInfo d = Drives ? Drives->Get(driveNumber) : nullptr;
  std::string name = (d ? d->Caption : std::string()) + ".dsk";
  for (int guard = 0; guard < 4096; ++guard) {
    const int32_t p = TFiles::RightName(name);
    if (p <= 0 || p > static_cast<int32_t>(name.size())) break;
    name.erase(static_cast<size_t>(p - 1), 1);
  }
  return SafeFileName(name);
}

bool TFTPUploadRun::UploadDiskImages(const TSaveDiskImages& images) {
  TGeneral::TDeviceWork work(General);
  bool result = false;
  try {
    Reset();
    if (OnProgress) OnProgress(0);
    FCurrentDir.clear();
    if (Connect() && !FAborted && ChangeRemoteDir(RemoteDir) && !FAborted && !images.empty()) {
      FSizeToUpload = 0;
      for (const TSaveDiskImage& im : images)
        if (Drives && !Drives->IsWrongNumber(im.DriveNumber) && im.SectorsCount > 0)
          FSizeToUpload += im.SectorsCount * Drives->GetBytesPerSector(im.DriveNumber);
      FUploadedSize = 0;
      FConflict = rrSkip;
      TRemoteNames names;
      ListRemoteNames(names);
      const TFTPClient::TOnGetData source = [this](int64_t p, int64_t s, std::vector<uint8_t>& d) {
        ProvideImageData(p, s, d);
      };
      for (const TSaveDiskImage& im : images) {
        const std::string name = GetImageFileName(im.DriveNumber);
        AddLog(52, liInformation, name);
        const int32_t s = Drives && !Drives->IsWrongNumber(im.DriveNumber) ? Drives->GetBytesPerSector(im.DriveNumber) : 0;
        const PDriveInfo d = Drives ? Drives->Get(im.DriveNumber) : nullptr;
        bool ok = false;
        std::string target = name;
        // A range outside the drive would read what is not there.
        const bool valid = d && s > 0 && im.FirstSector >= 0 && im.SectorsCount > 0 &&
                           im.SectorsCount <= INT64_MAX / s - im.FirstSector;
        if (valid) {
          FUploadDriveNumber = im.DriveNumber;
          FUploadDriveOffset = im.FirstSector * s;
          const int64_t size = im.SectorsCount * s;
          // As with found files, only an image that clashes itself is
          // appended to: the next one, not on the server, is a new file.
          const bool clash = names.Has(name);
          if (!CheckConflict(names, name, im.DriveNumber, target, source, size)) {
            ++Skipped;
            if (FAborted) break;
            continue;
          }
          ok = PutData(target, size, source, clash && (FConflict == rrResume || FConflict == rrResumeAll));
        }
        if (ok) {
          // Two drives of one caption give one name: the second clashes
          // with the first instead of silently overwriting it.
          names.Add(target);
          ++Uploaded;
          AddLog(53, liInformation, target);
        } else {
          if (!FAborted) {
            ++Failed;
            LogFailure(54, target, valid ? SourceFailure() : "the range lies outside the drive");
          }
          break;
        }
        if (FAborted) break;
      }
    }
    result = !FAborted && !FHasErrors;
  } catch (const std::exception& e) {
    // The name and conflict dialogs are Qt's, and the lists grow: the run
    // ends here, and the log says why.
    LogFailure(56, {}, *e.what() ? e.what() : "unknown error");
    result = false;
  }
  FinishRun(result);
  return result;
}

void TFTPUploadRun::ProvideImageData(int64_t position, int64_t size, std::vector<uint8_t>& dest) {
  dest.clear();
  Piece(position, size);
  if (FAborted || size <= 0 || !Drives || !General) return;
  const PDriveInfo d = Drives->Get(FUploadDriveNumber);
  const int64_t s = Drives->GetBytesPerSector(FUploadDriveNumber);
  if (!d || s <= 0) {
    FSourceError = "the drive is no longer there";
    return;
  }
  const int64_t p = FUploadDriveOffset + position;
  const int64_t head = p % s;
  const int64_t first = p / s;
  const int64_t n = (p + size) / s - first + ((p + size) % s > 0 ? 1 : 0);
  if (n <= 0 || n > 4096) return;
  std::vector<uint8_t> buf(static_cast<size_t>(n * s), 0);
  const int got = General->ReadSectors(d, d->FirstSector + first, n, buf.data(), true);
  // Zero-filled sectors that could not be read are not the drive's data.
  if (got < static_cast<int64_t>(buf.size()) || !General->FailedSectors().empty()) {
    FSourceError = "sectors of the drive could not be read";
    return;
  }
  dest.assign(buf.begin() + head, buf.begin() + std::min<int64_t>(head + size, static_cast<int64_t>(buf.size())));
}
