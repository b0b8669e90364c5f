/*
 * Shows grouped items as a table of fixed-height rows under a column header, with in-place editing
 * of one cell. Rows are not stored: a position is counted through groups_, where a shown group
 * puts two header rows before its items, and RowInfo turns a position back into group and item.
 * Realign caches the count in rowCount_, on which scroll ranges, rectangles and painting rely, so
 * it must run after the groups change. Column widths live in the header widget and come back
 * through SectionResized. Scrolling passes through ViewportMoved, which also drops an open edit.
 */
#include "views/inner/uDetailView.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleOptionHeader>

#include <algorithm>
#include <cmath>

#include "views/inner/uViewKit.h"

// ---- header -----------------------------------------------------------------

TDetailHeader::TDetailHeader(TDetailView* view) : QHeaderView(Qt::Horizontal, view), view_(view) {
  setSectionsMovable(false);
  setSortIndicatorShown(false);
  setHighlightSections(false);
  // Qt's own stretching stays off because LastColumnSizing computes that width itself; the minimum
  // of 0 lets it shrink the column to nothing.
  setStretchLastSection(false);
  setMinimumSectionSize(0);
  setFixedHeight(TDetailView::kHeaderHeight);
}

void TDetailHeader::paintSection(QPainter* p, const QRect& rect, int logical) const {
  const TDetailColumn* col = view_->Column(logical);
  if (!col) return;
  // A drawing callback replaces the whole section, caption and sort mark included. Save and
  // restore keep its painter changes out of whatever is drawn next.
  if (view_->OnDrawColumnHeader) {
    p->save();
    view_->OnDrawColumnHeader(*p, rect, logical);
    p->restore();
    return;
  }
  p->save();
  if (col->FlatHeader) {
    p->fillRect(rect, QColor::fromRgba(view_->bgColor_));
    p->fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), QColor::fromRgba(0xFFE5E5E5));
    p->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), QColor::fromRgba(0xFFCCCCCC));
  } else {
    QStyleOptionHeader opt;
    // CE_HeaderSection paints the section without its label; the caption follows further down by
    // hand, because it has to be elided and may start after an icon.
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logical;
    opt.text.clear();
    opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    opt.position = logical == 0 ? QStyleOptionHeader::Beginning
                   : logical == count() - 1 ? QStyleOptionHeader::End : QStyleOptionHeader::Middle;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, p, this);
  }
  QRectF text = QRectF(rect).adjusted(5, 1, -5, -1);
  if (logical == 0 && view_->OnGetImage) {
    // Tag -1 stands for the header here, while PaintCell passes an item's tag and false. In a
    // section starting at x = 100 the icon covers 104 to 120 and the caption starts at 124.
    const QImage icon = view_->OnGetImage(-1, true);
    if (!icon.isNull()) {
      p->drawImage(QRectF(rect.left() + 4, rect.top() + (rect.height() - 16) / 2.0, 16, 16), icon);
      text.setLeft(rect.left() + 4 + 16 + 4);
    }
  }
  p->setPen(QColor::fromRgba(ViewKit::clHeaderText));
  p->setFont(font());
  p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
              fontMetrics().elidedText(col->Caption, Qt::ElideRight, std::max(0, static_cast<int>(text.width()))));
  if (view_->columnClick_ && logical == view_->sortIndex_) {
    // The sort mark: a small chevron at the top middle of the caption.
    QPen pen(QColor::fromRgba(ViewKit::clHeaderText));
    pen.setCosmetic(true);
    p->setPen(pen);
    p->setRenderHint(QPainter::Antialiasing, false);
    const qreal x = rect.left() + rect.width() / 2, y = rect.top() + 2;
    // Zero or more puts the tip at the top with both arms running down 3 pixels; a negative value
    // turns the mark over.
    if (view_->sortReverse_ >= 0) {
      p->drawLine(QPointF(x, y), QPointF(x - 3, y + 3));
      p->drawLine(QPointF(x, y), QPointF(x + 3, y + 3));
    } else {
      p->drawLine(QPointF(x, y + 3), QPointF(x - 3, y));
      p->drawLine(QPointF(x, y + 3), QPointF(x + 3, y));
    }
  }
  p->restore();
}

// ---- view -------------------------------------------------------------------

