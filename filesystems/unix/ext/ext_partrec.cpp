// The ext side of the partition search of a full analysis. Volumes are met
// at their superblocks (the registry's candidates). Besides, every sector is
// tried as the start of a directory block: those found are listed on the ext
// sub-drive that holds them, as live folders when the folder's inode still
// names the block, as deleted ones otherwise, and at the end on the drive's
// first sub-drive (or a new one) when no volume around them was found.
#include <algorithm>
#include <array>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartRecRecords.h"
#include "filesystems/unix/ext/e_uExtX.h"

namespace {

constexpr uint32_t kRootInode = 2;
// What the search keeps of the directory blocks it meets over a whole disk:
// past these, new blocks are dropped (and counted).
constexpr size_t kMaxPartRecBlocks = 200000;
constexpr size_t kMaxPartRecEntries = 2000000;
// A candidate this many sectors after a volume with the same description is
// that volume met again (a superblock copy, a copy of the whole volume's start).
constexpr int64_t kSameDriveDistance = 0x800000;

bool IsExt(const TDriveInfo* d) {
  return d && (d->FileSystem == fsExt2 || d->FileSystem == fsExt3 || d->FileSystem == fsExt4);
}

// Where the directory block starting at p ends, 0 when none does. A block's
// live records chain from its start to its end exactly, and blocks are 1 KiB
// to 64 KiB (AMaxBlock: the block size of the volume the block lies in,
// when known), a power of two. The chain is followed while its records are
// whole; the last block size it lands on is the end, so what follows the
// block (file data, another directory's block) is never read as entries.
int64_t DirectoryBlockEnd(TBytesView buf, int64_t p, int64_t AMaxBlock) {
  constexpr int64_t kMinBlock = 1024;
  const int64_t len = static_cast<int64_t>(buf.Size);
  int64_t q = p, end = 0;
  while (q - p < AMaxBlock && buf.Contains(q, 8)) {
    const int64_t recLen = buf.LE16(q + 4);
    const int64_t nameLen = buf.U8(q + 6);
    if (recLen < 12 || recLen % 4 != 0 || nameLen + 8 > recLen || q + recLen > len) break;
    q += recLen;
    const int64_t size = q - p;
    if (size >= kMinBlock && (size & (size - 1)) == 0) {
      end = q;
      // The next directory's first block starts here: "." of length 12.
      if (buf.Contains(q, 12) && buf.LE16(q + 4) == 12 && buf.U8(q + 6) == 1 && buf.U8(q + 8) == '.') break;
    }
  }
  return end;
}

// The journal logs block 0 whenever the superblock changes (a mount, the
// orphan list), so a volume holds copies of its own superblock at journal
// blocks: each would describe the volume as starting there. A superblock
// with the identifier of the ext volume it lies in is such a copy.
bool IsLoggedCopyOf(const TDriveInfo& e, const TDriveInfo& c) {
  static constexpr std::array<uint8_t, 16> kNone{};
  return IsExt(&e) && e.ExtXInfo.UUID != kNone && e.ExtXInfo.UUID == c.ExtXInfo.UUID &&
         c.FirstSector > e.FirstSector && c.FirstSector - e.FirstSector < e.SectorsCount;
}

}  // namespace

