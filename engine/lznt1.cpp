// LZNT1, the compression of NTFS data: a sequence of chunks of at most 4096
// decompressed bytes, each behind a 16-bit header.
#include <algorithm>
#include <exception>

#include "engine/e_uGeneral.h"

bool TGeneral::DecompressLZNT1(const uint8_t* in, size_t inSize, size_t outCapacity,
                               std::vector<uint8_t>& out) {
  out.clear();
  try {
    out.reserve(outCapacity);
    size_t pos = 0;
    while (pos + 2 <= inSize && out.size() < outCapacity) {
      const uint16_t header = static_cast<uint16_t>(in[pos] | (in[pos + 1] << 8));
      if (header == 0) break;  // end of the compressed data
      const size_t chunkLen = (header & 0x0FFF) + 1;
      const bool compressed = header & 0x8000;
      pos += 2;
      if (chunkLen > inSize - pos) { out.clear(); return false; }
      const uint8_t* c = in + pos;
      const size_t chunkStart = out.size();
      if (!compressed) {
        const size_t n = std::min(chunkLen, outCapacity - out.size());
        out.insert(out.end(), c, c + n);
      } else {
        size_t i = 0;
        while (i < chunkLen && out.size() < outCapacity) {
          const uint8_t flags = c[i++];
          for (int bit = 0; bit < 8 && i < chunkLen && out.size() < outCapacity; ++bit) {
            if (!(flags & (1u << bit))) {
              out.push_back(c[i++]);
              continue;
            }
            if (i + 2 > chunkLen) { out.clear(); return false; }
            const uint16_t token = static_cast<uint16_t>(c[i] | (c[i + 1] << 8));
            i += 2;
            // The split between offset and length bits shifts as the chunk fills.
            const size_t produced = out.size() - chunkStart;
            unsigned lengthBits = 12;
            for (size_t p = produced - 1; p >= 0x10 && lengthBits > 4; p >>= 1) --lengthBits;
            if (produced == 0) { out.clear(); return false; }
            const size_t offset = (token >> lengthBits) + 1;
            size_t length = (token & ((1u << lengthBits) - 1)) + 3;
            if (offset > produced) { out.clear(); return false; }
            for (size_t k = 0; k < length && out.size() < outCapacity; ++k)
              out.push_back(out[out.size() - offset]);
          }
        }
      }
      pos += chunkLen;
      // A chunk that decodes short is followed by zeros up to its 4096 bytes
      // when another chunk comes after it.
      const bool more = pos + 2 <= inSize && (in[pos] | in[pos + 1]) != 0;
      if (more && out.size() - chunkStart < 4096)
        out.resize(std::min(outCapacity, chunkStart + 4096), 0);
    }
    return !out.empty();
  } catch (const std::exception&) {
    out.clear();
    return false;
  }
}
