// The analysis options page: the engine's type filter, the result page's
// size, date and type test, and the type tree's check marks.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QRadioButton>

#include "engine/e_uServices.h"
#include "engine/e_uFiles.h"
#include "kit/uControls.h"
#include "shell/uMasterAnalyseOptions.h"
#include <gtest/gtest.h>
#include "views/uTreeView.h"

namespace qmt_analyse_options_test {

namespace {

// 2026-06-15 12:00 as the program's day count.
const QDateTime kNow(QDate(2026, 6, 15), QTime(12, 0));
// Days are counted from 1899-12-30 and the 0.5 is noon, matching kNow: DaysAgo(0) is 46188.5 and
// DaysAgo(2) is 46186.5. A negative argument gives a moment in the future.
TDateTime DaysAgo(double days) {
  return static_cast<double>(QDate(1899, 12, 30).daysTo(kNow.date())) + 0.5 - days;
}

// Runs the options page without a window around it. Tests set its controls, call PostInfo, and
// then ask about files that AddFile has put in the engine's list. The page is declared after
// services, so it is destroyed first.
class AnalyseOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock and the hook are set before PrepareInfo, so the page is prepared with the fixed
    // date; a later test expects deDateFrom to show it.
    page.Now = [] { return kNow; };
    page.OnSetNextEnabled = [this](QObject*, bool e) { nextEnabled = e; };
    page.PrepareInfo(false);
  }
  // Runs before the fixture's members are destroyed, so the global pointer is cleared while
  // services still exists.
  void TearDown() override { Files = nullptr; }
  // Gives both time stamps the same value and returns the file's index in the list, which is what
  // the page's tests take.
  int32_t AddFile(const std::string& name, int64_t size, TDateTime created = 0, bool carved = false) {
    TFile f;
    f.FileInfo.strName = name;
    f.FileInfo.aSize = size;
    f.FileInfo.TimeStamp.dtCreated = created;
    f.FileInfo.TimeStamp.dtModified = created;
    f.FileInfo.aDeepAnalyse = carved;
    files.List.push_back(f);
    return static_cast<int32_t>(files.List.size() - 1);
  }
  TTreeViewItem* Group(int g) { return page.tvTypes->CustomItemByIndex(g); }
  // Finds a type's tree item through its Tag, which is an index into FileTypes(). The match is
  // exact, so ext needs its dot and capitals as in ".CR2"; an unknown one gives nullptr, which the
  // callers do not expect.
  TTreeViewItem* TypeItem(const std::string& ext) {
    for (int g = 0; g < 2; ++g)
      for (int c = 0; c < Group(g)->childCount(); ++c) {
        TTreeViewItem* i = Group(g)->CustomItemByIndex(c);
        if (page.FileTypes()[static_cast<size_t>(i->Tag())].Ext == ext) return i;
      }
    return nullptr;
  }
  TEngineServices services;
  TFiles& files = services.files();
  TfrmMasterAnalyseOptions page;
  bool nextEnabled = true;
};

TEST_F(AnalyseOptionsTest, OffersSixtyEightTypesInTwoGroupsAllChecked) {
  ASSERT_EQ(page.FileTypes().size(), 68u);
  EXPECT_EQ(page.FileTypes().front().Ext, ".BW");
  EXPECT_EQ(page.FileTypes().back().Ext, ".X3F");
  // Has to be an ASSERT, because Group(0) and Group(1) are dereferenced right after it. The two
  // child counts add up to the 68 types, 39 + 29.
  ASSERT_EQ(page.tvTypes->Count(), 2);
  EXPECT_EQ(Group(0)->childCount(), 39);
  EXPECT_EQ(Group(1)->childCount(), 29);
  for (int g = 0; g < 2; ++g) {
    EXPECT_TRUE(Group(g)->IsChecked());
    for (int c = 0; c < Group(g)->childCount(); ++c) EXPECT_TRUE(Group(g)->CustomItemByIndex(c)->IsChecked());
  }
}

