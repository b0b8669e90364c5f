// ZFS pools generated in member images, analysed through the reader table:
// listings against the boot loader's reading of the same images, file
// bytes against their sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <sstream>

#include "engine/e_uReaders.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/special/zfs/zfs_datasets.h"
#include "tests/filesystems/special/zfs/zfs_sample_pool.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_zfs_pool_test {

using namespace zfstest;
using zfstest::TGeneratedPool;

namespace {

class ZfsPool : public testkit::EngineTest {
 protected:
  TFileSystemReader& Reader() { return drives.Readers[fsZFS]; }

  std::vector<uint8_t> ReadAll(const TFile& f) {
    std::vector<uint8_t> all, part;
    TFile copy = f;
    for (int64_t at = 0; at < f.FileInfo.aSize; at += 131072) {
      Reader().GetFileData(drives.Get(f.FileInfo.aDriveNumber), part, copy, at, 131072, 0);
      EXPECT_EQ(static_cast<int64_t>(part.size()), std::min<int64_t>(131072, f.FileInfo.aSize - at));
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  // The boot loader over the members; with several, a path names the
  // first member's device, from which it assembles the pool.
  static std::string Grub(const std::vector<std::string>& members) {
    std::string cmd = "grub-fstest";
    if (members.size() > 1) cmd += " -c " + std::to_string(members.size());
    for (const auto& m : members) cmd += " " + testkit::ShellQuote(m);
    return cmd;
  }
  static std::string GrubPath(const std::vector<std::string>& members, const std::string& path) {
    return testkit::ShellQuote(members.size() > 1 ? "(loop0)" + path : path);
  }
  // Names the boot loader lists in one folder of the pool.
  static std::set<std::string> GrubLs(const std::vector<std::string>& members, const std::string& dir) {
    std::string cmd = Grub(members);
    std::string out = testkit::Capture(cmd + " ls " + GrubPath(members, dir) + " 2>&1");
    std::set<std::string> names;
    std::istringstream in(out);
    std::string w;
    while (in >> w) names.insert(w.back() == '/' ? w.substr(0, w.size() - 1) : w);
    if (names.empty() || out.find("error") != std::string::npos) ADD_FAILURE() << cmd << " ls " << dir << ":\n" << out;
    return names;
  }
  static bool GrubCmp(const std::vector<std::string>& members, const std::string& path, const std::string& src) {
    return testkit::Run(Grub(members) + " cmp " + GrubPath(members, path) + " " + testkit::ShellQuote(src) +
                        " >/dev/null 2>&1");
  }
};

// The drives a detected pool takes as members come from its vdevs and their
// children; a vdev none of whose devices was found is named in a note.
TEST_F(ZfsPool, MembersAndMissingVdevsComeFromThePoolRecord) {
  TDriveInfo d;
  TZFSVdev mirror, gone, disk;
  mirror.Id = 0;
  mirror.Children.resize(2);
  mirror.Children[0].DriveNumber = 3;
  mirror.Children[1].DriveNumber = -1;
  gone.Id = 1;
  gone.Children.resize(1);
  gone.Children[0].DriveNumber = -1;
  disk.Id = 2;
  disk.DriveNumber = 5;
  d.ZFSInfo.Pool.Vdevs = {mirror, gone, disk};
  ASSERT_TRUE(Reader().MemberDrives && Reader().MissingMembers);
  EXPECT_EQ(Reader().MemberDrives(d), (std::vector<int32_t>{-1, 3, -1, -1, -1, 5}));
  EXPECT_EQ(Reader().MissingMembers(d),
            (std::vector<std::string>{"vdev 1 of the pool has no member: its blocks are unreadable"}));
}

TEST_F(ZfsPool, SingleDiskListsLikeTheBootLoaderAndReadsBackItsSources) {
  zfsgen::TPoolPlan plan;
  TGeneratedPool gen(plan);
  std::string dir = testkit::TempDir("zfs_single");
  auto members = gen.Write(dir);
  int32_t n = AddVolumeImage(members[0]);
  Reader().AnalyseSystem(n);
  ASSERT_EQ(drives.Get(n)->Analysed, aiFull);
  auto listing = Listing(n);

  // Every folder the boot loader lists has the same live names here; the
  // boot loader names a child dataset's contents through its "@" path.
  std::pair<std::string, std::string> folders[] = {
      {"", "/@/"}, {"sub", "/@/sub/"}, {"home", "/home/@/"}, {"home/user", "/home/user/@/"}};
  for (const auto& [ours, grub] : folders) {
    SCOPED_TRACE(grub);
    std::set<std::string> want = GrubLs(members, grub), got;
    ASSERT_FALSE(want.empty());
    for (const auto& [path, e] : listing) {
      if (e.deleted) continue;
      std::string parent = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/'));
      if (parent == ours) got.insert(path.substr(parent.empty() ? 0 : parent.size() + 1));
    }
    // The boot loader lists the FIFO too; this program reports no FIFOs.
    want.erase("fifo");
    EXPECT_EQ(got, want);
  }

  for (const auto& [path, bytes] : gen.sources) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(listing.count(path));
    const testkit::TListed& e = listing.at(path);
    EXPECT_EQ(e.deleted, path == "old.jpg");
    EXPECT_EQ(e.size, static_cast<int64_t>(bytes.size()));
    std::vector<uint8_t> got = ReadAll(files.List[e.index]);
    EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(bytes.data(), bytes.size()));
    if (path != "old.jpg") {
      std::string src = dir + "/src.bin";
      testkit::WriteFile(src, bytes.data(), bytes.size());
      std::string grubPath = path.rfind("home/user/", 0) == 0 ? "/home/user/@/" + path.substr(10)
                             : path.rfind("home/", 0) == 0    ? "/home/@/" + path.substr(5)
                                                              : "/@/" + path;
      EXPECT_TRUE(GrubCmp(members, grubPath, src)) << grubPath;
    }
  }
  // Size on disk counts the stored (compressed) blocks; an embedded file takes none.
  EXPECT_EQ(Reader().GetSizeOnDisk(files.List[listing.at("tiny.txt").index]), 0);
  EXPECT_GT(Reader().GetSizeOnDisk(files.List[listing.at("photo.jpg").index]), 0);
}

// Memory running out half way through the dataset walk (the throw comes
// with the progress after the first dataset, as a library's would from
// inside the walk): the files listed so far stay, the pool is not called
// read whole, and the drive's record says why. A listing for another
// caller that a throw ends keeps what it gave and says so too.
TEST_F(ZfsPool, AWalkEndedByAThrowKeepsWhatItListedAndTellsWhy) {
  zfsgen::TPoolPlan plan;
  TGeneratedPool gen(plan);
  auto members = gen.Write(testkit::TempDir("zfs_thrown"));
  const int32_t n = AddVolumeImage(members[0]);
  struct TReset {
    ~TReset() { OnAnalyseProgressChanged = nullptr; }
  } reset;
  OnAnalyseProgressChanged = [](double p) {
    if (p > 0.07 && p < 1.0) throw std::bad_alloc();
  };
  Reader().AnalyseSystem(n);
  OnAnalyseProgressChanged = nullptr;
  EXPECT_NE(drives.Get(n)->Analysed, aiFull);
  EXPECT_FALSE(Listing(n).empty());
  auto noted = [&](const std::string& work) {
    for (const std::string& t : drives.OpenNotesOf(drives.Get(n)->Drive))
      if (t.find("the " + work + " of the ") == 0 && t.find(" stopped: out of memory") != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(noted("analysis"));

  TFileArray out;
  int given = 0;
  Reader().GetFiles(drives.Get(n), out, false, [&](PDriveInfo, const TFileArray&, bool&) {
    if (++given == 3) throw std::bad_alloc();
  });
  EXPECT_EQ(out.size(), 2u);
  EXPECT_TRUE(noted("listing"));
}

TEST_F(ZfsPool, FileDataRequestsAreExact) {
  zfsgen::TPoolPlan plan;
  TGeneratedPool gen(plan);
  auto members = gen.Write(testkit::TempDir("zfs_exact"));
  int32_t n = AddVolumeImage(members[0]);
  Reader().AnalyseSystem(n);
  auto listing = Listing(n);
  TFile f = files.List[listing.at("photo.jpg").index];
  const auto& src = gen.sources.at("photo.jpg");
  struct Case {
    int64_t start, size, want;
  } cases[] = {{131000, 100, 100}, {299990, 100, 10}, {300000, 10, 0}, {0, 0, 0}, {5, 1, 1}};
  for (const Case& k : cases) {
    std::vector<uint8_t> out;
    Reader().GetFileData(drives.Get(n), out, f, k.start, k.size, 0);
    ASSERT_EQ(static_cast<int64_t>(out.size()), k.want) << k.start;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), src.begin() + k.start)) << k.start;
  }
}

