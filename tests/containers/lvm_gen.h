#pragma once
// A test generator of LVM2 physical volumes: the label in sector 1, one
// metadata area with its header and the metadata text (placed anywhere in
// the area's ring, also wrapping round its end), checksummed as the LVM
// tools expect, and the data area at pe_start.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lvmgen {

using Bytes = std::vector<uint8_t>;

// The LVM tools' checksum: CRC-32 (reflected, 0xEDB88320) from their own
// start value, without the final inversion.
inline uint32_t Crc(const uint8_t* p, size_t n, uint32_t crc = 0xf597a6cf) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

inline void Le(Bytes& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

struct Pv {
  std::string uuid = "PvUuid0123456789abcdefghijklmnop";  // 32 characters
  int64_t size = 8 << 20;
  int64_t mdaOffset = 4096;
  int64_t mdaSize = 1 << 20;
  int64_t peStart = 1 << 20;
  std::string text;         // stored with a terminating zero byte
  int64_t textAt = 512;     // from the area's start; near its end the text wraps
  int labelSector = 1;
  bool ignoreFirstLocation = false;  // location 0 ignored, the text in location 1
  bool secondArea = false;           // a second metadata area at the end
};

inline void WriteArea(Bytes& img, const Pv& p, int64_t areaOffset) {
  const Bytes text(p.text.begin(), p.text.end());
  Bytes stored = text;
  stored.push_back(0);
  const int64_t ring = p.mdaSize - 512;
  // The text, wrapping round to just after the header.
  for (size_t i = 0; i < stored.size(); ++i) {
    int64_t at = p.textAt + int64_t(i);
    if (at >= p.mdaSize) at = 512 + (at - p.mdaSize) % ring;
    img[size_t(areaOffset + at)] = stored[i];
  }
  Bytes h(512, 0);
  std::memcpy(&h[4], " LVM2 x[5A%r0N*>", 16);
  Le(h, 20, 1, 4);
  Le(h, 24, uint64_t(areaOffset), 8);
  Le(h, 32, uint64_t(p.mdaSize), 8);
  const size_t loc = p.ignoreFirstLocation ? 64 : 40;
  if (p.ignoreFirstLocation) {
    Le(h, 40, 512, 8);
    Le(h, 48, 100, 8);
    Le(h, 60, 1, 4);  // ignored
  }
  Le(h, loc, uint64_t(p.textAt), 8);
  Le(h, loc + 8, stored.size(), 8);
  // The checksum of the text as it reads, in the order it is joined.
  uint32_t crc = 0xf597a6cf;
  const size_t head = size_t(std::min<int64_t>(int64_t(stored.size()), p.mdaSize - p.textAt));
  crc = Crc(stored.data(), head, crc);
  crc = Crc(stored.data() + head, stored.size() - head, crc);
  Le(h, loc + 16, crc, 4);
  Le(h, 0, Crc(h.data() + 4, 508), 4);
  std::memcpy(&img[size_t(areaOffset)], h.data(), h.size());
}

inline Bytes Make(const Pv& p, const Bytes& data = {}) {
  Bytes img(size_t(p.size), 0);
  Bytes l(512, 0);
  std::memcpy(&l[0], "LABELONE", 8);
  Le(l, 8, uint64_t(p.labelSector), 8);
  Le(l, 20, 32, 4);
  std::memcpy(&l[24], "LVM2 001", 8);
  std::memcpy(&l[32], p.uuid.data(), std::min<size_t>(32, p.uuid.size()));
  Le(l, 64, uint64_t(p.size), 8);
  Le(l, 72, uint64_t(p.peStart), 8);  // data area; its list ends at 88
  Le(l, 104, uint64_t(p.mdaOffset), 8);
  Le(l, 112, uint64_t(p.mdaSize), 8);
  size_t next = 120;
  const int64_t second = p.size - p.mdaSize;
  if (p.secondArea) {
    Le(l, 120, uint64_t(second), 8);
    Le(l, 128, uint64_t(p.mdaSize), 8);
    next = 136;
  }
  // The list ends with a zero pair, then the extension: version 2, in use.
  Le(l, next + 16, 2, 4);
  Le(l, next + 20, 1, 4);
  Le(l, 16, Crc(l.data() + 20, 492), 4);
  std::memcpy(&img[size_t(512 * p.labelSector)], l.data(), l.size());
  WriteArea(img, p, p.mdaOffset);
  if (p.secondArea) {
    Pv q = p;
    q.text = "second_area_vg {\nid = \"other\"\n}\n";
    q.textAt = 512;
    WriteArea(img, q, second);
  }
  if (!data.empty())
    std::memcpy(&img[size_t(p.peStart)], data.data(), std::min<size_t>(data.size(), img.size() - size_t(p.peStart)));
  return img;
}

// Metadata of one volume group with one physical volume and the given
// logical volumes' text.
inline std::string Metadata(const std::string& vg, const std::string& vgId, const std::string& pvId,
                            const std::string& lvs) {
  return vg + " {\n"
         "id = \"" + vgId + "\"\n"
         "seqno = 3\n"
         "format = \"lvm2\"\n"
         "status = [\"RESIZEABLE\", \"READ\", \"WRITE\"]\n"
         "flags = []\n"
         "extent_size = 2048\n"
         "max_lv = 0\n"
         "max_pv = 0\n"
         "metadata_copies = 0\n"
         "\n"
         "physical_volumes {\n"
         "\n"
         "pv0 {\n"
         "id = \"" + pvId + "\"\n"
         "device = \"/dev/sdb1\"\n"
         "\n"
         "status = [\"ALLOCATABLE\"]\n"
         "flags = []\n"
         "dev_size = 16384\n"
         "pe_start = 2048\n"
         "pe_count = 7\n"
         "}\n"
         "}\n"
         "\n"
         "logical_volumes {\n"
         "\n" + lvs +
         "}\n"
         "\n"
         "}\n"
         "# Generated by the test generator\n"
         "\n"
         "contents = \"Text Format Volume Group\"\n"
         "version = 1\n"
         "\n"
         "description = \"\"\n"
         "\n"
         "creation_host = \"testhost\"\t# Linux testhost\n"
         "creation_time = 1700000000\t# Tue Nov 14 22:13:20 2023\n";
}

inline std::string LinearVolume(const std::string& name, int64_t extents) {
  return name + " {\n"
         "id = \"LvId-" + name + "\"\n"
         "status = [\"READ\", \"WRITE\", \"VISIBLE\"]\n"
         "flags = []\n"
         "creation_time = 1700000000\n"
         "creation_host = \"testhost\"\n"
         "segment_count = 1\n"
         "\n"
         "segment1 {\n"
         "start_extent = 0\n"
         "extent_count = " + std::to_string(extents) + "\n"
         "\n"
         "type = \"striped\"\n"
         "stripe_count = 1\t# linear\n"
         "\n"
         "stripes = [\n"
         "\"pv0\", 0\n"
         "]\n"
         "}\n"
         "}\n";
}

}  // namespace lvmgen
