#pragma once
// Writes small APFS containers for the tests, from Apple's public reference
// of the format: a container superblock (with copies in its checkpoint
// descriptor area), the checkpoint's ephemeral objects (space manager with
// its allocation bitmap, reaper, free queues), the container object map
// naming each volume superblock, and per volume an object map, an
// extent-reference tree, an empty snapshot tree and a file-system tree of
// inode, data-stream, directory and file-extent records over an index node
// and several leaves. Older versions of the tree root can be kept in the
// volume's object map, the way snapshots keep them. Every object carries
// its Fletcher-64 checksum. With its objects past block 1023 (dataStart),
// one volume and older versions left unmapped, a container passes apfsck.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

namespace apfs_gen {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kBlock = 4096;

inline void Put16(Bytes& b, size_t at, uint64_t v) { for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i)); }
inline void Put32(Bytes& b, size_t at, uint64_t v) { for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i)); }
inline void Put64(Bytes& b, size_t at, uint64_t v) { for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i)); }

// The object checksum: Fletcher-64 over the 32-bit words behind the
// checksum field, stored so that the sums over the whole object come out 0.
inline uint64_t Fletcher64(const uint8_t* p, size_t n) {
  const uint64_t m = 0xFFFFFFFFULL;
  uint64_t s1 = 0, s2 = 0;
  for (size_t i = 8; i + 4 <= n; i += 4) {
    uint32_t w;
    std::memcpy(&w, p + i, 4);
    s1 = (s1 + w) % m;
    s2 = (s2 + s1) % m;
  }
  const uint64_t c1 = m - ((s1 + s2) % m);
  const uint64_t c2 = m - ((s1 + c1) % m);
  return (c2 << 32) | c1;
}

// The hash a directory record's key carries on a volume that ignores
// normalization: CRC-32C (without its final inversion) of the name's code
// points as 32-bit words, low 22 bits. The names given are taken to be in
// decomposed form already.
inline uint32_t NameHash(const std::string& name) {
  uint32_t crc = 0xFFFFFFFFu;
  auto add = [&crc](uint32_t cp) {
    for (int i = 0; i < 4; ++i) {
      crc ^= (cp >> (8 * i)) & 0xFF;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78u : 0);
    }
  };
  for (size_t i = 0; i < name.size();) {
    const uint8_t c = static_cast<uint8_t>(name[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n && i + k < name.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(name[i + k]) & 0x3F);
    add(cp);
    i += n;
  }
  return crc & 0x3FFFFF;
}

struct Run {
  uint64_t offset = 0;  // byte offset in the file
  uint64_t length = 0;  // bytes
};

struct File {
  std::string name;
  uint64_t oid = 0;
  uint64_t parent = 2;
  bool dir = false;
  Bytes data;             // the file's bytes (holes are the zeros in it)
  std::vector<Run> runs;  // where data is stored; empty: one run over the whole file
  bool nameField = true;  // the inode carries its name (else only the directory record does)
  bool dirRecord = true;
  bool inode = true;      // false: only the directory record (and extents) remain
  uint64_t created = 1600000000ULL * 1000000000ULL;
  uint64_t modified = 1600000100ULL * 1000000000ULL;
};

// Reproducible contents for a test file: a xorshift stream from the seed.
inline Bytes Pattern(size_t size, uint32_t seed) {
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<uint8_t>(x);
  }
  return b;
}

// A file of `size` pattern bytes in the folder `parent`.
inline File Named(const std::string& name, uint64_t oid, uint64_t parent, size_t size, uint32_t seed) {
  File f;
  f.name = name;
  f.oid = oid;
  f.parent = parent;
  f.data = Pattern(size, seed);
  return f;
}

inline File Folder(const std::string& name, uint64_t oid, uint64_t parent) {
  File f;
  f.name = name;
  f.oid = oid;
  f.parent = parent;
  f.dir = true;
  return f;
}

struct Volume {
  std::string name;
  std::vector<File> files;                // the live tree
  std::vector<std::vector<File>> older;   // older tree versions, oldest first
  size_t leafBytes = 3000;                // key and value bytes a leaf holds at most
  uint64_t allocBlocks = 0;               // blocks the volume superblock says it holds (0: those it does)
  bool encrypted = false;
  // The tree's child pointers are physical block numbers (tree flag 16):
  // only the root is looked up in the object map.
  bool physical = false;
  // Older versions stay in the object map, the way snapshots keep them;
  // else they lie in free space, named by nothing, as a transaction leaves
  // the nodes a newer one replaced.
  bool olderMapped = true;
};

// A file-system leaf no tree version reaches any more, written at a chosen
// block (the data of its files is allocated as usual).
struct LooseLeaf {
  uint64_t block = 0;
  std::vector<File> files;
  uint64_t xid = 1;
};

struct Options {
  std::vector<Volume> volumes;
  std::vector<LooseLeaf> loose;
  // First block the volumes' objects and data are allocated from (0: right
  // after the checkpoint data area and the space manager's pool).
  uint64_t dataStart = 0;
  uint64_t blocks = 1024;  // container size
  uint64_t xid = 10;
  // Transaction ids of container superblock copies in the descriptor area;
  // a copy whose id is in noVolumes names no volume.
  std::vector<uint64_t> copies;
  std::vector<uint64_t> noVolumes;
  // Blocks of the checkpoint descriptor area (from block 1); the data area
  // with the ephemeral objects follows it, and everything else after that.
  uint64_t descBlocks = 62;
};

// What a tree's root says of the whole tree.
struct TreeCounts {
  uint32_t longestKey = 0, longestValue = 0;
  uint64_t keys = 0, nodes = 0;
};

