/*
 * Builds the tree widget and its items on QTreeWidget, turning Qt's signals and raw input events
 * into the On... callbacks. Selection, check-mark and expansion signals pass through private
 * handlers that filter them before a callback runs. Mouse and key handlers step around separators
 * first and then hand the rest to the base class. BeginUpdate and EndUpdate form a nestable pair
 * that stops repainting and holds back OnChange and OnChangeCheck; the outermost EndUpdate also
 * refreshes the separators. The arrow code runs one opacity value that the event handlers fade up
 * or down and drawBranches paints with.
 */
#include "views/uTreeView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>

#include "engine/uFunctionsUser.h"

namespace {

// Two data roles of column 0 are in use: this one holds the tag, and the next one (+ 1) the check
// state last seen by ItemChanged. A new role must avoid both.
constexpr int kTagRole = Qt::UserRole + 1;

// The cast is unchecked, so whatever is put into the tree has to be a TTreeViewItem; a plain
// QTreeWidgetItem would break every method that goes through here. Null stays null.
TTreeViewItem* AsItem(QTreeWidgetItem* i) { return static_cast<TTreeViewItem*>(i); }

// Follows last children down through open branches. A folded or childless item is its own answer,
// and null gives null.
QTreeWidgetItem* LastVisibleDescendant(QTreeWidgetItem* item) {
  // Bounded by the tree's depth: each step goes one level down.
  while (item && item->isExpanded() && item->childCount() > 0) item = item->child(item->childCount() - 1);
  return item;
}

}  // namespace

// ---- items ---------------------------------------------------------------------

TTreeViewItem::TTreeViewItem(const QString& text) { setText(0, text); }

// An item whose tag was never set has no data under the role and reads as 0, which makes it an
// ordinary selectable item.
int32_t TTreeViewItem::Tag() const { return data(0, kTagRole).toInt(); }

void TTreeViewItem::SetTag(int32_t tag) {
  setData(0, kTagRole, tag);
  // A separator can never be selected.
  if (tag == -1) setFlags(flags() & ~Qt::ItemIsSelectable);
  else setFlags(flags() | Qt::ItemIsSelectable);
}

TTreeView* TTreeViewItem::Tree() const { return static_cast<TTreeView*>(treeWidget()); }

// Takes all children out, sorts the pointers and adds them back. It needs the tree, because the
// comparison (OnCompare or natural order) belongs to it; an item outside a tree is left as it is.
// The sort is stable, so children that compare equal keep their order.
void TTreeViewItem::AlphaSort(bool recursive) {
  TTreeView* tree = Tree();
  if (!tree) return;
  std::vector<QTreeWidgetItem*> kids;
  kids.reserve(static_cast<size_t>(childCount()));
  while (childCount() > 0) kids.push_back(takeChild(0));
  std::stable_sort(kids.begin(), kids.end(), [tree](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return tree->CompareItems(AsItem(a), AsItem(b)) < 0;
  });
  for (QTreeWidgetItem* k : kids) addChild(k);
  if (recursive)
    for (QTreeWidgetItem* k : kids)
      if (k->childCount() > 0) AsItem(k)->AlphaSort(true);
}

void TTreeViewItem::FullExpand() {
  for (QTreeWidgetItem* p = parent(); p; p = p->parent()) p->setExpanded(true);
}

TTreeViewItem* TTreeViewItem::CustomItemByIndex(int index) const {
  return index >= 0 && index < childCount() ? AsItem(child(index)) : nullptr;
}

TTreeViewItem* TTreeViewItem::ParentItem() const { return AsItem(parent()); }

TTreeViewItem* TTreeViewItem::GetFirstChild() const { return childCount() > 0 ? AsItem(child(0)) : nullptr; }

TTreeViewItem* TTreeViewItem::GetLastChild() const {
  return childCount() > 0 ? AsItem(child(childCount() - 1)) : nullptr;
}

