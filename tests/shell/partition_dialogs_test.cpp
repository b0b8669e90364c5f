// The partition search window and the virtual partition window, on disks
// the standard tools made: a disk whose table is wiped (the lost partitions
// at mmls's places), a GPT disk by sgdisk with a FAT32 and an ext4 volume,
// and a GPT disk of 4096-byte sectors written by the tests.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <map>
#include <set>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "engine/uFunctions.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "shell/uCreateVirtualPartition.h"
#include "shell/uDiskSize.h"
#include "shell/uFindPartitions.h"
#include "shell/uFindPartitionsOptions.h"
#include "shell/uFindPartitionsResults.h"
#include "tests/support/gpt_image.h"
#include <gtest/gtest.h>
#include "tests/support/testkit.h"
#include "views/uFileView.h"

namespace qmt_partition_dialogs_test {

namespace {

// Under Xvfb (QT_QPA_PLATFORM=xcb) with QM_SCREENSHOT_DIR set, the screen as
// it stands, for a person to look at; nothing otherwise.
void Snapshot(const char* name) {
  const QString dir = qEnvironmentVariable("QM_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QTest::qWait(300);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(dir + "/" + QLatin1String(name) + ".png");
}

std::string LostParts() {
  return testkit::Fixture("lost_parts",
                          "bash " + testkit::SourcePath("tests/fixtures/make_lost_parts.sh") + " \"$OUT\"");
}
std::string TwoVolumes() {
  return testkit::Fixture("gpt_two_volumes",
                          "bash " + testkit::SourcePath("tests/fixtures/make_gpt_two_volumes.sh") + " \"$OUT\"");
}
// The FAT32 volume of that disk cut out by dd: an image holding a bare
// volume, as a card reader's image of a partition is.
std::string BareVolume() {
  return testkit::Fixture("gpt_two_volumes_fat_alone",
                          "mkdir -p \"$OUT\" && dd if=" + TwoVolumes() +
                              "/disk.img of=\"$OUT/fat.img\" bs=512 skip=2048 count=69632 status=none");
}
std::vector<int64_t> Numbers(const std::string& file) {
  std::ifstream in(file);
  std::vector<int64_t> out;
  for (int64_t v; in >> v;) out.push_back(v);
  return out;
}

// The boxes of a list of captions, as the options frame reads them.
TFileSystems Boxes(std::initializer_list<const char*> captions) {
  std::vector<bool> checked(FindSystemBoxes().size(), false);
  for (const char* c : captions)
    for (size_t i = 0; i < FindSystemBoxes().size(); ++i)
      if (std::string(FindSystemBoxes()[i].Caption) == c) checked[i] = true;
  return FileSystemsOfBoxes(checked);
}

class PartitionDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AnalyseRunning = true;
    ClearTexts();
    LoadFormTexts(QStringLiteral(QM_SOURCE_DIR "/resources/Language"), "English");
    SetPumpSwitch(true);
    SetShowMessageHook([this](const QString& text, TMsgDlgType type, const TMsgDlgButtons&) {
      messages << text;
      types.push_back(type);
      return answer;
    });
  }
  void TearDown() override {
    AnalyseRunning = false;
    SetShowMessageHook(nullptr);
    SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
    SetPumpClock(nullptr);
  }
  // The body runs inside the window's modal loop, once the window shows.
  static void WhileOpen(std::function<void()> body) {
    QTimer::singleShot(0, [body]() {
      if (QApplication::activeModalWidget()) body();
      else WhileOpen(body);
    });
  }
  int32_t MountDisk(const std::string& path) {
    const int32_t n = drives.Mount(path, true);
    EXPECT_TRUE(drives.IsPhysical(n)) << path;
    return n;
  }
  // name<TAB>size<TAB>sha256 of every file found on a drive.
  std::multiset<std::string> FilesOf(int32_t drive) {
    general.AnalyseSystem(drive);
    std::multiset<std::string> out;
    for (TFile& f : files.List) {
      if (f.FileInfo.aDriveNumber != drive || f.FileInfo.blnFolder || f.FileInfo.aSize <= 0) continue;
      std::vector<uint8_t> data;
      general.GetFileData(data, f, 0, f.FileInfo.aSize);
      out.insert(f.FileInfo.strName + "\t" + std::to_string(f.FileInfo.aSize) + "\t" +
                 testkit::Sha256(data.data(), data.size()));
    }
    return out;
  }

  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TFiles& files = services.files();
  QStringList messages;
  std::vector<TMsgDlgType> types;
  int answer = mrOK;
};

// ---- the partition search ------------------------------------------------------------

TEST_F(PartitionDialogsTest, SearchFindsTheLostVolumesAtMmlsPlacesAndReturnsThePick) {
  const std::string dir = LostParts();
  const int32_t disk = MountDisk(dir + "/wiped.img");
  // Whoever held the engine's reports before gets them back afterwards.
  int earlierReceiver = 0;
  drives.OnFound = [&](int32_t) { ++earlierReceiver; };
  std::vector<int32_t> listed, relisted;
  bool backToOptions = false;
  WhileOpen([&]() {
    TfFindPartitions* d = OpenFindPartitionsDialog();
    ASSERT_NE(d, nullptr);
    // No volume is recognised on the disk: FAT, exFAT and NTFS are searched.
    EXPECT_EQ(d->frmOptions->FileSystems(), Boxes({"FAT", "exFAT", "NTFS"}));
    EXPECT_TRUE(d->frmOptions->frmDiskSize->FullData());
    EXPECT_EQ(d->frmOptions->cmbDrives->currentData().toInt(), disk);
    ASSERT_TRUE(d->btnFind->isEnabled());
    Snapshot("find_partitions_options");
    d->btnFind->click();
    Snapshot("find_partitions_results");
    EXPECT_EQ(d->Frame(), TfFindPartitions::fpfResults);
    EXPECT_EQ(d->btnFind->text(), TextOf("e_Controls", 17));
    EXPECT_EQ(d->btnCancel->text(), TextOf("e_Controls", 11));
    listed = d->frmResults->Items();
    // Find goes back to the options with the choices kept; the next search
    // starts from an empty list.
    d->btnFind->click();
    backToOptions = d->Frame() == TfFindPartitions::fpfOptions &&
                    d->frmOptions->FileSystems() == Boxes({"FAT", "exFAT", "NTFS"});
    d->btnFind->click();
    relisted = d->frmResults->Items();
    ASSERT_GE(listed.size(), 2u);
    d->frmResults->fvMain->SetSelectedItems({listed[1]});
    d->frmResults->fvMain->OnDblClick(nullptr);
  });
  const int32_t picked = ShowFindPartitionsDialog(disk);
  EXPECT_EQ(OpenFindPartitionsDialog(), nullptr);
  std::map<int64_t, TFileSystem> got;
  for (int32_t n : listed) got[drives.Get(n)->FirstSector] = drives.Get(n)->FileSystem;
  const std::vector<int64_t> starts = Numbers(dir + "/starts");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(got, (std::map<int64_t, TFileSystem>{{starts[0], fsFAT32}, {starts[1], fsExFAT}, {starts[2], fsNTFS}}));
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_EQ(relisted, listed);
  EXPECT_TRUE(backToOptions);
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(picked, listed[1]);
  // Nothing was asked: no search was running when the pick came.
  EXPECT_TRUE(messages.isEmpty());
  ASSERT_TRUE(drives.OnFound);
  EXPECT_FALSE(drives.OnFindProgressChanged);
  drives.OnFound(0);
  EXPECT_EQ(earlierReceiver, 1);
  EXPECT_FALSE(drives.CanSearch);
}

TEST_F(PartitionDialogsTest, APartitionReportedAgainIsListedOnce) {
  for (int i = 0; i < 4; ++i) {
    TDriveInfo d;
    d.Caption = "partition " + std::to_string(i);
    d.SectorsCount = 100;
    drives.Add(d);
  }
  const struct {
    const char* name;
    std::vector<int32_t> reports;
    std::vector<int32_t> listed;
  } cases[] = {
      {"once each", {1, 2}, {1, 2}},
      {"twice in a row", {3, 3}, {3}},
      {"met again by a later pass", {2, 0, 2, 1, 0}, {2, 0, 1}},
  };
  for (const auto& c : cases) {
    TfrmFindPartitionsResults frame;
    frame.ChangeSearchingStatus(true);
    for (int32_t n : c.reports) drives.OnFound(n);
    EXPECT_EQ(frame.Items(), c.listed) << c.name;
    frame.ChangeSearchingStatus(false);
    // Reports after the search no longer reach the list.
    EXPECT_FALSE(drives.OnFound) << c.name;
    EXPECT_FALSE(drives.OnFindProgressChanged) << c.name;
  }
  // A frame that goes while it still takes the reports gives them back.
  {
    TfrmFindPartitionsResults frame;
    frame.ChangeSearchingStatus(true);
    ASSERT_TRUE(drives.OnFound);
  }
  EXPECT_FALSE(drives.OnFound);
  EXPECT_FALSE(drives.OnFindProgressChanged);
}

// The boxes come from the facts table: one per family it offers, named and
// laid out as the window always had them, so that a stored choice and the
// window look the same.
TEST_F(PartitionDialogsTest, TheFileSystemBoxesKeepTheirNamesTextsAndPlaces) {
  const struct {
    const char* name;
    const char* caption;
    TFileSystems members;
  } want[] = {
      {"cbFAT", "FAT", {fsFAT16, fsFAT32}},       {"cbExFAT", "exFAT", {fsExFAT}},
      {"cbNTFS", "NTFS", {fsNTFS}},                {"cbReFS", "ReFS", {fsReFS}},
      {"cbAPFS", "APFS", {fsAPFS}},                {"cbHFS", "HFS+", {fsHFS}},
      {"cbExtX", "Ext2/3/4", {fsExt2, fsExt3, fsExt4}}, {"cbXFS", "XFS", {fsXFS}},
      {"cbBtrfs", "Btrfs", {fsBtrfs}},             {"cbReiserFS", "ReiserFS", {fsReiserFS}},
      {"cbZFS", "ZFS", {fsZFS}},                   {"cbUFS", "UFS", {fsUFS1, fsUFS2}},
      {"cbVMFS", "VMFS", {fsVMFS}},                {"cbHikvision", "HikvisionFS", {fsHikvisionFS}},
  };
  TfrmFindPartitionsOptions frame;
  ASSERT_EQ(frame.cbSystems.size(), std::size(want));
  auto* grid = qobject_cast<QGridLayout*>(frame.gbSystem->layout());
  ASSERT_NE(grid, nullptr);
  for (size_t i = 0; i < std::size(want); ++i) {
    const QCheckBox* cb = frame.cbSystems[i];
    EXPECT_EQ(cb->objectName().toStdString(), want[i].name);
    EXPECT_EQ(cb->text().toStdString(), want[i].caption);
    EXPECT_EQ(FindSystemBoxes()[i].Members, want[i].members) << want[i].name;
    // FAT, exFAT and NTFS first: what cards and Windows disks hold.
    EXPECT_EQ(cb->isChecked(), i < 3) << want[i].name;
    int row = -1, column = -1, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(cb), &row, &column, &rows, &columns);
    EXPECT_EQ(row, static_cast<int>(i / 4)) << want[i].name;
    EXPECT_EQ(column, static_cast<int>(i % 4)) << want[i].name;
  }
  // FAT12 has no box: a disk with nothing else gets the first choice.
  EXPECT_EQ(BoxesOfFileSystems({fsFAT12}), std::vector<bool>(std::size(want), false));
  EXPECT_EQ(FirstOfferedFileSystems(), (TFileSystems{fsFAT32, fsExFAT, fsNTFS}));
}

