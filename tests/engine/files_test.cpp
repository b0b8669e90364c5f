// The found-file list: adding with its filter and duplicate check, the
// parent-cluster index, removal in runs and the per-entry queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uIcons.h"

namespace qmt_files_test {

namespace {

// Runs the found-file list against the real drive list, with hooks and small fakes standing in for
// the interface, the folder model and the icon service. Most tests push records built by Info
// through Add, then look at three places that must agree: the returned number, the list, and the
// drive's index of files by parent cluster. A file's number is its position in the list, so a
// removal shifts the numbers after it and the index has to follow. Drive numbers are positions in
// the drive list in the same way.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives valid drive numbers 0 to 2, so the tests can use 5, 7 or 9 for a drive that doesn't
    // exist.
    for (int i = 0; i < 3; ++i) {
      TDriveInfo d;
      TDrives::ClearInfo(d);
      d.DriveTypes = {dtVolume};
      drives.Add(d);
    }
    // The setting is shared by the whole program and not held by the fixture's services. It is
    // reset here and again in TearDown, so a test that turns it on can't change how Add treats
    // duplicates in the next one.
    AnalyseSettings.FullAnalyse = false;
  }
  void TearDown() override {
    AnalyseSettings.FullAnalyse = false;
  }
  // The data sector defaults to -1, which stands for unknown and so can't make two files equal.
  static TFileInfo Info(int32_t drive, const std::string& name, int64_t cluster, bool folder = false,
                        int64_t dataSector = -1) {
    TFileInfo f;
    TFiles::ClearInfo(f, drive);
    // ClearInfo leaves the record marked as a folder, so the flag has to be set after that call,
    // for plain files above all.
    f.blnFolder = folder;
    f.strName = name;
    f.FirstCluster = cluster;
    f.DataStartingSector = dataSector;
    f.aSize = 100;
    return f;
  }
  // Every entry is in its drive's index under its parent, and the index
  // names nothing else.
  void ExpectIndexMatchesList() {
    // The loops prove that what the index names is right; the count proves that nothing is left
    // out. An entry missing from the index would leave this total below the list's size.
    size_t indexed = 0;
    for (int32_t d = 0; d < drives.Count(); ++d)
      for (const TParentClusterInfo& e : drives.Get(d)->ParentClusters)
        for (int64_t f : e.Files) {
          ++indexed;
          // Stops here on a bad number, because the next two lines use it as a position in the
          // list.
          ASSERT_FALSE(files.IsWrongNumber(f));
          EXPECT_EQ(files.List[static_cast<size_t>(f)].ParentCluster, e.Number);
          EXPECT_EQ(files.List[static_cast<size_t>(f)].FileInfo.aDriveNumber, d);
        }
    EXPECT_EQ(indexed, files.List.size());
  }
  TEngineServices services;
  TDrives& drives = services.drives();
  TFiles& files = services.files();
};

TEST_F(FilesTest, AddRefusesAFolderThatIsItsOwnParentAndWhatTheFilterDrops) {
  EXPECT_EQ(files.Add(Info(0, "loop", 5, true), 5, true), -1);
  files.OnCanBeAdded = [](const TFileInfo& f) { return f.strName != "drop.tmp"; };
  EXPECT_EQ(files.Add(Info(0, "drop.tmp", 6), FC_ROOT, true), -1);
  // The filter is still set and lets this name through, so the refusal comes from drive number 7.
  EXPECT_EQ(files.Add(Info(7, "no such drive", 6), FC_ROOT, true), -1);
  EXPECT_EQ(files.Count(), 0);
  EXPECT_EQ(files.FoundCount, 0);
  EXPECT_TRUE(drives.Get(0)->ParentClusters.empty());
}

