// The disk probe on Linux: whole disks from sysfs, their partitions as the
// kernel sees them, model and serial from sysfs or the udev database, size and
// sector size from the device itself.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "engine/uFunctions.h"

namespace {

// Disks nothing can be recovered from, or that are only views of others.
bool IsSkippedDevice(const std::string& name) {
  static const char* const prefixes[] = {"ram", "zram", "sr", "fd", "dm-", "md", "nbd", "mtdblock"};
  for (const char* p : prefixes)
    if (name.rfind(p, 0) == 0) return true;
  return false;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  if (!f) return {};
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (s.size() > 4096) s.resize(4096);
  return TrimBlanks(s);
}

int64_t ReadNumber(const std::string& path, int64_t fallback) {
  const std::string s = ReadText(path);
  if (s.empty() || s.size() > 19) return fallback;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fallback;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
    if (names.size() > 100000) break;
  }
  closedir(d);
  return names;
}

// Natural order: digit runs compare as numbers, so sdb comes before sdaa
// only by length, and nvme2n1 before nvme10n1.
bool NaturalLess(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    // Same letters-only stem family: the shorter name was made first (sdz < sdaa).
    const bool lettersA = std::none_of(a.begin(), a.end(), ::isdigit);
    const bool lettersB = std::none_of(b.begin(), b.end(), ::isdigit);
    if (lettersA && lettersB) return a.size() < b.size();
  }
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isdigit(static_cast<unsigned char>(a[i])) && isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && isdigit(static_cast<unsigned char>(b[je]))) ++je;
      const std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// Opens a device read-only; false with needsAccess when the user may not.
// firstSector receives what the first 512 bytes hold (empty when unread).
bool ProbeDevice(const std::string& path, int64_t& size, int32_t& bps, bool& needsAccess, std::string& firstSector) {
  needsAccess = false;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    needsAccess = errno == EACCES || errno == EPERM;
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A plain file standing in for a device (the tests' fake /dev).
    size = st.st_size;
  } else {
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = static_cast<int64_t>(bytes);
    int ss = 0;
    if (ioctl(fd, BLKSSZGET, &ss) == 0 && ss >= 512 && ss <= 65536 && IsPowerOfTwo(ss)) bps = ss;
  }
  firstSector.assign(512, '\0');
  ssize_t got;
  do {
    got = ::pread(fd, firstSector.data(), firstSector.size(), 0);
  } while (got < 0 && errno == EINTR);
  firstSector.resize(got > 0 ? static_cast<size_t>(got) : 0);
  ::close(fd);
  return true;
}

// 64-bit FNV-1a: the first sector is kept as a short mark, not as bytes.
uint64_t Mark(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// What tells one disk from another under the same node. A loop device is its
// backing file (path, file identity, offset); a fixed disk its serial. A card
// reader keeps its own serial whatever card it holds, and a disk without a
// serial has nothing else: there the first sector (the partition table) tells
// the cards apart. Whole-disk file systems on fixed disks may rewrite sector 0
// (XFS keeps its superblock there), which is why it is not used where a serial
// or a backing file says enough.
std::string DiskIdentity(const std::string& sys, const TLinuxDisk& disk, const std::string& firstSector) {
  std::string id = std::to_string(disk.Size) + "/" + std::to_string(disk.BytesPerSector);
  if (disk.Name.rfind("loop", 0) == 0) {
    const std::string backing = ReadText(sys + "/loop/backing_file");
    struct stat st {};
    id += "/" + backing + "/" + ReadText(sys + "/loop/offset");
    if (::stat(backing.c_str(), &st) == 0) id += "/" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return id;
  }
  id += "/" + disk.Serial;
  if (disk.Serial.empty() || disk.Removable) {
    char mark[20];
    std::snprintf(mark, sizeof mark, "%016llx", static_cast<unsigned long long>(Mark(firstSector)));
    id += std::string("/") + mark;
  }
  return id;
}

}  // namespace

std::string UdevProperty(const std::string& root, const std::string& majorMinor, const std::string& key) {
  if (majorMinor.empty()) return {};
  std::ifstream f(root + "/b" + majorMinor);
  std::string line;
  const std::string prefix = "E:" + key + "=";
  int lines = 0;
  while (std::getline(f, line) && ++lines < 10000)
    if (line.rfind(prefix, 0) == 0) return TrimBlanks(line.substr(prefix.size()));
  return {};
}

