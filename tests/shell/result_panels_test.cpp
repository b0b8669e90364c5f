// The result page's frame: the width, height and toolbar rules, the side
// panels and their settings, the details frame, and page 6 walking the
// page's list (hand-made found files, their bytes served from memory).
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QSplitter>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uServices.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "preview/uPreview.h"
#include "kit/uControls.h"
#include "shell/uFolderList.h"
#include "shell/uMasterDetails.h"
#include "shell/uMasterFilter.h"
#include "shell/uMasterPreview.h"
#include "shell/uMasterResult.h"
#include "views/uProperties.h"
#include "shell/uRestartTimer.h"
#include "views/uFileView.h"

namespace qmt_result_panels_test {

namespace {

// ASSERT_TRUE needs a function that returns void, and on failure it leaves only this function: the
// caller carries on with cleared texts. ClearTexts comes first so that texts loaded by an earlier
// test don't linger.
void LoadEnglish() {
  ClearTexts();
  ASSERT_TRUE(LoadFormTexts(QStringLiteral(QM_SOURCE_DIR "/resources/Language/"), "English"));
}

// The seed only shifts the red channel, so that each file gets its own picture: seed 1 gives red
// 40, seed 7 gives 280 % 256 = 24. The values repeat after 32 seeds, more than a test here adds.
std::vector<uint8_t> Jpeg(int w, int h, int seed) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(qRgb(seed * 40 % 256, 90, 160));
  QByteArray ba;
  QBuffer buf(&ba);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPEG", 90);
  return {ba.begin(), ba.end()};
}

// ---- the rules, without a window -------------------------------------------------------

struct WidthCase {
  const char* what;
  int main;
  bool left;
  int leftWidth;
  bool right;
  int rightWidth;
  TPanelWidths expected;
};

class CentreRule : public ::testing::TestWithParam<WidthCase> {};

TEST_P(CentreRule, KeepsTheCentreUsable) {
  const WidthCase& c = GetParam();
  // The two 4s are the widths of the splitter handles beside the left and the right area.
  const TPanelWidths w = KeepCentreUsable(c.main, c.left, c.leftWidth, 4, c.right, c.rightWidth, 4);
  EXPECT_EQ(w.Left, c.expected.Left) << c.what;
  EXPECT_EQ(w.Right, c.expected.Right) << c.what;
}

// In the first row 250 + 250 leaves no centre in 500, so the right area shrinks to its minimum of
// 130 and the left takes 500 - 130 - 130 = 240. The handles aren't taken off that result, so the
// real centre may end up to 8 pixels under 130. The row with 638 is the sum 250 + 4 + 130 + 4 +
// 250. With one area shown, 300 - 130 = 170 remains for it.
const WidthCase kWidths[] = {
    {"500 with two areas of 250: the right gives way first", 500, true, 250, true, 250, {240, 130}},
    {"room enough changes nothing", 900, true, 250, true, 250, {250, 250}},
    {"exactly 130 left for the centre changes nothing", 638, true, 250, true, 250, {250, 250}},
    {"only the right area", 300, false, 250, true, 250, {250, 170}},
    {"only the left area", 300, true, 250, false, 250, {170, 250}},
    {"a tiny window keeps both at their minimum", 200, true, 250, true, 250, {130, 130}},
    {"hidden areas keep their widths", 100, false, 250, false, 260, {250, 260}},
};
INSTANTIATE_TEST_SUITE_P(Cases, CentreRule, ::testing::ValuesIn(kWidths));

// The height left for the details is the total less 2, less 4, less the 130 kept for the preview.
// For 400 that is 264, so a wish of 200 stands and one of 300 is cut. For 336 it is exactly 200,
// and for 100 it would be -36, which is raised to 0.
TEST(PreviewRule, TheDetailsGiveWayToAPreviewOf130) {
  EXPECT_EQ(KeepPreviewUsable(400, 2, 4, 200), 200);
  EXPECT_EQ(KeepPreviewUsable(400, 2, 4, 300), 264);
  EXPECT_EQ(KeepPreviewUsable(336, 2, 4, 200), 200) << "exactly 130 left";
  EXPECT_EQ(KeepPreviewUsable(100, 2, 4, 200), 0) << "never a negative height";
}

// leftEnd is where the buttons on the left stop and selectLeft where the next group begins; the
// sort and view buttons must fit between the two. Both are plain ints, so swapping them in a row
// would still compile.
struct FitCase {
  const char* what;
  int leftEnd;
  int selectLeft;
  bool sort, view;
};

class ToolbarRule : public ::testing::TestWithParam<FitCase> {};

TEST_P(ToolbarRule, TheViewButtonGoesBeforeTheSortButton) {
  const FitCase& c = GetParam();
  // Sort 80 wide, view 70 wide, 4 apart.
  const TToolbarFit fit = FitToolbar(c.leftEnd, c.selectLeft, 4, 80, 4, 70);
  EXPECT_EQ(fit.Sort, c.sort) << c.what;
  EXPECT_EQ(fit.View, c.view) << c.what;
}

// Both buttons need 16 + 70 + 4 + 80 + 4 = 174 pixels after leftEnd, the sort button alone 16 + 80
// + 4 = 100. From 90 the limits are therefore 264 and 190, and the rows one pixel below show that
// the limits themselves still fit. In the last row leftEnd is 258: both would need 432, more than
// 400, while sort alone needs 358.
const FitCase kFits[] = {
    {"wide: both", 90, 400, true, true},
    {"view just fits", 90, 90 + 16 + 70 + 4 + 80 + 4, true, true},
    {"one pixel less: view goes", 90, 90 + 16 + 70 + 4 + 80 + 4 - 1, true, false},
    {"sort just fits", 90, 90 + 16 + 80 + 4, true, false},
    {"one pixel less: sort goes too", 90, 90 + 16 + 80 + 4 - 1, false, false},
    {"reset buttons move the threshold right", 90 + 48 + 120, 400, true, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, ToolbarRule, ::testing::ValuesIn(kFits));

// ---- the page with found files ------------------------------------------------------

struct Panels : ::testing::Test {
  void SetUp() override {
    LoadEnglish();
    // Settings and Preview are globals, so each test starts from default settings and its own
    // preview object, and no choice leaks from one test to the next.
    Settings = TSettings{};
    Preview = &preview;
    // Serves a file's bytes by looking up its name. An unknown number or name gives an empty
    // vector, and two files added under the same name would share the bytes of the later one.
    preview.SetOnGetData([this](int32_t n) {
      const TFile* f = files.Get(n);
      auto it = f ? data.find(f->FileInfo.strName) : data.end();
      return it == data.end() ? std::vector<uint8_t>{} : it->second;
    });
    TDriveInfo d;
    d.Caption = "Card";
    d.Drive = "memory";
    drive = drives.Add(d);
    drives.Current = drive;
  }
  // The page is destroyed first, while the preview it works with still exists and the global still
  // points to it. The callback is dropped next because it captures this fixture.
  void TearDown() override {
    page.reset();
    preview.SetOnGetData(nullptr);
    Preview = nullptr;
    AnalyseRunning = false;
  }
  // Returns the new file's number, which is its index in files.List. The count is read before the
  // push, so the picture's seed and the first cluster follow from that same number: file 0 starts
  // at cluster 100, file 1 at 101. To put a file in a folder, pass the folder's FirstCluster as
  // parent. A folder gets no bytes and size 0.
  int32_t Add(const std::string& name, bool deleted = false, int64_t parent = FC_ROOT, bool folder = false) {
    TFile f;
    TFiles::ClearInfo(f.FileInfo, drive);
    f.FileInfo.strName = name;
    data[name] = folder ? std::vector<uint8_t>{} : Jpeg(16, 16, files.Count());
    f.FileInfo.aSize = static_cast<int64_t>(data[name].size());
    f.FileInfo.blnDeleted = deleted;
    f.FileInfo.blnFolder = folder;
    f.FileInfo.FirstCluster = 100 + files.Count();
    f.ParentCluster = parent;
    files.List.push_back(f);
    return files.Count() - 1;
  }
  // Kept apart from Run so that a test can size and show the page before the files are put in.
  void MakePage() {
    page = std::make_unique<TfrmMasterResult>();
    page->FReAnalyse = false;
  }
  // Returns false when nothing was found. An existing page is used again, so a test that wants the
  // settings read by a fresh page must reset page first.
  bool Run() {
    if (!page) MakePage();
    page->PrepareInfo(false);
    return page->DoActions({});
  }

  TEngineServices services;
  // These two refer into services, so services has to be declared before them.
  TDrives& drives = services.drives();
  TFiles& files = services.files();
  TPreview preview;
  std::map<std::string, std::vector<uint8_t>> data;
  int32_t drive = -1;
  std::unique_ptr<TfrmMasterResult> page;
};

TEST_F(Panels, TheSettingsOpenFoldersBeforeTheFilter) {
  struct Case {
    bool folders, filter, preview;
    bool foldersOpen, filterOpen;
  };
  // The first row asks for both left panels and only the folders open, as the two share one area.
  const Case cases[] = {{true, true, true, true, false}, {false, true, false, false, true},
                        {false, false, true, false, false}};
  Add("a.jpg");
  for (const Case& c : cases) {
    Settings.ShowFolders = c.folders;
    Settings.ShowFilter = c.filter;
    Settings.ShowPreview = c.preview;
    page.reset();
    ASSERT_TRUE(Run());
    // The page is never shown here, so the checks use isHidden, which reports a widget's own
    // state. isVisible would be false for every widget on an unshown page.
    EXPECT_FALSE(page->Toolbar()->isHidden());
    EXPECT_EQ(page->PanelFolders(), c.foldersOpen);
    EXPECT_EQ(page->PanelFilter(), c.filterOpen);
    EXPECT_EQ(page->PanelPreview(), c.preview);
    EXPECT_EQ(page->FolderList()->isHidden(), !c.foldersOpen);
    EXPECT_EQ(page->Filter()->isHidden(), !c.filterOpen);
    EXPECT_EQ(page->LeftArea()->isHidden(), !(c.foldersOpen || c.filterOpen));
    EXPECT_EQ(page->RightArea()->isHidden(), !c.preview);
  }
}

TEST_F(Panels, FoldersAndFilterShareTheLeftArea) {
  Add("a.jpg");
  Settings.ShowFolders = true;
  ASSERT_TRUE(Run());
  ASSERT_TRUE(page->PanelFolders());
  EXPECT_TRUE(page->FoldersButton()->IsPressed());
  EXPECT_EQ(page->PanelFoldersAction()->toolTip(), TextOf("MasterResult", 9));
  page->PanelFilterAction()->trigger();
  EXPECT_TRUE(page->PanelFilter());
  EXPECT_FALSE(page->PanelFolders());
  EXPECT_FALSE(page->FoldersButton()->IsPressed()) << "the folders button is released";
  EXPECT_TRUE(page->FilterButton()->IsPressed());
  EXPECT_TRUE(page->FolderList()->isHidden());
  EXPECT_EQ(page->PanelFoldersAction()->toolTip(), TextOf("MasterResult", 8));
  EXPECT_EQ(page->PanelFilterAction()->toolTip(), TextOf("MasterResult", 11));
  page->PanelFoldersAction()->trigger();
  EXPECT_TRUE(page->PanelFolders());
  EXPECT_FALSE(page->PanelFilter());
  EXPECT_FALSE(page->FilterButton()->IsPressed());
  // Triggering the action of the open panel closes it and does not bring the filter back, so the
  // whole left area goes.
  page->PanelFoldersAction()->trigger();
  EXPECT_TRUE(page->LeftArea()->isHidden()) << "neither panel: no left area";
}

TEST_F(Panels, ARunThatFoundNothingKeepsThePanelChoicesButStoresTheWidths) {
  Settings.ShowFolders = false;
  Settings.ShowFilter = true;
  Settings.ShowPreview = false;
  Settings.LeftPanelWidth = 222;
  Settings.RightPanelWidth = 333;
  EXPECT_FALSE(Run());
  EXPECT_TRUE(page->Toolbar()->isHidden());
  EXPECT_FALSE(page->PanelFoldersAction()->isEnabled());
  // The page took 222 and 333 during Run. Overwriting the settings with 1 proves that
  // ApplySettings(false), which stores, writes the page's own widths and doesn't merely leave the
  // old ones alone.
  Settings.LeftPanelWidth = 1;
  Settings.RightPanelWidth = 1;
  page->ApplySettings(false);
  EXPECT_FALSE(Settings.ShowFolders);
  EXPECT_TRUE(Settings.ShowFilter) << "the hidden panels of an empty run are no choice";
  EXPECT_FALSE(Settings.ShowPreview);
  EXPECT_EQ(Settings.LeftPanelWidth, 222);
  EXPECT_EQ(Settings.RightPanelWidth, 333);

  // After a run with files the user's choices are stored.
  Add("a.jpg");
  ASSERT_TRUE(Run());
  EXPECT_TRUE(page->PanelFilter());
  page->PanelPreviewAction()->trigger();
  // Opening the folders closes the filter, which is why ShowFilter is expected to turn false below
  // without its own action being triggered.
  page->PanelFoldersAction()->trigger();
  page->ApplySettings(false);
  EXPECT_TRUE(Settings.ShowFolders);
  EXPECT_FALSE(Settings.ShowFilter);
  EXPECT_TRUE(Settings.ShowPreview);
}

TEST_F(Panels, A500PixelMainAreaGivesARightAreaOf130AndALeftOf240) {
  Add("a.jpg");
  Settings.ShowFolders = true;
  Settings.ShowPreview = true;
  Settings.LeftPanelWidth = 250;
  Settings.RightPanelWidth = 250;
  MakePage();
  page->resize(500, 500);
  page->show();
  // The layout has to run before the widths mean anything: once after show, and again after Run
  // has opened the panels.
  QApplication::processEvents();
  ASSERT_TRUE(Run());
  QApplication::processEvents();
  ASSERT_EQ(page->MainArea()->width(), 500);
  EXPECT_EQ(page->LeftAreaWidth(), 240);
  EXPECT_EQ(page->RightAreaWidth(), 130);
  const QList<int> sizes = page->MainArea()->sizes();
  ASSERT_EQ(sizes.size(), 3);
  EXPECT_EQ(sizes[0], 240);
  EXPECT_EQ(sizes[2], 130);
  // The two splitter handles of 4 come out of the centre: 500 - 240 - 130 - 8 = 122.
  EXPECT_GE(sizes[1], 130 - 8);
}

TEST_F(Panels, ANarrowToolbarDropsTheViewButtonFirst) {
  Add("a.jpg");
  MakePage();
  page->resize(1000, 500);
  // Qt delivers the resize event at once only to a visible widget. On a hidden page the resizes in
  // the loop would not reach the toolbar until it was shown, and the buttons would not change.
  page->show();
  ASSERT_TRUE(Run());
  QApplication::processEvents();
  EXPECT_FALSE(page->ViewButton()->isHidden());
  EXPECT_FALSE(page->SortButton()->isHidden());
  // Narrow the toolbar until the view button goes: the sort button stays a
  // while longer.
  bool sawSortAlone = false;
  for (int w = 1000; w > 150; w -= 5) {
    page->Toolbar()->resize(w, 30);
    if (page->ViewButton()->isHidden() && !page->SortButton()->isHidden()) sawSortAlone = true;
    // At no width may the view button be shown while the sort button is hidden. The flag above
    // proves that the loop really passed through the stage with sort alone.
    EXPECT_FALSE(!page->ViewButton()->isHidden() && page->SortButton()->isHidden()) << w;
  }
  EXPECT_TRUE(sawSortAlone);
  EXPECT_TRUE(page->SortButton()->isHidden());
}

TEST_F(Panels, TheViewStyleIsStoredAtOnce) {
  Add("a.jpg");
  ASSERT_TRUE(Run());
  page->ViewAction(vsDetails)->trigger();
  // No ApplySettings call stands between the trigger and this check: the style doesn't wait for
  // the page to store its other settings.
  EXPECT_EQ(Settings.ResultViewStyle, vsDetails);
  EXPECT_EQ(page->FileView()->ViewStyle(), vsDetails);
  EXPECT_EQ(page->ViewButton()->toolTip(), FormatText(TextOf("MasterResult", 16), {TextOf("Main", 18)}));
}

// ---- the details frame ---------------------------------------------------------------

TEST(DetailsFrame, DetailsGivenWhileFoldedShowWhenItOpens) {
  LoadEnglish();
  Settings = TSettings{};
  TfrmDetails frame;
  // The frame's own panel is taken to be a TEmptyDetailsPanel, which records what it was given.
  // The cast is not checked at run time, so a different default panel would break this test.
  auto* panel = static_cast<TEmptyDetailsPanel*>(frame.Panel());
  std::vector<bool> shown;
  // Set before ApplySettings so that the first report is caught too: loading gives true, folding
  // false, opening true, which is the list compared below.
  frame.OnShown = [&](bool s) { shown.push_back(s); };
  frame.ApplySettings(true);
  frame.Toggle();
  EXPECT_FALSE(frame.Shown());
  EXPECT_EQ(frame.ButtonStyle(), "button_arrow_up");
  EXPECT_EQ(frame.ShowButton()->toolTip(), TextOf("MasterDetails", 0));
  TDetails details{TDetail{"File", {TDetailItem{"Size", "12 KB"}}}};
  // The frame keeps the file and its details while folded and hands them to the panel on opening,
  // so the panel still holds -1 here.
  frame.PreviewFile(7, details);
  EXPECT_EQ(panel->shownFile, -1) << "a folded panel is not filled";
  frame.Toggle();
  EXPECT_EQ(panel->shownFile, 7);
  ASSERT_EQ(panel->shownDetails.size(), 1u);
  EXPECT_EQ(panel->shownDetails[0].Items[0].Value, "12 KB");
  EXPECT_EQ(frame.ButtonStyle(), "button_arrow_down");
  EXPECT_EQ(shown, (std::vector<bool>{true, false, true}));
  frame.ClearPreview();
  frame.Toggle();
  frame.Toggle();
  EXPECT_EQ(panel->shownFile, -1) << "a cleared frame opens empty";
}

TEST(DetailsFrame, FoldedAtStartIs7PixelsAndKeepsTheStoredHeight) {
  LoadEnglish();
  Settings = TSettings{};
  Settings.ShowDetails = false;
  Settings.DetailsHeight = 245;
  TfrmDetails frame;
  frame.ApplySettings(true);
  EXPECT_EQ(frame.height(), TfrmDetails::kButtonHeight);
  EXPECT_FALSE(frame.Shown());
  // Storing while folded must keep 245. If the folded height were written instead, the next
  // opening would give a frame only as tall as its button.
  frame.ApplySettings(false);
  EXPECT_EQ(Settings.DetailsHeight, 245);
  EXPECT_FALSE(Settings.ShowDetails);
  // Opened again, it takes the stored height back.
  frame.Toggle();
  EXPECT_EQ(frame.height(), 245);
}

// The window prepares the result page at start; a session that never
// shows it has measured nothing and keeps the stored height, where it once
// wrote the 7 pixels of an unlaid splitter and the next session opened the
// details that small.
TEST_F(Panels, TheDetailsHeightIsMeasuredOnlyOnAPageThatWasShown) {
  Add("a.jpg");
  Settings.ShowDetails = true;
  Settings.ShowPreview = true;
  Settings.DetailsHeight = 245;
  ASSERT_TRUE(Run());
  page->ApplySettings(false);
  EXPECT_EQ(Settings.DetailsHeight, 245);
  EXPECT_TRUE(Settings.ShowDetails);
  // Shown, the height the user left is the one stored.
  page->resize(1000, 700);
  page->show();
  QApplication::processEvents();
  ASSERT_TRUE(page->Details()->isVisible());
  page->Details()->SetFrameHeight(180);
  QApplication::processEvents();
  page->ApplySettings(false);
  // Compared with the height the frame reports, not with 180, as the layout may settle on another
  // value. The check after it rules out a pass in which the height never moved from 245.
  EXPECT_NEAR(Settings.DetailsHeight, page->Details()->FrameHeight(), 0.5);
  EXPECT_NE(Settings.DetailsHeight, 245);
}

// The panel passes the question on to the frame at each call, so a handler assigned after the
// panel was made, or after an earlier question, still counts.
TEST(DetailsFrame, ThePanelAsksTheFrameWhereAFileLies) {
  TfrmDetails frame;
  EXPECT_EQ(frame.Panel()->OnGetFileLocation(3), "") << "unassigned: an empty location";
  frame.OnGetFileLocation = [](int32_t n) { return "Card/DCIM/" + std::to_string(n); };
  EXPECT_EQ(frame.Panel()->OnGetFileLocation(3), "Card/DCIM/3");
}

// ---- page 6 ---------------------------------------------------------------------------

// Properties closed with OK may have changed the size a file is saved
// with: the file is previewed again (and its details asked again), so the
// preview and the details panel show it as it now stands. Cancel changes
// nothing and asks for nothing.
TEST_F(Panels, PropertiesClosedWithOKPreviewTheFileAgain) {
  Settings.ShowPreview = true;
  const int32_t photo = Add("photo.jpg");
  ASSERT_TRUE(Run());
  // The preview worker is held: what is read below is which file was asked
  // for, which a delivery (that withdraws the request) would otherwise race.
  preview.PausePreview();
  page->FileView()->SetSelectedItems({0});
  page->PreviewSelected();
  for (const bool ok : {false, true}) {
    // As if the earlier preview had been delivered.
    preview.Preview = -1;
    preview.Details = -1;
    // The hook plays the user: it is called with the open dialog and presses OK or Cancel. It is
    // shared beyond this test, so it is put back to its default right after the dialog closes.
    PropertiesHooks().OnShown = [ok](TfProperties* p) {
      if (ok) p->actOkExecute();
      else p->actCancelExecute();
    };
    page->ShowProperties();
    PropertiesHooks() = TPropertiesHooks{};
    EXPECT_EQ(preview.Preview, ok ? photo : -1) << "OK " << ok;
  }
}

struct PreviewPage : Panels {
  // Wires page 6 to the result page the way the tests need it. Call it after Run: the callbacks
  // hold a plain pointer to the current page, so once page is replaced a new TfrmMasterPreview has
  // to be connected.
  void Connect(TfrmMasterPreview& p) {
    TfrmMasterResult* r = page.get();
    p.OnGetPreviousFile = [r](int32_t n) { return r->GetPreviousFile(n); };
    p.OnGetNextFile = [r](int32_t n) { return r->GetNextFile(n); };
    p.OnGetFirstFile = [r]() { return r->GetFirstFile(); };
    p.OnGetLastFile = [r]() { return r->GetLastFile(); };
    p.OnGetFilePos = [r](int32_t n, int32_t& c, int32_t& t) { return r->GetFilePos(n, c, t); };
    p.OnGetFileChecked = [r](int32_t n) { return r->GetFileChecked(n); };
    p.OnSetFileChecked = [r](int32_t n, bool v) { r->SetFileChecked(n, v); };
    p.OnGetAllFilesDeleted = [r]() { return r->GetAllFilesDeleted(); };
    p.OnIsFileListed = [r](int32_t n) { return r->IsFileListed(n); };
    // Stands in for the decoding: it only notes which file was asked for and in what order.
    p.OnPreviewFile = [this](int32_t n) { decoded.push_back(n); };
    p.OnChangeInfo = [this](QObject*, const QString& text) { info = text; };
    // The timer reads this clock instead of the real one, so time passes only when a test raises
    // now, and a delay ends only when the test then calls Check.
    p.PreviewTimer()->Now = [this] { return now; };
  }
  std::vector<int32_t> decoded;
  QString info;
  int64_t now = 5000;
};

TEST_F(PreviewPage, ButtonsOnTheFirstLastAndOnlyFile) {
  const int32_t only = Add("only.jpg");
  ASSERT_TRUE(Run());
  TfrmMasterPreview p;
  Connect(p);
  // With true the file is asked for at once; with false it waits for the timer.
  p.Preview(only, true);
  for (QAction* a : {p.PreviousAction(), p.NextAction(), p.FirstAction(), p.LastAction()})
    EXPECT_FALSE(a->isEnabled());

  const int32_t second = Add("second.jpg");
  const int32_t third = Add("third.jpg");
  page.reset();
  ASSERT_TRUE(Run());
  // The page was rebuilt for the three files, so a fresh preview is connected to the new one.
  TfrmMasterPreview q;
  Connect(q);
  q.Preview(only, true);
  EXPECT_FALSE(q.PreviousAction()->isEnabled());
  EXPECT_FALSE(q.FirstAction()->isEnabled());
  EXPECT_TRUE(q.NextAction()->isEnabled());
  EXPECT_TRUE(q.LastAction()->isEnabled());
  q.Preview(third, true);
  EXPECT_TRUE(q.PreviousAction()->isEnabled());
  EXPECT_FALSE(q.NextAction()->isEnabled());
  EXPECT_FALSE(q.LastAction()->isEnabled());
  int key = Qt::Key_Home;
  q.KeyDown(key, QString(), Qt::NoModifier);
  EXPECT_EQ(q.FileNumber(), only);
  // KeyDown takes the key by reference and sets it to 0 once handled, so the tests assign it again
  // before each call.
  EXPECT_EQ(key, 0);
  key = Qt::Key_PageDown;
  q.KeyDown(key, QString(), Qt::NoModifier);
  EXPECT_EQ(q.FileNumber(), second);
  key = Qt::Key_End;
  q.KeyDown(key, QString(), Qt::NoModifier);
  EXPECT_EQ(q.FileNumber(), third);
  key = Qt::Key_End;  // at the end: nothing
  q.KeyDown(key, QString(), Qt::NoModifier);
  EXPECT_EQ(q.FileNumber(), third);
  int exits = 0;
  q.OnExit = [&] { ++exits; };
  key = Qt::Key_Escape;
  q.KeyDown(key, QString(), Qt::NoModifier);
  EXPECT_EQ(exits, 1);
}

TEST_F(PreviewPage, HoldingRightDecodesOnlyTheFileItRestsOn) {
  std::vector<int32_t> numbers;
  for (int i = 0; i < 21; ++i) numbers.push_back(Add("f" + std::to_string(100 + i) + ".jpg"));
  ASSERT_TRUE(Run());
  TfrmMasterPreview p;
  Connect(p);
  p.Preview(numbers[0], true);
  ASSERT_EQ(decoded, std::vector<int32_t>{numbers[0]});
  // Twenty steps of 30 pass 600 on the clock, yet nothing is decoded, because each step starts the
  // wait afresh. The further 100 after the loop makes 130 since the last key, which is enough for
  // the file it stopped on.
  for (int i = 0; i < 20; ++i) {
    int key = Qt::Key_Right;
    p.KeyDown(key, QString(), Qt::NoModifier);
    now += 30;  // key repeat
    p.PreviewTimer()->Check();
  }
  EXPECT_EQ(p.FileNumber(), numbers[20]);
  EXPECT_EQ(info, FormatText(TextOf("MasterPreview", 2), {"21", "21"})) << "the strip moved at every step";
  EXPECT_EQ(decoded.size(), 1u) << "nothing decoded while the key is held";
  now += 100;
  p.PreviewTimer()->Check();
  EXPECT_EQ(decoded, (std::vector<int32_t>{numbers[0], numbers[20]}));
}

TEST_F(PreviewPage, AFileTheListDroppedIsNeverDecoded) {
  const int32_t a = Add("a.jpg");
  const int32_t b = Add("b.jpg");
  Add("c.jpg");
  ASSERT_TRUE(Run());
  TfrmMasterPreview p;
  Connect(p);
  // Leaves the request waiting, so that the list can change before the timer comes due.
  p.Preview(b, false);
  // The first entry leaves the list: every number above it drops by one,
  // and the shown number now names c.jpg, which the list still holds.
  files.DeleteFiles(a, 1);
  // These two make sure the trap is set: the number is still listed but names another file.
  // Checking the number alone would let c.jpg be decoded in place of b.jpg.
  ASSERT_TRUE(page->IsFileListed(b));
  ASSERT_EQ(files.List[static_cast<size_t>(b)].FileInfo.strName, "c.jpg");
  now += 100;
  p.PreviewTimer()->Check();
  EXPECT_TRUE(decoded.empty());
  // Shown again by its new number, it is decoded.
  p.Preview(b, true);
  EXPECT_EQ(decoded, std::vector<int32_t>{b});
}

TEST_F(PreviewPage, SpaceTogglesTheSameFilesCheckMarkInTheList) {
  Add("a.jpg");
  const int32_t b = Add("b.jpg");
  ASSERT_TRUE(Run());
  TfrmMasterPreview p;
  Connect(p);
  p.Preview(b, true);
  EXPECT_TRUE(p.CheckBox()->isChecked());
  int key = Qt::Key_Space;
  p.KeyDown(key, QString(), Qt::NoModifier);
  EXPECT_FALSE(p.CheckBox()->isChecked());
  EXPECT_FALSE(page->GetFileChecked(b));
  // The file view knows its rows by their index among the found items, not by file number, so the
  // number is translated first.
  const int32_t tag = static_cast<int32_t>(FindFoundItem(page->FoundItems(), b));
  EXPECT_FALSE(page->FileView()->IsChecked(tag));
  EXPECT_TRUE(page->GetFileChecked(0)) << "the other file keeps its mark";
  // The second toggle arrives as text with no key code, and has to work just as the key did.
  key = 0;
  p.KeyDown(key, QStringLiteral(" "), Qt::NoModifier);
  EXPECT_TRUE(page->FileView()->IsChecked(tag));
}

TEST_F(PreviewPage, ThePositionFollowsTheSortAndTheNarrowing) {
  // The folder is file 0 and isn't counted in the positions. In found order the list is c, a, b,
  // so a is 2 of 3. Sorted by name it is a, b, c, so a is 1 of 3 and b follows. Narrowed to the
  // folder's cluster only b and c remain, which makes c 2 of 2 with no next file.
  const int32_t dir = Add("DCIM", false, FC_ROOT, true);
  const int64_t cluster = files.List[static_cast<size_t>(dir)].FileInfo.FirstCluster;
  const int32_t c = Add("c.jpg", false, cluster);
  const int32_t a = Add("a.jpg");
  const int32_t b = Add("b.jpg", false, cluster);
  ASSERT_TRUE(Run());
  TfrmMasterPreview p;
  Connect(p);
  p.Preview(a, true);
  EXPECT_EQ(info, FormatText(TextOf("MasterPreview", 2), {"2", "3"})) << "found order";
  page->SortAction(0)->trigger();  // by name
  p.Preview(a, true);
  EXPECT_EQ(info, FormatText(TextOf("MasterPreview", 2), {"1", "3"}));
  EXPECT_EQ(page->GetNextFile(a), b);
  page->OnCanFileBeFoldered = [cluster, this](int32_t n) { return files.List[static_cast<size_t>(n)].ParentCluster == cluster; };
  page->ApplyFolders(false);
  p.Preview(c, true);
  EXPECT_EQ(info, FormatText(TextOf("MasterPreview", 2), {"2", "2"}));
  EXPECT_FALSE(p.NextAction()->isEnabled());
}

TEST_F(PreviewPage, AllFilesDeletedShowsRed) {
  const int32_t a = Add("a.jpg");
  ASSERT_TRUE(Run());
  TfrmMasterPreview p;
  Connect(p);
  p.Preview(a, true);
  EXPECT_EQ(p.StatusLabel()->text(), TextOf("e_Files", 0));
  EXPECT_FALSE(p.StatusLabel()->property("deleted").toBool());
  // Lets every file through, so the list stays the same. The file itself was added as not deleted:
  // the red status comes from the flag given to ApplyFolders, which page 6 reads through
  // OnGetAllFilesDeleted.
  page->OnCanFileBeFoldered = [](int32_t) { return true; };
  page->ApplyFolders(true);  // the chosen folder is a deleted one
  p.Preview(a, true);
  EXPECT_EQ(p.StatusLabel()->text(), TextOf("e_Files", 1));
  EXPECT_TRUE(p.StatusLabel()->property("deleted").toBool());
  EXPECT_TRUE(p.StatusLabel()->styleSheet().contains("#ff0000"));
}

}  // namespace

}  // namespace qmt_result_panels_test
