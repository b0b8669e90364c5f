// Reading a 1 GiB monolithic sparse VMDK, a QCOW2 image and a dynamic VHDX
// end to end through the sector entry, in the 256-sector pieces of a full
// analysis, beside qemu-img flattening the same files into raw images. The
// disk is filled with incompressible bytes, so every grain, cluster and block
// is allocated and read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "containers/e_uVM.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"

namespace {

// Each read benchmark mounts one image through the engine's VM container and times passes over its
// sectors, while its partner times qemu-img unpacking the same file. Both sides take the same
// TImage, which ties together the file name, the qemu-img format and the machine type. MakeFiles
// has to run before a mount or a conversion, and the images stay on disk for later runs. Both
// sides report 1 GiB per iteration, so their rates compare directly.
constexpr int64_t kBytes = int64_t{1} << 30;
// 256 sectors of 512 bytes are 128 KiB, so one pass over 1 GiB is 8,192 reads. The disk's
// 2,097,152 sectors divide evenly by 256, so the last read ends exactly at the end of the disk.
constexpr int64_t kChunkSectors = 256;

std::string Dir() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-vmformats";
}

struct TImage {
  const char* qemuFormat;
  const char* file;
  const char* options;
  TVMType machine;
};
const TImage kVmdk{"vmdk", "disk.vmdk", "-o subformat=monolithicSparse", vtVMware};
const TImage kQcow2{"qcow2", "disk.qcow2", "", vtQemu};
const TImage kVhdx{"vhdx", "disk.vhdx", "-o subformat=dynamic", vtHyperV};

std::string PathOf(const TImage& i) { return Dir() + "/" + i.file; }

void MakeFiles() {
  // One missing image rebuilds all three from a single raw source, so they hold the same bytes.
  if (std::filesystem::exists(PathOf(kVmdk)) && std::filesystem::exists(PathOf(kQcow2)) &&
      std::filesystem::exists(PathOf(kVhdx)))
    return;
  std::filesystem::create_directories(Dir());
  const std::string raw = Dir() + "/source.raw";
  const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The fixed seed fills the source with the same data on every rebuild.
  std::mt19937_64 rng(17);
  std::vector<uint8_t> piece(1 << 20);
  for (int64_t done = 0; done < kBytes; done += static_cast<int64_t>(piece.size())) {
    for (size_t i = 0; i < piece.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(&piece[i], &v, 8);
    }
    if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
  }
  ::close(fd);
  for (const TImage* i : {&kVmdk, &kQcow2, &kVhdx}) {
    const std::string cmd = std::string("qemu-img convert -f raw -O ") + i->qemuFormat + " " + i->options + " '" + raw +
                            "' '" + PathOf(*i) + "'";
    // Removing the output of a failed conversion makes the exists check above fail, so the next
    // call builds the set again.
    if (std::system(cmd.c_str()) != 0) std::filesystem::remove(PathOf(*i));
  }
  std::filesystem::remove(raw);
}

void ReadImage(benchmark::State& state, const TImage& image) {
  MakeFiles();
  TEngineServices services;
  TGeneral& general = services.general();
  TVM& vm = services.vm();
  vm.GetFiles(Dir(), image.machine);
  TDriveInfo d;
  d.Drive = PathOf(image);
  vm.CheckDrive(PathOf(image), &d);
  // The size must be exactly 1 GiB because the byte count reported below is the constant, not what
  // was read.
  if (!d.DriveTypes.Has(dtVM) || d.SectorsCount * 512 != kBytes) {
    state.SkipWithError("the image did not mount");
  } else {
    std::vector<uint8_t> buf(kChunkSectors * 512);
    for (auto _ : state) {
      uint64_t sum = 0;
      for (int64_t s = 0; s < d.SectorsCount; s += kChunkSectors) {
        general.ReadSectors(&d, s, kChunkSectors, buf.data());
        // One byte of each piece goes into a sum that DoNotOptimize keeps alive.
        sum += buf[0];
      }
      benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
  }
}

void QemuImgToRaw(benchmark::State& state, const TImage& image) {
  MakeFiles();
  const std::string out = Dir() + "/flat.raw";
  // Each iteration includes starting the qemu-img process, and writes the same output file again.
  const std::string cmd =
      std::string("qemu-img convert -f ") + image.qemuFormat + " -O raw '" + PathOf(image) + "' '" + out + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      // SkipWithError does not leave the loop by itself, hence the break; the output file is still
      // removed below.
      state.SkipWithError("qemu-img failed");
      break;
    }
  }
  std::filesystem::remove(out);
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_VmdkSparseRead(benchmark::State& state) { ReadImage(state, kVmdk); }
void BM_QemuImgVmdkToRaw(benchmark::State& state) { QemuImgToRaw(state, kVmdk); }
void BM_Qcow2Read(benchmark::State& state) { ReadImage(state, kQcow2); }
void BM_QemuImgQcow2ToRaw(benchmark::State& state) { QemuImgToRaw(state, kQcow2); }
void BM_VhdxDynamicRead(benchmark::State& state) { ReadImage(state, kVhdx); }
void BM_QemuImgVhdxToRaw(benchmark::State& state) { QemuImgToRaw(state, kVhdx); }
// Wall time is needed for a fair comparison: qemu-img works in a child process, whose CPU time is
// not counted as this program's own.
BENCHMARK(BM_VmdkSparseRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QemuImgVmdkToRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Qcow2Read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QemuImgQcow2ToRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VhdxDynamicRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QemuImgVhdxToRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
