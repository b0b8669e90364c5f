#pragma once
// The details style: one row per item with a column per detail, a header with
// the sort mark, group captions over two header rows before each shown
// group's items, check boxes and icons in the first column, and in-place
// editing of a cell.
#include <QHeaderView>
#include <QTimer>

#include <memory>
#include <vector>

#include "views/inner/uInnerView.h"

class QLineEdit;
class QStandardItemModel;
class TDetailView;

// One column: its caption (kept so that the first column can show a group's
// caption and get its own back) and the last width the view has seen (to tell
// a real resize from a repeated notice).
struct TDetailColumn {
  QString Caption;     // shown in the header
  QString TagText;     // the column's own caption
  qreal TagNumber = 0; // last width seen
  Qt::Alignment Align = Qt::AlignLeft;
  bool FlatHeader = false;  // drawn in the look of a panel (BgColor set)
};

// The header bar: draws captions in the header colour, the first column's
// icon and the sort chevron.
class TDetailHeader : public QHeaderView {
  Q_OBJECT
 public:
  explicit TDetailHeader(TDetailView* view);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  TDetailView* view_;
};

class TDetailView : public TInnerView {
  Q_OBJECT
  friend class TDetailHeader;

 public:
  static constexpr int kRowHeight = 24;
  static constexpr int kHeaderHeight = 21;

  explicit TDetailView(QWidget* owner);
  ~TDetailView() override;

  int32_t FocusedRow() const { return focused_; }
  void SetFocusedRow(int32_t value) { focused_ = value; }
  void SelectAndFocusRow(int32_t value) { SelectAndFocusPos(value); }
  void SetShowCheckboxes(bool value) { showCheckboxes_ = value; }
  void Realign() override;

  bool ShowGroups() const { return showGroups_; }
  void SetShowGroups(bool value);
  bool ShowEmptyGroups() const { return showEmptyGroups_; }
  void SetShowEmptyGroups(bool value);
  bool ShowIcons() const { return showIcons_; }
  void SetShowIcons(bool value) { showIcons_ = value; }
  void SetBgColor(QRgb value);
  QRgb BgColor() const { return bgColor_; }
  void SetFirstColumnOffset(qreal value) { firstColumnOffset_ = value; }
  qreal FirstColumnOffset() const { return firstColumnOffset_; }
  void ScrollToItem(int32_t tag);
  void SelectFocusedItem();
  int32_t CurrentRow() const { return currentRow_; }

  // Columns and header.
  TDetailColumn* AddColumn(qreal width, Qt::Alignment align, const QString& caption);
  void RenameColumn(int32_t index, const QString& caption);
  void ResizeColumn(int32_t index, qreal width);
  void DeleteColumns();
  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  const TDetailColumn* Column(int32_t index) const;
  qreal ColumnWidth(int32_t index) const;
  bool ShowHeader() const { return showHeader_; }
  void SetShowHeader(bool value);
  bool ColumnClick() const { return columnClick_; }
  void SetColumnClick(bool value);
  bool ColumnResize() const { return columnResize_; }
  void SetColumnResize(bool value);
  bool AutoSizeLastColumn() const { return autoSizeLastColumn_; }
  void SetAutoSizeLastColumn(bool value);
  int32_t SortIndex() const { return sortIndex_; }
  void SetSortIndex(int32_t value);
  int32_t SortReverse() const { return sortReverse_; }
  void SetSortReverse(int32_t value) { sortReverse_ = value; header_->viewport()->update(); }
  void EditCell(int32_t column);
  bool Editing() const { return editingRow_ >= 0; }
  QLineEdit* Editor() const { return edit_; }
  TDetailHeader* Header() const { return header_; }

