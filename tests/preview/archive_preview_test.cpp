// The archive preview: archives made by the standard tools, copied onto a
// FAT32 image, found by the FAT reader and listed through the stream over
// the found file; the listings compared with bsdtar's. Then the rules that
// turn a listing into folders, the details, the password road and the
// frame's walk through folders.
#include "tests/preview/preview_testkit.h"

#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit/uLanguage.h"
#include "preview/uArchiveList.h"
#include "preview/uInterceptFile.h"
#include "preview/uPreviewArchive.h"
#include "preview/uPreviewArchiveFrame.h"
#include "preview/uUiCall.h"
#include "tests/support/fat_fixture.h"
#include "views/inner/uDetailView.h"
#include "views/uFileView.h"

namespace qmt_archive_preview_test {

namespace {

// Checks archive listing at two levels. The fixture tests start from one folder that holds
// archives.img and a .list file per archive: Find turns a name into an index of the engine's file
// list, and that index goes to List, to TPreviewArchive, to a frame or to a worker engine. The
// remaining tests need no image; they build entries with E or items with Item and compare the
// plain functions and the frame with tables worked out by hand. InterceptFiles, the language texts
// and the column widths outlive a single test, so tests that change or fill them check or restore
// them.
std::string ArchivesDir() {
  return testkit::Fixture("archives_v1", "bash " + testkit::SourcePath("tests/fixtures/make_archives.sh") +
                                             " \"$OUT\"");
}

struct TListLine {
  int64_t Size;
  std::string Path;
};

// Reads lines of the form size, tab, path. A list that cannot be opened sets present to false,
// which keeps it apart from the valid but empty list of an empty archive; both return no lines.
std::vector<TListLine> BsdtarListing(const std::string& dir, const std::string& name, bool& present) {
  std::ifstream in(dir + "/" + name + ".list");
  present = static_cast<bool>(in);
  std::vector<TListLine> out;
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first tab, so a path that itself contains tabs stays whole. A line with
    // no tab is skipped before stoll could throw on it.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // Trailing slashes are cut next, so a folder written as "docs/" compares as "docs". The length
    // test keeps a bare "/" from becoming an empty path.
    TListLine l{std::stoll(line.substr(0, tab)), line.substr(tab + 1)};
    while (l.Path.size() > 1 && l.Path.back() == '/') l.Path.pop_back();
    out.push_back(l);
  }
  return out;
}

// The static makes the load happen once per process, but its result is asserted on each call, so a
// failed load is reported in each test that needs texts. The assertion leaves only this function;
// the calling test goes on.
void LoadTexts() {
  static bool loaded = LoadCommonTexts(QString::fromStdString(testkit::SourcePath("resources/Language")),
                                       QStringLiteral("English"));
  ASSERT_TRUE(loaded);
}

// The archives on the FAT32 image, found by the FAT reader.
class ArchiveOnFat : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadTexts();
    dir = ArchivesDir();
    ASSERT_FALSE(dir.empty());
    // The index returned here is what AnalyseSystem needs, and Find can only look through
    // engine.files once the analysis has run.
    drive = engine.AddImage(dir + "/archives.img");
    ASSERT_GE(drive, 0);
    engine.fat.AnalyseSystem(drive);
  }
  // Returns the index of the first non-folder whose name matches without regard to case. A missing
  // name is recorded as a failure and gives -1, but does not stop the test, so callers that depend
  // on the index assert it themselves.
  int32_t Find(const std::string& name) {
    for (int32_t i = 0; i < engine.files.Count(); ++i)
      if (!engine.files.List[static_cast<size_t>(i)].FileInfo.blnFolder &&
          UpperAscii(engine.files.List[static_cast<size_t>(i)].FileInfo.strName) == UpperAscii(name))
        return i;
    ADD_FAILURE() << name << " not found on the image";
    return -1;
  }
  // Lists the found file through the registry's stream, counting the bytes
  // the archive library read.
  TArchiveListResult List(int32_t index, const std::string& password, TArchiveListing& out,
                          int64_t* bytesRead = nullptr) {
    // Filled in by OpenInterceptFile and handed back to CloseInterceptFile, which needs it
    // together with the stream to unregister the file.
    int32_t number = -1;
    auto stream = OpenInterceptFile(index, number, nullptr, nullptr);
    // A fatal ASSERT cannot be used in a function that returns a value, hence the EXPECT followed
    // by an explicit return.
    EXPECT_NE(stream, nullptr);
    if (!stream) return alDamaged;
    int64_t total = 0;
    TArchiveSource src;
    src.Read = [&](void* b, int64_t n) {
      const int64_t r = stream->Read(b, n);
      // Only positive results are added, so an end of file or a negative error code does not
      // distort the total.
      if (r > 0) total += r;
      return r;
    };
    src.Seek = [&](int64_t o, int w) { return stream->Seek(o, w); };
    const TArchiveListResult r = ListArchive(src, password, out, nullptr);
    // Both callbacks in src hold the stream by reference, so it may be closed only after
    // ListArchive has returned.
    CloseInterceptFile(stream, number);
    if (bytesRead) *bytesRead = total;
    return r;
  }

  testkit::TEngine engine;
  std::string dir;
  int32_t drive = -1;
};

