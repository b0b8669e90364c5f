// The file-exists and rename dialogs, the save-options page, the finish page
// and the progress indicator, driven offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <filesystem>

#include "output/uFileExists.h"
#include "output/uFinish.h"
#include "output/uImageSave.h"
#include "output/uRename.h"
#include "output/uSaveOptions.h"
#include "output/uZIPOptions.h"
#include "output/uSaveProgress.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_save_pages_test {

namespace {

namespace fs = std::filesystem;

// The flag keeps the call's own result, so a load that succeeds runs once per process, while one
// that fails is tried again by the next test.
void LoadEnglish() {
  static bool loaded = false;
  if (!loaded) loaded = LoadFormTexts(QString::fromStdString(testkit::SourcePath("resources/Language")), "English");
}

// Runs fn on the next turn of the event loop, while a modal dialog is open.
void WhenModal(std::function<void(QWidget*)> fn) {
  // Queue this before the call that opens the dialog: that call blocks in its own event loop,
  // where the zero timer then fires. With no modal window open at that moment, fn is dropped
  // silently, so the caller has to check something that only fn could have changed.
  QTimer::singleShot(0, [fn] {
    QWidget* w = QApplication::activeModalWidget();
    if (w) fn(w);
  });
}

TEST(FileExistsDialog, EveryButtonGivesItsAnswer) {
  LoadEnglish();
  // A pointer to member lets one loop press a different button of a fresh dialog in each round.
  struct Case {
    QPushButton* TfFileExists::*button;
    TRenameResult result;
  };
  const std::vector<Case> cases = {
      {&TfFileExists::btnReplace, rrReplace},     {&TfFileExists::btnReplaceAll, rrReplaceAll},
      {&TfFileExists::btnSkip, rrSkip},           {&TfFileExists::btnSkipAll, rrSkipAll},
      {&TfFileExists::btnResume, rrResume},       {&TfFileExists::btnResumeAll, rrResumeAll},
      {&TfFileExists::btnRename, rrRename},       {&TfFileExists::btnRenameAll, rrRenameAll},
      {&TfFileExists::btnCancel, rrCancel},
  };
  for (const Case& c : cases) {
    TfFileExists d;
    // The preset rrReplaceAll differs from eight of the nine expected answers, so a button that
    // left the answer untouched would be noticed in those rounds.
    d.PrepareInfo("photo.jpg", "/tmp/out/", "photo (3).jpg", true, true, rrReplaceAll);
    // The folder is shown without its closing slash: "/tmp/out/" becomes "/tmp/out".
    EXPECT_EQ(d.lblComments->text(), "/tmp/out");
    (d.*c.button)->click();
    EXPECT_EQ(d.RenameResult(), c.result);
    EXPECT_EQ(d.NewFileName(), "photo (3).jpg");
  }
}

TEST(FileExistsDialog, HiddenGroupsMakeItNarrowerAndTheNameIsPreselected) {
  LoadEnglish();
  // Both dialogs get the same texts and differ only in the two flags, so a difference in width
  // comes from the hidden replace and resume groups.
  TfFileExists all, zip;
  all.PrepareInfo("photo.jpg", "/t", "photo (3).jpg", true, true, rrSkip);
  zip.PrepareInfo("photo.jpg", "/t", "photo (3).jpg", false, false, rrSkip);
  EXPECT_FALSE(zip.laReplace->isVisibleTo(&zip));
  EXPECT_FALSE(zip.laResume->isVisibleTo(&zip));
  EXPECT_TRUE(zip.laSkip->isVisibleTo(&zip));
  EXPECT_LT(zip.width(), all.width());
  all.show();
  // Only the stem is selected, "photo (3)" out of "photo (3).jpg", so typing at once replaces the
  // name and leaves the extension.
  EXPECT_EQ(all.edNewFileName->selectedText(), "photo (3)");
}

TEST(FileExistsDialog, BlankNameWarnsAndStaysOpenCloseBoxKeepsTheAnswer) {
  LoadEnglish();
  int warnings = 0;
  // The hook counts warnings in place of a message box, which would block the test. It holds a
  // reference to a local, so it has to be removed before the test returns.
  SetShowMessageHook([&](const QString&, TMsgDlgType, const TMsgDlgButtons&) { ++warnings; return mrOK; });
  TfFileExists d;
  // Three spaces count as no name, though the string is not empty.
  d.PrepareInfo("photo.jpg", "/t", "   ", true, false, rrReplaceAll);
  d.show();
  d.btnRename->click();
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(d.isVisible());
  // A refused rename leaves the answer as PrepareInfo set it; closing the window below does not
  // change it either.
  EXPECT_EQ(d.RenameResult(), rrReplaceAll);
  d.close();
  EXPECT_EQ(d.RenameResult(), rrReplaceAll);
  // Forbidden characters are never typed in.
  d.edNewFileName->clear();
  // The dialog was closed above, so it is shown again before its box is given the focus for the
  // key events.
  d.show();
  d.edNewFileName->setFocus();
  QTest::keyClicks(d.edNewFileName, "a:b?c");
  EXPECT_EQ(d.edNewFileName->text(), "abc");
  SetShowMessageHook(nullptr);
}

TEST(FileExistsDialog, LauncherPassesTheAnswerThrough) {
  LoadEnglish();
  // Starts as a different answer, so rrRenameAll below can only have come out of the dialog.
  TRenameResult r = rrSkip;
  QString name;
  // The cast is unchecked: it relies on the modal window being the dialog opened by the next call.
  WhenModal([](QWidget* w) { static_cast<TfFileExists*>(w)->btnRenameAll->click(); });
  ShowFileExistsDialog("a.jpg", "/t", "a (2).jpg", true, false, r, name);
  EXPECT_EQ(r, rrRenameAll);
  EXPECT_EQ(name, "a (2).jpg");
}

TEST(RenameDialog, ReplaceBoxRepairsTheNameAndIsRemembered) {
  LoadEnglish();
  // The saved setting and the live name check are separate global states. Both start with
  // replacing off, so that ticking the box in the dialog is what turns them on.
  Settings.ReplaceSymbols = false;
  Settings.UnknownSymbols = "_";
  SetNameCheck(false, "_");
  QString name = "a?b:c";
  WhenModal([](QWidget* w) {
    auto* d = static_cast<TfRename*>(w);
    // "a?b:c" holds two forbidden characters; the dialog points at the first one.
    EXPECT_EQ(d->edNewFileName->selectedText(), "?");
    d->cbReplaceSymbols->setChecked(true);
    d->btnRename->click();
  });
  EXPECT_EQ(RunRenameDialog(false, name), mrRenameGoOn);
  // Both forbidden characters are replaced, not just the selected one: "a?b:c" gives "a_b_c".
  EXPECT_EQ(name, "a_b_c");
  EXPECT_TRUE(Settings.ReplaceSymbols);
  EXPECT_TRUE(NameCheckReplaces()) << "later names are repaired without asking";
  // Ticking the box changed global state, so it is put back for the tests that follow.
  Settings.ReplaceSymbols = false;
  SetNameCheck(false, "_");
}

// On a target that refuses "/" alone, a name with "?" goes on as it stands,
// even with the replace box ticked; a name with "/" is refused with the
// target's own characters in the warning.
TEST(RenameDialog, ANameTheTargetTakesGoesOnAsItStands) {
  LoadEnglish();
  Settings.ReplaceSymbols = false;
  SetNameCheck(false, "_");
  // The unticked round shows that the name is accepted; the ticked one shows that replacing does
  // not touch characters this target takes.
  for (bool tick : {false, true}) {
    QString name = "?MG_0010.jpg";
    WhenModal([&](QWidget* w) {
      auto* d = static_cast<TfRename*>(w);
      EXPECT_FALSE(d->edNewFileName->selectedText() == QStringLiteral("?")) << "nothing to point at";
      d->cbReplaceSymbols->setChecked(tick);
      d->btnRename->click();
    });
    // The third argument lists the characters the target refuses; without it the usual forbidden
    // set applies, as in the test above.
    EXPECT_EQ(RunRenameDialog(false, name, "/"), mrRenameGoOn);
    EXPECT_EQ(name, "?MG_0010.jpg");
  }
  Settings.ReplaceSymbols = false;
  SetNameCheck(false, "_");
  QStringList told;
  SetShowMessageHook([&](const QString& text, TMsgDlgType, const TMsgDlgButtons&) {
    told << text;
    return mrOK;
  });
  // Built directly and shown without blocking, so the test can look at the dialog while it is
  // still open after the refusal.
  TfRename d(false, "a/b?", "/");
  d.show();
  d.RenameClick();
  EXPECT_TRUE(d.isVisible());
  // Stops here on a mismatch, because told[0] is read next.
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].endsWith(QStringLiteral("/")) && !told[0].contains(QChar('?'))) << told[0].toStdString();
  EXPECT_EQ(d.edNewFileName->selectedText(), "/");
  // Typing a "?" is no longer swallowed there.
  d.edNewFileName->setText(QString());
  // Key events go through the box's typing filter, which now drops "/" alone: "x?y/z" arrives as
  // "x?yz".
  QTest::keyClicks(d.edNewFileName, "x?y/z");
  EXPECT_EQ(d.edNewFileName->text(), "x?yz");
  SetShowMessageHook(nullptr);
}