// Top-level items have no parent item, so their position has to be asked of the tree instead. The
// last sibling, and an item that is in no tree, give nullptr.
TTreeViewItem* TTreeViewItem::GetNextSibling() const {
  if (QTreeWidgetItem* p = parent()) {
    const int i = p->indexOfChild(const_cast<TTreeViewItem*>(this));
    return i >= 0 && i + 1 < p->childCount() ? AsItem(p->child(i + 1)) : nullptr;
  }
  QTreeWidget* t = treeWidget();
  if (!t) return nullptr;
  const int i = t->indexOfTopLevelItem(const_cast<TTreeViewItem*>(this));
  return i >= 0 && i + 1 < t->topLevelItemCount() ? AsItem(t->topLevelItem(i + 1)) : nullptr;
}

TTreeViewItem* TTreeViewItem::GetPrevSibling() const {
  if (QTreeWidgetItem* p = parent()) {
    const int i = p->indexOfChild(const_cast<TTreeViewItem*>(this));
    return i > 0 ? AsItem(p->child(i - 1)) : nullptr;
  }
  QTreeWidget* t = treeWidget();
  if (!t) return nullptr;
  const int i = t->indexOfTopLevelItem(const_cast<TTreeViewItem*>(this));
  return i > 0 ? AsItem(t->topLevelItem(i - 1)) : nullptr;
}

// Goes down into an open branch first, otherwise climbs until some ancestor has a next sibling.
// From the last child of A, with B following A, the loop finds no sibling for the child, moves to
// A and returns B. Only expansion is looked at, not isHidden, so a hidden separator can be
// returned too; keyPressEvent relies on testing for it.
TTreeViewItem* TTreeViewItem::GetNextVisible() const {
  if (isExpanded() && childCount() > 0) return AsItem(child(0));
  for (const TTreeViewItem* i = this; i; i = i->ParentItem())
    if (TTreeViewItem* next = i->GetNextSibling()) return next;
  return nullptr;
}

// The mirror of GetNextVisible: the item above is the deepest open last descendant of the previous
// sibling, or the parent when there is no such sibling. The first top-level item gives nullptr.
TTreeViewItem* TTreeViewItem::GetPrevVisible() const {
  if (TTreeViewItem* prev = GetPrevSibling()) return AsItem(LastVisibleDescendant(prev));
  return ParentItem();
}

void TTreeViewItem::DeleteChildren() {
  TTreeView* tree = Tree();
  // Only the outermost call opens an update: the recursive calls below find IsUpdating true and
  // skip the pair, so repainting and the separators are handled once, at the end. Selection
  // changes caused by the deletions do not reach OnChange.
  const bool bracket = tree && !tree->IsUpdating();
  if (bracket) tree->BeginUpdate();
  while (childCount() > 0) {
    auto* last = AsItem(child(childCount() - 1));
    last->DeleteChildren();
    // Deleting an item also detaches it from its parent, which lowers childCount and lets the loop
    // end.
    delete last;
  }
  if (bracket) tree->EndUpdate();
}

// ---- the tree --------------------------------------------------------------------

TTreeView::TTreeView(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("treeview");
  setHeaderHidden(true);
  setColumnCount(1);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Qt's own double-click toggle is off because mouseReleaseEvent does it, with a time guard.
  setExpandsOnDoubleClick(false);
  header()->setStretchLastSection(true);
  verticalScrollBar()->setSingleStep(24);
  setIconSize(QSize(16, 16));
  SetBorder(true);
  arrowAnim_ = new QVariantAnimation(this);
  connect(arrowAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    arrowOpacity_ = v.toDouble();
    viewport()->update();
  });
  connect(this, &QTreeWidget::itemSelectionChanged, this, &TTreeView::SelectionChanged);
  connect(this, &QTreeWidget::itemChanged, this, &TTreeView::ItemChanged);
  connect(this, &QTreeWidget::itemExpanded, this,
          [this](QTreeWidgetItem* i) { ItemExpandedOrCollapsed(i, true); });
  connect(this, &QTreeWidget::itemCollapsed, this,
          [this](QTreeWidgetItem* i) { ItemExpandedOrCollapsed(i, false); });
}

