#pragma once
// Writes ZFS pool member images in memory, from the public on-disk format:
// four labels per member holding an XDR name-value list, an uberblock ring,
// SHA-256 label checksums and fletcher4 block checksums; blocks written to a
// single disk, a mirror, a stripe, a stripe of mirrors or a RAID-Z1/2/3 vdev,
// stored raw or compressed (LZJB and ZLE encoded here; gzip, LZ4 and zstd by
// their libraries). No Debian tool makes a pool without the kernel module, so
// the tests build their own.
#include <lz4.h>
#include <openssl/sha.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zfsgen {

using TBytes = std::vector<uint8_t>;

inline void PutBE32(TBytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutBE64(TBytes& b, uint64_t v) {
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A 64-bit word at p in the given byte order.
inline void Store64(uint8_t* p, uint64_t v, bool bigEndian) {
  for (int i = 0; i < 8; ++i) p[bigEndian ? 7 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Store32(uint8_t* p, uint32_t v, bool bigEndian) {
  for (int i = 0; i < 4; ++i) p[bigEndian ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------
// XDR name-value lists

class TNVList {
 public:
  TNVList& U64(const std::string& name, uint64_t v) {
    TBytes val;
    PutBE64(val, v);
    return Pair(name, 8, 1, val);
  }
  TNVList& Str(const std::string& name, const std::string& s) {
    TBytes val;
    PutBE32(val, static_cast<uint32_t>(s.size()));
    val.insert(val.end(), s.begin(), s.end());
    while (val.size() % 4) val.push_back(0);
    return Pair(name, 9, 1, val);
  }
  TNVList& List(const std::string& name, const TNVList& l) { return Pair(name, 19, 1, l.Embedded()); }
  TNVList& Lists(const std::string& name, const std::vector<TNVList>& ls) {
    TBytes val;
    for (const TNVList& l : ls) {
      const TBytes e = l.Embedded();
      val.insert(val.end(), e.begin(), e.end());
    }
    return Pair(name, 20, static_cast<uint32_t>(ls.size()), val);
  }
  // Any pair as raw parts, for the tests of odd lists.
  TNVList& Pair(const std::string& name, uint32_t type, uint32_t count, const TBytes& value) {
    TBytes p;
    PutBE32(p, 0);  // encoded size, set below
    PutBE32(p, 0);  // decoded size, set below
    PutBE32(p, static_cast<uint32_t>(name.size()));
    p.insert(p.end(), name.begin(), name.end());
    while (p.size() % 4) p.push_back(0);
    PutBE32(p, type);
    PutBE32(p, count);
    p.insert(p.end(), value.begin(), value.end());
    const uint32_t n = static_cast<uint32_t>(p.size());
    for (int i = 0; i < 4; ++i) p[3 - i] = static_cast<uint8_t>(n >> (8 * i));
    const uint32_t d = n + 16;  // the unpacked size: any non-zero value serves
    for (int i = 0; i < 4; ++i) p[7 - i] = static_cast<uint8_t>(d >> (8 * i));
    FPairs.insert(FPairs.end(), p.begin(), p.end());
    return *this;
  }
  // version and flags, the pairs, the terminating pair.
  TBytes Embedded() const {
    TBytes b;
    PutBE32(b, 0);
    PutBE32(b, 1);
    b.insert(b.end(), FPairs.begin(), FPairs.end());
    PutBE64(b, 0);
    return b;
  }
  // The stream header (XDR encoding, big-endian marker) before the list.
  TBytes Encode() const {
    TBytes b = {1, 1, 0, 0};
    const TBytes e = Embedded();
    b.insert(b.end(), e.begin(), e.end());
    return b;
  }

 private:
  TBytes FPairs;
};

// ---------------------------------------------------------------------------
// Checksums

// Fletcher-4 over 32-bit words of the block in its byte order.
inline std::array<uint64_t, 4> Fletcher4(const TBytes& data, bool bigEndian) {
  uint64_t a = 0, b = 0, c = 0, d = 0;
  for (size_t i = 0; i + 4 <= data.size(); i += 4) {
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) w |= static_cast<uint32_t>(data[i + (bigEndian ? 3 - k : k)]) << (8 * k);
    a += w;
    b += a;
    c += b;
    d += c;
  }
  return {a, b, c, d};
}

// The checksum a label area and every uberblock slot carry in their last 40
// bytes: magic, then SHA-256 of the area taken with the checksum field holding
// the area's byte offset on the vdev.
inline void SealLabelArea(uint8_t* area, size_t size, uint64_t vdevOffset, bool bigEndian) {
  uint8_t* tail = area + size - 40;
  Store64(tail, 0x0210da7ab10c7a11ULL, bigEndian);
  std::memset(tail + 8, 0, 32);
  Store64(tail + 8, vdevOffset, bigEndian);
  uint8_t digest[32];
  SHA256(area, size, digest);
  for (int w = 0; w < 4; ++w) {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | digest[w * 8 + k];
    Store64(tail + 8 + 8 * w, v, bigEndian);
  }
}

// ---------------------------------------------------------------------------
// Encoders the libraries do not offer

inline TBytes LZJBEncode(const TBytes& in) {
  TBytes out;
  std::vector<int64_t> last(4096, -1);
  size_t mapPos = 0;
  int mask = 128;
  size_t i = 0;
  while (i < in.size()) {
    mask <<= 1;
    if (mask == 256) {
      mask = 1;
      mapPos = out.size();
      out.push_back(0);
    }
    size_t len = 0, dist = 0;
    if (i + 3 <= in.size()) {
      const unsigned h = ((in[i] << 6) ^ (in[i + 1] << 3) ^ in[i + 2]) & 4095;
      const int64_t cand = last[h];
      last[h] = static_cast<int64_t>(i);
      if (cand >= 0 && i - static_cast<size_t>(cand) <= 1023) {
        const size_t c = static_cast<size_t>(cand);
        while (len < 66 && i + len < in.size() && in[c + len] == in[i + len]) ++len;
        dist = i - c;
      }
    }
    if (len >= 3) {
      out[mapPos] |= static_cast<uint8_t>(mask);
      out.push_back(static_cast<uint8_t>(((len - 3) << 2) | (dist >> 8)));
      out.push_back(static_cast<uint8_t>(dist & 0xFF));
      i += len;
    } else {
      out.push_back(in[i++]);
    }
  }
  return out;
}

// Zero-length encoding: codes below 64 start a literal run of code + 1
// bytes, codes from 64 a run of code - 63 zeros.
inline TBytes ZLEEncode(const TBytes& in) {
  TBytes out;
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == 0) {
      size_t n = 0;
      while (i + n < in.size() && in[i + n] == 0 && n < 192) ++n;
      out.push_back(static_cast<uint8_t>(n + 63));
      i += n;
    } else {
      size_t n = 0;
      while (i + n < in.size() && n < 64 && !(in[i + n] == 0 && i + n + 1 < in.size() && in[i + n + 1] == 0)) ++n;
      out.push_back(static_cast<uint8_t>(n - 1));
      out.insert(out.end(), in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + n));
      i += n;
    }
  }
  return out;
}

// gzip-N is id 4 + N.
enum TCompression : uint8_t {
  cmpOff = 2, cmpLZJB = 3, cmpGzip6 = 10, cmpZLE = 14, cmpLZ4 = 15, cmpZstd = 16
};

// The stored form of a block as ZFS keeps it for each codec.
inline TBytes Compress(const TBytes& in, uint8_t codec) {
  TBytes out;
  if (codec == cmpLZJB) return LZJBEncode(in);
  if (codec == cmpZLE) return ZLEEncode(in);
  if (codec >= 4 && codec <= 13) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    out.resize(n);
    compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), std::clamp(codec - 4, 1, 9));
    out.resize(n);
    return out;
  }
  if (codec == cmpLZ4) {
    TBytes c(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(c.data()),
                                       static_cast<int>(in.size()), static_cast<int>(c.size()));
    PutBE32(out, static_cast<uint32_t>(n));
    out.insert(out.end(), c.begin(), c.begin() + n);
    return out;
  }
  if (codec == cmpZstd) {
    TBytes c(ZSTD_compressBound(in.size()));
    const size_t n = ZSTD_compress(c.data(), c.size(), in.data(), in.size(), 3);
    PutBE32(out, static_cast<uint32_t>(n));
    PutBE32(out, 0x00010503);  // version and level: the reader ignores them
    out.insert(out.end(), c.begin(), c.begin() + static_cast<long>(n));
    return out;
  }
  return in;
}