TEST(RenameDialog, ResultsAndOneDialogAtATime) {
  LoadEnglish();
  struct Case {
    QPushButton* TfRename::*button;
    int result;
  };
  // The numbers are the raw results callers get: 7 for skip, 13 for skip all.
  for (const Case& c : std::vector<Case>{{&TfRename::btnSkip, 7}, {&TfRename::btnSkipAll, 13}}) {
    QString name = "x|y";
    // Starts at a value that neither button gives, so the 7 expected below proves that the nested
    // call ran and returned.
    int inner = -1;
    WhenModal([&](QWidget* w) {
      QString other = "z";
      inner = RunRenameDialog(true, other);  // answered at once: one is open
      (static_cast<TfRename*>(w)->*c.button)->click();
    });
    EXPECT_EQ(RunRenameDialog(true, name), c.result);
    // A second request while a dialog is open gets the plain skip result, even in the round where
    // the open one is answered with skip all.
    EXPECT_EQ(inner, 7);
  }
  // Without the replace box a forbidden character keeps the dialog open.
  int warnings = 0;
  SetShowMessageHook([&](const QString&, TMsgDlgType, const TMsgDlgButtons&) { ++warnings; return mrOK; });
  TfRename d(false, "a*b");
  d.show();
  d.RenameClick();
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(warnings, 1);
  // The replacement box keeps only the last allowed character typed.
  d.cbReplaceSymbols->setChecked(true);
  d.edUnknownSymbols->setFocus();
  // "a" goes in, "b" takes its place, and ":" is rejected without clearing the "b".
  QTest::keyClicks(d.edUnknownSymbols, "ab:");
  EXPECT_EQ(d.edUnknownSymbols->text(), "b");
  SetShowMessageHook(nullptr);
}

