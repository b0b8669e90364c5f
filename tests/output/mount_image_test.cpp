// The mount-image dialog: raw images picked in the file chooser, and the
// disks of a virtual machine's folder listed as chains made by qemu-img,
// with the current states checked. The choosers are answered by the test.
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <QDir>

#include <filesystem>
#include <sstream>

#include "containers/e_uParallels.h"
#include "containers/e_uVM.h"
#include "engine/e_uServices.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "output/uMountImage.h"
#include <gtest/gtest.h>
#include "tests/support/testkit.h"
#include "views/uFileView.h"

namespace qmt_mount_image_test {

namespace {

// Under Xvfb (QT_QPA_PLATFORM=xcb) with QM_SCREENSHOT_DIR set, the screen as
// it stands, for a person to look at; nothing otherwise.
void Snapshot(const char* name) {
  const QString dir = qEnvironmentVariable("QM_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  // The wait runs the event loop for 300 ms, so a page that was just switched to is painted before
  // the screen is grabbed.
  QTest::qWait(300);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(dir + "/" + QLatin1String(name) + ".png");
}

// The fixture stands in for the user. Its hooks answer the message box and both choosers from
// fields that a test fills in beforehand, and record what the dialog said and where it started
// looking. A test queues its clicks with WhileOpen and then calls ShowMountImageDialog, which
// blocks until those clicks close the dialog.
class MountImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Texts and Settings are globals, so both are put back to a known state. Otherwise a
    // DiskImagePath set by one test would decide where the chooser starts in the next.
    ClearTexts();
    LoadFormTexts(QStringLiteral(QM_SOURCE_DIR "/resources/Language"), "English");
    Settings = TSettings{};
    // Answering mrOK at once keeps a real message box from blocking the run. The comparison adds 1
    // for a warning and 0 for another type.
    SetShowMessageHook([this](const QString& text, TMsgDlgType type, const TMsgDlgButtons&) {
      messages << text;
      warnings += type == mtWarning;
      return mrOK;
    });
    // The first chooser picks files, the second a folder. An empty return stands for a chooser
    // closed without a pick.
    SetMountImageChoosers({
        [this](const QString& start, const QString&) {
          fileStarts << start;
          return pickedFiles;
        },
        [this](const QString&, const QString& start) {
          folderStarts << start;
          return pickedFolder;
        },
    });
  }
  // The hooks capture this fixture, so they are taken out before it is destroyed.
  void TearDown() override {
    SetShowMessageHook(nullptr);
    SetMountImageChoosers({});
  }
  // The body runs inside the dialog's modal loop, once it shows.
  static void WhileOpen(std::function<void()> body) {
    // Called before the dialog is shown. The timer first fires once an event loop runs, and if no
    // modal widget is up yet the body is queued again. The body is copied into the timer, but what
    // it captured by reference must live until the dialog closes.
    QTimer::singleShot(0, [body]() {
      if (QApplication::activeModalWidget()) body();
      else WhileOpen(body);
    });
  }
  // The arguments go to a shell, so callers quote paths that hold spaces. ASSERT_TRUE needs a void
  // function, and its failure leaves this function, not the test.
  static void Qemu(const std::string& args) { ASSERT_TRUE(testkit::Run("qemu-img create -q " + args)); }
  // The rows of the list: group title, file name, caption, checked.
  struct TRow {
    QString group, file, caption;
    bool checked;
    // Compares all four fields, which lets whole lists of rows be checked with one EXPECT_EQ.
    bool operator==(const TRow&) const = default;
  };
  // Reads the list group by group in the order shown, taking the file name through the view's own
  // data callback. That callback also fills in bold, which is not used here.
  static std::vector<TRow> Rows(TfMountImage& d) {
    std::vector<TRow> rows;
    for (const auto& g : d.FFileView->Groups())
      for (int32_t i : g.Items) {
        bool bold = false;
        QString file;
        d.FFileView->OnGetData(i, 0, bold, file);
        rows.push_back({g.Text, file, d.SnapshotCaption(i), d.FFileView->IsChecked(i)});
      }
    return rows;
  }

