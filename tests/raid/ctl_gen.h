#pragma once
// Test generators for controller RAID metadata near the end of member disks:
// DDF (either byte order, with the CRCs the format defines), Intel firmware
// blocks (with their checksum), HP disk and logical-drive records, Promise
// blocks and 3Ware disk control blocks. Each writes a sparse member image:
// the member's data at its start (or at a given sector) and the metadata
// where the controller keeps it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/raid/raid_stripe.h"

namespace ctlgen {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kSector = 512;

inline void Put(Bytes& b, size_t at, uint64_t v, int n, bool big) {
  for (int k = 0; k < n; ++k)
    b[at + size_t(k)] = static_cast<uint8_t>(v >> (8 * (big ? n - 1 - k : k)));
}
inline void Str(Bytes& b, size_t at, const std::string& s) { std::memcpy(&b[at], s.data(), s.size()); }

// The DDF CRC: reflected polynomial 0xEDB88320 run from 0 and not inverted
// at the end, over the structure with its CRC field all ones (what mdadm
// writes and checks).
inline uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return c;
}

// One member image: bytes at sector places, the rest a hole.
struct Image {
  int64_t sectors = 0;
  std::vector<std::pair<int64_t, Bytes>> pieces;  // sector, bytes
  void At(int64_t sector, const Bytes& b) { pieces.push_back({sector, b}); }
};
inline bool Write(const std::string& path, const Image& im) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, im.sectors * kSector) == 0;
  for (const auto& [sector, b] : im.pieces)
    ok = ok && ::pwrite(fd, b.data(), b.size(), sector * kSector) == ssize_t(b.size());
  return ::close(fd) == 0 && ok;
}

