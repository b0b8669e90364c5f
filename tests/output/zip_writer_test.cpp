// The ZIP writer without a window: archives of a FAT32 fixture checked by
// unzip, zipinfo and 7z; passwords, volumes, duplicate names and their
// answers, unreadable data, stops and targets that cannot be written.
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>

#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "output/uZIPWriter.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"
#include "tests/output/carved_files.h"

namespace qmt_zip_writer_test {

namespace {

// The tools' names and accents as a UTF-8 user sees them, whatever locale the
// machine itself runs in (a fresh system has none set).
[[maybe_unused]] const bool kUtf8Tools = setenv("LC_ALL", "C.UTF-8", 1) == 0;

namespace fs = std::filesystem;
using testkit::TEngine;
using ziptest::Carved;
using ziptest::Leaf;
using ziptest::Folder;


// Every regular file under a folder, by its relative path, with its hash.
std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = testkit::Sha256File(e.path().string());
  return out;
}

// The paths inside an archive as zipinfo lists them (-1: names only).
std::set<std::string> Listed(const std::string& zip) {
  std::set<std::string> out;
  const std::string text = testkit::Capture("zipinfo -1 " + testkit::ShellQuote(zip));
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.insert(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Entries zipinfo reports as encrypted.
int EncryptedEntries(const std::string& zip) {
  const std::string text = testkit::Capture("zipinfo -v " + testkit::ShellQuote(zip));
  const std::regex line("security status: +encrypted");
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()));
}

struct Writer {
  TZIPProgress zip;
  std::vector<std::pair<TRenameResult, QString>> replies;
  std::vector<QString> offered;  // the candidate each question offered
  std::vector<bool> replaceShown, resumeShown;
  size_t next = 0;
  Writer() {
    zip.AskConflict = [this](const QString&, const QString&, const QString& candidate, bool replace, bool resume,
                             TRenameResult& r, QString& typed) {
      offered.push_back(candidate);
      replaceShown.push_back(replace);
      resumeShown.push_back(resume);
      if (next < replies.size()) {
        r = replies[next].first;
        typed = replies[next].second;
        ++next;
      }
    };
  }
};

// The FAT32 fixture's live tree as the result page hands it over.
TRecoveryFiles FatTree(TEngine& e) {
  std::function<TRecoveryFile(int32_t)> build = [&](int32_t n) {
    TRecoveryFile r{n, false, {}};
    if (e.files.List[n].FileInfo.blnFolder)
      for (int32_t i = 0; i < e.files.Count(); ++i)
        if (i != n && e.files.List[i].ParentCluster == e.files.List[n].FileInfo.FirstCluster &&
            !e.files.List[i].FileInfo.blnDeleted && !TFiles::IsRootDir(e.files.List[i].FileInfo))
          r.Children.push_back(build(i));
    return r;
  };
  TRecoveryFiles tree;
  for (int32_t i = 0; i < e.files.Count(); ++i)
    if (e.files.List[i].ParentCluster == FC_ROOT && !e.files.List[i].FileInfo.blnDeleted &&
        !TFiles::IsRootDir(e.files.List[i].FileInfo))
      tree.push_back(build(i));
  return tree;
}

// Each method on the fixture: unzip -t passes, the extracted tree is the
// tree that went into the image, the listing keeps the folders, and the
// method zipinfo reports is the one chosen.
TEST(ZIPWriter, FatPhotoFoldersPackedWithEachMethod) {
  TEngine e;
  AnalyseRunning = RecoveryRunning = true;
  ASSERT_GE(e.AddImage(testkit::FatImage(32, 512)), 0);
  e.fat.AnalyseSystem(0);
  const TRecoveryFiles tree = FatTree(e);
  std::map<std::string, std::string> expected;
  for (const testkit::TManifestLine& m : testkit::FatManifest(32, 512))
    if (m.State == 'L') expected[m.Path] = m.Sha256;
  struct Case {
    TZIPCompressionMethod method;
    const char* zipinfoMethod;  // the start of the method word of zipinfo's listing
  };
  for (const Case& c : std::vector<Case>{{cmStore, "stor"}, {cmFast, "def"}, {cmNormal, "def"}, {cmBest, "def"}}) {
    const std::string dir = testkit::TempDir("zipfat" + std::to_string(c.method));
    const std::string zip = dir + "/photos.zip";
    Writer w;
    w.zip.Folders = true;
    RecoveryRunning = true;
    ASSERT_TRUE(w.zip.Recovery(tree, zip, "", c.method, 0)) << w.zip.Error;
    EXPECT_EQ(w.zip.Volumes, 1);
    EXPECT_EQ(w.zip.Failed, 0);
    ASSERT_TRUE(testkit::Run("unzip -tq " + testkit::ShellQuote(zip)));
    const std::set<std::string> listed = Listed(zip);
    EXPECT_TRUE(listed.count("Photo Album/Summer Holiday 2021.jpg")) << c.method;
    EXPECT_TRUE(listed.count("Photo Album/Nested/Deeper/")) << "folder items keep the tree";
    const std::string out = dir + "/x";
    ASSERT_TRUE(testkit::Run("cd " + testkit::ShellQuote(dir) + " && mkdir x && cd x && unzip -q ../photos.zip"));
    EXPECT_EQ(TreeOf(out), expected) << c.method;
    // Every file entry with data carries the chosen method.
    const std::string info = testkit::Capture("zipinfo " + testkit::ShellQuote(zip) + " 'big.bin'");
    EXPECT_NE(info.find(std::string(" ") + c.zipinfoMethod), std::string::npos) << info;
  }
}

// The levels reach the compressor: on data that compresses, Fast gives the
// largest archive and Best the smallest; Store keeps every byte.
TEST(ZIPWriter, LevelsOrderTheArchiveSizes) {
  Carved e;
  const int32_t a = e.Add("pattern.bin", 2000000);
  const std::string dir = testkit::TempDir("ziplevels");
  std::map<TZIPCompressionMethod, uintmax_t> size;
  for (TZIPCompressionMethod m : {cmStore, cmFast, cmNormal, cmBest}) {
    const std::string zip = dir + "/l" + std::to_string(m) + ".zip";
    Writer w;
    RecoveryRunning = true;
    ASSERT_TRUE(w.zip.Recovery({Leaf(a)}, zip, "", m, 0));
    size[m] = fs::file_size(zip);
  }
  EXPECT_GT(size[cmStore], 2000000u);
  EXPECT_LT(size[cmFast], size[cmStore]);
  EXPECT_GE(size[cmFast], size[cmNormal]);
  EXPECT_GE(size[cmNormal], size[cmBest]);
  EXPECT_GT(size[cmFast], size[cmBest]);
}

// A password: unzip -P and 7z t with it pass, a wrong one fails, and an
// empty password writes no encryption at all.
TEST(ZIPWriter, PasswordProtectsEveryEntry) {
  Carved e;
  RecoveryRunning = true;
  const int32_t a = e.Add("a.jpg", 300000), b = e.Add("b.txt", 10);
  const std::string dir = testkit::TempDir("zippw");
  for (const bool withPassword : {true, false}) {
    const std::string zip = dir + (withPassword ? "/pw.zip" : "/open.zip");
    Writer w;
    RecoveryRunning = true;
    ASSERT_TRUE(w.zip.Recovery({Leaf(a), Leaf(b)}, zip, withPassword ? "pw" : "", cmNormal, 0)) << w.zip.Error;
    const std::string q = testkit::ShellQuote(zip);
    if (withPassword) {
      EXPECT_TRUE(testkit::Run("unzip -tq -P pw " + q));
      EXPECT_TRUE(testkit::Run("7z t -ppw " + q + " >/dev/null"));
      EXPECT_FALSE(system(("unzip -tq -P wrong " + q + " >/dev/null 2>&1").c_str()) == 0);
      EXPECT_FALSE(system(("7z t -pwrong " + q + " >/dev/null 2>&1").c_str()) == 0);
      EXPECT_EQ(EncryptedEntries(zip), 2);
    } else {
      EXPECT_TRUE(testkit::Run("unzip -tq " + q));
      EXPECT_EQ(EncryptedEntries(zip), 0);
    }
    const std::string out = dir + (withPassword ? "/pwx" : "/openx");
    ASSERT_TRUE(testkit::Run("unzip -q -P pw -d " + testkit::ShellQuote(out) + " " + q));
    EXPECT_EQ(testkit::Sha256File(out + "/a.jpg"), e.Sha(a));
    EXPECT_EQ(testkit::Sha256File(out + "/b.txt"), e.Sha(b));
  }
}

// 1 MiB volumes: name.zip.001, .002, ... every one but the last exactly
// 1,048,576 bytes, no name.zip; 7z reads the set from its first volume and
// unzip the volumes joined.
TEST(ZIPWriter, VolumesAreCutAtTheChosenSize) {
  Carved e;
  const int32_t big = e.Add("big.bin", 3 * 1048576 + 12345), small = e.Add("small.txt", 100);
  const std::string dir = testkit::TempDir("zipvol");
  const std::string zip = dir + "/name.zip";
  Writer w;
  RecoveryRunning = true;
  ASSERT_TRUE(w.zip.Recovery({Leaf(big), Leaf(small)}, zip, "", cmStore, 1048576)) << w.zip.Error;
  EXPECT_FALSE(fs::exists(zip));
  ASSERT_EQ(w.zip.Volumes, 4);
  for (int n = 1; n <= 4; ++n) {
    const std::string v = ZIPVolumeName(zip, n);
    ASSERT_TRUE(fs::exists(v)) << v;
    if (n < 4) {
      EXPECT_EQ(fs::file_size(v), 1048576u) << v;
    } else {
      EXPECT_LT(fs::file_size(v), 1048576u);
    }
  }
  EXPECT_FALSE(fs::exists(ZIPVolumeName(zip, 5)));
  EXPECT_TRUE(testkit::Run("7z t " + testkit::ShellQuote(ZIPVolumeName(zip, 1)) + " >/dev/null"));
  const std::string joined = dir + "/joined.zip";
  ASSERT_TRUE(testkit::Run("cat " + testkit::ShellQuote(zip) + ".0* > " + testkit::ShellQuote(joined)));
  EXPECT_TRUE(testkit::Run("unzip -tq " + testkit::ShellQuote(joined)));
  ASSERT_TRUE(testkit::Run("unzip -q -d " + testkit::ShellQuote(dir + "/x") + " " + testkit::ShellQuote(joined)));
  EXPECT_EQ(testkit::Sha256File(dir + "/x/big.bin"), e.Sha(big));
}

// Duplicate names inside the archive, with and without folders, and the
// answers of the file-exists question (Replace and Resume never offered).
TEST(ZIPWriter, DuplicateNamesTable) {
  struct Case {
    const char* name;
    bool folders;
    std::vector<std::pair<TRenameResult, QString>> replies;
    std::set<std::string> expected;  // file entries in the archive
    size_t questions;
    int64_t skipped;
  };
  const std::vector<Case> cases = {
      {"flat rename", false, {{rrRename, "typed.jpg"}, {rrRename, "t2.jpg"}, {rrRename, "t3.jpg"}},
       {"a.jpg", "typed.jpg", "t2.jpg", "t3.jpg"}, 3, 0},
      {"flat skip", false, {{rrSkip, ""}, {rrSkip, ""}, {rrSkip, ""}}, {"a.jpg"}, 3, 3},
      // Skip All settles the later clashes without asking.
      {"flat skip all", false, {{rrSkipAll, ""}}, {"a.jpg"}, 1, 3},
      // Rename All: every later duplicate takes its first free number
      // silently; letter case does not make a name free.
      {"flat rename all", false, {{rrRenameAll, ""}}, {"a.jpg", "a (2).jpg", "A (3).JPG", "a (4).jpg"}, 1, 0},
      // A typed name that is taken too is asked about again.
      {"flat typed taken", false, {{rrRename, "a.jpg"}, {rrSkipAll, ""}}, {"a.jpg"}, 2, 3},
      // Folders on: the same name in another folder is no clash; a name
      // that differs only in letter case in the same folder is.
      {"folders", true, {{rrRenameAll, ""}}, {"one/a.jpg", "two/a.jpg", "two/A (2).JPG", "three/a.jpg"}, 1, 0},
  };
  for (const Case& c : cases) {
    Carved e;
    const int32_t one = e.Add("one", 0, true), two = e.Add("two", 0, true), three = e.Add("three", 0, true);
    const int32_t a1 = e.Add("a.jpg", 100), a2 = e.Add("a.jpg", 200), a3 = e.Add("A.JPG", 300),
                  a4 = e.Add("a.jpg", 400);
    const TRecoveryFiles tree = {Folder(one, {Leaf(a1)}), Folder(two, {Leaf(a2), Leaf(a3)}), Folder(three, {Leaf(a4)})};
    const std::string dir = testkit::TempDir(std::string("zipdup") + std::to_string(&c - cases.data()));
    Writer w;
    w.replies = c.replies;
    w.zip.Folders = c.folders;
    RecoveryRunning = true;
    ASSERT_TRUE(w.zip.Recovery(tree, dir + "/d.zip", "", cmStore, 0)) << c.name;
    EXPECT_TRUE(testkit::Run("unzip -tq " + testkit::ShellQuote(dir + "/d.zip")));
    std::set<std::string> files;
    for (const std::string& p : Listed(dir + "/d.zip"))
      if (p.back() != '/') files.insert(p);
    EXPECT_EQ(files, c.expected) << c.name;
    EXPECT_EQ(w.offered.size(), c.questions) << c.name;
    if (!w.offered.empty()) {
      EXPECT_EQ(w.offered[0], c.folders ? "A (2).JPG" : "a (2).jpg") << c.name;
    }
    for (size_t i = 0; i < w.offered.size(); ++i) {
      EXPECT_FALSE(w.replaceShown[i]) << c.name;
      EXPECT_FALSE(w.resumeShown[i]) << c.name;
    }
    EXPECT_EQ(w.zip.Skipped, c.skipped) << c.name;
  }
}

// As the folder save: a file whose data ends early goes in under its name
// with the mark, holding the bytes that were read; one of which nothing
// could be read is not in the archive; both are counted and named.
TEST(ZIPWriter, AFileNotReadWholeGoesInMarkedOrNotAtAll) {
  Carved e;
  const int32_t good = e.Add("good.bin", 200000), bad = e.Add("bad.bin", 200000), none = e.Add("none.bin", 5000),
                empty = e.Add("empty.bin", 0);
  e.unreadable.insert(bad);
  const auto pieces = e.general.CarvedFileData;
  e.general.CarvedFileData = [&](std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size) {
    if (&f == &e.files.List[static_cast<size_t>(none)]) {
      out.clear();
      return;
    }
    pieces(out, f, start, size);
  };
  const std::string dir = testkit::TempDir("zipbad");
  Writer w;
  RecoveryRunning = true;
  ASSERT_TRUE(w.zip.Recovery({Leaf(good), Leaf(bad), Leaf(none), Leaf(empty)}, dir + "/b.zip", "", cmNormal, 0));
  EXPECT_EQ(w.zip.Added, 3);
  EXPECT_EQ(w.zip.Failed, 1);
  EXPECT_EQ(w.zip.FailedNames, std::vector<std::string>{"none.bin"});
  EXPECT_EQ(w.zip.Damaged, 1);
  // The first piece of 128 KiB was read; the data ended there.
  const std::vector<std::pair<std::string, int64_t>> marked = {{"bad.bin.partial", 200000 - 131072}};
  EXPECT_EQ(w.zip.DamagedNames, marked);
  ASSERT_TRUE(testkit::Run("unzip -tq " + testkit::ShellQuote(dir + "/b.zip")));
  EXPECT_EQ(Listed(dir + "/b.zip"), (std::set<std::string>{"good.bin", "bad.bin.partial", "empty.bin"}));
  ASSERT_TRUE(testkit::Run("unzip -q -d " + testkit::ShellQuote(dir + "/x") + " " + testkit::ShellQuote(dir + "/b.zip")));
  EXPECT_EQ(testkit::Sha256File(dir + "/x/good.bin"), e.Sha(good));
  const std::vector<uint8_t> got = testkit::ReadFile(dir + "/x/bad.bin.partial");
  ASSERT_EQ(got.size(), 131072u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], Carved::Byte(e.files.List[bad], static_cast<int64_t>(i)));
  EXPECT_EQ(fs::file_size(dir + "/x/empty.bin"), 0u) << "an empty file is whole";
  // A file too large to hold in memory while it is read is held beside
  // the archive, and leaves nothing there.
  const int32_t large = e.Add("large.bin", 40 << 20);
  const std::string dir2 = testkit::TempDir("ziplarge");
  ASSERT_TRUE(w.zip.Recovery({Leaf(large)}, dir2 + "/l.zip", "", cmStore, 0)) << w.zip.Error;
  EXPECT_EQ(w.zip.Damaged, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir2), fs::directory_iterator()), 1);
  ASSERT_TRUE(testkit::Run("unzip -q -d " + testkit::ShellQuote(dir2 + "/x") + " " + testkit::ShellQuote(dir2 + "/l.zip")));
  EXPECT_EQ(testkit::Sha256File(dir2 + "/x/large.bin"), e.Sha(large));
}

