#include "filesystems/windows/fat/boot_sector.h"

#include <cstring>

namespace fat {

bool DecodeBootSector(TBytesView b, int64_t at, TBootSector& out) {
  out = TBootSector{};
  if (!b.Contains(at, BOOT_SECTOR_BYTES) || b.LE16(at + BS_SIGNATURE) != 0xAA55) return false;
  const uint8_t jump = b.U8(at + BS_JUMP);
  // A jump zeroed whole (a wiped boot code, some cameras' formatters) leaves
  // the parameter block intact, which the media byte then vouches for: the
  // values a FAT volume takes, 0xF0 or 0xF8 and above.
  const uint8_t media = b.U8(at + BS_MEDIA);
  const bool zeroJump = jump == 0 && b.U8(at + 1) == 0 && b.U8(at + 2) == 0 && (media == 0xF0 || media >= 0xF8);
  if (jump != 0xEB && jump != 0xE9 && !zeroJump) return false;
  // An NTFS boot sector fills the same fields in part.
  if (std::memcmp(b.Data + at + BS_OEM_NAME, "NTFS", 4) == 0) return false;
  TBootSector s;
  s.BytesPerSector = b.LE16(at + BS_BYTES_PER_SECTOR);
  s.SectorsPerCluster = b.U8(at + BS_SECTORS_PER_CLUSTER);
  s.Reserved = b.LE16(at + BS_RESERVED);
  s.FATs = b.U8(at + BS_FATS);
  s.RootEntries = b.LE16(at + BS_ROOT_ENTRIES);
  s.TotalSectors = b.LE16(at + BS_TOTAL16);
  if (s.TotalSectors == 0) s.TotalSectors = b.LE32(at + BS_TOTAL32);
  const int64_t fatSize16 = b.LE16(at + BS_FAT_SIZE16);
  s.FATSize = fatSize16 != 0 ? fatSize16 : b.LE32(at + BS_FAT_SIZE32);
  if (s.BytesPerSector < 512 || s.BytesPerSector > 4096 || !IsPowerOfTwo(s.BytesPerSector) ||
      s.SectorsPerCluster == 0 || !IsPowerOfTwo(s.SectorsPerCluster) || s.Reserved == 0 || s.FATs == 0 ||
      s.FATs > 2 || s.TotalSectors == 0 || s.FATSize == 0)
    return false;
  s.RootSectors = (s.RootEntries * 32 + s.BytesPerSector - 1) / s.BytesPerSector;
  const int64_t meta = s.Reserved + s.FATs * s.FATSize + s.RootSectors;
  if (meta >= s.TotalSectors || s.TotalSectors / s.SectorsPerCluster > MAX_CLUSTERS) return false;
  s.Clusters = (s.TotalSectors - meta) / s.SectorsPerCluster;
  s.Variant = fatSize16 == 0 ? fsFAT32 : (s.Clusters < FAT12_CLUSTERS ? fsFAT12 : fsFAT16);
  out = s;
  return true;
}

}  // namespace fat
