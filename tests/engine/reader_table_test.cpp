// A file system the engine has never heard of, plugged in by its row of
// facts and its slot of the reader table alone: a toy volume whose header
// holds its length and one file. The registry must recognise it, the
// analysis dispatch reach its reader, both partition searches find it where
// it lies on a disk, and the analysis file keep its drives, while what the
// built-in file systems save stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "output/analysis/entries.h"
#include "tests/engine/search_engine.h"

namespace qmt_reader_table_test {

namespace {

// The toy format: "TOYFS" at byte 3 of the first sector, the volume's
// length in sectors at 16, the file's size at 24; the file's bytes start at
// the volume's second sector.
// Its own row, registered as a reader built apart from the program would
// register it, before the services start: the next free value and the
// search bit the built-in targets leave free.
constexpr TFileSystemFacts kToyFacts = {
    .Name = "ToyFS", .FamilyName = "ToyFS", .ListName = "ToyFS", .Family = fsUnknown, .Key = "Toy",
    .SearchBit = stRegistered, .Offered = true, .OfferedFirst = false, .SearchedByDefault = false,
    .LostVolumes = true, .HasClusters = false, .HasBlocks = false, .HasAttributes = false,
    .AccessTime = TAccessTime::DateTime, .MapColour = 0xFF3C6E9B, .SystemTypes = "toyfs", .MBRTypes = "",
    .GPTTypes = "", .SizedByTable = false, .Record = nullptr};
const TFileSystem kToy = RegisterFileSystem(kToyFacts);
constexpr int64_t kVolumeStart = 2048;
constexpr int64_t kVolumeSectors = 40960;  // 20 MiB: more than a stray header
constexpr int64_t kFileSize = 3000;

std::vector<uint8_t> FileBytes() {
  std::vector<uint8_t> b(kFileSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

std::vector<uint8_t> Header() {
  std::vector<uint8_t> h(512, 0);
  std::memcpy(&h[3], "TOYFS", 5);
  for (int i = 0; i < 8; ++i) {
    h[16 + i] = static_cast<uint8_t>(kVolumeSectors >> (8 * i));
    h[24 + i] = static_cast<uint8_t>(kFileSize >> (8 * i));
  }
  return h;
}

bool IsToy(TBytesView b, int64_t at) { return b.Contains(at, 32) && std::memcmp(b.Data + at + 3, "TOYFS", 5) == 0; }

// The whole reader: a handful of slot operations over the sector service.
TFileSystemReader ToyReader(TDrives& drives) {
  TFileSystemReader r;
  r.Recognise = [](TBytesView b, int64_t at, int32_t, bool) { return IsToy(b, at) ? kToy : fsUnknown; };
  r.GetDriveInfo = [](PDriveInfo d, bool, TVolumeAccount*) {
    std::vector<uint8_t> sec(512);
    if (General->ReadSectors(d, d->FirstSector, 1, sec.data()) <= 0 || !IsToy(TBytesView(sec), 0)) return false;
    d->SectorsCount = static_cast<int64_t>(TBytesView(sec).LE64(16));
    d->VolumeName = "TOY";
    return true;
  };
  r.AnalyseSystem = [](int32_t n) {
    PDriveInfo d = Drives->Get(n);
    std::vector<uint8_t> sec(512);
    if (!d || General->ReadSectors(d, d->FirstSector, 1, sec.data()) <= 0) return;
    TFile f;
    TFiles::ClearInfo(f.FileInfo, n);
    f.FileInfo.strName = "toy.bin";
    f.FileInfo.aSize = static_cast<int64_t>(TBytesView(sec).LE64(24));
    f.FileInfo.FirstSector = d->FirstSector + 1;
    f.ParentCluster = FC_ROOT;
    Files->List.push_back(f);
    d->Analysed = aiFull;
  };
  r.GetFileData = [](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size, int32_t) {
    out.assign(static_cast<size_t>((size + 511) / 512 * 512 + 512), 0);
    const int got = General->ReadSectors(d, f.FileInfo.FirstSector + start / 512, (size + 511) / 512 + 1, out.data());
    out.resize(got > 0 ? static_cast<size_t>(size) : 0);
  };
  r.PartRec.HeaderAtStart = true;
  r.PartRec.GetCandidate = [](const TDriveInfo&, TDriveInfo& c, TBytesView b, int64_t at, int64_t, bool& copy) {
    copy = false;
    c.SectorsCount = static_cast<int64_t>(b.LE64(at + 16));
    return true;
  };
  // The search leaves its candidates to the readers: the toy places each
  // of its own on a sub-drive when the scan is over.
  r.PartRec.DoAfterAnalyse = [&drives](int32_t parent) {
    for (size_t k = drives.PartRecInfo.FoundDrives.size(); k-- > 0;)
      if (drives.PartRecInfo.FoundDrives[k].FileSystem == kToy)
        drives.PartRecApplyFoundDriveInfoToDrive(drives.PartRecAddSubdrive(parent, kToy), static_cast<int32_t>(k));
  };
  return r;
}

class ReaderTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e.drives.Readers.SetFamily(kToy, ToyReader(e.drives));
    e.Put(kVolumeStart, Header());
    e.Put(kVolumeStart + 1, FileBytes());
    e.Put(kVolumeStart + kVolumeSectors, std::vector<uint8_t>(512, 0));
    AnalyseSettings.FullAnalyse = false;
  }
  searchkit::TSearchEngine e;
};

TEST_F(ReaderTableTest, MadeUpFileSystemIsRecognisedAndAnalysedThroughItsSlot) {
  TDriveInfo v;
  v.Drive = "memory";
  v.FirstSector = kVolumeStart;
  v.SectorsCount = kVolumeSectors;
  v.BytesPerSector = 512;
  v.DriveTypes = {dtVM, dtVolume};
  const int32_t n = e.drives.Add(v);
  PDriveInfo d = e.drives.Get(n);
  ASSERT_TRUE(e.drives.GetInfo(d, true, false));
  EXPECT_EQ(d->FileSystem, kToy);
  EXPECT_EQ(d->VolumeName, "TOY");

  d->CanBeAnalysed = true;
  e.general.AnalyseSystem(n);
  const auto listed = e.Paths(n);
  ASSERT_EQ(listed.count("toy.bin"), 1u);
  const std::vector<uint8_t> want = FileBytes();
  EXPECT_EQ(e.Sha(*listed.at("toy.bin")), testkit::Sha256(want.data(), want.size()));
}

TEST_F(ReaderTableTest, MadeUpFileSystemIsFoundByBothPartitionSearches) {
  const int32_t disk = e.AddMemoryDisk(kVolumeStart + kVolumeSectors + 2048);
  // The lost-partition finder.
  e.drives.Find(disk, 0, e.drives.Get(disk)->SectorsCount, {});
  bool found = false;
  for (int32_t i = 0; i < e.drives.Count(); ++i) {
    const TDriveInfo* d = e.drives.Get(i);
    if (e.drives.IsFound(i) && d->FileSystem == kToy) {
      found = true;
      EXPECT_EQ(d->FirstSector, kVolumeStart);
      EXPECT_EQ(d->SectorsCount, kVolumeSectors);
    }
  }
  EXPECT_TRUE(found) << "the finder places the volume";

  // The search of a full analysis, with only the toy as its target.
  AnalyseSettings.FullAnalyse = true;
  AnalyseSettings.SearchTargets = 1u << SearchBit(kToy);
  e.general.AnalyseSystem(disk);
  const TDriveInfo* p = e.drives.Get(disk);
  ASSERT_NE(p, nullptr);
  int toys = 0;
  for (int32_t s : p->SubDrives) {
    const TDriveInfo* d = e.drives.Get(s);
    if (d && d->FileSystem == kToy && d->FirstSector == kVolumeStart && d->SectorsCount == kVolumeSectors) ++toys;
  }
  EXPECT_EQ(toys, 1) << "the search places it once under the disk";
}

// A reader whose analysis throws half way (a length no container holds, as
// a hostile count gives): the files it listed stay, and the drive's record
// tells why the volume lists no more.
TEST_F(ReaderTableTest, AnAnalysisThatThrowsKeepsWhatItListedAndTellsWhy) {
  TFileSystemReader r = ToyReader(e.drives);
  const auto listOne = r.AnalyseSystem;
  r.AnalyseSystem = [listOne](int32_t n) {
    listOne(n);
    Drives->Get(n)->Analysed = aiPartial;
    std::vector<uint8_t> table;
    table.reserve(table.max_size() + 1);
  };
  e.drives.Readers.SetFamily(kToy, r);
  TDriveInfo v;
  v.Drive = "memory";
  v.FirstSector = kVolumeStart;
  v.SectorsCount = kVolumeSectors;
  v.BytesPerSector = 512;
  v.DriveTypes = {dtVM, dtVolume};
  const int32_t n = e.drives.Add(v);
  ASSERT_TRUE(e.drives.GetInfo(e.drives.Get(n), true, false));
  e.drives.Get(n)->CanBeAnalysed = true;
  e.general.AnalyseSystem(n);
  EXPECT_EQ(e.Paths(n).count("toy.bin"), 1u);
  EXPECT_NE(e.drives.Get(n)->Analysed, aiFull);
  const std::vector<std::string> notes = e.drives.OpenNotesOf("memory");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("volume at sector " + std::to_string(kVolumeStart) + " stopped: "), std::string::npos)
      << notes[0];
}

// Memory a hostile count asks for and no container can give: what a reader
// meets on a damaged volume, made here on purpose.
void AskTooMuch() {
  std::vector<uint8_t> table;
  table.reserve(table.max_size() + 1);
}

bool Has(const std::vector<std::string>& notes, const std::string& part) {
  for (const std::string& n : notes)
    if (n.find(part) != std::string::npos) return true;
  return false;
}

// A reader that throws while a search places its volume: the search goes
// on, and the disk's record names the volume that is missing and why, for
// the lost-partition finder and for the search of a full analysis alike.
TEST_F(ReaderTableTest, AVolumeASearchCouldNotPlaceIsToldOnTheDisk) {
  e.drives.Readers[kToy].PartRec.GetCandidate = [](const TDriveInfo&, TDriveInfo&, TBytesView, int64_t, int64_t,
                                                   bool&) -> bool {
    AskTooMuch();
    return true;
  };
  const int32_t disk = e.AddMemoryDisk(kVolumeStart + kVolumeSectors + 2048);
  e.drives.Find(disk, 0, e.drives.Get(disk)->SectorsCount, {});
  for (int32_t i = 0; i < e.drives.Count(); ++i) EXPECT_NE(e.drives.Get(i)->FileSystem, kToy);
  const std::vector<std::string> found = e.drives.OpenNotesOf("memory");
  EXPECT_TRUE(Has(found, "the volume at sector " + std::to_string(kVolumeStart) + " was not added: "))
      << testing::PrintToString(found);

  AnalyseSettings.FullAnalyse = true;
  AnalyseSettings.SearchTargets = 1u << SearchBit(kToy);
  e.general.AnalyseSystem(disk);
  const std::vector<std::string> searched = e.drives.OpenNotesOf("memory");
  EXPECT_TRUE(Has(searched, "the search for lost volumes stopped: ")) << testing::PrintToString(searched);
}

// A listing asked of a reader outside an analysis, or a file's bytes, that
// the reader could not finish: the drive's record says why the list is
// short, and no bytes a throw left half written are given as the file's.
TEST_F(ReaderTableTest, AListingOrAReadThatThrowsGivesNothingMadeUp) {
  TFileSystemReader& r = e.drives.Readers[kToy];
  r.GetFiles = [](PDriveInfo, TFileArray&, bool, const TOnFilesGotten&) { AskTooMuch(); };
  r.GetFileData = [](PDriveInfo, std::vector<uint8_t>& out, TFile&, int64_t, int64_t size, int32_t) {
    out.assign(static_cast<size_t>(size), 0xEE);
    AskTooMuch();
  };
  TDriveInfo v;
  v.Drive = "memory";
  v.FirstSector = kVolumeStart;
  v.SectorsCount = kVolumeSectors;
  v.BytesPerSector = 512;
  v.DriveTypes = {dtVM, dtVolume};
  const int32_t n = e.drives.Add(v);
  ASSERT_TRUE(e.drives.GetInfo(e.drives.Get(n), true, false));
  TFileArray listed;
  e.general.GetFiles(e.drives.Get(n), listed, false, {});
  const std::vector<std::string> notes = e.drives.OpenNotesOf("memory");
  EXPECT_TRUE(Has(notes, "listing of the ")) << testing::PrintToString(notes);
  EXPECT_TRUE(Has(notes, "volume at sector " + std::to_string(kVolumeStart) + " stopped: "))
      << testing::PrintToString(notes);

  TFile f;
  TFiles::ClearInfo(f.FileInfo, n);
  f.FileInfo.blnFolder = false;
  f.FileInfo.aSize = kFileSize;
  std::vector<uint8_t> data;
  e.general.GetFileData(data, f, 0, kFileSize, -1);
  EXPECT_TRUE(data.empty());
}

// A header recognition takes and its reader refuses is named by its family,
// as a partition its table marks is: a refused FAT16 header is a "FAT"
// volume, the name the cut and mark notes give it.
TEST_F(ReaderTableTest, ARefusedHeaderIsNamedByItsFamily) {
  TFileSystemReader r;
  r.Recognise = [](TBytesView b, int64_t at, int32_t, bool) { return IsToy(b, at) ? fsFAT16 : fsUnknown; };
  r.GetDriveInfo = [](PDriveInfo, bool, TVolumeAccount* a) {
    if (a) a->Refusal = "no table";
    return false;
  };
  e.drives.Readers.Clear(kToy);
  e.drives.Readers.SetFamily(fsFAT16, r);
  TDriveInfo v;
  v.Drive = "memory";
  v.FirstSector = kVolumeStart;
  v.SectorsCount = kVolumeSectors;
  v.BytesPerSector = 512;
  v.DriveTypes = {dtVM, dtVolume};
  EXPECT_FALSE(e.drives.DescribeVolume(&v, true));
  EXPECT_EQ(e.drives.OpenNotesOf("memory"),
            std::vector<std::string>{"the FAT volume at sector " + std::to_string(kVolumeStart) +
                                     " is not read: no table"});
}

// The slots by which a reader answers for its drives where the registry
// would otherwise ask after one file system by name: a header copy met
// again, the volumes a found drive counts as, files held back, and drive
// numbers its records keep.
TEST_F(ReaderTableTest, MadeUpFileSystemAnswersForItsDrivesThroughItsSlots) {
  // A copy of the header 8 sectors in, claiming the rest of the volume: a
  // second volume to a finder that does not ask the reader.
  constexpr int64_t kCopyAt = kVolumeStart + 8;
  std::vector<uint8_t> copy = Header();
  copy[8] = 'C';
  for (int i = 0; i < 8; ++i) copy[16 + i] = static_cast<uint8_t>((kVolumeSectors - 8) >> (8 * i));
  e.Put(kCopyAt, copy);
  TFileSystemReader& r = e.drives.Readers[kToy];
  int asked = 0;
  r.PartRec.ListedAgain = [&](TDrives& drives, const TDriveInfo& parent, const TDriveInfo& c, int64_t) {
    ++asked;
    std::vector<uint8_t> sec(512);
    if (General->ReadSectors(&const_cast<TDriveInfo&>(parent), c.FirstSector, 1, sec.data()) <= 0 || sec[8] != 'C')
      return -1;
    for (int32_t i = 0; i < drives.Count(); ++i)
      if (drives.Get(i)->FileSystem == kToy && drives.Get(i)->FirstSector == c.FirstSector - 8) return i;
    return -2;
  };
  r.FoundVolumeCount = [](const TDriveInfo&) { return 3; };
  bool waiting = false;
  r.HoldsWaitingFiles = [&](const TDriveInfo&) { return waiting; };

  // Its facts row answers for it where the engine asks after a file
  // system it did not recognise itself: the system's probe and the search.
  const TFileSystemFacts& row = FileSystemFacts(kToy);
  const std::string probeName = std::string(row.SystemTypes).substr(0, std::string(row.SystemTypes).find(' '));
  EXPECT_EQ(FileSystemOfSystemType(probeName, ""), kToy);
  EXPECT_EQ(((DefaultSearchTargets() >> SearchBit(kToy)) & 1) != 0, row.SearchedByDefault);

  const int32_t disk = e.AddMemoryDisk(kVolumeStart + kVolumeSectors + 2048);
  std::vector<int32_t> reported;
  e.drives.OnFound = [&](int32_t n) { reported.push_back(n); };
  e.drives.Find(disk, 0, e.drives.Get(disk)->SectorsCount, {});
  std::vector<int32_t> toys;
  for (int32_t i = 0; i < e.drives.Count(); ++i)
    if (e.drives.IsFound(i) && e.drives.Get(i)->FileSystem == kToy) toys.push_back(i);
  ASSERT_EQ(toys.size(), 1u) << "the copy is the volume met again";
  const int32_t toy = toys.front();
  EXPECT_EQ(e.drives.Get(toy)->FirstSector, kVolumeStart);
  EXPECT_GE(asked, 2);
  EXPECT_EQ(std::count(reported.begin(), reported.end(), toy), static_cast<long>(reported.size()));

  AnalyseSettings.FullAnalyse = true;
  EXPECT_EQ(e.drives.GetFoundSubDrivesCount(toy), 3);
  AnalyseSettings.FullAnalyse = false;
  EXPECT_TRUE(e.drives.IsEmpty(toy));
  waiting = true;
  EXPECT_FALSE(e.drives.IsEmpty(toy));

  // A drive the toy's record names by number goes, and the toy drive with
  // it once the reader says it has no member left.
  TDriveInfo member;
  member.Drive = "member";
  member.DriveTypes = {dtVolume};
  const int32_t m = e.drives.Add(member);
  std::vector<int32_t> told;
  r.DriveDeleted = [&](int32_t n, std::vector<int32_t>& updated) {
    told.push_back(n);
    if (n == m) updated.push_back(toy < n ? toy : toy - 1);
  };
  r.CanDriveBeDeleted = [&](int32_t n) { return e.drives.Get(n)->FileSystem == kToy; };
  const int32_t before = e.drives.Count();
  e.drives.Delete(m);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), m);
  EXPECT_EQ(e.drives.Count(), before - 2);
  for (int32_t i = 0; i < e.drives.Count(); ++i) EXPECT_NE(e.drives.Get(i)->FileSystem, kToy);
}

