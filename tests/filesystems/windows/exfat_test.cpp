// The exFAT reader on volumes made by mkfs.exfat and filled by the test
// writer (checked by fsck.exfat), and on hand-made boot sectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/exfat/e_uexFAT.h"
#include "tests/filesystems/windows/exfat_writer.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_exfat_test {

namespace fs = std::filesystem;
using exfat_writer::Dos;
using exfat_writer::SetPlace;
using exfat_writer::Timestamp;
using exfat_writer::Volume;

namespace {

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) { return testkit::RandomBytes(n, seed); }

using Listed = testkit::TListed;

class ExFatTest : public testkit::EngineTest {
 protected:

  // An empty volume made by mkfs.exfat.
  Volume Empty(const std::string& size, const std::string& cluster) {
    const std::string img = testkit::TempDir("exfat") + "/empty.img";
    EXPECT_TRUE(testkit::Run("truncate -s " + size + " " + img + " && mkfs.exfat -c " + cluster +
                             " -L QMLABEL " + img + " >/dev/null"));
    return Volume(testkit::ReadFile(img));
  }

  // Writes the volume out, checks it with fsck.exfat when asked and adds it
  // as a drive.
  int32_t AddVolume(const Volume& v, bool check = true) {
    // A fresh name each time: the sector reader keeps its last file open.
    const std::string img = testkit::TempDir("exfat" + std::to_string(drives.Count())) + "/volume.img";
    testkit::WriteFile(img, v.Image().data(), v.Image().size());
    if (check) {
      EXPECT_TRUE(testkit::Run("fsck.exfat -n " + img));
    }
    return AddVolumeImage(img);
  }

  std::vector<uint8_t> Read(const TFile& f, int64_t start, int64_t size) {
    std::vector<uint8_t> out;
    reader.GetFileData(drives.Get(f.FileInfo.aDriveNumber), out, f, start, size, 0);
    return out;
  }
  std::string ReadAll(int32_t i) {
    const auto d = Read(files.List[i], 0, files.List[i].FileInfo.aSize);
    return testkit::Sha256(d.data(), d.size());
  }
  static std::string Sha(const std::vector<uint8_t>& v) { return testkit::Sha256(v.data(), v.size()); }

  TexFAT& reader = services.exfat();
};

struct Expect {
  std::string path;
  bool folder, deleted;
  std::vector<uint8_t> data;
};

