/*
 * Lays out and draws lines of viewer text and translates between screen points and data positions.
 * Drawing and width measuring both go through DisplayText, so they agree on tabs and markers,
 * while hit testing uses the cell grid of CharOffsets. TStrPositions remembers the lines drawn: it
 * is cleared with the character size, filled line by line from the top down, and then queried in
 * either direction.
 */
#include "views/hexviewer/ATHelper.h"

#include <QPainter>

#include <cmath>

#include "views/hexviewer/ATCodepages.h"

namespace {
// Markers of the non-printable display: the OEM font's glyphs, else the
// Latin-1 look-alikes.
QChar BlankMarker(bool oem) { return QChar(oem ? 250 : 183); }
QChar TabMarker(bool oem) { return QChar(oem ? 249 : 187); }
QChar LineEndMarker(bool oem) { return QChar(oem ? 254 : 182); }

// In a fixed font a tab runs to the next stop: with TabSize 8 and 1-based column 3 it gives 8 - 2
// = 6 blanks, so the text goes on at column 9. In other fonts it is the full tab size. The result
// is at least 1, which ExpandTabs needs for its marker.
int TabExpansion(int column1, const TATBinHexOutputOptions& o) {
  int tab = o.TabSize > 0 ? o.TabSize : 1;
  return o.IsFontFixed ? tab - ((column1 - 1) % tab) : tab;
}
}  // namespace

QString ExpandTabs(const QString& text, const TATBinHexOutputOptions& options) {
  if (!text.contains(QLatin1Char('\t'))) return text;
  QString out;
  out.reserve(text.size() + 16);
  for (QChar c : text) {
    if (c != QLatin1Char('\t')) {
      out += c;
      continue;
    }
    // The column comes from the expanded text, so earlier tabs on the line count at their full
    // width.
    int n = TabExpansion(static_cast<int>(out.size()) + 1, options);
    QString blanks(n, QLatin1Char(' '));
    if (options.ShowNonPrintable) blanks[n / 2] = TabMarker(options.IsFontOem);
    out += blanks;
  }
  return out;
}

QString DisplayText(const QString& text, const TATBinHexOutputOptions& options) {
  QString s = text;
  // Must come before the tabs are expanded; otherwise the blanks that fill a tab would be marked
  // like real ones.
  if (options.ShowNonPrintable) s.replace(QLatin1Char(' '), BlankMarker(options.IsFontOem));
  s = ExpandTabs(s, options);
  if (options.ShowNonPrintable && options.ShowCR) s += LineEndMarker(options.IsFontOem);
  if (options.AnsiDecode) {
    QByteArray low;
    low.resize(s.size());
    // Expects characters that stand for bytes: only the low 8 bits are kept, so U+0141 would turn
    // into 0x41, "A". The markers lie below 256 and pass through the ANSI table as well.
    for (qsizetype i = 0; i < s.size(); ++i) low[i] = static_cast<char>(s[i].unicode() & 0xFF);
    s = AnsiToWide(low);
  }
  return s;
}

qreal TextWidthOf(const QFontMetricsF& fm, const QString& text, const TATBinHexOutputOptions& options) {
  return fm.horizontalAdvance(DisplayText(text, options));
}

qreal LineHeightOf(const QFontMetricsF& fm, qreal extra) { return fm.height() + extra; }

qreal CharCellWidth(const QFontMetricsF& fm, bool unicode, const TATBinHexOutputOptions& options) {
  return TextWidthOf(fm, QStringLiteral("W"), options) + (unicode ? 6 : 1);
}

// Entry i is the left edge of character i, and one extra entry closes the last cell. With cells 10
// wide, a fixed font and TabSize 4, "a", tab, "b" gives 0, 10, 40, 50. Text past 2048 characters
// gets no offsets; empty text gives the single entry 0.
std::vector<qreal> CharOffsets(const QFontMetricsF& fm, const QString& text, bool unicode,
                               const TATBinHexOutputOptions& options) {
  const qsizetype n = std::min<qsizetype>(text.size(), 2048);
  std::vector<qreal> offsets(static_cast<size_t>(n) + 1, 0);
  const qreal cell = CharCellWidth(fm, unicode, options);
  // A tab takes as many cells as blanks it expands to.
  int column = 0;
  for (qsizetype i = 0; i < n; ++i) {
    int span = 1;
    if (text[i] == QLatin1Char('\t')) span = TabExpansion(column + 1, options);
    column += span;
    offsets[static_cast<size_t>(i) + 1] = offsets[static_cast<size_t>(i)] + cell * span;
  }
  return offsets;
}

