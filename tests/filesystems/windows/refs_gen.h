#pragma once
// A test-only ReFS writer. No tool here makes ReFS volumes, so this one lays
// out small volumes of both generations: the volume header and its copy, the
// superblock at cluster 30 and its copies at the end, two checkpoints, the
// container table (newer generation, with virtual clusters that really differ
// from real ones past the first band), the object table, the volume
// information table, one directory table per folder with file, subdirectory
// and own-record rows, attribute tables with runs, and deleted rows left in
// the free space of the nodes the way a system leaves them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace refs_gen {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put32(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline Bytes Utf16(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(0);
  }
  return b;
}
inline size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }

// A row: 16-byte header, the key, then the value, each 8-aligned.
inline Bytes Row(const Bytes& key, const Bytes& value) {
  const size_t voff = 16 + Align8(key.size());
  Bytes r(voff + Align8(value.size()), 0);
  Put32(r, 0, r.size());
  Put16(r, 4, 16);
  Put16(r, 6, key.size());
  Put16(r, 10, voff);
  Put16(r, 12, value.size());
  std::copy(key.begin(), key.end(), r.begin() + 16);
  std::copy(value.begin(), value.end(), r.begin() + static_cast<long>(voff));
  return r;
}

struct NodeRow {
  Bytes bytes;
  bool deleted = false;  // written into the node but left out of its key index
};

// A node: the index root (root[0..3] is its size), a 32-byte index header,
// the rows one after another and the key index after them, so every deleted
// row lies in the free space between the data area and the key index.
inline Bytes Node(Bytes root, const std::vector<NodeRow>& rows, uint8_t level, uint8_t flags) {
  Put32(root, 0, root.size());
  Bytes n = root;
  const size_t h = n.size();
  n.resize(h + 32, 0);
  std::vector<uint32_t> keys;
  for (const NodeRow& r : rows) {
    if (!r.deleted) keys.push_back(static_cast<uint32_t>(n.size() - h));
    n.insert(n.end(), r.bytes.begin(), r.bytes.end());
  }
  const size_t keyIndex = n.size() - h;
  Put32(n, h + 0, 32);
  Put32(n, h + 4, keyIndex);
  n[h + 12] = level;
  n[h + 13] = flags;
  Put32(n, h + 16, keyIndex);
  Put32(n, h + 20, keys.size());
  for (uint32_t k : keys) {
    n.resize(n.size() + 4, 0);
    Put32(n, n.size() - 4, k);
  }
  return n;
}

struct Stream {
  std::string name;
  Bytes data;
};

// A run left in an extent table's free space: offsets and counts in clusters.
struct StaleRun {
  uint32_t fileOffset = 0;
  int64_t block = 0;  // virtual cluster
  uint32_t count = 0;
};

struct File {
  std::string name;
  Bytes data;
  bool deleted = false;  // its row lies in the directory page's free space
  uint32_t attributes = 0x20;
  std::array<uint64_t, 4> times{132000000000000000ULL, 132000000010000000ULL, 132000000020000000ULL,
                                132000000030000000ULL};
  std::vector<Stream> streams;  // named data streams
  Bytes ea;                     // a resident $EA attribute (none when empty)
  int fragments = 1;            // runs, with a cluster of junk between them
  bool hole = false;            // a one-cluster hole (block 0) after the first run
  bool externalRuns = false;    // runs in a page of their own under a level-1 table
  bool noDataSize = false;      // the data attribute records neither size nor allocation
  std::vector<StaleRun> staleRuns;
  // Set by Build.
  int64_t record = 0;
};

struct Dir {
  std::string name;  // empty for the root
  int64_t id = 0x600;
  int64_t parent = 0x600;
  bool deleted = false;  // its row in the parent lies in free space
  bool lost = false;     // the object table no longer names it
  bool split = false;    // its rows go into two leaves under a level-1 root
  std::vector<File> files;
  int64_t atCluster = -1;  // real cluster of its (first) page; -1: the next free one
  // Set by Build: real clusters of its leaf pages.
  std::vector<int64_t> pages;
};

