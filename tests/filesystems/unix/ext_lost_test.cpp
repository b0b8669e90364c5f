// What the ext analysis finds past its tree walk: directories no walk
// reaches, and files whose emptied inodes have older copies in the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"
#include "tests/support/testkit.h"

namespace qmt_ext_lost_test {

namespace fs = std::filesystem;

namespace {

class ExtLostTest : public testkit::EngineTest {
 protected:
  static std::string SourceTree() {
    return testkit::Fixture("linux_tree", "bash " + testkit::SourcePath("tests/fixtures/linux_tree.sh") + " \"$OUT\"");
  }
  static std::string Image(const std::string& kind) {
    return testkit::Fixture("ext/lost_" + kind + ".img", "bash " +
                                                           testkit::SourcePath("tests/fixtures/make_ext_lost.sh") +
                                                           " \"$OUT\" '" + SourceTree() + "' " + kind);
  }
  int32_t Analyse(const std::string& img) {
    const int32_t n = AddVolumeImage(img);
    PDriveInfo d = drives.Get(n);
    std::vector<uint8_t> boot(4096);
    general.ReadSectors(d, 0, 8, boot.data());
    d->FileSystem = extx.GetFileSystem(boot, 1024);
    extx.AnalyseSystem(n);
    return n;
  }
  std::string Sha(int32_t i) {
    const TFile& f = files.List[i];
    std::vector<uint8_t> data;
    extx.GetFileData(drives.Get(f.FileInfo.aDriveNumber), data, f, 0, f.FileInfo.aSize, 0);
    if (static_cast<int64_t>(data.size()) != f.FileInfo.aSize) return "short read";
    return testkit::Sha256(data.data(), data.size());
  }
  // Found files of a name, wherever they were placed.
  std::vector<int32_t> Named(const std::string& name) const {
    std::vector<int32_t> out;
    for (size_t i = 0; i < files.List.size(); ++i)
      if (files.List[i].FileInfo.strName == name) out.push_back(static_cast<int32_t>(i));
    return out;
  }

