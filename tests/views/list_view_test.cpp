// The list style: column layout, scrolling by columns, keys, and the shared
// selection, check-mark, mouse, drag and notification rules of the views.
#include <QKeyEvent>
#include <QScrollBar>

#include "tests/views/inner_views_testkit.h"
#include <gtest/gtest.h>
#include "views/inner/uListView.h"

namespace qmt_list_view_test {

using viewtest::MakeGroups;

namespace {

// Drives a TListView through real widget events and checks what the view then reports. Make builds
// the groups, hooks the callbacks, shows the view and lays it out; a test then sends keys to the
// view or mouse events to its viewport and reads back positions, selection and the counters the
// callbacks fill. Positions count items across the groups, while tags are the values stored in the
// groups; MakeGroups makes the two equal unless a test edits the groups. Make replaces the view
// and the groups but leaves the counters and texts as they were, so a test that calls it twice
// carries those over.
class ListViewTest : public ::testing::Test {
 protected:
  void Make(std::vector<int> sizes, QSize size, bool multi = true) {
    groups = MakeGroups(std::move(sizes));
    view = std::make_unique<TListView>(nullptr);
    view->SetGroups(&groups);
    view->SetMultiselect(multi);
    // This must be set before Realign below, because the layout measures the texts it gets here to
    // find the column widths.
    view->OnGetData = [this](int32_t tag, int32_t, bool&, QString& text) {
      ++dataCalls;
      text = texts.count(tag) ? texts[tag] : viewtest::ItemName(tag);
    };
    // Counts notifications, not changed items: a key that selects twenty items at once still adds
    // one.
    view->OnSelChanged = [this](QObject*) { ++selChanged; };
    view->OnCheckedChanged = [this](QObject*) { ++checkChanged; };
    // The view passes 0 here for a key it has used itself and the real key code for one it leaves
    // to the owner, so lastKey tells the two apart.
    view->OnKeyDown = [this](QObject*, int& key, const QString&, Qt::KeyboardModifiers) { lastKey = key; };
    view->resize(size);
    view->show();
    view->Realign();
  }
  // PosRect is in viewport coordinates, so the point can go straight to a mouse event on the
  // viewport, but it goes stale once the view scrolls or is laid out again.
  QPointF Centre(int cell) const { return view->PosRect(cell).center(); }
  void Key(int key, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(view.get(), static_cast<Qt::Key>(key), mods); }
  std::vector<int32_t> Sel() const { return view->SelectedPositions(); }

