// Btrfs structures built by hand: the superblock tests, chunk items and the
// chunk map, RAID member order, node and item bounds, extent overlaps, the
// LZO segment framing and the bounds of the decoders.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <set>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "filesystems/unix/btrfs/lzo.h"
#include "raid/e_uRaid.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_btrfs_structures_test {

namespace {

// The three helpers copy the value in the machine's own byte order, so the structures below come
// out little-endian on a little-endian host. Going through memcpy allows odd offsets, such as the
// 9 used for a key field. There is no bounds check: the buffer must already hold at + 2, 4 or 8
// bytes.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

// Whatever is not set here stays 0, including the array size at 160, which SystemChunkArrayEntries
// fills in itself. With magic false the signature bytes stay zero while the sizes are still
// written, so a refusal can be put down to the signature alone.
std::vector<uint8_t> Superblock(uint32_t sector, uint32_t node, uint32_t leaf, bool magic = true) {
  std::vector<uint8_t> b(4096);
  if (magic) std::memcpy(&b[64], "_BHRfS_M", 8);
  Put32(b, 144, sector);
  Put32(b, 148, node);
  Put32(b, 152, leaf);
  return b;
}

// A system-chunk-array entry: key and a chunk item with `stripes` stripes.
std::vector<uint8_t> ChunkEntry(uint64_t logical, uint64_t length, uint64_t flags, uint16_t stripes,
                                uint16_t sub = 1, uint8_t keyType = 228) {
  // 17 bytes of key, 48 of fixed chunk item and 32 per stripe: one stripe gives 97 bytes, two give
  // 129. Offsets written as 17 + n below are relative to the chunk item, not to the entry.
  std::vector<uint8_t> e(17 + 48 + 32 * stripes);
  Put64(e, 0, 256);
  e[8] = keyType;
  Put64(e, 9, logical);
  Put64(e, 17, length);
  Put64(e, 17 + 16, 65536);
  Put64(e, 17 + 24, flags);
  Put32(e, 17 + 40, 4096);
  Put16(e, 17 + 44, stripes);
  Put16(e, 17 + 46, sub);
  for (uint16_t k = 0; k < stripes; ++k) {
    // Ids count from 1 and offsets are 100, 200, 300 and so on, so a member's offset tells which
    // stripe it came from. ChunkProfilesAndMemberOrder relies on this to check the order.
    Put64(e, 17 + 48 + 32 * k, k + 1);                  // device id
    Put64(e, 17 + 48 + 32 * k + 8, 100 * (k + 1));      // offset
  }
  return e;
}

// The two expectations are separate: recognised is the answer wanted from IsPartition, while a
// nodeSize of 0 means that GetDriveInfo must return false, even for a superblock that is
// recognised.
struct SuperblockCase {
  const char* name;
  uint32_t sector, node, leaf;
  bool magic;
  bool recognised;
  uint32_t nodeSize;
};

class BtrfsStructuresTest : public testkit::EngineTest {
 protected:
  // The base class is set up first. Raid is then pointed at an object this fixture owns through
  // the unique_ptr, so it stays valid only until TearDown.
  void SetUp() override {
    EngineTest::SetUp();
    raid = std::make_unique<TRaid>();
    Raid = raid.get();
  }
  void TearDown() override {
    // Raid is cleared before its object is destroyed, so it does not dangle while the base class
    // tears down.
    Raid = nullptr;
    raid.reset();
    EngineTest::TearDown();
  }
  // Adds a new record on every call, so chunks or sizes stored by one case do not show up in the
  // next. Callers change the record that drives returns, not the local d.
  PDriveInfo Drive() {
    TDriveInfo d;
    d.Drive = "none";
    d.BytesPerSector = 512;
    return drives.Get(drives.Add(d));
  }
  TBtrfs btrfs;
  std::unique_ptr<TRaid> raid;
};

TEST_F(BtrfsStructuresTest, SuperblockRecognitionCases) {
  const SuperblockCase cases[] = {
      {"node size", 4096, 16384, 0, true, true, 16384},
      {"leaf size when the node size is 0", 4096, 0, 16384, true, true, 16384},
      {"sector size 1000", 1000, 16384, 0, true, false, 0},
      {"sector size 0", 0, 16384, 0, true, false, 0},
      {"no node or leaf size", 4096, 0, 0, true, false, 0},
      {"no signature", 4096, 16384, 0, false, false, 0},
      // Nodes above 64 KiB do not exist: recognised by its signature, not described.
      {"node size 1 MiB", 4096, 1 << 20, 0, true, true, 0},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> sb = Superblock(c.sector, c.node, c.leaf, c.magic);
    EXPECT_EQ(TBtrfs::IsPartition(sb, 0), c.recognised) << c.name;
    // A new record for each case keeps a NodeSize left by an earlier success from satisfying this
    // one.
    PDriveInfo d = Drive();
    const bool described = btrfs.GetDriveInfo(d, sb, 0);
    // For the 1 MiB node the two answers differ: IsPartition is true, but the wanted nodeSize is
    // 0, so GetDriveInfo must return false.
    EXPECT_EQ(described, c.nodeSize != 0) << c.name;
    if (described) {
      EXPECT_EQ(d->BtrfsInfo.NodeSize, c.nodeSize) << c.name;
    }
  }
  // A buffer too short for the superblock is no superblock.
  const std::vector<uint8_t> sb = Superblock(4096, 16384, 0);
  // The first 700 bytes still hold the signature at 64 and the sizes up to byte 155, so the
  // refusal has to come from the length and not from a missing field.
  EXPECT_FALSE(TBtrfs::IsPartition(TBytesView(sb.data(), 700), 0));
  EXPECT_FALSE(TBtrfs::IsPartition(sb, -1));
}

TEST_F(BtrfsStructuresTest, SystemChunkArrayEntries) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> entries;
    // The bytes of the entries stay in the buffer whole; just the recorded array size shrinks.
    int64_t cut;  // bytes taken off the array size
    std::vector<int64_t> want;
  };
  // In the overlap case the first chunk covers 1 MiB to 3 MiB, so the one starting at 2 MiB falls
  // inside it and is dropped whole, not trimmed. The passed-over entry has key type 12 in place of
  // 228, and the walk must still find the entry behind it.
  const Case cases[] = {
      {"two entries come out in address order",
       {ChunkEntry(8 << 20, 1 << 20, 2 | 32, 2), ChunkEntry(1 << 20, 1 << 20, 2, 1)}, 0, {1 << 20, 8 << 20}},
      {"an entry cut by the array size is left out",
       {ChunkEntry(1 << 20, 1 << 20, 2, 1), ChunkEntry(8 << 20, 1 << 20, 2, 1)}, 1, {1 << 20}},
      {"an entry that is no chunk item is passed over",
       {ChunkEntry(1 << 20, 1 << 20, 2, 1, 1, 12), ChunkEntry(8 << 20, 1 << 20, 2, 1)}, 0, {8 << 20}},
      {"a chunk that starts inside another is dropped",
       {ChunkEntry(1 << 20, 2 << 20, 2, 1), ChunkEntry(2 << 20, 1 << 20, 2, 1)}, 0, {1 << 20}},
      {"two chunks with one start: the first stays",
       {ChunkEntry(1 << 20, 1 << 20, 2, 1), ChunkEntry(1 << 20, 4 << 20, 2, 1)}, 0, {1 << 20}},
      {"a stripe count beyond the array ends the walk",
       {ChunkEntry(1 << 20, 1 << 20, 2, 64)}, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> sb = Superblock(4096, 16384, 0);
    size_t at = 811;
    for (const auto& e : c.entries) {
      // Keeps the copy inside the superblock. The 64-stripe entry is 17 + 48 + 2048 = 2113 bytes
      // and ends at 811 + 2113 = 2924, so it is written whole and its refusal is left to
      // GetDriveInfo.
      if (at + e.size() > sb.size()) break;
      std::memcpy(&sb[at], e.data(), e.size());
      at += e.size();
    }
    // The array starts at 811 and its size is recorded at 160. Two one-stripe entries take 194
    // bytes; with a cut of 1 the size reads 193, so the second entry ends one byte outside the
    // array and must be left out.
    Put32(sb, 160, static_cast<uint32_t>(at - 811 - c.cut));
    PDriveInfo d = Drive();
    ASSERT_TRUE(btrfs.GetDriveInfo(d, sb, 0)) << c.name;
    std::vector<int64_t> got;
    for (const auto& ch : d->BtrfsInfo.Chunks) got.push_back(ch.AddressVirtual);
    EXPECT_EQ(got, c.want) << c.name;
    // Chunks taken from the superblock's array alone must not mark the chunk map as filled.
    EXPECT_FALSE(d->BtrfsInfo.ChunksFilled);
  }
}

