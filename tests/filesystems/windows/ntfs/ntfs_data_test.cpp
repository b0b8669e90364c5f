// Reading NTFS files back: resident, non-resident, sparse, compressed and
// deleted data, named streams, sizes on disk and free space.
#include <algorithm>
#include <cstring>

#include "tests/filesystems/windows/ntfs/ntfs_support.h"

namespace ntfstest {
namespace qmt_ntfs_data_test {

namespace {

class NtfsData : public NtfsTest {
 protected:
  void SetUp() override {
    NtfsTest::SetUp();
    drive = Analyse(Fixture() + "/ntfs.img");
  }
  const TFile& F(const std::string& path) {
    const int64_t i = Find(path);
    EXPECT_GE(i, 0) << path;
    return files.List[static_cast<size_t>(std::max<int64_t>(i, 0))];
  }
  int32_t drive = -1;
};

TEST_F(NtfsData, FilesReadBackByteExactInPieces) {
  std::vector<uint8_t> sparse = testkit::ReadFile(Src("head.bin"));
  sparse.resize(1048576, 0);
  const std::vector<uint8_t> tail = testkit::ReadFile(Src("tail.bin"));
  sparse.insert(sparse.end(), tail.begin(), tail.end());
  struct Case {
    std::string path;
    std::vector<uint8_t> want;
  } cases[] = {
      {"/docs/small.txt", testkit::ReadFile(Src("small.txt"))},    // resident
      {"/docs/big.bin", testkit::ReadFile(Src("big.bin"))},        // non-resident
      {"/biglink.bin", testkit::ReadFile(Src("big.bin"))},         // the same record by a hard link
      {"/sparse.bin", sparse},                                     // a hole in the middle
      {"/packed/comp.txt", testkit::ReadFile(Src("comp.txt"))},   // LZNT1 units and a stored one
      {"/gone.bin", testkit::ReadFile(Src("gone.bin"))},           // deleted, clusters not reused
  };
  for (const Case& c : cases) {
    for (int64_t piece : {int64_t{128 * 1024}, int64_t{3000}}) {
      const std::vector<uint8_t> got = ReadAll(F(c.path), -1, piece);
      EXPECT_EQ(got.size(), c.want.size()) << c.path << " piece " << piece;
      EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(c.want.data(), c.want.size()))
          << c.path << " piece " << piece;
      EXPECT_FALSE(ntfs.LastReadIncomplete) << c.path;
    }
  }
}

// $Boot's run starts at cluster 0, which its run list writes as an offset
// of 0: its bytes are the volume's first 8 KiB, not a hole of zeros.
TEST_F(NtfsData, BootFileReadsTheVolumeStart) {
  const TFile* boot = nullptr;
  for (const TFile& f : files.List)
    if (f.FileInfo.aDriveNumber == drive && f.FileInfo.strName == "$Boot") boot = &f;
  ASSERT_TRUE(boot);
  std::vector<uint8_t> want = testkit::ReadFile(Fixture() + "/ntfs.img");
  ASSERT_GE(want.size(), 8192u);
  want.resize(8192);
  EXPECT_EQ(boot->FileInfo.aSize, 8192);
  EXPECT_EQ(ReadAll(*boot), want);
  EXPECT_FALSE(ntfs.LastReadIncomplete);
}

// A deleted file's cluster that the volume's $Bitmap gives out again (to a
// file written since) holds that file's bytes: it reads as zeros counted
// unread, never as the deleted file's; its other clusters stay exact. The
// clusters are found with sleuthkit's istat on the mkntfs/libntfs-3g image,
// and one bit of the copy's $Bitmap is set.
TEST_F(NtfsData, DeletedFileClusterGivenOutAgainReadsUnread) {
  const std::vector<uint8_t> want = testkit::ReadFile(Src("gone.bin"));
  ASSERT_EQ(want.size(), 50000u);
  const int64_t cb = 4096;
  for (int64_t index : {int64_t{0}, int64_t{5}, int64_t{12}}) {  // first, middle, the short last
    const std::string dir = testkit::TempDir("ntfs_taken_" + std::to_string(index));
    const std::string img = dir + "/taken.img";
    ASSERT_TRUE(testkit::Run("cp " + Fixture() + "/ntfs.img " + img));
    // Set the $Bitmap bit of the index-th cluster of gone.bin.
    ASSERT_TRUE(testkit::Run(
        "set -e; n=$(fls -r -p " + img + " | sed -n 's/.* \\([0-9]*\\)-128-[0-9]*:\\tgone.bin$/\\1/p'); "
        "lcn=$(istat " + img + " $n | sed -n '/^Type: \\$DATA/,$p' | tail -n +2 | tr ' ' '\\n' | "
        "grep -E '^[0-9]+$' | sed -n " + std::to_string(index + 1) + "p); "
        "bm=$(istat " + img + " 6 | sed -n '/^Type: \\$DATA/,$p' | tail -n +2 | tr ' ' '\\n' | "
        "grep -E '^[0-9]+$' | head -1); [ -n \"$lcn\" ] && [ -n \"$bm\" ]; "
        "python3 -c 'import sys; f=open(sys.argv[1],\"r+b\"); o=int(sys.argv[2])*4096+int(sys.argv[3])//8; "
        "f.seek(o); b=f.read(1)[0]; f.seek(o); f.write(bytes([b|1<<(int(sys.argv[3])%8)]))' " +
        img + " $bm $lcn"));
    const int32_t taken = Analyse(img);
    int64_t at = -1;
    for (int64_t i = 0; i < files.Count() && at < 0; ++i) {
      const TFileInfo& fi = files.List[static_cast<size_t>(i)].FileInfo;
      if (fi.aDriveNumber == taken && fi.strName == "gone.bin") at = i;
    }
    ASSERT_GE(at, 0) << index;
    const TFile& f = files.List[static_cast<size_t>(at)];
    ASSERT_TRUE(f.FileInfo.blnDeleted);
    const int64_t from = index * cb, to = std::min<int64_t>(from + cb, 50000);
    std::vector<uint8_t> expected = want;
    std::fill(expected.begin() + from, expected.begin() + to, 0);
    for (int64_t piece : {int64_t{128 * 1024}, int64_t{3000}}) {
      general.LastUnreadBytes = 0;
      const std::vector<uint8_t> got = ReadAll(f, -1, piece);
      EXPECT_TRUE(got == expected) << "cluster " << index << " piece " << piece;
      EXPECT_EQ(general.LastUnreadBytes, to - from) << "cluster " << index << " piece " << piece;
    }
  }
}

TEST_F(NtfsData, ResidentReadFromAnOffsetStopsAtTheEnd) {
  const std::vector<uint8_t> src = testkit::ReadFile(Src("small.txt"));
  std::vector<uint8_t> got;
  ntfs.GetFileData(drives.Get(drive), got, F("/docs/small.txt"), 100, 1000, -1, 0);
  ASSERT_EQ(got.size(), 200u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), src.begin() + 100));
  ntfs.GetFileData(drives.Get(drive), got, F("/docs/small.txt"), 300, 10, -1, 0);
  EXPECT_TRUE(got.empty());
}

