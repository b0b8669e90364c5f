// Saving chosen found files into a folder: the walk over files and folders,
// name repair, the file-exists answers, streams beside their files, and
// failures that are counted instead of reported as saved.
#include <QCheckBox>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "engine/e_uServices.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "output/uFileExists.h"
#include "output/uSaveOptions.h"
#include "output/uSaveProgress.h"
#include "kit/uSettings.h"
#include "tests/filesystems/windows/ntfs/ntfs_support.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_save_walk_test {

namespace {

namespace fs = std::filesystem;
using testkit::TEngine;

// Carved entries whose bytes come from a hook: every byte is a function of
// the file's number and offset, so a saved file can be checked whole.
struct Carved : TEngine {
  Carved() {
    general.CarvedFileData = [](std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size) {
      out.clear();
      const int64_t n = std::min(size, f.FileInfo.aSize - start);
      for (int64_t i = 0; i < n; ++i) out.push_back(Byte(f, start + i));
    };
  }
  static uint8_t Byte(const TFile& f, int64_t at) {
    return static_cast<uint8_t>((at * 7 + f.FileInfo.FirstCluster * 13) & 0xFF);
  }
  int32_t Add(const std::string& name, int64_t size, bool folder = false, int64_t cluster = 0,
              int64_t parent = FC_ROOT) {
    TFileInfo fi;
    TFiles::ClearInfo(fi, 0);
    fi.strName = name;
    fi.aSize = size;
    fi.blnFolder = folder;
    fi.aDeepAnalyse = !folder;
    fi.FirstCluster = cluster ? cluster : static_cast<int64_t>(files.List.size()) + 100;
    fi.TimeStamp.dtModified = EncodeDateTime(2020, 5, 17, 10, 20, 30);
    fi.TimeStamp.dtAccessed = fi.TimeStamp.dtModified;
    TFile f;
    f.FileInfo = fi;
    f.ParentCluster = parent;
    files.List.push_back(f);
    return static_cast<int32_t>(files.List.size() - 1);
  }
  std::vector<uint8_t> Expected(int32_t n) {
    std::vector<uint8_t> v;
    const TFile& f = files.List[static_cast<size_t>(n)];
    for (int64_t i = 0; i < f.FileInfo.aSize; ++i) v.push_back(Byte(f, i));
    return v;
  }
};

TRecoveryFiles Flat(std::initializer_list<int32_t> numbers) {
  TRecoveryFiles out;
  for (int32_t n : numbers) out.push_back({n, false, {}});
  return out;
}

struct Answers {
  // Answers given in turn; what the dialog was asked is recorded.
  std::vector<std::pair<TRenameResult, QString>> replies;
  std::vector<QString> suggested;
  size_t next = 0;
  Answers() {
    SetFileExistsHook([this](const QString&, const QString&, const QString& replace, bool showReplace,
                             bool showResume, TRenameResult& r, QString& name) {
      EXPECT_TRUE(showReplace);
      EXPECT_FALSE(showResume) << "the save road offers no resume";
      suggested.push_back(replace);
      if (next < replies.size()) {
        r = replies[next].first;
        name = replies[next].second;
        ++next;
      }
    });
  }
  ~Answers() { SetFileExistsHook(nullptr); }
};

void Touch(const std::string& path) { testkit::WriteFile(path, "x", 1); }

TEST(SaveWalk, EmptyChoiceWritesNothingAndMakesNoFolder) {
  Carved e;
  const std::string dir = testkit::TempDir("empty") + "/target";
  TSaveWalk w;
  w.Path = dir;
  w.Run({});
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(w.Saved + w.Failed + w.Skipped, 0);
}

TEST(SaveWalk, FilesAreWrittenWholeWithTheirTimes) {
  Carved e;
  const int32_t a = e.Add("a.jpg", 300000), b = e.Add("b.jpg", 0);
  const std::string dir = testkit::TempDir("whole") + "/out/deeper";
  TSaveWalk w;
  w.Path = dir;
  w.Run(Flat({a, b}));
  EXPECT_EQ(w.Saved, 2);
  EXPECT_EQ(testkit::ReadFile(dir + "/a.jpg"), e.Expected(a));
  EXPECT_EQ(fs::file_size(dir + "/b.jpg"), 0u);
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, DateTimeToUnix(EncodeDateTime(2020, 5, 17, 10, 20, 30)));
}

// A carved file has no time of its own: it keeps the time it was saved at,
// not the earliest date the target file system can hold.
TEST(SaveWalk, AFileWithoutATimeKeepsTheSaveTime) {
  Carved e;
  const int32_t a = e.Add("carved.jpg", 5000);
  e.files.List[static_cast<size_t>(a)].FileInfo.TimeStamp = {};
  const std::string dir = testkit::TempDir("no-time");
  const time_t before = ::time(nullptr);
  TSaveWalk w;
  w.Path = dir;
  w.Run(Flat({a}));
  const time_t after = ::time(nullptr);
  ASSERT_EQ(w.Saved, 1);
  EXPECT_EQ(testkit::ReadFile(dir + "/carved.jpg"), e.Expected(a));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/carved.jpg").c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);
  EXPECT_LE(st.st_mtime, after);
  EXPECT_GE(st.st_atime, before);
}

