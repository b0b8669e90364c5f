#pragma once
// A test generator of Linux md members: the data area of one member wrapped
// with a 0.90 or 1.x superblock where md(4) places it, checksummed as the
// kernel and mdadm expect, in either byte order.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mdgen {

using Bytes = std::vector<uint8_t>;

enum class Version { v090, v10, v11, v12 };

inline const char* VersionName(Version v) {
  switch (v) {
    case Version::v090: return "0.90";
    case Version::v10: return "1.0";
    case Version::v11: return "1.1";
    default: return "1.2";
  }
}

struct Set {
  Version version = Version::v12;
  bool bigEndian = false;
  int32_t level = 5;
  uint32_t layout = 2;
  int32_t chunkBytes = 65536;
  int32_t raidDisks = 4;
  std::array<uint8_t, 16> uuid{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01};
  std::string name = "photos:0";
  int64_t dataBytes = 0;         // data area of each member
  int64_t dataOffset = 1 << 20;  // 1.1 and 1.2: where the data area starts
};

// One member: its role, the device number it has in the set, the role
// table (empty: device n has role n; 0xFFFE faulty, 0xFFFF spare; 0.90
// writes a faulty role's descriptor faulty and removed, as the kernel
// does) and how many times the set's superblocks were written.
struct Member {
  int32_t role = 0;
  int32_t devNumber = 0;
  std::vector<uint16_t> roles;
  uint64_t events = 1;
};

class Writer {
 public:
  explicit Writer(bool be) : be_(be) {}
  void U16(Bytes& b, size_t at, uint16_t v) const { Put(b, at, v, 2); }
  void U32(Bytes& b, size_t at, uint32_t v) const { Put(b, at, v, 4); }
  void U64(Bytes& b, size_t at, uint64_t v) const { Put(b, at, v, 8); }
  uint32_t Get32(const Bytes& b, size_t at) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(b[at + (be_ ? 3 - i : i)]) << (8 * i);
    return v;
  }

 private:
  void Put(Bytes& b, size_t at, uint64_t v, int n) const {
    for (int i = 0; i < n; ++i) b[at + (be_ ? n - 1 - i : i)] = uint8_t(v >> (8 * i));
  }
  bool be_;
};

// The 1.x superblock's checksum: the little-endian words of its first
// 256 + 2 max_dev bytes (checksum field zero), folded to 32 bits.
inline uint32_t Sum1(const Bytes& sb, size_t size, const Writer& w) {
  uint64_t sum = 0;
  for (size_t i = 0; i + 4 <= size; i += 4) sum += w.Get32(sb, i);
  return uint32_t((sum & 0xffffffff) + (sum >> 32));
}

inline Bytes Superblock090(const Set& s, const Member& m) {
  const Writer w(s.bigEndian);
  Bytes sb(4096, 0);
  w.U32(sb, 0, 0xA92B4EFC);
  w.U32(sb, 4, 0);
  w.U32(sb, 8, 90);
  w.U32(sb, 16, 32);  // gvalid_words
  auto word = [&](int k) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | s.uuid[size_t(4 * k + i)];
    return v;
  };
  w.U32(sb, 20, word(0));
  w.U32(sb, 24, 1700000000);
  w.U32(sb, 28, uint32_t(s.level));
  w.U32(sb, 32, uint32_t(s.dataBytes / 1024));
  w.U32(sb, 36, uint32_t(s.raidDisks));
  w.U32(sb, 40, uint32_t(s.raidDisks));
  w.U32(sb, 52, word(1));
  w.U32(sb, 56, word(2));
  w.U32(sb, 60, word(3));
  w.U32(sb, 128, 1700000000);
  w.U32(sb, 132, 1);  // clean
  w.U32(sb, 136, uint32_t(s.raidDisks));
  w.U32(sb, 140, uint32_t(s.raidDisks));
  w.U64(sb, 156, m.events);  // events_lo then events_hi in host order: one 64-bit word
  w.U32(sb, 256, s.layout);
  w.U32(sb, 260, uint32_t(s.chunkBytes));
  auto disk = [&](size_t at, int32_t number, int32_t role, uint32_t state) {
    w.U32(sb, at, uint32_t(number));
    w.U32(sb, at + 4, 9);
    w.U32(sb, at + 8, uint32_t(number));
    w.U32(sb, at + 12, uint32_t(role));
    w.U32(sb, at + 16, state);
  };
  const uint32_t kInSync = 6, kFaultyRemoved = 9;
  auto faulty = [&](int32_t r) { return size_t(r) < m.roles.size() && m.roles[size_t(r)] >= 0xFFFE; };
  for (int32_t r = 0; r < s.raidDisks; ++r)
    disk(512 + 128 * size_t(r), r == m.role ? m.devNumber : r, r, faulty(r) ? kFaultyRemoved : kInSync);
  disk(3968, m.devNumber, m.role, kInSync);
  uint64_t sum = 0;
  for (size_t i = 0; i < 4096; i += 4) sum += w.Get32(sb, i);
  w.U32(sb, 152, uint32_t((sum & 0xffffffff) + (sum >> 32)));
  return sb;
}

