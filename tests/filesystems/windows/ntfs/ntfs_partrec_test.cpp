// The NTFS side of the partition search: record numbers learnt from loose
// MFT records, records held back and placed at the end, the start of a lost
// MFT attaching its volume, and a lost volume whose boot sector and copy are
// gone, on the disk with lost partitions made by the standard tools.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "tests/engine/search_engine.h"

namespace qmt_ntfs_partrec_test {

namespace {

using namespace searchkit;

// Index of the partition both in what Starts(dir) returns and in the part field of the manifest
// entries, so the start sector and the expected files are picked by the same number.
constexpr int64_t NTFS_PART = 2;  // the NTFS partition of the lost-partition disk

// The search set up on a memory disk of this many sectors: its NTFS collector.
int32_t StartSearch(TSearchEngine& e, int64_t sectors, int32_t& disk) {
  // The disk's old search state is cleared before the preparation step, and the sub-drives are
  // looked through after it. The first one marked fsNTFS is returned. A result of -1 means there
  // was none, and it must not be used as a drive number.
  disk = e.AddMemoryDisk(sectors);
  e.drives.PartRecClearInfo(disk);
  TFileSystems set;
  e.drives.PartRecDoBeforeAnalyse(disk, set);
  for (int32_t s : e.drives.Get(disk)->SubDrives)
    if (e.drives.Get(s)->FileSystem == fsNTFS) return s;
  return -1;
}

// Builds the kind of entry the collector makes from an MFT record. FirstCluster carries the record
// number, with -1 for a number not known yet, and ParentCluster carries the record number of the
// folder.
TFile Entry(int32_t drive, const std::string& name, int64_t parent, int64_t number = -1) {
  TFile f;
  TFiles::ClearInfo(f.FileInfo, drive);
  f.FileInfo.strName = name;
  f.FileInfo.FirstCluster = number;
  f.ParentCluster = parent;
  return f;
}

// The NTFS partition of the lost-partition disk, its geometry as its boot
// sector gives it, and its MFT records as they lie.
struct TVolume {
  std::vector<uint8_t> part;  // the partition's sectors
  // All three are in 512-byte sectors. start counts from the beginning of the disk, mft from the
  // beginning of the partition. total comes from the boot sector and leaves out the boot sector's
  // copy, so start + total is the sector of that copy.
  int64_t start = 0, total = 0, mft = 0;
  int spc = 0;
  // Takes records as 1024 bytes, or two sectors, lying one after another from mft. There is no
  // bounds check here: the caller has to keep k inside part, as Find does in its loop condition.
  std::vector<uint8_t> Record(int64_t k) const {
    const auto at = part.begin() + mft * 512 + k * 1024;
    return std::vector<uint8_t>(at, at + 1024);
  }
  // The number of the first record whose first name is name.
  int64_t Find(const std::string& name) const {
    // Record k fills sectors mft + 2k and mft + 2k + 1, so (mft + 2k + 2) * 512 is the byte just
    // past it. The search ends there or after 256 records, whichever comes first.
    for (int64_t k = 0; k < 256 && (mft + 2 * k + 2) * 512 <= static_cast<int64_t>(part.size()); ++k) {
      const std::vector<uint8_t> r = Record(k);
      if (std::memcmp(r.data(), "FILE", 4) != 0) continue;
      // The name of the record's first $FILE_NAME: walk its attributes.
      for (size_t a = r[20]; a + 8 < r.size();) {
        const uint32_t type = r[a] | r[a + 1] << 8 | r[a + 2] << 16 | static_cast<uint32_t>(r[a + 3]) << 24;
        // The low two bytes of the length are enough, because an attribute has to fit in a
        // 1024-byte record.
        const uint32_t len = r[a + 4] | r[a + 5] << 8;
        // 0xFFFFFFFF marks the end of the attributes. A length below 24 is no whole attribute
        // header, and a length of 0 would keep the walk in the same place for good.
        if (type == 0xFFFFFFFF || len < 24 || a + len > r.size()) break;
        if (type == 0x30) {
          // The two bytes at 20 give the offset of a resident attribute's value. In a $FILE_NAME
          // value the count of characters is at 64 and the UTF-16 name starts at 66.
          const size_t v = a + (r[a + 20] | r[a + 21] << 8);
          std::string n;
          // Keeps the low byte of each UTF-16 unit, which is enough for the plain ASCII names the
          // tests look for.
          for (int i = 0; i < r[v + 64]; ++i) n += static_cast<char>(r[v + 66 + 2 * i]);
          if (n == name) return k;
          // A record can hold more than one name, such as a short DOS one. If the first does not
          // match, the record is given up and the walk goes on with the next record.
          break;
        }
        a += len;
      }
    }
    return -1;
  }
};

// Reads the geometry from the intact image, before a test wipes anything, so the tests have true
// values to compare with. The offsets are those of an NTFS boot sector: 13 for sectors per
// cluster, 40 for the total sectors, 48 for the first cluster of the MFT.
TVolume LostVolume(const std::string& dir) {
  TVolume v;
  v.start = Starts(dir)[NTFS_PART];
  v.part = ReadImage(dir + "/disk.img", v.start, 32768);
  const uint8_t* b = v.part.data();
  v.spc = b[13];
  std::memcpy(&v.total, b + 40, 8);
  int64_t lcn = 0;
  std::memcpy(&lcn, b + 48, 8);
  // The boot sector gives the MFT's place in clusters. Cluster 4 with 8 sectors per cluster, for
  // example, gives sector 32 of the partition.
  v.mft = lcn * v.spc;
  return v;
}

// ------------------------------------------------------------ record numbers

TEST(NTFSPartitionSearch, SystemFilesOfTheRootHaveFixedNumbers) {
  // A want of -1 stands for a name that gets no number. The last three cases show what has to hold
  // for a match: the exact case of the letters, the root (record 5) as parent, and a name from the
  // fixed set.
  const struct {
    std::string name;
    int64_t parent, want;
  } cases[] = {
      {"$MFT", 5, 0},      {"$MFTMirr", 5, 1}, {"$LogFile", 5, 2}, {"$Volume", 5, 3},   {"$AttrDef", 5, 4},
      {".", 5, 5},         {"$Bitmap", 5, 6},  {"$Boot", 5, 7},    {"$BadClus", 5, 8},  {"$Secure", 5, 9},
      {"$Upcase", 5, 10},  {"$Extend", 5, 11}, {"$mft", 5, -1},    {"$MFT", 11, -1},    {"a.txt", 5, -1},
  };
  for (const auto& c : cases) {
    TFile f = Entry(0, c.name, c.parent);
    // The return value and the number must agree: true goes with a number of 0 or more, false
    // leaves the -1 that Entry put in.
    EXPECT_EQ(TNTFS::SetSystemFileNumber(f), c.want >= 0) << c.name;
    EXPECT_EQ(f.FileInfo.FirstCluster, c.want) << c.name;
  }
}

TEST(NTFSPartitionSearch, OnlyASystemFileAfterAnotherKindStartsAnMFT) {
  const struct {
    std::vector<std::string> names;
    bool lastStarts;
  } cases[] = {
      {{"$Boot", "$MFT"}, false},
      {{"a.txt", "$MFT"}, true},
      {{"$MFT"}, true},
      {{"a.txt", "b.txt"}, false},
      {{"$MFT", "$MFTMirr"}, false},
      {{"$MFT", "x", "$LogFile"}, true},
  };
  for (const auto& c : cases) {
    // The answer depends on the names given before, so each case needs an engine of its own.
    // Within a case only the answer to the last name is kept. In the last case the ordinary name x
    // comes between, so $LogFile counts as a start again.
    TSearchEngine e;
    bool starts = false;
    for (const std::string& n : c.names) {
      int64_t number = -1;
      starts = e.ntfs.IsFirstSystemFile(n, number);
    }
    EXPECT_EQ(starts, c.lastStarts) << c.names.back() << " after " << c.names.size();
  }
}

TEST(NTFSPartitionSearch, NumbersAreEstimatedFromTheLastLearntRecord) {
  // The estimate is 6 + (sector - 1000) / sectors per record. With two-sector records, sector 1010
  // gives 6 + 5 = 11, sector 990 gives 6 - 5 = 1 and sector 2023 gives 6 + 511 = 517. With
  // 2048-byte records, sector 1040 gives 6 + 40 / 4 = 16. A 1024-byte record in 4096-byte sectors
  // comes to 0 sectors, so nothing can be estimated.
  const struct {
    const char* what;
    int32_t bps;
    int32_t recordSize;
    int64_t sector;
    int64_t want;
    TFirstClusterInfo info;
  } cases[] = {
      {"ten sectors on", 512, 1024, 1010, 11, fciUnknown},
      {"before the known one", 512, 1024, 990, 1, fciUnknown},
      {"1023 sectors on", 512, 1024, 2023, 517, fciUnknown},
      {"1024 sectors on: held back", 512, 1024, 2024, -1, fciNormal},
      {"2000 sectors on: held back", 512, 1024, 3000, -1, fciNormal},
      {"records smaller than a sector", 4096, 1024, 1001, -1, fciNormal},
      {"four-sector records", 512, 2048, 1040, 16, fciUnknown},
  };
  for (const auto& c : cases) {
    TSearchEngine e;
    int32_t disk = -1;
    const int32_t s = StartSearch(e, 10000, disk);
    ASSERT_GE(s, 0);
    e.drives.Get(s)->BytesPerSector = c.bps;
    e.drives.Get(s)->NTFSInfo.MFTRecordSize = c.recordSize;
    // $Bitmap in the root has the fixed number 6, so meeting it at sector 1000 teaches the search
    // a sure pair of number and sector. The file after it is measured from that pair.
    TFile bitmap = Entry(s, "$Bitmap", 5);
    e.ntfs.UpdateMFTNumber(bitmap, 1000);
    EXPECT_EQ(bitmap.FileInfo.FirstCluster, 6);
    EXPECT_EQ(e.drives.Get(s)->NTFSInfo.LastMFTNumber, 6);
    TFile f = Entry(s, "photo.jpg", 40);
    e.ntfs.UpdateMFTNumber(f, c.sector);
    EXPECT_EQ(f.FileInfo.FirstCluster, c.want) << c.what;
    // fciUnknown marks a number that was worked out from the position. A record held back keeps
    // fciNormal along with its -1.
    EXPECT_EQ(f.FileInfo.FirstClusterInfo, c.info) << c.what;
    // An estimate is no learnt number.
    EXPECT_EQ(e.drives.Get(s)->NTFSInfo.LastMFTNumber, 6) << c.what;
  }
}

TEST(NTFSPartitionSearch, LearntNumbersAreKeptSortedOnce) {
  TSearchEngine e;
  int32_t disk = -1;
  const int32_t s = StartSearch(e, 10000, disk);
  PDriveInfo d = e.drives.Get(s);
  // The pairs are number, then sector. They come out of order, and with entries that must be
  // dropped: 6 and 11 come a second time with other sectors, where the first pair stays, and one
  // pair has a negative number, another a negative sector.
  const std::pair<int64_t, int64_t> adds[] = {{6, 1000}, {11, 1010}, {3, 994}, {6, 5000}, {-1, 10},
                                              {20, -4},  {40, 1100}, {0, 988}, {11, 7}};
  for (const auto& a : adds) TNTFS::AddPartRecMFT(d, a.first, a.second);
  std::vector<std::pair<int64_t, int64_t>> got;
  for (const TPartRecMFT& m : d->NTFSInfo.PartRecMFTStructure) got.push_back({m.MFTNumber, m.SectorNumber});
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, int64_t>>{{0, 988}, {3, 994}, {6, 1000}, {11, 1010}, {40, 1100}}));
}

