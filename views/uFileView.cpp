/*
 * Shows one set of tagged items through several interchangeable child views and lets the owner
 * work without knowing which is on screen. The group arrays live here and the children read them
 * by pointer; texts and pictures are fetched by tag through the owner's callbacks. Selection,
 * focus and rebuild calls go to the child that CurrentView names, where null stands for the disk
 * map with its own arrays. Deleting, sorting and switching style remember the selection as tags,
 * hold reports back through updating_, rebuild, then select the same tags again. Column settings
 * go to the details view whatever is shown.
 */
#include "views/uFileView.h"

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QStackedLayout>

#include <algorithm>
#include <exception>
#include <functional>

#include "engine/uFunctions.h"
#include "views/inner/uDetailView.h"
#include "views/inner/uIconView.h"
#include "views/inner/uListView.h"
#include "views/uDiskView.h"

namespace {

// Removes the first occurrence of each tag of what from list.
void RemoveOnce(std::vector<int32_t>& list, const std::vector<int32_t>& what) {
  // Taking out one occurrence per entry keeps duplicates balanced: {4, 7, 7} without {7} leaves
  // {4, 7}, and without {7, 7} leaves {4}. A tag that is not in the list is passed over.
  for (int32_t t : what) {
    auto it = std::find(list.begin(), list.end(), t);
    if (it != list.end()) list.erase(it);
  }
}

}  // namespace

// The children are made and wired before the settings at the end, because those setters write
// straight through to them.
TFileView::TFileView(QWidget* owner) : QWidget(owner) {
  auto* stack = new QStackedLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setStackingMode(QStackedLayout::StackOne);

  // The forwarders read the control's events at call time, so an owner may
  // assign or replace them whenever it likes.
  auto getData = [this](int32_t tag, int32_t column, bool& bold, QString& text) {
    // Both outputs are reset first, so without a handler, or with one that leaves them alone, a
    // cell comes out empty and plain instead of keeping the previous cell's values.
    text.clear();
    bold = false;
    if (OnGetData) OnGetData(tag, column, bold, text);
  };
  auto getImageIndex = [this](int32_t tag) { return OnGetImageIndex ? OnGetImageIndex(tag) : -1; };
  // Goes through SelChanged and not straight to the owner, so that reports can be held back while
  // updating_ is set.
  auto selChanged = [this](QObject*) { SelChanged(); };
  auto checkedChanged = [this](QObject* sender) {
    if (OnCheckedChanged) OnCheckedChanged(sender);
  };
  auto click = [this](QObject* sender) {
    if (OnClick) OnClick(sender);
  };
  auto dblClick = [this](QObject* sender) {
    if (OnDblClick) OnDblClick(sender);
  };
  auto keyDown = [this](QObject* sender, int& key, const QString& text, Qt::KeyboardModifiers mods) {
    KeyDown(sender, key, text, mods);
  };
  auto dragDrop = [this](QObject* sender, QWidget* dest, QPointF pt) {
    if (OnDragDrop) OnDragDrop(sender, dest, pt);
  };
  // Gives an item view the shared group array and its own copies of the forwarders. The copies
  // hold nothing but this, so they stay valid as long as the TFileView does. The disk map is not a
  // TInnerView and is wired by hand further down.
  auto wire = [&](TInnerView* v) {
    v->SetGroups(&groups_);
    v->OnGetData = getData;
    v->OnGetImageIndex = getImageIndex;
    v->OnSelChanged = selChanged;
    v->OnCheckedChanged = checkedChanged;
    v->OnClick = click;
    v->OnDblClick = dblClick;
    v->OnKeyDown = keyDown;
    v->OnDragDrop = dragDrop;
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    // popupMenu_ is read when the menu is asked for, so a menu set or replaced later takes effect
    // without wiring again. The disk map is handed its menu in SetPopupMenu instead.
    connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& pt) {
      if (popupMenu_) popupMenu_->popup(v->mapToGlobal(pt));
    });
    stack->addWidget(v);
  };

  listView_ = new TListView(this);
  wire(listView_);
  detailView_ = new TDetailView(this);
  wire(detailView_);
  detailView_->OnGetImage = [this](int32_t tag, bool header) {
    return OnGetImage ? OnGetImage(tag, header) : QImage();
  };
  detailView_->OnColumnResized = [this](int32_t c, float w) {
    if (OnColumnResized) OnColumnResized(c, w);
  };
  detailView_->OnEditClick = [this](int32_t c, int32_t r) {
    if (OnEditClick) OnEditClick(c, r);
  };
  detailView_->OnEditingDone = [this](int32_t c, int32_t r, const QString& t) {
    if (OnEditingDone) OnEditingDone(c, r, t);
  };
  detailView_->OnColumnClick = [this](int32_t c) {
    if (OnColumnClick) OnColumnClick(c);
  };
  detailView_->OnViewportPositionChange = [this](QObject* sender) {
    if (OnViewportPositionChange) OnViewportPositionChange(sender);
  };
  iconView_ = new TIconView(this);
  wire(iconView_);
  iconView_->OnGetInfo = [this](int32_t tag, QString& l2, QString& l3, float& fraction) {
    if (OnGetInfo) OnGetInfo(tag, l2, l3, fraction);
  };
  iconView_->OnGetThumbnail = [this](int32_t tag, bool& deleted, bool& password) {
    return OnGetThumbnail ? OnGetThumbnail(tag, deleted, password) : QImage();
  };
  // The disk map reads the disk groups live and reports its selection as tags.
  diskMap_ = new TDiskView(this);
  // The same object under two types: diskView_ serves where a plain QWidget is enough, diskMap_
  // where the map's own methods are needed. It is therefore deleted once, through diskView_.
  diskView_ = diskMap_;
  diskMap_->SetGroups(&diskGroups_);
  diskMap_->OnSelChanged = selChanged;
  diskMap_->OnClick = click;
  diskMap_->OnDblClick = dblClick;
  diskMap_->OnKeyDown = keyDown;
  stack->addWidget(diskView_);

  // SetViewStyle returns at once when the style does not change, so the field starts on a
  // different style to make the next call really build and show the details view.
  viewStyle_ = vsList;
  SetViewStyle(vsDetails);
  SetShowHeader(true);
  SetColumnClick(true);
  SetColumnResize(true);
  SetAutoSizeLastColumn(false);
  detailView_->SetSortIndex(0);
  detailView_->SetSortReverse(1);
  SetShowIcons(true);
  SetShowGroups(true);
  SetShowEmptyGroups(true);
  SetMultiselect(true);
}

