// The details panel: which groups and rows it shows for a found file, when
// it hides, what the copy actions give, and that details arriving after it
// is gone go nowhere.
#include "tests/preview/preview_testkit.h"

#include <QAction>
#include <QClipboard>

#include "kit/uLanguage.h"
#include "preview/uPreviewDetails.h"
#include "views/uFileView.h"

namespace qmt_details_panel_test {

using previewkit::FoundFilesTest;

namespace {

// Each test adds a file to the base fixture's list, passes its number with some content details to
// the panel, and reads back the rows, the groups, the visibility or the clipboard. Details arrive
// through PreviewFile or through the callback that Receiver hands out. The panel is made after the
// base fixture is set up and destroyed before the base is torn down, so it lives wholly inside the
// fixture's lifetime.
class DetailsPanel : public FoundFilesTest {
 protected:
  void SetUp() override {
    FoundFilesTest::SetUp();
    ClearTexts();
    panel = std::make_unique<TfrmPreviewDetails>();
    panel->resize(400, 300);
    panel->show();
  }
  void TearDown() override {
    panel.reset();
    FoundFilesTest::TearDown();
  }
  std::unique_ptr<TfrmPreviewDetails> panel;
};

TEST_F(DetailsPanel, FileFactsHaveFiveRowsOrSixWithALocation) {
  const int32_t n = AddFile("photo.jpg", {1, 2, 3});
  struct Case {
    bool location;
    size_t rows;
  } cases[] = {{false, 5}, {true, 6}};
  for (const Case& c : cases) {
    panel->OnGetFileLocation = c.location ? TOnGetFileLocation([](int32_t) { return QStringLiteral("/DCIM"); })
                                          : TOnGetFileLocation();
    // The same panel shows the file twice, so its rows must be replaced and not added to:
    // appending would give 5 + 6 = 11 on the second pass.
    panel->PreviewFile(n, {});
    EXPECT_TRUE(panel->FileView()->isVisible());
    EXPECT_EQ(panel->FileView()->Groups().size(), 1u);
    ASSERT_EQ(panel->Rows().size(), c.rows);
    EXPECT_EQ(panel->Rows()[0].Value, "photo.jpg");
    // The location is the third row, index 2, and not one added at the end.
    if (c.location) {
      EXPECT_EQ(panel->Rows()[2].Value, "/DCIM");
    }
  }
}

TEST_F(DetailsPanel, ContentGroupsComeFirstAndAWrongFileHides) {
  const int32_t n = AddFile("notes.txt", {'a'});
  TDetails d = {{"General", {{"Name", "notes"}, {"Lines", "1"}}}};
  panel->PreviewFile(n, d);
  ASSERT_EQ(panel->FileView()->Groups().size(), 2u);
  EXPECT_EQ(panel->FileView()->Groups()[0].Text, QStringLiteral("General"));
  EXPECT_EQ(panel->Rows().size(), 2u + 5u);
  EXPECT_TRUE(panel->actCopyAllValues->isEnabled());
  // Details that arrive for a number that is no longer valid.
  panel->PreviewFile(n + 100, d);
  EXPECT_FALSE(panel->FileView()->isVisible());
  panel->ClearPreview();
  EXPECT_FALSE(panel->FileView()->isVisible());
  EXPECT_TRUE(panel->Rows().empty());
}

TEST_F(DetailsPanel, CopyAllSkipsEmptyRowsWithoutALeadingEmptyLine) {
  const int32_t n = AddFile("a.txt", {'a'});
  TDetails d = {{"G", {{" ", ""}, {"Title", "Hello"}, {"", ""}, {"Pages", "2"}}}};
  panel->PreviewFile(n, d);
  const QString all = panel->AllValuesText();
  // Only the beginning is compared, because the file's own rows follow the given ones.
  EXPECT_TRUE(all.startsWith(QStringLiteral("Title: Hello\nPages: 2\n"))) << all.toStdString();
  panel->CopyAllValues();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), all);
}

TEST_F(DetailsPanel, CopyValueWantsExactlyOneRow) {
  const int32_t n = AddFile("a.txt", {'a'});
  panel->PreviewFile(n, {{"G", {{"Title", "Hello"}}}});
  // With no row picked the action is off; picking row 0, the Title row, turns it on.
  EXPECT_FALSE(panel->actCopyValue->isEnabled());
  panel->FileView()->SetSelectedItems({0});
  EXPECT_TRUE(panel->actCopyValue->isEnabled());
  panel->CopyValue();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Title = Hello"));
}

TEST_F(DetailsPanel, DetailsAfterThePanelIsGoneGoNowhere) {
  const int32_t n = AddFile("a.txt", {'a'});
  TOnDetailsReceived deliver = panel->Receiver();
  deliver(n, {{"G", {{"Title", "Hello"}}}});
  // One given row plus five file rows show that the callback works while the panel lives, so the
  // later silence is down to the reset.
  EXPECT_EQ(panel->Rows().size(), 1u + 5u);
  panel.reset();
  deliver(n, {{"G", {{"Title", "Late"}}}});  // must not reach freed memory
  SUCCEED();
}

}  // namespace

}  // namespace qmt_details_panel_test
