// The XFS reader on images made by mkfs.xfs -p, checked against xfs_db and
// grub-fstest, and on structures written by hand for the rules of the format.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/xfs/e_uXFS.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"
#include "tests/filesystems/unix/xfs_support.h"
#include "tests/support/testkit.h"

namespace qmt_xfs_test {

namespace fs = std::filesystem;

namespace {

using xfs_test::FirstNumber;
using xfs_test::Image;
using xfs_test::PutBE;
using xfs_test::SourceTree;
using xfs_test::XfsDb;

using Listed = testkit::TListed;

void PutLE(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
// A packed extent record: flag, file offset, first block, count.
void PutExtent(std::vector<uint8_t>& b, size_t at, uint64_t offset, uint64_t block, uint64_t count,
               bool unwritten = false) {
  const uint64_t l0 = (uint64_t{unwritten} << 63) | (offset << 9) | (block >> 43);
  const uint64_t l1 = (block << 21) | (count & 0x1FFFFF);
  PutBE(b, at, l0, 8);
  PutBE(b, at + 8, l1, 8);
}

// Byte position in the image of an encoded block or of an inode.
int64_t ByteOf(const std::string& img, const std::string& what) {
  const std::string out = XfsDb(img, {"convert " + what + " byte"});
  return std::stoll(out, nullptr, 0);
}

struct XfsDbEntry {
  int64_t inode;
  std::string type, name;
};
// The entries of one folder as `xfs_db ls` prints them, without . and ..
std::map<std::string, std::vector<XfsDbEntry>> XfsDbListing(const std::string& img,
                                                            const std::vector<std::string>& folders) {
  std::vector<std::string> cmds;
  for (const auto& f : folders) cmds.push_back("ls /" + f);
  std::istringstream in(XfsDb(img, cmds));
  std::map<std::string, std::vector<XfsDbEntry>> out;
  std::string line, current;
  const std::regex row(R"(^\d+\s+(\d+)\s+(\S+)\s+0x[0-9a-f]+\s+\d+\s+(.*) \(good\)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!line.empty() && line[0] == '/' && line.back() == ':') {
      current = line.substr(1, line.size() - 2);
      out[current];
    } else if (std::regex_match(line, m, row) && m[3] != "." && m[3] != "..") {
      out[current].push_back({std::stoll(m[1]), m[2], m[3]});
    }
  }
  return out;
}

std::vector<uint8_t> ReadAt(const std::string& path, int64_t at, size_t n) {
  std::vector<uint8_t> b(n);
  std::ifstream f(path, std::ios::binary);
  f.seekg(at);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
  return b;
}
void WriteAt(const std::string& path, int64_t at, const std::vector<uint8_t>& b) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class XFSTest : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    XFS = &xfs;
  }
  void TearDown() override {
    XFS = nullptr;
    EngineTest::TearDown();
  }

  int32_t Analyse(const std::string& img, int bps = 512) {
    const int32_t n = AddVolumeImage(img, bps);
    drives.Get(n)->FileSystem = fsXFS;
    xfs.AnalyseSystem(n);
    return n;
  }

  std::vector<uint8_t> ReadAll(int32_t fileIndex) {
    const TFile& f = files.List[fileIndex];
    std::vector<uint8_t> data;
    xfs.GetFileData(drives.Get(f.FileInfo.aDriveNumber), data, f, 0, f.FileInfo.aSize, 0);
    return data;
  }
  std::string Sha(int32_t fileIndex) {
    const auto d = ReadAll(fileIndex);
    return testkit::Sha256(d.data(), d.size());
  }
  int64_t InodeOf(int32_t fileIndex) { return files.List[fileIndex].FileInfo.FirstCluster; }

  // A copy of an image to change, removed with the test's folder.
  std::string Copy(const std::string& img) {
    const std::string out = testkit::TempDir("xfs") + "/copy.img";
    fs::copy_file(img, out);
    return out;
  }

  TXFS xfs;
};

// --- A volume the kernel wrote ------------------------------------------------

