// The NTFS volume layer and hostile input: boot-sector decoding and its
// copies, run lists, the MFT map's extrapolation, damaged records and
// compression units.
#include <cstring>
#include <fstream>

#include "filesystems/windows/ntfs/run_list.h"
#include "tests/filesystems/windows/ntfs/ntfs_support.h"

namespace ntfstest {
namespace qmt_ntfs_volume_test {

namespace {

class NtfsVolume : public NtfsTest {
 protected:
  // A copy of the fixture image that a test may damage.
  std::string CopyImage(const std::string& name) {
    const std::string dir = testkit::TempDir(name);
    std::filesystem::copy_file(Fixture() + "/ntfs.img", dir + "/ntfs.img");
    return dir + "/ntfs.img";
  }
  static void Patch(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Byte position of an MFT record in the image, from a clean mapping.
  int64_t RecordPos(const std::string& img, int64_t number) {
    // A set of its own, so the mapping is not the one under test.
    TEngineServices own;
    TDrives& ds = own.drives();
    TNTFS& reader = own.ntfs();
    TDriveInfo info;
    info.Drive = img;
    info.SectorsCount = static_cast<int64_t>(std::filesystem::file_size(img) / 512);
    PDriveInfo d = ds.Get(ds.Add(info));
    reader.GetDriveInfo(d, false, false);
    int64_t s = 0;
    int32_t o = 0;
    const bool ok = reader.GetSectorByMFTNumber(d, number, s, o, false);
    return ok ? s * 512 + o : -1;
  }
};

std::vector<uint8_t> BootSector(uint16_t bps, uint8_t spc, uint8_t recSize) {
  std::vector<uint8_t> b(512, 0);
  std::memcpy(&b[3], "NTFS    ", 8);
  b[0x0B] = bps & 0xFF;
  b[0x0C] = bps >> 8;
  b[0x0D] = spc;
  const uint64_t total = 2047, mft = 4;
  std::memcpy(&b[0x28], &total, 8);
  std::memcpy(&b[0x30], &mft, 8);
  b[0x40] = recSize;
  b[0x1FE] = 0x55;
  b[0x1FF] = 0xAA;
  return b;
}

TEST_F(NtfsVolume, BootSectorFieldsDecode) {
  struct Case {
    uint8_t spcByte, recByte;
    bool accepted;
    int32_t spc, recSize;
  } cases[] = {
      {0xF8, 0xF6, true, 256, 1024},  // 2^8 sectors; 2^10 bytes
      {0x80, 0xF6, true, 128, 1024},
      {0x03, 0xF6, false, 0, 0},      // odd and not 1
      {0x00, 0xF6, false, 0, 0},
      {0x08, 0x01, true, 8, 4096},    // one cluster of 8 x 512
      {0x01, 0xF7, true, 1, 512},
      {0x01, 0xF9, true, 1, 1024},    // 128 bytes: below a sector
      {0x08, 0x00, true, 8, 1024},    // 0 bytes is no size
      {0x08, 0x7F, true, 8, 1024},    // 127 clusters: beyond any record size
  };
  const std::string dir = testkit::TempDir("boot");
  for (const Case& c : cases) {
    std::vector<uint8_t> img = BootSector(512, c.spcByte, c.recByte);
    img.resize(2048 * 512, 0);
    testkit::WriteFile(dir + "/b.img", img.data(), img.size());
    general.CloseReadSectorInfo();
    TDriveInfo info;
    info.Drive = dir + "/b.img";
    PDriveInfo d = drives.Get(drives.Add(info));
    EXPECT_EQ(TNTFS::IsPartition(img, 0), c.accepted) << int(c.spcByte);
    EXPECT_EQ(ntfs.GetDriveInfo(d, false, true), c.accepted) << int(c.spcByte);
    if (!c.accepted) continue;
    EXPECT_EQ(d->NTFSInfo.SectorsPerCluster, c.spc) << int(c.spcByte);
    EXPECT_EQ(d->NTFSInfo.MFTRecordSize, c.recSize) << int(c.recByte);
    EXPECT_EQ(d->SectorsCount, 2047);
    EXPECT_EQ(d->NTFSInfo.MFTFirstSector, 4 * c.spc);
  }
}

TEST_F(NtfsVolume, FatBootSectorIsNoNtfs) {
  std::vector<uint8_t> b = BootSector(512, 8, 0xF6);
  b[0x0E] = 1;  // reserved sectors: a FAT field
  EXPECT_FALSE(TNTFS::IsPartition(b, 0));
  b = BootSector(500, 8, 0xF6);
  EXPECT_FALSE(TNTFS::IsPartition(b, 0));
  EXPECT_FALSE(TNTFS::IsPartition(b, 100));  // a sector running past the buffer
}

TEST_F(NtfsVolume, DamagedBootSectorIsFoundByItsCopies) {
  // mkntfs keeps its copy in the last sector; the middle copy is made here.
  const std::string img = CopyImage("copies");
  const int64_t sectors = static_cast<int64_t>(std::filesystem::file_size(img) / 512);
  std::vector<uint8_t> boot(512);
  {
    std::ifstream f(img, std::ios::binary);
    f.read(reinterpret_cast<char*>(boot.data()), 512);
  }
  Patch(img, 0, std::vector<uint8_t>(512, 0));
  {
    const int32_t d = Analyse(img);
    EXPECT_GT(files.Count(), 20);
    EXPECT_EQ(drives.Get(d)->Analysed, aiFull);
  }
  Patch(img, (sectors - 1) * 512, std::vector<uint8_t>(512, 0));
  Patch(img, (sectors / 2 + 1) * 512, boot);
  files.List.clear();
  general.CloseReadSectorInfo();
  Analyse(img);
  EXPECT_GT(files.Count(), 20);
}

TEST_F(NtfsVolume, RunListsDecodeWithSparseRunsAndStopAtDamage) {
  auto attr = [](int64_t lastVcn, std::vector<uint8_t> runs) {
    std::vector<uint8_t> a(64 + runs.size(), 0);
    a[8] = 1;
    std::memcpy(&a[24], &lastVcn, 8);
    a[32] = 64;
    std::copy(runs.begin(), runs.end(), a.begin() + 64);
    return a;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int64_t volumeClusters;
    std::vector<ntfs::TRun> want;
  } cases[] = {
      {"two runs, the second relative and backwards",
       attr(9, {0x11, 4, 100, 0x11, 6, 0xF6, 0}), 1000, {{0, 100, 4}, {4, 90, 6}}},
      {"a run without offset field is sparse",
       attr(9, {0x11, 4, 100, 0x01, 3, 0x11, 3, 5, 0}), 1000, {{0, 100, 4}, {4, -1, 3}, {7, 105, 3}}},
      {"an offset of zero is a place, not a sparse run: the boot file's cluster 0",
       attr(1, {0x11, 2, 0, 0}), 1000, {{0, 0, 2}}},
      {"runs stop at the attribute's last VCN", attr(4, {0x11, 9, 50, 0}), 1000, {{0, 50, 5}}},
      {"a run leaving the volume ends the list",
       attr(9, {0x11, 4, 100, 0x12, 6, 0xE8, 0x03, 0}), 1000, {{0, 100, 4}}},
      {"a negative cluster ends the list", attr(9, {0x11, 4, 0xF0, 0}), 1000, {}},
      {"a length field of 9 bytes ends the list", attr(9, {0x19, 4, 0}), 1000, {}},
      {"a header past the attribute ends the list", attr(9, {0x44, 1, 0}), 1000, {}},
      {"a negative length ends the list", attr(9, {0x11, 0xFF, 5, 0}), 1000, {}},
  };
  for (const Case& c : cases) {
    ntfs::TRuns runs;
    ntfs::DecodeRunList(TBytesView(c.bytes), c.volumeClusters, runs);
    ASSERT_EQ(runs.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].VCN, c.want[i].VCN) << c.what;
      EXPECT_EQ(runs[i].LCN, c.want[i].LCN) << c.what;
      EXPECT_EQ(runs[i].Length, c.want[i].Length) << c.what;
    }
  }
}

TEST_F(NtfsVolume, RecordPositionsExtrapolateFromKnownEntries) {
  TDriveInfo info;
  info.SectorsCount = 100000;
  info.BytesPerSector = 512;
  PDriveInfo d = drives.Get(drives.Add(info));
  d->NTFSInfo.MFTRecordSize = 1024;
  d->NTFSInfo.MFTStructure = {{100, 0}, {102, 0}, {0, 0}, {0, 0}, {2000, 0}};
  d->NTFSInfo.MFTUsage = {0x05};
  struct Case {
    int64_t n;
    bool ok;
    int64_t sector;
  } cases[] = {
      {1, true, 102},
      {2, true, 1996},   // from the known entry after it, backwards
      {3, true, 1998},
      {7, true, 2006},   // beyond the map: from the last known entry
      {-1, false, 0},
      {60000, false, 0},  // outside the volume
  };
  for (const Case& c : cases) {
    int64_t s = -5;
    int32_t o = -5;
    EXPECT_EQ(ntfs.GetSectorByMFTNumber(d, c.n, s, o, false), c.ok) << c.n;
    if (c.ok) {
      EXPECT_EQ(s, c.sector) << c.n;
      EXPECT_EQ(o, 0) << c.n;
    }
  }
  EXPECT_FALSE(ntfs.IsMFTDeleted(d, 0, true));
  EXPECT_TRUE(ntfs.IsMFTDeleted(d, 1, false));
  EXPECT_TRUE(ntfs.IsMFTDeleted(d, 9, true));   // outside the bitmap: the default
  EXPECT_FALSE(ntfs.IsMFTDeleted(d, 9, false));
}

TEST_F(NtfsVolume, FolderFoundWithoutItsNumberLearnsItFromItsIndex) {
  const std::string img = Fixture() + "/ntfs.img";
  const int64_t pos = RecordPos(img, 65);  // /docs/deep, whose index lists one child
  ASSERT_GT(pos, 0);
  std::vector<uint8_t> rec(1024);
  {
    std::ifstream f(img, std::ios::binary);
    f.seekg(pos);
    f.read(reinterpret_cast<char*>(rec.data()), 1024);
  }
  const int32_t n = AddImage(img);
  ASSERT_TRUE(ntfs.GetDriveInfo(drives.Get(n), false, false));
  TFileArray out;
  bool haveMain = true;
  std::string vol;
  ntfs.AnalyseMFTRecord(drives.Get(n), rec, 0, false, out, haveMain, vol, -1, pos / 512, 0, false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(haveMain);
  EXPECT_EQ(out[0].FileInfo.strName, "deep");
  EXPECT_TRUE(out[0].FileInfo.blnFolder);
  EXPECT_EQ(out[0].FileInfo.FirstCluster, 65);
  EXPECT_EQ(out[0].FileInfo.FirstSector, pos / 512);
  EXPECT_EQ(out[0].ParentCluster, 64);
}

TEST_F(NtfsVolume, DamagedRecordsAreSkippedAndTheRestListed) {
  const std::string img = CopyImage("damaged");
  const int64_t small = RecordPos(img, 67);  // /docs/small.txt
  const int64_t big = RecordPos(img, 68);    // /docs/big.bin
  const int64_t uni = RecordPos(img, 69);    // the unicode-named file
  ASSERT_GT(small, 0);
  // A torn write: the first stride's end no longer carries the sequence number.
  Patch(img, small + 510, {0x12, 0x34});
  // An attribute length reaching past the record.
  Patch(img, big + 0x38 + 4, {0xF0, 0xFF, 0, 0});
  // An attribute length below any header.
  Patch(img, uni + 0x38 + 4, {8, 0, 0, 0});
  Analyse(img);
  EXPECT_LT(Find("/docs/small.txt"), 0);
  EXPECT_LT(Find("/docs/big.bin"), 0);
  EXPECT_GE(Find("/packed/comp.txt"), 0);
  EXPECT_GE(Find("/sparse.bin"), 0);
}

TEST_F(NtfsVolume, UndecodableCompressionUnitReadsAsZerosAndLaterUnitsKeepTheirPlaces) {
  const std::string img = CopyImage("badunit");
  // Locate the first unit's clusters on a clean analysis.
  int64_t firstSector = -1;
  {
    Analyse(img);
    TFileFragments fr;
    bool resident = true;
    ntfs.GetFileFragments(files.List[Find("/packed/comp.txt")], fr, resident, -1);
    ASSERT_FALSE(fr.empty());
    firstSector = fr[0].FirstSectorInDrive;
  }
  ASSERT_GT(firstSector, 0);
  // A compressed chunk whose first token points before the start of the data.
  Patch(img, firstSector * 512, {0xFF, 0xBF, 0xFF, 0x00, 0x00, 0x00, 0x00});
  files.List.clear();
  general.CloseReadSectorInfo();
  ntfs.ClearMemory();
  Analyse(img);
  const TFile& f = files.List[Find("/packed/comp.txt")];
  std::vector<uint8_t> want = testkit::ReadFile(Src("comp.txt"));
  std::vector<uint8_t> got;
  ntfs.GetFileData(drives.Get(f.FileInfo.aDriveNumber), got, f, 0, f.FileInfo.aSize, -1, 0);
  EXPECT_TRUE(ntfs.LastReadIncomplete);
  ASSERT_EQ(got.size(), want.size());
  const size_t unit = 16 * 4096;
  EXPECT_TRUE(std::all_of(got.begin(), got.begin() + unit, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(got.begin() + unit, got.end(), want.begin() + unit));
  // A read that does not touch the broken unit is complete.
  ntfs.GetFileData(drives.Get(f.FileInfo.aDriveNumber), got, f, unit, 1000, -1, 0);
  EXPECT_FALSE(ntfs.LastReadIncomplete);
}

}  // namespace

}  // namespace qmt_ntfs_volume_test
}  // namespace ntfstest