// What a new file system costs is its row and its slot: it takes a value of
// its own past the built-in ones, so the values, search bits and records an
// analysis file or the search settings hold for the built-in file systems
// stay as they were, and its drives go into the analysis file and come back.
TEST(FileSystemRegistration, ANewFileSystemLeavesWhatIsSavedForTheOthersAsItWas) {
  ASSERT_NE(kToy, fsUnknown);
  EXPECT_GE(static_cast<size_t>(kToy), FILE_SYSTEM_COUNT);
  EXPECT_EQ(FileSystemFacts(kToy).Family, kToy);
  EXPECT_STREQ(FileSystemFacts(kToy).Name, "ToyFS");
  EXPECT_EQ(FileSystemFacts(fsHikvisionFS).Family, fsHikvisionFS);
  // The full analysis's default targets: everything built in but VMFS, and
  // the signatures; the toy, not searched by default, adds nothing.
  EXPECT_EQ(DefaultSearchTargets(), 0x6FFF);
  for (size_t i = 1; i < FILE_SYSTEM_COUNT; ++i)
    EXPECT_NE(FileSystemFacts(static_cast<TFileSystem>(i)).SearchBit, stRegistered);
  size_t records = 0;
  for (size_t i = 1; i < FILE_SYSTEM_COUNT; ++i)
    if (FileSystemFacts(static_cast<TFileSystem>(i)).Record) ++records;
  EXPECT_EQ(FileSystemRecords().size(), records);

  // A toy drive and an NTFS drive make entries of one length: no record was
  // added to the ones every drive entry holds; the toy's comes back a toy's.
  auto entry = [](TFileSystem f) {
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = "toy.img";
    d.FileSystem = d.DefaultSystem = f;
    analysis::TValueWriter w;
    EXPECT_TRUE(analysis::WriteDriveEntry(w, 0, d));
    return w.Held();
  };
  const std::vector<uint8_t> toy = entry(kToy);
  EXPECT_EQ(toy.size(), entry(fsNTFS).size());
  analysis::TValueReader r(toy.data(), toy.size());
  TDriveInfo back;
  TDrives::ClearInfo(back);
  int32_t number = -1;
  ASSERT_TRUE(analysis::ReadDriveEntry(r, number, back));
  EXPECT_EQ(back.FileSystem, kToy);
  EXPECT_EQ(back.DefaultSystem, kToy);
}

