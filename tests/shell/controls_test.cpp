/*
 * Drives the shell's controls and the look switching through their public calls and checks the
 * state that results. The widget tests build their controls on the stack, so no control is shared
 * between tests. Hooks stand in for the popup menu's clock and modal run, and QTest sends the key
 * presses, so nothing waits for a user. The look tests work on the one qApp instead, whose style
 * and sheet outlive a test.
 */
#include <QAction>
#include <QStyle>
#include <QTabBar>
#include <algorithm>
#include <QSignalSpy>
#include <QTest>

#include "kit/uControls.h"
#include "shell/uLooks.h"
#include <gtest/gtest.h>

namespace qmt_controls_test {

namespace {

TEST(PopupMenu, SeparatorTidyingTable) {
  using Items = std::vector<std::pair<bool, bool>>;  // (separator, visible)
  struct Case {
    Items items;
    std::vector<bool> hide;
    const char* why;
  } cases[] = {
      {{{true, true}, {false, true}, {false, true}, {true, true}, {true, true}, {false, true}, {true, true}},
       {true, false, false, false, true, false, true},
       "leading, doubled and trailing separators"},
      {{{false, true}, {true, true}, {false, false}, {true, true}, {false, true}},
       {false, false, false, true, false},
       "a hidden item between two separators makes them neighbours"},
      {{{false, true}, {true, true}, {false, false}},
       {false, true, false},
       "a separator before hidden items only is trailing"},
      {{{true, false}, {false, true}}, {false, false}, "an already hidden separator is left alone"},
      {{}, {}, "an empty menu"},
      {{{true, true}, {true, true}}, {true, true}, "separators only"},
  };
  // The result holds one flag per item, in item order. In the first row item 0 leads, item 4
  // directly follows separator 3 and item 6 ends the list; of two neighbours the later one goes,
  // so 3 stays.
  for (const auto& c : cases) EXPECT_EQ(SeparatorsToHide(c.items), c.hide) << c.why;
}

TEST(PopupMenu, OpensTidiedAndRestoresItsSeparators) {
  TPopupMenu menu;
  QAction* s0 = menu.addSeparator();
  menu.addAction("One");
  menu.addAction("Two");
  QAction* s1 = menu.addSeparator();
  // An action whose text is just "-" counts as a separator too: next to s1 it is the second of a
  // pair, so tidying hides it.
  QAction* s2 = menu.addAction("-");
  menu.addAction("Three");
  QAction* s3 = menu.addSeparator();
  menu.TidySeparators();
  EXPECT_FALSE(s0->isVisible());
  EXPECT_TRUE(s1->isVisible());
  EXPECT_FALSE(s2->isVisible());
  EXPECT_FALSE(s3->isVisible());
  menu.RestoreSeparators();
  for (QAction* a : {s0, s1, s2, s3}) EXPECT_TRUE(a->isVisible());
  EXPECT_GT(menu.MenuHeight(), 12);
  // s0 leads the menu, so it would be hidden here if measuring tidied the items without restoring
  // them.
  EXPECT_TRUE(s0->isVisible()) << "measuring leaves the separators as they were";
}

TEST(PopupMenu, OpensOnceWithinHalfASecondAndAboveWhenNoRoomBelow) {
  TPopupMenu menu;
  menu.addAction("One");
  TSpeedButton button;
  button.resize(80, 24);
  QDateTime now = QDateTime::currentDateTime();
  // Captures now by reference, so moving the local variable forward moves the menu's clock.
  menu.Now = [&] { return now; };
  int opened = 0;
  bool pressedWhileOpen = false;
  // Runs in place of the modal menu. The pressed state has to be read in here, because it is gone
  // again once ShowUnderControl returns.
  menu.ExecHook = [&](const QPoint&) {
    ++opened;
    pressedWhileOpen = button.isChecked() && menu.IsPopup();
  };
  menu.ShowUnderControl(&button, 2, 3);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(pressedWhileOpen);
  EXPECT_FALSE(button.isChecked()) << "the button's own state comes back";
  EXPECT_FALSE(menu.IsPopup());
  now = now.addMSecs(400);
  menu.ShowUnderControl(&button, 2, 3);
  EXPECT_EQ(opened, 1) << "the click that closed the menu does not reopen it";
  // 600 ms after the first opening but only 200 ms after the refused call: a refusal must not
  // start the half second anew.
  now = now.addMSecs(200);
  menu.ShowUnderControl(&button, 2, 3);
  EXPECT_EQ(opened, 2);

  // Below, the menu's top is top + height + below: 100 + 24 + 2 = 126. If that plus the menu's
  // height passes bottom, it is top - menu - above: 900 - 200 - 3 = 697. The last two rows sit on
  // the edge: 800 + 200 = 1000 still fits, 801 + 200 does not, giving 777 - 200 - 3 = 574.
  struct Case {
    int top, height, menu, below, above, bottom, expected;
  } cases[] = {{100, 24, 200, 2, 3, 1000, 126}, {900, 24, 200, 2, 3, 1000, 697},
               {776, 24, 200, 0, 3, 1000, 800}, {777, 24, 200, 0, 3, 1000, 574}};
  for (const auto& c : cases)
    EXPECT_EQ(TPopupMenu::PopupTop(c.top, c.height, c.menu, c.below, c.above, c.bottom), c.expected);
}

TEST(PopupMenu, ItemStylesOnlyWhereNoneIsSet) {
  TPopupMenu menu;
  QAction* a = menu.addAction("A");
  QAction* b = menu.addAction("B");
  b->setProperty("styleLookup", "own");
  menu.ChangeItemsStyle("menuitem_check");
  EXPECT_EQ(a->property("styleLookup").toString(), "menuitem_check");
  EXPECT_EQ(b->property("styleLookup").toString(), "own");
}

TEST(ComboBox, HeadingsCannotBeChosen) {
  TComboBox box;
  box.AddUnselectedItem("Western");
  box.addItem("Latin-1", 1);
  box.addItem("Windows-1252", 2);
  box.AddUnselectedItem("Cyrillic");
  box.addItem("KOI8-R", 3);
  box.setCurrentIndex(2);
  // Attached after the first selection, so the counts below start from zero.
  QSignalSpy changed(&box, &TComboBox::Changed);
  box.show();
  // Headings sit at 0 and 3. Down from 2 must pass over 3 and land on 4 with a single Changed, not
  // one for each index passed.
  QTest::keyClick(&box, Qt::Key_Down);
  EXPECT_EQ(box.currentIndex(), 4);
  EXPECT_EQ(changed.count(), 1);
  QTest::keyClick(&box, Qt::Key_Up);
  EXPECT_EQ(box.currentIndex(), 2);
  EXPECT_EQ(changed.count(), 2);
  box.setCurrentIndex(3);  // a click on the heading
  EXPECT_EQ(box.currentIndex(), 2);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(box.Text(), "Windows-1252");
  EXPECT_TRUE(box.IsUnselectable(0));
  EXPECT_FALSE(box.IsUnselectable(1));
  // An index past the five items is answered with false.
  EXPECT_FALSE(box.IsUnselectable(99));
  TComboBox empty;
  EXPECT_EQ(empty.Text(), "");
}

TEST(SpinBox, ZeroTextStandsForZero) {
  TSpinBox box;
  box.setRange(0, 16);
  box.setValue(0);
  // Set while the value is already 0, so the text has to refresh without a value change.
  box.SetZeroText("Automatic");
  EXPECT_EQ(box.text(), "Automatic");
  box.setValue(3);
  EXPECT_EQ(box.text(), "3");
  box.setValue(0);
  EXPECT_EQ(box.text(), "Automatic");
  box.SetZeroText("");
  EXPECT_EQ(box.text(), "0");
}

TEST(SpeedButton, DisabledIsDrawnAtFortyPercent) {
  TSpeedButton b;
  EXPECT_DOUBLE_EQ(b.DisabledOpacity(), 0.4);
  EXPECT_DOUBLE_EQ(b.CurrentOpacity(), 1.0);
  b.setEnabled(false);
  EXPECT_DOUBLE_EQ(b.CurrentOpacity(), 0.4);
  b.setEnabled(true);
  EXPECT_DOUBLE_EQ(b.CurrentOpacity(), 1.0);
  b.SetIsPressed(true);
  EXPECT_TRUE(b.isChecked());
  EXPECT_TRUE(b.IsPressed());
  b.SetIsPressed(false);
  EXPECT_FALSE(b.isChecked());
}

TEST(TabControl, HiddenTabsIgnoreCtrlTabButTheHandlerSeesIt) {
  TTabControl tabs;
  tabs.addTab(new QWidget, "a");
  tabs.addTab(new QWidget, "b");
  std::vector<int> seen;
  tabs.OnDialogKey = [&](int& key, Qt::KeyboardModifiers) { seen.push_back(key); };
  tabs.show();
  QTest::keyClick(&tabs, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(tabs.currentIndex(), 1) << "with tabs, Ctrl+Tab switches pages";
  // Back to the first page, so that an unwanted switch would show as index 1.
  tabs.setCurrentIndex(0);
  tabs.SetHiddenTabs();
  EXPECT_FALSE(tabs.tabBar()->isVisible());
  QTest::keyClick(&tabs, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(tabs.currentIndex(), 0);
  // QTest presses Ctrl itself first; both Tabs reach the handler.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), int(Qt::Key_Tab)), 2);
}

TEST(Expander, FoldsAndKeepsItsColours) {
  TExpander ex;
  ex.SetText("Size");
  // Children of an unshown widget report isVisible() as false, so without this the Content check
  // would pass without any folding.
  ex.show();
  EXPECT_TRUE(ex.IsExpanded());
  ex.Header()->click();
  EXPECT_FALSE(ex.IsExpanded());
  EXPECT_FALSE(ex.Content()->isVisible());
  ex.SetBgColor(0xFFF3F4F8);
  // The colour is 0xAARRGGBB and the sheet writes it alpha first, in lower case. Zero stands for
  // no colour and removes the sheet.
  EXPECT_TRUE(ex.Header()->styleSheet().contains("#fff3f4f8"));
  ex.SetBgColor(0);
  EXPECT_TRUE(ex.Header()->styleSheet().isEmpty());
}

TEST(ListBoxAndGrid, BorderCanBeSwitchedOff) {
  TListBox list;
  EXPECT_TRUE(list.Border());
  EXPECT_TRUE(list.styleSheet().contains("#C3CAD5"));
  list.SetBorder(false);
  EXPECT_FALSE(list.styleSheet().contains("#C3CAD5"));
  TStringGrid grid;
  grid.SetBorder(false);
  EXPECT_FALSE(grid.Border());
  TMemo memo;
  EXPECT_EQ(memo.frameShape(), QFrame::NoFrame);
}

TEST(Looks, EachStyleBookHasItsSheet) {
  QStringList sheets;
  for (TLook l : {TLook::Windows7, TLook::Windows8, TLook::Windows10, TLook::Windows11}) {
    const QString s = LookStyleSheet(l);
    EXPECT_TRUE(s.contains("QPushButton"));
    EXPECT_FALSE(sheets.contains(s)) << "every look differs";
    sheets << s;
  }
  EXPECT_TRUE(ApplyLook(TLook::Windows11));
  // last() is the Windows11 sheet only because the loop above ends with that look.
  EXPECT_EQ(qApp->styleSheet(), sheets.last());
  // The sheet belongs to the whole application and would otherwise style the widgets of later
  // tests.
  qApp->setStyleSheet(QString());
}

// Where the desktop names no style the program draws with Fusion and the
// system palette, and no Windows look's sheet stays behind.
TEST(Looks, TheDesktopLookIsFusionWithoutASheet) {
  // Puts a sheet in place first; without one the emptiness check below would prove nothing.
  ASSERT_TRUE(ApplyLook(TLook::Windows10));
  ApplyDesktopLook();
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  // compare() returns 0 for equal names, so this rejects just the style called "windows", in any
  // letter case.
  EXPECT_NE(QApplication::style()->name().compare("windows", Qt::CaseInsensitive), 0);
}

}  // namespace

}  // namespace qmt_controls_test
