// The computer's disks and volumes from a fake sysfs and /dev tree: what the
// drive list holds after the enumeration, after a device arrival and after a
// removal, and the "needs access" state of a device the user may not open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uLanguage.h"
#include "engine/e_uPartitionsInfo.h"
#include "tests/engine/engine_services.h"
#include "tests/support/testkit.h"

namespace qmt_devices_test {

namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  testkit::WriteFile(path, text.data(), text.size());
}

// One disk of the fake tree: its sysfs folder and its device file.
struct FakeDisk {
  std::string name;
  int64_t bytes = 0;
  bool removable = false;
  std::string majorMinor;
  std::string model, vendor, serial;
  struct Part {
    int number;
    int64_t start512, size512;
  };
  std::vector<Part> parts;
};

void AddDisk(const std::string& root, const FakeDisk& d) {
  const std::string sys = root + "/sys/block/" + d.name;
  Write(sys + "/size", std::to_string(d.bytes / 512) + "\n");
  Write(sys + "/removable", d.removable ? "1\n" : "0\n");
  Write(sys + "/dev", d.majorMinor + "\n");
  Write(sys + "/queue/logical_block_size", "512\n");
  if (!d.model.empty()) Write(sys + "/device/model", d.model + "   \n");
  if (!d.vendor.empty()) Write(sys + "/device/vendor", d.vendor + "\n");
  if (!d.serial.empty()) Write(sys + "/device/serial", d.serial + "\n");
  for (const auto& p : d.parts) {
    const std::string ps = sys + "/" + d.name + std::to_string(p.number);
    Write(ps + "/partition", std::to_string(p.number) + "\n");
    Write(ps + "/start", std::to_string(p.start512) + "\n");
    Write(ps + "/size", std::to_string(p.size512) + "\n");
    Write(ps + "/dev", d.majorMinor.substr(0, d.majorMinor.find(':') + 1) + std::to_string(p.number) + "\n");
    Write(root + "/dev/" + d.name + std::to_string(p.number), "");
  }
}

class DevicesTest : public EngineServicesTest {
 protected:
  void SetUp() override {
    EngineServicesTest::SetUp();
    root = testkit::TempDir("tree");
    parts.Linux.Roots.SysBlock = root + "/sys/block";
    parts.Linux.Roots.Dev = root + "/dev";
    parts.Linux.Roots.UdevData = root + "/udev";
    parts.Linux.Roots.MountInfo = root + "/mountinfo";
    Write(root + "/mountinfo", "");
    fs::create_directories(root + "/dev");
  }
  // The drive of the list with this drive string and first sector.
  const TDriveInfo* Find(const std::string& drive, int64_t first, bool physical = false) {
    for (const auto& d : drives.List)
      if (d->Drive == drive && d->FirstSector == first && d->DriveTypes.Has(dtPhysical) == physical) return d.get();
    return nullptr;
  }
  std::string root;
};

