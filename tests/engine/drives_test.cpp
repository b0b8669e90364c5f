// The drive registry: adding and copying records, deleting with the
// renumbering of every reference, the predicates and the captions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uLanguage.h"
#include "tests/support/testkit.h"

namespace qmt_drives_test {

namespace {

// Every test record is built here, starting from TDrives::ClearInfo rather than from a bare
// TDriveInfo. A test therefore names only the fields it is about, and the rest hold the registry's
// own defaults, such as -1 for aFreeSize.
TDriveInfo Drive(TDriveTypes types, const std::string& caption = {}) {
  TDriveInfo d;
  TDrives::ClearInfo(d);
  d.DriveTypes = types;
  d.Caption = caption;
  return d;
}

// GoogleTest builds a new fixture for each TEST_F, so each test starts with its own
// TEngineServices. The references below are bound to objects owned by services, which is why
// services has to be declared before them: members are initialised in order of declaration.
class DrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The number is recorded as it is reported, so an entry in deleted is a position in the list
    // at that moment of a cascade, not the number the drive had when the test began.
    drives.OnDeleted = [this](int32_t n) { deleted.push_back(n); };
  }
  void TearDown() override {
  }
  // The captions in list order. Comparing them shows in one step which drives survived a deletion
  // and that their order was kept.
  std::vector<std::string> Captions() const {
    std::vector<std::string> out;
    for (const auto& d : drives.List) out.push_back(d->Caption);
    return out;
  }
  // A found file of drive n under parent p.
  int32_t AddFile(int32_t n, int64_t p, const std::string& name, int64_t cluster) {
    TFileInfo f;
    TFiles::ClearInfo(f, n);
    f.blnFolder = false;
    f.strName = name;
    // Other files can name this value as their parent. In the renumbering test below z2.jpg is
    // added under parent 6, which is the first cluster of z1.jpg.
    f.FirstCluster = cluster;
    return files.Add(f, p, true);
  }
  TEngineServices services;
  TDrives& drives = services.drives();
  TFiles& files = services.files();
  TGeneral& general = services.general();
  std::vector<int32_t> deleted;
};

// A record that names no picture (0 is the icon list's "up" arrow) gets the
// standard picture of its kind; one that names a picture keeps it.
TEST_F(DrivesTest, ADriveWithoutAnIconGetsItsKindsStandardIcon) {
  // StandardIcons is global state, not part of the fixture, so the old values are kept here and
  // put back after the loop. The three values set below differ from one another, so a picture
  // taken from the wrong kind shows up.
  const TStandardIcons saved = StandardIcons;
  StandardIcons.DiskNormal = 13;
  StandardIcons.DiskRemovable = 15;
  StandardIcons.DiskMounted = 17;
  struct Case {
    const char* what;
    TDriveTypes types;
    int32_t icon, want;
  };
  // The rows also fix which kind wins when a record has two: a physical disk that is mounted gets
  // 17 and not 13, and a removable volume gets 15 and not 13. The last row has a picture already,
  // so its kind plays no part.
  const Case cases[] = {{"a disk", {dtPhysical}, 0, 13},
                        {"a removable volume", {dtVolume, dtRemovable}, 0, 15},
                        {"a mounted image", {dtPhysical, dtMounted}, 0, 17},
                        {"an icon of its own", {dtVolume}, 42, 42}};
  for (const Case& c : cases) {
    TDriveInfo d = Drive(c.types);
    d.DriveIcon = c.icon;
    const int32_t n = drives.Add(d);
    ASSERT_GE(n, 0) << c.what;
    EXPECT_EQ(drives.Get(n)->DriveIcon, c.want) << c.what;
  }
  StandardIcons = saved;
}

