#include "engine/e_uGeneral.h"

#include <cstring>

#include "engine/e_uDrives.h"

TGeneral* General = nullptr;

TGeneral::TGeneral() = default;

TGeneral::~TGeneral() {
  CloseReadSectorInfo();
  CloseWriteSectorInfo();
}

int TGeneral::ReadSectors(PDriveInfo info, int64_t startingSector, int64_t sectorCount,
                          void* buffer, bool checkSystem) {
  if (!info || !buffer || sectorCount <= 0) return 0;
  const int64_t last = info->FirstSector + info->SectorsCount - 1;
  // A scan running past the end pays for one failing device read, not one per sector.
  if (info->SectorsCount > 0 && (startingSector < 0 || startingSector > last) &&
      info->Id == FLastReadDriveError && FLastReadSector <= startingSector)
    return 0;

  int result = 0;
  try {
    const TDriveTypes t = info->DriveTypes;
    const TCompositeRead* composite = nullptr;
    if (checkSystem && t.Has(dtXRaid)) composite = &CompositeReaders.XRaid;
    else if (checkSystem && t.Has(dtWSS)) composite = &CompositeReaders.WSS;
    else if (checkSystem && t.Has(dtLVM) && !info->LVMInfo.IsVMOnLVM) composite = &CompositeReaders.LVM;
    else if (checkSystem && t.Has(dtRaid)) composite = &CompositeReaders.Raid;
    else if (t.Has(dtVM)) composite = &CompositeReaders.VM;

    if (composite) {
      result = *composite ? (*composite)(info, startingSector, sectorCount, buffer) : 0;
    } else {
      const int bps = Drives ? Drives->GetBytesPerSector(info) : (info->BytesPerSector > 0 ? info->BytesPerSector : 512);
      result = ReadSectors(info->Drive, startingSector, sectorCount, buffer, bps);
      // A read reaching past the drive's end is repeated for the part that lies
      // inside it. The end is the drive's own, also when it starts inside its device.
      const int64_t end = info->FirstSector + info->SectorsCount;
      if (result <= 0 && info->SectorsCount > 0 && startingSector + sectorCount > end &&
          end - startingSector > 0) {
        result = ReadSectors(info->Drive, startingSector, end - startingSector, buffer, bps);
      }
    }
  } catch (...) {
  }
  if (result <= 0) {
    FLastReadDriveError = info->Id;
    FLastReadSector = startingSector;
  }
  return result;
}

int TGeneral::ReadSectors(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                          void* buffer, int bytesPerSector) {
  const int64_t bps = bytesPerSector < 1 ? 512 : bytesPerSector;
  if (sectorCount <= 0 || startingSector < 0 || !buffer) return 0;
  if (sectorCount > MAX_READ_BYTES / bps) return 0;
  if (Drives && !Drives->DriveRAMs().empty() &&
      Drives->GetDriveRAM(drive, startingSector, sectorCount, buffer, static_cast<uint32_t>(bps)))
    return static_cast<int>(sectorCount * bps);
  return ReadDeviceSectors(drive, startingSector, sectorCount, buffer, static_cast<int>(bps));
}
