// The HFS+ reader on volumes xorriso writes from a source tree, checked
// against sleuthkit's fls and the source's bytes, and on copies a small
// generator here changes: HFSX signature, main header gone, a leaf's record
// count lowered, a journal holding older leaf copies, forks continued in the
// extents overflow file, a catalog node reached twice, an index above the
// leaves that cannot be followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/hfs/e_uHFS.h"
#include "tests/filesystems/special/hfs_image.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_hfs_test {

namespace fs = std::filesystem;

namespace {

using hfs_test::Fls;
using hfs_test::GetBE;
using hfs_test::Image;
using hfs_test::PutBE;
using hfs_test::PutLE;
using hfs_test::SourceByStoredPath;
using hfs_test::SourceTree;
using hfs_test::Volume;

class HFSTest : public testkit::EngineTest {
 protected:
  int32_t Analyse(const std::string& img, int bps = 512) {
    const int32_t n = AddVolumeImage(img, bps);
    drives.Get(n)->FileSystem = fsHFS;
    hfs.AnalyseSystem(n);
    return n;
  }
  std::vector<uint8_t> Read(int32_t index, int64_t start = 0, int64_t size = -1) {
    const TFile& f = files.List[index];
    std::vector<uint8_t> d;
    hfs.GetFileData(drives.Get(f.FileInfo.aDriveNumber), d, f, start, size < 0 ? f.FileInfo.aSize : size, 0);
    return d;
  }
  std::string Sha(int32_t index) {
    const auto d = Read(index);
    return testkit::Sha256(d.data(), d.size());
  }
  std::string Scratch(const std::string& name) { return testkit::TempDir("hfs") + "/" + name; }
  int Deleted(const std::map<std::string, testkit::TListed>& l) {
    return static_cast<int>(std::count_if(l.begin(), l.end(), [](const auto& e) { return e.second.deleted; }));
  }

