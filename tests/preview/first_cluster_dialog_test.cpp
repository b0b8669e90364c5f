// The first-cluster window over a real FAT32 image (mkfs.vfat and mtools) in
// which a deleted photo has two candidate first clusters: which candidate is
// selected, what the dump shows, Cancel, the last result, what the byte
// preview then shows and what Save All writes.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "preview/uChangeFirstCluster.h"
#include "kit/uUIHelpers.h"
#include "preview/uFirstCluster.h"
#include "preview/uPreviewHex.h"
#include "tests/preview/dialog_testkit.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"
#include "views/hexviewer/ATBinHex.h"

namespace qmt_first_cluster_dialog_test {

namespace {

// One manifest line: the four fields in this order, separated by tabs.
struct TPhoto {
  std::string Name;
  int64_t Size = 0;
  std::string Sha256;
  int64_t FirstCluster = 0;
};

// The script runs on each call, before the manifest is read. Without a photos argument only the
// image path is returned. A size or cluster that isn't a number makes std::stoll throw, which
// fails the test at once.
std::string CandidatesImage(std::vector<TPhoto>* photos = nullptr) {
  const std::string dir = std::string(QM_FIXTURE_CACHE) + "/fat";
  testkit::Run("bash " + testkit::SourcePath("tests/fixtures/make_fat32_candidates.sh") + " " + dir);
  if (photos) {
    std::ifstream in(dir + "/fat32_candidates.manifest");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      TPhoto p;
      std::string size, first;
      std::getline(s, p.Name, '\t');
      std::getline(s, size, '\t');
      std::getline(s, p.Sha256, '\t');
      std::getline(s, first, '\t');
      p.Size = std::stoll(size);
      p.FirstCluster = std::stoll(first);
      photos->push_back(p);
    }
  }
  return dir + "/fat32_candidates.img";
}

// The window's hook and its last result are global, so they are reset both before and after each
// test; otherwise an answer given in one test could be returned in the next. The first photo in
// the manifest is the deleted one, the second owns the other candidate cluster.
class FirstCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetChangeFirstCluster();
    InstallChangeFirstCluster();
    n = e.AddImage(CandidatesImage(&photos));
    ASSERT_GE(n, 0);
    ASSERT_EQ(photos.size(), 2u);
    e.general.AnalyseSystem(n);
    // Names aren't compared: the photo is recognised as a deleted file, not a folder, with the
    // size the manifest gives. If several matched, the last one would be taken.
    for (int32_t i = 0; i < e.files.Count(); ++i) {
      const TFileInfo& fi = e.files.List[static_cast<size_t>(i)].FileInfo;
      if (fi.blnDeleted && !fi.blnFolder && fi.aSize == photos[0].Size) index = i;
    }
    ASSERT_GE(index, 0) << "the deleted photo is listed";
  }
  void TearDown() override {
    // Without this a later test in the same process could still bring up the window through the
    // hook.
    OnShowChangeFirstCluster = nullptr;
    ResetChangeFirstCluster();
  }
  // A reference into the engine's list, so what a test changes here is what the window, the frame
  // and Recovery work with.
  TFile& File() { return e.files.List[static_cast<size_t>(index)]; }
  // The action has to be registered first, because ExecuteChangeFirstCluster doesn't return until
  // the window is closed. The action must therefore press a button that closes it, and the result
  // tells which one that was.
  int Open(bool fromSave, std::function<void(TfChangeFirstCluster*)> act) {
    dialogkit::WhenShown<TfChangeFirstCluster>([] { return ChangeFirstClusterDialog(); }, std::move(act));
    return ExecuteChangeFirstCluster(File(), fromSave, !fromSave);
  }

  testkit::TEngine e;
  std::vector<TPhoto> photos;
  int32_t n = -1;
  // Stays -1 when the photo isn't found, which SetUp turns into a failure before File() can index
  // with it.
  int32_t index = -1;
};

TEST_F(FirstCluster, DeletedPhotoHasBothHeadersAsCandidates) {
  ASSERT_TRUE(CanChangeFirstCluster(index));
  // The order matters: the photo's own cluster comes first and the other candidate second, and the
  // tests below select them as rows 0 and 1.
  EXPECT_EQ(File().FileInfo.FirstClusters, (std::vector<int64_t>{photos[0].FirstCluster, photos[1].FirstCluster}));
  // A file on the same volume that is not deleted has no choice.
  for (int32_t i = 0; i < e.files.Count(); ++i)
    if (!e.files.List[static_cast<size_t>(i)].FileInfo.blnDeleted) {
      EXPECT_FALSE(CanChangeFirstCluster(i));
    }
}

