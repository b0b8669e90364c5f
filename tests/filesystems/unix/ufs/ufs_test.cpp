// The UFS reader on images made by makefs (UFS1 and UFS2, both byte orders),
// checked against the source tree, sleuthkit's fls and icat and grub-fstest;
// deletions made by a small editor on copies of those images; and structures
// written by hand for the rules of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <regex>
#include <set>
#include <sstream>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"
#include "filesystems/unix/ufs/e_uUFS.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_ufs_test {

namespace fs = std::filesystem;

namespace {

std::string SourceTree() {
  return testkit::Fixture("linux_tree", "bash " + testkit::SourcePath("tests/fixtures/linux_tree.sh") + " \"$OUT\"");
}

std::string Image(const std::string& variant) {
  return testkit::Fixture("ufs/" + variant + ".img", "bash " + testkit::SourcePath("tests/fixtures/make_ufs.sh") +
                                                         " \"$OUT\" '" + SourceTree() + "' " + variant);
}

void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int n, bool be) {
  for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * (be ? n - 1 - i : i)));
}
uint64_t Get(const std::vector<uint8_t>& b, size_t at, int n, bool be) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t{b.at(at + i)} << (8 * (be ? n - 1 - i : i));
  return v;
}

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

struct Variant {
  const char* name;
  TFileSystem kind;
  bool be;
  int64_t superblock;  // byte place of the volume's own superblock
  bool sleuthkit;      // whether fls and icat read the volume
};
// makefs keeps a UFS2 superblock at 8 KiB unless the blocks are 64 KiB: so
// with its own block sizes (32 KiB) and with small ones. sleuthkit looks
// for UFS2 at 64 KiB only; grub reads those volumes.
const Variant kVariants[] = {{"v1", fsUFS1, false, 8192, true},    {"v1be", fsUFS1, true, 8192, true},
                             {"v2", fsUFS2, false, 65536, true},   {"v2be", fsUFS2, true, 65536, true},
                             {"v2def", fsUFS2, false, 8192, false}, {"v2b4k", fsUFS2, false, 8192, false}};
std::string VariantName(const ::testing::TestParamInfo<Variant>& info) { return info.param.name; }

class UFSTest : public testkit::EngineTest {
 protected:
  int32_t Add(const std::string& img, TFileSystem kind) {
    const int32_t n = AddVolumeImage(img);
    drives.Get(n)->FileSystem = kind;
    return n;
  }
  int32_t Analyse(const std::string& img, TFileSystem kind) {
    const int32_t n = Add(img, kind);
    ufs.AnalyseSystem(n);
    return n;
  }
  std::vector<uint8_t> Read(int32_t index, int64_t start = 0, int64_t size = -1) {
    const TFile& f = files.List[index];
    std::vector<uint8_t> data;
    ufs.GetFileData(drives.Get(f.FileInfo.aDriveNumber), data, f, start, size < 0 ? f.FileInfo.aSize : size, 0);
    return data;
  }
  std::string Sha(int32_t index) {
    const auto d = Read(index);
    return testkit::Sha256(d.data(), d.size());
  }
  // The sector cache knows images by their path: each copy gets its own.
  std::string Copy(const std::string& img, const std::string& name = "copy") {
    const std::string out = testkit::TempDir("ufs") + "/" + name + ".img";
    fs::copy_file(img, out);
    return out;
  }
  // Byte position of an inode in the image, by the volume's geometry.
  int64_t InodeByte(const TDriveInfo* d, int64_t n) {
    const TUFSInfo& u = d->UFSInfo;
    const int64_t g = n / u.InodesPerGroup;
    const int64_t table = TUFS::GroupBaseOffset(d, g) + g * u.BlocksPerGroup + u.OffsetInodes;
    return table * u.BlockSize + (n % u.InodesPerGroup) * TUFS::InodeSize(d);
  }

  TUFS& ufs = services.ufs();
};

class UFSVariantTest : public UFSTest, public ::testing::WithParamInterface<Variant> {};

// fls -r -p: "r/r 12:\tpath" per line; the names and inode numbers.
std::set<std::pair<std::string, int64_t>> FlsListing(const std::string& img, bool folders) {
  std::istringstream in(testkit::Capture("fls -r -p " + testkit::ShellQuote(img)));
  std::set<std::pair<std::string, int64_t>> out;
  std::string line;
  const std::regex row(R"(^(\S)/\S \*?\s*(\d+):\t(.*)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    // sleuthkit's made-up folder of unnamed inodes is no entry of the volume.
    if ((m[1] == "d") == folders && m[3].str().rfind("$Orphan", 0) != 0) out.insert({m[3], std::stoll(m[2])});
  }
  return out;
}

// The full analysis meets the volume at its superblock and lists it from
// its directory blocks, in either byte order, as the walk does. (With 4 KiB
// blocks, v2b4k, it still files a folder of the fifth level one level up.)
class UFSFullTest : public UFSVariantTest {};

TEST_P(UFSFullTest, ListsTheVolumeInEitherByteOrder) {
  const Variant v = GetParam();
  const TAnalyseSettings saved = AnalyseSettings;
  AnalyseSettings.FullAnalyse = true;
  AnalyseSettings.SearchTargets = 1u << stUFS;
  const int32_t n = AddVolumeImage(Image(v.name));
  general.AnalyseSystem(n);
  AnalyseSettings = saved;
  std::map<std::string, testkit::TListed> listing;
  std::vector<int32_t> holders{n};
  for (int32_t s : drives.Get(n)->SubDrives) holders.push_back(s);
  int volumes = 0;
  for (int32_t h : holders) {
    const TDriveInfo* d = drives.Get(h);
    if (d->FileSystem != v.kind) continue;
    ++volumes;
    EXPECT_EQ(d->UFSInfo.ByteOrder, v.be ? boBigEndian : boLittleEndian);
    listing.merge(Listing(h, false));
  }
  EXPECT_GE(volumes, 1) << "the volume is placed";
  const std::string src = SourceTree();
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), src).string();
    const auto it = listing.find(rel);
    ASSERT_NE(it, listing.end()) << rel;
    EXPECT_FALSE(it->second.deleted) << rel;
    EXPECT_EQ(Sha(it->second.index), testkit::Sha256File(e.path().string())) << rel;
  }
}