// ---------------------------------------------------------------- DDF
namespace ddf {

struct VirtualDisk {
  Bytes guid;  // 24 bytes
  std::string name;
  bool unicode = false;
};
struct Config {
  Bytes guid;
  uint8_t level = 0, qualifier = 0;
  uint16_t count = 0;  // primary element count
  uint8_t stripeExponent = 7;
  uint8_t groups = 1, sequence = 0;
  uint64_t blocks = 0;  // per member, sectors
  uint64_t size = 0;    // the virtual disk's, sectors
  std::vector<uint32_t> refs;
  std::vector<uint64_t> starts;
};
struct Group {
  bool big = true;
  std::string vendor = "LSILOGIC";
  std::vector<VirtualDisk> vds;
  std::vector<Config> configs;
  std::vector<uint32_t> refs;  // physical disk references, one per disk
  uint32_t logBlockSectors = 0;  // little-endian only: the vendor log's block size
  // Where the primary and secondary headers stand, sectors before the end
  // (secondary 0: none).
  int64_t headerBack = 4096, secondaryBack = 2048;
};

// Places, in sectors from the primary header.
constexpr int64_t kController = 1, kPhysRecords = 2, kPhysLen = 2, kVirtual = 4, kVirtualLen = 32;
constexpr int64_t kConfig = 36, kConfigRecord = 7, kConfigSlots = 9;  // 7 sectors each, 8 + spare
constexpr int64_t kPhysData = 100, kVendorLog = 104, kVendorLogLen = 72;
constexpr uint16_t kEntries = 256;

inline void Crc(Bytes& b, size_t at, size_t len, bool big) {
  Put(b, at + 4, 0xFFFFFFFFu, 4, big);
  Put(b, at + 4, Crc32(&b[at], len), 4, big);
}

inline Bytes Header(const Group& g, int64_t n, int type) {
  Bytes h(512, 0xFF);
  const bool big = g.big;
  std::memset(&h[0], 0, 192);
  Put(h, 0, 0xDE11DE11u, 4, big);
  Str(h, 8, "QMTEST  ");  // header GUID
  Put(h, 16, 0x1234567890ull, 8, true);
  Str(h, 32, "01.02.00");
  Put(h, 40, 1, 4, big);           // sequence
  Put(h, 96, uint64_t(n - g.headerBack), 8, big);
  Put(h, 104, g.secondaryBack ? uint64_t(n - g.secondaryBack) : UINT64_MAX, 8, big);
  h[112] = uint8_t(type);
  Put(h, 116, 0, 4, big);
  Put(h, 120, 0, 8, big);
  Put(h, 128, 15, 2, big);                              // physical disk entries
  Put(h, 130, 255, 2, big);                             // virtual disk entries
  Put(h, 132, kConfigSlots - 1, 2, big);                // partitions
  Put(h, 134, kConfigRecord, 2, big);                   // configuration record length
  Put(h, 136, kEntries, 2, big);                        // primary element entries
  std::memset(&h[138], 0xFF, 54);
  auto section = [&](size_t at, int64_t off, int64_t len) {
    Put(h, at, uint64_t(off), 4, big);
    Put(h, at + 4, uint64_t(len), 4, big);
  };
  section(192, kController, 1);
  section(200, kPhysRecords, kPhysLen);
  section(208, kVirtual, kVirtualLen);
  section(216, kConfig, kConfigRecord * kConfigSlots);
  section(224, kPhysData, 1);
  section(232, 0xFFFFFFFFu, 0);  // no bad block log
  section(240, 0xFFFFFFFFu, 0);
  if (big) section(248, 0xFFFFFFFFu, 0);
  else section(248, kVendorLog, kVendorLogLen);
  Crc(h, 0, 512, big);
  return h;
}

// The metadata of one member: primary and secondary copies and the anchor.
inline void Metadata(const Group& g, size_t disk, Image& im) {
  const bool big = g.big;
  const int64_t n = im.sectors;
  Bytes area(size_t(big ? kPhysData + 1 : kVendorLog + kVendorLogLen) * 512, 0);
  auto at = [&](int64_t s) { return size_t(s * 512); };
  // Controller data.
  {
    const size_t o = at(kController);
    Put(area, o, 0xAD111111u, 4, big);
    std::string v = g.vendor;
    v.resize(8, ' ');
    Str(area, o + 8, v);
    Put(area, o + 16, 0x0102030405060708ull, 8, true);
    Crc(area, o, 512, big);
  }
  // Physical disk records.
  {
    const size_t o = at(kPhysRecords);
    std::memset(&area[o], 0xFF, size_t(kPhysLen * 512));
    std::memset(&area[o], 0, 64);
    Put(area, o, 0x22222222u, 4, big);
    Put(area, o + 8, g.refs.size(), 2, big);
    Put(area, o + 10, 15, 2, big);
    for (size_t i = 0; i < g.refs.size(); ++i) {
      const size_t e = o + 64 + 64 * i;
      std::memset(&area[e], 0, 64);
      Str(area, e, "QMDISK  ");
      Put(area, e + 8, 0xD15C0000ull + i, 8, true);
      Put(area, e + 24, g.refs[i], 4, big);
      Put(area, e + 28, 0x0002, 2, big);  // active in a virtual disk
      Put(area, e + 30, 0x0001, 2, big);  // online
      Put(area, e + 32, uint64_t(n - g.headerBack), 8, big);
      std::memset(&area[e + 40], 0xFF, 18);
    }
    Crc(area, o, size_t(kPhysLen * 512), big);
  }
  // Virtual disk records.
  {
    const size_t o = at(kVirtual);
    std::memset(&area[o], 0xFF, size_t(kVirtualLen * 512));
    std::memset(&area[o], 0, 64);
    Put(area, o, 0xDDDDDDDDu, 4, big);
    Put(area, o + 8, g.vds.size(), 2, big);
    Put(area, o + 10, 255, 2, big);
    for (size_t i = 0; i < g.vds.size(); ++i) {
      const size_t e = o + 64 + 64 * i;
      std::memset(&area[e], 0, 64);
      std::memcpy(&area[e], g.vds[i].guid.data(), 24);
      Put(area, e + 24, i, 2, big);
      Put(area, e + 28, g.vds[i].unicode ? 4 : 0, 4, big);
      area[e + 33] = 0x02;  // fully initialised
      const std::string& s = g.vds[i].name;
      if (g.vds[i].unicode)
        for (size_t k = 0; k < s.size() && k < 8; ++k) Put(area, e + 48 + 2 * k, uint8_t(s[k]), 2, big);
      else
        Str(area, e + 48, s.substr(0, 16));
    }
    Crc(area, o, size_t(kVirtualLen * 512), big);
  }
  // Configuration records: the ones naming this disk's reference.
  {
    size_t slot = 0;
    std::memset(&area[at(kConfig)], 0xFF, size_t(kConfigRecord * kConfigSlots * 512));
    for (const Config& c : g.configs) {
      bool mine = false;
      for (uint32_t r : c.refs) mine = mine || r == g.refs[disk];
      if (!mine) continue;
      const size_t o = at(kConfig + kConfigRecord * int64_t(slot++));
      std::memset(&area[o], 0, 512);
      Put(area, o, 0xEEEEEEEEu, 4, big);
      std::memcpy(&area[o + 8], c.guid.data(), 24);
      Put(area, o + 36, 1, 4, big);
      Put(area, o + 64, c.count, 2, big);
      area[o + 66] = c.stripeExponent;
      area[o + 67] = c.level;
      area[o + 68] = c.qualifier;
      area[o + 69] = c.groups;
      area[o + 70] = c.sequence;
      area[o + 71] = c.groups > 1 ? 0 : 0xFF;  // secondary level: striped
      Put(area, o + 72, c.blocks, 8, big);
      Put(area, o + 80, c.size, 8, big);
      Put(area, o + 88, 512, 2, big);
      std::memset(&area[o + 96], 0xFF, 32);  // no spares
      const size_t refs = o + 512, starts = refs + 4 * kEntries;
      for (size_t i = 0; i < c.refs.size(); ++i) {
        Put(area, refs + 4 * i, c.refs[i], 4, big);
        std::memset(&area[starts + 8 * i], 0, 8);
        Put(area, starts + 8 * i, i < c.starts.size() ? c.starts[i] : 0, 8, big);
      }
      for (size_t i = c.refs.size(); i < kEntries; ++i) std::memset(&area[starts + 8 * i], 0, 8);
      Crc(area, o, size_t(kConfigRecord * 512), big);
    }
  }
  // This disk's physical disk data.
  {
    const size_t o = at(kPhysData);
    Put(area, o, 0x33333333u, 4, big);
    Str(area, o + 8, "QMDISK  ");
    Put(area, o + 16, 0xD15C0000ull + disk, 8, true);
    Put(area, o + 32, g.refs[disk], 4, big);
    area[o + 36] = 0;  // forced reference flag
    area[o + 37] = 0;
    Crc(area, o, 512, big);
  }
  // The little-endian controllers' vendor log: a block size per virtual disk.
  if (!big)
    for (size_t i = 0; i < g.vds.size(); ++i) {
      const size_t o = at(kVendorLog + 8 + int64_t(i));
      std::memcpy(&area[o + 8], &g.vds[i].guid[16], 8);
      Put(area, o + 92, 0, 4, false);  // the first candidate left empty
      Put(area, o + 96, g.logBlockSectors, 4, false);
    }
  im.At(n - g.headerBack, area);
  im.At(n - g.headerBack, Header(g, n, 1));
  // The secondary copy: the same sections after its own header.
  if (g.secondaryBack) {
    Bytes second = area;
    std::memcpy(second.data(), Header(g, n, 2).data(), 512);
    im.At(n - g.secondaryBack, second);
  }
  im.At(n - 1, Header(g, n, 0));
}

inline Bytes Guid(uint8_t seed) {
  Bytes g(24);
  Str(g, 0, "LSI     ");
  for (size_t i = 8; i < 24; ++i) g[i] = uint8_t(seed * 16 + i);
  return g;
}

}  // namespace ddf

