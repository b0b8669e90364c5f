// The ReFS side of the full analysis's partition search: volumes found by
// their header, volumes rebuilt from a container table page when the header
// is gone, loose directory pages placed in a volume of their own, and the
// scan switched off for sectors too large for its pages.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "tests/filesystems/windows/refs_support.h"
#include "tests/support/memory_disk.h"

namespace qmt_refs_search_test {

using refs_gen::Dir;
using refs_gen::File;
using refs_gen::Options;
using refs_gen::Volume;
using refs_test::Random;

namespace {

class ReFSSearch : public refs_test::ReFSTest {
 protected:
  void SetUp() override {
    ReFSTest::SetUp();
    settings.emplace(1u << stReFS);
    // A disk held in memory, read through the virtual-disk seam; sectors
    // past it read as zeros.
    general.CompositeReaders.VM = testkit::MemoryDisk(disk, testkit::TPastEnd::Zeros);
  }
  void TearDown() override {
    settings.reset();
    ReFSTest::TearDown();
  }
  int32_t Search() { return testkit::SearchMemoryDisk(drives, general, static_cast<int64_t>(disk.size()) / 512); }
  // Every found file of the search, by name, from any of its drives.
  std::map<std::string, int32_t> Found() {
    std::map<std::string, int32_t> out;
    for (int32_t i = 0; i < files.Count(); ++i) {
      const TFileInfo& f = files.List[static_cast<size_t>(i)].FileInfo;
      if (!f.blnFolder && !f.aDeepAnalyse && f.FirstCluster != FC_ROOT) out[f.strName] = i;
    }
    return out;
  }
  void Place(const Volume& v, int64_t sector) {
    if (disk.size() < static_cast<size_t>(sector * 512) + v.image.size())
      disk.resize(static_cast<size_t>(sector * 512) + v.image.size());
    std::copy(v.image.begin(), v.image.end(), disk.begin() + sector * 512);
  }

  std::optional<testkit::TFullSearchSettings> settings;
  std::vector<uint8_t> disk;
};

Volume Sample(int version, const std::string& prefix, int64_t clusters, uint32_t seed) {
  Options o;
  o.version = version;
  o.clusters = clusters;
  o.label = prefix + " label";
  Volume v(o);
  File a;
  a.name = prefix + "_a.jpg";
  a.data = Random(9000, seed);
  a.fragments = 2;
  v.dirs[0].files.push_back(a);
  File b;
  b.name = prefix + "_gone.jpg";
  b.data = Random(3000, seed + 1);
  b.deleted = true;
  v.dirs[0].files.push_back(b);
  Dir sub;
  sub.name = prefix + "_dir";
  sub.id = 0x700;
  File c;
  c.name = prefix + "_c.png";
  c.data = Random(20000, seed + 2);
  sub.files.push_back(c);
  v.dirs.push_back(sub);
  v.Build();
  return v;
}

}  // namespace

TEST_F(ReFSSearch, FindsVolumesByTheirHeadersAndReadsThemBack) {
  // Two volumes of 12 MiB, one of each generation, with no partition table.
  const Volume v3 = Sample(3, "new", 3072, 1);
  const Volume v1 = Sample(1, "old", 768, 10);
  Place(v3, 2048);
  Place(v1, 2048 + 3072 * 8 + 4096);
  disk.resize(disk.size() + 1024 * 1024);
  const int32_t n = Search();
  EXPECT_EQ(drives.Get(n)->FullAnalysed, aiFull);
  const auto found = Found();
  for (const auto& [v, prefix] : {std::pair<const Volume*, std::string>{&v3, "new"}, {&v1, "old"}}) {
    SCOPED_TRACE(prefix);
    const File* want[] = {&v->dirs[0].files[0], &v->dirs[0].files[1], &v->dirs[1].files[0]};
    for (const File* f : want) {
      ASSERT_TRUE(found.count(f->name)) << f->name;
      const int32_t i = found.at(f->name);
      EXPECT_EQ(files.List[static_cast<size_t>(i)].FileInfo.blnDeleted, f->deleted);
      EXPECT_EQ(ReadAll(i), Sha(f->data));
      const TDriveInfo* d = drives.Get(files.List[static_cast<size_t>(i)].FileInfo.aDriveNumber);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->FileSystem, fsReFS);
      EXPECT_EQ(d->VolumeName, prefix + " label");
    }
  }
}