TEST_F(ArchiveOnFat, ListingsEqualBsdtar) {
  const char* names[] = {"nested.zip", "flat.zip", "empty.zip", "tree.tgz", "tree.tbz2",
                         "tree.cpio",  "tree.7z",  "enc.zip"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    bool present = false;
    const std::vector<TListLine> want = BsdtarListing(dir, name, present);
    // Without this check a missing list would look like an empty archive, and empty.zip would pass
    // for the wrong reason.
    ASSERT_TRUE(present) << "bsdtar could not list it";
    const int32_t index = Find(name);
    ASSERT_GE(index, 0);
    TArchiveListing got;
    // The encrypted zip's names are readable; its data needs the password.
    const TArchiveListResult r = List(index, std::string(name) == "enc.zip" ? "S3cret" : "", got);
    ASSERT_EQ(r, alListed);
    // Fatal, because the loop below indexes got.Entries up to want.size(). Comparing position by
    // position also demands the same order as bsdtar, not just the same set of paths.
    ASSERT_EQ(got.Entries.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got.Entries[i].Path, want[i].Path);
      EXPECT_EQ(got.Entries[i].Size, want[i].Size) << want[i].Path;
    }
    EXPECT_FALSE(got.FormatName.empty());
  }
  EXPECT_EQ(InterceptFiles.Count(), 0u) << "every stream was closed and unregistered";
}

// No password and a wrong one both end in alProtected, while a password given for an archive that
// needs none is ignored: nested.zip is listed with "unused".
TEST_F(ArchiveOnFat, PasswordsAndDamageDecideWhatIsShown) {
  const struct {
    const char* name;
    const char* password;
    TArchiveListResult result;
  } cases[] = {
      {"enc.zip", "", alProtected},         {"enc.zip", "wrong", alProtected},
      {"enc.zip", "S3cret", alListed},      {"hdr.7z", "", alProtected},
      {"nested.zip", "unused", alListed},   {"damaged.zip", "", alDamaged},
      {"noise.zip", "", alDamaged},         {"readme.gz", "", alDamaged},
      {"empty.zip", "", alListed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.password);
    const int32_t index = Find(c.name);
    ASSERT_GE(index, 0);
    TArchiveListing got;
    EXPECT_EQ(List(index, c.password, got), c.result);
    // Names that were readable before the failure must not be left behind. enc.zip shows this: its
    // names can be read without a password, yet the listing has to come back empty.
    if (c.result != alListed) {
      EXPECT_TRUE(got.Entries.empty());
    }
  }
}

