// The folder model over an in-memory tree: groups, lazy one-level filling,
// custom folders, removal and renumbering; and the location texts of found
// files built from the list and the tree.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uFolders.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uLanguage.h"
#include "engine/uFunctionsPaths.h"
#include "engine/uFunctionsUser.h"
#include "tests/support/memory_tree.h"
#include "tests/support/testkit.h"

namespace qmt_folders_test {

namespace {

using testkit::TMemoryTree;

class FolderModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders.Connect(files);
    folders.AssignTreeView(&tree);
    saved = StandardIcons;
    savedLink = SystemIcons;
    SystemIcons.GetStandardIcon = [](TIconType t, bool deleted) {
      return t == itFolder ? (deleted ? 11 : 10) : -1;
    };
    StandardIcons.FolderNormal = 10;
    StandardIcons.FolderDeleted = 11;
    StandardIcons.DeepAnalyse = 12;
    StandardIcons.MyComputer = 13;
  }
  void TearDown() override {
    StandardIcons = saved;
    SystemIcons = savedLink;
  }

  int32_t AddDrive(const std::string& letter, TDriveType type = dtVolume) {
    TDriveInfo d;
    d.DriveLetter = letter;
    d.Caption = letter.empty() ? "Disk" : "Local disk (" + letter + ":)";
    d.DriveTypes = {type};
    d.BytesPerSector = 512;
    d.SectorsCount = 1000;
    return drives.Add(d);
  }
  int32_t AddEntry(int32_t drive, const std::string& name, int64_t parent, bool folder, int64_t first,
                   bool deleted = false) {
    TFileInfo f;
    TFiles::ClearInfo(f, drive);
    f.strName = name;
    f.blnFolder = folder;
    f.blnDeleted = deleted;
    f.FirstCluster = first;
    return files.Add(f, parent, true);
  }
  int32_t Folder(int32_t drive, const std::string& name, int64_t parent, int64_t first, bool deleted = false) {
    return AddEntry(drive, name, parent, true, first, deleted);
  }
  int32_t File(int32_t drive, const std::string& name, int64_t parent) {
    return AddEntry(drive, name, parent, false, 1000 + files.Count());
  }
  TTreeItemHandle DriveNode(int32_t drive, TTreeItemHandle group = nullptr) {
    if (!group) group = folders.AddMyComputer();
    return folders.AddParent(drives.Get(drive)->Caption, drive, FC_ROOT, 1, group);
  }

  TEngineServices services;
  TDrives& drives = services.drives();
  TFiles& files = services.files();
  TFolders& folders = services.folders();
  TGeneral& general = services.general();
  TMemoryTree tree;
  TStandardIcons saved;
  TSystemIconsLink savedLink;
};

TEST_F(FolderModelTest, GroupsAreMadeOnceWithTheirSeparators) {
  TTreeItemHandle computer = folders.AddMyComputer();
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(folders.AddMyComputer(), computer);
  TTreeItemHandle mounted = folders.AddMountedPartitions();
  EXPECT_EQ(tree.Tags(nullptr), (std::vector<int32_t>{-4, -1, -7, -1}));
  EXPECT_EQ(tree.Text(computer), "This computer");
  EXPECT_EQ(tree.ImageIndex(computer), 13);
  EXPECT_EQ(tree.ImageIndex(tree.ChildByIndex(nullptr, 1)), -1);

  // RAID groups go to the very top, the newest first.
  folders.AddRaidPhysicalDrives();
  folders.AddRaidVolumes();
  EXPECT_EQ(tree.Tags(nullptr), (std::vector<int32_t>{-8, -1, -5, -1, -4, -1, -7, -1}));
  EXPECT_EQ(folders.GetRootGroupNode(-5), tree.ChildByIndex(nullptr, 2));

  // A group with children stays; an empty one goes with its separator.
  DriveNode(AddDrive("C"), computer);
  folders.DeleteRootGroupNode(-4);
  std::vector<TTreeItemHandle> told;
  folders.OnBeforeItemDeleted = [&](TTreeItemHandle i) { told.push_back(i); };
  folders.DeleteRootGroupNode(-7);
  EXPECT_EQ(told, std::vector<TTreeItemHandle>{mounted});
  EXPECT_EQ(tree.Tags(nullptr), (std::vector<int32_t>{-8, -1, -5, -1, -4, -1}));
  EXPECT_EQ(folders.GetRootGroupNode(-7), nullptr);
}

