// The ReiserFS reader on volumes made by mkreiserfs and filled by the test
// generator: recognition, the tree and journal walk, file data, and the
// rules of the format on small hand-made structures.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/reiserfs/e_uReiserFS.h"
#include "tests/filesystems/unix/reiserfs/reiserfs_sample.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_reiserfs_test {

namespace fs = std::filesystem;
using reiser_gen::Put;

namespace {

class ReiserFSTest : public testkit::EngineTest {
 protected:
  TReiserFS& reiser = services.reiserfs();

  // The image written to the test's folder and added as a volume.
  int32_t Add(const std::vector<uint8_t>& image, const std::string& name = "vol.img") {
    path = testkit::TempDir("reiserfs") + "/" + name;
    testkit::WriteFile(path, image.data(), image.size());
    const int32_t n = AddVolumeImage(path);
    drives.Get(n)->FileSystem = fsReiserFS;
    return n;
  }
  int32_t Analyse(const std::vector<uint8_t>& image) {
    const int32_t n = Add(image);
    reiser.AnalyseSystem(n);
    return n;
  }
  std::vector<uint8_t> Read(int32_t index, int64_t start = 0, int64_t size = -1) {
    const TFile& f = files.List[static_cast<size_t>(index)];
    std::vector<uint8_t> out;
    reiser.GetFileData(drives.Get(f.FileInfo.aDriveNumber), out, f, start, size < 0 ? f.FileInfo.aSize : size, 0);
    return out;
  }
  // How often each path of a drive was listed.
  std::map<std::string, int> Counts(int32_t drive) {
    std::map<std::string, int> out;
    for (const TFile& f : files.List)
      if (f.FileInfo.aDriveNumber == drive && f.FileInfo.FirstCluster != FC_ROOT) ++out[f.FileInfo.strName + "@" + std::to_string(f.ParentCluster)];
    return out;
  }
  std::string path;
};

// ------------------------------------------------------------ recognition

std::vector<uint8_t> Superblock() {
  std::vector<uint8_t> b(1024, 0);
  Put(b, 0, 16384, 4);
  Put(b, 4, 8000, 4);
  Put(b, 8, 8211, 4);
  Put(b, 12, 18, 4);
  Put(b, 20, 8192, 4);
  Put(b, 44, 4096, 2);
  std::memcpy(b.data() + 52, "ReIsEr2Fs", 9);
  Put(b, 68, 2, 2);
  Put(b, 70, 1, 2);
  Put(b, 72, 2, 2);
  std::memcpy(b.data() + 100, "label", 5);
  return b;
}

struct SuperCase {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> change;
  bool plain, checked;  // recognised without and with the additional check
};

class ReiserFSSuperblock : public ReiserFSTest, public ::testing::WithParamInterface<SuperCase> {};

TEST_P(ReiserFSSuperblock, IsRecognisedByItsFieldsAndSignature) {
  const SuperCase& c = GetParam();
  auto b = Superblock();
  c.change(b);
  EXPECT_EQ(reiser.IsPartition(b, 0), c.plain);
  TDriveInfo d;
  d.BytesPerSector = 512;
  EXPECT_EQ(reiser.GetDriveInfo(&d, b, 0, false), c.plain);
  TDriveInfo e;
  e.BytesPerSector = 512;
  EXPECT_EQ(reiser.GetDriveInfo(&e, b, 0, true), c.checked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReiserFSSuperblock,
    ::testing::Values(
        SuperCase{"as made", [](auto&) {}, true, true},
        SuperCase{"3.5 signature", [](auto& b) { std::memcpy(b.data() + 52, "ReIsErFs\0", 9); }, true, true},
        SuperCase{"any letter case", [](auto& b) { std::memcpy(b.data() + 52, "xxrEiSeRyy", 10); }, true, true},
        SuperCase{"version 0 with a newer signature", [](auto& b) { Put(b, 72, 0, 2); }, false, false},
        SuperCase{"version 0 of the 3.5 format",
                  [](auto& b) {
                    Put(b, 72, 0, 2);
                    std::memcpy(b.data() + 52, "ReIsErFs\0", 9);
                  },
                  true, true},
        SuperCase{"no signature", [](auto& b) { std::memcpy(b.data() + 52, "ReIsXrFs", 8); }, false, false},
        // The field ends at its first NUL and after 12 bytes: a signature
        // past either is not the volume's.
        SuperCase{"signature after a NUL", [](auto& b) { std::memcpy(b.data() + 52, "ab\0ReIsEr2Fs", 12); }, false, false},
        SuperCase{"signature running past the field",
                  [](auto& b) { std::memcpy(b.data() + 52, "0123456789ReIsEr", 16); }, false, false},
        SuperCase{"signature at the field's end", [](auto& b) { std::memcpy(b.data() + 52, "012345ReIsEr", 12); },
                  true, true},
        SuperCase{"no block count", [](auto& b) { Put(b, 0, 0, 4); }, false, false},
        SuperCase{"no tree height", [](auto& b) { Put(b, 68, 0, 2); }, false, false},
        SuperCase{"no bitmaps", [](auto& b) { Put(b, 70, 0, 2); }, false, false},
        SuperCase{"block size 1000", [](auto& b) { Put(b, 44, 1000, 2); }, true, false},
        SuperCase{"root past the block count", [](auto& b) { Put(b, 8, 20000, 4); }, true, false},
        SuperCase{"no root", [](auto& b) { Put(b, 8, 0, 4); }, true, false},
        SuperCase{"version above 64", [](auto& b) { Put(b, 72, 65, 2); }, true, false}),
    [](const auto& tp) {
      std::string s = tp.param.what;
      for (char& ch : s)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

TEST_F(ReiserFSTest, DescribesTheDriveAndKeepsASectorCountAlreadySet) {
  const auto b = Superblock();
  TDriveInfo d;
  d.BytesPerSector = 512;
  ASSERT_TRUE(reiser.GetDriveInfo(&d, b, 0, false));
  EXPECT_EQ(d.SectorsCount, 16384 * 8);
  EXPECT_EQ(d.DefaultSectorsPerCluster, 8);
  EXPECT_EQ(d.aFreeSize, 8000LL * 4096);
  EXPECT_EQ(d.VolumeName, "label");
  EXPECT_EQ(d.ReiserFSInfo.JournalSize, 8192u);
  TDriveInfo e;
  e.BytesPerSector = 512;
  e.SectorsCount = 777;
  ASSERT_TRUE(reiser.GetDriveInfo(&e, b, 0, false));
  EXPECT_EQ(e.SectorsCount, 777);
  // A 3.5 superblock ends before the label's place: no label is read there.
  auto old = b;
  Put(old, 72, 0, 2);
  std::memcpy(old.data() + 52, "ReIsErFs\0", 9);
  ASSERT_TRUE(reiser.GetDriveInfo(&e, old, 0, false));
  EXPECT_EQ(e.VolumeName, "");
}

TEST_F(ReiserFSTest, TellsSectorsInsideTheJournalBoundsIncluded) {
  TDriveInfo d;
  d.BytesPerSector = 512;
  d.FirstSector = 2048;
  d.ReiserFSInfo.BlockSize = 4096;
  d.ReiserFSInfo.JournalBlock = 18;
  d.ReiserFSInfo.JournalSize = 8192;
  const int64_t j = 2048 + 18 * 8;
  for (const auto& [s, in] : std::vector<std::pair<int64_t, bool>>{
           {j - 1, false}, {j, true}, {j + 8192 * 8, true}, {j + 8192 * 8 + 1, false}, {2048 + 128, false}})
    EXPECT_EQ(TReiserFS::IsSuperBlockCopy(&d, s), in) << s;
  // Past 4 GiB the block products need 64 bits.
  d.ReiserFSInfo.JournalBlock = 2000000;
  EXPECT_TRUE(TReiserFS::IsSuperBlockCopy(&d, 2048 + 2000000LL * 8 + 5));
}

// ------------------------------------------------------------ listing and data

class ReiserFSVolume : public ReiserFSTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReiserFSVolume, ListsEveryObjectWithItsBytesAndTheJournalsRemovedFile) {
  const auto s = reiser_sample::Make(GetParam());
  const int32_t n = Analyse(s.image);
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  const auto listing = Listing(n);
  for (const auto& [p, e] : s.files) {
    auto it = listing.find(p);
    ASSERT_NE(it, listing.end()) << p;
    EXPECT_EQ(it->second.folder, e.folder) << p;
    EXPECT_EQ(it->second.deleted, e.deleted) << p;
    EXPECT_EQ(it->second.modified, UnixToDateTime(e.mtime)) << p;
    if (e.folder) continue;
    EXPECT_EQ(it->second.size, static_cast<int64_t>(e.data.size())) << p;
    const auto got = Read(it->second.index);
    EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(e.data.data(), e.data.size())) << p;
  }
  // Nothing else, and nothing twice: the live leaf the journal repeats adds
  // no entry, the root folder is not listed.
  EXPECT_EQ(listing.size(), s.files.size());
  for (const auto& [key, count] : Counts(n)) EXPECT_EQ(count, 1) << key;
}

INSTANTIATE_TEST_SUITE_P(Formats, ReiserFSVolume, ::testing::Values("3.6", "3.5"),
                         [](const auto& tp) { return std::string(tp.param) == "3.6" ? "v36" : "v35"; });

TEST_F(ReiserFSTest, ReadsPiecesAsAskedAndCountsOnlyAllocatedBlocks) {
  const auto s = reiser_sample::Make("3.6", false);
  const int32_t n = Analyse(s.image);
  const auto listing = Listing(n);
  const int64_t bs = s.bs;
  struct Piece {
    const char* file;
    int64_t start, size;
  };
  for (const Piece& p : std::vector<Piece>{{"both.dat", 2 * bs, 4096},   // the tail alone
                                           {"both.dat", 2 * bs + 40, 30},  // inside the tail
                                           {"both.dat", bs - 10, 20},      // across two blocks
                                           {"both.dat", 2 * bs - 10, 50},  // from a block into the tail
                                           {"both.dat", 100, 131072},      // more than the file has
                                           {"tail.txt", 7, 100},
                                           {"hole.bin", bs - 5, bs + 10},  // across the hole
                                           {"blocks.bin", 2 * bs - 1, 10},
                                           {"blocks.bin", 2 * bs, 10}}) {
    const auto& e = s.files.at(p.file);
    const int64_t want = std::max<int64_t>(0, std::min<int64_t>(p.size, static_cast<int64_t>(e.data.size()) - p.start));
    const auto got = Read(listing.at(p.file).index, p.start, p.size);
    ASSERT_EQ(static_cast<int64_t>(got.size()), want) << p.file << " " << p.start;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), e.data.begin() + p.start)) << p.file << " " << p.start;
  }
  struct OnDisk {
    const char* file;
    int64_t bytes;
  };
  for (const OnDisk& o : std::vector<OnDisk>{{"tail.txt", 300}, {"blocks.bin", 2 * bs}, {"both.dat", 2 * bs},
                                             {"hole.bin", 2 * bs}})
    EXPECT_EQ(reiser.GetSizeOnDisk(files.List[static_cast<size_t>(listing.at(o.file).index)]), o.bytes) << o.file;
  // The hole is a run of its own in the fragment list.
  TFileFragments frags;
  reiser.GetFileFragments(files.List[static_cast<size_t>(listing.at("hole.bin").index)], frags);
  ASSERT_EQ(frags.size(), 3u);
  EXPECT_EQ(frags[1].FirstSectorInDrive, -1);
  EXPECT_EQ(frags[1].FirstSectorInFile, bs / 512);
  // A file of size 0 reads nothing.
  TFile empty = files.List[static_cast<size_t>(listing.at("tail.txt").index)];
  empty.FileInfo.aSize = 0;
  std::vector<uint8_t> out{1, 2, 3};
  reiser.GetFileData(drives.Get(n), out, empty, 0, 100, 0);
  EXPECT_TRUE(out.empty());
}

