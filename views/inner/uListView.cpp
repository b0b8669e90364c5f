#include "views/inner/uListView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "views/inner/uViewKit.h"

TListView::TListView(QWidget* owner) : TInnerView(owner) {
  setObjectName("list_view");
  QScrollBar* sb = horizontalScrollBar();
  connect(sb, &QScrollBar::valueChanged, this, &TListView::ScrollValueChanged);
  connect(sb, &QScrollBar::actionTriggered, this, &TListView::ScrollAction);
}

qreal TListView::LayoutWidth() const { return width() - 2 * Padding(); }

void TListView::LayoutPass(qreal height, bool secondPass) {
  const int32_t n = ItemCount();
  rowCount_ = height > 0 ? static_cast<int32_t>(std::trunc(height / kRowHeight)) : 0;
  colWidths_.clear();
  colCount_ = 0;
  const qreal lw = LayoutWidth();
  if (rowCount_ > 0 && n > 0) {
    colCount_ = (n + rowCount_ - 1) / rowCount_;
    colWidths_.assign(static_cast<size_t>(colCount_), 0);
    const qreal base = showCheckboxes_ ? 48 : 30;
    const qreal cap = std::min(lw - kColumnGap, kMaxColumnWidth);
    QFont boldFont = font();
    boldFont.setBold(true);
    const QFontMetricsF normal(font()), bold(boldFont);
    for (int32_t i = 0; i < n; ++i) {
      qreal w = base;
      int32_t tag;
      if (OnGetData && IndexToTag(i, tag)) {
        bool b = false;
        const QString text = ItemText(tag, 0, b);
        w += std::min((b ? bold : normal).horizontalAdvance(text), kMaxColumnWidth);
      }
      qreal& cw = colWidths_[static_cast<size_t>(i / rowCount_)];
      cw = std::max(cw, std::min(w, cap));
    }
  }
  qreal wc = 0;
  if (!secondPass) {
    for (int32_t c = 0; c < colCount_; ++c) wc += colWidths_[c] + (c > 0 ? kColumnGap : 0);
    wc = std::max(wc, lw);
  } else {
    // Room to scroll the last column to the left edge.
    wc = lw;
    for (int32_t c = 0; c + 1 < colCount_; ++c) wc += colWidths_[c] + kColumnGap;
  }
  contentWidth_ = wc;
  contentHeight_ = std::max<qreal>(0, height);
}

