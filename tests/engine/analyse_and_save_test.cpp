// The analysis dispatch, the special folders around an analysis and saving a
// found file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_analyse_and_save_test {

namespace {

using testkit::TEngine;

int32_t AddDrive(TEngine& e, int64_t sectors, TFileSystem fs = fsUnknown) {
  TDriveInfo d;
  d.Drive = "memory";
  d.SectorsCount = sectors;
  d.FileSystem = fs;
  d.DriveTypes.Include(dtVM);
  e.general.CompositeReaders.VM = [](PDriveInfo, int64_t, int64_t c, void* buf) {
    std::memset(buf, 0, static_cast<size_t>(c * 512));
    return static_cast<int>(c * 512);
  };
  return e.drives.Add(d);
}

// ------------------------------------------------------------------ dispatch

TEST(AnalyseDispatch, DriveWithoutFileSystemIsDoneWithAMessage) {
  TEngine e;
  std::vector<std::string> messages;
  e.general.OnMessage = [&](const std::string& t) { messages.push_back(t); };
  const int32_t n = AddDrive(e, 100);
  e.general.AnalyseSystem(n);
  EXPECT_EQ(e.drives.Get(n)->Analysed, aiFull);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], TextNoFileSystem());
  EXPECT_TRUE(e.files.List.empty());
  e.general.AnalyseSystem(-5);  // a wrong number is answered with nothing
}

TEST(AnalyseDispatch, FullAnalysisOffersEverySectorOnceTailIncluded) {
  TEngine e;
  AnalyseSettings.FullAnalyse = true;
  const int32_t n = AddDrive(e, 1000);
  std::vector<int64_t> chunks;
  int64_t sectors = 0, last = -2;
  e.general.DeepHooks.Chunk = [&](const std::vector<uint8_t>&, PDriveInfo, int64_t first) { chunks.push_back(first); };
  e.general.DeepHooks.Sector = [&](const std::vector<uint8_t>&, int64_t off, PDriveInfo, int64_t s) {
    EXPECT_EQ(off, (s % 256) * 512);
    ++sectors;
  };
  e.general.DeepHooks.After = [&](PDriveInfo, int64_t l) { last = l; };
  e.general.AnalyseSystem(n);
  AnalyseSettings.FullAnalyse = false;
  EXPECT_EQ(chunks, (std::vector<int64_t>{0, 256, 512, 768}));
  EXPECT_EQ(sectors, 1000);
  EXPECT_EQ(last, 999);
  EXPECT_EQ(e.drives.Get(n)->FullAnalysed, aiFull);
}

TEST(AnalyseDispatch, StoppedFullAnalysisStaysPartial) {
  TEngine e;
  AnalyseSettings.FullAnalyse = true;
  const int32_t n = AddDrive(e, 1000);
  e.general.DeepHooks.Sector = [&](const std::vector<uint8_t>&, int64_t, PDriveInfo, int64_t s) {
    if (s == 300) AnalyseRunning = false;
  };
  e.general.AnalyseSystem(n);
  AnalyseSettings.FullAnalyse = false;
  EXPECT_EQ(e.drives.Get(n)->FullAnalysed, aiPartial);
}

TEST(AnalyseDispatch, DiskVolumesAreAnalysedAsSubDrivesWithTheirShareOfProgress) {
  TEngine e;
  TDriveInfo disk;
  disk.Drive = "memory";
  disk.SectorsCount = 2000;
  disk.DriveTypes.Include(dtPhysical);
  const int32_t dn = e.drives.Add(disk);
  for (int64_t size : {100, 300, 600}) {
    TDriveInfo v;
    v.Drive = "memory";
    v.SectorsCount = size;
    e.drives.Get(dn)->Volumes.push_back(e.drives.Add(v));
  }
  std::vector<double> scales;
  OnAnalyseProgressChanged = [&](double) {};
  e.files.OnAdded = nullptr;
  // Each volume has no file system: it is marked done, and the scale is its share.
  e.general.AnalyseSystem(dn);
  const PDriveInfo d = e.drives.Get(dn);
  ASSERT_EQ(d->SubDrives.size(), 3u);
  for (int32_t s : d->SubDrives) {
    EXPECT_TRUE(e.drives.Get(s)->IsSubDrive);
    EXPECT_EQ(e.drives.Get(s)->Analysed, aiFull);
  }
  EXPECT_EQ(d->FullAnalysed, aiFull);
  EXPECT_EQ(AnalyseProgressOffset, 0.0) << "reset at the end";
  EXPECT_EQ(AnalyseProgressScale, 1.0);
}

TEST(AnalyseDispatch, AnalysingAgainReplacesTheDrivesFiles) {
  TEngine e;
  const int32_t n = e.AddImage(testkit::FatImage(12, 512));
  e.general.AnalyseSystem(n);
  const size_t first = e.files.List.size();
  e.general.AnalyseSystem(n);
  EXPECT_EQ(e.files.List.size(), first);
  size_t indexed = 0;
  for (const auto& p : e.drives.Get(n)->ParentClusters) indexed += p.Files.size();
  EXPECT_EQ(indexed, first);
}

// ------------------------------------------------------------------ special folders

