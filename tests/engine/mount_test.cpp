// Disk images added to the drive list: a whole disk with its partitions and
// unallocated areas, or a single volume.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "tests/engine/engine_services.h"
#include "tests/support/testkit.h"

namespace {

using MountTest = EngineServicesTest;

TEST_F(MountTest, GPTImageGivesItsPartitionsAndGaps) {
  // Two FAT32 partitions, a 5 MiB one too small to list, a 16 MiB gap and a free tail.
  const std::string img = dir + "/disk.img";
  ASSERT_TRUE(testkit::Run("truncate -s 160M " + img));
  ASSERT_TRUE(testkit::Run("sgdisk -n1:2048:+40M -t1:0700 -n2:83968:+5M -n3:126976:+40M -t3:0700 " + img +
                           " >/dev/null"));
  ASSERT_TRUE(testkit::Run("mkfs.vfat -F 32 -n ONE --offset=2048 " + img + " 40960 >/dev/null"));
  ASSERT_TRUE(testkit::Run("mkfs.vfat -F 32 -n TWO --offset=126976 " + img + " 40960 >/dev/null"));

  std::vector<int32_t> announced;
  drives.OnAdded = [&](int32_t n) { announced.push_back(n); };
  const int32_t m = drives.Mount(img, true);
  ASSERT_EQ(m, 0);
  const TDriveInfo* disk = drives.Get(m);
  EXPECT_TRUE(disk->DriveTypes.Has(dtMounted) && disk->DriveTypes.Has(dtPhysical));
  EXPECT_EQ(disk->Caption, "disk.img");
  EXPECT_EQ(disk->SectorsCount, 327680);

  struct Want {
    int64_t first, count;
    TReceivedType received;
    TFileSystem fs;
  };
  const std::vector<Want> want = {
      {2048, 81920, rtByMBR, fsFAT32},
      {126976, 81920, rtByMBR, fsFAT32},
      {83968, 126976 - 83968, rtByUnallocatedSpace, fsUnknown},  // the small partition's area joins the gap
      {208896, 327680 - 208896, rtByUnallocatedSpace, fsUnknown},
  };
  ASSERT_EQ(drives.Count(), 1 + static_cast<int32_t>(want.size()));
  ASSERT_EQ(disk->Volumes, (std::vector<int32_t>{1, 2, 3, 4}));
  for (size_t i = 0; i < want.size(); ++i) {
    const TDriveInfo* d = drives.Get(static_cast<int32_t>(i + 1));
    EXPECT_EQ(d->Drive, img);
    EXPECT_EQ(d->FirstSector, want[i].first) << i;
    EXPECT_EQ(d->SectorsCount, want[i].count) << i;
    EXPECT_EQ(d->ReceivedType, want[i].received) << i;
    EXPECT_EQ(int(d->FileSystem), int(want[i].fs)) << i;
    EXPECT_TRUE(d->DriveTypes.Has(dtMounted) && d->DriveTypes.Has(dtVolume) && !d->DriveTypes.Has(dtPhysical));
  }
  EXPECT_EQ(drives.Get(1)->Caption, "Local disk 0");
  EXPECT_EQ(drives.Get(2)->Caption, "Local disk 1");
  EXPECT_EQ(drives.Get(3)->Caption, "Unallocated space 0");
  // The partitions are announced before the disk.
  EXPECT_EQ(announced, (std::vector<int32_t>{1, 2, 3, 4, 0}));
  ASSERT_EQ(drives.FPhysicalDrives.size(), 1u);
  EXPECT_EQ(drives.FPhysicalDrives[0].DriveNumber, -1);

  // The same file again is refused.
  EXPECT_EQ(drives.Mount(img, true), -1);
  EXPECT_EQ(drives.Count(), 5);
}

TEST_F(MountTest, VolumeImagesMissingAndEmptyFiles) {
  const std::string card = dir + "/card.dsk";
  ASSERT_TRUE(testkit::Run("truncate -s 16M " + card + " && mkfs.vfat -n PHOTOS " + card + " >/dev/null"));
  const int32_t n = drives.Mount(card, false);
  ASSERT_EQ(n, 0);
  const TDriveInfo* d = drives.Get(n);
  EXPECT_TRUE(d->DriveTypes.Has(dtMounted) && d->DriveTypes.Has(dtVolume));
  EXPECT_FALSE(d->DriveTypes.Has(dtPhysical));
  EXPECT_EQ(d->DriveLetter, "card");
  EXPECT_EQ(int(d->FileSystem), int(fsFAT16));
  EXPECT_EQ(d->BytesPerSector, 512);
  EXPECT_EQ(d->DefaultSectorsCount, 32768);
  EXPECT_EQ(drives.Count(), 1);

  const std::string empty = dir + "/empty.img";
  ASSERT_TRUE(testkit::Run("touch " + empty));
  EXPECT_EQ(drives.Mount(empty, false), -1);
  EXPECT_EQ(drives.Mount(dir + "/missing.img", false), -1);
  EXPECT_EQ(drives.Count(), 1);
}

TEST_F(MountTest, PartitionPastTheImageEndIsClipped) {
  const std::string img = dir + "/short.img";
  ASSERT_TRUE(testkit::Run("truncate -s 32M " + img));
  std::vector<uint8_t> mbr(512);
  mbr[446 + 4] = 0x0C;
  const uint32_t start = 2048, count = 1000000;
  std::memcpy(&mbr[446 + 8], &start, 4);
  std::memcpy(&mbr[446 + 12], &count, 4);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  testkit::WriteFile(dir + "/mbr.bin", mbr.data(), mbr.size());
  ASSERT_TRUE(testkit::Run("dd if=" + dir + "/mbr.bin of=" + img + " conv=notrunc status=none"));

  ASSERT_EQ(drives.Mount(img, false), 0);
  ASSERT_EQ(drives.Count(), 2);
  const TDriveInfo* p = drives.Get(1);
  EXPECT_EQ(p->FirstSector, 2048);
  EXPECT_EQ(p->SectorsCount, 65536 - 2048);
  // The table itself is kept as written.
  EXPECT_EQ(drives.FPhysicalDrives[0].Volumes[0].SectorCount, 1000000u);
}

}  // namespace