// Drives refer to each other by list position, so removing one has to lower every higher number
// held in other records. The second rule tested here is that a RAID set whose last member is gone
// is removed in the same call.
TEST_F(DrivesTest, DeletingAVolumeRenumbersVolumesAndTakesTheRaidSetThatLostItsOnlyMember) {
  TDriveInfo disk = Drive({dtPhysical}, "disk");
  disk.Volumes = {1, 2, 3};
  drives.Add(disk);
  for (const char* c : {"v1", "v2", "v3"}) drives.Add(Drive({dtVolume}, c));
  TDriveInfo raid = Drive({dtPhysical, dtRaid}, "raid");
  // The second value of TRaidDisk is the member's drive number, here 2, which is v2. It is the
  // set's only member, so deleting v2 leaves the set with none.
  raid.RaidInfo.Disks = {TRaidDisk{false, 2, 0, 0}};
  drives.Add(raid);

  drives.Delete(2);

  EXPECT_EQ(Captions(), (std::vector<std::string>{"disk", "v1", "v3"}));
  // The 2 was dropped with v2, and the old 3 became 2 because v3 moved down one place.
  EXPECT_EQ(drives.Get(0)->Volumes, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(deleted, (std::vector<int32_t>{2, 3}));  // the RAID set, by then number 3
}

TEST_F(DrivesTest, DeletionCascadeCases) {
  struct Case {
    const char* name;
    std::vector<int32_t> toDelete;
    std::vector<std::string> left;
    std::vector<int32_t> firedDeleted;
  };
  // 0 disk A (volumes 1, 2), 1 a1, 2 a2, 3 disk B (volume 4, found 5), 4 b1,
  // 5 found on B, 6 RAID over a2 and b1, 7 LVM over a1.
  const std::vector<Case> cases = {
      // a1 goes before a2, and takes the LVM volume (then 5) with it at once.
      {"a disk takes its volumes, right after it", {0}, {"B", "b1", "fB", "raid"}, {0, 0, 5, 0}},
      // The found partition is a sub-drive: no OnDeleted for it.
      {"a list is worked in the order given", {3, 1}, {"A", "a2", "raid"}, {3, 3, 1, 3}},
      {"a RAID set stays while one member is left", {2}, {"A", "a1", "B", "b1", "fB", "raid", "lvm"}, {2}},
      {"an LVM volume without members goes", {1}, {"A", "a2", "B", "b1", "fB", "raid"}, {1, 6}},
      {"wrong numbers are ignored", {-1, 8, 100}, {"A", "a1", "a2", "B", "b1", "fB", "raid", "lvm"}, {}},
  };
  for (const Case& c : cases) {
    // One fixture serves all the rows, so both the registry and the record of callbacks are reset.
    // The record is emptied second, so nothing reported while the registry is cleared can count
    // towards the next row.
    drives.Clear();
    deleted.clear();
    TDriveInfo a = Drive({dtPhysical}, "A");
    a.Volumes = {1, 2};
    drives.Add(a);
    drives.Add(Drive({dtVolume}, "a1"));
    drives.Add(Drive({dtVolume}, "a2"));
    TDriveInfo b = Drive({dtPhysical}, "B");
    b.Volumes = {4};
    b.SubDrives = {5};
    drives.Add(b);
    drives.Add(Drive({dtVolume}, "b1"));
    TDriveInfo f = Drive({dtVolume, dtFound}, "fB");
    f.IsSubDrive = true;
    drives.Add(f);
    TDriveInfo r = Drive({dtPhysical, dtRaid}, "raid");
    r.RaidInfo.Disks = {TRaidDisk{false, 2, 0, 0}, TRaidDisk{false, 4, 0, 0}};
    drives.Add(r);
    TDriveInfo l = Drive({dtVolume, dtLVM}, "lvm");
    l.LVMInfo.Segments.resize(1);
    // An LVM volume names its drives inside its segments, not in a list of disks as a RAID set
    // does. Deletion has to follow this second kind of reference too, both to renumber it and to
    // notice that no member is left.
    l.LVMInfo.Segments[0].Stripe.DriveNumber = 1;
    drives.Add(l);

    drives.Delete(c.toDelete);
    EXPECT_EQ(Captions(), c.left) << c.name;
    EXPECT_EQ(deleted, c.firedDeleted) << c.name;
    // Whatever the row, no surviving record may hold a number outside the list. This catches a
    // reference that a cascade forgot to drop or to lower.
    for (const auto& d : drives.List) {
      for (int32_t v : d->Volumes) EXPECT_FALSE(drives.IsWrongNumber(v)) << c.name;
      for (int32_t v : d->SubDrives) EXPECT_FALSE(drives.IsWrongNumber(v)) << c.name;
      for (const TRaidDisk& m : d->RaidInfo.Disks) {
        // A member that was deleted keeps its place in the set with the number -1, so a negative
        // number is a valid state here and names no drive to look up.
        if (m.DriveNumber < 0) continue;
        ASSERT_FALSE(drives.IsWrongNumber(m.DriveNumber)) << c.name;
        // A number can be in range and still point at the wrong drive after a shift. The caption
        // settles it: the set was built over a2 and b1, so a surviving member has to be one of
        // these.
        const std::string member = drives.Get(m.DriveNumber)->Caption;
        EXPECT_TRUE(member == "a2" || member == "b1") << c.name;
      }
    }
  }
}

// Deleting y, number 1, moves z from 2 to 1 and the set from 3 to 2. The change has to reach four
// places: the member numbers of the set, its default layout, the drive number in each file, and
// the index that finds files by drive and parent.
TEST_F(DrivesTest, DeletingRenumbersRaidMembersAndFoundFilesOfLaterDrives) {
  drives.Add(Drive({dtVolume}, "x"));
  drives.Add(Drive({dtVolume}, "y"));
  drives.Add(Drive({dtVolume}, "z"));
  TDriveInfo r = Drive({dtPhysical, dtRaid}, "raid");
  r.RaidInfo.Disks = {TRaidDisk{false, 1, 0, 0}, TRaidDisk{false, 2, 0, 0}};
  // The default layout is a second copy of the member numbers. If only RaidInfo were renumbered,
  // returning to the defaults would bring back numbers from before the deletion.
  r.DefaultRaidInfo = r.RaidInfo;
  drives.Add(r);
  AddFile(0, FC_ROOT, "x.jpg", 5);
  AddFile(2, FC_ROOT, "z1.jpg", 6);
  // The file of the drive to be deleted stands between the two files of z. Removing it leaves
  // z1.jpg at index 1 but moves z2.jpg from index 3 to 2, so the lookup by parent has to be
  // renumbered as well.
  AddFile(1, FC_ROOT, "y.jpg", 7);
  AddFile(2, 6, "z2.jpg", 8);

  drives.Delete(1);

  const TDriveInfo* raid = drives.Get(2);
  ASSERT_EQ(raid->Caption, "raid");
  ASSERT_EQ(raid->RaidInfo.Disks.size(), 2u);
  // The place of the lost member is kept and marked with -1 instead of being erased, so the other
  // member stays second in the layout. Its number went from 2 to 1 along with z.
  EXPECT_EQ(raid->RaidInfo.Disks[0].DriveNumber, -1);
  EXPECT_EQ(raid->RaidInfo.Disks[1].DriveNumber, 1);
  EXPECT_EQ(raid->DefaultRaidInfo.Disks[1].DriveNumber, 1);
  ASSERT_EQ(files.Count(), 3);
  EXPECT_EQ(files.List[1].FileInfo.strName, "z1.jpg");
  EXPECT_EQ(files.List[1].FileInfo.aDriveNumber, 1);
  // GetParentClusters returns indexes into the file list, not clusters. Root files of the drive
  // now numbered 1 give index 1, which is z1.jpg, and parent 6 gives index 2, which is z2.jpg.
  EXPECT_EQ(drives.GetParentClusters(1, FC_ROOT), (std::vector<int64_t>{1}));
  EXPECT_EQ(drives.GetParentClusters(1, 6), (std::vector<int64_t>{2}));
  EXPECT_EQ(drives.GetParentClusters(0, FC_ROOT), (std::vector<int64_t>{0}));
}

TEST_F(DrivesTest, KeepersInstalledByServicesReplaceTheOwnRenumbering) {
  drives.Add(Drive({dtVolume}, "m"));
  drives.Add(Drive({dtPhysical, dtRaid}, "raid"));
  std::vector<int32_t> told;
  // With this callback installed the registry leaves the RAID references to it. The callback gets
  // the number of the deleted drive and adds to upd the numbers of the sets that were affected.
  drives.Keepers.Raid.DriveDeleted = [&](int32_t n, std::vector<int32_t>& upd) {
    told.push_back(n);
    upd.push_back(0);  // the set, as it will be numbered
  };
  drives.Keepers.Raid.CanDriveBeDeleted = [](int32_t) { return true; };
  drives.Delete(0);
  // The single Delete(0) removes the member first. The set then stands at 0 and is removed too,
  // which calls the keeper again with 0. The 0 added on that second call names no drive once the
  // list is empty, and the registry has to cope with it.
  EXPECT_EQ(told, (std::vector<int32_t>{0, 0}));  // the member, then the set itself
  EXPECT_EQ(drives.Count(), 0);
}

// Found partitions s1 and s3 have nothing below them and go. Removing s2 would leave s2a without
// its parent, so it stays.
TEST_F(DrivesTest, DeleteSubdrivesKeepsThoseWithSubDrivesOfTheirOwn) {
  TDriveInfo p = Drive({dtPhysical}, "p");
  p.SubDrives = {1, 2, 3};
  drives.Add(p);
  drives.Add(Drive({dtVolume, dtFound}, "s1"));
  TDriveInfo s2 = Drive({dtVolume, dtFound}, "s2");
  s2.SubDrives = {4};
  drives.Add(s2);
  drives.Add(Drive({dtVolume, dtFound}, "s3"));
  drives.Add(Drive({dtVolume, dtFound}, "s2a"));
  drives.DeleteSubdrives(0);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"p", "s2", "s2a"}));
  // With s1 and s3 gone, s2 moved from 2 to 1 and s2a from 4 to 2. Both levels of references have
  // to follow, the one from p to s2 and the one from s2 to s2a.
  EXPECT_EQ(drives.Get(0)->SubDrives, (std::vector<int32_t>{1}));
  EXPECT_EQ(drives.Get(1)->SubDrives, (std::vector<int32_t>{2}));
}

TEST_F(DrivesTest, CloseDisksDeletesHighestFirstAndRenumbersTheCallersList) {
  for (const char* c : {"d0", "d1", "d2", "d3", "d4"}) drives.Add(Drive({dtVolume, dtMounted}, c));
  std::string asked;
  // CloseDisks asks through this callback before it removes anything. The text is kept so the
  // wording can be checked, and returning true lets the closing go on.
  drives.OnConfirm = [&](const std::string& t) {
    asked = t;
    return true;
  };
  std::vector<int32_t> list{4, 2};
  drives.CloseDisks(list);
  // With more than one disk in the list the question is general. A single disk is asked about by
  // its caption, as the next test shows.
  EXPECT_EQ(asked, "Close the selected disks?");
  EXPECT_EQ(Captions(), (std::vector<std::string>{"d0", "d1", "d3"}));
  EXPECT_EQ(deleted, (std::vector<int32_t>{2, 3, 3}));
  EXPECT_EQ(list, (std::vector<int32_t>{3, 2}));
  // The updating state must not outlast the call, so it is checked once the disks are closed.
  EXPECT_FALSE(drives.IsUpdating);
}

