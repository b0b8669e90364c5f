// The options menu and the drive commands: which commands show on which page
// and when they may run, view and sort kept in step with the drive page, an
// image mounted from the command line or a second start, and disks that come
// and go while the program runs.
#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uFolders.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "engine/e_uServices.h"
#include "kit/uLanguage.h"
#include "shell/uMain.h"
#include "shell/uCreateVirtualPartition.h"
#include "shell/uFindPartitions.h"
#include "shell/uFindPartitionsOptions.h"
#include "shell/uFindPartitionsResults.h"
#include "shell/uMasterChooseDrive.h"
#include "shell/uProgramInstance.h"
#include "views/uProperties.h"
#include <gtest/gtest.h>
#include "tests/support/testkit.h"
#include "views/inner/uInnerView.h"
#include "views/uDiskView.h"
#include "views/uFileView.h"
#include "fake_devices.h"
#include "window_test.h"

#include <unistd.h>

namespace qmt_main_actions_test {

namespace {

// The body answers a modal window from inside its loop, once it shows.
void WhileModal(std::function<void()> body) {
  QTimer::singleShot(0, [body]() {
    if (QApplication::activeModalWidget()) body();
    else WhileModal(body);
  });
}

class MainActionsTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    AnswerMessages();
    ClearTexts();
    ASSERT_TRUE(scratch.isValid());
  }
  void TearDown() override {
    SetMountImageDialogHook(nullptr);
    TWindowTest::TearDown();
  }
  // The window on the drive page, with one disk of the test's.
  std::unique_ptr<TfMain> DrivePageWindow() {
    auto w = std::make_unique<TfMain>(languages);
    drives.Clear();
    TDriveInfo disk;
    disk.Caption = "Test disk";
    disk.Drive = "/nonexistent/disk.img";
    disk.DriveTypes.Include(dtPhysical);
    disk.SectorsCount = 2048;
    disk.BytesPerSector = 512;
    physical = drives.Add(disk);
    w->NextClick();
    EXPECT_EQ(w->ActivePage(), wpChooseDrive);
    return w;
  }
  TfrmMasterChooseDrive* Page(TfMain& w) { return w.FrameAs<TfrmMasterChooseDrive>(wpChooseDrive); }
  // A small image file; its path.
  QString Image(const QString& name) {
    const QString path = scratch.path() + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1 << 20, '\0'));
    return path;
  }
  // Serves events for ms milliseconds.
  static void Serve(int ms) { QTest::qWait(ms); }

  TEngineServices services;
  TDrives& drives = services.drives();
  TFolders& folders = services.folders();
  QTemporaryDir scratch;
  int32_t physical = -1;
};

TEST_F(MainActionsTest, DriveCommandsShowOnlyOnTheDrivePageAndNeverDoNothing) {
  auto w = std::make_unique<TfMain>(languages);
  const std::vector<QAction*> driveCommands = {w->actRefreshDrives, w->actAddCustomFolder, w->actCreateImage,
                                               w->actMountImage, w->actFindPartitions, w->actCloseDisk};
  ASSERT_EQ(w->ActivePage(), wpWelcome);
  for (QAction* a : driveCommands) EXPECT_FALSE(a->isVisible()) << a->objectName().toStdString();
  EXPECT_FALSE(w->ViewMenu()->menuAction()->isVisible());
  EXPECT_FALSE(w->SortMenu()->menuAction()->isVisible());
  EXPECT_FALSE(w->LanguageMenu()->menuAction()->isVisible());
  EXPECT_TRUE(w->actAbout->isVisible());
  EXPECT_TRUE(w->actCommunity->isVisible());

  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  for (QAction* a : driveCommands) EXPECT_TRUE(a->isVisible()) << a->objectName().toStdString();
  EXPECT_TRUE(w->ViewMenu()->menuAction()->isVisible());
  EXPECT_TRUE(w->LanguageMenu()->menuAction()->isVisible());
  // The captions come from the language file.
  EXPECT_EQ(w->actRefreshDrives->text(), TextOf("Main", 7));
  EXPECT_EQ(w->actMountImage->text(), TextOf("Main", 3));
  // Commands whose windows this program does not have are there, disabled:
  // none of them may be clicked to no effect.
  for (QAction* a : {w->actCreateImage})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  EXPECT_TRUE(w->actProperties->isEnabled());
  // An analysis file can always be loaded; one is saved only once a drive
  // has been analysed.
  EXPECT_TRUE(w->actLoadAnalysisInfo->isEnabled());
  EXPECT_FALSE(w->actSaveAnalysisInfo->isEnabled());
  // The partition search needs a chosen drive; none is chosen yet.
  EXPECT_FALSE(w->actFindPartitions->isEnabled());
  // The maker's pages are not set: no help and no feedback to open.
  EXPECT_FALSE(w->actHelp->isEnabled());
  EXPECT_FALSE(w->actFeedback->isVisible());
  // The same actions sit in the drive page's own menu.
  EXPECT_TRUE(Page(*w)->PopupMenu()->actions().contains(w->actRefreshDrives));
}