  // The view works on this object through a pointer, so it is declared before the view and is
  // destroyed after it.
  TFileViewGroups groups;
  std::unique_ptr<TListView> view;
  // Texts by tag; a tag without an entry gets the default item name. Fill it before Make if the
  // text is to count in the first layout.
  std::map<int32_t, QString> texts;
  // In lastKey, -1 means that no key has been reported yet, which differs from 0 for a key the
  // view used.
  int dataCalls = 0, selChanged = 0, checkChanged = 0, lastKey = -1;
};

// Rows are 24 high and 4 pixels of the height are not used for them: (200 - 4) / 24 gives 8 whole
// rows. The 100 items of both groups run on without a break, so 100 / 8 rounds up to 13 columns.
TEST_F(ListViewTest, HundredItemsInTwoHundredPixelsGiveEightRowsAndThirteenColumns) {
  Make({60, 40}, QSize(2000, 200));
  EXPECT_EQ(view->RowCount(), 8);
  EXPECT_EQ(view->ColCount(), 13);
  // The last column holds items 96..99.
  EXPECT_FALSE(view->CellRect(99).isEmpty());
  // Item 99 is 12 * 8 + 3, so it stands in row 3 of column 12.
  EXPECT_EQ(view->CellRect(99).top(), 3 * 24);
  EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
  EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
}

TEST_F(ListViewTest, TooWideTextIsCappedAtLayoutWidthLessGapOrAThousand) {
  struct Case { int viewWidth; qreal expected; };
  // At 300 the limit is 300 - 4 - 32 = 264. At 1500 the same sum gives 1464, which is over the
  // fixed limit, so 1000 holds.
  for (Case c : {Case{300, 300 - 4 - 32.0}, Case{1500, 1000.0}}) {
    texts[0] = QString(400, QChar('W'));
    Make({3}, QSize(c.viewWidth, 200));
    EXPECT_DOUBLE_EQ(view->ColWidths().at(0), c.expected) << c.viewWidth;
  }
}

TEST_F(ListViewTest, ScrollBarAppearsOnlyWhenColumnsDoNotFitAndAllowsLastColumnAtLeftEdge) {
  Make({200}, QSize(400, 200));
  ASSERT_TRUE(view->horizontalScrollBar()->isVisible());
  // Second pass: rows counted without the scroll bar's height.
  const int sbh = view->horizontalScrollBar()->sizeHint().height();
  EXPECT_EQ(view->RowCount(), static_cast<int>((200 - 4 - sbh) / 24));
  // The content is one layout width plus each column but the last with its gap of 32. The scroll
  // range is then the sum of those columns, which is what lets the last column reach the left
  // edge.
  qreal expected = 400 - 4;
  for (int c = 0; c + 1 < view->ColCount(); ++c) expected += view->ColWidths()[c] + 32;
  EXPECT_DOUBLE_EQ(view->ContentWidth(), expected);
  // Scrolling to the end puts the last column at the left edge.
  view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
  EXPECT_EQ(view->LeftCol(), view->ColCount() - 1);
  // Growing the view until all columns fit hides the bar and resets it.
  view->resize(6000, 200);
  // The resize alone lays the view out again; no call of Realign is needed here.
  EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
  EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(view->LeftCol(), 0);
}

// A scroll value inside a column is moved on to a column start: value 1 already shows column 1 at
// the left. Single steps go by one column, whatever its width.
TEST_F(ListViewTest, ScrollValueSnapsToColumnBoundaries) {
  Make({200}, QSize(400, 200));
  auto* sb = view->horizontalScrollBar();
  sb->setValue(1);
  EXPECT_EQ(view->LeftCol(), 1);
  sb->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(view->LeftCol(), 2);
  sb->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(view->LeftCol(), 1);
}

TEST_F(ListViewTest, HorizontalKeysAtTheEdgesReachTheOwner) {
  Make({20}, QSize(2000, 200));  // 8 rows, 3 columns
  // The columns hold 8, 8 and 4 items, and Right adds one column of 8: 2, 10, 18. Another step
  // would give 26, past the last item.
  view->SelectAndFocusCell(2);
  Key(Qt::Key_Left);
  EXPECT_EQ(lastKey, Qt::Key_Left);  // not consumed: first column
  EXPECT_EQ(view->FocusedCell(), 2);
  Key(Qt::Key_Right);
  EXPECT_EQ(lastKey, 0);
  EXPECT_EQ(view->FocusedCell(), 10);
  Key(Qt::Key_Right);
  EXPECT_EQ(view->FocusedCell(), 18);
  Key(Qt::Key_Right);
  EXPECT_EQ(lastKey, Qt::Key_Right);  // last column
  EXPECT_EQ(view->FocusedCell(), 18);
  Key(Qt::Key_Left);
  EXPECT_EQ(view->FocusedCell(), 10);
}

// Shift keeps the far end of the block fixed while the focus moves, so the same keys can grow and
// shrink it.
TEST_F(ListViewTest, VerticalStepKeys) {
  Make({20}, QSize(2000, 200));
  Key(Qt::Key_Down);  // from no focus
  EXPECT_EQ(view->FocusedCell(), 0);
  EXPECT_EQ(Sel(), std::vector<int32_t>{0});
  EXPECT_EQ(selChanged, 1);
  Key(Qt::Key_Up);  // at cell 0: nothing
  EXPECT_EQ(view->FocusedCell(), 0);
  // A key that moves nothing sends no notification either.
  EXPECT_EQ(selChanged, 1);
  Key(Qt::Key_Down, Qt::ShiftModifier);
  Key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(Sel(), (std::vector<int32_t>{0, 1, 2}));
  Key(Qt::Key_Up, Qt::ShiftModifier);  // shrinks the block
  EXPECT_EQ(Sel(), (std::vector<int32_t>{0, 1}));
  Key(Qt::Key_End);
  EXPECT_EQ(Sel(), std::vector<int32_t>{19});
  // End left the fixed end of the block at 19, so Shift+Home spans 0 to 19, which is all 20 items.
  Key(Qt::Key_Home, Qt::ShiftModifier);
  EXPECT_EQ(Sel().size(), 20u);
  Key(Qt::Key_Down, Qt::ControlModifier);  // only the focus moves
  EXPECT_EQ(view->FocusedCell(), 1);
  EXPECT_EQ(Sel().size(), 20u);
}

TEST_F(ListViewTest, PageKeysMoveByTheColumnsThatFit) {
  Make({400}, QSize(500, 200));
  const int rows = view->RowCount();
  view->SelectAndFocusCell(0);
  Key(Qt::Key_PageDown);
  EXPECT_GT(view->FocusedCell(), 0);
  // Paging goes by whole columns, so from cell 0 the focus stays in row 0 and its position is a
  // multiple of the row count.
  EXPECT_EQ(view->FocusedCell() % rows, 0);
  const int after = view->FocusedCell();
  Key(Qt::Key_PageUp);
  EXPECT_EQ(view->FocusedCell(), 0);
  // The focused cell stays visible after paging.
  view->SelectAndFocusCell(0);
  for (int i = 0; i < 5; ++i) Key(Qt::Key_PageDown);
  const QRectF r = view->PosRect(view->FocusedCell());
  EXPECT_GE(r.left(), 0);
  EXPECT_LE(r.right(), view->viewport()->width());
  EXPECT_GT(after, 0);
}

TEST_F(ListViewTest, ClickInColumnGapClearsTheSelection) {
  Make({20}, QSize(2000, 200));
  view->SetSelectedItems({3, 4});
  const QRectF c0 = view->PosRect(0);
  // The gap between columns is 32 wide, so 16 past the cell's right edge is its middle.
  viewtest::ClickAt(*view, QPointF(c0.right() + 16, c0.center().y()));
  EXPECT_TRUE(Sel().empty());
}

// Turning check boxes on does not measure the columns again by itself. Tests that click or measure
// with check boxes therefore call Realign after the setter.
TEST_F(ListViewTest, CheckboxesWidenColumnsBy18AtNextRealign) {
  Make({10}, QSize(2000, 200));
  const qreal before = view->ColWidths().at(0);
  view->SetShowCheckboxes(true);
  EXPECT_DOUBLE_EQ(view->ColWidths().at(0), before);
  view->Realign();
  EXPECT_DOUBLE_EQ(view->ColWidths().at(0), before + 18);
}

// With a height of 20 only 16 pixels are left for rows of 24, so there are no rows and no columns.
// Keys and painting must cope with a row count of zero.
TEST_F(ListViewTest, ViewLowerThanARowShowsNothingAndDoesNotDivideByZero) {
  Make({10}, QSize(300, 20));
  EXPECT_EQ(view->RowCount(), 0);
  EXPECT_EQ(view->ColCount(), 0);
  Key(Qt::Key_Right);
  Key(Qt::Key_PageDown);
  Key(Qt::Key_Down);
  QImage img = view->grab().toImage();
  EXPECT_FALSE(img.isNull());
  EXPECT_TRUE(view->PosRect(0).isEmpty());
}

// ---- shared selection model, exercised through the list view -------------

TEST_F(ListViewTest, ShiftPressExtendsAndShrinksTheBlockAroundTheFocus) {
  // A height of 300 gives (300 - 4) / 24 = 12 rows, so the 20 items fill two columns and all of
  // them can be clicked without scrolling.
  Make({20}, QSize(2000, 300));
  view->SetFocusedCell(3);
  viewtest::PressAt(*view, Centre(7), Qt::ShiftModifier);
  EXPECT_EQ(Sel(), (std::vector<int32_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(view->FocusedCell(), 7);
  // The block is measured from cell 3, where the first Shift press found the focus, and not from
  // 7, where the focus went. The press at 1 then turns the block over to the other side of 3.
  viewtest::PressAt(*view, Centre(5), Qt::ShiftModifier);
  EXPECT_EQ(Sel(), (std::vector<int32_t>{3, 4, 5}));
  viewtest::PressAt(*view, Centre(1), Qt::ShiftModifier);
  EXPECT_EQ(Sel(), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(ListViewTest, ShiftPressWithoutFocusSelectsFromTheFirstItem) {
  Make({20}, QSize(2000, 300));
  viewtest::PressAt(*view, Centre(4), Qt::ShiftModifier);
  EXPECT_EQ(Sel(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST_F(ListViewTest, PlainPressKeepsAMultipleSelectionAndReleaseReducesIt) {
  Make({20}, QSize(2000, 300));
  view->SetSelectedItems({2, 3, 4});
  selChanged = 0;
  viewtest::PressAt(*view, Centre(3));
  EXPECT_EQ(Sel(), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(selChanged, 1);  // differs from the last reported (empty) state
  // The press leaves the block whole because it may be the start of a drag; the release without a
  // drag reduces it to the item under the mouse.
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, Centre(3).toPoint());
  EXPECT_EQ(Sel(), std::vector<int32_t>{3});
  EXPECT_EQ(selChanged, 2);
}

TEST_F(ListViewTest, CtrlPressToggles) {
  Make({20}, QSize(2000, 300));
  viewtest::ClickAt(*view, Centre(1));
  viewtest::ClickAt(*view, Centre(5), Qt::ControlModifier);
  EXPECT_EQ(Sel(), (std::vector<int32_t>{1, 5}));
  viewtest::ClickAt(*view, Centre(1), Qt::ControlModifier);
  EXPECT_EQ(Sel(), std::vector<int32_t>{5});
}

// The context menu acts on the selection, so the right button makes the item
// under the mouse the selection unless it already belongs to it.
TEST_F(ListViewTest, RightPressSelectsTheItemUnderTheMouse) {
  Make({20}, QSize(2000, 300));
  const auto rightClick = [this](int pos) {
    QTest::mousePress(view->viewport(), Qt::RightButton, {}, Centre(pos).toPoint());
    QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, Centre(pos).toPoint());
  };
  view->SetSelectedItems({5});
  selChanged = 0;
  rightClick(9);
  EXPECT_EQ(Sel(), std::vector<int32_t>{9});
  // One right click, press and release together, notifies once.
  EXPECT_EQ(selChanged, 1);
  EXPECT_EQ(view->FocusedCell(), 9);
  view->SetSelectedItems({2, 3, 4});
  rightClick(3);
  EXPECT_EQ(Sel(), (std::vector<int32_t>{2, 3, 4})) << "a multiple selection stays for the menu";
  rightClick(12);
  EXPECT_EQ(Sel(), std::vector<int32_t>{12});
}

TEST_F(ListViewTest, PressRightAfterADoubleClickIsIgnored) {
  Make({20}, QSize(2000, 300));
  int dbl = 0;
  view->OnDblClick = [&](QObject*) { ++dbl; };
  // A real double click: press, release, double-click event, release.
  viewtest::ClickAt(*view, Centre(2));
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, Centre(2).toPoint());
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, Centre(2).toPoint());
  EXPECT_EQ(dbl, 1);
  viewtest::PressAt(*view, Centre(6));
  EXPECT_EQ(Sel(), std::vector<int32_t>{2});
  EXPECT_EQ(view->FocusedCell(), 2);
  // The press is ignored only for a while after the double click. The wait has to be longer than
  // that time, or the same press would be dropped again.
  QTest::qWait(230);
  viewtest::PressAt(*view, Centre(6));
  EXPECT_EQ(Sel(), std::vector<int32_t>{6});
}

TEST_F(ListViewTest, DragStartsOnlyOnDiagonalMovementOverASelectedItem) {
  Make({20}, QSize(2000, 300));
  // The target is never shown, so the release further down cannot land on it.
  QWidget target;
  view->SetDragDestControls({&target});
  view->SetSelectedItems({2, 3});
  const QPoint p = Centre(3).toPoint();
  // Straight right by 5 pixels: never a drag; the release reduces the selection.
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, p);
  QTest::mouseMove(view->viewport(), p + QPoint(5, 0));
  EXPECT_FALSE(view->Dragging());
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, p + QPoint(5, 0));
  EXPECT_EQ(Sel(), std::vector<int32_t>{3});
  // 2 right and 2 down starts it; a drop over nothing raises no drop event.
  view->SetSelectedItems({2, 3});
  int drops = 0;
  view->OnDragDrop = [&](QObject*, QWidget*, QPointF) { ++drops; };
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, p);
  // The event names the left button as held while no button changes, which is what a move during a
  // press looks like.
  QMouseEvent move(QEvent::MouseMove, QPointF(p + QPoint(2, 2)), view->viewport()->mapToGlobal(QPointF(p + QPoint(2, 2))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &move);
  EXPECT_TRUE(view->Dragging());
  // The drag sets an override cursor for the whole application, so it must be taken off when the
  // drag ends or it would stay for other windows.
  EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, p + QPoint(2, 2));
  EXPECT_FALSE(view->Dragging());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(drops, 0);
  EXPECT_EQ(Sel(), (std::vector<int32_t>{2, 3}));  // a drop keeps the selection
}

// Plain Space acts on the mark when the focused item is selected and otherwise selects the item.
// Ctrl+Space changes only the selection and leaves the mark alone.
TEST_F(ListViewTest, SpaceTogglesCheckMarkOrSelection) {
  Make({20}, QSize(2000, 300));
  view->SetShowCheckboxes(true);
  view->Realign();
  view->SelectAndFocusCell(4);
  Key(Qt::Key_Space);
  EXPECT_TRUE(view->IsChecked(4));
  EXPECT_EQ(checkChanged, 1);
  EXPECT_EQ(Sel(), std::vector<int32_t>{4});
  EXPECT_EQ(lastKey, 0);
  Key(Qt::Key_Space, Qt::ControlModifier);
  EXPECT_TRUE(Sel().empty());
  EXPECT_TRUE(view->IsChecked(4));
  Key(Qt::Key_Space);  // focused but unselected: selects it
  EXPECT_EQ(Sel(), std::vector<int32_t>{4});
}

TEST_F(ListViewTest, SpaceWithoutFocusSelectsTheFirstItemAndNothingWithoutItems) {
  Make({5}, QSize(2000, 300));
  Key(Qt::Key_Space);
  EXPECT_EQ(Sel(), std::vector<int32_t>{0});
  // With no groups at all there is no first item to fall back on.
  Make({}, QSize(2000, 300));
  Key(Qt::Key_Space);
  EXPECT_TRUE(Sel().empty());
}

TEST_F(ListViewTest, CheckBoxClickTogglesOnlyTheMark) {
  Make({20}, QSize(2000, 300));
  view->SetShowCheckboxes(true);
  view->Realign();
  const QRectF r = view->PosRect(6);
  // The point lies 11 pixels in from the cell's left edge, on the check box and not on the text.
  viewtest::ClickAt(*view, QPointF(r.left() + 5 + 6, r.center().y()));
  EXPECT_TRUE(view->IsChecked(6));
  EXPECT_EQ(checkChanged, 1);
  EXPECT_TRUE(Sel().empty());
}

// The key is reported as 0 even though nothing is selected, so the owner does not take Ctrl+A for
// itself.
TEST_F(ListViewTest, CtrlAWithSingleSelectionSelectsNothingButIsConsumed) {
  Make({5}, QSize(2000, 300), false);
  Key(Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(Sel().empty());
  EXPECT_EQ(lastKey, 0);
  view->SetMultiselect(true);
  Key(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(Sel().size(), 5u);
  Key(Qt::Key_D, Qt::ControlModifier);
  EXPECT_TRUE(Sel().empty());
  // Ctrl+D drops the focus as well as the selection.
  EXPECT_EQ(view->FocusedCell(), -1);
}

TEST_F(ListViewTest, SelectedAndCheckedItemsByTag) {
  Make({3, 4}, QSize(2000, 300));
  // The tags run from 0 to 6, so neither of these exists; unknown tags are skipped and leave no
  // focus.
  view->SetSelectedItems({99, 98});
  EXPECT_TRUE(Sel().empty());
  EXPECT_EQ(view->FocusedCell(), -1);
  view->SetSelectedItems({5, 99, 2});
  // The tags come back in view order, not in the order they were written.
  EXPECT_EQ(view->SelectedItems(), (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(view->FocusedCell(), 2);
  EXPECT_EQ(selChanged, 0);  // writing the selection does not notify
  view->SetCheckedItems({6, 0, 42});
  EXPECT_EQ(view->CheckedItems(), (std::vector<int32_t>{0, 6}));
  view->SetChecked(0, false);
  // Marking a tag that no item has is ignored and not kept for later.
  view->SetChecked(42, true);
  EXPECT_EQ(view->CheckedItems(), std::vector<int32_t>{6});
  EXPECT_FALSE(view->IsChecked(42));
  // Single selection keeps one of several written tags.
  view->SetMultiselect(false);
  view->SetSelectedItems({1, 2});
  EXPECT_EQ(view->SelCount(), 1);
}

TEST_F(ListViewTest, ManyTagsAreRestoredLikeFewOnFirstOccurrences) {
  Make({60, 60}, QSize(2000, 300));
  // The view sees this edit at once because it reads the same groups object. Tag 60 is gone now,
  // and tag 5 stands at both 5 and 60.
  groups[1].Items[0] = 5;  // tag 5 also stands at position 60
  for (size_t n : {size_t(3), size_t(40)}) {
    std::vector<int32_t> tags = {5, 999};
    // For n = 3 the list is 5, 999, 61; for n = 40 it runs on to 98. Only 999 has no item, so n -
    // 1 positions must be selected, and 60 must not be one of them.
    for (int32_t t = 61; tags.size() < n; ++t) tags.push_back(t);
    view->SetSelectedItems(tags);
    view->SetCheckedItems(tags);
    const std::vector<int32_t> sel = view->SelectedPositions();
    EXPECT_EQ(sel.front(), 5) << n;
    EXPECT_EQ(std::count(sel.begin(), sel.end(), 60), 0) << n;
    EXPECT_EQ(sel.size(), n - 1) << n;
    EXPECT_EQ(view->CheckedPositions(), sel) << n;
  }
  // One at a time: the last existing tag stays.
  view->SetMultiselect(false);
  std::vector<int32_t> many;
  for (int32_t t = 0; t < 40; ++t) many.push_back(t);
  view->SetSelectedItems(many);
  EXPECT_EQ(view->SelectedItems(), std::vector<int32_t>{39});
}

TEST_F(ListViewTest, HoverHighlightFollowsThePointerAndLeavesWithIt) {
  Make({20}, QSize(2000, 300));
  QTest::mouseMove(view->viewport(), Centre(4).toPoint());
  EXPECT_EQ(view->HighlightedPosition(), 4);
  EXPECT_EQ(view->HighlightRect(), view->PosRect(4));
  const QRectF c0 = view->PosRect(0);
  QTest::mouseMove(view->viewport(), QPointF(c0.right() + 16, c0.center().y()).toPoint());  // the gap
  EXPECT_EQ(view->HighlightedPosition(), -1);
  EXPECT_TRUE(view->HighlightRect().isEmpty());
  QTest::mouseMove(view->viewport(), Centre(4).toPoint());
  // The leave event is sent by hand; after it the highlight goes although the last move was over
  // an item.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(view->viewport(), &leave);
  EXPECT_EQ(view->HighlightedPosition(), -1);
}

TEST_F(ListViewTest, PaintAsksOnlyForTheVisibleColumns) {
  Make({5000}, QSize(600, 300));
  // The layout in Make has already asked for texts, so the count starts again here to cover only
  // the painting.
  dataCalls = 0;
  view->viewport()->grab();
  const int visibleRows = view->RowCount();
  EXPECT_GT(dataCalls, 0);
  // At most 12 rows fit, so 5000 items need over 400 columns; a bound of ten columns fails as soon
  // as painting goes far beyond the visible part.
  EXPECT_LE(dataCalls, visibleRows * 10);
}

}  // namespace

}  // namespace qmt_list_view_test