  TExtX& extx = services.extx();
};

TEST_F(ExtLostTest, FilesOfADirectoryNoWalkReachesComeBackDeletedOnce) {
  const int32_t n = Analyse(Image("lostdir"));
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  const std::string src = SourceTree() + "/many";
  int found = 0;
  for (const auto& e : fs::directory_iterator(src)) {
    const std::string name = e.path().filename().string();
    const auto hits = Named(name);
    ASSERT_EQ(hits.size(), 1u) << name;
    const TFileInfo& f = files.List[hits[0]].FileInfo;
    EXPECT_TRUE(f.blnDeleted) << name;
    EXPECT_EQ(f.aSize, static_cast<int64_t>(fs::file_size(e.path()))) << name;
    EXPECT_EQ(Sha(hits[0]), testkit::Sha256File(e.path().string())) << name;
    ++found;
  }
  EXPECT_EQ(found, 40);
  // The live tree is still listed as it was.
  const auto live = Named("photo.jpg");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_FALSE(files.List[live[0]].FileInfo.blnDeleted);
}

// Links made after /many went take the lowest free inodes: /many's own and
// its first file's. The removed folder's block still names that file's
// inode: it is the live link's now, and the removed name is not listed with
// it; the folder's other files are.
TEST_F(ExtLostTest, ARemovedNameWhoseInodeALiveFileTookIsNotListedWithIt) {
  const int32_t n = Analyse(Image("lostdir_reused"));
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  std::set<int64_t> taken;
  for (const char* name : {"again1", "again2"}) {
    const auto hits = Named(name);
    ASSERT_EQ(hits.size(), 1u) << name;
    EXPECT_FALSE(files.List[hits[0]].FileInfo.blnDeleted) << name;
    taken.insert(files.List[hits[0]].FileInfo.FirstCluster);
  }
  int found = 0;
  for (const TFile& f : files.List) {
    if (!f.FileInfo.blnDeleted || f.FileInfo.blnFolder || f.FileInfo.strName.rfind("file_", 0) != 0) continue;
    EXPECT_EQ(taken.count(f.FileInfo.FirstCluster), 0u) << f.FileInfo.strName;
    ++found;
  }
  EXPECT_EQ(found, 39);
}

// The scan passes by the blocks of the files the walk found, but not a block
// the volume's bitmap shows free: a live file's map may still name a block
// a removed directory had (here /photo.jpg's first extent is moved onto
// /many's block after /many was removed).
TEST_F(ExtLostTest, AFreeDirectoryBlockALiveFileClaimsIsStillScanned) {
  const std::string img = testkit::Fixture(
      "ext/lost_claimed.img",
      "cp '" + Image("lostdir") + "' \"$OUT\"\n"
      "blk=$(python3 -c 'import sys; d=open(sys.argv[1],\"rb\").read(); print(d.find(b\"file_1.txt\")//4096)' \"$OUT\")\n"
      "[ \"$blk\" -gt 0 ]\n"
      "debugfs -w -R \"sif /photo.jpg block[5] $blk\" \"$OUT\" >/dev/null 2>&1\n"
      "debugfs -R 'ex /photo.jpg' \"$OUT\" 2>/dev/null | grep -q \" $blk - \"");
  ASSERT_FALSE(img.empty());
  Analyse(img);
  const auto live = Named("photo.jpg");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_FALSE(files.List[live[0]].FileInfo.blnDeleted);
  int found = 0;
  for (const auto& e : fs::directory_iterator(SourceTree() + "/many")) {
    const auto hits = Named(e.path().filename().string());
    EXPECT_EQ(hits.size(), 1u) << e.path().filename();
    if (hits.size() == 1 && files.List[hits[0]].FileInfo.blnDeleted) ++found;
  }
  EXPECT_EQ(found, 40);
}

TEST_F(ExtLostTest, ScanStartsOnlyAtAWholeDirectoryStart) {
  // "." of record length 12 then "..", as a directory's first block starts;
  // the scan takes the block only so.
  auto block = [](uint16_t dotLength) {
    std::vector<uint8_t> b(1024, 0);
    auto put = [&](size_t at, uint32_t ino, uint16_t len, const std::string& name, uint8_t type) {
      b[at] = ino & 0xFF, b[at + 1] = (ino >> 8) & 0xFF;
      b[at + 4] = len & 0xFF, b[at + 5] = len >> 8;
      b[at + 6] = static_cast<uint8_t>(name.size()), b[at + 7] = type;
      std::copy(name.begin(), name.end(), b.begin() + at + 8);
    };
    put(0, 12, dotLength, ".", 2);
    put(dotLength, 2, static_cast<uint16_t>(1024 - dotLength), "..", 2);
    put(dotLength + 12, 14, 20, "gone.jpg", 1);  // in the slack of ".."
    return b;
  };
  struct Case {
    uint16_t dotLength;
    bool taken;
  } cases[] = {{12, true}, {16, false}};
  TExtX x;
  for (const Case& c : cases) {
    const auto b = block(c.dotLength);
    TExtX::TDirectoryEntries entries;
    int64_t consumed = 0;
    const bool ok = x.ParseDirectoryBlock(TBytesView(b), 0, consumed, entries, true, true);
    EXPECT_EQ(ok && entries.size() == 3, c.taken) << c.dotLength;
    if (c.taken) {
      EXPECT_EQ(entries[2].FileName, "gone.jpg");
      EXPECT_TRUE(entries[2].Deleted);
    }
  }
}

TEST(ExtLostScan, MissLimitIsSharedBetweenGroupsWithData) {
  struct Case {
    int64_t groups, limit;
  } cases[] = {{1, 262144}, {4, 65536}, {300000, 1}, {262145, 1}};
  for (const Case& c : cases) EXPECT_EQ(TExtX::LostDirectoryMissLimit(c.groups), c.limit) << c.groups;
}

struct JournalCase {
  const char* kind;
};
class ExtJournalTest : public ExtLostTest, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(ExtJournalTest, RemovedFileTakesSizeAndDataFromItsJournalCopy) {
  const std::string img = Image(GetParam().kind);
  const int32_t n = Analyse(img);
  const auto hits = Named("photo.jpg");
  ASSERT_EQ(hits.size(), 1u);
  const TFileInfo& f = files.List[hits[0]].FileInfo;
  EXPECT_TRUE(f.blnDeleted);
  EXPECT_EQ(f.aSize, 70000);
  EXPECT_GT(f.JournalPosition, 0);
  EXPECT_EQ(Sha(hits[0]), testkit::Sha256File(SourceTree() + "/photo.jpg"));