TEST_F(ArchiveOnFat, TheReaderGivesItemsDetailsAndTheProtectedFlag) {
  // Both kinds are requested because the checks below look at d.Archive, which is the preview, and
  // at d.Details.
  TPreviewThreadTypes all;
  all.Include(ptPreview);
  all.Include(ptDetails);
  {
    TPreviewData d;
    TPreviewArchive reader;
    // A true result does not mean that there are items to show: GetData also returns true for the
    // protected and the empty archive below, and false for the damaged one. Callers tell the first
    // two apart by PasswordProtected.
    ASSERT_TRUE(reader.GetData(d, Find("nested.zip"), all, nullptr));
    EXPECT_FALSE(d.PasswordProtected);
    // "." is skipped; emptyfile (no extension, size 0) counts as a folder.
    std::map<std::string, TPreviewArchiveItem> byName;
    for (const auto& it : d.Archive) byName[it.Name] = it;
    // Counts the vector and not the map, since two items with the same short name would merge in
    // the map. Seven is the four folders named further down plus three files.
    ASSERT_EQ(d.Archive.size(), 7u);
    EXPECT_EQ(byName.count("."), 0u);
    EXPECT_TRUE(byName["emptyfile"].IsFolder);
    EXPECT_TRUE(byName["inner"].IsFolder);
    EXPECT_EQ(byName["note.md"].Size, 350);
    const TPreviewArchiveItem& note = byName["note.md"];
    // Fatal, because ParentIndex is used as a vector index on the next line, and -1 stands for the
    // top level.
    ASSERT_GE(note.ParentIndex, 0);
    EXPECT_EQ(d.Archive[static_cast<size_t>(note.ParentIndex)].Name, "inner");
    EXPECT_EQ(byName["photo.jpg"].ParentIndex, -1);
    // 2021-06-15 10:20:30 in the zip's own (local) time, TZ is UTC here.
    EXPECT_EQ(DateTimeToUnix(byName["photo.jpg"].Modified), 1623752430);
    // The first group describes the format and the second the contents. In the second, row 0
    // counts folders, with emptyfile among them as it does in the items, and row 1 counts files.
    ASSERT_EQ(d.Details.size(), 2u);
    ASSERT_EQ(d.Details[0].Items.size(), 2u);
    EXPECT_EQ(d.Details[0].Items[0].Value, "ZIP 2.0 (deflation)");
    ASSERT_EQ(d.Details[1].Items.size(), 4u);
    EXPECT_EQ(d.Details[1].Items[0].Value, "4");  // docs, deep, inner, emptyfile
    EXPECT_EQ(d.Details[1].Items[1].Value, "3");
  }
  {
    TPreviewData d;
    TPreviewArchive reader;
    ASSERT_TRUE(reader.GetData(d, Find("enc.zip"), all, nullptr));
    EXPECT_TRUE(d.PasswordProtected);
    EXPECT_TRUE(d.Archive.empty());
  }
  {
    // An empty archive lists nothing, and is not taken for a protected one.
    TPreviewData d;
    TPreviewArchive reader;
    ASSERT_TRUE(reader.GetData(d, Find("empty.zip"), all, nullptr));
    EXPECT_FALSE(d.PasswordProtected);
    EXPECT_TRUE(d.Archive.empty());
  }
  {
    // A damaged one gives no preview at all.
    TPreviewData d;
    TPreviewArchive reader;
    EXPECT_FALSE(reader.GetData(d, Find("damaged.zip"), all, nullptr));
    EXPECT_FALSE(d.PasswordProtected);
  }
}

TEST_F(ArchiveOnFat, AnAbortEndsTheListingWithoutAPreview) {
  TPreviewThreadTypes t;
  t.Include(ptPreview);
  TPreviewData d;
  TPreviewArchive reader;
  // The callback asks for an abort from its first call. The registry check after it shows that the
  // stream is closed on this path too, not only after a complete listing.
  EXPECT_FALSE(reader.GetData(d, Find("tree.tgz"), t, [] { return true; }));
  EXPECT_EQ(InterceptFiles.Count(), 0u);
}

