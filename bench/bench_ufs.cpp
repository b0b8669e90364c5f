// The UFS reader: listing a UFS2 volume of 100,000 files beside sleuthkit's
// `fls -r -p` on the same image (the ratio in one run), and saving a 64 MiB
// file in 128 KiB pieces beside plain reads of as many bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_listing.h"
#include "bench/bench_engine.h"
#include "filesystems/unix/ufs/e_uUFS.h"

namespace fs = std::filesystem;

namespace {

// 100,000 empty files in all, with big.bin beside the folders in the root.
constexpr int kFolders = 100, kFilesPerFolder = 1000;
constexpr int64_t kBigBytes = int64_t{64} << 20;
constexpr int64_t kPiece = 128 * 1024;

std::string BenchBase() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-ufs";
}

// 100 folders of 1,000 empty files and one 64 MiB file, made by makefs from
// a folder that is removed again.
const std::string& ImagePath() {
  static const std::string path = [] {
    const std::string base = BenchBase(), img = base + ".img", src = base + "-src";
    // An existing image is reused by name alone, so a change to the constants or the makefs
    // options needs the old file deleted first.
    if (fs::exists(img)) return img;
    // A source folder left by an interrupted run would put its old files into the new image.
    fs::remove_all(src);
    fs::create_directories(src);
    {
      // The inner braces close the stream, and so flush its last bytes, before makefs reads the
      // folder.
      std::ofstream b(src + "/big.bin", std::ios::binary);
      std::vector<char> chunk(1 << 20);
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
      // 64 MiB shifted right by 20 is 64, the number of 1 MiB chunks to write.
      for (int64_t i = 0; i < kBigBytes >> 20; ++i) b.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    for (int d = 0; d < kFolders; ++d) {
      const std::string folder = src + "/d" + std::to_string(d);
      fs::create_directory(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) std::ofstream(folder + "/f" + std::to_string(f) + ".jpg").close();
    }
    // density is in bytes per inode: one for each 4096 bytes of 1 GiB is about 262,144, enough for
    // the 100,000 files and their folders.
    const std::string mk = "makefs -t ffs -o version=2,bsize=65536,fsize=8192 -s 1g -o density=4096 '" + img + "' '" + src + "' >/dev/null";
    const bool ok = std::system(mk.c_str()) == 0;
    // The status is already in ok, so the source folder goes whether makefs succeeded or not.
    fs::remove_all(src);
    if (!ok) fs::remove(img);  // a half-made image would be taken next time
    return ok ? img : std::string();
  }();
  return path;
}

// ImagePath is read in the constructor, so an empty path has to be ruled out before an Engine is
// made.
struct Engine : TBenchEngine<TUFS> {
  Engine() : TBenchEngine(UFS, ImagePath(), fsUFS2) {}
};

// The listing and fls -r -p take turns (bench_listing.h).
void BM_UFSListBesideFls(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  ListBesideTool(state, "fls -r -p '" + ImagePath() + "' >/dev/null", [](auto) -> int64_t {
    // A new Engine in each call starts from an empty list, so the returned count belongs to that
    // listing alone.
    Engine e;
    e.reader.AnalyseSystem(e.drive);
    return e.files.Count();
  });
}
BENCHMARK(BM_UFSListBesideFls)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

void BM_UFSSaveBigFile(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  Engine e;
  e.reader.AnalyseSystem(e.drive);
  // Points into e.files.List, so the list must not change while the save loop runs.
  const TFile* big = nullptr;
  for (const TFile& f : e.files.List)
    if (f.FileInfo.strName == "big.bin") big = &f;
  if (!big) return state.SkipWithError("big.bin not listed");
  PDriveInfo d = e.drives.Get(e.drive);
  std::vector<uint8_t> piece;
  uint64_t loads = 0;
  for (auto _ : state) {
    // Each save starts with a reader that has loaded nothing, and its DataBlockLoads counts that
    // save alone. The global follows it for as long as it lives.
    TUFS fresh;
    UFS = &fresh;
    for (int64_t at = 0; at < big->FileInfo.aSize; at += kPiece) {
      fresh.GetFileData(d, piece, *big, at, kPiece, 0);
      benchmark::DoNotOptimize(piece.data());
    }
    loads = fresh.DataBlockLoads;
  }
  // The last fresh reader is gone once the loop ends, so the global goes back to the reader that e
  // owns.
  UFS = &e.reader;
  state.counters["map_loads"] = static_cast<double>(loads);
  state.SetBytesProcessed(state.iterations() * big->FileInfo.aSize);
}
BENCHMARK(BM_UFSSaveBigFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UFSPlainRead(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  Engine e;
  PDriveInfo d = e.drives.Get(e.drive);
  std::vector<uint8_t> buf(kPiece);
  for (auto _ : state) {
    // Reads the first 64 MiB of the volume, whatever lies there: 512 pieces of 256 sectors, the
    // last from sector 130,816. Only the amount matches the saved file, not the place.
    for (int64_t at = 0; at < kBigBytes; at += kPiece)
      e.general.ReadSectors(d, at / 512, kPiece / 512, buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kBigBytes);
}
BENCHMARK(BM_UFSPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
