// The APFS reader on containers written by the test generator (two volumes,
// every kind of file, older tree versions) and on a container made by
// mkapfs, checked against fsapfsinfo and the sleuthkit tools; and the rules
// of objects, nodes, maps and superblock copies on structures built by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <tuple>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uLanguage.h"
#include "filesystems/special/apfs/e_uAPFS.h"
#include "tests/filesystems/special/apfs/apfs_gen.h"
#include "tests/filesystems/special/apfs/apfs_read.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_apfs_test {

namespace {

using apfs_gen::Bytes;
using apfs_gen::File;
using apfs_gen::Folder;
using apfs_gen::Named;
using apfs_gen::Run;

// A file whose bytes between runs are holes.
File Sparse(const std::string& name, uint64_t oid, size_t size, std::vector<Run> runs, uint32_t seed) {
  File f = Named(name, oid, 2, size, seed);
  Bytes kept(size, 0);
  for (const Run& r : runs) std::memcpy(kept.data() + r.offset, f.data.data() + r.offset, r.length);
  f.data = kept;
  f.runs = std::move(runs);
  return f;
}

// The first volume's files: one of each kind the reader must tell apart.
std::vector<File> MainFiles() {
  std::vector<File> v;
  v.push_back(Named("contiguous.jpg", 100, 2, 50000, 1));
  File frag = Named("fragmented.bin", 101, 2, 5 * 4096 + 17, 2);
  frag.runs = {{0, 8192}, {8192, 4096}, {12288, 2 * 4096 + 17}};
  v.push_back(frag);
  v.push_back(Sparse("sparse.dat", 102, 10 * 4096, {{0, 4096}, {3 * 4096, 2 * 4096}, {8 * 4096, 2 * 4096}}, 3));
  v.push_back(Named("empty.txt", 103, 2, 0, 4));
  v.push_back(Named("a", 104, 2, 10, 5));
  v.push_back(Named("Фото — 写真.png", 105, 2, 3000, 6));
  v.push_back(Named("report-dead.doc", 106, 2, 700, 7));
  // A deep chain of folders with a file at the bottom.
  uint64_t parent = 2;
  for (int i = 0; i < 12; ++i) {
    v.push_back(Folder("level" + std::to_string(i), 200 + i, parent));
    parent = 200 + i;
  }
  v.push_back(Named("deep.txt", 300, parent, 123, 8));
  // A name only the directory record carries.
  File bare = Named("from-record.txt", 301, 2, 64, 9);
  bare.nameField = false;
  v.push_back(bare);
  v.push_back(Folder(".Trashes", 302, 2));
  // Enough small files that the tree needs several leaves.
  v.push_back(Folder("many", 400, 2));
  for (int i = 0; i < 60; ++i) v.push_back(Named("f" + std::to_string(i) + ".txt", 500 + i, 400, 100 + i, 100 + i));
  return v;
}

std::string Path(const File& f, const std::vector<File>& all, const std::string& volume) {
  std::string p = f.name;
  uint64_t parent = f.parent;
  for (int guard = 0; parent != 2 && guard < 64; ++guard) {
    auto it = std::find_if(all.begin(), all.end(), [&](const File& x) { return x.oid == parent; });
    if (it == all.end()) break;
    p = it->name + "/" + p;
    parent = it->parent;
  }
  return volume + "/" + p;
}

class APFSTest : public testkit::EngineTest {
 protected:
  int32_t AddImage(const Bytes& image, const std::string& name) {
    const std::string dir = testkit::TempDir("apfs");
    const std::string path = dir + "/" + name;
    testkit::WriteFile(path, image.data(), image.size());
    const int32_t n = AddVolumeImage(path);
    drives.Get(n)->FileSystem = fsAPFS;
    return n;
  }
  int32_t Analyse(const Bytes& image, const std::string& name = "c.img") {
    const int32_t n = AddImage(image, name);
    services.apfs().AnalyseSystem(n);
    return n;
  }
  Bytes ReadAll(const TFile& f) { return ReadAllAPFS(services.apfs(), drives, f); }
  TAPFS& apfs() { return services.apfs(); }
};

apfs_gen::Options TwoVolumes() {
  apfs_gen::Options o;
  o.blocks = 2048;
  apfs_gen::Volume a;
  a.name = "Photos";
  a.files = MainFiles();
  a.leafBytes = 1500;
  // An older root version still lists a file the newest tree lacks.
  std::vector<File> old = a.files;
  old.push_back(Named("removed.jpg", 900, 2, 9000, 77));
  a.older.push_back(old);
  apfs_gen::Volume b;
  b.name = "";
  b.files = {Named("second.txt", 100, 2, 4200, 11)};
  o.volumes = {a, b};
  return o;
}

TEST_F(APFSTest, ListsEveryVolumeAndFileWithItsBytes) {
  apfs_gen::Options o = TwoVolumes();
  const Bytes image = apfs_gen::Builder(o).Build();
  const int32_t n = Analyse(image);
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  ASSERT_EQ(drives.Get(n)->APFSInfo.Volumes.size(), 2u);
  const auto listing = Listing(n);
  // The second volume has no name: it is listed under the numbered text.
  const std::string second = FormatLanguageText(LanguageText(e_Drives, 21), std::string("1"));
  ASSERT_TRUE(listing.count("Photos")) << "first volume";
  ASSERT_TRUE(listing.count(second)) << second;
  std::vector<std::tuple<std::string, const File*>> expected;
  for (const File& f : o.volumes[0].files) expected.push_back({Path(f, o.volumes[0].files, "Photos"), &f});
  expected.push_back({second + "/second.txt", &o.volumes[1].files[0]});
  for (const auto& [path, f] : expected) {
    SCOPED_TRACE(path);
    auto it = listing.find(path);
    ASSERT_NE(it, listing.end());
    EXPECT_FALSE(it->second.deleted);
    EXPECT_EQ(it->second.folder, f->dir);
    if (f->dir) continue;
    EXPECT_EQ(it->second.size, static_cast<int64_t>(f->data.size()));
    const TFile& found = files.List[static_cast<size_t>(it->second.index)];
    EXPECT_EQ(testkit::Sha256(ReadAll(found).data(), f->data.size()), testkit::Sha256(f->data.data(), f->data.size()));
    EXPECT_NEAR(found.FileInfo.TimeStamp.dtModified, UnixToDateTime(1600000100), 1e-6);
  }
  // Only in the older tree: listed, as deleted, with its bytes.
  auto removed = listing.find("Photos/removed.jpg");
  ASSERT_NE(removed, listing.end());
  EXPECT_TRUE(removed->second.deleted);
  const Bytes want = apfs_gen::Pattern(9000, 77);
  const Bytes got = ReadAll(files.List[static_cast<size_t>(removed->second.index)]);
  EXPECT_EQ(got, want);
  // Live files also present in the older tree are not listed twice.
  EXPECT_EQ(listing.size(), expected.size() + 5);  // two volume roots, their private folders, the removed file
}

TEST_F(APFSTest, TrashFolderGetsTheRecycleBinIcon) {
  StandardIcons.RecycleBin = 42;
  const int32_t n = Analyse(apfs_gen::Builder(TwoVolumes()).Build());
  const auto listing = Listing(n);
  ASSERT_TRUE(listing.count("Photos/.Trashes"));
  EXPECT_EQ(files.List[static_cast<size_t>(listing.at("Photos/.Trashes").index)].FileInfo.IconIndex, 42);
  EXPECT_NE(files.List[static_cast<size_t>(listing.at("Photos/many").index)].FileInfo.IconIndex, 42);
  StandardIcons.RecycleBin = -1;
}

TEST_F(APFSTest, FileNumbersAreUniqueOverTheDrive) {
  const int32_t n = Analyse(apfs_gen::Builder(TwoVolumes()).Build());
  const TAPFSInfo& a = drives.Get(n)->APFSInfo;
  std::set<int64_t> numbers;
  size_t count = 0;
  for (const TAPFSVolume& v : a.Volumes)
    for (const TAPFSID& id : v.IDs) {
      numbers.insert(id.NewID);
      ++count;
    }
  EXPECT_EQ(numbers.size(), count);
  // The first object numbered is the first volume's root folder.
  EXPECT_EQ(a.Volumes[0].IDs.front().ObjectID, 2);
  EXPECT_EQ(a.Volumes[0].IDs.front().NewID, 0);
  EXPECT_EQ(*numbers.rbegin(), static_cast<int64_t>(count) - 1);
}

// Three versions of the root: the newest tree's files are live, those only
// the two older ones hold are deleted.
TEST_F(APFSTest, OlderTreeVersionsGiveDeletedFiles) {
  apfs_gen::Options o;
  apfs_gen::Volume v;
  v.name = "v";
  v.files = {Named("now.txt", 100, 2, 10, 1)};
  v.older = {{Named("first.txt", 101, 2, 10, 2), Named("now.txt", 100, 2, 10, 1)},
             {Named("second.txt", 102, 2, 10, 3)}};
  o.volumes = {v};
  const auto listing = Listing(Analyse(apfs_gen::Builder(o).Build()));
  struct Row {
    const char* path;
    bool deleted;
  };
  for (const Row& r : {Row{"v/now.txt", false}, Row{"v/first.txt", true}, Row{"v/second.txt", true}}) {
    SCOPED_TRACE(r.path);
    ASSERT_TRUE(listing.count(r.path));
    EXPECT_EQ(listing.at(r.path).deleted, r.deleted);
  }
  EXPECT_EQ(listing.size(), 5u);  // with the root and its private folder
}

// More tree nodes than one object-map leaf holds: the map is an index
// node (fixed-size entries whose values are 8-byte child blocks) over leaves.
TEST_F(APFSTest, ObjectMapOverAnIndexNode) {
  apfs_gen::Options o;
  o.blocks = 4096;
  apfs_gen::Volume v;
  v.name = "v";
  v.leafBytes = 300;
  for (int i = 0; i < 400; ++i) v.files.push_back(Named("file" + std::to_string(i) + ".txt", 100 + i, 2, 1 + i, i));
  o.volumes = {v};
  const auto listing = Listing(Analyse(apfs_gen::Builder(o).Build()));
  EXPECT_EQ(listing.size(), 402u);  // with the root and its private folder
  for (int i : {0, 199, 399}) {
    SCOPED_TRACE(i);
    auto it = listing.find("v/file" + std::to_string(i) + ".txt");
    ASSERT_NE(it, listing.end());
    EXPECT_EQ(ReadAll(files.List[static_cast<size_t>(it->second.index)]), apfs_gen::Pattern(1 + i, i));
  }
}

// Child pointers that are block numbers (tree flag 16) are walked without
// the object map; an inode whose name neither it nor a directory record
// carries is not listed.
TEST_F(APFSTest, PhysicalTreeAndNamelessInode) {
  apfs_gen::Options o;
  apfs_gen::Volume v;
  v.name = "v";
  v.physical = true;
  v.leafBytes = 300;
  for (int i = 0; i < 20; ++i) v.files.push_back(Named("p" + std::to_string(i), 100 + i, 2, 50, i));
  File nameless = Named("nameless", 200, 2, 10, 1);
  nameless.nameField = false;
  nameless.dirRecord = false;
  v.files.push_back(nameless);
  o.volumes = {v};
  const auto listing = Listing(Analyse(apfs_gen::Builder(o).Build()));
  EXPECT_EQ(listing.size(), 22u);  // with the root and its private folder
  EXPECT_TRUE(listing.count("v/p0"));
  EXPECT_TRUE(listing.count("v/p19"));
  EXPECT_FALSE(listing.count("v/nameless"));
}

// A volume superblock 1 MiB into a disk with no container superblock in
// front of it: the physical objects behind it place the container.
TEST_F(APFSTest, LooseVolumeSuperblockIsPlacedByTheVote) {
  Bytes disk(1 << 20, 0);
  const Bytes container = apfs_gen::Builder(TwoVolumes()).Build();
  disk.insert(disk.end(), container.begin(), container.end());
  std::fill(disk.begin() + (1 << 20), disk.begin() + (1 << 20) + 4096, 0);  // no container superblock
  const int32_t parent = AddImage(disk, "disk.img");
  // The first volume's superblock, where the generator put it.
  int64_t sector = -1;
  for (size_t b = (1 << 20); b < disk.size(); b += 4096)
    if (std::memcmp(disk.data() + b + 32, "APSB", 4) == 0) {
      sector = static_cast<int64_t>(b / 512);
      break;
    }
  ASSERT_GT(sector, 0);
  TDriveInfo loose;
  loose.BytesPerSector = 512;
  ASSERT_TRUE(apfs().GetDriveInfo(&loose, TBytesView(disk).Sub(sector * 512, 4096), 0));
  ASSERT_TRUE(loose.APFSInfo.IsContainerBroken);
  ASSERT_TRUE(apfs().GetDriveInfoVolume(drives.Get(parent), &loose, sector));
  EXPECT_EQ(loose.FirstSector, 2048);
  EXPECT_EQ(loose.APFSInfo.BlockSize, 4096u);
  EXPECT_EQ(loose.APFSInfo.Volumes[0].SuperBlockSector, sector - 2048);
}

// Copies in a descriptor area described by a mapping tree are read from its
// leaf root only: a root that is an index node gives no copy but block 0's.
TEST_F(APFSTest, MappedDescriptorAreaWithAnIndexRootGivesNoCopies) {
  apfs_gen::Options o = TwoVolumes();
  o.copies = {20, 21};
  Bytes image = apfs_gen::Builder(o).Build();
  int64_t indexRoot = -1;
  for (size_t b = 0; b < image.size() / 4096; ++b)
    if (image[b * 4096 + 24] == 2 && image[b * 4096 + 28] == 14 && image[b * 4096 + 34] == 1) {
      indexRoot = static_cast<int64_t>(b);
      break;
    }
  ASSERT_GE(indexRoot, 0);
  apfs_gen::Put32(image, 104, 0x80000000u | 4);
  apfs_gen::Put64(image, 112, static_cast<uint64_t>(indexRoot));
  const int32_t n = AddImage(image, "c.img");
  TAPFS::TChpDataAreas copies;
  uint32_t bs = 0;
  apfs().GetSuperblockCopies(drives.Get(n), bs, copies);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].SectorNumber, 0);
}

