// The upload runs against a real server on loopback: found files with and
// without their folders, clashes and their answers, resuming a cut copy,
// unreadable pieces, failures of the server, and drive ranges as images.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "engine/e_uServices.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "output/uFTPUpload.h"
#include "output/uFTPUploadRun.h"
#include "tests/output/ftp_server.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_ftp_upload_test {

namespace {

namespace fs = std::filesystem;
using testkit::TEngine;

// Found files whose bytes come from a hook: every byte is a function of the
// file's number and offset. The data of the files in `unreadable` ends at
// byte 4096, that of the files in `nothing` before its first byte.
struct Carved : TEngine {
  std::set<int32_t> unreadable, nothing;
  Carved() {
    general.CarvedFileData = [this](std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size) {
      out.clear();
      int32_t n = -1;
      for (size_t i = 0; i < files.List.size() && n < 0; ++i)
        if (&files.List[i] == &f) n = static_cast<int32_t>(i);
      if (nothing.count(n)) return;
      const int64_t end = unreadable.count(n) ? std::min<int64_t>(f.FileInfo.aSize, 4096) : f.FileInfo.aSize;
      const int64_t count = std::min(size, end - start);
      out.resize(static_cast<size_t>(std::max<int64_t>(count, 0)));
      for (int64_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = Byte(f, start + i);
    };
  }
  static uint8_t Byte(const TFile& f, int64_t at) {
    return static_cast<uint8_t>(((at * 7) ^ (at >> 9) ^ (f.FileInfo.FirstCluster * 13)) & 0xFF);
  }
  int32_t Add(const std::string& name, int64_t size, bool folder = false) {
    TFileInfo fi;
    TFiles::ClearInfo(fi, 0);
    fi.strName = name;
    fi.aSize = size;
    fi.blnFolder = folder;
    fi.aDeepAnalyse = !folder;
    fi.FirstCluster = static_cast<int64_t>(files.List.size()) + 100;
    TFile f;
    f.FileInfo = fi;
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

TRecoveryFile Leaf(int32_t n) { return {n, false, {}}; }
TRecoveryFile Folder(int32_t n, TRecoveryFiles children) { return {n, false, std::move(children)}; }

struct Upload {
  ftptest::Server server;
  TFTPUploadRun run;
  // Answers given in turn to the file-exists question, and what it offered.
  std::vector<std::pair<TRenameResult, QString>> replies;
  std::vector<bool> resumeOffered;
  size_t next = 0;
  explicit Upload(const std::string& name) : server(name) {
    run.Client.SetServerName(server.Address());
    run.Client.UserName = server.User;
    run.Client.Password = server.Password;
    run.Client.ConnectTimeoutMs = 5000;
    run.AskConflict = [this](const QString&, const QString&, const QString&, bool, bool resume, TRenameResult& r,
                             QString& typed) {
      resumeOffered.push_back(resume);
      if (next < replies.size()) {
        r = replies[next].first;
        typed = replies[next].second;
        ++next;
      }
    };
  }
  std::vector<int> Entries() const {
    std::vector<int> out;
    for (const TFTPLogLine& l : run.Log) out.push_back(l.Entry);
    return out;
  }
  bool Logged(int entry) const {
    for (const TFTPLogLine& l : run.Log)
      if (l.Entry == entry) return true;
    return false;
  }
  std::string Remote(const std::string& rel) const { return server.Root + "/" + rel; }
};

// Every regular file under a folder, by its relative path, with its hash.
std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = testkit::Sha256File(e.path().string());
  return out;
}

// A FAT32 image made by mkfs.vfat and mtools, analysed; its live files and
// folders uploaded with the folder structure: the server's tree is the tree
// that went into the image, byte for byte.
TEST(FTPUpload, FatPhotoFoldersArriveAsTheyWentIn) {
  TEngine e;
  AnalyseRunning = RecoveryRunning = true;
  ASSERT_GE(e.AddImage(testkit::FatImage(32, 512)), 0);
  e.fat.AnalyseSystem(0);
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
  Upload r("ftpfat");
  ASSERT_TRUE(r.server.Up());
  r.run.Folders = true;
  EXPECT_TRUE(r.run.UploadFiles(tree));
  std::map<std::string, std::string> expected;
  for (const testkit::TManifestLine& m : testkit::FatManifest(32, 512))
    if (m.State == 'L') expected[m.Path] = m.Sha256;
  EXPECT_EQ(TreeOf(r.server.Root), expected);
  EXPECT_EQ(r.run.Failed, 0);
  EXPECT_EQ(r.run.Log.back().Entry, 55);
}

TEST(FTPUpload, WithoutFoldersTheSecondNameClashesWithTheFirst) {
  Carved e;
  const int32_t d1 = e.Add("one", 0, true), a1 = e.Add("a.jpg", 5000), d2 = e.Add("two", 0, true),
                a2 = e.Add("a.jpg", 7000), a3 = e.Add("A.JPG", 300);
  Upload r("ftprenameall");
  ASSERT_TRUE(r.server.Up());
  r.replies = {{rrRenameAll, ""}};
  EXPECT_TRUE(r.run.UploadFiles({Folder(d1, {Leaf(a1)}), Folder(d2, {Leaf(a2), Leaf(a3)})}));
  EXPECT_EQ(testkit::ReadFile(r.Remote("a.jpg")), e.Expected(a1));
  EXPECT_EQ(testkit::ReadFile(r.Remote("a (2).jpg")), e.Expected(a2));
  // Names compare without regard to case; Rename All settles it unasked.
  EXPECT_EQ(testkit::ReadFile(r.Remote("A (3).JPG")), e.Expected(a3));
  EXPECT_EQ(r.next, 1u) << "asked once";
  EXPECT_FALSE(fs::exists(r.Remote("one")));
  const std::vector<int> entries = r.Entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), 47), 2);
}

