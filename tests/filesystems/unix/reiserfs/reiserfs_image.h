#pragma once
// Writes a ReiserFS tree into a volume that mkreiserfs made (its superblock,
// bitmap and journal area are real): stat data of both versions, directory
// items with r5-hashed, sorted entries, direct items (tails), indirect items
// (with holes), data blocks and their bitmap bits, a two-level tree, and a
// journal transaction (descriptor, logged blocks, commit). No Debian tool
// fills a ReiserFS volume without the kernel, so the tests build their trees
// here from the format's public description.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace reiser_gen {

enum Type : uint8_t { SD = 0, INDIRECT = 1, DIRECT = 2, DIRENTRY = 3 };

inline void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t Get(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t{b.at(at + i)} << (8 * i);
  return v;
}

// The r5 hash of a name, as directory entries are sorted by it.
inline uint32_t R5(const std::string& name) {
  uint32_t a = 0;
  for (char ch : name) {
    const signed char c = static_cast<signed char>(ch);
    a += static_cast<uint32_t>(static_cast<int32_t>(c) << 4);
    a += static_cast<uint32_t>(static_cast<int32_t>(c) >> 4);
    a *= 11;
  }
  return a;
}
inline uint32_t EntryOffset(const std::string& name) {
  if (name == ".") return 1;
  if (name == "..") return 2;
  uint32_t h = R5(name) & 0x7FFFFF80u;
  return h == 0 ? 128 : h;
}

struct Item {
  uint32_t dir = 0, oid = 0;
  uint64_t offset = 0;
  Type type = SD;
  bool newKey = true;
  uint16_t count = 0;  // directory entries
  std::vector<uint8_t> body;
};

struct Entry {
  std::string name;
  uint32_t dir = 0, oid = 0;
};

struct Times {
  uint32_t atime = 0, mtime = 0, ctime = 0;
};

class Volume {
 public:
  std::vector<uint8_t> img;
  uint32_t bs = 0, blocks = 0, journal = 0, journalSize = 0;
  bool v36 = true;  // 3.6 keys and stat data where the format uses them
  std::vector<Item> items;
  uint32_t next = 0;  // next block to hand out

  explicit Volume(std::vector<uint8_t> image) : img(std::move(image)) {
    blocks = static_cast<uint32_t>(Get(img, kSb + 0, 4));
    journal = static_cast<uint32_t>(Get(img, kSb + 12, 4));
    journalSize = static_cast<uint32_t>(Get(img, kSb + 20, 4));
    bs = static_cast<uint32_t>(Get(img, kSb + 44, 2));
    v36 = Get(img, kSb + 72, 2) >= 2;
    // The empty root leaf mkreiserfs wrote is the first block handed out.
    next = static_cast<uint32_t>(Get(img, kSb + 8, 4));
    start = next;
    freeBlocks = static_cast<uint32_t>(Get(img, kSb + 4, 4));
  }

  size_t At(uint32_t block) const { return size_t{block} * bs; }

  uint32_t Alloc() {
    const uint32_t b = next++;
    Mark(b);
    return b;
  }
  void Mark(uint32_t b) {
    // One bitmap block right after the superblock's block covers 8 x bs blocks.
    const size_t bitmap = At(kSb / bs + 1);
    img.at(bitmap + b / 8) |= static_cast<uint8_t>(1u << (b % 8));
  }

  void StatData(uint32_t dir, uint32_t oid, bool folder, uint64_t size, Times t, bool old = false) {
    Item it;
    it.dir = dir;
    it.oid = oid;
    it.type = SD;
    const uint16_t mode = folder ? 040755 : 0100644;
    if (old || !v36) {
      it.newKey = false;
      it.body.assign(32, 0);
      Put(it.body, 0, mode, 2);
      Put(it.body, 2, folder ? 2 : 1, 2);
      Put(it.body, 8, size, 4);
      Put(it.body, 12, t.atime, 4);
      Put(it.body, 16, t.mtime, 4);
      Put(it.body, 20, t.ctime, 4);
      Put(it.body, 24, (size + 511) / 512, 4);
      Put(it.body, 28, folder ? 0xFFFFFFFFu : 1, 4);
    } else {
      it.body.assign(44, 0);
      Put(it.body, 0, mode, 2);
      Put(it.body, 4, folder ? 2 : 1, 4);
      Put(it.body, 8, size, 8);
      Put(it.body, 24, t.atime, 4);
      Put(it.body, 28, t.mtime, 4);
      Put(it.body, 32, t.ctime, 4);
      Put(it.body, 36, (size + 511) / 512, 4);
    }
    items.push_back(std::move(it));
  }