void DrawTextAt(QPainter& painter, qreal x, qreal y, const QString& text,
                const TATBinHexOutputOptions& options) {
  // The rectangle only fixes the top left corner; TextDontClip lets longer text run beyond it.
  painter.drawText(QRectF(x, y, 2000, 2000), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                   DisplayText(text, options));
}

// charSize is the number of position units per character. It must not be 0, since GetCoordFromPos
// divides by it.
void TStrPositions::Clear(qreal charSize) {
  for (int i = 0; i < FNum; ++i) FArray[static_cast<size_t>(i)] = TStrPosRecord{};
  FNum = 0;
  FCharSize = charSize;
}

void TStrPositions::Add(const QString& str, qreal x, qreal y, int64_t pos) {
  // Lines beyond the capacity are dropped silently and cannot be found by either lookup.
  if (FNum >= MaxEntries) return;
  FArray[static_cast<size_t>(FNum++)] = TStrPosRecord{str, QPointF(x, y), pos};
}

// With strict, a point outside the text gives -1; without it the point is pulled to the nearest
// sensible position, such as the line's start or end. An empty list gives -1 either way.
int64_t TStrPositions::GetPosFromCoord(const QFontMetricsF& fm, qreal x, qreal y,
                                       const TATBinHexOutputOptions& options, bool unicode,
                                       bool strict) const {
  if (FNum == 0) return -1;
  if (y < FArray[0].Pnt.y()) return strict ? -1 : FArray[0].Pos;
  const qreal h = LineHeightOf(fm, 3);
  for (int i = 0; i < FNum; ++i) {
    const TStrPosRecord& e = FArray[static_cast<size_t>(i)];
    if (!(e.Pnt.y() <= y && y < e.Pnt.y() + h)) continue;
    if (x <= e.Pnt.x()) return strict ? -1 : e.Pos;
    std::vector<qreal> off = CharOffsets(fm, e.Str, unicode, options);
    qsizetype len = static_cast<qsizetype>(off.size()) - 1;
    qsizetype j = 0;
    // The boundary is the middle of each cell, so the nearer edge wins: with cells 10 wide, 4 to
    // the right of the start gives character 0 and 5 gives character 1.
    for (; j < len; ++j)
      if (x < e.Pnt.x() + (off[static_cast<size_t>(j)] + off[static_cast<size_t>(j) + 1]) / 2) break;
    if (j == len) {
      if (strict) return -1;
      j = e.Str.size();
    }
    return e.Pos + std::llround(static_cast<double>(j) * FCharSize);
  }
  // No line's band holds y, as happens below the last line; the lenient answer is the end of the
  // last line.
  if (strict) return -1;
  const TStrPosRecord& last = FArray[static_cast<size_t>(FNum - 1)];
  return last.Pos + std::llround(static_cast<double>(last.Str.size()) * FCharSize);
}

bool TStrPositions::GetCoordFromPos(const QFontMetricsF& fm, int64_t pos,
                                    const TATBinHexOutputOptions& options, bool unicode, qreal& x,
                                    qreal& y) const {
  for (int i = 0; i < FNum; ++i) {
    const TStrPosRecord& e = FArray[static_cast<size_t>(i)];
    // The end is exclusive, so a position where one line stops and the next begins belongs to the
    // next, and an empty line matches nothing.
    if (e.Pos <= pos && static_cast<double>(pos) < e.Pos + e.Str.size() * FCharSize) {
      std::vector<qreal> off = CharOffsets(fm, e.Str, unicode, options);
      size_t k = static_cast<size_t>(std::llround((pos - e.Pos) / FCharSize));
      // A character past the 2048 that CharOffsets measures is placed at the last known edge.
      if (k >= off.size()) k = off.size() - 1;
      x = e.Pnt.x() + off[k];
      y = e.Pnt.y();
      return true;
    }
  }
  x = y = 0;
  return false;
}

// Gives the rightmost edge over all lines, start x included, or 0 when there are none.
qreal TStrPositions::GetScreenWidth(const QFontMetricsF& fm, const TATBinHexOutputOptions& options) const {
  qreal w = 0;
  for (int i = 0; i < FNum; ++i) {
    const TStrPosRecord& e = FArray[static_cast<size_t>(i)];
    w = std::max(w, e.Pnt.x() + TextWidthOf(fm, e.Str, options));
  }
  return w;
}
