// Metadata pages and tree nodes: cluster numbers to sectors, page headers of
// both generations, index roots, index headers, key indexes, live rows and
// the rows that still lie in a node's free space, and walks down to leaves.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/refs/e_uReFS.h"

namespace {

// A node is never asked for more copied row bytes than this many times its
// buffer: overlapping rows in a hostile node cannot make it allocate without
// bound.
constexpr int64_t ROW_BYTES_FACTOR = 8;
// Leaf pointers one walk gathers at most.
constexpr size_t MAX_LEAF_POINTERS = 1 << 20;
// Smallest row worth taking: the row header itself.
constexpr int64_t MIN_ROW_SIZE = 12;

}  // namespace

int32_t TReFS::ClusterSize(const TDriveInfo* d) {
  const int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
  const int64_t spc = d->ReFSInfo.SectorsPerCluster > 0 ? d->ReFSInfo.SectorsPerCluster : 1;
  return static_cast<int32_t>(std::min<int64_t>(MulClamp(bps, spc), 0x40000000));
}

int32_t TReFS::PageSize(const TDriveInfo* d) {
  if (IsV1(d)) return MIN_PAGE_SIZE;
  return std::max(MIN_PAGE_SIZE, ClusterSize(d));
}

int64_t TReFS::ClusterToSector(const TDriveInfo* d, bool ADirect, int64_t ACluster) const {
  if (!d || ACluster < 0 || d->ReFSInfo.SectorsPerCluster <= 0) return 0;
  const int64_t c = (ADirect || IsV1(d)) ? ACluster : TranslateCluster(d, ACluster);
  if (c < 0) return 0;
  const int64_t s = MulClamp(c, d->ReFSInfo.SectorsPerCluster);
  return s == INT64_MAX ? 0 : s;
}

void TReFS::ReadPage(PDriveInfo d, bool ADirect, std::vector<uint8_t>& ABuffer, int64_t ACluster) {
  ABuffer.clear();
  if (!d) return;
  const int32_t size = PageSize(d);
  if (!SetByteArrayLength(ABuffer, size)) return;
  std::fill(ABuffer.begin(), ABuffer.end(), 0);
  // Cluster 0 holds the volume header, never a page; a bad number reads nothing.
  if (ACluster <= 0 || !General || !Drives) return;
  const int64_t sector = ClusterToSector(d, ADirect, ACluster);
  if (sector <= 0) return;
  const int32_t bps = Drives->GetBytesPerSector(d);
  if (bps <= 0 || size % bps != 0) return;
  if (General->ReadSectors(d, d->FirstSector + sector, size / bps, ABuffer.data()) <= 0)
    std::fill(ABuffer.begin(), ABuffer.end(), 0);
}

bool TReFS::IsMetadataPage(uint8_t AVersion, TBytesView b, int64_t APos, uint32_t ASignature,
                           TPageHeader& AHeader) {
  if (APos < 0) return false;
  if (AVersion >= 2) {
    if (!b.Contains(APos, PAGE_HEADER_V3)) return false;
    if (b.LE32(APos) != ASignature || b.LE32(APos + 8) != 0) return false;
    AHeader.Block = static_cast<int64_t>(b.LE64(APos + 32));
    AHeader.TableID = static_cast<int64_t>(b.LE64(APos + 72));
    return true;
  }
  // The older generation's pages carry no signature: the layout of the
  // header is the only sign, and the strict form is asked only where loose
  // sectors are searched.
  if (!b.Contains(APos, PAGE_HEADER_V1)) return false;
  if (IsFullAnalyse() && (b.LE64(APos + 16) != 0 || b.LE64(APos + 32) != 1 || b.LE64(APos + 40) != 0))
    return false;
  AHeader.Block = static_cast<int64_t>(b.LE64(APos));
  AHeader.TableID = static_cast<int64_t>(b.LE64(APos + 24));
  return AHeader.Block > 0;
}

bool TReFS::ReadIndexRoot(TBytesView b, int64_t APos, TIndexRoot& ARoot) {
  if (!b.Contains(APos, 6)) return false;
  const uint32_t size = b.LE32(APos);
  // Too small to hold anything: the node has no root worth skipping.
  if (size < 9 || size > b.Size) {
    ARoot.Size = 0;
    ARoot.FixedOffset = 0;
    return size < 9;
  }
  ARoot.Size = static_cast<int32_t>(size);
  ARoot.FixedOffset = b.LE16(APos + 4);
  return true;
}

