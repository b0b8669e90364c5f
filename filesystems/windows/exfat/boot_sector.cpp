#include "filesystems/windows/exfat/boot_sector.h"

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

}  // namespace exfat