TEST_P(UFSVariantTest, ListsTheTreeAsFlsDoesAndReadsEveryFileBack) {
  const Variant v = GetParam();
  const std::string img = Image(v.name);
  const int32_t n = Add(img, fsUnknown);
  PDriveInfo d = drives.Get(n);
  // Recognition at the kind's superblock place, the byte order it matched in.
  std::vector<uint8_t> head(136 * 512);
  ASSERT_GT(general.ReadSectors(d, 0, 136, head.data()), 0);
  const int64_t sb = v.superblock;
  EXPECT_EQ(ufs.IsPartitionUFS1(head, sb), v.kind == fsUFS1);
  EXPECT_EQ(ufs.IsPartitionUFS2(head, sb), v.kind == fsUFS2);
  TFileSystem found = fsUnknown;
  ASSERT_TRUE(drives.IsPartition(head, 0, 512, found, true, {}));
  EXPECT_EQ(found, v.kind);
  // Told only the kind, the description finds the superblock's place itself.
  ASSERT_TRUE(ufs.GetDriveInfo(d));
  EXPECT_EQ(d->UFSInfo.SuperBlockSector, sb / 512);
  d->UFSInfo = TUFSInfo{};
  d->FileSystem = v.kind;
  ufs.AnalyseSystem(n);
  d = drives.Get(n);
  EXPECT_EQ(d->Analysed, aiFull);
  EXPECT_EQ(d->UFSInfo.ByteOrder, v.be ? boBigEndian : boLittleEndian);
  EXPECT_EQ(d->UFSInfo.SuperBlockSector, sb / 512);
  EXPECT_EQ(d->SectorsCount, 64 * 2048);
  const auto listing = Listing(n, false);

  const std::string src = SourceTree();
  const TDateTime fixed = UnixToDateTime(1623752430);  // 2021-06-15 10:20:30 UTC
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string rel = fs::relative(e.path(), src).string();
    auto it = listing.find(rel);
    ASSERT_NE(it, listing.end()) << rel;
    EXPECT_FALSE(it->second.deleted) << rel;
    EXPECT_EQ(it->second.folder, e.is_directory()) << rel;
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(it->second.size, static_cast<int64_t>(fs::file_size(e.path()))) << rel;
    EXPECT_EQ(Sha(it->second.index), testkit::Sha256File(e.path().string())) << rel;
    const TDateTime want = rel == "photo.jpg" ? UnixToDateTime(1551675967) : fixed;
    EXPECT_NEAR(it->second.modified, want, 1e-6) << rel;
  }

  // The same names and inode numbers as sleuthkit's walk.
  for (const bool folders : {false, true}) {
    if (!v.sleuthkit) break;
    std::set<std::pair<std::string, int64_t>> got;
    for (const auto& [path, l] : listing)
      if (l.folder == folders) got.insert({path, files.List[l.index].FileInfo.FirstCluster});
    EXPECT_EQ(got, FlsListing(img, folders)) << (folders ? "folders" : "files");
  }
  // Byte for byte what icat and grub read.
  for (const char* name : {"big.bin", "photo.jpg", "sparse.img"}) {
    const auto& l = listing.at(name);
    if (v.sleuthkit) {
      const std::string icat = testkit::Capture("icat " + testkit::ShellQuote(img) + " " +
                                                std::to_string(files.List[l.index].FileInfo.FirstCluster) +
                                                " | sha256sum | cut -d' ' -f1");
      EXPECT_EQ(icat, Sha(l.index) + "\n") << name;
    }
    // grub reads UFS in the byte order of the machine only.
    if (!v.be) {
      EXPECT_TRUE(testkit::Run("grub-fstest " + testkit::ShellQuote(img) + " cmp " +
                               testkit::ShellQuote(std::string("/") + name) + " " +
                               testkit::ShellQuote(src + "/" + name)))
          << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, UFSVariantTest, ::testing::ValuesIn(kVariants), VariantName);

// The small editor of a directory: the records of a folder's first fragment.
struct Record {
  size_t at;
  uint32_t inode;
  uint16_t length;
  std::string name;
};
std::vector<Record> Records(const std::vector<uint8_t>& b, bool be) {
  std::vector<Record> out;
  for (size_t chunk = 0; chunk + 512 <= b.size(); chunk += 512)
    for (size_t p = chunk; p + 8 <= chunk + 512;) {
      const uint16_t len = static_cast<uint16_t>(Get(b, p + 4, 2, be));
      if (len == 0) break;
      out.push_back({p, static_cast<uint32_t>(Get(b, p, 4, be)), len,
                     std::string(reinterpret_cast<const char*>(&b[p + 8]), b[p + 7])});
      p += len;
    }
  return out;
}

class UFSDeletedTest : public UFSVariantTest {
 protected:
  enum class Inode { Kept, Freed, Emptied };
  // Removes a name from the root folder the way the kernel does: the
  // record before it takes its length over. The file's inode is kept whole,
  // freed (its mode cleared), or emptied as the kernel's removal truncates
  // it (its size and block pointers zeroed, the mode kept).
  void Delete(const std::string& img, const std::string& name, Inode what) {
    const Variant v = GetParam();
    const int32_t n = Add(img, v.kind);
    PDriveInfo d = drives.Get(n);
    ASSERT_TRUE(ufs.GetDriveInfo(d));
    TUFS::TAnalyzedInode root;
    ASSERT_TRUE(ufs.ReadInode(d, true, root, true, 2));
    const int64_t at = root.DataBlocks.at(0).Start * d->UFSInfo.BlockSize;
    auto b = ReadAt(img, at, d->UFSInfo.BlockSize);
    const auto recs = Records(b, v.be);
    for (size_t i = 1; i < recs.size(); ++i) {
      if (recs[i].name != name) continue;
      ASSERT_EQ(recs[i - 1].at / 512, recs[i].at / 512) << name << " starts a directory block";
      Put(b, recs[i - 1].at + 4, recs[i - 1].length + recs[i].length, 2, v.be);
      WriteAt(img, at, b);
      const int64_t inode = InodeByte(d, recs[i].inode);
      const bool ufs2 = v.kind == fsUFS2;
      if (what == Inode::Freed) WriteAt(img, inode, {0, 0});
      if (what == Inode::Emptied) {
        WriteAt(img, inode + (ufs2 ? 16 : 8), std::vector<uint8_t>(8, 0));
        // The direct and the three indirect pointers.
        WriteAt(img, inode + (ufs2 ? 112 : 40), std::vector<uint8_t>(ufs2 ? 120 : 60, 0));
      }
      return;
    }
    FAIL() << name << " not in the root folder";
  }
};

TEST_P(UFSDeletedTest, AMergedEntryIsListedDeletedAndALostFolderIsFoundByTheScan) {
  const Variant v = GetParam();
  const std::string img = Copy(Image(v.name));
  Delete(img, "to_delete.jpg", Inode::Kept);
  Delete(img, "many", Inode::Freed);
  const int32_t n = Analyse(img, v.kind);
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  const auto listing = Listing(n, true);
  const std::string src = SourceTree();

  // The merged entry: still named in the slack of its neighbour, its inode whole.
  ASSERT_TRUE(listing.count("to_delete.jpg"));
  const auto& del = listing.at("to_delete.jpg");
  EXPECT_TRUE(del.deleted);
  EXPECT_EQ(del.size, 9000);
  EXPECT_EQ(Sha(del.index), testkit::Sha256File(src + "/to_delete.jpg"));
  EXPECT_FALSE(listing.at("readme.txt").deleted);
  ASSERT_TRUE(listing.count("many"));
  EXPECT_TRUE(listing.at("many").deleted);

  // The folder whose inode is gone: its directory fragment is no listed
  // file's, and the scan finds it by its "." and ".." (in the volume's byte
  // order).
  int found = 0;
  for (const auto& [path, l] : listing) {
    const auto slash = path.rfind("/file_");
    if (slash == std::string::npos || path.rfind("many/", 0) == 0) continue;
    ++found;
    EXPECT_TRUE(l.deleted) << path;
    EXPECT_EQ(Sha(l.index), testkit::Sha256File(src + "/many/" + path.substr(slash + 1))) << path;
  }
  EXPECT_EQ(found, 40);

  // The scan's start test, done ahead on threads of its own where the drive
  // is a plain file, finds the same as the scan reading every window itself.
  ASSERT_GT(general.ReadAheadSlots, 1);
  ASSERT_FALSE(general.PlainReadPath(drives.Get(n)).empty());
  general.ReadAheadSlots = 0;
  files.Clear(n, false);
  ufs.AnalyseSystem(n);
  const auto alone = Listing(n, true);
  ASSERT_EQ(alone.size(), listing.size());
  for (const auto& [path, l] : listing) {
    ASSERT_TRUE(alone.count(path)) << path;
    EXPECT_EQ(alone.at(path).deleted, l.deleted) << path;
    EXPECT_EQ(alone.at(path).size, l.size) << path;
  }
}

// A removed file whose inode the kernel truncated keeps its name in the
// slack but no size and no block: it is listed empty with that reason, so
// that nothing takes it for an empty file; the other files keep their data.
TEST_P(UFSDeletedTest, AFileWhoseInodeWasEmptiedIsListedWithTheReason) {
  const Variant v = GetParam();
  const std::string img = Copy(Image(v.name));
  Delete(img, "to_delete.jpg", Inode::Emptied);
  const int32_t n = Analyse(img, v.kind);
  const auto listing = Listing(n, true);
  ASSERT_TRUE(listing.count("to_delete.jpg"));
  const TFileInfo& gone = files.List[listing.at("to_delete.jpg").index].FileInfo;
  EXPECT_TRUE(gone.blnDeleted);
  EXPECT_EQ(gone.aSize, 0);
  EXPECT_EQ(gone.DataGone, dgSizeNotRecorded);
  for (const auto& [path, l] : listing)
    if (path != "to_delete.jpg") {
      EXPECT_EQ(files.List[l.index].FileInfo.DataGone, dgNone) << path;
    }
}

// The scan passes by the fragments of the files the walk found, but not one
// its group's map shows free: a live file's map may still name a fragment a
// removed folder had. Here /many's directory is freed in the map and
// readme.txt's first pointer moved onto it.
TEST_P(UFSDeletedTest, AFreeFragmentALiveFileClaimsIsStillScanned) {
  const Variant v = GetParam();
  const std::string img = Copy(Image(v.name));
  uint32_t manyInode = 0, readmeInode = 0;
  {
    const int32_t n = Add(img, v.kind);
    PDriveInfo d = drives.Get(n);
    ASSERT_TRUE(ufs.GetDriveInfo(d));
    TUFS::TAnalyzedInode root;
    ASSERT_TRUE(ufs.ReadInode(d, true, root, true, 2));
    for (const auto& r : Records(ReadAt(img, root.DataBlocks.at(0).Start * d->UFSInfo.BlockSize,
                                        d->UFSInfo.BlockSize), v.be)) {
      if (r.name == "many") manyInode = r.inode;
      if (r.name == "readme.txt") readmeInode = r.inode;
    }
    ASSERT_NE(manyInode, 0u);
    ASSERT_NE(readmeInode, 0u);
    TUFS::TAnalyzedInode many;
    ASSERT_TRUE(ufs.ReadInode(d, true, many, true, manyInode));
    ASSERT_EQ(many.DataBlocks.size(), 1u);
    const TUFSInfo& u = d->UFSInfo;
    const int64_t F = many.DataBlocks[0].Start, g = F / u.BlocksPerGroup;
    // Every fragment of /many's directory free in its group's map.
    const int64_t header = (TUFS::GroupBaseOffset(d, g) + g * u.BlocksPerGroup + u.OffsetGroupDescriptor) * u.BlockSize;
    auto cg = ReadAt(img, header, 128);
    const int64_t map = header + static_cast<int64_t>(Get(cg, 96, 4, v.be));
    for (int64_t k = 0; k < many.DataBlocks[0].Count; ++k) {
      const int64_t f = F - g * u.BlocksPerGroup + k;
      auto byte = ReadAt(img, map + f / 8, 1);
      byte[0] = static_cast<uint8_t>(byte[0] | (1u << (f % 8)));
      WriteAt(img, map + f / 8, byte);
    }
    // readme.txt's first direct pointer names that fragment.
    const bool ufs2 = v.kind == fsUFS2;
    std::vector<uint8_t> pointer(ufs2 ? 8 : 4);
    Put(pointer, 0, static_cast<uint64_t>(F), static_cast<int>(pointer.size()), v.be);
    WriteAt(img, InodeByte(d, readmeInode) + (ufs2 ? 112 : 40), pointer);
  }
  Delete(img, "many", Inode::Freed);
  const int32_t n = Analyse(img, v.kind);
  const auto listing = Listing(n, true);
  ASSERT_TRUE(listing.count("readme.txt"));
  EXPECT_FALSE(listing.at("readme.txt").deleted);
  int found = 0;
  for (const auto& [path, l] : listing)
    if (path.find("/file_") != std::string::npos && path.rfind("many/", 0) != 0 && l.deleted) ++found;
  EXPECT_EQ(found, 40);
}

INSTANTIATE_TEST_SUITE_P(Variants, UFSFullTest, ::testing::ValuesIn(kVariants, kVariants + 5), VariantName);
INSTANTIATE_TEST_SUITE_P(Variants, UFSDeletedTest, ::testing::ValuesIn(kVariants), VariantName);

// ---------------------------------------------------------------- damage

TEST_F(UFSTest, AZeroIndirectPointerIsAHoleAndTheMapGoesOn) {
  // big.bin (300,000 bytes) on UFS1 with 8 KiB blocks: 12 direct blocks,
  // the rest through the single indirect block, whose pointer is cleared.
  const std::string img = Copy(Image("v1"));
  int32_t n = Analyse(img, fsUFS1);
  auto listing = Listing(n);
  const int64_t inode = files.List[listing.at("big.bin").index].FileInfo.FirstCluster;
  const int64_t at = InodeByte(drives.Get(n), inode);
  WriteAt(img, at + 88, {0, 0, 0, 0});
  files.List.clear();
  n = Analyse(img, fsUFS1);
  listing = Listing(n);
  const int32_t i = listing.at("big.bin").index;
  const auto data = Read(i);
  ASSERT_EQ(data.size(), 300000u);
  const auto want = testkit::ReadFile(SourceTree() + "/big.bin");
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 12 * 8192, want.begin()));
  EXPECT_TRUE(std::all_of(data.begin() + 12 * 8192, data.end(), [](uint8_t c) { return c == 0; }));
  EXPECT_EQ(ufs.GetSizeOnDisk(files.List[i]), 12 * 8192);
}

