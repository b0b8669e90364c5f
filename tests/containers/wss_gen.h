#pragma once
// A test generator for Storage Spaces members: a SPACEDB partition header, an
// SDBC database header and SDBB records carrying pool, physical-disk,
// virtual-disk and slab entries cut into 48-byte parts, written into the
// first partition of a GPT image made by sgdisk, with the slabs of a source
// image placed 512 MiB and more into the partition. Images are sparse.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/testkit.h"

namespace wssgen {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kSlab = 268435456;
constexpr int64_t kPartStart = 2048;  // sectors of 512 bytes

inline void Num(Bytes& b, uint64_t v) {
  Bytes digits;
  do {
    digits.insert(digits.begin(), static_cast<uint8_t>(v & 0xFF));
    v >>= 8;
  } while (v);
  b.push_back(static_cast<uint8_t>(digits.size()));
  b.insert(b.end(), digits.begin(), digits.end());
}
inline void Pad(Bytes& b, int n, uint8_t fill = 0xA5) { b.insert(b.end(), size_t(n), fill); }
inline void Byte(Bytes& b, uint8_t v) { b.push_back(v); }
inline void Skipped(Bytes& b, int n) {
  b.push_back(static_cast<uint8_t>(n));
  Pad(b, n, 0x5A);
}
// Four words, as the reader shows them: "aaaaaaaa-bbbbbbbb-...".
inline Bytes Guid(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  Bytes g;
  for (uint32_t w : {a, b, c, d})
    for (int k = 3; k >= 0; --k) g.push_back(static_cast<uint8_t>(w >> (8 * k)));
  return g;
}
inline void Put(Bytes& b, const Bytes& g) { b.insert(b.end(), g.begin(), g.end()); }
inline void Text(Bytes& b, const std::string& s) {
  b.push_back(static_cast<uint8_t>(s.size() >> 8));
  b.push_back(static_cast<uint8_t>(s.size()));
  for (char c : s) {
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(c));
  }
}
inline Bytes Head(uint8_t type, uint8_t version) {
  Bytes b = {type, version};
  Pad(b, 6, 0);
  return b;
}

inline Bytes PoolEntry(uint8_t version, const Bytes& guid, const std::string& name, uint8_t sectorExp) {
  Bytes b = Head(1, version);
  Skipped(b, 3);
  Num(b, 77);
  Put(b, guid);
  Text(b, name);
  Text(b, "pool of photos");
  Pad(b, version < 4 ? 2 : 3);
  Byte(b, sectorExp);
  return b;
}
inline Bytes DiskEntry(uint8_t version, uint32_t number, const Bytes& guid, const std::string& name) {
  Bytes b = Head(2, version);
  Num(b, number);
  Num(b, 1000 + number);
  Put(b, guid);
  Text(b, name);
  Pad(b, 3);
  Byte(b, 1);
  Byte(b, 2);
  Pad(b, 1);
  Skipped(b, 4);
  Text(b, "");
  Text(b, "SER" + std::to_string(number));
  return b;
}
struct VDisk {
  uint8_t version = 8;
  uint64_t id = 1;
  Bytes guid;
  std::string name = "Photos";
  uint64_t size = 0;  // stored value: slabs below version 6, bytes from 6
  uint8_t resiliency = 1;
  uint8_t copies = 1;
  uint8_t columns = 1;
};
inline Bytes VDiskEntry(const VDisk& v) {
  Bytes b = Head(3, v.version);
  Num(b, v.id);
  Num(b, 5);
  Put(b, v.guid);
  Text(b, v.name);
  Text(b, "virtual disk");
  Pad(b, 3);
  Num(b, v.size);
  Num(b, 1);
  Byte(b, 2);
  Skipped(b, 2);
  Pad(b, 2);
  if (v.version < 3) {
    Byte(b, v.resiliency);
    Pad(b, 1);
    Byte(b, v.copies);
    Pad(b, 1);
    Byte(b, v.columns);
  } else {
    if (v.version >= 6) Pad(b, 3);
    Byte(b, v.resiliency);
    Skipped(b, 1);
    Pad(b, 1);
    Byte(b, v.copies);
    Pad(b, 3);
    Byte(b, v.columns);
  }
  Pad(b, 8, 0);
  return b;
}
struct Slab {
  uint64_t volume = 1, row = 0;
  uint32_t column = 0, disk = 0;
  uint64_t slab = 0;
};
inline Bytes SlabEntry(uint8_t version, const Slab& s) {
  Bytes b = Head(4, version);
  Skipped(b, 2);
  Num(b, 9);
  Skipped(b, 1);
  if (version < 2) {
    Num(b, s.volume);
    Num(b, s.row);
    Num(b, s.column);
    Num(b, s.disk);
    Num(b, s.slab);
  } else {
    Pad(b, 1);
    Skipped(b, 3);
    Num(b, s.volume);
    Num(b, s.row);
    Num(b, s.column);
    Skipped(b, 0);
    Skipped(b, 2);
    Num(b, s.disk);
    Num(b, s.slab);
  }
  return b;
}