// Deleted small files of odd sizes: each freed inode records size 0 but keeps
// its stale extent records. The log's copies of the inodes give each file its
// size; with the log gone the size is not known, and the files are listed
// empty with the user told why, never padded to whole blocks.
// A log that has gone round starts with the end of a record begun near its
// end, not with a record header: the pass begins at the next header.
struct KernelCase {
  const char* name;
  bool zeroLog, full;
  bool noHeaderFirst = false;
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class XFSKernelTest : public XFSTest, public ::testing::WithParamInterface<KernelCase> {
 protected:
  void SetUp() override {
    XFSTest::SetUp();
    saved = AnalyseSettings;
    AnalyseSettings.FullAnalyse = GetParam().full;
    AnalyseSettings.SearchTargets = 1u << stXFS;
    general.OnMessage = [this](const std::string& text) { messages.push_back(text); };
  }
  void TearDown() override {
    general.OnMessage = nullptr;
    AnalyseSettings = saved;
    XFSTest::TearDown();
  }
  TAnalyseSettings saved;
  std::vector<std::string> messages;
};

TEST_P(XFSKernelTest, DeletedSmallFilesKeepTheirLoggedSizeOrNone) {
  const KernelCase c = GetParam();
  const std::string dir = testkit::Fixture(
      "xfs/mounted", "bash " + testkit::SourcePath("tests/fixtures/make_xfs_mounted.sh") + " \"$OUT\"");
  ASSERT_FALSE(dir.empty());
  std::set<std::string> gone;
  {
    std::ifstream in(dir + "/gone.txt");
    for (std::string line; std::getline(in, line);) gone.insert(line);
  }
  ASSERT_EQ(gone.size(), 112u);
  std::string img = dir + "/xfs.img";
  if (c.zeroLog) {
    img = Copy(img);
    const std::string sb = XfsDb(img, {"sb 0", "print logstart logblocks blocksize"});
    const int64_t at = ByteOf(img, "fsblock " + std::to_string(FirstNumber(sb, "logstart = ")));
    WriteAt(img, at, std::vector<uint8_t>(FirstNumber(sb, "logblocks = ") * FirstNumber(sb, "blocksize = ")));
  }
  if (c.noHeaderFirst) {
    img = Copy(img);
    const std::string sb = XfsDb(img, {"sb 0", "print logstart"});
    const int64_t at = ByteOf(img, "fsblock " + std::to_string(FirstNumber(sb, "logstart = ")));
    // The first record is the one mkfs wrote (a header block and one of
    // data); the records of the files come after it.
    ASSERT_EQ(ReadAt(img, at, 4), (std::vector<uint8_t>{0xFE, 0xED, 0xBA, 0xBE}));
    WriteAt(img, at, std::vector<uint8_t>(512, 0x5A));
  }
  int32_t n = AddVolumeImage(img);
  drives.Get(n)->FileSystem = fsXFS;
  TXFS& reader = c.full ? services.xfs() : xfs;
  if (c.full) {
    general.AnalyseSystem(n);
  } else {
    // The engine's step after every reader's analysis tells what is listed
    // empty.
    xfs.AnalyseSystem(n);
    files.DoAfterAnalyse(n, false);
  }
  const auto listing = Listing(n);
  int deleted = 0;
  for (const auto& [path, e] : listing) {
    if (e.folder) continue;
    const std::string src = dir + "/tree/" + path;
    ASSERT_TRUE(fs::exists(src)) << path;
    EXPECT_EQ(e.deleted, gone.count(path) == 1) << path;
    if (!e.deleted) {
      EXPECT_EQ(e.size, static_cast<int64_t>(fs::file_size(src))) << path;
      continue;
    }
    ++deleted;
    if (c.zeroLog) {
      EXPECT_EQ(e.size, 0) << path;
      continue;
    }
    EXPECT_EQ(e.size, static_cast<int64_t>(fs::file_size(src))) << path;
    const TFile& f = files.List[e.index];
    std::vector<uint8_t> data;
    reader.GetFileData(drives.Get(f.FileInfo.aDriveNumber), data, f, 0, f.FileInfo.aSize, 0);
    EXPECT_EQ(testkit::Sha256(data.data(), data.size()), testkit::Sha256File(src)) << path;
  }
  // Without the log the removed folder d/ is no longer listed, only the
  // files removed from e/.
  EXPECT_EQ(deleted, c.zeroLog ? 12 : 112);
  const std::string told = std::to_string(deleted) + " deleted files are listed empty: the volume no longer records their size.";
  EXPECT_EQ(std::count(messages.begin(), messages.end(), told), c.zeroLog ? 1 : 0);
  // The fast analysis lists the removed folder d/ from the log alone and
  // says where the rest of such a folder may be found; without the log it
  // does not know the folder, and the full analysis searches anyway.
  const auto notes = drives.OpenNotesOf(drives.Get(n)->Drive);
  const auto pointed = std::count_if(notes.begin(), notes.end(), [](const std::string& t) {
    return t.find("1 folder removed from the XFS volume") == 0 && t.find("a full analysis (--full") != std::string::npos;
  });
  EXPECT_EQ(pointed, c.zeroLog || c.full ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Kernel, XFSKernelTest,
                         ::testing::Values(KernelCase{"log", false, false}, KernelCase{"log_full", false, true},
                                           KernelCase{"no_log", true, false},
                                           KernelCase{"no_header_first", false, false, true}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Files removed, then new files written into the same folder: the kernel
// gives them the freed inodes and blocks (xfs_db confirms which inode each
// new file has). A removed name is listed deleted, never with the bytes of
// the file that holds its inode or blocks now: its own bytes from the log's
// copy of its inode where those blocks are still free, else no data.
class XFSReusedTest : public XFSTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    XFSTest::SetUp();
    saved = AnalyseSettings;
    AnalyseSettings.FullAnalyse = GetParam();
    AnalyseSettings.SearchTargets = 1u << stXFS;
  }
  void TearDown() override {
    AnalyseSettings = saved;
    XFSTest::TearDown();
  }
  TAnalyseSettings saved;
};

std::string ReusedFixture() {
  return testkit::Fixture("xfs/reused",
                          "bash " + testkit::SourcePath("tests/fixtures/make_xfs_mounted.sh") + " \"$OUT\" reused");
}

TEST_P(XFSReusedTest, ARemovedNameNeverShowsTheFileThatTookItsInode) {
  const std::string dir = ReusedFixture();
  ASSERT_FALSE(dir.empty());
  std::map<std::string, int64_t> inodeOf;
  {
    std::ifstream in(dir + "/inodes.txt");
    std::string path;
    int64_t ino = 0;
    while (in >> path >> ino) inodeOf[path] = ino;
  }
  std::map<int64_t, int64_t> dbSize;  // the new files' inodes as xfs_db reads them
  {
    std::ifstream in(dir + "/xfsdb.txt");
    int64_t ino = 0, size = 0;
    while (in >> ino >> size) dbSize[ino] = size;
  }
  ASSERT_EQ(inodeOf.size(), 12u);
  // Two removed names of one inode: the log holds both files' copies.
  ASSERT_EQ(inodeOf["r/c.bin"], inodeOf["r/a5.bin"]);
  ASSERT_EQ(dbSize.size(), 4u);
  for (int i = 1; i <= 4; ++i) {
    const std::string b = "r/b" + std::to_string(i) + ".bin";
    // The kernel gave the new file the inode of the removed one.
    ASSERT_EQ(inodeOf[b], inodeOf["r/a" + std::to_string(i) + ".bin"]) << b;
    ASSERT_EQ(dbSize[inodeOf[b]], static_cast<int64_t>(fs::file_size(dir + "/tree/" + b))) << b;
  }
  std::set<std::string> others;  // every content but a removed file's own
  for (const auto& [path, ino] : inodeOf) others.insert(testkit::Sha256File(dir + "/tree/" + path));
  const int32_t n = AddVolumeImage(dir + "/xfs.img");
  drives.Get(n)->FileSystem = fsXFS;
  TXFS& reader = GetParam() ? services.xfs() : xfs;
  if (GetParam()) general.AnalyseSystem(n);
  else xfs.AnalyseSystem(n);
  const auto listing = Listing(n);
  int own = 0;
  for (const auto& [path, ino] : inodeOf) {
    SCOPED_TRACE(path);
    const auto it = listing.find(path);
    ASSERT_NE(it, listing.end());
    const bool removed = path.compare(0, 3, "r/a") == 0 || path == "r/c.bin";
    EXPECT_EQ(it->second.deleted, removed);
    const TFile& f = files.List[it->second.index];
    const std::string src = testkit::Sha256File(dir + "/tree/" + path);
    std::vector<uint8_t> data;
    if (f.FileInfo.DataGone == dgNone)
      reader.GetFileData(drives.Get(f.FileInfo.aDriveNumber), data, f, 0, f.FileInfo.aSize, 0);
    const std::string got = testkit::Sha256(data.data(), data.size());
    if (!removed) {
      EXPECT_EQ(f.FileInfo.DataGone, dgNone);
      EXPECT_EQ(got, src);
      continue;
    }
    if (f.FileInfo.DataGone != dgNone) continue;  // listed without data
    // Bytes shown under a removed name are its own, never another file's.
    EXPECT_EQ(got, src);
    EXPECT_EQ(others.count(got) == 1 && got != src, false);
    ++own;
  }
  // a6 kept its inode and blocks; a4's blocks stayed free while a new file
  // took its inode, and the log still maps them. a5 and c.bin name one
  // inode and no entry tells which file was which: neither is read.
  EXPECT_GE(own, 2);
  for (const char* path : {"r/a5.bin", "r/c.bin"})
    EXPECT_NE(files.List[listing.at(path).index].FileInfo.DataGone, dgNone) << path;
}

INSTANTIATE_TEST_SUITE_P(Modes, XFSReusedTest, ::testing::Values(false, true),
                         [](const auto& tp) { return std::string(tp.param ? "full" : "fast"); });

// Files empty when removed: the log's copies of them all say size 0 and no
// block, and their freed inodes never mapped one. They are listed whole, as
// empty files, with nothing said about a size lost; a removed file with
// bytes beside them comes back from the log.
TEST_P(XFSReusedTest, FilesEmptyWhenRemovedAreListedWholeAndEmpty) {
  const std::string dir = testkit::Fixture(
      "xfs/empty", "bash " + testkit::SourcePath("tests/fixtures/make_xfs_mounted.sh") + " \"$OUT\" empty");
  ASSERT_FALSE(dir.empty());
  std::vector<std::string> messages;
  general.OnMessage = [&](const std::string& text) { messages.push_back(text); };
  const int32_t n = AddVolumeImage(dir + "/xfs.img");
  drives.Get(n)->FileSystem = fsXFS;
  TXFS& reader = GetParam() ? services.xfs() : xfs;
  if (GetParam()) {
    general.AnalyseSystem(n);
  } else {
    xfs.AnalyseSystem(n);
    files.DoAfterAnalyse(n, false);
  }
  general.OnMessage = nullptr;
  const auto listing = Listing(n);
  for (const char* path : {"z/e1.bin", "z/e2.bin", "z/full.bin"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(listing.count(path));
    const auto& e = listing.at(path);
    EXPECT_TRUE(e.deleted);
    const TFile& f = files.List[e.index];
    EXPECT_EQ(f.FileInfo.DataGone, dgNone);
    EXPECT_EQ(e.size, static_cast<int64_t>(fs::file_size(dir + "/tree/" + path)));
    std::vector<uint8_t> data;
    if (f.FileInfo.aSize > 0) reader.GetFileData(drives.Get(f.FileInfo.aDriveNumber), data, f, 0, f.FileInfo.aSize, 0);
    EXPECT_EQ(testkit::Sha256(data.data(), data.size()), testkit::Sha256File(dir + "/tree/" + path));
  }
  for (const std::string& m : messages) EXPECT_EQ(m.find("size"), std::string::npos) << m;
}

// A live file whose inode sits in a sector the disk cannot read is still its
// folder's file: listed live, with nothing to read and that reason, while
// the rest of the folder reads whole.
TEST_F(XFSTest, ALiveFileWhoseInodeSectorIsBadStaysLive) {
  const std::string dir = ReusedFixture();
  ASSERT_FALSE(dir.empty());
  const std::string img = dir + "/xfs.img";
  std::vector<uint8_t> image = testkit::ReadFile(img);
  ASSERT_FALSE(image.empty());
  int64_t ino = 0;
  {
    std::ifstream in(dir + "/inodes.txt");
    std::string path;
    int64_t i = 0;
    while (in >> path >> i)
      if (path == "r/b1.bin") ino = i;
  }
  ASSERT_GT(ino, 0);
  auto faults = std::make_shared<testkit::TDiskFaults>();
  faults->Bad = {{ByteOf(img, "inode " + std::to_string(ino)) / 512, 1}};
  general.CompositeReaders.VM = testkit::FaultyMemoryDisk(image, testkit::TPastEnd::Short, faults);
  TDriveInfo info;
  info.Drive = "memory";
  info.SectorsCount = static_cast<int64_t>(image.size() / 512);
  info.DriveTypes = {dtVM, dtVolume};
  info.FileSystem = fsXFS;
  const int32_t n = drives.Add(info);
  xfs.AnalyseSystem(n);
  const auto listing = Listing(n);
  const auto it = listing.find("r/b1.bin");
  ASSERT_NE(it, listing.end());
  EXPECT_FALSE(it->second.deleted);
  EXPECT_EQ(files.List[it->second.index].FileInfo.DataGone, dgRecordUnreadable);
  for (const char* path : {"r/keep.bin", "r/b2.bin", "r/b3.bin", "r/b4.bin"}) {
    const auto f = listing.find(path);
    ASSERT_NE(f, listing.end()) << path;
    EXPECT_FALSE(f->second.deleted) << path;
    EXPECT_EQ(Sha(f->second.index), testkit::Sha256File(dir + "/tree/" + path)) << path;
  }
  // The removed name of that inode has nothing left to read either.
  const auto a1 = listing.find("r/a1.bin");
  ASSERT_NE(a1, listing.end());
  EXPECT_TRUE(a1->second.deleted);
  EXPECT_NE(files.List[a1->second.index].FileInfo.DataGone, dgNone);
  general.CompositeReaders.VM = nullptr;
}

struct Variant {
  const char* name;
  int bytesPerSector;
};

class XFSVariantTest : public XFSTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(XFSVariantTest, ListsTheTreeAsXfsDbDoesAndReadsEveryFileBack) {
  const Variant v = GetParam();
  const std::string img = Image(v.name);
  const int32_t n = AddVolumeImage(img, v.bytesPerSector);
  PDriveInfo d = drives.Get(n);
  std::vector<uint8_t> boot(static_cast<size_t>(v.bytesPerSector));
  ASSERT_GT(general.ReadSectors(d, 0, 1, boot.data()), 0);
  ASSERT_TRUE(xfs.IsPartition(boot, 0));
  d->FileSystem = fsXFS;
  xfs.AnalyseSystem(n);
  EXPECT_EQ(d->Analysed, aiFull);
  EXPECT_EQ(d->VolumeName, "qmtest");
  const auto listing = Listing(n, false);

  // Every file and folder of the source, live, with its size and bytes.
  const std::string src = SourceTree();
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string rel = fs::relative(e.path(), src).string();
    auto it = listing.find(rel);
    ASSERT_NE(it, listing.end()) << rel;
    EXPECT_FALSE(it->second.deleted) << rel;
    EXPECT_EQ(it->second.folder, e.is_directory()) << rel;
    if (e.is_regular_file()) {
      EXPECT_EQ(it->second.size, static_cast<int64_t>(fs::file_size(e.path()))) << rel;
      EXPECT_EQ(Sha(it->second.index), testkit::Sha256File(e.path().string())) << rel;
      EXPECT_GT(it->second.modified, 0) << rel;
    }
  }
  // The folder of 3,000 entries (leaf and node directory blocks).
  for (int i = 1; i <= 3000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "huge/f_%04d.dat", i);
    auto it = listing.find(name);
    ASSERT_NE(it, listing.end()) << name;
    const std::string from = src + "/many/file_" + std::to_string(i % 40 + 1) + ".txt";
    ASSERT_EQ(it->second.size, static_cast<int64_t>(fs::file_size(from))) << name;
    if (i % 50 == 0) {
      EXPECT_EQ(Sha(it->second.index), testkit::Sha256File(from)) << name;
    }
  }

  // Each live folder holds what xfs_db lists in it: names, inodes and types.
  std::vector<std::string> folders{""};
  for (const auto& [path, l] : listing)
    if (l.folder && !l.deleted) folders.push_back(path);
  const auto db = XfsDbListing(img, folders);
  for (const auto& folder : folders) {
    auto it = db.find(folder);
    ASSERT_NE(it, db.end()) << folder;
    std::set<std::tuple<std::string, int64_t, bool>> want, got;
    for (const auto& e : it->second) {
      ASSERT_TRUE(e.type == "unknown" || e.type == "directory" || e.type == "regular") << e.name;
      const std::string path = folder.empty() ? e.name : folder + "/" + e.name;
      const bool isDir = e.type == "unknown" ? listing.count(path) && listing.at(path).folder : e.type == "directory";
      want.insert({e.name, e.inode, isDir});
    }
    for (const auto& [path, l] : listing) {
      const auto slash = path.rfind('/');
      const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
      if (parent == folder && !l.deleted)
        got.insert({path.substr(slash == std::string::npos ? 0 : slash + 1), InodeOf(l.index), l.folder});
    }
    EXPECT_EQ(got, want) << "/" << folder;
  }

  // Extent maps equal xfs_db's, and sizes equal core.size.
  for (const char* name : {"big.bin", "photo.jpg", "sparse.img", "docs/report.pdf"}) {
    const Listed& l = listing.at(name);
    const std::string out = XfsDb(img, {std::string("path /") + name, "print core.size", "bmap"});
    EXPECT_EQ(FirstNumber(out, "core.size = "), l.size) << name;
    TXFS::TExtents ext;
    ASSERT_TRUE(xfs.LoadInodeExtents(d, ext, InodeOf(l.index))) << name;
    std::istringstream in(out);
    std::string line;
    size_t k = 0;
    const std::regex row(R"(data offset (\d+) startblock (\d+) \S+ count (\d+) flag (\d))");
    int64_t at = 0;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, row)) continue;
      while (k < ext.size() && ext[k].Block == 0) at += ext[k++].Count;
      ASSERT_LT(k, ext.size()) << name;
      EXPECT_EQ(at, std::stoll(m[1])) << name;
      EXPECT_EQ(ext[k].Block, std::stoll(m[2])) << name;
      EXPECT_EQ(ext[k].Count, std::stoll(m[3])) << name;
      at += ext[k++].Count;
    }
    EXPECT_EQ(k, ext.size()) << name;
  }

  // grub's own XFS code reads the same bytes from the image as the source holds.
  for (const char* name : {"photo.jpg", "big.bin", "Ünïcödé/emoji_😀.bin"})
    EXPECT_TRUE(testkit::Run("grub-fstest " + testkit::ShellQuote(img) + " cmp " +
                             testkit::ShellQuote(std::string("/") + name) + " " +
                             testkit::ShellQuote(src + "/" + name)))
        << name;
}

