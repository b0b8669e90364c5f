#pragma once
// Writes small APFS containers for the tests, from Apple's public reference
// of the format: a container superblock (with copies in its checkpoint
// descriptor area), the container object map naming each volume superblock,
// and per volume an object map and a file-system tree of inode, directory
// and file-extent records over an index node and several leaves. Older
// versions of the tree root can be kept in the volume's object map, the way
// snapshots keep them. Every object carries its Fletcher-64 checksum.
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
  uint64_t allocBlocks = 100;             // blocks the volume superblock says it holds
  bool encrypted = false;
  // The tree's child pointers are physical block numbers (tree flag 16):
  // only the root is looked up in the object map.
  bool physical = false;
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
  // after the space manager).
  uint64_t dataStart = 0;
  uint64_t blocks = 1024;  // container size
  uint64_t xid = 10;
  // Transaction ids of container superblock copies in the descriptor area;
  // a copy whose id is in noVolumes names no volume.
  std::vector<uint64_t> copies;
  std::vector<uint64_t> noVolumes;
  // Blocks of the checkpoint descriptor area (from block 1); the space
  // manager follows it, and everything else comes after that.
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
    next_ = std::max<uint64_t>(opt_.descBlocks + 2, opt_.dataStart);  // superblock, descriptor area, space manager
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
    for (const LooseLeaf& l : opt_.loose) {
      if (l.block >= opt_.blocks) throw std::runtime_error("apfs_gen: loose leaf outside the container");
      WriteNode(l.block, 90000 + l.block, false, 0, Records(l.files, true, false), l.xid);
    }
    WriteNx(0, opt_.xid, nxOmap, volOids);
    // The descriptor area begins with the checkpoint map of the newest
    // checkpoint (no ephemeral objects: an empty, last map) and its
    // superblock copy.
    Object(1, 0x4000000C, 0, opt_.xid);
    Put32(image_, 1 * kBlock + 32, 1);
    // One ephemeral object, the space manager, kept in the data area; it
    // describes no chunks (readers that check allocation find it there).
    Put32(image_, 1 * kBlock + 36, 1);
    Put32(image_, 1 * kBlock + 40, 0x80000005);
    Put32(image_, 1 * kBlock + 48, kBlock);
    Put64(image_, 1 * kBlock + 64, kSpaceman);
    const uint64_t sm = opt_.descBlocks + 1;
    Put64(image_, 1 * kBlock + 72, sm);
    Seal(1);
    Object(sm, 0x80000005, 0, opt_.xid, kSpaceman);
    Put32(image_, sm * kBlock + 32, kBlock);
    Seal(sm);
    WriteNx(2, opt_.xid, nxOmap, volOids);
    uint64_t at = 3;
    for (uint64_t x : opt_.copies) {
      const bool none = std::find(opt_.noVolumes.begin(), opt_.noVolumes.end(), x) != opt_.noVolumes.end();
      WriteNx(at++, x, nxOmap, none ? std::vector<uint64_t>{} : volOids);
    }
    return image_;
  }

  // Where each file's extents and inode went (tests look at them).
  std::map<uint64_t, uint64_t> firstBlock;

 private:
  uint64_t Alloc(uint64_t n = 1) {
    const uint64_t b = next_;
    next_ += n;
    if (next_ > opt_.blocks) throw std::runtime_error("apfs_gen: container too small");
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
    // The next transaction follows the newest one written.
    Put64(image_, block * kBlock + 96, std::max(xid, opt_.xid) + 1);
    for (int i = 0; i < 16; ++i) image_[block * kBlock + 72 + i] = static_cast<uint8_t>(0xA0 + i);
    Put32(image_, block * kBlock + 104, opt_.descBlocks);  // the space manager's block follows
    Put64(image_, block * kBlock + 112, 1);   // descriptor base
    // The data area: one block right after the descriptor area, holding the
    // one ephemeral object, the space manager.
    Put32(image_, block * kBlock + 108, 1);
    Put64(image_, block * kBlock + 120, opt_.descBlocks + 1);
    Put32(image_, block * kBlock + 128, 2);   // next free descriptor block
    Put32(image_, block * kBlock + 148, 1);   // the newest checkpoint's data: one block from the start
    Put32(image_, block * kBlock + 136, 0);   // the newest checkpoint from the area's start: map at 1, superblock at 2
    Put32(image_, block * kBlock + 140, 2);
    Put64(image_, block * kBlock + 152, kSpaceman);
    Put64(image_, block * kBlock + 160, omap);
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
    root.dirRecord = false;
    std::vector<const File*> all;
    if (withRoot) all.push_back(&root);
    for (const File& f : files) all.push_back(&f);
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
        Put32(v, 56, 1);
        Put16(v, 80, f->dir ? 0x41ED : 0x81A4);
        std::vector<std::pair<uint8_t, Bytes>> fields;
        if (f->nameField) {
          Bytes n(f->name.begin(), f->name.end());
          n.push_back(0);
          fields.push_back({4, n});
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
          fields.push_back({8, ds});
        }
        if (holes) {
          Put64(v, 48, 0x200);
          Bytes sb(8, 0);
          Put64(sb, 0, holes);
          fields.push_back({13, sb});
        }
        Bytes x(4 + 4 * fields.size(), 0);
        Put16(x, 0, fields.size());
        size_t used = 0;
        for (size_t i = 0; i < fields.size(); ++i) {
          x[4 + 4 * i] = fields[i].first;
          Put16(x, 4 + 4 * i + 2, fields[i].second.size());
        }
        for (const auto& [t, d] : fields) {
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
        Put32(dr.key, 8, (f->name.size() + 1) | (0x1234u << 10));
        dr.key.insert(dr.key.end(), f->name.begin(), f->name.end());
        dr.key.push_back(0);
        dr.value.assign(18, 0);
        Put64(dr.value, 0, f->oid);
        Put64(dr.value, 8, f->created);
        Put16(dr.value, 16, f->dir ? 4 : 8);
        r.push_back(dr);
      }
      // File extents.
      if (!f->dir && withData && !f->data.empty()) {
        std::vector<Run> runs = f->runs;
        if (runs.empty()) runs.push_back({0, f->data.size()});
        for (const Run& run : runs) {
          const uint64_t blocks = (run.length + kBlock - 1) / kBlock;
          const uint64_t b = Alloc(blocks + 1);  // a free block after each run fragments the file
          std::memcpy(At(b), f->data.data() + run.offset, run.length);
          if (!firstBlock.count(f->oid)) firstBlock[f->oid] = b;
          Record e;
          e.key.assign(16, 0);
          Put64(e.key, 0, Hdr(f->oid, 8));
          Put64(e.key, 8, run.offset);
          e.value.assign(24, 0);
          Put64(e.value, 0, blocks * kBlock);
          Put64(e.value, 8, b);
          r.push_back(e);
        }
      }
    }
    // Tree order: identifier, then record type, then the key's remaining bytes.
    std::stable_sort(r.begin(), r.end(), [](const Record& a, const Record& b) {
      uint64_t ka, kb;
      std::memcpy(&ka, a.key.data(), 8);
      std::memcpy(&kb, b.key.data(), 8);
      if ((ka & 0x0FFFFFFFFFFFFFFFULL) != (kb & 0x0FFFFFFFFFFFFFFFULL))
        return (ka & 0x0FFFFFFFFFFFFFFFULL) < (kb & 0x0FFFFFFFFFFFFFFFULL);
      if ((ka >> 60) != (kb >> 60)) return (ka >> 60) < (kb >> 60);
      return std::lexicographical_compare(a.key.begin() + 8, a.key.end(), b.key.begin() + 8, b.key.end());
    });
    return r;
  }

  // A node of variable-size records; root nodes end in the tree information.
  void WriteNode(uint64_t block, uint64_t oid, bool root, uint16_t level, const std::vector<Record>& recs,
                 uint64_t xid, const TreeCounts& counts = {}) {
    Object(block, root ? 2 : 3, 14, xid, oid);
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
      Put32(image_, valEnd, 0);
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
    if (leaves.size() == 1) {
      WriteNode(rootBlock, rootOid, true, 0, leaves[0], xid, counts);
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

  uint64_t WriteVolume(const Volume& v, uint64_t volOid) {
    const uint64_t sb = Alloc(), omap = Alloc(), omapTree = Alloc();
    const uint64_t rootOid = 1026;
    uint64_t nextOid = 5000;
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> map;
    uint64_t xid = 1;
    for (const auto& older : v.older) WriteTree(older, rootOid, nextOid, xid++, v.leafBytes, map);
    WriteTree(v.files, rootOid, nextOid, std::max<uint64_t>(xid, 2), v.leafBytes, map, v.physical);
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
    std::memcpy(At(sb) + 32, "APSB", 4);
    Put64(image_, sb * kBlock + 88, v.allocBlocks);
    Put64(image_, sb * kBlock + 128, omap);
    Put64(image_, sb * kBlock + 136, rootOid);
    uint64_t nf = 0, nd = 0;
    for (const File& f : v.files) (f.dir ? nd : nf)++;
    Put64(image_, sb * kBlock + 184, nf);
    Put64(image_, sb * kBlock + 192, nd);
    for (int i = 0; i < 16; ++i) image_[sb * kBlock + 240 + i] = static_cast<uint8_t>(volOid + i);
    Put64(image_, sb * kBlock + 264, v.encrypted ? 8 : 1);
    std::memcpy(At(sb) + 704, v.name.data(), std::min<size_t>(v.name.size(), 255));
    Seal(sb);
    return sb;
  }

  static constexpr uint64_t kSpaceman = 1024;
  // Children of one index node: their keys are at most a few dozen bytes.
  static constexpr size_t kFanOut = 60;
  Options opt_;
  Bytes image_;
  uint64_t next_ = 0;
};

}  // namespace apfs_gen
