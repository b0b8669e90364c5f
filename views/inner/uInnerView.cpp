/*
 * Turns mouse and key events into changes of the selection, check marks, focus and hover highlight
 * of an item view, while a derived view supplies the hit test, the rectangles and the scrolling. A
 * press or release goes through HitTest, then AsDrawn, which corrects the hit to the frame the
 * user saw, and the result edits selected_ and focused_. Handlers edit first and call
 * NotifyIfChanged afterwards, so that one gesture gives the owner one report. selected_ and
 * checked_ must stay sorted and free of duplicates, because lookups and erasures use binary
 * search. AsDrawn depends on the derived view calling BeginDrawn and NoteDrawn while it paints.
 */
#include "views/inner/uInnerView.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <unordered_map>

#include "views/inner/uViewKit.h"

namespace {
// For this long after a double click, presses are dropped and a release neither changes the
// selection nor counts as a click.
constexpr auto kDblClickPause = std::chrono::milliseconds(200);

// Shift and Ctrl together give false, just as neither does, so callers treat that pair like a
// plain click.
bool ExactlyOneOfShiftCtrl(Qt::KeyboardModifiers m) {
  return m.testFlag(Qt::ShiftModifier) != m.testFlag(Qt::ControlModifier);
}
}  // namespace

// Both the area and its viewport track the mouse, since hover needs move events while no button is
// down.
TInnerView::TInnerView(QWidget* owner) : QAbstractScrollArea(owner) {
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(2);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MakeCheckBoxImages();
}

// The override cursor is a stack shared by the whole application, so a view destroyed in mid-drag
// must pop its own entry or the drag cursor would stay.
TInnerView::~TInnerView() {
  if (dragging_) QGuiApplication::restoreOverrideCursor();
}

void TInnerView::MakeCheckBoxImages() {
  imgChecked_ = ViewKit::MakeCheckBoxImage(this, true);
  imgUnchecked_ = ViewKit::MakeCheckBoxImage(this, false);
}

void TInnerView::SetBorder(bool value) {
  border_ = value;
  setLineWidth(value ? 2 : 0);
  update();
}

// Drops selection and focus without a report; lastSelected_ stays, so the next NotifyIfChanged
// still compares with what the owner last heard.
void TInnerView::SetMultiselect(bool value) {
  if (value == multiselect_) return;
  multiselect_ = value;
  selected_.clear();
  focused_ = -1;
}

// ---- items --------------------------------------------------------------

