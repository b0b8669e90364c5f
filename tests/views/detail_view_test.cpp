// The details style: rows with group header rows, keys over them, selection
// bands, the header with its sort mark and group caption, column sizing and
// in-place editing; and selection and check marks carried by tag from one
// style to another.
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>

#include "tests/views/inner_views_testkit.h"
#include <gtest/gtest.h>
#include "views/inner/uDetailView.h"
#include "views/inner/uIconView.h"
#include "views/inner/uListView.h"
#include "views/inner/uViewKit.h"

namespace qmt_detail_view_test {

using viewtest::MakeGroups;

namespace {

class DetailViewTest : public ::testing::Test {
 protected:
  // Builds a shown view over groups of the given sizes, with columns of 150 and 100 pixels. Empty
  // groups are shown, so with groups on each size, even 0, adds two header rows. Call it first in
  // a test, since view is null until then.
  void Make(std::vector<int> sizes, QSize size = QSize(500, 400), bool groupsOn = true) {
    groups = MakeGroups(std::move(sizes));
    view = std::make_unique<TDetailView>(nullptr);
    view->SetGroups(&groups);
    view->SetMultiselect(true);
    view->AddColumn(150, Qt::AlignLeft, "Name");
    view->AddColumn(100, Qt::AlignRight, "Size");
    view->SetShowGroups(groupsOn);
    view->SetShowEmptyGroups(true);
    // The text depends on the tag alone: tag 3 reads "item 3" in column 0 and "300" in column 1.
    // Counting the calls lets a test limit how much a paint may ask for.
    view->OnGetData = [this](int32_t tag, int32_t col, bool&, QString& text) {
      ++dataCalls;
      text = col == 0 ? viewtest::ItemName(tag) : QString::number(tag * 100);
    };
    view->OnSelChanged = [this](QObject*) { ++selChanged; };
    view->resize(size);
    view->show();
    view->Realign();
  }
  void Key(int key, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(view.get(), static_cast<Qt::Key>(key), mods); }
  // The default x of 60 lies in the first column; 200 falls in the second, and 300 is past the
  // last one, which ends at 250.
  QPointF RowPoint(int row, qreal x = 60) const { return QPointF(x, view->PosRect(row).center().y()); }
  std::vector<int32_t> Sel() const { return view->SelectedPositions(); }