TEST(SaveWalk, FoldersAreRebuiltOnlyWhenAskedAndNamesFromDiskStayInside) {
  for (bool folders : {true, false}) {
    Carved e;
    const int32_t dir = e.Add("..", 0, true, 50);
    const int32_t inner = e.Add("a/b", 0, true, 51, 50);
    const int32_t f1 = e.Add("../../escape.jpg", 10, false, 0, 51);
    const int32_t f2 = e.Add("plain\x01.jpg", 20, false, 0, 50);
    TRecoveryFiles tree{{dir, false, {{inner, false, {{f1, false, {}}}}, {f2, false, {}}}}};
    const std::string root = testkit::TempDir(folders ? "tree" : "flat");
    const std::string out = root + "/out";
    ReplaceSymbols = true;
    UnknownSymbols = "_";
    TSaveWalk w;
    w.Path = out;
    w.Folders = folders;
    w.Run(tree);
    ReplaceSymbols = false;
    EXPECT_EQ(w.Saved, 2) << folders;
    // Nothing was written beside or above the target.
    std::set<std::string> outside;
    for (const auto& p : fs::recursive_directory_iterator(root))
      if (p.path().string().rfind(out, 0) != 0) outside.insert(p.path().string());
    EXPECT_TRUE(outside.empty()) << *outside.begin();
    if (folders) {
      // "/" and the other forbidden characters are repaired; ".." is no step up.
      EXPECT_TRUE(fs::exists(out + "/__/a_b/.._.._escape.jpg"));
      EXPECT_TRUE(fs::exists(out + "/__/plain_.jpg"));
    } else {
      EXPECT_TRUE(fs::exists(out + "/.._.._escape.jpg"));
      EXPECT_TRUE(fs::exists(out + "/plain_.jpg"));
    }
  }
}

TEST(SaveWalk, RenameDialogAnswersSkipTheNameOrEveryLaterOne) {
  Carved e;
  // "/" is what a Linux folder refuses (HFS+ names may hold it).
  const int32_t a = e.Add("a/1.jpg", 5), b = e.Add("b/2.jpg", 5), c = e.Add("c.jpg", 5);
  std::vector<std::string> asked;
  int reply = 13;
  ShowRenameDialog = [&](bool isFolder, std::string& name, const std::string&) {
    EXPECT_FALSE(isFolder);
    asked.push_back(name);
    return reply;
  };
  ReplaceSymbols = false;
  const std::string out = testkit::TempDir("renames");
  TSaveWalk w;
  w.Path = out;
  w.Run(Flat({a, b, c}));
  EXPECT_EQ(asked, std::vector<std::string>{"a/1.jpg"}) << "skip all asks no more";
  EXPECT_EQ(w.Saved, 1);
  EXPECT_EQ(w.Skipped, 2);
  asked.clear();
  reply = 1;
  ShowRenameDialog = [&](bool, std::string& name, const std::string&) {
    asked.push_back(name);
    name = "renamed " + std::to_string(asked.size()) + ".jpg";
    return 1;
  };
  TSaveWalk w2;
  w2.Path = testkit::TempDir("renames2");
  w2.Run(Flat({a, b}));
  ShowRenameDialog = nullptr;
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(fs::exists(w2.Path + "/renamed 1.jpg"));
  EXPECT_TRUE(fs::exists(w2.Path + "/renamed 2.jpg"));
}