TEST_F(PartitionDialogsTest, OpenedForAVolumeTheSearchPresetsItsExtentAndTheDisksFileSystems) {
  const std::string dir = TwoVolumes();
  const int32_t disk = MountDisk(dir + "/disk.img");
  const std::vector<int64_t> parts = Numbers(dir + "/parts");
  ASSERT_EQ(parts.size(), 4u);
  int32_t fat = -1;
  for (int32_t v : drives.Get(disk)->Volumes)
    if (drives.Get(v)->FirstSector == parts[0]) fat = v;
  ASSERT_GE(fat, 0);
  const struct {
    const char* name;
    int32_t opened;
    bool fullData;
    int64_t first, count;
  } cases[] = {
      {"the FAT32 volume", fat, false, parts[0], parts[1]},
      {"the disk", disk, true, 0, drives.Get(disk)->SectorsCount},
  };
  for (const auto& c : cases) {
    WhileOpen([&]() {
      TfFindPartitions* d = OpenFindPartitionsDialog();
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->frmOptions->cmbDrives->currentData().toInt(), disk) << c.name;
      EXPECT_EQ(d->frmOptions->frmDiskSize->FullData(), c.fullData) << c.name;
      EXPECT_EQ(d->frmOptions->FirstSector(), c.first) << c.name;
      EXPECT_EQ(d->frmOptions->SectorsCount(), c.count) << c.name;
      // The file systems on the disk's volumes, not the defaults.
      EXPECT_EQ(d->frmOptions->FileSystems(), Boxes({"FAT", "Ext2/3/4"})) << c.name;
      // No box checked: nothing to search for.
      for (QCheckBox* cb : d->frmOptions->cbSystems) cb->setChecked(false);
      EXPECT_FALSE(d->btnFind->isEnabled()) << c.name;
      d->frmOptions->cbSystems[2]->setChecked(true);
      EXPECT_TRUE(d->btnFind->isEnabled()) << c.name;
      if (c.opened == fat) Snapshot("find_partitions_for_a_volume");
      d->btnCancel->click();
    });
    EXPECT_EQ(ShowFindPartitionsDialog(c.opened), -1) << c.name;
    EXPECT_TRUE(messages.isEmpty()) << c.name;
  }
}

