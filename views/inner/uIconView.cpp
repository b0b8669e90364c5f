/*
 * Lays out groups of items as a grid of cells in thumbnail, icon or tile style, paints the visible
 * ones, and answers which cell lies under a point or is reached by a key. A cell's number is its
 * running index over the items of all groups. ComputeGeometry turns the style into rectangles
 * inside one cell, and Realign then derives column count, content height and scroll range from
 * them. Painting, hit testing and key moves all read those results, so Realign has to run after
 * the style or the groups change. CellRect works in unscrolled content coordinates, while PosRect
 * and HitTest convert to and from the viewport with the scroll bar's value.
 */
#include "views/inner/uIconView.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "views/inner/uViewKit.h"

namespace {
QRectF LTRB(qreal l, qreal t, qreal r, qreal b) { return QRectF(QPointF(l, t), QPointF(r, b)); }
}  // namespace

TIconView::TIconView(QWidget* owner) : TInnerView(owner) {
  setObjectName("icon_view");
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TIconView::ScrollValueChanged);
}

// ---- geometry ---------------------------------------------------------------

namespace {
struct TStyleGeometry {
  TViewStyle style;
  QSizeF cell, space;
  qreal icon[4], text[4];  // left, top, right, bottom inside the cell
  Qt::Alignment hAlign, vAlign;
  bool wrap;
};
// The values hold for a view without check boxes; ComputeGeometry copies the matching entry and
// shifts the copy to make room for them.
constexpr TStyleGeometry kStyles[] = {
    {vsThumbnails, {162, 148}, {4, 16}, {41, 22, 121, 102}, {4, 124, 158, 146}, Qt::AlignHCenter, Qt::AlignVCenter, false},
    {vsLargeIcons, {94, 92}, {4, 2}, {23, 4, 71, 52}, {4, 56, 90, 90}, Qt::AlignHCenter, Qt::AlignTop, true},
    {vsIcons, {78, 76}, {4, 2}, {23, 4, 55, 36}, {4, 40, 74, 74}, Qt::AlignHCenter, Qt::AlignTop, true},
    {vsTiles, {250, 58}, {8, 8}, {4, 4, 52, 52}, {56, 12, 242, 45}, Qt::AlignLeft, Qt::AlignVCenter, false},
};
}  // namespace

// Works only on the rectangles inside one cell. It does not touch the column count or the content
// height, so those stay as they were until Realign runs.
void TIconView::ComputeGeometry() {
  groupHeight_ = kCaptionHeight;
  const TStyleGeometry* geo = nullptr;
  for (const auto& g : kStyles)
    if (g.style == viewStyle_) geo = &g;
  if (!geo) return;  // the other styles are not drawn by this view
  cellSize_ = geo->cell;
  cellSpace_ = geo->space;
  iconRect_ = LTRB(geo->icon[0], geo->icon[1], geo->icon[2], geo->icon[3]);
  textRect_ = LTRB(geo->text[0], geo->text[1], geo->text[2], geo->text[3]);
  textHAlign_ = geo->hAlign;
  textVAlign_ = geo->vAlign;
  textWordWrap_ = geo->wrap;
  textTileHeight_ = 17;
  thumbnailRect_ = QRectF();
  if (viewStyle_ == vsThumbnails) {
    const qreal tw = thumbnailSize_.width(), th = thumbnailSize_.height(), t = textRect_.top();
    // Centres the thumbnail across the 162 wide cell and in the 120 units above the text. With a
    // text top of 124, a height of 80 gives 24 to 104, and a height of 120 gives 4 to 124.
    thumbnailRect_ = LTRB((162 - tw) / 2, t - (120 + th) / 2, (162 + tw) / 2, t - (120 - th) / 2);
  }
  checkboxRect_ = QRectF();
  if (showCheckboxes_) {
    if (viewStyle_ == vsThumbnails) {
      checkboxRect_ = LTRB(4, 4, 17, 17);
    } else {
      // The 13 unit box is centred on the icon's height: a large icon from 4 to 52 puts it at 4 +
      // (48 - 13) / 2 = 21.5.
      const qreal top = iconRect_.top() + (iconRect_.height() - 13) / 2;
      checkboxRect_ = LTRB(4, top, 17, top + 13);
    }
    // Tiles have the icon at the left edge, so icon and text both move right by 17: the icon
    // starts at 21 instead of 4, the text at 73 instead of 56. Only the text's left edge moves, so
    // it gets narrower and still ends at 242.
    if (viewStyle_ == vsTiles) {
      iconRect_.translate(17, 0);
      textRect_.setLeft(textRect_.left() + 17);
    } else {
      // The box ends at 17, and pictures must start at 21 or later to keep clear of it. A 130 wide
      // thumbnail would start at 16 and is moved by 5.
      if (iconRect_.left() < 21) iconRect_.translate(21 - iconRect_.left(), 0);
      if (viewStyle_ == vsThumbnails && thumbnailRect_.left() < 21)
        thumbnailRect_.translate(21 - thumbnailRect_.left(), 0);
    }
  }
}

