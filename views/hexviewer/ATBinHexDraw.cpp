// Page drawing, scroll bars and the hit map of the hex/text viewer.
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "engine/uFunctions.h"
#include "views/hexviewer/ATBinHex.h"

namespace {
// Upper bound on the rows of one page. LinesInPage clamps to it and DrawTo clamps its extra row to
// it again, so a tiny font in a tall window cannot ask for more than 200 rows.
constexpr int kMaxPageRows = 200;
// Ceiling for the pixel height the vertical bar stands for. Below it UpdateScrollBars uses the
// real height of the data; above it the thumb is scaled, so huge data does not overflow the bar's
// int range.
constexpr qreal kVBarMax = 10000;

QColor Argb(uint32_t c) { return QColor::fromRgba(c); }

// Takes two corners, not a corner and a size. An empty or inverted rectangle is skipped, so
// callers may pass bounds that collapse to nothing.
void Clear(QPainter& p, qreal x1, qreal y1, qreal x2, qreal y2, uint32_t color) {
  if (x2 <= x1 || y2 <= y1) return;
  p.fillRect(QRectF(QPointF(x1, y1), QPointF(x2, y2)), Argb(color));
}

// The digit count is a minimum: 0x1F with 8 digits gives 0000001F, while a longer value keeps its
// full length. Code that lays out columns has to measure the result.
QString HexDigits(int64_t v, int minDigits) {
  return QString::number(static_cast<qulonglong>(v), 16).toUpper().rightJustified(minDigits, QLatin1Char('0'));
}
}  // namespace

qreal TATBinHex::ScreenScale() const {
  qreal s = devicePixelRatioF();
  return s > 0 ? s : 1;
}

// Row height and digit width feed the whole page geometry, so DrawTo calls this before it fits
// widths or counts lines. The font counts as monospaced when a wide W and a narrow dot advance
// equally.
void TATBinHex::MeasureFont(const QFontMetricsF& fm) {
  FFontHeight = LineHeightOf(fm, 3);
  FFontWidthDigits = fm.horizontalAdvance(QLatin1Char('0'));
  FFontMonospaced = fm.horizontalAdvance(QLatin1Char('W')) == fm.horizontalAdvance(QLatin1Char('.'));
  FFontFirstChar = 32;
}

// Rounds to the nearest row: at height 612 and row height 15, 610 / 15 is 40.67 and counts as 41
// lines, the last one partly cut off. A row height of zero or less gives 0 instead of a division
// by zero.
int64_t TATBinHex::LinesInPage(qreal bitmapHeight) const {
  if (FFontHeight <= 0) return 0;
  const qreal top = 0;
  int64_t n = std::llround((bitmapHeight - top - 2) / FFontHeight);
  return std::clamp<int64_t>(n, 0, kMaxPageRows);
}

// Truncates, so it counts whole rows: 612 / 15 gives 40 where LinesInPage gives 41. Scrolling
// works with this smaller count, which lets the last line come fully into view.
int64_t TATBinHex::PageLines() const {
  return FFontHeight > 0 ? static_cast<int64_t>(std::trunc(FContent->height() / FFontHeight)) : 0;
}

// Rounds up so that a partial last row counts: 100 bytes at 16 per row give 7. Text lines vary in
// length, so for them this is the number of BytesPerLine() steps the scroll bar works in, not of
// lines drawn.
int64_t TATBinHex::TotalLines() const {
  const int64_t bpl = BytesPerLine();
  if (bpl <= 0) return 0;
  return FFileSize / bpl + (FFileSize % bpl ? 1 : 0);
}

int64_t TATBinHex::TopLineOfMode() const {
  const int64_t bpl = BytesPerLine();
  return bpl > 0 ? FViewPos / bpl : 0;
}

// Turns the width into character cells and shares them out. A hex byte costs 4 cells (two digits,
// a gap and its character) and a UHex unit costs 6. With 802 pixels, 8-pixel digits and an 8-digit
// offset there are 100 cells, so (100 - 8 - 4) / 4 = 22 hex columns, or 14 UHex units.
void TATBinHex::ApplyFittedWidths(qreal bitmapWidth) {
  if (!(FTextWidthFit || FTextWidthFitHex || FTextWidthFitUHex) || FFontWidthDigits <= 0) return;
  int64_t chars = std::llround((bitmapWidth - 2) / FFontWidthDigits);
  chars = std::clamp<int64_t>(chars, 2, std::max(2, FMaxLength));
  auto fit = [&](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 2, std::max(2, FMaxLength))); };
  if (FTextWidthFit) SetTextWidth(static_cast<int32_t>(chars));
  if (FTextWidthFitHex) SetTextWidthHex(fit((chars - FHexOffsetLen - 4) / 4));
  if (FTextWidthFitUHex) SetTextWidthUHex(fit((chars - FHexOffsetLen - 4) / 6));
}

