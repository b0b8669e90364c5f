#pragma once
// Per-drive state of the Linux and BSD readers, kept inside TDriveInfo.
// Each reader owns its record; a reader that grows moves its record into a
// header of its own folder and includes it here.
#include <cstdint>
#include <string>
#include <vector>

#include "filesystems/unix/btrfs/btrfs_info.h"
#include "filesystems/unix/ext/extx_info.h"
#include "filesystems/unix/reiserfs/reiserfs_info.h"
#include "filesystems/unix/ufs/ufs_info.h"
#include "filesystems/unix/xfs/xfs_info.h"