class Builder {
 public:
  explicit Builder(Options o) : opt_(std::move(o)) { image_.assign(opt_.blocks * kBlock, 0); }

  Bytes Build() {
    used_.assign(opt_.blocks, false);
    // Block 0, the checkpoint descriptor area and data area come first.
    // The space manager's internal pool (its bitmap copies, then the chunk
    // bitmaps and chunk-info blocks, with room for three copies of each)
    // lies just below where the volumes' objects are to start, or right
    // after the data area when there is no room for it there.
    const uint64_t dataBase = opt_.descBlocks + 1;
    const uint64_t chunks = (opt_.blocks + kBlocksPerChunk - 1) / kBlocksPerChunk;
    const uint64_t cibs = (chunks + kChunksPerCib - 1) / kChunksPerCib;
    const uint64_t ipBlocks = 3 * (chunks + cibs);
    const uint64_t ipBitmap = opt_.dataStart >= dataBase + kDataBlocks + kIpBitmapBlocks + ipBlocks
                                  ? opt_.dataStart - kIpBitmapBlocks - ipBlocks
                                  : dataBase + kDataBlocks;
    const uint64_t ipBase = ipBitmap + kIpBitmapBlocks;
    if (cibs > 1 || ipBase + ipBlocks > opt_.blocks) throw std::runtime_error("apfs_gen: container size out of range");
    next_ = 0;
    Alloc(dataBase + kDataBlocks);
    next_ = ipBitmap;
    Alloc(kIpBitmapBlocks + ipBlocks);
    next_ = std::max(next_, opt_.dataStart);
    const uint64_t nxOmap = Alloc(), nxOmapTree = Alloc();
    std::vector<std::pair<uint64_t, uint64_t>> volMap;  // vol oid -> block
    uint64_t volOid = 1026;
    std::vector<uint64_t> volOids;
    for (const Volume& v : opt_.volumes) {
      const uint64_t sb = WriteVolume(v, volOid);
      volMap.push_back({volOid, sb});
      volOids.push_back(volOid);
      ++volOid;
    }
    Object(nxOmap, 0x4000000B, 0, opt_.xid);
    // The container's map keeps no snapshots: manually managed, over a
    // physical tree.
    Put32(image_, nxOmap * kBlock + 32, 1);
    Put32(image_, nxOmap * kBlock + 40, 0x40000002);
    Put32(image_, nxOmap * kBlock + 44, 0x40000002);
    Put64(image_, nxOmap * kBlock + 48, nxOmapTree);
    Seal(nxOmap);
    WriteOmapLeaf(nxOmapTree, volMap, opt_.xid);
    // Loose leaves and their files' data lie in free space.
    for (const LooseLeaf& l : opt_.loose) {
      if (l.block >= opt_.blocks) throw std::runtime_error("apfs_gen: loose leaf outside the container");
      mark_ = false;
      WriteNode(l.block, 90000 + l.block, false, 0, Records(l.files, true, false), l.xid);
      mark_ = true;
    }
    // The ephemeral objects of the newest checkpoint, in the data area:
    // the space manager, the reaper and the space manager's two free
    // queues (empty trees).
    const uint64_t sm = dataBase, reaper = dataBase + 1;
    const uint64_t fq[2] = {dataBase + 2, dataBase + 3};
    // Object ids are handed out once in the whole container: the free
    // queues' follow every volume's.
    const uint64_t fqOid[2] = {std::max(volOid, nextVirtual_), std::max(volOid, nextVirtual_) + 1};
    nextOid_ = fqOid[1] + 1;
    WriteNx(0, opt_.xid, nxOmap, volOids);
    // The descriptor area begins with the checkpoint map of the newest
    // checkpoint (one, last map) and its superblock copy.
    Object(1, 0x4000000C, 0, opt_.xid);
    Put32(image_, 1 * kBlock + 32, 1);
    const std::pair<uint32_t, uint32_t> types[4] = {{0x80000005, 0}, {0x80000011, 0}, {0x80000002, 9}, {0x80000002, 9}};
    const uint64_t oids[4] = {kSpaceman, kReaper, fqOid[0], fqOid[1]};
    Put32(image_, 1 * kBlock + 36, 4);
    for (size_t i = 0; i < 4; ++i) {
      const size_t m = 1 * kBlock + 40 + 40 * i;
      Put32(image_, m, types[i].first);
      Put32(image_, m + 4, types[i].second);
      Put32(image_, m + 8, kBlock);
      Put64(image_, m + 24, oids[i]);
      Put64(image_, m + 32, dataBase + i);
    }
    Seal(1);
    Object(reaper, 0x80000011, 0, opt_.xid, kReaper);
    Put64(image_, reaper * kBlock + 32, 1);  // next reap id
    Put32(image_, reaper * kBlock + 64, 1);  // flags: valid
    Put32(image_, reaper * kBlock + 108, kBlock - 112);
    Seal(reaper);
    for (int i = 0; i < 2; ++i) WriteFreeQueue(fq[i], fqOid[i]);
    WriteSpaceman(sm, ipBitmap, ipBase, ipBlocks, chunks, fqOid);
    WriteNx(2, opt_.xid, nxOmap, volOids);
    uint64_t at = 3;
    for (uint64_t x : opt_.copies) {
      const bool none = std::find(opt_.noVolumes.begin(), opt_.noVolumes.end(), x) != opt_.noVolumes.end();
      WriteNx(at++, x, nxOmap, none ? std::vector<uint64_t>{} : volOids);
    }
    return image_;
  }

