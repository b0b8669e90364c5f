// The APFS reader: listing a generated volume of 50,000 files beside
// sleuthkit's fls on the same container, and saving a 64 MiB file whose
// extents fill several leaves in 128 KiB pieces beside plain reads of the
// same bytes; and the deleted-file scan over a volume's whole window of
// 131,072 blocks beside plain 256-sector reads of the same window.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_engine.h"
#include "bench/bench_listing.h"
#include "filesystems/special/apfs/e_uAPFS.h"
#include "tests/filesystems/special/apfs/apfs_gen.h"

namespace fs = std::filesystem;

namespace {

// Measures the APFS reader on two generated images and sets the results beside fls or bare sector
// reads. ImagePath and ScanImagePath each build their image on the first call and return an empty
// path on failure, which the benchmarks check before they open an engine. Some results travel
// through globals: ImagePath sets gBigBlock for the plain read, and BM_APFSList sets gSbBlock,
// without which BM_APFSListFls cannot run.
constexpr int kFolders = 50, kFilesPerFolder = 1000;
constexpr int64_t kBigBytes = 64 << 20;
constexpr int64_t kRun = 64 * 1024;  // the big file is stored in 1,024 runs
constexpr int64_t kPiece = 128 * 1024;
int64_t gBigBlock = 0;   // first block of the big file's data
int64_t gSbBlock = 0;    // the volume superblock's block, for fls

std::string BenchBase() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-apfs";
}

// The static keeps the outcome for the whole process, so a failed build is not tried again and
// every later caller also gets the empty path.
const std::string& ImagePath() {
  static const std::string path = [] {
    const std::string img = BenchBase() + ".img";
    apfs_gen::Options o;
    // The big file's 64 MiB take 16384 blocks of 4 KiB; the rest is room for everything else in
    // the container.
    o.blocks = 16384 + 1024 + 20000;
    apfs_gen::Volume v;
    v.name = "Bench";
    apfs_gen::File big;
    big.name = "big.bin";
    big.oid = 16;
    big.data.resize(kBigBytes);
    for (int64_t i = 0; i < kBigBytes; ++i) big.data[i] = static_cast<uint8_t>(i * 131 + 7);
    // Gives the runs as file offset and length: 0, 65536, 131072 and so on, 1,024 in all, without
    // gaps.
    for (int64_t at = 0; at < kBigBytes; at += kRun) big.runs.push_back({static_cast<uint64_t>(at), kRun});
    v.files.push_back(std::move(big));
    // Ids are handed out in order, clear of the big file's 16: folder d0 gets 100, its files 101
    // to 1100, and d1 gets 1101.
    uint64_t oid = 100;
    for (int d = 0; d < kFolders; ++d) {
      apfs_gen::File folder;
      folder.name = "d" + std::to_string(d);
      folder.oid = oid++;
      folder.dir = true;
      const uint64_t parent = folder.oid;
      v.files.push_back(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        apfs_gen::File file;
        file.name = "IMG_" + std::to_string(f) + ".JPG";
        file.oid = oid++;
        file.parent = parent;
        v.files.push_back(file);
      }
    }
    o.volumes = {v};
    apfs_gen::Builder b(o);
    const apfs_gen::Bytes bytes = b.Build();
    // Looked up by the big file's oid, and only after Build has laid out the blocks.
    gBigBlock = static_cast<int64_t>(b.firstBlock[16]);
    FILE* f = std::fopen(img.c_str(), "wb");
    const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) std::fclose(f);
    return ok ? img : std::string();
  }();
  return path;
}

struct Engine : TBenchEngine<TAPFS> {
  Engine() : TBenchEngine(APFS, ImagePath(), fsAPFS) {}
};

