// The filter panel: the test over a table of choices and files (sizes at the
// class edges, KB bounds, dimensions, dates around today, masks), and the
// panel's controls as the test reads them.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "engine/e_uFiles.h"
#include "engine/e_uServices.h"
#include "kit/uLanguage.h"
#include "kit/uControls.h"
#include "shell/uMasterFilter.h"

namespace qmt_filter_panel_test {

namespace {

// A fixed present moment: 2024-06-15 12:00 (day 45458 and a half).
constexpr TDateTime kNow = 45458.5;

// One row of the table: `choice` and `file` go to FilterPasses together with kNow, and `passes` is
// the answer expected. The rows of kCases fill the members by position, so a member added anywhere
// but at the end shifts every row.
struct Case {
  const char* what;
  TFilterChoice choice;
  TFilterFile file;
  bool passes;
};

// The text goes in as typed, because turning it into a number is part of what the rows test. The
// defaults mean "at least 0"; the class rows such as skSmall leave them alone, and small still
// drops 102401 bytes, so compare and text have no say there.
TFilterChoice Size(int kind, int compare = fcNoLess, const char* text = "0") {
  TFilterChoice c;
  c.SizeKind = kind;
  c.SizeCompare = compare;
  c.SizeText = QString::fromLatin1(text);
  return c;
}

// Sets the size alone. Everything else keeps the defaults of TFilterFile, so a size row that
// expects true also relies on a default choice letting such a file through.
TFilterFile Bytes(int64_t size) {
  TFilterFile f;
  f.Size = size;
  return f;
}

// Both sides share one comparison. Height "0" is free, so by default the width alone decides; the
// height row passes width "0" for the same reason the other way round.
TFilterChoice Dim(int compare, const char* width, const char* height = "0") {
  TFilterChoice c;
  c.DimensionsSpecified = true;
  c.WidthCompare = compare;
  c.WidthText = QString::fromLatin1(width);
  c.HeightCompare = compare;
  c.HeightText = QString::fromLatin1(height);
  return c;
}

// The flag is set along with the numbers. The row with a bare TFilterFile{} leaves it at its
// default and passes "at least 800", which a picture 640 wide does not.
TFilterFile Picture(int32_t w, int32_t h) {
  TFilterFile f;
  f.HasDimensions = true;
  f.Width = w;
  f.Height = h;
  return f;
}

TFilterChoice Date(int period, int kind = dkCreated) {
  TFilterChoice c;
  c.DateSpecified = true;
  c.Period = period;
  c.DateKind = kind;
  return c;
}

// The modified time defaults to 0, far outside every period around kNow. The row for dkModified
// puts the two apart, created 400 days back and modified 1 day back, so it passes only when the
// modified time is the one read.
TFilterFile Dated(TDateTime created, bool carved = false, TDateTime modified = 0) {
  TFilterFile f;
  f.Created = created;
  f.Modified = modified;
  f.Carved = carved;
  return f;
}

// The mask is handed on in the case it was written in: the rows "JPG" against "img_001.jpg" and
// "*.jpg" against "IMG_001.JPG" need the test itself to level the case of both.
TFilterChoice Mask(const char* mask) {
  TFilterChoice c;
  c.TypeKind = tkMask;
  c.Mask = QString::fromLatin1(mask);
  return c;
}

// The mask rows leave the group at -1 and the rows for chosen types set it, so the name decides in
// the former and the group in the latter.
TFilterFile Named(const char* name, int group = -1) {
  TFilterFile f;
  f.Name = name;
  f.Group = group;
  return f;
}

TFilterChoice Main(bool existing, bool deleted) {
  TFilterChoice c;
  c.Existing = existing;
  c.Deleted = deleted;
  return c;
}

TFilterFile Status(bool deleted, bool carved = false) {
  TFilterFile f;
  f.Deleted = deleted;
  f.Carved = carved;
  return f;
}

// `shown` overrules the two ticks. With it false, even Content(false, false, false) lets a carved
// file through; with it true, a carved file needs contentAware and a file that is not carved needs
// other.
TFilterChoice Content(bool shown, bool contentAware, bool other) {
  TFilterChoice c;
  c.ContentAwareShown = shown;
  c.ContentAware = contentAware;
  c.Other = other;
  return c;
}

// Images stands for group 0 and RAW for group 1 in the rows. A file of group 5 passes with both
// unticked, so these ticks narrow their own groups only.
TFilterChoice Types(bool images, bool raw) {
  TFilterChoice c;
  c.TypeKind = tkChosen;
  c.Images = images;
  c.RAW = raw;
  return c;
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class FilterTable : public ::testing::TestWithParam<Case> {};

// The present moment is an argument, so the date rows give the same answer on whatever day the
// tests run.
TEST_P(FilterTable, DecidesAsTheChoicesSay) {
  const Case& c = GetParam();
  EXPECT_EQ(FilterPasses(c.choice, c.file, kNow), c.passes) << c.what;
}

// Worked numbers: 50 KB is 50 * 1024 = 51200 bytes. The huge KB times 1024 would wrap to -1024 in
// 64 bits, and "at least -1024" would wrongly keep the file. For dates the file's time is cut to
// its day and kNow is not: 6.4 days back is 45452.1, cut to 45452, 6.5 days before 45458.5 and
// inside the week; 6.9 days back is cut to 45451, 7.5 days before, and outside. Ahead, 3 days
// becomes 45461, only 2.5 days away.
const Case kCases[] = {
    // Size classes meet at 100 KiB and 1 MiB: each edge belongs to both sides.
    {"small keeps 102400", Size(skSmall), Bytes(102400), true},
    {"small drops 102401", Size(skSmall), Bytes(102401), false},
    {"not big keeps 102400", Size(skNotBig), Bytes(102400), true},
    {"not big drops 102399", Size(skNotBig), Bytes(102399), false},
    {"not big keeps 1048576", Size(skNotBig), Bytes(1048576), true},
    {"not big drops 1048577", Size(skNotBig), Bytes(1048577), false},
    {"big keeps 1048576", Size(skBig), Bytes(1048576), true},
    {"big drops 1048575", Size(skBig), Bytes(1048575), false},
    {"any size keeps an empty file", Size(skAny), Bytes(0), true},
    // Specified sizes are KB of 1024 bytes.
    {"at least 50 KB keeps 51200", Size(skSpecified, fcNoLess, "50"), Bytes(51200), true},
    {"at least 50 KB keeps more", Size(skSpecified, fcNoLess, " 50 "), Bytes(900000), true},
    {"at least 50 KB drops 51199", Size(skSpecified, fcNoLess, "50"), Bytes(51199), false},
    {"at most 50 KB drops 51201", Size(skSpecified, fcNoMore, "50"), Bytes(51201), false},
    {"only 50 KB keeps exactly 51200", Size(skSpecified, fcOnly, "50"), Bytes(51200), true},
    {"only 50 KB drops 51201", Size(skSpecified, fcOnly, "50"), Bytes(51201), false},
    {"letters test no size", Size(skSpecified, fcOnly, "abc"), Bytes(7), true},
    {"an empty edit tests no size", Size(skSpecified, fcNoLess, ""), Bytes(7), true},
    {"a negative KB counts as 0", Size(skSpecified, fcNoMore, "-5"), Bytes(1), false},
    {"a huge KB does not wrap below the file", Size(skSpecified, fcNoLess, "9223372036854775807"),
     Bytes(5000000), false},
    // Dimensions: 0 or an empty edit leaves that side free.
    {"width 0 restricts nothing", Dim(fcOnly, "0"), Picture(640, 480), true},
    {"empty width restricts nothing", Dim(fcNoLess, ""), Picture(1, 1), true},
    {"width at least 800 drops 640", Dim(fcNoLess, "800"), Picture(640, 480), false},
    {"width at most 800 keeps 640", Dim(fcNoMore, "800"), Picture(640, 480), true},
    {"width only 640 keeps 640", Dim(fcOnly, "640"), Picture(640, 480), true},
    {"height only 480 drops 481", Dim(fcOnly, "0", "480"), Picture(640, 481), false},
    {"a file without a size skips the test", Dim(fcNoLess, "800"), TFilterFile{}, true},
    // Dates are cut to the day and compared both ways.
    {"created yesterday is in the last week", Date(fpLastWeek), Dated(kNow - 1), true},
    {"six days back is in the week", Date(fpLastWeek), Dated(kNow - 6.4), true},
    {"6.9 days back starts its day 7.5 days back", Date(fpLastWeek), Dated(kNow - 6.9), false},
    {"a full week back is not", Date(fpLastWeek), Dated(kNow - 7.0), false},
    {"three days ahead passes the week", Date(fpLastWeek), Dated(kNow + 3), true},
    {"ten days ahead does not", Date(fpLastWeek), Dated(kNow + 10), false},
    {"29 days back is in the month", Date(fpLastMonth), Dated(kNow - 29), true},
    {"31 days back is not", Date(fpLastMonth), Dated(kNow - 31), false},
    {"300 days back is in the year", Date(fpLastYear), Dated(kNow - 300), true},
    {"366 days back is not", Date(fpLastYear), Dated(kNow - 366), false},
    {"the modified time is taken when asked", Date(fpLastWeek, dkModified), Dated(kNow - 400, false, kNow - 1),
     true},
    {"carved files have no dates: never in a week", Date(fpLastWeek), Dated(kNow, true), false},
    {"carved files have no dates: never in a year", Date(fpLastYear), Dated(kNow, true), false},
    {"a time that no calendar holds fails", Date(fpLastYear), Dated(1e300), false},
    // Masks: both sides lower-cased; a plain text is found anywhere in the name.
    {"jpg is found inside the name", Mask("jpg"), Named("holiday.jpg.bak"), true},
    {"JPG matches a lower-case name", Mask("JPG"), Named("img_001.jpg"), true},
    {"a mask matches upper-case names", Mask("*.jpg"), Named("IMG_001.JPG"), true},
    {"*.png drops a jpg", Mask("*.png"), Named("img.jpg"), false},
    {"? is one character", Mask("img_?.jpg"), Named("img_7.jpg"), true},
    {"? is not two", Mask("img_?.jpg"), Named("img_77.jpg"), false},
    {"a set matches its range", Mask("dsc[0-4]*"), Named("dsc3.nef"), true},
    {"a negated set drops its range", Mask("dsc[!0-4]*"), Named("dsc3.nef"), false},
    {"*.* is every name, pointless ones too", Mask("*.*"), Named("README"), true},
    // Main and content-aware groups.
    {"deleted files hidden", Main(true, false), Status(true), false},
    {"existing files hidden", Main(false, true), Status(false), false},
    {"carved files hidden while the group shows", Content(true, false, true), Status(false, true), false},
    {"other files hidden while the group shows", Content(true, true, false), Status(false, false), false},
    {"a hidden group has no effect", Content(false, false, false), Status(false, true), true},
    // Chosen types by the analysis options' groups.
    {"images unticked drops group 0", Types(false, true), Named("a.jpg", 0), false},
    {"RAW unticked drops group 1", Types(true, false), Named("a.cr2", 1), false},
    {"other groups always pass", Types(false, false), Named("a.xyz", 5), true},
};

// Makes one test per row, numbered by its place in the table, so a row put in the middle renumbers
// those after it. The text in `what` is the steadier way to name a failure.
INSTANTIATE_TEST_SUITE_P(Cases, FilterTable, ::testing::ValuesIn(kCases));

// ---- the panel ------------------------------------------------------------------

struct Panel : ::testing::Test {
  // Leaves two files for the tests to ask about by number: 0 is carved, 1 is plain. The same
  // record is added twice, so both have 2000 bytes and differ only in name and aDeepAnalyse.
  void SetUp() override {
    ClearTexts();
    ASSERT_TRUE(LoadFormTexts(QStringLiteral(QM_SOURCE_DIR "/resources/Language/"), "English"));
    TFile f;
    TFiles::ClearInfo(f.FileInfo, 0);
    f.FileInfo.strName = "carved.jpg";
    f.FileInfo.aSize = 2000;
    f.FileInfo.aDeepAnalyse = true;
    services.files().List.push_back(f);
    f.FileInfo.strName = "plain.jpg";
    f.FileInfo.aDeepAnalyse = false;
    services.files().List.push_back(f);
    // Gives the panel the same fixed moment as the table, in place of the real clock.
    panel.Now = [] { return kNow; };
  }
  // Declared before the panel, so it is built first and destroyed last. The panel is handed no
  // reference to it, yet its answers by file number come from this list.
  TEngineServices services;
  TfrmFilter panel;
};

TEST_F(Panel, ContentAwareGroupOnlyAfterAFullAnalysis) {
  panel.PrepareInfo(false);
  // The tick is cleared after each PrepareInfo, here and below, so the result does not hang on
  // what PrepareInfo does to the box.
  panel.cbContentAware->setChecked(false);
  // isHidden rather than isVisible: the panel is never shown, so isVisible would be false for
  // every control in it, whatever its group does.
  EXPECT_TRUE(panel.expContentAware->isHidden());
  EXPECT_TRUE(panel.CanFileBeFiltered(0, false)) << "a hidden group filters nothing";
  panel.PrepareInfo(true);
  panel.cbContentAware->setChecked(false);
  EXPECT_FALSE(panel.expContentAware->isHidden());
  EXPECT_FALSE(panel.CanFileBeFiltered(0, false));
  EXPECT_TRUE(panel.CanFileBeFiltered(1, false));
}

TEST_F(Panel, WrongNumbersAndTheDeletedFlagOfTheCaller) {
  panel.PrepareInfo(false);
  EXPECT_FALSE(panel.CanFileBeFiltered(-1, false));
  // Two files make 0 and 1 the valid numbers, so 2 is the first one past the end.
  EXPECT_FALSE(panel.CanFileBeFiltered(2, false));
  panel.cbDeleted->setChecked(false);
  // The caller says the file counts as deleted (its folder is).
  EXPECT_FALSE(panel.CanFileBeFiltered(1, true));
  // The same file and the same ticks as the line before; only the caller's flag differs, so that
  // flag alone turned the file away.
  EXPECT_TRUE(panel.CanFileBeFiltered(1, false));
}

TEST_F(Panel, ControlsBecomeTheChoice) {
  panel.PrepareInfo(true);
  panel.rbSizeSpecify->setChecked(true);
  // The enumerators serve as item indexes here and for cmbDateKind below. Reordering the items of
  // a box or the values of its enum would make the panel apply another choice than the one on
  // screen.
  panel.cmbSize->setCurrentIndex(fcOnly);
  panel.edSize->setText("2");
  panel.rbDateSpecify->setChecked(true);
  panel.cmbDateKind->setCurrentIndex(dkAccessed);
  panel.rbLastMonth->setChecked(true);
  panel.rbTypeMask->setChecked(true);
  panel.edMask->setText("*.JPG");
  const TFilterChoice c = panel.Choice();
  EXPECT_EQ(c.SizeKind, skSpecified);
  EXPECT_EQ(c.SizeCompare, fcOnly);
  EXPECT_EQ(c.SizeText, "2");
  EXPECT_TRUE(c.DateSpecified);
  EXPECT_EQ(c.DateKind, dkAccessed);
  EXPECT_EQ(c.Period, fpLastMonth);
  EXPECT_EQ(c.TypeKind, tkMask);
  EXPECT_TRUE(c.ContentAwareShown);
  // The size box's third item is the equality test.
  EXPECT_EQ(panel.cmbSize->itemText(fcOnly), TextOf("MasterFilter", 18));
}

TEST_F(Panel, LookFollowsTheChoicesAndResetKeepsTheInnerValues) {
  bool filtered = false;
  int applied = 0, resets = 0;
  panel.OnGetIsFiltered = [&] { return filtered; };
  panel.OnApplyFilter = [&] {
    ++applied;
    // Acts as the owner of the panel would: once applied, the list counts as filtered. The reset
    // closure only counts its calls, so `filtered` stays true until the test clears it near the
    // end.
    filtered = true;
  };
  panel.OnResetFilter = [&] { ++resets; };
  panel.OnGetEnabledTypes = [](bool& images, bool& raw) {
    images = true;
    raw = false;
  };
  panel.PrepareInfo(false);
  EXPECT_FALSE(panel.btnReset->isEnabled());
  EXPECT_FALSE(panel.edSize->isEnabled());
  EXPECT_FALSE(panel.cbRAW->isChecked()) << "the analysis did not look for RAW files";

  panel.rbSizeSpecify->setChecked(true);
  panel.edSize->setText("64");
  EXPECT_TRUE(panel.edSize->isEnabled());
  EXPECT_TRUE(panel.expSize->Header()->font().bold());
  // Nothing is applied yet, `filtered` is still false: a choice off its default is enough to
  // enable the button.
  EXPECT_TRUE(panel.btnReset->isEnabled());
  panel.rbTypeChosen->setChecked(true);
  EXPECT_TRUE(panel.cbImages->isEnabled());
  EXPECT_FALSE(panel.cbRAW->isEnabled()) << "a group the analysis left out stays off";

  panel.btnApply->click();
  EXPECT_EQ(applied, 1);
  // click() does nothing on a disabled button, so the count below also shows that Reset was
  // enabled.
  panel.btnReset->click();
  EXPECT_EQ(resets, 1);
  panel.ResetToDefaults();
  EXPECT_TRUE(panel.rbSizeAny->isChecked());
  EXPECT_TRUE(panel.rbTypeAll->isChecked());
  EXPECT_EQ(panel.edSize->text(), "64") << "the inner values stay for the next time";
  EXPECT_FALSE(panel.expSize->Header()->font().bold());
  filtered = false;
  // The panel cannot notice that the closure's answer changed, so it has to be told to ask again.
  // Reset goes off when the choices are at their defaults and the list is not filtered.
  panel.UpdateLook();
  EXPECT_FALSE(panel.btnReset->isEnabled());
}

}  // namespace

}  // namespace qmt_filter_panel_test