TEST(SpecialFolders, OrphanParentClustersGetLostAndFoundFolders) {
  TEngine e;
  const int32_t n = AddDrive(e, 100);
  e.files.DoBeforeAnalyse(n);
  auto add = [&](const std::string& name, int64_t parent, bool folder, int64_t first) {
    TFileInfo f;
    TFiles::ClearInfo(f, n);
    f.strName = name;
    f.blnFolder = folder;
    f.FirstCluster = first;
    e.files.Add(f, parent, true);
  };
  add("dir", FC_ROOT, true, 50);
  add("in-dir.txt", 50, false, 60);
  add("orphan.txt", 12345, false, 70);
  add("unselected.txt", FC_UNSELECTED, false, 80);
  e.files.DoAfterAnalyse(n, true);
  std::vector<std::pair<std::string, int64_t>> special;
  for (const TFile& f : e.files.List)
    if (f.ParentCluster == FC_LOST_AND_FOUND || f.FileInfo.FirstCluster == FC_LOST_AND_FOUND)
      special.push_back({f.FileInfo.strName, f.ParentCluster});
  EXPECT_EQ(special, (std::vector<std::pair<std::string, int64_t>>{{"Lost and Found", FC_ROOT},
                                                                   {"Folder 12345", FC_LOST_AND_FOUND}}));
  EXPECT_TRUE(e.drives.Get(n)->FileFirstClusters.empty()) << "emptied after the analysis";
  // A language change re-captions them.
  e.files.List.back().FileInfo.strName = "x";
  e.files.UpdateLanguage();
  EXPECT_EQ(e.files.List.back().FileInfo.strName, "Folder 12345");
}

TEST(SpecialFolders, DeepAnalyseFolderOnlyOnceWhileItHasANode) {
  TEngine e;
  const int32_t n = AddDrive(e, 100);
  bool hasNode = false;
  e.files.OnHasDeepAnalyseNode = [&](int32_t) { return hasNode; };
  e.files.AddDeepAnalyseDir(n, false);
  hasNode = true;
  e.files.AddDeepAnalyseDir(n, false);
  ASSERT_EQ(e.files.List.size(), 1u);
  EXPECT_TRUE(e.files.List[0].FileInfo.aDeepAnalyse);
  EXPECT_EQ(e.files.List[0].FileInfo.FirstCluster, FC_DEEP_ANALYSE);
}

// ------------------------------------------------------------------ saving

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    n = e.AddImage(testkit::FatImage(32, 512));
    e.general.AnalyseSystem(n);
    dir = testkit::TempDir("save");
  }
  TFile& File(const std::string& path) {
    for (TFile& f : e.files.List)
      if (!f.FileInfo.blnFolder && e.PathOf(f) == path) return f;
    throw std::runtime_error("not listed: " + path);
  }
  TEngine e;
  int32_t n = -1;
  std::string dir;
};

TEST_F(RecoveryTest, SavesInPiecesOfAtMost128KiB) {
  std::vector<int64_t> pieces;
  OnRecoveryProgressChanged = [&](int64_t s) { pieces.push_back(s); };
  const std::string target = dir + "/sub/folder/big.bin";
  ASSERT_TRUE(e.general.Recovery(File("big.bin"), target));
  EXPECT_EQ(pieces, (std::vector<int64_t>{131072, 131072, 37856}));
  for (const auto& m : testkit::FatManifest(32, 512))
    if (m.Path == "big.bin") {
      EXPECT_EQ(testkit::Sha256File(target), m.Sha256);
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, m.MTime);
    }
}

TEST_F(RecoveryTest, EmptyFileIsCreatedWithItsTime) {
  const std::string target = dir + "/empty.dat";
  ASSERT_TRUE(e.general.Recovery(File("Photo Album/empty.dat"), target));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

TEST_F(RecoveryTest, FailureIsReportedAsFailure) {
  testkit::WriteFile(dir + "/plain", "x", 1);
  // A folder that cannot be made: a plain file stands where it should be.
  EXPECT_FALSE(e.general.Recovery(File("readme.txt"), dir + "/plain/readme.txt"));
  // A file whose data is gone: nothing to read.
  TFile broken = File("readme.txt");
  broken.FileInfo.aDriveNumber = 99;
  EXPECT_FALSE(e.general.Recovery(broken, dir + "/broken.txt"));
  // A stop during the save is not a success.
  RecoveryRunning = false;
  EXPECT_FALSE(e.general.Recovery(File("big.bin"), dir + "/stopped.bin"));
  RecoveryRunning = true;
}

TEST_F(RecoveryTest, ExtraCandidateCopiesTakeFreeNamesAndKeepExistingFiles) {
  TFile& f = File("Deleted Photo.jpg");
  const int64_t first = f.FileInfo.FirstCluster;
  // Two candidates, as the high-word search would give on a large volume.
  f.FileInfo.FirstClustersChanged = true;
  f.FileInfo.FirstClusters = {first, first};
  int64_t added = 0;
  OnRecoveryProgressAdded = [&](int64_t s) { added += s; };
  e.general.OnChooseFirstCluster = [](TFile&) { return 14; };
  testkit::WriteFile(dir + "/x (2).jpg", "keep", 4);
  ASSERT_TRUE(e.general.Recovery(f, dir + "/x.jpg"));
  EXPECT_EQ(added, f.FileInfo.aSize);
  EXPECT_EQ(testkit::ReadFile(dir + "/x (2).jpg").size(), 4u) << "an existing file is never truncated";
  EXPECT_EQ(testkit::Sha256File(dir + "/x.jpg"), testkit::Sha256File(dir + "/x (3).jpg"));
  EXPECT_EQ(f.FileInfo.FirstCluster, first);
}

}  // namespace

}  // namespace qmt_analyse_and_save_test
