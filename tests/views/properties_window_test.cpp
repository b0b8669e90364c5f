// The properties window under the offscreen platform: which tabs each kind
// of object gets, one window at a time, OK, Reset and Cancel against the
// drive records, the number edits, the RAID tab's boxes and member moves,
// the file tab of drive entries, folders and files, and details that come
// after the window has gone.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <sys/stat.h>

#include <cstring>

#include "engine/e_uIcons.h"
#include "engine/uFunctionsUser.h"
#include "raid/e_uRaid.h"
#include "engine/e_uLanguage.h"
#include "tests/support/fat_fixture.h"
#include "tests/raid/md_superblock.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/testkit.h"
#include <gtest/gtest.h>
#include "tests/views/properties_testkit.h"
#include "views/hexviewer/ATBinHex.h"
#include "views/uFileView.h"

namespace qmt_properties_window_test {

namespace {

using propstest::PropertiesTest;

// Builds drive and file records in memory or from disk images, opens the properties window on
// them, works its widgets and actions directly, and compares the widgets and the stored records
// with expected values. MakeVolume, MakeDisk and AddRaid fill the current and default fields
// alike, so a test changes one side to make them differ. AddDrive returns the number by which
// Drive reads a record back and by which a disk lists its volumes, so volumes are added before
// disks that name them. Edits stay in the window until OK, so tests read the record before and
// after it.
TDriveInfo MakeVolume(const std::string& caption, TFileSystem fs = fsFAT32) {
  TDriveInfo d;
  d.Caption = caption;
  d.DriveTypes = {dtVolume};
  d.FileSystem = fs;
  d.DefaultSystem = fs;
  d.BytesPerSector = 512;
  d.DefaultBytesPerSector = 512;
  d.SectorsCount = 204800;
  d.DefaultSectorsCount = 204800;
  d.FirstSector = 2048;
  d.DefaultFirstSector = 2048;
  d.FATInfo.SectorsPerCluster = 8;
  d.DefaultSectorsPerCluster = 8;
  return d;
}

// The link between disk and volume lives on the disk: Volumes holds the registry numbers of the
// volumes lying on it, and a volume's own record names no disk. The size is 4194304 sectors of 512
// bytes, which is 2 GiB, current and default alike.
TDriveInfo MakeDisk(const std::string& caption, std::vector<int32_t> volumes = {}) {
  TDriveInfo d;
  d.Caption = caption;
  d.DriveTypes = {dtPhysical};
  d.BytesPerSector = 512;
  d.DefaultBytesPerSector = 512;
  d.SectorsCount = 1 << 22;
  d.DefaultSectorsCount = 1 << 22;
  d.Volumes = std::move(volumes);
  return d;
}

// Turns a volume or a disk into a RAID 5 record by adding dtRaid to the types it already has. A
// member count of 0 is allowed and leaves Disks empty for a caller that fills in its own list.
void AddRaid(TDriveInfo& d, int members, int64_t memberSize) {
  d.DriveTypes.Include(dtRaid);
  TRaidInfo& r = d.RaidInfo;
  r.RaidType = rt5;
  r.BlockOrder = rboLeftAsynchronous;
  r.BlockSize = 65536;
  r.DisksInGroup = members;
  r.BytesPerSector = 512;
  r.Status = rsGood;
  // Members are numbered from 100 and start at offset 0. Tests lean on these numbers: row 1 is
  // drive 101, and taking 99 from a number gives the one-based starting position.
  for (int i = 0; i < members; ++i) r.Disks.push_back({false, 100 + i, 0, memberSize});
  // The default is copied last, when the member list is complete. Copied before the loop it would
  // hold no members, and the default set would differ from the current one from the start.
  d.DefaultRaidInfo = r;
}

// ---- tabs -------------------------------------------------------------------------------

TEST_F(PropertiesTest, TabsFollowTheKindOfDrive) {
  const int32_t v2 = AddDrive(MakeVolume("two disks"));
  const int32_t v1 = AddDrive(MakeVolume("one disk"));
  const int32_t lone = AddDrive(MakeVolume("image"));
  TDriveInfo raidVolume = MakeVolume("raid volume");
  AddRaid(raidVolume, 3, 1 << 20);
  const int32_t rv = AddDrive(raidVolume);
  TDriveInfo lvm = MakeVolume("lvm", fsUnknown);
  lvm.DriveTypes.Include(dtLVM);
  const int32_t lv = AddDrive(lvm);
  // The LVM volume is listed on disk A like the others, so its case below proves that its disk is
  // left out by kind and not for want of a link.
  AddDrive(MakeDisk("disk A", {v2, v1, lv}));
  // A third disk that also claims v2. Being hidden it must not count, so v2 still expects two
  // disks, A and B.
  TDriveInfo hidden = MakeDisk("hidden", {v2});
  hidden.DriveTypes.Include(dtHidden);
  AddDrive(hidden);
  AddDrive(MakeDisk("disk B", {v2, rv}));
  TDriveInfo raidDisk = MakeDisk("raid disk");
  AddRaid(raidDisk, 4, 1 << 20);
  const int32_t rd = AddDrive(raidDisk);
  const int32_t plain = AddDrive(MakeDisk("plain disk"));
  TDriveInfo twoAndRaid = MakeVolume("two disks and raid");
  AddRaid(twoAndRaid, 3, 1 << 20);
  const int32_t tr = AddDrive(twoAndRaid);
  // Both disks are already registered, so the volume is added to their stored records afterwards.
  // It ends up on one plain disk and one RAID disk and carries RAID information itself, which
  // calls for the raid and physical tabs together.
  drives.Get(plain)->Volumes.push_back(tr);
  drives.Get(rd)->Volumes.push_back(tr);

  struct Case {
    const char* name;
    int32_t drive;
    std::vector<const char*> tabs;
    size_t disks;
  };
  const Case cases[] = {
      {"volume on two disks, hidden one left out", v2, {"hard", "physical", "system"}, 2},
      {"volume on one disk", v1, {"hard", "physical", "system"}, 1},
      {"volume without a disk", lone, {"hard", "system"}, 0},
      {"RAID volume on one disk", rv, {"hard", "raid", "physical", "system"}, 1},
      {"LVM volume is shown without its disks", lv, {"hard", "system"}, 0},
      {"RAID disk", rd, {"physical", "raid", "system"}, 1},
      {"plain disk", plain, {"physical", "system"}, 1},
      {"two disks and RAID information", tr, {"hard", "raid", "physical", "system"}, 2},
  };
  for (const Case& c : cases) {
    auto w = Open(ForDrive(Drive(c.drive)));
    // The tab pointers belong to this one window, so the map is built anew for each case. A tab
    // that is not in the map makes at() throw, so an unexpected page fails the test instead of
    // being passed over.
    const std::map<QWidget*, std::string> names{{w->tiHardDrive, "hard"}, {w->tiPhysicalDrive, "physical"},
                                                {w->tiRaid, "raid"},      {w->tiSystem, "system"},
                                                {w->tiFile, "file"},      {w->tiDetails, "details"},
                                                {w->tiAds, "ads"}};
    std::vector<std::string> shown, want(c.tabs.begin(), c.tabs.end());
    for (QWidget* t : w->ShownTabs()) shown.push_back(names.at(t));
    EXPECT_EQ(shown, want) << c.name;
    // Whatever set of tabs is shown, the window must start on the first of them.
    EXPECT_EQ(w->tcMain->currentIndex(), 0) << c.name;
    EXPECT_EQ(w->PhysicalDrives().size(), c.disks) << c.name;
  }
}

TEST_F(PropertiesTest, ComputerAndBadObjectsGetTheirTabs) {
  // A default-built TPropertiesInfo names no drive and no file, and that stands for the computer
  // itself: one system tab and a title of its own.
  TPropertiesInfo sys;
  auto w = Open(sys);
  ASSERT_EQ(w->ShownTabs().size(), 1u);
  EXPECT_EQ(w->ShownTabs()[0], w->tiSystem);
  EXPECT_EQ(w->windowTitle(), TextOf("s_Properties", 25));

  TPropertiesInfo noDrive;
  // The object says drive but DriveInfo is left as built. The window can still be constructed for
  // it and has no tab to show.
  noDrive.PropertiesObject = poDrive;
  EXPECT_TRUE(Open(noDrive)->ShownTabs().empty());
  TPropertiesInfo badFile;
  badFile.PropertiesObject = poFile;
  // No file was added in this test, so number 3 points past the list. The window comes up without
  // tabs, and ShowPropertiesWindow reports false for the same object.
  badFile.FileNumber = 3;
  EXPECT_TRUE(Open(badFile)->ShownTabs().empty());
  EXPECT_FALSE(ShowPropertiesWindow(badFile, true));
}

TEST_F(PropertiesTest, SystemListShowsVolumesOrDisksButNoHiddenOrMountedOnes) {
  const int32_t v = AddDrive(MakeVolume("C"));
  TDriveInfo hiddenVolume = MakeVolume("H");
  hiddenVolume.DriveTypes.Include(dtHidden);
  AddDrive(hiddenVolume);
  const int32_t disk = AddDrive(MakeDisk("disk", {v}));
  TDriveInfo image = MakeDisk("image");
  image.DriveTypes.Include(dtMounted);
  AddDrive(image);
  auto w = Open(TPropertiesInfo{});
  // The list starts with volumes. The hidden volume H was registered too, so a list of exactly one
  // number shows that it was filtered out.
  EXPECT_EQ(w->fvSystemDrives->Items(), std::vector<int32_t>{v});
  // The label works as a switch: a mouse click on it refills the same list with disks. The mounted
  // image is a disk record as well and must stay out.
  QTest::mouseClick(w->lblSystemPhysicalDrives, Qt::LeftButton);
  EXPECT_EQ(w->fvSystemDrives->Items(), std::vector<int32_t>{disk});
}

TEST_F(PropertiesTest, ASecondWindowIsRefusedWhileOneIsOpen) {
  const int32_t v = AddDrive(MakeVolume("C"));
  // Starts as true, so the test also fails if the OnShown hook is not run and the inner call is
  // not made.
  bool second = true;
  // The hook runs while the outer ShowPropertiesWindow call is still in progress, which is the
  // moment when a second call has to be turned away. Cancelling at the end closes the outer
  // window, lets that call return and gives it the result false.
  PropertiesHooks().OnShown = [&](TfProperties* w) {
    EXPECT_EQ(OpenPropertiesWindow(), w);
    second = ShowPropertiesWindow(ForDrive(Drive(v)), true);
    w->actCancelExecute();
  };
  EXPECT_FALSE(ShowPropertiesWindow(ForDrive(Drive(v)), true));
  EXPECT_FALSE(second);
  // Closing must also clear the pointer to the open window, otherwise the next call would be
  // refused as a second one.
  EXPECT_EQ(OpenPropertiesWindow(), nullptr);
  // Closed, the next call opens one again; OK gives true.
  PropertiesHooks().OnShown = [](TfProperties* w) { w->actOkExecute(); };
  EXPECT_TRUE(ShowPropertiesWindow(ForDrive(Drive(v)), true));
}

// ---- OK, Reset, Cancel ----------------------------------------------------------------------

TEST_F(PropertiesTest, WithoutEditingOkChangesNothingAndShowsTwins) {
  const int32_t v = AddDrive(MakeVolume("C"));
  // The false asks for a window without editing. Each input then gives way to a read-only field
  // that shows the same value as text.
  auto w = Open(ForDrive(Drive(v)), false);
  EXPECT_TRUE(w->cmbHardFileSystem->isHidden());
  EXPECT_FALSE(w->edHardFileSystemReadOnly->isHidden());
  EXPECT_EQ(w->edHardFileSystemReadOnly->text(), "FAT32");
  EXPECT_EQ(w->edHardSectorsCountReadOnly->text().toStdString(), FormatNumber(204800));
  // The input is hidden but still exists, so text is forced into it from code. OK has to ignore
  // it, end as Rejected and leave the 204800 sectors alone.
  w->edHardSectorsCount->setText("5");
  w->actOkExecute();
  EXPECT_EQ(w->result(), QDialog::Rejected);
  EXPECT_EQ(Drive(v)->SectorsCount, 204800);
}

TEST_F(PropertiesTest, OkWhileAnAnalysisRunsRefusesOnlyChanges) {
  struct Case {
    const char* name;
    std::function<void(TfProperties&)> act;
    bool refused;
    int64_t sectors;
    TFileSystem fs;
  };
  const Case cases[] = {
      {"typed into the sector count", [](TfProperties& w) {
         // Real key events append a digit to 204800, so the edit takes the same path as a user's
         // typing. Of the three cases this is the one that changes the layout of the volume, and
         // the one refused during an analysis.
         w.edHardSectorsCount->setFocus();
         QTest::keyClick(w.edHardSectorsCount, Qt::Key_End);
         QTest::keyClicks(w.edHardSectorsCount, "7");
       }, true, 204800, fsFAT32},
      {"nothing changed", [](TfProperties&) {}, false, 204800, fsFAT32},
      {"file system box alone", [](TfProperties& w) { Choose(w.cmbHardFileSystem, fsExFAT); }, false, 204800,
       fsExFAT},
  };
  for (const Case& c : cases) {
    const int32_t v = AddDrive(MakeVolume(c.name));
    auto w = Open(ForDrive(Drive(v)));
    // The flag is raised after the window is open and lowered right after OK, so each case opens
    // its window with no analysis running. Clearing the messages here leaves those that the case
    // itself causes.
    AnalyseRunning = true;
    messages.clear();
    c.act(*w);
    w->actOkExecute();
    AnalyseRunning = false;
    EXPECT_EQ(w->result() == QDialog::Accepted, !c.refused) << c.name;
    EXPECT_EQ(messages.size(), c.refused ? 1u : 0u) << c.name;
    // A refusal gives exactly one message and keeps the record as it was. The two other cases
    // finish as Accepted in silence, the file system choice being written even while the analysis
    // runs.
    if (c.refused) {
      EXPECT_EQ(messages.front(), TextOf("s_Properties", 49)) << c.name;
    }
    EXPECT_EQ(Drive(v)->SectorsCount, c.sectors) << c.name;
    EXPECT_EQ(Drive(v)->FileSystem, c.fs) << c.name;
  }
}

TEST_F(PropertiesTest, ABadValueKeepsTheWindowOpenAndTheRecordWhole) {
  TDriveInfo d = MakeVolume("reiser", fsReiserFS);
  d.ReiserFSInfo.BlockSize = 4096;
  const int32_t v = AddDrive(d);
  auto w = Open(ForDrive(Drive(v)));
  // The box counts sectors, the record bytes: 4096 / 512 = 8. Going back, 128 sectors make 128 *
  // 512 = 65536 bytes, which is refused for ReiserFS, and 16 make 8192, which is taken.
  EXPECT_EQ(w->cmbHardSectorsPerCluster->currentData().toLongLong(), 8);
  ASSERT_TRUE(Choose(w->cmbHardSectorsPerCluster, 128));  // 65536-byte blocks
  // This value is valid by itself. It is edited together with the bad block size to show that OK
  // writes all fields or none: the record must still say 2048 after the refusal.
  w->edHardFirstSector->setText("4096");
  w->actOkExecute();
  EXPECT_NE(w->result(), QDialog::Accepted);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].contains("65536")) << messages[0].toStdString();
  EXPECT_EQ(Drive(v)->ReiserFSInfo.BlockSize, 4096);
  EXPECT_EQ(Drive(v)->FirstSector, 2048);
  // A fitting value then goes through.
  ASSERT_TRUE(Choose(w->cmbHardSectorsPerCluster, 16));
  // The same window is used again, and the first sector typed before the refusal is still in its
  // edit, so 4096 reaches the record now without being typed anew.
  w->actOkExecute();
  EXPECT_EQ(w->result(), QDialog::Accepted);
  EXPECT_EQ(Drive(v)->ReiserFSInfo.BlockSize, 8192);
  EXPECT_EQ(Drive(v)->FirstSector, 4096);
}

