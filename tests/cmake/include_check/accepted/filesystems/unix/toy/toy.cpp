#include "engine/e_uTypes.h"
#include "raid/e_uRaid.h"
#include "filesystems/unix/ext/extx_info.h"
#include "toy_layout.h"
#include <vector>