int32_t TInnerView::ItemCount() const {
  // The sum runs in 64 bits and is capped, so that a huge total cannot wrap to a negative count.
  if (!groups_) return 0;
  int64_t n = 0;
  for (const auto& g : *groups_) n += static_cast<int64_t>(g.Items.size());
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// A linear scan over the groups; a tag that occurs twice yields its first index.
int32_t TInnerView::TagToIndex(int32_t tag) const {
  if (!groups_) return -1;
  int64_t base = 0;
  for (const auto& g : *groups_) {
    for (size_t i = 0; i < g.Items.size(); ++i)
      if (g.Items[i] == tag) return static_cast<int32_t>(base + static_cast<int64_t>(i));
    base += static_cast<int64_t>(g.Items.size());
  }
  return -1;
}

// Subtracts group sizes until the rest falls inside a group. With sizes 3, 0 and 2, index 3 leaves
// rest 0 after the first group, passes the empty one and gives the first item of the third. On
// false, tag is left untouched.
bool TInnerView::IndexToTag(int32_t index, int32_t& tag) const {
  if (!groups_ || index < 0) return false;
  int64_t rest = index;
  for (const auto& g : *groups_) {
    const auto n = static_cast<int64_t>(g.Items.size());
    if (rest < n) {
      tag = g.Items[static_cast<size_t>(rest)];
      return true;
    }
    rest -= n;
  }
  return false;
}

// With group sizes 3, 0 and 2, group 2 gives 3 to 4, while group 1 returns false and leaves first
// and last as they were.
bool TInnerView::GroupPosRange(int32_t group, int32_t& first, int32_t& last) const {
  if (!groups_ || group < 0 || group >= static_cast<int32_t>(groups_->size())) return false;
  int32_t base = 0;
  for (int32_t g = 0; g < group; ++g) base += static_cast<int32_t>((*groups_)[g].Items.size());
  const auto n = static_cast<int32_t>((*groups_)[group].Items.size());
  if (n == 0) return false;
  first = base;
  last = base + n - 1;
  return true;
}

QString TInnerView::ItemText(int32_t tag, int32_t column, bool& bold) const {
  QString text;
  bold = false;
  if (OnGetData) OnGetData(tag, column, bold, text);
  return text;
}

QRgb TInnerView::MainTextColour(bool selected) const {
  return selected && !ViewHasFocus() ? ViewKit::clTextSelUnfocused : ViewKit::clText;
}

// ---- selection model ------------------------------------------------------

bool TInnerView::Contains(const std::vector<int32_t>& set, int32_t p) const {
  // The set must be sorted, or the binary search can miss a member.
  return std::binary_search(set.begin(), set.end(), p);
}

// Inserts at the sorted place and skips a position already there. The validity test comes before
// the clearing, so a bad position leaves a single selection intact.
void TInnerView::AddSelected(int32_t p) {
  if (!IsItemPos(p)) return;
  if (!multiselect_) selected_.clear();
  auto it = std::lower_bound(selected_.begin(), selected_.end(), p);
  if (it == selected_.end() || *it != p) selected_.insert(it, p);
}

void TInnerView::RemoveSelected(int32_t p) {
  auto it = std::lower_bound(selected_.begin(), selected_.end(), p);
  if (it != selected_.end() && *it == p) selected_.erase(it);
}

void TInnerView::ToggleChecked(int32_t p) {
  if (!IsItemPos(p)) return;
  auto it = std::lower_bound(checked_.begin(), checked_.end(), p);
  if (it != checked_.end() && *it == p) checked_.erase(it);
  else checked_.insert(it, p);
}

// Clamps the range to the existing positions and passes over header rows; a reversed range does
// nothing.
void TInnerView::SelectRange(int32_t a, int32_t b) {
  if (b < a) return;
  a = std::max(a, 0);
  b = std::min(b, PosCount() - 1);
  for (int32_t p = a; p <= b; ++p) {
    if (!IsItemPos(p)) continue;
    AddSelected(p);
    // In single selection the first item of the range wins; going on would replace it with each
    // later one.
    if (!multiselect_) return;
  }
}

// The range is inclusive at both ends. When b lies below a, lo can come after hi, and erasing such
// a pair would be undefined, hence the test.
void TInnerView::DeselectRange(int32_t a, int32_t b) {
  auto lo = std::lower_bound(selected_.begin(), selected_.end(), a);
  auto hi = std::upper_bound(selected_.begin(), selected_.end(), b);
  if (lo < hi) selected_.erase(lo, hi);
}

// Header rows of the detail view count as selected links of a run.
int32_t TInnerView::RunEnd(int32_t p) const {
  // Walks down while the next position is selected or is a header; p itself is not tested. With
  // items 2, 3 and 5 selected, RunEnd(2) is 3 and RunEnd(4) is 5. Starting from -1 is allowed and
  // looks at position 0 first.
  const int32_t n = PosCount();
  while (p + 1 < n && p + 1 >= 0 && (Contains(selected_, p + 1) || !IsItemPos(p + 1))) ++p;
  return p;
}

// The mirror of RunEnd; the upper bound check stops a p that lies beyond the end of the list.
int32_t TInnerView::RunStart(int32_t p) const {
  while (p - 1 >= 0 && p - 1 < PosCount() && (Contains(selected_, p - 1) || !IsItemPos(p - 1))) --p;
  return p;
}

// Reduces the selection to the run around p. The bounds are taken before erasing, because the walk
// reads selected_ itself. From {1, 4, 5, 6}, KeepRun(5) finds 4 to 6 and drops 1.
void TInnerView::KeepRun(int32_t p) {
  const int32_t s = RunStart(p), e = RunEnd(p);
  selected_.erase(std::remove_if(selected_.begin(), selected_.end(), [&](int32_t q) { return q < s || q > e; }),
                  selected_.end());
}

// Moves the focus to t, with Shift stretching or shrinking the run. No anchor is stored: it is
// inferred from the focus being one end of the run, so focused_ must still hold the old focus on
// entry.
void TInnerView::RangeMove(int32_t t, Qt::KeyboardModifiers mods) {
  if (t < 0) return;
  const bool shift = mods.testFlag(Qt::ShiftModifier), ctrl = mods.testFlag(Qt::ControlModifier);
  if (shift && multiselect_) {
    const int32_t f = focused_;
    if (f < t) {
      // A selected item before the focus means the run reaches down to the focus, so moving down
      // just extends it.
      const int32_t before = f < 0 ? -1 : PrevItemPos(f);
      if (before >= 0 && Contains(selected_, before)) {
        SelectRange(f, t);
      } else {
        // Here the focus is the upper end and the run's far end is the anchor. With 3 to 6
        // selected, focus 3 and t = 8, e is 6: 3 to 6 are removed, 6 to 8 added. With t = 5, e is
        // 5 and {5, 6} remains.
        const int32_t e = std::min(RunEnd(f), t);
        DeselectRange(f, e);
        SelectRange(e, t);
      }
    } else {
      const int32_t after = NextItemPos(f);
      if (after >= 0 && after < PosCount() && Contains(selected_, after)) {
        SelectRange(t, f);
      } else {
        // The same upwards. With 3 to 5 selected, focus 5 and t = 1, s is 3: 3 to 5 are removed
        // and 1 to 3 added.
        const int32_t s = std::max(RunStart(f), t);
        DeselectRange(s, f);
        SelectRange(t, s);
      }
    }
    // Other runs, perhaps made with Ctrl clicks, do not survive a Shift move.
    KeepRun(t);
  } else if (ctrl && !shift) {
    // only the focus moves
  } else {
    selected_.clear();
    AddSelected(t);
  }
  focused_ = t;
  ScrollPosIntoView(t);
  NotifyIfChanged();
  viewport()->update();
}

// Moves to a neighbouring item, which makes the Shift case simpler than in RangeMove. If t is
// already selected, the move goes back into the run and the old focus leaves it: with 3 to 5
// selected, going from 5 to 4 leaves {3, 4}. Otherwise both ends of the step are selected.
void TInnerView::StepMove(int32_t t, Qt::KeyboardModifiers mods) {
  if (!IsItemPos(t)) return;
  const bool shift = mods.testFlag(Qt::ShiftModifier), ctrl = mods.testFlag(Qt::ControlModifier);
  if (shift && multiselect_) {
    if (Contains(selected_, t)) {
      RemoveSelected(focused_);
    } else {
      if (focused_ >= 0) AddSelected(focused_);
      AddSelected(t);
    }
    KeepRun(t);
  } else if (ctrl && !shift) {
    // only the focus moves
  } else {
    selected_.clear();
    AddSelected(t);
  }
  focused_ = t;
  ScrollPosIntoView(t);
  NotifyIfChanged();
  viewport()->update();
}

// Compares positions, not tags, so the same item at another position counts as a change.
bool TInnerView::NotifyIfChanged() {
  if (selected_ == lastSelected_) return false;
  // Stored before the callback, so that a handler which changes the selection again is compared
  // with the state just reported.
  lastSelected_ = selected_;
  if (OnSelChanged) OnSelChanged(this);
  return true;
}

// Does not notify the owner. A position that is no item leaves the selection empty but is still
// stored as the focus.
void TInnerView::SelectAndFocusPos(int32_t p) {
  focused_ = p;
  selected_.clear();
  AddSelected(p);
  ScrollPosIntoView(p);
  viewport()->update();
}

// ---- shared operations ------------------------------------------------------

std::vector<int32_t> TInnerView::TagsOf(const std::vector<int32_t>& positions) const {
  // Positions that no longer have a tag are left out, so the result can be shorter than the input.
  std::vector<int32_t> tags;
  tags.reserve(positions.size());
  for (int32_t p : positions) {
    int32_t tag;
    if (TagOfPos(p, tag)) tags.push_back(tag);
  }
  return tags;
}

std::vector<int32_t> TInnerView::SelectedItems() const { return TagsOf(selected_); }

void TInnerView::ForEachItemPos(const std::function<void(int32_t pos, int32_t tag)>& fn) const {
  if (!groups_) return;
  int32_t pos = 0;
  for (const auto& g : *groups_)
    for (int32_t tag : g.Items) fn(pos++, tag);
}

// Positions of the tags that exist, in the order of the tags. Restoring the
// selection of a whole list after a sort must not scan the list once per tag,
// so a longer list of tags goes through one map of first occurrences.
std::vector<int32_t> TInnerView::PositionsOfTags(const std::vector<int32_t>& tags) const {
  std::vector<int32_t> out;
  out.reserve(tags.size());
  if (tags.size() <= 16) {
    for (int32_t tag : tags) {
      const int32_t p = PosOfTag(tag);
      if (p >= 0) out.push_back(p);
    }
    return out;
  }
  std::unordered_map<int32_t, int32_t> first;
  first.reserve(static_cast<size_t>(std::max(PosCount(), 0)));
  // emplace does not overwrite, so a repeated tag keeps its first position, as the scan in
  // TagToIndex does.
  ForEachItemPos([&](int32_t pos, int32_t tag) { first.emplace(tag, pos); });
  for (int32_t tag : tags) {
    auto it = first.find(tag);
    if (it != first.end()) out.push_back(it->second);
  }
  return out;
}

// An empty list of tags clears the selection and stops there, with the focus kept and no report or
// repaint.
void TInnerView::SetSelectedItems(const std::vector<int32_t>& tags) {
  selected_.clear();
  if (tags.empty()) return;
  std::vector<int32_t> pos = PositionsOfTags(tags);
  if (multiselect_) {
    // The positions come in the order of the tags, so they must be sorted and stripped of
    // duplicates before they can become selected_.
    std::sort(pos.begin(), pos.end());
    pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
    selected_ = std::move(pos);
  } else if (!pos.empty()) {
    selected_.push_back(pos.back());  // one at a time: the last one stays
  }
  focused_ = selected_.empty() ? -1 : selected_.front();
  if (focused_ >= 0) ScrollPosIntoView(focused_);
  // The detail view reports a selection set by the owner; the other views stay silent.
  if (detailRules_) NotifyIfChanged();
  viewport()->update();
}

std::vector<int32_t> TInnerView::CheckedItems() const { return TagsOf(checked_); }

void TInnerView::SetCheckedItems(const std::vector<int32_t>& tags) {
  checked_.clear();
  if (!tags.empty()) {
    checked_ = PositionsOfTags(tags);
    std::sort(checked_.begin(), checked_.end());
    checked_.erase(std::unique(checked_.begin(), checked_.end()), checked_.end());
  } else if (!detailRules_) {
    return;
  }
  viewport()->update();
}

void TInnerView::SelectAll() {
  if (!multiselect_) return;
  SelectRange(0, PosCount() - 1);
  NotifyIfChanged();
  viewport()->update();
}

void TInnerView::ClearSelection() {
  selected_.clear();
  focused_ = -1;
  NotifyIfChanged();
  viewport()->update();
}

void TInnerView::SelectFirstItem() {
  if (!groups_) return;
  for (const auto& g : *groups_)
    if (!g.Items.empty()) {
      SetSelectedItems({g.Items.front()});
      return;
    }
}

// Toggles if the state differs, so repeating a call changes nothing. OnCheckedChanged is not
// raised here, unlike for a click or the space key.
void TInnerView::SetChecked(int32_t tag, bool checked) {
  const int32_t p = PosOfTag(tag);
  if (p < 0) return;
  if (Contains(checked_, p) != checked) ToggleChecked(p);
  viewport()->update();
}

bool TInnerView::IsChecked(int32_t tag) const {
  const int32_t p = PosOfTag(tag);
  return p >= 0 && Contains(checked_, p);
}

// ---- mouse -----------------------------------------------------------------

bool TInnerView::InDblClickPause() const {
  // The steady clock keeps the pause right when the system time is changed.
  return std::chrono::steady_clock::now() - dblClickTime_ < kDblClickPause;
}

// ---- the frame on screen ----------------------------------------------------

uint64_t TInnerView::KeyOfTag(int32_t tag) const {
  // The cast through uint32_t prevents sign extension: tag -1 becomes 4294967295, and PosOfKey
  // undoes the same cast.
  return OnGetItemKey ? OnGetItemKey(tag) : static_cast<uint64_t>(static_cast<uint32_t>(tag));
}

int32_t TInnerView::PosOfKey(uint64_t key) const {
  if (!OnGetItemKey) return PosOfTag(static_cast<int32_t>(static_cast<uint32_t>(key)));
  int32_t found = -1;
  ForEachItemPos([&](int32_t pos, int32_t tag) {
    // ForEachItemPos cannot be stopped early, so the test on found keeps the first match.
    if (found < 0 && OnGetItemKey(tag) == key) found = pos;
  });
  return found;
}

void TInnerView::BeginDrawn() {
  drawn_.clear();
  drawnPosCount_ = PosCount();
  drawnValid_ = true;
}

// Must run while the layout is the one being painted, because HitRect is stored as what the user
// sees.
void TInnerView::NoteDrawn(int32_t pos) {
  int32_t tag;
  if (!TagOfPos(pos, tag)) return;
  const QRectF r = HitRect(pos);
  if (!r.isEmpty()) drawn_.push_back({pos, r, KeyOfTag(tag)});
}

// The count is compared first as the cheap test; then each drawn item must have the same key at
// the same position and rectangle.
bool TInnerView::DrawnIsCurrent() const {
  if (PosCount() != drawnPosCount_) return false;
  for (const TDrawnItem& d : drawn_) {
    int32_t tag;
    if (!TagOfPos(d.pos, tag) || KeyOfTag(tag) != d.key || HitRect(d.pos) != d.rect) return false;
  }
  return true;
}

void TInnerView::hideEvent(QHideEvent* e) {
  // A hidden view shows nothing; its next frame is drawn before it counts.
  drawn_.clear();
  drawnValid_ = false;
  QAbstractScrollArea::hideEvent(e);
}

TInnerView::THit TInnerView::AsDrawn(QPointF& pt, const THit& now) const {
  // Mostly the frame on screen is the layout as it stands, and the view's
  // own hit test is the exact one.
  if (!drawnValid_ || DrawnIsCurrent()) return now;
  int32_t tagNow = -1;
  const bool itemNow = !now.outsideRows && !now.onGroupHeader && now.pos >= 0 && IsItemPos(now.pos) &&
                       TagOfPos(now.pos, tagNow);
  const uint64_t keyNow = itemNow ? KeyOfTag(tagNow) : 0;
  // A point on the edge of two drawn items lies in both rectangles; the one
  // the hit test names now wins.
  const TDrawnItem* seen = nullptr;
  for (const TDrawnItem& d : drawn_) {
    if (!d.rect.contains(pt)) continue;
    // The item hit now was also drawn under the point, so the hit stands.
    if (itemNow && d.key == keyNow) return now;
    if (!seen) seen = &d;
  }
  if (!seen) {
    if (!itemNow) return now;
    // A header or a blank was drawn here: the row that moved in since is
    // not what the user aimed at.
    return THit{};
  }
  THit hit;
  hit.pos = PosOfKey(seen->key);  // none when the item is gone
  // Shifts the point by as much as the item moved: drawn with its top at 40 and now at 80, a press
  // at 50 becomes 90. For an item that is gone the hit stays at -1 and counts as a blank.
  if (hit.pos >= 0) pt += HitRect(hit.pos).topLeft() - seen->rect.topLeft();
  return hit;
}

void TInnerView::mousePressEvent(QMouseEvent* e) {
  if (InDblClickPause()) return;
  if (e->button() == Qt::RightButton) {
    // The context menu acts on the selection: a press on an item outside it
    // makes that item the selection first, or Properties would open for
    // another file. A press on a selected item keeps a multiple selection.
    QPointF at = e->position();
    const THit hit = AsDrawn(at, HitTest(at));
    if (!hit.outsideRows && !hit.onGroupHeader && hit.pos >= 0 && IsItemPos(hit.pos) &&
        !Contains(selected_, hit.pos)) {
      selected_.clear();
      AddSelected(hit.pos);
      focused_ = hit.pos;
      NotifyIfChanged();
      viewport()->update();
    }
    return;
  }
  // Other buttons are ignored while the right one is held.
  if (e->buttons().testFlag(Qt::RightButton)) return;
  QPointF pt = e->position();
  const Qt::KeyboardModifiers mods = e->modifiers();
  const bool shift = mods.testFlag(Qt::ShiftModifier), ctrl = mods.testFlag(Qt::ControlModifier);
  const THit hit = AsDrawn(pt, HitTest(pt));
  if (hit.outsideRows) {
    if (!ExactlyOneOfShiftCtrl(mods)) selected_.clear();
    NotifyIfChanged();
    AfterPress(e, hit, false);
    viewport()->update();
    return;
  }
  // A press on the check box returns before the selection, the focus or the drag state is touched.
  if (showCheckboxes_ && hit.pos >= 0 && IsItemPos(hit.pos) && InCheckBoxArea(hit.pos, pt)) {
    ToggleChecked(hit.pos);
    if (OnCheckedChanged) OnCheckedChanged(this);
    viewport()->update();
    return;
  }
  // Must be read before the selection changes below, since AfterPress is told whether the item was
  // already the sole selection.
  const bool wasOnlyHit = hit.pos >= 0 && selected_.size() == 1 && selected_.front() == hit.pos;
  // This merely arms a drag; mouseMoveEvent decides whether it starts.
  canDrag_ = true;
  beginDragPoint_ = e->position();
  if (hit.onGroupHeader) {
    if (!ExactlyOneOfShiftCtrl(mods)) selected_.clear();
    int32_t first = -1, last = -1;
    const bool hasItems = GroupPosRange(hit.group, first, last);
    // The caption's text selects the group's items, while the rest of the header just clears the
    // selection, or keeps it with Shift or Ctrl alone.
    if (hasItems && hit.onCaptionText) SelectRange(first, last);
    NotifyIfChanged();
    if (hasItems) focused_ = first;
    else if (detailRules_) focused_ = -1;
    AfterPress(e, hit, false);
    viewport()->update();
    return;
  }
  if (shift && !ctrl) {
    if (hit.pos >= 0) {
      RangeMove(hit.pos, Qt::ShiftModifier);
      // RangeMove notified and focused already
    }
  } else if (ctrl && !shift) {
    if (hit.pos >= 0) {
      if (Contains(selected_, hit.pos)) RemoveSelected(hit.pos);
      else AddSelected(hit.pos);
      ScrollPosIntoView(hit.pos);
      NotifyIfChanged();
    }
  } else {
    if (hit.pos < 0) {
      selected_.clear();
    } else if (!Contains(selected_, hit.pos)) {
      selected_.clear();
      AddSelected(hit.pos);
      ScrollPosIntoView(hit.pos);
    }
    NotifyIfChanged();
  }
  // In the detail view a press on a blank also drops the focus; the other views keep it. This
  // comes after RangeMove, which needs the old focus.
  if (detailRules_) focused_ = hit.pos;
  else if (hit.pos >= 0) focused_ = hit.pos;
  AfterPress(e, hit, wasOnlyHit && !shift && !ctrl);
  viewport()->update();
}

void TInnerView::mouseReleaseEvent(QMouseEvent* e) {
  // Taken and reset at once, so the mark applies to a single release even when the code below
  // returns early.
  const bool dblRelease = dblClickRelease_;
  dblClickRelease_ = false;
  if (dragging_ || canDrag_) {
    const bool wasDragging = dragging_;
    canDrag_ = false;
    // A release that ends a drag is used up here: it gives neither a click nor a change of
    // selection.
    if (wasDragging) {
      EndDrag(e->globalPosition());
      return;
    }
  }
  const Qt::KeyboardModifiers mods = e->modifiers();
  if (InDblClickPause() || e->button() == Qt::RightButton || ExactlyOneOfShiftCtrl(mods)) {
    AfterRelease(e, dblRelease);
    return;
  }
  QPointF pt = e->position();
  const THit hit = AsDrawn(pt, HitTest(pt));
  const bool onCheck = showCheckboxes_ && hit.pos >= 0 && IsItemPos(hit.pos) && InCheckBoxArea(hit.pos, pt);
  // Completes the press on a selected item: without a drag, a multiple selection shrinks to the
  // item under the pointer.
  if (!onCheck && !hit.onGroupHeader && !hit.outsideRows && hit.pos >= 0 && Contains(selected_, hit.pos)) {
    selected_.clear();
    AddSelected(hit.pos);
    ScrollPosIntoView(hit.pos);
    NotifyIfChanged();
    focused_ = hit.pos;
    viewport()->update();
  }
  if (OnClick && e->button() == Qt::LeftButton) OnClick(this);
  AfterRelease(e, dblRelease);
}

void TInnerView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (OnDblClick) OnDblClick(this);
  // Stamped after the handler returns, so time spent in it, for instance in a dialog, does not use
  // up the pause.
  dblClickTime_ = std::chrono::steady_clock::now();
  dblClickRelease_ = true;
}

