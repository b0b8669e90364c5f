#pragma once
// Test support for the ZFS object layer: block pointers in their on-disk
// 128-byte form, and a block store that hands blocks out by their first
// DVA's offset, counting the reads, so dnodes, block trees and ZAP objects
// can be laid out by hand.
#include <cstdint>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/special/zfs/zfs_objects.h"

namespace zfstest {

inline void Put(std::vector<uint8_t>& b, size_t off, uint64_t v, size_t n, TByteOrder o) {
  if (b.size() < off + n) b.resize(off + n, 0);
  for (size_t i = 0; i < n; ++i) {
    size_t at = o == boLittleEndian ? off + i : off + n - 1 - i;
    b[at] = static_cast<uint8_t>(v >> (8 * i));
  }
}
[[maybe_unused]] inline uint64_t Get(const uint8_t* p, size_t n, TByteOrder o) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t at = o == boLittleEndian ? i : n - 1 - i;
    v |= static_cast<uint64_t>(p[at]) << (8 * i);
  }
  return v;
}

// The on-disk block pointer: three DVAs of two words, the property word at
// 48, birth at 80, fill at 88; an embedded pointer carries its payload in
// words 0-5, 7-9 and 11-15.
inline std::vector<uint8_t> EncodeBlkPtr(const TZFSBlkPtr& bp, TByteOrder o) {
  std::vector<uint8_t> b(128, 0);
  uint64_t prop = 0;
  if (bp.IsEmbeded) {
    prop = (static_cast<uint64_t>(bp.LSize) & 0x1FFFFFF) | (static_cast<uint64_t>(bp.PSize & 0x7F) << 25) |
           (static_cast<uint64_t>(bp.Compression & 0x7F) << 32) | (1ull << 39) |
           (static_cast<uint64_t>(bp.eType) << 40);
    static const int words[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 14, 15};
    size_t src = 0;
    for (int w : words)
      for (int i = 0; i < 8; ++i, ++src)
        b[w * 8 + i] = src < bp.EmbededData.size() ? bp.EmbededData[src] : 0;
  } else {
    for (int i = 0; i < 3; ++i) {
      const TZFSDVA& d = bp.DVA[i];
      Put(b, i * 16, (d.ASize & 0xFFFFFF) | (uint64_t(d.Grid) << 24) | (uint64_t(d.Vdev) << 32), 8, o);
      Put(b, i * 16 + 8, static_cast<uint64_t>(d.Offset) | (d.Gang ? 1ull << 63 : 0), 8, o);
    }
    prop = (static_cast<uint64_t>(bp.LSize) & 0xFFFF) | ((static_cast<uint64_t>(bp.PSize) & 0xFFFF) << 16) |
           (static_cast<uint64_t>(bp.Compression & 0x7F) << 32);
    Put(b, 80, bp.Birth, 8, o);
    Put(b, 88, bp.Fill, 8, o);
  }
  prop |= static_cast<uint64_t>(bp.aType) << 48;
  prop |= static_cast<uint64_t>(bp.Level & 0x1F) << 56;
  if (bp.ByteOrder == boLittleEndian) prop |= 1ull << 63;
  Put(b, 48, prop, 8, o);
  return b;
}

inline bool ParseBlkPtr(TBytesView v, int64_t pos, TByteOrder o, TZFSBlkPtr& bp) {
  if (!v.Contains(pos, 128)) return false;
  TZFS::ParseBlkPtr(v, pos, bp, o);
  return true;
}

// Blocks stored by offset; each allocation takes a fresh offset.
struct TBlockStore {
  std::map<int64_t, std::vector<uint8_t>> Blocks;
  std::map<int64_t, int> Reads;
  int64_t NextOffset = 0x100;
  int TotalReads = 0;
  // Offsets whose block fails its pointer's checksum, or reads with parts
  // missing, as the pool layer reports them after a read.
  std::set<int64_t> BadChecksum, Lacking;
  int64_t LastRead = -1;

