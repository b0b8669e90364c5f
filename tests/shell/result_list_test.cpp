// The result page's found items: lookup, names of carved files, the sort
// keys, and the tree of chosen files and folders.
#include <gtest/gtest.h>

#include "engine/e_uFiles.h"
#include "engine/uFunctions.h"
#include "kit/uLanguage.h"
#include "shell/uMasterResultList.h"

namespace qmt_result_list_test {

namespace {

// Fixture with its own file table and found items. A tag is an index into items, and the item's
// FileNumber is an index into files.List, so every name or size is reached in two steps. Add keeps
// both tables in step, and Sorted runs the sort over all tags.
struct Found : ::testing::Test {
  TFiles files;
  TFoundItems items;
  // The sort and the text functions are not handed a file table; they reach it through this
  // global, so it must point here before the first call and be cleared before files goes away.
  void SetUp() override { Files = &files; }
  void TearDown() override { Files = nullptr; }
  // A file listed as found item; returns its tag.
  int32_t Add(const std::string& name, int64_t size, bool deleted = false, double modified = 0,
              double created = 0) {
    TFile f;
    // Clearing comes first, because it would otherwise wipe the fields set below.
    TFiles::ClearInfo(f.FileInfo, 0);
    f.FileInfo.blnFolder = false;
    f.FileInfo.strName = name;
    f.FileInfo.aSize = size;
    f.FileInfo.blnDeleted = deleted;
    f.FileInfo.TimeStamp.dtModified = modified;
    f.FileInfo.TimeStamp.dtCreated = created;
    f.ParentCluster = FC_ROOT;
    files.List.push_back(f);
    // Count() - 1 is the entry just appended, so the item must be pushed after the file.
    items.push_back({files.Count() - 1, 0, 0, true, -1});
    return static_cast<int32_t>(items.size() - 1);
  }
  // Tags start as 0, 1, 2 and so on, which is the found order; entries that compare equal can then
  // be seen to keep it.
  std::vector<std::string> Sorted(int key, int reverse) {
    std::vector<int32_t> tags;
    for (size_t i = 0; i < items.size(); ++i) tags.push_back(static_cast<int32_t>(i));
    TSortTexts texts;
    // The type is the text after the last dot, "c.jpg" giving "jpg". Without a dot, rfind gives
    // npos, npos + 1 wraps to 0 and the whole name is the type.
    texts.TypeOf = [](const std::string& n) { return QString::fromStdString(n.substr(n.rfind('.') + 1)); };
    texts.StatusOf = [](bool deleted) { return deleted ? QString("Deleted") : QString("Existing"); };
    SortFoundTags(tags, items, key, reverse, false, texts);
    std::vector<std::string> names;
    for (int32_t t : tags) names.push_back(files.List[items[t].FileNumber].FileInfo.strName);
    return names;
  }
};

// Sizes, times and types repeat on purpose, so each key also shows how it settles equal values.
TEST_F(Found, SortKeysAsATable) {
  Add("c.jpg", 300, false, 3, 10);
  Add("a.png", 100, true, 1, 30);
  Add("b.jpg", 100, false, 2, 20);
  Add("d.gif", 200, true, 2, 20);
  struct Case {
    int key, reverse;
    std::vector<std::string> order;
  };
  // By modified time a.png is 1, b.jpg and d.gif are both 2 and c.jpg is 3, so b goes before d by
  // name. By created time c.jpg is 10, the pair is 20 and a.png is 30.
  const std::vector<Case> cases = {
      {-1, 1, {"c.jpg", "a.png", "b.jpg", "d.gif"}},   // found order
      {-1, -1, {"c.jpg", "a.png", "b.jpg", "d.gif"}},  // no sort has no direction
      {0, 1, {"a.png", "b.jpg", "c.jpg", "d.gif"}},
      {0, -1, {"d.gif", "c.jpg", "b.jpg", "a.png"}},
      {1, 1, {"d.gif", "c.jpg", "b.jpg", "a.png"}},  // type alone: equal types stay in found order
      {2, 1, {"a.png", "b.jpg", "d.gif", "c.jpg"}},  // equal sizes in name order
      {2, -1, {"c.jpg", "d.gif", "b.jpg", "a.png"}},  // the whole key reversed, name included
      {3, 1, {"a.png", "d.gif", "b.jpg", "c.jpg"}},  // status text, then name
      {4, 1, {"a.png", "b.jpg", "d.gif", "c.jpg"}},
      {5, 1, {"c.jpg", "b.jpg", "d.gif", "a.png"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sorted(c.key, c.reverse), c.order) << c.key << " " << c.reverse;
}

// Names as a person reads them: letter case does not matter and numbers
// count as numbers; a date has one format, with its four-digit year.
TEST_F(Found, NamesSortNaturallyWithoutCaseAndDatesShowTheirYear) {
  const TDateTime when = EncodeDateTime(2024, 3, 5, 14, 7, 0);
  // The created time of 0 stands for no time, which the last check relies on.
  for (const char* name : {"IMG10.jpg", "img2.jpg", "Beach.jpg", "apple.jpg", "img1.jpg"}) Add(name, 1, false, when, 0);
  // Plain character order would put IMG10 first, since capitals precede small letters. Here 1, 2
  // and 10 compare as numbers.
  EXPECT_EQ(Sorted(0, 1), (std::vector<std::string>{"apple.jpg", "Beach.jpg", "img1.jpg", "img2.jpg", "IMG10.jpg"}));
  EXPECT_EQ(FoundFileText(items[0].FileNumber, 4, false), QStringLiteral("2024-03-05 14:07"));
  EXPECT_EQ(FoundFileText(items[0].FileNumber, 5, false), QString()) << "no time, no text";
}

TEST_F(Found, TextKeysCompareOnTheirFirst64Characters) {
  // The two names differ in character 65, past the compared part. They count as equal, and b stays
  // ahead because it was added first.
  const std::string head(64, 'x');
  Add(head + "b", 1);
  Add(head + "a", 1);
  EXPECT_EQ(Sorted(0, 1), (std::vector<std::string>{head + "b", head + "a"}));
}

TEST_F(Found, LookupByFileNumberAndCarvedNames) {
  // The items are in ascending file number, and the lookup returns the index, not the number: 7 is
  // at index 1. A number in a gap, such as 8, gives -1, as does an empty list.
  items = {{3, 0, 0, true, -1}, {7, 0, 0, true, -1}, {12, 0, 0, true, -1}};
  EXPECT_EQ(FindFoundItem(items, 7), 1);
  EXPECT_EQ(FindFoundItem(items, 12), 2);
  EXPECT_EQ(FindFoundItem(items, 8), -1);
  EXPECT_EQ(FindFoundItem({}, 0), -1);
  struct Case {
    int64_t n;
    const char* old;
    const char* name;
  };
  // The number is padded to at least five digits and never cut, so 100000 keeps its six. The
  // extension runs from the last dot, and a name without one gets none.
  for (const Case& c : std::vector<Case>{{1, "x.jpg", "File 00001.jpg"},
                                         {3, "a.b.jpeg", "File 00003.jpeg"},
                                         {99999, "noext", "File 99999"},
                                         {100000, "p.jpg", "File 100000.jpg"}})
    EXPECT_EQ(CarvedFileName("File", c.n, c.old), c.name);
}

TEST_F(Found, TreeSharesFoldersAndMarksDeletedOnes) {
  // A folder is known by its FirstCluster; an entry belongs to it when its ParentCluster has the
  // same value.
  auto folder = [&](const std::string& name, int64_t cluster, int64_t parent, bool deleted) {
    TFile f;
    TFiles::ClearInfo(f.FileInfo, 0);
    f.FileInfo.strName = name;
    f.FileInfo.FirstCluster = cluster;
    f.FileInfo.blnDeleted = deleted;
    f.ParentCluster = parent;
    files.List.push_back(f);
    return files.Count() - 1;
  };
  TFile root;
  TFiles::ClearInfo(root.FileInfo, 0);
  root.FileInfo.FirstCluster = FC_ROOT;
  // The root has an entry of its own, yet the tree below shows no node for it: its contents stand
  // at the top level.
  files.List.push_back(root);
  const int32_t photos = folder("Photos", 10, FC_ROOT, false);
  const int32_t old = folder("Old", 11, 10, true);
  auto file = [&](int64_t parent) {
    Add("f" + std::to_string(files.Count()), 5);
    // Add puts the file in the root, so its parent is changed afterwards. The lambda returns the
    // file number, not Add's tag.
    files.List.back().ParentCluster = parent;
    return files.Count() - 1;
  };
  const int32_t inRoot = file(FC_ROOT), a = file(10), b = file(10), c = file(11);
  // A loop on a damaged disk: two folders each other's parent.
  const int32_t l1 = folder("L1", 20, 21, false);
  const int32_t l2 = folder("L2", 21, 20, false);
  const int32_t d = file(20);
  // Going up from d gives L1 (20), then L2 (21), whose parent is 20 again. The climb ends there,
  // leaving L2 on top with L1 beneath it.
  const TRecoveryFiles tree = BuildRecoveryTree({inRoot, a, b, c, d}, false, {});
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].FileNumber, inRoot);
  EXPECT_TRUE(tree[0].Children.empty());
  EXPECT_EQ(tree[1].FileNumber, photos);
  ASSERT_EQ(tree[1].Children.size(), 3u) << "two files and one folder share one Photos entry";
  EXPECT_EQ(tree[1].Children[0].FileNumber, a);
  EXPECT_EQ(tree[1].Children[1].FileNumber, b);
  // Old follows a and b because it is first needed for c, which is taken after them.
  EXPECT_EQ(tree[1].Children[2].FileNumber, old);
  EXPECT_TRUE(tree[1].Children[2].Deleted);
  EXPECT_FALSE(tree[1].Deleted);
  EXPECT_EQ(tree[1].Children[2].Children[0].FileNumber, c);
  EXPECT_EQ(tree[2].FileNumber, l2) << "the loop is cut where it comes round";
  EXPECT_EQ(tree[2].Children[0].FileNumber, l1);
  // The whole tree counts as deleted when the chosen folder is shown so.
  const TRecoveryFiles all = BuildRecoveryTree({a}, true, {});
  EXPECT_TRUE(all[0].Deleted);
  EXPECT_TRUE(all[0].Children[0].Deleted);
  // A stop keeps what was built.
  int calls = 0;
  // The first call makes calls 1, and 1 < 1 is false, so the build is told to stop at once. A full
  // build of these files would give two entries, the root file and Photos.
  const TRecoveryFiles part = BuildRecoveryTree({inRoot, a, b}, false, [&](size_t, size_t) { return ++calls < 1; });
  EXPECT_EQ(part.size(), 1u);
  // The flat list puts each file at the top level and leaves its folders out.
  const TRecoveryFiles flat = BuildRecoveryList({a, c}, false);
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_TRUE(flat[1].Children.empty());
}

}  // namespace

namespace {

TEST_F(Found, ADamagedFileSaysSoInItsStatus) {
  const int32_t clean = Add("clean.jpg", 100), hurt = Add("hurt.jpg", 100, true);
  // Any count above zero would do for the mark; hurt is also a deleted file, so both parts of the
  // text are needed.
  files.List[static_cast<size_t>(items[hurt].FileNumber)].FileInfo.DamagedBytes = 512;
  // Column 3 is the status. The last argument shows a file as deleted whatever its own flag says,
  // which is how clean supplies the expected first half below.
  const QString marked = FoundFileText(items[hurt].FileNumber, 3, false);
  // The status it would have, followed by the damaged mark.
  EXPECT_EQ(marked, FoundFileText(items[clean].FileNumber, 3, true) + ", " + TextOf("e_Files", 2));
}

}  // namespace

}  // namespace qmt_result_list_test
