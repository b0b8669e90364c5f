// The wizard inside the main window: the walk over the pages forward and
// back with the checks before Next, the busy state of a running analysis,
// closing during it, and the small pages.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "shell/uCheckRecoverType.h"
#include "shell/uControls.h"
#include "shell/uLanguage.h"
#include "shell/uMain.h"
#include "shell/uMasterAnalyseOptions.h"
#include "shell/uMasterAnalyseType.h"
#include "shell/uMasterChooseDrive.h"
#include "shell/uMasterReanalyse.h"
#include "shell/uRecoveryImage.h"
#include "shell/uSettings.h"
#include "shell/uUIHelpers.h"
#include "tests/support/qt_test_main.h"
#include "window_test.h"
#include "views/inner/uInnerView.h"
#include "views/uFileView.h"
#include <QTest>
#include "views/uTreeView.h"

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
  w->NextClick();
  EXPECT_EQ(w->ActivePage(), wpResult);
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
  // No blank before ">" until the next page switch.
  EXPECT_EQ(w->NextButton()->text(), TextOf("e_Controls", 18) + ">");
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
  w.reset();
  EXPECT_FALSE(files.OnCanBeAdded) << "the hook goes with the window";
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

}  // namespace
