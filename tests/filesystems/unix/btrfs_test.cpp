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
#include <thread>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "filesystems/unix/btrfs/lzo.h"
#include "raid/e_uRaid.h"
#include "tests/filesystems/unix/btrfs_image.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_btrfs_test {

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
                         [](const auto& tp) { return std::string(tp.param.name); });

// --- Volumes the kernel wrote ------------------------------------------------

// Made through a loop mount, as users get them; tree/ holds what went in.
class BtrfsKernelTest : public BtrfsTest {
 protected:
  static std::string Mounted(const std::string& variant) {
    return testkit::Fixture("btrfs/mounted-" + variant, "bash " +
                                                            testkit::SourcePath("tests/fixtures/make_btrfs_mounted.sh") +
                                                            " \"$OUT\" " + variant);
  }
};

class BtrfsMountedTest : public BtrfsKernelTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BtrfsMountedTest, ListsEveryFileLiveOnceWithItsBytes) {
  const std::string dir = Mounted(GetParam());
  ASSERT_FALSE(dir.empty());
  const int32_t n = Analyse(dir + "/btrfs.img");
  ASSERT_EQ(drives.Get(n)->Analysed, aiFull);
  std::set<std::string> want;
  for (const auto& e : fs::recursive_directory_iterator(dir + "/tree"))
    if (e.is_regular_file()) want.insert(fs::relative(e.path(), dir + "/tree").string());
  ASSERT_FALSE(want.empty());
  const auto listing = Listing(n);
  std::set<std::string> live;
  for (const auto& [path, e] : listing)
    if (!e.folder && !e.deleted) live.insert(path);
  EXPECT_EQ(live, want);
  // Each once: as many live files as paths.
  const auto liveFiles = std::count_if(files.List.begin(), files.List.end(), [&](const TFile& f) {
    return f.FileInfo.aDriveNumber == n && !f.FileInfo.blnFolder && !f.FileInfo.blnDeleted;
  });
  EXPECT_EQ(liveFiles, static_cast<std::ptrdiff_t>(want.size()));
  for (const std::string& path : want) {
    ASSERT_TRUE(listing.count(path)) << path;
    const Listed& e = listing.at(path);
    EXPECT_FALSE(e.deleted) << path;
    EXPECT_EQ(e.size, static_cast<int64_t>(fs::file_size(dir + "/tree/" + path))) << path;
    EXPECT_EQ(Sha(e.index), testkit::Sha256File(dir + "/tree/" + path)) << path;
  }
}

// snapshot: a read-only snapshot shares the leaves of its source, whose
// file removed after the snapshot must not show live there.
// hardlink: every name of a file is live with its data.
// many: the same with names met before and after their inodes, over a walk
// that drops what the list took several times.
INSTANTIATE_TEST_SUITE_P(Kernel, BtrfsMountedTest, ::testing::Values("snapshot", "hardlink", "many"),
                         [](const auto& tp) { return std::string(tp.param); });

// One volume over two devices (data single, metadata mirrored). Both given:
// one volume, each file once, with its bytes. One given: a file on the
// absent device is lost, not read as zeros. The full analysis finds each
// device's superblock and loose copies of the mirrored leaves on both: the
// second device adds nothing to the volume the first lists.
struct TwoDevCase {
  const char* given;  // "both", "a.img" or "b.img"
  bool full;
};

void PrintTo(const TwoDevCase& c, std::ostream* os) { *os << c.given << (c.full ? " full" : " fast"); }

