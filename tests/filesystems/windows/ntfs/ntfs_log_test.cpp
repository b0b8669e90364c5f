// The $LogFile pass: log pages, restart areas and records decoded from
// buffers made by a small log writer, and a whole pass over an mkntfs volume
// whose log was replaced by a hand-made one describing files that the MFT
// no longer shows.
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "filesystems/windows/ntfs/log_file.h"
#include "tests/filesystems/windows/ntfs/ntfs_log_writer.h"
#include "tests/filesystems/windows/ntfs/ntfs_support.h"

namespace ntfstest {
namespace qmt_ntfs_log_test {

namespace {

using namespace ntfs;

constexpr int64_t kLogSize = 2 * 1024 * 1024;
// 2021-06-01 and 2022-03-04 as FILETIME.
constexpr uint64_t kTime0 = 132670944000000000ull;
constexpr uint64_t kTime1 = 132908832000000000ull;
constexpr uint64_t kTime2 = 131000000000000000ull;

std::vector<uint8_t> U64Bytes(uint64_t v) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// ---------------------------------------------------------------------------
// Decoding from buffers.

TEST(NtfsLogPages, RestartAreaAtEitherPage) {
  struct Case {
    const char* what;
    bool first, second;
    uint32_t pageSize;
    uint16_t dataOffset;
    bool ok;
    int64_t wantPage, wantOffset;
  } cases[] = {
      {"first page", true, false, 4096, 64, true, 4096, 64},
      {"only the second page", false, true, 8192, 72, true, 8192, 72},
      {"neither", false, false, 4096, 64, false, 4096, 64},
      {"page size not a multiple of 512 keeps the default", true, false, 5000, 64, true, 4096, 64},
      {"page size beyond 64 KiB keeps the default", true, false, 1u << 20, 64, true, 4096, 64},
      {"data offset not a multiple of 8 keeps the default", true, false, 4096, 61, true, 4096, 64},
  };
  for (const Case& c : cases) {
    LogWriter w(kLogSize);
    if (c.first) w.Restart(0, c.pageSize, c.dataOffset, 1);
    if (c.second) w.Restart(1, c.pageSize, c.dataOffset, 1);
    std::vector<uint8_t> log = w.Finish();
    log.resize(8192);
    ApplyLogPageFixups(log.data(), 4096);
    ApplyLogPageFixups(log.data() + 4096, 4096);
    TLogInfo info;
    const bool ok = ReadRestartArea(log, 0, info) || ReadRestartArea(log, 4096, info);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(info.PageSize, c.wantPage) << c.what;
    EXPECT_EQ(info.LogPageDataOffset, c.wantOffset) << c.what;
    if (ok) {
      EXPECT_EQ(info.FileSize, kLogSize) << c.what;
    }
  }
}

TEST(NtfsLogPages, FixupsRestoreTheProtectedWordsOfLogPagesOnly) {
  LogWriter w(kLogSize);
  LogRec r;
  r.Lsn = 100;
  r.Redo = 7;
  r.Undo = 7;
  r.RedoData.assign(1000, 0xAB);  // runs over the stride ends at 510 and 1022
  w.Record(2 * 4096 + 64, r);
  std::vector<uint8_t> log = w.Finish();
  uint8_t* page = log.data() + 2 * 4096;
  EXPECT_NE(page[510], 0xAB);
  ApplyLogPageFixups(page, 4096);
  EXPECT_EQ(page[510], 0xAB);
  EXPECT_EQ(page[1023], 0xAB);
  // A page of another kind is left alone.
  std::vector<uint8_t> other(4096, 0x11);
  std::memcpy(other.data(), "INDX", 4);
  const std::vector<uint8_t> before = other;
  ApplyLogPageFixups(other.data(), 4096);
  EXPECT_EQ(other, before);
  // An array reaching the page end is no array.
  std::memcpy(page, "RCRD", 4);
  page[4] = 0xF0;
  page[5] = 0x0F;
  ApplyLogPageFixups(page, 4096);
}

// One record page (page 2) holding a record at offset 64 of the page, with
// the page's fixups applied, as the pass sees it.
std::vector<uint8_t> OnePage(const LogRec& r, int64_t at = 2 * 4096 + 64) {
  LogWriter w(kLogSize);
  w.Record(at, r);
  std::vector<uint8_t> log = w.Finish();
  std::vector<uint8_t> pages(log.begin() + 2 * 4096, log.begin() + 4 * 4096);
  ApplyLogPageFixups(pages.data(), 4096);
  ApplyLogPageFixups(pages.data() + 4096, 4096);
  return pages;
}

LogRec Update(uint64_t lsn, size_t redoBytes = 16) {
  LogRec r;
  r.Lsn = lsn;
  r.Previous = lsn - 1;
  r.Redo = 7;
  r.Undo = 7;
  r.Vcn = 10;
  r.Lcn = 0x4000;
  r.RedoData.assign(redoBytes, 0x5A);
  return r;
}

TEST(NtfsLogRecords, StrictTestsRejectWhatIsNoRecord) {
  struct Case {
    const char* what;
    int64_t offset;  // byte of the record changed, -1: none
    uint8_t value;
    TLogRead want;
  } cases[] = {
      {"a sound record", -1, 0, TLogRead::Record},
      {"record type not 1", 32, 2, TLogRead::NoRecord},
      {"flags byte 42 not zero", 42, 1, TLogRead::NoRecord},
      {"redo offset not 40", 52, 48, TLogRead::NoRecord},
      {"high word of the target VCN", 76, 1, TLogRead::NoRecord},
      {"high word of the target LCN", 84, 1, TLogRead::NoRecord},
      {"previous and undo-next LSN differ", 8, 0x77, TLogRead::NoRecord},
      {"client data longer than a record image", 25, 0x10, TLogRead::NoRecord},
      {"redo length past the record", 54, 0xF0, TLogRead::NoRecord},
      {"operation pair not allowed", 50, 9, TLogRead::NoRecord},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> page = OnePage(Update(500));
    if (c.offset >= 0) page[static_cast<size_t>(64 + c.offset)] = c.value;
    TLogInfo info;
    TLogRecord rec;
    int64_t consumed = 0;
    EXPECT_EQ(ReadLogRecord(page, 64, 2 * 4096 + 64, info, 1024, rec, consumed), c.want) << c.what;
  }
  // A zero target LCN.
  {
    LogRec r = Update(500);
    r.Lcn = 0;
    std::vector<uint8_t> page = OnePage(r);
    TLogInfo info;
    TLogRecord rec;
    int64_t consumed = 0;
    EXPECT_EQ(ReadLogRecord(page, 64, 2 * 4096 + 64, info, 1024, rec, consumed), TLogRead::NoRecord);
  }
  // The bytes end inside the record: more data is asked for.
  std::vector<uint8_t> page = OnePage(Update(500, 200));
  page.resize(64 + 100);
  TLogInfo info;
  TLogRecord rec;
  int64_t consumed = 0;
  EXPECT_EQ(ReadLogRecord(page, 64, 2 * 4096 + 64, info, 1024, rec, consumed), TLogRead::MoreData);
}

TEST(NtfsLogRecords, RecordsRunningOverAPageEndLeaveTheNextPageHeaderOut) {
  struct Case {
    const char* what;
    int64_t inPage;  // the record's offset in its page
    size_t redo;
  } cases[] = {
      {"the 88-byte header runs into the next page", 4096 - 40, 24},
      {"the redo data runs into the next page", 4096 - 120, 300},
      {"wholly inside the page", 1000, 300},
  };
  for (const Case& c : cases) {
    LogRec r = Update(900, c.redo);
    for (size_t i = 0; i < r.RedoData.size(); ++i) r.RedoData[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> pages = OnePage(r, 2 * 4096 + c.inPage);
    TLogInfo info;
    TLogRecord rec;
    int64_t consumed = 0;
    ASSERT_EQ(ReadLogRecord(pages, c.inPage, 2 * 4096 + c.inPage, info, 1024, rec, consumed),
              TLogRead::Record)
        << c.what;
    EXPECT_EQ(rec.RedoBuf, r.RedoData) << c.what;
    EXPECT_EQ(rec.LSNNumber, 900) << c.what;
    EXPECT_EQ(rec.FilePos, 2 * 4096 + c.inPage) << c.what;
    const bool spans = c.inPage + 88 + static_cast<int64_t>(c.redo) > 4096;
    const int64_t length = 48 + (40 + static_cast<int64_t>(c.redo) + 7) / 8 * 8;
    EXPECT_EQ(rec.RecordSize, length) << c.what;
    EXPECT_EQ(consumed, length + (spans ? 64 : 0)) << c.what;
  }
  // A record that would need a third page is none.
  LogRec big = Update(900, 900);
  std::vector<uint8_t> pages = OnePage(big, 2 * 4096 + 64);
  TLogInfo info;
  info.PageSize = 512;
  TLogRecord rec;
  int64_t consumed = 0;
  EXPECT_EQ(ReadLogRecord(pages, 64, 2 * 512 + 64, info, 1024, rec, consumed), TLogRead::NoRecord);
}

TEST(NtfsLogRecords, IndexEntriesFillTheFileOnlyForIndexOperations) {
  struct Case {
    const char* what;
    uint16_t redo, undo;
    uint8_t ns;
    bool named;
  } cases[] = {
      {"add entry to a root", 12, 13, 1, true},
      {"delete entry from an allocation", 15, 14, 3, true},
      {"DOS name", 12, 13, 2, false},
      {"an update of a resident value with the same bytes", 7, 7, 1, false},
  };
  for (const Case& c : cases) {
    LogRec r = Update(700);
    r.Redo = c.redo;
    r.Undo = c.undo;
    r.RedoData = LogWriter::IndexEntry(77, 5, u"holiday.jpg", c.ns, 5000, kTime0, false);
    std::vector<uint8_t> page = OnePage(r);
    TLogInfo info;
    TLogRecord rec;
    int64_t consumed = 0;
    ASSERT_EQ(ReadLogRecord(page, 64, 2 * 4096 + 64, info, 1024, rec, consumed), TLogRead::Record)
        << c.what;
    EXPECT_EQ(!rec.FileInfo.Name.empty(), c.named) << c.what;
    if (!c.named) continue;
    EXPECT_EQ(rec.FileInfo.Name, "holiday.jpg") << c.what;
    EXPECT_EQ(rec.FileInfo.FirstCluster, 77) << c.what;
    EXPECT_EQ(rec.FileInfo.ParentCluster, 5) << c.what;
    EXPECT_EQ(rec.FileInfo.Size, 5000) << c.what;
    EXPECT_TRUE(rec.FileInfo.Atributes.blnArchive) << c.what;
    EXPECT_FALSE(rec.FileInfo.blnFolder) << c.what;
    EXPECT_DOUBLE_EQ(rec.FileInfo.TimeStamp.dtCreated, UTCToLocal(FileTimeToDateTime(kTime0)))
        << c.what;
  }
}

TEST(NtfsLogReplay, ImagesLinkToTheNextRewriteOfTheirRecord) {
  TLogFiles images(4);
  const int64_t pos[] = {1000, 2000, 3000, 4000};
  const uint32_t vcn[] = {10, 11, 10, 10};
  for (size_t i = 0; i < 4; ++i) {
    images[i].LogRecord.FilePos = pos[i];
    images[i].LogRecord.TargetVCN = vcn[i];
    images[i].LogRecord.TargetLCN = 0x4000;
  }
  LinkLogFiles(images);
  EXPECT_EQ(images[0].MaxFilePos, 3000);  // the next rewrite
  EXPECT_EQ(images[2].MaxFilePos, 4000);
  EXPECT_EQ(images[3].MaxFilePos, 1000);  // the latest links to the oldest
  EXPECT_EQ(images[1].MaxFilePos, 0);     // alone
}

TEST(NtfsLogReplay, LaterRecordsOfTheSameRecordUpdateTheImage) {
  TLogFiles images(1);
  TLogRecord& img = images[0].LogRecord;
  img.FilePos = 100;
  img.LSNNumber = 50;
  img.TargetVCN = 10;
  img.TargetLCN = 0x4000;
  img.RedoBuf.assign(400, 0);
  img.RedoBuf[0x100] = 0x80;  // a $DATA attribute header at 0x100
  auto rec = [&](int64_t pos, int64_t lsn, uint16_t op, uint16_t at, std::vector<uint8_t> redo,
                 uint32_t vcn = 10, uint16_t index = 0) {
    TLogRecord r;
    r.FilePos = pos;
    r.LSNNumber = lsn;
    r.RedoOP = op;
    r.RecordOffset = at;
    r.TargetVCN = vcn;
    r.TargetLCN = 0x4000;
    r.MFTClusterIndex = index;
    r.RedoBuf = std::move(redo);
    return r;
  };
  std::vector<uint8_t> sizes = U64Bytes(12288);
  for (uint64_t v : {10000ull, 10000ull}) {
    const std::vector<uint8_t> b = U64Bytes(v);
    sizes.insert(sizes.end(), b.begin(), b.end());
  }
  TLogRecords records = {
      rec(50, 60, 7, 8, {1, 2, 3}),            // before the image: not applied
      rec(200, 70, 7, 16, {0xAA, 0xBB}),       // applied
      rec(300, 65, 7, 16, {0xCC}),             // a lower LSN: not applied
      rec(350, 80, 7, 32, {0xEE}, 11),         // another MFT record: skipped
      rec(400, 90, 11, 0x100, sizes),          // new sizes of the $DATA attribute
      rec(500, 95, 7, 390, std::vector<uint8_t>(2000, 0x77)),  // cut at the record's end
      rec(600, 99, 7, 20, {0x99}, 10, 2),      // another slot of the cluster: the replay ends
      rec(700, 120, 7, 24, {0x42}),            // after the end: not applied
  };
  ReplayLog(records, images, 4096, 1024, nullptr);
  const std::vector<uint8_t>& b = img.RedoBuf;
  EXPECT_EQ(b[8], 0);
  EXPECT_EQ(b[16], 0xAA);
  EXPECT_EQ(b[17], 0xBB);
  EXPECT_EQ(b[32], 0);
  const TBytesView v(b);
  EXPECT_EQ(v.LE64(0x100 + 40), 12288u);
  EXPECT_EQ(v.LE64(0x100 + 48), 10000u);
  EXPECT_EQ(v.LE64(0x100 + 56), 10000u);
  EXPECT_EQ(v.LE64(0x100 + 24), 2u);  // clusters 0..2 hold 10000 bytes
  EXPECT_EQ(b.size(), 1024u);
  EXPECT_EQ(b[1023], 0x77);
  EXPECT_EQ(b[24], 0);
}

TEST(NtfsLogReplay, NewSizesNeedTheirWholeRedoAndADataAttribute) {
  struct Case {
    const char* what;
    uint32_t type;
    size_t redo;
    size_t image;
    bool applied;
  } cases[] = {
      {"24 bytes over $DATA", 0x80, 24, 400, true},
      {"16 bytes", 0x80, 16, 400, false},
      {"over $FILE_NAME", 0x30, 24, 400, false},
      {"image too short for the header", 0x80, 24, 0x100 + 40, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image(c.image, 0);
    std::memcpy(&image[0x100], &c.type, 4);
    TLogRecord r;
    r.RedoOP = 11;
    r.RecordOffset = 0x100;
    r.RedoBuf.assign(std::max<size_t>(c.redo, 18), 0);
    r.RedoBuf[16] = 0x88;  // data size 0x1388 = 5000
    r.RedoBuf[17] = 0x13;
    r.RedoBuf.resize(c.redo);
    ApplyLogRecord(r, image, 4096, 1024);
    EXPECT_EQ(TBytesView(image).LE64(0x100 + 48) == 5000, c.applied) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The whole pass on a volume.

std::string LogFixture() {
  static const std::string key =
      testkit::Sha256File(testkit::SourcePath("tests/fixtures/make_ntfs_log.sh")).substr(0, 8) +
      testkit::Sha256File(testkit::SourcePath("tests/fixtures/ntfs_tool.c")).substr(0, 8);
  return testkit::Fixture("ntfs-log-" + key,
                          "bash " + testkit::SourcePath("tests/fixtures/make_ntfs_log.sh") + " \"$OUT\"");
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = seed;
  for (uint8_t& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

class NtfsLogPass : public NtfsTest {
 protected:
  static constexpr int64_t kLostCluster = 1900;
  static constexpr int64_t kPhotoCluster = 1910;

  void SetUp() override {
    NtfsTest::SetUp();
    const std::string fx = LogFixture();
    ASSERT_FALSE(fx.empty());
    dir = testkit::TempDir("ntfs-log");
    image = dir + "/ntfs.img";
    testkit::Run("cp " + testkit::ShellQuote(fx + "/ntfs.img") + " " + testkit::ShellQuote(image));
    std::ifstream run(fx + "/logfile.run");
    run >> logLcn >> logClusters;
    ASSERT_GT(logLcn, 0);
    ASSERT_EQ(logClusters * 4096, kLogSize);
    keep = testkit::ReadFile(fx + "/keep.jpg");
    lost = Noise(10000, 1);
    photo = Noise(8192, 2);
  }

  // An MFT record image as the log holds it: standard information,
  // a name in the root and non-resident data in one run.
  struct Image {
    std::vector<uint8_t> bytes;
    uint16_t si = 0, data = 0;
  };
  static Image FileImage(const std::u16string& name, int64_t lcn, int64_t clusters, int64_t size) {
    RecordWriter w(0x1);
    Image img;
    img.si = static_cast<uint16_t>(w.Pos());
    std::vector<uint8_t> si(72, 0);
    for (int t = 0; t < 4; ++t) std::memcpy(&si[8 * t], &kTime0, 8);
    si[32] = 0x20;
    w.Resident(0x10, si);
    w.Resident(0x30, RecordWriter::FileName(5, 1, name, size));
    img.data = static_cast<uint16_t>(w.Pos());
    w.NonResident(0x80, 0, clusters - 1, clusters * 4096, size,
                  {0x21, static_cast<uint8_t>(clusters), static_cast<uint8_t>(lcn), static_cast<uint8_t>(lcn >> 8)});
    img.bytes = w.InMemory();
    return img;
  }

  // Writes the log and the lost files' clusters into the image copy.
  void WriteLog(bool restartAtZero = true) {
    LogWriter w(kLogSize);
    int64_t pos = 2 * 4096 + 64;
    uint64_t prev = 0;
    auto add = [&](LogRec r) {
      r.Lsn = LogWriter::LsnAt(pos);
      r.Previous = prev;
      prev = r.Lsn;
      pos = w.Record(pos, r);
      return r.Lsn;
    };
    // lost.jpg (record 40): first one cluster of data, then its run list
    // and sizes grow to three clusters, then its modification time changes.
    Image li = FileImage(u"lost.jpg", kLostCluster, 1, 4096);
    LogRec r;
    r.Redo = 2;
    r.Undo = 0;
    r.Vcn = 10;
    r.RedoData = li.bytes;
    add(r);
    LogRec runs = r;
    runs.Redo = runs.Undo = 9;
    runs.RecordOffset = li.data;
    runs.AttrOffset = 64;
    runs.RedoData = {0x21, 3, static_cast<uint8_t>(kLostCluster), static_cast<uint8_t>(kLostCluster >> 8), 0};
    add(runs);
    LogRec sizes = runs;
    sizes.Redo = sizes.Undo = 11;
    sizes.AttrOffset = 0;
    sizes.RedoData = U64Bytes(12288);
    for (uint64_t v : {10000ull, 10000ull}) {
      const auto b = U64Bytes(v);
      sizes.RedoData.insert(sizes.RedoData.end(), b.begin(), b.end());
    }
    add(sizes);
    LogRec time = runs;
    time.Redo = time.Undo = 7;
    time.RecordOffset = li.si;
    time.AttrOffset = 24 + 8;
    time.RedoData = U64Bytes(kTime1);
    const uint64_t timeLsn = add(time);
    // A later record with a lower LSN (from an older pass over this part
    // of the log) must not be applied.
    LogRec stale = time;
    stale.RedoData = U64Bytes(kTime2);
    stale.Lsn = timeLsn - 1;
    stale.Previous = prev;
    pos = w.Record(pos, stale);
    // photo.jpg (record 44): two whole clusters; the index entry below
    // gives its exact size.
    Image pi = FileImage(u"photo.jpg", kPhotoCluster, 2, 8192);
    r.Vcn = 11;
    r.RedoData = pi.bytes;
    add(r);
    LogRec entry;
    entry.Redo = 12;
    entry.Undo = 13;
    entry.Vcn = 1;
    entry.ClusterIndex = 2;
    auto indexEntry = [&](int64_t record, const std::u16string& name, uint8_t ns, int64_t size,
                          bool folder = false) {
      LogRec e = entry;
      e.RedoData = LogWriter::IndexEntry(record, 5, name, ns, size, kTime0, folder);
      add(e);
    };
    indexEntry(44, u"photo.jpg", 1, 5000);
    indexEntry(41, u"note.txt", 1, 3000);
    indexEntry(46, u"NOTE~1.TXT", 2, 3000);
    indexEntry(64, u"keep.jpg", 1, 1);
    indexEntry(43, u"old photos", 1, 0, true);
    // The next entry's header runs over the end of its page.
    pos = (pos / 4096 + 1) * 4096 - 40;
    indexEntry(42, u"span.txt", 1, 777);
    w.Restart(restartAtZero ? 0 : 1, 4096, 64, prev);
    if (restartAtZero) w.Restart(1, 4096, 64, prev);
    const std::vector<uint8_t> log = w.Finish();
    Put(logLcn * 4096, log);
    Put(kLostCluster * 4096, lost);
    Put(kPhotoCluster * 4096, photo);
  }
  void Put(int64_t at, const std::vector<uint8_t>& bytes) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const TFile* Entry(const std::string& path) {
    const int64_t i = Find(path);
    return i < 0 ? nullptr : &files.List[static_cast<size_t>(i)];
  }
  int Count(const std::string& path) {
    int n = 0;
    for (int64_t i = 0; i < files.Count(); ++i) n += PathOf(i) == path;
    return n;
  }

  std::string dir, image;
  int64_t logLcn = 0, logClusters = 0;
  std::vector<uint8_t> keep, lost, photo;
};

TEST_F(NtfsLogPass, FilesOnlyTheLogDescribesAreListedAsDeleted) {
  WriteLog();
  const int32_t d = Analyse(image);
  const TFile* l = Entry("/lost.jpg");
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(l->FileInfo.blnDeleted);
  EXPECT_EQ(l->FileInfo.JournalPosition, 1);  // the first image kept
  EXPECT_EQ(l->FileInfo.aSize, 10000);
  EXPECT_DOUBLE_EQ(l->FileInfo.TimeStamp.dtModified, UTCToLocal(FileTimeToDateTime(kTime1)));
  std::vector<uint8_t> got = ReadAll(*l);
  EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(lost.data(), lost.size()));

  // The image's two clusters hold 8192 bytes; the index entry's 5000 is the size.
  const TFile* p = Entry("/photo.jpg");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Count("/photo.jpg"), 1);
  EXPECT_EQ(p->FileInfo.JournalPosition, 2);
  EXPECT_EQ(p->FileInfo.aSize, 5000);
  got = ReadAll(*p);
  EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(photo.data(), 5000));

  struct Want {
    const char* path;
    int64_t size;
    bool folder;
  } wants[] = {{"/note.txt", 3000, false}, {"/span.txt", 777, false}, {"/old photos", 0, true}};
  for (const Want& w : wants) {
    const TFile* f = Entry(w.path);
    ASSERT_NE(f, nullptr) << w.path;
    EXPECT_TRUE(f->FileInfo.blnDeleted) << w.path;
    EXPECT_EQ(f->FileInfo.aSize, w.size) << w.path;
    EXPECT_EQ(f->FileInfo.blnFolder, w.folder) << w.path;
    EXPECT_EQ(f->FileInfo.JournalPosition, 0) << w.path;
    EXPECT_DOUBLE_EQ(f->FileInfo.TimeStamp.dtCreated, UTCToLocal(FileTimeToDateTime(kTime0))) << w.path;
  }
  // Record 41 holds no file of that name: the entry has no record to read
  // another file's data from.
  EXPECT_EQ(Entry("/note.txt")->FileInfo.FirstCluster, FC_NTFS_NO_NUMBER);
  got = ReadAll(*Entry("/note.txt"));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(Entry("/old photos")->FileInfo.FirstCluster, 43);

  // The DOS twin adds nothing; the existing file keeps its entry and size.
  EXPECT_EQ(Count("/NOTE~1.TXT"), 0);
  EXPECT_EQ(Count("/keep.jpg"), 1);
  EXPECT_FALSE(Entry("/keep.jpg")->FileInfo.blnDeleted);
  EXPECT_EQ(Entry("/keep.jpg")->FileInfo.aSize, static_cast<int64_t>(keep.size()));
  EXPECT_EQ(drives.Get(d)->NTFSInfo.LogMFTs.size(), 2u);
}

// ntfsrecover of ntfs-3g follows the page headers' record offsets where this
// reader searches: every record it lists must be one this reader found, with
// the same operation, and the record images must name the same files.
TEST_F(NtfsLogPass, RecordsAgreeWithNtfsrecover) {
  WriteLog();
  const int32_t d = AddImage(image);
  PDriveInfo drive = drives.Get(d);
  ASSERT_TRUE(ntfs.GetDriveInfo(drive, false, false));
  ASSERT_TRUE(ntfs.ReadLogRestart(drive));
  TNTFS::TLogRecords records;
  TNTFS::TLogFiles images;
  ntfs.ReadLogRecords(drive, records, images);
  std::map<uint64_t, uint16_t> ours;
  for (const auto& r : records) ours[static_cast<uint64_t>(r.LSNNumber)] = r.RedoOP;
  for (const auto& i : images) ours[static_cast<uint64_t>(i.LogRecord.LSNNumber)] = i.LogRecord.RedoOP;
  EXPECT_EQ(images.size(), 2u);
  EXPECT_EQ(ours.size(), 12u);

  // "-n": look only, change nothing.
  const std::string out = testkit::Capture("ntfsrecover -n -f -v " + testkit::ShellQuote(image) + " 2>&1");
  std::istringstream lines(out);
  std::string line;
  uint64_t lsn = 0;
  int listed = 0;
  std::vector<std::string> names;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key, value;
    words >> key >> value;
    if (key == "this_lsn") {
      lsn = std::stoull(value, nullptr, 16);
    } else if (key == "redo_operation") {
      ++listed;
      const auto it = ours.find(lsn);
      ASSERT_NE(it, ours.end()) << "LSN " << std::hex << lsn;
      EXPECT_EQ(it->second, std::stoul(value, nullptr, 16)) << "LSN " << std::hex << lsn;
    } else if (key == "name") {
      names.push_back(value);
    }
  }
  // All but the last record: it runs into a page past the one holding the
  // restart area's current LSN, which ntfsrecover does not read.
  EXPECT_EQ(listed, 11) << out;
  EXPECT_EQ(names, (std::vector<std::string>{"lost.jpg", "photo.jpg"})) << out;
}

TEST_F(NtfsLogPass, TheSecondRestartPageServesWhenTheFirstIsGone) {
  WriteLog(false);
  Analyse(image);
  ASSERT_NE(Entry("/lost.jpg"), nullptr);
  EXPECT_NE(Entry("/span.txt"), nullptr);
}

TEST_F(NtfsLogPass, ALogWithoutRestartPagesAddsNothing) {
  Analyse(Fixture() + "/ntfs.img");  // mkntfs leaves the log without restart pages
  for (const TFile& f : files.List) EXPECT_EQ(f.FileInfo.JournalPosition, 0) << f.FileInfo.strName;
  EXPECT_EQ(Find("/lost.jpg"), -1);
}

TEST_F(NtfsLogPass, CancellingEndsThePassWithoutEntriesFromTheLog) {
  WriteLog();
  const int32_t d = AddImage(image);
  ntfs.GetDriveInfo(drives.Get(d), false, false);
  AnalyseRunning = false;
  ntfs.AnalyseLogFile(d);
  EXPECT_EQ(files.Count(), 0);
}

}  // namespace

}  // namespace qmt_ntfs_log_test
}  // namespace ntfstest
