// Attributes spread over extension records: an MFT whose second extent is
// named by its attribute list, and a file whose data continues in an
// extension record. No tool makes these on a small volume, so the volume is
// written here.
#include <fstream>

#include "tests/filesystems/windows/ntfs/ntfs_support.h"

namespace ntfstest {
namespace qmt_ntfs_extension_test {

namespace {

constexpr int64_t kSectors = 4096;
constexpr int64_t kMftA = 100;    // records 0..15 (clusters of one sector)
constexpr int64_t kMftB = 1000;   // records 16..31

int64_t RecordByte(int64_t n) { return n < 16 ? kMftA * 512 + n * 1024 : kMftB * 512 + (n - 16) * 1024; }

std::string MakeVolume(const std::string& dir, std::vector<uint8_t>& splitData) {
  std::vector<uint8_t> img(kSectors * 512, 0);
  auto put = [&](int64_t at, const std::vector<uint8_t>& b) { std::copy(b.begin(), b.end(), img.begin() + at); };
  std::vector<uint8_t> boot(512, 0);
  boot[0x0B] = 0x00; boot[0x0C] = 0x02;  // 512 bytes per sector
  boot[0x0D] = 1;
  const int64_t total = kSectors - 1, mft = kMftA;
  std::memcpy(&boot[0x28], &total, 8);
  std::memcpy(&boot[0x30], &mft, 8);
  boot[0x40] = 0xF6;
  boot[0x1FE] = 0x55; boot[0x1FF] = 0xAA;
  put(0, boot);
  put((kSectors - 1) * 512, boot);

  auto list = [](std::vector<std::vector<uint8_t>> entries) {
    std::vector<uint8_t> v;
    for (auto& e : entries) v.insert(v.end(), e.begin(), e.end());
    return v;
  };
  RecordWriter r0(0x1);
  r0.Resident(0x20, list({RecordWriter::ListEntry(0x30, 0, 0), RecordWriter::ListEntry(0x80, 0, 0),
                          RecordWriter::ListEntry(0x80, 1, 32), RecordWriter::ListEntry(0xB0, 0, 0)}));
  r0.Resident(0x30, RecordWriter::FileName(5, 3, u"$MFT"));
  r0.NonResident(0x80, 0, 31, 32768, 32768, {0x11, 32, kMftA, 0});
  r0.Resident(0xB0, {0xFF, 0xFF, 0xFF, 0xFF});
  put(RecordByte(0), r0.Finish());

  RecordWriter r1(0x1);
  r1.SetBase(0);
  r1.NonResident(0x80, 32, 63, 32768, 32768, {0x21, 32, 0xE8, 0x03, 0});
  put(RecordByte(1), r1.Finish());

  RecordWriter far(0x1);
  far.Resident(0x30, RecordWriter::FileName(5, 1, u"far.txt"));
  far.Resident(0x80, {'f', 'a', 'r', '\n'});
  put(RecordByte(20), far.Finish());

  RecordWriter split(0x1);
  split.Resident(0x20, list({RecordWriter::ListEntry(0x30, 21, 0), RecordWriter::ListEntry(0x80, 21, 0),
                             RecordWriter::ListEntry(0x80, 22, 2)}));
  split.Resident(0x30, RecordWriter::FileName(5, 1, u"split.bin"));
  split.NonResident(0x80, 0, 1, 2048, 2000, {0x21, 2, 0xD0, 0x07, 0});  // clusters 2000, 2001
  put(RecordByte(21), split.Finish());
  RecordWriter ext(0x1);
  ext.SetBase(21);
  ext.NonResident(0x80, 2, 3, 2048, 2000, {0x21, 2, 0x34, 0x08, 0});  // clusters 2100, 2101
  put(RecordByte(22), ext.Finish());

  splitData.clear();
  for (int i = 0; i < 2048; ++i) {
    const int64_t at = i < 1024 ? 2000 * 512 + i : 2100 * 512 + (i - 1024);
    img[static_cast<size_t>(at)] = static_cast<uint8_t>(i * 7 + 3);
    if (i < 2000) splitData.push_back(img[static_cast<size_t>(at)]);
  }
  const std::string path = dir + "/ext.img";
  testkit::WriteFile(path, img.data(), img.size());
  return path;
}

class NtfsExtension : public NtfsTest {};

TEST_F(NtfsExtension, MftExtentsInAnExtensionRecordAreMappedInOrder) {
  std::vector<uint8_t> want;
  const std::string img = MakeVolume(testkit::TempDir("ext"), want);
  const int32_t n = AddImage(img);
  PDriveInfo d = drives.Get(n);
  ASSERT_TRUE(ntfs.GetDriveInfo(d, false, false));
  ASSERT_EQ(d->NTFSInfo.MFTStructure.size(), 32u);
  EXPECT_EQ(d->NTFSInfo.MFTStructure[15].Sector, kMftA + 30);
  EXPECT_EQ(d->NTFSInfo.MFTStructure[16].Sector, kMftB);
  EXPECT_EQ(d->NTFSInfo.MFTStructure[20].Sector, kMftB + 8);
}

TEST_F(NtfsExtension, DataContinuingInAnExtensionRecordReadsWhole) {
  std::vector<uint8_t> want;
  const std::string img = MakeVolume(testkit::TempDir("ext"), want);
  Analyse(img);
  EXPECT_GE(Find("/far.txt"), 0);
  EXPECT_GE(Find("/$\xC2\xA0System Data/$MFT"), 0);
  const int64_t i = Find("/split.bin");
  ASSERT_GE(i, 0);
  const TFile& f = files.List[static_cast<size_t>(i)];
  EXPECT_EQ(f.FileInfo.aSize, 2000);
  for (int64_t piece : {int64_t{2000}, int64_t{300}}) EXPECT_EQ(ReadAll(f, -1, piece), want);
  // Extension records give no entries of their own.
  int entries = 0;
  for (const TFile& e : files.List)
    if (e.FileInfo.FirstCluster == 1 || e.FileInfo.FirstCluster == 22) ++entries;
  EXPECT_EQ(entries, 0);
}

TEST_F(NtfsExtension, AttributeListLoopsEnd) {
  // Two records whose attribute lists name each other and themselves.
  std::vector<uint8_t> want;
  const std::string img = MakeVolume(testkit::TempDir("loop"), want);
  {
    RecordWriter a(0x1);
    a.Resident(0x20, [] {
      std::vector<uint8_t> v;
      for (int64_t r : {21, 22, 21, 22}) {
        auto e = RecordWriter::ListEntry(0x80, r, 0);
        v.insert(v.end(), e.begin(), e.end());
      }
      return v;
    }());
    a.Resident(0x30, RecordWriter::FileName(5, 1, u"split.bin"));
    RecordWriter b(0x1);
    b.SetBase(21);
    b.Resident(0x20, RecordWriter::ListEntry(0x80, 21, 0));
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    const auto ra = a.Finish(), rb = b.Finish();
    f.seekp(RecordByte(21));
    f.write(reinterpret_cast<const char*>(ra.data()), 1024);
    f.seekp(RecordByte(22));
    f.write(reinterpret_cast<const char*>(rb.data()), 1024);
  }
  Analyse(img);
  const int64_t i = Find("/split.bin");
  ASSERT_GE(i, 0);
  EXPECT_TRUE(ReadAll(files.List[static_cast<size_t>(i)], -1, 4096, 100).empty());
}

TEST_F(NtfsExtension, AStretchNoExtentMapsIsCountedAsLost) {
  // split.bin in three extents of two clusters: records 21, 22 and 23. The
  // middle one's record is damaged, or its clusters lie past the volume's
  // end: those 1024 bytes are zeros in the copy and counted as unread, the
  // others are the file's own.
  struct Case {
    const char* what;
    bool damagedRecord;
  } cases[] = {{"a damaged record", true}, {"clusters past the volume's end", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> first;
    // A fresh name each time: the sector reader keeps its last file open.
    const std::string dir = testkit::TempDir(std::string("hole") + (c.damagedRecord ? "1" : "2"));
    const std::string img = MakeVolume(dir, first);
    // The first extent's two clusters as MakeVolume wrote them, the lost
    // two as zeros, then the third extent's bytes.
    std::vector<uint8_t> want(first.begin(), first.begin() + 1024);
    want.resize(2048, 0);
    std::vector<uint8_t> last(1024);
    for (size_t i = 0; i < last.size(); ++i) last[i] = static_cast<uint8_t>(i * 11 + 5);
    want.insert(want.end(), last.begin(), last.begin() + 952);  // 3000 bytes in all
    {
      RecordWriter a(0x1);
      std::vector<uint8_t> entries;
      for (auto [record, vcn] : {std::pair<int64_t, int64_t>{21, 0}, {22, 2}, {23, 4}}) {
        auto e = RecordWriter::ListEntry(0x80, record, vcn);
        entries.insert(entries.end(), e.begin(), e.end());
      }
      a.Resident(0x20, entries);
      a.Resident(0x30, RecordWriter::FileName(5, 1, u"split.bin"));
      a.NonResident(0x80, 0, 1, 3072, 3000, {0x21, 2, 0xD0, 0x07, 0});  // clusters 2000, 2001
      RecordWriter b(0x1);
      b.SetBase(21);
      // Clusters 2100, 2101, or 9000 (past the 4096 of the volume).
      if (c.damagedRecord) b.NonResident(0x80, 2, 3, 3072, 3000, {0x21, 2, 0x34, 0x08, 0});
      else b.NonResident(0x80, 2, 3, 3072, 3000, {0x21, 2, 0x28, 0x23, 0});
      RecordWriter z(0x1);
      z.SetBase(21);
      z.NonResident(0x80, 4, 5, 3072, 3000, {0x21, 2, 0x98, 0x08, 0});  // clusters 2200, 2201
      std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
      std::vector<uint8_t> ra = a.Finish(), rb = b.Finish(), rz = z.Finish();
      if (c.damagedRecord) std::memcpy(rb.data(), "\0\0\0\0", 4);
      f.seekp(RecordByte(21));
      f.write(reinterpret_cast<const char*>(ra.data()), 1024);
      f.seekp(RecordByte(22));
      f.write(reinterpret_cast<const char*>(rb.data()), 1024);
      f.seekp(RecordByte(23));
      f.write(reinterpret_cast<const char*>(rz.data()), 1024);
      f.seekp(2200 * 512);
      f.write(reinterpret_cast<const char*>(last.data()), 1024);
    }
    files.List.clear();
    Analyse(img);
    const int64_t i = Find("/split.bin");
    ASSERT_GE(i, 0);
    TFile& file = files.List[static_cast<size_t>(i)];
    ASSERT_EQ(file.FileInfo.aSize, 3000);
    RecoveryRunning = true;
    const std::string target = dir + "/split.bin";
    EXPECT_TRUE(general.Recovery(file, target));
    RecoveryRunning = false;
    EXPECT_EQ(general.LastRecoveryDamage, 1024);
    EXPECT_EQ(file.FileInfo.DamagedBytes, 1024);
    // Kept marked as not whole, never under its clean name.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(testkit::ReadFile(target + PARTIAL_SUFFIX), want);
  }
}

}  // namespace

}  // namespace qmt_ntfs_extension_test
}  // namespace ntfstest
