// The Btrfs reader over an arbitrary volume: the input is a list of 4 KiB
// blocks, each a 16-bit block number (little-endian) and 4096 bytes, written
// into a sparse image of 256 MiB, so that a seed made from a real volume
// keeps its superblock, chunk tree and trees where they belong. The reader
// recognises, analyses and reads every file back; the input is also parsed
// as a tree node and as a superblock with its chunk array.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "raid/e_uRaid.h"
#include "tests/fuzz/fuzz_engine.h"

namespace {
constexpr int64_t kImageSize = 256LL << 20;
constexpr size_t kRecord = 2 + 4096;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input as one node and one superblock.
  {
    const TBytesView v(data, size);
    btrfs::TNodeHeader h;
    if (btrfs::ReadNodeHeader(v, 0, h)) {
      btrfs::TItems items;
      btrfs::ReadItems(v, 0, h, items);
      btrfs::TPointers ptrs;
      btrfs::ReadKeyPointers(v, 0, h, ptrs);
      for (const auto& it : items) {
        btrfs::TExtent x;
        btrfs::ReadExtentItem(it.Data, x);
        btrfs::TInodeItem inode;
        btrfs::ReadInodeItem(it.Data, inode);
        btrfs::TDirEntry e;
        btrfs::ReadDirEntry(it.Data, e);
      }
    }
    TBtrfsChunks chunks;
    btrfs::ReadSystemChunkArray(v, 0, chunks);
  }
  TFuzzEngine e("btrfs", nullptr, 0, kImageSize / 512);
  const std::string path = FuzzTempDir() + "/btrfs.img";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  if (::ftruncate(fd, kImageSize) == 0)
    for (size_t at = 0; at + kRecord <= size; at += kRecord) {
      const int64_t block = data[at] | (data[at + 1] << 8);
      if (::pwrite(fd, data + at + 2, 4096, block * 4096) != 4096) break;
    }
  ::close(fd);
  TRaid raid;
  Raid = &raid;
  TBtrfs btrfs;
  Btrfs = &btrfs;
  const int32_t n = e.drive;
  btrfs.AnalyseSystem(n);
  btrfs.HasRaidInfo(e.Drive());
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < e.files.Count() && i < 200; ++i) {
    const TFile& file = e.files.List[i];
    if (!file.FileInfo.blnFolder) {
      btrfs.GetFileData(e.Drive(), out, file, 0, 1 << 20, 0);
      btrfs.GetSizeOnDisk(file);
    }
  }
  Btrfs = nullptr;
  Raid = nullptr;
  return 0;
}