// The journal logs block 0 (or 1, with blocks of 1 KiB) whenever the
// superblock changes: a copy lies in the journal among the blocks a
// descriptor block names, with no other journal block (a commit, the next
// descriptor) between them. Met where the volume's own superblock cannot be
// read (a set missing members), such a copy would place a volume at the
// journal, whose inode tables and bitmaps are then other blocks read as
// them. The blocks before the superblock's are looked at back to the first
// that opens with the journal's magic: a descriptor naming at least as many
// blocks as lie between makes it a logged copy. A block that cannot be read
// leaves the question open (the superblock is taken).
bool TExtX::IsLoggedSuperblock(const TDriveInfo& parent, const TDriveInfo& c, TBytesView buf, int64_t at,
                               int64_t header) {
  const int64_t bs = c.ExtXInfo.BlockSize;
  const int64_t bps = SectorSizeOf(&c);
  if (bps <= 0 || bs < 1024 || bs > 65536 || bs % bps != 0 || !General || !Drives) return false;
  // Where the block holding the superblock starts: in the buffer, and as
  // a byte of the drive's device.
  const int64_t inBlock = bs == 1024 ? 0 : 1024;
  const int64_t bufBlock = at + 1024 % bps - inBlock;
  const int64_t devBlock = MulClamp(header, bps) + 1024 % bps - inBlock;
  // A descriptor holds at most this many tags (the smallest is 8 bytes).
  const int64_t maxBack = (bs - 12) / 8;
  std::vector<uint8_t> block;
  for (int64_t k = 1; k <= maxBack; ++k) {
    const int64_t off = bufBlock - k * bs;
    const int64_t dev = devBlock - k * bs;
    if (dev < MulClamp(parent.FirstSector, bps)) return false;
    TBytesView b;
    if (off >= 0 && buf.Contains(off, bs)) {
      b = TBytesView(buf.Data + off, static_cast<size_t>(bs));
    } else {
      block.assign(static_cast<size_t>(bs), 0);
      const auto mark = General->FailedMark();
      const int got = General->ReadSectors(const_cast<PDriveInfo>(&parent), dev / bps, bs / bps, block.data());
      const bool whole = got > 0 && General->FailedSectors().empty();
      // The search counted these sectors when it met them.
      General->TakeBackFailed(mark);
      if (!whole) return false;
      b = TBytesView(block);
    }
    if (!HasJournalMagic(b)) continue;
    // Another kind of journal block (a commit) names no blocks and ends the
    // look. The journal's tag layout is in its own superblock, out of reach here:
    // each layout is tried.
    static constexpr std::array<std::array<bool, 3>, 5> kLayouts{
        {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, false}, {false, false, true}}};
    for (const auto& [wide, v2, v3] : kLayouts) {
      TExtXJournal j;
      j.JBD2_FEATURE_INCOMPAT_64BIT = wide;
      j.JBD2_FEATURE_INCOMPAT_CSUM_V2 = v2;
      j.JBD2_FEATURE_INCOMPAT_CSUM_V3 = v3;
      std::vector<int64_t> homes;
      ParseDescriptorBlock(j, b, homes);
      if (static_cast<int64_t>(homes.size()) >= k) return true;
    }
    return false;
  }
  return false;
}

void TExtX::PartRecDoBeforeAnalyse() {
  FPartRecDirectoryEntries.clear();
  FPartRecEntryCount = 0;
  PartRecDroppedBlocks = 0;
  FZeroedDrives.clear();
}

bool TExtX::GetPartRecCandidate(const TDriveInfo& parent, TDriveInfo& c, TBytesView buf, int64_t at,
                                int64_t header, bool& copy) {
  copy = false;
  const int32_t bps = SectorSizeOf(&c);
  if (bps <= 0) return false;
  // The registry met the superblock at the sector it lies in.
  const int64_t p = at + 1024 % bps;
  if (!GetDriveInfo(&c, buf, p, true)) return false;
  GetFirstSectorFromSuperblock(&c, buf, p, copy);
  c.FirstSector = header - c.ExtXInfo.SuperBlockSector;
  if (c.FirstSector < parent.FirstSector || c.SectorsCount <= 0) return false;
  if (IsLoggedSuperblock(parent, c, buf, at, header)) return false;
  if (Drives)
    for (int32_t i = 0; i < Drives->Count(); ++i) {
      const TDriveInfo* e = Drives->Get(i);
      if (e && e->Drive == parent.Drive && IsLoggedCopyOf(*e, c)) return false;
    }
  return true;
}