  // The view is given the address of groups, so groups is declared first and is destroyed after
  // the view.
  TFileViewGroups groups;
  std::unique_ptr<TDetailView> view;
  int dataCalls = 0, selChanged = 0;
};

TEST_F(DetailViewTest, GroupsAddTwoHeaderRowsBeforeTheirItems) {
  Make({2, 0, 3});
  // Three groups give 3 * 2 header rows and 5 item rows, 11 in all. Items sit in rows 2, 3 and 8
  // to 10; the empty group takes rows 4 and 5. Tags run on through the groups, so tag 2 is the
  // first item of the third group, in row 8.
  ASSERT_EQ(view->RowCount(), 11);
  const std::vector<int> headerRows = {0, 1, 4, 5, 6, 7};
  for (int r = 0; r < 11; ++r)
    EXPECT_EQ(view->IsHeaderRow(r), std::count(headerRows.begin(), headerRows.end(), r) == 1) << r;
  EXPECT_EQ(view->TagToRow(0), 2);
  EXPECT_EQ(view->TagToRow(2), 8);
  EXPECT_EQ(view->TagToRow(4), 10);
  EXPECT_EQ(view->TagToRow(99), -1);
  EXPECT_EQ(view->FirstItemRow(), 2);
  EXPECT_EQ(view->LastItemRow(), 10);
  // Without empty groups the empty one loses its header rows.
  view->SetShowEmptyGroups(false);
  // The empty group's two rows go: 11 - 2 = 9.
  EXPECT_EQ(view->RowCount(), 9);
  // Without groups rows are the cells of the other views.
  view->SetShowGroups(false);
  EXPECT_EQ(view->RowCount(), 5);
  EXPECT_EQ(view->TagToRow(4), 4);
}

TEST_F(DetailViewTest, SwitchingGroupsEmptiesTheSelection) {
  Make({2, 3});
  // These are tags, not rows: with groups of 2 and 3 they stand in rows 3 and 6. Rows shift when
  // groups are switched off, and the test expects selection and focus to be dropped rather than
  // moved.
  view->SetSelectedItems({1, 2});
  EXPECT_EQ(view->SelCount(), 2);
  view->SetShowGroups(false);
  EXPECT_EQ(view->SelCount(), 0);
  EXPECT_EQ(view->FocusedRow(), -1);
}

TEST_F(DetailViewTest, UpJumpsOverHeaderRowsAndShiftKeepsTheRunAcrossThem) {
  Make({2, 3});  // rows: 0 1 header, 2 3 items, 4 5 header, 6 7 8 items
  view->SelectAndFocusRow(6);
  Key(Qt::Key_Up);
  EXPECT_EQ(view->FocusedRow(), 3);
  EXPECT_EQ(Sel(), std::vector<int32_t>{3});
  view->SelectAndFocusRow(6);
  // The anchor is row 6. The first Shift+Up passes header rows 5 and 4 and lands on 3, and the run
  // from 3 to 6 must leave those two out of the selection.
  Key(Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(Sel(), (std::vector<int32_t>{3, 6}));
  Key(Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(Sel(), (std::vector<int32_t>{2, 3, 6}));
  Key(Qt::Key_Home);
  EXPECT_EQ(Sel(), std::vector<int32_t>{2});
  // Home without Shift moved the anchor to row 2, so the run now covers rows 2 to 8, less the
  // header rows 4 and 5.
  Key(Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(Sel(), (std::vector<int32_t>{2, 3, 6, 7, 8}));
  view->SetFocusedRow(-1);
  Key(Qt::Key_Down);  // from no focus: the first item row
  EXPECT_EQ(view->FocusedRow(), 2);
}

TEST_F(DetailViewTest, SpaceWithoutFocusSelectsTheFirstItemRow) {
  Make({2, 3});
  Key(Qt::Key_Space);
  EXPECT_EQ(Sel(), std::vector<int32_t>{2});
  EXPECT_EQ(view->FocusedRow(), 2);
}

TEST_F(DetailViewTest, PageKeysLandOnItemRows) {
  // The height of 285 pixels holds fewer than twelve 24-pixel rows, so a page is much shorter than
  // a group of 30. Items fill rows 2 to 31 and 34 to 63; the repeated PageDown below has to cross
  // the header rows 32 and 33.
  Make({30, 30}, QSize(500, 24 * 10 + 21 + 4 + 20));
  view->SelectAndFocusRow(2);
  Key(Qt::Key_PageDown);
  const int32_t r = view->FocusedRow();
  EXPECT_GT(r, 2);
  EXPECT_FALSE(view->IsHeaderRow(r));
  Key(Qt::Key_PageUp);
  EXPECT_EQ(view->FocusedRow(), 2);
  // Paging across the header rows of the second group never stops on them.
  for (int i = 0; i < 6; ++i) {
    Key(Qt::Key_PageDown);
    EXPECT_FALSE(view->IsHeaderRow(view->FocusedRow()));
  }
}

TEST_F(DetailViewTest, PressBelowTheRowsEmptiesSelectionAndKeepsFocus) {
  Make({2, 3});
  view->SetSelectedItems({1});
  const int32_t focus = view->FocusedRow();
  // Nine rows of 24 pixels end at 216, so a point 5 pixels above the viewport's bottom edge is
  // well clear of them.
  viewtest::PressAt(*view, QPointF(60, view->viewport()->height() - 5));
  EXPECT_TRUE(Sel().empty());
  EXPECT_EQ(view->FocusedRow(), focus);
  // Right of the last column, too; with Ctrl the selection stays.
  view->SetSelectedItems({1});
  viewtest::PressAt(*view, RowPoint(3, 300), Qt::ControlModifier);
  EXPECT_EQ(view->SelCount(), 1);
}

TEST_F(DetailViewTest, PressOnGroupCaptionSelectsItsRows) {
  Make({2, 0, 3});
  // Row 7 is the second header row of the third group, the one that holds the caption. A press on
  // it selects the group's item rows and puts the focus on the first of them.
  viewtest::PressAt(*view, QPointF(20, view->PosRect(7).center().y()));
  EXPECT_EQ(Sel(), (std::vector<int32_t>{8, 9, 10}));
  EXPECT_EQ(view->FocusedRow(), 8);
  // The empty group's caption: nothing selected, no focus.
  viewtest::PressAt(*view, QPointF(20, view->PosRect(5).center().y()));
  EXPECT_TRUE(Sel().empty());
  EXPECT_EQ(view->FocusedRow(), -1);
}

TEST_F(DetailViewTest, SelectedItemsWriteNotifiesWhenGiven) {
  Make({2, 3});
  // Writing an empty list sends no notice, while a list with a tag in it does, even when the tag
  // is unknown, like 42 below; that one also takes the focus away.
  view->SetSelectedItems({});
  EXPECT_EQ(selChanged, 0);
  view->SetSelectedItems({3});
  EXPECT_EQ(selChanged, 1);
  // Tag 3 is the second item of the second group: four header rows and three items come before it,
  // hence row 7.
  EXPECT_EQ(view->FocusedRow(), 7);
  view->SetSelectedItems({42});
  EXPECT_EQ(selChanged, 2);
  EXPECT_EQ(view->FocusedRow(), -1);
}

TEST_F(DetailViewTest, NeighbourRowsFormOneBlockWithASeparator) {
  Make({4}, QSize(500, 400), false);
  // Rows are 24 pixels high and groups are off, so row 2 starts at y 48. The pixels at 47, 48 and
  // 49 are the end of row 1, the separator and the body of row 2. If each row had its own rounded
  // band, these would not join up.
  view->SetSelectedItems({1, 2});
  const QImage shot = view->viewport()->grab().toImage();
  const int x = 100;
  // Without the input focus: grey band, grey separator at the top of row 2.
  EXPECT_EQ(shot.pixel(x, 2 * 24) | 0xFF000000u, ViewKit::clSelSeparatorUnfocused);
  EXPECT_EQ(shot.pixel(x, 2 * 24 + 1), ViewKit::clSelUnfocused);
  EXPECT_EQ(shot.pixel(x, 2 * 24 - 1), ViewKit::clSelUnfocused);  // square corner, joined
  EXPECT_EQ(shot.pixel(x, 3 * 24 + 1), 0xFFFFFFFFu);  // row 3 unselected
}

TEST_F(DetailViewTest, FirstColumnOffsetIndentsBandAndHover) {
  Make({4}, QSize(500, 400), false);
  // The band of row 1 now starts at x 20, so x 10 stays white and x 30 is coloured, both read at
  // the middle of the row (y 36).
  view->SetFirstColumnOffset(20);
  view->SetSelectedItems({1});
  const QImage shot = view->viewport()->grab().toImage();
  EXPECT_EQ(shot.pixel(10, 24 + 12), 0xFFFFFFFFu);
  EXPECT_EQ(shot.pixel(30, 24 + 12), ViewKit::clSelUnfocused);
  EXPECT_EQ(view->PosRect(1).left(), 20);
  view->SetFirstColumnOffset(1000);  // never more than the first column's width
  EXPECT_EQ(view->PosRect(1).left(), 150);
}

TEST_F(DetailViewTest, HeaderShowsTheCaptionOfTheTopRowsGroup) {
  // Group 0 has its items in rows 2 to 21 and group 1 in rows 24 to 43. Scrolling to 30 * 24 puts
  // row 30 at the top, and to 5 * 24 row 5. At 0 the top row is itself a header row, so the column
  // shows its own name.
  Make({20, 20}, QSize(500, 300));
  ASSERT_EQ(view->Column(0)->Caption, "Name");
  view->verticalScrollBar()->setValue(30 * 24);  // inside the second group
  EXPECT_EQ(view->Column(0)->Caption, "Group 1");
  view->verticalScrollBar()->setValue(5 * 24);  // inside the first group
  EXPECT_EQ(view->Column(0)->Caption, "Group 0");
  view->verticalScrollBar()->setValue(0);
  EXPECT_EQ(view->Column(0)->Caption, "Name");
  view->verticalScrollBar()->setValue(30 * 24);
  // Groups are switched off while scrolled into the second one, so the caption has to be put back
  // without a scroll to the top.
  view->SetShowGroups(false);
  EXPECT_EQ(view->Column(0)->Caption, "Name");
}

TEST_F(DetailViewTest, ColumnsAddedAfterBgColorUseThePanelHeader) {
  Make({1});
  EXPECT_FALSE(view->Column(0)->FlatHeader);
  // The colour affects the header style of columns added later; column 0 keeps the style it was
  // made with.
  view->SetBgColor(0xFFFBFBFC);
  EXPECT_TRUE(view->AddColumn(80, Qt::AlignLeft, "Value")->FlatHeader);
  EXPECT_FALSE(view->Column(0)->FlatHeader);
  view->RenameColumn(2, "Other");
  EXPECT_EQ(view->Column(2)->Caption, "Other");
  // There are three columns, so index 7 must be passed over without harm.
  view->RenameColumn(7, "ignored");
  view->DeleteColumns();
  EXPECT_EQ(view->ColumnCount(), 0);
  view->viewport()->grab();  // paints nothing, does not fail
}

TEST_F(DetailViewTest, ColumnResizedFiresOncePerChangeOfWidth) {
  Make({3});
  std::vector<std::pair<int, float>> calls;
  view->OnColumnResized = [&](int32_t c, float w) { calls.emplace_back(c, w); };
  // Of these three calls one is reported: the first changes 100 to 140, the second asks for the
  // width the column already has, and the third names a column that does not exist.
  view->ResizeColumn(1, 140);
  view->ResizeColumn(1, 140);
  view->ResizeColumn(5, 10);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(1, 140.0f));
  // Dragging the edge of the first column with the mouse.
  QWidget* hv = view->Header()->viewport();
  // The last pixel inside the first section, where the header takes a press as the start of a
  // resize. One drag may report several widths, so the checks below look at the last call only.
  const int edge = view->Header()->sectionViewportPosition(0) + view->Header()->sectionSize(0) - 1;
  QTest::mousePress(hv, Qt::LeftButton, {}, QPoint(edge, 10));
  QTest::mouseMove(hv, QPoint(edge + 30, 10));
  QTest::mouseRelease(hv, Qt::LeftButton, {}, QPoint(edge + 30, 10));
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back().first, 0);
  EXPECT_EQ(calls.back().second, view->ColumnWidth(0));
  EXPECT_NE(view->ColumnWidth(0), 150);
}

TEST_F(DetailViewTest, AutoSizedLastColumnEndsAtTheRightEdge) {
  Make({3});
  view->SetAutoSizeLastColumn(true);
  auto check = [&] {
    EXPECT_EQ(view->ColumnWidth(0) + view->ColumnWidth(1), view->viewport()->width());
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
  };
  check();
  view->resize(700, 400);
  check();
  view->ResizeColumn(0, 400);
  check();
  view->resize(300, 400);
  // Column 0 is 400 wide by now, more than the whole view. The last column then has nothing left
  // to fill, so the sum is 400 instead of the viewport's width, and still no scroll bar may
  // appear.
  EXPECT_EQ(view->ColumnWidth(0) + view->ColumnWidth(1), std::max(view->viewport()->width(), 400));
  EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
}

TEST_F(DetailViewTest, SlowSecondClickOnTheSelectedRowIsAnEditClick) {
  Make({3});
  std::vector<std::pair<int, int>> clicks;
  view->OnEditClick = [&](int32_t c, int32_t r) { clicks.emplace_back(c, r); };
  // The first click selects the row and the second, on the row already selected, asks for the
  // edit. It is reported only after a delay, so the list is still empty right after the click and
  // holds one entry 300 ms later. The second click is at x 200, hence column 1.
  viewtest::ClickAt(*view, RowPoint(3));
  QTest::qWait(50);
  viewtest::ClickAt(*view, RowPoint(3, 200));
  EXPECT_TRUE(clicks.empty());
  QTest::qWait(300);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], std::make_pair(1, 3));
  // A double click never becomes one.
  clicks.clear();
  QTest::qWait(50);
  // Row 3 is still selected, so this click alone could start a pending edit; the double click that
  // follows has to cancel it.
  viewtest::ClickAt(*view, RowPoint(3));
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, RowPoint(3).toPoint());
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, RowPoint(3).toPoint());
  QTest::qWait(300);
  EXPECT_TRUE(clicks.empty());
}