void TATBinHex::DrawTo(QImage& bitmap, qreal pageWidth, qreal pageHeight, TStrPositions* strings,
                       int64_t finalPos, int64_t& viewPageSize, bool& viewAtEnd) {
  // The row painters index FBuffer with pos - FBufferPos, so the buffer must start at or before
  // the view and the view must lie within two buffer offsets of it. Otherwise nothing is touched:
  // the old bitmap, hit map and outputs stay.
  if (!(FBufferPos >= 0 && LastCharPos() >= FBufferPos && FBufferPos <= FViewPos &&
        FViewPos <= FBufferPos + 2 * static_cast<int64_t>(FBufferMaxOffset)))
    return;
  viewPageSize = 0;
  viewAtEnd = false;
  const qreal scale = ScreenScale();
  const int pw = std::max(1, static_cast<int>(std::lround(pageWidth)));
  const int ph = std::max(1, static_cast<int>(std::lround(pageHeight)));
  bitmap = QImage(pw, ph, QImage::Format_ARGB32_Premultiplied);
  bitmap.setDevicePixelRatio(scale);
  bitmap.fill(Qt::transparent);
  // The row painters grow this to the widest row they draw, so it has to start from zero for each
  // page.
  FHViewWidth = 0;
  if (strings) strings->Clear(CharacterSize());
  QPainter p(&bitmap);
  p.setFont(FFontOEM);
  const QFontMetricsF fm(FFontOEM, &bitmap);
  MeasureFont(fm);
  // The page size arrives in device pixels, but the painter works in logical ones because of the
  // bitmap's pixel ratio. All layout below uses the logical size.
  const qreal logicalW = pw / scale, logicalH = ph / scale;
  ApplyFittedWidths(logicalW);
  const int64_t lines = LinesInPage(logicalH);
  // Holds for rows of fixed length. DrawTextRows replaces it with the bytes its lines really took.
  viewPageSize = lines * BytesPerLine();
  const TATBinHexOutputOptions o = OutputOptions();
  // One row more than the page holds, so that a partly visible row at the bottom is painted too.
  const int64_t rows = std::min<int64_t>(lines + 1, kMaxPageRows);
  if (FFileOK) {
    switch (FMode) {
      case vbmodeHex: DrawHexRows(p, fm, o, strings, finalPos, rows); break;
      case vbmodeUHex: DrawUHexRows(p, fm, o, strings, finalPos, rows); break;
      case vbmodeBinary: DrawBinaryRows(p, fm, o, strings, finalPos, rows); break;
      default: DrawTextRows(p, fm, o, strings, finalPos, rows, lines, viewPageSize, viewAtEnd); break;
    }
  }
  // With 1000 bytes and 10 lines of 16, the end counts as reached from position 840 on. Text mode
  // has set this flag already from its own line scan.
  if (!IsTextMode()) viewAtEnd = FViewPos >= FFileSize - lines * BytesPerLine();
  p.end();
  if (FHViewWidth > 0) FHViewWidth += 2;
}

// The offset column of a row; answers where the hex area starts. An offset
// longer than the column (never for data opened as it is) widens it.
qreal TATBinHex::DrawOffsetCell(QPainter& p, const TATBinHexOutputOptions& o, int64_t pos, qreal y) {
  const qreal D = FFontWidthDigits;
  const QString off = HexDigits(pos, FHexOffsetLen);
  // The column is measured by the digits really printed. With 8 digits the hex area starts at 2 +
  // 9 * D, one blank digit after the offset.
  const qreal n = off.size();
  Clear(p, 0, y, (n + 1 / ScreenScale()) * D, y + FFontHeight, TextColorBackOffset);
  p.setPen(Argb(TextColor));
  DrawTextAt(p, 2, y, off, o);
  return 2 + (n + 1) * D;
}

