#pragma once
// Btrfs tree nodes: the header, the key pointers of inner nodes and the item
// headers of leaves. Item data is handed out as views into the node buffer,
// valid while that buffer is.
#include <cstdint>
#include <vector>

#include "engine/uFunctions.h"
#include "filesystems/unix/btrfs/btrfs_info.h"

namespace btrfs {

constexpr int64_t kHeaderSize = 101;
constexpr int64_t kKeyPointerSize = 33;
constexpr int64_t kItemHeaderSize = 25;
// Trees are at most eight levels deep (0 .. 7).
constexpr int kMaxLevel = 7;
// An item's data lies within the first 64 KiB of its node (the largest node size).
constexpr int64_t kMaxNodeSpan = 65536;

enum TItemType : uint8_t {
  itInodeItem = 1,
  itInodeRef = 12,
  itDirLogIndex = 72,
  itDirItem = 84,
  itDirIndex = 96,
  itExtentData = 108,
  itRootItem = 132,
  itRootBackref = 144,
  itRootRef = 156,
  itDevItem = 216,
  itChunkItem = 228,
};

struct TKey {
  int64_t ObjectID = 0;
  uint8_t ItemType = 0;
  int64_t Offset = 0;
};
struct TPointer {
  TKey Key;
  int64_t LogicalAddress = 0;
};
struct TItem {
  TKey Key;
  TBytesView Data;
};
using TPointers = std::vector<TPointer>;
using TItems = std::vector<TItem>;

struct TNodeHeader {
  TBtrfsUUID FSUUID{};
  TBtrfsUUID ChunkTreeUUID{};
  int64_t LogicalAddress = 0;
  // The transaction that wrote the node: of two copies of an item, the
  // one in the node written later is the newer.
  int64_t Generation = 0;
  int64_t Owner = 0;
  uint8_t Level = 0;
  uint32_t ItemCount = 0;
};

// Checksum types a superblock names; only crc32c is checked.
constexpr uint16_t kChecksumCrc32c = 0;
const char* ChecksumTypeName(uint16_t type);
uint32_t Crc32c(const uint8_t* p, size_t n);
// A block (a tree node, a superblock) holds its crc32c over all its bytes
// past the first 32 in its first 4.
bool ChecksumHolds(TBytesView block);

bool ReadNodeHeader(TBytesView buf, int64_t pos, TNodeHeader& h);
bool ReadKey(TBytesView buf, int64_t pos, TKey& k);
bool ReadKeyPointer(TBytesView buf, int64_t pos, TPointer& p);
// The key pointers of an inner node whose header starts at nodeStart; stops
// at the first that does not fit.
void ReadKeyPointers(TBytesView buf, int64_t nodeStart, const TNodeHeader& h, TPointers& out);
// Item i of a leaf: its data must lie in buf and within 64 KiB of the node start.
bool ReadItem(TBytesView buf, int64_t pos, TItem& item, int64_t nodeStart);
// The items of a leaf; stops at the first that fails (an item with no data
// ends the list).
void ReadItems(TBytesView buf, int64_t nodeStart, const TNodeHeader& h, TItems& out);

}  // namespace btrfs