TEST_F(DetailViewTest, InPlaceEditCommitsWithEnterOnly) {
  Make({2, 3});
  std::vector<std::tuple<int, int, QString>> done;
  view->OnEditingDone = [&](int32_t c, int32_t r, const QString& t) { done.emplace_back(c, r, t); };
  view->EditCell(0);  // no selected row: nothing
  EXPECT_FALSE(view->Editing());
  view->SetSelectedItems({3});
  view->EditCell(0);
  ASSERT_TRUE(view->Editing());
  // The pointer is kept and used again for the later edits, so the view must reuse one editor
  // instead of making a new one for each edit.
  QLineEdit* ed = view->Editor();
  EXPECT_TRUE(ed->isVisible());
  EXPECT_EQ(ed->text(), "item 3");
  ed->setText("renamed");
  QTest::keyClick(ed, Qt::Key_Escape);
  EXPECT_FALSE(view->Editing());
  EXPECT_FALSE(ed->isVisible());
  EXPECT_TRUE(done.empty());
  // Scrolling ends an edit without commit as well.
  view->EditCell(1);
  ASSERT_TRUE(view->Editing());
  EXPECT_EQ(ed->text(), "300");
  // The columns take 250 of about 500 pixels, so there is nothing to scroll. Without a wider range
  // the bar would hold its value at 0 and no scroll would happen.
  view->horizontalScrollBar()->setRange(0, 100);
  view->horizontalScrollBar()->setValue(10);
  EXPECT_FALSE(view->Editing());
  EXPECT_TRUE(done.empty());
  view->horizontalScrollBar()->setValue(0);
  view->EditCell(0);
  ed->setText("renamed");
  QTest::keyClick(ed, Qt::Key_Return);
  EXPECT_FALSE(view->Editing());
  ASSERT_EQ(done.size(), 1u);
  // The row counts the group header rows: tag 3 is row 7.
  EXPECT_EQ(done[0], std::make_tuple(0, 7, QString("renamed")));
}

