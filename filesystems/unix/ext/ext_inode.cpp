// ext inodes: locating and caching inode records, and turning block pointers
// or extent trees into runs of blocks.
#include <algorithm>
#include <cstring>
#include <set>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "filesystems/unix/ext/ext_layout.h"

using namespace ext;

namespace {

constexpr uint16_t kExtentMagic = 0xF30A;
constexpr uint16_t kMaxExtentDepth = 6;
constexpr uint32_t kExtentsFlag = 0x80000;
constexpr uint32_t kInlineDataFlag = 0x10000000;
// PATH_MAX: the longest target a link may hold.
constexpr int64_t kMaxLinkTarget = 4096;
constexpr uint32_t kUninitialisedExtent = 32768;
// Cache of inode-table ranges: a few buffers of 256 sectors on 256-sector
// boundaries, reused. Directory walks visit inodes in runs, so the range of
// the last hit is looked at first; aligned ranges never overlap, so no
// sector of the table is read twice while it stays cached.
constexpr size_t kInodeCacheRanges = 8;
constexpr int64_t kInodeRangeSectors = 256;
// A damaged map must not grow without limit: no inode maps more runs than
// this, nor reads more tree blocks.
constexpr size_t kMaxRuns = size_t{1} << 22;
constexpr size_t kMaxTreeBlocks = 1 << 20;

// The value of the in-inode attribute system.data: the part of inline data
// past i_block. Empty when the inode has none (data of 60 bytes or less).
TBytesView InlineDataAttribute(TBytesView rec, int64_t inodeSize) {
  if (inodeSize <= inode::EXTRA_ISIZE + 2 || !rec.Contains(0, inodeSize)) return {};
  const int64_t start = inode::EXTRA_ISIZE + rec.LE16(inode::EXTRA_ISIZE);
  if (start % 4 || !rec.Contains(start, xattr::HEADER) || rec.LE32(start) != xattr::MAGIC) return {};
  const TBytesView area = rec.Sub(start + xattr::HEADER, inodeSize - start - xattr::HEADER);
  // Each step moves past at least one whole entry, so the walk ends.
  for (int64_t e = 0; area.Contains(e, xattr::ENTRY_FIXED) && area.LE32(e) != 0;) {
    const int64_t nameLen = area.U8(e + xattr::NAME_LEN);
    if (!area.Contains(e + xattr::NAME, nameLen)) break;
    if (area.U8(e + xattr::NAME_INDEX) == xattr::INDEX_SYSTEM && nameLen == 4 &&
        std::memcmp(area.Data + e + xattr::NAME, "data", 4) == 0 && area.LE32(e + xattr::VALUE_INUM) == 0)
      return area.Sub(area.LE16(e + xattr::VALUE_OFFS), area.LE32(e + xattr::VALUE_SIZE));
    e += (xattr::ENTRY_FIXED + nameLen + 3) / 4 * 4;
  }
  return {};
}

}  // namespace

struct TExtX::TMapper {
  TExtX* Owner;
  PDriveInfo Drive;
  TDataBlocks& Runs;
  int64_t R;  // blocks still to map
  std::set<int64_t> TreeBlocks;  // extent and indirect blocks read so far
  bool Full = false;
  // The extent tree was refused somewhere: what it did not map is lost,
  // not a hole.
  bool Damaged = false;

  TMapper(TExtX* owner, PDriveInfo d, TDataBlocks& runs, int64_t r) : Owner(owner), Drive(d), Runs(runs), R(r) {}

  const TExtXInfo& X() const { return Drive->ExtXInfo; }

  bool Room() {
    if (Runs.size() >= kMaxRuns) Full = true;
    return !Full;
  }