TEST_F(AnalyseOptionsTest, EngineFilterAcceptsOnlyTheOfferedTypes) {
  struct Case {
    std::string ext;
    bool want;
  };
  // Case and the leading dot do not matter, but the whole extension has to match: "jpgx" is
  // refused although it starts with a known one.
  const std::vector<Case> exts = {{".jpg", true}, {"JPG", true}, {".Cr2", true}, {".x3f", true},
                                  {".txt", false}, {"", false},   {".", false},    {"jpgx", false}};
  for (const Case& c : exts) EXPECT_EQ(page.CanFileBeAddedByAllAnalysingTypes(c.ext), c.want) << c.ext;

  struct InfoCase {
    std::string name;
    bool folder;
    bool want;
  };
  // A folder passes whatever its name. In "a.b/photo" the dot belongs to the directory, so the
  // file has no extension.
  const std::vector<InfoCase> infos = {{"IMG_0001.JPG", false, true}, {"notes.txt", false, false},
                                       {"README", false, false},       {"DCIM", true, true},
                                       {"archive.tar.gz", false, false}, {"a.b/photo", false, false}};
  for (const InfoCase& c : infos) {
    TFileInfo f;
    f.strName = c.name;
    f.blnFolder = c.folder;
    EXPECT_EQ(page.CanFileBeAddedByAllAnalysingTypes(f), c.want) << c.name;
  }
}

TEST_F(AnalyseOptionsTest, SizeClassesAndTheirBorders) {
  struct Case {
    QRadioButton* rb;
    int specifyIndex;  // at least (0) / at most (1)
    int kb;
    int64_t size;
    bool want;
  };
  // Neighbouring classes share their border: 102400 bytes is both small and not big, 1048576 both
  // not big and big. "At most 0 KB" takes only empty files. In the last row the limit in bytes
  // does not fit 32 bits; wrapped, it would be -1024 and the 1-byte file would pass.
  const std::vector<Case> cases = {
      {page.rbSizeSmall, 0, 0, 102400, true},     {page.rbSizeSmall, 0, 0, 102401, false},
      {page.rbSizeNotBig, 0, 0, 102400, true},    {page.rbSizeNotBig, 0, 0, 1048576, true},
      {page.rbSizeNotBig, 0, 0, 102399, false},   {page.rbSizeNotBig, 0, 0, 1048577, false},
      {page.rbSizeBig, 0, 0, 1048576, true},      {page.rbSizeBig, 0, 0, 1048575, false},
      {page.rbSizeSpecify, 1, 0, 0, true},        {page.rbSizeSpecify, 1, 0, 1, false},
      {page.rbSizeSpecify, 0, 0, 5000000, true},  {page.rbSizeSpecify, 0, 2, 2047, false},
      {page.rbSizeSpecify, 0, 2, 2048, true},     {page.rbSizeSpecify, 0, 2147483647, 1, false},
  };
  page.cbSize->setChecked(true);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    c.rb->setChecked(true);
    page.cmbSizeSpecify->setCurrentIndex(c.specifyIndex);
    page.sbSizeSpecify->setValue(c.kb);
    page.PostInfo();
    EXPECT_EQ(page.CanFileBeAdded(AddFile("a.jpg", c.size)), c.want) << i;
  }
  // The controls still ask for at least 2147483647 KB, just under 2 TiB, so this 1 TiB file passes
  // only because the size filter is off.
  page.cbSize->setChecked(false);
  page.PostInfo();
  EXPECT_TRUE(page.CanFileBeAdded(AddFile("big.jpg", int64_t(1) << 40)));
}