// ---------------------------------------------------------------------------
// Pools

enum class TLayout { Single, Mirror, Stripe, StripeOfMirrors, RaidZ1, RaidZ2, RaidZ3 };

struct TPoolPlan {
  TLayout Layout = TLayout::Single;
  int Disks = 1;        // RAID-Z columns, stripe width, mirror width
  int Ashift = 9;
  std::string Name = "tank";
  uint64_t PoolGuid = 0x1234567890ABCDEFULL;
  int64_t MemberSize = 16 << 20;  // bytes of each member image
  bool BigEndian = false;         // labels' uberblocks and block pointers
};

// A block pointer's 128 bytes and what they describe.
struct TWritten {
  std::array<uint8_t, 128> Raw{};
  TBytes Logical;
};

class TPool {
 public:
  explicit TPool(const TPoolPlan& plan) : Plan(plan) {
    switch (plan.Layout) {
      case TLayout::Single: FTops = 1; FWidth = 1; break;
      case TLayout::Mirror: FTops = 1; FWidth = plan.Disks; break;
      case TLayout::Stripe: FTops = plan.Disks; FWidth = 1; break;
      case TLayout::StripeOfMirrors: FTops = plan.Disks / 2; FWidth = 2; break;
      case TLayout::RaidZ1: FTops = 1; FWidth = plan.Disks; FParity = 1; break;
      case TLayout::RaidZ2: FTops = 1; FWidth = plan.Disks; FParity = 2; break;
      case TLayout::RaidZ3: FTops = 1; FWidth = plan.Disks; FParity = 3; break;
    }
    Members.assign(static_cast<size_t>(FTops * FWidth), TBytes(static_cast<size_t>(plan.MemberSize), 0));
    FNext.assign(static_cast<size_t>(FTops), 0);
  }