TEST_F(ReiserFSTest, ReadsEachFilesLeavesOnceAndKeepsTwoCopiesOfAnObjectApart) {
  const auto s = reiser_sample::Make("3.6", false);
  const int32_t n = Analyse(s.image);
  const auto listing = Listing(n);
  const TFile f = files.List[static_cast<size_t>(listing.at("both.dat").index)];
  const uint64_t before = reiser.LeafLoads;
  std::vector<uint8_t> out;
  for (int64_t at = 0; at < f.FileInfo.aSize; at += 1000) reiser.GetFileData(drives.Get(n), out, f, at, 1000, 0);
  EXPECT_EQ(reiser.LeafLoads, before + 1);
  // The same object id found in another leaf (a journal or loose copy) is
  // another file: its data is its own leaf's.
  TFile other = f;
  other.FileInfo.FirstClusters = {static_cast<int64_t>(s.leaves.back())};
  reiser.GetFileData(drives.Get(n), out, other, 0, 100, 0);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
  reiser.GetFileData(drives.Get(n), out, f, 0, 100, 0);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), s.files.at("both.dat").data.begin()));
}

TEST_F(ReiserFSTest, ListsTheLiveTreeForOtherCallers) {
  const auto s = reiser_sample::Make("3.6");
  const int32_t n = Add(s.image);
  TFileArray all, top;
  reiser.GetFiles(drives.Get(n), all, false, nullptr);
  reiser.GetFiles(drives.Get(n), top, true, nullptr);
  EXPECT_EQ(all.size(), s.files.size() - 1);  // not the journal's removed file
  size_t rootCount = 0;
  for (const auto& [p, e] : s.files) rootCount += p.find('/') == std::string::npos && !e.deleted;
  EXPECT_EQ(top.size(), rootCount);
  // The callback may stop the walk.
  TFileArray some;
  int calls = 0;
  TOnFilesGotten stop = [&](PDriveInfo, const TFileArray&, bool& brk) { brk = ++calls == 3; };
  reiser.GetFiles(drives.Get(n), some, false, stop);
  EXPECT_EQ(some.size(), 3u);
}

}  // namespace