TEST_F(DetailViewTest, SortMarkPointsUpOrDownAndOnlyWithColumnClick) {
  Make({1});
  view->SetSortIndex(1);
  // Tells whether the mark covers a pixel, given as dy below y 2 and dx from the middle of the
  // second header section. Alpha is forced to opaque so that the comparison is on colour alone.
  auto markAt = [&](int dy, int dx) {
    view->Header()->viewport()->repaint();
    const QImage img = view->Header()->viewport()->grab().toImage();
    const int x = view->Header()->sectionViewportPosition(1) + view->Header()->sectionSize(1) / 2;
    return (img.pixel(x + dx, 2 + dy) | 0xFF000000u) == ViewKit::clHeaderText;
  };
  view->SetSortReverse(1);
  EXPECT_TRUE(markAt(0, 0));   // apex at the top
  EXPECT_TRUE(markAt(3, 3));   // arms down
  EXPECT_FALSE(markAt(0, 3));
  view->SetSortReverse(-1);
  EXPECT_TRUE(markAt(3, 0));   // apex at the bottom
  EXPECT_TRUE(markAt(0, -3));  // arms up
  EXPECT_FALSE(markAt(0, 0));
  // The two points checked next were both covered just before, so a mark that is left standing
  // would be noticed.
  view->SetColumnClick(false);
  EXPECT_FALSE(markAt(3, 0));
  EXPECT_FALSE(markAt(0, -3));
}

