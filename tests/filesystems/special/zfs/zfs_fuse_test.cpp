// Pools zfs-fuse writes at test time, read through the engine: a one-disk
// pool inside a disk with no partition table is found by the partition
// finder; files deleted from the root and from a child dataset come back
// from an older uberblock in their own folders; on a mirror and a RAID-Z
// set a block with a flipped byte is read from the copy its checksum
// (fletcher4 or SHA-256) matches, and is counted unreadable when no copy
// does.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"
#include "tests/support/testkit.h"

namespace qmt_zfs_fuse_test {

namespace {

std::string FusePool(const std::string& kind) {
  return testkit::Fixture("zfs_fuse/" + kind,
                          "bash " + testkit::SourcePath("tests/fixtures/make_zfs_fuse.sh") + " \"$OUT\" " + kind);
}

class ZfsFuse : public testkit::EngineTest {
 protected:
  // The pool drive the members make, after adding each image.
  int32_t MountPool(const std::vector<std::string>& members) {
    for (const std::string& m : members) AddVolumeImage(m);
    services.zfs().FillRaid(drives, false);
    for (int32_t i = drives.Count(); i-- > 0;)
      if (TDrives::IsRaidZ(drives.Get(i))) return i;
    return -1;
  }
};

// Where a 512-byte piece of `src` lies on a member (an aligned place); -1
// when none does.
int64_t FindPiece(const std::vector<uint8_t>& member, const std::vector<uint8_t>& src) {
  std::unordered_map<std::string, int> pieces;
  for (size_t k = 0; (k + 1) * 512 <= src.size(); ++k)
    pieces.emplace(std::string(src.begin() + static_cast<long>(k * 512), src.begin() + static_cast<long>(k * 512 + 512)),
                   static_cast<int>(k));
  for (size_t at = 0; at + 512 <= member.size(); at += 512) {
    if (member[at] != src[0] && pieces.size() == 1) continue;
    auto it = pieces.find(std::string(member.begin() + static_cast<long>(at), member.begin() + static_cast<long>(at + 512)));
    if (it != pieces.end()) return static_cast<int64_t>(at);
  }
  return -1;
}

// A sparse copy of a member with one byte flipped.
std::string FlippedCopy(const std::string& from, const std::string& to, int64_t at) {
  EXPECT_EQ(std::system(("cp --sparse=always " + testkit::ShellQuote(from) + " " + testkit::ShellQuote(to)).c_str()), 0);
  std::fstream f(to, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(at);
  const int b = f.get();
  f.seekp(at);
  f.put(static_cast<char>(b ^ 0x5A));
  return to;
}

// A sparse copy of a member with ACount bytes zeroed from each place.
std::string ZeroedCopy(const std::string& from, const std::string& to, const std::vector<int64_t>& at, int64_t count) {
  EXPECT_EQ(std::system(("cp --sparse=always " + testkit::ShellQuote(from) + " " + testkit::ShellQuote(to)).c_str()), 0);
  std::fstream f(to, std::ios::in | std::ios::out | std::ios::binary);
  const std::vector<char> zeros(static_cast<size_t>(count), 0);
  for (int64_t a : at) {
    f.seekp(a);
    f.write(zeros.data(), count);
  }
  return to;
}

class ZfsFuseFinder : public ZfsFuse, public ::testing::WithParamInterface<bool> {};

// With its two front labels wiped, the first label the finder meets is
// label 2 near the disk's end: the place its uberblocks read back from is
// the pool's start.
TEST_P(ZfsFuseFinder, TheFinderPlacesAOneDiskPoolAndItsFilesReadBack) {
  const std::string dir = FusePool("one_disk");
  ASSERT_FALSE(dir.empty());
  std::string image = dir + "/disk.img";
  if (GetParam()) {
    image = ZeroedCopy(image, testkit::TempDir("zfs_front_wiped") + "/disk.img", {1 << 20},
                       2 * TZFS::kLabelSize);
  }
  const int32_t n = AddVolumeImage(image);
  ASSERT_GE(n, 0);
  // The disk's end is the pool's end: its last two labels make the whole
  // disk read as ZFS too, and the pool inside is no copy of it.
  drives.Get(n)->FileSystem = fsZFS;
  const int32_t before = drives.Count();
  drives.Find(n, 0, drives.Get(n)->SectorsCount, {});
  std::vector<int32_t> found;
  for (int32_t d = before; d < drives.Count(); ++d)
    if (drives.IsFound(d) && drives.Get(d)->FileSystem == fsZFS) found.push_back(d);
  ASSERT_EQ(found.size(), 1u);
  const int32_t z = found.front();
  EXPECT_EQ(drives.Get(z)->FirstSector, (1 << 20) / 512);
  EXPECT_GE(drives.Get(z)->SectorsCount, (60 << 20) / 512);
  AnalyseRunning = true;
  general.AnalyseSystem(z);
  const auto listing = Listing(z);
  for (const char* path : {"f1", "home/user/f2"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(listing.count(path));
    EXPECT_FALSE(listing.at(path).deleted);
    EXPECT_EQ(DataSha(listing.at(path).index), testkit::Sha256File(dir + "/src/" + path));
  }
}

INSTANTIATE_TEST_SUITE_P(FrontLabels, ZfsFuseFinder, ::testing::Bool(),
                         [](const auto& i) { return std::string(i.param ? "wiped" : "whole"); });

// Files removed from the root dataset and from a child dataset come back
// deleted in their own folders, beside the files that stay; the second pool
// removes its file from the child while the root dataset does not change, so
// the child's older state is reached through an unchanged parent.
struct RemovedCase {
  const char* kind;
  std::vector<std::pair<const char*, bool>> want;  // path, listed deleted
};

class ZfsFuseRemoved : public ZfsFuse, public ::testing::WithParamInterface<RemovedCase> {};

TEST_P(ZfsFuseRemoved, RemovedFilesComeBackInTheirFoldersBesideTheLiveOnes) {
  const RemovedCase& c = GetParam();
  const std::string dir = FusePool(c.kind);
  ASSERT_FALSE(dir.empty());
  const int32_t n = AddVolumeImage(dir + "/vdev.img");
  drives.Get(n)->FileSystem = fsZFS;
  AnalyseRunning = true;
  general.AnalyseSystem(n);
  const auto listing = Listing(n);
  for (const auto& [path, deleted] : c.want) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(listing.count(path));
    EXPECT_EQ(listing.at(path).deleted, deleted);
    EXPECT_EQ(DataSha(listing.at(path).index), testkit::Sha256File(dir + "/src/" + path));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pools, ZfsFuseRemoved,
    ::testing::Values(RemovedCase{"deleted",
                                  {{"keep_root", false},
                                   {"home/user/keep_child", false},
                                   {"gone_root", true},
                                   {"home/user/gone_child", true}}},
                      RemovedCase{"removed_in_child", {{"f0", false}, {"home/user/keep", false}, {"home/user/gone", true}}}),
    [](const ::testing::TestParamInfo<RemovedCase>& i) { return std::string(i.param.kind); });

// A symbolic link's bytes are its target path: one of up to 56 bytes is
// kept in the file's bonus buffer after the znode, with no data block, a
// longer one in a block of its own. Every one reads back whole.
TEST_F(ZfsFuse, SymbolicLinksReadAsTheirTargetsWhetherKeptInTheZnodeOrInABlock) {
  const std::string dir = FusePool("links");
  ASSERT_FALSE(dir.empty());
  const int32_t n = AddVolumeImage(dir + "/vdev.img");
  drives.Get(n)->FileSystem = fsZFS;
  AnalyseRunning = true;
  general.AnalyseSystem(n);
  const auto listing = Listing(n);
  std::ifstream links(dir + "/src/links");
  std::string name, target;
  int seen = 0;
  while (links >> name >> target) {
    SCOPED_TRACE(name);
    ++seen;
    ASSERT_TRUE(listing.count(name));
    EXPECT_FALSE(listing.at(name).deleted);
    EXPECT_EQ(listing.at(name).size, static_cast<int64_t>(target.size()));
    general.LastUnreadBytes = 0;
    EXPECT_EQ(DataSha(listing.at(name).index), testkit::Sha256(target.data(), target.size()));
    EXPECT_EQ(general.LastUnreadBytes, 0);
  }
  EXPECT_EQ(seen, 3);
}

// The object set block the child dataset had before its file was removed
// (every copy) cannot be read: no uberblock leads to that version any more.
// The fast analysis cannot reach the file and says what it could not read;
// the full analysis meets an older object set of the dataset on the disk
// and lists the file in the dataset's folder, never in the pool's root.
TEST_F(ZfsFuse, AChildDatasetVersionWhoseObjectSetIsUnreadableKeepsItsFileInItsFolder) {
  const std::string dir = FusePool("deleted_older");
  ASSERT_FALSE(dir.empty());
  const std::vector<uint8_t> image = testkit::ReadFile(dir + "/vdev.img");
  auto faults = std::make_shared<testkit::TDiskFaults>();
  std::ifstream places(dir + "/child_objset");
  for (int64_t first = 0, count = 0; places >> first >> count;) faults->Add(first, count);
  ASSERT_FALSE(faults->Bad.empty());
  general.CompositeReaders.VM = testkit::FaultyMemoryDisk(image, testkit::TPastEnd::Short, faults);
  const std::string child = testkit::Sha256File(dir + "/src/home/user/gone_child");
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full analysis" : "fast analysis");
    TDriveInfo d;
    d.Drive = full ? "full" : "fast";
    d.SectorsCount = static_cast<int64_t>(image.size()) / 512;
    d.BytesPerSector = 512;
    d.DriveTypes = {dtVM, dtVolume};
    d.FileSystem = fsZFS;
    const int32_t n = drives.Add(d);
    const TAnalyseSettings saved = AnalyseSettings;
    AnalyseSettings.FullAnalyse = full;
    AnalyseSettings.SearchTargets = DefaultSearchTargets();
    AnalyseRunning = true;
    general.AnalyseSystem(n);
    AnalyseSettings = saved;
    std::map<std::string, testkit::TListed> listing;
    for (int32_t k = n; k < drives.Count(); ++k) listing.merge(Listing(k));
    EXPECT_FALSE(listing.count("gone_child"));
    ASSERT_TRUE(listing.count("gone_root"));
    EXPECT_EQ(DataSha(listing.at("gone_root").index), testkit::Sha256File(dir + "/src/gone_root"));
    if (full) {
      ASSERT_TRUE(listing.count("home/user/gone_child"));
      EXPECT_TRUE(listing.at("home/user/gone_child").deleted);
      EXPECT_EQ(DataSha(listing.at("home/user/gone_child").index), child);
    } else if (!listing.count("home/user/gone_child")) {
      EXPECT_FALSE(drives.OpenNotesOf(d.Drive).empty());
    }
  }
}

struct FlipCase {
  const char* name;
  const char* kind;
  std::vector<std::string> members;
  int flips;  // members with a flipped byte, from the first that holds the file's bytes
  bool whole;
};

class ZfsFuseFlip : public ZfsFuse, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(ZfsFuseFlip, AFlippedByteIsReadFromTheCopyItsChecksumMatches) {
  const FlipCase& c = GetParam();
  const std::string dir = FusePool(c.kind);
  ASSERT_FALSE(dir.empty());
  const std::vector<uint8_t> src = testkit::ReadFile(dir + "/src/f");
  const std::string scratch = testkit::TempDir("zfs_fuse");
  std::vector<std::string> paths;
  int flipped = 0;
  for (const std::string& m : c.members) {
    std::string path = dir + "/" + m;
    if (flipped < c.flips) {
      // RAID-Z members hold different columns of the block, so a second
      // flip on another member is in another piece of it, wherever the
      // block's first column fell.
      const int64_t at = FindPiece(testkit::ReadFile(path), src);
      if (at >= 0) {
        path = FlippedCopy(path, scratch + "/" + m, at + 100);
        ++flipped;
      }
    }
    paths.push_back(path);
  }
  ASSERT_EQ(flipped, c.flips);
  const int32_t pool = MountPool(paths);
  ASSERT_GE(pool, 0);
  AnalyseRunning = true;
  general.AnalyseSystem(pool);
  const auto listing = Listing(pool);
  ASSERT_TRUE(listing.count("f"));
  TFile f = files.List[static_cast<size_t>(listing.at("f").index)];
  std::vector<uint8_t> data;
  general.GetFileData(data, f, 0, f.FileInfo.aSize);
  ASSERT_EQ(data.size(), src.size());
  if (c.whole) {
    EXPECT_EQ(testkit::Sha256(data.data(), data.size()), testkit::Sha256(src.data(), src.size()));
    EXPECT_EQ(general.LastUnreadBytes, 0);
  } else {
    // The block's bytes are not passed on as the file's: zeros, counted.
    EXPECT_GT(general.LastUnreadBytes, 0);
    EXPECT_NE(testkit::Sha256(data.data(), data.size()), testkit::Sha256(src.data(), src.size()));
  }
}

// Members opened as the window opens files, with no step of their own: the
// pool is found from them. One side of one mirror of a stripe of mirrors
// reads the blocks of its own mirror; a block of the absent mirror is
// unreadable (counted, zeros), never this disk's bytes at that place.
TEST_F(ZfsFuse, MembersMountedAloneOpenTheirPoolAndAnAbsentVdevIsUnreadable) {
  {
    const std::string dir = FusePool("raidz");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(drives.Mount(std::vector<std::string>{dir + "/r0.img", dir + "/r1.img", dir + "/r2.img"}));
    int32_t pool = -1;
    for (int32_t i = drives.Count(); i-- > 0 && pool < 0;)
      if (TDrives::IsRaidZ(drives.Get(i))) pool = i;
    ASSERT_GE(pool, 0);
    AnalyseRunning = true;
    general.AnalyseSystem(pool);
    const auto listing = Listing(pool);
    ASSERT_TRUE(listing.count("f"));
    EXPECT_EQ(DataSha(listing.at("f").index), testkit::Sha256File(dir + "/src/f"));
  }
  const std::string dir = FusePool("mirrors");
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(drives.Mount(std::vector<std::string>{dir + "/n0.img"}));
  int32_t pool = -1;
  for (int32_t i = drives.Count(); i-- > 0 && pool < 0;)
    if (TDrives::IsRaidZ(drives.Get(i)) && drives.Get(i)->VolumeName != "") pool = i;
  ASSERT_GE(pool, 0);
  AnalyseRunning = true;
  general.AnalyseSystem(pool);
  const auto listing = Listing(pool);
  int whole = 0, lost = 0;
  for (const auto& [path, entry] : listing) {
    if (path.rfind("g", 0) != 0) continue;
    SCOPED_TRACE(path);
    TFile f = files.List[static_cast<size_t>(entry.index)];
    std::vector<uint8_t> data;
    general.GetFileData(data, f, 0, f.FileInfo.aSize);
    const std::vector<uint8_t> src = testkit::ReadFile(dir + "/src/" + path);
    if (general.LastUnreadBytes == 0) {
      // Whatever is offered as read is the file's own bytes.
      EXPECT_EQ(testkit::Sha256(data.data(), data.size()), testkit::Sha256(src.data(), src.size()));
      ++whole;
    } else {
      ++lost;
    }
  }
  // The pool spreads the files' blocks over both mirrors.
  EXPECT_GT(whole, 0);
  EXPECT_GT(lost, 0);
}

struct BadColumnsCase {
  const char* name;
  std::vector<int> columns;  // 0, 1: the data columns; 2: P
  bool whole;
};

class ZfsFuseRaidZ2 : public ZfsFuse, public ::testing::WithParamInterface<BadColumnsCase> {};

// r2 is one 128 KiB record: on four members with double parity it is two
// data columns of 64 KiB, P and Q. Columns zeroed on the members read back
// but fail the block's checksum; up to two of them are rebuilt from the
// parity left, three are beyond it.
TEST_P(ZfsFuseRaidZ2, ColumnsWithWrongBytesAreRebuiltFromTheParityLeft) {
  const BadColumnsCase& c = GetParam();
  const std::string dir = FusePool("raidz2");
  ASSERT_FALSE(dir.empty());
  const std::vector<uint8_t> src = testkit::ReadFile(dir + "/src/r2");
  ASSERT_EQ(src.size(), 131072u);
  constexpr size_t kColumn = 65536;
  std::vector<std::vector<uint8_t>> heads(3, std::vector<uint8_t>(512));
  for (size_t i = 0; i < 512; ++i) {
    heads[0][i] = src[i];
    heads[1][i] = src[kColumn + i];
    heads[2][i] = static_cast<uint8_t>(src[i] ^ src[kColumn + i]);
  }
  const std::string scratch = testkit::TempDir(std::string("zfs_raidz2_") + c.name);
  std::vector<std::string> paths;
  int zeroed = 0;
  for (int m = 0; m < 4; ++m) {
    const std::string name = "v" + std::to_string(m) + ".img";
    const std::vector<uint8_t> member = testkit::ReadFile(dir + "/" + name);
    std::vector<int64_t> at;
    for (int col : c.columns) {
      const int64_t where = FindPiece(member, heads[static_cast<size_t>(col)]);
      if (where >= 0) at.push_back(where);
    }
    zeroed += static_cast<int>(at.size());
    paths.push_back(at.empty() ? dir + "/" + name : ZeroedCopy(dir + "/" + name, scratch + "/" + name, at, kColumn));
  }
  ASSERT_EQ(zeroed, static_cast<int>(c.columns.size()));
  const int32_t pool = MountPool(paths);
  ASSERT_GE(pool, 0);
  AnalyseRunning = true;
  general.AnalyseSystem(pool);
  const auto listing = Listing(pool);
  ASSERT_TRUE(listing.count("r2"));
  TFile f = files.List[static_cast<size_t>(listing.at("r2").index)];
  std::vector<uint8_t> data;
  general.GetFileData(data, f, 0, f.FileInfo.aSize);
  ASSERT_EQ(data.size(), src.size());
  if (c.whole) {
    EXPECT_EQ(testkit::Sha256(data.data(), data.size()), testkit::Sha256File(dir + "/src/r2"));
    EXPECT_EQ(general.LastUnreadBytes, 0);
  } else {
    EXPECT_GT(general.LastUnreadBytes, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Columns, ZfsFuseRaidZ2,
                         ::testing::Values(BadColumnsCase{"both_data_columns", {0, 1}, true},
                                           BadColumnsCase{"a_data_column_and_p", {1, 2}, true},
                                           BadColumnsCase{"three_columns", {0, 1, 2}, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// Every source file of a layout fixture (root and home/user) by its path.
std::vector<std::string> LayoutSources() {
  std::vector<std::string> out;
  for (int i = 0; i < 4; ++i) {
    out.push_back("r" + std::to_string(i));
    out.push_back("home/user/u" + std::to_string(i));
  }
  return out;
}

struct LayoutCase {
  const char* kind;
  int members;
};

class ZfsFuseLayout : public ZfsFuse, public ::testing::WithParamInterface<LayoutCase> {
 protected:
  std::vector<std::string> Members(const std::string& dir) const {
    std::vector<std::string> out;
    for (int i = 0; i < GetParam().members; ++i) out.push_back(dir + "/v" + std::to_string(i) + ".img");
    return out;
  }
  // Every file of both datasets listed live with the bytes that went in.
  void ExpectSources(int32_t pool, const std::string& dir) {
    const auto listing = Listing(pool);
    for (const std::string& path : LayoutSources()) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(listing.count(path));
      EXPECT_FALSE(listing.at(path).deleted);
      EXPECT_EQ(DataSha(listing.at(path).index), testkit::Sha256File(dir + "/src/" + path));
    }
  }
};

// Pools of several top-level vdevs keep the ditto copies of their metadata
// on other vdevs than the first copy: the child dataset's records lie in a
// block only such a pointer reaches.
TEST_P(ZfsFuseLayout, BothDatasetsAreListedWholeByTheFastAndTheFullAnalysis) {
  const std::string dir = FusePool(GetParam().kind);
  ASSERT_FALSE(dir.empty());
  std::string args;
  for (const std::string& m : Members(dir)) args += " " + testkit::ShellQuote(m);
  // The boot loader's reader lists the child dataset from the same members.
  const std::string grub = testkit::Capture("grub-fstest -c " + std::to_string(GetParam().members) + args +
                                            " ls '(loop0)/home/user@/' 2>&1; echo rc=$?");
  EXPECT_NE(grub.find("rc=0"), std::string::npos) << grub;
  for (int i = 0; i < 4; ++i) EXPECT_NE(grub.find("u" + std::to_string(i)), std::string::npos) << grub;
  const int32_t pool = MountPool(Members(dir));
  ASSERT_GE(pool, 0);
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full analysis" : "fast analysis");
    const TAnalyseSettings saved = AnalyseSettings;
    AnalyseSettings.FullAnalyse = full;
    AnalyseRunning = true;
    general.AnalyseSystem(pool);
    AnalyseSettings = saved;
    ExpectSources(pool, dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ZfsFuseLayout,
                         ::testing::Values(LayoutCase{"stripe2", 2}, LayoutCase{"stripe3", 3},
                                           LayoutCase{"mirrors2", 4}, LayoutCase{"raidz1", 3},
                                           LayoutCase{"raidz2", 4}),
                         [](const auto& i) { return std::string(i.param.kind); });

INSTANTIATE_TEST_SUITE_P(Sets, ZfsFuseFlip,
                         ::testing::Values(FlipCase{"mirror_first_side", "mirror", {"m0.img", "m1.img"}, 1, true},
                                           FlipCase{"mirror_both_sides", "mirror", {"m0.img", "m1.img"}, 2, false},
                                           FlipCase{"raidz_one_member", "raidz", {"r0.img", "r1.img", "r2.img"}, 1,
                                                    true},
                                           FlipCase{"raidz_two_members", "raidz", {"r0.img", "r1.img", "r2.img"}, 2,
                                                    false},
                                           // The same with SHA-256 block checksums.
                                           FlipCase{"mirror_sha256_first_side", "mirror_sha256", {"m0.img", "m1.img"}, 1,
                                                    true},
                                           FlipCase{"mirror_sha256_both_sides", "mirror_sha256", {"m0.img", "m1.img"},
                                                    2, false},
                                           FlipCase{"raidz_sha256_one_member", "raidz_sha256",
                                                    {"r0.img", "r1.img", "r2.img"}, 1, true},
                                           FlipCase{"raidz_sha256_two_members", "raidz_sha256",
                                                    {"r0.img", "r1.img", "r2.img"}, 2, false}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

}  // namespace qmt_zfs_fuse_test
