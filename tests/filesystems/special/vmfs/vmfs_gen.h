#pragma once
// A generator of small VMFS datastores (VMFS 3/5 and VMFS6 layouts), written
// from the format's public descriptions: the volume header 1 MiB in, file-
// system descriptors on MiB boundaries, the descriptor table ".fdc.sf", the
// sub-block, pointer-block and second pointer-block files with their bitmap
// headers, directories, and files in every address mode. The image is
// sparse; positions inside the metadata count from the data origin.
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/filesystems/special/recorder_image.h"

namespace vmfsgen {

using recorder::TImage;

constexpr int64_t MiB = 1 << 20;

inline void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  if (b.size() < at + static_cast<size_t>(n)) b.resize(at + static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutText(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  if (b.size() < at + s.size()) b.resize(at + s.size(), 0);
  std::memcpy(b.data() + at, s.data(), s.size());
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 r(seed);
  for (auto& b : v) b = static_cast<uint8_t>(r());
  return v;
}

// Block addresses as the descriptors and pointer blocks hold them.
inline uint64_t FileBlock(int v, uint64_t entry) {
  if (v > 5) return 1 | ((entry >> 9) << 15) | ((entry & 0x1FF) << (19 + 32));
  return 1 | (entry << 6);
}
inline uint64_t SubBlock(int v, uint64_t entry, uint64_t item) {
  if (v > 5) return 2 | (entry << 6) | ((item >> 8) << 14) | ((item & 0xFF) << (24 + 32));
  return 2 | (entry << 6) | ((item & 0xF) << 28) | (((item >> 4) & 3) << 3);
}
inline uint64_t PointerBlock(uint64_t entry, uint64_t item) { return 3 | (entry << 6) | (item << 28); }
inline uint64_t Pointer2Block(uint64_t entry, uint64_t item) { return 5 | (entry << 6) | (item << 27); }
inline uint64_t DescriptorId(uint64_t entry, uint64_t item) { return 4 | (entry << 6) | (item << 22); }

// A system file's bitmap layout.
struct TBitmap {
  int32_t ItemsPerEntry = 16, EntriesPerArea = 1, HdrSize = 0x10000, DataSize = 4096, AreaCount = 4;
  int64_t AreaSize(int v) const {
    return static_cast<int64_t>(EntriesPerArea) * ((v > 5 ? 8192 : 1024) + static_cast<int64_t>(ItemsPerEntry) * DataSize);
  }
  int64_t Total(int v) const { return HdrSize + AreaCount * AreaSize(v); }
  int64_t ItemPos(int v, int64_t entry, int64_t item) const {
    const int64_t n = entry * ItemsPerEntry + item, per = static_cast<int64_t>(ItemsPerEntry) * EntriesPerArea;
    return HdrSize + (n / per) * AreaSize(v) + static_cast<int64_t>(EntriesPerArea) * (v > 5 ? 8192 : 1024) +
           (n % per) * DataSize;
  }
  std::vector<uint8_t> Header(int v) const {
    std::vector<uint8_t> h(512, 0);
    Put(h, 0, static_cast<uint32_t>(ItemsPerEntry), 4);
    Put(h, 4, static_cast<uint32_t>(EntriesPerArea), 4);
    Put(h, 8, static_cast<uint32_t>(HdrSize), 4);
    Put(h, 12, static_cast<uint32_t>(DataSize), 4);
    Put(h, 16, static_cast<uint32_t>(AreaSize(v)), 4);
    Put(h, 20, static_cast<uint32_t>(ItemsPerEntry * EntriesPerArea * AreaCount), 4);
    Put(h, 24, static_cast<uint32_t>(AreaCount), 4);
    return h;
  }
};

struct TDescriptor {
  uint64_t Id = 0;
  int32_t Type = 3;  // 2 directory, 3 file
  int64_t Size = 0;
  int64_t BlockSize = MiB;
  int64_t BlockCount = 0;
  uint32_t MTime = 1700000000, CTime = 1690000000, ATime = 1710000000;
  int32_t ZLA = 1;
  std::vector<uint64_t> Blocks;
  std::vector<uint8_t> Resident;
};

struct TEntry {
  int32_t Type;
  uint64_t Id;
  std::string Name;
};

// One extent under construction. Positions are bytes from the data origin.
class TExtent {
 public:
  int V;
  TImage& Img;
  int64_t Origin;      // disk byte of position 0
  int64_t FsDescPos;   // position of the file-system descriptor
  int64_t BlockSize = MiB;
  TBitmap Fdc{16, 2, 0x10000, 2048, 2};
  TBitmap Sbc{16, 1, 0x10000, 8192, 4};
  TBitmap Pbc{16, 1, 0x10000, 4096, 4};
  TBitmap Pb2{16, 1, 0x10000, 4096, 4};
  int64_t FdcBlock = 0, SbcBlock = 0, PbcBlock = 0, Pb2Block = 0;
  int64_t SbcBlockSize = MiB;
  std::vector<uint64_t> SbcBlocks;  // the block list of ".sbc.sf" when it is not one block
  int64_t NextItem[4] = {0, 0, 0, 0};  // fdc, sbc, pbc, pb2
  std::vector<int64_t>* Alloc;  // shared file-block allocator (next free entry)

  TExtent(int v, TImage& img, int64_t origin, int64_t fsDescPos, std::vector<int64_t>* alloc)
      : V(v), Img(img), Origin(origin), FsDescPos(fsDescPos), Alloc(alloc) {
    if (v > 5) {
      Fdc = {16, 1, 0x10000, 8192, 2};
      Sbc = {16, 1, 0x10000, 8192, 4};
      Pbc = {16, 1, 0x10000, 8192, 1};
      Pb2 = {16, 1, 0x10000, 8192, 1};
    }
  }
  int64_t DescSize() const { return V > 5 ? 8192 : 2048; }
  // The allocator's first value is the next free block; the others are
  // blocks held by descriptors and tables of the extents.
  int64_t NewBlock() {
    int64_t b = (*Alloc)[0]++;
    while (std::find(Alloc->begin() + 1, Alloc->end(), b) != Alloc->end()) b = (*Alloc)[0]++;
    return b;
  }
  void WriteAt(int64_t pos, const std::vector<uint8_t>& bytes) { Img.Write(Origin + pos, bytes.data(), bytes.size()); }
  void WriteBlock(int64_t entry, int64_t offset, const std::vector<uint8_t>& bytes) {
    WriteAt(entry * BlockSize + offset, bytes);
  }
  // Where a system file's byte lies (system files here are one block, or
  // the sub-block file's own block list).
  int64_t SbcDiskPos(int64_t off) const {
    if (SbcBlocks.empty()) return SbcBlock * BlockSize + off;
    const uint64_t a = SbcBlocks[static_cast<size_t>(off / SbcBlockSize)];
    const int64_t entry = V > 5 ? static_cast<int64_t>(((a & 0xFFFFFFFF) >> 15) << 9 | ((a >> 51) & 0x1FF))
                                : static_cast<int64_t>((a & 0xFFFFFFFF) >> 6);
    return entry * SbcBlockSize + off % SbcBlockSize;
  }

  // Items: returns (entry, item) of the next free one.
  std::pair<int64_t, int64_t> NextOf(int k, const TBitmap& b) {
    const int64_t n = NextItem[k]++;
    return {n / b.ItemsPerEntry, n % b.ItemsPerEntry};
  }
  uint64_t AllocDescriptorId() {
    auto [e, i] = NextOf(0, Fdc);
    return DescriptorId(static_cast<uint64_t>(e), static_cast<uint64_t>(i));
  }
  uint64_t PutSubBlock(const std::vector<uint8_t>& bytes, std::pair<int64_t, int64_t>* where = nullptr) {
    auto [e, i] = NextOf(1, Sbc);
    if (where) *where = {e, i};
    WriteAt(SbcDiskPos(Sbc.ItemPos(V, e, i)), bytes);
    return SubBlock(V, static_cast<uint64_t>(e), static_cast<uint64_t>(i));
  }
  // A pointer block of file-block addresses in ".pbc.sf" (VMFS 3/5) or
  // ".sbc.sf" (VMFS6), or in ".pb2.sf".
  uint64_t PutPointerBlock(const std::vector<uint64_t>& addrs, bool second) {
    const int es = V > 5 ? 8 : 4;
    std::vector<uint8_t> b;
    for (size_t k = 0; k < addrs.size(); ++k) Put(b, k * static_cast<size_t>(es), addrs[k], es);
    if (second) {
      auto [e, i] = NextOf(3, Pb2);
      WriteAt(Pb2Block * BlockSize + Pb2.ItemPos(V, e, i), b);
      return Pointer2Block(static_cast<uint64_t>(e), static_cast<uint64_t>(i));
    }
    if (V > 5) return PutSubBlock(b);
    auto [e, i] = NextOf(2, Pbc);
    WriteAt(PbcBlock * BlockSize + Pbc.ItemPos(V, e, i), b);
    return PointerBlock(static_cast<uint64_t>(e), static_cast<uint64_t>(i));
  }

  std::vector<uint8_t> Descriptor(const TDescriptor& d, int64_t pos) const {
    std::vector<uint8_t> b(static_cast<size_t>(DescSize()), 0);
    Put(b, 0, 0x10C00001, 4);
    Put(b, 4, static_cast<uint64_t>(pos), 8);
    const size_t m = V > 5 ? 4096 : 512;
    Put(b, m + 0, d.Id, 8);
    Put(b, m + 12, static_cast<uint32_t>(d.Type), 4);
    Put(b, m + 20, static_cast<uint64_t>(d.Size), 8);
    Put(b, m + 28, static_cast<uint64_t>(d.BlockSize), 8);
    Put(b, m + 36, static_cast<uint64_t>(d.BlockCount), 8);
    Put(b, m + 44, d.MTime, 4);
    Put(b, m + 48, d.CTime, 4);
    Put(b, m + 52, d.ATime, 4);
    Put(b, m + 68, static_cast<uint32_t>(d.ZLA), 4);
    if (!d.Resident.empty()) {
      PutText(b, V > 5 ? 4608 : 1024, std::string(d.Resident.begin(), d.Resident.end()));
    } else {
      for (size_t k = 0; k < d.Blocks.size(); ++k) {
        if (V > 5) Put(b, 5632 + k * 8, d.Blocks[k], 8);
        else Put(b, 1024 + k * 4, d.Blocks[k], 4);
      }
    }
    return b;
  }
  void PutDescriptor(const TDescriptor& d) {
    const int64_t entry = static_cast<int64_t>((d.Id & 0x3FFFC0) >> 6), item = static_cast<int64_t>(d.Id >> 22);
    const int64_t pos = FdcBlock * BlockSize + Fdc.ItemPos(V, entry, item);
    WriteAt(pos, Descriptor(d, pos));
  }

  std::vector<uint8_t> DirectoryBytes(const std::vector<TEntry>& entries) const {
    std::vector<uint8_t> b;
    if (V <= 5) {
      for (size_t k = 0; k < entries.size(); ++k) {
        const size_t at = k * 140;
        Put(b, at, static_cast<uint32_t>(entries[k].Type), 4);
        Put(b, at + 4, entries[k].Id, 8);
        PutText(b, at + 12, entries[k].Name);
        b.resize(at + 140, 0);
      }
      return b;
    }
    // VMFS6: "." and ".." in the first block, the rest in 4 KiB blocks from
    // 0x11000 of 14 entries each.
    b.resize(0x11000, 0);
    auto put = [&](size_t at, const TEntry& e) {
      if (b.size() < at + 288) b.resize(at + 288, 0);
      Put(b, at, static_cast<uint32_t>(e.Type), 4);
      Put(b, at + 4, e.Id, 8);
      Put(b, at + 16, at, 8);
      PutText(b, at + 24, e.Name);
    };
    for (size_t k = 0; k < entries.size(); ++k) {
      if (k < 2) put(k == 0 ? 952 : 1240, entries[k]);
      else {
        const size_t j = k - 2;
        put(0x11000 + (j / 14) * 4096 + 64 + (j % 14) * 288, entries[k]);
      }
    }
    b.resize(0x11000 + ((entries.size() + 13 - 2) / 14 + 1) * 4096, 0);
    return b;
  }
  // Directory size for a live count of entries (the rest lie past it).
  int64_t DirectorySize(size_t live) const {
    if (V <= 5) return static_cast<int64_t>(live) * 140;
    if (live <= 2) return 0x11000;
    const size_t j = live - 2 - 1;
    return static_cast<int64_t>(0x11000 + (j / 14) * 4096 + 64 + (j % 14 + 1) * 288);
  }
};

// What a generated datastore holds, for the tests to compare.
struct TExpectedFile {
  std::string Path;  // below the extent's root folder
  bool Folder = false;
  bool Deleted = false;
  std::vector<uint8_t> Data;
  int32_t Mode = 1;
};

struct TStore {
  int Version = 5;
  TImage Image;
  std::vector<TExpectedFile> Files;  // extent 0's live and deleted entries
  std::vector<std::vector<uint8_t>> LostData;  // contents of the unreached descriptors listed
  std::string Label;
  std::vector<uint8_t> VolUUID;
};

struct TOptions {
  int Version = 5;
  std::string Label = "ds";
  bool SecondExtent = true;
  // The sub-block file spread over 16 MiB blocks whose items pass 2^31 bytes.
  bool FarSubBlocks = false;
  int64_t BigFileBytes = 0;  // an extra mode-3 file "big.bin" of this size, 0: none
  int32_t PointerBlockBytes = 0;  // item size of ".pbc.sf" (VMFS 3/5); 0: 4096
};

// The bytes of block k of "big.bin": a pattern that differs per block.
inline std::vector<uint8_t> BigBlock(int64_t k) {
  std::vector<uint8_t> b(static_cast<size_t>(MiB));
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + static_cast<size_t>(k) * 7 + 1);
  return b;
}

inline std::vector<uint8_t> VolumeHeader(int v, int64_t size, const std::string& name) {
  std::vector<uint8_t> h(4608, 0);
  Put(h, 0, 0xC001D00D, 4);
  Put(h, 4, static_cast<uint32_t>(v), 4);
  PutText(h, 18, name.substr(0, 27));
  for (int i = 0; i < 16; ++i) h[130 + static_cast<size_t>(i)] = static_cast<uint8_t>(0x10 + i);
  const size_t l = v > 5 ? 4096 : 512;
  Put(h, l, static_cast<uint64_t>(size), 8);
  // The logical volume: one extent of 256 MiB segments.
  const uint64_t segments = static_cast<uint64_t>((size + 256 * MiB - 1) / (256 * MiB));
  Put(h, l + 8, segments, 8);
  Put(h, l + 0x74, static_cast<uint32_t>(segments), 4);
  Put(h, l + 0x78, 0, 4);
  Put(h, l + 0x7C, static_cast<uint32_t>(segments - 1), 4);
  Put(h, l + 0x84, 1, 4);
  for (int i = 0; i < 16; ++i) h[l + 84 + static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
  return h;
}

inline std::vector<uint8_t> FsDescriptor(const std::string& label, uint8_t uuidSeed, const TExtent& x) {
  std::vector<uint8_t> d(512, 0);
  Put(d, 0, 0x2FABF15E, 4);
  for (int i = 0; i < 16; ++i) d[9 + static_cast<size_t>(i)] = static_cast<uint8_t>(uuidSeed + i);
  PutText(d, 29, label);
  Put(d, 157, 512, 4);
  Put(d, 161, static_cast<uint64_t>(x.BlockSize), 8);
  Put(d, 169, 1600000000, 4);
  // The logical volume it belongs to (the volume header's LVM UUID).
  for (int i = 0; i < 16; ++i) d[177 + static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
  Put(d, 209, static_cast<uint32_t>(x.Fdc.HdrSize), 4);
  Put(d, 213, static_cast<uint32_t>(x.Fdc.EntriesPerArea), 4);
  Put(d, 217, static_cast<uint32_t>(x.Sbc.DataSize), 4);
  return d;
}

// Lays out the system files of an extent: the descriptor table two blocks
// past the file-system descriptor, then the sub-block, pointer-block and
// second pointer-block files, each one block. Returns the root's records.
inline void LayOutSystem(TExtent& x, const std::string& label, uint8_t uuidSeed) {
  // The table lies two blocks past the descriptor; the block between stays
  // empty.
  x.FdcBlock = x.FsDescPos / x.BlockSize + 2;
  x.Img.Write(x.Origin + x.FsDescPos, FsDescriptor(label, uuidSeed, x).data(), 512);
  x.WriteBlock(x.FdcBlock, 0, x.Fdc.Header(x.V));
  if (x.SbcBlocks.empty()) x.SbcBlock = x.NewBlock();
  x.PbcBlock = x.NewBlock();
  x.Pb2Block = x.NewBlock();
  x.WriteAt(x.SbcDiskPos(0), x.Sbc.Header(x.V));
  x.WriteBlock(x.PbcBlock, 0, x.Pbc.Header(x.V));
  x.WriteBlock(x.Pb2Block, 0, x.Pb2.Header(x.V));
}

inline TDescriptor SystemDescriptor(TExtent& x, uint64_t id, int64_t block, int64_t size) {
  TDescriptor d;
  d.Id = id;
  d.Type = 3;
  d.Size = size;
  d.ZLA = 1;
  d.BlockCount = 1;
  d.Blocks = {FileBlock(x.V, static_cast<uint64_t>(block))};
  return d;
}

// Writes a file of whole file blocks; zero entries in `holes` become holes.
inline TDescriptor BlockFile(TExtent& x, uint64_t id, const std::vector<uint8_t>& data,
                             const std::vector<size_t>& holes = {}) {
  TDescriptor d;
  d.Id = id;
  d.Size = static_cast<int64_t>(data.size());
  d.ZLA = 1;
  for (size_t k = 0; static_cast<int64_t>(k) * x.BlockSize < d.Size; ++k) {
    if (std::find(holes.begin(), holes.end(), k) != holes.end()) {
      d.Blocks.push_back(0);
      continue;
    }
    const int64_t b = x.NewBlock();
    const size_t from = k * static_cast<size_t>(x.BlockSize);
    const size_t n = std::min<size_t>(static_cast<size_t>(x.BlockSize), data.size() - from);
    x.WriteBlock(b, 0, std::vector<uint8_t>(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + n)));
    d.Blocks.push_back(FileBlock(x.V, static_cast<uint64_t>(b)));
  }
  d.BlockCount = static_cast<int64_t>(d.Blocks.size());
  return d;
}

inline std::vector<uint64_t> WriteBlocks(TExtent& x, const std::vector<uint8_t>& data, size_t from, size_t count) {
  std::vector<uint64_t> out;
  for (size_t k = 0; k < count; ++k) {
    const size_t at = from + k * static_cast<size_t>(x.BlockSize);
    if (at >= data.size()) break;
    const int64_t b = x.NewBlock();
    const size_t n = std::min<size_t>(static_cast<size_t>(x.BlockSize), data.size() - at);
    x.WriteBlock(b, 0, std::vector<uint8_t>(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n)));
    out.push_back(FileBlock(x.V, static_cast<uint64_t>(b)));
  }
  return out;
}

// Mode 3 (pointer blocks) or mode 5 (second pointer-block file).
inline TDescriptor PointerFile(TExtent& x, uint64_t id, const std::vector<uint8_t>& data, bool second,
                               int64_t blockSize = 0) {
  TDescriptor d;
  d.Id = id;
  d.Size = static_cast<int64_t>(data.size());
  d.ZLA = second ? 5 : 3;
  d.BlockSize = blockSize > 0 ? blockSize : x.BlockSize;
  const TBitmap& b = second ? x.Pb2 : (x.V > 5 ? x.Sbc : x.Pbc);
  const size_t per = static_cast<size_t>(b.DataSize / (x.V > 5 ? 8 : 4));
  // Small pointer blocks in the tests: only the first few entries are used,
  // so a file spans several pointer blocks.
  const size_t use = std::min<size_t>(per, 2);
  (void)use;
  for (size_t at = 0; at < data.size(); at += per * static_cast<size_t>(x.BlockSize)) {
    std::vector<uint64_t> addrs = WriteBlocks(x, data, at, per);
    addrs.resize(per, 0);
    d.Blocks.push_back(x.PutPointerBlock(addrs, second));
  }
  d.BlockCount = static_cast<int64_t>((data.size() + static_cast<size_t>(x.BlockSize) - 1) / static_cast<size_t>(x.BlockSize));
  return d;
}

// Mode 4304: level-1 and level-2 pointer blocks in ".sbc.sf".
inline TDescriptor TwoLevelFile(TExtent& x, uint64_t id, const std::vector<uint8_t>& data) {
  TDescriptor d;
  d.Id = id;
  d.Size = static_cast<int64_t>(data.size());
  d.ZLA = 4304;
  const int es = x.V > 5 ? 8 : 4;
  const size_t e = static_cast<size_t>(x.Sbc.DataSize / es);
  std::vector<uint64_t> level1;
  for (size_t at = 0; at < data.size(); at += e * static_cast<size_t>(x.BlockSize)) {
    std::vector<uint64_t> addrs = WriteBlocks(x, data, at, e);
    std::vector<uint8_t> b;
    for (size_t k = 0; k < addrs.size(); ++k) Put(b, k * static_cast<size_t>(es), addrs[k], es);
    b.resize(static_cast<size_t>(x.Sbc.DataSize), 0);
    level1.push_back(x.PutSubBlock(b));
  }
  std::vector<uint8_t> b;
  for (size_t k = 0; k < level1.size(); ++k) Put(b, k * static_cast<size_t>(es), level1[k], es);
  b.resize(static_cast<size_t>(x.Sbc.DataSize), 0);
  d.Blocks = {x.PutSubBlock(b)};
  d.BlockCount = static_cast<int64_t>((data.size() + static_cast<size_t>(x.BlockSize) - 1) / static_cast<size_t>(x.BlockSize));
  return d;
}

inline TDescriptor SubBlockFile(TExtent& x, uint64_t id, const std::vector<uint8_t>& data) {
  TDescriptor d;
  d.Id = id;
  d.Size = static_cast<int64_t>(data.size());
  d.ZLA = 2;
  d.BlockSize = x.Sbc.DataSize;
  for (size_t at = 0; at < data.size(); at += static_cast<size_t>(x.Sbc.DataSize)) {
    const size_t n = std::min<size_t>(static_cast<size_t>(x.Sbc.DataSize), data.size() - at);
    d.Blocks.push_back(x.PutSubBlock(std::vector<uint8_t>(data.begin() + static_cast<long>(at),
                                                          data.begin() + static_cast<long>(at + n))));
  }
  d.BlockCount = static_cast<int64_t>(d.Blocks.size());
  return d;
}

inline TDescriptor ResidentFile(TExtent&, uint64_t id, const std::vector<uint8_t>& data) {
  TDescriptor d;
  d.Id = id;
  d.Size = static_cast<int64_t>(data.size());
  d.ZLA = 4305;
  d.Resident = data;
  return d;
}

// The datastore the tests read: a root with the system files, files in
// modes 1 (with a hole), 2, 3, 4 (resident), 5 and 4304, a folder whose
// directory keeps entries past its size, old directory blocks in ".sbc.sf",
// an unreached directory and unreached descriptors, and a second extent.
inline TStore MakeStore(const TOptions& o) {
  TStore s;
  s.Version = o.Version;
  s.Label = o.Label;
  const int v = o.Version;
  const int64_t origin = 17 * MiB;  // the logical volume's data begins 16 MiB past its header
  std::vector<int64_t> alloc{5, 14, 15, 16};  // 2 to 4 and 14 to 16: the extents' descriptors and tables
  TExtent x(v, s.Image, origin, 2 * MiB, &alloc);
  if (o.FarSubBlocks) {
    // 16 MiB blocks for ".sbc.sf" and areas enough that its later items lie
    // past 2^31 bytes inside it; only its first and last blocks are written.
    x.Sbc = {16, 1, 0x10000, 8192, 20000};
    x.SbcBlockSize = 16 * MiB;
    x.SbcBlocks.assign(static_cast<size_t>((x.Sbc.Total(v) + x.SbcBlockSize - 1) / x.SbcBlockSize), 0);
    // A 16 MiB block n lies at origin + n * 16 MiB; use blocks far from the
    // 1 MiB ones.
    x.SbcBlocks.front() = FileBlock(v, 64);
    const size_t lastBlock = x.SbcBlocks.size() - 1;
    x.SbcBlocks[lastBlock] = FileBlock(v, 64 + lastBlock);
    // Items are handed out from the last area on.
    x.NextItem[1] = static_cast<int64_t>(x.Sbc.AreaCount - 1) * x.Sbc.ItemsPerEntry * x.Sbc.EntriesPerArea;
  }
  if (o.PointerBlockBytes > 0) x.Pbc.DataSize = o.PointerBlockBytes;
  LayOutSystem(x, o.Label, 0x40);

  const uint64_t rootId = x.AllocDescriptorId();  // entry 0 item 0: the lowest ID
  // The system files take the items after the root in their usual order:
  // block bitmap, descriptor table, pointer blocks, sub-blocks, volume
  // heartbeat (not written here) and second pointer blocks.
  const uint64_t fbbId = x.AllocDescriptorId(), fdcId = x.AllocDescriptorId(), pbcId = x.AllocDescriptorId(),
                 sbcId = x.AllocDescriptorId();
  x.AllocDescriptorId();
  const uint64_t pb2Id = x.AllocDescriptorId();
  {
    const int64_t fbbBlock = x.NewBlock();
    const TBitmap fbb{64, 1, 0x10000, 0, 1};
    x.WriteBlock(fbbBlock, 0, fbb.Header(v));
    x.PutDescriptor(SystemDescriptor(x, fbbId, fbbBlock, fbb.Total(v)));
  }
  x.PutDescriptor(SystemDescriptor(x, fdcId, x.FdcBlock, x.Fdc.Total(v)));
  if (x.SbcBlocks.empty()) {
    x.PutDescriptor(SystemDescriptor(x, sbcId, x.SbcBlock, x.Sbc.Total(v)));
  } else {
    TDescriptor d;
    d.Id = sbcId;
    d.Size = x.Sbc.Total(v);
    d.BlockSize = x.SbcBlockSize;
    d.BlockCount = static_cast<int64_t>(x.SbcBlocks.size());
    d.ZLA = 1;
    d.Blocks = x.SbcBlocks;
    x.PutDescriptor(d);
  }
  x.PutDescriptor(SystemDescriptor(x, pbcId, x.PbcBlock, x.Pbc.Total(v)));
  x.PutDescriptor(SystemDescriptor(x, pb2Id, x.Pb2Block, x.Pb2.Total(v)));

  auto add = [&](const std::string& path, const TDescriptor& d, const std::vector<uint8_t>& data, bool deleted = false) {
    x.PutDescriptor(d);
    TExpectedFile f;
    f.Path = path;
    f.Data = data;
    f.Deleted = deleted;
    f.Mode = d.ZLA;
    s.Files.push_back(f);
  };

  // Files of the root.
  const auto d1 = Pattern(static_cast<size_t>(2 * MiB + 12345), 1);
  auto hole = d1;
  std::fill(hole.begin() + MiB, hole.begin() + 2 * MiB, 0);
  const uint64_t id1 = x.AllocDescriptorId();
  const TDescriptor m1d = BlockFile(x, id1, hole, {1});
  add("mode1.bin", m1d, hole);
  const auto d3 = Pattern(static_cast<size_t>(3 * MiB + 777), 3);
  const uint64_t id3 = x.AllocDescriptorId();
  add("mode3.bin", PointerFile(x, id3, d3, false), d3);
  const auto d5 = Pattern(static_cast<size_t>(MiB + 99), 5);
  const uint64_t id5 = x.AllocDescriptorId();
  add("mode5.bin", PointerFile(x, id5, d5, true), d5);
  const auto d43 = Pattern(static_cast<size_t>(2 * MiB + 5), 43);
  const uint64_t id43 = x.AllocDescriptorId();
  add("tree.bin", TwoLevelFile(x, id43, d43), d43);
  const uint64_t idEmpty = x.AllocDescriptorId();
  TDescriptor empty;
  empty.Id = idEmpty;
  empty.ZLA = 1;
  add("empty.txt", empty, {});
  uint64_t idBig = 0;
  if (o.BigFileBytes > 0) {
    idBig = x.AllocDescriptorId();
    TDescriptor big;
    big.Id = idBig;
    big.Size = o.BigFileBytes;
    big.ZLA = 3;
    const TBitmap& b = v > 5 ? x.Sbc : x.Pbc;
    const size_t per = static_cast<size_t>(b.DataSize / (v > 5 ? 8 : 4));
    for (int64_t at = 0; at < o.BigFileBytes; at += static_cast<int64_t>(per) * x.BlockSize) {
      std::vector<uint64_t> addrs;
      for (size_t k = 0; k < per && at + static_cast<int64_t>(k) * x.BlockSize < o.BigFileBytes; ++k) {
        const int64_t block = x.NewBlock();
        x.WriteBlock(block, 0, BigBlock(at / x.BlockSize + static_cast<int64_t>(k)));
        addrs.push_back(FileBlock(v, static_cast<uint64_t>(block)));
      }
      addrs.resize(per, 0);
      big.Blocks.push_back(x.PutPointerBlock(addrs, false));
    }
    x.PutDescriptor(big);
    TExpectedFile f;
    f.Path = "big.bin";
    f.Mode = 3;
    s.Files.push_back(f);
  }

  // The folder "photos": sub-block files, a resident file, and entries past
  // its directory's size.
  const uint64_t photosId = x.AllocDescriptorId();
  const auto ds = Pattern(10000, 2);
  const uint64_t idS = x.AllocDescriptorId();
  add("photos/small.txt", SubBlockFile(x, idS, ds), ds);
  std::vector<uint8_t> dr(300);
  for (size_t k = 0; k < dr.size(); ++k) dr[k] = static_cast<uint8_t>('a' + k % 26);
  const uint64_t idR = x.AllocDescriptorId();
  add("photos/res.txt", ResidentFile(x, idR, dr), dr);
  const auto dg = Pattern(4000, 7);
  const uint64_t idG = x.AllocDescriptorId();
  add("photos/gone.jpg", SubBlockFile(x, idG, dg), dg, true);
  std::vector<TEntry> photos = {{2, photosId, "."}, {2, rootId, ".."}, {3, idS, "small.txt"}, {3, idR, "res.txt"},
                                {3, idG, "gone.jpg"}};
  TDescriptor pd;
  pd.Id = photosId;
  pd.Type = 2;
  pd.Size = x.DirectorySize(4);
  {
    const auto bytes = x.DirectoryBytes(photos);
    if (v <= 5) {
      pd = SubBlockFile(x, photosId, bytes);
      pd.Type = 2;
      pd.Size = x.DirectorySize(4);
    } else {
      pd = BlockFile(x, photosId, bytes);
      pd.Type = 2;
      pd.Size = x.DirectorySize(4);
    }
  }
  x.PutDescriptor(pd);
  {
    TExpectedFile f;
    f.Path = "photos";
    f.Folder = true;
    s.Files.push_back(f);
  }

  // An old directory block of "photos" left in the sub-block file, naming a
  // file no live directory names; and a group without ".".
  const auto dOld = Pattern(3000, 11);
  const uint64_t idOld = x.AllocDescriptorId();
  const uint64_t idOrphan = x.AllocDescriptorId();
  const auto dOrphan = Pattern(2500, 12);
  {
    TDescriptor od = BlockFile(x, idOld, dOld);
    x.PutDescriptor(od);
    TDescriptor orph = BlockFile(x, idOrphan, dOrphan);
    x.PutDescriptor(orph);
    if (v <= 5) {
      x.PutSubBlock(x.DirectoryBytes({{2, photosId, "."}, {2, rootId, ".."}, {3, idS, "small.txt"}, {3, idOld, "old.jpg"}}));
      x.PutSubBlock(x.DirectoryBytes({{3, idOrphan, "orphan.txt"}}));
      TExpectedFile f;
      f.Path = "photos/old.jpg";
      f.Deleted = true;
      f.Data = dOld;
      s.Files.push_back(f);
    }
  }

  // An unreached directory with one file, and unreached descriptors: one
  // with data, a copy of its block list, an empty one, and one that shares
  // a live file's blocks.
  const uint64_t lostDirId = x.AllocDescriptorId();
  const auto dInner = Pattern(1500, 13);
  const uint64_t idInner = x.AllocDescriptorId();
  x.PutDescriptor(BlockFile(x, idInner, dInner));
  {
    TDescriptor ld = BlockFile(x, lostDirId, x.DirectoryBytes({{2, lostDirId, "."}, {2, rootId, ".."}, {3, idInner, "inner.txt"}}));
    ld.Type = 2;
    ld.Size = x.DirectorySize(3);
    x.PutDescriptor(ld);
  }
  const auto dLost = Pattern(5000, 17);
  const uint64_t idLost = x.AllocDescriptorId();
  TDescriptor lost = BlockFile(x, idLost, dLost);
  x.PutDescriptor(lost);
  TDescriptor copy = lost;
  copy.Id = x.AllocDescriptorId();
  x.PutDescriptor(copy);
  TDescriptor lostEmpty;
  lostEmpty.Id = x.AllocDescriptorId();
  x.PutDescriptor(lostEmpty);
  // Shares mode1.bin's block list and size: the same content as a live file.
  TDescriptor sharing = m1d;
  sharing.Id = x.AllocDescriptorId();
  x.PutDescriptor(sharing);
  s.LostData.push_back(dLost);
  if (v > 5) {
    // Without the sub-block scan, the old entries' files are only lost.
    s.LostData.push_back(dOld);
    s.LostData.push_back(dOrphan);
  }

  // The root directory, in one file block.
  std::vector<TEntry> root = {{2, rootId, "."}, {2, rootId, ".."}, {3, fbbId, ".fbb.sf"}, {3, fdcId, ".fdc.sf"}, {3, sbcId, ".sbc.sf"},
                              {3, pbcId, ".pbc.sf"}, {3, pb2Id, ".pb2.sf"}, {3, id1, "mode1.bin"},
                              {3, id3, "mode3.bin"}, {3, id5, "mode5.bin"}, {3, id43, "tree.bin"},
                              {3, idEmpty, "empty.txt"}, {2, photosId, "photos"}};
  if (idBig) root.push_back({3, idBig, "big.bin"});
  TDescriptor rd = BlockFile(x, rootId, x.DirectoryBytes(root));
  rd.Type = 2;
  rd.Size = x.DirectorySize(root.size());
  x.PutDescriptor(rd);
  for (const std::string n : {".fbb.sf", ".fdc.sf", ".sbc.sf", ".pbc.sf", ".pb2.sf"}) {
    TExpectedFile f;
    f.Path = n;
    f.Mode = 1;
    s.Files.push_back(f);
  }

  if (o.SecondExtent) {
    // A second extent, without a label, described at 31 MiB with its own
    // table in the next block; it shares the block space of the first.
    const int64_t desc2 = 14 * MiB;
    TExtent y(v, s.Image, origin, desc2, &alloc);
    LayOutSystem(y, "", 0x80);
    const uint64_t r2 = y.AllocDescriptorId();
    const uint64_t f2 = y.AllocDescriptorId();
    y.PutDescriptor(SystemDescriptor(y, f2, y.FdcBlock, y.Fdc.Total(v)));
    const auto dsec = Pattern(70000, 21);
    const uint64_t i2 = y.AllocDescriptorId();
    y.PutDescriptor(BlockFile(y, i2, dsec));
    TDescriptor r = BlockFile(y, r2, y.DirectoryBytes({{2, r2, "."}, {2, r2, ".."}, {3, f2, ".fdc.sf"}, {3, i2, "second.txt"}}));
    r.Type = 2;
    r.Size = y.DirectorySize(4);
    y.PutDescriptor(r);
  }
  const int64_t end = std::max<int64_t>(origin + alloc[0] * MiB, s.Image.Size);
  const int64_t size = (end + MiB - 1) / MiB * MiB;
  s.Image.Write(MiB, VolumeHeader(v, size, "vol").data(), 4608);
  if (s.Image.Size < size) s.Image.Zero(size - 512, 512);
  return s;
}

}  // namespace vmfsgen
