// File data: the extent list of a file from the leaves the listing noted,
// and reads from inline, regular and preallocated extents, raw or
// compressed with zlib, LZO or zstd.
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "engine/e_uDrives.h"
#include "engine/e_uFileFragments.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "filesystems/unix/btrfs/lzo.h"

namespace {
// Btrfs never writes a compressed extent of more than 128 KiB, decoded or
// on disk; a larger claim is damage and is refused rather than allocated.
constexpr int64_t kMaxCompressedExtent = 128 * 1024;
// Raw extents are read in pieces of at most this size.
constexpr int64_t kMaxRawRead = 8 << 20;

int64_t Inflate(TBytesView in, uint8_t* out, int64_t outSize) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  z.next_in = const_cast<Bytef*>(in.Data);
  z.avail_in = static_cast<uInt>(in.Size);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(outSize);
  // Each call either makes progress or ends the loop; the output is bounded.
  for (;;) {
    const uInt before = z.avail_out;
    const int r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK || z.avail_out == 0 || z.avail_out == before) break;
  }
  const int64_t produced = outSize - z.avail_out;
  inflateEnd(&z);
  return produced;
}

int64_t Unzstd(TBytesView in, uint8_t* out, int64_t outSize) {
  ZSTD_DCtx* z = ZSTD_createDCtx();
  if (!z) return 0;
  ZSTD_inBuffer src{in.Data, in.Size, 0};
  ZSTD_outBuffer dst{out, static_cast<size_t>(outSize), 0};
  // One frame: the zeros that pad the extent to a sector after it are not
  // a second frame.
  for (;;) {
    const size_t before = dst.pos + src.pos;
    const size_t r = ZSTD_decompressStream(z, &dst, &src);
    if (ZSTD_isError(r) || r == 0 || dst.pos == dst.size || dst.pos + src.pos == before) break;
  }
  ZSTD_freeDCtx(z);
  return static_cast<int64_t>(dst.pos);
}
}  // namespace

int64_t TBtrfs::Decompress(uint8_t compression, TBytesView in, uint8_t* out, int64_t outSize) {
  try {
    if (!in.Size || !out || outSize <= 0) return 0;
    switch (compression) {
      case 1: return Inflate(in, out, outSize);
      case 2: return btrfs::LZODecompressBtrfs(in, out, outSize);
      case 3: return Unzstd(in, out, outSize);
      default: return 0;
    }
  } catch (const std::exception&) {
    return 0;
  }
}

void TBtrfs::AddExtent(std::vector<btrfs::TExtent>& xs, btrfs::TExtent x) {
  // An extent that maps nothing, or past the end of the address space, is damage.
  if (x.FileOffset < 0 || x.FileSize <= 0 || x.FileOffset > INT64_MAX - x.FileSize) return;
  // Overlaps are settled by the leaf's transaction, then the data's: the
  // newer item wins; of two equally new, the first met stays.
  const auto older = [&](const btrfs::TExtent& e) {
    return std::tie(e.NodeGeneration, e.Generation) < std::tie(x.NodeGeneration, x.Generation);
  };
  auto at = [&](int64_t off) {
    return std::lower_bound(xs.begin(), xs.end(), off,
                            [](const btrfs::TExtent& e, int64_t v) { return e.FileOffset < v; }) -
           xs.begin();
  };
  int64_t i = at(x.FileOffset);
  // Each round removes one extent, so the loops end.
  while (i > 0 && xs[i - 1].FileOffset + xs[i - 1].FileSize > x.FileOffset) {
    if (!older(xs[i - 1])) return;
    xs.erase(xs.begin() + i - 1);
    --i;
  }
  while (i < static_cast<int64_t>(xs.size()) && x.FileOffset + x.FileSize > xs[i].FileOffset) {
    if (!older(xs[i])) return;
    xs.erase(xs.begin() + i);
  }
  xs.insert(xs.begin() + i, std::move(x));
}

