// The FTP listing parser over arbitrary server output: every line either
// names one usable remote entry or is dropped, never more entries than the
// bound, and no name that could break a command or a path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/uFunctions.h"
#include "output/uFTPClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<TFTPListItem> items = ParseListing(text, EncodeDateTime(2025, 6, 15, 12, 0, 0), 500);
  if (items.size() > 500) std::abort();
  for (const TFTPListItem& i : items) {
    if (i.Name.empty() || i.Name.find('/') != std::string::npos || !IsSafeRemoteName(i.Name)) std::abort();
    if (i.Size < 0) std::abort();
  }
  std::string host;
  uint16_t port = 0;
  SplitServerName(text, 21, host, port);
  if (port == 0) std::abort();
  return 0;
}