TEST_F(FirstCluster, CurrentCandidateIsSelectedAndCancelRestoresIt) {
  ASSERT_TRUE(CanChangeFirstCluster(index));
  struct Case {
    int64_t current;
    // The candidates are 65536 apart: 3, 65539 and 131075 share their low 16 bits and differ in
    // the high ones, which a FAT32 directory entry keeps in a separate field. 12345 is no
    // candidate, so row 0 is selected instead.
    int selected;
  } cases[] = {{3, 0}, {65539, 1}, {3 + 2 * 65536, 2}, {12345, 0}};
  // A third candidate added by hand, so that a selection in the middle and one at the end are both
  // covered.
  File().FileInfo.FirstClusters.push_back(3 + 2 * 65536);
  for (const Case& c : cases) {
    File().FileInfo.FirstCluster = c.current;
    int row = -1;
    QString firstItem;
    int64_t whileOpen = -1;
    EXPECT_EQ(Open(false, [&](TfChangeFirstCluster* w) {
                row = w->lbClusters->currentRow();
                firstItem = w->lbClusters->item(0)->text();
                // Moves to the next row and wraps from 2 to 0, so the selection changes in every
                // case.
                w->lbClusters->setCurrentRow((row + 1) % 3);
                // Read before Cancel is pressed: choosing a row writes to the file's record at
                // once, and Cancel has to undo that. For 12345 it has to restore a value that
                // isn't in the list at all.
                whileOpen = File().FileInfo.FirstCluster;
                w->btnCancel->click();
              }),
              mrCancel);
    EXPECT_EQ(row, c.selected) << c.current;
    EXPECT_EQ(firstItem, QStringLiteral("000000000003"));
    EXPECT_NE(whileOpen, c.current) << "the choice applies while the window is open";
    EXPECT_EQ(File().FileInfo.FirstCluster, c.current) << "Cancel puts the first cluster back";
  }
}

TEST_F(FirstCluster, DumpShowsTheSelectedClustersFirstBytes) {
  ASSERT_TRUE(CanChangeFirstCluster(index));
  std::vector<QString> firstRows;
  int rows = 0;
  EXPECT_EQ(Open(false, [&](TfChangeFirstCluster* w) {
              // Column 0 holds the bytes in hex and column 1 the same bytes as text, with a dot
              // for those that can't be shown: FF D8 FF E0 gives four dots.
              firstRows.push_back(w->sgData->item(0, 0)->text() + "|" + w->sgData->item(0, 1)->text());
              w->lbClusters->setCurrentRow(1);
              // Read straight after the row changes, so the table has to be refilled within that
              // call and not later from the event loop.
              firstRows.push_back(w->sgData->item(0, 0)->text() + "|" + w->sgData->item(0, 1)->text());
              rows = w->sgData->rowCount();
              w->btnNext->click();
            }),
            mrOK);
  EXPECT_EQ(firstRows[0], QStringLiteral("FF D8 FF E0 41 41 41 41|....AAAA"));
  EXPECT_EQ(firstRows[1], QStringLiteral("FF D8 FF E0 42 42 42 42|....BBBB"));
  EXPECT_EQ(rows, 64) << "one 512-byte cluster, eight bytes a row";
  EXPECT_EQ(File().FileInfo.FirstCluster, photos[1].FirstCluster) << "OK keeps the choice";
}

TEST_F(FirstCluster, SmallFileDumpEndsWithAShortRow) {
  std::vector<uint8_t> hundred(100, 'x');
  const auto dump = ClusterDumpRows(hundred);
  // 100 bytes at eight a row make 12 full rows and one with the 4 bytes left over.
  ASSERT_EQ(dump.size(), 13u);
  EXPECT_EQ(dump.back().Bytes, QStringLiteral("78 78 78 78"));
  EXPECT_EQ(dump.back().Text, QStringLiteral("xxxx"));
  // The window cuts the cluster to the file's size.
  ASSERT_TRUE(CanChangeFirstCluster(index));
  // Smaller than the 512-byte cluster, so the window has to show 13 rows and not 64.
  File().FileInfo.aSize = 100;
  int rows = 0;
  Open(false, [&](TfChangeFirstCluster* w) {
    rows = w->sgData->rowCount();
    w->btnCancel->click();
  });
  EXPECT_EQ(rows, 13);
}

TEST_F(FirstCluster, SecondCallReturnsTheLastResultAndPreviewsHideSaveAll) {
  ASSERT_TRUE(CanChangeFirstCluster(index));
  // Both start as true, so the checks below fail if the action never ran. The -1 in inner does the
  // same job further down.
  bool saveAllShown = true, dontShowShown = true;
  EXPECT_EQ(Open(false, [&](TfChangeFirstCluster* w) {
              saveAllShown = w->btnSaveAll->isVisible();
              dontShowShown = w->laDontShow->isVisible();
              w->btnNext->click();
            }),
            mrOK);
  EXPECT_FALSE(saveAllShown);
  EXPECT_FALSE(dontShowShown);
  int inner = -1;
  EXPECT_EQ(Open(true, [&](TfChangeFirstCluster* w) {
              saveAllShown = w->btnSaveAll->isVisible();
              // A save asking while the preview's window is open.
              inner = ExecuteChangeFirstCluster(File(), true, false);
              // Has to be ticked before Save All is pressed, because that click closes the window.
              w->cbDontShow->setChecked(true);
              w->btnSaveAll->click();
            }),
            mrSaveAll);
  EXPECT_TRUE(saveAllShown);
  EXPECT_EQ(inner, mrOK) << "the result before this window";
  // Don't show: the save gets the last answer without a window.
  EXPECT_EQ(ExecuteChangeFirstCluster(File(), true, false), mrSaveAll);
  EXPECT_EQ(ChangeFirstClusterDialog(), nullptr);
}