TEST_F(UFSTest, PointersInASectorThatCannotBeReadAreLostOnEveryReadNeverAHole) {
  // big.bin made to claim 212 blocks (12 direct, 200 through its pointer
  // block), the pointer block moved to the image's last block and the image
  // cut one sector into it: pointers 0-127 are read (25 of data, then
  // holes), 128-199 lie past the cut.
  const std::string img = Copy(Image("v1"));
  int32_t n = Analyse(img, fsUFS1);
  auto listing = Listing(n);
  PDriveInfo d = drives.Get(n);
  const TUFSInfo u = d->UFSInfo;
  const int64_t blockBytes = int64_t{u.BlockSize} * u.FragCount;
  const int64_t inode = files.List[listing.at("big.bin").index].FileInfo.FirstCluster;
  const int64_t at = InodeByte(d, inode);
  const auto ptr = ReadAt(img, at + 88, 4);
  const int64_t old = static_cast<int64_t>(Get(ptr, 0, 4, false));
  const int64_t moved = (static_cast<int64_t>(fs::file_size(img)) / blockBytes - 1) * u.FragCount;
  ASSERT_GT(moved, old);
  WriteAt(img, moved * u.BlockSize, ReadAt(img, old * u.BlockSize, static_cast<size_t>(blockBytes)));
  std::vector<uint8_t> b(8);
  Put(b, 0, static_cast<uint64_t>(moved), 4, false);
  WriteAt(img, at + 88, std::vector<uint8_t>(b.begin(), b.begin() + 4));
  const int64_t size = 212 * blockBytes;
  Put(b, 0, static_cast<uint64_t>(size), 8, false);
  WriteAt(img, at + 8, b);
  // A path of its own: the sector cache knows images by their path.
  const std::string cut = img + ".cut";
  fs::copy_file(img, cut);
  fs::resize_file(cut, static_cast<uintmax_t>(moved * u.BlockSize + 512));
  files.List.clear();
  n = Analyse(cut, fsUFS1);
  listing = Listing(n);
  TFile f = files.List[listing.at("big.bin").index];
  ASSERT_EQ(f.FileInfo.aSize, size);
  const auto want = testkit::ReadFile(SourceTree() + "/big.bin");
  // The first read loads the map, the second is served by it: both tell
  // the same bytes lost, and nothing of the inode table's or the pointer
  // block's own failed reads.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::vector<uint8_t> out;
    general.GetFileData(out, f, 0, size, -1);
    ASSERT_EQ(out.size(), static_cast<size_t>(size));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
    EXPECT_EQ(general.LastUnreadBytes, (200 - 128) * blockBytes);
    out.clear();
    general.GetFileData(out, f, 20 * blockBytes, 100 * blockBytes, -1);
    EXPECT_EQ(general.LastUnreadBytes, 0);
  }
}