// The whole sheet is rebuilt, since border and padding change together: true gives a 1px line with
// 2px padding, false gives "border: none; padding: 0px".
void TTreeView::SetBorder(bool value) {
  border_ = value;
  // Selected by type, not by object name: a tree that names itself for
  // its role (the result page's folder list) keeps the same look.
  setStyleSheet(QStringLiteral("QTreeView { background: white; border: %1; padding: %2px; }"
                               "QTreeView::item { height: 24px; }"
                               "QTreeView::item:hover { background: #80CCE8FF; }"
                               "QTreeView::item:selected:active { background: #CCE8FF; color: black; }"
                               "QTreeView::item:selected:!active { background: #D9D9D9; color: #010101; }")
                    .arg(value ? QStringLiteral("1px solid #C3CAD5") : QStringLiteral("none"))
                    .arg(value ? 2 : 0));
}

TTreeViewItem* TTreeView::AddItem(TTreeViewItem* parentItem, const QString& text) {
  auto* item = new TTreeViewItem(text);
  // The check state and its remembered copy are set before the item joins the tree, so no
  // itemChanged is sent for them and OnChangeCheck stays quiet. Items added before
  // SetShowCheckboxes(true) get no check box from it.
  if (showCheckboxes_) {
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    item->setData(0, kTagRole + 1, static_cast<int>(Qt::Unchecked));
  }
  if (parentItem) parentItem->addChild(item);
  else addTopLevelItem(item);
  return item;
}

// A negative result puts a first. Both sorts pass this to std::stable_sort, so an OnCompare
// handler must give a consistent order: never a before b and b before a at once.
int TTreeView::CompareItems(TTreeViewItem* a, TTreeViewItem* b) const {
  if (!a || !b) return 0;
  if (OnCompare) return OnCompare(a, b);
  // Digit runs by value, as a file manager orders names.
  return CompareNatural(a->text(0).toStdString(), b->text(0).toStdString());
}

void TTreeView::SortChildren(QTreeWidgetItem* parent, bool recursive) {
  if (parent) {
    AsItem(parent)->AlphaSort(recursive);
    return;
  }
  std::vector<QTreeWidgetItem*> items;
  while (topLevelItemCount() > 0) items.push_back(takeTopLevelItem(0));
  std::stable_sort(items.begin(), items.end(),
                   [this](QTreeWidgetItem* a, QTreeWidgetItem* b) { return CompareItems(AsItem(a), AsItem(b)) < 0; });
  for (QTreeWidgetItem* i : items) addTopLevelItem(i);
  if (recursive)
    for (QTreeWidgetItem* i : items)
      if (i->childCount() > 0) AsItem(i)->AlphaSort(true);
}

void TTreeView::AlphaSort(bool recursive) {
  BeginUpdate();
  // Taking the items out of the tree loses the selection, so it is remembered and set again. Both
  // happen inside the update, so OnChange is not called for a mere reordering.
  TTreeViewItem* sel = Selected();
  SortChildren(nullptr, recursive);
  if (sel) SetSelected(sel);
  EndUpdate();
}

TTreeViewItem* TTreeView::GetFirstItem() const { return topLevelItemCount() > 0 ? AsItem(topLevelItem(0)) : nullptr; }

TTreeViewItem* TTreeView::CustomItemByIndex(int index) const {
  return index >= 0 && index < topLevelItemCount() ? AsItem(topLevelItem(index)) : nullptr;
}

TTreeViewItem* TTreeView::Selected() const {
  const auto sel = selectedItems();
  return sel.isEmpty() ? nullptr : AsItem(sel.front());
}

// Null clears the selection but leaves Qt's current item alone.
void TTreeView::SetSelected(TTreeViewItem* item) {
  if (!item) {
    clearSelection();
    return;
  }
  setCurrentItem(item);
  item->setSelected(true);
}