// The cell size changes here but the grid is not laid out again, so the caller has to follow up
// with Realign.
void TIconView::SetViewStyle(TViewStyle value) {
  if (value == viewStyle_) return;
  viewStyle_ = value;
  ComputeGeometry();
}

void TIconView::SetShowCheckboxes(bool value) {
  if (value == showCheckboxes_) return;
  showCheckboxes_ = value;
  ComputeGeometry();
}

void TIconView::SetThumbnailSize(QSizeF value) {
  thumbnailSize_ = value;
  // The other styles leave the thumbnail rectangle empty; a later switch to thumbnails recomputes
  // it with the stored size.
  if (viewStyle_ == vsThumbnails) ComputeGeometry();
}

void TIconView::SetShowGroups(bool value) {
  if (value == showGroups_) return;
  showGroups_ = value;
  // Captions add to the height of each shown group, so the content height and scroll range have to
  // be rebuilt.
  Realign();
}

void TIconView::SetShowEmptyGroups(bool value) {
  if (value == showEmptyGroups_) return;
  showEmptyGroups_ = value;
  Realign();
}

// ---- layout -----------------------------------------------------------------

bool TIconView::GroupShown(int32_t g) const { return showEmptyGroups_ || !(*groups_)[g].Items.empty(); }

// Never returns less than 1, because the row and column arithmetic elsewhere divides by the
// result. For 78 wide cells with a spacing of 4, a width of 324 gives 328 / 82 = 4 columns, and
// 323 gives 3.
int32_t TIconView::ColumnsFor(qreal cw) const {
  const qreal step = cellSize_.width() + cellSpace_.width();
  if (step <= 0 || cellSize_.width() <= 0) return 1;
  // n cells need n * width + (n - 1) * spacing: no spacing after the last one.
  const auto n = static_cast<int32_t>(std::floor((cw + cellSpace_.width()) / step + 1e-9));
  return std::max(n, 1);
}

// A hidden group has no height. An empty group that is shown takes just its caption, or nothing
// when captions are off.
qreal TIconView::GroupHeight(int32_t g) const {
  if (!groups_ || g < 0 || g >= static_cast<int32_t>(groups_->size()) || !GroupShown(g)) return 0;
  const auto n = static_cast<int64_t>((*groups_)[g].Items.size());
  // Rounds up to whole rows: 10 items in 4 columns give (10 + 3) / 4 = 3.
  const int64_t rows = (n + colCount_ - 1) / colCount_;
  return static_cast<qreal>(rows) * RowStep() + (showGroups_ ? kCaptionHeight : 0);
}

qreal TIconView::LayoutHeight() const { return height() - 2 * Padding(); }

