// The autodetection driver and the md reader on disks held in memory: the
// level and layout mapping, the placement rules of members, the driver's
// runs, probes and diagnostics, and how much each disk is read.
#include <gtest/gtest.h>

#include <map>

#include "raid/linux_md.h"
#include "tests/raid/md_fixture.h"
#include "tests/raid/md_superblock.h"

namespace qmt_raid_autodetect_test {

namespace {

using mdgen::Version;

// Data bytes per member: 256 KiB, or four chunks of 64 KiB.
constexpr int64_t kData = 256 * 1024;

// Replaces the disk reader of the services with one that serves byte vectors and counts its calls,
// so tests can check both what is detected and how much is read for it. Tests add disks first and
// then run the autodetection. A test that builds several sets must empty images, drives and
// FPhysicalDrives together between them, or disks of the earlier set would be found again.
class AutodetectTest : public MdServicesTest {
 protected:
  void SetUp() override {
    // The base class goes first; the reader set below replaces whatever it has installed.
    MdServicesTest::SetUp();
    general.CompositeReaders.VM = [this](PDriveInfo info, int64_t first, int64_t count, void* buf) {
      const std::vector<uint8_t>& img = images[info->Drive];
      // Counted before the range check, and by the bytes asked for, so reads past the end weigh as
      // much as others.
      ++reads[info->Drive];
      readBytes[info->Drive] += count * 512;
      std::memset(buf, 0, size_t(count * 512));
      // A read that starts outside the image fails with 0. One that starts inside but runs over
      // the end still reports its full size, with the missing part left as zeros. A disk name not
      // in images gets an empty vector and so fails too.
      if (first < 0 || first * 512 >= int64_t(img.size())) return 0;
      const int64_t n = std::min<int64_t>(count * 512, int64_t(img.size()) - first * 512);
      std::memcpy(buf, img.data() + first * 512, size_t(n));
      return int(count * 512);
    };
  }

  // A whole disk in memory, listed as a physical disk of the registry.
  int32_t AddDisk(const std::vector<uint8_t>& img) {
    // Names follow the number of images, so after images.clear() they start at mem0 again. The
    // counters in reads and readBytes are keyed by these names and are not reset by that.
    const std::string name = "mem" + std::to_string(images.size());
    images[name] = img;
    TDriveInfo d;
    d.Drive = name;
    d.Caption = name;
    d.DriveTypes = {dtPhysical, dtVM};
    d.BytesPerSector = 512;
    d.SectorsCount = int64_t(img.size()) / 512;
    TPhysicalDrive p;
    p.Drive = name;
    p.BytesPerSector = 512;
    p.DiskSize = int64_t(img.size());
    drives.FPhysicalDrives.push_back(p);
    // The index in the registry, which the tests compare with DriveNumber; after a Clear it starts
    // again from 0 in the order of adding.
    return drives.Add(d);
  }

  int32_t AddMember(const mdgen::Set& s, const mdgen::Member& m, uint8_t fill = 0x5A) {
    return AddDisk(mdgen::MemberImage(s, m, std::vector<uint8_t>(size_t(s.dataBytes), fill)));
  }

  static mdgen::Set SetOf(Version v, int32_t level, uint32_t layout, int32_t disks) {
    mdgen::Set s;
    s.version = v;
    s.level = level;
    s.layout = layout;
    s.raidDisks = disks;
    s.dataBytes = kData;
    return s;
  }

  TRaidsInfo ReadAll() {
    TRaidsInfo raids;
    // -1 reads all disks instead of a single one. The result is dropped because callers look at
    // the list itself.
    autodetect->ReadLinux(raids, -1);
    return raids;
  }

