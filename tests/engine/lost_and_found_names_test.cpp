// The names of the folders the found-file list makes for parent numbers
// that have no folder entry: ZFS and VMFS spell their packed numbers out
// through their readers, every other file system (and a drive number that
// names no drive) keeps the common "Folder N".
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/vmfs/e_uVMFS.h"
#include "tests/filesystems/special/recorder_drive.h"
#include "tests/filesystems/special/vmfs/vmfs_gen.h"
#include "tests/support/engine_test.h"

namespace qmt_lost_and_found_names_test {

namespace {

class LostAndFoundNames : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    AnalyseRunning = true;
  }
  void TearDown() override {
    AnalyseRunning = false;
    EngineTest::TearDown();
  }
  int32_t AddDrive(TFileSystem fs) {
    TDriveInfo d;
    d.Drive = "memory";
    d.BytesPerSector = 512;
    d.SectorsCount = 1 << 20;
    d.DriveTypes = {dtVM, dtVolume};
    const int32_t n = drives.Add(d);
    drives.Get(n)->FileSystem = fs;
    return n;
  }
  // An analysis that only found files under the given parent numbers.
  void AnalyseOrphans(int32_t n, const std::vector<int64_t>& parents) {
    files.DoBeforeAnalyse(n);
    int k = 0;
    for (int64_t p : parents) {
      TFileInfo f;
      TFiles::ClearInfo(f, n);
      f.strName = "orphan" + std::to_string(k++) + ".jpg";
      f.FirstCluster = 1000 + k;
      f.aSize = 10;
      files.Add(f, p, true);
    }
    files.DoAfterAnalyse(n, false);
  }
  // The names of the lost-and-found folders of drive n, by their number.
  std::map<int64_t, std::string> Folders(int32_t n) const {
    std::map<int64_t, std::string> out;
    for (const TFile& f : files.List)
      if (f.FileInfo.aDriveNumber == n && f.ParentCluster == FC_LOST_AND_FOUND && f.FileInfo.blnFolder)
        out[f.FileInfo.FirstCluster] = f.FileInfo.strName;
    return out;
  }
};

TEST_F(LostAndFoundNames, ZfsFoldersNameDatasetAndObjectOtherSystemsTheNumber) {
  const int64_t packed = (int64_t{1} << 48) + 7;
  const int32_t zfs = AddDrive(fsZFS);
  // An analysis stored two datasets: the numbers pack index and object.
  drives.Get(zfs)->ZFSInfo.DataSets.resize(2);
  const int32_t ext = AddDrive(fsExt4);
  const int32_t bare = AddDrive(fsZFS);  // no datasets stored: the number as it is
  AnalyseOrphans(zfs, {packed, 42});
  AnalyseOrphans(ext, {packed, 42});
  AnalyseOrphans(bare, {42});
  EXPECT_EQ(Folders(zfs), (std::map<int64_t, std::string>{{42, "Folder 0_42"}, {packed, "Folder 1_7"}}));
  EXPECT_EQ(Folders(ext),
            (std::map<int64_t, std::string>{{42, "Folder 42"}, {packed, "Folder " + std::to_string(packed)}}));
  EXPECT_EQ(Folders(bare), (std::map<int64_t, std::string>{{42, "Folder 42"}}));

  // A language change names them again through the same readers; an entry
  // whose drive number names no drive (any more) keeps the common text.
  TFileInfo stray;
  TFiles::ClearInfo(stray, zfs);
  stray.blnFolder = true;
  stray.FirstCluster = packed;
  const int32_t k = files.Add(stray, FC_LOST_AND_FOUND, false);
  ASSERT_GE(k, 0);
  files.Get(k)->FileInfo.aDriveNumber = drives.Count();
  for (TFile& f : files.List)
    if (f.ParentCluster == FC_LOST_AND_FOUND) f.FileInfo.strName = "stale";
  files.UpdateLanguage();
  EXPECT_EQ(Folders(zfs).at(packed), "Folder 1_7");
  EXPECT_EQ(Folders(ext).at(42), "Folder 42");
  EXPECT_EQ(files.Get(k)->FileInfo.strName, "Folder " + std::to_string(packed));
}

TEST_F(LostAndFoundNames, VmfsFoldersAndLostFilesCarryTheirExtentName) {
  const vmfsgen::TStore s = vmfsgen::MakeStore({});
  const vmfsgen::TImage& image = s.Image;
  recorder::ServeImage(general, drives, image);
  const int32_t n = recorder::AddImageDrive(drives, "vmfs", image);
  ASSERT_EQ(drives.Get(n)->FileSystem, fsVMFS);
  general.AnalyseSystem(n);

  // The sub-block group without "." hangs below a number of its own, whose
  // folder the list made: named after the extent, like the lost files.
  int64_t orphanParent = -1;
  int lostFiles = 0;
  for (const TFile& f : files.List) {
    if (f.FileInfo.aDriveNumber != n) continue;
    if (f.FileInfo.strName == "orphan.txt") orphanParent = f.ParentCluster;
    if (f.ParentCluster == FC_LOST_AND_FOUND && !f.FileInfo.blnFolder) {
      ++lostFiles;
      EXPECT_EQ(f.FileInfo.strName.rfind("ds_", 0), 0u) << f.FileInfo.strName;
    }
  }
  EXPECT_GT(lostFiles, 0);
  ASSERT_GE(orphanParent, 0);
  const std::map<int64_t, std::string> folders = Folders(n);
  ASSERT_TRUE(folders.count(orphanParent));
  const std::string name = folders.at(orphanParent);
  EXPECT_EQ(name, VMFS->GetLostAndFoundName(drives.Get(n), orphanParent, true));
  EXPECT_EQ(name.rfind("ds_", 0), 0u) << name;

  // Re-captioning keeps the reader's names, files and folders alike.
  std::vector<std::string> before;
  for (const TFile& f : files.List)
    if (f.ParentCluster == FC_LOST_AND_FOUND) before.push_back(f.FileInfo.strName);
  files.UpdateLanguage();
  std::vector<std::string> after;
  for (const TFile& f : files.List)
    if (f.ParentCluster == FC_LOST_AND_FOUND) after.push_back(f.FileInfo.strName);
  EXPECT_EQ(after, before);
}

}  // namespace

}  // namespace qmt_lost_and_found_names_test