  // Reads one block into a zeroed buffer; an unreadable block reads as zeros
  // (LastLost says so). A block met twice in one inode's map is a loop and
  // is refused.
  bool LastLost = false;
  bool ReadBlock(int64_t block, std::vector<uint8_t>& buf) {
    LastLost = false;
    if (!TreeBlocks.insert(block).second || TreeBlocks.size() > kMaxTreeBlocks) return false;
    // A removed file's tree block the volume gave out again is not its own.
    if (Owner->FCheckTreeBlocks && Owner->BlockInUse(Drive, block) == 1) return false;
    buf.assign(X().BlockSize, 0);
    const int32_t bps = SectorSizeOf(Drive);
    LastLost = General->ReadSectors(Drive, Drive->FirstSector + BlockToSector(Drive, block),
                                    X().BlockSize / bps, buf.data()) <= 0 ||
               !General->FailedSectors().empty();
    Owner->OverlayReplay(Drive, BlockToSector(Drive, block), X().BlockSize / bps, buf.data());
    return true;
  }

  void AppendBlock(int64_t b) {
    if (!Runs.empty()) {
      TDataBlock& last = Runs.back();
      if (last.Start == 0 && b == 0) { ++last.Count; return; }
      if (last.Start > 0 && b == last.Start + last.Count) { ++last.Count; return; }
    }
    if (Room()) Runs.push_back({b, 1});
  }

  // The next M blocks are a hole (AStart 0) or lost with their map block.
  bool Hole(int64_t m, int64_t AStart = 0) {
    const int64_t c = std::min(R, m);
    if (c <= 0) return false;
    if (!Runs.empty() && Runs.back().Start == AStart) Runs.back().Count += c;
    else if (Room()) Runs.push_back({AStart, c});
    R -= c;
    return true;
  }

  bool Direct(TBytesView buf, int64_t p, int64_t n) {
    if (n <= 0) return false;
    for (int64_t j = 0; j < n; ++j) {
      if (R <= 0 || Full) return false;
      const int64_t b = buf.LE32(p + 4 * j);
      if (b >= X().TotalBlockCount) return false;
      AppendBlock(b);
      --R;
      ApplicationProcessMessages(false);
    }
    return true;
  }

  int64_t PointersPerBlock() const { return X().BlockSize / 4; }

  bool Indirect(int64_t b, int level) {
    const int64_t ppb = PointersPerBlock();
    int64_t m = ppb;
    for (int i = 1; i < level; ++i) m = m > INT64_MAX / ppb ? INT64_MAX : m * ppb;
    if (b == 0) return Hole(m);
    if (b >= X().TotalBlockCount) return false;
    std::vector<uint8_t> buf;
    if (!ReadBlock(b, buf)) return false;
    // A map block that cannot be read names no hole: the blocks it maps are
    // the file's, unreadable, and the map goes on after them.
    if (LastLost) return Hole(m, kLostRun);
    TBytesView v(buf);
    if (level == 1) return Direct(v, 0, ppb);
    for (int64_t j = 0; j < ppb; ++j) {
      if (R <= 0 || Full) return false;
      const int64_t child = v.LE32(4 * j);
      if (child >= X().TotalBlockCount) return false;
      if (!Indirect(child, level - 1)) return false;
      ApplicationProcessMessages(false);
    }
    return true;
  }

  void AppendExtent(int64_t& m, int64_t n, int64_t s, int64_t f) {
    if (f > m) {
      int64_t gapStart = m;
      AppendExtent(gapStart, f - m, 0, m);
      m = gapStart;
    }
    if (!Runs.empty()) {
      TDataBlock& last = Runs.back();
      if (s == 0 && last.Start == 0) { last.Count += n; m += n; return; }
      if (s > 0 && last.Start > 0 && s == last.Start + last.Count) { last.Count += n; m += n; return; }
    }
    if (Room()) Runs.push_back({s, n});
    m += n;
  }