bool TExtX::PartRecIsSameDrives(const TDriveInfo& a, const TDriveInfo& b) {
  const TExtXInfo& x = a.ExtXInfo;
  const TExtXInfo& y = b.ExtXInfo;
  if (IsLoggedCopyOf(a, b)) return true;
  return a.FileSystem == b.FileSystem && a.SectorsCount == b.SectorsCount &&
         b.FirstSector - a.FirstSector <= kSameDriveDistance && x.SuperBlockSector == y.SuperBlockSector &&
         x.TotalInodeCount == y.TotalInodeCount && x.TotalBlockCount == y.TotalBlockCount &&
         x.BlockSize == y.BlockSize && x.BlocksPerGroup == y.BlocksPerGroup &&
         x.InodesPerGroup == y.InodesPerGroup && x.LastMountTime == y.LastMountTime &&
         x.LastMountPath == y.LastMountPath && x.InodeSize == y.InodeSize;
}

void TExtX::PartRecAnalyseSectors(TBytesView buf, int32_t D, int64_t S0) {
  try {
    const TDriveInfo* d = Drives ? Drives->Get(D) : nullptr;
    if (!d) return;
    const int64_t bps = Drives->GetBytesPerSector(d);
    if (bps <= 0) return;
    // The start pattern holds the type codes: the search reads directories
    // of volumes with the filetype feature.
    FParseTypeInDir = true;
    const int64_t len = static_cast<int64_t>(buf.Size);
    // The "." entry's record length 12, name length 1 and name, its type
    // byte between left open.
    static const TScanGate::TTests kTests = [] {
      TSectorMagic dot = SectorMagic(4, std::string_view("\x0C\x00\x01\x00.", 5));
      dot.Mask[3] = 0;
      return TScanGate::TTests{{dot}};
    }();
    FPartRecGate.Scan(buf, bps, kTests);
    if (!FPartRecGate.Any()) return;
    // Inside an ext volume the search found, a folder block starting on one
    // of its blocks ends with that block: the next block's records (a later
    // block of another folder) chain on as well as its own.
    struct TKnown {
      int64_t First, Count, BlockSize;
    };
    std::vector<TKnown> known;
    for (int32_t sub : d->SubDrives) {
      const TDriveInfo* v = Drives->Get(sub);
      if (IsExt(v) && IsSystemFilled(v) && v->ExtXInfo.BlockSize >= 1024 && v->ExtXInfo.BlockSize <= 65536)
        known.push_back({v->FirstSector, v->SectorsCount, v->ExtXInfo.BlockSize});
    }
    auto maxBlockAt = [&](int64_t sector) -> int64_t {
      for (const TKnown& k : known)
        if (sector >= k.First && sector - k.First < k.Count && MulClamp(sector - k.First, bps) % k.BlockSize == 0)
          return k.BlockSize;
      return 65536;
    };
    TDirectoryEntries entries;
    for (int64_t s = 0; s * bps < len;) {
      if (FPartRecGate[s] == 0) {
        ++s;
        if (!AnalyseRunning) return;
        continue;
      }
      entries.clear();
      int64_t consumed = 0;
      // Only a block that starts with "." is followed to its end.
      const int64_t at = s * bps;
      const bool dot = buf.Contains(at, 12) && buf.LE16(at + 4) == 12 && buf.U8(at + 6) == 1 && buf.U8(at + 8) == '.';
      const int64_t end = dot ? DirectoryBlockEnd(buf, at, maxBlockAt(S0 + s)) : 0;
      if (end > 0) ParseDirectoryBlock(TBytesView(buf.Data, static_cast<size_t>(end)), at, consumed, entries, true, true);
      // A folder block in a set's member partition is the set's volume's,
      // listed through it: kept here, it would come back with every name
      // deleted and empty.
      if (entries.size() > 2 && entries[0].FileName == "." && !Drives->PartRecInMember(S0 + s)) {
        TPartRecDirectoryEntry record;
        record.SectorNumber = S0 + s;
        record.DirectoryEntries = std::move(entries);
        OfferToFoundVolumes(D, record, true, [](const TDriveInfo& v) { return IsExt(&v); },
                            [this](int32_t v, TPartRecDirectoryEntry& r, bool check) {
                              AddPartRecDirectoryBlock(v, r, check);
                            });
        if (FPartRecDirectoryEntries.size() < kMaxPartRecBlocks &&
            FPartRecEntryCount + record.DirectoryEntries.size() <= kMaxPartRecEntries) {
          FPartRecEntryCount += record.DirectoryEntries.size();
          FPartRecDirectoryEntries.push_back(std::move(record));
        } else {
          ++PartRecDroppedBlocks;
        }
        entries = TDirectoryEntries();
      }
      s += consumed > 0 ? (consumed + bps - 1) / bps : 1;
      if (!AnalyseRunning) return;
    }
    ApplicationProcessMessages(false);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, D, "Ext", e);
  }
}