TEST_F(PropertiesTest, ResetShowsTheDefaultsAndCancelLeavesEveryRecord) {
  // The current values are moved away from the defaults that MakeVolume set, so that each field
  // Reset touches visibly changes: NTFS back to FAT32, 63 to 2048, 4096 to 512.
  TDriveInfo d = MakeVolume("C");
  d.FileSystem = fsNTFS;
  d.FirstSector = 63;
  d.SectorsCount = 1000;
  d.BytesPerSector = 4096;
  const int32_t v = AddDrive(d);
  // The disk lists the volume, so its page belongs to the same window. Reset and OK therefore act
  // on two records, and both are checked.
  const int32_t disk = AddDrive(MakeDisk("disk", {v}));
  Drive(disk)->BytesPerSector = 4096;
  Drive(disk)->SectorsCount = 77;
  auto w = Open(ForDrive(Drive(v)));
  EXPECT_EQ(w->edHardFirstSector->text(), "63");
  w->actResetExecute();
  EXPECT_EQ(w->cmbHardFileSystem->currentData().toInt(), fsFAT32);
  EXPECT_EQ(w->edHardFirstSector->text().toStdString(), FormatNumber(2048));
  EXPECT_EQ(w->cmbHardBytesPerSector->currentData().toInt(), 512);
  // Showing the defaults does not count as an edit of the user's, yet OK after Reset must still
  // write them, as the second window below shows.
  EXPECT_FALSE(w->PropertiesChanged());
  // The records keep the user's values until OK.
  EXPECT_EQ(Drive(v)->FileSystem, fsNTFS);
  EXPECT_EQ(Drive(v)->FirstSector, 63);
  EXPECT_EQ(Drive(v)->BytesPerSector, 4096);
  EXPECT_EQ(Drive(disk)->SectorsCount, 77);
  w->actCancelExecute();
  EXPECT_EQ(Drive(v)->FileSystem, fsNTFS);
  EXPECT_EQ(Drive(disk)->BytesPerSector, 4096);

  // Reset then OK writes the defaults.
  auto again = Open(ForDrive(Drive(v)));
  again->actResetExecute();
  again->actOkExecute();
  EXPECT_EQ(Drive(v)->FileSystem, fsFAT32);
  EXPECT_EQ(Drive(v)->FirstSector, 2048);
  EXPECT_EQ(Drive(disk)->SectorsCount, 1 << 22);

  // No Reset while an analysis runs.
  AnalyseRunning = true;
  // With 5 in the record and 2048 as the default, an edit still showing 5 proves that Reset did
  // nothing beyond its message.
  Drive(v)->FirstSector = 5;
  auto busy = Open(ForDrive(Drive(v)));
  busy->actResetExecute();
  EXPECT_EQ(busy->edHardFirstSector->text(), "5");
  EXPECT_EQ(messages.back(), TextOf("s_Properties", 49));
}

