/*
 * Answers questions about a volume by turning its drive letter into the device record kept in
 * FDevices, then asking udev data, the mount table or the device node itself. GetVolumesBySystem
 * walks the enumerated disks, gives each volume its letter first and only then calls the getters
 * that look the volume up by that letter. Positions and lengths are held in 512-byte units and
 * become the disk's own sectors in GetVolumeDiskExtents, whose answer GetVolumePhysicalDrive
 * matches against the probed partitions. Failures come back as values: an empty string, -1,
 * fsUnknown or False.
 */
#include "engine/e_uDrives.Linux.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <exception>
#include <fstream>
#include <sstream>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uLanguage.h"

namespace {

// The mount table escapes blanks and backslashes as octal.
std::string UnescapeMountPath(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The first digit is held to 0..3 because the largest octal escape of one byte is \377, 3*64 +
    // 7*8 + 7 = 255. A backslash too near the end of the text for three digits is copied as it
    // stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      // "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Tells a refusal for lack of rights apart from any other failure: denied is set only for EACCES
// and EPERM, so a device that is simply missing returns False with denied False.
bool CanOpen(const std::string& path, bool& denied) {
  denied = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // errno is read before any other call can overwrite it.
    denied = errno == EACCES || errno == EPERM;
    return false;
  }
  ::close(fd);
  return true;
}

constexpr long kMsdosSuperMagic = 0x4d44;  // FAT12/16/32 as the kernel mounts them

}  // namespace

// Returns the first mount that matches by device number or by source path, or an empty string.
// *type is written only on a match, so a caller's earlier value survives when the device is not
// mounted.
std::string TDrives_Linux::MountPointOf(const std::string& majorMinor, std::string* type, const std::string& devPath) {
  if (majorMinor.empty()) return {};
  std::ifstream f(FDevices.Roots.MountInfo);
  std::string line;
  int lines = 0;
  while (std::getline(f, line) && ++lines < 100000) {
    std::istringstream in(line);
    std::string id, parent, mm, root, point;
    if (!(in >> id >> parent >> mm >> root >> point)) continue;
    std::string field;
    // The number of optional fields before the lone "-" varies from line to line, so the type and
    // source can be found only by reading up to that mark.
    while (in >> field && field != "-") {
    }
    std::string fstype, source;
    in >> fstype >> source;
    // Btrfs gives its mounts an anonymous device number (0:NN): only the
    // mount's source names the block device.
    if (mm != majorMinor && (devPath.empty() || UnescapeMountPath(source) != devPath)) continue;
    if (type) *type = fstype;
    return UnescapeMountPath(point);
  }
  return {};
}

std::string TDrives_Linux::GetVolumeLabel(const std::string& letter) {
  const auto* v = FDevices.VolumeOf(letter);
  if (!v) return {};
  return UdevProperty(FDevices.Roots.UdevData, v->MajorMinor, "ID_FS_LABEL");
}

// udev is asked first because it also knows volumes that are not mounted; the mount table can only
// supply the type of a mounted one.
TFileSystem TDrives_Linux::GetVolumeFileSystem(const std::string& letter) {
  const auto* v = FDevices.VolumeOf(letter);
  if (!v) return fsUnknown;
  std::string type = UdevProperty(FDevices.Roots.UdevData, v->MajorMinor, "ID_FS_TYPE");
  std::string version = UdevProperty(FDevices.Roots.UdevData, v->MajorMinor, "ID_FS_VERSION");
  // Called for the type it writes; the mount point it returns is not used here.
  if (type.empty()) MountPointOf(v->MajorMinor, &type, v->DevPath);
  return FileSystemOfSystemType(type, version);
}

// Starts from the enumerated size and replaces it with what the opened node reports: the file
// length of a regular file, or BLKGETSIZE64 for a block device. If the node cannot be opened the
// enumerated size stands, and a size of zero becomes -1.
int64_t TDrives_Linux::GetDriveSize(const std::string& letter) {
  const auto* v = FDevices.VolumeOf(letter);
  if (!v) return -1;
  int64_t size = v->Size512 * 512;
  const int fd = ::open(v->DevPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st {};
    uint64_t bytes = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
    else if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = static_cast<int64_t>(bytes);
    ::close(fd);
  }
  return size > 0 ? size : -1;
}