TEST_F(ExFatTest, ListsExistingFragmentedAndDeletedFilesAndReadsThemBack) {
  Volume v = Empty("8M", "4096");
  const uint32_t root = v.Root();
  const Timestamp when{Dos(2023, 7, 14, 10, 20, 30), 0, 0};
  std::vector<Expect> want;
  auto add = [&](uint32_t dir, const std::string& path, const std::u16string& name, size_t size, bool frag,
                 uint32_t seed) {
    want.push_back({path, false, false, Bytes(size, seed)});
    return v.Add(dir, name, want.back().data, frag, false, when, when, when);
  };
  add(root, "a", u"a", 100, false, 1);
  add(root, "contiguous.bin", u"contiguous.bin", 3 * 4096 + 17, false, 2);
  add(root, "fragmented.bin", u"fragmented.bin", 5 * 4096 + 1, true, 3);
  add(root, "TwentyCharacterName1", u"TwentyCharacterName1", 4096, false, 4);
  add(root, "empty.txt", u"empty.txt", 0, false, 5);
  const SetPlace photos = v.Add(root, u"Photos", {}, false, true, when, when, when);
  want.push_back({"Photos", true, false, {}});
  add(photos.firstCluster, "Photos/img.jpg", u"img.jpg", 9000, true, 6);
  const SetPlace sub = v.Add(photos.firstCluster, u"sub", {}, false, true, when, when, when);
  want.push_back({"Photos/sub", true, false, {}});
  add(sub.firstCluster, "Photos/sub/deep.dat", u"deep.dat", 5000, false, 7);

  // Deleted files: a contiguous one, a fragmented one whose chain is left in
  // the FAT, and a folder whose children keep in-use entries.
  // They are deleted last, so no later file takes their clusters.
  const SetPlace del = add(root, "deleted.bin", u"deleted.bin", 2 * 4096 + 5, false, 8);
  want.back().deleted = true;
  const SetPlace delFrag = add(root, "deleted_frag.bin", u"deleted_frag.bin", 3 * 4096, true, 9);
  want.back().deleted = true;
  const SetPlace gone = v.Add(root, u"Gone", {}, false, true, when, when, when);
  want.push_back({"Gone", true, true, {}});
  const SetPlace c1 = add(gone.firstCluster, "Gone/child1.txt", u"child1.txt", 700, false, 10);
  want.back().deleted = true;
  const SetPlace c2 = add(gone.firstCluster, "Gone/child2.bin", u"child2.bin", 4096 + 1, false, 11);
  want.back().deleted = true;
  v.Delete(del, true);
  v.Delete(delFrag, false);
  v.Delete(gone, true);
  for (const SetPlace& c : {c1, c2})
    for (uint32_t cl : c.clusters) v.SetUsed(cl, false);

  const int32_t n = AddVolume(v);
  PDriveInfo d = drives.Get(n);
  ASSERT_TRUE(drives.GetInfo(d, true, false));
  EXPECT_EQ(d->FileSystem, fsExFAT);
  EXPECT_EQ(d->VolumeName, "QMLABEL");
  EXPECT_EQ(d->BytesPerSector, 512);
  EXPECT_EQ(d->exFATInfo.SectorsPerCluster, 8);
  EXPECT_EQ(d->SectorsCount, 8 * 1024 * 2);

  reader.AnalyseSystem(n);
  EXPECT_EQ(d->Analysed, aiFull);
  EXPECT_TRUE(reader.WaitingClusters().empty());
  const auto got = Listing(n);
  const double modified = UTCToLocal(EncodeDateTime(2023, 7, 14, 10, 20, 30));
  for (const Expect& e : want) {
    SCOPED_TRACE(e.path);
    auto it = got.find(e.path);
    ASSERT_NE(it, got.end());
    EXPECT_EQ(it->second.folder, e.folder);
    EXPECT_EQ(it->second.deleted, e.deleted);
    EXPECT_NEAR(it->second.modified, modified, 1e-6);
    if (!e.folder) {
      EXPECT_EQ(it->second.size, static_cast<int64_t>(e.data.size()));
      EXPECT_EQ(ReadAll(it->second.index), Sha(e.data));
      EXPECT_EQ(reader.GetSizeOnDisk(files.List[it->second.index]),
                static_cast<int64_t>((e.data.size() + 4095) / 4096 * 4096));
    }
  }
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(files.List[got.at("fragmented.bin").index].FileInfo.blnFragmented);
  EXPECT_FALSE(files.List[got.at("contiguous.bin").index].FileInfo.blnFragmented);
  TFileFragments frags;
  drives.Get(n)->FileFirstClusters.clear();
  reader.GetFileFragments(files.List[got.at("fragmented.bin").index], frags);
  EXPECT_EQ(frags.size(), 6u);  // every cluster apart from the next
  reader.GetFileFragments(files.List[got.at("contiguous.bin").index], frags);
  EXPECT_EQ(frags.size(), 1u);
}

TEST_F(ExFatTest, UsesTheBackupBootRegionWhenTheMainOneIsWiped) {
  Volume v = Empty("4M", "4096");
  const auto data = Bytes(10000, 42);
  v.Add(v.Root(), u"kept.bin", data, true);
  std::vector<uint8_t> img = v.Image();
  std::fill(img.begin(), img.begin() + 12 * 512, 0);
  const int32_t n = AddVolume(Volume(v), false);
  testkit::WriteFile(drives.Get(n)->Drive, img.data(), img.size());
  PDriveInfo d = drives.Get(n);
  ASSERT_TRUE(drives.GetInfo(d, true, false));
  EXPECT_EQ(d->FileSystem, fsExFAT);
  EXPECT_EQ(d->exFATInfo.SectorsPerCluster, 8);
  reader.AnalyseSystem(n);
  const auto got = Listing(n);
  ASSERT_EQ(got.count("kept.bin"), 1u);
  EXPECT_EQ(ReadAll(got.at("kept.bin").index), Sha(data));
}

// A minimal valid boot sector for the table tests.
std::vector<uint8_t> Boot() {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB, b[1] = 0x76, b[2] = 0x90;
  std::memcpy(&b[3], "EXFAT   ", 8);
  b[72] = 0x00, b[73] = 0x40;  // 16384 sectors
  b[80] = 128;                 // FAT at 128
  b[84] = 8;
  b[88] = 0x01, b[89] = 0x01;  // heap at 257
  b[92] = 100;
  b[96] = 4;
  b[108] = 9, b[109] = 3, b[110] = 1;
  b[510] = 0x55, b[511] = 0xAA;
  return b;
}

