// The file view control: groups and items by tag, the four styles and what
// travels between them, sorting, deleting, and type-ahead.
#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QStackedLayout>
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "tests/views/inner_views_testkit.h"
#include <gtest/gtest.h>
#include "views/inner/uDetailView.h"
#include "views/inner/uIconView.h"
#include "views/inner/uListView.h"
#include "views/uFileView.h"

namespace qmt_file_view_test {

namespace {

using Tags = std::vector<int32_t>;

// A view of named items: tag t shows names[t].
struct NamedView {
  TFileView view;
  std::vector<QString> names;
  explicit NamedView(std::vector<QString> n) : names(std::move(n)) {
    view.OnGetData = [this](int32_t tag, int32_t, bool&, QString& text) {
      if (tag >= 0 && tag < static_cast<int32_t>(names.size())) text = names[static_cast<size_t>(tag)];
    };
    view.resize(400, 300);
  }
};

TEST(FileViewGroups, AddInsertRenameAndDeleteByTag) {
  TFileView v;
  v.AddGroup(1, "one");
  v.AddGroup(1, "again");  // existing tag: nothing, the caption stays
  v.InsertGroup(2, "two");
  v.InsertGroup(1, "front");  // existing tag: nothing
  ASSERT_EQ(v.Groups().size(), 2u);
  EXPECT_EQ(v.Groups()[0].Tag, 2);
  EXPECT_EQ(v.Groups()[1].Text, "one");
  v.RenameGroup(1, "renamed");
  v.RenameGroup(9, "missing");
  EXPECT_EQ(v.Groups()[1].Text, "renamed");

  // An item for a missing group makes an uncaptioned group at the end.
  v.AddItem(10, 7);
  ASSERT_EQ(v.Groups().size(), 3u);
  EXPECT_EQ(v.Groups()[2].Tag, 7);
  EXPECT_TRUE(v.Groups()[2].Text.isEmpty());
  v.InsertItem(11, 99, 7);  // clamped to the end
  v.InsertItem(12, -3, 7);  // clamped to the front
  EXPECT_EQ(v.Groups()[2].Items, (Tags{12, 10, 11}));
  v.AddItems({20, 21}, 1);
  EXPECT_EQ(v.Count(), 5);
  EXPECT_EQ(v.Items(), (Tags{20, 21, 12, 10, 11}));
  v.DeleteGroup(7);
  EXPECT_EQ(v.Count(), 2);
  v.ClearItems();
  EXPECT_EQ(v.Groups().size(), 2u);
  EXPECT_EQ(v.Count(), 0);
}

TEST(FileViewGroups, DiskMapCountsDisksAndVolumes) {
  TFileView v;
  v.AddDiskGroup(4, "local");
  v.AddDiskItem(100, 0, "Disk 0", 6);  // found partitions file under the local group
  v.AddDiskItem(200, 1, "Disk 1", 8);  // a missing group is appended
  v.AddDiskVolume(101, 100, 2);
  v.AddDiskVolume(102, 100, 3);
  v.AddDiskVolume(999, 555, 4);  // no such disk: ignored
  ASSERT_EQ(v.DiskGroups().size(), 2u);
  EXPECT_EQ(v.DiskGroups()[0].Items.size(), 1u);
  EXPECT_EQ(v.DiskGroups()[1].Tag, 8);
  v.AddItem(1, 1);
  v.SetShowCheckboxes(true);
  v.SetViewStyle(vsDisks);
  EXPECT_EQ(v.Count(), 4);
  EXPECT_EQ(v.Items(), (Tags{100, 101, 102, 200}));
  // No check marks on the map, whatever the view shows.
  v.SetChecked(100, true);
  EXPECT_FALSE(v.IsChecked(100));
  EXPECT_EQ(v.CheckedCount(), 0);
}

TEST(FileViewStyles, SwitchingKeepsSelectionAndChecksByTag) {
  NamedView n({"a", "b", "c", "d"});
  TFileView& v = n.view;
  v.SetShowCheckboxes(true);
  v.AddGroup(0, "g0");
  v.AddGroup(1, "g1");
  v.AddItem(0, 0);
  v.AddItem(1, 0);
  v.AddItem(2, 1);
  v.AddItem(3, 1);
  v.Update();
  int notified = 0;
  v.OnSelChanged = [&](QObject*) { ++notified; };
  v.SetSelectedItems({1, 3});
  v.SetCheckedItems({0, 2});
  const int afterAssign = notified;
  EXPECT_GE(afterAssign, 1);
  for (TViewStyle s : {vsList, vsThumbnails, vsLargeIcons, vsIcons, vsTiles, vsDetails}) {
    v.SetViewStyle(s);
    EXPECT_EQ(v.ViewStyle(), s);
    EXPECT_EQ(v.SelectedItems(), (Tags{1, 3})) << int(s);
    EXPECT_EQ(v.CheckedItems(), (Tags{0, 2})) << int(s);
  }
  EXPECT_EQ(notified, afterAssign) << "a style switch reports no selection change";
  // Through the disk map the check marks are lost.
  v.SetViewStyle(vsDisks);
  EXPECT_TRUE(v.SelectedItems().empty());
  v.SetViewStyle(vsList);
  EXPECT_TRUE(v.CheckedItems().empty());
}

// An owner's callback that throws during a rebuild leaves the view as the
// user had it: the selection is back and later changes are reported again.
TEST(FileViewItems, AThrowingCallbackKeepsTheSelectionAndItsReports) {
  struct Case {
    const char* what;
    TViewStyle style;
    std::function<void(TFileView&)> act;
  };
  // The list style measures every name as it lays its columns out.
  const Case cases[] = {
      {"sort", vsList, [](TFileView& v) { v.Sort(true); }},
      {"fast sort", vsList, [](TFileView& v) { v.SortFast(true); }},
      {"style switch", vsDetails, [](TFileView& v) { v.SetViewStyle(vsList); }},
      {"deletion", vsList, [](TFileView& v) { v.DeleteItems({0}); }},
  };
  for (const Case& c : cases) {
    NamedView n({"d", "c", "b", "a"});
    TFileView& v = n.view;
    v.SetViewStyle(c.style);
    for (int32_t t = 0; t < 4; ++t) v.AddItem(t, 0);
    v.Update();
    v.SetSelectedItems({2, 3});
    bool armed = true;
    const auto fire = [&armed] {
      if (!armed) return;
      armed = false;
      throw std::runtime_error("owner failed");
    };
    v.OnCompare = [&](int32_t a, int32_t b, bool) {
      fire();
      return n.names[size_t(a)].compare(n.names[size_t(b)]);
    };
    v.OnCompareFast = [&](std::vector<int32_t>&) { fire(); };
    v.OnGetData = [&](int32_t tag, int32_t, bool&, QString& text) {
      fire();
      if (tag >= 0 && tag < 4) text = n.names[size_t(tag)];
    };
    int notified = 0;
    v.OnSelChanged = [&](QObject*) { ++notified; };
    EXPECT_THROW(c.act(v), std::runtime_error) << c.what;
    // The view on screen and the one the commands read are one.
    EXPECT_EQ(v.ViewStyle(), c.style) << c.what;
    EXPECT_EQ(static_cast<QStackedLayout*>(v.layout())->currentWidget(), static_cast<QWidget*>(v.CurrentView()))
        << c.what;
    EXPECT_EQ(v.SelectedItems(), (Tags{2, 3})) << c.what;
    v.SetSelectedItems({1});
    EXPECT_GE(notified, 1) << c.what << ": selection changes are reported again";
  }
}

TEST(FileViewItems, DeleteRemovesEveryOccurrenceAndClampsTheFocus) {
  NamedView n({"a", "b", "c", "d"});
  TFileView& v = n.view;
  v.SetViewStyle(vsList);
  v.SetShowCheckboxes(true);
  v.AddItem(0, 0);
  v.AddItem(1, 0);
  v.AddItem(2, 1);
  v.AddItem(1, 1);  // the same tag in a second group
  v.AddItem(3, 1);
  v.Update();
  v.SetSelectedItems({3});
  v.SetCheckedItems({0, 3});
  v.SetFocusedRow(4);
  v.DeleteItems({1, 3});
  EXPECT_EQ(v.Items(), (Tags{0, 2}));
  EXPECT_TRUE(v.SelectedItems().empty());
  EXPECT_EQ(v.CheckedItems(), (Tags{0}));
  EXPECT_LE(v.FocusedRow(), 1);
}

TEST(FileViewItems, FocusedRowIsClamped) {
  NamedView n({"a", "b", "c"});
  for (TViewStyle s : {vsList, vsDetails, vsIcons}) {
    TFileView& v = n.view;
    v.SetViewStyle(s);
    v.DeleteGroups();
    for (int t = 0; t < 3; ++t) v.AddItem(t, 0);
    v.Update();
    v.SetFocusedRow(1000);
    EXPECT_EQ(v.FocusedRow(), 2) << int(s);
    v.SetFocusedRow(-5);
    EXPECT_EQ(v.FocusedRow(), -1) << int(s);
  }
}

TEST(FileViewSort, ExchangeSortIsStableAndSortFastHandsOverWholeGroups) {
  NamedView n({"b", "a", "b", "c", "a"});
  TFileView& v = n.view;
  for (int t = 0; t < 5; ++t) v.AddItem(t, t < 3 ? 0 : 1);
  v.Sort(false);  // without a comparer: the order stays
  EXPECT_EQ(v.Items(), (Tags{0, 1, 2, 3, 4}));
  v.SortFast(false);  // without a fast comparer: nothing at all
  EXPECT_EQ(v.Items(), (Tags{0, 1, 2, 3, 4}));

  int calls = 0;
  v.OnCompare = [&](int32_t a, int32_t b, bool disk) {
    ++calls;
    EXPECT_FALSE(disk);
    return QString::compare(n.names[a], n.names[b]);
  };
  v.SetSelectedItems({2});
  v.Sort(true);
  EXPECT_EQ(v.Items(), (Tags{1, 0, 2, 4, 3}));  // equal names keep their order
  EXPECT_EQ(v.SelectedItems(), (Tags{2}));
  EXPECT_GT(calls, 0);

  std::vector<size_t> groupSizes;
  v.OnCompareFast = [&](std::vector<int32_t>& tags) {
    groupSizes.push_back(tags.size());
    std::reverse(tags.begin(), tags.end());
  };
  v.SortFast(false);
  EXPECT_EQ(groupSizes, (std::vector<size_t>{3, 2}));
  EXPECT_EQ(v.Items(), (Tags{2, 0, 1, 3, 4}));

  // Disks move whole, with their volumes.
  v.AddDiskItem(10, 0, "x", 4);
  v.AddDiskVolume(11, 10, 1);
  v.AddDiskItem(5, 0, "y", 4);
  v.OnCompare = [](int32_t a, int32_t b, bool) { return a - b; };
  v.Sort(false);
  ASSERT_EQ(v.DiskGroups()[0].Items.size(), 2u);
  EXPECT_EQ(v.DiskGroups()[0].Items[0].Tag, 5);
  EXPECT_EQ(v.DiskGroups()[0].Items[1].Volumes.size(), 1u);
}

TEST(FileViewSelection, InvertSelectionAndFirstSelected) {
  NamedView n({"a", "b", "c", "d"});
  TFileView& v = n.view;
  v.SetViewStyle(vsList);
  for (int t = 0; t < 4; ++t) v.AddItem(t, 0);
  v.Update();
  EXPECT_EQ(v.FirstSelectedItem(), -1);
  v.SetSelectedItems({1, 2});
  v.InvertSelection();
  EXPECT_EQ(v.SelectedItems(), (Tags{0, 3}));
  EXPECT_EQ(v.FirstSelectedItem(), 0);
}

// Type-ahead with a clock the test moves.
TEST(FileViewTypeAhead, LettersWordsPausesAndBlanks) {
  NamedView n({"apple", "banana", "avocado", "apricot", "cherry"});
  TFileView& v = n.view;
  v.SetViewStyle(vsList);
  for (int t = 0; t < 5; ++t) v.AddItem(t, 0);
  v.Update();
  QDateTime now = QDateTime::currentDateTime();
  v.Now = [&] { return now; };
  auto type = [&](const QString& c, int afterMs) {
    now = now.addMSecs(afterMs);
    v.TypeAhead(c);
    return v.FirstSelectedItem();
  };
  struct Step {
    QString key;
    int afterMs;
    int32_t want;
  };
  const std::vector<Step> steps = {
      {"a", 5000, 0},   // first item starting with a
      {"a", 100, 2},    // the same letter again steps to the next
      {"a", 100, 3},
      {"a", 100, 0},    // wrapping to the top
      {"p", 100, 0},    // "ap" from the focused item itself
      {"r", 100, 3},    // "apr"
      {"b", 1000, 1},   // after a pause the word starts again
      {"C", 100, 1},    // "bc" matches nothing: the selection stays
      {" ", 100, 1},    // a blank ends the word
      {"c", 100, 4},
  };
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(type(steps[i].key, steps[i].afterMs), steps[i].want) << i;
}

TEST(FileViewEvents, KeysReachTheOwnerAfterTheTypeAhead) {
  NamedView n({"x", "y"});
  TFileView& v = n.view;
  v.SetViewStyle(vsList);
  v.AddItem(0, 0);
  v.AddItem(1, 0);
  v.Update();
  v.show();
  QString seen;
  v.OnKeyDown = [&](QObject*, int&, const QString& text, Qt::KeyboardModifiers) { seen = text; };
  QTest::keyClick(v.ListView(), Qt::Key_Y);
  EXPECT_EQ(seen, "y");
  EXPECT_EQ(v.FirstSelectedItem(), 1);
}

// Settings an owner writes on the control reach the inner view that draws
// with them, and the header hook replaces the grid's own header drawing.
TEST(FileViewSettings, OwnerSettingsReachTheirInnerView) {
  NamedView n({"a", "b"});
  TFileView& v = n.view;
  v.SetBgColor(0xFFFBFBFC);
  v.SetFirstColumnOffset(12);
  v.SetCellSpace(QSizeF(7, 9));
  EXPECT_EQ(v.DetailView()->BgColor(), 0xFFFBFBFCu);
  EXPECT_EQ(v.DetailView()->FirstColumnOffset(), 12);
  EXPECT_EQ(v.IconView()->CellSpace(), QSizeF(7, 9));

  v.SetViewStyle(vsDetails);
  v.AddColumn(120, Qt::AlignLeft, "Name");
  v.AddColumn(80, Qt::AlignRight, "Size");
  std::vector<int32_t> drawn;
  v.SetOnDrawColumnHeader([&](QPainter& p, const QRect& r, int32_t column) {
    p.fillRect(r, Qt::red);
    drawn.push_back(column);
  });
  v.show();
  const QImage header = v.DetailView()->Header()->grab().toImage();
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), 0), drawn.end());
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), 1), drawn.end());
  EXPECT_EQ(header.pixelColor(5, 5), QColor(Qt::red));
}

TEST(FileViewSettings, IsFocusedFollowsTheShownInnerView) {
  NamedView n({"a"});
  TFileView& v = n.view;
  QWidget other;
  v.SetViewStyle(vsList);
  other.setFocusPolicy(Qt::StrongFocus);
  other.show();
  v.show();
  v.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
  v.ListView()->setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(v.IsFocused());
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  other.setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(v.IsFocused());
}

}  // namespace

}  // namespace qmt_file_view_test