// The FAT32 fixture cut short in the middle of a photo: packed with its
// folders, the archive passes unzip -t; the files before the cut are in it
// whole (sha256 of the sources), the cut photo only under its marked name
// with the bytes before the cut, and the files wholly past the cut are not
// in it at all, each named.
TEST(ZIPWriter, ACutImageNeverGivesZerosUnderACleanName) {
  const std::string wholeImage = testkit::FatImage(32, 512);
  const std::string cutFile = "Photo Album/Summer Holiday 2021.jpg";
  std::map<std::string, std::vector<uint8_t>> source;  // every live file's bytes, from the whole image
  int64_t first = 0;
  {
    TEngine whole;
    const int32_t n = whole.AddImage(wholeImage);
    ASSERT_GE(n, 0);
    AnalyseRunning = true;
    whole.general.AnalyseSystem(n);
    for (TFile& f : whole.files.List) {
      if (f.FileInfo.blnFolder || f.FileInfo.blnDeleted) continue;
      source[whole.PathOf(f)] = whole.ReadAll(f);
      if (whole.PathOf(f) == cutFile) first = TFAT::ClusterSector(*whole.drives.Get(n), f.FileInfo.FirstCluster);
    }
  }
  ASSERT_GT(first, 0);
  const std::vector<uint8_t> image = testkit::ReadFile(wholeImage);
  const std::string dir = testkit::TempDir("zipcut");
  testkit::WriteFile(dir + "/cut.img", image.data(), static_cast<size_t>((first + 50) * 512));
  TEngine e;
  ASSERT_GE(e.AddImage(dir + "/cut.img"), 0);
  AnalyseRunning = RecoveryRunning = true;
  e.fat.AnalyseSystem(0);
  const TRecoveryFiles tree = FatTree(e);
  Writer w;
  w.zip.Folders = true;
  const std::string zip = dir + "/photos.zip";
  ASSERT_TRUE(w.zip.Recovery(tree, zip, "", cmNormal, 0)) << w.zip.Error;
  ASSERT_TRUE(testkit::Run("unzip -tq " + testkit::ShellQuote(zip)));
  ASSERT_TRUE(testkit::Run("cd " + testkit::ShellQuote(dir) + " && mkdir x && cd x && unzip -q ../photos.zip"));
  const std::map<std::string, std::string> packed = TreeOf(dir + "/x");
  const std::set<std::string> failed(w.zip.FailedNames.begin(), w.zip.FailedNames.end());
  int wholeFiles = 0;
  for (const TFile& f : e.files.List) {
    if (f.FileInfo.blnFolder || f.FileInfo.blnDeleted || TFiles::IsRootDir(f.FileInfo)) continue;
    const std::string path = e.PathOf(f);
    SCOPED_TRACE(path);
    const std::vector<uint8_t>& bytes = source.at(path);
    const int64_t missing = f.FileInfo.DamagedBytes;
    if (missing == 0) {
      ++wholeFiles;
      EXPECT_EQ(packed.at(path), testkit::Sha256(bytes.data(), bytes.size()));
    } else if (missing >= f.FileInfo.aSize) {
      EXPECT_FALSE(packed.count(path));
      EXPECT_FALSE(packed.count(path + PARTIAL_SUFFIX));
      EXPECT_TRUE(failed.count(path)) << "named among the files not saved";
    } else {
      EXPECT_EQ(path, cutFile);
      EXPECT_FALSE(packed.count(path)) << "never under its clean name";
      const std::vector<uint8_t> got = testkit::ReadFile(dir + "/x/" + path + PARTIAL_SUFFIX);
      const size_t kept = static_cast<size_t>(f.FileInfo.aSize - missing);
      ASSERT_GE(got.size(), kept);
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(kept), bytes.begin()))
          << "the bytes before the cut are the photo's";
      EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(kept), got.end(), [](uint8_t b) { return b == 0; }));
    }
  }
  EXPECT_GT(wholeFiles, 0);
  EXPECT_EQ(w.zip.Damaged, 1);
  ASSERT_EQ(w.zip.DamagedNames.size(), 1u);
  EXPECT_EQ(w.zip.DamagedNames[0].first, cutFile + PARTIAL_SUFFIX);
  EXPECT_GE(w.zip.Failed, 3);
  EXPECT_EQ(w.zip.Failed, static_cast<int64_t>(failed.size()));
  RecoveryRunning = AnalyseRunning = false;
}