TEST(ExFatBoot, RecognitionTable) {
  struct Case {
    const char* name;
    int offset;
    uint8_t value;
    bool want;
  } cases[] = {
      {"valid", -1, 0, true},
      {"jump", 1, 0x3C, false},
      {"byte 11 not zero", 11, 1, false},
      {"byte 63 not zero", 63, 1, false},
      {"byte 64 may be set", 64, 1, true},
      {"signature", 511, 0, false},
      {"volume length zero", 73, 0, false},
      {"FAT offset and length zero", 80, 0, false},
      {"sector shift 8", 108, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = Boot();
    if (c.offset >= 0) b[static_cast<size_t>(c.offset)] = c.value;
    if (std::string(c.name) == "FAT offset and length zero") b[84] = 0;
    EXPECT_EQ(TexFAT::IsPartition(b, 0), c.want);
  }
  EXPECT_FALSE(TexFAT::IsPartition(TBytesView(Boot().data(), 511), 0));
}

TEST(ExFatBoot, FreeSizeFromPercentInUse) {
  TDriveInfo d;
  d.SectorsCount = 1000;
  d.BytesPerSector = 512;
  struct Case {
    uint8_t percent;
    int64_t want;
  } cases[] = {{0xFF, -1}, {101, -1}, {100, 0}, {0, 512000}, {50, 256000}};
  for (const Case& c : cases) {
    auto b = Boot();
    b[112] = c.percent;
    EXPECT_EQ(TexFAT::GetFreeSize(&d, b), c.want) << int(c.percent);
  }
}

TEST_F(ExFatTest, BootSectorAndLabelTable) {
  Volume v = Empty("4M", "4096");
  const uint64_t rootOff = v.ClusterOffset(v.Root());
  struct Case {
    const char* name;
    std::vector<uint8_t> label;  // first root entry's bytes 0.. (type, count, chars)
    int32_t knownBps;
    std::string wantLabel;
    int32_t wantBps;
  };
  auto entry = [](uint8_t type, const std::u16string& text, uint8_t count) {
    std::vector<uint8_t> e(32, 0);
    e[0] = type, e[1] = count;
    for (size_t i = 0; i < text.size() && 2 + 2 * i + 1 < 32; ++i) e[2 + 2 * i] = static_cast<uint8_t>(text[i]);
    return e;
  };
  const Case cases[] = {
      {"unused label entry", entry(0x03, u"OLDNAME", 7), 0, "", 512},
      {"five characters and blanks", entry(0x83, u"PICS       ", 11), 0, "PICS", 512},
      {"count above eleven is clamped", entry(0x83, u"ABCDEFGHIJKLMNO", 15), 0, "ABCDEFGHIJK", 512},
      {"known sector size kept", entry(0x83, u"X", 1), 4096, "X", 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img = v.Image();
    std::copy(c.label.begin(), c.label.end(), img.begin() + static_cast<long>(rootOff));
    const int32_t n = AddVolume(v, false);
    testkit::WriteFile(drives.Get(n)->Drive, img.data(), img.size());
    PDriveInfo d = drives.Get(n);
    d->BytesPerSector = c.knownBps;
    if (c.knownBps == 4096) {
      // The boot sector says 512; a drive that knows better keeps its size.
      EXPECT_TRUE(reader.ReadBootSector(d, 0));
    } else {
      ASSERT_TRUE(reader.GetDriveInfo(d));
      EXPECT_EQ(d->VolumeName, c.wantLabel);
    }
    EXPECT_EQ(d->BytesPerSector, c.wantBps);
  }
}

TEST_F(ExFatTest, ChainsAndRangesOfFileData) {
  Volume v = Empty("4M", "4096");
  const auto frag = Bytes(6 * 4096, 5);
  const auto cont = Bytes(4 * 4096 + 100, 6);
  const SetPlace f = v.Add(v.Root(), u"frag.bin", frag, true);
  const SetPlace c = v.Add(v.Root(), u"cont.bin", cont, false);
  const SetPlace shortChain = v.Add(v.Root(), u"short.bin", Bytes(4 * 4096, 7), true);
  // A chain cut after two clusters, and FAT entries of every special kind.
  v.SetFat(shortChain.clusters[1], 0xFFFFFFFF);
  const uint32_t bad = v.Allocate(1, false)[0];
  v.SetFat(bad, 0xFFFFFFF7);
  const int32_t n = AddVolume(v, false);
  reader.AnalyseSystem(n);
  const auto got = Listing(n);
  PDriveInfo d = drives.Get(n);

  EXPECT_EQ(reader.NextCluster(d, bad), 0u);
  EXPECT_TRUE(reader.IsClusterBad(d, bad));
  EXPECT_EQ(reader.NextCluster(d, f.clusters.back()), 0u);
  EXPECT_TRUE(reader.IsClusterEOF(d, f.clusters.back()));
  EXPECT_EQ(reader.NextCluster(d, f.clusters[0]), f.clusters[1]);
  EXPECT_EQ(reader.NextCluster(d, c.clusters[0]), 0u);  // a free entry is never a link
  EXPECT_EQ(reader.NextCluster(d, 0), 0u);
  EXPECT_EQ(reader.NextCluster(d, 0xFFFFFFF0u), 0u);

  const TFile& fragFile = files.List[got.at("frag.bin").index];
  const TFile& contFile = files.List[got.at("cont.bin").index];
  struct Range {
    int64_t start, size;
  } ranges[] = {{0, 1}, {4096 * 2 + 10, 5000}, {4095, 2}, {0, 1 << 30}, {6 * 4096 - 1, 100}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.start);
    for (const auto* pair : {&frag, &cont}) {
      const TFile& file = pair == &frag ? fragFile : contFile;
      const int64_t end = std::min<int64_t>(static_cast<int64_t>(pair->size()), r.start + r.size);
      const std::vector<uint8_t> want(pair->begin() + std::min<int64_t>(r.start, end), pair->begin() + end);
      EXPECT_EQ(Read(file, r.start, r.size), want);
    }
  }
  // A request starting in the third cluster reads nothing of the first two.
  const uint64_t before = general.DeviceReads;
  Read(contFile, 2 * 4096 + 1, 10);
  EXPECT_LE(general.DeviceReads - before, 1u);
  EXPECT_TRUE(Read(fragFile, 0, 0).empty());
  EXPECT_TRUE(Read(files.List[got.at("short.bin").index], 4096 * 3, 10).empty());

  // A chain that ends early ends the data; it does not go on at cluster 0.
  const auto shortData = Read(files.List[got.at("short.bin").index], 0, 4 * 4096);
  EXPECT_EQ(shortData.size(), 2u * 4096);

  // A live file flagged fragmented whose chain is free from its start (a
  // table sector older than its entry) has no record of where it goes on
  // after its first cluster: the data ends there, never read on as a run.
  TFile cleared = contFile;
  cleared.FileInfo.blnFragmented = true;
  EXPECT_EQ(Read(cleared, 0, cleared.FileInfo.aSize), std::vector<uint8_t>(cont.begin(), cont.begin() + 4096));
}

// Deleted files whose clusters a later file may have taken: read as one run
// when the chain is gone, through the chain while it is there, and never
// filled with a live file's bytes (zeros there, counted as unread).
TEST_F(ExFatTest, DeletedFilesNeverTakeALiveFilesBytes) {
  Volume v = Empty("4M", "4096");
  const uint32_t root = v.Root();
  struct Case {
    const char16_t* name;
    size_t size;
    bool chained, spread, clearChain;
    int takenFrom;  // the first cluster a new file takes, -1: none
  } cases[] = {
      {u"chain_cleared.jpg", 5 * 4096 + 9, true, false, true, -1},
      {u"chain_kept.jpg", 4 * 4096, true, true, false, -1},
      {u"no_chain.jpg", 3 * 4096 + 1, false, false, true, -1},
      {u"cleared_then_taken.jpg", 6 * 4096, true, false, true, 2},
      {u"no_chain_start_taken.jpg", 3 * 4096, false, false, true, 0},
  };
  std::vector<SetPlace> places;
  std::vector<std::vector<uint8_t>> data;
  for (size_t i = 0; i < std::size(cases); ++i) {
    data.push_back(Bytes(cases[i].size, 40 + static_cast<uint32_t>(i)));
    places.push_back(v.Add(root, cases[i].name, data.back(), cases[i].chained, false, {}, {}, {}, 0, cases[i].spread));
  }
  // The files a new one lands in go first, from the last, so that each new
  // file's first fit is where it is meant to be; the clusters before that
  // place are held while it is placed.
  for (size_t i = std::size(cases); i-- > 0;) {
    if (cases[i].takenFrom < 0) continue;
    v.Delete(places[i], cases[i].clearChain);
    const SetPlace& p = places[i];
    for (int k = 0; k < cases[i].takenFrom; ++k) v.SetUsed(p.clusters[static_cast<size_t>(k)], true);
    const SetPlace n = v.Add(root, u"new" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".jpg",
                             Bytes(2 * 4096, 90 + static_cast<uint32_t>(i)), false);
    EXPECT_EQ(n.firstCluster, p.clusters[static_cast<size_t>(cases[i].takenFrom)]);
    for (int k = 0; k < cases[i].takenFrom; ++k) v.SetUsed(p.clusters[static_cast<size_t>(k)], false);
  }
  for (size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].takenFrom < 0) v.Delete(places[i], cases[i].clearChain);
  const int32_t drive = AddVolume(v);
  ASSERT_TRUE(drives.GetInfo(drives.Get(drive), true, false));
  reader.AnalyseSystem(drive);
  const auto got = Listing(drive);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::u16string& w = c.name;
    const std::string name(w.begin(), w.end());
    SCOPED_TRACE(name);
    ASSERT_EQ(got.count(name), 1u);
    EXPECT_TRUE(got.at(name).deleted);
    TFile f = files.List[static_cast<size_t>(got.at(name).index)];
    std::vector<uint8_t> out;
    general.GetFileData(out, f, 0, f.FileInfo.aSize, -1);
    ASSERT_EQ(out.size(), c.size);
    if (c.takenFrom < 0) {
      EXPECT_EQ(Sha(out), Sha(data[i]));
      EXPECT_EQ(general.LastUnreadBytes, 0);
      continue;
    }
    // What stays its own comes back; two clusters went to the new file.
    const size_t from = static_cast<size_t>(c.takenFrom) * 4096, to = std::min(from + 2 * 4096, c.size);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(from), data[i].begin()));
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(from), out.begin() + static_cast<long>(to),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(out.begin() + static_cast<long>(to), out.end(), data[i].begin() + static_cast<long>(to)));
    EXPECT_EQ(general.LastUnreadBytes, static_cast<int64_t>(to - from));
  }
}

