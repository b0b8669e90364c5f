// The XFS side of the partition search of a full analysis. Volumes are met
// at any allocation group's superblock (the registry's candidates, placed
// from the group number the AGF beside it names) and analysed like any XFS
// volume. Besides, every sector is tried as an inode core and as the start
// of a directory block: what is found waits in the collections until a
// volume takes it (a core only where its number says it lies), and what no
// volume takes ends on an XFS sub-drive of its own. Sectors count in the
// device's sectors throughout, as the found volumes' first sectors do.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/xfs/e_uXFS.h"

namespace {

bool IsXFS(const TDriveInfo* d) { return d && d->FileSystem == fsXFS; }

// A short-form directory lives in the data fork right after the core; the
// fork is at most the rest of the largest inode.
constexpr int64_t kCoreSizeV2 = 100, kCoreSizeV3 = 176;
constexpr int64_t kMaxInodeSize = 2048;
// The open sub-drives are checked for their end every this many sectors.
constexpr int64_t kCloseStep = 64;

bool HasExtension(const std::string& name) {
  // An extension of 1 to 4 characters, the dot included.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const size_t len = name.size() - dot;
  return len >= 2 && len <= 4;
}

}  // namespace

void TXFS::PartRecClear() { FPartRecInfo = TPartRecInfo(); }

void TXFS::PartRecDoBeforeAnalyse() { PartRecClear(); }

std::vector<int32_t> TXFS::PartRecOpenDrives(int32_t P) const {
  std::vector<int32_t> out;
  const TDriveInfo* p = Drives ? Drives->Get(P) : nullptr;
  if (!p) return out;
  for (int32_t s : p->SubDrives) {
    const TDriveInfo* d = Drives->Get(s);
    if (IsXFS(d) && d->CanBeAnalysed && IsSystemFilled(d)) out.push_back(s);
  }
  return out;
}

void TXFS::PartRecAnalyseSectors(TBytesView buf, int32_t P, int64_t S0) {
  try {
    const TDriveInfo* p = Drives ? Drives->Get(P) : nullptr;
    if (!p) return;
    const int64_t bps = Drives->GetBytesPerSector(p);
    if (bps <= 0) return;
    // An inode core opens with "IN", a directory block with its magic.
    static const TScanGate::TTests kTests = {
        {SectorMagic(0, "IN")},
        {SectorMagic(0, "XD2B"), SectorMagic(0, "XD2D"), SectorMagic(0, "XDB3"), SectorMagic(0, "XDD3")}};
    FPartRecGate.Scan(buf, bps, kTests);
    if (!FPartRecGate.Any()) {
      // Only the found drives' closing, at every 64th sector, is left to do.
      const int64_t n = (static_cast<int64_t>(buf.Size) + bps - 1) / bps;
      for (int64_t i = (kCloseStep - (S0 + 1) % kCloseStep) % kCloseStep; i < n; i += kCloseStep) {
        if (!AnalyseRunning) return;
        PartRecCloseDrives(P, false, S0 + i + 1);
      }
      ApplicationProcessMessages(false);
      return;
    }
    for (int64_t i = 0; i * bps < static_cast<int64_t>(buf.Size); ++i) {
      const int64_t s = S0 + i;
      if (const uint64_t may = FPartRecGate[i]; may != 0) {
        if (may & 1) PartRecAnalyseInodeCore(P, buf, s, i * bps);
        if (may & 2) PartRecAnalyseDirectoryBlock(P, buf, s, i * bps);
      }
      if (!AnalyseRunning) return;
      if ((s + 1) % kCloseStep == 0) PartRecCloseDrives(P, false, s + 1);
    }
    ApplicationProcessMessages(false);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, P, "XFS", e);
  }
}