TEST_F(UFSTest, PointerBlocksThatNameThemselvesEndTheMap) {
  const std::string img = Copy(Image("v1"));
  int32_t n = Analyse(img, fsUFS1);
  const auto listing = Listing(n);
  PDriveInfo d = drives.Get(n);
  const TUFSInfo u = d->UFSInfo;
  const int64_t inode = files.List[listing.at("photo.jpg").index].FileInfo.FirstCluster;
  // A free block near the end whose every pointer names the block itself;
  // the file claims a terabyte and both deeper levels point there.
  const int64_t loop = (u.TotalBlocks - 4 * u.FragCount) / u.FragCount * u.FragCount;
  std::vector<uint8_t> block(u.BlockSize * u.FragCount);
  for (size_t k = 0; k < block.size(); k += 4) Put(block, k, static_cast<uint64_t>(loop), 4, false);
  WriteAt(img, loop * u.BlockSize, block);
  std::vector<uint8_t> ptrs(20);
  Put(ptrs, 0, uint64_t{1} << 40, 8, false);
  WriteAt(img, InodeByte(d, inode) + 8, std::vector<uint8_t>(ptrs.begin(), ptrs.begin() + 8));
  Put(ptrs, 0, 0, 4, false);
  Put(ptrs, 4, static_cast<uint64_t>(loop), 4, false);
  Put(ptrs, 8, static_cast<uint64_t>(loop), 4, false);
  WriteAt(img, InodeByte(d, inode) + 88, std::vector<uint8_t>(ptrs.begin(), ptrs.begin() + 12));
  const int32_t m = Add(img, fsUFS1);
  ASSERT_TRUE(ufs.GetDriveInfo(drives.Get(m)));
  const auto t0 = std::chrono::steady_clock::now();
  TUFS::TAnalyzedInode node;
  ASSERT_TRUE(ufs.ReadInode(drives.Get(m), true, node, true, inode));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  int64_t data = 0;
  for (const auto& r : node.DataBlocks) data += r.Start ? r.Count : 0;
  // The direct blocks of the photo and, through the loop block read once,
  // its pointers; no more.
  EXPECT_LE(data, 12 * u.FragCount + int64_t(block.size() / 4) * u.FragCount);
}