// A deleted photo whose FAT chain was freed, written into the holes between
// live files: read around the files that were there before it or written
// with it, and never around a file written after it, which may have taken
// its clusters (zeros there, counted as unread).
TEST_F(ExFatTest, AFreedChainIsReadAroundOlderFilesOnly) {
  const Timestamp early{Dos(2024, 1, 2, 9, 0, 0), 0, 0}, mid{Dos(2024, 1, 2, 10, 0, 0), 0, 0},
      late{Dos(2024, 1, 2, 11, 0, 0), 0, 0};
  const struct {
    const char* what;
    Timestamp live;  // the files between the holes
    bool whole;
  } cases[] = {{"older live files", early, true},
               {"live files of the same time (copied together)", mid, true},
               {"newer live files", late, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v = Empty("4M", "4096");
    const uint32_t root = v.Root();
    std::vector<SetPlace> holes;
    for (int i = 0; i < 4; ++i) {
      v.Add(root, u"live" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".bin", Bytes(2 * 4096, 60 + i),
            false, false, c.live, c.live, c.live);
      if (i < 3) holes.push_back(v.Add(root, u"hole" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".bin",
                                       Bytes(2 * 4096, 70 + i), false, false, early, early, early));
    }
    for (const SetPlace& h : holes) v.Delete(h, false);
    const auto data = Bytes(6 * 4096 - 5, 80);
    v.SetFirstFit(true);
    const SetPlace photo = v.Add(root, u"photo.jpg", data, true, false, mid, mid, mid, 0, false);
    v.SetFirstFit(false);
    ASSERT_EQ(photo.clusters.size(), 6u);
    EXPECT_NE(photo.clusters[2], photo.clusters[1] + 1) << "the photo lies in the holes";
    v.Delete(photo, true);
    const int32_t drive = AddVolume(v);
    ASSERT_TRUE(drives.GetInfo(drives.Get(drive), true, false));
    reader.AnalyseSystem(drive);
    const auto got = Listing(drive);
    ASSERT_EQ(got.count("photo.jpg"), 1u);
    TFile f = files.List[static_cast<size_t>(got.at("photo.jpg").index)];
    std::vector<uint8_t> out;
    general.GetFileData(out, f, 0, f.FileInfo.aSize, -1);
    ASSERT_EQ(out.size(), data.size());
    if (c.whole) {
      EXPECT_EQ(Sha(out), Sha(data));
      EXPECT_EQ(general.LastUnreadBytes, 0);
    } else {
      // One run from the first cluster: its own first hole, then the newer
      // file's clusters as taken.
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * 4096, data.begin()));
      EXPECT_TRUE(std::all_of(out.begin() + 2 * 4096, out.begin() + 4 * 4096, [](uint8_t b) { return b == 0; }));
      EXPECT_GT(general.LastUnreadBytes, 0);
    }
  }
}

