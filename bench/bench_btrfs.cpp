// The Btrfs reader beside btrfs restore: listing a volume of 100,000 files
// (btrfs restore -D walks the same trees), and reading 64 MiB of
// zstd-compressed data in 128 KiB pieces (btrfs restore writes the same
// files out). mkfs.btrfs cannot compress, so the second volume holds 512
// files of 128 KiB, each one extent that the tests' image editor rewrites
// as a zstd extent of 128 KiB, as the kernel writes them.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_listing.h"
#include "bench/bench_engine.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "raid/e_uRaid.h"
#include "tests/filesystems/unix/btrfs_image.h"

namespace fs = std::filesystem;

namespace {

// Compares TBtrfs with the btrfs tool on two images, one for listing and one for reading
// compressed data. ManyFilesImage and ZstdImage make their image with python3 and mkfs.btrfs and
// leave it in BenchDir, where later runs pick it up; after a change to a recipe the old image has
// to be deleted by hand. An empty path means the build failed, and the benchmarks then skip. To
// read data, the engine first analyses the drive and then fetches each listed file piece by piece.
constexpr int kFiles = 100000;
// 512 files of 128 KiB make 64 MiB.
constexpr int kZstdFiles = 512;
constexpr int64_t kPiece = 128 * 1024;

std::string BenchDir() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return dir ? dir : "/tmp";
}

const std::string& ManyFilesImage() {
  static const std::string path = [] {
    const std::string base = BenchDir() + "/qm-bench-btrfs-many";
    const std::string img = base + ".img";
    if (!fs::exists(img)) {
      const std::string src = base + "-src";
      // Leftovers of an interrupted run must go first, since os.makedirs fails on a folder that
      // already exists.
      fs::remove_all(src);
      // 100 folders of 1,000 small files each.
      const std::string make =
          "python3 -c \"import os\nfor d in range(100):\n p='" + src +
          "/d%03d' % d\n os.makedirs(p)\n for f in range(1000):\n  open(p+'/f%04d.jpg' % f,'wb').write(b'x' * (f % 700))\"";
      if (std::system(make.c_str()) != 0) return std::string();
      const std::string mk = "truncate -s 1G '" + img + "' && mkfs.btrfs -q -f -r '" + src + "' '" + img + "' >/dev/null 2>&1";
      if (std::system(mk.c_str()) != 0) return std::string();
      fs::remove_all(src);
    }
    return img;
  }();
  return path;
}

const std::string& ZstdImage() {
  static const std::string path = [] {
    const std::string base = BenchDir() + "/qm-bench-btrfs-zstd";
    const std::string img = base + ".img";
    if (!fs::exists(img)) {
      const std::string src = base + "-src";
      fs::remove_all(src);
      // The words average 6 bytes, so 30,000 of them give about 180,000 bytes, cut to 131,072. The
      // fixed seed makes the same text every time.
      const std::string make =
          "python3 -c \"import os, random\nr = random.Random(5)\nw = [b'photo ', b'holiday ', b'camera ', b'beach ', "
          "b'IMG_', b'2021\\n']\nos.makedirs('" + src + "')\nfor i in range(" + std::to_string(kZstdFiles) +
          "):\n b = b''.join(r.choice(w) for _ in range(30000))[:131072]\n open('" + src +
          "/z%03d.txt' % i, 'wb').write(b)\"";
      if (std::system(make.c_str()) != 0) return std::string();
      // Built under another name and renamed only after every extent is rewritten, so a
      // half-edited image is never taken for a finished one.
      const std::string tmp = img + ".tmp";
      // The single profiles store one copy of each block, so the edits below have no second copy
      // to keep in step.
      const std::string mk = "truncate -s 512M '" + tmp + "' && mkfs.btrfs -q -f -m single -d single -r '" + src +
                             "' '" + tmp + "' >/dev/null 2>&1";
      if (std::system(mk.c_str()) != 0) return std::string();
      btrfs_image::Image ed(tmp);
      if (!ed.Open()) return std::string();
      for (int i = 0; i < kZstdFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "z%03d.txt", i);
        const auto xs = ed.Extents(5, ed.Inode(5, name));
        // The edit turns a whole file into one compressed extent, so a file that mkfs split cannot
        // be used.
        if (xs.size() != 1) return std::string();
        uint64_t bytenr = 0, ram = 0;
        // In a file extent item, the uncompressed length is at byte 8 and the disk address at byte
        // 21.
        ed.EditItem(xs[0], [&](uint8_t* p) {
          bytenr = btrfs_image::Get64(p + 21);
          ram = btrfs_image::Get64(p + 8);
        });
        const std::vector<uint8_t> raw = ed.Read(bytenr, ram);
        // The buffer starts at zstd's worst-case size so that compression cannot run out of room,
        // then shrinks to the real length.
        std::vector<uint8_t> z(ZSTD_compressBound(raw.size()));
        z.resize(ZSTD_compress(z.data(), z.size(), raw.data(), raw.size(), 3));
        // Extents fill whole 4 KiB sectors: 40,000 bytes would grow to 40,960, the last 960 of
        // them zero.
        z.resize((z.size() + 4095) / 4096 * 4096, 0);
        ed.Write(bytenr, z);
        // Byte 16 names the compression, 3 being zstd, and byte 29 holds the length on disk. The
        // uncompressed length at byte 8 stays as it was.
        ed.EditItem(xs[0], [&](uint8_t* p) {
          p[16] = 3;
          btrfs_image::Put64(p + 29, z.size());
        });
      }
      fs::rename(tmp, img);
      fs::remove_all(src);
    }
    return img;
  }();
  return path;
}

