// MFT record analysis on records written by a small generator: name
// namespaces, hard links, sizes, flags and the volume label.
#include <cstring>

#include "tests/filesystems/windows/ntfs/ntfs_support.h"

namespace ntfstest {
namespace qmt_ntfs_record_test {

namespace {

// Hands single generated MFT records straight to AnalyseMFTRecord, with no image file behind them.
// SetUp registers a drive of 512-byte sectors and 8 sectors per cluster, so a cluster is 4096
// bytes, the same unit RecordWriter uses to turn allocated sizes into cluster counts. Tests that
// need the haveMain result or the root-only switch call AnalyseMFTRecord themselves, because
// Analyse hides both.
class NtfsRecord : public NtfsTest {
 protected:
  void SetUp() override {
    NtfsTest::SetUp();
    TDriveInfo info;
    info.SectorsCount = 1 << 20;
    info.BytesPerSector = 512;
    drive = drives.Get(drives.Add(info));
    drive->NTFSInfo.SectorsPerCluster = 8;
  }
  // Hides the base class's Analyse, which takes an image path. The record must still carry its
  // update-sequence words, as Finish leaves them. `number` comes back as FirstCluster of the
  // entries, and a volume label ends up in `volume`.
  TFileArray Analyse(const std::vector<uint8_t>& rec, int64_t number = 40) {
    TFileArray out;
    bool haveMain = false;
    ntfs.AnalyseMFTRecord(drive, rec, 0, true, out, haveMain, volume, number, -1, 0, false);
    return out;
  }
  PDriveInfo drive = nullptr;
  std::string volume;
};

// A DOS name gives way to a Win32 name with the same parent, whichever comes first. Names with
// different parents each make an entry, and so do two POSIX names with the same parent.
TEST_F(NtfsRecord, NamesRankByNamespaceWithinOneFolder) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, uint8_t>> names;  // parent, namespace
    std::vector<std::pair<int64_t, std::string>> want;
  } cases[] = {
      {"DOS then Win32", {{5, 2}, {5, 1}}, {{5, "win32 name.txt"}}},
      {"Win32 then DOS", {{5, 1}, {5, 2}}, {{5, "win32 name.txt"}}},
      {"POSIX names in one folder are both kept", {{5, 0}, {5, 0}}, {{5, "posix"}, {5, "posix"}}},
      {"hard links in two folders", {{5, 1}, {77, 1}}, {{5, "win32 name.txt"}, {77, "win32 name.txt"}}},
  };
  for (const Case& c : cases) {
    RecordWriter w(0x1);
    w.Resident(0x10, std::vector<uint8_t>(48, 0));
    for (auto [parent, ns] : c.names) {
      const std::u16string name = ns == 2 ? u"WIN32N~1.TXT" : ns == 1 ? u"win32 name.txt" : u"posix";
      w.Resident(0x30, RecordWriter::FileName(parent, ns, name));
    }
    const TFileArray out = Analyse(w.Finish());
    // Stops the test on a count mismatch, since the loop below indexes c.want by position in
    // `out`.
    ASSERT_EQ(out.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].ParentCluster, c.want[i].first) << c.what;
      EXPECT_EQ(out[i].FileInfo.strName, c.want[i].second) << c.what;
      EXPECT_EQ(out[i].FileInfo.FirstCluster, 40) << c.what;
    }
  }
}

TEST_F(NtfsRecord, SizesComeFromTheMainDataStream) {
  struct Case {
    const char* what;
    bool resident;
    int64_t allocated, dataSize, want;
  } cases[] = {
      {"resident value of 300 bytes", true, 0, 300, 300},
      {"non-resident with a data size", false, 8192, 5000, 5000},
      {"non-resident with data size 0 takes the allocated size", false, 4096, 0, 4096},
  };
  for (const Case& c : cases) {
    RecordWriter w(0x1);
    // The name attribute claims 999 bytes, a size no case expects, so taking the size from
    // $FILE_NAME instead of $DATA fails every case.
    w.Resident(0x30, RecordWriter::FileName(5, 1, u"f.bin", 999));
    if (c.resident) w.Resident(0x80, std::vector<uint8_t>(static_cast<size_t>(c.dataSize), 0xAB));
    else w.NonResident(0x80, c.allocated, c.dataSize);
    const TFileArray out = Analyse(w.Finish());
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].FileInfo.aSize, c.want) << c.what;
    EXPECT_EQ(out[0].FileInfo.DefaultSize, c.want) << c.what;
  }
}

