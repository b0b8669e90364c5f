// The tree control: separators that are never selected, navigation over
// siblings and visible items, natural-order sorting, check marks and the
// expansion rules.
#include "tests/views/inner_views_testkit.h"
#include <gtest/gtest.h>
#include "views/uTreeView.h"

namespace qmt_tree_view_test {

namespace {

// A tree of top-level items; "-" makes a separator.
struct Tree {
  // The list keeps separators too, so an index into it is the position of the name in the
  // constructor's argument.
  TTreeView tree;
  std::vector<TTreeViewItem*> top;
  // A separator gets tag -1 and other items get their own position, so "a", "-", "b" are tagged 0,
  // -1, 2. The separators are updated after the loop because only then is it known which one is
  // last.
  explicit Tree(const std::vector<QString>& names) {
    tree.resize(300, 400);
    for (const QString& n : names) {
      TTreeViewItem* i = tree.AddItem(nullptr, n);
      i->SetTag(n == "-" ? -1 : static_cast<int32_t>(top.size()));
      top.push_back(i);
    }
    tree.UpdateSeparators();
  }
};

// The first selection is made in code and raises one change. The click on the separator must add
// no second one.
TEST(TreeViewSeparators, ClickingOneKeepsTheSelection) {
  Tree t({"a", "-", "b", "-"});
  t.tree.show();
  int changes = 0;
  TTreeViewItem* last = nullptr;
  t.tree.OnChange = [&](TTreeViewItem* i) {
    ++changes;
    last = i;
  };
  t.tree.SetSelected(t.top[0]);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(last, t.top[0]);
  // The rectangle gives the real place of the row on screen, which is why the tree is shown before
  // it is asked for.
  const QRect r = t.tree.visualItemRect(t.top[1]);
  QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(t.tree.Selected(), t.top[0]);
  EXPECT_EQ(changes, 1);
  // The bottom-most separator is never shown; the others are.
  EXPECT_FALSE(t.top[1]->isHidden());
  EXPECT_TRUE(t.top[3]->isHidden());
}

// Down from index 0 lands on 2 and Up returns to 0, past the separator at 1. End stops at 3
// because index 4 is a separator.
TEST(TreeViewKeys, UpDownAndEndJumpOverSeparators) {
  Tree t({"a", "-", "b", "c", "-"});
  t.tree.show();
  t.tree.setFocus();
  t.tree.SetSelected(t.top[0]);
  QTest::keyClick(&t.tree, Qt::Key_Down);
  EXPECT_EQ(t.tree.Selected(), t.top[2]);
  QTest::keyClick(&t.tree, Qt::Key_Up);
  EXPECT_EQ(t.tree.Selected(), t.top[0]);
  QTest::keyClick(&t.tree, Qt::Key_End);
  EXPECT_EQ(t.tree.Selected(), t.top[3]);

  // Without a selection, Down takes the first item.
  t.tree.clearSelection();
  QTest::keyClick(&t.tree, Qt::Key_Down);
  EXPECT_EQ(t.tree.Selected(), t.top[0]);
}

// The tree is a with children a1 and a2, a21 below a2, and b next to a. Sibling steps stay on one
// level, while visible steps follow the rows as they are drawn.
TEST(TreeViewNavigation, SiblingsVisibleOrderAndFullExpand) {
  TTreeView tree;
  TTreeViewItem* a = tree.AddItem(nullptr, "a");
  TTreeViewItem* a1 = tree.AddItem(a, "a1");
  TTreeViewItem* a2 = tree.AddItem(a, "a2");
  TTreeViewItem* a21 = tree.AddItem(a2, "a21");
  TTreeViewItem* b = tree.AddItem(nullptr, "b");
  EXPECT_EQ(tree.GetFirstItem(), a);
  EXPECT_EQ(a->GetNextSibling(), b);
  EXPECT_EQ(b->GetPrevSibling(), a);
  EXPECT_EQ(b->GetNextSibling(), nullptr);
  EXPECT_EQ(a1->GetPrevSibling(), nullptr);
  EXPECT_EQ(a->GetFirstChild(), a1);
  EXPECT_EQ(a->GetLastChild(), a2);
  EXPECT_EQ(a21->GetFirstChild(), nullptr);
  // Collapsed: the visible order skips the children.
  EXPECT_EQ(a->GetNextVisible(), b);
  EXPECT_EQ(b->GetPrevVisible(), a);
  // Called on a leaf, this opens both parents above it so that the leaf can be seen. The leaf has
  // nothing to open and stays unexpanded.
  a21->FullExpand();
  EXPECT_TRUE(a->isExpanded());
  EXPECT_TRUE(a2->isExpanded());
  EXPECT_FALSE(a21->isExpanded());
  EXPECT_EQ(a->GetNextVisible(), a1);
  EXPECT_EQ(a2->GetNextVisible(), a21);
  // From the last row of a branch the next visible item lies two levels up, and the way back from
  // b goes down to that deepest row.
  EXPECT_EQ(a21->GetNextVisible(), b);
  EXPECT_EQ(b->GetPrevVisible(), a21);
  EXPECT_EQ(a1->GetPrevVisible(), a);
  EXPECT_EQ(a->GetPrevVisible(), nullptr);
  EXPECT_EQ(b->GetNextVisible(), nullptr);
  // This comes last, as the pointers to the children are not used after it.
  a->DeleteChildren();
  EXPECT_EQ(a->childCount(), 0);
}

TEST(TreeViewSort, DigitRunsCompareByValue) {
  TTreeView tree;
  TTreeViewItem* root = tree.AddItem(nullptr, "root");
  for (const char* n : {"photo10", "photo2", "Photo1", "album"}) tree.AddItem(root, n);
  tree.AddItem(nullptr, "file 10");
  tree.AddItem(nullptr, "file 2");
  // With true the children are sorted as well as the top level, which the second list below
  // checks.
  tree.AlphaSort(true);
  QStringList top, kids;
  for (int i = 0; i < tree.Count(); ++i) top << tree.CustomItemByIndex(i)->text(0);
  TTreeViewItem* r = nullptr;
  // Sorting has moved the items, so the parent is looked up by its text and not by the place it
  // was added at.
  for (int i = 0; i < tree.Count(); ++i)
    if (tree.CustomItemByIndex(i)->text(0) == "root") r = tree.CustomItemByIndex(i);
  ASSERT_NE(r, nullptr);
  for (int i = 0; i < r->childCount(); ++i) kids << r->CustomItemByIndex(i)->text(0);
  EXPECT_EQ(top, (QStringList{"file 2", "file 10", "root"}));
  // Letter case is ignored: by plain character codes "Photo1" would come before "album". The
  // digits count as numbers, so 2 comes before 10.
  EXPECT_EQ(kids, (QStringList{"album", "Photo1", "photo2", "photo10"}));
}

TEST(TreeViewChecks, SpaceAndCodeRaiseTheCheckEventOutsideUpdates) {
  TTreeView tree;
  tree.SetShowCheckboxes(true);
  TTreeViewItem* a = tree.AddItem(nullptr, "a");
  a->SetTag(0);
  tree.show();
  std::vector<bool> seen;
  // The state is recorded at the moment of the event, so the list shows the order of the changes
  // as well as their number.
  tree.OnChangeCheck = [&](TTreeViewItem* i) { seen.push_back(i->IsChecked()); };
  tree.setFocus();
  tree.SetSelected(a);
  QTest::keyClick(&tree, Qt::Key_Space);
  EXPECT_TRUE(a->IsChecked());
  a->SetIsChecked(false);
  tree.BeginUpdate();
  a->SetIsChecked(true);  // inside an update: not reported
  tree.EndUpdate();
  a->SetIsChecked(true);  // unchanged: not reported
  // The key press gives true and the first change in code gives false. The two later calls add
  // nothing.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// The handler's answer decides whether the item opens. A refused attempt must not be counted as
// expanded, so after both attempts the count is 1.
TEST(TreeViewExpansion, VetoLeavesTheItemAndEventsReportTheRest) {
  TTreeView tree;
  TTreeViewItem* a = tree.AddItem(nullptr, "a");
  tree.AddItem(a, "child");
  bool allow = false;
  int expanded = 0, collapsed = 0;
  tree.OnExpanding = [&](TTreeViewItem*, bool& ok) { ok = allow; };
  tree.OnExpanded = [&](TTreeViewItem*) { ++expanded; };
  tree.OnCollapsed = [&](TTreeViewItem*) { ++collapsed; };
  a->setExpanded(true);
  EXPECT_FALSE(a->isExpanded());
  EXPECT_EQ(expanded, 0);
  allow = true;
  a->setExpanded(true);
  EXPECT_TRUE(a->isExpanded());
  a->setExpanded(false);
  EXPECT_EQ(expanded, 1);
  EXPECT_EQ(collapsed, 1);
}

TEST(TreeViewMouse, ExpandOnSelectionSurvivesTheDoubleClick) {
  TTreeView tree;
  tree.ExpandOnSelection = true;
  tree.resize(300, 300);
  TTreeViewItem* a = tree.AddItem(nullptr, "folder");
  a->SetTag(0);
  tree.AddItem(a, "child")->SetTag(1);
  tree.show();
  const QPoint p = tree.visualItemRect(a).center();
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, p);
  EXPECT_TRUE(a->isExpanded());
  // A Qt tree by default toggles an item on a double click, which would close the folder that the
  // single click has just opened.
  QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, p);
  EXPECT_TRUE(a->isExpanded()) << "the second click of a double click does not fold it again";
}

TEST(TreeViewArrows, HiddenAwayFromThePointerAndFocus) {
  TTreeView tree;
  // The nested call makes "b" a child of "a", so there is an item with an arrow.
  tree.AddItem(tree.AddItem(nullptr, "a"), "b");
  EXPECT_EQ(tree.ArrowOpacity(), 1.0);
  tree.SetHideArrowsOnExit(true);
  EXPECT_EQ(tree.ArrowOpacity(), 0.0) << "neither focused nor under the pointer";
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // The event is delivered at once but the opacity changes over time, so it is polled for up to
  // about a second, and twice as long on the way out.
  QApplication::sendEvent(&tree, &enter);
  for (int i = 0; i < 100 && tree.ArrowOpacity() < 1.0; ++i) QTest::qWait(10);
  EXPECT_EQ(tree.ArrowOpacity(), 1.0);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&tree, &leave);
  for (int i = 0; i < 200 && tree.ArrowOpacity() > 0.0; ++i) QTest::qWait(10);
  EXPECT_EQ(tree.ArrowOpacity(), 0.0);
  // Switching the option off brings the arrows back at once, with no wait.
  tree.SetHideArrowsOnExit(false);
  EXPECT_EQ(tree.ArrowOpacity(), 1.0);
}

}  // namespace

}  // namespace qmt_tree_view_test