void TATBinHex::DrawHexRows(QPainter& p, const QFontMetricsF& fm, const TATBinHexOutputOptions& o,
                            TStrPositions* strings, int64_t finalPos, int64_t rows) {
  const int64_t W = FTextWidthHex;
  const qreal D = FFontWidthDigits, L = FHexOffsetLen;
  const bool uni = IsUnicodeEncoding();
  const int cs = CharacterSize();
  // At least 1, because the cell loop takes remainders by it and a one-column row would otherwise
  // divide by zero.
  const int64_t half = std::max<int64_t>(W / 2, 1);
  const qreal c = CharCellWidth(fm, uni, o);
  // A cell is selected when its whole character fits in the range. For start 4, length 4 and
  // two-byte characters that is cells 4 and 6; an empty selection matches none, as its upper bound
  // falls below its start.
  auto selected = [&](int64_t cell) { return FSelStart <= cell && cell <= FSelStart + FSelLength - cs; };
  for (int64_t k = 0; k < rows; ++k) {
    const int64_t pos = FViewPos + k * W;
    if (pos >= FFileSize || (finalPos >= 0 && pos > finalPos)) break;
    const qreal y = k * FFontHeight, bottom = y + FFontHeight;
    const qreal hx = DrawOffsetCell(p, o, pos, y);
    // Hex cells.
    const qreal he = hx + (3 * W + 2) * D;
    Clear(p, hx, y, he, bottom + 0.5, TextColorHexBack);
    qreal x = hx + D;
    for (int64_t i = 0; i < W && pos + i < FFileSize; ++i) {
      // Both bytes of a two-byte character answer for its first byte, so they are highlighted
      // together: i = 5 tests pos + 4.
      const int64_t cell = uni ? (i % 2 == 0 ? pos + i : pos + i - 1) : pos + i;
      const uint8_t b = FBuffer[static_cast<size_t>(pos + i - FBufferPos)];
      const QString txt = IsUnread(pos + i) ? QStringLiteral("??") : HexDigits(b, 2);
      if (selected(cell)) {
        // Cells are 3 * D apart, so a highlight running from half a digit before to half a digit
        // after the text joins its neighbour without a gap. At the outer edges of each half row it
        // ends flush with the digits.
        const qreal xl = (i % half == 0) ? x : x - D / 2;
        const qreal xr = ((i + 1) % half == 0) ? x + 2 * D : x + 2.5 * D;
        Clear(p, xl, y, xr, bottom, ColorSelectedTextBack);
        p.setPen(Argb(ColorSelectedText));
      } else {
        p.setPen(Argb(TextColor));
      }
      DrawTextAt(p, x, y, txt, o);
      x += 3 * D;
      if (i == half - 1) x += D;
    }
    // Text column.
    const qreal tx = 2 + (L + 3 * W + 4) * D;
    const int64_t C = uni ? (W + 1) / 2 : W;
    const qreal te = tx + C * c + 4;
    Clear(p, he, y, te, bottom, TextColorBackText);
    FHViewWidth = std::max(FHViewWidth, te);
    QString line;
    x = tx;
    for (int64_t j = 0; j < W; ++j) {
      if ((uni && j % 2 != 0) || pos + j >= FFileSize) continue;
      // A two-byte character with either byte unread is unread.
      const bool lost = IsUnread(pos + j) || (uni && IsUnread(pos + j + 1));
      const char16_t ch = lost ? u'?' : GetCharAt(pos + j, true);
      line += QChar(ch);
      const QString s(QChar{ch});
      if (selected(pos + j)) {
        Clear(p, x, y, x + c, bottom, ColorSelectedTextBack);
        p.setPen(Argb(ColorSelectedText));
      } else {
        p.setPen(Argb(TextColor));
      }
      // Each character is centred in a cell of equal width, so the column stays aligned with a
      // proportional font as well.
      DrawTextAt(p, x + (c - TextWidthOf(fm, s, o)) / 2, y, s, o);
      x += c;
    }
    // The hit map gets the text column alone, with the file position of its first character.
    // PosFromPoint later turns mouse points into positions through these entries.
    if (strings) strings->Add(line, tx, y, pos);
    // Column rules and the sector separator.
    const qreal v = 2 + (L + 3 * W + 3) * D;
    Clear(p, hx - 1, y, hx, bottom, TextColorLines);
    Clear(p, v - 1, y, v, bottom, TextColorLines);
    // Counts rows from the start of the data, not of the page, so the line stays with its sector
    // while scrolling. With 32 lines per sector it falls under rows 31, 63 and so on, but not
    // under the last row of the data.
    if (FLinesPerSector > 0 && ((FViewPos / W) + k + 1) % FLinesPerSector == 0 && pos + BytesPerLine() < FFileSize)
      Clear(p, 0, bottom - 1.5, FHViewWidth, bottom - 0.5, TextColorLines);
  }
}