  TEngineServices services;
  QStringList messages, fileStarts, folderStarts, pickedFiles;
  QString pickedFolder;
  int warnings = 0;
};

TEST_F(MountImageTest, SnapshotChainsShowAsOneGroupWithTheEndsChecked) {
  // Text 17 carries a %d for the snapshot's number, counted from the base: the base is 1 and its
  // child 2. The end of a chain has text 18 instead.
  const QString snap1 = TextOf("s_MountDisk", 17).replace("%d", "1");
  const QString snap2 = TextOf("s_MountDisk", 17).replace("%d", "2");
  const QString current = TextOf("s_MountDisk", 18);
  const struct {
    const char* name;
    // The order matters: qemu-img opens the backing file when it makes a child, so a parent comes
    // before its children.
    std::vector<std::string> make;  // qemu-img create arguments, in the folder
    // Expected in file name order within a group, and the group is titled with the base's name
    // without its extension.
    std::vector<TRow> rows;
    QStringList result;
  } cases[] = {
      {"a chain of two snapshots",
       {"-f vmdk base.vmdk 64M", "-f vmdk -b base.vmdk -F vmdk one.vmdk", "-f vmdk -b one.vmdk -F vmdk two.vmdk"},
       {{"base", "base.vmdk", snap1, false}, {"base", "one.vmdk", snap2, false}, {"base", "two.vmdk", current, true}},
       {"two.vmdk"}},
      // Names that sort unlike the chain: the checks go with the files.
      {"a chain whose names sort the other way",
       {"-f vmdk z-base.vmdk 64M", "-f vmdk -b z-base.vmdk -F vmdk a-one.vmdk",
        "-f vmdk -b a-one.vmdk -F vmdk m-two.vmdk"},
       {{"z-base", "a-one.vmdk", snap2, false}, {"z-base", "m-two.vmdk", current, true},
        {"z-base", "z-base.vmdk", snap1, false}},
       {"m-two.vmdk"}},
      {"two snapshots of the same disk",
       {"-f vmdk base.vmdk 64M", "-f vmdk -b base.vmdk -F vmdk left.vmdk", "-f vmdk -b base.vmdk -F vmdk right.vmdk"},
       {{"base", "base.vmdk", snap1, false}, {"base", "left.vmdk", current, true}, {"base", "right.vmdk", current, true}},
       {"left.vmdk", "right.vmdk"}},
      {"two disks of one machine",
       {"-f vmdk system.vmdk 32M", "-f vmdk data.vmdk 16M"},
       {{"data", "data.vmdk", current, true}, {"system", "system.vmdk", current, true}},
       {"data.vmdk", "system.vmdk"}},
  };
  for (const auto& c : cases) {
    // The case name puts spaces into the folder's path, which is why the file name is quoted
    // below.
    const std::string dir = testkit::TempDir(std::string("vm ") + c.name);
    // The last word is the new file, or its size after the file name.
    for (const std::string& m : c.make) {
      std::istringstream words(m);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      // In "-f vmdk base.vmdk 64M" the last of four words ends in M, so the file is word 2. In "-f
      // vmdk -b base.vmdk -F vmdk one.vmdk" it is the last, word 6. The name after -b stays
      // relative, since qemu-img looks for it beside the new file.
      const bool sized = !w.empty() && w.back().back() == 'M';
      std::string file = w[w.size() - (sized ? 2 : 1)];
      w[w.size() - (sized ? 2 : 1)] = "'" + dir + "/" + file + "'";
      std::string args;
      for (const std::string& x : w) args += x + " ";
      Qemu(args);
    }
    pickedFolder = QString::fromStdString(dir);
    std::vector<TRow> rows;
    WhileOpen([&]() {
      TfMountImage* d = OpenMountImageDialog();
      ASSERT_NE(d, nullptr);
      d->rbVMware->setChecked(true);
      // True for the first two cases, which both have three rows and one result, so the second
      // case's picture replaces the first's.
      if (c.rows.size() == 3 && c.result.size() == 1) Snapshot("mount_image_kinds");
      // On the first page Next asks for the folder and lists its disks; on the second it accepts
      // the checked ones and closes the dialog.
      d->btnNext->click();
      ASSERT_EQ(d->ActivePage(), 1) << c.name;
      rows = Rows(*d);
      if (c.rows.size() == 3 && c.result.size() == 1) Snapshot("mount_image_chain");
      EXPECT_TRUE(d->btnBack->isEnabled());
      d->btnNext->click();
    });
    QStringList names;
    // Blocks until the body above has closed the dialog, so rows is filled by the time it is
    // compared.
    ShowMountImageDialog(names);
    EXPECT_EQ(rows, c.rows) << c.name;
    QStringList want;
    for (const QString& f : c.result) want << QString::fromStdString(dir) + "/" + f;
    EXPECT_EQ(names, want) << c.name;
    // A scanned folder is remembered without a closing slash, unlike the folder of picked raw
    // images.
    EXPECT_EQ(Settings.DiskImagePath, QString::fromStdString(dir)) << c.name;
    EXPECT_TRUE(messages.isEmpty()) << c.name;
  }
}

// The parent links come from the disks' own headers and descriptors: a
// chain that loops, names itself or names no listed file must neither hang
// the list nor hide a disk.
TEST_F(MountImageTest, ParentLinksFromTheFilesCannotLoopOrHideADisk) {
  // Builds a list without touching the disk. Each number is the index of that file's parent in the
  // same list, and -1 marks a base.
  const auto files = [](std::vector<int32_t> parents) {
    TVMMountFiles out;
    for (size_t i = 0; i < parents.size(); ++i) {
      TVMMountFile f;
      f.Path = "/vm/disk" + std::to_string(i) + ".vmdk";
      f.ParentNumber = parents[i];
      out.push_back(f);
    }
    return out;
  };
  std::vector<int32_t> longChain(5000);
  // File 0 gets -1 and is the base, file 1 names 0, and so on up to file 4999 naming 4998: one
  // group whose last file alone is checked.
  for (size_t i = 0; i < longChain.size(); ++i) longChain[i] = static_cast<int32_t>(i) - 1;
  const struct {
    const char* name;
    TVMMountFiles list;
    // In {7, 0} file 0 has no parent in the list and counts as a base, with file 1 as its child:
    // two rows, one group, one check. In {-1, 0, 3, 2} files 2 and 3 name just each other, so the
    // two rows are files 0 and 1.
    int32_t rows, groups, checked;
  } cases[] = {
      {"two files naming each other (never a base)", files({1, 0}), 0, 0, 0},
      {"a file naming itself stands alone", files({0, -1}), 2, 2, 2},
      {"a parent past the list stands alone", files({7, 0}), 2, 1, 1},
      {"a loop hanging under a base is listed once", files({-1, 0, 3, 2}), 2, 1, 1},
      {"a chain of 5000 files", files(longChain), 5000, 1, 1},
      {"nothing found", files({}), 0, 0, 0},
  };
  for (const auto& c : cases) {
    TfMountImage d;
    const bool listed = d.FillList(c.list);
    EXPECT_EQ(listed, c.rows > 0) << c.name;
    EXPECT_EQ(d.FFileView->Count(), c.rows) << c.name;
    EXPECT_EQ(static_cast<int32_t>(d.FFileView->Groups().size()), c.groups) << c.name;
    EXPECT_EQ(d.FFileView->CheckedCount(), c.checked) << c.name;
  }
}

// The list opens with child.vmdk checked and its base not. The steps run in order, each starting
// from the checks the one before it left.
TEST_F(MountImageTest, TheCheckCommandsFollowTheChecks) {
  const std::string dir = testkit::TempDir("vm checks");
  Qemu("-f vmdk '" + dir + "/base.vmdk' 64M");
  Qemu("-f vmdk -b base.vmdk -F vmdk '" + dir + "/child.vmdk'");
  pickedFolder = QString::fromStdString(dir);
  WhileOpen([&]() {
    TfMountImage* d = OpenMountImageDialog();
    ASSERT_NE(d, nullptr);
    d->rbVMware->setChecked(true);
    d->btnNext->click();
    ASSERT_EQ(d->ActivePage(), 1);
    TFileView* v = d->FFileView;
    const struct {
      const char* name;
      QAction* act;
      int checked;
      // Next needs at least one check, Select All is off once both rows are checked, and Clear is
      // off when none is.
      bool next, selectAll, clear;
    } steps[] = {
        {"clear", d->actVMClearSelection, 0, false, true, false},
        {"select all", d->actVMSelectAll, 2, true, false, true},
        {"clear again", d->actVMClearSelection, 0, false, true, false},
    };
    for (const auto& s : steps) {
      s.act->trigger();
      EXPECT_EQ(v->CheckedCount(), s.checked) << s.name;
      EXPECT_EQ(d->btnNext->isEnabled(), s.next) << s.name;
      EXPECT_EQ(d->actVMSelectAll->isEnabled(), s.selectAll) << s.name;
      EXPECT_EQ(d->actVMClearSelection->isEnabled(), s.clear) << s.name;
    }
    // Select turns the one selected row's check over; its caption says which.
    v->SetSelectedItems({v->Items().front()});
    // The selection was set from code, so the buttons are refreshed before the caption is read.
    // The last step cleared the checks, so the caption first offers to check the row.
    d->UpdateButtons();
    EXPECT_EQ(d->actVMSelect->text(), TextOf("e_Controls", 24));
    d->actVMSelect->trigger();
    EXPECT_TRUE(v->IsChecked(v->Items().front()));
    EXPECT_EQ(d->actVMSelect->text(), TextOf("e_Controls", 25));
    // Back keeps the list; Cancel returns nothing.
    d->btnBack->click();
    EXPECT_EQ(d->ActivePage(), 0);
    EXPECT_FALSE(d->btnBack->isEnabled());
    d->btnCancel->click();
  });
  // The entry put in beforehand shows that Cancel empties the caller's list and does not just
  // leave it alone.
  QStringList names{"stale"};
  ShowMountImageDialog(names);
  EXPECT_TRUE(names.isEmpty());
}

// A QEMU folder that holds only a QED disk (a format offered by the QEMU
// filter but not read) says which file it is and why, under the general
// warning; the drive list's record of such a file says the same.
TEST_F(MountImageTest, AFolderOfQedDisksNamesThemAsAFormatNotRead) {
  const std::string dir = testkit::TempDir("vm qed");
  Qemu("-f qed '" + dir + "/old.qed' 16M");
  pickedFolder = QString::fromStdString(dir);
  messages.clear();
  // Page -1 cannot come from the dialog, so the check for page 0 also proves that the body ran.
  int page = -1;
  WhileOpen([&]() {
    TfMountImage* d = OpenMountImageDialog();
    ASSERT_NE(d, nullptr);
    d->rbQemu->setChecked(true);
    d->btnNext->click();
    page = d->ActivePage();
    d->btnCancel->click();
  });
  QStringList names;
  ShowMountImageDialog(names);
  EXPECT_EQ(page, 0);
  const QString why = QString::fromStdString(TDrives::UnreadFormatOf(dir + "/old.qed"));
  // Without this an empty reason would still match below, as the expected message is built from
  // the same text.
  ASSERT_TRUE(why.contains("QED")) << why.toStdString();
  EXPECT_EQ(messages, QStringList{TextOf("s_MountDisk", 11) + "\nold.qed: " + why});
}

TEST_F(MountImageTest, EachKindScansItsOwnFilesAndWarnsWhenNoneAreThere) {
  const std::string dir = testkit::TempDir("vm kinds");
  Qemu("-f qcow2 '" + dir + "/guest.qcow2' 16M");
  pickedFolder = QString::fromStdString(dir);
  // The reader is a global that the last case sets to null. It is put back right after the dialog
  // closes, before any check.
  TParallels* const parallels = Parallels;
  const struct {
    const char* name;
    // A pointer to member lets the table name a button before a dialog exists; it is applied to
    // the open dialog with ->*.
    QRadioButton* TfMountImage::*kind;
    bool withoutReader;
    bool listed;
  } cases[] = {
      {"QEMU", &TfMountImage::rbQemu, false, true},
      {"Linux KVM keeps its disks as QEMU does", &TfMountImage::rbKVM, false, true},
      {"VMware finds no disk of its own", &TfMountImage::rbVMware, false, false},
      {"Hyper-V finds no disk of its own", &TfMountImage::rbHyperV, false, false},
      {"a kind without a reader", &TfMountImage::rbParallels, true, false},
  };
  for (const auto& c : cases) {
    messages.clear();
    warnings = 0;
    if (c.withoutReader) Parallels = nullptr;
    int page = -1;
    std::vector<TRow> rows;
    WhileOpen([&]() {
      TfMountImage* d = OpenMountImageDialog();
      ASSERT_NE(d, nullptr);
      (d->*c.kind)->setChecked(true);
      d->btnNext->click();
      page = d->ActivePage();
      rows = Rows(*d);
      d->btnCancel->click();
    });
    QStringList names;
    ShowMountImageDialog(names);
    Parallels = parallels;
    EXPECT_EQ(page, c.listed ? 1 : 0) << c.name;
    if (c.listed) {
      // A disk with no parent and no child is a group of its own, shown as the current state and
      // checked.
      EXPECT_EQ(rows, (std::vector<TRow>{{"guest", "guest.qcow2", TextOf("s_MountDisk", 18), true}})) << c.name;
      EXPECT_TRUE(messages.isEmpty()) << c.name;
    } else {
      EXPECT_EQ(messages, QStringList{TextOf("s_MountDisk", 11)}) << c.name;
      EXPECT_EQ(warnings, 1) << c.name;
    }
  }
}

TEST_F(MountImageTest, RawImagesAreReturnedAllAndTheirFolderIsRemembered) {
  const std::string dir = testkit::TempDir("raw images");
  const QString folder = QString::fromStdString(dir);
  pickedFiles = {folder + "/card.img", folder + "/disk.dsk", folder + "/usb.raw"};
  // One byte is enough, as the dialog is expected to hand back the picked paths whatever the files
  // hold.
  for (const QString& f : pickedFiles) testkit::WriteFile(f.toStdString(), "x", 1);
  Settings.DiskImagePath = QString();
  const struct {
    const char* name;
    QRadioButton* TfMountImage::*kind;
  } cases[] = {
      {"raw images", &TfMountImage::rbRAW},
      {"a vSphere datastore is raw too", &TfMountImage::rbvSphere},
      {"a Proxmox datastore is raw too", &TfMountImage::rbProxmox},
  };
  for (const auto& c : cases) {
    fileStarts.clear();
    // Kept before the dialog runs, because accepting the images overwrites the setting. It is
    // empty in the first case and the images' folder in the later ones.
    const QString before = Settings.DiskImagePath;
    WhileOpen([&]() {
      TfMountImage* d = OpenMountImageDialog();
      ASSERT_NE(d, nullptr);
      (d->*c.kind)->setChecked(true);
      d->btnNext->click();
    });
    QStringList names;
    ShowMountImageDialog(names);
    EXPECT_EQ(names, pickedFiles) << c.name;
    EXPECT_EQ(Settings.DiskImagePath, folder + "/") << c.name;
    // Stops here if the chooser was not asked exactly once, since the next check reads the first
    // entry.
    ASSERT_EQ(fileStarts.size(), 1) << c.name;
    // The chooser starts where the last images were (home the first time).
    EXPECT_EQ(fileStarts[0], before.isEmpty() ? QDir::homePath() : before) << c.name;
  }
  // A chooser left without a pick keeps the dialog on its first page.
  pickedFiles.clear();
  bool stillOpen = false;
  WhileOpen([&]() {
    TfMountImage* d = OpenMountImageDialog();
    d->btnNext->click();
    stillOpen = OpenMountImageDialog() == d && d->isVisible() && d->ActivePage() == 0;
    // A second dialog is refused while this one is open.
    QStringList other{"stale"};
    // Called from inside the open dialog's loop, it has to return at once with the list emptied,
    // or the Cancel below would never be reached.
    ShowMountImageDialog(other);
    EXPECT_TRUE(other.isEmpty());
    d->btnCancel->click();
  });
  QStringList names;
  ShowMountImageDialog(names);
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(names.isEmpty());
  EXPECT_TRUE(messages.isEmpty());
}

}  // namespace

}  // namespace qmt_mount_image_test