  TPoolPlan Plan;
  std::vector<TBytes> Members;  // top-level vdev t, child c: Members[t * width + c]

  int Tops() const { return FTops; }
  int Width() const { return FWidth; }
  bool IsRaidZ() const { return FParity > 0; }
  int64_t Unit() const { return int64_t{1} << Plan.Ashift; }
  uint64_t VdevGuid(int top) const { return 0xA000 + static_cast<uint64_t>(top); }
  uint64_t ChildGuid(int top, int child) const { return 0xB000 + static_cast<uint64_t>(top * 16 + child); }
  // Bytes a top-level vdev can allocate.
  uint64_t ASize() const {
    const uint64_t member = static_cast<uint64_t>(Plan.MemberSize) - 4718592;
    return IsRaidZ() ? member * static_cast<uint64_t>(FWidth) : member;
  }

  // Writes a block on top-level vdev `top` (its first free place, or the
  // unit AUnit of the vdev when given) and returns its pointer.
  TWritten WriteBlock(const TBytes& logical, uint8_t codec = cmpOff, int top = 0, int64_t AUnit = -1,
                      uint8_t objType = 0, uint8_t level = 0) {
    TWritten w;
    w.Logical = logical;
    const int64_t lsize = RoundUp(static_cast<int64_t>(logical.size()), 512);
    TBytes stored = codec == cmpOff ? logical : Compress(logical, codec);
    stored.resize(static_cast<size_t>(RoundUp(static_cast<int64_t>(stored.size()), 512)), 0);
    TBytes padded = logical;
    padded.resize(static_cast<size_t>(lsize), 0);
    if (codec == cmpOff) stored = padded;
    const int64_t psize = static_cast<int64_t>(stored.size());
    const int64_t u = Unit();
    TBytes phys = stored;
    phys.resize(static_cast<size_t>(RoundUp(psize, u)), 0);
    const int64_t s = static_cast<int64_t>(phys.size()) / u;  // units of the block
    int64_t unitAt = AUnit;
    int64_t asizeUnits = s;
    if (IsRaidZ()) {
      const int64_t ndata = std::min<int64_t>(s, FWidth - FParity);
      asizeUnits = s + FParity * ((s + ndata - 1) / ndata);
      if (unitAt < 0) {
        unitAt = FNext[static_cast<size_t>(top)];
        FNext[static_cast<size_t>(top)] += RoundUp(asizeUnits, FWidth) + FWidth;
      }
      WriteRaidZ(top, phys, unitAt);
    } else {
      if (unitAt < 0) {
        unitAt = FNext[static_cast<size_t>(top)];
        FNext[static_cast<size_t>(top)] += s;
      }
      for (int c = 0; c < FWidth; ++c) Put(top, c, kFront + unitAt * u, phys);
    }
    const uint64_t offset512 = static_cast<uint64_t>(unitAt * u / 512);
    const bool be = Plan.BigEndian;
    uint8_t* p = w.Raw.data();
    const uint64_t asize512 = static_cast<uint64_t>(asizeUnits * u / 512);
    Store64(p, (static_cast<uint64_t>(top) << 32) | (asize512 & 0xFFFFFF), be);
    Store64(p + 8, offset512, be);
    uint64_t prop = static_cast<uint64_t>(lsize / 512 - 1) | (static_cast<uint64_t>(psize / 512 - 1) << 16) |
                    (static_cast<uint64_t>(codec) << 32) | (uint64_t{7} << 40) |
                    (static_cast<uint64_t>(objType) << 48) | (static_cast<uint64_t>(level & 31) << 56);
    if (!be) prop |= uint64_t{1} << 63;
    Store64(p + 48, prop, be);
    Store64(p + 80, 4, be);  // birth txg
    Store64(p + 88, 1, be);  // fill
    const auto ck = Fletcher4(stored, be);
    for (int k = 0; k < 4; ++k) Store64(p + 96 + 8 * k, ck[static_cast<size_t>(k)], be);
    return w;
  }