// Only a mounted volume has an answer. A completely full one also gives -1, so callers cannot tell
// "no space left" from "not known".
int64_t TDrives_Linux::GetFreeSize(const std::string& letter) {
  const auto* v = FDevices.VolumeOf(letter);
  if (!v) return -1;
  const std::string point = MountPointOf(v->MajorMinor, nullptr, v->DevPath);
  if (point.empty()) return -1;
  struct statvfs s {};
  if (statvfs(point.c_str(), &s) != 0) return -1;
  // f_bavail counts the blocks open to ordinary users, without the reserve kept for root, and its
  // unit is f_frsize, not f_bsize.
  const int64_t free = static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
  return free > 0 ? free : -1;
}

TDrivesInfo TDrives_Linux::GetVolumesBySystem(const std::function<bool(const TLinuxDisk&)>& wholeDiskVolume) {
  TDrivesInfo out;
  try {
    for (const TLinuxDisk& disk : FDevices.Disks()) {
      std::vector<std::pair<std::string, TPartitionsInfo_Linux::TVolumeDevice>> volumes;
      for (const TLinuxPartition& p : disk.Partitions) {
        TPartitionsInfo_Linux::TVolumeDevice v;
        v.DevPath = p.DevPath;
        v.MajorMinor = p.MajorMinor;
        v.DiskNumber = disk.Number;
        v.DiskBytesPerSector = disk.BytesPerSector;
        v.Start512 = p.Start512;
        v.Size512 = p.Size512;
        volumes.emplace_back(p.Name, v);
      }
      // A disk becomes a volume itself only when it lists no partitions and the caller's test
      // accepts it; without a test such disks are passed over.
      if (disk.Partitions.empty() && wholeDiskVolume && wholeDiskVolume(disk)) {
        TPartitionsInfo_Linux::TVolumeDevice v;
        v.DevPath = disk.DevPath;
        v.MajorMinor = disk.MajorMinor;
        v.DiskNumber = disk.Number;
        v.DiskBytesPerSector = disk.BytesPerSector;
        // disk.Size is in bytes while volume records count 512-byte units: 1048576 bytes become
        // 2048.
        v.Size512 = disk.Size / 512;
        volumes.emplace_back(disk.Name, v);
      }
      for (const auto& [name, dev] : volumes) {
        // The key joins the device name with the disk's identity, so the same name on another disk
        // makes another key.
        const std::string letter = FDevices.AssignLetter(dev, name + "\n" + disk.Identity);
        if (letter.empty()) continue;
        TDriveInfo r;
        r.Drive = letter;
        r.DriveLetter = letter;
        r.ReceivedType = rtBySystem;
        r.DriveTypes = {dtVolume};
        r.VolumeName = GetVolumeLabel(letter);
        if (disk.Removable) r.DriveTypes.Include(dtRemovable);
        // The letter is only the drive's name inside the program: a person
        // knows the volume by where it is mounted, or by its device.
        const std::string point = MountPointOf(dev.MajorMinor, nullptr, dev.DevPath);
        // A volume labelled Data and mounted at /mnt/data is shown as "Data (/mnt/data)"; with
        // neither label nor mount it is shown by its device name.
        const std::string place = point.empty() ? name : point;
        r.Caption = r.VolumeName.empty() ? place : r.VolumeName + " (" + place + ")";
        bool denied = false;
        // Only a refusal for lack of rights sets the flag. A device that fails to open for another
        // reason is listed without it.
        if (disk.NeedsAccess || (!CanOpen(dev.DevPath, denied) && denied)) r.DriveTypes.Include(dtNeedsAccess);
        r.FileSystem = GetVolumeFileSystem(letter);
        r.aFreeSize = GetFreeSize(letter);
        r.DefaultSystem = r.FileSystem;
        out.push_back(std::move(r));
        ApplicationProcessMessages();
      }
    }
  } catch (const std::exception&) {
  }
  return out;
}

std::vector<TPhysicalDriveByVolume> TDrives_Linux::GetVolumeDiskExtents(const std::string& letter) {
  std::vector<TPhysicalDriveByVolume> out;
  const auto* v = FDevices.VolumeOf(letter);
  if (!v || v->DiskNumber < 0) return out;
  // sysfs counts 512-byte units whatever the disk's sector size.
  const int64_t bps = v->DiskBytesPerSector > 0 ? v->DiskBytesPerSector : 512;
  TPhysicalDriveByVolume e;
  e.Drive = std::to_string(v->DiskNumber);
  e.PhysicalDriveNumber = v->DiskNumber;
  // On a disk of 4096-byte sectors a start of 2048 units becomes 2048 * 512 / 4096 = sector 256.
  e.StartingSector = v->Start512 * 512 / bps;
  e.SectorsCount = v->Size512 * 512 / bps;
  out.push_back(e);
  return out;
}

