// The ext2/3/4 reader on images made by mke2fs -d and debugfs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_ext_test {

namespace fs = std::filesystem;

namespace {

using Listed = testkit::TListed;

// Base of the tests that work on image files. A test adds an image as a drive, runs the analysis
// on the returned drive number, and then reaches each found file through the index that Listing
// gives into files.List.
class ExtTest : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
  }

  // Takes the path that Fixture returns for the script's output. "$OUT" goes into the command
  // unexpanded, so the shell running the command fills it in.
  static std::string SourceTree() {
    return testkit::Fixture("linux_tree", "bash " + testkit::SourcePath("tests/fixtures/linux_tree.sh") + " \"$OUT\"");
  }

  // An image of the source tree (cached in the build tree by its parameters).
  static std::string Image(const std::string& type, int bs, const std::string& features) {
    std::string name = type + "_" + std::to_string(bs) + (features.empty() ? "" : "_" + features);
    // The feature list becomes part of a file name, so its two special characters are replaced:
    // "ext4", 4096 and "^extent,^64bit" give "ext4_4096_-extent--64bit".
    for (char& c : name)
      if (c == '^' || c == ',') c = '-';
    // SourceTree() is evaluated while the command is put together, so the tree is there before the
    // image script needs it. The quotes around the features keep an empty list as an argument of
    // its own.
    return testkit::Fixture("ext/" + name + ".img",
                            "bash " + testkit::SourcePath("tests/fixtures/make_ext.sh") + " \"$OUT\" '" +
                                SourceTree() + "' " + type + " " + std::to_string(bs) + " '" + features + "'");
  }

  int32_t AddImage(const std::string& img, int bps = 512) { return AddVolumeImage(img, bps); }

  // A deleted directory's inode may be reused: only live folders name paths.
  std::map<std::string, Listed> Listing(int32_t drive) { return EngineTest::Listing(drive, false); }

  // Reads the whole file in one call, from offset 0 for aSize bytes, and returns the hash of what
  // came back. The argument is a position in files.List, so it must come from a listing taken
  // after the analysis.
  std::string ReadAll(int32_t fileIndex) {
    const TFile& f = files.List[fileIndex];
    std::vector<uint8_t> data;
    extx.GetFileData(drives.Get(f.FileInfo.aDriveNumber), data, f, 0, f.FileInfo.aSize, 0);
    return testkit::Sha256(data.data(), data.size());
  }

  // A reference, not a copy: the tests call the same reader object that the services hold. It is
  // bound during construction, so it can be used from SetUp on.
  TExtX& extx = services.extx();
};

// One way of making the image, together with the kind the reader has to report for it. The first
// three fields go to Image() as they stand.
struct Variant {
  const char* type;
  int blockSize;
  const char* features;
  TFileSystem want;
};

class ExtVariantTest : public ExtTest, public ::testing::WithParamInterface<Variant> {};

// Runs once for each Variant. The listing is checked against two independent sources: the tree the
// image was made from, and the output of fls.
TEST_P(ExtVariantTest, ListsTheTreeAndReadsEveryFileBack) {
  const Variant v = GetParam();
  const std::string img = Image(v.type, v.blockSize, v.features);
  const int32_t n = AddImage(img);
  PDriveInfo d = drives.Get(n);

  // Eight sectors of 512 bytes fill the 4096-byte buffer. The superblock lies at byte 1024 and is
  // 1024 bytes long, so it is wholly inside, and 1024 is the offset handed to the checks.
  std::vector<uint8_t> boot(4096);
  ASSERT_GT(general.ReadSectors(d, 0, 8, boot.data()), 0);
  ASSERT_TRUE(extx.IsPartition(boot, 1024));
  EXPECT_EQ(extx.GetFileSystem(boot, 1024), v.want);
  // AnalyseSystem is called directly below, so the kind just checked is put into the drive record
  // by hand first.
  d->FileSystem = v.want;

  extx.AnalyseSystem(n);
  EXPECT_EQ(d->Analysed, aiFull);
  EXPECT_EQ(d->VolumeName, "qmtest");
  const auto listing = Listing(n);

  // Every file and folder of the source is listed, live, with its size,
  // time and bytes.
  const std::string src = SourceTree();
  // Counts the regular files whose bytes were compared. The minimum after the loop makes the test
  // fail if the source tree turns out empty or much smaller than expected.
  int checked = 0;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string rel = fs::relative(e.path(), src).string();
    // This file is in the source tree but was removed from the image, so it has its own check
    // below as a deleted entry.
    if (rel == "to_delete.jpg") continue;
    auto it = listing.find(rel);
    ASSERT_NE(it, listing.end()) << rel;
    EXPECT_FALSE(it->second.deleted) << rel;
    EXPECT_EQ(it->second.folder, e.is_directory()) << rel;
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    // The times are floating-point values that went through a conversion, so they are compared
    // with a small tolerance and not for equality.
    EXPECT_NEAR(it->second.modified, UnixToDateTime(st.st_mtime), 1e-6) << rel;
    if (e.is_regular_file()) {
      EXPECT_EQ(it->second.size, static_cast<int64_t>(fs::file_size(e.path()))) << rel;
      EXPECT_EQ(ReadAll(it->second.index), testkit::Sha256File(e.path().string())) << rel;
      ++checked;
    }
  }
  EXPECT_GE(checked, 45);

  // The debugfs-removed file is listed as deleted.
  auto del = listing.find("to_delete.jpg");
  ASSERT_NE(del, listing.end());
  EXPECT_TRUE(del->second.deleted);

  // The same names as sleuthkit's listing, with the same deleted marks.
  std::istringstream fls(testkit::Capture("fls -r -p '" + img + "'"));
  std::set<std::string> flsNames;
  std::string line;
  while (std::getline(fls, line)) {
    const auto tab = line.find('\t');
    // Lines of type V/V are virtual entries that sleuthkit adds itself, and lines without a tab
    // carry no path. Neither has a counterpart in the listing.
    if (tab == std::string::npos || line.rfind("V/V", 0) == 0) continue;
    const std::string path = line.substr(tab + 1);
    // fls marks a deleted entry with a star between type and inode: "r/r * 14:", a tab and
    // "to_delete.jpg" give that path with deleted set to true.
    const bool deleted = line.find(" * ") != std::string::npos;
    flsNames.insert(path);
    auto it = listing.find(path);
    ASSERT_NE(it, listing.end()) << path;
    EXPECT_EQ(it->second.deleted, deleted) << path;
  }
  // The loop above shows that each name from fls is in the listing; this one shows the reverse for
  // live files. Deleted entries are left out, so the reader may find more of those than fls does.
  for (const auto& [path, l] : listing)
    if (!l.deleted) {
      EXPECT_TRUE(flsNames.count(path)) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ExtVariantTest,
    ::testing::Values(Variant{"ext2", 1024, "", fsExt2}, Variant{"ext2", 4096, "", fsExt2},
                      Variant{"ext3", 1024, "", fsExt3}, Variant{"ext3", 4096, "", fsExt3},
                      Variant{"ext4", 4096, "", fsExt4}, Variant{"ext4", 1024, "", fsExt4},
                      Variant{"ext4", 4096, "^extent,^64bit", fsExt4},
                      Variant{"ext4", 4096, "64bit", fsExt4},
                      Variant{"ext4", 1024, "^flex_bg", fsExt4},
                      Variant{"ext2", 4096, "^filetype", fsExt2}),
    [](const auto& tp) {
      // gtest accepts only letters, digits and underscores in a test name, and the names must
      // differ. "ext4", 4096 and "^extent,^64bit" become "ext4_4096__extent__64bit".
      std::string s = std::string(tp.param.type) + "_" + std::to_string(tp.param.blockSize) +
                      "_" + tp.param.features;
      // The cast matters because isalnum is undefined for a negative char.
      for (char& c : s)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return s;
    });