TEST_F(BtrfsStructuresTest, ChunkProfilesAndMemberOrder) {
  struct Case {
    const char* name;
    uint64_t flags;
    uint16_t stripes, sub;
    TRaidType type;
    // Equal to the stripe count except for RAID10, where it is the sub-stripe count: four stripes
    // with sub 2 give groups of 2.
    int32_t group;
    std::vector<int64_t> offsets;  // of the members, in the order the layout reads them
    TRaidBlockOrder order;
  };
  // For the parity profiles the members are rotated: RAID5 moves the last stripe to the front
  // (300, 100, 200) and RAID6 the last two (300, 400, 100, 200). The other profiles keep the order
  // of the item. RAID1C3 is typed rtJbod, yet all three of its copies are still listed as members.
  const Case cases[] = {
      {"single", 1, 1, 1, rtJbod, 1, {100}, rboNone},
      {"DUP", 2 | 32, 2, 1, rt1, 2, {100, 200}, rboNone},
      {"RAID0", 1 | 8, 2, 1, rt0, 2, {100, 200}, rboNone},
      {"RAID1", 1 | 16, 2, 1, rt1, 2, {100, 200}, rboNone},
      {"RAID10 groups by sub-stripes", 1 | 64, 4, 2, rt10, 2, {100, 200, 300, 400}, rboNone},
      {"RAID5: third, first, second", 1 | 128, 3, 1, rt5, 3, {300, 100, 200}, rboRightSynchronous},
      {"RAID6: third, fourth, first, second", 1 | 256, 4, 1, rt6, 4, {300, 400, 100, 200}, rboRightSynchronous},
      {"RAID1C3 reads its first copy", 1 | 512, 3, 1, rtJbod, 3, {100, 200, 300}, rboNone},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> e = ChunkEntry(1 << 20, 1 << 20, c.flags, c.stripes, c.sub);
    TBtrfsChunk ch;
    // Offset 17 skips the key, so reading starts at the chunk item. The ASSERT stops the test here
    // because the checks below would otherwise look at an unfilled chunk.
    ASSERT_TRUE(btrfs::ReadChunkItem(e, 17, ch, 1 << 20)) << c.name;
    EXPECT_EQ(ch.RaidType, c.type) << c.name;
    EXPECT_EQ(ch.DisksInGroup, c.group) << c.name;
    PDriveInfo d = Drive();
    // Set by hand, as no superblock is parsed in this test. Drive() gives BytesPerSector 512, so
    // the 4096 expected further down cannot come from that field.
    d->BtrfsInfo.SectorSize = 4096;
    TRaidInfo r;
    btrfs.ChunkToRaidInfo(d, ch, r);
    std::vector<int64_t> offsets;
    for (const TRaidDisk& m : r.Disks) offsets.push_back(m.Offset);
    EXPECT_EQ(offsets, c.offsets) << c.name;
    EXPECT_EQ(r.BlockOrder, c.order) << c.name;
    EXPECT_EQ(r.BytesPerSector, 4096);
    EXPECT_EQ(r.BlockSize, 65536);
  }
  // A chunk item shorter than its fixed part is refused.
  const std::vector<uint8_t> e = ChunkEntry(1 << 20, 1 << 20, 1, 1);
  TBtrfsChunk ch;
  // The view leaves 40 bytes after the key, fewer than the 48 of the fixed part.
  EXPECT_FALSE(btrfs::ReadChunkItem(TBytesView(e.data(), 17 + 40), 17, ch, 1));
}