// -------------------------------------------------------------- Intel
namespace imsm {

struct Set {
  std::string name = "Volume0";
  uint8_t level = 0;   // 0, 1 (10 with four members), 5
  std::vector<std::string> serials;
  uint64_t perMember = 0;  // sectors of each member's data
  uint64_t size = 0;       // the volume's, sectors
  uint16_t stripe = 128;   // sectors
  bool deleted = false;
  uint32_t family = 0x5A17F00D;
};

// The block as the firmware keeps it, checksum included.
inline Bytes Block(const Set& s, size_t disk, uint64_t diskSectors) {
  const size_t nd = s.serials.size(), m = nd;
  const size_t D = 216 + 48 * nd;
  const size_t size = D + 112 + 48 + 4 * m;
  Bytes b((size + 511) / 512 * 512, 0);
  Str(b, 0, "Intel Raid ISM Cfg Sig. ");
  Str(b, 24, s.level == 5 ? "1.2.02" : s.level == 1 && m >= 4 ? "1.2.01" : s.level == 1 ? "1.1.00" : "1.0.00");
  Put(b, 36, size, 4, false);
  Put(b, 40, s.family, 4, false);
  Put(b, 44, 7, 4, false);  // generation
  b[56] = uint8_t(nd);
  b[57] = 1;
  Put(b, 64, s.family, 4, false);
  (void)disk;
  for (size_t j = 0; j < nd; ++j) {
    const size_t e = 216 + 48 * j;
    Str(b, e, s.serials[j].substr(0, 16));
    Put(b, e + 16, diskSectors & 0xFFFFFFFFu, 4, false);
    Put(b, e + 20, (j << 8), 4, false);  // position in the slot byte
    Put(b, e + 24, 0x02 | 0x08, 4, false);  // configured, usable
    Put(b, e + 32, diskSectors >> 32, 4, false);
  }
  Str(b, D, s.name.substr(0, 16));
  Put(b, D + 16, s.size & 0xFFFFFFFFu, 4, false);
  Put(b, D + 20, s.size >> 32, 4, false);
  const size_t M = D + 112;
  Put(b, M + 0, 0, 4, false);  // data from sector 0
  Put(b, M + 4, s.perMember & 0xFFFFFFFFu, 4, false);
  const uint64_t stripes = s.stripe ? s.perMember / s.stripe : 0;
  Put(b, M + 8, stripes & 0xFFFFFFFFu, 4, false);
  Put(b, M + 12, s.stripe, 2, false);
  b[M + 14] = 0;  // normal
  b[M + 15] = s.level;
  b[M + 16] = uint8_t(m);
  b[M + 17] = s.level == 1 ? 2 : 1;
  b[M + 18] = 0xFF;
  b[M + 19] = 1;
  Put(b, M + 24, s.perMember >> 32, 4, false);
  Put(b, M + 28, stripes >> 32, 4, false);
  for (size_t i = 0; i < m; ++i) Put(b, M + 48 + 4 * i, i, 4, false);
  uint32_t sum = 0;
  for (size_t i = 0; i + 4 <= size; i += 4)
    sum += uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
  Put(b, 32, sum, 4, false);
  if (s.deleted) {
    b[0] = 'X';
    b[56] = 0;
  }
  return b;
}

// The block's first sector goes to the disk's second-to-last sector, the
// rest below it in order.
inline void Metadata(const Set& s, size_t disk, Image& im) {
  const Bytes b = Block(s, disk, uint64_t(im.sectors));
  const int64_t extra = int64_t(b.size() / 512) - 1;
  im.At(im.sectors - 2, Bytes(b.begin(), b.begin() + 512));
  if (extra > 0) im.At(im.sectors - 2 - extra, Bytes(b.begin() + 512, b.end()));
}

}  // namespace imsm

