/*
 * Exercises the helpers around the user interface: taskbar progress, bitmap and text sizes, window
 * bounds, message boxes, cursors, drive groups, painted bars and headers, language, folder and
 * start-up checks, and exceptions thrown from slots. Hooks and callbacks stand in for the desktop
 * or the user, while the dialog tests open real boxes that a timer inspects and closes. Hooks,
 * loaded texts, the application cursor and the display name are shared by the tests, so a test
 * sets what it relies on and puts hooks back at its end. Painting is checked by reading single
 * pixels or counting them in an off-screen image.
 */
#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <cmath>
#include <new>
#include <stdexcept>

#include "kit/uApplication.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uShellFunctions.h"
#include "kit/uUIHelpers.h"
#include <gtest/gtest.h>

namespace qmt_ui_helpers_test {

namespace {

// The result stays within 1 to 1000, so even no progress gives 1. Fractions are cut, not rounded:
// 0.9999 gives 999, and 1000 is kept for a finished job. NaN compares false with everything, so it
// needs care to end up at 1.
TEST(TaskbarProgress, UnitsOfAThousand) {
  struct Case {
    double fraction;
    int units;
  } cases[] = {{0, 1}, {0.0005, 1}, {0.001, 1}, {0.5, 500}, {0.9999, 999},
               {1.0, 1000}, {1.2, 1000}, {-1, 1}, {std::nan(""), 1}};
  for (const auto& c : cases) EXPECT_EQ(TaskbarProgressUnits(c.fraction), c.units) << c.fraction;
}

TEST(TaskbarProgress, BeginSetAndEndReachTheDesktop) {
  // Records the calls as text, so their order and values can be compared in one go.
  struct Sink : TTaskbarProgress {
    std::vector<std::string>* log;
    explicit Sink(std::vector<std::string>* l) : log(l) {}
    void SetVisible(bool v) override { log->push_back(v ? "show" : "hide"); }
    void SetValue(int c, int t) override {
      log->push_back(std::to_string(c) + "/" + std::to_string(t));
    }
  };
  std::vector<std::string> log;
  SetTaskbarProgress(std::make_unique<Sink>(&log));
  TaskbarProgressBegin();
  TaskbarProgressSet(0.25);
  TaskbarProgressEnd();
  // Detaches the sink, whose log pointer refers to a vector that ends with this test.
  SetTaskbarProgress(nullptr);
  TaskbarProgressSet(0.5);  // nobody listening: nothing happens
  // Begin both shows the bar and sends the lowest value, 1/1000. The later 0.5 must leave no
  // entry.
  EXPECT_EQ(log, (std::vector<std::string>{"show", "1/1000", "250/1000", "hide"}));
  EXPECT_NE(CreateDBusTaskbarProgress(), nullptr);
}

// The smaller of the two ratios decides: 400x100 into 200x200 scales by 0.5 to 200x50. Images that
// already fit are not enlarged, and a side that would shrink to nothing stays at 1, as 1000x3 into
// 10x10 would give a height of 0.03.
TEST(ScaleBitmap, FitsKeepingTheAspectRatio) {
  struct Case {
    int w, h, maxW, maxH, outW, outH;
  } cases[] = {{400, 100, 200, 200, 200, 50}, {100, 400, 200, 200, 50, 200},
               {100, 100, 200, 200, 100, 100}, {1000, 3, 10, 10, 10, 1},
               {3, 1000, 10, 10, 1, 10},       {300, 200, 150, 150, 150, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(FitSize(c.w, c.h, c.maxW, c.maxH), QSize(c.outW, c.outH)) << c.w << "x" << c.h;
    QImage img(c.w, c.h, QImage::Format_ARGB32);
    img.fill(Qt::red);
    ScaleBitmapToFit(img, c.maxW, c.maxH);
    EXPECT_EQ(img.size(), QSize(c.outW, c.outH));
  }
  // A null image has no size to divide by; it must pass through and stay null.
  QImage empty;
  ScaleBitmapToFit(empty, 10, 10);
  EXPECT_TRUE(empty.isNull());
}

TEST(TextWidth, FitWidthUsesTheMarginAndTheMinimum) {
  QPushButton b("Recover files");
  // Measured with the button's own font, so the expected widths hold whatever fonts the machine
  // has.
  const double text = QFontMetricsF(b.font()).horizontalAdvance("Recover files");
  // The margin counts on both sides: 14 adds 28.
  EXPECT_DOUBLE_EQ(GetTextWidth(&b, 14), text + 28);
  FitWidthToText(&b, 14);
  // Widget widths are whole numbers, so the result is rounded up; cutting the fraction could clip
  // the last letter.
  EXPECT_EQ(b.width(), static_cast<int>(std::ceil(text + 28)));
  FitWidthToText(&b, 14, 1000);
  EXPECT_EQ(b.width(), 1000);
  FitWidthToText(&b, 14, 5);  // a minimum below the text width does not count
  EXPECT_EQ(b.width(), static_cast<int>(std::ceil(text + 28)));
  EXPECT_EQ(GetTextWidth(nullptr, 14), 0);
  QCheckBox box("Deleted files");
  EXPECT_GT(GetTextWidth(&box, 14),
            QFontMetricsF(box.font()).horizontalAdvance("Deleted files") + 28)
      << "the check box's box takes room too";
}

TEST(TextWidth, HintOnlyForATruncatedLabel) {
  QLabel l("A rather long caption for a narrow label");
  l.resize(20, 20);
  SetHintIfTruncated(&l, 0);
  EXPECT_EQ(l.toolTip(), l.text());
  // The second call must also remove the hint set by the first, now that the text fits.
  l.resize(2000, 20);
  SetHintIfTruncated(&l, 0);
  EXPECT_TRUE(l.toolTip().isEmpty());
}

TEST(TextWidth, EqualizeKeepsTheRightEdgeOfRightAnchoredControls) {
  QWidget parent;
  QPushButton a("OK", &parent), b("Cancel the whole operation", &parent);
  a.setGeometry(10, 0, 50, 20);
  b.setGeometry(300, 0, 50, 20);
  // A dynamic property marks the control as anchored to the right. Its right edge is at 300 + 50 =
  // 350, so as b grows its x has to move left by the same amount.
  b.setProperty("anchorRight", true);
  EqualizeWidths({&a, &b}, false, 8);
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.x(), 10);
  EXPECT_EQ(b.x() + b.width(), 350);
  a.resize(5000, 20);
  // With true the present widths count too: the 5000 just given to a, far beyond either text, is
  // carried over to b.
  EqualizeWidths({&a, &b}, true, 8);
  EXPECT_EQ(b.width(), 5000);
}

TEST(FormBounds, RestoreAndStore) {
  QMainWindow w;
  SetFormBounds(&w, false, 40, 50, 640, 480);
  double l = 0, t = 0, width = 0, h = 0;
  // Starts as true so that the false expected below must have been written by the call.
  bool max = true;
  // GetFormBounds takes the height before the width, while SetFormBounds takes the width first.
  // All of them are doubles here, so a swap would compile without complaint.
  GetFormBounds(&w, l, t, max, h, width);
  EXPECT_FALSE(max);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(l, 40);
  EXPECT_EQ(t, 50);

  // A minimised window: not maximised, and the last bounds stay.
  w.setWindowState(Qt::WindowMinimized);
  // Marker values that no real bounds in this test have; finding them afterwards shows the call
  // left them alone.
  l = 1, t = 2, width = 3, h = 4, max = true;
  GetFormBounds(&w, l, t, max, h, width);
  EXPECT_FALSE(max);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(l, 1);

  w.setWindowState(Qt::WindowMaximized);
  // A maximised window changes only the flag. The width stays at the marker 3, so the size to
  // restore later is not replaced by that of the full screen.
  GetFormBounds(&w, l, t, max, h, width);
  EXPECT_TRUE(max);
  EXPECT_EQ(width, 3);
  // Carries no expectation of its own: the test passes if a null window is tolerated.
  GetFormBounds(nullptr, l, t, max, h, width);
}

TEST(MessageDialog, ClosedWithoutAButtonGivesCancel) {
  // With no hook set, ShowMessage opens a real box.
  SetShowMessageHook(nullptr);
  // Has to be armed before ShowMessage, which does not return until the box closes. The timer
  // fires inside the box's own event loop and plays the user.
  QTimer::singleShot(100, [] {
    if (QWidget* m = QApplication::activeModalWidget()) m->close();
  });
  EXPECT_EQ(ShowMessage("Question?", mtConfirmation, {mbOK, mbCancel}), mrCancel);
  QTimer::singleShot(100, [] {
    if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      m->buttons().first()->click();  // OK comes first
  });
  EXPECT_EQ(ShowMessage("Question?", mtConfirmation, {mbOK, mbCancel}), mrOK);
  QTimer::singleShot(100, [] {
    if (QWidget* m = QApplication::activeModalWidget()) m->close();
  });
  // Closing a box that offers only OK still gives mrCancel, so callers can tell it from a press on
  // OK.
  EXPECT_EQ(ShowMessage("Note", mtInformation, {mbOK}), mrCancel);
}

// A one-word message still gives a box wide enough for the whole title.
TEST(MessageDialog, AShortMessageDoesNotCutTheTitle) {
  SetShowMessageHook(nullptr);
  // The display name belongs to the whole application, so it is restored right after the box
  // closes, before any check.
  const QString saved = QApplication::applicationDisplayName();
  QApplication::setApplicationDisplayName(QStringLiteral("Quenmark 6.8 with a longer title than the text"));
  int width = 0, titleWidth = 0;
  QString title;
  QTimer::singleShot(100, [&] {
    if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      width = m->width();
      title = m->windowTitle();
      // Measured while the box is open, in the box's own font; the box is gone once ShowMessage
      // returns.
      titleWidth = m->fontMetrics().horizontalAdvance(QApplication::applicationDisplayName());
      m->close();
    }
  });
  ShowMessage("Hi", mtInformation, {mbOK});
  QApplication::setApplicationDisplayName(saved);
  EXPECT_TRUE(title.isEmpty()) << title.toStdString();  // the display name alone, not twice
  // Proves the timer found the box. The check for an empty title would pass without one as well.
  EXPECT_GT(titleWidth, 0);
  EXPECT_GE(width, titleWidth + 100);
}

// The longest messages are the ones a user must read whole: the box wraps
// them at word boundaries and shows every line.
TEST(MessageDialog, ALongMessageIsWrappedAndShownWhole) {
  SetShowMessageHook(nullptr);
  const QString longText = QStringLiteral(
      "Reading a disk needs the rights of the \"disk\" group or of root. Start the program as root, "
      "or add your user to the group and log in again, to see the physical disks and their volumes.");
  struct Case {
    const char* why;
    QString text;
  };
  const Case cases[] = {{"one long paragraph", longText},
                        {"two paragraphs", longText + QStringLiteral("\n\n") + longText},
                        {"a short text", QStringLiteral("Hi")}};
  for (const Case& c : cases) {
    bool seen = false, fits = false;
    int width = 0;
    QString detail;
    QTimer::singleShot(100, [&] {
      auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!m) return;
      seen = true;
      width = m->width();
      // qt_msgbox_label is the object name QMessageBox gives its text label. If the label is not
      // found, fits stays false and the case fails.
      if (auto* label = m->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        const QFontMetrics fm(label->font());
        // Unwrapped, the whole text must fit; wrapped, every line must fit
        // in the label's height at its width, and no word may be wider.
        if (label->wordWrap()) {
          // The height of 100000 is as good as unlimited, so the result is the height the wrapped
          // text needs. It comes out wider than the label only if a single word cannot be broken
          // to fit.
          const QRect need = fm.boundingRect(QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, c.text);
          fits = need.height() <= label->height() && need.width() <= label->width();
        } else {
          fits = fm.boundingRect(QRect(0, 0, 100000, 100000), 0, c.text).width() <= label->width();
        }
        detail = QStringLiteral("label %1x%2 wrap %3").arg(label->width()).arg(label->height()).arg(label->wordWrap());
      }
      m->close();
    });
    ShowMessage(c.text, mtWarning, {mbOK});
    // Checked first, because without a box the later results would only be their starting values.
    ASSERT_TRUE(seen) << c.why;
    EXPECT_TRUE(fits) << c.why << ": " << detail.toStdString();
    EXPECT_LE(width, 1000) << c.why << ": the box stays a readable width";
  }
}

