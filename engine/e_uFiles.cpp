#include "engine/e_uFiles.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uIcons.h"
#include "engine/e_uLanguage.h"
#include "engine/uFunctions.h"

TFiles* Files = nullptr;

void TFiles::ClearInfo(TFileInfo& AFile, int32_t ADriveNumber) {
  AFile = TFileInfo{};
  AFile.blnFolder = true;
  AFile.aDriveNumber = ADriveNumber;
  AFile.InnerDriveNumber = -1;
  AFile.FirstSector = -1;
  AFile.FirstClusterInfo = fciNormal;
  AFile.DataStartingSector = -1;
  AFile.IconIndex = -1;
}

// A file the full list could not take is lost to the user as surely as an
// unread one: the drive's record says the list stopped short (once; the
// registry keeps one copy of a note).
void TFiles::NoteListFull(const TDriveInfo* ADrive) {
  if (!Drives || !ADrive) return;
  try {
    Drives->AddOpenNote(ADrive->Drive,
                        "the list of found files is full: files of the " + TDrives::GetSystemNameBySystem(ADrive) +
                            " volume at sector " + std::to_string(ADrive->FirstSector) + " past it are not listed",
                        true, TDrives::TNoteSource::Reader);
  } catch (const std::exception&) {
    // Memory is what ran out: the flag the caller gets still says so.
  }
}

int32_t TFiles::Add(const TFileInfo& AFileInfo, int64_t ParentCluster, bool& RamFull,
                    bool CanIncFoundCount) {
  RamFull = false;
  int32_t n = -1;
  PDriveInfo drive = nullptr;
  try {
    // A folder that names itself as its parent would make the tree a loop.
    if (AFileInfo.blnFolder && AFileInfo.FirstCluster == ParentCluster) return -1;
    if (OnCanBeAdded && !OnCanBeAdded(AFileInfo)) return -1;
    // An entry of a drive the registry does not have could never be listed,
    // cleared or renumbered with its drive.
    if (Drives) {
      drive = Drives->Get(AFileInfo.aDriveNumber);
      if (!drive) return -1;
    }
    if (IsFullAnalyse()) {
      const int32_t dup = GetAddedNumber(AFileInfo, ParentCluster);
      if (dup >= 0) return dup;
    }
    if (static_cast<int64_t>(List.size()) >= Capacity) {
      RamFull = true;
      NoteListFull(drive);
      return -1;
    }
    try {
      // Copy-constructed: a name assigned into an empty string takes twice
      // the short-string room, a copy exactly its length (16 bytes a file).
      List.push_back(TFile{ParentCluster, AFileInfo});
    } catch (const std::bad_alloc&) {
      RamFull = true;
      NoteListFull(drive);
      return -1;
    }
    n = Count() - 1;
  } catch (const std::exception&) {
    return -1;
  }
  // From here on the entry is stored: whatever fails, the caller gets its
  // number and the counts stay in step with the list.
  TFileInfo& info = List.back().FileInfo;
  info.DefaultSize = info.aSize;
  if (info.blnFolder && info.IconIndex < 0) info.IconIndex = GetStandardIcon(itFolder, info.blnDeleted);
  try {
    if (OnAdded) OnAdded(n);
  } catch (const std::exception&) {
    // The window's own trouble: the entry is listed all the same.
  }
  const bool folder = info.blnFolder;
  const bool deep = info.aDeepAnalyse;
  try {
    if (drive) {
      if (folder) drive->FileFirstClusters.push_back(info.FirstCluster);
      TDrives::AddParentCluster(drive, ParentCluster, n);
    }
  } catch (const std::exception& e) {
    // Entries are found only through their parent's index: one left out of
    // it is stored but never shown, and the drive's record says so.
    NoteNotShown(Drives, drive, "files", e);
  }
  if (CanIncFoundCount) ++FoundCount;
  try {
    if (CanIncFoundCount && folder && Folders.IncFoundCount) Folders.IncFoundCount();
    if (deep && folder && Folders.AddDeep) Folders.AddDeep(n);
  } catch (const std::exception&) {
    // The folder model tells its own failures; the entry stays listed.
  }
  return n;
}

int32_t TFiles::Add(const TFileInfo& AFileInfo, int64_t ParentCluster, bool CanIncFoundCount) {
  bool ramFull = false;
  return Add(AFileInfo, ParentCluster, ramFull, CanIncFoundCount);
}

