// Reading a 1 GiB image through the sector entry in 256-sector chunks, beside
// a plain pread loop over the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"

namespace {

// The image is 1,073,741,824 bytes, or 2,097,152 sectors of 512 bytes. The 256-sector chunk
// (131,072 bytes) divides it exactly, so both loops make 8,192 full reads and none runs past the
// end.
constexpr int64_t kImageBytes = int64_t{1} << 30;
constexpr int64_t kChunkSectors = 256;

// The static local is set on the first call only, so both benchmarks read the same file and it is
// written at most once per run.
const std::string& ImagePath() {
  static const std::string path = [] {
    const char* dir = std::getenv("QM_BENCH_DIR");
    std::string p = std::string(dir ? dir : "/tmp") + "/qm-bench-1g.img";
    // Reuse needs the exact size as well as the name, so an image cut short by an interrupted run
    // is written again.
    if (!std::filesystem::exists(p) || std::filesystem::file_size(p) != kImageBytes) {
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      std::vector<uint8_t> block(1 << 20);
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
      for (int64_t off = 0; off < kImageBytes; off += static_cast<int64_t>(block.size()))
        if (::pwrite(fd, block.data(), block.size(), off) != static_cast<ssize_t>(block.size())) break;
      ::close(fd);
    }
    return p;
  }();
  return path;
}

void BM_ReadSectors(benchmark::State& state) {
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TDriveInfo d;
  d.Drive = ImagePath();
  d.SectorsCount = kImageBytes / 512;
  // Add gives the index and Get turns it into the record that ReadSectors takes. The local d is
  // kept for its sector count.
  PDriveInfo rec = drives.Get(drives.Add(d));
  std::vector<uint8_t> buf(kChunkSectors * 512);
  for (auto _ : state) {
    for (int64_t s = 0; s < d.SectorsCount; s += kChunkSectors)
      benchmark::DoNotOptimize(general.ReadSectors(rec, s, kChunkSectors, buf.data()));
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_ReadSectors)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainPread(benchmark::State& state) {
  const int fd = ::open(ImagePath().c_str(), O_RDONLY);
  std::vector<uint8_t> buf(kChunkSectors * 512);
  for (auto _ : state) {
    // This offset counts bytes, where the loop in BM_ReadSectors counts sectors.
    for (int64_t off = 0; off < kImageBytes; off += static_cast<int64_t>(buf.size()))
      benchmark::DoNotOptimize(::pread(fd, buf.data(), buf.size(), off));
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
  ::close(fd);
}
BENCHMARK(BM_PlainPread)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