TEST_F(PartitionDialogsTest, LeavingDuringTheSearchAsksAndStopsOnlyOnOK) {
  const std::string dir = LostParts();
  const int32_t disk = MountDisk(dir + "/wiped.img");
  enum TWay { wCancel, wPick };
  const struct {
    const char* name;
    TWay way;
    int answer;
    bool closesAtOnce;
  } cases[] = {
      {"Cancel, answered Cancel: the search goes on", wCancel, mrCancel, false},
      {"Cancel, answered OK: the window closes", wCancel, mrOK, true},
      {"a pick, answered Cancel", wPick, mrCancel, false},
      {"a pick, answered OK: the window closes with it", wPick, mrOK, true},
  };
  // Every pump call of the search reaches the hook below: the pump skips
  // calls that come sooner than 50 ms after the last one, and a search of
  // this small disk can end within that time on a busy machine.
  int64_t tick = 0;
  SetPumpClock([&tick] { return tick += 1000; });
  for (const auto& c : cases) {
    messages.clear();
    answer = c.answer;
    bool acted = false, openAfterAct = false;
    int32_t offered = -1;
    TfFindPartitions::TFindPartitionFrame frameAfterSearch = TfFindPartitions::fpfOptions;
    std::vector<int32_t> listedAtEnd;
    // Acts from inside the search's own message pump, once it is under way.
    SetProcessMessagesHook([&]() {
      QCoreApplication::processEvents();
      TfFindPartitions* d = OpenFindPartitionsDialog();
      if (acted || !d || d->Frame() != TfFindPartitions::fpfSearch || d->frmResults->pbMain->value() <= 0) return;
      if (c.way == wPick && d->frmResults->Items().empty()) return;
      acted = true;
      if (c.way == wCancel) {
        d->CancelClick();
      } else {
        offered = d->frmResults->Items().front();
        d->frmResults->fvMain->SetSelectedItems({offered});
        d->frmResults->fvMain->OnDblClick(nullptr);
      }
      openAfterAct = d->isVisible() && d->result() == 0;
    });
    bool openAfterSearch = false;
    WhileOpen([&]() {
      TfFindPartitions* d = OpenFindPartitionsDialog();
      ASSERT_NE(d, nullptr);
      d->btnFind->click();
      frameAfterSearch = d->Frame();
      listedAtEnd = d->frmResults->Items();
      // Not closed by the answer: the user closes it now (no question). A
      // window left open when it should have closed is closed too, so the
      // case fails instead of waiting for ever.
      openAfterSearch = d->isVisible();
      if (openAfterSearch) d->btnCancel->click();
    });
    const int32_t result = ShowFindPartitionsDialog(disk);
    SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
    EXPECT_TRUE(acted) << c.name;
    ASSERT_EQ(messages.size(), 1) << c.name;
    EXPECT_EQ(messages[0], TextOf("e_Message", 4)) << c.name;
    EXPECT_EQ(types[types.size() - 1], mtConfirmation) << c.name;
    EXPECT_EQ(openAfterAct, !c.closesAtOnce) << c.name;
    EXPECT_EQ(openAfterSearch, !c.closesAtOnce) << c.name;
    EXPECT_EQ(frameAfterSearch, TfFindPartitions::fpfResults) << c.name;
    if (!c.closesAtOnce) {
      EXPECT_EQ(listedAtEnd.size(), 3u) << c.name;  // the search ran to its end
    }
    EXPECT_EQ(result, c.way == wPick && c.answer == mrOK ? offered : -1) << c.name;
    // However the window went, the engine's reports are no longer its.
    EXPECT_FALSE(drives.OnFound) << c.name;
    EXPECT_FALSE(drives.OnFindProgressChanged) << c.name;
    EXPECT_FALSE(drives.CanSearch) << c.name;
  }
}

