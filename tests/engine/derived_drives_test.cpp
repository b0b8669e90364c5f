// Drives made from listed drives: sub-drives, virtual partitions, volumes of
// composites, RAID disk names, and the check made before mounting an image.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uLanguage.h"
#include "raid/e_uRaid.h"
#include "tests/support/testkit.h"

namespace qmt_derived_drives_test {

namespace {

// Derived drives are made in an in-memory list, and the new record's fields and the parent's lists
// are compared with the expected values. Tests that need a list build their own TRegistry, so
// drive numbers and caption counters never carry over from one test to another. Add enters the
// parent records and returns the number by which later calls name them; a number that is not in
// the list must give -1.
struct TRegistry {
  // Must stay the first member: the two references below are bound from it, and members are
  // initialised in order of declaration.
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TRegistry() {
  }
  ~TRegistry() {
  }
  int32_t Add(const std::string& drive, TDriveTypes types, int64_t first, int64_t count) {
    TDriveInfo d;
    d.Drive = drive;
    d.DriveTypes = types;
    d.FirstSector = first;
    d.SectorsCount = count;
    // Counts passed in are 512-byte sectors, so 100000 means 51,200,000 bytes.
    d.BytesPerSector = 512;
    return drives.Add(d);
  }
};

TEST(DerivedDrives, SubDrivesCopyTheParentsPlaceAndCountTheirCaptions) {
  TRegistry r;
  const int32_t disk = r.Add("7", {dtPhysical, dtRemovable}, 0, 100000);
  for (int i = 0; i < 3; ++i) {
    const int32_t s = r.drives.AddSubdrive(disk, 42);
    // Fatal on failure, because the record fetched with this number is dereferenced next.
    ASSERT_GE(s, 0);
    const TDriveInfo* d = r.drives.Get(s);
    // Numbering starts at 0, so the three captions carry 0, 1 and 2.
    EXPECT_EQ(d->Caption, FormatLanguageText(LanguageText(e_Drives, 20), i));
    EXPECT_TRUE(d->IsSubDrive);
    // The parent's dtPhysical gives way to dtVolume, while dtRemovable is carried over.
    EXPECT_TRUE(d->DriveTypes.Has(dtVolume));
    EXPECT_TRUE(d->DriveTypes.Has(dtRemovable));
    EXPECT_FALSE(d->DriveTypes.Has(dtPhysical));
    EXPECT_EQ(d->DriveIcon, 42);
    EXPECT_EQ(d->SectorsCount, 100000);
    EXPECT_EQ(d->FullAnalysed, aiPartial);
    EXPECT_EQ(r.drives.Get(disk)->SubDrives.back(), s);
  }
  // The list holds four drives here, the disk and its three sub-drives, so 99 names none.
  EXPECT_EQ(r.drives.AddSubdrive(99, 0), -1);
}

TEST(DerivedDrives, VirtualPartitionsJoinOnlyADisksVolumes) {
  TRegistry r;
  const int32_t disk = r.Add("3", {dtPhysical}, 0, 100000);
  const int32_t vol = r.Add("C", {dtVolume}, 2048, 50000);
  const int32_t a = r.drives.CreateVirtual(disk, 100, 5000);
  const int32_t b = r.drives.CreateVirtual(vol, 10, 500);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(r.drives.Get(disk)->Volumes, std::vector<int32_t>{a});
  // The partition made on a volume does exist as b, but its parent does not list it.
  EXPECT_TRUE(r.drives.Get(vol)->Volumes.empty());
  const TDriveInfo* v = r.drives.Get(a);
  EXPECT_TRUE(v->DriveTypes.Has(dtVirtual));
  EXPECT_TRUE(v->DriveTypes.Has(dtVolume));
  EXPECT_FALSE(v->DriveTypes.Has(dtPhysical));
  EXPECT_EQ(v->FirstSector, 100);
  EXPECT_EQ(v->SectorsCount, 5000);
  EXPECT_EQ(v->Caption, FormatLanguageText(LanguageText(e_Drives, 19), 0));
  // The caption number counts across the list, not per parent: b is the first partition on vol and
  // still gets 1.
  EXPECT_EQ(r.drives.Get(b)->Caption, FormatLanguageText(LanguageText(e_Drives, 19), 1));
  EXPECT_EQ(r.drives.CreateVirtual(77, 0, 10), -1);
  // A valid parent is not enough; a length of zero sectors is refused too.
  EXPECT_EQ(r.drives.CreateVirtual(disk, 0, 0), -1);
}

TEST(DerivedDrives, AppendVolumeNameKeepsACaptionThatHoldsTheName) {
  // The name counts as present wherever it stands in the caption, so "Disk (PHOTOS)" gets no
  // second bracket.
  const struct {
    std::string caption, name, want;
  } cases[] = {
      {"Virtual partition 0", "PHOTOS", "Virtual partition 0 (PHOTOS)"},
      {"Disk (PHOTOS)", "PHOTOS", "Disk (PHOTOS)"},
      {"PHOTOS", "PHOTOS", "PHOTOS"},
  };
  for (const auto& c : cases) {
    // A copy is needed because the call edits its argument in place and the table is const.
    std::string caption = c.caption;
    TDrives::AppendVolumeName(caption, c.name);
    EXPECT_EQ(caption, c.want);
  }
}

TEST(DerivedDrives, RaidDiskNamesAreMadeUnique) {
  TRegistry r;
  TRaidInfo named;
  named.Name = "Array";
  named.RaidType = rt5;
  named.BytesPerSector = 512;
  named.Size = 1 << 20;
  const int32_t first = r.drives.CreateRaidPhysical(TRaid::GetRaidPhysical(named), false);
  const int32_t second = r.drives.CreateRaidPhysical(TRaid::GetRaidPhysical(named), false);
  const int32_t third = r.drives.CreateRaidPhysical(TRaid::GetRaidPhysical(named), false);
  ASSERT_GE(third, 0);
  EXPECT_EQ(r.drives.Get(first)->Drive, "Array");
  // The first disk keeps the bare name, so the suffix starts at 2.
  EXPECT_EQ(r.drives.Get(second)->Drive, "Array 2");
  EXPECT_EQ(r.drives.Get(third)->Drive, "Array 3");

}

// A set without a name is called by its level, never by a counter that reads
// as one ("RAID 0" for the first RAID 5 found); a second set of one level is
// numbered so that it does not read as another level.
TEST(DerivedDrives, UnnamedRaidDisksAreCaptionedByTheirLevel) {
  TRegistry r;
  r.drives.Keepers.RaidTypeText = nullptr;
  // The order matters, since all sets join one list: the last RAID 5 is #3 although four sets of
  // other levels came between.
  const struct {
    TRaidType type;
    const char* want;
  } cases[] = {{rt5, "RAID 5"}, {rt5, "RAID 5 #2"}, {rt6, "RAID 6"}, {rt10, "RAID 10"},
               {rt0, "RAID 0"}, {rtJbod, "JBOD"},    {rt5, "RAID 5 #3"}};
  for (const auto& c : cases) {
    TRaidInfo info;
    info.RaidType = c.type;
    info.BytesPerSector = 512;
    info.Size = 1 << 20;
    const int32_t n = r.drives.CreateRaidPhysical(TRaid::GetRaidPhysical(info), false);
    ASSERT_GE(n, 0);
    EXPECT_EQ(r.drives.Get(n)->Drive, c.want);
    EXPECT_EQ(r.drives.Get(n)->Caption, c.want);
  }
  TRaidInfo five;
  five.RaidType = rt5;
  int32_t raids = 0, jbods = 0;
  // Asked directly, the plain level name comes back even with three RAID 5 disks listed.
  EXPECT_EQ(r.drives.GetRaidName(five, false, raids, jbods), "RAID 5");
}

TEST(DerivedDrives, RaidManufacturerJoinsTheCaptionWhenNamed) {
  TRegistry r;
  TRaidInfo info;
  // A set whose manufacturer was never filled in leaves the caption as it is.
  EXPECT_EQ(r.drives.AddRaidManufacturer(info, "RAID 0"), "RAID 0");
  info.Manufacturer = rmIntel;
  r.drives.Keepers.RaidManufacturerName = nullptr;
  EXPECT_EQ(r.drives.AddRaidManufacturer(info, "RAID 0"), "RAID 0");  // no name service
  r.drives.Keepers.RaidManufacturerName = [](TRaidManufacturer m) { return m == rmIntel ? "Intel" : ""; };
  EXPECT_EQ(r.drives.AddRaidManufacturer(info, "RAID 0"), "RAID 0 (Intel)");
}

TEST(DerivedDrives, VolumesOfCompositesAreCaptionedAndListed) {
  TRegistry r;
  const int32_t disk = r.Add("memory", {dtPhysical, dtRaid}, 0, 100000);
  TDriveInfo v;
  v.FirstSector = 100;
  v.SectorsCount = 1000;
  v.BytesPerSector = 512;
  int32_t diskNumber = 0;
  const int32_t a = r.drives.CreateVolume(v, disk, diskNumber, false);
  v.ReceivedType = rtByUnallocatedSpace;
  const int32_t b = r.drives.CreateRaidVolume(v, disk, diskNumber, false);
  ASSERT_GE(b, 0);
  // Two records were made, but the counter shared by both calls moved only once, from 0 to 1.
  EXPECT_EQ(diskNumber, 1);
  EXPECT_EQ(r.drives.Get(a)->Caption, FormatText(LanguageText(e_Drives, 22), {"memory", "0"}));
  EXPECT_EQ(r.drives.Get(b)->Caption, FormatLanguageText(LanguageText(e_Drives, 23), 0));
  // v.Drive was left unset; the volume takes the drive string of its parent.
  EXPECT_EQ(r.drives.Get(a)->Drive, "memory");
  EXPECT_EQ(r.drives.Get(disk)->Volumes, (std::vector<int32_t>{a, b}));
  EXPECT_EQ(r.drives.CreateVolume(v, 55, diskNumber, false), -1);
}

}  // namespace

}  // namespace qmt_derived_drives_test