TEST(MessageDialog, InvalidNameCharactersAreListed) {
  QString shown;
  TMsgDlgType type = mtInformation;
  SetShowMessageHook([&](const QString& m, TMsgDlgType t, const TMsgDlgButtons&) {
    shown = m;
    type = t;
    return mrOK;
  });
  // Other tests may have loaded a language. Without texts the whole message is empty, so not even
  // the list of characters is shown.
  ClearTexts();
  ShowInvalidNameCharsMessage();
  EXPECT_EQ(InvalidNameChars(), "\\ / : * ? \" < > |");
  EXPECT_EQ(type, mtWarning);
  EXPECT_TRUE(shown.isEmpty()) << "no language loaded: no text";
  ASSERT_TRUE(LoadFormTexts(QM_SOURCE_DIR "/resources/Language", "English"));
  ShowInvalidNameCharsMessage();
  EXPECT_TRUE(shown.endsWith(InvalidNameChars()));
  // The hook refers to shown and type, which end with this test.
  SetShowMessageHook(nullptr);
}

// An override cursor covers the cursors of all widgets without changing them, so w still has its
// own shape at the end.
TEST(Cursor, TheForcedCursorWinsUntilReleased) {
  QWidget w;
  w.setCursor(Qt::IBeamCursor);
  SetAppCursor(-11);
  EXPECT_EQ(GetAppCursor(), -11);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  SetAppCursor(-18);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ForbiddenCursor);
  // Qt keeps override cursors on a stack. One release after two settings must leave none, so the
  // second setting may not simply add another layer.
  SetAppCursor(0);
  EXPECT_EQ(GetAppCursor(), 0);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(w.cursor().shape(), Qt::IBeamCursor);
}