TEST_F(FolderModelTest, WithoutATreeEveryOperationDoesNothing) {
  folders.AssignTreeView(nullptr);
  const int32_t c = AddDrive("C");
  EXPECT_EQ(folders.AddMyComputer(), nullptr);
  EXPECT_EQ(folders.AddParent("C", c, FC_ROOT, 1, nullptr), nullptr);
  EXPECT_FALSE(folders.Add(nullptr, 0));
  folders.FillFolderNode(nullptr);
  EXPECT_EQ(files.Count(), 0);
  EXPECT_TRUE(folders.List.empty());
}

TEST_F(FolderModelTest, OpeningADriveNodeAddsItsFoldersOneLevelDeep) {
  const int32_t c = AddDrive("C");
  TTreeItemHandle root = DriveNode(c);
  const int32_t rootEntry = tree.Tag(root);
  EXPECT_EQ(files.List[static_cast<size_t>(rootEntry)].ParentCluster, FC_UNSELECTED);
  EXPECT_TRUE(files.IsRootDir(rootEntry));
  // Not through TFiles::Add: the root entry is in no index.
  EXPECT_TRUE(drives.GetParentClusters(c, FC_UNSELECTED).empty());
  EXPECT_EQ(tree.Tags(root), std::vector<int32_t>{TAG_NIL});
  EXPECT_TRUE(folders.NodeCanBeAnalysed(root));

  Folder(c, "Zeta", FC_ROOT, 30);
  Folder(c, "alpha", FC_ROOT, 31, true);
  Folder(c, "Music", FC_ROOT, 32);
  for (int i = 0; i < 10; ++i) File(c, "f" + std::to_string(i) + ".jpg", FC_ROOT);
  Folder(c, "Inner", 31, 40);  // one level further down: not yet

  folders.FillFolderNode(root);
  EXPECT_EQ(tree.Texts(root), (std::vector<std::string>{"Music", "Zeta", "alpha"}));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(tree.Tags(tree.ChildByIndex(root, i)), std::vector<int32_t>{TAG_NIL}) << i;
  EXPECT_EQ(tree.ImageIndex(tree.ChildByIndex(root, 2)), 11);

  // A second fill of an already filled node adds nothing.
  folders.FillFolderNode(root);
  EXPECT_EQ(tree.ChildCount(root), 3);

  // FillNodes fills each child: "alpha" gets "Inner", shown deleted inside
  // a deleted folder although it is not deleted itself.
  folders.FillNodes(root);
  TTreeItemHandle alpha = tree.ChildByIndex(root, 2);
  EXPECT_EQ(tree.Texts(alpha), std::vector<std::string>{"Inner"});
  EXPECT_EQ(tree.ImageIndex(tree.ChildByIndex(alpha, 0)), 11);
  EXPECT_EQ(tree.Tags(tree.ChildByIndex(root, 0)), std::vector<int32_t>{});
  EXPECT_EQ(tree.updates, 0);
  EXPECT_EQ(tree.beganUpdates, 1);
}

// A tree that could not make a node (the window out of memory): the other
// folders are shown, and the drive's record says some are not.
TEST_F(FolderModelTest, AFolderTheTreeCouldNotShowIsToldOnTheDrive) {
  struct TRefusingTree : TMemoryTree {
    TTreeItemHandle AddItem(TTreeItemHandle parent, const std::string& text) override {
      if (text == "Music") throw std::bad_alloc();
      return TMemoryTree::AddItem(parent, text);
    }
  } refusing;
  folders.AssignTreeView(&refusing);
  const int32_t c = AddDrive("C");
  drives.Get(c)->Drive = "/dev/sdc1";
  TTreeItemHandle root = DriveNode(c);
  Folder(c, "Zeta", FC_ROOT, 30);
  Folder(c, "Music", FC_ROOT, 32);
  folders.FillFolderNode(root);
  EXPECT_EQ(refusing.Texts(root), std::vector<std::string>{"Zeta"});
  folders.AssignTreeView(&tree);
  const std::vector<std::string> notes = drives.OpenNotesOf("/dev/sdc1");
  EXPECT_EQ(notes.size(), 1u);
  for (const std::string& n : notes) {
    EXPECT_NE(n.find("folders of the "), std::string::npos) << n;
    EXPECT_NE(n.find(" are not shown: out of memory"), std::string::npos) << n;
  }
}