TEST_F(DevicesTest, FillListsDisksVolumesPartitionsAndUnallocatedAreas) {
  // sda: MBR with a FAT32 partition, an empty Linux partition and 24 MiB free at the end.
  const std::string sda = root + "/dev/sda";
  ASSERT_TRUE(testkit::Run("truncate -s 96M " + sda));
  ASSERT_TRUE(testkit::Run("printf 'label: dos\\nstart=2048, size=81920, type=c\\nstart=83968, size=30720, type=83\\n' "
                           "| sfdisk -q " + sda));
  ASSERT_TRUE(testkit::Run("mkfs.vfat -F 32 --offset=2048 -n WORK " + sda + " 40960 >/dev/null"));
  AddDisk(root, {"sda", 96 << 20, false, "8:0", "QM TestDisk", "ATA", "SER123", {{1, 2048, 81920}, {2, 83968, 30720}}});
  // sdb: a USB stick formatted without a table; its serial comes from the udev database.
  const std::string sdb = root + "/dev/sdb";
  ASSERT_TRUE(testkit::Run("truncate -s 16M " + sdb + " && mkfs.vfat -n STICK " + sdb + " >/dev/null"));
  AddDisk(root, {"sdb", 16 << 20, true, "8:16", "Flash", "", "", {}});
  Write(root + "/udev/b8:16", "S:disk/by-id/usb-x\nE:ID_SERIAL_SHORT=USB42\n");
  // loop1 has an image attached and holds nothing; loop0 is idle, sr0 an optical drive.
  ASSERT_TRUE(testkit::Run("truncate -s 16M " + root + "/dev/loop1 " + root + "/dev/loop0"));
  AddDisk(root, {"loop1", 16 << 20, false, "7:1", "", "", "", {}});
  Write(root + "/sys/block/loop1/loop/backing_file", "/home/me/blank.img\n");
  AddDisk(root, {"loop0", 16 << 20, false, "7:0", "", "", "", {}});
  AddDisk(root, {"sr0", 16 << 20, true, "11:0", "DVD", "", "", {}});

  std::vector<int32_t> announced;
  drives.OnAdded = [&](int32_t n) { announced.push_back(n); };
  drives.Fill();

  ASSERT_EQ(drives.FPhysicalDrives.size(), 3u);
  EXPECT_EQ(drives.FPhysicalDrives[0].PartitionStyle, PARTITION_STYLE_MBR);
  EXPECT_EQ(general.DeviceMap.PathOf("0"), sda);
  EXPECT_EQ(general.DeviceMap.PathOf("1"), sdb);
  EXPECT_EQ(general.DeviceMap.PathOf("2"), root + "/dev/loop1");

  // The partitions are the volumes C and D, placed on disk 0 and read through it.
  const TDriveInfo* c = Find("0", 2048);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->DriveLetter, "C");
  EXPECT_EQ(c->ReceivedType, rtBySystemAndMBR);
  EXPECT_EQ(c->FileSystem, fsFAT32);
  EXPECT_EQ(c->SectorsCount, 81920);
  EXPECT_TRUE(c->PartitionType.Has(ptPrimary));
  const TDriveInfo* d = Find("0", 83968);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->DriveLetter, "D");
  // The stick is one volume as a whole, read through its own device.
  const TDriveInfo* e = Find("E", 0);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->DriveTypes.Has(dtRemovable));
  EXPECT_EQ(e->FileSystem, fsFAT16);
  EXPECT_EQ(e->SectorsCount, 32768);
  EXPECT_EQ(general.DeviceMap.PathOf("E"), sdb);
  // The free tail of sda and the whole blank loop disk are unallocated areas.
  const TDriveInfo* tail = Find("0", 114688);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->ReceivedType, rtByUnallocatedSpace);
  EXPECT_EQ(tail->SectorsCount, 196608 - 114688);
  const TDriveInfo* blank = Find("2", 0);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->ReceivedType, rtByUnallocatedSpace);

  // The disks come last, with model, serial, size and their volumes.
  const TDriveInfo* disk0 = Find("0", 0, true);
  const TDriveInfo* disk1 = Find("1", 0, true);
  const TDriveInfo* disk2 = Find("2", 0, true);
  ASSERT_TRUE(disk0 && disk1 && disk2);
  EXPECT_EQ(disk0->Caption, "QM TestDisk");
  EXPECT_EQ(disk0->Serial, "SER123");
  EXPECT_EQ(disk0->SectorsCount, 196608);
  EXPECT_FALSE(disk0->DriveTypes.Has(dtRemovable));
  EXPECT_EQ(disk0->Volumes, (std::vector<int32_t>{drives.IndexOf(c), drives.IndexOf(d), drives.IndexOf(tail)}));
  EXPECT_EQ(disk1->Caption, "Flash");
  EXPECT_EQ(disk1->Serial, "USB42");
  EXPECT_TRUE(disk1->DriveTypes.Has(dtRemovable));
  EXPECT_EQ(disk1->Volumes, (std::vector<int32_t>{drives.IndexOf(e)}));
  EXPECT_EQ(disk2->Caption, "Disk 1 (16.0 MB)");
  EXPECT_EQ(drives.Count(), 8);
  EXPECT_EQ(static_cast<int32_t>(announced.size()), drives.Count());
  EXPECT_TRUE(drives.DriveRAMs().empty());

  // A second stick arrives: only its drives are added and announced, and its
  // disk lists the new numbers of its volumes.
  const std::string sdc = root + "/dev/sdc";
  ASSERT_TRUE(testkit::Run("truncate -s 32M " + sdc));
  ASSERT_TRUE(testkit::Run("printf 'label: dos\\nstart=2048, size=40960, type=c\\n' | sfdisk -q " + sdc));
  ASSERT_TRUE(testkit::Run("mkfs.vfat -F 32 --offset=2048 " + sdc + " 20480 >/dev/null"));
  AddDisk(root, {"sdc", 32 << 20, true, "8:32", "Card", "", "", {{1, 2048, 40960}}});
  announced.clear();
  drives.DeviceInserted();
  ASSERT_EQ(drives.Count(), 11);
  EXPECT_EQ(announced, (std::vector<int32_t>{8, 9, 10}));
  const TDriveInfo* f = drives.Get(8);
  EXPECT_EQ(f->Drive, "3");
  EXPECT_EQ(f->DriveLetter, "F");
  EXPECT_EQ(f->FileSystem, fsFAT32);
  // Everything known before keeps its number and its letter.
  EXPECT_EQ(Find("0", 2048), c);
  EXPECT_EQ(c->DriveLetter, "C");
  const TDriveInfo* disk3 = Find("3", 0, true);
  ASSERT_NE(disk3, nullptr);
  for (int32_t v : disk3->Volumes) EXPECT_GE(v, 8);
  EXPECT_NE(std::find(disk3->Volumes.begin(), disk3->Volumes.end(), 8), disk3->Volumes.end());

  // Nothing new: nothing added.
  announced.clear();
  drives.DeviceInserted();
  EXPECT_EQ(drives.Count(), 11);
  EXPECT_TRUE(announced.empty());
}

