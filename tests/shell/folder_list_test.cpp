// The folder list on a FAT32 image made by mkfs.vfat, mmd, mcopy and
// mdeltree: a folder narrows to exactly the files mdir lists in it, a burst
// of clicks applies once, group nodes reset, a deleted folder's files count
// as deleted; and where drives of each kind are placed.
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "engine/e_uFolders.h"
#include "engine/e_uIcons.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "preview/uSystemIcons.h"
#include "shell/uFolderList.h"
#include "shell/uMasterResult.h"
#include "shell/uRestartTimer.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_folder_list_test {

namespace {

// Searches depth first, a parent before its children, and returns the first match or null. It sees
// only the items in the tree at the time of the call. The cast needs every item to be a
// TTreeViewItem.
TTreeViewItem* FindText(QTreeWidget& tree, const QString& text) {
  std::function<TTreeViewItem*(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* p) -> TTreeViewItem* {
    for (int i = 0; i < p->childCount(); ++i) {
      auto* c = static_cast<TTreeViewItem*>(p->child(i));
      if (c->text(0) == text) return c;
      if (TTreeViewItem* f = walk(c)) return f;
    }
    return nullptr;
  };
  return walk(tree.invisibleRootItem());
}

// Looks at the top level only, where the drive groups sit. Null means that the group was not made,
// which the placement test relies on.
TTreeViewItem* TopWithTag(QTreeWidget& tree, int32_t tag) {
  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    auto* t = static_cast<TTreeViewItem*>(tree.topLevelItem(i));
    if (t->Tag() == tag) return t;
  }
  return nullptr;
}

// The names mdir lists directly in a folder of the image, folders left out.
std::set<std::string> MdirFiles(const std::string& img, const std::string& folder) {
  // The quoting keeps a folder such as "Photo Album" one argument of the shell command.
  const std::string out = testkit::Capture("MTOOLS_SKIP_CHECK=1 mdir -b -i " + testkit::ShellQuote(img) + " " +
                                          testkit::ShellQuote("::/" + folder));
  std::set<std::string> names;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.back() == '/') continue;
    // Keeps what follows the last slash: "::/Photo Album/tiny.bin" gives "tiny.bin". A line
    // without a slash is kept whole, since npos + 1 is 0.
    names.insert(line.substr(line.rfind('/') + 1));
  }
  return names;
}

struct FolderListOnFat : ::testing::Test {
  // Builds the image, adds it as a drive and analyses it, in that order, so each test starts with
  // a filled file list and `chosen` pointing at the drive. Texts and Settings are global and are
  // reset first, so nothing carries over from another test.
  void SetUp() override {
    ClearTexts();
    ASSERT_TRUE(LoadFormTexts(QStringLiteral(QM_SOURCE_DIR "/resources/Language/"), "English"));
    Settings = TSettings{};
    img = testkit::FatImage(32, 512);
    drive = e.AddImage(img);
    ASSERT_GE(drive, 0);
    // A card the system reports as a volume of this computer.
    TDriveInfo* d = e.drives.Get(drive);
    // Mounted is taken out as well as volume put in: mounted images have a group of their own, and
    // the tests look for this drive under TAG_MY_COMPUTER.
    d->DriveTypes.Exclude(dtMounted);
    d->DriveTypes.Include(dtVolume);
    d->ReceivedType = rtBySystem;
    d->Caption = "Card";
    e.drives.Current = drive;
    e.general.AnalyseSystem(drive);
    // Stops here when the analysis found next to nothing, before the tests search the tree for
    // folders.
    ASSERT_GT(e.files.Count(), 5);
    chosen.DriveNumber = drive;
  }

  // Asks the list about every file by number, as the result page's view would narrow, and gathers
  // the names to compare with MdirFiles. Folders are left out on both sides. Being a set, it does
  // not show the same name found twice.
  std::set<std::string> Foldered(TFolderList& list) const {
    std::set<std::string> names;
    for (int32_t i = 0; i < e.files.Count(); ++i) {
      const TFile& f = e.files.List[static_cast<size_t>(i)];
      if (!f.FileInfo.blnFolder && list.CanFileBeFoldered(i)) names.insert(f.FileInfo.strName);
    }
    return names;
  }

