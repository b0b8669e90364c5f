#pragma once
// Builds the object layer of a pool by hand over a block store: object sets
// with their meta-dnode, the meta object set's object directory, DSL
// directories, datasets and child maps, and in a dataset the master node,
// directories (micro or fat ZAP) and files (znode or SA bonus, holes,
// embedded data).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/filesystems/special/zfs/zfs_blocks.h"

namespace zfstest {

constexpr uint64_t kFile = 8, kDir = 4, kLink = 10, kFifo = 1;

// Where the builders put their blocks: the block store of the unit tests,
// or a generated pool's member images. Pointers a pool wrote are kept in
// their on-disk form (with their checksums), since a reader that verifies
// them must find them whole inside dnodes and indirect blocks.
struct TAlloc {
  std::function<TZFSBlkPtr(const std::vector<uint8_t>& data, uint8_t type, uint8_t level)> Add;
  std::map<std::pair<uint32_t, int64_t>, std::vector<uint8_t>> Raw;

  std::vector<uint8_t> Encode(const TZFSBlkPtr& bp) const {
    if (!bp.IsEmbeded) {
      auto it = Raw.find({bp.DVA[0].Vdev, bp.DVA[0].Offset});
      if (it != Raw.end() && bp.DVA[0].ASize != 0) return it->second;
    }
    return EncodeBlkPtr(bp, boLittleEndian);
  }
  TZFSBlkPtr Indirect(const std::vector<TZFSBlkPtr>& kids, uint8_t type, uint8_t level, size_t size = 16384) {
    // Past 1024 pointers a tree needs another level, which the builders
    // never make.
    if (kids.size() > 1024) return TZFSBlkPtr{};
    while (size < kids.size() * 128) size *= 2;
    std::vector<uint8_t> b(size, 0);
    for (size_t j = 0; j < kids.size(); ++j) {
      auto e = Encode(kids[j]);
      std::copy(e.begin(), e.end(), b.begin() + static_cast<std::ptrdiff_t>(j * 128));
    }
    return Add(b, type, level);
  }
  static TAlloc Of(TBlockStore& s) {
    TAlloc a;
    a.Add = [&s](const std::vector<uint8_t>& d, uint8_t type, uint8_t level) { return s.Add(d, type, level); };
    return a;
  }
};

struct TObjSetBuilder {
  TAlloc Own;
  TAlloc& S;
  std::map<uint64_t, std::vector<uint8_t>> Dnodes;
  explicit TObjSetBuilder(TBlockStore& s) : Own(TAlloc::Of(s)), S(Own) {}
  explicit TObjSetBuilder(TAlloc& a) : S(a) {}

  std::vector<uint8_t> Dnode(const TDnodePlan& plan) const {
    std::vector<uint8_t> b = EncodeDnode(plan);
    for (size_t i = 0; i < plan.Ptrs.size() && i < 3; ++i) {
      auto e = S.Encode(plan.Ptrs[i]);
      std::copy(e.begin(), e.end(), b.begin() + static_cast<std::ptrdiff_t>(64 + i * 128));
    }
    return b;
  }

  void Set(uint64_t obj, const TDnodePlan& plan) { Dnodes[obj] = Dnode(plan); }

  TZFSBlkPtr MicroZapPtr(const std::vector<std::pair<std::string, uint64_t>>& items, uint8_t type) {
    size_t size = std::max<size_t>(512, (items.size() + 1) * 64);
    size = (size + 511) / 512 * 512;
    return S.Add(MicroZap(items, size), type, 0);
  }
  TZFSBlkPtr FatZapPtr(const std::vector<std::pair<std::string, uint64_t>>& items, uint8_t type) {
    TLeafBuilder leaf;
    for (const auto& [n, v] : items) leaf.Entry(n, v);
    return S.Indirect({S.Add(FatZapHeader(16384, items.size()), type, 0), S.Add(leaf.B, type, 0)}, type, 1);
  }
  void Zap(uint64_t obj, uint8_t type, const std::vector<std::pair<std::string, uint64_t>>& items,
           std::vector<uint8_t> bonus = {}, uint8_t bonusType = 0, bool fat = false) {
    TDnodePlan d;
    d.Type = type;
    d.Ptrs = {fat ? FatZapPtr(items, type) : MicroZapPtr(items, type)};
    d.Levels = d.Ptrs[0].Level + 1;
    d.DataSec = fat ? 32 : static_cast<uint16_t>(d.Ptrs[0].LSize + 1);
    d.MaxBlkId = fat ? 1 : 0;
    d.Bonus = std::move(bonus);
    d.BonusType = bonusType;
    Set(obj, d);
  }

