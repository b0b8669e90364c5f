// Listing an ext4 image of 100,000 files, beside sleuthkit's fls -r -p on
// the same image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_listing.h"
#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/ext/e_uExtX.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100000;

const std::string& ImagePath() {
  static const std::string path = [] {
    const char* dir = std::getenv("QM_BENCH_DIR");
    const std::string base = std::string(dir ? dir : "/tmp") + "/qm-bench-ext";
    const std::string img = base + ".img";
    if (!fs::exists(img)) {
      const std::string src = base + "-src";
      fs::remove_all(src);
      // 100 folders of 1,000 small files each.
      const std::string make =
          "python3 -c \"import os\nfor d in range(100):\n p='" + src +
          "/d%03d' % d\n os.makedirs(p)\n for f in range(1000):\n  open(p+'/f%04d.jpg' % f,'wb').write(b'x' * (f % 700))\"";
      if (std::system(make.c_str()) != 0) return std::string();
      const std::string mk = "mke2fs -q -F -t ext4 -N 120000 -d '" + src + "' '" + img + "' 600M >/dev/null";
      if (std::system(mk.c_str()) != 0) return std::string();
      fs::remove_all(src);
    }
    return img;
  }();
  return path;
}

void BM_ExtAnalyse(benchmark::State& state) {
  if (ImagePath().empty()) {
    state.SkipWithError("the image could not be made");
    return;
  }
  int64_t listed = 0;
  for (auto _ : state) {
    TEngineServices services;
    TDrives& drives = services.drives();
    TFiles& files = services.files();
    TExtX& extx = services.extx();
    AnalyseRunning = true;
    TDriveInfo d;
    d.Drive = ImagePath();
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<int64_t>(fs::file_size(d.Drive)) / 512;
    extx.AnalyseSystem(drives.Add(d));
    listed = files.Count();
  }
  SetListingCounters(state, listed);
}
BENCHMARK(BM_ExtAnalyse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SleuthkitFls(benchmark::State& state) {
  if (ImagePath().empty()) {
    state.SkipWithError("the image could not be made");
    return;
  }
  // Full paths, as a listing the user reads would have them.
  const std::string cmd = "fls -r -p '" + ImagePath() + "' > /dev/null";
  TimeToolListing(state, cmd, kFiles);
}
BENCHMARK(BM_SleuthkitFls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