class BtrfsTwoDeviceTest : public BtrfsKernelTest, public ::testing::WithParamInterface<TwoDevCase> {
 protected:
  void SetUp() override {
    BtrfsKernelTest::SetUp();
    saved = AnalyseSettings;
    AnalyseSettings.FullAnalyse = GetParam().full;
    AnalyseSettings.SearchTargets = 1u << stBtrfs;
  }
  void TearDown() override {
    AnalyseSettings = saved;
    BtrfsKernelTest::TearDown();
  }
  // The full analysis runs through the engine's own reader.
  TBtrfs& Reader() { return GetParam().full ? services.btrfs() : btrfs; }
  void AnalyseDrive(int32_t n) {
    if (GetParam().full) general.AnalyseSystem(n);
    else btrfs.AnalyseSystem(n);
  }
  // Checks the listing of the drive that holds every file: 20 files, each
  // once and live, whole or (on an absent device) counted lost.
  void CheckListing(const std::map<std::string, std::string>& want, int32_t holder, int& whole, int& lost) {
    whole = lost = 0;
    for (const TFile& f : files.List) EXPECT_EQ(f.FileInfo.aDriveNumber, holder) << f.FileInfo.strName;
    int listed = 0;
    for (const auto& [path, e] : Listing(holder)) {
      if (e.folder) continue;
      ++listed;
      ASSERT_TRUE(want.count(path)) << path;
      EXPECT_FALSE(e.deleted) << path;
      const TFile f = files.List[e.index];
      std::vector<uint8_t> data;
      general.LastUnreadBytes = 0;
      Reader().GetFileData(drives.Get(f.FileInfo.aDriveNumber), data, f, 0, f.FileInfo.aSize, 0);
      if (general.LastUnreadBytes == 0) {
        EXPECT_EQ(testkit::Sha256(data.data(), data.size()), want.at(path)) << path;
        ++whole;
      } else {
        EXPECT_EQ(general.LastUnreadBytes, f.FileInfo.aSize) << path;
        ++lost;
      }
    }
    EXPECT_EQ(listed, 20);
    const auto entries = std::count_if(files.List.begin(), files.List.end(),
                                       [](const TFile& f) { return f.FileInfo.FirstCluster != FC_ROOT; });
    EXPECT_EQ(entries, 20);
  }
  TAnalyseSettings saved;
};