TEST(FTPUpload, ClashAnswersTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<TRenameResult, QString>> replies;
    bool throws;
    // What the remote a.jpg holds afterwards: 'o' the old bytes, 'n' the new.
    char remote;
    const char* extra;  // a further remote file the run made, or ""
    int line;           // the log line of the clash
  };
  const std::vector<Case> cases = {
      {"skip", {{rrSkip, ""}}, false, 'o', "", 49},
      {"replace", {{rrReplace, ""}}, false, 'n', "", 46},
      {"typed name", {{rrRename, "typed.jpg"}}, false, 'o', "typed.jpg", 47},
      {"typed name that climbs", {{rrRename, "../../x.jpg"}}, false, 'o', "", 47},
      // The run ends there, and its reason is the log's last line.
      {"question that fails", {}, true, 'o', "", kFTPReasonEntry},
  };
  for (const Case& c : cases) {
    Carved e;
    const int32_t a = e.Add("a.jpg", 3000);
    Upload r(std::string("ftpclash") + std::to_string(&c - cases.data()));
    ASSERT_TRUE(r.server.Up());
    testkit::WriteFile(r.Remote("a.jpg"), "old", 3);
    r.replies = c.replies;
    if (c.throws)
      r.run.AskConflict = [](const QString&, const QString&, const QString&, bool, bool, TRenameResult&, QString&) {
        throw std::runtime_error("no dialog");
      };
    r.run.UploadFiles({Leaf(a)});
    const std::vector<uint8_t> now = testkit::ReadFile(r.Remote("a.jpg"));
    if (c.remote == 'o') {
      EXPECT_EQ(now, std::vector<uint8_t>({'o', 'l', 'd'})) << c.what;
    } else {
      EXPECT_EQ(now, e.Expected(a)) << c.what;
    }
    if (*c.extra) {
      EXPECT_EQ(testkit::ReadFile(r.Remote(c.extra)), e.Expected(a)) << c.what;
    }
    EXPECT_TRUE(r.Logged(c.line)) << c.what;
    if (c.throws) {
      ASSERT_FALSE(r.run.Log.empty());
      EXPECT_EQ(r.run.Log.back().Arg, "no dialog");
    }
    // Nothing ever lands outside the server's root.
    EXPECT_FALSE(fs::exists(r.server.Root + "/../x.jpg")) << c.what;
    EXPECT_FALSE(fs::exists(r.server.Root + "/../../x.jpg")) << c.what;
  }
}

