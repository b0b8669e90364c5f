// The segment framing of LZO-compressed Btrfs extents.
#include "filesystems/unix/btrfs/lzo.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace btrfs {

namespace {
// A segment decodes to one page; a hostile one that claims more is cut off
// here rather than written past the page.
constexpr int64_t kMaxSegmentOut = 2 * kLzoPage;

bool LzoReady() {
  static const bool ok = lzo_init() == LZO_E_OK;
  return ok;
}
}  // namespace

int64_t LZODecompressBtrfs(TBytesView in, uint8_t* out, int64_t outSize) {
  if (!out || outSize <= 0 || !LzoReady()) return 0;
  const int64_t total = in.LE32(0);
  if (total < 4 || !in.Contains(0, total)) return 0;
  std::vector<uint8_t> page(static_cast<size_t>(kMaxSegmentOut));
  int64_t written = 0;
  int64_t pos = 4;
  // Every segment moves pos forward by at least 5 bytes, so the loop ends.
  while (written < outSize) {
    if (kLzoPage - pos % kLzoPage < 4) pos += kLzoPage - pos % kLzoPage;
    if (pos + 4 > total) break;
    const int64_t len = in.LE32(pos);
    pos += 4;
    if (len <= 0 || len > total - pos) break;
    lzo_uint got = static_cast<lzo_uint>(kMaxSegmentOut);
    const int r = lzo1x_decompress_safe(in.Data + pos, static_cast<lzo_uint>(len), page.data(), &got,
                                        nullptr);
    if ((r != LZO_E_OK && r != LZO_E_INPUT_NOT_CONSUMED) || got == 0) break;
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(got), outSize - written);
    std::memcpy(out + written, page.data(), static_cast<size_t>(n));
    written += n;
    pos += len;
  }
  return written;
}

}  // namespace btrfs
