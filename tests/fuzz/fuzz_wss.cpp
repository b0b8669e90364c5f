// Storage Spaces pools from the input: the first byte gives one to three
// members; the rest is cut into equal slices, each the start of a member
// partition of 2 MiB (zeros past the slice). The pools are read, merged and
// turned into virtual disks, which are read through at several places; then
// a member is taken away and the references are renumbered.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "containers/e_uWSS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"

namespace {

constexpr int64_t kMemberBytes = 2 << 20;

struct Slice {
  const uint8_t* data = nullptr;
  size_t size = 0;
};
std::vector<Slice> gSlices;

int ReadMember(PDriveInfo info, int64_t start, int64_t count, void* buffer) {
  const int64_t bps = 512;
  if (count <= 0 || count > (int64_t{4} << 20) / bps) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, static_cast<size_t>(count * bps));
  const std::string& name = info->Drive;
  if (name.size() < 2 || name[0] != 'm') return 0;
  const size_t m = static_cast<size_t>(name[1] - '0');
  if (m >= gSlices.size() || start < 0) return 0;
  const Slice& s = gSlices[m];
  const uint64_t from = static_cast<uint64_t>(start) * bps;
  if (from < s.size) std::memcpy(out, s.data + from, std::min<uint64_t>(s.size - from, uint64_t(count * bps)));
  return static_cast<int>(count * bps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static TGeneral general;
  static TPartitionsInfo parts;
  static TRaid raid;
  TDrives drives;
  Drives = &drives;
  General = &general;
  PartitionsInfo = &parts;
  Raid = &raid;
  raid.InstallReader(&general);
  general.CompositeReaders.VM = ReadMember;
  TRaidAutodetect autodetect;
  RaidAutodetect = &autodetect;
  TWSS wss;
  WSS = &wss;
  wss.InstallFill(&drives);
  wss.InstallReader(&general);

  const size_t members = 1 + data[0] % 3;
  const size_t each = (size - 1) / members;
  gSlices.clear();
  std::vector<int32_t> numbers;
  for (size_t i = 0; i < members; ++i) {
    gSlices.push_back({data + 1 + i * each, each});
    TDriveInfo d;
    d.Drive = "m" + std::to_string(i);
    d.DriveTypes = {dtVolume, dtVM};
    d.BytesPerSector = 512;
    d.SectorsCount = kMemberBytes / 512;
    numbers.push_back(drives.Add(d));
  }
  wss.FillDrives(drives, false);
  std::vector<uint8_t> buf(64 * 4096);
  for (int32_t n = 0; n < drives.Count(); ++n) {
    PDriveInfo d = drives.Get(n);
    if (!drives.IsWSS(n)) continue;
    const int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
    for (int64_t s : {int64_t{0}, d->SectorsCount / 2, d->SectorsCount - 1, (int64_t{1} << 20) - 3})
      if (s >= 0 && general.ReadSectors(d, d->FirstSector + s, 64, buf.data()) > 64 * bps) __builtin_trap();
  }
  if (data[0] & 4) (void)wss.DisksHaveServiceInfo(numbers);
  if (drives.Count() > 0) drives.Delete(std::vector<int32_t>{0});
  WSS = nullptr;
  RaidAutodetect = nullptr;
  return 0;
}
