// A physical volume on a Linux md RAID 1 set, whose members (1.0 superblocks
// at their ends) show the LVM2 label too: mounted together, the set is
// found first and the volume group lies on the set, not on a member; the
// logical volume reads back the FAT32 photo volume through the set, also
// with one member gone.
#include <gtest/gtest.h>

#include "tests/containers/lvm_group_gen.h"
#include "tests/raid/md_fixture.h"
#include "tests/raid/md_superblock.h"
#include "tests/raid/raid_source.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/testkit.h"

namespace qmt_md_lvm_test {

namespace {

class MdLvmTest : public MdServicesTest {};

TEST_F(MdLvmTest, AVolumeGroupOnAMirrorIsReadThroughTheSet) {
  const std::string dir = testkit::TempDir("md_lvm");
  const std::vector<uint8_t> src = testkit::ReadFile(raidsrc::SourceImage());
  lvmgen::Group g("vgmd", 1, 36);
  g.Linear("data", 0, src);
  const lvmgen::Bytes pv = g.Images().at(0);
  mdgen::Set s;
  s.version = mdgen::Version::v10;
  s.level = 1;
  s.layout = 0;
  s.raidDisks = 2;
  s.dataBytes = int64_t(pv.size());
  std::vector<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    const mdgen::Bytes img = mdgen::MemberImage(s, {i, i, {}}, pv);
    paths.push_back(dir + "/member" + std::to_string(i) + ".img");
    testkit::WriteFile(paths.back(), img.data(), img.size());
  }
  for (const std::vector<std::string>& mounted : {paths, std::vector<std::string>{paths[1]}}) {
    SCOPED_TRACE(mounted.size() == 2 ? "both members" : "one member");
    drives.Clear();
    ASSERT_TRUE(drives.Mount(mounted));
    int32_t lv = -1;
    for (int32_t i = 0; i < drives.Count(); ++i)
      if (drives.IsLVM(i) && drives.Get(i)->Serial == g.LvId("data")) lv = i;
    ASSERT_GE(lv, 0);
    const PDriveInfo d = drives.Get(lv);
    ASSERT_EQ(d->LVMInfo.Segments.size(), 1u);
    const int32_t under = d->LVMInfo.Segments[0].Stripe.DriveNumber;
    EXPECT_TRUE(drives.IsRaid(under));
    EXPECT_TRUE(d->LVMInfo.IsSimpleLVMOnRaid);
    EXPECT_TRUE(drives.IsRaid(lv));
    EXPECT_EQ(d->FileSystem, fsFAT32);
    std::vector<uint8_t> out(src.size());
    for (int64_t sct = 0; sct * 512 < int64_t(src.size()); sct += 256)
      ASSERT_EQ(general.ReadSectors(d, sct, 256, &out[size_t(sct * 512)]), 256 * 512);
    EXPECT_TRUE(out == src);
  }
}

// The same volume group on an md RAID 5 set one of whose members dropped
// out earlier (its update count behind, its role marked faulty by the
// others, its bytes an older state): the set is read without it, and the
// logical volume reads back the current volume through the parity.
TEST_F(MdLvmTest, AVolumeGroupOnASetWithAStaleMemberReadsTheCurrentState) {
  const std::string dir = testkit::TempDir("md_lvm_stale");
  const std::vector<uint8_t> src = testkit::ReadFile(raidsrc::SourceImage());
  lvmgen::Group g("vgmd", 1, 36);
  g.Linear("data", 0, src);
  const lvmgen::Bytes pv = g.Images().at(0);
  lvmgen::Bytes old = pv;
  for (size_t i = old.size() / 2; i < old.size(); ++i) old[i] = uint8_t(old[i] ^ 0x5A);
  const stripe::Setup setup{rt5, rboLeftSynchronous, 3, 0, 65536, ""};
  const stripe::Layout now = stripe::Make(setup, pv), was = stripe::Make(setup, old);
  mdgen::Set s;
  s.level = 5;
  s.layout = 2;
  s.raidDisks = 3;
  s.dataBytes = now.memberSize;
  const std::vector<uint16_t> roles = {0, 0xFFFE, 2};
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    const mdgen::Bytes img = i == 1 ? mdgen::MemberImage(s, {i, i, {}, 5}, was.members[1])
                                    : mdgen::MemberImage(s, {i, i, roles, 20}, now.members[size_t(i)]);
    paths.push_back(dir + "/member" + std::to_string(i) + ".img");
    testkit::WriteFile(paths.back(), img.data(), img.size());
  }
  ASSERT_TRUE(drives.Mount(paths));
  int32_t lv = -1;
  for (int32_t i = 0; i < drives.Count(); ++i)
    if (drives.IsLVM(i) && drives.Get(i)->Serial == g.LvId("data")) lv = i;
  ASSERT_GE(lv, 0);
  const PDriveInfo d = drives.Get(lv);
  ASSERT_EQ(d->LVMInfo.Segments.size(), 1u);
  const int32_t under = d->LVMInfo.Segments[0].Stripe.DriveNumber;
  ASSERT_TRUE(drives.IsRaid(under));
  const PDriveInfo set = drives.Get(under);
  EXPECT_EQ(set->RaidInfo.Disks[1].DriveNumber, -1);
  EXPECT_EQ(set->RaidInfo.LeftOut.size(), 1u);
  std::vector<uint8_t> out(src.size());
  for (int64_t sct = 0; sct * 512 < int64_t(src.size()); sct += 256)
    ASSERT_EQ(general.ReadSectors(d, sct, 256, &out[size_t(sct * 512)]), 256 * 512);
  EXPECT_TRUE(out == src);
}

}  // namespace

}  // namespace qmt_md_lvm_test