  // A pointer to a new block holding data (padded to a 512-byte multiple).
  TZFSBlkPtr Add(std::vector<uint8_t> data, uint8_t type, uint8_t level = 0,
                 TByteOrder o = boLittleEndian, int copies = 1) {
    if (data.empty() || data.size() % 512) data.resize((data.size() / 512 + 1) * 512, 0);
    TZFSBlkPtr bp;
    int32_t units = static_cast<int32_t>(data.size() / 512);
    bp.LSize = bp.PSize = units - 1;
    bp.aType = type;
    bp.Level = level;
    bp.ByteOrder = o;
    bp.Birth = 5;
    bp.Fill = 1;
    for (int c = 0; c < copies; ++c) {
      bp.DVA[c].ASize = static_cast<uint32_t>(units);
      bp.DVA[c].Offset = NextOffset;
      Blocks[NextOffset] = data;
      NextOffset += units;
    }
    return bp;
  }
  // An indirect block of the given size holding these pointers.
  TZFSBlkPtr AddIndirect(const std::vector<TZFSBlkPtr>& kids, uint8_t type, uint8_t level,
                         size_t size = 16384, TByteOrder o = boLittleEndian) {
    std::vector<uint8_t> b(size, 0);
    for (size_t j = 0; j < kids.size(); ++j) {
      auto e = EncodeBlkPtr(kids[j], o);
      std::memcpy(b.data() + j * 128, e.data(), 128);
    }
    return Add(b, type, level, o);
  }

  zfs::TBlockIO IO() {
    zfs::TBlockIO io;
    io.ParseBlkPtr = ParseBlkPtr;
    io.ReadBlock = [this](const TZFSBlkPtr& bp, int copy, std::vector<uint8_t>& out) {
      ++TotalReads;
      LastRead = -1;
      if (bp.IsEmbeded) {
        out = bp.EmbededData;
        out.resize(static_cast<size_t>(bp.LSize) + 1, 0);
        return true;
      }
      if (copy < 0 || copy > 2) return false;
      auto it = Blocks.find(bp.DVA[copy].Offset);
      if (it == Blocks.end()) return false;
      ++Reads[bp.DVA[copy].Offset];
      LastRead = bp.DVA[copy].Offset;
      out = it->second;
      return true;
    };
    io.ChecksumBad = [this] { return BadChecksum.count(LastRead) > 0; };
    io.Incomplete = [this] { return Lacking.count(LastRead) > 0; };
    return io;
  }
};

// A 512-byte dnode.
struct TDnodePlan {
  uint8_t Type = 19;
  uint8_t Levels = 1;
  uint8_t NBlkPtr = 1;
  uint8_t BonusType = 0;
  uint16_t DataSec = 256;
  uint8_t IndShift = 14;  // 16 KiB indirect blocks
  uint64_t MaxBlkId = 0;
  std::vector<TZFSBlkPtr> Ptrs;
  std::vector<uint8_t> Bonus;
};
inline std::vector<uint8_t> EncodeDnode(const TDnodePlan& s, TByteOrder o = boLittleEndian) {
  std::vector<uint8_t> b(512, 0);
  b[0] = s.Type;
  b[1] = s.IndShift;
  b[2] = s.Levels;
  b[3] = s.NBlkPtr;
  b[4] = s.BonusType;
  Put(b, 8, s.DataSec, 2, o);
  Put(b, 10, s.Bonus.size(), 2, o);
  Put(b, 16, s.MaxBlkId, 8, o);
  for (size_t i = 0; i < s.Ptrs.size() && i < 3; ++i) {
    auto e = EncodeBlkPtr(s.Ptrs[i], o);
    std::memcpy(b.data() + 64 + i * 128, e.data(), 128);
  }
  for (size_t i = 0; i < s.Bonus.size() && 192 + i < 512; ++i) b[192 + i] = s.Bonus[i];
  return b;
}

// A micro ZAP block with these (name, value) entries.
inline std::vector<uint8_t> MicroZap(const std::vector<std::pair<std::string, uint64_t>>& items,
                                     size_t size = 512, TByteOrder o = boLittleEndian) {
  std::vector<uint8_t> b(size, 0);
  Put(b, 0, 0x8000000000000003ull, 8, o);
  size_t at = 64;
  for (const auto& [name, value] : items) {
    Put(b, at, value, 8, o);
    std::memcpy(b.data() + at + 14, name.data(), std::min<size_t>(name.size(), 49));
    at += 64;
  }
  return b;
}

