// The ReiserFS analysis: every node of the S+tree from the root, then every
// journal block tried as a node. A leaf is a run of items sorted by key, so
// the items of one object follow each other: an object is complete when the
// next one starts, and is listed as soon as a directory item has named it.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/reiserfs/e_uReiserFS.h"

namespace {

// Item types of the old key format (the 4 bytes at 12 of the key).
constexpr uint32_t kOldStatData = 0;
constexpr uint32_t kOldDirectory = 500;
constexpr uint32_t kOldIndirect = 0xFFFFFFFE;
constexpr uint32_t kOldDirect = 0xFFFFFFFF;

// Stat data: the old one is 32 bytes long, with 32-bit size and times.
constexpr int64_t kOldStatDataLength = 32;
constexpr int64_t kSdMode = 0;
constexpr int64_t kSdSize = 8;
constexpr int64_t kOldSdAccessed = 12, kOldSdModified = 16, kOldSdChanged = 20;
constexpr int64_t kNewSdAccessed = 24, kNewSdModified = 28, kNewSdChanged = 32;
constexpr uint16_t kKindDirectory = 4, kKindRegular = 8, kKindLink = 10;

// Directory entry head fields.
constexpr int64_t kEntryDirID = 4, kEntryObjectID = 8, kEntryLocation = 12;

// Levels above this are not a tree this format makes.
constexpr int kMaxLevel = 32;

}  // namespace

TReiserFS::TBlockHead TReiserFS::ReadBlockHead(const TDriveInfo* d, TBytesView buf, int64_t o) {
  TBlockHead h;
  h.Level = buf.LE16(o);
  h.Count = buf.LE16(o + 2);
  h.FreeSpace = buf.LE16(o + 4);
  h.Valid = h.Count != 0 && buf.Contains(o + 8, 16);
  if (h.Valid && d) {
    const int64_t bs = d->ReiserFSInfo.BlockSize;
    h.Valid = h.Count <= bs / ITEM_HEAD_SIZE && h.FreeSpace < bs;
  }
  for (int64_t i = 0; h.Valid && i < 16; ++i)
    if (buf.U8(o + 8 + i) != 0) h.Valid = false;
  return h;
}

void TReiserFS::ReadPointers(TBytesView buf, int64_t o, uint16_t ACount, TPointers& AResult) {
  AResult.clear();
  const int64_t first = o + int64_t{ACount} * KEY_SIZE;
  // Slots past the live count are read too, up to the first empty one: the
  // free space of a node keeps pointers to children it had before.
  for (int64_t i = 0;; ++i) {
    const int64_t at = first + i * POINTER_SIZE;
    if (!buf.Contains(at, POINTER_SIZE)) break;
    TPointer p;
    p.Block = buf.LE32(at);
    p.Size = buf.LE16(at + 4);
    if (p.Block == 0) {
      if (i >= ACount) break;
      continue;
    }
    AResult.push_back(p);
  }
}

void TReiserFS::ReadLeafHeaders(TBytesView buf, int64_t o, uint16_t ACount, TLeafHeaders& AResult) {
  AResult.clear();
  for (int64_t i = 0; i < ACount; ++i) {
    const int64_t at = o + i * ITEM_HEAD_SIZE;
    if (!buf.Contains(at, ITEM_HEAD_SIZE)) break;
    TLeafHeader h;
    h.Key.ParentID = buf.LE32(at);
    h.Key.ObjectID = buf.LE32(at + 4);
    h.Count = buf.LE16(at + 16);
    h.Length = buf.LE16(at + 18);
    h.Offset = buf.LE16(at + 20);
    h.Version = buf.LE16(at + 22);
    if (h.Version == 0) {
      switch (buf.LE32(at + 12)) {
        case kOldStatData: h.Key.AType = itStatData; break;
        case kOldDirectory: h.Key.AType = itDirectory; break;
        case kOldIndirect: h.Key.AType = itIndirect; break;
        case kOldDirect: h.Key.AType = itDirect; break;
        default: h.Key.AType = itOther;
      }
    } else {
      // The new key keeps the type in the top four bits of its offset field.
      switch (buf.U8(at + 15) >> 4) {
        case 0: h.Key.AType = itStatData; break;
        case 1: h.Key.AType = itIndirect; break;
        case 2: h.Key.AType = itDirect; break;
        case 3: h.Key.AType = itDirectory; break;
        default: h.Key.AType = itOther;
      }
    }
    AResult.push_back(h);
  }
}