TEST_F(APFSTest, CancellingDuringTheSecondVolumeKeepsTheFirst) {
  const Bytes image = apfs_gen::Builder(TwoVolumes()).Build();
  const int32_t n = AddImage(image, "c.img");
  // Cancelled as the second volume's root entry is added.
  files.OnAdded = [&](int32_t k) {
    const TFile& f = files.List[static_cast<size_t>(k)];
    if (f.ParentCluster == FC_ROOT && f.FileInfo.strName != "Photos") AnalyseRunning = false;
  };
  apfs().AnalyseSystem(n);
  files.OnAdded = nullptr;
  EXPECT_EQ(drives.Get(n)->Analysed, aiPartial);
  const auto listing = Listing(n);
  EXPECT_TRUE(listing.count("Photos/contiguous.jpg"));
  const std::string second = FormatLanguageText(LanguageText(e_Drives, 21), std::string("1"));
  EXPECT_FALSE(listing.count(second + "/second.txt"));
}

// ---------------------------------------------------------------- file data

TEST_F(APFSTest, DataPiecesHoldExactlyTheBytesAsked) {
  apfs_gen::Options o = TwoVolumes();
  const int32_t n = Analyse(apfs_gen::Builder(o).Build());
  const auto listing = Listing(n);
  const File& sparse = o.volumes[0].files[2];
  const File& big = o.volumes[0].files[0];
  struct Row {
    const char* path;
    const File* source;
    int64_t start, size;
  };
  const Row rows[] = {
      {"Photos/contiguous.jpg", &big, 0, 100},            // never the rest of the block
      {"Photos/contiguous.jpg", &big, 5000, 9000},        // from the middle of a block on
      {"Photos/contiguous.jpg", &big, 49990, 4096},       // the tail only
      {"Photos/sparse.dat", &sparse, 4096 - 10, 20},      // across the edge of the first gap
      {"Photos/sparse.dat", &sparse, 2 * 4096, 4096},     // inside a gap: zeros
      {"Photos/sparse.dat", &sparse, 7 * 4096, 2 * 4096}, // second gap into the last run
      {"Photos/fragmented.bin", &o.volumes[0].files[1], 8000, 6000},  // over two fragments
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.path) + " @" + std::to_string(r.start));
    const TFile& f = files.List[static_cast<size_t>(listing.at(r.path).index)];
    Bytes piece;
    apfs().GetFileData(drives.Get(n), piece, f, r.start, r.size, 0);
    const int64_t want = std::min<int64_t>(r.size, static_cast<int64_t>(r.source->data.size()) - r.start);
    ASSERT_EQ(static_cast<int64_t>(piece.size()), want);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), r.source->data.begin() + r.start));
  }
}