TEST_F(NtfsRecord, FlagsAndRecordKinds) {
  RecordWriter folder(0x2);  // a folder whose in-use flag is clear: deleted
  folder.Resident(0x30, RecordWriter::FileName(5, 1, u"old"));
  TFileArray out = Analyse(folder.Finish());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].FileInfo.blnFolder);
  EXPECT_TRUE(out[0].FileInfo.blnDeleted);

  // Standard information alone gives no entry: without a $FILE_NAME there is nothing to list.
  RecordWriter nameless(0x1);
  nameless.Resident(0x10, std::vector<uint8_t>(48, 0));
  EXPECT_TRUE(Analyse(nameless.Finish()).empty());

  std::vector<uint8_t> ext = RecordWriter(0x1).Finish();
  // Patching after Finish is harmless here: byte 32 is outside the words at 510 and 1022 that the
  // fixups replace.
  ext[32] = 9;  // base reference: an extension record
  TFileArray none;
  bool haveMain = false;
  ntfs.AnalyseMFTRecord(drive, ext, 0, true, none, haveMain, volume, 41, -1, 0, false);
  EXPECT_TRUE(haveMain);
}

// Five characters fill 10 bytes and the eleventh is the low half of '0'. The label must still read
// as six characters; the attribute's padding leaves a zero byte right after the value.
TEST_F(NtfsRecord, VolumeLabelOfOddLengthKeepsWholeCharacters) {
  // This setting lives outside the fixture, so it is cleared by hand after the call to keep it
  // from reaching later tests.
  AnalyseSettings.FullAnalyse = true;
  RecordWriter w(0x1);
  std::vector<uint8_t> label = {'D', 0, 'A', 0, 'T', 0, 'A', 0, '2', 0, '0'};  // 11 bytes
  w.Resident(0x60, label);
  // Record 3 is $Volume in NTFS, the record that carries the label.
  Analyse(w.Finish(), 3);
  AnalyseSettings.FullAnalyse = false;
  EXPECT_EQ(volume, "DATA20");
}

