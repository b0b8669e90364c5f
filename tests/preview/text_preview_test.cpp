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

// A log whose lines hold " +A" and "- " (as the UTF-7 guess looks for) but
// no UTF-7 an encoder writes: each "+Added" is a bad run, shown as it is,
// and the decoding goes on after it, so the guess stays UTF-8.
std::string LogOf42Lines() {
  std::string log;
  for (int i = 1; i <= 42; ++i)
    log += "2026-12-17 04:00:" + std::to_string(10 + i) + " step " + std::to_string(i) + " +Added IMG_" +
           std::to_string(1000 + i) + ".jpg - ok\n";
  return log;
}

TEST(TextEncodingTest, Utf7DecodesPastABadRun) {
  struct Case {
    const char* what;
    std::string bytes;
    QString text;
  } cases[] = {
      {"whole runs", "Hi +AGEAYg- there", QStringLiteral("Hi ab there")},
      {"a bad run is shown as it is, and what follows is decoded", "x +Added - y +AGE- z",
       QStringLiteral("x +Added - y a z")},
      {"plus-minus is a plus", "1 +- 1", QStringLiteral("1 + 1")},
      {"no whole character", "C++ and +A- too", QStringLiteral("C++ and +A- too")},
      {"a lone low surrogate", "+3AA- x", QStringLiteral("+3AA- x")},
      {"a pair", "+2D3eAA-", QString::fromUtf8("\xf0\x9f\x98\x80")},
      {"a run the end of the data cut keeps its whole characters", "ab +AGEAY", QStringLiteral("ab a")},
      {"bytes above 0x7F", "a\xe9" "b", QString::fromUtf8("a\xef\xbf\xbd" "b")},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeText(Bytes(c.bytes), vEncUnicode7), c.text) << c.what;
  // What iconv's own encoder writes reads back whole.
  const std::string mixed = "Caf\xc3\xa9 \xf0\x9f\x98\x80 - \xe2\x82\xac 5 + 3 ~ done\nnext line";
  EXPECT_EQ(DecodeText(Encoded(mixed, "UTF-7"), vEncUnicode7), QString::fromUtf8(mixed.c_str()));

  const std::vector<uint8_t> log = Bytes(LogOf42Lines());
  EXPECT_EQ(DetectEncoding(log), vEncUnicode8);
  EXPECT_EQ(DecodeText(log, vEncUnicode7).count('\n'), 42) << "read as UTF-7 by choice, every line still shows";
}