  // A pointer whose payload (at most 112 bytes, stored raw) rides inside it.
  TWritten EmbeddedBlock(const TBytes& payload, uint8_t objType = 0) {
    TWritten w;
    w.Logical = payload;
    uint8_t* p = w.Raw.data();
    static constexpr int kPlaces[] = {0, 8, 16, 24, 32, 40, 56, 64, 72, 88, 96, 104, 112, 120};
    for (size_t i = 0; i < payload.size() && i < 112; ++i) p[kPlaces[i / 8] + i % 8] = payload[i];
    const uint64_t n = payload.empty() ? 0 : payload.size() - 1;
    uint64_t prop = n | (n << 25) | (uint64_t{2} << 32) | (uint64_t{1} << 39) |
                    (static_cast<uint64_t>(objType) << 48);
    if (!Plan.BigEndian) prop |= uint64_t{1} << 63;
    Store64(p + 48, prop, Plan.BigEndian);
    Store64(p + 80, 4, Plan.BigEndian);
    return w;
  }

  // An uberblock into slot `slot` of every label of every member.
  void AddUberblock(uint64_t txg, const std::array<uint8_t, 128>& rootbp, int slot, uint64_t unixTime = 1700000000,
                    bool bigEndian = false) {
    const int64_t slotSize = std::max<int64_t>(1024, Unit());
    TBytes ub(static_cast<size_t>(slotSize), 0);
    Store64(ub.data(), 0x00BAB10C, bigEndian);
    Store64(ub.data() + 8, 28, bigEndian);
    Store64(ub.data() + 16, txg, bigEndian);
    Store64(ub.data() + 32, unixTime, bigEndian);
    std::memcpy(ub.data() + 40, rootbp.data(), 128);
    for (TBytes& m : Members)
      for (int64_t at : LabelOffsets()) {
        const int64_t pos = at + 131072 + slot * slotSize;
        TBytes copy = ub;
        SealLabelArea(copy.data(), copy.size(), static_cast<uint64_t>(pos), bigEndian);
        std::memcpy(m.data() + pos, copy.data(), copy.size());
      }
  }

  // The name-value list of member (top, child), as its labels hold it.
  TNVList LabelList(int top, int child) const {
    TNVList tree;
    const bool leafTop = FWidth == 1;
    tree.Str("type", IsRaidZ() ? "raidz" : leafTop ? "disk" : "mirror")
        .U64("id", static_cast<uint64_t>(top))
        .U64("guid", VdevGuid(top));
    if (IsRaidZ()) tree.U64("nparity", static_cast<uint64_t>(FParity));
    tree.U64("metaslab_array", 256).U64("metaslab_shift", 24).U64("ashift", static_cast<uint64_t>(Plan.Ashift))
        .U64("asize", ASize()).U64("is_log", 0).U64("create_txg", 4);
    if (leafTop) {
      tree.Str("path", DevicePath(top, 0)).U64("whole_disk", 1);
    } else {
      std::vector<TNVList> kids;
      for (int c = 0; c < FWidth; ++c) {
        TNVList k;
        k.Str("type", "disk").U64("id", static_cast<uint64_t>(c)).U64("guid", ChildGuid(top, c))
            .Str("path", DevicePath(top, c)).U64("whole_disk", 1).U64("create_txg", 4);
        kids.push_back(k);
      }
      tree.Lists("children", kids);
    }
    TNVList l;
    l.U64("version", 28).Str("name", Plan.Name).U64("state", 0).U64("txg", 4)
        .U64("pool_guid", Plan.PoolGuid).U64("hostid", 0x1234).Str("hostname", "quenmark")
        .U64("top_guid", VdevGuid(top)).U64("guid", leafTop ? VdevGuid(top) : ChildGuid(top, child))
        .U64("vdev_children", static_cast<uint64_t>(FTops)).List("vdev_tree", tree);
    return l;
  }