void TExtX::AddPartRecDirectoryBlock(int32_t V, TPartRecDirectoryEntry& ARecord, bool ACheck) {
  TPartRecInodeHooks h;
  h.OwnsBlock = [this](PDriveInfo v, int64_t rel, uint32_t self) {
    const int64_t bps = SectorSizeOf(v);
    const int64_t perBlock = IsSystemFilled(v) ? v->ExtXInfo.BlockSize / bps : 0;
    TAnalyzedInode dir;
    if (perBlock <= 0 || rel % perBlock != 0) return false;
    if (ReadInode(v, self, dir))
      return !dir.DataBlocks.empty() && dir.DataBlocks[0].Start == MulClamp(rel, bps) / v->ExtXInfo.BlockSize;
    // The folder's inode is in use but its sector could not be read: what
    // its block names is still the live folder's.
    return FLastInodeLost && !IsInodeFree(v, true, self);
  };
  // A bitmap that frees an inode whose record is still linked (no freeing
  // time, links left) is older than the record (a write the volume lost
  // half of): the walk lists the name live, and so does the scan.
  h.IsInodeFree = [this](PDriveInfo v, bool load, uint32_t n) {
    if (!IsInodeFree(v, load, n)) return false;
    TAnalyzedInode inode;
    return !(ReadInode(v, n, inode) && inode.Linked);
  };
  h.IsInodeInUse = [this](PDriveInfo v, uint32_t n) { return IsInodeInUse(v, n); };
  h.Describe = [this](PDriveInfo v, uint32_t n, TFileInfo& info) {
    TAnalyzedInode inode;
    if (!ReadInode(v, n, inode)) return false;
    info.FirstCluster = n;
    info.aSize = inode.FileType == ftDirectory ? 0 : inode.Size;
    if (info.blnDeleted && !info.blnFolder) info.DataGone = DeletedDataGone(info.aSize, inode.Inline, inode.DataBlocks);
    info.TimeStamp.dtCreated = inode.dtInodeChanged;
    info.TimeStamp.dtModified = inode.dtModified;
    info.TimeStamp.dtAccessed = inode.dtAccessed;
    return true;
  };
  h.RecordLost = [this] { return FLastInodeLost; };
  h.NoRecords = [this](PDriveInfo v) { return FPartRecNoVolume && !IsSystemFilled(v); };
  // An empty file's data is looked for once the volume is read.
  h.Listed = [this](int32_t v, int32_t n, const TFileInfo& info) {
    if (info.blnDeleted && !info.blnFolder && info.aSize <= 0 && info.DataGone != dgRecordUnreadable)
      AddZeroedFile(v, n, info.FirstCluster);
  };
  ::AddPartRecDirectoryBlock(V, ARecord, ACheck, kRootInode, h);
}

