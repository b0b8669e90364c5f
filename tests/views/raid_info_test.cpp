// The RAID disk options dialog: units turn the shown numbers into bytes, a
// box that does not hold a number turns red (the offset box holds OK back),
// Reset gives the whole drive, the warning shows a member past the drive's
// end, and only one dialog opens at a time. Driven through the real modal
// dialog on the offscreen platform, and through the properties window.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <limits>

#include "raid/e_uRaid.h"
#include <gtest/gtest.h>
#include "tests/views/properties_testkit.h"
#include "views/uFileView.h"
#include "views/uRaidInfo.h"

namespace qmt_raid_info_test {

namespace {

// These two constants are repeated in the fixture's drive, 1000 sectors of 4096 bytes, so the
// second one, 4096000, is that drive's full size in bytes.
constexpr int64_t kSectors = 1000;
constexpr int64_t kDiskBytes = kSectors * 4096;
const int64_t kMax = std::numeric_limits<int64_t>::max();

// Checks the dialog's helper functions on their own, without opening a window, so a wrong factor
// or limit shows here before it shows as a wrong total in the dialog cases.
TEST(RaidInfoArithmetic, UnitsParsingAndLimits) {
  struct Unit {
    int item;
    int32_t bps;
    int64_t factor;
  };
  // Item 5 is the sector unit: it takes the drive's own sector size, and 512 when that size is 0.
  // An item outside the list, here 9, counts as plain bytes.
  for (const Unit& u : std::vector<Unit>{{0, 4096, 1}, {1, 4096, 1024}, {2, 4096, 1048576},
                                         {3, 512, int64_t{1} << 30}, {4, 512, int64_t{1} << 40},
                                         {5, 4096, 4096}, {5, 0, 512}, {9, 4096, 1}})
    EXPECT_EQ(RaidInfoUnitFactor(u.item, u.bps), u.factor) << u.item << " " << u.bps;

  // Bytes past 64 bits stay at the largest value.
  EXPECT_EQ(RaidInfoToBytes(10, 4096), 40960);
  // The largest value divided by 1024, plus 1, is 2^53, and 2^53 * 1024 is 2^63, exactly one more
  // than 64 signed bits can hold.
  EXPECT_EQ(RaidInfoToBytes(kMax / 1024 + 1, 1024), kMax);
  EXPECT_EQ(RaidInfoToBytes(9000000, int64_t{1} << 40), kMax);

  struct Parse {
    const char* text;
    bool ok;
    int64_t value;
  };
  // Blank text is accepted as 0 and blanks around a number are dropped. A number one above the
  // largest value is refused, not cut down to it.
  for (const Parse& p : std::vector<Parse>{{"", true, 0},
                                           {"   ", true, 0},
                                           {" 42 ", true, 42},
                                           {"9223372036854775807", true, kMax},
                                           {"9223372036854775808", false, 0},
                                           {"12x", false, 0},
                                           {"1.5", false, 0},
                                           {"0x10", false, 0}}) {
    // Starting from -7 proves that accepted blank text really writes its 0. After a refusal the
    // value is not looked at.
    int64_t v = -7;
    EXPECT_EQ(RaidInfoParse(QString::fromUtf8(p.text), v), p.ok) << p.text;
    if (p.ok) {
      EXPECT_EQ(v, p.value) << p.text;
    }
  }
  for (QChar c : QStringLiteral("0123456789")) EXPECT_TRUE(RaidInfoAcceptsChar(c));
  // The minus sign is refused with the letters, so a negative number cannot be typed.
  for (QChar c : QStringLiteral("a-+ .,x")) EXPECT_FALSE(RaidInfoAcceptsChar(c)) << QString(c).toStdString();

  // The arguments are offset, size and the drive's size: Reset has something to do as soon as the
  // offset is not 0 or the size differs from the drive's.
  EXPECT_FALSE(RaidInfoResetEnabled(0, kDiskBytes, kDiskBytes));
  EXPECT_TRUE(RaidInfoResetEnabled(1, kDiskBytes, kDiskBytes));
  EXPECT_FALSE(RaidInfoAttention(true, 0, kDiskBytes, kDiskBytes));
  EXPECT_TRUE(RaidInfoAttention(true, 1, kDiskBytes, kDiskBytes));
  // Added as plain 64-bit numbers the two largest values would come out negative and look as if
  // they fit, so the check has to survive that.
  EXPECT_TRUE(RaidInfoAttention(true, kMax, kMax, kDiskBytes));  // the sum wraps
  // Without a valid drive there is no end to compare with, so the warning stays off even though
  // the member reaches past 0.
  EXPECT_FALSE(RaidInfoAttention(false, 1, kDiskBytes, 0));
}

// Registers one drive per test, described by its sector numbers. The path names no real file, and
// disk stays -1 until SetUp has stored the number AddDrive returns.
class RaidInfoDialogTest : public propstest::PropertiesTest {
 protected:
  void SetUp() override {
    PropertiesTest::SetUp();
    TDriveInfo d;
    d.Drive = "/nonexistent/member.img";
    d.BytesPerSector = 4096;
    d.SectorsCount = kSectors;
    disk = AddDrive(d);
  }
  int32_t disk = -1;
};

// Selecting the old text first makes the keys replace it instead of adding to it. The text arrives
// as key presses and so passes the box's filter, while setText in the cases below goes round it.
void Type(QLineEdit* box, const QString& text) {
  box->setFocus();
  box->selectAll();
  QTest::keyClicks(box, text);
}

// Each row opens the dialog with its own offset and size, acts on it from inside the modal loop,
// closes it and compares what the caller's two variables hold afterwards.
TEST_F(RaidInfoDialogTest, EdgeCases) {
  struct Case {
    const char* name;
    bool validDrive;
    int64_t offset, size;
    std::function<void(TfRaidInfo&)> act;  // while the dialog is open
    bool pressOk;                          // OK (then Cancel if still open), else Cancel
    bool result;
    int64_t wantOffset, wantSize;
  };
  const std::vector<Case> cases = {
      {"the whole disk at 0: Reset off, no warning", true, 0, kDiskBytes,
       [](TfRaidInfo& d) {
         EXPECT_FALSE(d.btnReset->isEnabled());
         EXPECT_TRUE(d.lblAttention->isHidden());
         EXPECT_EQ(d.cmbOffsetType->currentIndex(), 0);
         EXPECT_EQ(d.cmbSizeType->currentIndex(), 0);
         // The offset box starts with the focus and its text selected, so the first digit typed
         // replaces the 0.
         EXPECT_EQ(d.focusWidget(), d.edOffset);
         EXPECT_EQ(d.edOffset->selectedText(), "0");
       },
       true, true, 0, kDiskBytes},
      {"1 in Mb is 1048576 bytes", true, 0, kDiskBytes,
       [](TfRaidInfo& d) {
         d.cmbOffsetType->setCurrentIndex(2);
         Type(d.edOffset, "1");
       },
       true, true, 1048576, kDiskBytes},
      {"10 sectors of 4096 bytes are 40960", true, 0, kDiskBytes,
       [](TfRaidInfo& d) {
         d.cmbOffsetType->setCurrentIndex(5);
         Type(d.edOffset, "10");
       },
       true, true, 40960, kDiskBytes},
      {"a unit keeps the shown number", true, 0, 3,
       [](TfRaidInfo& d) {
         // Changing the unit leaves the text alone and gives it a new meaning: 3 bytes become 3
         // Kb, which is 3 * 1024 = 3072.
         d.cmbSizeType->setCurrentIndex(1);
         EXPECT_EQ(d.edSize->text(), "3");
       },
       true, true, 0, 3072},
      {"1 byte in with the full size warns", true, 1, kDiskBytes,
       [](TfRaidInfo& d) {
         // Run under Xvfb with QT_QPA_PLATFORM=xcb to look at the dialog.
         if (qEnvironmentVariableIsSet("QM_SCREENSHOT_DIR"))
           d.grab().save(qEnvironmentVariable("QM_SCREENSHOT_DIR") + "/raid_disk_options.png");
         // Offset 1 plus 4096000 bytes ends one byte past the drive. The warning only informs: OK
         // still hands the values back.
         EXPECT_TRUE(d.lblAttention->isVisible());
         EXPECT_TRUE(d.btnReset->isEnabled());
       },
       true, true, 1, kDiskBytes},
      {"Reset gives the whole disk in bytes", true, 7, 9,
       [](TfRaidInfo& d) {
         // Both units are moved away from bytes first. If Reset left them there, the size shown in
         // bytes would be multiplied by the sector size.
         d.cmbOffsetType->setCurrentIndex(3);
         d.cmbSizeType->setCurrentIndex(5);
         d.btnReset->click();
         EXPECT_EQ(d.cmbOffsetType->currentIndex(), 0);
         EXPECT_EQ(d.cmbSizeType->currentIndex(), 0);
         EXPECT_EQ(d.edOffset->text(), "0");
         EXPECT_EQ(d.edSize->text(), QString::number(kDiskBytes));
         EXPECT_FALSE(d.btnReset->isEnabled());
       },
       true, true, 0, kDiskBytes},
      {"letters typed into either box are ignored", true, 0, kDiskBytes,
       [](TfRaidInfo& d) {
         Type(d.edOffset, "1a2-b3");
         EXPECT_EQ(d.edOffset->text(), "123");
         Type(d.edSize, "x5y");
         EXPECT_EQ(d.edSize->text(), "5");
       },
       true, true, 123, 5},
      {"a pasted non-number turns the offset red and holds OK back until emptied", true, 512, kDiskBytes,
       [](TfRaidInfo& d) {
         // setText stands in for a paste, since it brings in text that the key filter would have
         // stopped.
         d.edOffset->setText("12x");
         EXPECT_TRUE(d.Error());
         EXPECT_EQ(d.edOffset->palette().color(QPalette::Text), QColor::fromRgba(0xFFFF0000));
         // With the offset in error OK must do nothing, so the dialog is still visible and still
         // the current one.
         d.btnOk->click();
         EXPECT_TRUE(d.isVisible());
         EXPECT_EQ(RaidInfoDialog(), &d);
         // An empty box counts as 0, which clears the error. OK then returns 0 in place of the
         // starting 512.
         d.edOffset->setText("");
         EXPECT_FALSE(d.Error());
         EXPECT_NE(d.edOffset->palette().color(QPalette::Text), QColor::fromRgba(0xFFFF0000));
       },
       true, true, 0, kDiskBytes},
      {"a size that is no number turns red and keeps the last valid size", true, 0, 100,
       [](TfRaidInfo& d) {
         d.edSize->setText("abc");
         EXPECT_EQ(d.edSize->palette().color(QPalette::Text), QColor::fromRgba(0xFFFF0000));
         // Error speaks for the offset alone. A bad size does not hold OK back, and the size of
         // 100 given at the start is what comes back.
         EXPECT_FALSE(d.Error());
       },
       true, true, 0, 100},
      {"Up and Down step the shown value by one", true, 5, 10,
       [](TfRaidInfo& d) {
         d.edOffset->setFocus();
         // The offset goes 5, 6, 5, 4 and the size goes from 10 to 11, which are the values the
         // row expects.
         QTest::keyClick(d.edOffset, Qt::Key_Up);
         EXPECT_EQ(d.edOffset->text(), "6");
         QTest::keyClick(d.edOffset, Qt::Key_Down);
         QTest::keyClick(d.edOffset, Qt::Key_Down);
         d.edSize->setFocus();
         QTest::keyClick(d.edSize, Qt::Key_Up);
       },
       true, true, 4, 11},
      {"an invalid drive disables the offset, counts size 0 and 512-byte sectors", false, 0, 0,
       [](TfRaidInfo& d) {
         EXPECT_FALSE(d.edOffset->isEnabled());
         EXPECT_FALSE(d.cmbOffsetType->isEnabled());
         EXPECT_FALSE(d.lblOffset->isEnabled());
         EXPECT_FALSE(d.btnReset->isEnabled());  // offset 0, size 0 = the drive's 0
         // With no drive to ask, a sector counts as 512 bytes, so 3 sectors give 1536. That
         // differs from the drive's size of 0 and turns Reset on.
         d.cmbSizeType->setCurrentIndex(5);
         Type(d.edSize, "3");
         EXPECT_TRUE(d.lblAttention->isHidden());
         EXPECT_TRUE(d.btnReset->isEnabled());
       },
       true, true, 0, 1536},
      {"Cancel hands nothing back", true, 0, kDiskBytes, [](TfRaidInfo& d) { Type(d.edOffset, "99"); }, false,
       false, 0, kDiskBytes},
      {"a second call while one is open returns False", true, 0, kDiskBytes,
       [](TfRaidInfo& d) {
         // The refused call must leave both variables as they were, so 5 and 6 are values it could
         // not have produced by accident.
         int64_t o = 5, s = 6;
         EXPECT_FALSE(ShowRaidDiskOptions(0, o, s));
         EXPECT_EQ(o, 5);
         EXPECT_EQ(s, 6);
         EXPECT_EQ(RaidInfoDialog(), &d);
       },
       false, false, 0, kDiskBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ran = false;
    // ShowRaidDiskOptions blocks until the dialog closes, so the work is queued first and runs
    // once the modal loop spins. If no dialog is open then, ran stays false and the case fails.
    QTimer::singleShot(0, [&] {
      TfRaidInfo* d = RaidInfoDialog();
      if (!d) return;
      ran = true;
      c.act(*d);
      if (c.pressOk) d->btnOk->click();
      // Closes a dialog that OK did not close. Otherwise the modal loop would go on and the test
      // would hang.
      if (d->isVisible()) d->btnCancel->click();
    });
    int64_t offset = c.offset, size = c.size;
    // Drive number 7 stands for the invalid drive, as the fixture registers a single one.
    EXPECT_EQ(ShowRaidDiskOptions(c.validDrive ? disk : 7, offset, size), c.result);
    EXPECT_TRUE(ran);
    EXPECT_EQ(offset, c.wantOffset);
    EXPECT_EQ(size, c.wantSize);
    // The pointer must be empty again, or the next row would be refused as a second dialog.
    EXPECT_EQ(RaidInfoDialog(), nullptr);
  }
}

// Follows an edit from the properties window through the hook into the dialog and back into the
// window's list of members.
TEST_F(RaidInfoDialogTest, PropertiesWindowEditsTheSelectedMember) {
  // This member has 512-byte sectors while the first has 4096, so a conversion with the wrong
  // drive's sector size gives a different offset.
  TDriveInfo member;
  member.Drive = "/nonexistent/second.img";
  member.BytesPerSector = 512;
  member.SectorsCount = 65536;
  const int32_t second = AddDrive(member);
  TRaidInfo info;
  TRaid::ClearInfo(info);
  info.RaidType = rt0;
  info.BlockSize = 65536;
  info.DisksInGroup = 2;
  info.Disks = {{false, disk, 0, kDiskBytes}, {false, second, 0, 65536 * 512}};
  TDriveInfo set = TRaid::GetRaidPhysical(info);
  set.DriveTypes = {dtPhysical, dtRaid};
  const int32_t r = AddDrive(set);
  // The shell's link from the window's Edit to this dialog.
  SetPropertiesRaidDiskHook(ShowRaidDiskOptions);
  auto w = Open(ForDrive(Drive(r)));
  w->fvRaidDrives->SetSelectedItems({1});
  ASSERT_TRUE(w->actRaidEdit->isEnabled());
  // The start value is no drive number, so a dialog that did not open fails the comparison below.
  int32_t shownFor = -2;
  QTimer::singleShot(0, [&] {
    TfRaidInfo* d = RaidInfoDialog();
    if (!d) return;
    shownFor = d->DriveNumber();
    d->cmbOffsetType->setCurrentIndex(5);
    Type(d->edOffset, "2048");
    d->btnOk->click();
  });
  w->actRaidEditExecute();
  EXPECT_EQ(shownFor, second);
  // 2048 sectors of this member's 512 bytes are 1048576. Its size and the other member's offset
  // must stay as they were.
  EXPECT_EQ(w->RaidDisks()[1].Offset, 2048 * 512);
  EXPECT_EQ(w->RaidDisks()[1].Size, 65536 * 512);
  EXPECT_EQ(w->RaidDisks()[0].Offset, 0);
}

}  // namespace

}  // namespace qmt_raid_info_test
