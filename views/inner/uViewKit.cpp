#include "views/inner/uViewKit.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <exception>

namespace ViewKit {

TViewIconSource ViewIcons;

QImage IconBitmap(int32_t index, float size, qreal scale) {
  if (index < 0 || !ViewIcons.GetBitmap || size <= 0) return {};
  try {
    if (!(scale > 0)) scale = 1;
    QImage img = ViewIcons.GetBitmap(index, static_cast<float>(size * scale));
    // A picture larger than the place is drawn at the place's size in
    // units; a smaller one keeps its own.
    if (!img.isNull() && img.width() > size) img.setDevicePixelRatio(img.width() / static_cast<qreal>(size));
    return img;
  } catch (const std::exception&) {
    return {};
  }
}

void DrawGroupHeader(QPainter& p, const QRectF& rect, const QString& caption, QColor background) {
  p.save();
  p.fillRect(rect, background);
  QRectF band(rect.left(), rect.bottom() - 32, rect.width(), 32);
  band.adjust(0, 7, 0, -7);
  p.fillRect(QRectF(band.left(), band.bottom() - 5, band.width(), 1), QColor::fromRgba(clGroupAccent));
  QFont f = p.font();
  f.setBold(false);
  f.setItalic(false);
  p.setFont(f);
  p.setPen(QColor::fromRgba(clGroupAccent));
  QRectF text = band.adjusted(8, 0, -4, 0);
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetricsF(f).elidedText(caption, Qt::ElideRight, std::max<qreal>(0, text.width())));
  p.restore();
}

bool GroupHeaderContainsPoint(const QFont& font, const QRectF& rect, QPointF point, const QString& caption) {
  QFont f = font;
  f.setBold(false);
  const qreal right = rect.left() + 7 + QFontMetricsF(f).horizontalAdvance(caption);
  return point.x() >= rect.left() && point.x() <= right && point.y() >= rect.top() && point.y() <= rect.bottom();
}

void DrawUsageBar(QPainter& p, const QRectF& rect, float freeFraction) {
  const QRectF bar(rect.left(), rect.top() + (rect.height() - 14) / 2, rect.width(), 14);
  if (bar.width() <= 0) return;
  p.fillRect(bar, QColor::fromRgba(clBarFrame));
  const QRectF inner = bar.adjusted(1, 1, -1, -1);
  if (inner.width() <= 0) return;
  p.fillRect(inner, QColor::fromRgba(clBarBack));
  const float used = std::isfinite(freeFraction) ? std::max(0.0f, 1.0f - freeFraction) : 0.0f;
  const qreal w = std::min<qreal>(inner.width(), std::round(inner.width() * used));
  if (w > 0)
    p.fillRect(QRectF(inner.left(), inner.top(), w, inner.height()),
               QColor::fromRgba(freeFraction < 0.1f ? clBarLow : clBarUsed));
}

void DrawSelection(QPainter& p, const QRectF& rect, bool viewFocused) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(viewFocused ? clSelFocused : clSelUnfocused));
  p.drawRoundedRect(rect, 2, 2);
  p.restore();
}

void DrawFocusFrame(QPainter& p, const QRectF& rect) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  QPen pen(QColor::fromRgba(clFocusFrame));
  pen.setCosmetic(true);
  pen.setWidthF(1);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(rect.adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
  p.restore();
}

void DrawHighlight(QPainter& p, const QRectF& rect) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(clHighlight));
  p.drawRoundedRect(rect, 2, 2);
  p.restore();
}

void DrawThumbnailShadow(QPainter& p, const QRectF& rect) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(0x08000000));
  p.drawRoundedRect(rect.adjusted(-1, -1, 1, 1), 3, 3);
  static constexpr QRgb shades[4] = {0x08000000, 0x10000000, 0x18000000, 0x20000000};
  for (int k = 0; k < 4; ++k) {
    const qreal d = 4 - k;
    p.setBrush(QColor::fromRgba(shades[k]));
    p.drawRoundedRect(rect.translated(d, d), 3, 3);
  }
  p.restore();
  p.fillRect(rect, Qt::white);
}

QImage MakeCheckBoxImage(const QWidget* styleSource, bool checked) {
  QImage img(13, 13, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  if (!styleSource) return img;
  QPainter p(&img);
  QStyleOptionButton opt;
  opt.initFrom(styleSource);
  opt.rect = QRect(0, 0, 13, 13);
  opt.state = QStyle::State_Enabled | (checked ? QStyle::State_On : QStyle::State_Off);
  styleSource->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, styleSource);
  return img;
}

qreal TextWidth(const QFont& font, const QString& text) { return QFontMetricsF(font).horizontalAdvance(text); }

void DrawTextInRect(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, QRgb colour,
                    Qt::Alignment align, bool wrap) {
  if (text.isEmpty() || rect.width() <= 0 || rect.height() <= 0) return;
  p.save();
  p.setFont(font);
  p.setPen(QColor::fromRgba(colour));
  p.setClipRect(rect, Qt::IntersectClip);
  const QFontMetricsF fm(font);
  const Qt::Alignment h = align & Qt::AlignHorizontal_Mask;
  const Qt::Alignment v = align & Qt::AlignVertical_Mask;
  if (!wrap) {
    p.drawText(rect, h | v | Qt::TextSingleLine, fm.elidedText(text, Qt::ElideRight, rect.width()));
    p.restore();
    return;
  }
  // Break into lines at word boundaries (anywhere inside a word too long for
  // a line); keep the lines that fit and elide the rest into the last one.
  QTextLayout layout(text, font);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  struct Line { int start, length; };
  std::vector<Line> lines;
  const qreal lineH = fm.height();
  const int maxLines = std::max(1, static_cast<int>(rect.height() / lineH));
  layout.beginLayout();
  for (int guard = 0; guard < 10000; ++guard) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(rect.width());
    lines.push_back({line.textStart(), line.textLength()});
  }
  layout.endLayout();
  std::vector<QString> shown;
  for (size_t i = 0; i < lines.size() && static_cast<int>(shown.size()) < maxLines; ++i) {
    const bool last = static_cast<int>(shown.size()) == maxLines - 1 && i + 1 < lines.size();
    QString s = last ? text.mid(lines[i].start) : text.mid(lines[i].start, lines[i].length);
    s = s.trimmed();
    if (last) s = fm.elidedText(s, Qt::ElideRight, rect.width());
    shown.push_back(s);
  }
  const qreal blockH = lineH * static_cast<qreal>(shown.size());
  qreal y = rect.top();
  if (v & Qt::AlignVCenter) y = rect.top() + (rect.height() - blockH) / 2;
  else if (v & Qt::AlignBottom) y = rect.bottom() - blockH;
  for (const QString& s : shown) {
    p.drawText(QRectF(rect.left(), y, rect.width(), lineH), h | Qt::AlignTop | Qt::TextSingleLine, s);
    y += lineH;
  }
  p.restore();
}

TAtExit::~TAtExit() {
  // A destructor is an edge: a throw from here, often during the unwinding
  // of another one, would end the program.
  try {
    if (step_) step_();
  } catch (const std::exception&) {
  }
}

}  // namespace ViewKit
