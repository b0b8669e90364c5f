// Btrfs files that only old tree nodes describe: stale leaves in the
// metadata chunks of a volume (a fast analysis), and loose leaves anywhere
// on a disk whose superblocks are gone (the partition search of a full
// analysis). Images are made by mkfs.btrfs -r and changed by the tests'
// small editor, which writes a leaf the way the kernel's copy-on-write
// leaves one behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "tests/filesystems/unix/btrfs_image.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_btrfs_search_test {

namespace fs = std::filesystem;

namespace {

std::string SourceTree() {
  return testkit::Fixture("linux_tree", "bash " + testkit::SourcePath("tests/fixtures/linux_tree.sh") + " \"$OUT\"");
}
std::string Image(const std::string& variant) {
  return testkit::Fixture("btrfs/" + variant + (variant.rfind("raid", 0) == 0 ? "" : ".img"),
                          "bash " + testkit::SourcePath("tests/fixtures/make_btrfs.sh") + " \"$OUT\" '" +
                              SourceTree() + "' " + variant);
}

void WriteAt(const std::string& path, int64_t at, const std::vector<uint8_t>& b) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A blank disk of `bytes` holding each image at its sector.
void MakeDisk(const std::string& disk, int64_t bytes, const std::vector<std::pair<std::string, int64_t>>& parts) {
  ASSERT_TRUE(testkit::Run("truncate -s " + std::to_string(bytes) + " " + testkit::ShellQuote(disk)));
  for (const auto& [img, sector] : parts)
    ASSERT_TRUE(testkit::Run("dd status=none conv=notrunc bs=512 seek=" + std::to_string(sector) +
                             " if=" + testkit::ShellQuote(img) + " of=" + testkit::ShellQuote(disk)));
}

// Both superblocks a 256 MiB volume has (64 KiB and 64 MiB in) zeroed.
void ZeroSuperblocks(const std::string& disk, int64_t sector) {
  for (int64_t at : {int64_t{65536}, int64_t{67108864}}) WriteAt(disk, sector * 512 + at, std::vector<uint8_t>(4096));
}

// Leaves a stale copy of the file-tree leaf that holds `name` (a file in the
// top folder) in a free slot of the same metadata chunk, then removes the
// file's items from the live leaf as an unlink does. Returns the copy's
// logical address.
uint64_t LeaveStaleLeaf(const std::string& img, const std::string& name) {
  btrfs_image::Image ed(img);
  EXPECT_TRUE(ed.Open());
  const uint64_t inode = ed.Inode(5, name);
  EXPECT_GT(inode, 256u);
  uint64_t leaf = 0;
  ed.Walk(ed.TreeRoot(5), [&](const std::vector<uint8_t>&, uint64_t at, int, const btrfs_image::Key& k) {
    if (k.objectid == inode && k.type == 1) leaf = at;
  });
  EXPECT_GT(leaf, 0u);
  const uint32_t ns = ed.NodeSize();
  uint64_t slot = 0;
  for (const auto& c : ed.Chunks()) {
    if (leaf < c.logical || leaf >= c.logical + c.length) continue;
    for (uint64_t a = c.logical; a + ns <= c.logical + c.length && !slot; a += ns) {
      const auto b = ed.Read(a, ns);
      if (std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; })) slot = a;
    }
  }
  EXPECT_GT(slot, 0u);
  std::vector<uint8_t> copy = ed.Read(leaf, ns);
  btrfs_image::Put64(copy.data() + 48, slot);
  ed.WriteNode(slot, copy);
  // The file's own items, then its two names in the top folder.
  for (;;) {
    btrfs_image::Image::ItemRef hit;
    bool found = false;
    ed.Walk(ed.TreeRoot(5), [&](const std::vector<uint8_t>& b, uint64_t at, int i, const btrfs_image::Key& k) {
      if (found) return;
      bool mine = k.objectid == inode;
      if (k.objectid == 256 && (k.type == 84 || k.type == 96)) {
        const uint8_t* d = btrfs_image::Image::ItemData(b, i);
        mine = btrfs_image::Get64(d) == inode;
      }
      if (mine) {
        hit = {at, i, k};
        found = true;
      }
    });
    if (!found) break;
    ed.RemoveItem(hit);
  }
  return slot;
}