// Null counts as not selectable, so callers can pass the result of itemAt or GetFirstItem without
// testing it first.
bool TTreeView::IsSelectableItem(const TTreeViewItem* item) { return item && item->Tag() != -1; }

void TTreeView::BeginUpdate() {
  if (updating_++ == 0) setUpdatesEnabled(false);
}

// A call without a matching BeginUpdate is ignored, so the count cannot fall below zero. AddItem
// does not refresh the separators itself; add items inside an update, or call UpdateSeparators
// afterwards.
void TTreeView::EndUpdate() {
  if (updating_ > 0 && --updating_ == 0) {
    setUpdatesEnabled(true);
    UpdateSeparators();
  }
}

// Walks upward so that the first separator met is the last one in the tree. Separators inside
// branches are not touched.
void TTreeView::UpdateSeparators() {
  bool lastFound = false;
  for (int i = topLevelItemCount() - 1; i >= 0; --i) {
    TTreeViewItem* item = AsItem(topLevelItem(i));
    if (IsSelectableItem(item)) continue;
    // The bottom-most separator would divide nothing from nothing.
    item->setHidden(!lastFound);
    lastFound = true;
  }
}

// A selection made during an update is neither reported nor remembered in lastSelected_. If a
// separator gets selected, the previous item is put back inside an update, so the nested signal
// returns at once and OnChange is not called; only when there is nothing to go back to does it get
// nullptr.
void TTreeView::SelectionChanged() {
  if (IsUpdating()) return;
  TTreeViewItem* sel = Selected();
  if (sel && !IsSelectableItem(sel)) {
    BeginUpdate();
    // The last selection is held as a persistent index: an item deleted
    // since (a tree emptied and filled again) must not be selected through
    // a dead pointer.
    TTreeViewItem* last = lastSelected_.isValid() ? AsItem(itemFromIndex(lastSelected_)) : nullptr;
    if (last) SetSelected(last);
    else clearSelection();
    EndUpdate();
    if (!last && OnChange) OnChange(nullptr);
    return;
  }
  lastSelected_ = sel ? QPersistentModelIndex(indexFromItem(sel)) : QPersistentModelIndex();
  if (OnChange) OnChange(sel);
}

void TTreeView::ItemChanged(QTreeWidgetItem* item, int column) {
  if (column != 0 || !(item->flags() & Qt::ItemIsUserCheckable)) return;
  // Only check-mark changes are reported; Qt also reports texts and icons.
  const QVariant last = item->data(0, kTagRole + 1);
  const int state = item->checkState(0);
  if (last.isValid() && last.toInt() == state) return;
  {
    // Storing the state is itself an item change; without the blocker this handler would be
    // entered again.
    const QSignalBlocker block(this);
    item->setData(0, kTagRole + 1, state);
  }
  // The state was recorded above even while updating, so a change made during an update is not
  // reported later either.
  if (!IsUpdating() && OnChangeCheck) OnChangeCheck(AsItem(item));
}

// Qt sends both signals after the item has already opened or closed, so a veto from OnExpanding or
// OnCollapsing has to undo the change rather than prevent it. A vetoed change calls neither
// OnExpanded nor OnCollapsed.
void TTreeView::ItemExpandedOrCollapsed(QTreeWidgetItem* item, bool expanded) {
  if (inExpansion_) return;
  bool allow = true;
  if (expanded && OnExpanding) OnExpanding(AsItem(item), allow);
  if (!expanded && OnCollapsing) OnCollapsing(AsItem(item), allow);
  if (!allow) {
    // Vetoed: the item goes back to where it was, without a second notice.
    inExpansion_ = true;
    item->setExpanded(!expanded);
    inExpansion_ = false;
    return;
  }
  if (expanded && OnExpanded) OnExpanded(AsItem(item));
  if (!expanded && OnCollapsed) OnCollapsed(AsItem(item));
}

