// Disk images added to the drive list: a whole disk with its partitions and
// unallocated areas, or a single volume.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <utility>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "tests/engine/engine_services.h"
#include "tests/support/testkit.h"

namespace qmt_mount_test {

namespace {

using MountTest = EngineServicesTest;

// With the FAT reader, which reads a volume's label.
class MountFATTest : public EngineServicesTest {
 protected:
  void SetUp() override {
    EngineServicesTest::SetUp();
  }
  void TearDown() override {
    EngineServicesTest::TearDown();
  }
  // The reference is bound while the fixture is being constructed, before SetUp runs, so services
  // must be able to hand out its FAT reader by then.
  TFAT& fat = services.fat();
};

TEST_F(MountTest, GPTImageGivesItsPartitionsAndGaps) {
  // Two FAT32 partitions, a 5 MiB one too small to list, a 16 MiB gap and a free tail.
  const std::string img = dir + "/disk.img";
  // 160 MiB is 327680 sectors of 512 bytes, the figure that the disk's size and the length of the
  // free tail are checked against below.
  ASSERT_TRUE(testkit::Run("truncate -s 160M " + img));
  // In sectors, the first partition covers 2048 to 83967, the 5 MiB one 83968 to 94207 and the
  // third 126976 to 208895. That leaves 32768 free sectors (16 MiB) before the third and 118784
  // (58 MiB) after it.
  ASSERT_TRUE(testkit::Run("sgdisk -n1:2048:+40M -t1:0700 -n2:83968:+5M -n3:126976:+40M -t3:0700 " + img +
                           " >/dev/null"));
  // mkfs.vfat takes the offset in sectors but the size in blocks of 1 KiB, so 40960 blocks fill
  // exactly the 81920 sectors of the partition.
  ASSERT_TRUE(testkit::Run("mkfs.vfat -F 32 -n ONE --offset=2048 " + img + " 40960 >/dev/null"));
  ASSERT_TRUE(testkit::Run("mkfs.vfat -F 32 -n TWO --offset=126976 " + img + " 40960 >/dev/null"));

  std::vector<int32_t> announced;
  // The handler writes to a local vector by reference, so no drive may be announced once the test
  // body has ended.
  drives.OnAdded = [&](int32_t n) { announced.push_back(n); };
  const int32_t m = drives.Mount(img, true);
  ASSERT_EQ(m, 0);
  const TDriveInfo* disk = drives.Get(m);
  EXPECT_TRUE(disk->DriveTypes.Has(dtMounted) && disk->DriveTypes.Has(dtPhysical));
  EXPECT_EQ(disk->Caption, "disk.img");
  EXPECT_EQ(disk->SectorsCount, 327680);

  struct Want {
    int64_t first, count;
    TReceivedType received;
    TFileSystem fs;
  };
  // The order is that of the drive list, not of the disk: partitions first, then the unallocated
  // areas. The third row is 43008 sectors, the 10240 of the small partition plus the 32768 of the
  // gap. The last one runs to the very end of the image, over the backup GPT too. Partitions from
  // a GPT are expected to carry rtByMBR as well.
  const std::vector<Want> want = {
      {2048, 81920, rtByMBR, fsFAT32},
      {126976, 81920, rtByMBR, fsFAT32},
      {83968, 126976 - 83968, rtByUnallocatedSpace, fsUnknown},  // the small partition's area joins the gap
      {208896, 327680 - 208896, rtByUnallocatedSpace, fsUnknown},
  };
  // This has to be an ASSERT: the loop below dereferences drives 1 to 4, which must exist.
  ASSERT_EQ(drives.Count(), 1 + static_cast<int32_t>(want.size()));
  ASSERT_EQ(disk->Volumes, (std::vector<int32_t>{1, 2, 3, 4}));
  // Drive 0 is the disk itself, so row i of the table describes drive i + 1.
  for (size_t i = 0; i < want.size(); ++i) {
    const TDriveInfo* d = drives.Get(static_cast<int32_t>(i + 1));
    EXPECT_EQ(d->Drive, img);
    EXPECT_EQ(d->FirstSector, want[i].first) << i;
    EXPECT_EQ(d->SectorsCount, want[i].count) << i;
    EXPECT_EQ(d->ReceivedType, want[i].received) << i;
    EXPECT_EQ(int(d->FileSystem), int(want[i].fs)) << i;
    EXPECT_TRUE(d->DriveTypes.Has(dtMounted) && d->DriveTypes.Has(dtVolume) && !d->DriveTypes.Has(dtPhysical));
  }
  // The FAT reader names the partitions by their labels.
  EXPECT_EQ(drives.Get(1)->Caption, "ONE");
  EXPECT_EQ(drives.Get(2)->Caption, "TWO");
  EXPECT_EQ(drives.Get(3)->Caption, "Unallocated space 0");
  // The partitions are announced before the disk.
  EXPECT_EQ(announced, (std::vector<int32_t>{1, 2, 3, 4, 0}));
  ASSERT_EQ(drives.FPhysicalDrives.size(), 1u);
  EXPECT_EQ(drives.FPhysicalDrives[0].DriveNumber, -1);

  // The same file again is refused.
  EXPECT_EQ(drives.Mount(img, true), -1);
  // Still the disk and its four areas: the refused call must not leave a second set of partitions
  // behind.
  EXPECT_EQ(drives.Count(), 5);
}

// A partition under 8 MiB is a drive where a reader knows its start, in
// either table; one that holds nothing known is not.
TEST_F(MountTest, SmallPartitionsAreKeptWhereAFileSystemStarts) {
  struct Case {
    const char* style;
    const char* table;
  };
  // Each command is left open at its end, because the image path is appended to it; the trailing
  // space matters. In the GPT case the redirection stands before the path, which the shell
  // accepts. Both tables describe the same layout: 6144 sectors (3 MiB) from 2048 and 4096 sectors
  // (2 MiB) from 8192.
  const Case cases[] = {
      {"mbr", "printf 'label: dos\\nstart=2048, size=6144, type=6\\nstart=8192, size=4096, type=83\\n' | "
              "sfdisk -q "},
      {"gpt", "sgdisk -n1:2048:+3M -t1:0700 -n2:8192:+2M -t2:8300 >/dev/null "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    // Both cases share the fixture's list, so the drives of the first image are dropped before the
    // second is mounted.
    drives.Clear();
    const std::string img = dir + "/small-" + c.style + ".img";
    // 11 MiB: what follows the FAT is under 8 MiB as a whole too.
    ASSERT_TRUE(testkit::Run("truncate -s 11M " + img));
    ASSERT_TRUE(testkit::Run(std::string(c.table) + img));
    // Only the first partition gets a file system: 3072 blocks of 1 KiB are its 6144 sectors. The
    // second stays zeroed, which is what should keep it off the list.
    ASSERT_TRUE(testkit::Run("mkfs.vfat -n SMALL --offset=2048 " + img + " 3072 >/dev/null"));
    const int32_t m = drives.Mount(img, false);
    ASSERT_GE(m, 0);
    std::vector<std::pair<int64_t, int64_t>> volumes;
    for (int32_t n : drives.Get(m)->Volumes)
      volumes.emplace_back(drives.Get(n)->FirstSector, drives.Get(n)->SectorsCount);
    // One pair is expected. After the FAT ends at sector 8192, 14336 of the image's 22528 sectors
    // remain, 7 MiB, so neither the blank partition nor the space around it becomes a drive.
    EXPECT_EQ(volumes, (std::vector<std::pair<int64_t, int64_t>>{{2048, 6144}}));
    ASSERT_EQ(drives.Get(m)->Volumes.size(), 1u);
    const TDriveInfo* fat = drives.Get(drives.Get(m)->Volumes[0]);
    // The MBR entry has type 6, which stands for FAT16, yet FAT12 is expected: the volume's own
    // contents decide, not the type in the table.
    EXPECT_EQ(int(fat->FileSystem), int(fsFAT12));
    EXPECT_EQ(fat->Caption, "SMALL");
  }
}

TEST_F(MountTest, VolumeImagesMissingAndEmptyFiles) {
  const std::string card = dir + "/card.dsk";
  ASSERT_TRUE(testkit::Run("truncate -s 16M " + card + " && mkfs.vfat -n PHOTOS " + card + " >/dev/null"));
  const int32_t n = drives.Mount(card, false);
  ASSERT_EQ(n, 0);
  const TDriveInfo* d = drives.Get(n);
  EXPECT_TRUE(d->DriveTypes.Has(dtMounted) && d->DriveTypes.Has(dtVolume));
  // An image that is one volume from its first sector gets no disk above it, so the list holds a
  // single drive without dtPhysical.
  EXPECT_FALSE(d->DriveTypes.Has(dtPhysical));
  EXPECT_EQ(d->DriveLetter, "card");
  EXPECT_EQ(int(d->FileSystem), int(fsFAT16));
  EXPECT_EQ(d->BytesPerSector, 512);
  // 16 MiB divided by 512 bytes gives 32768 sectors.
  EXPECT_EQ(d->DefaultSectorsCount, 32768);
  EXPECT_EQ(drives.Count(), 1);

  const std::string empty = dir + "/empty.img";
  ASSERT_TRUE(testkit::Run("touch " + empty));
  // An existing file of no bytes and a path that leads nowhere both give -1, and the count below
  // shows that neither leaves a half-made drive in the list.
  EXPECT_EQ(drives.Mount(empty, false), -1);
  EXPECT_EQ(drives.Mount(dir + "/missing.img", false), -1);
  EXPECT_EQ(drives.Count(), 1);
}

TEST_F(MountTest, PartitionPastTheImageEndIsClipped) {
  const std::string img = dir + "/short.img";
  ASSERT_TRUE(testkit::Run("truncate -s 32M " + img));
  std::vector<uint8_t> mbr(512);
  // The first of the four table entries starts at byte 446. Its type is at offset 4, its first
  // sector at 8 and its sector count at 12, the last two as 32-bit little-endian numbers; the
  // memcpy calls below therefore rely on a little-endian host.
  mbr[446 + 4] = 0x0C;
  const uint32_t start = 2048, count = 1000000;
  std::memcpy(&mbr[446 + 8], &start, 4);
  std::memcpy(&mbr[446 + 12], &count, 4);
  // Bytes 510 and 511 hold the 55 AA signature that marks the sector as a boot record.
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  testkit::WriteFile(dir + "/mbr.bin", mbr.data(), mbr.size());
  // Without conv=notrunc dd would cut the image down to the 512 bytes it writes, and there would
  // be no disk left to clip against.
  ASSERT_TRUE(testkit::Run("dd if=" + dir + "/mbr.bin of=" + img + " conv=notrunc status=none"));

  ASSERT_EQ(drives.Mount(img, false), 0);
  ASSERT_EQ(drives.Count(), 2);
  const TDriveInfo* p = drives.Get(1);
  EXPECT_EQ(p->FirstSector, 2048);
  // The entry claims sectors 2048 to 1002047, but 32 MiB end at 65536, so 63488 sectors remain for
  // the drive.
  EXPECT_EQ(p->SectorsCount, 65536 - 2048);
  // The table itself is kept as written.
  EXPECT_EQ(drives.FPhysicalDrives[0].Volumes[0].SectorCount, 1000000u);
}

// The letter is what the test expects in three fields at once: DriveLetter, Caption and
// VolumeName.
struct MountNames {
  const char* file;
  const char* letter;
};

TEST_F(MountTest, OnlyAnExactDskExtensionLeavesTheCaption) {
  // The extension is compared case-sensitively, so card.DSK keeps it. A file called just .dsk
  // keeps its whole name, as cutting it would leave an empty caption.
  const std::vector<MountNames> cases = {
      {"card.dsk", "card"}, {"card.DSK", "card.DSK"}, {"disk.img", "disk.img"}, {".dsk", ".dsk"}};
  for (const MountNames& c : cases) {
    const std::string path = dir + "/" + c.file;
    // Nothing recognisable: a blank disk.
    ASSERT_TRUE(testkit::Run("truncate -s 1M " + testkit::ShellQuote(path)));
    // The list is not cleared between the names, so the drive numbers grow and only a refusal, -1,
    // is ruled out.
    const int32_t n = drives.Mount(path, false);
    ASSERT_GE(n, 0) << c.file;
    const TDriveInfo* d = drives.Get(n);
    EXPECT_EQ(d->DriveLetter, c.letter) << c.file;
    EXPECT_EQ(d->Caption, c.letter) << c.file;
    EXPECT_EQ(d->VolumeName, c.letter) << c.file;
    EXPECT_EQ(d->Drive, path);
    // A blank image counts as a whole disk, unlike the card image with a FAT on it, which is a
    // volume only.
    EXPECT_TRUE(d->DriveTypes.Has(dtMounted) && d->DriveTypes.Has(dtPhysical)) << c.file;
    EXPECT_EQ(d->SectorsCount, 2048);
  }
}

TEST_F(MountFATTest, VolumeImageCaptionCarriesItsLabel) {
  const std::string img = dir + "/card.img";
  ASSERT_TRUE(testkit::Run("truncate -s 16M " + img + " && mkfs.vfat -n PHOTOS " + img + " >/dev/null"));
  const std::string same = dir + "/PHOTOS.img";
  // The copy has the same bytes and the same label, so any difference between the two captions
  // comes from the file name alone.
  ASSERT_TRUE(testkit::Run("cp " + img + " " + same));
  const int32_t a = drives.Mount(img, false), b = drives.Mount(same, false);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(drives.Get(a)->Caption, "card.img (PHOTOS)");
  EXPECT_EQ(drives.Get(a)->VolumeName, "PHOTOS");
  // A name that already holds the label is not repeated.
  EXPECT_EQ(drives.Get(b)->Caption, "PHOTOS.img");
}

TEST_F(MountTest, RefusalsAndTheirMessages) {
  std::vector<std::pair<TDrivesMessage, std::string>> messages;
  std::vector<int32_t> shown;
  // Both handlers only record, and the loop below empties the two vectors before each refusal, so
  // every case sees just its own calls.
  drives.OnMessage = [&](TDrivesMessage k, const std::string& t) { messages.emplace_back(k, t); };
  drives.OnShowMounted = [&](int32_t n) { shown.push_back(n); };

  const std::string img = dir + "/disk.img";
  // This makes a blank image, an empty file, a folder, a link to the image and a link whose target
  // does not exist.
  ASSERT_TRUE(testkit::Run("truncate -s 1M " + img + " && touch " + dir + "/empty.img && mkdir " + dir +
                           "/folder.img && ln -s " + img + " " + dir + "/link.img && ln -s " + dir +
                           "/gone " + dir + "/dangling.img"));
  ASSERT_EQ(drives.Mount(img, false), 0);

  // When messages is 0, kind and text are not compared, so the first two rows leave them blank.
  struct Case {
    std::string path;
    int messages;  // how many messages the refusal shows
    TDrivesMessage kind;
    std::string text;
    bool shows;
  };
  // No folder x is created, so the last path cannot be opened as it is written. It matches the
  // mounted drive only if the path is first reduced as text to the image's full name.
  const std::vector<Case> cases = {
      {dir + "/missing.img", 0, {}, "", false},
      {dir + "/dangling.img", 0, {}, "", false},
      {dir + "/empty.img", 1, TDrivesMessage::Warning, "The file \"empty.img\" is empty or cannot be read.", false},
      {dir + "/folder.img", 1, TDrivesMessage::Warning, "The file \"folder.img\" is empty or cannot be read.", false},
      {img, 1, TDrivesMessage::Information, "The file \"disk.img\" is already mounted.", true},
      // The same file named another way is still the same drive.
      {dir + "/./x/../disk.img", 1, TDrivesMessage::Information, "The file \"disk.img\" is already mounted.", true},
  };
  for (const Case& c : cases) {
    messages.clear();
    shown.clear();
    EXPECT_EQ(drives.Mount(c.path, true), -1) << c.path;
    // The number of messages is asserted before messages[0] is read, so a missing message fails
    // the case and does not read past an empty vector.
    ASSERT_EQ(static_cast<int>(messages.size()), c.messages) << c.path;
    if (c.messages) {
      EXPECT_EQ(messages[0].first, c.kind) << c.path;
      EXPECT_EQ(messages[0].second, c.text) << c.path;
    }
    // For a file that is already mounted, the handler gets the number of the existing drive, 0
    // here; the other refusals must not call it.
    EXPECT_EQ(shown, c.shows ? std::vector<int32_t>{0} : std::vector<int32_t>{}) << c.path;
  }
  EXPECT_EQ(drives.Count(), 1);
  // The size is in bytes and follows a link to its target. A folder and a missing path give -1,
  // which keeps them apart from a real size.
  EXPECT_EQ(TDrives::MountFileSize(img), 1048576);
  EXPECT_EQ(TDrives::MountFileSize(dir + "/link.img"), 1048576);
  EXPECT_EQ(TDrives::MountFileSize(dir + "/folder.img"), -1);
  EXPECT_EQ(TDrives::MountFileSize(dir + "/missing.img"), -1);
  // A link to a mounted file is a name of its own: it mounts.
  EXPECT_EQ(drives.Mount(dir + "/link.img", false), 1);
  // What was refused, and an image in which nothing was recognised, carry
  // their reason for the drive's properties and the scan harness.
  EXPECT_EQ(drives.OpenNotesOf(dir + "/empty.img"), std::vector<std::string>{"the file is empty"});
  // Notes are looked up by path, so a file that was refused and has no drive number can still be
  // asked about.
  EXPECT_EQ(drives.OpenNotesOf(dir + "/folder.img"), std::vector<std::string>{"not a disk image or a block device"});
  EXPECT_EQ(drives.OpenNotesOf(img), std::vector<std::string>{"no partition table or file system was recognised"});
}

// A QED image (offered by the mount dialog among QEMU's disks) is no raw
// disk: its note names the format, not an unrecognised file; a raw file that
// only holds the same letters later on is still just unrecognised.
TEST_F(MountTest, AQedImageIsNamedAsAFormatThatIsNotRead) {
  const std::string qed = dir + "/disk.qed";
  ASSERT_TRUE(testkit::Run("qemu-img create -q -f qed " + qed + " 8M"));
  const std::string other = dir + "/other.img";
  // The letters land at byte 512, while the file begins with zeros: the format is recognised by
  // what stands at the very start, not by a match further in.
  ASSERT_TRUE(testkit::Run("truncate -s 1M " + other + " && printf 'QED\\0' | dd of=" + other +
                           " bs=1 seek=512 conv=notrunc status=none"));
  // An image in a format that is not read is still mounted as a drive; only its note tells the
  // user why nothing was found in it.
  EXPECT_GE(drives.Mount(qed, false), 0);
  EXPECT_GE(drives.Mount(other, false), 0);
  const std::vector<std::string> notes = drives.OpenNotesOf(qed);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("a QEMU QED disk image, a format this program does not read"), std::string::npos) << notes[0];
  EXPECT_EQ(drives.OpenNotesOf(other), std::vector<std::string>{"no partition table or file system was recognised"});
  // A pipe with a QED disk's name (the mount dialog tests every *.qed of a
  // folder) is answered at once, not waited on.
  const std::string pipe = dir + "/pipe.qed";
  ASSERT_TRUE(testkit::Run("mkfifo " + pipe));
  // Opening a pipe for reading normally blocks until something opens it for writing. Nothing does
  // here, so a plain open would hang the whole test run.
  EXPECT_EQ(TDrives::UnreadFormatOf(pipe), "");
}

TEST_F(MountTest, RelativePathBecomesTheFullPath) {
  ASSERT_TRUE(testkit::Run("truncate -s 1M " + dir + "/rel.img"));
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const int32_t n = drives.Mount("rel.img", false);
  // The current folder belongs to the whole process. It is put back before the first ASSERT,
  // because a failed ASSERT returns at once and would leave later tests in the wrong folder.
  std::filesystem::current_path(cwd);
  ASSERT_EQ(n, 0);
  EXPECT_EQ(drives.Get(n)->Drive, dir + "/rel.img");
  EXPECT_EQ(drives.Mount(dir + "/rel.img", false), -1);
}

TEST_F(MountTest, GPTImageWithThreePartitionsGivesOneDiskAndThreeVolumes) {
  const std::string img = dir + "/three.img";
  // The free tail is too small for a drive of its own.
  ASSERT_TRUE(testkit::Run("truncate -s 36M " + img));
  ASSERT_TRUE(testkit::Run("sgdisk -n1:2048:+10M -t1:0700 -n2:0:+10M -t2:8300 -n3:0:+10M -t3:0700 " + img +
                           " >/dev/null"));
  ASSERT_TRUE(testkit::Run("mkfs.vfat -F 16 -n ONE --offset=2048 " + img + " 10240 >/dev/null"));
  // The ext4 and NTFS volumes are built in files of their own and then copied into place. dd
  // counts in sectors here, so seek=22528 and seek=43008 are the starts of the second and third
  // partitions, 20480 sectors apart.
  ASSERT_TRUE(testkit::Run("truncate -s 10M " + dir + "/ext.img && mke2fs -q -t ext4 -L TWO " + dir +
                           "/ext.img && dd if=" + dir + "/ext.img of=" + img +
                           " bs=512 seek=22528 conv=notrunc status=none"));
  ASSERT_TRUE(testkit::Run("truncate -s 10M " + dir + "/ntfs.img && mkntfs -F -q -L THREE " + dir +
                           "/ntfs.img >/dev/null 2>&1 && dd if=" + dir + "/ntfs.img of=" + img +
                           " bs=512 seek=43008 conv=notrunc status=none"));

  std::vector<int32_t> announced;
  drives.OnAdded = [&](int32_t n) { announced.push_back(n); };
  // The vector is spelled out to pick the overload that takes a list of files. It answers whether
  // something was mounted, not with a drive number.
  ASSERT_TRUE(drives.Mount(std::vector<std::string>{img}));
  ASSERT_EQ(drives.Count(), 4);
  const TDriveInfo* disk = drives.Get(0);
  EXPECT_TRUE(disk->DriveTypes.Has(dtPhysical) && disk->DriveTypes.Has(dtMounted));
  EXPECT_EQ(disk->Volumes, (std::vector<int32_t>{1, 2, 3}));
  const int64_t first[] = {2048, 22528, 43008};
  const TFileSystem fs[] = {fsFAT16, fsExt4, fsNTFS};
  for (int32_t i = 1; i <= 3; ++i) {
    const TDriveInfo* v = drives.Get(i);
    EXPECT_TRUE(v->DriveTypes.Has(dtVolume) && v->DriveTypes.Has(dtMounted)) << i;
    EXPECT_EQ(v->FirstSector, first[i - 1]) << i;
    EXPECT_EQ(v->SectorsCount, 20480) << i;
    EXPECT_EQ(int(v->FileSystem), int(fs[i - 1])) << i;
  }
  EXPECT_EQ(announced, (std::vector<int32_t>{1, 2, 3, 0}));
}

TEST_F(MountFATTest, VirtualDiskContainerFillsTheRecordThroughItsHook) {
  // A stand-in container: any file ending in ".vmdk" is a disk of 64 MiB
  // whose sectors the virtual-disk reader serves (all a FAT16 volume).
  const std::string vol = dir + "/inner.img";
  ASSERT_TRUE(testkit::Run("truncate -s 64M " + vol + " && mkfs.vfat -F 16 -n INNER " + vol + " >/dev/null"));
  const std::vector<uint8_t> bytes = testkit::ReadFile(vol);
  const std::string vmdk = dir + "/guest.vmdk";
  ASSERT_TRUE(testkit::Run("printf 'descriptor' > " + vmdk));
  std::vector<std::string> checked;
  // The hook sees the path of the file being mounted and changes the record only for a .vmdk. The
  // length is tested first, since size() - 5 would wrap around for a shorter path.
  drives.CompositeFill.VMCheckDrive = [&](const std::string& path, PDriveInfo r) {
    checked.push_back(path);
    if (path.size() < 5 || path.compare(path.size() - 5, 5, ".vmdk") != 0) return;
    r->DriveTypes.Include(dtVM);
    r->SectorsCount = static_cast<int64_t>(bytes.size() / 512);
  };
  // Start and count are in sectors, the result in bytes. A request outside the 64 MiB reads
  // nothing and returns 0. The cast at the end is needed because both returns must have the same
  // type for the lambda's return type to be deduced.
  general.CompositeReaders.VM = [&](PDriveInfo, int64_t start, int64_t count, void* buf) {
    const int64_t from = start * 512, n = count * 512;
    if (from < 0 || from + n > static_cast<int64_t>(bytes.size())) return 0;
    std::memcpy(buf, bytes.data() + from, static_cast<size_t>(n));
    return static_cast<int>(n);
  };
  const int32_t n = drives.Mount(vmdk, false);
  ASSERT_EQ(n, 0);
  const TDriveInfo* d = drives.Get(n);
  EXPECT_EQ(checked, std::vector<std::string>{vmdk});
  EXPECT_TRUE(d->DriveTypes.Has(dtVM) && d->DriveTypes.Has(dtVolume) && d->DriveTypes.Has(dtMounted));
  // The file on disk holds only the word "descriptor", so 131072 sectors, 64 MiB, can only come
  // from the hook.
  EXPECT_EQ(d->SectorsCount, 131072);
  EXPECT_EQ(d->DefaultSectorsCount, 131072);
  EXPECT_EQ(int(d->FileSystem), int(fsFAT16));
  EXPECT_EQ(d->Caption, "guest.vmdk (INNER)");
}

TEST_F(MountTest, MountingSeveralFilesLooksForCompositesOnlyWhenMetadataIsThere) {
  for (const char* f : {"a.img", "b.img"}) ASSERT_TRUE(testkit::Run("truncate -s 1M " + dir + "/" + f));
  std::vector<std::string> calls;
  std::vector<int32_t> probed;
  bool raidFound = false;
  // The returned function outlives this call, so it copies the name and the answer and refers only
  // to the two vectors of the test body.
  const auto probe = [&](const char* name, bool answer) {
    return [&calls, &probed, name, answer](const std::vector<int32_t>& numbers) {
      calls.push_back(name);
      probed = numbers;
      return answer;
    };
  };
  const auto step = [&](const char* name) {
    return [&calls, name](TDrives& d, bool canAdd) {
      EXPECT_TRUE(canAdd);
      // Every step has to run inside the update, while IsUpdating is still set.
      EXPECT_TRUE(d.IsUpdating);
      calls.push_back(name);
    };
  };
  TCompositeFill& c = drives.CompositeFill;
  c.XRaidHasServiceInfo = probe("xraid?", false);
  c.WSSHasServiceInfo = probe("wss?", false);
  c.LVMHasServiceInfo = probe("lvm?", false);
  c.ZFSHasServiceInfo = probe("zfs?", false);
  // This probe is written out because its answer changes during the test: it reads raidFound by
  // reference, where probe() would fix the answer when it is made.
  c.RaidHasServiceInfo = [&](const std::vector<int32_t>& numbers) {
    calls.push_back("raid?");
    probed = numbers;
    return raidFound;
  };
  c.RaidAutodetectClear = step("clear");
  c.RaidAutodetectClearDrives = step("clear drives");
  c.XRaid = step("xraid");
  c.WSS = step("wss");
  c.ZFS = step("zfs");
  c.RaidAutodetect = step("raid");
  c.LVM = step("lvm");
  c.VM = step("vm");

  // The missing file in the middle is skipped without ending the call, and the two others take
  // numbers 0 and 1 with no gap.
  ASSERT_TRUE(drives.Mount(std::vector<std::string>{dir + "/a.img", dir + "/missing.img", dir + "/b.img"}));
  EXPECT_EQ(probed, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(calls, (std::vector<std::string>{"xraid?", "wss?", "lvm?", "zfs?", "raid?"}));

  calls.clear();
  raidFound = true;
  for (const char* f : {"c.img", "d.img"}) ASSERT_TRUE(testkit::Run("truncate -s 1M " + dir + "/" + f));
  ASSERT_TRUE(drives.Mount(std::vector<std::string>{dir + "/c.img", dir + "/d.img"}));
  // Only the drives added by this call are probed; 0 and 1 from the earlier call are not asked
  // about again.
  EXPECT_EQ(probed, (std::vector<int32_t>{2, 3}));
  // One yes, from the last of the five probes, runs all eight steps and not just the RAID ones.
  // The two clearing steps must come before any set is assembled.
  EXPECT_EQ(calls, (std::vector<std::string>{"xraid?", "wss?", "lvm?", "zfs?", "raid?", "clear", "clear drives", "xraid",
                                             "wss", "zfs", "raid", "lvm", "vm"}));
  EXPECT_FALSE(drives.IsUpdating);
  EXPECT_TRUE(drives.DriveRAMs().empty());

  // Nothing new: nothing is asked, and the answer is False.
  calls.clear();
  EXPECT_FALSE(drives.Mount(std::vector<std::string>{dir + "/a.img"}));
  EXPECT_TRUE(calls.empty());

  // A probe that throws (memory a hostile header asks for): the files stay
  // listed, the update is over, and each file says the search stopped.
  c.XRaidHasServiceInfo = [](const std::vector<int32_t>&) -> bool {
    // Reserving more than max_size() throws std::length_error at once, so the failure is certain
    // and no memory is really taken.
    std::vector<uint8_t> table;
    table.reserve(table.max_size() + 1);
    return false;
  };
  // A new file is needed, because mounting only files already in the list would not reach the
  // probes.
  ASSERT_TRUE(testkit::Run("truncate -s 1M " + dir + "/e.img"));
  EXPECT_TRUE(drives.Mount(std::vector<std::string>{dir + "/e.img"}));
  EXPECT_FALSE(drives.IsUpdating);
  const std::vector<std::string> notes = drives.OpenNotesOf(dir + "/e.img");
  ASSERT_FALSE(notes.empty());
  // The note about the search comes last in the list. Only its fixed part is looked for, as the
  // text after the colon is not set by this test.
  EXPECT_NE(notes.back().find("the search for RAID sets, pools and volume groups stopped: "), std::string::npos)
      << notes.back();
}

}  // namespace

}  // namespace qmt_mount_test