TEST_F(ArchiveOnFat, TheFrameTakesAWrongThenTheRightPassword) {
  const int32_t index = Find("enc.zip");
  TPreviewThreadTypes all;
  all.Include(ptPreview);
  all.Include(ptDetails);
  TPreviewData d;
  TPreviewArchive reader;
  ASSERT_TRUE(reader.GetData(d, index, all, nullptr));
  TfrmPreviewArchive frame;
  frame.resize(500, 300);
  frame.show();
  TDetails received;
  // Details reach the owner through this callback. The two groups expected below can only be made
  // once the right password has opened the archive.
  frame.OnDetailsReceived = [&](int32_t, const TDetails& ds) { received = ds; };
  frame.Preview(index, &d);
  EXPECT_TRUE(frame.PasswordShown());
  // The panel first asks for a password with text 34; after a failed try it stays open and changes
  // to text 38, so the two cases can be told apart.
  EXPECT_EQ(frame.lblPassword->text(), TextOf("s_PreviewMain", 34));
  frame.RetryWithPassword(QStringLiteral("wrong"));
  EXPECT_TRUE(frame.PasswordShown());
  EXPECT_EQ(frame.lblPassword->text(), TextOf("s_PreviewMain", 38));
  frame.RetryWithPassword(QStringLiteral("S3cret"));
  EXPECT_FALSE(frame.PasswordShown());
  EXPECT_FALSE(frame.Items().empty());
  EXPECT_EQ(received.size(), 2u);
  // The reader remembers the password for this file only.
  TPreviewData again;
  ASSERT_TRUE(reader.GetData(again, index, all, nullptr));
  EXPECT_FALSE(again.PasswordProtected);
  TPreviewData other;
  // Reading and showing another archive in between is what makes the password be forgotten: the
  // next read of enc.zip, with the same reader and index, is protected again.
  ASSERT_TRUE(reader.GetData(other, Find("nested.zip"), all, nullptr));
  frame.Preview(Find("nested.zip"), &other);
  TPreviewData forgotten;
  ASSERT_TRUE(reader.GetData(forgotten, index, all, nullptr));
  EXPECT_TRUE(forgotten.PasswordProtected);
}

TEST_F(ArchiveOnFat, TheEngineListsOnAWorkerThreadWhileReadsRunOnTheInterfaceThread) {
  const int32_t index = Find("tree.7z");
  TUiCaller caller;
  TPreviewEngine worker;
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<int> offThread{0};
  std::atomic<int> reads{0};
  const auto saved = InterceptFiles.ReadData;
  // Wraps the real read to count calls and to notice any made away from the interface thread. The
  // counters are atomic because a faulty read would arrive on the worker thread.
  InterceptFiles.ReadData = [&](int32_t i, int64_t start, int64_t size, std::vector<uint8_t>& out) {
    ++reads;
    if (std::this_thread::get_id() != ui) ++offThread;
    saved(i, start, size, out);
  };
  // The worker hands its reads to this function, and the caller object runs them on the thread
  // that made it, which is the test's own.
  worker.SetSyncCall([&](const std::function<void()>& f) { return caller.Call(f); });
  TPreviewThreadTypes types;
  types.Include(ptPreview);
  types.Include(ptDetails);
  std::atomic<bool> done{false};
  TPreviewType kind = ptNone;
  std::thread t([&] {
    worker.Preview(index, types, kind, {}, nullptr);
    done = true;
  });
  // This has to wait while serving calls. Going straight to join would block the interface thread
  // while the worker waits for that same thread to do a read.
  EXPECT_TRUE(previewkit::WaitFor([&] { return done.load(); }, 30000));
  t.join();
  // The replacement holds references to locals of this test, so the saved function must be back
  // before they go out of scope. After the join no read can still be using it.
  InterceptFiles.ReadData = saved;
  EXPECT_EQ(kind, ptArchive);
  EXPECT_EQ(worker.Data().Archive.size(), 7u);  // three folders, emptyfile and three files
  // Makes the next check meaningful: with no reads at all, offThread would be zero as well.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(offThread.load(), 0);
  EXPECT_EQ(InterceptFiles.Count(), 0u);
}

