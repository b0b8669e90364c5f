// Carving as a user meets it: a 1 GiB image of noise that hides 200 real
// photos (baseline and progressive, each with an EXIF thumbnail), beside a
// plain read of the same image; and packed small JPEGs at two counts, whose
// time per file must not grow with the count.
//
// The photos are made once by bench/make_carving_photos.sh (cjpeg, djpeg,
// exiftool, ImageMagick) and the images kept in $QM_BENCH_DIR (else /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uAllFS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uSignatures.h"
#include "tests/engine/carved_files.h"

namespace {

constexpr int64_t kImageBytes = int64_t{1} << 30;
constexpr int kPhotos = 200;

std::string BenchDir() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return dir ? dir : "/tmp";
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

const std::vector<std::vector<uint8_t>>& Photos() {
  static const std::vector<std::vector<uint8_t>> photos = [] {
    const std::string dir = BenchDir() + "/qm-bench-carve-photos";
    const std::string cmd = "bash " QM_SOURCE_DIR "/bench/make_carving_photos.sh " + dir;
    std::vector<std::vector<uint8_t>> out;
    if (std::system(cmd.c_str()) != 0) return out;
    std::ifstream manifest(dir + "/manifest");
    for (std::string name; std::getline(manifest, name);)
      if (!name.empty()) out.push_back(ReadAll(dir + "/" + name));
    return out;
  }();
  return photos;
}

struct Placement {
  int64_t sector;
  size_t photo;
};

// Where each photo lies: one in each 1/200 of the image, at a random
// sector, followed straight by noise.
std::vector<Placement> Placements() {
  std::vector<Placement> out;
  const auto& photos = Photos();
  if (photos.empty()) return out;
  std::mt19937_64 rng(7);
  const int64_t slot = kImageBytes / kPhotos / 512;
  for (int i = 0; i < kPhotos; ++i) {
    const size_t p = static_cast<size_t>(i) % photos.size();
    const int64_t room = slot - static_cast<int64_t>(photos[p].size() / 512) - 2;
    out.push_back({i * slot + 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(room)), p});
  }
  return out;
}

const std::string& PhotoImage() {
  static const std::string path = [] {
    const std::string p = BenchDir() + "/qm-bench-carve-photos.img";
    if (std::filesystem::exists(p) && std::filesystem::file_size(p) == kImageBytes) return p;
    const auto& photos = Photos();
    const auto places = Placements();
    const std::string tmp = p + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::mt19937_64 rng(99);
    std::vector<uint64_t> block((1 << 20) / 8);
    size_t next = 0;
    for (int64_t mib = 0; mib < kImageBytes >> 20; ++mib) {
      for (auto& w : block) w = rng();
      auto* bytes = reinterpret_cast<uint8_t*>(block.data());
      // Noise sectors never start like a known type.
      for (int s = 0; s < (1 << 20); s += 512) bytes[s] = 0x11;
      if (::pwrite(fd, bytes, 1 << 20, mib << 20) != (1 << 20)) break;
    }
    for (; next < places.size(); ++next) {
      const auto& ph = photos[places[next].photo];
      if (::pwrite(fd, ph.data(), ph.size(), places[next].sector * 512) != static_cast<ssize_t>(ph.size())) break;
    }
    ::close(fd);
    std::filesystem::rename(tmp, p);
    return p;
  }();
  return path;
}

// Engine services for one carving run over an image file.
struct CarveRun {
  TEngineServices services;
  TFiles& files = services.files();
  CarveRun(const std::string& img, int64_t bytes, uint32_t targets = DefaultSearchTargets()) {
    AnalyseRunning = true;
    AnalyseSettings.FullAnalyse = true;
    AnalyseSettings.SearchTargets = targets;
    TDriveInfo d;
    d.Drive = img;
    d.BytesPerSector = 512;
    d.SectorsCount = bytes / 512;
    d.DriveTypes = {dtPhysical, dtMounted};
    services.general().AnalyseSystem(services.drives().Add(d));
  }
};