struct Options {
  int version = 3;  // 1 or 3
  int bytesPerSector = 512;
  int sectorsPerCluster = 8;  // newer generation only; the older one has 16 KiB clusters
  int64_t clusters = 512;
  std::string label = "QMREFS";
  int64_t bandClusters = 64;    // newer generation: clusters per container band
  uint32_t headerClusterField = 0;  // older generation: what its header's cluster field says
  uint8_t minor = 0;
};

class Volume {
 public:
  Options opt;
  std::vector<Dir> dirs;  // dirs[0] is the root (id 0x600)
  Bytes image;
  int64_t freeBytes = 0;  // what the container table's counts leave free
  int64_t superblockCluster = 30;

  explicit Volume(Options o) : opt(o) {
    Dir root;
    dirs.push_back(root);
  }
  bool V1() const { return opt.version <= 1; }
  int64_t ClusterBytes() const { return V1() ? 16384 : int64_t{opt.bytesPerSector} * opt.sectorsPerCluster; }
  int64_t Spc() const { return ClusterBytes() / opt.bytesPerSector; }
  int64_t PageClusters() const { return std::max<int64_t>(1, 16384 / ClusterBytes()); }
  int64_t PageBytes() const { return PageClusters() * ClusterBytes(); }
  int HeaderSize() const { return V1() ? 48 : 80; }
  int Shift() const { return V1() ? 0 : 4; }
  // Virtual cluster of a real one: band k of real clusters answers at 2k bands.
  int64_t Virt(int64_t real) const { return V1() ? real : real + (real / opt.bandClusters) * opt.bandClusters; }
  int64_t Sectors() const { return opt.clusters * Spc(); }

  // Byte offset of a real cluster in the image.
  size_t At(int64_t cluster) const { return static_cast<size_t>(cluster * ClusterBytes()); }