  THFS& hfs = services.hfs();
};

struct Variant {
  int block, bps;
};

class HFSVariantTest : public HFSTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(HFSVariantTest, ListsWhatFlsListsAndReadsEverySourceFileBack) {
  const Variant v = GetParam();
  const std::string img = Image(v.block);
  const int32_t n = Analyse(img, v.bps);
  PDriveInfo d = drives.Get(n);
  EXPECT_EQ(d->Analysed, aiFull);
  EXPECT_EQ(d->HFSInfo.BlockSize, static_cast<uint32_t>(v.block));
  EXPECT_FALSE(d->HFSInfo.IsVolumeHeaderCopy);
  EXPECT_FALSE(d->VolumeName.empty());
  const auto listing = Listing(n);
  const auto fls = Fls(img);
  ASSERT_FALSE(fls.empty());
  EXPECT_EQ(listing.size(), fls.size());
  for (const auto& [path, e] : fls) {
    auto it = listing.find(path);
    ASSERT_NE(it, listing.end()) << path;
    EXPECT_EQ(it->second.folder, e.folder) << path;
    EXPECT_EQ(files.List[it->second.index].FileInfo.FirstCluster, e.id) << path;
  }
  // Without a journal nothing is deleted.
  EXPECT_EQ(Deleted(listing), 0);
  const auto sources = SourceByStoredPath();
  ASSERT_GT(sources.size(), 40u);
  for (const auto& [path, src] : sources) {
    auto it = listing.find(path);
    ASSERT_NE(it, listing.end()) << path;
    EXPECT_EQ(it->second.size, static_cast<int64_t>(fs::file_size(src))) << path;
    EXPECT_EQ(Sha(it->second.index), testkit::Sha256File(src)) << path;
    const auto mtime = fs::last_write_time(src);
    const int64_t unix = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count();
    EXPECT_NEAR(it->second.modified, UTCToLocal(UnixToDateTime(unix)), 1e-6) << path;
  }
  // The one-character name is read like any other.
  ASSERT_TRUE(listing.count("a"));
  EXPECT_EQ(Sha(listing.at("a").index), testkit::Sha256("one", 3));
}

INSTANTIATE_TEST_SUITE_P(Blocks, HFSVariantTest,
                         ::testing::Values(Variant{2048, 512}, Variant{512, 512}, Variant{2048, 2048}),
                         [](const auto& i) {
                           return "block" + std::to_string(i.param.block) + "_sector" + std::to_string(i.param.bps);
                         });

// Copies whose header differs but whose files do not.
TEST_F(HFSTest, HeaderChangesKeepTheListing) {
  const std::string img = Image(2048);
  const auto expected = [&] {
    const int32_t n = Analyse(img);
    std::map<std::string, std::string> m;
    for (const auto& [path, l] : Listing(n))
      m[path] = l.folder ? "folder" : Sha(l.index);
    return m;
  }();
  struct Case {
    const char* name;
    void (*patch)(Volume&);
    bool alternate;
    int bps = 512;
    int64_t firstSector = 0;
  };
  const Case cases[] = {
      {"HFSX signature", [](Volume& v) { v.b[1024] = 'H', v.b[1025] = 'X', v.b[1027] = 5, v.SyncAlternate(); }, false},
      {"main header zeroed", [](Volume& v) { std::fill_n(v.b.begin() + 1024, 512, 0); }, true},
      {"main header zeroed, sectors of 2048 bytes", [](Volume& v) { std::fill_n(v.b.begin() + 1024, 512, 0); }, true,
       2048},
      // Only the end of the volume is known: it ends where the drive does.
      {"main header zeroed behind 64 sectors",
       [](Volume& v) {
         std::fill_n(v.b.begin() + 1024, 512, 0);
         v.b.insert(v.b.begin(), 64 * 512, 0);
       },
       true, 512, 64},
      {"main header of plain HFS", [](Volume& v) { v.b[1024] = 'B', v.b[1025] = 'D'; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Volume v(img);
    c.patch(v);
    // A name of its own: the engine keeps a drive's first and last sectors by its path.
    const std::string copy = Scratch(std::string(c.name) + ".img");
    v.Save(copy);
    const int32_t n = Analyse(copy, c.bps);
    EXPECT_EQ(drives.Get(n)->HFSInfo.IsVolumeHeaderCopy, c.alternate);
    EXPECT_EQ(drives.Get(n)->FirstSector, c.firstSector);
    std::map<std::string, std::string> got;
    for (const auto& [path, l] : Listing(n))
      got[path] = l.folder ? "folder" : Sha(l.index);
    EXPECT_EQ(got, expected);
  }
}

TEST_F(HFSTest, RecordsPastANodesRecordCountAreDeleted) {
  Volume v(Image(2048));
  // The leaf that holds many/file_5.txt ends with file records; its record
  // count is lowered so the last two are in its free space.
  size_t node = 0, rec = 0;
  ASSERT_TRUE(v.FindFile("file_5.txt", node, rec));
  const int count = static_cast<int>(GetBE(v.b, node + 10, 2));
  std::vector<std::string> cut;
  for (int r = count - 1; r >= 0 && cut.size() < 2; --r) {
    const size_t at = v.Record(node, r);
    const uint64_t type = GetBE(v.b, v.Body(at), 2);
    if (type == 2 || type == 1) cut.push_back(v.KeyName(at));
    PutBE(v.b, node + 10, static_cast<uint64_t>(r), 2);
  }
  ASSERT_EQ(cut.size(), 2u);
  const std::string copy = Scratch("count.img");
  v.Save(copy);
  const int32_t n = Analyse(copy);
  const auto listing = Listing(n);
  const auto sources = SourceByStoredPath();
  int deleted = 0;
  for (const auto& [path, l] : listing) {
    const std::string name = path.substr(path.rfind('/') + 1);
    const bool wasCut = std::find(cut.begin(), cut.end(), name) != cut.end();
    EXPECT_EQ(l.deleted, wasCut) << path;
    if (!wasCut) continue;
    ++deleted;
    if (!l.folder) {
      EXPECT_EQ(Sha(l.index), testkit::Sha256File(sources.at(path))) << path;
    }
  }
  EXPECT_EQ(deleted, 2);
}

// A journal after the volume's last block: info block, "xLNJ" header, and
// copies of the leaf holding readme.txt in which that record was changed.
TEST_F(HFSTest, OlderLeafCopiesInTheJournalGiveDeletedFiles) {
  const std::string img = Image(2048);
  Volume v(img);
  size_t node = 0, rec = 0, photoNode = 0, photoRec = 0;
  ASSERT_TRUE(v.FindFile("readme.txt", node, rec));
  ASSERT_TRUE(v.FindFile("photo.jpg", photoNode, photoRec));
  const uint32_t photoBlock = static_cast<uint32_t>(GetBE(v.b, v.Body(photoRec) + 88 + 16, 4));
  const uint32_t readmeID = static_cast<uint32_t>(GetBE(v.b, v.Body(rec) + 8, 4));
  const std::vector<uint8_t> live(v.b.begin() + static_cast<std::ptrdiff_t>(node),
                                  v.b.begin() + static_cast<std::ptrdiff_t>(node + v.nodeSize));
  const size_t recInNode = rec - node;

  const uint32_t jib = v.Grow(1 + 8);
  const uint32_t jstart = jib + 1;
  const size_t jibAt = size_t{jib} * v.bs, jAt = size_t{jstart} * v.bs;
  const uint64_t jsize = 8ull * v.bs;
  PutBE(v.b, 1024 + 12, jib, 4);
  PutBE(v.b, 1024 + 4, GetBE(v.b, 1024 + 4, 4) | 0x2000, 4);
  v.SyncAlternate();
  PutBE(v.b, jibAt + 36, jAt, 8);
  PutBE(v.b, jibAt + 44, jsize, 8);
  PutLE(v.b, jAt, 0x4A4E4C78, 4);
  PutLE(v.b, jAt + 4, 0x12345678, 4);
  PutLE(v.b, jAt + 24, jsize, 8);
  PutLE(v.b, jAt + 40, 512, 4);
  auto putName = [](std::vector<uint8_t>& n, size_t r, const char* s) {
    for (size_t i = 0; s[i]; ++i) PutBE(n, r + 8 + 2 * i, static_cast<uint8_t>(s[i]), 2);
  };
  // A file gone from the live catalog: a node ID nothing else has.
  std::vector<uint8_t> a = live;
  putName(a, recInNode, "erased.txt");
  PutBE(a, recInNode + 2 + GetBE(a, recInNode, 2) + 8, 7777, 4);
  // An older record of a node ID the live catalog still uses: its data is
  // read through the copy's extents (the first 1000 bytes of photo.jpg).
  std::vector<uint8_t> b = live;
  putName(b, recInNode, "stale1.txt");
  const size_t body = recInNode + 2 + GetBE(b, recInNode, 2);
  PutBE(b, body + 88 + 16, photoBlock, 4);
  PutBE(b, body + 88 + 20, 1, 4);
  ASSERT_EQ(GetBE(b, body + 8, 4), readmeID);
  std::copy(a.begin(), a.end(), v.b.begin() + static_cast<std::ptrdiff_t>(jAt + 1024));
  std::copy(b.begin(), b.end(), v.b.begin() + static_cast<std::ptrdiff_t>(jAt + 1024 + 4096 + 512));
  const std::string copy = Scratch("journal.img");
  v.Save(copy);

  const int32_t n = Analyse(copy);
  PDriveInfo d = drives.Get(n);
  EXPECT_EQ(d->HFSInfo.Journal.Start, static_cast<int64_t>(jAt));
  EXPECT_EQ(d->HFSInfo.Journal.Size, static_cast<int64_t>(jsize));
  const auto listing = Listing(n);
  const auto sources = SourceByStoredPath();
  // The live files of the copies are listed once, as live files.
  EXPECT_EQ(Deleted(listing), 2);
  for (const auto& [path, src] : sources) {
    ASSERT_TRUE(listing.count(path)) << path;
    EXPECT_FALSE(listing.at(path).deleted) << path;
  }
  ASSERT_TRUE(listing.count("erased.txt"));
  ASSERT_TRUE(listing.count("stale1.txt"));
  EXPECT_TRUE(listing.at("erased.txt").deleted);
  EXPECT_EQ(Sha(listing.at("erased.txt").index), testkit::Sha256File(sources.at("readme.txt")));
  const auto photo = testkit::ReadFile(sources.at("photo.jpg"));
  EXPECT_EQ(Sha(listing.at("stale1.txt").index), testkit::Sha256(photo.data(), 1000));
  EXPECT_EQ(hfs.GetSizeOnDisk(files.List[listing.at("stale1.txt").index]), 2048);
  EXPECT_GT(files.List[listing.at("stale1.txt").index].FileInfo.JournalPosition, 0);
  // The live file keeps its own extents.
  EXPECT_EQ(Sha(listing.at("readme.txt").index), testkit::Sha256File(sources.at("readme.txt")));
  // The listing for other callers holds the journal's entries too; the root
  // folder alone holds no deeper ones.
  for (const bool rootOnly : {false, true}) {
    TFileArray all;
    int calls = 0;
    hfs.GetFiles(d, all, rootOnly, [&](PDriveInfo, const TFileArray&, bool&) { ++calls; });
    EXPECT_EQ(calls, static_cast<int>(all.size()));
    std::set<std::string> deleted;
    for (const TFile& f : all) {
      if (f.FileInfo.blnDeleted) deleted.insert(f.FileInfo.strName);
      if (rootOnly) {
        EXPECT_EQ(f.ParentCluster, FC_ROOT) << f.FileInfo.strName;
      }
    }
    EXPECT_EQ(deleted, (std::set<std::string>{"erased.txt", "stale1.txt"}));
    if (!rootOnly) {
      EXPECT_EQ(all.size(), listing.size());
    }
  }
}

// readme.txt turned into a live symbolic link (its record's mode): neither
// file nor folder, so not listed; and its thread record, met in the live
// catalog and, in the second case, in a journal copy of its leaf too, is no
// trace of a removed file either.
TEST_F(HFSTest, ALiveLinkIsListedNeitherLiveNorDeleted) {
  for (const bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "thread logged in the journal" : "catalog only");
    Volume v(Image(2048));
    size_t node = 0, rec = 0;
    ASSERT_TRUE(v.FindFile("readme.txt", node, rec));
    const uint64_t id = GetBE(v.b, v.Body(rec) + 8, 4);
    PutBE(v.b, v.Body(rec) + 42, 0xA1ED, 2);
    size_t threadNode = 0;
    for (uint32_t n = 1; n < v.NodeCount() && !threadNode; ++n) {
      const size_t at = v.Node(n);
      if (static_cast<int8_t>(v.b[at + 8]) != -1) continue;
      for (int r = 0; r < static_cast<int>(GetBE(v.b, at + 10, 2)); ++r) {
        const size_t tr = v.Record(at, r);
        if (GetBE(v.b, v.Body(tr), 2) == 4 && GetBE(v.b, tr + 2, 4) == id) threadNode = at;
      }
    }
    ASSERT_NE(threadNode, 0u);
    if (journal) {
      const std::vector<uint8_t> leaf(v.b.begin() + static_cast<std::ptrdiff_t>(threadNode),
                                      v.b.begin() + static_cast<std::ptrdiff_t>(threadNode + v.nodeSize));
      const uint32_t jib = v.Grow(1 + 8);
      const size_t jibAt = size_t{jib} * v.bs, jAt = size_t{jib + 1} * v.bs;
      const uint64_t jsize = 8ull * v.bs;
      PutBE(v.b, 1024 + 12, jib, 4);
      PutBE(v.b, 1024 + 4, GetBE(v.b, 1024 + 4, 4) | 0x2000, 4);
      v.SyncAlternate();
      PutBE(v.b, jibAt + 36, jAt, 8);
      PutBE(v.b, jibAt + 44, jsize, 8);
      PutLE(v.b, jAt, 0x4A4E4C78, 4);
      PutLE(v.b, jAt + 4, 0x12345678, 4);
      PutLE(v.b, jAt + 24, jsize, 8);
      PutLE(v.b, jAt + 40, 512, 4);
      std::copy(leaf.begin(), leaf.end(), v.b.begin() + static_cast<std::ptrdiff_t>(jAt + 1024));
    }
    const std::string copy = Scratch(journal ? "link_journal.img" : "link.img");
    v.Save(copy);
    const auto listing = Listing(Analyse(copy));
    EXPECT_FALSE(listing.count("readme.txt"));
    EXPECT_EQ(Deleted(listing), 0);
    // Nothing else changes: the untouched volume lists readme.txt besides.
    auto whole = Listing(Analyse(Image(2048)));
    for (const auto& [path, l] : listing) whole.erase(path);
    EXPECT_EQ(whole.size(), 1u);
    EXPECT_TRUE(whole.count("readme.txt"));
  }
}

// big.bin (147 blocks) split into ten extents, the last two in the
// extents overflow file; and the catalog itself split the same way.
TEST_F(HFSTest, ForksLongerThanEightExtentsReadOnThroughTheOverflowFile) {
  const std::string img = Image(2048);
  const auto sources = SourceByStoredPath();
  const auto big = testkit::ReadFile(sources.at("big.bin"));
  struct Case {
    const char* name;
    bool catalogToo, treeBroken;
  };
  for (const Case c : {Case{"file", false, false}, Case{"file and catalog", true, false},
                       Case{"overflow tree unreadable", false, true}}) {
    SCOPED_TRACE(c.name);
    Volume v(img);
    size_t node = 0, rec = 0;
    ASSERT_TRUE(v.FindFile("big.bin", node, rec));
    const size_t fork = v.Body(rec) + 88;
    const uint32_t start = static_cast<uint32_t>(GetBE(v.b, fork + 16, 4));
    ASSERT_EQ(GetBE(v.b, fork + 20, 4), 147u);
    const uint32_t id = static_cast<uint32_t>(GetBE(v.b, v.Body(rec) + 8, 4));
    std::vector<std::pair<uint32_t, uint32_t>> first;
    for (uint32_t k = 0; k < 8; ++k) first.push_back({start + 10 * k, 10});
    v.PutForkExtents(fork, first);
    std::vector<Volume::OverflowRecord> records{{id, 80, {{start + 80, 40}, {start + 120, 27}}}};
    if (c.catalogToo) {
      const size_t cf = 1024 + 272;
      const uint32_t cs = static_cast<uint32_t>(GetBE(v.b, cf + 16, 4));
      const uint32_t cn = static_cast<uint32_t>(GetBE(v.b, cf + 20, 4));
      ASSERT_GT(cn, 9u);
      std::vector<std::pair<uint32_t, uint32_t>> ce;
      for (uint32_t k = 0; k < 8; ++k) ce.push_back({cs + k, 1});
      v.PutForkExtents(cf, ce);
      records.insert(records.begin(), {4, 8, {{cs + 8, cn - 8}}});
    }
    v.WriteOverflowTree(records);
    if (c.treeBroken) std::fill_n(v.b.begin() + static_cast<std::ptrdiff_t>(GetBE(v.b, 1024 + 192 + 16, 4) * v.bs), 512, 0);
    const std::string copy = Scratch(std::string(c.name) + ".img");
    v.Save(copy);
    const int32_t n = Analyse(copy);
    const auto listing = Listing(n);
    EXPECT_EQ(listing.size(), Listing(Analyse(img)).size());
    ASSERT_TRUE(listing.count("big.bin"));
    const int32_t f = listing.at("big.bin").index;
    const auto data = Read(f);
    if (c.treeBroken) {
      // The data ends where the known extents do.
      ASSERT_EQ(data.size(), 80u * 2048);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), big.begin()));
      EXPECT_EQ(hfs.GetSizeOnDisk(files.List[f]), 80 * 2048);
    } else {
      EXPECT_EQ(testkit::Sha256(data.data(), data.size()), testkit::Sha256(big.data(), big.size()));
      EXPECT_EQ(hfs.GetSizeOnDisk(files.List[f]), 147 * 2048);
      TFileFragments frags;
      hfs.GetFileFragments(files.List[f], frags);
      // The ten extents lie end to end: one run to the file's last sector,
      // which only the overflow file's two extents reach.
      ASSERT_EQ(frags.size(), 1u);
      EXPECT_EQ(frags[0].FirstSectorInDrive, int64_t{start} * 4);
      EXPECT_EQ(frags[0].SectorCount, static_cast<int64_t>((big.size() + 511) / 512));
      EXPECT_GT(frags[0].SectorCount, 80 * 4);
    }
  }
}

