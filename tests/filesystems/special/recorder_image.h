#pragma once
// A generator of video-recorder disks, written from the on-disk layout: a
// master sector and its copy past the system-log area, a data area of
// equal blocks with recognisable contents, and two index copies whose entry
// pages name camera, start time and block. The image is sparse (only the
// written pieces are kept), so a disk of many gigabytes costs a few
// megabytes; it is read through the engine's virtual-disk seam or written
// out as a sparse file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace recorder {

struct TEntry {
  uint8_t Channel = 0;
  uint32_t Time = 0;  // Unix seconds; 0 for none
  int64_t Offset = 0;  // byte offset of the block from the file system's start
};

struct TLayout {
  int64_t Base = 0;  // where the file system starts on the disk, in bytes
  int64_t Capacity = 18 << 20;
  int64_t SystemLogsOffset = 64 << 10;
  int64_t SystemLogsSize = 192 << 10;
  int64_t DataAreaOffset = 1 << 20;
  int64_t DataBlockSize = 1 << 20;
  uint32_t DataBlockCount = 16;
  int64_t Btree1Offset = 17 << 20;
  uint32_t Btree1Size = 64 << 10;
  int64_t Btree2Offset = (17 << 20) + (64 << 10);
  uint32_t Btree2Size = 64 << 10;
  uint32_t Btree1Time = 1700000000;
  uint32_t Btree2Time = 1700000002;  // written moments after the first copy
  std::string Signature = "HIKVISION@HANGZHOU";
  size_t EntriesPerPage = 82;
  int EmptyPagesBetween = 0;  // blank pages after the first entry page
};

class TImage {
 public:
  int64_t Size = 0;
  std::map<int64_t, std::vector<uint8_t>> Pieces;  // start -> bytes, never overlapping

  void Write(int64_t at, const void* data, size_t n) {
    if (n == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    // Merge with every piece the new bytes touch.
    int64_t start = at, end = at + static_cast<int64_t>(n);
    auto it = Pieces.upper_bound(at);
    if (it != Pieces.begin()) --it;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> old;
    while (it != Pieces.end() && it->first <= end) {
      const int64_t e = it->first + static_cast<int64_t>(it->second.size());
      if (e >= start) {
        old.emplace_back(it->first, std::move(it->second));
        it = Pieces.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [s, bytes] : old) {
      start = std::min(start, s);
      end = std::max(end, s + static_cast<int64_t>(bytes.size()));
    }
    std::vector<uint8_t> merged(static_cast<size_t>(end - start), 0);
    for (auto& [s, bytes] : old) std::copy(bytes.begin(), bytes.end(), merged.begin() + (s - start));
    std::memcpy(merged.data() + (at - start), p, n);
    Pieces[start] = std::move(merged);
    Size = std::max(Size, end);
  }
  void Zero(int64_t at, size_t n) { Write(at, std::vector<uint8_t>(n, 0).data(), n); }
  void Read(int64_t at, void* out, size_t n) const {
    if (n == 0) return;
    auto* o = static_cast<uint8_t*>(out);
    std::memset(o, 0, n);
    const int64_t end = at + static_cast<int64_t>(n);
    auto it = Pieces.upper_bound(at);
    if (it != Pieces.begin()) --it;
    for (; it != Pieces.end() && it->first < end; ++it) {
      const int64_t s = std::max(at, it->first);
      const int64_t e = std::min(end, it->first + static_cast<int64_t>(it->second.size()));
      if (s < e) std::memcpy(o + (s - at), it->second.data() + (s - it->first), static_cast<size_t>(e - s));
    }
  }
  std::vector<uint8_t> Bytes(int64_t at, size_t n) const {
    std::vector<uint8_t> v(n);
    Read(at, v.data(), n);
    return v;
  }
  // A sparse file: holes where nothing was written.
  bool Save(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, Size) == 0;
    for (const auto& [at, bytes] : Pieces)
      ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
  }
};

inline void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> MasterSector(const TLayout& l) {
  std::vector<uint8_t> m(512, 0);
  std::memcpy(m.data() + 16, l.Signature.data(), std::min<size_t>(l.Signature.size(), 32));
  Put64(m, 72, static_cast<uint64_t>(l.Capacity));
  Put64(m, 96, static_cast<uint64_t>(l.SystemLogsOffset));
  Put64(m, 104, static_cast<uint64_t>(l.SystemLogsSize));
  Put64(m, 120, static_cast<uint64_t>(l.DataAreaOffset));
  Put64(m, 136, static_cast<uint64_t>(l.DataBlockSize));
  Put32(m, 144, l.DataBlockCount);
  Put64(m, 152, static_cast<uint64_t>(l.Btree1Offset));
  Put32(m, 160, l.Btree1Size);
  Put64(m, 168, static_cast<uint64_t>(l.Btree2Offset));
  Put32(m, 176, l.Btree2Size);
  return m;
}

// Page 0 of an index copy followed by its entry pages.
inline std::vector<uint8_t> IndexPages(const TLayout& l, const std::vector<TEntry>& entries, uint32_t time) {
  std::vector<uint8_t> pages(4096, 0);
  std::memcpy(pages.data() + 16, "HIKBTREE", 8);
  Put32(pages, 60, time);
  for (size_t k = 0, page = 0; k < entries.size(); ++page) {
    const size_t n = std::min(l.EntriesPerPage, entries.size() - k);
    std::vector<uint8_t> p(4096, 0);
    Put32(p, 16, static_cast<uint32_t>(n));
    for (size_t j = 0; j < n; ++j, ++k) {
      const size_t at = 96 + 48 * j;
      p[at + 17] = entries[k].Channel;
      Put32(p, at + 24, entries[k].Time);
      Put64(p, at + 32, static_cast<uint64_t>(entries[k].Offset));
    }
    pages.insert(pages.end(), p.begin(), p.end());
    if (page == 0 && l.EmptyPagesBetween > 0) pages.resize(pages.size() + 4096 * static_cast<size_t>(l.EmptyPagesBetween), 0);
  }
  return pages;
}

// The contents of a block that holds a recording: a head naming the block,
// then bytes that differ from block to block; the rest of the block is
// left as the disk had it (zeros).
inline std::vector<uint8_t> BlockContents(int64_t offset, size_t n = 3 * 4096 + 123) {
  std::vector<uint8_t> b(n);
  uint32_t x = static_cast<uint32_t>(offset / 512) * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b[i] = static_cast<uint8_t>(x);
  }
  const std::string head = "recording at " + std::to_string(offset);
  std::memcpy(b.data(), head.data(), head.size());
  return b;
}