TDetailView::TDetailView(QWidget* owner) : TInnerView(owner) {
  setObjectName("detail_view");
  detailRules_ = true;
  // The model never gets rows; it just tells the header how many sections to keep. Captions come
  // from columns_, not from the model.
  headerModel_ = new QStandardItemModel(0, 0, this);
  header_ = new TDetailHeader(this);
  header_->setModel(headerModel_);
  header_->setSectionsClickable(true);
  header_->setSectionResizeMode(QHeaderView::Interactive);
  connect(header_, &QHeaderView::sectionResized, this, &TDetailView::SectionResized);
  connect(header_, &QHeaderView::sectionClicked, this, [this](int i) {
    if (OnColumnClick) OnColumnClick(i);
  });
  // The header is an ordinary child widget that LayoutHeader places over this strip. Without the
  // margin it would cover the first row.
  setViewportMargins(0, kHeaderHeight, 0, 0);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setSingleStep(kRowHeight);
  horizontalScrollBar()->setSingleStep(kRowHeight);

  edit_ = new QLineEdit(this);
  edit_->setObjectName("transparentedit");
  edit_->setFrame(false);
  edit_->hide();
  // Lets eventFilter see Return, Escape and the loss of focus before the line edit handles them.
  edit_->installEventFilter(this);

  // ViewportMoved restarts this single shot on every call, so the hover is worked out again once
  // 300 ms have passed without a move.
  timerScrolled_.setSingleShot(true);
  timerScrolled_.setInterval(300);
  connect(&timerScrolled_, &QTimer::timeout, this, [this] { ReevaluateHover(); });
  timerEditClick_.setSingleShot(true);
  timerEditClick_.setInterval(200);
  connect(&timerEditClick_, &QTimer::timeout, this, &TDetailView::EditClickTimeout);
}

TDetailView::~TDetailView() = default;

// ---- rows -------------------------------------------------------------------

bool TDetailView::GroupShown(int32_t g) const { return showEmptyGroups_ || !(*groups_)[g].Items.empty(); }