// A live file's chain that meets a free entry ends there: the entry is no
// link to the next cluster.
TEST_F(ExFatTest, AFreeEntryEndsALiveChain) {
  Volume v = Empty("4M", "4096");
  const SetPlace f = v.Add(v.Root(), u"frag.bin", Bytes(4 * 4096, 3), true);
  v.SetFat(f.clusters[1], 0);
  const int32_t n = AddVolume(v, false);
  reader.AnalyseSystem(n);
  const auto got = Listing(n);
  ASSERT_EQ(got.count("frag.bin"), 1u);
  EXPECT_EQ(Read(files.List[got.at("frag.bin").index], 0, 4 * 4096).size(), 2u * 4096);
}

TEST_F(ExFatTest, ClustersOf512SectorsAreReadInTwoChunks) {
  Volume v = Empty("16M", "256K");
  const auto data = Bytes(300000, 8);
  v.Add(v.Root(), u"big.bin", data, true);
  const int32_t n = AddVolume(v);
  reader.AnalyseSystem(n);
  EXPECT_EQ(drives.Get(n)->exFATInfo.SectorsPerCluster, 512);
  const auto got = Listing(n);
  ASSERT_EQ(got.count("big.bin"), 1u);
  EXPECT_EQ(ReadAll(got.at("big.bin").index), Sha(data));
}