void TListView::Realign() {
  if (inRealign_) return;
  inRealign_ = true;
  // A new height changes how many rows a column holds and the columns
  // reflow: the cell at the top of the leftmost column in sight stays in the
  // leftmost column, instead of the same offset showing other files.
  const int oldValue = horizontalScrollBar()->value();
  const int32_t oldRows = rowCount_;
  int32_t anchor = -1;
  if (oldValue > 0 && oldRows > 0)
    for (int32_t c = 0; c < colCount_; ++c)
      if (ColumnStart(c) >= oldValue) {
        anchor = c * oldRows;
        break;
      }
  const qreal lw = LayoutWidth();
  const qreal h = height() - 2 * Padding();
  LayoutPass(h, false);
  const bool scroll = lw < contentWidth_;
  if (scroll) LayoutPass(h - horizontalScrollBar()->sizeHint().height(), true);
  QScrollBar* sb = horizontalScrollBar();
  if (scroll && lw < contentWidth_) {
    sb->setRange(0, static_cast<int>(std::ceil(contentWidth_ - lw)));
    sb->setPageStep(std::max(1, static_cast<int>(lw)));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (anchor >= 0 && rowCount_ > 0 && rowCount_ != oldRows && anchor < ItemCount())
      sb->setValue(static_cast<int>(std::floor(ColumnStart(anchor / rowCount_))));
  } else {
    sb->setValue(0);
    sb->setRange(0, 0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  if (leftCol_ >= colCount_) leftCol_ = -1;
  ScrollValueChanged(sb->value());
  inRealign_ = false;
  ReevaluateHover();
  viewport()->update();
}

qreal TListView::ColumnStart(int32_t col) const {
  qreal x = 0;
  for (int32_t c = 0; c < col && c < colCount_; ++c) x += colWidths_[c] + kColumnGap;
  return x;
}

qreal TListView::PageWidth(bool forward) const {
  const int32_t l = leftCol_;
  if (l < 0 || l >= colCount_) return 0;
  const qreal lw = LayoutWidth();
  qreal sum = colWidths_[l] + kColumnGap;
  if (forward) {
    if (l >= colCount_ - 1) return 0;
    for (int32_t c = l + 1; c < colCount_ && sum + colWidths_[c] <= lw; ++c) sum += colWidths_[c] + kColumnGap;
  } else {
    if (l == 0) return 0;
    for (int32_t c = l - 1; c >= 0 && sum + colWidths_[c] <= lw; --c) sum += colWidths_[c] + kColumnGap;
  }
  return sum;
}

void TListView::ScrollValueChanged(int value) {
  int32_t left = 0;
  if (colCount_ >= 2) {
    left = colCount_ - 1;
    qreal x = 0;
    for (int32_t c = 0; c < colCount_; ++c) {
      if (x >= value) {
        left = c;
        break;
      }
      x += colWidths_[c] + kColumnGap;
    }
  }
  if (left == leftCol_) return;
  leftCol_ = left;
  horizontalScrollBar()->setSingleStep(std::max(1, static_cast<int>(PageWidth(scrollBarNext_))));
  ReevaluateHover();
  viewport()->update();
}

// The arrows move by one column, the track by a page of whole columns, so the
// display always starts at a column boundary.
void TListView::ScrollAction(int action) {
  QScrollBar* sb = horizontalScrollBar();
  const int v = sb->value();
  const int32_t l = leftCol_;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      sb->setSliderPosition(l > 0 ? v - static_cast<int>(colWidths_[l - 1] + kColumnGap) : v);
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      sb->setSliderPosition(l >= 0 && l + 1 < colCount_ ? v + static_cast<int>(colWidths_[l] + kColumnGap) : v);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      scrollBarNext_ = true;
      sb->setSliderPosition(v + static_cast<int>(PageWidth(true)));
      break;
    case QAbstractSlider::SliderPageStepSub:
      scrollBarNext_ = false;
      sb->setSliderPosition(v - static_cast<int>(PageWidth(false)));
      break;
    default:
      break;
  }
}

void TListView::wheelEvent(QWheelEvent* e) {
  if (horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOn) return;
  const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
  horizontalScrollBar()->triggerAction(delta <= 0 ? QAbstractSlider::SliderSingleStepAdd
                                                  : QAbstractSlider::SliderSingleStepSub);
  e->accept();
}

void TListView::ScrollToTop() { horizontalScrollBar()->setValue(0); }

QRectF TListView::CellRect(int32_t cell) const {
  if (cell < 0 || rowCount_ <= 0) return {};
  const int32_t col = cell / rowCount_;
  if (col >= colCount_) return {};
  return QRectF(ColumnStart(col), kRowHeight * (cell % rowCount_), colWidths_[col], kRowHeight);
}

QRectF TListView::PosRect(int32_t pos) const {
  const QRectF r = CellRect(pos);
  if (r.isEmpty()) return r;
  return r.translated(-ColumnStart(std::max(leftCol_, 0)), 0);
}

void TListView::ScrollPosIntoView(int32_t cell) {
  const QRectF r = CellRect(cell);
  if (r.isEmpty()) return;
  const qreal lw = LayoutWidth();
  const qreal visLeft = ColumnStart(std::max(leftCol_, 0));
  QScrollBar* sb = horizontalScrollBar();
  if (r.left() < visLeft) {
    sb->setValue(static_cast<int>(std::floor(r.left())));
  } else if (r.right() > visLeft + lw) {
    const int32_t col = cell / rowCount_;
    qreal acc = colWidths_[col];
    int32_t first = col;
    while (first > 0 && acc + colWidths_[first - 1] + kColumnGap <= lw) acc += colWidths_[--first] + kColumnGap;
    sb->setValue(static_cast<int>(std::floor(ColumnStart(first))));
  }
  ScrollValueChanged(sb->value());
}

TInnerView::THit TListView::HitTest(QPointF pt) const {
  THit hit;
  if (rowCount_ <= 0) return hit;
  qreal x = pt.x() + ColumnStart(std::max(leftCol_, 0));
  const qreal y = pt.y();
  if (y < 0) return hit;
  for (int32_t c = 0; c < colCount_; ++c) {
    if (x < 0) return hit;  // in the gap
    if (x <= colWidths_[c]) {
      // A point on the edge between two rows belongs to the upper one.
      int32_t r = static_cast<int32_t>(std::ceil(y / kRowHeight)) - 1;
      if (r < 0) r = 0;
      if (r >= rowCount_) return hit;
      const int64_t cell = static_cast<int64_t>(r) + static_cast<int64_t>(c) * rowCount_;
      if (cell < ItemCount()) hit.pos = static_cast<int32_t>(cell);
      return hit;
    }
    x -= colWidths_[c] + kColumnGap;
  }
  return hit;
}

bool TListView::InCheckBoxArea(int32_t pos, QPointF pt) const {
  const QRectF r = PosRect(pos);
  if (r.isEmpty()) return false;
  const QRectF box(r.left() + 5, r.top() + (kRowHeight - 13) / 2, 13, 13);
  return box.adjusted(-2, -2, 2, 2).contains(pt);
}

int32_t TListView::ColumnsThatFit(int32_t fromCol, bool forward) const {
  const qreal lw = LayoutWidth();
  int32_t k = 0;
  qreal acc = 0;
  for (int32_t c = fromCol; c >= 0 && c < colCount_; c += forward ? 1 : -1) {
    if (k > 0 && acc + colWidths_[c] > lw) break;
    acc += colWidths_[c] + kColumnGap;
    ++k;
  }
  return std::max(k, 1);
}

bool TListView::KeyTarget(int key, int32_t f, int32_t& t, TMove& move) {
  const int32_t last = ItemCount() - 1;
  const int32_t fcol = rowCount_ > 0 ? std::max(f, 0) / rowCount_ : 0;
  move = moveRange;
  switch (key) {
    case Qt::Key_PageUp:
      t = std::max(0, f - ColumnsThatFit(fcol, false) * rowCount_);
      return true;
    case Qt::Key_PageDown:
      t = std::min(last, f + ColumnsThatFit(fcol, true) * rowCount_);
      return true;
    case Qt::Key_End:
      t = last;
      return true;
    case Qt::Key_Home:
      t = last >= 0 ? 0 : -1;
      return true;
    case Qt::Key_Left:
      if (rowCount_ <= 0 || f < 0 || f / rowCount_ == 0) return false;
      t = std::max(0, f - rowCount_);
      return true;
    case Qt::Key_Right:
      if (rowCount_ <= 0 || (f >= 0 ? f / rowCount_ : 0) >= colCount_ - 1) return false;
      t = std::min(last, f + rowCount_);
      return true;
    case Qt::Key_Up:
      move = moveStep;
      t = f - 1;
      return true;
    case Qt::Key_Down:
      move = moveStep;
      t = f + 1;
      return true;
    default:
      return false;
  }
}

void TListView::resizeEvent(QResizeEvent* e) {
  // The focused cell is kept in sight only when it was in sight: a user who
  // scrolled away from it reads on where he is.
  bool focusShown = focused_ >= 0 && !e->oldSize().isValid();
  if (focused_ >= 0 && e->oldSize().isValid()) {
    const QRectF r = CellRect(focused_);
    const qreal left = ColumnStart(std::max(leftCol_, 0)), lw = e->oldSize().width() - 2 * Padding();
    focusShown = !r.isEmpty() && r.right() > left && r.left() < left + lw;
  }
  QAbstractScrollArea::resizeEvent(e);
  leftCol_ = -1;
  Realign();
  if (focusShown) ScrollPosIntoView(focused_);
  leftCol_ = -1;
  ScrollValueChanged(horizontalScrollBar()->value());
}

void TListView::PaintCell(QPainter& p, int32_t cell, const QRectF& cellRect) {
  int32_t tag;
  if (!IndexToTag(cell, tag)) return;
  const QRectF band = cellRect.adjusted(0, 0, 0, -1);
  QRectF r = band;
  const bool selected = Contains(selected_, cell);
  if (selected) ViewKit::DrawSelection(p, r, ViewHasFocus());
  // The hover tint lies under the icon and the text, never over them.
  else if (cell == highlighted_) ViewKit::DrawHighlight(p, r);
  if (showCheckboxes_) {
    p.drawImage(QPointF(r.left() + 5, r.top() + std::round((r.height() - 13) / 2)),
                CheckBoxImage(Contains(checked_, cell)));
    r.setLeft(r.left() + 18);
  }
  if (OnGetImageIndex) {
    const QImage icon = ViewKit::IconBitmap(OnGetImageIndex(tag), 16, devicePixelRatioF());
    if (!icon.isNull()) {
      p.save();
      p.setRenderHint(QPainter::SmoothPixmapTransform, true);
      p.drawImage(QRectF(r.left() + 6, r.top() + std::round((r.height() - 16) / 2), 16, 16), icon);
      p.restore();
    }
  }
  r.setLeft(r.left() + 22);
  if (OnGetData) {
    bool bold = false;
    const QString text = ItemText(tag, 0, bold);
    QFont f = font();
    f.setBold(bold);
    ViewKit::DrawTextInRect(p, QRectF(r.left() + 4, r.top(), r.width() - 8, r.height()), text, f,
                            MainTextColour(selected), Qt::AlignLeft | Qt::AlignVCenter, false);
  }
  if (cell == focused_ && ViewHasFocus()) ViewKit::DrawFocusFrame(p, band);
}

void TListView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), Qt::white);
  BeginDrawn();
  if (leftCol_ < 0 || leftCol_ >= colCount_ || rowCount_ <= 0) return;
  const qreal lw = LayoutWidth();
  const qreal origin = ColumnStart(leftCol_);
  p.translate(-origin, 0);
  const int32_t n = ItemCount();
  qreal x = origin, run = 0;
  for (int32_t c = leftCol_; c < colCount_; ++c) {
    for (int32_t r = 0; r < rowCount_; ++r) {
      const int64_t cell = static_cast<int64_t>(c) * rowCount_ + r;
      if (cell >= n) break;
      PaintCell(p, static_cast<int32_t>(cell), QRectF(x, kRowHeight * r, colWidths_[c], kRowHeight));
      NoteDrawn(static_cast<int32_t>(cell));
    }
    x += colWidths_[c] + kColumnGap;
    run += colWidths_[c] + kColumnGap;
    if (run > lw) break;
  }
  p.translate(origin, 0);
}