INSTANTIATE_TEST_SUITE_P(Variants, XFSVariantTest,
                         ::testing::Values(Variant{"v5", 512}, Variant{"v4", 512}, Variant{"dir16k", 512},
                                           Variant{"b1024", 512}, Variant{"s4096", 4096}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Inode number of a path, from xfs_db's listing of its folder.
int64_t DbInode(const std::string& img, const std::string& folder, const std::string& name) {
  const auto listing = XfsDbListing(img, {folder});
  if (!listing.count(folder)) return -1;
  for (const auto& e : listing.at(folder))
    if (e.name == name) return e.inode;
  return -1;
}

struct FreeRegionCase {
  const char* variant;
  bool crc;
};
class XFSFreeRegionTest : public XFSTest, public ::testing::WithParamInterface<FreeRegionCase> {};

TEST_P(XFSFreeRegionTest, AnEntryTurnedIntoFreeSpaceIsListedDeletedOnce) {
  const auto c = GetParam();
  const std::string img = Copy(Image(c.variant));
  const int64_t block = FirstNumber(XfsDb(img, {"path /many", "bmap"}), "startblock ");
  ASSERT_GT(block, 0);
  const int64_t at = ByteOf(img, "fsblock " + std::to_string(block));
  auto b = ReadAt(img, at, 4096);
  const std::string name = "file_7.txt";
  auto p = std::search(b.begin(), b.end(), name.begin(), name.end());
  ASSERT_NE(p, b.end());
  const size_t entry = static_cast<size_t>(p - b.begin()) - 9;
  ASSERT_EQ(b[entry + 8], name.size());
  // The kernel's free region: tag, length, the old bytes, and the start
  // offset in the region's last two bytes.
  PutBE(b, entry, 0xFFFF, 2);
  PutBE(b, entry + 2, 24, 2);
  PutBE(b, entry + 22, entry, 2);
  WriteAt(img, at, b);
  if (c.crc) XfsDb(img, {"path /many", "dblock 0", "crc -r"}, true);

  const int32_t n = Analyse(img);
  const auto listing = Listing(n, false);
  ASSERT_TRUE(listing.count("many/file_7.txt"));
  EXPECT_TRUE(listing.at("many/file_7.txt").deleted);
  EXPECT_FALSE(listing.at("many/file_8.txt").deleted);
  int seen = 0;
  for (const TFile& f : files.List) seen += f.FileInfo.strName == name;
  EXPECT_EQ(seen, 1);
}

INSTANTIATE_TEST_SUITE_P(Variants, XFSFreeRegionTest,
                         ::testing::Values(FreeRegionCase{"v5", true}, FreeRegionCase{"v4", false}),
                         [](const auto& tp) { return std::string(tp.param.variant); });

// Rewrites sparse.img of a v4 image (one extent of 258 blocks) into a B+tree
// fork: a leaf with extents at file blocks 0 (2), 5 (3), 8 (2, unwritten) and
// 10 to the end; blocks 2 to 4 become a hole that holds the tree blocks.
// With `selfLoop` the root has two levels and the node names itself first.
struct BtreeFile {
  std::string img;
  int64_t inode = 0, start = 0, count = 0;
};
BtreeFile MakeBtreeFile(const std::string& img, bool selfLoop) {
  BtreeFile r{img};
  r.inode = DbInode(img, "", "sparse.img");
  const std::string out = XfsDb(img, {"path /sparse.img", "bmap"});
  r.start = FirstNumber(out, "startblock ");
  r.count = FirstNumber(out, "count ");
  const int64_t leafBlock = r.start + 3, nodeBlock = r.start + 2;
  std::vector<uint8_t> leaf(4096);
  PutBE(leaf, 0, 0x424D4150, 4);  // "BMAP"
  PutBE(leaf, 4, 0, 2);
  PutBE(leaf, 6, 4, 2);
  PutBE(leaf, 8, ~0ull, 8);
  PutBE(leaf, 16, ~0ull, 8);
  PutExtent(leaf, 24, 0, r.start, 2);
  PutExtent(leaf, 40, 5, r.start + 5, 3);
  PutExtent(leaf, 56, 8, r.start + 8, 2, true);
  PutExtent(leaf, 72, 10, r.start + 10, r.count - 10);
  WriteAt(img, ByteOf(img, "fsblock " + std::to_string(leafBlock)), leaf);
  if (selfLoop) {
    std::vector<uint8_t> node(4096);
    PutBE(node, 0, 0x424D4150, 4);
    PutBE(node, 4, 1, 2);
    PutBE(node, 6, 2, 2);
    PutBE(node, 8, ~0ull, 8);
    PutBE(node, 16, ~0ull, 8);
    const size_t ptrs = 24 + (4096 - 24) / 16 * 8;
    PutBE(node, ptrs, nodeBlock, 8);
    PutBE(node, ptrs + 8, leafBlock, 8);
    WriteAt(img, ByteOf(img, "fsblock " + std::to_string(nodeBlock)), node);
  }
  // A version-2 inode of 256 bytes without attribute fork: the fork is 156
  // bytes, so the root's pointers start 4 + 9 * 8 bytes in.
  const int64_t at = ByteOf(img, "inode " + std::to_string(r.inode));
  auto ino = ReadAt(img, at, 256);
  ino[5] = 3;  // BTREE
  PutBE(ino, 76, 4, 4);
  std::fill(ino.begin() + 100, ino.end(), 0);
  PutBE(ino, 100, selfLoop ? 2 : 1, 2);
  PutBE(ino, 102, 1, 2);
  PutBE(ino, 104, 0, 8);
  PutBE(ino, 100 + 76, selfLoop ? nodeBlock : leafBlock, 8);
  WriteAt(img, at, ino);
  return r;
}

TEST_F(XFSTest, BtreeForkWithGapsAndAnUnwrittenExtentReadsZerosThere) {
  const std::string img = Copy(Image("v4"));
  const BtreeFile b = MakeBtreeFile(img, false);
  ASSERT_GT(b.count, 12);
  const std::string bmap = XfsDb(img, {"inode " + std::to_string(b.inode), "bmap"});
  EXPECT_NE(bmap.find("data offset 0 startblock " + std::to_string(b.start) + " "), std::string::npos) << bmap;
  EXPECT_NE(bmap.find("data offset 5 startblock " + std::to_string(b.start + 5) + " "), std::string::npos) << bmap;
  EXPECT_NE(bmap.find("data offset 8 startblock " + std::to_string(b.start + 8)), std::string::npos) << bmap;
  EXPECT_NE(bmap.find("count 2 flag 1"), std::string::npos) << bmap;

  const int32_t n = Analyse(img);
  const auto listing = Listing(n, false);
  const Listed& l = listing.at("sparse.img");
  auto want = testkit::ReadFile(SourceTree() + "/sparse.img");
  ASSERT_EQ(l.size, static_cast<int64_t>(want.size()));
  std::fill(want.begin() + 2 * 4096, want.begin() + 5 * 4096, 0);
  std::fill(want.begin() + 8 * 4096, want.begin() + 10 * 4096, 0);
  const auto got = ReadAll(l.index);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  // Holes hold nothing on disk; the unwritten extent is allocated.
  EXPECT_EQ(xfs.GetSizeOnDisk(files.List[l.index]), (b.count - 3) * 4096);
  // A piece that starts in the hole and ends in data.
  std::vector<uint8_t> piece;
  xfs.GetFileData(drives.Get(n), piece, files.List[l.index], 3 * 4096 + 100, 3 * 4096, 0);
  ASSERT_EQ(piece.size(), 3u * 4096);
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), want.begin() + 3 * 4096 + 100));
}