  // Directory items of a folder, at most perItem entries in each, so a
  // folder may spread over several items and leaves. Folders keep the old
  // key format, as the kernel writes them.
  void Directory(uint32_t dir, uint32_t oid, std::vector<Entry> entries, size_t perItem = 100) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return EntryOffset(a.name) < EntryOffset(b.name); });
    // A folder's size is the bytes of its entries; its block count the
    // 512-byte units they take.
    size_t total = 0;
    for (const Entry& e : entries) total += 16 + Padded(e.name);
    for (Item& sd : items)
      if (sd.type == SD && sd.dir == dir && sd.oid == oid) {
        const bool old = sd.body.size() == 32;
        Put(sd.body, 8, total, old ? 4 : 8);
        Put(sd.body, old ? 24 : 36, (total + 511) / 512, 4);
      }
    for (size_t first = 0; first < entries.size(); first += perItem) {
      const size_t n = std::min(perItem, entries.size() - first);
      Item it;
      it.dir = dir;
      it.oid = oid;
      it.type = DIRENTRY;
      it.newKey = false;
      it.count = static_cast<uint16_t>(n);
      it.offset = EntryOffset(entries[first].name);
      size_t names = 0;
      for (size_t i = 0; i < n; ++i) names += Padded(entries[first + i].name);
      it.body.assign(16 * n + names, 0);
      size_t loc = it.body.size();
      for (size_t i = 0; i < n; ++i) {
        const Entry& e = entries[first + i];
        loc -= Padded(e.name);
        Put(it.body, 16 * i + 0, EntryOffset(e.name), 4);
        Put(it.body, 16 * i + 4, e.dir, 4);
        Put(it.body, 16 * i + 8, e.oid, 4);
        Put(it.body, 16 * i + 12, loc, 2);
        Put(it.body, 16 * i + 14, 4, 2);  // visible
        std::memcpy(it.body.data() + loc, e.name.data(), e.name.size());
      }
      items.push_back(std::move(it));
    }
  }

  // A file's bytes: whole blocks through indirect items (a block listed in
  // `holes` is left out as 0), the rest in a direct item when `tail`.
  void FileData(uint32_t dir, uint32_t oid, const std::vector<uint8_t>& data, bool tail,
                const std::vector<size_t>& holes = {}, bool oldKey = false) {
    const size_t whole = tail ? data.size() / bs : (data.size() + bs - 1) / bs;
    std::vector<uint32_t> list;
    for (size_t i = 0; i < whole; ++i) {
      if (std::find(holes.begin(), holes.end(), i) != holes.end()) {
        list.push_back(0);
        continue;
      }
      const uint32_t b = Alloc();
      const size_t n = std::min<size_t>(bs, data.size() - i * bs);
      std::memcpy(img.data() + At(b), data.data() + i * bs, n);
      list.push_back(b);
    }
    // An indirect item holds at most this many pointers in one leaf.
    const size_t per = (bs - 48) / 4;
    for (size_t first = 0; first < list.size(); first += per) {
      Item it;
      it.dir = dir;
      it.oid = oid;
      it.type = INDIRECT;
      it.newKey = !oldKey && v36;
      it.offset = 1 + uint64_t{first} * bs;
      const size_t n = std::min(per, list.size() - first);
      it.body.assign(4 * n, 0);
      for (size_t i = 0; i < n; ++i) Put(it.body, 4 * i, list[first + i], 4);
      items.push_back(std::move(it));
    }
    // The stat data counts 512-byte units of whole blocks, a tail as one.
    size_t used = 0;
    for (uint32_t b : list) used += b != 0;
    if (tail && data.size() > whole * bs) ++used;
    for (Item& sd : items)
      if (sd.type == SD && sd.dir == dir && sd.oid == oid) {
        Put(sd.body, sd.body.size() == 32 ? 24 : 36, used * (bs / 512), 4);
        // The old stat data names the tail's first byte (1-based), or none.
        if (sd.body.size() == 32)
          Put(sd.body, 28, tail && data.size() > whole * bs ? whole * bs + 1 : 0xFFFFFFFFu, 4);
      }
    if (tail && data.size() > whole * bs) {
      Item it;
      it.dir = dir;
      it.oid = oid;
      it.type = DIRECT;
      it.newKey = !oldKey && v36;
      it.offset = 1 + uint64_t{whole} * bs;
      it.body.assign(data.begin() + static_cast<long>(whole * bs), data.end());
      items.push_back(std::move(it));
    }
  }

  static bool Less(const Item& a, const Item& b) {
    if (a.dir != b.dir) return a.dir < b.dir;
    if (a.oid != b.oid) return a.oid < b.oid;
    if (a.offset != b.offset) return a.offset < b.offset;
    return a.type < b.type;
  }

  // One leaf of the given items (no room check), as bytes of one block.
  std::vector<uint8_t> Leaf(const std::vector<Item>& list) const {
    std::vector<uint8_t> b(bs, 0);
    size_t end = bs;
    for (size_t i = 0; i < list.size(); ++i) {
      const Item& it = list[i];
      end -= it.body.size();
      std::memcpy(b.data() + end, it.body.data(), it.body.size());
      const size_t h = 24 + 24 * i;
      WriteKey(b, h, it);
      Put(b, h + 16, it.type == DIRENTRY ? it.count : 0, 2);
      Put(b, h + 18, it.body.size(), 2);
      Put(b, h + 20, end, 2);
      Put(b, h + 22, it.newKey ? 1 : 0, 2);
    }
    Put(b, 0, 1, 2);
    Put(b, 2, list.size(), 2);
    Put(b, 4, end - 24 - 24 * list.size(), 2);
    return b;
  }

  void WriteKey(std::vector<uint8_t>& b, size_t at, const Item& it) const {
    Put(b, at, it.dir, 4);
    Put(b, at + 4, it.oid, 4);
    if (it.newKey) {
      Put(b, at + 8, it.offset | (uint64_t{it.type} << 60), 8);
    } else {
      static const uint32_t kOld[] = {0, 0xFFFFFFFEu, 0xFFFFFFFFu, 500};
      Put(b, at + 8, it.offset, 4);
      Put(b, at + 12, kOld[it.type], 4);
    }
  }

  // Sorts the items, packs them into leaves under one internal root (or a
  // single leaf as the root) and points the superblock at it. Returns the
  // leaves' blocks.
  std::vector<uint32_t> Write(size_t maxItemsPerLeaf = 1000) {
    std::stable_sort(items.begin(), items.end(), Less);
    std::vector<std::vector<Item>> leaves(1);
    size_t used = 24;
    for (const Item& it : items) {
      const size_t need = 24 + it.body.size();
      // Two directory items of one folder side by side in a leaf would be
      // one item: the format keeps them merged, so a new one starts a leaf.
      const bool sameDir = !leaves.back().empty() && it.type == DIRENTRY && leaves.back().back().type == DIRENTRY &&
                           leaves.back().back().oid == it.oid && leaves.back().back().dir == it.dir;
      if (!leaves.back().empty() && (used + need > bs || leaves.back().size() >= maxItemsPerLeaf || sameDir)) {
        leaves.emplace_back();
        used = 24;
      }
      leaves.back().push_back(it);
      used += need;
    }
    std::vector<uint32_t> where;
    for (const auto& l : leaves) {
      const uint32_t b = Alloc();
      const auto bytes = Leaf(l);
      std::memcpy(img.data() + At(b), bytes.data(), bs);
      where.push_back(b);
    }
    // Internal levels until one node holds them all, each node taking as
    // many children as fit (a key and a pointer each).
    struct Child {
      uint32_t block;
      Item first;  // the first item below it: its key delimits
      size_t used;
    };
    std::vector<Child> level;
    for (size_t i = 0; i < leaves.size(); ++i)
      level.push_back({where[i], leaves[i][0], bs - 24 - static_cast<size_t>(Get(img, At(where[i]) + 4, 2))});
    uint16_t height = 2;
    const size_t fan = (bs - 24 - 8) / 24 + 1;
    while (level.size() > 1) {
      std::vector<Child> up;
      for (size_t first = 0; first < level.size(); first += fan) {
        const size_t n = std::min(fan, level.size() - first);
        const uint32_t node = Alloc();
        std::vector<uint8_t> b(bs, 0);
        const size_t keys = n - 1;
        Put(b, 0, height, 2);
        Put(b, 2, keys, 2);
        for (size_t i = 1; i < n; ++i) WriteKey(b, 24 + 16 * (i - 1), level[first + i].first);
        for (size_t i = 0; i < n; ++i) {
          const size_t p = 24 + 16 * keys + 8 * i;
          Put(b, p, level[first + i].block, 4);
          Put(b, p + 4, level[first + i].used, 2);
        }
        const size_t taken = 16 * keys + 8 * n;
        Put(b, 4, bs - 24 - taken, 2);
        std::memcpy(img.data() + At(node), b.data(), bs);
        up.push_back({node, level[first].first, taken});
      }
      level = std::move(up);
      ++height;
    }
    const uint32_t root = level[0].block;
    // The object id map: ids 1 up to the largest used are taken.
    uint32_t top = 2;
    for (const Item& it : items) top = std::max(top, it.oid);
    Put(img, kSb + 48, 2, 2);
    Put(img, kSb + (v36 ? 204 : 76), 1, 4);
    Put(img, kSb + (v36 ? 208 : 80), top + 1, 4);
    Put(img, kSb + 8, root, 4);
    Put(img, kSb + 68, height, 2);
    Put(img, kSb + 4, freeBlocks + 1 - (next - start), 4);
    return where;
  }

  // One transaction in the journal: a descriptor naming the blocks' home
  // places, the logged copies, a commit block. Returns the journal block of
  // the first logged copy.
  uint32_t Transaction(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& logged, uint32_t at = 0) {
    const uint32_t d = journal + at;
    std::vector<uint8_t> desc(bs, 0), commit(bs, 0);
    Put(desc, 0, 1, 4);
    Put(desc, 4, logged.size(), 4);
    Put(commit, 0, 1, 4);
    Put(commit, 4, logged.size(), 4);
    for (size_t i = 0; i < logged.size(); ++i) {
      Put(desc, 12 + 4 * i, logged[i].first, 4);
      std::memcpy(img.data() + At(d + 1 + static_cast<uint32_t>(i)), logged[i].second.data(), bs);
    }
    std::memcpy(desc.data() + bs - 12, "ReIsErLB", 8);
    std::memcpy(img.data() + At(d), desc.data(), bs);
    std::memcpy(img.data() + At(d + 1 + static_cast<uint32_t>(logged.size())), commit.data(), bs);
    // The journal header (the block after the journal) says the transaction
    // reached its home places: what the journal holds is history.
    const size_t header = At(journal + journalSize);
    Put(img, header + 0, 1, 4);
    Put(img, header + 4, (at + 2 + logged.size()) % journalSize, 4);
    Put(img, header + 8, 0, 4);
    return d + 1;
  }

  std::vector<uint8_t> Block(uint32_t b) const {
    return std::vector<uint8_t>(img.begin() + static_cast<long>(At(b)), img.begin() + static_cast<long>(At(b) + bs));
  }

  static constexpr size_t kSb = 65536;

 private:
  static size_t Padded(const std::string& name) { return (name.size() + 7) / 8 * 8; }
  uint32_t start = 0, freeBlocks = 0;
};

}  // namespace reiser_gen
