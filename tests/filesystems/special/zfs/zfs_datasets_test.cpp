// The dataset tree over several uberblocks and the listing of each
// dataset, on a pool's object layer built by hand.
#include <gtest/gtest.h>

#include <map>

#include "filesystems/special/zfs/zfs_datasets.h"
#include "filesystems/special/zfs/zfs_filedata.h"
#include "tests/filesystems/special/zfs/zfs_tree_gen.h"

namespace qmt_zfs_datasets_test {

using namespace zfstest;

namespace {

struct TEntry {
  TFileInfo Info;
  int64_t Parent;
};

// The found-file list in miniature.
struct TSink {
  std::vector<TEntry> Entries;
  zfs::TListingSink Make() {
    zfs::TListingSink s;
    s.DriveNumber = 0;
    s.Add = [this](const TFileInfo& fi, int64_t parent) {
      Entries.push_back({fi, parent});
      return static_cast<int32_t>(Entries.size() - 1);
    };
    s.Get = [this](int32_t n) {
      return n >= 0 && n < static_cast<int32_t>(Entries.size()) ? &Entries[n].Info : nullptr;
    };
    s.FindChild = [this](int64_t parent, const std::string& name) {
      for (size_t i = 0; i < Entries.size(); ++i)
        if (Entries[i].Parent == parent && Entries[i].Info.strName == name) return static_cast<int32_t>(i);
      return -1;
    };
    s.DriveIcon = [] { return 77; };
    return s;
  }
  // "path" -> entry, paths built from the parent values.
  std::map<std::string, const TEntry*> Paths() const {
    std::map<std::string, const TEntry*> out;
    for (const TEntry& e : Entries) {
      std::string p = e.Info.strName;
      int64_t parent = e.Parent;
      for (int guard = 0; parent != FC_ROOT && guard < 50; ++guard) {
        const TEntry* up = nullptr;
        for (const TEntry& c : Entries)
          if (c.Info.FirstCluster == parent && c.Info.blnFolder) up = &c;
        if (!up) {
          p = "?/" + p;
          break;
        }
        p = up->Info.strName + "/" + p;
        parent = up->Parent;
      }
      out[p] = &e;
    }
    return out;
  }
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 13 + i * 5 + (i >> 10));
  return v;
}

// Two states of one pool: the older one still holds old.jpg in the root
// dataset and a dataset "gone" that the newest state dropped.
struct TTwoStates {
  TBlockStore s;
  TZFSBlkPtr newest, older;
  std::vector<uint8_t> aTxt = Bytes(3000, 1), bBin, cTxt = Bytes(700, 3), oldJpg = Bytes(5000, 4),
                       gTxt = Bytes(100, 5), big = Bytes(300000, 6);
  std::string tiny = "embedded text";

  TZFSBlkPtr RootSet(bool withOld) {
    TObjSetBuilder r(s);
    r.Zap(1, 21, {{"ROOT", 34}, {"VERSION", 5}});
    std::vector<std::pair<std::string, uint64_t>> root = {
        {"a.txt", kFile << 60 | 35}, {"home", kDir << 60 | 36}, {"sub", kDir << 60 | 37},
        {"tiny", kFile << 60 | 40}, {"link", kLink << 60 | 41}, {"fifo", kFifo << 60 | 42}};
    if (withOld) root.push_back({"old.jpg", kFile << 60 | 39});
    r.Dir(34, 34, root);
    r.File(35, 34, aTxt);
    r.Dir(36, 34, {});
    // A fat ZAP directory with a name over two array chunks and an entry
    // that points back at the root.
    r.Dir(37, 34, {{"b_file_with_a_long_name.bin", kFile << 60 | 38}, {"back", kDir << 60 | 34},
                   {"big.dat", kFile << 60 | 43}},
          true);
    r.File(38, 37, bBin, true);
    r.EmbeddedFile(40, 34, tiny);
    r.File(41, 34, std::vector<uint8_t>{'a', '.', 't', 'x', 't'});
    r.Fifo(42, 34);
    r.File(43, 37, big);
    if (withOld) r.File(39, 34, oldJpg);
    return r.Finish(2);
  }
  TZFSBlkPtr Small(const char* name, const std::vector<uint8_t>& data) {
    TObjSetBuilder h(s);
    h.Zap(1, 21, {{"ROOT", 34}});
    h.Dir(34, 34, {{name, kFile << 60 | 35}});
    h.File(35, 34, data);
    return h.Finish(2);
  }

