// Directory tables and the analysis: every table the object table names is
// read as a directory table (one row per file, per subdirectory and one for
// the directory itself, deleted rows from the pages' free space included),
// same-named rows of a directory are merged, and the entries are reported
// once the walk is done. A second pass looks page by page for directory
// pages the object table no longer names.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/refs/e_uReFS.h"

namespace {

// 31 December 9999 in Windows file time: later values are not times.
constexpr uint64_t MAX_FILE_TIME = 2650467743999999999ULL;

TDateTime RowTime(TBytesView v, int64_t off) {
  const uint64_t t = v.LE64(off);
  if (t == 0 || t > MAX_FILE_TIME) return 0;
  return UTCToLocal(FileTimeToDateTime(t));
}

// Times in the order creation, modification, metadata change, access.
void ReadTimes(TBytesView v, int64_t off, TTimeStamp& ts) {
  ts.dtCreated = RowTime(v, off);
  ts.dtModified = RowTime(v, off + 8);
  ts.dtMetadataModified = RowTime(v, off + 16);
  ts.dtAccessed = RowTime(v, off + 24);
}

TAtributes DecodeAttributes(uint32_t a) {
  TAtributes r;
  r.blnReadOnly = a & 0x1;
  r.blnHidden = a & 0x2;
  r.blnSystem = a & 0x4;
  r.blnArchive = a & 0x20;
  r.blnCompressed = a & 0x800;
  r.blnEncrypted = a & 0x4000;
  return r;
}

int64_t ParentOf(int64_t tableID) { return tableID == TReFS::OBJ_ROOT ? FC_ROOT : tableID; }

std::string IndexKey(int64_t parent, const std::string& name) {
  return std::to_string(parent) + '\x01' + name;
}

void Append(TReFS::TCollected& files, TFile&& f) {
  files.Index[IndexKey(f.ParentCluster, f.FileInfo.strName)] = files.List.size();
  files.List.push_back(std::move(f));
}

// A row read again where its entry was already collected. A deleted row is an
// older state of the entry: it never overwrites what a live row said, so a
// stale copy in free space cannot change a live file's size or times.
void TakeFields(TFileInfo& e, const TFileInfo& from, bool copySize) {
  if (from.blnDeleted && !e.blnDeleted) return;
  e.blnFolder = from.blnFolder;
  if (copySize) e.aSize = from.aSize;
  e.Atributes = from.Atributes;
  e.TimeStamp = from.TimeStamp;
}

// A file or subdirectory row: a live row makes the entry live (and, for a
// file, names its page); a deleted one gives its page only to an entry that
// has none.
void Merge(TFile& into, const TFile& from, bool copySize, int64_t page) {
  TFileInfo& e = into.FileInfo;
  TakeFields(e, from.FileInfo, copySize);
  const bool live = !from.FileInfo.blnDeleted;
  if (live) e.blnDeleted = false;
  if (page < 0) return;
  if (live || e.FirstClusters.empty()) e.FirstClusters = {page};
}

// A file or subdirectory row's entry, named by the key after its type.
TFile NamedEntry(TBytesView rv, const TReFS::TRowHeader& rh, bool folder, bool deleted, int64_t tableID) {
  TFile f;
  TFiles::ClearInfo(f.FileInfo, -1);
  f.ParentCluster = ParentOf(tableID);
  f.FileInfo.blnFolder = folder;
  f.FileInfo.blnDeleted = deleted;
  f.FileInfo.strName = BytesToString(TTextEncoding::Utf16LE, rv, rh.KeyOffset + 4, rh.KeyLength - 4);
  return f;
}

void FileRow(TBytesView rv, const TReFS::TRowHeader& rh, bool deleted, bool v1, int64_t tableID, int64_t page,
             TReFS::TCollected& files) {
  TFile f = NamedEntry(rv, rh, false, deleted, tableID);
  if (f.FileInfo.strName.empty()) return;
  f.FileInfo.FirstClusters = {page};
  const int64_t value = rh.ValueOffset;
  const int64_t fixed = value + rv.LE16(value + 4);
  ReadTimes(rv, fixed, f.FileInfo.TimeStamp);
  f.FileInfo.Atributes = DecodeAttributes(rv.LE32(fixed + 32));
  f.FileInfo.aSize = static_cast<int64_t>(rv.LE64(fixed + (v1 ? 64 : 48)));
  if (f.FileInfo.aSize < 0) f.FileInfo.aSize = 0;
  f.FileInfo.FirstCluster = static_cast<int64_t>(rv.LE64(fixed + (v1 ? 48 : 88)));
  const int64_t same = TReFS::FindSameFile(files, f.ParentCluster, f.FileInfo.strName);
  if (same >= 0) Merge(files.List[static_cast<size_t>(same)], f, true, page);
  else Append(files, std::move(f));
}

void SubdirectoryRow(TBytesView rv, const TReFS::TRowHeader& rh, bool deleted, bool v1, int64_t tableID,
                     TReFS::TCollected& files) {
  const int64_t value = rh.ValueOffset;
  TFile f = NamedEntry(rv, rh, true, deleted, tableID);
  if (f.FileInfo.strName.empty()) return;
  f.FileInfo.FirstCluster = static_cast<int64_t>(rv.LE64(value + (v1 ? 0 : 8)));
  ReadTimes(rv, value + 16, f.FileInfo.TimeStamp);
  f.FileInfo.Atributes = DecodeAttributes(rv.LE32(value + 32));
  const int64_t same = TReFS::FindSameFile(files, f.ParentCluster, f.FileInfo.strName);
  if (same >= 0) Merge(files.List[static_cast<size_t>(same)], f, false, -1);
  else Append(files, std::move(f));
}

void SelfRow(TBytesView rv, const TReFS::TRowHeader& rh, bool deleted, bool v1, int64_t tableID, int64_t page,
             TReFS::TCollected& files) {
  if (tableID == TReFS::OBJ_ROOT) return;
  const int64_t value = rh.ValueOffset;
  TFile f;
  TFiles::ClearInfo(f.FileInfo, -1);
  f.FileInfo.FirstCluster = tableID;
  f.FileInfo.FirstClusters = {page};
  f.FileInfo.blnFolder = true;
  f.FileInfo.blnDeleted = deleted;
  const int64_t fixed = value + rv.LE16(value + 4);
  ReadTimes(rv, fixed, f.FileInfo.TimeStamp);
  f.FileInfo.Atributes = DecodeAttributes(rv.LE32(fixed + 32));
  // The embedded table's link row names the directory and its parent.
  const int64_t base = value + rv.LE32(value);
  TReFS::TIndexHeader h;
  if (!TReFS::ReadIndexHeader(rv, base, h)) return;
  TReFS::TAnalysedValues rows;
  TReFS::ReadNodeRows(rv, base, -1, h, rows, true);
  bool named = false;
  for (const TReFS::TAnalysedValue& row : rows) {
    const TBytesView lv(row.Data);
    TReFS::TRowHeader lh;
    if (!TReFS::ReadRowHeader(lv, 0, lh) || lv.LE16(lh.KeyOffset + 8) != TReFS::ATTR_DIR_LINK) continue;
    const int64_t v = lh.ValueOffset;
    const int64_t b = v + lv.LE16(v + 8);
    const int64_t chars = lv.LE16(b + 72);
    f.FileInfo.strName = BytesToString(TTextEncoding::Utf16LE, lv, static_cast<int32_t>(b + 82),
                                       static_cast<int32_t>(chars * 2));
    f.ParentCluster = ParentOf(static_cast<int64_t>(lv.LE64(b + (v1 ? 0 : 8))));
    named = true;
    break;
  }
  if (!named || f.FileInfo.strName.empty()) return;
  const int64_t same = TReFS::FindSameFile(files, f.ParentCluster, f.FileInfo.strName);
  if (same < 0) {
    Append(files, std::move(f));
    return;
  }
  // The directory's own record leaves its listed state to the row in its parent.
  TFileInfo& e = files.List[static_cast<size_t>(same)].FileInfo;
  TakeFields(e, f.FileInfo, false);
  if (e.blnDeleted || e.FirstClusters.empty()) e.FirstClusters = {page};
}

}  // namespace

