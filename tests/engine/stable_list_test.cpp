// The found-file store: records keep their address while the list grows
// past many chunks, and it answers the vector's questions the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uStableList.h"

namespace qmt_stable_list_test {

namespace {

// Small chunks, so a few hundred records cross many chunk edges.
using TSmall = TStableList<std::string, 3>;

TEST(StableList, RecordsKeepTheirAddressAcrossChunks) {
  TSmall list;
  std::vector<const std::string*> where;
  for (int i = 0; i < 300; ++i) {
    list.push_back("name " + std::to_string(i) + " long enough to live on the heap");
    where.push_back(&list.back());
  }
  ASSERT_EQ(list.size(), 300u);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(&list[i], where[i]) << i;
    EXPECT_EQ(list[i], "name " + std::to_string(i) + " long enough to live on the heap");
  }
}

TEST(StableList, AnswersAsAVectorWould) {
  TSmall list;
  std::vector<std::string> plain;
  EXPECT_TRUE(list.empty());
  for (int i = 0; i < 37; ++i) {
    list.emplace_back(std::to_string(i));
    plain.emplace_back(std::to_string(i));
  }
  EXPECT_FALSE(list.empty());
  EXPECT_EQ(list.back(), "36");
  EXPECT_EQ(list.front(), "0");
  EXPECT_EQ(list.at(20), "20");
  EXPECT_THROW(list.at(37), std::out_of_range);
  // Range-for, iterator arithmetic and the standard algorithms.
  std::vector<std::string> seen;
  for (const std::string& s : list) seen.push_back(s);
  EXPECT_EQ(seen, plain);
  EXPECT_EQ(list.end() - list.begin(), 37);
  EXPECT_EQ(*(list.begin() + 25), "25");
  EXPECT_EQ(std::find(list.begin(), list.end(), "30") - list.begin(), 30);
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const std::string& s) { return s.size() == 1; }), 10);
  TSmall::const_iterator c = list.begin();
  EXPECT_EQ(c[3], "3");
  // Erasing moves the later records down, as a vector does.
  list.erase(list.begin() + 2);
  list.erase(list.begin() + 10, list.begin() + 20);
  plain.erase(plain.begin() + 2);
  plain.erase(plain.begin() + 10, plain.begin() + 20);
  ASSERT_EQ(list.size(), plain.size());
  EXPECT_TRUE(std::equal(list.begin(), list.end(), plain.begin()));
  // Shrinking destroys the records past the new end; growing makes empty ones.
  list.resize(9);
  EXPECT_EQ(list.size(), 9u);
  EXPECT_EQ(list.back(), plain[8]);
  list.resize(12);
  EXPECT_EQ(list.size(), 12u);
  EXPECT_EQ(list[11], "");
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
}

TEST(StableList, CopiesMovesAndTakesAVector) {
  TSmall a;
  for (int i = 0; i < 20; ++i) a.push_back(std::to_string(i));
  TSmall b(a);
  ASSERT_EQ(b.size(), 20u);
  EXPECT_EQ(b[19], "19");
  EXPECT_NE(&b[0], &a[0]);
  TSmall c(std::move(a));
  EXPECT_EQ(c.size(), 20u);
  EXPECT_TRUE(a.empty());  // NOLINT: a moved-from list is empty
  std::vector<std::string> v{"x", "y", "z"};
  c = std::move(v);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[2], "z");
  b = c;
  EXPECT_EQ(b.size(), 3u);
}

TEST(StableList, EveryRecordIsDestroyedOnce) {
  auto token = std::make_shared<int>(0);
  {
    TStableList<std::shared_ptr<int>, 2> list;
    for (int i = 0; i < 50; ++i) list.push_back(token);
    EXPECT_EQ(token.use_count(), 51);
    list.resize(10);
    EXPECT_EQ(token.use_count(), 11);
    list.pop_back();
    EXPECT_EQ(token.use_count(), 10);
  }
  EXPECT_EQ(token.use_count(), 1);
}

TEST(StableList, TheEpochMovesWhenRecordsMayHaveLeft) {
  TSmall list;
  const uint64_t start = list.Epoch();
  for (int i = 0; i < 20; ++i) list.push_back("a");
  EXPECT_EQ(list.Epoch(), start);  // adding leaves every index valid
  list.resize(5);
  const uint64_t shrunk = list.Epoch();
  EXPECT_NE(shrunk, start);
  TSmall other;
  other.push_back("b");
  list = std::move(other);
  EXPECT_NE(list.Epoch(), shrunk);
}

// The found-file list keeps the address of an entry while tens of thousands
// more arrive, and the duplicate check still finds entries after a removal
// renumbered them.
TEST(FoundFileStore, EntriesStayPutAndDuplicatesAreFoundAfterRemoval) {
  TEngineServices services;
  TDrives& drives = services.drives();
  TFiles& files = services.files();
  TDriveInfo d;
  TDrives::ClearInfo(d);
  drives.Add(d);
  AnalyseSettings.FullAnalyse = true;
  TFileInfo f;
  TFiles::ClearInfo(f, 0);
  f.blnFolder = false;
  auto add = [&](int64_t i) {
    f.FirstCluster = 1000 + i;
    f.strName = "IMG_" + std::to_string(i) + ".JPG";
    return files.Add(f, FC_ROOT, true);
  };
  ASSERT_EQ(add(0), 0);
  const TFile* first = files.Get(0);
  for (int64_t i = 1; i < 20000; ++i) ASSERT_EQ(add(i), i);
  EXPECT_EQ(files.Get(0), first);
  EXPECT_EQ(first->FileInfo.strName, "IMG_0.JPG");
  // The same file again is the entry already there.
  EXPECT_EQ(add(12345), 12345);
  files.DeleteFiles(0, 10);
  EXPECT_EQ(files.Count(), 19990);
  EXPECT_EQ(add(12345), 12335);
  EXPECT_EQ(add(5), 19990);  // gone with the removed run: added anew at the end
  AnalyseSettings.FullAnalyse = false;
}

}  // namespace

}  // namespace qmt_stable_list_test
