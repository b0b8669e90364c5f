// What OK of the properties window writes into the drive and file records,
// checked without a window: number texts, the offered box values, the
// current cluster or block value, the all-or-nothing write-back, RAID
// geometry with its segments, member moves and the Reset defaults.
#include <gtest/gtest.h>

#include "engine/e_uDrives.h"
#include "engine/e_uServices.h"
#include "raid/e_uRaid.h"
#include "views/uPropertiesValues.h"

namespace qmt_properties_values_test {

namespace {

using namespace props;

// Each row is one text with one separator. Spaces around the text are tolerated, and removing the
// separator from " 2,048 " leaves 2048. A separator on its own leaves no digits, so it is refused
// just like an empty text, and a sign or a letter is refused too.
TEST(PropertiesNumbers, TextsParseWithTheSeparatorAndNothingElse) {
  struct Case {
    const char* text;
    const char* sep;
    bool ok;
    // Read only when ok is true; the zeros in the refused rows are fillers and are not compared.
    int64_t value;
  };
  const Case cases[] = {
      {"2048", "", true, 2048},
      {" 2,048 ", ",", true, 2048},
      {"1,000,000", ",", true, 1000000},
      {"1.000.000", ".", true, 1000000},
      {"1\xC2\xA0" "000", "\xC2\xA0", true, 1000},  // a two-byte separator (no-break space)
      {"1,000", "", false, 0},                         // a comma is no separator in the C locale
      {"", ",", false, 0},
      {",", ",", false, 0},
      {"-5", "", false, 0},
      {"12a", "", false, 0},
      {"9223372036854775807", "", true, INT64_MAX},
      {"9223372036854775808", "", false, 0},          // one past the largest
      {"99999999999999999999", "", false, 0},
  };
  for (const Case& c : cases) {
    // Differs from the expected values, so a parse that reports success without storing a number
    // still fails the check below.
    int64_t v = -7;
    EXPECT_EQ(ParseNumberText(c.text, c.sep, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// The comma is judged against the separator passed in, not against a fixed set: it is accepted
// with "," and refused when the separator is empty. The minus is refused here as "-5" is by the
// parser, so typing and parsing agree.
TEST(PropertiesNumbers, EditsTakeDigitsAndTheSeparatorOnly) {
  EXPECT_TRUE(IsNumberEditChar(U'0', ","));
  EXPECT_TRUE(IsNumberEditChar(U'9', ","));
  EXPECT_TRUE(IsNumberEditChar(U',', ","));
  EXPECT_FALSE(IsNumberEditChar(U'a', ","));
  EXPECT_FALSE(IsNumberEditChar(U',', ""));
  EXPECT_FALSE(IsNumberEditChar(U'-', ","));
}

// The offered sizes are 512 and 4096. A current value of 2048 is not among them and is appended,
// giving index 2, while 0 goes in front and gets index 0. Without the added entry the box could
// not show what the record holds.
TEST(PropertiesNumbers, BoxesKeepAnUnofferedValueAndPutZeroFirst) {
  struct Case {
    int64_t current;
    std::vector<int64_t> values;
    // An index into the values, not the value itself.
    int32_t selected;
  };
  const Case cases[] = {
      {512, {512, 4096}, 0},
      {4096, {512, 4096}, 1},
      {2048, {512, 4096, 2048}, 2},
      {0, {0, 512, 4096}, 0},
  };
  for (const Case& c : cases) {
    const TNumberItems items = NumberItems(OfferedBytesPerSector(), c.current);
    EXPECT_EQ(items.Values, c.values) << c.current;
    EXPECT_EQ(items.Selected, c.selected) << c.current;
  }
  // Seventeen entries from 1 to 65536 fit one doubling per step, 2^0 to 2^16. Only the count and
  // the two ends are checked, not the steps between them.
  const auto& spc = OfferedSectorsPerCluster();
  ASSERT_EQ(spc.size(), 17u);
  EXPECT_EQ(spc.front(), 1);
  EXPECT_EQ(spc.back(), 65536);
}

TEST(PropertiesClusters, CurrentValueByFileSystem) {
  TEngineServices services;  // the readers' slots know the cluster sizes
  struct Case {
    TFileSystem fs;
    int32_t bps;
    bool has;
    int64_t value;
  };
  // One record carries sizes for several file systems at once, and FileSystem decides which is
  // read. FAT, exFAT and ReFS hold different cluster counts, so reading the wrong one of these
  // shows up as a wrong number.
  TDriveInfo d;
  d.FATInfo.SectorsPerCluster = 8;
  d.exFATInfo.SectorsPerCluster = 64;
  d.ReFSInfo.SectorsPerCluster = 128;
  d.ExtXInfo.BlockSize = 4096;
  d.ReiserFSInfo.BlockSize = 4096;
  d.XFSInfo.BlockSize = 4096;
  // Where the record stores a block size in bytes, the value is that size divided by the bytes per
  // sector: 4096 / 512 = 8, 4096 / 4096 = 1 and 4096 / 1024 = 4. Unknown and Btrfs still succeed,
  // with 0. That differs from the zero sector size rows, where the division is impossible and the
  // call returns false.
  const Case cases[] = {
      {fsFAT32, 512, true, 8},     {fsExFAT, 512, true, 64},   {fsReFS, 512, true, 128},
      {fsExt4, 512, true, 8},      {fsExt4, 4096, true, 1},    {fsXFS, 1024, true, 4},
      {fsReiserFS, 512, true, 8},  {fsUnknown, 512, true, 0},  {fsBtrfs, 512, true, 0},
      // A block size over 0 bytes per sector has no sectors-per-block value.
      {fsExt4, 0, false, 0},       {fsXFS, 0, false, 0},
  };
  for (const Case& c : cases) {
    d.FileSystem = c.fs;
    d.BytesPerSector = c.bps;
    // No row expects -1, so a success that never sets the value is noticed.
    int64_t v = -1;
    EXPECT_EQ(CurrentSectorsPerCluster(d, v), c.has) << int(c.fs) << "/" << c.bps;
    if (c.has) {
      EXPECT_EQ(v, c.value) << int(c.fs) << "/" << c.bps;
    }
  }
}

// The row depends on the drive type and the file system together. dtLVM hides it only while the
// file system is unknown; ext4 on the same LVM drive brings it back, and ZFS has no row. The flag
// stays set through the last two checks.
TEST(PropertiesClusters, LvmWithoutFileSystemHasNoClusterRow) {
  TDriveInfo d;
  d.FileSystem = fsUnknown;
  EXPECT_TRUE(HasClusterRow(d));
  d.DriveTypes.Include(dtLVM);
  EXPECT_FALSE(HasClusterRow(d));
  d.FileSystem = fsExt4;
  EXPECT_TRUE(HasClusterRow(d));
  d.FileSystem = fsZFS;
  EXPECT_FALSE(HasClusterRow(d));
}

// Starting record for the volume tests: 131072 sectors of 512 bytes, 64 MiB from sector 0, with no
// file system known. Tests change single fields and compare against these numbers, so altering
// them here also changes what those tests prove.
TDriveInfo Volume() {
  TDriveInfo d;
  d.DriveTypes = {dtVolume};
  d.FileSystem = fsUnknown;
  d.FirstSector = 0;
  d.SectorsCount = 131072;
  d.BytesPerSector = 512;
  return d;
}

// The sector numbers stay texts because parsing them is part of what ApplyEdits is tested for.
// With no file system given, the record's own one decides where the cluster value goes, as the
// ext4 test relies on.
TVolumeEdit Edit(std::optional<TFileSystem> fs, const char* first, const char* count,
                 std::optional<int64_t> spc, std::optional<int32_t> bps) {
  TVolumeEdit e;
  e.FileSystem = fs;
  e.FirstSector = first;
  e.SectorsCount = count;
  e.SectorsPerCluster = spc;
  e.BytesPerSector = bps;
  return e;
}

// The texts carry thousands separators, so they parse only because Separator is set. The numbers
// fit the starting volume: 2048 + 129024 = 131072, the same end as before.
TEST(PropertiesVolumeWrite, UnknownVolumeBecomesFat32WithItsCluster) {
  TEngineServices services;  // the readers' slots know the cluster sizes
  TDriveInfo d = Volume();
  TPropertiesEdit e;
  e.Volume = &d;
  e.VolumeEdit = Edit(fsFAT32, "2,048", "129,024", 8, 512);
  e.Separator = ",";
  ASSERT_TRUE(ApplyEdits(e, nullptr).Ok());
  EXPECT_EQ(d.FileSystem, fsFAT32);
  EXPECT_EQ(d.FATInfo.SectorsPerCluster, 8);
  EXPECT_EQ(d.FirstSector, 2048);
  EXPECT_EQ(d.SectorsCount, 129024);
  EXPECT_EQ(d.BytesPerSector, 512);
}

// The cluster value and the sector size change in the same edit, so the order of the writes
// matters. Were BytesPerSector stored first, the block size would come out as 8 x 4096 = 32768
// instead of 4096.
TEST(PropertiesVolumeWrite, Ext4BlockSizeUsesTheSectorSizeBeforeOk) {
  TEngineServices services;  // the readers' slots know the cluster sizes
  TDriveInfo d = Volume();
  d.FileSystem = fsExt4;
  d.ExtXInfo.BlockSize = 1024;
  TPropertiesEdit e;
  e.Volume = &d;
  e.VolumeEdit = Edit(std::nullopt, "0", "131072", 8, 4096);
  ASSERT_TRUE(ApplyEdits(e, nullptr).Ok());
  EXPECT_EQ(d.ExtXInfo.BlockSize, 4096u);  // 8 x the old 512
  EXPECT_EQ(d.BytesPerSector, 4096);
}

// A value that does not fit leaves the whole record as it was, also the
// fields whose own values were fine.
TEST(PropertiesVolumeWrite, ARefusedValueWritesNothing) {
  TEngineServices services;  // the readers' slots know the cluster sizes
  struct Case {
    const char* name;
    TFileSystem fs;
    int32_t bps;
    TVolumeEdit edit;
    TEditError error;
  };
  // Each row has one value that must be refused among others that are fine. The ReiserFS rows give
  // 128 x 512 = 65536, one more than a 16-bit field holds, whether ReiserFS was already set or is
  // chosen in the edit. The ext4 row gives 65536 x 65536 = 2^32, one more than 32 bits hold.
  const Case cases[] = {
      {"sector count with a letter", fsFAT32, 512, Edit(fsNTFS, "63", "12x", 8, 4096), TEditError::SectorsCount},
      {"empty first sector", fsFAT32, 512, Edit(fsNTFS, "", "100", 8, 4096), TEditError::FirstSector},
      {"ReiserFS 65536-byte blocks", fsReiserFS, 512, Edit(std::nullopt, "63", "100", 128, 4096),
       TEditError::BlockSize},
      {"ReiserFS chosen with 65536", fsFAT32, 512, Edit(fsReiserFS, "63", "100", 128, std::nullopt),
       TEditError::BlockSize},
      {"ext4 block past 32 bits", fsExt4, 65536, Edit(std::nullopt, "63", "100", 65536, std::nullopt),
       TEditError::BlockSize},
  };
  for (const Case& c : cases) {
    TDriveInfo d = Volume();
    d.FileSystem = c.fs;
    d.BytesPerSector = c.bps;
    d.FATInfo.SectorsPerCluster = 4;
    d.ReiserFSInfo.BlockSize = 4096;
    d.ExtXInfo.BlockSize = 4096;
    // Copied after the case's own setup, so the comparison is with the state right before
    // ApplyEdits and not with the plain starting volume.
    const TDriveInfo before = d;
    TPropertiesEdit e;
    e.Volume = &d;
    e.VolumeEdit = c.edit;
    EXPECT_EQ(ApplyEdits(e, nullptr).Error, c.error) << c.name;
    EXPECT_EQ(d.FileSystem, before.FileSystem) << c.name;
    EXPECT_EQ(d.FirstSector, before.FirstSector) << c.name;
    EXPECT_EQ(d.SectorsCount, before.SectorsCount) << c.name;
    EXPECT_EQ(d.BytesPerSector, before.BytesPerSector) << c.name;
    EXPECT_EQ(d.FATInfo.SectorsPerCluster, 4) << c.name;
    EXPECT_EQ(d.ReiserFSInfo.BlockSize, 4096) << c.name;
    EXPECT_EQ(d.ExtXInfo.BlockSize, 4096u) << c.name;
  }
}

// The file size is the only bad value, yet the volume and the disk must stay untouched as well, so
// checking has to finish for the three records before the first write. The same edit is then
// applied with a good size, which shows that the other parts were acceptable all along.
TEST(PropertiesVolumeWrite, ARefusalStopsTheOtherRecordsToo) {
  TEngineServices services;  // the readers' slots know the cluster sizes
  TDriveInfo volume = Volume();
  TDriveInfo disk = Volume();
  disk.DriveTypes = {dtPhysical};
  TFileList files;
  files.resize(1);
  files[0].FileInfo.aSize = 100;
  TPropertiesEdit e;
  e.Volume = &volume;
  e.VolumeEdit = Edit(fsFAT32, "0", "100", 8, 512);
  e.PhysicalDisk = &disk;
  e.PhysicalEdit = TPhysicalEdit{4096, "50"};
  // The first member is the position in the file list, the second the typed size.
  e.FileSize = TFileSizeEdit{0, "7q"};
  EXPECT_EQ(ApplyEdits(e, &files).Error, TEditError::FileSize);
  EXPECT_EQ(volume.FileSystem, fsUnknown);
  EXPECT_EQ(disk.BytesPerSector, 512);
  EXPECT_EQ(files[0].FileInfo.aSize, 100);
  e.FileSize = TFileSizeEdit{0, "1,234"};
  e.Separator = ",";
  EXPECT_TRUE(ApplyEdits(e, &files).Ok());
  EXPECT_EQ(volume.FileSystem, fsFAT32);
  EXPECT_EQ(disk.BytesPerSector, 4096);
  EXPECT_EQ(disk.SectorsCount, 50);
  EXPECT_EQ(files[0].FileInfo.aSize, 1234);
  // A size for a number outside the list writes nothing and fails nothing.
  e.FileSize = TFileSizeEdit{5, "99"};
  EXPECT_TRUE(ApplyEdits(e, &files).Ok());
  EXPECT_EQ(files[0].FileInfo.aSize, 1234);
}

// The old sector size is the factor for the block size, and here it is 0, so 8 x 0 would wipe the
// stored 4096. The block size is skipped without an error, while the new sector size of 512 is
// still written.
TEST(PropertiesVolumeWrite, ZeroSectorSizeWritesNoBlockSize) {
  TEngineServices services;  // the readers' slots know the cluster sizes
  TDriveInfo d = Volume();
  d.FileSystem = fsXFS;
  d.BytesPerSector = 0;
  d.XFSInfo.BlockSize = 4096;
  TPropertiesEdit e;
  e.Volume = &d;
  e.VolumeEdit = Edit(std::nullopt, "0", "100", 8, 512);
  ASSERT_TRUE(ApplyEdits(e, nullptr).Ok());
  EXPECT_EQ(d.XFSInfo.BlockSize, 4096u);
  EXPECT_EQ(d.BytesPerSector, 512);
}

// ---- RAID -----------------------------------------------------------------------------

TDriveInfo Raid5(int64_t memberSize) {
  TDriveInfo d;
  d.DriveTypes = {dtPhysical, dtRaid};
  d.BytesPerSector = 512;
  TRaidInfo& r = d.RaidInfo;
  r.RaidType = rt5;
  r.BlockOrder = rboLeftAsynchronous;
  r.BlockSize = 65536;
  r.DisksInGroup = 4;
  r.BytesPerSector = 512;
  r.Status = rsGood;
  for (int i = 0; i < 4; ++i) r.Disks.push_back({false, i, 0, memberSize});
  // The copy is taken once the members and the status are in, so the defaults describe the same
  // healthy set. The status test below changes only RaidInfo and still finds rsGood here.
  d.DefaultRaidInfo = r;
  // Needs the finished member list, because the size is computed from it. Dividing by 512 matches
  // the BytesPerSector set above.
  d.SectorsCount = TRaid::GetSize(r) / 512;
  return d;
}

// An edit that repeats the record's current geometry and members. The fields not copied here keep
// the defaults of TRaidEdit, so a test sets just what it wants to change.
TRaidEdit EditOf(const TRaidInfo& r) {
  TRaidEdit e;
  e.RaidType = r.RaidType;
  e.BlockOrder = r.BlockOrder;
  e.BlockSize = r.BlockSize;
  e.Disks = r.Disks;
  return e;
}

// The first write changes only block size and order, and the sector count must survive it. The
// second shrinks one member from 16 MiB to 8 MiB, which triggers the recount. The expected count
// comes from TRaid::GetSize, so the test holds whatever rounding that applies.
TEST(PropertiesRaidWrite, MemberSizesRecountTheSectorsAndGeometryAloneDoesNot) {
  TDriveInfo d = Raid5(16 << 20);
  const int64_t before = d.SectorsCount;
  ASSERT_GT(before, 0);
  TRaidEdit e = EditOf(d.RaidInfo);
  e.BlockSize = 131072;
  e.BlockOrder = rboRightSynchronous;
  WriteRaidEdit(d, e);
  EXPECT_EQ(d.SectorsCount, before);
  EXPECT_EQ(d.RaidInfo.BlockSize, 131072);
  e.Disks[2].Size = 8 << 20;
  WriteRaidEdit(d, e);
  EXPECT_EQ(d.SectorsCount, TRaid::GetSize(d.RaidInfo) / 512);
  EXPECT_LT(d.SectorsCount, before);
}

// The record starts as rsBroken. A change makes the status unknown, even with the row shown.
// Without a change, a shown row gives rsGood, the status kept in DefaultRaidInfo, and a hidden row
// leaves rsBroken alone.
TEST(PropertiesRaidWrite, StatusFollowsChangesAndTheStatusRow) {
  struct Case {
    bool changed, shown;
    TRaidStatus expected;
  };
  for (const Case& c : {Case{true, true, rsUnknown}, Case{false, true, rsGood}, Case{false, false, rsBroken}}) {
    TDriveInfo d = Raid5(1 << 20);
    d.RaidInfo.Status = rsBroken;
    TRaidEdit e = EditOf(d.RaidInfo);
    e.Changed = c.changed;
    e.StatusShown = c.shown;
    WriteRaidEdit(d, e);
    EXPECT_EQ(d.RaidInfo.Status, c.expected) << c.changed << c.shown;
  }
}

TEST(PropertiesRaidWrite, DiskTabSectorSizeGoesIntoTheRaidRecord) {
  TDriveInfo d = Raid5(1 << 20);
  TRaidEdit e = EditOf(d.RaidInfo);
  e.PhysicalBytesPerSector = 4096;
  WriteRaidEdit(d, e);
  EXPECT_EQ(d.RaidInfo.BytesPerSector, 4096);
}

TEST(PropertiesRaidWrite, StorageSpacesAndLvmSegmentsTakeTheGeometry) {
  TDriveInfo wss = Raid5(1 << 20);
  wss.DriveTypes = {dtVolume, dtWSS, dtRaid};
  wss.WSSInfo.Segments.resize(3);
  // Both numbers differ from what the edit carries, so the checks can tell a written field from a
  // kept one: RotateParity must go from 5 to 2, and DisksInGroup must stay 9.
  for (auto& s : wss.WSSInfo.Segments) s.Raid.DisksInGroup = 9, s.Raid.RotateParity = 5;
  TRaidEdit e = EditOf(wss.RaidInfo);
  e.RaidType = rt6;
  e.BlockSize = 262144;
  e.RotateParity = 2;  // enabled; disks in group is not
  WriteRaidEdit(wss, e);
  for (const auto& s : wss.WSSInfo.Segments) {
    EXPECT_EQ(s.Raid.RaidType, rt6);
    EXPECT_EQ(s.Raid.BlockSize, 262144);
    EXPECT_EQ(s.Raid.RotateParity, 2);
    EXPECT_EQ(s.Raid.DisksInGroup, 9);
  }

  TDriveInfo lvm = Raid5(1 << 20);
  lvm.DriveTypes = {dtVolume, dtLVM, dtRaid};
  lvm.LVMInfo.Segments.resize(2);
  // One member with drive number 7, which Raid5 does not use (it numbers 0 to 3). If the set's
  // four members were copied over this segment, both the count and the number would give it away.
  // Segment 0 starts without members and must receive the four.
  lvm.LVMInfo.Segments[1].Raid.Disks = {{false, 7, 0, 1}};
  WriteRaidEdit(lvm, e);
  // The first segment is the set; the others keep their own members.
  EXPECT_EQ(lvm.LVMInfo.Segments[0].Raid.Disks.size(), 4u);
  EXPECT_EQ(lvm.LVMInfo.Segments[0].Raid.RaidType, rt6);
  EXPECT_EQ(lvm.LVMInfo.Segments[1].Raid.RaidType, rt6);
  ASSERT_EQ(lvm.LVMInfo.Segments[1].Raid.Disks.size(), 1u);
  EXPECT_EQ(lvm.LVMInfo.Segments[1].Raid.Disks[0].DriveNumber, 7);
}

// Zero and negative block sizes and a negative member size are refused, and the record keeps its
// old values. The edit is built anew for each bad value, so one refusal cannot cause the next.
TEST(PropertiesRaidWrite, ImpossibleGeometryIsRefused) {
  TDriveInfo d = Raid5(1 << 20);
  const TRaidInfo before = d.RaidInfo;
  for (int32_t bad : {0, -2}) {
    TPropertiesEdit e;
    e.RaidDrive = &d;
    e.RaidEdit = EditOf(d.RaidInfo);
    e.RaidEdit->BlockSize = bad;
    EXPECT_FALSE(ApplyEdits(e, nullptr).Ok()) << bad;
    EXPECT_EQ(d.RaidInfo.BlockSize, before.BlockSize);
  }
  TPropertiesEdit e;
  e.RaidDrive = &d;
  e.RaidEdit = EditOf(d.RaidInfo);
  e.RaidEdit->Disks[1].Size = -1;
  EXPECT_EQ(ApplyEdits(e, nullptr).Error, TEditError::RaidMembers);
  EXPECT_EQ(d.RaidInfo.Disks[1].Size, before.Disks[1].Size);
}

// Selections and results are zero-based positions, while the members are numbered from 1. Moving
// {1, 3} up gathers members 2 and 4 and puts them one place above the first of them, giving 2 4 1
// 3 5. Moving down puts them one place below the last, giving 1 3 5 2 4. A block already at the
// edge, an empty selection or a position outside the list changes nothing and returns an empty
// list.
TEST(PropertiesRaidMembers, MovesKeepTheSelectionAsOneBlock) {
  struct Case {
    std::vector<int32_t> selected;
    bool up;
    std::vector<int32_t> order;  // member drive numbers afterwards (1-based)
    std::vector<int32_t> moved;
  };
  const Case cases[] = {
      {{2}, true, {1, 3, 2, 4, 5}, {1}},
      {{2}, false, {1, 2, 4, 3, 5}, {3}},
      {{1, 3}, true, {2, 4, 1, 3, 5}, {0, 1}},
      {{1, 3}, false, {1, 3, 5, 2, 4}, {3, 4}},
      {{0}, true, {1, 2, 3, 4, 5}, {}},
      {{4}, false, {1, 2, 3, 4, 5}, {}},
      {{}, true, {1, 2, 3, 4, 5}, {}},
      {{9}, true, {1, 2, 3, 4, 5}, {}},
  };
  for (const Case& c : cases) {
    TRaidDisks disks;
    for (int i = 1; i <= 5; ++i) disks.push_back({false, i, 0, 0});
    const auto moved = MoveMembers(disks, c.selected, c.up);
    std::vector<int32_t> order;
    for (const auto& m : disks) order.push_back(m.DriveNumber);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(moved, c.moved);
  }
  // Up then down gives the first order back.
  TRaidDisks disks;
  for (int i = 1; i <= 5; ++i) disks.push_back({false, i, 0, 0});
  // The returned positions feed the second move: member 3 goes from position 2 to 1, so moving
  // down must start from 1. Passing {2} again would move member 2 instead.
  const auto moved = MoveMembers(disks, {2}, true);
  MoveMembers(disks, moved, false);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(disks[size_t(i)].DriveNumber, i + 1);
}

// ---- Reset ---------------------------------------------------------------------------------

TEST(PropertiesReset, DefaultsGoInAndTheSnapshotComesBack) {
  TEngineServices services;  // the readers' slots know the cluster sizes
  TDriveInfo d = Volume();
  d.DefaultSystem = fsExt4;
  d.DefaultSectorsPerCluster = 128;
  d.DefaultBytesPerSector = 512;
  d.DefaultFirstSector = 2048;
  d.DefaultSectorsCount = 4096;
  d.ReiserFSInfo.BlockSize = 1024;
  // Must be taken before the defaults go in, since they overwrite the fields that RestoreVolume
  // brings back.
  const TVolumeSnapshot kept = TakeVolume(d);
  PutVolumeDefaults(d);
  EXPECT_EQ(d.FileSystem, fsExt4);
  // 128 sectors x 512 bytes. The FAT cluster count is filled as well although the default system
  // is ext4, so the defaults reach more than the chosen file system's record.
  EXPECT_EQ(d.ExtXInfo.BlockSize, 65536u);
  EXPECT_EQ(d.FATInfo.SectorsPerCluster, 128);
  // 65536 does not fit the 16-bit ReiserFS field: left as it was, not 0.
  EXPECT_EQ(d.ReiserFSInfo.BlockSize, 1024);
  EXPECT_EQ(d.FirstSector, 2048);
  EXPECT_EQ(d.SectorsCount, 4096);
  RestoreVolume(d, kept);
  EXPECT_EQ(d.FileSystem, fsUnknown);
  // Volume() never sets this size, so 0 is its starting value, and the snapshot has to cover the
  // block sizes too, not just the sector range.
  EXPECT_EQ(d.ExtXInfo.BlockSize, 0u);
  EXPECT_EQ(d.FirstSector, 0);
  EXPECT_EQ(d.SectorsCount, 131072);
}

}  // namespace

}  // namespace qmt_properties_values_test
