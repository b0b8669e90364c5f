// The ReFS reader on generated volumes of both generations: recognition,
// the volume description, the listing of existing and deleted entries and
// the data read back byte for byte.
#include <gtest/gtest.h>

#include "tests/filesystems/windows/refs_support.h"

namespace qmt_refs_volume_test {

using refs_gen::Dir;
using refs_gen::File;
using refs_gen::Options;
using refs_gen::Volume;
using refs_test::Listed;
using refs_test::Random;
using refs_test::ReFSTest;

namespace {

// One parameter set of the Generations suite. At 512-byte sectors the three sets used below give
// clusters of 16 KiB (32 sectors), 4 KiB (8 sectors) and 64 KiB (128 sectors).
struct Generation {
  const char* name;
  int version;
  int sectorsPerCluster;
  int64_t clusters;
};

// Folders and files of every kind the reader tells apart.
Volume Populated(const Generation& g) {
  Options o;
  o.version = g.version;
  o.sectorsPerCluster = g.sectorsPerCluster;
  o.clusters = g.clusters;
  o.label = "Photos 2024";
  Volume v(o);
  // Sizes that must cross cluster boundaries are written in terms of the cluster size, so the
  // layout is the same for every generation: 2 * cb + 17 needs three clusters whether cb is 4 KiB
  // or 64 KiB.
  const int64_t cb = v.ClusterBytes();
  // Each file gets its own seed, so content read from the wrong file fails the hash comparison.
  auto file = [](const std::string& name, size_t size, uint32_t seed) {
    File f;
    f.name = name;
    f.data = Random(size, seed);
    return f;
  };
  // This reference points into v.dirs, so the root is filled completely before other folders are
  // pushed, because growing the container may move its elements.
  Dir& root = v.dirs[0];
  root.files.push_back(file("small.txt", 100, 1));
  root.files.push_back(file("empty.dat", 0, 2));
  root.files.push_back(file("two_clusters.bin", static_cast<size_t>(2 * cb + 17), 3));
  File frag = file("fragmented.jpg", static_cast<size_t>(5 * cb + 3), 4);
  frag.fragments = 3;
  root.files.push_back(frag);
  File gone = file("deleted.jpg", static_cast<size_t>(cb + 900), 5);
  gone.deleted = true;
  root.files.push_back(gone);
  // ReadsStreamsAndResidentAttributes fetches this file as v.dirs[0].files[5], so it has to stay
  // the sixth file pushed into the root.
  File streams = file("streams.doc", 3000, 6);
  streams.streams.push_back({"Zone.Identifier", Random(70, 7)});
  streams.ea = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  root.files.push_back(streams);
  File runs = file("external_runs.raw", static_cast<size_t>(3 * cb + 5), 8);
  runs.externalRuns = true;
  runs.fragments = 2;
  root.files.push_back(runs);

  Dir photos;
  photos.name = "Photos";
  photos.id = 0x700;
  photos.files.push_back(file("img1.jpg", 5000, 10));
  photos.files.push_back(file("img2.jpg", static_cast<size_t>(cb * 2), 11));
  File oldPhoto = file("old.jpg", 4000, 12);
  oldPhoto.deleted = true;
  photos.files.push_back(oldPhoto);
  v.dirs.push_back(photos);

  Dir nested;
  nested.name = "Nested";
  nested.id = 0x701;
  // The parent is the id of Photos, which puts this folder at Photos/Nested. PathOf follows these
  // ids, and the listing test names that path literally.
  nested.parent = 0x700;
  nested.split = true;
  for (int i = 0; i < 6; ++i) nested.files.push_back(file("n" + std::to_string(i) + ".bin", 700 + 13 * i, 20 + i));
  v.dirs.push_back(nested);
  // Build comes after the last push because the image is made from the finished tree. The tests
  // then take their expected values from v.dirs.
  v.Build();
  return v;
}

// Builds the path the listing should use by walking parent ids up to the root, 0x600, and putting
// each folder's name in front. For n0.bin in folder 0x701 it gives Nested/n0.bin, then
// Photos/Nested/n0.bin through 0x700. Every id on the way must belong to a folder in v.dirs, or
// the walk does not end.
std::string PathOf(const Volume& v, const Dir& d, const File& f) {
  std::string path = f.name;
  int64_t id = d.id;
  while (id != 0x600) {
    for (const Dir& p : v.dirs)
      if (p.id == id) {
        path = p.name + "/" + path;
        id = p.parent;
        break;
      }
  }
  return path;
}

class Generations : public ReFSTest, public ::testing::WithParamInterface<Generation> {};

}  // namespace

// Analyses one populated volume and compares the listing with the generator's own tree in both
// directions: each generated entry must be found by path, and the final count rules out additional
// ones.
TEST_P(Generations, ListsEveryEntryAndReadsItBackByteForByte) {
  const Generation g = GetParam();
  Volume v = Populated(g);
  const int32_t n = Analyse(v);
  PDriveInfo d = drives.Get(n);
  EXPECT_EQ(d->Analysed, aiFull);
  EXPECT_EQ(d->VolumeName, "Photos 2024");
  EXPECT_EQ(d->ReFSInfo.FSMajorVersion, g.version);
  EXPECT_EQ(d->ReFSInfo.SectorsPerCluster, v.Spc());
  EXPECT_EQ(d->SectorsCount, v.Sectors());
  EXPECT_FALSE(d->ReFSInfo.IsVolumeHeaderCopy);
  // Free space and the container band size are compared for the newer generation only. Version 1
  // cluster numbers do not go through the container table, as the translation test below shows.
  if (g.version >= 2) {
    EXPECT_EQ(d->aFreeSize, v.freeBytes);
    EXPECT_EQ(d->ReFSInfo.ContainerTable.BandSize, v.opt.bandClusters);
  }

  const auto got = Listing(n);
  size_t expected = 2;  // the two folders
  for (const Dir& dir : v.dirs)
    for (const File& f : dir.files) {
      ++expected;
      const std::string path = PathOf(v, dir, f);
      SCOPED_TRACE(path);
      auto it = got.find(path);
      // An assertion rather than an expectation, because the lines after it dereference the
      // iterator.
      ASSERT_NE(it, got.end());
      EXPECT_FALSE(it->second.folder);
      EXPECT_EQ(it->second.deleted, f.deleted);
      EXPECT_EQ(it->second.size, static_cast<int64_t>(f.data.size()));
      EXPECT_EQ(ReadAll(it->second.index), Sha(f.data));
      const TFileInfo& fi = files.List[static_cast<size_t>(it->second.index)].FileInfo;
      // FirstCluster is expected to carry the generator's record value for the entry, not the
      // cluster where its data starts.
      EXPECT_EQ(fi.FirstCluster, f.record);
      // The generator keeps UTC file times and the listing local ones, so the expected value goes
      // through the same conversions. Index 1 is the modification time and index 3 the access
      // time.
      EXPECT_NEAR(fi.TimeStamp.dtModified, UTCToLocal(FileTimeToDateTime(f.times[1])), 1e-9);
      EXPECT_NEAR(fi.TimeStamp.dtAccessed, UTCToLocal(FileTimeToDateTime(f.times[3])), 1e-9);
      EXPECT_TRUE(fi.Atributes.blnArchive);
      // Rounds up to whole clusters. With 4096-byte clusters, 8209 bytes give (8209 + 4095) / 4096
      // = 3, and an empty file gives 0.
      const int64_t clusters = (static_cast<int64_t>(f.data.size()) + v.ClusterBytes() - 1) / v.ClusterBytes();
      if (f.fragments == 1) {
        EXPECT_EQ(general.GetSizeOnDisk(files.List[static_cast<size_t>(it->second.index)]),
                  clusters * v.ClusterBytes());
      }
    }
  // The loop above walks files only, so the two folders counted in the starting value of expected
  // are checked here.
  for (const char* folder : {"Photos", "Photos/Nested"}) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(got.count(folder));
    EXPECT_TRUE(got.at(folder).folder);
    EXPECT_FALSE(got.at(folder).deleted);
  }
  // Seven files in the root, three in Photos, six in Nested and the two folders make 18.
  EXPECT_EQ(got.size(), expected);
}

