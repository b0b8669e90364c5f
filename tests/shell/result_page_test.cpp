// The result page: the whole road from the welcome page over a FAT32 image
// made by the standard tools to the saved files, and the page's intake,
// progress, list, check marks and chosen files on found files made by hand.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "output/uSaveAnalysisInfo.h"
#include "output/uSaveOptions.h"
#include "preview/uPreview.h"
#include "preview/uSystemIcons.h"
#include "shell/uCheckRecoverType.h"
#include "kit/uLanguage.h"
#include "shell/uMain.h"
#include "shell/uMasterChooseDrive.h"
#include "shell/uMasterReanalyse.h"
#include "shell/uMasterResult.h"
#include "shell/uProgress.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include <new>
#include <gtest/gtest.h>
#include "window_test.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"
#include "views/inner/uInnerView.h"
#include "views/uFileView.h"

namespace qmt_result_page_test {

namespace {

// The language files are read from the source tree, whose path is compiled in, so the tests do not
// depend on the working directory.
const QString kLanguages = QStringLiteral(QM_SOURCE_DIR "/resources/Language");

// The seed shifts red and green, so pictures made with different seeds differ even at equal sizes.
// Sums over 255 wrap round through the mask.
std::vector<uint8_t> Jpeg(int w, int h, int seed) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 5 + seed) & 255, (y * 3 + seed) & 255, (x ^ y) & 255));
  QByteArray ba;
  QBuffer buf(&ba);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPEG", 90);
  return {ba.begin(), ba.end()};
}

// Texts left by an earlier test are dropped first. The assertion ends just this function, not the
// test that called it.
void LoadEnglish() {
  ClearTexts();
  ASSERT_TRUE(LoadFormTexts(kLanguages + "/", "English"));
}

// Reads a column as the list itself would draw it: the shown tags in their shown order, each
// passed to the page's OnGetData handler.
std::vector<QString> Column(const TfrmMasterResult& page, int column) {
  std::vector<QString> out;
  // OnGetData fills bold and text by reference; the bold mark is of no interest here.
  bool bold = false;
  for (int32_t tag : page.FileView()->Items()) {
    QString text;
    page.FileView()->OnGetData(tag, column, bold, text);
    out.push_back(text);
  }
  return out;
}

// ---------------------------------------------------------------- the whole road

struct WizardRoad : TWindowTest {
  // The base class goes first, then messages are answered without a user and recorded in messages,
  // and the global preview is set before a test builds its window.
  void SetUp() override {
    TWindowTest::SetUp();
    AnswerMessages();
    Preview = &preview;
  }
  // A test's window is a local of its body and is gone by now, so nothing on the page still needs
  // the preview when the global is cleared.
  void TearDown() override {
    TWindowTest::TearDown();
    Preview = nullptr;
  }
  // Members are destroyed in reverse order, so the engine outlives the icon services and the
  // preview.
  testkit::TEngine e;
  TIconServices icons;
  TPreview preview;
};