class BtrfsStaleTest : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    saved = AnalyseSettings;
  }
  void TearDown() override {
    AnalyseSettings = saved;
    EngineTest::TearDown();
  }
  std::string Sha(const TFile& f) {
    std::vector<uint8_t> data;
    TFile copy = f;
    general.GetFileData(data, copy, 0, f.FileInfo.aSize);
    return testkit::Sha256(data.data(), data.size());
  }
  TBtrfs& btrfs = services.btrfs();
  TAnalyseSettings saved;
};

struct PassCase {
  const char* name;
  bool full;
  bool expectPass;
};

class BtrfsStalePassTest : public BtrfsStaleTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(BtrfsStalePassTest, AFileOnlyAnOldLeafNamesIsListedDeletedWithItsBytes) {
  const PassCase c = GetParam();
  AnalyseSettings.FullAnalyse = c.full;
  const std::string img = testkit::TempDir("stale") + "/v.img";
  fs::copy_file(Image("default"), img);
  LeaveStaleLeaf(img, "to_delete.jpg");
  const int32_t n = AddVolumeImage(img);
  drives.Get(n)->FileSystem = fsBtrfs;
  btrfs.AnalyseSystem(n);
  ASSERT_EQ(drives.Get(n)->Analysed, aiFull);
  const auto listing = Listing(n);
  EXPECT_EQ(btrfs.StaleNodesRead > 0, c.expectPass);
  EXPECT_EQ(listing.count("to_delete.jpg") == 1, c.expectPass);
  if (c.expectPass) {
    const testkit::TListed& e = listing.at("to_delete.jpg");
    EXPECT_TRUE(e.deleted);
    EXPECT_EQ(e.size, 9000);
    EXPECT_EQ(Sha(files.List[e.index]), testkit::Sha256File(SourceTree() + "/to_delete.jpg"));
  }
  // Files that still exist are listed once, as existing, old copies or not.
  std::map<std::string, int> seen;
  for (const TFile& f : files.List) ++seen[f.FileInfo.strName + "@" + std::to_string(f.ParentCluster)];
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
  for (const char* live : {"photo.jpg", "readme.txt", "big.bin", "docs/report.pdf"}) {
    ASSERT_TRUE(listing.count(live)) << live;
    EXPECT_FALSE(listing.at(live).deleted) << live;
    EXPECT_EQ(Sha(files.List[listing.at(live).index]), testkit::Sha256File(SourceTree() + "/" + live)) << live;
  }
}

