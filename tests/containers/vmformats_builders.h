/*
 * Builds small disk images in memory as byte vectors, so a test chooses which blocks are present,
 * partial, zero or missing and which parent is named. A builder writes its format's headers, then
 * walks the caller's block list, appending data and recording each place in an allocation table.
 * Place, Put32 and Put64 grow the buffer when a write passes its end, so structures can be written
 * out of order and gaps read as zeros. VHD numbers are written big-endian, those of the other
 * formats little-endian. Block data shorter than a block is padded with zeros, and longer data is
 * cut.
 */
#pragma once
// Writers of the virtual-disk images no standard tool makes: differencing
// VHDs with partial sector bitmaps, VHDX images with parents, partial blocks
// and 4096-byte sectors, VDI children with free and zero blocks, Parallels
// images with the old signature. Each writes only the structures its reader
// needs, at the places the formats' documentation gives.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/containers/vmformats_support.h"

namespace vmfbuild {

using vmdktest::Put32;
using vmdktest::Put64;
using vmftest::Put16;
using vmftest::PutBE32;
using vmftest::PutBE64;
using vmftest::PutGuid;
using vmftest::PutUtf16;

// Overwrites in place and grows the image only when data reaches past its end; it never shrinks
// it, so a table can be put in after the blocks that follow it.
inline void Place(std::vector<uint8_t>& img, size_t off, const std::vector<uint8_t>& data) {
  if (img.size() < off + data.size()) img.resize(off + data.size());
  std::copy(data.begin(), data.end(), img.begin() + static_cast<std::ptrdiff_t>(off));
}

// ---------------------------------------------------------------- VHD

// A VHD footer (also the copy at the start of a dynamic disk).
inline std::vector<uint8_t> VhdFooter(uint64_t size, uint32_t type, uint64_t dataOffset, const std::string& uuid) {
  // Type is 2 for fixed, 3 for dynamic and 4 for differencing. dataOffset leads to the dynamic
  // header; a fixed disk has none and passes all ones.
  std::vector<uint8_t> f(512, 0);
  std::copy_n("conectix", 8, f.begin());
  PutBE32(f, 0x08, 2);
  PutBE32(f, 0x0C, 0x00010000);
  PutBE64(f, 0x10, dataOffset);
  PutBE64(f, 0x28, size);
  PutBE64(f, 0x30, size);
  PutBE32(f, 0x3C, type);
  PutGuid(f, 0x44, uuid);
  return f;
}

// The footer goes straight after the data with no padding, so data must already be a whole number
// of 512-byte sectors.
inline std::vector<uint8_t> FixedVhd(const std::vector<uint8_t>& data, const std::string& uuid) {
  std::vector<uint8_t> img = data;
  const std::vector<uint8_t> foot = VhdFooter(data.size(), 2, ~0ULL, uuid);
  img.insert(img.end(), foot.begin(), foot.end());
  return img;
}

// One block of a dynamic or differencing VHD: its sector bitmap and data,
// or a table entry that points past the file (a bitmap that cannot be read).
struct TVhdBlock {
  // With both flags false the table entry stays 0xFFFFFFFF, a block not in this file. unreadable
  // is tested first and wins over present.
  bool present = false;
  bool unreadable = false;
  std::vector<uint8_t> bitmap;  // bytes of the bitmap (padded to a sector)
  std::vector<uint8_t> data;    // the block's bytes
};

// Order in the file: footer copy at 0, dynamic header at 512, block table at 1536, then each
// present block as bitmap plus data, and the footer again at the end. A non-empty parentUuid makes
// the disk differencing.
inline std::vector<uint8_t> DynamicVhd(uint64_t size, uint32_t blockSize, const std::vector<TVhdBlock>& blocks,
                                       const std::string& uuid, const std::string& parentUuid) {
  const uint32_t type = parentUuid.empty() ? 3 : 4;
  std::vector<uint8_t> img = VhdFooter(size, type, 512, uuid);
  std::vector<uint8_t> dyn(1024, 0);
  std::copy_n("cxsparse", 8, dyn.begin());
  PutBE64(dyn, 0x08, ~0ULL);
  PutBE64(dyn, 0x10, 1536);
  PutBE32(dyn, 0x18, 0x00010000);
  PutBE32(dyn, 0x1C, static_cast<uint32_t>(blocks.size()));
  PutBE32(dyn, 0x20, blockSize);
  if (!parentUuid.empty()) PutGuid(dyn, 0x28, parentUuid);
  Place(img, 512, dyn);
  const size_t batBytes = (blocks.size() * 4 + 511) / 512 * 512;
  // Filling with 0xFF marks every block absent until the loop gives it a place.
  std::vector<uint8_t> bat(batBytes, 0xFF);
  size_t next = 1536 + batBytes;
  // One bit per sector, rounded up to a whole sector: a 2 MiB block has 4096 sectors, so 512 bytes
  // of bitmap.
  const size_t bitmapBytes = (blockSize / 512 / 8 + 511) / 512 * 512;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const TVhdBlock& b = blocks[i];
    if (b.unreadable) {
      // As a sector number this lies close to 1 TiB, far beyond the end of a test image.
      PutBE32(bat, i * 4, 0x7FFFFFF0);
      continue;
    }
    if (!b.present) continue;
    // The entry is the sector of the bitmap, not of the data behind it. With three 2 MiB blocks
    // the table takes 512 bytes, so the first present block is at byte 2048 and its entry is 4.
    PutBE32(bat, i * 4, static_cast<uint32_t>(next / 512));
    std::vector<uint8_t> bm = b.bitmap;
    // Bits the caller left out become 0, so in a differencing disk those sectors belong to the
    // parent.
    bm.resize(bitmapBytes, 0);
    Place(img, next, bm);
    std::vector<uint8_t> data = b.data;
    data.resize(blockSize, 0);
    Place(img, next + bitmapBytes, data);
    next += bitmapBytes + blockSize;
  }
  Place(img, 1536, bat);
  img.resize(next);
  const std::vector<uint8_t> foot = VhdFooter(size, type, 512, uuid);
  img.insert(img.end(), foot.begin(), foot.end());
  return img;
}