  TOnFileViewGetImage OnGetImage;
  TOnFileViewDrawCell OnDrawCell;
  // Set, it draws every column header in place of the view's own look.
  std::function<void(QPainter& canvas, const QRect& rect, int32_t column)> OnDrawColumnHeader;
  TOnFileViewColumnResized OnColumnResized;
  TOnFileViewColumnClick OnColumnClick;
  TOnFileViewEditClick OnEditClick;
  TOnFileViewEditingDone OnEditingDone;
  TNotifyEvent OnViewportPositionChange;

  // Rows: item rows and, with groups, two header rows before each shown group.
  int32_t RowCount() const { return rowCount_; }
  bool IsHeaderRow(int32_t row) const;
  int32_t TagToRow(int32_t tag) const;
  int32_t FirstItemRow() const { return FirstItemPos(); }
  int32_t LastItemRow() const;
  QRectF PosRect(int32_t pos) const override;
  // Cell rectangle in viewport coordinates.
  QRectF CellRect(int32_t column, int32_t row) const;

 protected:
  int32_t PosCount() const override { return TotalRows(); }
  bool IsItemPos(int32_t p) const override;
  int32_t PosOfTag(int32_t tag) const override { return TagToRow(tag); }
  void ForEachItemPos(const std::function<void(int32_t pos, int32_t tag)>& fn) const override;
  bool TagOfPos(int32_t p, int32_t& tag) const override;
  int32_t PrevItemPos(int32_t p) const override;
  int32_t NextItemPos(int32_t p) const override;
  int32_t FirstItemPos() const override;
  bool GroupPosRange(int32_t group, int32_t& first, int32_t& last) const override;
  THit HitTest(QPointF viewportPoint) const override;
  QRectF HitRect(int32_t row) const override;
  bool InCheckBoxArea(int32_t pos, QPointF viewportPoint) const override;
  void ScrollPosIntoView(int32_t pos) override;
  bool KeyTarget(int key, int32_t focus, int32_t& target, TMove& move) override;
  void AfterPress(QMouseEvent*, const THit&, bool selectionWasOnlyHit) override;
  void AfterRelease(QMouseEvent*, bool doubleClickRelease) override;

  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct TRowInfo {
    int32_t group = -1;
    int32_t item = -1;  // index inside the group's items, -1 for a header row
    int32_t headerRowOfGroup = -1;  // first header row of the group
  };
  bool GroupShown(int32_t g) const;
  TRowInfo RowInfo(int32_t row) const;
  int32_t TotalRows() const;
  int32_t FirstShownGroup() const;
  qreal ContentWidth() const;
  qreal ColumnLeft(int32_t index) const;
  qreal Indent() const;
  void UpdateScrollBars();
  void LayoutHeader();
  void LastColumnSizing();
  void SectionResized(int logical, int oldSize, int newSize);
  void ViewportMoved();
  void ScrollColumnIntoView(int32_t column);
  void EndEdit(bool commit);
  void EditClickTimeout();
  void PaintRow(QPainter& p, int32_t row, uint8_t state);
  void PaintCell(QPainter& p, int32_t column, int32_t row, const QRectF& rect, bool selected);

  TDetailHeader* header_ = nullptr;
  QStandardItemModel* headerModel_ = nullptr;
  QLineEdit* edit_ = nullptr;
  QTimer timerScrolled_, timerEditClick_;
  std::vector<std::unique_ptr<TDetailColumn>> columns_;
  QRgb bgColor_ = 0xFFFFFFFF;
  bool showIcons_ = false, showGroups_ = false, showEmptyGroups_ = false;
  bool showHeader_ = true, columnClick_ = true, columnResize_ = true, autoSizeLastColumn_ = false;
  qreal firstColumnOffset_ = 0;
  int32_t rowCount_ = 0;
  int32_t sortIndex_ = -1, sortReverse_ = 0;
  bool canEdit_ = false;
  int32_t editClickCol_ = -1, editClickRow_ = -1;
  int32_t editingCol_ = -1, editingRow_ = -1;
  int32_t currentRow_ = -1;
  bool inSizing_ = false, ending_ = false;
};