// Finds the first cell of the row at the top of the view, for Realign to use as its anchor. It
// returns -1 when no group with items reaches below the scroll offset.
int32_t TIconView::TopCell() const {
  if (!groups_ || colCount_ <= 0) return -1;
  const qreal y = verticalScrollBar()->value();
  qreal top = 0;
  int32_t base = 0;
  for (int32_t g = 0; g < static_cast<int32_t>(groups_->size()); ++g) {
    const auto n = static_cast<int32_t>((*groups_)[g].Items.size());
    const qreal h = GroupHeight(g);
    if (h > 0 && n > 0 && top + h > y) {
      // A negative value means the caption is at the top edge, which counts as the group's first
      // row.
      const qreal yy = y - top - (showGroups_ ? kCaptionHeight : 0);
      const qreal step = RowStep();
      const int64_t row = yy <= 0 || step <= 0 ? 0 : static_cast<int64_t>(yy / step);
      return base + static_cast<int32_t>(std::min<int64_t>(row * colCount_, n - 1));
    }
    top += h;
    base += n;
  }
  return -1;
}

void TIconView::Realign() {
  // Changing the scroll bar's range or policy below can resize the viewport and come back here
  // through resizeEvent; the flag ends that nested call at once.
  if (inRealign_ || !groups_) return;
  inRealign_ = true;
  // When a new width changes the number of columns the rows reflow, and the
  // same scroll offset would show files far from those the user was looking
  // at (the panels that open at the end of an analysis narrow the list): the
  // row of the cell at the top stays at the top.
  const int32_t oldColumns = colCount_;
  // Has to be read before the passes below, since TopCell and CellRect depend on the old column
  // count.
  const int32_t anchor = verticalScrollBar()->value() > 0 ? TopCell() : -1;
  // Remembers how far the anchor's row was scrolled past its top. With an offset of 200 and a cell
  // top of 156 this is 44; if the reflow puts the cell at 312, the new offset becomes 356.
  const qreal anchorShift = anchor >= 0 ? verticalScrollBar()->value() - CellRect(anchor).top() : 0;
  auto pass = [this](bool withBar) {
    contentWidth_ = width() - 2 * Padding() - (withBar ? verticalScrollBar()->sizeHint().width() : 0);
    colCount_ = ColumnsFor(contentWidth_);
    contentHeight_ = 0;
    for (int32_t g = 0; g < static_cast<int32_t>(groups_->size()); ++g) contentHeight_ += GroupHeight(g);
  };
  // The first pass assumes no scroll bar. Only if the content is too high is it laid out again in
  // the narrower width; that can only lower the column count, so the content still overflows and
  // the bar stays needed.
  pass(false);
  const qreal lh = LayoutHeight();
  if (lh < contentHeight_) pass(true);
  QScrollBar* sb = verticalScrollBar();
  if (lh < contentHeight_) {
    // The range must be set before the value, because a scroll bar clamps its value to the current
    // range. Rounding up lets the last fraction of a unit be reached.
    sb->setRange(0, static_cast<int>(std::ceil(contentHeight_ - lh)));
    const qreal step = RowStep();
    sb->setSingleStep(std::max(1, static_cast<int>(step)));
    // A page is a whole number of rows: a height of 500 with a row step of 78 gives 6 * 78 = 468.
    // The lower bound of 1 covers a view shorter than one row.
    sb->setPageStep(std::max(1, step > 0 ? static_cast<int>(std::trunc(lh / step) * step) : static_cast<int>(lh)));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (anchor >= 0 && colCount_ != oldColumns) {
      const QRectF r = CellRect(anchor);
      if (!r.isEmpty()) sb->setValue(static_cast<int>(std::lround(r.top() + anchorShift)));
    }
  } else {
    sb->setValue(0);
    sb->setRange(0, 0);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  inRealign_ = false;
  ReevaluateHover();
  viewport()->update();
}

void TIconView::ScrollValueChanged(int) {
  ReevaluateHover();
  viewport()->update();
}

void TIconView::ScrollToTop() { verticalScrollBar()->setValue(0); }

void TIconView::wheelEvent(QWheelEvent* e) {
  if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOn) return;
  // Each wheel event moves one single step, which Realign sets to a row, whatever the size of the
  // angle delta.
  verticalScrollBar()->triggerAction(e->angleDelta().y() <= 0 ? QAbstractSlider::SliderSingleStepAdd
                                                             : QAbstractSlider::SliderSingleStepSub);
  e->accept();
}