  // Where each file's extents and inode went (tests look at them): the
  // first data block, the leaves holding its extent records (in the order
  // written) and the leaf holding its inode (of the last tree that has it).
  std::map<uint64_t, uint64_t> firstBlock;
  std::map<uint64_t, std::vector<uint64_t>> extentLeaves;
  std::map<uint64_t, uint64_t> inodeLeaf;

 private:
  // Blocks in use, marked in the space manager's bitmap; `gap` more
  // blocks after them are skipped and stay free.
  uint64_t Alloc(uint64_t n = 1, uint64_t gap = 0) {
    const uint64_t b = next_;
    next_ += n + gap;
    if (next_ > opt_.blocks) throw std::runtime_error("apfs_gen: container too small");
    if (!mark_) return b;
    for (uint64_t i = b; i < b + n; ++i) used_[i] = true;
    volumeBlocks_ += n;
    return b;
  }
  uint8_t* At(uint64_t block) { return image_.data() + block * kBlock; }
  void Object(uint64_t block, uint32_t type, uint32_t subtype, uint64_t xid, uint64_t oid = 0) {
    Put64(image_, block * kBlock + 8, oid ? oid : block);
    Put64(image_, block * kBlock + 16, xid);
    Put32(image_, block * kBlock + 24, type);
    Put32(image_, block * kBlock + 28, subtype);
  }
  void Seal(uint64_t block) { Put64(image_, block * kBlock, Fletcher64(At(block), kBlock)); }
  // A node's free space between its keys and its values (offset from the
  // key area's start), and free lists that are empty.
  void FreeSpace(uint64_t block, size_t offset, size_t length) {
    Put16(image_, block * kBlock + 44, offset);
    Put16(image_, block * kBlock + 46, length);
    Put16(image_, block * kBlock + 48, 0xFFFF);
    Put16(image_, block * kBlock + 52, 0xFFFF);
  }

  void WriteNx(uint64_t block, uint64_t xid, uint64_t omap, const std::vector<uint64_t>& vols) {
    std::memset(At(block), 0, kBlock);
    Object(block, 0x80000001, 0, xid, 1);
    std::memcpy(At(block) + 32, "NXSB", 4);
    Put32(image_, block * kBlock + 36, kBlock);
    Put64(image_, block * kBlock + 40, opt_.blocks);
    Put64(image_, block * kBlock + 64, 2);  // incompatible features: the version 2 format
    // The next transaction follows the newest one written.
    Put64(image_, block * kBlock + 96, std::max(xid, opt_.xid) + 1);
    for (int i = 0; i < 16; ++i) image_[block * kBlock + 72 + i] = static_cast<uint8_t>(0xA0 + i);
    Put64(image_, block * kBlock + 88, nextOid_);
    Put32(image_, block * kBlock + 104, opt_.descBlocks);
    Put64(image_, block * kBlock + 112, 1);   // descriptor base
    // The data area right after the descriptor area; the newest checkpoint
    // holds its first four blocks.
    Put32(image_, block * kBlock + 108, kDataBlocks);
    Put64(image_, block * kBlock + 120, opt_.descBlocks + 1);
    Put32(image_, block * kBlock + 128, 2);   // next free descriptor block
    Put32(image_, block * kBlock + 132, 4);   // next free data block
    Put32(image_, block * kBlock + 136, 0);   // the newest checkpoint from the area's start: map at 1, superblock at 2
    Put32(image_, block * kBlock + 140, 2);
    Put32(image_, block * kBlock + 148, 4);
    Put64(image_, block * kBlock + 152, kSpaceman);
    Put64(image_, block * kBlock + 160, omap);
    Put64(image_, block * kBlock + 168, kReaper);
    // Max file systems: one for each 512 MiB begun, at most 100.
    Put32(image_, block * kBlock + 180,
          static_cast<uint32_t>(std::min<uint64_t>(100, (opt_.blocks * kBlock + (512u << 20) - 1) / (512u << 20))));
    for (size_t i = 0; i < vols.size(); ++i) Put64(image_, block * kBlock + 184 + 8 * i, vols[i]);
    // Ephemeral information, version 1: at least 8 blocks for ephemeral
    // objects and at most 4 of them per file system, as mkapfs writes it.
    Put64(image_, block * kBlock + 1312, (uint64_t{8} << 32) | (uint64_t{4} << 16) | 1);
    Seal(block);
  }

  // A physical object-map tree with fixed 16-byte keys and values: one root
  // leaf, or leaves under an index root whose values are child blocks.
  void WriteOmapLeaf(uint64_t block, const std::vector<std::pair<uint64_t, uint64_t>>& map, uint64_t xid,
                     const std::vector<uint64_t>& xids = {}) {
    constexpr size_t kPerLeaf = 100;
    if (map.size() <= kPerLeaf) {
      WriteOmapNode(block, true, 0, map, xids.empty() ? std::vector<uint64_t>(map.size(), xid) : xids, xid,
                    map.size(), 1);
      return;
    }
    std::vector<std::pair<uint64_t, uint64_t>> index;
    std::vector<uint64_t> indexXids;
    for (size_t i = 0; i < map.size(); i += kPerLeaf) {
      const size_t e = std::min(map.size(), i + kPerLeaf);
      const uint64_t leaf = Alloc();
      std::vector<uint64_t> x(xids.empty() ? std::vector<uint64_t>(e - i, xid)
                                           : std::vector<uint64_t>(xids.begin() + i, xids.begin() + e));
      WriteOmapNode(leaf, false, 0, {map.begin() + i, map.begin() + e}, x, xid);
      index.push_back({map[i].first, leaf});
      indexXids.push_back(x.front());
    }
    WriteOmapNode(block, true, 1, index, indexXids, xid, map.size(), index.size() + 1);
  }

