#include "output/uSaveAnalysisInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <unordered_map>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uFolders.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"
#include "engine/e_uLanguage.h"
#include "engine/uFunctionsUser.h"
#include "engine/uWriteAll.h"

using namespace analysis;

namespace {

// The analysis-file texts in English, by their language-file index.
const char* const kTexts[] = {
    "Save analysis...",
    "Load analysis...",
    "Data Analysis Information|*.dai",
    "Data Analysis Information|*.dai|All Files|*.*",
    "Saving the analysis information",
    "Loading the analysis information",
    "The analysis information of these drives has been saved:",
    "The analysis information could not be saved.",
    "The analysis information has been loaded.",
    "These drives were restored:",
    "The analysis information could not be loaded.",
    "The file was written by another version of the program, or it holds no thumbnails.",
    "Files: %s",
    "the disk image is missing: %s. No file can be saved from this drive until the image is back in its place.",
};

// A new file beside target, under a name no one else uses; -1 on failure.
int CreateTemporaryBeside(const std::string& target, std::string& tempName) {
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(rd()));
    tempName = folder + "." + base + suffix;
    const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  tempName.clear();
  return -1;
}

bool SameIdentity(const TDriveInfo& a, const TDriveInfo& b) {
  return a.VolumeName == b.VolumeName && a.Serial == b.Serial && a.DriveTypes == b.DriveTypes &&
         a.PartitionType == b.PartitionType && a.DefaultSystem == b.DefaultSystem &&
         a.DefaultFirstSector == b.DefaultFirstSector && a.DefaultBytesPerSector == b.DefaultBytesPerSector &&
         a.DefaultSectorsCount == b.DefaultSectorsCount && a.DefaultSectorsPerCluster == b.DefaultSectorsPerCluster;
}

}  // namespace

TDrives& TSaveAnalysisInfo::drives() const { return drives_ ? *drives_ : *Drives; }
TFiles& TSaveAnalysisInfo::files() const { return files_ ? *files_ : *Files; }
TFolders* TSaveAnalysisInfo::folders() const { return folders_ ? folders_ : Folders; }

std::string TSaveAnalysisInfo::T(int index) const {
  std::string s;
  if (Text) s = Text(index);
  if (s.empty() && index >= 0 && index < static_cast<int>(std::size(kTexts))) s = kTexts[index];
  return s;
}

bool TSaveAnalysisInfo::Going() {
  ApplicationProcessMessages();
  return !FCanAbort;
}

std::string TSaveAnalysisInfo::GetProgressText() const {
  if (FFilesAdded == 0) return {};
  return FormatLanguageText(T(12), FormatNumber(FFilesAdded));
}

std::string TSaveAnalysisInfo::GetDefaultFileName(const std::string& FileExt) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  const TDateTime today = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0, 0);
  return GetDefaultFileName(FileExt, today);
}

std::string TSaveAnalysisInfo::GetDefaultFileName(const std::string& FileExt, TDateTime today) {
  // The user's short date, whose separators may be characters a file name
  // cannot hold.
  const std::string date = ReplaceInvalidSymbols(DateTimeToText("%x", today), '_');
  return "Quenmark (" + date + ")." + FileExt;
}

// ------------------------------------------------------------------ save

bool TSaveAnalysisInfo::Save(const std::string& FileName, bool CanSaveThumbnails) {
  FDrivesAdded.clear();
  FAddedIds.clear();
  FFolderClusters.clear();
  FTranslation.clear();
  FOlderOf.clear();
  FFilesAdded = 0;
  FFileName = FileName;
  FCanSaveThumbnails = CanSaveThumbnails;
  FOperationResult = false;
  FError.clear();
  // The progress window is Qt's: what it throws ends the run with its reason.
  try {
    if (RunWithProgress)
      RunWithProgress(T(4), [this] { return GetProgressText(); }, [this] { SetAbort(); }, [this] { SaveWork(); });
    else
      SaveWork();
  } catch (const std::exception& e) {
    FOperationResult = false;
    Fail(e.what());
  }
  return FinishRun(false);
}

void TSaveAnalysisInfo::Fail(const std::string& why) {
  if (FError.empty()) FError = why.empty() ? std::string("unknown error") : why;
}