TEST_F(UFSTest, FoldersThatLeadBackIntoTheTreeEndTheWalk) {
  // docs names the root as itself, deep names docs: both end, and the
  // rest of the tree is listed.
  const std::string img = Copy(Image("v2"));
  int32_t n = Analyse(img, fsUFS2);
  auto listing = Listing(n);
  PDriveInfo d = drives.Get(n);
  const int64_t docs = files.List[listing.at("docs").index].FileInfo.FirstCluster;
  const int64_t deep = files.List[listing.at("docs/deep").index].FileInfo.FirstCluster;
  TUFS::TAnalyzedInode node;
  ASSERT_TRUE(ufs.ReadInode(d, true, node, true, deep));
  const int64_t at = node.DataBlocks.at(0).Start * d->UFSInfo.BlockSize;
  auto b = ReadAt(img, at, 512);
  for (const Record& r : Records(b, false))
    if (r.name == "deeper") Put(b, r.at, static_cast<uint64_t>(docs), 4, false);
  WriteAt(img, at, b);
  ASSERT_TRUE(ufs.ReadInode(d, true, node, true, docs));
  const int64_t at2 = node.DataBlocks.at(0).Start * d->UFSInfo.BlockSize;
  b = ReadAt(img, at2, 512);
  for (const Record& r : Records(b, false))
    if (r.name == "report.pdf") Put(b, r.at, static_cast<uint64_t>(docs), 4, false);
  WriteAt(img, at2, b);
  files.List.clear();
  n = Analyse(img, fsUFS2);
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  listing = Listing(n);
  EXPECT_TRUE(listing.count("docs/deep/deeper"));
  EXPECT_FALSE(listing.count("docs/report.pdf")) << "an entry naming its own folder is skipped";
  EXPECT_FALSE(listing.count("docs/deep/deeper/deepest/leaf.txt"));
  EXPECT_TRUE(listing.count("many/file_40.txt"));
}

TEST_F(UFSTest, ABackupSuperblockPlacesTheVolumeAndDescribesIt) {
  for (const char* variant : {"v1", "v1be"}) {
    SCOPED_TRACE(variant);
    const std::string img = Copy(Image(variant), variant);
    // The copy of group 1 as the volume's own table names it.
    int32_t n = Add(img, fsUFS1);
    ASSERT_TRUE(ufs.GetDriveInfo(drives.Get(n)));
    TUFSStructure groups;
    ufs.FillStructure(drives.Get(n), groups);
    ASSERT_GE(groups.size(), 2u);
    EXPECT_EQ(groups[0].SuperBlock, 8192 / drives.Get(n)->UFSInfo.BlockSize);
    const int64_t copySector = groups[1].SuperBlock * drives.Get(n)->UFSInfo.BlockSize / 512;
    WriteAt(img, 8192, std::vector<uint8_t>(8192, 0));

    n = Add(img, fsUnknown);
    PDriveInfo parent = drives.Get(n);
    std::vector<uint8_t> sb(4 * 512);
    general.ReadSectors(parent, copySector, 4, sb.data());
    TDriveInfo c;
    c.BytesPerSector = 512;
    ASSERT_TRUE(ufs.GetDriveInfo(&c, sb, 0));
    EXPECT_EQ(c.FileSystem, fsUFS1);
    bool copy = false;
    ufs.GetFirstSectorFromSuperblock(parent, &c, copySector, copy);
    EXPECT_TRUE(copy);
    EXPECT_EQ(c.FirstSector, 0);
    EXPECT_EQ(c.UFSInfo.SuperBlockSector, copySector);

    // Described from that copy, the volume lists its files.
    const int32_t m = Add(img, fsUFS1);
    drives.Get(m)->UFSInfo.SuperBlockSector = copySector;
    files.List.clear();
    ufs.AnalyseSystem(m);
    EXPECT_EQ(drives.Get(m)->Analysed, aiFull);
    EXPECT_EQ(Listing(m).at("big.bin").size, 300000);
  }
}

// ---------------------------------------------------------------- file data

TEST_F(UFSTest, DataPiecesAreExactlyTheBytesAskedForAndTheMapIsReadOnce) {
  const auto want = testkit::ReadFile(SourceTree() + "/big.bin");
  for (const char* variant : {"v1", "v2"}) {
    SCOPED_TRACE(variant);
    files.List.clear();
    const int32_t n = Analyse(Image(variant), std::string(variant) == "v1" ? fsUFS1 : fsUFS2);
    const int32_t i = Listing(n).at("big.bin").index;
    struct Case {
      int64_t start, size, got;
    };
    const Case cases[] = {{0, 1, 1},           {1023, 2, 2},        {8191, 8194, 8194}, {299999, 10, 1},
                          {300000, 10, 0},     {-1, 10, 0},         {0, 0, 0},          {98300, 131072, 131072},
                          {290000, 100000, 10000}};
    const uint64_t loads = ufs.DataBlockLoads;
    for (const Case& c : cases) {
      const auto got = Read(i, c.start, c.size);
      ASSERT_EQ(static_cast<int64_t>(got.size()), c.got) << c.start << "+" << c.size;
      if (c.got) {
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + c.start)) << c.start;
      }
    }
    EXPECT_LE(ufs.DataBlockLoads - loads, 1u);
    // A file of 0 bytes gives nothing without reading its inode.
    const uint64_t before = ufs.DataBlockLoads;
    EXPECT_TRUE(Read(Listing(n).at("empty.dat").index).empty());
    EXPECT_EQ(ufs.DataBlockLoads, before);
  }
}

