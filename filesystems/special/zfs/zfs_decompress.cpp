// Block decompression: stored, LZJB, zlib, ZLE, LZ4 and zstd. Every decoder
// writes into a buffer of the block's logical size and never past it.
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/special/zfs/lzjb.h"

namespace {

// A logical size no block pointer can give (16 bits of 512-byte units, or an
// embedded pointer's 24 bits) is refused rather than allocated.
constexpr int32_t kMaxLogical = 65536 * 512;

void DecompressZLE(TBytesView src, std::vector<uint8_t>& out, int64_t size) {
  out.assign(static_cast<size_t>(size), 0);
  int64_t i = 0, o = 0;
  const int64_t n = static_cast<int64_t>(src.Size);
  while (o < size && n - i >= 2) {
    const uint8_t c = src.Data[i++];
    if (c < 64) {
      const int64_t k = std::min({int64_t{c} + 1, n - i, size - o});
      if (k <= 0) break;
      std::memcpy(out.data() + o, src.Data + i, static_cast<size_t>(k));
      i += k;
      o += k;
    } else {
      o += c - 63;
    }
  }
}

bool Inflate(TBytesView src, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(src.Data);
  z.avail_in = static_cast<uInt>(src.Size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  // A full output with input left over is a block padded past its stream.
  return rc == Z_STREAM_END || (rc == Z_BUF_ERROR && z.avail_out == 0);
}

bool Unzstd(TBytesView frame, std::vector<uint8_t>& out) {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) return false;
  ZSTD_inBuffer in{frame.Data, frame.Size, 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  bool ok = true;
  // Each call makes progress or ends; the bound only guards a library that
  // would not.
  for (int rounds = 0; rounds < 1024 && ob.pos < ob.size; ++rounds) {
    const size_t rc = ZSTD_decompressStream(ctx, &ob, &in);
    if (ZSTD_isError(rc)) {
      ok = false;
      break;
    }
    if (rc == 0 || in.pos >= in.size) break;
  }
  ZSTD_freeDCtx(ctx);
  if (!ok) std::fill(out.begin(), out.end(), 0);
  return ok && ob.pos == ob.size;
}

}  // namespace

bool TZFS::DecompressBlock(TBytesView ASource, int32_t ASize, std::vector<uint8_t>& AResult, uint8_t ACompression) {
  AResult.clear();
  if (ASize <= 0) return true;
  if (ASize > kMaxLogical) return false;
  try {
    const int64_t len = static_cast<int64_t>(ASource.Size);
    switch (ACompression) {
      case 3:
        LZJBDecompress(ASource, 0, len, ASize, AResult);
        if (AResult.empty()) {
          AResult.assign(static_cast<size_t>(ASize), 0);
          return false;
        }
        return true;
      case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: {
        AResult.assign(static_cast<size_t>(ASize), 0);
        if (Inflate(ASource, AResult)) return true;
        std::fill(AResult.begin(), AResult.end(), 0);
        return false;
      }
      case 14:
        DecompressZLE(ASource, AResult, ASize);
        return true;
      case 15: {
        AResult.assign(static_cast<size_t>(ASize), 0);
        if (len < 4) return false;
        const int64_t l = ASource.BE32(0);
        // A length past the stored bytes would send the decoder beyond them.
        if (l <= 0 || l > len - 4) return false;
        const int r = LZ4_decompress_safe(reinterpret_cast<const char*>(ASource.Data + 4),
                                          reinterpret_cast<char*>(AResult.data()), static_cast<int>(l), ASize);
        if (r < 0) {
          std::fill(AResult.begin(), AResult.end(), 0);
          return false;
        }
        return r == ASize;
      }
      case 16: {
        AResult.assign(static_cast<size_t>(ASize), 0);
        if (len < 8) return false;
        const int64_t l = ASource.BE32(0);
        if (l <= 0 || l > len - 8) return false;
        return Unzstd(ASource.Sub(8, l), AResult);
      }
      default:
        AResult.assign(static_cast<size_t>(ASize), 0);
        std::memcpy(AResult.data(), ASource.Data, static_cast<size_t>(std::min<int64_t>(len, ASize)));
        return true;
    }
  } catch (const std::exception&) {
    // A block whose room cannot be had is not decoded: the read says so.
    AResult.clear();
    return false;
  }
}