void TXFS::PartRecAnalyseInodeCore(int32_t P, TBytesView buf, int64_t s, int64_t at) {
  // The quick refusal of most sectors: the core's magic "IN" and a known
  // version and data-fork format.
  if (!buf.Contains(at, 2) || buf.U8(at) != 'I' || buf.U8(at + 1) != 'N') return;
  int64_t pos = at;
  TInodeCore core;
  if (!ParseInodeCore(buf, pos, boBigEndian, core)) return;
  if (core.Version < 1 || core.Version > 3 || core.DataForkFormat > XFS_DINODE_FMT_UUID) return;
  core.SectorNumber = s;
  const bool kept = PartRecAddInodeCore(core);
  if (kept)
    for (int32_t d : PartRecOpenDrives(P)) {
      PartRecAddInodeFiles(d, core);
      if (!AnalyseRunning) return;
    }
  if (core.FileType != ftDirectory || core.DataForkFormat != XFS_DINODE_FMT_LOCAL) return;
  // The entries carry a type byte or not, as the volume says; with no volume
  // known, the reading that makes more entries is the likelier one.
  const int64_t fork = at + (core.Version >= 3 ? kCoreSizeV3 : kCoreSizeV2);
  const int64_t room = core.ExtAttrOffset > 0 ? core.ExtAttrOffset : kMaxInodeSize - (fork - at);
  const TBytesView forkView = buf.Sub(fork, std::min<int64_t>(room, static_cast<int64_t>(buf.Size) - fork));
  TFileEntries typed, plain;
  ParseShortFormDirectory(forkView, 0, typed, true);
  ParseShortFormDirectory(forkView, 0, plain, false);
  TDirectoryEntry listing;
  listing.SectorNumber = s;
  listing.Inode = core.InodeNumber;
  listing.FileEntries = plain.size() > typed.size() ? std::move(plain) : std::move(typed);
  if (listing.FileEntries.empty()) return;
  const int64_t k = PartRecMergeDirectory(std::move(listing));
  if (k < 0) return;
  for (int32_t d : PartRecOpenDrives(P)) {
    PartRecAddDirectoryFiles(d, static_cast<size_t>(k), true, false);
    if (!AnalyseRunning) return;
  }
}

void TXFS::PartRecAnalyseDirectoryBlock(int32_t P, TBytesView buf, int64_t s, int64_t at) {
  int64_t header = 0;
  const uint8_t kind = buf.Contains(at, 4) ? GetDirectoryBlockType(buf, at, header) : 0;
  if (kind == 0) return;
  if (FPartRecInfo.DirectorySectors.size() < kMaxPartRecDirectorySectors)
    FPartRecInfo.DirectorySectors.push_back(s);
  for (int32_t D : PartRecOpenDrives(P)) {
    const TDriveInfo* d = Drives->Get(D);
    if (!d) continue;
    const int64_t len = int64_t{d->XFSInfo.DirectoryBlocks} * d->XFSInfo.BlockSize;
    std::vector<uint8_t> block;
    if (len <= 0 || !SetByteArrayLength(block, len)) break;
    std::fill(block.begin(), block.end(), 0);
    const int64_t n = std::min<int64_t>(len, static_cast<int64_t>(buf.Size) - at);
    std::copy_n(buf.Data + at, n, block.begin());
    TDirectoryEntry listing;
    listing.SectorNumber = s;
    int64_t dirInode = 0;
    if (kind == 1) ParseBlockDirectory(d, TBytesView(block), listing.FileEntries, dirInode, header);
    else ParseDataBlock(d, TBytesView(block), listing.FileEntries, dirInode, header);
    listing.Inode = dirInode;
    if (dirInode == 0 && FPartRecInfo.WalkedDirectorySectors.count(s)) continue;
    const int64_t k = PartRecMergeDirectory(std::move(listing));
    if (k >= 0) PartRecAddDirectoryFiles(D, static_cast<size_t>(k), true, false);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) break;
  }
}

bool TXFS::PartRecAddInodeCore(const TInodeCore& c) {
  if (FPartRecInfo.InodeCores.size() >= kMaxPartRecCores) return false;
  return FPartRecInfo.InodeCores.emplace(c.InodeNumber, c).second;
}

const TXFS::TInodeCore* TXFS::PartRecFindInodeCore(int64_t inode) const {
  auto it = FPartRecInfo.InodeCores.find(inode);
  return it == FPartRecInfo.InodeCores.end() ? nullptr : &it->second;
}