bool TSaveAnalysisInfo::FinishRun(bool ALoad) {
  ShowResult(ALoad);
  FLastDrivesAdded = FDrivesAdded;
  FDrivesAdded.clear();
  FAddedIds.clear();
  FFolderClusters.clear();
  FTranslation.clear();
  FFilesAdded = 0;
  FFileName.clear();
  return FOperationResult;
}

void TSaveAnalysisInfo::SaveWork() {
  FOperationResult = false;
  FCanAbort = false;
  if (FFileName.empty()) return;
  std::string temp;
  const int fd = CreateTemporaryBeside(FFileName, temp);
  if (fd < 0) {
    Fail(std::strerror(errno));
    return;
  }
  bool complete = false;
  // The writer grows its buffer and the thumbnail codec is Qt's: memory that
  // runs out ends the save with its reason, and the temporary file goes.
  try {
    TValueWriter w([this, fd](const uint8_t* p, size_t n) {
      if (WriteAll(fd, p, n)) return true;
      Fail(std::strerror(errno));
      return false;
    });
    w.Continue = [this] { return Going(); };
    complete = WriteSections(w);
    if (complete && !w.Flush()) complete = false;
    if (complete && ::fsync(fd) != 0) {
      Fail(std::strerror(errno));
      complete = false;
    }
  } catch (const std::exception& e) {
    Fail(e.what());
    complete = false;
  }
  if (::close(fd) != 0 && complete) {
    Fail(std::strerror(errno));
    complete = false;
  }
  if (complete && ::rename(temp.c_str(), FFileName.c_str()) != 0) {
    Fail(std::strerror(errno));
    complete = false;
  }
  if (complete) {
    AfterFileCreate(FFileName);
    AfterFileCreate2(FFileName);
    FOperationResult = true;
  } else {
    ::unlink(temp.c_str());
  }
}

bool TSaveAnalysisInfo::WriteSections(TValueWriter& w) {
  TDrives& reg = drives();
  TFiles& list = files();
  w.Bytes(kSignature, sizeof kSignature);
  w.Int(kVersion, 1);
  w.Bool(FCanSaveThumbnails);
  std::vector<int32_t> analysed;
  bool wholePaths = false, older = false, guessed = false;
  for (int32_t n = 0; n < reg.Count(); ++n) {
    const TDriveInfo* d = reg.Get(n);
    if (!d || (d->Analysed == aiNone && d->FullAnalysed == aiNone)) continue;
    analysed.push_back(n);
    wholePaths = wholePaths || NeedsWholeDrivePaths(*d);
    older = older || HoldsOlderGeometry(*d);
    guessed = guessed || HoldsGuessedStart(*d);
  }
  w.Int(kHoldsDataGone | (wholePaths ? kHoldsWholeDrivePaths : 0) | (older ? kHoldsOlderGeometry : 0) |
            (guessed ? kHoldsGuessedStarts : 0),
        1);
  w.Int(0, kReservedBytes - 1);
  if (!w.Ok() || !Going()) return false;

  w.Bytes(kSectionMarker, sizeof kSectionMarker);
  if (!Going()) return false;
  w.Count(analysed.size());
  // A drive of an older format names its volume by the volume's number in
  // this list, not by the id that lives only as long as this run.
  auto numberOf = [&](uint64_t id) -> int32_t {
    if (id == 0) return -1;
    for (int32_t k = 0; k < reg.Count(); ++k)
      if (const TDriveInfo* x = reg.Get(k); x && x->Id == id) return k;
    return kOlderOfAbsent;
  };
  for (int32_t n : analysed) {
    const TDriveInfo& d = *reg.Get(n);
    const TOlderOf of{numberOf(d.FATInfo.OlderGeometryOf), numberOf(d.exFATInfo.OlderGeometryOf)};
    if (!WriteDriveEntry(w, n, d, wholePaths, older ? &of : nullptr, guessed)) return false;
    FDrivesAdded.push_back({n, n, false});
    if (!Going()) return false;
  }

  w.Bytes(kSectionMarker, sizeof kSectionMarker);
  const size_t count = list.List.size();
  w.Count(count);
  for (size_t i = 0; i < count; ++i) {
    if (!WriteFileEntry(w, list.List[i], FCanSaveThumbnails, Thumbnails)) return false;
    ++FFilesAdded;
    if (SetProgressValue) SetProgressValue(static_cast<double>(i) / static_cast<double>(count));
    if (!Going()) return false;
  }
  w.Bytes(kEndMarker, sizeof kEndMarker);
  return w.Ok();
}

// ------------------------------------------------------------------ load

