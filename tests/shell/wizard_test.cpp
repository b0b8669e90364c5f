// The wizard inside the main window: the walk over the pages forward and
// back with the checks before Next, the busy state of a running analysis,
// closing during it, and the small pages.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "engine/uFunctionsUser.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"
#include "shell/uCheckRecoverType.h"
#include "kit/uControls.h"
#include "kit/uLanguage.h"
#include "shell/uMain.h"
#include "output/uFinish.h"
#include "output/uFTPOptions.h"
#include "output/uFTPUpload.h"
#include "output/uFTPUploadRun.h"
#include "output/uZIPOptions.h"
#include "shell/uMasterAnalyseOptions.h"
#include "shell/uMasterAnalyseType.h"
#include "shell/uMasterChooseDrive.h"
#include "shell/uMasterReanalyse.h"
#include "shell/uMasterResult.h"
#include "shell/uRecoveryImage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include <gtest/gtest.h>
#include "tests/support/testkit.h"
#include "tests/output/ftp_server.h"
#include "window_test.h"
#include "fake_devices.h"
#include "views/inner/uInnerView.h"
#include "views/uFileView.h"
#include <QTest>
#include "views/uTreeView.h"

namespace qmt_wizard_test {

namespace {

class WizardTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    AnswerMessages();
    ClearTexts();
  }
  void TearDown() override {
    TWindowTest::TearDown();
    AnalyseRunning = false;
    RecoveryRunning = false;
  }
  // The window, with the computer's drives replaced by two of the test's.
  std::unique_ptr<TfMain> MakeWindow() {
    auto w = std::make_unique<TfMain>(languages);
    AddDrives();
    return w;
  }
  void AddDrives() {
    drives.Clear();
    TDriveInfo disk;
    disk.Caption = "Test disk";
    disk.Drive = "/nonexistent/disk.img";
    disk.DriveTypes.Include(dtPhysical);
    disk.SectorsCount = 2048;
    disk.BytesPerSector = 512;
    physical = drives.Add(disk);
    TDriveInfo vol;
    vol.Caption = "Test volume";
    vol.Drive = "/nonexistent/volume.img";
    vol.DriveTypes.Include(dtVolume);
    vol.FileSystem = fsFAT32;
    vol.SectorsCount = 1024;
    vol.BytesPerSector = 512;
    volume = drives.Add(vol);
  }
  TfrmMasterChooseDrive* DrivePage(TfMain& w) { return w.FrameAs<TfrmMasterChooseDrive>(wpChooseDrive); }
  void Choose(TfMain& w, int32_t drive) { DrivePage(w)->SelectDrive(drive); }

  TEngineServices services;
  TDrives& drives = services.drives();
  TFiles& files = services.files();
  int32_t physical = -1, volume = -1;
};