TEST_F(ZfsPool, EveryLayoutReadsBackItsSources) {
  struct Case {
    const char* name;
    zfsgen::TLayout layout;
    int disks;
    bool bigEndian;
    int absent;  // member left out, -1 for none
  } cases[] = {
      {"mirror", zfsgen::TLayout::Mirror, 2, false, -1},
      {"mirror without its first member", zfsgen::TLayout::Mirror, 2, false, 0},
      {"4-disk RAID-Z1", zfsgen::TLayout::RaidZ1, 4, false, -1},
      {"4-disk RAID-Z1 without member 1", zfsgen::TLayout::RaidZ1, 4, false, 1},
      {"4-disk RAID-Z2 without member 3", zfsgen::TLayout::RaidZ2, 4, false, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    zfsgen::TPoolPlan plan;
    plan.Layout = k.layout;
    plan.Disks = k.disks;
    plan.BigEndian = k.bigEndian;
    plan.PoolGuid += static_cast<uint64_t>(&k - cases);
    TGeneratedPool gen(plan);
    auto members = gen.Write(testkit::TempDir(std::string("zfs_layout_") + std::to_string(&k - cases)));
    std::vector<std::string> present;
    for (size_t i = 0; i < members.size(); ++i)
      if (static_cast<int>(i) != k.absent) present.push_back(members[i]);
    int32_t first = drives.Count();
    for (const auto& m : present) AddVolumeImage(m);
    int32_t n = first;
    if (members.size() > 1) {
      services.zfs().FillRaid(drives, false);
      n = -1;
      for (int32_t i = first; i < drives.Count(); ++i)
        if (drives.IsRaidZ(i) && drives.Get(i)->ZFSInfo.Pool.PoolGuid == plan.PoolGuid) n = i;
      ASSERT_GE(n, 0) << "no pool drive";
    }
    Reader().AnalyseSystem(n);
    auto listing = Listing(n);
    EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
    for (const auto& [path, bytes] : gen.sources) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(listing.count(path));
      std::vector<uint8_t> got = ReadAll(files.List[listing.at(path).index]);
      EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(bytes.data(), bytes.size()));
    }
    if (k.absent < 0) {
      std::set<std::string> want = GrubLs(present, "/@/sub/");
      EXPECT_EQ(want, (std::set<std::string>{"b_file_with_a_long_name.bin", "holey.bin"}));
      std::string src = testkit::TempDir("zfs_layout_src") + "/photo.jpg";
      const auto& photo = gen.sources.at("photo.jpg");
      testkit::WriteFile(src, photo.data(), photo.size());
      EXPECT_TRUE(GrubCmp(present, "/@/photo.jpg", src));
    }
  }
}

}  // namespace

}  // namespace qmt_zfs_pool_test