// The position of a stream in the list from FillADS is also the index that Read takes, so the
// order checked here matters: the $EA attribute at 0, the unnamed data at 1 and the named stream
// at 2.
TEST_P(Generations, ReadsStreamsAndResidentAttributes) {
  Volume v = Populated(GetParam());
  const int32_t n = Analyse(v);
  const auto got = Listing(n);
  const int32_t i = got.at("streams.doc").index;
  TADSDynArray ads;
  reader.FillADS(files.List[static_cast<size_t>(i)], ads);
  ASSERT_EQ(ads.size(), 3u);
  EXPECT_EQ(ads[0].sType, "$EA");
  EXPECT_TRUE(ads[0].IsSystem);
  EXPECT_EQ(ads[0].aSize, 12);
  EXPECT_EQ(ads[1].sType, "$DATA");
  EXPECT_TRUE(ads[1].Name.empty());
  EXPECT_TRUE(ads[1].IsSystem);
  EXPECT_EQ(ads[2].Name, "Zone.Identifier");
  EXPECT_FALSE(ads[2].IsSystem);
  EXPECT_EQ(ads[2].aSize, 70);
  const File& f = v.dirs[0].files[5];
  EXPECT_EQ(Sha(Read(i, 0, 70, 2)), Sha(f.streams[0].data));
  // The resident attribute: whole, and from an offset near its end.
  EXPECT_EQ(Read(i, 0, 100, 0), f.ea);
  // The attribute holds 12 bytes, so offset 10 leaves two of them, however many are asked for, and
  // offset 12 leaves none. A stream index past the list, such as 7, also reads as empty rather
  // than falling back to the file's main data.
  EXPECT_EQ(Read(i, 10, 100, 0), (std::vector<uint8_t>{11, 12}));
  EXPECT_TRUE(Read(i, 12, 100, 0).empty());
  EXPECT_TRUE(Read(i, 0, 100, 7).empty());
  // Through the reader table, as the window's Data Streams tab and a save
  // ask: the named stream is saved beside the file, whole.
  ASSERT_TRUE(drives.Readers[fsReFS].FillADS);
  const std::string dir = testkit::TempDir("refs-streams");
  RecoveryRunning = true;
  EXPECT_TRUE(general.RecoveryAllADS(files.List[static_cast<size_t>(i)], dir + "/streams.doc"));
  EXPECT_EQ(Sha(testkit::ReadFile(dir + "/streams.doc:Zone.Identifier")), Sha(f.streams[0].data));
}