TEST(DriveGroups, OrderAndCaptions) {
  // Group captions come from the loaded texts; without a language the checks for non-empty
  // captions would fail.
  ASSERT_TRUE(LoadFormTexts(QM_SOURCE_DIR "/resources/Language", "English"));
  std::vector<int> list, disk;
  int deleted = 0;
  // The first callback empties both targets and must run once. The other two receive the groups
  // for the list and for the disk view, which takes fewer groups in an order of its own: 7 comes
  // before 4.
  FillDriveGroups([&] { ++deleted; },
                  [&](int id, const QString& c) {
                    list.push_back(id);
                    EXPECT_FALSE(c.isEmpty()) << id;
                  },
                  [&](int id, const QString&) { disk.push_back(id); });
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(list, (std::vector<int>{3, 1, 2, 4, 5, 6, 7, 8}));
  EXPECT_EQ(disk, (std::vector<int>{1, 2, 7, 4, 8}));
  EXPECT_EQ(DriveGroupCaption(7), TextOf("e_Drives", 1));
  EXPECT_EQ(DriveGroupCaption(3), TextOf("e_General", 10));
  // A number without a group gives an empty caption.
  EXPECT_EQ(DriveGroupCaption(9), "");
}

// Compares the alpha as well, so the colours passed in need the leading FF. Blended edge pixels do
// not count.
int CountColor(const QImage& img, QRgb c) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) == c) ++n;
  return n;
}

