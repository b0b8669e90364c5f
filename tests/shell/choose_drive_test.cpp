// The drive page: which drives it lists and in which group, the order of
// its entries, the chosen entry, and a mounted disk image with partitions.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "engine/e_uTexts.h"
#include "kit/uLanguage.h"
#include "shell/uMain.h"
#include "shell/uMasterChooseDrive.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include <gtest/gtest.h>
#include "tests/raid/md_superblock.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/testkit.h"
#include "views/inner/uDetailView.h"
#include "views/uFileView.h"

namespace qmt_choose_drive_test {

namespace {

class ChooseDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings = TSettings{};
    ClearTexts();
    LoadFormTexts(QStringLiteral(QM_SOURCE_DIR "/resources/Language/"), "English");
  }
  void TearDown() override {
  }
  int32_t Add(const std::string& caption, std::initializer_list<TDriveType> types, int64_t sectors = 2048,
              const std::string& letter = "", int64_t freeSize = -1, bool announce = false) {
    TDriveInfo d;
    d.Caption = caption;
    d.Drive = "/nonexistent/" + caption;
    for (TDriveType t : types) d.DriveTypes.Include(t);
    d.SectorsCount = sectors;
    d.BytesPerSector = 512;
    d.DriveLetter = letter;
    d.aFreeSize = freeSize;
    d.ReceivedType = rtBySystem;
    // Announced, it reaches the registry's listeners as a device arrival does.
    return drives.Add(d, announce);
  }
  // Captions in the order the page shows them.
  QStringList Shown(TfrmMasterChooseDrive& page) {
    QStringList out;
    for (int32_t tag : page.FileView()->Items()) {
      bool bold = false;
      QString text;
      page.FileView()->OnGetData(tag, 0, bold, text);
      out << text;
    }
    return out;
  }
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TPartitionsInfo& parts = services.partitions();
  TFiles& files = services.files();
};

// Devices come and go while the user's click stands: the registry deletes a
// drive, renumbers the rest and only then tells the page, which rebuilds its
// entries. The choice follows the drive, never the entry that took its place.
TEST_F(ChooseDriveTest, TheChosenDriveStaysChosenWhileOthersComeAndGo) {
  const struct {
    const char* name;
    const char* gone;    // deleted while "Card" is chosen; nullptr: one is added
    bool stillChosen;
  } cases[] = {
      {"a drive listed before it goes", "Alpha", true},
      {"a drive listed after it goes", "Zulu", true},
      {"the chosen drive itself goes", "Card", false},
      {"a drive is added", nullptr, true},
  };
  for (const auto& c : cases) {
    drives.Clear();
    Add("Alpha", {dtVolume}, 2048, "", 100);
    Add("Card", {dtVolume, dtRemovable}, 4096, "", 100);
    Add("Zulu", {dtVolume}, 8192, "", 100);
    TfrmMasterChooseDrive page;
    drives.OnAdded = [&](int32_t n) { page.DriveAdded(n); };
    drives.OnDeleted = [&](int32_t n) { page.DriveDeleted(n); };
    page.PrepareInfo();
    int32_t card = -1;
    for (int32_t n = 0; n < drives.Count(); ++n)
      if (drives.Get(n)->Caption == "Card") card = n;
    page.SelectDrive(card);
    ASSERT_EQ(page.GetChosenObject().DriveNumber, card) << c.name;
    if (c.gone) {
      for (int32_t n = 0; n < drives.Count(); ++n)
        if (drives.Get(n)->Caption == c.gone) {
          drives.Delete(n);
          break;
        }
    } else {
      Add("Beta", {dtVolume}, 1024, "", 100, true);
    }
    const TDriveInfo* chosen = drives.Get(page.GetChosenObject().DriveNumber);
    EXPECT_EQ(page.GetIsSelected(), c.stillChosen) << c.name;
    if (c.stillChosen) {
      ASSERT_NE(chosen, nullptr) << c.name;
      EXPECT_EQ(chosen->Caption, "Card") << c.name;
    }
    drives.OnAdded = nullptr;
    drives.OnDeleted = nullptr;
  }
}