// Another language chosen in the window: the disks, volumes and found
// partitions are named in it, while the list itself (numbers, records,
// drives the enumeration does not know, such as a mounted image) stays.
TEST_F(DevicesTest, LanguageChangeRenamesTheListedDrivesInPlace) {
  ASSERT_TRUE(testkit::Run("truncate -s 16M " + root + "/dev/loop1"));
  AddDisk(root, {"loop1", 16 << 20, false, "7:1", "", "", "", {}});
  Write(root + "/sys/block/loop1/loop/backing_file", "/home/me/blank.img\n");
  drives.Fill();
  const TDriveInfo* disk = Find("0", 0, true);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->Caption, "Disk 1 (16.0 MB)");
  const int32_t diskNumber = drives.IndexOf(disk);
  // A partition found on the disk, and an image the user mounted.
  TDriveInfo found;
  TDrives::ClearInfo(found);
  found.Drive = "0";
  found.DriveTypes = {dtVolume, dtFound};
  found.FileSystem = fsNTFS;
  found.FirstSector = 2048;
  found.SectorsCount = 4096;
  found.Caption = "NTFS partition 0";
  const int32_t foundNumber = drives.Add(found);
  drives.Get(diskNumber)->SubDrives = {foundNumber};
  TDriveInfo image;
  TDrives::ClearInfo(image);
  image.Drive = "/home/me/card.img";
  image.DriveTypes = {dtVolume, dtMounted};
  image.SectorsCount = 100;
  image.Caption = "card.img";
  const int32_t imageNumber = drives.Add(image);
  // The unallocated area of a mounted image: its number stays.
  TDriveInfo gap;
  TDrives::ClearInfo(gap);
  gap.Drive = "/home/me/card.img";
  gap.DriveTypes = {dtVolume, dtMounted};
  gap.ReceivedType = rtByUnallocatedSpace;
  gap.SectorsCount = 100;
  gap.Caption = "Unallocated space 12";
  const int32_t gapNumber = drives.Add(gap);
  const int32_t count = drives.Count();

  const std::vector<std::string> was = e_Drives;
  e_Drives[14] = "%s-Partition";
  e_Drives[15] = "%s-Partition %d";
  e_Drives[18] = "Datentr\u00e4ger %d";
  e_Drives[23] = "Nicht zugeordnet %d";
  std::vector<std::pair<int32_t, std::string>> told;
  drives.OnCaptionChanged = [&](int32_t n, const std::string& c) { told.emplace_back(n, c); };
  drives.UpdateLanguage();
  drives.OnCaptionChanged = nullptr;
  e_Drives = was;

  EXPECT_EQ(drives.Count(), count);
  EXPECT_EQ(drives.Get(diskNumber), disk);
  EXPECT_EQ(disk->Caption, "Datentr\u00e4ger 1 (16.0 MB)");
  EXPECT_EQ(drives.Get(foundNumber)->Caption, "NTFS-Partition");
  EXPECT_EQ(drives.Get(imageNumber)->Caption, "card.img");
  EXPECT_EQ(drives.Get(gapNumber)->Caption, "Nicht zugeordnet 12");
  EXPECT_NE(std::find(told.begin(), told.end(), std::make_pair(gapNumber, std::string("Nicht zugeordnet 12"))),
            told.end());
  EXPECT_NE(std::find(told.begin(), told.end(), std::make_pair(diskNumber, disk->Caption)), told.end());

  // An empty list has nothing to rename and enumerates nothing.
  TDrives none;
  none.UpdateLanguage();
  EXPECT_EQ(none.Count(), 0);
}