// Left to Qt, the children would be deleted by the QWidget base destructor, which runs after the
// members here, the group arrays among them, have been destroyed.
TFileView::~TFileView() {
  // The inner views read the group arrays until they are gone: free them
  // first, in the order they were made.
  delete listView_;
  listView_ = nullptr;
  delete detailView_;
  detailView_ = nullptr;
  delete iconView_;
  iconView_ = nullptr;
  delete diskView_;
  diskView_ = nullptr;
  diskMap_ = nullptr;
}

QWidget* TFileView::DiskView() const { return diskView_; }

// Null means the disk map is shown, and callers must test for it. The styles not named here are
// all drawn by the one icon view, which is told in SetViewStyle which of them to use.
TInnerView* TFileView::CurrentView() const {
  switch (viewStyle_) {
    case vsDisks: return nullptr;
    case vsList: return listView_;
    case vsDetails: return detailView_;
    default: return iconView_;
  }
}

// ---- groups and items -------------------------------------------------------

void TFileView::AddGroup(int32_t tag, const QString& text) {
  // Group tags are kept unique: a second group with a known tag is ignored, and the first keeps
  // its text and place.
  for (const auto& g : groups_)
    if (g.Tag == tag) return;
  groups_.push_back({tag, text, {}});
}

void TFileView::InsertGroup(int32_t tag, const QString& text) {
  for (const auto& g : groups_)
    if (g.Tag == tag) return;
  groups_.insert(groups_.begin(), TFileViewGroup{tag, text, {}});
}

void TFileView::RenameGroup(int32_t tag, const QString& text) {
  for (auto& g : groups_)
    if (g.Tag == tag) {
      g.Text = text;
      RepaintCurrent();
      return;
    }
}

void TFileView::DeleteGroup(int32_t tag) {
  for (auto it = groups_.begin(); it != groups_.end(); ++it)
    if (it->Tag == tag) {
      // The erase takes the group's items with it and invalidates the iterator, so the loop has to
      // end here.
      groups_.erase(it);
      return;
    }
}

void TFileView::DeleteGroups() {
  groups_.clear();
  diskGroups_.clear();
  Rebuild();
}

// Finds a group or appends one with an empty text, so items may arrive before their group has a
// name; RenameGroup can supply it later. The reference points into groups_ and is good only until
// that vector changes.
TFileViewGroup& TFileView::GroupFor(int32_t groupTag) {
  for (auto& g : groups_)
    if (g.Tag == groupTag) return g;
  groups_.push_back({groupTag, QString(), {}});
  return groups_.back();
}

// Stores the tag without realigning the view, so adding many items one by one stays cheap. A later
// Update or Sort brings them on screen, whereas AddItems rebuilds by itself.
void TFileView::AddItem(int32_t tag, int32_t groupTag) { GroupFor(groupTag).Items.push_back(tag); }

