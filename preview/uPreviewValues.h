#pragma once
// Values of the preview record that code without Qt fills too: the items
// of an archive listing, the version strings of an executable, and the
// callback that stops a job.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

struct TPreviewArchiveItem {
  std::string Name;
  int64_t Size = 0;
  int64_t PackedSize = 0;
  bool IsFolder = false;
  // The entry's folder in the same list, -1 at the top level.
  int32_t ParentIndex = -1;
  std::string FileType;
  TDateTime Modified = 0;  // local time
};
using TPreviewArchiveItems = std::vector<TPreviewArchiveItem>;
using TPreviewExeValues = std::array<std::string, 12>;
using TOnPreviewCanAbort = std::function<bool()>;