// Finds the disk by its number and the partition by an equal starting sector. The extents are
// added to FAllPhysicalDrivesByVolume even when no partition matches and the answer is False. disk
// and volume point into the registry's own lists, so they hold only until those lists change.
bool TDrives_Linux::GetVolumePhysicalDrive(TDrives& drives, PDriveInfo info, PPhysicalDrive& disk,
                                           PVolume& volume) {
  try {
    if (!info || drives.FPhysicalDrives.empty()) return false;
    const auto extents = GetVolumeDiskExtents(info->Drive);
    drives.FAllPhysicalDrivesByVolume.insert(drives.FAllPhysicalDrivesByVolume.end(), extents.begin(),
                                             extents.end());
    if (extents.size() != 1) return false;
    for (TPhysicalDrive& d : drives.FPhysicalDrives) {
      if (d.Drive != extents[0].Drive) continue;
      for (TVolume& v : d.Volumes) {
        if (static_cast<int64_t>(v.StartingSector) == extents[0].StartingSector) {
          disk = &d;
          volume = &v;
          return true;
        }
      }
      // The right disk was found but none of its partitions starts there, so the other disks are
      // not tried.
      return false;
    }
  } catch (const std::exception&) {
  }
  return false;
}

// Touches only system volumes that still have no sector count, so an extent set earlier is kept.
// The default fields are set alongside, as they are what a copy of the drive starts from.
void TDrives_Linux::UpdateDrive(PDriveInfo info) {
  if (!info || info->ReceivedType != rtBySystem || info->SectorsCount > 0) return;
  const int64_t size = GetDriveSize(info->Drive);
  if (size <= 0) return;
  if (info->BytesPerSector <= 0) {
    const auto* v = FDevices.VolumeOf(info->Drive);
    info->BytesPerSector = v ? v->DiskBytesPerSector : 512;
    info->DefaultBytesPerSector = info->BytesPerSector;
  }
  info->SectorsCount = size / info->BytesPerSector;
  info->DefaultSectorsCount = info->SectorsCount;
}

// With no device to try, the question becomes whether the process runs as root.
bool IsFullDiskAccessDenied(const std::string& devicePath) {
  if (devicePath.empty()) return geteuid() != 0;
  bool denied = false;
  return !CanOpen(devicePath, denied) && denied;
}

bool TDrives::IsDiskFAT(const std::string& AFullPath) {
  struct statfs st {};
  if (AFullPath.empty() || ::statfs(AFullPath.c_str(), &st) != 0) return false;
  return static_cast<long>(st.f_type) == kMsdosSuperMagic;
}

int32_t TDrives::GetNumberByPath(const std::string& APath) const {
  try {
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    // A path written with a drive letter ("e:\\photos") names its volume.
    if (APath.size() >= 2 && APath[1] == ':' && std::isalpha(static_cast<unsigned char>(APath[0]))) {
      // "e:\photos" gives "e", compared without case and without a trailing colon, so a volume
      // stored as "E" or "E:" matches. If none does, the path is not tried as a Linux path.
      const std::string letter = lower(APath.substr(0, 1));
      for (int32_t i = 0; i < Count(); ++i) {
        std::string l = lower(List[static_cast<size_t>(i)]->DriveLetter);
        if (!l.empty() && l.back() == ':') l.pop_back();
        if (l == letter) return i;
      }
      return -1;
    }
    // Otherwise the lettered volume whose device holds the file system the
    // path lies on.
    struct stat file {};
    if (APath.empty() || !General || ::stat(APath.c_str(), &file) != 0) return -1;
    for (int32_t i = 0; i < Count(); ++i) {
      const std::string& letter = List[static_cast<size_t>(i)]->DriveLetter;
      if (letter.empty()) continue;
      const std::string dev = General->DeviceMap.PathOf(letter);
      struct stat st {};
      // st_rdev of a device node is the device it stands for and st_dev of a file is the device it
      // lies on, so equal numbers mean the path is on that volume. For anything but a device node
      // st_rdev has no such meaning, hence the block test.
      if (!dev.empty() && ::stat(dev.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
          st.st_rdev == file.st_dev)
        return i;
    }
  } catch (const std::exception&) {
  }
  return -1;
}