// With groups shown, groups of 3 and 2 items make (3 + 2) + (2 + 2) = 9 rows; without groups, 5.
// The sum runs in 64 bits and is capped at INT32_MAX, so a huge list cannot wrap to a negative
// count.
int32_t TDetailView::TotalRows() const {
  if (!groups_) return 0;
  int64_t n = 0;
  for (int32_t g = 0; g < static_cast<int32_t>(groups_->size()); ++g) {
    if (!showGroups_) {
      n += static_cast<int64_t>((*groups_)[g].Items.size());
    } else if (GroupShown(g)) {
      n += static_cast<int64_t>((*groups_)[g].Items.size()) + 2;
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// Walks the groups, keeping in base the first row of the current one. With groups of 3 and 2 items
// shown, row 7 is past group 0 (rows 0 to 4), base becomes 5, and the result is group 1, item 7 -
// 5 - 2 = 0. A row outside the list leaves group negative, which callers test for. Counting here
// must stay in step with TotalRows, TagToRow, ForEachItemPos and GroupPosRange.
TDetailView::TRowInfo TDetailView::RowInfo(int32_t row) const {
  TRowInfo info;
  if (!groups_ || row < 0) return info;
  int64_t base = 0;
  for (int32_t g = 0; g < static_cast<int32_t>(groups_->size()); ++g) {
    const auto n = static_cast<int64_t>((*groups_)[g].Items.size());
    if (showGroups_) {
      if (!GroupShown(g)) continue;
      if (row < base + 2 + n) {
        info.group = g;
        info.headerRowOfGroup = static_cast<int32_t>(base);
        // On the two header rows item stays negative; IsItemPos and IsHeaderRow tell the kinds of
        // row apart by that.
        if (row >= base + 2) info.item = static_cast<int32_t>(row - base - 2);
        return info;
      }
      base += n + 2;
    } else {
      if (row < base + n) {
        info.group = g;
        info.item = static_cast<int32_t>(row - base);
        return info;
      }
      base += n;
    }
  }
  return info;
}

bool TDetailView::IsItemPos(int32_t p) const { return RowInfo(p).item >= 0; }

bool TDetailView::IsHeaderRow(int32_t row) const {
  const TRowInfo info = RowInfo(row);
  return info.group >= 0 && info.item < 0;
}

// On false, tag is left untouched, so a caller has to check the result before using it.
bool TDetailView::TagOfPos(int32_t p, int32_t& tag) const {
  const TRowInfo info = RowInfo(p);
  if (info.item < 0) return false;
  tag = (*groups_)[info.group].Items[static_cast<size_t>(info.item)];
  return true;
}

// The reverse of TagOfPos, by linear search. If a tag occurs in several places the first row wins;
// an unknown tag, or one that is in no group, gives -1.
int32_t TDetailView::TagToRow(int32_t tag) const {
  if (!groups_) return -1;
  int64_t base = 0;
  for (int32_t g = 0; g < static_cast<int32_t>(groups_->size()); ++g) {
    const auto& items = (*groups_)[g].Items;
    if (showGroups_) {
      if (!GroupShown(g)) continue;
      base += 2;
    }
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == tag) return static_cast<int32_t>(base + static_cast<int64_t>(i));
    base += static_cast<int64_t>(items.size());
  }
  return -1;
}

// Visits the items in rising row order with the same positions RowInfo would give, without a
// lookup per row. The callback must not change the group lists, since the loop is iterating over
// them.
void TDetailView::ForEachItemPos(const std::function<void(int32_t pos, int32_t tag)>& fn) const {
  if (!groups_) return;
  int32_t row = 0;
  for (int32_t g = 0; g < static_cast<int32_t>(groups_->size()); ++g) {
    if (showGroups_) {
      if (!GroupShown(g)) continue;
      row += 2;
    }
    for (int32_t tag : (*groups_)[g].Items) fn(row++, tag);
  }
}

// Searches strictly before p, stepping over group header rows. A p past the end is first cut to
// the row count, so a stale position still finds the last item.
int32_t TDetailView::PrevItemPos(int32_t p) const {
  for (int32_t r = std::min(p, TotalRows()) - 1; r >= 0; --r)
    if (IsItemPos(r)) return r;
  return -1;
}

// Searches strictly after p; with p = -1 the search starts at row 0, which is how FirstItemPos
// gets its answer.
int32_t TDetailView::NextItemPos(int32_t p) const {
  const int32_t n = TotalRows();
  for (int32_t r = std::max(p + 1, 0); r < n; ++r)
    if (IsItemPos(r)) return r;
  return -1;
}

int32_t TDetailView::FirstItemPos() const { return NextItemPos(-1); }

int32_t TDetailView::LastItemRow() const { return PrevItemPos(TotalRows()); }

int32_t TDetailView::FirstShownGroup() const {
  if (!groups_) return -1;
  for (int32_t g = 0; g < static_cast<int32_t>(groups_->size()); ++g)
    if (!showGroups_ || GroupShown(g)) return g;
  return -1;
}

// Gives the first and last item row of a group, both inclusive. With groups of 3 and 2 items
// shown, group 1 has base 5, so first is 7 and last is 8. An unknown or empty group returns false
// and leaves both outputs unset.
bool TDetailView::GroupPosRange(int32_t group, int32_t& first, int32_t& last) const {
  if (!groups_ || group < 0 || group >= static_cast<int32_t>(groups_->size())) return false;
  const auto n = static_cast<int32_t>((*groups_)[group].Items.size());
  if (n == 0) return false;
  int64_t base = 0;
  for (int32_t g = 0; g < group; ++g) {
    if (showGroups_ && !GroupShown(g)) continue;
    base += static_cast<int64_t>((*groups_)[g].Items.size()) + (showGroups_ ? 2 : 0);
  }
  first = static_cast<int32_t>(base + (showGroups_ ? 2 : 0));
  last = first + n - 1;
  return true;
}

// ---- geometry -----------------------------------------------------------------

const TDetailColumn* TDetailView::Column(int32_t index) const {
  if (index < 0 || index >= ColumnCount()) return nullptr;
  return columns_[static_cast<size_t>(index)].get();
}

qreal TDetailView::ColumnWidth(int32_t index) const {
  if (index < 0 || index >= ColumnCount()) return 0;
  return header_->sectionSize(index);
}

qreal TDetailView::ColumnLeft(int32_t index) const {
  qreal x = 0;
  for (int32_t c = 0; c < index && c < ColumnCount(); ++c) x += ColumnWidth(c);
  return x;
}

qreal TDetailView::ContentWidth() const { return ColumnLeft(ColumnCount()); }

// Capped at the width of the first column, so narrowing that column below the offset cannot push
// the indent into the second one.
qreal TDetailView::Indent() const {
  return ColumnCount() > 0 ? std::min(firstColumnOffset_, ColumnWidth(0)) : firstColumnOffset_;
}

// In viewport coordinates, with both scroll positions taken off. The limit is the cached
// rowCount_, so rows added since the last Realign get an empty rectangle.
QRectF TDetailView::CellRect(int32_t column, int32_t row) const {
  if (column < 0 || column >= ColumnCount() || row < 0 || row >= rowCount_) return {};
  return QRectF(ColumnLeft(column) - horizontalScrollBar()->value(),
                static_cast<qreal>(row) * kRowHeight - verticalScrollBar()->value(), ColumnWidth(column), kRowHeight);
}

QRectF TDetailView::PosRect(int32_t row) const {
  if (row < 0 || row >= rowCount_) return {};
  const qreal indent = Indent();
  // Unlike HitRect, this band leaves out the indent and reaches at least to the viewport's right
  // edge, even when the columns end earlier.
  const qreal width = std::max<qreal>(ContentWidth(), viewport()->width()) - indent;
  return QRectF(indent - horizontalScrollBar()->value(),
                static_cast<qreal>(row) * kRowHeight - verticalScrollBar()->value(), width, kRowHeight);
}

void TDetailView::UpdateScrollBars() {
  const int vh = viewport()->height(), vw = viewport()->width();
  QScrollBar* vs = verticalScrollBar();
  vs->setRange(0, std::max(0, rowCount_ * kRowHeight - vh));
  // A page is a whole number of rows, so paging keeps rows aligned: if rows were 20 pixels high, a
  // 110-pixel viewport would page by 100. It is at least one row, even in a very low viewport.
  vs->setPageStep(std::max(kRowHeight, (vh / kRowHeight) * kRowHeight));
  QScrollBar* hs = horizontalScrollBar();
  hs->setRange(0, std::max(0, static_cast<int>(std::ceil(ContentWidth())) - vw));
  hs->setPageStep(std::max(1, vw));
  setHorizontalScrollBarPolicy(autoSizeLastColumn_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

void TDetailView::LayoutHeader() {
  const QRect vp = viewport()->geometry();
  // The viewport's geometry already starts below the top margin, so the header goes kHeaderHeight
  // above it, over the reserved strip.
  header_->setGeometry(vp.x(), vp.y() - kHeaderHeight, vp.width(), kHeaderHeight);
  header_->setOffset(horizontalScrollBar()->value());
}

void TDetailView::Realign() {
  // The count comes first because the scroll range, and with it the hover and the column sizing
  // that follow, are derived from it.
  rowCount_ = TotalRows();
  UpdateScrollBars();
  LayoutHeader();
  ReevaluateHover();
  LastColumnSizing();
  viewport()->update();
}

void TDetailView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollBars();
  LayoutHeader();
  LastColumnSizing();
}

bool TDetailView::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::Resize) {
    UpdateScrollBars();
    LayoutHeader();
    LastColumnSizing();
  }
  return TInnerView::viewportEvent(e);
}

void TDetailView::scrollContentsBy(int, int) {
  // The header is not part of the scrolled viewport and has to be shifted by hand to stay over its
  // columns. The whole viewport is then repainted instead of moving its pixels.
  header_->setOffset(horizontalScrollBar()->value());
  ViewportMoved();
  viewport()->update();
}

// Every move of the viewport hides the hover until the scrolling settles, ends
// an edit without commit and shows the caption of the top row's group in the
// first column's header.
void TDetailView::ViewportMoved() {
  timerScrolled_.start();
  HoverLeave();
  EndEdit(false);
  if (showGroups_ && ColumnCount() > 0) {
    const int32_t top = verticalScrollBar()->value() / kRowHeight;
    const TRowInfo info = RowInfo(top);
    TDetailColumn* c0 = columns_.front().get();
    // The column's own caption returns at the very top, where the first shown group's header is
    // still in view, and when there is no row at all. From that group's first item on, or on a
    // later group's header, the group text is used.
    const bool own = info.group < 0 || (info.item < 0 && info.group == FirstShownGroup());
    const QString caption = own ? c0->TagText : (*groups_)[info.group].Text;
    if (caption != c0->Caption) {
      c0->Caption = caption;
      header_->viewport()->update();
    }
  }
  if (OnViewportPositionChange) OnViewportPositionChange(this);
}

void TDetailView::ScrollPosIntoView(int32_t row) {
  if (row < 0 || row >= rowCount_) return;
  QScrollBar* vs = verticalScrollBar();
  const int top = row * kRowHeight, bottom = top + kRowHeight, vh = viewport()->height();
  // Moves by the least amount: a row above the view lands at the top edge, one below it at the
  // bottom edge, and a row in full view causes no scroll.
  if (top < vs->value()) vs->setValue(top);
  else if (bottom > vs->value() + vh) vs->setValue(bottom - vh);
}

void TDetailView::ScrollColumnIntoView(int32_t column) {
  if (column < 0 || column >= ColumnCount()) return;
  QScrollBar* hs = horizontalScrollBar();
  const int left = static_cast<int>(ColumnLeft(column)), right = left + static_cast<int>(ColumnWidth(column));
  const int vw = viewport()->width();
  if (left < hs->value()) {
    hs->setValue(left);
  } else if (right > hs->value() + vw) {
    hs->setValue(right - vw);
    // For a column wider than the viewport the left edge wins. With a 200-pixel viewport at 0 and
    // a column from 100 to 400, aligning the right edge gives 200, then this line goes back to
    // 100.
    if (left < hs->value()) hs->setValue(left);
  }
}

// A tag that is not in the list becomes row -1, which ScrollPosIntoView ignores.
void TDetailView::ScrollToItem(int32_t tag) { ScrollPosIntoView(TagToRow(tag)); }

void TDetailView::SelectFocusedItem() {
  if (focused_ < 0) return;
  // A focus left beyond a shortened list falls back to the last item row.
  currentRow_ = focused_ >= rowCount_ ? LastItemRow() : focused_;
}

// ---- properties -----------------------------------------------------------------

void TDetailView::SetShowGroups(bool value) {
  if (value == showGroups_) return;
  showGroups_ = value;
  // Selection and focus are row positions, and an item sits at another position once header rows
  // come or go, so they cannot be carried over.
  selected_.clear();
  focused_ = -1;
  Realign();
  if (value) ViewportMoved();
  else if (ColumnCount() > 0) {
    // ViewportMoved leaves the caption alone while groups are off, so a group text still standing
    // there has to be replaced here.
    columns_.front()->Caption = columns_.front()->TagText;
    header_->viewport()->update();
  }
}

void TDetailView::SetShowEmptyGroups(bool value) {
  if (value == showEmptyGroups_) return;
  showEmptyGroups_ = value;
  selected_.clear();
  focused_ = -1;
  Realign();
}

void TDetailView::SetBgColor(QRgb value) {
  bgColor_ = value;
  background_ = QColor::fromRgba(value);
  update();
  viewport()->update();
}

void TDetailView::SetShowHeader(bool value) {
  if (value == showHeader_) return;
  showHeader_ = value;
  header_->setVisible(value);
  setViewportMargins(0, value ? kHeaderHeight : 0, 0, 0);
  LayoutHeader();
}

void TDetailView::SetColumnClick(bool value) {
  if (value == columnClick_) return;
  columnClick_ = value;
  header_->setSectionsClickable(value);
  header_->viewport()->update();
}

void TDetailView::SetColumnResize(bool value) {
  if (value == columnResize_) return;
  columnResize_ = value;
  header_->setSectionResizeMode(value ? QHeaderView::Interactive : QHeaderView::Fixed);
}

void TDetailView::SetAutoSizeLastColumn(bool value) {
  if (value == autoSizeLastColumn_) return;
  autoSizeLastColumn_ = value;
  UpdateScrollBars();
  LastColumnSizing();
}

void TDetailView::SetSortIndex(int32_t value) {
  if (value == sortIndex_) return;
  sortIndex_ = value;
  header_->viewport()->update();
  viewport()->update();
}

// ---- columns ------------------------------------------------------------------

TDetailColumn* TDetailView::AddColumn(qreal width, Qt::Alignment align, const QString& caption) {
  auto col = std::make_unique<TDetailColumn>();
  col->Caption = caption;
  // Caption is what the header shows and may be swapped for a group text; TagText keeps the
  // column's own wording to return to.
  col->TagText = caption;
  col->TagNumber = width;
  col->Align = align;
  // Decided once, from the background at this moment; SetBgColor does not revisit existing
  // columns, so the colour should be set before columns are added.
  col->FlatHeader = bgColor_ != 0xFFFFFFFF;
  TDetailColumn* raw = col.get();
  columns_.push_back(std::move(col));
  // Creating and sizing the section makes the header report a resize. The flag makes
  // SectionResized ignore it, so OnColumnResized is not called for a width the program itself has
  // just given.
  inSizing_ = true;
  headerModel_->setColumnCount(ColumnCount());
  header_->resizeSection(ColumnCount() - 1, static_cast<int>(std::round(width)));
  inSizing_ = false;
  UpdateScrollBars();
  LastColumnSizing();
  viewport()->update();
  // The view keeps ownership. The pointer stays good when further columns are added, because the
  // vector holds pointers to the columns, and ends with DeleteColumns.
  return raw;
}

void TDetailView::RenameColumn(int32_t index, const QString& caption) {
  if (index < 0 || index >= ColumnCount()) return;
  columns_[static_cast<size_t>(index)]->Caption = caption;
  columns_[static_cast<size_t>(index)]->TagText = caption;
  header_->viewport()->update();
}

void TDetailView::ResizeColumn(int32_t index, qreal width) {
  if (index < 0 || index >= ColumnCount()) return;
  // This goes through SectionResized like a drag by the user, so a changed width is also reported
  // to OnColumnResized.
  header_->resizeSection(index, static_cast<int>(std::round(width)));
  LastColumnSizing();
}

void TDetailView::DeleteColumns() {
  inSizing_ = true;
  headerModel_->setColumnCount(0);
  inSizing_ = false;
  columns_.clear();
  UpdateScrollBars();
  viewport()->update();
}

// With automatic sizing this nests. In a 500-pixel view with two columns, dragging the first from
// 100 to 120 makes LastColumnSizing set the second to 380, which enters here again; that inner
// call finds nothing more to size. OnColumnResized therefore hears of the second column before the
// first.
void TDetailView::SectionResized(int logical, int, int newSize) {
  if (inSizing_ || logical < 0 || logical >= ColumnCount()) return;
  TDetailColumn* col = columns_[static_cast<size_t>(logical)].get();
  if (col->TagNumber == newSize) return;
  col->TagNumber = newSize;
  UpdateScrollBars();
  LastColumnSizing();
  if (OnColumnResized) OnColumnResized(logical, static_cast<float>(newSize));
  viewport()->update();
}

void TDetailView::LastColumnSizing() {
  if (!autoSizeLastColumn_ || ColumnCount() == 0 || inSizing_) return;
  const int32_t last = ColumnCount() - 1;
  // The last column takes what the others leave: 500 pixels with 320 used before it gives 180, and
  // never less than 0.
  const int w = std::max(0, viewport()->width() - static_cast<int>(ColumnLeft(last)));
  // Resizing only on a real difference is what ends the mutual calls with SectionResized.
  if (header_->sectionSize(last) != w) header_->resizeSection(last, w);
  horizontalScrollBar()->setValue(0);
}

// ---- hit test and mouse --------------------------------------------------------

TInnerView::THit TDetailView::HitTest(QPointF pt) const {
  THit hit;
  const qreal h = horizontalScrollBar()->value(), v = verticalScrollBar()->value();
  const QRectF bounds(-h, -v, ContentWidth(), static_cast<qreal>(rowCount_) * kRowHeight);
  if (!bounds.contains(pt)) {
    hit.outsideRows = true;
    return hit;
  }
  const auto row = static_cast<int32_t>(std::floor((pt.y() + v) / kRowHeight));
  const TRowInfo info = RowInfo(row);
  // QRectF counts its edges as inside, so a point exactly on the bottom edge passes the test above
  // yet yields a row past the last one. It is caught here.
  if (info.group < 0) {
    hit.outsideRows = true;
    return hit;
  }
  if (info.item < 0) {
    hit.onGroupHeader = true;
    hit.group = info.group;
    // The rectangle spans both header rows whichever was hit, since the caption is laid out over
    // the two together.
    const QRectF caption(bounds.left(), static_cast<qreal>(info.headerRowOfGroup) * kRowHeight - v, bounds.width(),
                         2 * kRowHeight);
    hit.onCaptionText = ViewKit::GroupHeaderContainsPoint(font(), caption, pt, (*groups_)[info.group].Text);
    return hit;
  }
  hit.pos = row;
  return hit;
}

QRectF TDetailView::HitRect(int32_t row) const {
  // The whole band of the row, its indent too, as far as the columns reach.
  if (row < 0 || row >= rowCount_) return {};
  return QRectF(-horizontalScrollBar()->value(), static_cast<qreal>(row) * kRowHeight - verticalScrollBar()->value(),
                ContentWidth(), kRowHeight);
}

bool TDetailView::InCheckBoxArea(int32_t row, QPointF pt) const {
  const QRectF cell = CellRect(0, row);
  if (cell.isEmpty()) return false;
  // Where the box is drawn: inside the cell's 3-pixel margin, past the indent.
  const QRectF box(cell.left() + 3 + Indent() + 2, cell.top() + (kRowHeight - 13) / 2.0, 13, 13);
  // Two pixels of tolerance on each side make the 13-pixel box a 17-pixel target. The position has
  // to match the one PaintCell draws at, or clicks miss the visible box.
  return box.adjusted(-2, -2, 2, 2).contains(pt);
}

void TDetailView::mousePressEvent(QMouseEvent* e) {
  // Cleared before the base class handles the press, so permission from an earlier click cannot
  // carry over.
  canEdit_ = false;
  TInnerView::mousePressEvent(e);
}

void TDetailView::AfterPress(QMouseEvent*, const THit& hit, bool selectionWasOnlyHit) {
  canEdit_ = selectionWasOnlyHit && hit.pos >= 0 && !hit.onGroupHeader && !hit.outsideRows;
}

void TDetailView::AfterRelease(QMouseEvent* e, bool doubleClickRelease) {
  // The second click of a double click cancels the edit that the first one scheduled.
  if (doubleClickRelease) {
    timerEditClick_.stop();
    return;
  }
  if (!canEdit_ || !OnEditClick) return;
  const QPointF pt = e->position();
  const THit hit = HitTest(pt);
  if (hit.pos < 0 || !Contains(selected_, hit.pos)) return;
  // Column offsets are in content coordinates, so the horizontal scroll is added back. At scroll
  // 50, a click at 30 is looked up at 80.
  const qreal x = pt.x() + horizontalScrollBar()->value();
  int32_t col = -1;
  for (int32_t c = 0; c < ColumnCount(); ++c)
    if (x >= ColumnLeft(c) && x < ColumnLeft(c) + ColumnWidth(c)) col = c;
  if (col < 0) return;
  editClickCol_ = col;
  editClickRow_ = hit.pos;
  // The edit waits 200 ms, leaving time for a double-click release to stop it; the cell is
  // remembered until then.
  timerEditClick_.start();
}

void TDetailView::EditClickTimeout() {
  timerEditClick_.stop();
  if (OnEditClick) OnEditClick(editClickCol_, editClickRow_);
}

// ---- keys ---------------------------------------------------------------------

bool TDetailView::KeyTarget(int key, int32_t f, int32_t& t, TMove& move) {
  const int32_t page = viewport()->height() / kRowHeight;
  move = moveRange;
  switch (key) {
    case Qt::Key_PageUp:
      t = -1;
      if (page >= 2) {
        // Starts a full page up and searches back toward f, so the jump never exceeds a page. With
        // page 10 and f = 25 it tries row 15 first; if 15 and 16 are group headers, the result is
        // 17.
        for (int32_t r = std::max(0, f - page); r < f; ++r)
          if (IsItemPos(r)) {
            t = r;
            break;
          }
      } else {
        t = PrevItemPos(f);
      }
      return true;
    case Qt::Key_PageDown:
      t = -1;
      if (page >= 2) {
        // The mirror image of page up: from f + page, cut to the last row, upward until an item
        // row is found.
        for (int32_t r = std::min(rowCount_ - 1, f + page); r > f; --r)
          if (IsItemPos(r)) {
            t = r;
            break;
          }
      } else {
        t = NextItemPos(f);
      }
      return true;
    case Qt::Key_End:
      t = LastItemRow();
      return true;
    case Qt::Key_Home:
      t = FirstItemPos();
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
      move = moveNone;
      horizontalScrollBar()->triggerAction(key == Qt::Key_Left ? QAbstractSlider::SliderSingleStepSub
                                                               : QAbstractSlider::SliderSingleStepAdd);
      return true;
    case Qt::Key_Up:
      move = moveStep;
      t = f < 0 ? -1 : PrevItemPos(f);
      return true;
    case Qt::Key_Down:
      move = moveStep;
      // Without a focused row f is -1, and the search then yields the first item.
      t = NextItemPos(f);
      return true;
    default:
      return false;
  }
}

// ---- editing ------------------------------------------------------------------

void TDetailView::EditCell(int32_t column) {
  if (selected_.empty() || column < 0 || column >= ColumnCount()) return;
  const int32_t row = selected_.front();
  // Scrolling comes first: it reaches ViewportMoved, which ends any open edit, and the cell
  // rectangle below depends on the final scroll positions.
  ScrollColumnIntoView(column);
  ScrollPosIntoView(row);
  QRectF r = CellRect(column, row);
  if (r.right() > viewport()->width()) r.setRight(viewport()->width());
  // The line edit is a child of the view, not of the viewport, so the rectangle is shifted by the
  // viewport's place below the header.
  r.translate(viewport()->pos());
  r.setLeft(r.left() + (column == 0 && showIcons_ ? 25 : 1));
  if (r.isEmpty() || r.width() <= 0) return;
  // From here on PaintCell leaves out this cell's text, which would otherwise show around the line
  // edit.
  editingCol_ = column;
  editingRow_ = row;
  QString text;
  int32_t tag;
  if (OnGetData && TagOfPos(row, tag)) {
    bool bold = false;
    OnGetData(tag, column, bold, text);
  }
  edit_->setText(text);
  viewport()->update();
  edit_->setGeometry(r.toAlignedRect());
  edit_->raise();
  edit_->show();
  edit_->setFocus();
}

void TDetailView::EndEdit(bool commit) {
  if (!edit_->isVisible() || ending_) return;
  // Moving the focus away sends FocusOut to the line edit, and eventFilter answers that with
  // EndEdit(false). The flag stops this inner call, which would otherwise clear the state in the
  // middle of a commit.
  ending_ = true;
  const int32_t col = editingCol_, row = editingRow_;
  const QString text = edit_->text();
  editingCol_ = editingRow_ = -1;
  if (edit_->hasFocus()) setFocus();
  edit_->hide();
  edit_->clear();
  viewport()->update();
  ending_ = false;
  // Called last, with copies taken before the reset, so the handler finds the editor closed and
  // may start another edit.
  if (commit && OnEditingDone) OnEditingDone(col, row, text);
}

bool TDetailView::eventFilter(QObject* watched, QEvent* e) {
  if (watched == edit_) {
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        EndEdit(true);
        // Returning true keeps the key from the line edit and from any handling after it.
        return true;
      }
      if (k->key() == Qt::Key_Escape) {
        EndEdit(false);
        return true;
      }
    } else if (e->type() == QEvent::FocusOut) {
      EndEdit(false);
    }
  }
  return TInnerView::eventFilter(watched, e);
}

