#pragma once
// The program's tree: a tree with check boxes and the program's look, where
// items tagged -1 are separators that can never be selected, expansion may
// follow selection, a double click on an item just expanded by its first
// click does not fold it again, items sort in natural order, and navigation
// walks siblings and visible items.
#include <QDateTime>
#include <QPersistentModelIndex>
#include <QTreeWidget>

#include <functional>

class TTreeView;

class TTreeViewItem : public QTreeWidgetItem {
 public:
  TTreeViewItem() = default;
  explicit TTreeViewItem(const QString& text);

  int32_t Tag() const;
  void SetTag(int32_t tag);
  bool IsChecked() const { return checkState(0) == Qt::Checked; }
  void SetIsChecked(bool checked) { setCheckState(0, checked ? Qt::Checked : Qt::Unchecked); }
  bool IsExpanded() const { return isExpanded(); }

  void AlphaSort(bool recursive);
  // Expands every ancestor so that the item shows; its own children stay as they are.
  void FullExpand();
  TTreeViewItem* CustomItemByIndex(int index) const;
  TTreeViewItem* ParentItem() const;
  TTreeViewItem* GetFirstChild() const;
  TTreeViewItem* GetLastChild() const;
  TTreeViewItem* GetNextSibling() const;
  TTreeViewItem* GetPrevSibling() const;
  TTreeViewItem* GetNextVisible() const;
  TTreeViewItem* GetPrevVisible() const;
  void DeleteChildren();
  TTreeView* Tree() const;
};

class TTreeView : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TTreeView(QWidget* parent = nullptr);

  TTreeViewItem* AddItem(TTreeViewItem* parentItem, const QString& text);
  void AlphaSort(bool recursive);
  TTreeViewItem* GetFirstItem() const;
  TTreeViewItem* CustomItemByIndex(int index) const;
  int Count() const { return topLevelItemCount(); }
  TTreeViewItem* Selected() const;
  void SetSelected(TTreeViewItem* item);
  static bool IsSelectableItem(const TTreeViewItem* item);
  // Hides the last separator of the top level and shows the others.
  void UpdateSeparators();
  void BeginUpdate();
  void EndUpdate();
  bool IsUpdating() const { return updating_ > 0; }
  // The item's checked state changed by the user or by code (not while updating).
  std::function<void(TTreeViewItem* item)> OnChangeCheck;
  // The accepted selection changed (separators never).
  std::function<void(TTreeViewItem* item)> OnChange;
  // Comparison for AlphaSort: positive when a belongs after b; empty: natural order of the texts.
  std::function<int(TTreeViewItem* a, TTreeViewItem* b)> OnCompare;
  std::function<void(TTreeViewItem* item, bool& allow)> OnExpanding, OnCollapsing;
  std::function<void(TTreeViewItem* item)> OnExpanded, OnCollapsed;

  bool SelectWithRightButton = false;
  bool ExpandOnSelection = false;
  void SetBorder(bool value);
  bool Border() const { return border_; }
  void SetShowCheckboxes(bool value) { showCheckboxes_ = value; }
  bool ShowCheckboxes() const { return showCheckboxes_; }
  // Expand arrows: none at all without ShowArrows; with HideArrowsOnExit
  // they fade in while the tree has the focus or the pointer and fade out
  // otherwise.
  void SetShowArrows(bool value);
  bool ShowArrows() const { return showArrows_; }
  void SetHideArrowsOnExit(bool value);
  bool HideArrowsOnExit() const { return hideArrowsOnExit_; }
  void UpdateArrowsVisibility(bool animate);
  void SetArrowsVisible(bool show, bool animate);
  double ArrowOpacity() const { return arrowOpacity_; }
  // The clock of the double-click guard, replaceable in tests.
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

  int CompareItems(TTreeViewItem* a, TTreeViewItem* b) const;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void SortChildren(QTreeWidgetItem* parent, bool recursive);
  void SelectionChanged();
  void ItemChanged(QTreeWidgetItem* item, int column);
  void ItemExpandedOrCollapsed(QTreeWidgetItem* item, bool expanded);

  QPersistentModelIndex lastSelected_;
  QDateTime lastExpanded_;
  bool dblClick_ = false;
  bool border_ = true;
  bool showCheckboxes_ = false;
  bool inExpansion_ = false;
  bool showArrows_ = true;
  bool hideArrowsOnExit_ = false;
  double arrowOpacity_ = 1.0;
  class QVariantAnimation* arrowAnim_ = nullptr;
  int updating_ = 0;
};
