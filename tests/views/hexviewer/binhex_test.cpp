// The hex/text viewer: sources and the buffer window, characters and lines,
// drawing and scrolling, selection, keys, mouse, clipboard, go-to, menus and
// hover hints.
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>
#include "views/hexviewer/ATBinHex.h"

namespace qmt_binhex_test {

namespace {

// A viewer on an owner-supplied buffer, the way the program's owners use it.
struct BufViewer {
  std::vector<uint8_t> data;
  std::function<uint8_t(int64_t)> gen;  // bytes past `data`, when set
  std::vector<std::pair<int64_t, int32_t>> requests;
  int32_t deliverAtMost = -1;  // an owner that delivers fewer bytes
  TATBinHex v;

  BufViewer() {
    v.resize(900, 600);
    v.show();
    v.OnReadBuffer = [this](uint8_t* dest, int32_t count, int32_t& read, int64_t pos) {
      requests.push_back({pos, count});
      int32_t n = count;
      if (deliverAtMost >= 0) n = std::min(n, deliverAtMost);
      for (int32_t i = 0; i < n; ++i) {
        const int64_t p = pos + i;
        dest[i] = p < static_cast<int64_t>(data.size()) ? data[static_cast<size_t>(p)] : (gen ? gen(p) : 0);
      }
      read = n;
      return true;
    };
    Settle();
  }
  bool Open(int64_t size) {
    requests.clear();
    bool ok = v.OpenBuf(size);
    Settle();
    return ok;
  }
  bool OpenBytes(const std::vector<uint8_t>& bytes) {
    data = bytes;
    return Open(static_cast<int64_t>(bytes.size()));
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      QTest::qWait(5);
    }
  }
  QWidget* S() { return v.Surface(); }
  // A double click as a person makes it: press, release, double click, release.
  // Clicks in one run as the platform delivers them (press, release, double
  // click, release, press, release ...); the events carry their own times,
  // 10 ms apart, however slowly the test machine delivers them.
  void MultiClick(QPoint pt, int clicks) {
    static quint64 clock = 1000000;
    clock += 100000;
    for (int i = 0; i < clicks; ++i) {
      const QEvent::Type down = i == 1 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress;
      QMouseEvent press(down, QPointF(pt), S()->mapToGlobal(QPointF(pt)), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      press.setTimestamp(clock += 10);
      QApplication::sendEvent(S(), &press);
      QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pt), S()->mapToGlobal(QPointF(pt)),
                          Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
      release.setTimestamp(clock += 10);
      QApplication::sendEvent(S(), &release);
    }
  }
  void DoubleClick(QPoint pt) { MultiClick(pt, 2); }
  // The surface point of a character of the text column (hex mode).
  QPoint TextPoint(int row, int charIndex) {
    const TStrPosRecord& e = v.Strings().Entry(row);
    const qreal cell = v.FontWidthDigits() > 0 ? QFontMetricsF(v.FontOEM()).horizontalAdvance('W') + 1 : 8;
    return QPoint(static_cast<int>(e.Pnt.x() + cell * charIndex + cell / 2), static_cast<int>(e.Pnt.y() + 3));
  }
};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

QRgb PixelAt(const QImage& img, qreal x, qreal y) {
  const qreal s = img.devicePixelRatio();
  return img.pixel(static_cast<int>(x * s), static_cast<int>(y * s));
}

}  // namespace

// ---- Sources and the buffer window ----------------------------------------------

TEST(ViewerSource, EmptyBufferOpensEmpty) {
  BufViewer b;
  EXPECT_TRUE(b.Open(0));
  ASSERT_FALSE(b.requests.empty());
  EXPECT_EQ(b.requests.front(), (std::pair<int64_t, int32_t>(0, 0)));
  EXPECT_EQ(b.v.HexOffsetLen(), 0);
  EXPECT_TRUE(b.S()->isHidden());
  EXPECT_TRUE(b.v.VScrollBar()->isHidden());
  EXPECT_TRUE(b.v.HScrollBar()->isHidden());
}

TEST(ViewerSource, BufferWithoutCallbackOpensNothing) {
  TATBinHex v;
  EXPECT_TRUE(v.OpenBuf(100));
  EXPECT_EQ(v.FileSourceType(), vfSrcNone);
}

TEST(ViewerSource, WindowIsZeroFilledPastWhatTheOwnerDelivered) {
  BufViewer b;
  b.data = std::vector<uint8_t>(5000, 0xAB);
  b.deliverAtMost = 1000;
  ASSERT_TRUE(b.Open(5000));
  const auto& w = b.v.WindowBytes();
  ASSERT_EQ(w.size(), 180000u);
  EXPECT_EQ(w[999], 0xAB);
  EXPECT_EQ(w[1000], 0);
  EXPECT_EQ(w[4999], 0);
  // A request is never larger than what is left of the data.
  for (auto& r : b.requests) EXPECT_LE(r.first + r.second, 5000);
}