// The name of each set becomes part of the test name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(ReFS, Generations,
                         ::testing::Values(Generation{"v1", 1, 32, 96}, Generation{"v3_4k", 3, 8, 512},
                                           Generation{"v3_64k", 3, 128, 96}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(ReFSTest, ReadsRangesHolesAndRunsAsConsecutiveClusters) {
  Options o;
  Volume v(o);
  File f;
  f.name = "holes.bin";
  f.data = Random(6 * 4096, 40);
  f.fragments = 3;
  f.hole = true;
  v.dirs[0].files.push_back(f);
  v.Build();
  const int32_t n = Analyse(v);
  const auto got = Listing(n);
  const int32_t i = got.at("holes.bin").index;
  // The file was copied into the volume before Build, so the local f still holds the random bytes
  // where the hole is. Only the volume's copy can serve as the expected content.
  const std::vector<uint8_t>& want = v.dirs[0].files[0].data;  // the hole's cluster zeroed
  EXPECT_EQ(ReadAll(i), Sha(want));
  // A range inside one cluster, one across two, and one past the end.
  EXPECT_EQ(Read(i, 100, 50), std::vector<uint8_t>(want.begin() + 100, want.begin() + 150));
  // Takes the last 6 bytes of the first cluster and the first 14 of the second.
  EXPECT_EQ(Read(i, 4090, 20), std::vector<uint8_t>(want.begin() + 4090, want.begin() + 4110));
  EXPECT_EQ(Read(i, 6 * 4096 - 5, 100).size(), 5u);
  EXPECT_TRUE(Read(i, 6 * 4096, 100).empty());
  // These are the extents the reader kept from the reads just made, so another file must not be
  // read in between. Block 0 in the second run marks the hole.
  const auto& runs = reader.LastFileExtents().ADSExtents.at(0).ExternalData;
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs[1].Block, 0);
  TFileFragments frags;
  reader.GetFileFragments(files.List[static_cast<size_t>(i)], frags);
  EXPECT_EQ(frags.size(), runs.size());
  int64_t sectors = 0;
  for (const TFileFragment& fr : frags) sectors += fr.SectorCount;
  // The hole counts as a fragment too: all six clusters of eight sectors add up to 48.
  EXPECT_EQ(sectors, 6 * 8);
}

