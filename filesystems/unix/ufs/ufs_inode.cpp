// UFS inodes and their block maps (direct pointers and one to three levels
// of pointer blocks), and the analysis sets: fragments of listed files per
// cylinder group, directories and inodes already handled.
#include <algorithm>
#include <cmath>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/ufs/e_uUFS.h"

namespace {

// Inode fields: UFS1 (128 bytes) and UFS2 (256 bytes).
struct TInodeLayout {
  int64_t Size, ATime, ATimeNs, MTime, MTimeNs, CTime, CTimeNs, Direct, Indirect;
  int TimeWidth, PointerWidth;
};
constexpr TInodeLayout kUFS1 = {8, 16, 20, 24, 28, 32, 36, 40, 88, 4, 4};
constexpr TInodeLayout kUFS2 = {16, 32, 68, 40, 64, 56, 76, 112, 208, 8, 8};
constexpr int64_t kDirectPointers = 12;
// The type is the mode's top four bits: a pipe (01) has none of the three
// above it set.
constexpr uint16_t kKindMask = 0xF000;
constexpr int kKindDirectory = 4, kKindRegular = 8;

// One read of the inode table serves the inodes that follow.
constexpr int64_t kInodeCacheBytes = 32768;
// A block map of more runs than this is damaged beyond use.
constexpr size_t kMaxRuns = size_t{1} << 24;

TDateTime InodeTime(TBytesView v, TByteOrder order, int64_t at, int width, int64_t nsAt) {
  int64_t seconds = static_cast<int64_t>(BytesToInt(v, order, at, width));
  if (width == 4) seconds = static_cast<int32_t>(seconds);
  const int64_t ns = static_cast<int64_t>(BytesToInt(v, order, nsAt, 4) % 1000000000u);
  // Whole milliseconds, as the found-file list shows them.
  return UnixToDateTime(seconds, static_cast<int64_t>(std::llround(ns / 1e6)) * 1000000);
}

}  // namespace

bool TUFS::ReadInodeBytes(PDriveInfo d, int64_t AByte, int64_t ACount, TBytesView& AView) {
  TInodeCache& c = FInodeCache;
  const int64_t piece = AByte - AByte % kInodeCacheBytes;
  if (c.Byte != piece || c.DriveId != d->Id || c.Data.empty()) {
    c.Byte = -1;
    c.Lost.clear();
    // The sector reader zero-fills what it cannot read, which would read as
    // freed inodes: the sectors it names are kept as lost, and the piece is
    // kept whole so they are not asked for again for each inode in them.
    if (!ReadBytes(d, piece, kInodeCacheBytes, c.Data)) {
      if (!SetByteArrayLength(c.Data, kInodeCacheBytes)) return false;
      c.Lost.emplace_back(0, kInodeCacheBytes);
    } else {
      const int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : Drives->GetBytesPerSector(d);
      for (const TSectorRange& r : General->FailedSectors())
        c.Lost.emplace_back(MulClamp(r.First - d->FirstSector, bps) - piece, MulClamp(r.Count, bps));
    }
    c.Byte = piece;
    c.DriveId = d->Id;
  }
  for (const auto& [from, count] : c.Lost)
    if (from < AByte - piece + ACount && AByte - piece < from + count) {
      FLastInodeLost = true;
      return false;
    }
  AView = TBytesView(c.Data).Sub(AByte - piece, ACount);
  return AView.Data != nullptr;
}

bool TUFS::InodeBytes(PDriveInfo d, int64_t N, TBytesView& AView) {
  FLastInodeLost = false;
  if (!IsSystemFilled(d) || N < 0) return false;
  const TUFSInfo& u = d->UFSInfo;
  const int64_t g = N / u.InodesPerGroup, i = N % u.InodesPerGroup;
  if (g > int64_t{u.TotalGroups} - 1) return false;
  const int64_t isz = InodeSize(d);
  const int64_t table = GroupBaseOffset(d, g) + g * u.BlocksPerGroup + u.OffsetInodes;
  if (table >= u.TotalBlocks) return false;
  return ReadInodeBytes(d, MulClamp(table, u.BlockSize) + i * isz, isz, AView);
}

