// Disks with unreadable sectors and images cut short: the sector-reading
// entry loses only what cannot be read and says which sectors those were;
// a found file with such bytes is saved with the damage counted, never as a
// clean save, and a save that fails leaves no file under its clean name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/memory_disk.h"
#include "tests/support/testkit.h"

namespace qmt_damaged_disk_test {

namespace {

namespace fs = std::filesystem;

// Sector n of the disk holds the 64-bit value n repeated.
std::vector<uint8_t> Numbered(int64_t sectors) {
  std::vector<uint8_t> data(static_cast<size_t>(sectors * 512));
  for (int64_t s = 0; s < sectors; ++s)
    for (int off = 0; off < 512; off += 8) std::memcpy(&data[static_cast<size_t>(s * 512 + off)], &s, 8);
  return data;
}

bool Holds(const uint8_t* p, int64_t n) {
  for (int off = 0; off < 512; off += 8) {
    int64_t v;
    std::memcpy(&v, p + off, 8);
    if (v != n) return false;
  }
  return true;
}

bool IsZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

using TRanges = std::vector<std::pair<int64_t, int64_t>>;

TRanges Failed(const TGeneral& g) {
  TRanges out;
  for (const TSectorRange& r : g.FailedSectors()) out.emplace_back(r.First, r.Count);
  return out;
}

// A plain image file whose chosen sectors fail as a bad card's do: a
// request that touches one fails whole (EIO), every other is served from
// the file. The failures come from the device read's fault seam.
class FaultyReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Drives = &drives;
    General = &general;
    path = testkit::TempDir("faulty") + "/disk.img";
    Write(100, 100);
    general.ReadFault = [this](const std::string& p, int64_t first, int64_t count) {
      if (p != path) return 0;
      ++faults->Reads;
      faults->SectorsAsked += count;
      if (faults->FailingReads == 0 || !faults->Hits(first, count)) return 0;
      if (faults->FailingReads > 0) --faults->FailingReads;
      return EIO;
    };
    TDriveInfo d;
    d.Drive = path;
    d.SectorsCount = 100;
    d.DriveTypes = {dtVolume};
    drive = drives.Get(drives.Add(d));
  }
  void TearDown() override {
    Drives = nullptr;
    General = nullptr;
  }
  // The file holds numbered sectors up to `numbered`, zeros up to `sectors`.
  void Write(int64_t numbered, int64_t sectors) {
    const std::vector<uint8_t> data = Numbered(numbered);
    testkit::WriteFile(path, data.data(), data.size());
    fs::resize_file(path, static_cast<uintmax_t>(sectors * 512));
  }
  TDrives drives;
  TGeneral general;
  std::string path;
  std::shared_ptr<testkit::TDiskFaults> faults = std::make_shared<testkit::TDiskFaults>();
  PDriveInfo drive = nullptr;
};

TEST_F(FaultyReadTest, OnlyTheUnreadableSectorsAreLostAndListed) {
  struct Case {
    const char* name;
    TRanges bad;
    int64_t first, count;
    TRanges lost;
  } cases[] = {
      {"whole read", {}, 10, 16, {}},
      {"one bad sector inside", {{15, 1}}, 10, 16, {{15, 1}}},
      {"a bad run and a lone sector", {{11, 3}, {20, 1}}, 10, 16, {{11, 3}, {20, 1}}},
      {"the first sector bad", {{10, 1}}, 10, 16, {{10, 1}}},
      {"every sector bad", {{0, 100}}, 10, 16, {{10, 16}}},
      {"past the drive's end", {}, 95, 10, {{100, 5}}},
  };
  for (const Case& c : cases) {
    faults->Bad.clear();
    for (const auto& [b, n] : c.bad) faults->Add(b, n);
    // Each case is a disk of its own: a run's record of failed sectors
    // would answer the sectors an earlier case found bad.
    TGeneral own;
    own.ReadFault = general.ReadFault;
    General = &own;
    std::vector<uint8_t> buf(static_cast<size_t>(c.count * 512), 0xAA);
    const int got = own.ReadSectors(drive, c.first, c.count, buf.data());
    EXPECT_EQ(Failed(own), c.lost) << c.name;
    General = &general;
    int64_t lost = 0;
    for (const auto& [b, n] : c.lost) lost += n;
    // The count stays the bytes that were read: whole, short or none.
    EXPECT_EQ(got, (c.count - lost) * 512) << c.name;
    for (int64_t i = 0; i < c.count; ++i) {
      const int64_t s = c.first + i;
      bool bad = false;
      for (const auto& [b, n] : c.lost) bad = bad || (s >= b && s < b + n);
      const uint8_t* p = &buf[static_cast<size_t>(i * 512)];
      if (bad) EXPECT_TRUE(IsZero(p, 512)) << c.name << " sector " << s;
      else EXPECT_TRUE(Holds(p, s)) << c.name << " sector " << s;
    }
  }
}

