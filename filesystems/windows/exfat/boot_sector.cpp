#include "filesystems/windows/exfat/boot_sector.h"

#include <algorithm>

namespace exfat {

bool DecodeBootSector(TBytesView b, int64_t at, TBootSector& out) {
  out = TBootSector{};
  if (!b.Contains(at, BOOT_SECTOR_BYTES)) return false;
  if (b.U8(at + BS_JUMP) != 0xEB || b.U8(at + BS_JUMP + 1) != 0x76 || b.U8(at + BS_JUMP + 2) != 0x90) return false;
  // Where FAT keeps its parameter block, exFAT keeps zeros, so no FAT
  // driver takes the volume for one of its own.
  for (int64_t i = BS_MUST_BE_ZERO; i < BS_MUST_BE_ZERO_END; ++i)
    if (b.U8(at + i) != 0) return false;
  if (b.LE16(at + BS_SIGNATURE) != 0xAA55) return false;
  TBootSector s;
  s.VolumeLength = b.LE64(at + BS_VOLUME_LENGTH);
  s.FATOffset = b.LE32(at + BS_FAT_OFFSET);
  s.FATLength = b.LE32(at + BS_FAT_LENGTH);
  s.ClusterHeapOffset = b.LE32(at + BS_CLUSTER_HEAP_OFFSET);
  s.ClusterCount = b.LE32(at + BS_CLUSTER_COUNT);
  s.RootCluster = b.LE32(at + BS_ROOT_CLUSTER);
  s.BytesPerSectorShift = b.U8(at + BS_BYTES_PER_SECTOR_SHIFT);
  s.SectorsPerClusterShift = b.U8(at + BS_SECTORS_PER_CLUSTER_SHIFT);
  s.NumberOfFats = b.U8(at + BS_NUMBER_OF_FATS);
  // The FAT offset and length are read as one 64-bit value: both zero is
  // no FAT at all.
  if (s.VolumeLength == 0 || b.LE64(at + BS_FAT_OFFSET) == 0 || s.BytesPerSectorShift < 9) return false;
  out = s;
  return true;
}

uint32_t BootRegionChecksum(TBytesView region, int64_t bps) {
  uint32_t sum = 0;
  const int64_t n = std::min<int64_t>(CHECKSUM_SECTOR * bps, static_cast<int64_t>(region.Size));
  for (int64_t i = 0; i < n; ++i) {
    if (i == BS_VOLUME_FLAGS || i == BS_VOLUME_FLAGS + 1 || i == BS_PERCENT_IN_USE) continue;
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region.U8(i);
  }
  return sum;
}

bool BootRegionChecksumMatches(TBytesView region, int64_t bps) {
  if (bps <= 0 || !region.Contains(0, BOOT_REGION_SECTORS * bps)) return false;
  const uint32_t want = BootRegionChecksum(region, bps);
  // The checksum sector holds the value repeated to its end.
  for (int64_t at = CHECKSUM_SECTOR * bps; at < BOOT_REGION_SECTORS * bps; at += 4)
    if (region.LE32(at) != want) return false;
  return true;
}

}  // namespace exfat
