// The ReiserFS side of the full analysis's partition search, on a disk held
// in memory whose partition table is gone: the volume is found at its
// superblock (not at the copy its journal logged), walked once, and loose
// leaves are read for the files they name.
#include <gtest/gtest.h>

#include <optional>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/reiserfs/e_uReiserFS.h"
#include "tests/filesystems/unix/reiserfs/reiserfs_sample.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"

namespace qmt_reiserfs_search_test {

namespace {

constexpr int64_t kStart = reiser_sample::kDiskStart;

class ReiserFSSearch : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    settings.emplace(1u << stReiserFS);
    general.CompositeReaders.VM = testkit::MemoryDisk(disk, testkit::TPastEnd::Zeros);
  }
  void TearDown() override {
    settings.reset();
    EngineTest::TearDown();
  }
  int32_t Search() { return testkit::SearchMemoryDisk(drives, general, static_cast<int64_t>(disk.size()) / 512); }
  std::vector<uint8_t> Read(int32_t index) {
    const TFile& f = files.List[static_cast<size_t>(index)];
    std::vector<uint8_t> out;
    services.reiserfs().GetFileData(drives.Get(f.FileInfo.aDriveNumber), out, f, 0, f.FileInfo.aSize, 0);
    return out;
  }

  std::optional<testkit::TFullSearchSettings> settings;
  std::vector<uint8_t> disk;
};

TEST_F(ReiserFSSearch, FindsTheVolumeOnceAndGivesItTheFilesOfALooseLeaf) {
  const auto s = reiser_sample::Make("3.6");
  const auto lost = testkit::RandomBytes(700, 60);
  disk = reiser_sample::Disk(s, lost);
  // A copy of a live leaf far outside the volume goes to no volume.
  std::copy(s.image.begin() + static_cast<long>(s.leaves[0]) * s.bs,
            s.image.begin() + static_cast<long>(s.leaves[0] + 1) * s.bs, disk.begin() + (100u << 20));

  const int32_t n = Search();
  const auto subs = SubDrivesOf(n, fsReiserFS);
  // The superblock copy in the journal is placed by its descriptor onto the
  // same volume: one volume, at its true start.
  ASSERT_EQ(subs.size(), 1u);
  const TDriveInfo* v = drives.Get(subs[0]);
  EXPECT_EQ(v->FirstSector, kStart);
  EXPECT_EQ(v->SectorsCount, 64 * 2048);

  const auto listing = Listing(subs[0]);
  for (const auto& [p, e] : s.files) {
    auto it = listing.find(p);
    ASSERT_NE(it, listing.end()) << p;
    EXPECT_EQ(it->second.deleted, e.deleted) << p;
    if (e.folder || p.rfind("many/f_00", 0) != 0) continue;
    const auto got = Read(it->second.index);
    EXPECT_EQ(got, e.data) << p;
  }
  // The loose leaf's file: deleted, its size from its data, its bytes.
  auto it = listing.find("lost.png");
  ASSERT_NE(it, listing.end());
  EXPECT_TRUE(it->second.deleted);
  EXPECT_FALSE(it->second.folder);
  EXPECT_EQ(it->second.size, 700);
  EXPECT_EQ(Read(it->second.index), lost);
  // Leaves of the live tree are not taken a second time by the scan.
  std::map<std::string, int> seen;
  for (const TFile& f : files.List)
    if (f.FileInfo.aDriveNumber == subs[0]) ++seen[f.FileInfo.strName + "@" + std::to_string(f.ParentCluster)];
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
  EXPECT_EQ(listing.size(), s.files.size() + 1);
}

// The search lists an object when the next one starts; the last object of
// the last stale leaf it meets has none after it, and is listed when the
// search ends, on the volume that holds its leaf.
TEST_F(ReiserFSSearch, ListsTheLastObjectOfTheLastLooseLeaf) {
  const auto s = reiser_sample::Make("3.6");
  const auto lost = testkit::RandomBytes(700, 60);
  disk = reiser_sample::Disk(s, lost);
  using namespace reiser_gen;
  Volume leaf(s.image);
  leaf.items.clear();
  const auto last = testkit::RandomBytes(900, 70);
  leaf.Directory(1, 2, {{".", 1, 2}, {"..", 0, 1}, {"last.jpg", 2, 70}});
  leaf.StatData(2, 70, false, last.size(), {1700000001, 1700000002, 1700000003});
  leaf.FileData(2, 70, last, true);
  std::sort(leaf.items.begin(), leaf.items.end(), Volume::Less);
  const auto bytes = leaf.Leaf(leaf.items);
  std::copy(bytes.begin(), bytes.end(),
            disk.begin() + reiser_sample::kDiskStart * 512 + (reiser_sample::kLooseLeafBlock + 1000) * s.bs);

  const int32_t n = Search();
  const auto subs = SubDrivesOf(n, fsReiserFS);
  ASSERT_EQ(subs.size(), 1u);
  const auto listing = Listing(subs[0]);
  auto it = listing.find("last.jpg");
  ASSERT_NE(it, listing.end());
  EXPECT_TRUE(it->second.deleted);
  EXPECT_EQ(it->second.size, 900);
  EXPECT_EQ(Read(it->second.index), last);
  EXPECT_NE(listing.find("lost.png"), listing.end());
}

TEST_F(ReiserFSSearch, PlacesASuperblockFoundInAJournalByItsDescriptor) {
  const auto s = reiser_sample::Make("3.6");
  disk.assign(s.image.size() + kStart * 512, 0);
  std::copy(s.image.begin(), s.image.end(), disk.begin() + kStart * 512);
  const int32_t n = [&] {
    TDriveInfo d;
    d.Drive = "memory";
    d.SectorsCount = static_cast<int64_t>(disk.size()) / 512;
    d.BytesPerSector = 512;
    d.DriveTypes = {dtVM, dtPhysical};
    return drives.Add(d);
  }();
  TReiserFS& r = services.reiserfs();
  // The logged copy: the transaction's third block after its descriptor.
  const int64_t copy = kStart + int64_t{s.journal + 3} * s.bs / 512;
  std::vector<uint8_t> sb(512);
  ASSERT_GT(general.ReadSectors(drives.Get(n), copy, 1, sb.data()), 0);
  TDriveInfo c;
  c.BytesPerSector = 512;
  ASSERT_TRUE(r.GetDriveInfo(&c, sb, 0, true));
  r.GetFirstSectorFromSuperBlock(drives.Get(n), &c, copy);
  EXPECT_EQ(c.FirstSector, kStart);
  EXPECT_EQ(c.ReiserFSInfo.SuperBlockSector, copy - kStart);
  EXPECT_TRUE(TReiserFS::IsSuperBlockCopy(&c, copy));
  // The volume's own superblock follows its empty first 64 KiB.
  TDriveInfo own;
  own.BytesPerSector = 512;
  ASSERT_TRUE(r.GetDriveInfo(&own, sb, 0, true));
  r.GetFirstSectorFromSuperBlock(drives.Get(n), &own, kStart + 128);
  EXPECT_EQ(own.FirstSector, kStart);
  EXPECT_EQ(own.ReiserFSInfo.SuperBlockSector, 0);
}

}  // namespace

}  // namespace qmt_reiserfs_search_test