// Near the end of a read of 64 KiB of a longer UTF-8 text, the cut falls
// inside a character: the character is left out, not taken for a sign of
// another encoding. A whole file that ends so is what it is.
TEST(TextEncodingTest, ACharacterCutByTheReadIsLeftOut) {
  for (const std::string ch : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
    std::string text;
    while (text.size() < 70000) text += "word " + ch + " ";
    const size_t lead = text.rfind(ch, 65536);
    for (size_t inside = 1; inside < ch.size(); ++inside) {
      SCOPED_TRACE(testing::Message() << ch.size() << "-byte character, " << inside << " byte(s) read");
      const std::vector<uint8_t> read(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(lead + inside));
      EXPECT_EQ(CutUtf8Tail(read), inside);
      EXPECT_EQ(DetectEncoding(read), vEncANSI) << "the guess alone sees a broken character";
    }
  }
  EXPECT_EQ(CutUtf8Tail(Bytes("ends whole \xc3\xa9")), 0u);
  EXPECT_EQ(CutUtf8Tail(Bytes("plain")), 0u);
  EXPECT_EQ(CutUtf8Tail(Bytes("stray \xa9")), 0u) << "a continuation byte with no lead is no cut character";
  EXPECT_EQ(CutUtf8Tail(Bytes("not a lead \xff")), 0u);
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

// What the details count: every character once however many bytes UTF-8
// gives it, and no line after a final line break.
TEST_F(TextReader, DetailsCountCharactersAndLinesAsAReaderDoes) {
  ClearTexts();
  struct Case {
    const char* what;
    std::string text;
    const char *lines, *words, *chars;
  } cases[] = {
      {"accents", "caf\xc3\xa9 cr\xc3\xa8me", "1", "2", "10"},
      {"a final line break", "one\ntwo\n", "2", "2", "6"},
      {"Windows line breaks", "one\r\ntwo\r\n", "2", "2", "6"},
      {"an empty line inside", "one\n\ntwo", "3", "2", "6"},
      {"a four-byte character", "\xf0\x9f\x98\x80 ok", "1", "2", "4"},
      {"the 42-line log", LogOf42Lines(), "42", "336", nullptr},
  };
  for (const Case& c : cases) {
    const int32_t n = AddFile("notes.txt", Bytes(c.text));
    TPreviewText reader;
    TPreviewData data;
    data.Data = Bytes(c.text);
    ASSERT_TRUE(reader.GetData(data, n, {ptDetails}, nullptr)) << c.what;
    const TDetailItems& items = data.Details.at(0).Items;
    EXPECT_EQ(items.at(1).Value, c.lines) << c.what;
    EXPECT_EQ(items.at(2).Value, c.words) << c.what;
    if (c.chars) {
      EXPECT_EQ(items.at(3).Value, c.chars) << c.what;
    }
  }
}

// The reader knows the file's size: a text longer than the 64 KiB read has
// its cut character left out and is shown as UTF-8; a whole file of the
// same bytes ends in a byte that is no UTF-8 and is read as ANSI.
TEST_F(TextReader, ATextCutInsideACharacterStaysUtf8) {
  std::string text;
  while (text.size() < 70000) text += "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, ";
  size_t cut = 65536;
  while ((static_cast<uint8_t>(text[cut]) & 0xC0) != 0x80) --cut;  // inside a character
  const std::vector<uint8_t> read(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut));
  for (bool longer : {true, false}) {
    const int32_t n = AddFile("long.txt", Bytes(text), longer ? static_cast<int64_t>(text.size())
                                                               : static_cast<int64_t>(read.size()));
    TPreviewText reader;
    TPreviewData data;
    data.Data = read;
    ASSERT_TRUE(reader.GetData(data, n, {ptPreview}, nullptr));
    if (longer) {
      EXPECT_EQ(data.TextEncoding, vEncUnicode8);
      const QString shown = DecodeText(data.Data, data.TextEncoding);
      EXPECT_FALSE(shown.contains(QChar(QChar::ReplacementCharacter)));
      EXPECT_EQ(shown, QString::fromUtf8(text.data(), static_cast<qsizetype>(cut - 1)));
    } else {
      EXPECT_EQ(data.TextEncoding, vEncANSI);
      EXPECT_EQ(data.Data, read) << "the bytes of a whole file are all kept";
    }
  }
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
  // The 42-line log shows every line, read as UTF-8.
  const int32_t log = AddFile("run.log", Bytes(LogOf42Lines()));
  host.PreviewFile(log);
  ASSERT_TRUE(WaitFor([&] { return host.frmText->meText->toPlainText().startsWith("2026-12-17 04:00:11"); }));
  EXPECT_EQ(host.frmText->meText->blockCount(), 43) << "42 lines and the empty one after the last break";
  EXPECT_EQ(host.frmText->SelectedEncoding(), vEncUnicode8);
  if (qEnvironmentVariableIsSet("QM_SCREENSHOT_DIR"))
    host.grab().save(qEnvironmentVariable("QM_SCREENSHOT_DIR") + "/text_preview_42_line_log.png");
  // A picture that does not decode and is no text becomes bytes.
  const int32_t b = AddFile("broken.jpg", {0xFF, 0xD8, 0, 0, 1, 2});
  host.PreviewFile(b);
  ASSERT_TRUE(WaitFor([&] { return host.PreviewType() == ptHex; }));
  EXPECT_TRUE(host.FrameOf(ptHex)->isVisible());
  EXPECT_FALSE(host.frmText->isVisible());
}

}  // namespace

}  // namespace qmt_text_preview_test
