// Saving and loading an analysis with the engine's registry and found-file
// list: which drives are written, how loaded drives take their place, how
// drive numbers follow them, and how failures and cancels end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uServices.h"
#include "engine/uFunctions.h"
#include "output/analysis/entries.h"
#include "output/uSaveAnalysisInfo.h"
#include "tests/support/testkit.h"

namespace qmt_save_load_test {

namespace {

using namespace analysis;

struct Drive {
  Drive(std::string c, TDriveTypes t, bool a = true, bool s = false, std::vector<int32_t> subs = {})
      : caption(std::move(c)), types(t), analysed(a), subDrive(s), subDrives(std::move(subs)) {}
  std::string caption;
  TDriveTypes types;
  bool analysed;
  bool subDrive;
  std::vector<int32_t> subDrives;
};

// One engine with drives and a few files on each.
struct World {
  TEngineServices services;
  TDrives& drives = services.drives();
  TFiles& files = services.files();
  std::vector<std::string> messages;
  std::vector<bool> messageSuccess;
  TSaveAnalysisInfo info;

  World() {
    info.ShowMessage = [this](const std::string& t, bool ok) {
      messages.push_back(t);
      messageSuccess.push_back(ok);
    };
  }
  ~World() { AnalyseSettings.FullAnalyse = false; }

  int32_t Add(const Drive& d) {
    TDriveInfo r;
    TDrives::ClearInfo(r);
    r.Caption = d.caption;
    r.VolumeName = d.caption;
    r.Drive = "/dev/" + d.caption;
    r.DriveLetter = d.caption.substr(0, 1);
    r.Serial = "S-" + d.caption;
    r.DriveTypes = d.types;
    r.IsSubDrive = d.subDrive;
    r.SubDrives = d.subDrives;
    r.FileSystem = fsFAT32;
    r.DefaultSystem = fsFAT32;
    r.SectorsCount = 1000;
    r.DefaultSectorsCount = 1000;
    r.Analysed = d.analysed ? aiFull : aiNone;
    return drives.Add(r);
  }
  // A folder and a file in it, named after the drive.
  void AddFiles(int32_t drive, int32_t inner = -1) {
    TFileInfo folder;
    TFiles::ClearInfo(folder, drive);
    folder.blnFolder = true;
    folder.FirstCluster = 3;
    folder.strName = "DCIM-" + drives.Get(drive)->Caption;
    files.Add(folder, FC_ROOT, true);
    TFileInfo file;
    TFiles::ClearInfo(file, drive);
    file.blnFolder = false;
    file.FirstCluster = 9;
    file.aSize = 1234 + drive;
    file.InnerDriveNumber = inner;
    file.strName = "IMG-" + drives.Get(drive)->Caption + ".JPG";
    file.TimeStamp.dtModified = 45000.5;
    files.Add(file, 3, true);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < files.List.size(); ++i) {
      const TFileInfo& f = files.List[i].FileInfo;
      out.push_back(std::to_string(f.aDriveNumber) + ":" + f.strName);
    }
    return out;
  }
};

std::vector<uint8_t> ReadAll(const std::string& path) { return testkit::ReadFile(path); }

// The drive numbers the file's drives section lists.
std::vector<int32_t> StoredDriveNumbers(const std::string& path, int32_t& fileCount) {
  const std::vector<uint8_t> bytes = ReadAll(path);
  TValueReader r(bytes.data(), bytes.size());
  r.Skip(kHeaderBytes);
  r.Skip(4);
  const int64_t count = r.Int(4);
  std::vector<int32_t> numbers;
  for (int64_t i = 0; i < count && r.Ok(); ++i) {
    TDriveInfo d;
    TDrives::ClearInfo(d);
    int32_t n = -1;
    if (!ReadDriveEntry(r, n, d)) break;
    numbers.push_back(n);
  }
  r.Skip(4);
  fileCount = static_cast<int32_t>(r.Int(4));
  return numbers;
}

const TDriveTypes kImage{dtMounted, dtPhysical};
const TDriveTypes kDisk{dtPhysical};
const TDriveTypes kVolume{dtVolume};

TEST(AnalysisSave, WritesOnlyAnalysedDrivesButEveryFile) {
  const std::string dir = testkit::TempDir("f");
  const std::string path = dir + "/a.dai";
  World w;
  for (int i = 0; i < 5; ++i) {
    const int32_t n = w.Add({"d" + std::to_string(i), kImage, i == 0 || i == 3});
    w.AddFiles(n);
  }
  ASSERT_TRUE(w.info.Save(path, true));
  int32_t fileCount = -1;
  EXPECT_EQ(StoredDriveNumbers(path, fileCount), (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(fileCount, 10);
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_TRUE(w.messageSuccess[0]);
  // A blank line, then one caption a line.
  EXPECT_NE(w.messages[0].find("\n\nd0\nd3"), std::string::npos) << w.messages[0];
  const std::vector<uint8_t> bytes = ReadAll(path);
  ASSERT_GE(bytes.size(), 35u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<uint8_t>{0xFA, 0xFB, 0xFC, 0x00, 0xFD, 0xFE, 0xFF, 7}));
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 3, bytes.end()), (std::vector<uint8_t>{0xFA, 0xFB, 0xFC}));
}