TEST_F(XFSTest, SelfReferencingTreeNodeAndShortFormCycleEnd) {
  const std::string img = Copy(Image("v4"));
  MakeBtreeFile(img, true);
  // deepest is a short-form folder; its entry leaf.txt is made to name /docs.
  const int64_t docs = DbInode(img, "", "docs");
  const int64_t deepest = DbInode(img, "docs/deep/deeper", "deepest");
  const int64_t at = ByteOf(img, "inode " + std::to_string(deepest));
  auto ino = ReadAt(img, at, 256);
  ASSERT_EQ(ino[5], 1) << deepest << " at " << at << " docs " << docs;  // LOCAL
  // count, 4-byte inodes, parent, then length 8, tag, "leaf.txt", inode.
  ASSERT_EQ(ino[106], 8);
  PutBE(ino, 100 + 6 + 3 + 8, docs, 4);
  WriteAt(img, at, ino);

  const int32_t n = Analyse(img);
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  const auto listing = Listing(n, false);
  ASSERT_TRUE(listing.count("docs/deep/deeper/deepest/leaf.txt"));
  EXPECT_TRUE(listing.at("docs/deep/deeper/deepest/leaf.txt").folder);
  int reports = 0;
  for (const TFile& f : files.List) reports += f.FileInfo.strName == "report.pdf";
  EXPECT_EQ(reports, 1);
  // The looping node is skipped and its leaf still read.
  const auto got = ReadAll(listing.at("sparse.img").index);
  auto want = testkit::ReadFile(SourceTree() + "/sparse.img");
  std::fill(want.begin() + 2 * 4096, want.begin() + 5 * 4096, 0);
  std::fill(want.begin() + 8 * 4096, want.begin() + 10 * 4096, 0);
  EXPECT_TRUE(got == want);
}

TEST_F(XFSTest, FileReadsKeepTheWalksVisitedBlocksAndLoadTheMapOnce) {
  const std::string img = Copy(Image("v4"));
  MakeBtreeFile(img, false);
  const int32_t n = Analyse(img);
  const auto listing = Listing(n, false);
  PDriveInfo d = drives.Get(n);
  const TFile& sparse = files.List[listing.at("sparse.img").index];
  const TFile& big = files.List[listing.at("big.bin").index];
  xfs.DoBeforeAnalyse(d);
  xfs.CheckAnalysedBlock(true, 12345);
  const uint64_t loads = xfs.ExtentLoads;
  std::vector<uint8_t> piece;
  for (int64_t at = 0; at < sparse.FileInfo.aSize; at += 131072) xfs.GetFileData(d, piece, sparse, at, 131072, 0);
  EXPECT_EQ(xfs.ExtentLoads, loads + 1);
  xfs.GetFileData(d, piece, big, 0, 100, 0);
  xfs.GetFileData(d, piece, sparse, 0, 100, 0);
  EXPECT_EQ(xfs.ExtentLoads, loads + 3);
  EXPECT_TRUE(xfs.CheckAnalysedBlock(false, 12345));
  xfs.DoAfterAnalyse(d);
  // Exactly the bytes asked for that the file has: not the rest of its last block.
  const TFile& photo = files.List[listing.at("photo.jpg").index];
  xfs.GetFileData(d, piece, photo, 65536, 10000, 0);
  EXPECT_EQ(piece.size(), 70000u - 65536u);
  xfs.GetFileData(d, piece, photo, 4096, 904, 0);
  EXPECT_EQ(piece.size(), 904u);
  xfs.GetFileData(d, piece, photo, 70000, 10, 0);
  EXPECT_TRUE(piece.empty());
}

// ---- Structures written by hand ----

TDriveInfo Geometry() {
  TDriveInfo d;
  d.BytesPerSector = 512;
  TXFSInfo& x = d.XFSInfo;
  x.BlockSize = 4096;
  x.TotalBlockCount = 262144;
  x.AGSize = 65536;
  x.AGCount = 4;
  x.InodeSize = 256;
  x.InodesPerBlock = 16;
  x.DirectoryBlocks = 1;
  x.BlockRelativePart = 16;
  x.InodeRelativePart = 20;
  x.RootInode = 128;
  return d;
}

std::vector<uint8_t> Superblock() {
  std::vector<uint8_t> b(512);
  std::memcpy(b.data(), "XFSB", 4);
  PutBE(b, 4, 4096, 4);
  PutBE(b, 8, 262144, 8);
  PutBE(b, 56, 128, 8);
  PutBE(b, 84, 65536, 4);
  PutBE(b, 88, 4, 4);
  b[101] = 4;
  PutBE(b, 104, 256, 2);
  PutBE(b, 106, 16, 2);
  std::memcpy(b.data() + 108, "label", 5);
  b[123] = 4;
  b[124] = 16;
  PutBE(b, 144, 1000, 8);
  for (int i = 0; i < 16; ++i) b[32 + i] = static_cast<uint8_t>(i), b[248 + i] = static_cast<uint8_t>(0xA0 + i);
  return b;
}

// The 3,000 inodes of folder "huge" lie side by side: their clusters are
// read whole, not one inode per read.
TEST_F(XFSTest, ListingReadsInodeClustersNotSingleInodes) {
  const std::string img = Image("v5");
  ASSERT_FALSE(img.empty());
  const uint64_t before = general.DeviceReads;
  const int32_t n = Analyse(img);
  const uint64_t reads = general.DeviceReads - before;
  int64_t listed = 0;
  for (const TFile& f : files.List) listed += f.FileInfo.aDriveNumber == n;
  ASSERT_GT(listed, 3000);
  EXPECT_LT(reads, static_cast<uint64_t>(listed) / 4) << listed << " files, " << reads << " reads";
}

