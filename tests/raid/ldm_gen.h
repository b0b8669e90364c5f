#pragma once
// A test generator for Windows dynamic disks: PRIVHEAD, TOCBLOCK, VMDB and
// VBLK records (variable-length numbers and strings) in the private region
// at the end of an MBR disk or in the LDM metadata partition of a GPT disk
// made by sgdisk, and the data of the volumes' partitions in the data area.
// Images are sparse.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/testkit.h"

namespace ldmgen {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kSector = 512;
constexpr int64_t kPrivate = 2048;   // sectors of the private region (1 MiB)
constexpr int64_t kVmdbAt = 17;      // sectors into the private region
constexpr int64_t kRecord = 128;     // VBLK record size

inline void Be(Bytes& b, size_t at, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b[at + size_t(k)] = static_cast<uint8_t>(v >> (8 * (n - 1 - k)));
}
inline void Str(Bytes& b, size_t at, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<uint8_t>(s[i]);
}
inline void Num(Bytes& b, uint64_t v) {
  Bytes d;
  do {
    d.insert(d.begin(), static_cast<uint8_t>(v & 0xFF));
    v >>= 8;
  } while (v);
  b.push_back(static_cast<uint8_t>(d.size()));
  b.insert(b.end(), d.begin(), d.end());
}
inline void Text(Bytes& b, const std::string& s) {
  b.push_back(static_cast<uint8_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
inline void Zeros(Bytes& b, int n) { b.insert(b.end(), size_t(n), 0); }
inline void Fixed(Bytes& b, uint64_t v, int n) {
  for (int k = n - 1; k >= 0; --k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

struct Part {
  uint64_t id;
  std::string name;
  uint64_t start;   // sectors into the disk's data area
  uint64_t offset;  // sectors into its column
  uint64_t size;    // sectors
  uint64_t component, disk;
  uint64_t column;
};
struct Component {
  uint64_t id;
  std::string name;
  uint8_t layout;  // 1 striped, 2 concatenated, 3 RAID-5
  uint64_t parts, volume;
  uint64_t stripe;  // sectors
  uint64_t columns;
};
struct Volume {
  uint64_t id;
  std::string name;
  std::string type;  // "gen" or "raid5"
  uint64_t components;
  uint64_t size;  // sectors
  Bytes guid;
};
struct Disk {
  uint64_t id;
  std::string name;
  std::string guid;  // 36 characters
};
struct Group {
  uint64_t id = 1;
  std::string name = "QuenGrp";
  std::string guid = "1b77da20-c717-11d0-a5be-00a0c91db73c";
  std::vector<Disk> disks;
  std::vector<Volume> volumes;
  std::vector<Component> components;
  std::vector<Part> parts;
};

// One VBLK record holding one entry of the given type character.
inline Bytes Vblk(uint32_t seq, uint32_t recordId, uint8_t flags, char type, uint8_t revision, const Bytes& data) {
  Bytes r(kRecord, 0);
  Str(r, 0, "VBLK");
  Be(r, 4, seq, 4);
  Be(r, 8, recordId, 4);
  Be(r, 12, 0, 2);
  Be(r, 14, 1, 2);
  r[0x12] = flags;
  r[0x13] = static_cast<uint8_t>((revision << 4) | (type == 'Q' ? 1 : type - '0'));
  if (type == 'Q') r[0x13] = 0x51;
  Be(r, 0x14, 8 + data.size(), 4);
  for (size_t i = 0; i < data.size() && 0x18 + i < r.size(); ++i) r[0x18 + i] = data[i];
  return r;
}

inline std::vector<Bytes> Records(const Group& g) {
  std::vector<Bytes> out;
  uint32_t seq = 5, rid = 1;
  {
    Bytes d;
    Num(d, g.id);
    Text(d, g.name);
    Text(d, g.guid);
    Zeros(d, 8);
    out.push_back(Vblk(seq++, rid++, 0, '5', 3, d));
  }
  for (const Disk& k : g.disks) {
    Bytes d;
    Num(d, k.id);
    Text(d, k.name);
    Text(d, k.guid);
    Text(d, "");
    Zeros(d, 4);
    Zeros(d, 8);
    out.push_back(Vblk(seq++, rid++, 0, '4', 3, d));
  }
  for (const Volume& v : g.volumes) {
    Bytes d;
    Num(d, v.id);
    Text(d, v.name);
    Text(d, v.type);
    Text(d, "");
    Bytes state(14, 0);
    Str(state, 0, "ACTIVE");
    d.insert(d.end(), state.begin(), state.end());
    d.push_back(v.type == "raid5" ? 4 : 3);
    Num(d, 1);  // volume number
    Zeros(d, 4);
    Num(d, v.components);
    Fixed(d, 0x0A, 8);  // commit id
    Fixed(d, 0, 8);
    Num(d, v.size);
    Zeros(d, 4);
    d.push_back(0x07);  // partition type
    d.insert(d.end(), v.guid.begin(), v.guid.end());
    out.push_back(Vblk(seq++, rid++, 0, 'Q', 5, d));
  }
  for (const Component& c : g.components) {
    Bytes d;
    Num(d, c.id);
    Text(d, c.name);
    Text(d, "ACTIVE");
    d.push_back(c.layout);
    Zeros(d, 4);
    Num(d, c.parts);
    Fixed(d, 0x0A, 8);
    Fixed(d, 0, 8);
    Num(d, c.volume);
    d.push_back(0);
    Num(d, c.stripe);
    Num(d, c.columns);
    out.push_back(Vblk(seq++, rid++, c.layout != 2 ? 0x10 : 0, '2', 3, d));
  }
  for (const Part& p : g.parts) {
    Bytes d;
    Num(d, p.id);
    Text(d, p.name);
    Zeros(d, 4);
    Fixed(d, 0x0A, 8);
    Fixed(d, p.start, 8);
    Fixed(d, p.offset, 8);
    Num(d, p.size);
    Num(d, p.component);
    Num(d, p.disk);
    Num(d, p.column);
    out.push_back(Vblk(seq++, rid++, 0x08, '3', 3, d));
  }
  return out;
}

// The database: the VMDB sector, then the records one after another.
inline Bytes Database(const Group& g) {
  const std::vector<Bytes> recs = Records(g);
  Bytes b(size_t(kSector + 4 * kRecord), 0);  // room for the VMDB's own records
  Str(b, 0, "VMDB");
  Be(b, 4, 4 + recs.size(), 4);  // last sequence number
  Be(b, 8, kRecord, 4);
  Be(b, 12, kSector, 4);
  Be(b, 0x10, 1, 2);
  Be(b, 0x12, 4, 2);
  Be(b, 0x14, 10, 2);
  Str(b, 0x16, g.name);
  Str(b, 0x35, g.guid);
  Be(b, 0x75, 0x0A, 8);  // committed sequence
  Be(b, 0x7D, 0x0A, 8);  // pending sequence
  // Committed records by kind: volumes, components, partitions, disks.
  Be(b, 0x85, g.volumes.size(), 4);
  Be(b, 0x89, g.components.size(), 4);
  Be(b, 0x8D, g.parts.size(), 4);
  Be(b, 0x91, g.disks.size(), 4);
  // The records start one sector in; the first four slots are the VMDB's.
  b.resize(size_t(kSector));
  for (int i = 0; i < 4; ++i) {
    Bytes empty(kRecord, 0);
    b.insert(b.end(), empty.begin(), empty.end());
  }
  for (const Bytes& r : recs) b.insert(b.end(), r.begin(), r.end());
  Be(b, 12, kSector + 4 * kRecord, 4);
  return b;
}

inline Bytes PrivHead(const Disk& k, const Group& g, uint64_t logicalStart, uint64_t logicalSize, uint64_t configStart) {
  Bytes b(kSector, 0);
  Str(b, 0, "PRIVHEAD");
  Be(b, 8, 0x2C6D, 4);
  Be(b, 12, 2, 2);
  Be(b, 14, 12, 2);
  Str(b, 0x30, k.guid);
  Str(b, 0x70, "aaaabbbb-cccc-dddd-eeee-ffff00001111");
  Str(b, 0xB0, g.guid);
  Str(b, 0xF0, g.name);
  Be(b, 0x11B, logicalStart, 8);
  Be(b, 0x123, logicalSize, 8);
  Be(b, 0x12B, configStart, 8);
  Be(b, 0x133, kPrivate, 8);
  Be(b, 0x13B, 2, 8);       // number of TOC copies; the first TOCBLOCK lies that far in
  Be(b, 0x143, 2040, 8);
  Be(b, 0x14B, 1, 4);
  Be(b, 0x14F, 1, 4);
  Be(b, 0x153, 1472, 8);
  Be(b, 0x15B, 224, 8);
  return b;
}

inline Bytes TocBlock() {
  Bytes b(kSector, 0);
  Str(b, 0, "TOCBLOCK");
  Be(b, 8, 1, 4);
  Str(b, 0x24, "config");
  Be(b, 0x2E, kVmdbAt, 8);
  Be(b, 0x36, 1472, 8);
  Str(b, 0x46, "log");
  Be(b, 0x50, kVmdbAt + 1472, 8);
  Be(b, 0x58, 224, 8);
  return b;
}

struct Image {
  std::string path;
  int64_t sectors = 0;
  bool gpt = false;
  bool privheadOnlyInSector6 = false;  // MBR: no copy in the last sector
  std::vector<std::pair<int64_t, Bytes>> data;  // bytes at a sector of the data area
};

// The first sector of the data area and of the private region on a disk.
inline int64_t DataStart(const Image& im) { return im.gpt ? 4096 : 63; }
inline int64_t ConfigStart(const Image& im) { return im.gpt ? 2048 : im.sectors - kPrivate; }
inline int64_t DataSectors(const Image& im) { return (im.gpt ? im.sectors - 34 : ConfigStart(im)) - DataStart(im); }

inline bool Write(const Image& im, const Disk& k, const Group& g) {
  const int64_t bytes = im.sectors * kSector;
  {
    const int fd = ::open(im.path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ::ftruncate(fd, bytes) != 0) return false;
    ::close(fd);
  }
  const std::string q = testkit::ShellQuote(im.path);
  if (im.gpt) {
    // The metadata partition first, then the data partition to the end.
    if (!testkit::Run("sgdisk -n 1:2048:4095 -t 1:4201 -n 2:4096:0 -t 2:4200 " + q + " >/dev/null 2>&1"))
      return false;
  }
  const int fd = ::open(im.path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  bool ok = true;
  auto put = [&](int64_t sector, const Bytes& b) {
    ok = ok && ::pwrite(fd, b.data(), b.size(), sector * kSector) == ssize_t(b.size());
  };
  const int64_t cs = ConfigStart(im);
  if (!im.gpt) {
    Bytes mbr(kSector, 0);
    const size_t e = 446;
    mbr[e + 4] = 0x42;
    mbr[e + 1] = 1, mbr[e + 2] = 1;
    mbr[e + 5] = 0xFE, mbr[e + 6] = 0xFF, mbr[e + 7] = 0xFF;
    const int64_t count = cs - DataStart(im);
    for (int k2 = 0; k2 < 4; ++k2) {
      mbr[e + 8 + size_t(k2)] = static_cast<uint8_t>(DataStart(im) >> (8 * k2));
      mbr[e + 12 + size_t(k2)] = static_cast<uint8_t>(count >> (8 * k2));
    }
    mbr[510] = 0x55, mbr[511] = 0xAA;
    put(0, mbr);
  }
  const Bytes ph = PrivHead(k, g, uint64_t(DataStart(im)), uint64_t(DataSectors(im)), uint64_t(cs));
  if (!im.gpt) put(6, ph);
  if (im.gpt || !im.privheadOnlyInSector6) put(cs + kPrivate - 1, ph);
  if (!im.gpt) put(cs + 1856, ph);
  for (int64_t t : {int64_t{1}, int64_t{2}, kPrivate - 3, kPrivate - 2}) put(cs + t, TocBlock());
  put(cs + kVmdbAt, Database(g));
  for (const auto& [at, b] : im.data) put(DataStart(im) + at, b);
  ::close(fd);
  return ok;
}

}  // namespace ldmgen