TEST_F(MainActionsTest, CloseDiskFollowsTheChosenEntry) {
  auto w = DrivePageWindow();
  const int32_t mounted = drives.Mount(Image("card.img").toStdString(), true);
  ASSERT_GE(mounted, 0);
  folders.CustomFolders.push_back(TCustomFolder{cftFolder, scratch.path().toStdString(), "Pictures", -1, -1, nullptr});
  Page(*w)->UpdateItems();
  const struct {
    const char* name;
    std::function<void(TfrmMasterChooseDrive&)> choose;
    bool close, next;
  } cases[] = {
      {"a disk of the computer", [&](TfrmMasterChooseDrive& p) { p.SelectDrive(physical); }, false, true},
      {"a mounted image", [&](TfrmMasterChooseDrive& p) { p.SelectDrive(mounted); }, true, true},
      {"a custom folder", [&](TfrmMasterChooseDrive& p) { p.SelectCustomFolder(0); }, false, true},
  };
  for (const auto& c : cases) {
    c.choose(*Page(*w));
    EXPECT_EQ(w->actCloseDisk->isEnabled(), c.close) << c.name;
    EXPECT_EQ(w->NextButton()->isEnabled(), c.next) << c.name;
    // Triggered anyway (a shortcut, the page's "." key): only a closable
    // drive asks, and closes on OK.
    messages.clear();
    const int32_t before = drives.Count();
    w->actCloseDisk->setEnabled(true);
    w->actCloseDisk->trigger();
    EXPECT_EQ(messages.size(), c.close ? 1 : 0) << c.name;
    EXPECT_EQ(drives.Count(), c.close ? before - 1 : before) << c.name;
  }
}

// The descriptors of this process open on the file.
int OpenHandlesOn(const QString& path) {
  int n = 0;
  const QString target = QFileInfo(path).canonicalFilePath();
  for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System))
    if (QFileInfo(fd.symLinkTarget()).canonicalFilePath() == target) ++n;
  return n;
}

// A closed image is the user's again at once (to move, delete or write
// to): no layer keeps it open after Close disk, without another image
// being read first.
TEST_F(MainActionsTest, CloseDiskLetsGoOfTheImageFile) {
  auto w = DrivePageWindow();
  const QString image = Image("closed.img");
  const int32_t mounted = drives.Mount(image.toStdString(), true);
  ASSERT_GE(mounted, 0);
  Page(*w)->UpdateItems();
  Page(*w)->SelectDrive(mounted);
  std::vector<uint8_t> sector(512);
  General->ReadSectors(drives.Get(mounted)->Drive, 0, 1, sector.data(), 512);
  EXPECT_GT(OpenHandlesOn(image), 0) << "mounting and reading opened it";
  messages.clear();
  w->actCloseDisk->trigger();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_LT(drives.Count(), mounted + 1);
  EXPECT_EQ(OpenHandlesOn(image), 0);
}

TEST_F(MainActionsTest, CreateImageOnlyForADriveWhoseSectorsCanBeCopied) {
  auto w = DrivePageWindow();
  TDriveInfo pool;
  pool.Caption = "tank";
  pool.DriveTypes = {dtVolume, dtRaid, dtRaidZ};
  pool.FileSystem = fsZFS;
  pool.SectorsCount = 4096;
  const int32_t raidz = drives.Add(pool);
  TDriveInfo none;
  none.Caption = "Empty";
  none.Drive = "/nonexistent/empty.img";
  none.DriveTypes = {dtVolume, dtMounted};
  const int32_t empty = drives.Add(none);
  Page(*w)->UpdateItems();
  const struct {
    const char* name;
    int32_t drive;
    bool image;
  } cases[] = {{"a disk", physical, true}, {"a RAID-Z pool", raidz, false}, {"a drive of no sectors", empty, false}};
  for (const auto& c : cases) {
    Page(*w)->SelectDrive(c.drive);
    EXPECT_EQ(w->actCreateImage->isEnabled(), c.image) << c.name;
  }
}

TEST_F(MainActionsTest, PropertiesOpenForTheChosenEntryOrTheComputer) {
  auto w = DrivePageWindow();
  const int32_t mounted = drives.Mount(Image("card.img").toStdString(), true);
  ASSERT_GE(mounted, 0);
  Page(*w)->UpdateItems();
  std::vector<TPropertiesObject> opened;
  std::vector<PDriveInfo> shown;
  PropertiesHooks().OnShown = [&](TfProperties* p) {
    opened.push_back(p->PropertiesInfo().PropertiesObject);
    shown.push_back(p->PropertiesInfo().DriveInfo);
    p->actCancelExecute();
  };
  Page(*w)->FileView()->ClearSelection();
  w->actProperties->trigger();
  Page(*w)->SelectDrive(mounted);
  w->actProperties->trigger();
  // A special folder listed before any analysis has no entry in the found
  // files yet: its properties are the folder's own, not the computer's.
  drives.Get(mounted)->DriveLetter = "q:";
  folders.CustomFolders.push_back(TCustomFolder{cftPictures, "q:\\Pictures", "Pictures", -1, -1, nullptr});
  Page(*w)->UpdateItems();
  Page(*w)->SelectCustomFolder(0);
  QString caption, type, location;
  PropertiesHooks().OnShown = [&](TfProperties* p) {
    opened.push_back(p->PropertiesInfo().PropertiesObject);
    shown.push_back(p->PropertiesInfo().DriveInfo);
    caption = p->windowTitle();
    type = p->edFileType->text();
    location = p->edFileLocation->text();
    p->actCancelExecute();
  };
  w->actProperties->trigger();
  PropertiesHooks() = TPropertiesHooks{};
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], poSystem);
  EXPECT_EQ(opened[1], poDrive);
  EXPECT_EQ(shown[1], drives.Get(mounted));
  EXPECT_EQ(opened[2], poFileByBuffer);
  EXPECT_EQ(shown[2], drives.Get(mounted));
  EXPECT_TRUE(caption.contains("Pictures")) << caption.toStdString();
  EXPECT_EQ(type, TextOf("e_General", 6));
  EXPECT_EQ(location, "q:\\Pictures");
}

