#include "filesystems/windows/backup_header.h"

#include <algorithm>
#include <vector>

#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"

namespace {

bool TableMarkAt(TDriveInfo& c, int64_t sector, uint32_t mask, uint32_t mark) {
  const int64_t bps = c.BytesPerSector;
  if (!General || sector < 0 || bps < 512 || bps > 4096) return false;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, bps)) return false;
  if (General->ReadSectors(&c, sector, 1, buf.data()) <= 0 || !General->FailedSectors().empty()) return false;
  return (TBytesView(buf).LE32(0) & mask) == mark;
}

}  // namespace

bool MetAtBackup(TDriveInfo& c, TBytesView header, int64_t distance, int64_t tableOffset, uint32_t mask,
                 uint32_t mark) {
  if (distance <= 0 || tableOffset <= distance || c.FirstSector < distance || !General) return false;
  const int64_t bps = c.BytesPerSector;
  if (bps < 512 || bps > 4096 || header.Size < static_cast<size_t>(bps)) return false;
  // The volume's own header, read whole and opening and ending as its
  // backup does, is the one the volume is known by (the fields a system
  // updates in its own alone, such as exFAT's flags and use, may differ).
  std::vector<uint8_t> own;
  if (!SetByteArrayLength(own, bps)) return false;
  if (General->ReadSectors(&c, c.FirstSector - distance, 1, own.data()) > 0 && General->FailedSectors().empty() &&
      std::equal(own.begin(), own.begin() + 11, header.Data) &&
      std::equal(own.begin() + 510, own.begin() + 512, header.Data + 510))
    return false;
  return TableMarkAt(c, c.FirstSector - distance + tableOffset, mask, mark) &&
         !TableMarkAt(c, c.FirstSector + tableOffset, mask, mark);
}
