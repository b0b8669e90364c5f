#include "filesystems/special/zfs/zfs_objects.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace zfs {

namespace {

// Dnode layout.
constexpr int64_t dnType = 0;
constexpr int64_t dnIndBlkShift = 1;
constexpr int64_t dnNLevels = 2;
constexpr int64_t dnNBlkPtr = 3;
constexpr int64_t dnBonusType = 4;
constexpr int64_t dnExtraSlots = 5;
constexpr int64_t dnCompress = 6;
constexpr int64_t dnFlags = 7;
constexpr int64_t dnDataBlkSzSec = 8;
constexpr int64_t dnBonusLen = 10;
constexpr int64_t dnMaxBlkId = 16;
constexpr int64_t dnUsed = 24;
constexpr int64_t dnBlkPtr0 = 64;
constexpr int64_t dnBlkPtr1 = 192;
constexpr int64_t dnBlkPtr2 = 320;
constexpr int64_t dnMaxBonus = 320;
constexpr int64_t dnTailBonusMark = 246;

// ZAP blocks.
constexpr uint64_t zapMicro = 0x8000000000000003ull;
constexpr uint64_t zapFatHeader = 0x8000000000000001ull;
constexpr uint64_t zapFatLeaf = 0x8000000000000000ull;
constexpr int64_t mzapFirstEntry = 64;
constexpr int64_t mzapEntrySize = 64;
constexpr int64_t mzapNameOffset = 14;
constexpr int64_t mzapNameLength = 50;
// A leaf is a 48-byte header, a hash table of 2-byte chunk numbers with one
// slot per 32 bytes of leaf, then 24-byte chunks. A 16 KiB leaf starts its
// chunks at 1072; other leaf sizes move the start, so it is computed.
constexpr int64_t leafHeaderSize = 48;
constexpr int64_t chunkSize = 24;
constexpr uint8_t chunkArray = 251;
constexpr uint8_t chunkEntry = 252;
constexpr int64_t arrayBytes = 21;
constexpr uint16_t chainEnd = 0xFFFF;
constexpr uint64_t valueMask = (1ull << 60) - 1;

// Blocks of one ZAP object: a million 16 KiB leaves hold tens of millions of
// names, far past any directory; a hostile tree stops there instead of
// growing the list to the file limit.
constexpr uint64_t maxZapBlocks = 1u << 20;

// Deepest block tree: a level is 5 bits of the pointer, but no pool makes
// trees past 7 levels; deeper ones are hostile and end the walk.
constexpr int maxLevel = 7;

uint64_t Field(TBytesView b, TByteOrder order, int64_t off, int64_t n) {
  return BytesToInt(b, order, off, n);
}

bool ValidSibling(const TZFSBlkPtr& first, const TZFSBlkPtr& p) {
  if (p.aType != first.aType || p.LSize < p.PSize) return false;
  if (p.DVA[0].ASize == 0 || p.DVA[0].Offset <= 0) return false;
  // A pool of several top-level vdevs puts the ditto copies of metadata on
  // other vdevs than the first copy, where RAID-Z parity or another sector
  // size gives them another allocated size: a copy only has to be one.
  for (int i = 1; i < 3; ++i) {
    const TZFSDVA& d = p.DVA[i];
    bool empty = d.ASize == 0 && d.Offset == 0;
    if (!empty && (d.ASize == 0 || d.Offset <= 0)) return false;
  }
  return true;
}

// a * b, or false when it passes 2^62 (no block id of a real object does).
bool MulCap(uint64_t a, uint64_t b, uint64_t& r) {
  constexpr uint64_t cap = 1ull << 62;
  if (a != 0 && b > cap / a) return false;
  r = a * b;
  return r <= cap;
}

struct TFlattener {
  const TBlockIO& io;
  uint64_t maxBlkId;
  // Level-0 blocks found, with their block ids.
  std::vector<std::pair<uint64_t, TZFSBlkPtr>> blocks;
  // Indirect blocks already expanded: a tree whose slots all name one block
  // would otherwise be read once per slot at every level.
  std::set<std::tuple<uint32_t, int64_t, uint64_t>> visited;
  TBlockIdRanges lost;
  bool full = false;

  // Block ids one slot of a pointer at this level covers, for indirect
  // blocks of fanout children each.
  static bool Span(uint64_t fanout, int level, uint64_t& span) {
    span = 1;
    for (int i = 0; i < level; ++i)
      if (!MulCap(span, fanout, span)) return false;
    return true;
  }