// Each test gets its own engine, default settings and a message hook that records every question
// and answers it from replies.
struct OptionsPage : ::testing::Test {
  testkit::TEngine e;
  std::vector<QString> asked;
  std::vector<int> replies;  // mrOK / mrCancel in turn; OK when run out
  void SetUp() override {
    LoadEnglish();
    SetShowMessageHook([this](const QString& m, TMsgDlgType, const TMsgDlgButtons&) {
      asked.push_back(m);
      // The current question is already in asked, so its reply sits at size() - 1. With replies =
      // {mrCancel}, the first question is declined and a second gets mrOK. Clearing asked starts
      // again at the first reply.
      return asked.size() <= replies.size() ? replies[asked.size() - 1] : mrOK;
    });
    Settings = TSettings{};
  }
  // The hook captures this, so it must be gone before the fixture is destroyed.
  void TearDown() override { SetShowMessageHook(nullptr); }
  int32_t AddFile(int64_t size, int32_t drive, int64_t parent = FC_ROOT, bool folder = false) {
    TFile f;
    TFiles::ClearInfo(f.FileInfo, drive);
    f.FileInfo.strName = "f" + std::to_string(e.files.Count());
    f.FileInfo.aSize = size;
    f.FileInfo.blnFolder = folder;
    // Taken before the entry is added, so the number is 500 plus the index returned below: the
    // entry at index 2 gets 502. Tests rely on this when they pass 500 + folder as the parent of a
    // file.
    f.FileInfo.FirstCluster = 500 + e.files.Count();
    f.ParentCluster = parent;
    e.files.List.push_back(f);
    return e.files.Count() - 1;
  }
};

