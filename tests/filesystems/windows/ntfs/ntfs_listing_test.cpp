// Listing an NTFS volume: names, folders, deleted records, hard links, the
// system-data folder, checked against the files that went in and against
// sleuthkit's fls on the same image.
#include <set>
#include <sstream>

#include "tests/filesystems/windows/ntfs/ntfs_support.h"

namespace ntfstest {
namespace qmt_ntfs_listing_test {

namespace {

// The bytes C2 A0 are a no-break space in UTF-8, so this path does not match one typed with an
// ordinary space.
const std::string kSys = "/$\xC2\xA0System Data";

class NtfsListing : public NtfsTest {};

TEST_F(NtfsListing, AgreesWithFlsOnExistingAndDeletedEntries) {
  const std::string img = Fixture() + "/ntfs.img";
  const int32_t d = Analyse(img);
  EXPECT_EQ(drives.Get(d)->Analysed, aiFull);
  EXPECT_EQ(drives.Get(d)->VolumeName, "QLABEL");

  // Sets make the comparison independent of order and fold repeats: a file that fls prints once
  // for each stream becomes one path when the stream name is cut off below.
  std::set<std::string> flsLive, flsDeleted;
  std::istringstream in(testkit::Capture("fls -r -p " + img));
  for (std::string line; std::getline(in, line);) {
    // fls puts the type, the deleted mark and the record address before the tab and the path after
    // it. That path has no leading slash, so one is added to match PathOf.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string path = "/" + line.substr(tab + 1);
    if (path.find("$OrphanFiles") != std::string::npos) continue;
    // A file whose data is only in named streams shows in fls by them alone.
    if (const size_t colon = path.find(':'); colon != std::string::npos) path.resize(colon);
    (line.find(" * ") != std::string::npos ? flsDeleted : flsLive).insert(path);
  }
  // If fls gave no usable line, the test stops here instead of reporting every listed file as a
  // difference.
  ASSERT_FALSE(flsLive.empty());

  std::set<std::string> live, deleted;
  for (int64_t i = 0; i < files.Count(); ++i) {
    const TFileInfo& fi = files.List[i].FileInfo;
    // This folder is made by the listing and has no record on the volume, so fls has no line to
    // match it.
    if (fi.FirstCluster == FC_SYSTEM_DATA) continue;
    std::string p = PathOf(i);
    // fls shows system files at their place on the volume, so the prefix is taken off:
    // "/$Extend/$Quota" is what remains of an entry two levels below the system-data folder.
    if (p.rfind(kSys, 0) == 0) p = p.substr(kSys.size());
    // fls shows records that hold no name only as orphans.
    (fi.blnDeleted ? deleted : live).insert(p);
  }
  EXPECT_EQ(live, flsLive);
  EXPECT_EQ(deleted, flsDeleted);
}

TEST_F(NtfsListing, SystemFilesGoUnderOneSystemDataFolderAndRootIsNotListed) {
  Analyse(Fixture() + "/ntfs.img");
  int sysFolders = 0;
  for (int64_t i = 0; i < files.Count(); ++i) {
    const TFile& f = files.List[i];
    if (f.FileInfo.FirstCluster == FC_SYSTEM_DATA) {
      ++sysFolders;
      EXPECT_TRUE(f.FileInfo.blnFolder);
      EXPECT_TRUE(f.FileInfo.Atributes.blnSystem);
      EXPECT_EQ(f.ParentCluster, FC_ROOT);
    }
    // For an entry read from the MFT, FirstCluster holds the record number, and NTFS reserves
    // record 5 for the root folder.
    EXPECT_NE(f.FileInfo.FirstCluster, 5) << "the root folder's own record";
    EXPECT_NE(f.FileInfo.strName, ".");
  }
  EXPECT_EQ(sysFolders, 1);
  for (const char* name : {"/$MFT", "/$Bitmap", "/$Extend", "/$Extend/$Quota"})
    EXPECT_GE(Find(kSys + name), 0) << name;
  // A system file must appear in one place: below the system-data folder and not in the root as
  // well.
  EXPECT_LT(Find("/$MFT"), 0);
  // The system folder does not count as a found file.
  EXPECT_EQ(files.FoundCount, files.Count() - 1);
}

TEST_F(NtfsListing, EntriesCarrySizesTimesFlagsAndHardLinks) {
  Analyse(Fixture() + "/ntfs.img");
  // An empty src marks an entry without a size check, here the folder. The accented name is cut
  // into several literals because a hex escape takes in every hex digit after it: \xAF followed
  // directly by c would be read as one escape.
  struct Case {
    std::string path, src;
    bool folder, deleted, compressed;
  } cases[] = {
      {"/docs", "", true, false, false},
      {"/docs/small.txt", "small.txt", false, false, false},
      {"/docs/big.bin", "big.bin", false, false, false},
      {"/biglink.bin", "big.bin", false, false, false},
      {"/docs/deep/\xC3\xBCn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9.txt", "unicode.txt", false, false, false},
      {"/packed/comp.txt", "comp.txt", false, false, true},
      {"/gone.bin", "gone.bin", false, true, false},
  };
  for (const Case& c : cases) {
    const int64_t i = Find(c.path);
    ASSERT_GE(i, 0) << c.path;
    const TFileInfo& fi = files.List[i].FileInfo;
    EXPECT_EQ(fi.blnFolder, c.folder) << c.path;
    EXPECT_EQ(fi.blnDeleted, c.deleted) << c.path;
    EXPECT_EQ(fi.Atributes.blnCompressed, c.compressed) << c.path;
    if (!c.src.empty()) {
      // aSize is the logical length, so the compressed file too must match its source and not its
      // smaller space on disk.
      EXPECT_EQ(fi.aSize, static_cast<int64_t>(std::filesystem::file_size(Src(c.src)))) << c.path;
    }
    // Made today by the fixture script: a plausible time, not 0.
    EXPECT_GT(fi.TimeStamp.dtModified, 45000.0) << c.path;
    EXPECT_GT(fi.TimeStamp.dtCreated, 45000.0) << c.path;
  }
  // The loop above has asserted that both paths exist, so neither index can be negative here.
  const TFileInfo& a = files.List[Find("/docs/big.bin")].FileInfo;
  const TFileInfo& b = files.List[Find("/biglink.bin")].FileInfo;
  // Two hard links are two names in one MFT record, so they share its number and its times.
  EXPECT_EQ(a.FirstCluster, b.FirstCluster);
  EXPECT_EQ(a.TimeStamp.dtModified, b.TimeStamp.dtModified);
}

TEST_F(NtfsListing, CancelledAnalysisStaysPartial) {
  const int32_t d = AddImage(Fixture() + "/ntfs.img");
  // The flag is cleared before the call, so the pass finds itself cancelled from the start and
  // must add nothing.
  AnalyseRunning = false;
  ntfs.AnalyseSystem(d);
  EXPECT_EQ(drives.Get(d)->Analysed, aiPartial);
  EXPECT_EQ(files.Count(), 0);
}

TEST_F(NtfsListing, NonNtfsDriveListsNothing) {
  const std::string dir = testkit::TempDir("blank");
  // The vector is zero-filled: 1 MiB without the signature or fields of a boot sector.
  std::vector<uint8_t> zeros(1 << 20);
  testkit::WriteFile(dir + "/blank.img", zeros.data(), zeros.size());
  const int32_t d = Analyse(dir + "/blank.img");
  EXPECT_EQ(files.Count(), 0);
  EXPECT_EQ(drives.Get(d)->Analysed, aiPartial);
}

TEST_F(NtfsListing, GetFilesListsWithoutReporting) {
  const int32_t d = AddImage(Fixture() + "/ntfs.img");
  TFileArray all, root;
  int batches = 0;
  // The results go to the caller's array, and the callback only counts its calls. The number of
  // batches is left open; at least one must arrive.
  ntfs.GetFiles(drives.Get(d), all, false,
                [&](PDriveInfo, const TFileArray&, bool&) { ++batches; });
  // With true only the root's own entries are wanted: docs is among them, small.txt inside it is
  // not. The callback may be null.
  ntfs.GetFiles(drives.Get(d), root, true, nullptr);
  EXPECT_EQ(files.Count(), 0);
  EXPECT_GT(batches, 0);
  // Compares bare names, so a match in any folder counts.
  auto has = [](const TFileArray& a, const std::string& n) {
    for (const TFile& f : a)
      if (f.FileInfo.strName == n) return true;
    return false;
  };
  EXPECT_TRUE(has(all, "small.txt"));
  EXPECT_TRUE(has(root, "docs"));
  EXPECT_FALSE(has(root, "small.txt"));
  EXPECT_FALSE(has(root, "$MFT"));
}

}  // namespace

}  // namespace qmt_ntfs_listing_test
}  // namespace ntfstest
