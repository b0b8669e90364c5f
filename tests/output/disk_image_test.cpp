// The disk-image writer without a window: ranges checked against dd with
// cmp, the whole drive against the source's hash and its analysis, resuming
// a cut image, the file-exists answers, unreadable chunks, stops, and
// targets that must not or cannot be written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>

#include "engine/e_uServices.h"
#include "engine/uFunctions.h"
#include "output/uDiskImage.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_disk_image_test {

namespace {

namespace fs = std::filesystem;
using testkit::TEngine;
using testkit::ShellQuote;

// A 64 MiB FAT32 volume with a few photo folders, made by mkfs.vfat and
// mtools (no mounting).
std::string Fat64() {
  return testkit::Fixture(
      "fat32_64m.img",
      "set -e; export MTOOLS_SKIP_CHECK=1; d=$(mktemp -d); trap 'rm -rf \"$d\"' EXIT; "
      "truncate -s 64M \"$OUT\"; mkfs.vfat -F 32 -n PHOTOS \"$OUT\" >/dev/null; "
      "head -c 300000 /dev/urandom > \"$d/IMG_0001.JPG\"; head -c 1234567 /dev/urandom > \"$d/IMG_0002.JPG\"; "
      "head -c 777 /dev/urandom > \"$d/notes.txt\"; "
      "mmd -i \"$OUT\" ::/DCIM ::/DCIM/100CANON ::/Holiday; "
      "mcopy -i \"$OUT\" \"$d/IMG_0001.JPG\" \"$d/IMG_0002.JPG\" ::/DCIM/100CANON/; "
      "mcopy -i \"$OUT\" \"$d/notes.txt\" ::/Holiday/; mcopy -i \"$OUT\" \"$d/IMG_0001.JPG\" ::/Holiday/copy.jpg");
}

std::string Dd(const std::string& image, int64_t skip, int64_t count, const std::string& out) {
  testkit::Run("dd if=" + ShellQuote(image) + " of=" + ShellQuote(out) + " bs=512 skip=" + std::to_string(skip) +
               " count=" + std::to_string(count) + " status=none");
  return out;
}

bool Same(const std::string& a, const std::string& b) {
  return system(("cmp -s " + ShellQuote(a) + " " + ShellQuote(b)).c_str()) == 0;
}

struct Writer {
  TDiskImageWriter w;
  std::vector<std::pair<TRenameResult, QString>> replies;
  std::vector<bool> resumeOffered, replaceOffered;
  std::vector<std::pair<int64_t, int64_t>> chunks;
  size_t next = 0;
  Writer() {
    w.AskConflict = [this](const QString&, const QString&, const QString&, bool replace, bool resume,
                           TRenameResult& r, QString& typed) {
      replaceOffered.push_back(replace);
      resumeOffered.push_back(resume);
      if (next < replies.size()) {
        r = replies[next].first;
        typed = replies[next].second;
        ++next;
      }
    };
    w.OnChunk = [this](int64_t first, int64_t n) { chunks.emplace_back(first, n); };
  }
};

// 1,000 sectors from sector 100 equal dd's copy, written as 256, 256, 256
// and 232 sectors; the file is 512,000 bytes.
TEST(DiskImage, RangeEqualsDdInFourChunks) {
  TEngine e;
  const std::string image = Fat64();
  const int32_t drive = e.AddImage(image);
  ASSERT_GE(drive, 0);
  const std::string dir = testkit::TempDir("imgrange");
  Writer w;
  ASSERT_TRUE(w.w.DoActions({{drive, 100, 1000}}, dir + "/range.dsk"));
  EXPECT_EQ(w.w.Written, 1);
  EXPECT_EQ(w.w.BadSectors, 0);
  EXPECT_EQ(fs::file_size(dir + "/range.dsk"), 512000u);
  EXPECT_TRUE(Same(dir + "/range.dsk", Dd(image, 100, 1000, dir + "/dd.bin")));
  EXPECT_EQ(w.chunks, (std::vector<std::pair<int64_t, int64_t>>{{0, 256}, {256, 256}, {512, 256}, {768, 232}}));
}

// The whole drive: its hash equals the source's, and the image, mounted,
// lists the same files with the same bytes.
TEST(DiskImage, WholeDriveEqualsTheSourceAndAnalysesAlike) {
  const std::string image = Fat64();
  const std::string dir = testkit::TempDir("imgwhole");
  const std::string copy = dir + "/whole.dsk";
  std::map<std::string, std::string> listed[2];
  for (int pass = 0; pass < 2; ++pass) {
    TEngine e;
    AnalyseRunning = true;
    const int32_t drive = e.AddImage(pass == 0 ? image : copy);
    ASSERT_GE(drive, 0);
    if (pass == 0) {
      Writer w;
      ASSERT_TRUE(w.w.DoActions({{drive, 0, e.drives.Get(drive)->SectorsCount}}, copy));
      EXPECT_EQ(testkit::Sha256File(copy), testkit::Sha256File(image));
    }
    e.fat.AnalyseSystem(drive);
    for (TFile& f : e.files.List)
      if (!f.FileInfo.blnFolder && !f.FileInfo.blnDeleted) {
        const std::vector<uint8_t> data = e.ReadAll(f);
        listed[pass][e.PathOf(f)] = testkit::Sha256(data.data(), data.size());
      }
  }
  EXPECT_EQ(listed[0].size(), 4u);
  EXPECT_EQ(listed[0], listed[1]);
}

// Whether a cut file can be resumed: at least one whole sector, less than
// the image, its first and last whole sectors equal to the drive's.
TEST(DiskImage, ResumeCheckTable) {
  TEngine e;
  const std::string image = Fat64();
  const int32_t drive = e.AddImage(image);
  ASSERT_GE(drive, 0);
  const std::string dir = testkit::TempDir("imgcanresume");
  const std::string full = Dd(image, 100, 1000, dir + "/full.bin");
  struct Case {
    const char* name;
    int64_t size;
    int64_t poke;  // byte changed, -1 for none
    bool resumable;
  };
  for (const Case& c : std::vector<Case>{{"cut", 300000, -1, true},
                                         {"one sector", 512, -1, true},
                                         {"less than a sector", 100, -1, false},
                                         {"whole image", 512000, -1, false},
                                         {"first sector differs", 300000, 10, false},
                                         {"last whole sector differs", 300000, 584 * 512 + 7, false},
                                         {"a sector between differs", 300000, 300 * 512, true},
                                         {"the partial tail differs", 300000, 585 * 512 + 3, true}}) {
    const std::string f = dir + "/c.bin";
    fs::copy_file(full, f, fs::copy_options::overwrite_existing);
    fs::resize_file(f, static_cast<uintmax_t>(c.size));
    if (c.poke >= 0) {
      const int fd = ::open(f.c_str(), O_RDWR);
      uint8_t b = 0;
      ASSERT_EQ(::pread(fd, &b, 1, c.poke), 1);
      b ^= 0x5A;
      ASSERT_EQ(::pwrite(fd, &b, 1, c.poke), 1);
      ::close(fd);
    }
    EXPECT_EQ(TDiskImageWriter::CanResume(f, {drive, 100, 1000}), c.resumable) << c.name;
  }
}

// An image cut to 300,000 bytes (585 whole sectors and 480 bytes) resumes at
// sector 585, writes the partial sector again and 415 more, and ends equal.
// One stopped after its first chunk resumes the same way.
TEST(DiskImage, ResumeAfterTruncateAndAfterStop) {
  TEngine e;
  const std::string image = Fat64();
  const int32_t drive = e.AddImage(image);
  ASSERT_GE(drive, 0);
  const std::string dir = testkit::TempDir("imgresume");
  const std::string target = dir + "/r.dsk", dd = Dd(image, 100, 1000, dir + "/dd.bin");
  {
    Writer w;
    ASSERT_TRUE(w.w.DoActions({{drive, 100, 1000}}, target));
  }
  ASSERT_TRUE(testkit::Run("truncate -s 300000 " + ShellQuote(target)));
  {
    Writer w;
    w.replies = {{rrResume, ""}};
    ASSERT_TRUE(w.w.DoActions({{drive, 100, 1000}}, target));
    ASSERT_EQ(w.resumeOffered, std::vector<bool>{true});
    EXPECT_EQ(w.replaceOffered, std::vector<bool>{true});
    ASSERT_EQ(w.chunks.size(), 2u);
    EXPECT_EQ(w.chunks[0], std::make_pair(int64_t{585}, int64_t{256}));
    EXPECT_EQ(w.chunks[1], std::make_pair(int64_t{841}, int64_t{159}));
    EXPECT_TRUE(Same(target, dd));
  }
  // Stopped after the first chunk: the file keeps it, the run says so.
  fs::remove(target);
  {
    Writer w;
    w.w.OnChunk = [&](int64_t, int64_t) { w.w.AbortActions(); };
    EXPECT_FALSE(w.w.DoActions({{drive, 100, 1000}}, target));
    EXPECT_EQ(w.w.Written, 0);
    EXPECT_EQ(fs::file_size(target), 256u * 512);
  }
  {
    Writer w;
    w.replies = {{rrResume, ""}};
    ASSERT_TRUE(w.w.DoActions({{drive, 100, 1000}}, target));
    EXPECT_EQ(w.chunks.front().first, 256);
    EXPECT_TRUE(Same(target, dd));
  }
  // A first sector that differs is offered no Resume; a Resume answered
  // anyway writes nothing into that file.
  {
    const int fd = ::open(target.c_str(), O_RDWR);
    ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
    Writer w;
    w.replies = {{rrResume, ""}};
    w.w.DoActions({{drive, 100, 1000}}, target);
    EXPECT_EQ(w.resumeOffered, std::vector<bool>{false});
    EXPECT_EQ(w.w.Skipped, 1);
    EXPECT_EQ(fs::file_size(target), 4096u);
  }
}

// Two images into a folder where both files are there already.
TEST(DiskImage, FileExistsAnswersTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<TRenameResult, QString>> replies;
    size_t questions;
    std::vector<std::string> written;  // files that hold a fresh image afterwards
    int64_t skipped;
  };
  const std::vector<Case> cases = {
      {"skip all", {{rrSkipAll, ""}}, 1, {}, 2},
      {"replace all", {{rrReplaceAll, ""}}, 1, {"Card A.dsk", "Card B.dsk"}, 0},
      // Cancel leaves this image out only; the next is still asked about.
      {"cancel then replace", {{rrCancel, ""}, {rrReplace, ""}}, 2, {"Card B.dsk"}, 1},
      {"rename", {{rrRename, "mine.dsk"}, {rrRenameAll, ""}}, 2, {"mine.dsk", "Card B (2).dsk"}, 0},
      {"rename all", {{rrRenameAll, ""}}, 1, {"Card A (2).dsk", "Card B (2).dsk"}, 0},
  };
  for (const Case& c : cases) {
    TEngine e;
    const std::string image = Fat64();
    const int32_t a = e.AddImage(image), b = e.AddImage(image);
    ASSERT_GE(b, 0);
    // Characters a file name may not hold are left out of the names.
    e.drives.Get(a)->Caption = "Card: A?";
    e.drives.Get(b)->Caption = "Card B";
    const std::string dir = testkit::TempDir(std::string("imganswers") + std::to_string(&c - cases.data()));
    for (const char* n : {"Card A.dsk", "Card B.dsk"}) testkit::WriteFile(dir + "/" + n, "old", 3);
    Writer w;
    w.replies = c.replies;
    w.w.DoActions({{a, 0, 300}, {b, 10, 300}}, dir);
    EXPECT_EQ(w.resumeOffered.size(), c.questions) << c.name;
    EXPECT_EQ(w.w.Skipped, c.skipped) << c.name;
    for (const std::string& n : c.written) EXPECT_EQ(fs::file_size(dir + "/" + n), 300u * 512) << c.name << " " << n;
    for (const char* n : {"Card A.dsk", "Card B.dsk"}) {
      const bool fresh = std::find(c.written.begin(), c.written.end(), n) != c.written.end();
      EXPECT_EQ(fs::file_size(dir + "/" + n), fresh ? 300u * 512 : 3u) << c.name << " " << n;
    }
  }
}