int64_t TXFS::PartRecMergeDirectory(TDirectoryEntry&& L) {
  TPartRecInfo& r = FPartRecInfo;
  if (L.FileEntries.empty()) return -1;
  auto at = r.ListingAt.find({L.SectorNumber, L.Inode});
  size_t k = 0;
  if (at != r.ListingAt.end()) {
    k = at->second;
  } else {
    if (r.EntryCount >= kMaxPartRecEntries) return -1;
    k = r.DirectoryEntries.size();
    TDirectoryEntry fresh;
    fresh.SectorNumber = L.SectorNumber;
    fresh.Inode = L.Inode;
    r.DirectoryEntries.push_back(std::move(fresh));
    r.ListingAt.emplace(std::make_pair(L.SectorNumber, L.Inode), k);
  }
  TFileEntries& mine = r.DirectoryEntries[k].FileEntries;
  for (TFileEntry& e : L.FileEntries) {
    if (r.EntryCount >= kMaxPartRecEntries) break;
    // The same entry parsed again for another volume, or the same block met again.
    bool known = false;
    for (auto [it, end] = r.EntriesByInode.equal_range(e.Inode); it != end && !known; ++it) {
      if (it->second.first != k) continue;
      const TFileEntry& o = mine[it->second.second];
      known = o.FileType == e.FileType && o.FileName == e.FileName;
    }
    if (known) continue;
    e.Added = false;
    r.EntriesByInode.emplace(e.Inode, std::make_pair(k, mine.size()));
    mine.push_back(std::move(e));
    ++r.EntryCount;
  }
  return static_cast<int64_t>(k);
}

void TXFS::PartRecAddDirectoryFiles(int32_t D, size_t k, bool check, bool skipAdded) {
  if (k >= FPartRecInfo.DirectoryEntries.size()) return;
  for (size_t i = 0; i < FPartRecInfo.DirectoryEntries[k].FileEntries.size(); ++i) {
    TDirectoryEntry& L = FPartRecInfo.DirectoryEntries[k];
    TFileEntry& e = L.FileEntries[i];
    if (skipAdded && e.Added) continue;
    if (const TInodeCore* core = PartRecFindInodeCore(e.Inode)) {
      TInodeCore copy = *core;
      PartRecAddFile(D, copy, check, e, L.Inode);
    }
    if (!AnalyseRunning) return;
  }
}

void TXFS::PartRecAddInodeFiles(int32_t D, const TInodeCore& core) {
  // Version 1 and 2 cores carry no number: they would meet every entry of
  // inode 0, which no entry names.
  if (core.InodeNumber <= 0) return;
  std::vector<std::pair<size_t, size_t>> hits;
  for (auto [it, end] = FPartRecInfo.EntriesByInode.equal_range(core.InodeNumber); it != end; ++it)
    hits.push_back(it->second);
  for (auto [k, i] : hits) {
    if (k >= FPartRecInfo.DirectoryEntries.size()) continue;
    TDirectoryEntry& L = FPartRecInfo.DirectoryEntries[k];
    if (i >= L.FileEntries.size()) continue;
    TInodeCore copy = core;
    PartRecAddFile(D, copy, true, L.FileEntries[i], L.Inode);
    if (!AnalyseRunning) return;
  }
}