TEST_F(FilesTest, AddStoresTheEntryIndexesItAndTellsTheInterface) {
  std::vector<int32_t> told;
  // Holds the size of the index under parent 9 at the moment of each call: 0 for the first entry,
  // and 1 for the second, when just the first is in.
  std::vector<size_t> indexedWhenTold;
  files.OnAdded = [&](int32_t n) {
    told.push_back(n);
    indexedWhenTold.push_back(drives.GetParentClusters(0, 9).size());
  };
  TFileInfo f = Info(0, "a.jpg", 12);
  f.aSize = 4321;
  f.FirstClusters = {1, 2};
  EXPECT_EQ(files.Add(f, 9, true), 0);
  EXPECT_EQ(files.Add(Info(0, "dir", 13, true), 9, false), 1);
  EXPECT_EQ(told, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(indexedWhenTold, (std::vector<size_t>{0, 1}));  // told before it is indexed
  EXPECT_EQ(files.List[0].FileInfo.DefaultSize, 4321);
  EXPECT_EQ(files.List[0].ParentCluster, 9);
  // Changes the caller's record after the add; the stored clusters must stay 1 and 2, so the list
  // holds its own copy.
  f.FirstClusters[0] = 99;
  EXPECT_EQ(files.List[0].FileInfo.FirstClusters, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(drives.GetParentClusters(0, 9), (std::vector<int64_t>{0, 1}));
  // The folder's first cluster 13 is recorded on the drive; the file's 12 is not.
  EXPECT_EQ(drives.Get(0)->FileFirstClusters, (std::vector<int64_t>{13}));
  // Two entries are stored but one is counted: the folder was added with false as the last
  // argument.
  EXPECT_EQ(files.FoundCount, 1);
}

TEST_F(FilesTest, AFailingInterfaceHandlerLeavesListAndIndexInStep) {
  // The handler runs after the entry is stored but before it is indexed. Add must therefore
  // swallow the exception and go on, or entry 0 would stand in the list with no place in the
  // index.
  files.OnAdded = [](int32_t) { throw std::runtime_error("view"); };
  EXPECT_EQ(files.Add(Info(0, "a", 3), FC_ROOT, true), 0);
  EXPECT_EQ(drives.GetParentClusters(0, FC_ROOT), (std::vector<int64_t>{0}));
  EXPECT_EQ(files.FoundCount, 1);
}

TEST_F(FilesTest, FolderGetsTheStandardIcon) {
  SystemIcons.GetStandardIcon = [](TIconType t, bool deleted) {
    return t == itFolder ? (deleted ? 21 : 20) : -1;
  };
  files.Add(Info(0, "d", 3, true), FC_ROOT, true);
  TFileInfo del = Info(0, "x", 4, true);
  del.blnDeleted = true;
  files.Add(del, FC_ROOT, true);
  TFileInfo own = Info(0, "y", 5, true);
  // An icon already set is kept; the -1 left by ClearInfo is what makes Add ask for the standard
  // one.
  own.IconIndex = 7;
  files.Add(own, FC_ROOT, true);
  // The icon link outlives this test, so the fake is taken out again.
  SystemIcons.GetStandardIcon = nullptr;
  EXPECT_EQ(files.List[0].FileInfo.IconIndex, 20);
  EXPECT_EQ(files.List[1].FileInfo.IconIndex, 21);
  EXPECT_EQ(files.List[2].FileInfo.IconIndex, 7);
}

// Two entries are the same when drive, parent, kind and exact name agree and either the first
// cluster or a known data sector matches. In the third row clusters 10 and 11 differ, but both
// files start at sector 800.
TEST_F(FilesTest, DuplicatesInAFullAnalysis) {
  struct Case {
    const char* name;
    TFileInfo first, second;
    int64_t secondParent;
    bool full;
    bool same;
  };
  const std::vector<Case> cases = {
      {"same name, kind and cluster", Info(0, "a.jpg", 10), Info(0, "a.jpg", 10), 5, true, true},
      {"outside a full analysis both stay", Info(0, "a.jpg", 10), Info(0, "a.jpg", 10), 5, false, false},
      {"same known data sector", Info(0, "a.jpg", 10, false, 800), Info(0, "a.jpg", 11, false, 800), 5, true, true},
      {"unknown data sector", Info(0, "a.jpg", 10), Info(0, "a.jpg", 11), 5, true, false},
      {"letter case differs", Info(0, "a.jpg", 10), Info(0, "A.jpg", 10), 5, true, false},
      {"folder and file", Info(0, "a", 10, true), Info(0, "a", 10), 5, true, false},
      {"other parent", Info(0, "a.jpg", 10), Info(0, "a.jpg", 10), 6, true, false},
      {"other drive", Info(0, "a.jpg", 10), Info(1, "a.jpg", 10), 5, true, false},
  };
  for (const Case& c : cases) {
    files.List.clear();
    // The indexes hold positions in the list just emptied, so they must be emptied with it before
    // numbers start again at 0.
    for (int d = 0; d < 3; ++d) TDrives::ClearParentClusters(drives.Get(d));
    AnalyseSettings.FullAnalyse = c.full;
    int added = 0;
    files.OnAdded = [&](int32_t) { ++added; };
    const int32_t a = files.Add(c.first, 5, true);
    const int32_t b = files.Add(c.second, c.secondParent, true);
    ASSERT_EQ(a, 0) << c.name;
    // A duplicate gets the number of the entry already there, not -1, and the interface isn't told
    // again.
    EXPECT_EQ(b == a, c.same) << c.name;
    EXPECT_EQ(files.Count(), c.same ? 1 : 2) << c.name;
    EXPECT_EQ(added, c.same ? 1 : 2) << c.name;
  }
}

TEST_F(FilesTest, ListFullSetsTheOutFlagStoresNothingAndSaysSoOnTheDrive) {
  files.Capacity = 2;
  // Starts as true to show that a successful add writes false and doesn't merely leave the flag
  // alone.
  bool ramFull = true;
  EXPECT_EQ(files.Add(Info(0, "a", 3), FC_ROOT, ramFull, true), 0);
  EXPECT_FALSE(ramFull);
  EXPECT_EQ(files.Add(Info(0, "b", 4), FC_ROOT, ramFull, true), 1);
  EXPECT_EQ(files.Add(Info(0, "c", 5), FC_ROOT, ramFull, true), -1);
  EXPECT_TRUE(ramFull);
  EXPECT_EQ(files.Count(), 2);
  EXPECT_EQ(files.FoundCount, 2);
  // The file left out is told once on its drive's record.
  files.Add(Info(0, "c2", 7), FC_ROOT, ramFull, true);
  const std::vector<std::string> notes = drives.OpenNotesOf(drives.Get(0)->Drive);
  // Both "c" and "c2" were turned away, yet the drive has a single note.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("the list of found files is full"), std::string::npos) << notes[0];
  // A refusal by the filter is no memory fault.
  files.OnCanBeAdded = [](const TFileInfo&) { return false; };
  EXPECT_EQ(files.Add(Info(0, "d", 6), FC_ROOT, ramFull, true), -1);
  // The list is still full at this point, so the filter is asked before the capacity is checked.
  EXPECT_FALSE(ramFull);
}

TEST_F(FilesTest, RemovingARunRenumbersTheIndex) {
  // Alternating drives and three parents spread the removed run over several index lists, so the
  // renumbering has to reach all of them.
  for (int i = 0; i < 20; ++i) files.Add(Info(i % 2, "f" + std::to_string(i), 100 + i), i % 3, true);
  std::vector<std::pair<int64_t, int64_t>> shifted;
  files.Folders.ShiftFileNumbers = [&](int64_t from, int64_t count) { shifted.emplace_back(from, count); };
  files.DeleteFiles(10, 5);
  ASSERT_EQ(files.Count(), 15);
  // Entries 10 to 14 are gone, so f17 moves down by five to position 12.
  EXPECT_EQ(files.List[12].FileInfo.strName, "f17");
  // The folder model hears of the whole run once, as start and length, not entry by entry.
  EXPECT_EQ(shifted, (std::vector<std::pair<int64_t, int64_t>>{{10, 5}}));
  // f17: drive 1, parent 2.
  const std::vector<int64_t> under = drives.GetParentClusters(1, 2);
  EXPECT_NE(std::find(under.begin(), under.end(), 12), under.end());
  ExpectIndexMatchesList();
  // 14 + 2 is 16, more than the 15 entries left. Such a run is refused whole, not cut to the one
  // entry that exists.
  files.DeleteFiles(14, 2);  // reaches past the end: nothing
  files.DeleteFiles(3, 0);
  files.DeleteFiles(-1, 2);
  EXPECT_EQ(files.Count(), 15);
}

// When the drive itself goes, its root goes too and the entries of later drives move down one
// drive number: x1 from 1 to 0, y2 from 2 to 1.
TEST_F(FilesTest, ClearingADriveKeepsItsRootsUnlessTheDriveGoes) {
  struct Case {
    bool deleteDrive;
    std::vector<std::string> left;
    std::vector<int32_t> driveOfLeft;
  };
  const std::vector<Case> cases = {
      {false, {"root0", "x1", "root1", "y2"}, {0, 1, 1, 2}},
      {true, {"x1", "root1", "y2"}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    files.List.clear();
    for (int d = 0; d < 3; ++d) TDrives::ClearParentClusters(drives.Get(d));
    TFileInfo root = Info(0, "root0", FC_ROOT, true);
    files.Add(root, FC_UNSELECTED, false);
    files.Add(Info(0, "a", 5), FC_ROOT, true);
    files.Add(Info(1, "x1", 5), FC_ROOT, true);
    files.Add(Info(0, "b", 6), FC_ROOT, true);
    files.Add(Info(0, "c", 7), 6, true);
    TFileInfo root1 = Info(1, "root1", FC_ROOT, true);
    files.Add(root1, FC_UNSELECTED, false);
    files.Add(Info(2, "y2", 5), FC_ROOT, true);
    // Set beforehand so that the reset to aiNone by Clear can be seen.
    drives.Get(0)->Analysed = aiFull;
    std::vector<int32_t> cleared;
    files.OnBeforeCleared = [&](int32_t d) { cleared.push_back(d); };
    // Clear renumbers the drives held in the file entries but doesn't touch the drive list; the
    // caller erases the record afterwards, as below.
    files.Clear(0, c.deleteDrive);
    if (c.deleteDrive) {  // as the registry does when it deletes the drive
      drives.List.erase(drives.List.begin());
    }
    std::vector<std::string> names;
    std::vector<int32_t> drivesOf;
    for (const TFile& f : files.List) {
      names.push_back(f.FileInfo.strName);
      drivesOf.push_back(f.FileInfo.aDriveNumber);
    }
    EXPECT_EQ(names, c.left);
    EXPECT_EQ(drivesOf, c.driveOfLeft);
    EXPECT_EQ(cleared, (std::vector<int32_t>{0}));
    if (!c.deleteDrive) {
      EXPECT_EQ(drives.Get(0)->Analysed, aiNone);
      // The kept root is no longer in the emptied index: the folder model
      // re-adds roots itself.
      EXPECT_TRUE(drives.Get(0)->ParentClusters.empty());
      // x1 was entry 2; with "a" removed from before it, the index must name it as 1.
      EXPECT_EQ(drives.GetParentClusters(1, FC_ROOT), (std::vector<int64_t>{1}));
    }
    TDriveInfo d;
    TDrives::ClearInfo(d);
    // Puts a blank record back in front so that a following case would again find three drives.
    if (c.deleteDrive) drives.List.insert(drives.List.begin(), std::make_unique<TDriveInfo>(d));
  }
}

TEST_F(FilesTest, ClearDeepRemovesCarvedEntriesButTheirFolder) {
  files.Add(Info(0, "existing", 5), FC_ROOT, true);
  TFileInfo deep = Info(0, "Deep analysis", FC_DEEP_ANALYSE, true);
  // The folder carries the same flag as the carved files and still has to stay, so the flag alone
  // can't decide what is removed.
  deep.aDeepAnalyse = true;
  files.Add(deep, FC_ROOT, true);
  for (int i = 0; i < 5; ++i) {
    TFileInfo c = Info(0, "carved" + std::to_string(i), 1000 + i);
    c.aDeepAnalyse = true;
    files.Add(c, FC_SIGNATURE_BASE - 1, true);
  }
  // Stands behind the carved run, so its number falls from 7 to 2 and its index entry must change
  // with it.
  files.Add(Info(0, "late", 6), FC_ROOT, true);
  TFileInfo other = Info(1, "carved elsewhere", 1);
  other.aDeepAnalyse = true;
  files.Add(other, FC_SIGNATURE_BASE, true);
  drives.Get(0)->FullAnalysed = aiFull;
  files.ClearDeep(0);
  std::vector<std::string> names;
  for (const TFile& f : files.List) names.push_back(f.FileInfo.strName);
  EXPECT_EQ(names, (std::vector<std::string>{"existing", "Deep analysis", "late", "carved elsewhere"}));
  EXPECT_EQ(drives.Get(0)->FullAnalysed, aiNone);
  EXPECT_TRUE(drives.GetParentClusters(0, FC_SIGNATURE_BASE - 1).empty());
  ExpectIndexMatchesList();
}

TEST_F(FilesTest, IndexOperations) {
  PDriveInfo d = drives.Get(0);
  // Parents come unsorted and 7 comes twice, yet the index stays sorted with one entry per parent.
  // The file numbers are made up as parent + 1 and name nothing in the list.
  for (int64_t parent : {50, -8, 7, 1000, 7, -100, 20}) TDrives::AddParentCluster(d, parent, parent + 1);
  std::vector<int64_t> order;
  for (const TParentClusterInfo& e : d->ParentClusters) order.push_back(e.Number);
  EXPECT_EQ(order, (std::vector<int64_t>{-100, -8, 7, 20, 50, 1000}));
  // The index itself doesn't look for duplicates; that check belongs to TFiles::Add.
  EXPECT_EQ(drives.GetParentClusters(0, 7), (std::vector<int64_t>{8, 8}));
  // Takes out one of the two equal numbers, not both.
  TDrives::DeleteParentCluster(d, 7, 8);
  EXPECT_EQ(drives.GetParentClusters(0, 7), (std::vector<int64_t>{8}));
  TDrives::DeleteParentCluster(d, 20, 21);
  // File 21 was the last one under parent 20, so that parent is no longer reported.
  EXPECT_EQ(TDrives::GetFoundPosParentClusters(d), (std::vector<int64_t>{-100, -8, 7, 50, 1000}));
  EXPECT_TRUE(drives.GetParentClusters(9, 7).empty());
  EXPECT_TRUE(drives.GetParentClusters(0, 8).empty());
}

TEST_F(FilesTest, FindParentClusterReportsTheInsertPosition) {
  TParentClusters idx;
  for (int64_t n : {2, 4, 6, 8}) idx.push_back(TParentClusterInfo{n, {}});
  struct Case {
    int64_t number;
    int64_t found;
    size_t insert;
  };
  // The insert position counts on a miss alone: 5 belongs between 4 and 6, at 2, and 9 at the end,
  // at 4. The zeros in the rows that are found are not compared.
  const std::vector<Case> cases = {{2, 0, 0}, {8, 3, 0}, {6, 2, 0}, {1, -1, 0},
                                   {9, -1, 4}, {5, -1, 2}, {3, -1, 1}, {INT64_MIN, -1, 0}};
  for (const Case& c : cases) {
    size_t pos = 99;
    EXPECT_EQ(TDrives::FindParentCluster(idx, c.number, pos), c.found) << c.number;
    if (c.found < 0) {
      EXPECT_EQ(pos, c.insert) << c.number;
    }
  }
  size_t pos = 99;
  EXPECT_EQ(TDrives::FindParentCluster({}, 5, pos), -1);
  EXPECT_EQ(pos, 0u);
}

TEST_F(FilesTest, MergeParentClustersAddsWhatTheDestinationLacks) {
  TDrives::AddParentCluster(drives.Get(0), 7, 3);
  TDrives::AddParentCluster(drives.Get(0), 7, 5);
  TDrives::AddParentCluster(drives.Get(0), 9, 6);
  TDrives::AddParentCluster(drives.Get(1), 7, 5);
  drives.MergeParentClusters(0, 1);
  // File 5 is already there and isn't doubled; 3 is appended behind it, so the destination's order
  // is kept.
  EXPECT_EQ(drives.GetParentClusters(1, 7), (std::vector<int64_t>{5, 3}));
  EXPECT_EQ(drives.GetParentClusters(1, 9), (std::vector<int64_t>{6}));
  drives.MergeParentClusters(0, 5);  // wrong number: nothing
}

TEST_F(FilesTest, EntryQueries) {
  files.Add(Info(0, "root", FC_ROOT, true), FC_UNSELECTED, false);
  files.Add(Info(0, "deep", FC_DEEP_ANALYSE, true), FC_ROOT, false);
  files.Add(Info(0, "lost", FC_LOST_AND_FOUND, true), FC_ROOT, false);
  files.Add(Info(0, "plain", 5), FC_ROOT, false);
  EXPECT_TRUE(files.IsRootDir(0));
  EXPECT_TRUE(files.IsDeepAnalyse(1));
  EXPECT_TRUE(files.IsLostAndFound(2));
  EXPECT_TRUE(files.IsFontBold(1));
  EXPECT_TRUE(files.IsFontBold(2));
  EXPECT_FALSE(files.IsFontBold(3));
  // -1 and 4 lie just outside the four entries; a wrong number answers false.
  EXPECT_FALSE(files.IsRootDir(-1));
  EXPECT_FALSE(files.IsRootDir(4));
  // The same low half with a high half of 0 is an ordinary cluster.
  TFileInfo f = Info(0, "x", int64_t{0xFFFFFFF5});
  EXPECT_FALSE(TFiles::IsDeepAnalyse(f));
  EXPECT_FALSE(files.IsCustomFolder(0));
  // Entry 0 was no custom folder while this hook was unset. The hook gives the custom folder's
  // number, or -1 for none.
  files.Folders.GetCustomFolder = [](int32_t n) { return n == 0 ? 2 : -1; };
  EXPECT_EQ(files.GetCustomFolder(0), 2);
  EXPECT_FALSE(files.IsCustomFolder(3));
}

// The result is a position counted from 1, with 0 for a name that is fine. It isn't always the
// leftmost bad character: in "a*b:c" the colon at 4 is reported, although the star stands at 2.
TEST_F(FilesTest, RightName) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"a*b:c", 4}, {"a|b", 2}, {"abc", 0}, {"\\", 1}, {"x<y>z", 2}, {"", 0}};
  for (const auto& [name, pos] : cases) EXPECT_EQ(TFiles::RightName(name), pos) << name;
}