// ----------------------------------------------------------------- HP
namespace hp {

struct LogicalDrive {
  uint64_t id = 0;
  uint8_t level = 0, stripeCode = 0, parityGroups = 0;
  std::vector<uint8_t> slots;
  uint64_t size = 0, memberSize = 0;  // sectors
};

// The disk record at the first place (or only at the second) and the
// logical-drive entries after it, 4 sectors and 32 bytes apart.
inline void Metadata(uint8_t slot, const std::vector<LogicalDrive>& lds, bool secondPlace, Image& im) {
  const int64_t n = im.sectors;
  Bytes rec(512, 0);
  rec[0] = slot;
  Str(rec, 8, "HPSA_RIS");
  im.At(n - (secondPlace ? 63168 : 63488), rec);
  const int64_t q = n - (secondPlace ? 63112 : 63432);
  Bytes area(size_t(4 * (lds.size() + 2) + 2) * 512, 0);
  for (size_t i = 0; i < lds.size(); ++i) {
    const size_t e = size_t(4 * i * 512 + 32 * i);
    const LogicalDrive& l = lds[i];
    Put(area, e + 8, l.id, 8, false);
    area[e + 145] = uint8_t(l.slots.size());
    area[e + 147] = l.level;
    for (size_t k = 0; k < l.slots.size(); ++k) area[e + 152 + k] = l.slots[k];
    area[e + 604] = l.stripeCode;
    area[e + 612] = l.parityGroups;
    Put(area, e + 616, l.size, 8, true);
    Put(area, e + 640, l.memberSize, 8, true);
  }
  im.At(q, area);
}

}  // namespace hp