void TFileView::AddItems(const std::vector<int32_t>& tags, int32_t groupTag) {
  auto& g = GroupFor(groupTag);
  g.Items.insert(g.Items.end(), tags.begin(), tags.end());
  Rebuild();
}

void TFileView::InsertItem(int32_t tag, int32_t position, int32_t groupTag) {
  auto& items = GroupFor(groupTag).Items;
  // An out-of-range position is moved to the nearest end: with three items, 10 becomes 3 and
  // appends, and -2 becomes 0 and inserts at the front.
  position = std::clamp<int32_t>(position, 0, static_cast<int32_t>(items.size()));
  items.insert(items.begin() + position, tag);
}

namespace {

// Holds selection reports back while the view rebuilds itself and lets them
// through again however the work ends. When an owner's callback throws half
// way, the selection the user had is put back first, so the view neither
// loses it nor stays deaf to every later change.
class TFileViewQuiet {
 public:
  // The count of exceptions in flight is noted at the start, so the destructor can tell a throw
  // that began during the guarded work from one already under way. With quiet false reports keep
  // flowing, but the restore step still runs after a throw.
  TFileViewQuiet(bool& updating, bool quiet, std::function<void()> restore)
      : updating_(updating), restore_(std::move(restore)), throws_(std::uncaught_exceptions()) {
    updating_ = quiet;
  }
  // A copy would run the restore step and drop the flag a second time.
  TFileViewQuiet(const TFileViewQuiet&) = delete;
  TFileViewQuiet& operator=(const TFileViewQuiet&) = delete;
  ~TFileViewQuiet() {
    // A higher count than at construction means this destructor runs because an exception is
    // leaving the guarded scope; on a normal exit the restore step is skipped.
    if (std::uncaught_exceptions() > throws_) {
      try {
        restore_();
      } catch (const std::exception&) {
        // The throw on its way out is the one the caller hears of; a second
        // one from the same callback would end the program here.
      }
    }
    // Cleared last, so that the selection changes made by the restore step are held back too.
    updating_ = false;
  }

 private:
  bool& updating_;
  std::function<void()> restore_;
  int throws_;
};

}  // namespace

// Removes rows from the plain groups and keeps the rest of the selection and check marks. The disk
// map's own entries are not touched.
void TFileView::DeleteItems(const std::vector<int32_t>& tags) {
  std::vector<int32_t> sel, checked;
  sel = SelectedItems();
  if (showCheckboxes_) checked = CheckedItems();
  // The guard is declared after the two lists because its function refers to them: locals are
  // destroyed in reverse order, so they still exist when it runs. It also sees their current
  // content, so a throw after the removals below restores the shortened lists.
  const TFileViewQuiet quiet(updating_, true, [&] { RestoreAfterThrow(sel, checked); });
  std::vector<int32_t> removed;
  // Walking backwards means an erase shifts only rows already visited. Each erased row adds one
  // entry to removed, so a tag that stood in two rows is also taken twice from the selection.
  for (auto g = groups_.rbegin(); g != groups_.rend(); ++g)
    for (auto i = static_cast<ptrdiff_t>(g->Items.size()) - 1; i >= 0; --i)
      if (std::find(tags.begin(), tags.end(), g->Items[static_cast<size_t>(i)]) != tags.end()) {
        removed.push_back(g->Items[static_cast<size_t>(i)]);
        g->Items.erase(g->Items.begin() + i);
      }
  RemoveOnce(sel, removed);
  RemoveOnce(checked, removed);
  Rebuild();
  RestoreSelection(sel, checked, showCheckboxes_);
  // Pulls the focus back when the rows under it are gone: with five rows and the focus on 4,
  // deleting two leaves a count of 3 and moves it to 2. With nothing left the result is -1, no
  // focus.
  if (FocusedRow() > Count() - 1) SetFocusedRow(Count() - 1);
}

// Empties the groups but keeps them with their tags and texts. Marks are cleared in the hidden
// item views as well, since Rebuild reaches only the view on show.
void TFileView::ClearItems() {
  for (auto& g : groups_) g.Items.clear();
  for (auto& g : diskGroups_) g.Items.clear();
  for (TInnerView* v : {static_cast<TInnerView*>(listView_), static_cast<TInnerView*>(detailView_),
                        static_cast<TInnerView*>(iconView_)}) {
    v->SetCheckedItems({});
    v->ClearSelection();
  }
  Rebuild();
}

void TFileView::AddDiskGroup(int32_t tag, const QString& text) {
  for (const auto& g : diskGroups_)
    if (g.Tag == tag) return;
  diskGroups_.push_back({tag, text, {}});
}