TEST_F(MainActionsTest, ViewAndSortFollowTheDrivePageBothWays) {
  auto w = DrivePageWindow();
  TfrmMasterChooseDrive* page = Page(*w);
  page->SetViewStyle(vsTiles);
  EXPECT_TRUE(w->actViewTiles->isChecked());
  w->actViewLargeIcons->trigger();
  EXPECT_EQ(page->FileView()->ViewStyle(), vsLargeIcons);
  EXPECT_TRUE(w->actViewLargeIcons->isChecked());
  // The disk map is reached from the menu like the other styles, and its
  // item is in the page's own context menu too.
  ASSERT_TRUE(w->ViewMenu()->actions().contains(w->actViewDisks));
  EXPECT_FALSE(w->actViewDisks->text().isEmpty());
  bool inPagesMenu = false;
  for (QAction* a : Page(*w)->PopupMenu()->actions())
    if (a->menu() && a->menu()->actions().contains(w->actViewDisks)) inPagesMenu = true;
  EXPECT_TRUE(inPagesMenu);
  w->actViewDisks->trigger();
  EXPECT_EQ(page->FileView()->ViewStyle(), vsDisks);
  EXPECT_EQ(Settings.DrivesViewStyle, static_cast<int>(vsDisks));
  EXPECT_TRUE(page->FileView()->DiskMap()->isVisibleTo(page->FileView()));
  EXPECT_GE(page->FileView()->Count(), 1);  // the test disk
  EXPECT_TRUE(w->actViewDisks->isChecked());
  page->SetViewStyle(vsDetails);
  EXPECT_TRUE(w->actViewDetails->isChecked());
  page->SetViewStyle(vsDisks);
  EXPECT_TRUE(w->actViewDisks->isChecked());
  page->SetViewStyle(vsList);  // no menu item: none checked
  for (QAction* a : w->ViewMenu()->actions()) EXPECT_FALSE(a->isChecked()) << a->objectName().toStdString();

  w->actSortBySize->trigger();
  EXPECT_EQ(Settings.DrivesSortIndex, 2);
  EXPECT_TRUE(w->actSortBySize->isChecked());
  EXPECT_TRUE(w->actSortAscending->isChecked());
  // The same key again turns the order round, and the menu follows.
  page->SetSortIndex(2);
  EXPECT_TRUE(w->actSortDescending->isChecked());
  w->actSortAscending->trigger();
  EXPECT_EQ(Settings.DrivesSortReverse, 1);
  page->SetSortIndex(4);
  EXPECT_TRUE(w->actSortByFileSystem->isChecked());
}

TEST_F(MainActionsTest, BackOnTheDiskMapChoosesTheDriveAgain) {
  auto w = DrivePageWindow();
  // An image holding a bare volume is a disk of the map whose one volume
  // is the same entry of the list.
  const int32_t mounted = drives.Mount(Image("card.img").toStdString(), true);
  ASSERT_GE(mounted, 0);
  w->show();
  TfrmMasterChooseDrive* page = Page(*w);
  page->UpdateItems();
  for (const int32_t drive : {physical, mounted}) {
    // Chosen in the details, then the map: the choice goes along.
    page->SetViewStyle(vsDetails);
    page->SelectDrive(drive);
    page->SetViewStyle(vsDisks);
    QTest::qWait(20);
    EXPECT_EQ(page->GetChosenObject().DriveNumber, drive) << "the choice goes along to the map";
    page->SelectDrive(drive);
    ASSERT_TRUE(page->GetIsSelected()) << drive;
    w->NextClick();
    ASSERT_NE(w->ActivePage(), wpChooseDrive) << drive;
    w->BackClick();
    ASSERT_EQ(w->ActivePage(), wpChooseDrive) << drive;
    QTest::qWait(50);
    EXPECT_EQ(page->GetChosenObject().DriveNumber, drive) << "the drive of the analysis is chosen again";
    EXPECT_TRUE(w->NextButton()->isEnabled()) << drive;
  }
}

TEST_F(MainActionsTest, DiskFileCommandMountsOnlyARealImage) {
  const QString image = Image("photos.img");
  const struct {
    const char* name;
    QString text;
    bool mounts;
    bool told;  // a path that is no readable file is not dropped without a word
  } cases[] = {
      {"the prefix and a path", "dsk_file " + image, true, false},
      {"the prefix in capitals", "DSK_FILE " + image, true, false},
      {"the prefix alone", "dsk_file ", false, false},
      // As a file manager's "Open with" hands it over.
      {"a bare path", image, true, false},
      {"a file address", QUrl::fromLocalFile(image).toString(), true, false},
      {"a bare missing path", scratch.path() + "/gone.img", false, true},
      {"an option", "--reverse", false, false},
      {"a missing file", "dsk_file " + scratch.path() + "/missing.img", false, true},
      {"a folder", "dsk_file " + scratch.path(), false, true},
      {"a shell command", "dsk_file " + image + "; touch " + scratch.path() + "/owned", false, true},
  };
  for (const auto& c : cases) {
    auto w = DrivePageWindow();
    messages.clear();
    const int32_t before = drives.Count();
    w->DoFileCommand(c.text);
    // Not at once: the auto-play timer runs first.
    EXPECT_EQ(drives.Count(), before) << c.name;
    EXPECT_TRUE(w->AutoPlayTimer()->isActive()) << c.name;
    Serve(250);
    EXPECT_EQ(drives.Count(), c.mounts ? before + 1 : before) << c.name;
    EXPECT_TRUE(w->AutoplayLetter().isEmpty()) << c.name;
    if (c.told) {
      ASSERT_EQ(messages.size(), 1) << c.name;
      const QString path = c.text.startsWith("dsk_file ") ? c.text.mid(9) : c.text;
      EXPECT_EQ(messages[0], FormatText(TextOf("e_Message", 8), {path})) << c.name;
    } else {
      EXPECT_TRUE(messages.isEmpty()) << c.name;
    }
    if (c.mounts) {
      EXPECT_TRUE(drives.IsMounted(drives.Count() - 1)) << c.name;
    }
  }
  EXPECT_FALSE(QFile::exists(scratch.path() + "/owned"));
  // On another page the image waits: it is mounted when the drive page is
  // shown again.
  auto w = DrivePageWindow();
  w->ShowPage(wpAnalyseType);
  const int32_t before = drives.Count();
  w->DoFileCommand("dsk_file " + image);
  EXPECT_FALSE(w->AutoPlayTimer()->isActive());
  Serve(250);
  EXPECT_EQ(drives.Count(), before);
  w->ShowPage(wpChooseDrive);
  Serve(250);
  ASSERT_EQ(drives.Count(), before + 1);
  EXPECT_TRUE(drives.IsMounted(drives.Count() - 1));
  w->ShowPage(wpAnalyseType);
  w->ShowPage(wpChooseDrive);
  Serve(250);
  EXPECT_EQ(drives.Count(), before + 1) << "mounted once";
}