  TTwoStates() {
    bBin = Bytes(4 * 131072, 2);
    std::fill(bBin.begin() + 131072, bBin.begin() + 2 * 131072, 0);  // a hole
    TZFSBlkPtr rNew = RootSet(false), rOld = RootSet(true), home = Small("c.txt", cTxt),
               gone = Small("g.txt", gTxt);
    {
      TPoolBuilder p(s);
      uint64_t h = p.DataSet(home, 1000);
      newest = p.Finish(p.DataSet(rNew, 5000, {{"home", h}}));
    }
    {
      TPoolBuilder p(s);
      uint64_t h = p.DataSet(home, 1000);
      uint64_t g = p.DataSet(gone, 100);
      older = p.Finish(p.DataSet(rOld, 6000, {{"home", h}, {"gone", g}}));
    }
  }
};

TEST(ZfsDataSets, WalksEveryUberblockAndMarksWhatOnlyOlderOnesReach) {
  TTwoStates t;
  zfs::TDataSets list;
  zfs::GetDataSets(t.s.IO(), {t.newest, t.older}, true, list);
  std::vector<std::tuple<std::string, bool, bool>> got;
  for (const auto& d : list) got.emplace_back(d.Name, d.Deleted, d.HasChild);
  // home reached again through the older state adds nothing: same object set.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, bool, bool>>{
                     {"", false, true}, {"home", false, false}, {"", true, true}, {"gone", true, false}}));
  zfs::GetDataSets(t.s.IO(), {t.newest, t.older}, false, list);
  EXPECT_EQ(list.size(), 2u);
}

