#include "filesystems/windows/ntfs/e_uNTFS.h"
