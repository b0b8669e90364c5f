// Logical sectors to member runs: the layouts' fixed points.
#include <gtest/gtest.h>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "raid/e_uRaid.h"

namespace qmt_raid_geometry_test {

namespace {

// A registry of n plain drives, so that members 0 .. n-1 are present.
class GeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Twelve entries cover the largest layout a test here builds, eight members. Layout uses the
    // member index as the DriveNumber, so member i refers to registry entry i.
    for (int i = 0; i < 12; ++i) drives.Add(TDriveInfo());
  }
  // Drives is no member of this fixture. TearDown runs before the fixture's members are destroyed,
  // so the pointer is cleared while services still exists.
  void TearDown() override { Drives = nullptr; }
  TEngineServices services;
  // Bound to an object owned by services, so services must stay declared above it.
  TDrives& drives = services.drives();
};

// All members form one group, so a nested level needs DisksInGroup set again by the caller.
// blockSize and memberSize are in bytes, while the runs that come back count sectors.
TRaidInfo Layout(TRaidType type, TRaidBlockOrder order, int members, int blockSize = 65536,
                 int64_t memberSize = 1 << 30) {
  TRaidInfo r;
  TRaid::ClearInfo(r);
  r.RaidType = type;
  r.BlockOrder = order;
  r.BlockSize = blockSize;
  r.DisksInGroup = members;
  for (int i = 0; i < members; ++i) r.Disks.push_back({false, i, 0, memberSize});
  return r;
}

struct Run {
  int member;
  int64_t start, count;
};

// Keeps just the three fields the tests compare. The member column is really DriveNumber, which
// matches the member index as long as the layout numbers its drives from 0 in order.
std::vector<Run> Runs(const TRaid::TRaidReadBlocks& blocks) {
  std::vector<Run> out;
  for (const auto& b : blocks) out.push_back({b.DriveNumber, b.StartingSector, b.SectorCount});
  return out;
}

void ExpectRuns(const TRaid::TRaidReadBlocks& blocks, const std::vector<Run>& want) {
  const auto got = Runs(blocks);
  // Stops this helper before the loop could index past the end of a shorter result. The calling
  // test carries on after the failure.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].member, want[i].member) << "block " << i;
    EXPECT_EQ(got[i].start, want[i].start) << "block " << i;
    EXPECT_EQ(got[i].count, want[i].count) << "block " << i;
  }
}

// Members holding the data of row 0.. of a parity layout, one unit each.
std::vector<int> DataMembers(const TRaidInfo& r, int64_t firstUnit, int units) {
  std::vector<int> out;
  // Sectors per stripe unit: 65536 / 512 = 128. Asking for whole units from a unit boundary yields
  // one block per unit, so the list reads as one member per unit.
  const int64_t g = r.BlockSize / 512;
  for (const auto& b : TRaid::GetReadBlocks(r, firstUnit * g, units * g, 512))
    out.push_back(b.DriveNumber);
  return out;
}

TEST_F(GeometryTest, Raid0SplitsAtStripeUnits) {
  const auto r = Layout(rt0, rboNone, 3);
  // Sectors 100 to 399: 28 are left in member 0's first unit, members 1 and 2 give 128 each, and
  // the last 300 - 28 - 256 = 16 come from member 0's second unit, at sector 128.
  ExpectRuns(TRaid::GetReadBlocks(r, 100, 300, 512),
             {{0, 100, 28}, {1, 0, 128}, {2, 0, 128}, {0, 128, 16}});
}

TEST_F(GeometryTest, ParityPlacementOfRaid5Orders) {
  struct Case {
    TRaidBlockOrder order;
    int64_t row;
    std::vector<int> data;
    int parity;
  };
  // With four members, row 1 has its parity on 3 - 1 = 2 for left orders and on 1 for right ones.
  // Synchronous data starts on the member after the parity and wraps around (3, 0, 1);
  // asynchronous data goes up from member 0 and skips the parity (0, 1, 3).
  const Case cases[] = {
      {rboLeftSynchronous, 0, {0, 1, 2}, 3},  {rboLeftSynchronous, 1, {3, 0, 1}, 2},
      {rboLeftAsynchronous, 1, {0, 1, 3}, 2}, {rboRightSynchronous, 1, {2, 3, 0}, 1},
      {rboRightAsynchronous, 1, {0, 2, 3}, 1}, {rboHP, 1, {0, 1, 3}, 2},
  };
  for (const Case& c : cases) {
    const auto r = Layout(rt5, c.order, 4);
    // A row of four members holds three data units, so row 1 begins at unit 3.
    EXPECT_EQ(DataMembers(r, c.row * 3, 3), c.data) << int(c.order);
    EXPECT_EQ(TRaid::GetParityCol50(c.row, c.order, 1, 0, 4, 0, 0, false), c.parity)
        << int(c.order);
  }
}

