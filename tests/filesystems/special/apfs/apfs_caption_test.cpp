// The captions of APFS drives as the drive list builds them: a container is
// named after its first volume, or by the default text when that has no
// name, and counts its volumes when it has several; the volume label never
// follows in brackets (it is the name already). Checked on a mounted volume
// image, a partition of a mounted GPT disk and the space after it that no
// entry covers, a partition the finder places on a disk without a table and
// a virtual partition made over it. Last, the finder builds one container
// from the volume superblocks of one whose superblocks are all gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uLanguage.h"
#include "tests/filesystems/special/apfs/apfs_gen.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"
#include "tests/support/testkit.h"

namespace qmt_apfs_caption_test {

namespace {

using apfs_gen::Bytes;

constexpr int64_t kStart = 2048;  // 1 MiB before the container

apfs_gen::Options Container(const std::vector<std::string>& names) {
  apfs_gen::Options o;
  // Past 10 MiB, the smallest volume the partition finder places.
  o.blocks = 3072;
  uint32_t seed = 1;
  for (const std::string& name : names) {
    apfs_gen::Volume v;
    v.name = name;
    apfs_gen::File f;
    f.name = "file.txt";
    f.oid = 100;
    f.parent = 2;
    f.data = testkit::RandomBytes(5000, seed++);
    v.files = {f};
    o.volumes.push_back(v);
  }
  return o;
}

std::string Counted(const std::string& name, int volumes) {
  return name + " (" + FormatLanguageText(LanguageText(e_Drives, 42), volumes) + ")";
}

struct Case {
  const char* what;
  std::vector<std::string> volumes;
  std::string caption;
};

std::vector<Case> Cases() {
  const std::string unnamed = LanguageText(e_Drives, 38);
  return {
      {"two volumes, the first named", {"Photos", ""}, Counted("Photos", 2)},
      {"two volumes, neither named", {"", ""}, Counted(unnamed, 2)},
      {"one volume without a name", {""}, unnamed},
      {"one named volume", {"Solo"}, "Solo"},
  };
}

class APFSCaptionTest : public testkit::EngineTest {
 protected:
  Bytes image;
  std::string WriteImage(const Bytes& bytes, const std::string& name) {
    const std::string path = testkit::TempDir("apfscap") + "/" + name;
    testkit::WriteFile(path, bytes.data(), bytes.size());
    return path;
  }
  // The container 1 MiB into a blank disk of no table, 1 MiB of zeros after
  // it (`wipe`: every container superblock zeroed), searched by the finder:
  // the disk's number and the drives the finder added.
  int32_t FindOnDisk(const Bytes& container, bool wipe, std::vector<int32_t>& found) {
    image.assign(static_cast<size_t>(kStart) * 512, 0);
    image.insert(image.end(), container.begin(), container.end());
    image.resize(image.size() + (1 << 20), 0);
    for (size_t at = kStart * 512; wipe && at + apfs_gen::kBlock <= image.size(); at += apfs_gen::kBlock)
      if (std::memcmp(image.data() + at + 32, "NXSB", 4) == 0)
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), apfs_gen::kBlock, 0);
    general.CompositeReaders.VM = testkit::MemoryDisk(image, testkit::TPastEnd::Zeros);
    TDriveInfo disk;
    disk.Drive = "memory";
    disk.BytesPerSector = 512;
    disk.SectorsCount = static_cast<int64_t>(image.size() / 512);
    disk.DriveTypes = {dtVM, dtPhysical};
    const int32_t n = drives.Add(disk);
    drives.Find(n, 0, disk.SectorsCount, {});
    found.clear();
    for (int32_t k = 0; k < drives.Count(); ++k)
      if (drives.IsFound(k)) found.push_back(k);
    return n;
  }
};

TEST_F(APFSCaptionTest, MountedVolumeImage) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const int32_t m = drives.Mount(WriteImage(apfs_gen::Builder(Container(c.volumes)).Build(), "c.img"), false);
    ASSERT_GE(m, 0);
    const TDriveInfo* d = drives.Get(m);
    ASSERT_EQ(d->FileSystem, fsAPFS);
    EXPECT_EQ(d->Caption, c.caption);
    drives.Clear();
  }
}

