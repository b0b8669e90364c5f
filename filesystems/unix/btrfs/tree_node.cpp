// Tree node headers, key pointers and item headers.
#include "filesystems/unix/btrfs/tree_node.h"

#include "filesystems/unix/btrfs/superblock.h"

#include <array>

namespace btrfs {

// Decodes btrfs tree nodes from a byte view and checks block checksums. ReadNodeHeader comes
// first: the level and item count it fills decide whether ReadKeyPointers (level above 0) or
// ReadItems (level 0) yields anything, and the other one returns an empty list. The single-record
// readers reset their output before checking bounds, so a header that failed to read has a count
// of 0 and gives empty lists too.
const char* ChecksumTypeName(uint16_t type) {
  switch (type) {
    case 0: return "crc32c";
    case 1: return "xxhash64";
    case 2: return "sha256";
    case 3: return "blake2b";
    default: return "unknown";
  }
}

// Table-driven, low bit first, with the register starting at all ones and inverted at the end; for
// n = 0 the result is therefore 0.
uint32_t Crc32c(const uint8_t* p, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

bool ChecksumHolds(TBytesView block) {
  // The view must span exactly one block, since its size sets how many bytes are summed.
  if (!block.Data || block.Size <= 32) return false;
  return Crc32c(block.Data + 32, static_cast<size_t>(block.Size - 32)) == block.LE32(0);
}

bool ReadNodeHeader(TBytesView buf, int64_t pos, TNodeHeader& h) {
  h = TNodeHeader();
  if (!buf.Contains(pos, kHeaderSize)) return false;
  h.FSUUID = ReadUUID(buf, pos + 32);
  h.LogicalAddress = static_cast<int64_t>(buf.LE64(pos + 48));
  h.ChunkTreeUUID = ReadUUID(buf, pos + 64);
  h.Generation = static_cast<int64_t>(buf.LE64(pos + 80));
  h.Owner = static_cast<int64_t>(buf.LE64(pos + 88));
  h.ItemCount = buf.LE32(pos + 96);
  h.Level = buf.U8(pos + 100);
  return true;
}

bool ReadKey(TBytesView buf, int64_t pos, TKey& k) {
  k = TKey();
  if (!buf.Contains(pos, kKeySize)) return false;
  k.ObjectID = static_cast<int64_t>(buf.LE64(pos));
  k.ItemType = buf.U8(pos + 8);
  k.Offset = static_cast<int64_t>(buf.LE64(pos + 9));
  return true;
}

bool ReadKeyPointer(TBytesView buf, int64_t pos, TPointer& p) {
  p = TPointer();
  if (!buf.Contains(pos, kKeyPointerSize) || !ReadKey(buf, pos, p.Key)) return false;
  p.LogicalAddress = static_cast<int64_t>(buf.LE64(pos + kKeySize));
  return true;
}

void ReadKeyPointers(TBytesView buf, int64_t nodeStart, const TNodeHeader& h, TPointers& out) {
  out.clear();
  if (h.Level == 0 || h.ItemCount == 0) return;
  // The count comes from disk; a huge one ends at the first pointer outside the buffer.
  for (int64_t i = 0; i < h.ItemCount; ++i) {
    TPointer p;
    if (!ReadKeyPointer(buf, nodeStart + kHeaderSize + kKeyPointerSize * i, p)) break;
    out.push_back(p);
  }
}

bool ReadItem(TBytesView buf, int64_t pos, TItem& item, int64_t nodeStart) {
  item = TItem();
  if (!buf.Contains(pos, kItemHeaderSize) || !ReadKey(buf, pos, item.Key)) return false;
  const int64_t o = static_cast<int32_t>(buf.LE32(pos + 17));
  const int64_t l = static_cast<int32_t>(buf.LE32(pos + 21));
  if (l <= 0) return false;
  // Data offsets count from the end of the node header: with nodeStart 0, o = 16000 and l = 100
  // the data is bytes 16101 to 16200.
  const int64_t e = nodeStart + kHeaderSize + o;
  // A negative offset can put e before the node, so both ends are checked.
  if (e < nodeStart || e + l > nodeStart + kMaxNodeSpan || !buf.Contains(e, l)) return false;
  item.Data = buf.Sub(e, l);
  return true;
}

void ReadItems(TBytesView buf, int64_t nodeStart, const TNodeHeader& h, TItems& out) {
  out.clear();
  if (h.Level != 0 || h.ItemCount == 0) return;
  for (int64_t i = 0; i < h.ItemCount; ++i) {
    TItem it;
    if (!ReadItem(buf, nodeStart + kHeaderSize + kItemHeaderSize * i, it, nodeStart)) break;
    out.push_back(it);
  }
}

}  // namespace btrfs
