#pragma once
// The engine set up for the ReFS reader's tests: generated volumes become
// drives, are analysed, and their found entries are looked up by path.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/refs/e_uReFS.h"
#include "tests/filesystems/windows/refs_gen.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace refs_test {

inline std::vector<uint8_t> Random(size_t n, uint32_t seed) { return testkit::RandomBytes(n, seed); }

using Listed = testkit::TListed;

class ReFSTest : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
  }

  // Writes the image out and adds it as a drive; recognition fills its record.
  int32_t AddImage(const std::vector<uint8_t>& image, int32_t bytesPerSector = 512) {
    // A fresh name each time: the sector reader keeps its last file open.
    const std::string img = testkit::TempDir("refs" + std::to_string(drives.Count())) + "/volume.img";
    testkit::WriteFile(img, image.data(), image.size());
    const int32_t n = AddVolumeImage(img, bytesPerSector);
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

  TReFS& reader = services.refs();
};

}  // namespace refs_test
