// Dnodes, block trees, object sets, ZAP objects and bonus attributes, on
// blocks laid out by hand.
#include <gtest/gtest.h>

#include "filesystems/special/zfs/zfs_objects.h"
#include "tests/filesystems/special/zfs/zfs_blocks.h"

namespace qmt_zfs_objects_test {

using namespace zfstest;

namespace {

std::vector<uint8_t> Filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// The dnode always claims three pointers, so the number kept has to come from what the slots and
// the bonus really hold. A slot counts as a pointer when it agrees with the first one, for
// instance in its type: 19 here, against 20 for the odd one out.
TEST(ZfsDnode, KeepsThePointersItsBonusLeavesRoomFor) {
  TBlockStore s;
  TZFSBlkPtr a = s.Add(Filled(512, 1), 19), b = s.Add(Filled(512, 2), 19), c = s.Add(Filled(512, 3), 19);
  TZFSBlkPtr other = s.Add(Filled(512, 4), 20);
  // A pool striped over vdevs keeps a metadata block's second copy on
  // another vdev, allocated there in another size.
  TZFSBlkPtr spread = b;
  spread.DVA[1] = {static_cast<uint32_t>(b.DVA[0].ASize * 3), 0, 1, 4096, false};
  struct Case {
    const char* name;
    std::vector<TZFSBlkPtr> ptrs;
    std::vector<uint8_t> bonus;
    size_t wantPtrs;
    size_t wantBonus;
  } cases[] = {
      {"bonus keeps one pointer whatever nBlkPtr says", {a, b, c}, Filled(264, 7), 1, 264},
      {"no bonus, three sane siblings", {a, b, c}, {}, 3, 0},
      {"a sibling's copy on another vdev", {a, spread, c}, {}, 3, 0},
      // The refused pointer's non-zero type byte at +246 marks the slot as bonus.
      {"second pointer of another type ends the list", {a, other, c}, {}, 1, 128},
      {"third pointer of another type is dropped", {a, b, other}, {}, 2, 0},
      {"bonus length past 320 is cut", {a}, Filled(320, 9), 1, 320},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TDnodePlan plan;
    plan.NBlkPtr = 3;
    plan.Ptrs = k.ptrs;
    plan.Bonus = k.bonus;
    std::vector<uint8_t> raw = EncodeDnode(plan);
    // The length at +10 is raised to 400 after encoding. One pointer ends at 64 + 128 = 192, so a
    // 512-byte dnode has room for 320 bytes of bonus, and a reader that believed the field would
    // run past the dnode.
    if (k.bonus.size() == 320) Put(raw, 10, 400, 2, boLittleEndian);
    zfs::TDnode dn;
    zfs::ParseDnode(s.IO(), TBytesView(raw), 0, dn, boLittleEndian);
    EXPECT_EQ(dn.aType, 19);
    EXPECT_EQ(dn.BlkPtrs.size(), k.wantPtrs);
    EXPECT_EQ(dn.Bonus.size(), k.wantBonus);
  }
}

TEST(ZfsDnode, OutsideTheBufferStaysZeroed) {
  TBlockStore s;
  std::vector<uint8_t> raw = EncodeDnode({});
  // One position before the buffer, one that leaves the dnode a byte short, and one right at the
  // end.
  for (int64_t pos : {-1, 1, 512}) {
    zfs::TDnode dn;
    // A leftover value, to show that ParseDnode clears the dnode before it gives up.
    dn.aType = 99;
    zfs::ParseDnode(s.IO(), TBytesView(raw), pos, dn, boLittleEndian);
    EXPECT_EQ(dn.aType, 0) << pos;
    EXPECT_TRUE(dn.BlkPtrs.empty()) << pos;
  }
}

TEST(ZfsDnode, DecodesBigEndianFields) {
  TBlockStore s;
  TDnodePlan plan;
  // The five bytes all differ, so reading them in the wrong order cannot give the same number.
  plan.MaxBlkId = 0x0102030405;
  plan.DataSec = 32;
  std::vector<uint8_t> raw = EncodeDnode(plan, boBigEndian);
  zfs::TDnode dn;
  zfs::ParseDnode(s.IO(), TBytesView(raw), 0, dn, boBigEndian);
  EXPECT_EQ(dn.MaxBlkId, 0x0102030405u);
  EXPECT_EQ(dn.DataBlksZSec, 32);
  // The bonus is kept as raw bytes and decoded later, so the dnode has to remember their byte
  // order.
  EXPECT_EQ(dn.BonusByteOrder, boBigEndian);
}

// A file of 128 KiB blocks behind one or two levels of 16 KiB indirect
// blocks (128 pointers each); a null pointer is a hole.
struct TTree {
  TBlockStore s;
  TZFSBlkPtr top;
  std::vector<TZFSBlkPtr> data;
};

// Reduces a list to its start positions, so a wrong place shows up in one comparison.
std::vector<uint64_t> Items(const TZFSDirectBlkPtrs& l) {
  std::vector<uint64_t> v;
  for (const auto& e : l) v.push_back(e.ItemNumber);
  return v;
}

// Positions count 512-byte units, so a 128 KiB block covers 256 of them and slot i starts at i *
// 256. With slot 2 a hole, slot 3 must stay at 768; numbering blocks as they are found would move
// it to 512.
TEST(ZfsBlockTree, PlacesBlocksByTheirSlotSoHolesLeaveGaps) {
  struct Case {
    const char* name;
    std::vector<int> holes;  // indexes of data blocks left out, of 4
    std::vector<uint64_t> want;
  } cases[] = {
      {"no hole", {}, {0, 256, 512, 768}},
      {"third block a hole", {2}, {0, 256, 768}},
      {"first block a hole", {0}, {256, 512, 768}},
      {"two holes in the middle", {1, 2}, {0, 768}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TBlockStore s;
    // The pointers start out null, and the slots listed in holes stay that way.
    std::vector<TZFSBlkPtr> kids(4);
    for (int i = 0; i < 4; ++i)
      if (std::find(k.holes.begin(), k.holes.end(), i) == k.holes.end())
        kids[i] = s.Add(Filled(131072, static_cast<uint8_t>(i + 1)), 19);
    TZFSBlkPtr l1 = s.AddIndirect(kids, 19, 1);
    TZFSDirectBlkPtrs list;
    EXPECT_TRUE(zfs::GetDirectBlkPtrs(s.IO(), {l1}, list));
    EXPECT_EQ(Items(list), k.want);
    for (const auto& e : list) EXPECT_EQ(e.ItemCount, 256u);
  }
}

TEST(ZfsBlockTree, AWholeMissingIndirectBlockShiftsNothingAfterIt) {
  // Two levels: the level-2 block's slot 1 is a hole, so block ids 128..255
  // are absent; the block in slot 2's first child is block 256.
  TBlockStore s;
  // Data blocks of 512 bytes make the unit number equal to the block id. Slot 2 of the level-2
  // block covers ids from 2 * 128 = 256.
  TZFSBlkPtr d0 = s.Add(Filled(512, 1), 19), d256 = s.Add(Filled(512, 2), 19);
  TZFSBlkPtr a = s.AddIndirect({d0}, 19, 1), c = s.AddIndirect({d256}, 19, 1);
  TZFSBlkPtr top = s.AddIndirect({a, TZFSBlkPtr{}, c}, 19, 2);
  TZFSDirectBlkPtrs list;
  ASSERT_TRUE(zfs::GetDirectBlkPtrs(s.IO(), {top}, list));
  EXPECT_EQ(Items(list), (std::vector<uint64_t>{0, 256}));
}

TEST(ZfsBlockTree, ReadsAnIndirectBlockNamedTwiceOnce) {
  TBlockStore s;
  TZFSBlkPtr d = s.Add(Filled(512, 1), 19);
  TZFSBlkPtr l1 = s.AddIndirect({d}, 19, 1);
  // All 128 slots name the same level-1 block. Following each slot would read it 128 times and
  // list its data block just as often; with more levels the work would multiply.
  std::vector<TZFSBlkPtr> slots(128, l1);
  TZFSBlkPtr top = s.AddIndirect(slots, 19, 2);
  TZFSDirectBlkPtrs list;
  ASSERT_TRUE(zfs::GetDirectBlkPtrs(s.IO(), {top}, list));
  EXPECT_EQ(s.Reads[l1.DVA[0].Offset], 1);
  EXPECT_EQ(list.size(), 1u);
}

TEST(ZfsBlockTree, StopsAtMaxBlkId) {
  TBlockStore s;
  std::vector<TZFSBlkPtr> kids;
  for (int i = 0; i < 10; ++i) kids.push_back(s.Add(Filled(512, 1), 19));
  TZFSBlkPtr l1 = s.AddIndirect(kids, 19, 1);
  TZFSDirectBlkPtrs list;
  ASSERT_TRUE(zfs::GetDirectBlkPtrs(s.IO(), {l1}, list, 3));
  // The limit is the last valid block id and not a count: 3 lets ids 0 to 3 through, which makes
  // four entries.
  EXPECT_EQ(list.size(), 4u);
}

TEST(ZfsBlockTree, TriesTheNextCopyWhenAnIndirectBlockHoldsNoChildren) {
  TBlockStore s;
  TZFSBlkPtr d = s.Add(Filled(512, 1), 19);
  TZFSBlkPtr l1 = s.AddIndirect({d}, 19, 1);
  // Give the pointer a second copy, then spoil the first.
  int64_t second = s.NextOffset;
  s.Blocks[second] = s.Blocks[l1.DVA[0].Offset];
  // Moves past the new copy. A 16 KiB block takes 32 units of 512 bytes.
  s.NextOffset += 32;
  l1.DVA[1] = l1.DVA[0];
  l1.DVA[1].Offset = second;
  // A block of zeros reads without error but holds only null pointers. It must count as a bad copy
  // here and not as 128 holes, or the file would look empty.
  s.Blocks[l1.DVA[0].Offset].assign(16384, 0);
  TZFSDirectBlkPtrs list;
  ASSERT_TRUE(zfs::GetDirectBlkPtrs(s.IO(), {l1}, list));
  EXPECT_EQ(list.size(), 1u);
}

// A level-2 tree over three indirect blocks (block ids 0, 128 and 256, one
// child each). The middle one's place may hold what another object wrote
// there since (its checksum fails), lack parts or be gone: its pointers are
// not taken, and the ids it covers are lost, not holes.
TEST(ZfsBlockTree, TakesPointersOnlyFromAnIndirectBlockThatIsItsOwn) {
  // The ways in which the middle indirect block's place is spoiled; kFirstCopyForeign adds a sound
  // second copy to fall back on.
  enum Spoil { kNone, kForeign, kLacking, kGone, kFirstCopyForeign };
  struct Case {
    const char* name;
    Spoil spoil;
    uint64_t maxBlkId;
    std::vector<uint64_t> want;
    std::vector<std::pair<uint64_t, uint64_t>> lost;
  } cases[] = {
      {"sound", kNone, UINT64_MAX, {0, 128, 256}, {}},
      {"another object's pointers there", kForeign, UINT64_MAX, {0, 256}, {{128, 128}}},
      {"read with parts missing", kLacking, UINT64_MAX, {0, 256}, {{128, 128}}},
      {"unreadable", kGone, UINT64_MAX, {0, 256}, {{128, 128}}},
      {"lost up to the last block id", kForeign, 200, {0}, {{128, 73}}},
      {"the second copy is its own", kFirstCopyForeign, UINT64_MAX, {0, 128, 256}, {}},
  };
  // A lost range is a first id and a count. Losing the middle block costs ids 128 to 255, so {128,
  // 128}. With a last block id of 200 the range is cut to 200 - 128 + 1 = 73, and block 256 is no
  // longer wanted.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TBlockStore s;
    TZFSBlkPtr d0 = s.Add(Filled(512, 1), 19), d128 = s.Add(Filled(512, 2), 19), d256 = s.Add(Filled(512, 3), 19);
    TZFSBlkPtr foreignData = s.Add(Filled(512, 9), 19);
    TZFSBlkPtr a = s.AddIndirect({d0}, 19, 1), b = s.AddIndirect({d128}, 19, 1), c = s.AddIndirect({d256}, 19, 1);
    // A well-formed indirect block with a usable pointer, so nothing in its contents gives it
    // away; only the failed checksum does.
    const std::vector<uint8_t> foreign = s.Blocks[s.AddIndirect({foreignData}, 19, 1).DVA[0].Offset];
    if (k.spoil == kFirstCopyForeign) {
      // The second copy must be made before the first is overwritten below, and before b is
      // encoded into the top block, which stores the pointer with both addresses.
      b.DVA[1] = b.DVA[0];
      b.DVA[1].Offset = s.NextOffset;
      s.Blocks[s.NextOffset] = s.Blocks[b.DVA[0].Offset];
      s.NextOffset += 32;
    }
    const int64_t at = b.DVA[0].Offset;
    if (k.spoil == kForeign || k.spoil == kFirstCopyForeign) s.Blocks[at] = foreign, s.BadChecksum.insert(at);
    if (k.spoil == kLacking) s.Lacking.insert(at);
    if (k.spoil == kGone) s.Blocks.erase(at);
    TZFSBlkPtr top = s.AddIndirect({a, b, c}, 19, 2);
    TZFSDirectBlkPtrs list;
    zfs::TBlockIdRanges lost;
    ASSERT_TRUE(zfs::GetDirectBlkPtrs(s.IO(), {top}, list, k.maxBlkId, &lost));
    EXPECT_EQ(Items(list), k.want);
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (const auto& r : lost) got.emplace_back(r.First, r.Count);
    EXPECT_EQ(got, k.lost);
    // Checks the addresses too, since a foreign pointer could sit at a plausible position.
    for (const auto& e : list) EXPECT_NE(e.BlkPtr.DVA[0].Offset, foreignData.DVA[0].Offset);
  }
}

TEST(ZfsBlockTree, FindsTheEntryHoldingAUnit) {
  TZFSDirectBlkPtrs list(3);
  list[0].ItemNumber = 0, list[0].ItemCount = 32;
  list[1].ItemNumber = 32, list[1].ItemCount = 32;
  list[2].ItemNumber = 128, list[2].ItemCount = 32;
  struct Case {
    uint64_t item;
    int64_t want;
  } cases[] = {{0, 0}, {31, 0}, {37, 1}, {63, 1}, {64, -1}, {127, -1}, {128, 2}, {159, 2}, {160, -1}};
  // An entry covers ItemNumber up to, but not including, ItemNumber + ItemCount. Unit 63 is
  // therefore in the second entry, 64 to 127 fall in the gap, and 160 lies past the last entry.
  for (const Case& k : cases) EXPECT_EQ(zfs::FindDirectBlkPtr(list, k.item), k.want) << k.item;
  EXPECT_EQ(zfs::FindDirectBlkPtr({}, 0), -1);
}

TEST(ZfsDnode, ReadsObject37FromTheSecondBlockOfTheMetaDnode) {
  TBlockStore s;
  std::vector<TZFSBlkPtr> blocks;
  for (int b = 0; b < 2; ++b) {
    std::vector<uint8_t> blk(16384, 0);
    for (int j = 0; j < 32; ++j) {
      TDnodePlan plan;
      plan.Type = 19;
      // Each dnode carries its object number in MaxBlkId, so the test can tell which one was read.
      plan.MaxBlkId = static_cast<uint64_t>(b * 32 + j);
      auto d = EncodeDnode(plan);
      std::copy(d.begin(), d.end(), blk.begin() + j * 512);
    }
    blocks.push_back(s.Add(blk, zfs::otDnode));
  }
  TZFSDirectBlkPtrs meta;
  ASSERT_TRUE(zfs::GetDirectBlkPtrs(s.IO(), {s.AddIndirect(blocks, zfs::otDnode, 1)}, meta));
  zfs::TDnode dn;
  // A 16 KiB block holds 32 dnodes, so object 37 is number 5 in block 1. The braces list the
  // accepted types. An empty list accepts any type, and the last call fails because object 64
  // would need a third block.
  ASSERT_TRUE(zfs::ReadDnode(s.IO(), meta, {19}, dn, 37));
  EXPECT_EQ(dn.MaxBlkId, 37u);
  EXPECT_FALSE(zfs::ReadDnode(s.IO(), meta, {20}, dn, 37));
  EXPECT_EQ(dn.aType, 19) << "the decoded dnode is kept";
  EXPECT_FALSE(zfs::ReadDnode(s.IO(), meta, {}, dn, 64));
}

TEST(ZfsDnode, ADnodeBlockThatFailsItsChecksumIsNotDecoded) {
  TBlockStore s;
  TDnodePlan f;
  f.Ptrs = {s.Add(Filled(512, 1), 19)};
  std::vector<uint8_t> blk(16384, 0);
  auto d = EncodeDnode(f);
  std::copy(d.begin(), d.end(), blk.begin() + 5 * 512);
  // The last argument asks for two copies, whose places are then spoiled one after the other.
  TZFSBlkPtr mb = s.Add(blk, zfs::otDnode, 0, boLittleEndian, 2);
  TZFSDirectBlkPtrs meta;
  ASSERT_TRUE(zfs::GetDirectBlkPtrs(s.IO(), {mb}, meta));
  zfs::TDnode dn;
  // The first copy's place holds another state's dnodes now, object 5 a
  // file of other blocks; the second copy is the block the pointer named.
  TDnodePlan g;
  g.Ptrs = {s.Add(Filled(512, 2), 19)};
  auto e = EncodeDnode(g);
  // Overwrites object 5 in the first copy with a valid file dnode. Decoding that would succeed and
  // return another file's blocks, so the checksum has to be tested before the contents are used.
  std::copy(e.begin(), e.end(), s.Blocks[mb.DVA[0].Offset].begin() + 5 * 512);
  s.BadChecksum.insert(mb.DVA[0].Offset);
  EXPECT_TRUE(zfs::ReadDnode(s.IO(), meta, {zfs::otPlainFile}, dn, 5));
  ASSERT_EQ(dn.BlkPtrs.size(), 1u);
  EXPECT_EQ(dn.BlkPtrs[0].DVA[0].Offset, f.Ptrs[0].DVA[0].Offset);
  s.BadChecksum.insert(mb.DVA[1].Offset);
  EXPECT_FALSE(zfs::ReadDnode(s.IO(), meta, {}, dn, 5));
  // dn still held the pointer from the successful read, so this shows that a failed read does not
  // leave an older result behind.
  EXPECT_TRUE(dn.BlkPtrs.empty());
}

TEST(ZfsObjSet, NeedsAMetaDnodeOfDnodes) {
  TBlockStore s;
  struct Case {
    uint8_t type;
    bool want;
  } cases[] = {{zfs::otDnode, true}, {19, false}, {0, false}};
  // The object set begins with its meta dnode, whose type decides whether the block is accepted.
  // The value 2 stored at +704 has to come back as OSType.
  for (const Case& k : cases) {
    TDnodePlan plan;
    plan.Type = k.type;
    std::vector<uint8_t> os = EncodeDnode(plan);
    Put(os, 704, 2, 8, boLittleEndian);
    os.resize(2048, 0);
    TZFSBlkPtr bp = s.Add(os, 11);
    zfs::TObjSet set;
    EXPECT_EQ(zfs::ReadObjSet(s.IO(), bp, set), k.want) << int(k.type);
    if (k.want) {
      EXPECT_EQ(set.OSType, 2u);
    }
  }
}

TEST(ZfsZap, MicroEntriesSplitTypeAndObject) {
  TBlockStore s;
  for (TByteOrder o : {boLittleEndian, boBigEndian}) {
    // The top four bits of a value are the entry's type and the low bits its object:
    // 0x8000000000000022 splits into type 8 and object 34. The nameless middle entry is skipped,
    // so "sub" becomes items[1].
    TZFSBlkPtr bp = s.Add(MicroZap({{"photo.jpg", 0x8000000000000022ull}, {"", 5}, {"sub", 0x4000000000000003ull}}, 512, o),
                          20, 0, o);
    zfs::TZapItems items;
    zfs::ReadZap(s.IO(), {bp}, items, o, {});
    ASSERT_EQ(items.size(), 2u) << "an empty name is no entry";
    EXPECT_EQ(items[0].Name, "photo.jpg");
    EXPECT_EQ(items[0].AType, 8);
    EXPECT_EQ(items[0].Value, 34u);
    EXPECT_EQ(items[1].AType, 4);
    // The lookup ignores case and returns a null pointer when no name matches.
    ASSERT_NE(zfs::FindZapItem(items, "SUB"), nullptr);
    EXPECT_EQ(zfs::FindZapItem(items, "SUB")->Value, 3u);
    EXPECT_EQ(zfs::FindZapItem(items, "none"), nullptr);
  }
}

TEST(ZfsZap, FatLeavesJoinNamesAndStopLoopingChains) {
  const std::string longName = "a_name_of_thirty_chars_exactly";  // over two 21-byte chunks
  struct Case {
    const char* name;
    size_t leafSize;
    bool loop;
    std::string want;
  } cases[] = {
      {"16 KiB leaf", 16384, false, longName},
      {"128 KiB leaf moves the chunk area", 131072, false, longName},
      {"a chain that loops back stops", 16384, true, longName.substr(0, 21)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TBlockStore s;
    TLeafBuilder leaf(k.leafSize);
    leaf.Entry(longName, 0x8000000000000041ull);
    // Two integers of 8 bytes do not fit one number, so the entry is listed with the value 0 and
    // the stored 7 is not shown.
    leaf.Entry("wide", 7, 8, 2);  // 16 bytes of value: wider than a number
    // A chunk's link follows its type byte and 21 data bytes, hence +22. The 30-character name
    // needs chunks of 21 and 9; with the loop only the first 21 characters remain and reading must
    // stop there.
    if (k.loop) Put(leaf.B, leaf.At(1) + 22, 1, 2, boLittleEndian);  // name chunk points at itself
    TZFSBlkPtr h = s.Add(FatZapHeader(k.leafSize), 20), l = s.Add(leaf.B, 20);
    // The header has to be block 0 and the leaf block 1, because the header finds leaves by block
    // number.
    TZFSBlkPtr l1 = s.AddIndirect({h, l}, 20, 1);
    zfs::TZapItems items;
    zfs::ReadZap(s.IO(), {l1}, items, boLittleEndian, {});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Name, k.want);
    EXPECT_EQ(items[0].AType, 8);
    EXPECT_EQ(items[0].Value, 0x41u);
    EXPECT_EQ(items[1].Value, 0u);
  }
}

TEST(ZfsZap, UnknownBlockKindGivesNothing) {
  TBlockStore s;
  // Starts with an old entry, to show that ReadZap empties the list even if it recognises nothing
  // in the block.
  zfs::TZapItems items{{"stale", 0, 1}};
  zfs::ReadZap(s.IO(), {s.Add(Filled(512, 0x55), 20)}, items, boLittleEndian, {});
  EXPECT_TRUE(items.empty());
  zfs::ReadZap(s.IO(), {TZFSBlkPtr{}}, items, boLittleEndian, {});
  EXPECT_TRUE(items.empty());
}

// Lays out the old style of file attributes. The times are 16 bytes apart and only their seconds
// are set. Their four values differ, so a reader that mixes them up is noticed.
std::vector<uint8_t> Znode(uint64_t mode, uint64_t size, uint64_t flags, uint64_t parent) {
  std::vector<uint8_t> b(264, 0);
  Put(b, 0, 1000, 8, boLittleEndian);   // atime
  Put(b, 16, 2000, 8, boLittleEndian);  // mtime
  Put(b, 32, 3000, 8, boLittleEndian);  // ctime
  Put(b, 48, 4000, 8, boLittleEndian);  // crtime
  Put(b, 72, mode, 8, boLittleEndian);
  Put(b, 80, size, 8, boLittleEndian);
  Put(b, 88, parent, 8, boLittleEndian);
  Put(b, 120, flags, 8, boLittleEndian);
  return b;
}

TEST(ZfsBonus, DecodesZnodeAndSystemAttributes) {
  std::vector<uint8_t> sa(16 + 128 + 8, 0);
  Put(sa, 0, 0x2F505A, 4, boLittleEndian);
  // The bits from 10 up give the header size in units of 8 bytes: 0x0802 >> 10 is 2, so 16 bytes.
  // The offsets below count from there: mode at +0, size at +8, parent at +40.
  Put(sa, 4, 0x0802, 2, boLittleEndian);  // header of 2 x 8 bytes
  Put(sa, 16, 0100644, 8, boLittleEndian);
  Put(sa, 24, 12345, 8, boLittleEndian);
  Put(sa, 56, 77, 8, boLittleEndian);
  Put(sa, 16 + 72, 2000, 8, boLittleEndian);
  struct Case {
    const char* name;
    uint8_t bonusType;
    std::vector<uint8_t> bonus;
    bool valid;
    uint64_t mode, size, parent;
  } cases[] = {
      {"znode", 17, Znode(0100600, 99, 0, 34), true, 0100600, 99, 34},
      {"SA with a 16-byte header", 44, sa, true, 0100644, 12345, 77},
      {"znode too short", 17, std::vector<uint8_t>(143, 1), false, 0, 0, 0},
      {"SA too short for its header", 44, std::vector<uint8_t>(sa.begin(), sa.begin() + 140), false, 0, 0, 0},
      {"other bonus type", 3, Znode(1, 2, 3, 4), false, 0, 0, 0},
  };
  // A bonus that is too short or of an unknown type must come back invalid with its fields at
  // zero, not partly decoded. The shortened SA has its 16-byte header but only 124 bytes after it.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    zfs::TDnode dn;
    dn.BonusType = k.bonusType;
    dn.Bonus = k.bonus;
    zfs::TFileAttributes a = zfs::DecodeBonus(dn);
    EXPECT_EQ(a.Valid, k.valid);
    EXPECT_EQ(a.Mode, k.mode);
    EXPECT_EQ(a.Size, k.size);
    EXPECT_EQ(a.Parent, k.parent);
  }
}

TEST(ZfsBonus, AppliesSizeFlagsAndTimes) {
  struct Case {
    const char* name;
    bool folder;
    uint64_t flags;
    bool ro, hidden, system, archive;
    int64_t wantSize;
  } cases[] = {
      {"read-only and hidden", false, 0x300000000ull, true, true, false, false, 99},
      {"system and archive", false, 0xC00000000ull, false, false, true, true, 99},
      {"a folder keeps its size", true, 0, false, false, false, false, -5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    zfs::TDnode dn;
    dn.BonusType = 17;
    // The flags sit in the upper half of the 64-bit word. 0x300000000 sets bits 32 and 33,
    // read-only and hidden; 0xC00000000 sets bits 34 and 35, system and archive. A 32-bit read
    // would lose all four.
    dn.Bonus = Znode(0100600, 99, k.flags, 2);
    TFileInfo f;
    f.blnFolder = k.folder;
    // An impossible size, so the folder case can tell an untouched field from one that was set to
    // 99 or to 0.
    f.aSize = -5;
    zfs::ApplyFileAttributes(dn, f);
    EXPECT_EQ(f.aSize, k.wantSize);
    EXPECT_EQ(f.Atributes.blnReadOnly, k.ro);
    EXPECT_EQ(f.Atributes.blnHidden, k.hidden);
    EXPECT_EQ(f.Atributes.blnSystem, k.system);
    EXPECT_EQ(f.Atributes.blnArchive, k.archive);
    // Seconds since 1970 in UTC become local date values: 2000 is the mtime and 4000 the crtime.
    // Taking the ctime, 3000, for either would fail.
    EXPECT_DOUBLE_EQ(f.TimeStamp.dtModified, UTCToLocal(UnixToDateTime(2000)));
    EXPECT_DOUBLE_EQ(f.TimeStamp.dtCreated, UTCToLocal(UnixToDateTime(4000)));
  }
}

}  // namespace

}  // namespace qmt_zfs_objects_test