// ---- the volume and disk tabs ------------------------------------------------------------------

TEST_F(PropertiesTest, SectorSizeBoxesShowOddAndZeroSizes) {
  struct Case {
    int32_t bps;
    std::vector<qlonglong> items;
    qlonglong selected;
  };
  // The box offers 512 and 4096. An odd size such as 2048 is put after them, zero goes in front,
  // and a size already offered is not listed twice. The record's own size is the one selected in
  // each case.
  for (const Case& c : {Case{2048, {512, 4096, 2048}, 2048}, Case{0, {0, 512, 4096}, 0},
                        Case{4096, {512, 4096}, 4096}}) {
    TDriveInfo d = MakeVolume("v", fsExt4);
    d.BytesPerSector = c.bps;
    d.SectorsCount = 0;  // nothing for the readers to complete
    d.ExtXInfo.BlockSize = 4096;
    const int32_t v = AddDrive(d);
    auto w = Open(ForDrive(Drive(v)));
    EXPECT_EQ(Values(w->cmbHardBytesPerSector), c.items) << c.bps;
    EXPECT_EQ(w->cmbHardBytesPerSector->currentData().toLongLong(), c.selected) << c.bps;
    // With 0 bytes per sector the 4096-byte block cannot be expressed in sectors, so the box has
    // no selection. OK must take that as nothing to write and not as a block size of 0.
    if (c.bps == 0) {
      // No sector size, no sectors per block; OK writes no block size.
      EXPECT_EQ(w->cmbHardSectorsPerCluster->currentIndex(), -1);
      w->actOkExecute();
      EXPECT_EQ(Drive(v)->ExtXInfo.BlockSize, 4096u);
    }
  }
}

TEST_F(PropertiesTest, UnknownVolumeOffersZeroAndTakesFat32) {
  const int32_t v = AddDrive(MakeVolume("raw", fsUnknown));
  auto w = Open(ForDrive(Drive(v)));
  EXPECT_EQ(w->cmbHardFileSystem->itemData(0).toInt(), fsUnknown);
  EXPECT_EQ(w->cmbHardFileSystem->currentIndex(), 0);
  // The record holds 8 sectors per cluster from MakeVolume, but for an unknown file system the box
  // starts at 0. The user has to give both the file system and the cluster size.
  EXPECT_EQ(w->cmbHardSectorsPerCluster->currentData().toLongLong(), 0);
  EXPECT_FALSE(w->lblHardSectorsPerCluster->isHidden());
  ASSERT_TRUE(Choose(w->cmbHardFileSystem, fsFAT32));
  ASSERT_TRUE(Choose(w->cmbHardSectorsPerCluster, 8));
  w->actOkExecute();
  EXPECT_EQ(Drive(v)->FileSystem, fsFAT32);
  EXPECT_EQ(Drive(v)->FATInfo.SectorsPerCluster, 8);

  // For an LVM volume the cluster field is hidden, so OK takes the file system alone. The 8
  // expected at the end is the value MakeVolume put there.
  TDriveInfo lvm = MakeVolume("lvm", fsUnknown);
  lvm.DriveTypes.Include(dtLVM);
  const int32_t l = AddDrive(lvm);
  auto lw = Open(ForDrive(Drive(l)));
  EXPECT_TRUE(lw->lblHardSectorsPerCluster->isHidden());
  ASSERT_TRUE(Choose(lw->cmbHardFileSystem, fsFAT32));
  lw->actOkExecute();
  EXPECT_EQ(Drive(l)->FileSystem, fsFAT32);
  EXPECT_EQ(Drive(l)->FATInfo.SectorsPerCluster, 8);  // untouched
}

// An unallocated entry the user declares FAT32 is then named after what it
// holds, with the label its reader finds, where the drive page shows it.
TEST_F(PropertiesTest, AnUnallocatedEntrySetToFat32TakesItsCaption) {
  const std::string img = testkit::FatImage(32, 512);  // mkfs.vfat -n QMTEST
  struct stat st {};
  ASSERT_EQ(::stat(img.c_str(), &st), 0);
  TDriveInfo d = MakeVolume(FormatLanguageText(LanguageText(e_Drives, 23), 0), fsUnknown);
  // The record needs the image's path, because the caption is made from the label that is read out
  // of the volume itself.
  d.Drive = img;
  d.DriveTypes.Include(dtMounted);
  d.ReceivedType = rtByUnallocatedSpace;
  d.FirstSector = d.DefaultFirstSector = 0;
  // The image is one bare volume, so it starts at sector 0 and its length is the file size divided
  // by 512. The defaults get the same values, so the file system is the one thing the user
  // changes.
  d.SectorsCount = d.DefaultSectorsCount = st.st_size / 512;
  const int32_t v = AddDrive(d);
  int changed = 0;
  // Counts notices for this drive alone. Exactly one is expected, so a caption announced twice
  // fails as surely as one not announced.
  drives.OnCaptionChanged = [&](int32_t n, const std::string&) { changed += n == v; };
  auto w = Open(ForDrive(Drive(v)));
  ASSERT_TRUE(Choose(w->cmbHardFileSystem, fsFAT32));
  w->actOkExecute();
  EXPECT_EQ(Drive(v)->FileSystem, fsFAT32);
  // The caption says FAT although the record says FAT32, and the label follows in brackets.
  EXPECT_EQ(Drive(v)->Caption, FormatLanguageText(LanguageText(e_Drives, 14), "FAT") + " (QMTEST)");
  EXPECT_EQ(changed, 1);
  auto again = Open(ForDrive(Drive(v)));
  EXPECT_EQ(again->windowTitle(), FormatText(TextOf("s_Properties", 0), {QString::fromStdString(Drive(v)->Caption)}));
  // The handler refers to the local counter and drive number, and must be taken out before they go
  // out of scope.
  drives.OnCaptionChanged = nullptr;
}