void TReiserFS::ReadDirectoryHeaders(TBytesView item, uint16_t ACount, TDirectoryHeaders& AResult) {
  AResult.clear();
  for (int64_t i = 0; i < ACount; ++i) {
    const int64_t at = i * ENTRY_HEAD_SIZE;
    if (!item.Contains(at, ENTRY_HEAD_SIZE)) break;
    TDirectoryHeader h;
    h.ParentID = item.LE32(at + kEntryDirID);
    h.ObjectID = item.LE32(at + kEntryObjectID);
    h.NameOffset = item.LE16(at + kEntryLocation);
    AResult.push_back(h);
  }
}

void TReiserFS::DoBeforeAnalyse(PDriveInfo) {
  FAnalysedBlocks.clear();
  FAnalysedFiles.clear();
  FAnalysedNames.clear();
  FNameIndex.clear();
}

void TReiserFS::DoAfterAnalyse(PDriveInfo) { DoBeforeAnalyse(nullptr); }

void TReiserFS::AnalyseSystem(int32_t ADriveNumber) {
  PDriveInfo d = StartAnalyse(*this, Drives, ADriveNumber);
  if (!d) return;
  FListing = nullptr;
  const bool whole = RunAnalysisStep(Drives, ADriveNumber, [&] {
    AnalyseTree(ADriveNumber, true);
    if (AnalyseRunning) AnalyseJournal(ADriveNumber, true);
    if (AnalyseRunning) AddRemainingFiles();
  });
  DoAfterAnalyse(d);
  if (whole && AnalyseRunning && (d = Drives->Get(ADriveNumber))) {
    d->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
  }
}

void TReiserFS::AnalyseTree(int32_t D, bool AProgress) {
  const TDriveInfo* d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return;
  FRootBlock = d->ReiserFSInfo.RootBlock;
  AnalyseBlock(D, FRootBlock, AProgress, false, kMaxLevel);
  if (FListing && FListing->Stopped()) return;
  if (!FAnalysedFiles.empty()) AddAnalysedFile(FAnalysedFiles.size() - 1, false);
  // A key keeps the folder an object was made in: a file moved into a
  // folder made after it sorts before the entry that names it now, so it is
  // named only once the whole tree is read, and it is as live as the rest.
  // Only names the live tree gave are known yet.
  for (size_t i = FAnalysedFiles.size(); i-- > 0 && !(FListing && FListing->Stopped());)
    if (i < FAnalysedFiles.size()) AddAnalysedFile(i, false);
}

void TReiserFS::AnalyseJournal(int32_t D, bool AProgress) {
  const TDriveInfo* d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return;
  const TReiserFSInfo r = d->ReiserFSInfo;
  if (r.JournalBlock == 0 || r.JournalSize == 0 || r.JournalSize >= r.TotalBlockCount) return;
  int64_t n = std::min<int64_t>(r.JournalSize, MAX_JOURNAL_BLOCKS);
  // A journal the superblock claims past the drive's end is walked only as
  // far as the drive goes.
  if (d->SectorsCount > 0 && d->BytesPerSector > 0 && r.BlockSize > 0) {
    const int64_t driveBlocks = d->SectorsCount / std::max<int64_t>(1, r.BlockSize / d->BytesPerSector);
    n = std::min<int64_t>(n, std::max<int64_t>(0, driveBlocks - int64_t{r.JournalBlock}));
  }
  for (int64_t k = 0; k < n; ++k) {
    AnalyseBlock(D, int64_t{r.JournalBlock} + k, AProgress, true, kMaxLevel);
    if (AProgress && OnAnalyseProgressChanged)
      OnAnalyseProgressChanged(0.95 + 0.05 * static_cast<double>(k + 1) / static_cast<double>(r.JournalSize));
    ApplicationProcessMessages();
    if (!AnalyseRunning) return;
  }
}

void TReiserFS::AddRemainingFiles() {
  for (size_t i = FAnalysedFiles.size(); i-- > 0;) {
    if (i >= FAnalysedFiles.size()) continue;
    AddAnalysedFile(i, true);
  }
}