TEST_F(ReFSTest, TakesDeletedRunsOnlyWhereAStreamsRunsStart) {
  Options o;
  Volume v(o);
  File f;
  f.name = "stale.bin";
  f.data = Random(4 * 4096, 41);
  // Block numbers with a non-zero low byte: free space is searched from its
  // first non-zero byte.
  f.staleRuns = {{7, 0x41, 2}, {32, 0x45, 4}, {48, 0x47, 0}};
  f.noDataSize = true;
  v.dirs[0].files.push_back(f);
  v.Build();
  const int32_t n = Analyse(v);
  const int32_t i = Listing(n).at("stale.bin").index;
  EXPECT_EQ(ReadAll(i), Sha(v.dirs[0].files[0].data));
  const auto& streams = reader.LastFileExtents().ADSExtents;
  ASSERT_EQ(streams.size(), 1u);
  const auto& runs = streams[0].ExternalData;
  // Of the three stale runs only the one at offset 32 with count 4 is kept, behind the file's own
  // run at 0. The run at offset 7 and the one with count 0 must be dropped. The file is four
  // clusters long, which is 32 sectors of 512 bytes, so the kept run starts right where the file's
  // data ends.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].FileOffset, 0u);
  EXPECT_EQ(runs[1].FileOffset, 32u);
  EXPECT_EQ(runs[1].Count, 4u);
  // No size recorded: the file's own size stands for both.
  EXPECT_EQ(streams[0].ADS.aSize, 4 * 4096);
  EXPECT_EQ(general.GetSizeOnDisk(files.List[static_cast<size_t>(i)]), 4 * 4096);
}

TEST_F(ReFSTest, DescribesTheVolumeFromItsCopiesWhenTheStartIsDamaged) {
  Options o;
  Volume v(o);
  File f;
  f.name = "kept.jpg";
  f.data = Random(9000, 50);
  v.dirs[0].files.push_back(f);
  v.Build();
  // The header in the first sector and the superblock at cluster 30 are gone.
  std::fill_n(v.image.begin(), 512, 0);
  // Clears four 4096-byte clusters, starting at cluster 30.
  std::fill_n(v.image.begin() + 30 * 4096, 16384, 0);
  const int32_t n = Analyse(v);
  PDriveInfo d = drives.Get(n);
  EXPECT_TRUE(d->ReFSInfo.IsVolumeHeaderCopy);
  EXPECT_EQ(d->VolumeName, "QMREFS");
  EXPECT_EQ(ReadAll(Listing(n).at("kept.jpg").index), Sha(v.dirs[0].files[0].data));
  // A later description reads the copy directly.
  EXPECT_TRUE(reader.GetDriveInfo(d));
  EXPECT_TRUE(d->ReFSInfo.IsVolumeHeaderCopy);
}

TEST_F(ReFSTest, AStartHeaderThatFailsItsChecksLeavesTheDrivesGeometryForTheCopy) {
  Options o;
  Volume v(o);
  File f;
  f.name = "kept.jpg";
  f.data = Random(9000, 51);
  v.dirs[0].files.push_back(f);
  v.Build();
  // The header at the start names 4096-byte sectors and then fails on its
  // odd cluster size; the copy in the last sector is sound.
  refs_gen::Put32(v.image, 32, 4096);
  refs_gen::Put32(v.image, 36, 3);
  const int32_t n = Analyse(v);
  PDriveInfo d = drives.Get(n);
  EXPECT_TRUE(d->ReFSInfo.IsVolumeHeaderCopy);
  // Had the 4096 from the rejected header stayed in the record, the sector count and the position
  // of the last sector, where the copy lies, would be worked out in the wrong unit.
  EXPECT_EQ(d->BytesPerSector, 512);
  EXPECT_EQ(d->SectorsCount, static_cast<int64_t>(v.image.size()) / 512);
  EXPECT_EQ(ReadAll(Listing(n).at("kept.jpg").index), Sha(v.dirs[0].files[0].data));

  // With no sound copy either, the drive keeps the geometry it had.
  std::vector<uint8_t> lying(1 << 20, 0);
  std::memcpy(&lying[3], "ReFS", 4);
  refs_gen::Put64(lying, 24, 2048);
  refs_gen::Put32(lying, 32, 4096);
  refs_gen::Put32(lying, 36, 3);
  lying[40] = 3;
  const int32_t m = AddImage(lying);
  PDriveInfo e = drives.Get(m);
  // Recognition already ran once inside AddImage, so this is a second attempt on the same record,
  // and it must leave the geometry alone as well.
  EXPECT_FALSE(reader.GetDriveInfo(e));
  EXPECT_EQ(e->BytesPerSector, 512);
  EXPECT_EQ(e->SectorsCount, 2048);
  EXPECT_FALSE(e->ReFSInfo.IsVolumeHeaderCopy);
}