bool TReFS::ReadIndexHeader(TBytesView b, int64_t APos, TIndexHeader& h) {
  if (APos < 0 || !b.Contains(APos, 25)) return false;
  h.DataOffset = static_cast<int32_t>(b.LE32(APos));
  h.DataEnd = static_cast<int32_t>(b.LE32(APos + 4));
  h.Level = b.U8(APos + 12);
  h.Flags = b.U8(APos + 13);
  h.KeyIndexOffset = static_cast<int32_t>(b.LE32(APos + 16));
  h.KeyCount = static_cast<int32_t>(b.LE32(APos + 20));
  return true;
}

bool TReFS::ReadRowHeader(TBytesView b, int64_t APos, TRowHeader& r) {
  if (!b.Contains(APos, 14)) return false;
  r.Size = static_cast<int32_t>(b.LE32(APos));
  r.KeyOffset = b.LE16(APos + 4);
  r.KeyLength = b.LE16(APos + 6);
  r.Flags = b.LE16(APos + 8);
  r.ValueOffset = b.LE16(APos + 10);
  r.ValueLength = b.LE16(APos + 12);
  return true;
}

std::vector<int32_t> TReFS::ReadKeyOffsets(TBytesView b, int64_t ABase, const TIndexHeader& h) {
  std::vector<int32_t> result;
  if (h.KeyCount <= 0 || h.KeyIndexOffset < 0) return result;
  for (int64_t i = 0; i < h.KeyCount; ++i) {
    const int64_t at = ABase + h.KeyIndexOffset + i * 4;
    // The count comes from disk: the buffer's end ends the index.
    if (!b.Contains(at, 4)) break;
    result.push_back(static_cast<int32_t>(b.LE32(at) & 0xFFFF));
  }
  return result;
}

void TReFS::ReadNodeRows(TBytesView b, int64_t ABase, int64_t AFixedRowSize, const TIndexHeader& h,
                         TAnalysedValues& ARows, bool ALiveOnly) {
  ARows.clear();
  if (ABase < 0 || static_cast<uint64_t>(ABase) >= b.Size) return;
  std::vector<TAnalysedRecord> taken;  // sorted by start, merged
  int64_t budget = ROW_BYTES_FACTOR * static_cast<int64_t>(b.Size) + 65536;

  // Adds the row at pos; returns its size (0 or less: the range stops).
  const auto addRow = [&](int64_t pos, bool deleted) -> int64_t {
    int64_t size = AFixedRowSize > 0 ? AFixedRowSize : static_cast<int64_t>(static_cast<int32_t>(b.LE32(pos)));
    if (size <= 0 || !b.Contains(pos, size)) return 0;
    if (size < MIN_ROW_SIZE) return size;
    if (size > budget) return 0;
    budget -= size;
    TAnalysedValue v;
    v.Deleted = deleted;
    v.Data.assign(b.Data + pos, b.Data + pos + size);
    ARows.push_back(std::move(v));
    // Keep the taken ranges sorted and merged with those they touch.
    int64_t start = pos, end = pos + size;
    auto it = std::lower_bound(taken.begin(), taken.end(), start,
                               [](const TAnalysedRecord& r, int64_t s) { return r.Start + r.Size < s; });
    auto last = it;
    while (last != taken.end() && last->Start <= end) {
      start = std::min<int64_t>(start, last->Start);
      end = std::max<int64_t>(end, static_cast<int64_t>(last->Start) + last->Size);
      ++last;
    }
    it = taken.erase(it, last);
    taken.insert(it, TAnalysedRecord{static_cast<int32_t>(start), static_cast<int32_t>(end - start)});
    return size;
  };

  for (int32_t o : ReadKeyOffsets(b, ABase, h)) addRow(ABase + o, false);
  if (ALiveOnly) return;

  // The free space between the data area's start and the key index.
  const int64_t areaStart = ABase + std::max(h.DataOffset, 0);
  const int64_t areaEnd = std::min<int64_t>(ABase + std::max(h.KeyIndexOffset, 0), static_cast<int64_t>(b.Size));
  if (areaStart >= areaEnd) return;
  std::vector<std::pair<int64_t, int64_t>> free;
  int64_t at = areaStart;
  for (const TAnalysedRecord& r : taken) {
    if (r.Start > at) free.emplace_back(at, std::min<int64_t>(r.Start, areaEnd));
    at = std::max<int64_t>(at, static_cast<int64_t>(r.Start) + r.Size);
    if (at >= areaEnd) break;
  }
  if (at < areaEnd) free.emplace_back(at, areaEnd);

  const int64_t lastStart = static_cast<int64_t>(b.Size) - 4;
  for (const auto& [from, to] : free) {
    int64_t pos = from;
    while (pos < to) {
      while (pos <= lastStart && pos < to && b.U8(pos) == 0) ++pos;
      if (pos >= to) break;
      const int64_t size = addRow(pos, true);
      if (size <= 0) break;
      pos += size;
    }
  }
}