  bool Leaf(TBytesView buf, int64_t entries, int64_t p) {
    int64_t m = 0;
    for (const auto& r : Runs) m += r.Count;
    if (entries == 0) {
      AppendExtent(m, R, 0, m);
      R = 0;
      return false;
    }
    for (int64_t i = 0; i < entries; ++i) {
      const int64_t e = p + extent::ENTRY_SIZE * i;
      if (R <= 0 || Full) return false;
      if (!buf.Contains(e, extent::ENTRY_SIZE)) return Refuse();
      const int64_t f = buf.LE32(e + extent::LEAF_BLOCK);
      int64_t n = buf.LE16(e + extent::LEAF_LEN);
      const int64_t s = (int64_t{buf.LE16(e + extent::LEAF_START_HI)} << 32) | buf.LE32(e + extent::LEAF_START_LO);
      if (n <= kUninitialisedExtent) {
        if (s >= X().TotalBlockCount) return Refuse();
        AppendExtent(m, n, s, f);
      } else {
        n -= kUninitialisedExtent;
        AppendExtent(m, n, 0, f);
      }
      R -= n;
      ApplicationProcessMessages(false);
    }
    return true;
  }

  bool Refuse() {
    Damaged = true;
    return false;
  }

  bool Node(TBytesView buf, int limit, int64_t p) {
    if (buf.LE16(p) != kExtentMagic) return Refuse();
    const int64_t entries = buf.LE16(p + extent::ENTRIES);
    const int depth = buf.LE16(p + extent::DEPTH);
    if (depth >= kMaxExtentDepth || (limit >= 0 && depth >= limit)) return Refuse();
    if (depth == 0) return Leaf(buf, entries, p + extent::HEADER_SIZE);
    if (entries == 0) return Refuse();
    for (int64_t i = 0; i < entries; ++i) {
      const int64_t e = p + extent::HEADER_SIZE + extent::ENTRY_SIZE * i;
      if (e + extent::ENTRY_SIZE > static_cast<int64_t>(buf.Size)) return Refuse();
      const int64_t c = buf.LE32(e + extent::INDEX_LEAF_LO) | (int64_t{buf.LE16(e + extent::INDEX_LEAF_HI)} << 32);
      if (c >= X().TotalBlockCount) return Refuse();
      std::vector<uint8_t> child;
      if (!ReadBlock(c, child)) return Refuse();
      if (!Node(TBytesView(child), depth, 0)) return false;
      ApplicationProcessMessages(false);
    }
    return true;
  }
};

void TExtX::ClearInodeCache() {
  FLastInodeDatas.clear();
  FLastInodeDatas.shrink_to_fit();
}

bool TExtX::ReadInodeSectors(PDriveInfo d, int64_t k, size_t& slot, int64_t& offset, int64_t s) {
  const int32_t bps = SectorSizeOf(d);
  if (s < 0 || k <= 0) return false;
  ReplayOf(d);
  auto covers = [&](const TLastInodeData& e) {
    return e.DriveId == d->Id && e.Sector <= s && s + k <= e.Sector + static_cast<int64_t>(e.buf.size()) / bps;
  };
  FLastInodeLost = false;
  auto readable = [&](const TLastInodeData& e) {
    for (const auto& [first, count] : e.Lost)
      if (first < s + k && s < first + count) {
        FLastInodeLost = true;
        return false;
      }
    return true;
  };
  for (size_t i = 0; i < FLastInodeDatas.size(); ++i) {
    if (!covers(FLastInodeDatas[i])) continue;
    // The hit moves to the front, where the next look starts.
    if (i != 0) std::swap(FLastInodeDatas[i], FLastInodeDatas[0]);
    slot = 0;
    offset = (s - FLastInodeDatas[0].Sector) * bps;
    return readable(FLastInodeDatas[0]);
  }
  if (FLastInodeDatas.size() < kInodeCacheRanges) {
    FLastInodeDatas.emplace_back();
    slot = FLastInodeDatas.size() - 1;
  } else {
    slot = static_cast<size_t>(FLastInodeDataNumber) % kInodeCacheRanges;
    FLastInodeDataNumber = static_cast<int32_t>((slot + 1) % kInodeCacheRanges);
  }
  TLastInodeData& e = FLastInodeDatas[slot];
  const int64_t first = s - s % kInodeRangeSectors;
  const int64_t last = s + k;  // one past the last sector needed
  const int64_t count = (last - first + kInodeRangeSectors - 1) / kInodeRangeSectors * kInodeRangeSectors;
  e.DriveId = 0;
  // A reused buffer keeps its memory: the read overwrites it.
  if (static_cast<int64_t>(e.buf.size()) != count * bps && !SetByteArrayLength(e.buf, count * bps)) return false;
  ++InodeRangeReads;
  // The sector reader tries a failed range again sector by sector and names
  // what it could not get (bad sectors, or the part past the end of a volume
  // cut short); the range is kept whole with those marked, so one bad sector
  // costs only the inodes in it and is not read again for each of them.
  const int64_t failedBefore = General->FailedSectorTotal;
  const int got = General->ReadSectors(d, d->FirstSector + first, count, e.buf.data());
  OverlayReplay(d, first, count, e.buf.data());
  // The range is read for the inodes in it, often while a file's data is
  // read: its bad sectors are the table's loss (the inodes in them are
  // lost), not bytes of that file.
  General->FailedSectorTotal = failedBefore;
  e.Lost.clear();
  if (got <= 0) {
    e.Lost.emplace_back(first, count);
  } else {
    for (const TSectorRange& r : General->FailedSectors()) e.Lost.emplace_back(r.First - d->FirstSector, r.Count);
  }
  e.Sector = first;
  e.DriveId = d->Id;
  offset = (s - first) * bps;
  return readable(e);
}

