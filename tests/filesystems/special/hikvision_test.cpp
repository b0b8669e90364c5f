// The video-recorder reader on disks written by the generator: master
// sector and its copy, the index copies, recordings per camera with their
// names, times and bytes, unindexed blocks as deleted recordings, and the
// partition search finding a lost recorder file system.
#include <gtest/gtest.h>

#include <set>

#include "filesystems/special/hikvision/e_uHikvisionFS.h"
#include "tests/filesystems/special/recorder_drive.h"
#include "tests/filesystems/special/recorder_image.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_hikvision_test {

namespace {

using recorder::BlockAt;
using recorder::TDisk;
using recorder::TLayout;

// What the standard disk lists: path -> deleted, time (0 none).
struct TExpected {
  std::string path;
  bool deleted;
  uint32_t time;
  // Which block, counted from the start of the data area, must supply the recording's bytes.
  // ExpectListing turns it into an offset with BlockAt, and only when hashes are compared.
  int block;
};

// Holds one image for the whole test. The reader keeps a reference to it, so adding a second disk
// also changes what drives added earlier read; work with one disk at a time.
class Recorder : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Tests change FullAnalyse and SearchTargets in these shared settings. TearDown puts the copy
    // back, so that a search limited to one target does not leak into the next test.
    saved = AnalyseSettings;
    AnalyseRunning = true;
    recorder::ServeImage(general, drives, image, &reads);
  }
  void TearDown() override {
    AnalyseSettings = saved;
    EngineTest::TearDown();
  }
  // The disk as a drive read through the virtual-disk seam; recognition
  // describes it as a plain volume would be.
  int32_t AddDisk(const TDisk& d, int32_t bps = 512, bool physical = false) {
    // Must come before the drive is added: the sector count is taken from image.Size, and a volume
    // is described at once by reading through this image.
    image = d.Image;
    return recorder::AddImageDrive(drives, "recorder", image, bps, physical);
  }
  // Adds the disk as a volume, which makes the readers describe it, then analyses it. The check in
  // between is an EXPECT because gtest's ASSERT macros need a function returning void.
  int32_t Analyse(const TDisk& d, int32_t bps = 512) {
    const int32_t n = AddDisk(d, bps);
    EXPECT_EQ(drives.Get(n)->FileSystem, fsHikvisionFS);
    general.AnalyseSystem(n);
    return n;
  }
  // Adds the disk as a physical one, so nothing describes it beforehand and the partition search
  // has to find the file system. The target mask holds the one bit for this format; both settings
  // last until TearDown.
  int32_t FullAnalyse(const TDisk& d) {
    AnalyseSettings.FullAnalyse = true;
    AnalyseSettings.SearchTargets = 1u << stHikvision;
    const int32_t n = AddDisk(d, 512, true);
    general.AnalyseSystem(n);
    return n;
  }
  std::vector<uint8_t> Data(int32_t index, int64_t start, int64_t size) {
    std::vector<uint8_t> out;
    general.GetFileData(out, files.List[static_cast<size_t>(index)], start, size, 0);
    return out;
  }
  // The whole recording as a save reads it, in 128 KiB pieces.
  std::string Sha(int32_t index) {
    // Pieces never ask past the recording's end: a 1 MiB recording takes 8 full ones, and a last
    // shorter one would be cut to what remains. Reads beyond the end are tested in
    // DataIsCutAtTheRecordingsEnd.
    std::vector<uint8_t> all;
    const int64_t size = files.List[static_cast<size_t>(index)].FileInfo.aSize;
    for (int64_t at = 0; at < size; at += 131072) {
      const std::vector<uint8_t> piece = Data(index, at, std::min<int64_t>(131072, size - at));
      all.insert(all.end(), piece.begin(), piece.end());
    }
    return testkit::Sha256(all.data(), all.size());
  }
  // The expected hash, taken straight from the image without the engine. The offset counts from
  // the file system's start, hence the added Base. Parts never written read as zeros, so the
  // unwritten rest of a block is compared too.
  std::string BlockSha(const TDisk& d, int64_t offset, int64_t size) {
    const std::vector<uint8_t> b = image.Bytes(d.Layout.Base + offset, static_cast<size_t>(size));
    return testkit::Sha256(b.data(), b.size());
  }

  // Every recording is expected to have the same size, one data block. With hashes set, each one
  // is read twice in full, once through the engine and once from the image.
  void ExpectListing(const std::map<std::string, testkit::TListed>& got, const TDisk& d,
                     const std::vector<TExpected>& want, int64_t size, bool hashes);

  recorder::TImage image;
  // Calls to the virtual-disk reader, not sectors or bytes. Describing a drive counts as well, so
  // a test interested in the analysis alone sets this to 0 after AddDisk.
  int64_t reads = 0;
  TAnalyseSettings saved;
};