struct TDisk {
  TLayout Layout;
  TImage Image;
  std::vector<TEntry> Entries;
  std::vector<int64_t> Written;  // blocks (offsets) that hold data
};

inline void WriteBlock(TDisk& d, int64_t offset) {
  const std::vector<uint8_t> b =
      BlockContents(offset, static_cast<size_t>(std::min<int64_t>(3 * 4096 + 123, d.Layout.DataBlockSize - 16)));
  d.Image.Write(d.Layout.Base + offset, b.data(), b.size());
  // A mark at the block's last bytes: a read that stops short shows.
  const char tail[] = "end of block";
  d.Image.Write(d.Layout.Base + offset + d.Layout.DataBlockSize - 16, tail, sizeof tail);
  d.Written.push_back(offset);
}

// Writes the whole file system: both master sectors, the log area, the
// blocks named in entries and the extra written blocks, both index copies.
inline void Build(TDisk& d, const std::vector<int64_t>& extraBlocks) {
  const TLayout& l = d.Layout;
  const std::vector<uint8_t> m = MasterSector(l);
  d.Image.Write(l.Base + 512, m.data(), m.size());
  d.Image.Write(l.Base + l.SystemLogsOffset + l.SystemLogsSize + 512, m.data(), m.size());
  const std::string log = "system log: recorder started";
  d.Image.Write(l.Base + l.SystemLogsOffset, log.data(), log.size());
  std::vector<int64_t> blocks;
  for (const TEntry& e : d.Entries)
    if (e.Offset >= l.DataAreaOffset && e.Offset < l.DataAreaOffset + l.DataBlockSize * l.DataBlockCount)
      blocks.push_back(e.Offset);
  blocks.insert(blocks.end(), extraBlocks.begin(), extraBlocks.end());
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  for (int64_t b : blocks) WriteBlock(d, b);
  const std::vector<uint8_t> i1 = IndexPages(l, d.Entries, l.Btree1Time);
  const std::vector<uint8_t> i2 = IndexPages(l, d.Entries, l.Btree2Time);
  d.Image.Write(l.Base + l.Btree1Offset, i1.data(), i1.size());
  d.Image.Write(l.Base + l.Btree2Offset, i2.data(), i2.size());
  d.Image.Size = std::max(d.Image.Size, l.Base + l.Capacity);
}

inline int64_t BlockAt(const TLayout& l, int k) { return l.DataAreaOffset + l.DataBlockSize * k; }

// The disk most tests read: cameras 0, 3, 12 and 255 (no camera), a block
// named twice, an entry without time, entries before and past the data
// area; blocks 5 to 9 written but no longer indexed, 10 to 15 blank.
inline TDisk StandardDisk(const TLayout& layout = TLayout{}) {
  TDisk d;
  d.Layout = layout;
  const TLayout& l = d.Layout;
  d.Entries = {
      {0, 1700000000, BlockAt(l, 0)},
      {3, 1700000600, BlockAt(l, 1)},
      {12, 0, BlockAt(l, 2)},
      {255, 1700001800, BlockAt(l, 3)},
      {3, 1700002400, BlockAt(l, 4)},
      {12, 1700003000, BlockAt(l, 4)},  // the same block again: listed once, first entry wins
      {7, 1700003600, l.DataAreaOffset - 4096},  // before the data area
      {7, 1700004200, BlockAt(l, static_cast<int>(l.DataBlockCount) + 40)},  // past its end
  };
  Build(d, {BlockAt(l, 5), BlockAt(l, 6), BlockAt(l, 7), BlockAt(l, 8), BlockAt(l, 9)});
  return d;
}

// The same disk with its index copies more than 1 GiB past the data, so
// that the index alone (1 GiB blocks assumed) still covers the blocks.
inline TLayout FarIndexLayout(int64_t base = 0) {
  TLayout l;
  l.Base = base;
  l.Btree1Offset = (1LL << 30) + (17 << 20);
  l.Btree2Offset = l.Btree1Offset + (64 << 10);
  l.Capacity = l.Btree2Offset + (1 << 20);
  return l;
}

}  // namespace recorder
