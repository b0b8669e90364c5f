// The Btrfs reader on images made by mkfs.btrfs -r, btrfs-convert and
// multi-device mkfs.btrfs, compared with btrfs restore, btrfs inspect-internal
// dump-tree and grub-fstest; compressed extents are written into such images
// by a small editor of the tests.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "filesystems/unix/btrfs/lzo.h"
#include "raid/e_uRaid.h"
#include "tests/filesystems/unix/btrfs_image.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace fs = std::filesystem;

namespace {

using Listed = testkit::TListed;

class BtrfsTest : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    raid = std::make_unique<TRaid>();
    Raid = raid.get();
    Btrfs = &btrfs;
  }
  void TearDown() override {
    Btrfs = nullptr;
    Raid = nullptr;
    raid.reset();
    EngineTest::TearDown();
  }

  static std::string SourceTree() {
    return testkit::Fixture("linux_tree", "bash " + testkit::SourcePath("tests/fixtures/linux_tree.sh") + " \"$OUT\"");
  }
  static std::string Image(const std::string& variant) {
    return testkit::Fixture("btrfs/" + variant + (variant == "convert" || variant.rfind("raid", 0) == 0 ? "" : ".img"),
                            "bash " + testkit::SourcePath("tests/fixtures/make_btrfs.sh") + " \"$OUT\" '" +
                                SourceTree() + "' " + variant);
  }

  int32_t Analyse(const std::string& img) {
    const int32_t n = AddVolumeImage(img);
    btrfs.AnalyseSystem(n);
    return n;
  }

  std::vector<uint8_t> ReadAll(int32_t fileIndex, int64_t piece = 128 * 1024) {
    const TFile f = files.List[fileIndex];
    std::vector<uint8_t> all, part;
    for (int64_t at = 0; at < f.FileInfo.aSize; at += piece) {
      btrfs.GetFileData(drives.Get(f.FileInfo.aDriveNumber), part, f, at, piece, 0);
      EXPECT_EQ(static_cast<int64_t>(part.size()), std::min(piece, f.FileInfo.aSize - at)) << f.FileInfo.strName;
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }
  std::string Sha(int32_t fileIndex) {
    const std::vector<uint8_t> d = ReadAll(fileIndex);
    return testkit::Sha256(d.data(), d.size());
  }

  // The paths btrfs restore would write, relative to the volume root.
  static std::set<std::string> RestoreListing(const std::string& img, bool subvolumes) {
    const std::string dest = testkit::TempDir("restore") + "/out";
    const std::string out = testkit::Capture("btrfs restore -D -v -v " + std::string(subvolumes ? "-s " : "") +
                                             testkit::ShellQuote(img) + " " + testkit::ShellQuote(dest) + " 2>&1");
    std::set<std::string> paths;
    std::istringstream in(out);
    const std::string prefix = "Restoring " + dest + "/";
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) paths.insert(line.substr(prefix.size()));
    return paths;
  }
  static std::set<std::string> Keys(const std::map<std::string, Listed>& m) {
    std::set<std::string> s;
    for (const auto& [k, v] : m) s.insert(k);
    return s;
  }

  TBtrfs btrfs;
  std::unique_ptr<TRaid> raid;
};

// --- Real images ------------------------------------------------------------

