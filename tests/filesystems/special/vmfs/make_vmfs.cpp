// Writes a generated VMFS datastore as a sparse image file, for the scan
// harness's check, the oracle comparison and the fuzz target's seeds.
//   make_vmfs KIND PATH
// KIND: vmfs5, vmfs6 (two extents each), vmfs5-one (one extent); with
// --pieces the store is written as the fuzz target reads its input: each
// written piece (cut to 24 KiB) as offset, length and bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/filesystems/special/vmfs/vmfs_gen.h"

int main(int argc, char** argv) {
  const bool pieces = argc == 4 && std::string(argv[3]) == "--pieces";
  if (argc != 3 && !pieces) {
    std::fprintf(stderr, "usage: make_vmfs vmfs5|vmfs6|vmfs5-one PATH [--pieces]\n");
    return 2;
  }
  const std::string kind = argv[1];
  vmfsgen::TOptions o;
  if (kind == "vmfs6") o.Version = 6;
  else if (kind == "vmfs5-one") o.SecondExtent = false;
  else if (kind != "vmfs5") return 2;
  const vmfsgen::TStore s = vmfsgen::MakeStore(o);
  if (pieces) {
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    for (const auto& [at, bytes] : s.Image.Pieces) {
      const uint32_t off = static_cast<uint32_t>(at);
      const uint32_t len = static_cast<uint32_t>(std::min<size_t>(bytes.size(), 24576));
      std::fwrite(&off, 4, 1, f);
      std::fwrite(&len, 4, 1, f);
      std::fwrite(bytes.data(), 1, len, f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
  }
  if (!s.Image.Save(argv[2])) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