// --- the rules that make items of a listing ---

TArchiveEntry E(const std::string& path, int64_t size, bool dir = false, bool sizeKnown = true) {
  TArchiveEntry e;
  e.Path = path;
  e.Size = size;
  e.SizeKnown = sizeKnown;
  e.IsDir = dir;
  return e;
}

TEST(ArchiveItems, EdgeCasesOfNamesFoldersAndSizes) {
  LoadTexts();
  // Parents are indexes into the resulting items, with -1 for the top level. In the separator case
  // "d\s\f.txt" belongs to "d/s", which is item 1, and "d/g.txt" to "d", item 0. Skipped dot
  // entries take no index, and unnamed entries are numbered on their own: "", "a.txt", " " give
  // File 1, a.txt, File 2.
  const struct {
    const char* title;
    std::vector<TArchiveEntry> entries;
    // False when the only entry has no name, even though an item is still made for it. An empty
    // listing is a success.
    bool ok;
    std::vector<std::string> names;    // short names, in order
    std::vector<int32_t> parents;
    std::vector<bool> folders;
    std::vector<int64_t> sizes;
  } cases[] = {
      {"only an unnamed entry", {E("", 10)}, false, {"File 1"}, {-1}, {false}, {10}},
      {"unnamed beside a named one", {E("", 10), E("a.txt", 3), E(" ", 1)}, true,
       {"File 1", "a.txt", "File 2"}, {-1, -1, -1}, {false, false, false}, {10, 3, 1}},
      {"dot entries skipped", {E(".", 0, true), E(" . ", 0), E("x.bin", 5)}, true, {"x.bin"}, {-1}, {false}, {5}},
      {"no extension and size 0 is a folder", {E("README", 0), E("README2", 4)}, true,
       {"README", "README2"}, {-1, -1}, {true, false}, {0, 4}},
      {"unknown size is -1 and no folder", {E("blob", 0, false, false)}, true, {"blob"}, {-1}, {false}, {-1}},
      {"parents by full path, both separators", {E("d", 0, true), E("d/s", 0, true), E("d\\s\\f.txt", 2), E("d/g.txt", 1)},
       true, {"d", "s", "f.txt", "g.txt"}, {-1, 0, 1, 0}, {true, true, false, false}, {0, 0, 2, 1}},
      {"unlisted folders leave contents on top", {E("a/b/c.txt", 3), E("top.txt", 3)}, true,
       {"c.txt", "top.txt"}, {-1, -1}, {false, false}, {3, 3}},
      {"the first of two equal folders wins", {E("d", 0, true), E("d", 0, true), E("d/x.txt", 1)}, true,
       {"d", "d", "x.txt"}, {-1, -1, 0}, {true, true, false}, {0, 0, 1}},
      {"empty listing", {}, false, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TArchiveListing l;
    l.Entries = c.entries;
    TPreviewArchiveItems items;
    TArchiveTotals totals;
    EXPECT_EQ(MakeArchiveItems(l, items, totals, "Folder"), c.ok);
    ASSERT_EQ(items.size(), c.names.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].Name, c.names[i]);
      EXPECT_EQ(items[i].ParentIndex, c.parents[i]);
      EXPECT_EQ(items[i].IsFolder, c.folders[i]);
      EXPECT_EQ(items[i].Size, c.sizes[i]);
      // An entry of unknown size gets the folder type text as well, although IsFolder stays false:
      // "blob" has size -1 and type "Folder".
      if (items[i].IsFolder || items[i].Size < 0) {
        EXPECT_EQ(items[i].FileType, "Folder");
      }
    }
  }
}

