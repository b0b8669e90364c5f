// The byte preview frame: what its read callback hands the viewer (short
// reads, wrong files, bytes it already has), its actions, and Ctrl+G.
#include "tests/preview/preview_testkit.h"
#include "tests/views/byte_pane_marks.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cerrno>

#include "engine/e_uDrives.h"
#include "kit/uLanguage.h"
#include "preview/uGoTo.h"
#include "preview/uPreviewHex.h"
#include "tests/preview/dialog_testkit.h"
#include "tests/support/fat_fixture.h"
#include "views/hexviewer/ATBinHex.h"

namespace qmt_hex_frame_test {

using previewkit::FoundFilesTest;

namespace {

class HexFrame : public FoundFilesTest {
 protected:
  void SetUp() override {
    FoundFilesTest::SetUp();
    ResetGoToMemory();
    frame = std::make_unique<TfrmPreviewHex>();
    frame->resize(640, 400);
    frame->show();
  }
  void TearDown() override {
    frame.reset();
    ResetGoToMemory();
    FoundFilesTest::TearDown();
  }
  std::unique_ptr<TfrmPreviewHex> frame;
};

TEST_F(HexFrame, ReadCallbackFillsShortReadsWithZeros) {
  const auto bytes = testkit::RandomBytes(1000, 7);
  // The record says 1500 bytes; the data ends at 1000.
  const int32_t n = AddFile("cut.bin", bytes, 1500);
  frame->Preview(n);
  struct Case {
    int64_t start;
    int32_t size;
    bool ok;
  } cases[] = {{0, 64, true}, {900, 600, true}, {1200, 100, true}, {0, 0, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> dest(static_cast<size_t>(std::max(c.size, 1)), 0xAA);
    int32_t read = -1;
    EXPECT_EQ(frame->ReadBuffer(dest.data(), c.size, read, c.start), c.ok) << c.start;
    if (!c.ok) continue;
    EXPECT_EQ(read, c.size) << c.start;
    for (int32_t i = 0; i < c.size; ++i) {
      const int64_t at = c.start + i;
      const uint8_t want = at < 1000 ? bytes[static_cast<size_t>(at)] : 0;
      ASSERT_EQ(dest[static_cast<size_t>(i)], want) << "byte " << at;
      // The zeros past the data stand for bytes that were not read.
      ASSERT_EQ(frame->bhMain->IsUnread(at), at >= 1000) << "byte " << at;
    }
  }
  // A file that is gone reads nothing.
  frame->Preview(n + 50);
  uint8_t b[4] = {};
  int32_t read = -1;
  EXPECT_FALSE(frame->ReadBuffer(b, 4, read, 0));
  EXPECT_EQ(read, 0);
}

TEST_F(HexFrame, BytesAlreadyReadAreNotFetchedAgain) {
  const auto bytes = testkit::RandomBytes(4000, 9);
  const int32_t n = AddFile("data.bin", bytes);
  frame->Preview(n);
  std::vector<uint8_t> dest(3000);
  int32_t read = 0;
  ASSERT_TRUE(frame->ReadBuffer(dest.data(), 3000, read, 0));
  const int64_t before = frame->BytesFetched();
  ASSERT_TRUE(frame->ReadBuffer(dest.data(), 3000, read, 1000));
  EXPECT_EQ(frame->BytesFetched() - before, 1000);
  EXPECT_TRUE(std::equal(dest.begin(), dest.end(), bytes.begin() + 1000));
  // Backwards too.
  ASSERT_TRUE(frame->ReadBuffer(dest.data(), 3000, read, 500));
  EXPECT_EQ(frame->BytesFetched() - before, 1000 + 500);
  EXPECT_TRUE(std::equal(dest.begin(), dest.end(), bytes.begin() + 500));
}

TEST_F(HexFrame, ActionsNeedAFileWithBytes) {
  struct Case {
    const char* what;
    int64_t size;
    bool valid;
    bool enabled;
  } cases[] = {{"bytes", 10, true, true}, {"empty", 0, true, false}, {"wrong index", 10, false, false}};
  for (const Case& c : cases) {
    const int32_t n = AddFile("f.bin", std::vector<uint8_t>(static_cast<size_t>(c.size), 1));
    frame->Preview(c.valid ? n : n + 99);
    EXPECT_EQ(frame->actGoTo->isEnabled(), c.enabled) << c.what;
    EXPECT_EQ(frame->cmbEncoding->isEnabled(), c.enabled) << c.what;
    EXPECT_FALSE(frame->actFirstCluster->isVisible()) << c.what << ": not a deleted FAT32 file";
  }
  EXPECT_GT(frame->cmbEncoding->count(), 4) << "the viewer filled the encodings";
}

TEST_F(HexFrame, CtrlGGoesWhereTheDialogSays) {
  const int32_t n = AddFile("big.bin", testkit::RandomBytes(64 * 1024, 3));
  frame->Preview(n);
  dialogkit::WhenShown<TfGoTo>([] { return GoToDialog(); }, [](TfGoTo* d) {
    d->cbHex->setChecked(true);
    d->SetPosition(0x8000);
    d->btnGo->click();
  });
  QTest::keyClick(frame->bhMain->Surface(), Qt::Key_G, Qt::ControlModifier);
  const int64_t bpl = frame->bhMain->BytesPerLine();
  EXPECT_EQ(frame->bhMain->ViewPos(), 0x8000 / bpl * bpl);
}

}  // namespace

namespace {

// A found file on a FAT volume made by mkfs.vfat and mcopy, one sector of
// its data failing as a bad sector of a card does (the device read's fault
// seam). The pane shows that sector as "??", every other byte as the file's
// own, and a copy of a selection across it carries the marks, never the
// zeros that stand in for the lost bytes.
TEST(HexFrameOnAFailingDisk, ASectorThatCannotBeReadIsMarkedShownAndCopiedAsUnread) {
  const std::string dir = testkit::TempDir("hex_failing");
  // Random bytes: neither a picture nor text, as a file whose preview
  // failed reaches the byte pane.
  const std::vector<uint8_t> want = testkit::RandomBytes(20000, 11);
  testkit::WriteFile(dir + "/broken.jpg", want.data(), want.size());
  const std::string img = dir + "/card.img";
  // Clusters of four sectors: the reader reads the whole cluster and counts
  // the lost sector in every answer from it.
  ASSERT_TRUE(testkit::Run("export MTOOLS_SKIP_CHECK=1; rm -f " + img + " && truncate -s 4M " + img +
                           " && mkfs.vfat -s 4 -n CARD " + img + " >/dev/null && mcopy -i " + img + " " +
                           testkit::ShellQuote(dir + "/broken.jpg") + " ::/"));
  const std::vector<uint8_t> image = testkit::ReadFile(img);
  constexpr int64_t kLost = 4096 + 512;  // the second sector of the file's third cluster
  const int64_t sector = bytepane::SectorHolding(image, want, kLost);
  ASSERT_GE(sector, 0);

  testkit::TEngine e;
  const int32_t drive = e.AddImage(img);
  ASSERT_GE(drive, 0);
  e.general.ReadFault = [&](const std::string& p, int64_t first, int64_t count) {
    return p == img && first <= sector && sector < first + count ? EIO : 0;
  };
  e.general.AnalyseSystem(drive);
  int32_t n = -1;
  for (int32_t i = 0; i < e.files.Count(); ++i)
    if (e.files.List[size_t(i)].FileInfo.strName == "broken.jpg") n = i;
  ASSERT_GE(n, 0);

  TfrmPreviewHex frame;
  frame.resize(720, 400);
  frame.show();
  frame.Preview(n);
  QApplication::processEvents();
  TATBinHex& v = *frame.bhMain;
  ASSERT_EQ(v.FileSize(), int64_t(want.size()));
  ASSERT_EQ(v.BufferPos(), 0);
  const std::vector<uint8_t>& shown = v.WindowBytes();
  for (int64_t pos = 0; pos < int64_t(want.size()); ++pos) {
    const bool lost = kLost <= pos && pos < kLost + 512;
    ASSERT_EQ(v.IsUnread(pos), lost) << pos;
    if (!lost) {
      ASSERT_EQ(shown[size_t(pos)], want[size_t(pos)]) << pos;
    }
  }
  // Drawn: "??" on the lost sector's lines and nowhere else.
  v.GoToByte(kLost - 64, true);
  QImage page(900, 400, QImage::Format_ARGB32);
  TStrPositions strings;
  int64_t pageSize = 0;
  bool atEnd = false;
  v.DrawTo(page, 900, 400, &strings, -1, pageSize, atEnd);
  EXPECT_GT(bytepane::MarkedLines(strings, kLost, 512), 0);

  // A selection of two read bytes, two lost ones at the start of the sector,
  // and so on at its end, copied from the viewer's popup commands.
  QClipboard* clip = QGuiApplication::clipboard();
  const auto hex = [](uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); };
  // A read byte's text is what the encoding makes of it (a zero a blank).
  const auto chr = [&v](uint8_t b) {
    return b == 0 ? QStringLiteral(" ") : EncodingToWide(QByteArray(1, char(b)), v.TextEncoding());
  };
  struct Case {
    const char* what;
    int64_t start;
    QString hexWant, textWant;
  } cases[] = {
      {"the sector's start", kLost - 2,
       hex(want[kLost - 2]) + " " + hex(want[kLost - 1]) + " ?? ??",
       chr(want[kLost - 2]) + chr(want[kLost - 1]) + QString(2, QChar(0xFFFD))},
      {"the sector's end", kLost + 510, "?? ?? " + hex(want[kLost + 512]) + " " + hex(want[kLost + 513]),
       QString(2, QChar(0xFFFD)) + chr(want[kLost + 512]) + chr(want[kLost + 513])},
  };
  for (const Case& c : cases) {
    v.SetSelection(c.start, 4);
    v.MenuAction(vpCmdCopyHex)->trigger();
    EXPECT_EQ(clip->text(), c.hexWant) << c.what;
    v.MenuAction(vpCmdCopyText)->trigger();
    EXPECT_EQ(clip->text(), c.textWant) << c.what;
  }
}

}  // namespace

namespace {

TEST(HexFrameLanguage, HintTextsKeepTheirNumber) {
  ClearTexts();
  TfrmPreviewHex frame;
  frame.ChangeLanguage();
  EXPECT_EQ(frame.bhMain->LanguageByte, QStringLiteral("Byte: %s")) << "no texts loaded: the viewer's own";
  // The language file names the hints without a place for the number.
  const QString dir = QString::fromStdString(testkit::TempDir("hex_language"));
  QDir().mkpath(dir + "/Common");
  const auto write = [](const QString& path, const char* text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write(dir + "/Test.lng", "[Main]\n");
  write(dir + "/Common/Test.lng", "[s_Goto]\n9=Byte\n10=Sector %s here\n");
  ASSERT_TRUE(LoadFormTexts(dir, QStringLiteral("Test")));
  frame.ChangeLanguage();
  EXPECT_EQ(frame.bhMain->LanguageByte, QStringLiteral("Byte: %s"));
  EXPECT_EQ(frame.bhMain->LanguageSector, QStringLiteral("Sector %s here"));
  EXPECT_EQ(frame.bhMain->LanguageFromStart, QStringLiteral("From the beginning: %s"));
  ClearTexts();
}

}  // namespace

}  // namespace qmt_hex_frame_test