  TIconServices icons;
  testkit::TEngine e;
  std::string img;
  int32_t drive = -1;
  TAnalyseChosenObject chosen;
  // The clock of the change timer, in milliseconds. The tests move it by hand and call Check(), so
  // no real time has to pass.
  int64_t now = 1000;
};

TEST_F(FolderListOnFat, AFolderNarrowsToItsDirectFilesAfterTheLastOfABurstOfClicks) {
  TFolderList list;
  list.ChangeTimer()->Now = [this] { return now; };
  std::vector<std::pair<bool, int64_t>> applied;
  int resets = 0;
  // The cluster is read inside the call, so it records the folder that is selected at the moment
  // of applying.
  list.OnApplyFolders = [&](bool deleted) { applied.push_back({deleted, list.SelectedCluster()}); };
  list.OnResetFolders = [&] { ++resets; };
  list.PrepareInfo(chosen);

  TTreeViewItem* group = TopWithTag(list, TAG_MY_COMPUTER);
  ASSERT_NE(group, nullptr) << "a volume the system reports sits under the local drives";
  EXPECT_EQ(list.TTreeView::Selected(), group) << "the local drives group is the default node";
  TTreeViewItem* album = FindText(list, "Photo Album");
  ASSERT_NE(album, nullptr);
  // Expanded before the search for Nested, so the search does not depend on the children being in
  // the tree earlier.
  album->setExpanded(true);
  TTreeViewItem* nested = FindText(list, "Nested");
  ASSERT_NE(nested, nullptr);
  TTreeViewItem* root = FindText(list, "Card");
  ASSERT_NE(root, nullptr);

  // Five clicks 10 ms apart: nothing applies until 50 ms after the last.
  for (TTreeViewItem* node : {root, nested, root, nested, album}) {
    // The clicks fall at 1000, 1010, 1020, 1030 and 1040. The last Check of the loop runs at 1050,
    // 50 ms after the first click but 10 ms after the last; had a click not restarted the wait,
    // something would have been applied by then.
    list.SetSelected(node);
    EXPECT_TRUE(list.CanBeTerminated()) << "a rebuild under way stops for the newer choice";
    now += 10;
    list.ChangeTimer()->Check();
  }
  EXPECT_TRUE(applied.empty());
  // 1089, which is 49 ms after the last click; the next step makes it 1090 and the wait is over.
  // Together they pin the limit to the millisecond.
  now += 39;
  list.ChangeTimer()->Check();
  EXPECT_TRUE(applied.empty());
  now += 1;
  list.ChangeTimer()->Check();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_FALSE(applied[0].first);
  EXPECT_FALSE(list.CanBeTerminated());
  // The tag of a folder node is the folder's number in the file list, which leads to its first
  // cluster.
  const TFile* albumEntry = e.files.Get(album->Tag());
  ASSERT_NE(albumEntry, nullptr);
  EXPECT_EQ(applied[0].second, albumEntry->FileInfo.FirstCluster) << "the last click won";

  const std::set<std::string> expected = MdirFiles(img, "Photo Album");
  // Two empty sets would compare equal, so a failed mdir must not get past this line.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Foldered(list), expected) << "files of Nested and Deeper stay out";
  const auto tiny = std::find_if(e.files.List.begin(), e.files.List.end(),
                                 [](const TFile& f) { return f.FileInfo.strName == "tiny.bin"; });
  ASSERT_NE(tiny, e.files.List.end());
  // The distance from the start of the list is the file number. The location begins with the
  // drive's caption, "Card", and leaves out the file name.
  EXPECT_EQ(list.GetFileLocation(static_cast<int32_t>(tiny - e.files.List.begin())), "Card/Photo Album");

  // Back to the group: every file again.
  list.SetSelected(group);
  now += 50;
  list.ChangeTimer()->Check();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(applied.size(), 1u);
}