void TIconView::resizeEvent(QResizeEvent* e) {
  // The focused cell is kept in sight only when it was in sight: a user who
  // scrolled away from it reads on where he is.
  bool focusShown = focused_ >= 0 && !e->oldSize().isValid();
  if (focused_ >= 0 && e->oldSize().isValid()) {
    const QRectF r = CellRect(focused_);
    // Visibility is judged by the height from the event, since LayoutHeight already reports the
    // new one, and before Realign replaces the column count that CellRect uses. A partly visible
    // cell counts as shown.
    const qreal v = verticalScrollBar()->value(), lh = e->oldSize().height() - 2 * Padding();
    focusShown = !r.isEmpty() && r.bottom() > v && r.top() < v + lh;
  }
  QAbstractScrollArea::resizeEvent(e);
  Realign();
  if (focusShown) ScrollPosIntoView(focused_);
}

// Finds the group by adding up item counts. With groups of 3, 0 and 5 items, cell 3 belongs to
// group 2, whose first cell is 3. On -1 the out-value is left untouched.
int32_t TIconView::GroupOfCell(int32_t cell, int32_t& firstCell) const {
  if (!groups_ || cell < 0) return -1;
  int32_t base = 0;
  for (int32_t g = 0; g < static_cast<int32_t>(groups_->size()); ++g) {
    const auto n = static_cast<int32_t>((*groups_)[g].Items.size());
    if (cell < base + n) {
      firstCell = base;
      return g;
    }
    base += n;
  }
  return -1;
}

// Gives the cell's place in the unscrolled content, or an empty rectangle for a number outside the
// groups, which callers test for. Each group starts a new row: with 4 columns, the item at index 6
// of its group is in column 2 of row 1.
QRectF TIconView::CellRect(int32_t cell) const {
  int32_t first = 0;
  const int32_t g = GroupOfCell(cell, first);
  if (g < 0) return {};
  qreal top = 0;
  for (int32_t k = 0; k < g; ++k) top += GroupHeight(k);
  if (showGroups_) top += kCaptionHeight;
  const int32_t j = cell - first;
  return QRectF((j % colCount_) * (cellSize_.width() + cellSpace_.width()), top + (j / colCount_) * RowStep(),
                cellSize_.width(), cellSize_.height());
}

QRectF TIconView::PosRect(int32_t pos) const {
  const QRectF r = CellRect(pos);
  return r.isEmpty() ? r : r.translated(0, -verticalScrollBar()->value());
}

// Scrolls by the least amount needed and not at all for a cell fully in view. The rounding goes
// outwards so that a fractional edge is not cut off.
void TIconView::ScrollPosIntoView(int32_t cell) {
  const QRectF r = CellRect(cell);
  if (r.isEmpty()) return;
  QScrollBar* sb = verticalScrollBar();
  const qreal v = sb->value(), lh = LayoutHeight();
  if (r.top() < v) sb->setValue(static_cast<int>(std::floor(r.top())));
  else if (r.bottom() > v + lh) sb->setValue(static_cast<int>(std::ceil(r.bottom() - lh)));
}

// ---- hit test ---------------------------------------------------------------