// A drive read through other layers (a virtual disk) that claims more than
// its data: the part past the data comes back short, and the part past the
// drive's end is not asked for at all.
TEST(CompositeRead, SectorsPastTheEndAreNotAskedForOneByOne) {
  TDrives drives;
  TGeneral general;
  Drives = &drives;
  General = &general;
  const std::vector<uint8_t> disk = Numbered(100);
  auto faults = std::make_shared<testkit::TDiskFaults>();
  general.CompositeReaders.VM = testkit::FaultyMemoryDisk(disk, testkit::TPastEnd::Short, faults);
  TDriveInfo d;
  d.Drive = "memory";
  d.SectorsCount = 200;
  d.DriveTypes = {dtVM, dtVolume};
  PDriveInfo drive = drives.Get(drives.Add(d));
  std::vector<uint8_t> buf(256 * 512);
  const int got = general.ReadSectors(drive, 0, 256, buf.data());
  EXPECT_EQ(got, 100 * 512);
  EXPECT_EQ(Failed(general), (TRanges{{100, 156}}));
  // Past the data but inside the drive, each sector is tried (again while
  // the run of failures is short); nothing past the drive's end is.
  const int64_t retried = TGeneral::kRetryRunSectors;
  EXPECT_EQ(faults->Reads, 1 + retried * (1 + TGeneral::kRetries) + (100 - retried));
  EXPECT_EQ(general.FailedSectorTotal, 156);
  // A composite is never given up as a whole: the files under it are.
  EXPECT_TRUE(general.GivenUpDevices().empty());
  Drives = nullptr;
  General = nullptr;
}

TEST_F(FaultyReadTest, ABadSectorIsTriedAtMostThreeTimesInARun) {
  // A table read again and again over one bad sector (a failing card's
  // FAT): the sector is asked for three times in all, the failed reads of
  // the pieces that held it counted, then answered from the run's record;
  // every read still tells it lost and reads the rest.
  faults->Add(15, 1);
  int64_t failedReads = 0;
  const auto fault = general.ReadFault;
  general.ReadFault = [&](const std::string& p, int64_t first, int64_t count) {
    const int e = fault(p, first, count);
    if (e) ++failedReads;
    return e;
  };
  for (int pass = 0; pass < 5; ++pass) {
    std::vector<uint8_t> buf(16 * 512);
    EXPECT_EQ(general.ReadSectors(drive, 10, 16, buf.data()), 15 * 512) << pass;
    EXPECT_EQ(Failed(general), (TRanges{{15, 1}})) << pass;
    EXPECT_TRUE(Holds(&buf[4 * 512], 14)) << pass;
    EXPECT_TRUE(Holds(&buf[6 * 512], 16)) << pass;
  }
  EXPECT_EQ(failedReads, TGeneral::kMaxTries);
  EXPECT_EQ(general.FailedSectorTotal, 5);
}