// A question about an existing file that cannot be asked (its window
// throws) is no answer to replace it: the file stays, the image fails with
// the reason, and the next image is still tried.
TEST(DiskImage, AQuestionThatThrowsFailsTheImageAndKeepsTheFile) {
  TEngine e;
  const std::string image = Fat64();
  const int32_t a = e.AddImage(image), b = e.AddImage(image);
  ASSERT_GE(b, 0);
  e.drives.Get(a)->Caption = "Card A";
  e.drives.Get(b)->Caption = "Card B";
  const std::string dir = testkit::TempDir("imgthrow");
  testkit::WriteFile(dir + "/Card A.dsk", "old", 3);
  Writer w;
  w.w.AskConflict = [](const QString&, const QString&, const QString&, bool, bool, TRenameResult&, QString&) {
    throw std::runtime_error("no window");
  };
  EXPECT_FALSE(w.w.DoActions({{a, 0, 300}, {b, 10, 300}}, dir));
  EXPECT_EQ(fs::file_size(dir + "/Card A.dsk"), 3u);
  EXPECT_EQ(w.w.Failed, 1);
  EXPECT_EQ(w.w.LastError, "Card A: no window");
  EXPECT_EQ(w.w.Written, 1);
  EXPECT_TRUE(Same(Dd(image, 10, 300, dir + "/b.dd"), dir + "/Card B.dsk"));
}