bool TExtX::ReadInode(PDriveInfo d, uint32_t n, TAnalyzedInode& AInode) {
  FLastInodeLost = false;
  if (!IsSystemFilled(d) || n == 0 || !General) return false;
  // The journal is gathered before any inode is read: gathering it reads
  // inodes itself and empties the cache the reads below keep views into.
  ReplayOf(d);
  const TExtXInfo& x = d->ExtXInfo;
  const int32_t bps = SectorSizeOf(d);
  int64_t g = (int64_t{n} - 1) / x.InodesPerGroup;
  if (g >= static_cast<int64_t>(x.Groups.size())) return false;
  // The inode's own group names its table; where it names none, the
  // tables of its flexible group are taken to follow the first group's.
  int64_t table = x.Groups[g].OwnInodesLocation;
  if (table <= 0) {
    g -= g % x.FlexibleBlockGroupsSize;
    table = x.Groups[g].InodesLocation;
  }
  // No descriptor placed the table (its block could not be read): the
  // record cannot be read, and block 0 is never an inode table.
  if (table <= 0) {
    FLastInodeLost = true;
    return false;
  }
  const int64_t i = int64_t{n} - 1 - int64_t{x.InodesPerGroup} * g;
  const int64_t byteOff = int64_t{x.InodeSize} * i;
  const int64_t s = BlockToSector(d, table) + byteOff / bps;
  const int64_t o = byteOff % bps;
  const int64_t k = (x.InodeSize + o + bps - 1) / bps;
  size_t slot = 0;
  int64_t offset = 0;
  if (!ReadInodeSectors(d, k, slot, offset, s)) return false;
  // The cache slot may be replaced while the map is decoded: work on a copy
  // of the record.
  const auto& buf = FLastInodeDatas[slot].buf;
  if (offset + o + x.InodeSize > static_cast<int64_t>(buf.size())) return false;
  std::vector<uint8_t> rec(buf.begin() + offset + o, buf.begin() + offset + o + x.InodeSize);
  return DecodeInode(d, TBytesView(rec), AInode, 0);
}

TDataGone TExtX::DeletedDataGone(int64_t ASize, bool AInline, const TDataBlocks& ARuns) {
  if (ASize <= 0) return dgSizeNotRecorded;
  if (AInline) return dgNone;
  return std::any_of(ARuns.begin(), ARuns.end(), [](const TDataBlock& r) { return r.Start > 0 && r.Count > 0; })
             ? dgNone
             : dgBlocksNotRecorded;
}

bool TExtX::InodeLinked(TBytesView buf, int64_t p) {
  return buf.LE16(p + inode::LINKS_COUNT) > 0 && buf.LE32(p + inode::DTIME) == 0;
}