// The used share is 1 minus the free fraction, held between 0 and 1: 1.2 free draws nothing and
// -0.5 fills the bar. The colour follows the free space, with 0.05 giving the warning colour and
// 0.5 the normal one.
TEST(Painting, UsageBarColoursAndWidths) {
  struct Case {
    double freeFraction;
    QRgb color;
    double usedShare;
  } cases[] = {{0.05, 0xFFDA2626, 0.95}, {0.5, 0xFF26A0DA, 0.5}, {1.2, 0xFF26A0DA, 0.0},
               {-0.5, 0xFFDA2626, 1.0}};
  for (const auto& c : cases) {
    QImage img(202, 40, QImage::Format_ARGB32);
    img.fill(Qt::white);
    double filled = 0;
    {
      // The inner scope ends the painter before the pixels are read.
      QPainter p(&img);
      filled = DrawUsageBar(p, QRectF(0, 10, 202, 20), c.freeFraction);
    }
    // The inner bar is 200 wide (one pixel of frame each side), 12 high.
    EXPECT_EQ(filled, std::round(200 * c.usedShare)) << c.freeFraction;
    // With 0.05 free, 190 of 200 columns are filled, which makes 190 * 12 = 2280 pixels. The exact
    // count also shows that the fill has sharp edges.
    EXPECT_EQ(CountColor(img, c.color), static_cast<int>(std::round(200 * c.usedShare)) * 12)
        << c.freeFraction;
    EXPECT_EQ(QColor(img.pixel(0, 20)).rgb(), QColor(0xBC, 0xBC, 0xBC).rgb());
    EXPECT_EQ(QColor(img.pixel(100, 5)).rgb(), QColor(Qt::white).rgb()) << "14 units high";
  }
}