// ------------------------------------------------------------ Promise
namespace promise {

// The layout FreeBSD's GEOM RAID and dmraid publish for FastTrak blocks:
// the disk's entry at 516 (flags, place, channel, device, 64-bit id), the
// set's status at 542, level 543, disks 544, stripe shift (sectors) 545,
// stripes 546, name at 660 padded with blanks. Status, flags and id carry
// what a working controller writes, so a field read one place off reads
// them instead.
inline void Metadata(const std::string& name, uint8_t pos, uint8_t shift, uint8_t level, uint8_t total,
                     uint8_t perGroup, Image& im) {
  Bytes b(4 * 512, 0);
  Str(b, 0, "Promise Technology, Inc.");
  b[512] = 0x80;         // integrity: valid
  b[516] = 0x03;         // flags: valid, online
  b[517] = pos;
  Put(b, 520, 0x4B033EDD00000000ull + 0x100u * pos + 0xE8u, 8, false);  // disk id
  b[542] = 0x0F;         // status: valid, online, initialised, ready
  b[543] = level;
  b[544] = total;
  b[545] = shift;
  b[546] = perGroup;
  Bytes padded(32, ' ');
  std::copy(name.begin(), name.begin() + std::min<size_t>(name.size(), 32), padded.begin());
  std::copy(padded.begin(), padded.end(), b.begin() + 660);
  b[692] = 0x8E;         // what follows the name is not part of it
  im.At(im.sectors - 63, b);
}

}  // namespace promise

// -------------------------------------------------------------- 3Ware
namespace threeware {

struct Unit {
  uint32_t id = 0x3A3A0001;
  uint8_t number = 0, level = 0, shift = 7, perGroup = 0;
  std::string name, serial;
  std::vector<uint8_t> positions;
  uint64_t memberSectors = 0;
};

inline void Metadata(const Unit& u, uint8_t slot, bool secondPlace, Image& im) {
  Bytes b(8 * 512, 0);
  Str(b, 8, "3WareDCB");
  b[26] = slot;
  const size_t U = 2048;
  Put(b, U, u.id, 4, false);
  size_t t = U + 26;
  auto text = [&](uint8_t kind, const std::string& s) {
    b[t] = u.number;
    b[t + 1] = 1;
    b[t + 2] = kind;
    b[t + 3] = uint8_t(s.size());
    Str(b, t + 5, s);
    t += s.size() + 5;
  };
  // Another unit's name first: only the block's own unit counts.
  text(17, "OTHERUNIT");
  b[t - 9 - 5] = uint8_t(u.number + 1);
  text(17, u.name);
  text(18, u.serial);
  b[U + 816] = u.number;
  b[U + 824] = u.perGroup;
  b[U + 825] = u.level;
  b[U + 826] = u.shift;
  for (size_t i = 0; i < u.positions.size(); ++i) {
    const size_t m = U + 844 + 20 * i;
    b[m] = 1;
    b[m + 1] = 12;
    b[m + 4] = u.positions[i];
    Put(b, m + 8, u.memberSectors >> 32, 4, false);
    Put(b, m + 12, u.memberSectors & 0xFFFFFFFFu, 4, false);
  }
  im.At(im.sectors - (secondPlace ? 10236 : 1020), b);
}

}  // namespace threeware