void TInnerView::mouseMoveEvent(QMouseEvent* e) {
  const QPointF pt = e->position();
  // Both axes must differ by more than 1: from (10, 10), a move to (30, 11) does not start a drag,
  // one to (12, 12) does.
  if (canDrag_ && !dragDest_.empty() && std::abs(pt.x() - beginDragPoint_.x()) > 1 &&
      std::abs(pt.y() - beginDragPoint_.y()) > 1) {
    // Disarmed before the hit test, so a press gets one try; if the pointer is not on a selected
    // item by then, no drag starts.
    canDrag_ = false;
    const THit hit = HitTest(pt);
    if (hit.pos >= 0 && !hit.outsideRows && Contains(selected_, hit.pos)) {
      dragging_ = true;
      HoverLeave();
      QGuiApplication::setOverrideCursor(QCursor(Qt::ForbiddenCursor));
    }
  }
  if (dragging_) {
    UpdateDragCursor(e->globalPosition());
    return;
  }
  HoverAt(pt);
}

// Replaces the top override cursor rather than pushing another, so the single restore in EndDrag
// is enough. Null and hidden targets are skipped, but a listed widget must stay alive because its
// pointer is used directly.
void TInnerView::UpdateDragCursor(QPointF gp) {
  bool over = false;
  for (QWidget* w : dragDest_)
    if (w && w->isVisible() && w->rect().contains(w->mapFromGlobal(gp.toPoint()))) over = true;
  QGuiApplication::changeOverrideCursor(QCursor(over ? Qt::DragMoveCursor : Qt::ForbiddenCursor));
}

