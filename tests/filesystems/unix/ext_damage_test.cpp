// The ext reader on a card whose superblock or group-descriptor sectors
// cannot be read: it takes the copies mke2fs keeps in group 1 and lists the
// same tree as from the whole volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "filesystems/unix/ext/e_uExtX.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"
#include "tests/support/testkit.h"

namespace qmt_ext_damage_test {

namespace {

namespace fs = std::filesystem;

class ExtDamageTest : public testkit::EngineTest {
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
  int32_t Analyse() {
    TDriveInfo info;
    info.Drive = "memory";
    info.SectorsCount = static_cast<int64_t>(image.size() / 512);
    info.DriveTypes = {dtVM, dtVolume};
    info.FileSystem = fsExt4;
    const int32_t n = drives.Add(info);
    extx.AnalyseSystem(n);
    return n;
  }
  std::string Sha(int32_t index) {
    const TFile& f = files.List[static_cast<size_t>(index)];
    std::vector<uint8_t> data;
    extx.GetFileData(drives.Get(f.FileInfo.aDriveNumber), data, f, 0, f.FileInfo.aSize, 0);
    return testkit::Sha256(data.data(), data.size());
  }
  std::vector<uint8_t> image;
  std::shared_ptr<testkit::TDiskFaults> faults = std::make_shared<testkit::TDiskFaults>();
  TExtX& extx = services.extx();
};

TEST_F(ExtDamageTest, UnreadableSuperblockOrDescriptorsAreReadFromTheirCopies) {
  const std::string src =
      testkit::Fixture("linux_tree", "bash " + testkit::SourcePath("tests/fixtures/linux_tree.sh") + " \"$OUT\"");
  // 1 KiB blocks: the superblock in sectors 2-3, the descriptors from block 2
  // (sector 4) on, their copies at blocks 8193 and 8194 of group 1.
  image = testkit::ReadFile(testkit::Fixture(
      "ext/ext4_1024.img",
      "bash " + testkit::SourcePath("tests/fixtures/make_ext.sh") + " \"$OUT\" '" + src + "' ext4 1024 ''"));
  ASSERT_FALSE(image.empty());
  const auto whole = Listing(Analyse(), false);
  ASSERT_GT(whole.size(), 40u);
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, int64_t>> bad;
  } cases[] = {
      {"the superblock", {{2, 2}}},
      {"the first descriptor sector", {{4, 1}}},
      {"the superblock and every descriptor sector", {{2, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults->Bad = c.bad;
    const int32_t n = Analyse();
    EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
    const auto got = Listing(n, false);
    ASSERT_EQ(got.size(), whole.size());
    for (const auto& [path, l] : whole) {
      const auto it = got.find(path);
      ASSERT_NE(it, got.end()) << path;
      EXPECT_EQ(it->second.deleted, l.deleted) << path;
      EXPECT_EQ(it->second.size, l.size) << path;
      if (!l.folder && !l.deleted && fs::is_regular_file(src + "/" + path)) {
        EXPECT_EQ(Sha(it->second.index), testkit::Sha256File(src + "/" + path)) << path;
      }
    }
  }
}

// A bad sector in the free space the lost-directory scan reads ahead: the
// piece around it is tried once, then its blocks one by one; it is not
// tried whole again for each of its blocks. The removed folder's files are
// still found.
TEST_F(ExtDamageTest, ABadSectorTheScanReadsCostsOneRetryOfItsPiece) {
  const std::string src =
      testkit::Fixture("linux_tree", "bash " + testkit::SourcePath("tests/fixtures/linux_tree.sh") + " \"$OUT\"");
  image = testkit::ReadFile(testkit::Fixture(
      "ext/lost_lostdir.img",
      "bash " + testkit::SourcePath("tests/fixtures/make_ext_lost.sh") + " \"$OUT\" '" + src + "' lostdir"));
  ASSERT_FALSE(image.empty());
  // Block 2048 of 4 KiB: free (debugfs testb says so), well past the tree.
  faults->Add(2048 * 8 + 3, 1);
  const int32_t n = Analyse();
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  std::set<std::string> many;
  for (const auto& e : fs::directory_iterator(src + "/many")) many.insert(e.path().filename().string());
  int found = 0;
  for (const auto& [path, l] : Listing(n, true)) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (many.count(name) && l.deleted) ++found;
  }
  EXPECT_EQ(found, 40);
  const int64_t sectors = static_cast<int64_t>(image.size() / 512);
  EXPECT_LT(faults->SectorsAsked, 2 * sectors);
}

// The lost-directory scan passes by the blocks of the files the walk found:
// with every sector of /photo.jpg's data unreadable, the analysis meets
// none of them, and lists the file and the removed folder's files as before.
TEST_F(ExtDamageTest, TheScanReadsNoBlockOfAFileTheWalkFound) {
  const std::string src =
      testkit::Fixture("linux_tree", "bash " + testkit::SourcePath("tests/fixtures/linux_tree.sh") + " \"$OUT\"");
  const std::string img = testkit::Fixture(
      "ext/lost_lostdir.img",
      "bash " + testkit::SourcePath("tests/fixtures/make_ext_lost.sh") + " \"$OUT\" '" + src + "' lostdir");
  image = testkit::ReadFile(img);
  ASSERT_FALSE(image.empty());
  std::istringstream blocks(testkit::Capture("debugfs -R 'blocks /photo.jpg' '" + img + "' 2>/dev/null"));
  int64_t b = 0, count = 0;
  while (blocks >> b) {
    faults->Add(b * 8, 8);
    ++count;
  }
  ASSERT_EQ(count, (70000 + 4095) / 4096);
  const int64_t failedBefore = general.FailedSectorTotal;
  const int32_t n = Analyse();
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  EXPECT_EQ(general.FailedSectorTotal, failedBefore);
  const auto listing = Listing(n, true);
  ASSERT_TRUE(listing.count("photo.jpg"));
  EXPECT_FALSE(listing.at("photo.jpg").deleted);
  std::set<std::string> many;
  for (const auto& e : fs::directory_iterator(src + "/many")) many.insert(e.path().filename().string());
  int found = 0;
  for (const auto& [path, l] : listing)
    if (many.count(path.substr(path.rfind('/') + 1)) && l.deleted) ++found;
  EXPECT_EQ(found, 40);
}

// A removed file's map comes from the copy of its inode the journal logged;
// with one of the journal's own map blocks unreadable (its last, far from
// the transactions), reading the file reads the journal block that holds
// the copy and no map block of the journal again: the file's bytes are all
// its own, and none of them count as unread, on the first read or a later.
TEST_F(ExtDamageTest, AnUnreadableJournalMapBlockIsNoLossOfAFileMappedFromTheJournal) {
  const std::string dir = testkit::Fixture(
      "ext/kernel_jdel3.img", "bash " + testkit::SourcePath("tests/fixtures/make_ext_kernel.sh") + " \"$OUT\" jdel3");
  ASSERT_FALSE(dir.empty());
  const std::string img = dir + "/v.img";
  image = testkit::ReadFile(img);
  ASSERT_FALSE(image.empty());
  std::string want;
  {
    std::ifstream sums(dir + "/deleted.txt");
    std::string path;
    sums >> want >> path;
    ASSERT_EQ(path, "d/f2.bin");
  }
  // The journal's last indirect block, of 1 KiB: two sectors.
  const std::string stat = testkit::Capture("debugfs -R 'stat <8>' " + testkit::ShellQuote(img) + " 2>/dev/null");
  const auto at = stat.rfind("(IND):");
  ASSERT_NE(at, std::string::npos);
  const int64_t ind = std::stoll(stat.substr(at + 6));
  faults->Add(ind * 2, 2);
  const int32_t n = Analyse();
  const auto listing = Listing(n, true);
  ASSERT_TRUE(listing.count("d/f2.bin"));
  ASSERT_TRUE(listing.count("d/f1.bin"));
  const TFile& gone = files.List[static_cast<size_t>(listing.at("d/f2.bin").index)];
  ASSERT_TRUE(gone.FileInfo.blnDeleted);
  ASSERT_GT(gone.FileInfo.JournalPosition, 0);
  TFile live = files.List[static_cast<size_t>(listing.at("d/f1.bin").index)];
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> data;
    // Another file's map read in between, as a listing's hash or a save does.
    general.GetFileData(data, live, 0, live.FileInfo.aSize);
    TFile f = gone;
    general.GetFileData(data, f, 0, f.FileInfo.aSize);
    EXPECT_EQ(general.LastUnreadBytes, 0);
    EXPECT_EQ(testkit::Sha256(data.data(), data.size()), want);
  }
}

}  // namespace

}  // namespace qmt_ext_damage_test
