// Option lists, captions, sizes and status of layouts.
#include <gtest/gtest.h>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uLanguage.h"
#include "raid/e_uRaid.h"

namespace qmt_raid_options_test {

namespace {

// Supplies registry entries for the drive numbers the layouts below use. A test makes a member
// missing by setting its DriveNumber to -1, not by removing the drive.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 12; ++i) drives.Add(TDriveInfo());
  }
  void TearDown() override { Drives = nullptr; }
  TEngineServices services;
  TDrives& drives = services.drives();
};

// Block order and block size stay as ClearInfo leaves them, and a group of 0 means the group size
// was not recorded. Each member has the size 1000, so expected sizes read as multiples of it.
TRaidInfo Members(TRaidType type, int n, int group = 0) {
  TRaidInfo r;
  TRaid::ClearInfo(r);
  r.RaidType = type;
  r.DisksInGroup = group;
  for (int i = 0; i < n; ++i) r.Disks.push_back({false, i, 0, 1000});
  return r;
}

TEST_F(OptionsTest, DisksInGroupChoices) {
  struct Case {
    TRaidType type;
    int disks;
    std::vector<int32_t> want;
  };
  // Twelve RAID 60 members split into three groups of 4 or two of 6. Seven RAID 50 members have no
  // even split, and the answer 4 fits two groups with one place unfilled. An unnested level is one
  // group of all its members.
  const Case cases[] = {{rt10, 8, {2, 4}}, {rt50, 7, {4}}, {rt50, 6, {3}},
                        {rt60, 12, {4, 6}}, {rt5, 5, {5}}};
  for (const Case& c : cases) EXPECT_EQ(TRaid::GetDisksInGroup(c.type, c.disks), c.want);
}

TEST_F(OptionsTest, BlockSizeLists) {
  auto five = TRaid::GetAllBlockSizes(rt5, false, 4096);
  EXPECT_EQ(five.front(), 512);
  EXPECT_EQ(five[1], 16384);
  // The size passed in is part of the list but does not have to be in ascending place: 4096 stands
  // last although 16384 is the second entry, while 256 below goes to the front.
  EXPECT_EQ(five.back(), 4096);
  EXPECT_EQ(TRaid::GetAllBlockSizes(rt5, false, 256).front(), 256);
  const auto fifty = TRaid::GetAllBlockSizes(rt50, true, 0);
  EXPECT_EQ(fifty.front(), 8192);
  EXPECT_EQ(std::count(fifty.begin(), fifty.end(), 512), 0);
  EXPECT_EQ(fifty.back(), 2097152);
  // A mirror has no stripe unit, so even the size passed in is not offered.
  EXPECT_TRUE(TRaid::GetAllBlockSizes(rt1, true, 4096).empty());
  EXPECT_FALSE(TRaid::HasBlockSizes(rtJbod));
}