TEST(AnalysisLoad, InTheRunThatSavedItEachDriveReplacesItself) {
  const std::string path = testkit::TempDir("f") + "/a.dai";
  World w;
  for (int i = 0; i < 2; ++i) w.AddFiles(w.Add({"card" + std::to_string(i), kImage}));
  const std::vector<std::string> before = w.Names();
  ASSERT_TRUE(w.info.Save(path, true));
  // What names the device here and now stays, whatever the file says, and
  // so do the members its set left out (the file does not hold them).
  w.drives.Get(1)->Drive = "/dev/moved";
  w.drives.Get(1)->Caption = "renamed";
  w.drives.Get(1)->RaidInfo.LeftOut = {{0, "older than the set"}};
  std::vector<int32_t> loaded;
  w.info.OnLoaded = [&](const std::vector<int32_t>& n) { loaded = n; };
  ASSERT_TRUE(w.info.Load(path, true));
  EXPECT_EQ(loaded, (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(w.drives.Count(), 2);
  EXPECT_EQ(w.drives.Get(1)->Drive, "/dev/moved");
  EXPECT_EQ(w.drives.Get(1)->Caption, "card1");
  EXPECT_EQ(w.drives.Get(1)->RaidInfo.LeftOut, (std::vector<std::pair<int32_t, std::string>>{{0, "older than the set"}}));
  EXPECT_EQ(w.Names(), before);
  for (const auto& a : w.info.LastDrivesAdded()) EXPECT_TRUE(a.Replaced);
  EXPECT_TRUE(w.messageSuccess.back());
}

TEST(AnalysisLoad, AbsentDiskIsDroppedAndAbsentImageAddedWithTranslatedNumbers) {
  const std::string path = testkit::TempDir("f") + "/a.dai";
  {
    World w;
    w.Add({"disk", kDisk, true, false, {1}});        // 0
    w.Add({"diskpart", kVolume, true, true});        // 1
    w.Add({"image", kImage, true, false, {3, 1}});   // 2
    w.Add({"imagepart", kVolume, true, true});       // 3
    TDriveInfo* image = w.drives.Get(2);
    image->Volumes = {3, 1};
    image->RaidInfo.Disks = {{false, 3, 0, 0}, {false, 0, 0, 0}, {false, -1, 0, 0}};
    TLVMSegment seg;
    seg.Stripe.DriveNumber = 3;
    seg.Thin.DriveNumber = 1;
    image->LVMInfo.Segments = {seg};
    for (int32_t n = 0; n < 4; ++n) w.AddFiles(n, n == 1 ? 3 : 1);
    ASSERT_TRUE(w.info.Save(path, true));
  }
  World w;
  std::vector<int32_t> loaded;
  w.info.OnLoaded = [&](const std::vector<int32_t>& n) { loaded = n; };
  ASSERT_TRUE(w.info.Load(path, true));
  ASSERT_EQ(w.drives.Count(), 2);
  EXPECT_EQ(loaded, (std::vector<int32_t>{0, 1}));
  const TDriveInfo* image = w.drives.Get(0);
  EXPECT_EQ(image->Caption, "image");
  EXPECT_EQ(image->SubDrives, (std::vector<int32_t>{1}));
  EXPECT_EQ(image->Volumes, (std::vector<int32_t>{1}));
  ASSERT_EQ(image->RaidInfo.Disks.size(), 3u);
  EXPECT_EQ(image->RaidInfo.Disks[0].DriveNumber, 1);
  EXPECT_EQ(image->RaidInfo.Disks[1].DriveNumber, -1);
  EXPECT_EQ(image->RaidInfo.Disks[2].DriveNumber, -1);
  EXPECT_EQ(image->LVMInfo.Segments.at(0).Stripe.DriveNumber, 1);
  EXPECT_EQ(image->LVMInfo.Segments.at(0).Thin.DriveNumber, -1);
  EXPECT_EQ(w.drives.Get(1)->Caption, "imagepart");
  EXPECT_EQ(w.Names(), (std::vector<std::string>{"0:DCIM-image", "0:IMG-image.JPG", "1:DCIM-imagepart",
                                                 "1:IMG-imagepart.JPG"}));
  // Inner drive numbers follow too: old 1 was dropped.
  EXPECT_EQ(w.files.List[1].FileInfo.InnerDriveNumber, -1);
  // The image is not there: the message says so rather than "restored".
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_NE(w.messages[0].find("image - the disk image is missing: /dev/image."), std::string::npos) << w.messages[0];
}

TEST(AnalysisLoad, TwoDrivesWithOneIdentityTakeDistinctPlaces) {
  const std::string path = testkit::TempDir("f") + "/a.dai";
  {
    World w;
    w.Add({"other", kImage, false});
    w.Add({"twin", kImage});
    w.Add({"twin", kImage});
    w.AddFiles(1);
    w.AddFiles(2);
    ASSERT_TRUE(w.info.Save(path, true));
  }
  World w;
  w.Add({"twin", kImage, false});
  w.Add({"twin", kImage, false});
  w.Add({"different", kImage, false});
  ASSERT_TRUE(w.info.Load(path, true));
  const auto& added = w.info.LastDrivesAdded();
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].OldNumber, 1);
  EXPECT_EQ(added[0].NewNumber, 1);  // its own number matched
  EXPECT_EQ(added[1].OldNumber, 2);
  EXPECT_EQ(added[1].NewNumber, 0);  // the lowest other match not yet taken
  EXPECT_EQ(w.drives.Count(), 3);
}