void TATBinHex::DrawUHexRows(QPainter& p, const QFontMetricsF& fm, const TATBinHexOutputOptions& o,
                             TStrPositions* strings, int64_t finalPos, int64_t rows) {
  // Counts two-byte units, so successive rows lie 2 * U bytes apart: 16 bytes for U = 8.
  const int64_t U = FTextWidthUHex;
  const qreal D = FFontWidthDigits, L = FHexOffsetLen;
  const int64_t half = std::max<int64_t>(U / 2, 1);
  for (int64_t k = 0; k < rows; ++k) {
    const int64_t pos = FViewPos + 2 * k * U;
    if (pos >= FFileSize || (finalPos >= 0 && pos > finalPos)) break;
    const qreal y = k * FFontHeight, bottom = y + FFontHeight;
    const qreal hx = DrawOffsetCell(p, o, pos, y);
    Clear(p, hx, y, hx + (5 * U + 2) * D, bottom + 0.5, TextColorHexBack);
    qreal x = hx + D;
    QString line;
    for (int64_t i = 0; i < U && pos + 2 * i < FFileSize; ++i) {
      // The colour changes after every second unit: 0 and 1 use the first, 2 and 3 the second.
      p.setPen(Argb(i % 4 < 2 ? TextColorHex : TextColorHex2));
      const uint8_t b = FBuffer[static_cast<size_t>(pos + 2 * i - FBufferPos)];
      DrawTextAt(p, x, y, IsUnread(pos + 2 * i) ? QStringLiteral("??") : HexDigits(b, 2), o);
      x += 5 * D;
      if (i == half - 1) x += D;
      line += QChar(GetCharAt(pos + 2 * i, true));
    }
    const qreal tx = 2 + (L + 5 * U + 4) * D;
    p.setPen(Argb(TextColor));
    DrawTextAt(p, tx, y, line, o);
    FHViewWidth = std::max(FHViewWidth, tx + TextWidthOf(fm, line, o));
    if (strings) strings->Add(line, tx, y, pos);
    Clear(p, hx, y, hx + 1, bottom, TextColorLines);
    // Centres the rule in the extra gap between the halves. For L = 8 and U = 8 it sits at 2 + 30
    // * D, one digit before the fifth unit at 2 + 31 * D.
    const qreal m = 2 + (L + 5 * (U / 2) + 2) * D;
    Clear(p, m - 1, y, m, bottom, TextColorLines);
    const qreal e = 2 + (L + 5 * U + 3) * D;
    Clear(p, e, y, e + 1, bottom, TextColorLines);
  }
}

void TATBinHex::DrawBinaryRows(QPainter& p, const QFontMetricsF& fm, const TATBinHexOutputOptions& o,
                               TStrPositions* strings, int64_t finalPos, int64_t rows) {
  const int64_t W = FTextWidth;
  p.setPen(Argb(TextColor));
  for (int64_t k = 0; k < rows; ++k) {
    const int64_t pos = FViewPos + k * W;
    if (pos >= FFileSize || (finalPos >= 0 && pos > finalPos)) break;
    const qreal y = k * FFontHeight;
    QString line;
    for (int64_t c = 0; c < W && pos + c < FFileSize; ++c) line += QChar(GetCharAt(pos + c, true));
    DrawTextAt(p, 2, y, line, o);
    FHViewWidth = std::max(FHViewWidth, 2 + TextWidthOf(fm, line, o));
    if (strings) strings->Add(line, 2, y, pos);
  }
}