  void Expand(const TZFSBlkPtr& bp, uint64_t base) {
    if (full || base > maxBlkId) return;
    if (IsHole(bp)) return;
    if (bp.Level == 0) {
      if (blocks.size() >= MaxDirectBlkPtrs) {
        full = true;
        return;
      }
      blocks.emplace_back(base, bp);
      return;
    }
    if (bp.Level > maxLevel || bp.IsEmbeded) return;
    auto key = std::make_tuple(bp.DVA[0].Vdev, bp.DVA[0].Offset, bp.Birth);
    if (!visited.insert(key).second) return;
    int copies = CopyCount(bp);
    std::vector<uint8_t> block;
    for (int c = 0; c < copies; ++c) {
      if (!io.ReadBlock || !io.ReadBlock(bp, c, block)) continue;
      // Pointers from a copy that is not the block written there, or that
      // lacks parts (read as null slots), would pass for the file's own
      // blocks or holes.
      if ((io.ChecksumBad && io.ChecksumBad()) || (io.Incomplete && io.Incomplete())) continue;
      TBytesView v(block);
      int64_t slots = static_cast<int64_t>(v.Size) / BlkPtrSize;
      if (slots <= 0) continue;
      std::vector<TZFSBlkPtr> kids(static_cast<size_t>(slots));
      std::vector<bool> match(static_cast<size_t>(slots), false);
      bool any = false;
      for (int64_t j = 0; j < slots; ++j) {
        TZFSBlkPtr& k = kids[static_cast<size_t>(j)];
        if (!io.ParseBlkPtr || !io.ParseBlkPtr(v, j * BlkPtrSize, bp.ByteOrder, k)) continue;
        if (k.Level + 1 == bp.Level && k.aType == bp.aType && !IsHole(k)) {
          match[static_cast<size_t>(j)] = true;
          any = true;
        }
      }
      if (!any) continue;
      // The fanout is the slot count of a full indirect block, whatever this
      // copy delivered: every indirect block of an object has one size.
      uint64_t fanout = static_cast<uint64_t>(bp.LSize + 1) * 512 / BlkPtrSize;
      if (fanout == 0) fanout = static_cast<uint64_t>(slots);
      uint64_t span;
      if (!Span(fanout, bp.Level - 1, span)) return;
      for (int64_t j = 0; j < slots && !full; ++j) {
        if (!match[static_cast<size_t>(j)]) continue;
        uint64_t off, id;
        if (!MulCap(static_cast<uint64_t>(j), span, off)) return;
        id = base + off;
        if (id > maxBlkId || id < base) return;
        Expand(kids[static_cast<size_t>(j)], id);
      }
      return;
    }
    // No copy gives this block's pointers: what it covers is unreadable.
    const uint64_t fanout = static_cast<uint64_t>(bp.LSize + 1) * 512 / BlkPtrSize, room = maxBlkId - base;
    uint64_t span = 0;
    const bool fits = fanout > 0 && Span(fanout, bp.Level, span) && span > 0 && span - 1 <= room;
    // Past what fits, to the last block id (room + 1 wraps only when the
    // object has no bound).
    const uint64_t count = fits ? span : std::max<uint64_t>(room + 1, room);
    if (!lost.empty() && lost.back().First + lost.back().Count == base)
      lost.back().Count += std::min(count, UINT64_MAX - lost.back().Count);
    else
      lost.push_back({base, count});
  }
};

// The bytes of a chain of array chunks, at most want of them.
std::vector<uint8_t> ReadChain(TBytesView leaf, int64_t chunkStart, int64_t chunkCount,
                               TByteOrder order, uint16_t first, int64_t want) {
  std::vector<uint8_t> out;
  std::vector<bool> seen(static_cast<size_t>(chunkCount), false);
  uint16_t c = first;
  while (c != chainEnd && static_cast<int64_t>(out.size()) < want) {
    if (c >= chunkCount || seen[c]) break;
    seen[c] = true;
    int64_t at = chunkStart + static_cast<int64_t>(c) * chunkSize;
    if (leaf.U8(at) != chunkArray) break;
    for (int64_t i = 0; i < arrayBytes && static_cast<int64_t>(out.size()) < want; ++i)
      out.push_back(leaf.U8(at + 1 + i));
    c = static_cast<uint16_t>(Field(leaf, order, at + 22, 2));
  }
  return out;
}

void AddItem(TZapItems& items, const std::string& name, uint64_t value) {
  if (name.empty()) return;
  TZapItem it;
  it.Name = name;
  it.AType = static_cast<uint8_t>(value >> 60);
  it.Value = value & valueMask;
  items.push_back(std::move(it));
}

std::string ZapName(TBytesView b, int64_t off, int64_t len) {
  if (len <= 0 || !b.Contains(off, len)) return {};
  return BytesToString(TTextEncoding::Utf8, b, static_cast<int32_t>(off), static_cast<int32_t>(len));
}

void ReadLeaf(const TBlockIO& io, const TZFSBlkPtr& bp, TZapItems& items) {
  int copies = CopyCount(bp);
  std::vector<uint8_t> block;
  for (int c = 0; c < copies; ++c) {
    if (!io.ReadBlock || !io.ReadBlock(bp, c, block)) continue;
    TBytesView v(block);
    if (Field(v, bp.ByteOrder, 0, 8) != zapFatLeaf) continue;
    int64_t size = static_cast<int64_t>(v.Size);
    int64_t chunkStart = leafHeaderSize + size / 16;
    if (chunkStart >= size) return;
    int64_t chunks = std::min<int64_t>((size - chunkStart) / chunkSize, chainEnd);
    for (int64_t k = 0; k < chunks; ++k) {
      int64_t at = chunkStart + k * chunkSize;
      if (v.U8(at) != chunkEntry) continue;
      int64_t intSize = v.U8(at + 1);
      auto nameChunk = static_cast<uint16_t>(Field(v, bp.ByteOrder, at + 4, 2));
      int64_t nameLen = static_cast<int64_t>(Field(v, bp.ByteOrder, at + 6, 2));
      auto valueChunk = static_cast<uint16_t>(Field(v, bp.ByteOrder, at + 8, 2));
      int64_t valueLen = static_cast<int64_t>(Field(v, bp.ByteOrder, at + 10, 2));
      std::vector<uint8_t> name = ReadChain(v, chunkStart, chunks, bp.ByteOrder, nameChunk, nameLen);
      std::string text = ZapName(TBytesView(name), 0, static_cast<int64_t>(name.size()));
      uint64_t value = 0;
      int64_t width = intSize * valueLen;
      if (width > 0 && width <= 8) {
        std::vector<uint8_t> vb = ReadChain(v, chunkStart, chunks, bp.ByteOrder, valueChunk, width);
        value = Field(TBytesView(vb), boBigEndian, 0, static_cast<int64_t>(vb.size()));
      }
      AddItem(items, text, value);
    }
    return;
  }
}

}  // namespace