// What a library throws in the middle of the work (memory running out on a
// hostile count): made to happen at the Nth pump of the message loop, which
// the walks and reads call between their steps.
struct ThrowAtPump {
  int pumps = 0;
  int64_t now = 0;
  explicit ThrowAtPump(int at) {
    SetPumpClock([this] { return now += 100; });
    SetProcessMessagesHook([this, at] {
      if (++pumps == at) throw std::bad_alloc();
    });
  }
  ~ThrowAtPump() {
    SetProcessMessagesHook(nullptr);
    SetPumpClock(nullptr);
  }
};

TEST_F(UFSTest, AThrowEndsTheWalkOrTheReadWithItsReasonNeverAsWhole) {
  const std::string img = Image("v1");
  // The walk: the drive stays partly analysed and its record says why.
  int32_t n = -1;
  {
    ThrowAtPump at(3);
    n = Analyse(img, fsUFS1);
  }
  EXPECT_EQ(drives.Get(n)->Analysed, aiPartial);
  const auto notes = drives.OpenNotesOf(drives.Get(n)->Drive);
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& s) {
    return s.find("analysis") != std::string::npos && s.find("stopped: out of memory") != std::string::npos;
  })) << testing::PrintToString(notes);
  // The read: the answer holds the bytes read before the throw, never the
  // whole request with zeros for the rest.
  files.List.clear();
  n = Analyse(img, fsUFS1);
  const int32_t i = Listing(n).at("big.bin").index;
  const auto want = testkit::ReadFile(SourceTree() + "/big.bin");
  std::vector<uint8_t> got;
  {
    ThrowAtPump at(2);
    got = Read(i);
  }
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), want.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
}