TEST_F(BtrfsStructuresTest, LogicalRangesAroundAndBetweenChunks) {
  PDriveInfo d = Drive();
  d->BtrfsInfo.SectorSize = 4096;
  // The map covers 1 to 3 MiB with two chunks that touch, then 5 to 6 MiB. That leaves a hole
  // below the first chunk, a gap from 3 to 5 MiB and nothing after 6 MiB.
  for (int64_t at : {1 << 20, 2 << 20, 5 << 20}) {
    TBtrfsChunk c;
    c.AddressVirtual = at;
    c.Size = 1 << 20;
    c.Items.push_back({1, at, {}});
    btrfs::AddChunk(c, d->BtrfsInfo.Chunks);
  }
  struct Case {
    const char* name;
    int64_t a, c;
    std::vector<std::pair<bool, int64_t>> blocks;  // raid?, bytes
  };
  // A hole below the first chunk and a hole after a chunk are treated differently. From 512 KiB
  // for 1 MiB, the first 512 KiB become a non-RAID block and the rest is mapped. From 2 MiB + 4096
  // for 2 MiB, the list ends with the chunk after 1 MiB - 4096 bytes, and no block stands for the
  // gap. Touching chunks give one block each and are not merged.
  const Case cases[] = {
      {"below the first chunk and into it", 512 << 10, 1 << 20, {{false, 512 << 10}, {true, 512 << 10}}},
      {"across two adjacent chunks", (1 << 20) + 4096, 1 << 20, {{true, (1 << 20) - 4096}, {true, 4096}}},
      {"into the gap after a chunk stops there", (2 << 20) + 4096, 2 << 20, {{true, (1 << 20) - 4096}}},
      {"in the gap: nothing", 4 << 20, 4096, {}},
      {"past the end of the last chunk", (6 << 20) - 4096, 1 << 20, {{true, 4096}}},
  };
  for (const Case& c : cases) {
    TBtrfs::TReadBlocks blocks;
    btrfs.MapLogicalRange(d, blocks, c.a, c.c);
    std::vector<std::pair<bool, int64_t>> got;
    for (const auto& b : blocks) got.push_back({b.IsRaid, b.BytesCount});
    EXPECT_EQ(got, c.blocks) << c.name;
  }
}

