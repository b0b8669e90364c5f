// Saving the same 320 files (about 480 MiB) from an XFS volume and from an
// ext4 volume, both written by the kernel: every file's whole data is read
// through the engine in the pieces a save asks for. The bytes per second of
// the two compare the readers' data paths; XFS should not lag far behind.
// Before timing, each file read once is checked against the sha256 of the
// file that went in.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"

namespace fs = std::filesystem;

namespace {

// The piece a save asks the reader for at a time.
constexpr int64_t kSavePiece = 128 * 1024;

std::string VolumesDir() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-save-volumes";
}

// Makes the two volumes once (the script needs root for its loop mounts);
// the result is the names of the files that went in with their sha256.
const std::map<std::string, std::string>& Sums() {
  static const std::map<std::string, std::string> sums = [] {
    std::map<std::string, std::string> m;
    const std::string dir = VolumesDir();
    if (!fs::exists(dir + "/done")) {
      const std::string cmd = "'" QM_SOURCE_DIR "/bench/make_save_volumes.sh' '" + dir + "'";
      if (std::system(cmd.c_str()) != 0) return m;
    }
    std::ifstream in(dir + "/sums.txt");
    std::string hash, name;
    while (in >> hash >> name) m[name] = hash;
    return m;
  }();
  return sums;
}

std::string Sha256(const std::vector<uint8_t>& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::ostringstream s;
  for (unsigned int i = 0; i < len; ++i) {
    static const char* hex = "0123456789abcdef";
    s << hex[md[i] >> 4] << hex[md[i] & 15];
  }
  return s.str();
}

// One file's data as a save gets it, piece after piece; AAll, when given,
// receives the whole of it.
int64_t SaveFile(TGeneral& g, TFile& f, std::vector<uint8_t>& piece, std::vector<uint8_t>* AAll) {
  int64_t done = 0;
  while (done < f.FileInfo.aSize) {
    const int64_t want = std::min(f.FileInfo.aSize - done, kSavePiece);
    piece.clear();
    g.GetFileData(piece, f, done, want, 0);
    const int64_t got = std::min(static_cast<int64_t>(piece.size()), want);
    if (got <= 0) break;
    if (AAll) AAll->insert(AAll->end(), piece.begin(), piece.begin() + got);
    benchmark::DoNotOptimize(piece.data());
    done += got;
  }
  return done;
}

void SaveAll(benchmark::State& state, const std::string& image, TFileSystem kind) {
  const auto& sums = Sums();
  if (sums.empty()) return state.SkipWithError("the volumes could not be made (root and mkfs.xfs needed)");
  TEngineServices services;
  AnalyseRunning = true;
  TDriveInfo info;
  info.Drive = VolumesDir() + "/" + image;
  info.BytesPerSector = 512;
  info.SectorsCount = static_cast<int64_t>(fs::file_size(info.Drive)) / 512;
  info.FileSystem = kind;
  const int32_t drive = services.drives().Add(info);
  services.drives().Readers[kind].AnalyseSystem(drive);
  std::vector<TFile> files;
  for (const TFile& f : services.files().List)
    if (!f.FileInfo.blnFolder && !f.FileInfo.blnDeleted && sums.count(f.FileInfo.strName)) files.push_back(f);
  if (files.size() != sums.size()) return state.SkipWithError("not every file that went in was listed");
  TGeneral& g = services.general();
  std::vector<uint8_t> piece, all;
  int64_t total = 0;
  for (TFile& f : files) {
    all.clear();
    if (SaveFile(g, f, piece, &all) != f.FileInfo.aSize || Sha256(all) != sums.at(f.FileInfo.strName))
      return state.SkipWithError(("the data read differs from the file that went in: " + f.FileInfo.strName).c_str());
    total += f.FileInfo.aSize;
  }
  const uint64_t readsBefore = g.DeviceReads;
  for (auto _ : state)
    for (TFile& f : files) SaveFile(g, f, piece, nullptr);
  // Device reads per 128 KiB piece: near 1 means each piece is one read.
  const double pieces =
      static_cast<double>(state.iterations()) * static_cast<double>((total + kSavePiece - 1) / kSavePiece);
  state.counters["reads_per_piece"] = pieces > 0 ? static_cast<double>(g.DeviceReads - readsBefore) / pieces : 0;
  state.SetBytesProcessed(state.iterations() * total);
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["MiB"] = static_cast<double>(total) / (1 << 20);
}

void BM_SaveAllFromXFS(benchmark::State& state) { SaveAll(state, "xfs.img", fsXFS); }
BENCHMARK(BM_SaveAllFromXFS)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_SaveAllFromExt4(benchmark::State& state) { SaveAll(state, "ext4.img", fsExt4); }
BENCHMARK(BM_SaveAllFromExt4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