TEST(XFSSuperblock, FeatureFlagsUuidAndGeometry) {
  struct Case {
    const char* what;
    uint8_t version;
    uint32_t at200, at204, incompat;
    uint8_t dirLog, inodesLog, agLog;
    bool typeInDir;
    uint8_t uuidFirst;
    uint32_t dirBlocks;
    uint8_t inodeBits;
  } cases[] = {
      {"v5 ftype", 5, 0, 0, 0x1, 0, 4, 16, true, 0x00, 1, 20},
      {"v5 meta uuid", 5, 0, 0, 0x4, 0, 4, 16, false, 0xA0, 1, 20},
      {"v4 features2 ftype", 4, 0x28A, 0, 0, 0, 4, 16, true, 0x00, 1, 20},
      {"v4 copy of features2", 4, 0, 0x200, 0, 0, 4, 16, true, 0x00, 1, 20},
      {"v4 without ftype", 4, 0x8A, 0x200, 0, 0, 4, 16, false, 0x00, 1, 20},
      {"v4 ignores meta uuid bit", 4, 0, 0, 0x4, 0, 4, 16, false, 0x00, 1, 20},
      {"directory blocks of 8", 5, 0, 0, 0, 3, 4, 16, false, 0x00, 8, 20},
      {"bits 3 and 16", 5, 0, 0, 0, 0, 3, 16, false, 0x00, 1, 19},
  };
  TXFS x;
  for (const auto& c : cases) {
    auto b = Superblock();
    b[101] = c.version;
    PutBE(b, 200, c.at200, 4);
    PutBE(b, 204, c.at204, 4);
    PutBE(b, 216, c.incompat, 4);
    b[192] = c.dirLog;
    b[123] = c.inodesLog;
    b[124] = c.agLog;
    EXPECT_TRUE(x.IsPartition(b, 0)) << c.what;
    TDriveInfo d;
    d.BytesPerSector = 512;
    ASSERT_TRUE(x.GetDriveInfo(&d, b, 0)) << c.what;
    EXPECT_EQ(d.XFSInfo.FlagInodeTypeInDir, c.typeInDir) << c.what;
    EXPECT_EQ(d.XFSInfo.MetaUUID[0], c.uuidFirst) << c.what;
    EXPECT_EQ(d.XFSInfo.DirectoryBlocks, c.dirBlocks) << c.what;
    EXPECT_EQ(d.XFSInfo.BlockRelativePart, c.agLog) << c.what;
    EXPECT_EQ(d.XFSInfo.InodeRelativePart, c.inodeBits) << c.what;
    EXPECT_EQ(d.VolumeName, "label") << c.what;
    EXPECT_EQ(d.SectorsCount, 262144 * 8) << c.what;
    EXPECT_EQ(d.aFreeSize, 1000 * 4096) << c.what;
  }
  // Byte 124 at 0 fails recognition; a buffer cut short fails it too.
  auto b = Superblock();
  b[124] = 0;
  EXPECT_FALSE(x.IsPartition(b, 0));
  EXPECT_FALSE(x.IsPartition(Superblock(), 450));
  // Geometry beyond the format's limits is refused, not allocated.
  for (auto [at, value, width] : {std::tuple{4, 1u << 30, 4}, std::tuple{104, 32768u, 2}}) {
    auto bad = Superblock();
    PutBE(bad, at, value, width);
    TDriveInfo d;
    d.BytesPerSector = 512;
    EXPECT_FALSE(x.GetDriveInfo(&d, bad, 0)) << at;
  }
  // A drive that knows its size keeps it; a backup superblock sets no free size.
  TDriveInfo d;
  d.BytesPerSector = 512;
  d.SectorsCount = 77;
  d.XFSInfo.SuperBlockSector = 1048576;
  ASSERT_TRUE(x.GetDriveInfo(&d, Superblock(), 0));
  EXPECT_EQ(d.SectorsCount, 77);
  EXPECT_EQ(d.aFreeSize, -1);
}

TEST(XFSGeometry, BlockAndInodeNumbersToSectors) {
  TDriveInfo d = Geometry();
  d.XFSInfo.AGSize = 60000;
  int64_t s = 0;
  ASSERT_TRUE(TXFS::BlockNumberToSectorNumber(&d, 0x10005, s));
  EXPECT_EQ(s, 480040);
  d.XFSInfo.TotalBlockCount = 60005;
  EXPECT_FALSE(TXFS::BlockNumberToSectorNumber(&d, 0x10005, s));
  d = Geometry();
  uint32_t group = 0;
  int64_t rel = 0;
  int32_t count = 0, offset = 0;
  ASSERT_TRUE(TXFS::InodeNumberToSectorNumber(&d, 17, group, rel, s, count, offset));
  EXPECT_EQ(group, 0u);
  EXPECT_EQ(s, 8);
  EXPECT_EQ(offset, 256);
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(TXFS::InodeNumberToSectorNumber(&d, int64_t{4} << 20, group, rel, s, count, offset));
  // Counts from a damaged superblock: positions past any byte offset are refused, not wrapped.
  d.XFSInfo.TotalBlockCount = INT64_MAX;
  d.XFSInfo.AGSize = 0xFFFFFFFF;
  d.XFSInfo.AGCount = 0xFFFFFFFF;
  EXPECT_FALSE(TXFS::InodeNumberToSectorNumber(&d, int64_t{0xFFFFFFF0} << 20, group, rel, s, count, offset));
  EXPECT_FALSE(TXFS::BlockNumberToSectorNumber(&d, int64_t{0x7FFFFFFFFF} << 16, s));
}

std::vector<uint8_t> InodeCore(int version, uint16_t mode, uint64_t size, uint8_t format) {
  std::vector<uint8_t> b(256);
  PutBE(b, 0, 0x494E, 2);
  PutBE(b, 2, mode, 2);
  b[4] = static_cast<uint8_t>(version);
  b[5] = format;
  PutBE(b, 40, 1000000000, 4);
  PutBE(b, 44, 500000000, 4);
  PutBE(b, 48, 1000, 4);
  PutBE(b, 56, size, 8);
  PutBE(b, 144, 2000, 4);
  PutBE(b, 152, 0x1234, 8);
  return b;
}

TEST(XFSInode, CoresOfBothVersions) {
  struct Case {
    int version;
    uint16_t mode;
    TXFS::TFileType type;
    int64_t forkAt, inodeNumber;
    TDateTime created;
  } cases[] = {
      {2, 0x81A4, TXFS::ftRegularFile, 100, 0, UnixToDateTime(1000)},
      {3, 0x41ED, TXFS::ftDirectory, 176, 0x1234, UnixToDateTime(2000)},
      {3, 0xA1FF, TXFS::ftSymbolicLink, 176, 0x1234, UnixToDateTime(2000)},
      {2, 0x0000, TXFS::ftUnknown, 100, 0, UnixToDateTime(1000)},
  };
  for (const auto& c : cases) {
    const auto b = InodeCore(c.version, c.mode, 5000, 2);
    TXFS::TInodeCore core;
    int64_t pos = 0;
    ASSERT_TRUE(TXFS::ParseInodeCore(b, pos, boBigEndian, core)) << c.version;
    EXPECT_EQ(pos, c.forkAt);
    EXPECT_EQ(core.FileType, c.type);
    EXPECT_EQ(core.Size, 5000);
    EXPECT_EQ(core.InodeNumber, c.inodeNumber);
    EXPECT_NEAR(core.dtCreated, c.created, 1e-9);
    // 2001-09-09 01:46:40.500 UTC
    EXPECT_NEAR(core.dtModified, EncodeDateTime(2001, 9, 9, 1, 46, 40, 500), 1e-9);
    EXPECT_EQ(core.dtAccessed, 0);
  }
  auto b = InodeCore(2, 0x81A4, 1, 2);
  b[0] = 0;
  TXFS::TInodeCore core;
  int64_t pos = 0;
  EXPECT_FALSE(TXFS::ParseInodeCore(b, pos, boBigEndian, core));
  EXPECT_FALSE(TXFS::ParseInodeCore(TBytesView(InodeCore(2, 0x81A4, 1, 2).data(), 82), pos, boBigEndian, core));
}

// A core with the big-timestamp flag (mkfs.xfs's default) keeps each time
// as one 64-bit count of nanoseconds from 1901-12-13 20:45:52 UTC, which
// reaches past 2038; without the flag, signed seconds and nanoseconds.
TEST(XFSInode, BigTimestampsAndSignedSeconds) {
  constexpr uint64_t kEpochShift = uint64_t{1} << 31;
  constexpr uint64_t kNs = 1000000000;
  struct Case {
    const char* what;
    bool big;
    uint64_t mtime;  // the field as stored, 8 bytes
    TDateTime want;
  } cases[] = {
      {"2021-06-01 12:00:00.250", true, (1622548800 + kEpochShift) * kNs + 250000000,
       EncodeDateTime(2021, 6, 1, 12, 0, 0, 250)},
      {"2040-01-01", true, (2208988800 + kEpochShift) * kNs, EncodeDateTime(2040, 1, 1, 0, 0, 0, 0)},
      {"1960-01-01", true, (kEpochShift - 315619200) * kNs, EncodeDateTime(1960, 1, 1, 0, 0, 0, 0)},
      {"old form, 1969-12-31 23:59:59", false, uint64_t{0xFFFFFFFF} << 32,
       EncodeDateTime(1969, 12, 31, 23, 59, 59, 0)},
      {"old form, 2021-06-01 12:00:00.250", false, (uint64_t{1622548800} << 32) | 250000000,
       EncodeDateTime(2021, 6, 1, 12, 0, 0, 250)},
  };
  for (const Case& c : cases) {
    auto b = InodeCore(3, 0x81A4, 10, 2);
    PutBE(b, 120, c.big ? 8 : 0, 8);
    PutBE(b, 40, c.mtime, 8);
    PutBE(b, 144, c.mtime, 8);
    TXFS::TInodeCore core;
    int64_t pos = 0;
    ASSERT_TRUE(TXFS::ParseInodeCore(b, pos, boBigEndian, core)) << c.what;
    EXPECT_NEAR(core.dtModified, c.want, 1e-9) << c.what;
    EXPECT_NEAR(core.dtCreated, c.want, 1e-9) << c.what;
    EXPECT_EQ(core.dtAccessed, 0) << c.what;
  }
}