// The answer no has to come before any deletion, so the only drive is still in the list
// afterwards.
TEST_F(DrivesTest, CloseDisksRefusedChangesNothing) {
  drives.Add(Drive({dtVolume, dtMounted}, "img"));
  std::string asked;
  drives.OnConfirm = [&](const std::string& t) {
    asked = t;
    return false;
  };
  std::vector<int32_t> list{0};
  drives.CloseDisks(list);
  EXPECT_EQ(asked, "Close \"img\"?");
  EXPECT_EQ(drives.Count(), 1);
}

// A mounted image disk listed after one of its own partitions: closing the
// disk takes the partition too, and the partition's number in the list must
// not then name some other drive.
TEST_F(DrivesTest, CloseDisksNeverDeletesADriveThatWasNotAsked) {
  drives.Add(Drive({dtVolume}, "other"));
  TDriveInfo img = Drive({dtPhysical, dtMounted}, "img");
  img.Drive = "/tmp/x.img";
  img.Volumes = {3};
  drives.Add(img);
  drives.Add(Drive({dtVolume}, "keep"));
  drives.Add(Drive({dtVolume, dtMounted}, "img-part"));
  // The registry keeps a separate list of physical drives, and this entry shares its path with the
  // image. Closing the image has to drop the entry as well, or the list would go on naming a disk
  // that is no longer open.
  TPhysicalDrive pd;
  pd.Drive = "/tmp/x.img";
  drives.FPhysicalDrives.push_back(pd);
  std::vector<int32_t> list{3, 1};
  drives.CloseDisks(list);
  // Once the image and its partition are gone, keep has moved from 2 to 1, a number that also
  // stands in the caller's list. Using that number again after the shift would delete keep.
  EXPECT_EQ(Captions(), (std::vector<std::string>{"other", "keep"}));
  EXPECT_TRUE(drives.FPhysicalDrives.empty());
}

