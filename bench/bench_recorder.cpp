// The video-recorder reader on a sparse 64 GiB generated disk of 10,000
// data blocks, 2,000 of them indexed: the analysis (the unindexed pass
// reads one sector per block the index does not name, counted), and a
// recording saved in 128 KiB pieces beside plain reads of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "filesystems/special/hikvision/e_uHikvisionFS.h"
#include "tests/filesystems/special/recorder_image.h"

namespace {

// The data area is 10,000 blocks of 6,291,456 bytes, 62,914,560,000 in all. That is beyond 32
// bits, so the block size is an int64_t and carries the products with it.
constexpr uint32_t kBlocks = 10000;
constexpr int64_t kBlockSize = 6LL << 20;
constexpr int kIndexed = 2000, kUnindexedWithData = 100;
constexpr int64_t kPiece = 128 * 1024;

// The regions follow one another without gaps: 1 MiB in front, the data blocks, two trees of
// 262,144 bytes each, and 1 MiB at the end. The capacity comes to 62,917,181,440 bytes, or
// 122,885,120 whole sectors of 512.
recorder::TLayout Layout() {
  recorder::TLayout l;
  l.DataAreaOffset = 1 << 20;
  l.DataBlockSize = kBlockSize;
  l.DataBlockCount = kBlocks;
  l.Btree1Offset = l.DataAreaOffset + kBlockSize * kBlocks;
  l.Btree1Size = 64 * 4096;
  l.Btree2Offset = l.Btree1Offset + l.Btree1Size;
  l.Btree2Size = l.Btree1Size;
  l.Capacity = l.Btree2Offset + l.Btree2Size + (1 << 20);
  return l;
}

// The image goes when the program ends.
std::string gImage;

const std::string& ImagePath() {
  static const std::string path = [] {
    const char* dir = std::getenv("QM_BENCH_DIR");
    const std::string img = std::string(dir ? dir : "/tmp") + "/qm-bench-recorder.img";
    // atexit takes a plain function pointer, so its lambda cannot capture and the path has to sit
    // in a global. Registering before the image is built also removes a file that was only partly
    // saved.
    gImage = img;
    std::atexit([] { std::remove(gImage.c_str()); });
    recorder::TDisk d;
    d.Layout = Layout();
    // Entries take every fifth block: k = 0 names block 0 and k = 1999 names block 9995, just
    // inside the 10,000.
    for (int k = 0; k < kIndexed; ++k)
      d.Entries.push_back({static_cast<uint8_t>(k % 16), 1700000000u + 600u * k, recorder::BlockAt(d.Layout, k * 5)});
    std::vector<int64_t> extra;
    // One past a multiple of five is never an indexed block, so these 100 blocks (1, 6, up to 496)
    // hold data that no entry names.
    for (int k = 0; k < kUnindexedWithData; ++k) extra.push_back(recorder::BlockAt(d.Layout, k * 5 + 1));
    recorder::Build(d, extra);
    // The whole block of the first recording holds data, so the save reads
    // written bytes, not a hole.
    std::vector<uint8_t> full(static_cast<size_t>(kBlockSize));
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i * 131 + 7);
    // This comes after Build, so the pattern is the last thing written to these 6 MiB before Save.
    d.Image.Write(d.Layout.DataAreaOffset, full.data(), full.size());
    // The empty string is kept by the static like any other result. Each benchmark tests for it
    // and skips, and the build is not tried again.
    if (!d.Image.Save(img)) return std::string();
    return img;
  }();
  return path;
}

// Returns the drive's index, which callers pass to AnalyseSystem or turn into a record with Get.
int32_t AddDisk(TEngineServices& s) {
  TDriveInfo d;
  d.Drive = ImagePath();
  d.BytesPerSector = 512;
  d.SectorsCount = Layout().Capacity / 512;
  d.DriveTypes = {dtVolume, dtMounted};
  const int32_t n = s.drives().Add(d);
  s.drives().GetInfo(s.drives().Get(n), true, false);
  return n;
}

void BM_AnalyseSparseDisk(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("cannot write the image");
  int64_t unlisted = 0, sectors = 0, files = 0;
  for (auto _ : state) {
    // New services in each iteration keep the files of one pass out of the next one's count. Their
    // setup and AddDisk are therefore part of the measured time.
    TEngineServices s;
    AnalyseRunning = true;
    const int32_t n = AddDisk(s);
    // Zeroed after the disk is added and before the analysis, so the counter covers the analysis
    // alone.
    s.hikvision().UnindexedSectorsRead = 0;
    s.general().AnalyseSystem(n);
    sectors = s.hikvision().UnindexedSectorsRead;
    files = s.files().Count();
    // 10,000 - 2,000 = 8,000 blocks, including the 100 that hold data. One sector read for each of
    // them would report 1.0.
    unlisted = kBlocks - kIndexed;
  }
  state.counters["found"] = static_cast<double>(files);
  state.counters["sectors_per_unlisted_block"] = static_cast<double>(sectors) / static_cast<double>(unlisted);
}
BENCHMARK(BM_AnalyseSparseDisk)->Unit(benchmark::kMillisecond);

void BM_SaveRecording(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("cannot write the image");
  TEngineServices s;
  AnalyseRunning = true;
  const int32_t n = AddDisk(s);
  s.general().AnalyseSystem(n);
  int32_t index = -1;
  // There is no break, so the last match wins if several files qualify. An index still at -1 means
  // that none did.
  for (int32_t i = 0; i < s.files().Count(); ++i)
    if (!s.files().List[static_cast<size_t>(i)].FileInfo.blnFolder &&
        s.files().List[static_cast<size_t>(i)].FileInfo.FirstCluster == 0)
      index = i;
  if (index < 0) return state.SkipWithError("no recording");
  std::vector<uint8_t> out;
  for (auto _ : state) {
    TFile& f = s.files().List[static_cast<size_t>(index)];
    // 6 MiB in 128 KiB pieces makes 48 calls per iteration, the same number as in BM_PlainRead.
    for (int64_t at = 0; at < kBlockSize; at += kPiece) {
      s.general().GetFileData(out, f, at, kPiece, 0);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_SaveRecording)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("cannot write the image");
  TEngineServices s;
  const int32_t n = AddDisk(s);
  std::vector<uint8_t> buf(kPiece);
  // The data area starts at 1 MiB, which is sector 2048. The 48 reads of 256 sectors cover the
  // block filled in ImagePath, the last one starting at sector 14,080.
  const int64_t first = Layout().DataAreaOffset / 512;
  for (auto _ : state) {
    for (int64_t at = 0; at < kBlockSize; at += kPiece) {
      s.general().ReadSectors(s.drives().Get(n), first + at / 512, kPiece / 512, buf.data());
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