// The kernel lists a new card's disk before its partitions: the first look
// finds the partition in the card's own table, the next one the kernel's
// volume at the same place. The volume takes the place of what the table
// gave, once, and the card's disk lists it.
class PartitionsAfterDiskTest : public DevicesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PartitionsAfterDiskTest, PartitionsListedAfterTheirDiskAreNotDoubled) {
  // Another card may arrive by the same look.
  const bool otherCardToo = GetParam();
  const std::string sda = root + "/dev/sda";
  ASSERT_TRUE(testkit::Run("truncate -s 16M " + sda + " && mkfs.vfat -n BASE " + sda + " >/dev/null"));
  AddDisk(root, {"sda", 16 << 20, false, "8:0", "Base", "", "", {}});
  drives.Fill();

  const std::string sdc = root + "/dev/sdc";
  ASSERT_TRUE(testkit::Run("truncate -s 32M " + sdc));
  ASSERT_TRUE(testkit::Run("printf 'label: dos\\nstart=2048, size=40960, type=c\\n' | sfdisk -q " + sdc));
  ASSERT_TRUE(testkit::Run("mkfs.vfat -F 32 --offset=2048 -n CARD " + sdc + " 20480 >/dev/null 2>&1"));
  AddDisk(root, {"sdc", 32 << 20, true, "8:32", "Card", "", "", {}});
  drives.DeviceInserted();
  const auto atCardStart = [&] {
    int n = 0;
    for (const auto& d : drives.List)
      if (d->Drive == "1" && d->FirstSector == 2048 && !d->DriveTypes.Has(dtPhysical)) ++n;
    return n;
  };
  ASSERT_EQ(atCardStart(), 1);
  const TDriveInfo* fromTable = Find("1", 2048);
  int32_t expected = drives.Count();