TEST_F(WizardRoad, FatPhotosAreFoundListedSortedCheckedAndSavedByteForByte) {
  // Three photos and a text file go in; one photo is deleted again.
  const std::string dir = testkit::TempDir("result_road");
  const std::string src = dir + "/src";
  std::filesystem::create_directories(src);
  struct Photo {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string stamp;  // even seconds: FAT keeps two-second steps
    bool deleted;
  };
  // The seeds and dimensions differ, so each photo has its own checksum, by which the saved files
  // are told apart at the end.
  std::vector<Photo> photos = {{"Beach.jpg", Jpeg(320, 240, 1), "2021-07-04 10:20:30", false},
                               {"Alps.jpg", Jpeg(200, 150, 2), "2020-01-02 03:04:06", false},
                               {"Cat photo.jpg", Jpeg(160, 120, 3), "2019-05-06 07:08:10", true}};
  for (const Photo& p : photos) {
    testkit::WriteFile(src + "/" + p.name, p.bytes.data(), p.bytes.size());
    // The time is set in UTC, as the image tools below are also run in UTC. Otherwise the times
    // kept on the FAT volume would be shifted by the local zone.
    ASSERT_TRUE(testkit::Run("TZ=UTC touch -d '" + p.stamp + "' " + testkit::ShellQuote(src + "/" + p.name)));
  }
  // A file of plain text that must not turn up on the result page.
  const std::string notes(5000, 'n');
  testkit::WriteFile(src + "/notes.txt", notes.data(), notes.size());
  const std::string img = dir + "/card.img";
  // One sector per cluster makes the 40 MiB, 81,920 sectors, enough for more than the 65,525
  // clusters FAT32 needs. The -m option carries the file times over, and mdel then deletes one
  // photo while its data stays in the image.
  ASSERT_TRUE(testkit::Run("export MTOOLS_SKIP_CHECK=1 TZ=UTC; cd " + testkit::ShellQuote(src) +
                           " && rm -f " + img + " && truncate -s 40M " + img + " && mkfs.vfat -F 32 -s 1 -n CARD " +
                           img + " >/dev/null && mcopy -m -i " + img +
                           " Beach.jpg Alps.jpg 'Cat photo.jpg' notes.txt ::/ && mdel -i " + img +
                           " '::/Cat photo.jpg'"));

  auto w = std::make_unique<TfMain>(kLanguages);
  // Cleared after the window is built, so the image added next is the one drive in the list
  // whatever was entered before.
  e.drives.Clear();
  const int32_t drive = e.AddImage(img);
  ASSERT_GE(drive, 0);
  e.drives.Get(drive)->Caption = "Card image";
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  w->FrameAs<TfrmMasterChooseDrive>(wpChooseDrive)->SelectDrive(drive);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpAnalyseType);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpAnalyseOptions);
  w->NextClick();  // runs the analysis and returns when it is over
  ASSERT_EQ(w->ActivePage(), wpResult) << messages.join("|").toStdString();
  // The window owns the page, so this pointer is good until w.reset() near the end.
  auto* page = w->FrameAs<TfrmMasterResult>(wpResult);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(AnalyseRunning);
  EXPECT_FALSE(w->Busy());
  EXPECT_EQ(w->Heading()->text(), TextOf("MasterResult", 2));
  EXPECT_FALSE(page->ProgressRow()->isVisibleTo(page)) << "a run with files hides the progress";

  // The three photos, the deleted one marked; the text file is no picture.
  TFileView* fv = page->FileView();
  // The details view has the columns whose headers are clicked and whose texts are compared below.
  fv->SetViewStyle(vsDetails);
  ASSERT_EQ(fv->Count(), 3);
  std::map<std::string, std::pair<int64_t, bool>> listed;  // name -> size, deleted
  for (int32_t tag : fv->Items()) {
    // A tag leads to the found item, and the item's file number to the entry in the engine's
    // table; the tag itself is no file number.
    const TFile& f = e.files.List[static_cast<size_t>(page->FoundItems()[static_cast<size_t>(tag)].FileNumber)];
    listed[f.FileInfo.strName] = {f.FileInfo.aSize, f.FileInfo.blnDeleted};
  }
  for (const Photo& p : photos) {
    auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& kv) {
      // A deleted entry lost the first character of its short name; the
      // long name says the rest.
      return p.deleted ? kv.first.size() == p.name.size() && kv.first.substr(1) == p.name.substr(1) : kv.first == p.name;
    });
    ASSERT_NE(it, listed.end()) << p.name;
    EXPECT_EQ(it->second.first, static_cast<int64_t>(p.bytes.size())) << p.name;
    EXPECT_EQ(it->second.second, p.deleted) << p.name;
  }
  // Column 3 holds the status text: text 1 marks the one deleted photo and text 0 the two that
  // still exist.
  const std::vector<QString> status = Column(*page, 3);
  EXPECT_EQ(std::count(status.begin(), status.end(), TextOf("e_Files", 1)), 1);
  EXPECT_EQ(std::count(status.begin(), status.end(), TextOf("e_Files", 0)), 2);
  EXPECT_EQ(w->InfoLine()->text(), FormatText(TextOf("MasterResult", 6), {"3", "3"}));
  EXPECT_TRUE(w->NextButton()->isEnabled());

  // Sorting by the column headers, each both ways.
  auto names = [&]() {
    std::vector<std::string> out;
    for (const QString& s : Column(*page, 0)) out.push_back(s.toStdString());
    return out;
  };
  // The first click on a header sorts upwards, and the second click on the same header turns the
  // order round.
  fv->OnColumnClick(0);
  std::vector<std::string> byName = names();
  EXPECT_TRUE(std::is_sorted(byName.begin(), byName.end(), [](const std::string& a, const std::string& b) {
    return QString::fromStdString(a).localeAwareCompare(QString::fromStdString(b)) < 0;
  }));
  fv->OnColumnClick(0);
  std::vector<std::string> reversed = names();
  // The names are all different, so turning the second order round must give exactly the first.
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(reversed, byName);
  auto sizes = [&]() {
    std::vector<int64_t> out;
    for (int32_t tag : fv->Items())
      out.push_back(e.files.List[static_cast<size_t>(page->FoundItems()[static_cast<size_t>(tag)].FileNumber)].FileInfo.aSize);
    return out;
  };
  fv->OnColumnClick(2);
  std::vector<int64_t> up = sizes();
  EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
  fv->OnColumnClick(2);
  std::vector<int64_t> down = sizes();
  // Reading a descending list from its end makes it ascending, so the same check serves both
  // directions.
  EXPECT_TRUE(std::is_sorted(down.rbegin(), down.rend()));

  // Check marks choose the files: none, then two, then all.
  page->ActClearSelection();
  EXPECT_FALSE(w->NextButton()->isEnabled());
  // Items() lists tags, while SetFileChecked wants file numbers, hence the way through
  // FoundItems() in the next lines.
  const std::vector<int32_t> shown = fv->Items();
  page->SetFileChecked(page->FoundItems()[static_cast<size_t>(shown[0])].FileNumber, true);
  page->SetFileChecked(page->FoundItems()[static_cast<size_t>(shown[1])].FileNumber, true);
  // The page is told once, after both marks are set, and before the state of Next is read.
  page->CheckedChanged();
  EXPECT_EQ(fv->CheckedCount(), 2);
  EXPECT_TRUE(w->NextButton()->isEnabled());
  page->ActSelectAll();
  EXPECT_EQ(fv->CheckedCount(), 3);

  // Save them through the save road.
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpRecoverType);
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpSaveOptions);
  EXPECT_EQ(w->RecoveryFiles().size(), 3u) << "the save page counts the chosen files";
  const std::string out = dir + "/saved";
  // The test does not create this folder; the save has to.
  w->FrameAs<TfrmSaveOptions>(wpSaveOptions)->edPath->setText(QString::fromStdString(out));
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpFinish) << messages.join("|").toStdString();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const QString& m) { return m.startsWith(TextOf("e_Message", 2)); }))
      << "the target lies beside the source image: the same-drive question comes";

  // Keyed by content and not by name, because the deleted photo lost the first character of its
  // short name on the disk. Files with the same bytes would share a key, so three keys also mean
  // three different files.
  std::map<std::string, std::string> saved;  // sha256 -> name
  for (const auto& entry : std::filesystem::directory_iterator(out))
    saved[testkit::Sha256File(entry.path().string())] = entry.path().filename().string();
  ASSERT_EQ(saved.size(), 3u);
  for (const Photo& p : photos) {
    const std::string sum = testkit::Sha256(p.bytes.data(), p.bytes.size());
    // Must hold before saved[sum] is used, as operator[] would add an empty name for a missing key
    // and the check would go on with the folder itself.
    ASSERT_TRUE(saved.count(sum)) << p.name;
    struct stat st {};
    ASSERT_EQ(::stat((out + "/" + saved[sum]).c_str(), &st), 0);
    struct stat orig {};
    ASSERT_EQ(::stat((src + "/" + p.name).c_str(), &orig), 0);
    // The time has gone from the source file through the FAT entry to the saved file. The even
    // seconds chosen above let it match exactly.
    EXPECT_EQ(st.st_mtime, orig.st_mtime) << p.name;
  }

  // Back on the result page the chosen files are asked for again.
  w->BackClick();
  EXPECT_EQ(w->ActivePage(), wpResult);
  EXPECT_EQ(page->SelectedFilesType(), TfrmMasterResult::stNone);
  // The first listed file has been given an icon number; a negative one would mean none.
  EXPECT_GE(e.files.List[static_cast<size_t>(page->FoundItems()[0].FileNumber)].FileInfo.IconIndex, 0);
  ASSERT_TRUE(SystemIconsThreaded->OnRefreshNeeded);
  // Destroying the window must unhook its handlers, because the engine and the icon services live
  // on and would call into a page that is gone. The page pointer is dead from here.
  w.reset();
  EXPECT_FALSE(e.files.OnAdded) << "the intake goes with the window";
  EXPECT_FALSE(SystemIconsThreaded->OnRefreshNeeded);
}

