// The XFS side of the partition search: a volume made by mkfs.xfs -p lies at
// sector 2048 of a blank disk, whole or with its primary superblock zeroed,
// with an old copy of a directory block in its free space and before it;
// and loose structures written by hand where no volume is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/xfs/e_uXFS.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"
#include "tests/filesystems/unix/xfs_support.h"
#include "tests/support/testkit.h"

namespace qmt_xfs_search_test {

namespace fs = std::filesystem;

namespace {

using xfs_test::FirstNumber;
using xfs_test::Image;
using xfs_test::PutBE;
using xfs_test::SourceTree;
using xfs_test::XfsDb;

constexpr int64_t kStart = 2048;

std::vector<uint8_t> ReadAt(const std::string& path, int64_t at, size_t n) {
  std::vector<uint8_t> b(n);
  std::ifstream f(path, std::ios::binary);
  f.seekg(at);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
  return b;
}
void WriteAt(const std::string& path, int64_t at, const std::vector<uint8_t>& b) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class XFSSearchTest : public testkit::SearchTest {
 protected:
  XFSSearchTest() : SearchTest(1u << stXFS) {}
  std::vector<int32_t> XFSDrives(int32_t n) {
    std::vector<int32_t> out;
    for (int32_t s : drives.Get(n)->SubDrives)
      if (drives.Get(s)->FileSystem == fsXFS) out.push_back(s);
    return out;
  }
  std::string Sha(const TFile& f) {
    std::vector<uint8_t> data;
    TFile copy = f;
    general.GetFileData(data, copy, 0, f.FileInfo.aSize);
    return testkit::Sha256(data.data(), data.size());
  }
  TXFS& xfs = services.xfs();
};

struct DiskCase {
  const char* name;
  bool zeroPrimary;
};
class XFSDiskTest : public XFSSearchTest, public ::testing::WithParamInterface<DiskCase> {};

// The volume at sector 2048; file_7.txt is taken out of the live block of
// "many" (its bytes overwritten, the space made free) and survives only in
// old copies of that block: one in free space of group 0, one before the
// volume.
TEST_P(XFSDiskTest, TheVolumeIsPlacedWalkedAndGivenTheEntriesOfOldDirectoryBlocks) {
  const DiskCase c = GetParam();
  const std::string dir = testkit::TempDir("xfsdisk");
  const std::string img = dir + "/v.img", disk = dir + "/disk.img";
  fs::copy_file(Image("v5"), img);
  const int64_t agBlocks = FirstNumber(XfsDb(img, {"sb 0", "p agblocks"}), "agblocks = ");
  ASSERT_GT(agBlocks, 0);
  const int64_t block = FirstNumber(XfsDb(img, {"path /many", "bmap"}), "startblock ");
  ASSERT_GT(block, 0);
  const int64_t at = FirstNumber(XfsDb(img, {"convert fsblock " + std::to_string(block) + " byte"}), "");
  const std::vector<uint8_t> old = ReadAt(img, at, 4096);
  std::vector<uint8_t> live = old;
  const std::string name = "file_7.txt";
  auto p = std::search(live.begin(), live.end(), name.begin(), name.end());
  ASSERT_NE(p, live.end());
  const size_t entry = static_cast<size_t>(p - live.begin()) - 9;
  std::fill(live.begin() + static_cast<long>(entry), live.begin() + static_cast<long>(entry) + 24, 0);
  PutBE(live, entry, 0xFFFF, 2);
  PutBE(live, entry + 2, 24, 2);
  PutBE(live, entry + 22, entry, 2);
  WriteAt(img, at, live);
  XfsDb(img, {"path /many", "dblock 0", "crc -r"}, true);
  // The last block of group 0 is free in a fresh image.
  const int64_t spare = (agBlocks - 1) * 4096;
  const std::vector<uint8_t> free = ReadAt(img, spare, 4096);
  ASSERT_TRUE(std::all_of(free.begin(), free.end(), [](uint8_t b) { return b == 0; }));
  WriteAt(img, spare, old);
  if (c.zeroPrimary) WriteAt(img, 0, std::vector<uint8_t>(512));
  ASSERT_TRUE(testkit::Run("truncate -s 400M " + disk + " && dd status=none conv=notrunc bs=512 seek=2048 if=" +
                           img + " of=" + disk));
  WriteAt(disk, 1000 * 512, old);

  // The lost-partition search places it where it lies.
  const int32_t other = AddDiskImage(disk);
  int64_t foundAt = -1;
  drives.OnFound = [&](int32_t k) { foundAt = drives.Get(k)->FirstSector; };
  drives.Find(other, 0, drives.Get(other)->SectorsCount, {});
  drives.OnFound = nullptr;
  EXPECT_EQ(foundAt, kStart);

  const int32_t n = AddDiskImage(disk);
  general.AnalyseSystem(n);
  const auto subs = XFSDrives(n);
  ASSERT_EQ(subs.size(), 1u);
  const TDriveInfo* v = drives.Get(subs[0]);
  EXPECT_EQ(v->FirstSector, kStart);
  EXPECT_EQ(v->XFSInfo.SuperBlockSector, c.zeroPrimary ? agBlocks * 8 : 0);
  EXPECT_EQ(v->VolumeName, "qmtest");
  const auto listing = Listing(subs[0]);
  int checked = 0;
  for (const auto& [path, e] : listing) {
    if (e.folder || path.rfind("huge/", 0) == 0) continue;
    EXPECT_EQ(e.deleted, path == "many/" + name) << path;
    EXPECT_EQ(Sha(files.List[e.index]), testkit::Sha256File(SourceTree() + "/" + path)) << path;
    ++checked;
  }
  EXPECT_GE(checked, 45);
  ASSERT_TRUE(listing.count("many/" + name));
  EXPECT_EQ(listing.at("many/" + name).size, static_cast<int64_t>(fs::file_size(SourceTree() + "/many/" + name)));
  // Each name once, the old blocks' copies of live entries included.
  std::map<std::string, int> seen;
  for (const TFile& f : files.List)
    if (f.FileInfo.aDriveNumber == subs[0]) ++seen[f.FileInfo.strName + "@" + std::to_string(f.ParentCluster)];
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
  EXPECT_EQ(xfs.PartRecCoreCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Superblocks, XFSDiskTest,
                         ::testing::Values(DiskCase{"whole", false}, DiskCase{"primaryZeroed", true}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Made for 4 KiB sectors, the volume keeps each group's AGF 4 KiB after the
// group's superblock copy: on a disk of 512-byte sectors every copy still
// names the one volume.
TEST_F(XFSSearchTest, GroupCopiesOfAVolumeOf4KiBSectorsPlaceNoSecondVolume) {
  const std::string disk = testkit::TempDir("s4096") + "/disk.img";
  ASSERT_TRUE(testkit::Run("truncate -s 400M " + disk + " && dd status=none conv=notrunc bs=512 seek=2048 if=" +
                           Image("s4096") + " of=" + disk));
  const int32_t n = AddDiskImage(disk);
  general.AnalyseSystem(n);
  const auto subs = XFSDrives(n);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(drives.Get(subs[0])->FirstSector, kStart);
}

// --- Loose structures written by hand ------------------------------------------

// A version-3 inode core of `inode` with mode `mode`; a folder's short-form
// entries (name, inode) with a type byte follow the core.
std::vector<uint8_t> Core(uint64_t inode, uint16_t mode, const std::vector<std::pair<std::string, uint32_t>>& entries = {}) {
  std::vector<uint8_t> b(512, 0);
  PutBE(b, 0, 0x494E, 2);
  PutBE(b, 2, mode, 2);
  b[4] = 3;
  b[5] = entries.empty() ? 2 : 1;
  PutBE(b, 152, inode, 8);
  if (!entries.empty()) {
    size_t pos = 176;
    b[pos] = static_cast<uint8_t>(entries.size());
    b[pos + 1] = 0;
    PutBE(b, pos + 2, 128, 4);
    pos += 6;
    uint16_t offset = 0x60;
    for (const auto& [name, ino] : entries) {
      b[pos] = static_cast<uint8_t>(name.size());
      PutBE(b, pos + 1, offset, 2);
      std::copy(name.begin(), name.end(), b.begin() + static_cast<long>(pos + 3));
      pos += 3 + name.size();
      b[pos++] = 1;  // a regular file, as the entry says
      PutBE(b, pos, ino, 4);
      pos += 4;
      offset = static_cast<uint16_t>(offset + 16);
    }
    PutBE(b, 56, pos - 176, 8);
  }
  return b;
}

TEST_F(XFSSearchTest, EntriesWithoutCoresOnADiskWithoutXFSGetASubDriveOfTheirOwn) {
  std::vector<uint8_t> disk(40 << 20, 0);
  const auto folder = Core(131, 0x41ED, {{"report.docx", 140}, {"photo.jpg", 141}});
  std::copy(folder.begin(), folder.end(), disk.begin() + 5000 * 512);
  general.CompositeReaders.VM = testkit::MemoryDisk(disk, testkit::TPastEnd::Zeros);
  TDriveInfo d;
  d.Drive = "memory";
  d.SectorsCount = static_cast<int64_t>(disk.size()) / 512;
  d.BytesPerSector = 512;
  d.DriveTypes = {dtVM, dtPhysical};
  const int32_t n = drives.Add(d);
  general.AnalyseSystem(n);
  const auto subs = XFSDrives(n);
  ASSERT_EQ(subs.size(), 1u);
  // Beside the folders the program makes for entries whose folder is unknown.
  std::map<std::string, const TFile*> byName;
  for (const TFile& f : files.List)
    if (f.FileInfo.aDriveNumber == subs[0] && f.ParentCluster == 131) byName[f.FileInfo.strName] = &f;
  ASSERT_EQ(byName.size(), 2u);
  // Five characters of extension, the dot included, make no file name.
  EXPECT_TRUE(byName.at("report.docx")->FileInfo.blnFolder);
  EXPECT_FALSE(byName.at("photo.jpg")->FileInfo.blnFolder);
  for (const auto& [name, f] : byName) {
    EXPECT_TRUE(f->FileInfo.blnDeleted) << name;
    EXPECT_EQ(f->ParentCluster, 131) << name;
  }
}

TEST_F(XFSSearchTest, CoresAreKeptOncePerNumberAndOnlyWhereTheirVolumeWouldHaveThem) {
  std::vector<uint8_t> chunk(256 * 512, 0);
  const auto put = [&](int64_t sector, const std::vector<uint8_t>& b) {
    std::copy(b.begin(), b.end(), chunk.begin() + sector * 512);
  };
  put(1, Core(200, 0x81A4));
  put(2, Core(200, 0x41ED));  // the same number again: the first stays
  put(3, Core(201, 0x81A4));
  put(4, Core(0, 0x81A4));
  std::vector<uint8_t> v2 = Core(0, 0x81A4);
  v2[4] = 2;  // no inode number: counts as number 0, already taken
  put(5, v2);
  std::vector<uint8_t> bad = Core(202, 0x81A4);
  bad[4] = 9;  // no such version
  put(6, bad);
  put(7, Core(203, 0x41ED, {{"a.txt", 200}, {"b.txt", 201}}));
  std::vector<uint8_t> torn = Core(204, 0x81A4);
  // The last sector of the chunk: a core cut by the buffer's end.
  std::copy(torn.begin(), torn.begin() + 60, chunk.end() - 60);

  TDriveInfo p;
  p.Drive = "memory";
  p.SectorsCount = 1 << 20;
  p.BytesPerSector = 512;
  p.DriveTypes = {dtVM, dtPhysical};
  const int32_t n = drives.Add(p);
  xfs.PartRecDoBeforeAnalyse();
  xfs.PartRecAnalyseSectors(chunk, n, 0);
  EXPECT_EQ(xfs.PartRecCoreCount(), 4u);  // 200, 201, 0, 203
  EXPECT_EQ(xfs.PartRecListingCount(), 1u);
  xfs.PartRecDoAfterAnalyse(n);
  EXPECT_EQ(xfs.PartRecCoreCount(), 0u);
  EXPECT_EQ(xfs.PartRecListingCount(), 0u);
  // The listing's entries found their cores: on a sub-drive without
  // geometry nothing checks where a core lies.
  std::set<std::string> names;
  for (const TFile& f : files.List) names.insert(f.FileInfo.strName);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(XFSSearchTest, AnOpenSubDriveClosesAtTheFirstMultipleOf64PastItsEnd) {
  TDriveInfo p;
  p.Drive = "memory";
  p.SectorsCount = 1 << 20;
  p.BytesPerSector = 512;
  p.DriveTypes = {dtVM, dtPhysical};
  const std::vector<uint8_t> chunk(256 * 512, 0);
  const struct {
    int64_t chunkStart;
    bool open;
  } cases[] = {{99775, true}, {99776, false}, {0, true}};
  for (const auto& c : cases) {
    const int32_t n = drives.Add(p);
    const int32_t s = drives.PartRecAddSubdrive(n, fsXFS);
    ASSERT_GE(s, 0);
    drives.Get(s)->FirstSector = 0;
    drives.Get(s)->SectorsCount = 100000;
    drives.Get(s)->CanBeAnalysed = true;
    xfs.PartRecDoBeforeAnalyse();
    xfs.PartRecAnalyseSectors(chunk, n, c.chunkStart);
    EXPECT_EQ(drives.Get(s)->CanBeAnalysed, c.open) << c.chunkStart;
  }
}

TEST_F(XFSSearchTest, ACancelledSearchLeavesNoCollections) {
  const std::string dir = testkit::TempDir("cancel");
  const std::string disk = dir + "/disk.img";
  ASSERT_TRUE(testkit::Run("truncate -s 400M " + disk + " && dd status=none conv=notrunc bs=512 seek=2048 if=" +
                           Image("v5") + " of=" + disk));
  size_t cores = 0;
  general.DeepHooks.Chunk = [&](const std::vector<uint8_t>&, PDriveInfo, int64_t first) {
    cores = std::max(cores, xfs.PartRecCoreCount());
    if (first > kStart + 20000) AnalyseRunning = false;
  };
  general.AnalyseSystem(AddDiskImage(disk));
  AnalyseRunning = true;
  EXPECT_GT(cores, 0u);
  EXPECT_EQ(xfs.PartRecCoreCount(), 0u);
  EXPECT_EQ(xfs.PartRecListingCount(), 0u);
  EXPECT_EQ(xfs.PartRecDirectorySectorCount(), 0u);
}

}  // namespace

}  // namespace qmt_xfs_search_test