void TFileView::RenameDiskGroup(int32_t tag, const QString& text) {
  for (auto& g : diskGroups_)
    if (g.Tag == tag) {
      g.Text = text;
      RepaintCurrent();
      return;
    }
}

// Adds a disk without volumes; AddDiskVolume attaches those afterwards by the disk's tag. An
// unknown group is created with an empty text, as GroupFor does for plain items.
void TFileView::AddDiskItem(int32_t tag, int32_t driveNumber, const QString& header, int32_t groupTag) {
  // Found partitions have no group of their own on the map: they sit with
  // the local disks.
  if (groupTag == 6) groupTag = 4;
  TDiskViewGroup* group = nullptr;
  for (auto& g : diskGroups_)
    if (g.Tag == groupTag) group = &g;
  if (!group) {
    diskGroups_.push_back({groupTag, QString(), {}});
    // Taken after the push_back, which may move the array's elements to new memory.
    group = &diskGroups_.back();
  }
  group->Items.push_back({tag, driveNumber, header, {}});
}

// The disk must have been added already; a volume whose parent tag is unknown is not stored.
// Searching from the end finds a disk just added at the end of the last group at once, and picks
// the latest one should a tag occur twice.
void TFileView::AddDiskVolume(int32_t tag, int32_t parentTag, int32_t driveNumber) {
  for (auto g = diskGroups_.rbegin(); g != diskGroups_.rend(); ++g)
    for (auto d = g->Items.rbegin(); d != g->Items.rend(); ++d)
      if (d->Tag == parentTag) {
        d->Volumes.push_back({tag, driveNumber});
        return;
      }
}

// ---- rebuilding and sorting ---------------------------------------------------

void TFileView::Rebuild() {
  if (TInnerView* v = CurrentView()) v->Realign();
  else diskMap_->Recreate();
}

void TFileView::RepaintCurrent() {
  if (TInnerView* v = CurrentView()) v->viewport()->update();
  else diskView_->update();
}

void TFileView::Update() {
  Rebuild();
  RepaintCurrent();
}

void TFileView::ExchangeSort(std::vector<int32_t>& tags, bool disk) const {
  // Neighbours swap only when the first belongs after the second, so equal
  // entries keep their order. Quadratic: meant for the short lists of the
  // drive page and the dialogs; the result page sorts through SortFast.
  const size_t n = tags.size();
  // OnCompare is called without a test, so callers check it first. For 3, 1, 2 the first pass
  // gives 1, 3, 2 and then 1, 2, 3; the second compares 1 with 2, swaps nothing and ends the sort.
  // Each pass leaves its largest entry at the end, hence the shrinking bound.
  if (n < 2) return;
  for (size_t p = 0; p < n; ++p) {
    bool swapped = false;
    for (size_t i = 0; i + 1 < n - p; ++i)
      if (OnCompare(tags[i], tags[i + 1], disk) > 0) {
        std::swap(tags[i], tags[i + 1]);
        swapped = true;
      }
    if (!swapped) break;
  }
}

// Sorts the disks within each group. The order is worked out on bare tags, then the full entries
// are moved into it, so a disk takes its volumes along; the volumes keep their own order.
void TFileView::SortDisks() {
  for (auto& g : diskGroups_) {
    std::vector<int32_t> tags;
    for (const auto& d : g.Items) tags.push_back(d.Tag);
    ExchangeSort(tags, true);
    TDiskViewItems sorted;
    sorted.reserve(g.Items.size());
    // Marks entries already moved out. Should two disks share a tag, the second occurrence of that
    // tag then takes the second disk and not the emptied first one.
    std::vector<bool> used(g.Items.size(), false);
    for (int32_t t : tags)
      for (size_t i = 0; i < g.Items.size(); ++i)
        if (!used[i] && g.Items[i].Tag == t) {
          used[i] = true;
          sorted.push_back(std::move(g.Items[i]));
          break;
        }
    g.Items = std::move(sorted);
  }
}

// The recovery step given to TFileViewQuiet: the arrays may be half changed, so the view is laid
// out from them again before the tags are selected.
void TFileView::RestoreAfterThrow(const std::vector<int32_t>& sel, const std::vector<int32_t>& checked) {
  Rebuild();
  RestoreSelection(sel, checked, showCheckboxes_);
  RepaintCurrent();
}