// The geometry is needed because the end of the data area sets the number of digits. On the
// default layout it ends at 17825792, eight digits, so block 0 at 1048576 becomes 01048576.mov.
std::string Name(const TLayout& l, int k) { return THikvisionFS::GetRecordingName({.DataAreaOffset = l.DataAreaOffset, .DataBlockSize = l.DataBlockSize, .DataBlockCount = l.DataBlockCount}, BlockAt(l, k)); }

// What StandardDisk must yield. With the index read, its first five entries appear as live
// recordings; the second entry for block 4 and the two camera 7 entries outside the data area do
// not.
std::vector<TExpected> StandardListing(const TLayout& l, bool indexRead) {
  std::vector<TExpected> out;
  if (indexRead) {
    out = {{"Camera 00/" + Name(l, 0), false, 1700000000, 0},
           {"Camera 03/" + Name(l, 1), false, 1700000600, 1},
           {"Camera 12/" + Name(l, 2), false, 0, 2},
           {"Unknown camera/" + Name(l, 3), false, 1700001800, 3},
           {"Camera 03/" + Name(l, 4), false, 1700002400, 4}};
  } else {
    // Without the index, blocks 0 to 4 still hold data but nothing names their camera or time, so
    // they are expected like any other unindexed block: deleted, unknown camera, no time.
    for (int k = 0; k < 5; ++k) out.push_back({"Unknown camera/" + Name(l, k), true, 0, k});
  }
  // Written but named by no entry, so deleted in both cases. Blocks 10 to 15 are blank and left
  // out; the file count in ExpectListing fails if one of them shows up.
  for (int k = 5; k < 10; ++k) out.push_back({"Unknown camera/" + Name(l, k), true, 0, k});
  return out;
}

void Recorder::ExpectListing(const std::map<std::string, testkit::TListed>& got, const TDisk& d,
                   const std::vector<TExpected>& want, int64_t size, bool hashes) {
  std::set<std::string> folders, wantFolders;
  size_t fileCount = 0;
  for (const auto& [path, e] : got) {
    if (e.folder) {
      folders.insert(path);
    } else {
      ++fileCount;
    }
  }
  for (const TExpected& w : want) {
    wantFolders.insert(w.path.substr(0, w.path.find('/')));
    SCOPED_TRACE(w.path);
    auto it = got.find(w.path);
    // A missing path ends this function only: the remaining rows and the totals below are skipped,
    // while the calling test carries on.
    ASSERT_NE(it, got.end());
    EXPECT_EQ(it->second.deleted, w.deleted);
    EXPECT_EQ(it->second.size, size);
    if (w.time) {
      EXPECT_EQ(DateTimeToUnix(it->second.modified), w.time);
    } else {
      EXPECT_EQ(it->second.modified, 0);
    }
    const TFileInfo& fi = files.List[static_cast<size_t>(it->second.index)].FileInfo;
    EXPECT_EQ(fi.TimeStamp.dtCreated, it->second.modified);
    if (hashes) {
      EXPECT_EQ(Sha(it->second.index), BlockSha(d, BlockAt(d.Layout, w.block), size));
    }
  }
  // The loop proves that each wanted path is there; equal counts then prove that nothing else is.
  // Comparing the folder sets likewise catches a camera folder with no expected recording in it.
  EXPECT_EQ(fileCount, want.size());
  EXPECT_EQ(folders, wantFolders);
}