// Add has to store a deep copy. Arrays are filled several levels down, for instance the grains
// inside a file inside a snapshot, and the caller's record is then changed at each of them. A
// nested array that was shared would show the change in the stored record.
TEST_F(DrivesTest, AddedRecordIsIndependentOfTheCallersNestedArrays) {
  TDriveInfo d = Drive({dtPhysical, dtRaid}, "r");
  d.Volumes = {1, 2};
  d.RaidInfo.Disks = {TRaidDisk{false, 1, 0, 0}};
  d.LVMInfo.Segments.resize(1);
  d.LVMInfo.Segments[0].Thin.Items.resize(2);
  d.VMInfo.Snapshots.resize(1);
  d.VMInfo.Snapshots[0].Files.resize(1);
  d.VMInfo.Snapshots[0].Files[0].Grains.resize(3);
  d.ParentClusters = {TParentClusterInfo{7, {1, 2}}};
  const int32_t n = drives.Add(d);

  d.Volumes.push_back(9);
  d.RaidInfo.Disks[0].DriveNumber = 9;
  d.LVMInfo.Segments[0].Thin.Items.clear();
  d.VMInfo.Snapshots[0].Files[0].Grains[0].FirstSector = 99;
  d.ParentClusters[0].Files.push_back(3);

  const TDriveInfo* c = drives.Get(n);
  EXPECT_EQ(c->Volumes, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(c->RaidInfo.Disks[0].DriveNumber, 1);
  EXPECT_EQ(c->LVMInfo.Segments[0].Thin.Items.size(), 2u);
  EXPECT_EQ(c->VMInfo.Snapshots[0].Files[0].Grains[0].FirstSector, 0);
  EXPECT_EQ(c->ParentClusters[0].Files, (std::vector<int64_t>{1, 2}));
  // Callers can rely on a stored record having a non-zero Id. The last test of the file checks
  // that no two records share one.
  EXPECT_NE(c->Id, 0u);
}

// CopyInfo takes the Default fields of the source as the working values of the copy. The source
// holds different values in both, FAT32 at sector 63 against NTFS at 2048, so the assertions show
// which side was used.
TEST_F(DrivesTest, CopyInfoStartsFromTheUserDefaults) {
  TDriveInfo s = Drive({dtVolume}, "v");
  s.Analysed = aiFull;
  s.FullAnalysed = aiPartial;
  s.FileSystem = fsFAT32;
  s.DefaultSystem = fsNTFS;
  s.FirstSector = 63;
  s.DefaultFirstSector = 2048;
  s.DefaultBytesPerSector = 512;
  s.DefaultSectorsCount = 1000000;
  s.DefaultSectorsPerCluster = 16;
  s.SubDrives = {4};
  s.Volumes = {5};
  s.ParentClusters = {TParentClusterInfo{1, {0}}};
  s.FileFirstClusters = {-8};
  TDriveInfo d;
  drives.CopyInfo(s, d);
  EXPECT_EQ(d.FileSystem, fsNTFS);
  EXPECT_EQ(d.FirstSector, 2048);
  EXPECT_EQ(d.BytesPerSector, 512);
  EXPECT_EQ(d.SectorsCount, 1000000);
  // The default cluster size has no general field to go to. It lands in the record of the default
  // file system, here NTFS, and not in that of the source's current one, FAT32.
  EXPECT_EQ(d.NTFSInfo.SectorsPerCluster, 16);
  EXPECT_EQ(d.Analysed, aiNone);
  EXPECT_EQ(d.FullAnalysed, aiNone);
  // What an analysis produced belongs to the source alone, so found partitions, indexes of files
  // and analysis states start empty in the copy. The volumes are part of the disk's layout and are
  // kept.
  EXPECT_TRUE(d.SubDrives.empty());
  EXPECT_TRUE(d.ParentClusters.empty());
  EXPECT_TRUE(d.FileFirstClusters.empty());
  EXPECT_EQ(d.Volumes, (std::vector<int32_t>{5}));
}

// A round trip: CopyInfo writes the cluster size and GetSectorsPerCluster reads it back as
// sectors. Ext4, for one, holds a block size in bytes, so 8 sectors of 512 are stored as 4096, and
// 4096 / 512 gives 8 again.
TEST_F(DrivesTest, CopyInfoPutsTheClusterSizeIntoTheDefaultSystemsRecord) {
  struct Case {
    TFileSystem fs;
    int64_t expected;  // in the reader's own unit
  };
  const std::vector<Case> cases = {
      {fsFAT16, 8}, {fsExFAT, 8}, {fsReFS, 8}, {fsExt4, 4096}, {fsXFS, 4096},
      {fsHFS, 4096}, {fsAPFS, 4096}, {fsUFS2, 4096}, {fsReiserFS, 4096},
  };
  for (const Case& c : cases) {
    TDriveInfo s;
    TDrives::ClearInfo(s);
    s.DefaultSystem = c.fs;
    s.DefaultBytesPerSector = 512;
    s.DefaultSectorsPerCluster = 8;
    TDriveInfo d;
    drives.CopyInfo(s, d);
    int32_t spc = 0;
    ASSERT_TRUE(drives.GetSectorsPerCluster(&d, spc)) << int(c.fs);
    EXPECT_EQ(spc, 8) << int(c.fs);
  }
}

TEST_F(DrivesTest, ClearInfoSetsTheRegistryDefaults) {
  TDriveInfo d;
  // The fields are first set to values other than the defaults, so the test fails if ClearInfo
  // leaves a field as it found it.
  d.Caption = "x";
  d.NTFSInfo.MFTRecordSize = 4096;
  d.aFreeSize = 5;
  d.CanBeAnalysed = false;
  TDrives::ClearInfo(d);
  EXPECT_EQ(d.Caption, "");
  EXPECT_EQ(d.NTFSInfo.MFTRecordSize, 1024);
  EXPECT_TRUE(d.NTFSInfo.CanBeTruncated);
  // Several defaults are not zero: the number of the last MFT record and the free size start at
  // -1, and the MFT record size at 1024. A zero-filled record is therefore no substitute for
  // ClearInfo.
  EXPECT_EQ(d.NTFSInfo.LastMFTNumber, -1);
  EXPECT_EQ(d.aFreeSize, -1);
  EXPECT_TRUE(d.CanBeAnalysed);
}

TEST_F(DrivesTest, ClearEmptiesTheListAndItsCounters) {
  drives.Add(Drive({dtVolume}));
  drives.UnallocatedCount = 3;
  drives.FNextLocalNumber = 4;
  drives.FAllPhysicalDrivesByVolume.resize(2);
  drives.Clear();
  EXPECT_EQ(drives.Count(), 0);
  EXPECT_EQ(drives.UnallocatedCount, 0);
  // Unlike the count of unallocated areas, this number survives Clear: it was 4 before and is 4
  // after.
  EXPECT_EQ(drives.FNextLocalNumber, 4);
  EXPECT_TRUE(drives.FAllPhysicalDrivesByVolume.empty());
}

TEST_F(DrivesTest, AddFiresOnAddedOnlyWhenAsked) {
  std::vector<int32_t> added;
  drives.OnAdded = [&](int32_t n) { added.push_back(n); };
  drives.Add(Drive({dtVolume}), true);
  drives.Add(Drive({dtVolume}), false);
  // The flag is left out here and nothing is reported, so silence is the default and a caller who
  // wants the callback has to ask for it.
  drives.Add(Drive({dtVolume}));
  EXPECT_EQ(added, (std::vector<int32_t>{0}));
}

// ---------------------------------------------------------------------------
// Predicates

TEST_F(DrivesTest, WrongNumbersGiveTheNegativeAnswer) {
  drives.Add(Drive({dtVolume, dtFound}));
  // With one drive in the list, -1 lies below the range, 1 is the first number past the end and
  // 1000 is far outside. The methods answer such numbers with a neutral value instead of failing.
  for (int32_t n : {-1, 1, 1000}) {
    EXPECT_TRUE(drives.IsWrongNumber(n));
    EXPECT_FALSE(drives.IsFound(n));
    EXPECT_FALSE(drives.IsPhysical(n));
    EXPECT_TRUE(drives.IsEmpty(n));
    EXPECT_EQ(drives.GetSize(n), 0);
    // The fallback is 512 and not 0, so a caller can divide by the result without checking the
    // number first.
    EXPECT_EQ(drives.GetBytesPerSector(n), 512);
    EXPECT_EQ(drives.GetDriveTypeCaption(n), "");
    EXPECT_EQ(drives.GetFoundSubDrivesCount(n), 1);
    EXPECT_TRUE(drives.GetDriveData(n, 0, 10).empty());
  }
  // The same question with a valid number gives true, so the negative answers above came from the
  // numbers and not from the drive.
  EXPECT_TRUE(drives.IsFound(0));
}

TEST_F(DrivesTest, KindPredicates) {
  struct Case {
    TDriveTypes types;
    bool isSub;
    bool really, raidPhysical, raidVolume;
  };
  // IsReally holds just for a plain disk or volume. Being a sub-drive is enough to lose it even
  // with no other kind set, as the third row shows. The last row shows that dtXRaid does not count
  // as dtRaid.
  const std::vector<Case> cases = {
      {{dtPhysical}, false, true, false, false},
      {{dtVolume}, false, true, false, false},
      {{dtVolume}, true, false, false, false},
      {{dtPhysical, dtRaid}, false, false, true, false},
      {{dtVolume, dtRaid}, false, false, false, true},
      {{dtVolume, dtFound}, false, false, false, false},
      {{dtVolume, dtMounted}, false, false, false, false},
      {{dtVolume, dtVirtual}, false, false, false, false},
      {{dtPhysical, dtXRaid}, false, false, false, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TDriveInfo d = Drive(cases[i].types);
    d.IsSubDrive = cases[i].isSub;
    drives.Add(d);
    const auto n = static_cast<int32_t>(i);
    EXPECT_EQ(drives.IsReally(n), cases[i].really) << i;
    EXPECT_EQ(drives.IsRaidPhysical(n), cases[i].raidPhysical) << i;
    EXPECT_EQ(drives.IsRaidVolume(n), cases[i].raidVolume) << i;
  }
}

TEST_F(DrivesTest, EmptyUntilSomethingWasFound) {
  drives.Add(Drive({dtVolume, dtFound}));
  // Knowing the file system does not make a drive non-empty; what counts is files.
  drives.Get(0)->FileSystem = fsNTFS;
  EXPECT_TRUE(drives.IsEmpty(0));
  // Files its reader holds back until their place is known count as found.
  bool waiting = true;
  // The callback reads waiting by reference, so changing the variable changes the answer without
  // installing the callback again. The answer goes back to empty as soon as nothing is waiting,
  // until a real file is added.
  drives.Readers[fsNTFS].HoldsWaitingFiles = [&](const TDriveInfo&) { return waiting; };
  EXPECT_FALSE(drives.IsEmpty(0));
  waiting = false;
  EXPECT_TRUE(drives.IsEmpty(0));
  AddFile(0, FC_ROOT, "a", 3);
  EXPECT_FALSE(drives.IsEmpty(0));
}

TEST_F(DrivesTest, ViewGroups) {
  struct Case {
    TDriveTypes types;
    TReceivedType received;
    int32_t group;
  };
  // The order of precedence shows in the rows with two kinds. A RAID volume that is also mounted
  // goes to group 2 and not to 8. A plain volume known only from the MBR goes to 6, while one the
  // system knows as well stays in 4.
  const std::vector<Case> cases = {
      {{dtPhysical, dtRaid}, rtUnknown, 1},
      {{dtVolume, dtRaid, dtMounted}, rtUnknown, 2},
      {{dtVolume, dtFound}, rtByMBR, 6},
      {{dtVolume, dtMounted}, rtUnknown, 8},
      {{dtPhysical}, rtBySystem, 7},
      {{dtVolume, dtRemovable}, rtBySystem, 5},
      {{dtVolume}, rtBySystem, 4},
      {{dtVolume}, rtBySystemAndMBR, 4},
      {{dtVolume}, rtByMBR, 6},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TDriveInfo d = Drive(cases[i].types);
    d.ReceivedType = cases[i].received;
    drives.Add(d);
    EXPECT_EQ(drives.GetViewGroup(static_cast<int32_t>(i)), cases[i].group) << i;
  }
  // A wrong number gets the group of an ordinary volume, so the caller always has a group to show.
  EXPECT_EQ(drives.GetViewGroup(-1), 4);
}

TEST_F(DrivesTest, SectorsToRead) {
  struct Case {
    int64_t start, count;
    int32_t bps;
    int64_t first, sectors;
    int32_t offset;
  };
  // First row: byte 1000 lies in sector 1, 488 bytes in, and 488 + 100 = 588 bytes need two
  // sectors of 512. The last row crosses a border with just two bytes: 4095 + 2 = 4097, one more
  // than a sector of 4096 holds. A count of zero needs no sectors.
  const std::vector<Case> cases = {
      {1000, 100, 512, 1, 2, 488},
      {1024, 512, 512, 2, 1, 0},
      {0, 0, 512, 0, 0, 0},
      {4095, 2, 4096, 0, 2, 4095},
  };
  for (const Case& c : cases) {
    int64_t first = -1, sectors = -1;
    int32_t offset = -1;
    TDrives::GetSectorsToRead(c.start, c.count, c.bps, first, sectors, offset);
    EXPECT_EQ(first, c.first) << c.start;
    EXPECT_EQ(sectors, c.sectors) << c.start;
    EXPECT_EQ(offset, c.offset) << c.start;
  }
  // The outputs start at 7 so that an untouched value can be told from a computed one. With a
  // sector size of 0 the first sector keeps its 7.
  int64_t first = 7, sectors = 7;
  int32_t offset = 7;
  TDrives::GetSectorsToRead(10, 10, 0, first, sectors, offset);  // no division by zero
  EXPECT_EQ(first, 7);
}

TEST_F(DrivesTest, FileSystemNamesAndKinds) {
  EXPECT_EQ(TDrives::GetSystemNameBySystem(fsHFS), "HFS+");
  EXPECT_EQ(TDrives::GetSystemNameBySystem(fsHikvisionFS), "HikvisionFS");
  EXPECT_EQ(TDrives::GetSystemNameBySystem(fsUnknown, false), "");
  EXPECT_EQ(TDrives::GetSystemNameBySystem(fsUnknown, true), "Unknown");
  for (int f = fsUnknown; f <= fsHikvisionFS; ++f) {
    const auto fs = static_cast<TFileSystem>(f);
    // Only these four have neither clusters nor blocks. fsUnknown is not among them, so
    // HaveClustersOrBlocks is expected to be true for it. The loop relies on the enum running
    // without gaps from fsUnknown to fsHikvisionFS.
    const bool none = fs == fsBtrfs || fs == fsZFS || fs == fsVMFS || fs == fsHikvisionFS;
    EXPECT_EQ(TDrives::HaveClustersOrBlocks(fs), !none) << f;
    EXPECT_FALSE(TDrives::HaveClusters(fs) && TDrives::HaveBlocks(fs)) << f;
  }
  // Attributes are independent of clusters: Btrfs has attributes without clusters or blocks, and
  // Ext4 is the other way round.
  EXPECT_TRUE(TDrives::FilesHaveAttributes(fsBtrfs));
  EXPECT_FALSE(TDrives::FilesHaveAttributes(fsExt4));
}

// The names the system's probe and mount table give, and the MBR types,
// as the facts table maps them.
TEST_F(DrivesTest, SystemAndPartitionTypeNames) {
  // For vfat the version decides the FAT width, so without it the answer is fsUnknown and not a
  // guess. Case and surrounding spaces do not matter. A ufs without a version counts as UFS1,
  // while a bare ext matches nothing.
  const struct {
    const char* type;
    const char* version;
    TFileSystem want;
  } names[] = {
      {"vfat", "FAT32", fsFAT32},   {"vfat", "FAT16", fsFAT16},     {"msdos", "FAT12", fsFAT12},
      {"vfat", "", fsUnknown},      {" VFAT ", " fat32", fsFAT32},  {"exfat", "1.0", fsExFAT},
      {"ntfs", "", fsNTFS},         {"ntfs3", "", fsNTFS},          {"refs", "", fsReFS},
      {"apfs", "", fsAPFS},         {"hfsplus", "", fsHFS},         {"hfs", "", fsHFS},
      {"ext2", "1.0", fsExt2},      {"ext3", "1.0", fsExt3},        {"ext4", "1.0", fsExt4},
      {"xfs", "", fsXFS},           {"btrfs", "", fsBtrfs},         {"reiserfs", "3.6", fsReiserFS},
      {"zfs_member", "5000", fsZFS}, {"zfs", "", fsZFS},            {"ufs", "2", fsUFS2},
      {"ufs", "1", fsUFS1},         {"ufs", "", fsUFS1},            {"vmfs", "", fsVMFS},
      {"swap", "1", fsUnknown},     {"", "", fsUnknown},            {"ext", "", fsUnknown},
  };
  for (const auto& c : names)
    EXPECT_EQ(FileSystemOfSystemType(c.type, c.version), c.want) << c.type << ":" << c.version;
  // One MBR type can stand for several file systems. 0x83 is shared by the Linux ones and so gives
  // fsUnknown, while 0x07 gives fsNTFS although exFAT uses it too.
  const struct {
    uint8_t type;
    TFileSystem want;
  } mbr[] = {{0x01, fsFAT12}, {0x11, fsFAT12}, {0x06, fsFAT16}, {0x0E, fsFAT16}, {0x1E, fsFAT16},
             {0x0B, fsFAT32}, {0x0C, fsFAT32}, {0x1C, fsFAT32}, {0x07, fsNTFS},  {0x83, fsUnknown},
             {0x00, fsUnknown}, {0xEE, fsUnknown}};
  for (const auto& c : mbr) EXPECT_EQ(FileSystemOfMBRType(c.type), c.want) << int(c.type);
}

TEST_F(DrivesTest, SectorsPerClusterIsFalseWhereThereIsNone) {
  struct Case {
    TFileSystem fs;
    TDriveTypes types;
    bool ok;
  };
  // What counts is the file system and not the kind of drive: an LVM volume fails with fsUnknown
  // and succeeds with NTFS.
  const std::vector<Case> cases = {
      {fsUnknown, {dtVolume}, false}, {fsUnknown, {dtLVM}, false}, {fsBtrfs, {dtVolume}, false},
      {fsNTFS, {dtLVM}, true},        {fsExt4, {dtVolume}, true},
  };
  for (const Case& c : cases) {
    TDriveInfo d = Drive(c.types);
    d.FileSystem = c.fs;
    // Both sizes are set in every record whatever its file system. NTFS gives its 8 directly and
    // Ext4 gives 4096 / 512 = 8, while the unknown and Btrfs rows must not pick up either value.
    d.NTFSInfo.SectorsPerCluster = 8;
    d.ExtXInfo.BlockSize = 4096;
    d.BytesPerSector = 512;
    int32_t spc = 0;
    EXPECT_EQ(drives.GetSectorsPerCluster(&d, spc), c.ok) << int(c.fs);
    if (c.ok) {
      EXPECT_EQ(spc, 8);
    }
  }
}

// Same tells whether two records describe one drive, whatever they are called. An ordinary volume
// is compared by where it lies, and a RAID set by its default layout, so a different Drive text
// does not matter for a set.
TEST_F(DrivesTest, SameDrive) {
  TDriveInfo a = Drive({dtVolume}, "one");
  a.Drive = "2";
  a.FirstSector = 2048;
  a.SectorsCount = 100;
  TDriveInfo b = a;
  b.Caption = "two";
  EXPECT_TRUE(drives.Same(a, b));
  b.FirstSector = 63;
  EXPECT_FALSE(drives.Same(a, b));
  TDriveInfo r1 = Drive({dtPhysical, dtRaid}, "r1");
  r1.DefaultRaidInfo.RaidType = rt5;
  r1.DefaultRaidInfo.Disks = {TRaidDisk{false, 1, 0, 10}};
  TDriveInfo r2 = r1;
  r2.Caption = "other";
  r2.Drive = "x";
  EXPECT_TRUE(drives.Same(r1, r2));
  EXPECT_FALSE(drives.Same(r1, a));
  // A volume of the set is read through the same layout, yet is another
  // drive: by its kind, and by its place.
  TDriveInfo v = r1;
  v.DriveTypes = {dtVolume, dtRaid};
  EXPECT_FALSE(drives.Same(r1, v));
  // The kind is put back first, so that the changed first sector is the only difference left to
  // find.
  v.DriveTypes = r1.DriveTypes;
  v.FirstSector = 2048;
  EXPECT_FALSE(drives.Same(r1, v));
  r2.DefaultRaidInfo.RaidType = rt0;
  EXPECT_FALSE(drives.Same(r1, r2));
}

TEST_F(DrivesTest, DefaultInfoStoredAndCleared) {
  TDriveInfo d = Drive({dtVolume});
  d.FileSystem = fsExFAT;
  d.FirstSector = 8;
  d.BytesPerSector = 4096;
  d.SectorsCount = 99;
  // The default cluster size is set beforehand and not read from the exFAT record. SetDefaultInfo
  // has to leave this 64 alone while it fills the other defaults from the current values.
  d.DefaultSectorsPerCluster = 64;
  d.RaidInfo.Disks = {TRaidDisk{false, 3, 0, 0}};
  TDrives::SetDefaultInfo(d);
  EXPECT_EQ(d.DefaultSystem, fsExFAT);
  EXPECT_EQ(d.DefaultFirstSector, 8);
  EXPECT_EQ(d.DefaultBytesPerSector, 4096);
  EXPECT_EQ(d.DefaultSectorsCount, 99);
  EXPECT_EQ(d.DefaultSectorsPerCluster, 64);
  // The current layout is changed after the defaults were stored. The default still names member
  // 3, so the list of disks was copied and not shared.
  d.RaidInfo.Disks[0].DriveNumber = 5;
  EXPECT_EQ(d.DefaultRaidInfo.Disks[0].DriveNumber, 3);
  TDrives::ResetDefaultInfo(d);
  EXPECT_EQ(d.DefaultSystem, fsUnknown);
  EXPECT_EQ(d.DefaultSectorsPerCluster, 0);
  // ResetDefaultInfo clears the file system and cluster size but keeps the stored RAID layout.
  EXPECT_EQ(d.DefaultRaidInfo.Disks.size(), 1u);
}

// ---------------------------------------------------------------------------
// Captions and queries

TEST_F(DrivesTest, SubDriveCaptionsNumberEachKindOnItsOwn) {
  TDriveInfo p = Drive({dtPhysical}, "disk");
  p.SubDrives = {1, 2, 3, 4, 5, 6, 7};
  drives.Add(p);
  // The drives get the numbers 1 to 7 in this order. NTFS stands at 1, 3 and 5 and is numbered 0
  // to 2, the only FAT partition gets no number, and the one with an unknown file system keeps its
  // old caption.
  for (TFileSystem fs : {fsNTFS, fsFAT32, fsNTFS, fsUnknown, fsNTFS, fsAPFS, fsAPFS}) {
    TDriveInfo s = Drive({dtVolume, dtFound}, "old");
    s.FileSystem = fs;
    drives.Add(s);
  }
  drives.Get(3)->VolumeName = "DATA";
  std::vector<std::pair<int32_t, std::string>> told;
  drives.OnCaptionChanged = [&](int32_t n, const std::string& c) { told.emplace_back(n, c); };
  drives.UpdateSubDrivesCaptions(0);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"disk", "NTFS partition 0", "FAT partition",
                                                  "NTFS partition 1 (DATA)", "old",
                                                  "NTFS partition 2",
                                                  // named by the APFS reader's slot
                                                  FormatLanguageText(LanguageText(e_Drives, 39), 0),
                                                  FormatLanguageText(LanguageText(e_Drives, 39), 1)}));
  // The volume name goes into the caption but not into the drive letter, which holds just the part
  // before the brackets.
  EXPECT_EQ(drives.Get(3)->DriveLetter, "NTFS partition 1");
  EXPECT_EQ(drives.Get(4)->DriveLetter, "");
  // Seven sub-drives less the unknown one, whose caption did not change, so no callback came for
  // it.
  EXPECT_EQ(told.size(), 6u);
}