TEST(XFSExtents, RecordsHolesAndStops) {
  const TDriveInfo d = Geometry();
  const int64_t b1 = 0x10005, b2 = 0x20009;
  struct Case {
    const char* what;
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> records;  // offset, block, count
    int64_t count;
    bool holes;
    std::vector<std::pair<int64_t, int64_t>> want;
  } cases[] = {
      {"leaf fills holes", {{0, b1, 4}, {10, b2, 2}}, 2, true, {{b1, 4}, {0, 6}, {b2, 2}}},
      {"extents fork without holes", {{0, b1, 4}, {10, b2, 2}}, 2, false, {{b1, 4}, {b2, 2}}},
      {"count 0 ends", {{0, b1, 4}, {4, b2, 0}, {6, b2, 2}}, 3, false, {{b1, 4}}},
      {"unknown count", {{0, b1, 4}, {4, b2, 2}}, 0, false, {{b1, 4}, {b2, 2}}},
      {"unknown count, offset 200 first", {{200, b1, 4}}, 0, false, {}},
      {"unknown count, block past the end", {{0, int64_t{5} << 16, 4}}, 0, false, {}},
      {"count beyond the buffer", {{0, b1, 4}}, 1000, false, {{b1, 4}}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(16 * c.records.size());
    for (size_t i = 0; i < c.records.size(); ++i)
      PutExtent(buf, 16 * i, std::get<0>(c.records[i]), std::get<1>(c.records[i]), std::get<2>(c.records[i]));
    TXFS::TExtents got;
    TXFS::ReadExtentRecords(&d, buf, c.holes, got, c.count, 0);
    std::vector<std::pair<int64_t, int64_t>> g;
    for (const auto& e : got) g.push_back({e.Block, e.Count});
    EXPECT_EQ(g, c.want) << c.what;
  }
  // The unwritten flag survives.
  std::vector<uint8_t> buf(16);
  PutExtent(buf, 0, 0, b1, 3, true);
  TXFS::TExtents got;
  TXFS::ReadExtentRecords(&d, buf, true, got, 1, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Unwritten);
}

TEST(XFSExtents, BtreeRootPointersSitAfterRoomForEveryKey) {
  // A 256-byte version-2 inode's fork is 156 bytes: pointers at +76.
  std::vector<uint8_t> fork(156);
  PutBE(fork, 0, 1, 2);
  PutBE(fork, 2, 2, 2);
  PutBE(fork, 76, 0x111, 8);
  PutBE(fork, 84, 0x222, 8);
  std::vector<int64_t> ptrs;
  TXFS::ReadBtreePointers(fork, 4, 152, ptrs, 2);
  EXPECT_EQ(ptrs, (std::vector<int64_t>{0x111, 0x222}));
  // A record count larger than the root can hold reads no neighbour's bytes.
  ptrs.clear();
  TXFS::ReadBtreePointers(fork, 4, 152, ptrs, 60000);
  EXPECT_EQ(ptrs.size(), 2u);
}

std::vector<uint8_t> ShortForm(const std::vector<std::tuple<std::string, uint8_t, uint32_t>>& entries, bool type) {
  std::vector<uint8_t> b{static_cast<uint8_t>(entries.size()), 0, 0, 0, 0, 128};
  for (const auto& [name, t, ino] : entries) {
    b.push_back(static_cast<uint8_t>(name.size()));
    b.push_back(0);
    b.push_back(0x30);
    b.insert(b.end(), name.begin(), name.end());
    if (type) b.push_back(t);
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(ino >> (8 * i)));
  }
  return b;
}

TEST(XFSDirectory, ShortFormTypesFromNamesOrTypeBytes) {
  struct Case {
    const char* what;
    bool typeByte;
    std::vector<std::tuple<std::string, uint8_t, uint32_t>> entries;
    std::vector<std::tuple<std::string, TXFS::TFileType, int64_t>> want;
  } cases[] = {
      {"names",
       false,
       {{"notes.txt", 0, 131}, {"photos", 0, 132}, {"a.jpeg", 0, 133}},
       {{"notes.txt", TXFS::ftRegularFile, 131}, {"photos", TXFS::ftDirectory, 132}, {"a.jpeg", TXFS::ftDirectory, 133}}},
      {"type bytes",
       true,
       {{"a.jpeg", 1, 133}, {"link", 7, 134}, {"sub", 2, 135}},
       {{"a.jpeg", TXFS::ftRegularFile, 133}, {"sub", TXFS::ftDirectory, 135}}},
  };
  for (const auto& c : cases) {
    auto b = ShortForm(c.entries, c.typeByte);
    TXFS::TFileEntries got;
    TXFS::ParseShortFormDirectory(b, 0, got, c.typeByte);
    std::vector<std::tuple<std::string, TXFS::TFileType, int64_t>> g;
    for (const auto& e : got) g.push_back({e.FileName, e.FileType, e.Inode});
    EXPECT_EQ(g, c.want) << c.what;
    // Cut short anywhere: no entry past the cut, no read past it.
    for (size_t cut = 0; cut < b.size(); ++cut) {
      TXFS::TFileEntries part;
      TXFS::ParseShortFormDirectory(TBytesView(b.data(), cut), 0, part, c.typeByte);
      EXPECT_LE(part.size(), got.size());
    }
  }
}

// A data block (XD2D) holding `body` after its 16-byte header.
std::vector<uint8_t> DataBlock(const std::vector<uint8_t>& body, size_t size = 4096) {
  std::vector<uint8_t> b(size);
  PutBE(b, 0, 0x58443244, 4);
  std::copy(body.begin(), body.end(), b.begin() + 16);
  return b;
}
// A live entry: inode, length, name, (type), tag; padded to 8.
std::vector<uint8_t> Entry(uint64_t ino, const std::string& name, int type = -1) {
  std::vector<uint8_t> e(8);
  PutBE(e, 0, ino, 8);
  e.push_back(static_cast<uint8_t>(name.size()));
  e.insert(e.end(), name.begin(), name.end());
  if (type >= 0) e.push_back(static_cast<uint8_t>(type));
  e.push_back(0);
  e.push_back(0);
  e.resize((e.size() + 7) / 8 * 8);
  return e;
}
std::vector<uint8_t> Free(std::vector<uint8_t> oldEntry, size_t length) {
  oldEntry.resize(std::max(oldEntry.size(), length));
  PutBE(oldEntry, 0, 0xFFFF, 2);
  PutBE(oldEntry, 2, length, 2);
  return oldEntry;
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

TEST(XFSDirectory, DataBlockEntriesAndTheirFreeSpace) {
  AnalyseRunning = true;  // the parsers stop when an analysis is cancelled
  const TDriveInfo d = Geometry();
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    std::vector<std::tuple<std::string, bool, int64_t>> want;  // name, deleted, inode
  };
  auto following = [](uint8_t next) {
    auto f = Free(Entry(0x1234, "IMG_0001.JPG"), 24);
    return Cat({f, std::vector<uint8_t>{next}});
  };
  auto suspicious = Entry(0x0001000000000055ull, "top.txt");
  Case cases[] = {
      {"free region with an old entry",
       Cat({Free(Entry(0x0000000100001234ull, "IMG_0001.JPG"), 48), Entry(300, "live.txt")}),
       {{"IMG_0001.JPG", true, 0x1234}, {"live.txt", false, 300}}},
      {"deleted followed by 0x41", following(0x41), {}},
      {"deleted followed by 0x00", following(0x00), {{"IMG_0001.JPG", true, 0x1234}}},
      {"deleted followed by 0xFF", following(0xFF), {{"IMG_0001.JPG", true, 0x1234}}},
      {"colon in a live name", Entry(300, "a:b.txt"), {{"a:b.txt", false, 300}}},
      {"colon in a deleted name", Free(Entry(300, "a:b.txt"), 24), {}},
      {"live entry with top bits", suspicious, {{"top.txt", false, 0x0001000000000055ll}}},
      {"the same inside a free region", {}, {{"x.txt", true, 300}}},
      {"zero byte in the name", Free(Entry(77, std::string("abc\0\0\0\0\0\0\0\0\0", 12)), 32), {{"abc", true, 77}}},
      {"dot entries name the folder only", Cat({Entry(128, "."), Entry(64, ".."), Entry(301, "f.dat")}),
       {{"f.dat", false, 301}}},
  };
  // The free region that covers the entry with top bits: its length spans both.
  cases[7].body = Cat({Free(Entry(300, "x.txt"), 16), suspicious});
  PutBE(cases[7].body, 2, 16 + suspicious.size(), 2);
  for (const auto& c : cases) {
    const auto b = DataBlock(c.body);
    TXFS::TFileEntries got;
    int64_t dot = 0;
    TXFS::ParseDataBlock(&d, b, got, dot, 16);
    std::vector<std::tuple<std::string, bool, int64_t>> g;
    for (const auto& e : got) g.push_back({e.FileName, e.Deleted, e.Inode});
    EXPECT_EQ(g, c.want) << c.what;
  }
  // "." gives the folder's inode.
  TXFS::TFileEntries got;
  int64_t dot = 0;
  TXFS::ParseDataBlock(&d, DataBlock(Cat({Entry(4242, "."), Entry(64, "..")})), got, dot, 16);
  EXPECT_EQ(dot, 4242);
  // A free region of length 0 or pointing backwards cannot stall the walk.
  auto stuck = DataBlock(Cat({Free(Entry(5, "a.txt"), 16), Entry(6, "b.txt")}));
  PutBE(stuck, 16 + 2, 0, 2);
  got.clear();
  TXFS::ParseDataBlock(&d, stuck, got, dot, 16);
  EXPECT_EQ(got.size(), 2u);
}