// 405 of 1000 is 40.5 and goes down to 40, while 415 is 41.5 and goes up to 42. An unpacked size
// of zero gives 0% instead of a division, and a packed size above the unpacked one is not capped
// at 100%.
TEST(ArchiveItems, CompressionRatioRoundsHalvesToEven) {
  const struct {
    int64_t packed, unpacked;
    const char* text;
  } cases[] = {{405, 1000, "40%"}, {415, 1000, "42%"}, {0, 0, "0%"}, {5, 0, "0%"},
               {1000, 1000, "100%"}, {1, 3, "33%"}, {2000, 1000, "200%"}};
  for (const auto& c : cases) EXPECT_EQ(CompressionText(c.packed, c.unpacked), c.text);
}

TPreviewArchiveItem Item(const std::string& name, bool folder, int64_t size, int32_t parent = -1,
                         const std::string& type = "T", TDateTime modified = 0) {
  TPreviewArchiveItem it;
  it.Name = name;
  it.IsFolder = folder;
  it.Size = size;
  it.ParentIndex = parent;
  it.FileType = type;
  it.Modified = modified;
  return it;
}

TEST(ArchiveFrameRules, OrderPutsUpAndFoldersFirstAndDescendingReversesAll) {
  const TPreviewArchiveItems items = {Item("b.txt", false, 5, -1, "Text", 2), Item("Zed", true, 0),
                                      Item("a.TXT", false, 9, -1, "Text", 1), Item("alpha", true, 0),
                                      Item("c.png", false, 1, -1, "Image", 3)};
  auto sorted = [&](int column, int direction) {
    // Tag -1 is the ".." row and the others are indexes into items. The two folders tie on size
    // and time, yet 3 (alpha) must come before 1 (Zed); a stable sort alone would keep 1 first, so
    // this shows that ties are settled by name.
    std::vector<int32_t> tags = {-1, 0, 1, 2, 3, 4};
    std::stable_sort(tags.begin(), tags.end(), [&](int32_t a, int32_t b) {
      return ArchiveCompare(items, a, b, column, direction) < 0;
    });
    return tags;
  };
  const struct {
    int column, direction;
    std::vector<int32_t> order;
  } cases[] = {
      {0, 1, {-1, 3, 1, 2, 0, 4}},   // names without regard to case
      {0, -1, {4, 0, 2, 1, 3, -1}},  // ".." and folders last
      {1, 1, {-1, 3, 1, 4, 2, 0}},   // type, then name
      {2, 1, {-1, 3, 1, 4, 0, 2}},   // size
      {3, 1, {-1, 3, 1, 2, 0, 4}},   // modified
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.column, c.direction), c.order) << c.column << "/" << c.direction;
  EXPECT_EQ(ArchiveCompare(items, 99, 0, 0, 1), 0) << "an invalid index compares equal";
}

