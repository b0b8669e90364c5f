// The device layer on Linux: device strings to paths, one cached read-only
// descriptor, positioned reads.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/e_uGeneral.h"

std::string TDeviceMap::PathOf(const std::string& drive) const {
  if (drive.size() >= 4) return drive;
  if (drive.empty()) return {};
  bool numeric = true;
  for (char c : drive)
    if (c < '0' || c > '9') numeric = false;
  if (numeric) {
    auto it = disks_.find(std::atoi(drive.c_str()));
    return it == disks_.end() ? std::string() : it->second;
  }
  auto it = volumes_.find(drive);
  return it == volumes_.end() ? std::string() : it->second;
}

int TGeneral::OpenCached(TReadSectorInfo& cache, const std::string& drive, bool forWrite) {
  if (cache.LastDrive == drive && !cache.LastDrive.empty()) return cache.hFile;
  if (cache.hFile > 0) ::close(cache.hFile);
  cache.hFile = -1;
  cache.LastDrive = drive;
  const std::string path = DeviceMap.PathOf(drive);
  if (path.empty()) return -1;
  // Sources are opened read-only, always; only image targets are written.
  const int flags = forWrite ? (O_WRONLY | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  cache.hFile = fd;
  return fd;
}

int TGeneral::ReadDeviceSectors(const std::string& drive, int64_t startingSector,
                                int64_t sectorCount, void* buffer, int bytesPerSector) {
  const int64_t bps = bytesPerSector < 1 ? 512 : bytesPerSector;
  if (sectorCount <= 0 || startingSector < 0 || !buffer) return 0;
  if (sectorCount > MAX_READ_BYTES / bps) return 0;
  if (startingSector > INT64_MAX / bps) return 0;
  const int fd = OpenCached(ReadSectorInfo, drive, false);
  const size_t want = static_cast<size_t>(sectorCount * bps);
  auto* out = static_cast<uint8_t*>(buffer);
  if (fd < 0) {
    std::memset(out, 0, want);
    return 0;
  }
  ++DeviceReads;
  size_t got = 0;
  const off_t base = static_cast<off_t>(startingSector * bps);
  while (got < want) {
    const ssize_t n = ::pread(fd, out + got, want - got, base + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Never leave stale bytes behind: the part not read is zeros, and the caller
  // learns the true count.
  if (got < want) std::memset(out + got, 0, want - got);
  return static_cast<int>(got);
}

int TGeneral::WriteSectors(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                           const void* buffer, int bytesPerSector) {
  const int64_t bps = bytesPerSector < 1 ? 512 : bytesPerSector;
  if (sectorCount <= 0 || startingSector < 0 || !buffer) return 0;
  if (sectorCount > MAX_READ_BYTES / bps) return 0;
  // Only image files are ever written: a device string naming a disk or volume is refused.
  if (drive.size() < 4) return 0;
  const int fd = OpenCached(WriteSectorInfo, drive, true);
  if (fd < 0) return 0;
  const size_t want = static_cast<size_t>(sectorCount * bps);
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  const off_t base = static_cast<off_t>(startingSector * bps);
  while (done < want) {
    const ssize_t n = ::pwrite(fd, in + done, want - done, base + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}

void TGeneral::CloseReadSectorInfo() {
  if (ReadSectorInfo.hFile > 0) ::close(ReadSectorInfo.hFile);
  ReadSectorInfo.hFile = 0;
  ReadSectorInfo.LastDrive.clear();
}

void TGeneral::CloseWriteSectorInfo() {
  if (WriteSectorInfo.hFile > 0) ::close(WriteSectorInfo.hFile);
  WriteSectorInfo.hFile = 0;
  WriteSectorInfo.LastDrive.clear();
}