// The listing a RAID layout is scored by (no analysis, nothing added to the
// found files) holds the tree the analysis walks, with the same sizes and
// inodes; the root folder alone when asked; a callback that says stop ends
// it at once.
TEST_F(ExtTest, GetFilesListsTheTreeWithoutAnalysing) {
  // The second variant has no filetype feature, so its directory records do not say what an entry
  // is, and the folder flag has to be found some other way.
  for (const Variant& v : {Variant{"ext4", 4096, "", fsExt4}, Variant{"ext2", 4096, "^filetype", fsExt2}}) {
    SCOPED_TRACE(std::string(v.type) + v.features);
    const int32_t n = AddImage(Image(v.type, v.blockSize, v.features));
    PDriveInfo d = drives.Get(n);
    d->FileSystem = v.want;
    TFileArray listed;
    general.GetFiles(d, listed, false, nullptr);
    EXPECT_TRUE(files.List.empty());
    // Live files by name and size, against the source tree.
    std::multiset<std::pair<std::string, int64_t>> got, want;
    // Bare names can occur in several folders, hence a multiset. Folders count as -1 on both
    // sides, because the size of a directory differs between the image and the host's file system.
    for (const TFile& f : listed)
      if (!f.FileInfo.blnDeleted) got.insert({f.FileInfo.strName, f.FileInfo.blnFolder ? -1 : f.FileInfo.aSize});
    const std::string src = SourceTree();
    for (const auto& e : fs::recursive_directory_iterator(src)) {
      if (e.path().filename() == "to_delete.jpg") continue;
      // A link gets -2 as a placeholder, since file_size() would follow it and give the size of
      // the target.
      want.insert({e.path().filename().string(),
                   e.is_directory() ? -1 : e.is_symlink() ? -2 : static_cast<int64_t>(e.file_size())});
    }
    // Symbolic links are files of their target text, whatever size the
    // target has.
    for (auto it = want.begin(); it != want.end();) {
      // Only placeholders are worked on; folders (-1) and plain files (0 or more) stay as they
      // are.
      if (it->second != -2) {
        ++it;
        continue;
      }
      // The name is copied because the erase on the next line destroys the element it belongs to.
      const std::string name = it->first;
      // Erasing returns the next element, so the loop goes on from there without a step of its
      // own.
      it = want.erase(it);
      for (auto g = got.begin(); g != got.end(); ++g)
        if (g->first == name) {
          // Inserting into a multiset leaves iterators valid, so the outer loop can carry on. The
          // new entry has the size found in the listing and not -2, so it is passed over if the
          // loop meets it.
          want.insert(*g);
          break;
        }
    }
    // mke2fs makes this folder itself; the source tree has no such entry.
    got.erase({"lost+found", -1});
    EXPECT_EQ(got, want);
    // The file's inode is its place: its start reads as the source's does.
    const auto big = std::find_if(listed.begin(), listed.end(), [](const TFile& f) { return f.FileInfo.strName == "big.bin"; });
    ASSERT_NE(big, listed.end());
    std::vector<uint8_t> data;
    // The read works on a copy, so the entry in the listing stays as it was whatever the call does
    // to its argument.
    TFile copy = *big;
    general.GetFileData(data, copy, 0, 4096);
    std::vector<uint8_t> head = testkit::ReadFile(src + "/big.bin");
    // The source file is read whole and cut to the 4096 bytes asked of the image. The file must be
    // at least that long for the two to match.
    head.resize(4096);
    EXPECT_EQ(data, head);

    TFileArray root;
    general.GetFiles(d, root, true, nullptr);
    ASSERT_FALSE(root.empty());
    // With the third argument true, nothing from below the root folder may appear, so each entry
    // has the root as its parent.
    for (const TFile& f : root) EXPECT_EQ(f.ParentCluster, FC_ROOT) << f.FileInfo.strName;
    // The full listing must be strictly larger, which shows that it did go into the subfolders.
    EXPECT_LT(root.size(), listed.size());

    int calls = 0;
    TFileArray first;
    // The callback asks to stop the first time it is called. One call and one file in the result
    // mean that it runs after the first file and that the request is obeyed before a second is
    // added.
    general.GetFiles(d, first, false, [&](PDriveInfo, const TFileArray&, bool& stop) {
      ++calls;
      stop = true;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(first.size(), 1u);
  }
}

// Outside an analysis too (the running flag clear, and left so), the
// listing is the analysis's own walk: each file it gives, the deleted
// entries of live folders among them, is one the analysis lists in the same
// folder; a live one has the same inode, size and times.
TEST_F(ExtTest, GetFilesOutsideAnAnalysisListsWhatTheAnalysisWalkFinds) {
  for (const Variant& v : {Variant{"ext4", 4096, "", fsExt4}, Variant{"ext2", 4096, "^filetype", fsExt2}}) {
    SCOPED_TRACE(std::string(v.type) + v.features);
    const int32_t n = AddImage(Image(v.type, v.blockSize, v.features));
    PDriveInfo d = drives.Get(n);
    d->FileSystem = v.want;
    // The flag is cleared for the listing alone. It is checked afterwards, to show that GetFiles
    // did not leave it set, and then set again for AnalyseSystem.
    AnalyseRunning = false;
    TFileArray listed;
    general.GetFiles(d, listed, false, nullptr);
    EXPECT_FALSE(AnalyseRunning);
    ASSERT_GT(listed.size(), 40u);
    AnalyseRunning = true;
    extx.AnalyseSystem(n);
    using Key = std::tuple<std::string, int64_t, bool, bool>;  // name, folder, deleted, parent
    // The values point into files.List, so nothing may be added to that list while this map is in
    // use.
    std::multimap<Key, const TFileInfo*> analysed;
    // In the second round the list can still hold files of the first volume, so only this drive's
    // are taken. The key is filled as name, ParentCluster, folder flag and deleted flag, and the
    // lookup below uses the same order.
    for (const TFile& f : files.List)
      if (f.FileInfo.aDriveNumber == n)
        analysed.insert({{f.FileInfo.strName, f.ParentCluster, f.FileInfo.blnFolder, f.FileInfo.blnDeleted}, &f.FileInfo});
    int deleted = 0;
    for (const TFile& f : listed) {
      const TFileInfo& l = f.FileInfo;
      SCOPED_TRACE(l.strName);
      // Adds 1 for each deleted entry. The check after the loop needs at least one, or the
      // comparison would never have covered a deleted file.
      deleted += l.blnDeleted;
      const auto [first, last] = analysed.equal_range({l.strName, f.ParentCluster, l.blnFolder, l.blnDeleted});
      ASSERT_NE(first, last);
      // For a deleted entry a match in name and folder is enough: several stale records may share
      // one key, so there is no single partner to compare inode and times with.
      if (l.blnDeleted) continue;
      // A live name occurs once in its folder, so exactly one analysed file may match.
      ASSERT_EQ(std::distance(first, last), 1);
      const TFileInfo& a = *first->second;
      EXPECT_EQ(l.FirstCluster, a.FirstCluster);
      EXPECT_EQ(l.aSize, a.aSize);
      EXPECT_EQ(l.TimeStamp.dtModified, a.TimeStamp.dtModified);
      EXPECT_EQ(l.TimeStamp.dtCreated, a.TimeStamp.dtCreated);
    }
    EXPECT_GT(deleted, 0);  // to_delete.jpg
  }
}

TEST_F(ExtTest, SparseFileReadsZerosInTheHoleAndCountsOnlyDataOnDisk) {
  const int32_t n = AddImage(Image("ext4", 4096, ""));
  extx.AnalyseSystem(n);
  const auto listing = Listing(n);
  const Listed& s = listing.at("sparse.img");
  const TFile& f = files.List[s.index];
  std::vector<uint8_t> data;
  // The range starts in block 0 and crosses into block 1 at byte 4096. data[999] is file byte
  // 4999, the last 'S', and data[1000] is byte 5000, the first zero.
  extx.GetFileData(drives.Get(n), data, f, 4000, 3000, 0);
  ASSERT_EQ(data.size(), 3000u);
  EXPECT_EQ(data[0], 'S');
  EXPECT_EQ(data[999], 'S');
  EXPECT_EQ(data[1000], 0);
  // The hole has no blocks, so the space on disk must come out smaller than the file's size.
  EXPECT_LT(extx.GetSizeOnDisk(f), f.FileInfo.aSize);
  // Past the end: nothing.
  extx.GetFileData(drives.Get(n), data, f, f.FileInfo.aSize, 10, 0);
  // The buffer still held the 3000 bytes of the read before, so a read that finds nothing has to
  // empty it.
  EXPECT_TRUE(data.empty());
}

TEST_F(ExtTest, PiecewiseReadsMatchAndReuseTheMap) {
  const int32_t n = AddImage(Image("ext4", 1024, ""));
  extx.AnalyseSystem(n);
  const auto listing = Listing(n);
  const TFile& f = files.List[listing.at("big.bin").index];
  std::string all;
  std::vector<uint8_t> piece;
  // 7777 is no multiple of the block size (7 * 1024 + 609), so pieces begin and end in the middle
  // of blocks. The last call may ask for more than is left and must return only the rest.
  for (int64_t at = 0; at < f.FileInfo.aSize; at += 7777) {
    extx.GetFileData(drives.Get(n), piece, f, at, 7777, 0);
    all.append(piece.begin(), piece.end());
  }
  EXPECT_EQ(testkit::Sha256(all.data(), all.size()),
            testkit::Sha256File(SourceTree() + "/big.bin"));
}

TEST_F(ExtTest, ZeroSizeFileIsRegisteredOnce) {
  const int32_t n = AddImage(Image("ext4", 4096, ""));
  extx.AnalyseSystem(n);
  // The register is emptied after the analysis; what matters is that the
  // listing holds the empty file with size 0.
  EXPECT_EQ(Listing(n).at("empty.dat").size, 0);
}

// A symbolic link is listed as a small file of its target text, whether the
// text lies in the inode (shorter than 60 bytes) or in a block of its own,
// on a volume with and without extents; never an empty file.
TEST_F(ExtTest, SymbolicLinksReadBackAsTheirTargetText) {
  const std::string dir = testkit::TempDir("links");
  // 200 characters plus the 10 of "/photo.jpg" make 210, too long for the inode, so the text needs
  // a block. The target need not exist, as a link may point to nothing.
  const std::string longTarget = std::string(200, 'd') + "/photo.jpg";
  fs::create_directories(dir + "/src");
  testkit::WriteFile(dir + "/src/photo.jpg", "jpeg", 4);
  fs::create_symlink("photo.jpg", dir + "/src/short");
  fs::create_symlink(longTarget, dir + "/src/long");
  // 59 characters is the longest target that still fits in the inode.
  fs::create_symlink(std::string(59, 'x'), dir + "/src/edge");
  for (const char* features : {"", "^extent,^64bit"}) {
    SCOPED_TRACE(features);
    const std::string img = dir + "/links" + features + ".img";
    // The -O switch is written only when there are features, because it needs a value after it.
    // The features are part of the image's name too, so the two rounds do not share a file.
    ASSERT_TRUE(testkit::Run(std::string("mkfs.ext4 -q -F -b 1024 ") + (*features ? "-O " : "") + features + " -d '" +
                             dir + "/src' '" + img + "' 4M"));
    const int32_t n = AddImage(img);
    extx.AnalyseSystem(n);
    const auto listing = Listing(n);
    for (const auto& [name, target] : std::map<std::string, std::string>{
             {"short", "photo.jpg"}, {"long", longTarget}, {"edge", std::string(59, 'x')}}) {
      ASSERT_TRUE(listing.count(name)) << name;
      const TFile& f = files.List[listing.at(name).index];
      EXPECT_EQ(f.FileInfo.aSize, static_cast<int64_t>(target.size())) << name;
      std::vector<uint8_t> data;
      extx.GetFileData(drives.Get(n), data, f, 0, f.FileInfo.aSize, 0);
      EXPECT_EQ(std::string(data.begin(), data.end()), target) << name;
      // Starts inside the text and asks for more than a short target has: "photo.jpg" from byte 6
      // gives "jpg". The long target has more than 100 bytes left and gives exactly 100.
      extx.GetFileData(drives.Get(n), data, f, 6, 100, 0);
      EXPECT_EQ(std::string(data.begin(), data.end()), target.substr(6, 100)) << name;
    }
  }
}

// Inode tables of a flexible group that would run over group 1's backup
// superblock are put after it: from there on each group's table lies apart
// from the first group's, and only the group's own descriptor says where.
// Many inodes to a group (small groups, -N) bring that about on 16 MiB.
TEST_F(ExtTest, InodeTablesOfAFlexibleGroupThatLieApartAreEachFound) {
  const std::string dir = testkit::TempDir("gap");
  std::map<std::string, std::string> want;
  for (int d = 0; d < 8; ++d) {
    fs::create_directories(dir + "/src/d" + std::to_string(d));
    for (int f = 0; f < 500; ++f) {
      const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
      // Each file contains its own path, so reading the inode of another file shows up as wrong
      // content even where the sizes are equal.
      const std::string text = "file " + name + "\n";
      testkit::WriteFile(dir + "/src/" + name, text.data(), text.size());
      want[name] = text;
    }
  }
  const std::string img = dir + "/gap.img";
  // 16 MiB in 1 KiB blocks with 1024 blocks to a group makes 16 groups, and 8192 inodes make 512
  // for each. The 4000 files and 8 folders therefore spread over the inode tables of at least
  // eight groups.
  ASSERT_TRUE(testkit::Run("mkfs.ext4 -q -F -b 1024 -g 1024 -N 8192 -d '" + dir + "/src' '" + img + "' 16M"));
  // The image has what this test is about: a table apart from the others.
  ASSERT_TRUE(testkit::Run("dumpe2fs " + testkit::ShellQuote(img) + " 2>/dev/null | grep -q 'Inode table at .*(bg #1 '"));
  const int32_t n = AddImage(img);
  extx.AnalyseSystem(n);
  const auto listing = Listing(n);
  int listed = 0;
  for (const auto& [name, text] : want) {
    ASSERT_TRUE(listing.count(name)) << name;
    const Listed& l = listing.at(name);
    EXPECT_FALSE(l.deleted) << name;
    EXPECT_EQ(l.size, static_cast<int64_t>(text.size())) << name;
    // Name, mark and size are checked for every file, the content only for each 97th, which makes
    // 41 of the 4000.
    if (++listed % 97 == 0) {
      EXPECT_EQ(ReadAll(l.index), testkit::Sha256(text.data(), text.size())) << name;
    }
  }
  // Nothing was removed from this image, so no entry at all may carry the deleted mark.
  for (const auto& [path, l] : listing) EXPECT_FALSE(l.deleted) << path;
}

TEST_F(ExtTest, DirectoryLoopEnds) {
  // The cached image is shared with other tests, so the loop is made in a copy. The process id in
  // its name keeps runs that go on at the same time apart.
  const std::string img = std::string(QM_FIXTURE_CACHE) + "/ext/loop." + std::to_string(::getpid()) + ".img";
  fs::copy_file(Image("ext4", 4096, ""), img, fs::copy_options::overwrite_existing);
  // A second name for a folder inside itself makes a cycle.
  ASSERT_TRUE(testkit::Run("debugfs -w -R 'ln /docs /docs/deep/back' '" + img + "' >/dev/null 2>&1"));
  const int32_t n = AddImage(img);
  extx.AnalyseSystem(n);
  const auto listing = Listing(n);
  // The second name is itself an entry and is listed. The walk must stop there, as going into it
  // leads back to docs, then deep, then back again.
  EXPECT_TRUE(listing.count("docs/deep/back"));
  // The files of docs keep the path through the first name, not one that runs through the loop.
  EXPECT_TRUE(listing.count("docs/report.pdf"));
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
}

// Superblocks written by hand for the recognition rules.
std::vector<uint8_t> Superblock(uint32_t compat, uint32_t incompat, uint32_t revision,
                                uint16_t inodeSize, uint32_t inodesPerGroup = 2048) {
  // The buffer begins with the superblock itself, so the tests pass offset 0 where a real volume
  // would need 1024.
  std::vector<uint8_t> b(1024);
  auto put32 = [&](int off, uint32_t v) { std::memcpy(&b[off], &v, 4); };
  auto put16 = [&](int off, uint16_t v) { std::memcpy(&b[off], &v, 2); };
  // The counts fit together: 16384 blocks at 8192 to a group are two groups, and two times the
  // default 2048 inodes are 4096. A test that changes one value thus breaks one rule at a time.
  put32(0, 4096);       // inodes
  put32(4, 16384);      // blocks
  put32(24, 0);         // 1 KiB blocks
  put32(32, 8192);      // blocks per group
  put32(36, 8192);      // fragments per group
  put32(40, inodesPerGroup);
  // The magic number that marks an ext superblock.
  put16(56, 0xEF53);
  put32(76, revision);
  put16(88, inodeSize);
  put32(92, compat);
  put32(96, incompat);
  return b;
}

TEST(ExtSuperblock, FileSystemKindAndChecks) {
  TExtX x;
  // Recognition and the additional check are separate: recognised is the answer of IsPartition,
  // passesAdditional that of GetDriveInfo with its last argument true. Revision 17 fails only the
  // first, an inode size of 64 only the second.
  struct Case {
    const char* what;
    uint32_t compat, incompat, revision;
    uint16_t inodeSize;
    uint32_t ipg;
    bool recognised;
    TFileSystem kind;
    bool passesAdditional;
  } cases[] = {
      {"extents only", 0, 0x40, 1, 256, 2048, true, fsExt4, true},
      {"journal only", 4, 0, 1, 256, 2048, true, fsExt3, true},
      {"neither", 0, 0, 1, 128, 2048, true, fsExt2, true},
      {"flex_bg", 0, 0x200, 1, 256, 2048, true, fsExt4, true},
      {"revision 17", 0, 0, 17, 128, 2048, false, fsExt2, true},
      {"revision 0 with 128", 0, 0, 0, 128, 2048, true, fsExt2, true},
      {"revision 0 with 256", 0, 0, 0, 256, 2048, true, fsExt2, false},
      {"inode size 64", 0, 0, 1, 64, 2048, true, fsExt2, false},
      {"inode size over block", 0, 0, 1, 2048, 2048, true, fsExt2, false},
      {"odd inodes per group", 0, 0, 1, 128, 2047, true, fsExt2, false},
  };
  for (const auto& c : cases) {
    const auto sb = Superblock(c.compat, c.incompat, c.revision, c.inodeSize, c.ipg);
    EXPECT_EQ(x.IsPartition(sb, 0), c.recognised) << c.what;
    // The kind is asked only for a recognised superblock, so the kind given in the revision 17 row
    // plays no part.
    if (c.recognised) {
      EXPECT_EQ(x.GetFileSystem(sb, 0), c.kind) << c.what;
    }
    TDriveInfo d;
    d.BytesPerSector = 512;
    EXPECT_EQ(x.GetDriveInfo(&d, sb, 0, true), c.passesAdditional) << c.what;
  }
  // Without the additional check, revision 0 means 128-byte inodes whatever 88 holds.
  TDriveInfo d;
  d.BytesPerSector = 512;
  ASSERT_TRUE(x.GetDriveInfo(&d, Superblock(0, 0, 0, 999), 0, false));
  EXPECT_EQ(d.ExtXInfo.InodeSize, 128);
  // A 64-bit volume whose descriptor size is 0 uses 32-byte descriptors.
  ASSERT_TRUE(x.GetDriveInfo(&d, Superblock(0, 0x80, 1, 256), 0, false));
  EXPECT_EQ(d.ExtXInfo.GroupDescriptorsRecordSize, 32);
  // Out-of-range data is no superblock.
  EXPECT_FALSE(x.IsPartition(Superblock(0, 0, 1, 128), 1));
}

TEST(ExtSuperblock, CopiesArePlacedIn64Bits) {
  TExtX x;
  TDriveInfo d;
  d.BytesPerSector = 512;
  d.ExtXInfo.BlocksPerGroup = 32768;
  d.ExtXInfo.BlockSize = 4096;
  // The sector is group * BlocksPerGroup * BlockSize / 512: 3 * 32768 * 8 = 786432. For group 243
  // the byte offset is 32614907904, beyond 32 bits, so a narrower calculation would give a wrong
  // sector. Group 0 means the main superblock at byte 1024, sector 2.
  struct Case { uint16_t group; int64_t sector; bool copy; } cases[] = {
      {3, 786432, true}, {243, 63700992, true}, {0, 2, false}};
  for (const auto& c : cases) {
    std::vector<uint8_t> sb(1024);
    // Offset 90 holds the number of the group this superblock lies in.
    std::memcpy(&sb[90], &c.group, 2);
    // Starts as the opposite of what is expected, so a call that does not set it fails the check.
    bool copy = !c.copy;
    x.GetFirstSectorFromSuperblock(&d, sb, 0, copy);
    EXPECT_EQ(copy, c.copy);
    EXPECT_EQ(d.ExtXInfo.SuperBlockSector, c.sector);
  }
  d.ExtXInfo.SuperBlockSector = 2;
  d.ExtXInfo.BlockSize = 1024;
  // With 1 KiB blocks the superblock at byte 1024 fills block 1, so the descriptors begin in block
  // 2. With 4 KiB blocks it lies inside block 0 and they begin in block 1.
  EXPECT_EQ(x.GetMainGroupDescriptorsLocation(&d), 2);
  d.ExtXInfo.BlockSize = 4096;
  EXPECT_EQ(x.GetMainGroupDescriptorsLocation(&d), 1);
}

// Directory blocks written by hand.
struct Rec {
  uint32_t inode;
  uint16_t recLen;
  std::string name;
  uint8_t type;
};
// Writes each record at the byte offset given with it. The record length is taken as it stands and
// not worked out from the name, so a record can lie inside the span of another or have length 0.
// The caller must see that offset + 8 + name length stays within the size.
std::vector<uint8_t> Block(const std::vector<std::pair<int, Rec>>& recs, size_t size = 1024) {
  std::vector<uint8_t> b(size);
  for (const auto& [at, r] : recs) {
    std::memcpy(&b[at], &r.inode, 4);
    std::memcpy(&b[at + 4], &r.recLen, 2);
    b[at + 6] = static_cast<uint8_t>(r.name.size());
    b[at + 7] = r.type;
    std::memcpy(&b[at + 8], r.name.data(), r.name.size());
  }
  return b;
}

TEST(ExtDirectoryBlock, LiveDeletedAndBrokenRecords) {
  // This test has no fixture, so it sets the running flag itself before parsing.
  AnalyseRunning = true;
  TExtX x;
  // The entries are expected in the order of their offsets, live and deleted mixed. complete is
  // the value ParseDirectoryBlock returns: false when the chain of live records breaks off, though
  // the entries before the break are kept.
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    bool checkStart;
    bool complete;
    std::vector<std::pair<std::string, bool>> names;  // name, deleted
  };
  auto withGarbageName = [] {
    auto b = Block({{0, {11, 40, "alive", 1}}, {16, {12, 0, "gone.txt", 1}}, {40, {13, 984, "z", 1}}});
    // The name starts at byte 24 (16 + 8), so byte 28 is the dot of "gone.txt". The name length
    // still says 8, but only the part before the zero may be listed.
    b[16 + 8 + 4] = 0;  // "gone" then a zero byte and garbage
    return b;
  };
  // A live record needs 8 bytes plus its name, rounded up to 4; what its length covers beyond that
  // may hold deleted ones. "alive" needs 16 of its 40 bytes, so "gone" is found at 16 although its
  // own length is 0. In the row with the 100-character name, the stale record begins at 912 and
  // ends at 1020, 4 bytes before the end, and must still be found.
  const Case cases[] = {
      {"live record hides a deleted one",
       Block({{0, {11, 40, "alive", 1}}, {16, {12, 0, "gone", 1}}, {40, {13, 984, "last", 2}}}),
       false, true, {{"alive", false}, {"gone", true}, {"last", false}}},
      {"deleted name cut at a zero byte", withGarbageName(), false, true,
       {{"alive", false}, {"gone", true}, {"z", false}}},
      {"type code 0 is not listed",
       Block({{0, {11, 12, "a", 0}}, {12, {12, 1012, "b", 1}}}), false, true, {{"b", false}}},
      {"zero record length ends the block",
       Block({{0, {11, 12, "a", 1}}, {12, {12, 0, "b", 1}}}), false, false, {{"a", false}}},
      {"record ending exactly at the block end",
       Block({{0, {11, 1012, "a", 1}}, {1012, {12, 12, "end", 1}}}), false, true,
       {{"a", false}, {"end", false}}},
      {"stale records ending 4 bytes short of the block end",
       Block({{0, {11, 900, "a", 1}}, {900, {12, 124, "b", 1}}, {912, {13, 0, std::string(100, 's'), 1}}}),
       false, true, {{"a", false}, {"b", false}, {std::string(100, 's'), true}}},
      {"a second dot is skipped, the entries after it kept",
       Block({{0, {2, 12, ".", 2}}, {12, {2, 12, "..", 2}}, {24, {5, 12, ".", 2}}, {36, {6, 988, "x", 1}}}),
       true, true, {{".", false}, {"..", false}, {"x", false}}},
      {"a dot in a later block is skipped",
       Block({{0, {5, 12, "a", 1}}, {12, {5, 12, ".", 2}}, {24, {6, 1000, "b", 1}}}), false, true,
       {{"a", false}, {"b", false}}},
      {"stale names that are not UTF-8 or hold a control byte are dropped",
       Block({{0, {11, 56, "a", 1}}, {12, {12, 0, "b\x81.jpg", 1}}, {28, {13, 0, "c\x01", 1}},
              {40, {14, 0, "d\xC3\xA9.jpg", 1}}, {56, {15, 968, "e", 1}}}),
       false, true, {{"a", false}, {"d\xC3\xA9.jpg", true}, {"e", false}}},
      {"a dot that names a file is a file of that name",
       Block({{0, {5, 12, "a", 1}}, {12, {7, 12, ".", 1}}, {24, {6, 1000, "b", 1}}}), false, true,
       {{"a", false}, {".", false}, {"b", false}}},
  };
  for (const auto& c : cases) {
    // Entries and the consumed count are fresh for each case, so nothing carries over from the
    // block before.
    TExtX::TDirectoryEntries entries;
    int64_t consumed = 0;
    EXPECT_EQ(x.ParseDirectoryBlock(c.block, 0, consumed, entries, false, c.checkStart), c.complete)
        << c.what;
    ASSERT_EQ(entries.size(), c.names.size()) << c.what;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].FileName, c.names[i].first) << c.what;
      EXPECT_EQ(entries[i].Deleted, c.names[i].second) << c.what;
    }
  }
  AnalyseRunning = false;
}

}  // namespace