// Several images handed over at once (a file manager opening a selection)
// are each mounted, on the drive page and after a return to it, in order.
TEST_F(MainActionsTest, EveryImageHandedOverIsMounted) {
  const QString first = Image("first.img"), second = Image("second.img");
  for (const bool elsewhere : {false, true}) {
    auto w = DrivePageWindow();
    if (elsewhere) w->ShowPage(wpAnalyseType);
    messages.clear();
    const int32_t before = drives.Count();
    w->DoFileCommand("dsk_file " + first);
    w->DoFileCommand("dsk_file " + second);
    Serve(250);
    if (elsewhere) {
      EXPECT_EQ(drives.Count(), before);
      w->ShowPage(wpChooseDrive);
      Serve(250);
    }
    ASSERT_EQ(drives.Count(), before + 2) << "elsewhere " << elsewhere;
    EXPECT_EQ(QString::fromStdString(drives.Get(before)->Drive), first);
    EXPECT_EQ(QString::fromStdString(drives.Get(before + 1)->Drive), second);
    EXPECT_TRUE(messages.isEmpty());
  }
}

// The "." key closes the chosen disk; typed as part of a name the user
// looks for ("disk." of "disk.img") it is a letter of that name.
TEST_F(MainActionsTest, ADotTypedInANameClosesNothing) {
  auto w = DrivePageWindow();
  const int32_t mounted = drives.Mount(Image("disk.img").toStdString(), true);
  ASSERT_GE(mounted, 0);
  TfrmMasterChooseDrive* page = Page(*w);
  page->UpdateItems();
  QDateTime clock = QDateTime::currentDateTime();
  page->FileView()->Now = [&clock] { return clock; };
  TInnerView* view = page->FileView()->CurrentView();
  ASSERT_NE(view, nullptr);
  messages.clear();
  answer = mrCancel;
  for (const QChar c : QStringLiteral("disk.")) {
    QTest::keyClick(view, c.toLatin1());
    clock = clock.addMSecs(100);
  }
  EXPECT_EQ(page->GetChosenObject().DriveNumber, mounted) << "the type-ahead found the image";
  EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
  // After a pause a lone "." is the command: it asks once.
  clock = clock.addSecs(2);
  QTest::keyClick(view, '.');
  EXPECT_EQ(messages.size(), 1) << messages.join(" | ").toStdString();
  EXPECT_EQ(drives.Count(), mounted + 1) << "Cancel keeps the disk";
}

TEST_F(MainActionsTest, MountImageSelectsTheMountedDrive) {
  auto w = DrivePageWindow();
  const QString image = Image("card.img");
  int asked = 0;
  SetMountImageDialogHook([&]() {
    ++asked;
    return QStringList{image};
  });
  w->actMountImage->trigger();
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(drives.IsMounted(drives.Count() - 1));
  EXPECT_EQ(Page(*w)->GetChosenObject().DriveNumber, drives.Count() - 1);
  EXPECT_TRUE(w->actCloseDisk->isEnabled());
  // Cancelled: nothing changes.
  SetMountImageDialogHook([]() { return QStringList{}; });
  const int32_t before = drives.Count();
  w->actMountImage->trigger();
  EXPECT_EQ(drives.Count(), before);
}