// Logical reads over an image whose chunk map lacks some places (their chunk
// items lost with the leaves that held them): bytes no chunk maps are not
// placed and count as unread; mapped bytes are the image's.
TEST_F(BtrfsStructuresTest, BytesNoChunkMapsAreUnread) {
  const std::string dir = testkit::TempDir("btrfs_unmapped");
  std::vector<uint8_t> image(8 << 20);
  // The i / 4096 term sets neighbouring blocks apart: i * 7 alone repeats every 256 bytes, so all
  // 4 KiB blocks would be equal. As written, the block at 0 starts with 1 and the block at 4096
  // with 2.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 4096 + 1);
  testkit::WriteFile(dir + "/vol.img", image.data(), image.size());
  PDriveInfo d = drives.Get(AddVolumeImage(dir + "/vol.img"));
  ASSERT_NE(d, nullptr);
  d->BtrfsInfo.SectorSize = 4096;
  // The same id as in the item given to each chunk below.
  d->BtrfsInfo.DevItem.ID = 1;
  for (int64_t at : {1 << 20, 4 << 20}) {
    TBtrfsChunk c;
    c.AddressVirtual = at;
    c.Size = 1 << 20;
    c.BlockSize = 65536;
    c.DisksInGroup = 1;
    // The physical offset equals the logical address, so the bytes read can be compared with the
    // image at the same position.
    c.Items.push_back({1, at, {}});
    btrfs::AddChunk(c, d->BtrfsInfo.Chunks);
  }
  struct Case {
    const char* name;
    int64_t a, c;
    int64_t placed;
  };
  const Case cases[] = {
      {"inside a chunk", (1 << 20) + 8192, 65536, 65536},
      {"from a chunk into the gap after it", (2 << 20) - 8192, 65536, 8192},
      {"in the gap", 3 << 20, 65536, 0},
      {"past the last chunk", 6 << 20, 4096, 0},
  };
  for (const Case& c : cases) {
    // Reset before each read so that the count checked below belongs to this case alone.
    general.LastUnreadBytes = 0;
    std::vector<uint8_t> got(static_cast<size_t>(c.c), 0xAA);
    std::fill(got.begin(), got.end(), 0);
    EXPECT_EQ(btrfs.ReadLogical(d, got.data(), c.a, c.c), c.placed) << c.name;
    // Placed and unread bytes must add up to the request. Starting 8192 bytes before the end of
    // the first chunk, a read of 65536 places 8192 and leaves 57344 unread.
    EXPECT_EQ(general.LastUnreadBytes, c.c - c.placed) << c.name;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.placed, image.begin() + c.a)) << c.name;
  }
}

// A leaf of `size` bytes with items of the given data sizes laid out from its end.
std::vector<uint8_t> Leaf(size_t size, const std::vector<int32_t>& sizes, int64_t firstOffset = -1) {
  std::vector<uint8_t> b(size);
  Put32(b, 96, static_cast<uint32_t>(sizes.size()));
  b[100] = 0;
  // Data offsets count from the end of the 101-byte node header, so the node's end is size - 101.
  // In a 16384-byte leaf with sizes 160, 30 and 53 that is 16283, and the offsets become 16123,
  // 16093 and 16040.
  int64_t end = static_cast<int64_t>(size) - 101;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Item headers take 25 bytes each and grow upwards from the node header, while their data
    // grows down from the node's end.
    const size_t h = 101 + 25 * i;
    Put64(b, h, 256 + i);
    b[h + 8] = 1;
    // A negative size is written into the header as it stands but counts as 0 here, so it does not
    // push the following data past the node's end.
    end -= std::max(sizes[i], 0);
    // A firstOffset of 0 or more replaces the offset of the first item alone; the default -1 keeps
    // the computed one.
    Put32(b, h + 17, static_cast<uint32_t>(i == 0 && firstOffset >= 0 ? firstOffset : end));
    Put32(b, h + 21, static_cast<uint32_t>(sizes[i]));
  }
  return b;
}

