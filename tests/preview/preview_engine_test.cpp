// The preview engine: which kind a file gets, what it may load, and how a
// job ends.
#include "tests/preview/preview_testkit.h"

#include "preview/uPreviewEngine.h"
#include "preview/uPreviewHex.h"

#include <QLabel>

#include <functional>
#include <new>

namespace qmt_preview_engine_test {

using previewkit::FoundFilesTest;

namespace {

// Tests the preview engine at two levels. The table functions are called directly, with a key and
// a size, to pin down kind, limit and read size. Whole jobs then go through
// TPreviewEngine::Preview on files whose bytes live in memory. Readers set by the tests report
// what the engine handed them, and the inherited reads list shows what was asked of the loader.
// The engine's record outlives the job, so a test can look at it afterwards until ClearData
// empties it.
constexpr int64_t MiB = 1024 * 1024;

// The first two fields go into GetPreviewType and the other three are what it must give back.
// Sizes are 64-bit because 10240 * MiB is 10737418240.
struct KindCase {
  const char* key;
  int64_t size;
  TPreviewType kind;
  int64_t maxSize;
  int64_t readSize;
};

// The read size is the file size unless the kind caps it: 200 KiB of shtml gives 131072 and 100
// KiB of txt gives 65536. An unknown key is read whole at 50 KiB but only up to 65536 at 1 MiB.
// The limit does not cap it: the mp3 row keeps 600 MiB against a limit of 512 MiB, and refusing
// such a file is left to the job.
TEST(PreviewKind, ExtensionTableGivesKindLimitAndReadSize) {
  const KindCase cases[] = {
      {"jpg", 5 * MiB, ptImage, 64 * MiB, 5 * MiB},
      {"JPG", 100, ptImage, 64 * MiB, 100},  // compared without regard to case
      {"nef", 30 * MiB, ptImage, 64 * MiB, 30 * MiB},
      {"webp", 1000, ptImage, 64 * MiB, 1000},
      {"dng", 1000, ptImage, 64 * MiB, 1000},
      {"mp3", 600 * MiB, ptMultimedia, 512 * MiB, 600 * MiB},
      {"mp4", 10240 * MiB, ptMultimedia, PREVIEW_NO_LIMIT, 10240 * MiB},
      {"rtf", 1000, ptDocument, 128 * MiB, 1000},  // before the text list
      {"xlsx", 1000, ptSpreadsheet, 64 * MiB, 1000},
      {"pdf", 1000, ptPdf, 128 * MiB, 1000},
      {"shtml", 200 * 1024, ptHtml, 8 * MiB, 131072},  // before the text list
      {"htm", 1000, ptHtml, 8 * MiB, 1000},
      {"zip", 1000, ptArchive, 512 * MiB, 1000},
      {"exe", 1000, ptExe, 128 * MiB, 1000},
      {"", 1000, ptMail, 512 * MiB, 1000},  // a name without an extension
      {"eml", 1000, ptMail, 512 * MiB, 1000},
      {"vcf", 1000, ptContact, 128 * MiB, 1000},
      {"txt", 100 * 1024, ptText, 16 * MiB, 65536},
      {"txt", 100, ptText, 16 * MiB, 100},
      {"qqq", 50 * 1024, ptNone, 128 * MiB, 50 * 1024},
      {"qqq", 1 * MiB, ptNone, 128 * MiB, 65536},
  };
  for (const KindCase& c : cases) {
    // No row expects ptHex, so a call that left the kind unset would fail.
    TPreviewType kind = ptHex;
    int64_t maxSize = 0, readSize = 0;
    GetPreviewType(c.key, c.size, kind, maxSize, readSize);
    EXPECT_EQ(kind, c.kind) << c.key;
    EXPECT_EQ(maxSize, c.maxSize) << c.key;
    EXPECT_EQ(readSize, c.readSize) << c.key;
  }
}

// The counts are exact, so adding or removing an extension means changing the number here too. An
// entry swapped for another goes unnoticed.
TEST(PreviewKind, ListsHoldTheirCounts) {
  EXPECT_EQ(ImageExtensions.size(), 41u);
  EXPECT_EQ(RawExtensions.size(), 27u);
  EXPECT_EQ(FfmpegImageExtensions.size(), 47u);
  EXPECT_EQ(AudioExtensions.size(), 97u);
  EXPECT_EQ(VideoExtensions.size(), 93u);
  EXPECT_EQ(DocumentExtensions.size(), 11u);
  EXPECT_EQ(SpreadsheetExtensions.size(), 9u);
  EXPECT_EQ(HtmlExtensions.size(), 3u);
  EXPECT_EQ(ArchiveExtensions.size(), 50u);
  EXPECT_EQ(MailExtensions.size(), 6u);
  EXPECT_EQ(ContactExtensions.size(), 3u);
  EXPECT_EQ(TextExtensions.size(), 33u);
}

// Only the part after the last dot counts. A name without a dot and one ending in a dot both give
// the empty key, which the table above maps to ptMail.
TEST(PreviewKind, KeyIsLowerCaseExtensionWithoutDot) {
  EXPECT_EQ(PreviewKey("IMG_0001.JPG"), "jpg");
  EXPECT_EQ(PreviewKey("archive.tar.GZ"), "gz");
  EXPECT_EQ(PreviewKey("README"), "");
  EXPECT_EQ(PreviewKey("name."), "");
  EXPECT_TRUE(IsImageKey("cr2"));
  EXPECT_TRUE(IsImageKey("qoi"));
  EXPECT_FALSE(IsImageKey("txt"));
}

// The base SetUp installs the in-memory loader. Only a text reader is added here, so a test that
// needs another kind sets its own. GoogleTest builds a new fixture for each test, so readers and
// the abort flag do not carry over.
class EngineJobs : public FoundFilesTest {
 protected:
  void SetUp() override {
    FoundFilesTest::SetUp();
    engine.SetReader(ptText, [this](TPreviewData& d, int32_t, const std::string&, TPreviewThreadTypes,
                                    const TOnPreviewCanAbort&) {
      textSeen = d.Data.size();
      d.Text = "text";
      return true;
    });
  }
  // An empty only set allows every kind. The engine's own return value goes to result, because the
  // kind cannot tell an aborted job from a failed preview: both give ptNone, but the first returns
  // false and the second true.
  TPreviewType Run(int32_t index, TPreviewThreadTypes types, TPreviewTypes only = {}, bool* result = nullptr,
                   const TOnPreviewGetData& source = nullptr) {
    TPreviewType kind = ptHex;
    const bool r = engine.Preview(index, types, kind, only, source);
    if (result) *result = r;
    return kind;
  }
  TPreviewEngine engine;
  size_t textSeen = 0;
};

// The list holds one file, so -1 and 99 lie on either side of the valid index 0. The jpg key alone
// would give ptImage; the zero size decides.
TEST_F(EngineJobs, EmptyFileAndWrongIndexGiveIconWithoutReading) {
  const int32_t empty = AddFile("empty.jpg", {});
  EXPECT_EQ(Run(empty, {ptPreview}), ptIcon);
  EXPECT_EQ(Run(-1, {ptPreview}), ptIcon);
  EXPECT_EQ(Run(99, {ptPreview}), ptIcon);
  EXPECT_TRUE(reads.empty());
}

TEST_F(EngineJobs, ReadSizeFollowsTheKind) {
  const int32_t txt = AddFile("notes.txt", std::vector<uint8_t>(100 * 1024, 'a'));
  const int32_t html = AddFile("page.html", std::vector<uint8_t>(200 * 1024, 'a'));
  EXPECT_EQ(Run(txt, {ptPreview}), ptText);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0], 65536);
  EXPECT_EQ(textSeen, 65536u);
  engine.ClearData();
  Run(html, {ptPreview});  // no HTML reader here: the text fallback gets 64 KiB of it
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1], 131072);
  EXPECT_EQ(textSeen, 65536u);
}

