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
bool ProbeDevice(const std::string& path, int64_t& size, int32_t& bps, bool& needsAccess) {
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
  ::close(fd);
  return true;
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
      if (ProbeDevice(disk.DevPath, size, bps, needsAccess)) {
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

      auto known = FNumbers.find(name);
      if (known == FNumbers.end()) known = FNumbers.emplace(name, static_cast<int32_t>(FNumbers.size())).first;
      disk.Number = known->second;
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
    FVolumes[it->second] = volume;
    if (General) General->DeviceMap.SetVolumePath(it->second, volume.DevPath);
    return it->second;
  } catch (const std::exception&) {
    return {};
  }
}