// An image that cannot be opened is not dropped without a word: an empty
// file is named in a warning, and one already open is named and chosen
// again on the drive page instead of being listed twice, whether it comes
// from the mount command or from a second start of the program.
TEST_F(MainActionsTest, ARefusedImageSaysWhyAndAnOpenOneIsChosenAgain) {
  const QString image = Image("card.img");
  const QString empty = scratch.path() + "/empty.img";
  {
    QFile f(empty);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const struct {
    const char* name;
    QString path;
    bool fromCommand;  // handed over by a second start, not picked in the dialog
    int message;       // e_Message text naming the file
    bool chosenAgain;
  } cases[] = {
      {"an empty file", empty, false, 8, false},
      {"an empty file handed over", empty, true, 8, false},
      {"an image opened before", image, false, 15, true},
      {"an image opened before, handed over", image, true, 15, true},
  };
  for (const auto& c : cases) {
    auto w = DrivePageWindow();
    const int32_t mounted = drives.Mount(image.toStdString(), true);
    ASSERT_GE(mounted, 0) << c.name;
    Page(*w)->UpdateItems();
    Page(*w)->SelectDrive(physical);
    messages.clear();
    const int32_t before = drives.Count();
    if (c.fromCommand) {
      w->DoFileCommand("dsk_file " + c.path);
      Serve(250);
    } else {
      SetMountImageDialogHook([&]() { return QStringList{c.path}; });
      w->actMountImage->trigger();
    }
    EXPECT_EQ(drives.Count(), before) << c.name;
    ASSERT_EQ(messages.size(), 1) << c.name << ": " << messages.join(" | ").toStdString();
    EXPECT_EQ(messages[0], FormatText(TextOf("e_Message", c.message), {QFileInfo(c.path).fileName()})) << c.name;
    EXPECT_EQ(Page(*w)->GetChosenObject().DriveNumber, c.chosenAgain ? mounted : physical) << c.name;
  }
}

TEST_F(MainActionsTest, PartitionCommandsSelectTheDriveTheirWindowsReturn) {
  auto w = DrivePageWindow();
  const std::string lost = testkit::Fixture(
      "lost_parts", "bash " + testkit::SourcePath("tests/fixtures/make_lost_parts.sh") + " \"$OUT\"");
  const int32_t wiped = drives.Mount(lost + "/wiped.img", true);
  ASSERT_TRUE(drives.IsPhysical(wiped));
  // A custom folder has no sectors to search.
  folders.CustomFolders.push_back(TCustomFolder{cftFolder, scratch.path().toStdString(), "Pictures", -1, -1, nullptr});
  Page(*w)->UpdateItems();
  Page(*w)->SelectCustomFolder(0);
  EXPECT_FALSE(w->actFindPartitions->isEnabled());
  Page(*w)->SelectDrive(wiped);
  EXPECT_TRUE(w->actFindPartitions->isEnabled());
  EXPECT_TRUE(w->actCreateVirtualPartition->isVisible());
  int32_t offered = -1;
  WhileModal([&]() {
    TfFindPartitions* d = OpenFindPartitionsDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->frmOptions->DriveNumber(), wiped);
    d->btnFind->click();
    ASSERT_FALSE(d->frmResults->Items().empty());
    offered = d->frmResults->Items().back();
    d->frmResults->fvMain->SetSelectedItems({offered});
    d->frmResults->fvMain->OnDblClick(nullptr);
  });
  w->actFindPartitions->trigger();
  ASSERT_GE(offered, 0);
  EXPECT_EQ(Page(*w)->GetChosenObject().DriveNumber, offered);

  // A virtual partition over the whole disk: the new drive is chosen.
  Page(*w)->SelectDrive(wiped);
  const int32_t before = drives.Count();
  WhileModal([&]() {
    TfCreateVirtualPartition* d = OpenCreateVirtualPartitionDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->cmbDrives->currentData().toInt(), wiped);
    d->btnCreate->click();
  });
  w->actCreateVirtualPartition->trigger();
  ASSERT_EQ(drives.Count(), before + 1);
  EXPECT_TRUE(drives.IsVirtual(before));
  EXPECT_EQ(Page(*w)->GetChosenObject().DriveNumber, before);
  // A virtual drive offers no virtual partition of its own.
  EXPECT_FALSE(w->actCreateVirtualPartition->isVisible());
}

// Disks attached while the program runs, seen through a fake /sys/block.
class DeviceArrivalTest : public MainActionsTest {
 protected:
  void SetUp() override {
    MainActionsTest::SetUp();
    General = &general;
    PartitionsInfo = &parts;
    devices.Use(parts);
  }
  void TearDown() override {
    General = nullptr;
    PartitionsInfo = nullptr;
    MainActionsTest::TearDown();
  }
  TGeneral general;
  TPartitionsInfo parts;
  FakeDevices devices;
};

TEST_F(DeviceArrivalTest, AnArrivalMergesOnTheDrivePageAtOnceAndElsewhereOnReturn) {
  drives.Clear();
  drives.Fill();
  auto w = std::make_unique<TfMain>(languages);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  const int shown = Page(*w)->FileView()->Count();

  // A removal asks for a look too; with nothing gone, nothing changes.
  w->DoDeviceChanged(false);
  EXPECT_TRUE(w->DeviceInsertedTimer()->isActive());
  Serve(450);
  EXPECT_EQ(Page(*w)->FileView()->Count(), shown);

  devices.AddDisk("sdc");
  w->DoDeviceChanged(true);
  EXPECT_EQ(Page(*w)->FileView()->Count(), shown);
  Serve(450);
  const int withCard = Page(*w)->FileView()->Count();
  EXPECT_GT(withCard, shown);

  // On the result page the list waits for the user's return.
  w->ShowPage(wpResult);
  devices.AddDisk("sdd");
  const int32_t before = drives.Count();
  w->DoDeviceChanged(true);
  Serve(450);
  EXPECT_EQ(drives.Count(), before);
  w->ShowPage(wpChooseDrive);
  bool sdd = false, sdc = false;
  for (int32_t n = 0; n < drives.Count(); ++n) {
    const std::string path = general.DeviceMap.PathOf(drives.Get(n)->Drive);
    sdd = sdd || path.find("sdd") != std::string::npos;
    sdc = sdc || path.find("sdc") != std::string::npos;
  }
  EXPECT_TRUE(sdd);
  EXPECT_TRUE(sdc);
  EXPECT_GT(Page(*w)->FileView()->Count(), withCard);
}

// The drives of the list read from a device of the fake tree.
std::vector<int32_t> OfDevice(const TDrives& drives, const TGeneral& general, const std::string& name) {
  std::vector<int32_t> r;
  for (int32_t n = 0; n < drives.Count(); ++n) {
    const std::string path = general.DeviceMap.PathOf(drives.Get(n)->Drive);
    if (path.size() >= name.size() + 5 && path.compare(path.size() - name.size() - 5, name.size() + 5, "/dev/" + name) == 0)
      r.push_back(n);
  }
  return r;
}