std::vector<TLinuxDisk> TPartitionsInfo_Linux::EnumerateDisks() {
  FDisks.clear();
  try {
    std::vector<std::string> names = ListDir(Roots.SysBlock);
    // Real disks first, loop devices (attached images) after them.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      const bool loopA = a.rfind("loop", 0) == 0, loopB = b.rfind("loop", 0) == 0;
      if (loopA != loopB) return loopB;
      return NaturalLess(a, b);
    });
    for (const std::string& name : names) {
      if (IsSkippedDevice(name)) continue;
      const std::string sys = Roots.SysBlock + "/" + name;
      // A loop device counts only while a file is attached to it.
      if (name.rfind("loop", 0) == 0 && ReadText(sys + "/loop/backing_file").empty()) continue;

      TLinuxDisk disk;
      disk.Name = name;
      disk.DevPath = Roots.Dev + "/" + name;
      disk.Removable = ReadNumber(sys + "/removable", 0) == 1;
      disk.MajorMinor = ReadText(sys + "/dev");
      const int64_t logical = ReadNumber(sys + "/queue/logical_block_size", 512);
      disk.BytesPerSector = (logical >= 512 && logical <= 65536 && IsPowerOfTwo(logical)) ? static_cast<int32_t>(logical) : 512;
      const int64_t sysSize = ReadNumber(sys + "/size", 0) * 512;
      disk.Size = sysSize;
      // An empty card-reader slot reports no medium.
      if (sysSize <= 0) continue;

      int64_t size = 0;
      int32_t bps = disk.BytesPerSector;
      bool needsAccess = false;
      std::string firstSector;
      if (ProbeDevice(disk.DevPath, size, bps, needsAccess, firstSector)) {
        if (size > 0) disk.Size = size;
        disk.BytesPerSector = bps;
      } else if (needsAccess) {
        disk.NeedsAccess = true;
      } else {
        continue;
      }

      std::string model = ReadText(sys + "/device/model");
      const std::string vendor = ReadText(sys + "/device/vendor");
      if (model.empty()) model = UdevProperty(Roots.UdevData, disk.MajorMinor, "ID_MODEL");
      if (!vendor.empty() && !model.empty() && vendor != "ATA" && model.rfind(vendor, 0) != 0)
        model = vendor + " " + model;
      disk.Model = model;
      disk.Serial = ReadText(sys + "/device/serial");
      if (disk.Serial.empty()) disk.Serial = UdevProperty(Roots.UdevData, disk.MajorMinor, "ID_SERIAL_SHORT");
      if (disk.Serial.empty()) disk.Serial = ReadText(sys + "/device/wwid");

      for (const std::string& part : ListDir(sys)) {
        if (part.rfind(name, 0) != 0) continue;
        const std::string psys = sys + "/" + part;
        const int64_t number = ReadNumber(psys + "/partition", -1);
        if (number < 0) continue;
        TLinuxPartition p;
        p.Name = part;
        p.DevPath = Roots.Dev + "/" + part;
        p.Number = static_cast<int32_t>(std::min<int64_t>(number, INT32_MAX));
        p.Start512 = ReadNumber(psys + "/start", 0);
        p.Size512 = ReadNumber(psys + "/size", 0);
        p.MajorMinor = ReadText(psys + "/dev");
        if (p.Size512 <= 0) continue;
        disk.Partitions.push_back(p);
      }
      std::sort(disk.Partitions.begin(), disk.Partitions.end(),
                [](const TLinuxPartition& a, const TLinuxPartition& b) { return a.Number < b.Number; });

      disk.Identity = DiskIdentity(sys, disk, firstSector);
      const std::string key = name + "\n" + disk.Identity;
      auto known = FNumbers.find(key);
      if (known == FNumbers.end()) known = FNumbers.emplace(key, static_cast<int32_t>(FNumbers.size())).first;
      disk.Number = known->second;
      // The node now holds another disk: the old number must lead nowhere, or
      // a drive kept for its found files would read the newcomer's sectors.
      auto before = FNumberOfNode.find(name);
      if (before != FNumberOfNode.end() && before->second != disk.Number && General)
        General->DeviceMap.SetDiskPath(before->second, std::string());
      FNumberOfNode[name] = disk.Number;
      if (General) General->DeviceMap.SetDiskPath(disk.Number, disk.DevPath);
      FDisks.push_back(std::move(disk));
    }
  } catch (const std::exception&) {
  }
  return FDisks;
}

const TPartitionsInfo_Linux::TVolumeDevice* TPartitionsInfo_Linux::VolumeOf(const std::string& letter) const {
  auto it = FVolumes.find(letter);
  return it == FVolumes.end() ? nullptr : &it->second;
}

std::string TPartitionsInfo_Linux::AssignLetter(const TVolumeDevice& volume, const std::string& name) {
  try {
    auto it = FLetters.find(name);
    if (it == FLetters.end()) {
      // C..Z, then AA..ZZ: short enough that the drive string stays a letter
      // (an image path has four or more characters).
      const size_t n = FLetters.size();
      std::string letter;
      if (n < 24) letter = std::string(1, static_cast<char>('C' + n));
      else if (n < 24 + 26 * 26) letter = {static_cast<char>('A' + (n - 24) / 26), static_cast<char>('A' + (n - 24) % 26)};
      else return {};
      it = FLetters.emplace(name, letter).first;
    }
    // A letter that led to this device for an earlier disk under the same
    // node leads nowhere now.
    for (auto& [other, old] : FVolumes)
      if (other != it->second && old.DevPath == volume.DevPath) {
        old.DevPath.clear();
        old.MajorMinor.clear();
        if (General) General->DeviceMap.SetVolumePath(other, std::string());
      }
    FVolumes[it->second] = volume;
    if (General) General->DeviceMap.SetVolumePath(it->second, volume.DevPath);
    return it->second;
  } catch (const std::exception&) {
    return {};
  }
}