// An analysis file the command-line scanner writes holds no thumbnail
// images: the window loads it, and the result page makes the thumbnails
// from the drive as it lists the files.
TEST_F(WizardRoad, AnAnalysisFileWithoutThumbnailsLoadsAndGetsThem) {
  const std::string dir = testkit::TempDir("result_load");
  const std::string src = dir + "/src";
  std::filesystem::create_directories(src);
  const std::vector<std::string> names = {"Beach.jpg", "Alps.jpg"};
  for (size_t i = 0; i < names.size(); ++i) {
    // The pictures are 120 and 160 pixels wide, with seeds 4 and 5, so the two files differ.
    const std::vector<uint8_t> bytes = Jpeg(120 + 40 * static_cast<int>(i), 90, static_cast<int>(i) + 4);
    testkit::WriteFile(src + "/" + names[i], bytes.data(), bytes.size());
  }
  const std::string img = dir + "/card.img";
  ASSERT_TRUE(testkit::Run("export MTOOLS_SKIP_CHECK=1; cd " + testkit::ShellQuote(src) + " && rm -f " + img +
                           " && truncate -s 8M " + img + " && mkfs.vfat -n CARD " + img +
                           " >/dev/null && mcopy -i " + img + " Beach.jpg Alps.jpg ::/"));
  const std::string saved = dir + "/scan.dai";
  // Walks from the first page to the result for either window. It returns nothing because the
  // assertions need a void function, and a failed one leaves just the lambda.
  auto road = [&](std::unique_ptr<TfMain>& w, int32_t drive) {
    w->NextClick();
    ASSERT_EQ(w->ActivePage(), wpChooseDrive);
    w->FrameAs<TfrmMasterChooseDrive>(wpChooseDrive)->SelectDrive(drive);
    // Clicks until the result page comes, since the pages on the way may differ between a new scan
    // and a loaded one. Five steps bound the loop if the road is stuck.
    for (int step = 0; step < 5 && w->ActivePage() != wpResult; ++step) w->NextClick();
    ASSERT_EQ(w->ActivePage(), wpResult) << messages.join("|").toStdString();
  };
  {
    // The scan and its file, written as the scanner writes it.
    auto w = std::make_unique<TfMain>(kLanguages);
    e.drives.Clear();
    const int32_t drive = e.AddImage(img);
    ASSERT_GE(drive, 0);
    road(w, drive);
    TSaveAnalysisInfo info;
    // Messages from the save are swallowed; the return value of Save tells whether it worked.
    info.ShowMessage = [](const std::string&, bool) {};
    ASSERT_TRUE(info.Save(saved, false));
  }
  // A fresh start: the image is there, its files are not.
  auto w = std::make_unique<TfMain>(kLanguages);
  // The engine outlives the first window, so its entries are removed by hand. Whatever is listed
  // afterwards must come from the analysis file.
  e.files.List.clear();
  e.drives.Clear();
  // The image has to be in the drive list before the file is loaded, as the loaded entries are
  // expected to carry this drive's number.
  const int32_t drive = e.AddImage(img);
  ASSERT_GE(drive, 0);
  messages.clear();
  ASSERT_TRUE(w->LoadAnalysisFile(QString::fromStdString(saved))) << messages.join("|").toStdString();
  // Counted before the wizard is walked, so the two photos come from the load and not from another
  // scan.
  int photos = 0;
  for (const TFile& f : e.files.List)
    if (!f.FileInfo.blnFolder && f.FileInfo.aDriveNumber == drive) ++photos;
  EXPECT_EQ(photos, 2);
  road(w, drive);
  auto* page = w->FrameAs<TfrmMasterResult>(wpResult);
  ASSERT_EQ(page->FileView()->Count(), 2);
  bool deleted = false, password = false;
  for (int32_t tag : page->FileView()->Items()) {
    // A null image would mean that the list falls back to the type icon; a real one shows that the
    // picture was read from the image and decoded.
    const QImage thumb = page->FileView()->OnGetThumbnail(tag, deleted, password);
    EXPECT_FALSE(thumb.isNull()) << "a thumbnail made from the drive";
  }
}

// One window runs the analysis twice. The first time the stop question is declined and the run
// must finish; the second time it is confirmed and the run must end in order.
TEST_F(WizardRoad, NextStopsARunningAnalysisOnlyAfterTheQuestion) {
  const std::string dir = testkit::TempDir("result_stop");
  const std::string img = dir + "/card.img";
  const std::vector<uint8_t> photo = Jpeg(64, 48, 4);
  testkit::WriteFile(dir + "/a.jpg", photo.data(), photo.size());
  ASSERT_TRUE(testkit::Run("export MTOOLS_SKIP_CHECK=1; rm -f " + img + " && truncate -s 40M " + img +
                           " && mkfs.vfat -F 32 -s 1 " + img + " >/dev/null && mcopy -i " + img + " " + dir +
                           "/a.jpg ::/"));
  auto w = std::make_unique<TfMain>(kLanguages);
  e.drives.Clear();
  const int32_t drive = e.AddImage(img);
  ASSERT_GE(drive, 0);
  // A look chosen before the run, compared again after the window has closed.
  Settings.ResultViewStyle = vsDetails;
  // The hook below holds this by reference, so changing it later changes the answer without a new
  // hook.
  int reply = mrCancel;
  SetShowMessageHook([&](const QString& text, TMsgDlgType, const TMsgDlgButtons&) {
    messages << text;
    return reply;
  });
  // The user presses Next while the analysis pumps messages.
  bool pressed = false;
  // Called each time the code pumps messages, which makes it the place to act like a user in the
  // middle of a run.
  SetProcessMessagesHook([&] {
    if (!pressed && AnalyseRunning && w->ActivePage() == wpResult) {
      // Set before the click, because the question may pump messages too and a second click would
      // then start inside the first.
      pressed = true;
      EXPECT_TRUE(w->NextButton()->isEnabled()) << "Next is the stop button";
      w->NextButton()->click();
    }
    // The hook takes the place of the normal pumping, so it must still process events itself.
    QCoreApplication::processEvents();
  });
  // Starts at the drive page and returns when the analysis is over. The press flag and the
  // messages are reset, so each run is judged alone.
  auto run = [&] {
    pressed = false;
    messages.clear();
    ASSERT_EQ(w->ActivePage(), wpChooseDrive);
    w->FrameAs<TfrmMasterChooseDrive>(wpChooseDrive)->SelectDrive(drive);
    w->NextClick();
    w->NextClick();
    w->NextClick();
    // Analysed before: the question page, answered with a new analysis.
    if (w->ActivePage() == wpReanalyse) {
      // Without this choice the earlier result could be used again, and there would be no running
      // analysis to stop.
      w->FrameAs<TfrmMasterReanalyse>(wpReanalyse)->Reanalyse()->setChecked(true);
      w->NextClick();
    }
  };
  // Leaves the welcome page; run expects to start at the drive page.
  w->NextClick();
  run();
  EXPECT_TRUE(pressed);
  // The whole list is compared: the stop question came once and nothing else was said.
  EXPECT_EQ(messages, QStringList{TextOf("e_Message", 4)});
  ASSERT_EQ(w->ActivePage(), wpResult) << "declined: the run went on to its end";
  EXPECT_EQ(w->FrameAs<TfrmMasterResult>(wpResult)->FileView()->Count(), 1);
  EXPECT_FALSE(w->Busy());

  // Confirmed: the run stops, and with nothing listed the window says so.
  reply = mrOK;
  // Back from the result to the drive page, where run begins; its first assertion checks that
  // three steps are right.
  w->BackClick();
  w->BackClick();
  w->BackClick();
  run();
  EXPECT_TRUE(pressed);
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_EQ(messages.first(), TextOf("e_Message", 4));
  EXPECT_FALSE(AnalyseRunning);
  EXPECT_FALSE(w->Busy());
  // Where the stop falls decides this: a photo already listed keeps the result page, while an
  // empty list leads away from it with a message.
  if (w->ActivePage() != wpResult) {
    // Said as a stop, not as a drive without files.
    EXPECT_EQ(messages.last(), TextOf("MasterResult", 34));
  }
  // The earlier hook reads the window and the local flag, so a plain one takes its place before
  // the window is destroyed.
  SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
  w.reset();
  EXPECT_EQ(Settings.ResultViewStyle, vsDetails) << "closing keeps the list's look";
}

// ---------------------------------------------------------------- the page alone