// A FAT32 volume found by hand in an unallocated area: the user gives its
// file system and first sector and leaves the length and the cluster size
// as they were. The volume's boot sector then bounds the length and gives
// the cluster size, and the page shows the volume's own size and free space.
TEST_F(PropertiesTest, AVolumePlacedByHandTakesItsLengthAndClusterSizeFromItsHeader) {
  const std::string img = testkit::TempDir("props_by_hand") + "/disk.img";
  // The 49 MiB image has a volume starting at sector 2048, which is 1 MiB in. Its 40960 blocks of
  // 1 KiB make 81920 sectors, at one sector per cluster. Removing the file first makes truncate
  // give zeros and not the remains of an earlier run.
  ASSERT_TRUE(testkit::Run("rm -f " + img + " && truncate -s 49M " + img + " && mkfs.vfat -F 32 -s 1 --offset 2048 " +
                           img + " 40960 >/dev/null 2>&1"));
  // The suffix @@1M makes mtools read at the volume's offset. The tr call keeps the digits alone,
  // since mdir prints the number in spaced groups that stoll would read no further than the first
  // of.
  const std::string listing =
      testkit::Capture("MTOOLS_SKIP_CHECK=1 mdir -i " + img + "@@1M :: 2>/dev/null | grep 'bytes free' | tr -dc 0-9");
  ASSERT_FALSE(listing.empty());
  const int64_t mtoolsFree = std::stoll(listing);
  const struct {
    const char* length;  // typed over the area's length; empty keeps it
    int64_t sectors;
  } cases[] = {{"", 81920}, {"50000", 50000}};
  // With the length left alone, the area's 100352 sectors are cut down to the 81920 of the boot
  // sector. A typed 50000 lies below that bound and is kept as it is.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    TDriveInfo d = MakeVolume(FormatLanguageText(LanguageText(e_Drives, 23), 0), fsUnknown);
    d.Drive = img;
    d.IsSubDrive = true;
    d.ReceivedType = rtByUnallocatedSpace;
    d.FirstSector = d.DefaultFirstSector = 0;
    d.SectorsCount = d.DefaultSectorsCount = 49 * 2048;
    // MakeVolume sets 8 here. Zero stands for a size not known yet, so the 1 expected after OK can
    // come from nowhere but the volume's header.
    d.FATInfo.SectorsPerCluster = d.DefaultSectorsPerCluster = 0;
    const int32_t v = AddDrive(d);
    auto w = Open(ForDrive(Drive(v)));
    ASSERT_TRUE(Choose(w->cmbHardFileSystem, fsFAT32));
    // Choosing FAT32 does not fill in a cluster size by itself. The box stays at 0, and it is OK
    // that looks into the boot sector.
    EXPECT_EQ(w->cmbHardSectorsPerCluster->currentData().toLongLong(), 0);
    w->edHardFirstSector->setText("2048");
    if (*c.length) w->edHardSectorsCount->setText(c.length);
    w->actOkExecute();
    EXPECT_EQ(Drive(v)->FileSystem, fsFAT32);
    EXPECT_EQ(Drive(v)->FirstSector, 2048);
    EXPECT_EQ(Drive(v)->SectorsCount, c.sectors);
    EXPECT_EQ(Drive(v)->FATInfo.SectorsPerCluster, 1);
    // A second window on the same record shows what was stored and worked out on OK, not what was
    // left in the first window's fields.
    auto again = Open(ForDrive(Drive(v)));
    EXPECT_EQ(again->edHardSize->text(), QString::fromStdString(SizeToTextWithBytes(c.sectors * 512)));
    EXPECT_EQ(again->edHardClusterSize->text(), QString::fromStdString(SizeToTextWithBytes(512)));
    // mtools counts the free space of the whole volume, so its figure is compared when the volume
    // has its full length and not when it was shortened by hand.
    if (!*c.length) {
      EXPECT_EQ(again->edHardFree->text(), QString::fromStdString(SizeToTextWithBytes(mtoolsFree)));
    }
  }
}

TEST_F(PropertiesTest, Ext4BlockSizeTakesTheOldSectorSize) {
  TDriveInfo d = MakeVolume("ext", fsExt4);
  d.ExtXInfo.BlockSize = 1024;
  const int32_t v = AddDrive(d);
  auto w = Open(ForDrive(Drive(v)));
  EXPECT_EQ(w->lblHardSectorsPerCluster->text(), TextOf("s_Properties", 60));
  // The record's 1024-byte block is shown as 1024 / 512 = 2 sectors.
  EXPECT_EQ(w->cmbHardSectorsPerCluster->currentData().toLongLong(), 2);
  // Both boxes change at once, and the block size is counted with the sector size from before the
  // edit: 8 * 512 = 4096. With the new size it would come to 8 * 4096 = 32768.
  ASSERT_TRUE(Choose(w->cmbHardBytesPerSector, 4096));
  ASSERT_TRUE(Choose(w->cmbHardSectorsPerCluster, 8));
  w->actOkExecute();
  EXPECT_EQ(Drive(v)->ExtXInfo.BlockSize, 4096u);
  EXPECT_EQ(Drive(v)->BytesPerSector, 4096);
}

TEST_F(PropertiesTest, SectorEditsTakeDigitsAndSwallowLetters) {
  const int32_t v = AddDrive(MakeVolume("C"));
  auto w = Open(ForDrive(Drive(v)));
  w->show();
  w->edHardFirstSector->clear();
  w->edHardFirstSector->setFocus();
  // Of these seven characters the letter, the minus and the space are dropped and 4096 remains.
  // Backspace then removes one digit, and OK stores the 409 that is left.
  QTest::keyClicks(w->edHardFirstSector, "4x0-9 6");
  EXPECT_EQ(w->edHardFirstSector->text(), "4096");
  EXPECT_TRUE(w->PropertiesChanged());
  QTest::keyClick(w->edHardFirstSector, Qt::Key_Backspace);
  EXPECT_EQ(w->edHardFirstSector->text(), "409");
  w->actOkExecute();
  EXPECT_EQ(Drive(v)->FirstSector, 409);
}

TEST_F(PropertiesTest, ADiskChooserOnlyForAVolumeOnTwoDisks) {
  const int32_t v = AddDrive(MakeVolume("spanned"));
  const int32_t a = AddDrive(MakeDisk("disk A", {v}));
  const int32_t b = AddDrive(MakeDisk("disk B", {v}));
  Drive(b)->Serial = "SER-B";
  auto w = Open(ForDrive(Drive(v)));
  // With two disks to choose from, the page offers a chooser and shows the disk's values
  // read-only, although the window was opened for editing. A disk opened by itself is the reverse:
  // no chooser, and an editable sector count.
  EXPECT_FALSE(w->cmbPhysicalName->isHidden());
  EXPECT_TRUE(w->edPhysicalSectorsCount->isHidden());
  EXPECT_FALSE(w->edPhysicalSectorsCountReadOnly->isHidden());
  // Index 1 is disk B, the second one registered. The serial number on the page has to follow the
  // choice.
  w->cmbPhysicalName->setCurrentIndex(1);
  EXPECT_EQ(w->edPhysicalSerialNumber->text(), "SER-B");
  EXPECT_EQ(w->fvPhysicalDrives->Items().size(), 1u);

  auto one = Open(ForDrive(Drive(a)));
  EXPECT_TRUE(one->cmbPhysicalName->isHidden());
  EXPECT_FALSE(one->edPhysicalSectorsCount->isHidden());
  // Disk A was given no serial number, and the field then shows a text from the language table in
  // its place.
  EXPECT_EQ(one->edPhysicalSerialNumber->text(), TextOf("s_Properties", 4));

  TDriveInfo image = MakeDisk("image");
  image.DriveTypes.Include(dtMounted);
  auto mounted = Open(ForDrive(Drive(AddDrive(image))));
  EXPECT_TRUE(mounted->fvPhysicalDrives->isHidden());
}

// A virtual disk's notes stand beside those of opening it: the parent a
// qcow2 overlay (as qemu-img makes it, over a raw base in another folder)
// was read over, or the parent refused with its reason.
TEST_F(PropertiesTest, AVirtualDiskShowsWhichParentItWasReadOver) {
  const std::string dir = testkit::TempDir("vmnotes");
  // The parent path is stored relative to the overlay's folder b. The second parent has to exist
  // while qemu-img makes the overlay, which takes its size from it, and is deleted afterwards so
  // that opening finds it missing.
  ASSERT_TRUE(testkit::Run("cd " + testkit::ShellQuote(dir) +
                           " && mkdir a b && mkfs.vfat -C a/base.raw 4096 >/dev/null && cp a/base.raw a/gone.raw"
                           " && qemu-img create -q -f qcow2 -b ../a/base.raw -F raw b/c.qcow2"
                           " && qemu-img create -q -f qcow2 -b ../a/gone.raw -F raw b/lost.qcow2 && rm a/gone.raw"));
  struct Case {
    const char* file;
    std::string note;
    bool disk;
  };
  const std::vector<Case> cases = {
      {"b/c.qcow2", dir + "/b/c.qcow2: parent " + dir + "/a/base.raw", false},
      {"b/lost.qcow2", dir + "/b/lost.qcow2: parent ../a/gone.raw refused: not found", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int32_t n = drives.Mount(dir + "/" + c.file, false);
    ASSERT_GE(n, 0);
    ASSERT_TRUE(Drive(n)->DriveTypes.Has(dtVM));
    // A disk holding a bare volume shows them on the volume's page, one
    // read as nothing on its disk page.
    auto w = Open(ForDrive(Drive(n)));
    // The page that carries the notes depends on what the mount found: with a disk to show it is
    // the disk page, otherwise the volume page. Each case states which one it expects, so a change
    // of page does not go unnoticed.
    const bool disk = !w->PhysicalDrives().empty();
    EXPECT_EQ(disk, c.disk);
    QLabel* notes = disk ? w->edPhysicalNotes : w->edHardNotes;
    EXPECT_FALSE(notes->isHidden());
    EXPECT_FALSE((disk ? w->lblPhysicalNotes : w->lblHardNotes)->isHidden());
    // Each note stands whole on a line of its own, wrapped rather than cut
    // at the field's edge.
    EXPECT_TRUE(notes->wordWrap());
    // rfind with position 0 tests whether a line begins with the note. More text may follow on
    // that line, but nothing may stand before it.
    const QStringList lines = notes->text().split('\n');
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const QString& l) { return l.toStdString().rfind(c.note, 0) == 0; }))
        << notes->text().toStdString();
  }
}