TEST_F(FaultyReadTest, NoReadPatternAsksABadSectorMoreThanThreeTimes) {
  // Whatever pieces the readers ask for (a table read whole, then a sector
  // of it, then a larger run over it again), each bad sector is asked for
  // at most three times, every failed request that held it counted. A long
  // run of bad sectors leaves its last ones with fewer tries read alone
  // (the device has failed many in a row); a later read of a larger piece
  // must not spend a fourth try on them.
  Write(400, 400);
  drive->SectorsCount = 400;
  struct Case {
    const char* name;
    TRanges bad;
    TRanges reads;  // first, count; each read once, in order, twice over
  } cases[] = {
      {"one sector, pieces of every size", {{150, 1}}, {{100, 100}, {150, 1}, {140, 20}, {150, 1}, {0, 256}}},
      {"a run longer than the retried run",
       {{100, TGeneral::kRetryRunSectors + 10}},
       {{90, 100}, {100, 100}, {160, 20}, {170, 1}, {0, 256}}},
      {"two runs in one piece", {{20, 3}, {60, 2}}, {{0, 128}, {21, 1}, {0, 64}, {40, 40}}},
  };
  for (const Case& c : cases) {
    TGeneral fresh;
    General = &fresh;
    faults->Bad = c.bad;
    std::map<int64_t, int> asked;
    fresh.ReadFault = [&](const std::string& p, int64_t first, int64_t count) {
      if (p != path || !faults->Hits(first, count)) return 0;
      for (int64_t k = first; k < first + count; ++k)
        if (faults->Hits(k, 1)) ++asked[k];
      return EIO;
    };
    std::vector<uint8_t> buf(256 * 512);
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& [first, count] : c.reads) {
        fresh.ReadSectors(drive, first, count, buf.data());
        // What is not bad is read whatever failed beside it.
        for (int64_t k = 0; k < count; ++k) {
          if (faults->Hits(first + k, 1)) continue;
          EXPECT_TRUE(Holds(&buf[static_cast<size_t>(k * 512)], first + k)) << c.name;
        }
      }
    for (const auto& [first, count] : c.bad)
      for (int64_t k = first; k < first + count; ++k) {
        EXPECT_GE(asked[k], 1) << c.name << ": sector " << k;
        EXPECT_LE(asked[k], TGeneral::kMaxTries) << c.name << ": sector " << k;
      }
  }
  General = &general;
}

TEST_F(FaultyReadTest, ASectorThatFailsOnceIsReadAtTheNextTry) {
  // The whole read fails, then the sector's own read once more: the try
  // after that gets it, and nothing is lost.
  faults->Add(15, 1);
  faults->FailingReads = 2;
  std::vector<uint8_t> buf(16 * 512);
  EXPECT_EQ(general.ReadSectors(drive, 10, 16, buf.data()), 16 * 512);
  EXPECT_TRUE(Failed(general).empty());
  EXPECT_TRUE(Holds(&buf[5 * 512], 15));
}

TEST_F(FaultyReadTest, ADiskThatFailsEveryReadFromAPlaceIsGivenUpThere) {
  // A drive of 64 MiB whose reads fail from 8 MiB on: reading stops within
  // the run that gives it up, later reads there are not tried, the place
  // goes on the drive's record, and reads before it still work.
  Write(100, 131072);
  drive->SectorsCount = 131072;
  faults->Add(16384, 131072);
  std::vector<uint8_t> buf(256 * 512);
  for (int64_t at = 16384; at < 131072; at += 256) general.ReadSectors(drive, at, 256, buf.data());
  const auto given = general.GivenUpDevices();
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0].Device, path);
  EXPECT_EQ(given[0].Sector, 16384);
  EXPECT_GT(given[0].NotRead, 0);
  const int64_t reads = faults->Reads;
  EXPECT_LT(reads, 2 * (131072 - 16384) / 256 + 1024);
  EXPECT_EQ(general.ReadSectors(drive, 100000, 256, buf.data()), 0);
  EXPECT_EQ(faults->Reads, reads);
  EXPECT_EQ(general.ReadSectors(drive, 0, 256, buf.data()), 256 * 512);
  const auto notes = drives.OpenNotesOf(path);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("reading stopped at sector 16384"), std::string::npos) << notes[0];
}

TEST_F(FaultyReadTest, ALaterWholeReadClearsTheList) {
  faults->Add(3, 1);
  std::vector<uint8_t> buf(8 * 512);
  general.ReadSectors(drive, 0, 8, buf.data());
  EXPECT_EQ(Failed(general), (TRanges{{3, 1}}));
  EXPECT_EQ(general.ReadSectors(drive, 10, 8, buf.data()), 8 * 512);
  EXPECT_TRUE(general.FailedSectors().empty());
  EXPECT_EQ(general.FailedSectorTotal, 1);
}