// The ZAP name hash: CRC-64 (ECMA polynomial, reflected) seeded with the
// object's salt, keeping the top 28 bits.
inline uint64_t ZapHash(uint64_t salt, const std::string& name) {
  static const auto table = [] {
    std::array<uint64_t, 256> t{};
    for (uint64_t i = 0; i < 256; ++i) {
      uint64_t c = i;
      for (int j = 0; j < 8; ++j) c = (c >> 1) ^ ((0 - (c & 1)) & 0xC96C5795D7870F42ull);
      t[i] = c;
    }
    return t;
  }();
  uint64_t h = salt;
  for (unsigned char c : name) h = (h >> 8) ^ table[(h ^ c) & 0xFF];
  return h & ~((1ull << 36) - 1);
}
constexpr uint64_t kZapSalt = 0x5A17;

// A fat ZAP leaf of `size` bytes: entries hashed into the leaf's table,
// names and values running over as many array chunks as they need.
struct TLeafBuilder {
  std::vector<uint8_t> B;
  TByteOrder O;
  int64_t ChunkStart;
  size_t HashSlots;
  uint16_t Next = 0;
  uint16_t Entries = 0;
  explicit TLeafBuilder(size_t size = 16384, TByteOrder o = boLittleEndian) : B(size, 0), O(o) {
    Put(B, 0, 0x8000000000000000ull, 8, o);
    Put(B, 24, 0x2AB1EAF, 4, o);  // leaf magic
    HashSlots = size / 32;
    ChunkStart = 48 + static_cast<int64_t>(HashSlots) * 2;
    for (size_t i = 0; i < HashSlots; ++i) Put(B, 48 + i * 2, 0xFFFF, 2, o);
  }
  size_t At(uint16_t c) const { return static_cast<size_t>(ChunkStart) + c * 24u; }
  uint16_t Array(const std::vector<uint8_t>& bytes) {
    uint16_t first = Next;
    size_t n = (bytes.size() + 20) / 21;
    for (size_t i = 0; i < n; ++i) {
      uint16_t c = Next++;
      B[At(c)] = 251;
      for (size_t k = 0; k < 21 && i * 21 + k < bytes.size(); ++k) B[At(c) + 1 + k] = bytes[i * 21 + k];
      Put(B, At(c) + 22, i + 1 < n ? c + 1 : 0xFFFF, 2, O);
    }
    return first;
  }
  void Entry(const std::string& name, uint64_t value, uint8_t intSize = 8, uint16_t count = 1) {
    uint16_t e = Next++;
    std::vector<uint8_t> nb(name.begin(), name.end());
    nb.push_back(0);
    uint16_t nc = Array(nb);
    std::vector<uint8_t> vb(static_cast<size_t>(intSize) * count, 0);
    for (size_t i = 0; i < vb.size() && i < 8; ++i) vb[vb.size() - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    uint16_t vc = Array(vb);
    uint64_t h = ZapHash(kZapSalt, name);
    size_t slot = static_cast<size_t>(h >> (64 - __builtin_ctzll(HashSlots))) & (HashSlots - 1);
    B[At(e)] = 252;
    B[At(e) + 1] = intSize;
    Put(B, At(e) + 2, Get(B.data() + 48 + slot * 2, 2, O), 2, O);  // chain onto the slot's list
    Put(B, 48 + slot * 2, e, 2, O);
    Put(B, At(e) + 4, nc, 2, O);
    Put(B, At(e) + 6, nb.size(), 2, O);
    Put(B, At(e) + 8, vc, 2, O);
    Put(B, At(e) + 10, count, 2, O);
    Put(B, At(e) + 16, h, 8, O);
    Put(B, 30, ++Entries, 2, O);
  }
};

// A fat ZAP header: one leaf (block 1) named by its embedded pointer table.
inline std::vector<uint8_t> FatZapHeader(size_t size = 16384, uint64_t entries = 0, TByteOrder o = boLittleEndian) {
  std::vector<uint8_t> b(size, 0);
  Put(b, 0, 0x8000000000000001ull, 8, o);
  Put(b, 8, 0x2F52AB2ABull, 8, o);  // ZAP magic
  Put(b, 56, 2, 8, o);              // next free block
  Put(b, 64, 1, 8, o);              // leaves
  Put(b, 72, entries, 8, o);
  Put(b, 80, kZapSalt, 8, o);
  Put(b, size / 2, 1, 8, o);  // pointer table entry 0: leaf block 1
  return b;
}

}  // namespace zfstest