bool TUFS::IsSpecialInodeInUse(PDriveInfo d, int64_t N) {
  TBytesView v;
  if (!InodeBytes(d, N, v)) return false;
  // A freed inode keeps no mode; one in use that is neither a file nor a
  // folder is a link, a device, a pipe or a socket.
  const int kind = (BytesToInt(v, d->UFSInfo.ByteOrder, 0, 2) & kKindMask) >> 12;
  return kind != 0 && kind != kKindDirectory && kind != kKindRegular;
}

bool TUFS::ReadInode(PDriveInfo d, bool ADeleted, TAnalyzedInode& AInode, bool ALoadBlocks, int64_t N) {
  AInode = TAnalyzedInode{};
  TBytesView v;
  if (!InodeBytes(d, N, v)) return false;
  const TUFSInfo& u = d->UFSInfo;
  const bool ufs2 = d->FileSystem != fsUFS1;
  const TInodeLayout& L = ufs2 ? kUFS2 : kUFS1;
  const TByteOrder order = u.ByteOrder;
  const int kind = (BytesToInt(v, order, 0, 2) & kKindMask) >> 12;
  if (kind != kKindDirectory && kind != kKindRegular) {
    ++FAnalysedInodeCount;
    return false;
  }
  AInode.FileType = kind == kKindDirectory ? ftDirectory : ftRegularFile;
  AInode.Size = static_cast<int64_t>(std::min<uint64_t>(BytesToInt(v, order, L.Size, 8), INT64_MAX / 2));
  AInode.dtCreated = InodeTime(v, order, L.CTime, L.TimeWidth, L.CTimeNs);
  AInode.dtModified = InodeTime(v, order, L.MTime, L.TimeWidth, L.MTimeNs);
  AInode.dtAccessed = InodeTime(v, order, L.ATime, L.TimeWidth, L.ATimeNs);
  if (!ADeleted || ALoadBlocks || AInode.FileType == ftDirectory) {
    const int64_t fragments = AInode.Size / u.BlockSize + (AInode.Size % u.BlockSize ? 1 : 0);
    BuildBlockMap(d, v, ufs2, fragments, AInode.DataBlocks);
  }
  if (!ADeleted) MarkDataBlocks(d, AInode.DataBlocks, true);
  return true;
}

bool TUFS::BuildBlockMap(PDriveInfo d, TBytesView inode, bool AUFS2, int64_t AFragments, TDataBlocks& ARuns) {
  ARuns.clear();
  const TInodeLayout& L = AUFS2 ? kUFS2 : kUFS1;
  // The inode's copy: the cache behind the view may be refilled while
  // pointer blocks are read.
  const std::vector<uint8_t> copy(inode.Data, inode.Data + inode.Size);
  const TBytesView v(copy);
  int64_t remaining = AFragments;
  // Pointer blocks already read for this file: a block named twice is a
  // loop or damage, and ends the map.
  std::unordered_set<int64_t> seen;
  if (!AddPointers(d, v, ARuns, remaining, kDirectPointers, L.Direct, L.PointerWidth)) return true;
  for (int level = 1; level <= 3; ++level) {
    const uint64_t p = BytesToInt(v, d->UFSInfo.ByteOrder, L.Indirect + (level - 1) * L.PointerWidth, L.PointerWidth);
    if (!AddIndirect(d, level, p, ARuns, remaining, L.PointerWidth, seen)) break;
  }
  return true;
}

namespace {

// Appends n fragments from f to the map: holes join holes, lost stretches
// join lost ones, data joins the data it follows; a pointer equal to the
// length of a hole is not that hole's continuation.
void AppendRun(TUFS::TDataBlocks& ARuns, int64_t f, int64_t n) {
  TUFS::TDataBlock* last = ARuns.empty() ? nullptr : &ARuns.back();
  if (last && (f <= 0 ? f == last->Start : (last->Start > 0 && f == last->Start + last->Count)))
    last->Count += n;
  else
    ARuns.push_back({f, n});
}

}  // namespace