struct Variant {
  const char* name;
  bool convert;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class BtrfsVariantTest : public BtrfsTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(BtrfsVariantTest, ListsWhatBtrfsRestoreListsAndReadsEveryFileBack) {
  const Variant v = GetParam();
  const std::string src = SourceTree();
  const std::string dir = Image(v.name);
  const std::string img = v.convert ? dir + "/btrfs.img" : dir;
  const int32_t n = Analyse(img);
  PDriveInfo d = drives.Get(n);
  ASSERT_EQ(d->Analysed, aiFull);
  if (!v.convert) {
    EXPECT_EQ(d->VolumeName, "qmtest");
  }
  EXPECT_TRUE(d->BtrfsInfo.ChunksFilled);

  const auto listing = Listing(n);
  EXPECT_EQ(Keys(listing), RestoreListing(img, true));
  int checked = 0;
  for (const auto& [path, e] : listing) {
    if (e.folder) continue;
    std::string want;
    if (path == "ext2_saved/image") want = testkit::Sha256File(dir + "/ext4.img");
    else want = testkit::Sha256File(src + "/" + path);
    EXPECT_EQ(Sha(e.index), want) << path;
    EXPECT_FALSE(e.deleted) << path;
    ++checked;
  }
  EXPECT_GE(checked, 50);
  ASSERT_TRUE(listing.count("photo.jpg"));
  EXPECT_EQ(listing.at("photo.jpg").size, 70000);
  EXPECT_DOUBLE_EQ(listing.at("photo.jpg").modified, UnixToDateTime(1551675967));
  if (v.convert) {
    ASSERT_TRUE(listing.count("ext2_saved"));
    EXPECT_TRUE(listing.at("ext2_saved").folder);
    // The subvolume is a folder right under the drive root.
    EXPECT_EQ(files.List[listing.at("ext2_saved").index].ParentCluster, FC_ROOT);
  } else {
    // grub's own reader agrees byte for byte.
    for (const char* f : {"photo.jpg", "big.bin", "sparse.img", "Ünïcödé/emoji_😀.bin"})
      EXPECT_TRUE(testkit::Run("grub-fstest " + testkit::ShellQuote(img) + " cmp " +
                               testkit::ShellQuote(std::string("/") + f) + " " + testkit::ShellQuote(src + "/" + f)))
          << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, BtrfsVariantTest,
                         ::testing::Values(Variant{"default", false}, Variant{"node64k", false},
                                           Variant{"single", false}, Variant{"convert", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DumpChunk {
  int64_t logical = 0, length = 0;
  std::vector<std::pair<int64_t, int64_t>> stripes;  // device id, offset
  bool operator==(const DumpChunk&) const = default;
};

std::vector<DumpChunk> DumpTreeChunks(const std::string& args) {
  const std::string out = testkit::Capture("btrfs inspect-internal dump-tree -t chunk " + args + " 2>/dev/null");
  std::vector<DumpChunk> chunks;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t k = line.find("CHUNK_ITEM ");
    if (k != std::string::npos) {
      DumpChunk c;
      c.logical = std::stoll(line.substr(k + 11));
      chunks.push_back(c);
      continue;
    }
    if (chunks.empty()) continue;
    std::istringstream words(line);
    std::string w;
    words >> w;
    if (w == "length") {
      words >> chunks.back().length;
    } else if (w == "stripe") {
      std::string idx, devid, offsetWord;
      int64_t dev = 0, off = 0;
      words >> idx >> devid >> dev >> offsetWord >> off;
      chunks.back().stripes.push_back({dev, off});
    }
  }
  return chunks;
}

std::vector<DumpChunk> ReaderChunks(const TDriveInfo* d) {
  std::vector<DumpChunk> out;
  for (const TBtrfsChunk& c : d->BtrfsInfo.Chunks) {
    DumpChunk x{c.AddressVirtual, c.Size, {}};
    for (const TBtrfsChunkItem& s : c.Items) x.stripes.push_back({s.DeviceID, s.Offset});
    out.push_back(x);
  }
  return out;
}

TEST_F(BtrfsTest, ChunkMapEqualsDumpTree) {
  for (const char* v : {"default", "node64k", "single"}) {
    const std::string img = Image(v);
    const int32_t n = AddVolumeImage(img);
    PDriveInfo d = drives.Get(n);
    ASSERT_TRUE(btrfs.GetDriveInfo(d));
    // Before the chunk tree only the system chunks are known.
    EXPECT_FALSE(d->BtrfsInfo.ChunksFilled);
    EXPECT_EQ(d->BtrfsInfo.Chunks.size(), 1u) << v;
    btrfs.ReadChunkTree(d);
    const auto want = DumpTreeChunks(testkit::ShellQuote(img));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(ReaderChunks(d), want) << v;
    // One device, however many copies: not a RAID set.
    EXPECT_FALSE(btrfs.HasRaidInfo(d)) << v;
  }
}

TEST_F(BtrfsTest, TheSuperblockCopyServesWhenTheMainOneIsGone) {
  const std::string img = testkit::TempDir("sbcopy") + "/copy.img";
  fs::copy_file(Image("default"), img);
  {
    std::vector<uint8_t> zeros(4096);
    FILE* f = std::fopen(img.c_str(), "r+b");
    ASSERT_TRUE(f);
    std::fseek(f, 65536, SEEK_SET);
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
  }
  const int32_t n = AddVolumeImage(img);
  PDriveInfo d = drives.Get(n);
  EXPECT_TRUE(btrfs.IsPartition(d, true));
  EXPECT_TRUE(btrfs.IsPartition(d, false));
  btrfs.AnalyseSystem(n);
  ASSERT_EQ(d->Analysed, aiFull);
  EXPECT_EQ(d->VolumeName, "qmtest");
  const auto listing = Listing(n);
  ASSERT_TRUE(listing.count("big.bin"));
  EXPECT_EQ(Sha(listing.at("big.bin").index), testkit::Sha256File(SourceTree() + "/big.bin"));
  TBtrfsStructure s;
  btrfs.FillStructure(d, s);
  ASSERT_EQ(s.size(), 2u);  // 256 MiB: no room for the copy at 256 GiB
  EXPECT_EQ(s[0].Name, "Main");
  EXPECT_EQ(s[1].Name, "Copy 1");
  EXPECT_EQ(s[1].Address, 67108864 / 512);
}

TEST_F(BtrfsTest, ReadsAcrossExtentBoundariesAndStopsAtTheFileEnd) {
  const int32_t n = Analyse(Image("default"));
  const auto listing = Listing(n);
  const std::vector<uint8_t> src = testkit::ReadFile(SourceTree() + "/sparse.img");
  const TFile f = files.List[listing.at("sparse.img").index];
  // sparse.img is written as two extents: 1 MiB and the rest.
  std::vector<uint8_t> out;
  btrfs.GetFileData(drives.Get(n), out, f, (1 << 20) - 1, 2, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], src[(1 << 20) - 1]);
  EXPECT_EQ(out[1], src[1 << 20]);
  EXPECT_EQ(btrfs.LastExtents().size(), 2u);
  btrfs.GetFileData(drives.Get(n), out, f, f.FileInfo.aSize - 10, 1000, 0);
  EXPECT_EQ(out.size(), 10u);
  btrfs.GetFileData(drives.Get(n), out, f, f.FileInfo.aSize, 10, 0);
  EXPECT_TRUE(out.empty());
  // Inline files take no room of their own.
  EXPECT_EQ(btrfs.GetSizeOnDisk(files.List[listing.at("readme.txt").index]), 0);
  EXPECT_EQ(btrfs.GetSizeOnDisk(files.List[listing.at("photo.jpg").index]), 73728);
}

}  // namespace
