// Writes the APFS container the scan harness check lists, one apfsck
// passes (with --dense or --dense-leaves, another: see Dense): a volume whose tree spans several leaves, contiguous,
// fragmented, sparse and empty files, Unicode, deep and "-dead" names, an
// older tree version holding a file the newest one lacks (left in free
// space, as a transaction leaves the nodes it replaced), and a leaf no tree
// reaches any more (an inode with its data and a directory record whose
// inode is gone). Prints the block of that inode's data, whose bytes the
// check reads back with dd.
//   make_apfs_sample [--dense|--dense-leaves] OUT.img
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/filesystems/special/apfs/apfs_gen.h"

using namespace apfs_gen;

namespace {

File Make(const std::string& name, uint64_t oid, uint64_t parent, size_t size, bool dir = false) {
  return dir ? Folder(name, oid, parent) : Named(name, oid, parent, size, static_cast<uint32_t>(oid));
}

bool Write(const char* path, const Bytes& image) {
  FILE* f = std::fopen(path, "wb");
  return f && std::fwrite(image.data(), 1, image.size(), f) == image.size() && std::fclose(f) == 0;
}

// Three tree versions of 4,000 empty files each in a container of 12 MiB
// (the older two left in free space), whole or with nothing left but its
// file-system leaves (every other object, told by its checksum, zeroed):
// more records than the leaf search keeps waiting on a drive of that size.
Bytes Dense(bool ALeavesOnly) {
  Options o;
  o.blocks = 3072;
  o.dataStart = 1100;  // past the block numbers that are reserved object ids
  Volume v;
  v.name = "Dense";
  v.olderMapped = false;
  for (int k = 0; k < 3; ++k) {
    std::vector<File> tree;
    for (int i = 0; i < 4000; ++i) {
      const uint64_t oid = 1000 + static_cast<uint64_t>(k * 4000 + i);
      tree.push_back(Make("v" + std::to_string(k) + "_" + std::to_string(i) + ".txt", oid, 2, 0));
    }
    if (k < 2) {
      v.older.push_back(tree);
    } else {
      v.files = tree;
    }
  }
  o.volumes = {v};
  Bytes image = Builder(o).Build();
  for (size_t at = 0; ALeavesOnly && at + kBlock <= image.size(); at += kBlock) {
    uint64_t sum = 0;
    std::memcpy(&sum, image.data() + at, 8);
    const bool leaf = image[at + 24] == 3 && image[at + 28] == 14 && image[at + 34] == 0 && image[at + 35] == 0;
    if (sum != 0 && sum == Fletcher64(image.data() + at, kBlock) && !leaf)
      std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), kBlock, 0);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: make_apfs_sample [--dense|--dense-leaves] OUT.img\n";
  const std::string arg = argc >= 2 ? argv[1] : "";
  if (arg == "--help" || arg == "-h") {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc == 3 && (arg == "--dense" || arg == "--dense-leaves") && argv[2][0] != '-' && argv[2][0] != 0)
    return Write(argv[2], Dense(arg == "--dense-leaves")) ? 0 : 1;
  // An option is never taken for the name of the image to write.
  if (argc != 2 || arg.empty() || arg[0] == '-') {
    std::fputs(usage, stderr);
    return 2;
  }
  Options o;
  // 12 MiB: past the smallest volume the partition search places.
  o.blocks = 3072;
  // Physical objects lie past the first 1024 blocks, whose numbers are
  // reserved object ids.
  o.dataStart = 1100;
  Volume a;
  a.name = "Photos";
  a.leafBytes = 1200;
  a.files = {Make("DCIM", 100, 2, 0, true), Make("IMG_0001.JPG", 101, 100, 150000), Make("notes.txt", 102, 2, 900),
             Make("empty.txt", 103, 2, 0), Make("Фото.jpg", 104, 2, 7000), Make("clip-dead.mov", 105, 2, 3000),
             Make("x", 106, 2, 1)};
  File frag = Make("fragmented.bin", 107, 2, 40000);
  frag.runs = {{0, 8192}, {8192, 16384}, {24576, 40000 - 24576}};
  a.files.push_back(frag);
  File sparse = Make("sparse.bin", 108, 2, 12 * 4096);
  sparse.runs = {{0, 4096}, {4 * 4096, 4096}, {10 * 4096, 2 * 4096}};
  Bytes kept(sparse.data.size(), 0);
  for (const Run& r : sparse.runs) std::copy_n(sparse.data.begin() + r.offset, r.length, kept.begin() + r.offset);
  sparse.data = kept;
  a.files.push_back(sparse);
  uint64_t parent = 2;
  for (int i = 0; i < 6; ++i) {
    a.files.push_back(Make("d" + std::to_string(i), 200 + i, parent, 0, true));
    parent = 200 + i;
  }
  a.files.push_back(Make("deep.txt", 210, parent, 333));
  for (int i = 0; i < 30; ++i) a.files.push_back(Make("IMG_1" + std::to_string(100 + i) + ".JPG", 300 + i, 100, 2000 + 37 * i));
  std::vector<File> old = a.files;
  old.push_back(Make("deleted.jpg", 400, 100, 20000));
  a.older.push_back(old);
  a.olderMapped = false;
  // One volume: apfsck allows a container one volume for each 512 MiB
  // begun.
  o.volumes = {a};
  File orphan = Make("record-only.txt", 501, 100, 0);
  orphan.inode = false;
  o.loose = {{2900, {Make("scanned.jpg", 500, 100, 12345), orphan}}};
  Builder builder(o);
  const Bytes image = builder.Build();
  std::printf("scanned.jpg %llu\n", static_cast<unsigned long long>(builder.firstBlock[500]));
  return Write(argv[1], image) ? 0 : 1;
}