TEST(XFSDirectory, SingleBlockDirectoryStopsBeforeItsLeafEntries) {
  AnalyseRunning = true;  // the parsers stop when an analysis is cancelled
  TDriveInfo d = Geometry();
  // An entry placed right before the 5 leaf entries and the tail is not read.
  std::vector<uint8_t> b(4096);
  PutBE(b, 0, 0x58443242, 4);
  const auto live = Entry(300, "live.txt");
  std::copy(live.begin(), live.end(), b.begin() + 16);
  const auto late = Entry(301, "late.txt");
  std::copy(late.begin(), late.end(), b.begin() + 4096 - 56);
  PutBE(b, 4096 - 8, 5, 4);
  for (int i = 0; i < 5; ++i) PutBE(b, 4096 - 48 + 8 * i, 0xABCD0000 + i, 8);
  TXFS::TFileEntries got;
  int64_t dot = 0;
  TXFS::ParseBlockDirectory(&d, b, got, dot, 16);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].FileName, "live.txt");
  // With 16-KiB directory blocks the tail is at the end of the 16 KiB.
  d.XFSInfo.DirectoryBlocks = 4;
  std::vector<uint8_t> big(16384);
  std::copy(b.begin(), b.begin() + 4096 - 56, big.begin());
  PutBE(big, 16384 - 8, 5, 4);
  got.clear();
  TXFS::ParseBlockDirectory(&d, big, got, dot, 16);
  EXPECT_EQ(got.size(), 1u);
}

// Log records as the kernel writes them: a header block (two with an iclog
// of 64 KiB), the data in 512-byte blocks whose first words are stamped
// with the cycle and kept in the header's cycle words.
std::vector<uint8_t> LogRecord(std::vector<uint8_t> data, bool littleEndian, uint32_t iclogSize, int ops) {
  data.resize((data.size() + 511) / 512 * 512);
  const size_t blocks = data.size() / 512;
  const size_t headers = iclogSize > 32768 ? (iclogSize + 32767) / 32768 : 1;
  std::vector<uint8_t> h(headers * 512);
  PutBE(h, 0, 0xFEEDBABE, 4);
  PutBE(h, 4, 1, 4);
  PutBE(h, 8, 2, 4);
  PutBE(h, 12, data.size(), 4);
  PutBE(h, 16, 1ull << 32, 8);
  PutBE(h, 24, 1ull << 32, 8);
  PutBE(h, 40, ops, 4);
  PutBE(h, 300, littleEndian ? 1 : 2, 4);
  PutBE(h, 320, iclogSize, 4);
  for (size_t j = 1; j < headers; ++j) PutBE(h, j * 512, 1, 4);
  for (size_t i = 0; i < blocks; ++i) {
    const size_t j = i / 64, k = i % 64;
    const size_t at = j == 0 ? 44 + 4 * k : j * 512 + 4 + 4 * k;
    EXPECT_LT(j, headers);
    std::copy_n(data.begin() + i * 512, 4, h.begin() + at);
    PutBE(data, i * 512, 1, 4);
  }
  h.insert(h.end(), data.begin(), data.end());
  return h;
}
// One operation: header (transaction, length, client, flags) and its region.
void Op(std::vector<uint8_t>& out, const std::vector<uint8_t>& region, uint32_t transaction = 0x1234,
        uint8_t flags = 0) {
  std::vector<uint8_t> h(12);
  PutBE(h, 0, transaction, 4);
  PutBE(h, 4, region.size(), 4);
  h[8] = 0x69;
  h[9] = flags;
  out.insert(out.end(), h.begin(), h.end());
  out.insert(out.end(), region.begin(), region.end());
}

// /many's folder block with its entry file_7.txt renamed gone_7.txt and
// pointed at inode (empty when the name is not found).
std::vector<uint8_t> GoneSevenBlock(const std::string& img, uint64_t inode) {
  const int64_t block = FirstNumber(XfsDb(img, {"path /many", "bmap"}), "startblock ");
  auto dir = ReadAt(img, ByteOf(img, "fsblock " + std::to_string(block)), 4096);
  const std::string name = "file_7.txt";
  const size_t at = static_cast<size_t>(std::search(dir.begin(), dir.end(), name.begin(), name.end()) - dir.begin());
  if (at >= dir.size() || at < 9) return {};
  std::memcpy(dir.data() + at, "gone", 4);
  PutBE(dir, at - 9, inode, 8);
  return dir;
}

TEST_F(XFSTest, LogRecordsGiveOldDirectoryContentsAsDeleted) {
  const std::string img = Copy(Image("v5"));
  const std::string sb = XfsDb(img, {"sb 0", "print logstart"});
  const int64_t logAt = ByteOf(img, "fsblock " + std::to_string(FirstNumber(sb, "logstart = ")));
  const int64_t many = DbInode(img, "", "many"), docs = DbInode(img, "", "docs");
  const int64_t report = DbInode(img, "docs", "report.pdf");

  // Record 1, big-endian: a buffer item with an old copy of /many's block in
  // which file_7.txt was called gone_7.txt, on an inode that is no more.
  const auto dir = GoneSevenBlock(img, 0x7FFFFF);
  ASSERT_FALSE(dir.empty());
  std::vector<uint8_t> item(24);
  PutBE(item, 0, 0x123C, 2);
  PutBE(item, 2, 2, 2);
  std::vector<uint8_t> data1;
  Op(data1, item);
  Op(data1, dir);
  const auto rec1 = LogRecord(data1, false, 32768, 2);

  // Record 2, little-endian and longer than 64 blocks: an item of another
  // kind fills the first 70 blocks, then an inode item of /docs as a
  // short-form folder naming old_note.txt; its fork begins block 70, whose
  // stamped word only the extended header keeps.
  // Another transaction: the two records' items are no one transaction.
  const uint32_t second = 0x1235;
  std::vector<uint8_t> data2;
  // A buffer item whose block is no directory: the reader passes over it.
  std::vector<uint8_t> padItem(24);
  PutLE(padItem, 0, 0x123C, 2);
  PutLE(padItem, 2, 2, 2);
  Op(data2, padItem, second);
  Op(data2, std::vector<uint8_t>(35840 - 12 - 24 - 12 - 56 - 12 - 176 - 12 - 12, 0x11), second);
  std::vector<uint8_t> ilf(56);
  PutLE(ilf, 0, 0x123B, 2);
  PutLE(ilf, 2, 3, 2);
  PutLE(ilf, 4, 0x3, 4);
  PutLE(ilf, 16, docs, 8);
  Op(data2, ilf, second);
  std::vector<uint8_t> core(176);
  PutLE(core, 0, 0x494E, 2);
  PutLE(core, 2, 0x41ED, 2);
  core[4] = 3;
  core[5] = 1;
  Op(data2, core, second);
  ASSERT_EQ(data2.size() + 12, 35840u);
  Op(data2, ShortForm({{"old_note.txt", 1, 0x7FFFFE}, {"report.pdf", 1, static_cast<uint32_t>(report)}}, true),
     second);
  const auto rec2 = LogRecord(data2, true, 65536, 5);
  std::vector<uint8_t> log = rec1;
  log.insert(log.end(), rec2.begin(), rec2.end());
  log.resize(log.size() + 512);  // no record after these two
  WriteAt(img, logAt, log);

  const std::string dump = testkit::Capture("xfs_logprint " + testkit::ShellQuote(img) + " 2>&1");
  EXPECT_NE(dump.find("BUF"), std::string::npos) << dump.substr(0, 4000);
  EXPECT_NE(dump.find("INODE"), std::string::npos) << dump.substr(0, 4000);

  const int32_t n = Analyse(img);
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  const auto listing = Listing(n, false);
  ASSERT_TRUE(listing.count("many/gone_7.txt"));
  EXPECT_TRUE(listing.at("many/gone_7.txt").deleted);
  ASSERT_TRUE(listing.count("docs/old_note.txt"));
  EXPECT_TRUE(listing.at("docs/old_note.txt").deleted);
  for (const char* live : {"many/file_7.txt", "many/file_1.txt", "docs/report.pdf", "docs/deep"}) {
    ASSERT_TRUE(listing.count(live)) << live;
    EXPECT_FALSE(listing.at(live).deleted) << live;
  }
  int reports = 0;
  for (const TFile& f : files.List) reports += f.FileInfo.strName == "report.pdf";
  EXPECT_EQ(reports, 1);
  (void)many;
}

