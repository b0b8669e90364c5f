// Thin-pool metadata: superblock, mapping nodes and the run list of one
// thin device.
#include "containers/lvm_thin.h"

#include <algorithm>
#include <unordered_set>

namespace lvmthin {

namespace {

constexpr int64_t kSuperMagic = 32;
constexpr int64_t kSuperMappingRoot = 320;
constexpr int64_t kSuperDataBlockSize = 336;
constexpr int64_t kSuperMetaBlockSize = 340;

constexpr int64_t kNodeFlags = 4;
constexpr int64_t kNodeBlock = 8;
constexpr int64_t kNodeEntries = 16;
constexpr int64_t kNodeMaxEntries = 20;
constexpr int64_t kNodeValueSize = 24;
constexpr int64_t kNodeHeaderBytes = 32;
constexpr uint32_t kLeafNode = 2;

// A device-mapper btree over 64-bit keys is a handful of levels deep even
// for the largest pools; more means a cycle or garbage.
constexpr int kMaxDepth = 16;

}  // namespace

bool ReadThinSuperblock(TBytesView b, TThinSuperblock& s) {
  s = {};
  if (!b.Contains(0, kSuperMetaBlockSize + 4) || b.LE64(kSuperMagic) != THIN_SUPERBLOCK_MAGIC) return false;
  s.MappingRoot = b.LE64(kSuperMappingRoot);
  s.DataBlockSectors = b.LE32(kSuperDataBlockSize);
  s.MetaBlockSectors = b.LE32(kSuperMetaBlockSize);
  // Both sizes are whole sectors; a metadata block must at least hold a
  // node header, and one of more than 1 MiB is not one the tools write.
  return s.DataBlockSectors > 0 && s.MetaBlockSectors > 0 && s.MetaBlockSectors <= 2048;
}

bool ReadThinNode(TBytesView b, TThinNode& n) {
  n = {};
  if (!b.Contains(0, kNodeHeaderBytes)) return false;
  n.Leaf = (b.LE32(kNodeFlags) & kLeafNode) != 0;
  n.BlockNumber = b.LE64(kNodeBlock);
  const uint32_t stored = b.LE32(kNodeEntries);
  n.MaxEntries = b.LE32(kNodeMaxEntries);
  n.ValueSize = b.LE32(kNodeValueSize);
  // Keys fill MaxEntries slots after the header, values follow them.
  if (n.ValueSize < 8 || n.MaxEntries == 0) return false;
  const uint64_t keysEnd = kNodeHeaderBytes + 8ull * n.MaxEntries;
  if (keysEnd > b.Size) return false;
  const uint64_t fit = (b.Size - keysEnd) / n.ValueSize;
  n.Entries = static_cast<uint32_t>(std::min<uint64_t>({stored, n.MaxEntries, fit}));
  return true;
}

uint64_t ThinNodeKey(TBytesView b, const TThinNode&, uint32_t e) {
  return b.LE64(kNodeHeaderBytes + 8 * static_cast<int64_t>(e));
}

uint64_t ThinNodeValue(TBytesView b, const TThinNode& n, uint32_t e) {
  return b.LE64(kNodeHeaderBytes + 8 * static_cast<int64_t>(n.MaxEntries) +
                static_cast<int64_t>(n.ValueSize) * static_cast<int64_t>(e));
}

namespace {

struct TWalk {
  const TThinBlockReader& read;
  uint64_t maxNodes;
  std::unordered_set<uint64_t> visited;
  std::vector<uint8_t> buf;

  // The node of block ABlock, read into ABuf; false when it was seen already,
  // cannot be read, or does not name its own block.
  bool Load(uint64_t block, std::vector<uint8_t>& out, TThinNode& node) {
    if (visited.size() >= maxNodes || !visited.insert(block).second) return false;
    if (!read(block, out)) return false;
    return ReadThinNode(TBytesView(out), node) && node.BlockNumber == block && node.Entries > 0;
  }

  // The leaf value of AKey in the tree under ABlock.
  bool Find(uint64_t block, uint64_t key, int depth, uint64_t& value) {
    if (depth > kMaxDepth) return false;
    std::vector<uint8_t> own;
    TThinNode n;
    if (!Load(block, own, n)) return false;
    const TBytesView v(own);
    for (uint32_t e = 0; e < n.Entries; ++e) {
      if (n.Leaf) {
        if (ThinNodeKey(v, n, e) == key) {
          value = ThinNodeValue(v, n, e);
          return true;
        }
      } else if (Find(ThinNodeValue(v, n, e), key, depth + 1, value)) {
        return true;
      }
    }
    return false;
  }