TEST_F(GeometryTest, RotationKeepsParityForSeveralRows) {
  struct Case {
    int rotate, first;
    std::vector<int> index;  // rotation index of rows 0..7
  };
  // The index is (row + first) / rotate. With 4 and 2, row 1 gives 3 / 4 = 0, row 2 gives 4 / 4 =
  // 1 and row 6 gives 8 / 4 = 2, so the first step comes two rows early. Sixteen members keep the
  // index from wrapping.
  const Case cases[] = {{4, 0, {0, 0, 0, 0, 1, 1, 1, 1}}, {4, 2, {0, 0, 1, 1, 1, 1, 2, 2}}};
  for (const Case& c : cases)
    for (int row = 0; row < 8; ++row)
      // Left orders place the parity at n - 1 - index.
      EXPECT_EQ(TRaid::GetParityCol50(row, rboLeftSynchronous, 1, 0, 16, c.rotate, c.first, false),
                15 - c.index[size_t(row)])
          << c.rotate << "/" << c.first << " row " << row;
}

TEST_F(GeometryTest, Raid6PlacementOfP_Q) {
  struct Case {
    TRaidBlockOrder order;
    int p, q;
    std::vector<int> data;
  };
  // The cases are all for row 0 of five members. In the P_Q order P is on the last member and Q
  // wraps to member 0, which moves the data to 1, 2, 3.
  const Case cases[] = {
      {rboLeftSynchronous, 3, 4, {0, 1, 2}},
      {rboLeftSynchronousP_Q, 4, 0, {1, 2, 3}},
      {rboPLeft_QRight, 0, 4, {1, 2, 3}},
      {rboRightAsynchronous, 0, 1, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    // Both are output arguments; -1 is no member, so a call that leaves them unset fails the
    // comparison.
    int p = -1, q = -1;
    TRaid::GetParityCol60(0, c.order, 1, 0, 5, 0, 0, false, p, q);
    EXPECT_EQ(p, c.p) << int(c.order);
    EXPECT_EQ(q, c.q) << int(c.order);
    EXPECT_EQ(DataMembers(Layout(rt6, c.order, 5), 0, 3), c.data) << int(c.order);
  }
}

TEST_F(GeometryTest, Raid5EESkipsTheSpareColumn) {
  // Right asynchronous, 5 members: row 1 has parity on member 1, spare on 2.
  const auto r = Layout(rt5ee, rboRightAsynchronous, 5);
  EXPECT_EQ(TRaid::GetParityCol50(1, rboRightAsynchronous, 1, 0, 5, 0, 0, false), 1);
  // Parity and spare leave three data units in a row of five, so unit 3 is the first of row 1.
  EXPECT_EQ(DataMembers(r, 3, 3), (std::vector<int>{0, 3, 4}));
}

TEST_F(GeometryTest, MissingMemberListsItsRow) {
  auto r = Layout(rt5, rboLeftSynchronous, 4);
  // A DriveNumber of -1 marks the member as missing while its place in the layout stays, so the
  // other members keep their columns.
  r.Disks[2].DriveNumber = -1;
  // Row 0: data 0, 1, 2 and parity 3; block 2 lies on the missing member.
  const auto blocks = TRaid::GetReadBlocks(r, 2 * 128, 128, 512);
  ASSERT_EQ(blocks.size(), 1u);
  const auto& b = blocks[0];
  EXPECT_EQ(b.DriveNumber, -1);
  // Only two data members are present, so the three entries include the lost unit's own place;
  // DataBlockNumber tells which one that is. The parity is listed apart, in ParityP.
  ASSERT_EQ(b.ParityData.size(), 3u);
  EXPECT_EQ(b.DataBlockNumber, 2);
  ASSERT_EQ(b.ParityP.size(), 1u);
  EXPECT_EQ(b.ParityP[0].DriveNumber, 3);
  EXPECT_EQ(b.DrivePosParityP, 3);

  // A second missing member leaves nothing to rebuild from.
  r.Disks[1].DriveNumber = -1;
  const auto two = TRaid::GetReadBlocks(r, 2 * 128, 128, 512);
  // The block is still returned, so the request keeps its length; the empty lists are what tell
  // that single parity cannot restore two units.
  ASSERT_EQ(two.size(), 1u);
  EXPECT_TRUE(two[0].ParityData.empty());
  EXPECT_TRUE(two[0].ParityP.empty());
}

TEST_F(GeometryTest, JbodWalksMembersWithASize) {
  TRaidInfo r;
  TRaid::ClearInfo(r);
  r.RaidType = rtJbod;
  // In sectors the members hold 2048, 0 and 4096, so the set ends at sector 6144 and member 1
  // takes up no room in it.
  r.Disks = {{false, 0, 0, 1 << 20}, {false, 1, 0, 0}, {false, 2, 0, 2 << 20}};
  ExpectRuns(TRaid::GetReadBlocks(r, 2048, 1, 512), {{2, 0, 1}});
  // Sectors 2040 to 2055 cross the end of member 0: eight are left there, and the other eight
  // start at sector 0 of member 2.
  ExpectRuns(TRaid::GetReadBlocks(r, 2040, 16, 512), {{0, 2040, 8}, {2, 0, 8}});
  EXPECT_TRUE(TRaid::GetReadBlocks(r, 6144, 1, 512).empty());
}

TEST_F(GeometryTest, LevelsAndOrdersWithoutMappingGiveNothing) {
  struct Case {
    TRaidType type;
    TRaidBlockOrder order;
    int members;
  };
  const Case cases[] = {{rt5, rboLeftParity, 4},   {rt60, rboAreca, 8}, {rtAuto, rboNone, 4},
                        {rtRaidz, rboNone, 4},     {rt6, rboNear, 5},   {rt5, rboLeftSynchronous, 1},
                        {rt1e, rboLeftSynchronous, 3}};
  for (const Case& c : cases) {
    auto r = Layout(c.type, c.order, c.members);
    // Layout made one group of all eight; two groups of four are a valid RAID 60 shape, which
    // leaves the block order as the thing under test.
    if (c.type == rt60) r.DisksInGroup = 4;
    EXPECT_TRUE(TRaid::GetReadBlocks(r, 0, 1024, 512).empty()) << int(c.type) << "/" << int(c.order);
  }
  // A stripe unit smaller than a sector maps nothing either.
  EXPECT_TRUE(TRaid::GetReadBlocks(Layout(rt0, rboNone, 2, 256), 0, 8, 512).empty());
}

TEST_F(GeometryTest, BlocksBeyondAMembersRecordedSizeReadAsZeros) {
  auto r = Layout(rt0, rboNone, 2, 65536, 65536);  // one unit per member
  const auto blocks = TRaid::GetReadBlocks(r, 0, 512, 512);
  // The request covers four units but the members hold two. The blocks past the end are still
  // listed, with a start of -1 in place of a sector.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].StartingSector, 0);
  EXPECT_EQ(blocks[2].StartingSector, -1);
  // An unrecorded size (0) does not cut a member short.
  r.Disks[0].Size = 0;
  // Sector 256 opens unit 2, which is member 0's second unit, at sector 128.
  EXPECT_EQ(TRaid::GetReadBlocks(r, 256, 128, 512)[0].StartingSector, 128);
}

TEST_F(GeometryTest, MirrorLevelsFallBackToThePresentCopy) {
  auto r10 = Layout(rt10, rboNone, 4);
  // Members 0, 1 and 2, 3 are now the mirror pairs, and units alternate between the pairs. With
  // member 2 gone, the second pair is read from member 3.
  r10.DisksInGroup = 2;
  r10.Disks[2].DriveNumber = -1;
  EXPECT_EQ(DataMembers(r10, 0, 4), (std::vector<int>{0, 3, 0, 3}));

  auto r1e = Layout(rt1e, rboNear, 3);
  r1e.Disks[0].DriveNumber = -1;
  // Unit 0 lies on member 0 and its copy on member 1.
  ExpectRuns(TRaid::GetReadBlocks(r1e, 0, 128, 512), {{1, 0, 128}});
}

}  // namespace

}  // namespace qmt_raid_geometry_test