TEST_F(FolderListOnFat, FilesOfADeletedFolderCountAsDeleted) {
  TFolderList list;
  list.ChangeTimer()->Now = [this] { return now; };
  std::vector<bool> applied;
  list.OnApplyFolders = [&](bool deleted) { applied.push_back(deleted); };
  list.PrepareInfo(chosen);
  TTreeViewItem* gone = FindText(list, "Old Stuff");
  ASSERT_NE(gone, nullptr) << "mdeltree leaves the folder for the reader to find";
  TTreeViewItem* album = FindText(list, "Photo Album");
  ASSERT_NE(album, nullptr);
  // The deleted folder comes first, so the second call also shows that the flag drops back to
  // false for a folder that exists.
  for (TTreeViewItem* node : {gone, album}) {
    list.SetSelected(node);
    // More than the 50 ms wait, so each of the two choices is applied by itself and not merged
    // into one burst.
    now += 60;
    list.ChangeTimer()->Check();
  }
  EXPECT_EQ(applied, (std::vector<bool>{true, false}));
}

TEST_F(FolderListOnFat, TheResultPageShowsResetOnlyWhileAFolderNarrows) {
  TfrmMasterResult page;
  page.FReAnalyse = false;
  TFolderList* list = page.FolderList();
  list->ChangeTimer()->Now = [this] { return now; };
  list->PrepareInfo(chosen);
  TTreeViewItem* album = FindText(*list, "Photo Album");
  ASSERT_NE(album, nullptr);
  list->SetSelected(album);
  now += 50;
  list->ChangeTimer()->Check();
  EXPECT_TRUE(page.IsFoldered());
  // isHidden tells whether the button itself was hidden; the page is never shown here, so
  // isVisible would be false in both states.
  EXPECT_FALSE(page.ResetFolderButton()->isHidden());

  list->SetSelected(TopWithTag(*list, TAG_MY_COMPUTER));
  now += 50;
  list->ChangeTimer()->Check();
  EXPECT_FALSE(page.IsFoldered()) << "the group shows every file again";
  EXPECT_TRUE(page.ResetFolderButton()->isHidden());

  // The reset action puts the tree back on its default node without a
  // second reset.
  list->SetSelected(album);
  now += 50;
  list->ChangeTimer()->Check();
  page.ResetFolderAction()->trigger();
  EXPECT_FALSE(page.IsFoldered());
  EXPECT_EQ(list->TTreeView::Selected(), TopWithTag(*list, TAG_MY_COMPUTER));
  // A timer left running would send a reset of its own 50 ms later, after the action had already
  // done it.
  EXPECT_FALSE(list->ChangeTimer()->IsActive());
  page.ClearInfo();
  EXPECT_EQ(list->topLevelItemCount(), 0);
}

// ---- where drives go, and the balloon -------------------------------------------------

struct Placement {
  const char* what;
  TDriveType type;
  TReceivedType received;
  int32_t group;
};

class DrivePlacement : public ::testing::TestWithParam<Placement> {};

// Builds a fresh registry holding one drive, so the group must have exactly one child and the
// three other groups must not exist at all; an empty group would fail too.
TEST_P(DrivePlacement, UnderItsGroup) {
  const Placement& p = GetParam();
  TEngineServices services;
  TDriveInfo d;
  d.Caption = "Drive";
  d.Drive = "memory";
  d.DriveTypes.Include(p.type);
  d.ReceivedType = p.received;
  const int32_t n = services.drives().Add(d);
  TFolderList list;
  TAnalyseChosenObject chosen;
  chosen.DriveNumber = n;
  list.PrepareInfo(chosen);
  TTreeViewItem* group = TopWithTag(list, p.group);
  ASSERT_NE(group, nullptr) << p.what;
  ASSERT_EQ(group->childCount(), 1) << p.what;
  EXPECT_EQ(group->child(0)->text(0), "Drive");
  for (int32_t other : {TAG_MY_COMPUTER, TAG_FOUND_PARTITIONS, TAG_MOUNTED, TAG_PHYSICAL})
    if (other != p.group) {
      EXPECT_EQ(TopWithTag(list, other), nullptr) << p.what;
    }
}

