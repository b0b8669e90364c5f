#pragma once
// A small editor of Btrfs images for the tests, written from the format's
// public documentation and independent of the reader: it finds a file's
// extent items and rewrites them (compressed, moved, removed) the way the
// kernel would have written them, fixing each leaf's crc32c. It handles
// single and DUP chunks only (every copy is written), which is what one
// mkfs.btrfs image holds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace btrfs_image {

inline uint32_t Crc32c(const uint8_t* p, size_t n) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

inline uint64_t Get64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
inline uint32_t Get32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint16_t Get16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

struct Key {
  uint64_t objectid = 0;
  uint8_t type = 0;
  uint64_t offset = 0;
};

class Image {
 public:
  struct Chunk {
    uint64_t logical = 0, length = 0;
    std::vector<uint64_t> offsets;  // one per stripe
  };
  // One item found by a walk: its leaf and its place in it.
  struct ItemRef {
    uint64_t leaf = 0;
    int index = 0;
    Key key;
  };

  explicit Image(const std::string& path) { fd_ = ::open(path.c_str(), O_RDWR); }
  ~Image() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open() {
    if (fd_ < 0) return false;
    std::vector<uint8_t> sb(4096);
    if (::pread(fd_, sb.data(), sb.size(), 65536) != 4096) return false;
    if (std::memcmp(sb.data() + 64, "_BHRfS_M", 8) != 0) return false;
    root_ = Get64(&sb[80]);
    chunkRoot_ = Get64(&sb[88]);
    nodesize_ = Get32(&sb[148]);
    const uint32_t n = Get32(&sb[160]);
    for (uint32_t p = 0; p + 17 + 48 <= n;) {
      const uint8_t* e = &sb[811 + p];
      const uint16_t stripes = Get16(e + 17 + 44);
      AddChunk(Get64(e + 9), e + 17);
      p += 17 + 48 + 32 * stripes;
    }
    Walk(chunkRoot_, [&](const std::vector<uint8_t>& leaf, uint64_t, int i, const Key& k) {
      if (k.type == 228) AddChunk(k.offset, ItemData(leaf, i));
    });
    return true;
  }
  uint32_t NodeSize() const { return nodesize_; }
  const std::vector<Chunk>& Chunks() const { return chunks_; }

