#pragma once
// A disk image for the partition-search benchmarks: the tests' shared
// source tree with an 11 MiB file added (the search places no volume under
// 10 MiB), written by xorriso as an HFS+ volume and put into a blank image
// of `imageBytes` at sector `startSector`. The work files sit beside `base`
// and go once the image is written.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// The HFS+ volume's size in bytes, or -1 when the image could not be made.
inline int64_t WriteHFSDiskImage(const std::string& base, const std::string& image, int64_t imageBytes,
                                 int64_t startSector) {
  const std::string fixtures = std::string(QM_SOURCE_DIR) + "/tests/fixtures/";
  const std::string tree = base + "-tree", hfs = base + "-hfs.img";
  const std::string cmd =
      "bash " + fixtures + "linux_tree.sh '" + tree + "' && python3 -c 'import sys; open(sys.argv[1], \"wb\")"
      ".write(bytes((i * 7 + i // 4096) & 255 for i in range(11 << 20)))' '" + tree + "/large.bin' && bash " +
      fixtures + "make_hfs.sh '" + hfs + "' '" + tree + "' 2048 && rm -f '" + image + "' && truncate -s " +
      std::to_string(imageBytes) + " '" + image + "' && dd status=none conv=notrunc bs=512 seek=" +
      std::to_string(startSector) + " if='" + hfs + "' of='" + image + "'";
  const bool ok = std::system(cmd.c_str()) == 0;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(hfs, ec);
  const bool sized = !ec;
  std::filesystem::remove_all(tree, ec);
  std::filesystem::remove(hfs, ec);
  return ok && sized ? static_cast<int64_t>(size) : -1;
}