TEST(NTFSPartitionSearch, HeldBackRecordsTakeTheNumberOfTheNearestKnownOneBefore) {
  // The distance to the nearest known record before the sector is halved, as records are two
  // sectors long: 3000 gives 6 + 2000 / 2 = 1006, and 20000 is measured from number 20 at sector
  // 5000, giving 7520. The limit of 1024 sectors that holds a record back during the scan does not
  // apply here.
  const struct {
    int64_t sector;
    bool found;
    int64_t want;
  } cases[] = {
      {3000, true, 1006},  // from number 6 at sector 1000
      {1100, true, 56},
      {900, false, 0},     // no known record before it
      {0, false, 0},
      {20000, true, 20 + (20000 - 5000) / 2},
  };
  for (const auto& c : cases) {
    TSearchEngine e;
    int32_t disk = -1;
    const int32_t s = StartSearch(e, 100000, disk);
    PDriveInfo d = e.drives.Get(s);
    TNTFS::AddPartRecMFT(d, 6, 1000);
    TNTFS::AddPartRecMFT(d, 20, 5000);
    TUnknownFirstClusterFile u;
    u.aDriveNumber = s;
    u.FirstCluster = -1;
    EXPECT_EQ(e.ntfs.GetMFTNumberBySector(d, u, c.sector), c.found) << c.sector;
    if (c.found) {
      EXPECT_EQ(u.FirstCluster, c.want) << c.sector;
      EXPECT_EQ(u.FirstClusterInfo, fciUnknown);
    }
  }
}