TEST(AnalysisLoad, ReplacedDriveLosesItsOldSubDrivesAndGetsTheFilesOnes) {
  const std::string path = testkit::TempDir("f") + "/a.dai";
  World w;
  w.Add({"image", kImage, true, false, {1}});
  w.Add({"part", kVolume, true, true});
  w.AddFiles(0);
  w.AddFiles(1);
  ASSERT_TRUE(w.info.Save(path, true));
  ASSERT_TRUE(w.info.Load(path, true));
  // The old sub-drive went with the replacement; the file's came back as a new drive.
  ASSERT_EQ(w.drives.Count(), 2);
  EXPECT_EQ(w.drives.Get(0)->SubDrives, (std::vector<int32_t>{1}));
  EXPECT_EQ(w.drives.Get(1)->Caption, "part");
  EXPECT_EQ(w.Names(), (std::vector<std::string>{"0:DCIM-image", "0:IMG-image.JPG", "1:DCIM-part",
                                                 "1:IMG-part.JPG"}));
}

TEST(AnalysisLoad, FileThatTakesOverNoDriveFails) {
  const std::string path = testkit::TempDir("f") + "/a.dai";
  {
    World w;
    w.AddFiles(w.Add({"disk", kDisk}));
    ASSERT_TRUE(w.info.Save(path, true));
  }
  World w;
  EXPECT_FALSE(w.info.Load(path, true));
  EXPECT_EQ(w.drives.Count(), 0);
  EXPECT_TRUE(w.files.List.empty());
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_FALSE(w.messageSuccess[0]);
}

