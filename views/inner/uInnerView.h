#pragma once
// What the list, detail and icon views share: the numbering of items over the
// groups, the selection and check-mark model kept as sorted positions, the
// owner notification, and the mouse, keyboard, drag and hover rules.
//
// A position is a cell of the list and icon views or a row of the detail view;
// the detail view's rows include two header rows per shown group, which are
// never selected but count as links of a selected run.
#include <QAbstractScrollArea>
#include <QImage>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "views/inner/uFileViewTypes.h"

class TInnerView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TInnerView(QWidget* owner);
  ~TInnerView() override;

  PFileViewGroups Groups() const { return groups_; }
  void SetGroups(PFileViewGroups groups) { groups_ = groups; }
  bool Border() const { return border_; }
  void SetBorder(bool value);
  bool Multiselect() const { return multiselect_; }
  void SetMultiselect(bool value);
  bool ShowCheckboxes() const { return showCheckboxes_; }
  void SetDragDestControls(std::vector<QWidget*> controls) { dragDest_ = std::move(controls); }

  int32_t SelCount() const { return static_cast<int32_t>(selected_.size()); }
  std::vector<int32_t> SelectedItems() const;
  void SetSelectedItems(const std::vector<int32_t>& tags);
  int32_t CheckedCount() const { return static_cast<int32_t>(checked_.size()); }
  std::vector<int32_t> CheckedItems() const;
  void SetCheckedItems(const std::vector<int32_t>& tags);

  virtual void Realign() = 0;
  void SelectAll();
  void ClearSelection();
  void SelectFirstItem();
  void SetChecked(int32_t tag, bool checked);
  bool IsChecked(int32_t tag) const;

  // Items of all groups numbered in group order.
  int32_t ItemCount() const;
  int32_t TagToIndex(int32_t tag) const;
  bool IndexToTag(int32_t index, int32_t& tag) const;

  // The owner's events and callbacks.
  TNotifyEvent OnSelChanged, OnCheckedChanged, OnClick, OnDblClick;
  TOnFileViewGetData OnGetData;
  TOnFileViewGetImageIndex OnGetImageIndex;
  TOnInnerKeyDown OnKeyDown;
  TOnInnerDragDrop OnDragDrop;
  // What an item is, beyond its tag: an owner that numbers its items anew on
  // every rebuild gives each a lasting identity here, so that a press aimed
  // at an item drawn before the rebuild finds that item again. Unset, the
  // tag is the identity.
  std::function<uint64_t(int32_t tag)> OnGetItemKey;

  // Presentation state, as positions (for the owner's tests and drawing).
  const std::vector<int32_t>& SelectedPositions() const { return selected_; }
  const std::vector<int32_t>& CheckedPositions() const { return checked_; }
  int32_t HighlightedPosition() const { return highlighted_; }
  // The hover highlight in viewport coordinates; empty when hidden.
  QRectF HighlightRect() const { return highlightRect_; }
  bool Dragging() const { return dragging_; }
  // Rectangle of a position (cell or row) in viewport coordinates; empty for none.
  virtual QRectF PosRect(int32_t pos) const = 0;

 protected:
  struct THit {
    int32_t pos = -1;          // position under the point, -1 for none
    int32_t group = -1;        // group whose caption is under the point
    bool onGroupHeader = false;
    bool onCaptionText = false;  // on the caption's text (selects the group)
    bool outsideRows = false;    // detail view: below the rows or right of the columns
  };

  // Position space of the view.
  virtual int32_t PosCount() const { return ItemCount(); }
  virtual bool IsItemPos(int32_t p) const { return p >= 0 && p < PosCount(); }
  virtual int32_t PosOfTag(int32_t tag) const { return TagToIndex(tag); }
  // Every item position with its tag, in position order.
  virtual void ForEachItemPos(const std::function<void(int32_t pos, int32_t tag)>& fn) const;
  virtual bool TagOfPos(int32_t p, int32_t& tag) const { return IndexToTag(p, tag); }
  // Nearest item positions before and after p (-1 when none).
  virtual int32_t PrevItemPos(int32_t p) const { return p - 1; }
  virtual int32_t NextItemPos(int32_t p) const { return p + 1; }
  virtual int32_t FirstItemPos() const { return ItemCount() > 0 ? 0 : -1; }
  // First and last position of a group's items; false for an empty group.
  virtual bool GroupPosRange(int32_t group, int32_t& first, int32_t& last) const;
  virtual THit HitTest(QPointF viewportPoint) const = 0;
  // Where HitTest finds an item position, in viewport coordinates.
  virtual QRectF HitRect(int32_t pos) const { return PosRect(pos); }
  // The hit of a press or release as the user aimed it: at the item drawn
  // under the point in the frame on screen. The items may have moved since
  // that frame (a rebuild whose drawing has not come yet): the item drawn
  // there is found again where it is now, and a row that moved in under a
  // drawn header or blank is not taken for it. The point moves with the
  // item, so that its check box is still under it.
  THit AsDrawn(QPointF& viewportPoint, const THit& now) const;
  virtual bool InCheckBoxArea(int32_t pos, QPointF viewportPoint) const = 0;
  virtual void ScrollPosIntoView(int32_t pos) = 0;
  // Target of a navigation key; false when the view does not handle the key.
  // moveNone: consumed without a move.
  enum TMove { moveNone, moveRange, moveStep };
  virtual bool KeyTarget(int key, int32_t focus, int32_t& target, TMove& move) = 0;
  // Hooks of the detail view.
  virtual void AfterPress(QMouseEvent*, const THit&, bool selectionWasOnlyHit) {}
  virtual void AfterRelease(QMouseEvent*, bool doubleClickRelease) {}

  // Selection model.
  bool Contains(const std::vector<int32_t>& set, int32_t p) const;
  void AddSelected(int32_t p);
  void RemoveSelected(int32_t p);
  void ToggleChecked(int32_t p);
  void SelectRange(int32_t a, int32_t b);
  void DeselectRange(int32_t a, int32_t b);
  int32_t RunEnd(int32_t p) const;
  int32_t RunStart(int32_t p) const;
  void KeepRun(int32_t p);
  void RangeMove(int32_t target, Qt::KeyboardModifiers mods);
  void StepMove(int32_t target, Qt::KeyboardModifiers mods);
  bool NotifyIfChanged();
  void SetFocusedPos(int32_t p) { focused_ = p; }
  void SelectAndFocusPos(int32_t p);

  // Hover.
  void HoverAt(QPointF viewportPoint);
  void HoverLeave();
  void ReevaluateHover();

  // Painting helpers. A view starts each frame with BeginDrawn and notes
  // every item position it draws.
  void BeginDrawn();
  void NoteDrawn(int32_t pos);
  bool ViewHasFocus() const { return hasFocus(); }
  const QImage& CheckBoxImage(bool checked) const { return checked ? imgChecked_ : imgUnchecked_; }
  qreal Padding() const { return border_ ? 2 : 0; }
  // The main text's colour of an item.
  QRgb MainTextColour(bool selected) const;
  QString ItemText(int32_t tag, int32_t column, bool& bold) const;

  bool event(QEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool viewportEvent(QEvent* e) override;

  PFileViewGroups groups_ = nullptr;
  bool border_ = true;
  bool multiselect_ = false;
  bool showCheckboxes_ = false;
  std::vector<QWidget*> dragDest_;
  std::vector<int32_t> selected_, lastSelected_, checked_;
  int32_t focused_ = -1;
  int32_t highlighted_ = -1;
  QRectF highlightRect_;
  std::chrono::steady_clock::time_point dblClickTime_{};
  bool dblClickRelease_ = false;
  QPointF beginDragPoint_;
  bool canDrag_ = false, dragging_ = false;
  QImage imgChecked_, imgUnchecked_;
  // Differences of the detail view from the list and icon views.
  bool detailRules_ = false;
  QColor background_ = Qt::white;

 private:
  bool InDblClickPause() const;
  uint64_t KeyOfTag(int32_t tag) const;
  int32_t PosOfKey(uint64_t key) const;
  std::vector<int32_t> TagsOf(const std::vector<int32_t>& positions) const;
  std::vector<int32_t> PositionsOfTags(const std::vector<int32_t>& tags) const;
  void MakeCheckBoxImages();
  void UpdateDragCursor(QPointF globalPoint);
  void EndDrag(QPointF globalPoint);

  // The items of the frame last drawn, in viewport coordinates; empty and
  // not valid until the first frame and after the view is hidden.
  struct TDrawnItem {
    int32_t pos = -1;
    QRectF rect;
    uint64_t key = 0;
  };
  std::vector<TDrawnItem> drawn_;
  int32_t drawnPosCount_ = 0;
  bool drawnValid_ = false;
  bool DrawnIsCurrent() const;
};