TEST_F(OptionsPage, PathDecidesNextAndFreeSpaceDefaultsToTheHomeFolder) {
  TfrmSaveOptions page;
  std::vector<bool> next;
  // Connected before PrepareInfo, so the state announced while the page is being filled is
  // recorded too.
  page.OnSetNextEnabled = [&](QObject*, bool on) { next.push_back(on); };
  page.PrepareInfo({});
  EXPECT_EQ(page.edPath->text(), GetDefaultSaveFolder());
  EXPECT_TRUE(page.edPath->text().startsWith(QDir::homePath()));
  ASSERT_FALSE(next.empty());
  EXPECT_TRUE(next.back());
  EXPECT_FALSE(page.lblSpaceAvailable->text().isEmpty());
  // Blanks alone count as no path: Next goes off and the free space text is emptied.
  page.edPath->setText("  ");
  EXPECT_FALSE(next.back());
  EXPECT_TRUE(page.lblSpaceAvailable->text().isEmpty());
  // Settings go to the form and back.
  page.edPath->setText(" /tmp/x ");
  page.cbRestoreFolders->setChecked(true);
  page.ApplySettings(false);
  // The blanks around the typed path are gone from the stored setting.
  EXPECT_EQ(Settings.RecoveryPath, "/tmp/x");
  EXPECT_TRUE(Settings.RecoveryFolders);
}

