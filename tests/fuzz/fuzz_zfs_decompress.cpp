// ZFS block decompression over arbitrary input: the first byte picks the
// codec, the next two the logical size; the rest is the stored block.
#include <cstdint>
#include <vector>

#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/special/zfs/lzjb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t codec = data[0] % 18;
  const int32_t logical = 1 + ((data[1] << 8 | data[2]) * 4) % (256 * 1024);
  const TBytesView in(data + 3, size - 3);
  std::vector<uint8_t> out;
  TZFS::DecompressBlock(in, logical, out, codec);
  if (!out.empty() && out.size() != static_cast<size_t>(logical)) __builtin_trap();
  out.clear();
  LZJBDecompress(in, 1, static_cast<int64_t>(in.Size) + 5, logical, out);
  return 0;
}