TInnerView::THit TIconView::HitTest(QPointF pt) const {
  THit hit;
  if (!groups_) return hit;
  const qreal x = pt.x();
  qreal y = pt.y() + verticalScrollBar()->value();
  if (y < 0 || x < 0) return hit;
  qreal top = 0;
  int32_t base = 0;
  for (int32_t g = 0; g < static_cast<int32_t>(groups_->size()); ++g) {
    const auto n = static_cast<int32_t>((*groups_)[g].Items.size());
    const qreal h = GroupHeight(g);
    // Groups without height are passed over, so the point falls to the first shown group whose
    // lower edge lies below it.
    if (h > 0 && top + h > y) {
      qreal yy = y - top;
      if (showGroups_) {
        yy -= kCaptionHeight;
        // A caption hit reports the group and leaves the cell unset; the text flag tells a hit on
        // the caption's text from one on the rest of the band.
        if (yy < 0) {
          hit.onGroupHeader = true;
          hit.group = g;
          hit.onCaptionText = ViewKit::GroupHeaderContainsPoint(
              font(), QRectF(0, top, contentWidth_, kCaptionHeight), QPointF(x, y), (*groups_)[g].Text);
          return hit;
        }
      }
      const qreal sx = cellSize_.width() + cellSpace_.width(), sy = RowStep();
      if (sx <= 0 || sy <= 0) return hit;
      const auto c = static_cast<int32_t>(std::trunc(x / sx));
      const auto r = static_cast<int32_t>(std::trunc(yy / sy));
      if (c >= colCount_) return hit;
      const int64_t j = static_cast<int64_t>(c) + static_cast<int64_t>(r) * colCount_;
      // The unfilled places after the last item in a group's last row count as background.
      if (j >= n) return hit;
      // With 78 wide cells and a step of 82, x = 80 falls into column 0 but beyond its width, so
      // it hits nothing.
      if (x - c * sx > cellSize_.width() || yy - r * sy > cellSize_.height()) return hit;  // spacing
      hit.pos = base + static_cast<int32_t>(j);
      return hit;
    }
    top += h;
    base += n;
  }
  return hit;
}

bool TIconView::InCheckBoxArea(int32_t pos, QPointF pt) const {
  const QRectF r = PosRect(pos);
  if (r.isEmpty()) return false;
  // The area is 2 units larger on each side than the box itself, which makes it easier to hit.
  return checkboxRect_.translated(r.topLeft()).adjusted(-2, -2, 2, 2).contains(pt);
}

// ---- keys -------------------------------------------------------------------

bool TIconView::KeyTarget(int key, int32_t f, int32_t& t, TMove& move) {
  const int32_t last = ItemCount() - 1;
  const int32_t c = colCount_;
  move = moveRange;
  const qreal step = RowStep();
  // A page is one row less than fits, so one row stays as a point of reference: 6 visible rows of
  // 4 columns move by 20 cells. It is at least one row.
  const int32_t page = c * std::max(1, step > 0 ? static_cast<int32_t>(std::trunc(LayoutHeight() / step)) - 1 : 1);
  switch (key) {
    case Qt::Key_PageUp:
      t = std::max(0, f - page);
      return true;
    case Qt::Key_PageDown:
      t = std::min(last, f + page);
      return true;
    case Qt::Key_End:
      t = last;
      return true;
    case Qt::Key_Home:
      t = last >= 0 ? 0 : -1;
      return true;
    case Qt::Key_Left:
      move = moveStep;
      // The target is not limited here or for the right key: it can be -1 or one past the last
      // cell.
      t = f - 1;
      return true;
    case Qt::Key_Right:
      move = moveStep;
      t = f + 1;
      return true;
    case Qt::Key_Up: {
      if (f < 0) return false;
      int32_t first = 0;
      const int32_t g = GroupOfCell(f, first);
      if (g < 0) return false;
      const int32_t n = static_cast<int32_t>((*groups_)[g].Items.size());
      // The clamp to 0 matters only in the top row of the content; the test of f < c below
      // recognises that case and cancels the move.
      t = std::max(0, f - c);
      if (t >= first && t < first + n) {
        if (f < c) move = moveNone;
        return true;
      }
      // The last cell of the shown group before.
      move = moveNone;
      // Only the nearest shown group above is considered, and if it is empty the focus stays.
      // Hidden groups hold no items, so the cell before this group's first one is the last of that
      // group. With groups of 5 and 4 items in 4 columns, going up from cell 6 lands on cell 4.
      for (int32_t k = g - 1; k >= 0; --k) {
        if (!GroupShown(k)) continue;
        if (!(*groups_)[k].Items.empty()) {
          t = first - 1;
          move = moveRange;
        }
        break;
      }
      return true;
    }
    case Qt::Key_Down: {
      if (f < 0) {
        move = moveStep;
        t = 0;
        return true;
      }
      move = moveNone;
      const QRectF r = CellRect(f);
      // Nothing lies below when the cell's bottom plus the spacing reaches the end of the content.
      // The key is still reported as handled; t is not set, so move has to remain moveNone.
      if (r.isEmpty() || contentHeight_ <= r.bottom() + cellSpace_.height()) return true;
      int32_t first = 0;
      const int32_t g = GroupOfCell(f, first);
      const int32_t n = static_cast<int32_t>((*groups_)[g].Items.size());
      // The limit lets the last group end on a short row: with 6 cells in 4 columns, going down
      // from cell 3 gives 7, limited to 5.
      t = std::min(last, f + c);
      if (t < first + n) {
        move = moveRange;
        return true;
      }
      // Leaving the group downwards leads to the first cell of the next shown group, which
      // directly follows this group's last number because hidden groups are empty. A shown group
      // without items stops the move.
      for (int32_t k = g + 1; k < static_cast<int32_t>(groups_->size()); ++k) {
        if (!GroupShown(k)) continue;
        if (!(*groups_)[k].Items.empty()) {
          t = first + n;
          move = moveRange;
        }
        break;
      }
      return true;
    }
    default:
      return false;
  }
}