bool TUFS::AddPointers(PDriveInfo d, TBytesView buf, TDataBlocks& ARuns, int64_t& ARemaining, int64_t ACount,
                       int64_t AOffset, int APointerWidth, const std::vector<bool>* ALost) {
  const TUFSInfo& u = d->UFSInfo;
  for (int64_t k = 0; k < ACount; ++k) {
    if (ARemaining <= 0) return false;
    const int64_t n = std::min<int64_t>(u.FragCount, ARemaining);
    if (ARuns.size() >= kMaxRuns) return false;
    if (ALost && static_cast<size_t>(k) < ALost->size() && (*ALost)[static_cast<size_t>(k)]) {
      AppendRun(ARuns, kLostRun, n);
      ARemaining -= n;
      continue;
    }
    const uint64_t p = BytesToInt(buf, u.ByteOrder, AOffset + k * APointerWidth, APointerWidth);
    if (p >= static_cast<uint64_t>(u.TotalBlocks)) return false;
    AppendRun(ARuns, static_cast<int64_t>(p), n);
    ARemaining -= n;
  }
  return true;
}

bool TUFS::AddIndirect(PDriveInfo d, int ALevel, uint64_t P, TDataBlocks& ARuns, int64_t& ARemaining,
                       int APointerWidth, std::unordered_set<int64_t>& ASeen) {
  const TUFSInfo& u = d->UFSInfo;
  if (ARemaining <= 0) return false;
  const int64_t blockBytes = int64_t{u.BlockSize} * u.FragCount;
  const int64_t perBlock = blockBytes / APointerWidth;
  // The fragments one pointer of this block maps.
  int64_t span = u.FragCount;
  for (int l = 1; l < ALevel; ++l) span = MulClamp(span, perBlock);
  if (P == 0) {
    // A pointer block that was never written is a hole of all it would map.
    const int64_t n = std::min(MulClamp(span, perBlock), ARemaining);
    AppendRun(ARuns, 0, n);
    ARemaining -= n;
    return true;
  }
  if (P >= static_cast<uint64_t>(u.TotalBlocks) || !ASeen.insert(static_cast<int64_t>(P)).second) return false;
  std::vector<uint8_t> block;
  const int64_t failedBefore = General->FailedSectorTotal;
  const int64_t byte = MulClamp(static_cast<int64_t>(P), u.BlockSize);
  if (!ReadBytes(d, byte, blockBytes, block)) return false;
  // A pointer in a sector that could not be read reads as zero, which is no
  // hole: what it maps is lost, and a read of the file says so every time.
  std::vector<bool> lost;
  if (General->FailedSectorTotal != failedBefore) {
    const int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : (Drives ? Drives->GetBytesPerSector(d) : 512);
    const int64_t first = d->FirstSector + byte / std::max<int64_t>(bps, 1);
    const auto& failed = General->FailedSectors();
    const bool whole = failed.empty() || failed.size() >= TGeneral::kMaxFailedRanges;
    lost.assign(static_cast<size_t>(perBlock), whole);
    for (int64_t k = 0; k < perBlock && !whole; ++k) {
      const int64_t s = first + k * APointerWidth / std::max<int64_t>(bps, 1);
      for (const TSectorRange& r : failed)
        if (s >= r.First && s - r.First < r.Count) lost[static_cast<size_t>(k)] = true;
    }
  }
  if (ALevel == 1) {
    const bool all = AddPointers(d, block, ARuns, ARemaining, perBlock, 0, APointerWidth, lost.empty() ? nullptr : &lost);
    ApplicationProcessMessages(false);
    return all;
  }
  const TBytesView v(block);
  for (int64_t k = 0; k < perBlock; ++k) {
    if (ARemaining <= 0) return false;
    if (!lost.empty() && lost[static_cast<size_t>(k)]) {
      if (ARuns.size() >= kMaxRuns) return false;
      const int64_t n = std::min(span, ARemaining);
      AppendRun(ARuns, kLostRun, n);
      ARemaining -= n;
      continue;
    }
    const uint64_t q = BytesToInt(v, u.ByteOrder, k * APointerWidth, APointerWidth);
    if (!AddIndirect(d, ALevel - 1, q, ARuns, ARemaining, APointerWidth, ASeen)) return false;
  }
  ApplicationProcessMessages(false);
  return true;
}