int64_t TReFS::FindSameFile(const TCollected& AFiles, int64_t AParent, const std::string& AName) {
  auto it = AFiles.Index.find(IndexKey(AParent, AName));
  return it == AFiles.Index.end() ? -1 : static_cast<int64_t>(it->second);
}

bool TReFS::ParseDirectoryRow(TBytesView rv, bool ADeleted, bool AVersion1, int64_t ATableID, int64_t APage,
                              TCollected& AFiles) {
  TRowHeader rh;
  if (!ReadRowHeader(rv, 0, rh) || rh.KeyLength < 4 || !rv.Contains(rh.KeyOffset, 4)) return false;
  switch (rv.LE32(rh.KeyOffset)) {
    case ROW_SELF:
      SelfRow(rv, rh, ADeleted, AVersion1, ATableID, APage, AFiles);
      return true;
    case ROW_FILE:
      FileRow(rv, rh, ADeleted, AVersion1, ATableID, APage, AFiles);
      return true;
    case ROW_SUBDIR:
      SubdirectoryRow(rv, rh, ADeleted, AVersion1, ATableID, AFiles);
      return true;
    default:
      return false;
  }
}

void TReFS::DoBeforeAnalyse(PDriveInfo) { FAnalysedBlocks.clear(); }
void TReFS::DoAfterAnalyse(PDriveInfo) { FAnalysedBlocks.clear(); }