TEST_F(DetailViewTest, OwnerDrawsAfterEachVisibleCellWithTheRowState) {
  Make({3}, QSize(500, 400), false);
  view->SetSelectedItems({1});
  std::map<std::pair<int, int>, uint8_t> cells;
  // Cells are keyed by column, then row. Reading a missing key from the map gives 0, so the count
  // of 6 is what proves that the unselected cell was drawn at all.
  view->OnDrawCell = [&](QWidget*, QPainter&, QRectF&, int32_t c, int32_t r, uint8_t state) { cells[{c, r}] = state; };
  view->viewport()->grab();
  EXPECT_EQ(cells.size(), 6u);  // 3 rows, 2 columns
  EXPECT_EQ(cells[std::make_pair(0, 1)] & RS_SELECTED, RS_SELECTED);
  EXPECT_EQ(cells[std::make_pair(1, 0)], 0);
}

TEST_F(DetailViewTest, LeftAndRightScrollWithoutChangingTheSelection) {
  // The columns need 250 pixels and the view has 200, which gives the horizontal bar a range to
  // move in.
  Make({3}, QSize(200, 400), false);
  view->SelectAndFocusRow(1);
  ASSERT_GT(view->horizontalScrollBar()->maximum(), 0);
  Key(Qt::Key_Right);
  EXPECT_GT(view->horizontalScrollBar()->value(), 0);
  Key(Qt::Key_Left);
  EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(Sel(), std::vector<int32_t>{1});
}