struct HeaderCase {
  const char* name;
  size_t offset;  // byte changed, or the length kept when cut
  int value;      // -1: cut the file at offset
  bool onlyWithThumbnails;
  bool loads;
  bool wrongVersion;
  int drivesAfter = 0;  // a failure past the drives section keeps what it took over
};

TEST(AnalysisLoad, HeaderChecks) {
  const std::string dir = testkit::TempDir("f");
  const std::string withThumbs = dir + "/t.dai", without = dir + "/n.dai";
  {
    World w;
    w.AddFiles(w.Add({"image", kImage}));
    ASSERT_TRUE(w.info.Save(withThumbs, true));
    ASSERT_TRUE(w.info.Save(without, false));
  }
  const HeaderCase cases[] = {
      {"as written", 0, 0xFA, true, true, false},
      {"version 6", 7, 6, false, false, true},
      {"bad signature", 3, 0x01, false, false, false},
      {"header only", 32, -1, false, false, false},
      {"bad section marker", 32, 0x00, false, false, false},
      {"thumbnails required but absent", 8, 0, true, false, true},
      {"thumbnails absent, not required", 8, 0, false, true, false},
      {"reserved bytes are not looked at", 20, 0x55, true, true, false},
      {"an extension this program does not know", 9, 0x10, true, false, true},
      {"more drives than any registry holds", 38, 0x01, true, false, false},
      {"bad end marker", 0, 0, true, false, false, 1},
  };
  for (const HeaderCase& c : cases) {
    std::vector<uint8_t> bytes = ReadAll(withThumbs);
    if (std::string(c.name) == "bad end marker")
      bytes.back() = 0;
    else if (c.value < 0)
      bytes.resize(c.offset);
    else
      bytes[c.offset] = static_cast<uint8_t>(c.value);
    const std::string path = dir + "/case.dai";
    testkit::WriteFile(path, bytes.data(), bytes.size());
    World w;
    EXPECT_EQ(w.info.Load(path, c.onlyWithThumbnails), c.loads) << c.name;
    EXPECT_EQ(w.info.IncorrectVersion(), c.wrongVersion) << c.name;
    if (!c.loads) {
      EXPECT_EQ(w.drives.Count(), c.drivesAfter) << c.name;
      ASSERT_EQ(w.messages.size(), 1u) << c.name;
      const bool hasVersionLine = w.messages[0].find("another version") != std::string::npos;
      EXPECT_EQ(hasVersionLine, c.wrongVersion) << c.name;
      // Any other failure names the file and what is wrong with it.
      if (!c.wrongVersion) {
        EXPECT_NE(w.messages[0].find(path + ": "), std::string::npos) << c.name << ": " << w.messages[0];
        EXPECT_EQ(w.info.ErrorText().empty(), false) << c.name;
      }
    }
  }
  World w;
  EXPECT_FALSE(w.info.Load(without, true));
  EXPECT_TRUE(w.info.IncorrectVersion());
  EXPECT_TRUE(w.info.Load(without, false));
}

// An image whose path is longer than the drive record's own field holds (127
// characters) comes back whole: the load finds the image and lists its files
// as readable. A file of short paths is written as before, without the bit.
TEST(AnalysisLoad, ALongImagePathComesBackWhole) {
  std::string dir = testkit::TempDir("f");
  const std::string shortPath = dir + "/short.dai", longPath = dir + "/long.dai";
  std::string folder = dir;
  for (int i = 0; folder.size() < 260; ++i) folder += "/Kartenbilder \u00e4lter " + std::to_string(i);
  std::filesystem::create_directories(folder);
  const std::string image = folder + "/Speicherkarte vom Urlaub.img";
  std::vector<uint8_t> zeros(1000 * 512, 0);
  testkit::WriteFile(image, zeros.data(), zeros.size());
  ASSERT_GT(image.size(), 255u);
  {
    World w;
    const int32_t n = w.Add({"image", kImage});
    w.AddFiles(n);
    ASSERT_TRUE(w.info.Save(shortPath, true));
    w.drives.Get(n)->Drive = image;
    w.drives.Get(n)->DriveLetter = std::string(140, 'x');
    ASSERT_TRUE(w.info.Save(longPath, true));
  }
  EXPECT_EQ(ReadAll(shortPath).at(9), kHoldsDataGone) << "short paths need no whole copy";
  EXPECT_EQ(ReadAll(longPath).at(9), kHoldsDataGone | kHoldsWholeDrivePaths);
  World w;
  ASSERT_TRUE(w.info.Load(longPath, true));
  ASSERT_EQ(w.drives.Count(), 1);
  EXPECT_EQ(w.drives.Get(0)->Drive, image);
  EXPECT_EQ(w.drives.Get(0)->DriveLetter, std::string(140, 'x'));
  EXPECT_EQ(w.info.MissingImages(), 0);
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].find("missing"), std::string::npos) << w.messages[0];
}