TEST_F(WizardTest, WalksForwardAndBackWithTheChecksBeforeNext) {
  auto w = MakeWindow();
  EXPECT_EQ(w->ActivePage(), wpWelcome);
  EXPECT_FALSE(w->BackButton()->isVisible() && w->BackButton()->isVisibleTo(w.get()));
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  EXPECT_EQ(w->Heading()->text(), TextOf("MasterChooseDrive", 0));
  EXPECT_EQ(DrivePage(*w)->FileView()->Count(), 2);

  // No drive chosen: Next stays disabled, and pressing it anyway explains.
  EXPECT_FALSE(w->NextButton()->isEnabled());
  EXPECT_FALSE(w->BackButton()->isEnabled());
  w->NextClick();
  EXPECT_EQ(w->ActivePage(), wpChooseDrive);
  EXPECT_EQ(messages, QStringList{TextOf("MasterChooseDrive", 2)});

  // A physical disk offers only the full analysis.
  Choose(*w, physical);
  EXPECT_TRUE(w->NextButton()->isEnabled());
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpAnalyseType);
  EXPECT_EQ(drives.Current, physical);
  auto* type = w->FrameAs<TfrmMasterAnalyseType>(wpAnalyseType);
  ASSERT_NE(type, nullptr);
  EXPECT_FALSE(type->Fast()->isEnabled());
  EXPECT_TRUE(type->Full()->isChecked());
  EXPECT_EQ(type->Attention()->text(), TextOf("MasterAnalyseType", 18));
  // Enter goes on from the one choice there is.
  QTest::keyClick(type->Full(), Qt::Key_Return);
  ASSERT_EQ(w->ActivePage(), wpAnalyseOptions) << "Enter did nothing";
  w->BackClick();
  ASSERT_EQ(w->ActivePage(), wpAnalyseType);

  // Back, a volume: both kinds, fast first.
  w->BackClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  Choose(*w, volume);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpAnalyseType);
  EXPECT_TRUE(type->Fast()->isEnabled());
  EXPECT_TRUE(type->Fast()->isChecked());
  EXPECT_TRUE(type->Attention()->text().contains("Test volume"));
  EXPECT_EQ(type->Info()->text(), TextOf("MasterAnalyseType", 17));
  type->Full()->setChecked(true);
  EXPECT_EQ(type->Info()->text(), TextOf("MasterAnalyseType", 16));
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpAnalyseOptions);
  EXPECT_TRUE(AnalyseSettings.FullAnalyse);

  // Options with the type filter on and nothing checked keep Next disabled.
  auto* options = w->FrameAs<TfrmMasterAnalyseOptions>(wpAnalyseOptions);
  ASSERT_NE(options, nullptr);
  options->cbTypes->setChecked(true);
  options->ActClearSelection();
  EXPECT_FALSE(w->NextButton()->isEnabled());
  options->tvTypes->CustomItemByIndex(1)->SetIsChecked(true);
  EXPECT_TRUE(w->NextButton()->isEnabled());

  // A drive without results: straight to the result page and its analysis.
  std::vector<std::pair<int32_t, bool>> runs;
  w->OnRunAnalysis = [&](const TAnalyseChosenObject& chosen, bool again) {
    runs.emplace_back(chosen.DriveNumber, again);
    EXPECT_EQ(w->ActivePage(), wpResult);
    return true;
  };
  // Enter on a control that does not take it presses Next, the default
  // button; with Next disabled it does nothing.
  options->tvTypes->CustomItemByIndex(1)->SetIsChecked(false);
  ASSERT_FALSE(w->NextButton()->isEnabled());
  QTest::keyClick(options->cbTypes, Qt::Key_Return);
  EXPECT_EQ(w->ActivePage(), wpAnalyseOptions);
  EXPECT_TRUE(runs.empty());
  options->tvTypes->CustomItemByIndex(1)->SetIsChecked(true);
  QTest::keyClick(options->cbTypes, Qt::Key_Return);
  EXPECT_EQ(w->ActivePage(), wpResult) << "Enter did nothing";
  EXPECT_EQ(w->BackPage(), wpAnalyseOptions);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], std::make_pair(volume, true));
  EXPECT_EQ(options->File().FileChoice, fcTypes);
  EXPECT_EQ(options->File().FileTypes.size(), 29u);

  // The drive holds a full analysis now: the question comes first.
  drives.Get(volume)->FullAnalysed = aiFull;
  w->ShowPage(wpAnalyseOptions);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpReanalyse);
  auto* again = w->FrameAs<TfrmMasterReanalyse>(wpReanalyse);
  EXPECT_TRUE(again->NotAnalyse()->isChecked()) << "a finished analysis need not be repeated";
  EXPECT_FALSE(again->AttentionArea()->isVisibleTo(again));
  w->BackClick();
  EXPECT_EQ(w->ActivePage(), wpAnalyseOptions);
  w->NextClick();
  w->NextClick();
  EXPECT_EQ(w->ActivePage(), wpResult);
  EXPECT_EQ(w->BackPage(), wpReanalyse);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1], std::make_pair(volume, false));
}

TEST_F(WizardTest, EnterOrADoubleClickOnTheDriveListGoesOn) {
  auto w = MakeWindow();
  w->show();
  w->NextClick();
  auto* page = DrivePage(*w);
  // Nothing chosen: Enter does nothing.
  TInnerView* list = page->FileView()->CurrentView();
  ASSERT_NE(list, nullptr);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(w->ActivePage(), wpChooseDrive);
  Choose(*w, volume);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(w->ActivePage(), wpAnalyseType);
  w->BackClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  // Entering the page again selects the current drive once it has filled.
  for (int i = 0; i < 100 && !page->GetIsSelected(); ++i) QTest::qWait(20);
  EXPECT_EQ(page->GetChosenObject().DriveNumber, volume);
  page->FileView()->OnDblClick(list);
  EXPECT_EQ(w->ActivePage(), wpAnalyseType);
  // The same request from the page while another page shows is ignored.
  page->OnNextClick(page);
  EXPECT_EQ(w->ActivePage(), wpAnalyseType);
}

TEST_F(WizardTest, AFailedAnalysisWarnsAndLeadsBackToTheAnalysisType) {
  auto w = MakeWindow();
  w->NextClick();
  Choose(*w, volume);
  w->NextClick();
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpAnalyseOptions);
  w->OnRunAnalysis = [](const TAnalyseChosenObject&, bool) { return false; };
  w->NextClick();
  EXPECT_EQ(w->ActivePage(), wpAnalyseType);
  EXPECT_EQ(messages.last(), TextOf("MasterResult", 24));
  EXPECT_FALSE(w->Busy());
}