bool TSaveAnalysisInfo::Load(const std::string& FileName, bool WithThumbnailsOnly) {
  FDrivesAdded.clear();
  FAddedIds.clear();
  FFolderClusters.clear();
  FTranslation.clear();
  FFilesAdded = 0;
  FFileName = FileName;
  FWithThumbnailsOnly = WithThumbnailsOnly;
  FOperationResult = false;
  FError.clear();
  try {
    if (RunWithProgress)
      RunWithProgress(T(5), [this] { return GetProgressText(); }, [this] { SetAbort(); }, [this] { LoadWork(); });
    else
      LoadWork();
  } catch (const std::exception& e) {
    FOperationResult = false;
    Fail(e.what());
  }
  // A file read to its end whose drives were all dropped restored nothing.
  if (FOperationResult && FDrivesAdded.empty()) {
    FOperationResult = false;
    Fail("none of its drives is here to take its analysis");
  }
  return FinishRun(true);
}

void TSaveAnalysisInfo::LoadWork() {
  FOperationResult = false;
  FIncorrectVersion = false;
  FCanAbort = false;
  // Never anything but read-only: the file may lie on the very disk that is
  // being recovered.
  const int fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(std::strerror(errno));
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Fail("not a plain file");
    ::close(fd);
    return;
  }
  // With it, an entry that is already listed is not added a second time.
  AnalyseSettings.FullAnalyse = true;
  bool complete = false;
  try {
    TValueReader r(fd, st.st_size);
    r.Continue = [this] { return Going(); };
    complete = [&] {
      if (!r.Expect(kSignature, sizeof kSignature)) return false;
      if (r.Int(1) != kVersion) {
        FIncorrectVersion = true;
        return false;
      }
      const bool withImages = r.Bool();
      FFileHasImages = withImages;
      if (FWithThumbnailsOnly && !withImages) {
        FIncorrectVersion = true;
        return false;
      }
      const auto extensions = static_cast<uint8_t>(r.Int(1));
      if (extensions & ~kKnownExtensions) {
        FIncorrectVersion = true;
        return false;
      }
      FFileHasDataGone = (extensions & kHoldsDataGone) != 0;
      FFileHasWholePaths = (extensions & kHoldsWholeDrivePaths) != 0;
      FFileHasOlderGeometry = (extensions & kHoldsOlderGeometry) != 0;
      FFileHasGuessedStarts = (extensions & kHoldsGuessedStarts) != 0;
      if (!r.Skip(kReservedBytes - 1) || !Going()) return false;
      if (!LoadDrives(r)) return false;
      const bool filesRead = LoadFiles(r);
      RestoreFolderClusters();
      if (!filesRead) return false;
      return r.Expect(kEndMarker, sizeof kEndMarker);
    }();
  } catch (const std::exception& e) {
    Fail(e.what());
    complete = false;
  }
  ::close(fd);
  if (!complete && !FIncorrectVersion && !FCanAbort) Fail("the file is damaged or cut short");
  // Drives taken over before a failure are in the registry already: the
  // views hear of them whatever ended the reading.
  try {
    AnnounceDrives();
    if (complete && OnLoaded) {
      std::vector<int32_t> numbers;
      for (const TDriveAdded& a : FDrivesAdded) numbers.push_back(a.NewNumber);
      OnLoaded(numbers);
    }
  } catch (const std::exception& e) {
    Fail(e.what());
    complete = false;
  }
  FOperationResult = complete;
}

bool TSaveAnalysisInfo::LoadDrives(TValueReader& r) {
  if (!r.Expect(kSectionMarker, sizeof kSectionMarker)) return false;
  const int64_t count = r.Int(4);
  if (!r.Ok()) return false;
  // Matching a drive looks at every drive of the registry: a file that
  // claims more drives than any computer has is refused before that work
  // grows with the square of its count.
  if (count > kMaxDriveEntries) return false;
  bool ok = true;
  // Entries are read one at a time: the count only bounds the loop, and a
  // count larger than the file holds ends at the first entry that is not there.
  for (int64_t i = 0; i < count; ++i) {
    TDriveInfo record;
    TDrives::ClearInfo(record);
    int32_t oldNumber = -1;
    TOlderOf older;
    if (!ReadDriveEntry(r, oldNumber, record, FFileHasWholePaths, FFileHasOlderGeometry ? &older : nullptr,
                        FFileHasGuessedStarts)) {
      ok = false;
      break;
    }
    if (!Going()) {
      ok = false;
      break;
    }
    const size_t before = FAddedIds.size();
    TakeOver(oldNumber, record);
    if ((older.FAT != -1 || older.ExFAT != -1) && FAddedIds.size() > before)
      FOlderOf.push_back({FAddedIds.back(), older});
  }
  if (count > 0) TranslateTakenDrives();
  MapOlderGeometry();
  NoteRecords();
  return ok;
}