TEST_F(NtfsData, ReadsJumpingBackwardsAndBetweenFilesStayExact) {
  const std::vector<uint8_t> big = testkit::ReadFile(Src("big.bin"));
  const std::vector<uint8_t> comp = testkit::ReadFile(Src("comp.txt"));
  std::vector<uint8_t> got;
  struct Step {
    const char* path;
    const std::vector<uint8_t>* src;
    int64_t start, size;
  } steps[] = {{"/docs/big.bin", &big, 150000, 20000}, {"/packed/comp.txt", &comp, 200000, 90000},
               {"/docs/big.bin", &big, 5, 70000},      {"/packed/comp.txt", &comp, 10, 5000},
               {"/packed/comp.txt", &comp, 399000, 100000}};
  for (const Step& s : steps) {
    ntfs.GetFileData(drives.Get(drive), got, F(s.path), s.start, s.size, -1, 0);
    const int64_t n = std::min<int64_t>(s.size, static_cast<int64_t>(s.src->size()) - s.start);
    ASSERT_EQ(static_cast<int64_t>(got.size()), n) << s.path << " at " << s.start;
    EXPECT_EQ(0, std::memcmp(got.data(), s.src->data() + s.start, static_cast<size_t>(n)))
        << s.path << " at " << s.start;
  }
}

TEST_F(NtfsData, FillADSListsAttributesAndReadsTheNamedStream) {
  TADSDynArray ads;
  const TFile& f = F("/docs/big.bin");
  ntfs.FillADS(f, ads);
  std::vector<std::string> types;
  int named = -1;
  for (size_t i = 0; i < ads.size(); ++i) {
    types.push_back(ads[i].sType);
    if (ads[i].aType == 0x80 && !ads[i].IsSystem) named = static_cast<int>(i);
  }
  // Record order; the main data stream is a system entry with the file's size.
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types[0], "$STANDARD_INFORMATION");
  EXPECT_EQ(types[1], "$FILE_NAME");
  ASSERT_GE(named, 0);
  EXPECT_EQ(ads[named].Name, "secret");
  const std::vector<uint8_t> want = testkit::ReadFile(Src("stream.txt"));
  EXPECT_EQ(ads[named].aSize, static_cast<int64_t>(want.size()));
  bool sawMain = false;
  for (const TADS& a : ads)
    if (a.aType == 0x80 && a.IsSystem) {
      sawMain = true;
      EXPECT_EQ(a.aSize, f.FileInfo.aSize);
      EXPECT_EQ(a.Name, "");
    }
  EXPECT_TRUE(sawMain);
  EXPECT_EQ(ReadAll(f, named, 500, ads[named].aSize), want);
}