  void Build() {
    image.assign(static_cast<size_t>(opt.clusters * ClusterBytes()), 0);
    used_.assign(static_cast<size_t>(opt.clusters), false);
    const int64_t pc = PageClusters();
    next_ = superblockCluster + pc;
    Mark(0, 1);
    Mark(superblockCluster, pc);
    // The superblock copies and the header copy at the end.
    Mark(opt.clusters - 3, 3);
    const int64_t cp1 = Page(), cp2 = Page();
    int64_t cont1 = 0, cont2 = 0, alloc = 0;
    if (!V1()) cont1 = Page(), cont2 = Page();
    else alloc = Page();
    const int64_t objects = Page();
    const int64_t volinfo = Page();
    int64_t record = 0x1000;
    for (Dir& d : dirs) {
      d.pages.clear();
      if (d.atCluster >= 0) {
        d.pages.push_back(d.atCluster);
        Mark(d.atCluster, pc);
      } else {
        d.pages.push_back(Page());
      }
      if (d.split) d.pages.push_back(Page()), splitRoots_[d.id] = Page();
      for (File& f : d.files) {
        f.record = record++;
        if (f.externalRuns) runPages_[f.record] = Page();
      }
    }
    // Data after every page.
    next_ = std::max(next_, (next_ + pc - 1) / pc * pc);
    for (Dir& d : dirs)
      for (File& f : d.files) {
        runs_[{f.record, ""}] = Allocate(f, f.data, f.fragments, f.hole);
        for (Stream& s : f.streams) runs_[{f.record, s.name}] = Allocate(f, s.data, 1, false);
      }

    // Directory tables.
    for (Dir& d : dirs) WriteDirectory(d);
    // Object table and volume information.
    std::vector<NodeRow> objRows;
    for (const Dir& d : dirs)
      if (!d.lost) objRows.push_back({ObjectRow(d.id, Virt(d.split ? splitRoots_.at(d.id) : d.pages[0])), false});
    objRows.push_back({ObjectRow(0x500, Virt(volinfo)), false});
    std::sort(objRows.begin(), objRows.end(),
              [](const NodeRow& a, const NodeRow& b) { return Key64(a.bytes, 8) < Key64(b.bytes, 8); });
    WritePage(objects, Virt(objects), 2, Node(Bytes(32), objRows, 0, 0));
    Bytes labelKey(8, 0), infoKey(8, 0), info(168, 0);
    Put64(labelKey, 0, 0x510);
    Put64(infoKey, 0, 0x520);
    info[128] = static_cast<uint8_t>(opt.version);
    info[129] = opt.minor;
    Put64(info, 160, 132500000000000000ULL);
    WritePage(volinfo, Virt(volinfo), 0x500,
              Node(Bytes(32), {{Row(labelKey, Utf16(opt.label)), false}, {Row(infoKey, info), false}}, 0, 0));
    if (V1()) {
      Bytes k(8, 0), v(32, 0);
      WritePage(alloc, alloc, 0x20, Node(Bytes(32), {{Row(k, v), false}}, 0, 0));
    }

    // Container table: one row per band with the clusters used in it.
    int64_t usedTotal = 0;
    if (!V1()) {
      std::vector<NodeRow> rows;
      const bool small = ClusterBytes() == 4096;
      for (int64_t k = 0; k * opt.bandClusters < opt.clusters; ++k) {
        int64_t inUse = 0;
        for (int64_t c = k * opt.bandClusters; c < std::min(opt.clusters, (k + 1) * opt.bandClusters); ++c)
          inUse += used_[static_cast<size_t>(c)] ? 1 : 0;
        usedTotal += inUse;
        Bytes key(16, 0), value(208, 0);
        Put64(key, 0, static_cast<uint64_t>(k));
        // Fields are placed from the key's start; the value continues it.
        Bytes whole(224, 0);
        Put64(whole, 0, static_cast<uint64_t>(k));
        Put64(whole, 32, static_cast<uint64_t>(inUse));
        Put64(whole, small ? 144 : 208, static_cast<uint64_t>(k * opt.bandClusters));
        Put64(whole, small ? 152 : 216, static_cast<uint64_t>(opt.bandClusters));
        std::copy(whole.begin(), whole.begin() + 16, key.begin());
        std::copy(whole.begin() + 16, whole.end(), value.begin());
        rows.push_back({Row(key, value), false});
      }
      WritePage(cont1, cont1, 0xB, Node(Bytes(32), rows, 0, 0));
      WritePage(cont2, cont2, 0xC, Node(Bytes(32), rows, 0, 0));
      freeBytes = (Sectors() - usedTotal * Spc()) * opt.bytesPerSector;
    }

    // Checkpoints and superblocks.
    std::map<int, int64_t> slots;
    if (V1()) slots = {{0, objects}, {1, alloc}};
    else slots = {{0, Virt(objects)}, {5, Virt(objects)}, {7, cont1}, {8, cont2}};
    for (int64_t cp : {cp1, cp2}) {
      Bytes p(static_cast<size_t>(PageBytes()), 0);
      const size_t countAt = static_cast<size_t>(HeaderSize() + (V1() ? 40 : 64));
      Put32(p, countAt, 13);
      for (int i = 0; i < 13; ++i) {
        Put32(p, countAt + 4 + 4 * static_cast<size_t>(i), 0x200 + 8 * static_cast<uint64_t>(i));
        Put64(p, 0x200 + 8 * static_cast<size_t>(i), slots.count(i) ? static_cast<uint64_t>(slots[i]) : 0);
      }
      PageHeader(p, "CHKP", cp, 1);
      Place(cp, p);
    }
    for (int64_t at : {superblockCluster, opt.clusters - 3, opt.clusters - 2}) {
      Bytes p(static_cast<size_t>(PageBytes()), 0);
      Put32(p, static_cast<size_t>(HeaderSize() + 32), 0x180);
      Put64(p, 0x180, static_cast<uint64_t>(cp1));
      Put64(p, 0x188, static_cast<uint64_t>(cp2));
      PageHeader(p, "SUPB", at, 0);
      Place(at, p);
    }

    // The volume header and its copy in the last sector.
    Bytes h(static_cast<size_t>(opt.bytesPerSector), 0);
    h[0] = 0xEB;
    h[1] = 0x52;
    h[2] = 0x90;
    std::memcpy(&h[3], "ReFS", 4);
    std::memcpy(&h[16], "FSRS", 4);
    Put64(h, 24, static_cast<uint64_t>(Sectors()));
    Put32(h, 32, static_cast<uint64_t>(opt.bytesPerSector));
    Put32(h, 36, V1() ? opt.headerClusterField : static_cast<uint32_t>(Spc()));
    h[40] = static_cast<uint8_t>(opt.version);
    h[41] = opt.minor;
    std::copy(h.begin(), h.end(), image.begin());
    std::copy(h.begin(), h.end(), image.end() - opt.bytesPerSector);
  }

