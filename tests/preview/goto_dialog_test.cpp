// The go-to dialog: reading and writing positions in both bases, the keys,
// the error state, and the values it remembers between openings.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <limits>

#include "preview/uGoTo.h"
#include "tests/preview/dialog_testkit.h"

namespace qmt_goto_dialog_test {

namespace {

// Checks how positions are read, rendered and stepped, first through the free functions and then
// through the dialog itself. The dialog tests share a fixture that queues an action, opens the
// dialog and gets back the position, type and offset it wrote. What the dialog remembers outlives
// an opening, so the fixture clears it before and after each test, and the last test relies on it
// across three openings.
TEST(GoToParseTest, TextsReadBack) {
  // Blank text counts as zero and group separators are skipped, while a minus is read only in
  // decimal. 9223372036854775808 is one past the largest int64_t, so it is refused as the
  // seventeen hex digits are.
  struct Case {
    const char* text;
    bool hex;
    bool ok;
    int64_t value;
  } cases[] = {
      {"ff", true, true, 255},
      {"FF", true, true, 255},
      {"0x10", true, true, 16},
      {"", true, true, 0},
      {"  ", false, true, 0},
      {"1,024", false, true, 1024},
      {"1 024", false, true, 1024},
      {"-5", false, true, -5},
      {"-5", true, false, 0},
      {"ff", false, false, 0},
      {"7FFFFFFFFFFFFFFF", true, true, std::numeric_limits<int64_t>::max()},
      // Seventeen digits do not fit: refused instead of keeping the last sixteen.
      {"10000000000000000", true, false, 0},
      {"9223372036854775808", false, false, 0},
  };
  for (const Case& c : cases) {
    // A marker that no case has as its value, so an untouched output can be told from one that was
    // written.
    int64_t v = -777;
    EXPECT_EQ(GoToParsePosition(QString::fromLatin1(c.text), c.hex, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      EXPECT_EQ(v, -777) << c.text << ": a failed read leaves the position";
    }
  }
}

TEST(GoToParseTest, RenderingAndKeys) {
  EXPECT_EQ(GoToPositionText(255, true), QStringLiteral("FF"));
  EXPECT_EQ(GoToPositionText(255, false), QStringLiteral("255"));
  EXPECT_EQ(GoToPositionText(0, true), QStringLiteral("0"));
  // The first argument is the Ctrl key and the second the hex base, so Ctrl steps by 16 or 10 and
  // a plain arrow by 1.
  EXPECT_EQ(GoToStep(false, true), 1);
  EXPECT_EQ(GoToStep(true, true), 16);
  EXPECT_EQ(GoToStep(true, false), 10);
  // An x is refused as a key although the parser takes a 0x prefix in the text.
  struct Case {
    char c;
    bool hex, accepted;
  } chars[] = {{'-', false, true}, {'7', false, true}, {',', false, true}, {'a', false, false},
               {'a', true, true},  {'F', true, true},  {'g', true, false}, {'x', true, false}};
  for (const Case& c : chars) EXPECT_EQ(GoToAcceptsChar(QChar(c.c), c.hex), c.accepted) << c.c << c.hex;
}

class GoToDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetGoToMemory(); }
  void TearDown() override { ResetGoToMemory(); }
  // Opens the dialog; act runs inside it.
  bool Open(std::function<void(TfGoTo*)> act) {
    // The action has to be queued first, because ShowGoToDialog returns only once the dialog has
    // closed. Each act therefore ends by clicking Go, which gives true, or Cancel, which gives
    // false.
    dialogkit::WhenShown<TfGoTo>([] { return ::GoToDialog(); }, std::move(act));
    return ShowGoToDialog(pos, type, offset);
  }
  int64_t pos = -1;
  TGotoType type = gtByte;
  TGotoOffsetType offset = gotAbsolute;
};

TEST_F(GoToDialogTest, HexAndBackRendersTheSamePosition) {
  std::vector<QString> seen;
  ASSERT_TRUE(Open([&](TfGoTo* d) {
    d->cbHex->setChecked(true);
    d->edPosition->clear();
    QTest::keyClicks(d->edPosition, "ff");
    d->UpdatePosition();
    seen.push_back(QString::number(d->Position()));
    // Each switch of base writes the text anew from the position: the typed ff is 255 and returns
    // as FF, in capitals, which shows that it was rendered and not kept.
    d->cbHex->setChecked(false);
    seen.push_back(d->edPosition->text());
    d->cbHex->setChecked(true);
    seen.push_back(d->edPosition->text());
    d->btnGo->click();
  }));
  EXPECT_EQ(seen, (std::vector<QString>{"255", "255", "FF"}));
  EXPECT_EQ(pos, 255);
}

TEST_F(GoToDialogTest, TheOffsetGroupReadsAsWords) {
  QString group, title;
  Open([&](TfGoTo* d) {
    if (auto* g = d->findChild<QGroupBox*>()) group = g->title();
    title = d->windowTitle();
    d->btnCancel->click();
  });
  EXPECT_EQ(group, title);
  EXPECT_EQ(group, QStringLiteral("Go to"));
}

TEST_F(GoToDialogTest, MinusInHexTurnsRedAndGoWaits) {
  bool red = false, stillOpen = false;
  EXPECT_FALSE(Open([&](TfGoTo* d) {
    d->cbHex->setChecked(true);
    d->edPosition->clear();
    QTest::keyClicks(d->edPosition, "-1");
    d->UpdatePosition();
    red = d->PositionError() &&
          d->edPosition->palette().color(QPalette::Text) == QColor::fromRgba(0xFFFF0000);
    // Go must not close the dialog while the text is in error, so Cancel is what ends this opening
    // and makes Open return false.
    d->btnGo->click();
    stillOpen = d->isVisible();
    d->btnCancel->click();
  }));
  EXPECT_TRUE(red);
  EXPECT_TRUE(stillOpen);
}

TEST_F(GoToDialogTest, ArrowKeysStepByOneOrByTheBase) {
  struct Case {
    bool hex;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int64_t want;
  } cases[] = {{false, Qt::Key_Up, Qt::NoModifier, 101},    {false, Qt::Key_Up, Qt::ControlModifier, 110},
               {true, Qt::Key_Up, Qt::ControlModifier, 116}, {false, Qt::Key_Down, Qt::NoModifier, 99},
               {true, Qt::Key_Down, Qt::ControlModifier, 84}};
  for (const Case& c : cases) {
    ResetGoToMemory();
    ASSERT_TRUE(Open([&](TfGoTo* d) {
      d->cbHex->setChecked(c.hex);
      // From 100 the Ctrl step gives 110 in decimal, and 116 or 84 in hex.
      d->SetPosition(100);
      QTest::keyClick(d->edPosition, c.key, c.mods);
      d->btnGo->click();
    }));
    EXPECT_EQ(pos, c.want) << c.hex << " " << c.key;
  }
}

TEST_F(GoToDialogTest, EmptyIsZeroAndForeignCharactersAreSwallowed) {
  QString afterTyping;
  ASSERT_TRUE(Open([&](TfGoTo* d) {
    // A start other than zero, so that the final 0 has to come from the cleared field.
    d->SetPosition(55);
    d->edPosition->clear();
    QTest::keyClicks(d->edPosition, "1x2");
    afterTyping = d->edPosition->text();
    d->edPosition->clear();
    d->UpdatePosition();
    d->btnGo->click();
  }));
  EXPECT_EQ(afterTyping, QStringLiteral("12"));
  EXPECT_EQ(pos, 0);
}

TEST_F(GoToDialogTest, CancelKeepsTheLastGoAndASecondCallIsRefused) {
  ASSERT_TRUE(Open([&](TfGoTo* d) {
    d->cbHex->setChecked(true);
    d->SetPosition(42);
    d->cmbBytes->setCurrentIndex(1);
    d->rbRelative->setChecked(true);
    d->btnGo->click();
  }));
  EXPECT_EQ(type, gtSector);
  EXPECT_EQ(offset, gotRelative);
  bool second = true;
  EXPECT_FALSE(Open([&](TfGoTo* d) {
    int64_t p2 = 0;
    TGotoType t2;
    TGotoOffsetType o2;
    second = ShowGoToDialog(p2, t2, o2);
    // Had Cancel stored this, the third opening would show 63, hex for 99, instead of 2A, hex for
    // 42.
    d->SetPosition(99);
    d->btnCancel->click();
  }));
  EXPECT_FALSE(second);
  QString text;
  bool hex = false, relative = false;
  int index = -1;
  EXPECT_TRUE(Open([&](TfGoTo* d) {
    text = d->edPosition->text();
    hex = d->cbHex->isChecked();
    relative = d->rbRelative->isChecked();
    index = d->cmbBytes->currentIndex();
    d->btnGo->click();
  }));
  EXPECT_EQ(text, QStringLiteral("2A"));
  EXPECT_TRUE(hex);
  EXPECT_TRUE(relative);
  EXPECT_EQ(index, 1);
}

}  // namespace

}  // namespace qmt_goto_dialog_test