TEST_F(OptionsTest, SizeOfLayouts) {
  TRaidInfo r = Members(rt5, 4);
  r.Disks[0].Size = 1000;
  r.Disks[1].Size = 1200;
  r.Disks[2].Size = 0;
  r.Disks[3].Size = 1100;
  // The smallest recorded size counts for every member: 1000 times three data members. The size of
  // 0 on member 2 means unknown and does not pull the result down to 0.
  EXPECT_EQ(TRaid::GetSize(r), 3000);
  r.Disks[0].DriveNumber = -1;
  // A missing member's size is ignored, so the smallest is now 1100. The layout still has four
  // places, hence 3 * 1100.
  EXPECT_EQ(TRaid::GetSize(r), 3300);

  struct Case {
    TRaidType type;
    int n, group;
    int64_t size;
  };
  // RAID 1E keeps two copies of everything, 3 * 1000 / 2 = 1500. RAID 50 gives two groups of two
  // data members and RAID 60 the same with four-member groups, 4000 each. RAID 5E yields 0, so its
  // size has to be recorded in the layout.
  const Case cases[] = {{rt0, 3, 0, 3000}, {rt1, 2, 0, 1000},  {rt6, 5, 0, 3000},
                        {rt1e, 3, 0, 1500}, {rt10, 4, 2, 2000}, {rt50, 6, 3, 4000},
                        {rt60, 8, 4, 4000}, {rtJbod, 3, 0, 3000}, {rt5e, 4, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(TRaid::GetSize(Members(c.type, c.n, c.group)), c.size) << int(c.type);

  TRaidInfo s = Members(rt5, 4);
  s.Size = 3000;
  // Works back from the recorded set size: 3000 over three data members.
  EXPECT_EQ(TRaid::GetDiskSize(s), 1000);
  s.RaidType = rtJbod;
  // JBOD members may differ in size, so the total does not give a size per member.
  EXPECT_EQ(TRaid::GetDiskSize(s), 0);
}

TEST_F(OptionsTest, StatusByMissingMembers) {
  struct Case {
    TRaidType type;
    int n, group;
    std::vector<int> missing;
    TRaidStatus want;
  };
  // Losses count per group: in RAID 50 with groups of three, members 0 and 3 are one loss each in
  // two groups, but 0 and 1 are two in the same one. In RAID 01 members 0, 1 and 2, 3 are mirrored
  // stripes, so 2 holds the copy of 0: losing both breaks the set, while 0 and 3 leave 2 and 1 to
  // read.
  const Case cases[] = {
      {rt5, 4, 4, {}, rsGood},
      {rt50, 6, 3, {0, 3}, rsRecoverable},
      {rt50, 6, 3, {0, 1}, rsBroken},
      {rt10, 4, 2, {0, 2}, rsRecoverable},
      {rt10, 4, 2, {0, 1}, rsBroken},
      {rt6, 5, 5, {1, 4}, rsRecoverable},
      {rt6, 5, 5, {0, 1, 2}, rsBroken},
      {rt0, 2, 0, {1}, rsBroken},
      {rt1, 2, 0, {0}, rsRecoverable},
      {rt01, 4, 2, {0, 3}, rsRecoverable},
      {rt01, 4, 2, {0, 2}, rsBroken},
      // A RAID 5 that did not record its group is one group of all members.
      {rt5, 4, 0, {0, 1}, rsBroken},
      // Nested levels without a group size: the missing members could all
      // be in one group, so only the losses any group survives pass.
      {rt50, 6, 0, {0, 1, 2, 3}, rsBroken},
      {rt50, 6, 0, {0, 3}, rsBroken},
      {rt50, 6, 0, {4}, rsRecoverable},
      {rt60, 8, 0, {0, 1, 2, 3, 4}, rsBroken},
      {rt60, 8, 0, {0, 5}, rsRecoverable},
      {rt10, 6, 0, {0, 1, 2, 3}, rsBroken},
      {rt10, 6, 0, {2}, rsRecoverable},
  };
  for (const Case& c : cases) {
    TRaidInfo r = Members(c.type, c.n, c.group);
    for (int m : c.missing) r.Disks[size_t(m)].DriveNumber = -1;
    EXPECT_EQ(TRaid::GetStatus(r), c.want) << int(c.type);
  }
  EXPECT_EQ(TRaid::GetStatus(TRaidInfo()), rsUnknown);
}

TEST_F(OptionsTest, RaidSixBlockOrderBoxForDetection) {
  const auto items =
      TRaid::FillBlockOrders(TRaid::GetBlockOrders(rt6, rboNone, false), rboAreca, false, true);
  std::vector<std::string> captions;
  // Entries that cannot be selected become a dash, so their own captions are not compared but
  // their positions are.
  for (const auto& i : items.Items) captions.push_back(i.Selectable ? i.Caption : "-");
  const std::vector<std::string> want = {
      LanguageText(e_Raid, 10), "-", "Left Synchronous", "Left Asynchronous", "Right Synchronous",
      "Right Asynchronous", "-", "Left Synchronous QP", "Left Asynchronous QP",
      "Left Synchronous P+Q", "Left Asynchronous P+Q", "-", "Left Synchronous Q-Right",
      "Left Asynchronous Q-Right", "Right Synchronous Q-Right", "Right Asynchronous Q-Right",
      "P-Left Q-Right", "-", "Hewlett Packard", "Areca"};
  EXPECT_EQ(captions, want);
  // Selected is an index into the full list, counting the entries that cannot be chosen.
  EXPECT_EQ(items.Items[size_t(items.Selected)].Caption, "Areca");
}

TEST_F(OptionsTest, LevelListsAndCaptions) {
  EXPECT_EQ(TRaid::GetTypes(rt5).size(), 16u);
  EXPECT_EQ(TRaid::GetTypes(rtRaidz2).back(), rtRaidz2);
  EXPECT_EQ(TRaid::GetType(rt10, false, true), "RAID 10 (Stripe of mirrors)");
  EXPECT_EQ(TRaid::GetType(rt4, false, true), "RAID 4");
  // Two groups of four members, the least for a nested RAID 6.
  EXPECT_EQ(TRaid::GetMinimumDisks(rt60), 8);
  TRaidInfo r = Members(rt5, 3);
  EXPECT_TRUE(TRaid::HasUndetectedFields(r));  // no block order
  r.BlockOrder = rboLeftSynchronous;
  EXPECT_TRUE(TRaid::HasUndetectedFields(r));  // no block size
  r.BlockSize = 65536;
  EXPECT_FALSE(TRaid::HasUndetectedFields(r));
  EXPECT_EQ(TRaid::GetBlockSize(r, true), "64 KB");
}

TEST_F(OptionsTest, SameIgnoresByteOrderAndSectorSize) {
  TRaidInfo a = Members(rt5, 4), b = a;
  b.ByteOrder = rbo4ByteReverse;
  b.BytesPerSector = 4096;
  EXPECT_TRUE(TRaid::Same(a, b));
  // An offset moves where a member's data begins, so a change on a single member already makes a
  // different layout.
  b.Disks[3].Offset = 512;
  EXPECT_FALSE(TRaid::Same(a, b));
}

TEST_F(OptionsTest, MembersArePaddedToTheLevel) {
  TRaidInfo r = Members(rt60, 5);
  // Five members are short of the RAID 60 minimum, so three places are added to make eight, and
  // the unrecorded group size becomes 4. The added places have no drive and count as missing.
  EXPECT_TRUE(TRaid::UpdateDisksCount(r));
  EXPECT_EQ(r.Disks.size(), 8u);
  EXPECT_EQ(r.DisksInGroup, 4);
  EXPECT_EQ(r.Disks[7].DriveNumber, -1);
  // The result tells whether anything was changed; a second call finds the layout complete.
  EXPECT_FALSE(TRaid::UpdateDisksCount(r));
}

}  // namespace

}  // namespace qmt_raid_options_test
