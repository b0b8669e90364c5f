// A FAT32 volume full of photos, striped into the members of every layout by
// the test generator, read back through the sector entry: healthy, with a
// RAID 5 member gone and with two RAID 6 members gone. The assembled disk is
// offered as one FAT32 volume.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "raid/e_uRaid.h"
#include "tests/raid/raid_source.h"
#include "tests/raid/raid_stripe.h"
#include "tests/filesystems/special/vmfs/vmfs_gen.h"
#include "tests/support/testkit.h"

namespace qmt_raid_fat_test {

namespace {

using raidsrc::SourceImage;
using raidsrc::kVolumeMiB;

class RaidFatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testkit::TempDir("members");
    src = testkit::ReadFile(SourceImage());
    ASSERT_EQ(src.size(), static_cast<size_t>(kVolumeMiB << 20));
    srcHash = testkit::Sha256(src.data(), src.size());
  }
  void TearDown() override {
  }

  int32_t Assemble(const stripe::Setup& s) {
    const auto l = stripe::Make(s, src);
    const int first = drives.Count();
    for (size_t i = 0; i < l.members.size(); ++i) {
      const std::string path = dir + "/" + s.name + "_" + std::to_string(i) + ".img";
      testkit::WriteFile(path, l.members[i].data(), l.members[i].size());
      TDriveInfo d;
      d.Drive = path;
      d.SectorsCount = static_cast<int64_t>(l.members[i].size()) / 512;
      drives.Add(d);
    }
    TRaidInfo info = stripe::Info(s, l, first);
    if (TRaid::GetSize(info) == 0) info.Size = l.logicalSize;
    return drives.Add(TRaid::GetRaidPhysical(info));
  }

  std::string HashOfVolume(int32_t disk) {
    return raidsrc::DriveSha256(general, drives.Get(disk), static_cast<int64_t>(src.size()));
  }

  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TRaid* raid = &services.raid();
  std::string dir;
  std::vector<uint8_t> src;
  std::string srcHash;
};

TEST_F(RaidFatTest, EveryLayoutGivesBackTheVolume) {
  for (const auto& s : stripe::AllSpecs(65536)) {
    const int32_t disk = Assemble(s);
    EXPECT_EQ(HashOfVolume(disk), srcHash) << s.name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
}

TEST_F(RaidFatTest, Raid5WithoutAnyOneMember) {
  const stripe::Setup s{rt5, rboLeftAsynchronous, 4, 0, 65536, "raid5"};
  const int32_t disk = Assemble(s);
  const TRaidInfo whole = drives.Get(disk)->RaidInfo;
  for (int gone = 0; gone < 4; ++gone) {
    drives.Get(disk)->RaidInfo.Disks[size_t(gone)].DriveNumber = -1;
    EXPECT_EQ(HashOfVolume(disk), srcHash) << "without member " << gone;
    drives.Get(disk)->RaidInfo = whole;
  }
}

TEST_F(RaidFatTest, Raid6WithoutTwoMembers) {
  const stripe::Setup s{rt6, rboLeftSynchronous, 5, 0, 65536, "raid6"};
  const int32_t disk = Assemble(s);
  const TRaidInfo whole = drives.Get(disk)->RaidInfo;
  for (const auto& pair : std::vector<std::pair<int, int>>{{0, 1}, {1, 3}, {2, 4}}) {
    drives.Get(disk)->RaidInfo.Disks[size_t(pair.first)].DriveNumber = -1;
    drives.Get(disk)->RaidInfo.Disks[size_t(pair.second)].DriveNumber = -1;
    EXPECT_EQ(HashOfVolume(disk), srcHash) << "without " << pair.first << "," << pair.second;
    drives.Get(disk)->RaidInfo = whole;
  }
}

TEST_F(RaidFatTest, AssembledDiskOffersTheFat32Volume) {
  const stripe::Setup s{rt5, rboLeftSynchronous, 4, 0, 65536, "volume"};
  const int32_t disk = Assemble(s);
  const TDrivesInfo found = raid->FindDrives(drives.Get(disk), false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].FileSystem, fsFAT32);
  EXPECT_EQ(found[0].FirstSector, 0);
  EXPECT_EQ(found[0].SectorsCount, drives.Get(disk)->SectorsCount);
  EXPECT_TRUE(found[0].DriveTypes.Has(dtVolume));
  EXPECT_TRUE(found[0].DriveTypes.Has(dtRaid));
  EXPECT_EQ(found[0].RaidInfo.Status, rsUnknown);

  // A disk without any file system at its start yields no volume.
  const stripe::Setup empty{rt0, rboNone, 2, 0, 65536, "empty"};
  std::vector<uint8_t> zeros(16 << 20, 0);
  src.swap(zeros);
  EXPECT_TRUE(raid->FindDrives(drives.Get(Assemble(empty)), false).empty());
}

// A VMFS datastore's header stands 1 MiB into its partition: a set with
// nothing known at its start is offered as the datastore.
TEST_F(RaidFatTest, ADatastoreBeginningOneMiBInIsOffered) {
  std::vector<uint8_t> bytes(16 << 20, 0);
  const std::vector<uint8_t> header = vmfsgen::VolumeHeader(5, 16 << 20, "store");
  std::copy(header.begin(), header.end(), bytes.begin() + (1 << 20));
  src.swap(bytes);
  const int32_t disk = Assemble({rt0, rboNone, 2, 0, 65536, "vmfs"});
  const TDrivesInfo found = raid->FindDrives(drives.Get(disk), false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].FileSystem, fsVMFS);
  EXPECT_EQ(found[0].FirstSector, 0);
  EXPECT_EQ(found[0].SectorsCount, drives.Get(disk)->SectorsCount);
}

// A set smaller than 8 MiB offers its volume when a reader recognises the
// volume's start (a 4 MiB FAT made by mkfs.vfat), and still nothing when it
// holds nothing known.
TEST_F(RaidFatTest, ASmallSetOffersItsVolumeOnlyWhenOneIsThere) {
  const std::string fat = dir + "/small.img";
  ASSERT_TRUE(testkit::Run("mkfs.vfat -C " + testkit::ShellQuote(fat) + " 4096 >/dev/null"));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"small_fat", testkit::ReadFile(fat), true},
      {"small_zeros", std::vector<uint8_t>(4 << 20, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    src = c.bytes;
    const int32_t disk = Assemble({rt5, rboLeftAsynchronous, 3, 0, 65536, c.name});
    ASSERT_LT(drives.Get(disk)->SectorsCount * 512, int64_t{8} << 20);
    const TDrivesInfo found = raid->FindDrives(drives.Get(disk), false);
    ASSERT_EQ(found.size(), c.offered ? 1u : 0u);
    if (c.offered) {
      EXPECT_EQ(found[0].FileSystem, fsFAT12);
      EXPECT_EQ(found[0].SectorsCount, drives.Get(disk)->SectorsCount);
    }
  }
}

}  // namespace

}  // namespace qmt_raid_fat_test