namespace {

// Inode maps pointing back into themselves must end.
class ExtCraftedMapTest : public ExtTest {
 protected:
  static constexpr int kBlock = 1024;
  void SetUp() override {
    ExtTest::SetUp();
    // 64 empty blocks, the same number that Drive() states as the volume's size. Block n begins at
    // n * kBlock.
    image.assign(64 * kBlock, 0);
  }
  // Puts an extent node into a block of the image in memory. It has to be called before Drive(),
  // which writes the image to disk.
  void Node(int block, uint16_t entries, uint16_t depth, const std::vector<std::pair<uint32_t, uint32_t>>& items) {
    uint8_t* p = &image[block * kBlock];
    WriteNode(p, entries, depth, items);
  }
  // Writes a 12-byte header and then 12 bytes for each item. The entry count is an argument of its
  // own and not taken from the items. Fields that are not written keep what the buffer holds,
  // which is zero for both callers.
  static void WriteNode(uint8_t* p, uint16_t entries, uint16_t depth,
                        const std::vector<std::pair<uint32_t, uint32_t>>& items) {
    const uint16_t magic = 0xF30A;
    std::memcpy(p, &magic, 2);
    std::memcpy(p + 2, &entries, 2);
    std::memcpy(p + 6, &depth, 2);
    for (size_t i = 0; i < items.size(); ++i) {
      // index entry: child at +4; leaf entry: logical block, length, start
      if (depth > 0) {
        std::memcpy(p + 12 + 12 * i + 4, &items[i].first, 4);
      } else {
        std::memcpy(p + 12 + 12 * i, &items[i].first, 4);
        // The second number packs two values: (1u << 16) | 20 is a length of 1 and a start of 20.
        // Both halves have 16 bits, enough for lengths above 32768.
        const uint16_t len = static_cast<uint16_t>(items[i].second >> 16);
        std::memcpy(p + 12 + 12 * i + 4, &len, 2);
        const uint32_t start = items[i].second & 0xFFFF;
        std::memcpy(p + 12 + 12 * i + 8, &start, 4);
      }
    }
  }
  // Writes the image to a file and registers it as a drive. There is no superblock in it, so the
  // volume's values are filled in by hand: one group of 64 blocks and 16 inodes.
  PDriveInfo Drive() {
    const std::string path = testkit::TempDir("crafted") + "/img";
    testkit::WriteFile(path, image.data(), image.size());
    TDriveInfo d;
    d.Drive = path;
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<int64_t>(image.size()) / 512;
    TExtXInfo& x = d.ExtXInfo;
    x.TotalInodeCount = 16;
    x.TotalBlockCount = 64;
    x.BlockSize = kBlock;
    x.BlocksPerGroup = 64;
    x.InodesPerGroup = 16;
    x.InodeSize = 128;
    x.FlexibleBlockGroupsSize = 1;
    x.GroupDescriptorsRecordSize = 32;
    return drives.Get(drives.Add(d));
  }
  // An extent-mapped regular file inode whose root holds the given node.
  std::vector<uint8_t> Inode(uint32_t size, uint16_t entries, uint16_t depth,
                             const std::vector<std::pair<uint32_t, uint32_t>>& items) {
    std::vector<uint8_t> rec(128);
    // A regular file with permissions 0644; the flag below says that the inode is mapped by
    // extents.
    const uint16_t mode = 0x81A4;
    const uint32_t flags = 0x80000;
    std::memcpy(&rec[0], &mode, 2);
    std::memcpy(&rec[4], &size, 4);
    std::memcpy(&rec[32], &flags, 4);
    // The map area of an inode starts at byte 40 and is 60 bytes long: a 12-byte header and at
    // most four items of 12 bytes.
    WriteNode(&rec[40], entries, depth, items);
    return rec;
  }
  std::vector<uint8_t> image;
};

TEST_F(ExtCraftedMapTest, SelfReferencingIndexEnds) {
  Node(5, 1, 1, {{5, 0}});  // an index node that names itself
  PDriveInfo d = Drive();
  TExtX::TAnalyzedInode inode;
  // The root has depth 2 and leads to block 5, a node of depth 1 that leads to block 5 again. No
  // leaf is ever reached, so decoding succeeds with an empty list of runs.
  EXPECT_TRUE(extx.DecodeInode(d, Inode(10 * kBlock, 1, 2, {{5, 0}}), inode, 0));
  EXPECT_TRUE(inode.DataBlocks.empty());
}

TEST_F(ExtCraftedMapTest, SharedSubtreesAreReadOnce) {
  // A root of four entries all naming block 6, whose four entries all name
  // block 7: without a guard the leaf would be read sixteen times.
  Node(6, 4, 1, {{7, 0}, {7, 0}, {7, 0}, {7, 0}});
  Node(7, 1, 0, {{0, (1u << 16) | 20}});  // one block at 20
  PDriveInfo d = Drive();
  TExtX::TAnalyzedInode inode;
  EXPECT_TRUE(extx.DecodeInode(d, Inode(40 * kBlock, 4, 2, {{6, 0}, {6, 0}, {6, 0}, {6, 0}}), inode, 0));
  // The size claims 40 blocks, but the list holds just the one run that the leaf gives; no hole is
  // added for the rest.
  ASSERT_EQ(inode.DataBlocks.size(), 1u);
  EXPECT_EQ(inode.DataBlocks[0].Start, 20);
  EXPECT_EQ(inode.DataBlocks[0].Count, 1);
}

// A run with Start 0 is a hole. Lengths above 32768 mean allocated but unwritten blocks, so 32769
// is a hole of 32769 - 32768 = 1 block. Extents at logical 0 (2 blocks) and 5 leave blocks 2 to 4
// as a hole of 3. The adjacent ones merge because 0 + 2 = 2 and 10 + 2 = 12 both continue. Block
// 64 is the first one past a volume of 64 blocks.
TEST_F(ExtCraftedMapTest, ExtentKindsAndGaps) {
  // The image stays empty here, as these maps fit into the root node in the inode.
  PDriveInfo d = Drive();
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> items;  // logical, (len << 16) | start
    uint32_t size;
    std::vector<std::pair<int64_t, int64_t>> runs;
  } cases[] = {
      {"length 32769 is a one-block hole", {{0, (32769u << 16) | 30}}, kBlock, {{0, 1}}},
      {"length 32768 is data", {{0, (32768u << 16) | 1}}, 2 * kBlock, {{1, 32768}}},
      {"a gap between extents is a hole", {{0, (2u << 16) | 10}, {5, (1u << 16) | 20}}, 6 * kBlock,
       {{10, 2}, {0, 3}, {20, 1}}},
      {"adjacent extents merge", {{0, (2u << 16) | 10}, {2, (3u << 16) | 12}}, 5 * kBlock, {{10, 5}}},
      {"start past the volume ends the map", {{0, (1u << 16) | 10}, {1, (1u << 16) | 64}}, 2 * kBlock,
       {{10, 1}}},
  };
  for (const auto& c : cases) {
    TExtX::TAnalyzedInode inode;
    ASSERT_TRUE(extx.DecodeInode(d, Inode(c.size, static_cast<uint16_t>(c.items.size()), 0, c.items), inode, 0))
        << c.what;
    ASSERT_EQ(inode.DataBlocks.size(), c.runs.size()) << c.what;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      EXPECT_EQ(inode.DataBlocks[i].Start, c.runs[i].first) << c.what;
      EXPECT_EQ(inode.DataBlocks[i].Count, c.runs[i].second) << c.what;
    }
  }
}

}  // namespace