// A row that would take what a built-in file system holds, keep a record
// the drive's information has no field for, or take the free search bit a
// second family holds already, gets no value.
TEST(FileSystemRegistration, RowsThatWouldTakeWhatOthersHoldAreRefused) {
  struct TCase {
    const char* what;
    void (*change)(TFileSystemFacts&);
  };
  const TCase cases[] = {
      {"a built-in target's bit", [](TFileSystemFacts& f) { f.SearchBit = stNTFS; }},
      {"the signatures' bit", [](TFileSystemFacts& f) { f.SearchBit = stSignatures; }},
      {"a built-in family", [](TFileSystemFacts& f) { f.Family = fsFAT12; }},
      {"a family that is none", [](TFileSystemFacts& f) { f.Family = static_cast<TFileSystem>(MAX_FILE_SYSTEMS - 1); }},
      {"a record", [](TFileSystemFacts& f) { f.Record = FileSystemFacts(fsNTFS).Record; }},
      {"the free bit another family holds", [](TFileSystemFacts&) {}},
  };
  const size_t count = FileSystemCount();
  for (const TCase& c : cases) {
    TFileSystemFacts row = kToyFacts;
    row.Name = "Other";
    c.change(row);
    EXPECT_EQ(RegisterFileSystem(row), fsUnknown) << c.what;
    EXPECT_EQ(FileSystemCount(), count) << c.what;
  }
}