TEST(FTPUpload, CutCopyIsResumedOnlyWhenItsLastBlockMatches) {
  for (bool damaged : {false, true}) {
    Carved e;
    const int32_t big = e.Add("big.jpg", 1000000);
    Upload r(damaged ? "ftpresumebad" : "ftpresume");
    ASSERT_TRUE(r.server.Up());
    std::vector<uint8_t> cut = e.Expected(big);
    cut.resize(300000);
    // The last whole 512-byte block of the copy (bytes 299008 to 299519)
    // differs in one byte.
    if (damaged) cut[299100] ^= 0xFF;
    testkit::WriteFile(r.Remote("big.jpg"), cut.data(), cut.size());
    // Files after the resumed one that clash with nothing are new files,
    // the empty one too.
    const int32_t empty = e.Add("empty.dat", 0), after = e.Add("after.jpg", 5000);
    r.replies = {{rrResume, ""}};
    r.run.UploadFiles({Leaf(big), Leaf(empty), Leaf(after)});
    ASSERT_EQ(r.resumeOffered.size(), 1u);
    EXPECT_EQ(r.resumeOffered[0], !damaged);
    EXPECT_TRUE(fs::exists(r.Remote("empty.dat")));
    EXPECT_EQ(testkit::ReadFile(r.Remote("after.jpg")), e.Expected(after));
    if (!damaged) {
      EXPECT_EQ(testkit::ReadFile(r.Remote("big.jpg")), e.Expected(big));
      EXPECT_EQ(r.run.Uploaded, 3);
      EXPECT_EQ(r.run.Failed, 0);
    } else {
      EXPECT_EQ(testkit::ReadFile(r.Remote("big.jpg")), cut) << "a copy that does not match is not appended to";
      EXPECT_EQ(r.run.Uploaded, 2);
    }
  }
}

// As the folder save: a file read in part goes to the server under its
// name with the partial mark and the bytes that were read; one of which
// nothing can be read is not sent at all (no command names it); an empty
// file is a whole one.
TEST(FTPUpload, AFileNotReadWholeIsSentMarkedOrNotAtAll) {
  Carved e;
  const int32_t part = e.Add("part.jpg", 100000), none = e.Add("none.jpg", 5000), empty = e.Add("empty.dat", 0),
                good = e.Add("good.jpg", 9000);
  e.unreadable.insert(part);
  e.nothing.insert(none);
  ftptest::CutServer server("ftpunreadable", 0, "");
  ASSERT_TRUE(server.Up());
  TFTPUploadRun run;
  run.Client.SetServerName(server.Address());
  run.Client.UserName = server.User;
  run.Client.Password = server.Password;
  EXPECT_FALSE(run.UploadFiles({Leaf(part), Leaf(none), Leaf(empty), Leaf(good)}));
  EXPECT_EQ(run.Uploaded, 2);
  EXPECT_EQ(run.Damaged, 1);
  EXPECT_EQ(run.Failed, 1);
  ASSERT_EQ(run.FailedNames.size(), 1u);
  EXPECT_EQ(run.FailedNames[0].first, "none.jpg");
  EXPECT_FALSE(run.FailedNames[0].second.empty());
  const std::vector<std::pair<std::string, int64_t>> marked = {{"part.jpg.partial", 100000 - 4096}};
  EXPECT_EQ(run.DamagedNames, marked);
  std::map<std::string, std::string> want;
  std::vector<uint8_t> head = e.Expected(part);
  head.resize(4096);
  want["part.jpg.partial"] = testkit::Sha256(head.data(), head.size());
  want["empty.dat"] = testkit::Sha256(nullptr, 0);
  const std::vector<uint8_t> g = e.Expected(good);
  want["good.jpg"] = testkit::Sha256(g.data(), g.size());
  EXPECT_EQ(TreeOf(server.Root), want);
  for (const std::string& c : server.Commands()) {
    EXPECT_EQ(c.find("none.jpg"), std::string::npos) << c;
    EXPECT_NE(c, "STOR part.jpg") << "never under its clean name";
  }
}