void TBtrfs::GetExtentBlocks(TExtentBlocks& out, int64_t s, int64_t c) const {
  out.clear();
  if (s < 0 || c <= 0) return;
  const auto& xs = FLastFileExtents.Extents;
  auto it = std::upper_bound(xs.begin(), xs.end(), s,
                             [](int64_t v, const btrfs::TExtent& e) { return v < e.FileOffset; });
  if (it != xs.begin() && (it - 1)->FileOffset + (it - 1)->FileSize > s) --it;
  for (; it != xs.end() && c > 0; ++it) {
    if (it->FileOffset > s) {
      // No extent maps these bytes (a hole of a no-holes volume): zeros.
      const int64_t n = std::min(c, it->FileOffset - s);
      out.push_back({0, n, nullptr});
      s += n;
      c -= n;
      if (c <= 0) break;
    }
    const int64_t n = std::min(c, it->FileOffset + it->FileSize - s);
    if (n <= 0) continue;
    out.push_back({s - it->FileOffset, n, &*it});
    s += n;
    c -= n;
  }
  if (c > 0) out.push_back({0, c, nullptr});
}

void TBtrfs::FillFileExtents(PDriveInfo d, const TFile& f) {
  const int64_t fc = f.FileInfo.FirstCluster;
  if (FLastFileExtents.DriveId == d->Id && FLastFileExtents.FirstCluster == fc) return;
  FLastFileExtents = TLastFileExtents();
  // The list answers for the file once whole: one a throw cut short would
  // read its missing extents as holes of zeros in every later read.
  const auto whole = [&] {
    FLastFileExtents.DriveId = d->Id;
    FLastFileExtents.FirstCluster = fc;
  };
  // The first leaf of a file the walk found (AddLeaf), then the rest.
  std::vector<int64_t> leaves;
  if (f.FileInfo.FirstClusterInfo != fciSector && FirstLeaf(f.FileInfo) > 0) leaves.push_back(FirstLeaf(f.FileInfo));
  leaves.insert(leaves.end(), f.FileInfo.FirstClusters.begin(), f.FileInfo.FirstClusters.end());
  const int64_t size = d->BtrfsInfo.NodeSize;
  std::vector<uint8_t> node;
  if (leaves.empty() || size <= 0 || !SetByteArrayLength(node, size)) return whole();
  const int64_t o = GetObjectID(d, fc);
  const int32_t bps = SectorSizeOf(d);
  for (int64_t v : leaves) {
    std::fill(node.begin(), node.end(), 0);
    if (f.FileInfo.FirstClusterInfo == fciSector) {
      if (General && bps > 0) General->ReadSectors(d, d->FirstSector + v, size / bps, node.data());
    } else {
      ReadNodes(d, node.data(), v, size);
    }
    const TBytesView view(node);
    btrfs::TNodeHeader h;
    if (!btrfs::ReadNodeHeader(view, 0, h) || h.Level != 0) continue;
    btrfs::TItems items;
    btrfs::ReadItems(view, 0, h, items);
    for (const btrfs::TItem& it : items) {
      if (it.Key.ObjectID != o || it.Key.ItemType != btrfs::itExtentData) continue;
      btrfs::TExtent x;
      if (!btrfs::ReadExtentItem(it.Data, x)) continue;
      x.FileOffset = it.Key.Offset;
      x.NodeGeneration = h.Generation;
      AddExtent(FLastFileExtents.Extents, std::move(x));
    }
  }
  whole();
}

namespace {
// Nodes the map of used extents reads at most, as the listing's walk does.
constexpr size_t kMaxUsedExtentNodes = size_t{1} << 22;
// Extents it keeps at most (24 bytes each). A volume with more answers
// for those it holds.
constexpr size_t kMaxUsedExtents = size_t{1} << 22;
// Allocations of old extent-tree leaves kept at most, per volume.
constexpr size_t kMaxOldAllocations = size_t{1} << 20;
constexpr int64_t kMaxDataExtent = int64_t{128} << 20;
}  // namespace