void BM_APFSList(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  int64_t listed = 0;
  for (auto _ : state) {
    // A new engine for each pass, so the count covers one listing and nothing is left from the
    // pass before.
    Engine e;
    e.reader.AnalyseSystem(e.drive);
    listed = e.files.Count();
    if (PDriveInfo d = e.drives.Get(e.drive); d && !d->APFSInfo.Volumes.empty())
      gSbBlock = d->APFSInfo.Volumes[0].SuperBlockSector * 512 / 4096;
  }
  SetListingCounters(state, listed);
}
BENCHMARK(BM_APFSList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_APFSListFls(benchmark::State& state) {
  // gSbBlock is still 0 when BM_APFSList was filtered out or found no volume, so this benchmark
  // has to run after it.
  if (ImagePath().empty() || gSbBlock <= 0) return state.SkipWithError("the image could not be listed");
  TimeToolListing(state,
                  "fls -r -P apfs -B " + std::to_string(gSbBlock) + " '" + ImagePath() + "' >/dev/null 2>&1",
                  kFolders * (kFilesPerFolder + 1) + 1);
}
// The work happens in a child process, whose CPU time is not counted as this thread's; only wall
// time makes the two listings comparable.
BENCHMARK(BM_APFSListFls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_APFSSaveFile(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  Engine e;
  e.reader.AnalyseSystem(e.drive);
  const TFile* big = nullptr;
  // big points into the engine's list, so the list must stay unchanged until the timing is over.
  for (const TFile& f : e.files.List)
    if (f.FileInfo.strName == "big.bin") big = &f;
  if (!big) return state.SkipWithError("no big file");
  PDriveInfo d = e.drives.Get(e.drive);
  std::vector<uint8_t> piece;
  uint64_t loads = 0;
  for (auto _ : state) {
    // A fresh reader for every pass keeps leaves loaded earlier from making later passes look
    // faster, and lets ExtentLoads count one pass.
    TAPFS fresh;
    APFS = &fresh;
    // 512 calls, each spanning two of the 64 KiB runs.
    for (int64_t at = 0; at < big->FileInfo.aSize; at += kPiece) {
      fresh.GetFileData(d, piece, *big, at, kPiece, 0);
      benchmark::DoNotOptimize(piece.data());
    }
    loads = fresh.ExtentLoads;
    // The global must point back to the engine's reader before fresh goes out of scope, or it
    // would dangle.
    APFS = &e.reader;
  }
  state.counters["extent_loads"] = static_cast<double>(loads);
  // Shown next to extent_loads for comparison: far more loads than nodes would mean that leaves
  // are read again and again.
  state.counters["extent_nodes"] = static_cast<double>(big->FileInfo.FirstClusters.size());
  state.SetBytesProcessed(state.iterations() * big->FileInfo.aSize);
}
BENCHMARK(BM_APFSSaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_APFSPlainRead(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  Engine e;
  PDriveInfo d = e.drives.Get(e.drive);
  std::vector<uint8_t> buf(kPiece);
  for (auto _ : state) {
    // A 4 KiB block is 8 sectors, so the second piece starts 256 sectors after gBigBlock * 8. This
    // counts on the runs lying one after another on the disk.
    for (int64_t at = 0; at < kBigBytes; at += kPiece)
      e.general.ReadSectors(d, gBigBlock * 8 + at / 512, kPiece / 512, buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kBigBytes);
}
BENCHMARK(BM_APFSPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// A small container at the start of a sparse 512 MiB image (the scan
// window of its volume exactly), with a copy of one loose leaf every 4096
// blocks: each find resets the run of misses, so every block of the window
// is tried.
constexpr int64_t kWindowBlocks = TAPFS::kScanWindowBlocks;
constexpr int64_t kLeafEvery = 4096;

const std::string& ScanImagePath() {
  static const std::string path = [] {
    const std::string img = BenchBase() + "-scan.img";
    apfs_gen::Options o;
    o.blocks = 2048;
    apfs_gen::Volume v;
    v.name = "Scan";
    apfs_gen::File live;
    live.name = "live.txt";
    live.oid = 100;
    live.data.assign(5000, 7);
    v.files = {live};
    o.volumes = {v};
    // The same content under another name and oid, put in a loose leaf at block 2000 and not in
    // the volume's own files.
    apfs_gen::File gone = live;
    gone.name = "gone.txt";
    gone.oid = 101;
    o.loose = {{2000, {gone}}};
    const apfs_gen::Bytes bytes = apfs_gen::Builder(o).Build();
    const int fd = ::open(img.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return std::string();
    // Only the first 2,048 blocks are written; ftruncate then extends the file to the full window,
    // and the added part reads as zeros without taking disk space.
    bool ok = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
              ::ftruncate(fd, kWindowBlocks * apfs_gen::kBlock) == 0;
    // Copies go to blocks 4096, 8192 and on to 126976, 31 in a window of 131,072. The loop stops
    // at the first failed write.
    for (int64_t b = kLeafEvery; ok && b < kWindowBlocks; b += kLeafEvery)
      ok = ::pwrite(fd, bytes.data() + 2000 * apfs_gen::kBlock, apfs_gen::kBlock, b * apfs_gen::kBlock) ==
           static_cast<ssize_t>(apfs_gen::kBlock);
    ::close(fd);
    // The lambda must capture nothing to be passed to atexit, so it builds the path again.
    std::atexit([] { std::remove((BenchBase() + "-scan.img").c_str()); });
    return ok ? img : std::string();
  }();
  return path;
}

struct ScanEngine : TBenchEngine<TAPFS> {
  ScanEngine() : TBenchEngine(APFS, ScanImagePath(), fsAPFS) {}
};

// The analysis of a volume whose tree is one leaf: nearly all of it is the
// scan of the window.
void BM_APFSScanWindow(benchmark::State& state) {
  if (ScanImagePath().empty()) return state.SkipWithError("the image could not be made");
  int64_t listed = 0;
  for (auto _ : state) {
    ScanEngine e;
    e.reader.AnalyseSystem(e.drive);
    listed = e.files.Count();
  }
  state.counters["listed"] = static_cast<double>(listed);
  // The library multiplies this by the iterations and divides by the time: one pass over 131,072
  // blocks in half a second gives 262,144.
  state.counters["blocks_per_second"] =
      benchmark::Counter(static_cast<double>(kWindowBlocks), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(state.iterations() * kWindowBlocks * apfs_gen::kBlock);
}
BENCHMARK(BM_APFSScanWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_APFSScanWindowPlainRead(benchmark::State& state) {
  if (ScanImagePath().empty()) return state.SkipWithError("the image could not be made");
  ScanEngine e;
  PDriveInfo d = e.drives.Get(e.drive);
  std::vector<uint8_t> buf(256 * 512);
  for (auto _ : state) {
    // 1,048,576 sectors in 4,096 reads of 256.
    for (int64_t s = 0; s < kWindowBlocks * 8; s += 256) e.general.ReadSectors(d, s, 256, buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["blocks_per_second"] =
      benchmark::Counter(static_cast<double>(kWindowBlocks), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(state.iterations() * kWindowBlocks * apfs_gen::kBlock);
}
BENCHMARK(BM_APFSScanWindowPlainRead)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