TEST_F(WizardTest, BusyTurnsNextIntoTheCancelButton) {
  auto w = MakeWindow();
  w->NextClick();
  Choose(*w, volume);
  w->NextClick();
  w->NextClick();
  bool checked = false;
  w->OnRunAnalysis = [&](const TAnalyseChosenObject&, bool) {
    EXPECT_TRUE(w->Busy());
    EXPECT_EQ(w->NextButton()->text(), TextOf("e_Controls", 1));
    EXPECT_TRUE(w->NextButton()->isEnabled());
    EXPECT_FALSE(w->BackButton()->isEnabled());
    EXPECT_FALSE(w->CloseButton()->isEnabled());
    EXPECT_FALSE(w->OptionsButton()->isEnabled());
    checked = true;
    return true;
  };
  w->NextClick();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(w->Busy());
  EXPECT_TRUE(w->CloseButton()->isEnabled());
  // The page's own caption comes back at once, as every other page writes it.
  EXPECT_EQ(w->NextButton()->text(), TextOf("e_Controls", 18) + " >");
  w->ShowPage(wpResult);
  EXPECT_EQ(w->NextButton()->text(), TextOf("e_Controls", 18) + " >");
}

TEST_F(WizardTest, ClosingDuringAJobWaitsForItToReturn) {
  auto w = MakeWindow();
  w->show();
  w->NextClick();
  Choose(*w, volume);
  w->NextClick();
  w->NextClick();
  bool stillThere = false;
  w->OnRunAnalysis = [&](const TAnalyseChosenObject&, bool) {
    AnalyseRunning = true;
    EXPECT_FALSE(w->close()) << "the window stays while the job runs";
    EXPECT_FALSE(AnalyseRunning) << "the job is told to stop";
    QCoreApplication::processEvents();
    stillThere = w->isVisible();
    return true;
  };
  w->NextClick();
  EXPECT_TRUE(stillThere);
  for (int i = 0; i < 5 && w->isVisible(); ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(w->isVisible()) << "closed once the job returned";
  EXPECT_TRUE(messages.isEmpty()) << "no failure message while closing";
}

TEST_F(WizardTest, EventsOfAPageThatDoesNotShowAreIgnored) {
  auto w = MakeWindow();
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  auto* options = w->FrameAs<TfrmMasterAnalyseOptions>(wpAnalyseOptions);
  ASSERT_NE(options, nullptr);
  options->OnSetNextEnabled(options, true);
  EXPECT_FALSE(w->NextButton()->isEnabled());
  options->OnChangeHeading(options, "stray");
  EXPECT_NE(w->Heading()->text(), "stray");
}

TEST_F(WizardTest, TheOptionsPageFiltersFilesWhereTheyAreFound) {
  auto w = MakeWindow();
  ASSERT_TRUE(files.OnCanBeAdded);
  TFileInfo photo, text, folder;
  photo.strName = "IMG_1.JPG";
  text.strName = "notes.txt";
  folder.strName = "DCIM";
  folder.blnFolder = true;
  EXPECT_TRUE(files.OnCanBeAdded(photo));
  EXPECT_FALSE(files.OnCanBeAdded(text));
  EXPECT_TRUE(files.OnCanBeAdded(folder));
  // Records the NTFS search holds back until its end get the same filter.
  const auto& held = services.ntfs().OnCanFileBeAddedToUFCF;
  ASSERT_TRUE(held);
  EXPECT_TRUE(held(photo));
  EXPECT_FALSE(held(text));
  w.reset();
  EXPECT_FALSE(files.OnCanBeAdded) << "the hook goes with the window";
  EXPECT_FALSE(held);
}

TEST_F(WizardTest, ReanalysePageKeepsTheChoiceForTheSameDrive) {
  TfrmMasterReanalyse page;
  AddDrives();
  drives.Current = volume;
  page.PrepareInfo(aiPartial);
  EXPECT_TRUE(page.Reanalyse()->isChecked());
  EXPECT_FALSE(page.AttentionArea()->isVisibleTo(&page));
  page.NotAnalyse()->setChecked(true);
  EXPECT_TRUE(page.AttentionArea()->isVisibleTo(&page)) << "the unfinished results are used";
  page.PrepareInfo(aiPartial);
  EXPECT_TRUE(page.NotAnalyse()->isChecked()) << "same drive: the choice stays";
  drives.Current = physical;
  page.PrepareInfo(aiFull);
  EXPECT_TRUE(page.NotAnalyse()->isChecked());
  EXPECT_FALSE(page.AttentionArea()->isVisibleTo(&page));
  EXPECT_EQ(page.Info()->text(), TextOf("MasterReAnalyse", 7));
}

TEST_F(WizardTest, RecoverTypeFollowsTheSettingsAndTheHeaderPicture) {
  struct Case {
    int stored;
    TRecoveryType want;
  };
  TfrmCheckRecoverType page;
  int changed = 0;
  page.OnTypeChanged = [&](QObject*) { ++changed; };
  for (const Case& c : {Case{0, rtSave}, Case{1, rtCreateZIP}, Case{2, rtUploadFTP}, Case{5, rtSave}}) {
    Settings.RecoveryType = c.stored;
    page.PrepareInfo(false);
    EXPECT_EQ(page.RecoveryType(), c.want) << c.stored;
  }
  EXPECT_GE(changed, 4);
  EXPECT_FALSE(page.RememberMyChoice()->isVisibleTo(&page));
  page.UploadFTP()->setChecked(true);
  EXPECT_EQ(page.Comments()->text(), TextOf("MasterRecoverType", 7));
  page.ApplySettings(false);
  EXPECT_EQ(Settings.RecoveryType, rtUploadFTP);

  TRecoveryImage image;
  EXPECT_EQ(image.ImageType(), TRecoveryImage::itSave);
  image.SetRecoveryType(rtSave, true);
  EXPECT_FALSE(image.Animating()) << "the type already shown starts nothing";
  image.SetRecoveryType(rtCreateZIP, false);
  EXPECT_TRUE(image.IsShown(TRecoveryImage::itCreateZIP));
  EXPECT_FALSE(image.IsShown(TRecoveryImage::itSave));
  image.SetRecoveryType(rtUploadFTP, true);
  EXPECT_TRUE(image.Animating());
  EXPECT_TRUE(image.IsShown(TRecoveryImage::itUploadFTP));
}

// Every way of saving is offered and leads to its first page and back:
// a stored choice picks it, and Next follows it.
TEST_F(WizardTest, EveryWayOfSavingLeadsToItsFirstPage) {
  auto w = MakeWindow();
  struct Case {
    TRecoveryType type;
    int first;
  };
  for (const Case& c : {Case{rtSave, wpSaveOptions}, Case{rtCreateZIP, wpZIPOptions},
                        Case{rtUploadFTP, wpFTPRecoveryOptions}}) {
    ASSERT_TRUE(w->HasRoad(c.first));
    Settings.RecoveryType = c.type;
    w->GoTo(wpRecoverType);
    auto* page = w->FrameAs<TfrmCheckRecoverType>(wpRecoverType);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->CreateZIP()->isVisibleTo(page));
    EXPECT_TRUE(page->UploadFTP()->isVisibleTo(page));
    EXPECT_EQ(page->RecoveryType(), c.type);
    w->NextClick();
    EXPECT_EQ(w->ActivePage(), c.first) << c.type;
    EXPECT_EQ(Settings.RecoveryType, c.type);
    w->BackClick();
    EXPECT_EQ(w->ActivePage(), wpRecoverType) << c.type;
  }
}

