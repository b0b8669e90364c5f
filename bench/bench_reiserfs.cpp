// The ReiserFS reader: listing a volume of 20,000 files (with the journal
// pass), and saving a 64 MiB file of indirect items in 128 KiB pieces beside
// plain reads of the same bytes. No Debian tool fills a ReiserFS volume
// without the kernel, so the tests' generator writes the tree into a volume
// mkreiserfs made.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_engine.h"
#include "filesystems/unix/reiserfs/e_uReiserFS.h"
#include "tests/filesystems/unix/reiserfs/reiserfs_image.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 20, kFilesPerFolder = 1000;
constexpr uint32_t kBigBlocks = 16384;  // 64 MiB of 4 KiB blocks
constexpr int64_t kPiece = 128 * 1024;
// Used in the root entry, the stat data and the file data alike, which must agree for the name to
// lead to the contents. It lies below 100, where the ids of the folders and small files begin.
constexpr uint32_t kBigId = 5;

std::string BenchBase() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-reiserfs";
}

// An image already on disk is taken by name alone and stays there after the run. A change to the
// constants or to the tree written here shows only once the old image is deleted.
const std::string& ImagePath() {
  static const std::string path = [] {
    const std::string img = BenchBase() + ".img";
    if (fs::exists(img)) return img;
    const std::string empty = BenchBase() + "-empty.img";
    // The steps are joined with &&, so a failure in one of them gives a non-zero status and the
    // empty path. The quotes keep a directory name with spaces in one piece.
    const std::string mk = "rm -f '" + empty + "' && truncate -s 256M '" + empty + "' && mkreiserfs -q -f -f '" +
                           empty + "' >/dev/null 2>&1";
    if (std::system(mk.c_str()) != 0) return std::string();
    // The generator works on the volume in memory, so all 256 MiB are read in and the empty image
    // can be deleted before the tree is built.
    std::vector<uint8_t> bytes(static_cast<size_t>(fs::file_size(empty)));
    std::ifstream(empty, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    fs::remove(empty);
    using namespace reiser_gen;
    Volume v(std::move(bytes));
    // Each entry is a name followed by the pair of ids its target is stored under: big.bin is (2,
    // 5), the same pair given to StatData and FileData below.
    std::vector<Entry> root{{".", 1, 2}, {"..", 0, 1}, {"big.bin", 2, kBigId}};
    std::vector<uint8_t> big(size_t{kBigBlocks} * v.bs);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 131 + 7);
    v.StatData(2, kBigId, false, big.size(), {1, 2, 3});
    v.FileData(2, kBigId, big, false);
    // One counter numbers folders and files: the first folder is 100, its files are 101 to 1100,
    // and the second folder is 1101. No id is used twice.
    uint32_t oid = 100;
    for (int d = 0; d < kFolders; ++d) {
      const uint32_t dir = oid++;
      root.push_back({"d" + std::to_string(d), 2, dir});
      v.StatData(2, dir, true, 0, {1, 2, 3});
      // The folder itself is (2, dir) and its parent, the root, is (1, 2). Its files are stored
      // under (dir, id).
      std::vector<Entry> entries{{".", 2, dir}, {"..", 1, 2}};
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const uint32_t id = oid++;
        entries.push_back({"f" + std::to_string(f) + ".jpg", dir, id});
        // The byte value is f modulo 256, so f300.jpg is filled with 44.
        const std::vector<uint8_t> data(100, static_cast<uint8_t>(f));
        v.StatData(dir, id, false, data.size(), {1, 2, 3});
        v.FileData(dir, id, data, true);
      }
      v.Directory(2, dir, entries, 100);
    }
    v.StatData(1, 2, true, 0, {1, 2, 3});
    // The root directory is written after the loop because each folder adds its own entry to root
    // there.
    v.Directory(1, 2, root);
    v.Write();
    std::ofstream(img, std::ios::binary).write(reinterpret_cast<const char*>(v.img.data()),
                                               static_cast<std::streamsize>(v.img.size()));
    return img;
  }();
  return path;
}

// The constructor opens whatever ImagePath returns, so the benchmarks test for an empty path
// before they make an Engine.
struct Engine : TBenchEngine<TReiserFS> {
  Engine() : TBenchEngine(ReiserFS, ImagePath(), fsReiserFS) {}
};

void BM_ReiserFSList(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  int64_t listed = 0;
  for (auto _ : state) {
    // Made anew in each iteration, so every listing starts with no files and the count is that of
    // one pass. The setup is timed with it.
    Engine e;
    e.reader.AnalyseSystem(e.drive);
    listed = e.files.Count();
  }
  state.counters["files"] = static_cast<double>(listed);
  // The count is of one listing, so it is multiplied by the iterations before the library divides
  // by the elapsed time, which is wall time under UseRealTime.
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(listed) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReiserFSList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReiserFSSaveIndirectFile(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  Engine e;
  e.reader.AnalyseSystem(e.drive);
  TFile big;
  for (const TFile& f : e.files.List)
    if (f.FileInfo.strName == "big.bin") big = f;
  // The size must be 16,384 * 4096 = 67,108,864 bytes. The image was filled by the volume's own
  // block size, so a volume with other blocks ends here too.
  if (big.FileInfo.aSize != int64_t{kBigBlocks} * 4096) return state.SkipWithError("no big file");
  PDriveInfo d = e.drives.Get(e.drive);
  std::vector<uint8_t> piece;
  uint64_t loads = 0;
  for (auto _ : state) {
    // A new reader in each iteration keeps nothing from the pass before, so every save also pays
    // for finding its way through the tree. The global is pointed at it before the first read.
    TReiserFS fresh;
    ReiserFS = &fresh;
    for (int64_t at = 0; at < big.FileInfo.aSize; at += kPiece) {
      fresh.GetFileData(d, piece, big, at, kPiece, 0);
      benchmark::DoNotOptimize(piece.data());
    }
    // Overwritten in each iteration: the counter reports the loads of one whole save, not a sum.
    loads = fresh.LeafLoads;
  }
  state.counters["leaf_loads"] = static_cast<double>(loads);
  state.SetBytesProcessed(state.iterations() * big.FileInfo.aSize);
}
BENCHMARK(BM_ReiserFSSaveIndirectFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same number of bytes read in 128 KiB pieces straight from the image.
void BM_ReiserFSPlainRead(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  Engine e;
  PDriveInfo d = e.drives.Get(e.drive);
  std::vector<uint8_t> buf(kPiece);
  const int64_t bytes = int64_t{kBigBlocks} * 4096;
  // A quarter into the 256 MiB volume is sector 131,072. The 512 reads of 256 sectors then end at
  // sector 262,144, the middle of the volume.
  const int64_t from = int64_t{d->SectorsCount} / 4;
  for (auto _ : state) {
    for (int64_t at = 0; at < bytes; at += kPiece)
      e.general.ReadSectors(d, from + at / 512, kPiece / 512, buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ReiserFSPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