// An md set that left a member out names it in its notes by its whole
// path: a path of no spaces or hyphens, as a recovery tool's scratch folder
// names it, is wrapped where it must be rather than cut at the field's edge.
TEST_F(PropertiesTest, ASetNamesTheMembersItLeftOutWhole) {
  const std::string dir = testkit::TempDir("leftout") + "/qmhist_seed_1734423311_md_raid5_stale_member_case";
  ASSERT_TRUE(testkit::Run("mkdir -p " + dir + " && mkfs.vfat -C " + dir + "/now.img 24576 >/dev/null && mkfs.vfat -C " +
                           dir + "/was.img 24576 >/dev/null"));
  // The current set, and member 2 as it was three updates before.
  for (const auto& [source, events] : {std::pair<std::string, uint64_t>{"now", 5}, {"was", 2}}) {
    const std::vector<uint8_t> src = testkit::ReadFile(dir + "/" + source + ".img");
    const stripe::Layout l = stripe::Make({rt5, rboLeftSynchronous, 3, 0, 65536, "raid5"}, src);
    mdgen::Set set;
    set.raidDisks = 3;
    set.dataBytes = l.memberSize;
    for (int i = 0; i < 3; ++i) {
      // Takes members 0 and 1 from the current volume and member 2 from the older one. For "now"
      // the row i == 2 is skipped, for "was" the rows 0 and 1 are, so each member file is written
      // once.
      if ((source == "was") != (i == 2)) continue;
      const mdgen::Bytes img = mdgen::MemberImage(set, {i, i, {}, events}, l.members[size_t(i)]);
      testkit::WriteFile(dir + "/member" + std::to_string(i) + ".img", img.data(), img.size());
    }
  }
  // mdadm reads the generated superblock first, so an error in the generator shows up here and not
  // as a puzzling result from the mount.
  ASSERT_TRUE(testkit::Run("mdadm --examine " + dir + "/member2.img | grep -q 'Events : 2'"));
  ASSERT_TRUE(drives.Mount(std::vector<std::string>{dir + "/member0.img", dir + "/member1.img", dir + "/member2.img"}));
  // The number of the assembled set is not known in advance, so the registry is searched for it.
  // It stays at -1 when the mount made no set.
  int32_t raid = -1;
  for (int32_t n = 0; n < drives.Count(); ++n)
    if (drives.IsRaidPhysical(n)) raid = n;
  ASSERT_GE(raid, 0);
  ASSERT_EQ(Drive(raid)->RaidInfo.LeftOut.size(), 1u);

  auto w = Open(ForDrive(Drive(raid)));
  // The geometry checks below need a finished layout, so the window is shown and its pending
  // events are handled before anything is measured.
  w->show();
  QApplication::processEvents();
  QLabel* notes = w->edPhysicalNotes;
  ASSERT_FALSE(notes->isHidden());
  const std::string member = dir + "/member2.img";
  EXPECT_NE(notes->text().toStdString().find(member + " (role 2, events 2) is older than the set"), std::string::npos)
      << notes->text().toStdString();
  // Every line the label draws lies inside it, and the label inside the
  // window.
  const QRect inWindow(notes->mapTo(w.get(), QPoint(0, 0)), notes->size());
  EXPECT_LE(inWindow.right(), w->width()) << "the notes reach past the window's edge";
  // Measures the text as it wraps within the label's inner rectangle. A piece too long to break
  // would make the result wider than that rectangle, which is how text cut at the edge is found.
  EXPECT_LE(notes->fontMetrics().boundingRect(notes->contentsRect(), Qt::TextWordWrap, notes->text()).width(),
            notes->contentsRect().width());
  if (qEnvironmentVariableIsSet("QM_SCREENSHOT_DIR"))
    w->grab().save(qEnvironmentVariable("QM_SCREENSHOT_DIR") + "/properties-not-opened.png");
}

TEST_F(PropertiesTest, FreeSpaceAboveTheSizeShowsUnknown) {
  struct Case {
    int64_t free;
    bool picture;
  };
  // The volume holds 204800 * 512 = 104857600 bytes. Free space of -1 is unknown, 1 MiB fits, and
  // 1 TiB is more than the volume has. The picture of used space is drawn for the value that fits,
  // and the text field takes its place for the others.
  for (const Case& c : {Case{-1, false}, Case{1 << 20, true}, Case{int64_t(1) << 40, false}}) {
    TDriveInfo d = MakeVolume("C");
    d.aFreeSize = c.free;
    auto w = Open(ForDrive(Drive(AddDrive(d))));
    EXPECT_EQ(!w->imgHardUsed->isHidden(), c.picture) << c.free;
    EXPECT_EQ(!w->edHardUsed->isHidden(), !c.picture) << c.free;
  }
}

// ---- RAID ----------------------------------------------------------------------------------------