TEST_F(BtrfsStructuresTest, LeafItemBounds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> leaf;
    size_t want;
  };
  // With offset 4000 in a 4096-byte leaf the data would end at 101 + 4000 + 160 = 4261, past the
  // node. Offset 70000 lies well inside the 131072-byte leaf, so that case is refused by the 64
  // KiB limit and not by the node's size.
  const Case cases[] = {
      {"every item", Leaf(16384, {160, 30, 53}), 3},
      {"an item of no data ends the list", Leaf(16384, {160, 0, 53}), 1},
      {"an item of negative size ends the list", Leaf(16384, {160, -5, 53}), 1},
      {"data past the node is refused", Leaf(4096, {160, 30}, 4000), 0},
      {"data beyond 64 KiB from the node start is refused", Leaf(131072, {160}, 70000), 0},
      {"a count beyond the buffer stops at its end", [] {
         auto b = Leaf(16384, {160});
         // Overwrites just the recorded count. The one real header stays in place, so one item
         // must still come out.
         Put32(b, 96, 0xFFFFFFFF);
         return b;
       }(), 1},
  };
  for (const Case& c : cases) {
    btrfs::TNodeHeader h;
    // The header must be accepted even when the count or the items are bad; those are left for
    // ReadItems to judge.
    ASSERT_TRUE(btrfs::ReadNodeHeader(c.leaf, 0, h)) << c.name;
    btrfs::TItems items;
    btrfs::ReadItems(c.leaf, 0, h, items);
    EXPECT_EQ(items.size(), c.want) << c.name;
  }
  btrfs::TNodeHeader h;
  // One byte short of the 101-byte node header.
  EXPECT_FALSE(btrfs::ReadNodeHeader(std::vector<uint8_t>(100), 0, h));
}

// The leaf generation defaults to 0, so in cases that do not give it, Generation alone decides
// between overlapping extents.
btrfs::TExtent Extent(int64_t at, int64_t size, int64_t generation, int64_t leafGeneration = 0) {
  btrfs::TExtent x;
  x.FileOffset = at;
  x.FileSize = size;
  x.Generation = generation;
  x.NodeGeneration = leafGeneration;
  x.AType = 1;
  return x;
}