// An image file cut short: the device layer stops at its end at once.
TEST(DeviceRead, AnImageCutShortIsReadToItsEndWithoutRetries) {
  TDrives drives;
  TGeneral general;
  Drives = &drives;
  General = &general;
  const std::string dir = testkit::TempDir("cut");
  std::vector<uint8_t> data = Numbered(50);
  data.resize(data.size() - 100);  // the last sector is only partly there
  testkit::WriteFile(dir + "/cut.img", data.data(), data.size());
  TDriveInfo d;
  d.Drive = dir + "/cut.img";
  d.SectorsCount = 1000;  // what a boot sector might claim
  PDriveInfo rec = drives.Get(drives.Add(d));
  std::vector<uint8_t> buf(64 * 512, 0xAA);
  const int got = general.ReadSectors(rec, 40, 64, buf.data());
  EXPECT_EQ(got, 10 * 512 - 100);  // the true count, part sector included
  EXPECT_TRUE(Holds(&buf[0], 40));
  EXPECT_TRUE(IsZero(&buf[static_cast<size_t>(10 * 512 - 100)], buf.size() - (10 * 512 - 100)));
  EXPECT_EQ(Failed(general), (TRanges{{49, 55}}));
  EXPECT_EQ(general.DeviceReads, 1u);
  // Wholly past the end: one read, nothing, every sector listed.
  EXPECT_EQ(general.ReadSectors(rec, 500, 8, buf.data()), 0);
  EXPECT_EQ(Failed(general), (TRanges{{500, 8}}));
  EXPECT_EQ(general.DeviceReads, 2u);
  Drives = nullptr;
  General = nullptr;
}

// ------------------------------------------------------------ size claims

// A FAT32 boot sector whose sector count lies: the volume is held to the
// disk under it, the disk's drive keeps its own extent, and a full analysis
// reads each sector about once.
TEST(SizeClaims, AFat32CountPastTheDiskCostsOnePass) {
  struct Case {
    const char* what;
    uint32_t total32;
    uint16_t total16;
    int64_t expect;  // 0: the disk's own count
  } cases[] = {
      {"2 TiB in the 32-bit count", 0xFFFFFFFF, 0, 0},
      {"twice the disk", 0, 0, 0},  // filled in below
      // A set 16-bit count is the count, the 32-bit one beside it ignored.
      {"a 16-bit count beside the 32-bit one", 0xFFFF0000, 0xFFFF, 0xFFFF},
  };
  const std::vector<uint8_t> whole = testkit::ReadFile(testkit::FatImage(32, 512));
  ASSERT_FALSE(whole.empty());
  const int64_t sectors = static_cast<int64_t>(whole.size() / 512);
  cases[1].total32 = static_cast<uint32_t>(sectors * 2);
  for (const Case& c : cases) {
    testkit::TEngine e;
    std::vector<uint8_t> image = whole;
    std::memcpy(&image[0x20], &c.total32, 4);
    std::memcpy(&image[0x13], &c.total16, 2);
    auto faults = std::make_shared<testkit::TDiskFaults>();
    e.general.CompositeReaders.VM = testkit::FaultyMemoryDisk(image, testkit::TPastEnd::Short, faults);
    TDriveInfo d;
    d.Drive = "memory";
    d.SectorsCount = sectors;
    d.DriveTypes = {dtVM, dtVolume};
    const int32_t n = e.drives.Add(d);
    ASSERT_TRUE(e.fat.RecogniseVolume(e.drives.Get(n))) << c.what;
    // The drive is the whole image and keeps its extent whatever the count
    // claims; a copy of the volume takes the count, held to the disk.
    EXPECT_EQ(e.drives.Get(n)->SectorsCount, sectors) << c.what;
    TDriveInfo copy = *e.drives.Get(n);
    copy.IsSubDrive = true;
    ASSERT_TRUE(e.fat.GetDriveInfo(&copy, false)) << c.what;
    EXPECT_EQ(copy.SectorsCount, c.expect ? std::min(c.expect, sectors) : sectors) << c.what;
    AnalyseRunning = true;
    AnalyseSettings.FullAnalyse = true;
    e.general.AnalyseSystem(n);
    AnalyseSettings.FullAnalyse = false;
    AnalyseRunning = false;
    EXPECT_LE(faults->SectorsAsked, sectors * 3 / 2) << c.what;
  }
}

// ------------------------------------------------------------ a reader's own copies