TEST_F(FolderModelTest, DeepAnalysisFolderKeepsItsExpanderUntilCarvedFoldersCome) {
  const int32_t c = AddDrive("C");
  TTreeItemHandle root = DriveNode(c);
  folders.FillFolderNode(root);
  files.AddDeepAnalyseDir(c, true);
  ASSERT_EQ(tree.ChildCount(root), 1);
  TTreeItemHandle deep = tree.ChildByIndex(root, 0);
  EXPECT_EQ(tree.Text(deep), TextDeepAnalyse());
  EXPECT_EQ(tree.ImageIndex(deep), 12);
  EXPECT_TRUE(tree.N(deep)->bold);
  EXPECT_EQ(tree.Tags(deep), std::vector<int32_t>{TAG_NIL});
  folders.FillFolderNode(deep);
  EXPECT_EQ(tree.Tags(deep), std::vector<int32_t>{TAG_NIL});

  // A second deep-analysis folder of the same drive is not made.
  const int32_t before = files.Count();
  files.AddDeepAnalyseDir(c, true);
  EXPECT_EQ(files.Count(), before);

  // A carved folder lands under it at once; opening the node then drops the
  // placeholder.
  TFileInfo jpg;
  TFiles::ClearInfo(jpg, c);
  jpg.blnFolder = true;
  jpg.aDeepAnalyse = true;
  jpg.FirstCluster = FC_SIGNATURE_BASE - 3;
  jpg.strName = "JPEG";
  files.Add(jpg, FC_DEEP_ANALYSE, false);
  EXPECT_EQ(tree.Texts(deep), (std::vector<std::string>{"", "JPEG"}));
  folders.FillFolderNode(deep);
  EXPECT_EQ(tree.Texts(deep), std::vector<std::string>{"JPEG"});

  // Clearing the carved entries keeps the deep-analysis node alone.
  files.ClearDeep(c);
  EXPECT_EQ(tree.ChildCount(deep), 0);
  EXPECT_EQ(tree.ChildCount(root), 1);
  EXPECT_TRUE(folders.HasDeepAnalyseNode(c));
}

TEST_F(FolderModelTest, ClearingADriveKeepsItsRootNodeAndDeletingItDropsIt) {
  const int32_t c = AddDrive("C"), d = AddDrive("D");
  TTreeItemHandle rc = DriveNode(c), rd = DriveNode(d);
  Folder(c, "A", FC_ROOT, 5);
  Folder(c, "B", 5, 6);
  Folder(d, "X", FC_ROOT, 5);
  folders.FillDriveNodes(rc);
  folders.FillDriveNodes(rd);
  ASSERT_EQ(tree.Texts(rc), std::vector<std::string>{"A"});
  ASSERT_EQ(folders.List.size(), 5u);

  files.Clear(c, false);
  EXPECT_EQ(folders.GetDriveRootItem(c), rc);
  EXPECT_EQ(tree.ChildCount(rc), 0);
  EXPECT_EQ(folders.List.size(), 3u);
  // The numbers followed the list: D's nodes still name D's entries.
  for (const TFolder& n : folders.List) {
    ASSERT_TRUE(n.Item);
    EXPECT_EQ(tree.Tag(n.Item), n.Id);
    EXPECT_EQ(files.List[static_cast<size_t>(n.Id)].FileInfo.strName, tree.Text(n.Item));
  }

  files.Clear(c, true);
  // D's entries moved down to C's number with the removal.
  EXPECT_EQ(folders.GetDriveRootItem(c), rd);
  EXPECT_EQ(tree.Texts(folders.GetRootGroupNode(TAG_MY_COMPUTER)), std::vector<std::string>{"Local disk (D:)"});
  EXPECT_EQ(folders.List.size(), 2u);
}

TEST_F(FolderModelTest, RemovingEntriesRenumbersNodesAndTags) {
  const int32_t c = AddDrive("C");
  for (int i = 0; i < 20; ++i) File(c, "f" + std::to_string(i), FC_ROOT);
  TTreeItemHandle group = folders.AddMyComputer();
  ASSERT_TRUE(folders.Add(group, 17));
  ASSERT_TRUE(folders.Add(group, 12));
  TTreeItemHandle n17 = tree.ChildByIndex(group, 0);
  files.DeleteFiles(10, 5);
  EXPECT_EQ(tree.Tag(n17), 12);
  ASSERT_EQ(folders.List.size(), 1u);
  EXPECT_EQ(folders.List[0].Id, 12);
  // The node whose own entry went leaves with its item.
  EXPECT_EQ(tree.ChildCount(group), 1);
}