// A deleted FAT file keeps "?" for its lost first letter. A Linux folder
// takes that name: it is written as it stands, with no question. An exFAT
// target (exfat-fuse on a loop device, as a user's stick) refuses it: the
// dialog is asked, with exFAT's own characters.
TEST(SaveWalk, AQuestionMarkNameGoesAsItStandsWhereTheTargetTakesIt) {
  struct Case {
    const char* what;
    bool exfat;
    std::vector<std::string> asked;
    const char* written;
  };
  const Case cases[] = {
      {"a Linux folder", false, {}, "?MG_0010.jpg"},
      {"an exFAT volume", true, {"?MG_0010.jpg"}, "IMG_0010.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testkit::TempDir(c.exfat ? "qname-exfat" : "qname-linux");
    std::string out = dir + "/out";
    struct Unmount {
      std::string mnt, loop;
      ~Unmount() {
        if (!loop.empty()) std::system(("umount " + mnt + " 2>/dev/null; losetup -d " + loop).c_str());
      }
    } unmount;
    if (c.exfat) {
      const std::string img = dir + "/target.img", mnt = dir + "/m";
      fs::create_directories(mnt);
      ASSERT_TRUE(testkit::Run("truncate -s 8M " + img + " && mkfs.exfat " + img + " >/dev/null"));
      unmount.loop = testkit::Capture("losetup -f --show " + img + " | tr -d '\\n'");
      ASSERT_FALSE(unmount.loop.empty());
      unmount.mnt = mnt;
      ASSERT_TRUE(testkit::Run("mount.exfat-fuse " + unmount.loop + " " + mnt));
      out = mnt + "/out";
    }
    Carved e;
    const int32_t photo = e.Add("?MG_0010.jpg", 3000);
    std::vector<std::string> asked;
    std::string refused;
    SetRenameDialog([&](bool, std::string& name, const std::string& chars) {
      asked.push_back(name);
      refused = chars;
      name = "IMG_0010.jpg";  // the user fills in the lost letter
      return 1;
    });
    ReplaceSymbols = false;
    TSaveWalk w;
    w.Path = out;
    w.Run(Flat({photo}));
    SetRenameDialog(nullptr);
    EXPECT_EQ(asked, c.asked);
    if (c.exfat) {
      EXPECT_EQ(refused, WINDOWS_REFUSED_NAME_CHARS);
    }
    EXPECT_EQ(w.Saved, 1);
    EXPECT_EQ(testkit::ReadFile(out + "/" + c.written), e.Expected(photo));
  }
}

TEST(SaveWalk, FileExistsAnswersCarryOverAsTheyShould) {
  struct Case {
    const char* name;
    std::vector<std::pair<TRenameResult, QString>> replies;
    size_t asks;                         // questions for three clashing files
    std::vector<std::string> written;    // names new in the target
    bool overwritten;                    // the existing photo.jpg was replaced
  };
  const std::vector<Case> cases = {
      {"skip once asks again", {{rrSkip, ""}, {rrSkip, ""}, {rrSkip, ""}}, 3, {}, false},
      {"skip all", {{rrSkipAll, ""}}, 1, {}, false},
      {"replace all", {{rrReplaceAll, ""}}, 1, {}, true},
      {"rename all takes free names", {{rrRenameAll, ""}}, 1,
       {"photo (3).jpg", "photo (4).jpg", "photo (5).jpg"}, false},
      {"typed name", {{rrRename, "mine.jpg"}, {rrSkip, ""}, {rrSkip, ""}}, 3, {"mine.jpg"}, false},
      {"typed name taken asks again", {{rrRename, "photo (2).jpg"}, {rrRename, "x.jpg"}, {rrSkipAll, ""}}, 3,
       {"x.jpg"}, false},
      {"cancel ends the run", {{rrCancel, ""}}, 1, {}, false},
      {"closed without a button skips", {}, 3, {}, false},
  };
  for (const Case& c : cases) {
    Carved e;
    const int32_t a = e.Add("photo.jpg", 100), b = e.Add("photo.jpg", 200), d = e.Add("photo.jpg", 300);
    const std::string out = testkit::TempDir("clash");
    Touch(out + "/photo.jpg");
    Touch(out + "/photo (2).jpg");
    Answers answers;
    answers.replies = c.replies;
    TSaveWalk w;
    w.Path = out;
    w.Run(Flat({a, b, d}));
    EXPECT_EQ(answers.suggested.size(), c.asks) << c.name;
    if (!answers.suggested.empty()) {
      EXPECT_EQ(answers.suggested[0], "photo (3).jpg") << c.name;
    }
    std::set<std::string> now;
    for (const auto& p : fs::directory_iterator(out)) now.insert(p.path().filename().string());
    now.erase("photo.jpg");
    now.erase("photo (2).jpg");
    EXPECT_EQ(now, std::set<std::string>(c.written.begin(), c.written.end())) << c.name;
    EXPECT_EQ(fs::file_size(out + "/photo.jpg") != 1, c.overwritten) << c.name;
    if (c.overwritten) {
      EXPECT_EQ(testkit::ReadFile(out + "/photo.jpg"), e.Expected(d)) << c.name;
    }
    EXPECT_EQ(w.Failed, 0) << c.name;
    RecoveryRunning = true;
  }
}

// A question that cannot be asked (its window throws) is no answer: the walk
// ends with the reason, nothing is overwritten, and no file counts as
// skipped by the user.
TEST(SaveWalk, AQuestionThatThrowsEndsTheWalkWithItsReason) {
  Carved e;
  const int32_t a = e.Add("photo.jpg", 100), b = e.Add("photo.jpg", 200), d = e.Add("other.jpg", 300);
  const std::string out = testkit::TempDir("throw");
  Touch(out + "/photo.jpg");
  SetFileExistsHook([](const QString&, const QString&, const QString&, bool, bool, TRenameResult&, QString&) {
    throw std::runtime_error("no window");
  });
  TSaveWalk w;
  w.Path = out;
  w.Run(Flat({a, b, d}));
  SetFileExistsHook(nullptr);
  EXPECT_EQ(w.Saved, 0);
  EXPECT_EQ(w.Skipped, 0);
  EXPECT_EQ(w.Failed, 3) << "the untried files are not saved either";
  EXPECT_TRUE(w.TargetClosed);
  EXPECT_EQ(w.Error, "no window");
  EXPECT_EQ(fs::file_size(out + "/photo.jpg"), 1u);
  EXPECT_FALSE(fs::exists(out + "/other.jpg"));
  RecoveryRunning = true;
}

TEST(SaveWalk, AFailedWriteIsCountedNeverSaved) {
  Carved e;
  const int32_t ok = e.Add("fine.jpg", 10);
  const int32_t unreadable = e.Add("short.jpg", 5000);
  e.general.CarvedFileData = [](std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size) {
    // Only the first 100 bytes of short.jpg can be read.
    const int64_t have = f.FileInfo.strName == "short.jpg" ? 100 : f.FileInfo.aSize;
    out.assign(static_cast<size_t>(std::max<int64_t>(0, std::min(size, have - start))), 1);
  };
  const std::string out = testkit::TempDir("fail");
  // A folder in the way of a file cannot be replaced by it.
  fs::create_directories(out + "/blocked.jpg");
  const int32_t blocked = e.Add("blocked.jpg", 10);
  Answers answers;
  answers.replies = {{rrReplace, ""}};
  TSaveWalk w;
  w.Path = out;
  w.Run(Flat({ok, unreadable, blocked}));
  EXPECT_EQ(w.Saved, 1);
  EXPECT_EQ(w.Failed, 1);
  ASSERT_EQ(w.FailedNames.size(), 1u);
  EXPECT_EQ(w.FailedNames[0], out + "/blocked.jpg");
  // Data that ends early is damage, marked by name, not a failed write.
  EXPECT_EQ(w.Damaged, 1);
  EXPECT_TRUE(fs::exists(out + "/short.jpg" + PARTIAL_SUFFIX));
}

// A deleted file whose volume no longer records its blocks, or its size, has
// nothing to write: it is not saved as zeros or as an empty file, but named
// as failed with the reason, while an empty file the volume records is saved.
TEST(SaveWalk, AFileWhoseDataIsGoneIsNotWritten) {
  struct Case {
    const char* name;
    int64_t size;
    TDataGone gone;
    bool written;
  } cases[] = {
      {"blocks.jpg", 4096, dgBlocksNotRecorded, false},
      {"nosize.jpg", 0, dgSizeNotRecorded, false},
      {"sizeback.jpg", 700, dgSizeNotRecorded, true},
      {"empty.jpg", 0, dgNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Carved e;
    const int32_t n = e.Add(c.name, c.size);
    e.files.List[static_cast<size_t>(n)].FileInfo.DataGone = c.gone;
    const std::string out = testkit::TempDir("gone");
    TSaveWalk w;
    w.Path = out;
    w.Run(Flat({n}));
    EXPECT_EQ(fs::exists(out + "/" + c.name), c.written);
    EXPECT_EQ(w.Saved, c.written ? 1 : 0);
    EXPECT_EQ(w.Failed, c.written ? 0 : 1);
    if (!c.written) {
      EXPECT_EQ(w.LastError, ENODATA);
    }
  }
}

// A target mounted read-only takes no later file: the walk ends at the
// first failure with its cause, instead of trying every other file, and
// names each file it left unsaved (in a folder too). A target that fills up
// still takes the files that fit what is left: each larger one is named
// among the failures without being tried.
TEST(SaveWalk, AClosedOrFullTargetNamesItsCauseAndWhatItLeft) {
  const struct {
    const char* what;
    const char* options;
    int error;
    bool closed;
    std::vector<std::string> saved;
    std::vector<std::string> left;
  } cases[] = {
      {"full", "size=64k", ENOSPC, false, {"a.jpg", "e.jpg"}, {"b.jpg", "dir/c.jpg"}},
      {"read-only", "ro,size=1m", EROFS, true, {}, {"a.jpg", "b.jpg", "dir/c.jpg", "e.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Carved e;
    // 40000 bytes take ten 4 KiB pages of the 16 the full target has: the
    // second such file does not fit, the one of 10000 bytes after it does.
    const int32_t a = e.Add("a.jpg", 40000), b = e.Add("b.jpg", 40000), d = e.Add("dir", 0, true, 7),
                  c1 = e.Add("c.jpg", 40000, false, 0, 7), small = e.Add("e.jpg", 10000);
    const std::string mnt = testkit::TempDir(c.what) + "/m";
    fs::create_directories(mnt);
    ASSERT_TRUE(testkit::Run(std::string("mount -t tmpfs -o ") + c.options + " tmpfs " + mnt));
    struct Unmount {
      std::string mnt;
      ~Unmount() { std::system(("umount " + mnt).c_str()); }
    } unmount{mnt};
    RecoveryRunning = true;
    TSaveWalk w;
    w.Path = mnt;
    w.Folders = true;
    TRecoveryFiles tree = Flat({a, b});
    tree.push_back({d, false, Flat({c1})});
    tree.push_back({small, false, {}});
    w.Run(tree);
    const bool stillRunning = RecoveryRunning;
    RecoveryRunning = true;
    EXPECT_EQ(w.Saved, static_cast<int64_t>(c.saved.size()));
    EXPECT_EQ(w.Failed, static_cast<int64_t>(c.left.size()));
    EXPECT_EQ(w.TargetClosed, c.closed);
    EXPECT_EQ(w.TargetFull, !c.closed);
    EXPECT_EQ(w.LastError, c.error);
    EXPECT_EQ(stillRunning, !c.closed) << "only a closed target stops the run";
    EXPECT_FALSE(fs::exists(mnt + "/b.jpg")) << "a file that is not whole leaves nothing";
    std::vector<std::string> left;
    for (const std::string& name : c.left) left.push_back(mnt + "/" + name);
    EXPECT_EQ(w.FailedNames, left);
    const std::map<std::string, int32_t> numbers = {{"a.jpg", a}, {"e.jpg", small}};
    for (const std::string& name : c.saved)
      EXPECT_EQ(testkit::ReadFile(mnt + "/" + name), e.Expected(numbers.at(name))) << name;
  }
}

// A folder that cannot be made (a file stands where the target's folder
// would be) loses every file below it: each is counted and named, not the
// folder alone; an empty folder is itself the failure.
TEST(SaveWalk, AFolderThatCannotBeMadeCountsEveryFileBelowIt) {
  Carved e;
  const int32_t d = e.Add("d", 0, true, 7), a = e.Add("a.jpg", 100, false, 0, 7), b = e.Add("b.jpg", 100, false, 0, 7),
                sub = e.Add("sub", 0, true, 8, 7), c = e.Add("c.jpg", 100, false, 0, 8), empty = e.Add("e", 0, true, 9);
  const std::string dir = testkit::TempDir("unmakeable");
  Touch(dir + "/file");
  RecoveryRunning = true;
  TSaveWalk w;
  w.Path = dir + "/file/target";
  w.Folders = true;
  TRecoveryFiles inner = Flat({a, b});
  inner.push_back({sub, false, Flat({c})});
  TRecoveryFiles tree;
  tree.push_back({d, false, inner});
  tree.push_back({empty, false, {}});
  w.Run(tree);
  EXPECT_EQ(w.Saved, 0);
  EXPECT_EQ(w.Failed, 4);
  EXPECT_FALSE(w.TargetClosed);
  const std::vector<std::string> want = {w.Path + "/d/a.jpg", w.Path + "/d/b.jpg", w.Path + "/d/sub/c.jpg",
                                         w.Path + "/e"};
  EXPECT_EQ(w.FailedNames, want);
}

TEST(SaveWalk, ADamagedFileIsSavedAndCountedApart) {
  Carved e;
  const int32_t clean = e.Add("clean.jpg", 1000), hurt = e.Add("hurt.jpg", 1000);
  const auto plain = e.general.CarvedFileData;
  e.general.CarvedFileData = [&](std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size) {
    plain(out, f, start, size);
    // As a bad sector under the file would: its bytes come back as zeros.
    if (f.FileInfo.strName == "hurt.jpg") e.general.LastUnreadBytes = 512;
  };
  const std::string out = testkit::TempDir("damaged");
  TSaveWalk w;
  w.Path = out;
  w.Run(Flat({clean, hurt}));
  EXPECT_EQ(w.Saved, 1);
  EXPECT_EQ(w.Failed, 0);
  EXPECT_EQ(w.Damaged, 1);
  ASSERT_EQ(w.DamagedNames.size(), 1u);
  EXPECT_EQ(w.DamagedNames[0], std::make_pair(out + "/hurt.jpg" + PARTIAL_SUFFIX, int64_t{512}));
  EXPECT_EQ(e.files.List[static_cast<size_t>(hurt)].FileInfo.DamagedBytes, 512);
  EXPECT_TRUE(fs::exists(out + "/hurt.jpg" + PARTIAL_SUFFIX));
  EXPECT_FALSE(fs::exists(out + "/hurt.jpg"));
}

TEST(SaveWalk, NamesThatClashOnceMadeSafeAreNumberedWithinTheLimit) {
  const std::string cjk(300, 'x');
  std::string wide;
  while (wide.size() < 300) wide += "\u5199\u771f";  // three bytes a character
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> entries;  // name, folder
  } cases[] = {
      {"two names of 255 bytes", {{std::string(251, 'n') + ".jpg", false}, {std::string(251, 'n') + ".jpg", false}}},
      {"two long names cut to the same bytes", {{cjk + "a.jpg", false}, {cjk + "b.jpg", false}}},
      {"two long CJK names cut to the same bytes", {{wide + "1.jpg", false}, {wide + "2.jpg", false}}},
      {"a folder and a file named ..", {{"..", true}, {"..", false}}},
  };
  for (const Case& c : cases) {
    Carved e;
    TRecoveryFiles level;
    for (const auto& [name, folder] : c.entries) level.push_back({e.Add(name, folder ? 0 : 10, folder), false, {}});
    const std::string out = testkit::TempDir("clash");
    Answers answers;
    answers.replies = {{rrRenameAll, ""}};
    TSaveWalk w;
    w.Path = out;
    w.Folders = true;
    w.Run(level);
    int files = 0;
    for (const auto& p : fs::directory_iterator(out)) {
      EXPECT_LE(p.path().filename().string().size(), 255u) << c.what;
      if (p.is_regular_file()) ++files;
    }
    // Both files are there: the second under a numbered name.
    const int want = c.entries[0].second ? 1 : 2;
    EXPECT_EQ(files, want) << c.what;
    EXPECT_EQ(w.Saved, want) << c.what;
    EXPECT_EQ(w.Failed, 0) << c.what;
  }
}

// Folders and files whose safe names meet: a folder never merges with a
// file (a path under a file answers ENOTDIR, which is no free name), nor
// follows a link; two found folders of one name share one folder.
TEST(SaveWalk, AFolderWhoseNameIsTakenByAFileIsNumberedLikeAFile) {
  struct Entry {
    std::string name;
    bool folder;
    std::vector<std::string> inside;  // file names in a folder
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::vector<std::string> before;  // already in the target: "f:NAME" file, "l:NAME" dangling link
    std::vector<std::string> want;    // files in the target afterwards
    int64_t saved;
  } cases[] = {
      {"a file, then a folder of its safe name",
       {{"a_b", false, {}}, {"a\\b", true, {"in.txt"}}},
       {},
       {"a_b", "a_b (2)/in.txt"},
       2},
      {"a folder, then a file of its safe name",
       {{"a\\b", true, {"in.txt"}}, {"a_b", false, {}}},
       {},
       {"a_b/in.txt", "a_b (2)"},
       2},
      {"two folders of one name",
       {{"DCIM", true, {"f.jpg"}}, {"DCIM", true, {"f.jpg"}}},
       {},
       {"DCIM/f.jpg", "DCIM/f (2).jpg"},
       2},
      {"a file already in the target", {{"d", true, {"x"}}}, {"f:d"}, {"d", "d (2)/x"}, 1},
      {"a dangling link in the target", {{"l", true, {"x"}}}, {"l:l"}, {"l (2)/x"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Carved e;
    TRecoveryFiles level;
    int64_t cluster = 500;
    for (const Entry& en : c.entries) {
      const int32_t n = e.Add(en.name, en.folder ? 0 : 10, en.folder, en.folder ? ++cluster : 0);
      TRecoveryFile r{n, false, {}};
      for (const std::string& inner : en.inside) r.Children.push_back({e.Add(inner, 20, false, 0, cluster), false, {}});
      level.push_back(r);
    }
    const std::string out = testkit::TempDir("folderclash");
    for (const std::string& b : c.before) {
      if (b[0] == 'f') Touch(out + "/" + b.substr(2));
      else fs::create_symlink(out + "/nowhere", out + "/" + b.substr(2));
    }
    SetRenameDialog(nullptr);
    Answers answers;
    answers.replies = {{rrRenameAll, ""}};
    TSaveWalk w;
    w.Path = out;
    w.Folders = true;
    w.Run(level);
    EXPECT_EQ(w.Failed, 0);
    EXPECT_EQ(w.Saved, c.saved);
    std::set<std::string> got;
    for (const auto& p : fs::recursive_directory_iterator(out))
      if (p.is_regular_file() && !p.is_symlink()) got.insert(p.path().lexically_relative(out).string());
    EXPECT_EQ(got, std::set<std::string>(c.want.begin(), c.want.end()));
    EXPECT_FALSE(fs::exists(out + "/nowhere")) << "a link was followed";
  }
}

// Found files written onto the volumes people save to: the ones Windows
// reads (exFAT through exfat-fuse and NTFS through ntfs-3g on a loop device,
// as a user's stick; FAT through fusefat) take the names Windows opens, also
// where their driver here would take the name as it is (ntfs-3g takes '?',
// every one of them a trailing dot and CON); a Linux folder keeps the names.
// Names the walk never asks about (bytes that are not UTF-8, a trailing dot,
// a device name) are repaired too, distinct from every other file, and the
// engine's save alone follows the same rule.
TEST(SaveWalk, NamesFollowTheRuleOfTheVolumeTheyAreWrittenTo) {
  struct Case {
    const char* what;
    const char* make;   // makes IMG into a volume; empty for a Linux folder
    const char* mount;  // mounts DEV (a loop device on IMG) or IMG on MNT
    bool loop;
    std::map<std::string, std::string> want;  // the found name -> the written one
  };
  const std::map<std::string, std::string> windows = {
      {"bad_.jpg", "bad_.jpg"},     {"bad\xff.jpg", "bad_ (2).jpg"}, {"?hoto.jpg", "_hoto.jpg"},
      {"photo.jpg.", "photo.jpg"}, {"CON.txt", "CON_.txt"},        {"x:y.jpg", "x_y.jpg"},
      {"Aux/in.jpg", "Aux_/in.jpg"}, {"q:1.jpg", "q_1.jpg"}};
  const Case cases[] = {
      {"exFAT through exfat-fuse", "truncate -s 8M IMG && mkfs.exfat IMG >/dev/null", "mount.exfat-fuse DEV MNT",
       true, windows},
      {"NTFS through ntfs-3g", "truncate -s 8M IMG && mkntfs -q -F IMG >/dev/null 2>&1", "ntfs-3g DEV MNT", true,
       windows},
      {"FAT32 through fusefat", "truncate -s 40M IMG && mkfs.fat -F 32 IMG >/dev/null",
       "fusefat -o rw+ IMG MNT >/dev/null 2>&1", false, windows},
      {"a Linux folder", "", "", false,
       {{"bad_.jpg", "bad_.jpg"}, {"bad\xff.jpg", "bad_ (2).jpg"}, {"?hoto.jpg", "?hoto.jpg"},
        {"photo.jpg.", "photo.jpg."}, {"CON.txt", "CON.txt"}, {"x:y.jpg", "x:y.jpg"},
        {"Aux/in.jpg", "Aux/in.jpg"}, {"q:1.jpg", "q:1.jpg"}}},
  };
  auto fill = [](std::string text, const std::string& img, const std::string& dev, const std::string& mnt) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"IMG", img}, {"DEV", dev}, {"MNT", mnt}})
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testkit::TempDir("names-rule");
    const std::string img = dir + "/target.img", mnt = dir + "/m";
    std::string base = dir;
    struct Unmount {
      std::string mnt, loop;
      ~Unmount() {
        if (!mnt.empty()) std::system(("umount " + mnt + " 2>/dev/null").c_str());
        // A FUSE driver lets go of the device a moment after the unmount.
        if (!loop.empty())
          std::system(("for i in 1 2 3 4 5 6 7 8 9 10; do losetup -d " + loop + " 2>/dev/null && break; sleep 0.3; done")
                          .c_str());
      }
    } unmount;
    if (*c.make) {
      fs::create_directories(mnt);
      ASSERT_TRUE(testkit::Run(fill(c.make, img, "", mnt)));
      std::string dev;
      if (c.loop) {
        dev = testkit::Capture("losetup -f --show " + img + " | tr -d '\\n'");
        ASSERT_FALSE(dev.empty());
        unmount.loop = dev;
      }
      ASSERT_TRUE(testkit::Run(fill(c.mount, img, dev, mnt)));
      unmount.mnt = mnt;
      base = mnt;
    }
    Carved e;
    std::map<std::string, int32_t> found;
    for (const char* name : {"bad_.jpg", "bad\xff.jpg", "?hoto.jpg", "photo.jpg.", "CON.txt", "x:y.jpg"})
      found[name] = e.Add(name, 1000 + 100 * static_cast<int64_t>(found.size()));
    const int32_t folder = e.Add("Aux", 0, true, 7000);
    found["Aux/in.jpg"] = e.Add("in.jpg", 2500, false, 0, 7000);
    SetRenameDialog(nullptr);
    ReplaceSymbols = false;
    UnknownSymbols = "_";
    TSaveWalk w;
    w.Path = base + "/out";
    w.Folders = true;
    TRecoveryFiles level;
    for (const char* name : {"bad_.jpg", "bad\xff.jpg", "?hoto.jpg", "photo.jpg.", "CON.txt", "x:y.jpg"})
      level.push_back({found[name], false, {}});
    level.push_back({folder, false, {{found["Aux/in.jpg"], false, {}}}});
    w.Run(level);
    EXPECT_EQ(w.Saved, 7);
    EXPECT_EQ(w.Failed, 0);
    // The engine's save alone, with a name the walk never repairs.
    RecoveryRunning = true;
    found["q:1.jpg"] = found["CON.txt"];
    ASSERT_TRUE(e.general.Recovery(e.files.List[static_cast<size_t>(found["CON.txt"])], w.Path + "/q:1.jpg"));
    EXPECT_EQ(e.general.LastRecoveryFileName, w.Path + "/" + c.want.at("q:1.jpg"));
    std::set<std::string> written, wanted;
    for (const auto& p : fs::recursive_directory_iterator(w.Path))
      if (p.is_regular_file()) written.insert(p.path().lexically_relative(w.Path).string());
    for (const auto& [name, number] : found) {
      const std::string& to = c.want.at(name);
      wanted.insert(to);
      EXPECT_EQ(testkit::ReadFile(w.Path + "/" + to), e.Expected(number)) << name << " -> " << to;
    }
    EXPECT_EQ(written, wanted);
  }
}

TEST(SaveWalk, StopInsideALargeFileEndsTheWalk) {
  Carved e;
  const int32_t big = e.Add("big.jpg", 10 * 128 * 1024), next = e.Add("next.jpg", 10);
  int pieces = 0;
  OnRecoveryProgressChanged = [&](int64_t) {
    if (++pieces == 3) RecoveryRunning = false;
  };
  const std::string out = testkit::TempDir("stop");
  TSaveWalk w;
  w.Path = out;
  w.Run(Flat({big, next}));
  OnRecoveryProgressChanged = nullptr;
  RecoveryRunning = true;
  // What was written before the stop stays, named as partial.
  EXPECT_FALSE(fs::exists(out + "/big.jpg"));
  EXPECT_EQ(fs::file_size(out + "/big.jpg" + PARTIAL_SUFFIX), 3u * 128 * 1024);
  EXPECT_FALSE(fs::exists(out + "/next.jpg"));
  EXPECT_EQ(w.Saved, 0);
  EXPECT_EQ(w.Failed, 0) << "a stop is the user's, not a failure";
}

// A FAT32 image made by mkfs.vfat and mtools, analysed, every file and folder
// chosen, saved with the folder structure: bytes and times as they went in.
TEST(SaveWalk, FatImageSavedWithFoldersEqualsItsSources) {
  TEngine e;
  ASSERT_GE(e.AddImage(testkit::FatImage(32, 512)), 0);
  e.fat.AnalyseSystem(0);
  std::map<std::string, int32_t> byPath;
  for (int32_t i = 0; i < e.files.Count(); ++i)
    if (!TFiles::IsRootDir(e.files.List[i].FileInfo)) byPath[e.PathOf(e.files.List[i])] = i;
  // The tree: every entry below its folder.
  std::map<int32_t, TRecoveryFile> nodes;
  std::function<TRecoveryFile(int32_t)> build = [&](int32_t n) {
    TRecoveryFile r{n, e.files.List[n].FileInfo.blnDeleted, {}};
    if (e.files.List[n].FileInfo.blnFolder)
      for (int32_t i = 0; i < e.files.Count(); ++i)
        if (e.files.List[i].ParentCluster == e.files.List[n].FileInfo.FirstCluster && i != n &&
            !TFiles::IsRootDir(e.files.List[i].FileInfo))
          r.Children.push_back(build(i));
    return r;
  };
  TRecoveryFiles tree;
  for (int32_t i = 0; i < e.files.Count(); ++i)
    if (e.files.List[i].ParentCluster == FC_ROOT && !TFiles::IsRootDir(e.files.List[i].FileInfo))
      tree.push_back(build(i));
  const std::string out = testkit::TempDir("fatsave");
  TSaveWalk w;
  w.Path = out;
  w.Folders = true;
  w.Run(tree);
  EXPECT_EQ(w.Failed, 0);
  int checked = 0;
  for (const testkit::TManifestLine& m : testkit::FatManifest(32, 512)) {
    if (m.Path.find('?') != std::string::npos) continue;  // a lost first letter is repaired, not kept
    const std::string path = out + "/" + m.Path;
    ASSERT_TRUE(fs::exists(path)) << m.Path;
    EXPECT_EQ(testkit::Sha256File(path), m.Sha256) << m.Path;
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mtime, m.MTime) << m.Path;
    ++checked;
  }
  EXPECT_GE(checked, 9);
}