// The page that asks for the FTP server lets Next on only with a server
// typed, from the moment it shows: an empty one led to a browser that could
// not connect.
TEST_F(WizardTest, TheFTPServerPageWantsAServerBeforeNext) {
  auto w = MakeWindow();
  for (const QString& server : {QString(), QStringLiteral("   "), QStringLiteral("127.0.0.1:2121")}) {
    Settings.FTPServerName = server;
    Settings.RecoveryType = rtUploadFTP;
    w->GoTo(wpRecoverType);
    w->NextClick();
    ASSERT_EQ(w->ActivePage(), wpFTPRecoveryOptions);
    w->NextClick();
    ASSERT_EQ(w->ActivePage(), wpFTPOptions);
    const bool typed = !server.trimmed().isEmpty();
    EXPECT_EQ(w->NextButton()->isEnabled(), typed) << server.toStdString();
    auto* page = w->FrameAs<TfrmFTPOptions>(wpFTPOptions);
    ASSERT_NE(page, nullptr);
    page->edServerName->setText(typed ? QString() : QStringLiteral("ftp.example.org"));
    EXPECT_EQ(w->NextButton()->isEnabled(), !typed) << server.toStdString();
    w->BackClick();
    ASSERT_EQ(w->ActivePage(), wpFTPRecoveryOptions);
    w->BackClick();
  }
  Settings.FTPServerName.clear();
}