void TReFS::AnalyseSystem(int32_t ADriveNumber) {
  PDriveInfo d = StartAnalyse(*this, Drives, ADriveNumber);
  if (!d) return;
  const bool whole = RunAnalysisStep(Drives, ADriveNumber, [&] { RunVolumeAnalysis(ADriveNumber, true); });
  DoAfterAnalyse(d);
  d = Drives->Get(ADriveNumber);
  if (d && whole && AnalyseRunning) {
    d->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1);
  }
}

void TReFS::RunVolumeAnalysis(int32_t ADriveNumber, bool AShowProgress) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  TCollected files;
  WalkObjectTables(d, files, AShowProgress);
  if (AnalyseRunning) AddCollectedFiles(ADriveNumber, files, false);
  if (!AnalyseRunning) return;
  d = Drives->Get(ADriveNumber);
  if (!d) return;
  ScanLostPages(d, files, AShowProgress);
  if (AnalyseRunning) AddCollectedFiles(ADriveNumber, files, true);
}

void TReFS::WalkObjectTables(PDriveInfo d, TCollected& files, bool AShowProgress) {
  const auto table = d->ReFSInfo.ObjectIDTable;
  const size_t n = table.size();
  for (size_t i = 0; i < n; ++i) {
    ParseDirectoryTable(d, files, table[i].Deleted, false, table[i].Block);
    if (AShowProgress && OnAnalyseProgressChanged)
      OnAnalyseProgressChanged(static_cast<double>(i + 1) / static_cast<double>(n) * 0.9);
    ApplicationProcessMessages();
    if (!AnalyseRunning) return;
  }
}

bool TReFS::ParseDirectoryTable(PDriveInfo d, TCollected& AFiles, bool ADeleted, bool ADirect, int64_t ACluster) {
  bool any = false;
  TPointers pointers;
  CollectLeafPointers(d, ADirect, ACluster, ADeleted, pointers, 255);
  ApplicationProcessMessages();
  if (!AnalyseRunning) return false;
  const bool v1 = IsV1(d);
  std::vector<uint8_t> page;
  TAnalysedValues rows;
  for (const TPointer& p : pointers) {
    // A pointer of a walk that started at a real cluster is real already:
    // translating it again would land on another page.
    const int64_t cluster = ADirect ? p.Block : TranslateCluster(d, p.Block);
    ReadPage(d, true, page, cluster);
    const TBytesView v(page);
    TPageHeader ph;
    if (!IsMetadataPage(d->ReFSInfo.FSMajorVersion, v, 0, SIG_NODE, ph)) continue;
    TIndexRoot root;
    TIndexHeader h;
    const int32_t hs = PageHeaderSize(d);
    if (!ReadIndexRoot(v, hs, root) || !ReadIndexHeader(v, hs + root.Size, h)) break;
    if (h.Level == 0) {
      InsertSortedInt64(FAnalysedBlocks, true, cluster);
      ReadNodeRows(v, hs + root.Size, -1, h, rows);
      for (const TAnalysedValue& row : rows)
        if (ParseDirectoryRow(row.Data, p.Deleted || row.Deleted, v1, ph.TableID, cluster, AFiles)) any = true;
    }
    ApplicationProcessMessages();
    if (!AnalyseRunning) break;
  }
  return any;
}