// Argument 1: the full analysis as the user starts it (lost-partition
// search with every file system, and carving); 0: carving alone.
void BM_Carve(benchmark::State& state) {
  const std::string img = PhotoImage();
  const auto places = Placements();
  const uint32_t targets = state.range(0) ? DefaultSearchTargets() : (1u << stSignatures);
  int64_t found = 0, exact = 0, others = 0, jpegBytes = 0;
  for (auto _ : state) {
    CarveRun run(img, kImageBytes, targets);
    state.PauseTiming();
    found = exact = others = jpegBytes = 0;
    std::vector<std::pair<int64_t, int64_t>> jpegs;
    for (const auto& f : run.files.List) {
      if (!f.FileInfo.aDeepAnalyse || f.FileInfo.blnFolder) continue;
      const std::string& n = f.FileInfo.strName;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0) {
        jpegs.push_back({f.FileInfo.FirstCluster, f.FileInfo.aSize});
        jpegBytes += f.FileInfo.aSize;
      } else {
        ++others;
      }
    }
    // A carved file is byte-exact when it starts at the photo's sector and
    // has its length: the bytes are the image's own.
    for (const Placement& pl : places)
      for (const auto& [sector, size] : jpegs)
        if (sector == pl.sector) {
          ++found;
          exact += size == static_cast<int64_t>(Photos()[pl.photo].size());
        }
    others += static_cast<int64_t>(jpegs.size()) - found;
    state.ResumeTiming();
  }
  state.counters["photos"] = kPhotos;
  state.counters["found"] = static_cast<double>(found);
  state.counters["exact"] = static_cast<double>(exact);
  state.counters["other_files"] = static_cast<double>(others);
  state.counters["jpeg_MB"] = static_cast<double>(jpegBytes) / 1e6;
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_Carve)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PlainRead(benchmark::State& state) {
  const int fd = ::open(PhotoImage().c_str(), O_RDONLY);
  std::vector<uint8_t> buf(256 * 512);
  for (auto _ : state)
    for (int64_t off = 0; off < kImageBytes; off += static_cast<int64_t>(buf.size()))
      benchmark::DoNotOptimize(::pread(fd, buf.data(), buf.size(), off));
  state.SetBytesProcessed(state.iterations() * kImageBytes);
  ::close(fd);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Small JPEGs one after another, each on its own sectors: every carved file
// is one more entry under the same type folder.
const std::string& PackedImage(int64_t count, int64_t& bytes) {
  static std::string paths[2];
  static int64_t sizes[2];
  const int k = count > 10000 ? 1 : 0;
  if (paths[k].empty()) {
    const carved::Bytes jpeg = carved::Jpeg({.scanBytes = 2500});
    carved::Bytes one = jpeg;
    carved::PadTo(one, 512, 0);
    const std::string p = BenchDir() + "/qm-bench-carve-packed-" + std::to_string(count) + ".img";
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    const std::vector<char> lead(512, 0x11);
    out.write(lead.data(), 512);
    for (int64_t i = 0; i < count; ++i) out.write(reinterpret_cast<const char*>(one.data()), static_cast<long>(one.size()));
    out.write(lead.data(), 512);
    sizes[k] = 1024 + count * static_cast<int64_t>(one.size());
    paths[k] = p;
  }
  bytes = sizes[k];
  return paths[k];
}

void BM_CarvePacked(benchmark::State& state) {
  const int64_t count = state.range(0);
  int64_t bytes = 0;
  const std::string img = PackedImage(count, bytes);
  int64_t found = 0;
  for (auto _ : state) {
    CarveRun run(img, bytes);
    found = 0;
    for (const auto& f : run.files.List) found += f.FileInfo.aDeepAnalyse && !f.FileInfo.blnFolder;
  }
  state.counters["found"] = static_cast<double>(found);
  state.counters["us_per_file"] = benchmark::Counter(static_cast<double>(count) * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_CarvePacked)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