// A file larger than its kind's limit is not read, and not called broken
// either: it is shown by its type icon.
TEST_F(EngineJobs, FilesOverTheKindsLimitGetTheirIconWithoutReading) {
  // The limit is compared with the recorded size, not with the three bytes held: 600 MiB is over
  // 512 MiB for audio, and 65 MiB is over 64 MiB for pictures.
  const int32_t audio = AddFile("song.mp3", {1, 2, 3}, 600 * MiB);
  const int32_t picture = AddFile("big.png", {1, 2, 3}, 65 * MiB);
  const int32_t photo = AddFile("huge.jpg", {0xFF, 0xD8, 0xFF}, 200 * MiB);
  EXPECT_EQ(Run(audio, {ptPreview}), ptIcon);
  EXPECT_EQ(Run(picture, {ptPreview}), ptIcon);
  EXPECT_EQ(Run(photo, {ptThumbnail}, {ptImage}), ptIcon);
  EXPECT_TRUE(reads.empty());
  // The size equals the text limit, so the comparison must let equality pass. The read comes back
  // with only 10 bytes and the job still succeeds.
  const int32_t atLimit = AddFile("big.txt", std::vector<uint8_t>(10, 'a'), 16 * MiB);
  EXPECT_EQ(Run(atLimit, {ptPreview}), ptText) << "the limit itself is still read";
}