// ---- painting -----------------------------------------------------------------

void TDetailView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), background_);
  BeginDrawn();
  if (ColumnCount() == 0 || !groups_) return;
  p.setFont(font());
  p.setClipRect(viewport()->rect());
  const int v = verticalScrollBar()->value(), h = horizontalScrollBar()->value();
  const int vh = viewport()->height();
  if (showGroups_) {
    int64_t base = 0;
    const qreal width = std::max<qreal>(ContentWidth(), viewport()->width());
    for (int32_t g = 0; g < static_cast<int32_t>(groups_->size()); ++g) {
      if (!GroupShown(g)) continue;
      const QRectF block(-h, static_cast<qreal>(base) * kRowHeight - v, width, 2 * kRowHeight);
      // A block is two rows high, so it is still drawn when its first row has scrolled off and the
      // second is in view.
      if (block.bottom() >= 0 && block.top() < vh)
        ViewKit::DrawGroupHeader(p, block, (*groups_)[g].Text, background_);
      base += static_cast<int64_t>((*groups_)[g].Items.size()) + 2;
      if (static_cast<qreal>(base) * kRowHeight - v >= vh) break;
    }
  }
  const int32_t top = v / kRowHeight;
  // Taken from the last visible pixel, so a partly shown row is painted too. If rows were 20
  // pixels high, scroll 30 and height 100 would give rows 30 / 20 = 1 to 129 / 20 = 6.
  const int32_t bottom = std::min(rowCount_ - 1, (v + vh - 1) / kRowHeight);
  for (int32_t row = top; row <= bottom; ++row) {
    if (!IsItemPos(row)) continue;
    uint8_t state = 0;
    if (Contains(selected_, row)) state |= RS_SELECTED;
    if (ViewHasFocus() && row == focused_) state |= RS_FOCUSED;
    PaintRow(p, row, state);
    NoteDrawn(row);
  }
}