// What the owner marks as not read is known by position, joined where marks
// touch or overlap, and forgotten when another window is loaded.
TEST(ViewerSource, UnreadMarksAreJoinedAndForgottenWithTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> marks;
    std::vector<int64_t> unread, read;
  } cases[] = {
      {"one run", {{100, 200}}, {100, 199}, {99, 200}},
      {"touching runs", {{300, 400}, {100, 200}, {200, 300}}, {100, 250, 399}, {99, 400}},
      {"overlapping and inside", {{100, 300}, {150, 200}, {250, 500}}, {100, 299, 499}, {99, 500}},
      {"apart", {{100, 101}, {103, 104}}, {100, 103}, {101, 102, 104}},
      {"empty and negative", {{50, 50}, {-10, 5}}, {0, 4}, {5, 50}},
  };
  for (const Case& c : cases) {
    BufViewer b;
    b.data = std::vector<uint8_t>(1000000, 0x11);
    bool marked = false;
    auto read = b.v.OnReadBuffer;
    b.v.OnReadBuffer = [&](uint8_t* dest, int32_t count, int32_t& got, int64_t pos) {
      const bool ok = read(dest, count, got, pos);
      if (!marked)
        for (const auto& [from, to] : c.marks) b.v.MarkUnread(from, to);
      marked = true;
      return ok;
    };
    ASSERT_TRUE(b.Open(1000000)) << c.name;
    for (int64_t p : c.unread) EXPECT_TRUE(b.v.IsUnread(p)) << c.name << " " << p;
    for (int64_t p : c.read) EXPECT_FALSE(b.v.IsUnread(p)) << c.name << " " << p;
    // A window far away is read afresh: the old marks are gone.
    b.v.GoToByte(900000, true);
    b.Settle();
    ASSERT_GT(b.v.BufferPos(), 0) << c.name;
    for (int64_t p : c.unread) EXPECT_FALSE(b.v.IsUnread(p)) << c.name << " " << p;
  }
}

TEST(ViewerSource, FileWindowIsZeroFilledPastTheEnd) {
  QTemporaryDir dir;
  const QString path = dir.filePath("small.bin");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'x'));
  }
  TATBinHex v;
  v.resize(800, 500);
  ASSERT_TRUE(v.Open(path));
  EXPECT_EQ(v.FileSize(), 100);
  EXPECT_TRUE(v.FileReadOK());
  EXPECT_EQ(v.WindowBytes()[99], 'x');
  EXPECT_EQ(v.WindowBytes()[100], 0);
  EXPECT_EQ(v.WindowBytes().back(), 0);
  // The same name again keeps the view.
  v.SetSelection(10, 5);
  EXPECT_TRUE(v.Open(path));
  EXPECT_EQ(v.SelStart(), 10);
  EXPECT_FALSE(v.Open(dir.filePath("missing.bin")));
  EXPECT_EQ(v.FileSize(), 0);
}

TEST(ViewerSource, StreamSourceAndSameStream) {
  QByteArray bytes("hello, stream");
  QBuffer stream(&bytes);
  stream.open(QIODevice::ReadOnly);
  TATBinHex v;
  ASSERT_TRUE(v.OpenStream(&stream));
  EXPECT_EQ(v.FileSize(), bytes.size());
  EXPECT_EQ(v.GetCharAt(0, true), 'h');
  v.SetSelection(1, 2);
  EXPECT_TRUE(v.OpenStream(&stream));
  EXPECT_EQ(v.SelStart(), 1);
  v.Close();
  EXPECT_EQ(v.FileSourceType(), vfSrcNone);
  // After closing, the same stream opens again.
  EXPECT_TRUE(v.OpenStream(&stream));
  EXPECT_EQ(v.SelStart(), -1);
}

TEST(ViewerSource, SparseFourGiBFileScrollsWithoutLoadingIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("sparse.img");
  const int64_t size = int64_t{4} << 30;
  {
    int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const char tail[] = "TAIL";
    ASSERT_EQ(::pwrite(fd, tail, 4, size - 4), 4);
    ::close(fd);
  }
  TATBinHex v;
  v.resize(900, 600);
  v.show();
  ASSERT_TRUE(v.Open(path));
  QTest::qWait(20);
  EXPECT_EQ(v.FileSize(), size);
  EXPECT_EQ(v.HexOffsetLen(), 10);
  EXPECT_EQ(v.BufferAllocSize(), 180000);
  ASSERT_TRUE(v.VScrollBar()->isVisible());
  EXPECT_EQ(v.VScrollBar()->maximum() + v.VScrollBar()->pageStep(), 10000);
  v.GoToByte(size - 1, true);
  EXPECT_TRUE(v.ViewAtEnd());
  EXPECT_GE(v.BufferPos(), size - 180000);
  EXPECT_EQ(v.GetCharAt(size - 4, true), 'T');
  EXPECT_EQ(v.GetCharAt(size - 1, true), 'L');
  EXPECT_EQ(v.VScrollBar()->value(), v.VScrollBar()->maximum());
  // Dragging the bar to the middle lands in the middle of the data.
  v.VScrollBar()->setValue(v.VScrollBar()->maximum() / 2);
  EXPECT_NEAR(static_cast<double>(v.ViewPos()) / size, 0.5, 0.01);
  EXPECT_EQ(v.WindowBytes().size(), 180000u);
}

TEST(ViewerSource, OffsetColumnWidth) {
  struct Case { int64_t size; int digits; } cases[] = {
      {1, 8}, {100000000, 8}, {int64_t{5000000000}, 10}, {int64_t{1} << 40, 12}};
  for (auto c : cases) {
    BufViewer b;
    ASSERT_TRUE(b.Open(c.size));
    EXPECT_EQ(b.v.HexOffsetLen(), c.digits) << c.size;
  }
}

TEST(ViewerSource, SectorLinesNeedAKilobyteOfData) {
  BufViewer b;
  b.v.SetBytesPerSector(512);
  b.Open(1000);
  EXPECT_EQ(b.v.LinesPerSector(), 0);
  b.v.SetBytesPerSector(512);
  b.data = Pattern(2048);
  b.Open(2048);
  EXPECT_EQ(b.v.LinesPerSector(), 32);
  b.v.SetBytesPerSector(520);
  EXPECT_EQ(b.v.LinesPerSector(), 0);
}