  // A root ends in the tree's information: its entries and nodes in all.
  void WriteOmapNode(uint64_t block, bool root, uint16_t level, const std::vector<std::pair<uint64_t, uint64_t>>& map,
                     const std::vector<uint64_t>& xids, uint64_t xid, uint64_t keyCount = 0, uint64_t nodeCount = 0) {
    Object(block, root ? 0x40000002 : 0x40000003, 11, xid);
    const size_t n = map.size();
    const size_t valSize = level ? 8 : 16;
    Put16(image_, block * kBlock + 32, (root ? 1 : 0) | (level ? 0 : 2) | 4);
    Put16(image_, block * kBlock + 34, level);
    Put32(image_, block * kBlock + 36, n);
    // Records of a fixed size: the table of contents has room for as many
    // as the node holds, in steps of 16 entries.
    const size_t fits = (kBlock - 56 - (root ? 40 : 0)) / (16 + valSize + 4);
    const size_t toc = (fits + 15) / 16 * 16 * 4;
    Put16(image_, block * kBlock + 40, 0);
    Put16(image_, block * kBlock + 42, toc);
    const size_t keyStart = block * kBlock + 56 + toc;
    const size_t valEnd = block * kBlock + kBlock - (root ? 40 : 0);
    FreeSpace(block, n * 16, (valEnd - n * valSize) - (keyStart + n * 16));
    for (size_t i = 0; i < n; ++i) {
      Put16(image_, block * kBlock + 56 + 4 * i, i * 16);
      Put16(image_, block * kBlock + 56 + 4 * i + 2, (i + 1) * valSize);
      Put64(image_, keyStart + i * 16, map[i].first);
      Put64(image_, keyStart + i * 16 + 8, xids[i]);
      if (level) {
        Put64(image_, valEnd - (i + 1) * valSize, map[i].second);
      } else {
        Put32(image_, valEnd - (i + 1) * valSize + 4, kBlock);
        Put64(image_, valEnd - (i + 1) * valSize + 8, map[i].second);
      }
    }
    if (root) {
      Put32(image_, valEnd, 0x11);  // fixed-size 64-bit keys, physical children
      Put32(image_, valEnd + 4, kBlock);
      Put32(image_, valEnd + 8, 16);
      Put32(image_, valEnd + 12, 16);
      Put32(image_, valEnd + 16, 16);  // longest key and value
      Put32(image_, valEnd + 20, 16);
      Put64(image_, valEnd + 24, keyCount);
      Put64(image_, valEnd + 32, nodeCount);
    }
    Seal(block);
  }

  struct Record {
    Bytes key, value;
  };

  static uint64_t Hdr(uint64_t oid, uint64_t type) { return oid | (type << 60); }