int CopyCount(const TZFSBlkPtr& bp) {
  if (bp.IsEmbeded) return 1;
  int n = 0;
  for (const TZFSDVA& d : bp.DVA)
    if (d.ASize != 0) ++n;
  return n;
}

bool IsHole(const TZFSBlkPtr& bp) { return !bp.IsEmbeded && bp.DVA[0].ASize == 0; }

uint64_t BlockUnits(const TZFSBlkPtr& bp) {
  if (bp.IsEmbeded) return (static_cast<uint64_t>(bp.LSize) + 1 + 511) / 512;
  return static_cast<uint64_t>(bp.LSize) + 1;
}

void ParseDnode(const TBlockIO& io, TBytesView buf, int64_t pos, TDnode& dn, TByteOrder order) {
  dn = TDnode{};
  if (pos < 0 || !buf.Contains(pos, DnodeSize)) return;
  TBytesView d = buf.Sub(pos, DnodeSize);
  dn.aType = d.U8(dnType);
  dn.IndBlkShift = d.U8(dnIndBlkShift);
  dn.nLevels = d.U8(dnNLevels);
  dn.nBlkPtr = d.U8(dnNBlkPtr);
  dn.BonusType = d.U8(dnBonusType);
  dn.ExtraSlots = d.U8(dnExtraSlots);
  dn.Compress = d.U8(dnCompress);
  dn.Flags = d.U8(dnFlags);
  dn.DataBlksZSec = static_cast<uint16_t>(Field(d, order, dnDataBlkSzSec, 2));
  dn.Bonuslen = static_cast<uint16_t>(Field(d, order, dnBonusLen, 2));
  dn.MaxBlkId = Field(d, order, dnMaxBlkId, 8);
  dn.Used = Field(d, order, dnUsed, 8);
  dn.BonusByteOrder = order;
  TZFSBlkPtr first;
  if (io.ParseBlkPtr) io.ParseBlkPtr(d, dnBlkPtr0, order, first);
  dn.BlkPtrs.push_back(first);
  if (dn.Bonuslen != 0) {
    int64_t n = std::min<int64_t>(dn.Bonuslen, dnMaxBonus);
    dn.Bonus.assign(d.Data + dnBlkPtr1, d.Data + dnBlkPtr1 + n);
    return;
  }
  TZFSBlkPtr second;
  bool ok = io.ParseBlkPtr && io.ParseBlkPtr(d, dnBlkPtr1, order, second);
  if (ok && ValidSibling(first, second)) {
    dn.BlkPtrs.push_back(second);
    TZFSBlkPtr third;
    if (io.ParseBlkPtr(d, dnBlkPtr2, order, third) && ValidSibling(first, third))
      dn.BlkPtrs.push_back(third);
  } else if (d.U8(dnTailBonusMark) != 0) {
    dn.Bonus.assign(d.Data + dnBlkPtr1, d.Data + dnBlkPtr1 + BlkPtrSize);
  }
}