// ---------------------------------------------------------------- VHDX

struct TVhdxKey {
  std::string key, value;
};
struct TVhdxBlock {
  uint64_t state = 0;             // 0 absent, 2 zero, 6 full, 7 partial
  std::vector<uint8_t> data;      // block bytes (full or partial)
};
// The defaults describe a 4 MiB disk of four 1 MiB blocks. When both headers are written, the one
// with the higher sequence number is the current one.
struct TVhdx {
  uint32_t blockSize = 1 << 20;
  uint32_t logicalSector = 512;
  uint64_t size = 4 << 20;
  std::string dataWriteGuid1 = "{11111111-2222-3333-4444-555555555555}";
  uint64_t seq1 = 1;
  std::string dataWriteGuid2;  // a second header when not empty
  uint64_t seq2 = 0;
  std::vector<TVhdxBlock> blocks;
  // Bitmap bits of chunk 0 (one per logical sector), set where present.
  std::vector<uint8_t> bitmap;
  std::vector<TVhdxKey> parent;  // the parent locator's pairs
};

inline std::vector<uint8_t> VhdxHeader(uint64_t seq, const std::string& dataWriteGuid) {
  std::vector<uint8_t> h(4096, 0);
  std::copy_n("head", 4, h.begin());
  Put64(h, 8, seq);
  PutGuid(h, 16, "{aaaaaaaa-0000-0000-0000-000000000001}");
  PutGuid(h, 32, dataWriteGuid);
  Put16(h, 66, 1);
  Put32(h, 68, 1 << 20);
  Put64(h, 72, 1 << 20);
  return h;
}

