#pragma once
// Drawing pieces the inner views share: group captions, usage bars, the
// selection band, the focus frame, thumbnail shadows, check-box images and
// text in a rectangle; and the seam to the icon service the views draw from.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

class QPainter;
class QWidget;

namespace ViewKit {

// Colours of the views' look (0xAARRGGBB).
constexpr QRgb clBorder = 0xFFC3CAD5;
constexpr QRgb clHighlight = 0x80CCE8FF;
constexpr QRgb clSelFocused = 0xFFCCE8FF;
constexpr QRgb clSelUnfocused = 0xFFD9D9D9;
constexpr QRgb clSelSeparatorFocused = 0xFFA3D6FF;
constexpr QRgb clSelSeparatorUnfocused = 0xFFB9B9B9;
constexpr QRgb clFocusFrame = 0xFF7AC3FF;
constexpr QRgb clText = 0xFF000000;
// A selected item's text while the view lacks the focus: not pure black, so
// that the owner's drawing can tell the two apart.
constexpr QRgb clTextSelUnfocused = 0xFF010101;
constexpr QRgb clTextSecondary = 0xFF6D6D6D;
constexpr QRgb clGroupAccent = 0xFF1E3287;
constexpr QRgb clBarFrame = 0xFFBCBCBC;
constexpr QRgb clBarBack = 0xFFE6E6E6;
constexpr QRgb clBarLow = 0xFFDA2626;
constexpr QRgb clBarUsed = 0xFF26A0DA;
constexpr QRgb clHeaderText = 0xFF4C607A;
constexpr QRgb clThumbBack = 0xFFF9F9F9;

// Where the views get their icons: an image-list index and a size in pixels
// give a bitmap, a null image for an index outside the list. The icon service
// installs itself here; until it does, the views draw no icons.
struct TViewIconSource {
  std::function<QImage(int32_t index, float size)> GetBitmap;
  int32_t Padlock = -1;  // standard icon of a password-protected file
  int32_t Deleted = -1;  // overlay of a deleted file
};
extern TViewIconSource ViewIcons;
// The icon for a place of `size` units on a screen of `scale` device pixels
// per unit: the picture is chosen for the pixels, not the units, and marked
// with its pixel ratio, so it draws at `size` units without being blown up
// from a smaller picture.
QImage IconBitmap(int32_t index, float size, qreal scale = 1);

// Clears the rectangle to the background and draws the caption with its
// accent line in the bottom 32 pixels.
void DrawGroupHeader(QPainter& p, const QRectF& rect, const QString& caption, QColor background);
// Whether the point lies on the caption text (from the left edge to 7 pixels
// past the text), over the full height of the rectangle.
bool GroupHeaderContainsPoint(const QFont& font, const QRectF& rect, QPointF point, const QString& caption);
// A 14-pixel bar centred in the rectangle; the used part red below 10 % free.
void DrawUsageBar(QPainter& p, const QRectF& rect, float freeFraction);

void DrawSelection(QPainter& p, const QRectF& rect, bool viewFocused);
void DrawFocusFrame(QPainter& p, const QRectF& rect);
void DrawHighlight(QPainter& p, const QRectF& rect);
void DrawThumbnailShadow(QPainter& p, const QRectF& rect);
// 13 by 13 check-box image in the look of the widget's style.
QImage MakeCheckBoxImage(const QWidget* styleSource, bool checked);

// One text in a rectangle: elided by character; with wrap, broken into lines
// that fit and the last visible line elided.
void DrawTextInRect(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, QRgb colour,
                    Qt::Alignment align, bool wrap);
// Width of a text on one line.
qreal TextWidth(const QFont& font, const QString& text);

// Runs a step when the scope ends, on every way out (a return, a throw that
// the application's event edge reports): the resets a handler owes the
// window (the busy cursor, controls disabled for a run) whatever stopped it.
class TAtExit {
 public:
  explicit TAtExit(std::function<void()> step) : step_(std::move(step)) {}
  ~TAtExit();
  TAtExit(const TAtExit&) = delete;
  TAtExit& operator=(const TAtExit&) = delete;

 private:
  std::function<void()> step_;
};

}  // namespace ViewKit