TEST_F(NtfsRecord, ATornStrideCostsWhatLayInIt) {
  // Record bytes: SI 56-128, FN "f.txt" 128-232; what follows decides what
  // the torn second stride (512-1023) holds.
  struct Case {
    const char* what;
    size_t filler;      // a resident $OBJECT_ID value after the name: 0 none
    int data;           // bytes of a resident value; 0: non-resident
    int stride;         // the stride whose sequence number is wrong
    std::vector<uint32_t> visited;  // attribute types the walk gives
    // Start and end offsets within the value, not a length: the value starts at record byte 256,
    // so the torn stride at 512 begins at 256 in it and the loss runs to its end at 500.
    std::pair<int64_t, int64_t> lost;  // of the data value
    bool listed;
    TDataGone gone;
  } cases[] = {
      {"resident data reaching into the torn stride", 0, 500, 1, {0x10, 0x30, 0x80}, {256, 500}, true, dgNone},
      {"a data header in the torn stride ends the walk", 300, 400, 1, {0x10, 0x30}, {0, 0}, true, dgRecordUnreadable},
      {"a run list reaching into the torn stride is not taken", 200, 0, 1, {0x10, 0x30, 0x40}, {0, 0}, true,
       dgRecordUnreadable},
      {"every stride whole", 0, 500, 2, {0x10, 0x30, 0x80}, {0, 0}, true, dgNone},
      {"the first stride holds the header: nothing is the record's", 0, 500, 0, {}, {0, 0}, false, dgNone},
  };
  for (const Case& c : cases) {
    RecordWriter w(0x1);
    w.Resident(0x10, std::vector<uint8_t>(48, 0));
    w.Resident(0x30, RecordWriter::FileName(5, 1, u"f.txt", 500));
    // The filler moves the data header. With 300 bytes the filler takes 328, putting the header at
    // 232 + 328 = 560, inside the torn stride; the filler's own value also crosses 512, and the
    // walk is expected to leave out 0x40. With 200 bytes it takes 224, so the header sits at 456
    // and its run list starts at 520, just past the boundary.
    if (c.filler) w.Resident(0x40, std::vector<uint8_t>(c.filler, 0x11));
    if (c.data > 0) w.Resident(0x80, std::vector<uint8_t>(static_cast<size_t>(c.data), 0xAB));
    else w.NonResident(0x80, 0, 1, 8192, 5000, std::vector<uint8_t>(300, 0x11));
    std::vector<uint8_t> rec = w.Finish();
    // Flipping bits in the stride's last word makes it differ from the sequence number 7. Stride 2
    // does not exist in a 1024-byte record, so that case stays whole.
    if (c.stride < 2) rec[static_cast<size_t>(c.stride * 512 + 510)] ^= 0x5A;

    // ApplyFixups works on a copy because Analyse below needs the record with its sequence words
    // still in place.
    std::vector<uint8_t> fixed = rec;
    ntfs::TTornStrides torn;
    EXPECT_EQ(ntfs::ApplyFixups(fixed, 0, 1024, &torn), c.stride == 2) << c.what;
    std::vector<uint32_t> visited;
    std::pair<int64_t, int64_t> lost{0, 0};
    ntfs::ForEachAttribute(TBytesView(fixed), 0, 1024, [&](const ntfs::TAttr& a) {
      visited.push_back(a.Type);
      const auto r = a.TornValueRanges();
      if (a.Type == 0x80 && !r.empty()) lost = r.front();
      return true;
    }, &torn);
    EXPECT_EQ(visited, c.visited) << c.what;
    EXPECT_EQ(lost, c.lost) << c.what;

    // All cases share one drive, so the count from the previous case has to go before this one is
    // checked.
    drive->NTFSInfo.TornRecordCount = 0;
    drive->NTFSInfo.TornRecords.clear();
    const TFileArray out = Analyse(rec);
    ASSERT_EQ(out.size(), c.listed ? 1u : 0u) << c.what;
    if (c.listed) {
      EXPECT_EQ(out[0].FileInfo.strName, "f.txt") << c.what;
      EXPECT_EQ(out[0].FileInfo.DataGone, c.gone) << c.what;
    }
    // A record is told torn whenever a stride failed.
    EXPECT_EQ(drive->NTFSInfo.TornRecordCount, c.stride < 2 ? 1 : 0) << c.what;
  }
}

// Parent 77 is not the root directory, which is MFT record 5, so with the last argument true the
// file is left out.
TEST_F(NtfsRecord, RootOnlyScanDropsRecordsOutsideTheRoot) {
  RecordWriter w(0x1);
  w.Resident(0x30, RecordWriter::FileName(77, 1, u"deep.txt"));
  const std::vector<uint8_t> rec = w.Finish();
  TFileArray out;
  bool haveMain = false;
  ntfs.AnalyseMFTRecord(drive, rec, 0, true, out, haveMain, volume, 40, -1, 0, true);
  EXPECT_TRUE(out.empty());
}

// Each of five drives holds one entry carrying its own index, so a wrong renumbering shows up per
// drive.
TEST_F(NtfsRecord, RemovingADriveRenumbersHeldEntriesOfTheDrivesAfterIt) {
  while (drives.Count() < 5) drives.Add(TDriveInfo{});
  for (int32_t i = 0; i < 5; ++i) {
    TUnknownFirstClusterFile u;
    u.aDriveNumber = i;
    drives.Get(i)->NTFSInfo.UnknownFirstClusterFiles.push_back(u);
  }
  std::vector<int32_t> updated;
  ntfs.DriveDeleted(2, updated);
  // Numbers from 2 upward drop by one, including the entry that named the removed drive itself: 2
  // becomes 1, 3 becomes 2, 4 becomes 3. DriveDeleted leaves the drive list alone, so all five can
  // still be read by their old index.
  const int32_t want[] = {0, 1, 1, 2, 3};
  for (int32_t i = 0; i < 5; ++i)
    EXPECT_EQ(drives.Get(i)->NTFSInfo.UnknownFirstClusterFiles[0].aDriveNumber, want[i]) << i;
  EXPECT_TRUE(updated.empty());
}

}  // namespace

}  // namespace qmt_ntfs_record_test
}  // namespace ntfstest