// A server that cuts one transfer (426) ends neither the run nor the
// session: the cut copy is removed, every later file is sent (in its
// folder too), and the failure is named with its reason.
TEST(FTPUpload, ACutTransferIsRemovedAndTheNextFilesAreSent) {
  for (bool folders : {false, true}) {
    SCOPED_TRACE(folders ? "with folders" : "without folders");
    Carved e;
    const int32_t a = e.Add("a.jpg", 5000), big = e.Add("big.jpg", 300000), c = e.Add("c.jpg", 7000),
                  dir = e.Add("Album", 0, true), d = e.Add("d.jpg", 3000);
    ftptest::CutServer server(folders ? "ftpcutfolders" : "ftpcut", 100000, "big.jpg");
    ASSERT_TRUE(server.Up());
    TFTPUploadRun run;
    run.Client.SetServerName(server.Address());
    run.Client.UserName = server.User;
    run.Client.Password = server.Password;
    run.Folders = folders;
    EXPECT_FALSE(run.UploadFiles({Leaf(a), Leaf(big), Leaf(c), Folder(dir, {Leaf(d)})}));
    EXPECT_EQ(run.Uploaded, 3);
    EXPECT_EQ(run.Failed, 1);
    ASSERT_EQ(run.FailedNames.size(), 1u);
    EXPECT_EQ(run.FailedNames[0].first, "big.jpg");
    EXPECT_FALSE(run.FailedNames[0].second.empty()) << "the reason is kept";
    std::map<std::string, std::string> want;
    for (const auto& [n, path] : std::vector<std::pair<int32_t, std::string>>{
             {a, "a.jpg"}, {c, "c.jpg"}, {d, folders ? "Album/d.jpg" : "d.jpg"}}) {
      const std::vector<uint8_t> bytes = e.Expected(n);
      want[path] = testkit::Sha256(bytes.data(), bytes.size());
    }
    EXPECT_EQ(TreeOf(server.Root), want) << "no cut copy is left under the clean name";
    const std::vector<std::string> commands = server.Commands();
    for (const char* sent : {"STOR c.jpg", "STOR d.jpg"}) {
      bool found = false;
      for (const std::string& cmd : commands) found |= cmd.rfind(sent, 0) == 0 || cmd.find(std::string(sent).substr(5)) != std::string::npos;
      EXPECT_TRUE(found) << sent << " reached the server";
    }
    bool failLine = false;
    for (size_t i = 0; i + 1 < run.Log.size(); ++i)
      failLine |= run.Log[i].Entry == 54 && run.Log[i].Arg == "big.jpg" && run.Log[i + 1].Entry == kFTPReasonEntry;
    EXPECT_TRUE(failLine) << "the failed file's line, then its reason";
  }
}

TEST(FTPUpload, WrongPasswordEndsTheRunWithLine15) {
  Carved e;
  const int32_t a = e.Add("a.jpg", 3000);
  Upload r("ftpwrongpw");
  ASSERT_TRUE(r.server.Up());
  r.run.Client.Password = "wrong";
  EXPECT_FALSE(r.run.UploadFiles({Leaf(a)}));
  // The refusal's reason follows it; no final line after an error line.
  EXPECT_EQ(r.Entries(), std::vector<int>({15, kFTPReasonEntry}));
  ASSERT_EQ(r.run.Log.size(), 2u);
  EXPECT_NE(r.run.Log[1].Arg.find("denied"), std::string::npos) << r.run.Log[1].Arg;
  EXPECT_EQ(r.run.Uploaded, 0);
  EXPECT_FALSE(fs::exists(r.Remote("a.jpg")));
  // Not tried, so not saved: the finish page counts it and says why.
  EXPECT_EQ(r.run.Failed, 1);
  EXPECT_EQ(r.run.EndReason.size(), 2u);
}

