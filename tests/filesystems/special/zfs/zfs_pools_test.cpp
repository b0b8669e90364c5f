// Pool drives: one per multi-disk pool, with its level, member slots and an
// absent member as -1; member numbers kept right when drives go.
#include <gtest/gtest.h>

#include "engine/e_uServices.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "tests/filesystems/special/zfs/zfs_gen_fs.h"
#include "tests/filesystems/special/zfs/zfs_support.h"
#include "tests/support/testkit.h"

namespace qmt_zfs_pools_test {

using zfsgen::TBytes;
using zfsgen::TLayout;

namespace {

// Serves generated member images from memory. A test fills images first, then adds a drive for
// each image and calls FillRaid, which builds the pool drives from the labels.
class ZfsPools : public ::testing::Test {
 protected:
  // Has to stay ahead of drives and zfs, which are references taken from it during construction.
  TEngineServices services;
  TDrives& drives = services.drives();
  TZFS& zfs = services.zfs();
  std::vector<TBytes> images;
  // Hands over the address of the still empty vector, so a test can assign images later and have
  // them served.
  void SetUp() override { zfsgen::ServeImages(services.general(), &images); }

  // Member numbers by image, -1 for those left out.
  std::vector<int32_t> Mount(const zfsgen::TPool& gen, const std::vector<int>& absent = {}) {
    images = gen.Members;
    std::vector<int32_t> numbers;
    // Absent images stay in the vector, so the index still names the image while drive numbers
    // close up: with image 2 left out of four, the result is 0, 1, -1, 2.
    for (size_t i = 0; i < images.size(); ++i)
      numbers.push_back(std::find(absent.begin(), absent.end(), static_cast<int>(i)) == absent.end()
                            ? zfsgen::AddImageDrive(drives, i, gen.Plan.MemberSize)
                            : -1);
    return numbers;
  }
  // Collects the pool drives in the order of their drive numbers, which the tests rely on when
  // they index the result.
  std::vector<const TDriveInfo*> PoolDrives() const {
    std::vector<const TDriveInfo*> r;
    for (int32_t i = 0; i < drives.Count(); ++i)
      if (TDrives::IsRaidZ(drives.Get(i))) r.push_back(drives.Get(i));
    return r;
  }
};

// Builds a pool of 8 MiB members with labels but no file system, which is enough for detection.
// The pool GUID stays at the plan's default, so two pools made here need different GUIDs before
// they can be mounted together.
zfsgen::TPool Make(TLayout layout, int disks) {
  zfsgen::TPoolPlan plan;
  plan.Layout = layout;
  plan.Disks = disks;
  plan.MemberSize = 8 << 20;
  plan.Name = "pool" + std::to_string(static_cast<int>(layout));
  zfsgen::TPool gen(plan);
  gen.WriteLabels();
  return gen;
}

TEST_F(ZfsPools, OnePoolDrivePerLayoutWithItsLevelAndSlots) {
  // group is the expected DisksInGroup, 0 except for striped mirrors; vdevs counts the top-level
  // vdevs, so a stripe of two disks has two and a mirror of two disks has one.
  struct Case { const char* what; TLayout layout; int disks; TRaidType type; int group; size_t vdevs; };
  const Case cases[] = {
      {"mirror", TLayout::Mirror, 2, rt1, 0, 1},       {"stripe", TLayout::Stripe, 2, rt0, 0, 2},
      {"mirrors", TLayout::StripeOfMirrors, 4, rt10, 2, 2}, {"raidz1", TLayout::RaidZ1, 4, rtRaidz, 0, 1},
      {"raidz2", TLayout::RaidZ2, 5, rtRaidz2, 0, 1},    {"raidz3", TLayout::RaidZ3, 6, rtRaidz3, 0, 1},
  };
  for (const Case& c : cases) {
    // New services for each case keep the pool drives of earlier layouts out of the drive count.
    TEngineServices fresh;
    zfsgen::ServeImages(fresh.general(), &images);
    const zfsgen::TPool gen = Make(c.layout, c.disks);
    images = gen.Members;
    std::vector<int32_t> numbers;
    for (size_t i = 0; i < images.size(); ++i)
      numbers.push_back(zfsgen::AddImageDrive(fresh.drives(), i, gen.Plan.MemberSize));
    fresh.zfs().FillRaid(fresh.drives(), false);
    // FillRaid adds exactly one drive behind the members, which is why the pool drive is fetched
    // as the last one.
    ASSERT_EQ(fresh.drives().Count(), static_cast<int32_t>(images.size()) + 1) << c.what;
    const TDriveInfo* d = fresh.drives().Get(fresh.drives().Count() - 1);
    EXPECT_TRUE(d->DriveTypes.Has(dtRaidZ) && d->DriveTypes.Has(dtRaid) && d->DriveTypes.Has(dtVolume));
    EXPECT_EQ(d->FileSystem, fsZFS);
    EXPECT_EQ(d->RaidInfo.RaidType, c.type) << c.what;
    EXPECT_EQ(d->RaidInfo.DisksInGroup, c.group) << c.what;
    EXPECT_EQ(d->RaidInfo.Manufacturer, rmZFS);
    EXPECT_EQ(d->VolumeName, gen.Plan.Name);
    EXPECT_EQ(d->Serial, "1234567890ABCDEF");
    EXPECT_EQ(d->BytesPerSector, 512);
    EXPECT_EQ(d->SectorsCount, static_cast<int64_t>((gen.ASize() + 4718592) / 512)) << c.what;
    ASSERT_EQ(d->ZFSInfo.Pool.Vdevs.size(), c.vdevs) << c.what;
    std::vector<int32_t> slots;
    for (const TRaidDisk& disk : d->RaidInfo.Disks) slots.push_back(disk.DriveNumber);
    // The slots run through the members in pool order, across vdev borders too, and here that is
    // the order in which the images were added.
    EXPECT_EQ(slots, numbers) << c.what;
  }
}

TEST_F(ZfsPools, AbsentMemberKeepsItsSlotAsMinusOne) {
  const zfsgen::TPool gen = Make(TLayout::RaidZ1, 4);
  const std::vector<int32_t> numbers = Mount(gen, {2});
  zfs.FillRaid(drives, false);
  const auto pools = PoolDrives();
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0]->RaidInfo.RaidType, rtRaidz);
  ASSERT_EQ(pools[0]->RaidInfo.Disks.size(), 4u);
  // numbers[2] is -1, so this also checks that the absent member's slot is kept and the last
  // member does not move up into it.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(pools[0]->RaidInfo.Disks[i].DriveNumber, numbers[i]);
  // With true the absent slots are left out, giving three of four; with false they come back as
  // -1.
  EXPECT_EQ(zfs.GetRaidAllDrives(pools[0], true).size(), 3u);
}