// ---------------------------------------------------------------- master sector

TEST_F(Recorder, MasterSectorIsTestedAsTheFormatSays) {
  struct Case {
    const char* what;
    std::function<void(TLayout&)> change;
    // Two separate verdicts: recognised is IsPartition's answer, which turns on the signature, and
    // described is GetDriveInfo's, which also refuses a geometry it cannot use, such as no data
    // blocks or no log area.
    bool recognised, described;
  };
  // The signature has 18 characters and the generator writes at most 32, so fourteen blanks before
  // it just fit (14 + 18 = 32). The row with a leading zero byte gives its length, 19, because a
  // plain C string would end at that byte.
  const std::vector<Case> cases = {
      {"intact", [](TLayout&) {}, true, true},
      {"lower case, zeros after", [](TLayout& l) { l.Signature = "hikvision@hangzhou"; }, true, true},
      {"one more character", [](TLayout& l) { l.Signature = "HIKVISION@HANGZHOUX"; }, false, false},
      {"blanks around it", [](TLayout& l) { l.Signature = "  HIKVISION@HANGZHOU "; }, true, true},
      {"control bytes before it", [](TLayout& l) { l.Signature = "\t\x01hikVISION@HANGZHOU"; }, true, true},
      {"fourteen blanks before it", [](TLayout& l) { l.Signature = std::string(14, ' ') + "HIKVISION@HANGZHOU"; },
       true, true},
      {"a letter before it", [](TLayout& l) { l.Signature = " xHIKVISION@HANGZHOU"; }, false, false},
      {"a zero byte before it", [](TLayout& l) { l.Signature = std::string("\0HIKVISION@HANGZHOU", 19); }, false,
       false},
      {"a letter changed", [](TLayout& l) { l.Signature = "HIKVISION@HANGZHOV"; }, false, false},
      {"another vendor", [](TLayout& l) { l.Signature = "DAHUA"; }, false, false},
      {"both index sizes 0", [](TLayout& l) { l.Btree1Size = l.Btree2Size = 0; }, true, false},
      {"only the second index", [](TLayout& l) { l.Btree1Offset = 0, l.Btree1Size = 0; }, true, true},
      {"no data blocks", [](TLayout& l) { l.DataBlockCount = 0; }, true, false},
      {"blocks below a sector", [](TLayout& l) { l.DataBlockSize = 256; }, true, false},
      {"no system-log area", [](TLayout& l) { l.SystemLogsSize = 0; }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLayout l;
    c.change(l);
    // Two sectors, the first left as zeros: the master sector lies at byte 512, the offset handed
    // to all three calls below.
    std::vector<uint8_t> disk(1024, 0);
    const std::vector<uint8_t> m = recorder::MasterSector(l);
    std::copy(m.begin(), m.end(), disk.begin() + 512);
    EXPECT_EQ(THikvisionFS::IsPartition(TBytesView(disk), 512), c.recognised);
    // The partition search's quick look refuses no master sector that is one.
    if (c.recognised) {
      EXPECT_TRUE(THikvisionFS::MayHoldSignature(TBytesView(disk), 512));
    }
    TDriveInfo d;
    d.SectorsCount = 1;  // known: no description reads the disk
    d.BytesPerSector = 512;
    // Zero counts as a known value here, unlike -1, so no free space is worked out from an index
    // this small buffer does not have.
    d.aFreeSize = 0;
    EXPECT_EQ(services.hikvision().GetDriveInfo(&d, TBytesView(disk), 512), c.described);
    if (c.recognised) {
      EXPECT_EQ(d.HikvisionInfo.DataBlockCount, l.DataBlockCount);  // stored even when refused
    }
  }
}

// Values the drive already has must survive; only unknown ones are filled in from the disk.
TEST_F(Recorder, DescriptionKeepsWhatTheDriveKnows) {
  const TDisk disk = recorder::StandardDisk();
  image = disk.Image;
  const std::vector<uint8_t> head = image.Bytes(0, 1024);
  struct Case {
    // Unknown is written as 0 for sectors but as -1 for free space, since a full drive really has
    // 0 bytes free. The last row keeps that 0 while still taking the sector count from the
    // capacity.
    int64_t sectors, free;
    int64_t wantSectors, wantFree;
  };
  // 16 blocks before the index, 5 of them indexed: 11/16 of the drive free.
  const int64_t capacitySectors = disk.Layout.Capacity / 512;
  const std::vector<Case> cases = {
      {0, -1, capacitySectors, (capacitySectors * 512) * 11 / 16},
      {40000, -1, 40000, 40000 * 512 * 11 / 16},
      {40000, 4096, 40000, 4096},
      {0, 0, capacitySectors, 0},
  };
  for (const Case& c : cases) {
    TDriveInfo info;
    // Built by hand instead of through AddDisk, which would set the sector count and describe the
    // drive first. It still has to be a virtual drive in the list, because finding the free space
    // means reading the index from the image.
    info.Drive = "recorder";
    info.DriveTypes = {dtVM, dtVolume};
    info.BytesPerSector = 512;
    info.SectorsCount = c.sectors;
    info.aFreeSize = c.free;
    const int32_t n = drives.Add(info);
    PDriveInfo d = drives.Get(n);
    ASSERT_TRUE(services.hikvision().GetDriveInfo(d, TBytesView(head), 512));
    EXPECT_EQ(d->SectorsCount, c.wantSectors);
    EXPECT_EQ(d->aFreeSize, c.wantFree);
  }
}

TEST_F(Recorder, NamesFollowTheBlockOffsetAndTheChannel) {
  // The data area ends at 1048576 + 100 * 268435456 = 26844594176. Padding offsets to that width
  // makes the names sort in the order of the blocks on disk.
  const THikvisionInfo big{.DataAreaOffset = 1048576, .DataBlockSize = 268435456, .DataBlockCount = 100};
  EXPECT_EQ(THikvisionFS::GetRecordingName(big, 1048576), "00001048576.mov");  // width of 26844594176
  EXPECT_EQ(THikvisionFS::GetRecordingName(big, 26844594176), "26844594176.mov");
  // Channels are padded to two digits but not cut, so 254 keeps all three; 255 stands for no
  // camera.
  const std::vector<std::pair<int, std::string>> cameras = {
      {0, "Camera 00"}, {3, "Camera 03"}, {9, "Camera 09"}, {12, "Camera 12"}, {254, "Camera 254"},
      {255, "Unknown camera"}};
  for (const auto& [channel, name] : cameras) EXPECT_EQ(THikvisionFS::GetCameraName(static_cast<uint8_t>(channel)), name);
}

// ---------------------------------------------------------------- analysis

TEST_F(Recorder, ListsRecordingsPerCameraWithTheirBytes) {
  const TDisk disk = recorder::StandardDisk();
  const int32_t n = Analyse(disk);
  EXPECT_EQ(drives.Get(n)->Analysed, aiFull);
  ExpectListing(Listing(n), disk, StandardListing(disk.Layout, true), disk.Layout.DataBlockSize, true);
}

TEST_F(Recorder, ReadsWhatIsLeftWhenPartsAreDamaged) {
  struct Case {
    const char* what;
    std::function<void(TDisk&)> damage;
    // Whether the entries are still found, which decides between live recordings with cameras and
    // blocks listed as deleted.
    bool indexRead;
  };
  // The signature is the 8 bytes at offset 16 of a copy's first page. The eight standard entries
  // fit on one page, so clearing 8192 bytes from offset 4096 removes them all and leaves the
  // signed first page.
  const std::vector<Case> cases = {
      {"first index copy without its signature",
       [](TDisk& d) { d.Image.Zero(d.Layout.Btree1Offset + 16, 8); }, true},
      {"first index copy blank past its first page",
       [](TDisk& d) { d.Image.Zero(d.Layout.Btree1Offset + 4096, 8192); }, false},
      {"both index copies gone",
       [](TDisk& d) {
         d.Image.Zero(d.Layout.Btree1Offset + 16, 8);
         d.Image.Zero(d.Layout.Btree2Offset + 16, 8);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDisk disk = recorder::StandardDisk();
    // The damage has to be done before Analyse, which copies the image into the fixture; later
    // changes to this disk would not be read.
    c.damage(disk);
    const int32_t n = Analyse(disk);
    // A copy 1 whose first page is signed is the index, even when its entry
    // pages are gone: copy 2 is not read, and the blocks come back deleted.
    ExpectListing(Listing(n), disk, StandardListing(disk.Layout, c.indexRead), disk.Layout.DataBlockSize, false);
  }
}

// The pass over unindexed blocks is bounded by the first index as well as by the block count, and
// it skips blocks that entries already name.
TEST_F(Recorder, UnindexedPassStopsAtTheIndexAndReadsOneSectorPerBlock) {
  TLayout l;
  l.DataBlockCount = 40;  // the master sector counts blocks past the index
  TDisk disk = recorder::StandardDisk(l);
  // Block 17 starts at 18 MiB, after the index at 17 MiB. Writing it also enlarges the image to
  // cover it, so a pass that ran on by the block count of 40 would find data there and list it.
  recorder::WriteBlock(disk, BlockAt(l, 17));  // past the first index: never listed
  const int32_t n = AddDisk(disk);
  // Cleared after the drive is described, so that the count covers the analysis alone.
  services.hikvision().UnindexedSectorsRead = 0;
  general.AnalyseSystem(n);
  const auto got = Listing(n);
  EXPECT_EQ(got.count("Unknown camera/" + Name(l, 17)), 0u);
  EXPECT_EQ(got.count("Unknown camera/" + Name(l, 9)), 1u);
  // 16 blocks before the index, 5 named by it: 11 looked at, one sector each.
  EXPECT_EQ(services.hikvision().UnindexedSectorsRead, 11);
}

TEST_F(Recorder, DataIsCutAtTheRecordingsEnd) {
  // With 4096-byte sectors the master sector, at byte 512, lies inside sector 0, so this also
  // checks that positions on disk are handled in bytes and not in sectors.
  for (int32_t bps : {512, 4096}) {
    SCOPED_TRACE(bps);
    const TDisk disk = recorder::StandardDisk();
    const int32_t n = Analyse(disk, bps);
    const auto got = Listing(n);
    const int32_t f = got.at("Camera 03/" + Name(disk.Layout, 1)).index;
    const int64_t size = disk.Layout.DataBlockSize;
    const int64_t at = BlockAt(disk.Layout, 1);
    struct Case {
      int64_t start, size, want;
    };
    // Covers an aligned start, a start and end inside sectors, a read running over the end (only
    // the last 100 bytes come back, among them the end mark), and starts at and past the end,
    // which give nothing.
    for (const Case& c : std::vector<Case>{{0, 1000, 1000}, {100, 600, 600}, {size - 100, 4096, 100},
                                          {size, 10, 0}, {size + 5, 10, 0}}) {
      const std::vector<uint8_t> bytes = Data(f, c.start, c.size);
      ASSERT_EQ(static_cast<int64_t>(bytes.size()), c.want);
      EXPECT_EQ(bytes, image.Bytes(at + c.start, static_cast<size_t>(c.want)));
    }
  }
}

// 1000 bytes need two 512-byte sectors, hence 1024. For a drive number not in the list there is no
// sector size to round to, and the plain size comes back.
TEST_F(Recorder, SizeOnDiskIsWholeSectors) {
  const int32_t n = AddDisk(recorder::StandardDisk());
  TFile f;
  f.FileInfo.aDriveNumber = n;
  f.FileInfo.aSize = 1000;
  EXPECT_EQ(services.hikvision().GetSizeOnDisk(f), 1024);
  f.FileInfo.aDriveNumber = 999;
  EXPECT_EQ(services.hikvision().GetSizeOnDisk(f), 1000);
}

TEST_F(Recorder, CopyOfTheMasterSectorDescribesTheDrive) {
  TDisk disk = recorder::StandardDisk();
  disk.Image.Zero(512, 512);
  const int32_t n = AddDisk(disk);
  PDriveInfo d = drives.Get(n);
  // Describing a volume looks at the main master sector, which is now blank; the copy alone does
  // not make the drive recognised at this stage.
  EXPECT_NE(d->FileSystem, fsHikvisionFS);
  // The search met the copy where it lies: its index stands where the copy
  // puts it, so the file system starts at the drive's start.
  const int64_t copySector = (disk.Layout.SystemLogsOffset + disk.Layout.SystemLogsSize + 512) / 512;
  const std::vector<uint8_t> sector = image.Bytes(copySector * 512, 512);
  TDriveInfo found;
  found.Drive = d->Drive;
  found.DriveTypes = d->DriveTypes;
  found.BytesPerSector = 512;
  found.SectorsCount = d->SectorsCount;
  found.aFreeSize = 0;
  ASSERT_TRUE(services.hikvision().GetDriveInfo(&found, TBytesView(sector), 0));
  bool copy = false;
  // A master sector found at 513 could be the main one of a file system starting at 512, or the
  // copy of one starting at 0. The call has to settle which, and reports it both in the flag and
  // in the drive's information.
  services.hikvision().GetFirstSectorFromMasterSector(d, &found, copySector, copy);
  EXPECT_TRUE(copy);
  EXPECT_EQ(found.FirstSector, 0);
  EXPECT_TRUE(found.HikvisionInfo.MasterSectorCopy);
  // Later descriptions read the copy.
  found.HikvisionInfo.DataBlockCount = 0;
  ASSERT_TRUE(services.hikvision().GetDriveInfo(&found));
  EXPECT_EQ(found.HikvisionInfo.DataBlockCount, disk.Layout.DataBlockCount);
}

// GetFiles can be called without a prior analysis. Its callback gets a stop flag, and once that is
// set it must not be called again.
TEST_F(Recorder, ListingForOtherCallersStopsWhenAsked) {
  const TDisk disk = recorder::StandardDisk();
  const int32_t n = AddDisk(disk);
  TFileArray all;
  services.hikvision().GetFiles(drives.Get(n), all, false, nullptr);
  size_t folders = 0, recordings = 0;
  // The parentheses choose the counter first, then the increment applies to it.
  for (const TFile& f : all) (f.FileInfo.blnFolder ? folders : recordings)++;
  EXPECT_EQ(folders, 4u);
  EXPECT_EQ(recordings, 5u);  // unindexed blocks are not listed here
  TFileArray some;
  int calls = 0;
  services.hikvision().GetFiles(drives.Get(n), some, false, [&](PDriveInfo, const TFileArray&, bool& stop) {
    // False on the first call and true on the second, so a final count of 2 means the request was
    // obeyed.
    stop = ++calls == 2;
  });
  EXPECT_EQ(calls, 2);
}

// ---------------------------------------------------------------- partition search

TEST_F(Recorder, FullAnalysisFindsALostRecorderDisk) {
  struct Case {
    const char* what;
    TLayout layout;
    int damage;  // 0 none, 1 main master sector, 2 both master sectors
    int64_t start;  // where the sub-drive must start, in sectors
    bool hashes;
  };
  TLayout behind;
  // 1 MiB is 2048 sectors of 512 bytes, the start the first two cases expect.
  behind.Base = 1 << 20;
  const std::vector<Case> cases = {
      {"behind 1 MiB of zeros", behind, 0, 2048, true},
      {"main master sector destroyed", behind, 1, 2048, true},
      {"copy at the drive's start", TLayout{}, 1, 0, true},
      {"both master sectors destroyed", recorder::FarIndexLayout(), 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDisk disk = recorder::StandardDisk(c.layout);
    const TLayout& l = disk.Layout;
    if (c.damage >= 1) disk.Image.Zero(l.Base + 512, 512);
    if (c.damage >= 2) disk.Image.Zero(l.Base + l.SystemLogsOffset + l.SystemLogsSize + 512, 512);
    const int32_t n = FullAnalyse(disk);
    const TDriveInfo* main = drives.Get(n);
    // Both master sectors and both index copies belong to one file system, so the search must
    // report a single sub-drive however many of them it meets.
    ASSERT_EQ(main->SubDrives.size(), 1u);
    const int32_t s = main->SubDrives[0];
    EXPECT_EQ(drives.Get(s)->FileSystem, fsHikvisionFS);
    EXPECT_EQ(drives.Get(s)->FirstSector, c.start);
    if (c.damage < 2) {
      ExpectListing(Listing(s), disk, StandardListing(l, true), l.DataBlockSize, c.hashes);
      continue;
    }
    // The index alone: 1 GiB blocks, the data area from the lowest offset an
    // entry names to the index; every entry inside that is a recording.
    const THikvisionInfo& h = drives.Get(s)->HikvisionInfo;
    EXPECT_EQ(h.DataBlockSize, 1LL << 30);
    // The entry for camera 7 that lies 4096 bytes before the real data area is the lowest offset
    // named, so it becomes the start of the guessed area: 1044480 instead of 1048576.
    EXPECT_EQ(h.DataAreaOffset, l.DataAreaOffset - 4096);
    // 64 KiB is the distance between the two copies, although only two pages of the first hold
    // anything.
    EXPECT_EQ(h.HikBtree1Size, 64u << 10);
    EXPECT_EQ(h.HikBtree2Offset, l.Btree2Offset);
    const auto got = Listing(s);
    std::set<std::string> names;
    for (const auto& [path, e] : got) {
      if (e.folder) continue;
      names.insert(path);
      EXPECT_EQ(e.size, 1LL << 30);
      const TFileInfo& fi = files.List[static_cast<size_t>(e.index)].FileInfo;
      // FirstCluster is used here as a byte offset from the start of the data area, not as a block
      // number.
      const int64_t at = h.DataAreaOffset + fi.FirstCluster;
      EXPECT_EQ(Data(e.index, 0, 4096), image.Bytes(at, 4096)) << path;
    }
    // Names must be built from the inferred geometry, since its end sets the number of digits;
    // Name() with the generator's layout would use the wrong width.
    auto name = [&](int64_t offset) { return THikvisionFS::GetRecordingName(h, offset); };
    // Seven of the eight entries: both camera 7 entries now fall inside the guessed area, and the
    // repeated block 4 is still listed once. The written but unindexed blocks 5 to 9 are not
    // expected.
    const std::set<std::string> want = {
        "Camera 00/" + name(BlockAt(l, 0)), "Camera 03/" + name(BlockAt(l, 1)), "Camera 12/" + name(BlockAt(l, 2)),
        "Unknown camera/" + name(BlockAt(l, 3)), "Camera 03/" + name(BlockAt(l, 4)),
        "Camera 07/" + name(l.DataAreaOffset - 4096), "Camera 07/" + name(BlockAt(l, 56))};
    EXPECT_EQ(names, want);
  }
}

// With no master sector left, a second index page is taken as the copy of the first when its time
// is slightly later. Three seconds joins them into one drive; five seconds, or the same time,
// gives two.
TEST_F(Recorder, SecondIndexCopyIsToldApartByItsTime) {
  struct Case {
    int64_t newer;
    size_t drives;
  };
  for (const Case& c : std::vector<Case>{{3, 1}, {5, 2}, {0, 2}}) {
    SCOPED_TRACE(c.newer);
    TLayout l = recorder::FarIndexLayout();
    l.Btree2Time = static_cast<uint32_t>(l.Btree1Time + c.newer);
    TDisk disk = recorder::StandardDisk(l);
    disk.Image.Zero(512, 512);
    disk.Image.Zero(l.SystemLogsOffset + l.SystemLogsSize + 512, 512);
    const int32_t n = AddDisk(disk, 512, true);
    AnalyseSettings.SearchTargets = 1u << stHikvision;
    THikvisionFS& hik = services.hikvision();
    // The search is driven by hand in its own order: clear the drive's results, prepare, feed
    // sectors, then finish, after which the sub-drives are counted.
    drives.PartRecClearInfo(n);
    hik.PartRecDoBeforeAnalyse();
    // One chunk holds both copies' first pages, as the search meets them.
    const std::vector<uint8_t> chunk = image.Bytes(l.Btree1Offset, 256 * 512);
    hik.PartRecAnalyseSectors(TBytesView(chunk), n, l.Btree1Offset / 512);
    hik.PartRecDoAfterAnalyse(n);
    EXPECT_EQ(drives.Get(n)->SubDrives.size(), c.drives);
  }
}

TEST_F(Recorder, EmptyPagesEndAnIndexFoundAlone) {
  struct Case {
    int gap;
    uint32_t size;
  };
  // Page 0, an entry page, the gap, two more entry pages: 32 empty pages end
  // the index before the later entry pages.
  for (const Case& c : std::vector<Case>{{31, (2 + 31 + 2) * 4096u}, {32, 2 * 4096u}}) {
    SCOPED_TRACE(c.gap);
    TLayout l = recorder::FarIndexLayout();
    // Eight entries at three to a page make three entry pages, so that some remain to be placed
    // after the gap.
    l.EntriesPerPage = 3;
    l.EmptyPagesBetween = c.gap;
    // With the gap a copy grows to 35 pages, 143360 bytes, and would run into a second copy left
    // at its usual 64 KiB distance.
    l.Btree2Offset = l.Btree1Offset + (1 << 20);
    TDisk disk = recorder::StandardDisk(l);
    const int32_t n = AddDisk(disk, 512, true);
    TDriveInfo probe = *drives.Get(n);
    // A copy of the drive's information given just the assumed block size and the index position,
    // so the size checked below has to come from walking the pages.
    probe.HikvisionInfo = THikvisionInfo{.DataBlockSize = 1LL << 30, .HikBtree1Offset = l.Btree1Offset};
    services.hikvision().InferGeometryFromIndex(&probe);
    EXPECT_EQ(probe.HikvisionInfo.HikBtree1Size, c.size);
  }
}

// Sizes and offsets claimed by a master sector must not set how much work the analysis does.
TEST_F(Recorder, HostileMasterSectorsDoNotRunAway) {
  struct Case {
    const char* what;
    std::function<void(TLayout&)> change;
  };
  // The second row's area size, 2^62 times 4294967295, does not fit in 64 bits. The last row
  // claims over a million index pages of 4096 bytes on a 32 MiB disk.
  const std::vector<Case> cases = {
      {"index far past the disk", [](TLayout& l) { l.Btree1Offset = 1LL << 60, l.Btree2Offset = 1LL << 61; }},
      {"huge data area", [](TLayout& l) { l.DataBlockSize = 1LL << 62, l.DataBlockCount = 0xFFFFFFFF; }},
      {"negative offsets", [](TLayout& l) { l.DataAreaOffset = -4096; }},
      {"index size past 4 GiB of pages", [](TLayout& l) { l.Btree1Size = 0xFFFFFFFF; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLayout l;
    c.change(l);
    // Only the master sector is written. StandardDisk would try to place blocks and index copies
    // at these same impossible offsets.
    TDisk disk;
    disk.Layout = l;
    const std::vector<uint8_t> m = recorder::MasterSector(l);
    disk.Image.Write(512, m.data(), m.size());
    // Set after the write, which leaves the size at 1024 bytes; the drive's sector count is taken
    // from this value.
    disk.Image.Size = 32 << 20;
    const int32_t n = AddDisk(disk);
    reads = 0;
    general.AnalyseSystem(n);
    // The 32 MiB disk has 65536 sectors, so even one call per sector stays under the limit, while
    // a loop following the claimed counts would pass it.
    EXPECT_LT(reads, 100000);
  }
}

}  // namespace

}  // namespace qmt_hikvision_test
