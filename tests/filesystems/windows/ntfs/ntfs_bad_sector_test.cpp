// The NTFS fixture on a disk whose chosen sectors cannot be read: records
// 0-3 come from $MFTMirr, one bad record costs only its own file, and every
// other file is listed and read back byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "filesystems/windows/ntfs/mft_record.h"
#include "filesystems/windows/ntfs/run_list.h"
#include "tests/filesystems/windows/ntfs/ntfs_support.h"
#include "tests/support/memory_disk.h"

namespace qmt_ntfs_bad_sector_test {

namespace {

class NtfsBadSectorTest : public ntfstest::NtfsTest {
 protected:
  // Analyses the fixture with the given sectors unreadable; returns the
  // names of the user's files (system files aside: $MFT's own data holds
  // the bad sectors) with the SHA-256 of their data.
  std::map<std::string, std::string> Listing(const std::vector<std::pair<int64_t, int64_t>>& bad) {
    files.List.clear();
    auto faults = std::make_shared<testkit::TDiskFaults>();
    for (const auto& [b, n] : bad) faults->Add(b, n);
    general.CompositeReaders.VM = testkit::FaultyMemoryDisk(image, testkit::TPastEnd::Short, faults);
    TDriveInfo d;
    d.Drive = "memory";
    d.SectorsCount = static_cast<int64_t>(image.size() / 512);
    d.FileSystem = fsNTFS;
    d.DriveTypes = {dtVM, dtVolume};
    const int32_t n = drives.Add(d);
    ntfs.AnalyseSystem(n);
    std::map<std::string, std::string> out;
    for (int64_t i = 0; i < files.Count(); ++i) {
      const TFile& f = files.List[static_cast<size_t>(i)];
      if (f.FileInfo.blnFolder || f.FileInfo.blnDeleted) continue;
      const std::string path = PathOf(i);
      if (path.find("/$") != std::string::npos) continue;
      const std::vector<uint8_t> data = ReadAll(f);
      // A file whose folder's record is the bad one is still listed, with
      // its folder unknown: it is known by its name.
      out[path.substr(path.rfind('/') + 1)] = testkit::Sha256(data.data(), data.size());
    }
    return out;
  }
  int64_t MftSector() {
    int64_t lcn = 0;
    std::memcpy(&lcn, &image[0x30], 8);
    return lcn * image[0x0D];
  }
  // The first cluster of $MFT's own $BITMAP, from record 0 of the image.
  int64_t MftBitmapCluster() {
    const int64_t recSize = 1024;
    std::vector<uint8_t> rec(image.begin() + MftSector() * 512, image.begin() + MftSector() * 512 + recSize);
    if (!ntfs::ApplyFixups(rec, 0, recSize)) return -1;
    ntfs::TRuns runs;
    ntfs::ForEachAttribute(TBytesView(rec), 0, recSize, [&](const ntfs::TAttr& a) {
      if (a.Type == 0xB0 && a.NonResident) ntfs::DecodeRunList(a.View, 0, runs);
      return true;
    });
    return runs.empty() ? -1 : runs.front().LCN;
  }
  bool Deleted(const std::string& name) {
    for (const TFile& f : files.List)
      if (f.FileInfo.strName == name) return f.FileInfo.blnDeleted;
    return false;
  }
  std::vector<uint8_t> image = testkit::ReadFile(ntfstest::Fixture() + "/ntfs.img");
};

TEST_F(NtfsBadSectorTest, RecordsZeroToThreeComeFromTheMirror) {
  ASSERT_FALSE(image.empty());
  const auto clean = Listing({});
  ASSERT_FALSE(clean.empty());
  // The first sector of $MFT's own record, and all of records 0-3.
  for (const auto& bad : {std::make_pair(MftSector(), int64_t{1}), std::make_pair(MftSector(), int64_t{8})})
    EXPECT_EQ(Listing({bad}), clean) << bad.second;
}

TEST_F(NtfsBadSectorTest, ABadRecordCostsOnlyItsOwnFile) {
  ASSERT_FALSE(image.empty());
  const auto clean = Listing({});
  // Record 64 onwards hold the fixture's own files; one of them goes.
  const int64_t bad = MftSector() + 66 * 2;
  const auto got = Listing({{bad, 2}});
  EXPECT_GE(got.size() + 1, clean.size());
  for (const auto& [path, sha] : got) {
    ASSERT_TRUE(clean.count(path)) << path;
    EXPECT_EQ(sha, clean.at(path)) << path;
  }
}

// A record whose second sector cannot be read, its attributes all in the
// first ($Boot's, record 7): the file's data is whole, read first or again
// once its stream is held, so a listing and a save tell the same of it.
TEST_F(NtfsBadSectorTest, ARecordTornPastItsAttributesLeavesItsDataWhole) {
  ASSERT_GE(image.size(), 8192u);
  Listing({{MftSector() + 7 * 2 + 1, 1}});
  int64_t boot = -1, upcase = -1;
  for (int64_t i = 0; i < files.Count(); ++i) {
    if (files.List[static_cast<size_t>(i)].FileInfo.strName == "$Boot") boot = i;
    if (files.List[static_cast<size_t>(i)].FileInfo.strName == "$UpCase") upcase = i;
  }
  ASSERT_GE(boot, 0);
  ASSERT_GE(upcase, 0);
  const std::vector<uint8_t> want(image.begin(), image.begin() + 8192);
  std::vector<uint8_t> data;
  for (int64_t other : {int64_t{-1}, upcase, boot}) {
    if (other >= 0) general.GetFileData(data, files.List[static_cast<size_t>(other)], 0, 4096);
    general.GetFileData(data, files.List[static_cast<size_t>(boot)], 0, 8192);
    EXPECT_EQ(data, want) << other;
    EXPECT_EQ(general.LastUnreadBytes, 0) << other;
  }
}

// The MFT's own in-use bitmap ($MFT's $BITMAP, one cluster here) cannot be
// read: each record is told by its header's in-use flag, so the live files
// stay live and read back whole, and the deleted one stays deleted.
TEST_F(NtfsBadSectorTest, AnUnreadableRecordBitmapLeavesLiveFilesLive) {
  ASSERT_FALSE(image.empty());
  const auto clean = Listing({});
  ASSERT_FALSE(clean.empty());
  const int64_t lcn = MftBitmapCluster();
  ASSERT_GT(lcn, 0);
  const int64_t spc = image[0x0D];
  EXPECT_EQ(Listing({{lcn * spc, spc}}), clean);
  EXPECT_TRUE(Deleted("gone.bin"));
}

// The MFT's bitmap holds an older write than the records (a write cut
// short left the bits of new files unset): a record read at its place is
// live by its own in-use flag.
TEST_F(NtfsBadSectorTest, ARecordBitmapOlderThanTheRecordsLeavesLiveFilesLive) {
  ASSERT_FALSE(image.empty());
  const auto clean = Listing({});
  ASSERT_FALSE(clean.empty());
  const int64_t lcn = MftBitmapCluster();
  ASSERT_GT(lcn, 0);
  // Records 64 on hold the fixture's own files.
  const int64_t at = lcn * image[0x0D] * 512;
  std::fill(image.begin() + at + 8, image.begin() + at + 64, 0);
  EXPECT_EQ(Listing({}), clean);
  EXPECT_TRUE(Deleted("gone.bin"));
}

}  // namespace

}  // namespace qmt_ntfs_bad_sector_test