void TBtrfs::FillUsedExtents(PDriveInfo d) {
  TUsedExtents& u = FUsedExtents;
  if (u.Filled && u.DriveId == d->Id && u.Root == d->BtrfsInfo.Root) return;
  u = TUsedExtents();
  // A volume rebuilt from loose leaves has no extent tree to ask.
  if (d->BtrfsInfo.Root <= 0) return;
  // These reads are the map's, not the file's being read: a sector of the
  // trees that fails leaves a stretch unjudged, not the file's bytes lost.
  const TGeneral::TFailedMark failed = General ? General->FailedMark() : TGeneral::TFailedMark{};
  const int64_t unread = General ? General->LastUnreadBytes : 0;
  constexpr int64_t kEnd = INT64_MAX;
  // Where a node of the extent tree is lost, so are the allocations whose
  // keys its parent bounds it by: they start in [low, high] and, as
  // allocations never overlap, end by the next one known after high.
  std::vector<std::pair<int64_t, int64_t>> lost;
  const TMissingNode lostExtents = [&](const btrfs::TKey* low, const btrfs::TKey* high) {
    lost.emplace_back(low ? std::max<int64_t>(0, low->ObjectID) : 0,
                      high ? std::max<int64_t>(0, high->ObjectID) : kEnd);
  };
  const TMissingNode lostAll = [&](const btrfs::TKey*, const btrfs::TKey*) { lost.emplace_back(0, kEnd); };
  int64_t extentRoot = 0;
  std::set<int64_t> visited;
  ForEachLeafItem(d, -1, d->BtrfsInfo.Root, visited, kMaxUsedExtentNodes, [&](const btrfs::TItem& it) {
    if (it.Key.ObjectID != btrfs::kExtentTreeID || it.Key.ItemType != btrfs::itRootItem) return true;
    btrfs::ReadRootItem(it.Data, extentRoot);
    return false;
  });
  const auto byStart = [](const btrfs::TAllocation& a, const btrfs::TAllocation& b) { return a.Start < b.Start; };
  const auto keep = [&](const btrfs::TAllocation& a) {
    if (u.List.size() >= kMaxUsedExtents) return false;
    u.List.push_back(a);
    u.Longest = std::max(u.Longest, a.Length);
    return true;
  };
  visited.clear();
  if (extentRoot <= 0) lostAll(nullptr, nullptr);
  if (!ForEachLeafItem(
          d, -1, extentRoot, visited, kMaxUsedExtentNodes,
          [&](const btrfs::TItem& it) {
            btrfs::TAllocation a;
            return !btrfs::ReadAllocation(it.Key, it.Data, a) || keep(a);
          },
          lostExtents))
    lostAll(nullptr, nullptr);
  std::sort(u.List.begin(), u.List.end(), byStart);
  for (auto& [from, to] : lost) {
    if (to == kEnd) continue;
    auto next = std::upper_bound(u.List.begin(), u.List.end(), to,
                                 [](int64_t v, const btrfs::TAllocation& x) { return v < x.Start; });
    to = next == u.List.end() ? kEnd : next->Start;
  }
  // The extents of files written and fsync'd after the last commit are in
  // no extent tree yet: only the log trees name them. Their keys say
  // nothing of where the extents lie: a lost node of them leaves the whole
  // volume unjudged.
  if (const int64_t logRoot = LogRootOf(d); logRoot > 0) {
    std::set<int64_t> roots;
    visited.clear();
    ForEachLeafItem(
        d, -1, logRoot, roots, btrfs::kMaxLogRootNodes,
        [&](const btrfs::TItem& item) {
          int64_t root = 0;
          if (item.Key.ObjectID != btrfs::kTreeLogID || item.Key.ItemType != btrfs::itRootItem ||
              !btrfs::ReadRootItem(item.Data, root))
            return true;
          return ForEachLeafItem(
              d, -1, root, visited, kMaxUsedExtentNodes,
              [&](const btrfs::TItem& it) {
                btrfs::TExtent x;
                if (it.Key.ItemType != btrfs::itExtentData || !btrfs::ReadExtentItem(it.Data, x) || x.AType == 0 ||
                    x.VirtualAddress <= 0 || x.ExtentSize <= 0 || x.VirtualAddress > INT64_MAX - x.ExtentSize)
                  return true;
                return keep({x.VirtualAddress, x.ExtentSize, x.Generation});
              },
              lostAll);
        },
        lostAll);
    std::sort(u.List.begin(), u.List.end(), byStart);
  }
  // A map that could not hold every allocation judges nothing past the last.
  if (u.List.size() >= kMaxUsedExtents) lost.emplace_back(u.List.back().Start, kEnd);
  std::sort(lost.begin(), lost.end());
  for (const auto& [from, to] : lost) {
    if (from >= to) continue;
    if (!u.Unknown.empty() && from <= u.Unknown.back().second)
      u.Unknown.back().second = std::max(u.Unknown.back().second, to);
    else
      u.Unknown.emplace_back(from, to);
  }
  if (General) {
    General->TakeBackFailed(failed);
    General->LastUnreadBytes = unread;
  }
  u.DriveId = d->Id;
  u.Root = d->BtrfsInfo.Root;
  u.Filled = true;
}