// ---- painting ---------------------------------------------------------------

void TIconView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), Qt::white);
  // Runs before the early return, so each paint starts a new round of drawn cells even when there
  // is nothing to draw; NoteDrawn then adds the cells one by one.
  BeginDrawn();
  if (!groups_ || cellSize_.isEmpty()) return;
  const qreal v = verticalScrollBar()->value(), lh = LayoutHeight();
  // From here on everything is drawn in content coordinates, the same ones CellRect uses.
  p.translate(0, -v);
  const qreal sx = cellSize_.width() + cellSpace_.width(), sy = RowStep();
  qreal top = 0;
  for (int32_t g = 0; g < static_cast<int32_t>(groups_->size()) && top < v + lh; ++g) {
    const qreal h = GroupHeight(g);
    if (h <= 0 || top + h <= v) {
      top += h;
      continue;
    }
    const TFileViewGroup& grp = (*groups_)[g];
    qreal rowTop = top;
    if (showGroups_) {
      ViewKit::DrawGroupHeader(p, QRectF(0, top, contentWidth_, kCaptionHeight), grp.Text, Qt::white);
      rowTop += kCaptionHeight;
    }
    int32_t base = 0;
    for (int32_t k = 0; k < g; ++k) base += static_cast<int32_t>((*groups_)[k].Items.size());
    const auto n = static_cast<int64_t>(grp.Items.size());
    for (int64_t row = 0; row * colCount_ < n; ++row) {
      const qreal y = rowTop + static_cast<qreal>(row) * sy;
      // Rows below the view end the loop and rows above it are skipped, so the owner's callbacks
      // are asked only about cells in visible rows.
      if (y >= v + lh) break;
      if (y + sy <= v) continue;
      for (int32_t col = 0; col < colCount_; ++col) {
        const int64_t j = row * colCount_ + col;
        if (j >= n) break;
        PaintCell(p, base + static_cast<int32_t>(j), grp.Items[static_cast<size_t>(j)], QPointF(col * sx, y));
        NoteDrawn(base + static_cast<int32_t>(j));
      }
    }
    top += h;
  }
  p.translate(0, v);
}

