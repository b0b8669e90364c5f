#include "engine/e_uDrives.h"

#include <cstring>

#include "engine/e_uGeneral.h"

TDrives* Drives = nullptr;

int32_t TDrives::Add(const TDriveInfo& info) {
  try {
    auto rec = std::make_unique<TDriveInfo>(info);
    rec->Id = FNextId++;
    List.push_back(std::move(rec));
    return Count() - 1;
  } catch (...) {
    return -1;
  }
}

int32_t TDrives::IndexOf(const TDriveInfo* info) const {
  for (size_t i = 0; i < List.size(); ++i)
    if (List[i].get() == info) return static_cast<int32_t>(i);
  return -1;
}

int32_t TDrives::GetBytesPerSector(const TDriveInfo* info) const {
  if (!info) return 512;
  if (info->BytesPerSector > 0) return info->BytesPerSector;
  if (info->DriveTypes.Has(dtRaid) && info->RaidInfo.BytesPerSector > 0)
    return info->RaidInfo.BytesPerSector;
  return 512;
}

int32_t TDrives::GetBytesPerSector(int32_t number) const {
  return GetBytesPerSector(Get(number));
}

bool TDrives::GetDriveRAM(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                          void* buffer, uint32_t bytesPerSector) const {
  try {
    for (const TDriveRAM& r : FDriveRAMs) {
      if (r.Drive != drive) continue;
      if (r.StartingSector > startingSector ||
          startingSector + sectorCount > r.StartingSector + r.SectorCount)
        continue;
      const uint64_t off = static_cast<uint64_t>(startingSector - r.StartingSector) * bytesPerSector;
      const uint64_t len = static_cast<uint64_t>(sectorCount) * bytesPerSector;
      if (r.Data.size() < off + len) continue;
      std::memcpy(buffer, r.Data.data() + off, len);
      return true;
    }
  } catch (...) {
  }
  return false;
}

void TDrives::AddDriveRAM(const std::string& drive, int32_t bytesPerSector, int64_t sectorCount,
                          int64_t startingSector) {
  if (bytesPerSector <= 0 || sectorCount <= 0) return;
  for (const TDriveRAM& r : FDriveRAMs)
    if (r.Drive == drive && startingSector >= r.StartingSector &&
        startingSector <= r.StartingSector + r.SectorCount)
      return;
  const int64_t bytes = sectorCount * bytesPerSector;
  if (bytes > 0x40000000) return;
  try {
    TDriveRAM r;
    r.Drive = drive;
    r.StartingSector = startingSector;
    r.SectorCount = sectorCount;
    r.Data.resize(static_cast<size_t>(bytes));
    if (!General) return;
    // The raw read: the cache must not answer its own filling.
    const int got = General->ReadDeviceSectors(drive, startingSector, sectorCount, r.Data.data(),
                                               bytesPerSector);
    if (got != bytes) return;
    FDriveRAMs.push_back(std::move(r));
  } catch (...) {
  }
}

void TDrives::AddPhysicalDriveRAMs(const TPhysicalDrive& disk) {
  if (disk.BytesPerSector <= 0) return;
  const int64_t n = disk.DiskSize / disk.BytesPerSector;
  if (n > 16) AddDriveRAM(disk.Drive, disk.BytesPerSector, 16, 0);
  if (n > 256) AddDriveRAM(disk.Drive, disk.BytesPerSector, 256, n - 256);
  for (const TVolume& v : disk.Volumes) {
    const auto start = static_cast<int64_t>(v.StartingSector);
    const auto count = static_cast<int64_t>(v.SectorCount);
    if (count > 16) AddDriveRAM(disk.Drive, disk.BytesPerSector, 16, start);
    if (count > 256) AddDriveRAM(disk.Drive, disk.BytesPerSector, 256, start + count - 256);
  }
}

void TDrives::AddDriveInfoRAMs(const TDriveInfo& info) {
  const int32_t bps = GetBytesPerSector(&info);
  if (info.SectorsCount > 16) AddDriveRAM(info.Drive, bps, 16, info.FirstSector);
  if (info.SectorsCount > 256)
    AddDriveRAM(info.Drive, bps, 256, info.FirstSector + info.SectorsCount - 256);
}