TEST(Painting, GroupHeaderAndItsHitArea) {
  QImage img(300, 60, QImage::Format_ARGB32);
  // Black to begin with, so white pixels later prove that the header painted its own background.
  img.fill(Qt::black);
  QFont font;
  {
    QPainter p(&img);
    p.setFont(font);
    DrawGroupHeader(p, QRectF(0, 0, 300, 60), "Physical disks", QColor(Qt::white));
  }
  EXPECT_EQ(img.pixel(1, 1), QColor(Qt::white).rgb());
  EXPECT_EQ(img.pixel(150, 55), QColor(0x1E, 0x32, 0x87).rgb()) << "the accent line";
  EXPECT_EQ(img.pixel(3, 55), QColor(Qt::white).rgb()) << "the band starts 7 in";
  const QFontMetricsF fm(font);
  const double w = fm.horizontalAdvance("Physical disks");
  // Only the caption reacts, not the whole band: across, the area runs from 7 to 7 plus the text
  // width, and it reaches down to the last row. One unit past the text is already outside.
  EXPECT_TRUE(GroupHeaderContainsPoint(fm, QRectF(0, 0, 300, 60), QPointF(7 + w - 1, 59), "Physical disks"));
  EXPECT_FALSE(GroupHeaderContainsPoint(fm, QRectF(0, 0, 300, 60), QPointF(7 + w + 1, 30), "Physical disks"));
}

// Whatever cannot be matched falls back to English, be it an empty text, a word or a number
// without an entry. Blanks around a number are ignored.
TEST(ShellFunctions, LanguageFromIdentifiersAndLocales) {
  struct IdCase {
    const char* id;
    const char* name;
  } ids[] = {{"1031", "Deutsch"}, {"2052", "Chinese"}, {"1047", "English"}, {"", "English"},
             {"abc", "English"}, {" 1049 ", "Russian"}, {"33280", "Breton"}};
  for (const auto& c : ids) EXPECT_EQ(LanguageIdToName(c.id), c.name) << c.id;
  // The territory matters where a language has variants, as in pt_BR and pt_PT, and so does a
  // modifier such as @latin. The encoding after the dot does not, and a bare "ja" is enough.
  struct LocaleCase {
    const char* locale;
    const char* name;
  } locales[] = {{"de_DE.UTF-8", "Deutsch"}, {"pt_BR.UTF-8", "PortugueseBR"},
                 {"pt_PT", "Portuguese"},    {"zh_TW.UTF-8", "TradChinese"},
                 {"zh_CN.UTF-8", "Chinese"}, {"sr_RS@latin", "SerbianLatin"},
                 {"C", "English"},           {"POSIX", "English"},
                 {"", "English"},            {"xx_YY", "English"},
                 {"uk_UA.UTF-8", "Ukrainian"}, {"ja", "Japanese"}};
  for (const auto& c : locales) EXPECT_EQ(LocaleToLanguageName(c.locale), c.name) << c.locale;
}