// Found files made by hand, their bytes served from memory.
struct Page : ::testing::Test {
  // The order matters: texts, settings, preview and drives are all in place before the page is
  // built.
  void SetUp() override {
    LoadEnglish();
    // Settings are global, so they go back to their defaults; a view style left by another test
    // would change the list.
    Settings = TSettings{};
    Preview = &preview;
    // By name: numbers move when entries leave the list.
    preview.SetOnGetData([this](int32_t n) {
      // Counts the requests for file bytes, so a test can tell which files were read and which
      // were taken without reading.
      ++reads;
      const TFile* f = files.Get(n);
      auto it = f ? data.find(f->FileInfo.strName) : data.end();
      // An unknown file gives no bytes, which the preview meets as a file that cannot be read.
      return it == data.end() ? std::vector<uint8_t>{} : it->second;
    });
    // One description is added three times: the drive under test, an unrelated one, and one that
    // becomes a sub-drive of the first.
    TDriveInfo d;
    d.Caption = "Card";
    d.Drive = "memory";
    drive = drives.Add(d);
    other = drives.Add(d);
    sub = drives.Add(d);
    drives.Get(drive)->SubDrives.push_back(sub);
    drives.Current = drive;
    page = std::make_unique<TfrmMasterResult>();
    // A run then takes in the entries already in the file table instead of scanning the drive.
    page->FReAnalyse = false;
  }
  // The page goes first, as it uses the rest. The data callback holds this fixture and is removed
  // before the fixture dies.
  void TearDown() override {
    page.reset();
    preview.SetOnGetData(nullptr);
    Preview = nullptr;
    AnalyseRunning = false;
  }
  // Puts an entry straight into the table without telling the page, and returns its file number. A
  // negative onDrive means the main drive.
  int32_t Add(const std::string& name, std::vector<uint8_t> bytes, int32_t onDrive = -1, bool deleted = false,
              int64_t parent = FC_ROOT, bool folder = false) {
    TFile f;
    TFiles::ClearInfo(f.FileInfo, onDrive < 0 ? drive : onDrive);
    f.FileInfo.strName = name;
    f.FileInfo.aSize = static_cast<int64_t>(bytes.size());
    f.FileInfo.blnDeleted = deleted;
    f.FileInfo.blnFolder = folder;
    // Taken before the entry is pushed, so the first gets 100, the next 101, and a parent cluster
    // names one folder.
    f.FileInfo.FirstCluster = 100 + files.Count();
    f.ParentCluster = parent;
    files.List.push_back(f);
    // The bytes are moved last because aSize is read from them above. Entries with the same name
    // share one set of bytes.
    data[name] = std::move(bytes);
    return files.Count() - 1;
  }
  // File numbers in found order, whether or not the view shows them; ShownNames gives what the
  // view shows, in its sorted order.
  std::vector<int32_t> Listed() const {
    std::vector<int32_t> out;
    for (const TFoundItem& i : page->FoundItems()) out.push_back(i.FileNumber);
    return out;
  }
  std::vector<std::string> ShownNames() const {
    std::vector<std::string> out;
    for (int32_t tag : page->FileView()->Items())
      out.push_back(files.List[static_cast<size_t>(page->FoundItems()[static_cast<size_t>(tag)].FileNumber)].FileInfo.strName);
    return out;
  }
  bool Run() {
    // Every run starts with PrepareInfo, which leaves nothing of the run before. The result tells
    // whether any file was listed.
    page->PrepareInfo(false);
    return page->DoActions({});
  }

  // Must be declared before the two references below, which are bound to its tables.
  TEngineServices services;
  TDrives& drives = services.drives();
  TFiles& files = services.files();
  TPreview preview;
  std::map<std::string, std::vector<uint8_t>> data;
  int reads = 0;
  int32_t drive = -1, other = -1, sub = -1;
  // Declared last, so it would be destroyed first even without TearDown.
  std::unique_ptr<TfrmMasterResult> page;
};

// Every photo of the drive (and its sub-drives) the options take is listed;
// one whose picture cannot be made shows its type's icon and is counted.
TEST_F(Page, IntakeListsEveryPhotoOfTheDriveAndCountsTheOnesWithoutAPicture) {
  const std::vector<uint8_t> photo = Jpeg(64, 48, 7);
  // Each case holds the reason, which is printed on failure, and whether its entry must be listed.
  struct Case {
    const char* why;
    int32_t number;
    bool listed;
  };
  std::vector<Case> cases;
  cases.push_back({"a photo", Add("a.jpg", photo), true});
  cases.push_back({"a folder", Add("DCIM", {}, -1, false, FC_ROOT, true), false});
  const int32_t refused = Add("refused.jpg", photo);
  cases.push_back({"refused by the options", refused, false});
  const int32_t broken = Add("broken.jpg", photo);
  // Received together with Broken means that a decode was tried before and failed, so the file is
  // listed without another read.
  files.List[static_cast<size_t>(broken)].FileInfo.Thumbnail.Received = true;
  files.List[static_cast<size_t>(broken)].FileInfo.Thumbnail.Broken = true;
  cases.push_back({"thumbnail marked broken", broken, true});
  cases.push_back({"no picture kind", Add("notes.txt", std::vector<uint8_t>(100, 'x')), false});
  // The name says picture and the bytes do not, so the file is read, fails to decode and is still
  // listed.
  const int32_t garbage = Add("garbage.jpg", std::vector<uint8_t>(3000, 0x5a));
  cases.push_back({"not decodable", garbage, true});
  // A JPEG whose first sector was overwritten with zeros.
  std::vector<uint8_t> zeroed = Jpeg(64, 48, 8);
  // Wipes the JPEG header; min keeps the fill inside the data if the picture takes less than a
  // sector.
  std::fill(zeroed.begin(), zeroed.begin() + std::min<size_t>(512, zeroed.size()), 0);
  const int32_t damaged = Add("damaged.jpg", zeroed);
  cases.push_back({"first sector zeroed", damaged, true});
  cases.push_back({"another drive", Add("other.jpg", photo, other), false});
  cases.push_back({"a sub-drive", Add("sub.jpg", photo, sub, true), true});
  // Too large to decode (200 MiB recorded, never read): listed by its icon.
  const int32_t huge = Add("huge.jpg", photo);
  // The recorded size is changed after Add, so the limit must be applied to this value; the bytes
  // in memory stay small.
  files.List[static_cast<size_t>(huge)].FileInfo.aSize = 200LL * 1024 * 1024;
  cases.push_back({"larger than the preview's limit", huge, true});
  const int32_t earlier = Add("earlier.jpg", {});  // no bytes: only an earlier decode lists it
  files.List[static_cast<size_t>(earlier)].FileInfo.Thumbnail.Received = true;
  cases.push_back({"decoded before", earlier, true});
  // Stands for the user's options and is asked with the file number; false keeps an entry out of
  // the list but leaves it in the file table.
  page->OnCanFileBeAdded = [refused](int32_t n) { return n != refused; };
  QStringList infos;
  page->OnChangeInfo = [&](QObject*, const QString& text) { infos << text; };

  EXPECT_TRUE(Run());
  const std::vector<int32_t> listed = Listed();
  for (const Case& c : cases)
    EXPECT_EQ(std::count(listed.begin(), listed.end(), c.number) == 1, c.listed) << c.why;
  // The items stay in ascending file number, the order the lookup by file number is tested with.
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  // a.jpg, garbage.jpg, damaged.jpg and sub.jpg; the text file is no
  // picture kind and the files decoded before are not read again.
  EXPECT_EQ(reads, 4);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(page->GetPictureSize(cases[0].number, w, h));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(64, 48));
  // This file counts as decoded but has no known size. The call succeeds and must overwrite the 64
  // and 48 left in w and h.
  ASSERT_TRUE(page->GetPictureSize(earlier, w, h));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(0, 0)) << "no size of another file";
  EXPECT_FALSE(page->GetPictureSize(refused, w, h));
  const TThumbnail& hugeThumb = files.List[static_cast<size_t>(huge)].FileInfo.Thumbnail;
  // Received without Broken: the file is settled and not tried again, yet it does not count among
  // the failed pictures.
  EXPECT_TRUE(hugeThumb.Received && !hugeThumb.Broken) << "not a broken picture";
  bool deletedMark = false, password = false;
  const auto tags = page->FileView()->Items();
  int iconed = 0;
  for (int32_t tag : tags) {
    const int32_t n = page->FoundItems()[static_cast<size_t>(tag)].FileNumber;
    // Looks at the four listed files that have no picture to draw; the others are passed over.
    if (n != huge && n != broken && n != garbage && n != damaged) continue;
    EXPECT_TRUE(page->FileView()->OnGetThumbnail(tag, deletedMark, password).isNull()) << "drawn by its type icon";
    // This fixture creates no icon services, so the pointer may be null and the icon check is then
    // left out.
    if (SystemIconsThreaded) {
      EXPECT_GE(page->FileView()->OnGetImageIndex(tag), 0) << "it has a type icon";
    }
    ++iconed;
  }
  EXPECT_EQ(iconed, 4);
  // The too-large file is not broken: three had no picture, and the page
  // says so.
  EXPECT_EQ(page->NoThumbnailCount(), 3);
  const QString said = infos.join(QLatin1Char('|'));
  EXPECT_TRUE(said.contains(FormatText(TextOf("MasterResult", 33), {QStringLiteral("3")}))) << said.toStdString();
  // Entries that were not listed stay in the found-file list.
  EXPECT_EQ(files.Count(), 11);
  // Listed are a, broken, garbage, damaged, sub, huge and earlier. The folder, the refused file,
  // the text file and the one on the other drive are not.
  EXPECT_EQ(page->FileView()->Count(), 7);
  EXPECT_EQ(page->FileView()->CheckedCount(), 7) << "new files come checked";
}

