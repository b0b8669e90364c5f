// The disk range control: the arithmetic of a range kept as two fractions
// of the drive, its texts and reading in the user's number format, and the
// frame's behaviour towards the user (what is enabled, what may be typed,
// when it reports a change).
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QTest>

#include "engine/e_uLanguage.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "shell/uDiskSize.h"
#include "views/uPropertiesValues.h"
#include <gtest/gtest.h>

namespace qmt_disk_size_test {

namespace {

// Runs the body once under each locale; the default is put back after.
class LocaleScope {
 public:
  // The initialiser reads the current default through QLocale() before the body replaces it.
  // Reading it afterwards would save the new locale, and the destructor would restore nothing.
  explicit LocaleScope(const QLocale& l) : old_(QLocale()) { QLocale::setDefault(l); }
  ~LocaleScope() { QLocale::setDefault(old_); }

 private:
  QLocale old_;
};

// The two locales swap their separators: 1022.5 is written "1,022.5" in the first and "1.022,5" in
// the second, so code with a fixed separator fails under one of them.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kGerman(QLocale::German, QLocale::Germany);

// The german flag picks which column of expected texts a loop compares with.
struct TLocaleCase {
  const char* name;
  QLocale locale;
  bool german;
};
const TLocaleCase kLocales[] = {{"English", kEnglish, false}, {"German", kGerman, true}};

// Start and size are fractions of the drive. Moving the start keeps the end: {0.1, 0.5} ends at
// 0.6, so a start of 0.3 leaves a size of 0.3. Setting the size keeps the start unless the end
// would pass 1: at {0.8, 0.1} a size of 0.5 pulls the start back to 0.5. Out-of-range values are
// clamped, and NaN leaves both fractions as they were.
TEST(DiskRange, FractionsKeepTheirRules) {
  const struct {
    const char* name;
    TRangeFractions start;
    // True passes value to SetFrom, false to SetSize.
    bool setFrom;
    double value;
    double from, size;
  } cases[] = {
      {"a new start keeps the end", {0.1, 0.5}, true, 0.3, 0.3, 0.3},
      {"a start past the end leaves nothing", {0.1, 0.5}, true, 0.9, 0.9, 0.0},
      {"a start above 1 is the end of the drive", {0.0, 1.0}, true, 7.0, 1.0, 0.0},
      {"a negative start is the drive's start", {0.2, 0.2}, true, -1.0, 0.0, 0.4},
      {"a size pulls the start back to fit", {0.8, 0.1}, false, 0.5, 0.5, 0.5},
      {"a size above 1 is the whole drive", {0.3, 0.2}, false, 3.0, 0.0, 1.0},
      {"a negative size is nothing", {0.3, 0.2}, false, -0.5, 0.3, 0.0},
      {"no number changes nothing", {0.3, 0.2}, true, std::nan(""), 0.3, 0.2},
  };
  for (const auto& c : cases) {
    TRangeFractions r = c.start;
    if (c.setFrom) r.SetFrom(c.value);
    else r.SetSize(c.value);
    EXPECT_DOUBLE_EQ(r.From, c.from) << c.name;
    EXPECT_DOUBLE_EQ(r.Size, c.size) << c.name;
    // The sum of two rounded doubles may land a hair above 1, hence the tiny allowance.
    EXPECT_LE(r.From + r.Size, 1.0 + 1e-12) << c.name;
  }
}

// The range frame, the Properties window and the engine's captions write
// a number alike in one session (in the process's own locale, which names
// no thousands separator in C), and what Properties shows reads back.
TEST(DiskRange, OneWayOfWritingNumbersInASession) {
  QLocale::setDefault(QLocale::system());
  TDiskRange r;
  r.Unit = suSectors;
  // 999 and 1000 lie on either side of the first thousands separator; 4293918720 does not fit a
  // signed 32-bit integer.
  for (int64_t v : {int64_t{0}, int64_t{999}, int64_t{1000}, int64_t{98304}, int64_t{4293918720}}) {
    const std::string shown = FormatNumber(v);
    EXPECT_EQ(r.Format(static_cast<double>(v)).toStdString(), shown) << v;
    EXPECT_EQ(FormatThousands(v), shown) << v;
    // -1 is none of the values tried, so a parse that leaves its output untouched cannot pass the
    // comparison below.
    int64_t back = -1;
    EXPECT_TRUE(props::ParseNumberText(shown, props::ThousandsSeparator(), back)) << shown;
    EXPECT_EQ(back, v) << shown;
  }
}

TEST(DiskRange, TypedRangesUnderEnglishAndGermanNumbers) {
  enum TAction { aNone, aStart, aSize };
  const struct {
    const char* name;
    int64_t disk;  // bytes
    int32_t bps;
    TSizeUnit unit;
    // Presets are counted in sectors even when the row's unit is another one: 8 sectors of 4096
    // bytes show as "32,768" in bytes.
    int64_t presetFirst, presetCount;  // -1: the whole drive
    TAction action;
    const char* typedEn;
    const char* typedDe;
    const char* startEn;
    const char* startDe;
    const char* sizeEn;
    const char* sizeDe;
    // The range expected when the texts are read back, in sectors whatever the unit. In the first
    // row the drive is 1024 KB, or 2048 sectors; 1.5 KB is 3 sectors, which leaves 2045, shown as
    // 1,022.5 KB.
    int64_t first, count;
  } cases[] = {
      {"KB at 512-byte sectors, one and a half", 1 << 20, 512, suKB, -1, -1, aStart, "1.5", "1,5", "1.5", "1,5",
       "1,022.5", "1.022,5", 3, 2045},
      {"start 100 of 0..1000 keeps the end", 1000 * 512, 512, suSectors, -1, -1, aStart, "100", "100", "100", "100",
       "900", "900", 100, 900},
      {"a start past the end", 1000 * 512, 512, suSectors, -1, -1, aStart, "5000", "5000", "1,000", "1.000", "0", "0",
       1000, 0},
      {"a size above the drive, typed with a thousands separator", 1000 * 512, 512, suSectors, 100, 200, aSize,
       "5,000", "5.000", "0", "0", "1,000", "1.000", 0, 1000},
      {"a size of 0", 1000 * 512, 512, suSectors, 100, 200, aSize, "0", "0", "100", "100", "0", "0", 100, 0},
      {"a negative size", 1000 * 512, 512, suSectors, 100, 200, aSize, "-5", "-5", "100", "100", "0", "0", 100, 0},
      {"text that is no number changes nothing", 1000 * 512, 512, suSectors, 100, 200, aStart, "12x", "12x", "100",
       "100", "200", "200", 100, 200},
      {"GB with two decimals and thousands", 2000000000000, 512, suGB, -1, -1, aNone, "", "", "0", "0", "1,862.65",
       "1.862,65", 0, 3906250000},
      // 2044 MiB shows as "2" GB; read back it must still end on the drive.
      {"a rounded size never reaches past the end", 4186112LL * 512, 512, suGB, -1, -1, aNone, "", "", "0", "0", "2",
       "2", 0, 4186112},
      {"4096-byte sectors in sectors", 1000 * 4096, 4096, suSectors, 8, 100, aNone, "", "", "8", "8", "100", "100", 8,
       100},
      {"4096-byte sectors in bytes", 1000 * 4096, 4096, suBytes, 8, 100, aNone, "", "", "32,768", "32.768", "409,600",
       "409.600", 8, 100},
      // 3 MiB and three sectors: "3.00" loses its zeros, and the range is
      // what the edit shows.
      {"MB drops zero decimals and reads as shown", 3 * 1048576 + 512 * 3, 512, suMB, -1, -1, aNone, "", "", "0", "0",
       "3", "3", 0, 6144},
  };
  for (const auto& l : kLocales) {
    LocaleScope scope(l.locale);
    for (const auto& c : cases) {
      const std::string what = std::string(l.name) + ": " + c.name;
      TDiskRange r;
      // A range is held as fractions of the drive, so the drive's size and sector size have to be
      // known before a sector number can be turned into one.
      r.DiskSize = c.disk;
      r.BytesPerSector = c.bps;
      if (c.presetFirst >= 0) {
        // Start first, then count. With a start setter that keeps the end, the reverse order would
        // turn 100 and 200 into a count of 100.
        r.SetFirstSector(c.presetFirst);
        r.SetSectorsCount(c.presetCount);
      }
      r.Unit = c.unit;
      const QString typed = QString::fromUtf8(l.german ? c.typedDe : c.typedEn);
      if (c.action == aStart) r.TypeStart(typed);
      if (c.action == aSize) r.TypeSize(typed);
      // Both texts are taken after the typing, because changing one end of the range can rewrite
      // the other: a size of 5,000 on a drive of 1000 sectors also moves the start from 100 to 0.
      const QString start = r.StartText(), size = r.SizeText();
      EXPECT_EQ(start, QString::fromUtf8(l.german ? c.startDe : c.startEn)) << what;
      EXPECT_EQ(size, QString::fromUtf8(l.german ? c.sizeDe : c.sizeEn)) << what;
      EXPECT_EQ(r.FirstSectorOf(start), c.first) << what;
      // The count comes from the rounded texts, not from the stored fractions, and is held to the
      // drive. 3 MiB and three sectors shows as "3" and reads as 6144, not 6147; 1,862.65 GB is
      // slightly more than its drive holds and reads as exactly 3906250000.
      EXPECT_EQ(r.SectorsCountOf(start, size), c.count) << what;
      // What was typed reads as the range the texts show.
      double number = 0;
      // The row with "12x" is left out by Parse: the range there keeps its start of 100, while
      // reading that text by itself gives 0.
      if (c.action == aStart && r.Parse(typed, number)) {
        EXPECT_EQ(r.FirstSectorOf(typed), c.first) << what;
      }
    }
  }
}

// This filter looks at single characters and is stricter than the reading of a whole text: a minus
// sign is refused here, yet the table above passes "-5" to TypeSize and gets an empty range. Both
// '.' and ',' pass in both locales, since each is either the decimal or the thousands separator. A
// digit from another script is refused although Unicode classes it as a digit.
TEST(DiskRange, OnlyDigitsAndTheLocaleSeparatorsMayBeTyped) {
  const struct {
    QChar c;
    bool english, german;
  } cases[] = {
      {'7', true, true},   {'.', true, true},    {',', true, true},     {'a', false, false},
      {' ', false, false}, {'-', false, false},  {'e', false, false},   {QChar(0x0663), false, false},  // Arabic 3
  };
  for (const auto& c : cases) {
    {
      // The inner block ends the English scope before the German one begins, so each restores the
      // same default.
      LocaleScope scope(kEnglish);
      EXPECT_EQ(TDiskRange::IsAcceptedChar(c.c), c.english) << QString(c.c).toStdString();
    }
    LocaleScope scope(kGerman);
    EXPECT_EQ(TDiskRange::IsAcceptedChar(c.c), c.german) << QString(c.c).toStdString();
  }
  // A German thousands separator is taken and ignored; the comma is the decimal.
  LocaleScope scope(kGerman);
  TDiskRange r;
  // 2^40 bytes are 2^31 sectors of 512 bytes, so 1234567 lies well inside the drive and no
  // clamping hides a misread number. The blanks around the text are ignored.
  r.DiskSize = int64_t(1) << 40;
  r.Unit = suSectors;
  EXPECT_EQ(r.FirstSectorOf(QStringLiteral(" 1.234.567 ")), 1234567);
  r.Unit = suKB;
  // 1.5 KB is 1536 bytes, which is 3 sectors at 512 bytes each.
  EXPECT_EQ(r.FirstSectorOf(QStringLiteral("1,5")), 3);
  // Text that is no number reads as nothing.
  EXPECT_EQ(r.FirstSectorOf(QStringLiteral("12x")), 0);
  EXPECT_EQ(r.SectorsCountOf(QStringLiteral("0"), QStringLiteral("x")), 0);
}

// ---- the frame --------------------------------------------------------------------

class DiskSizeFrameTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the frame and the counter start afresh. The frame
  // already exists when the texts are loaded here. Clearing them first keeps texts loaded by an
  // earlier test from showing through.
  void SetUp() override {
    ClearTexts();
    LoadFormTexts(QStringLiteral(QM_SOURCE_DIR "/resources/Language"), "English");
    frame.resize(380, 160);
    frame.OnChanged = [this]() { ++changed; };
  }
  // A drive of count sectors of bps bytes, prepared as its owner does.
  void Drive(int64_t count, int32_t bps, bool fullData) {
    // The product is computed in 64 bits because count is an int64_t, so large drives do not
    // overflow bps.
    frame.PrepareInfo(fullData);
    frame.SetDiskSize(count * bps);
    frame.SetBytesPerSector(bps);
  }
  TfrmDiskSize frame;
  int changed = 0;
};

TEST_F(DiskSizeFrameTest, FullDataReadsTheWholeDriveWhateverTheEditsShow) {
  Drive(1000, 512, false);
  frame.SetFirstSector(100);
  frame.SetSectorsCount(200);
  EXPECT_EQ(frame.FirstSector(), 100);
  EXPECT_EQ(frame.SectorsCount(), 200);
  // Full Data overrides the range without erasing it: the results become 0 and 1000 while the edit
  // still says 100.
  frame.SetFullData(true);
  EXPECT_EQ(frame.FirstSector(), 0);
  EXPECT_EQ(frame.SectorsCount(), 1000);
  EXPECT_EQ(frame.edStart->text(), QStringLiteral("100"));
  // Presets are not the user's doing.
  EXPECT_EQ(changed, 0);
  // The texts come from the language file.
  EXPECT_EQ(frame.rbFullData->text(), TextOf("s_DiskSize", 0));
  EXPECT_EQ(frame.cmbUnits->itemText(3), TextOf("s_DiskSize", 7));
}

TEST_F(DiskSizeFrameTest, EnabledStatesFollowTheDriveAndTheChoice) {
  const struct {
    const char* name;
    int64_t sectors;
    bool fullData;
    // radios is the state expected of the two radio buttons, range that of the units, labels,
    // edits and bar. A drive without sectors disables both groups, whichever choice is set.
    bool radios, range;
  } cases[] = {
      {"a drive of 0 bytes", 0, false, false, false},
      {"a drive of 0 bytes with Full Data", 0, true, false, false},
      {"Full Data", 100, true, true, false},
      {"Partial Content", 100, false, true, true},
  };
  for (const auto& c : cases) {
    Drive(c.sectors, 512, c.fullData);
    EXPECT_EQ(frame.rbFullData->isEnabled(), c.radios) << c.name;
    EXPECT_EQ(frame.rbPartialContent->isEnabled(), c.radios) << c.name;
    for (QWidget* w : std::initializer_list<QWidget*>{frame.cmbUnits, frame.lblStart, frame.lblSize, frame.edStart,
                                                      frame.edSize, frame.FDiskSizeObject})
      EXPECT_EQ(w->isEnabled(), c.range) << c.name << " " << w->metaObject()->className();
    // A fraction of an empty drive must still give a plain 0, for Full Data and Partial Content
    // alike.
    if (c.sectors == 0) {
      EXPECT_EQ(frame.SectorsCount(), 0) << c.name;
      EXPECT_EQ(frame.FirstSector(), 0) << c.name;
    }
  }
}

TEST_F(DiskSizeFrameTest, SwitchingTheUnitRewritesBothEditsSilently) {
  Drive(10 * 2048, 512, false);  // 10 MiB
  frame.SetFirstSector(3000);
  frame.SetSectorsCount(5000);
  // The list index is the TSizeUnit value itself, so the order of the items must match the enum.
  // 3000 sectors are 1,536,000 bytes, or 1.4648 MB, shown as 1.46; 5000 sectors are 2.4414 MB,
  // shown as 2.44.
  frame.cmbUnits->setCurrentIndex(suMB);
  EXPECT_EQ(frame.edStart->text(), QStringLiteral("1.46"));
  EXPECT_EQ(frame.edSize->text(), QStringLiteral("2.44"));
  EXPECT_EQ(frame.FDiskSizeObject->TextTo(), QStringLiteral("10"));
  // QComboBox signals an index change made from code too, so the frame has to keep this one from
  // counting as a change of the range.
  EXPECT_EQ(changed, 0);
  frame.cmbUnits->setCurrentIndex(suSectors);
  // The old numbers return exactly because the range is not reread from the rounded edits: 1.46 MB
  // would be about 2990 sectors.
  EXPECT_EQ(frame.edStart->text(), QStringLiteral("3,000"));
  EXPECT_EQ(frame.edSize->text(), QStringLiteral("5,000"));
  EXPECT_EQ(changed, 0);
}

TEST_F(DiskSizeFrameTest, TypingTakesOnlyNumbersAndReportsEachChange) {
  for (const auto& l : kLocales) {
    LocaleScope scope(l.locale);
    Drive(2048, 512, false);
    frame.cmbUnits->setCurrentIndex(suKB);
    // Both passes share one frame and one counter, so the reports of the first locale are dropped
    // here.
    changed = 0;
    frame.edStart->clear();
    frame.edStart->setFocus();
    // Letters and blanks are swallowed; the locale's separators are taken.
    QTest::keyClicks(frame.edStart, l.german ? QStringLiteral("1a,5 ") : QStringLiteral("1a.5 "));
    EXPECT_EQ(frame.edStart->text(), l.german ? QStringLiteral("1,5") : QStringLiteral("1.5")) << l.name;
    // Five keys are sent and two are swallowed. The separator counts as a change although it adds
    // nothing to the number yet.
    EXPECT_EQ(changed, 3) << l.name;  // one for each character taken
    EXPECT_EQ(frame.FirstSector(), 3) << l.name;
    // The size followed (the end stays), written in the unit's form.
    EXPECT_EQ(frame.edSize->text(), l.german ? QStringLiteral("1.022,5") : QStringLiteral("1,022.5")) << l.name;
    // Leaving the edit writes the range back in the user's format.
    frame.edStart->setText(l.german ? QStringLiteral("1,50") : QStringLiteral("1.50"));
    // setText() does not emit editingFinished, so the signal is raised by hand to stand for
    // leaving the edit.
    emit frame.edStart->editingFinished();
    EXPECT_EQ(frame.edStart->text(), l.german ? QStringLiteral("1,5") : QStringLiteral("1.5")) << l.name;
    // Keys without a character still work.
    QTest::keyClick(frame.edStart, Qt::Key_Backspace);
    // Backspace takes the 5, since the rewritten text leaves the cursor at its end. The half-typed
    // number must stay as it is: tidying it to "1" during typing would make a decimal impossible
    // to enter.
    EXPECT_EQ(frame.edStart->text(), l.german ? QStringLiteral("1,") : QStringLiteral("1.")) << l.name;
  }
}

TEST_F(DiskSizeFrameTest, SwitchingTheChoiceReportsAChange) {
  Drive(100, 512, true);
  // A click turns one radio button on and the other off, yet only one change may be reported.
  frame.rbPartialContent->click();
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(frame.edStart->isEnabled());
  frame.rbFullData->click();
  EXPECT_EQ(changed, 2);
  EXPECT_FALSE(frame.edStart->isEnabled());
}

TEST_F(DiskSizeFrameTest, DraggingAHandleMovesTheRangeAndTheEdits) {
  // The frame is shown and exposed first, because the drag distances below are taken from the
  // bar's real width.
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  Drive(1000, 512, false);
  TDiskSize* bar = frame.FDiskSizeObject;
  ASSERT_GT(bar->width(), 100);
  // The handles take up room themselves, so the fractions run over the width left between them,
  // not over the whole bar.
  const int track = bar->width() - bar->FButtonFrom->width() - bar->FButtonTo->width();
  // The end handle dragged left by a quarter of the track.
  QWidget* end = bar->FButtonTo;
  const QPoint grip(end->width() / 2, end->height() / 2);
  QTest::mousePress(end, Qt::LeftButton, {}, grip);
  QTest::mouseMove(end, grip - QPoint(track / 4, 0));
  QTest::mouseRelease(end, Qt::LeftButton, {}, grip - QPoint(track / 4, 0));
  // How many reports a drag makes depends on the mouse events delivered, so only a minimum is
  // required.
  EXPECT_GE(changed, 1);
  EXPECT_NEAR(bar->ValueSize(), 0.75, 0.02);
  // Compared exactly: dragging the end must not disturb the start even by rounding.
  EXPECT_EQ(bar->ValueFrom(), 0.0);
  EXPECT_NEAR(frame.SectorsCount(), 750, 20);
  // Compared with the frame's own count rather than 750, because whole pixels rarely hit the exact
  // quarter. The allowance of 20 sectors above is the same 0.02 of the drive.
  EXPECT_EQ(frame.edSize->text(), QLocale().toString(frame.SectorsCount()));
  // The start handle cannot pass the end handle.
  QWidget* start = bar->FButtonFrom;
  QTest::mousePress(start, Qt::LeftButton, {}, grip);
  // The full width of the bar is far more than the room left, so the start handle has to stop at
  // the end handle and the range shrinks to nothing.
  QTest::mouseMove(start, grip + QPoint(bar->width(), 0));
  QTest::mouseRelease(start, Qt::LeftButton, {}, grip + QPoint(bar->width(), 0));
  EXPECT_LE(start->x() + start->width(), end->x());
  EXPECT_NEAR(bar->ValueSize(), 0.0, 0.02);
  EXPECT_GE(frame.FirstSector() + frame.SectorsCount(), 0);
  EXPECT_LE(frame.FirstSector() + frame.SectorsCount(), 1000);
}

TEST(DiskSizeBar, LinesFollowTheHandlesAndTheEnabledState) {
  TDiskSize bar;
  bar.resize(220, 38);
  bar.SetValueFrom(0.25);
  bar.SetValueSize(0.5);
  // The travel left once both handles are taken off. With handles 10 wide it would be 200, and a
  // start of 0.25 would put the first handle at 50.
  const int a = 220 - 2 * bar.FButtonFrom->width();
  EXPECT_EQ(bar.FButtonFrom->x(), a / 4);
  // From here on the checks go left to right: line, handle, line, handle, line must fill all 220
  // pixels without a gap or an overlap.
  EXPECT_EQ(bar.FLineBefore->width(), bar.FButtonFrom->x());
  EXPECT_EQ(bar.FLineActive->x(), bar.FButtonFrom->x() + bar.FButtonFrom->width());
  EXPECT_EQ(bar.FLineActive->x() + bar.FLineActive->width(), bar.FButtonTo->x());
  EXPECT_EQ(bar.FLineAfter->x(), bar.FButtonTo->x() + bar.FButtonTo->width());
  EXPECT_EQ(bar.FLineAfter->x() + bar.FLineAfter->width(), 220);
  EXPECT_TRUE(bar.FLineActive->styleSheet().contains("#0078D7", Qt::CaseInsensitive));
  // The bar's look has to follow its enabled state at once, without being shown or repainted.
  bar.setEnabled(false);
  EXPECT_TRUE(bar.FLineActive->styleSheet().contains("#DCDCDC", Qt::CaseInsensitive));
  // Set from code: no report.
  int reports = 0;
  // Attached only now, so the count covers just the one call that follows.
  bar.OnChanged = [&]() { ++reports; };
  bar.SetValueFrom(0.1);
  EXPECT_EQ(reports, 0);
}

}  // namespace

}  // namespace qmt_disk_size_test