// Sets the selection by tag in the view that is current now, so a new style must be assigned
// before the call. Unlike SetSelectedItems it sends no report of its own. The disk map has no
// check marks, so they are ignored there.
void TFileView::RestoreSelection(const std::vector<int32_t>& sel, const std::vector<int32_t>& checked,
                                 bool withChecked) {
  if (TInnerView* v = CurrentView()) {
    v->SetSelectedItems(sel);
    if (withChecked) v->SetCheckedItems(checked);
  } else {
    diskMap_->SetSelectedItems(sel);
  }
}

void TFileView::Sort(bool saveSelection) {
  // Without a comparison the stored order stands, and the view is still rebuilt to show it.
  if (!OnCompare) {
    Update();
    return;
  }
  std::vector<int32_t> sel, checked;
  if (saveSelection) {
    sel = SelectedItems();
    if (showCheckboxes_) checked = CheckedItems();
  }
  // With saveSelection false the lists stay empty, reports are not held back, and clearing the
  // selection below is final for an item view.
  const TFileViewQuiet quiet(updating_, saveSelection, [&] { RestoreAfterThrow(sel, checked); });
  if (TInnerView* v = CurrentView()) v->ClearSelection();
  for (auto& g : groups_) ExchangeSort(g.Items, false);
  SortDisks();
  Rebuild();
  if (saveSelection) RestoreSelection(sel, checked, showCheckboxes_);
  RepaintCurrent();
}

void TFileView::SortFast(bool saveSelection) {
  // Unlike Sort, this does nothing at all without its callback, not even a rebuild.
  if (!OnCompareFast) return;
  std::vector<int32_t> sel, checked;
  if (saveSelection) {
    sel = SelectedItems();
    if (showCheckboxes_) checked = CheckedItems();
  }
  const TFileViewQuiet quiet(updating_, saveSelection, [&] { RestoreAfterThrow(sel, checked); });
  if (TInnerView* v = CurrentView()) v->ClearSelection();
  // The owner gets a group's whole tag list and reorders it in place, so it can choose its own
  // algorithm. The disks still go through ExchangeSort and need OnCompare.
  for (auto& g : groups_) OnCompareFast(g.Items);
  if (OnCompare) SortDisks();
  Rebuild();
  if (saveSelection) RestoreSelection(sel, checked, showCheckboxes_);
  RepaintCurrent();
}

// ---- selection -----------------------------------------------------------------

void TFileView::SelChanged() {
  // The single gate for selection reports. The owner receives this object as the sender, whichever
  // inner view the change came from.
  if (!updating_ && OnSelChanged) OnSelChanged(this);
}

void TFileView::SelectAll() {
  if (TInnerView* v = CurrentView()) v->SelectAll();
  else diskMap_->SelectAll();
}

void TFileView::ClearSelection() {
  if (TInnerView* v = CurrentView()) v->ClearSelection();
  else diskMap_->ClearSelection();
}

void TFileView::SelectFirstItem() {
  if (TInnerView* v = CurrentView()) v->SelectFirstItem();
  else diskMap_->SelectFirstItem();
}

void TFileView::ScrollToTop() {
  switch (viewStyle_) {
    case vsList: listView_->ScrollToTop(); break;
    case vsDetails: detailView_->verticalScrollBar()->setValue(0); break;
    case vsDisks: diskMap_->ScrollToTop(); break;
    default: iconView_->ScrollToTop(); break;
  }
}

void TFileView::SelectAndFocusRow(int32_t value) {
  // The value is an item position, with -1 for no row; on an empty view Count() - 1 is -1 as well,
  // so the range stays valid.
  value = std::clamp<int32_t>(value, -1, Count() - 1);
  switch (viewStyle_) {
    case vsList: listView_->SelectAndFocusCell(value); break;
    case vsDetails: {
      // The details grid numbers its group header rows too: go by the tag.
      int32_t tag = -1;
      if (value >= 0 && detailView_->IndexToTag(value, tag)) value = detailView_->TagToRow(tag);
      detailView_->SelectAndFocusRow(value);
      break;
    }
    case vsDisks: diskMap_->SelectAndFocusCell(value); break;
    default: iconView_->SelectAndFocusCell(value); break;
  }
}

// Works on tags: with items 1, 2, 3 and 2 selected, the new selection is 1 and 3. The change is
// reported through SetSelectedItems.
void TFileView::InvertSelection() {
  std::vector<int32_t> items = Items();
  RemoveOnce(items, SelectedItems());
  SetSelectedItems(items);
}

void TFileView::SetChecked(int32_t tag, bool value) {
  if (TInnerView* v = CurrentView()) v->SetChecked(tag, value);
}

bool TFileView::IsChecked(int32_t tag) const {
  const TInnerView* v = CurrentView();
  return v && v->IsChecked(tag);
}