// The named stream of an NTFS file lands beside it as "name:stream", only
// when streams are asked for.
TEST(SaveWalk, NtfsStreamIsSavedBesideItsFile) {
  for (bool streams : {true, false}) {
    TEngineServices services;
    TDrives& drives = services.drives();
    TFiles& files = services.files();
    TNTFS& ntfs = services.ntfs();
    AnalyseRunning = RecoveryRunning = true;
    const std::string img = ntfstest::Fixture() + "/ntfs.img";
    TDriveInfo d;
    d.Drive = img;
    d.SectorsCount = static_cast<int64_t>(fs::file_size(img) / 512);
    d.FileSystem = fsNTFS;
    drives.Add(d);
    ntfs.AnalyseSystem(0);
    int32_t big = -1;
    for (int32_t i = 0; i < files.Count(); ++i)
      if (files.List[i].FileInfo.strName == "big.bin" && !files.List[i].FileInfo.blnDeleted) big = i;
    ASSERT_GE(big, 0);
    const std::string out = testkit::TempDir(streams ? "ads" : "noads");
    TSaveWalk w;
    w.Path = out;
    w.Streams = streams;
    w.Run(Flat({big}));
    EXPECT_EQ(w.Saved, 1);
    EXPECT_EQ(testkit::Sha256File(out + "/big.bin"), testkit::Sha256File(ntfstest::Src("big.bin")));
    EXPECT_EQ(fs::exists(out + "/big.bin:secret"), streams);
    if (streams) {
      EXPECT_EQ(testkit::Sha256File(out + "/big.bin:secret"), testkit::Sha256File(ntfstest::Src("stream.txt")));
    }
    AnalyseRunning = RecoveryRunning = false;
  }
}