void TReiserFS::AnalyseBlock(int32_t D, int64_t B, bool AProgress, bool ACheck, int ALevelLimit) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || B <= 0 || B >= d->ReiserFSInfo.TotalBlockCount) return;
  if (IsAnalysedBlock(FAnalysedBlocks, true, B)) return;
  std::vector<uint8_t> buf;
  ReadBlock(d, B, buf);
  ApplicationProcessMessages();
  if (Stopped() || buf.empty()) return;
  const TBlockHead h = ReadBlockHead(d, buf, 0);
  if (ACheck && !h.Valid) return;
  if (h.Level >= ALevelLimit) return;
  if (h.Level == 1)
    AnalyseLeafNode(D, B, ACheck, buf, h.Count);
  else
    AnalyseInternalNode(D, B, buf, h.Count, h.Level, AProgress, ACheck);
}

void TReiserFS::AnalyseInternalNode(int32_t D, int64_t B, TBytesView buf, uint16_t ACount, uint16_t ALevel,
                                    bool AProgress, bool ACheck) {
  TPointers ptrs;
  ReadPointers(buf, BLOCK_HEAD_SIZE, ACount, ptrs);
  const bool root = B == FRootBlock;
  for (size_t i = 0; i < ptrs.size(); ++i) {
    AnalyseBlock(D, ptrs[i].Block, AProgress, ACheck, ALevel);
    if (AProgress && root && OnAnalyseProgressChanged)
      OnAnalyseProgressChanged(static_cast<double>(i + 1) / static_cast<double>(ptrs.size()) * 0.95);
    ApplicationProcessMessages();
    if (Stopped()) return;
  }
}

void TReiserFS::AnalyseLeafNode(int32_t D, int64_t B, bool ACheck, TBytesView buf, uint16_t ACount) {
  TLeafHeaders heads;
  ReadLeafHeaders(buf, BLOCK_HEAD_SIZE, ACount, heads);
  if (heads.empty()) return;
  if (ACheck) {
    for (const TLeafHeader& h : heads)
      if (h.Length == 0 || h.Offset == 0 || int64_t{h.Offset} + h.Length > static_cast<int64_t>(buf.Size) ||
          h.Version >= 3)
        return;
  }
  TakeLeafItems(D, buf, heads, B, ACheck, false);
}

void TReiserFS::TakeLeafItems(int32_t D, TBytesView buf, const TLeafHeaders& heads, int64_t APosition, bool ACheck,
                              bool ASearch) {
  for (const TLeafHeader& h : heads) {
    if (FListing && FListing->Stopped()) return;
    if (FAnalysedFiles.empty() || FAnalysedFiles.back().FileInfo.FirstCluster != h.Key.ObjectID)
      StartObject(D, h, ACheck, ASearch);
    if (FAnalysedFiles.empty()) return;
    switch (h.Key.AType) {
      case itStatData: AnalyseStatData(buf, h); break;
      case itDirect:
      case itIndirect: AddBlockToLastFile(APosition); break;
      case itDirectory: AnalyseDirectoryItem(buf, h); break;
      default: break;
    }
  }
}

void TReiserFS::StartObject(int32_t D, const TLeafHeader& h, bool ACheck, bool ASearch) {
  if (!FAnalysedFiles.empty()) {
    if (ASearch)
      PartRecAddFile(D, FAnalysedFiles.size() - 1);
    else
      AddAnalysedFile(FAnalysedFiles.size() - 1, ACheck);
  }
  // Objects that never get a name would otherwise pile up: past the bound
  // the older half of them goes (at once, so a disk full of unnamed objects
  // does not move the list for every new one).
  if (FAnalysedFiles.size() >= MAX_PENDING)
    FAnalysedFiles.erase(FAnalysedFiles.begin(), FAnalysedFiles.begin() + MAX_PENDING / 2);
  TFile f;
  f.ParentCluster = h.Key.ParentID;
  TFiles::ClearInfo(f.FileInfo, ASearch ? -1 : D);
  f.FileInfo.FirstCluster = h.Key.ObjectID;
  FAnalysedFiles.push_back(std::move(f));
}