TEST(ViewerSource, Utf16SizesAndByteOrderDetection) {
  BufViewer b;
  b.v.SetTextEncoding(vEncUnicodeLE);
  b.OpenBytes({0x41, 0x00, 0x42});
  EXPECT_EQ(b.v.LastCharPos(), 2);
  EXPECT_FALSE(b.v.IsEmptyData());
  // A lone byte is half a unit, not nothing.
  b.OpenBytes({0x41});
  EXPECT_FALSE(b.v.IsEmptyData());
  EXPECT_EQ(b.v.LastCharPos(), 0);
  EXPECT_EQ(b.v.GetCharAt(0, false), u'\uFFFD');
  b.OpenBytes({});
  EXPECT_TRUE(b.v.IsEmptyData());

  b.OpenBytes({0xFE, 0xFF, 0x00, 0x41});
  EXPECT_EQ(b.v.FileUnicodeFormat(), vbUnicodeFmtBE);
  EXPECT_EQ(b.v.GetCharAt(2, false), u'A');
  // The owner also sees the 2-byte look at the start.
  EXPECT_EQ(b.requests.back(), (std::pair<int64_t, int32_t>(0, 2)));
  b.OpenBytes({0x41, 0x00, 0x42, 0x00});
  EXPECT_EQ(b.v.FileUnicodeFormat(), vbUnicodeFmtLE);
  EXPECT_EQ(b.v.GetCharAt(2, false), u'B');
}

TEST(ViewerSource, ModeChangeResetsViewAndSelection) {
  BufViewer b;
  b.data = Pattern(100000);
  b.Open(100000);
  b.v.GoToByte(50000, true);
  b.v.SetSelection(50010, 4);
  ASSERT_GT(b.v.ViewPos(), 0);
  b.v.SetMode(vbmodeBinary);
  EXPECT_EQ(b.v.ViewPos(), 0);
  EXPECT_EQ(b.v.SelStart(), -1);
  EXPECT_EQ(b.v.FileSize(), 100000);
}

// ---- Characters and lines -----------------------------------------------------------

TEST(ViewerChars, DisplayFormsPerMode) {
  BufViewer b;
  b.OpenBytes({'A', 9, 10, 13, 0x98, 0x80, 0x05});
  EXPECT_EQ(b.v.GetCharAt(0, true), u'A');
  EXPECT_EQ(b.v.GetCharAt(1, true), u'.');
  EXPECT_EQ(b.v.GetCharAt(2, true), u'.');
  EXPECT_EQ(b.v.GetCharAt(4, true), u'.');   // 152 is blanked outside the text modes
  EXPECT_EQ(b.v.GetCharAt(5, false), 0x80);  // ANSI shows the byte itself
  EXPECT_EQ(b.v.GetCharAt(6, true), u'.');
  EXPECT_EQ(b.v.GetCharAt(7, true), 0);      // past the end
  b.v.SetMode(vbmodeText);
  EXPECT_EQ(b.v.GetCharAt(1, true), 9);
  EXPECT_EQ(b.v.GetCharAt(2, true), 10);
  EXPECT_EQ(b.v.GetCharAt(3, true), 13);
  EXPECT_EQ(b.v.GetCharAt(4, true), 0x98);
  b.v.SetTextEncoding(vEncCyrWin);
  EXPECT_EQ(b.v.GetCharAt(5, false), 0x0402);
  b.v.SetTextEncoding(vEncUnicode8);
  b.OpenBytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC});
  EXPECT_EQ(b.v.GetCharAt(0, false), 0xE9);
  EXPECT_EQ(b.v.GetCharAt(2, false), u' ');  // three-byte sequences do not show
}

TEST(ViewerChars, Utf7RunsAreDecodedAndRefreshedWithTheWindow) {
  BufViewer b;
  b.v.SetMode(vbmodeText);
  b.v.SetTextEncoding(vEncUnicode7);
  b.OpenBytes({'a', 'b', 'c'});
  EXPECT_EQ(b.v.GetCharAt(0, false), u'a');
  EXPECT_EQ(b.v.GetCharAt(2, false), u'c');  // the data's last byte is read too
}

TEST(ViewerChars, TextLinesEndAtCrLfAndLf) {
  BufViewer b;
  b.v.SetMode(vbmodeText);
  const char* text = "ab\r\ncd\nef";
  b.OpenBytes(std::vector<uint8_t>(text, text + std::strlen(text)));
  QString line;
  EXPECT_EQ(b.v.NextLineStart(0, &line), 4);
  EXPECT_EQ(line, "ab");
  EXPECT_EQ(b.v.NextLineStart(4, &line), 7);
  EXPECT_EQ(line, "cd");
  EXPECT_EQ(b.v.NextLineStart(7, &line), -1);
  EXPECT_EQ(line, "ef");
  EXPECT_EQ(b.v.NextLineStart(-1), -1);
  ASSERT_EQ(b.v.Strings().Count(), 3);
  EXPECT_TRUE(b.v.ViewAtEnd());
}

// ---- Drawing, widths and scroll bars -------------------------------------------------

TEST(ViewerDraw, WidthSettersClamp) {
  TATBinHex v;
  v.SetTextWidthHex(10);
  EXPECT_EQ(v.TextWidthHex(), 8);
  v.SetTextWidthHex(1);
  EXPECT_EQ(v.TextWidthHex(), 2);
  v.SetTextWidthHex(16);
  v.SetMaxLengths(vbmodeHex, 6);
  EXPECT_EQ(v.TextWidthHex(), 4);
  v.SetTextWidth(5000);
  EXPECT_EQ(v.TextWidth(), 300);
  v.SetTextTabSize(40);
  EXPECT_EQ(v.TextTabSize(), 16);
  v.SetMaxClipboardDataSizeMb(1);
  EXPECT_EQ(v.MaxClipboardDataSizeMb(), 8);
}