bool TExtX::DecodeInode(PDriveInfo d, TBytesView buf, TAnalyzedInode& AInode, int64_t p) {
  if (!IsSystemFilled(d) || !buf.Contains(p, 128)) return false;
  const TExtXInfo& x = d->ExtXInfo;
  TFileType type;
  switch ((buf.LE16(p + inode::MODE) & 0xE000) / 0x1000) {
    case 4: type = ftDirectory; break;
    case 8: type = ftRegularFile; break;
    case 10: type = ftSymbolicLink; break;
    default: return false;
  }
  AInode = TAnalyzedInode{};
  AInode.FileType = type;
  AInode.Size = buf.LE32(p + inode::SIZE_LO);
  if (x.InodeSize > inode::SIZE_HIGH && buf.Contains(p + inode::SIZE_HIGH, 4))
    AInode.Size |= int64_t{buf.LE32(p + inode::SIZE_HIGH)} << 32;
  if (AInode.Size < 0) AInode.Size = 0;
  AInode.Linked = InodeLinked(buf, p);
  if (!x.InodesExtendedAttributes) {
    auto t = [&](int64_t off) { const uint32_t v = buf.LE32(p + off); return v ? UnixToDateTime(v) : 0.0; };
    AInode.dtAccessed = t(inode::ATIME);
    AInode.dtInodeChanged = t(inode::CTIME);
    AInode.dtModified = t(inode::MTIME);
  }
  const uint32_t flags = buf.LE32(p + inode::FLAGS);
  if (type == ftSymbolicLink) {
    // A link is saved as a small file of its target text, never made or
    // followed; no target is longer than a path may be.
    if (AInode.Size <= 0 || AInode.Size > kMaxLinkTarget) return false;
    // A target shorter than the block map is kept in it, with no blocks.
    if (AInode.Size < inode::BLOCK_BYTES && ((flags & kExtentsFlag) == 0 || (flags & kInlineDataFlag))) {
      if (!buf.Contains(p + inode::BLOCK, AInode.Size)) return false;
      const TBytesView target = buf.Sub(p + inode::BLOCK, AInode.Size);
      AInode.Inline = true;
      AInode.InlineData.assign(target.Data, target.Data + target.Size);
      return true;
    }
  }
  // Data kept inside the inode has no blocks to map.
  if (flags & kInlineDataFlag) {
    AInode.Inline = true;
    const TBytesView rest = InlineDataAttribute(buf.Sub(p, x.InodeSize), x.InodeSize);
    AInode.InlineData.assign(buf.Data + p + inode::BLOCK, buf.Data + p + inode::BLOCK + inode::BLOCK_BYTES);
    if (rest.Data) AInode.InlineData.insert(AInode.InlineData.end(), rest.Data, rest.Data + rest.Size);
    return true;
  }
  const int64_t r = AInode.Size / x.BlockSize + (AInode.Size % x.BlockSize ? 1 : 0);
  TMapper map(this, d, AInode.DataBlocks, r);
  if ((flags % 0x200000) / kExtentsFlag == 1) {
    map.Node(buf, -1, p + inode::BLOCK);
    // Blocks past the last extent that the size still covers were never
    // written (a file truncated longer, a sparse tail): they read as zeros.
    int64_t mapped = 0;
    for (const TDataBlock& run : AInode.DataBlocks) mapped += run.Count;
    if (!map.Damaged && !map.Full && mapped < r) {
      map.R = r - mapped;
      map.Hole(map.R);
    }
  } else if (map.Direct(buf, p + inode::BLOCK, inode::DIRECT_BLOCKS) &&
             map.Indirect(buf.LE32(p + inode::SINGLE_INDIRECT), 1) &&
             map.Indirect(buf.LE32(p + inode::DOUBLE_INDIRECT), 2)) {
    map.Indirect(buf.LE32(p + inode::TRIPLE_INDIRECT), 3);
  }
  return true;
}
