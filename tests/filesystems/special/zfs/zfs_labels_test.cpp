// Vdev labels: the XDR name-value lists, the pool a label describes, the
// drive it names and where a found label places its vdev.
#include <gtest/gtest.h>

#include <functional>

#include "engine/e_uServices.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "tests/filesystems/special/zfs/zfs_support.h"

namespace qmt_zfs_labels_test {

using zfsgen::TBytes;
using zfsgen::TNVList;

namespace {

// Builds the vdev_tree list of a label. Its guid 77 equals the top_guid and guid that Top writes,
// and asize 1 << 30 is 1 GiB.
TNVList Tree(const std::string& type) {
  TNVList t;
  t.Str("type", type).U64("id", 0).U64("guid", 77).U64("ashift", 12).U64("asize", 1 << 30);
  return t;
}

// Wraps a tree in the pool-level pairs of a label. The order matters to the decoding test, which
// indexes items by position: name is 1, pool_guid 2 and vdev_tree 6.
TNVList Top(const TNVList& tree) {
  TNVList l;
  l.U64("version", 5000).Str("name", "tank").U64("pool_guid", 0xABCD).U64("top_guid", 77).U64("guid", 77)
      .U64("vdev_children", 1).List("vdev_tree", tree);
  return l;
}

TEST(ZfsNVList, DecodesNestedListsAndArraysInOrder) {
  TNVList kid0, kid1;
  kid0.Str("type", "disk").U64("id", 0).U64("guid", 11).Str("path", "/dev/a");
  kid1.Str("type", "disk").U64("id", 1).U64("guid", 12).Str("path", "/dev/b");
  TNVList tree = Tree("mirror");
  // Added after the five pairs from Tree, so the array is the last child of the decoded vdev_tree.
  tree.Lists("children", {kid0, kid1});
  TNVList top = Top(tree);
  top.Str("Hostname", "box");
  const TBytes b = top.Encode();
  TZFS::TXDRItems items;
  ASSERT_TRUE(TZFS::ParseNVLists(b, 0, items));
  // Seven pairs come from Top, and the Hostname pair makes eight.
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[1].sValue, "tank");
  EXPECT_EQ(items[2].iValue, 0xABCD);
  EXPECT_EQ(items[7].Name, "hostname");  // names are kept in lower case
  const TZFS::TXDRItem& t = items[6];
  ASSERT_EQ(t.Name, "vdev_tree");
  const TZFS::TXDRItem& kids = t.Children.back();
  // An array item holds one child per list, and that child holds the list's own pairs. Hence
  // Children[1].Children[3] is the path of kid1 and Children[1].Children[2] its guid, 12.
  ASSERT_EQ(kids.Children.size(), 2u);
  EXPECT_EQ(kids.Children[1].Children[3].sValue, "/dev/b");
  EXPECT_EQ(kids.Children[1].Children[2].iValue, 12);
}

TEST(ZfsNVList, ValuesByDataType) {
  // XDR widens the narrow integers to 32-bit words.
  struct Case { uint32_t type; TBytes value; int64_t want; };
  const Case cases[] = {
      {2, {0, 0, 0, 0x7F}, 0x7F},                  // byte
      {22, {0xFF, 0xFF, 0xFF, 0xFE}, -2},          // int8
      {3, {0xFF, 0xFF, 0x80, 0x00}, -32768},       // int16
      {4, {0, 0, 0xBE, 0xEF}, 0xBEEF},             // uint16
      {5, {0xFF, 0xFF, 0xFF, 0xFF}, -1},           // int32
      {6, {0xDE, 0xAD, 0xBE, 0xEF}, 0xDEADBEEF},   // uint32
      {8, {0, 0, 0, 1, 0, 0, 0, 2}, 0x100000002},  // uint64
  };
  // Signed types must keep their sign when stored in the 64-bit iValue, so FF FF FF FE as int8
  // gives -2. Unsigned types must not gain one: DE AD BE EF as uint32 stays 3735928559.
  for (const Case& c : cases) {
    TNVList l;
    l.Pair("v", c.type, 1, c.value);
    TZFS::TXDRItems items;
    ASSERT_TRUE(TZFS::ParseNVLists(l.Encode(), 0, items));
    ASSERT_EQ(items.size(), 1u) << c.type;
    EXPECT_EQ(items[0].iValue, c.want) << c.type;
  }
}

// Damages a valid label in one place per case and expects ReadVdevLabel to refuse it. The last
// part turns to damage inside a value, which leaves the list itself readable.
TEST(ZfsNVList, HostileListsEndQuietly) {
  const TBytes good = Top(Tree("disk")).Encode();
  struct Case { const char* what; TBytes bytes; };
  std::vector<Case> cases;
  {
    TBytes b = good;
    b[1] = 2;  // not the XDR header
    cases.push_back({"header", b});
  }
  // The 60 bytes hold the 12-byte list header, the 36-byte "version" pair and the first 12 bytes
  // of the "name" pair. The cut therefore falls inside a pair, before its name.
  cases.push_back({"cut in the middle", TBytes(good.begin(), good.begin() + 60)});
  {
    TBytes b = good;
    // The first pair starts at 12, after 4 bytes of XDR header and 8 of version and flags. Setting
    // the top byte of its big-endian size makes the size more than 2 billion.
    b[12] = 0x7F;  // first pair's encoded size far past the buffer
    cases.push_back({"huge size", b});
  }
  {
    TBytes b = good;
    // Two 4-byte sizes precede the name length, which puts it 8 bytes into the pair.
    b[12 + 8] = 0x7F;  // a name length past the buffer
    cases.push_back({"huge name", b});
  }
  for (const Case& c : cases) {
    TZFSPool pool;
    EXPECT_FALSE(TZFS::ReadVdevLabel(c.bytes, 0, pool)) << c.what;
  }
  // A string whose length runs past the buffer leaves the value empty.
  TNVList l;
  // The string claims 0x7F000000 characters but four follow. The pair's own size is right, so the
  // item is still listed and only its value is lost.
  l.Pair("s", 9, 1, {0x7F, 0, 0, 0, 'a', 'b', 'c', 'd'});
  TZFS::TXDRItems items;
  ASSERT_TRUE(TZFS::ParseNVLists(l.Encode(), 0, items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].sValue.empty());
}

TEST(ZfsNVList, NestingIsBounded) {
  // Lists nested far deeper than any label: decoded down to the cap, never
  // deeper, without exhausting the stack.
  TNVList inner;
  inner.U64("leaf", 1);
  // 200 levels must stay above kMaxDepth + 1, or the upper check below would pass even if decoding
  // had no cap.
  for (int i = 0; i < 200; ++i) {
    TNVList outer;
    outer.List("n", inner);
    inner = outer;
  }
  TZFS::TXDRItems items;
  ASSERT_TRUE(TZFS::ParseNVLists(inner.Encode(), 0, items));
  // Every level holds a single pair, so following the first item is enough to measure the depth.
  int depth = 0;
  const TZFS::TXDRItems* at = &items;
  while (!at->empty() && !at->front().Children.empty()) {
    at = &at->front().Children;
    ++depth;
  }
  // The walk may count one level more than kMaxDepth, depending on where the decoder stops. The
  // lower bound makes sure that the lists above the cap were really decoded.
  EXPECT_LE(depth, TZFS::kMaxDepth + 1);
  EXPECT_GE(depth, TZFS::kMaxDepth);
}

TEST(ZfsNVList, OverlappingNestedListsStayBounded) {
  // Pairs whose encoded size ends where their own nested list begins: each
  // nested list re-reads every following pair, at every depth. Decoding
  // must still end, with a bounded number of items.
  TBytes b = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Each pair takes 32 bytes: six 32-bit words, counting the padded name as one, and 8 bytes of
  // list header. The first pair starts at 12 and its nested list at 36, so the nested pairs start
  // at 44, exactly where the second outer pair lies. No closing empty pair is written, so the end
  // of the buffer has to end the list.
  for (int i = 0; i < 300; ++i) {
    zfsgen::PutBE32(b, 32);  // encoded size: header, name and list header
    zfsgen::PutBE32(b, 32);
    zfsgen::PutBE32(b, 1);
    b.insert(b.end(), {'n', 0, 0, 0});
    zfsgen::PutBE32(b, 19);
    zfsgen::PutBE32(b, 1);
    zfsgen::PutBE64(b, 0);  // the nested list's version and flags
  }
  TZFS::TXDRItems items;
  ASSERT_TRUE(TZFS::ParseNVLists(b, 0, items));
  // A std::function, because the lambda calls itself to add up the items of all levels.
  std::function<size_t(const TZFS::TXDRItems&)> count = [&](const TZFS::TXDRItems& v) {
    size_t n = v.size();
    for (const auto& i : v) n += count(i.Children);
    return n;
  };
  // With no cap the count doubles with each pair, since everything after a pair is read once
  // inside it and once beside it: 300 pairs would give 2^300 - 1 items. A depth limit alone would
  // still leave far too many, so the total needs its own bound.
  EXPECT_LE(count(items), 65536u);
  EXPECT_FALSE(items.empty());
}

// A label needs both the vdev_tree and the guid. Each failing case leaves out one of them and
// keeps the other, so neither can stand in for its partner.
TEST(ZfsLabel, WhatMakesALabel) {
  struct Case { const char* what; TNVList list; bool label; };
  TNVList noTree;
  noTree.Str("name", "tank").U64("guid", 1).U64("pool_guid", 2);
  TNVList noGuid;
  noGuid.Str("name", "tank").U64("pool_guid", 2).List("vdev_tree", Tree("disk"));
  const Case cases[] = {
      {"full", Top(Tree("disk")), true},
      {"no vdev_tree", noTree, false},
      {"no guid", noGuid, false},
  };
  for (const Case& c : cases) {
    TZFSPool pool;
    EXPECT_EQ(TZFS::ReadVdevLabel(c.list.Encode(), 0, pool), c.label) << c.what;
  }
}

TEST(ZfsLabel, VdevTypeAndBlockSize) {
  // An nparity of -1 means that the pair is left out of the list, which is not the same input as a
  // zero.
  struct Case { std::string type; int64_t nparity; int64_t ashift; TZFSVdevType want; int32_t block; };
  const Case cases[] = {
      {"disk", -1, 9, zvDisk, 512},      {"disk", -1, 12, zvDisk, 4096},  {"disk", -1, 0, zvDisk, 512},
      {"disk", -1, 8, zvDisk, 512},      {"disk", -1, 60, zvDisk, 512},   {"mirror", -1, 9, zvDisk, 512},
      {"Mirror", -1, 9, zvMirror, 512},  {"raidz", -1, 9, zvRaidz, 512},  {"raidz", 1, 9, zvRaidz, 512},
      {"raidz", 2, 9, zvRaidz2, 512},    {"raidz", 3, 13, zvRaidz3, 8192}, {"raidz", 4, 9, zvRaidz, 512},
      {"RAIDZ", 2, 9, zvDisk, 512},
  };
  // The block size is 1 << ashift, so 9 gives 512, 12 gives 4096 and 13 gives 8192. The values 0,
  // 8 and 60 fall back to 512. A raidz without nparity, or with 4, counts as zvRaidz.
  for (const Case& c : cases) {
    TNVList t;
    t.Str("type", c.type).U64("id", 0).U64("guid", 5).U64("ashift", static_cast<uint64_t>(c.ashift));
    if (c.nparity >= 0) t.U64("nparity", static_cast<uint64_t>(c.nparity));
    TZFSPool pool;
    // The tree's guid 5 differs from the 77 that Top writes; the label is accepted all the same.
    ASSERT_TRUE(TZFS::ReadVdevLabel(Top(t).Encode(), 0, pool));
    ASSERT_EQ(pool.Vdevs.size(), 1u);
    EXPECT_EQ(pool.Vdevs[0].aType, c.want) << c.type << " " << c.nparity;
    EXPECT_EQ(pool.Vdevs[0].BlockSize, c.block) << c.ashift;
  }
}

TEST(ZfsLabel, MirrorChildrenKeepTheirOrder) {
  zfsgen::TPoolPlan plan;
  plan.Layout = zfsgen::TLayout::Mirror;
  plan.Disks = 2;
  zfsgen::TPool gen(plan);
  TZFSPool pool;
  // Reads the label of the second disk of the mirror. The pool's Guid must then be that disk's
  // guid, while the tree still describes both disks in their order.
  ASSERT_TRUE(TZFS::ReadVdevLabel(gen.LabelList(0, 1).Encode(), 0, pool));
  EXPECT_EQ(pool.Name, "tank");
  EXPECT_EQ(pool.PoolGuid, plan.PoolGuid);
  EXPECT_EQ(pool.Guid, gen.ChildGuid(0, 1));
  EXPECT_EQ(pool.VdevChildren, 1);
  ASSERT_EQ(pool.Vdevs.size(), 1u);
  const TZFSVdev& v = pool.Vdevs[0];
  EXPECT_EQ(v.aType, zvDisk);
  ASSERT_EQ(v.Children.size(), 2u);
  EXPECT_EQ(v.Children[0].Guid, gen.ChildGuid(0, 0));
  EXPECT_EQ(v.Children[1].Path, gen.DevicePath(0, 1));
  EXPECT_EQ(v.Children[1].Id, 1);
  EXPECT_EQ(v.Size, gen.ASize());
}

// Drives whose sectors come from memory. The references are bound to parts of services, which
// therefore has to be declared before them. ServeImages gets the address of images, so a test can
// fill or replace the vector after SetUp.
class ZfsDrive : public ::testing::Test {
 protected:
  TEngineServices services;
  TDrives& drives = services.drives();
  TZFS& zfs = services.zfs();
  std::vector<TBytes> images;
  void SetUp() override { zfsgen::ServeImages(services.general(), &images); }
};

TEST_F(ZfsDrive, NamesTheVolumeAfterPoolOrDevice) {
  struct Case { zfsgen::TLayout layout; int disks; bool pool; };
  const Case cases[] = {{zfsgen::TLayout::Single, 1, true},
                        {zfsgen::TLayout::Mirror, 2, false},
                        {zfsgen::TLayout::Stripe, 2, false}};
  for (const Case& c : cases) {
    zfsgen::TPoolPlan plan;
    plan.Layout = c.layout;
    plan.Disks = c.disks;
    plan.MemberSize = 8 << 20;
    zfsgen::TPool gen(plan);
    gen.WriteLabels();
    images = gen.Members;
    // The drive is backed by the last member. For the mirror that is disk 1 of vdev 0, for the
    // stripe disk 0 of vdev 1, which explains the two paths expected below.
    const int32_t n = zfsgen::AddImageDrive(drives, images.size() - 1, plan.MemberSize);
    PDriveInfo d = drives.Get(n);
    ASSERT_TRUE(zfs.IsPartition(d, true));
    ASSERT_TRUE(zfs.GetDriveInfo(d));
    // Only the single-disk pool takes the pool's name; a member of a larger pool shows the device
    // path from its own label.
    EXPECT_EQ(d->VolumeName, c.pool ? std::string("tank") : c.layout == zfsgen::TLayout::Mirror
                                                               ? gen.DevicePath(0, 1)
                                                               : gen.DevicePath(1, 0));
  }
}

TEST_F(ZfsDrive, EmptyRecordTakesItsSizeFromTheLabel) {
  zfsgen::TPoolPlan plan;
  plan.MemberSize = 8 << 20;
  zfsgen::TPool gen(plan);
  TDriveInfo d;
  d.BytesPerSector = 512;
  ASSERT_TRUE(zfs.GetDriveInfo(&d, gen.LabelList(0, 0).Encode(), 0));
  // The label's asize leaves out part of the device, so 4718592 bytes, or 9216 sectors, are added
  // back before dividing by the sector size.
  EXPECT_EQ(d.SectorsCount, static_cast<int64_t>((gen.ASize() + 4718592) / 512));
}

TEST_F(ZfsDrive, LabelsBeyondTheFirstStillDescribeTheDrive) {
  zfsgen::TPoolPlan plan;
  plan.MemberSize = 8 << 20;
  zfsgen::TPool gen(plan);
  gen.WriteLabels();
  images = gen.Members;
  // Labels 0 and 1 wiped: only the two at the end are left.
  std::fill(images[0].begin(), images[0].begin() + 2 * 262144, 0);
  // The drive has its full size, so the two labels at the end can be found by counting back from
  // it.
  const int32_t n = zfsgen::AddImageDrive(drives, 0, plan.MemberSize);
  EXPECT_TRUE(zfs.IsPartition(drives.Get(n), false));
  EXPECT_TRUE(zfs.GetDriveInfo(drives.Get(n)));
  EXPECT_EQ(drives.Get(n)->ZFSInfo.Pool.Name, "tank");
}

TEST_F(ZfsDrive, FoundLabelPlacesItsVdev) {
  // A vdev of 8 MiB lying 1 MiB into a disk image: a list found in any of
  // its labels gives the vdev's first sector when another label confirms.
  zfsgen::TPoolPlan plan;
  plan.MemberSize = 8 << 20;
  zfsgen::TPool gen(plan);
  gen.WriteLabels();
  // 1 MiB is 2048 sectors, the first sector that each label in the loop must lead to.
  const int64_t lead = 1 << 20;
  TBytes disk(static_cast<size_t>(lead + plan.MemberSize + lead), 0);
  std::copy(gen.Members[0].begin(), gen.Members[0].end(), disk.begin() + lead);
  images = {disk};
  const int32_t p = zfsgen::AddImageDrive(drives, 0, static_cast<int64_t>(disk.size()));
  const int64_t vdevSectors = plan.MemberSize / 512;
  struct Case { int label; bool copy; };
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, true}}) {
    const int64_t at = gen.LabelOffsets()[static_cast<size_t>(c.label)];
    // The list starts 16 KiB, or 32 sectors, into its label. For label 1, 512 sectors into the
    // vdev, s is 2048 + 512 + 32 = 2592.
    const int64_t s = (lead + at + 16384) / 512;
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.SectorsCount = vdevSectors;
    ASSERT_TRUE(zfs.GetDriveInfo(&d, gen.LabelList(0, 0).Encode(), 0));
    // GetDriveInfo can fill this field from the label, so the vdev's size is set again before the
    // search that depends on it.
    d.SectorsCount = vdevSectors;
    // Starts as the opposite of the expected value, so the check fails if the call leaves it
    // untouched.
    bool copy = !c.copy;
    zfs.GetFirstSectorFromVdevLabel(drives.Get(p), &d, s, copy);
    EXPECT_EQ(d.FirstSector, lead / 512) << c.label;
    EXPECT_EQ(copy, c.copy) << c.label;
  }
  // With every other label gone the list counts as label 0's.
  images[0] = TBytes(disk.size(), 0);
  const int64_t at3 = gen.LabelOffsets()[3];
  // Puts back label 3 alone, at its old place in an otherwise zeroed disk, so no second label can
  // confirm the position.
  std::copy(disk.begin() + lead + at3, disk.begin() + lead + at3 + 262144, images[0].begin() + lead + at3);
  TDriveInfo d;
  d.BytesPerSector = 512;
  d.SectorsCount = vdevSectors;
  ASSERT_TRUE(zfs.GetDriveInfo(&d, gen.LabelList(0, 0).Encode(), 0));
  bool copy = true;
  const int64_t s = (lead + at3 + 16384) / 512;
  zfs.GetFirstSectorFromVdevLabel(drives.Get(p), &d, s, copy);
  EXPECT_FALSE(copy);
  // Only the 32 sectors from the list back to its label's start are taken off. The result is where
  // label 3 begins, 17920, and not the vdev's real start at 2048.
  EXPECT_EQ(d.FirstSector, s - 32);
}