// A chunk the drive cannot give: the reads of sectors 300..399 fail. The
// image keeps its size, those sectors are zeros, every other sector is the
// drive's, and the count of bad sectors is reported.
TEST(DiskImage, UnreadableSectorsBecomeZerosInPlace) {
  TEngine e;
  const std::string image = Fat64();
  const int32_t drive = e.AddImage(image);
  ASSERT_GE(drive, 0);
  PDriveInfo d = e.drives.Get(drive);
  d->DriveTypes.Include(dtVM);
  const int src = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(src, 0);
  e.general.CompositeReaders.VM = [src](PDriveInfo, int64_t first, int64_t count, void* buffer) -> int {
    if (first < 400 && first + count > 300) return 0;
    return static_cast<int>(::pread(src, buffer, static_cast<size_t>(count * 512), first * 512));
  };
  const std::string dir = testkit::TempDir("imgbad");
  Writer w;
  EXPECT_TRUE(w.w.DoActions({{drive, 0, 1000}}, dir + "/bad.dsk"));
  e.general.CompositeReaders.VM = nullptr;
  ::close(src);
  EXPECT_EQ(w.w.BadSectors, 100);
  const std::vector<uint8_t> got = testkit::ReadFile(dir + "/bad.dsk");
  const std::vector<uint8_t> want = testkit::ReadFile(Dd(image, 0, 1000, dir + "/dd.bin"));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const bool bad = i >= 300 * 512 && i < 400 * 512;
    ASSERT_EQ(got[i], bad ? 0 : want[i]) << i;
  }
}

