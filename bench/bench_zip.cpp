// Output runs beside the standard tools on the same bytes: a 1 GiB drive
// written into a raw image by the disk-image writer against
// `dd bs=128k`, and a 256 MiB found file packed into a Store archive by the
// ZIP writer against a plain `cp`. The ratios of the times are the cost of
// the 256-sector chunks and of libarchive's framing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "output/uDiskImage.h"
#include "output/uZIPWriter.h"

namespace {

constexpr int64_t kImageBytes = int64_t{1} << 30;
constexpr int64_t kZipBytes = int64_t{256} << 20;

struct Scratch {
  std::string dir, image;
  Scratch() {
    char tmpl[] = "/tmp/qm-bench-zip.XXXXXX";
    dir = ::mkdtemp(tmpl);
    image = dir + "/src.img";
    // Bytes that do not repeat within a block, written once; both sides of
    // each comparison then read them from the page cache alike.
    std::vector<uint8_t> block(1 << 20);
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t off = 0; off < kImageBytes; off += static_cast<int64_t>(block.size())) {
      for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(((off + static_cast<int64_t>(i)) * 2654435761u) >> 13);
      if (::write(fd, block.data(), block.size()) < 0) break;
    }
    ::close(fd);
    // Written out before any timing, so no run pays for another's dirty pages.
    ::sync();
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
};

Scratch& S() {
  static Scratch s;
  return s;
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

void BM_DiskImageWriter(benchmark::State& state) {
  TEngineServices services;
  TDriveInfo d;
  d.Drive = S().image;
  d.SectorsCount = kImageBytes / 512;
  const int32_t n = services.drives().Add(d);
  const std::string target = S().dir + "/writer.dsk";
  for (auto _ : state) {
    TDiskImageWriter w;
    if (!w.DoActions({{n, 0, kImageBytes / 512}}, target)) {
      state.SkipWithError("image not written");
      break;
    }
    state.PauseTiming();
    std::filesystem::remove(target);
    ::sync();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_DiskImageWriter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DdBs128k(benchmark::State& state) {
  const std::string target = S().dir + "/dd.dsk";
  for (auto _ : state) {
    Shell("dd if=" + S().image + " of=" + target + " bs=128k status=none");
    state.PauseTiming();
    std::filesystem::remove(target);
    ::sync();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_DdBs128k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ZIPStore(benchmark::State& state) {
  TEngineServices services;
  // One found file whose data is the first 256 MiB of the scratch image.
  const int src = ::open(S().image.c_str(), O_RDONLY | O_CLOEXEC);
  services.general().CarvedFileData = [src](std::vector<uint8_t>& out, TFile&, int64_t start, int64_t size) {
    out.resize(static_cast<size_t>(size));
    const ssize_t r = ::pread(src, out.data(), out.size(), start);
    out.resize(r > 0 ? static_cast<size_t>(r) : 0);
  };
  TFileInfo fi;
  TFiles::ClearInfo(fi, 0);
  fi.strName = "big.bin";
  fi.aSize = kZipBytes;
  fi.blnFolder = false;
  fi.aDeepAnalyse = true;
  TFile f;
  f.FileInfo = fi;
  services.files().List.push_back(f);
  const std::string target = S().dir + "/store.zip";
  for (auto _ : state) {
    TZIPProgress z;
    RecoveryRunning = true;
    if (!z.Recovery({{0, false, {}}}, target, "", cmStore, 0) || z.Added != 1) {
      state.SkipWithError(("archive not written: " + z.Error).c_str());
      break;
    }
    state.PauseTiming();
    std::filesystem::remove(target);
    ::sync();
    state.ResumeTiming();
  }
  ::close(src);
  state.SetBytesProcessed(state.iterations() * kZipBytes);
}
BENCHMARK(BM_ZIPStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlainCopy(benchmark::State& state) {
  const std::string part = S().dir + "/part.bin", target = S().dir + "/copy.bin";
  Shell("head -c " + std::to_string(kZipBytes) + " " + S().image + " > " + part + " && sync");
  for (auto _ : state) {
    Shell("cp " + part + " " + target);
    state.PauseTiming();
    std::filesystem::remove(target);
    ::sync();
    state.ResumeTiming();
  }
  std::filesystem::remove(part);
  state.SetBytesProcessed(state.iterations() * kZipBytes);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