// A full analysis of a one-device volume leaves old leaves to the partition
// search; a fast one reads them itself.
INSTANTIATE_TEST_SUITE_P(Rule, BtrfsStalePassTest,
                         ::testing::Values(PassCase{"fast", false, true}, PassCase{"full", true, false}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(BtrfsStaleTest, AFullAnalysisOfAVolumeOverSeveralDevicesReadsOldLeaves) {
  AnalyseSettings.FullAnalyse = true;
  const std::string dir = Image("raid10");
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(btrfs.GetDriveInfo(drives.Get(AddVolumeImage(dir + "/m" + std::to_string(i) + ".img"))));
  ASSERT_EQ(drives.Get(0)->BtrfsInfo.DevCount, 4);
  btrfs.AnalyseSystem(0);
  EXPECT_GT(btrfs.StaleNodesRead, 0u);
}

TEST_F(BtrfsStaleTest, AChunkWithoutLeavesIsGivenUpAfter256BlocksAndTheRuleMatchesTheTable) {
  const struct {
    bool full;
    int64_t devices;
    bool runs;
  } rules[] = {{false, 1, true}, {true, 1, false}, {true, 2, true}, {false, 3, true}};
  for (const auto& r : rules) EXPECT_EQ(TBtrfs::RunsStaleLeafPass(r.full, r.devices), r.runs) << r.full << r.devices;

  // An image whose metadata chunks hold little but the live nodes at their
  // start (and the few old copies mkfs leaves behind, each of which starts
  // the count again): the pass reads the 256 empty blocks after them and
  // stops, far before the chunks' end.
  AnalyseSettings.FullAnalyse = false;
  const int32_t n = AddVolumeImage(Image("single"));
  btrfs.AnalyseSystem(n);
  PDriveInfo d = drives.Get(n);
  int64_t metadataBlocks = 0;
  size_t chunks = 0;
  for (const TBtrfsChunk& c : d->BtrfsInfo.Chunks)
    if (c.HasMetadata) {
      metadataBlocks += c.Size / d->BtrfsInfo.NodeSize;
      ++chunks;
    }
  ASSERT_GT(chunks, 0u);
  EXPECT_GE(btrfs.StaleNodesRead, 256u);
  EXPECT_LE(btrfs.StaleNodesRead, 256u * chunks + 32);
  EXPECT_LT(static_cast<int64_t>(btrfs.StaleNodesRead), metadataBlocks);
}

// --- The partition search ------------------------------------------------------

class BtrfsSearchTest : public BtrfsStaleTest {
 protected:
  void SetUp() override {
    BtrfsStaleTest::SetUp();
    AnalyseSettings.FullAnalyse = true;
    AnalyseSettings.SearchTargets = 1u << stBtrfs;
  }
  int32_t Search(const std::string& disk) {
    const int32_t n = AddDiskImage(disk);
    general.AnalyseSystem(n);
    return n;
  }
  std::vector<int32_t> BtrfsDrives(int32_t n) {
    std::vector<int32_t> out;
    for (int32_t s : drives.Get(n)->SubDrives)
      if (drives.Get(s)->FileSystem == fsBtrfs) out.push_back(s);
    if (out.empty() && drives.Get(n)->FileSystem == fsBtrfs) out.push_back(n);
    return out;
  }
  // Every regular file of the source tree that the listing holds, with its bytes.
  int CheckFiles(int32_t v, const std::string& src, bool deleted) {
    const auto listing = Listing(v);
    int checked = 0;
    for (const auto& [path, e] : listing) {
      if (e.folder) continue;
      EXPECT_EQ(e.deleted, deleted) << path;
      if (!fs::exists(src + "/" + path)) continue;
      EXPECT_EQ(Sha(files.List[e.index]), testkit::Sha256File(src + "/" + path)) << path;
      ++checked;
    }
    return checked;
  }
};

TEST_F(BtrfsSearchTest, AVolumeFoundByItsSuperblockIsAnalysedWhereItLies) {
  const std::string disk = testkit::TempDir("found") + "/disk.img";
  MakeDisk(disk, 400 << 20, {{Image("default"), 2048}});
  const int32_t n = Search(disk);
  const auto v = BtrfsDrives(n);
  ASSERT_EQ(v.size(), 1u);
  const TDriveInfo* d = drives.Get(v[0]);
  EXPECT_EQ(d->FirstSector, 2048);
  EXPECT_GT(d->BtrfsInfo.Root, 0);
  EXPECT_EQ(d->VolumeName, "qmtest");
  EXPECT_GE(CheckFiles(v[0], SourceTree(), false), 40);
  // Leaves the scan met again name what the walk listed: nothing twice.
  std::map<std::string, int> seen;
  for (const TFile& f : files.List)
    if (f.FileInfo.aDriveNumber == v[0]) ++seen[f.FileInfo.strName + "@" + std::to_string(f.ParentCluster)];
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
}

struct RebuildCase {
  const char* name;
  int64_t start;
  const char* variant = "default";
};
class BtrfsRebuildTest : public BtrfsSearchTest, public ::testing::WithParamInterface<RebuildCase> {};

TEST_P(BtrfsRebuildTest, WithEverySuperblockGoneLeavesRebuildTheVolumeAndItsFiles) {
  const RebuildCase c = GetParam();
  const std::string disk = testkit::TempDir("rebuild") + "/disk.img";
  MakeDisk(disk, 400 << 20, {{Image(c.variant), c.start}});
  ZeroSuperblocks(disk, c.start);
  const int32_t n = Search(disk);
  const auto v = BtrfsDrives(n);
  ASSERT_EQ(v.size(), 1u);
  const TDriveInfo* d = drives.Get(v[0]);
  // The leaves' sectors and the stripes' offsets place the volume.
  EXPECT_EQ(d->FirstSector, c.start);
  EXPECT_EQ(d->BtrfsInfo.Root, 0);
  EXPECT_EQ(d->BtrfsInfo.NodeSize, 16384u);
  const auto listing = Listing(v[0]);
  // Inline (readme.txt, 1000 bytes) and regular extents alike. No commit
  // is left to judge by and no newer leaf shows a file gone: each stands
  // live, with the bytes its leaf maps.
  for (const char* p : {"readme.txt", "photo.jpg", "big.bin", "docs/report.pdf", "to_delete.jpg"}) {
    ASSERT_TRUE(listing.count(p)) << p;
    EXPECT_FALSE(listing.at(p).deleted) << p;
  }
  EXPECT_GE(CheckFiles(v[0], SourceTree(), false), 40);
}

// At 2148 the volume's 16 KiB leaves straddle the search's 256-sector
// chunks; each must be read whole from its own sector. The checksums of
// 8 and 32 bytes fill the header's first 8 bytes, top bit and all.
INSTANTIATE_TEST_SUITE_P(Starts, BtrfsRebuildTest,
                         ::testing::Values(RebuildCase{"aligned", 2048}, RebuildCase{"straddling", 2148},
                                           RebuildCase{"xxhash", 2048, "xxhash"},
                                           RebuildCase{"sha256", 2048, "sha256"},
                                           RebuildCase{"blake2", 2048, "blake2"}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(BtrfsSearchTest, TwoFileSystemsGiveTwoVolumesWhoseLeavesNeverMix) {
  const std::string dir = testkit::TempDir("two");
  const std::string srcB = dir + "/b", imgB = dir + "/b.img";
  fs::create_directories(srcB);
  const std::vector<uint8_t> onlyB = testkit::RandomBytes(30000, 9);
  testkit::WriteFile(srcB + "/only_b.bin", onlyB.data(), onlyB.size());
  ASSERT_TRUE(testkit::Run("truncate -s 256M " + imgB + " && mkfs.btrfs -q -f -U 0d1e2f30-4152-4637-8899-aabbccddeeff -r " +
                           srcB + " " + imgB + " >/dev/null"));
  const int64_t startB = 2048 + (256 << 11) + 2048;
  const std::string disk = dir + "/disk.img";
  MakeDisk(disk, 600 << 20, {{Image("default"), 2048}, {imgB, startB}});
  ZeroSuperblocks(disk, 2048);
  ZeroSuperblocks(disk, startB);
  const int32_t n = Search(disk);
  const auto v = BtrfsDrives(n);
  ASSERT_EQ(v.size(), 2u);
  std::map<int64_t, int32_t> byStart;
  for (int32_t s : v) byStart[drives.Get(s)->FirstSector] = s;
  ASSERT_TRUE(byStart.count(2048));
  ASSERT_TRUE(byStart.count(startB));
  const auto a = Listing(byStart[2048]);
  const auto b = Listing(byStart[startB]);
  EXPECT_TRUE(a.count("photo.jpg"));
  EXPECT_FALSE(a.count("only_b.bin"));
  ASSERT_TRUE(b.count("only_b.bin"));
  EXPECT_FALSE(b.count("photo.jpg"));
  EXPECT_EQ(b.size(), 1u);
  EXPECT_EQ(Sha(files.List[b.at("only_b.bin").index]), testkit::Sha256(onlyB.data(), onlyB.size()));
  EXPECT_GE(CheckFiles(byStart[2048], SourceTree(), false), 40);
}

TEST_F(BtrfsSearchTest, AStaleLeafOfAVolumeFoundByItsSuperblockGivesItsFileDeleted) {
  const std::string dir = testkit::TempDir("stalefull");
  const std::string img = dir + "/v.img", disk = dir + "/disk.img";
  fs::copy_file(Image("default"), img);
  LeaveStaleLeaf(img, "to_delete.jpg");
  MakeDisk(disk, 300 << 20, {{img, 2048}});
  const int32_t n = Search(disk);
  const auto v = BtrfsDrives(n);
  ASSERT_EQ(v.size(), 1u);
  const auto listing = Listing(v[0]);
  ASSERT_TRUE(listing.count("to_delete.jpg"));
  EXPECT_TRUE(listing.at("to_delete.jpg").deleted);
  EXPECT_EQ(Sha(files.List[listing.at("to_delete.jpg").index]), testkit::Sha256File(SourceTree() + "/to_delete.jpg"));
  EXPECT_FALSE(listing.at("photo.jpg").deleted);
  EXPECT_EQ(Sha(files.List[listing.at("photo.jpg").index]), testkit::Sha256File(SourceTree() + "/photo.jpg"));
}

TEST_F(BtrfsSearchTest, ACancelledSearchLeavesNoCollections) {
  const std::string disk = testkit::TempDir("cancel") + "/disk.img";
  MakeDisk(disk, 300 << 20, {{Image("default"), 2048}});
  ZeroSuperblocks(disk, 2048);
  size_t seenNodes = 0;
  int chunks = 0;
  general.DeepHooks.Chunk = [&](const std::vector<uint8_t>&, PDriveInfo, int64_t) {
    seenNodes = std::max(seenNodes, btrfs.PartRecNodeCount());
    if (seenNodes > 0 && ++chunks > 8) AnalyseRunning = false;
  };
  Search(disk);
  AnalyseRunning = true;
  EXPECT_GT(seenNodes, 0u);
  EXPECT_EQ(btrfs.PartRecNodeCount(), 0u);
  EXPECT_EQ(btrfs.PartRecFileCount(), 0u);
}

// --- Leaves as the scan sees them ------------------------------------------------

std::vector<uint8_t> LeafHeader(uint32_t items, uint32_t firstOffset, uint32_t firstSize) {
  std::vector<uint8_t> b(2048, 0);
  b[0] = 0x5A;  // a checksum
  for (int i = 0; i < 16; ++i) {
    b[32 + i] = static_cast<uint8_t>(i + 1);  // file-system id
    b[64 + i] = static_cast<uint8_t>(i + 17);  // chunk-tree id
  }
  btrfs_image::Put64(&b[48], 0x1500000);
  b[63] = 1;
  btrfs_image::Put32(&b[96], items);
  b[100] = 0;
  btrfs_image::Put32(&b[101 + 17], firstOffset);
  btrfs_image::Put32(&b[101 + 21], firstSize);
  return b;
}

TEST(BtrfsLeafScan, WhatTheScanTakesForALeafAndItsNodeSize) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
    bool leaf;
    int64_t nodeSize;
  } cases[] = {
      {"a 16 KiB leaf", [](auto&) {}, true, 16384},
      {"a 4 KiB leaf", [](auto& b) { btrfs_image::Put32(&b[118], 4096 - 101 - 160); }, true, 4096},
      {"an inner node", [](auto& b) { b[100] = 1; }, false, 0},
      {"no items", [](auto& b) { btrfs_image::Put32(&b[96], 0); }, false, 0},
      {"too many items", [](auto& b) { btrfs_image::Put32(&b[96], 2618); }, false, 16384},
      {"no checksum", [](auto& b) { b[0] = 0; }, false, 16384},
      {"a checksum whose eighth byte has its top bit set", [](auto& b) { b[7] = 0x80; }, true, 16384},
      {"a zero file-system id", [](auto& b) { std::fill(&b[32], &b[48], 0); }, false, 16384},
      {"a zero chunk-tree id", [](auto& b) { std::fill(&b[64], &b[80], 0); }, false, 16384},
      {"no address", [](auto& b) { btrfs_image::Put64(&b[48], 0); }, false, 16384},
      {"old back-reference flags", [](auto& b) { b[63] = 0; }, false, 16384},
      // The first item's end not on a 512-byte boundary: no size guessed.
      {"an odd first item", [](auto& b) { btrfs_image::Put32(&b[122], 161); }, true, 0},
      {"past 64 KiB", [](auto& b) { btrfs_image::Put32(&b[118], 65536); }, true, 0},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> b = LeafHeader(3, 16384 - 101 - 160, 160);
    c.edit(b);
    EXPECT_EQ(TBtrfs::IsPartRecLeaf(TBytesView(b), 0), c.leaf) << c.what;
    if (c.leaf || c.nodeSize) {
      EXPECT_EQ(TBtrfs::GuessNodeSize(TBytesView(b), 0), c.nodeSize) << c.what;
    }
  }
  // A header cut by the buffer's end is no leaf.
  const std::vector<uint8_t> b = LeafHeader(3, 16384 - 101 - 160, 160);
  EXPECT_FALSE(TBtrfs::IsPartRecLeaf(TBytesView(b.data(), 100), 0));
  EXPECT_EQ(TBtrfs::GuessNodeSize(TBytesView(b.data(), 120), 0), 0);
}

}  // namespace

}  // namespace qmt_btrfs_search_test
