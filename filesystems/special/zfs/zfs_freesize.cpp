#include "filesystems/special/zfs/e_uZFS.h"

// The free space of a pool is kept in its datasets, which the dataset layer
// reads; until it does, the size stays unknown.
int64_t TZFS::GetFreeSize(PDriveInfo) { return -1; }