// The FAT32 fixture on a card whose chosen sectors cannot be read. The
// first copy's first sectors describe every chain of the fixture: with the
// second copy readable every live file is listed and read back byte for
// byte; with neither, no live file is called deleted for it and the
// drive's record says the table is gone.
TEST(ReaderCopies, ALiveFileStaysLiveWhateverFatCopyIsLost) {
  const std::vector<uint8_t> image = testkit::ReadFile(testkit::FatImage(32, 512));
  ASSERT_FALSE(image.empty());
  const int64_t reserved = image[14] | (image[15] << 8);
  const int64_t fatSize = image[36] | (image[37] << 8) | (image[38] << 16) | (image[39] << 24);
  struct Case {
    const char* name;
    bool bothCopies;
  } cases[] = {{"first copy", false}, {"both copies", true}};
  for (const Case& c : cases) {
    testkit::TEngine e;
    auto faults = std::make_shared<testkit::TDiskFaults>();
    e.general.CompositeReaders.VM = testkit::FaultyMemoryDisk(image, testkit::TPastEnd::Short, faults);
    TDriveInfo d;
    d.Drive = "memory";
    d.SectorsCount = static_cast<int64_t>(image.size() / 512);
    d.DriveTypes = {dtVM, dtVolume};
    const int32_t n = e.drives.Add(d);
    faults->Add(reserved, 4);
    if (c.bothCopies) faults->Add(reserved + fatSize, 4);
    ASSERT_TRUE(e.fat.RecogniseVolume(e.drives.Get(n))) << c.name;
    AnalyseRunning = true;
    e.general.AnalyseSystem(n);
    AnalyseRunning = false;
    int checked = 0;
    for (const testkit::TManifestLine& m : testkit::FatManifest(32, 512)) {
      if (m.State != 'L') continue;
      TFile* found = nullptr;
      for (TFile& f : e.files.List)
        if (!f.FileInfo.blnFolder && e.PathOf(f) == m.Path) found = &f;
      if (c.bothCopies && !found) continue;  // in a folder whose chain was lost with the table
      ASSERT_NE(found, nullptr) << c.name << ": " << m.Path;
      EXPECT_FALSE(found->FileInfo.blnDeleted) << c.name << ": " << m.Path;
      ++checked;
      if (c.bothCopies) continue;  // a fragmented file is read as one run
      const std::vector<uint8_t> data = e.ReadAll(*found);
      EXPECT_EQ(testkit::Sha256(data.data(), data.size()), m.Sha256) << m.Path;
    }
    EXPECT_GT(checked, 5) << c.name;
    bool told = false;
    for (const std::string& note : e.drives.OpenNotesOf("memory"))
      told = told || note.find("could not be read in any copy") != std::string::npos;
    EXPECT_EQ(told, c.bothCopies) << c.name;
  }
}

// ------------------------------------------------------------ saving

// The FAT32 fixture held in memory, read through a disk that fails chosen sectors.
class DamagedSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = testkit::ReadFile(testkit::FatImage(32, 512));
    ASSERT_FALSE(image.empty());
    e.general.CompositeReaders.VM = testkit::FaultyMemoryDisk(image, testkit::TPastEnd::Short, faults);
    TDriveInfo d;
    d.Drive = "memory";
    d.SectorsCount = static_cast<int64_t>(image.size() / 512);
    d.DriveTypes = {dtVM, dtVolume};
    n = e.drives.Add(d);
    ASSERT_TRUE(e.fat.RecogniseVolume(e.drives.Get(n)));
    AnalyseRunning = true;
    e.general.AnalyseSystem(n);
    RecoveryRunning = true;
    dir = testkit::TempDir("save");
  }
  void TearDown() override { RecoveryRunning = false; }
  TFile& File(const std::string& path) {
    for (TFile& f : e.files.List)
      if (!f.FileInfo.blnFolder && e.PathOf(f) == path) return f;
    throw std::runtime_error("not listed: " + path);
  }
  int64_t DataSector(const std::string& path) {
    return TFAT::ClusterSector(*e.drives.Get(n), File(path).FileInfo.FirstCluster);
  }
  testkit::TEngine e;
  std::vector<uint8_t> image;
  std::shared_ptr<testkit::TDiskFaults> faults = std::make_shared<testkit::TDiskFaults>();
  int32_t n = -1;
  std::string dir;
};

