// The picture styles: geometry, columns and group heights, keys across groups,
// thumbnails, tiles with usage bars, forced breaks of long names, and painting
// only what is visible.
#include <QPainter>
#include <QScrollBar>

#include "tests/views/inner_views_testkit.h"
#include <gtest/gtest.h>
#include "views/inner/uIconView.h"
#include "views/inner/uViewKit.h"

namespace qmt_icon_view_test {

using viewtest::MakeGroups;

namespace {

class IconViewTest : public ::testing::Test {
 protected:
  void Make(std::vector<int> sizes, TViewStyle style, QSize size, bool groupsOn = true) {
    groups = MakeGroups(std::move(sizes));
    view = std::make_unique<TIconView>(nullptr);
    view->SetGroups(&groups);
    view->SetMultiselect(true);
    view->SetViewStyle(style);
    view->SetShowGroups(groupsOn);
    view->SetShowEmptyGroups(true);
    view->OnGetData = [this](int32_t tag, int32_t, bool&, QString& text) {
      ++dataCalls;
      text = texts.count(tag) ? texts[tag] : viewtest::ItemName(tag);
    };
    view->resize(size);
    view->show();
    view->Realign();
  }
  void Key(int key, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(view.get(), static_cast<Qt::Key>(key), mods); }
  // Bounding box of the pixels of one colour in the viewport.
  QRect ColourBox(const QImage& img, QRgb colour) {
    QRect box;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if ((img.pixel(x, y) | 0xFF000000u) == (colour | 0xFF000000u)) box |= QRect(x, y, 1, 1);
    return box;
  }