TEST_F(BtrfsStructuresTest, OverlappingExtentsKeepTheNewerGeneration) {
  struct Case {
    const char* name;
    std::vector<btrfs::TExtent> add;
    std::vector<std::pair<int64_t, int64_t>> want;  // offset, generation
  };
  // A file written in three parts, a commit after each, as old leaves keep
  // it: each commit trims the previous last extent to whole blocks and
  // writes the partial block again in the next extent, so the items of one
  // data extent differ in length from leaf to leaf.
  const std::vector<btrfs::TExtent> grown = {
      Extent(0, 1003520, 7, 7),
      Extent(0, 999424, 7, 8), Extent(999424, 1003520, 8, 8),
      Extent(0, 999424, 7, 9), Extent(999424, 999424, 8, 9), Extent(1998848, 1003520, 9, 9)};
  // Trimmed, the extents touch exactly: 0 + 999424 = 999424 and 999424 + 999424 = 1998848. The
  // untrimmed length 1003520 is 4096 more and would overlap the next extent.
  const std::vector<std::pair<int64_t, int64_t>> grownWant = {{0, 7}, {999424, 8}, {1998848, 9}};
  // Generation decides first, and the leaf's generation settles a tie. The loser is removed whole,
  // not cut: an extent of generation 3 over 2048 to 6144 removes both older ones, although parts
  // of them lie outside it. The extent at INT64_MAX - 10 would end beyond what an int64_t can
  // hold, so it must not enter the list.
  const Case cases[] = {
      {"sorted by offset", {Extent(8192, 4096, 1), Extent(0, 4096, 1)}, {{0, 1}, {8192, 1}}},
      {"same offset: a newer one replaces the first", {Extent(0, 4096, 1), Extent(0, 8192, 9)}, {{0, 9}}},
      {"same offset: an older one leaves the first", {Extent(0, 4096, 9), Extent(0, 8192, 1)}, {{0, 9}}},
      {"newer overlapping the previous replaces it", {Extent(0, 8192, 1), Extent(4096, 4096, 2)}, {{4096, 2}}},
      {"older overlapping the previous is dropped", {Extent(0, 8192, 2), Extent(4096, 4096, 1)}, {{0, 2}}},
      {"newer overlapping the next replaces it", {Extent(4096, 4096, 1), Extent(0, 8192, 2)}, {{0, 2}}},
      {"newer covering two replaces both", {Extent(0, 4096, 1), Extent(4096, 4096, 1), Extent(2048, 4096, 3)},
       {{2048, 3}}},
      {"an extent of no length maps nothing", {Extent(0, 0, 1)}, {}},
      {"an extent past the address space maps nothing", {Extent(INT64_MAX - 10, 4096, 1)}, {}},
      {"a later leaf's item of the same data replaces the earlier", {Extent(0, 8192, 1, 1), Extent(0, 4096, 1, 2)},
       {{0, 1}}},
      {"an earlier leaf's item never replaces a later one", {Extent(0, 4096, 1, 2), Extent(0, 8192, 1, 1)},
       {{0, 1}}},
      {"old leaves of a growing file, oldest first", grown, grownWant},
      {"old leaves of a growing file, newest first", {grown.rbegin(), grown.rend()}, grownWant},
  };
  for (const Case& c : cases) {
    std::vector<btrfs::TExtent> xs;
    // Extents go in one at a time in the order listed, so a case also fixes which of them is
    // already present when the other arrives.
    for (const auto& x : c.add) TBtrfs::AddExtent(xs, x);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const auto& x : xs) got.push_back({x.FileOffset, x.Generation});
    EXPECT_EQ(got, c.want) << c.name;
    // True for both growing-file cases. The pairs of offset and generation would match even if an
    // old, untrimmed length had survived, so the lengths are checked as well.
    if (c.want == grownWant) {
      ASSERT_EQ(xs.size(), 3u) << c.name;
      EXPECT_EQ(xs[0].FileSize, 999424) << c.name;
      EXPECT_EQ(xs[1].FileSize, 999424) << c.name;
    }
  }
}

TEST_F(BtrfsStructuresTest, ExtentItemSizes) {
  std::vector<uint8_t> item(53);
  // Byte 20 holds the extent's type and selects which minimum length applies.
  item[20] = 1;
  btrfs::TExtent x;
  EXPECT_TRUE(btrfs::ReadExtentItem(item, x));
  EXPECT_FALSE(btrfs::ReadExtentItem(TBytesView(item.data(), 52), x));  // regular needs 53
  item[20] = 0;
  // Inline data starts right after the type byte, at 21, so a 25-byte item carries 25 - 21 = 4
  // bytes.
  EXPECT_TRUE(btrfs::ReadExtentItem(TBytesView(item.data(), 25), x));  // inline: 4 bytes of data
  EXPECT_EQ(x.InlineData.size(), 4u);
  // Twenty bytes end just before the type byte, so not even the kind of extent can be read.
  EXPECT_FALSE(btrfs::ReadExtentItem(TBytesView(item.data(), 20), x));
}

// --- LZO framing ---

std::vector<uint8_t> Segment(const std::vector<uint8_t>& page) {
  // Being static, the initialisation runs once, on the first call, before anything is compressed.
  static const bool ready = lzo_init() == LZO_E_OK;
  EXPECT_TRUE(ready);
  // LZO can make incompressible input longer, so the buffer allows for the worst case: 4096 + 256
  // + 67 = 4419 bytes for one page. It is cut to the real length n afterwards.
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS), out(page.size() + page.size() / 16 + 67);
  lzo_uint n = 0;
  lzo1x_1_compress(page.data(), page.size(), out.data(), &n, work.data());
  out.resize(n);
  return out;
}

// Frames segments as the kernel does: a length that would straddle a 4 KiB
// boundary starts at the boundary, zeros before it.
std::vector<uint8_t> Frame(const std::vector<std::vector<uint8_t>>& segs) {
  // Room for the total, which is known only once all segments are in and is written last. The
  // total counts these 4 bytes too.
  std::vector<uint8_t> out(4);
  for (size_t i = 0; i < segs.size(); ++i) {
    // At size 4094 two bytes are left before the boundary, too few for a length, so the buffer
    // grows to 4096 with zeros. At an exact multiple of 4096 the remainder is 0, the expression
    // gives 4096 and nothing is added.
    if (4096 - out.size() % 4096 < 4) out.resize((out.size() / 4096 + 1) * 4096, 0);
    out.resize(out.size() + 4);
    // The length covers the compressed bytes alone, not its own 4 bytes.
    Put32(out, out.size() - 4, static_cast<uint32_t>(segs[i].size()));
    out.insert(out.end(), segs[i].begin(), segs[i].end());
  }
  Put32(out, 0, static_cast<uint32_t>(out.size()));
  return out;
}

