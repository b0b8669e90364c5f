// The exFAT reader on a card whose main boot region cannot be read or no
// longer adds up to its checksum: the backup region describes the volume.
#include <gtest/gtest.h>

#include <cstring>

#include "filesystems/windows/exfat/boot_sector.h"
#include "filesystems/windows/exfat/e_uexFAT.h"
#include "tests/filesystems/windows/exfat_writer.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"
#include "tests/support/testkit.h"

namespace qmt_exfat_damage_test {

namespace {

class ExFatDamageTest : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    general.CompositeReaders.VM = testkit::FaultyMemoryDisk(image, testkit::TPastEnd::Short, faults);
    AnalyseRunning = true;
  }
  void TearDown() override {
    AnalyseRunning = false;
    EngineTest::TearDown();
  }
  std::vector<uint8_t> image;
  std::shared_ptr<testkit::TDiskFaults> faults = std::make_shared<testkit::TDiskFaults>();
  TexFAT& reader = services.exfat();
};

TEST_F(ExFatDamageTest, TheBackupBootRegionStandsInForAMainOneThatFailsItsChecksumOrCannotBeRead) {
  const std::string img = testkit::TempDir("exfat") + "/empty.img";
  ASSERT_TRUE(testkit::Run("truncate -s 4M " + img + " && mkfs.exfat -c 4096 " + img + " >/dev/null"));
  exfat_writer::Volume v(testkit::ReadFile(img));
  const std::vector<uint8_t> data = testkit::RandomBytes(10000, 42);
  v.Add(v.Root(), u"kept.bin", data, true);
  const std::vector<uint8_t> made = v.Image();
  ASSERT_TRUE(exfat::BootRegionChecksumMatches(TBytesView(made), 512));
  ASSERT_TRUE(exfat::BootRegionChecksumMatches(TBytesView(made).Sub(12 * 512, 12 * 512), 512));
  // A root cluster the main boot sector names wrongly: listed through it,
  // the volume shows nothing.
  const auto wrongRoot = [](std::vector<uint8_t>& b, int64_t region) {
    uint32_t root;
    std::memcpy(&root, &b[static_cast<size_t>(region * 512 + 96)], 4);
    root += 3;
    std::memcpy(&b[static_cast<size_t>(region * 512 + 96)], &root, 4);
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    std::vector<std::pair<int64_t, int64_t>> bad;
    bool listed;  // kept.bin is found
  } cases[] = {
      {"a main boot sector changed after its checksum", [&](auto& b) { wrongRoot(b, 0); }, {}, true},
      {"an unreadable extended boot sector, the main root changed",
       [&](auto& b) {
         wrongRoot(b, 0);
         // The checksum made right again: only the unreadable sector tells.
         const uint32_t sum = exfat::BootRegionChecksum(TBytesView(b), 512);
         for (int at = 11 * 512; at < 12 * 512; at += 4) std::memcpy(&b[static_cast<size_t>(at)], &sum, 4);
       },
       {{4, 1}}, true},
      {"an unreadable main boot sector", {}, {{0, 1}}, true},
      // Neither region adds up: the main boot sector still decodes and is
      // taken, rather than no volume at all.
      {"both regions fail their checksums",
       [](auto& b) {
         b[2 * 512 + 10] ^= 0xFF;
         b[14 * 512 + 10] ^= 0xFF;
       },
       {}, true},
      {"both regions fail, the main root changed",
       [&](auto& b) {
         wrongRoot(b, 0);
         b[14 * 512 + 10] ^= 0xFF;
       },
       {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    image = made;
    if (c.change) c.change(image);
    faults->Bad = c.bad;
    TDriveInfo info;
    info.Drive = "memory";
    info.SectorsCount = static_cast<int64_t>(image.size() / 512);
    info.DriveTypes = {dtVM, dtVolume};
    info.FileSystem = fsExFAT;
    const int32_t n = drives.Add(info);
    reader.AnalyseSystem(n);
    const auto got = Listing(n);
    ASSERT_EQ(got.count("kept.bin"), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    std::vector<uint8_t> back;
    reader.GetFileData(drives.Get(n), back, files.List[static_cast<size_t>(got.at("kept.bin").index)], 0, 10000, 0);
    EXPECT_EQ(back, data);
  }
}

}  // namespace

}  // namespace qmt_exfat_damage_test