// For dtVolume the way it was received decides: with the system's word it is a local drive, from
// the partition table or unallocated space alone it is a found one. The other types decide by
// themselves: dtFound goes to the found partitions even with rtBySystem.
const Placement kPlacements[] = {
    {"a volume of this computer", dtVolume, rtBySystem, TAG_MY_COMPUTER},
    {"a volume from system and table", dtVolume, rtBySystemAndMBR, TAG_MY_COMPUTER},
    {"a volume the search found", dtVolume, rtByMBR, TAG_FOUND_PARTITIONS},
    {"a volume found in unallocated space", dtVolume, rtByUnallocatedSpace, TAG_FOUND_PARTITIONS},
    {"a found partition", dtFound, rtBySystem, TAG_FOUND_PARTITIONS},
    {"a mounted image", dtMounted, rtUnknown, TAG_MOUNTED},
    {"a physical disk", dtPhysical, rtBySystem, TAG_PHYSICAL},
};
INSTANTIATE_TEST_SUITE_P(Kinds, DrivePlacement, ::testing::ValuesIn(kPlacements));

TEST(FolderListBalloon, NoBalloonWhenTheSettingSaysSo) {
  TEngineServices services;
  TDriveInfo d;
  d.Caption = "Drive";
  d.DriveTypes.Include(dtVolume);
  d.ReceivedType = rtBySystem;
  const int32_t n = services.drives().Add(d);
  TAnalyseChosenObject chosen;
  chosen.aType = actCustomFolder;
  chosen.DriveNumber = n;
  chosen.CustomFolderNumber = 0;
  for (bool setting : {false, true}) {
    // Starts each round from fresh settings, set before the list exists, so the round with the
    // balloon on takes nothing from the one before.
    Settings = TSettings{};
    Settings.FoldersBalloon = setting;
    TFolderList list;
    int balloons = 0;
    list.OnShowBalloon = [&](QPointF, const QString&, int32_t) { ++balloons; };
    list.PrepareInfo(chosen);
    EXPECT_EQ(list.BalloonTimer()->IsActive(), setting);
    // Swapped in only after PrepareInfo has had its chance to start the timer; IsActive above has
    // already been checked against the setting.
    list.BalloonTimer()->Now = [] { return int64_t{1} << 40; };
    list.BalloonTimer()->Check();
    // No custom folder node exists here: even a due balloon shows nothing.
    EXPECT_EQ(balloons, 0);
  }
}


// The result page's folder list draws as every tree of the program does
// (white ground, the light blue or grey of a chosen row), although it goes
// by a name of its own.
TEST(FolderListLook, DrawsAsTheProgramsTrees) {
  struct Case {
    const char* name;
    // A factory rather than a widget, so each tree is made in its own round and the unique_ptr
    // there owns and deletes it.
    std::function<TTreeView*()> make;
  };
  const Case cases[] = {{"a tree", [] { return new TTreeView(); }}, {"the folder list", [] { return new TFolderList(); }}};
  for (const Case& c : cases) {
    std::unique_ptr<TTreeView> tree(c.make());
    tree->resize(200, 120);
    TTreeViewItem* item = tree->AddItem(nullptr, "DCIM");
    tree->setCurrentItem(item);
    // The look is applied when a widget is polished, which normally happens on showing; this tree
    // is only grabbed.
    tree->ensurePolished();
    const QImage shot = tree->grab().toImage();
    // visualItemRect counts from the viewport while the picture covers the whole tree with its
    // frame, so the row is moved by the viewport's position before its pixels are read.
    const QRect row = tree->visualItemRect(item).translated(tree->viewport()->pos());
    ASSERT_TRUE(row.isValid()) << c.name;
    // Taken 4 pixels in from the right end of the row, clear of the short text at its left, so the
    // pixel is the row's ground.
    const QColor chosen = shot.pixelColor(row.right() - 4, row.center().y());
    EXPECT_TRUE(chosen == QColor("#CCE8FF") || chosen == QColor("#D9D9D9")) << c.name << " " << chosen.name().toStdString();
    // One row 24 pixels high in a tree of 120 leaves y = 110 well below it, on the empty ground.
    EXPECT_EQ(shot.pixelColor(100, 110), QColor(Qt::white)) << c.name;
    EXPECT_EQ(row.height(), 24) << c.name;
  }
}

}  // namespace

}  // namespace qmt_folder_list_test