  std::map<std::string, std::vector<uint8_t>> images;
  std::map<std::string, int> reads;
  std::map<std::string, int64_t> readBytes;
};

struct MapRow {
  int32_t level;
  uint32_t layout;
  int32_t disks;
  TRaidType type;
  TRaidBlockOrder order;
  int32_t group;  // members per mirror group
};

// For level 10 the low byte of the layout is the number of near copies, the next byte the far
// copies, and 0x10000 marks the offset variant. So 0x102 is two near copies: four disks make a
// RAID 10 with groups of 2, while six are expected as RAID 1E. Unknown layouts of levels 5 and 6
// (9, 8 and 21 here) fall back to left synchronous, and level 4 gives the same order for both
// layouts tried.
TEST_F(AutodetectTest, LevelsAndLayoutsMapToTheRaidService) {
  const MapRow rows[] = {
      {-1, 0, 2, rtJbod, rboNone, 2},
      {0, 0, 3, rt0, rboNone, 3},
      {1, 0, 2, rt1, rboNone, 2},
      {4, 0, 3, rt4, rboRightParity, 3},
      {4, 2, 3, rt4, rboRightParity, 3},
      {5, 0, 4, rt5, rboLeftAsynchronous, 4},
      {5, 1, 4, rt5, rboRightAsynchronous, 4},
      {5, 2, 4, rt5, rboLeftSynchronous, 4},
      {5, 3, 4, rt5, rboRightSynchronous, 4},
      {5, 4, 4, rt4, rboLeftParity, 4},
      {5, 5, 4, rt4, rboRightParity, 4},
      {5, 9, 4, rt5, rboLeftSynchronous, 4},
      {6, 0, 5, rt6, rboLeftAsynchronousP_Q, 5},
      {6, 1, 5, rt6, rboRightAsynchronous, 5},
      {6, 2, 5, rt6, rboLeftSynchronousP_Q, 5},
      {6, 3, 5, rt6, rboRightSynchronous, 5},
      {6, 8, 5, rt6, rboLeftSynchronousP_Q, 5},
      {6, 16, 5, rt6, rboLeftAsynchronous_QRight, 5},
      {6, 17, 5, rt6, rboRightAsynchronous_QRight, 5},
      {6, 18, 5, rt6, rboLeftSynchronous_QRight, 5},
      {6, 19, 5, rt6, rboRightSynchronous_QRight, 5},
      {6, 20, 5, rt6, rboPLeft_QRight, 5},
      {6, 21, 5, rt6, rboLeftSynchronousP_Q, 5},
      {10, 0x102, 4, rt10, rboNone, 2},
      {10, 0x102, 6, rt1e, rboNear, 6},
      {10, 0x103, 4, rt1e, rboNear, 4},
      {10, 0x201, 3, rt1e, rboFar, 3},
      {10, 0x10201, 3, rt1e, rboInterleaved, 3},
      {7, 0, 3, rtAuto, rboNone, 3},
  };
  for (const MapRow& r : rows) {
    SCOPED_TRACE("level " + std::to_string(r.level) + " layout " + std::to_string(r.layout) + " disks " +
                 std::to_string(r.disks));
    images.clear();
    drives.Clear();
    drives.FPhysicalDrives.clear();
    // One member is enough: type, order and the number of places all come from its superblock, so
    // Disks has r.disks entries although a single disk exists.
    const int32_t d = AddMember(SetOf(Version::v12, r.level, r.layout, r.disks), {0, 0, {}});
    TRaidsInfo raids;
    ASSERT_TRUE(autodetect->ReadLinux(raids, d));
    ASSERT_EQ(raids.size(), 1u);
    EXPECT_EQ(raids[0].Manufacturer, rmLinux);
    EXPECT_EQ(raids[0].RaidType, r.type);
    EXPECT_EQ(raids[0].BlockOrder, r.order);
    EXPECT_EQ(raids[0].DisksInGroup, r.group);
    EXPECT_EQ(int(raids[0].Disks.size()), r.disks);
  }
}

TEST_F(AutodetectTest, BigEndianSuperblocksAreReadInTheirOrder) {
  for (Version v : {Version::v090, Version::v12}) {
    SCOPED_TRACE(mdgen::VersionName(v));
    images.clear();
    drives.Clear();
    drives.FPhysicalDrives.clear();
    // Drops the diagnostics of the previous version, so that the item checked at the end of the
    // loop belongs to this one.
    autodetect->Clear();
    mdgen::Set s = SetOf(v, 5, 1, 3);
    s.bigEndian = true;
    // The first number of a member is its role, the second its device number; here both equal the
    // drive index, so the disks must come out in the order they were added.
    for (int i = 0; i < 3; ++i) AddMember(s, {i, i, {}});
    const TRaidsInfo raids = ReadAll();
    ASSERT_EQ(raids.size(), 1u);
    EXPECT_EQ(raids[0].RaidType, rt5);
    EXPECT_EQ(raids[0].BlockOrder, rboRightAsynchronous);
    EXPECT_EQ(raids[0].BlockSize, 65536);
    EXPECT_EQ(raids[0].Status, rsGood);
    ASSERT_EQ(raids[0].Disks.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(raids[0].Disks[size_t(i)].DriveNumber, i);
      EXPECT_EQ(raids[0].Disks[size_t(i)].Size, kData);
    }
    // A 0.90 superblock has no field for a set name.
    if (v == Version::v12) {
      EXPECT_EQ(raids[0].Name, "photos:0");
    }
    ASSERT_FALSE(autodetect->EngineerItems().empty());
    EXPECT_EQ(autodetect->EngineerItems().back().ByteOrder, boBigEndian);
  }
}

TEST_F(AutodetectTest, AStartSuperblockHidesAnOldOneAtTheEnd) {
  // A 1.2 member that once was a 0.90 member of another set.
  std::vector<uint8_t> img = mdgen::MemberImage(SetOf(Version::v12, 1, 0, 2), {0, 0, {}}, {});
  mdgen::Set old = SetOf(Version::v090, 5, 2, 4);
  // A different UUID makes the old superblock a set of its own, so reading both would give two
  // sets and fail the size check below.
  old.uuid[0] = 0x77;
  const std::vector<uint8_t> sb = mdgen::Superblock090(old, {0, 0, {}});
  // Where version 0.90 keeps its superblock: the last whole 64 KiB block of the disk. An image of
  // 1,058,576 bytes rounds down to 1,048,576, which puts it at 983,040.
  const size_t at = (img.size() & ~size_t(65535)) - 65536;
  std::memcpy(&img[at], sb.data(), sb.size());
  AddDisk(img);
  const TRaidsInfo raids = ReadAll();
  ASSERT_EQ(raids.size(), 1u);
  EXPECT_EQ(raids[0].RaidType, rt1);
  EXPECT_EQ(autodetect->EngineerItems().back().Version, "1");
}

struct PlacementRow {
  const char* name;
  Version version;
  int32_t raidDisks;
  // A disk's position in this list is its drive number, the number that want refers to.
  std::vector<mdgen::Member> members;       // one disk each
  std::vector<int32_t> want;                // drive per position, -1 missing
};

TEST_F(AutodetectTest, MembersArePlacedByRole) {
  // Indexed by device number, with the role as the value; 0xFFFE is faulty and 0xFFFF a spare.
  // Here device 0 has failed and device 3 has taken over role 0. In the matching row drive 1
  // carries device number 3 and therefore comes first, which gives {1, 0, 2}.
  const std::vector<uint16_t> replaced = {0xFFFE, 1, 2, 0};
  const std::vector<uint16_t> spare = {0, 1, 0xFFFF};
  const PlacementRow rows[] = {
      {"two of three present", Version::v12, 3, {{0, 0, {}}, {2, 2, {}}}, {0, -1, 1}},
      {"same role twice: the first found stays", Version::v12, 2, {{1, 1, {}}, {1, 1, {}}, {0, 0, {}}}, {2, 0}},
      {"no member count counts as one", Version::v12, 0, {{0, 0, {0}}}, {0}},
      {"1.x replaced first disk", Version::v12, 3, {{1, 1, replaced}, {0, 3, replaced}, {2, 2, replaced}}, {1, 0, 2}},
      {"0.90 replaced first disk", Version::v090, 3, {{1, 1, {}}, {0, 3, {}}, {2, 2, {}}}, {1, 0, 2}},
      {"1.x spare is no member", Version::v11, 2, {{0, 0, spare}, {1, 1, spare}, {0, 2, spare}}, {0, 1}},
      {"1.x faulty is no member", Version::v10, 3, {{0, 0, replaced}, {1, 1, replaced}}, {-1, 1, -1}},
      {"0.90 role beyond the set is dropped", Version::v090, 2, {{5, 5, {}}, {1, 1, {}}}, {-1, 1}},
  };
  for (const PlacementRow& r : rows) {
    SCOPED_TRACE(r.name);
    images.clear();
    drives.Clear();
    drives.FPhysicalDrives.clear();
    // All members of a row share one UUID, so they have to end up in a single set whatever their
    // roles are.
    for (const mdgen::Member& m : r.members) AddMember(SetOf(r.version, 5, 2, r.raidDisks), m);
    const TRaidsInfo raids = ReadAll();
    ASSERT_EQ(raids.size(), 1u);
    std::vector<int32_t> got;
    // Compares the whole list, so a wrong number of places fails as well as a wrong drive.
    for (const TRaidDisk& d : raids[0].Disks) got.push_back(d.DriveNumber);
    EXPECT_EQ(got, r.want);
    // A missing member keeps the extent of the others, for the rebuild.
    for (const TRaidDisk& d : raids[0].Disks) EXPECT_EQ(d.Size, kData);
  }
}

// The role table begins 256 bytes into the superblock with two bytes per device, so 512 bytes hold
// (512 - 256) / 2 = 128 roles. The entry of device 300 is at 256 + 600 = 856, beyond that probe.
TEST_F(AutodetectTest, ADeviceNumberPastTheProbeIsReadFurther) {
  // A 1.2 superblock at 4 KiB: the probe holds 512 bytes of it, roles up to
  // device 127; device 300 needs one more read.
  std::vector<uint16_t> roles(301, 0xFFFF);
  roles[300] = 1;
  roles[0] = 0;
  AddMember(SetOf(Version::v12, 1, 0, 2), {1, 300, roles});
  const TRaidsInfo raids = ReadAll();
  ASSERT_EQ(raids.size(), 1u);
  ASSERT_EQ(raids[0].Disks.size(), 2u);
  EXPECT_EQ(raids[0].Disks[1].DriveNumber, 0);
  // The probe and one more read for the role; having found the superblock at the start, the reader
  // does not go to the end of the disk.
  EXPECT_EQ(reads["mem0"], 2);
}

TEST_F(AutodetectTest, Version090StripedMembersReachTheirSuperblock) {
  for (int32_t level : {0, -1}) {
    images.clear();
    drives.Clear();
    drives.FPhysicalDrives.clear();
    mdgen::Set s = SetOf(Version::v090, level, 0, 2);
    s.dataBytes = 0;  // striped and linear sets need no member size
    // A 1 MiB member: its superblock sits 64 KiB below its end.
    std::vector<uint8_t> img(1 << 20, 0);
    const std::vector<uint8_t> sb = mdgen::Superblock090(s, {0, 0, {}});
    std::memcpy(&img[(1 << 20) - 65536], sb.data(), sb.size());
    AddDisk(img);
    const TRaidsInfo raids = ReadAll();
    ASSERT_EQ(raids.size(), 1u);
    // With no size in the superblock, the extent of the member is everything below the superblock:
    // 1,048,576 - 65,536 = 983,040 bytes.
    EXPECT_EQ(raids[0].Disks[0].Size, (1 << 20) - 65536) << level;
  }
}

TEST_F(AutodetectTest, HostileSuperblocksAreBounded) {
  mdgen::Set s = SetOf(Version::v12, 5, 2, 4);
  std::vector<uint8_t> img = mdgen::MemberImage(s, {0, 0, {}}, {});
  // A member count no superblock can describe is not a superblock.
  img[4096 + 92] = 0xFF;
  img[4096 + 93] = 0xFF;
  img[4096 + 94] = 0xFF;
  img[4096 + 95] = 0x7F;
  AddDisk(img);
  EXPECT_TRUE(ReadAll().empty());
  // A chunk size that is no power of two leaves the set without one.
  images.clear();
  drives.Clear();
  drives.FPhysicalDrives.clear();
  img = mdgen::MemberImage(s, {0, 0, {}}, {});
  // The chunk size at byte 88 counts sectors. The fixture's 128 becomes 3 once the two low bytes
  // are replaced, as the upper two are already zero. The set is still listed, but with -1 for its
  // block size so that the field counts as undetected.
  img[4096 + 88] = 3;
  img[4096 + 89] = 0;
  AddDisk(img);
  const TRaidsInfo raids = ReadAll();
  ASSERT_EQ(raids.size(), 1u);
  EXPECT_EQ(raids[0].BlockSize, -1);
  EXPECT_TRUE(TRaid::HasUndetectedFields(raids[0]));
}

TEST_F(AutodetectTest, EachDiskIsReadAtMostTwiceInSmallPieces) {
  AddDisk(std::vector<uint8_t>(4 << 20, 0));                        // nothing
  AddMember(SetOf(Version::v12, 1, 0, 2), {0, 0, {}});              // found at the start
  mdgen::Set other = SetOf(Version::v10, 1, 0, 2);
  // Another UUID keeps this member from joining the set of the disk before it, hence two sets
  // below.
  other.uuid[0] = 0x42;
  AddMember(other, {1, 1, {}});                                     // found at the end
  EXPECT_EQ(ReadAll().size(), 2u);
  for (const auto& [name, n] : reads) {
    if (name.rfind("mem", 0) != 0) continue;
    EXPECT_LE(n, 2) << name;
    // 4608 bytes reach from the start of the disk through the first 512 bytes of a superblock at 4
    // KiB. The 131072 bytes at the end cover the 0.90 position, which is at least 64 KiB but less
    // than 128 KiB below the end.
    EXPECT_LE(readBytes[name], 4608 + 131072) << name;
  }
  // A superblock found at the start saves the read at the end.
  EXPECT_EQ(reads["mem1"], 1);
}

TEST_F(AutodetectTest, NothingToFindAddsNothing) {
  AddDisk(std::vector<uint8_t>(1 << 20, 0));
  // A disk full of one non-zero byte, to show that such data is not taken for metadata and,
  // further down, that it costs as many reads as an empty disk.
  AddDisk(std::vector<uint8_t>(1 << 20, 0xA9));
  autodetect->Autodetect(drives, false);
  EXPECT_TRUE(Autodetected().empty());
  EXPECT_EQ(drives.Count(), 2);
  // Every reader of the table looks at each disk in a few small reads (md
  // at its start and end, dynamic disks at the last and the first sectors,
  // the controllers' blocks near the end, the older Adaptec format at the
  // last sector, Areca at its first two, Dawicontrol at four places near the
  // end, Vinum at byte 4096; Apple RAID only at partitions of its type,
  // which these disks have none of), and the run as a whole reads no more
  // than its readers do alone.
  const std::map<std::string, int> mostReads = {{"Dawicontrol", 4}};
  int perDisk = 0;
  // Has to be copied before the loop, which clears reads for each reader in order to count it
  // alone.
  std::map<std::string, int> all = reads;
  for (const TRaidAutodetect::TReaderRow& row : TRaidAutodetect::Readers()) {
    SCOPED_TRACE(row.Word);
    reads.clear();
    readBytes.clear();
    TRaidsInfo raids;
    // Read is a pointer to a member function, called for all disks; false means that it found no
    // set.
    EXPECT_FALSE((autodetect->*row.Read)(raids, -1));
    const int most = mostReads.count(row.Word) ? mostReads.at(row.Word) : 2;
    for (const char* name : {"mem0", "mem1"}) {
      // A reader that never touches a disk, as with Apple RAID here, simply counts as 0.
      EXPECT_LE(reads[name], most) << name;
      EXPECT_LE(readBytes[name], 131072 + 4608) << name;
    }
    EXPECT_EQ(reads["mem0"], reads["mem1"]);
    perDisk += reads["mem0"];
  }
  // The sum over the single readers equals the full run, so the driver itself adds no reads of its
  // own.
  EXPECT_EQ(all["mem0"], perDisk);
  EXPECT_EQ(all["mem1"], perDisk);
  EXPECT_TRUE(autodetect->AutodetectedVendors().Empty());
}

TEST_F(AutodetectTest, ASetOfUnknownChunkSizeIsListedWithoutVolumes) {
  mdgen::Set s = SetOf(Version::v12, 5, 2, 2);
  // 1536 bytes is no power of two, so the set has no usable block size. It still has to appear as
  // a drive, but without one its contents cannot be put together and it gets no volumes.
  s.chunkBytes = 3 * 512;
  AddMember(s, {0, 0, {}});
  AddMember(s, {1, 1, {}});
  autodetect->Autodetect(drives, false);
  ASSERT_EQ(Autodetected().size(), 1u);
  EXPECT_TRUE(drives.Get(Autodetected()[0])->SubDrives.empty());
}

TEST_F(AutodetectTest, RunsRepeatAndDiagnosticsCoverOneRun) {
  const mdgen::Set s = SetOf(Version::v12, 1, 0, 2);
  AddMember(s, {0, 0, {}});
  AddMember(s, {1, 1, {}});
  // True until a run has collected its diagnostics, false after that. Clear starts the cycle
  // again, which is why the second Autodetect below fills exactly one item once more.
  EXPECT_TRUE(autodetect->FillEngineerInfo());
  autodetect->Autodetect(drives, false);
  ASSERT_EQ(Autodetected().size(), 1u);
  EXPECT_TRUE(autodetect->AutodetectedVendors().Has(rmLinux));
  EXPECT_FALSE(autodetect->FillEngineerInfo());
  EXPECT_EQ(autodetect->EngineerItems().size(), 1u);
  // A copy, not a reference: ClearDrives removes this drive from the registry before the
  // comparison at the end.
  const TRaidInfo first = drives.Get(Autodetected()[0])->RaidInfo;
  EXPECT_NE(drives.Get(Autodetected()[0])->Caption.find("(Linux)"), std::string::npos);

  // A later run without Clear collects no diagnostics.
  TRaidsInfo raids;
  // The sets are still found; just the list of engineer items stays as it was.
  EXPECT_TRUE(autodetect->FindVendorRaids(raids, false, -1));
  EXPECT_EQ(autodetect->EngineerItems().size(), 1u);

  // Re-detection as after a mount: the autodetected disk goes, and comes again.
  autodetect->Clear();
  EXPECT_TRUE(autodetect->AutodetectedVendors().Empty());
  autodetect->ClearDrives(drives);
  EXPECT_TRUE(Autodetected().empty());
  EXPECT_EQ(drives.Count(), 2);
  autodetect->Autodetect(drives, true);
  ASSERT_EQ(Autodetected().size(), 1u);
  EXPECT_TRUE(TRaid::Same(drives.Get(Autodetected()[0])->RaidInfo, first));
  EXPECT_EQ(autodetect->EngineerItems().size(), 1u);
}

// The order of the list matters: the plain disk is examined and has nothing, the member answers
// the question, and the disk after it must not be read at all.
TEST_F(AutodetectTest, ServiceInfoStopsAtTheFirstDriveThatHasIt) {
  EXPECT_FALSE(autodetect->DisksHaveServiceInfo({}));
  const int32_t plain = AddDisk(std::vector<uint8_t>(1 << 20, 0));
  const int32_t member = AddMember(SetOf(Version::v12, 1, 0, 2), {0, 0, {}});
  const int32_t other = AddMember(SetOf(Version::v090, 1, 0, 2), {1, 1, {}});
  // Starts the counters afresh so that they cover the next call alone.
  reads.clear();
  EXPECT_TRUE(autodetect->DisksHaveServiceInfo({plain, member, other}));
  EXPECT_GT(reads[drives.Get(plain)->Drive], 0);
  EXPECT_EQ(reads[drives.Get(other)->Drive], 0);
  EXPECT_FALSE(autodetect->DisksHaveServiceInfo({plain}));
  // The registry asks through its seam after a mount of several files.
  EXPECT_TRUE(drives.CompositeFill.RaidHasServiceInfo({member}));
  // Asking is a pure query: no detected drive is added to the registry.
  EXPECT_TRUE(Autodetected().empty());
}

TEST(AutodetectNames, CaptionsOfTheManufacturers) {
  const std::pair<TRaidManufacturer, const char*> rows[] = {
      {rmUnknown, ""},   {rm3Ware, "3Ware"},  {rmLinux, "Linux"},       {rmLSILogic, "LSI Logic"},
      {rmNvidia, "NVidia"}, {rmPromise, "Promise Technology"}, {rmVinum, "GEOM Vinum"},
      {rmWindows, "Microsoft"}, {rmZFS, "ZFS"}};
  for (const auto& [m, name] : rows) EXPECT_EQ(TRaidAutodetect::GetName(m), name);
  // A value outside the enumeration gives an empty name instead of failing.
  EXPECT_EQ(TRaidAutodetect::GetName(static_cast<TRaidManufacturer>(200)), "");

  TDrives drives;
  TRaidAutodetect autodetect;
  // Connects the registry to the autodetection, so that AddRaidManufacturer can look up the name.
  // An unknown manufacturer leaves the text as it is, without empty brackets.
  autodetect.InstallFill(&drives);
  TRaidInfo info;
  EXPECT_EQ(drives.AddRaidManufacturer(info, "RAID 0"), "RAID 0");
  info.Manufacturer = rmLinux;
  EXPECT_EQ(drives.AddRaidManufacturer(info, "RAID 0"), "RAID 0 (Linux)");
}

TEST(AutodetectNames, FormatUUIDInBothOrders) {
  std::vector<uint8_t> b(20);
  // Bytes 0 to 15 are placed at offset 4, so the UUID ends exactly with the 20-byte buffer.
  for (int i = 0; i < 16; ++i) b[size_t(i + 4)] = uint8_t(i);
  EXPECT_EQ(TRaidAutodetect::FormatUUID(b, 4, boBigEndian), "00010203-04050607-08090a0b-0c0d0e0f");
  // The order applies within each 32-bit word: 00 01 02 03 turns into 03020100, while the four
  // words keep their places.
  EXPECT_EQ(TRaidAutodetect::FormatUUID(b, 4, boLittleEndian), "03020100-07060504-0b0a0908-0f0e0d0c");
  // Past the buffer: zeros, never a read beyond it.
  EXPECT_EQ(TRaidAutodetect::FormatUUID(b, 8, boBigEndian), "04050607-08090a0b-0c0d0e0f-00000000");
}

}  // namespace

}  // namespace qmt_raid_autodetect_test