TEST_F(ReFSSearch, RebuildsAVolumeWhoseHeadersAreGoneFromItsContainerTable) {
  Volume v = Sample(3, "lost", 3072, 20);
  // Both headers and every superblock gone.
  std::fill_n(v.image.begin(), 512, 0);
  std::fill_n(v.image.end() - 512, 512, 0);
  std::fill_n(v.image.begin() + static_cast<long>(v.At(30)), 16384, 0);
  for (int64_t c : {v.opt.clusters - 3, v.opt.clusters - 2}) std::fill_n(v.image.begin() + static_cast<long>(v.At(c)), 4096, 0);
  Place(v, 4096);
  disk.resize(disk.size() + 1024 * 1024);
  const int32_t n = Search();
  (void)n;
  const auto found = Found();
  for (const File* f : {&v.dirs[0].files[0], &v.dirs[1].files[0]}) {
    ASSERT_TRUE(found.count(f->name)) << f->name;
    const int32_t i = found.at(f->name);
    const TDriveInfo* d = drives.Get(files.List[static_cast<size_t>(i)].FileInfo.aDriveNumber);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->FirstSector, 4096);
    EXPECT_EQ(d->ReFSInfo.SectorsPerCluster, 8);
    EXPECT_EQ(ReadAll(i), Sha(f->data));
  }
}

TEST_F(ReFSSearch, PlacesLooseDirectoryPagesInAVolumeOfTheirOwn) {
  Volume v = Sample(3, "loose", 3072, 30);
  // Only the pages of the two directory tables are left of the volume.
  Volume pages = v;
  std::fill(pages.image.begin(), pages.image.end(), 0);
  for (const Dir& d : v.dirs)
    std::copy_n(v.image.begin() + static_cast<long>(v.At(d.pages[0])), 16384,
                pages.image.begin() + static_cast<long>(v.At(d.pages[0])));
  Place(pages, 2048);
  const int32_t n = Search();
  const auto found = Found();
  for (const File* f : {&v.dirs[0].files[0], &v.dirs[1].files[0]}) {
    ASSERT_TRUE(found.count(f->name)) << f->name;
    const TFileInfo& fi = files.List[static_cast<size_t>(found.at(f->name))].FileInfo;
    EXPECT_TRUE(fi.blnDeleted);
    const TDriveInfo* d = drives.Get(fi.aDriveNumber);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->FileSystem, fsReFS);
    EXPECT_TRUE(d->IsSubDrive);
  }
  // Every entry is listed once.
  int count = 0;
  for (const TFile& f : files.List) count += f.FileInfo.strName == "loose_c.png" ? 1 : 0;
  EXPECT_EQ(count, 1);
  (void)n;
}

TEST_F(ReFSSearch, SectorsTooLargeForPagesSwitchTheScanOff) {
  Volume v = Sample(3, "big", 3072, 40);
  TDriveInfo d;
  d.Drive = "memory";
  d.SectorsCount = 1000;
  d.BytesPerSector = 16384;
  const int32_t n = drives.Add(d);
  reader.PartRecDoBeforeAnalyse();
  std::vector<uint8_t> chunk(v.image.begin(), v.image.begin() + 16384 * 256 > v.image.end() ? v.image.end()
                                                                                           : v.image.begin() + 16384 * 256);
  reader.PartRecAnalyseSectors(chunk, n, 0);
  EXPECT_TRUE(reader.PartRecFoundDirectories().empty());
  drives.Get(n)->BytesPerSector = 512;
  reader.PartRecAnalyseSectors(chunk, n, 0);
  EXPECT_FALSE(reader.PartRecFoundDirectories().empty());
}

}  // namespace qmt_refs_search_test