// A drive that holds the folders of a volume's older format keeps naming
// that volume through a save and a load, as the id the volume has after the
// load, in the run that saved it and in another: its files are read only
// where the volume does not use the clusters now. A volume that does not
// come back (a disk that is not here, a drive the file never held) leaves
// the marker naming no drive, so every cluster of its files stays unread.
TEST(AnalysisLoad, ADriveOfAnOlderFormatKeepsNamingItsVolume) {
  const std::string path = testkit::TempDir("f") + "/a.dai";
  const TDriveTypes found{dtFound};
  auto make = [&](World& w) {
    const int32_t card = w.Add({"card", kImage});                // 0
    const int32_t olderFat = w.Add({"olderfat", found});         // 1
    const int32_t olderExfat = w.Add({"olderexfat", found});     // 2
    const int32_t disk = w.Add({"disk", kDisk});                 // 3
    const int32_t olderOfDisk = w.Add({"olderofdisk", found});   // 4
    w.drives.Get(olderFat)->FATInfo.OlderGeometryOf = w.drives.Get(card)->Id;
    w.drives.Get(olderExfat)->exFATInfo.OlderGeometryOf = 987654321;  // no drive's
    w.drives.Get(olderOfDisk)->FATInfo.OlderGeometryOf = w.drives.Get(disk)->Id;
    for (int32_t n = 0; n < w.drives.Count(); ++n) w.AddFiles(n);
    ASSERT_TRUE(w.info.Save(path, true));
  };
  auto byCaption = [](World& w, const std::string& caption) -> const TDriveInfo* {
    for (int32_t n = 0; n < w.drives.Count(); ++n)
      if (w.drives.Get(n)->Caption == caption) return w.drives.Get(n);
    return nullptr;
  };
  {
    SCOPED_TRACE("the run that saved it");
    World w;
    make(w);
    EXPECT_EQ(ReadAll(path).at(9), kHoldsDataGone | kHoldsOlderGeometry);
    // Ids given before the load are not the ones the drives have after it.
    w.drives.Get(1)->FATInfo.OlderGeometryOf = 0;
    ASSERT_TRUE(w.info.Load(path, true));
    const TDriveInfo* card = byCaption(w, "card");
    const TDriveInfo* disk = byCaption(w, "disk");
    ASSERT_TRUE(card && disk);
    EXPECT_EQ(byCaption(w, "olderfat")->FATInfo.OlderGeometryOf, card->Id);
    EXPECT_EQ(byCaption(w, "olderfat")->exFATInfo.OlderGeometryOf, 0u);
    EXPECT_EQ(byCaption(w, "olderexfat")->exFATInfo.OlderGeometryOf, UINT64_MAX);
    EXPECT_EQ(byCaption(w, "olderexfat")->FATInfo.OlderGeometryOf, 0u);
    EXPECT_EQ(byCaption(w, "olderofdisk")->FATInfo.OlderGeometryOf, disk->Id);
    EXPECT_EQ(byCaption(w, "card")->FATInfo.OlderGeometryOf, 0u);
  }
  {
    SCOPED_TRACE("another run, the disk not here");
    World w;
    w.Add({"other", kImage});  // shifts every number the file holds
    ASSERT_TRUE(w.info.Load(path, true));
    const TDriveInfo* card = byCaption(w, "card");
    ASSERT_TRUE(card);
    EXPECT_EQ(byCaption(w, "disk"), nullptr);
    EXPECT_NE(card->Id, 0u);
    EXPECT_EQ(byCaption(w, "olderfat")->FATInfo.OlderGeometryOf, card->Id);
    EXPECT_EQ(byCaption(w, "olderexfat")->exFATInfo.OlderGeometryOf, UINT64_MAX);
    EXPECT_EQ(byCaption(w, "olderofdisk")->FATInfo.OlderGeometryOf, UINT64_MAX);
    EXPECT_EQ(byCaption(w, "other")->FATInfo.OlderGeometryOf, 0u);
  }
}