void TInnerView::EndDrag(QPointF gp) {
  // The drag state and cursor are reset before OnDragDrop, so the handler runs with the normal
  // cursor and the destructor will not restore it a second time.
  dragging_ = false;
  QGuiApplication::restoreOverrideCursor();
  if (!OnDragDrop || dragDest_.empty()) return;
  for (QWidget* w : dragDest_)
    if (w && w->isVisible() && w->rect().contains(w->mapFromGlobal(gp.toPoint()))) {
      OnDragDrop(this, w, gp);
      // When targets overlap, the first in list order gets the drop.
      return;
    }
}

// ---- hover ------------------------------------------------------------------

void TInnerView::HoverAt(QPointF pt) {
  const THit hit = HitTest(pt);
  const int32_t p = hit.onGroupHeader || hit.outsideRows || !IsItemPos(hit.pos) ? -1 : hit.pos;
  // Moves within one item end here without a repaint.
  if (p == highlighted_) return;
  highlighted_ = p;
  highlightRect_ = p >= 0 ? PosRect(p) : QRectF();
  viewport()->update();
}

void TInnerView::HoverLeave() {
  if (highlighted_ < 0 && highlightRect_.isEmpty()) return;
  highlighted_ = -1;
  highlightRect_ = QRectF();
  viewport()->update();
}