  std::vector<uint8_t> Read(uint64_t logical, size_t n) const {
    std::vector<uint8_t> out(n);
    const Chunk* c = ChunkOf(logical);
    if (c && ::pread(fd_, out.data(), n, static_cast<off_t>(c->offsets[0] + logical - c->logical)) < 0)
      out.clear();
    return out;
  }
  // Writes every copy.
  void Write(uint64_t logical, const std::vector<uint8_t>& data) const {
    const Chunk* c = ChunkOf(logical);
    if (!c) return;
    for (uint64_t o : c->offsets)
      if (::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(o + logical - c->logical)) < 0) return;
  }
  void WriteNode(uint64_t logical, std::vector<uint8_t>& node) const {
    std::memset(node.data(), 0, 32);
    Put32(node.data(), Crc32c(node.data() + 32, node.size() - 32));
    Write(logical, node);
  }

  // Visits every item of the leaves below a node.
  void Walk(uint64_t node, const std::function<void(const std::vector<uint8_t>&, uint64_t, int, const Key&)>& fn,
            int depth = 0) const {
    if (depth > 8) return;
    const std::vector<uint8_t> b = Read(node, nodesize_);
    if (b.size() != nodesize_) return;
    const uint32_t n = Get32(&b[96]);
    const uint8_t level = b[100];
    for (uint32_t i = 0; i < n; ++i) {
      if (level > 0) {
        const size_t at = 101 + 33 * i;
        if (at + 33 > b.size()) return;
        Walk(Get64(&b[at + 17]), fn, depth + 1);
      } else {
        if (101 + 25 * (i + 1) > b.size()) return;
        fn(b, node, static_cast<int>(i), KeyAt(b, i));
      }
    }
  }
  uint64_t TreeRoot(uint64_t tree) const {
    uint64_t out = 0;
    Walk(root_, [&](const std::vector<uint8_t>& leaf, uint64_t, int i, const Key& k) {
      if (k.type == 132 && k.objectid == tree) out = Get64(ItemData(leaf, i) + 176);
    });
    return out;
  }
  // The inode a path names in a file tree, following DIR_ITEMs from 256.
  uint64_t Inode(uint64_t tree, const std::string& path) const {
    uint64_t dir = 256;
    size_t from = 0;
    while (from <= path.size()) {
      const size_t slash = path.find('/', from);
      const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
      uint64_t found = 0;
      Walk(TreeRoot(tree), [&](const std::vector<uint8_t>& leaf, uint64_t, int i, const Key& k) {
        if (k.type != 84 || k.objectid != dir) return;
        const uint8_t* d = ItemData(leaf, i);
        if (Get16(d + 27) == name.size() && std::memcmp(d + 30, name.data(), name.size()) == 0) found = Get64(d);
      });
      if (!found) return 0;
      dir = found;
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    return dir;
  }
  std::vector<ItemRef> Extents(uint64_t tree, uint64_t inode) const {
    std::vector<ItemRef> out;
    Walk(TreeRoot(tree), [&](const std::vector<uint8_t>&, uint64_t leaf, int i, const Key& k) {
      if (k.type == 108 && k.objectid == inode) out.push_back({leaf, i, k});
    });
    return out;
  }
  // Changes the data of one item (same size) and rewrites its leaf.
  void EditItem(const ItemRef& r, const std::function<void(uint8_t*)>& edit) const {
    std::vector<uint8_t> b = Read(r.leaf, nodesize_);
    edit(ItemData(b, r.index));
    WriteNode(r.leaf, b);
  }
  // Gives one item new data of another size, moving the data of the items
  // after it as the kernel does (item data grows down from the leaf's end).
  void ResizeItem(const ItemRef& r, const std::vector<uint8_t>& data) const {
    std::vector<uint8_t> b = Read(r.leaf, nodesize_);
    const uint32_t n = Get32(&b[96]);
    const size_t h = 101 + 25 * r.index;
    const uint32_t off = Get32(&b[h + 17]), size = Get32(&b[h + 21]);
    const int64_t shift = static_cast<int64_t>(size) - static_cast<int64_t>(data.size());
    uint32_t low = off;
    for (uint32_t j = r.index + 1; j < n; ++j) low = std::min(low, Get32(&b[101 + 25 * j + 17]));
    std::memmove(&b[101 + low + shift], &b[101 + low], off - low);
    for (uint32_t j = r.index + 1; j < n; ++j) {
      uint8_t* hj = &b[101 + 25 * j];
      Put32(hj + 17, static_cast<uint32_t>(Get32(hj + 17) + shift));
    }
    Put32(&b[h + 17], static_cast<uint32_t>(off + shift));
    Put32(&b[h + 21], static_cast<uint32_t>(data.size()));
    std::memcpy(&b[101 + off + shift], data.data(), data.size());
    WriteNode(r.leaf, b);
  }
  std::vector<uint8_t> ItemBytes(const ItemRef& r) const {
    const std::vector<uint8_t> b = Read(r.leaf, nodesize_);
    const size_t h = 101 + 25 * r.index;
    const uint8_t* p = &b[101 + Get32(&b[h + 17])];
    return std::vector<uint8_t>(p, p + Get32(&b[h + 21]));
  }
  // Removes one item from its leaf, closing the gap as the kernel does.
  void RemoveItem(const ItemRef& r) const {
    std::vector<uint8_t> b = Read(r.leaf, nodesize_);
    const uint32_t n = Get32(&b[96]);
    const size_t h = 101 + 25 * r.index;
    const uint32_t off = Get32(&b[h + 17]), size = Get32(&b[h + 21]);
    // Data of the later items lies below this item's data: move it up.
    uint32_t low = off;
    for (uint32_t j = r.index + 1; j < n; ++j) low = std::min(low, Get32(&b[101 + 25 * j + 17]));
    std::memmove(&b[101 + low + size], &b[101 + low], off - low);
    for (uint32_t j = r.index + 1; j < n; ++j) {
      uint8_t* hj = &b[101 + 25 * j];
      Put32(hj + 17, Get32(hj + 17) + size);
    }
    std::memmove(&b[h], &b[h + 25], 25 * (n - r.index - 1));
    Put32(&b[96], n - 1);
    WriteNode(r.leaf, b);
  }

  static Key KeyAt(const std::vector<uint8_t>& b, uint32_t i) {
    const uint8_t* p = &b[101 + 25 * i];
    return {Get64(p), p[8], Get64(p + 9)};
  }
  static uint8_t* ItemData(std::vector<uint8_t>& b, int i) { return &b[101 + Get32(&b[101 + 25 * i + 17])]; }
  static const uint8_t* ItemData(const std::vector<uint8_t>& b, int i) {
    return &b[101 + Get32(&b[101 + 25 * i + 17])];
  }

 private:
  void AddChunk(uint64_t logical, const uint8_t* item) {
    for (const Chunk& c : chunks_)
      if (c.logical == logical) return;
    Chunk c{logical, Get64(item), {}};
    const uint16_t stripes = Get16(item + 44);
    for (uint16_t k = 0; k < stripes; ++k) c.offsets.push_back(Get64(item + 48 + 32 * k + 8));
    chunks_.push_back(c);
  }
  const Chunk* ChunkOf(uint64_t logical) const {
    for (const Chunk& c : chunks_)
      if (logical >= c.logical && logical - c.logical < c.length && !c.offsets.empty()) return &c;
    return nullptr;
  }

  int fd_ = -1;
  uint64_t root_ = 0, chunkRoot_ = 0;
  uint32_t nodesize_ = 0;
  std::vector<Chunk> chunks_;
};

}  // namespace btrfs_image
