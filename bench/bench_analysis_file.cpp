// Saving and loading an analysis of 200,000 found files (folders of a
// hundred photos on one mounted card), beside writing and reading as many
// bytes in 1 MiB pieces: the ratio shows what the value-by-value format and
// re-adding every file cost over the bare file traffic.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uServices.h"
#include "output/uSaveAnalysisInfo.h"

namespace {

// Times TSaveAnalysisInfo saving and loading a made-up file list, next to bare writes and reads of
// equally many bytes. Fill puts the list into a TEngineServices, and SavedBytes saves such a list
// once and returns the file's length, from which every benchmark here derives its rate. That call
// also leaves the analysis at kPath, which the load and plain read loops depend on, so they make
// it before they start timing.
const std::string kPath = "/tmp/qm-bench-analysis-" + std::to_string(getpid()) + ".dai";
// kPath carries the process id, so two runs at the same time do not overwrite each other's files.
const std::string kRawPath = kPath + ".raw";
constexpr int64_t kFiles = 200000;
constexpr size_t kPiece = 1 << 20;

// Runs at normal exit. It is declared after both paths, so it is destroyed before them and can
// still use them.
struct Cleanup {
  ~Cleanup() {
    std::remove(kPath.c_str());
    std::remove(kRawPath.c_str());
  }
} cleanup;

void Fill(TEngineServices& services) {
  TDriveInfo d;
  TDrives::ClearInfo(d);
  d.Caption = d.VolumeName = "card";
  d.DriveTypes = {dtMounted, dtVolume};
  d.FileSystem = d.DefaultSystem = fsFAT32;
  d.SectorsCount = d.DefaultSectorsCount = int64_t{1} << 26;
  d.Analysed = aiFull;
  services.drives().Add(d);
  TFileInfo f;
  TFiles::ClearInfo(f, 0);
  int64_t folder = 1000;
  for (int64_t i = 0; i < kFiles; ++i) {
    // A new folder comes before every hundredth file: i = 0 makes folder 1001 for files 0 to 99, i
    // = 100 makes 1002, and the last is 3000. File clusters start at 1000000, clear of these
    // numbers.
    if (i % 100 == 0) {
      f.blnFolder = true;
      f.FirstCluster = ++folder;
      f.strName = "DCIM_" + std::to_string(folder);
      services.files().Add(f, FC_ROOT, true);
    }
    // The same f serves folders and files, so the flag has to be set back after a folder was
    // added.
    f.blnFolder = false;
    f.FirstCluster = 1000000 + i;
    f.aSize = 3000000 + i;
    f.strName = "IMG_" + std::to_string(i) + ".JPG";
    f.TimeStamp.dtModified = 45000.0 + static_cast<double>(i) / 1000;
    services.files().Add(f, folder, true);
  }
}

int64_t SavedBytes() {
  TEngineServices services;
  Fill(services);
  TSaveAnalysisInfo info;
  info.Save(kPath, true);
  AnalyseSettings.FullAnalyse = false;
  FILE* f = std::fopen(kPath.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const int64_t n = std::ftell(f);
  std::fclose(f);
  return n;
}

void BM_SaveAnalysis(benchmark::State& state) {
  TEngineServices services;
  Fill(services);
  TSaveAnalysisInfo info;
  for (auto _ : state) benchmark::DoNotOptimize(info.Save(kPath, true));
  state.SetBytesProcessed(state.iterations() * SavedBytes());
}

void BM_LoadAnalysis(benchmark::State& state) {
  const int64_t bytes = SavedBytes();
  for (auto _ : state) {
    // Building and destroying the services stays untimed. The inner block ends their lives before
    // timing resumes, and each load starts with new services.
    state.PauseTiming();
    {
      auto services = std::make_unique<TEngineServices>();
      TSaveAnalysisInfo info;
      state.ResumeTiming();
      benchmark::DoNotOptimize(info.Load(kPath, true));
      state.PauseTiming();
      AnalyseSettings.FullAnalyse = false;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// The same number of bytes written with one write per 1 MiB and synced, as
// the save syncs its file before putting it in place.
void BM_WriteSameBytes(benchmark::State& state) {
  const int64_t bytes = SavedBytes();
  const std::vector<uint8_t> piece(kPiece, 0x5A);
  for (auto _ : state) {
    const int fd = ::open(kRawPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t done = 0; done < bytes; done += static_cast<int64_t>(kPiece)) {
      // The last piece may be short: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
      const size_t n = static_cast<size_t>(std::min<int64_t>(bytes - done, static_cast<int64_t>(kPiece)));
      benchmark::DoNotOptimize(::write(fd, piece.data(), n));
    }
    ::fsync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_ReadSameBytes(benchmark::State& state) {
  const int64_t bytes = SavedBytes();
  std::vector<uint8_t> piece(kPiece);
  for (auto _ : state) {
    const int fd = ::open(kPath.c_str(), O_RDONLY);
    while (::read(fd, piece.data(), piece.size()) > 0) benchmark::DoNotOptimize(piece.data());
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(BM_SaveAnalysis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAnalysis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