// The order makes the layers: background, the owner's own drawing, check box, picture, texts and
// finally the focus frame. Selection takes precedence over the hover tint.
void TIconView::PaintCell(QPainter& p, int32_t cell, int32_t tag, QPointF corner) {
  QRectF r(corner, cellSize_);
  const bool selected = Contains(selected_, cell);
  if (selected) ViewKit::DrawSelection(p, r, ViewHasFocus());
  // The hover tint lies under the picture and the texts: laid over them it
  // would wash out the very item the mouse points at.
  else if (cell == highlighted_) ViewKit::DrawHighlight(p, r);
  if (OnBeforeDrawItem) OnBeforeDrawItem(this, p, tag, r);
  if (showCheckboxes_) p.drawImage(checkboxRect_.translated(corner).topLeft(), CheckBoxImage(Contains(checked_, cell)));
  if (viewStyle_ == vsThumbnails) DrawThumbnail(p, tag, corner);
  else DrawIcon(p, tag, corner);
  DrawTexts(p, tag, corner, selected);
  // Uses a fresh rectangle, since the owner's callback receives r by reference and may have
  // changed it.
  if (cell == focused_ && ViewHasFocus()) ViewKit::DrawFocusFrame(p, QRectF(corner, cellSize_));
}

namespace {
// Draws the image scaled down (never up) to fit, centred in the rectangle.
void DrawFitted(QPainter& p, const QImage& img, const QRectF& rect) {
  if (img.isNull() || img.width() <= 0 || img.height() <= 0) return;
  // In units: a picture marked with a pixel ratio is that much smaller.
  const QSizeF own = img.deviceIndependentSize();
  // The smaller ratio wins so that both sides fit: a 400 x 300 picture in 120 x 80 gets min(0.3,
  // 0.267) and is drawn at about 107 x 80. The 1 prevents enlarging.
  const qreal s = std::min({rect.width() / own.width(), rect.height() / own.height(), qreal(1)});
  const QSizeF size(own.width() * s, own.height() * s);
  const QRectF target(rect.left() + (rect.width() - size.width()) / 2, rect.top() + (rect.height() - size.height()) / 2,
                      size.width(), size.height());
  if (s >= 1) {
    // Unscaled: a plain copy at whole pixels, no resampling.
    p.drawImage(QPointF(std::round(target.left()), std::round(target.top())), img);
    return;
  }
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.drawImage(target, img);
  p.restore();
}
}  // namespace

void TIconView::DrawIcon(QPainter& p, int32_t tag, QPointF corner) {
  if (!OnGetImageIndex) return;
  const QImage icon =
      ViewKit::IconBitmap(OnGetImageIndex(tag), static_cast<float>(iconRect_.width()), devicePixelRatioF());
  DrawFitted(p, icon, iconRect_.translated(corner));
}

void TIconView::DrawThumbnail(QPainter& p, int32_t tag, QPointF corner) {
  if (!OnGetThumbnail) {
    DrawIcon(p, tag, corner);
    return;
  }
  bool deleted = false, password = false;
  QImage img;
  // A failed thumbnail is treated like a missing one and falls back to the icon, because Qt does
  // not support exceptions leaving an event handler.
  try {
    img = OnGetThumbnail(tag, deleted, password);
  } catch (const std::exception&) {
    img = QImage();
  }
  const QRectF tr = thumbnailRect_.translated(corner);
  // Checked before the null test, so the owner can report a password without delivering an image;
  // one that is delivered is not drawn.
  if (password) {
    ViewKit::DrawThumbnailShadow(p, tr);
    p.fillRect(tr, QColor::fromRgba(ViewKit::clThumbBack));
    DrawIcon(p, tag, corner);
    const QImage lock = ViewKit::IconBitmap(ViewKit::ViewIcons.Padlock, 48);
    if (!lock.isNull()) {
      p.save();
      p.setOpacity(p.opacity() * 0.4);
      p.drawImage(QRectF(tr.right() - 6 - 48, tr.bottom() - 6 - 48, 48, 48), lock);
      p.restore();
    }
    return;
  }
  if (img.isNull()) {
    DrawIcon(p, tag, corner);
    return;
  }
  if (thumbnailShadow_) ViewKit::DrawThumbnailShadow(p, tr);
  DrawFitted(p, img, tr);
  // Reached only with a real thumbnail; the icon fallback above carries no such mark. The overlay
  // sticks out 10 units to the left of the thumbnail.
  if (deleted) {
    const QImage overlay = ViewKit::IconBitmap(ViewKit::ViewIcons.Deleted, 80);
    if (!overlay.isNull()) p.drawImage(QRectF(tr.left() - 10, tr.bottom() - 80 - 4, 80, 80), overlay);
  }
}