TEST_F(PartitionDialogsTest, ACancelPressedAsTheSearchStartsIsNotLost) {
  const int32_t disk = MountDisk(LostParts() + "/wiped.img");
  answer = mrOK;
  bool pressed = false;
  // The click waits in the queue when the window switches to the search.
  SetProcessMessagesHook([&]() {
    TfFindPartitions* d = OpenFindPartitionsDialog();
    if (!pressed && d && d->Frame() == TfFindPartitions::fpfSearch) {
      pressed = true;
      QTimer::singleShot(0, d->btnCancel, &QPushButton::click);
    }
    QCoreApplication::processEvents();
  });
  WhileOpen([&]() { OpenFindPartitionsDialog()->btnFind->click(); });
  EXPECT_EQ(ShowFindPartitionsDialog(disk), -1);
  SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
  EXPECT_TRUE(pressed);
  EXPECT_EQ(messages.size(), 1);
  // Nothing was searched for.
  for (int32_t n = 0; n < drives.Count(); ++n) EXPECT_FALSE(drives.IsFound(n)) << n;
}

// ---- the virtual partition -----------------------------------------------------------

TEST_F(PartitionDialogsTest, AVirtualPartitionOverAVolumesExtentHoldsItsFiles) {
  const std::string dir = TwoVolumes();
  const int32_t disk = MountDisk(dir + "/disk.img");
  const std::vector<int64_t> parts = Numbers(dir + "/parts");
  ASSERT_EQ(parts.size(), 4u);
  int32_t fat = -1;
  for (int32_t v : drives.Get(disk)->Volumes)
    if (drives.Get(v)->FirstSector == parts[0]) fat = v;
  ASSERT_GE(fat, 0);
  WhileOpen([&]() {
    TfCreateVirtualPartition* d = OpenCreateVirtualPartitionDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->cmbDrives->currentData().toInt(), disk);
    // The volume's extent waits behind "Full Data".
    EXPECT_TRUE(d->frmDiskSize->FullData());
    EXPECT_EQ(d->frmDiskSize->edStart->text(), QLocale().toString(parts[0]));
    EXPECT_EQ(d->frmDiskSize->edSize->text(), QLocale().toString(parts[1]));
    d->frmDiskSize->rbPartialContent->click();
    Snapshot("virtual_partition");
    d->btnCreate->click();
  });
  const int32_t made = ShowCreateVirtualPartitionDialog(fat);
  ASSERT_FALSE(drives.IsWrongNumber(made));
  EXPECT_TRUE(drives.IsVirtual(made));
  EXPECT_EQ(drives.Get(made)->FirstSector, parts[0]);
  EXPECT_EQ(drives.Get(made)->SectorsCount, parts[1]);
  EXPECT_EQ(drives.Get(made)->FileSystem, fsFAT32);
  const std::multiset<std::string> ofVolume = FilesOf(fat), ofVirtual = FilesOf(made);
  EXPECT_EQ(ofVirtual, ofVolume);
  // And they are the bytes that went in.
  std::ifstream manifest(dir + "/manifest");
  std::multiset<std::string> wanted;
  for (std::string size, sha, path; manifest >> size >> sha >> path;)
    wanted.insert(path.substr(path.find_last_of('/') + 1) + "\t" + size + "\t" + sha);
  EXPECT_EQ(ofVirtual, wanted);
}

