// Writes a generated video-recorder disk as a sparse image file, for the
// scan harness's check and the fuzz target's seeds.
//   make_recorder KIND PATH
// KIND: standard (the file system from the disk's first byte), behind (after
// 1 MiB of zeros, no partition table), behind-nomaster (the same with its
// main master sector zeroed), far-nomaster (both master sectors zeroed, the
// index more than 1 GiB past the data), far-behind-nomaster (the same 12,347
// sectors into the disk), tiny and tiny-index (a small disk
// of 4 KiB blocks, with and without its master sectors), index-at-end (both
// index copies of 16 KiB the file system's last bytes, the disk ending
// there).
#include <cstdio>
#include <string>

#include "tests/filesystems/special/recorder_image.h"

namespace {

recorder::TLayout Tiny() {
  recorder::TLayout l;
  l.Capacity = 96 << 10;
  l.SystemLogsOffset = 1024;
  l.SystemLogsSize = 1024;
  l.DataAreaOffset = 8192;
  l.DataBlockSize = 4096;
  l.DataBlockCount = 8;
  l.Btree1Offset = 48 << 10;
  l.Btree1Size = 16 << 10;
  l.Btree2Offset = 64 << 10;
  l.Btree2Size = 16 << 10;
  return l;
}

void ZeroMasters(recorder::TDisk& d, bool both) {
  const recorder::TLayout& l = d.Layout;
  d.Image.Zero(l.Base + 512, 512);
  if (both) d.Image.Zero(l.Base + l.SystemLogsOffset + l.SystemLogsSize + 512, 512);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: make_recorder standard|behind|behind-nomaster|far-nomaster|far-behind-nomaster|tiny|tiny-index|\n"
                 "index-at-end PATH\n");
    return 2;
  }
  const std::string kind = argv[1];
  recorder::TLayout l;
  if (kind == "behind" || kind == "behind-nomaster") l.Base = 1 << 20;
  else if (kind == "far-nomaster") l = recorder::FarIndexLayout();
  else if (kind == "far-behind-nomaster") l = recorder::FarIndexLayout(12347 * 512);
  else if (kind == "tiny" || kind == "tiny-index") l = Tiny();
  else if (kind == "index-at-end") {
    l.Btree1Size = l.Btree2Size = 16 << 10;
    l.Btree2Offset = l.Btree1Offset + l.Btree1Size;
    l.Capacity = l.Btree2Offset + l.Btree2Size;
  } else if (kind != "standard") return 2;
  recorder::TDisk d = recorder::StandardDisk(l);
  if (kind == "behind-nomaster") ZeroMasters(d, false);
  if (kind == "far-nomaster" || kind == "far-behind-nomaster" || kind == "tiny-index") ZeroMasters(d, true);
  if (!d.Image.Save(argv[2])) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