  std::vector<Record> Records(const std::vector<File>& files, bool withData, bool withRoot = true) {
    std::vector<Record> r;
    // The root folder's own inode.
    File root;
    root.name = "root";
    root.oid = 2;
    root.parent = 1;
    root.dir = true;
    // And the private folder beside it, both named in the folder above
    // every other.
    File priv = root;
    priv.name = "private-dir";
    priv.oid = 3;
    std::vector<const File*> all;
    if (withRoot) {
      all.push_back(&root);
      all.push_back(&priv);
    }
    for (const File& f : files) all.push_back(&f);
    // A folder's inode counts the records in it, a file's its one link.
    std::map<uint64_t, uint32_t> children;
    for (const File* f : all)
      if (f->dirRecord) ++children[f->parent];
    for (const File* f : all) {
      // Inode.
      if (f->inode) {
        Record in;
        in.key.assign(8, 0);
        Put64(in.key, 0, Hdr(f->oid, 3));
        Bytes v(92, 0);
        Put64(v, 0, f->parent);
        Put64(v, 8, f->oid);
        Put64(v, 16, f->created);
        Put64(v, 24, f->modified);
        Put64(v, 32, f->modified);
        Put64(v, 40, f->modified);
        Put32(v, 56, f->dir ? children[f->oid] : 1);
        Put16(v, 80, f->dir ? 0x41ED : 0x81A4);
        std::vector<std::tuple<uint8_t, uint8_t, Bytes>> fields;  // type, flags, data
        if (f->nameField) {
          Bytes n(f->name.begin(), f->name.end());
          n.push_back(0);
          fields.push_back({4, 2, n});  // not copied with the file
        }
        // A file with holes is marked sparse and counts its hole bytes.
        uint64_t holes = 0;
        if (!f->runs.empty()) {
          uint64_t stored = 0;
          for (const Run& run : f->runs) stored += (run.length + kBlock - 1) / kBlock * kBlock;
          const uint64_t whole = (f->data.size() + kBlock - 1) / kBlock * kBlock;
          holes = whole > stored ? whole - stored : 0;
        }
        if (!f->dir) {
          Bytes ds(40, 0);
          Put64(ds, 0, f->data.size());
          Put64(ds, 8, (f->data.size() + kBlock - 1) / kBlock * kBlock);
          fields.push_back({8, 0x20, ds});  // a system field
        }
        if (holes) {
          Put64(v, 48, 0x200);
          Bytes sb(8, 0);
          Put64(sb, 0, holes);
          fields.push_back({13, 0x28, sb});  // a system field children inherit
        }
        Bytes x(4 + 4 * fields.size(), 0);
        Put16(x, 0, fields.size());
        size_t used = 0;
        for (size_t i = 0; i < fields.size(); ++i) {
          x[4 + 4 * i] = std::get<0>(fields[i]);
          x[4 + 4 * i + 1] = std::get<1>(fields[i]);
          Put16(x, 4 + 4 * i + 2, std::get<2>(fields[i]).size());
        }
        for (const auto& [t, flags, d] : fields) {
          Bytes pad = d;
          pad.resize((d.size() + 7) / 8 * 8, 0);
          x.insert(x.end(), pad.begin(), pad.end());
          used += pad.size();
        }
        Put16(x, 2, used);
        if (!fields.empty()) v.insert(v.end(), x.begin(), x.end());
        in.value = v;
        r.push_back(in);
      }
      // Directory record in its parent.
      if (f->dirRecord) {
        Record dr;
        dr.key.assign(12, 0);
        Put64(dr.key, 0, Hdr(f->parent, 9));
        Put32(dr.key, 8, (f->name.size() + 1) | (NameHash(f->name) << 10));
        dr.key.insert(dr.key.end(), f->name.begin(), f->name.end());
        dr.key.push_back(0);
        dr.value.assign(18, 0);
        Put64(dr.value, 0, f->oid);
        Put64(dr.value, 8, f->created);
        Put16(dr.value, 16, f->dir ? 4 : 8);
        r.push_back(dr);
      }
      // Every file's data stream has its reference count.
      if (!f->dir && f->inode) {
        Record ds;
        ds.key.assign(8, 0);
        Put64(ds.key, 0, Hdr(f->oid, 6));
        ds.value.assign(4, 0);
        Put32(ds.value, 0, 1);
        r.push_back(ds);
      }
      // File extents. Holes are extents too, of block 0, so that the
      // extents follow each other up to the file's last block.
      if (!f->dir && withData && !f->data.empty()) {
        std::vector<Run> runs = f->runs;
        if (runs.empty()) runs.push_back({0, f->data.size()});
        auto extent = [&](uint64_t offset, uint64_t bytes, uint64_t block) {
          Record e;
          e.key.assign(16, 0);
          Put64(e.key, 0, Hdr(f->oid, 8));
          Put64(e.key, 8, offset);
          e.value.assign(24, 0);
          Put64(e.value, 0, bytes);
          Put64(e.value, 8, block);
          r.push_back(e);
        };
        uint64_t end = 0;
        for (const Run& run : runs) {
          const uint64_t blocks = (run.length + kBlock - 1) / kBlock;
          if (run.offset > end) extent(end, run.offset - end, 0);
          const uint64_t b = Alloc(blocks, 1);  // a free block after each run fragments the file
          std::memcpy(At(b), f->data.data() + run.offset, run.length);
          if (!firstBlock.count(f->oid)) firstBlock[f->oid] = b;
          extents_.push_back({b, blocks, f->oid});
          extent(run.offset, blocks * kBlock, b);
          end = run.offset + blocks * kBlock;
        }
        const uint64_t whole = (f->data.size() + kBlock - 1) / kBlock * kBlock;
        if (!f->runs.empty() && whole > end) extent(end, whole - end, 0);
      }
    }
    // Tree order: identifier, then record type, then a directory record's
    // hash and name, or an extent's offset in the file.
    std::stable_sort(r.begin(), r.end(), [](const Record& a, const Record& b) {
      uint64_t ka, kb;
      std::memcpy(&ka, a.key.data(), 8);
      std::memcpy(&kb, b.key.data(), 8);
      if ((ka & 0x0FFFFFFFFFFFFFFFULL) != (kb & 0x0FFFFFFFFFFFFFFFULL))
        return (ka & 0x0FFFFFFFFFFFFFFFULL) < (kb & 0x0FFFFFFFFFFFFFFFULL);
      if ((ka >> 60) != (kb >> 60)) return (ka >> 60) < (kb >> 60);
      if ((ka >> 60) == 8) {
        uint64_t oa, ob;
        std::memcpy(&oa, a.key.data() + 8, 8);
        std::memcpy(&ob, b.key.data() + 8, 8);
        return oa < ob;
      }
      if ((ka >> 60) == 9) {
        uint32_t ha, hb;
        std::memcpy(&ha, a.key.data() + 8, 4);
        std::memcpy(&hb, b.key.data() + 8, 4);
        if ((ha >> 10) != (hb >> 10)) return (ha >> 10) < (hb >> 10);
        return std::lexicographical_compare(a.key.begin() + 12, a.key.end(), b.key.begin() + 12, b.key.end());
      }
      return false;
    });
    return r;
  }

