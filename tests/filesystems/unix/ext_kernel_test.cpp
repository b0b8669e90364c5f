// The ext reader on volumes whose files the Linux kernel wrote through a
// loop mount, checked against sleuthkit's fls and icat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_ext_kernel_test {

namespace fs = std::filesystem;

namespace {

std::string KernelImage(const std::string& kind) {
  return testkit::Fixture("ext/kernel_" + kind + ".img",
                          "bash " + testkit::SourcePath("tests/fixtures/make_ext_kernel.sh") + " \"$OUT\" " + kind);
}

// fls's listing: path -> deleted.
std::map<std::string, bool> FlsListing(const std::string& img) {
  std::istringstream in(testkit::Capture("fls -r -p " + testkit::ShellQuote(img)));
  std::map<std::string, bool> out;
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos || line.rfind("V/V", 0) == 0) continue;
    const std::string path = line.substr(tab + 1);
    if (path.rfind("$OrphanFiles", 0) == 0) continue;
    const bool deleted = line.find(" * ") != std::string::npos;
    auto [it, added] = out.emplace(path, deleted);
    if (!added) it->second = it->second && deleted;
  }
  return out;
}

uint32_t InodeOf(const std::string& img, const std::string& path) {
  const std::string out = testkit::Capture("ifind -n " + testkit::ShellQuote(path) + " " + testkit::ShellQuote(img));
  if (const auto n = std::strtoul(out.c_str(), nullptr, 10)) return static_cast<uint32_t>(n);
  // The Sleuth Kit reads no volume of clusters (bigalloc); debugfs does.
  const std::string stat =
      testkit::Capture("debugfs -R " + testkit::ShellQuote("stat /" + path) + " " + testkit::ShellQuote(img) + " 2>/dev/null");
  const auto at = stat.find("Inode:");
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(stat.c_str() + at + 6, nullptr, 10));
}

class ExtKernelTest : public testkit::EngineTest {
 protected:
  int32_t Analyse(const std::string& img) {
    const int32_t n = AddVolumeImage(img);
    std::vector<uint8_t> boot(4096);
    PDriveInfo d = drives.Get(n);
    general.ReadSectors(d, 0, 8, boot.data());
    d->FileSystem = extx.GetFileSystem(boot, 1024);
    extx.AnalyseSystem(n);
    EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
    return n;
  }

  std::string ReadSha(int32_t index, int64_t start = 0, int64_t size = -1) {
    const TFile& f = files.List[index];
    std::vector<uint8_t> data;
    extx.GetFileData(drives.Get(f.FileInfo.aDriveNumber), data, f, start, size < 0 ? f.FileInfo.aSize : size, 0);
    return testkit::Sha256(data.data(), data.size());
  }

  TExtX& extx = services.extx();
};