// ------------------------------------------------------------ loose records

TEST(NTFSPartitionSearch, LooseRecordsAreNumberedHeldBackAndPlacedAtTheEnd) {
  const std::string dir = LostParts();
  const TVolume v = LostVolume(dir);
  TSearchEngine e;
  AnalyseSettings.SearchTargets = 1u << stNTFS;
  const int64_t bitmapRec = v.Find("$Bitmap"), fileRec = v.Find("b.txt");
  ASSERT_EQ(bitmapRec, 6);
  // The file's true number has to differ from 11, the number expected later for its copy at sector
  // 1010. That way the check shows that the number comes from the position.
  ASSERT_GT(fileRec, 11);
  // The file record before the known one, near it, and far after it.
  const struct {
    int64_t sector;
    int64_t record;
  } placed[] = {{500, fileRec}, {1000, bitmapRec}, {1010, fileRec}, {3010, fileRec}};
  // The same file record is laid down three times, so the copies differ only in where they lie.
  // That makes FirstSector the key to tell them apart below.
  for (const auto& p : placed) e.Put(p.sector, v.Record(p.record));
  int32_t disk = -1;
  const int32_t s = StartSearch(e, 8192, disk);
  // Both sectors of each record are passed on, in rising order as a scan would. The copy at 500 is
  // therefore met before $Bitmap has been learnt.
  for (const auto& p : placed)
    for (int64_t k = 0; k < 2; ++k) e.ntfs.PartRecAnalyseSector(e.At(p.sector + k), 0, s, p.sector + k, true);
  // 500 lies 500 sectors before the only known record: its estimate would be
  // negative; 3010 is too far on. Both wait, counted as found already.
  EXPECT_EQ(e.drives.Get(s)->NTFSInfo.UnknownFirstClusterFiles.size(), 2u);
  const int32_t counted = e.files.FoundCount;
  e.ntfs.PartRecDoAfterAnalyse(disk);
  EXPECT_TRUE(e.drives.Get(s)->NTFSInfo.UnknownFirstClusterFiles.empty());
  // The entries were counted when they were held back, so placing them must leave the count as it
  // is.
  EXPECT_EQ(e.files.FoundCount, counted);
  std::map<int64_t, const TFile*> bySector;
  for (const TFile& f : e.files.List)
    if (f.FileInfo.strName == "b.txt") bySector[f.FileInfo.FirstSector] = &f;
  ASSERT_EQ(bySector.size(), 3u);
  EXPECT_EQ(bySector[1010]->FileInfo.FirstCluster, 11);
  EXPECT_EQ(bySector[1010]->FileInfo.FirstClusterInfo, fciUnknown);
  // Far from the known record but after it, this copy gets 6 + 1005 = 1011. The copy at 500 has no
  // known record before it and gets the marker for no number instead.
  EXPECT_EQ(bySector[3010]->FileInfo.FirstCluster, 6 + (3010 - 1000) / 2);
  EXPECT_EQ(bySector[500]->FileInfo.FirstCluster, FC_NTFS_NO_NUMBER);
  for (const auto& [sector, f] : bySector) {
    EXPECT_EQ(f->ParentCluster, FC_ROOT);
    EXPECT_EQ(f->FileInfo.aDriveNumber, s);
    EXPECT_EQ(f->FileInfo.aSize, 700) << sector;
    EXPECT_FALSE(f->FileInfo.blnFolder);
  }
}