uint64_t TFiles::DuplicateKey(int64_t parent, const TFileInfo& f) {
  uint64_t h = std::hash<std::string>{}(f.strName);
  auto mix = [&h](uint64_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  mix(static_cast<uint64_t>(parent));
  mix(f.blnFolder ? 2u : 0u);
  return h;
}

void TFiles::IndexForDuplicates() const {
  if (List.Epoch() != dupEpoch_ || List.size() < dupIndexed_) {
    dup_.clear();
    dupIndexed_ = 0;
  }
  // The keys are not kept: they are worked out again from the entries, as
  // often as the table grows.
  const auto hashOf = [this](size_t n) { return DuplicateKey(List[n].ParentCluster, List[n].FileInfo); };
  for (; dupIndexed_ < List.size(); ++dupIndexed_)
    if (!dup_.Add(hashOf(dupIndexed_), dupIndexed_, hashOf)) break;
  dupEpoch_ = List.Epoch();
}

int32_t TFiles::GetAddedNumber(const TFileInfo& AFileInfo, int64_t AParentCluster) const {
  try {
    if (!Drives) return -1;
    const TDriveInfo* drive = Drives->Get(AFileInfo.aDriveNumber);
    if (!drive) return -1;
    IndexForDuplicates();
    int32_t best = -1;
    // Every entry of the key lies in the probe run of its hash; the lowest
    // number that counts as the same wins.
    dup_.ForEach(DuplicateKey(AParentCluster, AFileInfo), [&](size_t p) {
      const auto n = static_cast<int32_t>(p);
      const TFile* f = Get(n);
      if (!f || f->ParentCluster != AParentCluster) return false;
      const TFileInfo& o = f->FileInfo;
      if (o.aDriveNumber != AFileInfo.aDriveNumber) return false;
      const bool sameData = o.FirstCluster == AFileInfo.FirstCluster ||
                            (AFileInfo.DataStartingSector >= 0 &&
                             AFileInfo.DataStartingSector == o.DataStartingSector);
      if (sameData && o.blnFolder == AFileInfo.blnFolder && o.strName == AFileInfo.strName &&
          (best < 0 || n < best))
        best = n;
      return false;
    });
    return best;
  } catch (const std::exception&) {
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Removing entries

namespace {

// Removes the marked entries from the list in one pass and renumbers every
// drive's index: numbers of removed entries leave it, the others drop by
// the count of removed entries below them. runs are [index, count], highest
// first, as the folder model is told of them.
void RemoveMarked(TFiles& files, const std::vector<uint8_t>& removed,
                  const std::vector<std::pair<int64_t, int64_t>>& runs) {
  if (runs.empty()) return;
  const size_t n = files.List.size();
  std::vector<int32_t> renumber(n, -1);
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (removed[i]) continue;
    renumber[i] = static_cast<int32_t>(out);
    if (out != i) files.List[out] = std::move(files.List[i]);
    ++out;
  }
  files.List.resize(out);
  if (Drives) {
    for (auto& d : Drives->List)
      for (TParentClusterInfo& e : d->ParentClusters) {
        size_t w = 0;
        for (int64_t f : e.Files) {
          // Numbers outside the list were never valid; they go too.
          if (f < 0 || static_cast<size_t>(f) >= n || renumber[static_cast<size_t>(f)] < 0)
            continue;
          e.Files[w++] = renumber[static_cast<size_t>(f)];
        }
        e.Files.resize(w);
      }
  }
  if (files.Folders.ShiftFileNumbers)
    for (const auto& [index, count] : runs) files.Folders.ShiftFileNumbers(index, count);
}

}  // namespace

void TFiles::DeleteRun(int64_t Index, int64_t Count) {
  if (Count <= 0 || IsWrongNumber(Index) || IsWrongNumber(Index + Count - 1)) return;
  std::vector<uint8_t> removed(List.size(), 0);
  std::fill(removed.begin() + Index, removed.begin() + Index + Count, 1);
  RemoveMarked(*this, removed, {{Index, Count}});
  dupEpoch_ = ~uint64_t{0};  // numbers moved: the duplicate index is rebuilt
}

void TFiles::DeleteFiles(int64_t Index, int64_t Count) {
  try {
    DeleteRun(Index, Count);
  } catch (const std::exception&) {
  }
}

namespace {

// The marked entries as runs of consecutive numbers, highest first.
std::vector<std::pair<int64_t, int64_t>> RunsOf(const std::vector<uint8_t>& removed) {
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (int64_t i = static_cast<int64_t>(removed.size()) - 1; i >= 0;) {
    if (!removed[static_cast<size_t>(i)]) {
      --i;
      continue;
    }
    int64_t start = i;
    while (start > 0 && removed[static_cast<size_t>(start - 1)]) --start;
    runs.emplace_back(start, i - start + 1);
    i = start - 1;
  }
  return runs;
}

}  // namespace

void TFiles::Clear(int32_t ADriveNumber, bool ADeleteDrive) {
  try {
    if (OnBeforeCleared) OnBeforeCleared(ADriveNumber);
    if (Drives) {
      if (PDriveInfo d = Drives->Get(ADriveNumber)) {
        d->Analysed = aiNone;
        d->FullAnalysed = aiNone;
        TDrives::ClearParentClusters(d);
      }
    }
    if (Folders.ClearDriveNodes) Folders.ClearDriveNodes(ADriveNumber, ADeleteDrive);
    std::vector<uint8_t> removed(List.size(), 0);
    for (size_t i = 0; i < List.size(); ++i) {
      const TFile& f = List[i];
      if (f.FileInfo.aDriveNumber != ADriveNumber) continue;
      // Root entries (the drive's own and custom folders') stay for a new
      // analysis of the same drive.
      if (!ADeleteDrive && f.ParentCluster == FC_UNSELECTED) continue;
      removed[i] = 1;
    }
    RemoveMarked(*this, removed, RunsOf(removed));
    dupEpoch_ = ~uint64_t{0};
    if (ADeleteDrive)
      for (TFile& f : List)
        if (f.FileInfo.aDriveNumber > ADriveNumber) --f.FileInfo.aDriveNumber;
    if (Drives && Drives->Current == ADriveNumber && OnRefreshFileList) OnRefreshFileList();
  } catch (const std::exception&) {
  }
}

void TFiles::ClearDeep(int32_t ADriveNumber) {
  try {
    if (OnBeforeDeepCleared) OnBeforeDeepCleared(ADriveNumber);
    if (Drives)
      if (PDriveInfo d = Drives->Get(ADriveNumber)) d->FullAnalysed = aiNone;
    if (Folders.ClearDeepNodes) Folders.ClearDeepNodes(ADriveNumber);
    std::vector<uint8_t> removed(List.size(), 0);
    for (size_t i = 0; i < List.size(); ++i) {
      const TFileInfo& f = List[i].FileInfo;
      if (f.aDriveNumber == ADriveNumber && f.aDeepAnalyse && f.FirstCluster != FC_DEEP_ANALYSE)
        removed[i] = 1;
    }
    RemoveMarked(*this, removed, RunsOf(removed));
    dupEpoch_ = ~uint64_t{0};
    if (Drives && Drives->Current == ADriveNumber && OnRefreshFileList) OnRefreshFileList();
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------
// Queries

int32_t TFiles::GetCustomFolder(int32_t AFileNumber) const {
  try {
    if (IsWrongNumber(AFileNumber) || !Folders.GetCustomFolder) return -1;
    return Folders.GetCustomFolder(AFileNumber);
  } catch (const std::exception&) {
    return -1;
  }
}

bool TFiles::IsRecycleBin(const TFile& AFile, int64_t ParentCluster) {
  if (!AFile.FileInfo.blnFolder || AFile.ParentCluster != ParentCluster) return false;
  const std::string name = UpperAscii(AFile.FileInfo.strName);
  for (const char* n : {"$RECYCLE.BIN", "RECYCLER", "?ECYCLER", ".TRASHES"})
    if (name == n) return true;
  return name.rfind(".TRASH-", 0) == 0;
}

int64_t TFiles::GetSizeOnDisk(const TFile& AFile) const {
  try {
    if (OnGetSizeOnDisk) {
      const int64_t s = OnGetSizeOnDisk(AFile);
      if (s >= 0) return s;
    }
  } catch (const std::exception&) {
  }
  return AFile.FileInfo.aSize;
}

std::string TFiles::GetSizeInKB(int64_t AFileNumber) const {
  const TFile* f = Get(AFileNumber);
  if (!f || f->FileInfo.blnFolder) return {};
  try {
    const int64_t s = f->FileInfo.aSize;
    // Halves round away from zero; the magnitude is unsigned so every
    // 64-bit size has one.
    const uint64_t m = s < 0 ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
    // A file that holds bytes never reads as "0 KB", which says empty: the
    // smallest files show as 1 KB.
    const auto k = std::max<int64_t>(static_cast<int64_t>(m / 1024 + (m % 1024 >= 512 ? 1 : 0)), m > 0 ? 1 : 0);
    const int64_t kb = s < 0 ? -k : k;
    return FormatThousands(kb) + " " + LanguageText(e_General, 1);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<std::string> TFiles::GetPropertiesList(const TFile& AFile) {
  std::vector<std::string> out;
  try {
    const TAtributes& a = AFile.FileInfo.Atributes;
    const bool set[] = {a.blnReadOnly, a.blnHidden,     a.blnSystem,
                        a.blnArchive,  a.blnCompressed, a.blnEncrypted};
    for (int i = 0; i < 6; ++i)
      if (set[i]) out.push_back(LanguageText(e_Files, 5 + i));
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

std::string TFiles::GetProperties(const TFile& AFile) {
  std::string out;
  for (const std::string& t : GetPropertiesList(AFile)) out += out.empty() ? t : ", " + t;
  return out;
}

void TFiles::UpdateIcon(TFileInfo& AFile) {
  if (AFile.blnFolder) {
    if (AFile.IconIndex < 0)
      AFile.IconIndex = AFile.blnDeleted ? StandardIcons.FolderDeleted : StandardIcons.FolderNormal;
    return;
  }
  bool got = false;
  try {
    if (SystemIcons.GetFileIcon) {
      AFile.IconIndex = SystemIcons.GetFileIcon(AFile.strName, AFile.blnDeleted);
      got = true;
    }
  } catch (const std::exception&) {
  }
  if (!got && AFile.IconIndex < 0)
    AFile.IconIndex = AFile.blnDeleted ? StandardIcons.FileDeleted : StandardIcons.FileNormal;
}

int32_t TFiles::RightName(const std::string& AFileName) {
  for (char c : std::string("\\/:*?\"<>|")) {
    const size_t p = AFileName.find(c);
    if (p != std::string::npos) return static_cast<int32_t>(p + 1);
  }
  return 0;
}
