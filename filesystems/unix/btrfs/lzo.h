#pragma once
// LZO-compressed Btrfs extents: a 32-bit total length, then segments of a
// 32-bit length and LZO1X data, each holding at most one 4 KiB page of the
// file. A segment header never straddles a 4 KiB boundary of the compressed
// data: where fewer than 4 bytes are left before one, zeros pad up to it.
#include <cstdint>

#include "engine/uFunctions.h"

namespace btrfs {

constexpr int64_t kLzoPage = 4096;

// Decodes input into output[0, outputSize) and returns the bytes written
// (0 when nothing could be decoded). Stops at the total length, a segment
// that does not fit or fails to decode, or a full output.
int64_t LZODecompressBtrfs(TBytesView input, uint8_t* output, int64_t outputSize);

}  // namespace btrfs
