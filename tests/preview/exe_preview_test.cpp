// The executable preview: DLLs linked by the MinGW tools from a resource
// script with a version block and icons from icotool; the strings compared
// with pefile's, the icon with the one wrestool extracts. Then the version
// block parser and the scan on hand-made and hostile bytes.
#include "tests/preview/preview_testkit.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>

#include <fstream>

#include "kit/uLanguage.h"
#include "preview/uExeScan.h"
#include "preview/uPreviewExe.h"
#include "preview/uPreviewExeFrame.h"

namespace qmt_exe_preview_test {

using previewkit::FoundFilesTest;

namespace {

// The escaped quotes leave "$OUT" for the shell to expand when the command runs. An empty result
// means there is no fixture directory, and SetUp stops the test on it.
std::string ExeDir() {
  return testkit::Fixture("exe_v1", "bash " + testkit::SourcePath("tests/fixtures/make_exe.sh") + " \"$OUT\"");
}

// Splits each line at its first tab, so a tab inside a value stays in the value. Lines without a
// tab are skipped and a repeated name keeps its last value. A file that can't be opened gives an
// empty map and no error, so callers have to check for that themselves.
std::map<std::string, std::string> PefileStrings(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return out;
}

// The image of a size from an icon group file wrestool wrote.
QImage GroupImage(const std::string& path, int size) {
  const std::vector<uint8_t> bytes = testkit::ReadFile(path);
  // The buffer below points at this array and doesn't copy it, so the array has to stay alive and
  // unchanged while the reader works.
  QByteArray ba(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buf(&ba);
  buf.open(QIODevice::ReadOnly);
  QImageReader r(&buf, "ico");
  for (int i = 0; i < r.imageCount(); ++i) {
    r.jumpToImage(i);
    const QImage img = r.read();
    // The first image of the wanted width wins, whatever its colour depth. If no width matches, a
    // null image is returned, which the caller asserts against.
    if (img.width() == size) return img.convertToFormat(QImage::Format_ARGB32);
  }
  return {};
}

TPreviewThreadTypes Types(std::initializer_list<TPreviewThreadType> l) {
  TPreviewThreadTypes t;
  for (auto x : l) t.Include(x);
  return t;
}

// Each test works on DLLs from the fixture directory, added to the list of found files under their
// own names. The index Add returns is what the reader and the frame take to find the file.
class ExePreview : public FoundFilesTest {
 protected:
  void SetUp() override {
    FoundFilesTest::SetUp();
    // A static, so the texts are loaded once per process and the result is kept. If loading fails,
    // every later test of this fixture stops at the assertion too, instead of comparing missing
    // captions.
    static bool loaded = LoadCommonTexts(QString::fromStdString(testkit::SourcePath("resources/Language")),
                                         QStringLiteral("English"));
    ASSERT_TRUE(loaded);
    dir = ExeDir();
    ASSERT_FALSE(dir.empty());
  }
  int32_t Add(const std::string& name) {
    return AddFile(name + ".dll", testkit::ReadFile(dir + "/" + name + ".dll"));
  }
  std::string dir;
};

TEST_F(ExePreview, StringsEqualPefileAndTheIconEqualsWrestool) {
  const char* names[] = {"base", "small", "depths", "pngonly", "iconborder", "versionborder"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const int32_t index = Add(name);
    TPreviewData d;
    TPreviewExe reader;
    ASSERT_TRUE(reader.GetData(d, index, Types({ptPreview}), nullptr));
    const auto want = PefileStrings(dir + "/" + name + ".strings");
    // With an empty map every expected value below would be the empty string, and a missing list
    // could pass for a DLL without strings.
    ASSERT_FALSE(want.empty());
    for (size_t i = 0; i < kExeVersionNames.size(); ++i) {
      const auto it = want.find(kExeVersionNames[i]);
      // A name that pefile doesn't list has to come back as an empty string, not be left out: the
      // array has a slot for each name in kExeVersionNames.
      EXPECT_EQ(d.Exe[i], it == want.end() ? std::string() : it->second) << kExeVersionNames[i];
    }
  }
  // Checks the reference and not the reader: the list really holds a letter outside ASCII, so the
  // loop above has also compared how such text is converted.
  EXPECT_EQ(PefileStrings(dir + "/base.strings")["Comments"], "Café comments");
}

TEST_F(ExePreview, TheBestIconIsChosenAndDrawnAsWrestoolHasIt) {
  const struct {
    const char* name;
    int size;      // 0: no icon
    int depthBits; // of the chosen image
  } cases[] = {
      {"base", 48, 32},          // 48 x 48 32-bit beats 32 x 32
      {"small", 32, 32},
      {"depths", 32, 8},         // 8-bit beats 4-bit
      {"pngonly", 0, 0},         // PNG images are not looked for
      {"iconborder", 48, 32},    // the header starts just before a 64 KiB border
      {"versionborder", 48, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t index = Add(c.name);
    TPreviewData d;
    TPreviewExe reader;
    ASSERT_TRUE(reader.GetData(d, index, Types({ptPreview}), nullptr));
    // GetData still succeeds without an icon, because the version strings alone make a preview.
    // Only the bitmap stays null.
    if (c.size == 0) {
      EXPECT_TRUE(d.Bitmap.isNull());
      continue;
    }
    ASSERT_FALSE(d.Bitmap.isNull());
    EXPECT_EQ(d.Bitmap.width(), c.size);
    // The same picture as the image of that size in wrestool's group.
    const QImage ref = GroupImage(dir + "/" + c.name + ".ico", c.size);
    ASSERT_FALSE(ref.isNull());
    // Pixels are compared just for 32-bit images. GroupImage looks at width alone, so for "depths"
    // it can't tell which depth it returned; the next test settles that case from the scan's
    // records.
    if (c.depthBits == 32) {
      EXPECT_EQ(d.Bitmap.convertToFormat(QImage::Format_ARGB32), ref);
    }
  }
}

TEST_F(ExePreview, DepthsGroupHoldsTheEightBitImageWeChose) {
  // The 4-bit and 8-bit images hold the same three colours: what tells
  // them apart is the scan's own record of what it found.
  std::vector<uint8_t> bytes = testkit::ReadFile(dir + "/depths.dll");
  TExeScan scan;
  // Stands in for the file reader: a read past the end succeeds with an empty buffer, and one that
  // crosses the end is cut short. The scan therefore has to go by the size of the buffer, not by
  // the return value alone.
  const TExeReadData read = [&](int64_t start, int64_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (start >= static_cast<int64_t>(bytes.size())) return true;
    const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(bytes.size()) - start);
    out.assign(bytes.begin() + start, bytes.begin() + start + n);
    return true;
  };
  ASSERT_TRUE(ScanExecutable(read, nullptr, scan));
  ASSERT_EQ(scan.Icons.size(), 2u);
  // Depth is a rank and not a bit count: the 4-bit image has 0 and the 8-bit one 1. BestExeIcon
  // returns a position in Icons, so the 1 expected below means the second entry.
  EXPECT_EQ(scan.Icons[0].Depth, 0);
  EXPECT_EQ(scan.Icons[1].Depth, 1);
  EXPECT_EQ(BestExeIcon(scan.Icons, {}), 1);
}

TEST_F(ExePreview, FilesThatAreNotTheExpectedExecutableGiveNoPreview) {
  const char* names[] = {"rsrcx", "byte8"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    TPreviewData d;
    TPreviewExe reader;
    // Preview and details are requested together, so a refusal here means that neither could be
    // made from the file.
    EXPECT_FALSE(reader.GetData(d, Add(name), Types({ptPreview, ptDetails}), nullptr));
  }
  TPreviewData d;
  TPreviewExe reader;
  // The two letters MZ are right, but the file ends after three bytes, so there is no header to
  // follow.
  EXPECT_FALSE(reader.GetData(d, AddFile("short.exe", {0x4D, 0x5A, 0x90}), Types({ptPreview}), nullptr));
}

// The same file is refused when only a thumbnail is wanted and read in full for a preview. The
// limit thus depends on the requested types and not on the file being unreadable. Each call gets
// its own data and reader, so nothing carries over from the refused one.
TEST_F(ExePreview, AThumbnailAloneSkipsAHugeResourceSection) {
  const int32_t index = Add("bigsection");
  {
    TPreviewData d;
    TPreviewExe reader;
    EXPECT_FALSE(reader.GetData(d, index, Types({ptThumbnail}), nullptr));
  }
  TPreviewData d;
  TPreviewExe reader;
  ASSERT_TRUE(reader.GetData(d, index, Types({ptPreview}), nullptr));
  EXPECT_EQ(d.Bitmap.width(), 48);
  EXPECT_EQ(d.Exe[0], "Quenmark Fixtures Ltd");
}

TEST_F(ExePreview, DetailsAndTheCard) {
  const int32_t index = Add("base");
  TPreviewData d;
  TPreviewExe reader;
  ASSERT_TRUE(reader.GetData(d, index, Types({ptDetails, ptThumbnail}), nullptr));
  ASSERT_EQ(d.Details.size(), 2u);
  // Three rows in the first group and nine in the second make twelve, the number of rows the frame
  // test expects as well.
  EXPECT_EQ(d.Details[0].Items.size(), 3u);
  EXPECT_EQ(d.Details[1].Items.size(), 9u);
  EXPECT_EQ(d.Details[0].Items[0].Caption, TextOf("s_PreviewMain", 20).toStdString());
  EXPECT_EQ(d.Details[0].Items[0].Value, "Quenmark Fixtures Ltd");
  EXPECT_EQ(d.Details[1].Items[2].Value, "");  // no LegalTrademarks: the row stays, empty
  ASSERT_FALSE(d.Bitmap.isNull());
  // With ptThumbnail the bitmap is the drawn card, 120 wide, and not the bare 48-pixel icon that
  // ptPreview gives for the same DLL.
  EXPECT_EQ(d.Bitmap.width(), 120);
  // The icon sits at 5,5: not the band's colour there.
  EXPECT_NE(d.Bitmap.pixel(10, 10), 0xFFF3F4F8u);
}

TEST_F(ExePreview, AnAbortStopsTheScan) {
  TPreviewData d;
  TPreviewExe reader;
  int asked = 0;
  // The callback answers false three times and true from the fourth call on. The scan has to ask
  // at least four times for this to pass: with fewer it would finish and return true, as it does
  // for this DLL in the tests above.
  EXPECT_FALSE(reader.GetData(d, Add("iconborder"), Types({ptPreview}), [&] { return ++asked > 3; }));
}

TEST_F(ExePreview, TheFrameShowsTheIconNameAndRows) {
  const int32_t index = Add("base");
  TPreviewData d;
  TPreviewExe reader;
  ASSERT_TRUE(reader.GetData(d, index, Types({ptPreview}), nullptr));
  TfrmPreviewExe frame;
  frame.resize(500, 400);
  frame.show();
  frame.Preview(index, &d);
  EXPECT_EQ(frame.lblName->text(), QStringLiteral("base.dll"));
  ASSERT_EQ(frame.FItems.size(), 12u);
  EXPECT_EQ(frame.FItems[0].Caption->text(), TextOf("s_PreviewMain", 20));
  EXPECT_EQ(frame.FItems[0].Value->text(), QStringLiteral("Quenmark Fixtures Ltd"));
  // Row 9 holds Comments, the same position it has in the values ParseVersionBlock fills.
  EXPECT_EQ(frame.FItems[9].Value->text(), QStringLiteral("Café comments"));
  // Every value starts at the same x, after the widest caption.
  for (const auto& it : frame.FItems) {
    EXPECT_EQ(it.Value->x(), frame.FItems[0].Value->x());
    EXPECT_GT(it.Value->x(), it.Caption->x() + it.Caption->width());
  }
  EXPECT_FALSE(frame.imgMain->pixmap().isNull());
}

// --- the version block on its own ---

// Writes one node: length, value length, type, key, padding, value,
// padding, children.
std::vector<uint8_t> Node(const std::string& key, uint16_t type, const std::vector<uint8_t>& value,
                          uint16_t valueLength, const std::vector<std::vector<uint8_t>>& children) {
  // The six header bytes are reserved first and filled in last, since the total length is known
  // only once the children are in.
  std::vector<uint8_t> b(6, 0);
  for (char c : key) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(0);
  }
  b.push_back(0);
  b.push_back(0);
  while (b.size() % 4) b.push_back(0);
  b.insert(b.end(), value.begin(), value.end());
  // Padding goes before each child and never after the last one, so a node's length has no
  // trailing padding. "CompanyName" with "Acme" takes 6 + 22 + 2 = 30 bytes, padded to 32, plus 10
  // for the text: a length of 42.
  for (const auto& c : children) {
    while (b.size() % 4) b.push_back(0);
    b.insert(b.end(), c.begin(), c.end());
  }
  // The length is stored low byte first in 16 bits, so a node has to stay below 65536 bytes.
  b[0] = static_cast<uint8_t>(b.size());
  b[1] = static_cast<uint8_t>(b.size() >> 8);
  b[2] = static_cast<uint8_t>(valueLength);
  b[3] = static_cast<uint8_t>(valueLength >> 8);
  // Only the low byte of the type is written, which is enough for the 0 and 1 used here. Byte 5
  // stays zero.
  b[4] = static_cast<uint8_t>(type);
  return b;
}

// Widens each byte to a 16-bit unit and adds a zero unit, so it suits ASCII text only: "Acme"
// becomes 10 bytes.
std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> v;
  for (char c : s) {
    v.push_back(static_cast<uint8_t>(c));
    v.push_back(0);
  }
  v.push_back(0);
  v.push_back(0);
  return v;
}

// The translation and the table key are separate arguments, so a test can make them disagree in
// letter case or in language. Value lengths follow the node type: text counts 16-bit units with
// the closing zero, 5 for "Acme", while binary values count bytes, 4 for the translation.
std::vector<uint8_t> Block(uint16_t lang, uint16_t cp, const std::string& tableKey,
                           const std::vector<std::pair<std::string, std::string>>& strings) {
  std::vector<std::vector<uint8_t>> entries;
  for (const auto& [k, v] : strings)
    entries.push_back(Node(k, 1, Text(v), static_cast<uint16_t>(v.size() + 1), {}));
  // Language first, then code page, each low byte first: 0x409 and 0x4B0 give 09 04 B0 04.
  const std::vector<uint8_t> translation = {static_cast<uint8_t>(lang), static_cast<uint8_t>(lang >> 8),
                                            static_cast<uint8_t>(cp), static_cast<uint8_t>(cp >> 8)};
  return Node("VS_VERSION_INFO", 0, std::vector<uint8_t>(52, 0), 52,
              {Node("StringFileInfo", 1, {}, 0, {Node(tableKey, 1, {}, 0, entries)}),
               Node("VarFileInfo", 1, {}, 0, {Node("Translation", 0, translation, 4, {})})});
}

TEST(ExeVersionBlock, QueriesFollowTheFirstTranslation) {
  const struct {
    const char* title;
    std::vector<uint8_t> block;
    std::string pair;
    std::string company, comments;
  } cases[] = {
      {"0409/04B0 in lower case", Block(0x409, 0x4B0, "040904b0", {{"CompanyName", "Acme"}, {"Comments", "c"}}),
       "040904b0", "Acme", "c"},
      {"table key in upper case still matches", Block(0x409, 0x4B0, "040904B0", {{"CompanyName", "Up"}}),
       "040904b0", "Up", ""},
      {"a table of another language is not read", Block(0x407, 0x4E4, "040904b0", {{"CompanyName", "No"}}),
       "040704e4", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(VersionTranslation(c.block.data(), c.block.size()), c.pair);
    TPreviewExeValues v;
    // Parsing succeeds even when no table matches the translation; the values are then just empty,
    // as in the last case.
    EXPECT_TRUE(ParseVersionBlock(c.block.data(), c.block.size(), v));
    EXPECT_EQ(v[0], c.company);
    EXPECT_EQ(v[9], c.comments);
  }
}

TEST(ExeVersionBlock, HostileBlocksNeverReadPastTheirBytes) {
  const std::vector<uint8_t> good = Block(0x409, 0x4B0, "040904b0", {{"CompanyName", "Acme"}});
  std::vector<std::vector<uint8_t>> bad;
  // The whole block is 264 bytes, so the cuts run from 0 to 259 in steps of 7. Being odd, the step
  // also ends blocks in the middle of 16-bit fields and characters.
  for (size_t cut = 0; cut < good.size(); cut += 7) bad.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
  std::vector<uint8_t> zeroLength = good;
  // A root length of zero: a walk that moves on by the stored length would never advance.
  zeroLength[0] = zeroLength[1] = 0;
  bad.push_back(zeroLength);
  std::vector<uint8_t> huge = good;
  // A root length of 65535, far beyond the 264 bytes that are there.
  huge[0] = huge[1] = 0xFF;
  bad.push_back(huge);
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    // Copied into a buffer of its exact size, so a sanitizer sees any
    // read beyond it.
    std::vector<uint8_t> exact(bad[i]);
    TPreviewExeValues v;
    // The result is ignored on purpose, since a cut block may still parse in part. What counts is
    // that the call returns and stays inside the buffer.
    ParseVersionBlock(exact.data(), exact.size(), v);
  }
  TPreviewExeValues v;
  EXPECT_FALSE(ParseVersionBlock(nullptr, 0, v));
}

TEST(ExeWindow, ServesReadsInsideItAndReplacesItOtherwise) {
  std::vector<uint8_t> file(200000);
  // Neighbouring bytes differ and the pattern repeats only after 256, so a window that serves the
  // wrong offset shows up. Offset 100 holds 700 mod 256 = 188.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
  std::vector<std::pair<int64_t, int64_t>> asked;
  TExeWindow w([&](int64_t start, int64_t size, std::vector<uint8_t>& out) {
    asked.emplace_back(start, size);
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(size, static_cast<int64_t>(file.size()) - start));
    out.assign(file.begin() + start, file.begin() + start + n);
    return true;
  });
  std::vector<uint8_t> b;
  // The rows depend on their order, because the window lives on from one to the next and the read
  // count is a running total. 65000 + 536 ends exactly at 65536 and is still served from the first
  // window; one byte more forces a new read. A negative start gives an empty buffer and no read.
  const struct {
    int64_t start, size, got;
    size_t reads;  // sector-service reads so far
  } cases[] = {
      {0, 64, 64, 1}, {100, 24, 24, 1}, {65000, 536, 536, 1},  // inside the first window
      {65000, 537, 537, 2},                                   // crosses its end: a new window
      {190000, 70000, 10000, 3},                              // short at the end of the file
      {-1, 4, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    w.Read(c.start, c.size, b);
    EXPECT_EQ(static_cast<int64_t>(b.size()), c.got);
    if (c.got > 0) {
      EXPECT_EQ(b[0], file[static_cast<size_t>(c.start)]);
    }
    EXPECT_EQ(asked.size(), c.reads);
  }
  // Even the 64-byte request has to fetch a full window, otherwise the small reads after it could
  // not be served from memory.
  for (const auto& a : asked) EXPECT_GE(a.second, TExeWindow::kSize);
}

}  // namespace

}  // namespace qmt_exe_preview_test