  TFileViewGroups groups;
  std::unique_ptr<TIconView> view;
  std::map<int32_t, QString> texts;
  int dataCalls = 0;
};

TEST_F(IconViewTest, StyleGeometry) {
  struct Case { TViewStyle style; QSizeF cell, space; QRectF icon, text; };
  const Case cases[] = {
      {vsThumbnails, {162, 148}, {4, 16}, QRectF(41, 22, 80, 80), QRectF(4, 124, 154, 22)},
      {vsLargeIcons, {94, 92}, {4, 2}, QRectF(23, 4, 48, 48), QRectF(4, 56, 86, 34)},
      {vsIcons, {78, 76}, {4, 2}, QRectF(23, 4, 32, 32), QRectF(4, 40, 70, 34)},
      {vsTiles, {250, 58}, {8, 8}, QRectF(4, 4, 48, 48), QRectF(56, 12, 186, 33)},
  };
  Make({1}, vsDisks, QSize(600, 400));
  for (const Case& c : cases) {
    view->SetViewStyle(c.style);
    EXPECT_EQ(view->CellSize(), c.cell) << c.style;
    EXPECT_EQ(view->CellSpace(), c.space) << c.style;
    EXPECT_EQ(view->IconRect(), c.icon) << c.style;
    EXPECT_EQ(view->TextRect(), c.text) << c.style;
  }
  view->SetViewStyle(vsThumbnails);
  EXPECT_EQ(view->ThumbnailRect(), QRectF(21, 4, 120, 120));
  view->SetThumbnailSize({60, 100});
  EXPECT_EQ(view->ThumbnailRect(), QRectF(51, 14, 60, 100));
  // Check boxes move the tile's icon and text right by 17.
  view->SetViewStyle(vsTiles);
  view->SetShowCheckboxes(true);
  EXPECT_EQ(view->IconRect(), QRectF(21, 4, 48, 48));
  EXPECT_EQ(view->TextRect().left(), 73);
  EXPECT_EQ(view->CheckboxRect(), QRectF(4, 21.5, 13, 13));
  // The spacing given by the owner holds until the geometry is computed again.
  view->SetCellSpace({20, 20});
  EXPECT_EQ(view->CellSpace(), QSizeF(20, 20));
  view->SetViewStyle(vsIcons);
  EXPECT_EQ(view->CellSpace(), QSizeF(4, 2));
}

TEST_F(IconViewTest, ColumnsNeedNoSpacingAfterTheLastCell) {
  Make({10}, vsThumbnails, QSize(600, 400));
  EXPECT_EQ(view->ColumnsFor(494), 3);
  EXPECT_EQ(view->ColumnsFor(493), 2);
  EXPECT_EQ(view->ColumnsFor(10), 1);
  // Before any style the cell size is zero: still one column, no division by zero.
  TIconView fresh(nullptr);
  EXPECT_EQ(fresh.ColumnsFor(300), 1);
  fresh.resize(100, 100);
  fresh.Realign();
}

TEST_F(IconViewTest, GroupHeights) {
  Make({7, 0}, vsIcons, QSize(3 * 78 + 2 * 4 + 4 + 10, 1000));
  ASSERT_EQ(view->ColCount(), 3);
  EXPECT_EQ(view->GroupHeight(0), 32 + 3 * 78);
  EXPECT_EQ(view->GroupHeight(1), 32);  // an empty shown group is its caption
  view->SetShowEmptyGroups(false);
  EXPECT_EQ(view->GroupHeight(1), 0);
  view->SetShowGroups(false);
  EXPECT_EQ(view->GroupHeight(0), 3 * 78);
}

TEST_F(IconViewTest, UpAndDownAcrossGroups) {
  // Three columns; groups of 4, 0 and 2 items.
  Make({4, 0, 2}, vsIcons, QSize(3 * 78 + 2 * 4 + 4 + 10, 1000));
  ASSERT_EQ(view->ColCount(), 3);
  view->SelectAndFocusCell(1);
  Key(Qt::Key_Up);  // first row of the first group: consumed, no move
  EXPECT_EQ(view->FocusedCell(), 1);
  view->SelectAndFocusCell(3);
  Key(Qt::Key_Down);  // the next shown group is empty: no move
  EXPECT_EQ(view->FocusedCell(), 3);
  view->SetShowEmptyGroups(false);
  Key(Qt::Key_Down);  // now the next shown group has items
  EXPECT_EQ(view->FocusedCell(), 4);
  Key(Qt::Key_Up);  // first row of a later group: last cell of the one before
  EXPECT_EQ(view->FocusedCell(), 3);
  Key(Qt::Key_Up);
  EXPECT_EQ(view->FocusedCell(), 0);
  Key(Qt::Key_Right);
  EXPECT_EQ(view->FocusedCell(), 1);
  // Down inside a group moves by a row.
  view->SelectAndFocusCell(0);
  Key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(view->FocusedCell(), 3);
  EXPECT_EQ(view->SelectedPositions(), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(IconViewTest, PressOnCaptionTextSelectsTheGroup) {
  Make({3, 4}, vsIcons, QSize(600, 600));
  const QRectF first = view->PosRect(3);  // first cell of the second group
  const QPointF onText(12, first.top() - 16);
  viewtest::PressAt(*view, onText);
  EXPECT_EQ(view->SelectedPositions(), (std::vector<int32_t>{3, 4, 5, 6}));
  EXPECT_EQ(view->FocusedCell(), 3);
  // Far right of the caption: the selection is emptied, nothing selected.
  viewtest::PressAt(*view, QPointF(500, first.top() - 16));
  EXPECT_TRUE(view->SelectedPositions().empty());
}

TEST_F(IconViewTest, ThumbnailsAreScaledDownOnlyAndCentred) {
  struct Case { QSize image; QSize drawn; };
  for (Case c : {Case{{60, 40}, {60, 40}}, Case{{240, 120}, {120, 60}}}) {
    Make({1}, vsThumbnails, QSize(400, 300), false);
    QImage red(c.image, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    view->OnGetThumbnail = [&](int32_t, bool&, bool&) { return red; };
    const QImage shot = view->viewport()->grab().toImage();
    const QRect box = ColourBox(shot, 0xFFFF0000);
    EXPECT_EQ(box.size(), c.drawn) << c.image.width();
    // Centred in the 120 by 120 thumbnail rectangle at (21, 4).
    EXPECT_NEAR(box.center().x(), 21 + 60, 1);
    EXPECT_NEAR(box.center().y(), 4 + 60, 1);
  }
}

TEST_F(IconViewTest, TileUsageBarColoursAndLength) {
  struct Case { float fraction; QRgb colour; int usedOf184; };
  for (Case c : {Case{0.05f, ViewKit::clBarLow, 175}, Case{0.5f, ViewKit::clBarUsed, 92}}) {
    Make({1}, vsTiles, QSize(400, 200), false);
    view->OnGetInfo = [&](int32_t, QString&, QString&, float& fraction) { fraction = c.fraction; };
    const QImage shot = view->viewport()->grab().toImage();
    const QRect used = ColourBox(shot, c.colour);
    ASSERT_FALSE(used.isEmpty()) << c.fraction;
    EXPECT_NEAR(used.width(), c.usedOf184, 1) << c.fraction;
    EXPECT_EQ(used.left(), 57);
    // Two lines (text and bar) centred in the 58-pixel cell: the bar's line is
    // 29..46 and the bar 14 high inside it.
    EXPECT_NEAR(used.top(), 31, 1);
    EXPECT_NEAR(used.height(), 12, 1);
    const QRect frame = ColourBox(shot, ViewKit::clBarFrame);
    EXPECT_EQ(frame.width(), 186);
  }
}

TEST_F(IconViewTest, TileWithoutFractionDrawsNoBar) {
  Make({1}, vsTiles, QSize(400, 200), false);
  view->OnGetInfo = [&](int32_t, QString& l2, QString&, float&) { l2 = "second line"; };
  const QImage shot = view->viewport()->grab().toImage();
  EXPECT_TRUE(ColourBox(shot, ViewKit::clBarFrame).isEmpty());
  EXPECT_FALSE(ColourBox(shot, ViewKit::clTextSecondary).isEmpty());
}

TEST_F(IconViewTest, LongFirstWordIsBrokenWhereItStopsFitting) {
  Make({1}, vsLargeIcons, QSize(400, 200));
  const QFont f = view->font();
  const qreal w = view->TextRect().width();  // 86
  const QString oneWord = "IMG_20240101_123456789.JPG";
  const QString broken = view->ForcedBreak(oneWord, w, f);
  const qsizetype space = broken.indexOf(' ');
  ASSERT_GT(space, 1);
  EXPECT_EQ(broken.left(space) + broken.mid(space + 1), oneWord);
  EXPECT_LE(ViewKit::TextWidth(f, broken.left(space)), w);
  EXPECT_GT(ViewKit::TextWidth(f, oneWord.left(space + 1)), w);
  // A first word that fits is followed by two spaces.
  const QString twoWords = "Holiday " + QString(30, 'x');
  EXPECT_EQ(view->ForcedBreak(twoWords, w, f), "Holiday  " + QString(30, 'x'));
  EXPECT_EQ(view->ForcedBreak("ab", 1, f), "ab");
}

TEST_F(IconViewTest, PaintAsksOnlyForVisibleCells) {
  Make({25000, 25000}, vsThumbnails, QSize(700, 500));
  int thumbs = 0;
  view->OnGetThumbnail = [&](int32_t, bool&, bool&) {
    ++thumbs;
    return QImage();
  };
  dataCalls = 0;
  view->viewport()->grab();
  const int cols = view->ColCount();
  const int rowsVisible = static_cast<int>(500 / (148 + 16)) + 2;
  EXPECT_GT(dataCalls, 0);
  EXPECT_LE(dataCalls, cols * rowsVisible);
  EXPECT_EQ(thumbs, dataCalls);
  // Far down, still only the visible band.
  view->SelectAndFocusCell(40000);
  dataCalls = 0;
  view->viewport()->grab();
  EXPECT_LE(dataCalls, cols * rowsVisible);
  const QRectF r = view->PosRect(40000);
  EXPECT_GE(r.top(), 0);
  EXPECT_LE(r.bottom(), view->viewport()->height());
}

TEST_F(IconViewTest, SwitchingStylesKeepsSelectionAndCheckMarks) {
  Make({3, 5}, vsThumbnails, QSize(600, 600));
  view->SetShowCheckboxes(true);
  view->SetSelectedItems({1, 6});
  view->SetCheckedItems({2});
  for (TViewStyle s : {vsTiles, vsIcons, vsLargeIcons, vsThumbnails}) {
    view->SetViewStyle(s);
    view->Realign();
    EXPECT_EQ(view->SelectedItems(), (std::vector<int32_t>{1, 6})) << s;
    EXPECT_EQ(view->CheckedItems(), std::vector<int32_t>{2}) << s;
  }
}

}  // namespace

namespace {
class HoverPaintTest : public IconViewTest {};
}  // namespace

// The hover tint lies under an item: its text keeps its full colour, and a
// selected item under the mouse is drawn exactly as when the mouse is away.
TEST_F(HoverPaintTest, TheItemUnderTheMouseIsNotWashedOut) {
  for (TViewStyle style : {vsTiles, vsIcons, vsLargeIcons}) {
    for (bool selected : {false, true}) {
      Make({1}, style, QSize(400, 300), false);
      texts[0] = "WWWWWWWW";
      view->OnGetData = [this](int32_t tag, int32_t, bool&, QString& text) { text = texts[tag]; };
      const QRectF cell = view->PosRect(0);
      ASSERT_FALSE(cell.isEmpty());
      if (selected) viewtest::PressAt(*view, cell.center());
      QTest::mouseMove(view->viewport(), QPoint(395, 295));
      const QImage away = view->viewport()->grab().toImage();
      QTest::mouseMove(view->viewport(), cell.center().toPoint());
      ASSERT_EQ(view->HighlightedPosition(), 0) << int(style);
      const QImage hovered = view->viewport()->grab().toImage();
      if (selected) {
        EXPECT_EQ(hovered, away) << "style " << int(style);
      } else {
        EXPECT_FALSE(ColourBox(hovered, ViewKit::clText).isEmpty()) << "style " << int(style);
      }
    }
  }
}

}  // namespace qmt_icon_view_test
