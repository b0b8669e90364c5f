#pragma once
// The data of the leaf items the listing and the file reader use: inode
// items, inode refs, directory items, root items and refs, file extents.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

namespace btrfs {

constexpr int64_t kInodeItemSize = 160;
constexpr int64_t kRootItemBytenr = 176;
constexpr uint64_t kInodeFlagReadOnly = 4;
constexpr uint64_t kInodeFlagCompress = 0x800;
// The root directory of every file tree.
constexpr int64_t kFirstFreeObjectID = 256;

enum TInodeKind : uint8_t { ikOther, ikDirectory, ikRegular };

struct TInodeItem {
  int64_t Size = 0;
  TInodeKind Kind = ikOther;
  uint64_t Flags = 0;
  TDateTime Accessed = 0, Changed = 0, Modified = 0, Created = 0;
};
bool ReadInodeItem(TBytesView data, TInodeItem& inode);

// The first name of an INODE_REF item; empty when there is none.
std::string ReadInodeRefName(TBytesView data);

// A DIR_ITEM entry (the first one of the item).
struct TDirEntry {
  int64_t Inode = 0;
  uint8_t LocationType = 0;
  uint8_t Type = 0;  // 1 regular file, 2 directory, ...
  std::string Name;
};
bool ReadDirEntry(TBytesView data, TDirEntry& e);

// A ROOT_REF or ROOT_BACKREF: the directory that holds a subvolume and its name.
bool ReadRootRef(TBytesView data, int64_t& dirID, std::string& name);

// The root node address of the tree a ROOT_ITEM names; false when the item
// does not hold an inode item and the address.
bool ReadRootItem(TBytesView data, int64_t& address);

// One EXTENT_DATA item.
struct TExtent {
  int64_t Generation = 0;
  int64_t DecodedSize = 0;   // ram_bytes
  uint8_t Compression = 0;   // 0 none, 1 zlib, 2 LZO, 3 zstd
  uint8_t Encryption = 0;
  uint8_t AType = 0;         // 0 inline, 1 regular, 2 preallocated
  int64_t VirtualAddress = 0;
  int64_t ExtentSize = 0;
  int64_t ExtentOffset = 0;
  int64_t FileOffset = 0;
  int64_t FileSize = 0;
  std::vector<uint8_t> InlineData;
};
constexpr int64_t kExtentInlineStart = 21;
constexpr int64_t kExtentRegularSize = 53;
bool ReadExtentItem(TBytesView data, TExtent& x);

}  // namespace btrfs