  static std::vector<uint8_t> Znode(uint64_t mode, uint64_t size, uint64_t parent, uint64_t mtime) {
    std::vector<uint8_t> b(264, 0);
    Put(b, 16, mtime, 8, boLittleEndian);
    Put(b, 48, mtime - 100, 8, boLittleEndian);
    Put(b, 72, mode, 8, boLittleEndian);
    Put(b, 80, size, 8, boLittleEndian);
    Put(b, 88, parent, 8, boLittleEndian);
    Put(b, 96, 1, 8, boLittleEndian);
    return b;
  }
  static std::vector<uint8_t> SABonus(uint64_t mode, uint64_t size, uint64_t parent, uint64_t mtime) {
    std::vector<uint8_t> b(8 + 128, 0);
    Put(b, 0, 0x2F505A, 4, boLittleEndian);
    Put(b, 4, 0x0402, 2, boLittleEndian);  // 8-byte header
    Put(b, 8, mode, 8, boLittleEndian);
    Put(b, 16, size, 8, boLittleEndian);
    Put(b, 48, parent, 8, boLittleEndian);
    Put(b, 8 + 72, mtime, 8, boLittleEndian);
    return b;
  }

  void Dir(uint64_t obj, uint64_t parent, const std::vector<std::pair<std::string, uint64_t>>& items,
           bool fat = false) {
    Zap(obj, 20, items, Znode(040755, items.size() + 2, parent, 1700000000), 17, fat);
  }
  // A file of blockSize blocks; a block of all zeros is left as a hole.
  void File(uint64_t obj, uint64_t parent, const std::vector<uint8_t>& data, bool sa = false,
            size_t blockSize = 131072) {
    TDnodePlan d;
    d.Type = 19;
    d.BonusType = sa ? 44 : 17;
    d.Bonus = sa ? SABonus(0100644, data.size(), parent, 1700000500)
                 : Znode(0100644, data.size(), parent, 1700000500);
    if (data.size() <= blockSize) {
      std::vector<uint8_t> b = data;
      d.Ptrs = {S.Add(b, 19, 0)};
      d.Levels = 1;
      d.DataSec = static_cast<uint16_t>(d.Ptrs[0].LSize + 1);
    } else {
      std::vector<TZFSBlkPtr> kids;
      for (size_t at = 0; at < data.size(); at += blockSize) {
        std::vector<uint8_t> b(data.begin() + at, data.begin() + std::min(data.size(), at + blockSize));
        b.resize(blockSize, 0);
        bool zero = std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; });
        kids.push_back(zero ? TZFSBlkPtr{} : S.Add(b, 19, 0));
      }
      // One indirect block holds every pointer: 16 KiB, or larger for files
      // past 128 blocks (up to 1024 blocks in 128 KiB).
      size_t ind = 16384;
      while (ind < kids.size() * 128 && ind < 131072) ind *= 2;
      if (kids.size() * 128 > ind) kids.resize(ind / 128);
      d.Ptrs = {S.Indirect(kids, 19, 1, ind)};
      d.IndShift = static_cast<uint8_t>(__builtin_ctzll(ind));
      d.DataSec = static_cast<uint16_t>(blockSize / 512);
      d.Levels = 2;
      d.MaxBlkId = kids.size() - 1;
    }
    Set(obj, d);
  }
  void EmbeddedFile(uint64_t obj, uint64_t parent, const std::string& text) {
    TDnodePlan d;
    d.Type = 19;
    d.BonusType = 17;
    d.Bonus = Znode(0100644, text.size(), parent, 1700000600);
    TZFSBlkPtr e;
    e.IsEmbeded = true;
    e.aType = 19;
    e.LSize = static_cast<int32_t>(text.size()) - 1;
    e.PSize = e.LSize;
    e.Compression = 2;  // stored as is
    e.EmbededData.assign(text.begin(), text.end());
    d.Ptrs = {e};
    d.DataSec = 1;
    Set(obj, d);
  }
  void Fifo(uint64_t obj, uint64_t parent) {
    TDnodePlan d;
    d.Type = 19;
    d.BonusType = 17;
    d.Bonus = Znode(010644, 0, parent, 1700000000);
    d.Ptrs = {};
    Set(obj, d);
  }

  // The object set block: the meta-dnode at 0 over 16 KiB blocks of dnodes.
  TZFSBlkPtr Finish(uint64_t osType) {
    uint64_t last = Dnodes.empty() ? 0 : Dnodes.rbegin()->first;
    size_t nBlocks = static_cast<size_t>(last / 32 + 1);
    std::vector<TZFSBlkPtr> blocks;
    for (size_t b = 0; b < nBlocks; ++b) {
      std::vector<uint8_t> blk(16384, 0);
      bool any = false;
      for (auto& [obj, raw] : Dnodes)
        if (obj / 32 == b) {
          std::copy(raw.begin(), raw.end(), blk.begin() + (obj % 32) * 512);
          any = true;
        }
      blocks.push_back(any ? S.Add(blk, 10, 0) : TZFSBlkPtr{});
    }
    TDnodePlan m;
    m.Type = 10;
    m.DataSec = 32;
    m.MaxBlkId = nBlocks - 1;
    m.Ptrs = {S.Indirect(blocks, 10, 1)};
    m.Levels = 2;
    std::vector<uint8_t> os = Dnode(m);
    os.resize(2048, 0);
    Put(os, 704, osType, 8, boLittleEndian);
    return S.Add(os, 11, 0);
  }
};