TEST_F(PartitionDialogsTest, FullDataCoversTheWholeDiskFromSectorZero) {
  const int32_t disk = MountDisk(TwoVolumes() + "/disk.img");
  WhileOpen([&]() {
    TfCreateVirtualPartition* d = OpenCreateVirtualPartitionDialog();
    ASSERT_NE(d, nullptr);
    d->btnCreate->click();
  });
  const int32_t made = ShowCreateVirtualPartitionDialog(disk);
  ASSERT_FALSE(drives.IsWrongNumber(made));
  EXPECT_EQ(drives.Get(made)->FirstSector, 0);
  EXPECT_EQ(drives.Get(made)->SectorsCount, drives.Get(disk)->SectorsCount);
}

TEST_F(PartitionDialogsTest, OnA4096ByteSectorDiskTheTypedStartIsInItsSectors) {
  const std::string dir = testkit::TempDir("gpt4096");
  const std::string img = dir + "/disk.img";
  const auto data = gptimage::MakeGPT(4096, 4096, {{256, 2560}, {2816, 1024}});
  testkit::WriteFile(img, data.data(), data.size());
  TDriveInfo rec;
  rec.Caption = "4K disk";
  rec.Drive = img;
  rec.DriveTypes.Include(dtPhysical);
  rec.BytesPerSector = 4096;
  rec.SectorsCount = 4096;
  const int32_t disk = drives.Add(rec);
  const struct {
    const char* name;
    const char* start;
    bool made;
  } steps[] = {
      // At the very end nothing is left: the registry refuses, the window
      // says so and stays open for a better range.
      {"a start at the end", "4096", false},
      {"start 8", "8", true},
  };
  std::vector<bool> openAfter;
  WhileOpen([&]() {
    TfCreateVirtualPartition* d = OpenCreateVirtualPartitionDialog();
    ASSERT_NE(d, nullptr);
    d->frmDiskSize->rbPartialContent->click();
    EXPECT_EQ(d->frmDiskSize->cmbUnits->currentIndex(), suSectors);
    for (const auto& s : steps) {
      d->frmDiskSize->edStart->clear();
      QTest::keyClicks(d->frmDiskSize->edStart, QString::fromLatin1(s.start));
      d->btnCreate->click();
      openAfter.push_back(OpenCreateVirtualPartitionDialog() == d && d->result() == 0);
      EXPECT_EQ(d->btnCreate->isEnabled(), !s.made) << s.name;
    }
  });
  const int32_t made = ShowCreateVirtualPartitionDialog(disk);
  EXPECT_EQ(openAfter, (std::vector<bool>{true, false}));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0], TextOf("s_CreateVirtual", 3));
  EXPECT_EQ(types[0], mtError);
  ASSERT_FALSE(drives.IsWrongNumber(made));
  EXPECT_EQ(drives.Get(made)->FirstSector, 8);
  EXPECT_EQ(drives.Get(made)->SectorsCount, 4096 - 8);
  EXPECT_EQ(drives.GetBytesPerSector(made), 4096);
}