TEST_F(ZfsPools, TopLevelVdevWithNoMemberGetsPlaceholders) {
  // Two mirrored pairs, both members of the second pair absent.
  const zfsgen::TPool gen = Make(TLayout::StripeOfMirrors, 4);
  Mount(gen, {2, 3});
  zfs.FillRaid(drives, false);
  const auto pools = PoolDrives();
  ASSERT_EQ(pools.size(), 1u);
  const TZFSVdevs& v = pools[0]->ZFSInfo.Pool.Vdevs;
  ASSERT_EQ(v.size(), 2u);
  // The vdev keeps its own Id although no member of it was found. Block pointers address a vdev by
  // number, so dropping it would lose the place those addresses refer to.
  EXPECT_EQ(v[1].Id, 1u);
  EXPECT_EQ(v[1].DriveNumber, -1);
  ASSERT_EQ(v[1].Children.size(), 2u);
  EXPECT_EQ(v[1].Children[0].DriveNumber, -1);
  EXPECT_EQ(v[1].Children[1].Id, 1);
  // Two found members and two placeholders: the slot count follows the pool's layout and not the
  // drives present.
  EXPECT_EQ(pools[0]->RaidInfo.Disks.size(), 4u);
}

TEST_F(ZfsPools, SingleDiskPoolsAndRepeatedEnumerationsAddNothing) {
  const zfsgen::TPool single = Make(TLayout::Single, 1);
  Mount(single);
  zfs.FillRaid(drives, false);
  EXPECT_TRUE(PoolDrives().empty());
  EXPECT_FALSE(zfs.DisksHaveServiceInfo({0}));

  TEngineServices fresh;
  zfsgen::ServeImages(fresh.general(), &images);
  const zfsgen::TPool mirror = Make(TLayout::Mirror, 2);
  images = mirror.Members;
  zfsgen::AddImageDrive(fresh.drives(), 0, mirror.Plan.MemberSize);
  zfsgen::AddImageDrive(fresh.drives(), 1, mirror.Plan.MemberSize);
  // One member of the mirror is enough for the answer, without its partner in the list.
  EXPECT_TRUE(fresh.zfs().DisksHaveServiceInfo({1}));
  fresh.zfs().FillRaid(fresh.drives(), false);
  fresh.zfs().FillRaid(fresh.drives(), false);
  // Two members and one pool drive: the second FillRaid must recognise the pool it already built.
  EXPECT_EQ(fresh.drives().Count(), 3);
  // The pool drive is not read as a member of a pool of its own.
  EXPECT_FALSE(fresh.zfs().DisksHaveServiceInfo({2}));
}