// Line lengths are known only after scanning, so each row starts where NextLineStart ended the
// previous one. A negative answer means that no line follows.
void TATBinHex::DrawTextRows(QPainter& p, const QFontMetricsF& fm, const TATBinHexOutputOptions& o,
                             TStrPositions* strings, int64_t finalPos, int64_t rows, int64_t lines,
                             int64_t& viewPageSize, bool& viewAtEnd) {
  p.setPen(Argb(TextColor));
  int64_t pos = FViewPos;
  for (int64_t k = 0; k < rows; ++k) {
    if (pos >= FFileSize || (finalPos >= 0 && pos > finalPos)) break;
    const qreal y = k * FFontHeight;
    QString line;
    int64_t lineEnd = pos;
    const int64_t next = NextLineStart(pos, &line, &lineEnd);
    // A copy, because the line break mark applies to this line alone: a line that was merely
    // wrapped must not show one.
    TATBinHexOutputOptions lo = o;
    lo.ShowCR = LineEndsWithBreak(lineEnd);
    FHViewWidth = std::max(FHViewWidth, 2 + TextWidthOf(fm, line, lo));
    DrawTextAt(p, 2, y, line, lo);
    if (strings) strings->Add(line, 2, y, pos);
    // The extra row beyond the page is painted but not counted. With 40 lines, k = 39 is the last
    // row that moves the page size and the end flag.
    if (k + 1 <= lines) {
      viewPageSize = (next < 0 ? FFileSize : next) - FViewPos;
      viewAtEnd = next < 0;
    }
    if (next < 0 || (finalPos >= 0 && next > finalPos)) break;
    pos = next;
  }
}

// Shifts the surface left by the horizontal scroll position, and makes it no taller than the rows
// there are, so short data does not fill the viewport with surface.
void TATBinHex::SizeSurface() {
  const qreal h = std::min<qreal>(FContent->height(), static_cast<qreal>(TotalLines()) * FFontHeight);
  FImageContent->setGeometry(static_cast<int>(std::lround(-FHViewPos)), 0,
                             static_cast<int>(std::ceil(FHViewWidth)), static_cast<int>(std::ceil(h)));
}

void TATBinHex::Redraw() {
  const qreal scale = ScreenScale();
  if (IsEmptyData()) {
    FHScrollBar->hide();
    FVScrollBar->hide();
    FImageContent->hide();
    const int w = std::max(1, static_cast<int>(std::lround(scale * std::max<qreal>(FHViewWidth, 1000))));
    const int h = std::max(1, static_cast<int>(std::lround(scale * FContent->height())));
    FBitmap = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    FBitmap.setDevicePixelRatio(scale);
    FBitmap.fill(Qt::transparent);
    FStrings.Clear(CharacterSize());
    return;
  }
  FImageContent->show();
  // The arguments are evaluated before DrawTo zeroes FHViewWidth, so the bitmap takes the width
  // measured by the previous draw, with 1000 logical pixels as the least. The -1 means no final
  // position.
  DrawTo(FBitmap, scale * std::max<qreal>(FHViewWidth, 1000), scale * FContent->height(), &FStrings, -1,
         FViewPageSize, FViewAtEnd);
  SizeSurface();
  FImageContent->update();
}

// The flag keeps OnVScroll from treating this change as a user's scroll. The earlier value is
// restored, not cleared, so the call can nest inside another update.
void TATBinHex::SetVBarValue(qreal v) {
  const bool was = FVUpdating;
  FVUpdating = true;
  FVScrollBar->setValue(static_cast<int>(std::lround(v)));
  FVUpdating = was;
}

void TATBinHex::SetHBarValue(qreal v) {
  FHScrollBar->setValue(static_cast<int>(std::lround(v)));
}