TEST_F(HFSTest, ACatalogNodeReachedTwiceIsWalkedOnce) {
  Volume v(Image(2048));
  const uint32_t root = static_cast<uint32_t>(GetBE(v.b, v.catalog + 14 + 2, 4));
  const size_t r = v.Node(root);
  ASSERT_EQ(v.b[r + 9], 2);
  ASSERT_GE(GetBE(v.b, r + 10, 2), 2u);
  // The second pointer is made the first.
  const size_t p0 = v.Record(r, 0), p1 = v.Record(r, 1);
  const uint32_t child = static_cast<uint32_t>(GetBE(v.b, v.Body(p0), 4));
  PutBE(v.b, v.Body(p1), child, 4);
  const std::string copy = Scratch("twice.img");
  v.Save(copy);
  const int32_t n = Analyse(copy);
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  std::set<std::pair<int64_t, std::string>> seen;
  for (const TFile& f : files.List)
    if (f.FileInfo.aDriveNumber == n) {
      EXPECT_TRUE(seen.insert({f.ParentCluster, f.FileInfo.strName}).second) << f.FileInfo.strName;
    }
  EXPECT_FALSE(seen.empty());
}

// The index above the leaves damaged in ways that leave every leaf whole:
// the leaves are found in the catalog file itself.
TEST_F(HFSTest, ADamagedCatalogIndexStillListsEveryLeaf) {
  const std::string img = Image(2048);
  const auto expected = [&] {
    const int32_t n = Analyse(img);
    std::map<std::string, std::string> m;
    for (const auto& [path, l] : Listing(n)) m[path] = l.folder ? "folder" : Sha(l.index);
    return m;
  }();
  ASSERT_GT(expected.size(), 40u);
  auto root = [](Volume& v) { return v.Node(static_cast<uint32_t>(GetBE(v.b, v.catalog + 14 + 2, 4))); };
  struct Case {
    const char* name;
    void (*patch)(Volume&, size_t root);
  };
  const Case cases[] = {
      {"root index node zeroed", [](Volume& v, size_t r) { std::fill_n(v.b.begin() + r, v.nodeSize, 0); }},
      {"index records pointing back at the root",
       [](Volume& v, size_t r) {
         const uint32_t self = static_cast<uint32_t>((r - v.catalog) / v.nodeSize);
         for (int i = 0; i < static_cast<int>(GetBE(v.b, r + 10, 2)); ++i) PutBE(v.b, v.Body(v.Record(r, i)), self, 4);
       }},
      {"root number past the catalog", [](Volume& v, size_t) { PutBE(v.b, v.catalog + 14 + 2, 0x7FFFFFF0, 4); }},
      {"node size of 0", [](Volume& v, size_t) { PutBE(v.b, v.catalog + 14 + 18, 0, 2); }},
      {"node size of 512", [](Volume& v, size_t) { PutBE(v.b, v.catalog + 14 + 18, 512, 2); }},
      {"node size of 512 and the root zeroed",
       [](Volume& v, size_t r) {
         std::fill_n(v.b.begin() + r, v.nodeSize, 0);
         PutBE(v.b, v.catalog + 14 + 18, 512, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Volume v(img);
    c.patch(v, root(v));
    const std::string copy = Scratch(std::string(c.name) + ".img");
    v.Save(copy);
    const int32_t n = Analyse(copy);
    EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
    const auto listing = Listing(n);
    EXPECT_EQ(Deleted(listing), 0);
    std::map<std::string, std::string> got;
    for (const auto& [path, l] : listing) got[path] = l.folder ? "folder" : Sha(l.index);
    EXPECT_EQ(got, expected);
  }
}

// A leaf node the node map gives as free holds deleted records only.
TEST_F(HFSTest, ALeafTheNodeMapFreesListsDeletedRecords) {
  Volume v(Image(2048));
  size_t node = 0, rec = 0;
  ASSERT_TRUE(v.FindFile("a", node, rec));
  const uint32_t leaf = static_cast<uint32_t>((node - v.catalog) / v.nodeSize);
  const size_t root = v.Node(static_cast<uint32_t>(GetBE(v.b, v.catalog + 14 + 2, 4)));
  std::fill_n(v.b.begin() + root, v.nodeSize, 0);
  const size_t map = v.catalog + GetBE(v.b, v.catalog + v.nodeSize - 6, 2);
  v.b.at(map + leaf / 8) &= static_cast<uint8_t>(~(0x80 >> (leaf % 8)));
  const std::string copy = Scratch("freed.img");
  v.Save(copy);
  const auto listing = Listing(Analyse(copy));
  ASSERT_TRUE(listing.count("a"));
  EXPECT_TRUE(listing.at("a").deleted);
  EXPECT_EQ(Sha(listing.at("a").index), testkit::Sha256("one", 3));
  EXPECT_GT(listing.size() - Deleted(listing), 30u);
}

// ---------------------------------------------------------------- structures by hand

std::vector<uint8_t> Header(const char* sig, uint32_t block, uint32_t total, uint32_t free = 0) {
  std::vector<uint8_t> b(4096, 0);
  b[1024] = static_cast<uint8_t>(sig[0]);
  b[1025] = static_cast<uint8_t>(sig[1]);
  PutBE(b, 1024 + 40, block, 4);
  PutBE(b, 1024 + 44, total, 4);
  PutBE(b, 1024 + 48, free, 4);
  return b;
}

TEST_F(HFSTest, VolumeHeaderChecks) {
  struct Case {
    const char* name;
    const char* sig;
    uint32_t block, total;
    int bps;
    bool full, expected;
  };
  const Case cases[] = {
      {"HFS+", "H+", 4096, 1000, 512, false, true},
      {"HFSX", "HX", 4096, 1000, 512, false, true},
      {"plain HFS", "BD", 4096, 1000, 512, false, false},
      {"block size 1536 outside the full analysis", "H+", 1536, 1000, 512, false, true},
      {"block size 1536 in the full analysis", "H+", 1536, 1000, 512, true, false},
      {"block not a multiple of the sector", "H+", 2048, 1000, 4096, false, false},
      {"no blocks", "H+", 4096, 0, 512, false, false},
      {"more than 256 TiB outside the full analysis", "H+", 1u << 20, 0x10000001, 512, false, true},
      {"more than 256 TiB in the full analysis", "H+", 1u << 20, 0x10000001, 512, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyseSettings.FullAnalyse = c.full;
    TDriveInfo d;
    d.BytesPerSector = c.bps;
    d.SectorsCount = 1;  // no reads reach beyond it
    EXPECT_EQ(hfs.GetDriveInfo(&d, Header(c.sig, c.block, c.total), 0), c.expected);
  }
  AnalyseSettings.FullAnalyse = false;
}

TEST_F(HFSTest, DescriptionFromTheHeader) {
  // Free blocks above the total leave the free size; a header date of 0 is
  // no date; forks end at a zero extent or one beyond the volume.
  auto h = Header("H+", 4096, 100, 101);
  PutBE(h, 1024 + 192 + 16, 5, 4);
  PutBE(h, 1024 + 192 + 20, 2, 4);
  PutBE(h, 1024 + 192 + 24, 0, 4);
  PutBE(h, 1024 + 192 + 28, 3, 4);
  PutBE(h, 1024 + 272 + 16, 10, 4);
  PutBE(h, 1024 + 272 + 20, 5, 4);
  PutBE(h, 1024 + 272 + 24, 98, 4);
  PutBE(h, 1024 + 272 + 28, 3, 4);  // ends at block 101, past the volume
  PutBE(h, 1024 + 272 + 32, 20, 4);
  PutBE(h, 1024 + 272 + 36, 1, 4);
  PutBE(h, 1024 + 12, 7, 4);  // a journal info block that holds nothing
  TDriveInfo d;
  d.BytesPerSector = 512;
  d.aFreeSize = 12345;
  ASSERT_TRUE(hfs.GetDriveInfo(&d, h, 0));
  EXPECT_EQ(d.SectorsCount, 800);
  EXPECT_EQ(d.aFreeSize, 12345);
  EXPECT_EQ(d.HFSInfo.CreateDate, 0);
  ASSERT_EQ(d.HFSInfo.SystemFiles.Extents.size(), 1u);
  ASSERT_EQ(d.HFSInfo.SystemFiles.Catalog.size(), 1u);
  EXPECT_EQ(d.HFSInfo.SystemFiles.Catalog[0].Start, 10u);
  EXPECT_EQ(d.HFSInfo.Journal.Info, 7u);
  EXPECT_EQ(d.HFSInfo.Journal.Start, 0);
  EXPECT_EQ(d.HFSInfo.Journal.Size, 0);
  // A date of one day past the epoch, in local time.
  PutBE(h, 1024 + 16, 86400, 4);
  PutBE(h, 1024 + 48, 10, 4);
  ASSERT_TRUE(hfs.GetDriveInfo(&d, h, 0));
  EXPECT_DOUBLE_EQ(d.HFSInfo.CreateDate, UTCToLocal(EncodeDateTime(1904, 1, 2, 0, 0, 0)));
  EXPECT_EQ(d.aFreeSize, 10 * 4096);
}

TEST_F(HFSTest, NodeNames) {
  struct Case {
    const char* name;
    std::vector<uint16_t> units;
    bool deleted;
    std::string expected;
  };
  const Case cases[] = {
      {"one character", {'a'}, false, "a"},
      {"leading zero units skipped", {0, 'a', 'b'}, false, "ab"},
      {"a zero unit ends the name", {'a', 0, 'b'}, false, "a"},
      {"a zero unit empties a deleted name", {'a', 0, 'b'}, true, ""},
      {"blanks trimmed", {' ', 'a', ' '}, false, "a"},
      {"decomposed kept as stored", {'e', 0x301}, false, "e\xCC\x81"},
      {"empty", {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b(c.units.size() * 2 + 4, 0);
    for (size_t i = 0; i < c.units.size(); ++i) PutBE(b, 2 + 2 * i, c.units[i], 2);
    EXPECT_EQ(THFS::ReadNodeName(b, 2, c.deleted, static_cast<int64_t>(c.units.size() * 2)), c.expected);
  }
  // A name that would reach past the buffer is no name.
  std::vector<uint8_t> b(6, 0);
  PutBE(b, 2, 'a', 2);
  EXPECT_EQ(THFS::ReadNodeName(b, 2, false, 8), "");
}

// One leaf record: key (parent 2, name "f"), then the record body.
std::vector<uint8_t> FileRecord(uint16_t mode, uint32_t reserved1, uint32_t reserved2, uint32_t id = 20) {
  std::vector<uint8_t> r(2 + 8 + 248, 0);
  PutBE(r, 0, 8, 2);
  PutBE(r, 2, 2, 4);
  PutBE(r, 6, 1, 2);
  PutBE(r, 8, 'f', 2);
  const size_t p = 10;
  PutBE(r, p, 2, 2);
  PutBE(r, p + 4, reserved1, 4);
  PutBE(r, p + 8, id, 4);
  PutBE(r, p + 42, mode, 2);
  PutBE(r, p + 84, reserved2, 4);
  PutBE(r, p + 88, 100, 8);
  return r;
}

TEST_F(HFSTest, LeafRecordRules) {
  struct Case {
    const char* name;
    uint16_t mode;
    uint32_t reserved1, reserved2, id;
    int recordCount;
    bool listed, deleted;
  };
  const Case cases[] = {
      {"live file", 0x81A4, 0, 0, 20, 1, true, false},
      {"no BSD mode: a regular file", 0, 0, 0, 20, 1, true, false},
      {"a symbolic link", 0xA1ED, 0, 0, 20, 1, false, false},
      {"past the record count", 0x81A4, 0, 0, 20, 0, true, true},
      {"deleted with a reserved field set", 0x81A4, 1, 0, 20, 0, false, false},
      {"deleted with the second reserved field set", 0x81A4, 0, 1, 20, 0, false, false},
      {"deleted without a node ID", 0x81A4, 0, 0, 0, 0, false, false},
      {"live with a reserved field set", 0x81A4, 1, 0, 20, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> node(14, 0);
    const auto r = FileRecord(c.mode, c.reserved1, c.reserved2, c.id);
    node.insert(node.end(), r.begin(), r.end());
    node.resize(512, 0);
    THFS::TCatalogLists L;
    THFS::ReadLeafRecords(node, 14, false, L, true, c.recordCount, 512 - 14 - 2 * c.recordCount, 9);
    ASSERT_EQ(L.Entries.size(), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    EXPECT_EQ(L.Entries[0].Info.strName, "f");
    EXPECT_EQ(L.Entries[0].Info.blnDeleted, c.deleted);
    EXPECT_EQ(L.Entries[0].Info.aSize, 100);
    EXPECT_EQ(L.Entries[0].Info.FirstClusters, std::vector<int64_t>{9});
  }
}

TEST_F(HFSTest, FileDataIsExactlyTheBytesAskedForThatTheFileHas) {
  const int32_t n = Analyse(Image(2048));
  const auto listing = Listing(n);
  const auto sources = SourceByStoredPath();
  const auto src = testkit::ReadFile(sources.at("readme.txt"));
  const int32_t f = listing.at("readme.txt").index;
  struct Case {
    int64_t start, size;
    size_t expected;
  };
  for (const Case c : {Case{0, 1000, 1000}, Case{990, 4096, 10}, Case{999, 1, 1}, Case{1000, 10, 0},
                       Case{500, 0, 0}, Case{-1, 10, 0}}) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.size));
    const auto d = Read(f, c.start, c.size);
    ASSERT_EQ(d.size(), c.expected);
    if (c.expected) {
      EXPECT_TRUE(std::equal(d.begin(), d.end(), src.begin() + c.start));
    }
  }
  // Read piece by piece, the extents are loaded once.
  const uint64_t before = hfs.ExtentLoads;
  for (int64_t at = 0; at < 1000; at += 100) Read(f, at, 100);
  EXPECT_EQ(hfs.ExtentLoads, before);
  // Folders and an empty file have no data and take no space.
  EXPECT_TRUE(Read(listing.at("empty.dat").index).empty());
  EXPECT_EQ(hfs.GetSizeOnDisk(files.List[listing.at("docs").index]), 0);
  EXPECT_EQ(hfs.GetSizeOnDisk(files.List[f]), 2048);
}

TEST_F(HFSTest, PlacementAndStructureSummary) {
  // The volume 64 sectors into a larger image: placed by the sector of its
  // start, the catalog's header node confirms it.
  const std::string img = Image(2048);
  auto bytes = testkit::ReadFile(img);
  bytes.insert(bytes.begin(), 64 * 512, 0);
  const std::string shifted = Scratch("shifted.img");
  testkit::WriteFile(shifted, bytes.data(), bytes.size());
  const int32_t n = AddVolumeImage(shifted);
  PDriveInfo d = drives.Get(n);
  std::vector<uint8_t> head(4096);
  ASSERT_GT(general.ReadSectors(d, 64, 8, head.data()), 0);
  ASSERT_TRUE(hfs.GetDriveInfo(d, head, 0));
  EXPECT_TRUE(hfs.GetDriveFirstSector(d, 64));
  EXPECT_EQ(d->FirstSector, 64);
  EXPECT_FALSE(hfs.GetDriveFirstSector(d, 60));

  const int32_t m = Analyse(img);
  THFSStructure s;
  hfs.FillStructure(drives.Get(m), s);
  EXPECT_EQ(s.VolumeHeaders, (std::vector<int64_t>{2, drives.Get(m)->SectorsCount - 2}));
  std::vector<int64_t> ids;
  for (size_t i = 0; i < s.SystemFiles.size(); ++i) {
    ids.push_back(s.SystemFiles[i].ID);
    if (i) {
      EXPECT_LE(s.SystemFiles[i - 1].Block, s.SystemFiles[i].Block);
    }
  }
  // xorriso writes no startup or attributes file.
  EXPECT_EQ(ids, (std::vector<int64_t>{4, 3, 6}));
}

TEST_F(HFSTest, ForkReadingThroughExtents) {
  // A hole (start 0) reads as zeros; past the last extent nothing more.
  const int32_t n = Analyse(Image(2048));
  PDriveInfo d = drives.Get(n);
  std::vector<uint8_t> out;
  hfs.ReadForkData(d, {{0, 1}, {2, 1}}, 0, out, 8192, 0);
  ASSERT_EQ(out.size(), 4096u);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 2048, [](uint8_t x) { return x == 0; }));
  std::vector<uint8_t> block(2048);
  ASSERT_GT(general.ReadSectors(d, d->FirstSector + 8, 4, block.data()), 0);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin() + 2048));
}

}  // namespace

}  // namespace qmt_hfs_test