// The interface's calls reach a reader through its slots alone, once for
// its family however many file systems the family holds, and pass over the
// readers that leave the slots empty.
TEST_F(ReaderTableTest, TheInterfacesCallsReachEachFamilysReaderOnce) {
  TReaderTable table;
  int cleared = 0;
  int filters = 0;
  std::function<bool(const TFileInfo&)> filter;
  TProgressWindow window;
  TFileSystemReader r = ToyReader(e.drives);
  r.ClearMemory = [&] { ++cleared; };
  r.SetHeldFileFilter = [&](const std::function<bool(const TFileInfo&)>& f) { ++filters, filter = f; };
  r.SetProgressWindow = [&](const TProgressWindow& w) { window = w; };
  table.SetFamily(fsFAT16, r);
  table.SetFamily(fsNTFS, TFileSystemReader{});

  table.ClearMemory();
  EXPECT_EQ(cleared, 1);
  table.SetHeldFileFilter([](const TFileInfo& f) { return f.strName != "no.jpg"; });
  ASSERT_EQ(filters, 1);
  ASSERT_TRUE(filter);
  TFileInfo no;
  no.strName = "no.jpg";
  EXPECT_FALSE(filter(no));
  table.SetHeldFileFilter(nullptr);
  EXPECT_EQ(filters, 2);
  EXPECT_FALSE(filter);
  TProgressWindow given;
  given.IsVisible = [] { return true; };
  table.SetProgressWindow(given);
  ASSERT_TRUE(window.IsVisible);
  EXPECT_TRUE(window.IsVisible());
}

}  // namespace

}  // namespace qmt_reader_table_test