// Reads FHViewWidth and FViewPageSize, which a draw sets, so it belongs after Redraw, as in
// OnResizeTick.
void TATBinHex::UpdateScrollBars() {
  const qreal cw = FContent->width(), ch = FContent->height();
  const bool hNeeded = FFileOK && !IsEmptyData() && !(IsTextMode() && FTextWrap) &&
                       !(FMode == vbmodeBinary && FTextWidthFit && FFontMonospaced) && cw < FHViewWidth;
  FHUpdating = true;
  if (hNeeded) {
    const int range = std::max(0, static_cast<int>(std::ceil(FHViewWidth - cw)));
    FHScrollBar->setRange(0, range);
    FHScrollBar->setPageStep(static_cast<int>(cw));
    FHScrollBar->setSingleStep(std::max(1, static_cast<int>(cw / 5)));
    FHScrollBar->show();
  } else {
    FHScrollBar->setValue(0);
    FHScrollBar->hide();
  }
  FHUpdating = false;
  const qreal total = static_cast<qreal>(TotalLines()) * FFontHeight;
  const bool vNeeded = FFileOK && !IsEmptyData() &&
                       !(IsTextMode() && FViewPos == 0 && FViewPageSize >= FFileSize) && ch < total;
  const bool was = FVUpdating;
  FVUpdating = true;
  if (vNeeded) {
    // For a 600-pixel viewport, 300 rows of 15 pixels give a range of 3900, while a million rows
    // hit the ceiling and give 9400.
    const qreal maxV = std::min(total, kVBarMax);
    const int range = std::max(0, static_cast<int>(std::lround(maxV - ch)));
    FVScrollBar->setRange(0, range);
    FVScrollBar->setPageStep(static_cast<int>(ch));
    FVScrollBar->setSingleStep(std::max(1, static_cast<int>(ch / 20)));
    // Keep the thumb where the view is, as a resize changes the range.
    const int64_t div = TotalLines() - PageLines();
    FVScrollBar->setValue(div > 0 ? static_cast<int>(static_cast<double>(range) * TopLineOfMode() / div) : 0);
    FVScrollBar->show();
  } else {
    FVScrollBar->setValue(0);
    FVScrollBar->hide();
  }
  FVUpdating = was;
}

// Does nothing while another vertical update is running, which stops the bar and the view from
// calling each other in a loop.
void TATBinHex::ScrollToLine(int64_t line, bool processMessages) {
  if (FVUpdating) return;
  FVUpdating = true;
  const int64_t total = TotalLines(), page = PageLines();
  line = std::max<int64_t>(line, 0);
  line = std::min(line, total - page);
  // Clamped to zero a second time, since data shorter than the page makes the upper limit
  // negative: 10 rows in a page of 40 give -30.
  line = std::max<int64_t>(line, 0);
  SetViewPos(line * BytesPerLine(), true);
  const int64_t div = total - page;
  FVScrollBar->setValue(div > 0 ? static_cast<int>(static_cast<double>(FVScrollBar->maximum()) * line / div) : 0);
  FVUpdating = false;
  if (processMessages) ApplicationProcessMessages();
}

void TATBinHex::OnVScroll(int value) {
  if (FVUpdating || FVScrollBar->isHidden()) return;
  const int maxV = FVScrollBar->maximum();
  if (maxV <= 0) return;
  ApplicationProcessMessages();
  const int64_t line =
      std::llround(static_cast<double>(value) / maxV * static_cast<double>(TotalLines() - PageLines()));
  SetViewPos(std::max<int64_t>(line, 0) * BytesPerLine(), true);
}

void TATBinHex::OnVScrollAction(int action) {
  // The arrow buttons move one line of data, not one step of the bar.
  if (action != QAbstractSlider::SliderSingleStepAdd && action != QAbstractSlider::SliderSingleStepSub) return;
  const int64_t top = TopLineOfMode();
  ScrollToLine(action == QAbstractSlider::SliderSingleStepAdd ? top + 1 : top - 1, true);
  const bool was = FVUpdating;
  FVUpdating = true;
  // Qt has already advanced the slider position when it reports an action and applies it as the
  // value afterwards. Putting the position back on the current value leaves no extra step to
  // apply.
  FVScrollBar->setSliderPosition(FVScrollBar->value());
  FVUpdating = was;
}

void TATBinHex::OnHScroll(int value) {
  if (FHUpdating || FHScrollBar->isHidden()) return;
  SetHorzViewPos(value);
}

// Moves the surface without repainting, because the bitmap already holds the full row width. The
// early return keeps OnScroll quiet when nothing changes.
void TATBinHex::SetHorzViewPos(qreal x) {
  x = std::max<qreal>(x, 0);
  if (x == FHViewPos) return;
  FHViewPos = x;
  if (OnScroll) OnScroll();
  FImageContent->move(static_cast<int>(std::lround(-x)), 0);
}

// Stopping the timer makes one resize cause one redraw. The redraw comes first, as the bars need
// the width it measures.
void TATBinHex::OnResizeTick() {
  FTimerResize->stop();
  Redraw();
  UpdateScrollBars();
}

void TATBinHex::SetShowPopup(bool v) { FShowPopup = v; }