TEST_F(APFSTest, HolesAddNothingToTheSizeOnDisk) {
  apfs_gen::Options o = TwoVolumes();
  const int32_t n = Analyse(apfs_gen::Builder(o).Build());
  const auto listing = Listing(n);
  const TFile& sparse = files.List[static_cast<size_t>(listing.at("Photos/sparse.dat").index)];
  EXPECT_EQ(apfs().GetSizeOnDisk(sparse), 5 * 4096);
  // Two gaps become two hole extents.
  int holes = 0;
  for (const TAPFS::TExtent& e : apfs().LastDataExtents()) holes += e.Block == 0;
  EXPECT_EQ(holes, 2);
  const TFile& empty = files.List[static_cast<size_t>(listing.at("Photos/empty.txt").index)];
  Bytes piece{1, 2, 3};
  apfs().GetFileData(drives.Get(n), piece, empty, 0, 100, 0);
  EXPECT_TRUE(piece.empty());
  EXPECT_EQ(apfs().GetSizeOnDisk(empty), 0);
}

TEST_F(APFSTest, SavingAFileReadsItsExtentNodesOnce) {
  apfs_gen::Options o;
  o.blocks = 1024;
  apfs_gen::Volume v;
  v.name = "v";
  File big = Named("big.bin", 100, 2, 600000, 5);
  big.runs = {{0, 204800}, {204800, 395200}};
  v.files = {big};
  o.volumes = {v};
  const int32_t n = Analyse(apfs_gen::Builder(o).Build());
  const TFile& f = files.List[static_cast<size_t>(Listing(n).at("v/big.bin").index)];
  const uint64_t before = apfs().ExtentLoads;
  EXPECT_EQ(ReadAll(f), big.data);
  EXPECT_EQ(apfs().ExtentLoads, before + 1);
}