TEST_F(DeviceArrivalTest, ARemovedDiskLeavesTheDrivePageUnlessItsFilesAreListed) {
  drives.Clear();
  drives.Fill();
  auto w = std::make_unique<TfMain>(languages);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  ASSERT_GE(drives.Mount(Image("card.img").toStdString(), true), 0);
  TfrmMasterChooseDrive* page = Page(*w);
  const int shown = page->FileView()->Count();

  // Added, then taken away: it goes; the mounted image stays.
  devices.AddDisk("sdc");
  w->DoDeviceChanged(true);
  Serve(450);
  ASSERT_GT(page->FileView()->Count(), shown);
  ASSERT_FALSE(OfDevice(drives, general, "sdc").empty());
  devices.RemoveDisk("sdc");
  w->DoDeviceChanged(false);
  Serve(450);
  EXPECT_EQ(page->FileView()->Count(), shown);
  EXPECT_TRUE(OfDevice(drives, general, "sdc").empty());
  int32_t mounted = 0;
  for (int32_t n = 0; n < drives.Count(); ++n) mounted += drives.IsMounted(n);
  EXPECT_GT(mounted, 0);

  // A card with a found file on the result page stays, marked as removed,
  // and the file keeps naming it.
  devices.AddDisk("sdd");
  w->DoDeviceChanged(true);
  Serve(450);
  const int withCard = page->FileView()->Count();
  const std::vector<int32_t> card = OfDevice(drives, general, "sdd");
  ASSERT_FALSE(card.empty());
  int32_t volume = -1;
  for (int32_t n : card)
    if (!drives.IsPhysical(n)) volume = n;
  ASSERT_GE(volume, 0);
  TFiles& files = services.files();
  TFileInfo f;
  TFiles::ClearInfo(f, volume);
  f.strName = "IMG_0001.JPG";
  f.FirstCluster = 40;
  const int32_t file = files.Add(f, FC_ROOT, false);
  ASSERT_GE(file, 0);
  devices.RemoveDisk("sdd");
  w->DoDeviceChanged(false);
  Serve(450);
  EXPECT_EQ(page->FileView()->Count(), withCard);
  EXPECT_EQ(OfDevice(drives, general, "sdd"), card);
  EXPECT_TRUE(drives.Get(volume)->DeviceGone);
  EXPECT_EQ(files.Get(file)->FileInfo.aDriveNumber, volume);
  const QString mark = TextOf("MasterChooseDrive", 5);
  ASSERT_FALSE(mark.isEmpty());
  int marked = 0;
  for (int32_t tag : page->FileView()->Items()) {
    bool bold = false;
    QString text;
    page->FileView()->OnGetData(tag, 1, bold, text);
    marked += text.contains(mark);
  }
  // The disk and its volume at least; every marked entry is the card's.
  EXPECT_GE(marked, 2);
  EXPECT_LE(marked, static_cast<int>(card.size()));
}

// Disks without a model are numbered; a disk that comes while another is
// kept for its found files takes a number of its own. Volumes are shown by
// their mount point and label, or by their device, never by a letter.
TEST_F(DeviceArrivalTest, DiskNumbersAreNotReusedAndVolumesShowWhereTheyAre) {
  devices.AddDisk("sdc", "");
  devices.AddDisk("sdd", "");
  // sdc1 is mounted and labelled; sdd1 is neither.
  FakeDevices::Write(devices.root + "/mountinfo", "36 25 8:33 / /media/user/CARD rw - vfat /dev/sdc1 rw\n");
  FakeDevices::Write(devices.root + "/udev/b8:33", "E:ID_FS_LABEL=CARD\n");
  // The partitions' device files hold their sizes, so that they are listed.
  for (const char* part : {"sdc1", "sdd1"}) fake_devices_fs::resize_file(devices.root + "/dev/" + part, 40960 * 512);
  drives.Clear();
  drives.Fill();
  auto w = std::make_unique<TfMain>(languages);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  TfrmMasterChooseDrive* page = Page(*w);
  const auto captions = [&] {
    QStringList out;
    for (int32_t tag : page->FileView()->Items()) {
      bool bold = false;
      QString text;
      page->FileView()->OnGetData(tag, 0, bold, text);
      out << text;
    }
    return out;
  };
  const auto diskCaption = [&](const std::string& device) {
    for (int32_t n : OfDevice(drives, general, device))
      if (drives.IsPhysical(n)) return drives.Get(n)->Caption;
    return std::string();
  };
  // The fake disks hold no partition table: their volumes are read through
  // their own devices.
  const auto volumeCaption = [&](const std::string& device) {
    for (int32_t n : OfDevice(drives, general, device))
      if (!drives.IsPhysical(n)) return drives.Get(n)->Caption;
    return std::string("<none>");
  };
  EXPECT_EQ(diskCaption("sdc").rfind("Disk 1 (", 0), 0u) << diskCaption("sdc");
  EXPECT_EQ(diskCaption("sdd").rfind("Disk 2 (", 0), 0u) << diskCaption("sdd");
  EXPECT_EQ(volumeCaption("sdc1"), "CARD (/media/user/CARD)");
  EXPECT_EQ(volumeCaption("sdd1"), "sdd1");
  for (const QString& c : captions()) EXPECT_FALSE(c.contains(QStringLiteral(":)"))) << c.toStdString();

  // sdd holds a listed found file: it stays, marked gone, when taken away.
  int32_t volume = -1;
  for (int32_t n : OfDevice(drives, general, "sdd"))
    if (!drives.IsPhysical(n)) volume = n;
  ASSERT_GE(volume, 0);
  TFileInfo f;
  TFiles::ClearInfo(f, volume);
  f.strName = "IMG_0001.JPG";
  f.FirstCluster = 40;
  ASSERT_GE(services.files().Add(f, FC_ROOT, false), 0);
  devices.RemoveDisk("sdd");
  w->DoDeviceChanged(false);
  Serve(450);
  devices.AddDisk("sde", "");
  fake_devices_fs::resize_file(devices.root + "/dev/sde1", 40960 * 512);
  w->DoDeviceChanged(true);
  Serve(450);
  ASSERT_FALSE(OfDevice(drives, general, "sde").empty());
  EXPECT_EQ(diskCaption("sdd").rfind("Disk 2 (", 0), 0u) << "the kept disk keeps its number";
  EXPECT_EQ(diskCaption("sde").rfind("Disk 3 (", 0), 0u) << diskCaption("sde");
  const QStringList shown = captions();
  for (const QString& c : shown) EXPECT_EQ(shown.count(c), 1) << c.toStdString() << " is listed twice";
}