// A device that comes while the user aims at a row moves the rows: a group
// header or another drive can land under the pointer before the new rows
// are drawn. The click goes to the drive drawn under the pointer when the
// button went down, whatever the list's numbers have become.
TEST_F(ChooseDriveTest, AClickGoesToTheDriveDrawnUnderThePointer) {
  const struct {
    const char* name;
    const char* aimed;       // the drive under the pointer in the frame shown
    bool pressFirst;         // pressed, then the device comes, then released
    bool drawnBeforePress;   // the moved rows are on screen before the press
    const char* chosen;      // nullptr: nothing chosen
  } cases[] = {
      {"pressed, a device comes, released", "Disk 2", true, false, "Disk 2"},
      {"pressed, a device comes and is drawn, released", "Disk 2", true, true, "Disk 2"},
      {"a header moves under the pointer, pressed before it is drawn", "Disk 2", false, false, "Disk 2"},
      {"another drive moves under the pointer, pressed before it is drawn", "Disk 1", false, false, "Disk 1"},
      {"the moved header is on screen when pressed", "Disk 2", false, true, nullptr},
      {"the moved drive is on screen when pressed", "Disk 1", false, true, "Stick"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drives.Clear();
    Add("Alpha", {dtVolume}, 2048, "", 100);
    Add("Disk 1", {dtPhysical}, 4096);
    Add("Disk 2", {dtPhysical}, 8192);
    TfrmMasterChooseDrive page;
    drives.OnAdded = [&](int32_t n) { page.DriveAdded(n); };
    page.PrepareInfo();
    page.resize(640, 480);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* view = page.FileView()->DetailView();
    ASSERT_EQ(page.FileView()->CurrentView(), view);
    auto numberOf = [&](const std::string& caption) {
      for (int32_t n = 0; n < drives.Count(); ++n)
        if (drives.Get(n)->Caption == caption) return n;
      return -1;
    };
    auto chosen = [&]() -> std::string {
      if (!page.GetIsSelected()) return "(nothing)";
      const TDriveInfo* d = drives.Get(page.GetChosenObject().DriveNumber);
      return d ? d->Caption : "(no drive)";
    };
    page.SelectDrive(numberOf("Alpha"));
    view->viewport()->repaint();
    // Where the aimed drive's row is drawn.
    int32_t tag = -1;
    for (size_t i = 0; i < page.Entries().size(); ++i)
      if (page.Entries()[i].DriveNumber == numberOf(c.aimed)) tag = static_cast<int32_t>(i);
    const QPoint at = view->PosRect(view->TagToRow(tag)).center().toPoint();
    ASSERT_TRUE(view->viewport()->rect().contains(at));
    // A removable volume gets a group before the disks, three rows up.
    auto arrive = [&]() {
      Add("Stick", {dtVolume, dtRemovable}, 1024, "", 100, true);
      ASSERT_EQ(view->RowCount(), 10);
      if (c.drawnBeforePress) QTest::qWait(50);
    };
    // Under a real display the test keeps the page as the user saw it when
    // aiming and after the click.
    const QString shots = qEnvironmentVariable("QM_SCREENSHOT_DIR");
    const auto shot = [&](const char* when) {
      if (!shots.isEmpty())
        page.grab().save(QStringLiteral("%1/click-%2-%3.png").arg(shots).arg(&c - cases).arg(when));
    };
    shot("aimed");
    if (!c.pressFirst) arrive();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
    if (c.pressFirst) arrive();
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(chosen(), c.chosen ? std::string(c.chosen) : std::string("(nothing)"));
    shot("clicked");
    drives.OnAdded = nullptr;
  }
}

TEST_F(ChooseDriveTest, ListsDrivesButNotHiddenOnesOrSubDrives) {
  const int32_t disk = Add("Disk", {dtPhysical});
  const int32_t hidden = Add("Hidden", {dtVolume, dtHidden});
  const int32_t sub = Add("Sub", {dtVolume, dtFound});
  drives.Get(sub)->IsSubDrive = true;
  drives.Get(disk)->SubDrives.push_back(sub);
  TfrmMasterChooseDrive page;
  page.PrepareInfo();
  EXPECT_EQ(Shown(page), QStringList{"Disk"});
  (void)hidden;
  // A sub-drive chosen from elsewhere selects its disk.
  page.SelectDrive(sub);
  EXPECT_EQ(page.GetChosenObject().DriveNumber, disk);
  EXPECT_TRUE(page.GetIsSelected());
}

TEST_F(ChooseDriveTest, OrderByRankLetterAndCaptionAndReversed) {
  Add("Image", {dtPhysical, dtMounted});
  Add("Found 1", {dtVolume, dtFound});
  Add("Stick", {dtVolume, dtRemovable}, 4096);
  Add("Data", {dtVolume}, 2048, "");
  Add("Work", {dtVolume}, 2048, "D");
  Add("System", {dtVolume}, 2048, "C");
  Add("Disk 10", {dtPhysical});
  Add("Disk 2", {dtPhysical});
  TfrmMasterChooseDrive page;
  page.PrepareInfo();
  // Groups come first; inside a group the page's order.
  const QStringList byName = Shown(page);
  EXPECT_LT(byName.indexOf("System"), byName.indexOf("Work"));
  EXPECT_LT(byName.indexOf("Work"), byName.indexOf("Data"));
  EXPECT_LT(byName.indexOf("Disk 2"), byName.indexOf("Disk 10"));

  // Inside one group every rule shows; descending reverses all of it.
  TfrmMasterChooseDrive flat;
  flat.PrepareInfo();
  flat.FileView()->SetShowGroups(false);
  std::vector<int32_t> tags;
  for (int32_t i = 0; i < static_cast<int32_t>(flat.Entries().size()); ++i) tags.push_back(i);
  auto order = [&]() {
    std::vector<int32_t> t = tags;
    std::stable_sort(t.begin(), t.end(), [&](int32_t a, int32_t b) { return flat.Compare(a, b) < 0; });
    QStringList out;
    for (int32_t x : t) out << QString::fromStdString(drives.Get(flat.Entries()[static_cast<size_t>(x)].DriveNumber)->Caption);
    return out;
  };
  EXPECT_EQ(order(), (QStringList{"System", "Work", "Data", "Stick", "Disk 2", "Disk 10", "Found 1", "Image"}));
  flat.SetSortIndex(0);  // the same index again: descending
  EXPECT_EQ(Settings.DrivesSortReverse, -1);
  EXPECT_EQ(order(), (QStringList{"Image", "Found 1", "Disk 10", "Disk 2", "Stick", "Data", "Work", "System"}));
}

TEST_F(ChooseDriveTest, SortByFreeSizeThenLetterThenCaption) {
  Add("B", {dtVolume}, 2048, "", 100);
  Add("A", {dtVolume}, 2048, "", 100);
  Add("Z", {dtVolume}, 2048, "E", 100);
  Add("Big", {dtVolume}, 2048, "", 500);
  TfrmMasterChooseDrive page;
  Settings.DrivesSortIndex = 3;
  page.PrepareInfo();
  EXPECT_EQ(Shown(page), (QStringList{"Z", "A", "B", "Big"}));
}

TEST_F(ChooseDriveTest, ColumnsOfADriveAndNoSelection) {
  const int32_t v = Add("Photos", {dtVolume}, 2048 * 1024, "F", 1024 * 1024);
  drives.Get(v)->FileSystem = fsFAT32;
  TfrmMasterChooseDrive page;
  page.PrepareInfo();
  EXPECT_EQ(page.GetChosenObject().DriveNumber, -1);
  EXPECT_FALSE(page.GetIsSelected());
  QStringList cols;
  for (int c = 0; c < 5; ++c) {
    bool bold = false;
    QString text;
    page.FileView()->OnGetData(0, c, bold, text);
    cols << text;
  }
  EXPECT_EQ(cols[0], "Photos");
  EXPECT_FALSE(cols[2].isEmpty());
  EXPECT_FALSE(cols[3].isEmpty());
  EXPECT_EQ(cols[4], QString::fromStdString(TDrives::GetSystemNameBySystem(fsFAT32, false)));
  // Resizing a column stores its width at once.
  page.FileView()->OnColumnResized(2, 123);
  EXPECT_EQ(Settings.DrivesColumns[2], 123);
}

// A language file of the window's texts (one caption) and one of the
// engine's (the sections given), in FOLDER and its Common subfolder.
bool WriteGermanTexts(const QString& folder, const char* engineTexts) {
  if (!QDir().mkpath(folder + "Common")) return false;
  QFile f(folder + "Deutsch.lng");
  QFile c(folder + "Common/Deutsch.lng");
  if (!f.open(QIODevice::WriteOnly) || !c.open(QIODevice::WriteOnly)) return false;
  return f.write("[Main]\n14=Ansicht\n") > 0 && c.write(engineTexts) > 0;
}

// A language chosen while the page shows renames its group headings at
// once, not only the next time the page is entered.
TEST_F(ChooseDriveTest, GroupHeadingsFollowALanguageSwitch) {
  Add("Photos", {dtVolume}, 2048 * 1024, "F");
  TfrmMasterChooseDrive page;
  page.PrepareInfo();
  auto heading = [&page](int32_t tag) {
    for (const auto& g : page.FileView()->Groups())
      if (g.Tag == tag) return g.Text;
    return QString();
  };
  ASSERT_FALSE(heading(3).isEmpty());
  QTemporaryDir dir;
  const QString folder = dir.path() + "/Language/";
  ASSERT_TRUE(WriteGermanTexts(folder, "[e_General]\n10=Eigene Ordner\n[e_Drives]\n0=Lokale Laufwerke\n"));
  ASSERT_TRUE(LoadFormTexts(folder, "Deutsch"));
  page.ChangeLanguage();
  EXPECT_EQ(heading(3), "Eigene Ordner");
  EXPECT_EQ(heading(4), "Lokale Laufwerke");
  for (const auto& g : page.FileView()->DiskGroups()) {
    if (g.Tag == 4) {
      EXPECT_EQ(g.Text, "Lokale Laufwerke");
    }
  }
}

TEST_F(ChooseDriveTest, AMountedImageShowsWithItsPartitions) {
  const std::string dir = testkit::TempDir("drives");
  const std::string img = dir + "/card.img";
  ASSERT_TRUE(testkit::Run("truncate -s 48M " + img));
  ASSERT_TRUE(testkit::Run("printf 'label: dos\\nstart=2048, size=40960, type=c\\nstart=45056, size=51200, type=c\\n' "
                           "| sfdisk -q " + img));
  ASSERT_TRUE(testkit::Run("mkfs.vfat -F 32 -n PHOTOS --offset=2048 " + img + " 20480 >/dev/null"));
  ASSERT_TRUE(testkit::Run("mkfs.vfat -F 32 -n VIDEOS --offset=45056 " + img + " 25600 >/dev/null"));

  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  Settings.DontAskOnClose = true;
  TfMain w(QStringLiteral(QM_SOURCE_DIR "/resources/Language"));
  drives.Clear();
  const int32_t disk = drives.Mount(img, true);
  ASSERT_GE(disk, 0);
  w.NextClick();
  auto* page = w.FrameAs<TfrmMasterChooseDrive>(wpChooseDrive);
  ASSERT_NE(page, nullptr);
  const QStringList shown = Shown(*page);
  EXPECT_TRUE(shown.contains("card.img")) << shown.join(", ").toStdString();
  EXPECT_GE(shown.size(), 3) << "the disk and its two partitions";
  int fat = 0;
  for (int32_t tag : page->FileView()->Items()) {
    bool bold = false;
    QString text;
    page->FileView()->OnGetData(tag, 4, bold, text);
    if (text == QString::fromStdString(TDrives::GetSystemNameBySystem(fsFAT32, false))) ++fat;
  }
  EXPECT_EQ(fat, 2);
  // The disk map holds the image as a disk bar with its two volumes.
  int disks = 0;
  for (const TDiskViewGroup& g : page->FileView()->DiskGroups())
    for (const TDiskViewItem& item : g.Items)
      if (item.DriveNumber == disk) {
        ++disks;
        EXPECT_EQ(item.Volumes.size(), 2u);
      }
  EXPECT_EQ(disks, 1);
  // Mounting while the page shows adds the new drive at once.
  const int before = page->FileView()->Count();
  const std::string vol = dir + "/volume.img";
  ASSERT_TRUE(testkit::Run("truncate -s 8M " + vol + " && mkfs.vfat -n SINGLE " + vol + " >/dev/null"));
  ASSERT_GE(drives.Mount(vol, true), 0);
  EXPECT_EQ(page->FileView()->Count(), before + 1);

  // Under a real display the test can hold the window for a screenshot.
  const int pauseMs = qEnvironmentVariableIntValue("QM_SCREENSHOT_PAUSE_MS");
  if (pauseMs > 0) {
    page->SelectDrive(disk);
    w.show();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < pauseMs) QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
}

// A language chosen while the drive page shows renames what it lists: the
// kinds of drive, the areas the program names itself and the group headings,
// through the window's own language menu.
TEST_F(ChooseDriveTest, DriveKindsAndCaptionsFollowALanguageSwitch) {
  const std::string dir = testkit::TempDir("language");
  const std::string img = dir + "/card.img";
  ASSERT_TRUE(testkit::Run("truncate -s 48M " + img));
  ASSERT_TRUE(testkit::Run("printf 'label: dos\\nstart=2048, size=40960, type=c\\n' | sfdisk -q " + img));
  ASSERT_TRUE(testkit::Run("mkfs.vfat -F 32 -n PHOTOS --offset=2048 " + img + " 20480 >/dev/null"));
  QTemporaryDir languages;
  const QString folder = languages.path() + "/Language/";
  QDir().mkpath(folder + "Common");
  const QString source = QStringLiteral(QM_SOURCE_DIR "/resources/Language/");
  ASSERT_TRUE(QFile::copy(source + "English.lng", folder + "English.lng"));
  ASSERT_TRUE(QFile::copy(source + "Common/English.lng", folder + "Common/English.lng"));
  ASSERT_TRUE(WriteGermanTexts(folder, "[e_Drives]\n3=Eingebundene Abbilder\n8=Eingebundene Partition\n"
                                       "11=Abbilddatei\n23=Freier Bereich %d\n"));

  // The engine names drives from the loaded texts, as the program sets up
  // at its start.
  InstallEngineTextSource();
  const auto builtInTexts = qScopeGuard([] { SetTextSource(nullptr); });
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  Settings.DontAskOnClose = true;
  TfMain w(folder);
  drives.Clear();
  const int32_t disk = drives.Mount(img, true);
  ASSERT_GE(disk, 0);
  w.NextClick();
  auto* page = w.FrameAs<TfrmMasterChooseDrive>(wpChooseDrive);
  ASSERT_NE(page, nullptr);
  // Each listed entry as "caption | kind".
  auto rows = [&]() {
    QStringList out;
    for (int32_t tag : page->FileView()->Items()) {
      bool bold = false;
      QString caption, kind;
      page->FileView()->OnGetData(tag, 0, bold, caption);
      page->FileView()->OnGetData(tag, 1, bold, kind);
      out << caption + " | " + kind;
    }
    return out;
  };
  auto heading = [&](int32_t tag) {
    for (const auto& g : page->FileView()->Groups())
      if (g.Tag == tag) return g.Text;
    return QString();
  };
  const QStringList before = rows();
  EXPECT_TRUE(before.contains("card.img | Disk image")) << before.join("; ").toStdString();
  EXPECT_EQ(before.filter(QRegularExpression("^Unallocated space \\d+ \\| Mounted partition$")).size(), 1)
      << before.join("; ").toStdString();
  EXPECT_EQ(heading(8), "Mounted images");

  QAction* deutsch = nullptr;
  for (QAction* a : w.LanguageMenu()->actions())
    if (a->data().toString() == "Deutsch") deutsch = a;
  ASSERT_NE(deutsch, nullptr);
  deutsch->trigger();
  const QStringList after = rows();
  EXPECT_TRUE(after.contains("card.img | Abbilddatei")) << after.join("; ").toStdString();
  EXPECT_EQ(after.filter(QRegularExpression("^Freier Bereich \\d+ \\| Eingebundene Partition$")).size(), 1)
      << after.join("; ").toStdString();
  EXPECT_TRUE(after.filter("Unallocated").isEmpty()) << after.join("; ").toStdString();
  EXPECT_EQ(heading(8), "Eingebundene Abbilder");

  // Under a real display the test can hold the window for a screenshot.
  const int pauseMs = qEnvironmentVariableIntValue("QM_SCREENSHOT_PAUSE_MS");
  if (pauseMs > 0) {
    w.show();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < pauseMs) QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
}

// A disk whose /boot (FAT16) lies beside the first member of an md RAID 5
// set, mounted with the set's other members: the page lists the /boot
// volume beside the set.
TEST_F(ChooseDriveTest, ADiskWithAMemberPartitionKeepsItsOtherVolume) {
  const std::string dir = testkit::TempDir("memberdisk");
  ASSERT_TRUE(testkit::Run("cd " + testkit::ShellQuote(dir) +
                           " && mkfs.vfat -F 32 -n PHOTOS -C set.img 34816 >/dev/null"
                           " && truncate -s 40M boot.img && mkfs.fat -F 16 -n BOOT boot.img >/dev/null"));
  const std::vector<uint8_t> src = testkit::ReadFile(dir + "/set.img");
  mdgen::Set set;
  set.version = mdgen::Version::v12;
  const stripe::Layout l = stripe::Make({rt5, rboLeftSynchronous, 3, 0, 65536, "raid5"}, src);
  set.level = 5;
  set.layout = 2;
  set.raidDisks = 3;
  set.dataBytes = l.memberSize;
  for (int i = 0; i < 3; ++i) {
    const mdgen::Bytes img = mdgen::MemberImage(set, {i, i, {}}, l.members[size_t(i)]);
    testkit::WriteFile(dir + "/member" + std::to_string(i) + ".img", img.data(), img.size());
  }
  ASSERT_TRUE(testkit::Run("cd " + testkit::ShellQuote(dir) +
                           " && mdadm --examine member0.img | grep -q 'Raid Level : raid5'"
                           " && p2=$(( ($(stat -c %s member0.img) + 511) / 512 ))"
                           " && truncate -s $(( (83968 + p2 + 2048) * 512 )) disk.img"
                           " && sgdisk -n 1:2048:+40M -t 1:ef00 -n 2:83968:+$p2 -t 2:fd00 disk.img >/dev/null 2>&1"
                           " && dd if=boot.img of=disk.img bs=512 seek=2048 conv=notrunc status=none"
                           " && dd if=member0.img of=disk.img bs=512 seek=83968 conv=notrunc status=none"));

  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  Settings.DontAskOnClose = true;
  TfMain w(QStringLiteral(QM_SOURCE_DIR "/resources/Language"));
  drives.Clear();
  ASSERT_TRUE(drives.Mount(std::vector<std::string>{dir + "/disk.img", dir + "/member1.img", dir + "/member2.img"}));
  w.NextClick();
  auto* page = w.FrameAs<TfrmMasterChooseDrive>(wpChooseDrive);
  ASSERT_NE(page, nullptr);
  QStringList systems;
  for (int32_t tag : page->FileView()->Items()) {
    bool bold = false;
    QString text;
    page->FileView()->OnGetData(tag, 4, bold, text);
    systems << text;
  }
  const QStringList shown = Shown(*page);
  EXPECT_TRUE(shown.contains("disk.img")) << shown.join(", ").toStdString();
  EXPECT_TRUE(systems.contains(QString::fromStdString(TDrives::GetSystemNameBySystem(fsFAT16, false))))
      << "the /boot volume: " << shown.join(", ").toStdString();
  // The set is a drive of its own, found from the member on the disk and
  // the two beside it.
  bool setShown = false;
  for (int32_t n = 0; n < drives.Count(); ++n)
    if (drives.Get(n)->DriveTypes.Has(dtRaid) && shown.contains(QString::fromStdString(drives.Get(n)->Caption)))
      setShown = true;
  EXPECT_TRUE(setShown) << shown.join(", ").toStdString();
}

}  // namespace

}  // namespace qmt_choose_drive_test