TEST(NTFSPartitionSearch, AnEntryTheFilterRefusesIsNeitherHeldNorCounted) {
  // The round without refusal shows that both entries are held and counted when the filter lets
  // them through, so the lower figures of the other round come from the filter alone.
  for (const bool refuse : {false, true}) {
    TSearchEngine e;
    int32_t disk = -1;
    const int32_t s = StartSearch(e, 10000, disk);
    // Installed as the analysis options page does, through the reader table.
    e.drives.Readers.SetHeldFileFilter([refuse](const TFileInfo& f) { return !(refuse && f.strName == "x.jpg"); });
    e.ntfs.AddUnknownFirstClusterFile(Entry(s, "x.jpg", 40));
    e.ntfs.AddUnknownFirstClusterFile(Entry(s, "y.jpg", 40));
    EXPECT_EQ(e.drives.Get(s)->NTFSInfo.UnknownFirstClusterFiles.size(), refuse ? 1u : 2u);
    EXPECT_EQ(e.files.FoundCount, refuse ? 1 : 2);
  }
}

TEST(NTFSPartitionSearch, ManyHeldBackEntriesArePlacedUnderTheProgressWindow) {
  // The window is opened from 50000 entries on, which the pair 49999 and 50000 pins down, and not
  // when one is showing already.
  const struct {
    int count;
    bool showing;
    bool window;
  } cases[] = {{49999, false, false}, {50000, false, true}, {50000, true, false}, {3, false, false}};
  for (const auto& c : cases) {
    TSearchEngine e;
    // Every entry in a folder of its own keeps the list's duplicate check short.
    AnalyseSettings.FullAnalyse = false;
    int32_t disk = -1;
    const int32_t s = StartSearch(e, 10000, disk);
    for (int i = 0; i < c.count; ++i) e.ntfs.AddUnknownFirstClusterFile(Entry(s, "f", 1000 + i));
    std::string header;
    std::vector<double> progress;
    // Installed as the program does at its start, through the reader table.
    TProgressWindow window;
    window.IsVisible = [&] { return c.showing; };
    window.SetValue = [&](double p) { progress.push_back(p); };
    // The job has to be run here and before returning: it does the placing, and the checks below
    // expect it to be finished. header stays empty if the window was never asked to run.
    window.Run = [&](const std::string& h, const std::function<void()>& job) {
      header = h;
      job();
    };
    e.drives.Readers.SetProgressWindow(window);
    e.ntfs.PartRecDoAfterAnalyse(disk);
    EXPECT_EQ(!header.empty(), c.window) << c.count;
    // No entry may be lost or merged, with or without the window. The progress values must come in
    // both cases too, never go back, and end at exactly 1.
    EXPECT_EQ(e.files.Count(), c.count) << c.count;
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  }
}