TEST_F(PartitionDialogsTest, TheVirtualPartitionWindowOffersTheDisks) {
  TDriveInfo empty;
  empty.Caption = "empty reader";
  empty.Drive = "/nonexistent/reader";
  empty.DriveTypes.Include(dtPhysical);
  empty.BytesPerSector = 512;
  const int32_t none = drives.Add(empty);
  TDriveInfo hidden = empty;
  hidden.Caption = "hidden";
  hidden.SectorsCount = 100;
  hidden.DriveTypes.Include(dtHidden);
  drives.Add(hidden);
  const int32_t disk = MountDisk(TwoVolumes() + "/disk.img");
  const struct {
    const char* name;
    int32_t opened;
    int32_t selected;
    bool create;
  } cases[] = {
      {"nothing chosen: the first disk", -1, none, false},
      {"a disk of 0 bytes", none, none, false},
      {"a readable disk", disk, disk, true},
  };
  for (const auto& c : cases) {
    WhileOpen([&]() {
      TfCreateVirtualPartition* d = OpenCreateVirtualPartitionDialog();
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->cmbDrives->count(), 2) << c.name;  // the hidden one is not offered
      EXPECT_EQ(d->cmbDrives->currentData().toInt(), c.selected) << c.name;
      EXPECT_EQ(d->btnCreate->isEnabled(), c.create) << c.name;
      d->btnCancel->click();
    });
    EXPECT_EQ(ShowCreateVirtualPartitionDialog(c.opened), -1) << c.name;
  }
}

