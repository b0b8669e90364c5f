#include "filesystems/special/zfs/lzjb.h"

#include <array>

void LZJBDecompress(TBytesView ASource, int64_t AStart, int64_t ALength, int64_t ASize,
                    std::vector<uint8_t>& AResult) {
  if (ASize <= 0 || ALength <= 0) return;
  const size_t base = AResult.size();
  // A reference may overshoot the size by one length at most.
  AResult.reserve(base + static_cast<size_t>(ASize) + 66);
  std::array<uint8_t, 1024> ring{};
  int64_t w = 0, r = ASize, i = AStart;
  unsigned mask = 128, map = 0;
  const int64_t end = AStart + ALength;
  auto next = [&]() { return ASource.U8(i++); };
  while (r > 0 && i < end) {
    uint8_t b = next();
    mask <<= 1;
    if (mask == 256) {
      mask = 1;
      map = b;
      b = next();
    }
    if (map & mask) {
      const int64_t n = (b >> 2) + 3;
      const int64_t d = ((int64_t{b} << 8) | next()) & 0x3FF;
      r -= n;
      int64_t s = w - d;
      if (s < 0) s += 1024;
      for (int64_t k = 0; k < n; ++k) {
        w = (w + 1) & 1023;
        s = (s + 1) & 1023;
        ring[static_cast<size_t>(w)] = ring[static_cast<size_t>(s)];
        AResult.push_back(ring[static_cast<size_t>(w)]);
      }
    } else {
      AResult.push_back(b);
      w = (w + 1) & 1023;
      ring[static_cast<size_t>(w)] = b;
      --r;
    }
  }
  const size_t produced = AResult.size() - base;
  if (produced > static_cast<size_t>(ASize) || produced > 0) AResult.resize(base + static_cast<size_t>(ASize), 0);
}