TEST_F(ExFatTest, DirectoryWalkEdgeCases) {
  Volume v = Empty("4M", "4096");
  const SetPlace a = v.Add(v.Root(), u"A", {}, false, true);
  v.Add(a.firstCluster, u"inside.txt", Bytes(10, 1), false);
  // A second folder entry naming the same cluster: walked once.
  const SetPlace b = v.Add(v.Root(), u"B", {}, false, true);
  uint8_t* stream = v.Cluster(b.dirCluster) + b.offset + 32;
  stream[20] = static_cast<uint8_t>(a.firstCluster), stream[21] = static_cast<uint8_t>(a.firstCluster >> 8);
  // A file entry with secondary count 0 lists nothing.
  const SetPlace z = v.Add(v.Root(), u"zero", Bytes(10, 2), false);
  v.Cluster(z.dirCluster)[z.offset + 1] = 0;
  // A contiguous directory of two clusters whose second cluster ends in
  // eleven unusable entries after one file.
  const SetPlace two = v.Add(v.Root(), u"Two", {}, false, true);
  const uint32_t next = v.Allocate(1, false)[0];
  ASSERT_EQ(next, two.firstCluster + 1);
  // The folder's length grows with it, as every writer keeps it: without a
  // chain it is the length that says the second cluster is the folder's.
  uint8_t* twoStream = v.Cluster(two.dirCluster) + two.offset + 32;
  for (int k = 0; k < 8; ++k) twoStream[8 + k] = twoStream[24 + k] = static_cast<uint8_t>(uint64_t{2 * 4096} >> (8 * k));
  // 41 sets of three entries and one of five fill the first cluster: no
  // all-zero entry ends the directory there.
  for (int i = 0; i < 41; ++i)
    v.Add(two.firstCluster, u"f" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                                std::u16string(1, static_cast<char16_t>(u'a' + i / 10)), {}, false);
  v.Add(two.firstCluster, std::u16string(40, u'L'), {}, false);
  v.Add(next, u"second.txt", Bytes(5, 3), false);
  uint8_t* junk = v.Cluster(next) + 3 * 32;
  for (int i = 0; i < 11; ++i) junk[32 * i] = 0x7E;
  v.Add(next, u"hidden_after_junk", Bytes(5, 4), false);
  const int32_t n = AddVolume(v, false);
  reader.AnalyseSystem(n);
  const auto got = Listing(n);
  EXPECT_EQ(got.count("zero"), 0u);
  int inside = 0;
  for (const TFile& f : files.List) inside += f.FileInfo.strName == "inside.txt";
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(got.count("Two/second.txt"), 1u);
  EXPECT_EQ(got.count("Two/hidden_after_junk"), 0u);
}

// A set written over the slots of two deleted ones leaves the older sets'
// last entries after it: they belong to no set, and neither rename nor
// resize the new file (as exfat-fuse leaves them).
TEST_F(ExFatTest, EntriesPastASetsCountAreNotItsOwn) {
  Volume v = Empty("4M", "4096");
  const SetPlace a = v.Add(v.Root(), u"a.bin", Bytes(5000, 1), false);
  const SetPlace b = v.Add(v.Root(), u"b.bin", Bytes(3000, 2), false);
  v.Delete(a, false);
  v.Delete(b, false);
  const std::vector<uint8_t> data = Bytes(7000, 3);
  const std::u16string name = u"a rather long name 123456.dat";
  const SetPlace c = v.Add(v.Root(), name, data, false);
  ASSERT_EQ(c.entries, 4);
  ASSERT_EQ(a.offset + 3 * 32, b.offset);
  uint8_t* dir = v.Cluster(v.Root());
  std::copy(dir + c.offset, dir + c.offset + 4 * 32, dir + a.offset);
  std::fill(dir + c.offset, dir + c.offset + 4 * 32, 0);
  const int32_t n = AddVolume(v);
  reader.AnalyseSystem(n);
  const auto got = Listing(n);
  ASSERT_EQ(got.count("a rather long name 123456.dat"), 1u);
  const Listed& l = got.at("a rather long name 123456.dat");
  EXPECT_FALSE(l.deleted);
  EXPECT_EQ(l.size, 7000);
  EXPECT_EQ(ReadAll(l.index), Sha(data));
  EXPECT_EQ(got.size(), 1u);
}

