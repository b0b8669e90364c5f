#pragma once
// The list style: small icons with one line of text in columns filled top to
// bottom, then left to right; the horizontal scroll bar moves by whole columns.
#include <vector>

#include "views/inner/uInnerView.h"

class TListView : public TInnerView {
  Q_OBJECT

 public:
  static constexpr qreal kRowHeight = 24;
  static constexpr qreal kColumnGap = 32;
  static constexpr qreal kMaxColumnWidth = 1000;

  explicit TListView(QWidget* owner);

  int32_t FocusedCell() const { return focused_; }
  void SetFocusedCell(int32_t value) { focused_ = value; }
  void SelectAndFocusCell(int32_t value) { SelectAndFocusPos(value); }
  // Takes effect at the next Realign and paint.
  void SetShowCheckboxes(bool value) { showCheckboxes_ = value; }
  void ScrollToTop();
  void Realign() override;

  // The last layout.
  int32_t ColCount() const { return colCount_; }
  int32_t RowCount() const { return rowCount_; }
  const std::vector<qreal>& ColWidths() const { return colWidths_; }
  int32_t LeftCol() const { return leftCol_; }
  qreal ContentWidth() const { return contentWidth_; }
  // Cell rectangle in content coordinates (empty for none).
  QRectF CellRect(int32_t cell) const;
  QRectF PosRect(int32_t pos) const override;

 protected:
  THit HitTest(QPointF viewportPoint) const override;
  bool InCheckBoxArea(int32_t pos, QPointF viewportPoint) const override;
  void ScrollPosIntoView(int32_t pos) override;
  bool KeyTarget(int key, int32_t focus, int32_t& target, TMove& move) override;

  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void scrollContentsBy(int, int) override {}

 private:
  qreal LayoutWidth() const;
  void LayoutPass(qreal height, bool secondPass);
  qreal ColumnStart(int32_t col) const;
  qreal PageWidth(bool forward) const;
  int32_t ColumnsThatFit(int32_t fromCol, bool forward) const;
  void ScrollValueChanged(int value);
  void ScrollAction(int action);
  void PaintCell(QPainter& p, int32_t cell, const QRectF& rect);

  int32_t colCount_ = 0, rowCount_ = 0;
  std::vector<qreal> colWidths_;
  int32_t leftCol_ = 0;
  bool scrollBarNext_ = true;
  qreal contentWidth_ = 0, contentHeight_ = 0;
  bool inRealign_ = false;
};