TEST_F(EngineJobs, VideoHasNoLimitAndLoadsNothing) {
  // Starting at -1 tells a reader that never ran from one that ran with no bytes.
  int64_t seenSize = -1;
  engine.SetReader(ptMultimedia, [&](TPreviewData& d, int32_t, const std::string& ext, TPreviewThreadTypes,
                                     const TOnPreviewCanAbort&) {
    seenSize = static_cast<int64_t>(d.Data.size());
    EXPECT_EQ(ext, "mkv");
    return true;
  });
  const int32_t video = AddFile("film.MKV", {1, 2, 3}, 10240 * MiB);
  EXPECT_EQ(Run(video, {ptPreview}), ptMultimedia);
  EXPECT_EQ(seenSize, 0);
  EXPECT_TRUE(reads.empty());
}

TEST_F(EngineJobs, UnknownTypeFallsBackToTextButNotForDetails) {
  const int32_t f = AddFile("blob.qqq", std::vector<uint8_t>(50 * 1024, 'x'));
  EXPECT_EQ(Run(f, {ptPreview}), ptText);
  engine.ClearData();
  EXPECT_EQ(Run(f, {ptDetails}), ptNone);
  engine.ClearData();
  // A file without an extension is mail first; without a mail reader, text.
  const int32_t m = AddFile("message", std::vector<uint8_t>(10, 'x'));
  EXPECT_EQ(Run(m, {ptThumbnail}), ptText);
}

TEST_F(EngineJobs, OnlyTypesRefusesOtherKindsBeforeLoading) {
  const int32_t f = AddFile("notes.txt", std::vector<uint8_t>(10, 'a'));
  EXPECT_EQ(Run(f, {ptThumbnail}, {ptImage}), ptNone);
  EXPECT_TRUE(reads.empty());
  // The fallback needs ptText among the allowed kinds too.
  const int32_t g = AddFile("blob.qqq", std::vector<uint8_t>(10, 'a'));
  // ptNone is allowed, so the unknown kind passes the first check and it is the fallback to text
  // that is refused.
  EXPECT_EQ(Run(g, {ptPreview}, {ptNone}), ptNone);
}

TEST_F(EngineJobs, AbortDuringLoadingEndsTheJobWithFalse) {
  const int32_t f = AddFile("notes.txt", std::vector<uint8_t>(10, 'a'));
  // The hook runs inside the loader, so the abort arrives in the middle of the job. It has to be
  // removed before the second run, or that job would be aborted as well.
  onRead = [this] { engine.AbortJob(); };
  bool result = true;
  EXPECT_EQ(Run(f, {ptPreview}, {}, &result), ptNone);
  EXPECT_FALSE(result);
  onRead = nullptr;
  EXPECT_EQ(Run(f, {ptPreview}, {}, &result), ptText);  // the next job clears the flag
  EXPECT_TRUE(result);
}

