#pragma once
// The engine set up for the ReFS reader's tests: generated volumes become
// drives, are analysed, and their found entries are looked up by path.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/refs/e_uReFS.h"
#include "tests/filesystems/windows/refs_gen.h"
#include "tests/support/testkit.h"

namespace refs_test {

inline std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

struct Listed {
  bool folder = false, deleted = false;
  int64_t size = 0;
  int32_t index = -1;
};

class ReFSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Drives = &drives;
    General = &general;
    Files = &files;
    ReFS = &reader;
    AnalyseRunning = true;
  }
  void TearDown() override {
    Drives = nullptr;
    General = nullptr;
    Files = nullptr;
    ReFS = nullptr;
    AnalyseRunning = false;
    SetProcessMessagesHook(nullptr);
  }

  // Writes the image out and adds it as a drive; recognition fills its record.
  int32_t AddImage(const std::vector<uint8_t>& image, int32_t bytesPerSector = 512) {
    // A fresh name each time: the sector reader keeps its last file open.
    const std::string img = testkit::TempDir("refs" + std::to_string(drives.Count())) + "/volume.img";
    testkit::WriteFile(img, image.data(), image.size());
    TDriveInfo d;
    d.Drive = img;
    d.BytesPerSector = bytesPerSector;
    d.SectorsCount = static_cast<int64_t>(image.size()) / bytesPerSector;
    d.DriveTypes = {dtVolume, dtMounted};
    const int32_t n = drives.Add(d);
    drives.GetInfo(drives.Get(n), true, false);
    return n;
  }
  int32_t Add(const refs_gen::Volume& v) { return AddImage(v.image, v.opt.bytesPerSector); }

  int32_t Analyse(const refs_gen::Volume& v) {
    const int32_t n = Add(v);
    EXPECT_EQ(drives.Get(n)->FileSystem, fsReFS);
    general.AnalyseSystem(n);
    return n;
  }

  std::map<std::string, Listed> Listing(int32_t drive) {
    std::map<int64_t, std::string> folderPath{{FC_ROOT, ""}};
    // Folders may be listed after their children: resolve names first.
    for (int pass = 0; pass < 8; ++pass)
      for (const TFile& f : files.List) {
        if (f.FileInfo.aDriveNumber != drive || !f.FileInfo.blnFolder) continue;
        auto it = folderPath.find(f.ParentCluster);
        if (it == folderPath.end()) continue;
        folderPath[f.FileInfo.FirstCluster] = it->second.empty() ? f.FileInfo.strName : it->second + "/" + f.FileInfo.strName;
      }
    std::map<std::string, Listed> out;
    for (int32_t i = 0; i < files.Count(); ++i) {
      const TFile& f = files.List[static_cast<size_t>(i)];
      if (f.FileInfo.aDriveNumber != drive || f.FileInfo.FirstCluster == FC_ROOT) continue;
      auto it = folderPath.find(f.ParentCluster);
      const std::string parent = it == folderPath.end() ? "?" + std::to_string(f.ParentCluster) : it->second;
      const std::string path = parent.empty() ? f.FileInfo.strName : parent + "/" + f.FileInfo.strName;
      out[path] = {f.FileInfo.blnFolder, f.FileInfo.blnDeleted, f.FileInfo.aSize, i};
    }
    return out;
  }

  std::vector<uint8_t> Read(int32_t index, int64_t start, int64_t size, int32_t ads = -1) {
    std::vector<uint8_t> out;
    general.GetFileData(out, files.List[static_cast<size_t>(index)], start, size, ads);
    return out;
  }
  // The whole file read in the pieces a save uses.
  std::string ReadAll(int32_t index) {
    std::vector<uint8_t> all;
    const int64_t size = files.List[static_cast<size_t>(index)].FileInfo.aSize;
    for (int64_t at = 0; at < size;) {
      const auto piece = Read(index, at, std::min<int64_t>(size - at, 0x20000));
      if (piece.empty()) break;
      all.insert(all.end(), piece.begin(), piece.end());
      at += static_cast<int64_t>(piece.size());
    }
    return Sha(all);
  }
  static std::string Sha(const std::vector<uint8_t>& v) { return testkit::Sha256(v.data(), v.size()); }

  TDrives drives;
  TGeneral general;
  TFiles files;
  TReFS reader;
};

}  // namespace refs_test
