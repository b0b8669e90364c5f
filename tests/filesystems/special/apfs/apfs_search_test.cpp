// The APFS side of the partition search: a generated container lies 1 MiB
// into a blank disk with no partition table, its container superblock and
// every checkpoint copy wiped (the volume is placed by the vote of its
// physical objects), or nothing of it left but its file-system leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/apfs/e_uAPFS.h"
#include "output/uSaveAnalysisInfo.h"
#include "tests/filesystems/special/apfs/apfs_gen.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"
#include "tests/support/testkit.h"

namespace qmt_apfs_search_test {

namespace {

using apfs_gen::Bytes;
using apfs_gen::File;

constexpr int64_t kStart = 2048;  // 1 MiB of zeros before the container
constexpr size_t kBlock = apfs_gen::kBlock;

File Named(const std::string& name, uint64_t oid, size_t size, uint32_t seed) {
  File f;
  f.name = name;
  f.oid = oid;
  f.data = testkit::RandomBytes(size, seed);
  return f;
}

apfs_gen::Options Container() {
  apfs_gen::Options o;
  o.blocks = 2048;
  apfs_gen::Volume a;
  a.name = "Photos";
  for (int i = 0; i < 40; ++i) a.files.push_back(Named("img" + std::to_string(i) + ".jpg", 100 + i, 3000 + 97 * i, 10 + i));
  a.files.push_back(Named("big.mov", 200, 70000, 99));
  a.leafBytes = 1500;
  apfs_gen::Volume b;
  b.name = "Second";
  b.files = {Named("second.txt", 100, 4200, 11)};
  o.volumes = {a, b};
  o.copies = {7, 8};
  return o;
}

uint32_t Type(const Bytes& d, size_t at) { return static_cast<uint32_t>(d[at + 24]) | (uint32_t{d[at + 25]} << 8); }

class APFSSearchTest : public testkit::EngineTest {
 protected:
  Bytes image;
  // The container after 1 MiB of zeros and 1 MiB of zeros after it.
  Bytes Disk(const apfs_gen::Options& o) {
    Bytes disk(static_cast<size_t>(kStart) * 512, 0);
    const Bytes c = apfs_gen::Builder(o).Build();
    disk.insert(disk.end(), c.begin(), c.end());
    disk.resize(disk.size() + (1 << 20), 0);
    return disk;
  }
  static void WipeContainerSuperblocks(Bytes& disk) {
    for (size_t at = kStart * 512; at + kBlock <= disk.size(); at += kBlock)
      if (std::memcmp(disk.data() + at + 32, "NXSB", 4) == 0) std::fill_n(disk.begin() + static_cast<std::ptrdiff_t>(at), kBlock, 0);
  }
  // The disk is kept by the fixture: the drives read it again long after the
  // search, when a test reads a file's data.
  int32_t Search(const Bytes& disk) {
    image = disk;
    general.CompositeReaders.VM = testkit::MemoryDisk(image, testkit::TPastEnd::Zeros);
    testkit::TFullSearchSettings s(1u << stAPFS);
    AnalyseRunning = true;
    return testkit::SearchMemoryDisk(drives, general, static_cast<int64_t>(image.size() / 512));
  }
  // The container as a volume of its own, analysed as the program does.
  int32_t AnalyseFast(const Bytes& container) {
    image = container;
    general.CompositeReaders.VM = testkit::MemoryDisk(image, testkit::TPastEnd::Zeros);
    TDriveInfo d;
    d.Drive = "memory";
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<int64_t>(image.size() / 512);
    d.DriveTypes = {dtVM};
    d.FileSystem = fsAPFS;
    d.CanBeAnalysed = true;
    const int32_t n = drives.Add(d);
    AnalyseRunning = true;
    general.AnalyseSystem(n);
    return n;
  }
  // Everything but the file-system leaves wiped: each object that carries
  // its checksum and is no leaf; the files' data is left as it is.
  static void KeepOnlyLeaves(Bytes& disk, size_t from) {
    for (size_t at = from; at + kBlock <= disk.size(); at += kBlock) {
      const bool leaf = Type(disk, at) == 3 && disk[at + 28] == 14 && disk[at + 34] == 0 && disk[at + 35] == 0;
      uint64_t sum = 0;
      std::memcpy(&sum, disk.data() + at, 8);
      const bool object = sum != 0 && sum == apfs_gen::Fletcher64(disk.data() + at, kBlock);
      if (object && !leaf) std::fill_n(disk.begin() + static_cast<std::ptrdiff_t>(at), kBlock, 0);
    }
  }
};

TEST_F(APFSSearchTest, WipedContainerSuperblockGivesOneSubDriveAtItsStartWithTheFiles) {
  const apfs_gen::Options o = Container();
  Bytes disk = Disk(o);
  WipeContainerSuperblocks(disk);
  const int32_t n = Search(disk);
  const std::vector<int32_t> found = SubDrivesOf(n, fsAPFS);
  ASSERT_EQ(found.size(), 1u);
  const TDriveInfo& d = *drives.Get(found[0]);
  EXPECT_EQ(d.FirstSector, kStart);
  EXPECT_EQ(d.APFSInfo.BlockSize, 4096u);
  const auto listing = Listing(found[0]);
  for (const apfs_gen::Volume& v : o.volumes)
    for (const File& f : v.files) {
      const std::string path = v.name + "/" + f.name;
      auto it = listing.find(path);
      ASSERT_NE(it, listing.end()) << path;
      EXPECT_EQ(it->second.size, static_cast<int64_t>(f.data.size())) << path;
      EXPECT_EQ(DataSha(it->second.index), testkit::Sha256(f.data.data(), f.data.size())) << path;
    }
  // The leaves met again after the walk listed them are not decoded again.
  int copies = 0;
  for (size_t i = 0; i < files.List.size(); ++i)
    if (files.List[i].FileInfo.aDriveNumber == found[0] && files.List[i].FileInfo.strName == "img7.jpg") ++copies;
  EXPECT_EQ(copies, 1);
}

TEST_F(APFSSearchTest, WholeContainerIsPlacedOnceWithItsLiveFilesListed) {
  // Past 10 MiB, the smallest volume the partition finder places.
  apfs_gen::Options o = Container();
  o.blocks = 3072;
  const int32_t n = Search(Disk(o));
  const std::vector<int32_t> found = SubDrivesOf(n, fsAPFS);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(drives.Get(found[0])->FirstSector, kStart);
  const auto listing = Listing(found[0]);
  for (const apfs_gen::Volume& v : o.volumes)
    for (const File& f : v.files) {
      auto it = listing.find(v.name + "/" + f.name);
      ASSERT_NE(it, listing.end()) << f.name;
      EXPECT_FALSE(it->second.deleted) << f.name;
      EXPECT_EQ(it->second.size, static_cast<int64_t>(f.data.size())) << f.name;
      EXPECT_EQ(DataSha(it->second.index), testkit::Sha256(f.data.data(), f.data.size())) << f.name;
    }
}

TEST_F(APFSSearchTest, OnlyLooseLeavesGiveOneSubDriveAtTheDriveStart) {
  const apfs_gen::Options o = Container();
  Bytes disk = Disk(o);
  // Everything but the file-system leaves is gone.
  for (size_t at = kStart * 512; at + kBlock <= disk.size(); at += kBlock) {
    const bool leaf = Type(disk, at) == 3 && disk[at + 28] == 14 && disk[at + 34] == 0 && disk[at + 35] == 0;
    if (!leaf) std::fill_n(disk.begin() + static_cast<std::ptrdiff_t>(at), kBlock, 0);
  }
  const int32_t n = Search(disk);
  const std::vector<int32_t> found = SubDrivesOf(n, fsAPFS);
  ASSERT_EQ(found.size(), 1u);
  const TDriveInfo& d = *drives.Get(found[0]);
  EXPECT_EQ(d.FirstSector, 0);
  EXPECT_EQ(d.APFSInfo.BlockSize, 4096u);
  const auto listing = Listing(found[0]);
  int seen = 0;
  for (const auto& [path, l] : listing) {
    SCOPED_TRACE(path);
    if (path.find("img") == std::string::npos) continue;
    EXPECT_TRUE(l.deleted);
    ++seen;
  }
  EXPECT_GE(seen, 40);
}

TEST_F(APFSSearchTest, CancelledSearchAddsNoUnassignedFinds) {
  Bytes disk = Disk(Container());
  for (size_t at = kStart * 512; at + kBlock <= disk.size(); at += kBlock) {
    const bool leaf = Type(disk, at) == 3 && disk[at + 28] == 14 && disk[at + 34] == 0 && disk[at + 35] == 0;
    if (!leaf) std::fill_n(disk.begin() + static_cast<std::ptrdiff_t>(at), kBlock, 0);
  }
  // Cancelled near the end of the disk, well past every leaf.
  const TProgressOnProgressChanged saved = OnAnalyseProgressChanged;
  OnAnalyseProgressChanged = [](double done) {
    if (done >= 0.9 && done < 1.0) AnalyseRunning = false;
  };
  const int32_t n = Search(disk);
  OnAnalyseProgressChanged = saved;
  EXPECT_TRUE(SubDrivesOf(n, fsAPFS).empty());
}

}  // namespace

namespace {

// Sector-sized pieces laid out by hand: object-map objects (physical, their
// identifier their own block) and a volume superblock taken from a
// generated container, at blocks counted from a container start at kStart.
enum class Piece { ObjectMap, Superblock, OtherSuperblock };
struct Placed {
  Piece kind;
  uint64_t block;
};
struct VoteCase {
  const char* name;
  std::vector<Placed> pieces;
  size_t subDrives;        // APFS sub-drives made
  int64_t firstSector;     // of the first one
  size_t volumes;          // volumes it holds
  const char* volumeName;  // of its first volume
};

Bytes SuperblockOf(size_t volume) {
  const Bytes c = apfs_gen::Builder(Container()).Build();
  size_t seen = 0;
  for (size_t at = 0; at + kBlock <= c.size(); at += kBlock)
    if (std::memcmp(c.data() + at + 32, "APSB", 4) == 0 && seen++ == volume)
      return Bytes(c.begin() + static_cast<std::ptrdiff_t>(at), c.begin() + static_cast<std::ptrdiff_t>(at + kBlock));
  return {};
}

class APFSVoteTest : public APFSSearchTest, public ::testing::WithParamInterface<VoteCase> {};

TEST_P(APFSVoteTest, PhysicalObjectsAndSuperblocksMakeOneContainer) {
  const VoteCase c = GetParam();
  Bytes disk(static_cast<size_t>(kStart) * 512 + 256 * kBlock, 0);
  const Bytes first = SuperblockOf(0), second = SuperblockOf(1);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  for (const Placed& p : c.pieces) {
    const size_t at = static_cast<size_t>(kStart) * 512 + p.block * kBlock;
    if (p.kind == Piece::ObjectMap) {
      apfs_gen::Put64(disk, at + 8, p.block);
      apfs_gen::Put64(disk, at + 16, 5);
      apfs_gen::Put32(disk, at + 24, 0x4000000B);
    } else {
      const Bytes& s = p.kind == Piece::Superblock ? first : second;
      std::copy(s.begin(), s.end(), disk.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  const int32_t n = Search(disk);
  const std::vector<int32_t> found = SubDrivesOf(n, fsAPFS);
  ASSERT_EQ(found.size(), c.subDrives);
  if (found.empty()) return;
  const TDriveInfo& d = *drives.Get(found[0]);
  EXPECT_EQ(d.FirstSector, c.firstSector);
  EXPECT_EQ(d.APFSInfo.BlockSize, 4096u);
  ASSERT_EQ(d.APFSInfo.Volumes.size(), c.volumes);
  EXPECT_EQ(d.APFSInfo.Volumes[0].VolumeName, c.volumeName);
}

std::vector<Placed> Maps(uint64_t from, int count) {
  std::vector<Placed> v;
  for (int i = 0; i < count; ++i) v.push_back({Piece::ObjectMap, from + static_cast<uint64_t>(i) * 3});
  return v;
}
std::vector<Placed> Join(std::vector<Placed> a, const std::vector<Placed>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, APFSVoteTest,
    ::testing::Values(
        VoteCase{"NothingMakesNoVolume", {}, 0, 0, 0, ""},
        VoteCase{"FourObjectsAreTooFewToVote", Maps(10, 4), 0, 0, 0, ""},
        VoteCase{"FiveObjectsAgreeOnTheStart", Maps(10, 5), 1, kStart, 1, ""},
        VoteCase{"TheSameStartIsNotVotedAgain", Maps(10, 12), 1, kStart, 1, ""},
        VoteCase{"SuperblockAfterTheVoteFillsTheWaitingVolume",
                 Join(Maps(10, 5), {{Piece::Superblock, 60}}), 1, kStart, 1, "Photos"},
        VoteCase{"LooseSuperblockBeforeTheVoteIsAttached",
                 Join({{Piece::Superblock, 4}}, Maps(10, 5)), 1, kStart, 1, "Photos"},
        VoteCase{"SuperblockOfAnAttachedVolumeIsIgnored",
                 Join(Join({{Piece::Superblock, 4}}, Maps(10, 5)), {{Piece::Superblock, 80}}), 1, kStart, 1,
                 "Photos"},
        VoteCase{"AnotherVolumeJoinsTheContainer",
                 Join(Join({{Piece::Superblock, 4}}, Maps(10, 5)), {{Piece::OtherSuperblock, 80}}), 1, kStart, 2,
                 "Photos"}),
    [](const ::testing::TestParamInfo<VoteCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A container 1 MiB into a disk with nothing left but its file-system
// leaves (virtual objects: nothing in them tells where the container
// starts) and the first few of its physical objects, which record their
// own block numbers. Two of those shown whole by their checksums prove the
// start: the files are read from it with their own bytes. Fewer, or ones
// whose checksums fail, prove nothing: the container is read from the
// disk's start, which nothing confirms, so no file of it is called whole
// and the drive says why.
struct StartCase {
  const char* name;
  int physical;        // physical objects kept, in disk order
  bool broken;         // each kept one has a byte changed (its checksum fails)
  int64_t firstSector; // where the container is placed
};

class APFSStartProofTest : public APFSSearchTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(APFSStartProofTest, FilesAreWholeOnlyFromAProvenStart) {
  const StartCase c = GetParam();
  apfs_gen::Options o = Container();
  o.volumes.pop_back();
  Bytes disk = Disk(o);
  int kept = 0;
  for (size_t at = kStart * 512; at + kBlock <= disk.size(); at += kBlock) {
    uint64_t sum = 0;
    std::memcpy(&sum, disk.data() + at, 8);
    if (sum == 0 || sum != apfs_gen::Fletcher64(disk.data() + at, kBlock)) continue;  // file data
    const bool leaf = Type(disk, at) == 3 && disk[at + 28] == 14 && disk[at + 34] == 0 && disk[at + 35] == 0;
    const bool physical = disk[at + 26] == 0 && disk[at + 27] == 0x40 &&
                          (Type(disk, at) == 2 || Type(disk, at) == 3 || Type(disk, at) == 11);
    if (leaf) continue;
    if (physical && kept < c.physical) {
      ++kept;
      if (c.broken) disk[at + 200] ^= 0x5A;
      continue;
    }
    std::fill_n(disk.begin() + static_cast<std::ptrdiff_t>(at), kBlock, 0);
  }
  ASSERT_EQ(kept, c.physical);
  const int32_t n = Search(disk);
  const std::vector<int32_t> found = SubDrivesOf(n, fsAPFS);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(drives.Get(found[0])->FirstSector, c.firstSector);
  const bool proven = c.firstSector == kStart;
  bool told = false;
  for (const TDrives::TOpenNote& note : drives.OpenNotes)
    told = told || (note.Problem && note.Text.find("start could not be confirmed") != std::string::npos);
  EXPECT_EQ(told, !proven);
  std::map<std::string, testkit::TListed> byName;
  for (const auto& [path, l] : Listing(found[0])) byName[path.substr(path.find('/') + 1)] = l;
  for (const File& f : o.volumes[0].files) {
    SCOPED_TRACE(f.name);
    auto it = byName.find(f.name);
    ASSERT_NE(it, byName.end());
    EXPECT_TRUE(it->second.deleted);
    EXPECT_EQ(it->second.size, static_cast<int64_t>(f.data.size()));
    const std::string sha = DataSha(it->second.index);
    if (proven) {
      EXPECT_EQ(sha, testkit::Sha256(f.data.data(), f.data.size()));
    }
    EXPECT_EQ(general.LastUnreadBytes, proven ? 0 : static_cast<int64_t>(f.data.size()));
  }
  // The analysis saved and loaded again over the same disk (the window's
  // save and open of an analysis, qm-scan's analysis-file options): the
  // drive is the file's record, its notes are told again, and its files are
  // called whole exactly when they were.
  const std::string saved = testkit::TempDir("apfs") + "/start.dai";
  TSaveAnalysisInfo info;
  ASSERT_TRUE(info.Save(saved, false));
  drives.OpenNotes.clear();
  drives.Get(found[0])->APFSInfo.StartGuessed = proven;  // the file's, not this one, counts
  ASSERT_TRUE(info.Load(saved, false));
  const std::vector<int32_t> loaded = SubDrivesOf(n, fsAPFS);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(drives.Get(loaded[0])->APFSInfo.StartGuessed, !proven);
  told = false;
  for (const TDrives::TOpenNote& note : drives.OpenNotes)
    told = told || (note.Problem && note.Source == TDrives::TNoteSource::Reader &&
                    note.Text.find("start could not be confirmed") != std::string::npos);
  EXPECT_EQ(told, !proven);
  byName.clear();
  for (const auto& [path, l] : Listing(loaded[0])) byName[path.substr(path.find('/') + 1)] = l;
  for (const File& f : o.volumes[0].files) {
    SCOPED_TRACE("loaded " + f.name);
    auto it = byName.find(f.name);
    ASSERT_NE(it, byName.end());
    const std::string sha = DataSha(it->second.index);
    if (proven) {
      EXPECT_EQ(sha, testkit::Sha256(f.data.data(), f.data.size()));
    }
    EXPECT_EQ(general.LastUnreadBytes, proven ? 0 : static_cast<int64_t>(f.data.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, APFSStartProofTest,
    ::testing::Values(StartCase{"TwoWholePhysicalObjectsProveTheStart", 2, false, kStart},
                      StartCase{"ThreeWholePhysicalObjectsProveTheStart", 3, false, kStart},
                      StartCase{"OneWholePhysicalObjectProvesNothing", 1, false, 0},
                      StartCase{"ObjectsWhoseChecksumsFailProveNothing", 3, true, 0},
                      StartCase{"LeavesAloneProveNothing", 0, false, 0}),
    [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Containers whose tree versions together hold more records than a small
// fixed bound of the search would keep: each version a tree of files of
// its own (the older ones left in free space, as transactions leave the
// nodes they replaced), a third of them empty. Listed fast (the volume's
// own walk and scan), or by the full analysis with the container whole or
// with nothing left of it but its file-system leaves; on a disk so small
// for its records that the bound the search keeps (a record per block of
// the drive) is reached, the search says so.
struct VersionsCase {
  const char* name;
  int versions;         // tree versions, the last one live
  int perVersion;       // files in each
  uint64_t blocks;      // container size
  bool full;            // the full analysis (else the fast one)
  bool leavesOnly;      // everything but the file-system leaves wiped
  bool boundReached;    // files are missing and the search says why
};

class APFSVersionsTest : public APFSSearchTest, public ::testing::WithParamInterface<VersionsCase> {
 protected:
  static apfs_gen::Options Versions(const VersionsCase& c) {
    apfs_gen::Options o;
    o.blocks = c.blocks;
    apfs_gen::Volume v;
    v.name = "Many";
    v.olderMapped = false;
    for (int k = 0; k < c.versions; ++k) {
      std::vector<File> tree;
      for (int i = 0; i < c.perVersion; ++i) {
        const uint64_t oid = 1000 + static_cast<uint64_t>(k * c.perVersion + i);
        const size_t size = c.boundReached || i % 3 == 0 ? 0 : 100 + static_cast<size_t>(i % 50);
        tree.push_back(Named("v" + std::to_string(k) + "_" + std::to_string(i) + ".bin", oid, size,
                             static_cast<uint32_t>(oid)));
      }
      if (k + 1 < c.versions) {
        v.older.push_back(tree);
      } else {
        v.files = tree;
      }
    }
    o.volumes = {v};
    return o;
  }
  bool ReaderProblemTold() const {
    for (const TDrives::TOpenNote& n : drives.OpenNotes)
      if (n.Problem && n.Source == TDrives::TNoteSource::Reader) return true;
    return false;
  }
};

TEST_P(APFSVersionsTest, EveryVersionsFilesAreListedWithTheirBytesOrTheLossIsTold) {
  const VersionsCase c = GetParam();
  const apfs_gen::Options o = Versions(c);
  // The container at the disk's start: with nothing but its leaves left it
  // is assumed there, rightly.
  Bytes disk = apfs_gen::Builder(o).Build();
  disk.resize(disk.size() + (1 << 20), 0);
  if (c.leavesOnly) KeepOnlyLeaves(disk, 0);
  int32_t drive = -1;
  if (c.full) {
    const int32_t n = Search(disk);
    const std::vector<int32_t> found = SubDrivesOf(n, fsAPFS);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(drives.Get(found[0])->FirstSector, 0);
    drive = found[0];
  } else {
    drive = AnalyseFast(disk);
  }
  // With nothing but its leaves left, nothing proves where the container
  // starts: the drive says so, whether or not the bound was reached.
  EXPECT_EQ(ReaderProblemTold(), c.boundReached || c.leavesOnly);
  // Paths by file name: the root's name is the volume's, or a number when
  // no volume superblock is left.
  std::map<std::string, testkit::TListed> byName;
  for (const auto& [path, l] : Listing(drive)) byName[path.substr(path.find('/') + 1)] = l;
  const std::vector<std::vector<File>> trees = [&] {
    std::vector<std::vector<File>> t = o.volumes[0].older;
    t.push_back(o.volumes[0].files);
    return t;
  }();
  size_t listed = 0, total = 0;
  for (size_t k = 0; k < trees.size(); ++k)
    for (const File& f : trees[k]) {
      ++total;
      auto it = byName.find(f.name);
      if (it == byName.end()) {
        if (!c.boundReached) {
          ADD_FAILURE() << f.name << " is not listed";
        }
        continue;
      }
      ++listed;
      SCOPED_TRACE(f.name);
      // The live tree's files are live where the volume is read whole.
      EXPECT_EQ(it->second.deleted, c.leavesOnly || k + 1 < trees.size());
      EXPECT_EQ(it->second.size, static_cast<int64_t>(f.data.size()));
      EXPECT_EQ(DataSha(it->second.index), testkit::Sha256(f.data.data(), f.data.size()));
      // Read from the assumed start (rightly, here), the bytes are never
      // called the file's own.
      EXPECT_EQ(general.LastUnreadBytes, c.leavesOnly ? static_cast<int64_t>(f.data.size()) : 0);
    }
  if (c.boundReached) {
    EXPECT_LT(listed, total);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, APFSVersionsTest,
    ::testing::Values(
        //          name                            versions per   blocks full  leaves bound
        VersionsCase{"FastOlderVersionsPast8192",       4,  3000, 20480, false, false, false},
        VersionsCase{"FullWholeContainerPast8192",      4,  3000, 20480, true,  false, false},
        VersionsCase{"FullLeavesOnlyPast8192",          4,  3000, 20480, true,  true,  false},
        VersionsCase{"FullLeavesOnlyPastTheDrivesBound", 3,  4000, 2048,  true,  true,  true}),
    [](const ::testing::TestParamInfo<VersionsCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The full analysis lists at least what the fast one lists of the same
// container: each row in the same volume, under the same name, in the same
// state, with the same size and bytes. A leaf no tree reaches any more
// holds a deleted file and a directory record whose inode is gone (a row of
// a name alone). The fast analysis reads the container as a volume of its
// own; the full one searches the disk around it.
struct RowsCase {
  const char* name;
  int64_t start;  // sector of the disk the container starts at
  bool twoVolumes;
};

class APFSFastRowsTest : public APFSSearchTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(APFSFastRowsTest, FullAnalysisListsEveryRowOfTheFastOne) {
  const RowsCase c = GetParam();
  apfs_gen::Options o = Container();
  o.blocks = 3072;
  if (!c.twoVolumes) o.volumes.pop_back();
  File orphan = Named("record-only.txt", 501, 0, 1);
  orphan.inode = false;
  o.loose = {{2900, {Named("scanned.jpg", 500, 12345, 7), orphan}}};
  const Bytes container = apfs_gen::Builder(o).Build();
  Bytes disk(static_cast<size_t>(c.start) * 512, 0);
  disk.insert(disk.end(), container.begin(), container.end());
  disk.resize(disk.size() + (1 << 20), 0);
  // Both read the one disk: the fast analysis the container's sectors of it.
  const int32_t n = Search(disk);
  const std::vector<int32_t> found = SubDrivesOf(n, fsAPFS);
  ASSERT_EQ(found.size(), 1u);
  TDriveInfo v;
  v.Drive = "volume";
  v.BytesPerSector = 512;
  v.FirstSector = c.start;
  v.SectorsCount = static_cast<int64_t>(container.size() / 512);
  v.DriveTypes = {dtVM};
  v.FileSystem = fsAPFS;
  v.CanBeAnalysed = true;
  const int32_t fast = drives.Add(v);
  AnalyseRunning = true;
  general.AnalyseSystem(fast);
  const auto full = Listing(found[0]);
  const auto rows = Listing(fast);
  ASSERT_TRUE(rows.count("Photos/record-only.txt"));
  EXPECT_TRUE(rows.at("Photos/record-only.txt").deleted);
  for (const auto& [path, l] : rows) {
    SCOPED_TRACE(path);
    if (l.folder) continue;
    auto it = full.find(path);
    ASSERT_NE(it, full.end());
    EXPECT_EQ(it->second.deleted, l.deleted);
    EXPECT_EQ(it->second.size, l.size);
    EXPECT_EQ(files.List[static_cast<size_t>(it->second.index)].FileInfo.DataGone,
              files.List[static_cast<size_t>(l.index)].FileInfo.DataGone);
    EXPECT_EQ(DataSha(it->second.index), DataSha(l.index));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, APFSFastRowsTest,
                         ::testing::Values(RowsCase{"OneVolumeAtTheDisksStart", 0, false},
                                           RowsCase{"OneVolumeInsideTheDisk", kStart, false},
                                           RowsCase{"TwoVolumesAtTheDisksStart", 0, true},
                                           RowsCase{"TwoVolumesInsideTheDisk", kStart, true}),
                         [](const ::testing::TestParamInfo<RowsCase>& i) { return std::string(i.param.name); });

}  // namespace


namespace {

// A fragmented file whose extent records fill more than one leaf: the
// first ones lie in the leaf with its inode, the rest in the leaves after
// it. Every one of them reaches the file, whether the leaves are read by
// the volume's walk, by its scan of the free space (an older tree version
// no map names any more) or by the search of a disk with nothing left of
// the container but its leaves.
struct SplitCase {
  const char* name;
  bool older;       // the file is in an older tree version left in free space
  bool full;        // the full analysis (else the fast one)
  bool leavesOnly;  // everything but the file-system leaves wiped
  bool inside;      // 1 MiB into the disk, its container superblocks wiped (the vote places it)
};

class APFSSplitExtentsTest : public APFSSearchTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(APFSSplitExtentsTest, EveryExtentRecordReachesItsFile) {
  const SplitCase c = GetParam();
  constexpr uint64_t kOid = 300;
  constexpr int kRuns = 30;
  File frag = Named("fragments.bin", kOid, kRuns * kBlock, 77);
  for (uint64_t i = 0; i < kRuns; ++i) frag.runs.push_back({i * kBlock, kBlock});
  apfs_gen::Options o;
  o.blocks = 2048;
  apfs_gen::Volume v;
  v.name = "Split";
  v.leafBytes = 900;
  v.olderMapped = false;
  const std::vector<File> withFile = {Named("before.txt", 200, 5000, 1), frag, Named("after.txt", 400, 3000, 2)};
  if (c.older) {
    v.older = {withFile};
    v.files = {Named("live.txt", 500, 2000, 3)};
  } else {
    v.files = withFile;
  }
  o.volumes = {v};
  apfs_gen::Builder builder(o);
  Bytes disk = builder.Build();
  // The fixture is what it claims: the inode's leaf holds some of the
  // file's extent records and a later leaf the rest.
  const std::vector<uint64_t>& leaves = builder.extentLeaves[kOid];
  ASSERT_GE(leaves.size(), 2u);
  ASSERT_EQ(leaves.front(), builder.inodeLeaf[kOid]);
  disk.resize(disk.size() + (1 << 20), 0);
  if (c.inside) {
    disk.insert(disk.begin(), static_cast<size_t>(kStart) * 512, 0);
    WipeContainerSuperblocks(disk);
  }
  if (c.leavesOnly) KeepOnlyLeaves(disk, 0);
  int32_t drive = -1;
  if (c.full) {
    const std::vector<int32_t> found = SubDrivesOf(Search(disk), fsAPFS);
    ASSERT_EQ(found.size(), 1u);
    drive = found[0];
  } else {
    drive = AnalyseFast(disk);
  }
  std::map<std::string, testkit::TListed> byName;
  for (const auto& [path, l] : Listing(drive)) byName[path.substr(path.find('/') + 1)] = l;
  for (const File& f : withFile) {
    SCOPED_TRACE(f.name);
    int times = 0;
    for (const TFile& x : files.List) times += x.FileInfo.aDriveNumber == drive && x.FileInfo.strName == f.name;
    EXPECT_EQ(times, 1);
    auto it = byName.find(f.name);
    ASSERT_NE(it, byName.end());
    EXPECT_EQ(it->second.deleted, c.older || c.leavesOnly);
    EXPECT_EQ(it->second.size, static_cast<int64_t>(f.data.size()));
    EXPECT_EQ(DataSha(it->second.index), testkit::Sha256(f.data.data(), f.data.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, APFSSplitExtentsTest,
    ::testing::Values(SplitCase{"WalkOfTheLiveTree", false, false, false, false},
                      SplitCase{"ScanOfAnOlderVersion", true, false, false, false},
                      SplitCase{"FullAnalysisOfAnOlderVersion", true, true, false, false},
                      SplitCase{"SearchOfAnOlderVersionInsideTheDisk", true, true, false, true},
                      SplitCase{"SearchOfTheLeavesAlone", false, true, true, false},
                      SplitCase{"SearchOfAnOlderVersionsLeaves", true, true, true, false}),
    [](const ::testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

}  // namespace

}  // namespace qmt_apfs_search_test