TEST_F(DetailViewTest, HoverSkipsHeaderRows) {
  Make({2, 3});
  QTest::mouseMove(view->viewport(), RowPoint(3).toPoint());
  EXPECT_EQ(view->HighlightedPosition(), 3);
  QTest::mouseMove(view->viewport(), RowPoint(5).toPoint());
  EXPECT_EQ(view->HighlightedPosition(), -1);
}

TEST_F(DetailViewTest, PaintAsksOnlyForVisibleRowsAndColumns) {
  Make({25000, 25000}, QSize(500, 400));
  // Drops the calls made while the view was set up and shown. The limit allows one extra row for a
  // partly visible one, times two columns, and must hold for 50000 items both at the top and far
  // down.
  dataCalls = 0;
  view->viewport()->grab();
  const int rowsVisible = view->viewport()->height() / 24 + 1;
  EXPECT_GT(dataCalls, 0);
  EXPECT_LE(dataCalls, rowsVisible * 2);
  view->ScrollToItem(40000);
  dataCalls = 0;
  view->viewport()->grab();
  EXPECT_LE(dataCalls, rowsVisible * 2);
}

// The file view keeps selection and check marks by tag when it switches from
// one inner view to another; positions differ (header rows), tags stay.
TEST(InnerViewsSwitch, SelectionAndChecksTravelByTag) {
  TFileViewGroups groups = MakeGroups({3, 0, 4});
  TListView list(nullptr);
  TDetailView detail(nullptr);
  TIconView icons(nullptr);
  for (TInnerView* v : std::initializer_list<TInnerView*>{&list, &detail, &icons}) {
    v->SetGroups(&groups);
    v->SetMultiselect(true);
    v->resize(500, 400);
  }
  detail.AddColumn(200, Qt::AlignLeft, "Name");
  detail.SetShowGroups(true);
  detail.SetShowEmptyGroups(true);
  detail.SetShowCheckboxes(true);
  icons.SetViewStyle(vsTiles);
  icons.SetShowGroups(true);
  list.SetSelectedItems({1, 5});
  list.SetCheckedItems({0, 6});
  const std::vector<int32_t> sel = {1, 5}, chk = {0, 6};
  detail.SetSelectedItems(list.SelectedItems());
  detail.SetCheckedItems(list.CheckedItems());
  // With headers in rows 0, 1, 5, 6, 7 and 8, tag 1 is row 3 and tag 5 is row 11. The icon view
  // below has no header rows in its positions, so there the same tags are at 1 and 5.
  EXPECT_EQ(detail.SelectedPositions(), (std::vector<int32_t>{3, 11}));
  EXPECT_EQ(detail.SelectedItems(), sel);
  EXPECT_EQ(detail.CheckedItems(), chk);
  icons.SetSelectedItems(detail.SelectedItems());
  icons.SetCheckedItems(detail.CheckedItems());
  EXPECT_EQ(icons.SelectedPositions(), (std::vector<int32_t>{1, 5}));
  // The style changes before the marks are read back, so this also checks that they survive a
  // change within one view.
  icons.SetViewStyle(vsThumbnails);
  list.SetSelectedItems(icons.SelectedItems());
  list.SetCheckedItems(icons.CheckedItems());
  EXPECT_EQ(list.SelectedItems(), sel);
  EXPECT_EQ(list.CheckedItems(), chk);
}

}  // namespace

}  // namespace qmt_detail_view_test