void TTreeView::mousePressEvent(QMouseEvent* e) {
  QTreeWidgetItem* under = itemAt(e->position().toPoint());
  if (under && !IsSelectableItem(AsItem(under))) {
    // A separator: the click changes nothing, the selection stays.
    e->accept();
    return;
  }
  // Any button but the left one selects here, before the base class sees the press.
  if (SelectWithRightButton && e->button() != Qt::LeftButton) {
    TTreeViewItem* item = AsItem(itemAt(e->position().toPoint()));
    if (IsSelectableItem(item) && item != Selected()) SetSelected(item);
  }
  QTreeWidget::mousePressEvent(e);
}

void TTreeView::mouseDoubleClickEvent(QMouseEvent* e) {
  // The toggle waits for the release that ends the double click; the flag carries the fact over to
  // mouseReleaseEvent.
  dblClick_ = true;
  QTreeWidget::mouseDoubleClickEvent(e);
}

void TTreeView::mouseReleaseEvent(QMouseEvent* e) {
  // Cleared before any early return, so that a double click cannot leak into a later single click.
  const bool dbl = dblClick_;
  dblClick_ = false;
  QTreeWidget::mouseReleaseEvent(e);
  TTreeViewItem* item = AsItem(itemAt(e->position().toPoint()));
  if (!item || item != Selected()) return;
  // A click on the check box or the expand arrow is not a selection click.
  const QRect r = visualItemRect(item);
  if (e->position().x() < r.left()) return;
  // With ExpandOnSelection, the first release opens the item and notes the time. If the second
  // release of a double click comes 200 ms later, the item is already open, so this branch is
  // skipped, and 200 > 500 fails below: it stays open. At 600 ms it would fold.
  if (ExpandOnSelection && !item->isExpanded() && item->childCount() > 0) {
    item->setExpanded(true);
    lastExpanded_ = Now();
    return;
  }
  if (e->button() == Qt::LeftButton && dbl && item->childCount() > 0 &&
      (!lastExpanded_.isValid() || lastExpanded_.msecsTo(Now()) > 500)) {
    // Not within 500 ms of an expansion: a double click on an item just
    // expanded by its first click leaves it expanded.
    item->setExpanded(!item->isExpanded());
    lastExpanded_ = Now();
  }
}

void TTreeView::contextMenuEvent(QContextMenuEvent* e) {
  if (SelectWithRightButton) {
    TTreeViewItem* item = AsItem(itemAt(e->pos()));
    // Does nothing when mousePressEvent has already selected the item, so OnChange is not called
    // twice for one right click.
    if (IsSelectableItem(item) && item != Selected()) SetSelected(item);
  }
  QTreeWidget::contextMenuEvent(e);
}

void TTreeView::keyPressEvent(QKeyEvent* e) {
  TTreeViewItem* sel = Selected();
  const bool alt = e->modifiers().testFlag(Qt::AltModifier);
  switch (e->key()) {
    case Qt::Key_Space:
      if (!alt && showCheckboxes_ && sel) {
        // The new state travels through ItemChanged, so a key press reports to OnChangeCheck just
        // as a mouse click does.
        sel->SetIsChecked(!sel->IsChecked());
        return;
      }
      break;
    case Qt::Key_End: {
      // Looks at the last top-level item even if UpdateSeparators has hidden it. The item above it
      // is chosen instead, which may be a child in an open branch.
      TTreeViewItem* last = CustomItemByIndex(topLevelItemCount() - 1);
      if (last && !IsSelectableItem(last)) {
        if (TTreeViewItem* before = last->GetPrevVisible()) SetSelected(before);
        return;
      }
      break;
    }
    case Qt::Key_Up:
      if (sel) {
        TTreeViewItem* prev = sel->GetPrevVisible();
        // Steps over the separator: with A, a separator and B, Up on B selects A. If nothing lies
        // beyond it, the key is used up and the selection stays.
        if (prev && !IsSelectableItem(prev)) {
          if (TTreeViewItem* before = prev->GetPrevVisible()) SetSelected(before);
          return;
        }
      }
      break;
    case Qt::Key_Down:
      if (sel) {
        TTreeViewItem* next = sel->GetNextVisible();
        if (next && !IsSelectableItem(next)) {
          if (TTreeViewItem* after = next->GetNextVisible()) SetSelected(after);
          return;
        }
      } else if (IsSelectableItem(GetFirstItem())) {
        SetSelected(GetFirstItem());
        return;
      }
      break;
    default: break;
  }
  QTreeWidget::keyPressEvent(e);
}

