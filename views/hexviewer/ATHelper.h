#pragma once
// Text measuring and drawing of the hex/text viewer, and the hit map that
// turns a point on the page back into a data position.
#include <QFontMetricsF>
#include <QPointF>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class QPainter;

struct TATBinHexOutputOptions {
  bool AnsiDecode = false;
  bool ShowNonPrintable = false;
  bool ShowCR = false;
  bool IsFontOem = true;
  bool IsFontFixed = false;
  int32_t TabSize = 8;
};

QString ExpandTabs(const QString& text, const TATBinHexOutputOptions& options);
QString DisplayText(const QString& text, const TATBinHexOutputOptions& options);
qreal TextWidthOf(const QFontMetricsF& fm, const QString& text, const TATBinHexOutputOptions& options);
qreal LineHeightOf(const QFontMetricsF& fm, qreal extra);
qreal CharCellWidth(const QFontMetricsF& fm, bool unicode, const TATBinHexOutputOptions& options);
// Left offsets of the characters of a line, offsets[0] = 0; one more entry
// than characters (at most 2,048 characters are measured).
std::vector<qreal> CharOffsets(const QFontMetricsF& fm, const QString& text, bool unicode,
                               const TATBinHexOutputOptions& options);
void DrawTextAt(QPainter& painter, qreal x, qreal y, const QString& text,
                const TATBinHexOutputOptions& options);

// One drawn line: its text before display conversion, where it was drawn and
// the data position of its first character.
struct TStrPosRecord {
  QString Str;
  QPointF Pnt;
  int64_t Pos = 0;
};

class TStrPositions {
 public:
  static constexpr int MaxEntries = 200;

  void Clear(qreal charSize);
  void Add(const QString& str, qreal x, qreal y, int64_t pos);
  int Count() const { return FNum; }
  const TStrPosRecord& Entry(int i) const { return FArray[static_cast<size_t>(i)]; }
  qreal CharSize() const { return FCharSize; }

  int64_t GetPosFromCoord(const QFontMetricsF& fm, qreal x, qreal y,
                          const TATBinHexOutputOptions& options, bool unicode, bool strict) const;
  bool GetCoordFromPos(const QFontMetricsF& fm, int64_t pos, const TATBinHexOutputOptions& options,
                       bool unicode, qreal& x, qreal& y) const;
  qreal GetScreenWidth(const QFontMetricsF& fm, const TATBinHexOutputOptions& options) const;

 private:
  int FNum = 0;
  std::array<TStrPosRecord, MaxEntries> FArray{};
  qreal FCharSize = 1;
};