// A file whose kind has a reader that gives nothing, or throws, is shown by
// its bytes; the record says why, and the byte view says so above them.
TEST_F(EngineJobs, APreviewThatFailsCarriesItsReasonToTheBytes) {
  // The text reader must fail too, or a fallback to text could hide the failed picture behind
  // ptText.
  engine.SetReader(ptText, [](TPreviewData&, int32_t, const std::string&, TPreviewThreadTypes,
                              const TOnPreviewCanAbort&) { return false; });
  const int32_t f = AddFile("photo.jpg", std::vector<uint8_t>(100, 0xAB));
  const struct {
    const char* what;
    std::function<bool()> reader;
    std::string reason;
  } cases[] = {
      {"damaged", [] { return false; }, "its contents cannot be decoded"},
      {"throws", []() -> bool { throw std::bad_alloc(); }, std::bad_alloc().what()},
  };
  TfrmPreviewHex frame;
  for (const auto& c : cases) {
    engine.SetReader(ptImage, [&](TPreviewData&, int32_t, const std::string&, TPreviewThreadTypes,
                                  const TOnPreviewCanAbort&) { return c.reader(); });
    bool result = false;
    EXPECT_EQ(Run(f, {ptPreview}, {}, &result), ptNone) << c.what;
    EXPECT_TRUE(result) << c.what;
    EXPECT_EQ(engine.Data().Error, c.reason) << c.what;
    // The frame needs the record before ClearData wipes the reason.
    frame.Preview(f, &engine.Data());
    // isHidden is used because this test never shows the frame, and isVisible is false for a child
    // of a window that is not shown.
    EXPECT_FALSE(frame.lblNotice->isHidden()) << c.what;
    EXPECT_TRUE(frame.lblNotice->text().contains(QString::fromStdString(c.reason))) << c.what;
    engine.ClearData();
    EXPECT_TRUE(engine.Data().Error.empty()) << c.what;
  }
  // Bytes shown for their own sake carry no notice.
  TPreviewData plain;
  frame.Preview(f, &plain);
  // The same frame showed notices in the loop, so this also checks that an old one is taken down.
  EXPECT_TRUE(frame.lblNotice->isHidden());
}

// The recorded 1000 bytes pass the limit, so the check falls on what the source returns: 70 MiB is
// cut to 64 MiB rather than refused, unlike an oversized file.
TEST_F(EngineJobs, DataSourceReplacesTheSectorsAndIsHeldToTheLimit) {
  const int32_t f = AddFile("picture.png", {1}, 1000);
  size_t imageSeen = 0;
  engine.SetReader(ptImage, [&](TPreviewData& d, int32_t, const std::string&, TPreviewThreadTypes,
                                const TOnPreviewCanAbort&) {
    imageSeen = d.Data.size();
    return true;
  });
  bool result = false;
  EXPECT_EQ(Run(f, {ptPreview}, {}, &result,
                [](int32_t) { return std::vector<uint8_t>(70 * MiB, 7); }),
            ptImage);
  EXPECT_TRUE(reads.empty());
  EXPECT_EQ(imageSeen, static_cast<size_t>(64 * MiB));
}

TEST_F(EngineJobs, ClearDataEmptiesTheRecord) {
  // A reference to the engine's own record, so the checks below see what ClearData did to it.
  TPreviewData& d = engine.Data();
  d.PasswordProtected = true;
  d.Data = {1, 2};
  d.Bitmap = QImage(4, 4, QImage::Format_RGB32);
  d.Text = "t";
  d.Details.push_back({});
  d.Exe[3] = "v";
  d.Mail.push_back({{"a", "", ""}, {"b", false}, {}});
  d.TextEncoding = 73;
  engine.ClearData();
  EXPECT_FALSE(d.PasswordProtected);
  EXPECT_TRUE(d.Data.empty());
  EXPECT_TRUE(d.Bitmap.isNull());
  EXPECT_TRUE(d.Text.empty());
  EXPECT_TRUE(d.Details.empty());
  EXPECT_TRUE(d.Exe[3].empty());
  EXPECT_TRUE(d.Mail.empty());
  EXPECT_EQ(d.TextEncoding, 0);
}

}  // namespace

}  // namespace qmt_preview_engine_test