// A node name holds another disk after a removal the list never saw: a loop
// device detached and attached to another image, a card reader given another
// card. The refresh knows the disk by what it is, not by its node.
TEST_F(DeviceArrivalTest, AnotherDiskUnderAKnownNodeReplacesTheOldEntry) {
  struct Case {
    const char* what;
    std::string node;
    int64_t mib;
    std::string mark;
  };
  const Case cases[] = {
      {"a larger disk under the node", "sdc", 128, ""},
      {"another card of the same size", "sdd", 64, "another card's first bytes"},
  };
  drives.Clear();
  drives.Fill();
  auto w = std::make_unique<TfMain>(languages);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  TfrmMasterChooseDrive* page = Page(*w);
  const auto diskOf = [&](const std::string& node) {
    std::vector<const TDriveInfo*> out;
    for (int32_t n : OfDevice(drives, general, node))
      if (drives.IsPhysical(n)) out.push_back(drives.Get(n));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    devices.AddDisk(c.node);
    page->RefreshItems();
    const auto first = diskOf(c.node);
    ASSERT_EQ(first.size(), 1u);
    const std::string oldDrive = first[0]->Drive;
    const int shown = page->FileView()->Count();

    devices.RemoveDisk(c.node);
    devices.AddDisk(c.node, "Card", c.mib, c.mark);
    page->RefreshItems();
    const auto now = diskOf(c.node);
    ASSERT_EQ(now.size(), 1u) << "the old disk stays beside the new one";
    EXPECT_NE(now[0]->Drive, oldDrive);
    EXPECT_EQ(now[0]->SectorsCount * now[0]->BytesPerSector, c.mib << 20);
    // Nothing of the old disk is left on the page, and its number leads
    // nowhere, so a kept drive could not read the newcomer.
    EXPECT_EQ(page->FileView()->Count(), shown);
    for (int32_t n = 0; n < drives.Count(); ++n) EXPECT_NE(drives.Get(n)->Drive, oldDrive);
    EXPECT_EQ(general.DeviceMap.PathOf(oldDrive), std::string());
  }
}

// A modal window over the drive page holds drive records: Properties of a
// disk that goes away while it is open. The merge waits for the window, so
// OK writes into the disk's own record (under the sanitizers a freed one
// would fail the run), and the disk leaves the list once the window closed.
TEST_F(DeviceArrivalTest, AMergeWaitsWhileThePropertiesWindowIsOpen) {
  devices.AddDisk("sdc");
  drives.Clear();
  drives.Fill();
  auto w = std::make_unique<TfMain>(languages);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  TfrmMasterChooseDrive* page = Page(*w);
  const std::vector<int32_t> card = OfDevice(drives, general, "sdc");
  ASSERT_FALSE(card.empty());
  page->SelectDrive(card.front());
  ASSERT_TRUE(page->GetIsSelected());
  bool opened = false, listedWhileOpen = false;
  PropertiesHooks().OnShown = [&](TfProperties* p) {
    opened = p->PropertiesInfo().PropertiesObject == poDrive;
    devices.RemoveDisk("sdc");
    w->DoDeviceChanged(false);
    Serve(450);
    listedWhileOpen = !OfDevice(drives, general, "sdc").empty();
    p->actOkExecute();
  };
  w->actProperties->trigger();
  PropertiesHooks() = TPropertiesHooks{};
  ASSERT_TRUE(opened);
  EXPECT_TRUE(listedWhileOpen) << "merged behind the open window";
  Serve(450);
  EXPECT_TRUE(OfDevice(drives, general, "sdc").empty()) << "the merge never came after the window closed";
  EXPECT_FALSE(w->DeviceInsertedTimer()->isActive());
}

// The probe of the devices lets the window's events through: a click on
// the list meanwhile is the user's choice. The merge keeps it, so Next
// analyses the drive clicked, not the one chosen before.
TEST_F(DeviceArrivalTest, AClickWhileTheDevicesAreProbedIsKept) {
  devices.AddDisk("sdc");
  devices.AddDisk("sdd");
  drives.Clear();
  drives.Fill();
  auto w = std::make_unique<TfMain>(languages);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  TfrmMasterChooseDrive* page = Page(*w);
  const std::vector<int32_t> first = OfDevice(drives, general, "sdc"), second = OfDevice(drives, general, "sdd");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  page->SelectDrive(first.front());
  const TDriveInfo clicked = *drives.Get(second.front());
  bool clickedDuringProbe = false;
  const TCompositeFillStep kept = drives.CompositeFill.LVM;
  drives.CompositeFill.LVM = [&](TDrives& d, bool add) {
    if (!clickedDuringProbe) {
      clickedDuringProbe = true;
      // What a click does to the list while the probe pumps events.
      page->SelectDrive(second.front());
    }
    if (kept) kept(d, add);
  };
  devices.AddDisk("sde");
  page->RefreshItems();
  drives.CompositeFill.LVM = kept;
  ASSERT_TRUE(clickedDuringProbe);
  EXPECT_FALSE(OfDevice(drives, general, "sde").empty());
  const int32_t chosen = page->GetChosenObject().DriveNumber;
  ASSERT_NE(drives.Get(chosen), nullptr);
  EXPECT_TRUE(drives.Same(*drives.Get(chosen), clicked)) << "the click was dropped";
}

