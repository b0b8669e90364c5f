// Pictures of the mail and contact frames and of their cards, saved under
// the build tree's fixture folder (screenshots/) for a person to look at.
// Run under Xvfb with QT_QPA_PLATFORM=xcb for the real window system; each
// picture must at least hold more than two colours.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "kit/uLanguage.h"
#include "preview/uPreviewContact.h"
#include "preview/uPreviewMailFrame.h"
#include "tests/preview/preview_testkit.h"
#include "tests/preview/screenshot_kit.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_mail_screenshots_test {

namespace {

using shotkit::Save;

using TBytes = std::vector<uint8_t>;

// Reads the mail image once and returns the contents by file path. An image that cannot be added
// gives an empty map, which FramesAndCards checks before it looks anything up.
std::map<std::string, TBytes> FoundMail() {
  std::map<std::string, TBytes> found;
  const std::string dir = testkit::Fixture(
      "mail", "bash " + testkit::ShellQuote(testkit::SourcePath("tests/fixtures/make_mail.sh")) + " \"$OUT\"");
  // The engine ends with this function; the map keeps copies of the bytes.
  testkit::TEngine e;
  const int32_t n = e.AddImage(dir + "/mail.img");
  if (n < 0) return found;
  AnalyseRunning = true;
  e.general.AnalyseSystem(n);
  AnalyseRunning = false;
  for (TFile& f : e.files.List)
    if (!f.FileInfo.blnFolder) found[e.PathOf(f)] = e.ReadAll(f);
  return found;
}

// Draws a gradient, so the saved pictures show something recognisable and scaling or cropping can
// be seen. The channels stay below 256: at 160 x 90 the last column has red 40 + 159 * 200 / 160 =
// 238, the last row has green 90 + 89 * 150 / 90 = 238, and blue runs from 180 to 229.
std::string Png(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(40 + x * 200 / w, 90 + y * 150 / h, 180 + (x * 7 + y * 13) % 50));
  const TBytes b = previewkit::Encode(img, "PNG");
  return std::string(b.begin(), b.end());
}

// Holds the found mail for the whole suite and gives each picture its data through Data, which
// registers the bytes and runs the engine on them.
class MailScreenshots : public previewkit::FoundFilesTest {
 protected:
  // Made before the first SetUp and freed after the last test, so the image is analysed once for
  // the suite.
  static void SetUpTestSuite() { found = new std::map<std::string, TBytes>(FoundMail()); }
  static void TearDownTestSuite() { delete found; }
  void SetUp() override {
    FoundFilesTest::SetUp();
    LoadCommonTexts(QString::fromStdString(testkit::SourcePath("resources/Language")), "English");
  }
  // Returns the data by value because the engine ends here. The index goes back through the
  // reference, since the frame's Preview needs it together with the data.
  TPreviewData Data(const std::string& name, const TBytes& bytes, TPreviewThreadTypes types, int32_t& index) {
    index = AddFile(name, bytes);
    TPreviewEngine engine;
    TPreviewType got = ptNone;
    engine.Preview(index, types, got, {}, nullptr);
    return engine.Data();
  }
  static std::map<std::string, TBytes>* found;
};
// A static member needs this definition outside the class. It is null until SetUpTestSuite fills
// it.
std::map<std::string, TBytes>* MailScreenshots::found = nullptr;