TEST_F(DamagedSaveTest, AFileWithAnUnreadableSectorIsSavedMarkedAndTheRestWhole) {
  const int64_t bad = DataSector("big.bin") + 5;
  faults->Add(bad, 1);
  const std::string target = dir + "/big.bin";
  ASSERT_TRUE(e.general.Recovery(File("big.bin"), target));
  EXPECT_EQ(e.general.LastRecoveryDamage, 512);
  EXPECT_EQ(File("big.bin").FileInfo.DamagedBytes, 512);
  // Marked by its name, as a file whose data ends early is: never under the
  // clean name.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(e.general.LastRecoveryFileName, target + PARTIAL_SUFFIX);
  // Every byte but the lost sector's is the original's; that one is zeros.
  const std::vector<uint8_t> saved = testkit::ReadFile(target + PARTIAL_SUFFIX);
  ASSERT_EQ(saved.size(), 300000u);
  const size_t at = static_cast<size_t>((bad - DataSector("big.bin")) * 512);
  const size_t base = static_cast<size_t>(DataSector("big.bin") * 512);
  EXPECT_TRUE(IsZero(&saved[at], 512));
  EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + static_cast<long>(at), image.begin() + static_cast<long>(base)));
  EXPECT_TRUE(std::equal(saved.begin() + static_cast<long>(at + 512), saved.end(),
                         image.begin() + static_cast<long>(base + at + 512)));
  // A clean file read after it carries no mark.
  ASSERT_TRUE(e.general.Recovery(File("readme.txt"), dir + "/readme.txt"));
  EXPECT_EQ(e.general.LastRecoveryFileName, dir + "/readme.txt");
  EXPECT_EQ(e.general.LastRecoveryDamage, 0);
  EXPECT_EQ(File("readme.txt").FileInfo.DamagedBytes, 0);
}

TEST_F(DamagedSaveTest, GetFileDataCountsTheUnreadBytesOfEachAnswer) {
  faults->Add(DataSector("readme.txt"), 1);
  std::vector<uint8_t> data;
  e.general.GetFileData(data, File("readme.txt"), 0, 1000);
  EXPECT_EQ(data.size(), 1000u);
  EXPECT_EQ(e.general.LastUnreadBytes, 512);
  data.clear();
  e.general.GetFileData(data, File("last.txt"), 0, 10);
  EXPECT_EQ(e.general.LastUnreadBytes, 0);
}

TEST_F(DamagedSaveTest, AnImageCutInsideAFileMarksWhatLiesPastTheCut) {
  const int64_t cut = DataSector("big.bin") + 100;
  image.resize(static_cast<size_t>(cut * 512));
  ASSERT_TRUE(e.general.Recovery(File("big.bin"), dir + "/big.bin"));
  EXPECT_EQ(File("big.bin").FileInfo.DamagedBytes, 300000 - 100 * 512);
  // A file wholly before the cut is whole.
  ASSERT_TRUE(e.general.Recovery(File("readme.txt"), dir + "/readme.txt"));
  EXPECT_EQ(File("readme.txt").FileInfo.DamagedBytes, 0);
}

TEST_F(DamagedSaveTest, DataThatEndsEarlyIsKeptUnderAPartialName) {
  // The reader's data ends before the size (a chain or run list cut
  // short): the file ends there, named as partial, as a file with
  // unreadable sectors is; nothing stays under the clean name. The mark
  // fits a name at the length limit and never replaces a file.
  TFile f = File("readme.txt");
  f.FileInfo.aDeepAnalyse = true;
  f.FileInfo.aSize = 100000;
  e.general.CarvedFileData = [](std::vector<uint8_t>& out, TFile&, int64_t start, int64_t size) {
    out.assign(static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(size, 1000 - start))), 'x');
  };
  const std::string longName = std::string(251, 'n') + ".txt";
  struct Case {
    std::string name, marked;
    bool markTaken;
  } cases[] = {
      {"readme.txt", "readme.txt" + std::string(PARTIAL_SUFFIX), false},
      {"again.txt", "again (2).txt" + std::string(PARTIAL_SUFFIX), true},
      {longName, longName.substr(0, 247 - std::string(PARTIAL_SUFFIX).size()) + PARTIAL_SUFFIX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    const std::string target = dir + "/" + c.name;
    if (c.markTaken) testkit::WriteFile(target + PARTIAL_SUFFIX, "old", 3);
    EXPECT_TRUE(e.general.Recovery(f, target));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(e.general.LastRecoveryFileName, dir + "/" + c.marked);
    ASSERT_TRUE(fs::exists(dir + "/" + c.marked));
    EXPECT_EQ(fs::file_size(dir + "/" + c.marked), 1000u);
    EXPECT_EQ(e.general.LastRecoveryDamage, 99000);
    if (c.markTaken) {
      EXPECT_EQ(fs::file_size(target + PARTIAL_SUFFIX), 3u);
    }
  }
}