// ---- expand arrows ----------------------------------------------------------------

void TTreeView::SetShowArrows(bool value) {
  showArrows_ = value;
  viewport()->update();
}

void TTreeView::SetHideArrowsOnExit(bool value) {
  hideArrowsOnExit_ = value;
  // The flag must be set before this call, which does nothing without it. The arrows jump to the
  // right state without a fade; turning the option off shows them for good.
  if (value) UpdateArrowsVisibility(false);
  else SetArrowsVisible(true, false);
}

void TTreeView::UpdateArrowsVisibility(bool animate) {
  if (!hideArrowsOnExit_) return;
  SetArrowsVisible(isEnabled() && (hasFocus() || underMouse()), animate);
}

void TTreeView::SetArrowsVisible(bool show, bool animate) {
  const double target = show ? 1.0 : 0.0;
  // Stopped first, or a running fade would overwrite the value set below. A new fade starts from
  // the present opacity: leaving at 0.5 runs from 0.5 to 0 over the full 800 ms, without a jump.
  arrowAnim_->stop();
  if (!animate || arrowOpacity_ == target) {
    arrowOpacity_ = target;
    viewport()->update();
    return;
  }
  // Shown quickly, hidden slowly.
  arrowAnim_->setDuration(show ? 400 : 800);
  arrowAnim_->setStartValue(arrowOpacity_);
  arrowAnim_->setEndValue(target);
  arrowAnim_->start();
}

// Only the painting depends on the opacity; expansion itself is not affected by hidden arrows.
void TTreeView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
  if (!showArrows_ || arrowOpacity_ <= 0.0) return;
  painter->save();
  painter->setOpacity(arrowOpacity_);
  QTreeWidget::drawBranches(painter, rect, index);
  painter->restore();
}

// Pointer and focus each keep the arrows shown. Enter and leave therefore act only without focus,
// and the focus handlers only without the pointer, so the arrows fade out when the last of the two
// goes.
void TTreeView::enterEvent(QEnterEvent* e) {
  QTreeWidget::enterEvent(e);
  if (hideArrowsOnExit_ && !hasFocus() && isEnabled()) SetArrowsVisible(true, true);
}

void TTreeView::leaveEvent(QEvent* e) {
  QTreeWidget::leaveEvent(e);
  if (hideArrowsOnExit_ && !hasFocus() && isEnabled()) SetArrowsVisible(false, true);
}

void TTreeView::focusInEvent(QFocusEvent* e) {
  QTreeWidget::focusInEvent(e);
  if (hideArrowsOnExit_ && !underMouse()) SetArrowsVisible(true, true);
}

void TTreeView::focusOutEvent(QFocusEvent* e) {
  QTreeWidget::focusOutEvent(e);
  if (hideArrowsOnExit_ && !underMouse()) SetArrowsVisible(false, true);
}

void TTreeView::changeEvent(QEvent* e) {
  QTreeWidget::changeEvent(e);
  // A disabled tree hides its arrows even under the pointer; enabling it brings them back if it
  // has the pointer or the focus.
  if (e->type() == QEvent::EnabledChange) UpdateArrowsVisibility(true);
}

void TTreeView::resizeEvent(QResizeEvent* e) {
  QTreeWidget::resizeEvent(e);
  UpdateArrowsVisibility(true);
}