// Layout: headers at 64 and 128 KiB, regions at 192 KiB, BAT at 1 MiB,
// metadata at 2 MiB, the chunk's sector bitmap at 3 MiB, blocks from 4 MiB.
inline std::vector<uint8_t> Vhdx(const TVhdx& v) {
  std::vector<uint8_t> img(4 << 20, 0);
  std::copy_n("vhdxfile", 8, img.begin());
  Place(img, 64 << 10, VhdxHeader(v.seq1, v.dataWriteGuid1));
  if (!v.dataWriteGuid2.empty()) Place(img, 128 << 10, VhdxHeader(v.seq2, v.dataWriteGuid2));
  std::vector<uint8_t> rt(4096, 0);
  std::copy_n("regi", 4, rt.begin());
  // Two 32-byte entries follow, each a GUID, a file offset and a length: the block table, then the
  // metadata.
  Put32(rt, 8, 2);
  PutGuid(rt, 16, "{2dc27766-f623-4200-9d64-115e9bfd4a08}");
  Put64(rt, 32, 1 << 20);
  Put32(rt, 40, 1 << 20);
  PutGuid(rt, 48, "{8b7ca206-4790-4b9a-b8fe-575f050f886e}");
  Put64(rt, 64, 2 << 20);
  Put32(rt, 72, 1 << 20);
  Place(img, 192 << 10, rt);

  std::vector<uint8_t> md(64 << 10, 0);
  std::copy_n("metadata", 8, md.begin());
  uint32_t valueAt = 64 << 10;
  std::vector<uint8_t> values;
  int entries = 0;
  // Adds one table entry and its value. Offsets count from the start of the metadata region, so
  // the first value is at 65536. The entry keeps the true length, while the padding to 8 bytes
  // only moves the next value: the 4-byte sector size at 65552 puts the locator at 65560.
  const auto item = [&](const char* guid, const std::vector<uint8_t>& value) {
    const size_t e = 32 + 32 * static_cast<size_t>(entries++);
    PutGuid(md, e, guid);
    Put32(md, e + 16, valueAt + static_cast<uint32_t>(values.size()));
    Put32(md, e + 20, static_cast<uint32_t>(value.size()));
    values.insert(values.end(), value.begin(), value.end());
    values.resize((values.size() + 7) / 8 * 8, 0);
  };
  std::vector<uint8_t> fp(8, 0);
  Put32(fp, 0, v.blockSize);
  // Bit 1 tells the reader that the disk has a parent.
  Put32(fp, 4, v.parent.empty() ? 0 : 2);
  item("{caa16737-fa36-4d43-b3b6-33f0aa44e76b}", fp);
  std::vector<uint8_t> sz(8, 0);
  Put64(sz, 0, v.size);
  item("{2fa54224-cd1b-4876-b211-5dbed83bf4b8}", sz);
  std::vector<uint8_t> lss(4, 0);
  Put32(lss, 0, v.logicalSector);
  item("{8141bf1d-a96f-4709-ba47-f233a8faab5f}", lss);
  if (!v.parent.empty()) {
    // A 20-byte header and 12 bytes per pair come first; the strings are appended behind them, and
    // their offsets count from the locator's start.
    std::vector<uint8_t> loc(20 + 12 * v.parent.size(), 0);
    PutGuid(loc, 0, "{b04aefb7-d19e-4a81-b789-25b8e9445913}");
    Put16(loc, 18, static_cast<uint16_t>(v.parent.size()));
    for (size_t i = 0; i < v.parent.size(); ++i) {
      const uint32_t k = static_cast<uint32_t>(loc.size());
      PutUtf16(loc, k, v.parent[i].key);
      const uint32_t val = static_cast<uint32_t>(loc.size());
      PutUtf16(loc, val, v.parent[i].value);
      Put32(loc, 20 + 12 * i, k);
      Put32(loc, 24 + 12 * i, val);
      // Lengths are in bytes, two per character, which holds for ASCII keys and values.
      Put16(loc, 28 + 12 * i, static_cast<uint16_t>(2 * v.parent[i].key.size()));
      Put16(loc, 30 + 12 * i, static_cast<uint16_t>(2 * v.parent[i].value.size()));
    }
    item("{a8d35f2d-b30b-454d-abf7-d3d84834ab0c}", loc);
  }
  Put16(md, 10, static_cast<uint16_t>(entries));
  Place(md, valueAt, values);
  Place(img, 2 << 20, md);

  // Data blocks per chunk: 4096 for 1 MiB blocks with 512-byte sectors, 32768 with 4096-byte
  // sectors. The table covers one chunk, its bitmap entry at index R, so blocks must not number
  // more than R.
  const uint64_t R = (uint64_t{1} << 23) * v.logicalSector / v.blockSize;
  std::vector<uint8_t> bat((R + 1) * 8, 0);
  size_t next = 4 << 20;
  for (size_t i = 0; i < v.blocks.size(); ++i) {
    const TVhdxBlock& b = v.blocks[i];
    uint64_t e = b.state;
    if (b.state == 6 || b.state == 7) {
      std::vector<uint8_t> data = b.data;
      data.resize(v.blockSize, 0);
      Place(img, next, data);
      // The state sits in the low bits and the file offset from bit 20 up, so block sizes must be
      // whole MiB. A full block at 4 MiB gives 0x400006.
      e |= static_cast<uint64_t>(next >> 20) << 20;
      next += v.blockSize;
    }
    Put64(bat, i * 8, e);
  }
  if (!v.bitmap.empty()) {
    std::vector<uint8_t> bm = v.bitmap;
    // 1 MiB of bits covers the 2^23 sectors of a chunk and exactly fills the gap before the first
    // block at 4 MiB.
    bm.resize(1 << 20, 0);
    Place(img, 3 << 20, bm);
    Put64(bat, R * 8, (uint64_t{3} << 20) | 6);
  }
  Place(img, 1 << 20, bat);
  img.resize(std::max(img.size(), next));
  return img;
}