TEST_F(ReFSTest, ChecksTheHeaderGeometry) {
  // The sectors-per-cluster value is expected even where ok is false, since the reader records it
  // before rejecting the header. For the older version the field is ignored and clusters are 16
  // KiB: 16384 / 4096 = 4, whatever the 7 says.
  struct Case {
    const char* name;
    uint32_t bps, spc;
    uint8_t major;
    bool ok;
    int32_t wantSpc;
  } cases[] = {
      {"newer, 4 KiB clusters", 512, 8, 3, true, 8},
      {"one sector per cluster", 512, 1, 3, true, 1},
      {"odd sectors per cluster", 512, 3, 3, false, 3},
      {"520-byte sectors", 520, 8, 3, false, 8},
      {"no sectors per cluster", 512, 0, 3, false, 0},
      {"older with 4096-byte sectors ignores the field", 4096, 7, 1, true, 4},
      {"clusters too large to page", 512, 8192, 3, false, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> h(c.bps * 2, 0);
    for (int k = 0; k < 4; ++k) h[3 + static_cast<size_t>(k)] = static_cast<uint8_t>("ReFS"[k]);
    refs_gen::Put64(h, 24, 1000);
    refs_gen::Put32(h, 32, c.bps);
    refs_gen::Put32(h, 36, c.spc);
    h[40] = c.major;
    // IsPartition is the looser check: a zero, odd or oversized cluster still passes it, and only
    // GetDriveInfo turns those down. A 520-byte sector fails both.
    EXPECT_EQ(TReFS::IsPartition(h, 0), c.bps % 512 == 0);
    EXPECT_EQ(reader.GetDriveInfo(&reader.TmpDriveInfo(), h, 0), c.ok);
    // The reader's scratch record is shared by all cases. Neighbouring cases expect different
    // values, so one left over from the previous header would show.
    EXPECT_EQ(reader.TmpDriveInfo().ReFSInfo.SectorsPerCluster, c.wantSpc);
  }
  std::vector<uint8_t> h(512, 0);
  std::memcpy(&h[3], "ReFS", 4);
  refs_gen::Put64(h, 24, 1000);
  refs_gen::Put32(h, 32, 512);
  h[12] = 1;  // the bytes after the name must be zero
  EXPECT_FALSE(TReFS::IsPartition(h, 0));
  // Restored so that the sector size of 700, not a multiple of 512, is the only thing left to
  // reject.
  h[12] = 0;
  refs_gen::Put32(h, 32, 700);
  EXPECT_FALSE(TReFS::IsPartition(h, 0));
}

TEST_F(ReFSTest, TranslatesVirtualClustersThroughTheContainerBands) {
  TDriveInfo d;
  d.ReFSInfo.FSMajorVersion = 3;
  d.ReFSInfo.ContainerTable.BandSize = 16;
  // A key covers two bands of virtual clusters, so it is the band number halved, and the remainder
  // within the band is added to the mapped start. For 170: 170 / 16 is band 10, remainder 10; key
  // 5 maps to 500, giving 510. For 70: band 4, remainder 6; key 2 maps to 100, giving 106.
  d.ReFSInfo.ContainerTable.Values = {{2, 100}, {5, 500}};
  EXPECT_EQ(TReFS::TranslateCluster(&d, 170), 510);  // band 10, key 5
  EXPECT_EQ(TReFS::TranslateCluster(&d, 70), 106);   // band 4, key 2
  EXPECT_EQ(TReFS::TranslateCluster(&d, 300), 300);  // key 9 is not mapped
  EXPECT_EQ(TReFS::TranslateCluster(&d, -5), -5);
  // The table stays filled, so the unchanged result shows that the version alone turns translation
  // off.
  d.ReFSInfo.FSMajorVersion = 1;
  EXPECT_EQ(TReFS::TranslateCluster(&d, 170), 170);
}

}  // namespace qmt_refs_volume_test