// Paints from back to front: hover tint or selection, then the cells, then the focus frame on top.
void TDetailView::PaintRow(QPainter& p, int32_t row, uint8_t state) {
  const qreal indent = Indent();
  QRectF band = CellRect(0, row);
  band.setWidth(ContentWidth());
  const bool focused = ViewHasFocus();
  // The hover tint goes under the row's texts and icon, never over them.
  if (!(state & RS_SELECTED) && row == highlighted_ && !highlightRect_.isEmpty())
    ViewKit::DrawHighlight(p, highlightRect_);
  // The row being edited goes without its selection fill, so the line edit stands on the plain
  // background.
  if ((state & RS_SELECTED) && row != editingRow_) {
    const QRectF sel = band.adjusted(indent, 0, 0, 0);
    const bool above = Contains(selected_, row - 1), below = Contains(selected_, row + 1);
    const QColor colour = QColor::fromRgba(focused ? ViewKit::clSelFocused : ViewKit::clSelUnfocused);
    ViewKit::DrawSelection(p, sel, focused);
    // Neighbouring selected rows join into one block with square corners.
    if (above) p.fillRect(QRectF(sel.left(), sel.top(), sel.width(), sel.height() / 2), colour);
    if (below) p.fillRect(QRectF(sel.left(), sel.center().y(), sel.width(), sel.height() / 2), colour);
    // The separator lies on this row's top edge, where the focus frame of this row or of the one
    // above also runs; it is left out there so that the two lines do not collide.
    const bool frameHere = focused && (row == focused_ || row - 1 == focused_);
    if (above && !frameHere)
      p.fillRect(QRectF(band.left() + 3, band.top(), band.width() - 6, 1),
                 QColor::fromRgba(focused ? ViewKit::clSelSeparatorFocused : ViewKit::clSelSeparatorUnfocused));
  }
  const int vw = viewport()->width();
  for (int32_t c = 0; c < ColumnCount(); ++c) {
    QRectF cell = CellRect(c, row);
    if (cell.right() < 0) continue;
    // Columns run from left to right, so the first one past the right edge ends the loop, while
    // one off to the left is merely skipped.
    if (cell.left() >= vw) break;
    PaintCell(p, c, row, cell, state & RS_SELECTED);
    // Runs after the built-in drawing, so the callback paints over the cell's text and icon.
    if (OnDrawCell) OnDrawCell(this, p, cell, c, row, state);
  }
  if (state & RS_FOCUSED) ViewKit::DrawFocusFrame(p, band.adjusted(indent, 0, 0, 0));
}