// The FTP road in the window against a server that cuts one transfer: the
// later files are still sent, the upload page keeps its log (with the
// failed file's line and reason) until Next, and the finish page then
// names each file that is not whole on the server, with why.
TEST_F(WizardTest, AnUploadKeepsItsLogUntilNextAndTheFinishPageNamesWhatFailed) {
  ftptest::CutServer server("wizcut", 100000, "big.jpg");
  ASSERT_TRUE(server.Up());
  auto w = MakeWindow();
  TGeneral& general = services.general();
  auto add = [&](const std::string& name, int64_t size) {
    TFile f;
    TFiles::ClearInfo(f.FileInfo, 99);  // no drive of its own to open
    f.FileInfo.blnFolder = false;
    f.FileInfo.strName = name;
    f.FileInfo.aSize = size;
    f.FileInfo.aDeepAnalyse = true;
    f.FileInfo.FirstCluster = static_cast<int64_t>(files.List.size()) + 7;
    files.List.push_back(f);
    return static_cast<int32_t>(files.List.size() - 1);
  };
  const int32_t a = add("a.jpg", 5000), big = add("big.jpg", 300000), part = add("part.jpg", 20000),
                c = add("c.jpg", 7000);
  general.CarvedFileData = [&](std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size) {
    // part.jpg's data ends at byte 4096.
    const int64_t end = f.FileInfo.strName == "part.jpg" ? 4096 : f.FileInfo.aSize;
    out.assign(static_cast<size_t>(std::max<int64_t>(0, std::min(size, end - start))),
               static_cast<uint8_t>(f.FileInfo.FirstCluster));
  };
  w->OnGetSelectedFiles = [&](bool) {
    w->RecoveryFiles() = {{a, false, {}}, {big, false, {}}, {part, false, {}}, {c, false, {}}};
    return true;
  };
  Settings.RecoveryType = rtUploadFTP;
  w->resize(900, 640);
  w->show();
  w->GoTo(wpRecoverType);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpFTPRecoveryOptions);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpFTPOptions);
  auto* options = w->FrameAs<TfrmFTPOptions>(wpFTPOptions);
  options->edServerName->setText(QString::fromStdString(server.Address()));
  options->edUserName->setText(QString::fromStdString(server.User));
  options->edPassword->setText(QString::fromStdString(server.Password));
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpFTPClient);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpFTPUpload) << "the log stays on screen after the run";
  auto* upload = w->FrameAs<TfrmFTPUpload>(wpFTPUpload);
  ASSERT_NE(upload, nullptr);
  QStringList log;
  for (int r = 0; r < upload->sgLog->rowCount(); ++r) log << upload->sgLog->item(r, 0)->text();
  const QString logText = log.join('\n');
  EXPECT_TRUE(logText.contains(TfrmFTPUpload::LogText({54, "big.jpg", liError}))) << logText.toStdString();
  EXPECT_TRUE(logText.contains(TfrmFTPUpload::LogText({53, "c.jpg", liInformation}))) << logText.toStdString();
  EXPECT_TRUE(w->NextButton()->isEnabled());
  EXPECT_EQ(w->NextButton()->text(), TextOf("e_Controls", 18) + " >");
  EXPECT_TRUE(w->Comments()->text().contains(TextOf("e_Controls", 18))) << w->Comments()->text().toStdString();
  if (qEnvironmentVariableIsSet("QM_SCREENSHOT_DIR"))
    w->grab().save(qEnvironmentVariable("QM_SCREENSHOT_DIR") + "/ftp_upload_log_kept.png");
  EXPECT_TRUE(std::filesystem::exists(server.Root + "/c.jpg"));
  EXPECT_FALSE(std::filesystem::exists(server.Root + "/big.jpg"));
  EXPECT_TRUE(std::filesystem::exists(server.Root + "/part.jpg.partial"));

  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpFinish);
  auto* finish = w->FrameAs<TfrmFinish>(wpFinish);
  const QString failed = finish->lblFailed->text();
  EXPECT_TRUE(failed.contains(TfrmFTPUpload::LogText({54, "big.jpg", liError}))) << failed.toStdString();
  EXPECT_TRUE(failed.contains(TextOf("MasterFTPClient", kFTPReasonEntry).section('%', 0, 0))) << failed.toStdString();
  EXPECT_TRUE(failed.contains("part.jpg.partial")) << failed.toStdString();
  EXPECT_TRUE(finish->lblSaved->text().contains("ftp://" + QString::fromStdString(server.Address())));
  if (qEnvironmentVariableIsSet("QM_SCREENSHOT_DIR"))
    w->grab().save(qEnvironmentVariable("QM_SCREENSHOT_DIR") + "/ftp_upload_finish_names_failures.png");
  general.CarvedFileData = nullptr;
}