  void All(uint64_t block, int depth, const std::function<void(uint64_t, uint64_t)>& on) {
    if (depth > kMaxDepth) return;
    std::vector<uint8_t> own;
    TThinNode n;
    if (!Load(block, own, n)) return;
    const TBytesView v(own);
    for (uint32_t e = 0; e < n.Entries; ++e) {
      if (n.Leaf) on(ThinNodeKey(v, n, e), ThinNodeValue(v, n, e));
      else All(ThinNodeValue(v, n, e), depth + 1, on);
    }
  }
};

}  // namespace

bool WalkThinDevice(const TThinBlockReader& AReader, uint64_t ARoot, uint64_t ADeviceId, uint64_t AMaxNodes,
                    const std::function<void(uint64_t, uint64_t)>& AOnMapping) {
  if (!AReader || !AOnMapping) return false;
  TWalk w{AReader, AMaxNodes, {}, {}};
  uint64_t deviceRoot = 0;
  if (!w.Find(ARoot, ADeviceId, 0, deviceRoot)) return false;
  w.All(deviceRoot, 0, AOnMapping);
  return true;
}

void InsertThinItem(std::vector<TLVMThinItem>& items, TLVMThinItem item, size_t pos) {
  // Every turn either inserts or removes one item, so this ends.
  for (size_t guard = items.size() + 2; guard > 0; --guard) {
    if (pos > items.size()) pos = items.size();
    if (pos > 0) {
      const TLVMThinItem& prev = items[pos - 1];
      const int64_t prevEnd = prev.OffsetSector + prev.SectorCount;
      if (prevEnd >= item.OffsetSector) {
        if (prev.FirstSector >= 0 && prev.FirstSector + (item.OffsetSector - prev.OffsetSector) == item.FirstSector) {
          const int64_t end = std::max(prevEnd, item.OffsetSector + item.SectorCount);
          item = {prev.OffsetSector, prev.FirstSector, end - prev.OffsetSector};
          items.erase(items.begin() + static_cast<std::ptrdiff_t>(pos - 1));
          --pos;
          continue;
        }
        // The earlier mapping keeps its sectors.
        const int64_t cut = prevEnd - item.OffsetSector;
        item.OffsetSector += cut;
        item.FirstSector += cut;
        item.SectorCount -= cut;
        if (item.SectorCount <= 0) return;
      }
    }
    if (pos < items.size()) {
      const TLVMThinItem& next = items[pos];
      const int64_t end = item.OffsetSector + item.SectorCount;
      if (end >= next.OffsetSector) {
        if (next.FirstSector >= 0 && item.FirstSector + (next.OffsetSector - item.OffsetSector) == next.FirstSector) {
          item.SectorCount = std::max(end, next.OffsetSector + next.SectorCount) - item.OffsetSector;
          items.erase(items.begin() + static_cast<std::ptrdiff_t>(pos));
          continue;
        }
        item.SectorCount = next.OffsetSector - item.OffsetSector;
      }
    }
    if (item.SectorCount > 0) items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), item);
    return;
  }
}

void AddThinMapping(std::vector<TLVMThinItem>& items, uint64_t key, uint64_t value, int64_t D) {
  if (D <= 0) return;
  const uint64_t block = value >> 24;
  // Past these the sector numbers would not fit a signed 64-bit count.
  const auto limit = static_cast<uint64_t>(INT64_MAX / 2 / D);
  if (key > limit || block > limit) return;
  const TLVMThinItem item{static_cast<int64_t>(key) * D, static_cast<int64_t>(block) * D, D};
  if (items.empty() || items.back().OffsetSector < item.OffsetSector) {
    // The tree is walked in key order: almost every mapping lands at the end.
    InsertThinItem(items, item, items.size());
    return;
  }
  const auto it = std::lower_bound(items.begin(), items.end(), item.OffsetSector,
                                   [](const TLVMThinItem& x, int64_t off) { return x.OffsetSector < off; });
  if (it != items.end() && it->OffsetSector == item.OffsetSector) return;
  InsertThinItem(items, item, static_cast<size_t>(it - items.begin()));
}

void FillThinHoles(std::vector<TLVMThinItem>& items, int64_t size) {
  std::vector<TLVMThinItem> out;
  out.reserve(items.size() * 2 + 1);
  int64_t at = 0;
  for (const TLVMThinItem& it : items) {
    if (it.OffsetSector > at) out.push_back({at, -1, it.OffsetSector - at});
    out.push_back(it);
    at = std::max(at, it.OffsetSector + it.SectorCount);
  }
  if (at < size) out.push_back({at, -1, size - at});
  items.swap(out);
}

int64_t FindThinItem(const std::vector<TLVMThinItem>& items, int64_t sector) {
  const auto it = std::upper_bound(items.begin(), items.end(), sector,
                                   [](int64_t s, const TLVMThinItem& x) { return s < x.OffsetSector; });
  if (it == items.begin()) return -1;
  const TLVMThinItem& x = *(it - 1);
  if (sector < x.OffsetSector || sector - x.OffsetSector >= x.SectorCount) return -1;
  return static_cast<int64_t>(it - items.begin()) - 1;
}

}  // namespace lvmthin