TEST_F(MailScreenshots, FramesAndCards) {
  // Stops here when the image could not be read; the lookups with at() below would otherwise
  // throw.
  ASSERT_FALSE(found->empty());
  int32_t i = -1;
  {
    // Each frame has its own block, so it is gone before the next one is made.
    TfrmPreviewMail frame;
    frame.resize(640, 420);
    frame.show();
    TPreviewData d = Data("Inbox", found->at("Inbox"), TPreviewThreadTypes{ptPreview}, i);
    frame.Preview(i, &d);
    EXPECT_TRUE(Save(&frame, "mail_mailbox"));
  }
  {
    const std::string pic = QByteArray::fromStdString(Png(160, 90)).toBase64().toStdString();
    // The source cid:photo1 matches the part's X-Attachment-Id, so the picture is found by its
    // identifier.
    const std::string mail =
        "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>\r\nSubject: Holiday photo\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=B\r\n\r\n--B\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<html><body><h3>Greetings from the coast</h3><p>Here is the <b>picture</b> I promised:</p>"
        "<img src=\"cid:photo1\"><p>See you soon!</p></body></html>\r\n--B\r\nContent-Type: image/png; name=\"coast.png\"\r\n"
        "Content-Disposition: inline; filename=\"coast.png\"\r\nContent-Transfer-Encoding: base64\r\nX-Attachment-Id: photo1\r\n\r\n" +
        pic + "\r\n--B--\r\n";
    TfrmPreviewMail frame;
    frame.resize(640, 420);
    frame.show();
    TPreviewData d = Data("holiday.eml", TBytes(mail.begin(), mail.end()), TPreviewThreadTypes{ptPreview}, i);
    frame.Preview(i, &d);
    EXPECT_TRUE(Save(&frame, "mail_html_inline"));
  }
  {
    // A base with headers only, to show the note that takes the place of the body.
    TfrmPreviewMail frame;
    frame.resize(640, 420);
    frame.show();
    TPreviewData d = Data("headers.tbn", found->at("headers.tbn"), TPreviewThreadTypes{ptPreview}, i);
    frame.Preview(i, &d);
    EXPECT_TRUE(Save(&frame, "mail_tbn_note"));
  }
  const std::string photo = QByteArray::fromStdString(Png(120, 90)).toBase64().toStdString();
  // Two cards, so the contact list appears as well. The doubled backslash puts a backslash and an
  // n into the card, which is how a vCard writes a line break inside a note. The angle brackets
  // show whether the note is escaped in the page.
  const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane Roe\r\nNICKNAME:JR\r\nORG:Acme Labs\r\nTITLE:Chief engineer\r\n"
                           "TEL;TYPE=CELL:+1 555 0100\r\nTEL;TYPE=WORK:+1 555 0199\r\nEMAIL:jane@example.com\r\n"
                           "ADR;WORK:;;1 Main St;Springfield;;12345;USA\r\nURL:https://example.com/jane\r\n"
                           "NOTE:Met at the <conference>\\nCall before noon\r\nPHOTO;ENCODING=b;TYPE=PNG:" + photo +
                           "\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:John Doe\r\nTEL:+44 20 7946 0000\r\nEND:VCARD\r\n";
  const TBytes cardBytes(card.begin(), card.end());
  {
    TfrmPreviewContact frame;
    frame.resize(520, 420);
    frame.show();
    TPreviewData d = Data("people.vcf", cardBytes, TPreviewThreadTypes{ptPreview}, i);
    frame.Preview(i, &d);
    EXPECT_TRUE(Save(&frame, "contact_frame"));
  }
  // The cards side by side.
  const std::pair<std::string, TBytes> cards[] = {{"Inbox", found->at("Inbox")},
                                                  {"attachments.eml", found->at("attachments.eml")},
                                                  {"headers.tbn", found->at("headers.tbn")},
                                                  {"people.vcf", cardBytes}};
  // Four cells of 130 and a margin of 10 make 530 pixels. The cards start at 10, 140, 270 and 400,
  // and the last one ends at 520.
  QImage strip(4 * 130 + 10, 140, QImage::Format_ARGB32);
  strip.fill(Qt::white);
  {
    // The block ends the painter before the strip is saved.
    QPainter p(&strip);
    int x = 10;
    for (const auto& [name, bytes] : cards) {
      TPreviewData d = Data(name, bytes, TPreviewThreadTypes{ptThumbnail}, i);
      EXPECT_FALSE(d.Bitmap.isNull()) << name;
      QImage b = d.Bitmap;
      // Works on a copy of the card. With the ratio at 1 its pixels are simply fitted into the 120
      // x 120 cell, so a card made for a finer screen takes the same room.
      b.setDevicePixelRatio(1);
      p.drawImage(QRect(x, 10, 120, 120), b);
      x += 130;
    }
  }
  EXPECT_TRUE(Save(strip, "mail_contact_cards"));
}

}  // namespace

}  // namespace qmt_mail_screenshots_test