TEST(ShellFunctions, MountOfAPathAndAcceptableFolders) {
  // Text in the layout of /proc/self/mountinfo. Only the first line has an optional field,
  // shared:1, before the dash, so the type must be found by the dash and not by a fixed position.
  // A blank in a mount point is written as \040, and a line that does not parse is skipped.
  const QString info =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 8:17 / /media/card rw - vfat /dev/sdb1 rw\n"
      "31 22 0:40 / /mnt/share rw - cifs //server/share rw\n"
      "32 22 11:0 / /media/cd\\040rom ro - iso9660 /dev/sr0 ro\n"
      "33 30 8:18 / /media/card/inner rw - exfat /dev/sdb2 rw\n"
      "broken line\n";
  // The deepest mount that holds the path wins, compared by whole path parts: /media/cardigan
  // belongs to /, not to /media/card. A mount point itself is refused while a folder below it may
  // be taken, and the cifs and iso9660 mounts are refused even for folders.
  struct Case {
    const char* path;
    const char* mount;
    const char* type;
    bool acceptable;
  } cases[] = {
      {"/home/user/Pictures", "/", "ext4", true},
      {"/", "/", "ext4", false},
      {"/media/card/DCIM", "/media/card", "vfat", true},
      {"/media/card", "/media/card", "vfat", false},
      {"/media/cardigan", "/", "ext4", true},
      {"/media/card/inner/x", "/media/card/inner", "exfat", true},
      {"/mnt/share/photos", "/mnt/share", "cifs", false},
      {"/media/cd rom/DCIM", "/media/cd rom", "iso9660", false},
  };
  for (const auto& c : cases) {
    const TMountEntry m = FindMountOfPath(info, c.path);
    EXPECT_EQ(m.MountPoint, c.mount) << c.path;
    EXPECT_EQ(m.FileSystemType, c.type) << c.path;
    EXPECT_EQ(IsAcceptableFolder(c.path, m), c.acceptable) << c.path;
  }
  EXPECT_FALSE(IsAcceptableFolder("", TMountEntry{}));
  EXPECT_TRUE(FindMountOfPath(info, "").MountPoint.isEmpty());
  EXPECT_EQ(GetDriveNumberByPath(""), -1);
}

TEST(ShellFunctions, SpecialFolders) {
  // Marker values: an unknown folder number must set the drive to -1 but leave the path as it was.
  int drive = 5;
  QString path = "kept";
  EXPECT_TRUE(GetSpecialFolder(6, drive, path).isEmpty());
  EXPECT_EQ(path, "kept");
  EXPECT_EQ(drive, -1);
  EXPECT_EQ(GetSpecialFolder(-1, drive, path), "");
  const QString downloads = GetSpecialFolder(2, drive, path);
  EXPECT_EQ(downloads, path);
  EXPECT_FALSE(downloads.isEmpty());
  EXPECT_EQ(drive, -1) << "no drive registry in this test";
}

TEST(ShellFunctions, StartUpTests) {
  // A path part has to end in exactly .zip, in lower case, so .ZIP and .zipper do not count. A
  // language folder beside the program overrides the name and means it was not started from an
  // archive.
  struct ArchiveCase {
    const char* folder;
    bool languageFolder;
    bool fromArchive;
  } archives[] = {{"/run/user/1000/gvfs/archive:host=x/photos.zip/quenmark", false, true},
                  {"/tmp/photos.zip/", false, true},
                  {"/tmp/photos.zip", false, true},
                  {"/tmp/photos.zip/quenmark", true, false},
                  {"/tmp/photos.ZIP/quenmark", false, false},
                  {"/opt/quenmark", false, false},
                  {"/tmp/photos.zipper/x", false, false}};
  for (const auto& c : archives)
    EXPECT_EQ(IsRunFromArchive(c.folder, c.languageFolder), c.fromArchive) << c.folder;
  // Only the first argument after the program name decides, and its case matters; further
  // arguments do no harm.
  struct HelperCase {
    QStringList args;
    bool helper;
  } helpers[] = {{{"quenmark", "_helper"}, true},
                 {{"quenmark", "_Helper"}, false},
                 {{"quenmark"}, false},
                 {{"quenmark", "E", "_helper"}, false},
                 {{"quenmark", "_helper", "x"}, true}};
  for (const auto& c : helpers) EXPECT_EQ(IsHelperInstance(c.args), c.helper) << c.args.join(' ').toStdString();
}

