// The ReFS reader's node layer and directory analysis: rows live and
// deleted, tree walks over damaged trees, merging of same-named rows, folders
// known only as deleted, directory pages the object table no longer names,
// the bound of the lost-page scan, cancelling, and damaged pages.
#include <gtest/gtest.h>

#include <random>

#include "tests/filesystems/windows/refs_support.h"

namespace qmt_refs_analysis_test {

using refs_gen::Bytes;
using refs_gen::Dir;
using refs_gen::File;
using refs_gen::NodeRow;
using refs_gen::Options;
using refs_gen::Volume;
using refs_test::Random;
using refs_test::ReFSTest;

namespace {

Bytes Filled(size_t size, uint8_t byte) {
  Bytes r(size, byte);
  refs_gen::Put32(r, 0, size);
  return r;
}

File Named(const std::string& name, size_t size, uint32_t seed, bool deleted = false) {
  File f;
  f.name = name;
  f.data = Random(size, seed);
  f.deleted = deleted;
  return f;
}

// Writes a newer-generation node page by hand at a real cluster.
void PutNodePage(Volume& v, int64_t cluster, int64_t block, int64_t table, const Bytes& node) {
  Bytes p(16384, 0);
  std::memcpy(&p[0], "MSB+", 4);
  refs_gen::Put64(p, 32, static_cast<uint64_t>(block));
  refs_gen::Put64(p, 72, static_cast<uint64_t>(table));
  std::copy(node.begin(), node.end(), p.begin() + 80);
  std::copy(p.begin(), p.end(), v.image.begin() + static_cast<long>(v.At(cluster)));
}

}  // namespace

TEST(ReFSNode, ReadsLiveRowsAndRowsLeftInFreeSpace) {
  struct Case {
    const char* name;
    std::vector<NodeRow> rows;
    Bytes freeTail;  // bytes after the rows, inside the data area
    std::vector<std::pair<size_t, bool>> want;  // sizes and deleted flags, in order
  } cases[] = {
      {"a row between two live ones",
       {{Filled(24, 0xA1), false}, {Filled(32, 0xB2), true}, {Filled(24, 0xC3), false}},
       {},
       {{24, false}, {24, false}, {32, true}}},
      {"zero bytes, then a row",
       {{Filled(24, 0xA1), false}},
       [] {
         Bytes t(16, 0);
         const Bytes r = Filled(40, 0x5A);
         t.insert(t.end(), r.begin(), r.end());
         return t;
       }(),
       {{24, false}, {40, true}}},
      {"a run too short for a row is skipped over",
       {{Filled(24, 0xA1), false}},
       [] {
         Bytes t{8, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0, 0};
         const Bytes r = Filled(40, 0x5A);
         t.insert(t.end(), r.begin(), r.end());
         return t;
       }(),
       {{24, false}, {40, true}}},
      {"a size past the buffer stops the range", {{Filled(24, 0xA1), false}}, Bytes{0xFF, 0xFF, 0, 0}, {{24, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<NodeRow> rows = c.rows;
    if (!c.freeTail.empty()) rows.push_back({c.freeTail, true});
    // The free tail is no row of its own: it goes in as bytes.
    Bytes node = refs_gen::Node(Bytes(32), rows, 0, 0);
    TReFS::TIndexHeader h;
    ASSERT_TRUE(TReFS::ReadIndexHeader(node, 32, h));
    TReFS::TAnalysedValues got;
    TReFS::ReadNodeRows(node, 32, -1, h, got);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Data.size(), c.want[i].first) << i;
      EXPECT_EQ(got[i].Deleted, c.want[i].second) << i;
    }
  }
}

TEST(ReFSNode, KeyIndexAndHeadersStayInsideTheBuffer) {
  Bytes node = refs_gen::Node(Bytes(32), {{Filled(24, 1), false}}, 0, 0);
  TReFS::TIndexHeader h;
  ASSERT_TRUE(TReFS::ReadIndexHeader(node, 32, h));
  h.KeyCount = 0x7FFFFFFF;  // a count far beyond the buffer ends at its end
  EXPECT_EQ(TReFS::ReadKeyOffsets(node, 32, h).size(), 1u);
  EXPECT_FALSE(TReFS::ReadIndexHeader(node, static_cast<int64_t>(node.size()) - 24, h));
  EXPECT_FALSE(TReFS::ReadIndexHeader(node, -1, h));
  // Many key entries naming one huge row copy it a bounded number of times.
  Bytes big(65536, 0);
  refs_gen::Put32(big, 0, 32);
  refs_gen::Put32(big, 16, 65536 - 20000);
  refs_gen::Put32(big, 20, 5000);
  refs_gen::Put32(big, 32, 40000);
  for (size_t i = 0; i < 5000; ++i) refs_gen::Put32(big, 65536 - 20000 + 4 * i, 32);
  ASSERT_TRUE(TReFS::ReadIndexHeader(big, 0, h));
  TReFS::TAnalysedValues rows;
  TReFS::ReadNodeRows(big, 0, -1, h, rows);
  EXPECT_LE(rows.size(), 20u);
}

TEST(ReFSNode, OlderPagesAreCheckedStrictlyOnlyInAFullAnalysis) {
  Bytes p(16384, 0);
  refs_gen::Put64(p, 0, 77);
  refs_gen::Put64(p, 24, 0x600);
  refs_gen::Put64(p, 32, 2);
  TReFS::TPageHeader h;
  AnalyseSettings.FullAnalyse = true;
  EXPECT_FALSE(TReFS::IsMetadataPage(1, p, 0, TReFS::SIG_NODE, h));
  refs_gen::Put64(p, 32, 1);
  EXPECT_TRUE(TReFS::IsMetadataPage(1, p, 0, TReFS::SIG_NODE, h));
  AnalyseSettings.FullAnalyse = false;
  refs_gen::Put64(p, 32, 2);
  ASSERT_TRUE(TReFS::IsMetadataPage(1, p, 0, TReFS::SIG_NODE, h));
  EXPECT_EQ(h.Block, 77);
  EXPECT_EQ(h.TableID, 0x600);
  refs_gen::Put64(p, 0, 0);
  EXPECT_FALSE(TReFS::IsMetadataPage(1, p, 0, TReFS::SIG_NODE, h));
  // The newer generation needs its signature and a zero after it.
  Bytes q(16384, 0);
  std::memcpy(&q[0], "MSB+", 4);
  EXPECT_TRUE(TReFS::IsMetadataPage(3, q, 0, TReFS::SIG_NODE, h));
  EXPECT_FALSE(TReFS::IsMetadataPage(3, q, 0, TReFS::SIG_CHECKPOINT, h));
  q[8] = 1;
  EXPECT_FALSE(TReFS::IsMetadataPage(3, q, 0, TReFS::SIG_NODE, h));
}

TEST_F(ReFSTest, TreeWalksGoOnlyDownward) {
  Options o;
  Volume v(o);
  Dir split;
  split.name = "Split";
  split.id = 0x710;
  split.split = true;
  for (int i = 0; i < 4; ++i) split.files.push_back(Named("s" + std::to_string(i), 100, 60 + i));
  v.dirs.push_back(split);
  v.Build();
  const int64_t level1 = v.Virt(v.dirs[1].pages[1] + 4);  // the split root follows its second leaf
  // A level-2 node over the level-1 root, and a level-2 node naming itself.
  Bytes k(8, 0), toRoot(8, 0), toSelf(8, 0);
  refs_gen::Put64(toRoot, 0, static_cast<uint64_t>(level1));
  refs_gen::Put64(toSelf, 0, static_cast<uint64_t>(v.Virt(404)));
  PutNodePage(v, 400, v.Virt(400), 0x710, refs_gen::Node(Bytes(32), {{refs_gen::Row(k, toRoot), false}}, 2, 0));
  PutNodePage(v, 404, v.Virt(404), 0x710, refs_gen::Node(Bytes(32), {{refs_gen::Row(k, toSelf), false}}, 2, 0));
  const int32_t n = Add(v);
  PDriveInfo d = drives.Get(n);
  TReFS::TPointers ptrs;
  reader.CollectLeafPointers(d, false, v.Virt(400), false, ptrs, 255);
  ASSERT_EQ(ptrs.size(), 2u);
  EXPECT_EQ(TReFS::TranslateCluster(d, ptrs[0].Block), v.dirs[1].pages[0]);
  EXPECT_EQ(TReFS::TranslateCluster(d, ptrs[1].Block), v.dirs[1].pages[1]);
  ptrs.clear();
  reader.CollectLeafPointers(d, false, v.Virt(404), false, ptrs, 255);
  EXPECT_TRUE(ptrs.empty());
}

TEST_F(ReFSTest, MergesRowsAndKeepsFoldersKnownOnlyAsDeleted) {
  Options o;
  Volume v(o);
  Dir& root = v.dirs[0];
  root.files.push_back(Named("photo.jpg", 5000, 1));
  root.files.push_back(Named("photo.jpg", 9000, 2, true));  // an older copy in free space
  root.files.push_back(Named("", 300, 3));                  // no name: not listed
  Dir gone;
  gone.name = "Gone";
  gone.id = 0x720;
  gone.deleted = true;  // the root's row for it is deleted; its table remains
  gone.files.push_back(Named("inside.jpg", 4000, 4));
  v.dirs.push_back(gone);
  v.Build();
  const int32_t n = Analyse(v);
  const auto got = Listing(n);
  ASSERT_TRUE(got.count("photo.jpg"));
  const TFileInfo& photo = files.List[static_cast<size_t>(got.at("photo.jpg").index)].FileInfo;
  EXPECT_FALSE(photo.blnDeleted);
  EXPECT_EQ(photo.aSize, 5000);
  EXPECT_EQ(files.List[static_cast<size_t>(got.at("photo.jpg").index)].ParentCluster, FC_ROOT);
  ASSERT_EQ(photo.FirstClusters.size(), 1u);
  EXPECT_EQ(photo.FirstClusters[0], v.dirs[0].pages[0]);
  EXPECT_EQ(ReadAll(got.at("photo.jpg").index), Sha(v.dirs[0].files[0].data));
  ASSERT_TRUE(got.count("Gone"));
  EXPECT_TRUE(got.at("Gone").deleted);
  ASSERT_TRUE(got.count("Gone/inside.jpg"));
  EXPECT_TRUE(got.at("Gone/inside.jpg").deleted);
  EXPECT_EQ(ReadAll(got.at("Gone/inside.jpg").index), Sha(v.dirs[1].files[0].data));
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(ReFSTest, FindsDirectoryPagesTheObjectTableNoLongerNames) {
  for (int version : {1, 3}) {
    SCOPED_TRACE(version);
    Options o;
    o.version = version;
    o.clusters = version == 1 ? 96 : 512;
    Volume v(o);
    v.dirs[0].files.push_back(Named("kept.txt", 700, 1));
    Dir lost;
    lost.name = "Lost";
    lost.id = 0x730;
    lost.lost = true;
    lost.files.push_back(Named("found.jpg", 20000, 2));
    v.dirs.push_back(lost);
    v.Build();
    const int32_t n = Analyse(v);
    const auto got = Listing(n);
    ASSERT_TRUE(got.count("Lost"));
    EXPECT_TRUE(got.at("Lost").deleted);
    ASSERT_TRUE(got.count("Lost/found.jpg"));
    EXPECT_TRUE(got.at("Lost/found.jpg").deleted);
    EXPECT_EQ(ReadAll(got.at("Lost/found.jpg").index), Sha(v.dirs[1].files[0].data));
    EXPECT_FALSE(got.at("kept.txt").deleted);
    // Pages read by the object walk are read again, but their rows are not listed twice.
    EXPECT_EQ(got.size(), 3u);
  }
}

TEST_F(ReFSTest, TheLostPageScanStopsAfterItsBound) {
  Options o;
  o.version = 1;
  o.clusters = 2400;
  Volume v(o);
  // The scan starts at the lowest table root; a lost page 1000 pages on is
  // reached, one 1100 pages past that is not.
  Dir near;
  near.name = "Near";
  near.id = 0x740;
  near.lost = true;
  near.files.push_back(Named("near.jpg", 3000, 1));
  Dir far = near;
  far.name = "Far";
  far.id = 0x741;
  far.files[0].name = "far.jpg";
  v.dirs.push_back(near);
  v.dirs.push_back(far);
  v.dirs[1].atCluster = 1040;
  v.dirs[2].atCluster = 1040 + 1100;
  v.Build();
  const int32_t n = Analyse(v);
  const auto got = Listing(n);
  EXPECT_TRUE(got.count("Near/near.jpg"));
  // The root still names the far folder in a deleted row; its page is never read.
  EXPECT_TRUE(got.count("Far"));
  for (const auto& [path, e] : got) EXPECT_EQ(path.find("far.jpg"), std::string::npos) << path;
}

// The lost-page scan reads whole pages inside the volume only: a newer
// volume of 4 KiB clusters whose scan starts off its 4-cluster page grid
// would otherwise read a page running past the end, and name the sectors
// after the volume as unreadable ones where files may be missing.
TEST_F(ReFSTest, TheLostPageScanReadsNothingPastTheVolume) {
  for (int64_t clusters : {int64_t{2048}, int64_t{2050}}) {
    Options o;
    o.version = 3;
    o.clusters = clusters;
    Volume v(o);
    v.dirs[0].files.push_back(Named("kept.jpg", 70000, 2));
    v.Build();
    const int32_t n = Analyse(v);
    EXPECT_TRUE(Listing(n).count("kept.jpg")) << clusters;
    EXPECT_TRUE(drives.OpenNotesOf(drives.Get(n)->Drive).empty())
        << clusters << ": " << (drives.OpenNotesOf(drives.Get(n)->Drive).empty() ? "" : drives.OpenNotesOf(drives.Get(n)->Drive)[0]);
  }
}

TEST_F(ReFSTest, CancellingTheObjectWalkReportsNothing) {
  Options o;
  Volume v(o);
  v.dirs[0].files.push_back(Named("a.jpg", 100, 1));
  v.Build();
  const int32_t n = Add(v);
  SetPumpClock(nullptr);  // the first pump call runs at once
  SetProcessMessagesHook([] { AnalyseRunning = false; });
  reader.AnalyseSystem(n);
  EXPECT_EQ(drives.Get(n)->Analysed, aiPartial);
  EXPECT_TRUE(Listing(n).empty());
}

TEST_F(ReFSTest, DamagedPagesAreSkipped) {
  for (int version : {1, 3}) {
    Options o;
    o.version = version;
    o.clusters = version == 1 ? 64 : 256;
    Volume base(o);
    base.dirs[0].files.push_back(Named("a.jpg", 40000, 1));
    File s = Named("b.doc", 3000, 2);
    s.streams.push_back({"x", Random(50, 3)});
    s.ea = {1, 2, 3};
    s.externalRuns = true;
    base.dirs[0].files.push_back(s);
    Dir sub;
    sub.name = "Sub";
    sub.id = 0x750;
    sub.split = true;
    for (int i = 0; i < 4; ++i) sub.files.push_back(Named("f" + std::to_string(i), 5000, 10 + i, i == 2));
    base.dirs.push_back(sub);
    base.Build();
    std::mt19937 rng(static_cast<uint32_t>(version));
    const size_t metaStart = base.At(30), metaEnd = base.At(30 + 20 * base.PageClusters());
    for (int round = 0; round < 16; ++round) {
      Volume v = base;
      for (int k = 0; k < 1 + round * 2; ++k) {
        const size_t at = metaStart + rng() % (metaEnd - metaStart);
        v.image[at] = static_cast<uint8_t>(rng());
      }
      const int32_t n = Add(v);
      general.AnalyseSystem(n);
      std::vector<uint8_t> out;
      TADSDynArray ads;
      for (int32_t i = 0; i < files.Count(); ++i) {
        TFile& f = files.List[static_cast<size_t>(i)];
        if (f.FileInfo.aDriveNumber != n) continue;
        general.GetFileData(out, f, 0, 0x20000);
        EXPECT_LE(out.size(), 0x20000u);
        reader.FillADS(f, ads);
        for (size_t a = 0; a < ads.size() && a < 4; ++a) general.GetFileData(out, f, 0, 4096, static_cast<int32_t>(a));
        general.GetSizeOnDisk(f);
      }
    }
  }
}

}  // namespace qmt_refs_analysis_test
