// libFuzzer target of the archive listing: the input is an archive of any
// format libarchive reads, served through the same read and seek callbacks
// a found file's stream gives; the listing is turned into the preview's
// items, with and without a password.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "preview/uArchiveList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* password : {"", "S3cret"}) {
    int64_t pos = 0;
    const int64_t end = static_cast<int64_t>(size);
    int64_t budget = 64 * 1024 * 1024;  // bytes read: a listing that loops is cut off
    TArchiveSource src;
    src.Read = [&](void* b, int64_t n) -> int64_t {
      if (pos >= end || budget <= 0) return 0;
      const int64_t k = std::min(n, end - pos);
      std::memcpy(b, data + pos, static_cast<size_t>(k));
      pos += k;
      budget -= k;
      return k;
    };
    src.Seek = [&](int64_t o, int w) -> int64_t {
      const int64_t base = w == 0 ? 0 : (w == 1 ? pos : (w == 2 ? end : -1));
      if (base < 0 || o < -base) return -1;
      pos = base + o;
      return pos;
    };
    TArchiveListing listing;
    int checks = 0;
    ListArchive(src, password, listing, [&] { return ++checks > 200000; });
    TPreviewArchiveItems items;
    TArchiveTotals totals;
    MakeArchiveItems(listing, items, totals, "Folder");
    for (const TPreviewArchiveItem& it : items)
      if (it.ParentIndex >= static_cast<int32_t>(items.size())) __builtin_trap();
  }
  return 0;
}