TEST_F(BtrfsStructuresTest, LzoSegmentFraming) {
  const std::vector<uint8_t> a = testkit::RandomBytes(4096, 1);
  std::vector<uint8_t> b(4096, 'b');
  const auto sa = Segment(a), sb = Segment(b);
  std::vector<uint8_t> ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  // A page of 256-byte aligned length: its length's first byte is 0.
  std::vector<uint8_t> c;
  std::vector<uint8_t> sc;
  for (uint32_t seed = 2; seed < 4000 && (sc.empty() || sc.size() % 256 != 0); ++seed) {
    c = testkit::RandomBytes(4096, seed);
    std::fill(c.begin(), c.begin() + 1024 + seed, 'c');
    sc = Segment(c);
  }
  ASSERT_EQ(sc.size() % 256, 0u);
  // A first page whose segment ends 2 bytes before the boundary.
  std::vector<uint8_t> p, sp;
  // Searches for a page by trading 'x' bytes for random ones, which changes the compressed length.
  // The segment's data starts at 8, after the total and its own length, so it ends at 8 +
  // sp.size(). That has to be 4094 so that Frame pads 2 bytes and puts the second length at 4096.
  for (size_t r = 3900; r <= 4096 && (8 + sp.size()) % 4096 != 4094; ++r) {
    p.assign(4096 - r, 'x');
    p.insert(p.end(), a.begin(), a.begin() + r);
    sp = Segment(p);
  }
  // Should the search run out without a match, the padding case would pass without any padding in
  // it, so the test stops here.
  ASSERT_EQ((8 + sp.size()) % 4096, 4094u);
  std::vector<uint8_t> pb = p;
  pb.insert(pb.end(), b.begin(), b.end());
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    int64_t room;
    // With -1 the exact count is left open, and the result must just reach the size of bytes.
    int64_t want;
    std::vector<uint8_t> bytes;  // the decoded prefix expected
  };
  std::vector<uint8_t> shortInput = Frame({sa});
  shortInput.resize(shortInput.size() - 1);
  std::vector<uint8_t> broken = Frame({sa, sb});
  // The index skips the total, the first length, the first segment and the second length, and
  // lands on the third byte of the second segment. It holds because random data leaves sa longer
  // than a page, so its end is not near a 4 KiB boundary and no padding comes in between.
  broken[4 + 4 + sa.size() + 4 + 2] ^= 0xFF;  // damage the second segment
  // With room for 5000 bytes the first page takes 4096 and the second must be cut to 904. The
  // shortened input still records its full total, so it is refused outright and not decoded in
  // part.
  const Case cases[] = {
      {"one segment", Frame({sa}), 4096, 4096, a},
      {"two segments", Frame({sa, sb}), 8192, 8192, ab},
      {"a second header moved past 2 bytes of padding to a 4 KiB boundary", Frame({sp, sb}), 8192, 8192, pb},
      {"a segment length that is a multiple of 256", Frame({sb, sc}), 8192, 8192, [&] {
         auto v = b;
         v.insert(v.end(), c.begin(), c.end());
         return v;
       }()},
      {"input shorter than its own total", shortInput, 4096, 0, {}},
      {"an output smaller than the data", Frame({sa, sb}), 5000, 5000, std::vector<uint8_t>(ab.begin(), ab.begin() + 5000)},
      {"a damaged segment keeps what came before it", broken, 8192, -1, a},
      {"a total below its own header", std::vector<uint8_t>{2, 0, 0, 0, 9, 9}, 4096, 0, {}},
  };
  for (const Case& k : cases) {
    // The 0xEE filler shows whether a refused input wrote to the output anyway.
    std::vector<uint8_t> out(static_cast<size_t>(k.room), 0xEE);
    const int64_t n = btrfs::LZODecompressBtrfs(k.input, out.data(), k.room);
    if (k.want >= 0) {
      EXPECT_EQ(n, k.want) << k.name;
    }
    ASSERT_GE(n, static_cast<int64_t>(k.bytes.size())) << k.name;
    EXPECT_TRUE(std::equal(k.bytes.begin(), k.bytes.end(), out.begin())) << k.name;
    if (n == 0) {
      EXPECT_EQ(out[0], 0xEE) << k.name;  // untouched
    }
  }
}

