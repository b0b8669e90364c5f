// Writes the ReiserFS sample of the tests for the scan harness's checks:
//   make_reiserfs_sample EMPTY.img OUT.img          the filled volume
//   make_reiserfs_sample EMPTY.img OUT.img --disk   a 128 MiB disk without a
//                                                   table holding it at sector
//                                                   2048, with a loose leaf
//   make_reiserfs_sample - OUT.bin --seed           a small volume for the
//                                                   fuzz target, from its
//                                                   superblock's 64 KiB on
#include <cstring>
#include <iostream>

#include "tests/filesystems/unix/reiserfs/reiserfs_sample.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_reiserfs_sample EMPTY.img OUT.img [--disk]\n";
    return 2;
  }
  if (argc > 3 && std::strcmp(argv[3], "--seed") == 0) {
    const auto s = reiser_sample::Make(reiser_sample::TinyEmptyVolume(), true, 3);
    // Trailing empty blocks read as zeros anyway.
    size_t end = s.image.size();
    while (end > 65536 && s.image[end - 1] == 0) --end;
    end = (end + 4095) / 4096 * 4096;
    testkit::WriteFile(argv[2], s.image.data() + 65536, end - 65536);
    return 0;
  }
  const auto empty = testkit::ReadFile(argv[1]);
  if (empty.size() < (1u << 20)) {
    std::cerr << "no empty volume at " << argv[1] << "\n";
    return 1;
  }
  const auto s = reiser_sample::Make(empty);
  if (argc > 3 && std::strcmp(argv[3], "--disk") == 0) {
    const auto disk = reiser_sample::Disk(s, testkit::RandomBytes(700, 60));
    testkit::WriteFile(argv[2], disk.data(), disk.size());
  } else {
    testkit::WriteFile(argv[2], s.image.data(), s.image.size());
  }
  return 0;
}