TEST(NTFSPartitionSearch, CancellingDropsTheRestOfTheHeldBackEntries) {
  TSearchEngine e;
  int32_t disk = -1;
  const int32_t s = StartSearch(e, 10000, disk);
  for (int i = 0; i < 10; ++i) e.ntfs.AddUnknownFirstClusterFile(Entry(s, "f" + std::to_string(i), 40));
  int calls = 0;
  // The third progress report clears the running flag, as a user's cancel would. Three of the ten
  // entries are then in the list, and the other seven are dropped from the queue without being
  // placed.
  e.ntfs.SetProgressValue = [&](double) {
    if (++calls == 3) AnalyseRunning = false;
  };
  e.ntfs.PartRecDoAfterAnalyse(disk);
  // The flag is shared by the whole program, so it is set back for the tests that run after this
  // one.
  AnalyseRunning = true;
  EXPECT_EQ(e.files.Count(), 3);
  EXPECT_TRUE(e.drives.Get(s)->NTFSInfo.UnknownFirstClusterFiles.empty());
}

TEST(NTFSPartitionSearch, HeldBackEntriesFollowTheirDriveWhenAnEarlierOneGoes) {
  TSearchEngine e;
  int32_t disk = -1;
  StartSearch(e, 10000, disk);
  std::vector<int32_t> subs;
  // Deleting a drive moves the later ones down by one, and a held entry carries its drive's
  // number. After subs[0] goes, the third sub-drive is found at subs[2] - 1, and its entry must
  // name that number, or the file would be placed on the wrong drive.
  for (int i = 0; i < 3; ++i) subs.push_back(e.drives.PartRecAddSubdrive(disk, fsNTFS));
  e.ntfs.AddUnknownFirstClusterFile(Entry(subs[2], "late.jpg", 40));
  e.drives.Delete(subs[0]);
  const PDriveInfo moved = e.drives.Get(subs[2] - 1);
  ASSERT_EQ(moved->NTFSInfo.UnknownFirstClusterFiles.size(), 1u);
  EXPECT_EQ(moved->NTFSInfo.UnknownFirstClusterFiles[0].aDriveNumber, subs[2] - 1);
}

