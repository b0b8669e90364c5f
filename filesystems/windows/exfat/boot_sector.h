#pragma once
// The exFAT main boot sector: the one decoder of its fields, used by
// recognition, the volume's description and the partition search.
#include <cstdint>

#include "engine/uFunctions.h"

namespace exfat {

// Field offsets in the main boot sector.
constexpr int64_t BS_JUMP = 0, BS_MUST_BE_ZERO = 11, BS_MUST_BE_ZERO_END = 64, BS_PARTITION_OFFSET = 64,
                  BS_VOLUME_LENGTH = 72, BS_FAT_OFFSET = 80, BS_FAT_LENGTH = 84, BS_CLUSTER_HEAP_OFFSET = 88,
                  BS_CLUSTER_COUNT = 92, BS_ROOT_CLUSTER = 96, BS_BYTES_PER_SECTOR_SHIFT = 108,
                  BS_SECTORS_PER_CLUSTER_SHIFT = 109, BS_NUMBER_OF_FATS = 110, BS_SIGNATURE = 510;
constexpr int64_t BOOT_SECTOR_BYTES = 512;
// The backup boot region starts this many sectors into the volume.
constexpr int64_t BACKUP_BOOT_REGION = 12;
// A boot region: the boot sector, eight extended boot sectors, the OEM
// parameters, a reserved sector and the checksum sector.
constexpr int64_t BOOT_REGION_SECTORS = 12;
constexpr int64_t CHECKSUM_SECTOR = 11;
// Boot-sector bytes the checksum skips: the volume flags and the percent in
// use, which change while the volume is mounted.
constexpr int64_t BS_VOLUME_FLAGS = 106, BS_PERCENT_IN_USE = 112;

struct TBootSector {
  uint64_t VolumeLength = 0;  // in sectors
  uint32_t FATOffset = 0;
  uint32_t FATLength = 0;
  uint32_t ClusterHeapOffset = 0;
  uint32_t ClusterCount = 0;
  uint32_t RootCluster = 0;
  uint8_t BytesPerSectorShift = 0;
  uint8_t SectorsPerClusterShift = 0;
  uint8_t NumberOfFats = 0;
};

// Decodes and checks the boot sector at b[at] (the jump, the zeroed legacy
// parameter block, the signature, a volume and a FAT that are there); false
// when it is not an exFAT boot sector.
bool DecodeBootSector(TBytesView b, int64_t at, TBootSector& out);

// The checksum of the first eleven sectors of a boot region (of bps bytes
// each) against the value its twelfth sector repeats.
uint32_t BootRegionChecksum(TBytesView region, int64_t bps);
bool BootRegionChecksumMatches(TBytesView region, int64_t bps);

}  // namespace exfat