// The space a save needs counts the named streams it writes beside the
// files, only while streams are to be saved.
TEST(SaveTarget, RequiredSpaceCountsNamedStreamsWhenTheyAreSaved) {
  TEngineServices services;
  TDrives& drives = services.drives();
  TFiles& files = services.files();
  AnalyseRunning = true;
  const std::string img = ntfstest::Fixture() + "/ntfs.img";
  TDriveInfo d;
  d.Drive = img;
  d.SectorsCount = static_cast<int64_t>(fs::file_size(img) / 512);
  d.FileSystem = fsNTFS;
  drives.Add(d);
  services.ntfs().AnalyseSystem(0);
  AnalyseRunning = false;
  int32_t big = -1;
  for (int32_t i = 0; i < files.Count(); ++i)
    if (files.List[i].FileInfo.strName == "big.bin" && !files.List[i].FileInfo.blnDeleted) big = i;
  ASSERT_GE(big, 0);
  const int64_t stream = static_cast<int64_t>(fs::file_size(ntfstest::Src("stream.txt")));
  const int64_t size = files.List[static_cast<size_t>(big)].FileInfo.aSize;
  EXPECT_EQ(RecoveryStreamsSize(Flat({big})), stream);
  for (bool streams : {true, false}) {
    Settings = TSettings{};
    Settings.RecoveryADS = streams;
    TfrmSaveOptions page;
    page.PrepareInfo(Flat({big}));
    EXPECT_EQ(page.SpaceRequired(), size + (streams ? stream : 0)) << streams;
    page.cbRecoveryADS->setChecked(!streams);
    EXPECT_EQ(page.SpaceRequired(), size + (streams ? 0 : stream)) << "the box counts at once";
  }
  Settings = TSettings{};
}