  // The partition appears; the next look (a device event, or F5) merges it.
  AddDisk(root, {"sdc", 32 << 20, true, "8:32", "Card", "", "", {{1, 2048, 40960}}});
  if (otherCardToo) {
    const std::string sdd = root + "/dev/sdd";
    ASSERT_TRUE(testkit::Run("truncate -s 16M " + sdd + " && mkfs.vfat -n OTHER " + sdd + " >/dev/null"));
    AddDisk(root, {"sdd", 16 << 20, true, "8:48", "Other", "", "", {}});
    expected += 2;  // its disk and its volume
  }
  for (int look = 0; look < 2; ++look) {
    SCOPED_TRACE(look);
    drives.DeviceInserted();
    EXPECT_EQ(atCardStart(), 1);
    EXPECT_EQ(drives.Count(), expected);
    const TDriveInfo* volume = Find("1", 2048);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume, fromTable);
    EXPECT_FALSE(volume->DriveLetter.empty());
    EXPECT_EQ(volume->FileSystem, fsFAT32);
    const TDriveInfo* disk = Find("1", 0, true);
    ASSERT_NE(disk, nullptr);
    for (int32_t v : disk->Volumes) EXPECT_FALSE(drives.IsWrongNumber(v));
    EXPECT_NE(std::find(disk->Volumes.begin(), disk->Volumes.end(), drives.IndexOf(volume)), disk->Volumes.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, PartitionsAfterDiskTest, ::testing::Bool());

// Runs as an unprivileged user when the test runs as root, because root may
// open any file.
TEST_F(DevicesTest, DeviceTheUserMayNotOpenNeedsAccess) {
  ASSERT_TRUE(testkit::Run("truncate -s 64M " + root + "/dev/sdc"));
  AddDisk(root, {"sdc", 64 << 20, false, "8:32", "Locked", "", "", {{1, 2048, 40960}}});
  chmod((root + "/dev/sdc").c_str(), 0);
  chmod((root + "/dev/sdc1").c_str(), 0);

  const auto check = [&]() -> std::string {
    TEngineServices own;
    TDrives& dr = own.drives();
    TPartitionsInfo& pi = own.partitions();
    pi.Linux.Roots = parts.Linux.Roots;
    dr.Fill();
    if (pi.Linux.Disks().size() != 1) return "disk count";
    const TLinuxDisk& disk = pi.Linux.Disks()[0];
    if (!disk.NeedsAccess) return "disk does not need access";
    if (disk.Size != 64 << 20) return "size not from sysfs";
    bool volume = false, physical = false;
    for (const auto& d : dr.List) {
      if (d->DriveTypes.Has(dtPhysical)) physical = d->DriveTypes.Has(dtNeedsAccess) && d->Caption == "Locked";
      else if (d->DriveLetter == "C") volume = d->DriveTypes.Has(dtNeedsAccess) && d->SectorsCount == 40960;
    }
    if (!physical) return "disk drive lacks needs-access";
    if (!volume) return "volume lacks needs-access";
    return {};
  };

  if (geteuid() != 0) {
    EXPECT_EQ(check(), "");
    return;
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const std::string err = check();
    if (!err.empty()) std::fprintf(stderr, "needs-access check: %s\n", err.c_str());
    _exit(err.empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Cards (sda is disk "0", sdb disk "1", sdc disk "2"), each with one FAT32
// partition that fills it, for the removal cases.
class RemovalTest : public DevicesTest {
 protected:
  void Plug(const std::string& name, const std::string& majorMinor) {
    const std::string dev = root + "/dev/" + name;
    ASSERT_TRUE(testkit::Run("truncate -s 32M " + dev));
    // One card, whenever it is plugged: the same partition table and volume
    // serial, by which a card reader's disk is told from another card.
    ASSERT_TRUE(testkit::Run("printf 'label: dos\\nlabel-id: 0x51554e4d\\nstart=2048, size=61440, type=c\\n' | sfdisk -q " + dev));
    ASSERT_TRUE(testkit::Run("mkfs.vfat -F 32 -i 51554e4d --offset=2048 " + dev + " 30720 >/dev/null"));
    AddDisk(root, {name, 32 << 20, true, majorMinor, "Card", "", "", {{1, 2048, 61440}}});
  }
  void Unplug(const std::string& name) {
    fs::remove_all(root + "/sys/block/" + name);
    fs::remove(root + "/dev/" + name);
    fs::remove(root + "/dev/" + name + "1");
  }
  std::vector<int32_t> OfDevice(const std::string& drive) const {
    std::vector<int32_t> r;
    for (int32_t n = 0; n < drives.Count(); ++n)
      if (drives.Get(n)->Drive == drive) r.push_back(n);
    return r;
  }
  // Every drive number a record holds names a drive of the list.
  void ExpectReferencesValid() {
    for (const auto& d : drives.List) {
      for (int32_t v : d->Volumes) EXPECT_FALSE(drives.IsWrongNumber(v)) << d->Caption;
      for (int32_t v : d->SubDrives) EXPECT_FALSE(drives.IsWrongNumber(v)) << d->Caption;
    }
    for (const TFile& f : services.files().List) EXPECT_FALSE(drives.IsWrongNumber(f.FileInfo.aDriveNumber));
  }
};

TEST_F(RemovalTest, ARemovedDiskLeavesWithItsVolumesAndVirtualPartitionsWhileImagesStay) {
  Plug("sda", "8:0");
  Plug("sdb", "8:16");
  drives.Fill();
  ASSERT_EQ(OfDevice("1").size(), 2u);  // sdb's disk and volume
  const std::string image = dir + "/card.img";
  ASSERT_TRUE(testkit::Run("truncate -s 16M " + image));
  ASSERT_GE(drives.Mount(image, true), 0);
  const int32_t sdbDisk = Find("1", 0, true) ? drives.IndexOf(Find("1", 0, true)) : -1;
  ASSERT_GE(drives.CreateVirtual(sdbDisk, 4096, 8192), 0);
  ASSERT_EQ(OfDevice("1").size(), 3u);
  const TDriveInfo* sdaVolume = Find("0", 2048);
  ASSERT_NE(sdaVolume, nullptr);
  std::vector<int32_t> deleted;
  drives.OnDeleted = [&](int32_t n) { deleted.push_back(n); };

  Unplug("sdb");
  drives.DeviceInserted();

  EXPECT_TRUE(OfDevice("1").empty());
  EXPECT_FALSE(deleted.empty());
  // The other card keeps its record (same object) and its disk its volume.
  EXPECT_EQ(OfDevice("0").size(), 2u);
  const TDriveInfo* sdaDisk = Find("0", 0, true);
  ASSERT_NE(sdaDisk, nullptr);
  EXPECT_EQ(Find("0", 2048), sdaVolume);
  EXPECT_EQ(sdaDisk->Volumes, (std::vector<int32_t>{drives.IndexOf(sdaVolume)}));
  int32_t mounted = 0;
  for (const auto& d : drives.List) mounted += drives.IsMounted(d.get());
  EXPECT_GT(mounted, 0);
  ExpectReferencesValid();

  // Nothing else gone: a second look removes nothing more.
  const int32_t count = drives.Count();
  drives.DeviceInserted();
  EXPECT_EQ(drives.Count(), count);
}

TEST_F(RemovalTest, ACardTakenOutIsReadAfreshWhenItComesBack) {
  Plug("sda", "8:0");
  Plug("sdb", "8:16");
  drives.Fill();
  const std::string sda = general.DeviceMap.PathOf("0"), sdb = general.DeviceMap.PathOf("1");
  ASSERT_FALSE(sda.empty());
  ASSERT_FALSE(sdb.empty());
  // A bad sector on each card, tried as often as a run tries one.
  for (int i = 0; i < TGeneral::kMaxTries; ++i) {
    general.NoteUnreadBytes(sda, 4096 * 512, 512);
    general.NoteUnreadBytes(sdb, 4096 * 512, 512);
  }
  ASSERT_TRUE(general.KnownUnreadable(sdb, 4096 * 512, 512));

  Unplug("sdb");
  drives.DeviceInserted();
  Plug("sdb", "8:16");
  drives.DeviceInserted();

  // The card back in the reader (perhaps another one) is tried again; the
  // card that stayed keeps what its reads taught.
  EXPECT_EQ(general.FailedTries(sdb, 4096), 0);
  EXPECT_FALSE(general.KnownUnreadable(sdb, 4096 * 512, 512));
  EXPECT_TRUE(general.KnownUnreadable(sda, 4096 * 512, 512));
}

TEST_F(RemovalTest, ADiskInUseIsKeptAndMarkedUntilItsFilesGo) {
  struct Case {
    const char* name;
    bool foundFile;  // else: its analysis runs
  };
  for (const Case& c : {Case{"found files listed", true}, Case{"analysis running", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root + "/sys/block");
    Plug("sda", "8:0");
    Plug("sdb", "8:16");
    drives.Fill();
    const TDriveInfo* volume = Find("1", 2048);
    ASSERT_NE(volume, nullptr);
    const int32_t vol = drives.IndexOf(volume);
    if (c.foundFile) {
      services.files().DoBeforeAnalyse(vol);
      TFileInfo f;
      TFiles::ClearInfo(f, vol);
      f.strName = "IMG_0001.JPG";
      f.FirstCluster = 40;
      ASSERT_GE(services.files().Add(f, FC_ROOT, true), 0);
    } else {
      AnalyseRunning = true;
      drives.Current = vol;
    }
    const int32_t count = drives.Count();

    Unplug("sdb");
    drives.DeviceInserted();
    // Kept whole, marked gone; the found files still name the volume.
    ASSERT_EQ(drives.Count(), count);
    for (int32_t n : OfDevice("1")) EXPECT_TRUE(drives.Get(n)->DeviceGone) << drives.Get(n)->Caption;
    for (int32_t n : OfDevice("0")) EXPECT_FALSE(drives.Get(n)->DeviceGone);
    EXPECT_EQ(Find("1", 2048), volume);
    ExpectReferencesValid();

    // A new card arrives meanwhile: it is added although the kept disk
    // still counts among the listed ones.
    Plug("sdc", "8:32");
    drives.DeviceInserted();
    EXPECT_EQ(OfDevice("2").size(), 2u);
    EXPECT_EQ(drives.Count(), count + 2);

    // The card comes back: the same records, unmarked, nothing doubled.
    Plug("sdb", "8:16");
    drives.DeviceInserted();
    EXPECT_EQ(drives.Count(), count + 2);
    for (int32_t n : OfDevice("1")) EXPECT_FALSE(drives.Get(n)->DeviceGone);

    // Gone again once nothing holds it: the next look drops it.
    Unplug("sdb");
    drives.DeviceInserted();
    EXPECT_EQ(OfDevice("1").size(), 2u);
    if (c.foundFile) services.files().Clear(drives.IndexOf(volume), false);
    AnalyseRunning = false;
    drives.Current = -1;
    drives.DeviceInserted();
    EXPECT_TRUE(OfDevice("1").empty());
    EXPECT_EQ(OfDevice("2").size(), 2u);
    ExpectReferencesValid();
    Unplug("sdc");
  }
}

// Without the device layer the fresh list is empty for want of a probe, not
// because every disk left.
TEST_F(RemovalTest, NoDeviceLayerDropsNothing) {
  Plug("sda", "8:0");
  drives.Fill();
  const int32_t count = drives.Count();
  ASSERT_GT(count, 0);
  TPartitionsInfo* saved = PartitionsInfo;
  PartitionsInfo = nullptr;
  drives.DeviceInserted();
  PartitionsInfo = saved;
  EXPECT_EQ(drives.Count(), count);
}

// A real loop disk, detached again however the test ends.
struct LoopDisk {
  std::string dev;  // /dev/loopN
  explicit LoopDisk(const std::string& image) {
    dev = testkit::Capture("losetup -f --show " + testkit::ShellQuote(image) + " | tr -d '\\n'");
  }
  ~LoopDisk() { Detach(); }
  void Detach() {
    if (attached && !dev.empty()) std::system(("losetup -d " + dev + " 2>/dev/null").c_str());
    attached = false;
  }
  std::string Name() const { return dev.substr(dev.rfind('/') + 1); }
  std::string BackingFile() const {
    std::string s = testkit::Capture("cat /sys/block/" + Name() + "/loop/backing_file 2>/dev/null");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  bool attached = true;
};

// The descriptors of this process that lead to the block device, and
// whether each was opened read-only.
std::vector<bool> DescriptorsOf(const std::string& dev) {
  std::vector<bool> readOnly;
  struct stat target {};
  if (stat(dev.c_str(), &target) != 0) return readOnly;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (stat(e.path().c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != target.st_rdev) continue;
    std::ifstream f("/proc/self/fdinfo/" + e.path().filename().string());
    std::string key, flags;
    while (f >> key >> flags && key != "flags:") {
    }
    readOnly.push_back(key == "flags:" && (std::stoul(flags, nullptr, 8) & O_ACCMODE) == O_RDONLY);
  }
  return readOnly;
}

// The listing opens a disk to learn what it holds and lets it go: idle, the
// program holds no descriptor of it, so a detached loop disk goes at once and
// leaves the list at the next refresh. Reading opens it (read-only) again.
TEST_F(EngineServicesTest, ALoopDiskIsHeldOnlyWhileItIsRead) {
  ASSERT_EQ(geteuid(), 0u) << "attaching a loop disk needs root";
  const std::string image = dir + "/card.img";
  ASSERT_TRUE(testkit::Run("truncate -s 8M " + image + " && mkfs.vfat -n LOOPCARD " + image + " >/dev/null"));
  // Known bytes well past the file system's tables.
  const std::vector<uint8_t> pattern = testkit::RandomBytes(4096, 76);
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(6 << 20);
    f.write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(pattern.size()));
    ASSERT_TRUE(f.good());
  }
  LoopDisk loop(image);
  ASSERT_EQ(loop.dev.rfind("/dev/loop", 0), 0u) << "losetup -f --show gave '" << loop.dev << "'";

  drives.Fill();
  std::string number;
  for (const TLinuxDisk& d : parts.Linux.Disks())
    if (d.DevPath == loop.dev) number = std::to_string(d.Number);
  ASSERT_FALSE(number.empty()) << loop.dev << " is not listed";
  const TDriveInfo* disk = nullptr;
  for (const auto& d : drives.List)
    if (d->Drive == number && d->DriveTypes.Has(dtPhysical)) disk = d.get();
  ASSERT_NE(disk, nullptr);
  EXPECT_TRUE(DescriptorsOf(loop.dev).empty()) << "the listing keeps the disk open";

  std::vector<uint8_t> buf(pattern.size());
  const int64_t sector = (6 << 20) / 512;
  ASSERT_EQ(general.ReadSectors(number, sector, 8, buf.data(), 512), 4096);
  EXPECT_EQ(buf, pattern);
  const std::vector<bool> open = DescriptorsOf(loop.dev);
  ASSERT_EQ(open.size(), 1u) << "one handle while it is read";
  EXPECT_TRUE(open[0]) << "opened read-only";
  general.CloseIdleDevices(0);
  EXPECT_TRUE(DescriptorsOf(loop.dev).empty());

  // A refresh reads the disk again and lets it go again.
  drives.DeviceInserted();
  EXPECT_TRUE(DescriptorsOf(loop.dev).empty()) << "the refresh keeps the disk open";

  loop.Detach();
  // Held by no one, the kernel lets the device go at once.
  for (int i = 0; i < 100 && loop.BackingFile() == image; ++i) usleep(50000);
  ASSERT_NE(loop.BackingFile(), image) << "the detach waits for a descriptor still open";
  drives.DeviceInserted();
  // Another program may have attached its own image to the free device.
  if (loop.BackingFile().empty()) {
    for (const auto& d : drives.List) EXPECT_NE(d->Drive, number) << d->Caption << " stayed listed";
    // Reading the gone disk fails, with zeros and no crash, and says why.
    std::fill(buf.begin(), buf.end(), 0xAA);
    EXPECT_LE(general.ReadSectors(number, sector, 8, buf.data(), 512), 0);
    EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0));
    TDriveInfo gone;
    gone.Drive = number;
    gone.DriveTypes = {dtPhysical};
    std::string path;
    int error = 0;
    EXPECT_FALSE(general.SourceReadable(&gone, path, error));
    EXPECT_EQ(path, loop.dev);
    EXPECT_EQ(error, ENOMEDIUM);
  }
}

}  // namespace

}  // namespace qmt_devices_test
