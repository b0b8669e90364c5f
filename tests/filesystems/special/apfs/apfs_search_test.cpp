// The APFS side of the partition search: a generated container lies 1 MiB
// into a blank disk with no partition table, its container superblock and
// every checkpoint copy wiped (the volume is placed by the vote of its
// physical objects), or nothing of it left but its file-system leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/apfs/e_uAPFS.h"
#include "tests/filesystems/special/apfs/apfs_gen.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"
#include "tests/support/testkit.h"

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
  int32_t Search(const Bytes& disk) {
    general.CompositeReaders.VM = testkit::MemoryDisk(disk, testkit::TPastEnd::Zeros);
    testkit::TFullSearchSettings s(1u << stAPFS);
    AnalyseRunning = true;
    return testkit::SearchMemoryDisk(drives, general, static_cast<int64_t>(disk.size() / 512));
  }
  std::vector<int32_t> APFSDrives(int32_t n) {
    std::vector<int32_t> out;
    for (int32_t s : drives.Get(n)->SubDrives)
      if (drives.Get(s)->FileSystem == fsAPFS) out.push_back(s);
    return out;
  }
  std::string Sha(int32_t index) {
    TFile f = files.List[static_cast<size_t>(index)];
    std::vector<uint8_t> data;
    general.GetFileData(data, f, 0, f.FileInfo.aSize);
    return testkit::Sha256(data.data(), data.size());
  }
};

TEST_F(APFSSearchTest, WipedContainerSuperblockGivesOneSubDriveAtItsStartWithTheFiles) {
  const apfs_gen::Options o = Container();
  Bytes disk = Disk(o);
  WipeContainerSuperblocks(disk);
  const int32_t n = Search(disk);
  const std::vector<int32_t> found = APFSDrives(n);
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
      EXPECT_EQ(Sha(it->second.index), testkit::Sha256(f.data.data(), f.data.size())) << path;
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
  const std::vector<int32_t> found = APFSDrives(n);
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

}  // namespace