// Stops: during the adding phase nothing is written; during compression
// (the user's stop or Cancel in the question) the partial archive and its
// volumes are removed and the run reports failure.
TEST(ZIPWriter, StoppedRunsLeaveNothing) {
  struct Case {
    const char* name;
    int stopAtStep;          // 0: in the adding phase, 1: after the first progress report
    bool viaQuestion;        // Cancel in the file-exists question
    int64_t volume;
  };
  for (const Case& c : std::vector<Case>{{"adding", 0, false, 0},
                                         {"question", 0, true, 0},
                                         {"compressing", 1, false, 0},
                                         {"compressing volumes", 1, false, 65536}}) {
    Carved e;
    const int32_t a = e.Add("a.bin", 1000000), b = e.Add("a.bin", 1000000);
    const std::string dir = testkit::TempDir(std::string("zipstop") + std::to_string(c.stopAtStep) +
                                             (c.viaQuestion ? "q" : "") + (c.volume ? "v" : ""));
    const std::string zip = dir + "/s.zip";
    Writer w;
    if (c.viaQuestion) w.replies = {{rrCancel, ""}};
    bool compressing = false;
    w.zip.OnSetRecoveryStep = [&](int step) { compressing = step == 1; };
    w.zip.OnFileChanged = [&](int32_t, int32_t count) {
      if (c.stopAtStep == 0 && !c.viaQuestion && count == 1) RecoveryRunning = false;
    };
    w.zip.OnProgressChanged = [&](double) {
      if (c.stopAtStep == 1) w.zip.AbortRecovery();
    };
    RecoveryRunning = true;
    EXPECT_FALSE(w.zip.Recovery({Leaf(a), Leaf(b)}, zip, "", cmStore, c.volume)) << c.name;
    EXPECT_EQ(compressing, c.stopAtStep == 1) << c.name;
    EXPECT_TRUE(fs::is_empty(dir)) << c.name << ": nothing is left in the target folder";
  }
}