// The kernel merges a removed entry into the record before it; the stale
// records left in that slack may end a few bytes short of the block's end.
// Here the third-to-last record of /d's first block takes the block's rest,
// and the last record's name is stretched to end 4 bytes before the end.
TEST_F(ExtKernelTest, StaleSlackEndingShortOfTheBlockKeepsEveryLiveName) {
  const std::string img = testkit::TempDir("slack") + "/slack.img";
  fs::copy_file(KernelImage("dir300"), img);
  constexpr int64_t kBlock = 1024;
  const int64_t blk = std::stoll(testkit::Capture("debugfs -R 'blocks /d' " + testkit::ShellQuote(img) + " 2>/dev/null"));
  std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
  std::vector<uint8_t> b(kBlock);
  f.seekg(blk * kBlock);
  f.read(reinterpret_cast<char*>(b.data()), kBlock);
  std::vector<int64_t> recs;
  for (int64_t p = 0; p < kBlock;) {
    recs.push_back(p);
    uint16_t len = 0;
    std::memcpy(&len, &b[p + 4], 2);
    ASSERT_GT(len, 0);
    p += len;
  }
  ASSERT_GE(recs.size(), 5u);
  const int64_t third = recs[recs.size() - 3], last = recs.back();
  const uint16_t rest = static_cast<uint16_t>(kBlock - third);
  std::memcpy(&b[third + 4], &rest, 2);
  const int64_t nameLen = kBlock - 4 - (last + 8);
  ASSERT_EQ(nameLen % 4, 0);
  b[last + 6] = static_cast<uint8_t>(nameLen);
  std::memset(&b[last + 8], 'x', nameLen);
  f.seekp(blk * kBlock);
  f.write(reinterpret_cast<const char*>(b.data()), kBlock);
  f.close();

  const int32_t n = Analyse(img);
  const auto listing = Listing(n);
  const auto fls = FlsListing(img);
  int live = 0;
  for (const auto& [path, deleted] : fls) {
    auto it = listing.find(path);
    ASSERT_NE(it, listing.end()) << path;
    EXPECT_EQ(it->second.deleted, deleted) << path;
    if (deleted || it->second.folder) continue;
    ++live;
    // Each file holds "cN\n", N its number.
    const auto num = path.substr(path.rfind('_') + 1, path.size() - path.rfind('_') - 5);
    const std::string want = "c" + num + "\n";
    EXPECT_EQ(ReadSha(it->second.index), testkit::Sha256(want.data(), want.size())) << path;
  }
  EXPECT_EQ(live, 298);
  for (const auto& [path, l] : listing)
    if (!l.deleted) {
      EXPECT_TRUE(fls.count(path)) << path;
    }
}

// Files that end in a hole read as zeros up to their size, through the whole
// file and in pieces across the hole's start, as icat reads them.
TEST_F(ExtKernelTest, FilesEndingInAHoleReadAsZerosToTheirSize) {
  const std::string img = KernelImage("sparse");
  const int32_t n = Analyse(img);
  const auto listing = Listing(n);
  for (const char* name : {"t.bin", "u.bin", "m.bin"}) {
    auto it = listing.find(name);
    ASSERT_NE(it, listing.end()) << name;
    const std::string want =
        testkit::Capture("icat " + testkit::ShellQuote(img) + " " + std::to_string(InodeOf(img, name)) + " | sha256sum");
    EXPECT_EQ(ReadSha(it->second.index) + "  -\n", want) << name;
    EXPECT_LT(extx.GetSizeOnDisk(files.List[it->second.index]), it->second.size) << name;
  }
  // Past the last extent, a piece of zeros of the length asked for.
  const testkit::TListed& t = listing.at("t.bin");
  std::vector<uint8_t> piece;
  extx.GetFileData(drives.Get(n), piece, files.List[t.index], 4000000, 5000, 0);
  EXPECT_EQ(piece, std::vector<uint8_t>(5000, 0));
  extx.GetFileData(drives.Get(n), piece, files.List[t.index], t.size - 10, 100, 0);
  EXPECT_EQ(piece.size(), 10u);
}

// Small files and folders kept inside their inodes: i_block's 60 bytes,
// then the system.data attribute. The folder /spill's entries run on from
// i_block into the attribute.
TEST_F(ExtKernelTest, InlineFilesAndFoldersAreListedAndRead) {
  const std::string img = KernelImage("inline");
  for (const char* dir : {"/small", "/spill"}) {
    const std::string stat = testkit::Capture("debugfs -R 'stat " + std::string(dir) + "' " + testkit::ShellQuote(img) + " 2>/dev/null");
    ASSERT_NE(stat.find("Size of inline data: "), std::string::npos) << dir << " is not kept inline";
  }
  const int32_t n = Analyse(img);
  const auto listing = Listing(n);
  int count = 0;
  for (const auto& [path, deleted] : FlsListing(img)) {
    auto it = listing.find(path);
    ASSERT_NE(it, listing.end()) << path;
    EXPECT_EQ(it->second.deleted, deleted) << path;
    if (deleted || it->second.folder) continue;
    ++count;
    const std::string want = testkit::Capture("icat " + testkit::ShellQuote(img) + " " +
                                              std::to_string(files.List[it->second.index].FileInfo.FirstCluster) +
                                              " | sha256sum");
    EXPECT_EQ(ReadSha(it->second.index) + "  -\n", want) << path;
  }
  EXPECT_EQ(count, 9);
  EXPECT_TRUE(listing.count("spill/in/d.txt"));
  // A piece from inside the attribute's part of a 100-byte file.
  const TFile& f = files.List[listing.at("small/hundred.txt").index];
  std::vector<uint8_t> piece;
  extx.GetFileData(drives.Get(n), piece, f, 90, 50, 0);
  EXPECT_EQ(piece, std::vector<uint8_t>(10, 'h'));
}