TEST_F(FirstCluster, AnotherCandidateChangesWhatTheByteFrameShows) {
  TfrmPreviewHex frame;
  frame.resize(600, 400);
  frame.show();
  frame.Preview(index);
  EXPECT_TRUE(frame.actFirstCluster->isVisible());
  ASSERT_GE(frame.bhMain->WindowBytes().size(), 8u);
  // Both photos start with the same four bytes, FF D8 FF E0. Byte 4 is the first that tells them
  // apart, 'A' for one and 'B' for the other.
  EXPECT_EQ(frame.bhMain->WindowBytes()[4], 'A');
  // Registered before the action is triggered, because trigger() returns only after the window has
  // closed.
  dialogkit::WhenShown<TfChangeFirstCluster>([] { return ChangeFirstClusterDialog(); },
                                             [](TfChangeFirstCluster* w) {
                                               w->lbClusters->setCurrentRow(1);
                                               w->btnNext->click();
                                             });
  frame.actFirstCluster->trigger();
  EXPECT_EQ(File().FileInfo.FirstCluster, photos[1].FirstCluster);
  EXPECT_EQ(frame.bhMain->WindowBytes()[4], 'B');
  // Another candidate moves only the start of the data. The size is still the one recorded for the
  // deleted file.
  EXPECT_EQ(frame.bhMain->FileSize(), photos[0].Size);
}

TEST_F(FirstCluster, SaveAllWritesEveryCandidate) {
  const std::string dir = testkit::TempDir("save_all_candidates");
  // Recovery brings up the window itself, so the answer has to be waiting before it is called.
  dialogkit::WhenShown<TfChangeFirstCluster>([] { return ChangeFirstClusterDialog(); },
                                             [](TfChangeFirstCluster* w) { w->btnSaveAll->click(); });
  ASSERT_TRUE(e.general.Recovery(File(), dir + "/A.JPG", -1, -1, 0, 0));
  QStringList names = QDir(QString::fromStdString(dir)).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(names.size(), 2) << names.join(",").toStdString();
  const auto first = testkit::ReadFile(dir + "/A.JPG");
  EXPECT_EQ(testkit::Sha256(first.data(), first.size()), photos[0].Sha256)
      << "the first candidate is the deleted photo itself";
  // The test doesn't fix the name of the second copy; it is whatever remains beside A.JPG.
  names.removeAll(QStringLiteral("A.JPG"));
  const auto second = testkit::ReadFile(dir + "/" + names[0].toStdString());
  // The copy has the deleted photo's size, not the size of the photo it starts in. Its hash
  // therefore isn't compared with the second manifest entry, only its first bytes.
  ASSERT_EQ(second.size(), static_cast<size_t>(photos[0].Size));
  const std::vector<uint8_t> head(second.begin(), second.begin() + 8);
  EXPECT_EQ(head, (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 'B', 'B', 'B', 'B'}))
      << "the second copy starts at the other candidate";
}

// With another candidate chosen before Save All, each candidate is still
// written once: the chosen one must not take the first copy's place too.
TEST_F(FirstCluster, SaveAllAfterChoosingTheOtherCandidateWritesEachOnce) {
  const std::string dir = testkit::TempDir("save_all_other_chosen");
  dialogkit::WhenShown<TfChangeFirstCluster>([] { return ChangeFirstClusterDialog(); },
                                             [](TfChangeFirstCluster* w) {
                                               w->lbClusters->setCurrentRow(1);
                                               w->btnSaveAll->click();
                                             });
  ASSERT_TRUE(e.general.Recovery(File(), dir + "/A.JPG", -1, -1, 0, 0));
  const QStringList names = QDir(QString::fromStdString(dir)).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(names.size(), 2) << names.join(",").toStdString();
  // Counts one mark per copy without tying it to a file name, as either name may hold either
  // candidate. Two copies from the chosen cluster would give B twice and fail.
  std::multiset<uint8_t> marks;
  bool photoItself = false;
  for (const QString& name : names) {
    const auto bytes = testkit::ReadFile(dir + "/" + name.toStdString());
    ASSERT_EQ(bytes.size(), static_cast<size_t>(photos[0].Size)) << name.toStdString();
    marks.insert(bytes[4]);
    // Gathered over all the copies: one of them has to match the deleted photo's hash, no matter
    // which.
    photoItself |= testkit::Sha256(bytes.data(), bytes.size()) == photos[0].Sha256;
  }
  EXPECT_EQ(marks, (std::multiset<uint8_t>{'A', 'B'})) << "one copy from each candidate";
  EXPECT_TRUE(photoItself) << "the first candidate's copy is the deleted photo itself";
  EXPECT_EQ(File().FileInfo.FirstCluster, photos[1].FirstCluster) << "the chosen candidate stays chosen";
}

}  // namespace

}  // namespace qmt_first_cluster_dialog_test
