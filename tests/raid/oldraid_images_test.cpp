// Sets of the older Adaptec, Dawicontrol, Apple RAID, Areca and GEOM Vinum
// formats written by the test generator as member images (Apple and Vinum
// members also on GPT partitions typed by sgdisk), each holding the FAT32
// photo volume: mounted together, every set is recognised with the right
// level and members and reads back the volume byte for byte, parity and
// mirrored sets also with a member left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/raid/md_fixture.h"
#include "tests/raid/oldraid_sets.h"
#include "tests/raid/raid_source.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/testkit.h"

namespace oldsets {
// Test names carry the case's name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
}  // namespace oldsets

namespace qmt_oldraid_images_test {

namespace {

using oldgen::Bytes;
using namespace oldsets;

class OldRaidImagesTest : public MdServicesTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    src = testkit::ReadFile(raidsrc::SourceImage());
    ASSERT_FALSE(src.empty());
    srcHash = testkit::Sha256(src.data(), src.size());
  }
  void TearDown() override {
    for (const std::string& d : dirs) std::filesystem::remove_all(d);
  }
  std::string Dir(const std::string& name) {
    dirs.push_back(testkit::TempDir("oldraid_" + name));
    return dirs.back();
  }

  // The RAID disks of that maker the detection added, by volume name.
  std::map<std::string, int32_t> Detected(TRaidManufacturer maker) {
    std::map<std::string, int32_t> out;
    for (int32_t n = 0; n < drives.Count(); ++n) {
      PDriveInfo d = drives.Get(n);
      if (d->ReceivedType == rtAutodetected && drives.IsPhysical(n) && d->RaidInfo.Manufacturer == maker)
        out[d->RaidInfo.Name] = n;
    }
    return out;
  }

  std::string HashOf(int32_t disk) {
    return raidsrc::DriveSha256(general, drives.Get(disk), static_cast<int64_t>(src.size()));
  }

  std::string FileOf(int32_t n) {
    const PDriveInfo d = drives.Get(n);
    return d ? std::filesystem::path(d->Drive).filename().string() : "-";
  }

  void Forget() {
    std::vector<int32_t> all;
    for (int32_t n = 0; n < drives.Count(); ++n) all.push_back(n);
    drives.CloseDisks(all);
    general.CloseReadSectorInfo();
    drives.Clear();
    drives.FPhysicalDrives.clear();
  }

  Bytes src;
  std::string srcHash;
  std::vector<std::string> dirs;
};

// One case per test, so that the cases run side by side and each stays
// well inside the time limit under the sanitizers.
TEST_P(OldRaidImagesTest, ReadsBackThePhotoVolume) {
  {
    const Case& c = GetParam();
    const Built b = c.build(Dir(c.name), src);
    ASSERT_TRUE(b.ok);
    // Mounted in reverse: the member order comes from the metadata.
    ASSERT_TRUE(drives.Mount(std::vector<std::string>(b.paths.rbegin(), b.paths.rend())));
    const std::map<std::string, int32_t> found = Detected(c.maker);
    ASSERT_EQ(found.size(), b.volumes.size());
    for (const Volume& v : b.volumes) {
      SCOPED_TRACE(v.name);
      const auto it = found.find(v.name);
      ASSERT_NE(it, found.end());
      const TRaidInfo& info = drives.Get(it->second)->RaidInfo;
      EXPECT_EQ(info.RaidType, v.type);
      EXPECT_EQ(info.BlockOrder, v.order);
      EXPECT_EQ(info.DisksInGroup, v.group);
      if (v.type != rtJbod) {
        EXPECT_EQ(info.BlockSize, v.block);
      }
      EXPECT_EQ(info.Status, rsGood);
      ASSERT_EQ(info.Disks.size(), b.order.size());
      for (size_t i = 0; i < info.Disks.size(); ++i)
        EXPECT_EQ(FileOf(info.Disks[i].DriveNumber),
                  std::filesystem::path(b.paths[size_t(b.order[i])]).filename().string())
            << "member " << i;
      EXPECT_EQ(HashOf(it->second), srcHash);
      bool fat = false;
      for (int32_t s : drives.Get(it->second)->SubDrives) fat = fat || drives.Get(s)->FileSystem == fsFAT32;
      EXPECT_TRUE(fat) << "no FAT32 volume listed";
    }
    Forget();
  }
}

// Sets without redundancy have nothing to show here and pass at once.
TEST_P(OldRaidImagesTest, ReadsWithAMemberLeftOutWhereRedundant) {
  {
    const Case& c = GetParam();
    const Built b = c.build(Dir(c.name), src);
    ASSERT_TRUE(b.ok);
    bool any = false;
    for (const Volume& v : b.volumes) any = any || v.redundant;
    if (!any) return;
    for (size_t gone = 0; gone < b.paths.size(); ++gone) {
      SCOPED_TRACE(std::string(c.name) + " without " + std::to_string(gone));
      std::vector<std::string> paths = b.paths;
      paths.erase(paths.begin() + long(gone));
      ASSERT_TRUE(drives.Mount(paths));
      const std::map<std::string, int32_t> found = Detected(c.maker);
      for (const Volume& v : b.volumes) {
        if (!v.redundant) continue;
        SCOPED_TRACE(v.name);
        const auto it = found.find(v.name);
        ASSERT_NE(it, found.end());
        const TRaidInfo& info = drives.Get(it->second)->RaidInfo;
        ASSERT_EQ(info.Disks.size(), b.order.size());
        for (size_t i = 0; i < info.Disks.size(); ++i)
          EXPECT_EQ(info.Disks[i].DriveNumber < 0, size_t(b.order[i]) == gone) << "member " << i;
        EXPECT_EQ(info.Status, rsRecoverable);
        EXPECT_EQ(HashOf(it->second), srcHash);
      }
      Forget();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, OldRaidImagesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

}  // namespace qmt_oldraid_images_test