void TSaveAnalysisInfo::NoteRecords() {
  // The file keeps no notes: what a drive's own record says of its files
  // (a volume read from a start nothing confirms) is told again.
  TDrives& reg = drives();
  for (const TDriveAdded& a : FDrivesAdded)
    if (const TDriveInfo* d = reg.Get(a.NewNumber))
      if (const auto& notes = reg.Readers[d->FileSystem].RecordNotes)
        for (const std::string& text : notes(*d)) reg.AddOpenNote(d->Drive, text, true, TDrives::TNoteSource::Reader);
}

void TSaveAnalysisInfo::MapOlderGeometry() {
  // A drive of an older format reads its files only where its volume does
  // not use the clusters now: it names that volume again by the id the
  // volume has here. A volume the file did not bring back is none of these
  // drives: a value no drive has keeps every cluster of the files unread.
  TDrives& reg = drives();
  auto idOf = [&](int32_t oldNumber) -> uint64_t {
    if (oldNumber == -1) return 0;
    if (oldNumber >= 0)
      if (const TDriveInfo* x = reg.Get(Translate(oldNumber))) return x->Id;
    return UINT64_MAX;
  };
  for (const auto& [id, older] : FOlderOf)
    for (int32_t n = 0; n < reg.Count(); ++n)
      if (TDriveInfo* d = reg.Get(n); d && d->Id == id) {
        d->FATInfo.OlderGeometryOf = idOf(older.FAT);
        d->exFATInfo.OlderGeometryOf = idOf(older.ExFAT);
        break;
      }
  FOlderOf.clear();
}

bool TSaveAnalysisInfo::IsTaken(int32_t number) const {
  for (const TDriveAdded& a : FDrivesAdded)
    if (a.NewNumber == number) return true;
  return false;
}

int32_t TSaveAnalysisInfo::FindMatch(int32_t oldNumber, const TDriveInfo& record) const {
  const TDrives& reg = drives();
  if (const TDriveInfo* d = reg.Get(oldNumber); d && !IsTaken(oldNumber) && SameIdentity(*d, record))
    return oldNumber;
  for (int32_t n = 0; n < reg.Count(); ++n) {
    if (n == oldNumber || IsTaken(n)) continue;
    const TDriveInfo* d = reg.Get(n);
    if (d && d->IsSubDrive == record.IsSubDrive && SameIdentity(*d, record)) return n;
  }
  return -1;
}

void TSaveAnalysisInfo::RenumberAfterDeletion(const std::vector<uint64_t>& ids) {
  // Elements whose drive went with the deleted sub-drives leave the list:
  // their files have nowhere to go.
  TDrives& reg = drives();
  TDrivesAdded kept;
  std::vector<uint64_t> keptIds;
  std::vector<std::vector<int64_t>> keptClusters;
  for (size_t k = 0; k < FDrivesAdded.size(); ++k) {
    int32_t now = -1;
    for (int32_t n = 0; n < reg.Count(); ++n)
      if (reg.Get(n)->Id == ids[k]) {
        now = n;
        break;
      }
    if (now < 0) continue;
    kept.push_back({FDrivesAdded[k].OldNumber, now, FDrivesAdded[k].Replaced});
    keptIds.push_back(ids[k]);
    keptClusters.push_back(std::move(FFolderClusters[k]));
  }
  FDrivesAdded = std::move(kept);
  FAddedIds = std::move(keptIds);
  FFolderClusters = std::move(keptClusters);
}

