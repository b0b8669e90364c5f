// Reading a 1 GiB monolithic sparse VMDK end to end through the sector entry,
// in the 256-sector pieces of a full analysis, beside qemu-img flattening the
// same file into a raw image. The disk is filled with incompressible bytes,
// so every grain is allocated and read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "containers/e_uVM.h"
#include "containers/e_uVMware.h"
#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"

namespace {

constexpr int64_t kBytes = int64_t{1} << 30;
constexpr int64_t kChunkSectors = 256;

std::string Dir() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-vmdk";
}
std::string VmdkPath() { return Dir() + "/disk.vmdk"; }

void MakeFiles() {
  if (std::filesystem::exists(VmdkPath())) return;
  std::filesystem::create_directories(Dir());
  const std::string raw = Dir() + "/source.raw";
  const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::mt19937_64 rng(11);
  std::vector<uint8_t> piece(1 << 20);
  for (int64_t done = 0; done < kBytes; done += static_cast<int64_t>(piece.size())) {
    for (size_t i = 0; i < piece.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(&piece[i], &v, 8);
    }
    if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
  }
  ::close(fd);
  const std::string cmd = "qemu-img convert -f raw -O vmdk -o subformat=monolithicSparse '" + raw + "' '" +
                          VmdkPath() + "' && rm -f '" + raw + "'";
  if (std::system(cmd.c_str()) != 0) std::filesystem::remove(VmdkPath());
}

void BM_VmdkSparseRead(benchmark::State& state) {
  MakeFiles();
  TEngineServices services;
  TGeneral& general = services.general();
  TVM& vm = services.vm();
  vm.GetFiles(Dir(), vtVMware);
  TDriveInfo d;
  d.Drive = VmdkPath();
  vm.CheckDrive(VmdkPath(), &d);
  if (!d.DriveTypes.Has(dtVM) || d.SectorsCount * 512 != kBytes) {
    state.SkipWithError("the VMDK did not mount");
    return;
  }
  std::vector<uint8_t> buf(kChunkSectors * 512);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int64_t s = 0; s < d.SectorsCount; s += kChunkSectors) {
      general.ReadSectors(&d, s, kChunkSectors, buf.data());
      sum += buf[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_VmdkSparseRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The oracle's own speed on the same file: qemu-img writing the flat image.
void BM_QemuImgConvertToRaw(benchmark::State& state) {
  MakeFiles();
  const std::string out = Dir() + "/flat.raw";
  const std::string cmd = "qemu-img convert -f vmdk -O raw '" + VmdkPath() + "' '" + out + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("qemu-img failed");
      break;
    }
  }
  std::filesystem::remove(out);
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_QemuImgConvertToRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