TEST_F(Page, CarvedFilesAreNumberedInIntakeOrderPerRun) {
  const std::vector<uint8_t> photo = Jpeg(32, 32, 1);
  std::vector<int32_t> carved;
  for (int i = 0; i < 3; ++i) {
    carved.push_back(Add("x" + std::to_string(i) + ".jpg", photo));
    // This flag marks a file as carved, and such a file gets a new name when it is taken in.
    files.List.back().FileInfo.aDeepAnalyse = true;
  }
  Add("garbage.jpg", std::vector<uint8_t>(100, 1));
  files.List.back().FileInfo.aDeepAnalyse = true;  // listed by its icon: numbered too
  Add("kept name.jpg", photo);
  ASSERT_TRUE(Run());
  const std::string word = TextOf("e_General", 5).toStdString();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(files.List[static_cast<size_t>(carved[static_cast<size_t>(i)])].FileInfo.strName,
              word + " 0000" + std::to_string(i + 1) + ".jpg");
  EXPECT_EQ(files.List.back().FileInfo.strName, "kept name.jpg");
  // Entry 3 is garbage.jpg, which gets number 4 after the three photos. It keeps its extension
  // though it could not be decoded.
  EXPECT_EQ(files.List[3].FileInfo.strName, word + " 00004.jpg");
}

TEST_F(Page, ProgressIsClampedAndAnEmptyRunReturnsFalse) {
  page->PrepareInfo(false);
  struct Case {
    double fraction;
    int percent;
  };
  // Fractions outside 0 to 1 are pulled to the nearer end: 1.5 reads as 100 percent and -0.2 as 0.
  for (const Case& c : {Case{0.5, 50}, Case{1.5, 100}, Case{-0.2, 0}, Case{0.25, 25}}) {
    page->SetAnalysePosition(c.fraction);
    page->ShowProgress();
    EXPECT_EQ(page->ProgressLabel()->text(), FormatText(TextOf("MasterResult", 4), {QString::number(c.percent)}))
        << c.fraction;
  }
  // 0 shows at once, without the timer.
  page->SetAnalysePosition(0.7);
  // The 0.7 before it makes the bar's return to nought mean something; ShowProgress is not called
  // in between.
  page->SetAnalysePosition(0);
  EXPECT_EQ(page->ProgressBar()->value(), 0);

  Add("notes.txt", std::vector<uint8_t>(10, 'x'));
  // A text file is no picture, so the list stays empty and the run reports false.
  EXPECT_FALSE(Run());
  EXPECT_TRUE(page->ProgressRow()->isVisibleTo(page.get())) << "nothing found: the progress stays";
  // At its end the bar stays where the run got to, not back at nought.
  EXPECT_EQ(page->ProgressBar()->value(), page->ProgressBar()->maximum());
}