TEST_F(ZfsPools, TwoPoolsSortTheirMembersApart) {
  zfsgen::TPool a = Make(TLayout::Mirror, 2);
  zfsgen::TPoolPlan plan = a.Plan;
  // The same GUID would make the members look like parts of one pool, so the second pool gets its
  // own.
  plan.PoolGuid = 0x42;
  plan.Name = "other";
  zfsgen::TPool b(plan);
  b.WriteLabels();
  // The members are interleaved and those of b are also swapped, so neither adjacency nor mounting
  // order gives the right slots.
  images = {a.Members[0], b.Members[1], a.Members[1], b.Members[0]};
  for (size_t i = 0; i < images.size(); ++i) zfsgen::AddImageDrive(drives, i, plan.MemberSize);
  zfs.FillRaid(drives, false);
  const auto pools = PoolDrives();
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_EQ(pools[0]->VolumeName, a.Plan.Name);
  EXPECT_EQ(zfs.GetRaidAllDrives(pools[0], false), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(pools[1]->VolumeName, "other");
  // The first member of b is image 3 and its second is image 1; the slots follow the place in the
  // pool, not the drive number.
  EXPECT_EQ(zfs.GetRaidAllDrives(pools[1], false), (std::vector<int32_t>{3, 1}));
}

TEST_F(ZfsPools, RemovingAMemberFreesItsSlotAndRenumbers) {
  const zfsgen::TPool gen = Make(TLayout::RaidZ1, 4);
  Mount(gen);
  zfs.FillRaid(drives, false);
  ASSERT_EQ(drives.Count(), 5);
  EXPECT_FALSE(zfs.CanDriveBeDeleted(4));
  std::vector<int32_t> updated;
  // DriveDeleted is called directly and the registry itself removes nothing, so the pool drive is
  // still fetched as 4 below while updated already names it 3.
  zfs.DriveDeleted(1, updated);
  EXPECT_EQ(updated, (std::vector<int32_t>{3}));  // the pool drive, under its number after the removal
  // Slot 1 held the removed drive and becomes -1; the higher numbers 2 and 3 each drop by one.
  EXPECT_EQ(zfs.GetRaidAllDrives(drives.Get(4), false), (std::vector<int32_t>{0, -1, 1, 2}));
  // A second report of the same pool is not repeated.
  zfs.DriveDeleted(0, updated);
  // The list is passed in again without being cleared, so a repeated entry would show up here as a
  // second 3.
  EXPECT_EQ(updated, (std::vector<int32_t>{3}));
  EXPECT_EQ(zfs.GetRaidAllDrives(drives.Get(4), false), (std::vector<int32_t>{-1, -1, 0, 1}));
  // Only a pool drive with no member left may go.
  PDriveInfo p = drives.Get(4);
  // The members are cleared by hand in the vdevs' children, and that alone is enough to make the
  // pool drive deletable.
  for (TZFSVdev& v : p->ZFSInfo.Pool.Vdevs)
    for (TZFSVdevChild& c : v.Children) c.DriveNumber = -1;
  EXPECT_TRUE(zfs.CanDriveBeDeleted(4));
}

// Goes through real files and Mount instead of served images and FillRaid, so it covers the whole
// way from opening the members to reading a block of the pool.
TEST(ZfsPoolMount, MountedMemberFilesGiveAPoolDriveThatReadsItsObjectSet) {
  zfsgen::TPoolPlan plan;
  plan.Layout = TLayout::RaidZ1;
  plan.Disks = 4;
  plan.MemberSize = 12 << 20;
  zfsgen::TPool gen(plan);
  gen.WriteLabels();
  zfsgen::WriteMinimalFileSystem(gen, {{"a.txt", TBytes(3000, 'a'), zfsgen::cmpOff}});
  const std::string dir = testkit::TempDir("zfs_mount");
  std::vector<std::string> paths;
  for (size_t i = 0; i < gen.Members.size(); ++i) {
    paths.push_back(dir + "/m" + std::to_string(i) + ".img");
    testkit::WriteFile(paths.back(), gen.Members[i].data(), gen.Members[i].size());
  }
  // Whole and with the second member left out.
  for (int absent : {-1, 1}) {
    TEngineServices s;
    std::vector<std::string> mount;
    for (size_t i = 0; i < paths.size(); ++i)
      if (static_cast<int>(i) != absent) mount.push_back(paths[i]);
    ASSERT_TRUE(s.drives().Mount(mount));
    const TDriveInfo* pool = nullptr;
    int pools = 0;
    for (int32_t n = 0; n < s.drives().Count(); ++n)
      if (TDrives::IsRaidZ(s.drives().Get(n))) {
        pool = s.drives().Get(n);
        ++pools;
      }
    ASSERT_EQ(pools, 1) << absent;
    EXPECT_EQ(pool->RaidInfo.RaidType, rtRaidz);
    // Asked to describe itself again, the pool drive keeps what it was built with.
    TDriveInfo again = *pool;
    EXPECT_TRUE(s.zfs().GetDriveInfo(&again));
    EXPECT_EQ(again.ZFSInfo.Pool.Vdevs.size(), 1u);
    EXPECT_EQ(again.ZFSInfo.Pool.Vdevs[0].Children.size(), 4u);
    ASSERT_EQ(pool->RaidInfo.Disks.size(), 4u);
    // Both sides are truth values: slot 1 must be negative exactly in the round that left member 1
    // out.
    EXPECT_EQ(pool->RaidInfo.Disks[1].DriveNumber < 0, absent == 1);
    // pool points to const, so the same drive is looked up again to get the pointer type the
    // reading calls take.
    PDriveInfo p = nullptr;
    for (int32_t n = 0; n < s.drives().Count(); ++n)
      if (s.drives().Get(n) == pool) p = s.drives().Get(n);
    const TZFS::TRootBps roots = s.zfs().GetRootBlockPointers(p);
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.back().Txg, 8u);
    std::vector<uint8_t> mos;
    // In the second round one member's sectors are missing, and single parity can make up for one
    // lost column, so the read must still succeed.
    ASSERT_TRUE(s.zfs().ReadBlockAnyCopy(p, roots.back().BlkPtr, mos));
    // Checked straight after the read, because it describes the last one.
    EXPECT_FALSE(s.zfs().LastReadIncomplete);
    ASSERT_EQ(mos.size(), 1024u);
    EXPECT_EQ(mos[0], zfsgen::otDnode);  // the meta dnode
    // Byte 704 follows the 512 bytes of the meta-dnode and the 192 bytes of the intent log header.
    EXPECT_EQ(mos[704], 1);              // a meta object set
    if (absent != -1) continue;
    // Taking a member away through the registry leaves its slot -1 and
    // the pool drive in place until its last member goes.
    const std::string poolSerial = pool->Serial;
    int32_t member = -1;
    for (int32_t n = 0; n < s.drives().Count() && member < 0; ++n)
      if (s.drives().Get(n)->Drive == paths[0]) member = n;
    ASSERT_GE(member, 0);
    s.drives().Delete(member);
    const TDriveInfo* after = nullptr;
    for (int32_t n = 0; n < s.drives().Count(); ++n)
      if (TDrives::IsRaidZ(s.drives().Get(n))) after = s.drives().Get(n);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->Serial, poolSerial);
    const std::vector<int32_t> slots = s.zfs().GetRaidAllDrives(after, false);
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[0], -1);
    // The numbers have shifted after the deletion, so each slot is checked by the path its number
    // leads to.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(s.drives().Get(slots[i])->Drive, paths[i]);
  }
}

TEST_F(ZfsPools, PoolSizeIsTheLargestVdevPlusLabels) {
  TDriveInfo d;
  // Without vdevs only the label and boot space is left: 4 MiB in front and 512 KiB behind make
  // 4718592 bytes.
  EXPECT_EQ(TZFS::GetPoolSize(&d), 4718592);
  d.ZFSInfo.Pool.Vdevs.resize(2);
  d.ZFSInfo.Pool.Vdevs[0].Size = 1000;
  d.ZFSInfo.Pool.Vdevs[1].Size = 5000;
  // The larger vdev counts, 5000, and not the sum of 6000.
  EXPECT_EQ(TZFS::GetPoolSize(&d), 5000 + 4718592);
  d.ZFSInfo.Pool.Vdevs[1].Size = ~uint64_t{0};  // damage must not wrap
  EXPECT_GT(TZFS::GetPoolSize(&d), 0);
}

}  // namespace

}  // namespace qmt_zfs_pools_test