  // Writes the name-value list into all four labels of every member.
  void WriteLabels() {
    for (int t = 0; t < FTops; ++t)
      for (int c = 0; c < FWidth; ++c) {
        const TBytes list = LabelList(t, c).Encode();
        TBytes& m = Members[static_cast<size_t>(t * FWidth + c)];
        for (int64_t at : LabelOffsets()) {
          TBytes area(114688, 0);
          std::memcpy(area.data(), list.data(), std::min(list.size(), area.size() - 40));
          SealLabelArea(area.data(), area.size(), static_cast<uint64_t>(at + 16384), Plan.BigEndian);
          std::memcpy(m.data() + at + 16384, area.data(), area.size());
        }
      }
  }

  std::string DevicePath(int top, int child) const {
    return "/dev/disk/by-id/gen-" + std::to_string(top) + "-" + std::to_string(child) + "-part1";
  }
  std::array<int64_t, 4> LabelOffsets() const {
    const int64_t n = Plan.MemberSize;
    return {0, 262144, n - 524288, n - 262144};
  }

  static constexpr int64_t kFront = 4194304;

 private:
  static int64_t RoundUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

  void Put(int top, int child, int64_t at, const uint8_t* data, size_t n) {
    TBytes& m = Members[static_cast<size_t>(top * FWidth + child)];
    if (at < 0 || at + static_cast<int64_t>(n) > static_cast<int64_t>(m.size()) - 524288) return;
    std::memcpy(m.data() + at, data, n);
  }
  void Put(int top, int child, int64_t at, const TBytes& data) { Put(top, child, at, data.data(), data.size()); }

  static uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
      if (b & 1) r ^= a;
      a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
      b >>= 1;
    }
    return r;
  }

  // RAID-Z columns: parity first (P plain xor, Q and R by powers of 2 and 4
  // in Horner form), then the data parts, the first s mod ndata one unit
  // longer; a column past the last child wraps to the next row. RAID-Z1
  // swaps its first two columns when the block's byte offset has bit 20 set.
  void WriteRaidZ(int top, const TBytes& phys, int64_t unitAt) {
    const int64_t u = Unit(), cols = FWidth, np = FParity;
    const int64_t s = static_cast<int64_t>(phys.size()) / u;
    const int64_t ndata = std::min<int64_t>(s, cols - np);
    const int64_t f = unitAt % cols, row = unitAt / cols;
    std::vector<TBytes> parts;
    int64_t r = s, from = 0;
    for (int64_t k = 0; k < ndata; ++k) {
      const int64_t uk = (r + (ndata - k) - 1) / (ndata - k);
      r -= uk;
      parts.emplace_back(phys.begin() + from * u, phys.begin() + (from + uk) * u);
      from += uk;
    }
    const size_t plen = parts[0].size();
    std::vector<TBytes> par(static_cast<size_t>(np), TBytes(plen, 0));
    for (size_t p = 0; p < plen; ++p) {
      uint8_t P = 0, Q = 0, R = 0;
      for (int64_t k = 0; k < ndata; ++k) {
        const uint8_t d = p < parts[static_cast<size_t>(k)].size() ? parts[static_cast<size_t>(k)][p] : 0;
        P ^= d;
        Q = static_cast<uint8_t>(Mul(Q, 2) ^ d);
        R = static_cast<uint8_t>(Mul(R, 4) ^ d);
      }
      par[0][p] = P;
      if (np > 1) par[1][p] = Q;
      if (np > 2) par[2][p] = R;
    }
    const bool swap = np == 1 && ((unitAt * u) & (int64_t{1} << 20));
    auto place = [&](int64_t c, const TBytes& bytes) {
      const int64_t child = c % cols, rowAt = row + (c >= cols ? 1 : 0);
      Put(top, static_cast<int>(child), kFront + rowAt * u, bytes);
    };
    for (int64_t i = 0; i < np; ++i) place(f + (swap ? 1 : 0) + i, par[static_cast<size_t>(i)]);
    for (int64_t k = 0; k < ndata; ++k) place(swap && k == 0 ? f : f + np + k, parts[static_cast<size_t>(k)]);
  }

  int FTops = 1, FWidth = 1, FParity = 0;
  std::vector<int64_t> FNext;
};

}  // namespace zfsgen