void TFileView::SetFocus() {
  // Focus is set only once the current child is visible, which is why SetViewStyle brings it to
  // the front before calling this.
  QWidget* v = CurrentView() ? static_cast<QWidget*>(CurrentView()) : diskView_;
  if (isVisible() && v->isVisible()) v->setFocus();
}

// This and EditCell go to the details view even while another style is shown.
void TFileView::ScrollToItem(int32_t tag) { detailView_->ScrollToItem(tag); }

void TFileView::EditCell(int32_t column) { detailView_->EditCell(column); }

// On the map a disk and each of its volumes count as one item, so a disk with three volumes adds
// 4. Items lists them in the matching order, the disk before its volumes, so the position of a tag
// there stays below Count().
int32_t TFileView::Count() const {
  int32_t n = 0;
  if (viewStyle_ == vsDisks) {
    for (const auto& g : diskGroups_)
      for (const auto& d : g.Items) n += 1 + static_cast<int32_t>(d.Volumes.size());
  } else {
    for (const auto& g : groups_) n += static_cast<int32_t>(g.Items.size());
  }
  return n;
}

std::vector<int32_t> TFileView::Items() const {
  std::vector<int32_t> out;
  if (viewStyle_ == vsDisks) {
    for (const auto& g : diskGroups_)
      for (const auto& d : g.Items) {
        out.push_back(d.Tag);
        for (const auto& v : d.Volumes) out.push_back(v.Tag);
      }
  } else {
    for (const auto& g : groups_) out.insert(out.end(), g.Items.begin(), g.Items.end());
  }
  return out;
}

int32_t TFileView::SelCount() const {
  const TInnerView* v = CurrentView();
  return v ? v->SelCount() : diskMap_->SelCount();
}

std::vector<int32_t> TFileView::SelectedItems() const {
  const TInnerView* v = CurrentView();
  return v ? v->SelectedItems() : diskMap_->SelectedItems();
}

void TFileView::SetSelectedItems(const std::vector<int32_t>& tags) {
  if (TInnerView* v = CurrentView()) v->SetSelectedItems(tags);
  else diskMap_->SetSelectedItems(tags);
  // Reported from here as well, so code that changes the selection through this method notifies
  // the owner, unless updating_ holds reports back.
  SelChanged();
}

int32_t TFileView::FirstSelectedItem() const {
  const auto sel = SelectedItems();
  return sel.empty() ? -1 : sel.front();
}

int32_t TFileView::CheckedCount() const {
  const TInnerView* v = CurrentView();
  return v ? v->CheckedCount() : 0;
}

std::vector<int32_t> TFileView::CheckedItems() const {
  const TInnerView* v = CurrentView();
  return v ? v->CheckedItems() : std::vector<int32_t>{};
}

void TFileView::SetCheckedItems(const std::vector<int32_t>& tags) {
  if (TInnerView* v = CurrentView()) {
    v->SetCheckedItems(tags);
    v->viewport()->update();
  }
}

int32_t TFileView::FocusedRow() const {
  switch (viewStyle_) {
    case vsList: return listView_->FocusedCell();
    case vsDetails: {
      // As an item position, like every other style (the grid also numbers
      // its group header rows).
      const int32_t row = detailView_->FocusedRow();
      // Counts items until one sits on the focused grid row. With a header above each group of
      // two, the third item is on grid row 4 but at position 2. A row that belongs to no item,
      // such as a header, gives -1.
      if (row < 0) return -1;
      int32_t index = 0;
      for (const auto& g : groups_)
        for (int32_t t : g.Items) {
          if (detailView_->TagToRow(t) == row) return index;
          ++index;
        }
      return -1;
    }
    case vsDisks: return diskMap_->FocusedCell();
    default: return iconView_->FocusedCell();
  }
}

void TFileView::SetFocusedRow(int32_t value) {
  value = std::clamp<int32_t>(value, -1, Count() - 1);
  switch (viewStyle_) {
    case vsList: listView_->SetFocusedCell(value); break;
    case vsDetails: {
      int32_t tag = -1;
      // Translates position to tag and tag to grid row, the reverse of FocusedRow; a position
      // without a tag clears the focus.
      detailView_->SetFocusedRow(value >= 0 && detailView_->IndexToTag(value, tag) ? detailView_->TagToRow(tag)
                                                                                   : -1);
      break;
    }
    case vsDisks: break;
    default: iconView_->SetFocusedCell(value); break;
  }
  RepaintCurrent();
}

// ---- columns ----------------------------------------------------------------------

TDetailColumn* TFileView::AddColumn(float width, Qt::Alignment align, const QString& caption) {
  return detailView_->AddColumn(width, align, caption);
}

void TFileView::DeleteColumns() { detailView_->DeleteColumns(); }

