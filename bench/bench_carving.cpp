// Carving a 1 GiB image of random bytes with 200 embedded JPEG files, beside
// a plain read of the same image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uAllFS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uSignatures.h"

namespace {

constexpr int64_t kImageBytes = int64_t{1} << 30;
constexpr int kJpegs = 200;

const std::string& ImagePath() {
  static const std::string path = [] {
    const char* dir = std::getenv("QM_BENCH_DIR");
    const std::string p = std::string(dir ? dir : "/tmp") + "/qm-bench-carve.img";
    if (std::filesystem::exists(p) && std::filesystem::file_size(p) == kImageBytes) return p;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::mt19937_64 rng(99);
    std::vector<uint64_t> block((1 << 20) / 8);
    const int64_t every = kImageBytes / kJpegs / (1 << 20);  // MiB between JPEG starts
    for (int64_t mib = 0; mib < kImageBytes >> 20; ++mib) {
      for (auto& w : block) w = rng();
      auto* bytes = reinterpret_cast<uint8_t*>(block.data());
      // Random sectors never start like a known type.
      for (int s = 0; s < (1 << 20); s += 512) bytes[s] = 0x11;
      if (mib % every == 0) {
        const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
        std::copy(std::begin(head), std::end(head), bytes);
        bytes[200000] = 0xFF;
        bytes[200001] = 0xD9;
      }
      if (::pwrite(fd, bytes, 1 << 20, mib << 20) != (1 << 20)) break;
    }
    ::close(fd);
    return p;
  }();
  return path;
}

void BM_Carve(benchmark::State& state) {
  const std::string img = ImagePath();
  int64_t found = 0;
  for (auto _ : state) {
    TEngineServices services;
    TDrives& drives = services.drives();
    TGeneral& general = services.general();
    TFiles& files = services.files();
    AnalyseRunning = true;
    AnalyseSettings.FullAnalyse = true;
    AnalyseSettings.SearchTargets = DEFAULT_SEARCH_TARGETS;
    TDriveInfo d;
    d.Drive = img;
    d.BytesPerSector = 512;
    d.SectorsCount = kImageBytes / 512;
    d.DriveTypes = {dtPhysical, dtMounted};
    general.AnalyseSystem(drives.Add(d));
    found = 0;
    for (const auto& f : files.List) found += f.FileInfo.aDeepAnalyse && !f.FileInfo.blnFolder;
  }
  state.counters["jpegs"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_Carve)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PlainRead(benchmark::State& state) {
  const int fd = ::open(ImagePath().c_str(), O_RDONLY);
  std::vector<uint8_t> buf(256 * 512);
  for (auto _ : state)
    for (int64_t off = 0; off < kImageBytes; off += static_cast<int64_t>(buf.size()))
      benchmark::DoNotOptimize(::pread(fd, buf.data(), buf.size(), off));
  state.SetBytesProcessed(state.iterations() * kImageBytes);
  ::close(fd);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