// A set whose last sector was not written (a torn write) keeps the name
// entry of the deleted set that was there: not in use, so not the new
// file's name. The file is listed with its data under a placeholder.
TEST_F(ExFatTest, ANameEntryNotInUseIsNotAnInUseSetsName) {
  Volume v = Empty("4M", "4096");
  const std::vector<uint8_t> data = Bytes(6000, 4);
  const SetPlace f = v.Add(v.Root(), u"new.txt", data, false);
  uint8_t* name = v.Cluster(f.dirCluster) + f.offset + 2 * 32;
  const std::u16string old = u"old.txt";
  std::fill(name, name + 32, 0);
  name[0] = 0x41;
  for (size_t i = 0; i < old.size(); ++i) name[2 + 2 * i] = static_cast<uint8_t>(old[i]);
  const int32_t n = AddVolume(v, false);
  reader.AnalyseSystem(n);
  const auto got = Listing(n);
  EXPECT_EQ(got.count("old.txt"), 0u);
  const std::string placeholder = "NoName_" + std::to_string(f.firstCluster);
  ASSERT_EQ(got.count(placeholder), 1u);
  EXPECT_FALSE(got.at(placeholder).deleted);
  EXPECT_EQ(ReadAll(got.at(placeholder).index), Sha(data));
}

TEST_F(ExFatTest, BlankNamesGetAPlaceholderAndKeepTheirFoldersContents) {
  struct Case {
    const char* what;
    std::u16string name;
  } cases[] = {
      {"all blanks", u"    "},
      {"all zero characters", std::u16string(3, u'\0')},
      {"no name characters", u"x"},  // its length is set to 0 below
  };
  for (const Case& c : cases) {
    Volume v = Empty("4M", "4096");
    const SetPlace dir = v.Add(v.Root(), c.name, {}, false, true);
    const std::vector<uint8_t> data = Bytes(5000, 9);
    v.Add(dir.firstCluster, u"kept.jpg", data, false);
    const SetPlace file = v.Add(v.Root(), c.name, Bytes(300, 10), false);
    if (c.name == u"x") {
      v.Cluster(dir.dirCluster)[dir.offset + 32 + 3] = 0;
      v.Cluster(file.dirCluster)[file.offset + 32 + 3] = 0;
    }
    const int32_t n = AddVolume(v, false);
    reader.AnalyseSystem(n);
    const auto got = Listing(n);
    const std::string folder = "NoName_" + std::to_string(dir.firstCluster);
    EXPECT_EQ(got.count(folder + "/kept.jpg"), 1u) << c.what;
    EXPECT_EQ(got.count("NoName_" + std::to_string(file.firstCluster)), 1u) << c.what;
    for (int32_t i = 0; i < static_cast<int32_t>(files.List.size()); ++i)
      if (files.List[static_cast<size_t>(i)].FileInfo.strName == "kept.jpg") {
        EXPECT_EQ(ReadAll(i), Sha(data)) << c.what;
      }
  }
}

TEST_F(ExFatTest, ADirectoryChainLoopEnds) {
  Volume v = Empty("4M", "4096");
  v.Add(v.Root(), u"one.txt", Bytes(10, 1), false);
  // The root chain points back at itself through a second cluster.
  const uint32_t extra = v.Allocate(1, false)[0];
  v.SetFat(v.Root(), extra);
  v.SetFat(extra, v.Root());
  std::memcpy(v.Cluster(extra), v.Cluster(v.Root()) + 3 * 32, 3 * 32);
  const int32_t n = AddVolume(v, false);
  reader.AnalyseSystem(n);
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  EXPECT_GE(files.Count(), 1);
  // The root and its copy, each once: the walk stops where the chain returns.
  EXPECT_LE(files.Count(), 2);
}

