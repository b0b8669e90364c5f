// Reading LVM2 logical volumes of 512 MiB end to end through the sector
// entry: a 2-stripe volume and a thin volume whose 8192 blocks of 64 KiB
// lie scrambled in its pool, beside a plain read of the same bytes of the
// physical volumes. The physical volumes are sparse files written by the
// tests' volume-group generator; the pool's metadata by thin_restore.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "containers/e_uLVM.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "tests/containers/lvm_group_gen.h"
#include "tests/containers/lvm_thin_fixture.h"

namespace {

constexpr int64_t kVolumeBytes = int64_t{512} << 20;
constexpr int64_t kBlocks = kVolumeBytes / lvmthinfix::kBlock;
constexpr int64_t kChunkSectors = 256;

std::string Dir() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-lvm";
}

std::vector<std::string> Paths() {
  std::vector<std::string> p;
  for (int i = 0; i < 4; ++i) p.push_back(Dir() + "/pv" + std::to_string(i) + ".img");
  return p;
}

// The group: "striped" over pv0 and pv1, the pool's data on pv2 and its
// metadata on pv3, thin volume "thin" mapping every block.
void MakeFiles() {
  if (std::filesystem::exists(Dir() + "/done")) return;
  std::filesystem::create_directories(Dir());
  lvmgen::Group g("vgbench", 4, kVolumeBytes / (1 << 20) + 8);
  const int64_t per = kVolumeBytes / 2 / g.ExtentBytes();
  const int64_t a = g.Alloc(0, per), b = g.Alloc(1, per);
  g.AddVolume("striped", true,
              {lvmgen::Segment(1, 0, 2 * per, lvmgen::StripedBody({{"pv0", a}, {"pv1", b}}, 128))});
  std::string xml = "<superblock uuid=\"\" time=\"1\" transaction=\"1\" flags=\"0\" version=\"2\" data_block_size=\"" +
                    std::to_string(lvmthinfix::kBlockSectors) + "\" nr_data_blocks=\"" + std::to_string(kBlocks) +
                    "\">\n  <device dev_id=\"1\" mapped_blocks=\"" + std::to_string(kBlocks) +
                    "\" transaction=\"0\" creation_time=\"0\" snap_time=\"0\">\n";
  for (int64_t i = 0; i < kBlocks; ++i)
    xml += "    <single_mapping origin_block=\"" + std::to_string(i) + "\" data_block=\"" +
           std::to_string((i * 389) % kBlocks) + "\" time=\"0\"/>\n";
  xml += "  </device>\n</superblock>\n";
  lvmthinfix::Save(Dir() + "/map.xml", xml);
  const std::string meta = Dir() + "/meta.img";
  if (std::system(("truncate -s 8M " + lvmthinfix::Quote(meta) + " && thin_restore -q -i " +
                   lvmthinfix::Quote(Dir() + "/map.xml") + " -o " + lvmthinfix::Quote(meta))
                      .c_str()) != 0)
    std::abort();
  const lvmgen::Bytes m = lvmthinfix::Load(meta);
  const int64_t dn = kVolumeBytes / g.ExtentBytes(), mn = g.ExtentsFor(int64_t(m.size()));
  const int64_t de = g.Alloc(2, dn), me = g.Alloc(3, mn);
  g.Write(3, me, m.data(), int64_t(m.size()));
  g.AddVolume("pool_tmeta", false, {lvmgen::Segment(1, 0, mn, lvmgen::StripedBody({{"pv3", me}}, 0))});
  g.AddVolume("pool_tdata", false, {lvmgen::Segment(1, 0, dn, lvmgen::StripedBody({{"pv2", de}}, 0))});
  g.AddVolume("pool", false,
              {lvmgen::Segment(1, 0, dn, "type = \"thin-pool\"\nmetadata = \"pool_tmeta\"\npool = \"pool_tdata\"\n"
                                         "transaction_id = 1\nchunk_size = 128\n")});
  g.AddVolume("thin", true,
              {lvmgen::Segment(1, 0, dn, "type = \"thin\"\nthin_pool = \"pool\"\ntransaction_id = 0\ndevice_id = 1\n")});
  g.WriteFiles(Paths());
  lvmthinfix::Save(Dir() + "/done", "");
}

struct Setup {
  TEngineServices services;
  int32_t striped = -1, thin = -1;
  std::vector<int32_t> pvs;
  Setup() {
    MakeFiles();
    TDrives& drives = services.drives();
    for (const std::string& p : Paths()) {
      TDriveInfo d;
      d.Drive = p;
      d.DriveTypes = {dtPhysical};
      d.BytesPerSector = 512;
      d.SectorsCount = int64_t(std::filesystem::file_size(p)) / 512;
      pvs.push_back(drives.Add(d));
    }
    services.lvm().FillDrives(drives, false);
    for (int32_t i = 0; i < drives.Count(); ++i) {
      if (drives.Get(i)->LVMInfo.Name == "striped") striped = i;
      if (drives.Get(i)->LVMInfo.Name == "thin") thin = i;
    }
  }
};

Setup& Get() {
  static Setup s;
  return s;
}

// Reads `bytes` from sector `first` of drive n in 128 KiB pieces.
bool ReadRange(int32_t n, int64_t first, int64_t bytes) {
  Setup& s = Get();
  static std::vector<uint8_t> buf(kChunkSectors * 512);
  const PDriveInfo d = s.services.drives().Get(n);
  if (!d) return false;
  for (int64_t at = 0; at < bytes / 512; at += kChunkSectors)
    if (s.services.general().ReadSectors(d, first + at, kChunkSectors, buf.data()) != kChunkSectors * 512) return false;
  return true;
}

void BM_PlainPhysicalVolumes(benchmark::State& state) {
  // The same bytes the striped volume reads: half of each of two volumes.
  Setup& s = Get();
  for (auto _ : state)
    if (!ReadRange(s.pvs[0], 2048, kVolumeBytes / 2) || !ReadRange(s.pvs[1], 2048, kVolumeBytes / 2))
      return state.SkipWithError("short read");
  state.SetBytesProcessed(state.iterations() * kVolumeBytes);
}
void BM_StripedVolume(benchmark::State& state) {
  for (auto _ : state)
    if (!ReadRange(Get().striped, 0, kVolumeBytes)) return state.SkipWithError("short read");
  state.SetBytesProcessed(state.iterations() * kVolumeBytes);
}
void BM_ThinVolume(benchmark::State& state) {
  for (auto _ : state)
    if (!ReadRange(Get().thin, 0, kVolumeBytes)) return state.SkipWithError("short read");
  state.SetBytesProcessed(state.iterations() * kVolumeBytes);
}

BENCHMARK(BM_PlainPhysicalVolumes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StripedVolume)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThinVolume)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
