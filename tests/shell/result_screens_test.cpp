// The whole window on a FAT32 card with photo folders (mkfs.vfat, mmd,
// mcopy, mdeltree): after the run the result page shows the folder tree,
// the list, the preview and the details; the filter takes the folder
// tree's place; page 6 shows one photo. The window is saved as pictures
// under the build tree (tests/screens) for a person to look at.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QSplitter>

#include <filesystem>
#include <functional>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "preview/uPreview.h"
#include "preview/uPreviewGeneral.h"
#include "preview/uSystemIcons.h"
#include "kit/uLanguage.h"
#include "kit/uControls.h"
#include "shell/uFolderList.h"
#include "shell/uMain.h"
#include "shell/uMasterChooseDrive.h"
#include "shell/uMasterFilter.h"
#include "shell/uMasterPreview.h"
#include "shell/uMasterResult.h"
#include "tests/support/fat_fixture.h"
#include <gtest/gtest.h>
#include "tests/support/testkit.h"
#include "views/uFileView.h"
#include "window_test.h"

namespace qmt_result_screens_test {

namespace {

// The seed shifts each colour, so the photos can be told apart in the pictures; `& 255` wraps what
// overflows: at seed 5 the red of column 0 is 300 & 255 = 44.
std::vector<uint8_t> Photo(int w, int h, int seed) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgb((x * 255 / w + seed * 60) & 255, (y * 255 / h + seed * 30) & 255, (seed * 90) & 255));
  // The buffer writes into `ba` without owning it, so `ba` is declared first and outlives it.
  QByteArray ba;
  QBuffer buf(&ba);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPEG", 90);
  return {ba.begin(), ba.end()};
}

// Keeps delivering events for at least `ms` milliseconds, so that timers and queued updates take
// effect; a plain sleep would hold them back. The 20 limits one round, which keeps the overshoot
// small.
void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Save(QWidget* w, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + "/screens";
  QDir().mkpath(dir);
  EXPECT_TRUE(w->grab().save(dir + "/" + name)) << name.toStdString();
}

struct Screens : TWindowTest {
  void SetUp() override {
    TWindowTest::SetUp();
    AnswerMessages();
    Preview = &preview;
  }
  // `Preview` points at a member of this fixture, so it is cleared before that member dies.
  void TearDown() override {
    TWindowTest::TearDown();
    Preview = nullptr;
  }
  testkit::TEngine e;
  TIconServices icons;
  TPreview preview;
};