// Trees that cannot be read (their blocks past the end of a drive cut short)
// say nothing of the files: the newest tree that reads is the pool's state,
// what it holds is current, and the unread newer ones are counted.
TEST(ZfsDataSets, TheNewestReadableTreeIsThePoolsState) {
  TTwoStates t;
  TZFSBlkPtr lost = t.newest;
  for (auto& dva : lost.DVA) dva.Offset += int64_t{1} << 40;
  lost.Birth = 90;
  t.older.Birth = 40;
  using TGot = std::vector<std::tuple<std::string, bool, bool>>;
  const TGot olderCurrent{{"", false, true}, {"home", false, false}, {"gone", false, false}};
  const TGot newestCurrent{{"", false, true}, {"home", false, false}, {"", true, true}, {"gone", true, false}};
  struct TCase {
    const char* name;
    std::vector<TZFSBlkPtr> roots;
    TGot want;
    size_t unread;
    uint64_t newestTxg, readTxg;
  };
  const std::vector<TCase> cases{
      {"newest unread", {lost, t.older}, olderCurrent, 1, 90, 40},
      {"two unread", {lost, lost, t.older}, olderCurrent, 2, 90, 40},
      {"unread between", {t.newest, lost, t.older}, newestCurrent, 0, 0, t.newest.Birth},
      {"none reads", {lost}, {}, 1, 90, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    zfs::TDataSets list;
    TNewestRead n;
    zfs::GetDataSets(t.s.IO(), c.roots, true, list, nullptr, &n);
    TGot got;
    for (const auto& d : list) got.emplace_back(d.Name, d.Deleted, d.HasChild);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(n.Unread, c.unread);
    EXPECT_EQ(n.NewestTxg, c.newestTxg);
    EXPECT_EQ(n.ReadTxg, c.readTxg);
  }
}

// The newest tree reads, but a dataset's own tree in it does not (its
// object set, or a master node naming no root, past the end of a drive cut
// short): that dataset's files are listed as the next older tree holds
// them, current, not deleted, and the run is told which state they show.
TEST(ZfsDataSets, ADatasetTheNewestTreeCannotReadIsCurrentAsAnOlderTreeHoldsIt) {
  TBlockStore s;
  auto set = [&s](std::vector<std::pair<std::string, uint64_t>> top, const char* name, uint8_t seed) {
    TObjSetBuilder h(s);
    h.Zap(1, 21, top);
    h.Dir(34, 34, {{name, kFile << 60 | 35}});
    h.File(35, 34, Bytes(900, seed));
    return h.Finish(2);
  };
  const TZFSBlkPtr rootOld = set({{"ROOT", 34}}, "kept.txt", 1), userOld = set({{"ROOT", 34}}, "mine.txt", 2);
  const TZFSBlkPtr rootNew = set({{"ROOT", 34}}, "kept.txt", 1), userNew = set({{"ROOT", 34}}, "mine.txt", 2);
  TZFSBlkPtr lost = rootNew;
  for (auto& dva : lost.DVA) dva.Offset += int64_t{1} << 40;
  const TZFSBlkPtr noRoot = set({{"VERSION", 5}}, "kept.txt", 1);
  auto pool = [&s](const TZFSBlkPtr& root, const TZFSBlkPtr& user, uint64_t txg) {
    TPoolBuilder p(s);
    TZFSBlkPtr b = p.Finish(p.DataSet(root, 100, {{"user", p.DataSet(user, 50)}}));
    b.Birth = txg;
    return b;
  };
  const TZFSBlkPtr older = pool(rootOld, userOld, 40);
  struct TCase {
    const char* name;
    TZFSBlkPtr newest;
    uint64_t readTxg;
  };
  const std::vector<TCase> cases{
      {"root's object set lost", pool(lost, userNew, 90), 40},
      {"root's master node names no root", pool(noRoot, userNew, 90), 40},
      {"child's object set lost", pool(rootNew, lost, 90), 40},
      {"both read", pool(rootNew, userNew, 90), 90},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSink sink;
    TZFSInfo info;
    zfs::AnalyseDataSets(s.IO(), {c.newest, older}, info, sink.Make(), false);
    auto paths = sink.Paths();
    for (const char* p : {"kept.txt", "user/mine.txt"}) {
      SCOPED_TRACE(p);
      ASSERT_TRUE(paths.count(p));
      EXPECT_FALSE(paths[p]->Info.blnDeleted);
      EXPECT_EQ(paths[p]->Info.aSize, 900);
    }
    EXPECT_EQ(info.Newest.Unread, c.readTxg == 90 ? 0u : 1u);
    EXPECT_EQ(info.Newest.NewestTxg, c.readTxg == 90 ? 0u : 90u);
    EXPECT_EQ(info.Newest.ReadTxg, c.readTxg);
  }
}

// A root dataset that did not change between two states, over a child that
// did: the older state's child is still walked and comes out deleted (a
// file removed from a child dataset is found while its parent is as it was).
TEST(ZfsDataSets, AChildIsWalkedUnderAnUnchangedParent) {
  TBlockStore s;
  TObjSetBuilder r(s);
  r.Zap(1, 21, {{"ROOT", 34}});
  r.Dir(34, 34, {});
  const TZFSBlkPtr root = r.Finish(2);
  auto child = [&s](const char* name, uint8_t seed) {
    TObjSetBuilder h(s);
    h.Zap(1, 21, {{"ROOT", 34}});
    h.Dir(34, 34, {{name, kFile << 60 | 35}});
    h.File(35, 34, Bytes(900, seed));
    return h.Finish(2);
  };
  const TZFSBlkPtr kept = child("kept.txt", 1), before = child("removed.txt", 2);
  TZFSBlkPtr newest, older;
  {
    TPoolBuilder p(s);
    newest = p.Finish(p.DataSet(root, 100, {{"user", p.DataSet(kept, 50)}}));
  }
  {
    TPoolBuilder p(s);
    older = p.Finish(p.DataSet(root, 100, {{"user", p.DataSet(before, 50)}}));
  }
  zfs::TDataSets list;
  zfs::GetDataSets(s.IO(), {newest, older}, true, list);
  std::vector<std::tuple<std::string, bool, bool>> got;
  for (const auto& d : list) got.emplace_back(d.Name, d.Deleted, d.HasChild);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, bool, bool>>{
                     {"", false, true}, {"user", false, false}, {"user", true, false}}));
}

