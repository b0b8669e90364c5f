// The APFS deleted-file scan on containers written by the test generator
// with loose file-system leaves (leaves of older trees no object map
// reaches) placed at chosen blocks: what they give, what they must not give
// twice, where the window lies, the run of misses that thins the scan, and
// what unreadable chunks and a cancel leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/apfs/e_uAPFS.h"
#include "tests/filesystems/special/apfs/apfs_gen.h"
#include "tests/filesystems/special/apfs/apfs_read.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"
#include "tests/support/testkit.h"

namespace qmt_apfs_scan_test {

namespace {

using apfs_gen::Bytes;
using apfs_gen::File;
using apfs_gen::Folder;
using apfs_gen::LooseLeaf;
using apfs_gen::Named;

constexpr int64_t kSectorsPerBlock = apfs_gen::kBlock / 512;

// A name only a directory record still carries: its inode is gone.
File RecordOnly(const std::string& name, uint64_t oid, bool dir) {
  File f = dir ? Folder(name, oid, 2) : Named(name, oid, 2, 0, 0);
  f.inode = false;
  return f;
}

apfs_gen::Volume LiveVolume(const std::string& name) {
  apfs_gen::Volume v;
  v.name = name;
  v.files = {Named("keep.txt", 100, 2, 5000, 1), Folder("album", 101, 2), Named("in-album.jpg", 102, 101, 9000, 2)};
  return v;
}

class APFSScanTest : public testkit::EngineTest {
 protected:
  // The container as a drive of ASectorSize-byte sectors read from memory
  // through the virtual-disk seam, where a test can make sectors fail; it
  // begins `lead` sectors into the disk, after zeros.
  int32_t Analyse(const apfs_gen::Options& o, int32_t ASectorSize = 512) {
    const Bytes container = apfs_gen::Builder(o).Build();
    image.assign(static_cast<size_t>(lead * ASectorSize), 0);
    image.insert(image.end(), container.begin(), container.end());
    auto inner = testkit::FaultyMemoryDisk(image, testkit::TPastEnd::Short, faults);
    general.CompositeReaders.VM = [this, inner](PDriveInfo info, int64_t first, int64_t count, void* buf) {
      lastAsked = std::max(lastAsked, first + count);
      return inner(info, first, count, buf);
    };
    TDriveInfo d;
    d.Drive = "memory";
    d.BytesPerSector = ASectorSize;
    d.FirstSector = lead;
    d.SectorsCount = static_cast<int64_t>(container.size()) / ASectorSize;
    d.DriveTypes = {dtVM};
    d.FileSystem = fsAPFS;
    const int32_t n = drives.Add(d);
    AnalyseRunning = true;
    services.apfs().AnalyseSystem(n);
    return n;
  }
  Bytes ReadAll(const TFile& f) { return ReadAllAPFS(services.apfs(), drives, f); }
  Bytes image;
  int64_t lead = 0;
  std::shared_ptr<testkit::TDiskFaults> faults = std::make_shared<testkit::TDiskFaults>();
  int64_t lastAsked = 0;  // one past the highest sector any read asked for
};

// Listed beside the files of each volume: its root and its private folder,
// which is placed in the root.
constexpr size_t kVolumeFolders = 2;

apfs_gen::Options OneVolume(std::vector<LooseLeaf> loose, uint64_t blocks = 2048) {
  apfs_gen::Options o;
  o.blocks = blocks;
  o.volumes = {LiveVolume("Photos")};
  o.loose = std::move(loose);
  return o;
}

// A leaf of an older tree, nowhere in the object map: its files come back
// deleted, with their names, sizes, times and bytes, beside the live ones;
// also when the container lies 1 MiB into a disk.
TEST_F(APFSScanTest, LooseLeafGivesDeletedFilesWithTheirBytes) {
  for (int64_t at : {0, 2048}) {
    SCOPED_TRACE(testing::Message() << "container at sector " << at);
    lead = at;
    File frag = Named("fragmented.mov", 201, 200, 3 * 4096 + 100, 11);
    frag.runs = {{0, 4096}, {4096, 2 * 4096 + 100}};
    const std::vector<File> gone = {Folder("trip", 200, 2), frag, Named("IMG_0001.JPG", 202, 200, 70000, 12),
                                    Named("note.txt", 203, 2, 10, 13)};
    std::vector<double> progress;
    OnAnalyseProgressChanged = [&](double p) { progress.push_back(p); };
    const int32_t n = Analyse(OneVolume({{700, gone}}));
    OnAnalyseProgressChanged = nullptr;
    EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
    const auto listing = Listing(n);
    struct Row {
      const char* path;
      const File* source;
    };
    for (const Row& r : {Row{"Photos/trip", &gone[0]}, Row{"Photos/trip/fragmented.mov", &gone[1]},
                         Row{"Photos/trip/IMG_0001.JPG", &gone[2]}, Row{"Photos/note.txt", &gone[3]}}) {
      SCOPED_TRACE(r.path);
      auto it = listing.find(r.path);
      ASSERT_NE(it, listing.end());
      EXPECT_TRUE(it->second.deleted);
      EXPECT_EQ(it->second.folder, r.source->dir);
      if (r.source->dir) continue;
      EXPECT_EQ(it->second.size, static_cast<int64_t>(r.source->data.size()));
      const TFile& f = files.List[static_cast<size_t>(it->second.index)];
      EXPECT_NEAR(f.FileInfo.TimeStamp.dtModified, UnixToDateTime(1600000100), 1e-6);
      EXPECT_EQ(testkit::Sha256(ReadAll(f).data(), r.source->data.size()),
                testkit::Sha256(r.source->data.data(), r.source->data.size()));
    }
    for (const char* live : {"Photos/keep.txt", "Photos/album/in-album.jpg"}) {
      ASSERT_TRUE(listing.count(live)) << live;
      EXPECT_FALSE(listing.at(live).deleted) << live;
    }
    EXPECT_EQ(listing.size(), kVolumeFolders + 3u + 4u);
    // The walk reports up to 0.6, the scan the rest, never going back.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(*std::max_element(progress.begin(), progress.end()), 0.99);
    EXPECT_LE(progress.back(), 1.0);
  }
  lead = 0;
}

// An inode the drive lists already (same name, object and parent, in any
// volume) is not listed again; one whose name differs is the file's older
// name and is. A find that matches the second volume puts the rest of its
// leaf in that volume.
TEST_F(APFSScanTest, KnownInodesAreNotListedTwice) {
  apfs_gen::Volume second;
  second.name = "Second";
  second.files = {Named("b.txt", 120, 2, 300, 21)};
  struct Case {
    const char* name;
    std::vector<File> leaf;
    std::vector<std::pair<std::string, bool>> deleted;  // listed path, deleted
    size_t entries;                                       // all listed entries, folders of both volumes too
  };
  const std::vector<Case> cases = {
      {"same name, object and parent", {Named("keep.txt", 100, 2, 5000, 1)}, {{"Photos/keep.txt", false}}, 8},
      {"same object under another name",
       {Named("old-name.txt", 100, 2, 5000, 1)},
       {{"Photos/keep.txt", false}, {"Photos/old-name.txt", true}},
       9},
      {"same object in another folder",
       {Named("keep.txt", 100, 101, 5000, 1)},
       {{"Photos/keep.txt", false}, {"Photos/album/keep.txt", true}},
       9},
      {"a file of the second volume",
       {Named("b.txt", 120, 2, 300, 21), Named("b-new.txt", 121, 2, 40, 22)},
       {{"Second/b.txt", false}, {"Second/b-new.txt", true}},
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apfs_gen::Options o = OneVolume({{900, c.leaf}});
    o.volumes.push_back(second);
    const auto listing = Listing(Analyse(o));
    for (const auto& [path, deleted] : c.deleted) {
      ASSERT_TRUE(listing.count(path)) << path;
      EXPECT_EQ(listing.at(path).deleted, deleted) << path;
    }
    EXPECT_EQ(listing.size(), c.entries);
  }
}

// The window starts 2048 blocks below the volume's lowest visited block,
// and at block 0 when that would be negative. The volume's first visited
// block is its object-map tree, four blocks after where allocation starts
// (container map and tree, volume superblock, volume map before it).
TEST_F(APFSScanTest, WindowStartsBelowTheLowestVisitedBlock) {
  struct Case {
    uint64_t dataStart;
    uint64_t leaf;
    bool found;
  };
  const Case cases[] = {
      {1000, 5, true},   // lowest visited 1004: the window starts at 0
      {3000, 955, false},  // lowest visited 3004: the window starts at 956
      {3000, 956, true},
      {3000, 3500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "data at " << c.dataStart << ", leaf at " << c.leaf);
    apfs_gen::Options o = OneVolume({{c.leaf, {Named("x.txt", 300, 2, 10, 3)}}}, 4096);
    o.dataStart = c.dataStart;
    const auto listing = Listing(Analyse(o));
    EXPECT_EQ(listing.count("Photos/x.txt"), c.found ? 1u : 0u);
  }
}

// Every block from 0 up is a miss (container objects, the walk's own nodes,
// zeros), so the run reaches 8192 at block 8191. From then on each chunk of
// 32 blocks is tried only at its first block, until a leaf there resets the
// run.
TEST_F(APFSScanTest, LongRunOfMissesThinsTheScan) {
  struct Case {
    const char* name;
    std::vector<uint64_t> leaves;
    std::vector<uint64_t> found;
  };
  const std::vector<Case> cases = {
      {"inside a chunk after the run", {8200}, {}},
      {"first block of a chunk resets the run", {8224, 8230}, {8224, 8230}},
      {"only the reset chunk's later leaf", {8200, 8224, 8260}, {8224, 8260}},
      {"a find before the run ends", {8100, 8200}, {8100, 8200}},
      {"first block of the first chunk after the run", {8192}, {8192}},
      {"first block of the last, partial chunk", {8288}, {8288}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LooseLeaf> loose;
    for (uint64_t b : c.leaves) loose.push_back({b, {Named("at" + std::to_string(b), 1000 + b, 2, 10, 4)}});
    const auto listing = Listing(Analyse(OneVolume(loose, 8300)));
    for (uint64_t b : c.leaves) {
      const bool want = std::find(c.found.begin(), c.found.end(), b) != c.found.end();
      EXPECT_EQ(listing.count("Photos/at" + std::to_string(b)), want ? 1u : 0u) << b;
    }
  }
}

// Directory records whose inode never turns up are listed as deleted names
// without size; the root and private folders' records are not, nor a name
// the drive lists already.
TEST_F(APFSScanTest, DirectoryRecordsWithoutInodesAreListed) {
  const std::vector<File> leaf = {RecordOnly("lost.txt", 700, false), RecordOnly("lostdir", 701, true),
                                  RecordOnly("two", 2, true), RecordOnly("three", 3, true),
                                  RecordOnly("keep.txt", 100, false)};
  const int32_t n = Analyse(OneVolume({{600, leaf}}));
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  const auto listing = Listing(n);
  struct Row {
    const char* path;
    bool listed, folder;
  };
  for (const Row& r : {Row{"Photos/lost.txt", true, false}, Row{"Photos/lostdir", true, true},
                       Row{"Photos/two", false, false}, Row{"Photos/three", false, false}}) {
    SCOPED_TRACE(r.path);
    ASSERT_EQ(listing.count(r.path), r.listed ? 1u : 0u);
    if (!r.listed) continue;
    EXPECT_TRUE(listing.at(r.path).deleted);
    EXPECT_EQ(listing.at(r.path).folder, r.folder);
    EXPECT_EQ(listing.at(r.path).size, 0);
  }
  EXPECT_FALSE(listing.at("Photos/keep.txt").deleted);
  EXPECT_EQ(listing.size(), kVolumeFolders + 3u + 2u);
}

// Directory records waiting for their inodes are held to 8192: past that
// they are listed as names and the list starts again, so an inode met
// after the flush no longer takes its name from them. 8300 records lie in
// leaves of 80 before the leaf holding the first one's nameless inode.
TEST_F(APFSScanTest, PendingRecordsAreFlushedPast8192) {
  constexpr int kRecords = 8300, kPerLeaf = 80;
  std::vector<LooseLeaf> loose;
  for (int i = 0; i < kRecords; ++i) {
    if (i % kPerLeaf == 0) loose.push_back({static_cast<uint64_t>(300 + i / kPerLeaf), {}});
    char name[16];
    std::snprintf(name, sizeof name, "r%05d", i);
    loose.back().files.push_back(RecordOnly(name, 10000 + static_cast<uint64_t>(i), false));
  }
  File inode = Named("", 10000, 2, 100, 9);
  inode.nameField = false;
  inode.dirRecord = false;
  loose.push_back({500, {inode}});
  const auto listing = Listing(Analyse(OneVolume(loose)));
  ASSERT_TRUE(listing.count("Photos/r00000"));
  EXPECT_EQ(listing.at("Photos/r00000").size, 0);
  EXPECT_TRUE(listing.at("Photos/r00000").deleted);
  ASSERT_TRUE(listing.count("Photos/r08299"));
  EXPECT_EQ(listing.size(), kVolumeFolders + 3u + static_cast<size_t>(kRecords));
}

// A cancel during the scan keeps what was added and drops the directory
// records still waiting for their inodes.
TEST_F(APFSScanTest, CancelKeepsAddedFilesAndDropsPendingRecords) {
  const apfs_gen::Options o =
      OneVolume({{300, {RecordOnly("pending.txt", 800, false)}}, {400, {Named("kept.jpg", 801, 2, 6000, 5)}}});
  OnAnalyseProgressChanged = [this](double) {
    for (const TFile& f : files.List)
      if (f.FileInfo.strName == "kept.jpg") AnalyseRunning = false;
  };
  const int32_t n = Analyse(o);
  OnAnalyseProgressChanged = nullptr;
  AnalyseRunning = true;
  EXPECT_NE(drives.Get(n)->Analysed, aiFull);
  const auto listing = Listing(n);
  ASSERT_TRUE(listing.count("Photos/kept.jpg"));
  EXPECT_TRUE(listing.at("Photos/kept.jpg").deleted);
  EXPECT_EQ(testkit::Sha256(ReadAll(files.List[static_cast<size_t>(listing.at("Photos/kept.jpg").index)]).data(), 6000),
            testkit::Sha256(apfs_gen::Pattern(6000, 5).data(), 6000));
  EXPECT_FALSE(listing.count("Photos/pending.txt"));
  EXPECT_TRUE(listing.count("Photos/keep.txt"));
}

// A block that could not be read is not decoded: not when its whole chunk
// failed, nor when one of its sectors did (the other blocks of that chunk
// still are). Leaves 500 and 505 share the chunk of blocks 480 to 511.
// The container lies 1 MiB into the disk: the failed sectors are the
// disk's, not the volume's.
TEST_F(APFSScanTest, UnreadableBlocksGiveNoFiles) {
  lead = 2048;
  struct Case {
    const char* name;
    int64_t failFirst, failCount;  // sectors
    bool a, b;
  };
  const Case cases[] = {
      {"all readable", 0, 0, true, true},
      {"the whole chunk fails", 480 * kSectorsPerBlock, 32 * kSectorsPerBlock, false, false},
      {"one sector of the first leaf fails", 500 * kSectorsPerBlock + 3, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faults->Bad.clear();
    if (c.failCount) faults->Add(lead + c.failFirst, c.failCount);
    const auto listing = Listing(Analyse(
        OneVolume({{500, {Named("a.txt", 900, 2, 10, 6)}}, {505, {Named("b.txt", 901, 2, 10, 7)}}})));
    EXPECT_EQ(listing.count("Photos/a.txt"), c.a ? 1u : 0u);
    EXPECT_EQ(listing.count("Photos/b.txt"), c.b ? 1u : 0u);
    EXPECT_TRUE(listing.count("Photos/keep.txt"));
  }
  faults->Bad.clear();
  lead = 0;
}

// The window and its chunks stop at the drive's end, whatever the sector
// size makes of the chunk; a leaf in the last, partial chunk is still found.
TEST_F(APFSScanTest, ScanNeverReadsPastTheDrive) {
  struct Case {
    int32_t sectorSize;
    uint64_t blocks, leaf;
  };
  const Case cases[] = {{512, 2050, 2049}, {512, 2048, 2047}, {4096, 2050, 2049}, {4096, 300, 299}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sectorSize << "-byte sectors, " << c.blocks << " blocks");
    lastAsked = 0;
    const int32_t n = Analyse(OneVolume({{c.leaf, {Named("last.txt", 300, 2, 10, 8)}}}, c.blocks), c.sectorSize);
    EXPECT_TRUE(Listing(n).count("Photos/last.txt"));
    EXPECT_LE(lastAsked, drives.Get(n)->SectorsCount);
  }
}

}  // namespace

}  // namespace qmt_apfs_scan_test
