// The disk-image wizard offscreen: the names it proposes, the range on the
// select page, the order of the list, the checks of the target page, both
// roads to their end (a local file checked against dd, and the FTP upload
// to a real server), the stop question, and a screenshot of every page
// (into QM_SCREENSHOT_DIR when set, to be looked at under Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <set>

#include "engine/e_uServices.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "output/uDiskImagePages.h"
#include "output/uFTPBrowser.h"
#include "output/uFTPOptions.h"
#include "output/uFTPUpload.h"
#include "output/uZIPOptions.h"
#include "output/uZIPProgress.h"
#include "shell/uDiskImageWizard.h"
#include "shell/uDiskSize.h"
#include "tests/output/ftp_server.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"
#include "views/uFileView.h"

namespace qmt_disk_image_wizard_test {

namespace {

namespace fs = std::filesystem;
using testkit::ShellQuote;
using testkit::TEngine;

void LoadEnglish() {
  static bool loaded = false;
  if (!loaded) loaded = LoadFormTexts(QString::fromStdString(testkit::SourcePath("resources/Language")), "English");
}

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

// Two drives of the FAT32 fixture image (the same file, two records).
struct Drives2 : TEngine {
  std::string image = testkit::FatImage(32, 512);
  int32_t a = AddImage(image), b = AddImage(image);
  Drives2() {
    drives.Get(a)->Caption = "Card: Photos?";
    drives.Get(b)->Caption = "Backup";
  }
};

bool Same(const std::string& a, const std::string& b) {
  return system(("cmp -s " + ShellQuote(a) + " " + ShellQuote(b)).c_str()) == 0;
}

std::string Dd(const std::string& image, int64_t skip, int64_t count, const std::string& out) {
  testkit::Run("dd if=" + ShellQuote(image) + " of=" + ShellQuote(out) + " bs=512 skip=" + std::to_string(skip) +
               " count=" + std::to_string(count) + " status=none");
  return out;
}

void Shot(QWidget* w, const std::string& name) {
  if (!qEnvironmentVariableIsSet("QM_SCREENSHOT_DIR")) return;
  QApplication::processEvents();
  w->grab().toImage().save(qEnvironmentVariable("QM_SCREENSHOT_DIR") + "/" + QString::fromStdString(name) + ".png");
}

TEST(DiskImageWizard, NamesAndTimesTable) {
  struct N {
    QString chosen, want;
  };
  for (const N& n : {N{"/t/backup.img", "/t/backup.dsk"}, N{"/t/backup", "/t/backup.dsk"},
                     N{"/t/a.b/backup", "/t/a.b/backup.dsk"}, N{"/t/x.DSK", "/t/x.dsk"}})
    EXPECT_EQ(DiskImageFileNameOf(n.chosen), n.want) << n.chosen.toStdString();
  struct T {
    int64_t ms;
    double progress;
    int64_t remaining;
    int interval;
  };
  for (const T& t : {T{10000, 0.0005, -1, 0}, T{10000, 0.5, 10, 1000}, T{100000, 0.25, 300, 3000},
                     T{1000000, 0.5, 1000, 5000}, T{199000, 0.5, 199, 1000}}) {
    EXPECT_EQ(RemainingSeconds(t.ms, t.progress), t.remaining) << t.ms;
    if (t.remaining >= 0) {
      EXPECT_EQ(TimeTimerInterval(t.remaining), t.interval) << t.ms;
    }
  }
}

// One drive proposes the folder joined with its caption, without the
// characters a name may not hold; two propose the folder itself.
TEST(DiskImageWizard, ProposedPaths) {
  LoadEnglish();
  Drives2 e;
  Settings.DiskImagePath = "/srv/images/";
  EXPECT_EQ(DefaultDiskImagePath({{e.a, 0, 10}}, Settings.DiskImagePath), "/srv/images/Card Photos.dsk");
  EXPECT_EQ(DefaultDiskImagePath({{e.a, 0, 10}, {e.b, 0, 10}}, Settings.DiskImagePath), "/srv/images/");
  EXPECT_EQ(DefaultDiskImagePath({{e.b, 0, 10}}, ""), QDir::homePath() + "/Backup.dsk");
  TfrmSaveImageDiskOptions page;
  bool next = false;
  page.OnSetNextEnabled = [&](QObject*, bool on) { next = on; };
  page.PrepareInfo({{e.a, 0, 10}});
  EXPECT_EQ(page.GetPath(), "/srv/images/Card Photos.dsk");
  EXPECT_TRUE(next);
  page.edPath->setText("Card.dsk");
  EXPECT_FALSE(next) << "a bare name has no folder";
  page.SaveDialog = [](const QString& start) {
    EXPECT_EQ(start, "Card.dsk");
    return QString("/tmp/out/backup.img");
  };
  page.btnPath->click();
  EXPECT_EQ(page.GetPath(), "/tmp/out/backup.dsk");
  EXPECT_TRUE(next);
}

// The select page: a range of zero sectors disables Next; editing the
// range of the selected drive while the list is sorted by size re-sorts it
// when the sort timer fires.
TEST(DiskImageWizard, SelectPageRangeAndOrder) {
  LoadEnglish();
  Drives2 e;
  TfrmSaveImageSelect::SortColumn = 0;
  TfrmSaveImageSelect::SortDirection = 1;
  TfrmSaveImageSelect page;
  bool next = false;
  page.OnSetNextEnabled = [&](QObject*, bool on) { next = on; };
  page.resize(700, 500);
  page.show();
  page.PrepareInfo({e.a, e.b});
  ASSERT_EQ(page.Images().size(), 2u);
  EXPECT_TRUE(next);
  EXPECT_EQ(page.FFileView->Items(), (std::vector<int32_t>{1, 0})) << "Backup before Card";
  page.ColumnClick(3);
  page.ColumnClick(3);
  EXPECT_EQ(TfrmSaveImageSelect::SortDirection, -1);
  page.FFileView->SetSelectedItems({1});
  page.frmDiskSize->rbPartialContent->click();
  page.frmDiskSize->edSize->selectAll();
  QTest::keyClicks(page.frmDiskSize->edSize, "100");
  EXPECT_EQ(page.Images()[1].SectorsCount, 100);
  EXPECT_TRUE(next);
  EXPECT_TRUE(page.tmrSort->isActive());
  QTest::qWait(400);
  EXPECT_EQ(page.FFileView->Items(), (std::vector<int32_t>{0, 1})) << "largest first, the edited one last";
  page.frmDiskSize->edSize->selectAll();
  QTest::keyClicks(page.frmDiskSize->edSize, "0");
  EXPECT_EQ(page.Images()[1].SectorsCount, 0);
  EXPECT_FALSE(next);
  TfrmSaveImageSelect::SortColumn = 0;
  TfrmSaveImageSelect::SortDirection = 1;
}

// The local road from the first page to the end: the file written equals
// dd's copy of the range; the end state offers Finish and Back; a target
// beside the source image asks the same-drive question first.
TEST(DiskImageWizard, LocalRoadWritesTheRange) {
  LoadEnglish();
  Drives2 e;
  const std::string dir = testkit::TempDir("wizlocal");
  Settings.DiskImagePath = QString::fromStdString(dir);
  DiskImageRecoveryType = rtSave;
  TfSaveImage w({e.b});
  w.show();
  w.FormShow();
  Shot(&w, "image_wizard_0_select");
  EXPECT_EQ(w.ActivePage(), 0);
  EXPECT_FALSE(w.btnBack->isVisible());
  ASSERT_TRUE(w.btnNext->isEnabled());
  w.frmSelect->frmDiskSize->rbPartialContent->click();
  w.frmSelect->frmDiskSize->edStart->selectAll();
  QTest::keyClicks(w.frmSelect->frmDiskSize->edStart, "100");
  w.frmSelect->frmDiskSize->edSize->selectAll();
  QTest::keyClicks(w.frmSelect->frmDiskSize->edSize, "1000");
  ASSERT_EQ(w.frmSelect->Images()[0].FirstSector, 100);
  ASSERT_EQ(w.frmSelect->Images()[0].SectorsCount, 1000);
  w.NextClick();
  Shot(&w, "image_wizard_1_type");
  ASSERT_EQ(w.ActivePage(), 1);
  EXPECT_EQ(w.frmType->lblDisksSelected->text(), FormatText(TextOf("s_SaveImage", 7), {"1"}));
  w.NextClick();
  ASSERT_EQ(w.ActivePage(), 2);
  Shot(&w, "image_wizard_2_disk_options");
  EXPECT_EQ(w.btnNext->text(), TextOf("e_Controls", 21));
  EXPECT_EQ(w.frmDiskOptions->GetPath(), QString::fromStdString(dir + "/Backup.dsk"));
  w.BackClick();
  EXPECT_EQ(w.ActivePage(), 1);
  w.NextClick();
  // The fixture image lies in the build tree, as does the target: the
  // same file system, so the question comes first; Cancel keeps the page.
  {
    Messages m;
    m.answer = mrCancel;
    w.NextClick();
    EXPECT_EQ(w.ActivePage(), 2);
    ASSERT_EQ(m.shown.size(), 1u);
    EXPECT_TRUE(m.shown[0].startsWith(TextOf("e_Message", 2)));
  }
  Messages m;
  w.NextClick();
  ASSERT_EQ(w.ActivePage(), 3);
  Shot(&w, "image_wizard_3_writing");
  EXPECT_TRUE(Same(dir + "/Backup.dsk", Dd(e.image, 100, 1000, dir + "/dd.bin")));
  EXPECT_EQ(w.btnNext->text(), TextOf("e_Controls", 19));
  EXPECT_TRUE(w.btnNext->isEnabled());
  EXPECT_TRUE(w.btnBack->isEnabled());
  EXPECT_FALSE(w.btnCancel->isEnabled());
  EXPECT_EQ(w.frmDiskProcess->pbMain->value(), 1000);
  EXPECT_EQ(w.frmDiskProcess->lblFile->text(), TextOf("s_SaveImage", 11));
  // A save to a folder names where the image went, not an upload.
  EXPECT_TRUE(w.lblComments->text().contains(QString::fromStdString(dir + "/Backup.dsk"))) << w.lblComments->text().toStdString();
  EXPECT_FALSE(w.lblComments->text().contains("upload")) << w.lblComments->text().toStdString();
  EXPECT_EQ(Settings.DiskImagePath, QString::fromStdString(dir));
  w.BackClick();
  EXPECT_EQ(w.ActivePage(), 0);
}

// Cancel while writing asks the stop question; OK stops after the chunk
// under way and the file keeps what was written.
TEST(DiskImageWizard, StopQuestionWhileWriting) {
  LoadEnglish();
  Drives2 e;
  const std::string dir = testkit::TempDir("wizstop");
  Settings.DiskImagePath = QString::fromStdString(dir);
  DiskImageRecoveryType = rtSave;
  TfSaveImage w({e.b});
  w.FormShow();
  w.NextClick();
  w.NextClick();
  Messages m;
  int chunks = 0;
  bool asked = false;
  w.NextClick();  // creates the writing page, then runs
  ASSERT_NE(w.frmDiskProcess, nullptr);
  // A second run with a hook that presses Cancel after two chunks.
  w.BackClick();
  w.NextClick();
  w.NextClick();
  fs::remove(dir + "/Backup.dsk");
  w.frmDiskProcess->Writer().OnChunk = [&](int64_t, int64_t) {
    if (++chunks == 2) {
      asked = true;
      w.CancelClick();
    }
  };
  m.shown.clear();
  w.NextClick();
  EXPECT_TRUE(asked);
  ASSERT_FALSE(m.shown.empty());
  EXPECT_EQ(m.shown.back(), TextOf("e_Message", 4));
  EXPECT_EQ(fs::file_size(dir + "/Backup.dsk"), 2u * 256 * 512);
  EXPECT_TRUE(w.frmDiskProcess->ResultText().contains(TextOf("s_OutputResult", 2)));
}

// The FTP road: options, the browser, the upload; the server's file equals
// dd's copy of the range.
TEST(DiskImageWizard, FTPRoadUploadsTheRange) {
  LoadEnglish();
  Drives2 e;
  ftptest::Server server("wizftp");
  ASSERT_TRUE(server.Up());
  Settings = TSettings{};
  DiskImageRecoveryType = rtSave;
  TfSaveImage w({e.b});
  w.show();
  w.FormShow();
  w.frmSelect->frmDiskSize->rbPartialContent->click();
  w.frmSelect->frmDiskSize->edStart->selectAll();
  QTest::keyClicks(w.frmSelect->frmDiskSize->edStart, "100");
  w.frmSelect->frmDiskSize->edSize->selectAll();
  QTest::keyClicks(w.frmSelect->frmDiskSize->edSize, "1000");
  w.NextClick();
  w.frmType->rbFTP->click();
  w.NextClick();
  ASSERT_EQ(w.ActivePage(), 4);
  EXPECT_FALSE(w.btnNext->isEnabled()) << "no server yet";
  w.frmFTPOptions->edServerName->setText(QString::fromStdString(server.Address()));
  EXPECT_TRUE(w.btnNext->isEnabled());
  w.frmFTPOptions->edUserName->setText(QString::fromStdString(server.User));
  w.frmFTPOptions->edPassword->setText(QString::fromStdString(server.Password));
  Shot(&w, "image_wizard_4_ftp_options");
  w.NextClick();
  ASSERT_EQ(w.ActivePage(), 5);
  EXPECT_EQ(w.btnNext->text(), TextOf("e_Controls", 23));
  Shot(&w, "image_wizard_5_ftp_browser");
  EXPECT_TRUE(w.frmFTPClient->Connected());
  w.NextClick();
  ASSERT_EQ(w.ActivePage(), 6);
  Shot(&w, "image_wizard_6_ftp_upload");
  const std::string dir = testkit::TempDir("wizftpdd");
  EXPECT_TRUE(Same(server.Root + "/Backup.dsk", Dd(e.image, 100, 1000, dir + "/dd.bin")));
  EXPECT_EQ(w.btnNext->text(), TextOf("e_Controls", 19));
  EXPECT_FALSE(w.btnCancel->isEnabled());
  // The end text names the server's folder the images went to, never a
  // local path (this wizard never had one: "." was named before).
  const QString end = w.lblComments->text();
  EXPECT_TRUE(end.contains(QString::fromStdString("ftp://" + server.Address() + "/"))) << end.toStdString();
  EXPECT_TRUE(end.contains("uploaded")) << end.toStdString();
  EXPECT_FALSE(end.contains("saved: .")) << end.toStdString();
}

// The ZIP pages drawn for a look under Xvfb.
TEST(DiskImageWizard, ZIPPagesDraw) {
  LoadEnglish();
  TfrmZIPOptions options;
  options.PrepareInfo();
  options.edPath->setText("/home/user/Recovered photos.zip");
  options.cbVolumes->setChecked(true);
  options.cbPassword->setChecked(true);
  options.edPassword->setText("secret");
  TfrmZIPProgress progress;
  progress.FFileName = "/home/user/Recovered photos.zip";
  progress.PrepareInfo();
  for (QWidget* p : {static_cast<QWidget*>(&options), static_cast<QWidget*>(&progress)}) {
    p->resize(680, 376);
    p->show();
  }
  Shot(&options, "zip_options");
  Shot(&progress, "zip_progress");
  const QImage shot = options.grab().toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 7)
    for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 3u);
}

}  // namespace

}  // namespace qmt_disk_image_wizard_test