void TReFS::AddCollectedFiles(int32_t ADriveNumber, TCollected& files, bool ACheckAdded) {
  if (!Files) return;
  // The latest listed folder of each first cluster among this drive's last
  // entries decides whether a live file under it stays live.
  std::unordered_map<int64_t, bool> latestFolderDeleted;
  for (size_t i = Files->List.size(); i-- > 0;) {
    const TFileInfo& e = Files->List[i].FileInfo;
    if (e.aDriveNumber != ADriveNumber) break;
    if (e.blnFolder) latestFolderDeleted.emplace(e.FirstCluster, e.blnDeleted);
  }
  for (TFile& f : files.List) {
    f.FileInfo.aDriveNumber = ADriveNumber;
    if (ACheckAdded && Files->IsAdded(f.FileInfo, f.ParentCluster)) continue;
    if (!f.FileInfo.blnDeleted) {
      auto it = latestFolderDeleted.find(f.ParentCluster);
      if (it != latestFolderDeleted.end() && it->second) f.FileInfo.blnDeleted = true;
    }
    const int32_t before = Files->Count();
    Files->Add(f.FileInfo, f.ParentCluster, true);
    if (Files->Count() > before && f.FileInfo.blnFolder)
      latestFolderDeleted[f.FileInfo.FirstCluster] = f.FileInfo.blnDeleted;
    ApplicationProcessMessages();
    if (!AnalyseRunning) break;
  }
  files.Clear();
}

void TReFS::ScanLostPages(PDriveInfo d, TCollected& files, bool AShowProgress) {
  std::vector<int64_t> roots;
  for (const TReFSObjectIDValue& e : d->ReFSInfo.ObjectIDTable)
    InsertSortedInt64(roots, true, TranslateCluster(d, e.Block));
  const int64_t start = (!roots.empty() && roots.front() >= 30) ? roots.front() : 30;
  const int64_t spc = d->ReFSInfo.SectorsPerCluster;
  if (spc <= 0) return;
  const int64_t end = d->SectorsCount / spc;
  const int64_t cs = ClusterSize(d);
  const int64_t ps = PageSize(d);
  const int64_t step = ps / cs + (ps % cs != 0 ? 1 : 0);
  int32_t misses = 0, longest = 0;
  // Only pages that lie whole inside the volume: one running past its end
  // would read what follows the volume, or report its missing sectors as
  // unreadable ones.
  for (int64_t c = start; c + step <= end; c += step) {
    if (!InsertSortedInt64(roots, false, c)) {
      if (ParseDirectoryTable(d, files, true, true, c)) {
        misses = 0;
      } else {
        ++misses;
        longest = std::max(longest, misses);
        if (misses > MAX_LOST_MISSES) break;
        if (AShowProgress && OnAnalyseProgressChanged)
          OnAnalyseProgressChanged(0.9 + 0.1 * std::min(static_cast<double>(longest) / MAX_LOST_MISSES, 1.0));
      }
    }
    ApplicationProcessMessages();
    if (!AnalyseRunning) break;
  }
}

void TReFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  if (!d || !GetDriveInfo(d)) return;
  DoBeforeAnalyse(d);
  try {
    TCollected files;
    if (ARootDirOnly) {
      for (int64_t object : {OBJ_ROOT, static_cast<int64_t>(0x520)}) {
        int64_t block = 0;
        if (LookupObjectID(d, object, block)) ParseDirectoryTable(d, files, false, false, block);
      }
    } else {
      WalkObjectTables(d, files, false);
    }
    const int32_t n = Drives ? Drives->IndexOf(d) : -1;
    bool canBreak = false;
    for (TFile& f : files.List) {
      if (ARootDirOnly && f.ParentCluster != FC_ROOT) continue;
      f.FileInfo.aDriveNumber = n;
      AResult.push_back(f);
      if (OnFilesGotten) OnFilesGotten(d, TFileArray{f}, canBreak);
      if (canBreak || !AnalyseRunning) break;
    }
  } catch (const std::exception& e) {
    NoteListingStopped(Drives, d, e);
  }
  DoAfterAnalyse(d);
}