TEST_F(AnalyseOptionsTest, DateRangesAreMeasuredFromThePresentMoment) {
  page.cbDate->setChecked(true);
  struct Case {
    QRadioButton* rb;
    double daysAgo;
    bool carved;
    bool want;
  };
  // A week ends before the seventh full day, and a stamp in the future still passes. The
  // 400-day-old file passes because it is marked as carved. Exactly 30 and 365 days are left
  // untested, so those borders are not fixed here.
  const std::vector<Case> cases = {
      {page.rbDateWeek, 6, false, true},    {page.rbDateWeek, 7, false, false},
      {page.rbDateWeek, -3, false, true},   {page.rbDateWeek, 400, true, true},
      {page.rbDateMonth, 29, false, true},  {page.rbDateMonth, 31, false, false},
      {page.rbDateYear, 364, false, true},  {page.rbDateYear, 366, false, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    cases[i].rb->setChecked(true);
    page.PostInfo();
    EXPECT_EQ(page.CanFileBeAdded(AddFile("a.png", 10, DaysAgo(cases[i].daysAgo), cases[i].carved)), cases[i].want)
        << i;
  }
  // A zero time stamp is a day long past.
  for (QRadioButton* rb : {page.rbDateWeek, page.rbDateMonth, page.rbDateYear}) {
    rb->setChecked(true);
    page.PostInfo();
    EXPECT_FALSE(page.CanFileBeAdded(AddFile("zero.png", 10, 0)));
  }
  // From and to on the same day keep only that day.
  page.rbDateSpecify->setChecked(true);
  // Both ends are 13 June and the file's stamp is noon of that day, so the range has to run to the
  // end of the To day; a limit at its midnight would refuse the file.
  page.deDateFrom->setDate(kNow.date().addDays(-2));
  page.deDateTo->setDate(kNow.date().addDays(-2));
  page.PostInfo();
  EXPECT_TRUE(page.CanFileBeAdded(AddFile("d.png", 10, DaysAgo(2))));
  EXPECT_FALSE(page.CanFileBeAdded(AddFile("d.png", 10, DaysAgo(1))));
  EXPECT_FALSE(page.CanFileBeAdded(AddFile("d.png", 10, DaysAgo(3))));
  // The chosen stamp decides: modified here.
  page.cmbDateCreated->setCurrentIndex(1);
  page.PostInfo();
  const int32_t f = AddFile("m.png", 10, DaysAgo(50));
  // AddFile set both stamps 50 days back, outside the range that still applies. Moving only the
  // modified one into it shows which stamp is read.
  files.List[static_cast<size_t>(f)].FileInfo.TimeStamp.dtModified = DaysAgo(2);
  EXPECT_TRUE(page.CanFileBeAdded(f));
}

TEST_F(AnalyseOptionsTest, TypeTestNeedsAPictureAndAChosenType) {
  page.PostInfo();
  EXPECT_TRUE(page.CanFileBeAdded(AddFile("a.JPG", 10)));
  EXPECT_TRUE(page.CanFileBeAdded(AddFile("a.webp", 10))) << "decoded by the media library";
  EXPECT_FALSE(page.CanFileBeAdded(AddFile("a.x3f", 10))) << "offered, but no preview decodes it";
  EXPECT_FALSE(page.CanFileBeAdded(AddFile("a.txt", 10)));
  EXPECT_FALSE(page.CanFileBeAdded(AddFile("noext", 10)));
  // Indexes outside the list are answered with false.
  EXPECT_FALSE(page.CanFileBeAdded(-1));
  EXPECT_FALSE(page.CanFileBeAdded(100000));

  page.cbTypes->setChecked(true);
  // Clearing first leaves .CR2 as the only chosen type, since the tree starts with everything
  // checked.
  page.ActClearSelection();
  TypeItem(".CR2")->SetIsChecked(true);
  page.PostInfo();
  EXPECT_EQ(page.File().FileTypes, (std::vector<std::string>{".CR2"}));
  EXPECT_TRUE(page.CanFileBeAdded(AddFile("b.cr2", 10)));
  EXPECT_FALSE(page.CanFileBeAdded(AddFile("b.jpg", 10)));
  // The group depends on the extension alone: .jpg is still in group 0 although only .CR2 is
  // chosen. RAW types give 1, and other types or a bad index give -1.
  EXPECT_EQ(page.GetFileGroup(AddFile("b.jpg", 1)), 0);
  EXPECT_EQ(page.GetFileGroup(AddFile("b.NEF", 1)), 1);
  EXPECT_EQ(page.GetFileGroup(AddFile("b.doc", 1)), -1);
  EXPECT_EQ(page.GetFileGroup(-4), -1);
}

TEST_F(AnalyseOptionsTest, NothingCheckedKeepsNextDisabled) {
  page.cbTypes->setChecked(true);
  EXPECT_TRUE(page.tvTypes->isEnabled());
  EXPECT_TRUE(nextEnabled);
  page.ActClearSelection();
  EXPECT_FALSE(nextEnabled);
  EXPECT_FALSE(Group(0)->IsChecked());
  // Both start as true, so the false expected for images below must have been written by
  // GetSelectedTypes.
  bool images = true, raw = true;
  // Checking one RAW type checks its group and lets the user go on.
  TypeItem(".NEF")->SetIsChecked(true);
  EXPECT_TRUE(Group(1)->IsChecked());
  EXPECT_FALSE(Group(0)->IsChecked());
  EXPECT_TRUE(nextEnabled);
  page.GetSelectedTypes(images, raw);
  EXPECT_FALSE(images);
  EXPECT_TRUE(raw);
  // With the filter off, both count as chosen and Next is free.
  page.cbTypes->setChecked(false);
  EXPECT_TRUE(nextEnabled);
  // images is false from the call before, so this one has to set it to true again.
  page.GetSelectedTypes(images, raw);
  EXPECT_TRUE(images && raw);
  // Only .NEF is checked at this point, so the action is disabled because the filter is off, not
  // because nothing is left to select.
  EXPECT_FALSE(page.actSelectAll->isEnabled());
}

// Setting a group's mark passes down to its children, while a child's change passes up: the group
// counts as checked as long as at least one child is.
TEST_F(AnalyseOptionsTest, GroupMarksFollowTheirChildrenBothWays) {
  page.cbTypes->setChecked(true);
  Group(0)->SetIsChecked(false);
  for (int c = 0; c < Group(0)->childCount(); ++c) EXPECT_FALSE(Group(0)->CustomItemByIndex(c)->IsChecked());
  TypeItem(".PNG")->SetIsChecked(true);
  EXPECT_TRUE(Group(0)->IsChecked());
  TypeItem(".PNG")->SetIsChecked(false);
  EXPECT_FALSE(Group(0)->IsChecked());
}

TEST_F(AnalyseOptionsTest, InvertSelection) {
  page.cbTypes->setChecked(true);
  // Images all checked; RAW with only CR2 checked.
  Group(1)->SetIsChecked(false);
  TypeItem(".CR2")->SetIsChecked(true);
  // The children are inverted and the group marks follow from them. Images loses its mark, but RAW
  // keeps it, as its other 28 types are now checked; flipping the group marks themselves would
  // clear it.
  page.ActInvertSelection();
  EXPECT_FALSE(Group(0)->IsChecked());
  for (int c = 0; c < Group(0)->childCount(); ++c) EXPECT_FALSE(Group(0)->CustomItemByIndex(c)->IsChecked());
  EXPECT_TRUE(Group(1)->IsChecked());
  EXPECT_FALSE(TypeItem(".CR2")->IsChecked());
  EXPECT_TRUE(TypeItem(".NEF")->IsChecked());
  EXPECT_TRUE(page.actSelectAll->isEnabled());
  page.ActSelectAll();
  EXPECT_TRUE(TypeItem(".CR2")->IsChecked());
  // With the filter on, the action is available only while some type is unchecked.
  EXPECT_FALSE(page.actSelectAll->isEnabled());
  page.ActExpandAll();
  EXPECT_TRUE(Group(0)->isExpanded() && Group(1)->isExpanded());
  EXPECT_FALSE(page.actExpandAll->isEnabled());
  EXPECT_TRUE(page.actCollapseAll->isEnabled());
  page.ActCollapseAll();
  EXPECT_FALSE(Group(0)->isExpanded());
}

// Two conditions guard the detail fields: the filter's check box enables its radio buttons, and
// the size or date fields also need their "specify" button chosen.
TEST_F(AnalyseOptionsTest, ControlsEnableWithTheirFilter) {
  EXPECT_FALSE(page.rbSizeSmall->isEnabled());
  page.cbSize->setChecked(true);
  EXPECT_TRUE(page.rbSizeSmall->isEnabled());
  EXPECT_FALSE(page.sbSizeSpecify->isEnabled());
  page.rbSizeSpecify->setChecked(true);
  EXPECT_TRUE(page.sbSizeSpecify->isEnabled());
  page.cbDate->setChecked(true);
  EXPECT_FALSE(page.deDateFrom->isEnabled());
  page.rbDateSpecify->setChecked(true);
  EXPECT_TRUE(page.deDateFrom->isEnabled());
  EXPECT_EQ(page.deDateFrom->date(), kNow.date());
}

}  // namespace

}  // namespace qmt_analyse_options_test