void TFileView::RenameColumn(int32_t index, const QString& caption) { detailView_->RenameColumn(index, caption); }

void TFileView::ResizeColumn(int32_t index, float width) { detailView_->ResizeColumn(index, width); }

// ---- settings --------------------------------------------------------------------

void TFileView::SetViewStyle(TViewStyle value) {
  if (value == viewStyle_) return;
  TInnerView* old = CurrentView();
  // Focus, selection and checks are read before viewStyle_ changes, because SelectedItems and
  // CheckedItems ask whichever view is current.
  const bool hadFocus = old ? old->hasFocus() : diskView_->hasFocus();
  std::vector<int32_t> sel, checked;
  sel = SelectedItems();
  if (showCheckboxes_) checked = CheckedItems();
  auto* stack = static_cast<QStackedLayout*>(layout());
  const TViewStyle before = viewStyle_;
  const TFileViewQuiet quiet(updating_, true, [&] {
    // The old view is still the one on screen: the style goes back to it,
    // so Preview, Properties and Check act on the rows the user sees.
    viewStyle_ = before;
    if (before != vsDisks && before != vsList && before != vsDetails) iconView_->SetViewStyle(before);
    stack->setCurrentWidget(CurrentView() ? static_cast<QWidget*>(CurrentView()) : diskView_);
    RestoreAfterThrow(sel, checked);
  });
  viewStyle_ = value;
  // The icon view serves several styles, so it must learn the new one before Rebuild lays it out.
  if (value != vsDisks && value != vsList && value != vsDetails) iconView_->SetViewStyle(value);
  Rebuild();
  QWidget* shown = CurrentView() ? static_cast<QWidget*>(CurrentView()) : diskView_;
  stack->setCurrentWidget(shown);
  ApplicationProcessMessages(true);
  // The disk map keeps no check marks: coming from it clears them.
  RestoreSelection(sel, checked, showCheckboxes_);
  // Hiding the old view takes the keyboard focus from it, so it is passed on to the new one, but
  // only if the file view had it before.
  if (hadFocus) SetFocus();
  RepaintCurrent();
}

void TFileView::SetPopupMenu(QMenu* menu) {
  popupMenu_ = menu;
  diskMap_->SetPopupMenu(menu);
}

void TFileView::SetBorder(bool value) {
  border_ = value;
  listView_->SetBorder(value);
  detailView_->SetBorder(value);
  iconView_->SetBorder(value);
  diskMap_->SetBorder(value);
}

void TFileView::SetShowIcons(bool value) {
  showIcons_ = value;
  detailView_->SetShowIcons(value);
  detailView_->viewport()->update();
}

// The list view has no part in this setting or in the one for empty groups; the other three views
// are kept in step even while hidden.
void TFileView::SetShowGroups(bool value) {
  showGroups_ = value;
  detailView_->SetShowGroups(value);
  iconView_->SetShowGroups(value);
  diskMap_->SetShowGroups(value);
}

void TFileView::SetShowEmptyGroups(bool value) {
  showEmptyGroups_ = value;
  detailView_->SetShowEmptyGroups(value);
  iconView_->SetShowEmptyGroups(value);
  diskMap_->SetShowEmptyGroups(value);
}

void TFileView::SetShowCheckboxes(bool value) {
  showCheckboxes_ = value;
  listView_->SetShowCheckboxes(value);
  detailView_->SetShowCheckboxes(value);
  iconView_->SetShowCheckboxes(value);
  Update();
}

void TFileView::SetShowHeader(bool value) {
  showHeader_ = value;
  detailView_->SetShowHeader(value);
}

void TFileView::SetColumnClick(bool value) {
  columnClick_ = value;
  detailView_->SetColumnClick(value);
}

void TFileView::SetColumnResize(bool value) {
  columnResize_ = value;
  detailView_->SetColumnResize(value);
}

void TFileView::SetAutoSizeLastColumn(bool value) {
  autoSizeLastColumn_ = value;
  detailView_->SetAutoSizeLastColumn(value);
}

void TFileView::SetMultiselect(bool value) {
  multiselect_ = value;
  listView_->SetMultiselect(value);
  detailView_->SetMultiselect(value);
  iconView_->SetMultiselect(value);
  diskMap_->SetMultiselect(value);
}

// The sorted column and its direction are kept in the details view, not in a field here. Setting
// them does not reorder items; Sort or SortFast does that.
int32_t TFileView::SortIndex() const { return detailView_->SortIndex(); }
void TFileView::SetSortIndex(int32_t value) { detailView_->SetSortIndex(value); }
int32_t TFileView::SortReverse() const { return detailView_->SortReverse(); }
void TFileView::SetSortReverse(int32_t value) { detailView_->SetSortReverse(value); }