void TBtrfs::NoteOldAllocations(const TBtrfsUUID& volume, const btrfs::TItems& items) {
  TOldAllocations& o = FOldAllocations[volume];
  for (const btrfs::TItem& it : items) {
    btrfs::TAllocation a;
    if (o.Set.size() >= kMaxOldAllocations) return;
    // A file's extent item names its extent's place and transaction too.
    btrfs::TExtent x;
    if (it.Key.ItemType == btrfs::itExtentData) {
      if (!btrfs::ReadExtentItem(it.Data, x) || x.AType == 0 || x.VirtualAddress <= 0) continue;
      a = {x.VirtualAddress, x.ExtentSize, x.Generation};
    } else if (!btrfs::ReadAllocation(it.Key, it.Data, a)) {
      continue;
    }
    // No data extent is longer than 128 MiB: a longer claim is damage, and
    // would make every look-up walk the whole set.
    if (a.Length <= 0 || a.Length > kMaxDataExtent || a.Start > INT64_MAX - a.Length) continue;
    o.Set.emplace(a.Start, a.Length, a.Generation);
    o.Longest = std::max(o.Longest, a.Length);
  }
}

int64_t TBtrfs::HeldByOthers(PDriveInfo d, const btrfs::TExtent& x, int64_t at, int64_t n, uint8_t* dest) {
  if (n <= 0 || at < 0 || at > INT64_MAX - n) return 0;
  FillUsedExtents(d);
  const auto& xs = FUsedExtents.List;
  const int64_t end = at + n;
  const int64_t from = at - std::min(at, FUsedExtents.Longest);
  // The stretches of [at, end) another extent holds, or that the map could
  // not judge; counted once where they overlap (a log tree's extent may be
  // an allocation's own).
  std::vector<std::pair<int64_t, int64_t>> spans;
  auto it = std::lower_bound(xs.begin(), xs.end(), from,
                             [](const btrfs::TAllocation& a, int64_t v) { return a.Start < v; });
  for (; it != xs.end() && it->Start < end; ++it) {
    // The file's own extent, still allocated (a snapshot or another name
    // keeps it, or the cleaner has not freed it yet): Btrfs never writes
    // an allocated data extent anew, so its bytes are the file's. The same
    // place and length given out again carries a later generation.
    if (it->Start == x.VirtualAddress && it->Length == x.ExtentSize && it->Generation == x.Generation) continue;
    const int64_t a = std::max(at, it->Start);
    const int64_t b = std::min(end, it->Start + std::min(it->Length, INT64_MAX - it->Start));
    if (a < b) spans.emplace_back(a, b);
  }
  // Given since to an extent of a later transaction, as an old leaf of the
  // extent tree shows: written over, even if freed again.
  if (const auto o = FOldAllocations.find(d->BtrfsInfo.UUID); o != FOldAllocations.end()) {
    const int64_t first = at - std::min(at, o->second.Longest);
    for (auto i = o->second.Set.lower_bound({first, INT64_MIN, INT64_MIN});
         i != o->second.Set.end() && std::get<0>(*i) < end; ++i) {
      const auto [start, length, generation] = *i;
      if (generation <= x.Generation) continue;
      const int64_t a = std::max(at, start), b = std::min(end, start + std::min(length, INT64_MAX - start));
      if (a < b) spans.emplace_back(a, b);
    }
  }
  const auto& us = FUsedExtents.Unknown;
  auto u = std::upper_bound(us.begin(), us.end(), at,
                            [](int64_t v, const std::pair<int64_t, int64_t>& s) { return v < s.second; });
  for (; u != us.end() && u->first < end; ++u) spans.emplace_back(std::max(at, u->first), std::min(end, u->second));
  std::sort(spans.begin(), spans.end());
  int64_t counted = at, held = 0;
  for (const auto& [s, e] : spans) {
    const int64_t a = std::max(counted, s);
    if (a >= e) continue;
    if (dest) std::memset(dest + (a - at), 0, static_cast<size_t>(e - a));
    held += e - a;
    counted = e;
  }
  return held;
}

