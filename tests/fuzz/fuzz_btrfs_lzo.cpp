// The segment framing of LZO-compressed Btrfs extents, and the zlib and zstd
// decoders of the same reader, over arbitrary input into a 128 KiB extent.
#include <cstdint>
#include <vector>

#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "filesystems/unix/btrfs/lzo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> out(128 * 1024);
  const TBytesView in(data, size);
  // The first byte picks the room left, so short outputs are tried too.
  const int64_t room = size ? 1 + (data[0] * 1021) % static_cast<int64_t>(out.size()) : 1;
  btrfs::LZODecompressBtrfs(in, out.data(), room);
  btrfs::LZODecompressBtrfs(in, out.data(), static_cast<int64_t>(out.size()));
  TBtrfs::Decompress(1, in, out.data(), room);
  TBtrfs::Decompress(3, in, out.data(), room);
  return 0;
}
