// The text reader and frame: which bytes are text, the encoding guess over
// real encoder output (iconv), the details, and the encoding box.
#include "tests/preview/preview_testkit.h"

#include <QComboBox>
#include <QPlainTextEdit>

#include "kit/uLanguage.h"
#include "preview/uPreview.h"
#include "preview/uPreviewGeneral.h"
#include "preview/uPreviewText.h"
#include "preview/uPreviewTextFrame.h"
#include "views/hexviewer/ATCodepages.h"

namespace qmt_text_preview_test {

using previewkit::FoundFilesTest;
using previewkit::PreviewWorkerTest;
using previewkit::WaitFor;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The bytes of a UTF-8 text after the system's encoder.
std::vector<uint8_t> Encoded(const std::string& utf8, const std::string& to) {
  const std::string out = testkit::Capture("printf '%s' " + testkit::ShellQuote(utf8) +
                                           " | iconv -f UTF-8 -t " + to);
  return Bytes(out);
}

TEST(TextBinaryTest, WhatCountsAsBinary) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool binary;
  } cases[] = {
      {"empty", {}, true},
      {"one zero byte", {0}, true},
      {"one other byte", {'a'}, false},
      {"a lone zero inside", {'a', 0, 'b'}, false},
      {"two zeros together", {'a', 0, 0, 'b'}, true},
      {"seven 0xFF", {'x', 255, 255, 255, 255, 255, 255, 255}, false},
      {"eight 0xFF", {255, 255, 255, 255, 255, 255, 255, 255}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBinaryText(c.data), c.binary) << c.what;
}

TEST(TextEncodingTest, GuessOverEncoderOutput) {
  const std::string accented = "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e, na\xc3\xafve fa\xc3\xa7" "ade";
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int encoding;
    QString text;  // empty: not checked
  } cases[] = {
      {"UTF-16 LE with a mark", Encoded("\xef\xbb\xbfHello there", "UTF-16LE"), vEncUnicodeLE,
       QStringLiteral("Hello there")},
      {"UTF-16 BE with a mark", Encoded("\xef\xbb\xbfHello there", "UTF-16BE"), vEncUnicodeBE,
       QStringLiteral("Hello there")},
      {"UTF-16 LE without a mark", Encoded("Hello there", "UTF-16LE"), vEncUnicode8, {}},
      {"plain UTF-8", Bytes(accented), vEncUnicode8, QString::fromUtf8(accented.c_str())},
      {"Windows-1252", Encoded(accented, "CP1252"), vEncANSI, QString::fromUtf8(accented.c_str())},
      {"UTF-7", Encoded("Say caf\xc3\xa9 and \xc3\xa9t\xc3\xa9 - done", "UTF-7"), vEncUnicode7,
       QString::fromUtf8("Say caf\xc3\xa9 and \xc3\xa9t\xc3\xa9 - done")},
      // The markers count only after the fourth character.
      {"UTF-7 markers too early", Bytes(" +AOk- x"), vEncUnicode8, {}},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.data.empty()) << c.what;
    const int e = DetectEncoding(c.data);
    EXPECT_EQ(e, c.encoding) << c.what;
    if (!c.text.isEmpty()) {
      EXPECT_EQ(DecodeText(c.data, e), c.text) << c.what;
    }
  }
}

TEST(TextEncodingTest, OddUtf16TailIsDropped) {
  std::vector<uint8_t> d = {0xFF, 0xFE, 'h', 0, 'i', 0, 'x'};
  EXPECT_EQ(DecodeText(d, vEncUnicodeLE), QStringLiteral("hi"));
}

class TextReader : public FoundFilesTest {};

TEST_F(TextReader, DetailsNameTheFileWithoutItsExtension) {
  ClearTexts();
  const int32_t n = AddFile("notes.txt", Bytes("one two\nthree"));
  TPreviewText reader;
  TPreviewData data;
  data.Data = Bytes("one two\nthree");
  ASSERT_TRUE(reader.GetData(data, n, {ptDetails}, nullptr));
  ASSERT_EQ(data.Details.size(), 1u);
  const TDetailItems& items = data.Details[0].Items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].Value, "notes");
  EXPECT_EQ(items[1].Value, "2");  // lines
  EXPECT_EQ(items[2].Value, "3");  // words
}

TEST_F(TextReader, BinaryAndAbortedGiveNothing) {
  TPreviewText reader;
  TPreviewData data;
  data.Data = {0};
  EXPECT_FALSE(reader.GetData(data, -1, {ptPreview}, nullptr));
  data.Data = Bytes("text");
  EXPECT_FALSE(reader.GetData(data, -1, {ptPreview}, [] { return true; }));
  EXPECT_TRUE(reader.GetData(data, -1, {ptPreview}, nullptr));
  // Details of a file that is gone add nothing and do not make the result.
  data.Details.clear();
  EXPECT_FALSE(reader.GetData(data, 999, {ptDetails}, nullptr));
  EXPECT_TRUE(data.Details.empty());
}