// A deleted file whose data its volume no longer records keeps that reason
// through a save and a load; a file written before the reason was stored
// (no extension in its header, entries without it) loads with none.
TEST(AnalysisLoad, TheReasonForMissingDataComesBackAndOlderFilesLoadWithout) {
  const std::string dir = testkit::TempDir("f");
  const std::string path = dir + "/a.dai", old = dir + "/old.dai";
  const TDataGone reasons[] = {dgNone, dgSizeNotRecorded, dgBlocksNotRecorded};
  {
    World w;
    const int32_t n = w.Add({"image", kImage});
    for (const TDataGone why : reasons) {
      TFileInfo f;
      TFiles::ClearInfo(f, n);
      f.blnFolder = false;
      f.blnDeleted = true;
      f.FirstCluster = 20 + why;
      f.aSize = why == dgSizeNotRecorded ? 0 : 4096;
      f.strName = "gone" + std::to_string(why) + ".bin";
      f.DataGone = why;
      w.files.Add(f, FC_ROOT, true);
    }
    ASSERT_TRUE(w.info.Save(path, true));
  }
  // The same file as an older program wrote it.
  const std::vector<uint8_t> bytes = ReadAll(path);
  ASSERT_GT(bytes.size(), kHeaderBytes);
  ASSERT_EQ(bytes[9], kHoldsDataGone);
  std::vector<uint8_t> older(bytes.begin(), bytes.begin() + kHeaderBytes);
  older[9] = 0;
  TValueReader r(bytes.data(), bytes.size());
  const auto at = [&] { return bytes.size() - static_cast<size_t>(r.Left()); };
  r.Skip(kHeaderBytes + sizeof kSectionMarker);
  for (int64_t k = r.Int(4); k > 0; --k) {
    TDriveInfo d;
    TDrives::ClearInfo(d);
    int32_t number = 0;
    ASSERT_TRUE(ReadDriveEntry(r, number, d));
  }
  r.Skip(sizeof kSectionMarker);
  const int64_t count = r.Int(4);
  older.insert(older.end(), bytes.begin() + kHeaderBytes, bytes.begin() + at());
  for (int64_t k = 0; k < count; ++k) {
    const size_t start = at();
    TFile f;
    TFiles::ClearInfo(f.FileInfo, 0);
    ASSERT_TRUE(ReadFileEntry(r, f, {}, true));
    older.insert(older.end(), bytes.begin() + start, bytes.begin() + at() - 1);
  }
  older.insert(older.end(), bytes.begin() + at(), bytes.end());
  testkit::WriteFile(old, older.data(), older.size());

  for (const bool isOld : {false, true}) {
    World w;
    ASSERT_TRUE(w.info.Load(isOld ? old : path, true)) << isOld;
    std::map<std::string, TDataGone> got;
    for (const TFile& f : w.files.List)
      if (!f.FileInfo.blnFolder) got[f.FileInfo.strName] = f.FileInfo.DataGone;
    ASSERT_EQ(got.size(), std::size(reasons)) << isOld;
    for (const TDataGone why : reasons)
      EXPECT_EQ(got["gone" + std::to_string(why) + ".bin"], isOld ? dgNone : why) << isOld << " " << why;
  }
}