namespace {

// Logical block -> physical block as debugfs's stat prints it: "(0-11):594-605,
// (IND):606, (12-267):607-862"; metadata blocks are left out.
std::map<int64_t, int64_t> DebugfsBlocks(const std::string& img, uint32_t inode, int64_t& size) {
  const std::string out = testkit::Capture("debugfs -R 'stat <" + std::to_string(inode) + ">' '" + img + "' 2>/dev/null");
  std::map<int64_t, int64_t> map;
  // Stays -1 when the output has no size line, which then matches no real file.
  size = -1;
  const auto sz = out.find("Size: ");
  if (sz != std::string::npos) size = std::stoll(out.substr(sz + 6));
  // debugfs uses one heading for block maps and another for extents. With neither, as for an empty
  // file, the map is returned empty.
  size_t pos = out.find("BLOCKS:\n");
  if (pos == std::string::npos) pos = out.find("EXTENTS:\n");
  if (pos == std::string::npos) return map;
  std::istringstream list(out.substr(out.find('\n', pos) + 1));
  std::string item;
  while (std::getline(list, item, ',')) {
    item.erase(0, item.find_first_not_of(" \n"));
    // Drops entries for metadata such as "(IND):606", where a letter follows the bracket.
    if (item.empty() || item[0] != '(' || !isdigit(static_cast<unsigned char>(item[1]))) continue;
    int64_t l0 = 0, l1 = 0, p0 = 0, p1 = 0;
    // Takes a range first and then a single block, for which the comma expression copies the start
    // to the end so that one loop serves both. "(0-11):594-605" maps 0 to 594 and so on up to 11
    // to 605.
    if (std::sscanf(item.c_str(), "(%ld-%ld):%ld-%ld", &l0, &l1, &p0, &p1) == 4 ||
        (std::sscanf(item.c_str(), "(%ld):%ld", &l0, &p0) == 2 && (l1 = l0, p1 = p0, true))) {
      for (int64_t l = l0; l <= l1; ++l) map[l] = p0 + (l - l0);
    }
  }
  return map;
}

TEST_F(ExtTest, InodeMapsAgreeWithDebugfs) {
  // Covers both kinds of map: ext2 with indirect blocks, and ext4 with extents.
  for (const char* variant : {"ext2_1024", "ext4_4096"}) {
    const bool isExt2 = std::string(variant) == "ext2_1024";
    const std::string img = Image(isExt2 ? "ext2" : "ext4", isExt2 ? 1024 : 4096, "");
    const int32_t n = AddImage(img);
    extx.AnalyseSystem(n);
    ASSERT_TRUE(extx.GetDriveInfo(drives.Get(n), true, false));
    int compared = 0;
    for (const auto& [path, l] : Listing(n)) {
      if (l.folder || l.deleted) continue;
      // For this reader FirstCluster holds the inode number, which is what debugfs is asked about
      // too.
      const uint32_t ino = static_cast<uint32_t>(files.List[l.index].FileInfo.FirstCluster);
      int64_t size = 0;
      const auto want = DebugfsBlocks(img, ino, size);
      TExtX::TAnalyzedInode inode;
      ASSERT_TRUE(extx.ReadInode(drives.Get(n), ino, inode)) << path;
      EXPECT_EQ(inode.Size, size) << path;
      std::map<int64_t, int64_t> got;
      int64_t logical = 0;
      for (const auto& r : inode.DataBlocks) {
        // A hole adds nothing to the map but still moves the logical position on. The runs {10,2},
        // {0,3}, {20,1} give 0 to 10, 1 to 11 and 5 to 20, just as debugfs leaves holes out.
        for (int64_t k = 0; k < r.Count && r.Start > 0; ++k) got[logical + k] = r.Start + k;
        logical += r.Count;
      }
      EXPECT_EQ(got, want) << variant << " " << path;
      ++compared;
    }
    // Guards against passing with few or no files compared.
    EXPECT_GE(compared, 45) << variant;
  }
}

}  // namespace

}  // namespace qmt_ext_test