// A folder of small clusters may run to 256 MiB: one of 35,200 files in
// 8,800 clusters of 512 bytes is listed to its last file, whether a FAT
// chain links its clusters (as a system grows a folder) or they lie in one
// run without a chain.
TEST_F(ExFatTest, FoldersOfManySmallClustersAreListedWhole) {
  constexpr uint32_t kClusters = 8800, kPerCluster = 4;
  for (const bool chained : {true, false}) {
    SCOPED_TRACE(chained ? "chain" : "one run");
    Volume v = Empty("16M", "512");
    const SetPlace big = v.Add(v.Root(), u"Big", {}, false, true);
    const std::vector<uint32_t> more = v.Allocate(kClusters - 1, false);
    ASSERT_EQ(more.front(), big.firstCluster + 1);
    std::vector<uint32_t> all{big.firstCluster};
    all.insert(all.end(), more.begin(), more.end());
    // Names of 20 characters make sets of four entries, four to a cluster:
    // no free entry ends a cluster early.
    auto name = [](uint32_t i) {
      const std::string n = "photo_" + std::to_string(1000000000 + i) + ".jpg";
      return std::u16string(n.begin(), n.end());
    };
    for (uint32_t c = 0; c < kClusters; ++c) {
      std::fill(v.Cluster(all[c]), v.Cluster(all[c]) + v.ClusterBytes(), 0);
      for (uint32_t k = 0; k < kPerCluster; ++k) v.Add(all[c], name(c * kPerCluster + k), {}, false);
      if (chained) v.SetFat(all[c], c + 1 < kClusters ? all[c + 1] : 0xFFFFFFFF);
    }
    // The folder's stream entry: its size, and whether it has a chain.
    uint8_t* set = v.Cluster(big.dirCluster) + big.offset;
    uint8_t* stream = set + 32;
    stream[1] = chained ? 0x01 : 0x03;
    for (int i = 0; i < 8; ++i) {
      stream[8 + i] = stream[24 + i] = static_cast<uint8_t>((uint64_t{kClusters} * 512) >> (8 * i));
    }
    const uint16_t sum = Volume::SetChecksum(std::vector<uint8_t>(set, set + 32 * big.entries));
    set[2] = static_cast<uint8_t>(sum), set[3] = static_cast<uint8_t>(sum >> 8);
    const int32_t n = AddVolume(v);
    reader.AnalyseSystem(n);
    const auto got = Listing(n);
    size_t inBig = 0;
    for (const auto& [path, l] : got) inBig += path.rfind("Big/", 0) == 0 && !l.deleted;
    EXPECT_EQ(inBig, size_t{kClusters} * kPerCluster);
    EXPECT_EQ(got.count("Big/photo_" + std::to_string(1000000000 + kClusters * kPerCluster - 1) + ".jpg"), 1u);
  }
}

TEST_F(ExFatTest, CancellingKeepsWhatWasReported) {
  Volume v = Empty("4M", "4096");
  for (char16_t c = u'a'; c < u'a' + 5; ++c) v.Add(v.Root(), std::u16string(1, c) + u".txt", Bytes(10, c), false);
  const int32_t n = AddVolume(v);
  files.OnAdded = [&](int32_t i) {
    if (i == 1) AnalyseRunning = false;
  };
  reader.AnalyseSystem(n);
  EXPECT_EQ(drives.Get(n)->Analysed, aiPartial);
  EXPECT_GE(files.Count(), 2);
  EXPECT_LT(files.Count(), 5);
}

TEST(ExFatTime, OffsetsAndTenMillisecondCounts) {
  const uint32_t t = Dos(2024, 3, 1, 12, 0, 0);
  const double base = EncodeDateTime(2024, 3, 1, 12, 0, 0);
  const double hour = 1.0 / 24;
  struct Case {
    uint8_t offset, tenMs;
    double wantUtc;
  } cases[] = {
      {0x84, 0, base - hour},     // +1 hour
      {0x00, 0, base},            // no valid offset: taken as UTC
      {0xEC, 0, base + 5 * hour}, // -5 hours
      {0x80, 150, base + 1.5 / 86400},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(TexFAT::DecodeTimestamp(t, c.tenMs, c.offset), UTCToLocal(c.wantUtc), 1e-8) << int(c.offset);
  EXPECT_EQ(TexFAT::DecodeTimestamp(Dos(2023, 2, 29, 0, 0, 0), 0, 0), 0);
  EXPECT_EQ(TexFAT::DecodeTimestamp(Dos(2023, 13, 1, 0, 0, 0), 0, 0), 0);
  EXPECT_EQ(TexFAT::DecodeTimestamp(0, 0, 0), 0);
}

}  // namespace

}  // namespace qmt_exfat_test