TEST_F(ZfsDrive, StructureListsTheFourLabels) {
  TDriveInfo d;
  d.BytesPerSector = 512;
  d.SectorsCount = 16384;  // 8 MiB
  TZFSStructure s;
  zfs.FillStructure(&d, s);
  EXPECT_EQ(s[1].Sector, 512);
  EXPECT_EQ(s[2].Sector, 16384 - 1024);
  // A label spans 512 sectors, so label 3 starts at 15872 and its list at 15904.
  EXPECT_EQ(s[3].Info, 16384 - 512 + 32);
  EXPECT_EQ(s[0].BootHeader, 16);
  // Uberblocks start 256 sectors into the label and are 2 sectors apart. The last one is at 15872
  // + 256 + 254 = 16382 and ends with the drive.
  EXPECT_EQ(s[3].Uberblocks[127], 16384 - 512 + 256 + 127 * 2);
  // A drive smaller than its labels lists only the front ones.
  d.SectorsCount = 600;
  zfs.FillStructure(&d, s);
  EXPECT_EQ(s[1].Sector, 512);
  // Label 2 would start at 600 - 1024, before the drive, and gets 0. The structure is reused, so
  // this also shows that the 15360 from the first call is cleared. Label 3 still fits, at 600 -
  // 512 = 88.
  EXPECT_EQ(s[2].Sector, 0);
  EXPECT_EQ(s[3].Sector, (600 * 512 - 262144) / 512);
}

}  // namespace

}  // namespace qmt_zfs_labels_test