TEST_F(DrivesTest, DriveTypeCaptions) {
  struct Case {
    TDriveTypes types;
    TRaidType raid;
    std::string drive;
    std::string text;
  };
  // Where a drive has several kinds, the rows fix which one names it: virtual comes before
  // removable, and removable before mounted. A RAID volume with a Drive text gets the text of its
  // own, and without one it is named by its RAID type.
  const std::vector<Case> cases = {
      {{dtPhysical, dtRaid}, rtJbod, "", LanguageText(e_Raid, 5)},
      {{dtPhysical, dtRaid}, rt5, "", LanguageText(e_Raid, 2)},
      {{dtPhysical, dtRemovable}, rtAuto, "", LanguageText(e_Drives, 10)},
      {{dtPhysical, dtMounted}, rtAuto, "", LanguageText(e_Drives, 11)},
      {{dtPhysical}, rtAuto, "", LanguageText(e_Drives, 9)},
      {{dtLVM}, rtAuto, "", LanguageText(e_Drives, 12)},
      {{dtVolume, dtRaid}, rtAuto, "A", LanguageText(e_Drives, 5)},
      {{dtVolume, dtRaid}, rtJbod, "", LanguageText(e_Raid, 7)},
      {{dtVolume, dtRaid}, rt1, "", LanguageText(e_Raid, 4)},
      {{dtVolume, dtVirtual, dtRemovable}, rtAuto, "", LanguageText(e_Drives, 13)},
      {{dtVolume, dtRemovable, dtMounted}, rtAuto, "", LanguageText(e_Drives, 7)},
      {{dtVolume, dtMounted}, rtAuto, "", LanguageText(e_Drives, 8)},
      {{dtVolume}, rtAuto, "C", LanguageText(e_Drives, 6)},
  };
  for (const Case& c : cases) {
    TDriveInfo d = Drive(c.types);
    d.RaidInfo.RaidType = c.raid;
    d.Drive = c.drive;
    EXPECT_EQ(drives.GetDriveTypeCaption(&d), c.text) << c.text;
    // Two missing texts would compare equal on the line above, so an empty expected text is ruled
    // out here.
    EXPECT_FALSE(c.text.empty());
  }
}

