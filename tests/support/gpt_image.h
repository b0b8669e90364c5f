#pragma once
// A GPT disk image written in memory, for sector sizes the standard tools
// cannot write to an image file (sgdisk and sfdisk use 512 bytes there).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace gptimage {

using Extent = std::pair<uint64_t, uint64_t>;  // start, length in sectors

inline uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0u - (c & 1)));
  }
  return ~c;
}

inline void P32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }
inline void P64(std::vector<uint8_t>& b, size_t off, uint64_t v) { std::memcpy(&b[off], &v, 8); }

// A GPT disk with sectors of bps bytes: sgdisk and sfdisk write 512-byte
// sectors to image files only, so the 4 KiB layout is generated here.
inline std::vector<uint8_t> MakeGPT(int bps, uint64_t sectors, const std::vector<Extent>& parts) {
  std::vector<uint8_t> d(static_cast<size_t>(bps * sectors));
  // Protective MBR.
  d[446 + 4] = 0xEE;
  P32(d, 446 + 8, 1);
  P32(d, 446 + 12, static_cast<uint32_t>(std::min<uint64_t>(sectors - 1, 0xFFFFFFFF)));
  d[510] = 0x55;
  d[511] = 0xAA;
  const uint32_t count = 128, esz = 128;
  const uint64_t arraySectors = count * esz / bps;
  std::vector<uint8_t> arr(count * esz);
  static const uint8_t basicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
  for (size_t i = 0; i < parts.size(); ++i) {
    std::memcpy(&arr[i * esz], basicData, 16);
    arr[i * esz + 16] = static_cast<uint8_t>(i + 1);
    P64(arr, i * esz + 32, parts[i].first);
    P64(arr, i * esz + 40, parts[i].first + parts[i].second - 1);
  }
  const uint32_t arrCrc = Crc32(arr.data(), arr.size());
  const auto header = [&](uint64_t my, uint64_t alt, uint64_t entries) {
    std::vector<uint8_t> h(static_cast<size_t>(bps));
    std::memcpy(&h[0], "EFI PART", 8);
    P32(h, 8, 0x00010000);
    P32(h, 12, 92);
    P64(h, 24, my);
    P64(h, 32, alt);
    P64(h, 40, 2 + arraySectors);
    P64(h, 48, sectors - 2 - arraySectors);
    h[56] = 0x42;
    P64(h, 72, entries);
    P32(h, 80, count);
    P32(h, 84, esz);
    P32(h, 88, arrCrc);
    P32(h, 16, Crc32(h.data(), 92));
    return h;
  };
  const auto primary = header(1, sectors - 1, 2);
  const auto backup = header(sectors - 1, 1, sectors - 1 - arraySectors);
  std::memcpy(&d[static_cast<size_t>(bps)], primary.data(), primary.size());
  std::memcpy(&d[static_cast<size_t>(2 * bps)], arr.data(), arr.size());
  std::memcpy(&d[static_cast<size_t>((sectors - 1 - arraySectors) * bps)], arr.data(), arr.size());
  std::memcpy(&d[static_cast<size_t>((sectors - 1) * bps)], backup.data(), backup.size());
  return d;
}

}  // namespace gptimage