namespace {

// The names of one folder as grub-fstest lists them.
std::set<std::string> GrubList(const std::string& img, const std::string& folder) {
  std::istringstream in(testkit::Capture("grub-fstest " + testkit::ShellQuote(img) + " ls " +
                                         testkit::ShellQuote(folder) + " 2>&1"));
  std::set<std::string> out;
  std::string word;
  while (in >> word) out.insert(word.back() == '/' ? word.substr(0, word.size() - 1) : word);
  return out;
}

class ReiserFSOracle : public ReiserFSTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReiserFSOracle, AgreesWithGrubAndReiserfsckOnTheGeneratedVolume) {
  const auto s = reiser_sample::Make(GetParam());
  const int32_t n = Analyse(s.image);
  const auto listing = Listing(n);
  std::set<std::string> top, many;
  for (const auto& [p, e] : s.files) {
    if (e.deleted) continue;
    if (p.rfind("many/", 0) == 0)
      many.insert(p.substr(5));
    else
      top.insert(p);
  }
  EXPECT_EQ(GrubList(path, "/"), top);
  EXPECT_EQ(GrubList(path, "/many"), many);
  // grub reads each file back as the reader does.
  const std::string dir = fs::path(path).parent_path().string();
  for (const char* name : {"tail.txt", "both.dat", "hole.bin", "old.txt", "many/f_0123.txt"}) {
    const auto got = Read(listing.at(name).index);
    const std::string out = dir + "/cmp.bin";
    testkit::WriteFile(out, got.data(), got.size());
    EXPECT_TRUE(testkit::Run("grub-fstest " + testkit::ShellQuote(path) + " cmp /" + name + " " +
                             testkit::ShellQuote(out)))
        << name;
  }
  EXPECT_TRUE(testkit::Run("reiserfsck --check -y -q " + testkit::ShellQuote(path) + " >/dev/null 2>&1"));
}