// The drive list is merged while the user works: the chosen drive stays
// chosen though drives before it go and come, the list stays where it was
// scrolled, and a merge waits while a click is in flight.
TEST_F(DeviceArrivalTest, ARefreshKeepsTheChoiceTheScrollPlaceAndAClickInFlight) {
  for (const char* node : {"sdc", "sdd", "sde", "sdf", "sdg", "sdh", "sdi", "sdj", "sdk", "sdl"}) devices.AddDisk(node);
  drives.Clear();
  drives.Fill();
  auto w = std::make_unique<TfMain>(languages);
  w->resize(760, 380);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  TfrmMasterChooseDrive* page = Page(*w);
  page->SetViewStyle(vsDetails);
  const QString image = Image("chosen.img");
  const int32_t mounted = drives.Mount(image.toStdString(), true);
  ASSERT_GE(mounted, 0);
  const TDriveInfo chosenBefore = *drives.Get(mounted);
  page->SelectDrive(mounted);
  ASSERT_EQ(page->GetChosenObject().DriveNumber, mounted);
  const auto chosenIsTheImage = [&] {
    const int32_t n = page->GetChosenObject().DriveNumber;
    return page->GetIsSelected() && drives.Get(n) && drives.Same(*drives.Get(n), chosenBefore);
  };
  TInnerView* view = page->FileView()->CurrentView();
  ASSERT_NE(view, nullptr);
  Serve(100);
  ASSERT_GT(view->verticalScrollBar()->maximum(), 0) << "the list must scroll for the case to show";
  const int scrolled = view->verticalScrollBar()->maximum() / 2 + 1;
  view->verticalScrollBar()->setValue(scrolled);

  // Disks listed before the image go and come: its number changes, the
  // choice follows it.
  devices.RemoveDisk("sdc");
  devices.AddDisk("sdm");
  page->RefreshItems();
  ASSERT_TRUE(OfDevice(drives, general, "sdc").empty());
  EXPECT_TRUE(chosenIsTheImage());
  EXPECT_EQ(view->verticalScrollBar()->value(), scrolled);

  // A press on the list holds the merge until the release. The press is
  // aimed at the list as it is drawn, merged and scrolled.
  Serve(100);
  QWindow* window = w->windowHandle();
  ASSERT_NE(window, nullptr);
  const QPoint at = view->viewport()->mapTo(w.get(), QPoint(20, 10));
  QTest::mousePress(window, Qt::LeftButton, {}, at);
  devices.RemoveDisk("sdd");
  w->DoDeviceChanged(false);
  Serve(450);
  EXPECT_FALSE(OfDevice(drives, general, "sdd").empty()) << "merged under a held button";
  const int32_t pressedOn = page->GetChosenObject().DriveNumber;
  const TDriveInfo pressed = *drives.Get(pressedOn);
  QTest::mouseRelease(window, Qt::LeftButton, {}, at);
  Serve(450);
  EXPECT_TRUE(OfDevice(drives, general, "sdd").empty());
  const int32_t after = page->GetChosenObject().DriveNumber;
  ASSERT_NE(drives.Get(after), nullptr);
  EXPECT_TRUE(drives.Same(*drives.Get(after), pressed)) << "the click chose another drive";
}

}  // namespace

namespace {

// Runs a tool; its standard output, trimmed; empty on failure.
QString RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// A real loop device attached while the drive page shows: the kernel's (or
// udevd's) block event reaches the page through the device watch. Listed,
// it is not held open, so detaching it takes it away at once and the page
// drops it. Only root may attach loop devices.
TEST_F(MainActionsTest, AnAttachedLoopDeviceComesAndGoesOnTheDrivePage) {
  if (geteuid() != 0 || !QFile::exists("/dev/loop-control")) GTEST_SKIP() << "needs root and loop devices";
  const QString image = scratch.path() + "/card.img";
  ASSERT_EQ(RunTool("truncate", {"-s", "40M", image}), QString());
  ASSERT_TRUE(QFile::exists(image));
  QProcess mkfs;
  mkfs.start("mkfs.fat", {"-F", "32", "-n", "LOOPCARD", image});
  ASSERT_TRUE(mkfs.waitForFinished(30000) && mkfs.exitCode() == 0) << "mkfs.fat is needed";

  drives.Clear();
  drives.Fill();
  auto w = std::make_unique<TfMain>(languages);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  TProgramInstance instance(QStringLiteral("/nonexistent"));
  auto source = CreateUdevDeviceSource();
  ASSERT_NE(source, nullptr);
  instance.SetDeviceSource(std::move(source));
  std::vector<bool> changes;
  instance.SetDeviceClosure([&](bool arrival) {
    changes.push_back(arrival);
    w->DoDeviceChanged(arrival);
  });
  auto shows = [&](const QString& device) {
    for (int32_t n = 0; n < drives.Count(); ++n)
      if (QString::fromStdString(General->DeviceMap.PathOf(drives.Get(n)->Drive)) == device) return true;
    return false;
  };

  struct Attached {
    QString dev;
    ~Attached() {
      if (!dev.isEmpty()) RunTool("losetup", {"-d", dev});
    }
  } loop{RunTool("losetup", {"-f", "--show", image})};
  ASSERT_TRUE(loop.dev.startsWith("/dev/loop")) << loop.dev.toStdString();
  QElapsedTimer t;
  t.start();
  // The device's name may be on the page already: another program held it
  // when the page was filled. The watch must tell of the new one too.
  while ((!shows(loop.dev) || changes.empty()) && t.elapsed() < 10000) QTest::qWait(50);
  EXPECT_TRUE(shows(loop.dev)) << loop.dev.toStdString();
  EXPECT_GT(Page(*w)->FileView()->Count(), 0);
  // Other programs attach and detach loop devices meanwhile (the tests
  // beside this one do, and so does anything else on the machine): a burst
  // of their events is reported with its last kind, which may be one of
  // their removals. What matters is that the watch told the page at all.
  EXPECT_FALSE(changes.empty());

  const QString dev = loop.dev;
  RunTool("losetup", {"-d", dev});
  loop.dev.clear();
  t.restart();
  // Another program may take the free device for its own image meanwhile.
  auto reused = [&] {
    QFile f("/sys/block/" + dev.mid(5) + "/loop/backing_file");
    const QString backing = f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()).trimmed() : QString();
    return !backing.isEmpty() && backing != QFileInfo(image).canonicalFilePath();
  };
  while (shows(dev) && !reused() && t.elapsed() < 10000) QTest::qWait(50);
  if (!reused()) {
    EXPECT_FALSE(shows(dev)) << "the detached disk stays on the page";
  }
}

}  // namespace

}  // namespace qmt_main_actions_test