// A folder or archive name typed as a shell user writes it ("~/Rescued",
// a bare "photos.zip") lies in the home folder: the boxes, the settings the
// save and the Done page read, and the names written say so, and nothing
// is made in the folder the program was started from.
TEST_F(OptionsPage, TypedNamesLieInTheHomeFolder) {
  // Home and working directory are two separate empty folders, so a relative name resolved against
  // the wrong one would leave a trace in cwd.
  const QString home = QString::fromStdString(testkit::TempDir("typed-home"));
  const QString cwd = QString::fromStdString(testkit::TempDir("typed-cwd"));
  // The environment and the working directory belong to the whole process, so both are kept here
  // and restored at the end.
  const QByteArray oldHome = qgetenv("HOME");
  const QString oldCwd = QDir::currentPath();
  qputenv("HOME", home.toUtf8());
  QDir::setCurrent(cwd);
  const struct {
    const char* typed;
    QString folder;
  } cases[] = {
      {"~/Rescued", home + "/Rescued"}, {" ~ ", home}, {"Rescued", home + "/Rescued"}, {"/tmp/x", "/tmp/x"}};
  for (const auto& c : cases) {
    TfrmSaveOptions page;
    page.PrepareInfo({});
    page.edPath->setText(c.typed);
    EXPECT_TRUE(page.CanProcess({})) << c.typed;
    EXPECT_EQ(page.edPath->text(), c.folder) << c.typed;
    page.ApplySettings(false);
    EXPECT_EQ(Settings.RecoveryPath, c.folder) << c.typed;
  }
  for (const char* typed : {"photos.zip", "~/photos.zip"}) {
    TfrmZIPOptions zip;
    zip.PrepareInfo();
    zip.edPath->setText(typed);
    EXPECT_TRUE(zip.CanProcess({})) << typed;
    EXPECT_EQ(zip.FileName(), home + "/photos.zip") << typed;
    zip.ApplySettings(false);
    EXPECT_EQ(Settings.ZIPFile, home + "/photos.zip") << typed;
  }
  EXPECT_TRUE(QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
      << QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ").toStdString();
  QDir::setCurrent(oldCwd);
  qputenv("HOME", oldHome);
}

TEST_F(OptionsPage, SameDriveAsksFirstAndDecliningStopsTheRest) {
  const std::string dir = testkit::TempDir("opts");
  const std::string img = dir + "/card.img";
  // 4096 bytes are the 8 sectors of 512 declared below. The image shares its temporary folder with
  // the target, which puts both on one file system.
  testkit::WriteFile(img, std::string(4096, '\0').data(), 4096);
  TDriveInfo d;
  d.Drive = img;
  d.SectorsCount = 8;
  const int32_t n = e.drives.Add(d);
  const int32_t f = AddFile(100, n);
  TfrmSaveOptions page;
  // The test never creates "out", so the comparison has to work for a folder that does not exist
  // yet.
  Settings.RecoveryPath = QString::fromStdString(dir + "/out");
  page.PrepareInfo({{f, false, {}}});
  replies = {mrCancel};
  EXPECT_FALSE(page.CanProcess({{f, false, {}}}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].startsWith(TextOf("e_Message", 2)));
  // Emptied so that the new replies list is read from its first entry.
  asked.clear();
  replies = {mrOK};
  EXPECT_TRUE(page.CanProcess({{f, false, {}}}));
  EXPECT_EQ(asked.size(), 1u);
  // A target elsewhere asks nothing.
  asked.clear();
  // /proc is a file system of its own, so it never shares a device with the image.
  page.edPath->setText("/proc/self/none");
  EXPECT_TRUE(page.CanProcess({{f, false, {}}}));
  EXPECT_TRUE(asked.empty());
}

// An image moved away after its analysis was loaded: the save is refused
// with its path and cause, not written as zeros; once the image is back the
// save goes on and the reads see its bytes again.
TEST_F(OptionsPage, ASourceImageThatIsGoneRefusesTheSaveUntilItIsBack) {
  const std::string dir = testkit::TempDir("gone");
  const std::string img = dir + "/card.img";
  std::string bytes(4096, 'Q');
  testkit::WriteFile(img, bytes.data(), bytes.size());
  TDriveInfo d;
  d.Drive = img;
  d.SectorsCount = 8;
  const int32_t n = e.drives.Add(d);
  const int32_t folder = AddFile(0, -1, FC_ROOT, true);
  const int32_t f = AddFile(100, n, 500 + folder);
  // The file sits below a chosen folder, so the check has to descend into children to find the
  // drive it needs.
  const TRecoveryFiles chosen{{folder, false, {{f, false, {}}}}};
  TfrmSaveOptions page;
  // Lies on another file system than the image, which keeps the same-drive question from adding to
  // the count.
  Settings.RecoveryPath = "/proc/self/none";
  page.PrepareInfo(chosen);
  std::filesystem::rename(img, dir + "/moved.img");
  // Filled with 0xEE, so the "Q" checked at the end must have come from the last read.
  std::vector<uint8_t> sector(512, 0xEE);
  // The drive has thus already failed a read before the image returns; the last read shows that
  // this failure does not stick.
  EXPECT_LE(e.general.ReadSectors(e.drives.Get(n), 0, 1, sector.data()), 0);
  EXPECT_FALSE(page.CanProcess(chosen));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].contains(QString::fromStdString(img))) << asked[0].toStdString();
  EXPECT_TRUE(asked[0].contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << asked[0].toStdString();
  asked.clear();
  std::filesystem::rename(dir + "/moved.img", img);
  EXPECT_TRUE(page.CanProcess(chosen));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(e.general.ReadSectors(e.drives.Get(n), 0, 1, sector.data()), 512);
  EXPECT_EQ(sector[0], 'Q');
}