// ------------------------------------------------------------ lost volumes

TEST(NTFSPartitionSearch, AVolumeWithoutALabelTakesItFromItsVolumeRecord) {
  const TVolume v = LostVolume(LostParts());
  // A label that is already there must survive; only an empty one is filled from the MFT.
  for (const std::string& had : {std::string(), std::string("KEPT")}) {
    TSearchEngine e;
    // The image is the partition alone, so the drive starts at sector 0 and v.mft can be used as
    // it stands.
    e.image = v.part;
    TDriveInfo d;
    d.Drive = "memory";
    d.DriveTypes = {dtVM, dtVolume};
    d.SectorsCount = v.total;
    d.BytesPerSector = 512;
    d.VolumeName = had;
    d.NTFSInfo.MFTFirstSector = v.mft;
    const int32_t n = e.drives.Add(d);
    e.ntfs.PartRecChangeVolumeName(e.drives.Get(n));
    EXPECT_EQ(e.drives.Get(n)->VolumeName, had.empty() ? "LOSTNTFS" : had);
  }
}

// The volume made by mkntfs with its boot sector, and case by case the copy
// at its last sector, wiped: on the whole disk with its table wiped too, and
// alone between two empty MiB.
TEST(NTFSPartitionSearch, FullAnalysisFindsTheLostVolumeAndItsFiles) {
  const std::string dir = LostParts();
  const TVolume v = LostVolume(dir);
  // The size found is whole clusters plus one sector for the boot sector's copy. With 8 sectors
  // per cluster and a total of 32767, for example, that is 4095 clusters, and 32760 + 1 = 32761
  // sectors. It can fall short of the partition's real size by the sectors after the last whole
  // cluster.
  const int64_t clusters = v.total / v.spc;
  const struct {
    const char* what;
    bool wholeDisk, copy;
    int64_t sectors;
  } cases[] = {
      {"boot sector and copy wiped, on the disk", true, true, clusters * v.spc + 1},
      {"boot sector wiped, the volume alone", false, false, clusters * v.spc + 1},
  };
  for (const auto& c : cases) {
    TSearchEngine e;
    AnalyseSettings.SearchTargets = 1u << stNTFS;
    int64_t at = 2048;
    if (c.wholeDisk) {
      e.image = ReadImage(dir + "/wiped.img");
      at = v.start;
    } else {
      // 2048 sectors are 1 MiB, left empty before and after the 32768 sectors read from the
      // partition.
      e.image.assign((at + 32768 + 2048) * 512, 0);
      e.Put(at, v.part);
    }
    std::fill_n(e.image.begin() + at * 512, 512, 0);
    // The copy lies right after the sectors that total counts, hence at + v.total without a - 1.
    if (c.copy) std::fill_n(e.image.begin() + (at + v.total) * 512, 512, 0);
    const int32_t n = e.AddMemoryDisk(static_cast<int64_t>(e.image.size() / 512));
    e.general.AnalyseSystem(n);
    // Looked up by first sector as well as file system, as the disk may have other NTFS
    // sub-drives.
    int32_t s = -1;
    for (int32_t x : e.drives.Get(n)->SubDrives)
      if (e.drives.Get(x)->FileSystem == fsNTFS && e.drives.Get(x)->FirstSector == at) s = x;
    ASSERT_GE(s, 0) << c.what;
    const TDriveInfo& d = *e.drives.Get(s);
    EXPECT_EQ(d.SectorsCount, c.sectors) << c.what;
    EXPECT_EQ(d.NTFSInfo.SectorsPerCluster, v.spc) << c.what;
    EXPECT_EQ(d.NTFSInfo.MFTFirstSector, v.mft) << c.what;
    EXPECT_EQ(d.NTFSInfo.MFTRecordSize, 1024) << c.what;
    EXPECT_EQ(d.BytesPerSector, 512) << c.what;
    EXPECT_EQ(d.VolumeName, "LOSTNTFS") << c.what;
    // Every file that went in, with its bytes.
    const auto paths = e.Paths(s);
    for (const TWant& w : Manifest(dir)) {
      if (w.part != NTFS_PART) continue;
      auto it = paths.find(w.path);
      ASSERT_NE(it, paths.end()) << c.what << ": " << w.path;
      EXPECT_EQ(e.Sha(*it->second), w.sha) << c.what << ": " << w.path;
      EXPECT_FALSE(it->second->FileInfo.blnDeleted) << w.path;
    }
    // Met again by the scan after the MFT was listed, a file stays one entry.
    int named = 0;
    for (const TFile& f : e.files.List)
      named += f.FileInfo.aDriveNumber == s && f.FileInfo.strName == "d.jpg" && !f.FileInfo.blnDeleted;
    EXPECT_EQ(named, 1) << c.what;
  }
}

