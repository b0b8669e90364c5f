// The XFS reader: listing a volume of 100,000 files, and saving a 64 MiB
// file whose extents sit in a B+tree in 128 KiB pieces beside plain reads
// of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_listing.h"
#include "bench/bench_engine.h"
#include "filesystems/unix/xfs/e_uXFS.h"

namespace fs = std::filesystem;

namespace {

// ImagePath builds one XFS image through mkfs.xfs and the benchmarks share it. The listing
// benchmark analyses it with a new engine per iteration. The save benchmark first lists the volume
// to find big.bin, has MakeBtree rewrite that file's extent map inside the image, then reads the
// file through a fresh reader per pass. The plain read goes to the sector entry and gives the
// baseline. Since the image is kept, the rewritten map is still there in later runs.
constexpr int kFolders = 100, kFilesPerFolder = 1000;
constexpr int64_t kBigBlocks = 16384;  // 64 MiB of 4 KiB blocks
constexpr int64_t kPiece = 128 * 1024;

std::string BenchBase() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-xfs";
}

// 100 folders of 1,000 empty files and one 64 MiB file, through a protofile.
const std::string& ImagePath() {
  // The lambda runs once per process. An empty string stands for failure, and each benchmark tests
  // for it before building an Engine.
  static const std::string path = [] {
    const std::string base = BenchBase(), img = base + ".img";
    if (fs::exists(img)) return img;
    const std::string empty = base + "-empty", big = base + "-big", proto = base + ".proto";
    std::ofstream(empty).close();
    {
      std::ofstream b(big, std::ios::binary);
      std::vector<char> chunk(1 << 20);
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
      for (int i = 0; i < 64; ++i) b.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    {
      std::ofstream p(proto);
      // The protofile names a boot file, then block and inode counts, then the root folder; a line
      // with "$" closes the folder that is open.
      p << "/dev/null\n0 0\nd--755 0 0\n big.bin ---644 0 0 " << big << "\n";
      for (int d = 0; d < kFolders; ++d) {
        p << " d" << d << " d--755 0 0\n";
        for (int f = 0; f < kFilesPerFolder; ++f) p << "  f" << f << ".jpg ---644 0 0 " << empty << "\n";
        p << " $\n";
      }
      p << "$\n";
    }
    // crc=0 picks the older on-disk format, which MakeBtree depends on: its blocks carry no
    // checksums to update, and the inode's data fork starts at byte 100 of 256. maxpct lets inodes
    // take up to half the space.
    const std::string mk = "truncate -s 1G '" + img + "' && mkfs.xfs -q -f -m crc=0 -i maxpct=50 -p '" + proto +
                           "' '" + img + "' >/dev/null";
    const bool ok = std::system(mk.c_str()) == 0;
    // mkfs.xfs has copied the contents into the image by now, so its inputs can go.
    fs::remove(empty), fs::remove(big), fs::remove(proto);
    return ok ? img : std::string();
  }();
  return path;
}

struct Engine : TBenchEngine<TXFS> {
  Engine() : TBenchEngine(XFS, ImagePath(), fsXFS) {}
};

void BM_XFSList(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  int64_t listed = 0;
  uint64_t reads = 0;
  for (auto _ : state) {
    // A new engine per iteration starts with an empty file list and a fresh read counter, so both
    // counters describe the last pass alone. Building the engine is part of the time.
    Engine e;
    e.reader.AnalyseSystem(e.drive);
    listed = e.files.Count();
    reads = e.general.DeviceReads;
  }
  SetListingCounters(state, listed);
  // The extra one is the root folder, giving 101 directories.
  state.counters["reads_per_directory"] = static_cast<double>(reads) / (kFolders + 1);
}
BENCHMARK(BM_XFSList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The big file's extent becomes 1,023 records of 16 blocks each in four
// B+tree leaves under a root in the inode; the leaves take the first blocks,
// which turn into a hole.
bool MakeBtree(Engine& e, TFile& big) {
  const TFile* found = nullptr;
  for (const TFile& f : e.files.List)
    if (f.FileInfo.strName == "big.bin") found = &f;
  if (!found) return false;
  big = *found;
  PDriveInfo d = e.drives.Get(e.drive);
  TXFS::TExtents ext;
  // FirstCluster holds the inode number for this reader; it is passed as such here and to
  // InodeNumberToSectorNumber below.
  if (!e.reader.LoadInodeExtents(d, ext, big.FileInfo.FirstCluster) || ext.empty()) return false;
  if (ext.size() > 1) return true;  // already a tree from an earlier run
  const int64_t start = ext[0].Block;
  // Stores the low n bytes of v with the highest first, as XFS keeps its numbers: be(b, 6, 254, 2)
  // writes 0x00, 0xFE.
  auto be = [](std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  };
  std::fstream img(ImagePath(), std::ios::binary | std::ios::in | std::ios::out);
  // File blocks 0 to 15 get no record, which frees their disk blocks for the leaves. That leaves
  // (16384 - 16) / 16 = 1,023 records.
  int64_t next = 16;  // file block of the next record
  std::vector<int64_t> leaves;
  for (int leaf = 0; leaf < 5 && next < kBigBlocks; ++leaf) {
    std::vector<uint8_t> b(4096);
    be(b, 0, 0x424D4150, 4);
    be(b, 8, ~0ull, 8);
    be(b, 16, ~0ull, 8);
    int n = 0;
    // A 4,096-byte block has room for (4096 - 24) / 16 = 254 records after its header. Four leaves
    // take 1,016 records and a fifth takes the last 7.
    for (; n < 254 && next < kBigBlocks; ++n, next += 16) {
      const uint64_t block = static_cast<uint64_t>(start + next);
      // A record packs the file block, the 52-bit disk block and the length into 128 bits. The top
      // 9 bits of the disk block end the first word, and its low 43 bits start the second, above a
      // 21-bit length. For file block 16 and a small disk block, the first word is 16 << 9 = 8192.
      be(b, 24 + 16 * n, static_cast<uint64_t>(next) << 9 | block >> 43, 8);
      be(b, 32 + 16 * n, block << 21 | 16, 8);
    }
    be(b, 6, static_cast<uint64_t>(n), 2);
    int64_t byte = 0;
    int64_t sector = 0;
    // Block numbers go through the reader's own conversion because XFS numbers combine the
    // allocation group with a block inside it. Adding to start still works, as an extent stays
    // within one group.
    if (!TXFS::BlockNumberToSectorNumber(d, start + leaf, sector)) return false;
    byte = sector * 512;
    img.seekp(byte);
    img.write(reinterpret_cast<const char*>(b.data()), 4096);
    leaves.push_back(start + leaf);
  }
  uint32_t group = 0;
  int64_t rel = 0, sector = 0;
  int32_t count = 0, offset = 0;
  if (!TXFS::InodeNumberToSectorNumber(d, big.FileInfo.FirstCluster, group, rel, sector, count, offset)) return false;
  std::vector<uint8_t> ino(256);
  img.seekg(sector * 512 + offset);
  img.read(reinterpret_cast<char*>(ino.data()), 256);
  // The format byte now says that the fork holds a B+tree root instead of a list of extents.
  ino[5] = 3;
  std::fill(ino.begin() + 100, ino.end(), 0);
  be(ino, 100, 1, 2);
  be(ino, 102, leaves.size(), 2);
  // Pointers follow the space for all keys the fork could hold, not just those used. The fork has
  // 256 - 100 = 156 bytes; after a 4-byte header, (156 - 4) / 16 = 9 pairs fit, so pointers begin
  // at 4 + 9 * 8 = 76.
  for (size_t i = 0; i < leaves.size(); ++i) be(ino, 100 + 76 + 8 * i, static_cast<uint64_t>(leaves[i]), 8);
  img.seekp(sector * 512 + offset);
  img.write(reinterpret_cast<const char*>(ino.data()), 256);
  // Returning destroys the stream, which flushes the changes to the image before the caller reads
  // the file.
  return true;
}

void BM_XFSSaveBtreeFile(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  Engine e;
  e.reader.AnalyseSystem(e.drive);
  TFile big;
  if (!MakeBtree(e, big)) return state.SkipWithError("no B+tree file");
  PDriveInfo d = e.drives.Get(e.drive);
  std::vector<uint8_t> piece;
  uint64_t loads = 0;
  for (auto _ : state) {
    // A new reader per pass has no extent map from the pass before, so map_loads counts the loads
    // of one whole save.
    TXFS fresh;
    XFS = &fresh;
    for (int64_t at = 0; at < big.FileInfo.aSize; at += kPiece) {
      fresh.GetFileData(d, piece, big, at, kPiece, 0);
      benchmark::DoNotOptimize(piece.data());
    }
    loads = fresh.ExtentLoads;
  }
  state.counters["map_loads"] = static_cast<double>(loads);
  state.SetBytesProcessed(state.iterations() * big.FileInfo.aSize);
}
BENCHMARK(BM_XFSSaveBtreeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XFSPlainRead(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  Engine e;
  PDriveInfo d = e.drives.Get(e.drive);
  std::vector<uint8_t> buf(kPiece);
  const int64_t bytes = kBigBlocks * 4096;
  for (auto _ : state) {
    for (int64_t at = 0; at < bytes; at += kPiece)
      e.general.ReadSectors(d, (64 << 20) / 512 + at / 512, kPiece / 512, buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_XFSPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