TEST_F(FolderModelTest, CustomFolderShowsTheFoundFolderAtItsPath) {
  const int32_t c = AddDrive("C");
  TTreeItemHandle custom = folders.AddCustomFoldersRoot();
  const int32_t k = folders.AddCustomFolder(custom, "C:/Users/me/Pictures", cftPictures, -1, "Pictures", -1);
  ASSERT_EQ(k, 0);
  EXPECT_EQ(folders.AddCustomFolder(custom, "C:/Users/me/Pictures", cftPictures, -1, "Other", -1), 0);
  EXPECT_EQ(folders.AddCustomFolder(custom, "Q:/nowhere", cftFolder, -1, "", -1), -1);
  ASSERT_EQ(tree.Texts(custom), std::vector<std::string>{"Pictures"});
  const TCustomFolder& pics = folders.CustomFolders[0];
  EXPECT_EQ(files.GetCustomFolder(pics.FileIndex), 0);
  EXPECT_EQ(folders.CustomFoldersInDrive(c), 1);

  // The analysis of C finds the folder, with a deleted sub-folder.
  drives.Get(c)->Analysed = aiFull;
  Folder(c, "Users", FC_ROOT, 5);
  Folder(c, "me", 5, 6);
  Folder(c, "Pictures", 6, 7);
  Folder(c, "Holiday", 7, 8);
  Folder(c, "Old", 7, 9, true);
  const int32_t aNumber = File(c, "a.jpg", 7);
  TTreeItemHandle root = DriveNode(c);
  folders.FillDriveNodes(root);
  EXPECT_EQ(files.List[static_cast<size_t>(pics.FileIndex)].FileInfo.FirstCluster, 7);
  EXPECT_EQ(tree.Texts(pics.Item), (std::vector<std::string>{"Holiday", "Old"}));

  // The location of a.jpg seen through the custom folder is the folder's own path.
  const TFile aJpg = files.List[static_cast<size_t>(aNumber)];
  tree.selected = pics.Item;
  EXPECT_EQ(GetFolderPathOfFile(&tree, aJpg), "C:/Users/me/Pictures");
  EXPECT_EQ(GetFolderPathByNumber(&tree, pics.FileIndex), "C:/Users/me/Pictures");
  tree.selected = nullptr;
  EXPECT_EQ(GetFolderPathOfFile(&tree, aJpg), "C:/Users/me/Pictures");
  // The custom folder's root entry is no folder of the climb.
  EXPECT_EQ(GetParentFolders(aJpg).size(), 3u);

  // A new analysis clears C's found files: the custom folder's node stays
  // and loses the found folders it showed.
  files.Clear(c, false);
  EXPECT_EQ(tree.Texts(custom), std::vector<std::string>{"Pictures"});
  EXPECT_EQ(tree.ChildCount(folders.CustomFolders[0].Item), 0);
  EXPECT_GE(folders.CustomFolders[0].FileIndex, 0);
}

TEST_F(FolderModelTest, LanguageChangeRecaptionsSpecialFolderNodes) {
  const int32_t c = AddDrive("C");
  TTreeItemHandle root = DriveNode(c);
  Folder(c, "Lost and found", FC_ROOT, FC_LOST_AND_FOUND, true);
  Folder(c, "Plain", FC_ROOT, 5);
  folders.FillFolderNode(root);
  const std::vector<std::string> was = e_General;
  e_General[17] = "Verloren";
  files.UpdateLanguage();
  folders.UpdateLanguage();
  e_General = was;
  EXPECT_EQ(tree.Texts(root), (std::vector<std::string>{"Plain", "Verloren"}));
}

// --- location texts -----------------------------------------------------

