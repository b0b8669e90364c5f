// The one sector-reading entry over disks, volumes and image paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "tests/support/testkit.h"

namespace qmt_read_sectors_test {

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
    dir = testkit::TempDir("img");
    image = MakeNumberedImage(dir, 1000);
  }
  void TearDown() override {
  }
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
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

TEST_F(ReadSectorsTest, DeviceStringsMapToPaths) {
  general.DeviceMap.SetDiskPath(1, "/dev/sda");
  general.DeviceMap.SetDiskPath(12, "/dev/nvme0n1");
  general.DeviceMap.SetVolumePath("E", "/dev/sda1");
  struct Case { const char* drive; const char* path; } cases[] = {
      {"1", "/dev/sda"}, {"12", "/dev/nvme0n1"}, {"E", "/dev/sda1"},
      {"/img/a.img", "/img/a.img"}, {"D:\\a.img", "D:\\a.img"},
      {"abc", ""},  // neither a number nor a known volume
      {"7", ""}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(general.DeviceMap.PathOf(c.drive), c.path) << c.drive;
}

TEST_F(ReadSectorsTest, OneGiBIsTheLargestRead) {
  // 2,097,152 sectors of 512 bytes are allowed; the file is shorter, so the
  // read is short but does reach the device.
  std::vector<uint8_t> big(size_t{2097152} * 512);
  EXPECT_EQ(general.ReadSectors(image, 0, 2097152, big.data(), 512), 1000 * 512);
  EXPECT_EQ(general.DeviceReads, 1u);
}

TEST_F(ReadSectorsTest, UnopenableDeviceFailsUntilAnotherIsRead) {
  std::vector<uint8_t> buf(512, 0xAA);
  EXPECT_EQ(general.ReadSectors(dir + "/missing.img", 0, 1, buf.data(), 512), 0);
  EXPECT_EQ(buf[0], 0);  // no stale bytes
  EXPECT_EQ(general.ReadSectors(dir + "/missing.img", 0, 1, buf.data(), 512), 0);
  EXPECT_EQ(general.ReadSectors(image, 3, 1, buf.data(), 512), 512);
  EXPECT_TRUE(SectorHolds(buf.data(), 3));
  general.CloseReadSectorInfo();
  EXPECT_TRUE(general.ReadSectorInfo.LastDrive.empty());
}

// A handle stays only while the work that reads runs (the outermost one
// closes it) or, for reads outside any work, until it has been idle.
TEST_F(ReadSectorsTest, HandlesCloseWhenTheirWorkEndsOrTheyGoIdle) {
  std::vector<uint8_t> buf(512);
  ASSERT_EQ(general.ReadSectors(image, 7, 1, buf.data(), 512), 512);
  EXPECT_EQ(general.OpenDeviceCount(), 1u);
  general.CloseIdleDevices(60000);
  EXPECT_EQ(general.OpenDeviceCount(), 1u) << "used a moment ago";
  general.CloseIdleDevices(0);
  EXPECT_EQ(general.OpenDeviceCount(), 0u);
  {
    TGeneral::TDeviceWork outer(&general);
    {
      TGeneral::TDeviceWork inner(&general);
      ASSERT_EQ(general.ReadSectors(image, 8, 1, buf.data(), 512), 512);
    }
    EXPECT_EQ(general.OpenDeviceCount(), 1u) << "the outer work still runs";
    general.CloseIdleDevices(0);
    EXPECT_EQ(general.OpenDeviceCount(), 1u) << "nothing is closed under running work";
  }
  EXPECT_EQ(general.OpenDeviceCount(), 0u);
  // The next read opens it again and gets the right bytes.
  ASSERT_EQ(general.ReadSectors(image, 9, 1, buf.data(), 512), 512);
  EXPECT_TRUE(SectorHolds(buf.data(), 9));
}

TEST_F(ReadSectorsTest, SourceReadableNamesWhatCannotBeOpened) {
  struct Case {
    const char* name;
    std::string drive;
    TDriveType type;
    bool readable;
    int error;
  } cases[] = {
      {"image", image, dtMounted, true, 0},
      {"missing image", dir + "/gone.img", dtMounted, false, ENOENT},
      {"missing disk", "3", dtPhysical, false, ENOENT},
      {"set of missing members", dir + "/gone.img", dtRaid, true, 0},
  };
  general.DeviceMap.SetDiskPath(3, dir + "/gone-disk");
  for (const Case& c : cases) {
    TDriveInfo d;
    d.Drive = c.drive;
    d.DriveTypes = {c.type};
    std::string path;
    int error = -1;
    EXPECT_EQ(general.SourceReadable(&d, path, error), c.readable) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(path.empty(), c.readable) << c.name;
  }
}

TEST_F(ReadSectorsTest, SectorCacheServesWholeRangesOnly) {
  TPhysicalDrive disk;
  disk.Drive = image;
  disk.BytesPerSector = 512;
  disk.DiskSize = 1000 * 512;
  drives.AddPhysicalDriveRAMs(disk);
  ASSERT_EQ(drives.DriveRAMs().size(), 2u);  // first 16 and last 256 sectors
  const auto reads = general.DeviceReads;
  std::vector<uint8_t> buf(512 * 16);
  EXPECT_EQ(general.ReadSectors(image, 0, 16, buf.data(), 512), 512 * 16);
  EXPECT_TRUE(SectorHolds(&buf[15 * 512], 15));
  EXPECT_EQ(general.ReadSectors(image, 744, 16, buf.data(), 512), 512 * 16);
  EXPECT_TRUE(SectorHolds(buf.data(), 744));
  EXPECT_EQ(general.DeviceReads, reads);
  std::vector<uint8_t> buf2(512 * 11);
  EXPECT_EQ(general.ReadSectors(image, 10, 11, buf2.data(), 512), 512 * 11);  // spans past the range
  EXPECT_EQ(general.DeviceReads, reads + 1);
  EXPECT_TRUE(SectorHolds(&buf2[10 * 512], 20));
}

TEST_F(ReadSectorsTest, SectorCacheRefusesOverlapsAndFailedReads) {
  drives.AddDriveRAM(image, 512, 16, 0);
  drives.AddDriveRAM(image, 512, 16, 0);   // same start
  drives.AddDriveRAM(image, 512, 4, 16);   // starts on the end sector of the first
  drives.AddDriveRAM(image, 512, 4, 17);   // just after it: stored
  drives.AddDriveRAM(dir + "/missing.img", 512, 16, 0);  // read fails
  drives.AddDriveRAM(image, 512, 16, 2000);  // past the end: short read
  EXPECT_EQ(drives.DriveRAMs().size(), 2u);
  drives.ClearDriveRAMs();
  EXPECT_TRUE(drives.DriveRAMs().empty());
}

// Which layer a drive record's read goes to.
TEST_F(ReadSectorsTest, CompositeDispatch) {
  std::string hit;
  auto fake = [&hit](const char* name) {
    return [&hit, name](PDriveInfo, int64_t, int64_t n, void*) {
      hit = name;
      return static_cast<int>(n * 512);
    };
  };
  general.CompositeReaders.XRaid = fake("xraid");
  general.CompositeReaders.WSS = fake("wss");
  general.CompositeReaders.LVM = fake("lvm");
  general.CompositeReaders.Raid = fake("raid");
  general.CompositeReaders.VM = fake("vm");
  struct Case {
    TDriveTypes types;
    bool checkSystem, vmOnLvm;
    const char* want;
  } cases[] = {
      {{dtXRaid, dtRaid}, true, false, "xraid"},
      {{dtWSS}, true, false, "wss"},
      {{dtLVM, dtRaid}, true, false, "lvm"},
      {{dtLVM, dtRaid}, true, true, "raid"},
      {{dtLVM, dtVM}, true, true, "vm"},
      {{dtLVM}, true, true, "raw"},
      {{dtRaid}, true, false, "raid"},
      {{dtRaid}, false, false, "raw"},
      {{dtVM}, false, false, "vm"},
      {{dtPhysical}, true, false, "raw"},
  };
  for (const auto& c : cases) {
    TDriveInfo d;
    d.Drive = image;
    d.SectorsCount = 1000;
    d.DriveTypes = c.types;
    d.LVMInfo.IsVMOnLVM = c.vmOnLvm;
    PDriveInfo rec = drives.Get(drives.Add(d));
    hit = "raw";
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(general.ReadSectors(rec, 5, 1, buf.data(), c.checkSystem), 512);
    EXPECT_EQ(hit, c.want) << c.types.Bits() << " " << c.checkSystem;
  }
}

TEST_F(ReadSectorsTest, MissingCompositeLayerFails) {
  TDriveInfo d;
  d.Drive = image;
  d.SectorsCount = 1000;
  d.DriveTypes = {dtRaid};
  std::vector<uint8_t> buf(512);
  EXPECT_LE(general.ReadSectors(drives.Get(drives.Add(d)), 5, 1, buf.data()), 0);
}

TEST(DriveSets, SizesAndBits) {
  TDriveTypes t{dtPhysical, dtRaid};
  static_assert(sizeof(TDriveTypes) == 2);
  static_assert(sizeof(TFileSystems) == 3);
  EXPECT_EQ(t.Bits(), (1u << 0) | (1u << 5));
  EXPECT_EQ(DefaultSearchTargets(), 0x6FFF);  // every file system but VMFS, and the signatures
  EXPECT_FALSE((DefaultSearchTargets() >> 12) & 1);
  EXPECT_FALSE((DefaultSearchTargets() >> 15) & 1);
  TAnalyseSettings s;
  s.SearchTargets = DefaultSearchTargets();
  EXPECT_TRUE(s.Has(stSignatures));
  EXPECT_FALSE(s.Has(stVMFS));
}

}  // namespace

}  // namespace qmt_read_sectors_test
