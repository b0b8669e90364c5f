#pragma once
// The data of the leaf items the listing and the file reader use: inode
// items, inode refs, directory items, root items and refs, file extents.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "filesystems/unix/btrfs/tree_node.h"

namespace btrfs {

constexpr int64_t kInodeItemSize = 160;
constexpr int64_t kRootItemBytenr = 176;
constexpr int64_t kRootItemRefs = 216;
// The tree that records which byte ranges of the volume are allocated.
constexpr int64_t kExtentTreeID = 2;
// The log root tree names each subvolume's log tree under this id.
constexpr int64_t kTreeLogID = -6;
constexpr size_t kMaxLogRootNodes = 4096;
constexpr uint64_t kInodeFlagReadOnly = 4;
constexpr uint64_t kInodeFlagCompress = 0x800;
// The root directory of every file tree.
constexpr int64_t kFirstFreeObjectID = 256;

enum TInodeKind : uint8_t { ikOther, ikDirectory, ikRegular };

struct TInodeItem {
  // The transaction of the inode's last change, and the count of its changes.
  int64_t Transid = 0;
  uint64_t Sequence = 0;
  int64_t Size = 0;
  TInodeKind Kind = ikOther;
  uint64_t Flags = 0;
  TDateTime Accessed = 0, Changed = 0, Modified = 0, Created = 0;
};
bool ReadInodeItem(TBytesView data, TInodeItem& inode);

// How new one copy of an inode item is, for choosing among the copies old
// leaves keep: the generation of the node that holds it first (a node is
// never rewritten in place, so a later transaction wrote a later copy),
// then the inode's own transaction and change count, which tell apart
// copies a damaged or hostile header gives the same generation.
struct TCopyAge {
  int64_t Node = INT64_MIN;
  int64_t Transid = INT64_MIN;
  uint64_t Sequence = 0;
  bool operator<(const TCopyAge& o) const {
    if (Node != o.Node) return Node < o.Node;
    if (Transid != o.Transid) return Transid < o.Transid;
    return Sequence < o.Sequence;
  }
};
inline TCopyAge CopyAge(int64_t nodeGeneration, const TInodeItem& inode) {
  return {nodeGeneration, inode.Transid, inode.Sequence};
}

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
// A ROOT_ITEM of a subvolume or snapshot that was deleted: no name refers
// to it any more (its count of references is 0) and its tree waits for the
// cleaner, which frees it piece by piece. The kernel's mount shows none of
// its files.
bool IsDeadRoot(TBytesView data);

// An EXTENT_ITEM of the extent tree: the bytes [Start, Start + Length) of
// the address space are allocated, since transaction Generation.
constexpr uint8_t kExtentItemType = 168;
struct TAllocation {
  int64_t Start = 0;
  int64_t Length = 0;
  int64_t Generation = 0;
};
bool ReadAllocation(const TKey& key, TBytesView data, TAllocation& a);

// One EXTENT_DATA item.
struct TExtent {
  // The transaction that wrote the leaf holding the item: old leaves keep
  // an item for each version of a file, and a later leaf's item (an extent
  // trimmed when the file grew past its last block) replaces the earlier
  // one even where both name the same data extent.
  int64_t NodeGeneration = 0;
  // The transaction that wrote the data.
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