inline Bytes Superblock1(const Set& s, const Member& m, int64_t superOffsetSectors, int64_t dataOffsetSectors) {
  const Writer w(s.bigEndian);
  std::vector<uint16_t> roles = m.roles;
  if (roles.empty())
    for (int32_t r = 0; r < s.raidDisks; ++r) roles.push_back(uint16_t(r));
  const size_t maxDev = std::max<size_t>(roles.size(), 8);
  Bytes sb(1024, 0);
  w.U32(sb, 0, 0xA92B4EFC);
  w.U32(sb, 4, 1);
  std::memcpy(&sb[16], s.uuid.data(), 16);
  std::memcpy(&sb[32], s.name.data(), std::min<size_t>(s.name.size(), 32));
  w.U64(sb, 64, 1700000000);
  w.U32(sb, 72, uint32_t(s.level));
  w.U32(sb, 76, s.layout);
  w.U64(sb, 80, uint64_t(s.dataBytes / 512));
  w.U32(sb, 88, uint32_t(s.chunkBytes / 512));
  w.U32(sb, 92, uint32_t(s.raidDisks));
  w.U64(sb, 128, uint64_t(dataOffsetSectors));
  w.U64(sb, 136, uint64_t(s.dataBytes / 512));
  w.U64(sb, 144, uint64_t(superOffsetSectors));
  w.U32(sb, 160, uint32_t(m.devNumber));
  for (int i = 0; i < 16; ++i) sb[168 + size_t(i)] = uint8_t(0xA0 + m.devNumber * 16 + i);
  w.U64(sb, 192, 1700000000);
  w.U64(sb, 200, m.events);
  w.U64(sb, 208, ~uint64_t{0});      // clean: no resync pending
  w.U32(sb, 220, uint32_t(maxDev));
  for (size_t i = 0; i < maxDev; ++i) w.U16(sb, 256 + 2 * i, i < roles.size() ? roles[i] : 0xFFFF);
  w.U32(sb, 216, Sum1(sb, 256 + 2 * maxDev, w));
  return sb;
}

// Where the data area of a member starts in its image.
inline int64_t DataStart(const Set& s) {
  return s.version == Version::v11 || s.version == Version::v12 ? s.dataOffset : 0;
}

// A member image: the data area and the superblock, nothing else.
inline Bytes MemberImage(const Set& s, const Member& m, const Bytes& data) {
  Bytes img;
  switch (s.version) {
    case Version::v090: {
      // The superblock goes 64 KiB below the size rounded down to 64 KiB.
      const int64_t r = (s.dataBytes + 65535) / 65536 * 65536;
      img.assign(size_t(r + 131072), 0);
      const Bytes sb = Superblock090(s, m);
      std::memcpy(&img[size_t(r + 65536)], sb.data(), sb.size());
      break;
    }
    case Version::v10: {
      // At least 8 KiB and less than 12 KiB from the end, 4 KiB aligned.
      const int64_t sectors = (s.dataBytes + 65536) / 512;
      img.assign(size_t(sectors * 512), 0);
      const int64_t at = (sectors - 16) & ~int64_t{7};
      const Bytes sb = Superblock1(s, m, at, 0);
      std::memcpy(&img[size_t(at * 512)], sb.data(), sb.size());
      break;
    }
    case Version::v11:
    case Version::v12: {
      img.assign(size_t(s.dataOffset + s.dataBytes), 0);
      const int64_t at = s.version == Version::v11 ? 0 : 8;
      const Bytes sb = Superblock1(s, m, at, s.dataOffset / 512);
      std::memcpy(&img[size_t(at * 512)], sb.data(), sb.size());
      break;
    }
  }
  if (!data.empty())
    std::memcpy(&img[size_t(DataStart(s))], data.data(), std::min<size_t>(data.size(), size_t(s.dataBytes)));
  return img;
}

}  // namespace mdgen
