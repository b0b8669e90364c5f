#pragma once
// Per-drive state of the Linux and BSD readers, kept inside TDriveInfo.
// Each reader owns its record; a reader that grows moves its record into a
// header of its own folder and includes it here.
#include <cstdint>
#include <string>
#include <vector>

#include "filesystems/unix/ext/extx_info.h"

struct TXFSInfo {};
struct TBtrfsInfo {};
struct TReiserFSInfo {};
struct TUFSInfo {};
