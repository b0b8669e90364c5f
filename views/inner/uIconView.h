#pragma once
// The picture styles: thumbnails, large icons, icons and tiles. Cells are laid
// out in rows, each group starting on a new row under its caption; the
// vertical scroll bar moves by whole rows.
#include <QSizeF>

#include "engine/e_uTypes.h"
#include "views/inner/uInnerView.h"

class TIconView : public TInnerView {
  Q_OBJECT

 public:
  static constexpr qreal kCaptionHeight = 32;

  explicit TIconView(QWidget* owner);

  int32_t FocusedCell() const { return focused_; }
  void SetFocusedCell(int32_t value) { focused_ = value; }
  void SelectAndFocusCell(int32_t value) { SelectAndFocusPos(value); }
  void ScrollToTop();
  void Realign() override;

  TViewStyle ViewStyle() const { return viewStyle_; }
  void SetViewStyle(TViewStyle value);
  bool ShowGroups() const { return showGroups_; }
  void SetShowGroups(bool value);
  bool ShowEmptyGroups() const { return showEmptyGroups_; }
  void SetShowEmptyGroups(bool value);
  void SetShowCheckboxes(bool value);
  QSizeF ThumbnailSize() const { return thumbnailSize_; }
  void SetThumbnailSize(QSizeF value);
  bool ThumbnailShadow() const { return thumbnailShadow_; }
  void SetThumbnailShadow(bool value) { thumbnailShadow_ = value; }
  void SetCellSpace(QSizeF value) { cellSpace_ = value; }

  TOnFileViewGetInfo OnGetInfo;
  TOnFileViewGetThumbnail OnGetThumbnail;
  TOnFileViewBeforeDrawItem OnBeforeDrawItem;

  // Geometry and layout, for the owner and the tests.
  int32_t ColCount() const { return colCount_; }
  QSizeF CellSize() const { return cellSize_; }
  QSizeF CellSpace() const { return cellSpace_; }
  QRectF IconRect() const { return iconRect_; }
  QRectF ThumbnailRect() const { return thumbnailRect_; }
  QRectF TextRect() const { return textRect_; }
  QRectF CheckboxRect() const { return checkboxRect_; }
  qreal ContentWidth() const { return contentWidth_; }
  qreal ContentHeight() const { return contentHeight_; }
  // Cells per row for a content width.
  int32_t ColumnsFor(qreal contentWidth) const;
  // Height of a group with the current column count.
  qreal GroupHeight(int32_t group) const;
  // Cell rectangle in content coordinates (empty for none).
  QRectF CellRect(int32_t cell) const;
  QRectF PosRect(int32_t pos) const override;
  // The text actually laid out for a main text that must wrap: a first word
  // too wide for the rectangle is broken where it stops fitting.
  QString ForcedBreak(const QString& text, qreal width, const QFont& font) const;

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
  bool GroupShown(int32_t g) const;
  int32_t GroupOfCell(int32_t cell, int32_t& firstCell) const;
  // The first cell of the row at the top of the view; -1 when there is none.
  int32_t TopCell() const;
  qreal LayoutHeight() const;
  qreal RowStep() const { return cellSize_.height() + cellSpace_.height(); }
  void ComputeGeometry();
  void ScrollValueChanged(int value);
  void PaintCell(QPainter& p, int32_t cell, int32_t tag, QPointF corner);
  void DrawIcon(QPainter& p, int32_t tag, QPointF corner);
  void DrawThumbnail(QPainter& p, int32_t tag, QPointF corner);
  void DrawTexts(QPainter& p, int32_t tag, QPointF corner, bool selected);
  void DrawOneText(QPainter& p, const QRectF& rect, const QString& text, bool main, bool bold, bool selected);

  TViewStyle viewStyle_ = vsDisks;
  bool showGroups_ = false, showEmptyGroups_ = false;
  bool thumbnailShadow_ = true;
  QSizeF thumbnailSize_{120, 120};
  int32_t colCount_ = 1;
  qreal groupHeight_ = kCaptionHeight;
  QSizeF cellSize_{0, 0}, cellSpace_{0, 0};
  QRectF checkboxRect_, iconRect_, thumbnailRect_, textRect_;
  qreal textTileHeight_ = 17;
  Qt::Alignment textHAlign_ = Qt::AlignHCenter, textVAlign_ = Qt::AlignVCenter;
  bool textWordWrap_ = false;
  qreal contentWidth_ = 0, contentHeight_ = 0;
  bool inRealign_ = false;
};
