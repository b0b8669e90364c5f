#pragma once
// Shared set-up of the NTFS tests: the fixture image made by
// tests/fixtures/make_ntfs.sh, services pointed to by the globals, and the
// path of every found entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"
#include "tests/support/testkit.h"

namespace ntfstest {

// Builds (once, under the fixture cache, shared by all test processes) the
// fixture folder and returns it.
inline std::string Fixture() {
  const std::string dir = std::string(QM_FIXTURE_CACHE) + "/ntfs/basic";
  if (!std::filesystem::exists(dir + "/done")) {
    std::filesystem::create_directories(std::string(QM_FIXTURE_CACHE) + "/ntfs");
    testkit::Run("flock " + std::string(QM_FIXTURE_CACHE) + "/ntfs/.lock bash " +
                 testkit::SourcePath("tests/fixtures/make_ntfs.sh") + " " + dir);
  }
  return dir;
}

inline std::string Src(const std::string& name) { return Fixture() + "/src/" + name; }

class NtfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Drives = &drives;
    General = &general;
    Files = &files;
    AnalyseRunning = true;
    saved = NTFS;
    NTFS = &ntfs;
  }
  void TearDown() override {
    Drives = nullptr;
    General = nullptr;
    Files = nullptr;
    AnalyseRunning = false;
    NTFS = saved;
  }
  int32_t AddImage(const std::string& path) {
    TDriveInfo d;
    d.Drive = path;
    d.SectorsCount = static_cast<int64_t>(std::filesystem::file_size(path) / 512);
    d.FileSystem = fsNTFS;
    return drives.Add(d);
  }
  // Analyses the image and returns the drive number.
  int32_t Analyse(const std::string& path) {
    const int32_t n = AddImage(path);
    ntfs.AnalyseSystem(n);
    return n;
  }
  // Path of a found entry from the drive root, "/"-separated.
  std::string PathOf(int64_t index) {
    std::string path;
    std::map<int64_t, int64_t> folderOf;  // FirstCluster -> index, folders only
    for (int64_t i = 0; i < files.Count(); ++i)
      if (files.List[i].FileInfo.blnFolder) folderOf.emplace(files.List[i].FileInfo.FirstCluster, i);
    int64_t cur = index;
    for (int guard = 0; guard < 64; ++guard) {
      const TFile& f = files.List[static_cast<size_t>(cur)];
      path = "/" + f.FileInfo.strName + path;
      if (f.ParentCluster == FC_ROOT) return path;
      auto it = folderOf.find(f.ParentCluster);
      if (it == folderOf.end()) return "?" + path;
      cur = it->second;
    }
    return "?" + path;
  }
  int64_t Find(const std::string& path) {
    for (int64_t i = 0; i < files.Count(); ++i)
      if (PathOf(i) == path) return i;
    return -1;
  }
  std::vector<uint8_t> ReadAll(const TFile& f, int32_t ads = -1, int64_t piece = 128 * 1024,
                               int64_t size = -1) {
    std::vector<uint8_t> all, part;
    const int64_t total = size >= 0 ? size : f.FileInfo.aSize;
    for (int64_t pos = 0; pos < total; pos += piece) {
      ntfs.GetFileData(drives.Get(f.FileInfo.aDriveNumber), part, f, pos, piece, ads, 0);
      if (part.empty()) break;
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  TDrives drives;
  TGeneral general;
  TFiles files;
  TNTFS ntfs;
  TNTFS* saved = nullptr;
};

}  // namespace ntfstest