const std::vector<uint8_t>* TBtrfs::DecodedExtent(PDriveInfo d, const btrfs::TExtent& x) {
  if (x.DecodedSize <= 0 || x.DecodedSize > kMaxCompressedExtent) return nullptr;
  const bool isInline = x.AType == 0;
  if (isInline) {
    if (x.InlineData.empty()) return nullptr;
  } else if (x.ExtentSize <= 0 || x.ExtentSize > kMaxCompressedExtent || x.VirtualAddress <= 0) {
    return nullptr;
  }
  if (!isInline && FLastDecoded.DriveId == d->Id && FLastDecoded.Address == x.VirtualAddress &&
      FLastDecoded.Compression == x.Compression && static_cast<int64_t>(FLastDecoded.Data.size()) == x.DecodedSize)
    return &FLastDecoded.Data;
  std::vector<uint8_t> in;
  bool whole = true;
  if (!isInline) {
    in.assign(static_cast<size_t>(x.ExtentSize), 0);
    const int64_t unread = General ? General->LastUnreadBytes : 0;
    const int64_t failed = General ? General->FailedSectorTotal : 0;
    whole = ReadLogical(d, in.data(), x.VirtualAddress, x.ExtentSize) == x.ExtentSize &&
            (!General || (General->LastUnreadBytes == unread && General->FailedSectorTotal == failed));
  }
  FLastDecoded = TLastDecoded();
  FLastDecoded.Data.assign(static_cast<size_t>(x.DecodedSize), 0);
  const int64_t n = Decompress(x.Compression, isInline ? TBytesView(x.InlineData) : TBytesView(in),
                               FLastDecoded.Data.data(), x.DecodedSize);
  if (n <= 0) {
    FLastDecoded = TLastDecoded();
    return nullptr;
  }
  // What could not be decoded stays zero; the cache keeps the extent's full size.
  // An extent not read whole is not kept: each read of it learns again that
  // its bytes are lost.
  if (!isInline && whole) {
    FLastDecoded.DriveId = d->Id;
    FLastDecoded.Address = x.VirtualAddress;
    FLastDecoded.Compression = x.Compression;
  }
  return &FLastDecoded.Data;
}

void TBtrfs::ReadInlineExtent(const btrfs::TExtent& x, int64_t p, int64_t size, uint8_t* dest) {
  if (x.Compression == 0) {
    const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(x.InlineData.size()) - p);
    if (n > 0) std::memcpy(dest, x.InlineData.data() + p, static_cast<size_t>(n));
    return;
  }
  const std::vector<uint8_t>* data = DecodedExtent(nullptr, x);
  if (!data) return;
  const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(data->size()) - p);
  if (n > 0) std::memcpy(dest, data->data() + p, static_cast<size_t>(n));
}

void TBtrfs::ReadRegularExtent(PDriveInfo d, const btrfs::TExtent& x, int64_t p, int64_t size, uint8_t* dest) {
  // Disk address 0 is a hole written as an extent: zeros.
  if (x.VirtualAddress <= 0) return;
  if (x.Compression == 0) {
    for (int64_t done = 0; done < size;) {
      const int64_t n = std::min(kMaxRawRead, size - done);
      ReadLogical(d, dest + done, x.VirtualAddress + p + done, n);
      done += n;
    }
    return;
  }
  // Compressed data decodes from the whole extent: a part of it lost makes
  // every byte of this piece unknown.
  const int64_t unread = General ? General->LastUnreadBytes : 0;
  const int64_t failed = General ? General->FailedSectorTotal : 0;
  const std::vector<uint8_t>* data = DecodedExtent(d, x);
  if (General && (General->LastUnreadBytes != unread || General->FailedSectorTotal != failed))
    General->LastUnreadBytes = unread + size;
  if (!data) return;
  const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(data->size()) - p);
  if (n > 0) std::memcpy(dest, data->data() + p, static_cast<size_t>(n));
}