// Blocks of two removed folders, one after the other, are found by the scan
// for lost folders; each name is listed, and not under the other folder:
//  - the journal holds a logged copy of /alpha's block followed by one of a
//    leaf of /beta;
//  - /gamma's later leaves follow /beta's blocks, and beta's index root
//    names only beta's own leaves.
TEST_F(ExtKernelTest, LostFolderScanKeepsEachNameUnderItsOwnFolder) {
  struct Case {
    const char* kind;
    const char* owner;  // names of the folder the run starts with
    size_t owned;
    const char* other;  // names of the folder whose blocks follow
    size_t others;
  } cases[] = {{"lostrun", "a_", 5, "beta_file_number_", 300}, {"lostgrow", "beta_file_number_", 300, "gamma_entry_", 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const int32_t n = Analyse(KernelImage(c.kind));
    std::map<std::string, std::set<int64_t>> parents;
    std::map<std::string, std::set<std::string>> names;
    for (const TFile& f : files.List) {
      const std::string& name = f.FileInfo.strName;
      if (f.FileInfo.aDriveNumber != n || f.FileInfo.blnFolder) continue;
      for (const char* prefix : {c.owner, c.other})
        if (name.rfind(prefix, 0) == 0) {
          parents[prefix].insert(f.ParentCluster);
          names[prefix].insert(name);
        }
    }
    EXPECT_EQ(names[c.owner].size(), c.owned);
    EXPECT_EQ(names[c.other].size(), c.others);
    ASSERT_EQ(parents[c.owner].size(), 1u);
    EXPECT_EQ(parents[c.other].count(*parents[c.owner].begin()), 0u) << "listed in the wrong folder";
  }
}

// A file removed from a folder that stays: the kernel wipes its name in the
// live block, and the journal's logged copy of that block (a folder's first
// block, or a leaf of a hashed folder known by its home block) gives it back
// under its own folder, with its bytes. No other name is listed deleted.
// On a volume of clusters (jbig) each removed photo's first block starts a
// cluster whose bit, not the bit of the live photo before it, tells it free.
TEST_F(ExtKernelTest, NamesRemovedFromALiveFolderComeBackFromTheJournal) {
  // jreuse: each removed name of an inode a later, also removed, file took
  // keeps its own bytes, of the file the journal shows under that name.
  for (const char* kind : {"jdel4", "jdel3", "jcamera", "jbig", "jhash", "jreuse4", "jreuse3"}) {
    SCOPED_TRACE(kind);
    const std::string dir = KernelImage(kind);
    ASSERT_FALSE(dir.empty());
    const std::string img = dir + "/v.img";
    std::map<std::string, std::string> want;  // path -> sha256
    std::ifstream sums(dir + "/deleted.txt");
    for (std::string sha, path; sums >> sha >> path;) want[path] = sha;
    ASSERT_FALSE(want.empty());
    const std::string folder = want.begin()->first.substr(0, want.begin()->first.rfind('/'));
    const int64_t folderInode = InodeOf(img, folder);
    ASSERT_GT(folderInode, 0);
    const int32_t n = Analyse(img);
    std::map<std::string, std::string> got;
    for (size_t i = 0; i < files.List.size(); ++i) {
      const TFile& f = files.List[i];
      if (f.FileInfo.aDriveNumber != n || f.FileInfo.blnFolder || !f.FileInfo.blnDeleted) continue;
      EXPECT_EQ(f.ParentCluster, folderInode) << f.FileInfo.strName << " listed in another folder";
      got[folder + "/" + f.FileInfo.strName] = ReadSha(static_cast<int32_t>(i));
    }
    EXPECT_EQ(got, want);
  }
}

// A removed file's size and map come back from the journal's copy of its
// inode; a copy that kept the size but not one extent gives the size and
// the reason the file has no data, never zeros read as its bytes.
TEST_F(ExtKernelTest, AJournalCopyWithoutAMapGivesTheSizeAndTheReason) {
  const struct {
    const char* kind;
    TDataGone why;
  } cases[] = {{"jdel4", dgNone}, {"jgone4", dgBlocksNotRecorded}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string dir = KernelImage(c.kind);
    ASSERT_FALSE(dir.empty());
    const int32_t n = Analyse(dir + "/v.img");
    const auto listing = Listing(n);
    ASSERT_TRUE(listing.count("d/f2.bin"));
    const TFileInfo& gone = files.List[listing.at("d/f2.bin").index].FileInfo;
    EXPECT_TRUE(gone.blnDeleted);
    EXPECT_EQ(gone.aSize, 30000);
    EXPECT_EQ(gone.DataGone, c.why);
    for (const char* live : {"d/f1.bin", "d/f3.bin"}) {
      ASSERT_TRUE(listing.count(live)) << live;
      EXPECT_EQ(files.List[listing.at(live).index].FileInfo.DataGone, dgNone) << live;
    }
  }
}

// A hashed folder's leaves split as it grows and keep stale copies of the
// entries they moved on: with nothing removed, nothing is listed deleted,
// and every live name once, as fls lists them.
TEST_F(ExtKernelTest, AHashedFolderWithNothingRemovedListsNoDeletedFile) {
  for (const char* kind : {"many2", "many4"}) {
    SCOPED_TRACE(kind);
    const std::string img = KernelImage(kind);
    std::set<std::string> fls;
    for (const auto& [path, deleted] : FlsListing(img))
      if (!deleted && path.rfind("m/", 0) == 0) fls.insert(path.substr(2));
    ASSERT_EQ(fls.size(), 2000u);
    const int32_t n = Analyse(img);
    const int64_t folderInode = InodeOf(img, "m");
    std::multiset<std::string> live;
    size_t deleted = 0;
    for (const TFile& f : files.List) {
      if (f.FileInfo.aDriveNumber != n || f.FileInfo.blnFolder) continue;
      if (f.FileInfo.blnDeleted) ++deleted;
      else if (f.ParentCluster == folderInode) live.insert(f.FileInfo.strName);
    }
    EXPECT_EQ(deleted, 0u);
    EXPECT_EQ(live, std::multiset<std::string>(fls.begin(), fls.end()));
  }
}

// An image copied while mounted, after fsync wrote the files' data and
// committed their metadata to the journal only (or, mounted with
// data=journal, after a commit logged their data too): the analysis reads
// the journal as the kernel replays it at mount and lists what the kernel
// lists then, live, with the same bytes; the image is not changed.
TEST_F(ExtKernelTest, TheCommittedJournalIsReadAsTheKernelReplaysIt) {
  for (const char* kind : {"replay4", "replay3", "jdata4", "jdata3"}) {
    SCOPED_TRACE(kind);
    const std::string dir = KernelImage(kind);
    ASSERT_FALSE(dir.empty());
    const std::string img = dir + "/v.img";
    std::map<std::string, std::string> want;  // path -> sha256, as the kernel lists them after its replay
    std::ifstream sums(dir + "/kernel.txt");
    for (std::string sha, path; sums >> sha >> path;) want[path] = sha;
    ASSERT_EQ(want.size(), 20u);
    const std::string before = testkit::Sha256File(img);
    const int32_t n = Analyse(img);
    std::map<int64_t, std::string> folders{{FC_ROOT, ""}};
    for (const TFile& f : files.List)
      if (f.FileInfo.aDriveNumber == n && f.FileInfo.blnFolder && !f.FileInfo.blnDeleted)
        folders[f.FileInfo.FirstCluster] = f.FileInfo.strName + "/";
    std::map<std::string, std::string> got;
    for (size_t i = 0; i < files.List.size(); ++i) {
      const TFile& f = files.List[i];
      if (f.FileInfo.aDriveNumber != n || f.FileInfo.blnFolder || f.FileInfo.blnDeleted) continue;
      if (f.FileInfo.strName == "lost+found" || !folders.count(f.ParentCluster)) continue;
      got[folders[f.ParentCluster] + f.FileInfo.strName] = ReadSha(static_cast<int32_t>(i));
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(testkit::Sha256File(img), before);
  }
}

// "sha256  path" lines of a fixture's list: path -> sha256.
std::map<std::string, std::string> Sums(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  for (std::string sha, name; in >> sha >> name;) out[name] = sha;
  return out;
}

// meta_bg scatters the group descriptors: each meta group's block lies in
// its own first group, not after the superblock with the others. Every file
// the kernel wrote is listed live with its bytes, in folders of groups of
// every meta group (fls misses some of them).
TEST_F(ExtKernelTest, MetaGroupsDescriptorsAreReadWhereEachLies) {
  const std::string dir = KernelImage("metabg");
  ASSERT_FALSE(dir.empty());
  const std::string img = dir + "/v.img";
  const auto want = Sums(dir + "/live.txt");
  ASSERT_EQ(want.size(), 40u);
  // The folders lie in more than one meta group (16 groups of 128 inodes).
  std::set<int64_t> metaGroups;
  for (const auto& [path, sha] : want) metaGroups.insert((InodeOf(img, path.substr(0, path.find('/'))) - 1) / 128 / 16);
  ASSERT_GT(metaGroups.size(), 1u);
  const int32_t n = Analyse(img);
  const auto listing = Listing(n);
  std::map<std::string, std::string> got;
  for (const auto& [path, l] : listing)
    if (!l.folder && !l.deleted && path.rfind("d", 0) == 0) got[path] = ReadSha(l.index);
  EXPECT_EQ(got, want);
}

// With flex_bg, each group's inode bitmap fills a block of its own, the
// bits past its inodes set. Once group 0's inodes are all taken, the files
// and folders of a tree have inodes of later groups: a file removed from a
// live folder and a folder removed whole come back under their own names
// and paths, with their bytes; an empty file removed is listed as such,
// with nothing said to be missing.
TEST_F(ExtKernelTest, RemovedFilesWithInodesPastGroupZeroComeBack) {
  for (const char* kind : {"full0_1k", "full0_4k"}) {
    SCOPED_TRACE(kind);
    const std::string dir = KernelImage(kind);
    ASSERT_FALSE(dir.empty());
    const auto gone = Sums(dir + "/deleted.txt");
    const auto live = Sums(dir + "/live.txt");
    ASSERT_EQ(gone.size(), 16u);
    ASSERT_EQ(live.size(), 10u);
    const int32_t n = Analyse(dir + "/v.img");
    const auto listing = Listing(n);
    std::map<std::string, std::string> gotGone, gotLive;
    for (const auto& [path, l] : listing) {
      if (l.folder || path.rfind("fill/", 0) == 0) continue;
      const TFileInfo& fi = files.List[l.index].FileInfo;
      if (l.deleted) {
        EXPECT_EQ(fi.DataGone, dgNone) << path;
        gotGone[path] = ReadSha(l.index);
      } else {
        gotLive[path] = ReadSha(l.index);
      }
    }
    EXPECT_EQ(gotGone, gone);
    EXPECT_EQ(gotLive, live);
    ASSERT_TRUE(listing.count("q"));
    EXPECT_TRUE(listing.at("q").deleted);
  }
}

// The volume filled up after files were removed: the blocks the journal's
// copies of their inodes name are another file's now. Those blocks are
// unreadable for the removed files (zeros, counted as not read), never
// their bytes; what the copies name that is still free is read, and is the
// file's own. Every live file reads whole, and the drive says how many
// removed files lie in blocks given out again.
TEST_F(ExtKernelTest, ARemovedFilesBlocksThatAnotherFileTookAreUnreadableForIt) {
  for (const char* kind : {"jtaken4", "jtaken3"}) {
    SCOPED_TRACE(kind);
    const std::string dir = KernelImage(kind);
    ASSERT_FALSE(dir.empty());
    const auto gone = Sums(dir + "/deleted.txt");
    const auto live = Sums(dir + "/live.txt");
    ASSERT_EQ(gone.size(), 4u);
    ASSERT_EQ(live.size(), 5u);
    const int32_t n = Analyse(dir + "/v.img");
    const int64_t bs = drives.Get(n)->ExtXInfo.BlockSize;
    ASSERT_GT(bs, 0);
    std::map<std::string, std::string> gotLive;
    int64_t hurt = 0;
    for (const auto& [path, l] : Listing(n)) {
      if (l.folder || path == "lost+found") continue;
      TFile f = files.List[l.index];
      std::vector<uint8_t> data;
      general.GetFileData(data, f, 0, f.FileInfo.aSize);
      const int64_t unread = general.LastUnreadBytes;
      const std::string sha = testkit::Sha256(data.data(), data.size());
      if (!l.deleted) {
        gotLive[path] = sha;
        EXPECT_EQ(unread, 0) << path;
        continue;
      }
      ASSERT_TRUE(gone.count(path)) << path;
      const std::vector<uint8_t> own = testkit::ReadFile(dir + "/gone/" + path);
      ASSERT_LE(data.size(), own.size()) << path;
      if (unread == 0 && data.size() == own.size()) {
        EXPECT_EQ(sha, gone.at(path)) << path << " is read whole with bytes that are not its own";
        continue;
      }
      ++hurt;
      // Block by block: its own bytes, or the zeros of a block not read. A
      // map that ends at a tree block given out again reads short: the
      // rest is not read either.
      int64_t zeroed = 0;
      for (int64_t at = 0; at < static_cast<int64_t>(data.size()); at += bs) {
        const auto from = data.begin() + at, to = data.begin() + std::min<int64_t>(at + bs, data.size());
        if (std::equal(from, to, own.begin() + at)) continue;
        EXPECT_TRUE(std::all_of(from, to, [](uint8_t c) { return c == 0; })) << path << " at " << at;
        zeroed += to - from;
      }
      EXPECT_EQ(zeroed, unread) << path;
    }
    EXPECT_EQ(gotLive, live);
    EXPECT_GT(hurt, 0) << "no removed file lies in blocks given out again";
    const std::vector<std::string> notes = drives.OpenNotesOf(drives.Get(n)->Drive);
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& t) {
      return t.rfind(std::to_string(hurt) + " deleted file", 0) == 0 &&
             t.find("given to other files since") != std::string::npos;
    })) << testing::PrintToString(notes);
  }
}

}  // namespace