bool TUFS::MarkDataBlocks(PDriveInfo d, const TDataBlocks& ARuns, bool AMark) {
  bool result = false;
  if (!IsSystemFilled(d)) return false;
  const TUFSInfo& u = d->UFSInfo;
  const int64_t bpg = u.BlocksPerGroup;
  for (const TDataBlock& r : ARuns) {
    // A hole has no fragments of its own.
    if (r.Count <= 0 || r.Start <= 0) continue;
    const int64_t end = std::min(r.Start + r.Count, u.TotalBlocks);
    for (int64_t F = r.Start; F < end; ++F) {
      const int64_t g = F / bpg, f = F % bpg;
      auto it = FAnalysedGroups.find(g);
      if (it == FAnalysedGroups.end()) {
        if (!AMark) {
          // Nothing of this group is marked: skip to the next group.
          F = (g + 1) * bpg - 1;
          continue;
        }
        it = FAnalysedGroups.emplace(g, TAnalysedGroup{}).first;
      }
      std::vector<uint8_t>& map = it->second.BlocksBitmap;
      if (AMark && map.empty()) map.assign(static_cast<size_t>((bpg + 7) / 8), 0);
      if (f / 8 >= static_cast<int64_t>(map.size())) continue;
      const uint8_t bit = static_cast<uint8_t>(1u << (f % 8));
      if (map[f / 8] & bit)
        result = true;
      else if (AMark)
        map[f / 8] |= bit;
    }
  }
  return result;
}

bool TUFS::IsMarked(const TDriveInfo* d, int64_t F) const {
  if (!IsSystemFilled(d) || F < 0) return false;
  const int64_t bpg = d->UFSInfo.BlocksPerGroup;
  const auto it = FAnalysedGroups.find(F / bpg);
  if (it == FAnalysedGroups.end()) return false;
  const int64_t f = F % bpg;
  const auto& map = it->second.BlocksBitmap;
  return f / 8 < static_cast<int64_t>(map.size()) && (map[f / 8] >> (f % 8)) & 1;
}

bool TUFS::IsAnalysedDir(bool AAdd, int64_t AFragment) {
  if (FAnalysedDirs.count(AFragment)) return true;
  if (AAdd) FAnalysedDirs.insert(AFragment);
  return false;
}

bool TUFS::IsAnalysedInode(bool AAdd, int64_t AInode) { return FAnalysedInodes.Test(AInode, AAdd); }

bool TUFS::TInodeBits::Test(int64_t n, bool AAdd) {
  if (n < 0 || n > int64_t{UINT32_MAX}) {
    if (others_.count(n)) return true;
    if (AAdd) others_.insert(n);
    return false;
  }
  const auto page = static_cast<size_t>(n >> kPageShift);
  const auto bit = static_cast<size_t>(n & ((int64_t{1} << kPageShift) - 1));
  if (page >= pages_.size() || !pages_[page]) {
    if (!AAdd) return false;
    if (page >= pages_.size()) pages_.resize(page + 1);
    pages_[page] = std::make_unique<uint64_t[]>(size_t{1} << (kPageShift - 6));
  }
  uint64_t& word = pages_[page][bit >> 6];
  const uint64_t mask = uint64_t{1} << (bit & 63);
  if (word & mask) return true;
  if (AAdd) word |= mask;
  return false;
}