void TBtrfs::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, const TFile& f, int64_t AStart,
                         int64_t ASize, int32_t IncDataSector) {
  AResult.clear();
  try {
    if (!d || !IsSystemFilled(d) || AStart < 0 || ASize <= 0) return;
    const int64_t bps = SectorSizeOf(d);
    const int64_t lead = std::min<int64_t>(ASize, std::abs(static_cast<int64_t>(IncDataSector)) * bps);
    const int64_t n = std::min(ASize - lead, f.FileInfo.aSize - AStart);
    if (n <= 0 && lead <= 0) return;
    FillFileExtents(d, f);
    TExtentBlocks blocks;
    GetExtentBlocks(blocks, AStart, std::max<int64_t>(0, n));
    if (!SetByteArrayLength(AResult, lead + std::max<int64_t>(0, n))) return;
    std::fill(AResult.begin(), AResult.end(), 0);
    // The lead: the bytes on disk just before a raw first extent.
    if (lead > 0 && !blocks.empty() && blocks.front().Extent && blocks.front().Extent->AType == 1 &&
        blocks.front().Extent->Compression == 0) {
      const btrfs::TExtent& x = *blocks.front().Extent;
      const int64_t at = x.VirtualAddress + x.ExtentOffset + blocks.front().Offset - lead;
      if (x.VirtualAddress > 0 && at >= 0) ReadLogical(d, AResult.data(), at, lead);
    }
    int64_t pos = lead;
    for (const TExtentBlock& b : blocks) {
      uint8_t* dest = AResult.data() + pos;
      pos += b.Size;
      if (!b.Extent) {
        // A live file's bytes no extent maps are a hole of a no-holes
        // volume. A deleted file's are bytes whose extent items no old
        // leaf kept (the leaf was written over): not zeros but unknown; so
        // are those of a file read from loose leaves, whose other leaves
        // may not have been found.
        if ((f.FileInfo.blnDeleted || f.FileInfo.FirstClusterInfo == fciSector) && General)
          General->LastUnreadBytes += b.Size;
        continue;
      }
      const btrfs::TExtent& x = *b.Extent;
      switch (x.AType) {
        case 0: ReadInlineExtent(x, b.Offset, b.Size, dest); break;
        case 1: {
          if (x.ExtentOffset < 0 || x.ExtentOffset > INT64_MAX - b.Offset) break;
          const int64_t p = x.ExtentOffset + b.Offset;
          // A deleted file's extent was freed: the volume may have given
          // its bytes to a later file since. Those are not this file's.
          // So may a file's read from loose leaves, whose extents may be
          // of an older state.
          const bool judged = (f.FileInfo.blnDeleted || f.FileInfo.FirstClusterInfo == fciSector) &&
                              x.VirtualAddress > 0;
          if (judged && x.Compression != 0 && HeldByOthers(d, x, x.VirtualAddress, x.ExtentSize, nullptr) > 0) {
            // Compressed data decodes whole or not at all.
            if (General) General->LastUnreadBytes += b.Size;
            break;
          }
          ReadRegularExtent(d, x, p, b.Size, dest);
          if (judged && x.Compression == 0 && x.VirtualAddress <= INT64_MAX - p) {
            const int64_t held = HeldByOthers(d, x, x.VirtualAddress + p, b.Size, dest);
            if (held > 0 && General) General->LastUnreadBytes += held;
          }
          break;
        }
        default: break;  // preallocated: zeros
      }
    }
  } catch (const std::exception&) {
    AResult.clear();
  }
}

int64_t TBtrfs::GetSizeOnDisk(const TFile& f) {
  try {
    PDriveInfo d = Drives ? Drives->Get(f.FileInfo.aDriveNumber) : nullptr;
    if (!d) return f.FileInfo.aSize;
    FillFileExtents(d, f);
    TExtentBlocks blocks;
    GetExtentBlocks(blocks, 0, f.FileInfo.aSize);
    int64_t total = 0;
    const btrfs::TExtent* last = nullptr;
    for (const TExtentBlock& b : blocks)
      if (b.Extent && b.Extent != last) {
        last = b.Extent;
        if (b.Extent->AType != 0 && b.Extent->VirtualAddress > 0) total += std::max<int64_t>(0, b.Extent->ExtentSize);
      }
    return total;
  } catch (const std::exception&) {
    return f.FileInfo.aSize;
  }
}

void TBtrfs::GetFileFragments(const TFile& f, TFileFragments& AResult) {
  AResult.clear();
  PDriveInfo d = Drives ? Drives->Get(f.FileInfo.aDriveNumber) : nullptr;
  if (!d) return;
  FillFileFragments(AResult, f.FileInfo.aSize, SectorSizeOf(d), [&](TFragmentList& l) {
    FillFileExtents(d, f);
    TExtentBlocks blocks;
    GetExtentBlocks(blocks, 0, f.FileInfo.aSize);
    const int64_t bps = l.BytesPerSector();
    for (const TExtentBlock& b : blocks) {
      const int64_t n = b.Size / bps + (b.Size % bps ? 1 : 0);
      // Inline data lives in its tree leaf, in no sector of its own.
      if (b.Extent && b.Extent->AType == 0) l.Skip(n);
      else if (!l.Add(b.Extent && b.Extent->VirtualAddress > 0 ? b.Extent->VirtualAddress / bps : -1, n)) break;
    }
  });
}