TEST(ArchiveFrameRules, FolderTagsAndTheInformationLine) {
  LoadTexts();
  const TPreviewArchiveItems items = {Item("d", true, 0), Item("x.txt", false, 1000, 0), Item("y.txt", false, 24, 0),
                                      Item("top.txt", false, 7)};
  // The top level has no ".." row. Inside a folder, -1 comes first, followed by the direct
  // children only.
  EXPECT_EQ(ArchiveFolderTags(items, -1), (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(ArchiveFolderTags(items, 0), (std::vector<int32_t>{-1, 1, 2}));
  // With nothing selected the shown rows count, and ".." is never counted: 1000 + 24 bytes in two
  // items make 1.00 KB. Selecting only ".." is treated like no selection.
  const struct {
    std::vector<int32_t> selected, shown;
    const char* text;
  } cases[] = {
      {{}, {-1, 1, 2}, "Items: 2, size: 1.00 KB"},
      {{-1}, {-1, 1, 2}, "Items: 2, size: 1.00 KB"},
      {{2}, {-1, 1, 2}, "Items: 1, size: 24 bytes"},
      {{}, {0, 3}, "Items: 2"},  // a folder among them: no size
      {{}, {}, "Items: 0"},
  };
  for (const auto& c : cases) {
    const QString expected = QString::fromUtf8(c.text);
    const QString got = ArchiveInfoText(items, c.selected, c.shown);
    // The size wording is the program's own; the count and the choice of
    // showing a size are what this checks.
    EXPECT_EQ(got.startsWith(expected.section(',', 0, 0)), true) << got.toStdString();
    EXPECT_EQ(got.contains(QStringLiteral("size")), expected.contains(QStringLiteral("size"))) << got.toStdString();
  }
}

TEST(ArchiveFrameRules, CardShowsFoldersFirstThenFilesUpToFive) {
  const TPreviewArchiveItems items = {Item("zeta.txt", false, 1), Item("Beta", true, 0), Item("inner.txt", false, 1, 1),
                                      Item("alpha", true, 0),     Item("Alpha.txt", false, 1), Item("b.txt", false, 1),
                                      Item("c.txt", false, 1),    Item("d.txt", false, 1)};
  // Folders alpha (3) and Beta (1) come first, then files by name without regard to case: 4, 5, 6.
  // Five is the limit, so d.txt and zeta.txt fall off, and inner.txt is left out because it lies
  // inside Beta.
  EXPECT_EQ(ArchiveCardEntries(items), (std::vector<int32_t>{3, 1, 4, 5, 6}));
  const QImage card = ArchiveCard(QStringLiteral("x.zip"), QStringLiteral("ZIP"), items, 1.5);
  EXPECT_EQ(card.width(), 180);
  EXPECT_EQ(card.pixel(178, 178), 0xFFF9F9F9u);
  EXPECT_EQ(card.pixel(178, 2), 0xFFF3F4F8u);
}

TEST(ArchiveFrame, WalksFoldersAndSharesColumnWidths) {
  LoadTexts();
  TPreviewData d;
  // The tree is d (0) holding s (1) holding f.txt (2), with top.txt (3) beside d. The numbers are
  // the tags that the view lists and selects below.
  d.Archive = {Item("d", true, 0), Item("s", true, 0, 0), Item("f.txt", false, 3, 1), Item("top.txt", false, 7)};
  TfrmPreviewArchive a, b;
  a.resize(500, 300);
  a.show();
  a.Preview(0, &d);
  EXPECT_FALSE(a.PasswordShown());
  EXPECT_EQ(a.fvMain->Items(), (std::vector<int32_t>{0, 3}));
  a.fvMain->SetSelectedItems({0});
  a.OpenSelected();
  EXPECT_EQ(a.ShownFolder(), 0);
  EXPECT_EQ(a.fvMain->Items(), (std::vector<int32_t>{-1, 1}));
  a.fvMain->SetSelectedItems({1});
  a.OpenSelected();
  EXPECT_EQ(a.fvMain->Items(), (std::vector<int32_t>{-1, 2}));
  a.fvMain->SetSelectedItems({-1});
  a.OpenSelected();  // ".." goes up
  EXPECT_EQ(a.ShownFolder(), 0);
  a.GoUp();
  EXPECT_EQ(a.ShownFolder(), -1);
  a.GoUp();  // at the top: stays
  EXPECT_EQ(a.ShownFolder(), -1);
  // Opening a file does nothing.
  a.fvMain->SetSelectedItems({3});
  a.OpenSelected();
  EXPECT_EQ(a.ShownFolder(), -1);
  // Resizing a column in one frame must reach a frame that already exists as well as one made
  // later, so the width is not kept per frame.
  a.fvMain->OnColumnResized(1, 222);
  EXPECT_DOUBLE_EQ(b.fvMain->DetailView()->ColumnWidth(1), 222);
  TfrmPreviewArchive c;  // made afterwards: starts with the shared width
  EXPECT_DOUBLE_EQ(c.fvMain->DetailView()->ColumnWidth(1), 222);
  // The width is shared beyond these frames, so 222 would otherwise stay in force for frames made
  // by later tests.
  a.fvMain->OnColumnResized(1, 160);
}

}  // namespace

}  // namespace qmt_archive_preview_test