bool ReadObjSet(const TBlockIO& io, const TZFSBlkPtr& bp, TObjSet& os) {
  os = TObjSet{};
  int copies = CopyCount(bp);
  std::vector<uint8_t> block;
  for (int c = 0; c < copies; ++c) {
    if (!io.ReadBlock || !io.ReadBlock(bp, c, block)) continue;
    TBytesView v(block);
    ParseDnode(io, v, 0, os.DnodePhys, bp.ByteOrder);
    os.OSType = Field(v, bp.ByteOrder, ObjSetTypeOffset, 8);
    if (os.DnodePhys.aType == otDnode) return true;
  }
  return false;
}

bool GetDirectBlkPtrs(const TBlockIO& io, const TZFSBlkPtrs& ptrs, TZFSDirectBlkPtrs& list, uint64_t maxBlkId,
                      TBlockIdRanges* lost) {
  list.clear();
  if (lost) lost->clear();
  TFlattener f{io, maxBlkId, {}, {}, {}, false};
  for (size_t k = 0; k < ptrs.size() && !f.full; ++k) {
    const TZFSBlkPtr& bp = ptrs[k];
    uint64_t span = 1, base;
    if (bp.Level > 0) {
      uint64_t fanout = static_cast<uint64_t>(bp.LSize + 1) * 512 / BlkPtrSize;
      if (!TFlattener::Span(std::max<uint64_t>(fanout, 1), bp.Level, span)) break;
    }
    if (!MulCap(k, span, base)) break;
    f.Expand(bp, base);
  }
  if (lost) *lost = std::move(f.lost);
  if (f.blocks.empty()) return false;
  // Block ids become 512-byte units through the data block size; every
  // block of an object with more than one has the same size.
  uint64_t units = BlockUnits(f.blocks.front().second);
  list.reserve(f.blocks.size());
  for (auto& [id, bp] : f.blocks) {
    TZFSDirectBlkPtr e;
    if (!MulCap(id, units, e.ItemNumber)) break;
    e.ItemCount = BlockUnits(bp);
    e.BlkPtr = std::move(bp);
    list.push_back(std::move(e));
  }
  return !list.empty();
}

int64_t FindDirectBlkPtr(const TZFSDirectBlkPtrs& list, uint64_t item) {
  // Entries are in rising ItemNumber order, as the tree walk yields them.
  auto it = std::upper_bound(list.begin(), list.end(), item,
                             [](uint64_t v, const TZFSDirectBlkPtr& e) { return v < e.ItemNumber; });
  if (it == list.begin()) return -1;
  --it;
  if (item - it->ItemNumber >= it->ItemCount) return -1;
  return it - list.begin();
}

bool ReadDnode(const TBlockIO& io, const TZFSDirectBlkPtrs& metaList,
               const std::vector<uint8_t>& types, TDnode& dn, uint64_t obj) {
  dn = TDnode{};
  int64_t k = FindDirectBlkPtr(metaList, obj);
  if (k < 0) return false;
  const TZFSDirectBlkPtr& e = metaList[static_cast<size_t>(k)];
  int copies = CopyCount(e.BlkPtr);
  std::vector<uint8_t> block;
  for (int c = 0; c < copies; ++c) {
    if (!io.ReadBlock || !io.ReadBlock(e.BlkPtr, c, block)) continue;
    if (io.ChecksumBad && io.ChecksumBad()) continue;
    ParseDnode(io, TBytesView(block), static_cast<int64_t>(obj - e.ItemNumber) * DnodeSize, dn,
               e.BlkPtr.ByteOrder);
    if (types.empty() || std::find(types.begin(), types.end(), dn.aType) != types.end()) return true;
  }
  return false;
}

