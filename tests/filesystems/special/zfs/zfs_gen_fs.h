#pragma once
// The least object tree a ZFS pool needs to be read as a file system: the
// meta object set with its object directory, the root DSL directory and its
// head dataset, the dataset's object set with the master node and a root
// directory holding a few plain files. Enough for a boot loader to list the
// root; the dataset reader's tests grow their own trees.
#include <string>
#include <utility>
#include <vector>

#include "tests/filesystems/special/zfs/zfs_gen.h"

namespace zfsgen {

// Object types and the values the tree uses.
enum : uint8_t {
  otObjectDirectory = 1, otDnode = 10, otDslDir = 12, otDslDataset = 16, otZnode = 17,
  otFileContents = 19, otDirectoryContents = 20, otMasterNode = 21
};

// A 512-byte dnode.
inline TBytes Dnode(uint8_t type, uint16_t blockSectors, const std::vector<TWritten>& bps, uint8_t bonusType = 0,
                    const TBytes& bonus = {}, uint64_t maxBlkId = 0) {
  TBytes d(512, 0);
  d[0] = type;
  d[1] = 14;  // indirect block shift
  d[2] = 1;   // levels
  d[3] = static_cast<uint8_t>(std::max<size_t>(1, bps.size()));
  d[4] = bonusType;
  d[5] = 7;  // checksum: fletcher4
  d[6] = 2;  // compression: off (blocks say their own)
  d[8] = static_cast<uint8_t>(blockSectors & 0xFF);
  d[9] = static_cast<uint8_t>(blockSectors >> 8);
  d[10] = static_cast<uint8_t>(bonus.size() & 0xFF);
  d[11] = static_cast<uint8_t>(bonus.size() >> 8);
  Store64(d.data() + 16, maxBlkId, false);
  for (size_t i = 0; i < bps.size(); ++i) std::memcpy(d.data() + 64 + 128 * i, bps[i].Raw.data(), 128);
  const size_t bonusAt = 64 + 128 * static_cast<size_t>(d[3]);
  if (!bonus.empty()) std::memcpy(d.data() + bonusAt, bonus.data(), std::min(bonus.size(), 512 - bonusAt));
  return d;
}

// A micro ZAP block of `size` bytes with the given names and values.
inline TBytes MicroZap(const std::vector<std::pair<std::string, uint64_t>>& entries, size_t size = 512) {
  TBytes b(size, 0);
  Store64(b.data(), 0x8000000000000003ULL, false);  // micro ZAP
  Store64(b.data() + 8, 0x5A17, false);              // salt
  for (size_t i = 0; i < entries.size() && 64 + (i + 1) * 64 <= size; ++i) {
    uint8_t* e = b.data() + 64 + i * 64;
    Store64(e, entries[i].second, false);
    Store32(e + 8, 0, false);  // collision differentiator
    std::memcpy(e + 14, entries[i].first.data(), std::min<size_t>(entries[i].first.size(), 49));
  }
  return b;
}

// A znode bonus (the file attributes of a ZPL before system attributes).
inline TBytes Znode(uint64_t mode, uint64_t size, uint64_t parent, uint64_t time = 1700000000) {
  TBytes z(264, 0);
  for (int t = 0; t < 4; ++t) Store64(z.data() + 16 * t, time, false);
  Store64(z.data() + 64, 1, false);  // generation
  Store64(z.data() + 72, mode, false);
  Store64(z.data() + 80, size, false);
  Store64(z.data() + 88, parent, false);
  Store64(z.data() + 96, 1, false);  // links
  return z;
}

// An object set block: its meta dnode and type (1: meta, 2: file system).
inline TBytes ObjSet(const TBytes& metaDnode, uint64_t type) {
  TBytes o(1024, 0);
  std::memcpy(o.data(), metaDnode.data(), 512);
  Store64(o.data() + 512 + 192, type, false);
  return o;
}

struct TGenFile {
  std::string Name;
  TBytes Data;  // at most 128 KiB: one block
  uint8_t Codec = cmpOff;
};

// Writes the tree with `files` in the root directory and points an
// uberblock (txg `txg`, slot `slot`) at it. Metadata blocks use `metaCodec`.
inline void WriteMinimalFileSystem(TPool& pool, const std::vector<TGenFile>& files, uint8_t metaCodec = cmpLZ4,
                                   uint64_t txg = 8, int slot = 8) {
  // The dataset's object set: 1 master node, 2 root directory, 3.. files.
  std::vector<TBytes> fsObjects(static_cast<size_t>(3 + files.size()), TBytes(512, 0));
  fsObjects[1] = Dnode(otMasterNode, 1, {pool.WriteBlock(MicroZap({{"VERSION", 4}, {"ROOT", 2}}), metaCodec)});
  std::vector<std::pair<std::string, uint64_t>> dir;
  for (size_t i = 0; i < files.size(); ++i) {
    const TGenFile& f = files[i];
    const uint64_t obj = 3 + i;
    dir.emplace_back(f.Name, (uint64_t{8} << 60) | obj);
    const size_t block = std::max<size_t>(512, (f.Data.size() + 511) / 512 * 512);
    std::vector<TWritten> bps;
    if (!f.Data.empty()) bps.push_back(pool.WriteBlock(f.Data, f.Codec, 0, -1, otFileContents));
    fsObjects[obj] = Dnode(otFileContents, static_cast<uint16_t>(block / 512), bps, otZnode,
                           Znode(0100644, f.Data.size(), 2));
  }
  fsObjects[2] = Dnode(otDirectoryContents, 1, {pool.WriteBlock(MicroZap(dir), metaCodec)}, otZnode,
                       Znode(040755, dir.size() + 2, 2));
  TBytes fsDnodes;
  for (const TBytes& d : fsObjects) fsDnodes.insert(fsDnodes.end(), d.begin(), d.end());
  fsDnodes.resize(16384, 0);
  const TWritten fsMeta = pool.WriteBlock(fsDnodes, metaCodec, 0, -1, otDnode);
  const TWritten fsSet = pool.WriteBlock(ObjSet(Dnode(otDnode, 32, {fsMeta}), 2), metaCodec, 0, -1, 11);

  // The meta object set: 1 object directory, 2 root DSL directory, 3 its
  // head dataset.
  std::vector<TBytes> mos(4, TBytes(512, 0));
  mos[1] = Dnode(otObjectDirectory, 1, {pool.WriteBlock(MicroZap({{"root_dataset", 2}}), metaCodec)});
  TBytes dirPhys(256, 0);
  Store64(dirPhys.data(), 1700000000, false);  // creation time
  Store64(dirPhys.data() + 8, 3, false);       // head dataset
  mos[2] = Dnode(otDslDir, 1, {}, otDslDir, dirPhys);
  TBytes dsPhys(320, 0);
  Store64(dsPhys.data(), 2, false);  // its DSL directory
  Store64(dsPhys.data() + 48, 1700000000, false);
  Store64(dsPhys.data() + 56, 4, false);
  std::memcpy(dsPhys.data() + 128, fsSet.Raw.data(), 128);
  mos[3] = Dnode(otDslDataset, 1, {}, otDslDataset, dsPhys);
  TBytes mosDnodes;
  for (const TBytes& d : mos) mosDnodes.insert(mosDnodes.end(), d.begin(), d.end());
  mosDnodes.resize(16384, 0);
  const TWritten mosMeta = pool.WriteBlock(mosDnodes, metaCodec, 0, -1, otDnode);
  const TWritten mosSet = pool.WriteBlock(ObjSet(Dnode(otDnode, 32, {mosMeta}), 1), metaCodec, 0, -1, 11);
  pool.AddUberblock(txg, mosSet.Raw, slot, 1700000000 + txg, pool.Plan.BigEndian);
}

}  // namespace zfsgen