TEST(ViewerDraw, RowEndingMidwayShowsOnlyItsBytesAndNoLastSectorLine) {
  BufViewer b;
  b.v.SetBytesPerSector(512);
  b.data = Pattern(1030);
  b.Open(1030);
  ASSERT_EQ(b.v.LinesPerSector(), 32);
  const TStrPositions& s = b.v.Strings();
  // 64 full rows and one of 6 bytes.
  ASSERT_GE(s.Count(), 30);
  const QImage& img = b.v.PageBitmap();
  const qreal fh = b.v.FontHeight();
  const QRgb lines = QColor::fromRgba(b.v.TextColorLines).rgba();
  // Under row 31 (counted from 0 at the data's start) the sector line runs;
  // the page starts at row 20 for it to be in sight.
  b.v.GoToLine(20, true);
  ASSERT_EQ(b.v.TopLine(), 20);
  EXPECT_EQ(PixelAt(b.v.PageBitmap(), 1, 12 * fh - 1), lines);
  EXPECT_NE(PixelAt(b.v.PageBitmap(), 1, 11 * fh - 1), lines);
  (void)img;
  // Scroll to the end: the last row holds 6 characters and has no line under it.
  b.v.GoToByte(1029, true);
  const TStrPositions& e = b.v.Strings();
  const TStrPosRecord& last = e.Entry(e.Count() - 1);
  EXPECT_EQ(last.Pos, 1024);
  EXPECT_EQ(last.Str.size(), 6);
  EXPECT_NE(PixelAt(b.v.PageBitmap(), 1, (e.Count()) * fh - 1), lines);
}

TEST(ViewerDraw, SectorLinesFollowTheDataNotThePage) {
  BufViewer b;
  b.v.SetBytesPerSector(512);
  b.data = Pattern(64 * 1024);
  b.Open(64 * 1024);
  b.v.GoToLine(10, true);  // page starts at row 10: the line runs under page row 21
  ASSERT_EQ(b.v.TopLine(), 10);
  const qreal fh = b.v.FontHeight();
  const QRgb lines = QColor::fromRgba(b.v.TextColorLines).rgba();
  EXPECT_EQ(PixelAt(b.v.PageBitmap(), 1, 22 * fh - 1), lines);
  EXPECT_NE(PixelAt(b.v.PageBitmap(), 1, 21 * fh - 1), lines);
}