void TSaveAnalysisInfo::TakeOver(int32_t oldNumber, TDriveInfo& record) {
  TDrives& reg = drives();
  const int32_t n = FindMatch(oldNumber, record);
  if (n >= 0) {
    const uint64_t id = reg.Get(n)->Id;
    if (OnCollapseDrive) OnCollapseDrive(n);
    if (reg.HasSubDrives(n)) {
      reg.DeleteSubdrives(n);
      RenumberAfterDeletion(std::vector<uint64_t>(FAddedIds));
    }
    int32_t now = -1;
    for (int32_t k = 0; k < reg.Count(); ++k)
      if (reg.Get(k)->Id == id) now = k;
    if (now < 0) return;
    files().Clear(now, false);
    TDriveInfo* d = reg.Get(now);
    // The drive keeps what names its device here and now, and the members
    // and volumes it is built of in this registry's numbering.
    record.Drive = d->Drive;
    record.DriveLetter = d->DriveLetter;
    record.LVMInfo = d->LVMInfo;
    record.RaidInfo.Disks = d->RaidInfo.Disks;
    // The members its set left out (older than the set, or marked faulty)
    // stay left out: the file does not hold them, and read as members of
    // their own they would list another state's bytes as the set's.
    record.RaidInfo.LeftOut = d->RaidInfo.LeftOut;
    record.ParentClusters = std::move(d->ParentClusters);
    record.Id = d->Id;
    record.DeviceGone = d->DeviceGone;
    FFolderClusters.push_back(record.FileFirstClusters);
    *d = std::move(record);
    FDrivesAdded.push_back({oldNumber, now, true});
    FAddedIds.push_back(d->Id);
    return;
  }
  bool mayAdd = false;
  if (record.IsSubDrive) {
    for (const TDriveAdded& a : FDrivesAdded) {
      const TDriveInfo* parent = reg.Get(a.NewNumber);
      if (parent && reg.HasSubDrives(a.NewNumber) && IsIntegerInArray(oldNumber, parent->SubDrives)) {
        mayAdd = true;
        break;
      }
    }
  } else {
    mayAdd = record.DriveTypes.Has(dtFound) || record.DriveTypes.Has(dtMounted) || record.DriveTypes.Has(dtVirtual);
  }
  if (!mayAdd) return;
  // The new record's own drive numbers are still the file's; they are
  // translated once every drive of the file has been handled.
  record.Id = 0;
  const int32_t m = reg.Add(record, false);
  if (m < 0) return;
  FDrivesAdded.push_back({oldNumber, m, false});
  FAddedIds.push_back(reg.Get(m)->Id);
  FFolderClusters.push_back(record.FileFirstClusters);
}

int32_t TSaveAnalysisInfo::Translate(int32_t oldNumber) const {
  if (!FTranslation.empty()) {
    const auto it = FTranslation.find(oldNumber);
    return it == FTranslation.end() ? -1 : it->second;
  }
  for (const TDriveAdded& a : FDrivesAdded)
    if (a.OldNumber == oldNumber) return a.NewNumber;
  return -1;
}

void TSaveAnalysisInfo::TranslateTakenDrives() {
  // Every drive number inside a record read from the file is one of the
  // writer's list: it becomes the drive that took its place here, or -1
  // (a list drops it) when that drive was not taken over. A replaced drive
  // kept its own members and LVM layout, already in this numbering.
  TDrives& reg = drives();
  // From here on the elements stay as they are: every file looks its drive
  // up here, the first element of an old number winning.
  FTranslation.clear();
  for (const TDriveAdded& a : FDrivesAdded) FTranslation.emplace(a.OldNumber, a.NewNumber);
  auto list = [&](std::vector<int32_t>& numbers) {
    std::vector<int32_t> out;
    for (int32_t v : numbers)
      if (const int32_t t = Translate(v); t >= 0) out.push_back(t);
    numbers = std::move(out);
  };
  auto raid = [&](TRaidInfo& r) {
    for (TRaidDisk& disk : r.Disks)
      if (disk.DriveNumber >= 0) disk.DriveNumber = Translate(disk.DriveNumber);
  };
  for (const TDriveAdded& a : FDrivesAdded) {
    TDriveInfo* d = reg.Get(a.NewNumber);
    if (!d) continue;
    list(d->SubDrives);
    list(d->Volumes);
    raid(d->DefaultRaidInfo);
    for (TWSSSegment& s : d->WSSInfo.Segments) raid(s.Raid);
    if (a.Replaced) continue;
    raid(d->RaidInfo);
    for (TLVMSegment& s : d->LVMInfo.Segments) {
      if (s.Stripe.DriveNumber >= 0) s.Stripe.DriveNumber = Translate(s.Stripe.DriveNumber);
      if (s.Thin.DriveNumber >= 0) s.Thin.DriveNumber = Translate(s.Thin.DriveNumber);
      raid(s.Raid);
    }
  }
}