// A DSL directory bonus (head dataset, child map) and a dataset bonus
// (used bytes, creation time, the object set's pointer).
inline std::vector<uint8_t> DslDirBonus(uint64_t head, uint64_t childMap) {
  std::vector<uint8_t> b(256, 0);
  Put(b, 8, head, 8, boLittleEndian);
  Put(b, 32, childMap, 8, boLittleEndian);
  return b;
}
inline std::vector<uint8_t> DataSetBonus(const TAlloc& a, const TZFSBlkPtr& os, uint64_t used, uint64_t created) {
  std::vector<uint8_t> b(320, 0);
  Put(b, 48, created, 8, boLittleEndian);
  Put(b, 72, used, 8, boLittleEndian);
  auto e = a.Encode(os);
  std::copy(e.begin(), e.end(), b.begin() + 128);
  return b;
}

// The meta object set of a pool: the object directory's root_dataset, and
// DSL directories with head datasets and child maps.
struct TPoolBuilder {
  TObjSetBuilder Mos;
  uint64_t Next = 2;
  explicit TPoolBuilder(TBlockStore& s) : Mos(s) {}
  explicit TPoolBuilder(TAlloc& a) : Mos(a) {}

  // Adds a DSL directory with its head dataset; returns the directory object.
  uint64_t DataSet(const TZFSBlkPtr& os, uint64_t used, const std::vector<std::pair<std::string, uint64_t>>& kids = {}) {
    uint64_t dir = Next++, ds = Next++, map = kids.empty() ? 0 : Next++;
    TDnodePlan d;
    d.Type = 12;
    d.BonusType = 12;
    d.Bonus = DslDirBonus(ds, map);
    d.Ptrs = {TZFSBlkPtr{}};
    Mos.Set(dir, d);
    TDnodePlan s;
    s.Type = 16;
    s.BonusType = 16;
    s.Bonus = DataSetBonus(Mos.S, os, used, 1600000000);
    s.Ptrs = {TZFSBlkPtr{}};
    Mos.Set(ds, s);
    if (map) Mos.Zap(map, 13, kids);
    return dir;
  }
  TZFSBlkPtr Finish(uint64_t rootDir) {
    Mos.Zap(1, 1, {{"root_dataset", rootDir}, {"config", 99}});
    return Mos.Finish(1);
  }
};

}  // namespace zfstest
