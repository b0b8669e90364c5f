#pragma once
// A test fixture owning the engine services a reader's tests need (drive
// list, sector reading, found-file list), reached through the program-wide
// pointers while the test runs, with helpers to add an image as a volume and
// to look found entries up by their path.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"

namespace testkit {

struct TListed {
  bool folder = false, deleted = false;
  int64_t size = 0;
  double modified = 0;
  int32_t index = -1;  // in the found-file list
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds an image file as a mounted volume; returns its drive number.
  int32_t AddVolumeImage(const std::string& path, int32_t bytesPerSector = 512);
  // Adds an image file as a whole physical disk of 512-byte sectors.
  int32_t AddDiskImage(const std::string& path);

  // Every found entry of a drive but the root, by its path under the root;
  // an entry under a folder that was not found is "?<cluster>/name". Folders
  // may be listed after their children. A folder's first path is kept; a
  // live folder takes its cluster over from a deleted one; deleted folders
  // name none at all when `deletedFoldersName` is false (their cluster may
  // be reused).
  std::map<std::string, TListed> Listing(int32_t drive, bool deletedFoldersName = true) const;

  // The sub-drives of a disk that hold the given file system, in list order.
  std::vector<int32_t> SubDrivesOf(int32_t disk, TFileSystem fs);

  // The sha256 of the whole data of a found file, read through the engine.
  std::string DataSha(int32_t index);

  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TFiles& files = services.files();
};

// A full analysis whose lost-partition search looks for the given file
// systems only; the program-wide settings are put back after the test.
class SearchTest : public EngineTest {
 protected:
  explicit SearchTest(uint32_t targets) : targets_(targets) {}
  void SetUp() override;
  void TearDown() override;

 private:
  uint32_t targets_;
  TAnalyseSettings saved_;
};

}  // namespace testkit