// The ZIP road in the window over files not read whole: the Done page
// counts the whole ones, and names the one left out and the marked one.
TEST_F(WizardTest, TheZIPDonePageNamesTheFilesNotReadWhole) {
  auto w = MakeWindow();
  TGeneral& general = services.general();
  auto add = [&](const std::string& name, int64_t size) {
    TFile f;
    TFiles::ClearInfo(f.FileInfo, 99);  // no drive of its own to open
    f.FileInfo.blnFolder = false;
    f.FileInfo.strName = name;
    f.FileInfo.aSize = size;
    f.FileInfo.aDeepAnalyse = true;
    files.List.push_back(f);
    return static_cast<int32_t>(files.List.size() - 1);
  };
  const int32_t good = add("good.jpg", 9000), part = add("part.jpg", 20000), none = add("none.jpg", 5000);
  general.CarvedFileData = [&](std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size) {
    const int64_t end = f.FileInfo.strName == "part.jpg" ? 4096 : f.FileInfo.strName == "none.jpg" ? 0 : f.FileInfo.aSize;
    out.assign(static_cast<size_t>(std::max<int64_t>(0, std::min(size, end - start))), 7);
  };
  w->OnGetSelectedFiles = [&](bool) {
    w->RecoveryFiles() = {{good, false, {}}, {part, false, {}}, {none, false, {}}};
    return true;
  };
  Settings.RecoveryType = rtCreateZIP;
  w->resize(900, 640);
  w->show();
  w->GoTo(wpRecoverType);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpZIPOptions);
  const std::string zip = testkit::TempDir("wizzip") + "/photos.zip";
  w->FrameAs<TfrmZIPOptions>(wpZIPOptions)->edPath->setText(QString::fromStdString(zip));
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpFinish) << messages.join("|").toStdString();
  auto* finish = w->FrameAs<TfrmFinish>(wpFinish);
  const QString failed = finish->lblFailed->text();
  EXPECT_TRUE(failed.contains(FormatText(TextOf("MasterZIPProgress", 5), {"none.jpg"}))) << failed.toStdString();
  EXPECT_TRUE(failed.contains("part.jpg.partial")) << failed.toStdString();
  EXPECT_TRUE(finish->lblSaved->text().contains(FormatText(TextOf("MasterFinish", 6), {"1", QString::fromStdString(zip)})))
      << finish->lblSaved->text().toStdString();
  EXPECT_FALSE(w->Comments()->text().contains(TextOf("MasterFinish", 1).left(20))) << "never reads as all saved";
  EXPECT_EQ(testkit::Capture("zipinfo -1 " + testkit::ShellQuote(zip)), "good.jpg\npart.jpg.partial\n");
  if (qEnvironmentVariableIsSet("QM_SCREENSHOT_DIR"))
    w->grab().save(qEnvironmentVariable("QM_SCREENSHOT_DIR") + "/zip_done_names_partial_and_missing.png");
  general.CarvedFileData = nullptr;
}

// The finish page names only the button that is there.
TEST_F(WizardTest, TheFinishPageNamesTheBackButton) {
  auto w = MakeWindow();
  w->GoTo(wpFinish);
  ASSERT_EQ(w->ActivePage(), wpFinish);
  QString text;
  for (QLabel* l : w->findChildren<QLabel*>())
    if (l->text().contains(QStringLiteral("saved"))) text = l->text();
  EXPECT_TRUE(text.contains(TextOf("e_Controls", 17))) << text.toStdString();
  EXPECT_FALSE(text.contains(TextOf("e_Controls", 19))) << text.toStdString();
}