void TInnerView::ReevaluateHover() {
  if (dragging_) return;
  const QPoint local = viewport()->mapFromGlobal(QCursor::pos());
  if (viewport()->rect().contains(local) && underMouse()) {
    // -2 matches neither a position nor the -1 for none, so HoverAt cannot return early.
    highlighted_ = -2;  // force the rectangle to follow the new layout
    HoverAt(local);
  } else {
    HoverLeave();
  }
}

bool TInnerView::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::Leave) HoverLeave();
  return QAbstractScrollArea::viewportEvent(e);
}

// ---- keys -------------------------------------------------------------------

void TInnerView::keyPressEvent(QKeyEvent* e) {
  // Setting key to 0 marks it as consumed. OnKeyDown is called in either case and sees that 0, and
  // a key left over is ignored so that Qt offers it to the parent.
  int key = e->key();
  const Qt::KeyboardModifiers mods = e->modifiers();
  const bool shift = mods.testFlag(Qt::ShiftModifier), ctrl = mods.testFlag(Qt::ControlModifier);
  if (!mods.testFlag(Qt::AltModifier)) {
    if (key == Qt::Key_Space) {
      // Space toggles the check mark of a focused, selected item; with Ctrl it deselects that
      // item; otherwise it adds the focused item to the selection.
      if (showCheckboxes_ && focused_ >= 0 && Contains(selected_, focused_) && !ctrl) {
        ToggleChecked(focused_);
        if (OnCheckedChanged) OnCheckedChanged(this);
      } else if (focused_ >= 0 && Contains(selected_, focused_) && ctrl) {
        RemoveSelected(focused_);
      } else {
        // Without a focus, Space starts at the first item, which in the detail view is not row 0
        // because header rows come before it.
        if (focused_ < 0) focused_ = detailRules_ ? FirstItemPos() : 0;
        AddSelected(focused_);
      }
      NotifyIfChanged();
      viewport()->update();
      key = 0;
    } else if ((key == Qt::Key_A || key == Qt::Key_D) && ctrl && !shift) {
      if (key == Qt::Key_A) SelectAll();
      else ClearSelection();
      key = 0;
    } else {
      int32_t target = -1;
      TMove move = moveNone;
      // A true result with moveNone still consumes the key, although nothing moves.
      if (KeyTarget(key, focused_, target, move)) {
        if (move == moveRange) RangeMove(target, mods);
        else if (move == moveStep) StepMove(target, mods);
        key = 0;
      }
    }
  }
  if (OnKeyDown) OnKeyDown(this, key, e->text(), mods);
  if (key == 0) e->accept();
  else e->ignore();
}

void TInnerView::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  // The colour of selected text depends on the focus, so gaining or losing it needs a repaint.
  viewport()->update();
}

void TInnerView::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  viewport()->update();
}

// ---- frame ------------------------------------------------------------------

bool TInnerView::event(QEvent* e) {
  // Returning without the base class keeps its own frame from being drawn over this one. The items
  // are painted separately, through the viewport's paint event.
  if (e->type() == QEvent::Paint) {
    // The frame: the padding around the item area and the scroll bars, with a
    // one-pixel stroke while Border is on.
    QPainter p(this);
    p.fillRect(rect(), background_);
    if (border_) {
      p.setPen(QColor::fromRgba(ViewKit::clBorder));
      // A one-pixel outline extends one pixel past the rectangle's width and height, so a 100 by
      // 50 widget needs 99 by 49 to keep its right and bottom edges visible.
      p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    return true;
  }
  // The check box images are cached, so they must be made again when the style changes.
  if (e->type() == QEvent::StyleChange) MakeCheckBoxImages();
  return QAbstractScrollArea::event(e);
}