// A match needs all three: a folder, a known name, and a place directly under the root passed in.
// The same name under parent 5, or on a plain file, doesn't count.
TEST_F(FilesTest, RecycleBinFolders) {
  struct Case {
    std::string name;
    bool folder;
    int64_t parent;
    bool match;
  };
  const std::vector<Case> cases = {
      {"$Recycle.Bin", true, FC_ROOT, true}, {".Trash-1000", true, FC_ROOT, true},
      {"RECYCLER", true, FC_ROOT, true},     {"?ECYCLER", true, FC_ROOT, true},
      {".Trashes", true, FC_ROOT, true},     {"$Recycle.Bin", true, 5, false},
      {"$Recycle.Bin", false, FC_ROOT, false}, {"Trash", true, FC_ROOT, false},
  };
  for (const Case& c : cases) {
    TFile f;
    f.ParentCluster = c.parent;
    f.FileInfo.blnFolder = c.folder;
    f.FileInfo.strName = c.name;
    EXPECT_EQ(TFiles::IsRecycleBin(f, FC_ROOT), c.match) << c.name;
  }
}

// Halves round up: 1536 bytes are 1.5 KB and give 2, 2560 are 2.5 and give 3, while 1535 stays at
// 1.
TEST_F(FilesTest, SizeInKB) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {1536, "2 KB"}, {2560, "3 KB"}, {1535, "1 KB"}, {0, "0 KB"}, {2097152000, "2,048,000 KB"},
      // Under half a kilobyte, but not empty.
      {1, "1 KB"}, {511, "1 KB"}, {512, "1 KB"}};
  for (const auto& [size, text] : cases) {
    TFileInfo f = Info(0, "f", 5);
    f.aSize = size;
    // The files share name, cluster and parent, but outside a full analysis each gets its own
    // entry.
    const int32_t n = files.Add(f, FC_ROOT, false);
    EXPECT_EQ(files.GetSizeInKB(n), text) << size;
  }
  const int32_t dir = files.Add(Info(0, "d", 9, true), FC_ROOT, false);
  EXPECT_EQ(files.GetSizeInKB(dir), "");
  EXPECT_EQ(files.GetSizeInKB(-3), "");
}

