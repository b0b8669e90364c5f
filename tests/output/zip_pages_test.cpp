// The ZIP options and progress pages, offscreen: the volume size in two
// locales, the save dialog's names, the checks before writing (old
// archives and volumes, folders made, targets that cannot be written, the
// same-drive question) and the progress page's run and display.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>

#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "output/uZIPOptions.h"
#include "output/uZIPProgress.h"
#include "tests/output/carved_files.h"
#include "tests/support/testkit.h"

namespace qmt_zip_pages_test {

namespace {

namespace fs = std::filesystem;
using ziptest::Carved;
using ziptest::Folder;
using ziptest::Leaf;

void LoadEnglish() {
  static bool loaded = false;
  if (!loaded) loaded = LoadFormTexts(QString::fromStdString(testkit::SourcePath("resources/Language")), "English");
}

// Every message the page shows, answered by `answer`.
struct Messages {
  std::vector<QString> shown;
  int answer = mrOK;
  Messages() {
    SetShowMessageHook([this](const QString& text, TMsgDlgType, const TMsgDlgButtons&) {
      shown.push_back(text);
      return answer;
    });
  }
  ~Messages() { SetShowMessageHook(nullptr); }
};

TEST(ZIPOptions, VolumeSizeInTwoLocales) {
  const QLocale en(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
  struct Case {
    const char* text;
    int unit;
    const QLocale* locale;
    int64_t bytes;
  };
  const std::vector<Case> cases = {
      {"1,5", 3, &de, 1610612736},          // a comma as the decimal separator
      {"1,024", 1, &en, 1048576},           // a comma as the thousands separator
      {"1.024", 1, &de, 1048576},
      {"4,095", 2, &en, 4293918720},        // the FAT32 entry
      {"4.095", 2, &de, 4293918720},
      {"1.5", 2, &en, 1572864},
      {"100", 0, &en, 100},
      {"5 MB", 2, &en, 5242880},            // only up to the first blank counts
      {" 7 ", 1, &en, 7168},
      {"1", -1, &en, 1048576},              // no unit chosen: MB
      {"abc", 2, &en, 0},                   // pasted text that is no number: no split
      {"", 2, &en, 0},
      {"0", 2, &en, 0},
      {"-5", 2, &en, 0},
      {"99999999999999", 3, &en, 0},        // does not fit
  };
  for (const Case& c : cases) EXPECT_EQ(ZIPVolumeSizeOf(c.text, c.unit, *c.locale), c.bytes) << c.text;
}

TEST(ZIPOptions, VolumeBoxTakesOnlyNumberCharacters) {
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  for (QChar c : QString("0123456789.,")) EXPECT_TRUE(IsVolumeSizeChar(c, en)) << int(c.unicode());
  for (QChar c : QString("a Z-+e\u00e9\u20ac\u0663")) EXPECT_FALSE(IsVolumeSizeChar(c, en)) << int(c.unicode());

  LoadEnglish();
  TfrmZIPOptions page;
  page.PrepareInfo();
  page.cbVolumes->setChecked(true);
  // Typed as a person types: into the box, which keeps the focus and hands
  // the keys to its edit itself; and into the edit directly.
  for (QWidget* target : {static_cast<QWidget*>(page.cmeVolumes), static_cast<QWidget*>(page.cmeVolumes->lineEdit())}) {
    page.cmeVolumes->setEditText("");
    QTest::keyClicks(target, "1a 2b,5");
    EXPECT_EQ(page.cmeVolumes->currentText(), "12,5") << target->metaObject()->className();
  }
}

// A size that cannot be read (pasted text) would write one file where the
// user asked for volumes: the page says so first, and Cancel keeps it.
TEST(ZIPOptions, AnUnreadableVolumeSizeIsSaidBeforeWriting) {
  LoadEnglish();
  const std::string dir = testkit::TempDir("zipunreadable");
  TfrmZIPOptions page;
  page.PrepareInfo();
  page.edPath->setText(QString::fromStdString(dir + "/a.zip"));
  page.cbVolumes->setChecked(true);
  page.cmeVolumes->setEditText("abc");
  for (int answer : {mrCancel, mrOK}) {
    Messages m;
    m.answer = answer;
    EXPECT_EQ(page.CanProcess({}), answer == mrOK);
    ASSERT_EQ(m.shown.size(), 1u);
    EXPECT_EQ(m.shown[0], TextOf("MasterZIPOptions", 15));
  }
  EXPECT_EQ(page.VolumeSize(), 0) << "no split, as the user was told";
  Messages quiet;
  page.cmeVolumes->setEditText("5");
  EXPECT_TRUE(page.CanProcess({}));
  EXPECT_TRUE(quiet.shown.empty()) << "a size that reads asks nothing";
}

TEST(ZIPOptions, VolumeListEntriesInEnglishAndGerman) {
  LoadEnglish();
  const int64_t expected[] = {102400, 524288, 1048576, 5242880, 104857600, 4293918720};
  for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
    QLocale::setDefault(locale);
    TfrmZIPOptions page;
    page.PrepareInfo();
    EXPECT_EQ(page.VolumeSize(), 0) << "no split unless asked";
    page.cbVolumes->setChecked(true);
    EXPECT_EQ(page.VolumeSize(), 1048576) << "the 1 MB entry is chosen at first";
    ASSERT_EQ(page.cmeVolumes->count(), 6);
    EXPECT_EQ(page.cmeVolumes->itemText(5), locale.language() == QLocale::German ? "4.095 MB (FAT32)" : "4,095 MB (FAT32)");
    for (int i = 0; i < 6; ++i) {
      page.SelectVolumeEntry(i);
      EXPECT_EQ(page.VolumeSize(), expected[i]) << i;
    }
  }
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST(ZIPOptions, SettingsMethodPasswordAndSaveDialog) {
  LoadEnglish();
  Settings.ZIPFile = "  /srv/out/photos.zip ";
  Settings.RecoveryFolders = true;
  Settings.ReplaceSymbols = false;
  Settings.UnknownSymbols = "#x";
  TfrmZIPOptions page;
  bool next = false;
  page.OnSetNextEnabled = [&](QObject*, bool on) { next = on; };
  page.PrepareInfo();
  page.PostInfo();
  EXPECT_EQ(page.edPath->text(), "/srv/out/photos.zip");
  EXPECT_TRUE(next);
  EXPECT_TRUE(page.cbRestoreFolders->isChecked());
  EXPECT_EQ(page.edUnknownSymbols->text(), "#");
  EXPECT_FALSE(page.edUnknownSymbols->isEnabled());
  EXPECT_FALSE(page.edPassword->isEnabled());
  EXPECT_FALSE(page.cmeVolumes->isEnabled());
  page.edPath->setText("   ");
  EXPECT_FALSE(next);

  EXPECT_EQ(page.CompressionMethod(), cmNormal);
  struct M {
    QRadioButton* rb;
    TZIPCompressionMethod m;
  };
  for (const M& m : {M{page.rbCompressionStore, cmStore}, M{page.rbCompressionFast, cmFast},
                     M{page.rbCompressionBest, cmBest}, M{page.rbCompressionNormal, cmNormal}}) {
    m.rb->setChecked(true);
    EXPECT_EQ(page.CompressionMethod(), m.m);
  }

  page.edPassword->setText(" secret ");
  EXPECT_EQ(page.Password(), "") << "no password unless the box is checked";
  page.cbPassword->setChecked(true);
  EXPECT_TRUE(page.edPassword->isEnabled());
  EXPECT_EQ(page.Password(), "secret");

  struct D {
    QString chosen, path;
  };
  for (const D& d : {D{"/tmp/backup", "/tmp/backup.zip"}, D{"/tmp/backup.dat", "/tmp/backup.dat"},
                     D{"/tmp/a.b/backup", "/tmp/a.b/backup.zip"}}) {
    page.SaveDialog = [&](const QString&, const QString& filter) {
      EXPECT_TRUE(filter.contains("*.zip"));
      return d.chosen;
    };
    page.btnPath->click();
    EXPECT_EQ(page.edPath->text(), d.path);
  }
  page.SaveDialog = [](const QString&, const QString&) { return QString(); };
  page.btnPath->click();
  EXPECT_EQ(page.edPath->text(), "/tmp/a.b/backup.zip") << "a cancelled dialog changes nothing";

  page.cbRestoreFolders->setChecked(false);
  page.cbReplaceSymbols->setChecked(true);
  page.ApplySettings(false);
  EXPECT_EQ(Settings.ZIPFile, "/tmp/a.b/backup.zip");
  EXPECT_FALSE(Settings.RecoveryFolders);
  EXPECT_TRUE(Settings.ReplaceSymbols);
}

// The checks before writing, one folder per case.
TEST(ZIPOptions, CanProcessTable) {
  LoadEnglish();
  struct Case {
    const char* name;
    bool volumes;
    std::vector<std::string> before;  // files there before, relative to the folder
    std::string archive;              // relative
    int answer;
    bool result;
    size_t messages;
    std::vector<std::string> after;   // files there afterwards
  };
  const std::vector<Case> cases = {
      // One question, all three volumes deleted, name.zip not touched.
      {"volumes", true, {"name.zip.001", "name.zip.002", "name.zip.003", "name.zip"}, "name.zip", mrOK, true, 1,
       {"name.zip"}},
      // A gap ends the deletion: a later volume of an older set stays.
      {"volume gap", true, {"name.zip.001", "name.zip.003"}, "name.zip", mrOK, true, 1, {"name.zip.003"}},
      {"volumes declined", true, {"name.zip.001"}, "name.zip", mrCancel, false, 1, {"name.zip.001"}},
      {"archive", false, {"name.zip", "name.zip.001"}, "name.zip", mrOK, true, 1, {"name.zip.001"}},
      {"archive declined", false, {"name.zip"}, "name.zip", mrCancel, false, 1, {"name.zip"}},
      // A folder that is not there yet is made; no test file stays.
      {"new folder", false, {}, "new/deeper/a.zip", mrOK, true, 0, {"new", "new/deeper"}},
      // A folder that cannot be made (a file is in the way): message 14.
      {"blocked", false, {"file"}, "file/a.zip", mrOK, false, 1, {"file"}},
  };
  for (const Case& c : cases) {
    const std::string dir = testkit::TempDir(std::string("zipcheck") + std::to_string(&c - cases.data()));
    for (const std::string& f : c.before) testkit::WriteFile(dir + "/" + f, "x", 1);
    TfrmZIPOptions page;
    page.PrepareInfo();
    page.cbVolumes->setChecked(c.volumes);
    page.edPath->setText(QString::fromStdString(dir + "/" + c.archive));
    Messages m;
    m.answer = c.answer;
    EXPECT_EQ(page.CanProcess({}), c.result) << c.name;
    EXPECT_EQ(m.shown.size(), c.messages) << c.name;
    if (std::string(c.name) == "blocked" && !m.shown.empty()) {
      EXPECT_EQ(m.shown[0], TextOf("MasterZIPOptions", 14));
    }
    std::vector<std::string> after;
    for (auto& e : fs::recursive_directory_iterator(dir)) after.push_back(fs::relative(e.path(), dir).string());
    std::sort(after.begin(), after.end());
    std::vector<std::string> want = c.after;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(after, want) << c.name;
  }
}

// An archive beside the image the files come from asks the same-drive
// question; declining it keeps the wizard on the page.
TEST(ZIPOptions, SameDriveAsks) {
  LoadEnglish();
  Carved e;
  const std::string dir = testkit::TempDir("zipsame");
  const std::string image = dir + "/card.img";
  testkit::WriteFile(image, std::string(4096, '\0').data(), 4096);
  TDriveInfo d;
  d.Drive = image;
  d.SectorsCount = 8;
  const int32_t drive = e.drives.Add(d);
  const int32_t f = e.Add("a.jpg", 10);
  e.files.List[f].FileInfo.aDriveNumber = drive;
  TfrmZIPOptions page;
  page.PrepareInfo();
  page.edPath->setText(QString::fromStdString(dir + "/out/a.zip"));
  for (int answer : {mrCancel, mrOK}) {
    Messages m;
    m.answer = answer;
    EXPECT_EQ(page.CanProcess({Folder(f, {})}), answer == mrOK);
    ASSERT_EQ(m.shown.size(), 1u);
    EXPECT_TRUE(m.shown[0].startsWith(TextOf("e_Message", 2)));
    EXPECT_TRUE(m.shown[0].endsWith(TextOf("e_Message", 3)));
  }
  // With the image moved away, no archive is begun: the image is named.
  std::filesystem::rename(image, dir + "/away.img");
  Messages m;
  EXPECT_FALSE(page.CanProcess({Folder(f, {})}));
  ASSERT_EQ(m.shown.size(), 1u);
  EXPECT_TRUE(m.shown[0].contains(QString::fromStdString(image))) << m.shown[0].toStdString();
}

// The progress page's run: the file line, the comment line of the
// compression phase, a bar that ends full and never moves back, the status
// line naming files; a stop while adding writes nothing.
TEST(ZIPProgress, RunsAndShows) {
  LoadEnglish();
  Carved e;
  const int32_t a = e.Add("first.jpg", 600000), b = e.Add("second.jpg", 700000);
  const std::string dir = testkit::TempDir("zipprogress");
  TfrmZIPProgress page;
  page.FFileName = QString::fromStdString(dir + "/run.zip");
  page.FCompressionMethod = cmStore;
  QString comment;
  page.OnSetComments = [&](const QString& t) { comment = t; };
  std::vector<int> bar;
  const auto pageHandler = page.Worker().OnProgressChanged;
  page.Worker().OnProgressChanged = [&](double x) {
    pageHandler(x);
    page.ProgressTimer();
    bar.push_back(page.pbMain->value());
  };
  page.PrepareInfo();
  EXPECT_EQ(page.lblFile->text(), "run.zip");
  EXPECT_EQ(page.lblInfo->text(), TextOf("MasterSaveProgress", 2));
  Settings.RecoveryFolders = false;
  ASSERT_TRUE(page.Recovery({Leaf(a), Leaf(b)}));
  EXPECT_EQ(comment, TextOf("MasterZIPProgress", 2));
  EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
  EXPECT_EQ(page.pbMain->value(), 1000);
  EXPECT_EQ(page.lblProgress->text(), "100%");
  EXPECT_EQ(page.lblInfo->text(), FormatText(TextOf("MasterSaveProgress", 3), {"second.jpg"}));
  EXPECT_FALSE(RecoveryRunning);
  EXPECT_TRUE(testkit::Run("unzip -tq " + testkit::ShellQuote(dir + "/run.zip")));

  // The adding phase counts entries on the status line.
  TfrmZIPProgress counting;
  counting.FFileName = QString::fromStdString(dir + "/stop.zip");
  counting.PrepareInfo();
  const auto countHandler = counting.Worker().OnFileChanged;
  QString status;
  counting.Worker().OnFileChanged = [&](int32_t n, int32_t count) {
    countHandler(n, count);
    counting.ProgressTimer();
    status = counting.lblInfo->text();
    counting.AbortRecovery();
  };
  EXPECT_FALSE(counting.Recovery({Leaf(a), Leaf(b)}));
  EXPECT_EQ(status, FormatText(TextOf("MasterZIPProgress", 3), {"1"}));
  EXPECT_TRUE(counting.Worker().Stopped);
  EXPECT_FALSE(fs::exists(dir + "/stop.zip"));
}

}  // namespace

}  // namespace qmt_zip_pages_test