// A checkpoint runs over several records: the log cuts an item between
// them, even a region in two (continued, then "was continued"). A removed
// file whose only mapped copy is such an item comes back whole from it: the
// name from a logged folder block, the size and the map from its inode.
TEST_F(XFSTest, AnInodeItemSplitOverTwoRecordsMapsARemovedFile) {
  const std::string img = Copy(Image("v5"));
  const std::string sb = XfsDb(img, {"sb 0", "print logstart rootino"});
  const int64_t logAt = ByteOf(img, "fsblock " + std::to_string(FirstNumber(sb, "logstart = ")));
  const int64_t root = FirstNumber(sb, "rootino = ");
  // A free inode of the root's chunk: the volume records nothing of it.
  int64_t freed = 0;
  for (int64_t i = root + 63; i > root && freed == 0; --i)
    if (FirstNumber(XfsDb(img, {"inode " + std::to_string(i), "print core.mode"}), "core.mode = ") == 0) freed = i;
  ASSERT_GT(freed, 0);
  // Its map: free blocks of group 0 that get the bytes of docs/report.pdf.
  // Blocks a live file holds would be that file's, never the removed one's.
  const std::string bmap = XfsDb(img, {"path /docs/report.pdf", "bmap"});
  ASSERT_EQ(bmap.find("startblock", bmap.find("startblock") + 1), std::string::npos) << "one extent: " << bmap;
  const int64_t held = FirstNumber(bmap, "startblock "), count = FirstNumber(bmap, "count ");
  int64_t start = -1;
  {
    std::istringstream in(XfsDb(img, {"freesp -d"}));
    std::string line;
    int64_t agno = 0, agbno = 0, len = 0;
    while (start < 0 && std::getline(in, line))
      if (std::istringstream(line) >> agno >> agbno >> len && agno == 0 && len >= count) start = agbno;
  }
  ASSERT_GT(start, 0);
  WriteAt(img, ByteOf(img, "fsblock " + std::to_string(start)),
          ReadAt(img, ByteOf(img, "fsblock " + std::to_string(held)), static_cast<size_t>(count * 4096)));

  // /many's folder block with file_7.txt renamed gone_7.txt on that inode.
  const auto dir = GoneSevenBlock(img, static_cast<uint64_t>(freed));
  ASSERT_FALSE(dir.empty());
  std::vector<uint8_t> buf(24);
  PutLE(buf, 0, 0x123C, 2);
  PutLE(buf, 2, 2, 2);
  std::vector<uint8_t> ilf(56);
  PutLE(ilf, 0, 0x123B, 2);
  PutLE(ilf, 2, 3, 2);
  PutLE(ilf, 4, 0x1 | 0x4, 4);  // the core and the extent records
  PutLE(ilf, 16, static_cast<uint64_t>(freed), 8);
  std::vector<uint8_t> core(176);
  PutLE(core, 0, 0x494E, 2);
  PutLE(core, 2, 0x81A4, 2);
  core[4] = 3;
  core[5] = 2;  // extents
  const int64_t size = 4096 + 77;
  PutLE(core, 56, static_cast<uint64_t>(size), 8);
  PutLE(core, 76, 1, 4);
  std::vector<uint8_t> extent(16);
  PutBE(extent, 8, (static_cast<uint64_t>(start) << 21) | static_cast<uint64_t>(count), 8);
  const uint32_t tid = 0x4321;
  constexpr uint8_t kContinued = 0x04, kWasContinued = 0x08, kCommit = 0x02;
  std::vector<uint8_t> data1, data2;
  Op(data1, buf, tid);
  Op(data1, dir, tid);
  Op(data1, ilf, tid);
  Op(data1, std::vector<uint8_t>(core.begin(), core.begin() + 100), tid, kContinued);
  Op(data2, std::vector<uint8_t>(core.begin() + 100, core.end()), tid, kWasContinued);
  Op(data2, extent, tid);
  Op(data2, {}, tid, kCommit);
  std::vector<uint8_t> log = LogRecord(data1, true, 32768, 4);
  const auto rec2 = LogRecord(data2, true, 32768, 3);
  log.insert(log.end(), rec2.begin(), rec2.end());
  log.resize(log.size() + 512);
  WriteAt(img, logAt, log);

  const int32_t n = Analyse(img);
  const auto listing = Listing(n, false);
  ASSERT_TRUE(listing.count("many/gone_7.txt"));
  const auto& gone = listing.at("many/gone_7.txt");
  EXPECT_TRUE(gone.deleted);
  EXPECT_EQ(files.List[gone.index].FileInfo.aSize, size);
  const auto report = ReadAll(listing.at("docs/report.pdf").index);
  ASSERT_GE(static_cast<int64_t>(report.size()), size) << "the map's blocks hold report.pdf";
  const auto got = ReadAll(gone.index);
  EXPECT_EQ(got, std::vector<uint8_t>(report.begin(), report.begin() + size));
}

TEST_F(XFSTest, SuperblockCopyPlacesTheVolumeItsGroupsEarlier) {
  // Sector 4 of the parent holds a superblock; sector 5 the free-space
  // header of the same group.
  const std::string img = testkit::TempDir("xfs") + "/parent.img";
  struct Case {
    uint32_t group;
    int64_t first, superSector;
    bool copy;
  } cases[] = {{2, 4 - 1048576, 1048576, true}, {0, 4, 0, false}, {9, 4, 0, false}};
  for (const auto& c : cases) {
    std::vector<uint8_t> b(8192);
    PutBE(b, 5 * 512, 0x58414746, 4);
    PutBE(b, 5 * 512 + 8, c.group, 4);
    testkit::WriteFile(img, b.data(), b.size());
    const int32_t parent = AddVolumeImage(img);
    TDriveInfo d = Geometry();
    bool copy = !c.copy;
    xfs.GetFirstSectorFromSuperBlock(drives.Get(parent), &d, 4, copy);
    EXPECT_EQ(d.FirstSector, c.first) << c.group;
    EXPECT_EQ(d.XFSInfo.SuperBlockSector, c.superSector) << c.group;
    EXPECT_EQ(copy, c.copy) << c.group;
  }
}

TEST_F(XFSTest, ExternalLogOrBrokenRecordsEndThePassQuietly) {
  const std::string img = Copy(Image("v4"));
  const int32_t n = Analyse(img);
  const auto before = files.Count();
  PDriveInfo d = drives.Get(n);
  xfs.DoBeforeAnalyse(d);
  d->XFSInfo.JournalBlock = 0;
  xfs.AnalyseLog(n, true);
  EXPECT_EQ(files.Count(), before);
  // A log whose length is 2^32 blocks of 64 KiB or more is still bounded by the device.
  d->XFSInfo.JournalBlock = 8;
  d->XFSInfo.JournalSize = 0xFFFFFFFF;
  std::vector<double> progress;
  OnAnalyseProgressChanged = [&](double v) { progress.push_back(v); };
  xfs.AnalyseLog(n, true);
  OnAnalyseProgressChanged = nullptr;
  xfs.DoAfterAnalyse(d);
  EXPECT_EQ(files.Count(), before);
}

TEST_F(XFSTest, GetFilesListsTheTreeOrOnlyTheRoot) {
  const std::string img = Image("v4");
  const int32_t n = Analyse(img);
  int64_t live = 0;
  for (const auto& [path, l] : Listing(n, false)) live += !l.deleted;
  TFileArray all, root;
  int calls = 0;
  xfs.GetFiles(drives.Get(n), all, false, [&](PDriveInfo, const TFileArray& a, bool&) { calls += static_cast<int>(a.size()); });
  EXPECT_EQ(static_cast<int64_t>(all.size()), live);
  EXPECT_EQ(calls, static_cast<int>(all.size()));
  xfs.GetFiles(drives.Get(n), root, true, nullptr);
  std::set<std::string> names;
  for (const TFile& f : root) {
    EXPECT_EQ(f.ParentCluster, FC_ROOT) << f.FileInfo.strName;
    names.insert(f.FileInfo.strName);
  }
  EXPECT_EQ(names, (std::set<std::string>{"big.bin", "docs", "empty.dat", "huge", "many", "photo.jpg", "readme.txt",
                                          "sparse.img", "to_delete.jpg", "Ünïcödé"}));
}

TEST_F(XFSTest, CancellingTheWalkLeavesTheAnalysisPartial) {
  const std::string img = Image("v4");
  int added = 0;
  files.OnCanBeAdded = [&](const TFileInfo&) {
    if (++added == 5) AnalyseRunning = false;
    return true;
  };
  std::vector<double> progress;
  OnAnalyseProgressChanged = [&](double v) { progress.push_back(v); };
  const int32_t n = Analyse(img);
  OnAnalyseProgressChanged = nullptr;
  files.OnCanBeAdded = nullptr;
  AnalyseRunning = true;
  EXPECT_EQ(drives.Get(n)->Analysed, aiPartial);
  EXPECT_LT(added, 10);
  for (double v : progress) EXPECT_LT(v, 1.0);
}

}  // namespace

}  // namespace qmt_xfs_test
