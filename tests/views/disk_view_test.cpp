// The disk map: volumes packed into lines and sized by their share, the
// legend, selection by mouse and keys, and tags going in and out.
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "engine/e_uDrives.h"
#include "engine/e_uServices.h"
#include "views/uDiskView.h"
#include "views/inner/uViewKit.h"
#include "views/uFileView.h"

namespace qmt_disk_view_test {

namespace {

using Tags = std::vector<int32_t>;

TEST(DiskMapGeometry, OverlappingVolumesGoOnTheirOwnLine) {
  struct Case {
    const char* what;
    std::vector<TDiskSpan> volumes;
    std::vector<int> lines;
  } cases[] = {
      {"end to end", {{0, 100}, {100, 50}, {150, 10}}, {0, 0, 0}},
      {"overlap", {{0, 100}, {50, 100}}, {0, 1}},
      {"overlap then fits the first line again", {{0, 100}, {50, 100}, {120, 10}}, {0, 1, 0}},
      {"one sector of overlap", {{0, 100}, {99, 1}}, {0, 1}},
      {"negative count from a damaged table", {{10, -5}, {10, 1}}, {0, 0}},
      {"end past 64 bits", {{INT64_MAX - 1, 100}, {5, 1}}, {0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(DiskVolumeLines(c.volumes), c.lines) << c.what;
}

TEST(DiskMapGeometry, WidthsFollowTheShareOfTheDisk) {
  // Three volumes have two gaps between them, so 1000 pixels are left to share and a width divided
  // by 10 is a percentage.
  const double area = 1000 + 2 * kDiskVolumeGap;
  struct Case {
    const char* what;
    int64_t disk;
    std::vector<int64_t> sizes;
    std::vector<double> percent;  // of the width after the gaps
  } cases[] = {
      {"10/30/60 %", 1000, {100, 300, 600}, {25.5556, 32.2222, 42.2222}},
      {"zero-size disk", 0, {100, 300, 600}, {33.3333, 33.3333, 33.3333}},
      {"negative disk size", -5, {1, 2, 3}, {33.3333, 33.3333, 33.3333}},
  };
  for (const Case& c : cases) {
    const auto w = DiskVolumeWidths(area, c.disk, c.sizes);
    ASSERT_EQ(w.size(), c.percent.size()) << c.what;
    for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i] / 10.0, c.percent[i], 0.01) << c.what << " " << i;
  }
  // A lone volume fills the whole width, although it holds only half of the disk.
  EXPECT_EQ(DiskVolumeWidths(300, 1000, {500}), (std::vector<double>{300}));
  EXPECT_TRUE(DiskVolumeWidths(300, 1000, {}).empty());
}

TEST(DiskMapGeometry, ColoursAndLegendMatching) {
  TDriveInfo d;
  d.FileSystem = fsFAT32;
  EXPECT_EQ(DiskFileSystemColor(d), 0xFF579D1Cu);
  d.FileSystem = fsExt4;
  EXPECT_EQ(DiskFileSystemColor(d), 0xFF7C3CB0u);
  d.FileSystem = fsUnknown;
  EXPECT_EQ(DiskFileSystemColor(d), 0xFFFF0000u);
  // The file system is still fsUnknown here, so grey instead of red shows that being unallocated
  // space takes precedence.
  d.ReceivedType = rtByUnallocatedSpace;
  EXPECT_EQ(DiskFileSystemColor(d), 0xFFAAAAAAu);
  TFileSystems unknown;
  unknown.Include(fsUnknown);
  EXPECT_TRUE(DriveMatchesFileSystems(d, TFileSystems{}, true));
  EXPECT_FALSE(DriveMatchesFileSystems(d, unknown, true)) << "unallocated space is not unknown";
  TDriveInfo disk;
  disk.DriveTypes.Include(dtPhysical);
  EXPECT_FALSE(DriveMatchesFileSystems(disk, unknown, true));
  EXPECT_FALSE(DriveMatchesFileSystems(disk, unknown, false));
  // Every file system is in one legend entry, drawn in the entry's colour.
  const std::vector<TDiskLegendEntry> legend = DiskLegendEntries();
  for (size_t i = 1; i < FILE_SYSTEM_COUNT; ++i) {
    TDriveInfo v;
    v.FileSystem = static_cast<TFileSystem>(i);
    // Counting the holders catches both a file system left out of the legend and one listed twice;
    // either would make the count differ from 1. The loop starts at 1, so the value 0 is not
    // checked.
    int holders = 0;
    for (const TDiskLegendEntry& e : legend)
      if (e.Set.Has(v.FileSystem)) {
        ++holders;
        EXPECT_EQ(e.Color, DiskFileSystemColor(v)) << i;
      }
    EXPECT_EQ(holders, 1) << i;
  }
  EXPECT_EQ(legend.front().Text, "FAT");
  EXPECT_EQ(legend[6].Text, "Ext2/3/4");
}

// Three disks in two groups:
//   group 1: disk A (tag 10) with volumes 11 [0,100), 12 [100,400), 13 [400,1000)
//            disk B (tag 20) with volumes 21 [0,600), 22 [300,700)  (overlap)
//   group 2: disk C (tag 30) without volumes
// Cells: A=0, 11=1, 12=2, 13=3, B=4, 21=5, 22=6, C=7.
class DiskMap : public ::testing::Test {
 protected:
  // Returns the number the drive list gives the new drive; disks and volumes in the groups refer
  // to their drives by it.
  int32_t AddDrive(TFileSystem fs, int64_t first, int64_t count, bool physical = false) {
    TDriveInfo d;
    d.FileSystem = fs;
    d.FirstSector = first;
    d.SectorsCount = count;
    d.BytesPerSector = 512;
    d.Caption = "drive";
    if (physical) d.DriveTypes.Include(dtPhysical);
    else d.DriveTypes.Include(dtVolume);
    return drives.Add(d);
  }
  void SetUp() override {
    const int32_t a = AddDrive(fsUnknown, 0, 1000, true);
    const int32_t b = AddDrive(fsUnknown, 0, 1000, true);
    const int32_t c = AddDrive(fsUnknown, 0, 500, true);
    // The volumes of disk A are listed out of order on purpose, so that the map has to sort them
    // by first sector. Braced lists are evaluated left to right, so the drives get numbers in the
    // order written: 0 to 2 for the disks, 3 for volume 13, 4 for volume 11. A later test uses 0,
    // 3 and 4 directly, so do not reorder these or add a drive before them.
    groups = {{1, "Disks", {{10, a, "Disk A", {{13, AddDrive(fsNTFS, 400, 600)}, {11, AddDrive(fsFAT32, 0, 100)},
                                               {12, AddDrive(fsExt4, 100, 300)}}},
                            {20, b, "Disk B", {{21, AddDrive(fsFAT16, 0, 600)}, {22, AddDrive(fsFAT32, 300, 400)}}}}},
              {2, "Other", {{30, c, "Disk C", {}}}}};
    map.SetGroups(&groups);
    map.resize(700, 600);
    // The map reads its time from now, so a test moves the clock by hand instead of waiting.
    map.NowMs = [this] { return now; };
    map.OnSelChanged = [this](QObject*) { ++changes; };
  }
  void Show() {
    map.show();
    QApplication::processEvents();
  }
  // Presses at the centre of the cell's rectangle. A disk's rectangle encloses its volumes, so for
  // a disk this relies on the centre being clear of them.
  void Press(int32_t cell, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mousePress(map.viewport(), b, mods, map.CellRect(cell).center().toPoint());
    QTest::mouseRelease(map.viewport(), b, mods, map.CellRect(cell).center().toPoint());
  }

  // The order matters: drives refers into services, and map is given the address of groups, so
  // each is built before and destroyed after what depends on it.
  TEngineServices services;
  TDrives& drives = services.drives();
  TDiskViewGroups groups;
  TDiskView map;
  qint64 now = 100000;
  int changes = 0;
};

TEST_F(DiskMap, CellsLinesAndWidths) {
  Show();
  EXPECT_EQ(map.GetCellCount(), 8);
  // Volumes are numbered by first sector, not by the order they came in.
  map.SetSelectedItems({11});
  // Tag 11 was listed second but starts at sector 0, so it is cell 1, right after its disk.
  EXPECT_EQ(map.SelectedCells(), (Tags{1}));
  EXPECT_EQ(map.DiskLineCount(0), 1);
  EXPECT_EQ(map.DiskLineCount(4), 2) << "overlapping volumes on two lines";
  EXPECT_EQ(map.DiskLineCount(7), 1) << "a disk without volumes keeps one empty line";
  EXPECT_EQ(map.VolumeLine(6), 1);
  EXPECT_GT(map.CellRect(6).top(), map.CellRect(5).bottom());
  const double w1 = map.CellRect(1).width(), w2 = map.CellRect(2).width(), w3 = map.CellRect(3).width();
  const double total = w1 + w2 + w3;
  // The volumes hold 10, 30 and 60 % of disk A, the same shares as in the geometry test, so the
  // same fractions are expected. The wider tolerance leaves room for rounding.
  EXPECT_NEAR(w1 / total, 0.2556, 0.005);
  EXPECT_NEAR(w2 / total, 0.3222, 0.005);
  EXPECT_NEAR(map.CellRect(2).left() - map.CellRect(1).right(), kDiskVolumeGap, 0.01);
  EXPECT_EQ(map.CellRect(4).height(), kDiskRowHeight + 2 * kDiskLineHeight + kDiskLineMargin);
  EXPECT_EQ(map.CellRect(7).height(), 84);
}

TEST_F(DiskMap, LegendNamesOnlyTheFileSystemsOfVolumes) {
  Show();
  std::vector<QString> names;
  for (const auto& e : map.Legend()) names.push_back(e.Text);
  EXPECT_EQ(names, (std::vector<QString>{"FAT", "NTFS", "Ext2/3/4"}))
      << "the unknown system of the physical disks is not listed";
  // Pointing at FAT lights its volumes; clicking selects them.
  QTest::mouseMove(map.viewport(), map.LegendItemRect(0).center().toPoint());
  // FAT16 and FAT32 share one legend entry, so volumes on both disks light up: cell 1 on disk A,
  // cells 5 and 6 on disk B.
  EXPECT_EQ(map.HighlightedCells(), (Tags{1, 5, 6}));
  QTest::mouseClick(map.viewport(), Qt::LeftButton, Qt::NoModifier, map.LegendItemRect(0).center().toPoint());
  EXPECT_EQ(map.SelectedItems(), (Tags{11, 21, 22}));
  TDiskViewGroups none;
  TDiskView empty;
  empty.SetGroups(&none);
  empty.show();
  EXPECT_TRUE(empty.Legend().empty());
}

TEST_F(DiskMap, MouseSelection) {
  Show();
  struct Step {
    const char* what;
    int32_t cell;  // -1: empty space below the disks
    Qt::KeyboardModifiers mods;
    Qt::MouseButton button;
    Tags selected;
    int32_t focus;
  } steps[] = {
      {"click a volume", 2, Qt::NoModifier, Qt::LeftButton, {2}, 2},
      {"ctrl adds", 5, Qt::ControlModifier, Qt::LeftButton, {2, 5}, 5},
      {"ctrl on a selected volume removes it", 2, Qt::ControlModifier, Qt::LeftButton, {5}, 2},
      {"right button changes nothing", 1, Qt::NoModifier, Qt::RightButton, {5}, 2},
      {"click a disk outside its volumes", 4, Qt::NoModifier, Qt::LeftButton, {4}, 4},
      {"shift extends from the anchor", 6, Qt::ShiftModifier, Qt::LeftButton, {4, 5, 6}, 6},
      {"shift back shrinks", 5, Qt::ShiftModifier, Qt::LeftButton, {4, 5}, 5},
      {"empty space clears but keeps the focus", -1, Qt::NoModifier, Qt::LeftButton, {}, 5},
  };
  for (const Step& s : steps) {
    if (s.cell >= 0) {
      Press(s.cell, s.mods, s.button);
    } else {
      // Twenty pixels below the last disk. The map's height of 600 has to leave some empty room
      // there.
      const QPoint below(map.CellRect(7).center().x(), static_cast<int>(map.CellRect(7).bottom()) + 20);
      QTest::mouseClick(map.viewport(), s.button, s.mods, below);
    }
    EXPECT_EQ(map.SelectedCells(), s.selected) << s.what;
    EXPECT_EQ(map.FocusedCell(), s.focus) << s.what;
  }
}

TEST_F(DiskMap, PressRightAfterADoubleClickIsIgnored) {
  Show();
  Press(1);
  QTest::mouseDClick(map.viewport(), Qt::LeftButton, Qt::NoModifier, map.CellRect(1).center().toPoint());
  // The time counts from the double click: at 150 ms the press is dropped, at 150 + 60 = 210 ms it
  // is taken. The dropped press must not start a new wait, or the second one would be lost too.
  now += 150;
  Press(3);
  EXPECT_EQ(map.SelectedCells(), (Tags{1})) << "within 200 ms";
  now += 60;
  Press(3);
  EXPECT_EQ(map.SelectedCells(), (Tags{3}));
}

TEST_F(DiskMap, HomeThenShiftEndSelectsEveryCell) {
  Show();
  map.setFocus();
  QTest::keyClick(&map, Qt::Key_Home);
  EXPECT_EQ(map.SelectedCells(), (Tags{0}));
  QTest::keyClick(&map, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(map.SelectedCells(), (Tags{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(map.SelectedItems(), (Tags{10, 11, 12, 13, 20, 21, 22, 30}));
  // Ctrl+D empties the selection, so the count of 8 after Ctrl+A cannot be a leftover of the run
  // above.
  QTest::keyClick(&map, Qt::Key_D, Qt::ControlModifier);
  EXPECT_TRUE(map.SelectedCells().empty());
  QTest::keyClick(&map, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(map.SelCount(), 8);
}

TEST_F(DiskMap, KeysMoveByCellAndByRow) {
  Show();
  map.setFocus();
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int32_t focus;
    Tags selected;
  } steps[] = {
      {Qt::Key_Down, Qt::NoModifier, 0, {0}},  // no focus yet: the first row
      {Qt::Key_Down, Qt::NoModifier, 4, {4}},
      {Qt::Key_Right, Qt::NoModifier, 5, {5}},
      {Qt::Key_Up, Qt::NoModifier, 4, {4}},  // a volume's row is its own disk
      {Qt::Key_Down, Qt::NoModifier, 7, {7}},  // into the next group
      {Qt::Key_Down, Qt::NoModifier, 7, {7}},  // the last row stays
      {Qt::Key_Left, Qt::ShiftModifier, 6, {6, 7}},
      {Qt::Key_Right, Qt::ShiftModifier, 7, {7}},
      {Qt::Key_Space, Qt::ControlModifier, 7, {}},
      {Qt::Key_Space, Qt::NoModifier, 7, {7}},
  };
  for (const Step& s : steps) {
    QTest::keyClick(&map, s.key, s.mods);
    EXPECT_EQ(map.FocusedCell(), s.focus) << s.key;
    EXPECT_EQ(map.SelectedCells(), s.selected) << s.key;
  }
}

TEST_F(DiskMap, SelectionAssignedBeforeTheFirstShowWaitsForIt) {
  // Before the first show the tags are just kept and no change is reported. Showing the map
  // applies them with a single notice. The focus goes to cell 0 (tag 10), although tag 22 was
  // given first.
  map.SetSelectedItems({22, 10, 999});
  EXPECT_EQ(changes, 0);
  Show();
  EXPECT_EQ(map.SelectedItems(), (Tags{10, 22})) << "unknown tags skipped, in cell order";
  EXPECT_EQ(map.FocusedCell(), 0);
  EXPECT_EQ(changes, 1);
}

TEST_F(DiskMap, FileViewHandsTheSelectionBackAsTags) {
  TFileView v;
  v.AddDiskGroup(4, "Local");
  v.AddDiskItem(10, 0, "Disk A", 4);
  // Drive 3 starts at sector 400 and drive 4 at sector 0, so the volumes are added against their
  // order on the disk.
  v.AddDiskVolume(11, 10, 3);
  v.AddDiskVolume(12, 10, 4);
  v.resize(600, 400);
  v.SetViewStyle(vsDisks);
  v.SetSelectedItems({12});
  v.show();
  QApplication::processEvents();
  EXPECT_EQ(v.SelectedItems(), (Tags{12}));
  EXPECT_EQ(v.SelCount(), 1);
  v.SelectAll();
  // Drive 4 starts before drive 3: volume 12 is the first cell after its disk.
  EXPECT_EQ(v.SelectedItems(), (Tags{10, 12, 11}));
}

// Groups below the window's edge are reached by scrolling: the range covers
// the whole content and the last cell can be scrolled into view.
TEST_F(DiskMap, TheMapScrollsToItsLastGroup) {
  TFileView v;
  for (int g = 0; g < 6; ++g) {
    v.AddDiskGroup(g + 1, QStringLiteral("Group %1").arg(g));
    for (int k = 0; k < 2; ++k) {
      // Tags are unique across groups: the second disk of the third group is 310 and its volume
      // 311.
      const int32_t tag = 100 * (g + 1) + 10 * k;
      v.AddDiskItem(tag, AddDrive(fsUnknown, 0, 1000, true), QStringLiteral("Disk %1").arg(tag), g + 1);
      v.AddDiskVolume(tag + 1, tag, AddDrive(fsFAT32, 0, 1000));
    }
  }
  v.resize(600, 300);
  v.SetViewStyle(vsDisks);
  v.show();
  QApplication::processEvents();
  TDiskView* inner = v.DiskMap();
  ASSERT_NE(inner, nullptr);
  ASSERT_TRUE(inner->isVisible());
  EXPECT_LE(inner->height(), 300) << "the map stays inside the view";
  QScrollBar* sb = inner->verticalScrollBar();
  ASSERT_GT(sb->maximum(), 0);
  // Six groups of two disks with one volume each make 24 cells. A disk with a single line is 84
  // pixels high, so twelve need over 1000 pixels in a window of 300.
  const int last = inner->GetCellCount() - 1;
  EXPECT_GT(inner->CellRect(last).bottom(), inner->viewport()->height()) << "below the edge at first";
  inner->SelectAndFocusCell(last);
  QApplication::processEvents();
  EXPECT_GT(sb->value(), 0);
  // Cell rectangles are in viewport coordinates and move up as the map scrolls, so the same call
  // gives a smaller bottom now. One pixel is allowed for rounding.
  EXPECT_LE(inner->CellRect(last).bottom(), inner->viewport()->height() + 1) << "scrolled into view";
  sb->setValue(sb->maximum());
  EXPECT_LE(inner->CellRect(last).bottom(), inner->viewport()->height() + 1);
}

// Each disk shows its standard icon, its name once, and says when it may
// not be read.
TEST_F(DiskMap, DisksShowTheirIconAndWhetherTheyNeedAccess) {
  // This is disk C, cell 7. It has no volumes, so its bar is free for the hint. The flag and the
  // icons are set before the map is first shown.
  drives.Get(groups[1].Items[0].DriveNumber)->DriveTypes.Include(dtNeedsAccess);
  for (int32_t n = 0; n < drives.Count(); ++n) drives.Get(n)->DriveIcon = 7;
  // The icon source is shared beyond this test, and the replacement refers to the local list
  // asked. It must be put back before the test returns, so the checks in between are EXPECTs,
  // which do not leave the function.
  const auto saved = ViewKit::ViewIcons.GetBitmap;
  std::vector<int32_t> asked;
  ViewKit::ViewIcons.GetBitmap = [&](int32_t index, float size) {
    asked.push_back(index);
    QImage img(static_cast<int>(size), static_cast<int>(size), QImage::Format_ARGB32);
    img.fill(Qt::darkGreen);
    return img;
  };
  EXPECT_FALSE(map.DriveIcon(groups[0].Items[0].DriveNumber, 32).isNull());
  Show();
  QImage shot(map.viewport()->size(), QImage::Format_ARGB32);
  // A white ground makes any pixel that is not painted count as light in the scan below.
  shot.fill(Qt::white);
  map.viewport()->render(&shot);
  // The picture of the locked disk's empty bar holds the hint's colour.
  const QRect bar = map.CellRect(7).toRect().adjusted(kDiskDataWidth + 10, 8, -10, -8);
  bool text = false;
  for (int y = bar.top(); y < bar.bottom() && !text; ++y)
    for (int x = bar.left(); x < bar.right() && !text; ++x) text = QColor(shot.pixel(x, y)).red() < 150;
  EXPECT_TRUE(text) << "a hint is written in the empty bar";
  EXPECT_NE(std::count(asked.begin(), asked.end(), 7), 0) << "the disks' own icon is drawn";
  ViewKit::ViewIcons.GetBitmap = saved;
}

}  // namespace

}  // namespace qmt_disk_view_test