INSTANTIATE_TEST_SUITE_P(Formats, ReiserFSOracle, ::testing::Values("3.6", "3.5"),
                         [](const auto& tp) { return std::string(tp.param) == "3.6" ? "v36" : "v35"; });

}  // namespace

namespace {

// A small volume written by hand with the objects a walk meets oddly.
std::vector<uint8_t> OddVolume(uint32_t journalSize = 8) {
  using namespace reiser_gen;
  Volume v(reiser_sample::TinyEmptyVolume());
  Put(v.img, Volume::kSb + 20, journalSize, 4);
  // Folder 400 comes after object 300 in key order, so 300's name is met
  // only after its items.
  v.StatData(1, 2, true, 0, {1, 2, 3});
  v.Directory(1, 2, {{".", 1, 2}, {"..", 0, 1}, {"later", 2, 400}, {"nosd.jpg", 2, 301}, {"link", 2, 302},
                     {"pipe", 2, 304}, {"a.txt", 400, 303}});
  v.StatData(2, 300, false, 5, {1, 2, 3});
  v.FileData(2, 300, {'l', 'a', 't', 'e', '!'}, true);
  v.FileData(2, 301, std::vector<uint8_t>(70, 7), true);
  v.StatData(2, 302, false, 9, {1, 2, 3});
  v.items.back().body[1] = 0xA1;  // mode 0120644: a symbolic link
  v.FileData(2, 302, {'a', '/', 'b', '.', 't', 'x', 't', '/', 'c'}, true);  // its target
  v.StatData(2, 304, false, 0, {1, 2, 3});
  v.items.back().body[1] = 0x11;  // mode 010644: a FIFO
  v.StatData(2, 400, true, 0, {1, 2, 3});
  // Named in both folders, its items after both names.
  v.StatData(400, 303, false, 3, {1, 2, 3});
  v.FileData(400, 303, {1, 2, 3}, true);
  v.Directory(2, 400, {{".", 2, 400}, {"..", 1, 2}, {"late.txt", 2, 300}, {"b.txt", 400, 303}});
  v.Write(4);
  return v.img;
}

TEST_F(ReiserFSTest, ListsObjectsTheWalkMeetsOutOfTurnOrWithoutStatData) {
  const int32_t n = Analyse(OddVolume());
  const auto listing = Listing(n);
  struct Want {
    const char* path;
    bool folder, deleted;
    int64_t size;
  };
  for (const Want& w : std::vector<Want>{
           {"later", true, false, 0},
           {"later/late.txt", false, false, 5},  // named only after its items, and live
           {"nosd.jpg", true, false, 0},        // no stat data in the live tree: a folder of size 0
           {"link", false, false, 9},           // a symbolic link is a file holding its target
           {"pipe", false, false, 0},           // a FIFO is no folder and has no bytes
           {"later/b.txt", false, false, 3}}) {  // of two names the one read last
    auto it = listing.find(w.path);
    ASSERT_NE(it, listing.end()) << w.path;
    EXPECT_EQ(it->second.folder, w.folder) << w.path;
    EXPECT_EQ(it->second.deleted, w.deleted) << w.path;
    if (!w.folder) {
      EXPECT_EQ(it->second.size, w.size) << w.path;
    }
  }
  EXPECT_EQ(listing.count("a.txt"), 0u);
  EXPECT_EQ(Read(listing.at("later/late.txt").index), (std::vector<uint8_t>{'l', 'a', 't', 'e', '!'}));
  EXPECT_EQ(Read(listing.at("link").index), (std::vector<uint8_t>{'a', '/', 'b', '.', 't', 'x', 't', '/', 'c'}));
  // grub, which walks folders from the root, sees the moved file in place;
  // the listing for other callers has it too.
  EXPECT_TRUE(GrubList(path, "/later").count("late.txt"));
  TFileArray all;
  reiser.GetFiles(drives.Get(n), all, false, nullptr);
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const TFile& f) { return f.FileInfo.strName == "late.txt"; }));
}

TEST_F(ReiserFSTest, TurnsTheJournalPassOffForAnImpossibleJournalAndStopsWhenCancelled) {
  for (const uint32_t size : {0u, 96u, 200u}) {
    auto s = reiser_sample::Make(reiser_sample::TinyEmptyVolume(), true, 3);
    reiser_gen::Put(s.image, 65536 + 20, size, 4);
    const int32_t n = Analyse(s.image);
    EXPECT_EQ(Listing(n).count("removed.jpg"), 0u) << size;
    EXPECT_EQ(Listing(n).count("tail.txt"), 1u) << size;
  }
  const auto s = reiser_sample::Make(reiser_sample::TinyEmptyVolume(), true, 3);
  const int32_t n = Add(s.image, "cancel.img");
  // Every pump runs (the clock moves on) and cancels.
  int64_t now = 0;
  SetPumpClock([&now] { return now += 100; });
  SetProcessMessagesHook([] { AnalyseRunning = false; });
  reiser.AnalyseSystem(n);
  SetProcessMessagesHook(nullptr);
  SetPumpClock(nullptr);
  AnalyseRunning = true;
  EXPECT_EQ(drives.Get(n)->Analysed, aiPartial);
}

}  // namespace

}  // namespace qmt_reiserfs_test