// The extent cache belongs to a drive by its id: a second drive whose file
// carries the same number is read from its own extents.
TEST_F(APFSTest, ExtentCacheIsKeyedByTheDrive) {
  auto one = [](uint32_t seed) {
    apfs_gen::Options o;
    apfs_gen::Volume v;
    v.name = "v";
    v.files = {Named("x.bin", 100, 2, 9000, seed)};
    o.volumes = {v};
    return apfs_gen::Builder(o).Build();
  };
  const int32_t a = Analyse(one(1), "a.img");
  const int32_t b = Analyse(one(2), "b.img");
  const TFile& fa = files.List[static_cast<size_t>(Listing(a).at("v/x.bin").index)];
  const TFile& fb = files.List[static_cast<size_t>(Listing(b).at("v/x.bin").index)];
  ASSERT_EQ(fa.FileInfo.FirstCluster, fb.FileInfo.FirstCluster);
  EXPECT_EQ(ReadAll(fa), apfs_gen::Pattern(9000, 1));
  EXPECT_EQ(ReadAll(fb), apfs_gen::Pattern(9000, 2));
}

// ---------------------------------------------------------------- container

TEST_F(APFSTest, OlderSuperblockCopyIsUsedWhenTheNewestNamesNoVolume) {
  apfs_gen::Options o = TwoVolumes();
  o.xid = 5;
  o.copies = {7, 6, 6};
  o.noVolumes = {7};
  const int32_t n = AddImage(apfs_gen::Builder(o).Build(), "c.img");
  TAPFS::TChpDataAreas copies;
  uint32_t bs = 0;
  apfs().GetSuperblockCopies(drives.Get(n), bs, copies);
  ASSERT_EQ(copies.size(), 3u);  // the two copies of transaction 6 count once
  EXPECT_EQ(copies[0].ID, 7);
  EXPECT_EQ(copies[1].ID, 6);
  EXPECT_EQ(copies[2].ID, 5);
  ASSERT_TRUE(apfs().GetDriveInfo(drives.Get(n)));
  EXPECT_EQ(drives.Get(n)->APFSInfo.Volumes.size(), 2u);
  EXPECT_EQ(drives.Get(n)->VolumeName, "Photos");
}