TEST(NTFSPartitionSearch, OnlyAConsistentMFTStartDescribesALostVolume) {
  const std::string dir = LostParts();
  const TVolume v = LostVolume(dir);
  const struct {
    const char* what;
    bool mirror;
    // Alters record 0 in place. Bytes 0x1C and 0x1D belong to the record's allocated size, so 0x00
    // and 0x03 make 0x300 = 768. Byte 510 is in the update-sequence word that ends the first
    // sector, and 0x2C holds the record's own number.
    std::function<void(std::vector<uint8_t>&)> change;
    bool made;
  } cases[] = {
      {"the first records and their mirror", true, [](std::vector<uint8_t>&) {}, true},
      {"no mirror where record 1 says", false, [](std::vector<uint8_t>&) {}, false},
      {"768-byte records", true, [](std::vector<uint8_t>& r) { r[0x1C] = 0x00, r[0x1D] = 0x03; }, false},
      {"a torn record", true, [](std::vector<uint8_t>& r) { r[510] ^= 0xFF; }, false},
      {"a record naming itself 5", true, [](std::vector<uint8_t>& r) { r[0x2C] = 5; }, false},
  };
  for (const auto& c : cases) {
    TSearchEngine e;
    AnalyseSettings.SearchTargets = 1u << stNTFS;
    // The first sixteen records of the MFT copied into an empty disk, 200
    // sectors in, and the mirror's four where record 1 places it.
    const int64_t at = 200, start = at - v.mft;
    // Sixteen records of two sectors each take 32 sectors, from 200 to 231. start is where the
    // volume must begin for its MFT to lie at 200.
    std::vector<uint8_t> records;
    for (int64_t k = 0; k < 16; ++k) {
      std::vector<uint8_t> r = v.Record(k);
      if (k == 0) c.change(r);
      records.insert(records.end(), r.begin(), r.end());
    }
    e.image.assign(40000 * 512, 0);
    e.Put(at, records);
    const int64_t mirror = 2047 * v.spc;  // the mirror's cluster, as mkntfs placed it
    // The mirror is taken from the records after the change, so it agrees with the altered record
    // 0. A refusal in those cases is then due to the record itself and not to a mirror that
    // differs.
    if (c.mirror) e.Put(start + mirror, std::vector<uint8_t>(records.begin(), records.begin() + 4 * 1024));
    const int32_t n = e.AddMemoryDisk(40000);
    e.general.AnalyseSystem(n);
    int made = 0;
    for (int32_t x : e.drives.Get(n)->SubDrives) {
      const TDriveInfo& d = *e.drives.Get(x);
      // A sub-drive that merely collects loose records has no MFT structure filled in, so it does
      // not count as a described volume.
      if (!d.NTFSInfo.IsMFTStructureFilled) continue;
      ++made;
      EXPECT_EQ(d.FirstSector, start) << c.what;
      EXPECT_EQ(d.NTFSInfo.SectorsPerCluster, v.spc) << c.what;
    }
    EXPECT_EQ(made, c.made ? 1 : 0) << c.what;
    // The records are listed either way.
    std::set<std::string> names;
    for (const TFile& f : e.files.List) names.insert(f.FileInfo.strName);
    // $Volume is record 3 and the changes touch record 0 alone, so its name must turn up in each
    // case, even where no volume is made.
    EXPECT_TRUE(names.count("$Volume")) << c.what;
  }
}

}  // namespace

}  // namespace qmt_ntfs_partrec_test