void TExtX::ProcessPartRecDirectoryBlocks(int32_t V, bool ACheck) {
  // Unchecked, a block its own volume listed would come back a second time,
  // every entry deleted.
  OfferPartRecRecords(FPartRecDirectoryEntries, true, !ACheck,
                      [&](TPartRecDirectoryEntry& r) { AddPartRecDirectoryBlock(V, r, ACheck); });
}

void TExtX::PartRecAnalyseForNewDrive(int32_t D, int64_t ASectorNumber) {
  try {
    if (!Drives) return;
    const int32_t N = Drives->PartRecTakeFoundDrive(D, ASectorNumber, [](const TDriveInfo& f) { return IsExt(&f); });
    if (N < 0) return;
    if (PDriveInfo n = Drives->Get(N)) FillGroups(n, false, n->ExtXInfo.Groups);
    ProcessPartRecDirectoryBlocks(N, true);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, D, "Ext", e);
  }
}

void TExtX::RemoveZeroedDrive(int32_t V) {
  FZeroedDrives.erase(std::remove_if(FZeroedDrives.begin(), FZeroedDrives.end(),
                                     [V](const TZeroedDrive& z) { return z.DriveNumber == V; }),
                      FZeroedDrives.end());
}

void TExtX::PartRecDriveAnalysed(int32_t V) {
  try {
    PDriveInfo v = Drives ? Drives->Get(V) : nullptr;
    if (v)
      std::erase_if(FBlockBitmaps,
                    [v](const TBlockBitmaps& b) { return b.DriveId == v->Id && b.FirstSector == v->FirstSector; });
    if (IsSystemFilled(v)) {
      // The live tree from the root: a directory's later blocks do not start
      // with "." and "..", so the sector scan alone would miss their entries.
      NoteJournalState(v);
      WalkTree(v, V, nullptr);
      if (AnalyseRunning && !Drives->IsEmpty(V) &&
          OfferPartRecRecords(FPartRecDirectoryEntries, false, true,
                              [&](TPartRecDirectoryEntry& r) { AddPartRecDirectoryBlock(V, r, false); }))
        RunJournalPass(V, false);
      if (AnalyseRunning) NoteDeletedInTakenBlocks(V);
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, V, "Ext", e);
  }
  RemoveZeroedDrive(V);
}

void TExtX::PartRecDoAfterAnalyse(int32_t D) {
  try {
    const TDriveInfo* d = Drives ? Drives->Get(D) : nullptr;
    if (d && AnalyseRunning) {
      const std::vector<int32_t> subs = d->SubDrives;
      for (int32_t s : subs) {
        const TDriveInfo* sub = Drives->Get(s);
        if (IsExt(sub) && sub->CanBeAnalysed) PartRecDriveAnalysed(s);
        if (!AnalyseRunning) break;
      }
      ApplicationProcessMessages(false);
    }
    // Asked once the volumes placed are listed, before any loose block is.
    FPartRecNoVolume = NoVolumeListed(D);
    d = Drives ? Drives->Get(D) : nullptr;
    if (d && AnalyseRunning && !d->SubDrives.empty()) ProcessPartRecDirectoryBlocks(d->SubDrives.front(), false);
    // Blocks outside every volume still have entries no one listed: they go
    // on a sub-drive of their own that spans the drive, rather than nowhere.
    auto waiting = [&] {
      return std::any_of(FPartRecDirectoryEntries.begin(), FPartRecDirectoryEntries.end(),
                         [](const TPartRecDirectoryEntry& r) { return !r.Added; });
    };
    if (Drives && Drives->Get(D) && AnalyseRunning && waiting()) {
      const int32_t S = Drives->PartRecAddSubdrive(D, fsExt4);
      if (S >= 0) ProcessPartRecDirectoryBlocks(S, false);
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, D, "Ext", e);
  }
  FPartRecDirectoryEntries.clear();
  FPartRecEntryCount = 0;
  FPartRecNoVolume = false;
  FZeroedDrives.clear();
  ClearInodeCache();
}
