#pragma once
// Per-drive state of the Apple, ZFS, VMFS and recorder readers, kept inside
// TDriveInfo. A reader that grows moves its record into a header of its own
// folder and includes it here.
#include "filesystems/special/apfs/apfs_info.h"
#include "filesystems/special/hfs/hfs_info.h"
#include "filesystems/special/hikvision/hikvision_info.h"
#include "filesystems/special/vmfs/vmfs_info.h"
#include "filesystems/special/zfs/zfs_info.h"