TEST(ZfsDataSets, ListsFilesFoldersAndChildDatasets) {
  TTwoStates t;
  TSink sink;
  TZFSInfo info;
  auto io = t.s.IO();
  zfs::AnalyseDataSets(io, {t.newest, t.older}, info, sink.Make(), true);
  auto paths = sink.Paths();
  struct Want {
    const char* path;
    bool folder, deleted;
    int64_t size;
  } wants[] = {
      {"a.txt", false, false, 3000},
      {"home", true, false, 1000},  // the root's directory becomes the dataset's folder
      {"home/c.txt", false, false, 700},
      {"sub", true, false, -1},
      {"sub/b_file_with_a_long_name.bin", false, false, 4 * 131072},
      {"sub/big.dat", false, false, 300000},
      {"tiny", false, false, 13},
      {"link", false, false, 5},
      {"old.jpg", false, true, 5000},
      {"gone", true, false, 100},
      {"gone/g.txt", false, true, 100},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.path);
    ASSERT_TRUE(paths.count(w.path));
    const TFileInfo& fi = paths[w.path]->Info;
    EXPECT_EQ(fi.blnFolder, w.folder);
    EXPECT_EQ(fi.blnDeleted, w.deleted);
    if (w.size >= 0) {
      EXPECT_EQ(fi.aSize, w.size);
    }
  }
  EXPECT_EQ(paths.size(), std::size(wants)) << "no FIFO, no loop back to the root, nothing twice";
  EXPECT_EQ(paths["home"]->Info.IconIndex, 77);
  // Stored: the root, home and the deleted dataset whose walk reported a file.
  std::vector<std::string> names;
  for (const auto& d : info.DataSets) names.push_back(d.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"", "home", "", "gone"}));
}