void TReiserFS::AnalyseStatData(TBytesView buf, const TLeafHeader& h) {
  const TBytesView sd = buf.Sub(h.Offset, h.Length);
  if (sd.Size == 0 || FAnalysedFiles.empty()) return;
  const uint16_t kind = sd.LE16(kSdMode) / 4096;
  if (kind == 0) return;
  TFileInfo& info = FAnalysedFiles.back().FileInfo;
  // A link, device, FIFO or socket is no folder. A link's target is its
  // data, kept in a direct item as a small file's tail is; the others have
  // no bytes.
  info.blnFolder = kind == kKindDirectory;
  const bool old = h.Length == kOldStatDataLength;
  const uint64_t size = old ? sd.LE32(kSdSize) : sd.LE64(kSdSize);
  if (kind == kKindDirectory || kind == kKindRegular || kind == kKindLink)
    info.aSize = static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX));
  info.TimeStamp.dtAccessed = UnixToDateTime(sd.LE32(old ? kOldSdAccessed : kNewSdAccessed));
  info.TimeStamp.dtModified = UnixToDateTime(sd.LE32(old ? kOldSdModified : kNewSdModified));
  info.TimeStamp.dtCreated = UnixToDateTime(sd.LE32(old ? kOldSdChanged : kNewSdChanged));
}

void TReiserFS::AddBlockToLastFile(int64_t APosition) {
  if (FAnalysedFiles.empty()) return;
  std::vector<int64_t>& leaves = FAnalysedFiles.back().FileInfo.FirstClusters;
  if (leaves.empty() || leaves.back() != APosition) leaves.push_back(APosition);
}

void TReiserFS::AnalyseDirectoryItem(TBytesView buf, const TLeafHeader& h) {
  const TBytesView item = buf.Sub(h.Offset, h.Length);
  if (item.Size == 0) return;
  TDirectoryHeaders entries;
  ReadDirectoryHeaders(item, h.Count, entries);
  // Names are stored from the item's end backwards: entry i runs up to
  // where entry i - 1 starts.
  int64_t end = static_cast<int64_t>(item.Size);
  for (const TDirectoryHeader& e : entries) {
    const int64_t length = end - e.NameOffset;
    if (length <= 0) break;
    const std::string name =
        BytesToString(TTextEncoding::Utf8, item, e.NameOffset, static_cast<int32_t>(length));
    end = e.NameOffset;
    if (name.empty() || name == "." || name == "..") continue;
    if (FAnalysedNames.size() >= MAX_NAMES) continue;
    FNameIndex[e.ObjectID] = FAnalysedNames.size();
    FAnalysedNames.push_back({h.Key.ObjectID, e.ObjectID, name});
  }
}

bool TReiserFS::ApplyAnalysedName(size_t AIndex, bool ADeleted) {
  if (AIndex >= FAnalysedFiles.size()) return false;
  TFile& f = FAnalysedFiles[AIndex];
  const auto it = FNameIndex.find(static_cast<uint32_t>(f.FileInfo.FirstCluster));
  if (it == FNameIndex.end() || it->second >= FAnalysedNames.size()) return false;
  const TAnalysedName& n = FAnalysedNames[it->second];
  f.ParentCluster = n.ParentID == ROOT_OBJECT_ID ? FC_ROOT : int64_t{n.ParentID};
  f.FileInfo.strName = n.Name;
  if (ADeleted) {
    f.FileInfo.blnDeleted = true;
    // An object whose stat data is gone looks like a folder; a name with a
    // short extension says it was a file.
    if (f.FileInfo.aSize == 0 && f.FileInfo.blnFolder) {
      const size_t dot = n.Name.rfind('.');
      if (dot != std::string::npos && dot > 0) {
        const size_t ext = n.Name.size() - dot;
        if (ext >= 2 && ext <= 4) f.FileInfo.blnFolder = false;
      }
    }
    if (f.FileInfo.aSize == 0 && !f.FileInfo.blnFolder) SetSizeFromData(f);
  }
  return true;
}

void TReiserFS::ErasePending(size_t AIndex) {
  if (AIndex < FAnalysedFiles.size()) FAnalysedFiles.erase(FAnalysedFiles.begin() + static_cast<long>(AIndex));
}

void TReiserFS::AddAnalysedFile(size_t AIndex, bool ADeleted) {
  if (!ApplyAnalysedName(AIndex, ADeleted)) return;
  TFile f = std::move(FAnalysedFiles[AIndex]);
  ErasePending(AIndex);
  if (FListing) {
    // The tree holds a folder's entries wherever their keys sort: a
    // root-only listing walks it whole and hands on the root's alone.
    if (!FListing->RootOnly() || f.ParentCluster == FC_ROOT) FListing->Take(f.FileInfo, f.ParentCluster);
    return;
  }
  if (!Files) return;
  if (ADeleted && Files->IsAdded(f.FileInfo, f.ParentCluster)) return;
  Files->Add(f.FileInfo, f.ParentCluster, true);
}
