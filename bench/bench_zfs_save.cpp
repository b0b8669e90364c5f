// The ZFS reader saving a 64 MiB file of 128 KiB blocks in 128 KiB pieces,
// as a recovery does, beside a plain read of the same blocks through the
// pool layer. The file's dnode and indirect block must be read once per
// save, not once per piece: the counter reads_per_save says how many reads
// reached the disk for one save (512 data blocks plus the metadata).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uReaders.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/special/zfs/zfs_filedata.h"
#include "tests/filesystems/special/zfs/zfs_gen.h"
#include "tests/filesystems/special/zfs/zfs_tree_gen.h"
#include "tests/support/memory_disk.h"

namespace {

constexpr size_t kFileBytes = 64u << 20;
constexpr int64_t kPiece = 128 * 1024;

struct TBenchPool {
  zfsgen::TPool pool;
  zfstest::TAlloc alloc;
  TZFSBlkPtrs fileBlocks;
  TBenchPool() : pool(Plan()) {
    alloc.Add = [this](const std::vector<uint8_t>& d, uint8_t type, uint8_t level) {
      zfsgen::TWritten w = pool.WriteBlock(d, type == 19 ? zfsgen::cmpOff : zfsgen::cmpLZJB, 0, -1, type, level);
      TZFSBlkPtr bp;
      TZFS::ParseBlkPtr(TBytesView(w.Raw.data(), 128), 0, bp, boLittleEndian);
      alloc.Raw[{bp.DVA[0].Vdev, bp.DVA[0].Offset}] = std::vector<uint8_t>(w.Raw.begin(), w.Raw.end());
      if (type == 19 && level == 0 && d.size() == kPiece) fileBlocks.push_back(bp);
      return bp;
    };
    std::vector<uint8_t> big(kFileBytes);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + (i >> 17));
    zfstest::TObjSetBuilder r(alloc);
    r.Zap(1, 21, {{"ROOT", 34}, {"VERSION", 5}});
    r.Dir(34, 34, {{"big.bin", zfstest::kFile << 60 | 35}, {"small.txt", zfstest::kFile << 60 | 36}});
    r.File(35, 34, big);
    r.File(36, 34, std::vector<uint8_t>(100, 'x'));
    zfstest::TPoolBuilder p(alloc);
    TZFSBlkPtr mos = p.Finish(p.DataSet(r.Finish(2), kFileBytes));
    const auto& raw = alloc.Raw.at({mos.DVA[0].Vdev, mos.DVA[0].Offset});
    std::array<uint8_t, 128> rb{};
    std::copy(raw.begin(), raw.end(), rb.begin());
    pool.AddUberblock(5, rb, 5);
    pool.WriteLabels();
  }
  static zfsgen::TPoolPlan Plan() {
    zfsgen::TPoolPlan s;
    s.MemberSize = 96 << 20;
    return s;
  }
};

TBenchPool& Pool() {
  static TBenchPool p;
  return p;
}

struct TEngine {
  TDrives drives;
  TGeneral general;
  TFiles files;
  std::unique_ptr<TZFS> zfs;
  int32_t drive = -1;
  int64_t reads = 0;
  TEngine() {
    Drives = &drives;
    General = &general;
    Files = &files;
    AnalyseRunning = true;
    zfs = std::make_unique<TZFS>();
    ZFS = zfs.get();
    zfs->FillReaderSlot(drives);
    const auto& m = Pool().pool.Members[0];
    drive = testkit::AddMemoryDrive(drives, general, m.data(), m.size());
    auto inner = general.CompositeReaders.VM;
    general.CompositeReaders.VM = [this, inner](PDriveInfo d, int64_t first, int64_t count, void* buf) {
      ++reads;
      return inner(d, first, count, buf);
    };
    drives.Get(drive)->FileSystem = fsZFS;
    drives.Readers[fsZFS].AnalyseSystem(drive);
  }
  ~TEngine() {
    ZFS = nullptr;
    zfs.reset();
    Drives = nullptr;
    General = nullptr;
    Files = nullptr;
  }
  const TFile* Find(const std::string& name) const {
    for (const TFile& f : files.List)
      if (f.FileInfo.strName == name) return &f;
    return nullptr;
  }
};

void BM_ZfsSaveFileInPieces(benchmark::State& state) {
  TEngine e;
  const TFile* big = e.Find("big.bin");
  const TFile* small = e.Find("small.txt");
  if (!big || !small || big->FileInfo.aSize != static_cast<int64_t>(kFileBytes)) {
    state.SkipWithError("the pool was not listed");
    return;
  }
  TFileSystemReader& r = e.drives.Readers[fsZFS];
  std::vector<uint8_t> out;
  int64_t reads = 0, saves = 0;
  for (auto _ : state) {
    // Another file first, so each save prepares its own block list anew.
    TFile s = *small, f = *big;
    r.GetFileData(e.drives.Get(e.drive), out, s, 0, 100, 0);
    const int64_t before = e.reads;
    for (int64_t at = 0; at < f.FileInfo.aSize; at += kPiece) {
      r.GetFileData(e.drives.Get(e.drive), out, f, at, kPiece, 0);
      benchmark::DoNotOptimize(out.data());
    }
    reads += e.reads - before;
    ++saves;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
  state.counters["reads_per_save"] = saves ? static_cast<double>(reads) / static_cast<double>(saves) : 0;
  state.counters["data_blocks"] = static_cast<double>(kFileBytes / kPiece);
}
BENCHMARK(BM_ZfsSaveFileInPieces)->Unit(benchmark::kMillisecond);

// The same blocks read one by one through the pool layer, without the
// file's dnode or tree: the plain read speed the save is measured against.
void BM_ZfsPlainBlockReads(benchmark::State& state) {
  TEngine e;
  const TZFSBlkPtrs& blocks = Pool().fileBlocks;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    for (const TZFSBlkPtr& bp : blocks) {
      e.zfs->ReadBlock(e.drives.Get(e.drive), bp, out, 0, 0);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blocks.size()) * kPiece);
}
BENCHMARK(BM_ZfsPlainBlockReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