// ---------------------------------------------------------------- VDI

// A VDI of 1 MiB blocks; entries name slots, 0xFFFFFFFF free, 0xFFFFFFFE zero.
inline std::vector<uint8_t> Vdi(uint64_t size, const std::vector<uint32_t>& map,
                                const std::vector<std::vector<uint8_t>>& slots, const std::string& uuid,
                                const std::string& link, uint32_t extra = 0, uint32_t sectorSize = 512) {
  const uint32_t blockSize = 1 << 20;
  std::vector<uint8_t> img(512, 0);
  // Must stay shorter than 64 bytes, since the signature follows at 0x40.
  const std::string text = "<<< Quenmark test VDI Disk Image >>>\n";
  std::copy(text.begin(), text.end(), img.begin());
  Put32(img, 0x40, 0xBEDA107F);
  Put32(img, 0x44, 0x00010001);
  Put32(img, 0x48, 0x190);
  Put32(img, 0x4C, link.empty() ? 1 : 4);
  Put32(img, 0x154, 512);
  Put32(img, 0x158, 1024 * 1024);
  Put32(img, 0x168, sectorSize);
  Put64(img, 0x170, size);
  Put32(img, 0x178, blockSize);
  Put32(img, 0x17C, extra);
  Put32(img, 0x180, static_cast<uint32_t>(map.size()));
  Put32(img, 0x184, static_cast<uint32_t>(slots.size()));
  PutGuid(img, 0x188, uuid);
  if (!link.empty()) PutGuid(img, 0x1A8, link);
  img.resize(1024 * 1024, 0);
  // The map has to end before 1 MiB, where the slots are written over whatever is there. Slots may
  // be named in any order: {1, 0xFFFFFFFF, 0} reads block 0 from the second slot.
  for (size_t i = 0; i < map.size(); ++i) Put32(img, 512 + 4 * i, map[i]);
  for (size_t s = 0; s < slots.size(); ++s) {
    std::vector<uint8_t> slot(extra, 0xE5);  // extra data before the block
    slot.insert(slot.end(), slots[s].begin(), slots[s].end());
    slot.resize(extra + blockSize, 0);
    // Slots are extra + 1 MiB apart: with extra 512, slot 1 starts at byte 2097664 and its data
    // 512 bytes later.
    Place(img, 1024 * 1024 + s * (extra + blockSize), slot);
  }
  return img;
}

// ---------------------------------------------------------------- Parallels

inline std::vector<uint8_t> Hds(const char* signature, uint32_t spc, uint64_t sectors,
                                const std::vector<uint32_t>& table) {
  // Gives the header and block table only, no cluster data. signature must hold at least 16
  // characters, as 16 are copied. The table starts at byte 64, so more than 112 entries grow the
  // image past its first sector.
  std::vector<uint8_t> img(512, 0);
  std::copy_n(signature, 16, img.begin());
  Put32(img, 16, 2);
  Put32(img, 20, 16);
  Put32(img, 24, static_cast<uint32_t>(sectors / 16 / 63));
  Put32(img, 28, spc);
  Put32(img, 32, static_cast<uint32_t>(table.size()));
  Put64(img, 36, sectors);
  Put32(img, 48, 1);
  for (size_t i = 0; i < table.size(); ++i) Put32(img, 64 + 4 * i, table[i]);
  return img;
}

}  // namespace vmfbuild
