// libFuzzer target of the executable scan: the input is a file; its
// headers are followed to the resource section, which is scanned for the
// version block and the icons as a preview would.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "preview/uExeScan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t end = static_cast<int64_t>(size);
  const TExeReadData read = [&](int64_t start, int64_t want, std::vector<uint8_t>& out) {
    out.clear();
    if (start < 0) return false;
    if (start >= end) return true;
    const int64_t n = std::min(want, end - start);
    out.assign(data + start, data + start + n);
    return true;
  };
  TExeScan scan;
  ScanExecutable(read, nullptr, scan);
  for (const TExeIconFile& icon : scan.Icons)
    if (icon.Bytes.size() < 22) __builtin_trap();
  // The version parser also on the raw input, as a block of its own.
  TPreviewExeValues values;
  ParseVersionBlock(data, size, values);
  return 0;
}