TEST_F(FilesTest, PropertiesAndSizeOnDisk) {
  TFile f;
  f.FileInfo.Atributes.blnHidden = true;
  f.FileInfo.Atributes.blnEncrypted = true;
  f.FileInfo.Atributes.blnReadOnly = true;
  // The flags were set in another order; the text follows the method's own fixed order.
  EXPECT_EQ(TFiles::GetProperties(f), "Read-only, Hidden, Encrypted");
  f.FileInfo.aSize = 10;
  EXPECT_EQ(files.GetSizeOnDisk(f), 10);
  files.OnGetSizeOnDisk = [](const TFile&) -> int64_t { return 4096; };
  EXPECT_EQ(files.GetSizeOnDisk(f), 4096);
  // A negative answer means the handler doesn't know the size, so the file's own size of 10 is
  // used, as with no handler at all.
  files.OnGetSizeOnDisk = [](const TFile&) -> int64_t { return -1; };
  EXPECT_EQ(files.GetSizeOnDisk(f), 10);
}

TEST_F(FilesTest, IconsWithoutAndWithTheIconService) {
  StandardIcons.FileNormal = 1;
  StandardIcons.FileDeleted = 2;
  StandardIcons.FolderNormal = 3;
  TFileInfo f = Info(0, "a.jpg", 5);
  f.blnDeleted = true;
  TFiles::UpdateIcon(f);
  EXPECT_EQ(f.IconIndex, 2);
  SystemIcons.GetFileIcon = [](const std::string&, bool) -> int32_t { throw std::runtime_error("x"); };
  // Cleared so that the 2 checked next must come from the fallback taken after the throw, not from
  // the call before.
  f.IconIndex = -1;
  TFiles::UpdateIcon(f);
  EXPECT_EQ(f.IconIndex, 2);
  SystemIcons.GetFileIcon = [](const std::string&, bool) { return 40; };
  // The index is still 2 here, so UpdateIcon replaces an icon already set, unlike Add with a
  // folder's own icon.
  TFiles::UpdateIcon(f);
  EXPECT_EQ(f.IconIndex, 40);
  SystemIcons.GetFileIcon = nullptr;
  TFileInfo d = Info(0, "d", 6, true);
  TFiles::UpdateIcon(d);
  EXPECT_EQ(d.IconIndex, 3);
  // These icons are shared by the program, so the defaults go back for the tests that follow.
  StandardIcons = TStandardIcons{};
}

TEST_F(FilesTest, ClearInfoPreparesAFolderRecord) {
  // Filled with leftovers first, to show that a record can be reused. Sectors and icon go to -1,
  // not 0, since 0 would be a valid number.
  TFileInfo f;
  f.strName = "x";
  f.aSize = 9;
  f.FirstClusters = {1};
  TFiles::ClearInfo(f, 4);
  EXPECT_TRUE(f.blnFolder);
  EXPECT_EQ(f.aDriveNumber, 4);
  EXPECT_EQ(f.InnerDriveNumber, -1);
  EXPECT_EQ(f.FirstSector, -1);
  EXPECT_EQ(f.DataStartingSector, -1);
  EXPECT_EQ(f.IconIndex, -1);
  EXPECT_TRUE(f.FirstClusters.empty());
  EXPECT_EQ(f.strName, "");
  EXPECT_EQ(f.aSize, 0);
}

}  // namespace

}  // namespace qmt_files_test