namespace {

class ExtKernelSearchTest : public testkit::SearchTest {
 protected:
  ExtKernelSearchTest() : SearchTest(1u << stExt) {}
};

// The journal's logged copies of block 0 carry the volume's superblock; the
// search meets each as a superblock at some sector inside the volume. With
// room after the volume on the disk, each would fit as a volume of its own.
TEST_F(ExtKernelSearchTest, TheJournalsCopiesOfTheSuperblockAreNoMoreVolumes) {
  const std::string img = KernelImage("journal");
  constexpr int64_t kStart = 2048;
  const std::vector<uint8_t> vol = testkit::ReadFile(img);
  ASSERT_GE(vol.size(), 4096u);
  int copies = 0;
  for (size_t at = 4096; at + 4096 <= vol.size(); at += 4096)
    if (vol[at + 1080] == 0x53 && vol[at + 1081] == 0xEF && std::equal(&vol[1128], &vol[1144], &vol[at + 1128]))
      ++copies;
  ASSERT_GE(copies, 4) << "the journal holds too few copies of block 0 to show anything";

  const std::string disk = testkit::TempDir("journal") + "/disk.img";
  ASSERT_TRUE(testkit::Run("truncate -s 48M " + disk + " && dd status=none conv=notrunc bs=512 seek=" +
                           std::to_string(kStart) + " if=" + testkit::ShellQuote(img) + " of=" + disk));
  const int32_t n = AddDiskImage(disk);
  drives.Find(n, 0, drives.Get(n)->SectorsCount, {});
  std::vector<int64_t> found;
  for (int32_t k = 0; k < drives.Count(); ++k)
    if (drives.Get(k)->Drive == disk && drives.Get(k)->FileSystem == fsExt4) found.push_back(drives.Get(k)->FirstSector);
  EXPECT_EQ(found, std::vector<int64_t>{kStart});

  // The full analysis's search keeps one ext volume too, with every folder.
  const int32_t m = AddDiskImage(disk);
  general.AnalyseSystem(m);
  std::vector<int32_t> ext;
  for (int32_t s : drives.Get(m)->SubDrives)
    if (drives.Get(s)->FileSystem == fsExt4) ext.push_back(s);
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(drives.Get(ext[0])->FirstSector, kStart);
  const auto listing = Listing(ext[0]);
  for (int k = 1; k <= 6; ++k) {
    const std::string path = "d" + std::to_string(k) + "/a.txt";
    ASSERT_TRUE(listing.count(path)) << path;
    EXPECT_FALSE(listing.at(path).deleted) << path;
  }
}

// On a volume of 1 KiB blocks, /a's second block follows /b's first one.
// The search meets b's block by its "." record; within the volume it ends
// with that block, and a's records in the next one stay a's alone.
TEST_F(ExtKernelSearchTest, AFolderBlockEndsAtTheBlockSizeOfItsVolume) {
  const std::string img = KernelImage("adjacent");
  std::istringstream a(testkit::Capture("debugfs -R 'blocks /a' " + testkit::ShellQuote(img) + " 2>/dev/null"));
  std::istringstream b(testkit::Capture("debugfs -R 'blocks /b' " + testkit::ShellQuote(img) + " 2>/dev/null"));
  std::vector<int64_t> ab{std::istream_iterator<int64_t>(a), {}}, bb{std::istream_iterator<int64_t>(b), {}};
  ASSERT_GE(ab.size(), 2u);
  ASSERT_EQ(bb.size(), 1u);
  ASSERT_TRUE(std::count(ab.begin(), ab.end(), bb[0] + 1)) << "a's next block does not follow b's";
  const std::string disk = testkit::TempDir("adjacent") + "/disk.img";
  ASSERT_TRUE(testkit::Run("truncate -s 20M " + disk + " && dd status=none conv=notrunc bs=512 seek=2048 if=" +
                           testkit::ShellQuote(img) + " of=" + disk));
  const int32_t m = AddDiskImage(disk);
  general.AnalyseSystem(m);
  std::vector<int32_t> ext;
  for (int32_t s : drives.Get(m)->SubDrives)
    if (drives.Get(s)->FileSystem == fsExt4) ext.push_back(s);
  ASSERT_EQ(ext.size(), 1u);
  std::multiset<std::string> inA, inB;
  for (const auto& [path, l] : Listing(ext[0])) {
    if (path.rfind("a/", 0) == 0) inA.insert(path.substr(2));
    if (path.rfind("b/", 0) == 0) inB.insert(path.substr(2));
  }
  EXPECT_EQ(inA.size(), 70u);
  EXPECT_EQ(inB, std::multiset<std::string>{"only_in_b"});
}

}  // namespace

}  // namespace qmt_ext_kernel_test