TEST_F(Screens, EveryPanelOfTheResultPageAndPageSix) {
  const std::string dir = testkit::TempDir("result_screens");
  const std::string src = dir + "/src";
  std::filesystem::create_directories(src);
  const char* names[] = {"Beach.jpg", "Alps.jpg", "Harbour.jpg", "Garden.jpg", "Old town.jpg", "Forest.jpg"};
  int seed = 0;
  for (const char* n : names) {
    // Widths fall from 320 for Beach.jpg to 270 for Forest.jpg.
    const std::vector<uint8_t> bytes = Photo(320 - seed * 10, 240, seed);
    testkit::WriteFile(src + "/" + n, bytes.data(), bytes.size());
    ++seed;
  }
  const std::string img = dir + "/card.img";
  // At one 512-byte sector per cluster, 40 MiB gives about 80,000 clusters, above the 65,525 that
  // FAT32 needs. Deleting Trip comes last, because a later copy could reuse its freed entries and
  // clusters.
  ASSERT_TRUE(testkit::Run(
      "export MTOOLS_SKIP_CHECK=1 TZ=UTC; cd " + testkit::ShellQuote(src) + " && truncate -s 40M " + img +
      " && mkfs.vfat -F 32 -s 1 -n CARD " + img + " >/dev/null && mmd -i " + img +
      " ::/DCIM ::/DCIM/100CANON ::/Trip && mcopy -i " + img + " Beach.jpg Alps.jpg ::/DCIM/100CANON/" +
      " && mcopy -i " + img + " Harbour.jpg 'Old town.jpg' ::/Trip/ && mcopy -i " + img +
      " Garden.jpg Forest.jpg ::/ && mdeltree -i " + img + " ::/Trip"));

  Settings.ShowFolders = true;
  Settings.ShowPreview = true;
  Settings.ShowDetails = true;
  Settings.ResultViewStyle = vsThumbnails;
  auto w = std::make_unique<TfMain>(languages);
  w->resize(1100, 720);
  w->show();
  // Emptied only once the window exists, so that the computer's own drives take no part.
  e.drives.Clear();
  const int32_t drive = e.AddImage(img);
  ASSERT_GE(drive, 0);
  e.drives.Get(drive)->Caption = "Card";
  // The four Next clicks lead over the drive, analysis type and options pages to the result page;
  // the analysis runs inside the last one, so its outcome can be checked right after.
  w->NextClick();
  w->FrameAs<TfrmMasterChooseDrive>(wpChooseDrive)->SelectDrive(drive);
  w->NextClick();
  w->NextClick();
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpResult) << messages.join("|").toStdString();
  auto* page = w->FrameAs<TfrmMasterResult>(wpResult);
  ASSERT_NE(page, nullptr);
  // Four is a lower bound: six photos were copied and two of them were deleted with Trip.
  ASSERT_GE(page->FileView()->Count(), 4);
  EXPECT_TRUE(page->PanelFolders());
  EXPECT_TRUE(page->PanelPreview());
  EXPECT_FALSE(page->Toolbar()->isHidden());

  // Every panel has room, and the centre keeps its 130 pixels.
  Pump(200);
  // QSplitter gives an invisible panel size 0, so a missing one fails the checks below.
  const QList<int> sizes = page->MainArea()->sizes();
  ASSERT_EQ(sizes.size(), 3);
  EXPECT_GE(sizes[0], kMinPanelSize);
  EXPECT_GE(sizes[1], kMinPanelSize);
  EXPECT_GE(sizes[2], kMinPanelSize);

  // The folder tree holds the card's folders, the deleted one included.
  TFolderList* tree = page->FolderList();
  // Searches depth first below `p`, not `p` itself; starting at the invisible root therefore
  // covers every top-level folder. It is a `std::function` because the lambda calls itself.
  std::function<bool(QTreeWidgetItem*, const QString&)> has = [&](QTreeWidgetItem* p, const QString& t) {
    for (int i = 0; i < p->childCount(); ++i)
      if (p->child(i)->text(0) == t || has(p->child(i), t)) return true;
    return false;
  };
  EXPECT_TRUE(has(tree->invisibleRootItem(), "DCIM"));
  // Deleting on FAT overwrites the first byte of the short name, so that entry alone no longer
  // spells Trip.
  EXPECT_TRUE(has(tree->invisibleRootItem(), "Trip"));

  const std::vector<int32_t> shown = page->FileView()->Items();
  // The selection gives the preview and details something to show, and page 6 below relies on it
  // too.
  page->FileView()->SetSelectedItems({shown.front()});
  Pump(1200);
  Save(w.get(), "result_folders_preview_details.png");

  page->PanelFilterAction()->trigger();
  page->Filter()->expSize->SetExpanded(true);
  Pump(300);
  EXPECT_FALSE(page->Filter()->isHidden());
  EXPECT_TRUE(tree->isHidden());
  Save(w.get(), "result_filter_preview_details.png");

  page->PreviewAction()->trigger();
  ASSERT_EQ(w->ActivePage(), wpPreview);
  auto* six = w->FrameAs<TfrmMasterPreview>(wpPreview);
  ASSERT_NE(six, nullptr);
  Pump(1200);
  Save(w.get(), "page6.png");
  six->ActExit();
  EXPECT_EQ(w->ActivePage(), wpResult);
  // This hook captures nothing, so it can stay set after the window is gone.
  SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
  w.reset();
}

}  // namespace

}  // namespace qmt_result_screens_test
