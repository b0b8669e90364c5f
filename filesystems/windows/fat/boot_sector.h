#pragma once
// The FAT boot sector (BIOS parameter block): the one decoder every caller
// uses, recognition, the volume's description and the partition search.
#include <cstdint>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

namespace fat {

// Field offsets in the boot sector.
constexpr int64_t BS_JUMP = 0, BS_OEM_NAME = 3, BS_BYTES_PER_SECTOR = 11, BS_SECTORS_PER_CLUSTER = 13,
                  BS_RESERVED = 14, BS_FATS = 16, BS_ROOT_ENTRIES = 17, BS_TOTAL16 = 19, BS_MEDIA = 21,
                  BS_FAT_SIZE16 = 22,
                  BS_TOTAL32 = 32, BS_FAT_SIZE32 = 36, BS_LABEL16 = 43, BS_ROOT_CLUSTER = 44, BS_LABEL32 = 71,
                  BS_SIGNATURE = 510;
constexpr int64_t BOOT_SECTOR_BYTES = 512;
// The FAT32 backup boot sector lies this many sectors after the volume's own.
constexpr int64_t BACKUP_BOOT_SECTOR = 6;
// Fewer clusters than this make FAT12, as the format defines the variant.
constexpr int64_t FAT12_CLUSTERS = 4085;
// The largest cluster number a 28-bit table entry can name.
constexpr int64_t MAX_CLUSTERS = 0x0FFFFFF5;

struct TBootSector {
  int64_t BytesPerSector = 0;
  int64_t SectorsPerCluster = 0;
  int64_t Reserved = 0;
  int64_t FATs = 0;
  int64_t RootEntries = 0;
  // The 16-bit total when it is set, else the 32-bit one: the format keeps
  // the count in exactly one of them.
  int64_t TotalSectors = 0;
  // The 16-bit table size when set; a zero there marks FAT32, whose size
  // is the 32-bit field.
  int64_t FATSize = 0;
  int64_t RootSectors = 0;  // the FAT12/16 root folder
  int64_t Clusters = 0;
  TFileSystem Variant = fsUnknown;
};

// Decodes and checks the boot sector at b[at]; false when it is not a FAT
// boot sector (the checks every field must pass before the volume is
// believed: sizes in range, the metadata inside the volume).
bool DecodeBootSector(TBytesView b, int64_t at, TBootSector& out);

}  // namespace fat