  // Real cluster of the page a file's row lies in.
  int64_t PageOf(const Dir& d, size_t fileIndex) const {
    return d.split && fileIndex >= d.files.size() / 2 ? d.pages[1] : d.pages[0];
  }

 private:
  std::vector<bool> used_;
  int64_t next_ = 0;
  std::map<int64_t, int64_t> splitRoots_, runPages_;
  // Runs of a stream: (virtual block or 0, count) in file order.
  std::map<std::pair<int64_t, std::string>, std::vector<std::pair<int64_t, int64_t>>> runs_;

  static uint64_t Key64(const Bytes& row, size_t off) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | row.at(16 + off + static_cast<size_t>(i));
    return v;
  }
  void Mark(int64_t c, int64_t n) {
    for (int64_t i = c; i < c + n && i < opt.clusters; ++i) used_.at(static_cast<size_t>(i)) = true;
  }
  int64_t Page() {
    while (next_ + PageClusters() <= opt.clusters &&
           std::any_of(used_.begin() + next_, used_.begin() + next_ + PageClusters(), [](bool u) { return u; }))
      next_ += PageClusters();
    if (next_ + PageClusters() > opt.clusters) throw std::runtime_error("volume too small for its pages");
    const int64_t c = next_;
    Mark(c, PageClusters());
    next_ += PageClusters();
    return c;
  }
  int64_t Cluster() {
    while (next_ < opt.clusters && used_[static_cast<size_t>(next_)]) ++next_;
    if (next_ >= opt.clusters) throw std::runtime_error("volume too small for its data");
    Mark(next_, 1);
    return next_++;
  }
  // Places the bytes into fresh clusters and returns the runs (virtual
  // blocks), split where the virtual numbering jumps.
  std::vector<std::pair<int64_t, int64_t>> Allocate(File& f, Bytes& data, int fragments, bool hole) {
    (void)f;
    const int64_t cb = ClusterBytes();
    const int64_t n = (static_cast<int64_t>(data.size()) + cb - 1) / cb;
    std::vector<std::pair<int64_t, int64_t>> runs;
    const int64_t per = std::max<int64_t>(1, (n + fragments - 1) / std::max(1, fragments));
    for (int64_t i = 0; i < n;) {
      const int64_t take = std::min(per, n - i);
      int64_t start = -1, last = -1;
      for (int64_t k = 0; k < take; ++k, ++i) {
        const int64_t c = Cluster();
        if (hole && runs.size() == 1 && k == 0) {
          // The cluster read as a hole holds junk the reader must not return.
          std::fill_n(image.begin() + static_cast<long>(At(c)), cb, 0xEE);
          std::fill(data.begin() + i * cb, data.begin() + std::min<int64_t>((i + 1) * cb, data.size()), 0);
          runs.push_back({0, 1});
          start = -1;
          continue;
        }
        std::copy(data.begin() + i * cb, data.begin() + std::min<int64_t>((i + 1) * cb, data.size()),
                  image.begin() + static_cast<long>(At(c)));
        if (start >= 0 && c == last + 1 && Virt(c) == Virt(last) + 1) {
          runs.back().second++;
        } else {
          runs.push_back({Virt(c), 1});
          start = c;
        }
        last = c;
      }
      // A cluster of junk between fragments.
      if (i < n && fragments > 1) std::fill_n(image.begin() + static_cast<long>(At(Cluster())), cb, 0xAB);
    }
    return runs;
  }

  void PageHeader(Bytes& p, const char* sig, int64_t block, int64_t table) const {
    if (V1()) {
      Put64(p, 0, static_cast<uint64_t>(block));
      Put64(p, 24, static_cast<uint64_t>(table));
      Put64(p, 32, 1);
    } else {
      std::memcpy(&p[0], sig, 4);
      Put64(p, 32, static_cast<uint64_t>(block));
      Put64(p, 72, static_cast<uint64_t>(table));
    }
  }
  void Place(int64_t cluster, const Bytes& p) {
    const size_t at = At(cluster);
    if (at >= image.size()) return;
    // The copies near the end may reach past it: what fits is written.
    std::copy_n(p.begin(), std::min(p.size(), image.size() - at), image.begin() + static_cast<long>(at));
  }
  void WritePage(int64_t real, int64_t block, int64_t table, const Bytes& node) {
    Bytes p(static_cast<size_t>(PageBytes()), 0);
    if (node.size() + static_cast<size_t>(HeaderSize()) > p.size()) throw std::runtime_error("page overflow");
    std::copy(node.begin(), node.end(), p.begin() + HeaderSize());
    PageHeader(p, "MSB+", block, table);
    Place(real, p);
  }

  Bytes ObjectRow(int64_t id, int64_t block) const {
    Bytes key(16, 0), value(V1() ? 16 : 40, 0);
    Put64(key, 8, static_cast<uint64_t>(id));
    Put64(value, V1() ? 0 : 32, static_cast<uint64_t>(block));
    return Row(key, value);
  }
  void PutTimes(Bytes& v, size_t at, const std::array<uint64_t, 4>& t) const {
    for (size_t i = 0; i < 4; ++i) Put64(v, at + 8 * i, t[i]);
  }
  Bytes AttributeKey(uint16_t type, const std::string& name) const {
    Bytes k(static_cast<size_t>(12 + Shift()), 0);
    Put16(k, static_cast<size_t>(8 + Shift()), type);
    const Bytes n = Utf16(name);
    k.insert(k.end(), n.begin(), n.end());
    return k;
  }
  Bytes ExtentRow(uint32_t fileOffset, int64_t block, uint32_t count) const {
    if (V1()) {
      Bytes key(8, 0), value(16, 0);
      Put32(key, 0, fileOffset);
      Put32(value, 0, count);
      Put64(value, 8, static_cast<uint64_t>(block));
      return Row(key, value);
    }
    Bytes r(24, 0);
    Put64(r, 0, static_cast<uint64_t>(block));
    Put32(r, 12, fileOffset);
    Put32(r, 20, count);
    return r;
  }
  Bytes DataAttribute(const File& f, const std::string& name, int64_t size) {
    const auto& runs = runs_.at({f.record, name});
    std::vector<NodeRow> ext;
    uint32_t off = 0;
    for (const auto& [block, count] : runs) {
      ext.push_back({ExtentRow(off, block, static_cast<uint32_t>(count)), false});
      off += static_cast<uint32_t>(count);
    }
    if (name.empty())
      for (const StaleRun& s : f.staleRuns) ext.push_back({ExtentRow(s.fileOffset, s.block, s.count), true});
    Bytes root(64, 0);
    Put16(root, 4, 16);
    if (!f.noDataSize || !name.empty()) {
      Put64(root, static_cast<size_t>(16 + 20 + Shift()), static_cast<uint64_t>(size));
      Put64(root, static_cast<size_t>(16 + 12 + Shift()),
            static_cast<uint64_t>(off * ClusterBytes()));
    }
    Bytes value;
    if (name.empty() && f.externalRuns) {
      const int64_t page = runPages_.at(f.record);
      WritePage(page, Virt(page), 0x900, Node(Bytes(32), ext, 0, 0));
      Bytes k(8, 0), v(8, 0);
      Put64(v, 0, static_cast<uint64_t>(Virt(page)));
      value = Node(root, {{Row(k, v), false}}, 1, 0);
    } else {
      value = Node(root, ext, 0, 0);
    }
    return Row(AttributeKey(0x80, name), value);
  }
  Bytes FileRowBytes(const File& f) {
    std::vector<NodeRow> attrs;
    if (!f.ea.empty()) {
      Bytes v(12, 0);
      Put32(v, 4, f.ea.size());
      v.insert(v.end(), f.ea.begin(), f.ea.end());
      attrs.push_back({Row(AttributeKey(0xE0, ""), v), false});
    }
    attrs.push_back({DataAttribute(f, "", static_cast<int64_t>(f.data.size())), false});
    for (const Stream& s : f.streams)
      attrs.push_back({DataAttribute(f, s.name, static_cast<int64_t>(s.data.size())), false});
    Bytes root(112, 0);
    Put16(root, 4, 16);
    PutTimes(root, 16, f.times);
    Put32(root, 16 + 32, f.attributes);
    if (V1()) {
      Put64(root, 16 + 48, static_cast<uint64_t>(f.record));
      Put64(root, 16 + 64, f.data.size());
    } else {
      Put64(root, 16 + 48, f.data.size());
      Put64(root, 16 + 88, static_cast<uint64_t>(f.record));
    }
    Bytes key(4, 0);
    Put32(key, 0, 0x10030);
    const Bytes n = Utf16(f.name);
    key.insert(key.end(), n.begin(), n.end());
    return Row(key, Node(root, attrs, 0, 0));
  }
  Bytes SubdirRowBytes(const Dir& s) const {
    Bytes key(4, 0);
    Put32(key, 0, 0x20030);
    const Bytes n = Utf16(s.name);
    key.insert(key.end(), n.begin(), n.end());
    Bytes v(48, 0);
    Put64(v, V1() ? 0 : 8, static_cast<uint64_t>(s.id));
    PutTimes(v, 16, {131000000000000000ULL, 131000000010000000ULL, 131000000020000000ULL, 131000000030000000ULL});
    return Row(key, v);
  }
  Bytes SelfRowBytes(const Dir& d) const {
    Bytes link(16 + 82, 0);
    Put16(link, 8, 16);
    Put64(link, 16 + (V1() ? 0 : 8), static_cast<uint64_t>(d.parent));
    Put16(link, 16 + 72, d.name.size());
    const Bytes n = Utf16(d.name);
    link.insert(link.end(), n.begin(), n.end());
    Bytes lkey(16, 0);
    Put16(lkey, 8, 0x38);
    Bytes root(64, 0);
    Put16(root, 4, 16);
    PutTimes(root, 16, {131000000000000000ULL, 131000000010000000ULL, 131000000020000000ULL, 131000000030000000ULL});
    Put32(root, 16 + 32, 0x10);
    Bytes key(4, 0);
    Put32(key, 0, 0x10);
    return Row(key, Node(root, {{Row(lkey, link), false}}, 0, 0));
  }
  void WriteDirectory(const Dir& d) {
    std::vector<NodeRow> first, second;
    if (d.id != 0x600) first.push_back({SelfRowBytes(d), false});
    for (const Dir& s : dirs)
      if (s.id != 0x600 && s.parent == d.id) first.push_back({SubdirRowBytes(s), s.deleted || s.lost});
    for (size_t i = 0; i < d.files.size(); ++i) {
      NodeRow r{FileRowBytes(d.files[i]), d.files[i].deleted};
      (d.split && i >= d.files.size() / 2 ? second : first).push_back(r);
    }
    WritePage(d.pages[0], Virt(d.pages[0]), d.id, Node(Bytes(32), first, 0, 0));
    if (!d.split) return;
    WritePage(d.pages[1], Virt(d.pages[1]), d.id, Node(Bytes(32), second, 0, 0));
    std::vector<NodeRow> inner;
    for (int64_t p : d.pages) {
      Bytes k(8, 0), v(8, 0);
      Put64(v, 0, static_cast<uint64_t>(Virt(p)));
      inner.push_back({Row(k, v), false});
    }
    const int64_t root = splitRoots_.at(d.id);
    WritePage(root, Virt(root), d.id, Node(Bytes(32), inner, 1, 0));
  }
};

}  // namespace refs_gen