// A run whose tree holds only folders adds directory items with folders on
// and reports no current file; a target that cannot be created fails.
TEST(ZIPWriter, FoldersOnlyAndUnwritableTarget) {
  Carved e;
  const int32_t f = e.Add("empty folder", 0, true), g = e.Add("inner", 0, true);
  const std::string dir = testkit::TempDir("zipfolders");
  Writer w;
  w.zip.Folders = true;
  int32_t current = -1;
  w.zip.OnFileChanged = [&](int32_t n, int32_t) {
    if (n >= 0) current = n;
  };
  RecoveryRunning = true;
  ASSERT_TRUE(w.zip.Recovery({Folder(f, {Folder(g, {})})}, dir + "/f.zip", "", cmNormal, 0));
  EXPECT_EQ(current, -1);
  EXPECT_EQ(Listed(dir + "/f.zip"), (std::set<std::string>{"empty folder/", "empty folder/inner/"}));

  const int32_t a = e.Add("a.bin", 10);
  Writer bad;
  RecoveryRunning = true;
  EXPECT_FALSE(bad.zip.Recovery({Leaf(a)}, dir + "/no such folder/x.zip", "", cmNormal, 0));
  EXPECT_FALSE(bad.zip.Error.empty());
  // A link where the archive goes is not written through.
  const std::string victim = dir + "/victim";
  testkit::WriteFile(victim, "keep", 4);
  fs::create_symlink(victim, dir + "/link.zip");
  Writer link;
  RecoveryRunning = true;
  EXPECT_FALSE(link.zip.Recovery({Leaf(a)}, dir + "/link.zip", "", cmNormal, 0));
  EXPECT_EQ(fs::file_size(victim), 4u);

  // A hook that throws while the data is written breaks the archive: none is
  // left, and the reason is the one shown.
  Writer thrown;
  thrown.zip.OnProgressChanged = [](double) { throw std::runtime_error("the window is gone"); };
  RecoveryRunning = true;
  EXPECT_FALSE(thrown.zip.Recovery({Leaf(a)}, dir + "/t.zip", "", cmNormal, 0));
  EXPECT_EQ(thrown.zip.Error, "the window is gone");
  EXPECT_FALSE(thrown.zip.Stopped);
  EXPECT_FALSE(fs::exists(dir + "/t.zip"));
}