// Targets that must not or cannot be written are reported, never done:
// the source image itself, a link, a device node, a folder that cannot be
// made, and a write cut short by the file-size limit.
TEST(DiskImage, UnwritableTargetsAreReported) {
  TEngine e;
  const std::string image = Fat64();
  const int32_t drive = e.AddImage(image);
  ASSERT_GE(drive, 0);
  const std::string dir = testkit::TempDir("imgbadtarget");
  const std::string sourceHash = testkit::Sha256File(image);
  const std::string victim = dir + "/victim";
  testkit::WriteFile(victim, "keep", 4);
  fs::create_symlink(victim, dir + "/link.dsk");
  testkit::WriteFile(dir + "/file", "x", 1);
  struct Case {
    const char* name;
    std::string target;
    TRenameResult answer;
  };
  for (const Case& c : std::vector<Case>{{"source itself", image, rrReplace},
                                         {"link", dir + "/link.dsk", rrReplace},
                                         {"device", "/dev/null", rrReplace},
                                         {"folder under a file", dir + "/file/sub/x.dsk", rrReplace}}) {
    Writer w;
    w.replies = {{c.answer, ""}};
    EXPECT_FALSE(w.w.DoActions({{drive, 0, 1000}}, c.target)) << c.name;
    EXPECT_EQ(w.w.Failed, 1) << c.name;
    EXPECT_EQ(w.w.Written, 0) << c.name;
  }
  EXPECT_EQ(testkit::Sha256File(image), sourceHash);
  EXPECT_EQ(fs::file_size(victim), 4u);

  // A full disk: the file-size limit makes the write come back short.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit was {};
  getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  small.rlim_cur = 200000;
  setrlimit(RLIMIT_FSIZE, &small);
  Writer w;
  const bool ok = w.w.DoActions({{drive, 0, 1000}}, dir + "/short.dsk");
  setrlimit(RLIMIT_FSIZE, &was);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(w.w.Failed, 1);
  EXPECT_EQ(w.w.Written, 0);
}

// A drive closed while its image is written (the message pump runs after
// every chunk) ends that image as failed instead of reading a record that
// is gone; the next image is still written.
TEST(DiskImage, DriveClosedWhileWritingFailsThatImage) {
  TEngine e;
  const std::string image = Fat64();
  const int32_t first = e.AddImage(image), second = e.AddImage(image);
  ASSERT_GE(second, 0);
  e.drives.Get(first)->Caption = "First";
  e.drives.Get(second)->Caption = "Second";
  const std::string dir = testkit::TempDir("imgclosed");
  Writer w;
  bool closed = false;
  w.w.OnChunk = [&](int64_t, int64_t) {
    if (!closed) {
      closed = true;
      e.drives.Delete(second);
    }
  };
  EXPECT_FALSE(w.w.DoActions({{second, 0, 1000}, {first, 0, 1000}}, dir));
  EXPECT_EQ(w.w.Failed, 1);
  EXPECT_EQ(w.w.Written, 1);
  EXPECT_EQ(fs::file_size(dir + "/First.dsk"), 512000u);
}

}  // namespace

}  // namespace qmt_disk_image_test
