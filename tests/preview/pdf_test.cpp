// The PDF preview on documents the test writes: three pages from QPdfWriter
// (known words, one of them hyphenated), a small document written by hand
// with web, launch, go-to and remote go-to links, the first one encrypted by
// qpdf, and broken ones. Details are checked against pdfinfo and selected
// text against pdftotext.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <set>

#include "engine/e_uFiles.h"
#include "preview/uPreviewEngine.h"
#include "preview/uPreviewPassword.h"
#include "tests/preview/dialog_testkit.h"
#include "tests/preview/preview_testkit.h"
#include "tests/support/testkit.h"

#ifdef QM_HAVE_POPPLER
#include "preview/uPreviewPdf.h"
#include "preview/uPreviewPdfFrame.h"

namespace {

using previewkit::WaitFor;

// Turns Qt's byte array into the vector that TPreviewData and AddFile take.
std::vector<uint8_t> Bytes(const QByteArray& b) { return {b.begin(), b.end()}; }

// Pages of words; the writer draws each line of a page at its own height.
QByteArray WritePdf(const std::vector<QStringList>& pages, const QString& title) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  QPdfWriter w(&buf);
  w.setPdfVersion(QPagedPaintDevice::PdfVersion_1_4);
  w.setTitle(title);
  w.setCreator("Quenmark tests");
  w.setPageSize(QPageSize(QPageSize::A4));
  // At 72 dots an inch one painter unit is one PDF point, so the text positions below are points
  // on a page of about 595 by 842.
  w.setResolution(72);
  QPainter p(&w);
  QFont f("DejaVu Sans");
  f.setPixelSize(14);
  p.setFont(f);
  for (size_t i = 0; i < pages.size(); ++i) {
    // The writer already starts with a page, so newPage is called only between pages: twice for
    // three pages.
    if (i) w.newPage();
    int y = 80;
    for (const QString& line : pages[i]) {
      p.drawText(60, y, line);
      y += 40;
    }
  }
  // Painting must be ended before out is returned, since that is what completes the document in
  // the buffer.
  p.end();
  return out;
}

// Page 2 holds the hyphenated word that the double-click test takes apart, and the page count of 3
// is what the password test expects.
QByteArray ThreePages() {
  return WritePdf({{"alpha bravo charlie", "delta echo"}, {"a well-known word"}, {"foxtrot golf"}},
                  "Three pages");
}

