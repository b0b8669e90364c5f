// Recognising a drive's file system from its boot sector or superblock, and
// from the backup copies when the first sector is gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "tests/engine/engine_services.h"
#include "tests/support/testkit.h"

namespace qmt_recognise_test {

namespace {

class RecogniseTest : public EngineServicesTest {
 protected:
  TDriveInfo Volume(const std::string& image, int64_t sectors) {
    TDriveInfo d;
    d.Drive = image;
    d.DriveTypes = {dtVolume, dtMounted};
    d.SectorsCount = sectors;
    return d;
  }
};

TEST_F(RecogniseTest, FileSystemsAndTheirBackupPlaces) {
  struct Case {
    const char* name;
    std::string make;      // {} stands for the image path
    int64_t zeroFrom = -1;  // bytes wiped: [zeroFrom, zeroFrom + zeroLength)
    int64_t zeroLength = 0;
    TFileSystem expected;
  };
  const std::vector<Case> cases = {
      {"FAT16", "mkfs.vfat -F 16 {} >/dev/null", -1, 0, fsFAT16},
      {"FAT12", "mkfs.vfat -F 12 {} >/dev/null", -1, 0, fsFAT12},
      {"FAT32", "mkfs.vfat -F 32 {} >/dev/null", -1, 0, fsFAT32},
      {"FAT32 from the backup boot sector 6", "mkfs.vfat -F 32 {} >/dev/null", 0, 512, fsFAT32},
      {"exFAT", "mkfs.exfat {} >/dev/null", -1, 0, fsExFAT},
      {"exFAT from the backup boot region", "mkfs.exfat {} >/dev/null", 0, 512, fsExFAT},
      {"NTFS", "mkntfs -F -q -Q {} >/dev/null 2>&1", -1, 0, fsNTFS},
      {"NTFS from the copy in the last sector", "mkntfs -F -q -Q {} >/dev/null 2>&1", 0, 512, fsNTFS},
      {"ext2", "mke2fs -q -F -t ext2 {}", -1, 0, fsExt2},
      {"ext3", "mke2fs -q -F -t ext3 {}", -1, 0, fsExt3},
      {"ext4", "mke2fs -q -F -t ext4 {}", -1, 0, fsExt4},
      {"nothing", "true {}", -1, 0, fsUnknown},
  };
  int n = 0;
  for (const Case& c : cases) {
    // One file per case: the sector service keeps its last file open.
    const std::string img = dir + "/vol" + std::to_string(n++) + ".img";
    ASSERT_TRUE(testkit::Run("truncate -s 40M " + img));
    std::string cmd = c.make;
    cmd.replace(cmd.find("{}") == std::string::npos ? cmd.size() : cmd.find("{}"),
                cmd.find("{}") == std::string::npos ? 0 : 2, img);
    ASSERT_TRUE(testkit::Run(cmd)) << c.name;
    if (c.zeroFrom >= 0) {
      ASSERT_TRUE(testkit::Run("dd if=/dev/zero of=" + img + " bs=1 seek=" + std::to_string(c.zeroFrom) +
                               " count=" + std::to_string(c.zeroLength) + " conv=notrunc status=none"));
    }
    TDriveInfo d = Volume(img, (40 << 20) / 512);
    const bool found = drives.GetInfo(&d, true, false);
    EXPECT_EQ(found, c.expected != fsUnknown) << c.name;
    EXPECT_EQ(int(d.FileSystem), int(c.expected)) << c.name;
    EXPECT_EQ(d.BytesPerSector, 512) << c.name;
  }
}

TEST_F(RecogniseTest, ExtFoundAtAStoredBackupSuperblock) {
  const std::string img = dir + "/ext.img";
  // 1 KiB blocks: the first backup superblock is block 8193, sector 16386.
  ASSERT_TRUE(testkit::Run("truncate -s 40M " + img + " && mke2fs -q -F -t ext4 -b 1024 " + img));
  ASSERT_TRUE(testkit::Run("dd if=/dev/zero of=" + img + " bs=1024 seek=1 count=1 conv=notrunc status=none"));
  // The copy in group 1 stands in for the lost one at once, and so does a
  // backup place an earlier reading stored.
  for (const int64_t stored : {int64_t{0}, int64_t{16386}}) {
    TDriveInfo d = Volume(img, (40 << 20) / 512);
    d.ExtXInfo.SuperBlockSector = stored;
    EXPECT_TRUE(drives.GetInfo(&d, true, false)) << stored;
    EXPECT_EQ(int(d.FileSystem), int(fsExt4)) << stored;
  }
}

TEST_F(RecogniseTest, GeneratedHeadersOfHFSAndVMFS) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> write;
    TFileSystem expected;
  };
  constexpr size_t size = 4 << 20;
  const std::vector<Case> cases = {
      // A header the reader can describe: 1,024 blocks of 4 KiB.
      {"HFS+ header 1024 bytes in",
       [](std::vector<uint8_t>& d) { d[1024] = 'H', d[1025] = '+', d[1027] = 4, d[1066] = 0x10, d[1070] = 4; }, fsHFS},
      {"HFS+ alternate header near the end",
       [](std::vector<uint8_t>& d) {
         d[size - 1024] = 'H', d[size - 1023] = '+', d[size - 1021] = 4, d[size - 982] = 0x10, d[size - 978] = 4;
       },
       fsHFS},
      // Version 5 keeps the volume's byte size 512 bytes into the header.
      {"VMFS volume header 1 MiB in",
       [](std::vector<uint8_t>& d) {
         d[1048576] = 0x0D, d[1048577] = 0xD0, d[1048578] = 0x01, d[1048579] = 0xC0, d[1048580] = 5;
         d[1048576 + 512 + 2] = 0x40;  // 4 MiB
       },
       fsVMFS},
      {"VMFS signature without a volume size", [](std::vector<uint8_t>& d) {
         d[1048576] = 0x0D, d[1048577] = 0xD0, d[1048578] = 0x01, d[1048579] = 0xC0, d[1048580] = 5;
       },
       fsUnknown},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> data(size);
    c.write(data);
    const std::string img = dir + "/gen" + std::to_string(n++) + ".img";
    testkit::WriteFile(img, data.data(), data.size());
    TDriveInfo d = Volume(img, static_cast<int64_t>(size / 512));
    EXPECT_EQ(drives.GetInfo(&d, true, false), c.expected != fsUnknown) << c.name;
    EXPECT_EQ(int(d.FileSystem), int(c.expected)) << c.name;
  }
}