TEST_F(NtfsData, SizeOnDiskCountsAllocatedClusters) {
  struct Case {
    const char* path;
    int64_t want;
  } cases[] = {
      {"/docs/small.txt", 0},                                   // resident
      {"/docs/big.bin", (200000 + 4095) / 4096 * 4096 + 4096},  // data plus the 1160-byte stream?
      {"/sparse.bin", (5000 + 4095) / 4096 * 4096 + (70000 + 4095) / 4096 * 4096},
  };
  TADSDynArray ads;
  ntfs.FillADS(F("/docs/big.bin"), ads);
  bool streamResident = false;
  for (const TADS& a : ads)
    if (a.Name == "secret") streamResident = a.aSize < 700;
  for (const Case& c : cases) {
    int64_t want = c.want;
    if (std::string(c.path) == "/docs/big.bin" && streamResident) want -= 4096;
    EXPECT_EQ(ntfs.GetSizeOnDisk(F(c.path)), want) << c.path;
  }
  // Compressed data takes fewer clusters than its size.
  const TFile& comp = F("/packed/comp.txt");
  EXPECT_LT(ntfs.GetSizeOnDisk(comp), comp.FileInfo.aSize);
  EXPECT_GT(ntfs.GetSizeOnDisk(comp), 0);
}

TEST_F(NtfsData, FragmentsDescribeSparseHoles) {
  TFileFragments fr;
  bool resident = true;
  ntfs.GetFileFragments(F("/sparse.bin"), fr, resident, -1);
  EXPECT_FALSE(resident);
  ASSERT_GE(fr.size(), 3u);
  EXPECT_GE(fr[0].FirstSectorInDrive, 0);
  EXPECT_EQ(fr[1].FirstSectorInDrive, -1);
  int64_t sectors = 0;
  for (const auto& f : fr) sectors += f.SectorCount;
  EXPECT_EQ(sectors, (1048576 + 70000 + 511) / 512);
  ntfs.GetFileFragments(F("/docs/small.txt"), fr, resident, -1);
  EXPECT_TRUE(resident);
  EXPECT_EQ(fr.size(), 1u);
}

TEST_F(NtfsData, FreeSizeMatchesTheClusterBitmap) {
  PDriveInfo d = drives.Get(drive);
  // Count the clear bits of $Bitmap independently, through its own data.
  const TFile& bm = F("/$\xC2\xA0System Data/$Bitmap");
  const std::vector<uint8_t> bits = ReadAll(bm);
  const int64_t clusters = d->SectorsCount / d->NTFSInfo.SectorsPerCluster;
  int64_t freeClusters = 0;
  for (int64_t c = 0; c < clusters; ++c) freeClusters += !((bits[c / 8] >> (c % 8)) & 1);
  EXPECT_NEAR(static_cast<double>(ntfs.GetFreeSize(d)), static_cast<double>(freeClusters * 4096),
              4096.0);
}

TEST_F(NtfsData, VolumeOfLargeSectorsListsAndReads) {
  // The registry knows the image's sector size; here the drive starts at 512
  // and learns 4096 from the boot sector.
  const int32_t n = Analyse(Fixture() + "/ntfs4k.img");
  PDriveInfo d = drives.Get(n);
  EXPECT_EQ(d->BytesPerSector, 4096);
  EXPECT_EQ(d->NTFSInfo.MFTRecordSize, 4096);
  EXPECT_EQ(d->VolumeName, "BIGSECT");
  const TFile* big = nullptr;
  const TFile* small = nullptr;
  for (const TFile& f : files.List) {
    if (f.FileInfo.aDriveNumber != n) continue;
    if (f.FileInfo.strName == "big.bin") big = &f;
    if (f.FileInfo.strName == "small.txt") small = &f;
  }
  ASSERT_TRUE(big && small);
  EXPECT_EQ(ReadAll(*big), testkit::ReadFile(Src("big.bin")));
  EXPECT_EQ(ReadAll(*small), testkit::ReadFile(Src("small.txt")));
  TADSDynArray ads;
  ntfs.FillADS(*big, ads);
  for (size_t i = 0; i < ads.size(); ++i)
    if (ads[i].Name == "secret") {
      EXPECT_EQ(ReadAll(*big, static_cast<int32_t>(i), 4096, ads[i].aSize),
                testkit::ReadFile(Src("stream.txt")));
    }
}

TEST_F(NtfsData, AttributeTypeNamesAndSystemFiles) {
  EXPECT_EQ(TNTFS::GetAttributeTypeName(0xB0), "$BITMAP");
  EXPECT_EQ(TNTFS::GetAttributeTypeName(0xE0), "$EA");
  EXPECT_EQ(TNTFS::GetAttributeTypeName(0x100), "$LOGGED_UTILITY_STREAM");
  EXPECT_EQ(TNTFS::GetAttributeTypeName(0x110), "");
  EXPECT_TRUE(TNTFS::IsSystemFile("$MFTMirr"));
  EXPECT_FALSE(TNTFS::IsSystemFile("$Recycle.Bin"));
}

}  // namespace

}  // namespace qmt_ntfs_data_test
}  // namespace ntfstest