TEST(AnalysisLoad, EveryTruncationFailsCleanly) {
  const std::string dir = testkit::TempDir("f");
  const std::string path = dir + "/a.dai";
  {
    World w;
    w.AddFiles(w.Add({"image", kImage}));
    w.AddFiles(w.Add({"image2", kImage}));
    ASSERT_TRUE(w.info.Save(path, true));
  }
  const std::vector<uint8_t> bytes = ReadAll(path);
  const std::string cut = dir + "/cut.dai";
  for (size_t len = 0; len < bytes.size(); ++len) {
    testkit::WriteFile(cut, bytes.data(), len);
    World w;
    EXPECT_FALSE(w.info.Load(cut, true)) << len;
    // Whatever was taken over stays, and only with files of the drives it has.
    for (size_t i = 0; i < w.files.List.size(); ++i)
      EXPECT_FALSE(w.drives.IsWrongNumber(w.files.List[i].FileInfo.aDriveNumber));
  }
}

TEST(AnalysisLoad, CancelInTheFilesSectionKeepsDrivesAndFilesReadSoFar) {
  const std::string path = testkit::TempDir("f") + "/a.dai";
  {
    World w;
    for (int i = 0; i < 3; ++i) w.AddFiles(w.Add({"card" + std::to_string(i), kImage}));
    ASSERT_TRUE(w.info.Save(path, true));
  }
  World w;
  int calls = 0;
  w.info.SetProgressValue = [&](double) {
    if (++calls == 3) w.info.SetAbort();
  };
  EXPECT_FALSE(w.info.Load(path, true));
  EXPECT_EQ(w.drives.Count(), 3);
  EXPECT_EQ(w.files.List.size(), 3u);
  EXPECT_TRUE(w.messages.empty());
}

TEST(AnalysisSave, CancelledOrFailedSaveLeavesTheOldFileAsItWas) {
  const std::string dir = testkit::TempDir("f");
  const std::string path = dir + "/a.dai";
  testkit::WriteFile(path, "old", 3);
  World w;
  for (int i = 0; i < 3; ++i) w.AddFiles(w.Add({"card" + std::to_string(i), kImage}));
  w.info.SetProgressValue = [&](double v) {
    if (v > 0.3) w.info.SetAbort();
  };
  EXPECT_FALSE(w.info.Save(path, true));
  EXPECT_TRUE(w.messages.empty());  // a cancel shows nothing
  EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // Nothing is left beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1);

  w.info.SetProgressValue = nullptr;
  EXPECT_FALSE(w.info.Save(dir + "/missing/a.dai", true));
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_FALSE(w.messageSuccess[0]);
  // The message names the file and the system's reason.
  EXPECT_NE(w.messages[0].find(dir + "/missing/a.dai: No such file or directory"), std::string::npos)
      << w.messages[0];

  // A hook that throws in the middle (the progress window's Qt) fails the
  // save with its reason, and the old file and its folder stay as they were.
  w.info.SetProgressValue = [](double) { throw std::runtime_error("the progress window is gone"); };
  EXPECT_FALSE(w.info.Save(path, true));
  ASSERT_EQ(w.messages.size(), 2u);
  EXPECT_NE(w.messages[1].find(path + ": the progress window is gone"), std::string::npos) << w.messages[1];
  EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1);
  w.info.SetProgressValue = nullptr;
  EXPECT_TRUE(w.info.Save(path, true));
  EXPECT_GT(ReadAll(path).size(), 3u);
}

TEST(AnalysisSave, DefaultNameHoldsTheShortDateWithoutNameBreakingCharacters) {
  EXPECT_EQ(TSaveAnalysisInfo::GetDefaultFileName("dai", EncodeDateTime(1980, 1, 1, 0, 0, 0)), "Quenmark ().dai");
  const std::string name = TSaveAnalysisInfo::GetDefaultFileName("dai", EncodeDateTime(2024, 3, 12, 0, 0, 0));
  EXPECT_EQ(name.rfind("Quenmark (", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 5), ").dai");
  EXPECT_GT(name.size(), std::string("Quenmark ().dai").size());
  for (char c : std::string("\\/:*?\"<>|")) EXPECT_EQ(name.find(c), std::string::npos) << name;
}

}  // namespace

}  // namespace qmt_save_load_test
