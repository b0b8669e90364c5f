// A file whose record claims far more than its run list maps: the data ends
// where the runs do, the save is kept as partial, and nothing past the runs
// is read or written.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "tests/filesystems/windows/ntfs/ntfs_support.h"

namespace qmt_ntfs_size_claim_test {

namespace {

using ntfstest::NtfsTest;

// The last two bytes of each 512-byte part of a record live in its update
// sequence array on disk; `undo` puts them in place, the reverse puts the
// sequence number back.
void Fixups(uint8_t* rec, bool undo) {
  uint16_t usa, count;
  std::memcpy(&usa, rec + 4, 2);
  std::memcpy(&count, rec + 6, 2);
  for (int k = 1; k < count && k * 512 <= 1024; ++k) {
    uint8_t* tail = rec + k * 512 - 2;
    uint8_t* saved = rec + usa + 2 * k;
    if (undo) {
      std::memcpy(tail, saved, 2);
    } else {
      std::memcpy(saved, tail, 2);
      std::memcpy(tail, rec + usa, 2);
    }
  }
}

// The unnamed $DATA attribute of the record holding `name`: its allocated,
// data and initialized sizes set to `size`. False when not found.
bool ClaimSize(std::vector<uint8_t>& img, const std::string& name, int64_t size) {
  std::u16string wide(name.begin(), name.end());
  const std::string needle(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  for (size_t rec = 0; rec + 1024 <= img.size(); rec += 1024) {
    if (std::memcmp(&img[rec], "FILE", 4) != 0) continue;
    const std::string body(reinterpret_cast<const char*>(&img[rec]), 1024);
    if (body.find(needle) == std::string::npos) continue;
    const TBytesView r(&img[rec], 1024);
    for (int64_t at = r.LE16(20), guard = 0; at + 64 <= 1024 && guard < 32; ++guard) {
      const uint32_t type = r.LE32(at), len = r.LE32(at + 4);
      if (type == 0xFFFFFFFF || len < 16) break;
      if (type == 0x80 && r.U8(at + 8) == 1 && r.U8(at + 9) == 0) {
        Fixups(&img[rec], true);
        for (int64_t f : {at + 40, at + 48, at + 56}) std::memcpy(&img[rec + static_cast<size_t>(f)], &size, 8);
        Fixups(&img[rec], false);
        return true;
      }
      at += len;
    }
  }
  return false;
}

TEST_F(NtfsTest, ATerabyteClaimOverAFewClustersEndsWithTheRuns) {
  const std::string dir = testkit::TempDir("claim");
  std::vector<uint8_t> img = testkit::ReadFile(ntfstest::Fixture() + "/ntfs.img");
  ASSERT_FALSE(img.empty());
  const int64_t tib = int64_t{1} << 40;
  ASSERT_TRUE(ClaimSize(img, "big.bin", tib));
  testkit::WriteFile(dir + "/claim.img", img.data(), img.size());
  Analyse(dir + "/claim.img");
  int64_t i = -1;
  for (int64_t k = 0; k < files.Count() && i < 0; ++k)
    if (files.List[static_cast<size_t>(k)].FileInfo.strName == "big.bin") i = k;
  ASSERT_GE(i, 0);
  TFile& f = files.List[static_cast<size_t>(i)];
  f.FileInfo.aSize = tib;  // as a listing that took the record's word would show it
  const std::vector<uint8_t> src = testkit::ReadFile(ntfstest::Src("big.bin"));
  const uint64_t readsBefore = general.DeviceReads;
  RecoveryRunning = true;
  const std::string target = dir + "/out/big.bin";
  EXPECT_TRUE(general.Recovery(f, target)) << "what the runs hold is saved, marked";
  RecoveryRunning = false;
  // The runs' clusters are saved, named as partial; no terabyte is written.
  EXPECT_FALSE(std::filesystem::exists(target));
  const std::vector<uint8_t> saved = testkit::ReadFile(target + PARTIAL_SUFFIX);
  ASSERT_GE(saved.size(), src.size());
  EXPECT_LT(saved.size(), src.size() + 4096);
  EXPECT_TRUE(std::equal(src.begin(), src.end(), saved.begin()));
  EXPECT_EQ(general.LastRecoveryDamage, tib - static_cast<int64_t>(saved.size()));
  // About one pass over the file's own clusters, not over a terabyte.
  EXPECT_LT(general.DeviceReads - readsBefore, 64u);
}

}  // namespace

}  // namespace qmt_ntfs_size_claim_test
