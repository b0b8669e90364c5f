// The VMFS reader on a generated datastore holding a 256 MiB file in
// pointer blocks (mode 3) of 64 file blocks each: the file saved in 128 KiB
// pieces beside plain reads of the same number of bytes, with the pointer
// blocks read per save counted (each should be read once).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "filesystems/special/vmfs/e_uVMFS.h"
#include "tests/filesystems/special/vmfs/vmfs_gen.h"

namespace {

constexpr int64_t kFile = 256LL << 20;
constexpr int64_t kPiece = 128 * 1024;
constexpr int32_t kPointerBlockBytes = 64 * 4;  // 64 blocks of 1 MiB each
int64_t gImageSize = 0;

// The image goes when the program ends.
std::string gImage;

const std::string& ImagePath() {
  static const std::string path = [] {
    const char* dir = std::getenv("QM_BENCH_DIR");
    const std::string img = std::string(dir ? dir : "/tmp") + "/qm-bench-vmfs.img";
    gImage = img;
    std::atexit([] { std::remove(gImage.c_str()); });
    vmfsgen::TOptions o;
    o.SecondExtent = false;
    o.BigFileBytes = kFile;
    o.PointerBlockBytes = kPointerBlockBytes;
    const vmfsgen::TStore s = vmfsgen::MakeStore(o);
    gImageSize = s.Image.Size;
    if (!s.Image.Save(img)) return std::string();
    return img;
  }();
  return path;
}

int32_t AddStore(TEngineServices& s) {
  TDriveInfo d;
  d.Drive = ImagePath();
  d.BytesPerSector = 512;
  d.SectorsCount = gImageSize / 512;
  d.DriveTypes = {dtVolume, dtMounted};
  const int32_t n = s.drives().Add(d);
  s.drives().GetInfo(s.drives().Get(n), true, false);
  return n;
}

void BM_SaveMode3File(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("cannot write the image");
  TEngineServices s;
  AnalyseRunning = true;
  const int32_t n = AddStore(s);
  s.general().AnalyseSystem(n);
  int32_t index = -1;
  for (int32_t i = 0; i < s.files().Count(); ++i)
    if (s.files().List[static_cast<size_t>(i)].FileInfo.strName == "big.bin") index = i;
  if (index < 0) return state.SkipWithError("no big.bin");
  std::vector<uint8_t> out;
  uint64_t loads = 0;
  int64_t wrong = 0;
  for (auto _ : state) {
    const uint64_t before = s.vmfs().PointerBlockLoads;
    TFile& f = s.files().List[static_cast<size_t>(index)];
    for (int64_t at = 0; at < kFile; at += kPiece) {
      s.general().GetFileData(out, f, at, kPiece, 0);
      // The first byte of the piece as the generator wrote it.
      const auto expect = static_cast<uint8_t>((at & 0xFFFFF) * 131 + (at >> 20) * 7 + 1);
      if (static_cast<int64_t>(out.size()) != kPiece || out[0] != expect) ++wrong;
      benchmark::DoNotOptimize(out.data());
    }
    loads = s.vmfs().PointerBlockLoads - before;
  }
  state.SetBytesProcessed(state.iterations() * kFile);
  state.counters["pointer_block_reads"] = static_cast<double>(loads);
  state.counters["pointer_blocks"] = static_cast<double>(kFile / (64LL << 20));
  state.counters["wrong_pieces"] = static_cast<double>(wrong);
}
BENCHMARK(BM_SaveMode3File)->Unit(benchmark::kMillisecond);

// The same count of bytes read plainly, 128 KiB at a time, from the
// store's data area.
void BM_PlainRead(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("cannot write the image");
  TEngineServices s;
  const int32_t n = AddStore(s);
  PDriveInfo d = s.drives().Get(n);
  std::vector<uint8_t> buf(kPiece);
  const int64_t first = (17LL << 20) / 512;
  for (auto _ : state) {
    for (int64_t at = 0; at < kFile; at += kPiece) {
      const int64_t sector = first + at / 512;
      if (sector + kPiece / 512 > d->SectorsCount) break;
      s.general().ReadSectors(d, sector, kPiece / 512, buf.data());
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kFile);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