void TXFS::PartRecAddFile(int32_t D, const TInodeCore& ACore, bool check, TFileEntry& e, int64_t dirInode) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !Files || e.FileName.empty()) return;
  auto& listed = FPartRecInfo.Listed[D];
  if (listed.count({e.Inode, e.FileName})) {
    e.Added = true;
    return;
  }
  TInodeCore core = ACore;
  int64_t rel = -1;
  int32_t count = 0, offset = 0;
  if (check && dirInode != 0) {
    uint32_t group = 0;
    int64_t relInode = 0;
    if (!InodeNumberToSectorNumber(d, core.InodeNumber, group, relInode, rel, count, offset) || offset != 0 ||
        rel != core.SectorNumber - d->FirstSector)
      return;  // the core does not belong to this volume
  }
  if (core.FileType == ftUnknown) {
    core.FileType = e.FileType;
    if (auto it = FPartRecInfo.InodeCores.find(core.InodeNumber); it != FPartRecInfo.InodeCores.end())
      it->second.FileType = e.FileType;
  }
  // A freed inode's size is 0: its stale extents give whole blocks, not
  // the file's size, so none is made up from them.
  TFileInfo info;
  TFiles::ClearInfo(info, D);
  info.blnFolder = core.FileType == ftDirectory;
  info.blnDeleted = true;
  info.FirstCluster = e.Inode;
  info.strName = e.FileName;
  if (!info.blnFolder) info.aSize = core.Size;
  if (!info.blnFolder && core.Freed && core.Size == 0) info.DataGone = dgSizeNotRecorded;
  // A name left deleted in a folder's free space whose inode a linked file
  // holds now: that inode's size and blocks are the other file's.
  if (!info.blnFolder && e.Deleted && InodeHeld(d, core, e.Inode)) {
    info.aSize = 0;
    info.DataGone = dgSizeNotRecorded;
  }
  info.TimeStamp.dtCreated = core.dtCreated;
  info.TimeStamp.dtModified = core.dtModified;
  info.TimeStamp.dtAccessed = core.dtAccessed;
  const int64_t parent = dirInode == d->XFSInfo.RootInode ? FC_ROOT : dirInode;
  // The walk of the volume lists its live entries and the ones its
  // directory blocks still hold; the same entry found again by the scan
  // is not listed twice.
  if (Files->GetAddedNumber(info, parent) < 0) Files->Add(info, parent, true);
  listed.insert({e.Inode, e.FileName});
  e.Added = true;
  ApplicationProcessMessages(false);
}

void TXFS::PartRecAnalyseForNewDrive(int32_t P, int64_t N) {
  try {
    if (!Drives || Drives->PartRecInfo.FoundDrives.empty()) return;
    const TDriveInfo* p = Drives->Get(P);
    if (!p) return;
    const int64_t at = p->FirstSector + N;
    const auto& found = Drives->PartRecInfo.FoundDrives;
    int32_t k = -1;
    for (size_t i = found.size(); i-- > 0;)
      if (IsXFS(&found[i]) && found[i].FirstSector + found[i].SectorsCount >= at) {
        k = static_cast<int32_t>(i);
        break;
      }
    if (k < 0) return;
    const int32_t n = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, fsXFS);
    if (n < 0) return;
    Drives->PartRecApplyFoundDriveInfoToDrive(n, k);
    PartRecAnalyseDrive(n);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, P, "XFS", e);
  }
}

void TXFS::PartRecAnalyseDrive(int32_t n) {
  PDriveInfo d = Drives ? Drives->Get(n) : nullptr;
  if (!d) return;
  DoBeforeAnalyse(d);
  try {
    if (GetDriveInfo(d)) {
      AnalyseRootDirectory(n);
      if (AnalyseRunning) AnalyseLog(n, false);
      if (AnalyseRunning) SizeDeletedFiles(n);
    }
    if (IsSystemFilled(d))
      for (int64_t block : FAnalysedBlocks) {
        int64_t sector = 0;
        if (FPartRecInfo.WalkedDirectorySectors.size() >= kMaxPartRecDirectorySectors) break;
        if (BlockNumberToSectorNumber(d, block, sector))
          FPartRecInfo.WalkedDirectorySectors.insert(d->FirstSector + sector);
      }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, n, "XFS", e);
  }
  DoAfterAnalyse(d);
  ApplicationProcessMessages(false);
  try {
    if (Files) {
      auto& listed = FPartRecInfo.Listed[n];
      for (const TFile& f : Files->List)
        if (f.FileInfo.aDriveNumber == n) listed.insert({f.FileInfo.FirstCluster, f.FileInfo.strName});
    }
    d = Drives->Get(n);
    if (!AnalyseRunning || !d || !IsSystemFilled(d)) return;
    // Directory blocks the scan met before the volume's superblock: read
    // again from the volume, now that its geometry is known.
    const int64_t len = int64_t{d->XFSInfo.DirectoryBlocks} * d->XFSInfo.BlockSize;
    const std::vector<int64_t> sectors = FPartRecInfo.DirectorySectors;
    for (int64_t t : sectors) {
      if (t < d->FirstSector || t - d->FirstSector >= d->SectorsCount) continue;
      std::vector<uint8_t> block;
      if (!ReadBytes(d, MulClamp(t - d->FirstSector, d->BytesPerSector), len, block)) continue;
      const TBytesView v(block);
      int64_t header = 0, dirInode = 0;
      TDirectoryEntry listing;
      listing.SectorNumber = t;
      switch (GetDirectoryBlockType(v, 0, header)) {
        case 1: ParseBlockDirectory(d, v, listing.FileEntries, dirInode, header); break;
        case 2: ParseDataBlock(d, v, listing.FileEntries, dirInode, header); break;
        default: continue;
      }
      listing.Inode = dirInode;
      if (dirInode == 0 && FPartRecInfo.WalkedDirectorySectors.count(t)) continue;
      PartRecMergeDirectory(std::move(listing));
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) return;
    }
    for (size_t k = 0; k < FPartRecInfo.DirectoryEntries.size(); ++k) {
      PartRecAddDirectoryFiles(n, k, true, false);
      if (!AnalyseRunning) return;
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, n, "XFS", e);
  }
}