// Its volumes may span devices: the RAID service joins them.
struct Engine : TBenchEngine<TBtrfs> {
  TRaid raid;
  explicit Engine(const std::string& img) : TBenchEngine(Btrfs, img, TDriveInfo().FileSystem) { Raid = &raid; }
  // Clears the global before the raid member it points to is destroyed.
  ~Engine() { Raid = nullptr; }
};

void BM_BtrfsAnalyse(benchmark::State& state) {
  if (ManyFilesImage().empty()) {
    state.SkipWithError("the image could not be made");
    return;
  }
  int64_t listed = 0;
  for (auto _ : state) {
    Engine e(ManyFilesImage());
    e.reader.AnalyseSystem(e.drive);
    listed = e.files.Count();
  }
  SetListingCounters(state, listed);
}
BENCHMARK(BM_BtrfsAnalyse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BtrfsRestoreDryRun(benchmark::State& state) {
  if (ManyFilesImage().empty()) {
    state.SkipWithError("the image could not be made");
    return;
  }
  const std::string cmd = "btrfs restore -D '" + ManyFilesImage() + "' /tmp/qm-bench-btrfs-none > /dev/null 2>&1";
  TimeToolListing(state, cmd, kFiles);
}
BENCHMARK(BM_BtrfsRestoreDryRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BtrfsReadZstd(benchmark::State& state) {
  if (ZstdImage().empty()) {
    state.SkipWithError("the image could not be made");
    return;
  }
  Engine e(ZstdImage());
  // The listing is done once, outside the loop, so only reading and decompressing are timed.
  e.reader.AnalyseSystem(e.drive);
  int64_t bytes = 0;
  std::vector<uint8_t> piece;
  for (auto _ : state) {
    // Starts again on every pass, so the total covers one pass and can be multiplied by the
    // iterations below.
    bytes = 0;
    for (const TFile& f : e.files.List) {
      if (f.FileInfo.blnFolder) continue;
      for (int64_t at = 0; at < f.FileInfo.aSize; at += kPiece) {
        e.reader.GetFileData(e.drives.Get(e.drive), piece, f, at, kPiece, 0);
        // Adds what the reader returned and not what was asked for, so missing data shows as fewer
        // than 64 MiB.
        bytes += static_cast<int64_t>(piece.size());
      }
    }
  }
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.SetBytesProcessed(bytes * state.iterations());
}
BENCHMARK(BM_BtrfsReadZstd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BtrfsRestoreZstd(benchmark::State& state) {
  if (ZstdImage().empty()) {
    state.SkipWithError("the image could not be made");
    return;
  }
  const std::string out = BenchDir() + "/qm-bench-btrfs-restored";
  // The folder is emptied inside the timed command because btrfs restore skips files that already
  // exist, and a second pass would otherwise write nothing.
  const std::string cmd = "rm -rf '" + out + "' && mkdir -p '" + out + "' && btrfs restore '" + ZstdImage() + "' '" +
                          out + "' > /dev/null 2>&1";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
  fs::remove_all(out);
  state.SetBytesProcessed(int64_t{kZstdFiles} * kPiece * state.iterations());
}
BENCHMARK(BM_BtrfsRestoreZstd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