void ReadZap(const TBlockIO& io, const TZFSBlkPtrs& ptrs, TZapItems& items, TByteOrder order, TBytesView bonus) {
  items.clear();
  TZFSDirectBlkPtrs list;
  if (!GetDirectBlkPtrs(io, ptrs, list, maxZapBlocks - 1)) return;
  const TZFSBlkPtr& head = list.front().BlkPtr;
  int copies = CopyCount(head);
  std::vector<uint8_t> block;
  for (int c = 0; c < copies; ++c) {
    if (!io.ReadBlock || !io.ReadBlock(head, c, block)) continue;
    TBytesView v(block);
    uint64_t kind = Field(v, head.ByteOrder, 0, 8);
    if (kind == zapMicro) {
      for (int64_t at = mzapFirstEntry; v.Contains(at, mzapEntrySize); at += mzapEntrySize)
        AddItem(items, ZapName(v, at + mzapNameOffset, mzapNameLength), Field(v, head.ByteOrder, at, 8));
      return;
    }
    if (kind != zapFatHeader) continue;
    if (list.size() >= 2) {
      for (size_t i = 1; i < list.size(); ++i) ReadLeaf(io, list[i].BlkPtr, items);
    } else if (bonus.Size > 0) {
      TZFSBlkPtr bp;
      TZFSDirectBlkPtrs leaves;
      if (io.ParseBlkPtr && io.ParseBlkPtr(bonus, 0, order, bp) && GetDirectBlkPtrs(io, {bp}, leaves, maxZapBlocks - 1))
        for (const auto& l : leaves) ReadLeaf(io, l.BlkPtr, items);
    }
    return;
  }
}

const TZapItem* FindZapItem(const TZapItems& items, const std::string& name) {
  std::string want = UpperAscii(name);
  for (const TZapItem& it : items)
    if (UpperAscii(it.Name) == want) return &it;
  return nullptr;
}

TFileAttributes DecodeBonus(const TDnode& dn) {
  TFileAttributes a;
  TBytesView b(dn.Bonus);
  TByteOrder o = dn.BonusByteOrder;
  auto at = [&](int64_t off) { return Field(b, o, off, 8); };
  if (dn.BonusType == bonusZnode) {
    if (!b.Contains(0, 144)) return a;
    a.ATime = at(0); a.MTime = at(16); a.CTime = at(32); a.CrTime = at(48);
    a.Gen = at(64); a.Mode = at(72); a.Size = at(80); a.Parent = at(88);
    a.Links = at(96); a.XAttr = at(104); a.Rdev = at(112); a.Flags = at(120);
    a.Uid = at(128); a.Gid = at(136);
  } else if (dn.BonusType == bonusSA) {
    int64_t h = static_cast<int64_t>(Field(b, o, 4, 2) >> 10) * 8;
    if (!b.Contains(h, 128)) return a;
    a.Mode = at(h); a.Size = at(h + 8); a.Gen = at(h + 16); a.Uid = at(h + 24);
    a.Gid = at(h + 32); a.Parent = at(h + 40); a.Flags = at(h + 48); a.ATime = at(h + 56);
    a.MTime = at(h + 72); a.CTime = at(h + 88); a.CrTime = at(h + 104); a.Links = at(h + 120);
  } else {
    return a;
  }
  a.Valid = true;
  return a;
}

void ApplyFileAttributes(const TDnode& dn, TFileInfo& file) {
  TFileAttributes a = DecodeBonus(dn);
  if (!a.Valid) return;
  if (!file.blnFolder) {
    // Sizes past 2^62 are hostile; keep them from turning negative.
    int64_t size = static_cast<int64_t>(std::min<uint64_t>(a.Size, 1ull << 62));
    file.aSize = size;
    file.DefaultSize = size;
  }
  file.Atributes.blnReadOnly = (a.Flags >> 32) & 1;
  file.Atributes.blnHidden = (a.Flags >> 33) & 1;
  file.Atributes.blnSystem = (a.Flags >> 34) & 1;
  file.Atributes.blnArchive = (a.Flags >> 35) & 1;
  auto time = [](uint64_t t) {
    int64_t s = static_cast<int64_t>(std::min<uint64_t>(t, 1ull << 40));
    return UTCToLocal(UnixToDateTime(s));
  };
  file.TimeStamp.dtCreated = time(a.CrTime);
  file.TimeStamp.dtModified = time(a.MTime);
  file.TimeStamp.dtAccessed = time(a.ATime);
  file.TimeStamp.dtMetadataModified = time(a.CTime);
}

}  // namespace zfs
