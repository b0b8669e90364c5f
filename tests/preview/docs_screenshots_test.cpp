// Pictures of the document, spreadsheet and page frames and of their cards,
// saved under the build tree's fixture folder (screenshots/) for a person to
// look at. Run under Xvfb with QT_QPA_PLATFORM=xcb for the real window
// system; each picture must at least hold more than two colours.
#include <QImage>
#include <QPainter>
#include <QTabBar>
#include <gtest/gtest.h>

#include "kit/uLanguage.h"
#include "preview/uPreviewDocument.h"
#include "preview/uPreviewHtml.h"
#include "preview/uPreviewSheet.h"
#include "tests/preview/preview_testkit.h"
#include "tests/preview/screenshot_kit.h"
#include "tests/support/testkit.h"

namespace qmt_docs_screenshots_test {

namespace {

using shotkit::Save;

using TBytes = std::vector<uint8_t>;

// Feeds fixture files to the document, spreadsheet and page frames and saves pictures of them,
// then has the readers draw thumbnail cards and saves those as one strip. Fixture runs the build
// script on each call and returns the named file's bytes. The frames take a record whose Data is
// filled by hand; for the page, the HTML reader runs over the record first. SetUp loads the
// English texts before a frame is built.
TBytes Fixture(const std::string& name) {
  const std::string dir = std::string(QM_FIXTURE_CACHE) + "/docs";
  EXPECT_TRUE(testkit::Run("bash " + testkit::SourcePath("tests/fixtures/make_docs.sh") + " " + dir));
  return testkit::ReadFile(dir + "/docs/" + name);
}

class DocsScreenshots : public previewkit::FoundFilesTest {
 protected:
  void SetUp() override {
    FoundFilesTest::SetUp();
    LoadCommonTexts(QString::fromStdString(testkit::SourcePath("resources/Language")), "English");
  }
};

TEST_F(DocsScreenshots, FramesAndCards) {
  TfrmPreviewDocument doc;
  doc.resize(560, 320);
  doc.ChangeLanguage();
  doc.show();
  TPreviewData d;
  d.Data = Fixture("report.docx");
  doc.Preview(AddFile("report.docx", d.Data), &d);
  EXPECT_TRUE(doc.RichShown());
  EXPECT_TRUE(Save(&doc, "document_docx_formatted"));
  TPreviewData locked;
  locked.Data = Fixture("locked.docx");
  // The document reader is not run here, so the password flag is given by hand to bring up the
  // padlock.
  locked.PasswordProtected = true;
  doc.Preview(AddFile("locked.docx", locked.Data), &locked);
  EXPECT_TRUE(Save(&doc, "document_padlock"));

  TfrmPreviewSpreadsheet sheet;
  sheet.resize(560, 320);
  sheet.ChangeLanguage();
  sheet.show();
  TPreviewData s;
  s.Data = Fixture("stock.xlsx");
  sheet.Preview(AddFile("stock.xlsx", s.Data), &s);
  EXPECT_EQ(sheet.tcMain->count(), 3);
  EXPECT_TRUE(Save(&sheet, "sheet_tabs"));
  EXPECT_TRUE(sheet.tcMain->isVisible());
  // A tab bar squeezed to almost nothing would still count as visible, so its height is checked
  // too.
  EXPECT_GT(sheet.tcMain->height(), 10);
  TPreviewData enc;
  enc.Data = Fixture("secret.xlsx");
  sheet.Preview(AddFile("secret.xlsx", enc.Data), &enc);
  // The record's password flag was left alone, so the frame itself found that the workbook is
  // encrypted.
  EXPECT_TRUE(sheet.PasswordShown());
  EXPECT_TRUE(Save(&sheet, "sheet_padlock"));

  TfrmPreviewHtml page;
  page.resize(560, 320);
  page.show();
  TPreviewData h;
  h.Data = Fixture("page.html");
  TPreviewHtml htmlReader;
  ASSERT_TRUE(htmlReader.GetData(h, TPreviewThreadTypes{ptPreview}, nullptr));
  page.Preview(AddFile("page.html", h.Data), &h);
  EXPECT_TRUE(Save(&page, "html_page"));

  // The cards side by side, as the result page would show them.
  std::vector<QImage> cards;
  {
    TPreviewDocument reader;
    for (const char* name : {"report.docx", "story.odt", "letter.doc"}) {
      TPreviewData c;
      c.Data = Fixture(name);
      const std::string key = PreviewKey(name);
      ASSERT_TRUE(reader.GetData(AddFile(name, c.Data), key, c, TPreviewThreadTypes{ptThumbnail}, nullptr)) << name;
      cards.push_back(c.Bitmap);
    }
    TPreviewSpreadsheet sheets;
    TPreviewData c;
    c.Data = Fixture("stock.xlsx");
    ASSERT_TRUE(sheets.GetData(AddFile("stock2.xlsx", c.Data), "xlsx", c, TPreviewThreadTypes{ptThumbnail}, nullptr));
    cards.push_back(c.Bitmap);
    TPreviewData p;
    p.Data = Fixture("page.html");
    ASSERT_TRUE(htmlReader.GetData(p, TPreviewThreadTypes{ptThumbnail}, nullptr));
    cards.push_back(p.Bitmap);
  }
  // Each card gets a slot of 130 pixels, so five cards make 5 * 130 + 10 = 660; a card 120 wide
  // leaves a gap of 10.
  QImage strip(static_cast<int>(cards.size()) * 130 + 10, 140, QImage::Format_ARGB32);
  strip.fill(Qt::white);
  {
    // The block ends the painter before the strip is saved.
    QPainter painter(&strip);
    for (size_t i = 0; i < cards.size(); ++i) {
      ASSERT_FALSE(cards[i].isNull()) << i;
      QImage c = cards[i];
      // A card made for a dense screen would be drawn at its smaller logical size; a ratio of 1
      // maps its pixels one to one. The change is made on a copy.
      c.setDevicePixelRatio(1);
      painter.drawImage(QPoint(10 + static_cast<int>(i) * 130, 10), c);
    }
  }
  EXPECT_TRUE(Save(strip, "document_cards"));
}

}  // namespace

}  // namespace qmt_docs_screenshots_test