TEST_F(UFSTest, GetFilesListsTheTreeOrTheRootForOtherCallers) {
  const int32_t n = Add(Image("v2be"), fsUFS2);
  AnalyseRunning = false;  // other callers list outside an analysis
  TFileArray all, root;
  int calls = 0;
  ufs.GetFiles(drives.Get(n), all, false, [&](PDriveInfo, const TFileArray& a, bool&) { calls += int(a.size()); });
  ufs.GetFiles(drives.Get(n), root, true, nullptr);
  EXPECT_EQ(calls, static_cast<int>(all.size()));
  std::set<std::string> names;
  for (const TFile& f : root) {
    EXPECT_EQ(f.ParentCluster, FC_ROOT);
    names.insert(f.FileInfo.strName);
  }
  EXPECT_EQ(names, (std::set<std::string>{"readme.txt", "empty.dat", "photo.jpg", "big.bin", "docs", "Ünïcödé",
                                          "to_delete.jpg", "many", "sparse.img"}));
  // many 40, docs 2, the deep chain 3, the Unicode folder 2.
  EXPECT_EQ(all.size(), root.size() + 40 + 2 + 3 + 2);
  EXPECT_TRUE(files.List.empty());
  EXPECT_FALSE(AnalyseRunning);
  // A callback that says stop ends the listing at once.
  TFileArray first;
  calls = 0;
  ufs.GetFiles(drives.Get(n), first, false, [&](PDriveInfo, const TFileArray&, bool& stop) {
    ++calls;
    stop = true;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(first.size(), 1u);
  // A volume the registry does not hold (a RAID layout the search tries)
  // lists as well.
  TDriveInfo outside = *drives.Get(n);
  TFileArray again;
  ufs.GetFiles(&outside, again, false, nullptr);
  EXPECT_EQ(again.size(), all.size());
}

// ---------------------------------------------------------------- structures by hand

// A superblock of the given kind with plausible geometry.
std::vector<uint8_t> Superblock(bool ufs2, bool be) {
  std::vector<uint8_t> b(2048, 0);
  Put(b, 8, 16, 4, be);     // superblock in a group
  Put(b, 12, 24, 4, be);    // group header
  Put(b, 16, 32, 4, be);    // inode table
  Put(b, 28, 0xFFFFFFFF, 4, be);
  Put(b, 36, 65536, 4, be);  // UFS1 size
  Put(b, 44, 2, 4, be);
  Put(b, 48, 8192, 4, be);
  Put(b, 52, 1024, 4, be);
  Put(b, 56, 8, 4, be);
  Put(b, 124, 2, 4, be);
  Put(b, 184, 64, 4, be);
  Put(b, 188, 40000, 4, be);
  std::memcpy(&b[212], "/mnt/a-rather-long-mount-point-name-here", 40);
  Put(b, 1080, 65536, 8, be);  // UFS2 size
  Put(b, 1372, ufs2 ? 0x19540119 : 0x00011954, 4, be);
  return b;
}

TEST_F(UFSTest, SuperblockRulesAsATable) {
  struct Case {
    const char* what;
    bool ufs2, be;
    std::function<void(std::vector<uint8_t>&, bool)> edit;
    bool ok;
    std::function<void(const TDriveInfo&)> check;
  };
  const Case cases[] = {
      {"UFS1 big-endian", false, true, nullptr, true,
       [](const TDriveInfo& d) {
         EXPECT_EQ(d.UFSInfo.ByteOrder, boBigEndian);
         EXPECT_EQ(d.UFSInfo.BlockSize, 1024u);
         EXPECT_EQ(d.UFSInfo.FragCount, 8u);
       }},
      {"UFS1 fragment size 0 takes sectors per fragment", false, false,
       [](std::vector<uint8_t>& b, bool be) { Put(b, 52, 0, 4, be); }, true,
       [](const TDriveInfo& d) { EXPECT_EQ(d.UFSInfo.BlockSize, 1024u); }},
      {"size 0 is groups times fragments per group", true, false,
       [](std::vector<uint8_t>& b, bool be) { Put(b, 1080, 0, 8, be); }, true,
       [](const TDriveInfo& d) { EXPECT_EQ(d.UFSInfo.TotalBlocks, 80000); }},
      {"UFS2 without a name shows its mount path's start", true, false, nullptr, true,
       [](const TDriveInfo& d) {
         EXPECT_EQ(d.VolumeName, "/mnt/a-rather-long-mount-point-n");
         EXPECT_EQ(d.UFSInfo.Path, "/mnt/a-rather-long-mount-point-name-here");
       }},
      {"UFS2 name", true, true, [](std::vector<uint8_t>& b, bool) { std::memcpy(&b[680], "label", 5); }, true,
       [](const TDriveInfo& d) { EXPECT_EQ(d.VolumeName, "label"); }},
      {"UFS1 group staggering", false, false, [](std::vector<uint8_t>& b, bool be) {
         Put(b, 24, 32, 4, be);
         Put(b, 28, 0xFFFFFFF0, 4, be);
       }, true,
       [](const TDriveInfo& d) {
         EXPECT_EQ(d.UFSInfo.BaseOffsetCycle, 16u);
         EXPECT_EQ(TUFS::GroupBaseOffset(&d, 17), 32);
       }},
      {"inode table offset 0", false, false, [](std::vector<uint8_t>& b, bool be) { Put(b, 16, 0, 4, be); }, false, nullptr},
      {"wrong signature", true, false, [](std::vector<uint8_t>& b, bool be) { Put(b, 1372, 0x12345678, 4, be); }, false,
       nullptr},
      {"fragment of 3000 bytes", true, false, [](std::vector<uint8_t>& b, bool be) { Put(b, 52, 3000, 4, be); }, false,
       nullptr},
      {"more groups than the size holds", true, false, [](std::vector<uint8_t>& b, bool be) { Put(b, 44, 900, 4, be); },
       false, nullptr},
      {"more fragments in a group than its header maps", false, false,
       [](std::vector<uint8_t>& b, bool be) { Put(b, 188, 70000, 4, be); }, false, nullptr},
      {"size beyond its groups", false, false, [](std::vector<uint8_t>& b, bool be) { Put(b, 36, 900000, 4, be); },
       false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = Superblock(c.ufs2, c.be);
    if (c.edit) c.edit(b, c.be);
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.FileSystem = c.ufs2 ? fsUFS2 : fsUFS1;
    EXPECT_EQ(ufs.GetDriveInfo(&d, b, 0), c.ok);
    EXPECT_EQ(c.ufs2 ? ufs.IsPartitionUFS2(b, 0) : ufs.IsPartitionUFS1(b, 0), c.ok);
    if (c.ok) {
      EXPECT_EQ(d.FileSystem, c.ufs2 ? fsUFS2 : fsUFS1);
      if (c.check) c.check(d);
    }
  }
}

void PutEntry(std::vector<uint8_t>& b, size_t at, uint32_t inode, uint16_t length, uint8_t type, const std::string& name) {
  Put(b, at, inode, 4, false);
  Put(b, at + 4, length, 2, false);
  b[at + 6] = type;
  b[at + 7] = static_cast<uint8_t>(name.size());
  std::memcpy(&b[at + 8], name.data(), name.size());
}

TEST_F(UFSTest, DirectoryBlocksAsATable) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> fill;
    bool check;
    std::vector<std::tuple<std::string, uint32_t, bool>> want;  // name, inode, deleted
  };
  auto dots = [](std::vector<uint8_t>& b) {
    PutEntry(b, 0, 5, 12, 4, ".");
    PutEntry(b, 12, 2, 12, 4, "..");
  };
  const Case cases[] = {
      {"a file's record runs to the end; an old entry sits in its slack",
       [&](std::vector<uint8_t>& b) {
         dots(b);
         PutEntry(b, 24, 7, 512 - 24, 8, "live.txt");
         PutEntry(b, 40, 9, 20, 8, "gone.jpg");
       },
       false, {{".", 5, false}, {"..", 2, false}, {"live.txt", 7, false}, {"gone.jpg", 9, true}}},
      {"a deleted name is cut at its first zero byte",
       [&](std::vector<uint8_t>& b) {
         dots(b);
         PutEntry(b, 24, 7, 512 - 24, 8, "a");
         PutEntry(b, 36, 9, 20, 8, std::string("ab\0cd", 5));
         // Inode 256 begins with the zero byte that ends the name above.
         PutEntry(b, 46, 256, 20, 8, "next");
       },
       false, {{".", 5, false}, {"..", 2, false}, {"a", 7, false}, {"ab", 9, true}, {"next", 256, true}}},
      {"a live record of inode 0 is a removed entry",
       [&](std::vector<uint8_t>& b) {
         dots(b);
         PutEntry(b, 24, 0, 512 - 24, 8, "old.txt");
       },
       false, {{".", 5, false}, {"..", 2, false}, {"old.txt", 0, true}}},
      {"a checked parse needs the start of a directory",
       [&](std::vector<uint8_t>& b) {
         PutEntry(b, 0, 5, 12, 4, "x");
         PutEntry(b, 12, 2, 500, 4, "..");
       },
       true, {}},
      {"a name that runs to the very end of the buffer is read",
       [&](std::vector<uint8_t>& b) {
         dots(b);
         PutEntry(b, 24, 7, 512 - 24 - 20, 8, "f");
         PutEntry(b, 512 - 20, 8, 20, 8, "last_name_1");
       },
       false, {{".", 5, false}, {"..", 2, false}, {"f", 7, false}, {"last_name_1", 8, false}}},
      {"old entries in the slack end 4 bytes short of the chunk's end",
       [&](std::vector<uint8_t>& b) {
         dots(b);
         PutEntry(b, 24, 7, 512 - 24, 8, "f");
         PutEntry(b, 36, 9, 472, 8, std::string(255, 'o'));
         PutEntry(b, 300, 10, 208, 8, std::string(200, 'p'));
       },
       false, {{".", 5, false}, {"..", 2, false}, {"f", 7, false}, {std::string(255, 'o'), 9, true},
               {std::string(200, 'p'), 10, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b(512, 0);
    c.fill(b);
    TUFS::TDirectoryEntries entries;
    int64_t consumed = 0;
    TUFS::ParseDirectoryBlock(b, 0, consumed, entries, c.check, true, boLittleEndian);
    std::vector<std::tuple<std::string, uint32_t, bool>> got;
    for (const auto& e : entries) got.emplace_back(e.FileName, e.Inode, e.Deleted);
    EXPECT_EQ(got, c.want);
  }
  // The pattern's "." length is read in the order asked for: a start
  // written big-endian is one in that order only.
  std::vector<uint8_t> be(512, 0);
  PutEntry(be, 0, 5, 12, 4, ".");
  Put(be, 4, 12, 2, true);
  PutEntry(be, 12, 2, 500, 4, "..");
  Put(be, 16, 500, 2, true);
  EXPECT_TRUE(TUFS::IsDirectoryEntryStart(be, 0, true, boBigEndian));
  EXPECT_FALSE(TUFS::IsDirectoryEntryStart(be, 0, true, boLittleEndian));
}

// A folder of 2,000 entries spans many blocks, reached through direct and
// indirect pointers; makefs fills each 512-byte chunk with whole records, so
// the last one often leaves a tail shorter than a record header.
TEST_F(UFSTest, AFolderOfManyBlocksListsEveryEntry) {
  const std::string work = testkit::TempDir("many");
  const std::string src = work + "/src";
  fs::create_directories(src + "/big");
  for (int i = 1; i <= 2000; ++i) {
    const std::string body = "f" + std::to_string(i) + "\n";
    testkit::WriteFile(src + "/big/entry_number_" + std::to_string(i) + ".txt", body.data(), body.size());
  }
  struct Case {
    const char* order;
    int blockSize, fragmentSize;
  } cases[] = {{"le", 4096, 512}, {"be", 4096, 512}, {"le", 8192, 1024}, {"be", 8192, 1024}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.order) + std::to_string(c.blockSize);
    SCOPED_TRACE(name);
    const std::string img = work + "/" + name + ".img";
    ASSERT_TRUE(testkit::Run("makefs -t ffs -B " + std::string(c.order) + " -o version=1,bsize=" +
                             std::to_string(c.blockSize) + ",fsize=" + std::to_string(c.fragmentSize) + " -s 8m " +
                             testkit::ShellQuote(img) + " " + testkit::ShellQuote(src) + " >/dev/null"));
    const int32_t n = Analyse(img, fsUFS1);
    const auto listing = Listing(n, false);
    int count = 0;
    for (const auto& [path, l] : listing) {
      if (path.rfind("big/", 0) != 0) continue;
      ++count;
      const std::string number = path.substr(17, path.size() - 21);
      const std::string body = "f" + number + "\n";
      EXPECT_FALSE(l.deleted) << path;
      EXPECT_EQ(Sha(l.index), testkit::Sha256(body.data(), body.size())) << path;
    }
    EXPECT_EQ(count, 2000);
    std::set<std::pair<std::string, int64_t>> got;
    for (const auto& [path, l] : listing)
      if (!l.folder) got.insert({path, files.List[l.index].FileInfo.FirstCluster});
    EXPECT_EQ(got, FlsListing(img, false));
  }
}

// A volume cut short whose superblock claims millions of small groups: what
// is sized from the groups is bounded by what the device holds.
TEST_F(UFSTest, GroupsPastTheDeviceEndAreNotSizedFor) {
  const std::string img = testkit::TempDir("cut") + "/cut.img";
  std::vector<uint8_t> head = ReadAt(Image("v1"), 0, 43 * 1024);
  const int64_t sb = 8192;
  const uint32_t fpg = 256, groups = 16777215;
  Put(head, sb + 188, fpg, 4, false);
  Put(head, sb + 184, 256, 4, false);  // inodes per group, to fit the small groups
  Put(head, sb + 44, groups, 4, false);
  Put(head, sb + 36, uint64_t{groups} * fpg, 4, false);
  testkit::WriteFile(img, head.data(), head.size());
  const int32_t n = Add(img, fsUFS1);
  ASSERT_TRUE(ufs.GetDriveInfo(drives.Get(n)));
  ASSERT_EQ(drives.Get(n)->UFSInfo.TotalGroups, groups);
  const auto t0 = std::chrono::steady_clock::now();
  ufs.AnalyseSystem(n);
  TUFSStructure table;
  ufs.FillStructure(drives.Get(n), table);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(UFSMissLimit, ShrinksWithTheScannedGroups) {
  const std::pair<int64_t, int64_t> cases[] = {{1, 262144}, {2, 131072}, {100, 2621}, {0, 262144}};
  for (const auto& [groups, limit] : cases) EXPECT_EQ(TUFS::MissLimit(groups), limit) << groups;
}

}  // namespace

namespace {

TEST_F(UFSTest, TheSearchKeepsDirectoryBlocksOfMoreThanTheDotsInEitherByteOrder) {
  struct Case {
    const char* what;
    bool be;
    bool file;
    size_t kept;
  };
  const Case cases[] = {{"a folder with a file", false, true, 1},
                        {"only . and ..", false, false, 0},
                        {"big-endian", true, true, 1}};
  const int32_t n = Add(Image("v2"), fsUFS2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> chunk(256 * 512, 0);
    const size_t at = 3 * 512;
    auto entry = [&](size_t p, uint32_t inode, uint16_t length, uint8_t type, const std::string& name) {
      Put(chunk, at + p, inode, 4, c.be);
      Put(chunk, at + p + 4, length, 2, c.be);
      chunk[at + p + 6] = type;
      chunk[at + p + 7] = static_cast<uint8_t>(name.size());
      std::memcpy(&chunk[at + p + 8], name.data(), name.size());
    };
    entry(0, 7, 12, 4, ".");
    entry(12, 2, c.file ? 12 : 500, 4, "..");
    if (c.file) entry(24, 9, 488, 8, "photo.jpg");
    ufs.PartRecDoBeforeAnalyse();
    ufs.PartRecAnalyseSectors(chunk, n, 1000);
    const auto& kept = ufs.PartRecDirectoryEntries();
    ASSERT_EQ(kept.size(), c.kept);
    if (c.kept) {
      EXPECT_EQ(kept[0].SectorNumber, 1003);
      EXPECT_FALSE(kept[0].Added);
      EXPECT_EQ(kept[0].DirectoryEntries.at(2).FileName, "photo.jpg");
    }
  }
  ufs.PartRecDoAfterAnalyse(n);
  EXPECT_TRUE(ufs.PartRecDirectoryEntries().empty());
}

}  // namespace

}  // namespace qmt_ufs_test