void TDetailView::PaintCell(QPainter& p, int32_t column, int32_t row, const QRectF& cell, bool selected) {
  int32_t tag;
  if (!TagOfPos(row, tag)) return;
  p.save();
  p.setClipRect(cell, Qt::IntersectClip);
  QRectF r = cell.adjusted(3, 3, -3, -3);
  // The left edge moves on with each part. For a cell at x = 0 with an indent of 10, the content
  // starts at 13, the check box at 15, the icon at 34 and the text at 54.
  if (column == 0) {
    r.setLeft(r.left() + Indent());
    if (showCheckboxes_) {
      p.drawImage(QPointF(r.left() + 2, cell.top() + (kRowHeight - 13) / 2.0), CheckBoxImage(Contains(checked_, row)));
      r.setLeft(r.left() + 17);
    }
    if (showIcons_) {
      QImage icon = OnGetImage ? OnGetImage(tag, false) : QImage();
      // The index is a fallback for when no image is supplied; the bitmap is requested for the
      // screen's pixel ratio and drawn into 16 logical pixels.
      if (icon.isNull() && OnGetImageIndex) icon = ViewKit::IconBitmap(OnGetImageIndex(tag), 16, devicePixelRatioF());
      if (!icon.isNull()) {
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRectF(r.left() + 4, cell.top() + (kRowHeight - 16) / 2.0, 16, 16), icon);
        p.restore();
      }
      // The space is taken even when no icon was found, so the texts of the first column stay in
      // line.
      r.setLeft(r.left() + 24);
    }
  }
  if (!(column == editingCol_ && row == editingRow_) && OnGetData) {
    bool bold = false;
    const QString text = ItemText(tag, column, bold);
    if (!text.isEmpty()) {
      QFont f = font();
      f.setBold(bold);
      const QRgb colour = column == 0 ? MainTextColour(selected) : ViewKit::clTextSecondary;
      ViewKit::DrawTextInRect(p, r, text, f, colour, columns_[static_cast<size_t>(column)]->Align | Qt::AlignVCenter,
                              false);
    }
  }
  p.restore();
}