TEST_F(PartitionDialogsTest, AnImageHoldingABareVolumeIsOfferedAsItIsNotSwappedForADisk) {
  const int32_t disk = MountDisk(TwoVolumes() + "/disk.img");
  const int32_t image = drives.Mount(BareVolume() + "/fat.img", true);
  ASSERT_GE(image, 0);
  ASSERT_FALSE(drives.IsPhysical(image));
  ASSERT_TRUE(drives.GetParentPhysicalDrives(image).empty());
  const int64_t sectors = drives.Get(image)->SectorsCount;
  ASSERT_EQ(sectors, 69632);

  std::vector<int32_t> found;
  WhileOpen([&]() {
    TfFindPartitions* d = OpenFindPartitionsDialog();
    ASSERT_NE(d, nullptr);
    QComboBox* box = d->frmOptions->cmbDrives;
    EXPECT_EQ(box->currentData().toInt(), image) << "the search runs where the user asked, not on " << disk;
    EXPECT_EQ(box->currentText(), DriveCaptionWithDevice(*drives.Get(image)));
    EXPECT_EQ(box->count(), 2);  // the disk and the image
    EXPECT_TRUE(d->frmOptions->frmDiskSize->FullData());
    EXPECT_EQ(d->frmOptions->FirstSector(), 0);
    EXPECT_EQ(d->frmOptions->SectorsCount(), sectors);
    EXPECT_EQ(d->frmOptions->FileSystems(), Boxes({"FAT"}));
    ASSERT_TRUE(d->btnFind->isEnabled());
    d->btnFind->click();
    found = d->frmResults->Items();
    d->btnCancel->click();
  });
  EXPECT_EQ(ShowFindPartitionsDialog(image), -1);
  // mkfs.vfat put the one volume at the image's first sector.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(drives.Get(found[0])->FileSystem, fsFAT32);
  EXPECT_EQ(drives.Get(found[0])->FirstSector, 0);
  EXPECT_EQ(drives.Get(found[0])->SectorsCount, sectors);

  WhileOpen([&]() {
    TfCreateVirtualPartition* d = OpenCreateVirtualPartitionDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->cmbDrives->currentData().toInt(), image);
    EXPECT_EQ(d->cmbDrives->currentText(), DriveCaptionWithDevice(*drives.Get(image)));
    EXPECT_TRUE(d->btnCreate->isEnabled());
    d->btnCancel->click();
  });
  EXPECT_EQ(ShowCreateVirtualPartitionDialog(image), -1);
  EXPECT_TRUE(messages.isEmpty());
}

}  // namespace

}  // namespace qmt_partition_dialogs_test