TEST_F(TextReader, ThumbnailIsTheTrimmedTextOnACard) {
  TPreviewText reader;
  TPreviewData data;
  data.Data = Bytes("   \n\n  ");
  EXPECT_FALSE(reader.GetData(data, -1, {ptThumbnail}, nullptr)) << "only blanks: no card";
  data.Data = Bytes("\n\n  A heading\n\n\nbody");
  ASSERT_TRUE(reader.GetData(data, -1, {ptThumbnail}, nullptr));
  EXPECT_EQ(data.Bitmap.deviceIndependentSize().toSize(), QSize(120, 120));
  EXPECT_EQ(data.Bitmap.pixelColor(1, 1), QColor::fromRgba(0xFFF9F9F9));
}

TEST(TextFrameTest, BoxListsTheEncodingsWithSeparators) {
  TfrmPreviewText frame;
  QComboBox* box = frame.EncodingBox();
  ASSERT_GT(box->count(), 4);
  EXPECT_GE(box->findData(vEncUnicodeLE), 0);
  EXPECT_GE(box->findData(vEncUnicodeBE), 0);
  bool separator = false;
  for (int i = 1; i < box->count(); ++i)
    if (box->itemText(i) == QString(20, QChar('-'))) {
      separator = true;
      EXPECT_NE(box->itemData(i - 1).toInt(), -1) << "never two separators in a row";
    }
  EXPECT_TRUE(separator);
  EXPECT_NE(box->itemText(0), QString(20, QChar('-'))) << "no separator first";
}

TEST(TextFrameTest, AnotherEncodingDecodesTheSameBytesAgain) {
  TfrmPreviewText frame;
  TPreviewData data;
  data.Data = Encoded("\xef\xbb\xbfHi \xc3\xa9", "UTF-16LE");
  data.TextEncoding = vEncUnicodeLE;
  frame.Preview(-1, &data);
  EXPECT_EQ(frame.meText->toPlainText(), QString::fromUtf8("Hi \xc3\xa9"));
  data.Data.clear();  // the frame keeps its own copy
  frame.EncodingBox()->setCurrentIndex(frame.EncodingBox()->findData(vEncANSI));
  EXPECT_TRUE(frame.meText->toPlainText().startsWith(QString::fromUtf8("\xc3\xbf\xc3\xbe")))
      << "the mark read as ANSI";
}

TEST(TextFrameTest, GuessMissingFromTheBoxKeepsTheChoiceBefore) {
  // A system without any extra code page.
  DetectInstalledCodePages([](const char*) { return false; });
  TfrmPreviewText frame;
  ASSERT_LT(frame.EncodingBox()->findData(vEncGreekWin), 0);
  TPreviewData data;
  data.Data = Bytes("first");
  data.TextEncoding = vEncUnicode8;
  frame.Preview(-1, &data);
  data.Data = Bytes("second \xc3\xa9");
  data.TextEncoding = vEncGreekWin;
  frame.Preview(-1, &data);
  EXPECT_EQ(frame.SelectedEncoding(), vEncUnicode8);
  EXPECT_EQ(frame.meText->toPlainText(), QString::fromUtf8("second \xc3\xa9"));
  DetectInstalledCodePages();
}

class TextHost : public PreviewWorkerTest {};

TEST_F(TextHost, TextAndBytesShowInTheirOwnFrames) {
  TfrmPreviewGeneral host;
  host.resize(640, 480);
  host.show();
  const int32_t t = AddFile("readme.txt", Bytes("Hello from a found file"));
  host.PreviewFile(t);
  ASSERT_TRUE(WaitFor([&] { return host.PreviewType() == ptText; }));
  EXPECT_TRUE(host.frmText->isVisible());
  EXPECT_EQ(host.frmText->meText->toPlainText(), QStringLiteral("Hello from a found file"));
  // A picture that does not decode and is no text becomes bytes.
  const int32_t b = AddFile("broken.jpg", {0xFF, 0xD8, 0, 0, 1, 2});
  host.PreviewFile(b);
  ASSERT_TRUE(WaitFor([&] { return host.PreviewType() == ptHex; }));
  EXPECT_TRUE(host.FrameOf(ptHex)->isVisible());
  EXPECT_FALSE(host.frmText->isVisible());
}

}  // namespace

}  // namespace qmt_text_preview_test