void TXFS::PartRecCloseDrives(int32_t P, bool all, int64_t sector) {
  const TDriveInfo* p = Drives ? Drives->Get(P) : nullptr;
  if (!p) return;
  const std::vector<int32_t> subs = p->SubDrives;
  for (int32_t s : subs) {
    PDriveInfo d = Drives->Get(s);
    if (IsXFS(d) && d->CanBeAnalysed && (all || d->FirstSector + d->SectorsCount < sector)) d->CanBeAnalysed = false;
  }
}

void TXFS::PartRecDoAfterAnalyse(int32_t P) {
  try {
    if (AnalyseRunning) PartRecCloseDrives(P, true, 0);
    if (AnalyseRunning) PartRecAddLeftEntries(P);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, P, "XFS", e);
  }
  PartRecClear();
}

void TXFS::PartRecAddLeftEntries(int32_t P) {
  const bool waiting =
      std::any_of(FPartRecInfo.DirectoryEntries.begin(), FPartRecInfo.DirectoryEntries.end(), [](const auto& L) {
        return std::any_of(L.FileEntries.begin(), L.FileEntries.end(), [](const TFileEntry& e) { return !e.Added; });
      });
  if (!waiting) return;
  const TDriveInfo* p = Drives ? Drives->Get(P) : nullptr;
  if (!p) return;
  int32_t d = -1;
  for (int32_t s : p->SubDrives)
    if (IsXFS(Drives->Get(s))) {
      d = s;
      break;
    }
  ApplicationProcessMessages(false);
  if (!AnalyseRunning) return;
  if (d < 0) d = Drives->PartRecAddSubdrive(P, fsXFS);
  if (d < 0) return;
  for (size_t k = 0; k < FPartRecInfo.DirectoryEntries.size(); ++k) {
    PartRecAddDirectoryFiles(d, k, false, true);
    if (!AnalyseRunning) return;
  }
  ApplicationProcessMessages(false);
  for (TDirectoryEntry& L : FPartRecInfo.DirectoryEntries)
    for (TFileEntry& e : L.FileEntries) {
      if (e.Added) continue;
      PartRecAddBareEntry(d, e, L.Inode);
      e.Added = true;
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) return;
    }
}

void TXFS::PartRecAddBareEntry(int32_t D, const TFileEntry& e, int64_t dirInode) {
  const TDriveInfo* d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !Files) return;
  // An entry a found volume lists already (a short-form folder of a
  // version 2 core, which names no inode of its own, met by the scan).
  for (const auto& [drive, listed] : FPartRecInfo.Listed)
    if (listed.count({e.Inode, e.FileName})) return;
  std::string name = e.FileName;
  name.erase(0, name.find_first_not_of(" \t"));
  name.erase(name.find_last_not_of(" \t") + 1);
  if (name.empty()) return;
  const int64_t parent = dirInode == d->XFSInfo.RootInode ? FC_ROOT : dirInode;
  TFileInfo info;
  TFiles::ClearInfo(info, D);
  info.blnDeleted = true;
  info.FirstCluster = e.Inode;
  info.strName = e.FileName;
  info.blnFolder = !HasExtension(e.FileName);
  if (!info.blnFolder) info.DataGone = dgSizeNotRecorded;
  // A folder that names itself as its parent is refused by the list anyway.
  if (Files->GetAddedNumber(info, parent) >= 0) return;
  Files->Add(info, parent, true);
}