  // The descriptor's home block is the one the journal dump names (among
  // the transactions written back already: -O).
  const std::string dump = testkit::Capture("debugfs -R 'logdump -aO' '" + img + "' 2>/dev/null");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dump, m, std::regex("FS block ([0-9]+) logged at journal block ([0-9]+)"))) << dump;
  PDriveInfo d = drives.Get(n);
  ASSERT_TRUE(extx.ReadJournalSuperblock(n));
  const TExtXJournal& j = d->ExtXInfo.Journal;
  std::vector<uint8_t> desc;
  extx.ReadJournalBytes(d, desc, j.BlockSize, int64_t{j.BlockSize} * (std::stoll(m[2]) - 1));
  std::vector<int64_t> pending;
  TExtX::ParseDescriptorBlock(j, TBytesView(desc), pending);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0], std::stoll(m[1]));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExtJournalTest,
                         ::testing::Values(JournalCase{"journal_ext4"}, JournalCase{"journal_nocsum"},
                                           JournalCase{"journal_ext3"}),
                         [](const auto& tp) { return std::string(tp.param.kind); });

// Tag layouts: what each journal feature makes a descriptor tag.
TEST(ExtJournalTags, LayoutsAndIdentifiers) {
  struct Case {
    const char* what;
    bool wide, v2, v3;
    int64_t tagSize;
  } cases[] = {
      {"32-bit", false, false, false, 8},   {"64-bit", true, false, false, 12},
      {"csum v2", false, true, false, 10},  {"csum v2 64-bit", true, true, false, 14},
      {"csum v3", false, false, true, 16},  {"csum v3 64-bit", true, false, true, 16},
  };
  for (const Case& c : cases) {
    TExtXJournal j;
    j.JBD2_FEATURE_INCOMPAT_64BIT = c.wide;
    j.JBD2_FEATURE_INCOMPAT_CSUM_V2 = c.v2;
    j.JBD2_FEATURE_INCOMPAT_CSUM_V3 = c.v3;
    std::vector<uint8_t> b(4096, 0);
    auto be32 = [&](int64_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    be32(0, 0xC03B3998);
    be32(4, 1);
    // Three tags: the first with its identifier, the second the same one,
    // the third the last; home blocks 100+2^32 (wide), 200, 300.
    const uint32_t flags[] = {0, 0x2, 0x2 | 0x8};
    const uint32_t lows[] = {100, 200, 300};
    int64_t p = 12;
    for (int t = 0; t < 3; ++t) {
      be32(p, lows[t]);
      if (c.v3) be32(p + 4, flags[t]);
      else b[p + 6] = 0, b[p + 7] = static_cast<uint8_t>(flags[t]);
      if (c.wide) be32(p + 8, t == 0 ? 1 : 0);
      p += c.tagSize + (flags[t] & 0x2 ? 0 : 16);
    }
    be32(p, 999);  // past the last tag: never read
    std::vector<int64_t> pending;
    TExtX::ParseDescriptorBlock(j, TBytesView(b), pending);
    const int64_t first = c.wide ? 100 + (int64_t{1} << 32) : 100;
    EXPECT_EQ(pending, (std::vector<int64_t>{first, 200, 300})) << c.what;

    // A block that ends inside a tag gives only the whole tags before it.
    std::vector<int64_t> cut;
    TExtX::ParseDescriptorBlock(j, TBytesView(b.data(), static_cast<size_t>(12 + c.tagSize + 16 + c.tagSize - 1)), cut);
    EXPECT_EQ(cut, (std::vector<int64_t>{first})) << c.what;
  }
  // Not a descriptor: a commit block, or no signature.
  TExtXJournal j;
  std::vector<uint8_t> commit(1024, 0);
  commit[0] = 0xC0, commit[1] = 0x3B, commit[2] = 0x39, commit[3] = 0x98, commit[7] = 2;
  commit[12 + 3] = 7;
  std::vector<int64_t> none;
  TExtX::ParseDescriptorBlock(j, TBytesView(commit), none);
  EXPECT_TRUE(none.empty());
}

// Home blocks to inodes: inode tables of a flexible group lie one after the
// other from the table of its first group.
TEST(ExtJournalTags, HomeBlocksMapToTheInodesTheyHold) {
  TExtXInfo x;
  x.BlockSize = 4096;
  x.BlocksPerGroup = 32768;
  x.InodesPerGroup = 8192;
  x.InodeSize = 256;
  x.FlexibleBlockGroupsSize = 16;
  x.Groups.resize(32);
  x.Groups[0].InodesLocation = 1000;
  x.Groups[16].InodesLocation = 600000;
  struct Case {
    int64_t home, first;
  } cases[] = {
      {1000, 1},                       // the first block of group 0's table
      {1001, 17},                      // 16 inodes a block
      {1000 + 512, 8193},              // group 1's table follows group 0's
      {1000 + 512 * 16 - 1, 131057},   // the last block of the flexible group's tables
      {1000 + 512 * 16, -1},           // past them
      {999, -1},                       // before the table
      {600000 + 1, 16 * 8192 + 17},    // the second flexible group
      {32 * 32768 + 5, -1},            // past the last group
      {0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(TExtX::FirstInodeOfBlock(x, c.home), c.first) << c.home;

  // Where each group names its own table, those names count: here group 1's
  // table lies after a backup superblock, apart from group 0's, and group
  // 15's runs over into the next flexible group's blocks.
  for (int64_t g = 0; g < 32; ++g) x.Groups[g].OwnInodesLocation = x.Groups[g - g % 16].InodesLocation + (g % 16) * 512;
  for (int64_t g = 1; g < 16; ++g) x.Groups[g].OwnInodesLocation = 33000 + (g - 1) * 512;
  x.Groups[15].OwnInodesLocation = 32 * 32768 - 100;
  Case own[] = {
      {1000, 1},                  // group 0's table
      {1000 + 512, -1},           // where group 1's table would follow: no table there
      {33000 + 3, 8192 + 49},     // group 1's own table
      {33000 + 512, 2 * 8192 + 1},  // group 2's
      {32 * 32768 - 100 + 1, 15 * 8192 + 17},  // group 15's, among the last groups' blocks
      {600000 + 1, 16 * 8192 + 17},
  };
  for (const Case& c : own) EXPECT_EQ(TExtX::FirstInodeOfBlock(x, c.home), c.first) << c.home;
}

}  // namespace

namespace {

TEST(ExtPartRec, SameDriveDistances) {
  TDriveInfo a;
  a.FileSystem = fsExt4;
  a.FirstSector = 1000;
  a.SectorsCount = 32768;
  a.ExtXInfo.BlockSize = 4096;
  a.ExtXInfo.TotalBlockCount = 4096;
  struct Case {
    int64_t first;
    uint32_t inodes;
    bool same;
  } cases[] = {
      {1000 + 0x800000, 0, true},   {1000 + 0x800001, 0, false}, {0, 0, true},
      {1000 - 0x900000, 0, true},   {1000, 7, false},
  };
  for (const Case& c : cases) {
    TDriveInfo b = a;
    b.FirstSector = c.first;
    b.ExtXInfo.TotalInodeCount += c.inodes;
    EXPECT_EQ(TExtX::PartRecIsSameDrives(a, b), c.same) << c.first << " " << c.inodes;
  }
}

TEST(ExtSuperblockCopies, SmallBlocksPlaceTheVolume) {
  // With 1 KiB blocks group g starts at block g x blocks-per-group + 1.
  TExtX x;
  TDriveInfo d;
  d.BytesPerSector = 512;
  d.ExtXInfo.BlocksPerGroup = 8192;
  d.ExtXInfo.BlockSize = 1024;
  std::vector<uint8_t> sb(1024);
  sb[20] = 1;  // first data block
  sb[90] = 1;  // group 1
  bool copy = false;
  x.GetFirstSectorFromSuperblock(&d, sb, 0, copy);
  EXPECT_TRUE(copy);
  EXPECT_EQ(d.ExtXInfo.SuperBlockSector, 16386);
}

}  // namespace

namespace {

// The full analysis's partition search over a disk held in memory: the
// lostdir volume and copies of its directory blocks laid where each case
// puts them, no partition table.
class ExtSearchTest : public ExtLostTest {
 protected:
  static constexpr int64_t kVolumeAt = 2048;  // sectors
  static constexpr int64_t kBlock = 4096;
  void SetUp() override {
    ExtLostTest::SetUp();
    settings.emplace(1u << stExt);
    general.CompositeReaders.VM = testkit::MemoryDisk(disk, testkit::TPastEnd::Zeros);
    volume = testkit::ReadFile(Image("lostdir"));
  }
  void TearDown() override {
    settings.reset();
    AnalyseRunning = true;
    ExtLostTest::TearDown();
  }
  int32_t Search() { return testkit::SearchMemoryDisk(drives, general, static_cast<int64_t>(disk.size()) / 512); }
  // The volume's block of the directory whose first record names AName's
  // entry ("." records come first, so the block is found by a later name).
  int64_t BlockHolding(const std::string& AName) const {
    const auto at = std::search(volume.begin(), volume.end(), AName.begin(), AName.end());
    return at == volume.end() ? -1 : (at - volume.begin()) / kBlock;
  }
  void Put(int64_t ASector, const uint8_t* AData, size_t ASize) {
    const size_t end = static_cast<size_t>(ASector * 512) + ASize;
    if (disk.size() < end) disk.resize(end);
    std::copy_n(AData, ASize, disk.begin() + ASector * 512);
  }
  void PutVolume() { Put(kVolumeAt, volume.data(), volume.size()); }
  void PutBlockCopy(int64_t ABlock, int64_t ASector) { Put(ASector, volume.data() + ABlock * kBlock, kBlock); }
  int64_t VolumeEnd() const { return kVolumeAt + static_cast<int64_t>(volume.size()) / 512; }

  // Every listing of a name: (drive, deleted).
  std::vector<std::pair<int32_t, bool>> Listed(const std::string& AName) const {
    std::vector<std::pair<int32_t, bool>> out;
    for (int32_t i : Named(AName)) {
      const TFileInfo& f = files.List[static_cast<size_t>(i)].FileInfo;
      out.emplace_back(f.aDriveNumber, f.blnDeleted);
    }
    return out;
  }

  std::optional<testkit::TFullSearchSettings> settings;
  std::vector<uint8_t> disk;
  std::vector<uint8_t> volume;
};

TEST_F(ExtSearchTest, FindsTheVolumeAndListsLooseDirectoryBlocksWhereTheyLie) {
  const int64_t many = BlockHolding("file_1.txt");
  ASSERT_GT(many, 0);
  PutVolume();
  // A copy of /many's block 2 MiB past the volume's end.
  const int64_t copyAt = VolumeEnd() + 4096;
  PutBlockCopy(many, copyAt);
  disk.resize(disk.size() + 1024 * 1024);
  const int32_t n = Search();
  const TDriveInfo* d = drives.Get(n);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->SubDrives.size(), 2u);
  const TDriveInfo* vol = drives.Get(d->SubDrives[0]);
  const TDriveInfo* loose = drives.Get(d->SubDrives[1]);
  EXPECT_EQ(vol->FileSystem, fsExt4);
  EXPECT_EQ(vol->FirstSector, kVolumeAt);
  EXPECT_EQ(vol->VolumeName, "qmtest");
  EXPECT_EQ(loose->FileSystem, fsExt4);

  // Live files once, existing, with their bytes.
  const std::string src = SourceTree();
  for (const char* name : {"photo.jpg", "readme.txt", "leaf.txt"}) {
    const auto hits = Named(name);
    ASSERT_EQ(hits.size(), 1u) << name;
    EXPECT_FALSE(files.List[static_cast<size_t>(hits[0])].FileInfo.blnDeleted) << name;
  }
  EXPECT_EQ(Sha(Named("photo.jpg")[0]), testkit::Sha256File(src + "/photo.jpg"));
  // /many's files: deleted on the volume with their bytes, and once more
  // from the copy on the sub-drive of their own.
  int checked = 0;
  for (const auto& e : fs::directory_iterator(src + "/many")) {
    const std::string name = e.path().filename().string();
    const auto hits = Named(name);
    ASSERT_EQ(hits.size(), 2u) << name;
    std::map<int32_t, int32_t> byDrive;
    for (int32_t i : hits) byDrive[files.List[static_cast<size_t>(i)].FileInfo.aDriveNumber] = i;
    ASSERT_EQ(byDrive.size(), 2u) << name;
    const int32_t onVolume = byDrive.at(d->SubDrives[0]);
    EXPECT_TRUE(files.List[static_cast<size_t>(onVolume)].FileInfo.blnDeleted);
    EXPECT_EQ(Sha(onVolume), testkit::Sha256File(e.path().string())) << name;
    EXPECT_TRUE(files.List[static_cast<size_t>(byDrive.at(d->SubDrives[1]))].FileInfo.blnDeleted);
    ++checked;
  }
  EXPECT_EQ(checked, 40);
  EXPECT_TRUE(services.extx().PartRecDirectoryEntries().empty());
}

TEST_F(ExtSearchTest, FindsAVolumeWhoseSuperblockEndsAScanChunk) {
  // The search reads 256 sectors at a time: the superblock's first sector is
  // the last of one read, its second the first of the next.
  constexpr int64_t at = 9 * 256 - 1 - 2;
  Put(at, volume.data(), volume.size());
  disk.resize(disk.size() + 1024 * 1024);
  const int32_t n = Search();
  const TDriveInfo* d = drives.Get(n);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->SubDrives.size(), 1u);
  const TDriveInfo* vol = drives.Get(d->SubDrives[0]);
  EXPECT_EQ(vol->FileSystem, fsExt4);
  EXPECT_EQ(vol->FirstSector, at);
  EXPECT_EQ(vol->VolumeName, "qmtest");
  const auto hits = Named("photo.jpg");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FALSE(files.List[static_cast<size_t>(hits[0])].FileInfo.blnDeleted);
  EXPECT_EQ(files.List[static_cast<size_t>(hits[0])].FileInfo.DataGone, dgNone);
  EXPECT_EQ(Sha(hits[0]), testkit::Sha256File(SourceTree() + "/photo.jpg"));
}

struct LooseCase {
  const char* what;
  bool volume;       // the volume lies at its usual place
  bool rootCopy;     // a copy of the root's block in a free block of the volume
  int rootListings;  // listings of the copy's renamed entry
};
class ExtLooseBlockTest : public ExtSearchTest, public ::testing::WithParamInterface<LooseCase> {};

TEST_P(ExtLooseBlockTest, DirectoryBlocksNoFoundVolumeConfirms) {
  const LooseCase& c = GetParam();
  const int64_t many = BlockHolding("file_1.txt");
  const int64_t root = BlockHolding("readme.txt");
  ASSERT_GT(many, 0);
  ASSERT_GT(root, 0);
  disk.assign(static_cast<size_t>(VolumeEnd() * 512) + 1024 * 1024, 0);
  if (c.volume) PutVolume();
  // The volume's last block is free (the tree fills it from the start).
  const int64_t lastBlock = static_cast<int64_t>(volume.size()) / kBlock - 1;
  if (c.rootCopy) {
    // A name of its own, so the entry is not taken for the live one.
    const int64_t at = kVolumeAt + lastBlock * (kBlock / 512);
    PutBlockCopy(root, at);
    const std::string was = "readme.txt";
    auto name = std::search(disk.begin() + at * 512, disk.begin() + at * 512 + kBlock, was.begin(), was.end());
    ASSERT_NE(name, disk.begin() + at * 512 + kBlock);
    name[5] = 'X';
  }
  if (!c.volume) PutBlockCopy(many, kVolumeAt + 300);
  const int32_t n = Search();
  const TDriveInfo* d = drives.Get(n);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->SubDrives.size(), 1u);
  const TDriveInfo* sub = drives.Get(d->SubDrives[0]);
  EXPECT_EQ(sub->FileSystem, fsExt4);
  EXPECT_EQ(static_cast<int>(Named("readmX.txt").size()), c.rootListings);
  if (!c.volume) {
    // A new sub-drive spanning the disk holds the block's entries.
    EXPECT_EQ(sub->FirstSector, 0);
    const auto hits = Listed("file_7.txt");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].first, d->SubDrives[0]);
    EXPECT_TRUE(hits[0].second);
  }
  if (c.rootCopy) {
    for (const auto& [drive, del] : Listed("readmX.txt")) {
      EXPECT_EQ(drive, d->SubDrives[0]);
      EXPECT_TRUE(del);
    }
    ASSERT_EQ(Named("readme.txt").size(), 1u);
    EXPECT_FALSE(files.List[static_cast<size_t>(Named("readme.txt")[0])].FileInfo.blnDeleted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtLooseBlockTest,
    ::testing::Values(
        // Only the copy of /many's block, no volume.
        LooseCase{"no_volume", false, false, 0},
        // The root's inode names its real block, not the copy: the copy is
        // not taken as live. Its renamed entry's inode is the live
        // readme.txt's, given out now, so that name is not listed deleted
        // with another file's bytes.
        LooseCase{"unconfirmed_copy_inside", true, true, 0}),
    [](const ::testing::TestParamInfo<LooseCase>& i) { return std::string(i.param.what); });

// A volume whose superblocks are all gone leaves its folder blocks alone on
// the drive: no inode or bitmap tells the state of the names they hold, so a
// name the block still links is listed live without data, its record unread
// (never deleted, never twice), and one the block dropped stays deleted.
TEST_F(ExtSearchTest, NamesOfAVolumeNoSuperblockPlacesAreLiveWithTheirRecordsUnread) {
  const int64_t root = BlockHolding("readme.txt");
  const int64_t many = BlockHolding("file_1.txt");
  ASSERT_GT(root, 0);
  ASSERT_GT(many, 0);
  disk.assign(static_cast<size_t>(VolumeEnd() * 512), 0);
  PutBlockCopy(root, kVolumeAt + 100);
  // The same block met twice lists its names once.
  PutBlockCopy(root, kVolumeAt + 200);
  PutBlockCopy(many, kVolumeAt + 300);
  Search();
  const auto readme = Named("readme.txt");
  ASSERT_EQ(readme.size(), 1u);
  const TFileInfo& r = files.List[static_cast<size_t>(readme[0])].FileInfo;
  EXPECT_FALSE(r.blnDeleted);
  EXPECT_EQ(r.DataGone, dgRecordUnreadable);
  // /many's names were dropped from its block when it was removed.
  const auto hits = Listed("file_7.txt");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(hits[0].second);
}

TEST_F(ExtSearchTest, TheScanKeepsBlocksWhereTheyStartAndACancelLeavesNone) {
  const int64_t many = BlockHolding("file_1.txt");
  ASSERT_GT(many, 0);
  disk.assign(1024 * 1024, 0);
  const int32_t n = Search();  // a drive to hang the hooks on
  TExtX& x = services.extx();
  struct Case {
    const char* what;
    int64_t at;  // sector of the block in the chunk, -1 for none
    bool junkAfter;  // the block is followed by bytes that read as a record
    size_t kept;
  };
  const Case cases[] = {{"a block at sector 40", 40, false, 1},
                        {"none", -1, false, 0},
                        {"at the chunk's last block", 248, false, 1},
                        {"file data after the block", 40, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> chunk(256 * 512, 0);
    if (c.at >= 0) std::copy_n(volume.begin() + many * kBlock, kBlock, chunk.begin() + c.at * 512);
    if (c.junkAfter) {
      // inode 99, length 20, a regular file named junk.jpg, then zeros
      const uint8_t rec[20] = {99, 0, 0, 0, 20, 0, 8, 1, 'j', 'u', 'n', 'k', '.', 'j', 'p', 'g'};
      std::copy_n(rec, sizeof rec, chunk.begin() + c.at * 512 + kBlock);
    }
    x.PartRecDoBeforeAnalyse();
    x.PartRecAnalyseSectors(TBytesView(chunk), n, 5000);
    ASSERT_EQ(x.PartRecDirectoryEntries().size(), c.kept);
    if (c.kept) {
      const auto& r = x.PartRecDirectoryEntries()[0];
      EXPECT_EQ(r.SectorNumber, 5000 + c.at);
      EXPECT_FALSE(r.Added);
      EXPECT_EQ(r.DirectoryEntries.size(), 42u);  // ".", ".." and the 40 files
      for (const auto& e : r.DirectoryEntries) EXPECT_NE(e.FileName, "junk.jpg");
    }
    // Cancelled before the end: nothing is kept for a later search.
    AnalyseRunning = false;
    x.PartRecDoAfterAnalyse(n);
    AnalyseRunning = true;
    EXPECT_TRUE(x.PartRecDirectoryEntries().empty());
  }
}

}  // namespace

}  // namespace qmt_ext_lost_test