TEST_F(DrivesTest, PartitionTypeCaptions) {
  struct Case {
    TPartitionTypes flags;
    std::string text;
  };
  // A flag without a text, such as ptReserved, adds nothing, not even a comma. ptLdmData replaces
  // the primary flag, so the third row reads "Dynamic" alone.
  const std::vector<Case> cases = {
      {{ptBoot, ptPrimary}, "Boot, Primary"},
      {{ptReserved}, ""},
      {{ptLdmData, ptPrimary}, "Dynamic"},
      {{ptLogical, ptEFI, ptRecovery}, "Logical, EFI system, Recovery"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TDriveInfo d = Drive({dtVolume});
    d.PartitionType = cases[i].flags;
    drives.Add(d);
    EXPECT_EQ(drives.GetPartitionTypeCaption(static_cast<int32_t>(i)), cases[i].text);
  }
}

TEST_F(DrivesTest, LanguageTextsReplaceTheEnglishWording) {
  // e_Drives is global, so the changed text is put back before the test ends. The change takes
  // effect at once, which shows that captions are built from the table on each call and not
  // stored.
  const std::string saved = e_Drives[34];
  e_Drives[34] = "Primaire";
  TDriveInfo d = Drive({dtVolume});
  d.PartitionType = {ptBoot, ptPrimary};
  drives.Add(d);
  EXPECT_EQ(drives.GetPartitionTypeCaption(0), "Boot, Primaire");
  e_Drives[34] = saved;
  // A language file's text whose conversions do not fit stays as it is.
  EXPECT_EQ(FormatLanguageText("%s partition %d", "NTFS", 2), "NTFS partition 2");
  // The conversions have to match the arguments in kind, order and number. Here a number would go
  // to %s, and in the next line there is one %s too many, so both texts come back unchanged
  // instead of being half filled.
  EXPECT_EQ(FormatLanguageText("%d partition %s", "NTFS", 2), "%d partition %s");
  EXPECT_EQ(FormatLanguageText("%s %s %d", "NTFS", 2), "%s %s %d");
  EXPECT_EQ(FormatLanguageText("%s at 5%%", "x"), "x at 5%");
  EXPECT_EQ(FormatThousands(-1234567), "-1,234,567");
}

// Drives 1 and 2 are alike except that the disk lists only drive 1 among its volumes. Drive 1
// therefore takes the disk's 4096, and drive 2 falls back to 512. A RAID set uses the size in its
// layout, 2048, and a disk with no size set also gets 512.
TEST_F(DrivesTest, BytesPerSectorFallsBackToTheDiskOfAFoundPartition) {
  TDriveInfo disk = Drive({dtPhysical});
  disk.BytesPerSector = 4096;
  disk.Volumes = {1};
  drives.Add(disk);
  drives.Add(Drive({dtVolume, dtFound}));
  drives.Add(Drive({dtVolume, dtFound}));
  TDriveInfo raid = Drive({dtPhysical, dtRaid});
  raid.RaidInfo.BytesPerSector = 2048;
  drives.Add(raid);
  drives.Add(Drive({dtPhysical}));
  EXPECT_EQ(drives.GetBytesPerSector(1), 4096);
  EXPECT_EQ(drives.GetBytesPerSector(2), 512);
  EXPECT_EQ(drives.GetBytesPerSector(3), 2048);
  EXPECT_EQ(drives.GetBytesPerSector(4), 512);
}

TEST_F(DrivesTest, DriveDataTakesTheCoveringSectorsAndZerosPastTheEnd) {
  const std::string dir = testkit::TempDir("drivedata");
  std::vector<uint8_t> image(512 * 8);
  // i * 7 cut to a byte repeats every 256 bytes, which would make all sectors alike. Adding the
  // sector number makes each of the eight different, so data read from the wrong sector is
  // noticed.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 512);
  testkit::WriteFile(dir + "/d.img", image.data(), image.size());
  TDriveInfo d = Drive({dtVolume, dtMounted});
  d.Drive = dir + "/d.img";
  // The drive starts at byte 2 * 512 = 1024 of the image and is 4 * 512 = 2048 bytes long; the
  // check below uses both numbers.
  d.FirstSector = 2;
  d.SectorsCount = 4;  // sectors 2..5 of the image
  d.BytesPerSector = 512;
  drives.Add(d);
  struct Case {
    int64_t start, size;
    size_t expectSize;
  };
  // A read may run past the end but not start there. From 2000, 48 bytes are data and the other
  // 152 are zeros, although the image itself goes on with other bytes. From 2048, from a negative
  // start or with size 0 the result is empty.
  const std::vector<Case> cases = {{1000, 100, 100}, {0, 2048, 2048}, {2000, 200, 200},
                                   {2048, 10, 0},    {-1, 10, 0},     {10, 0, 0}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> got = drives.GetDriveData(0, c.start, c.size);
    ASSERT_EQ(got.size(), c.expectSize) << c.start;
    for (size_t i = 0; i < got.size(); ++i) {
      const int64_t pos = c.start + static_cast<int64_t>(i);
      const uint8_t want = pos < 2048 ? image[static_cast<size_t>(1024 + pos)] : 0;
      ASSERT_EQ(got[i], want) << c.start << "+" << i;
    }
  }
}

TEST_F(DrivesTest, ParentsVolumesAndCloseRules) {
  TDriveInfo img = Drive({dtPhysical, dtMounted}, "img");
  img.Volumes = {1};
  img.SubDrives = {2};
  drives.Add(img);
  drives.Add(Drive({dtVolume, dtMounted}, "img-part"));
  drives.Add(Drive({dtVolume, dtFound}, "found"));
  drives.Add(Drive({dtVolume, dtMounted}, "lone image"));
  drives.Add(Drive({dtVolume}, "system volume"));
  drives.Add(Drive({dtPhysical, dtRaid}, "raid disk"));
  drives.Add(Drive({dtVolume, dtLVM}, "lvm"));
  EXPECT_EQ(drives.GetParentPhysicalDrives(1), (std::vector<int32_t>{0}));
  EXPECT_EQ(drives.GetParentPhysicalDrives(drives.Get(1)), (PDrivesInfo{drives.Get(0)}));
  EXPECT_EQ(drives.GetParentDriveForSubDrive(2), 0);
  // Drive 1 does belong to the image, but as a volume. This query looks through the sub-drives
  // only and so finds no parent.
  EXPECT_EQ(drives.GetParentDriveForSubDrive(1), -1);
  // The flag adds the found partitions after the disk's own volumes.
  EXPECT_EQ(drives.GetPhysicalDriveVolumes(0, true), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(drives.GetPhysicalDriveVolumes(0, false), (std::vector<int32_t>{1}));
  EXPECT_TRUE(drives.GetPhysicalDriveVolumes(1, true).empty());
  // Both lists are indexed by drive number. The partition of the image cannot be closed by itself,
  // while the same kind of volume without a parent disk can. A search for partitions is possible
  // on the disks, the RAID disk and the image's partition, but not on the lone image or on a found
  // partition.
  const std::vector<bool> close = {true, false, true, true, false, true, false};
  const std::vector<bool> find = {true, true, false, false, false, true, false};
  for (int32_t i = 0; i < drives.Count(); ++i) {
    EXPECT_EQ(drives.CanCloseDisk(i), close[static_cast<size_t>(i)]) << drives.Get(i)->Caption;
    EXPECT_EQ(drives.CanFindPartitions(i), find[static_cast<size_t>(i)]) << drives.Get(i)->Caption;
  }
}

TEST_F(DrivesTest, FoundSubDrivesCount) {
  TDriveInfo p = Drive({dtPhysical});
  p.SubDrives = {1, 2, 3};
  drives.Add(p);
  drives.Add(Drive({dtVolume, dtFound}));
  TDriveInfo apfs = Drive({dtVolume, dtFound});
  apfs.FileSystem = fsAPFS;
  apfs.APFSInfo.Volumes.resize(3);
  drives.Add(apfs);
  drives.Add(Drive({dtVolume, dtFound}));
  AddFile(2, FC_ROOT, "a", 1);
  AddFile(3, FC_ROOT, "b", 1);
  AnalyseSettings.FullAnalyse = true;
  // The APFS container counts as its 3 volumes and drive 3 as 1, and drive 1 has no files and is
  // left out, so 3 + 0 + 1 = 4.
  EXPECT_EQ(drives.GetFoundSubDrivesCount(0), 4);  // the empty one does not count
  EXPECT_EQ(drives.GetFoundSubDrivesCount(1), 1);
  EXPECT_EQ(drives.GetFoundSubDrivesCount(2), 3);
  AnalyseSettings.FullAnalyse = false;
  // Without the full analysis the result is 3, one for each sub-drive, the empty one included.
  EXPECT_EQ(drives.GetFoundSubDrivesCount(0), 3);
  EXPECT_EQ(drives.GetFoundSubDrivesCount(1), 1);
}

TEST_F(DrivesTest, MountPaths) {
  TDriveInfo e = Drive({dtVolume});
  e.FileSystem = fsExt4;
  // A path of blanks alone counts as no path.
  e.ExtXInfo.LastMountPath = "  ";
  EXPECT_EQ(TDrives::GetMountPath(&e), "");
  e.ExtXInfo.LastMountPath = "/home";
  EXPECT_EQ(TDrives::GetMountPath(&e), "/home");
  TDriveInfo z = Drive({dtVolume});
  z.FileSystem = fsZFS;
  // The pool's Guid says which device this record is. It matches the second child, 42, so that
  // child's path is returned and not the mirror's or the first child's. A device without children
  // gives its own path.
  z.ZFSInfo.Pool.Guid = 42;
  auto vdev = [](uint64_t guid, const char* path, TZFSVdevChildren children) {
    TZFSVdev v;
    v.Guid = guid;
    v.Path = path;
    v.Children = std::move(children);
    return v;
  };
  auto child = [](uint64_t guid, const char* path) {
    TZFSVdevChild c;
    c.Guid = guid;
    c.Path = path;
    return c;
  };
  z.ZFSInfo.Pool.Vdevs = {vdev(1, "/dev/mirror", {child(41, "/dev/a"), child(42, "/dev/b")})};
  EXPECT_EQ(TDrives::GetMountPath(&z), "/dev/b");
  z.ZFSInfo.Pool.Vdevs = {vdev(1, "/dev/single", {})};
  EXPECT_EQ(TDrives::GetMountPath(&z), "/dev/single");
  TDriveInfo l = Drive({dtVolume, dtLVM});
  l.LVMInfo.Path = "/dev/vg/lv";
  EXPECT_EQ(TDrives::GetMountPath(&l), "/dev/vg/lv");
}

TEST_F(DrivesTest, NumberByPathWithADriveLetter) {
  TDriveInfo c = Drive({dtVolume});
  c.DriveLetter = "C";
  drives.Add(c);
  TDriveInfo e = Drive({dtVolume});
  e.DriveLetter = "E";
  drives.Add(e);
  // Only the letter before the colon is used, in either case, and the result is the drive's number
  // in the list. A path that names no listed letter, or an empty one, gives -1.
  EXPECT_EQ(drives.GetNumberByPath("e:\\photos\\a.jpg"), 1);
  EXPECT_EQ(drives.GetNumberByPath("C:"), 0);
  EXPECT_EQ(drives.GetNumberByPath("q:\\x"), -1);
  EXPECT_EQ(drives.GetNumberByPath(""), -1);
}

TEST_F(DrivesTest, RaidLayoutIsShownAndEditableButForRaidZ) {
  TDriveInfo r = Drive({dtPhysical, dtRaid});
  bool canEdit = false;
  EXPECT_TRUE(TDrives::HasRaidInfo(&r, canEdit));
  EXPECT_TRUE(canEdit);
  r.RaidInfo.Manufacturer = rmZFS;
  EXPECT_TRUE(TDrives::HasRaidInfo(&r, canEdit));
  EXPECT_FALSE(canEdit);
  TDriveInfo v = Drive({dtVolume});
  // canEdit is set to true first to show that it is written only when there is a layout to report.
  // For a plain volume the call returns false and leaves the value as it was.
  canEdit = true;
  EXPECT_FALSE(TDrives::HasRaidInfo(&v, canEdit));
  EXPECT_TRUE(canEdit);
}

TEST_F(DrivesTest, SizeNeverWraps) {
  TDriveInfo d = Drive({dtVolume});
  d.BytesPerSector = 4096;
  // Multiplied by 4096 this is about 41 times what an int64_t can hold. GetSize gives 0 for such a
  // record instead of a wrapped and perhaps negative size.
  d.SectorsCount = INT64_MAX / 100;
  EXPECT_EQ(drives.GetSize(&d), 0);
  d.SectorsCount = 1000;
  EXPECT_EQ(drives.GetSize(&d), 4096000);
}

}  // namespace

namespace {

// Readers hold a PDriveInfo across whole analyses while the partition search
// adds drives; the record must not move (AddressSanitizer catches a stale
// pointer in the sanitizer build).
TEST_F(DrivesTest, ARecordStaysValidWhileAThousandDrivesAreAdded) {
  TDriveInfo first = Drive({dtPhysical}, "held");
  first.Volumes = {1, 2, 3};
  first.RaidInfo.Disks.resize(4);
  drives.Add(first);
  // The list holds pointers to its records. When it grows only the pointers are moved, so held
  // stays good as long as the record itself is not deleted.
  PDriveInfo held = drives.Get(0);
  const uint64_t id = held->Id;
  for (int i = 0; i < 1000; ++i) {
    TDriveInfo d = Drive({dtVolume, dtFound}, "found " + std::to_string(i));
    // The nested arrays vary from 0 to 6 entries, so the records added differ in how much memory
    // they need.
    d.ParentClusters.resize(static_cast<size_t>(i % 7));
    // The held disk is number 0, so the drive added in round i has to be i + 1. Any other result
    // would mean that the list changed in some other way.
    ASSERT_EQ(drives.Add(d, false), i + 1);
    held->SectorsCount += 1;  // written through the held pointer meanwhile
  }
  EXPECT_EQ(held, drives.Get(0));
  EXPECT_EQ(held->Caption, "held");
  EXPECT_EQ(held->Volumes, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(held->RaidInfo.Disks.size(), 4u);
  EXPECT_EQ(held->SectorsCount, 1000);
  EXPECT_EQ(held->Id, id);
  // Every record has its own identity for the caches.
  std::vector<uint64_t> ids;
  for (const auto& d : drives.List) ids.push_back(d->Id);
  std::sort(ids.begin(), ids.end());
  // std::unique finds only neighbouring duplicates, hence the sort before it. If it returns the
  // end, no Id occurred twice.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  // Deleting another drive leaves the held one where it is.
  drives.Delete(500);
  EXPECT_EQ(held, drives.Get(0));
  EXPECT_EQ(held->Caption, "held");
}

}  // namespace

}  // namespace qmt_drives_test