TEST_F(APFSTest, SuperblockRules) {
  const Bytes good = apfs_gen::Builder(TwoVolumes()).Build();
  struct Row {
    const char* what;
    size_t at;
    uint64_t value;
    int width;
    bool container;  // still read as a container
  };
  const Row rows[] = {
      {"as written", 0, 0, 0, true},
      {"block size not a multiple of the sector", 36, 1000, 4, false},
      {"block size above 64 KiB", 36, 131072, 4, false},
      {"block size zero", 36, 0, 4, false},
      {"no signature", 32, 0, 4, false},
      {"not a container superblock object", 24, 13, 2, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes b(good.begin(), good.begin() + 4096);
    if (r.width == 4) apfs_gen::Put32(b, r.at, r.value);
    if (r.width == 2) apfs_gen::Put16(b, r.at, r.value);
    TDriveInfo d;
    d.BytesPerSector = 512;
    EXPECT_EQ(apfs().IsPartition(b, 0), r.container);
    EXPECT_EQ(apfs().GetDriveInfo(&d, b, 0), r.container);
  }
}

TEST_F(APFSTest, VolumeSuperblockRules) {
  apfs_gen::Options o = TwoVolumes();
  const Bytes image = apfs_gen::Builder(o).Build();
  const int32_t n = AddImage(image, "c.img");
  ASSERT_TRUE(apfs().GetDriveInfo(drives.Get(n)));
  const int64_t at = drives.Get(n)->APFSInfo.Volumes[0].SuperBlockSector * 512;
  struct Row {
    const char* what;
    size_t field;
    bool accepted;
  };
  const Row rows[] = {
      {"as written", 0, true},
      {"no allocated blocks", 88, false},
      {"no object map", 128, false},
      {"no root tree", 136, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes b(image.begin() + at, image.begin() + at + 4096);
    if (r.field) apfs_gen::Put64(b, r.field, 0);
    TAPFSVolume v;
    EXPECT_EQ(TAPFS::ReadVolumeSuperblock(b, 0, v, 0), r.accepted);
    // A loose volume superblock makes a drive of one volume and 4 KiB blocks.
    TDriveInfo d;
    d.BytesPerSector = 512;
    ASSERT_EQ(apfs().GetDriveInfo(&d, b, 0), r.accepted);
    if (!r.accepted) continue;
    EXPECT_TRUE(d.APFSInfo.IsContainerBroken);
    EXPECT_EQ(d.APFSInfo.BlockSize, 4096u);
    EXPECT_EQ(d.APFSInfo.Volumes.size(), 1u);
    EXPECT_EQ(d.APFSInfo.Volumes[0].VolumeName, "Photos");
  }
}

TEST_F(APFSTest, CaptionNamesTheVolumeCount) {
  TDriveInfo d;
  EXPECT_EQ(TAPFS::GetCaption(d), LanguageText(e_Drives, 38));
  d.VolumeName = "Photos";
  d.APFSInfo.Volumes.resize(1);
  EXPECT_EQ(TAPFS::GetCaption(d), "Photos");
  d.APFSInfo.Volumes.resize(2);
  EXPECT_EQ(TAPFS::GetCaption(d), "Photos (" + FormatLanguageText(LanguageText(e_Drives, 42), 2) + ")");
}

TEST(APFSVote, ContainerStartIsWhereTwoPairsAgree) {
  TDriveInfo d;
  d.BytesPerSector = 512;
  // Objects at blocks 100, 101 and 105 of a container starting at sector
  // 2048 with 4 KiB blocks, and a stray one that agrees with nothing.
  const TAPFS::TPhysicalBlockAddresses a = {
      {2048 + 100 * 8, 100}, {2048 + 101 * 8, 101}, {2048 + 105 * 8, 105}};
  TAPFS::TCoincidences votes;
  uint32_t bs = 0;
  int64_t first = 0;
  ASSERT_TRUE(TAPFS::FindContainerStart(&d, a, votes, 2, bs, first));
  EXPECT_EQ(bs, 4096u);
  EXPECT_EQ(first, 2048);
  // Too few addresses for the count asked.
  votes.clear();
  EXPECT_FALSE(TAPFS::FindContainerStart(&d, {a[0], a[1]}, votes, 2, bs, first));
  // Pairs that give a block size not a multiple of 4096 do not vote.
  votes.clear();
  EXPECT_FALSE(TAPFS::FindContainerStart(&d, {{0, 1}, {3, 2}, {6, 3}}, votes, 2, bs, first));
}

// ---------------------------------------------------------------- nodes and maps

// A node built by hand: variable-size entries, keys and values of 8 bytes.
Bytes Node(uint16_t flags, uint16_t level, uint32_t keys, uint16_t tableLength,
           const std::vector<std::array<uint16_t, 4>>& toc) {
  Bytes b(4096, 0);
  apfs_gen::Put32(b, 24, 3);
  apfs_gen::Put16(b, 32, flags);
  apfs_gen::Put16(b, 34, level);
  apfs_gen::Put32(b, 36, keys);
  apfs_gen::Put16(b, 42, tableLength);
  for (size_t i = 0; i < toc.size(); ++i)
    for (int k = 0; k < 4; ++k) apfs_gen::Put16(b, 56 + 8 * i + 2 * k, toc[i][k]);
  return b;
}

TEST(APFSNodes, EntriesOutsideTheNodeAreSkipped) {
  struct Row {
    const char* what;
    uint32_t keys;
    uint16_t tableLength;
    std::vector<std::array<uint16_t, 4>> toc;
    size_t records;
  };
  const Row rows[] = {
      {"two sound entries", 2, 16, {{0, 8, 8, 8}, {8, 8, 16, 8}}, 2},
      {"table shorter than the key count", 5, 16, {{0, 8, 8, 8}, {8, 8, 16, 8}}, 2},
      {"key count of four billion", 0xFFFFFFFF, 16, {{0, 8, 8, 8}, {8, 8, 16, 8}}, 2},
      {"key past the node", 2, 16, {{0, 8, 8, 8}, {4090, 8, 16, 8}}, 1},
      {"value offset past the node start", 2, 16, {{0, 8, 8, 8}, {8, 8, 0xFFFF, 8}}, 1},
      {"value running past the node end", 2, 16, {{0, 8, 8, 8}, {8, 8, 4, 8}}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Bytes b = Node(2, 0, r.keys, r.tableLength, r.toc);
    TAPFS::TBtreeInfo info;
    TAPFS::TNode n;
    ASSERT_TRUE(TAPFS::DecodeNode(b, info, n));
    EXPECT_EQ(n.Records.size(), r.records);
  }
  // A table reaching past the node is no node.
  TAPFS::TBtreeInfo info;
  TAPFS::TNode n;
  EXPECT_FALSE(TAPFS::DecodeNode(Node(2, 0, 1, 0xFFFF, {}), info, n));
}

TEST(APFSNodes, FixedEntriesBeforeAnyRootUseZeroSizes) {
  Bytes b = Node(2 | 4, 0, 2, 8, {});
  apfs_gen::Put16(b, 56, 0);
  apfs_gen::Put16(b, 58, 16);
  apfs_gen::Put16(b, 60, 16);
  apfs_gen::Put16(b, 62, 32);
  TAPFS::TBtreeInfo info;
  TAPFS::TNode n;
  ASSERT_TRUE(TAPFS::DecodeNode(b, info, n));
  ASSERT_EQ(n.Records.size(), 2u);
  EXPECT_EQ(n.Records[0].KeyLength, 0);
  info.KeySize = info.ValueSize = 16;
  ASSERT_TRUE(TAPFS::DecodeNode(b, info, n));
  EXPECT_EQ(n.Records[1].KeyLength, 16);
  EXPECT_EQ(n.Records[1].Value, 4096 - 32);
}

TEST(APFSRecords, PendingRecordsJoinTheirInodes) {
  TFileArray files(2);
  files[0].FileInfo.FirstCluster = 7;
  files[1].FileInfo.FirstCluster = 9;
  TAPFS::TDirEntries dirs;
  // Two records name file 7: the first read wins; file 9's name comes late.
  for (const auto& [id, name] : std::vector<std::pair<int64_t, std::string>>{{7, "first"}, {5, "other"}, {7, "second"}, {9, "nine"}}) {
    TAPFS::TDirEntry e;
    e.ID = id;
    e.Name = name;
    TAPFS::InsertDirEntry(e, dirs);
  }
  TAPFS::MatchDirEntries(files, dirs);
  EXPECT_EQ(files[0].FileInfo.strName, "first");
  EXPECT_EQ(files[1].FileInfo.strName, "nine");
  // File 7's extents in three leaves, one of them met twice.
  TAPFS::TFileExtents extents;
  for (const auto& [id, node] : std::vector<std::pair<int64_t, int64_t>>{{7, 30}, {9, 31}, {7, 32}, {7, 30}, {7, 33}}) {
    TAPFS::TFileExtent e;
    e.ID = id;
    e.Blocks = {node};
    TAPFS::InsertFileExtent(e, extents);
  }
  TAPFS::MatchFileExtents(files, extents, true);
  EXPECT_EQ(files[0].FileInfo.FirstClusters, (std::vector<int64_t>{30, 32, 33}));
  EXPECT_EQ(files[1].FileInfo.FirstClusters, (std::vector<int64_t>{31}));
}

TEST(APFSNodes, StorageTypesAndTimes) {
  EXPECT_EQ(TAPFS::GetStorageTypes(0), TAPFS::stVirtual);
  EXPECT_EQ(TAPFS::GetStorageTypes(0x8000), TAPFS::stEphemeral);
  EXPECT_EQ(TAPFS::GetStorageTypes(0x4000 | 0x1000), TAPFS::stPhysical | TAPFS::stEncrypted);
  EXPECT_EQ(TAPFS::GetStorageTypes(0xC000), TAPFS::stEphemeral);
  EXPECT_EQ(TAPFS::APFSTimeToDateTime(0), 0);
  EXPECT_EQ(TAPFS::APFSTimeToDateTime(-5), 0);
  EXPECT_NEAR(TAPFS::APFSTimeToDateTime(1600000000123456789LL), UnixToDateTime(1600000000, 123000000), 1e-9);
}

TEST_F(APFSTest, ObjectMapOfThreeTransactionsAndDamagedTrees) {
  apfs_gen::Options o;
  apfs_gen::Volume v;
  v.name = "v";
  v.files = {Named("now.txt", 100, 2, 10, 1)};
  v.older = {{Named("a.txt", 101, 2, 10, 2)}, {Named("b.txt", 102, 2, 10, 3)}};
  o.volumes = {v};
  Bytes image = apfs_gen::Builder(o).Build();
  const int32_t n = AddImage(image, "c.img");
  PDriveInfo d = drives.Get(n);
  ASSERT_TRUE(apfs().GetDriveInfo(d));
  const TAPFSVolume vol = d->APFSInfo.Volumes[0];
  TAPFS::TMap map, versions;
  apfs().DoBeforeAnalyse(d);
  apfs().ReadObjectMap(d, map, vol.MapID);
  TAPFS::GetObjectVersions(map, vol.RootID, versions);
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_LT(versions[0].TransactionID, versions[1].TransactionID);
  EXPECT_LT(versions[1].TransactionID, versions[2].TransactionID);
  // The map's tree root outside the container gives an empty map.
  const uint64_t mapTree = vol.MapID * 4096 + 48;
  for (uint64_t root : {uint64_t{1024}, uint64_t{1} << 40, ~uint64_t{0}}) {
    Bytes bad = image;
    apfs_gen::Put64(bad, mapTree, root);
    const int32_t m = AddImage(bad, "bad" + std::to_string(root & 0xFFFF) + ".img");
    PDriveInfo bd = drives.Get(m);
    bd->APFSInfo = d->APFSInfo;
    apfs().ReadObjectMap(bd, map, vol.MapID);
    EXPECT_TRUE(map.empty()) << root;
  }
  apfs().DoAfterAnalyse(d);
}

// An index node whose child points back at itself, and a child at the
// same level as its parent: both end.
TEST_F(APFSTest, LoopingAndSharedChildrenEnd) {
  apfs_gen::Options o = TwoVolumes();
  Bytes image = apfs_gen::Builder(o).Build();
  const int32_t n0 = AddImage(image, "ok.img");
  PDriveInfo d0 = drives.Get(n0);
  ASSERT_TRUE(apfs().GetDriveInfo(d0));
  // Find the root index node of the first volume (level 1, type 2, subtype 14).
  int64_t rootBlock = -1;
  for (size_t b = 0; b < image.size() / 4096; ++b) {
    const uint8_t* p = image.data() + b * 4096;
    if (p[24] == 2 && p[28] == 14 && p[34] == 1) {
      rootBlock = static_cast<int64_t>(b);
      break;
    }
  }
  ASSERT_GE(rootBlock, 0);
  // Every child of the root names the root's own virtual id: a loop.
  Bytes loop = image;
  uint64_t rootOid = 0;
  std::memcpy(&rootOid, loop.data() + rootBlock * 4096 + 8, 8);
  const uint32_t keys = loop[rootBlock * 4096 + 36];
  const size_t valEnd = rootBlock * 4096 + 4096 - 40;
  for (uint32_t i = 0; i < keys; ++i) {
    const uint16_t vo = static_cast<uint16_t>(loop[rootBlock * 4096 + 56 + 8 * i + 4] |
                                              (loop[rootBlock * 4096 + 56 + 8 * i + 5] << 8));
    apfs_gen::Put64(loop, valEnd - vo, rootOid);
  }
  const int32_t n = Analyse(loop, "loop.img");
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  // Level of the root made 0-below-child: the children (level 0) are not
  // below a root claiming level 0, so they are not followed.
  Bytes flat = image;
  apfs_gen::Put16(flat, rootBlock * 4096 + 34, 0);
  const int32_t m = Analyse(flat, "flat.img");
  EXPECT_EQ(drives.Get(m)->Analysed, aiFull);
}

// ---------------------------------------------------------------- oracles

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> out;
  size_t p = 0;
  while (p < text.size()) {
    const size_t e = text.find('\n', p);
    out.insert(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
    if (e == std::string::npos) break;
    p = e + 1;
  }
  out.erase("");
  return out;
}

// The listing and every file's bytes equal what fls, icat and fsapfsinfo
// make of the same generated container.
TEST_F(APFSTest, GeneratedContainerMatchesSleuthkitAndFsapfsinfo) {
  apfs_gen::Options o;
  o.blocks = 2048;
  apfs_gen::Volume v;
  v.name = "Photos";
  v.files = MainFiles();
  v.leafBytes = 1500;
  o.volumes = {v};
  const Bytes image = apfs_gen::Builder(o).Build();
  const int32_t n = Analyse(image);
  const std::string img = drives.Get(n)->Drive;
  const int64_t sbBlock = drives.Get(n)->APFSInfo.Volumes[0].SuperBlockSector * 512 / 4096;
  const std::string q = testkit::ShellQuote(img);
  const auto listing = Listing(n);
  std::set<std::string> ours, ourHier;
  for (const auto& [path, l] : listing) {
    // The private folder, which we place in the root, the tools leave out.
    if (path == "Photos" || path == "Photos/private-dir") continue;
    const std::string rel = path.substr(7);
    ours.insert(rel);
    ourHier.insert(rel);
  }
  // fls: "r/r 100:\tpath" for every file and folder below the root.
  std::set<std::string> theirs;
  for (const std::string& line :
       Lines(testkit::Capture("fls -r -p -P apfs -B " + std::to_string(sbBlock) + " " + q + " 2>&1"))) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    theirs.insert(line.substr(tab + 1));
  }
  EXPECT_EQ(ours, theirs);
  // fsapfsinfo -H: "/{volume}/path", the volume's own line first.
  std::set<std::string> hier;
  for (const std::string& line : Lines(testkit::Capture("fsapfsinfo -H " + q + " 2>&1"))) {
    if (line.empty() || line[0] != '/') continue;
    const size_t slash = line.find('/', 1);
    if (slash == std::string::npos || slash + 1 >= line.size()) continue;
    hier.insert(line.substr(slash + 1));
  }
  EXPECT_EQ(ourHier, hier);
  // icat by inode number: the same bytes as ours and as the source.
  for (const File& f : v.files) {
    if (f.dir) continue;
    SCOPED_TRACE(f.name);
    const TFile& found = files.List[static_cast<size_t>(listing.at(Path(f, v.files, "Photos")).index)];
    const Bytes got = ReadAll(found);
    const std::string icat = testkit::Capture("icat -P apfs -B " + std::to_string(sbBlock) + " " + q + " " +
                                              std::to_string(f.oid) + " | sha256sum");
    // icat strings a sparse file's extents together without the holes
    // between them: only the source tells those bytes.
    if (f.name != "sparse.dat") {
      EXPECT_EQ(icat.substr(0, 64), testkit::Sha256(got.data(), got.size()));
    }
    EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(f.data.data(), f.data.size()));
  }
}

// ---------------------------------------------------------------- mkapfs

TEST_F(APFSTest, ContainerMadeByMkapfsMatchesTheTools) {
  const std::string img = testkit::Fixture("apfs/mkapfs.img", "bash " + testkit::SourcePath("tests/fixtures/make_apfs.sh") + " \"$OUT\"");
  ASSERT_FALSE(img.empty());
  const int32_t n = AddVolumeImage(img);
  drives.Get(n)->FileSystem = fsAPFS;
  apfs().AnalyseSystem(n);
  PDriveInfo d = drives.Get(n);
  ASSERT_EQ(d->Analysed, aiFull);
  ASSERT_EQ(d->APFSInfo.Volumes.size(), 1u);
  EXPECT_EQ(d->APFSInfo.Volumes[0].VolumeName, "vol1");
  EXPECT_EQ(d->APFSInfo.BlockSize, 4096u);
  EXPECT_EQ(d->APFSInfo.TotalBlockCount, 65536);
  // fsapfsinfo names the same volume; fls lists nothing in its root.
  const std::string info = testkit::Capture("fsapfsinfo " + testkit::ShellQuote(img) + " 2>&1");
  EXPECT_NE(info.find("vol1"), std::string::npos) << info;
  const int64_t sbBlock = d->APFSInfo.Volumes[0].SuperBlockSector * 512 / 4096;
  const std::string fls = testkit::Capture("fls -r -p -P apfs -B " + std::to_string(sbBlock) + " " +
                                           testkit::ShellQuote(img) + " 2>&1");
  const auto listing = Listing(n);
  ASSERT_TRUE(listing.count("vol1"));
  size_t ours = 0;
  for (const auto& [path, l] : listing)
    if (path != "vol1" && path.rfind("vol1/private-dir", 0) != 0) ++ours;
  size_t theirs = 0;
  for (size_t p = 0; (p = fls.find('\n', p)) != std::string::npos; ++p) ++theirs;
  EXPECT_EQ(ours, theirs) << fls;
}

// The checksum test the search trusts to place a container, on the objects
// mkapfs writes: every physical object is whole at its block size with its
// own block number as identifier, and a changed byte breaks it.
TEST_F(APFSTest, PhysicalObjectsMkapfsWritesAreWholeAndNameTheirBlock) {
  const std::string img = testkit::Fixture("apfs/mkapfs.img", "bash " + testkit::SourcePath("tests/fixtures/make_apfs.sh") + " \"$OUT\"");
  ASSERT_FALSE(img.empty());
  std::vector<uint8_t> bytes = testkit::ReadFile(img);
  ASSERT_GE(bytes.size(), 4096u * 64);
  int physical = 0;
  for (size_t at = 0; at + 4096 <= bytes.size(); at += 4096) {
    const TBytesView b(bytes);
    if (b.LE64(at) == 0 || b.LE16(at + 26) != 0x4000) continue;
    SCOPED_TRACE(at / 4096);
    int64_t block = 0;
    uint32_t size = 0;
    ASSERT_TRUE(TAPFS::IsWholePhysicalObject(b, static_cast<int64_t>(at), block, size));
    EXPECT_EQ(block, static_cast<int64_t>(at / 4096));
    EXPECT_EQ(size, 4096u);
    ++physical;
    bytes[at + 100] ^= 1;
    EXPECT_FALSE(TAPFS::IsWholePhysicalObject(TBytesView(bytes), static_cast<int64_t>(at), block, size));
    bytes[at + 100] ^= 1;
  }
  // The checkpoint map, the container's object map and its tree, the
  // volume's object map and its tree, and the volume's other trees at least.
  EXPECT_GE(physical, 5);
}

// The structure view of a container mkapfs made: each block it names holds
// the object the format puts there, read from the image bytes (object type
// at byte 24, subtype at byte 28, flags in the type's high half).
TEST_F(APFSTest, StructureViewNamesTheBlocksOfEachObject) {
  const std::string img = testkit::Fixture("apfs/mkapfs.img", "bash " + testkit::SourcePath("tests/fixtures/make_apfs.sh") + " \"$OUT\"");
  ASSERT_FALSE(img.empty());
  const std::vector<uint8_t> bytes = testkit::ReadFile(img);
  const int32_t n = AddVolumeImage(img);
  drives.Get(n)->FileSystem = fsAPFS;
  apfs().AnalyseSystem(n);
  PDriveInfo d = drives.Get(n);
  ASSERT_EQ(d->APFSInfo.Volumes.size(), 1u);
  TAPFSStructure s;
  apfs().FillStructure(d, s);
  const auto object = [&](int64_t block, uint32_t& type, uint32_t& subtype) {
    const TBytesView v(bytes);
    const int64_t at = block * 4096;
    if (block <= 0 || !v.Contains(at, 4096)) return false;
    type = v.LE32(at + 24), subtype = v.LE32(at + 28);
    return true;
  };
  uint32_t type = 0, subtype = 0;
  EXPECT_EQ(s.Container.Superblock, 0);
  ASSERT_TRUE(object(s.Container.ObjectMap, type, subtype));
  EXPECT_EQ(type, 0x4000000Bu);  // a physical object map
  ASSERT_TRUE(object(s.Container.CheckpointDescriptor, type, subtype));
  EXPECT_TRUE((type & 0xFFFF) == 0x0C || (type & 0xFFFF) == 0x01) << std::hex << type;  // map or superblock
  ASSERT_TRUE(object(s.Container.CheckpointData, type, subtype));
  EXPECT_NE(type & 0x80000000u, 0u) << std::hex << type;  // ephemeral objects live there
  ASSERT_EQ(s.Volumes.size(), 1u);
  const TAPFSVolumeStructure& v = s.Volumes[0];
  EXPECT_EQ(v.VolumeName, "vol1");
  ASSERT_TRUE(v.Superblock > 0 && static_cast<size_t>(v.Superblock * 4096 + 720) <= bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[static_cast<size_t>(v.Superblock * 4096 + 32)]), 4), "APSB");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[static_cast<size_t>(v.Superblock * 4096 + 704)])), "vol1");
  ASSERT_TRUE(object(v.ObjectMap, type, subtype));
  EXPECT_EQ(type, 0x4000000Bu);
  ASSERT_TRUE(object(v.ExtentTree, type, subtype));
  EXPECT_EQ(type & 0xFFFF, 0x02u);  // a B-tree root
  EXPECT_EQ(subtype, 0x0Fu);        // of block references
  ASSERT_TRUE(object(v.SnapshotTree, type, subtype));
  EXPECT_EQ(type & 0xFFFF, 0x02u);
  EXPECT_EQ(subtype, 0x10u);  // of snapshot metadata

  // A volume whose superblock sector no longer carries its magic keeps its
  // place in the list with nothing filled.
  d->APFSInfo.Volumes[0].SuperBlockSector = 1;
  apfs().FillStructure(d, s);
  ASSERT_EQ(s.Volumes.size(), 1u);
  EXPECT_EQ(s.Volumes[0].Superblock, 0);
  EXPECT_EQ(s.Volumes[0].ObjectMap, 0);
  EXPECT_TRUE(s.Volumes[0].VolumeName.empty());
  EXPECT_GT(s.Container.ObjectMap, 0);
}

}  // namespace

}  // namespace qmt_apfs_test