void TFileView::SetThumbnailSize(QSizeF value) {
  thumbnailSize_ = value;
  iconView_->SetThumbnailSize(value);
}

void TFileView::SetThumbnailShadow(bool value) {
  thumbnailShadow_ = value;
  iconView_->SetThumbnailShadow(value);
}

void TFileView::SetBgColor(QRgb value) { detailView_->SetBgColor(value); }

void TFileView::SetFirstColumnOffset(qreal value) {
  detailView_->SetFirstColumnOffset(value);
  detailView_->viewport()->update();
}

void TFileView::SetCellSpace(QSizeF value) {
  iconView_->SetCellSpace(value);
  iconView_->viewport()->update();
}

void TFileView::SetOnDrawColumnHeader(std::function<void(QPainter&, const QRect&, int32_t)> fn) {
  detailView_->OnDrawColumnHeader = std::move(fn);
  // The function is stored even when there is no header to repaint yet.
  if (detailView_->Header()) detailView_->Header()->viewport()->update();
}

bool TFileView::IsFocused() const {
  // Hidden inner views hold no focus, so the shown one is the one asked.
  const QWidget* f = QApplication::focusWidget();
  // Counts focus on a nested child too, for example one inside the details view. When no widget of
  // the application has the focus, f is null and the answer is false.
  return f && (f == this || isAncestorOf(f));
}

void TFileView::SetDragDestControls(std::vector<QWidget*> controls) {
  listView_->SetDragDestControls(controls);
  detailView_->SetDragDestControls(controls);
  // The list is moved only into the last view, after the other two have received it.
  iconView_->SetDragDestControls(std::move(controls));
}

void TFileView::SetOnBeforeDrawItem(TOnFileViewBeforeDrawItem fn) { iconView_->OnBeforeDrawItem = std::move(fn); }
void TFileView::SetOnDrawCell(TOnFileViewDrawCell fn) { detailView_->OnDrawCell = std::move(fn); }

void TFileView::SetOnGetItemKey(std::function<uint64_t(int32_t tag)> fn) {
  for (TInnerView* v : {static_cast<TInnerView*>(listView_), static_cast<TInnerView*>(detailView_),
                        static_cast<TInnerView*>(iconView_)})
    v->OnGetItemKey = fn;
}

// ---- type-ahead ------------------------------------------------------------------

void TFileView::KeyDown(QObject* sender, int& key, const QString& text, Qt::KeyboardModifiers mods) {
  TypeAhead(text);
  if (OnKeyDown) OnKeyDown(sender, key, text, mods);
}

void TFileView::TypeAhead(const QString& character) {
  if (character.isEmpty() || character.at(0) == QChar(0) || character.at(0) == QChar(' ') ||
      !character.at(0).isPrint()) {
    // A key without a printable character, or a space, ends the search text, so the next letter
    // starts a new one. A space can therefore not be part of what is searched for.
    keyDownLast_ = QDateTime();
    return;
  }
  const QString c = character.left(1).toLower();
  const QDateTime now = Now();
  // The second is measured from the previous letter, not from the first: r, e, p typed 900 ms
  // apart still make "rep", while a pause of a second or more starts over.
  if (keyDownLast_.isValid() && keyDownLast_.msecsTo(now) < 1000) {
    // A repeated first letter steps through the items that start with it.
    if (keyDownStr_ == c) keyDownStr_ = c;
    else keyDownStr_ += c;
  } else {
    keyDownStr_ = c;
  }
  if (OnGetData) {
    const std::vector<int32_t> items = Items();
    const int32_t n = static_cast<int32_t>(items.size());
    // A single letter starts below the focused row, so pressing it again moves on to another
    // match. A longer text starts on the focused row itself, so a row found by "r" is kept when
    // "re" still fits it.
    int32_t start = keyDownStr_.size() == 1 ? FocusedRow() + 1 : FocusedRow();
    if (start < 0) start = 0;
    for (int32_t k = 0; k < n; ++k) {
      // Wraps round at the end: with five items and the focus on the last, start is 5 and the
      // first row tried is 0. An empty list skips the loop, so there is no division by zero.
      const int32_t i = (start + k) % n;
      bool bold = false;
      QString text;
      OnGetData(items[static_cast<size_t>(i)], 0, bold, text);
      // Both sides are in lower case, so case does not matter. The first match is selected and
      // reported; without a match the selection stays as it was.
      if (text.toLower().left(keyDownStr_.size()) == keyDownStr_) {
        SetSelectedItems({items[static_cast<size_t>(i)]});
        break;
      }
    }
  }
  keyDownLast_ = now;
}