// A folder typed on the options page that the server does not have: the
// files go nowhere else (never to the root), each is counted as not saved,
// and the folder is named in the log.
TEST(FTPUpload, AMissingRemoteFolderSendsNothingToTheRoot) {
  Carved e;
  const int32_t a = e.Add("a.jpg", 3000), b = e.Add("b.jpg", 0);
  Upload r("ftpmissing");
  ASSERT_TRUE(r.server.Up());
  r.run.RemoteDir = "/missing/";
  EXPECT_FALSE(r.run.UploadFiles({Leaf(a), Leaf(b)}));
  EXPECT_TRUE(r.Logged(59));
  EXPECT_EQ(r.run.Uploaded, 0);
  EXPECT_EQ(r.run.Failed, 2);
  EXPECT_TRUE(TreeOf(r.server.Root).empty());
  // The finish page's reason: the folder, then what the server said of it.
  ASSERT_EQ(r.run.EndReason.size(), 2u);
  EXPECT_EQ(r.run.EndReason[0].Entry, 59);
  EXPECT_EQ(r.run.EndReason[1].Entry, kFTPReasonEntry);
  EXPECT_FALSE(r.run.EndReason[1].Arg.empty());
  // The road's choice of folder: the browser's, else the typed one, the
  // root only when nothing was typed.
  struct Case {
    const char* browsed;
    const char* typed;
    const char* want;
  } cases[] = {{"/Album/", "/x", "/Album/"}, {"", " /missing ", "/missing"}, {"", "", "/"}};
  for (const Case& c : cases) EXPECT_EQ(TfrmFTPUpload::Destination(c.browsed, c.typed), c.want) << c.typed;
}

TEST(FTPUpload, ServerKilledDuringALargeFile) {
  Carved e;
  const int32_t big = e.Add("big.bin", 64 << 20), after = e.Add("after.bin", 1000);
  Upload r("ftpkilled");
  ASSERT_TRUE(r.server.Up());
  int64_t sent = 0;
  r.run.OnPiece = [&](int64_t n) {
    sent += n;
    if (sent > (8 << 20)) r.server.Kill();
  };
  EXPECT_FALSE(r.run.UploadFiles({Leaf(big), Leaf(after)}));
  EXPECT_TRUE(r.Logged(54));
  EXPECT_EQ(r.run.Uploaded, 0);
  EXPECT_EQ(r.run.Failed, 2) << "the next file is tried, and fails too";
  EXPECT_EQ(r.run.FailedNames.size(), 2u);
}

// With the folders rebuilt, the files of a folder that cannot be entered
// after the server went away are each counted and named as not saved.
TEST(FTPUpload, ServerKilledBeforeAFolderCountsItsFiles) {
  Carved e;
  const int32_t big = e.Add("big.bin", 16 << 20), dir = e.Add("Album", 0, true), in1 = e.Add("in1.jpg", 100),
                sub = e.Add("Sub", 0, true), in2 = e.Add("in2.jpg", 100);
  Upload r("ftpkilledfolders");
  ASSERT_TRUE(r.server.Up());
  r.run.Folders = true;
  int64_t sent = 0;
  r.run.OnPiece = [&](int64_t n) {
    sent += n;
    if (sent > (4 << 20)) r.server.Kill();
  };
  EXPECT_FALSE(r.run.UploadFiles({Leaf(big), Folder(dir, {Leaf(in1), Folder(sub, {Leaf(in2)})})}));
  EXPECT_EQ(r.run.Uploaded, 0);
  EXPECT_EQ(r.run.Failed, 3);
  std::set<std::string> named;
  for (const auto& [name, why] : r.run.FailedNames) {
    named.insert(name);
    EXPECT_FALSE(why.empty()) << name;
  }
  EXPECT_EQ(named, (std::set<std::string>{"big.bin", "in1.jpg", "in2.jpg"}));
}

TEST(FTPUpload, CancelStopsTheRunWithoutAFinalLine) {
  Carved e;
  const int32_t a = e.Add("a.jpg", 3000), b = e.Add("b.jpg", 3000);
  Upload r("ftpcancel");
  ASSERT_TRUE(r.server.Up());
  testkit::WriteFile(r.Remote("a.jpg"), "old", 3);
  r.replies = {{rrCancel, ""}};
  EXPECT_FALSE(r.run.UploadFiles({Leaf(a), Leaf(b)}));
  EXPECT_FALSE(fs::exists(r.Remote("b.jpg")));
  EXPECT_EQ(r.run.Log.back().Entry, 16);
}

