// The one sector-reading entry over disks, volumes and image paths.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "tests/support/testkit.h"

namespace {

// An image whose sector n holds the 64-bit value n repeated.
std::string MakeNumberedImage(const std::string& dir, int64_t sectors, int bps = 512) {
  std::string path = dir + "/numbered.img";
  std::vector<uint8_t> data(static_cast<size_t>(sectors * bps));
  for (int64_t s = 0; s < sectors; ++s)
    for (int off = 0; off < bps; off += 8) std::memcpy(&data[s * bps + off], &s, 8);
  testkit::WriteFile(path, data.data(), data.size());
  return path;
}

bool SectorHolds(const uint8_t* p, int64_t n, int bps = 512) {
  for (int off = 0; off < bps; off += 8) {
    int64_t v;
    std::memcpy(&v, p + off, 8);
    if (v != n) return false;
  }
  return true;
}

class ReadSectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Drives = &drives;
    General = &general;
    dir = testkit::TempDir("img");
    image = MakeNumberedImage(dir, 1000);
  }
  void TearDown() override {
    Drives = nullptr;
    General = nullptr;
  }
  TDrives drives;
  TGeneral general;
  std::string dir, image;
};

TEST_F(ReadSectorsTest, DiskVolumeAndImagePathReadTheSameSectors) {
  general.DeviceMap.SetDiskPath(1, image);
  general.DeviceMap.SetVolumePath("E", image);
  for (const std::string& dev : {std::string("1"), std::string("E"), image}) {
    TDriveInfo d;
    d.Drive = dev;
    d.SectorsCount = 1000;
    const int n = drives.Add(d);
    std::vector<uint8_t> buf(512 * 7);
    ASSERT_EQ(general.ReadSectors(drives.Get(n), 100, 7, buf.data()), 512 * 7) << dev;
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(SectorHolds(&buf[i * 512], 100 + i)) << dev;
  }
}

TEST_F(ReadSectorsTest, ReadOverOneGiBIsRefusedWithoutIo) {
  static uint8_t dummy[1];
  EXPECT_EQ(general.ReadSectors(image, 0, 2097153, dummy, 512), 0);
  EXPECT_EQ(general.DeviceReads, 0u);
}

TEST_F(ReadSectorsTest, FailedReadPastEndFailsFastAfterwards) {
  TDriveInfo d;
  d.Drive = image;
  d.SectorsCount = 1000;
  PDriveInfo rec = drives.Get(drives.Add(d));
  std::vector<uint8_t> buf(512);
  EXPECT_LE(general.ReadSectors(rec, 1000, 1, buf.data()), 0);
  const auto reads = general.DeviceReads;
  EXPECT_LE(general.ReadSectors(rec, 1500, 1, buf.data()), 0);
  EXPECT_EQ(general.DeviceReads, reads);
  EXPECT_EQ(general.ReadSectors(rec, 900, 1, buf.data()), 512);
}

TEST_F(ReadSectorsTest, ShortReadAtTheEndZeroFillsAndReportsTrueCount) {
  TDriveInfo d;
  d.Drive = image;
  d.SectorsCount = 1000;
  PDriveInfo rec = drives.Get(drives.Add(d));
  std::vector<uint8_t> buf(512 * 20, 0xAA);
  EXPECT_EQ(general.ReadSectors(rec, 990, 20, buf.data()), 512 * 10);
  EXPECT_TRUE(SectorHolds(&buf[0], 990));
  EXPECT_TRUE(SectorHolds(&buf[9 * 512], 999));
  for (size_t i = 512 * 10; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
}

}  // namespace