TEST(ZfsDataSets, EveryListedFileReadsBackItsBytes) {
  TTwoStates t;
  TSink sink;
  TZFSInfo info;
  auto io = t.s.IO();
  zfs::AnalyseDataSets(io, {t.newest, t.older}, info, sink.Make(), false);
  auto paths = sink.Paths();
  std::pair<const char*, std::vector<uint8_t>> files[] = {
      {"a.txt", t.aTxt},
      {"home/c.txt", t.cTxt},
      {"sub/b_file_with_a_long_name.bin", t.bBin},
      {"sub/big.dat", t.big},
      {"tiny", std::vector<uint8_t>(t.tiny.begin(), t.tiny.end())},
      {"old.jpg", t.oldJpg},
      {"gone/g.txt", t.gTxt},
  };
  zfs::TFileData fd;
  for (const auto& [path, want] : files) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(paths.count(path));
    const TFileInfo& fi = paths[path]->Info;
    uint64_t idx = zfs::FirstClusterIndex(fi.FirstCluster);
    ASSERT_LT(idx, info.DataSets.size());
    ASSERT_TRUE(fd.Prepare(io, 1, fi.FirstCluster, info.DataSets[idx].BlkPtrs,
                           zfs::FirstClusterObject(fi.FirstCluster)));
    std::vector<uint8_t> all, piece;
    for (int64_t at = 0; at < fi.aSize; at += 131072) {
      fd.Read(io, fi.aSize, at, 131072, piece);
      all.insert(all.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(all, want);
  }
}

TEST(ZfsDataSets, DatasetsWithoutContentAreListedByTheirName) {
  TBlockStore s;
  auto emptySet = [&s](bool withRoot) {
    TObjSetBuilder b(s);
    b.Zap(1, 21, withRoot ? std::vector<std::pair<std::string, uint64_t>>{{"ROOT", 34}}
                          : std::vector<std::pair<std::string, uint64_t>>{{"VERSION", 5}});
    if (withRoot) b.Dir(34, 34, {});
    return b.Finish(2);
  };
  TPoolBuilder p(s);
  // A "$" dataset without files or children is not listed; a plain one with
  // a root directory is, even while empty; one without a root directory not.
  uint64_t dollar = p.DataSet(emptySet(false), 0);
  uint64_t data = p.DataSet(emptySet(true), 0);
  uint64_t bare = p.DataSet(emptySet(false), 0);
  TZFSBlkPtr mos = p.Finish(p.DataSet(emptySet(true), 0, {{"$ORIGIN", dollar}, {"data", data}, {"bare", bare}}));
  TSink sink;
  TZFSInfo info;
  zfs::AnalyseDataSets(s.IO(), {mos}, info, sink.Make(), false);
  std::vector<std::string> names;
  for (const auto& e : sink.Entries) names.push_back(e.Info.strName);
  EXPECT_EQ(names, (std::vector<std::string>{"data"}));
}

TEST(ZfsDataSets, HostileTreesAreWalkedOnce) {
  TBlockStore s;
  // Two directories both name directory 38, which names 36 back: 38's file
  // is listed once, and the walk ends.
  TObjSetBuilder r(s);
  r.Zap(1, 21, {{"ROOT", 34}});
  r.Dir(34, 34, {{"a", kDir << 60 | 36}, {"b", kDir << 60 | 37}});
  r.Dir(36, 34, {{"shared", kDir << 60 | 38}});
  r.Dir(37, 34, {{"shared", kDir << 60 | 38}});
  r.Dir(38, 36, {{"f.txt", kFile << 60 | 39}, {"up", kDir << 60 | 36}});
  r.File(39, 38, Bytes(10, 1));
  TZFSBlkPtr set = r.Finish(2);
  // The root DSL directory's child map names the root itself and a child
  // twice.
  TPoolBuilder p(s);
  uint64_t child = p.DataSet(set, 0);
  uint64_t self = p.Next;
  TZFSBlkPtr mos = p.Finish(p.DataSet(set, 0, {{"me", self}, {"c1", child}, {"c2", child}}));
  zfs::TDataSets list;
  zfs::GetDataSets(s.IO(), {mos}, true, list);
  ASSERT_EQ(list.size(), 1u) << "the child shares the root's object set and the loop adds nothing";
  TSink sink;
  TZFSInfo info;
  zfs::AnalyseDataSets(s.IO(), {mos}, info, sink.Make(), false);
  int files = 0;
  for (const auto& e : sink.Entries) files += e.Info.strName == "f.txt";
  EXPECT_EQ(files, 1);
}

TEST(ZfsDataSets, LostAndFoundNamesNameDatasetAndObject) {
  TZFSInfo info;
  EXPECT_EQ(zfs::LostAndFoundName(info, (int64_t{1} << 48) + 7), zfs::FolderName(std::to_string((int64_t{1} << 48) + 7)));
  info.DataSets.resize(2);
  EXPECT_EQ(zfs::LostAndFoundName(info, (int64_t{1} << 48) + 7), zfs::FolderName("1_7"));
}

TEST(ZfsDataSets, FreeSizeIsWhatTheNewestDatasetsDoNotUse) {
  TTwoStates t;
  EXPECT_EQ(zfs::GetFreeSize(t.s.IO(), {t.newest, t.older}, 100000), 100000 - 5000 - 1000);
  EXPECT_EQ(zfs::GetFreeSize(t.s.IO(), {t.newest}, 10), 0);
  EXPECT_EQ(zfs::GetFreeSize(t.s.IO(), {}, 100000), 0);
}

}  // namespace

}  // namespace qmt_zfs_datasets_test