TEST_F(RecogniseTest, DescribedDriveIsNotReadAgain) {
  TDriveInfo d = Volume(dir + "/none.img", 1000);
  d.BytesPerSector = 4096;
  d.FileSystem = fsNTFS;
  const uint64_t reads = general.DeviceReads;
  EXPECT_TRUE(drives.GetInfo(&d, false, false));
  EXPECT_EQ(general.DeviceReads, reads);
  EXPECT_EQ(d.FileSystem, fsNTFS);
}

TEST_F(RecogniseTest, IsPartitionHonoursTheAllowedSetAndSuperblockOffsets) {
  const std::string img = dir + "/ext.img";
  ASSERT_TRUE(testkit::Run("truncate -s 8M " + img + " && mke2fs -q -F -t ext4 " + img));
  std::vector<uint8_t> data(65536);
  FILE* f = std::fopen(img.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(data.data(), 1, data.size(), f), data.size());
  std::fclose(f);
  TFileSystem fs = fsUnknown;
  EXPECT_TRUE(drives.IsPartition(TBytesView(data), 0, 512, fs, true, {}));
  EXPECT_EQ(fs, fsExt4);
  fs = fsUnknown;
  EXPECT_FALSE(drives.IsPartition(TBytesView(data), 0, 512, fs, true, {fsNTFS}));
  EXPECT_EQ(fs, fsUnknown);
  // A 4096-byte-sector scan hands the sector at 0; the superblock is 1024 bytes into it.
  EXPECT_TRUE(drives.IsPartition(TBytesView(data), 0, 4096, fs, false, {fsExt4}));
  EXPECT_EQ(fs, fsExt4);
  // A buffer too short for the superblock is no ext file system, and no crash.
  fs = fsUnknown;
  EXPECT_FALSE(drives.IsPartition(TBytesView(data.data(), 1100), 0, 512, fs, true, {}));
}

}  // namespace

}  // namespace qmt_recognise_test
