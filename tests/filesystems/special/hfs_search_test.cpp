// The HFS+ side of the partition search. An xorriso volume, grown past the
// search's smallest partition and given a journal by the generator, lies
// 1 MiB into a blank disk with no partition table: whole, with its headers
// wiped and the header, journal info block and journal header moved to
// every order, and with copies of a catalog leaf in its journal and beyond
// its end. Sector-sized structures written here check what each test of the
// scan takes and refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/hfs/e_uHFS.h"
#include "tests/filesystems/special/hfs_image.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_hfs_search_test {

namespace fs = std::filesystem;

namespace {

using hfs_test::GetBE;
using hfs_test::Image;
using hfs_test::PutBE;
using hfs_test::PutLE;
using hfs_test::SourceByStoredPath;
using hfs_test::Volume;

constexpr int64_t kStart = 2048;  // 1 MiB of zeros before the volume
// Blocks of 2048 bytes the volume grows to: past 10 MiB, the smallest
// volume the generic partition test places.
constexpr uint32_t kGrownBlocks = 6144;
constexpr uint32_t kJournalBlocks = 8;

class HFSSearchTest : public testkit::SearchTest {
 protected:
  HFSSearchTest() : SearchTest(1u << stHFS) {}
  // The xorriso volume, grown; `free` is its first unused block.
  Volume Grown(uint32_t& free) {
    Volume v(Image(2048));
    free = v.total;
    v.Grow(kGrownBlocks - v.total);
    return v;
  }
  // A journal of kJournalBlocks blocks whose header is at block `journal`,
  // its info block at block `jib`; the header names the info block.
  static void AddJournal(Volume& v, uint32_t jib, uint32_t journal) {
    const size_t jibAt = size_t{jib} * v.bs, jAt = size_t{journal} * v.bs;
    const uint64_t size = uint64_t{kJournalBlocks} * v.bs;
    PutBE(v.b, 1024 + 12, jib, 4);
    PutBE(v.b, 1024 + 4, GetBE(v.b, 1024 + 4, 4) | 0x2000, 4);
    v.SyncAlternate();
    PutBE(v.b, jibAt, 1, 4);
    PutBE(v.b, jibAt + 36, jAt, 8);
    PutBE(v.b, jibAt + 44, size, 8);
    PutLE(v.b, jAt, 0x4A4E4C78, 4);
    PutLE(v.b, jAt + 4, 0x12345678, 4);
    PutLE(v.b, jAt + 24, size, 8);
    PutLE(v.b, jAt + 40, 512, 4);
  }
  // The volume after 1 MiB of zeros, `tail` bytes of zeros after it.
  std::string Disk(const std::string& name, const Volume& v, size_t tail = 4 << 20) {
    std::vector<uint8_t> disk(static_cast<size_t>(kStart) * 512, 0);
    disk.insert(disk.end(), v.b.begin(), v.b.end());
    disk.resize(disk.size() + tail, 0);
    const std::string path = testkit::TempDir("hfssearch") + "/" + name + ".img";
    testkit::WriteFile(path, disk.data(), disk.size());
    return path;
  }
  int32_t FullAnalysis(const std::string& disk) {
    const int32_t n = AddDiskImage(disk);
    AnalyseRunning = true;
    general.AnalyseSystem(n);
    return n;
  }
  // Every source file listed live on drive `d`, with its bytes.
  void ExpectSources(int32_t d) {
    const auto listing = Listing(d);
    const auto sources = SourceByStoredPath();
    ASSERT_GT(sources.size(), 40u);
    for (const auto& [path, src] : sources) {
      auto it = listing.find(path);
      ASSERT_NE(it, listing.end()) << path;
      EXPECT_FALSE(it->second.deleted) << path;
      EXPECT_EQ(DataSha(it->second.index), testkit::Sha256File(src)) << path;
    }
  }
  THFS& hfs = services.hfs();
};

// ---------------------------------------------------------------- volumes

struct OrderCase {
  const char* name;
  bool wipeMain, wipeAlternate;
  // Offsets in blocks past the volume's old end of the moved header copy
  // (-1: none), the journal info block and the journal header.
  int header, jib, journal;
};

class HFSOrderTest : public HFSSearchTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(HFSOrderTest, HeaderJournalInfoAndJournalHeaderGiveOneVolumeAtItsStart) {
  const OrderCase c = GetParam();
  uint32_t free = 0;
  Volume v = Grown(free);
  const uint32_t jib = free + static_cast<uint32_t>(c.jib), journal = free + static_cast<uint32_t>(c.journal);
  AddJournal(v, jib, journal);
  if (c.header >= 0) {
    // A copy of the header in free space: the sector 1024 bytes before it
    // starts a block.
    const size_t at = size_t{free + static_cast<uint32_t>(c.header)} * v.bs + 1024;
    std::copy_n(v.b.begin() + 1024, 512, v.b.begin() + static_cast<std::ptrdiff_t>(at));
  }
  if (c.wipeMain) std::fill_n(v.b.begin() + 1024, 512, 0);
  if (c.wipeAlternate) std::fill(v.b.end() - 1024, v.b.end() - 512, 0);
  const int32_t n = FullAnalysis(Disk(c.name, v));
  const auto found = SubDrivesOf(n, fsHFS);
  ASSERT_EQ(found.size(), 1u);
  const TDriveInfo* d = drives.Get(found[0]);
  EXPECT_EQ(d->FirstSector, kStart);
  EXPECT_EQ(d->SectorsCount, int64_t{kGrownBlocks} * 2048 / 512);
  EXPECT_EQ(d->HFSInfo.Journal.Start, int64_t{journal} * 2048);
  EXPECT_EQ(d->HFSInfo.Journal.Size, int64_t{kJournalBlocks} * 2048);
  ExpectSources(found[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, HFSOrderTest,
    ::testing::Values(
        OrderCase{"whole", false, false, -1, 16, 64}, OrderCase{"alternate_header_last", true, false, -1, 16, 64},
        OrderCase{"journal_near_the_end", true, false, -1, kGrownBlocks - 1000, kGrownBlocks - 900},
        // Both headers gone: only the moved copy tells the geometry.
        OrderCase{"header_info_journal", true, true, 16, 64, 256},
        OrderCase{"header_journal_info", true, true, 16, 256, 64},
        OrderCase{"info_header_journal", true, true, 64, 16, 256},
        OrderCase{"info_journal_header", true, true, 256, 16, 64},
        OrderCase{"journal_header_info", true, true, 64, 256, 16},
        OrderCase{"journal_info_header", true, true, 256, 64, 16}),
    [](const auto& i) { return std::string(i.param.name); });

// Copies of the leaf that holds readme.txt, with that record renamed and
// given a node ID nothing else has: one in the journal area, one 1 MiB past
// the volume's end where no volume lies.
TEST_F(HFSSearchTest, LeafCopiesAreListedInTheirJournalOrOnAVolumeOfTheirOwn) {
  uint32_t free = 0;
  Volume v = Grown(free);
  AddJournal(v, free + 16, free + 64);
  size_t node = 0, rec = 0;
  ASSERT_TRUE(v.FindFile("readme.txt", node, rec));
  const std::vector<uint8_t> live(v.b.begin() + static_cast<std::ptrdiff_t>(node),
                                  v.b.begin() + static_cast<std::ptrdiff_t>(node + v.nodeSize));
  const size_t recInNode = rec - node, body = recInNode + 2 + GetBE(live, recInNode, 2);
  auto renamed = [&](const char* name, uint32_t id) {
    std::vector<uint8_t> n = live;
    for (size_t i = 0; name[i]; ++i) PutBE(n, recInNode + 8 + 2 * i, static_cast<uint8_t>(name[i]), 2);
    PutBE(n, body + 8, id, 4);
    return n;
  };
  const std::vector<uint8_t> inJournal = renamed("erased.txt", 7777), loose = renamed("strays.txt", 8888);
  const size_t journalCopy = size_t{free + 64 + 2} * v.bs;
  std::copy(inJournal.begin(), inJournal.end(), v.b.begin() + static_cast<std::ptrdiff_t>(journalCopy));
  const std::string path = Disk("leaves", v);
  {
    // 1 MiB past the volume's end.
    std::vector<uint8_t> disk = testkit::ReadFile(path);
    const size_t at = static_cast<size_t>(kStart) * 512 + v.b.size() + (1 << 20);
    std::copy(loose.begin(), loose.end(), disk.begin() + static_cast<std::ptrdiff_t>(at));
    testkit::WriteFile(path, disk.data(), disk.size());
  }
  const int32_t n = FullAnalysis(path);
  const auto found = SubDrivesOf(n, fsHFS);
  ASSERT_EQ(found.size(), 2u);
  const int32_t volume = drives.Get(found[0])->FirstSector == kStart ? found[0] : found[1];
  const int32_t extra = volume == found[0] ? found[1] : found[0];
  const auto sources = SourceByStoredPath();

  // The volume: every live file once and live, the journal copy's renamed
  // record deleted, read through the copy's extents at its sector.
  ExpectSources(volume);
  const auto listing = Listing(volume);
  ASSERT_TRUE(listing.count("erased.txt"));
  const auto& erased = listing.at("erased.txt");
  EXPECT_TRUE(erased.deleted);
  EXPECT_EQ(DataSha(erased.index), testkit::Sha256File(sources.at("readme.txt")));
  EXPECT_EQ(files.List[static_cast<size_t>(erased.index)].FileInfo.JournalPosition,
            static_cast<int64_t>(journalCopy / 512));
  EXPECT_FALSE(listing.count("strays.txt"));
  int deleted = 0;
  for (const auto& [p, l] : listing) deleted += l.deleted ? 1 : 0;
  EXPECT_EQ(deleted, 1) << "the live leaves are listed once";

  // The extra volume: what the loose copy holds, all deleted.
  const TDriveInfo* x = drives.Get(extra);
  EXPECT_EQ(x->HFSInfo.BlockSize, 4096u);
  const auto strays = Listing(extra);
  ASSERT_TRUE(strays.count("strays.txt"));
  for (const auto& [p, l] : strays) EXPECT_TRUE(l.deleted) << p;
  EXPECT_FALSE(strays.count("erased.txt"));
}

// readme.txt turned into a live symbolic link, the leaf with its thread
// record logged in the journal: the search's volume lists neither the link
// nor its logged thread, and nothing deleted.
TEST_F(HFSSearchTest, ALiveLinksLoggedThreadIsNoRemovedFile) {
  uint32_t free = 0;
  Volume v = Grown(free);
  AddJournal(v, free + 16, free + 64);
  size_t node = 0, rec = 0;
  ASSERT_TRUE(v.FindFile("readme.txt", node, rec));
  const uint64_t id = GetBE(v.b, v.Body(rec) + 8, 4);
  PutBE(v.b, v.Body(rec) + 42, 0xA1ED, 2);
  size_t threadNode = 0;
  for (uint32_t k = 1; k < v.NodeCount() && !threadNode; ++k) {
    const size_t at = v.Node(k);
    if (static_cast<int8_t>(v.b[at + 8]) != -1) continue;
    for (int r = 0; r < static_cast<int>(GetBE(v.b, at + 10, 2)); ++r) {
      const size_t tr = v.Record(at, r);
      if (GetBE(v.b, v.Body(tr), 2) == 4 && GetBE(v.b, tr + 2, 4) == id) threadNode = at;
    }
  }
  ASSERT_NE(threadNode, 0u);
  std::copy_n(v.b.begin() + static_cast<std::ptrdiff_t>(threadNode), v.nodeSize,
              v.b.begin() + static_cast<std::ptrdiff_t>(size_t{free + 64 + 2} * v.bs));
  const int32_t n = FullAnalysis(Disk("link", v));
  const auto found = SubDrivesOf(n, fsHFS);
  ASSERT_EQ(found.size(), 1u);
  const auto listing = Listing(found[0]);
  EXPECT_FALSE(listing.count("readme.txt"));
  for (const auto& [p, l] : listing) EXPECT_FALSE(l.deleted) << p;
  EXPECT_TRUE(listing.count("photo.jpg"));
}

// The generic partition test places the volume from its main header, and
// from the alternate header when the main one is wiped.
TEST_F(HFSSearchTest, TheLostPartitionSearchFindsTheVolumeFromEitherHeader) {
  for (const bool wipe : {false, true}) {
    SCOPED_TRACE(wipe ? "main header wiped" : "whole");
    uint32_t free = 0;
    Volume v = Grown(free);
    if (wipe) std::fill_n(v.b.begin() + 1024, 512, 0);
    const int32_t n = AddDiskImage(Disk(wipe ? "find_wiped" : "find_whole", v));
    const int32_t before = drives.Count();
    AnalyseRunning = true;
    drives.Find(n, 0, drives.Get(n)->SectorsCount, {});
    std::vector<int32_t> hfsFound;
    for (int32_t d = before; d < drives.Count(); ++d)
      if (drives.IsFound(d) && drives.Get(d)->FileSystem == fsHFS) hfsFound.push_back(d);
    ASSERT_EQ(hfsFound.size(), 1u);
    EXPECT_EQ(drives.Get(hfsFound[0])->FirstSector, kStart);
    EXPECT_EQ(drives.Get(hfsFound[0])->SectorsCount, int64_t{kGrownBlocks} * 4);
    general.AnalyseSystem(hfsFound[0]);
    ExpectSources(hfsFound[0]);
  }
}

// A volume image, the volume at its first sector, with its main header
// wiped: the full analysis places the volume from the alternate header at
// its end, whatever the volume's size, and lists every file live.
TEST_F(HFSSearchTest, AVolumeAtTheFirstSectorIsPlacedFromItsAlternateHeader) {
  for (const bool grown : {false, true}) {
    SCOPED_TRACE(grown ? "grown past 10 MiB" : "as xorriso wrote it");
    uint32_t free = 0;
    Volume v = grown ? Grown(free) : Volume(Image(2048));
    std::fill_n(v.b.begin() + 1024, 512, 0);
    const std::string path = testkit::TempDir("hfsfirst") + (grown ? "/grown.img" : "/small.img");
    testkit::WriteFile(path, v.b.data(), v.b.size());
    const int32_t n = AddVolumeImage(path);
    // Known as HFS+ by its alternate header, as the program knows it.
    ASSERT_TRUE(hfs.GetDriveInfo(drives.Get(n)));
    drives.Get(n)->FileSystem = fsHFS;
    general.AnalyseSystem(n);
    const auto found = SubDrivesOf(n, fsHFS);
    ASSERT_LE(found.size(), 1u);
    ExpectSources(found.empty() ? n : found[0]);
  }
}

// ---------------------------------------------------------------- sectors

// A drive of the list to search, as the search's main drive.
class HFSScanTest : public HFSSearchTest {
 protected:
  void SetUp() override {
    HFSSearchTest::SetUp();
    TDriveInfo d;
    d.Drive = "nothing";
    d.BytesPerSector = 512;
    d.SectorsCount = 1 << 20;
    d.DriveTypes = {dtPhysical};
    disk = drives.Add(d);
    drives.PartRecClearInfo(disk);
    AnalyseRunning = true;
    hfs.PartRecDoBeforeAnalyse();
  }
  void Scan(const std::vector<uint8_t>& chunk, int64_t first = 0) {
    hfs.PartRecAnalyseSectors(TBytesView(chunk), disk, first);
  }
  int32_t disk = -1;
};

using Sector = std::array<uint8_t, 512>;
void BE(Sector& s, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s.at(at + i) = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
void LE(Sector& s, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
Sector JournalInfo() {
  Sector s{};
  BE(s, 0, 1, 4);
  BE(s, 36, 8192, 8);
  BE(s, 44, 65536, 8);
  return s;
}
Sector JournalHeader() {
  Sector s{};
  LE(s, 0, 0x4A4E4C78, 4);
  LE(s, 4, 0x12345678, 4);
  LE(s, 24, 65536, 8);
  LE(s, 40, 512, 4);
  return s;
}
// A leaf node (big keys) holding one file thread: node ID `id` in folder 2.
Sector ThreadLeaf(uint32_t id, const std::string& name) {
  Sector s{};
  s[8] = 0xFF;
  s[9] = 1;
  BE(s, 10, 1, 2);
  BE(s, 14, 6, 2);   // key length
  BE(s, 16, id, 4);  // the thread's key: the node it describes, no name
  size_t p = 22;
  BE(s, p, 4, 2);  // file thread
  BE(s, p + 4, 2, 4);
  BE(s, p + 8, name.size(), 2);
  for (size_t i = 0; i < name.size(); ++i) BE(s, p + 10 + 2 * i, static_cast<uint8_t>(name[i]), 2);
  return s;
}
// A leaf node holding one file record `name` (ID `id`) in folder 2, whose
// data fork names one block.
std::vector<uint8_t> FileLeaf(uint32_t id, const std::string& name) {
  std::vector<uint8_t> s(1024, 0);
  auto put = [&](size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.at(at + i) = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  };
  s[8] = 0xFF;
  s[9] = 1;
  put(10, 1, 2);
  const size_t key = 6 + 2 * name.size();
  put(14, key, 2);
  put(16, 2, 4);
  put(20, name.size(), 2);
  for (size_t i = 0; i < name.size(); ++i) put(22 + 2 * i, static_cast<uint8_t>(name[i]), 2);
  const size_t p = 16 + key;
  put(p, 2, 2);  // file record
  put(p + 8, id, 4);
  put(p + 42, 0x81A4, 2);  // regular file
  put(p + 88, 100, 8);     // logical size
  put(p + 88 + 12, 1, 4);  // total blocks
  put(p + 88 + 16, 40, 4);
  put(p + 88 + 20, 1, 4);
  return s;
}

std::vector<uint8_t> Chunk(std::initializer_list<std::pair<size_t, Sector>> sectors, size_t count = 256) {
  std::vector<uint8_t> c(count * 512, 0);
  for (const auto& [at, s] : sectors) std::copy(s.begin(), s.end(), c.begin() + static_cast<std::ptrdiff_t>(at * 512));
  return c;
}

struct EvidenceCase {
  const char* name;
  Sector (*make)();
  size_t infos, headers, nodes;
};

TEST_F(HFSScanTest, EachTestTakesItsStructureAndRefusesNearMisses) {
  const EvidenceCase cases[] = {
      {"journal info block", [] { return JournalInfo(); }, 1, 0, 0},
      {"journal to be initialised (flags 5)", [] { auto s = JournalInfo(); BE(s, 0, 5, 4); return s; }, 0, 0, 0},
      {"journal on another device (signature set)", [] { auto s = JournalInfo(); s[20] = 1; return s; }, 0, 0, 0},
      {"journal offset not a sector multiple", [] { auto s = JournalInfo(); BE(s, 36, 8200, 8); return s; }, 0, 0, 0},
      {"journal size zero", [] { auto s = JournalInfo(); BE(s, 44, 0, 8); return s; }, 0, 0, 0},
      {"journal header", [] { return JournalHeader(); }, 0, 1, 0},
      {"journal header of size 0", [] { auto s = JournalHeader(); LE(s, 40, 0, 4); return s; }, 0, 0, 0},
      {"journal header of size 100", [] { auto s = JournalHeader(); LE(s, 40, 100, 4); return s; }, 0, 0, 0},
      {"journal header of the other byte order", [] { auto s = JournalHeader(); LE(s, 4, 0x78563412, 4); return s; }, 0, 0, 0},
      {"leaf node with a thread", [] { return ThreadLeaf(900, "kept.jpg"); }, 0, 0, 1},
      {"index node", [] { auto s = ThreadLeaf(900, "kept.jpg"); s[8] = 0; return s; }, 0, 0, 0},
      {"leaf of height 2", [] { auto s = ThreadLeaf(900, "kept.jpg"); s[9] = 2; return s; }, 0, 0, 0},
      {"leaf of no records", [] { auto s = ThreadLeaf(900, "kept.jpg"); BE(s, 10, 0, 2); return s; }, 0, 0, 0},
  };
  for (const EvidenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    hfs.PartRecDoBeforeAnalyse();
    Scan(Chunk({{7, c.make()}}));
    const auto& r = hfs.PartRecState();
    EXPECT_EQ(r.JournalInfos.size(), c.infos);
    EXPECT_EQ(r.JournalHeaders.size(), c.headers);
    EXPECT_EQ(r.Nodes.size(), c.nodes);
    if (c.infos) {
      EXPECT_EQ(r.JournalInfos[0].Sector, 7);
    }
    if (c.headers) {
      EXPECT_EQ(r.JournalHeaders[0], 7);
    }
  }
}

// A header whose creation date a sub-drive of the disk already has is that
// volume again.
TEST_F(HFSScanTest, AHeaderOfAKnownVolumeIsIgnored) {
  std::vector<uint8_t> chunk(256 * 512, 0);
  const Volume v(Image(2048));
  std::copy_n(v.b.begin(), 2048, chunk.begin() + 10 * 512);
  const double date = THFS::ReadHFSDate(TBytesView(v.b), 1024 + 16);
  ASSERT_NE(date, 0);
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "known" : "other date");
    const int32_t s = drives.PartRecAddSubdrive(disk, fsHFS);
    drives.Get(s)->HFSInfo.CreateDate = known ? date : date + 1;
    hfs.PartRecDoBeforeAnalyse();
    Scan(chunk);
    ASSERT_EQ(hfs.PartRecState().FoundVolumes.size(), known ? 0u : 1u);
    if (!known) {
      EXPECT_EQ(hfs.PartRecState().FoundVolumes[0].FirstSector, 10);
    }
    drives.Delete(s);
  }
}

struct NameCase {
  const char* name;
  std::string record, thread;
  uint32_t threadID;
  std::set<std::string> listed;
};

// Leaf nodes where no volume lies: a file record of node ID 900 and a
// thread; the thread of the same node names the entry, once.
TEST_F(HFSScanTest, AnEntryTakesTheFullNameOfItsThread) {
  const NameCase cases[] = {
      {"cut short", "holi", "holiday.jpg", 900, {"holiday.jpg"}},
      {"whole already", "holiday.jpg", "holiday.jpg", 900, {"holiday.jpg"}},
      {"renamed since", "holi", "summer.jpg", 900, {"summer.jpg"}},
      // The thread of another node stands as an entry of its own.
      {"another node", "holi", "holiday.jpg", 901, {"holi", "holiday.jpg"}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    hfs.PartRecDoBeforeAnalyse();
    std::vector<uint8_t> chunk(256 * 512, 0);
    const auto leaf = FileLeaf(900, c.record);
    std::copy(leaf.begin(), leaf.end(), chunk.begin() + 100 * 512);
    const Sector thread = ThreadLeaf(c.threadID, c.thread);
    std::copy(thread.begin(), thread.end(), chunk.begin() + 200 * 512);
    Scan(chunk, 4096);
    hfs.PartRecDoAfterAnalyse(disk);
    std::set<std::string> names;
    int32_t extra = -1;
    for (int32_t s : drives.Get(disk)->SubDrives)
      if (drives.Get(s)->FileSystem == fsHFS) extra = s;
    ASSERT_GE(extra, 0);
    for (const TFile& f : files.List)
      if (f.FileInfo.aDriveNumber == extra) {
        names.insert(f.FileInfo.strName);
        EXPECT_TRUE(f.FileInfo.blnDeleted) << f.FileInfo.strName;
      }
    EXPECT_EQ(names, c.listed);
    EXPECT_EQ(drives.Get(extra)->HFSInfo.BlockSize, 4096u);
    drives.DeleteSubdrives(disk);
  }
}

// Leaves where no volume was placed: the volume made for them takes the
// geometry of a header met around them, else blocks of 4096 bytes over the
// whole disk.
TEST_F(HFSScanTest, LeftoverLeavesTakeTheGeometryOfAHeaderAroundThem) {
  const Volume v(Image(2048));
  struct Case {
    const char* name;
    bool header;
    int64_t first;
    uint32_t blockSize;
  };
  const Case cases[] = {{"header around them", true, 10, 2048}, {"no header", false, 0, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hfs.PartRecDoBeforeAnalyse();
    std::vector<uint8_t> chunk(256 * 512, 0);
    if (c.header) std::copy_n(v.b.begin(), 2048, chunk.begin() + 10 * 512);
    const auto leaf = FileLeaf(900, "holiday.jpg");
    std::copy(leaf.begin(), leaf.end(), chunk.begin() + 100 * 512);
    Scan(chunk);
    ASSERT_EQ(hfs.PartRecState().FoundVolumes.size(), c.header ? 1u : 0u);
    hfs.PartRecDoAfterAnalyse(disk);
    int32_t extra = -1;
    for (int32_t s : drives.Get(disk)->SubDrives)
      if (drives.Get(s)->FileSystem == fsHFS) extra = s;
    ASSERT_GE(extra, 0);
    EXPECT_EQ(drives.Get(extra)->FirstSector, c.first);
    EXPECT_EQ(drives.Get(extra)->HFSInfo.BlockSize, c.blockSize);
    bool listed = false;
    for (const TFile& f : files.List) listed = listed || (f.FileInfo.aDriveNumber == extra && f.FileInfo.strName == "holiday.jpg");
    EXPECT_TRUE(listed);
    drives.DeleteSubdrives(disk);
  }
}

struct BoundCase {
  const char* name;
  Sector (*make)(size_t i);
  size_t (*held)(const THFS::TPartRecStructure& r);
  size_t bound;
};

// A disk full of one structure: the work list stays bounded, the newest
// finds are kept and the dropped ones counted.
TEST_F(HFSScanTest, WorkListsStayBoundedOnADiskFullOfFinds) {
  const BoundCase cases[] = {
      {"journal headers", [](size_t) { return JournalHeader(); },
       [](const THFS::TPartRecStructure& r) { return r.JournalHeaders.size(); }, THFS::kMaxPartRecJournalFinds},
      {"journal info blocks", [](size_t) { return JournalInfo(); },
       [](const THFS::TPartRecStructure& r) { return r.JournalInfos.size(); }, THFS::kMaxPartRecJournalFinds},
      {"leaf nodes", [](size_t i) { return ThreadLeaf(static_cast<uint32_t>(100 + i), "t" + std::to_string(i)); },
       [](const THFS::TPartRecStructure& r) { return r.Nodes.size(); }, THFS::kMaxPartRecNodes},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    hfs.PartRecDoBeforeAnalyse();
    const size_t total = c.bound + c.bound / 2;
    std::vector<uint8_t> chunk(256 * 512, 0);
    size_t i = 0;
    for (int64_t first = 0; i < total; first += 256) {
      for (size_t k = 0; k < 256; ++k, ++i) {
        const Sector s = c.make(i);
        std::copy(s.begin(), s.end(), chunk.begin() + static_cast<std::ptrdiff_t>(k * 512));
      }
      Scan(chunk, first);
    }
    const auto& r = hfs.PartRecState();
    EXPECT_LE(c.held(r), c.bound);
    EXPECT_GT(c.held(r), c.bound / 2);
    EXPECT_EQ(c.held(r) + r.Dropped, i);
  }
  // The newest is kept.
  EXPECT_EQ(hfs.PartRecState().Nodes.back().Sector, static_cast<int64_t>(
      (THFS::kMaxPartRecNodes + THFS::kMaxPartRecNodes / 2 + 255) / 256 * 256 - 1));
}

}  // namespace

}  // namespace qmt_hfs_search_test