TEST_F(DamagedSaveTest, ASaveIntoAFullTargetLeavesNoFile) {
  // A file-size limit stands in for a full target: the write fails part way.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string target = dir + "/big.bin";
  const bool ok = e.general.Recovery(File("big.bin"), target);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + PARTIAL_SUFFIX));
}

// ------------------------------------------------------------ images cut short

// The FAT32 fixture cut in the middle of its second file's data: the file
// before the cut is saved whole; the cut file and those after it stay live
// (their directory entries and chains lie before the cut), listed with their
// missing bytes, and no save of them is counted whole.
TEST(CutImages, AFat32CutShortKeepsItsLiveFilesAndMarksWhatIsMissing) {
  const std::string whole = testkit::FatImage(32, 512);
  std::vector<uint8_t> image = testkit::ReadFile(whole);
  ASSERT_FALSE(image.empty());
  const std::string cutFile = "Photo Album/Summer Holiday 2021.jpg";
  int64_t first = 0;
  {
    testkit::TEngine e;
    const int32_t n = e.AddImage(whole);
    ASSERT_GE(n, 0);
    AnalyseRunning = true;
    e.general.AnalyseSystem(n);
    AnalyseRunning = false;
    for (TFile& f : e.files.List)
      if (e.PathOf(f) == cutFile) first = TFAT::ClusterSector(*e.drives.Get(n), f.FileInfo.FirstCluster);
  }
  ASSERT_GT(first, 0);
  const int64_t cut = first + 50;
  const std::string dir = testkit::TempDir("cut");
  testkit::WriteFile(dir + "/cut.img", image.data(), static_cast<size_t>(cut * 512));
  testkit::TEngine e;
  const int32_t n = e.AddImage(dir + "/cut.img");
  ASSERT_GE(n, 0);
  AnalyseRunning = true;
  e.general.AnalyseSystem(n);
  AnalyseRunning = false;
  struct Want {
    std::string path;
    int64_t missing;  // bytes past the cut
  } wants[] = {
      {"readme.txt", 0},
      {cutFile, 70000 - 50 * 512},
      {"Photo Album/tiny.bin", 1},
      {"Photo Album/Nested/Deeper/A very long file name that goes past thirteen chars.txt", 3000},
      {"Exact Cluster Multiple.bin", 8192},
      {"big.bin", 300000},
  };
  std::map<std::string, std::string> sha;
  for (const testkit::TManifestLine& m : testkit::FatManifest(32, 512)) sha[m.Path] = m.Sha256;
  RecoveryRunning = true;
  for (const Want& w : wants) {
    SCOPED_TRACE(w.path);
    TFile* found = nullptr;
    for (TFile& f : e.files.List)
      if (!f.FileInfo.blnFolder && e.PathOf(f) == w.path) found = &f;
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->FileInfo.blnDeleted);
    // Marked in the listing already, before any save.
    EXPECT_EQ(found->FileInfo.DamagedBytes, w.missing);
    const std::string target = dir + "/" + std::to_string(&w - wants);
    const bool ok = e.general.Recovery(*found, target);
    // A save counts whole lost sectors, the cut one's tail past the end of
    // the file included.
    EXPECT_GE(e.general.LastRecoveryDamage, w.missing);
    EXPECT_LT(e.general.LastRecoveryDamage, w.missing + 512);
    EXPECT_EQ(found->FileInfo.DamagedBytes, e.general.LastRecoveryDamage);
    if (w.missing == 0) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(testkit::Sha256File(target), sha[w.path]);
    } else {
      // Never under its own name; kept marked only whole in size, its lost
      // bytes counted.
      EXPECT_FALSE(fs::exists(target));
      if (fs::exists(target + PARTIAL_SUFFIX)) {
        const std::vector<uint8_t> saved = testkit::ReadFile(target + PARTIAL_SUFFIX);
        EXPECT_EQ(static_cast<int64_t>(saved.size()), found->FileInfo.aSize);
      }
    }
  }
  RecoveryRunning = false;
}

}  // namespace

}  // namespace qmt_damaged_disk_test