TEST(FTPUpload, FoldersOnlyWithoutFoldersSendsNothing) {
  Carved e;
  const int32_t d = e.Add("dir", 0, true), s = e.Add("sub", 0, true);
  Upload r("ftpfoldersonly");
  ASSERT_TRUE(r.server.Up());
  EXPECT_TRUE(r.run.UploadFiles({Folder(d, {Folder(s, {})})}));
  EXPECT_EQ(r.Entries(), std::vector<int>({55}));
  EXPECT_TRUE(fs::is_empty(r.server.Root));
}

TEST(FTPUpload, ExistingRemoteFolderIsReusedAndItsFilesClash) {
  Carved e;
  const int32_t d = e.Add("Photos", 0, true), a = e.Add("a.jpg", 2000);
  Upload r("ftpreuse");
  ASSERT_TRUE(r.server.Up());
  fs::create_directories(r.Remote("photos"));
  testkit::WriteFile(r.Remote("photos/A.jpg"), "x", 1);
  r.run.Folders = true;
  r.replies = {{rrSkip, ""}};
  r.run.UploadFiles({Folder(d, {Leaf(a)})});
  EXPECT_FALSE(fs::exists(r.Remote("Photos"))) << "the folder exists in another case and is not made again";
  EXPECT_FALSE(r.Logged(59)) << "the folder there is entered";
  EXPECT_EQ(r.next, 1u);
  EXPECT_TRUE(r.Logged(49));
}

// A range of a mounted image sent as a raw image equals dd's copy of it.
TEST(FTPUpload, DiskImageRangeEqualsDd) {
  TEngine e;
  AnalyseRunning = RecoveryRunning = true;
  const std::string image = testkit::FatImage(32, 512);
  const int32_t drive = e.AddImage(image);
  ASSERT_GE(drive, 0);
  e.drives.Get(drive)->Caption = "Card: FAT32 <1>";
  Upload r("ftpimage");
  ASSERT_TRUE(r.server.Up());
  EXPECT_TRUE(r.run.UploadDiskImages({{drive, 100, 1000}}));
  const std::string name = "Card FAT32 1.dsk";
  ASSERT_TRUE(fs::exists(r.Remote(name))) << "characters a name may not hold are dropped";
  const std::string dd = testkit::TempDir("ftpimagedd") + "/dd.bin";
  ASSERT_TRUE(testkit::Run("dd if=" + testkit::ShellQuote(image) + " of=" + testkit::ShellQuote(dd) +
                           " bs=512 skip=100 count=1000 status=none"));
  EXPECT_EQ(testkit::Sha256File(r.Remote(name)), testkit::Sha256File(dd));
  EXPECT_EQ(fs::file_size(r.Remote(name)), 512000u);
}

