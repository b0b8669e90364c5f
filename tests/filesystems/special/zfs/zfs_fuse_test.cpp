// Pools zfs-fuse writes at test time, read through the engine: a one-disk
// pool inside a disk with no partition table is found by the partition
// finder, and its files, in the root and in a child dataset, come back with
// their bytes.
#include <gtest/gtest.h>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace {

std::string FusePool() {
  return testkit::Fixture("zfs_fuse/one_disk",
                          "bash " + testkit::SourcePath("tests/fixtures/make_zfs_fuse.sh") + " \"$OUT\"");
}

class ZfsFuse : public testkit::EngineTest {};

TEST_F(ZfsFuse, TheFinderPlacesAOneDiskPoolAndItsFilesReadBack) {
  const std::string dir = FusePool();
  ASSERT_FALSE(dir.empty());
  const int32_t n = AddVolumeImage(dir + "/disk.img");
  ASSERT_GE(n, 0);
  const int32_t before = drives.Count();
  drives.Find(n, 0, drives.Get(n)->SectorsCount, {});
  std::vector<int32_t> found;
  for (int32_t d = before; d < drives.Count(); ++d)
    if (drives.IsFound(d) && drives.Get(d)->FileSystem == fsZFS) found.push_back(d);
  ASSERT_EQ(found.size(), 1u);
  const int32_t z = found.front();
  EXPECT_EQ(drives.Get(z)->FirstSector, (1 << 20) / 512);
  EXPECT_GE(drives.Get(z)->SectorsCount, (60 << 20) / 512);
  AnalyseRunning = true;
  general.AnalyseSystem(z);
  const auto listing = Listing(z);
  for (const char* path : {"f1", "home/user/f2"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(listing.count(path));
    EXPECT_FALSE(listing.at(path).deleted);
    EXPECT_EQ(DataSha(listing.at(path).index), testkit::Sha256File(dir + "/src/" + path));
  }
}

}  // namespace
