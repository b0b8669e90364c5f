// Page 6 and the text preview's encoding: the page hides the preview
// frames' own bars, so its strip holds the encoding box the text frame
// fills. The box shows while a text is shown, a change of its choice reads
// the same bytes again in the chosen encoding, and it goes with a picture.
#include "tests/preview/preview_testkit.h"

#include <QComboBox>

#include "engine/e_uIcons.h"
#include "kit/uControls.h"
#include "preview/uPreview.h"
#include "preview/uPreviewGeneral.h"
#include "preview/uPreviewText.h"
#include "preview/uPreviewTextFrame.h"
#include "preview/uSystemIcons.h"
#include "shell/uMasterPreview.h"
#include "views/hexviewer/ATCodepages.h"

namespace qmt_preview_page_test {

namespace {

using previewkit::Encode;
using previewkit::PreviewFrameTest;
using previewkit::Gradient;
using previewkit::WaitFor;

class PreviewPageEncoding : public PreviewFrameTest {
 protected:
  void SetUp() override {
    PreviewFrameTest::SetUp();
    page = std::make_unique<TfrmMasterPreview>();
    page->resize(1000, 700);
    page->show();
  }
  void TearDown() override {
    page.reset();
    PreviewFrameTest::TearDown();
  }
  bool Shows(int32_t n, TPreviewType type) {
    page->Preview(n, true);
    // The steps below show kinds in turn, each other than the one before.
    return WaitFor([&] { return page->PreviewHost()->PreviewType() == type; });
  }
  std::unique_ptr<TfrmMasterPreview> page;
};

TEST_F(PreviewPageEncoding, TheBoxShowsForTextAndReadsTheBytesAgainInTheChosenEncoding) {
  // Windows-1252 accents: not UTF-8, so the guess is the ANSI code page. The
  // result page lists pictures only: a text reaches the page under a
  // picture's name, shown by the text fallback.
  const std::string words = "Caf\xE9 cr\xE8me br\xFBl\xE9" "e\nna\xEFve";
  const std::vector<uint8_t> bytes(words.begin(), words.end());
  const int32_t text = AddFile("textual.jpg", bytes);
  const int32_t photo = AddFile("photo.jpg", Encode(Gradient(64, 48), "JPEG"));
  QComboBox* box = page->EncodingBox();
  EXPECT_EQ(page->PreviewHost()->frmText->EncodingBox(), box) << "the text frame uses the page's box";
  EXPECT_FALSE(page->EncodingBar()->isVisible()) << "nothing shown yet";

  ASSERT_TRUE(Shows(text, ptText));
  EXPECT_TRUE(page->EncodingBar()->isVisible());
  EXPECT_GT(box->count(), 10) << "filled with the encodings";
  EXPECT_EQ(box->currentData().toInt(), vEncANSI);
  const TMemo* memo = page->PreviewHost()->frmText->meText;
  EXPECT_EQ(memo->toPlainText(), DecodeText(bytes, vEncANSI));
  EXPECT_TRUE(memo->toPlainText().startsWith(QString::fromUtf8("Café crème"))) << memo->toPlainText().toStdString();

  // Each choice reads the same bytes again.
  for (const int e : {int(vEncUnicode8), int(vEncCyrWin), int(vEncANSI)}) {
    const int i = box->findData(e);
    ASSERT_GE(i, 0) << EncodingName(e).toStdString();
    box->setCurrentIndex(i);
    EXPECT_EQ(memo->toPlainText(), DecodeText(bytes, e)) << EncodingName(e).toStdString();
  }
  box->setCurrentIndex(box->findData(int(vEncCyrWin)));
  EXPECT_NE(memo->toPlainText(), DecodeText(bytes, vEncANSI));

  // A picture takes the box away; the text again brings it back with its
  // own guess; a cleared page has none.
  ASSERT_TRUE(Shows(photo, ptImage));
  EXPECT_FALSE(page->EncodingBar()->isVisible());
  ASSERT_TRUE(Shows(text, ptText));
  EXPECT_TRUE(page->EncodingBar()->isVisible());
  EXPECT_EQ(box->currentData().toInt(), vEncANSI);
  page->ClearPreview();
  EXPECT_FALSE(page->EncodingBar()->isVisible());
}

}  // namespace

}  // namespace qmt_preview_page_test
