/*
 * Draws the program's pictures in code instead of loading image files. GetBitmap picks a size for
 * the requested name and Picture paints a gradient panel with the mark and, if asked, the name and
 * version, while the icon is the bare mark on a transparent ground. Nothing is cached, so each
 * call paints again, and as with any QPixmap a running GUI application is needed.
 */
#include "kit/uResources.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// A stack of three photo frames, the program's mark.
void DrawMark(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colors[] = {QColor(0xFF, 0xB3, 0x47), QColor(0x4C, 0xC2, 0x8F), QColor(0xFF, 0xFF, 0xFF)};
  for (int i = 0; i < 3; ++i) {
    p.save();
    // With the origin at the centre, the cards turn about their middles by -18, -6 and 6 degrees.
    // The inner save and restore keep these turns from adding up.
    p.translate(r.center());
    p.rotate(-18 + i * 12);
    // Sizes are shares of r so that the mark scales: a 64 pixel icon gets cards of about 40 by 32
    // with a 1.6 pixel outline.
    const double w = r.width() * 0.62, h = r.height() * 0.5;
    QRectF card(-w / 2, -h / 2, w, h);
    p.setPen(QPen(QColor(0x1E, 0x32, 0x87), r.width() / 40));
    p.setBrush(colors[i]);
    p.drawRoundedRect(card, r.width() / 30, r.width() / 30);
    // Only the last card, which lies on top, gets the photograph.
    if (i == 2) {
      // A hill and a sun: a photograph.
      QPainterPath hill;
      hill.moveTo(card.left() + w * 0.08, card.bottom() - h * 0.12);
      hill.lineTo(card.left() + w * 0.38, card.top() + h * 0.38);
      hill.lineTo(card.left() + w * 0.62, card.bottom() - h * 0.3);
      hill.lineTo(card.left() + w * 0.74, card.top() + h * 0.52);
      hill.lineTo(card.right() - w * 0.08, card.bottom() - h * 0.12);
      hill.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x26, 0xA0, 0xDA));
      p.drawPath(hill);
      p.setBrush(QColor(0xFF, 0xB3, 0x47));
      p.drawEllipse(QPointF(card.right() - w * 0.22, card.top() + h * 0.26), w * 0.08, w * 0.08);
    }
    p.restore();
  }
  p.restore();
}

QPixmap Picture(int w, int h, bool withName) {
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor(0x1E, 0x32, 0x87));
  g.setColorAt(1, QColor(0x26, 0xA0, 0xDA));
  p.setBrush(g);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(0, 0, w, h), 8, 8);
  // For the 604 by 324 splash the mark is a square of 226.8 starting at x 32.4, so it ends at
  // 259.2. The text begins at 291.6, which leaves a gap of 32.4.
  const double m = std::min(w, h) * 0.7;
  DrawMark(p, QRectF(h * 0.1, (h - m) / 2, m, m));
  if (withName) {
    QFont f = p.font();
    // Whole-number division: height 324 gives 40 pixels here and 23 for the version, height 160
    // gives 20 and 11.
    f.setPixelSize(h / 8);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(m + h * 0.2, 0, w - m - h * 0.25, h * 0.58), Qt::AlignLeft | Qt::AlignBottom,
               QStringLiteral("Quenmark"));
    f.setPixelSize(h / 14);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRectF(m + h * 0.2, h * 0.62, w - m - h * 0.25, h * 0.2), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("6.8"));
  }
  return pm;
}

}  // namespace

QPixmap TdmResources::GetBitmap(TBitmapName name) {
  switch (name) {
    case bnSplash: return Picture(604, 324, true);
    case bnAbout: return Picture(420, 160, true);
    case bnCommunity: return Picture(420, 160, false);
    case bnWelcome: return Picture(360, 240, false);
    case bnIcon: {
      QPixmap pm(64, 64);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      DrawMark(p, QRectF(0, 0, 64, 64));
      return pm;
    }
    // These names have no drawing and give a null pixmap, which a caller can detect with isNull.
    case bnRaidBox:
    case bnRecovery: return {};
  }
  return {};
}