TEST_F(FolderModelTest, LocationTexts) {
  const int32_t c = AddDrive("C");
  const int32_t disk = AddDrive("", dtPhysical);
  TDriveInfo part;
  part.Caption = "NTFS partition 1";
  part.DriveTypes = {dtVolume};
  part.IsSubDrive = true;
  const int32_t p = drives.Add(part);
  drives.Get(disk)->SubDrives = {p};

  TTreeItemHandle rc = DriveNode(c);
  TTreeItemHandle rdisk = DriveNode(disk, folders.AddPhysicalDrives());
  folders.AddParent("NTFS partition 1", p, FC_ROOT, 1, rdisk);

  const int32_t top = File(c, "top.jpg", FC_ROOT);
  Folder(c, "Photos", FC_ROOT, 5);
  Folder(c, "2024", 5, 6);
  Folder(c, "May", 6, 7);
  const int32_t deep = File(c, "deep.jpg", 7);
  const int32_t orphan = File(c, "orphan.jpg", 99);
  Folder(p, "DCIM", FC_ROOT, 5);
  Folder(p, "100CANON", 5, 6);
  const int32_t onPart = File(p, "IMG_1.JPG", 6);
  // Two folders that name each other as parent, as a damaged volume can.
  Folder(c, "loop1", 51, 50);
  Folder(c, "loop2", 50, 51);
  const int32_t looped = File(c, "looped.jpg", 50);

  struct Case {
    int32_t file;
    std::string want;
  };
  const std::vector<Case> cases = {
      {top, "C:/"},
      {deep, "C:/Photos/2024/May"},
      {onPart, "Disk/NTFS partition 1/DCIM/100CANON"},
      {orphan, ""},
      {looped, ""},
  };
  for (const Case& k : cases)
    EXPECT_EQ(GetFolderPathOfFile(&tree, files.List[static_cast<size_t>(k.file)]), k.want) << k.want;
  EXPECT_EQ(GetFolderPathByNumber(&tree, -5), "");

  const std::vector<int32_t> parents = GetParentFolders(files.List[static_cast<size_t>(deep)]);
  ASSERT_EQ(parents.size(), 3u);
  EXPECT_EQ(files.List[static_cast<size_t>(parents[0])].FileInfo.strName, "Photos");
  EXPECT_EQ(files.List[static_cast<size_t>(parents[2])].FileInfo.strName, "May");
  EXPECT_TRUE(GetParentFolders(files.List[static_cast<size_t>(top)]).empty());
  EXPECT_EQ(GetParentFolders(files.List[static_cast<size_t>(looped)]).size(), 2u);

  // The tree's own path of a folder stops at the group.
  folders.FillDriveNodes(rc);
  TTreeItemHandle photos = tree.ChildByIndex(rc, 0);
  EXPECT_EQ(GetTreeItemPath(&tree, photos, false), "C:/Photos");
  EXPECT_EQ(GetTreeItemPath(&tree, rc, false), "C:/");
  // The selected folder decides when the file lies in it.
  tree.selected = photos;
  EXPECT_EQ(GetFolderPathOfFile(&tree, files.List[static_cast<size_t>(deep)]), "C:/Photos/2024/May");
  const TFile inPhotos = files.List[static_cast<size_t>(File(c, "x.jpg", 5))];
  EXPECT_EQ(GetFolderPathOfFile(&tree, inPhotos), "C:/Photos");
}

TEST_F(FolderModelTest, FileNumberByPath) {
  const int32_t c = AddDrive("C");
  Folder(c, "Photos", FC_ROOT, 5);
  const int32_t a = File(c, "a.jpg", 5);
  File(c, "a.jpg", FC_ROOT);
  struct Case {
    std::string path;
    int32_t want;
  };
  const std::vector<Case> cases = {
      {"C:/Photos/a.jpg", a}, {"X:/Photos/a.jpg", a},  // the first part is the drive's own text
      {"C:/photos/a.jpg", -1}, {"C:/Photos/A.jpg", -1}, {"C:/Photos/b.jpg", -1},
      {"C:", -1},              {"", -1},                {"C:/Photos//a.jpg", a},
  };
  for (const Case& k : cases) {
    int32_t n = 77;
    EXPECT_EQ(GetFileNumberByPath(c, k.path, n), k.want >= 0) << k.path;
    EXPECT_EQ(n, k.want) << k.path;
  }
  int32_t n = 0;
  EXPECT_FALSE(GetFileNumberByPath(9, "C:/Photos", n));
  EXPECT_EQ(n, -1);
}

TEST(VolumeRelativePathTest, PathsBelowTheMountPoint) {
  const std::string dir = testkit::TempDir("rel");
  const std::string rel = VolumeRelativePath(dir);
  // The folder lies below the root of its own file system: the tail matches.
  ASSERT_FALSE(rel.empty());
  EXPECT_EQ(rel.front(), '/');
  EXPECT_EQ(dir.substr(dir.size() - rel.size()), rel);
  EXPECT_EQ(VolumeRelativePath("/"), "/");
  EXPECT_EQ(VolumeRelativePath("C:/not/here"), "C:/not/here");
}

}  // namespace

}  // namespace qmt_folders_test