TEST_F(OptionsPage, FreeSpaceAndFatLimitQuestions) {
  TfrmSaveOptions page;
  const std::string dir = testkit::TempDir("space");
  Settings.RecoveryPath = QString::fromStdString(dir);
  // Prepared with no files first, just to learn the free space from which the sizes below are
  // derived.
  page.PrepareInfo({});
  const int64_t free = page.SpaceAvailable();
  ASSERT_GT(free, 0);
  // Other programs write to the same disk meanwhile: stay well clear of the edge.
  const int32_t exact = AddFile(free / 2, -1);
  page.PrepareInfo({{exact, false, {}}});
  EXPECT_TRUE(page.CanProcess({{exact, false, {}}}));
  EXPECT_TRUE(asked.empty());
  // Twice the free space, so the question comes even if other programs release some meanwhile.
  const int32_t over = AddFile(free * 2, -1);
  page.PrepareInfo({{over, false, {}}});
  replies = {mrCancel};
  EXPECT_FALSE(page.CanProcess({{over, false, {}}}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].startsWith(TextOf("s_SaveImage", 8)));
  // A 4 GiB file to a target that is not FAT asks nothing about FAT.
  asked.clear();
  const int32_t folder = AddFile(0, -1, FC_ROOT, true);
  // One byte over the limit and inside a folder. The replies still hold mrCancel, so any question
  // here would also make CanProcess return false.
  const int32_t huge = AddFile(FATFileSizeLimit + 1, -1, 500 + folder);
  page.PrepareInfo({});
  EXPECT_TRUE(page.CanProcess({{folder, false, {{huge, false, {}}}}}));
  EXPECT_TRUE(asked.empty());
}

TEST_F(OptionsPage, ReplacementBoxTakesTheLastAllowedCharacter) {
  TfrmSaveOptions page;
  page.PrepareInfo({});
  page.show();
  page.cbReplaceSymbols->setChecked(true);
  EXPECT_TRUE(page.edUnknownSymbols->isEnabled());
  page.edUnknownSymbols->setFocus();
  // The second key replaces the first, leaving "y"; the ":" typed afterwards is refused and "y"
  // stays.
  QTest::keyClicks(page.edUnknownSymbols, "xy");
  EXPECT_EQ(page.edUnknownSymbols->text(), "y");
  QTest::keyClicks(page.edUnknownSymbols, ":");
  EXPECT_EQ(page.edUnknownSymbols->text(), "y");
}