bool TSaveAnalysisInfo::LoadFiles(TValueReader& r) {
  if (!r.Expect(kSectionMarker, sizeof kSectionMarker)) return false;
  const int64_t count = r.Int(4);
  if (!r.Ok()) return false;
  TFiles& list = files();
  TFolders* tree = folders();
  for (int64_t i = 0; i < count; ++i) {
    TFile f;
    TFiles::ClearInfo(f.FileInfo, 0);
    if (!ReadFileEntry(r, f, Thumbnails, FFileHasDataGone)) return false;
    TFileInfo& info = f.FileInfo;
    // A file saved without images says a thumbnail was made but holds none:
    // it is made again from the drive when the file is listed.
    TThumbnail& thumb = info.Thumbnail;
    if (!FFileHasImages && thumb.Received && !thumb.Broken && !thumb.Image)
      thumb.Received = false;
    const int32_t drive = TFiles::IsRootDir(info) ? -1 : Translate(info.aDriveNumber);
    if (drive >= 0) {
      info.aDriveNumber = drive;
      if (info.InnerDriveNumber >= 0) info.InnerDriveNumber = Translate(info.InnerDriveNumber);
      const int32_t added = list.Add(info, f.ParentCluster, true);
      const TDriveInfo* d = drives().Get(drive);
      if (added >= 0 && TFiles::IsDeepAnalyse(info) && d && d->FullAnalysed == aiNone && tree &&
          !tree->List.empty() && tree->List.back().Id == added)
        tree->AddNil(tree->List.back().Item);
    }
    ++FFilesAdded;
    if (SetProgressValue && count > 0) SetProgressValue(static_cast<double>(i) / static_cast<double>(count));
    if (!Going()) return false;
  }
  if (SetProgressValue) SetProgressValue(1);
  return true;
}

void TSaveAnalysisInfo::RestoreFolderClusters() {
  // Adding a drive's files again appends each folder's first cluster to the
  // drive's list; the list the file holds is the one the drive had, so it
  // is put back (otherwise every load would grow it).
  for (size_t k = 0; k < FDrivesAdded.size() && k < FFolderClusters.size(); ++k)
    if (TDriveInfo* d = drives().Get(FDrivesAdded[k].NewNumber)) d->FileFirstClusters = FFolderClusters[k];
}

void TSaveAnalysisInfo::AnnounceDrives() {
  TDrives& reg = drives();
  TFolders* tree = folders();
  for (const TDriveAdded& a : FDrivesAdded) {
    if (!a.Replaced && reg.OnAdded) reg.OnAdded(a.NewNumber);
    if (tree) tree->FillDriveNodes(tree->GetDriveRootItem(a.NewNumber));
    ApplicationProcessMessages();
  }
}

void TSaveAnalysisInfo::ShowResult(bool isLoad) {
  FMissingImages = 0;
  if (FOperationResult && !FDrivesAdded.empty()) {
    // A drive whose image is gone is listed apart, not among the restored
    // ones: its files can be seen, never read.
    std::string restored, missing;
    for (const TDriveAdded& a : FDrivesAdded) {
      const TDriveInfo* d = drives().Get(a.NewNumber);
      const std::string caption = d ? d->Caption : std::string();
      const std::string source = d && isLoad && General ? General->DeviceMap.PathOf(d->Drive) : std::string();
      struct stat st {};
      if (!source.empty() && source[0] == '/' && ::stat(source.c_str(), &st) != 0) {
        ++FMissingImages;
        std::string note = T(13);
        const size_t at = note.find("%s");
        if (at != std::string::npos) note.replace(at, 2, source);
        missing += "\n" + caption + " - " + note;
      } else {
        restored += "\n" + caption;
      }
    }
    if (!ShowMessage) return;
    std::string text = isLoad ? T(8) : T(6);
    if (!restored.empty()) text += (isLoad ? "\n" + T(9) + "\n" : "\n") + restored;
    if (!missing.empty()) text += "\n" + missing;
    ShowMessage(text, true);
    return;
  }
  if (!ShowMessage) return;
  if (FCanAbort) return;
  std::string text = isLoad ? T(10) : T(7);
  if (isLoad && FIncorrectVersion) text += "\n" + T(11);
  else if (!FError.empty()) text += "\n" + FFileName + ": " + FError;
  ShowMessage(text, false);
}
