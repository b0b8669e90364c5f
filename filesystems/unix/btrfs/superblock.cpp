// Superblock, device item, chunk items and the chunk map.
#include "filesystems/unix/btrfs/superblock.h"

#include <algorithm>

namespace btrfs {

namespace {
// Block-group profile bits of a chunk's type flags.
constexpr uint64_t kRaid0 = 8, kRaid1 = 16, kDup = 32, kRaid10 = 64, kRaid5 = 128, kRaid6 = 256;

bool SectorSizeOk(uint32_t s) { return s != 0 && s % 512 == 0; }
}  // namespace

TBtrfsUUID ReadUUID(TBytesView buf, int64_t pos) {
  // The value starts zeroed, so a position whose 16 bytes do not fit in buf gives a UUID that
  // IsEmptyUUID reports as empty.
  TBtrfsUUID u{};
  if (buf.Contains(pos, 16)) std::copy_n(buf.Data + pos, 16, u.begin());
  return u;
}

bool IsEmptyUUID(const TBtrfsUUID& a) {
  return std::all_of(a.begin(), a.end(), [](uint8_t b) { return b == 0; });
}

uint32_t NodeSizeOf(TBytesView buf, int64_t start) {
  const uint32_t n = buf.LE32(start + sb::kNodeSize);
  return n ? n : buf.LE32(start + sb::kLeafSize);
}

bool IsSuperblock(TBytesView buf, int64_t start) {
  // Every fixed field tested below lies before the system chunk array, so this one bound covers
  // them; the array itself may still be cut short.
  if (!buf.Contains(start, sb::kSysChunkArray)) return false;
  return buf.LE64(start + sb::kMagic) == kMagic && SectorSizeOk(buf.LE32(start + sb::kSectorSize)) &&
         NodeSizeOf(buf, start) != 0;
}

bool ReadDevItem(TBytesView buf, int64_t pos, TBtrfsDevItem& item) {
  item = TBtrfsDevItem();
  if (!buf.Contains(pos, kDevItemSize) || !SectorSizeOk(buf.LE32(pos + 32))) return false;
  item.ID = static_cast<int64_t>(buf.LE64(pos));
  item.TotalBytes = static_cast<int64_t>(buf.LE64(pos + 8));
  item.BytesUsed = static_cast<int64_t>(buf.LE64(pos + 16));
  item.UUID = ReadUUID(buf, pos + 66);
  item.FSUUID = ReadUUID(buf, pos + 82);
  return true;
}

TRaidType RaidTypeOf(uint64_t flags) {
  // Subtracting the remainder clears the three low bits, which are not profile bits: flags of 34
  // become 32, kDup, and give rt1. No profile bit, or several at once, matches no case and falls
  // to rtJbod.
  switch (static_cast<uint32_t>(flags - flags % 8)) {
    case kRaid0: return rt0;
    case kRaid1: case kDup: return rt1;
    case kRaid10: return rt10;
    case kRaid5: return rt5;
    case kRaid6: return rt6;
    default: return rtJbod;
  }
}

bool ReadChunkItem(TBytesView buf, int64_t pos, TBtrfsChunk& c, int64_t address) {
  if (pos < 0 || !buf.Contains(pos, kChunkItemSize)) return false;
  c = TBtrfsChunk();
  c.AddressVirtual = address;
  c.Size = static_cast<int64_t>(buf.LE64(pos));
  c.BlockSize = static_cast<int32_t>(buf.LE32(pos + 16));
  c.RaidType = RaidTypeOf(buf.LE64(pos + 24));
  c.MinimalIO = buf.LE32(pos + 40);
  const uint16_t n = buf.LE16(pos + 44);
  for (uint16_t k = 0; k < n; ++k) {
    const int64_t at = pos + kChunkItemSize + kStripeSize * k;
    if (!buf.Contains(at, kStripeSize)) break;
    c.Items.push_back({static_cast<int64_t>(buf.LE64(at)), static_cast<int64_t>(buf.LE64(at + 8)),
                       ReadUUID(buf, at + 16)});
  }
  // A RAID10 group is sized by the item's separate 16-bit field at 46, other layouts by the
  // declared stripe count.
  c.DisksInGroup = c.RaidType == rt10 ? buf.LE16(pos + 46) : n;
  return true;
}

bool AddChunk(const TBtrfsChunk& c, TBtrfsChunks& chunks) {
  // A chunk of no length or one that wraps the address space maps nothing.
  if (c.Size <= 0 || c.AddressVirtual < 0 || c.AddressVirtual > INT64_MAX - c.Size) return false;
  // The map is sorted and free of overlaps, so only the neighbours on either side of the insertion
  // point can collide. Between chunks covering 0 to 99 and 200 to 299, address 100 with size 100
  // fits, while size 101 ends at 201 and is refused.
  auto it = std::lower_bound(chunks.begin(), chunks.end(), c.AddressVirtual,
                             [](const TBtrfsChunk& x, int64_t a) { return x.AddressVirtual < a; });
  if (it != chunks.end() && it->AddressVirtual == c.AddressVirtual) return false;
  if (it != chunks.begin()) {
    const TBtrfsChunk& prev = *(it - 1);
    if (prev.AddressVirtual + prev.Size > c.AddressVirtual) return false;
  }
  if (it != chunks.end() && c.AddressVirtual + c.Size > it->AddressVirtual) return false;
  chunks.insert(it, c);
  return true;
}

void ReadSystemChunkArray(TBytesView buf, int64_t start, TBtrfsChunks& chunks) {
  const int64_t s = std::min<int64_t>(buf.LE32(start + sb::kSysChunkArraySize), sb::kSysChunkArrayMax);
  if (s <= 0) return;
  const TBytesView arr = buf.Sub(start + sb::kSysChunkArray, s);
  if (!arr.Size) return;
  int64_t p = 0;
  while (p + kKeySize + kChunkItemSize <= s) {
    // The stripe count is read ahead of the item because it sets the entry's length: two stripes
    // make 17 + 48 + 64 = 129 bytes.
    const int64_t n = arr.LE16(p + kKeySize + 44);
    const int64_t len = kKeySize + kChunkItemSize + kStripeSize * n;
    if (p + len > s) break;
    const uint8_t type = arr.U8(p + 8);
    const int64_t offset = static_cast<int64_t>(arr.LE64(p + 9));
    TBtrfsChunk c;
    if (type == kChunkItemKey && offset > 0 && ReadChunkItem(arr.Sub(p, len), kKeySize, c, offset))
      AddChunk(c, chunks);
    // Skipped and refused entries are stepped over too, and len is at least 65, so the loop ends.
    p += len;
  }
}

// Relies on the order AddChunk keeps. The result points into chunks, so a later insertion can
// invalidate it.
const TBtrfsChunk* FindChunk(const TBtrfsChunks& chunks, int64_t a) {
  auto it = std::upper_bound(chunks.begin(), chunks.end(), a,
                             [](int64_t v, const TBtrfsChunk& x) { return v < x.AddressVirtual; });
  if (it == chunks.begin()) return nullptr;
  --it;
  // The chunk before the first one starting past a is the only candidate; a may still fall in the
  // gap after its end.
  return a - it->AddressVirtual < it->Size ? &*it : nullptr;
}

}  // namespace btrfs
