// The partition search: the registry's bookkeeping during a full analysis
// (candidates, collector sub-drives, ends, merging), the FAT and exFAT hooks
// that learn a lost volume's geometry, and the separate search for lost
// partitions, on disks made by the standard tools with their tables wiped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "filesystems/windows/exfat/e_uexFAT.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"
#include "tests/engine/search_engine.h"
#include "tests/filesystems/windows/exfat_writer.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_partition_search_test {

namespace {

using namespace searchkit;

// ------------------------------------------------------------ bookkeeping

// The size guesses the variant; a drive that is itself a FAT volume (a card
// imaged without its table) names it.
TEST(PartitionSearch, DefaultFATVariantFollowsTheDriveSizeOrItsOwnVolume) {
  const struct {
    int64_t bytes;
    TFileSystem own, want;
  } cases[] = {
      {1LL << 30, fsUnknown, fsFAT16}, {4LL << 30, fsUnknown, fsFAT32}, {2LL << 30, fsUnknown, fsFAT16},
      {(2LL << 30) + 1024, fsUnknown, fsFAT32}, {0, fsUnknown, fsFAT32},
      {256LL << 20, fsFAT32, fsFAT32}, {1LL << 30, fsFAT32, fsFAT32}, {8LL << 20, fsFAT12, fsFAT12},
      {4LL << 30, fsFAT16, fsFAT16}, {1LL << 30, fsExFAT, fsFAT16}, {4LL << 30, fsNTFS, fsFAT32},
  };
  for (const auto& c : cases) {
    TSearchEngine e;
    TDriveInfo d;
    d.Drive = "memory";
    d.BytesPerSector = 512;
    d.SectorsCount = c.bytes / 512;
    d.FileSystem = c.own;
    const int32_t n = e.drives.Add(d);
    e.drives.PartRecClearInfo(n);
    EXPECT_EQ(e.drives.PartRecCollectorSystem(stFAT), c.want) << c.bytes << " " << int(c.own);
    EXPECT_EQ(e.drives.PartRecInfo.MainDrive, n);
  }
}

TEST(PartitionSearch, CollectorsFollowTheSearchTargets) {
  const struct {
    uint16_t targets;
    std::vector<TFileSystem> subs;
    std::vector<TFileSystem> searched, notSearched;
  } cases[] = {
      {0x7, {fsFAT16, fsExFAT, fsNTFS}, {fsFAT12, fsFAT16, fsFAT32, fsExFAT, fsNTFS}, {fsExt4, fsReFS}},
      {0x4, {fsNTFS}, {fsNTFS}, {fsFAT32, fsExFAT}},
      {1u << stExt, {}, {fsExt2, fsExt3, fsExt4}, {fsNTFS}},
      {1u << stSignatures, {}, {}, {fsFAT32, fsNTFS}},
  };
  for (const auto& c : cases) {
    TSearchEngine e;
    AnalyseSettings.SearchTargets = c.targets;
    const int32_t n = e.AddMemoryDisk(2048 * 100);  // 100 MiB: FAT16 collector
    e.drives.PartRecClearInfo(n);
    TFileSystems set;
    e.drives.PartRecDoBeforeAnalyse(n, set);
    EXPECT_EQ(e.SubSystems(n), c.subs) << c.targets;
    for (TFileSystem f : c.searched) EXPECT_TRUE(set.Has(f)) << c.targets << " " << int(f);
    for (TFileSystem f : c.notSearched) EXPECT_FALSE(set.Has(f)) << c.targets << " " << int(f);
    for (int32_t s : e.drives.Get(n)->SubDrives) {
      EXPECT_TRUE(e.drives.IsEmpty(s));
      EXPECT_TRUE(e.drives.Get(s)->CanBeAnalysed);
      EXPECT_TRUE(e.drives.Get(s)->DriveTypes.Has(dtVM));  // read like the parent
    }
  }
}

// A FAT32 volume made by mkfs.vfat, its boot sector and backup as they lie.
std::vector<uint8_t> Fat32Volume(const std::string& size) {
  const std::string dir = testkit::TempDir("fat32_" + size);
  testkit::Run("truncate -s " + size + " " + dir + "/v.img && mkfs.vfat -F 32 -s 1 -S 512 " + dir +
               "/v.img >/dev/null");
  return ReadImage(dir + "/v.img");
}

TEST(PartitionSearch, BootSectorsBecomeCandidatesOnlyWhereTheyStartAVolume) {
  TSearchEngine e;
  const std::vector<uint8_t> fat = Fat32Volume("34M");
  const int64_t at = 4096;
  e.Put(at, fat);
  const int32_t n = e.AddMemoryDisk(200000);
  e.drives.PartRecClearInfo(n);
  TFileSystems set;
  e.drives.PartRecDoBeforeAnalyse(n, set);

  e.drives.PartRecCheckForNewPartition(n, at, e.At(at), 0, set);
  ASSERT_EQ(e.drives.PartRecInfo.FoundDrives.size(), 1u);
  const TDriveInfo& c = e.drives.PartRecInfo.FoundDrives[0];
  EXPECT_EQ(c.FileSystem, fsFAT32);
  EXPECT_EQ(c.FirstSector, at);
  EXPECT_EQ(c.SectorsCount, 34 * 2048);
  EXPECT_EQ(c.FATInfo.SectorsPerCluster, 1);
  // The backup six sectors on, and the same boot sector again, add nothing.
  e.drives.PartRecCheckForNewPartition(n, at + 6, e.At(at + 6), 0, set);
  e.drives.PartRecCheckForNewPartition(n, at, e.At(at), 0, set);
  EXPECT_EQ(e.drives.PartRecInfo.FoundDrives.size(), 1u);

  // Hostile or small copies of the boot sector are refused.
  std::vector<uint8_t> both(fat.begin(), fat.begin() + 512);
  both[19] = 0x10;  // the 16-bit total set beside the 32-bit one
  e.Put(150000, both);
  e.drives.PartRecCheckForNewPartition(n, 150000, e.At(150000), 0, set);
  std::vector<uint8_t> small(fat.begin(), fat.begin() + 512);
  const uint32_t eightMiB = 8 * 2048;
  std::memcpy(&small[32], &eightMiB, 4);
  e.Put(160000, small);
  e.drives.PartRecCheckForNewPartition(n, 160000, e.At(160000), 0, set);
  EXPECT_EQ(e.drives.PartRecInfo.FoundDrives.size(), 1u);

  // The candidate moves onto a sub-drive and leaves the list.
  const int32_t s = e.drives.Get(n)->SubDrives[0];
  e.drives.PartRecApplyFoundDriveInfoToDrive(s, 0);
  EXPECT_TRUE(e.drives.PartRecInfo.FoundDrives.empty());
  EXPECT_EQ(e.drives.Get(s)->FirstSector, at);
  EXPECT_EQ(e.drives.Get(s)->DefaultSectorsPerCluster, 1);
  EXPECT_EQ(e.drives.Get(s)->FileSystem, fsFAT32);
  // Now the volume is a sub-drive: its boot sector is not a candidate again.
  e.drives.PartRecCheckForNewPartition(n, at, e.At(at), 0, set);
  EXPECT_TRUE(e.drives.PartRecInfo.FoundDrives.empty());
}

TEST(PartitionSearch, ExFATBackupBootRegionIsNotANewVolume) {
  TSearchEngine e;
  const std::string dir = testkit::TempDir("exfat_backup");
  testkit::Run("truncate -s 16M " + dir + "/v.img && mkfs.exfat " + dir + "/v.img >/dev/null");
  e.Put(2048, ReadImage(dir + "/v.img"));
  const int32_t n = e.AddMemoryDisk(40000);
  e.drives.PartRecClearInfo(n);
  TFileSystems set;
  e.drives.PartRecDoBeforeAnalyse(n, set);
  e.drives.PartRecCheckForNewPartition(n, 2048, e.At(2048), 0, set);
  e.drives.PartRecCheckForNewPartition(n, 2060, e.At(2060), 0, set);
  ASSERT_EQ(e.drives.PartRecInfo.FoundDrives.size(), 1u);
  EXPECT_EQ(e.drives.PartRecInfo.FoundDrives[0].FileSystem, fsExFAT);
  EXPECT_EQ(e.drives.PartRecInfo.FoundDrives[0].SectorsCount, 16 * 2048);
}

TEST(PartitionSearch, TablePartitionsTurnCollectorsIntoViewsUntilTheScanPassesThem) {
  TSearchEngine e;
  e.Put(2048, Fat32Volume("34M"));
  const int32_t disk = e.AddMemoryDisk(100000);
  TDriveInfo v;
  v.Drive = "memory";
  v.DriveTypes = {dtVolume, dtVM};
  v.FirstSector = 2048;
  v.SectorsCount = 34 * 2048;
  v.BytesPerSector = 512;
  const int32_t vol = e.drives.Add(v);
  e.drives.Get(disk)->Volumes.push_back(vol);
  e.drives.PartRecClearInfo(disk);
  TFileSystems set;
  e.drives.PartRecDoBeforeAnalyse(disk, set);
  const std::vector<int32_t> collectors = e.drives.Get(disk)->SubDrives;
  ASSERT_EQ(collectors.size(), 3u);

  e.drives.PartRecCheckForExistPartition(disk, 2048, e.At(2048), 0);
  for (int32_t s : collectors) {
    EXPECT_EQ(e.drives.Get(s)->FirstSector, 2048);
    EXPECT_EQ(e.drives.Get(s)->SectorsCount, 34 * 2048);
  }
  // The FAT view is described by the boot sector it found there, FAT32
  // although the disk's own collector variant is FAT16.
  EXPECT_EQ(e.drives.Get(collectors[0])->FileSystem, fsFAT32);
  EXPECT_EQ(e.drives.Get(collectors[0])->FATInfo.SectorsPerCluster, 1);

  e.drives.PartRecCheckSubDrivesForEnd(2048 + 34 * 2048 - 1, false);
  EXPECT_EQ(e.drives.Get(disk)->SubDrives.size(), 3u);
  e.drives.PartRecCheckSubDrivesForEnd(2048 + 34 * 2048 + 1, false);
  const std::vector<int32_t> now = e.drives.Get(disk)->SubDrives;
  ASSERT_EQ(now.size(), 6u);
  for (int32_t s : collectors) EXPECT_FALSE(e.drives.Get(s)->CanBeAnalysed);
  EXPECT_EQ(e.SubSystems(disk), (std::vector<TFileSystem>{fsFAT32, fsExFAT, fsNTFS, fsFAT16, fsExFAT, fsNTFS}));
  // After the scan the sub-drives that received nothing are gone.
  e.drives.PartRecDoAfterAnalyse(disk);
  EXPECT_TRUE(e.drives.Get(disk)->SubDrives.empty());
  EXPECT_EQ(e.drives.Count(), 2);
}

// A disk whose table lists two partitions one after the other (a blank one,
// then any other): at the second one's start every reader has a closed,
// empty view of the first and an open collector at the disk's start. The
// collector must become the view; left open beside it, it took the
// partition's NTFS records as lying at the disk's start and listed their
// files with the bytes of another place.
TEST(PartitionSearch, ASecondTablePartitionTakesTheOpenCollectorsAsItsViews) {
  TSearchEngine e;
  const int32_t disk = e.AddMemoryDisk(200000);
  for (int64_t first : {2048, 2048 + 40960}) {
    TDriveInfo v;
    v.Drive = "memory";
    v.DriveTypes = {dtVolume, dtVM};
    v.FirstSector = first;
    v.SectorsCount = 40960;
    v.BytesPerSector = 512;
    const int32_t vol = e.drives.Add(v);
    e.drives.Get(disk)->Volumes.push_back(vol);
  }
  // Both partitions blank: nothing in them decides which sub-drive is taken.
  const std::vector<uint8_t> blank(512);
  const TBytesView sector(blank.data(), blank.size());
  e.drives.PartRecClearInfo(disk);
  TFileSystems set;
  e.drives.PartRecDoBeforeAnalyse(disk, set);
  e.drives.PartRecCheckForExistPartition(disk, 2048, sector, 0);
  e.drives.PartRecCheckSubDrivesForEnd(2048 + 40960 + 1, false);
  ASSERT_EQ(e.drives.Get(disk)->SubDrives.size(), 6u);

  e.drives.PartRecCheckForExistPartition(disk, 2048 + 40960, sector, 0);
  e.drives.PartRecCheckSubDrivesForEnd(2048 + 40960 + 2, false);
  // Every sub-drive still receiving sectors is a view of the second
  // partition: none is left open at the disk's start.
  int open = 0;
  for (int32_t s : e.drives.Get(disk)->SubDrives) {
    const TDriveInfo* x = e.drives.Get(s);
    ASSERT_NE(x, nullptr);
    if (!x->CanBeAnalysed) continue;
    ++open;
    EXPECT_EQ(x->FirstSector, 2048 + 40960) << "sub-drive " << s << " of " << x->FileSystem;
  }
  EXPECT_EQ(open, 3);
}

TEST(PartitionSearch, IsPartitionPlacesSuperblocksBySectorSize) {
  TSearchEngine e;
  const std::string dir = testkit::TempDir("ext_probe");
  testkit::Run("truncate -s 12M " + dir + "/e.img && mke2fs -q -F -t ext4 " + dir + "/e.img");
  std::vector<uint8_t> img = ReadImage(dir + "/e.img");
  img.resize(8192);
  const TBytesView v(img);
  TFileSystem f = fsUnknown;
  EXPECT_TRUE(e.drives.IsPartition(v, 0, 512, f, true, {}));
  EXPECT_EQ(f, fsExt4);
  // A 4096-byte sector holding the superblock 1024 bytes in.
  f = fsUnknown;
  EXPECT_TRUE(e.drives.IsPartition(v, 0, 4096, f, false, {}));
  EXPECT_EQ(f, fsExt4);
  // With 512-byte sectors the superblock is the sector itself.
  f = fsUnknown;
  EXPECT_FALSE(e.drives.IsPartition(v, 0, 512, f, false, {}));
  EXPECT_TRUE(e.drives.IsPartition(v, 1024, 512, f, false, {}));
  // A set without ext asks no ext test.
  f = fsUnknown;
  EXPECT_FALSE(e.drives.IsPartition(v, 0, 512, f, true, {fsNTFS}));
  EXPECT_EQ(f, fsUnknown);
}

// ------------------------------------------------------------ FAT geometry

// A subdirectory's first sector: "." naming cluster c, then "..".
std::vector<uint8_t> FatDirectory(uint32_t c, const std::string& child) {
  std::vector<uint8_t> s(512, 0);
  auto entry = [&](int i, const std::string& name, uint8_t attr, uint32_t cluster) {
    uint8_t* e = &s[static_cast<size_t>(32 * i)];
    std::memset(e, ' ', 11);
    std::memcpy(e, name.data(), std::min<size_t>(name.size(), 11));
    e[11] = attr;
    e[20] = static_cast<uint8_t>(cluster >> 16), e[21] = static_cast<uint8_t>(cluster >> 24);
    e[26] = static_cast<uint8_t>(cluster), e[27] = static_cast<uint8_t>(cluster >> 8);
  };
  entry(0, ".", 0x10, c);
  entry(1, "..", 0x10, 0);
  entry(2, child, 0x20, c + 1);
  s[2 * 32 + 28] = 100;  // 100 bytes
  return s;
}

TEST(PartitionSearch, FATGeometryIsLearntFromTwoDirectoryClusters) {
  const struct {
    int64_t firstSector, secondSector;
    uint32_t firstCluster, secondCluster;
    int32_t spc;
    uint32_t data;
  } cases[] = {
      {1000, 1032, 3, 7, 8, 992},   // 32 sectors for 4 clusters
      {1000, 1004, 3, 7, 0, 0},     // one sector per cluster is never taken
      {1000, 1012, 3, 7, 0, 0},     // three
      {1000, 1032, 7, 7, 0, 0},     // the same cluster twice
      {1000, 1128, 20, 21, 0, 0},   // the data area would lie before the volume
  };
  for (const auto& c : cases) {
    TSearchEngine e;
    AnalyseSettings.SearchTargets = 1u << stFAT;
    e.Put(c.firstSector, FatDirectory(c.firstCluster, "ONE     TXT"));
    e.Put(c.secondSector, FatDirectory(c.secondCluster, "TWO     TXT"));
    const int32_t n = e.AddMemoryDisk(4096);
    e.drives.PartRecClearInfo(n);
    TFileSystems set;
    e.drives.PartRecDoBeforeAnalyse(n, set);
    const int32_t s = e.drives.Get(n)->SubDrives[0];
    e.fat.PartRecAnalyseSector(e.At(c.firstSector), 0, s, c.firstSector);
    e.fat.PartRecAnalyseSector(e.At(c.secondSector), 0, s, c.secondSector);
    const TFATInfo& f = e.drives.Get(s)->FATInfo;
    EXPECT_EQ(f.SectorsPerCluster, c.spc) << c.secondSector;
    if (c.spc == 0) {
      EXPECT_EQ(f.LastSector, c.secondCluster == c.firstCluster ? c.firstSector : c.secondSector);
      EXPECT_TRUE(e.files.List.empty());
      continue;
    }
    EXPECT_EQ(f.DataFirstSector, c.data);
    EXPECT_EQ(f.RootDirFirstSector, c.data - 32);
    EXPECT_EQ(f.RootDirMaxFiles, 512u);
    EXPECT_TRUE(f.WaitingSectors.empty());
    // Both directories were walked once the cluster size was known.
    std::set<std::string> names;
    for (const TFile& x : e.files.List) names.insert(UpperAscii(x.FileInfo.strName));
    EXPECT_EQ(names, (std::set<std::string>{"ONE.TXT", "TWO.TXT"}));
  }
}

TEST(PartitionSearch, FATHooksIgnoreSectorsOffTheClusterGrid) {
  TSearchEngine e;
  AnalyseSettings.SearchTargets = 1u << stFAT;
  e.Put(1000, FatDirectory(3, "ONE     TXT"));
  e.Put(1004, FatDirectory(3, "TWO     TXT"));
  e.Put(900, FatDirectory(3, "OLD     TXT"));
  const int32_t n = e.AddMemoryDisk(4096);
  e.drives.PartRecClearInfo(n);
  TFileSystems set;
  e.drives.PartRecDoBeforeAnalyse(n, set);
  const int32_t s = e.drives.Get(n)->SubDrives[0];
  TFATInfo& f = e.drives.Get(s)->FATInfo;
  f.SectorsPerCluster = 8;
  f.DataFirstSector = 992;
  f.RootDirFirstSector = 960;
  f.RootDirMaxFiles = 512;
  e.fat.PartRecAnalyseSector(e.At(1004), 0, s, 1004);  // mid-cluster
  e.fat.PartRecAnalyseSector(e.At(900), 0, s, 900);    // before the data area
  e.fat.PartRecAnalyseSector(e.At(1000), 0, s, -24);   // before the sub-drive
  EXPECT_TRUE(e.files.List.empty());
  e.fat.PartRecAnalyseSector(e.At(1000), 0, s, 1000);
  ASSERT_EQ(e.files.List.size(), 1u);
  EXPECT_EQ(e.files.List[0].ParentCluster, 3);
}

// The full analysis skips the per-sector calls on a sector only where
// none of them could act: what a FAT collector with its geometry must still
// see (its root folder's sectors, a folder's dot entry), a boot sector, the
// end of the collector's volume, a volume waiting to be placed.
TEST(PartitionSearch, SectorCallsSkipOnlySectorsNoneActsOn) {
  struct TCase {
    const char* what;
    std::vector<int64_t> busy;  // the sectors the calls must see, from 896
    bool waiting = false;
  };
  const TCase cases[] = {
      {"zeros: the root area's first sector and the root cluster", {960, 1016}},
      {"a folder's dot entry on the cluster grid", {960, 1016, 1000}},
      {"a folder's dot entry off the grid (the collector looks and refuses)", {960, 1003, 1016}},
      {"a boot sector's 55 AA", {930, 960, 1016}},
      {"the collector's volume ends: every sector past it", {960, 1016, 1101, 1102, 1103, 1104, 1105, 1106}},
      {"a volume waits to be placed", {896}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TSearchEngine e;
    AnalyseSettings.SearchTargets = 1u << stFAT;
    e.image.assign(4096 * 512, 0);
    const std::string what = c.what;
    if (what.find("on the cluster grid") != std::string::npos) e.Put(1000, FatDirectory(3, "ONE     TXT"));
    if (what.find("off the grid") != std::string::npos) e.Put(1003, FatDirectory(3, "ONE     TXT"));
    if (what.find("55 AA") != std::string::npos) {
      std::vector<uint8_t> boot(512, 0);
      boot[510] = 0x55, boot[511] = 0xAA;
      e.Put(930, boot);
    }
    const int32_t n = e.AddMemoryDisk(4096);
    e.drives.PartRecClearInfo(n);
    TFileSystems set;
    e.drives.PartRecDoBeforeAnalyse(n, set);
    const int32_t s = e.drives.Get(n)->SubDrives[0];
    PDriveInfo d = e.drives.Get(s);
    TFATInfo& f = d->FATInfo;
    f.SectorsPerCluster = 8;
    f.DataFirstSector = 992;
    f.RootDirFirstSector = 960;
    f.RootDirFirstCluster = 5;  // its first sector: 992 + 3 * 8
    f.RootDirMaxFiles = 512;
    if (what.find("ends") != std::string::npos) d->SectorsCount = 1100;
    if (c.waiting) e.drives.PartRecInfo.FoundDrives.emplace_back();
    const TBytesView block(e.image.data() + 896 * 512, 256 * 512);
    std::vector<int64_t> busy;
    for (int64_t k = 0; k < 256 && busy.size() < 8;) {
      k = e.drives.PartRecNextBusySector(block, n, 896, k, 256, set);
      if (k < 256) busy.push_back(896 + k++);
    }
    std::vector<int64_t> want = c.busy;
    std::sort(want.begin(), want.end());
    if (c.waiting) want.assign(8, 0), std::iota(want.begin(), want.end(), 896);
    EXPECT_EQ(busy, want);
  }
}

TEST(PartitionSearch, ADirectoryClusterAttachesTheFoundVolumeByTheLowClusterWord) {
  TSearchEngine e;
  AnalyseSettings.SearchTargets = 1u << stFAT;
  const int32_t n = e.AddMemoryDisk(70000);
  e.drives.PartRecClearInfo(n);
  TFileSystems set;
  e.drives.PartRecDoBeforeAnalyse(n, set);
  TDriveInfo c;
  TDrives::ClearInfo(c);
  c.Drive = "memory";
  c.DriveTypes = {dtVM, dtVolume};
  c.FileSystem = fsFAT32;
  c.FirstSector = 100;
  c.SectorsCount = 68000;
  c.BytesPerSector = 512;
  c.FATInfo.SectorsPerCluster = 1;
  c.FATInfo.DataFirstSector = 1000;
  e.drives.PartRecInfo.FoundDrives.push_back(c);
  // Cluster 65541 of the volume names itself 5 in its low word.
  const int64_t at = 100 + 1000 + 65539;
  e.Put(at, FatDirectory(5, "KID     TXT"));
  e.fat.PartRecAnalyseForNewDrive(e.At(at), 0, n, at);
  EXPECT_TRUE(e.drives.PartRecInfo.FoundDrives.empty());
  // The disk's own collector is FAT16 (the size's guess) and empty: it takes
  // the FAT32 volume, so no collector stays open beside the volume to list
  // its folders a second time.
  ASSERT_EQ(e.drives.Get(n)->SubDrives.size(), 1u);
  const int32_t s = e.drives.Get(n)->SubDrives[0];
  EXPECT_EQ(e.drives.Get(s)->FirstSector, 100);
  EXPECT_EQ(e.drives.Get(s)->FileSystem, fsFAT32);
}

// ------------------------------------------------------------ exFAT geometry

// A directory cluster whose first file entry set names first cluster c.
std::vector<uint8_t> ExFatDirectory(uint32_t c) {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0x85, s[1] = 2, s[4] = 0x20;
  s[32] = 0xC0, s[33] = 3, s[35] = 1;
  std::memcpy(&s[52], &c, 4);
  s[56] = 10;
  s[64] = 0xC1, s[66] = 'x';
  return s;
}

TEST(PartitionSearch, ExFATGeometryIsLearntFromDirectoryClusters) {
  const struct {
    int64_t first, second;
    uint32_t c1, c2;
    int32_t spc;
    uint32_t data, rootSector, rootCluster;
  } cases[] = {
      {2776, 2856, 100, 110, 8, 2000, 2016, 4},  // 80 sectors for 10 clusters
      {2776, 2851, 100, 110, 0, 0, 0, 0},        // 75 is no multiple of 10
      {2776, 2856, 100, 100, 0, 0, 0, 0},        // the same first cluster
  };
  for (const auto& c : cases) {
    TSearchEngine e;
    AnalyseSettings.SearchTargets = 1u << stExFAT;
    e.Put(c.first, ExFatDirectory(c.c1));
    e.Put(c.second, ExFatDirectory(c.c2));
    const int32_t n = e.AddMemoryDisk(8192);
    e.drives.PartRecClearInfo(n);
    TFileSystems set;
    e.drives.PartRecDoBeforeAnalyse(n, set);
    const int32_t s = e.drives.Get(n)->SubDrives[0];
    e.exfat.PartRecAnalyseSector(e.At(c.first), 0, s, c.first);
    e.exfat.PartRecAnalyseSector(e.At(c.second), 0, s, c.second);
    const TexFATInfo& x = e.drives.Get(s)->exFATInfo;
    EXPECT_EQ(x.SectorsPerCluster, c.spc) << c.second;
    if (c.spc == 0) {
      EXPECT_EQ(x.LastSector, c.second);  // the newer cluster is the reference
      continue;
    }
    EXPECT_EQ(x.DataFirstSector, c.data);
    EXPECT_EQ(x.RootDirFirstSector, c.rootSector);
    EXPECT_EQ(x.RootDirFirstCluster, c.rootCluster);
    EXPECT_TRUE(x.WaitingSectors.empty());
    // Both clusters are directories of deleted files, each listed once
    // under its own cluster number.
    std::set<int64_t> parents;
    for (const TFile& f : e.files.List) {
      EXPECT_TRUE(f.FileInfo.blnDeleted);
      parents.insert(f.ParentCluster);
    }
    EXPECT_EQ(e.files.List.size(), 2u);
    EXPECT_EQ(parents, (std::set<int64_t>{99, 109}));
  }
}

// A root cluster met without the boot region gives the geometry itself
// when the bitmap and up-case table stand where its entries say: here 4 KiB
// clusters from sector 1000, a bitmap of three clusters from cluster 2, an
// up-case table of two from cluster 5, so the root is cluster 7.
TEST(PartitionSearch, ExFATRootGivesTheGeometryWhereItsTablesAre) {
  constexpr uint32_t kUpcaseLength = 5836;
  std::vector<uint8_t> upcase(kUpcaseLength);
  for (size_t i = 0; i < upcase.size(); ++i) upcase[i] = static_cast<uint8_t>(i * 7 + i / 251);
  uint32_t sum = 0;
  for (uint8_t b : upcase) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + b;
  const struct {
    const char* name;
    uint8_t third;
    uint32_t checksum;
    uint8_t bitmapByte;
    int32_t spc;
    uint32_t rootCluster;
  } cases[] = {
      {"tables where the entries say", 0x82, sum, 0x3F, 8, 7},
      {"an up-case table of another checksum", 0x82, sum + 1, 0x3F, 0, 0},
      {"a bitmap that leaves the root free", 0x82, sum, 0x1F, 0, 0},
      {"a second bitmap and no up-case entry", 0x81, sum, 0x3F, 0, 0},
  };
  for (const auto& c : cases) {
    TSearchEngine e;
    AnalyseSettings.SearchTargets = 1u << stExFAT;
    std::vector<uint8_t> root(512, 0);
    root[0] = 0x83;
    root[32] = 0x81;
    const uint32_t bitmapFirst = 2, upcaseFirst = 5;
    const uint64_t bitmapLength = 9536, upcaseLength = kUpcaseLength;
    std::memcpy(&root[52], &bitmapFirst, 4);
    std::memcpy(&root[56], &bitmapLength, 8);
    root[64] = c.third;
    std::memcpy(&root[68], &c.checksum, 4);
    std::memcpy(&root[84], &upcaseFirst, 4);
    std::memcpy(&root[88], &upcaseLength, 8);
    std::vector<uint8_t> bitmap(512, 0);
    bitmap[0] = c.bitmapByte;
    e.Put(1000, bitmap);
    e.Put(1024, upcase);
    e.Put(1040, root);
    const int32_t n = e.AddMemoryDisk(8192);
    e.drives.PartRecClearInfo(n);
    TFileSystems set;
    e.drives.PartRecDoBeforeAnalyse(n, set);
    const int32_t s = e.drives.Get(n)->SubDrives[0];
    e.exfat.PartRecAnalyseSector(e.At(1040), 0, s, 1040);
    const TexFATInfo& x = e.drives.Get(s)->exFATInfo;
    EXPECT_EQ(x.RootDirFirstSector, 1040u) << c.name;
    EXPECT_EQ(x.SectorsPerCluster, c.spc) << c.name;
    EXPECT_EQ(x.RootDirFirstCluster, c.rootCluster) << c.name;
    if (c.spc > 0) {
      EXPECT_EQ(x.DataFirstSector, 1000u) << c.name;
    }
  }
}

// ------------------------------------------------------------ whole disks

TEST(PartitionSearch, FullAnalysisFindsEveryPartitionOfAWipedTable) {
  const std::string dir = LostParts();
  TSearchEngine e;
  e.image = ReadImage(dir + "/wiped.img");
  const int32_t n = e.AddMemoryDisk(static_cast<int64_t>(e.image.size() / 512));
  e.general.AnalyseSystem(n);
  const std::vector<int64_t> starts = Starts(dir);
  ASSERT_EQ(starts.size(), 3u);
  const TFileSystem kinds[3] = {fsFAT32, fsExFAT, fsNTFS};
  std::vector<int32_t> found(3, -1);
  for (int32_t s : e.drives.Get(n)->SubDrives)
    for (int k = 0; k < 3; ++k)
      if (e.drives.Get(s)->FirstSector == starts[static_cast<size_t>(k)] && e.drives.Get(s)->FileSystem == kinds[k])
        found[static_cast<size_t>(k)] = s;
  // FAT32 and exFAT volumes are attached by their directory clusters, the
  // NTFS volume when the scan meets the start of its MFT.
  for (int k = 0; k < 3; ++k) ASSERT_GE(found[static_cast<size_t>(k)], 0) << "partition " << k;
  for (const TWant& w : Manifest(dir)) {
    const auto paths = e.Paths(found[static_cast<size_t>(w.part)]);
    auto it = paths.find(w.path);
    ASSERT_NE(it, paths.end()) << w.part << " " << w.path;
    EXPECT_EQ(e.Sha(*it->second), w.sha) << w.path;
  }
}

TEST(PartitionSearch, LostFATVolumeWithoutBootSectorsOrTablesListsItsFolders) {
  TSearchEngine e;
  AnalyseSettings.SearchTargets = 1u << stFAT;
  e.image = ReadImage(testkit::FatImage(16, 512));
  // The boot sector, its copies and both FATs zeroed: everything before the root.
  const uint32_t rootSector = e.image[14] | e.image[15] << 8;  // reserved
  const uint32_t fatSize = e.image[22] | e.image[23] << 8;
  std::fill(e.image.begin(), e.image.begin() + (rootSector + 2 * fatSize) * 512, 0);
  const int32_t n = e.AddMemoryDisk(static_cast<int64_t>(e.image.size() / 512), false);
  e.general.AnalyseSystem(n);
  ASSERT_EQ(e.drives.Get(n)->SubDrives.size(), 1u);
  const int32_t s = e.drives.Get(n)->SubDrives[0];
  EXPECT_GT(e.drives.Get(s)->FATInfo.SectorsPerCluster, 0);
  const auto paths = e.Paths(s);
  int inFolders = 0;
  for (const testkit::TManifestLine& m : testkit::FatManifest(16, 512)) {
    if (m.State != 'L' || m.Path.find('/') == std::string::npos) continue;
    auto it = paths.find(m.Path);
    ASSERT_NE(it, paths.end()) << m.Path;
    // Without the tables only a file of one cluster is known to be whole.
    if (m.Size > 0 && m.Size <= e.drives.Get(s)->FATInfo.SectorsPerCluster * 512) {
      EXPECT_EQ(e.Sha(*it->second), m.Sha256) << m.Path;
    }
    ++inFolders;
  }
  EXPECT_GT(inFolders, 2);
}

// An ext volume whose superblocks are all gone, behind a FAT16 volume on one
// disk: its inodes cannot be placed, but the folders its root block names
// hold the files their own blocks list, at their paths, on an ext drive.
TEST(PartitionSearch, ExtFoldersWithoutSuperblocksTakeTheNamesTheirParentsGive) {
  const std::string dir = testkit::TempDir("ext_beside_fat");
  ASSERT_TRUE(testkit::Run(
      "cd " + testkit::ShellQuote(dir) +
      " && mkdir -p src/docs/sub src/pics && for i in 1 2 3; do head -c $((3000*i)) /dev/urandom >src/docs/note$i.txt;"
      " head -c $((5000*i)) /dev/urandom >src/pics/p$i.jpg; done && head -c 7000 /dev/urandom >src/docs/sub/deep.bin"
      " && truncate -s 40M ext.img && mkfs.ext4 -q -F -b 1024 -d src ext.img"
      " && for b in 1 8193 24577 40961; do dd if=/dev/zero of=ext.img bs=1024 seek=$b count=1 conv=notrunc status=none; done"
      " && truncate -s 16M fat.img && mkfs.fat -F 16 fat.img >/dev/null && echo hi >h.txt && mcopy -i fat.img h.txt ::/H.TXT"
      " && truncate -s 60M disk.img && dd if=fat.img of=disk.img bs=1M seek=1 conv=notrunc status=none"
      " && dd if=ext.img of=disk.img bs=1M seek=18 conv=notrunc status=none"));
  TSearchEngine e;
  AnalyseSettings.SearchTargets = (1u << stFAT) | (1u << stExt);
  e.image = ReadImage(dir + "/disk.img");
  const int32_t n = e.AddMemoryDisk(static_cast<int64_t>(e.image.size() / 512));
  e.general.AnalyseSystem(n);
  std::set<std::string> onExt;
  for (int32_t s : e.drives.Get(n)->SubDrives) {
    const TFileSystem fs = e.drives.Get(s)->FileSystem;
    for (const auto& [path, f] : e.Paths(s)) {
      if (f->FileInfo.blnFolder || path == "H.txt") continue;
      EXPECT_TRUE(fs == fsExt2 || fs == fsExt3 || fs == fsExt4) << path << " is listed on a volume of another kind";
      onExt.insert(path);
    }
  }
  EXPECT_EQ(onExt, (std::set<std::string>{"docs/note1.txt", "docs/note2.txt", "docs/note3.txt", "docs/sub/deep.bin",
                                          "pics/p1.jpg", "pics/p2.jpg", "pics/p3.jpg"}));
}

TEST(PartitionSearch, OnlyTheAnalysedVolumeFoundAgainMergesIntoIt) {
  TSearchEngine e;
  AnalyseSettings.SearchTargets = 1u << stFAT;
  e.image = ReadImage(testkit::FatImage(32, 512));
  const int32_t n = e.AddMemoryDisk(static_cast<int64_t>(e.image.size() / 512), false);
  ASSERT_TRUE(e.drives.GetInfo(e.drives.Get(n), true, false));
  ASSERT_EQ(e.drives.Get(n)->FileSystem, fsFAT32);
  e.general.AnalyseSystem(n);
  EXPECT_TRUE(e.drives.Get(n)->SubDrives.empty());
  EXPECT_EQ(e.drives.Count(), 1);
  const auto paths = e.Paths(n);
  EXPECT_TRUE(paths.count("readme.txt"));
  EXPECT_TRUE(paths.count("Photo Album/Summer Holiday 2021.jpg"));
}

// ------------------------------------------------------------ lost-partition search

TEST(LostPartitionSearch, FindsThePartitionsOfAWipedTableOnceEach) {
  const std::string dir = LostParts();
  TSearchEngine e;
  e.image = ReadImage(dir + "/wiped.img");
  const int64_t sectors = static_cast<int64_t>(e.image.size() / 512);
  const int32_t n = e.AddMemoryDisk(sectors);
  std::vector<int32_t> reported;
  std::vector<double> progress;
  e.drives.OnFound = [&](int32_t d) { reported.push_back(d); };
  e.drives.OnFindProgressChanged = [&](double p) { progress.push_back(p); };
  e.drives.Find(n, 0, sectors, {});
  std::map<int64_t, TFileSystem> got;
  for (int32_t d = 0; d < e.drives.Count(); ++d)
    if (e.drives.IsFound(d)) got[e.drives.Get(d)->FirstSector] = e.drives.Get(d)->FileSystem;
  const std::vector<int64_t> starts = Starts(dir);
  EXPECT_EQ(got, (std::map<int64_t, TFileSystem>{{starts[0], fsFAT32}, {starts[1], fsExFAT}, {starts[2], fsNTFS}}));
  EXPECT_EQ(e.drives.Get(n)->Volumes.size(), 3u);
  // Met again by the sector scan after the chained walk: reported, not added.
  EXPECT_GT(reported.size(), 3u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 0.0);
  EXPECT_FALSE(e.drives.CanSearch);
  // A second search re-finds them and adds nothing.
  e.drives.Find(n, 0, sectors, {fsNTFS});
  int found = 0;
  for (int32_t d = 0; d < e.drives.Count(); ++d) found += e.drives.IsFound(d);
  EXPECT_EQ(found, 3);
}

TEST(LostPartitionSearch, BackupsSmallAndOverlongVolumesAreNeverAdded) {
  const std::vector<uint8_t> fat = Fat32Volume("34M");
  const struct {
    const char* what;
    int64_t diskSectors;
    std::vector<int64_t> copies;  // where the boot sector is written
    std::vector<int64_t> want;    // found first sectors
  } cases[] = {
      {"the FAT32 backup 6 sectors on", 80000, {2048, 2054}, {2048}},
      {"a copy 20 sectors on", 80000, {2048, 2068}, {2048}},
      {"a volume past the disk's end", 60000, {2048}, {}},
  };
  for (const auto& c : cases) {
    TSearchEngine e;
    e.image.assign(static_cast<size_t>(c.diskSectors * 512), 0);
    // The whole volume at its first place where it fits, so it can be described.
    if (c.diskSectors * 512 >= 2048 * 512 + static_cast<int64_t>(fat.size()))
      std::copy(fat.begin(), fat.end(), e.image.begin() + 2048 * 512);
    for (int64_t at : c.copies) std::copy(fat.begin(), fat.begin() + 512, e.image.begin() + at * 512);
    const int32_t n = e.AddMemoryDisk(c.diskSectors);
    e.drives.Find(n, 0, c.diskSectors, {});
    std::vector<int64_t> got;
    for (int32_t d = 0; d < e.drives.Count(); ++d)
      if (e.drives.IsFound(d)) got.push_back(e.drives.Get(d)->FirstSector);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(LostPartitionSearch, StoppingEndsTheSearchAndReportsNoProgress) {
  TSearchEngine e;
  const int32_t n = e.AddMemoryDisk(100000);
  std::vector<double> progress;
  e.drives.OnFindProgressChanged = [&](double p) {
    progress.push_back(p);
    e.drives.CanSearch = false;
  };
  SetPumpSwitch(true);
  e.drives.Find(n, 0, 100000, {});
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 0.0);
  EXPECT_LE(progress.size(), 2u);
  e.drives.Find(n, 0, 0, {});  // nothing to search
  EXPECT_FALSE(e.drives.CanSearch);
}

}  // namespace

// An exFAT volume whose folder outgrew its first cluster, met at the start of
// the drive and as a partition of a disk whose table is wiped: the scan meets
// the folder's second cluster as a loose directory cluster, which must not
// list its files a second time (under lost-and-found, as deleted); every file
// is listed once, in its own state.
TEST(PartitionSearch, AnExFATVolumesTreeIsListedOnceInItsOwnStates) {
  const std::string img = testkit::TempDir("exfat_tree") + "/v.img";
  ASSERT_TRUE(testkit::Run("truncate -s 16M " + img + " && mkfs.exfat -c 4096 " + img + " >/dev/null"));
  exfat_writer::Volume v(testkit::ReadFile(img));
  const uint32_t dcim = v.Add(v.Root(), u"DCIM", {}, false, true).firstCluster;
  std::map<std::string, bool> want = {{"DCIM", false}, {"between.bin", false}, {"second.jpg", false},
                                      {"gone.jpg", true}};
  // 32 sets of four entries fill the folder's first cluster: a folder grows
  // only when that one is full (a free entry there would end it).
  for (int i = 0; i < 32; ++i) {
    const std::string name = "photo_in_first_cluster_" + std::to_string(10 + i) + ".jpg";
    want[name] = false;
    v.Add(dcim, std::u16string(name.begin(), name.end()), testkit::RandomBytes(2000, 10 + i), false);
  }
  // A file after the folder, so that its second cluster lies apart.
  v.Add(v.Root(), u"between.bin", testkit::RandomBytes(5000, 2), false);
  const uint32_t more = v.Grow(dcim);
  v.Add(more, u"second.jpg", testkit::RandomBytes(7000, 3), false);
  const exfat_writer::SetPlace gone = v.Add(more, u"gone.jpg", testkit::RandomBytes(6000, 4), false);
  v.Delete(gone, true);
  for (const int64_t at : {int64_t{0}, int64_t{2048}}) {
    SCOPED_TRACE(at);
    TSearchEngine e;
    AnalyseSettings.SearchTargets = 1u << stExFAT;
    e.Put(at, v.Image());
    e.image.resize(e.image.size() + 2048 * 512);
    const int32_t n = e.AddMemoryDisk(static_cast<int64_t>(e.image.size() / 512), at != 0);
    e.general.AnalyseSystem(n);
    std::map<std::string, int> rows;
    for (const TFile& f : e.files.List) {
      const auto it = want.find(f.FileInfo.strName);
      if (f.FileInfo.aDeepAnalyse || it == want.end()) continue;
      ++rows[f.FileInfo.strName];
      EXPECT_EQ(f.FileInfo.blnDeleted, it->second) << f.FileInfo.strName;
    }
    for (const auto& [name, deleted] : want) EXPECT_EQ(rows[name], 1) << name;
  }
}

}  // namespace qmt_partition_search_test