TEST_F(BtrfsStructuresTest, DecodersStopAtTheirBounds) {
  const std::vector<uint8_t> text(100000, 'q');
  // zlib: a stream larger than the room fills the room and stops.
  uLongf zn = compressBound(text.size());
  std::vector<uint8_t> z(zn);
  // zn holds the buffer's capacity going in and the stream's length coming out, which is why z is
  // resized afterwards.
  compress2(z.data(), &zn, text.data(), text.size(), 6);
  z.resize(zn);
  std::vector<uint8_t> out(4096);
  EXPECT_EQ(TBtrfs::Decompress(1, z, out.data(), 4096), 4096);
  // zstd: the zeros padding a frame to the sector, and a second frame, are not read.
  std::vector<uint8_t> s(ZSTD_compressBound(text.size()));
  // Just 5000 bytes are compressed, fewer than the 8192 of room used below, so the result shows
  // where decoding stopped and not how large the output was.
  s.resize(ZSTD_compress(s.data(), s.size(), text.data(), 5000, 3));
  std::vector<uint8_t> framed = s;
  framed.resize(4096, 0);
  out.assign(8192, 0xEE);
  EXPECT_EQ(TBtrfs::Decompress(3, framed, out.data(), 8192), 5000);
  // Reading on into the second frame would give more than 5000 bytes, up to the full room of 8192.
  std::vector<uint8_t> twice = s;
  twice.insert(twice.end(), s.begin(), s.end());
  EXPECT_EQ(TBtrfs::Decompress(3, twice, out.data(), 8192), 5000);
  // Garbage decodes to nothing, for every method and an unknown one.
  const std::vector<uint8_t> junk = testkit::RandomBytes(4096, 9);
  for (uint8_t m : {1, 2, 3, 4}) EXPECT_EQ(TBtrfs::Decompress(m, junk, out.data(), 8192), 0) << int(m);
}

TEST_F(BtrfsStructuresTest, NumbersOfSubvolumesAndInodes) {
  PDriveInfo d = Drive();
  struct Case {
    const char* name;
    int64_t subvolume, inode;
    // The two cases that want 1 expect the number handed to inode 257 of tree 5 in the case before
    // them. The order of the cases and the single drive record they share therefore matter.
    int64_t want;  // -1: a new number of its own
  };
  const Case cases[] = {
      {"the top-level root directory is the drive root", 5, TBtrfs::MapRootObjectID(256), FC_ROOT},
      {"inode 257 of the top-level tree", 5, 257, -1},
      {"inode 257 of the relocation tree shares its name space", -9, 257, 1},
      {"inode 257 of an internal tree too", 7, 257, 1},
      {"inode 257 of subvolume 256 is another file", 256, 257, -1},
      {"inode 257 of subvolume 257 is another still", 257, 257, -1},
      {"a subvolume's root directory has a number of its own", 256, TBtrfs::MapRootObjectID(256), -1},
  };
  std::set<int64_t> seen;
  for (const Case& c : cases) {
    // With true a missing number is created; with false, as used below, it is just looked up.
    const int64_t n = btrfs.GetNewID(d, true, c.inode, c.subvolume);
    if (c.want == -1) {
      EXPECT_GE(n, 0) << c.name;
      // The insert fails on a repeated number, so every case marked -1 must get one that differs
      // from those before it.
      EXPECT_TRUE(seen.insert(n).second) << c.name;
    } else {
      EXPECT_EQ(n, c.want) << c.name;
    }
    // Looking up without creating must return the same number, including for the trees that share
    // one name space.
    EXPECT_EQ(btrfs.GetNewID(d, false, c.inode, c.subvolume), n) << c.name;
    if (n >= 0) {
      EXPECT_EQ(btrfs.GetObjectID(d, n), c.inode) << c.name;
    }
  }
  // Inode 999 was not given a number above, so a lookup must report -1 and not create one.
  EXPECT_EQ(btrfs.GetNewID(d, false, 999, 5), -1);
  EXPECT_EQ(btrfs.GetObjectID(d, -8), -1);
  // Far beyond the few numbers handed out in this test, so there is no inode behind it.
  EXPECT_EQ(btrfs.GetObjectID(d, 1000), -1);
}

}  // namespace

}  // namespace qmt_btrfs_structures_test
