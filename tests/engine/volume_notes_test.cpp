// What opening an image tells of a volume it cannot read whole: a volume cut
// short by the image's end (a whole image, or a partition of a disk image),
// a header its reader refuses, and a partition its table marks with a file
// system that holds no such header. Each volume is made by its own tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uServices.h"
#include "tests/support/testkit.h"

namespace qmt_volume_notes_test {

namespace {

struct Made {
  const char* family;    // as the note names it
  const char* mbrType;   // the partition's type when it is placed on a disk
  int64_t sectors;       // the volume's own size, in 512-byte sectors
  std::string path;
};

// A disk image holding the volume at sector 2048 (1 MiB in) of an MBR
// partition of the volume's size, with room after it; cut to `keep` bytes
// when keep > 0.
std::string OnDisk(const std::string& dir, const Made& m, int64_t keep) {
  const std::string disk = dir + "/disk.img";
  std::filesystem::remove(disk);
  EXPECT_TRUE(testkit::Run("truncate -s " + std::to_string((2048 + m.sectors) * 512 + (1 << 20)) + " " + disk +
                           " && echo '2048," + std::to_string(m.sectors) + "," + m.mbrType + "' | sfdisk -q " + disk +
                           " >/dev/null && dd if=" + m.path + " of=" + disk +
                           " bs=1M seek=1 conv=notrunc,sparse status=none"));
  if (keep > 0) std::filesystem::resize_file(disk, static_cast<uintmax_t>(keep));
  return disk;
}

std::string Joined(const std::vector<std::string>& notes) {
  std::string all;
  for (const std::string& n : notes) all += n + "\n";
  return all;
}

// Writes bytes into an image at a byte offset.
void Patch(const std::string& path, int64_t at, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, static_cast<long>(at), SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// The notes opening the image leaves on its drive, with a service set of
// its own; empty with a test failure when the image is not opened at all.
std::vector<std::string> NotesOf(const std::string& img) {
  TEngineServices s;
  EXPECT_GE(s.drives().Mount(img, false), 0);
  return s.drives().OpenNotesOf(img);
}

}  // namespace

// A volume that reaches past the end of its image says so, whole or as a
// partition of a disk image, with the sectors held and the volume's own
// size; an image that holds its volume whole says nothing.
TEST(VolumeNotes, AVolumeCutByTheImagesEndSaysWhereItEnds) {
  const std::string dir = testkit::TempDir("volume_notes");
  std::vector<Made> made = {
      {"FAT", "6", 32768, dir + "/fat.img"},   {"Ext", "83", 32768, dir + "/ext.img"},
      {"NTFS", "7", 32768, dir + "/ntfs.img"}, {"exFAT", "7", 32768, dir + "/exfat.img"},
      {"XFS", "83", 614400, dir + "/xfs.img"}, {"Btrfs", "83", 32768, dir + "/btrfs.img"},
  };
  for (const Made& m : made)
    ASSERT_TRUE(testkit::Run("truncate -s " + std::to_string(m.sectors * 512) + " " + m.path));
  // XFS is made no smaller than 300 MiB; the file stays sparse throughout.
  ASSERT_TRUE(testkit::Run("mkfs.vfat -F 16 " + made[0].path + " >/dev/null && mkfs.ext4 -q -F " + made[1].path +
                           " && mkntfs -q -F " + made[2].path + " >/dev/null 2>&1 && mkfs.exfat " + made[3].path +
                           " >/dev/null && mkfs.xfs -q -f " + made[4].path + " && mkfs.btrfs -q -f -M " +
                           made[5].path + " >/dev/null 2>&1"));
  for (const Made& m : made) {
    SCOPED_TRACE(m.family);
    // NTFS counts its volume without the last sector, which keeps the boot
    // sector's copy.
    const int64_t total = std::string(m.family) == "NTFS" ? m.sectors - 1 : m.sectors;
    const int64_t held = m.sectors / 2;
    const std::string cut = " is cut short: the image ends at sector " + std::to_string(held) + " of its " +
                            std::to_string(total);
    const std::string disk = OnDisk(dir, m, 0);
    EXPECT_EQ(Joined(NotesOf(disk)), "") << "partition, whole";
    std::filesystem::resize_file(disk, static_cast<uintmax_t>((2048 + held) * 512));
    std::string all = Joined(NotesOf(disk));
    EXPECT_NE(all.find(std::string("the ") + m.family + " volume at sector 2048" + cut), std::string::npos)
        << "partition, cut: " << all;
    EXPECT_EQ(Joined(NotesOf(m.path)), "") << "whole";
    std::filesystem::resize_file(m.path, static_cast<uintmax_t>(held * 512));
    all = Joined(NotesOf(m.path));
    EXPECT_NE(all.find(std::string("the ") + m.family + " volume at sector 0" + cut), std::string::npos)
        << "whole, cut: " << all;
  }
}

// A FAT partition cut inside a disk image tells, as a cut FAT image does,
// which of its areas the cut falls in.
TEST(VolumeNotes, AFatPartitionCutInsideADiskImageSaysWhichAreaIsLost) {
  const std::string dir = testkit::TempDir("volume_notes_fat");
  const Made m{"FAT", "6", 32768, dir + "/fat.img"};
  ASSERT_TRUE(testkit::Run("truncate -s 16M " + m.path + " && mkfs.vfat -F 16 " + m.path + " >/dev/null"));
  const std::string disk = OnDisk(dir, m, (2048 + 20000) * 512);
  const std::vector<std::string> notes = NotesOf(disk);
  ASSERT_EQ(notes.size(), 1u) << Joined(notes);
  EXPECT_EQ(notes[0],
            "the FAT volume at sector 2048 is cut short: the image ends at sector 20000 of its 32768, in the data "
            "area; folders and file data stored from there on are missing");
}

// A header that recognition takes but its reader refuses, and a partition
// whose table names a file system that is not there, say why.
TEST(VolumeNotes, ARefusedHeaderSaysWhy) {
  const std::string dir = testkit::TempDir("volume_notes_refused");
  const std::string xfs = dir + "/xfs.img", ntfs = dir + "/ntfs.img";
  ASSERT_TRUE(testkit::Run("truncate -s 300M " + xfs + " && mkfs.xfs -q -f " + xfs + " && truncate -s 16M " + ntfs +
                           " && mkntfs -q -F " + ntfs + " >/dev/null 2>&1"));
  const struct {
    const char* name;
    Made made;
    std::vector<std::pair<int64_t, std::string>> patches;  // in the volume
    const char* note;
  } cases[] = {
      // A block size of 2 MiB, past what the format allows.
      {"XFS block size",
       {"XFS", "83", 614400, xfs},
       {{4, std::string("\x00\x20\x00\x00", 4)}},
       "the XFS volume at sector 2048 is not read: block size out of range"},
      // Both boot sectors of the volume gone: nothing tells an NTFS volume
      // but the table's type.
      {"NTFS boot sectors gone",
       {"NTFS", "7", 32768, ntfs},
       {{0, std::string(512, '\0')}, {32767 * 512, std::string(512, '\0')}},
       "the partition at sector 2048 is marked NTFS in its table, but no NTFS header was found there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string disk = OnDisk(dir, c.made, 0);
    for (const auto& [at, bytes] : c.patches) Patch(disk, 2048 * 512 + at, bytes);
    const std::vector<std::string> notes = NotesOf(disk);
    ASSERT_EQ(notes.size(), 1u) << Joined(notes);
    EXPECT_EQ(notes[0], c.note);
  }
}

// A GPT partition whose type names one file system alone (Apple's HFS+
// type here) and that holds nothing says so; one of a type several file
// systems share (Linux data) is not taken for any of them.
TEST(VolumeNotes, AGptPartitionTypedForAFileSystemItDoesNotHoldSaysSo) {
  const std::string dir = testkit::TempDir("volume_notes_gpt");
  const struct {
    const char* type;
    const char* note;  // empty: none
  } cases[] = {
      {"af00", "the partition at sector 2048 is marked HFS+ in its table, but no HFS+ header was found there"},
      {"8300", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string disk = dir + "/gpt.img";
    std::filesystem::remove(disk);
    ASSERT_TRUE(testkit::Run("truncate -s 20M " + disk + " && sgdisk -n1:2048:+16M -t1:" + c.type + " " + disk +
                             " >/dev/null"));
    const std::string all = Joined(NotesOf(disk));
    if (*c.note)
      EXPECT_NE(all.find(c.note), std::string::npos) << all;
    else
      EXPECT_EQ(all.find("is marked"), std::string::npos) << all;
  }
}

}  // namespace qmt_volume_notes_test