// One SDBB record of 64 bytes.
inline Bytes Record(uint32_t id, uint16_t part, uint16_t parts, const Bytes& entry) {
  Bytes r(64, 0);
  r[0] = 'S', r[1] = 'D', r[2] = 'B', r[3] = 'B';
  for (int k = 0; k < 4; ++k) r[size_t(8 + k)] = static_cast<uint8_t>(id >> (8 * (3 - k)));
  r[12] = static_cast<uint8_t>(part >> 8), r[13] = static_cast<uint8_t>(part);
  r[14] = static_cast<uint8_t>(parts >> 8), r[15] = static_cast<uint8_t>(parts);
  for (size_t i = 0; i < 48 && size_t(part) * 48 + i < entry.size(); ++i) r[16 + i] = entry[size_t(part) * 48 + i];
  return r;
}
// The entries cut into records, parts stored in reverse order within an
// entry and entries interleaved, so order in the area means nothing.
inline std::vector<Bytes> Records(const std::vector<Bytes>& entries, const std::vector<std::pair<uint32_t, uint16_t>>& drop = {}) {
  std::vector<Bytes> out;
  for (size_t e = 0; e < entries.size(); ++e) {
    const uint16_t parts = static_cast<uint16_t>((entries[e].size() + 47) / 48);
    for (int p = parts - 1; p >= 0; --p) {
      const uint32_t id = static_cast<uint32_t>(e + 1);
      if (std::find(drop.begin(), drop.end(), std::make_pair(id, static_cast<uint16_t>(p))) != drop.end()) continue;
      out.push_back(Record(id, static_cast<uint16_t>(p), parts, entries[e]));
    }
  }
  // A fixed shuffle: odd positions first, then even.
  std::vector<Bytes> mixed;
  for (size_t i = 1; i < out.size(); i += 2) mixed.push_back(out[i]);
  for (size_t i = 0; i < out.size(); i += 2) mixed.push_back(out[i]);
  return mixed;
}

struct Member {
  Bytes poolGuid, memberGuid;
  bool zeroThirdGuid = false;  // the header layout with pool GUID first
  std::vector<Bytes> records;  // empty: no database on this member
  int64_t recordGap = 0;       // empty record slots between records
  int64_t slots = 0;           // V; 0: just enough
  std::vector<std::pair<int64_t, Bytes>> data;  // bytes placed at a byte offset of the partition
  int64_t partitionBytes = 0;
};

// The partition's first bytes: header, database header and records.
inline Bytes DatabaseArea(const Member& m, int64_t& lastByte) {
  const int64_t R = 64;
  const int64_t first = 16 * 512;
  const int64_t stride = R * (1 + m.recordGap);
  const int64_t end = first + stride * int64_t(m.records.size());
  Bytes b(size_t(end), 0);
  const char* sp = "SPACEDB ";
  std::copy(sp, sp + 8, b.begin());
  // Byte 9 (a big-endian word at 8) says in 16-byte steps where the pool's
  // GUID lies, the member's following it, as Windows writes the header.
  b[9] = m.zeroThirdGuid ? 1 : 2;
  if (m.zeroThirdGuid) {
    std::copy(m.poolGuid.begin(), m.poolGuid.end(), b.begin() + 16);
    std::copy(m.memberGuid.begin(), m.memberGuid.end(), b.begin() + 32);
  } else {
    const Bytes other = Guid(0x11111111, 0x22222222, 0x33333333, 0x44444444);
    std::copy(other.begin(), other.end(), b.begin() + 16);
    std::copy(m.poolGuid.begin(), m.poolGuid.end(), b.begin() + 32);
    std::copy(m.memberGuid.begin(), m.memberGuid.end(), b.begin() + 48);
  }
  if (!m.records.empty()) {
    // SDBC in the second sector, with two 16-byte items before R and V.
    const int64_t h = 512, items = 2;
    const char* sc = "SDBC    ";
    std::copy(sc, sc + 8, b.begin() + h);
    b[size_t(h + 9)] = items;
    const int64_t slots = m.slots ? m.slots : end / R + 1;
    for (int k = 0; k < 4; ++k) {
      b[size_t(h + 20 + 16 * items + k)] = static_cast<uint8_t>(R >> (8 * (3 - k)));
      b[size_t(h + 24 + 16 * items + k)] = static_cast<uint8_t>(slots >> (8 * (3 - k)));
    }
    for (size_t i = 0; i < m.records.size(); ++i)
      std::copy(m.records[i].begin(), m.records[i].end(), b.begin() + first + int64_t(i) * stride);
  }
  lastByte = end;
  return b;
}

// A GPT image with one Storage Spaces partition from 1 MiB to the end.
inline bool WriteImage(const std::string& path, const Member& m) {
  const int64_t size = kPartStart * 512 + m.partitionBytes + 1024 * 1024;
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) return false;
    ::close(fd);
  }
  if (!testkit::Run("sgdisk -n 1:" + std::to_string(kPartStart) + ":0 -t 1:4202 " + testkit::ShellQuote(path) +
                    " >/dev/null 2>&1"))
    return false;
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  int64_t last = 0;
  bool ok = true;
  auto put = [&](int64_t at, const Bytes& b) {
    ok = ok && ::pwrite(fd, b.data(), b.size(), kPartStart * 512 + at) == ssize_t(b.size());
  };
  put(0, DatabaseArea(m, last));
  for (const auto& [at, bytes] : m.data) put(at, bytes);
  ::close(fd);
  return ok;
}

}  // namespace wssgen
