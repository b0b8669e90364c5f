#pragma once
// Partition tables: MBR with its extended chain, GPT (found by a search when
// the protective MBR is gone, or through the backup header), the Apple
// partition map and the segment list of an IPStor disk. Reads go through
// TGeneral::ReadSectors, so a table on a RAID set or a virtual disk is read
// like one on a disk. The Linux device layer that probes the computer's disks
// lives here too (TPartitionsInfo_Linux).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

// The places the device layer looks at; tests point them at a fake tree.
struct TDeviceRoots {
  std::string SysBlock = "/sys/block";
  std::string Dev = "/dev";
  std::string UdevData = "/run/udev/data";
  std::string MountInfo = "/proc/self/mountinfo";
};

// One partition of a disk as the kernel lists it.
struct TLinuxPartition {
  std::string Name;          // sda1
  std::string DevPath;       // /dev/sda1
  int32_t Number = 0;        // the kernel's partition number
  int64_t Start512 = 0;      // sysfs counts in 512-byte units whatever the sector size
  int64_t Size512 = 0;
  std::string MajorMinor;    // 8:1
};

// One whole disk as the kernel lists it.
struct TLinuxDisk {
  std::string Name;          // sda, nvme0n1, loop3
  std::string DevPath;       // /dev/sda
  int32_t Number = -1;       // the disk number of the drive strings
  int64_t Size = 0;          // bytes
  int32_t BytesPerSector = 512;
  bool Removable = false;
  bool NeedsAccess = false;  // the user may not open it
  std::string Model;
  std::string Serial;
  std::string MajorMinor;
  // What the device is, beyond its node name: a loop node or a card reader
  // takes another disk under the same name (see EnumerateDisks).
  std::string Identity;
  std::vector<TLinuxPartition> Partitions;
};

// The Linux device layer of the disk probe: whole disks from sysfs, opened
// read-only to learn their size and sector size.
class TPartitionsInfo_Linux {
 public:
  // Lists the whole disks (loop devices only with a backing file) in a stable
  // order, numbers them from 0 and makes the numbers resolve to their device
  // paths in the sector service's device map.
  std::vector<TLinuxDisk> EnumerateDisks();
  // The last enumeration.
  const std::vector<TLinuxDisk>& Disks() const { return FDisks; }
  // The partition (or whole-disk volume) behind a volume letter of the last
  // enumeration; nullptr when the letter names none.
  struct TVolumeDevice {
    std::string DevPath;
    std::string MajorMinor;
    int32_t DiskNumber = -1;
    int32_t DiskBytesPerSector = 512;
    int64_t Start512 = 0;
    int64_t Size512 = 0;
  };
  const TVolumeDevice* VolumeOf(const std::string& letter) const;
  // Gives a volume its letter (C upward, then AA...), kept for the run so that
  // a device seen again keeps its letter; registers it in the device map.
  std::string AssignLetter(const TVolumeDevice& volume, const std::string& name);

  TDeviceRoots Roots;

 private:
  std::vector<TLinuxDisk> FDisks;
  // Disk numbers and letters are never reused within a run: a drive string
  // must not come to name another device after a removal. Both are keyed by
  // node name and identity, so another disk under a known node gets numbers
  // of its own.
  std::map<std::string, int32_t> FNumbers;
  // The number each node name held at the last enumeration, to retire a
  // number whose node came to hold another disk.
  std::map<std::string, int32_t> FNumberOfNode;
  std::map<std::string, std::string> FLetters;
  std::map<std::string, TVolumeDevice> FVolumes;
};

// A property of a block device from udev's database ("E:KEY=value" lines of
// <root>/b<major:minor>); empty when unknown.
std::string UdevProperty(const std::string& root, const std::string& majorMinor, const std::string& key);

// A GUID as the usual text, upper case in braces: the first three fields
// are stored little-endian.
std::string GuidText(const std::array<uint8_t, 16>& g);

class TPartitionsInfo {
 public:
  // The probed disks with their partition tables; empty on failure.
  TPhysicalDrives GetPhysicalDrives();
  // The partitions of the drive's table, empty when none is recognised.
  TVolumes GetVolumes(PDriveInfo ADriveInfo);
  // Describes a disk of the given size (fills the record's sector size and count).
  bool GetPhysicalDriveInfo(PDriveInfo ADriveInfo, int64_t ASize, int32_t ABytesPerSector,
                            bool ARemovable, TPhysicalDrive& ADrive);
  // Describes an existing drive record as a disk.
  bool GetPhysicalDrive(PDriveInfo ADriveInfo, TPhysicalDrive& AResult);

  struct TStyleInfo {
    PARTITION_STYLE Style = PARTITION_STYLE_RAW;
    uint64_t GPTHeaderLBA = 0;
    uint32_t APMBlockSize = 512;
    uint32_t APMEntryCount = 0;
  };
  TStyleInfo GetPartitionStyle(PDriveInfo ADriveInfo);

  TPartitionsInfo_Linux Linux;
  // The clock of the GPT search's time limit (milliseconds, monotonic);
  // replaceable in tests.
  std::function<int64_t()> Clock;

 private:
  int Read(PDriveInfo info, uint64_t sector, int64_t count, std::vector<uint8_t>& buf);
  void ReadMBR(PDriveInfo info, uint32_t table, uint32_t base, TVolumes& out,
               std::vector<uint32_t>& visited, int depth);
  bool ReadGPT(PDriveInfo info, uint64_t header, TVolumes& out);
  // The same with the header sector already read (sector holds it).
  bool ReadGPT(PDriveInfo info, uint64_t header, TBytesView sector, TVolumes& out);
  void ReadAPM(PDriveInfo info, uint32_t blockSize, uint32_t count, TVolumes& out);
  void ReadIPStor(PDriveInfo info, TVolumes& out);
};

// Most partitions one table may contribute: a bound against hostile tables
// (overlapping GPT entries, long extended chains), far above real ones.
constexpr size_t MAX_TABLE_VOLUMES = 4096;

extern TPartitionsInfo* PartitionsInfo;