void TReFS::CollectLeafPointers(PDriveInfo d, bool ADirect, int64_t ACluster, bool ADeleted,
                                TPointers& APointers, uint8_t AMaxLevel) {
  std::vector<int64_t> visited;
  CollectLeafPointersAt(d, ADirect, ACluster, ADeleted, APointers, AMaxLevel, visited);
}

void TReFS::CollectLeafPointersAt(PDriveInfo d, bool ADirect, int64_t ACluster, bool ADeleted,
                                  TPointers& APointers, uint8_t AMaxLevel, std::vector<int64_t>& visited) {
  if (!d || APointers.size() >= MAX_LEAF_POINTERS || visited.size() >= MAX_LEAF_POINTERS) return;
  // Levels only go down, but many rows may name one child: each inner page
  // is read once per walk, or a damaged tree would cost exponential reads.
  if (InsertSortedInt64(visited, true, ACluster)) return;
  std::vector<uint8_t> page;
  ReadPage(d, ADirect, page, ACluster);
  TPageHeader ph;
  if (!IsMetadataPage(d->ReFSInfo.FSMajorVersion, page, 0, SIG_NODE, ph)) return;
  if (AMaxLevel == 0) {
    APointers.push_back({ADeleted, ACluster});
    return;
  }
  const int32_t nodeStart = PageHeaderSize(d);
  TIndexRoot root;
  TIndexHeader h;
  if (!ReadIndexRoot(page, nodeStart, root) || !ReadIndexHeader(page, nodeStart + root.Size, h)) return;
  if (h.Level >= AMaxLevel) return;
  if (h.Level == 0) {
    APointers.push_back({ADeleted, ACluster});
    return;
  }
  const int64_t base = nodeStart + root.Size;
  TAnalysedValues rows;
  ReadNodeRows(page, base, -1, h, rows);
  page.clear();
  page.shrink_to_fit();
  for (const TAnalysedValue& r : rows) {
    TRowHeader rh;
    if (!ReadRowHeader(r.Data, 0, rh)) continue;
    const int64_t child = static_cast<int64_t>(TBytesView(r.Data).LE64(rh.ValueOffset));
    if (child <= 0) continue;
    const bool deleted = ADeleted || r.Deleted;
    if (h.Level == 1) {
      // Children of a level-1 node are leaves: known without reading them.
      if (APointers.size() >= MAX_LEAF_POINTERS) return;
      APointers.push_back({deleted, child});
    } else {
      CollectLeafPointersAt(d, ADirect, child, deleted, APointers, h.Level, visited);
    }
  }
}

bool TReFS::ReadNodePage(PDriveInfo d, bool ADirect, int64_t ACluster, std::vector<uint8_t>& APage,
                         TPageHeader& AHeader, TIndexHeader& AIndex, int64_t& ABase) {
  ReadPage(d, ADirect, APage, ACluster);
  if (!d || !IsMetadataPage(d->ReFSInfo.FSMajorVersion, APage, 0, SIG_NODE, AHeader)) return false;
  TIndexRoot root;
  const int32_t hs = PageHeaderSize(d);
  if (!ReadIndexRoot(APage, hs, root)) return false;
  ABase = hs + root.Size;
  return ReadIndexHeader(APage, ABase, AIndex);
}

bool TReFS::ReadPageRows(PDriveInfo d, bool ADirect, int64_t ACluster, TPageHeader& AHeader, TAnalysedValues& ARows,
                         bool ALiveOnly) {
  ARows.clear();
  std::vector<uint8_t> page;
  TIndexHeader h;
  int64_t base = 0;
  if (!ReadNodePage(d, ADirect, ACluster, page, AHeader, h, base)) return false;
  ReadNodeRows(page, base, -1, h, ARows, ALiveOnly);
  return true;
}

bool TReFS::InsertSortedInt64(std::vector<int64_t>& AList, bool AInsert, int64_t AValue) {
  auto it = std::lower_bound(AList.begin(), AList.end(), AValue);
  if (it != AList.end() && *it == AValue) return true;
  if (AInsert) {
    try {
      AList.insert(it, AValue);
    } catch (const std::exception&) {
    }
  }
  return false;
}
