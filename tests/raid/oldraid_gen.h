#pragma once
// A test generator for the controller and software RAID formats no Linux
// tool writes: older Adaptec (anchor and array record at the end of the
// disk), Dawicontrol (one sector near the end), Apple RAID (a header in the
// last whole 4 KiB block of each member partition), Areca (member record
// at byte 512, volume records from sector 2) and GEOM Vinum (drive header
// at byte 4096, two text copies of the configuration). Images are sparse.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/testkit.h"

namespace oldgen {

using Bytes = std::vector<uint8_t>;

inline void Be(Bytes& b, size_t at, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b[at + size_t(k)] = static_cast<uint8_t>(v >> (8 * (n - 1 - k)));
}
inline void Le(Bytes& b, size_t at, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b[at + size_t(k)] = static_cast<uint8_t>(v >> (8 * k));
}
inline void Str(Bytes& b, size_t at, const std::string& s) {
  for (size_t i = 0; i < s.size() && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(s[i]);
}

// One piece of an image: bytes at a byte offset.
struct Piece {
  int64_t at;
  Bytes data;
};
// A sparse image of size bytes holding the pieces.
inline bool WriteImage(const std::string& path, int64_t size, const std::vector<Piece>& pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, size) == 0;
  for (const Piece& p : pieces)
    ok = ok && ::pwrite(fd, p.data.data(), p.data.size(), p.at) == ssize_t(p.data.size());
  ::close(fd);
  return ok;
}
// Adds pieces to an image that exists (after sgdisk has written its table).
inline bool Patch(const std::string& path, const std::vector<Piece>& pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  bool ok = true;
  for (const Piece& p : pieces)
    ok = ok && ::pwrite(fd, p.data.data(), p.data.size(), p.at) == ssize_t(p.data.size());
  ::close(fd);
  return ok;
}

// ---------------------------------------------------------------- older Adaptec

struct AdaptecMember {
  uint32_t id;
  uint64_t sectors;
};
struct AdaptecArray {
  uint32_t id = 0x1234;
  uint8_t level = 0;
  uint64_t sectors = 0;
  uint32_t stripe = 65536;  // bytes
  std::string name = "Photos";
  std::vector<AdaptecMember> members;
};
// The last sector: the controller's reserved block as the driver Adaptec
// published (dmraid's asr.h) lays it out: signature, this drive's magic at
// 0x40, "DPTM" at 0x100 and the RAID table's sector at 0x104. Older blocks
// leave that pointer 0; the table's sector is then the 64-bit value at 48
// (the reserved area's start), which a block may also carry beside it.
enum class AdaptecPointer { Table, Area, Both };
inline Bytes AdaptecAnchor(uint64_t recordSector, uint32_t diskId, AdaptecPointer p = AdaptecPointer::Table) {
  Bytes b(512, 0);
  Be(b, 0, 0x37FC4D1E, 4);
  if (p != AdaptecPointer::Table) Be(b, 48, recordSector, 8);
  Be(b, 64, diskId, 4);
  Str(b, 0x100, "DPTM");
  if (p != AdaptecPointer::Area && recordSector <= 0xFFFFFFFFu) Be(b, 0x104, recordSector, 4);
  return b;
}
inline Bytes AdaptecRecord(const AdaptecArray& a) {
  Bytes b(4 * 512, 0);
  Be(b, 0, 0x900765C4, 4);
  Be(b, 68, a.id, 4);
  b[73] = a.level;
  Be(b, 84, a.sectors, 8);
  Be(b, 92, a.stripe / 512, 2);  // sectors
  Be(b, 94, 0x5A01, 2);           // the BIOS's word, no part of the stripe
  Str(b, 112, a.name);
  for (size_t k = 0; k < a.members.size() && k < 16; ++k) {
    Be(b, 128 + 64 * k + 4, a.members[k].id, 4);
    Be(b, 128 + 64 * k + 20, a.members[k].sectors, 8);
  }
  return b;
}

// ---------------------------------------------------------------- Dawicontrol

struct DawiRecord {
  uint32_t id = 0xD0A1;
  uint8_t level = 0;
  uint64_t sectors = 0;       // the array's, 512-byte
  uint16_t stripeSectors = 128;
  uint8_t pos = 0;
  uint8_t perGroup = 2;       // 255: the count is in wideCount
  uint8_t wideCount = 0;
  uint8_t group = 0;
  uint8_t state = 0;
};
inline Bytes DawiSector(const DawiRecord& r) {
  Bytes b(512, 0);
  Le(b, 4, 0x10C837, 8);
  Le(b, 108, r.sectors, 8);
  Le(b, 268, r.id, 4);
  Le(b, 274, r.stripeSectors, 2);
  b[278] = r.pos;
  b[280] = r.perGroup;
  b[281] = r.group;
  b[282] = r.wideCount;
  b[296] = r.state;
  b[297] = r.level;
  return b;
}

// ---------------------------------------------------------------- Apple RAID

// A property list as the header keeps it; chunk as written ("32768",
// "0x8000"); an empty text leaves the key out.
inline std::string ApplePlist(const std::string& name, const std::string& level, const std::string& chunk,
                              const std::vector<std::string>& members) {
  std::string s = "<dict>";
  s += "<key>AppleRAID-SetName</key><string>" + name + "</string>";
  s += "<key>AppleRAID-LevelName</key><string>" + level + "</string>";
  if (!chunk.empty()) s += "<key>AppleRAID-ChunkSize</key><integer size=\"64\">" + chunk + "</integer>";
  s += "<key>AppleRAID-Members</key><array>";
  for (const std::string& m : members) s += "<string>" + m + "</string>";
  s += "</array><key>AppleRAID-HeaderVersion</key><string>2.0</string></dict>";
  return s;
}
inline Bytes AppleHeader(const std::string& set, const std::string& member, uint64_t dataSize,
                         const std::string& plist) {
  Bytes b(4096, 0);
  Str(b, 0, "AppleRAIDHeader");
  Str(b, 16, set);
  Str(b, 80, member);
  Be(b, 144, dataSize, 8);
  Str(b, 152, plist);
  return b;
}
// The sector of the header of a partition of start s and length l sectors
// (512-byte): the last whole 4 KiB block inside it.
inline int64_t AppleHeaderSector(int64_t s, int64_t l) { return s + (l / 8) * 8 - 8; }

// ---------------------------------------------------------------- Areca

struct ArecaVolume {
  std::string name;
  uint8_t level;
  uint32_t sectors;      // 512-byte
  uint32_t start;        // units of 256 KiB
  uint16_t stripeSectors;
};
// Sectors 0 and 1 of a member: the member record at byte 512. The
// signatures are spelt as an ARC-5020's captured members show them.
inline Bytes ArecaHead(uint16_t total, uint16_t id, uint16_t pos, const std::string& setName) {
  Bytes b(1024, 0);
  Str(b, 512, "$RaidSD$");
  Le(b, 520, total, 2);
  Le(b, 528, id, 2);
  Le(b, 596, pos, 2);
  Str(b, 616, setName);
  return b;
}
// 64 KiB of volume records from sector 2; records at the given slots.
inline Bytes ArecaVolumes(const std::vector<std::pair<int, ArecaVolume>>& slots) {
  Bytes b(65536, 0);
  for (const auto& [slot, v] : slots) {
    const size_t at = size_t(slot) * 128;
    Str(b, at, "$VolumE$");
    Le(b, at + 8, v.sectors, 4);
    Le(b, at + 12, v.start, 4);
    Le(b, at + 40, v.stripeSectors, 2);
    b[at + 44] = v.level;
    Str(b, at + 52, v.name);
  }
  return b;
}
inline constexpr int64_t kArecaStartUnit = 262144;
inline constexpr int64_t kArecaBias = 266240;

// ---------------------------------------------------------------- GEOM Vinum

inline constexpr int64_t kVinumConfigLength = 65536;
// The data of a Vinum drive begins past both configuration copies.
inline constexpr int64_t kVinumData = 265;  // sectors

inline Bytes VinumHeader(const std::string& drive, uint64_t configLength) {
  Bytes b(512, 0);
  Str(b, 0, "VINUM-1");
  Be(b, 8, configLength, 8);
  Str(b, 48, drive);
  return b;
}
// The header and both configuration copies of a drive, from byte 4096.
inline std::vector<Piece> VinumPieces(const std::string& drive, const std::string& config,
                                      int64_t length = kVinumConfigLength) {
  Bytes text(size_t(length), 0);
  Str(text, 0, config);
  return {{4096, VinumHeader(drive, uint64_t(length))}, {4608, text}, {4608 + length, text}};
}

// ---------------------------------------------------------------- GPT

// A GPT disk of size bytes whose partitions (start, length in sectors) all
// carry the type code (af01 Apple RAID, a505 FreeBSD Vinum), made by sgdisk.
inline bool GptDisk(const std::string& path, int64_t size, const std::vector<std::pair<int64_t, int64_t>>& parts,
                    const std::string& code) {
  if (!WriteImage(path, size, {})) return false;
  std::string cmd = "sgdisk";
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    cmd += " -n " + n + ":" + std::to_string(parts[i].first) + ":" +
           std::to_string(parts[i].first + parts[i].second - 1) + " -t " + n + ":" + code;
  }
  return testkit::Run(cmd + " " + testkit::ShellQuote(path) + " >/dev/null 2>&1");
}

}  // namespace oldgen