// A member is named as the drive page names it: never by the registry's
// own drive string (a volume's letter, a disk's enumeration number, which
// need not be the number its caption shows).
TEST_F(PropertiesTest, MembersAreNamedByTheirCaptions) {
  TDriveInfo disk = MakeDisk("Disk 2 (2 GB)");
  // The drive string says 1 while the caption says Disk 2, and below the volume has D as its drive
  // string, so a name taken from the wrong field cannot pass.
  disk.Drive = "1";
  const int32_t other = AddDrive(disk);
  TDriveInfo d = MakeVolume("pool (Btrfs)");
  d.Drive = "D";
  AddRaid(d, 0, 0);
  // The three ways a member can stand in the list: the volume itself, marked true with number -1,
  // another registered drive, and the number 999, which no record has.
  d.RaidInfo.Disks = {{true, -1, 0, 1 << 20}, {false, other, 1 << 20, 1 << 20}, {false, 999, 0, 0}};
  // AddRaid copied the defaults while the list was still empty, so they are copied again now that
  // the members are in.
  d.DefaultRaidInfo = d.RaidInfo;
  auto w = Open(ForDrive(Drive(AddDrive(d))));
  const struct {
    const char* name;
    int32_t row;
    QString text;
  } cases[] = {{"the volume itself", 0, "pool (Btrfs)"},
               {"a member on another disk", 1, "Disk 2 (2 GB)"},
               {"a member not found", 2, TextOf("e_Raid", 16)}};
  ASSERT_EQ(w->RaidDisks().size(), 3u);
  for (const auto& c : cases) {
    QString text;
    bool bold = false;
    // Asks the list's own data callback for column 0 of a row, so the text is checked as the view
    // would get it, without drawing anything.
    w->fvRaidDrives->OnGetData(c.row, 0, bold, text);
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST_F(PropertiesTest, MembersMoveUpAndDownAsTheSelectionSays) {
  TDriveInfo d = MakeDisk("raid");
  AddRaid(d, 5, 1 << 20);
  const int32_t r = AddDrive(d);
  auto w = Open(ForDrive(Drive(r)));
  // Turns drive numbers 100 to 104 into 1 to 5, so that an order can be read off directly.
  const auto order = [&] {
    std::vector<int32_t> o;
    for (const auto& m : w->RaidDisks()) o.push_back(m.DriveNumber - 99);
    return o;
  };
  w->fvRaidDrives->SetSelectedItems({0});
  EXPECT_FALSE(w->actRaidUp->isEnabled());
  // The action is called although it is disabled. It must check the selection itself, since moving
  // row 0 up would reach before the start of the list.
  w->actRaidUpExecute();
  EXPECT_EQ(order(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  w->fvRaidDrives->SetSelectedItems({4});
  EXPECT_FALSE(w->actRaidDown->isEnabled());
  w->fvRaidDrives->SetSelectedItems({2});
  EXPECT_TRUE(w->actRaidUp->isEnabled());
  w->actRaidUpExecute();
  EXPECT_EQ(order(), (std::vector<int32_t>{1, 3, 2, 4, 5}));
  // The selection travels with the member, from row 2 to row 1. That is why Down, called next
  // without a new selection, brings back the starting order.
  EXPECT_EQ(w->fvRaidDrives->SelectedItems(), std::vector<int32_t>{1});
  EXPECT_TRUE(w->PropertiesChanged());
  w->actRaidDownExecute();
  EXPECT_EQ(order(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  w->actRaidUpExecute();
  w->actOkExecute();
  ASSERT_EQ(Drive(r)->RaidInfo.Disks.size(), 5u);
  // The last Up leaves the order 1, 3, 2, 4, 5, so row 1 holds member 3, which is drive 99 + 3 =
  // 102. The status was rsGood before the move.
  EXPECT_EQ(Drive(r)->RaidInfo.Disks[1].DriveNumber, 102);
  EXPECT_EQ(Drive(r)->RaidInfo.Status, rsUnknown);  // changed by the user
}

TEST_F(PropertiesTest, MemberEditNeedsTheDialogAndRecountsTheSize) {
  TDriveInfo d = MakeDisk("raid");
  AddRaid(d, 4, 16 << 20);
  // The sector count is made to agree with the members first, so the later comparison shows a
  // recount and not a mismatch that was there from the start.
  d.SectorsCount = TRaid::GetSize(d.RaidInfo) / 512;
  const int32_t r = AddDrive(d);
  {
    auto w = Open(ForDrive(Drive(r)));
    // Here no dialog hook is installed, so editing stays disabled even though a member is
    // selected.
    w->fvRaidDrives->SetSelectedItems({1});
    EXPECT_FALSE(w->actRaidEdit->isEnabled());
  }
  // Stands in for the member dialog: it gets the drive of the selected row, 101 for row 1, changes
  // offset and size through its references and returns true for OK. It is installed before the
  // window below is opened.
  PropertiesHooks().RaidDiskOptions = [](int32_t drive, int64_t& offset, int64_t& size) {
    EXPECT_EQ(drive, 101);
    offset = 4096;
    size = 8 << 20;
    return true;
  };
  auto w = Open(ForDrive(Drive(r)));
  w->fvRaidDrives->SetSelectedItems({1});
  EXPECT_TRUE(w->actRaidEdit->isEnabled());
  w->actRaidEditExecute();
  EXPECT_EQ(w->RaidDisks()[1].Offset, 4096);
  w->actOkExecute();
  EXPECT_EQ(Drive(r)->RaidInfo.Disks[1].Size, 8 << 20);
  // The member shrank from 16 MiB to 8 MiB, so the sector count is worked out again from the set
  // as it was stored.
  EXPECT_EQ(Drive(r)->SectorsCount, TRaid::GetSize(Drive(r)->RaidInfo) / 512);

  // A block size alone keeps the sector count.
  const int64_t sectors = Drive(r)->SectorsCount;
  auto again = Open(ForDrive(Drive(r)));
  ASSERT_TRUE(Choose(again->cmbRaidBlockSize, 131072));
  again->actOkExecute();
  EXPECT_EQ(Drive(r)->RaidInfo.BlockSize, 131072);
  EXPECT_EQ(Drive(r)->SectorsCount, sectors);
}

TEST_F(PropertiesTest, BlockOrderSeparatorsCannotBeChosen) {
  TDriveInfo d = MakeDisk("raid");
  AddRaid(d, 4, 1 << 20);
  auto w = Open(ForDrive(Drive(AddDrive(d))));
  const int before = w->cmbRaidBlockOrder->currentIndex();
  int separator = -1;
  // Separators are entries whose data is -1. With several of them the loop ends on the last, and
  // any one will do for the test.
  for (int i = 0; i < w->cmbRaidBlockOrder->count(); ++i)
    if (w->cmbRaidBlockOrder->itemData(i).toLongLong() == -1) separator = i;
  ASSERT_GE(separator, 0) << "RAID 5 offers its orders in groups";
  // A selection set from code can land on an entry that the mouse could not pick. The box has to
  // go back to the order it had, without the attempt being counted as a change.
  w->cmbRaidBlockOrder->setCurrentIndex(separator);
  EXPECT_EQ(w->cmbRaidBlockOrder->currentIndex(), before);
  EXPECT_FALSE(w->PropertiesChanged());
}

TEST_F(PropertiesTest, ALevelChangeRefillsItsBoxes) {
  TDriveInfo d = MakeDisk("raid");
  AddRaid(d, 4, 1 << 20);
  auto w = Open(ForDrive(Drive(AddDrive(d))));
  EXPECT_TRUE(w->sbRaidRotateParity->isEnabled());
  EXPECT_FALSE(w->cmbRaidParityGroupOffset->isEnabled());
  // Each level enables its own boxes: RAID 5 the parity rotation but not the parity group offset,
  // RAID 50 the offset and the group size, and RAID 0, which has no parity, neither rotation nor
  // offset.
  ASSERT_TRUE(Choose(w->cmbRaidType, rt50));
  EXPECT_TRUE(w->cmbRaidParityGroupOffset->isEnabled());
  EXPECT_TRUE(w->cmbRaidDisksInGroup->isEnabled());
  ASSERT_TRUE(Choose(w->cmbRaidType, rt0));
  EXPECT_FALSE(w->sbRaidRotateParity->isEnabled());
  EXPECT_FALSE(w->cmbRaidParityGroupOffset->isEnabled());
  EXPECT_TRUE(w->PropertiesChanged());
}

TEST_F(PropertiesTest, StorageSpacesGeometryGoesToEverySegmentWithoutMemberActions) {
  TDriveInfo d = MakeVolume("space", fsNTFS);
  AddRaid(d, 3, 1 << 20);
  d.DriveTypes.Include(dtWSS);
  // Two segments as they are built by default, holding none of the RAID values from AddRaid. OK
  // must copy the whole geometry into each, so the level is checked too although the user changed
  // the block size alone.
  d.WSSInfo.Segments.resize(2);
  const int32_t s = AddDrive(d);
  auto w = Open(ForDrive(Drive(s)));
  // A middle row is selected, from which an ordinary set could move a member either way. The
  // disabled actions therefore come from the kind of volume and not from the row.
  w->fvRaidDrives->SetSelectedItems({1});
  EXPECT_FALSE(w->actRaidUp->isEnabled());
  EXPECT_FALSE(w->actRaidDown->isEnabled());
  EXPECT_FALSE(w->actRaidEdit->isEnabled());
  ASSERT_TRUE(Choose(w->cmbRaidBlockSize, 262144));
  w->actOkExecute();
  for (const auto& seg : Drive(s)->WSSInfo.Segments) {
    EXPECT_EQ(seg.Raid.BlockSize, 262144);
    EXPECT_EQ(seg.Raid.RaidType, rt5);
  }
}

TEST_F(PropertiesTest, DiskSectorSizeGoesIntoTheRaidRecord) {
  TDriveInfo d = MakeDisk("raid");
  AddRaid(d, 4, 1 << 20);
  const int32_t r = AddDrive(d);
  auto w = Open(ForDrive(Drive(r)));
  // A RAID disk keeps its sector size twice, in the drive record and in its RAID record. One
  // choice on the disk page must reach both, or the two would disagree.
  ASSERT_TRUE(Choose(w->cmbPhysicalBytesPerSector, 4096));
  w->actOkExecute();
  EXPECT_EQ(Drive(r)->RaidInfo.BytesPerSector, 4096);
  EXPECT_EQ(Drive(r)->BytesPerSector, 4096);
}

TEST_F(PropertiesTest, ZfsLayoutIsShownReadOnly) {
  TDriveInfo d = MakeDisk("pool");
  AddRaid(d, 3, 1 << 20);
  // The window is opened for editing as in the other tests. It is the manufacturer that makes the
  // level show as plain text, and OK must leave the 4096-byte block size as it was.
  d.RaidInfo.Manufacturer = rmZFS;
  d.RaidInfo.BlockSize = 4096;
  const int32_t r = AddDrive(d);
  auto w = Open(ForDrive(Drive(r)));
  EXPECT_TRUE(w->cmbRaidType->isHidden());
  EXPECT_FALSE(w->edRaidType->isHidden());
  w->actOkExecute();
  EXPECT_EQ(Drive(r)->RaidInfo.BlockSize, 4096);
}

// ---- file tabs ------------------------------------------------------------------------------------

int32_t AddFile(TFiles& files, const std::string& name, bool folder, int64_t size, int32_t drive,
                int32_t icon = -1) {
  TFile f;
  f.FileInfo.strName = name;
  f.FileInfo.blnFolder = folder;
  f.FileInfo.aSize = size;
  // The size as found is kept beside the current one. Reset reads it, and a new size typed by the
  // user must not overwrite it.
  f.FileInfo.DefaultSize = size;
  f.FileInfo.aDriveNumber = drive;
  f.FileInfo.FirstCluster = 5;
  f.FileInfo.IconIndex = icon;
  files.List.push_back(f);
  // The index in the list is the file number that ForFile and the details callbacks use.
  return static_cast<int32_t>(files.List.size() - 1);
}

TPropertiesInfo ForFile(int32_t n, PDriveInfo d) {
  TPropertiesInfo i;
  i.PropertiesObject = poFile;
  i.FileNumber = n;
  i.DriveInfo = d;
  i.Location = "C/DCIM";
  return i;
}

TEST_F(PropertiesTest, FileTabsOfADriveRootAFolderAndAFile) {
  const int32_t v = AddDrive(MakeVolume("C"));
  StandardIcons.DiskNormal = 41;
  // The entry differs from the folder below in its name and its icon. Its icon index 41 equals
  // StandardIcons.DiskNormal set just above, and it is shown with a drive's type text, the other
  // with a folder's.
  const int32_t root = AddFile(files, "C", true, 0, v, 41);
  const int32_t folder = AddFile(files, "DCIM", true, 0, v);
  const int32_t photo = AddFile(files, "a.jpg", false, 12345, v);

  auto r = Open(ForFile(root, Drive(v)));
  EXPECT_EQ(r->edFileType->text(), TextOf("e_Drives", 6));
  EXPECT_TRUE(r->lblFileOnDisk->isHidden());
  EXPECT_TRUE(r->btnFileSize->isHidden());

  auto f = Open(ForFile(folder, Drive(v)));
  EXPECT_EQ(f->edFileType->text(), TextOf("e_General", 6));
  EXPECT_TRUE(f->edFileSize->isHidden());
  EXPECT_TRUE(f->btnReset->isHidden());
  EXPECT_EQ(f->ShownTabs(), std::vector<QWidget*>{f->tiFile});

  auto p = Open(ForFile(photo, Drive(v)));
  EXPECT_EQ(p->ShownTabs(), (std::vector<QWidget*>{p->tiFile, p->tiDetails}));
  EXPECT_FALSE(p->btnFileSize->isHidden());
  EXPECT_FALSE(p->btnReset->isHidden());
  EXPECT_EQ(p->edFileStatus->text(), TextOf("e_Files", 0));
  EXPECT_EQ(p->windowTitle(), FormatText(TextOf("s_Properties", 0), {"a.jpg"}));
  // Six rows come from the window itself, with no details hook installed. Answers that arrive
  // later are added to these.
  EXPECT_EQ(p->DetailItems().size(), 6u);
}

// The last access shows as the file system records it: FAT the day alone,
// most others day and time, and one that keeps none shows no field at all.
TEST_F(PropertiesTest, TheLastAccessShowsAsTheFileSystemRecordsIt) {
  const TDateTime accessed = 45000.75;  // 2023-03-15 18:00
  const struct {
    TFileSystem fs;
    const char* want;  // "" for a hidden field
  } cases[] = {{fsFAT32, "2023-03-15"}, {fsExFAT, "2023-03-15"},  {fsNTFS, "2023-03-15 18:00"},
               {fsExt4, "2023-03-15 18:00"}, {fsBtrfs, ""}, {fsHikvisionFS, ""}};
  for (const auto& c : cases) {
    const int32_t v = AddDrive(MakeVolume("V", c.fs));
    const int32_t f = AddFile(files, "a.jpg", false, 100, v);
    files.List[static_cast<size_t>(f)].FileInfo.TimeStamp.dtAccessed = accessed;
    auto p = Open(ForFile(f, Drive(v)));
    if (*c.want) {
      EXPECT_FALSE(p->edFileAccessed->isHidden()) << c.fs;
      // The prefix alone would also accept a FAT date with a time after it. The length check
      // closes that gap: a bare date has 10 characters, so the text is longer than that just where
      // a time is wanted.
      EXPECT_TRUE(p->edFileAccessed->text().startsWith(QLatin1String(c.want)))
          << c.fs << " " << p->edFileAccessed->text().toStdString();
      EXPECT_EQ(p->edFileAccessed->text().size() > 10, std::strlen(c.want) > 10) << c.fs;
    } else {
      EXPECT_TRUE(p->edFileAccessed->isHidden()) << c.fs;
    }
  }
}

// A FAT32 card made by mkfs.vfat and mtools: the free space is what the
// FAT leaves free in the data area (mtools reads the same), and a file takes
// whole clusters on disk.
TEST_F(PropertiesTest, Fat32FreeSpaceAndTheSizeOnDiskCountClusters) {
  const std::string dir = testkit::TempDir("props_fat32");
  const std::string img = dir + "/card.img";
  // 3218 bytes do not fill a whole number of 512-byte clusters: six hold 3072 bytes, so a seventh
  // is needed, and the size on disk must differ from the file size.
  std::vector<uint8_t> bytes(3218);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  testkit::WriteFile(dir + "/a.bin", bytes.data(), bytes.size());
  ASSERT_TRUE(testkit::Run("export MTOOLS_SKIP_CHECK=1; rm -f " + img + " && truncate -s 40M " + img +
                           " && mkfs.vfat -F 32 -s 1 -n PHOTOS " + img + " >/dev/null && mcopy -i " + img + " " +
                           dir + "/a.bin ::/A.BIN"));
  const std::string listing = testkit::Capture("MTOOLS_SKIP_CHECK=1 mdir -i " + img + " :: | grep 'bytes free' | tr -dc 0-9");
  ASSERT_FALSE(listing.empty());
  const int64_t mtoolsFree = std::stoll(listing);

  TDriveInfo d;
  d.Drive = img;
  d.SectorsCount = 40 * 2048;
  d.DriveTypes = {dtVolume, dtMounted};
  const int32_t v = AddDrive(d);
  // Reading the volume fills in the file system, the start of the data area and the free space.
  // The record held a path, a length and its types until now.
  ASSERT_TRUE(services.fat().RecogniseVolume(Drive(v)));
  ASSERT_EQ(Drive(v)->FileSystem, fsFAT32);
  EXPECT_EQ(Drive(v)->aFreeSize, mtoolsFree);
  // A bound that does not depend on mtools: free space cannot be more than the sectors from the
  // start of the data area to the end of the volume.
  EXPECT_LE(Drive(v)->aFreeSize, (Drive(v)->SectorsCount - Drive(v)->FATInfo.DataFirstSector) * 512);
  auto w = Open(ForDrive(Drive(v)));
  EXPECT_EQ(w->edHardFree->text(), QString::fromStdString(SizeToTextWithBytes(mtoolsFree)));

  AnalyseRunning = true;
  general.AnalyseSystem(v);
  AnalyseRunning = false;
  int32_t file = -1;
  for (size_t i = 0; i < files.List.size(); ++i)
    if (QString::fromStdString(files.List[i].FileInfo.strName).compare(QStringLiteral("a.bin"), Qt::CaseInsensitive) == 0)
      file = static_cast<int32_t>(i);
  ASSERT_GE(file, 0);
  ASSERT_EQ(files.List[static_cast<size_t>(file)].FileInfo.aSize, 3218);
  auto p = Open(ForFile(file, Drive(v)));
  EXPECT_EQ(p->edFileOnDisk->text(), QString::fromStdString(SizeToTextWithBytes(3584)));  // 7 clusters of 512
}

// A card imaged whole may run past its volume: the free space still ends
// where the volume ends, as mtools counts it.
TEST_F(PropertiesTest, Fat32FreeSpaceEndsWithTheVolumeNotTheImage) {
  const struct {
    // In the second case the 40 MiB volume is followed by 8 MiB that do not belong to it. Counting
    // those as free would give more than mtools reports.
    int volumeMiB, imageMiB, clusterSectors;
  } cases[] = {{40, 40, 1}, {40, 48, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.imageMiB) + "/" + std::to_string(c.clusterSectors));
    const std::string img = testkit::TempDir("props_fat32_free" + std::to_string(c.imageMiB)) + "/card.img";
    ASSERT_TRUE(testkit::Run("rm -f " + img + " && truncate -s " + std::to_string(c.imageMiB) + "M " + img +
                             " && mkfs.vfat -F 32 -s " + std::to_string(c.clusterSectors) + " " + img + " " +
                             std::to_string(c.volumeMiB * 1024) + " >/dev/null 2>&1"));
    const std::string listing =
        testkit::Capture("MTOOLS_SKIP_CHECK=1 mdir -i " + img + " :: 2>/dev/null | grep 'bytes free' | tr -dc 0-9");
    ASSERT_FALSE(listing.empty());
    const int64_t mtoolsFree = std::stoll(listing);
    TDriveInfo d;
    d.Drive = img;
    // The record gets the length of the image, 48 * 2048 = 98304 sectors, while the volume has
    // 81920. Recognising it must leave this length alone and still count free space up to the
    // volume's end.
    d.SectorsCount = int64_t{c.imageMiB} * 2048;
    const int32_t v = AddDrive(d);
    ASSERT_TRUE(services.fat().RecogniseVolume(Drive(v)));
    ASSERT_EQ(Drive(v)->FileSystem, fsFAT32);
    EXPECT_EQ(Drive(v)->SectorsCount, d.SectorsCount);
    EXPECT_EQ(Drive(v)->aFreeSize, mtoolsFree);
    auto w = Open(ForDrive(Drive(v)));
    EXPECT_EQ(w->edHardFree->text(), QString::fromStdString(SizeToTextWithBytes(mtoolsFree)));
  }
}

TEST_F(PropertiesTest, ANewSizeIsTypedAppliedAndWrittenOnOk) {
  const int32_t v = AddDrive(MakeVolume("C"));
  const int32_t n = AddFile(files, "a.jpg", false, 12345, v);
  auto w = Open(ForFile(n, Drive(v)));
  w->show();
  // The size is plain text until this button brings up the edit in its place.
  w->btnFileSizeClick();
  ASSERT_FALSE(w->edFileSizeEdit->isHidden());
  w->edFileSizeEdit->clear();
  QTest::keyClicks(w->edFileSizeEdit, "5k00");
  EXPECT_EQ(w->edFileSizeEdit->text(), "500");
  // Return applies the number and closes the edit, not the window. The new size is then shown as
  // text, and the file record changes with OK.
  QTest::keyClick(w->edFileSizeEdit, Qt::Key_Return);
  EXPECT_TRUE(w->edFileSizeEdit->isHidden());
  EXPECT_EQ(w->edFileSize->text().toStdString(), SizeToTextWithBytes(500));
  w->actOkExecute();
  EXPECT_EQ(files.List[size_t(n)].FileInfo.aSize, 500);
  EXPECT_EQ(files.List[size_t(n)].FileInfo.DefaultSize, 12345);

  // Reset shows the size as found; OK writes it back.
  auto again = Open(ForFile(n, Drive(v)));
  again->actResetExecute();
  // The edit goes back to 12345 from DefaultSize, although 500 was stored as the current size in
  // the meantime.
  EXPECT_EQ(again->edFileSizeEdit->text().toStdString(), FormatNumber(12345));
  again->actOkExecute();
  EXPECT_EQ(files.List[size_t(n)].FileInfo.aSize, 12345);
}

TEST_F(PropertiesTest, DetailsGoInFrontAndNeverReachAClosedWindow) {
  const int32_t v = AddDrive(MakeVolume("C"));
  const int32_t n = AddFile(files, "a.jpg", false, 100, v);
  // Keeps the callbacks the window hands out, so the test decides when an answer arrives, even
  // after the window is gone.
  std::vector<TPropertiesDetailsReceiver> receivers;
  PropertiesHooks().RequestDetails = [&](int32_t file, TPropertiesDetailsReceiver r) {
    EXPECT_EQ(file, n);
    receivers.push_back(std::move(r));
  };
  TDetails details(2);
  details[0].Caption = "Image";
  details[0].Items = {{"Width", "640"}, {"Height", "480"}};
  details[1].Caption = "Camera";
  details[1].Items = {{"Make", "Test"}};
  {
    auto w = Open(ForFile(n, Drive(v)));
    ASSERT_EQ(receivers.size(), 1u);
    // An answer carrying another file's number must be dropped, so the count stays at the window's
    // own six rows.
    receivers[0](n + 1, details);  // another file's answer
    EXPECT_EQ(w->DetailItems().size(), 6u);
    receivers[0](n, details);
    // Six rows of the window plus two from Image and one from Camera make nine. The new groups
    // stand in front and the window's own group comes last.
    EXPECT_EQ(w->DetailItems().size(), 9u);
    const auto& groups = w->fvDetails->Groups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].Text, "Image");
    EXPECT_EQ(groups[1].Text, "Camera");
    EXPECT_EQ(groups[2].Text, TextOf("s_Properties", 53));
  }
  // The window is gone: a late answer finds nothing (a sanitizer build
  // would report any write into the freed window).
  receivers[0](n, details);
  SUCCEED();
}

// The window manager cuts a title that does not fit beside the frame's
// buttons: the window is as wide as its title needs.
TEST_F(PropertiesTest, TheWindowIsWideEnoughForItsTitle) {
  const int32_t v = AddDrive(MakeVolume("Unallocated space 0 on the second card reader of the hub", fsUnknown));
  auto w = Open(ForDrive(Drive(v)));
  const QString title = w->windowTitle();
  ASSERT_TRUE(title.contains(QStringLiteral("second card reader"))) << title.toStdString();
  // The 100 pixels on top of the text leave room for the frame's buttons. The caption is long so
  // that the title, and not the tabs, decides the width.
  EXPECT_GE(w->width(), w->fontMetrics().horizontalAdvance(title) + 100);
  w->tcMain->setCurrentIndex(w->tcMain->count() - 1);
  w->tcMain->setCurrentIndex(0);
  EXPECT_GE(w->width(), w->fontMetrics().horizontalAdvance(title) + 100) << "a tab change keeps it";
}

// Streams as the NTFS reader would give them, for a file of a fresh volume.
class StreamsTest : public PropertiesTest {
 protected:
  std::unique_ptr<TfProperties> OpenWithStreams(const TADSDynArray& streams) {
    const int32_t v = AddDrive(MakeVolume("N", fsNTFS));
    const int32_t n = AddFile(files, "a.jpg", false, 100, v);
    // The NTFS reader's stream function is replaced for as long as it takes to open the window and
    // then put back. This works because the window reads the streams while it opens; one that read
    // them on a tab change would miss the given ones.
    const auto saved = drives.Readers[fsNTFS].FillADS;
    drives.Readers[fsNTFS].FillADS = [streams](const TFile&, TADSDynArray& out) { out = streams; };
    auto w = Open(ForFile(n, Drive(v)));
    drives.Readers[fsNTFS].FillADS = saved;
    return w;
  }
};

// The window opens as wide as its streams tab needs and stays put when that
// tab is opened: resized on the switch, it moved under the pointer.
TEST_F(StreamsTest, TheStreamsTabLeavesTheWindowWhereItIsAndTheCaptionFollows) {
  // Row 0 is marked as a system attribute and row 1 is a named data stream. That difference
  // decides which rows the list shows before and after the box is ticked.
  auto w = OpenWithStreams({{0x10, 72, true, "$STANDARD_INFORMATION", ""}, {0x80, 100, false, "$DATA", "alpha"}});
  ASSERT_EQ(w->ShownTabs().back(), w->tiAds);
  EXPECT_EQ(w->width(), 700);
  w->show();
  // Gives the event loop time to finish showing and placing the window, so the geometry saved next
  // is the settled one. The later waits let any unwanted resize take effect before the comparison.
  QTest::qWait(50);
  const QRect before = w->geometry();
  w->tcMain->setCurrentWidget(w->tiAds);
  QTest::qWait(50);
  EXPECT_EQ(w->geometry(), before);
  w->tcMain->setCurrentWidget(w->tiFile);
  QTest::qWait(50);
  EXPECT_EQ(w->geometry(), before);
  EXPECT_EQ(w->windowTitle(), FormatText(TextOf("s_Properties", 0), {"a.jpg"}));
  // System attributes only when ticked.
  EXPECT_EQ(w->fvAds->Items(), std::vector<int32_t>{1});
  w->cbAdsSystem->setChecked(true);
  EXPECT_EQ(w->fvAds->Items().size(), 2u);
  // The tick is kept in the shared settings and not just in this window.
  EXPECT_TRUE(Settings.SystemAttributes);
}

// A stream shorter than one character of the chosen encoding (one byte
// under UTF-16) shows nothing, but its pane keeps the size it had.
TEST_F(StreamsTest, TheBytePaneKeepsItsSizeForAStreamShorterThanACharacter) {
  // Under UTF-16 a character takes at least two bytes, so the one-byte stream in row 0 has nothing
  // to show, while the 5000 bytes in row 1 fill the pane.
  auto w = OpenWithStreams({{0x80, 1, false, "$DATA", "one"}, {0x80, 5000, false, "$DATA", "long"}});
  w->show();
  w->tcMain->setCurrentWidget(w->tiAds);
  QTest::qWait(50);
  // The long stream is selected first and the pane's height measured with it. The later steps
  // change one thing at a time, first the encoding and then the stream, and compare with that
  // height.
  w->fvAds->SetSelectedItems({1});
  QTest::qWait(50);
  const int pane = w->bhADS->height();
  EXPECT_GT(pane, w->spAds->height() / 3) << "the byte pane gets a fair share";
  int utf16 = -1;
  // Stops at the first encoding whose name contains UTF-16. If there is none, the index stays at
  // -1 and the assertion below ends the test.
  for (int i = 0; i < w->cmbAdsEncoding->count() && utf16 < 0; ++i)
    if (w->cmbAdsEncoding->itemText(i).contains(QStringLiteral("UTF-16"))) utf16 = i;
  ASSERT_GE(utf16, 0);
  w->cmbAdsEncoding->setCurrentIndex(utf16);
  QTest::qWait(50);
  EXPECT_EQ(w->bhADS->height(), pane) << "a long stream under UTF-16";
  w->fvAds->SetSelectedItems({0});
  QTest::qWait(50);
  EXPECT_EQ(w->bhADS->height(), pane) << "one byte under UTF-16";
  w->fvAds->SetSelectedItems({1});
  QTest::qWait(50);
  EXPECT_EQ(w->bhADS->height(), pane) << "back to the long stream";
}

}  // namespace

}  // namespace qmt_properties_window_test