// A stream of one byte (or any odd length) read as UTF-16 ends in half a
// unit: its byte is drawn in the hex cells and a replacement character
// stands for it in the text, in both byte orders and both hex layouts.
TEST(ViewerDraw, Utf16OddLastByteIsDrawn) {
  const struct {
    TATBinHexMode mode;
    TATEncoding enc;
    std::vector<uint8_t> bytes;
    std::u16string text;
  } cases[] = {
      {vbmodeHex, vEncUnicodeLE, {0x41}, u"\uFFFD"},
      {vbmodeHex, vEncUnicodeBE, {0x41}, u"\uFFFD"},
      {vbmodeHex, vEncUnicodeLE, {'H', 0, 0x69}, u"H\uFFFD"},
      {vbmodeUHex, vEncUnicodeLE, {0x41}, u"\uFFFD"},
      {vbmodeUHex, vEncUnicodeLE, {'H', 0, 0x69}, u"H\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.mode)) + "/" + std::to_string(c.bytes.size()));
    BufViewer b;
    b.v.SetMode(c.mode);
    b.v.SetTextEncoding(c.enc);
    // Stale bytes past the data must not complete the last unit.
    b.gen = [](int64_t) { return uint8_t{0x42}; };
    b.OpenBytes(c.bytes);
    ASSERT_GE(b.v.Strings().Count(), 1);
    EXPECT_EQ(b.v.Strings().Entry(0).Str, QString::fromStdU16String(c.text));
    // The last byte's hex digits are drawn: the hex area is not blank there.
    const QImage& img = b.v.PageBitmap();
    const qreal D = b.v.FontWidthDigits();
    const qreal hx = 2 + (b.v.HexOffsetLen() + 1) * D;
    const qreal step = c.mode == vbmodeHex ? 3 * D : 5 * D;
    const int64_t cell = c.mode == vbmodeHex ? int64_t(c.bytes.size()) - 1 : (int64_t(c.bytes.size()) - 1) / 2;
    const QRgb back = QColor::fromRgba(b.v.TextColorHexBack).rgba();
    bool inked = false;
    for (int x = int(hx + D + cell * step); x < int(hx + D + cell * step + 2 * D); ++x)
      for (int y = 0; y < int(b.v.FontHeight()); ++y) inked = inked || PixelAt(img, x, y) != back;
    EXPECT_TRUE(inked);
  }
}

TEST(ViewerDraw, Utf16InHexModeHasHalfTheTextCells) {
  BufViewer b;
  b.v.SetTextEncoding(vEncUnicodeLE);
  std::vector<uint8_t> d;
  for (char c : std::string("ABCDEFGHIJKLMNOP")) { d.push_back(static_cast<uint8_t>(c)); d.push_back(0); }
  b.OpenBytes(d);
  ASSERT_GE(b.v.Strings().Count(), 2);
  EXPECT_EQ(b.v.Strings().Entry(0).Str, "ABCDEFGH");
  EXPECT_EQ(b.v.Strings().Entry(1).Str, "IJKLMNOP");
  // Both bytes of a unit are selected together: select the unit at 2 and
  // both of its hex cells carry the selection colour.
  b.v.SetSelection(2, 2);
  const QImage& img = b.v.PageBitmap();
  const qreal D = b.v.FontWidthDigits();
  const qreal hx = 2 + (b.v.HexOffsetLen() + 1) * D;
  const QRgb sel = QColor::fromRgba(b.v.ColorSelectedTextBack).rgba();
  const qreal y = b.v.FontHeight() / 2;
  // Sampled in the gap before each cell, which a selected cell fills.
  auto gap = [&](int i) { return hx + D + i * 3 * D - 0.25 * D; };
  EXPECT_NE(PixelAt(img, gap(1), y), sel);
  EXPECT_EQ(PixelAt(img, gap(2), y), sel);
  EXPECT_EQ(PixelAt(img, gap(3), y), sel);
  EXPECT_NE(PixelAt(img, gap(4), y), sel);
}

TEST(ViewerDraw, VerticalBarOnlyWhenNeededAndCapped) {
  BufViewer b;
  b.data = Pattern(160);
  b.Open(160);  // 10 rows
  EXPECT_TRUE(b.v.VScrollBar()->isHidden());
  b.data.clear();
  b.Open(16 * 1000000);  // a million rows
  ASSERT_TRUE(b.v.VScrollBar()->isVisible());
  EXPECT_EQ(b.v.VScrollBar()->maximum() + b.v.VScrollBar()->pageStep(), 10000);
}

TEST(ViewerDraw, HitMapOutsideTheText) {
  BufViewer b;
  b.data = Pattern(100);
  b.Open(100);
  const TStrPositions& s = b.v.Strings();
  ASSERT_EQ(s.Count(), 7);
  const TStrPosRecord& row2 = s.Entry(2);
  // Left of a row's text: the row's first position.
  EXPECT_EQ(b.v.PosFromPoint(row2.Pnt.x() - 30, row2.Pnt.y() + 2, false), 32);
  EXPECT_EQ(b.v.PosFromPoint(row2.Pnt.x() - 30, row2.Pnt.y() + 2, true), -1);
  // Below the last row: the position after the last row's text.
  EXPECT_EQ(b.v.PosFromPoint(row2.Pnt.x() + 5, 7 * b.v.FontHeight() + 50, false), 100);
  EXPECT_EQ(b.v.PosFromPoint(row2.Pnt.x() + 5, 7 * b.v.FontHeight() + 50, true), -1);
}

// ---- Selection, keys, mouse -------------------------------------------------------

TEST(ViewerSelection, ShiftArrowsGrowAndFlip) {
  BufViewer b;
  b.data = Pattern(1000);
  b.Open(1000);
  b.v.SetSelection(10, 1);
  for (int i = 0; i < 4; ++i) QTest::keyClick(b.S(), Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(b.v.SelStart(), 10);
  EXPECT_EQ(b.v.SelLength(), 5);

  b.v.SetSelection(20, 1);
  QTest::keyClick(b.S(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(b.v.SelLength(), 0);
  EXPECT_EQ(b.v.SelStart(), 20);
  // The cursor is now the start: Shift+Left grows the selection backwards.
  QTest::keyClick(b.S(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(b.v.SelStart(), 19);
  EXPECT_EQ(b.v.SelLength(), 1);
}

TEST(ViewerSelection, CtrlKeysSelectAllAndNone) {
  BufViewer b;
  b.data = Pattern(1000);
  b.Open(1000);
  int changes = 0;
  b.v.OnSelectionChange = [&] { ++changes; };
  QTest::keyClick(b.S(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(b.v.SelStart(), 0);
  EXPECT_EQ(b.v.SelLength(), 1000);
  QTest::keyClick(b.S(), Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(b.v.SelStart(), -1);
  EXPECT_GE(changes, 2);
  // Invalid selections are refused without an event.
  changes = 0;
  b.v.SetSelection(-1, 3);
  b.v.SetSelection(1000, 1);
  b.v.SetSelection(5, -1);
  EXPECT_EQ(changes, 0);
  b.v.SetSelection(990, 100);  // cut at the end
  EXPECT_EQ(b.v.SelLength(), 10);
}

TEST(ViewerSelection, DoubleClickSelectsAroundTheBlankBeforeIt) {
  BufViewer b;
  b.OpenBytes({'a', 'b', ' ', 'c', 'd'});
  b.DoubleClick(b.TextPoint(0, 3));
  EXPECT_EQ(b.v.SelStart(), 0);
  EXPECT_EQ(b.v.SelLength(), 5);
}

TEST(ViewerSelection, ClickRunsSelectWordThenLine) {
  BufViewer b;
  const std::string t = "one two\nthree";
  b.OpenBytes(std::vector<uint8_t>(t.begin(), t.end()));
  const QPoint pt = b.TextPoint(0, 6);  // double clicks act one byte before the pointer
  b.MultiClick(pt, 2);
  EXPECT_EQ(b.v.SelStart(), 4);
  EXPECT_EQ(b.v.SelLength(), 3);
  b.MultiClick(pt, 3);
  EXPECT_EQ(b.v.SelStart(), 0);
  EXPECT_EQ(b.v.SelLength(), 7);
  // A single click clears the selection.
  b.MultiClick(pt, 1);
  EXPECT_EQ(b.v.SelStart(), -1);
}

TEST(ViewerSelection, DoubleClickStopsAtPunctuation) {
  BufViewer b;
  const std::string t = "xx,hello world";
  b.OpenBytes(std::vector<uint8_t>(t.begin(), t.end()));
  b.DoubleClick(b.TextPoint(0, 6));
  EXPECT_EQ(b.v.SelStart(), 3);
  EXPECT_EQ(b.v.SelLength(), 5);
}

TEST(ViewerSelection, DragAndShiftClick) {
  BufViewer b;
  b.data = Pattern(256);
  b.Open(256);
  QTest::mousePress(b.S(), Qt::LeftButton, Qt::NoModifier, b.TextPoint(1, 2));
  QMouseEvent move(QEvent::MouseMove, QPointF(b.TextPoint(2, 5)), b.S()->mapToGlobal(QPointF(b.TextPoint(2, 5))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(b.S(), &move);
  QTest::mouseRelease(b.S(), Qt::LeftButton, Qt::NoModifier, b.TextPoint(2, 5));
  EXPECT_EQ(b.v.SelStart(), 18);
  EXPECT_EQ(b.v.SelLength(), 37 - 18);
  QTest::mouseClick(b.S(), Qt::LeftButton, Qt::ShiftModifier, b.TextPoint(0, 4));
  EXPECT_EQ(b.v.SelStart(), 4);
  EXPECT_EQ(b.v.SelLength(), 18 - 4);
}

// ---- Clipboard --------------------------------------------------------------------

TEST(ViewerClipboard, CopyAsHexAndAsText) {
  BufViewer b;
  b.OpenBytes({0x00, 0x0A, 0xFF});
  b.v.SelectAll();
  b.v.CopyToClipboard(true);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "00 0A FF");
  b.v.CopyToClipboard(false);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf16(u" \n\u00FF"));
  // The keys: Ctrl+C text, Ctrl+Shift+C hex.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(b.S(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "00 0A FF");
  QTest::keyClick(b.S(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf16(u" \n\u00FF"));
}

TEST(ViewerClipboard, Utf16AndEncodedText) {
  BufViewer b;
  b.v.SetTextEncoding(vEncUnicodeLE);
  b.OpenBytes({'H', 0, 0, 0, 'i', 0});
  b.v.SelectAll();
  b.v.CopyToClipboard(false);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "H i");
  EXPECT_EQ(b.v.SelTextW(), QString::fromUtf16(u"H\0i", 3));
  b.v.SetTextEncoding(vEncCyrKOI8R);
  b.OpenBytes({0xC1, 0x41});
  b.v.SelectAll();
  b.v.CopyToClipboard(false);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf16(u"\u0430A"));
}

// Bytes the owner marks as not read are copied as marks, never as the zeros
// it filled in: "??" in hex, U+FFFD in text, for a one-byte encoding byte by
// byte and for UTF-16 every character with a lost byte. The owner marks as
// it serves each read, the copy's own included.
TEST(ViewerClipboard, UnreadBytesAreCopiedAsMarks) {
  const QChar lost(0xFFFD);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    TATEncoding encoding;
    std::pair<int64_t, int64_t> unread;
    int64_t selStart, selLength;
    QString hex, text;
  } cases[] = {
      {"one-byte text", {'A', 'B', 0, 0, 'E', 'F'}, vEncANSI, {2, 4}, 0, 6, "41 42 ?? ?? 45 46",
       QStringLiteral("AB") + lost + lost + QStringLiteral("EF")},
      {"a selection that starts inside the lost run", {'A', 'B', 0, 0, 'E', 'F'}, vEncANSI, {2, 4}, 3, 3,
       "?? 45 46", lost + QStringLiteral("EF")},
      {"read zeros stay blanks", {'A', 0, 0, 'D'}, vEncANSI, {3, 3}, 0, 4, "41 00 00 44", "A  D"},
      {"UTF-16 with the high byte of one character lost", {'A', 0, 'B', 0, 'C', 0}, vEncUnicodeLE, {3, 4}, 0, 6,
       "41 00 42 ?? 43 00", QStringLiteral("A") + lost + QStringLiteral("C")},
      {"UTF-16 with a run across two characters", {'A', 0, 'B', 0, 'C', 0, 'D', 0}, vEncUnicodeLE, {3, 5}, 0, 8,
       "41 00 42 ?? ?? 00 44 00", QStringLiteral("A") + lost + lost + QStringLiteral("D")},
  };
  QClipboard* clip = QGuiApplication::clipboard();
  for (const Case& c : cases) {
    BufViewer b;
    b.v.SetTextEncoding(c.encoding);
    auto read = b.v.OnReadBuffer;
    b.v.OnReadBuffer = [&](uint8_t* dest, int32_t count, int32_t& got, int64_t pos) {
      const bool ok = read(dest, count, got, pos);
      b.v.MarkUnread(std::max(pos, c.unread.first), std::min(pos + count, c.unread.second));
      return ok;
    };
    ASSERT_TRUE(b.OpenBytes(c.bytes)) << c.what;
    b.v.SetSelection(c.selStart, c.selLength);
    b.v.CopyToClipboard(true);
    EXPECT_EQ(clip->text(), c.hex) << c.what;
    b.v.CopyToClipboard(false);
    EXPECT_EQ(clip->text(), c.text) << c.what;
  }
}

TEST(ViewerClipboard, LargeSelectionIsCutAtTheLimit) {
  BufViewer b;
  b.gen = [](int64_t p) { return static_cast<uint8_t>('a' + p % 26); };
  b.Open(20 << 20);
  b.v.SelectAll();
  EXPECT_EQ(b.v.SelLength(), 20 << 20);
  EXPECT_EQ(b.v.SelectionBytes().size(), 16 << 20);
  b.v.CopyToClipboard(false);
  EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 16 << 20);
}

TEST(ViewerClipboard, NothingSelectedCopiesEmpty) {
  BufViewer b;
  b.OpenBytes({1, 2, 3});
  QGuiApplication::clipboard()->setText("before");
  b.v.CopyToClipboard(true);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

// ---- Go-to ----------------------------------------------------------------------------

TEST(ViewerGoTo, SectorsLinesAndBounds) {
  BufViewer b;
  b.data.clear();
  b.v.SetBytesPerSector(512);
  b.Open(1 << 20);
  ASSERT_EQ(b.v.LinesPerSector(), 32);
  b.v.GoToSector(3, true);
  EXPECT_EQ(b.v.TopLine(), 96);
  EXPECT_EQ(b.v.ViewPos(), 1536);
  int64_t sector = -1;
  EXPECT_TRUE(b.v.GetCurrentSector(sector));
  EXPECT_EQ(sector, 3);
  b.v.GoToSector(1, false);  // relative: one more sector
  EXPECT_EQ(b.v.ViewPos(), 2048);
  b.v.GoToLine(-3, true);
  EXPECT_EQ(b.v.ViewPos(), 0);
  b.v.GoToByte(-500, true);
  EXPECT_EQ(b.v.ViewPos(), 0);
  // Beyond the data: the last page.
  b.v.GoToByte(int64_t{1} << 40, true);
  EXPECT_TRUE(b.v.ViewAtEnd());
  EXPECT_EQ(b.v.TopLine(), (1 << 20) / 16 - b.v.PageLines());
  b.v.GoToSector(100000, true);
  EXPECT_TRUE(b.v.ViewAtEnd());
}

TEST(ViewerGoTo, ShortDataShowsTheLastPageAndOddSectorsHaveNoLines) {
  BufViewer b;
  b.v.SetBytesPerSector(512);
  b.data = Pattern(1600);  // 100 rows: sector 3 starts past the last page's top
  b.Open(1600);
  ASSERT_LT(100 - b.v.PageLines(), 96);
  b.v.GoToSector(3, true);
  EXPECT_EQ(b.v.ViewPos(), (100 - b.v.PageLines()) * 16);
  EXPECT_TRUE(b.v.ViewAtEnd());
  b.v.SetBytesPerSector(520);
  b.v.GoToSector(3, true);
  EXPECT_EQ(b.v.ViewPos(), 0);
  int64_t sector = 0;
  EXPECT_FALSE(b.v.GetCurrentSector(sector));
}

TEST(ViewerGoTo, KeysScrollByLinesAndPages) {
  BufViewer b;
  b.Open(1 << 16);
  QTest::keyClick(b.S(), Qt::Key_Down);
  EXPECT_EQ(b.v.TopLine(), 1);
  QTest::keyClick(b.S(), Qt::Key_PageDown);
  EXPECT_EQ(b.v.TopLine(), 1 + b.v.PageLines());
  QTest::keyClick(b.S(), Qt::Key_Up);
  EXPECT_EQ(b.v.TopLine(), b.v.PageLines());
  QTest::keyClick(b.S(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_TRUE(b.v.ViewAtEnd());
  QTest::keyClick(b.S(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(b.v.ViewPos(), 0);
  int seen = -1;
  b.v.OnKeyDown = [&](int& key, Qt::KeyboardModifiers) { seen = key; };
  QTest::keyClick(b.S(), Qt::Key_Down);
  EXPECT_EQ(seen, 0);
  QTest::keyClick(b.S(), Qt::Key_F5);
  EXPECT_EQ(seen, Qt::Key_F5);
}

// ---- Menus and encodings --------------------------------------------------------------

TEST(ViewerMenu, PopupStatesPerModeAndSelection) {
  BufViewer b;
  b.data = Pattern(100);
  b.Open(100);
  b.v.PreparePopup(QPointF(5, 5));
  EXPECT_FALSE(b.v.MenuAction(vpCmdCopyText)->isEnabled());
  EXPECT_FALSE(b.v.MenuAction(vpCmdCopyHex)->isEnabled());
  EXPECT_FALSE(b.v.MenuAction(vpCmdClearSelection)->isEnabled());
  EXPECT_TRUE(b.v.MenuAction(vpCmdSelectAll)->isEnabled());
  EXPECT_TRUE(b.v.MenuAction(vpCmdCopyText)->isVisible());
  b.v.SelectAll();
  b.v.PreparePopup(QPointF(5, 5));
  EXPECT_TRUE(b.v.MenuAction(vpCmdCopyHex)->isEnabled());
  EXPECT_FALSE(b.v.MenuAction(vpCmdSelectAll)->isEnabled());
  b.v.SetMode(vbmodeText);
  b.v.PreparePopup(QPointF(5, 5));
  for (auto c : {vpCmdCopyText, vpCmdCopyHex, vpCmdSelectLine, vpCmdSelectAll, vpCmdClearSelection})
    EXPECT_FALSE(b.v.MenuAction(c)->isVisible()) << c;
  EXPECT_TRUE(b.v.MenuAction(vpCmdEncoding)->isVisible());
  b.v.SetMode(vbmodeHex);
  b.v.SetPopupCommands(ATAllPopupCommands & ~(1u << vpCmdCopyHex));
  b.v.PreparePopup(QPointF(5, 5));
  EXPECT_FALSE(b.v.MenuAction(vpCmdCopyHex)->isVisible());
  b.v.SetLanguagePopup(vpCmdSelectAll, "Alles");
  EXPECT_EQ(b.v.MenuAction(vpCmdSelectAll)->text(), "Alles");
}

TEST(ViewerMenu, SelectLineAtThePopupPoint) {
  BufViewer b;
  const std::string t = "first line\nsecond\n";
  b.OpenBytes(std::vector<uint8_t>(t.begin(), t.end()));
  b.v.PreparePopup(QPointF(b.TextPoint(0, 13)));
  b.v.MenuAction(vpCmdSelectLine)->trigger();
  EXPECT_EQ(b.v.SelStart(), 11);
  EXPECT_EQ(b.v.SelLength(), 6);
}

TEST(ViewerMenu, EncodingMenuAndListStayInStep) {
  BufViewer b;
  b.OpenBytes({'A', 0, 'B', 0});
  QComboBox box;
  b.v.FillEncodingsList(&box);
  EXPECT_TRUE(box.isEnabled());
  EXPECT_EQ(box.currentData().toInt(), vEncANSI);
  int options = 0;
  b.v.OnOptionsChange = [&] { ++options; };
  // The last list item is UTF-16 big endian.
  box.setCurrentIndex(box.count() - 1);
  EXPECT_EQ(b.v.TextEncoding(), vEncUnicodeBE);
  EXPECT_EQ(b.v.FileUnicodeFormat(), vbUnicodeFmtBE);
  EXPECT_EQ(options, 1);
  // The menu marks the row and makes its submenu bold.
  QAction* unicodeSub = nullptr;
  for (QAction* a : b.v.EncodingMenu()->actions())
    if (a->menu() && a->text() == "Unicode") unicodeSub = a;
  ASSERT_NE(unicodeSub, nullptr);
  EXPECT_TRUE(unicodeSub->font().bold());
  QAction* le = nullptr;
  for (QAction* a : unicodeSub->menu()->actions()) {
    if (a->text() == "Unicode (UTF-16 Big Endian)") {
      EXPECT_TRUE(a->isChecked());
    }
    if (a->text() == "Unicode (UTF-16)") le = a;
  }
  ASSERT_NE(le, nullptr);
  le->trigger();
  EXPECT_EQ(b.v.TextEncoding(), vEncUnicodeLE);
  EXPECT_EQ(b.v.FileUnicodeFormat(), vbUnicodeFmtLE);
  EXPECT_EQ(box.currentData().toInt(), vEncUnicodeLE);
  EXPECT_EQ(options, 2);
  // An encoding set in code moves the mark and the list too.
  b.v.SetTextEncoding(vEncCyrWin);
  EXPECT_EQ(box.currentData().toInt(), vEncCyrWin);
  EXPECT_FALSE(unicodeSub->font().bold());
  EXPECT_EQ(options, 2);
  // The separators of the list cannot be chosen.
  const int sep = box.findText(QString(20, '-'));
  ASSERT_GE(sep, 0);
  auto* model = qobject_cast<QStandardItemModel*>(box.model());
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(model->item(sep)->flags() & Qt::ItemIsSelectable);
}

// ---- Hover hints -----------------------------------------------------------------------

TEST(ViewerHints, TextsForSectorsAndBytes) {
  BufViewer b;
  b.v.SetBytesPerSector(512);
  b.Open(1 << 20);
  b.v.SetHintType(htHex);
  EXPECT_EQ(b.v.HintTextAt(1000), "Sector: 0x1\nByte: 0x1E8\nFrom the beginning: 0x3E8");
  b.v.SetBytesPerSector(0);
  b.v.SetHintType(htDecimal);
  EXPECT_EQ(b.v.HintTextAt(1234567), "Byte: 1,234,567");
  b.v.SetHintType(htDecimalHex);
  EXPECT_EQ(b.v.HintTextAt(255), "Byte: 255 (0xFF)");
  b.v.LanguageByte = "Octet %s !";
  EXPECT_EQ(b.v.HintTextAt(1), "Octet 1 (0x1) !");
}

TEST(ViewerHints, CellsUnderThePointer) {
  BufViewer b;
  b.v.SetBytesPerSector(512);
  b.Open(1 << 20);
  const qreal D = b.v.FontWidthDigits(), fh = b.v.FontHeight();
  const qreal x0 = 2 + (b.v.HexOffsetLen() + 1) * D;
  EXPECT_EQ(b.v.HintPosAt(QPointF(x0 + 1, 1)), -1);  // hints off
  b.v.SetHintType(htHex);
  EXPECT_EQ(b.v.HintPosAt(QPointF(x0 + 1, 1)), 0);
  EXPECT_EQ(b.v.HintPosAt(QPointF(x0 + 3 * D + 1, 2 * fh + 1)), 33);
  // The cells beside the gap between the halves are wider.
  EXPECT_EQ(b.v.HintPosAt(QPointF(x0 + 7 * 3 * D + 3.4 * D, 1)), 7);
  EXPECT_EQ(b.v.HintPosAt(QPointF(x0 + 7 * 3 * D + 3.6 * D, 1)), 8);
  EXPECT_EQ(b.v.HintPosAt(QPointF(x0 - 2, 1)), -1);
  b.v.GoToByte(1000, true);
  const int64_t top = b.v.ViewPos();
  const int64_t row = (1000 - top) / 16;
  const int64_t col = 1000 % 16;
  qreal x = x0;
  for (int c = 0; c < col; ++c) x += (c == 7 || c == 8) ? 3.5 * D : 3 * D;
  EXPECT_EQ(b.v.HintPosAt(QPointF(x + 1, row * fh + 1)), 1000);
  // Near the end only the bytes that remain have hints.
  b.data = Pattern(20);
  b.Open(20);
  EXPECT_EQ(b.v.HintPosAt(QPointF(x0 + 3 * D + 1, 1 * fh + 1)), 17);
  EXPECT_EQ(b.v.HintPosAt(QPointF(x0 + 5 * 3 * D + 1, 1 * fh + 1)), -1);
  // Only over the hex cells of the hex mode.
  b.v.SetMode(vbmodeText);
  EXPECT_EQ(b.v.HintPosAt(QPointF(x0 + 1, 1)), -1);
}

}  // namespace qmt_binhex_test