TEST_F(APFSCaptionTest, PartitionAndUncoveredAreaOfAMountedGPTDisk) {
  // One container in the table's partition, another right after it in space
  // no entry covers (listed as an area of the disk).
  const Case inTable = Cases()[0], inArea = Cases()[2];
  const Bytes first = apfs_gen::Builder(Container(inTable.volumes)).Build();
  const Bytes second = apfs_gen::Builder(Container(inArea.volumes)).Build();
  const int64_t sectors = static_cast<int64_t>(first.size() / 512);
  const int64_t areaStart = kStart + sectors;
  const std::string path = WriteImage(Bytes(), "disk.img");
  ASSERT_TRUE(testkit::Run("truncate -s 40M " + path));
  ASSERT_TRUE(testkit::Run("sgdisk -n1:" + std::to_string(kStart) + ":+" + std::to_string(sectors) +
                           " -t1:AF0A " + path + " >/dev/null"));
  {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, kStart * 512, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(first.data(), 1, first.size(), f), first.size());
    ASSERT_EQ(std::fwrite(second.data(), 1, second.size(), f), second.size());
    std::fclose(f);
  }
  const int32_t m = drives.Mount(path, false);
  ASSERT_GE(m, 0);
  ASSERT_TRUE(drives.Get(m)->DriveTypes.Has(dtPhysical));
  std::map<int64_t, std::string> captions;
  for (int32_t n = 0; n < drives.Count(); ++n)
    if (drives.Get(n)->FileSystem == fsAPFS) captions[drives.Get(n)->FirstSector] = drives.Get(n)->Caption;
  EXPECT_EQ(captions, (std::map<int64_t, std::string>{{kStart, inTable.caption}, {areaStart, inArea.caption}}));
}

TEST_F(APFSCaptionTest, PartitionFoundOnADiskWithoutATableAndAVirtualOneOverIt) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const Bytes container = apfs_gen::Builder(Container(c.volumes)).Build();
    std::vector<int32_t> found;
    const int32_t n = FindOnDisk(container, false, found);
    ASSERT_EQ(found.size(), 1u);
    const TDriveInfo* d = drives.Get(found[0]);
    EXPECT_EQ(d->FileSystem, fsAPFS);
    EXPECT_EQ(d->FirstSector, kStart);
    EXPECT_EQ(d->Caption, c.caption);

    const int32_t v = drives.CreateVirtual(n, kStart, static_cast<int64_t>(container.size() / 512));
    ASSERT_GE(v, 0);
    EXPECT_EQ(drives.Get(v)->FileSystem, fsAPFS);
    EXPECT_EQ(drives.Get(v)->Caption, c.caption);
    drives.Clear();
  }
}

// With every container superblock gone the finder meets the container only
// through its volume superblocks (each made large enough to be placed),
// each placed by the physical objects that follow it: the first places the
// container, the second joins it, and a volume superblock met again adds
// nothing. The last volume has no physical objects of its own behind it
// but its object map (its extent-reference and snapshot trees, the last
// two of their kind, are wiped; nothing places it), so it never stands as
// a drive at its own sector.
TEST_F(APFSCaptionTest, ContainerWithoutItsSuperblockIsFoundOnceFromItsVolumes) {
  apfs_gen::Options o = Container({"Photos", "Backup", "Last"});
  for (apfs_gen::Volume& v : o.volumes) v.allocBlocks = 2800;
  // Small enough that, taken to start at its own sector, it would fit the disk.
  o.volumes.back().allocBlocks = 2600;
  Bytes container = apfs_gen::Builder(o).Build();
  std::vector<size_t> trees;
  for (size_t b = 0; b < container.size() / 4096; ++b) {
    const uint8_t* p = container.data() + b * 4096;
    if (p[24] == 2 && p[27] == 0x40 && (p[28] == 15 || p[28] == 16)) trees.push_back(b);
  }
  ASSERT_GE(trees.size(), 2u);
  for (size_t i = trees.size() - 2; i < trees.size(); ++i) std::fill_n(container.begin() + trees[i] * 4096, 4096, 0);
  std::vector<int32_t> found;
  const int32_t n = FindOnDisk(container, true, found);
  ASSERT_EQ(found.size(), 1u);
  const TDriveInfo* d = drives.Get(found[0]);
  EXPECT_EQ(d->FileSystem, fsAPFS);
  EXPECT_EQ(d->FirstSector, kStart);
  EXPECT_LE(d->FirstSector + d->SectorsCount, drives.Get(n)->SectorsCount);
  std::vector<std::string> names;
  for (const TAPFSVolume& v : d->APFSInfo.Volumes) names.push_back(v.VolumeName);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Backup", "Photos"}));
  EXPECT_EQ(d->APFSInfo.TotalBlockCount, 2 * 2800);
  EXPECT_EQ(d->Caption, Counted(d->APFSInfo.Volumes.front().VolumeName, 2));
}

}  // namespace

}  // namespace qmt_apfs_caption_test