// The finish page tells the run's own result: how many files are whole and
// where; a run with failures or a stopped one never reads as saved.
TEST_F(WizardTest, TheFinishPageNeverCallsARunWithFailuresSaved) {
  ASSERT_TRUE(LoadFormTexts(QStringLiteral(QM_SOURCE_DIR "/resources/Language/"), "English"));
  auto w = MakeWindow();
  struct Case {
    const char* what;
    int64_t saved, failed, damaged;
    bool stopped;
    int comment;  // MasterFinish text of the window's comment
  } cases[] = {
      {"every file whole", 5, 0, 0, false, 1},
      {"failures", 3, 2, 0, false, 4},
      {"damaged files", 3, 0, 1, false, 4},
      {"stopped", 1, 0, 0, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w->GoTo(wpFinish);
    auto* finish = w->FrameAs<TfrmFinish>(wpFinish);
    ASSERT_NE(finish, nullptr);
    finish->PrepareInfo(true, false, true);
    finish->SetSaveResult(c.saved, c.failed, c.damaged, c.stopped, "/media/stick/out");
    w->UpdateHeaderTexts();
    EXPECT_TRUE(finish->lblSaved->text().contains("/media/stick/out"));
    EXPECT_TRUE(finish->lblSaved->text().contains(QString::number(c.saved)));
    EXPECT_EQ(finish->lblFailed->isVisibleTo(finish), c.failed > 0 || c.damaged > 0);
    if (c.failed) {
      EXPECT_TRUE(finish->lblFailed->text().contains(QString::number(c.failed)));
    }
    const QString want = FormatText(TextOf("MasterFinish", c.comment), {TextOf("e_Controls", 17)});
    bool shown = false;
    for (QLabel* l : w->findChildren<QLabel*>()) shown = shown || l->text() == want;
    EXPECT_TRUE(shown) << want.toStdString();
  }
}

// When the analysis options turned every found file away, the warning says
// so and how many; a stopped run says its list may be incomplete.
TEST_F(WizardTest, NothingFoundSaysWhenTheOptionsLeftFilesOut) {
  auto w = MakeWindow();
  // A volume that can be read and holds nothing.
  const std::string image = testkit::TempDir("vol") + "/volume.img";
  ASSERT_TRUE(testkit::Run("truncate -s 512K " + image));
  drives.Get(volume)->Drive = image;
  w->NextClick();
  Choose(*w, volume);
  w->NextClick();
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpAnalyseOptions);
  w->NextClick();
  auto* result = w->FrameAs<TfrmMasterResult>(wpResult);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ExcludedCount(), 0);
  EXPECT_EQ(result->NothingFoundText(), TextOf("MasterResult", 24));
  result->OnCanFileBeAdded = [](int32_t) { return false; };
  for (int i = 0; i < 3; ++i) {
    TFile f;
    TFiles::ClearInfo(f.FileInfo, volume);
    f.FileInfo.strName = "a.jpg";
    f.FileInfo.blnFolder = false;
    files.List.push_back(f);
    result->FileAdded(files.Count() - 1);
  }
  EXPECT_EQ(result->ExcludedCount(), 3);
  EXPECT_TRUE(result->NothingFoundText().contains(TextOf("MasterResult", 24)));
  EXPECT_TRUE(result->NothingFoundText().contains(FormatText(TextOf("MasterResult", 30), {"3"})));
  EXPECT_FALSE(TextOf("MasterResult", 31).isEmpty());
}

// A drive whose disk or image went away since it was listed is not read as
// zeros and reported empty: the run says it cannot be read, and why.
TEST_F(WizardTest, AnalysingADriveThatCannotBeReadSaysWhy) {
  auto w = MakeWindow();
  w->NextClick();
  Choose(*w, volume);
  w->NextClick();
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpAnalyseOptions);
  w->NextClick();
  auto* result = w->FrameAs<TfrmMasterResult>(wpResult);
  ASSERT_NE(result, nullptr);
  const QString text = result->NothingFoundText();
  EXPECT_TRUE(text.contains(QStringLiteral("/nonexistent/volume.img"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << text.toStdString();
  EXPECT_FALSE(text.contains(TextOf("MasterResult", 24))) << text.toStdString();
  EXPECT_TRUE(messages.contains(text)) << messages.join('|').toStdString();
  EXPECT_EQ(w->ActivePage(), wpAnalyseType);
}

// An unformatted volume analysed fast: the run says that the drive holds no
// file system it can read and that the full analysis searches it, not only
// that nothing was found.
TEST_F(WizardTest, AnUnformattedVolumeSaysItHasNoFileSystemToRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string image = dir.filePath(QStringLiteral("blank.img")).toStdString();
  std::ofstream(image, std::ios::binary) << std::string(1024 * 512, '\0');
  auto w = MakeWindow();
  TDriveInfo blank;
  blank.Caption = "Blank volume";
  blank.Drive = image;
  blank.DriveTypes.Include(dtVolume);
  blank.SectorsCount = 1024;
  blank.BytesPerSector = 512;
  const int32_t n = drives.Add(blank);
  w->NextClick();
  Choose(*w, n);
  w->NextClick();
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpAnalyseOptions);
  w->NextClick();
  auto* result = w->FrameAs<TfrmMasterResult>(wpResult);
  ASSERT_NE(result, nullptr);
  const QString text = result->NothingFoundText();
  EXPECT_TRUE(text.contains(QString::fromStdString(TextNoFileSystem()))) << text.toStdString();
  EXPECT_TRUE(text.contains(TextOf("MasterResult", 24))) << text.toStdString();
  EXPECT_TRUE(messages.contains(text)) << messages.join('|').toStdString();
  EXPECT_EQ(w->ActivePage(), wpAnalyseType);
  // The handler lent to the run is given back.
  EXPECT_FALSE(General && General->OnMessage);
}

// An empty file chosen as a disk image is refused with the message that
// names it, and a file already listed says so, instead of the drive page
// staying as it was without a word.
TEST_F(WizardTest, MountingAnEmptyOrAListedImageSaysWhy) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString empty = dir.filePath(QStringLiteral("empty.img"));
  std::ofstream(empty.toStdString(), std::ios::binary).flush();
  auto w = MakeWindow();
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  messages.clear();
  EXPECT_FALSE(drives.Mount(std::vector<std::string>{empty.toStdString()}));
  EXPECT_EQ(messages, QStringList{FormatText(TextOf("e_Message", 8), {QStringLiteral("empty.img")})});
  const QString listed = dir.filePath(QStringLiteral("listed.img"));
  std::ofstream(listed.toStdString(), std::ios::binary) << std::string(1 << 20, '\0');
  TDriveInfo d;
  d.Caption = "Listed image";
  d.Drive = listed.toStdString();
  d.DriveTypes = {dtPhysical, dtMounted};
  d.SectorsCount = 2048;
  d.BytesPerSector = 512;
  drives.Add(d);
  messages.clear();
  EXPECT_FALSE(drives.Mount(std::vector<std::string>{listed.toStdString()}));
  EXPECT_EQ(messages, QStringList{FormatText(TextOf("e_Message", 15), {QStringLiteral("listed.img")})});
}

class DriveAccessTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    General = &general;
    PartitionsInfo = &parts;
    devices.Use(parts);
  }
  void TearDown() override {
    General = nullptr;
    PartitionsInfo = nullptr;
    WizardTest::TearDown();
  }
  // The texts of one column for the entries the drive page shows.
  static QStringList Column(TfrmMasterChooseDrive& page, int32_t column) {
    QStringList out;
    for (int32_t tag : page.FileView()->Items()) {
      bool bold = false;
      QString text;
      page.FileView()->OnGetData(tag, column, bold, text);
      out << text;
    }
    return out;
  }
  static QStringList Types(TfrmMasterChooseDrive& page) { return Column(page, 1); }
  TGeneral general;
  TPartitionsInfo parts;
  FakeDevices devices;
};

// A card put in while the program runs shows after a click on the button
// the page's note promises.
TEST_F(DriveAccessTest, TheRefreshButtonFindsADriveAttachedLater) {
  drives.Clear();
  drives.Fill();
  TfrmMasterChooseDrive page;
  page.PrepareInfo();
  const int before = page.FileView()->Count();
  ASSERT_NE(page.RefreshButton(), nullptr);
  EXPECT_TRUE(page.RefreshButton()->isVisibleTo(&page));
  EXPECT_EQ(page.RefreshButton()->text(), TextOf("MasterCardReader", 2));
  devices.AddDisk("sdc");
  page.RefreshButton()->click();
  EXPECT_GT(page.FileView()->Count(), before);
}

// A user who may not open the disk sees it and its volume marked "needs
// access", and Next says what is needed instead of doing nothing. Root may
// open anything, so as root the test runs itself again as an unprivileged
// user (a fresh process: painting threads do not survive a bare fork).
TEST_F(DriveAccessTest, ADriveTheUserMayNotOpenSaysWhatIsNeeded) {
  if (geteuid() == 0) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      execl("/proc/self/exe", "wizard_test", "--gtest_filter=DriveAccessTest.ADriveTheUserMayNotOpenSaysWhatIsNeeded",
            static_cast<char*>(nullptr));
      _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return;
  }
  devices.AddDisk("sdc");
  // The owner without read permission is refused like any other user.
  for (const char* dev : {"sdc", "sdc1"}) chmod((devices.root + "/dev/" + dev).c_str(), 0);
  drives.Clear();
  drives.Fill();
  auto w = std::make_unique<TfMain>(languages);
  w->NextClick();
  TfrmMasterChooseDrive* page = DrivePage(*w);
  ASSERT_NE(page, nullptr);
  const QString mark = TextOf("MasterChooseDrive", 3);
  ASSERT_FALSE(mark.isEmpty());
  EXPECT_GE(Types(*page).filter(mark).size(), 2) << Types(*page).join("|").toStdString();
  // Nothing was read, so the file-system column claims nothing ("RAW" would
  // say the disk was read and found empty).
  const QStringList types = Types(*page), systems = Column(*page, 4);
  for (int i = 0; i < types.size(); ++i)
    if (types[i].contains(mark)) {
      EXPECT_EQ(systems[i], QString()) << types[i].toStdString();
    }
  // Nothing of the disk was read, so no part of it is called unallocated.
  for (int32_t n = 0; n < drives.Count(); ++n)
    EXPECT_NE(drives.Get(n)->ReceivedType, rtByUnallocatedSpace) << drives.Get(n)->Caption;
  int32_t locked = -1;
  for (int32_t n = 0; n < drives.Count(); ++n)
    if (drives.NeedsFullDiskAccess(n) && !drives.IsSubDrive(n) && !drives.IsHidden(n)) locked = n;
  ASSERT_GE(locked, 0);
  Choose(*w, locked);
  messages.clear();
  w->NextClick();
  EXPECT_EQ(w->ActivePage(), wpChooseDrive);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("\"disk\" group"))) << messages[0].toStdString();
}

}  // namespace

}  // namespace qmt_wizard_test
