// Leaf item data: inodes, names, subvolumes and file extents.
#include "filesystems/unix/btrfs/items.h"

namespace btrfs {

namespace {
// An empty result stands for a zero length or a name the data does not hold; ReadDirEntry and
// ReadRootRef turn it into a failed read.
std::string Name(TBytesView data, int64_t lenAt, int64_t nameAt) {
  const int64_t n = data.LE16(lenAt);
  const TBytesView v = data.Sub(nameAt, n);
  if (n == 0 || !v.Size) return {};
  return BytesToString(TTextEncoding::Utf8, v, 0, static_cast<int32_t>(n));
}

// Zero seconds stays 0 and is not converted, so an unset time does not show as 1970.
TDateTime Time(TBytesView data, int64_t at) {
  const int64_t s = static_cast<int64_t>(data.LE64(at));
  return s ? UnixToDateTime(s) : 0;
}
}  // namespace

bool ReadInodeItem(TBytesView d, TInodeItem& inode) {
  inode = TInodeItem();
  if (!d.Contains(0, kInodeItemSize)) return false;
  inode.Transid = static_cast<int64_t>(d.LE64(8));
  inode.Sequence = d.LE64(72);
  inode.Size = static_cast<int64_t>(d.LE64(16));
  // The top bits of the mode give the kind: 0x81A4 masks to 0x8000 and yields 8, a regular file;
  // 0x41ED yields 4, a directory. Symlinks (10) and devices fall to ikOther.
  switch ((d.LE32(52) & 0xE000) / 4096) {
    case 4: inode.Kind = ikDirectory; break;
    case 8: inode.Kind = ikRegular; break;
    default: inode.Kind = ikOther; break;
  }
  inode.Flags = d.LE64(64);
  inode.Accessed = Time(d, 112);
  inode.Changed = Time(d, 124);
  inode.Modified = Time(d, 136);
  inode.Created = Time(d, 148);
  return true;
}

std::string ReadInodeRefName(TBytesView d) { return Name(d, 8, 10); }

bool ReadDirEntry(TBytesView d, TDirEntry& e) {
  e = TDirEntry();
  if (!d.Contains(0, 30)) return false;
  e.Inode = static_cast<int64_t>(d.LE64(0));
  e.LocationType = d.U8(8);
  e.Type = d.U8(29);
  e.Name = Name(d, 27, 30);
  return !e.Name.empty();
}

bool ReadRootRef(TBytesView d, int64_t& dirID, std::string& name) {
  dirID = static_cast<int64_t>(d.LE64(0));
  name = d.Contains(0, 18) ? Name(d, 16, 18) : std::string();
  return !name.empty();
}

// A short item leaves address 0, which FillUsedExtents tests for instead of the result.
bool ReadRootItem(TBytesView d, int64_t& address) {
  address = 0;
  if (!d.Contains(0, kRootItemBytenr + 8)) return false;
  address = static_cast<int64_t>(d.LE64(kRootItemBytenr));
  return true;
}

// An item too short to hold the count is not taken as dead.
bool IsDeadRoot(TBytesView d) { return d.Contains(0, kRootItemRefs + 4) && d.LE32(kRootItemRefs) == 0; }

// The key itself is the extent: ObjectID its start, Offset its length. The overflow check lets
// callers add the two.
bool ReadAllocation(const TKey& k, TBytesView d, TAllocation& a) {
  a = TAllocation();
  // refs, then the generation.
  if (k.ItemType != kExtentItemType || k.ObjectID <= 0 || k.Offset <= 0 || k.ObjectID > INT64_MAX - k.Offset ||
      !d.Contains(0, 16))
    return false;
  a.Start = k.ObjectID;
  a.Length = k.Offset;
  a.Generation = static_cast<int64_t>(d.LE64(8));
  return true;
}

// FileOffset and NodeGeneration are not in the item; FillFileExtents sets them from the key and
// the leaf header.
bool ReadExtentItem(TBytesView d, TExtent& x) {
  x = TExtent();
  if (d.Size <= kExtentInlineStart - 1) return false;
  x.Generation = static_cast<int64_t>(d.LE64(0));
  x.DecodedSize = static_cast<int64_t>(d.LE64(8));
  x.Compression = d.U8(16);
  x.Encryption = d.U8(17);
  x.AType = d.U8(20);
  if (x.AType != 0) {
    if (d.Size < kExtentRegularSize) return false;
    x.VirtualAddress = static_cast<int64_t>(d.LE64(21));
    x.ExtentSize = static_cast<int64_t>(d.LE64(29));
    x.ExtentOffset = static_cast<int64_t>(d.LE64(37));
    x.FileSize = static_cast<int64_t>(d.LE64(45));
  } else {
    x.InlineData.assign(d.Data + kExtentInlineStart, d.Data + d.Size);
    // Compressed inline data is shorter or longer than what it maps, so the decoded size counts,
    // not InlineData's.
    x.FileSize = x.DecodedSize;
  }
  return true;
}

}  // namespace btrfs