TEST(SaveProgressPage, BarNeverMovesBackAndShowsTheOnlyFile) {
  LoadEnglish();
  testkit::TEngine e;
  TFile f;
  TFiles::ClearInfo(f.FileInfo, -1);
  f.FileInfo.strName = "only.jpg";
  f.FileInfo.blnFolder = false;
  f.FileInfo.aSize = 1000;
  f.FileInfo.aDeepAnalyse = true;
  e.files.List.push_back(f);
  e.general.CarvedFileData = [](std::vector<uint8_t>& out, TFile& file, int64_t start, int64_t size) {
    // Gives no more than the file still has: a request for 4096 bytes from offset 0 returns 1000.
    out.assign(static_cast<size_t>(std::min(size, file.FileInfo.aSize - start)), 7);
  };
  Settings = TSettings{};
  Settings.RecoveryPath = QString::fromStdString(testkit::TempDir("progress"));
  TfrmSaveProgress page;
  page.PrepareInfo();
  TRecoveryFiles one(1);
  // An index into the engine's file list, which holds just the one entry added above.
  one[0].FileNumber = 0;
  page.Recovery(one);
  page.CloseInfo();
  EXPECT_EQ(page.Walk().Saved, 1);
  EXPECT_EQ(page.lblProgress->text(), "100%");
  EXPECT_TRUE(page.lblInfo->text().contains("only.jpg"));
  // The total grows (a file saved once per candidate): the bar stays.
  const int before = page.pbMain->value();
  // With 1000 bytes done, the total goes from 1000 to 2000. The plain share would fall from 100%
  // to 50%, but the bar must hold its value.
  page.RecoveryProgressAdded(1000);
  // Called by hand, because no event loop runs here to fire the timer.
  page.ProgressTimer();
  EXPECT_EQ(page.pbMain->value(), before);
}

TEST(FinishPage, CheckBoxesAndShareRow) {
  LoadEnglish();
  Settings = TSettings{};
  TfrmFinish page;
  page.resize(600, 400);
  page.PrepareInfo(true, true, true);
  EXPECT_TRUE(page.cbAutoClose->isVisibleTo(&page));
  EXPECT_FALSE(page.cbOpenFolder->isVisibleTo(&page)) << "only one box is ever shown";
  // Only the second flag differs from the call above, and it swaps which of the two boxes is
  // shown.
  page.PrepareInfo(true, false, true);
  EXPECT_TRUE(page.cbOpenFolder->isVisibleTo(&page));
  EXPECT_TRUE(page.cbOpenFolder->isChecked());
  page.cbAutoClose->setChecked(true);  // hidden: the setting stays
  EXPECT_FALSE(Settings.AutoClose);
  // The box is visible this time, so the change does reach the settings.
  page.cbOpenFolder->setChecked(false);
  EXPECT_FALSE(Settings.OpenFolder);
  // The two positions fit a centred row of two buttons 63 wide with a gap of 16: 129 + 63 + 16 +
  // 63 + 129 = 400, and the second starts at 129 + 79 = 208.
  EXPECT_DOUBLE_EQ(TfrmFinish::ShareButtonLeft(2, 400, 0), 129);
  EXPECT_DOUBLE_EQ(TfrmFinish::ShareButtonLeft(2, 400, 1), 208);
  EXPECT_TRUE(TfrmFinish::ShareLink(0).isEmpty()) << "no web site, no share button";
  page.SetFailedCount(3);
  EXPECT_TRUE(page.lblFailed->isVisibleTo(&page));
  EXPECT_TRUE(page.lblFailed->text().contains("3"));
  // Zero hides the line again, so a page used for a second save does not keep the old count.
  page.SetFailedCount(0);
  EXPECT_FALSE(page.lblFailed->isVisibleTo(&page));
  // Damaged saves are reported too, apart from the failed ones.
  page.SetFailedCount(0, 2);
  EXPECT_TRUE(page.lblFailed->isVisibleTo(&page));
  EXPECT_TRUE(page.lblFailed->text().contains("2"));
}

TEST(ProgressIndicator, StoppedInAShrinkGrowsBackAndStays) {
  TfrmImageSave ind;
  ind.SetMoving(true);
  EXPECT_EQ(ind.Delay(), 5000);
  EXPECT_TRUE(ind.Running());
  // No event loop has run since the start, so the 5000 pause is still pending when the stop
  // arrives.
  ind.SetMoving(false);
  EXPECT_FALSE(ind.Running()) << "a cycle still waiting for its pause never starts";
  // No shrink has begun, so this is the full width.
  EXPECT_EQ(ind.SaveWidth(), 40);
}

}  // namespace

}  // namespace qmt_save_pages_test