// A raw disk image of 64 sectors as a drive: `seed` fills sectors 0-7 and
// 40-63, the sectors between are zeros (the empty middle of a disk).
struct RawDisk {
  std::string path;
  std::vector<uint8_t> bytes;
  int32_t drive = -1;
  RawDisk(TEngine& e, const std::string& folder, uint8_t seed, const std::string& caption) {
    bytes.assign(64 * 512, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
      if (i < 8 * 512 || i >= 40 * 512) bytes[i] = static_cast<uint8_t>((i * 31 + seed * 101 + (i >> 8)) & 0xFF);
    path = testkit::TempDir(folder) + "/disk.img";
    testkit::WriteFile(path, bytes.data(), bytes.size());
    TDriveInfo d;
    d.Drive = path;
    d.BytesPerSector = 512;
    d.SectorsCount = 64;
    d.DriveTypes = {dtPhysical, dtMounted};
    drive = e.drives.Add(d);
    e.drives.Get(drive)->Caption = caption;
  }
  std::vector<uint8_t> Range(int64_t first, int64_t count) const {
    return {bytes.begin() + first * 512, bytes.begin() + (first + count) * 512};
  }
};

// After one image is resumed, the next, which is not on the server, is a
// new file; two drives of one caption give two files, the second under the
// name the clash answer gave; a remote file is resumed only where its first
// and last whole blocks are the drive's and not all zeros.
TEST(FTPUpload, DiskImagesResumeOnlyTheirOwnCopyAndNeverOverwriteEachOther) {
  {
    TEngine e;
    AnalyseRunning = RecoveryRunning = true;
    RawDisk a(e, "ftpimgA", 1, "Disk A"), b(e, "ftpimgB", 2, "Disk B");
    Upload r("ftpimgresume");
    ASSERT_TRUE(r.server.Up());
    const auto cut = a.Range(0, 50);
    testkit::WriteFile(r.Remote("Disk A.dsk"), cut.data(), 30 * 512);
    r.replies = {{rrResume, ""}};
    EXPECT_TRUE(r.run.UploadDiskImages({{a.drive, 0, 50}, {b.drive, 0, 64}}));
    ASSERT_EQ(r.resumeOffered, std::vector<bool>{true});
    EXPECT_EQ(testkit::ReadFile(r.Remote("Disk A.dsk")), cut);
    EXPECT_EQ(testkit::ReadFile(r.Remote("Disk B.dsk")), b.bytes) << "the next image is a new file";
    EXPECT_EQ(r.run.Uploaded, 2);
    EXPECT_EQ(r.run.Failed, 0);
  }
  {
    TEngine e;
    AnalyseRunning = RecoveryRunning = true;
    RawDisk a(e, "ftpimgC1", 3, "card"), b(e, "ftpimgC2", 4, "card");
    Upload r("ftpimgsame");
    ASSERT_TRUE(r.server.Up());
    r.replies = {{rrRenameAll, ""}};
    EXPECT_TRUE(r.run.UploadDiskImages({{a.drive, 0, 64}, {b.drive, 0, 64}}));
    EXPECT_EQ(r.next, 1u) << "the second image's name clashes with the first";
    EXPECT_EQ(testkit::ReadFile(r.Remote("card.dsk")), a.bytes);
    EXPECT_EQ(testkit::ReadFile(r.Remote("card (2).dsk")), b.bytes);
    EXPECT_EQ(r.run.Uploaded, 2);
  }
  struct Case {
    const char* what;
    int64_t first;                  // the range sent: first sector to 64
    std::vector<uint8_t> (*there)(const RawDisk& mine, const RawDisk& other);
    bool offered;
  };
  const std::vector<Case> cases = {
      {"the drive's own cut copy", 0, [](const RawDisk& m, const RawDisk&) { return m.Range(0, 20); }, true},
      // Both end in the zeros of the middle: only the first block tells.
      {"another disk's image", 0, [](const RawDisk&, const RawDisk& o) { return o.Range(0, 20); }, false},
      // A range that begins in the zeros: every byte compared is zero.
      {"zeros over zeros", 10, [](const RawDisk& m, const RawDisk&) { return m.Range(10, 20); }, false},
  };
  for (const Case& c : cases) {
    TEngine e;
    AnalyseRunning = RecoveryRunning = true;
    RawDisk mine(e, "ftpimgM", 5, "Mine"), other(e, "ftpimgO", 6, "Other");
    Upload r("ftpimgmix");
    ASSERT_TRUE(r.server.Up());
    const auto there = c.there(mine, other);
    testkit::WriteFile(r.Remote("Mine.dsk"), there.data(), there.size());
    // Resume when offered; otherwise the question's skip.
    r.replies = {{c.offered ? rrResume : rrSkip, ""}};
    r.run.UploadDiskImages({{mine.drive, c.first, 64 - c.first}});
    ASSERT_EQ(r.resumeOffered.size(), 1u) << c.what;
    EXPECT_EQ(r.resumeOffered[0], c.offered) << c.what;
    const auto now = testkit::ReadFile(r.Remote("Mine.dsk"));
    if (c.offered) EXPECT_EQ(now, mine.Range(c.first, 64 - c.first)) << c.what;
    else EXPECT_EQ(now, there) << c.what << ": the remote file is left as it was";
  }
}

}  // namespace

}  // namespace qmt_ftp_upload_test
