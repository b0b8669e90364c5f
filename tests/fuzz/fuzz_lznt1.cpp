// LZNT1 decoding of arbitrary bytes must stay inside its buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/e_uGeneral.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  TGeneral::DecompressLZNT1(data, size, 65536, out);
  if (out.size() > 65536) __builtin_trap();
  return 0;
}