  // A node of variable-size records; root nodes end in the tree information.
  void WriteNode(uint64_t block, uint64_t oid, bool root, uint16_t level, const std::vector<Record>& recs,
                 uint64_t xid, const TreeCounts& counts = {}, uint32_t subtype = 14) {
    // Trees other than the file-system tree are physical: their nodes are
    // named by their blocks.
    const uint32_t storage = subtype == 14 ? 0 : 0x40000000;
    Object(block, storage | (root ? 2 : 3), subtype, xid, oid);
    const size_t base = block * kBlock;
    Put16(image_, base + 32, (root ? 1 : 0) | (level == 0 ? 2 : 0));
    Put16(image_, base + 34, level);
    Put32(image_, base + 36, recs.size());
    // The table of contents grows 16 entries at a time.
    const size_t toc = std::max<size_t>(16, (recs.size() + 15) / 16 * 16) * 8;
    Put16(image_, base + 40, 0);
    Put16(image_, base + 42, toc);
    const size_t keyStart = base + 56 + toc;
    const size_t valEnd = base + kBlock - (root ? 40 : 0);
    size_t k = 0, v = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
      const Record& r = recs[i];
      v += r.value.size();
      if (keyStart + k + r.key.size() > valEnd - v) throw std::runtime_error("apfs_gen: node overflow");
      Put16(image_, base + 56 + 8 * i, k);
      Put16(image_, base + 56 + 8 * i + 2, r.key.size());
      Put16(image_, base + 56 + 8 * i + 4, v);
      Put16(image_, base + 56 + 8 * i + 6, r.value.size());
      std::memcpy(image_.data() + keyStart + k, r.key.data(), r.key.size());
      std::memcpy(image_.data() + valEnd - v, r.value.data(), r.value.size());
      k += r.key.size();
    }
    FreeSpace(block, k, (valEnd - v) - (keyStart + k));
    if (root) {
      Put32(image_, valEnd, storage ? 0x50 : 0x40);  // records not aligned to 8 bytes
      Put32(image_, valEnd + 4, kBlock);
      Put32(image_, valEnd + 16, counts.longestKey);
      Put32(image_, valEnd + 20, counts.longestValue);
      Put64(image_, valEnd + 24, counts.keys);
      Put64(image_, valEnd + 32, counts.nodes);
    }
    Seal(block);
  }

  // One version of a file-system tree: an index root over leaves, or a
  // single leaf root when everything fits. Returns the root's block and
  // adds the virtual ids of its nodes to the volume's map.
  uint64_t WriteTree(const std::vector<File>& files, uint64_t rootOid, uint64_t& nextOid, uint64_t xid,
                     size_t leafBytes, std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>& map,
                     bool physical = false) {
    const std::vector<Record> recs = Records(files, true);
    std::vector<std::vector<Record>> leaves(1);
    size_t bytes = 0;
    for (const Record& r : recs) {
      const size_t n = r.key.size() + r.value.size() + 8;
      if (!leaves.back().empty() && bytes + n > leafBytes) {
        leaves.emplace_back();
        bytes = 0;
      }
      leaves.back().push_back(r);
      bytes += n;
    }
    const uint64_t rootBlock = Alloc();
    map.push_back({rootOid, xid, rootBlock});
    TreeCounts counts;
    counts.keys = recs.size();
    counts.nodes = 1;
    for (const Record& r : recs) {
      counts.longestKey = std::max<uint32_t>(counts.longestKey, static_cast<uint32_t>(r.key.size()));
      counts.longestValue = std::max<uint32_t>(counts.longestValue, static_cast<uint32_t>(r.value.size()));
    }
    // The records' leaves, for the tests to look at.
    auto note = [&](uint64_t block, const std::vector<Record>& leaf) {
      for (const Record& r : leaf) {
        uint64_t hdr;
        std::memcpy(&hdr, r.key.data(), 8);
        const uint64_t id = hdr & 0x0FFFFFFFFFFFFFFFULL;
        std::vector<uint64_t>& at = extentLeaves[id];
        if ((hdr >> 60) == 8 && (at.empty() || at.back() != block)) at.push_back(block);
        if ((hdr >> 60) == 3) inodeLeaf[id] = block;
      }
    };
    if (leaves.size() == 1) {
      WriteNode(rootBlock, rootOid, true, 0, leaves[0], xid, counts);
      note(rootBlock, leaves[0]);
      return rootBlock;
    }
    // Index levels of at most kFanOut children each, up to a single root.
    std::vector<std::pair<Record, std::vector<Record>>> level;  // first key, node records
    for (const auto& leaf : leaves) level.push_back({leaf.front(), leaf});
    uint16_t depth = 0;
    while (true) {
      std::vector<Record> index;
      for (const auto& [first, nodeRecs] : level) {
        const uint64_t oid = nextOid++;
        const uint64_t b = Alloc();
        WriteNode(b, physical ? b : oid, false, depth, nodeRecs, xid);
        if (depth == 0) note(b, nodeRecs);
        ++counts.nodes;
        if (!physical) map.push_back({oid, xid, b});
        Record ir;
        ir.key = first.key;
        ir.value.assign(8, 0);
        Put64(ir.value, 0, physical ? b : oid);
        index.push_back(ir);
      }
      ++depth;
      if (index.size() <= kFanOut) {
        WriteNode(rootBlock, rootOid, true, depth, index, xid, counts);
        if (physical) {
          Put32(image_, rootBlock * kBlock + kBlock - 40, 16);
          Seal(rootBlock);
        }
        return rootBlock;
      }
      level.clear();
      for (size_t i = 0; i < index.size(); i += kFanOut)
        level.push_back({index[i], std::vector<Record>(index.begin() + i, index.begin() + std::min(index.size(), i + kFanOut))});
    }
  }

  // A physical tree of the given records: one root leaf, or leaves under
  // an index root.
  void WritePhysicalTree(uint64_t rootBlock, uint32_t subtype, const std::vector<Record>& recs) {
    TreeCounts counts;
    counts.keys = recs.size();
    counts.nodes = 1;
    for (const Record& r : recs) {
      counts.longestKey = std::max<uint32_t>(counts.longestKey, static_cast<uint32_t>(r.key.size()));
      counts.longestValue = std::max<uint32_t>(counts.longestValue, static_cast<uint32_t>(r.value.size()));
    }
    constexpr size_t kPerLeaf = 80;
    if (recs.size() <= kPerLeaf) {
      WriteNode(rootBlock, rootBlock, true, 0, recs, opt_.xid, counts, subtype);
      return;
    }
    std::vector<Record> index;
    for (size_t i = 0; i < recs.size(); i += kPerLeaf) {
      const uint64_t leaf = Alloc();
      WriteNode(leaf, leaf, false, 0, {recs.begin() + i, recs.begin() + std::min(recs.size(), i + kPerLeaf)},
                opt_.xid, {}, subtype);
      ++counts.nodes;
      Record ir;
      ir.key = recs[i].key;
      ir.value.assign(8, 0);
      Put64(ir.value, 0, leaf);
      index.push_back(ir);
    }
    WriteNode(rootBlock, rootBlock, true, 1, index, opt_.xid, counts, subtype);
  }

  uint64_t WriteVolume(const Volume& v, uint64_t volOid) {
    // The volume's count leaves out its own superblock.
    const uint64_t sb = Alloc();
    volumeBlocks_ = 0;
    const uint64_t omap = Alloc(), omapTree = Alloc();
    const uint64_t rootOid = 1026;
    uint64_t nextOid = 5000;
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> map;
    uint64_t xid = 1;
    for (const auto& older : v.older) {
      std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> olderMap;
      mark_ = v.olderMapped;
      WriteTree(older, rootOid, nextOid, xid++, v.leafBytes, v.olderMapped ? map : olderMap);
      mark_ = true;
    }
    extents_.clear();
    WriteTree(v.files, rootOid, nextOid, std::max<uint64_t>(xid, 2), v.leafBytes, map, v.physical);
    nextVirtual_ = std::max(nextVirtual_, nextOid);
    // Every extent of the live tree has its reference-count record.
    std::vector<Record> refs;
    for (const auto& [block, count, owner] : extents_) {
      Record r;
      r.key.assign(8, 0);
      Put64(r.key, 0, Hdr(block, 2));
      r.value.assign(20, 0);
      Put64(r.value, 0, count | (uint64_t{1} << 60));  // a new extent
      Put64(r.value, 8, owner);
      Put32(r.value, 16, 1);
      refs.push_back(r);
    }
    std::sort(refs.begin(), refs.end(), [](const Record& a, const Record& b) {
      uint64_t ka, kb;
      std::memcpy(&ka, a.key.data(), 8);
      std::memcpy(&kb, b.key.data(), 8);
      return (ka & 0x0FFFFFFFFFFFFFFFULL) < (kb & 0x0FFFFFFFFFFFFFFFULL);
    });
    const uint64_t refTree = Alloc(), snapTree = Alloc();
    WritePhysicalTree(refTree, 15, refs);
    WritePhysicalTree(snapTree, 16, {});
    std::stable_sort(map.begin(), map.end());
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    std::vector<uint64_t> xids;
    for (const auto& [o, x, b] : map) {
      pairs.push_back({o, b});
      xids.push_back(x);
    }
    Object(omap, 0x4000000B, 0, opt_.xid);
    Put32(image_, omap * kBlock + 40, 0x40000002);
    Put32(image_, omap * kBlock + 44, 0x40000002);
    Put64(image_, omap * kBlock + 48, omapTree);
    Seal(omap);
    WriteOmapLeaf(omapTree, pairs, opt_.xid, xids);
    Object(sb, 13, 0, opt_.xid, volOid);
    const size_t b = sb * kBlock;
    std::memcpy(At(sb) + 32, "APSB", 4);
    Put32(image_, b + 36, volOid - 1026);  // index in the container's list
    Put64(image_, b + 56, 8);              // normalization-insensitive names: hashed keys
    Put64(image_, b + 88, v.allocBlocks ? v.allocBlocks : volumeBlocks_);
    // Metadata protection: version 5, class F, no key.
    Put16(image_, b + 96, 5);
    Put32(image_, b + 104, 6);
    Put16(image_, b + 112, 1);
    Put32(image_, b + 116, 2);            // the file-system tree is virtual
    Put32(image_, b + 120, 0x40000002);   // the others physical
    Put32(image_, b + 124, 0x40000002);
    Put64(image_, b + 128, omap);
    Put64(image_, b + 136, rootOid);
    Put64(image_, b + 144, refTree);
    Put64(image_, b + 152, snapTree);
    uint64_t nf = 0, nd = 0, last = 16;
    for (const File& f : v.files) {
      (f.dir ? nd : nf)++;
      last = std::max(last, f.oid + 1);
    }
    Put64(image_, b + 176, last);
    Put64(image_, b + 184, nf);
    Put64(image_, b + 192, nd);
    for (int i = 0; i < 16; ++i) image_[b + 240 + i] = static_cast<uint8_t>(volOid + i);
    Put64(image_, b + 256, v.files.empty() ? 0 : v.files.front().modified);
    Put64(image_, b + 264, v.encrypted ? 8 : 1);
    const std::string by = "apfs_gen";
    std::memcpy(At(sb) + 272, by.data(), by.size());
    Put64(image_, b + 312, 1);  // formatted in the first transaction, before every tree version
    std::memcpy(At(sb) + 704, v.name.data(), std::min<size_t>(v.name.size(), 255));
    Put32(image_, b + 960, 3);  // next document id
    Seal(sb);
    return sb;
  }

  // An empty tree of fixed 16-byte keys and 8-byte values: a free queue.
  void WriteFreeQueue(uint64_t block, uint64_t oid) {
    Object(block, 0x80000002, 9, opt_.xid, oid);
    const size_t base = block * kBlock;
    Put16(image_, base + 32, 7);  // root, leaf, fixed-size records
    const size_t toc = ((kBlock - 56 - 40) / (16 + 8 + 4) + 15) / 16 * 16 * 4;
    Put16(image_, base + 42, toc);
    FreeSpace(block, 0, kBlock - 56 - 40 - toc);
    const size_t info = base + kBlock - 40;
    Put32(image_, info, 0x0C);  // ephemeral, ghosts allowed
    Put32(image_, info + 4, kBlock);
    Put32(image_, info + 8, 16);
    Put32(image_, info + 12, 8);
    Put32(image_, info + 16, 16);
    Put32(image_, info + 20, 8);
    Put64(image_, info + 32, 1);
    Seal(block);
  }

  // The space manager: one device of whole chunks, each with its bitmap
  // and its entry in the one chunk-info block, all in the internal pool,
  // whose own bitmap is the first of its copies.
  void WriteSpaceman(uint64_t sm, uint64_t ipBitmap, uint64_t ipBase, uint64_t ipBlocks, uint64_t chunks,
                     const uint64_t fqOid[2]) {
    const uint64_t cib = ipBase + chunks;
    uint64_t freeTotal = 0;
    Object(cib, 0x40000007, 0, opt_.xid);
    Put32(image_, cib * kBlock + 36, chunks);
    for (uint64_t c = 0; c < chunks; ++c) {
      const uint64_t first = c * kBlocksPerChunk;
      const uint64_t count = std::min<uint64_t>(kBlocksPerChunk, opt_.blocks - first);
      uint64_t free = 0;
      for (uint64_t i = 0; i < count; ++i) {
        if (used_[first + i]) image_[(ipBase + c) * kBlock + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        else ++free;
      }
      freeTotal += free;
      const size_t e = cib * kBlock + 40 + 32 * c;
      Put64(image_, e, opt_.xid);
      Put64(image_, e + 8, first);
      Put32(image_, e + 16, count);
      Put32(image_, e + 20, free);
      Put64(image_, e + 24, ipBase + c);
    }
    Seal(cib);
    for (uint64_t i = 0; i <= chunks; ++i) image_[ipBitmap * kBlock + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    Object(sm, 0x80000005, 0, opt_.xid, kSpaceman);
    const size_t b = sm * kBlock;
    Put32(image_, b + 32, kBlock);
    Put32(image_, b + 36, kBlocksPerChunk);
    Put32(image_, b + 40, kChunksPerCib);
    Put32(image_, b + 44, (kBlock - 40) / 8);  // chunk-info blocks per address block
    Put64(image_, b + 48, opt_.blocks);
    Put64(image_, b + 56, chunks);
    Put32(image_, b + 64, 1);
    Put64(image_, b + 72, freeTotal);
    Put32(image_, b + 80, kSmAddresses);
    Put32(image_, b + 48 + 48 + 32, kSmAddresses + 8);  // the second device's (none)
    Put32(image_, b + 148, kIpBitmapBlocks);  // bitmap copies per bitmap block
    Put64(image_, b + 152, ipBlocks);
    Put32(image_, b + 160, 1);
    Put32(image_, b + 164, kIpBitmapBlocks);
    Put64(image_, b + 168, ipBitmap);
    Put64(image_, b + 176, ipBase);
    for (int i = 0; i < 2; ++i) {
      Put64(image_, b + 200 + 40 * i + 8, fqOid[i]);
      // Tree node limit: one for the pool's queue; the main queue's grows
      // with the container, one node up to 4096 blocks, then at least
      // three and one per 4096 blocks begun (apfsck's limit for containers
      // up to 32768 blocks).
      const uint64_t main = opt_.blocks <= 4096 ? 1 : std::max<uint64_t>(3, (opt_.blocks + 4095) / 4096);
      Put16(image_, b + 200 + 40 * i + 24, i == 0 ? 1 : main);
    }
    // The internal pool's bitmap: copy 0 in use, the other copies a free list.
    Put16(image_, b + 320, 1);
    Put16(image_, b + 322, kIpBitmapBlocks - 1);
    Put32(image_, b + 324, kSmXid);
    Put32(image_, b + 328, kSmXid + 8);
    Put32(image_, b + 332, kSmXid + 16);
    Put64(image_, b + kSmXid, opt_.xid);
    Put16(image_, b + kSmXid + 8, 0);
    for (uint32_t i = 0; i < kIpBitmapBlocks; ++i)
      Put16(image_, b + kSmXid + 16 + 2 * i, i == 0 || i + 1 == kIpBitmapBlocks ? 0xFFFF : i + 1);
    Put64(image_, b + kSmAddresses, cib);
    Seal(sm);
  }

  static constexpr uint64_t kSpaceman = 1024, kReaper = 1025;
  // Checkpoint data area blocks; the internal pool's bitmap copies.
  static constexpr uint64_t kDataBlocks = 8;
  static constexpr uint32_t kIpBitmapBlocks = 16;
  static constexpr uint64_t kBlocksPerChunk = kBlock * 8, kChunksPerCib = (kBlock - 40) / 32;
  // Where the space manager keeps its pool bitmap's transaction, index and
  // free list, and its chunk-info block addresses.
  static constexpr uint32_t kSmXid = 336, kSmAddresses = 384;
  // Children of one index node: their keys are at most a few dozen bytes.
  static constexpr size_t kFanOut = 60;
  Options opt_;
  Bytes image_;
  uint64_t next_ = 0;
  std::vector<bool> used_;
  bool mark_ = true;  // whether blocks allocated are marked in use
  uint64_t volumeBlocks_ = 0;  // blocks allocated since the count was last reset
  uint64_t nextOid_ = 0, nextVirtual_ = 0;
  std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> extents_;  // block, blocks, owner
};

}  // namespace apfs_gen