TEST_P(BtrfsTwoDeviceTest, IsOneVolumeAndAnAbsentDeviceLosesItsBytes) {
  const std::string given = GetParam().given;
  const std::string dir = Mounted("twodev");
  ASSERT_FALSE(dir.empty());
  std::map<std::string, std::string> want;
  for (const auto& e : fs::directory_iterator(dir + "/tree"))
    want[e.path().filename().string()] = testkit::Sha256File(e.path().string());
  ASSERT_EQ(want.size(), 20u);
  std::vector<int32_t> added;
  // Each image is known as a Btrfs device before any is analysed, as the
  // program knows the drives it lists.
  for (const char* m : {"a.img", "b.img"})
    if (given == "both" || given == m) added.push_back(AddVolumeImage(dir + "/" + m));
  for (int32_t n : added) {
    ASSERT_TRUE(btrfs.GetDriveInfo(drives.Get(n)));
    drives.Get(n)->FileSystem = fsBtrfs;
  }
  for (int32_t n : added) AnalyseDrive(n);
  for (int32_t n : added)
    EXPECT_EQ(GetParam().full ? drives.Get(n)->FullAnalysed : drives.Get(n)->Analysed, aiFull);
  // Every file lies on the drive analysed first.
  int whole = 0, lost = 0;
  CheckListing(want, added[0], whole, lost);
  if (given == "both") {
    EXPECT_EQ(lost, 0);
    // The first device analysed again lists the volume again: the second,
    // which listed nothing, does not stand in for it.
    AnalyseDrive(added[0]);
    CheckListing(want, added[0], whole, lost);
    EXPECT_EQ(whole, 20);
  } else {
    EXPECT_GT(whole, 0);
    EXPECT_GT(lost, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernel, BtrfsTwoDeviceTest,
                         ::testing::Values(TwoDevCase{"both", false}, TwoDevCase{"a.img", false},
                                           TwoDevCase{"b.img", false}, TwoDevCase{"both", true},
                                           TwoDevCase{"a.img", true}, TwoDevCase{"b.img", true}),
                         [](const auto& tp) {
                           const std::string p = tp.param.given;
                           return (p == "both" ? p : p.substr(0, 1) + "_alone") + (tp.param.full ? "_full" : "");
                         });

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

// --- Compressed extents, holes and moved extents ---------------------------

// Text-like bytes that compress well, from a seeded stream.
std::vector<uint8_t> TextBytes(size_t n, uint32_t seed) {
  static const char* const words[] = {"photo ", "holiday ", "camera ", "summer ", "beach\n", "2021 ",
                                      "IMG_", "family ", "dinner ", "garden "};
  const std::vector<uint8_t> pick = testkit::RandomBytes(n, seed);
  std::vector<uint8_t> out;
  for (size_t i = 0; out.size() < n; ++i) {
    const char* w = words[pick[i % n] % 10];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}

std::vector<uint8_t> Zlib(const std::vector<uint8_t>& in) {
  uLongf n = compressBound(in.size());
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, in.data(), in.size(), 6);
  out.resize(n);
  return out;
}

std::vector<uint8_t> Zstd(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

std::vector<uint8_t> LzoSegment(const uint8_t* p, size_t n) {
  static const bool ready = lzo_init() == LZO_E_OK;
  EXPECT_TRUE(ready);
  static std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  std::vector<uint8_t> out(n + n / 16 + 64 + 3);
  lzo_uint len = 0;
  lzo1x_1_compress(p, n, out.data(), &len, work.data());
  out.resize(len);
  return out;
}

void PutLE32(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(&v[at], &x, 4); }

// The kernel's framing: a total length, then per 4 KiB page of input a
// length and an LZO1X segment; a length that would straddle a 4 KiB
// boundary of the output starts at the boundary, zeros before it.
std::vector<uint8_t> LzoBtrfs(const std::vector<uint8_t>& in, size_t* padded = nullptr) {
  std::vector<uint8_t> out(4);
  for (size_t at = 0; at < in.size(); at += 4096) {
    const std::vector<uint8_t> seg = LzoSegment(in.data() + at, std::min<size_t>(4096, in.size() - at));
    if (4096 - out.size() % 4096 < 4) {
      if (padded && !*padded) *padded = out.size();
      out.resize(out.size() + 4096 - out.size() % 4096, 0);
    }
    out.resize(out.size() + 4);
    PutLE32(out, out.size() - 4, static_cast<uint32_t>(seg.size()));
    out.insert(out.end(), seg.begin(), seg.end());
  }
  PutLE32(out, 0, static_cast<uint32_t>(out.size()));
  return out;
}

// A first page whose LZO segment ends 1 to 3 bytes before the 4 KiB
// boundary, so that the second length must be moved past it.
std::vector<uint8_t> PageEndingAtBoundary() {
  const std::vector<uint8_t> noise = testkit::RandomBytes(4096, 77);
  // A run of one byte, then noise: each byte of noise more lengthens the
  // segment by about one byte.
  for (size_t r = 3900; r <= 4096; ++r) {
    std::vector<uint8_t> page(4096 - r, 'x');
    page.insert(page.end(), noise.begin(), noise.begin() + r);
    const size_t end = 8 + LzoSegment(page.data(), page.size()).size();
    if (end % 4096 >= 4093) return page;
  }
  return {};
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class BtrfsCompressionTest : public BtrfsTest {
 protected:
  // Rewrites the one regular extent of a file compressed with `type`
  // (1 zlib, 2 LZO, 3 zstd) where its raw bytes were, zero-padded to the
  // sector, as the kernel writes a compressed extent.
  static void Compress(btrfs_image::Image& ed, const std::string& name, uint8_t type) {
    const auto xs = ed.Extents(5, ed.Inode(5, name));
    ASSERT_EQ(xs.size(), 1u) << name;
    uint64_t bytenr = 0, diskBytes = 0, ram = 0;
    ed.EditItem(xs[0], [&](uint8_t* p) {
      bytenr = btrfs_image::Get64(p + 21);
      diskBytes = btrfs_image::Get64(p + 29);
      ram = btrfs_image::Get64(p + 8);
    });
    ASSERT_LE(ram, 128u * 1024) << name;
    const std::vector<uint8_t> raw = ed.Read(bytenr, ram);
    std::vector<uint8_t> packed = type == 1 ? Zlib(raw) : type == 2 ? LzoBtrfs(raw) : Zstd(raw);
    packed.resize((packed.size() + 4095) / 4096 * 4096, 0);
    ASSERT_LT(packed.size(), diskBytes) << name;
    ed.Write(bytenr, packed);
    ed.EditItem(xs[0], [&](uint8_t* p) {
      p[16] = type;
      btrfs_image::Put64(p + 29, packed.size());
    });
  }
  std::map<std::string, std::vector<uint8_t>> want;
};

TEST_F(BtrfsCompressionTest, CompressedHoledAndMovedExtentsReadAsBtrfsRestoreReadsThem) {
  const std::string dir = testkit::TempDir("compressed");
  const std::string src = dir + "/src", img = dir + "/c.img";
  const std::vector<uint8_t> boundaryPage = PageEndingAtBoundary();
  ASSERT_FALSE(boundaryPage.empty());
  want["zlib.txt"] = TextBytes(100000, 1);
  want["lzo.txt"] = Concat(boundaryPage, TextBytes(60000, 2));
  want["zstd.txt"] = TextBytes(120000, 3);
  want["offset.txt"] = TextBytes(65536, 4);
  want["three.bin"] = testkit::RandomBytes(5 << 19, 5);
  want["hole.bin"] = testkit::RandomBytes(200000, 6);
  want["plain.bin"] = testkit::RandomBytes(50000, 7);
  fs::create_directories(src);
  for (const auto& [name, bytes] : want) testkit::WriteFile(src + "/" + name, bytes.data(), bytes.size());
  ASSERT_TRUE(testkit::Run("truncate -s 256M " + img + " && mkfs.btrfs -q -f -m single -d single -r " + src + " " +
                           img + " >/dev/null"));
  {
    btrfs_image::Image ed(img);
    ASSERT_TRUE(ed.Open());
    size_t padAt = 0;
    LzoBtrfs(std::vector<uint8_t>(want["lzo.txt"].begin(), want["lzo.txt"].end()), &padAt);
    EXPECT_GT(padAt, 4092u);  // the second length really sits after padding
    Compress(ed, "zlib.txt", 1);
    Compress(ed, "lzo.txt", 2);
    Compress(ed, "zstd.txt", 3);
    // offset.txt maps its bytes from 4 KiB into its (compressed) extent and
    // ends 4 KiB early: the rest of the file is a hole.
    Compress(ed, "offset.txt", 3);
    ed.EditItem(ed.Extents(5, ed.Inode(5, "offset.txt"))[0], [](uint8_t* p) {
      btrfs_image::Put64(p + 37, 4096);
      btrfs_image::Put64(p + 45, 65536 - 4096);
    });
    std::vector<uint8_t>& o = want["offset.txt"];
    o.erase(o.begin(), o.begin() + 4096);
    o.resize(65536, 0);
    // three.bin loses its middle extent (1 MiB at 1 MiB): zeros there.
    const auto three = ed.Extents(5, ed.Inode(5, "three.bin"));
    ASSERT_EQ(three.size(), 3u);
    ed.RemoveItem(three[1]);
    std::fill(want["three.bin"].begin() + (1 << 20), want["three.bin"].begin() + (2 << 20), 0);
    // hole.bin's extent is a hole written as an extent: disk address 0.
    ed.EditItem(ed.Extents(5, ed.Inode(5, "hole.bin"))[0], [](uint8_t* p) {
      btrfs_image::Put64(p + 21, 0);
      btrfs_image::Put64(p + 29, 0);
    });
    want["hole.bin"].assign(200000, 0);
  }
  // btrfs restore reads the edited image as the reader must.
  const std::string out = dir + "/restored";
  fs::create_directories(out);
  ASSERT_TRUE(testkit::Run("btrfs restore " + img + " " + out + " >/dev/null 2>&1"));
  for (const auto& [name, bytes] : want)
    EXPECT_EQ(testkit::Sha256File(out + "/" + name), testkit::Sha256(bytes.data(), bytes.size())) << "restore " << name;

  const int32_t n = Analyse(img);
  const auto listing = Listing(n);
  for (const auto& [name, bytes] : want) {
    ASSERT_TRUE(listing.count(name)) << name;
    const std::vector<uint8_t> got = ReadAll(listing.at(name).index);
    EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(bytes.data(), bytes.size())) << name;
    // Odd pieces cross segment, page and extent boundaries.
    const std::vector<uint8_t> odd = ReadAll(listing.at(name).index, 12345);
    EXPECT_EQ(odd, bytes) << name;
  }
  const TFile zstd = files.List[listing.at("zstd.txt").index];
  EXPECT_LT(btrfs.GetSizeOnDisk(zstd), 120000 / 2);  // the compressed size
  EXPECT_EQ(btrfs.GetSizeOnDisk(files.List[listing.at("hole.bin").index]), 0);

  // A decoded size of 1 GiB is refused, not allocated: the file reads as zeros.
  {
    btrfs_image::Image ed(img);
    ASSERT_TRUE(ed.Open());
    ed.EditItem(ed.Extents(5, ed.Inode(5, "zstd.txt"))[0], [](uint8_t* p) { btrfs_image::Put64(p + 8, 1ULL << 30); });
  }
  TBtrfs fresh;
  Btrfs = &fresh;
  std::vector<uint8_t> data;
  // The sector cache may hold the old leaf; a second drive of the same file reads afresh.
  const int32_t m = AddVolumeImage(img);
  fresh.AnalyseSystem(m);
  const auto again = Listing(m);
  fresh.GetFileData(drives.Get(m), data, files.List[again.at("zstd.txt").index], 0, 120000, 0);
  ASSERT_EQ(data.size(), 120000u);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(BtrfsCompressionTest, CompressedInlineExtentsReadBack) {
  const std::string dir = testkit::TempDir("inline");
  const std::string src = dir + "/src", img = dir + "/i.img";
  const char* names[] = {"zlib.txt", "lzo.txt", "zstd.txt"};
  fs::create_directories(src);
  for (int i = 0; i < 3; ++i) {
    want[names[i]] = TextBytes(1800, 20 + i);
    testkit::WriteFile(src + "/" + names[i], want[names[i]].data(), want[names[i]].size());
  }
  ASSERT_TRUE(testkit::Run("truncate -s 256M " + img + " && mkfs.btrfs -q -f -m single -d single -r " + src + " " +
                           img + " >/dev/null"));
  {
    btrfs_image::Image ed(img);
    ASSERT_TRUE(ed.Open());
    for (int i = 0; i < 3; ++i) {
      const auto xs = ed.Extents(5, ed.Inode(5, names[i]));
      ASSERT_EQ(xs.size(), 1u);
      std::vector<uint8_t> item = ed.ItemBytes(xs[0]);
      ASSERT_EQ(item[20], 0) << "inline";
      const std::vector<uint8_t> raw(item.begin() + 21, item.end());
      const std::vector<uint8_t> packed = i == 0 ? Zlib(raw) : i == 1 ? LzoBtrfs(raw) : Zstd(raw);
      item.resize(21);
      item[16] = static_cast<uint8_t>(i + 1);
      item.insert(item.end(), packed.begin(), packed.end());
      ed.ResizeItem(xs[0], item);
    }
  }
  const std::string out = dir + "/restored";
  fs::create_directories(out);
  ASSERT_TRUE(testkit::Run("btrfs restore " + img + " " + out + " >/dev/null 2>&1"));
  const int32_t n = Analyse(img);
  const auto listing = Listing(n);
  for (const char* name : names) {
    EXPECT_EQ(testkit::ReadFile(out + "/" + name), want[name]) << "restore " << name;
    ASSERT_TRUE(listing.count(name));
    EXPECT_EQ(ReadAll(listing.at(name).index), want[name]) << name;
    EXPECT_EQ(ReadAll(listing.at(name).index, 333), want[name]) << name;
  }
}

// Tree nodes and superblocks carry a crc32c of their bytes. A node whose
// first copy fails it is read from the other copy of its DUP chunk; one
// whose copies all fail it is unreadable (nothing of it listed, the drive's
// record tells it as a problem), never read as it lies. A superblock that
// fails it gives way to a copy; a volume checksummed otherwise is read
// unchecked, and its record says so.
struct ChecksumCase {
  const char* name;
  const char* mkfs;       // further mkfs.btrfs options
  std::vector<int> flip;  // copies of the file tree's leaf with a byte flipped
  bool flipSuper;         // a byte of the main superblock's label flipped
  bool listed;            // every file listed live, byte-exact
  const char* note;       // a piece of the drive's note, "" for none
  bool problem;
};
void PrintTo(const ChecksumCase& c, std::ostream* os) { *os << c.name; }

class BtrfsChecksumTest : public BtrfsTest, public ::testing::WithParamInterface<ChecksumCase> {};

TEST_P(BtrfsChecksumTest, ANodeThatFailsItsChecksumIsReadFromItsCopyOrNotAtAll) {
  const ChecksumCase c = GetParam();
  const std::string dir = testkit::TempDir("csum");
  const std::string src = dir + "/src", img = dir + "/c.img";
  fs::create_directories(src);
  std::map<std::string, std::string> want;
  for (int i = 1; i <= 4; ++i) {
    const std::vector<uint8_t> b = testkit::RandomBytes(static_cast<size_t>(i) * 5000 + 123, 70 + i);
    const std::string name = "f" + std::to_string(i) + ".bin";
    testkit::WriteFile(src + "/" + name, b.data(), b.size());
    want[name] = testkit::Sha256(b.data(), b.size());
  }
  // A fresh volume id each run (no -U).
  ASSERT_TRUE(testkit::Run("truncate -s 256M " + img + " && mkfs.btrfs -q -f -L csumtest -m dup -d single " +
                           c.mkfs + " -r " + src + " " + img + " >/dev/null"));
  {
    btrfs_image::Image ed(img);
    ASSERT_TRUE(ed.Open());
    const uint64_t leaf = ed.TreeRoot(5);
    ASSERT_GT(leaf, 0u);
    const btrfs_image::Image::Chunk* chunk = nullptr;
    for (const auto& ch : ed.Chunks())
      if (ch.logical <= leaf && leaf < ch.logical + ch.length) chunk = &ch;
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->offsets.size(), 2u) << "DUP";
    std::vector<uint64_t> places;
    for (int k : c.flip) places.push_back(chunk->offsets[static_cast<size_t>(k)] + (leaf - chunk->logical) + 15000);
    if (c.flipSuper) places.push_back(65536 + 299);
    FILE* f = std::fopen(img.c_str(), "r+b");
    ASSERT_TRUE(f);
    for (uint64_t at : places) {
      std::fseek(f, static_cast<long>(at), SEEK_SET);
      const int b = std::fgetc(f);
      std::fseek(f, static_cast<long>(at), SEEK_SET);
      std::fputc(b ^ 0x5A, f);
    }
    std::fclose(f);
  }
  const int32_t n = Analyse(img);
  PDriveInfo d = drives.Get(n);
  EXPECT_EQ(d->VolumeName, "csumtest");
  const auto listing = Listing(n);
  for (const auto& [name, sha] : want) {
    const bool live = listing.count(name) && !files.List[listing.at(name).index].FileInfo.blnDeleted;
    EXPECT_EQ(live, c.listed) << name;
    if (live) {
      EXPECT_EQ(Sha(listing.at(name).index), sha) << name;
    }
    // What the lost leaf held is not shown as a deleted file either.
    if (!c.listed) {
      EXPECT_FALSE(listing.count(name)) << name;
    }
  }
  std::string notes;
  bool problem = false;
  for (const TDrives::TOpenNote& note : drives.OpenNotes) {
    notes += note.Text + "\n";
    problem = problem || note.Problem;
  }
  if (*c.note) EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
  else EXPECT_EQ(notes, "");
  EXPECT_EQ(problem, c.problem) << notes;
}

INSTANTIATE_TEST_SUITE_P(
    Copies, BtrfsChecksumTest,
    ::testing::Values(ChecksumCase{"whole", "", {}, false, true, "", false},
                      ChecksumCase{"first_copy_bad", "", {0}, false, true, "", false},
                      ChecksumCase{"second_copy_bad", "", {1}, false, true, "", false},
                      ChecksumCase{"both_copies_bad", "", {0, 1}, false, false, "fail their checksum", true},
                      ChecksumCase{"main_superblock_bad", "", {}, true, true, "", false},
                      ChecksumCase{"xxhash_unchecked", "--csum xxhash", {}, false, true, "by xxhash64", false}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(BtrfsTest, ACancelledAnalysisStaysPartial) {
  const std::string img = Image("default");
  const int32_t n = AddVolumeImage(img);
  // Messages are pumped at most every 50 ms: wait for the next pump, which
  // comes with the first node read, and cancel there.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  SetProcessMessagesHook([&] { AnalyseRunning = false; });
  double last = -1;
  OnAnalyseProgressChanged = [&](double v) { last = v; };
  btrfs.AnalyseSystem(n);
  OnAnalyseProgressChanged = nullptr;
  EXPECT_EQ(drives.Get(n)->Analysed, aiPartial);
  EXPECT_LT(last, 1.0);
  EXPECT_LT(files.Count(), 10);
}

// --- Several devices -------------------------------------------------------

struct RaidCase {
  const char* variant;
  int members;
  TRaidType widest;
};
void PrintTo(const RaidCase& c, std::ostream* os) { *os << c.variant; }

class BtrfsRaidTest : public BtrfsTest, public ::testing::WithParamInterface<RaidCase> {
 protected:
  // Every node a ROOT_ITEM of the root tree names, read through the chunk
  // map: each must carry its own address. Returns how many were read.
  int CheckTreeRoots(PDriveInfo d) {
    const int64_t size = d->BtrfsInfo.NodeSize;
    std::vector<uint8_t> node(size);
    EXPECT_EQ(btrfs.ReadLogical(d, node.data(), d->BtrfsInfo.Root, size), size);
    btrfs::TNodeHeader h;
    EXPECT_TRUE(btrfs::ReadNodeHeader(node, 0, h));
    EXPECT_EQ(h.LogicalAddress, d->BtrfsInfo.Root);
    EXPECT_EQ(h.FSUUID, d->BtrfsInfo.UUID);
    btrfs::TItems items;
    btrfs::ReadItems(node, 0, h, items);
    int read = 0;
    for (const btrfs::TItem& it : items) {
      int64_t root = 0;
      if (it.Key.ItemType != btrfs::itRootItem || !btrfs::ReadRootItem(it.Data, root)) continue;
      std::vector<uint8_t> child(size);
      btrfs.ReadLogical(d, child.data(), root, size);
      btrfs::TNodeHeader c;
      EXPECT_TRUE(btrfs::ReadNodeHeader(child, 0, c));
      EXPECT_EQ(c.LogicalAddress, root) << "tree " << it.Key.ObjectID;
      EXPECT_EQ(c.FSUUID, d->BtrfsInfo.UUID);
      ++read;
    }
    return read;
  }
};

TEST_P(BtrfsRaidTest, MapsChunksOverEveryMemberAndReadsWithOneAbsent) {
  const RaidCase c = GetParam();
  const std::string dir = Image(c.variant);
  std::string members;
  for (int i = 1; i <= c.members; ++i) {
    const std::string m = dir + "/m" + std::to_string(i) + ".img";
    members += " " + testkit::ShellQuote(m);
    // As the drive list describes every drive it lists.
    ASSERT_TRUE(btrfs.GetDriveInfo(drives.Get(AddVolumeImage(m))));
  }
  PDriveInfo d = drives.Get(0);
  EXPECT_EQ(d->BtrfsInfo.DevCount, c.members);
  btrfs.ReadChunkTree(d);
  EXPECT_EQ(ReaderChunks(d), DumpTreeChunks("--noscan" + members));

  ASSERT_TRUE(btrfs.HasRaidInfo(d));
  const TRaidInfo& r = d->RaidInfo;
  EXPECT_EQ(r.RaidType, c.widest);
  ASSERT_EQ(static_cast<int>(r.Disks.size()), c.members);
  // The members in the order the layout reads them: the stripes of the
  // first widest chunk, its parity devices moved to the front.
  const TBtrfsChunk* widest = nullptr;
  for (const TBtrfsChunk& ch : d->BtrfsInfo.Chunks)
    if (!widest || ch.Items.size() > widest->Items.size()) widest = &ch;
  std::vector<int64_t> devices;
  for (const TBtrfsChunkItem& s : widest->Items) devices.push_back(s.DeviceID);
  if (c.widest == rt5) std::rotate(devices.begin(), devices.end() - 1, devices.end());
  if (c.widest == rt6) std::rotate(devices.begin(), devices.end() - 2, devices.end());
  for (int i = 0; i < c.members; ++i) {
    // Device k is the k-th image, drive k - 1; device 1 is the drive itself.
    const bool self = devices[i] == 1;
    EXPECT_EQ(r.Disks[i].IsParentDrive, self) << i;
    EXPECT_EQ(r.Disks[i].DriveNumber, self ? -1 : devices[i] - 1) << i;
  }
  bool canEdit = true;
  d->FileSystem = fsBtrfs;
  EXPECT_TRUE(TDrives::HasRaidInfo(d, canEdit));
  EXPECT_FALSE(canEdit);

  EXPECT_GE(CheckTreeRoots(d), 4);
  // The first 4 MiB of metadata, whole and with one member absent.
  const TBtrfsChunk* meta = nullptr;
  for (const TBtrfsChunk& ch : d->BtrfsInfo.Chunks)
    if (ch.AddressVirtual <= d->BtrfsInfo.Root && d->BtrfsInfo.Root < ch.AddressVirtual + ch.Size) meta = &ch;
  ASSERT_TRUE(meta);
  const int64_t span = std::min<int64_t>(meta->Size, 4 << 20);
  std::vector<uint8_t> whole(span), degraded(span);
  ASSERT_EQ(btrfs.ReadLogical(d, whole.data(), meta->AddressVirtual, span), span);
  drives.Get(c.members - 1)->BtrfsInfo.DevItem.ID = -1;
  ASSERT_EQ(btrfs.ReadLogical(d, degraded.data(), meta->AddressVirtual, span), span);
  EXPECT_TRUE(whole == degraded);
  EXPECT_GE(CheckTreeRoots(d), 4);
  btrfs.AnalyseSystem(0);
  EXPECT_EQ(d->Analysed, aiFull);
}

INSTANTIATE_TEST_SUITE_P(Members, BtrfsRaidTest,
                         ::testing::Values(RaidCase{"raid5", 3, rt5}, RaidCase{"raid5m", 3, rt5},
                                           RaidCase{"raid6", 4, rt6}, RaidCase{"raid10", 4, rt10}),
                         [](const auto& tp) { return std::string(tp.param.variant); });

}  // namespace

}  // namespace qmt_btrfs_test
