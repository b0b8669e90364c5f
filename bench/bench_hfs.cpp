// The HFS+ reader: listing a volume of 50,000 files beside sleuthkit's fls
// on the same image, and the journal pass over a 16 MiB journal, which must
// read the area once in chunks of 256 sectors.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_engine.h"
#include "filesystems/special/hfs/e_uHFS.h"

namespace fs = std::filesystem;

namespace {

// With both counts the tree holds 50 * 1,000 = 50,000 files. An image already on disk keeps its
// old contents, so a change here shows only after that image is deleted.
constexpr int kFolders = 50, kFilesPerFolder = 1000;
constexpr uint64_t kJournalBytes = 16 << 20;

std::string BenchBase() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-hfs";
}

// Writes the low n bytes of v, highest byte first: v = 0x0800 with n = 2 stores 08, then 00.
// Nothing checks the range, so b must already hold at + n bytes.
void PutBE(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
void PutLE(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// 50 folders of 1,000 small files, written by xorriso and cut out of its
// image; then a copy with a journal after the last block.
const std::string& ImagePath() {
  // The lambda runs once per process, so both listing benchmarks get the same image and neither
  // times its making. An empty path means the script failed, and callers test for that.
  static const std::string path = [] {
    const std::string base = BenchBase(), img = base + ".img", tree = base + "-tree";
    if (fs::exists(img)) return img;
    // A tree left by an interrupted run would add its files to the volume.
    fs::remove_all(tree);
    for (int d = 0; d < kFolders; ++d) {
      fs::create_directories(tree + "/d" + std::to_string(d));
      for (int f = 0; f < kFilesPerFolder; ++f)
        std::ofstream(tree + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".jpg") << f;
    }
    const std::string script = std::string(QM_SOURCE_DIR) + "/tests/fixtures/make_hfs.sh";
    const bool ok = std::system(("bash '" + script + "' '" + img + "' '" + tree + "' 2048").c_str()) == 0;
    fs::remove_all(tree);
    return ok ? img : std::string();
  }();
  return path;
}

const std::string& JournalImagePath() {
  static const std::string path = [] {
    const std::string img = BenchBase() + "-journal.img";
    // The path comes back even when there is no plain image to copy, so the caller also has to
    // check that the file exists.
    if (fs::exists(img) || ImagePath().empty()) return img;
    std::ifstream in(ImagePath(), std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t bs = 2048, total = static_cast<uint32_t>(b.size() / bs);
    // One block for the journal info, then 16 MiB / 2048 = 8192 for the journal, 8193 in all. The
    // old block count is the number of the first added block.
    const uint32_t jib = total, blocks = 1 + kJournalBytes / bs;
    // HFS+ keeps its alternate volume header 1024 bytes before the end. The old one is cleared
    // because growth leaves it in mid-volume.
    std::fill(b.end() - 1024, b.end(), 0);
    b.resize(b.size() + size_t{blocks} * bs, 0);
    PutBE(b, 1024 + 44, total + blocks, 4);
    PutBE(b, 1024 + 12, jib, 4);
    const size_t j = (size_t{jib} + 1) * bs;
    // The journal's place is given in bytes from the start of the volume, while the header above
    // names the info block by block number.
    PutBE(b, size_t{jib} * bs + 36, j, 8);
    PutBE(b, size_t{jib} * bs + 44, kJournalBytes, 8);
    // The journal header is little-endian here, unlike the volume's own structures.
    PutLE(b, j, 0x4A4E4C78, 4);
    PutLE(b, j + 4, 0x12345678, 4);
    PutLE(b, j + 24, kJournalBytes, 8);
    // Copied last, so that the alternate header carries the new block count and journal pointer.
    std::copy_n(b.begin() + 1024, 512, b.end() - 1024);
    std::ofstream(img, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return img;
  }();
  return path;
}

struct Engine : TBenchEngine<THFS> {
  explicit Engine(const std::string& img) : TBenchEngine(HFS, img, fsHFS) {}
};

void BM_HFSList(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  int64_t listed = 0;
  for (auto _ : state) {
    // Built anew in each iteration, so its construction is part of the measured time.
    Engine e(ImagePath());
    e.reader.AnalyseSystem(e.drive);
    listed = e.files.Count();
  }
  state.counters["files"] = static_cast<double>(listed);
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(listed) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HFSList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The reference: fls listing the same volume.
void BM_FlsList(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  // fls prints folders as well as files, so this count can exceed 50,000.
  const std::string cmd = "fls -r -f hfs '" + ImagePath() + "' | wc -l";
  int64_t listed = 0;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return state.SkipWithError("fls could not be run");
    if (std::fscanf(p, "%ld", &listed) != 1) listed = 0;
    pclose(p);
  }
  state.counters["files"] = static_cast<double>(listed);
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(listed) * state.iterations(), benchmark::Counter::kIsRate);
}
// The work happens in child processes, which this process's CPU time would miss; hence real time.
BENCHMARK(BM_FlsList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_HFSJournalScan(benchmark::State& state) {
  if (JournalImagePath().empty() || !fs::exists(JournalImagePath())) return state.SkipWithError("no image");
  uint64_t reads = 0;
  for (auto _ : state) {
    Engine e(JournalImagePath());
    PDriveInfo d = e.drives.Get(e.drive);
    // GetDriveInfo comes first because the journal size tested after it is read from the drive
    // record.
    if (!e.reader.GetDriveInfo(d) || d->HFSInfo.Journal.Size == 0) return state.SkipWithError("no journal");
    // Taken after GetDriveInfo, so that only the scan's own reads are counted.
    const uint64_t before = e.general.DeviceReads;
    THFS::TCatalogLists lists;
    e.reader.ScanJournalArea(d, false, lists);
    reads = e.general.DeviceReads - before;
  }
  // One read for the catalog header, then one per 256 sectors.
  state.counters["reads"] = static_cast<double>(reads);
  // 16 MiB / 512 = 32,768 sectors, and / 256 = 128 chunks; with the catalog header read, 129 reads
  // are expected.
  state.counters["chunks"] = static_cast<double>(kJournalBytes / 512 / 256);
  state.SetBytesProcessed(static_cast<int64_t>(kJournalBytes) * state.iterations());
}
BENCHMARK(BM_HFSJournalScan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