// RAID 5 whose parity stays on one member for `hold` rows, moving left, data
// in ascending member order around it (HP keeps parity 16 rows in place).
inline stripe::Layout HeldParity(const Bytes& src, int n, int64_t unit, int64_t hold) {
  stripe::Layout l;
  const int64_t units = stripe::CeilDiv(int64_t(src.size()), unit), rows = stripe::CeilDiv(units, n - 1);
  l.memberSize = rows * unit;
  l.logicalSize = rows * (n - 1) * unit;
  l.members.assign(size_t(n), Bytes(size_t(l.memberSize), 0));
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t p = n - 1 - (r / hold) % n;
    for (int64_t j = 0, col = 0; j < n - 1; ++j, ++col) {
      if (col == p) ++col;
      const int64_t from = (r * (n - 1) + j) * unit;
      const int64_t len = std::min<int64_t>(unit, int64_t(src.size()) - from);
      if (len > 0) std::memcpy(&l.members[size_t(col)][size_t(r * unit)], &src[size_t(from)], size_t(len));
    }
    for (int64_t i = 0; i < unit; ++i) {
      uint8_t x = 0;
      for (int64_t c = 0; c < n; ++c)
        if (c != p) x ^= l.members[size_t(c)][size_t(r * unit + i)];
      l.members[size_t(p)][size_t(r * unit + i)] = x;
    }
  }
  return l;
}


// RAID 50 over `groups` RAID 5 groups of g members: each row gives every
// group g - 1 units in turn; a group's parity sits where a left RAID 5 of g
// members puts it at row r + k + (r (groups - 1) mod g) (the groups' parity
// positions kept apart), data after it cyclically (left-symmetric) or in
// ascending order around it (left-asymmetric).
inline stripe::Layout Raid50(const Bytes& src, int groups, int g, int64_t unit, bool symmetric) {
  stripe::Layout l;
  const int64_t perRow = int64_t(groups) * (g - 1);
  const int64_t units = stripe::CeilDiv(int64_t(src.size()), unit), rows = stripe::CeilDiv(units, perRow);
  l.memberSize = rows * unit;
  l.logicalSize = rows * perRow * unit;
  l.members.assign(size_t(groups * g), Bytes(size_t(l.memberSize), 0));
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t k = 0; k < groups; ++k) {
      const int64_t h = (r + k + (r * (groups - 1)) % g) % g;
      const int64_t p = g - 1 - h;
      for (int64_t j = 0; j < g - 1; ++j) {
        const int64_t col = symmetric ? (p + 1 + j) % g : (j >= p ? j + 1 : j);
        const int64_t from = (r * perRow + k * (g - 1) + j) * unit;
        const int64_t len = std::min<int64_t>(unit, int64_t(src.size()) - from);
        if (len > 0)
          std::memcpy(&l.members[size_t(k * g + col)][size_t(r * unit)], &src[size_t(from)], size_t(len));
      }
      for (int64_t i = 0; i < unit; ++i) {
        uint8_t x = 0;
        for (int64_t c = 0; c < g; ++c)
          if (c != p) x ^= l.members[size_t(k * g + c)][size_t(r * unit + i)];
        l.members[size_t(k * g + p)][size_t(r * unit + i)] = x;
      }
    }
  return l;
}

}  // namespace ctlgen
