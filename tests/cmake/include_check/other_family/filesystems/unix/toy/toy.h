#include "filesystems/windows/fat/fat_info.h"