// Word wrapping breaks only at spaces, so a first word wider than the line gets one put in after
// the longest part that fits. If "photograp" is all that fits of "photograph.jpg", the result is
// "photograp h.jpg". At least one character is kept, which ends the loop even at tiny widths.
QString TIconView::ForcedBreak(const QString& text, qreal width, const QFont& font) const {
  if (text.size() <= 2 || ViewKit::TextWidth(font, text) <= width) return text;
  const qsizetype space = text.indexOf(' ');
  QString head = space < 0 ? text : text.left(space);
  while (head.size() >= 2 && ViewKit::TextWidth(font, head) > width) head.chop(1);
  if (head.size() < text.size()) return head + ' ' + text.mid(head.size());
  return text;
}

void TIconView::DrawOneText(QPainter& p, const QRectF& rect, const QString& text, bool main, bool bold,
                            bool selected) {
  if (text.isEmpty()) return;
  QFont f = font();
  // Set before measuring, because ForcedBreak has to use the font the text is drawn in; bold text
  // is usually wider.
  f.setBold(main && bold);
  const QRgb colour = main ? MainTextColour(selected) : ViewKit::clTextSecondary;
  const QString shown = textWordWrap_ ? ForcedBreak(text, rect.width(), f) : text;
  ViewKit::DrawTextInRect(p, rect, shown, f, colour, textHAlign_ | textVAlign_, textWordWrap_);
}

void TIconView::DrawTexts(QPainter& p, int32_t tag, QPointF corner, bool selected) {
  bool bold = false;
  const QString main = OnGetData ? ItemText(tag, 0, bold) : QString();
  QString line2, line3;
  float fraction = -1;
  if (viewStyle_ == vsTiles && OnGetInfo) OnGetInfo(tag, line2, line3, fraction);
  // Without extra lines or a bar, the text uses the style's own text rectangle; this is also the
  // path for all styles but tiles.
  if (line2.isEmpty() && line3.isEmpty() && fraction < 0) {
    DrawOneText(p, textRect_.translated(corner), main, true, bold, selected);
    return;
  }
  const int lines = 1 + (line2.isEmpty() ? 0 : 1) + (!line3.isEmpty() || fraction >= 0 ? 1 : 0);
  const qreal lh = textTileHeight_;
  // The block of lines is centred in the cell's height, ignoring the text rectangle's top and
  // bottom: in a 58 high tile, two lines of 17 start at 12 and three at 3.5.
  QRectF line(textRect_.left(), (cellSize_.height() - lines * lh) / 2, textRect_.width(), lh);
  line.translate(corner);
  DrawOneText(p, line, main, true, bold, selected);
  line.translate(0, lh);
  // A fraction of 0 still draws a bar; only a negative one means none. With a bar, the second text
  // goes below it and the third is not drawn.
  if (fraction >= 0) {
    ViewKit::DrawUsageBar(p, line, fraction);
    line.translate(0, lh);
    DrawOneText(p, line, line2, false, false, selected);
  } else {
    DrawOneText(p, line, line2, false, false, selected);
    // An empty second line takes up no room, so the third moves up into its place, matching the
    // line count above.
    if (!line2.isEmpty()) line.translate(0, lh);
    DrawOneText(p, line, line3, false, false, selected);
  }
}
