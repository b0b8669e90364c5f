#pragma once
// A FAT32 or exFAT boot sector met by the partition search may be the
// backup the volume keeps a few sectors after its own (6 for FAT32, the
// backup region 12 on for exFAT) while the volume's own cannot be read or
// is gone: the volume starts that many sectors earlier.
#include <cstdint>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

// Whether the boot sector met at c.FirstSector (header, one sector of it)
// is such a backup: the sector distance before it does not hold a boot
// sector (read whole) that opens and ends as this one does, and the volume's allocation table, tableOffset sectors from its start, opens with
// its media mark (its first entry, masked, equals mark) where the backup
// puts the start, and not where the boot sector taken as the volume's own
// would.
bool MetAtBackup(TDriveInfo& c, TBytesView header, int64_t distance, int64_t tableOffset, uint32_t mask,
                 uint32_t mark);