TEST(ShellFunctions, FilesOfAFolderByExtension) {
  QTemporaryDir dir;
  // The extension matches in either case and needs its dot: .lng counts, a plain lng does not. The
  // folder made below has a matching name but must be left out, as only files are listed.
  for (const char* n : {"b.lng", "A.LNG", "c.txt", ".lng", "lng"}) {
    QFile f(dir.filePath(n));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QDir().mkpath(dir.filePath("folder.lng"));
  EXPECT_EQ(GetFilesInFolder(dir.path(), "lng", true), QStringList({".lng", "A.LNG", "b.lng"}));
  EXPECT_TRUE(GetFilesInFolder(dir.filePath("missing"), "lng", true).isEmpty());
}

// The custom-folder picker takes a plain folder; the top of the file system
// is refused, and the user is told which folder and why.
TEST(UIHelpers, ARefusedCustomFolderIsTold) {
  ASSERT_TRUE(LoadFormTexts(QM_SOURCE_DIR "/resources/Language", "English"));
  QTemporaryDir dir;
  QStringList told;
  SetShowMessageHook([&](const QString& m, TMsgDlgType, const TMsgDlgButtons&) {
    told << m;
    return mrOK;
  });
  const struct {
    QString chosen;
    bool taken;
  } cases[] = {{dir.path(), true}, {QStringLiteral("/"), false}};
  for (const auto& c : cases) {
    told.clear();
    // Plays the user's choice in the folder picker; returning true means a folder was picked, not
    // cancelled.
    SetSelectFolderHook([&](QString& path) {
      path = c.chosen;
      return true;
    });
    QString path;
    ChooseFolder(path);
    // A refused folder leaves the caller's path untouched, here still empty.
    EXPECT_EQ(path, c.taken ? c.chosen : QString()) << c.chosen.toStdString();
    if (c.taken) {
      EXPECT_TRUE(told.isEmpty()) << c.chosen.toStdString();
    } else {
      ASSERT_EQ(told.size(), 1) << c.chosen.toStdString();
      EXPECT_EQ(told[0], FormatText(TextOf("e_Message", 22), {c.chosen}));
    }
  }
  // Both hooks refer to locals of this test and must not outlive them.
  SetSelectFolderHook(nullptr);
  SetShowMessageHook(nullptr);
}

// A slot that throws ends its own step only: the user is told what stopped
// and why, and the window goes on taking clicks.
TEST(Application, AThrowFromASlotIsToldAndTheWindowGoesOn) {
  // The tests must run under a TApplication, because it catches what slots throw. A plain
  // QApplication would make the cast null.
  auto* app = qobject_cast<TApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  QStringList told;
  TApplication::SetStoppedHook([&told](const QString& m) { told << m; });
  QWidget window;
  window.setWindowTitle(QStringLiteral("Save files"));
  auto* button = new QPushButton(QStringLiteral("Go"), &window);
  button->resize(80, 30);
  int runs = 0;
  // Held in a variable so that the same button can throw one kind of exception, then another, then
  // none.
  std::function<void()> fail = [] { throw std::bad_alloc(); };
  QObject::connect(button, &QPushButton::clicked, [&] {
    ++runs;
    // Calling an empty std::function throws std::bad_function_call, which would be reported as one
    // more stop.
    if (fail) fail();
  });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // The exception must not come out of this call: the application catches it while delivering the
  // click and passes the message to the hook.
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains(QStringLiteral("Save files"))) << told[0].toStdString();
  EXPECT_TRUE(told[0].contains(QStringLiteral("out of memory"))) << told[0].toStdString();
  EXPECT_EQ(TApplication::LastStopped(), told[0]);

  // A library's own text reaches the user as it is; a throw from a timer's
  // slot, which has no window, is told too.
  fail = [] { throw std::length_error("vector too long"); };
  QTimer::singleShot(0, [&] { if (fail) fail(); });
  // Runs the event loop long enough for the timer to fire; unlike the click, it does not happen at
  // once.
  QTest::qWait(20);
  ASSERT_EQ(told.size(), 2);
  EXPECT_TRUE(told[1].contains(QStringLiteral("vector too long"))) << told[1].toStdString();

  fail = nullptr;
  QTest::mouseClick(button, Qt::LeftButton);
  // The timer's slot calls fail directly without counting, so only the two clicks add up here. The
  // second click shows the button still works after both throws.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(told.size(), 2);
  TApplication::SetStoppedHook(nullptr);
}

}  // namespace

}  // namespace qmt_ui_helpers_test