// A small document written by hand: links on page 1 to the web, to a
// program, to page 2 and into another document.
QByteArray HandPdf() {
  // The key is the object number, and the map hands the objects out in ascending order. Numbers 5
  // and 10 are the page contents; they are added below because their length has to be worked out
  // first.
  std::map<int, QByteArray> objs = {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 5 0 R /Resources << "
          "/Font << /F1 6 0 R >> >> /Annots [7 0 R 8 0 R 9 0 R 11 0 R] >>"},
      {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 10 0 R /Resources << "
          "/Font << /F1 6 0 R >> >> >>"},
      {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      {7, "<< /Type /Annot /Subtype /Link /Rect [20 100 100 120] /Border [0 0 0] /A << /S /URI "
          "/URI (https://example.org/a) >> >>"},
      {8, "<< /Type /Annot /Subtype /Link /Rect [120 100 200 120] /Border [0 0 0] /A << /S "
          "/Launch /F (calc.exe) >> >>"},
      {9, "<< /Type /Annot /Subtype /Link /Rect [220 100 290 120] /Border [0 0 0] /Dest [4 0 R "
          "/Fit] >>"},
      {11, "<< /Type /Annot /Subtype /Link /Rect [20 40 100 60] /Border [0 0 0] /A << /S /GoToR "
           "/F (other.pdf) /D [0 /Fit] >> >>"},
      {12, "<< /Title (Hand) /CreationDate (D:20230115143000+01'00') >>"},
  };
  // Length counts the bytes of s alone, without the line break before endstream.
  const auto stream = [](const QByteArray& s) {
    return "<< /Length " + QByteArray::number(s.size()) + " >>\nstream\n" + s + "\nendstream";
  };
  // Each Td moves relative to the one before, so the words start at x 20, 120 and 220 at height
  // 105. That puts them inside the first three link rectangles, which begin at the same x and span
  // heights 100 to 120.
  objs[5] = stream("BT /F1 12 Tf 20 105 Td (Web) Tj 100 0 Td (Launch) Tj 100 0 Td (Goto) Tj ET");
  objs[10] = stream("BT /F1 12 Tf 20 150 Td (Second page) Tj ET");
  QByteArray out = "%PDF-1.4\n";
  std::map<int, qsizetype> offs;
  for (const auto& [n, body] : objs) {
    // The offset is taken before the object is appended and counts from the start of the file. The
    // header is nine bytes long, so object 1 gets offset 9.
    offs[n] = out.size();
    out += QByteArray::number(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  const qsizetype xref = out.size();
  // The table covers numbers 0 to 12, hence 13 entries, and number 0 is the customary free one.
  // Each entry must be exactly twenty bytes, which is why a space stands before the line break.
  out += "xref\n0 13\n0000000000 65535 f \n";
  // Offsets are padded to ten digits, so 9 becomes 0000000009. A number without an object would be
  // written as a free entry, which keeps the rows in step with the object numbers.
  for (int n = 1; n <= 12; ++n)
    out += offs.count(n) ? QByteArray::number(offs[n]).rightJustified(10, '0') + " 00000 n \n"
                         : QByteArray("0000000000 65535 f \n");
  // Size is the highest object number plus one, and startxref gives the offset of the table saved
  // before it was written.
  out += "trailer\n<< /Size 13 /Root 1 0 R /Info 12 0 R >>\nstartxref\n" + QByteArray::number(xref) +
         "\n%%EOF\n";
  return out;
}

// Writes the bytes to disk for the command line tools, which need a real path, and returns that
// path.
std::string Save(const std::string& dir, const char* name, const QByteArray& b) {
  const std::string path = dir + "/" + name;
  testkit::WriteFile(path, b.data(), static_cast<size_t>(b.size()));
  return path;
}

// Searches the groups in order and returns the first item with this caption. The marker for a
// missing item keeps it apart from an item whose value is empty.
std::string Item(const TDetails& d, const std::string& caption) {
  for (const TDetail& g : d)
    for (const TDetailItem& i : g.Items)
      if (i.Caption == caption) return i.Value;
  return "<none>";
}

// Runs of spaces, line breaks and form feeds become one space and the ends are trimmed, so the
// selection and pdftotext are compared by their words and not by their layout.
QString Collapse(const QString& s) { return s.simplified(); }

// Base for the tests that need files: FoundFilesTest supplies the list that AddFile extends, and
// dir is a temporary directory for the documents handed to outside tools.
class Pdf : public previewkit::FoundFilesTest {
 protected:
  void SetUp() override {
    FoundFilesTest::SetUp();
    dir = testkit::TempDir("pdf");
  }
  // Clears d first, so nothing from an earlier read can pass for a result of this one. The reader
  // is new on each call too, so whatever carries over between two calls, such as a remembered
  // password, is not held in the reader object.
  bool Read(int32_t index, const QByteArray& bytes, TPreviewThreadTypes types, TPreviewData& d) {
    d = TPreviewData();
    d.Data = Bytes(bytes);
    TPreviewPdf reader;
    return reader.GetData(index, d, types, nullptr);
  }
  std::string dir;
};

TEST_F(Pdf, DetailsAgreeWithPdfinfo) {
  for (const auto& [name, bytes] : {std::pair<const char*, QByteArray>{"three.pdf", ThreePages()},
                                    {"hand.pdf", HandPdf()}}) {
    SCOPED_TRACE(name);
    const std::string path = Save(dir, name, bytes);
    const QString info = QString::fromStdString(testkit::Capture("pdfinfo -isodates " + path));
    const auto field = [&](const QString& key) {
      // With the multiline option the anchors match at each line, so the key must begin a line and
      // the value ends with it. A key that pdfinfo doesn't print gives an empty string.
      const QRegularExpression re("^" + key + ":\\s*(.*)$", QRegularExpression::MultilineOption);
      return re.match(info).captured(1).trimmed();
    };
    TPreviewData d;
    ASSERT_TRUE(Read(AddFile(name, Bytes(bytes)), bytes, {ptDetails}, d));
    EXPECT_EQ(Item(d.Details, "Pages"), field("Pages").toStdString());
    EXPECT_EQ(Item(d.Details, "Version"), ("PDF " + field("PDF version")).toStdString());
    EXPECT_EQ(Item(d.Details, "Title"), field("Title").toStdString());
    // pdfinfo writes the moment with its zone ("+01" or "Z").
    QString iso = field("CreationDate");
    // Qt is given the zone with minutes: a moment ending in +01 becomes one ending in +01:00,
    // while one ending in Z is left as it is.
    if (QRegularExpression("[+-]\\d\\d$").match(iso).hasMatch()) iso += ":00";
    const QDateTime when = QDateTime::fromString(iso, Qt::ISODate);
    ASSERT_TRUE(when.isValid()) << iso.toStdString();
    // The preview shows local time, so the moment from pdfinfo is converted too and the test holds
    // in any time zone.
    EXPECT_EQ(Item(d.Details, "Created"),
              when.toLocalTime().toString("yyyy-MM-dd HH:mm:ss").toStdString());
  }
}

TEST(PdfTexts, Versions) {
  // 1.7 and 1.8 lie on either side of the last known 1.x version; numbers that name no version
  // must give a text as well, not a made-up version.
  struct Case { int major, minor; const char* text; } cases[] = {
      {1, 4, "PDF 1.4"}, {1, 0, "PDF 1.0"}, {1, 7, "PDF 1.7"}, {2, 0, "PDF 2.0"},
      {1, 8, "Unknown"}, {0, 0, "Unknown"}, {-1, -1, "Unknown"}};
  for (const Case& c : cases) EXPECT_EQ(PdfVersionText(c.major, c.minor).toStdString(), c.text);
}

TEST(PdfTexts, Dates) {
  // An empty utc means the text must be refused. Offsets are taken off to reach universal time:
  // 14:30 at +01'00' is 13:30, and at -05'30' it is 20:00. The last day of 1799 and the first of
  // 2201 are out of range, 30 February doesn't exist, and a year alone is too short.
  struct Case { const char* text; const char* utc; } cases[] = {
      {"D:20230115143000+01'00'", "2023-01-15 13:30:00"},
      {"D:20230115143000-05'30'", "2023-01-15 20:00:00"},
      {"D:20230115143000Z", "2023-01-15 14:30:00"},
      {"D:20230115", "2023-01-15 00:00:00"},
      {"  d:20230115143000  ", "2023-01-15 14:30:00"},
      {"D:20230115253000", "2023-01-15 00:00:00"},  // no such hour: the day stays
      {"D:17991231", ""},
      {"D:22010101", ""},
      {"D:20230230", ""},
      {"D:2023", ""},
      {"", ""},
      {"D:20230115143000+99'00'", "2023-01-15 14:30:00"},  // no such zone: taken as universal
  };
  for (const Case& c : cases) {
    QDateTime utc;
    const bool ok = ParsePdfDate(c.text, utc);
    // The first character of utc is the terminator only for the empty string, so this asks whether
    // a date is expected.
    EXPECT_EQ(ok, *c.utc != 0) << c.text;
    if (ok) {
      EXPECT_EQ(utc.toUTC().toString("yyyy-MM-dd HH:mm:ss").toStdString(), c.utc) << c.text;
    } else {
      EXPECT_EQ(PdfDateText(c.text).toStdString(), "Unknown") << c.text;
    }
  }
}

TEST(PdfTexts, PagesZoomsAndLinks) {
  // Numbers are clamped to the range from 1 to count, while -1 reports text that is no usable
  // number. The twenty-digit entry doesn't fit an integer and counts as unusable, not as the last
  // page.
  struct Page { const char* typed; int count; int page; } pages[] = {
      {"0", 3, 1}, {"-4", 3, 1}, {"99", 3, 3}, {"2", 3, 2}, {"x", 3, -1}, {"", 3, -1},
      {"99999999999999999999", 3, -1}};
  for (const Page& p : pages) EXPECT_EQ(PdfTypedPage(p.typed, p.count), p.page) << p.typed;
  // Zooming goes to the neighbouring step instead of multiplying: 1.1 goes in to 1.25 and out to
  // 1.0. At the ends the value stays, and 0.05, already below the lowest step, isn't raised by
  // zooming out.
  struct Zoom { double from, in, out; } zooms[] = {
      {4.0, 4.0, 3.0}, {0.1, 0.25, 0.1}, {1.0, 1.25, 0.75}, {1.1, 1.25, 1.0}, {0.05, 0.1, 0.05}};
  for (const Zoom& z : zooms) {
    EXPECT_DOUBLE_EQ(PdfZoomIn(z.from), z.in) << z.from;
    EXPECT_DOUBLE_EQ(PdfZoomOut(z.from), z.out) << z.from;
  }
  EXPECT_DOUBLE_EQ(PdfClampZoom(10), 4.0);
  EXPECT_DOUBLE_EQ(PdfClampZoom(0), 0.1);
  // A4 at 96 pixels an inch is 793.7 pixels wide.
  EXPECT_NEAR(PdfFitWidth(827.7, 595.28, 96), 1.0, 1e-3);
  // Here the height decides, as 2000 is ample width: 841.89 points are 1122.5 pixels, and the
  // remaining 24 of the 1146.5 are margin. The width check above leaves 34 pixels in the same way.
  EXPECT_NEAR(PdfFitPage(2000, 1146.5, 595.28, 841.89, 96), 1.0, 1e-3);
  // The scheme is compared without regard to case, and only the web and mail schemes listed here
  // get through; a plain program name, a local file or a script address does not.
  for (const char* ok : {"http://a.b/", "HTTPS://x", "mailto:a@b"})
    EXPECT_TRUE(PdfLinkAllowed(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "calc.exe", "javascript:x", "smb://h/s", "", "ftp://x"})
    EXPECT_FALSE(PdfLinkAllowed(no)) << no;
}

TEST_F(Pdf, ThumbnailKeepsThePageShape) {
  const QByteArray a4 = ThreePages();
  TPreviewData d;
  ASSERT_TRUE(Read(AddFile("a.pdf", Bytes(a4)), a4, {ptThumbnail}, d));
  // The longer side becomes 120 pixels. For A4 that is the height, and the width is 120 * 595.28 /
  // 841.89, about 85; the 300 by 200 page gives 120 by 80.
  EXPECT_EQ(d.Bitmap.height(), 120);
  EXPECT_NEAR(d.Bitmap.width(), 85, 1);
  const QByteArray wide = HandPdf();
  ASSERT_TRUE(Read(AddFile("b.pdf", Bytes(wide)), wide, {ptThumbnail}, d));
  EXPECT_EQ(d.Bitmap.width(), 120);
  EXPECT_EQ(d.Bitmap.height(), 80);
}

TEST_F(Pdf, BrokenDocumentsGiveNoPreview) {
  QByteArray hand = HandPdf();
  // The first match is the table itself; the same letters inside startxref come later.
  const qsizetype x = hand.indexOf("xref\n");
  // The objects stay whole, but all 13 table rows are unreadable, the trailer names no root and
  // startxref points past the end.
  QByteArray broken = hand.left(x) + "xref\n0 13\n" + QByteArray("garbage garbage\n").repeated(13) +
                      "trailer\n<< /Size 13 >>\nstartxref\n999999\n%%EOF\n";
  struct Case { const char* name; QByteArray bytes; } cases[] = {
      {"broken cross-reference", broken},
      {"first half", hand.left(hand.size() / 2)},
      {"header only", "%PDF-1.4\n"},
      {"not a PDF", "hello"},
  };
  for (const Case& c : cases) {
    TPreviewData d;
    EXPECT_FALSE(Read(AddFile("x.pdf", Bytes(c.bytes)), c.bytes, {ptPreview, ptDetails, ptThumbnail}, d)) << c.name;
    // A damaged document must not be taken for a locked one, or the user would be asked for a
    // password that can't help.
    EXPECT_FALSE(d.PasswordProtected) << c.name;
    TfrmPreviewPdf f;
    // The last index is the file AddFile has just added for this case.
    f.Preview(files.Count() - 1, &d);
    EXPECT_FALSE(f.Active()) << c.name;
    EXPECT_FALSE(f.PasswordPanelShown()) << c.name;
  }
  // The engine then shows the bytes instead.
  const int32_t i = AddFile("broken.pdf", Bytes(broken));
  TPreviewEngine engine;
  TPreviewType kind = ptNone;
  engine.Preview(i, {ptPreview}, kind, {}, nullptr);
  // Only the PDF kind is ruled out here; which other kind the engine picks is left open.
  EXPECT_NE(kind, ptPdf);
}

// Adds the preview window to the file fixture. The tests drive it through Show, then by keys and
// mouse on View(), and read the state back from the frame.
class PdfFrame : public Pdf {
 protected:
  void Show(TfrmPreviewPdf& f, const QByteArray& bytes, const char* name = "doc.pdf") {
    f.resize(700, 600);
    f.show();
    // Leaving a box is a focus change, which only an active window has.
    QApplication::setActiveWindow(&f);
    // The content goes in twice: as a listed file, whose index the frame gets, and as data already
    // loaded.
    TPreviewData d;
    d.Data = Bytes(bytes);
    f.Preview(AddFile(name, Bytes(bytes)), &d);
  }
};

TEST_F(PdfFrame, SelectedTextAgreesWithPdftotext) {
  const QByteArray doc = ThreePages();
  const std::string path = Save(dir, "three.pdf", doc);
  TfrmPreviewPdf f;
  Show(f, doc);
  ASSERT_TRUE(f.Active());
  for (int page = 1; page <= 3; ++page) {
    f.GoToPage(page);
    // Ctrl+A takes in the current page only, so the page is set first and pdftotext is limited to
    // the same one.
    QTest::keyClick(f.View(), Qt::Key_A, Qt::ControlModifier);
    const QString want = QString::fromStdString(testkit::Capture(
        "pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + path + " -"));
    EXPECT_EQ(Collapse(f.SelectedText()).toStdString(), Collapse(want).toStdString()) << page;
    QTest::keyClick(f.View(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Collapse(QApplication::clipboard()->text()), Collapse(want));
  }
}

// The widget position of a character: the centre of its box.
QPoint CharPos(TfrmPreviewPdf& f, int index) {
  const TPdfChar& c = f.View()->Chars()[static_cast<size_t>(index)];
  // Pixels per point, from the A4 width in points, so this works only for documents from WritePdf.
  // Character boxes are measured from the top left, so y needs no flipping here, unlike the link
  // rectangles in the hand-made document.
  const double scale = f.View()->Picture().width() / 595.28;
  return QPoint(static_cast<int>(c.Box.center().x() * scale), static_cast<int>(c.Box.center().y() * scale));
}

TEST_F(PdfFrame, DoubleClickSelectsOneWord) {
  TfrmPreviewPdf f;
  Show(f, ThreePages());
  f.GoToPage(2);
  // The text of the whole page, used to turn a place in the string into an index into Chars().
  const QString text = PdfCharsText(f.View()->Chars(), 0, static_cast<int>(f.View()->Chars().size()) - 1);
  struct Case { const char* at; const char* word; } cases[] = {
      {"well-", "well"}, {"known", "known"}, {"word", "word"}};
  for (const Case& c : cases) {
    // One past the match is the second letter of the word, well inside it. It also turns a failed
    // search, -1, into 0, which the next check rejects.
    const int i = static_cast<int>(text.indexOf(c.at)) + 1;
    ASSERT_GT(i, 0) << c.at;
    QTest::mouseDClick(f.View(), Qt::LeftButton, Qt::NoModifier, CharPos(f, i));
    EXPECT_EQ(f.SelectedText().toStdString(), c.word) << c.at;
  }
  // Ctrl+D leaves one character, the first.
  QTest::keyClick(f.View(), Qt::Key_D, Qt::ControlModifier);
  // Both ends of the selection are inclusive, so 0 and 0 mean one selected character, not none.
  EXPECT_EQ(f.SelectionStart(), 0);
  EXPECT_EQ(f.SelectionEnd(), 0);
  // A drag selects from the first character it passes to the one under it.
  QTest::mousePress(f.View(), Qt::LeftButton, Qt::NoModifier, CharPos(f, 2));
  for (int i : {2, 4, 6}) {
    // A move event has no button of its own, hence NoButton; the LeftButton after it says the
    // button is held down, which makes this a drag.
    QMouseEvent move(QEvent::MouseMove, CharPos(f, i), f.View()->mapToGlobal(CharPos(f, i)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.View(), &move);
  }
  QTest::mouseRelease(f.View(), Qt::LeftButton, Qt::NoModifier, CharPos(f, 6));
  // Characters 2 to 6 with both ends included are five characters, the "well-" of the page.
  EXPECT_EQ(f.SelectedText(), text.mid(2, 5));
  // Moving on after the release selects nothing more.
  QMouseEvent after(QEvent::MouseMove, CharPos(f, 9), f.View()->mapToGlobal(CharPos(f, 9)),
                    Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(f.View(), &after);
  EXPECT_EQ(f.SelectedText(), text.mid(2, 5));
}

TEST_F(PdfFrame, PageAndZoomBoxesClamp) {
  std::vector<QStringList> pages;
  for (int i = 1; i <= 12; ++i) pages.push_back({QString("page %1").arg(i)});
  TfrmPreviewPdf f;
  Show(f, WritePdf(pages, "Twelve"));
  ASSERT_EQ(f.PageCount(), 12);
  // The rows build on each other: the empty entry changes nothing, so it expects page 7 from the
  // row before it.
  struct Typed { const char* text; int page; } typed[] = {{"0", 1}, {"99", 12}, {"7", 7}, {"", 7}};
  for (const Typed& t : typed) {
    // Clicking the page button puts the edit box in its place; Return is expected to swap them
    // back.
    QTest::mouseClick(f.PageButton(), Qt::LeftButton);
    ASSERT_TRUE(f.PageEdit()->isVisible());
    f.PageEdit()->clear();
    QTest::keyClicks(f.PageEdit(), t.text);
    QTest::keyClick(f.PageEdit(), Qt::Key_Minus);  // swallowed
    EXPECT_EQ(f.PageEdit()->text().toStdString(), t.text);
    QTest::keyClick(f.PageEdit(), Qt::Key_Return);
    EXPECT_EQ(f.PageNumber(), t.page) << t.text;
    // The swap back may come a moment after Return, so it is waited for.
    EXPECT_TRUE(WaitFor([&] { return !f.PageEdit()->isVisible() && f.PageButton()->isVisible(); }, 1000)) << t.text;
  }
  // Plain arrows move one page, with Ctrl they go to the first or last, as Home and End do. Left
  // on page 1 stays there.
  struct Key { int from; int key; Qt::KeyboardModifiers mods; int to; } keys[] = {
      {5, Qt::Key_Left, Qt::ControlModifier, 1}, {5, Qt::Key_Right, Qt::ControlModifier, 12},
      {5, Qt::Key_Left, Qt::NoModifier, 4}, {5, Qt::Key_End, Qt::NoModifier, 12},
      {5, Qt::Key_Home, Qt::NoModifier, 1}, {1, Qt::Key_Left, Qt::NoModifier, 1}};
  for (const Key& k : keys) {
    f.GoToPage(k.from);
    QTest::keyClick(f.View(), static_cast<Qt::Key>(k.key), k.mods);
    EXPECT_EQ(f.PageNumber(), k.to) << k.from << " key " << k.key;
  }
  f.GoToPage(1);
  EXPECT_FALSE(f.actFirst->isEnabled());
  EXPECT_FALSE(f.actPrevious->isEnabled());
  EXPECT_TRUE(f.actNext->isEnabled());
  // Zoom: typing 1000 gives 400 %, where zooming in does nothing more.
  QTest::mouseClick(f.ZoomButton(), Qt::LeftButton);
  // Without selecting the old text, the typed digits would be added to it.
  f.ZoomEdit()->selectAll();
  QTest::keyClicks(f.ZoomEdit(), "1000");
  QTest::keyClick(f.ZoomEdit(), Qt::Key_Return);
  EXPECT_DOUBLE_EQ(f.Zoom(), 4.0);
  EXPECT_EQ(f.ZoomButton()->text(), "400%");
  EXPECT_FALSE(f.actZoomIn->isEnabled());
  // Called directly, past the disabled action, to show that the method keeps the limit by itself.
  f.ZoomIn();
  EXPECT_DOUBLE_EQ(f.Zoom(), 4.0);
  f.SetZoom(0.1);
  EXPECT_FALSE(f.actZoomOut->isEnabled());
  QTest::keyClick(f.View(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(f.Zoom(), 0.1);
  QTest::keyClick(f.View(), Qt::Key_Plus, Qt::ControlModifier);
  // From 0.1 the next step is 0.25, the same step PdfZoomIn gives.
  EXPECT_DOUBLE_EQ(f.Zoom(), 0.25);
  QTest::keyClick(f.View(), Qt::Key_1, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(f.Zoom(), 1.0);
  // At zoom 1 a point is 1/72 inch on screen: at 96 dots an inch the page is about 793.7 pixels
  // wide. One pixel is allowed for rounding.
  EXPECT_NEAR(f.View()->Picture().width(), 595.28 * f.logicalDpiX() / 72.0, 1.0);
}

TEST_F(PdfFrame, LinksOpenOnlyWebAddressesAndPagesOfTheDocument) {
  TfrmPreviewPdf f;
  const QByteArray hand = HandPdf();
  const std::string path = Save(dir, "hand.pdf", hand);
  // Checks the handwritten file with another program first, so that a mistake in its offsets isn't
  // put down to the preview.
  ASSERT_TRUE(testkit::Run("qpdf --check " + path + " >/dev/null"));
  Show(f, hand);
  ASSERT_TRUE(f.Active());
  std::vector<QString> opened;
  // Collects the addresses the frame wants opened, so the test can count them.
  f.OnOpenLink = [&](const QString& u) { opened.push_back(u); };
  const double scale = f.View()->Picture().width() / 300.0;
  // Link rectangles in PDF space (origin bottom left, page 200 high).
  const auto at = [&](double x, double y) {
    // PDF heights count from the bottom and widget heights from the top: 110 on a page 200 high is
    // 90 from the top, before scaling.
    return QPoint(static_cast<int>(x * scale), static_cast<int>((200 - y) * scale));
  };
  // Each point lies inside its link's rectangle. The opens column is a running total: the two
  // refused links leave it at 0, the web link makes it 1, and the go-to link only changes the
  // page.
  struct Case { const char* what; QPoint pos; int page; int opens; } cases[] = {
      {"launch", at(160, 110), 1, 0},
      {"remote go-to", at(60, 50), 1, 0},
      {"web", at(60, 110), 1, 1},
      {"go-to", at(255, 110), 2, 1},
  };
  for (const Case& c : cases) {
    // All the links are on page 1, so each case has to start there.
    f.GoToPage(1);
    QTest::mouseClick(f.View(), Qt::LeftButton, Qt::NoModifier, c.pos);
    EXPECT_EQ(f.PageNumber(), c.page) << c.what;
    EXPECT_EQ(static_cast<int>(opened.size()), c.opens) << c.what;
  }
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://example.org/a");
}

TEST_F(PdfFrame, PasswordsAreAskedAndForgotten) {
  const std::string plain = Save(dir, "plain.pdf", ThreePages());
  const std::string locked = dir + "/locked.pdf";
  // The user password is u and the owner password is o, with a 256-bit key.
  ASSERT_TRUE(testkit::Run("qpdf --encrypt u o 256 -- " + plain + " " + locked));
  const std::vector<uint8_t> lockedBytes = testkit::ReadFile(locked);
  const QByteArray lockedQ(reinterpret_cast<const char*>(lockedBytes.data()), static_cast<qsizetype>(lockedBytes.size()));
  const int32_t first = AddFile("locked.pdf", lockedBytes);
  // The reader: protected, nothing but the preview to offer.
  TPreviewData d;
  // Asked for a preview, the reader succeeds with the protected flag set, so that the frame can
  // show its password panel. Asked for a thumbnail alone it fails, having nothing to give.
  EXPECT_TRUE(Read(first, lockedQ, {ptPreview, ptDetails}, d));
  EXPECT_TRUE(d.PasswordProtected);
  EXPECT_TRUE(d.Details.empty());
  EXPECT_FALSE(Read(first, lockedQ, {ptThumbnail}, d));
  EXPECT_TRUE(d.Bitmap.isNull());

  TfrmPreviewPdf f;
  f.resize(700, 600);
  f.show();
  TDetails delivered;
  // Details can't be read while the file is locked; the frame delivers them through this handler
  // once a password has opened it.
  f.OnDetailsReceived = [&](int32_t, const TDetails& det) { delivered = det; };
  // Hands over fresh data each time without the protected flag, so the frame has to find out for
  // itself that the document is locked.
  const auto show = [&](int32_t index) {
    TPreviewData p;
    p.Data = lockedBytes;
    f.Preview(index, &p);
  };
  // The typing is set up before PasswordClick, because that call opens the dialog and waits for
  // it.
  const auto enter = [&](const char* password) {
    dialogkit::WhenShown<TfPreviewPasswordDialog>([] { return PreviewPasswordDialog(); },
                                                  [password](TfPreviewPasswordDialog* dlg) {
                                                    QTest::keyClicks(dlg->edPassword, password);
                                                    QTest::keyClick(dlg->edPassword, Qt::Key_Return);
                                                  });
    f.PasswordClick();
  };
  show(first);
  ASSERT_TRUE(f.PasswordPanelShown());
  // Kept for comparison: a wrong password must change the label, and a file asked about anew must
  // show this first text again.
  const QString asking = f.PasswordLabel();
  enter("wrong");
  EXPECT_TRUE(f.PasswordPanelShown());
  EXPECT_NE(f.PasswordLabel(), asking);
  EXPECT_TRUE(delivered.empty());
  enter("u");
  EXPECT_FALSE(f.PasswordPanelShown());
  EXPECT_EQ(f.PageCount(), 3);
  EXPECT_EQ(Item(delivered, "Pages"), "3");
  // The same file again opens with the remembered password; the reader too.
  show(first);
  EXPECT_FALSE(f.PasswordPanelShown());
  // A new reader gets the details now, so the password accepted in the frame is remembered
  // somewhere both of them use.
  EXPECT_TRUE(Read(first, lockedQ, {ptDetails}, d));
  EXPECT_EQ(Item(d.Details, "Pages"), "3");
  // Another file forgets it, and the first asks anew.
  const int32_t second = AddFile("other.pdf", lockedBytes);
  // The bytes are the same and the old password would fit, yet it must be asked for: the memory
  // belongs to one file, not to its content.
  show(second);
  EXPECT_TRUE(f.PasswordPanelShown());
  EXPECT_EQ(f.PasswordLabel(), asking);
  // Only one file is remembered at a time, so showing the second has dropped the first one's
  // password.
  show(first);
  EXPECT_TRUE(f.PasswordPanelShown());
  EXPECT_EQ(f.PasswordLabel(), asking);
  // The owner password opens it as well.
  enter("o");
  EXPECT_FALSE(f.PasswordPanelShown());
}

// Saves a picture of the widget and returns whether at least three colours were found in it; an
// empty window in one flat colour fails.
bool SaveShot(QWidget* w, const char* name) {
  // Lets pending layout and painting happen before the picture is taken.
  QApplication::processEvents();
  const QString dir = QString::fromUtf8(QM_FIXTURE_CACHE) + "/screenshots";
  QDir().mkpath(dir);
  const QImage img = w->grab().toImage();
  img.save(dir + "/" + name + ".png");
  std::set<QRgb> colours;
  // Looks at every third pixel in both directions and stops as soon as three colours are found.
  for (int y = 0; y < img.height() && colours.size() < 3; y += 3)
    for (int x = 0; x < img.width() && colours.size() < 3; x += 3) colours.insert(img.pixel(x, y));
  return colours.size() >= 3;
}

// Pictures for a person to look at (see the multimedia test's): a page with
// a selection, the password panel and the first pages as thumbnails.
TEST_F(PdfFrame, Screenshots) {
  {
    TfrmPreviewPdf f;
    Show(f, ThreePages());
    f.SetZoom(1.0);
    f.SetSelection(0, 12);
    EXPECT_TRUE(SaveShot(&f, "pdf_page_selection"));
  }
  {
    const std::string plain = Save(dir, "plain.pdf", ThreePages());
    ASSERT_TRUE(testkit::Run("qpdf --encrypt u o 256 -- " + plain + " " + dir + "/locked.pdf"));
    TfrmPreviewPdf f;
    const std::vector<uint8_t> b = testkit::ReadFile(dir + "/locked.pdf");
    f.resize(700, 600);
    f.show();
    TPreviewData d;
    d.Data = b;
    f.Preview(AddFile("locked.pdf", b), &d);
    ASSERT_TRUE(f.PasswordPanelShown());
    EXPECT_TRUE(SaveShot(&f, "pdf_password_panel"));
  }
  // Two cells of 120 pixels with a gap of 10 before, between and after them: 270 wide, with the
  // cells starting at x 10 and 140.
  QImage sheet(2 * 130 + 10, 140, QImage::Format_RGB32);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  int x = 10;
  for (const QByteArray& doc : {ThreePages(), HandPdf()}) {
    TPreviewData d;
    Read(AddFile("t.pdf", Bytes(doc)), doc, {ptThumbnail}, d);
    // Centres each thumbnail in its cell: the 120 by 80 one is moved down by 20, so its top is at
    // 30.
    p.drawImage(x + (120 - d.Bitmap.width()) / 2, 10 + (120 - d.Bitmap.height()) / 2, d.Bitmap);
    p.setPen(Qt::lightGray);
    p.drawRect(x + (120 - d.Bitmap.width()) / 2, 10 + (120 - d.Bitmap.height()) / 2, d.Bitmap.width(), d.Bitmap.height());
    x += 130;
  }
  // The painter must let go of the sheet before it is turned into a pixmap.
  p.end();
  QLabel l;
  l.setPixmap(QPixmap::fromImage(sheet));
  l.resize(sheet.size());
  l.show();
  EXPECT_TRUE(SaveShot(&l, "pdf_thumbnails"));
}

}  // namespace

#else

// Without Poppler the PDF tests aren't compiled at all, so this one fails on purpose to keep a
// build without the preview from passing unnoticed.
TEST(Pdf, BuiltWithPoppler) { FAIL() << "this build has no PDF preview: Poppler's Qt 6 binding was not found"; }
#endif

namespace qmt_pdf_test {


}  // namespace qmt_pdf_test