// Names from the disk never leave the archive's tree: a folder named ".."
// and a name with a slash become plain components.
TEST(ZIPWriter, HostileNamesStayInsideTheArchive) {
  Carved e;
  ReplaceSymbols = true;
  UnknownSymbols = "_";
  const int32_t up = e.Add("..", 0, true), evil = e.Add("../../etc/passwd", 5), ctl = e.Add("a\x01" "b.txt", 5);
  const std::string dir = testkit::TempDir("ziphostile");
  Writer w;
  w.zip.Folders = true;
  RecoveryRunning = true;
  ASSERT_TRUE(w.zip.Recovery({Folder(up, {Leaf(evil), Leaf(ctl)})}, dir + "/h.zip", "", cmNormal, 0));
  for (const std::string& p : Listed(dir + "/h.zip")) {
    EXPECT_EQ(p.find("../"), std::string::npos) << p;
    EXPECT_NE(p.rfind("..", 0), 0u) << p;
    for (char ch : p) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << p;
  }
  ASSERT_TRUE(testkit::Run("unzip -q -d " + testkit::ShellQuote(dir + "/x") + " " + testkit::ShellQuote(dir + "/h.zip")));
  EXPECT_EQ(TreeOf(dir + "/x").size(), 2u);
  ReplaceSymbols = false;
}

// Volume numbers run on past 999 with more digits.
TEST(ZIPWriter, VolumeNames) {
  EXPECT_EQ(ZIPVolumeName("/t/a.zip", 1), "/t/a.zip.001");
  EXPECT_EQ(ZIPVolumeName("/t/a.zip", 1000), "/t/a.zip.1000");
}

}  // namespace

}  // namespace qmt_zip_writer_test