TEST(SaveTarget, SameDeviceQuestionComparesTheImagesOwnFileSystem) {
  Carved e;
  const std::string dir = testkit::TempDir("samedev");
  const std::string img = dir + "/card.img";
  testkit::WriteFile(img, std::string(4096, '\0').data(), 4096);
  TDriveInfo d;
  d.Drive = img;
  d.SectorsCount = 8;
  const int32_t n = e.drives.Add(d);
  EXPECT_TRUE(IsTargetOnSourceDrive(dir + "/saved/here", n));
  EXPECT_TRUE(IsTargetOnSourceDrive(dir, n));
  EXPECT_FALSE(IsTargetOnSourceDrive("/proc/self", n)) << "another file system";
  EXPECT_FALSE(IsTargetOnSourceDrive(dir, n + 5)) << "a wrong drive number asks nothing";
}

TEST(SaveTarget, RequiredSpaceCountsFilesAtEveryLevel) {
  Carved e;
  const int32_t dir = e.Add("d", 0, true, 70), f1 = e.Add("a", 100, false, 0, 70), f2 = e.Add("b", 5);
  const TRecoveryFiles tree{{dir, false, {{f1, false, {}}}}, {f2, false, {}}, {9999, false, {{f2, false, {}}}}};
  EXPECT_EQ(RecoveryFilesSize(tree), 110) << "a wrong number adds nothing, its children still count";
}

}  // namespace

}  // namespace qmt_save_walk_test