TEST_F(Page, CancelDuringReuseKeepsWhatWasTakenIn) {
  const std::vector<uint8_t> photo = Jpeg(32, 32, 2);
  for (const char* name : {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"}) Add(name, photo);
  page->OnCanFileBeAdded = [](int32_t n) {
    // Clears the flag a stop clears, while entry 2 is being taken in. As the hook still returns
    // true, entry 2 is listed and 3 to 5 are not looked at.
    if (n == 2) AnalyseRunning = false;
    return true;
  };
  EXPECT_TRUE(Run());
  EXPECT_EQ(Listed(), (std::vector<int32_t>{0, 1, 2})) << "the entry being taken in is finished";
  EXPECT_EQ(page->FileView()->Count(), 3) << "moved into the list when the run ended";
  EXPECT_FALSE(AnalyseRunning);
}

TEST_F(Page, ARunThatAThrowStopsSaysWhyInsteadOfReadingAsDone) {
  // Memory running out half way through the intake: the files taken in so
  // far stay listed, the page says the run stopped and why, and a run that
  // found nothing does not read as "no files on the drive".
  const std::vector<uint8_t> photo = Jpeg(32, 32, 3);
  for (const char* name : {"p0.jpg", "p1.jpg", "p2.jpg"}) Add(name, photo);
  struct Case {
    int32_t throwsAt;
    // A throw at entry 1 comes after entry 0 was listed, so the run has found something; a throw
    // at entry 0 leaves nothing.
    bool found;
  } cases[] = {{1, true}, {0, false}};
  for (const Case& c : cases) {
    QString comment;
    // Keeps the latest comment, which at the end of the run must hold the reason.
    page->OnChangeComments = [&](QObject*, const QString& text) { comment = text; };
    page->OnCanFileBeAdded = [&](int32_t n) {
      if (n == c.throwsAt) throw std::bad_alloc();
      return true;
    };
    EXPECT_EQ(Run(), c.found) << c.throwsAt;
    // The number of entries before the throw equals the entry's number. In the second case it is
    // 0, so the file listed by the first run has not stayed.
    EXPECT_EQ(Listed().size(), static_cast<size_t>(c.throwsAt)) << c.throwsAt;
    EXPECT_FALSE(AnalyseRunning) << "the run is over";
    EXPECT_TRUE(comment.contains(TextOf("MasterResult", 31))) << comment.toStdString();
    EXPECT_TRUE(comment.contains("out of memory")) << comment.toStdString();
    if (!c.found) {
      EXPECT_TRUE(page->NothingFoundText().contains("out of memory"));
    }
  }
  // Both hooks refer to locals of the loop that no longer exist, so they are removed before the
  // next run.
  page->OnCanFileBeAdded = nullptr;
  page->OnChangeComments = nullptr;
  EXPECT_TRUE(Run());
  EXPECT_FALSE(page->NothingFoundText().contains("out of memory")) << "the next run starts clean";
}

// Runs a full analysis on a drive served from memory and deletes entries from inside it. Items
// hold file numbers, so each deletion must shift or drop them in the item list and in the view.
TEST_F(Page, EntriesLeavingTheListDuringARunKeepTheItemsOnTheirFiles) {
  TGeneral& general = services.general();
  AnalyseSettings.FullAnalyse = true;
  PDriveInfo d = drives.Get(drive);
  // The chunk hook is reached at sectors 0, 256 and 512 of these 600, one call for each of its
  // branches.
  d->SectorsCount = 600;
  d->DriveTypes.Include(dtVM);
  // The drive is read through this function: it gives zeros, so the scan itself finds nothing, and
  // returns the byte count, 512 for each sector.
  general.CompositeReaders.VM = [](PDriveInfo, int64_t, int64_t c, void* buf) {
    std::memset(buf, 0, static_cast<size_t>(c * 512));
    return static_cast<int>(c * 512);
  };
  // Takes number 0, so the photos start at 1 and there is an entry beneath them to delete.
  Add("other drive's entry", {}, other, false, FC_ROOT, true);
  const std::vector<uint8_t> photo = Jpeg(24, 24, 9);
  auto found = [&](const std::string& name) {
    // The bytes are stored before files.Add, because the page may ask for them as soon as the
    // entry is added.
    data[name] = photo;
    TFileInfo fi;
    TFiles::ClearInfo(fi, drive);
    fi.blnFolder = false;
    fi.strName = name;
    fi.aSize = static_cast<int64_t>(photo.size());
    fi.FirstCluster = 1000 + files.Count();
    files.Add(fi, FC_ROOT, true);
  };
  general.DeepHooks.Chunk = [&](const std::vector<uint8_t>&, PDriveInfo, int64_t first) {
    if (first == 0) {
      found("p0.jpg");
      found("p1.jpg");
      // p0 and p1 are now in the view, while p2, found later, still waits when p1 is deleted. Both
      // kinds of item must be kept right.
      page->MoveNewItems();
    } else if (first == 256) {
      // With entry 0 gone, p0 goes from 1 to 0 and p1 from 2 to 1, and p2 is then added as 2.
      files.DeleteFiles(0, 1);  // below every found item: they all move down
      found("p2.jpg");
    } else {
      // Removes p1 at its new number 1, which brings p2 down from 2 to 1.
      files.DeleteFiles(1, 1);  // p1.jpg itself
    }
  };
  page->FReAnalyse = true;
  const bool listed = Run();
  // Put back before the assertion, so a failure does not leave the global setting on for later
  // tests.
  AnalyseSettings.FullAnalyse = false;
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (int32_t n : Listed()) names.push_back(files.List[static_cast<size_t>(n)].FileInfo.strName);
  // Two names, both right, show that no item points at a neighbour of its file.
  EXPECT_EQ(names, (std::vector<std::string>{"p0.jpg", "p2.jpg"}));
  EXPECT_EQ(ShownNames(), names);
  EXPECT_EQ(page->FileView()->CheckedCount(), 2);
}

TEST_F(Page, NewFilesReachTheListOnlyThroughTheBatchMover) {
  page->PrepareInfo(false);
  // Set by hand, as no run is started here; the test plays the engine's part step by step.
  AnalyseRunning = true;
  const int32_t n = Add("a.jpg", Jpeg(32, 32, 3));
  // Add of this fixture writes to the table directly, so the handler is called as the engine would
  // call it.
  files.OnAdded(n);
  // The item is known at once, but the view gets it when MoveNewItems runs, so many finds can join
  // the view together.
  EXPECT_EQ(page->FoundItems().size(), 1u);
  EXPECT_EQ(page->FileView()->Count(), 0);
  page->MoveNewItems();
  EXPECT_EQ(page->FileView()->Count(), 1);
  EXPECT_TRUE(page->FileView()->IsChecked(0));
  AnalyseRunning = false;
}

TEST_F(Page, SortingByPageActionsAndHeaders) {
  // c.jpg and a.jpg hold the same bytes and so have equal sizes, which leaves their order to the
  // name.
  const std::vector<uint8_t> small = Jpeg(16, 16, 1), big = Jpeg(200, 150, 1);
  Add("c.jpg", small);
  Add("b.jpg", big);
  Add("a.jpg", small);
  ASSERT_TRUE(Run());
  page->FileView()->SetViewStyle(vsDetails);
  const std::vector<std::string> found = {"c.jpg", "b.jpg", "a.jpg"};
  EXPECT_EQ(ShownNames(), found);
  // The found order has no direction, so the action is disabled until a sort key is chosen.
  EXPECT_FALSE(page->AscendingAction()->isEnabled());

  page->FileView()->OnColumnClick(2);  // size, equal sizes by name
  EXPECT_EQ(ShownNames(), (std::vector<std::string>{"a.jpg", "c.jpg", "b.jpg"}));
  EXPECT_TRUE(page->AscendingAction()->isChecked());
  EXPECT_TRUE(page->DescendingAction()->isEnabled());
  page->FileView()->OnColumnClick(2);  // the same header again reverses
  // The name is reversed together with the size, so c.jpg now stands before a.jpg among the equal
  // ones.
  EXPECT_EQ(ShownNames(), (std::vector<std::string>{"b.jpg", "c.jpg", "a.jpg"}));
  EXPECT_TRUE(page->DescendingAction()->isChecked());
  // A newly chosen key starts upwards, although the sort before it ran downwards.
  page->SortAction(0)->trigger();
  EXPECT_EQ(ShownNames(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  page->DescendingAction()->trigger();
  EXPECT_EQ(ShownNames(), (std::vector<std::string>{"c.jpg", "b.jpg", "a.jpg"}));
  page->SortAction(-1)->trigger();  // disabled: the found order again
  EXPECT_EQ(ShownNames(), found);
  EXPECT_FALSE(page->AscendingAction()->isEnabled());
  EXPECT_FALSE(page->DescendingAction()->isEnabled());

  // The sort holds when a folder narrows the list.
  page->SortAction(0)->trigger();
  // Leaves out file 1, b.jpg, as if the chosen folder did not hold it.
  page->OnCanFileBeFoldered = [](int32_t n) { return n != 1; };
  page->ApplyFolders(false);
  EXPECT_EQ(ShownNames(), (std::vector<std::string>{"a.jpg", "c.jpg"}));
}

TEST_F(Page, CheckMarksFilterAndTheChosenFiles) {
  const std::vector<uint8_t> photo = Jpeg(32, 32, 4);
  const int32_t dir = Add("DCIM", {}, -1, true, FC_ROOT, true);
  // The folder's cluster is what the two files below name as their parent.
  const int64_t dirCluster = files.List[static_cast<size_t>(dir)].FileInfo.FirstCluster;
  const int32_t a = Add("a.jpg", photo, -1, false, dirCluster);
  const int32_t b = Add("b.jpg", photo, -1, false, dirCluster);
  const int32_t c = Add("c.jpg", photo);
  ASSERT_TRUE(Run());
  std::vector<bool> next;
  // Keeps each report about Next in order, so the last one is its present state.
  page->OnSetNextEnabled = [&](QObject*, bool on) { next.push_back(on); };

  // A flat list, then the tree: two files share their folder's entry, the
  // deleted folder says so, the file in the root has no folder.
  PRecoveryFiles chosen = nullptr;
  // The page hands out its own list through the pointer; later requests set it again.
  ASSERT_TRUE(page->GetSelectedFiles(false, chosen));
  ASSERT_EQ(chosen->size(), 3u);
  EXPECT_EQ(page->SelectedFilesType(), TfrmMasterResult::stList);
  ASSERT_TRUE(page->GetSelectedFiles(true, chosen));
  ASSERT_EQ(chosen->size(), 2u);
  // The folder comes first because a, the first chosen file, needs it, and b joins the same entry.
  // c lies in the root and gets an entry without children.
  EXPECT_EQ((*chosen)[0].FileNumber, dir);
  EXPECT_TRUE((*chosen)[0].Deleted);
  ASSERT_EQ((*chosen)[0].Children.size(), 2u);
  EXPECT_EQ((*chosen)[0].Children[0].FileNumber, a);
  EXPECT_EQ((*chosen)[0].Children[1].FileNumber, b);
  EXPECT_EQ((*chosen)[1].FileNumber, c);
  EXPECT_TRUE((*chosen)[1].Children.empty());
  ASSERT_TRUE(page->GetSelectedFiles(false, chosen));
  EXPECT_EQ(page->SelectedFilesType(), TfrmMasterResult::stFolderStructure) << "a list request keeps the tree";

  // A filter hides b; select all checks only the shown ones.
  page->ActClearSelection();
  EXPECT_FALSE(next.back());
  // The lambda gets its own copy of b and refuses just that file; nothing changes in the view
  // until ApplyFilter is called.
  page->OnCanFileBeFiltered = [b](int32_t n, bool) { return n != b; };
  page->ApplyFilter();
  EXPECT_EQ(page->FileView()->Count(), 2);
  page->ActSelectAll();
  EXPECT_TRUE(next.back());
  EXPECT_TRUE(page->GetFileChecked(a));
  EXPECT_FALSE(page->GetFileChecked(b)) << "hidden: unchanged";
  // Comes back to the page with no file to select. The request after it gives a flat list again
  // and not the tree built above.
  page->UpdateInfo(-1);
  ASSERT_TRUE(page->GetSelectedFiles(false, chosen));
  std::vector<int32_t> numbers;
  for (const TRecoveryFile& f : *chosen) numbers.push_back(f.FileNumber);
  EXPECT_EQ(numbers, (std::vector<int32_t>{a, c}));

  // Invert, then the select action on one selected item.
  page->ActInvertSelection();
  EXPECT_FALSE(page->GetFileChecked(a));
  EXPECT_FALSE(page->GetFileChecked(c));
  EXPECT_FALSE(page->GetFileChecked(b)) << "invert touches only the shown items";
  // The selection is made of tags, so the file number of c is looked up first.
  page->FileView()->SetSelectedItems({FindFoundItem(page->FoundItems(), c)});
  // The label of the select action follows the selected item: text 24 while it is unchecked and
  // text 25 once it is checked.
  page->UpdateActions();
  EXPECT_EQ(page->SelectAction()->text(), TextOf("e_Controls", 24));
  page->ActSelect();
  EXPECT_TRUE(page->GetFileChecked(c));
  EXPECT_EQ(page->SelectAction()->text(), TextOf("e_Controls", 25));

  // Reset: all three again, with their own marks.
  page->ResetFilter();
  EXPECT_EQ(page->FileView()->Count(), 3);
  // Only c is left checked: a was turned off by the invert, and b stayed off while it was hidden.
  EXPECT_EQ(page->FileView()->CheckedCount(), 1);
}

TEST_F(Page, ALargeFolderTreeIsBuiltInTheProgressWindowThatCanCancelIt) {
  const int32_t dir = Add("DCIM", {}, -1, false, FC_ROOT, true);
  const int64_t cluster = files.List[static_cast<size_t>(dir)].FileInfo.FirstCluster;
  // The size from which the tree is built in the progress window, so the test follows the constant
  // if it changes.
  const int count = static_cast<int>(TfrmMasterResult::kTreeInProgressWindow);
  // Room for the folder and all files at once, so the large table is not copied as it grows.
  files.List.reserve(static_cast<size_t>(count) + 1);
  for (int i = 0; i < count; ++i) {
    TFile f;
    TFiles::ClearInfo(f.FileInfo, drive);
    f.FileInfo.blnFolder = false;
    f.FileInfo.strName = "p.jpg";
    f.FileInfo.FirstCluster = 1000 + i;
    f.FileInfo.Thumbnail.Received = true;  // decoded before: listed without a decode
    f.ParentCluster = cluster;
    files.List.push_back(f);
  }
  ASSERT_TRUE(Run());
  ASSERT_EQ(page->FileView()->CheckedCount(), count);
  int asked = 0;
  // Counts the questions and agrees to each, so the cancel is confirmed.
  SetShowMessageHook([&](const QString&, TMsgDlgType, const TMsgDlgButtons&) {
    ++asked;
    return mrOK;
  });
  // The user cancels as soon as the window pumps.
  bool sawWindow = false;
  SetProcessMessagesHook([&] {
    if (TfProgress* p = CurrentProgressWindow(); p && !sawWindow) {
      // Set before the click, because the question it raises may pump messages and come back here.
      sawWindow = true;
      p->CancelClick();
    }
    QCoreApplication::processEvents();
  });
  // The build pumps at most every 50 ms: it starts after a pause, so its
  // first file pumps.
  QTimer::singleShot(0, [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); });
  PRecoveryFiles chosen = nullptr;
  // A cancelled build returns false and leaves no choice of files behind, so the next request
  // starts over.
  EXPECT_FALSE(page->GetSelectedFiles(true, chosen));
  EXPECT_TRUE(sawWindow);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(page->SelectedFilesType(), TfrmMasterResult::stNone);
  // Asked again, uncancelled: the whole tree, one folder above every file.
  SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
  ASSERT_TRUE(page->GetSelectedFiles(true, chosen));
  ASSERT_EQ(chosen->size(), 1u);
  EXPECT_EQ((*chosen)[0].FileNumber, dir);
  EXPECT_EQ((*chosen)[0].Children.size(), static_cast<size_t>(count));
  // The hook counts into a local of this test and must not outlive it.
  SetShowMessageHook(nullptr);
}

TEST_F(Page, AnEmptyNarrowedListSaysWhy) {
  Add("a.jpg", Jpeg(16, 16, 5));
  ASSERT_TRUE(Run());
  struct Case {
    bool filter;
    QString second;
  };
  // Both tests refuse every file; the page's text must name the one that was applied, first the
  // folder and then the filter.
  page->OnCanFileBeFoldered = [](int32_t) { return false; };
  page->OnCanFileBeFiltered = [](int32_t, bool) { return false; };
  page->ApplyFolders(false);
  EXPECT_TRUE(page->EmptyLabel()->isVisibleTo(page.get()));
  EXPECT_EQ(page->EmptyLabel()->text(), TextOf("MasterResult", 25) + "\n" + TextOf("MasterResult", 27));
  // A folder that holds files the list does not take (left out by the
  // options, as these two are once the run is over) is not called empty;
  // a sub-folder in it is no file.
  Add("notes.txt", {'x'}, -1, false, 7);
  // Added after the run, so these entries are in the file table but not among the found items.
  Add("log.txt", {'y'}, -1, false, 7);
  Add("sub", {}, -1, false, 7, true);
  // Matches the two text files and the sub-folder; the message counts the files and therefore says
  // 2.
  page->OnCanFileBeFoldered = [this](int32_t n) { return files.List[static_cast<size_t>(n)].ParentCluster == 7; };
  page->ApplyFolders(false);
  EXPECT_EQ(page->FileView()->Count(), 0);
  EXPECT_EQ(page->EmptyLabel()->text(),
            TextOf("MasterResult", 25) + "\n" + FormatText(TextOf("MasterResult", 35), {"2"}));
  page->OnCanFileBeFoldered = [](int32_t) { return false; };
  page->ApplyFilter();
  // Folder and filter now both hide the file, and the text about the filter is the one shown.
  EXPECT_EQ(page->EmptyLabel()->text(), TextOf("MasterResult", 25) + "\n" + TextOf("MasterResult", 26));
  page->ResetFilter();
  // Both must be lifted: with either one left, a.jpg would stay hidden.
  page->ResetFolders();
  EXPECT_FALSE(page->EmptyLabel()->isVisibleTo(page.get()));
  EXPECT_EQ(page->FileView()->Count(), 1);
}

// The user scrolls down the list while the analysis still runs, away from
// the file he clicked first: when it ends (the last files join, the progress
// row goes, the panels open and the list reflows to its new size) the files
// he was looking at stay in sight instead of the list jumping back.
TEST_F(Page, TheListKeepsItsScrollPlaceWhenTheRunEnds) {
  const std::vector<uint8_t> photo = Jpeg(16, 16, 2);
  constexpr int kFiles = 600;
  // Starting at 1000 gives every name the same length, p1000 to p1599.
  for (int i = 0; i < kFiles; ++i) Add("p" + std::to_string(1000 + i) + ".jpg", photo);
  page->resize(1000, 700);
  page->show();
  // Positions and scroll ranges are known once the window is on the screen, so the test waits for
  // it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  // Asked for at each use and not kept, since the current view depends on the style, which changes
  // in every round.
  auto view = [this] { return page->FileView()->CurrentView(); };
  // The bar the view scrolls its files with: the list view runs sideways.
  auto bar = [&] {
    return page->FileView()->ViewStyle() == vsList ? view()->horizontalScrollBar() : view()->verticalScrollBar();
  };
  // A file partly in the viewport counts as in sight here, while firstInSight wants it whole; a
  // shift of a few pixels is therefore allowed.
  auto inSight = [&](int32_t pos) {
    const QRectF r = view()->PosRect(pos);
    return !r.isEmpty() && r.intersects(QRectF(view()->viewport()->rect()));
  };
  // The first file shown whole.
  auto firstInSight = [&]() -> int32_t {
    for (int32_t pos = 0; pos < view()->ItemCount(); ++pos)
      if (QRectF(view()->viewport()->rect()).contains(view()->PosRect(pos))) return pos;
    return -1;
  };
  for (TViewStyle style : {vsThumbnails, vsLargeIcons, vsList, vsDetails}) {
    SCOPED_TRACE(static_cast<int>(style));
    // Set before the run, so the page's list takes the style up when it starts.
    Settings.ResultViewStyle = style;
    int32_t top = -1;
    int scrolled = 0;
    page->OnCanFileBeAdded = [&](int32_t n) {
      // Entry 450 of 600: the 450 before it are listed and scrolled, and 150 are still to come
      // when the place is noted.
      if (n == kFiles * 3 / 4) {
        page->MoveNewItems();
        // Lets the view lay out the new files, so that the bar's maximum used below is up to date.
        QCoreApplication::processEvents();
        // Keeps the focus on the first file, far from the scrolled place, so a jump back to the
        // focused row would be noticed.
        page->FileView()->SelectAndFocusRow(0);
        bar()->setValue(bar()->maximum() / 2);
        scrolled = bar()->value();
        top = firstInSight();
      }
      return true;
    };
    ASSERT_TRUE(Run());
    // The hook writes to locals of this round, so it goes before the round ends.
    page->OnCanFileBeAdded = nullptr;
    // Gives the layout work still waiting after the run time to happen; a late jump would
    // otherwise be missed.
    QTest::qWait(50);
    // Without real scrolling the check at the end would pass for nothing. The next line also
    // refuses -1, when no file was whole in view.
    ASSERT_GT(scrolled, 0) << "the list was long enough to scroll";
    ASSERT_GT(top, 0);
    EXPECT_EQ(page->FileView()->Count(), kFiles);
    EXPECT_FALSE(page->ProgressRow()->isVisible()) << "the run is over";
    EXPECT_TRUE(inSight(top)) << "the list moved away from file " << top << " to " << firstInSight();
  }
}

TEST_F(Page, WalkingTheListInItsShownOrder) {
  const std::vector<uint8_t> photo = Jpeg(16, 16, 6);
  const int32_t a = Add("a.jpg", photo), b = Add("b.jpg", photo), c = Add("c.jpg", photo);
  const int32_t folder = Add("DCIM", {}, -1, false, FC_ROOT, true);
  ASSERT_TRUE(Run());
  page->SetSortReverse(1);
  // The first call sorts by name, and the same index once more turns the direction.
  page->SetSortIndex(0);
  page->SetSortIndex(0);  // descending: c b a
  struct Case {
    int32_t file;
    int32_t next, previous, pos;
  };
  // A position of 0 stands for a file that is not in the list, as the folder is, and the neighbour
  // of such a file or beyond either end is -1. Positions count from 1, so c is 1 of 3.
  for (const Case& k : {Case{c, b, -1, 1}, Case{b, a, c, 2}, Case{a, -1, b, 3}, Case{folder, -1, -1, 0}}) {
    EXPECT_EQ(page->GetNextFile(k.file), k.next) << k.file;
    EXPECT_EQ(page->GetPreviousFile(k.file), k.previous) << k.file;
    int32_t cur = 0, total = 0;
    EXPECT_EQ(page->GetFilePos(k.file, cur, total), k.pos > 0) << k.file;
    // The position and total are compared for listed files alone, as the call gives no answer for
    // the folder.
    if (k.pos > 0) {
      EXPECT_EQ(std::make_pair(cur, total), std::make_pair(k.pos, 3));
    }
  }
  EXPECT_EQ(page->GetFirstFile(), c);
  EXPECT_EQ(page->GetLastFile(), a);
  // One item in the view: no neighbours.
  page->OnCanFileBeFoldered = [b](int32_t n) { return n == b; };
  // The flag says that the chosen folder is a deleted one, so b shows the deleted status though
  // its own entry is not marked.
  page->ApplyFolders(true);
  EXPECT_EQ(page->GetNextFile(b), -1);
  EXPECT_EQ(page->GetPreviousFile(b), -1);
  EXPECT_EQ(Column(*page, 3), std::vector<QString>{TextOf("e_Files", 1)}) << "the folder is shown as deleted";
  EXPECT_TRUE(page->GetAllFilesDeleted());
  // Back from the preview: the file last shown is selected when it is listed.
  page->UpdateInfo(c);
  EXPECT_TRUE(page->FileView()->SelectedItems().empty()) << "c is hidden by the folder";
  page->UpdateInfo(b);
  // The selected item is given as a tag, so the file number of b is turned into one for the
  // comparison.
  EXPECT_EQ(page->FileView()->SelectedItems(), std::vector<int32_t>{FindFoundItem(page->FoundItems(), b)});
}

}  // namespace

}  // namespace qmt_result_page_test
