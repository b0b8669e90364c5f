// XRaid composite drives: members found by their signature, joined into one
// composite disk whose bytes are the XOR of the members'.
#include "raid/e_uXRaid.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uPartitionsInfo.h"
#include "engine/uFunctions.h"
#include "raid/e_uRaid.h"

TXRaid* XRaid = nullptr;

namespace {

// Sectors of each member the parity test compares.
constexpr int64_t kTestSectors = 2;
// The partition whose start the parity test looks at (the third).
constexpr size_t kTestVolume = 2;

}  // namespace

TXRaid::TXRaid() {
  if (Drives) InstallFill(Drives);
  if (General) InstallReader(General);
}

TXRaid::~TXRaid() {
  // Leave no seam pointing at a dead service.
  if (FFillIn && FFillIn == Drives) {
    FFillIn->CompositeFill.XRaid = nullptr;
    FFillIn->CompositeFill.XRaidHasServiceInfo = nullptr;
  }
  if (FReaderIn && FReaderIn == General) FReaderIn->CompositeReaders.XRaid = nullptr;
}

void TXRaid::InstallFill(TDrives* drives) {
  if (!drives) return;
  drives->CompositeFill.XRaid = [this](TDrives& d, bool canAdd) { FillDrives(d, canAdd); };
  drives->CompositeFill.XRaidHasServiceInfo = [drives](const std::vector<int32_t>& numbers) {
    for (int32_t n : numbers)
      if (IsMember(*drives, n)) return true;
    return false;
  };
  FFillIn = drives;
}

void TXRaid::InstallReader(TGeneral* general) {
  if (!general) return;
  general->CompositeReaders.XRaid = [this](PDriveInfo info, int64_t start, int64_t count, void* buffer) {
    return ReadSectors(info, start, count, buffer);
  };
  FReaderIn = general;
}

TDrives* TXRaid::Registry() const { return FRegistry ? FRegistry : Drives; }

bool TXRaid::ParityTest(TDrives& ADrives, const TXRaidDisks& members, int64_t S) {
  if (!General || members.empty() || S < 0) return true;
  std::vector<std::vector<uint8_t>> bufs;
  for (const TXRaidDisk& m : members) {
    const PDriveInfo d = ADrives.Get(m.DriveNumber);
    const int64_t B = d ? ADrives.GetBytesPerSector(d) : 0;
    std::vector<uint8_t> b;
    if (B <= 0 || !SetByteArrayLength(b, kTestSectors * B)) return true;
    if (S <= INT64_MAX - d->FirstSector) General->ReadSectors(d, d->FirstSector + S, kTestSectors, b.data(), true);
    bufs.push_back(std::move(b));
  }
  const std::vector<uint8_t>& last = bufs.back();
  for (size_t i = 0; i < bufs.front().size(); ++i) {
    bool zero = true;
    uint8_t x = 0;
    for (size_t k = 0; k < bufs.size(); ++k) {
      if (i >= bufs[k].size()) return false;
      zero = zero && bufs[k][i] == 0;
      if (k + 1 < bufs.size()) x ^= bufs[k][i];
    }
    if (!zero && last[i] != x) return false;
  }
  return true;
}

bool TXRaid::IsMember(TDrives& ADrives, int32_t i) {
  const PDriveInfo d = ADrives.Get(i);
  if (!d || !General || !ADrives.IsPhysical(i) || ADrives.IsXRaid(i)) return false;
  const int64_t B = ADrives.GetBytesPerSector(d);
  if (B <= 0 || d->SectorsCount <= 2) return false;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, B)) return false;
  if (General->ReadSectors(d, d->FirstSector + d->SectorsCount - 2, 1, buf.data(), true) <= 0) return false;
  return TBytesView(buf).BE32(0) == SIGNATURE;
}

void TXRaid::FillDrives(TDrives& ADrives, bool CanAddToTreeView) {
  TDrives* saved = FRegistry;
  FRegistry = &ADrives;
  TXRaidDisks members;
  try {
    for (int32_t i = 0; General && i < ADrives.Count(); ++i) {
      if (!IsMember(ADrives, i)) continue;
      const PDriveInfo d = ADrives.Get(i);
      TXRaidDisk m;
      m.DriveNumber = i;
      if (PartitionsInfo) m.Volumes = PartitionsInfo->GetVolumes(d);
      members.push_back(std::move(m));
    }
    TVolumes V;
    for (const TXRaidDisk& m : members)
      if (!m.Volumes.empty()) {
        V = m.Volumes;
        break;
      }
    bool add = false;
    if (members.size() == 1 && V.empty()) add = true;
    else if (members.size() >= 2 && V.size() > kTestVolume)
      add = !ParityTest(ADrives, members, static_cast<int64_t>(V[kTestVolume].StartingSector));
    if (add) {
      TDriveInfo r;
      TDrives::ClearInfo(r);
      r.Drive = DRIVE;
      // The set has no name of its own on disk.
      r.Caption = "XRaid";
      r.DriveTypes = {dtPhysical, dtXRaid, dtHidden};
      r.ReceivedType = rtAutodetected;
      r.DriveIcon = GetStandardIcon(itDrive, false);
      // The composite is as large as its smallest member.
      int64_t smallest = -1;
      for (const TXRaidDisk& m : members) {
        const PDriveInfo d = ADrives.Get(m.DriveNumber);
        const int64_t B = ADrives.GetBytesPerSector(d);
        if (d->SectorsCount > INT64_MAX / B) continue;
        const int64_t bytes = d->SectorsCount * B;
        if (smallest < 0 || bytes < smallest) {
          smallest = bytes;
          r.BytesPerSector = static_cast<int32_t>(B);
          r.SectorsCount = d->SectorsCount;
        }
        TRaidDisk disk;
        disk.DriveNumber = m.DriveNumber;
        disk.Size = bytes;
        r.RaidInfo.Disks.push_back(disk);
      }
      r.DefaultBytesPerSector = r.BytesPerSector;
      r.DefaultSectorsCount = r.SectorsCount;
      if (r.BytesPerSector > 0 && r.SectorsCount > 0 && !r.RaidInfo.Disks.empty()) {
        // The composite keeps its members' size, not that of the file
        // system a lone member may start with.
        const int32_t bps = r.BytesPerSector;
        const int64_t sectors = r.SectorsCount;
        ADrives.GetInfo(&r, true, false);
        r.BytesPerSector = bps;
        r.SectorsCount = sectors;
        TDrives::SetDefaultInfo(r);
        const int32_t n = ADrives.Add(r, CanAddToTreeView);
        TPhysicalDrive disk;
        if (n >= 0 && PartitionsInfo && PartitionsInfo->GetPhysicalDrive(ADrives.Get(n), disk)) {
          const int32_t before = ADrives.Count();
          // The composite is handed in as the parent, so each volume reads
          // through the members while its file system is recognised.
          TDriveInfo parent = *ADrives.Get(n);
          ADrives.FillDriveByMBR(disk, parent.DriveTypes, CanAddToTreeView, &parent);
          for (int32_t v = before; v < ADrives.Count(); ++v) {
            const PDriveInfo vd = ADrives.Get(v);
            vd->DriveTypes.Include(dtXRaid);
            vd->RaidInfo = parent.RaidInfo;
            ADrives.Get(n)->Volumes.push_back(v);
          }
        }
      }
    }
  } catch (const std::exception& e) {
    // Memory ran out on the members' tables or the composite's volumes: the
    // set, or some of its volumes, is missing, and each member says so.
    std::vector<int32_t> numbers;
    for (const TXRaidDisk& m : members) numbers.push_back(m.DriveNumber);
    TRaid::NoteStopped(&ADrives, numbers, "the XRaid set of this disk was not read whole", e);
  }
  FRegistry = saved;
}

int TXRaid::ReadSectors(PDriveInfo info, int64_t S, int64_t N, void* buffer) {
  TDrives* reg = Registry();
  if (!info || !buffer || N <= 0 || S < 0 || !reg || !General) return 0;
  const int64_t Bc = reg->GetBytesPerSector(info);
  if (Bc <= 0 || N > MAX_READ_BYTES / Bc || S > INT64_MAX / 2 / Bc) return 0;
  const int64_t total = N * Bc;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, static_cast<size_t>(total));
  try {
    // Bytes no member may leave out: one that is missing or unreadable
    // makes them zeros, as the XOR of the rest would be wrong data.
    std::vector<uint8_t> dead;
    auto kill = [&](int64_t from, int64_t count) {
      if (dead.empty()) dead.assign(static_cast<size_t>(total), 0);
      from = std::clamp<int64_t>(from, 0, total);
      count = std::clamp<int64_t>(count, 0, total - from);
      std::memset(dead.data() + from, 1, static_cast<size_t>(count));
    };
    const int64_t p = S * Bc;
    std::vector<uint8_t> M;
    for (const TRaidDisk& disk : info->RaidInfo.Disks) {
      const PDriveInfo m = reg->Get(disk.DriveNumber);
      if (!m || reg->IsXRaid(disk.DriveNumber) || m == info) {
        kill(0, total);
        continue;
      }
      const int64_t Bm = reg->GetBytesPerSector(m);
      if (Bm <= 0) {
        kill(0, total);
        continue;
      }
      const int64_t first = p / Bm, r = p % Bm;
      const int64_t k = (r + total + Bm - 1) / Bm;
      if (!SetByteArrayLength(M, k * Bm) || first > INT64_MAX - m->FirstSector) {
        kill(0, total);
        continue;
      }
      const int got = General->ReadSectors(m, m->FirstSector + first, k, M.data(), true);
      if (got < k * Bm) {
        // Some sector failed: ask for each alone to learn which bytes are lost.
        for (int64_t s = 0; s < k; ++s) {
          if (General->ReadSectors(m, m->FirstSector + first + s, 1, M.data() + s * Bm, true) >= Bm) continue;
          std::memset(M.data() + s * Bm, 0, static_cast<size_t>(Bm));
          kill(s * Bm - r, Bm);
        }
      }
      for (int64_t i = 0; i < total; ++i) out[i] ^= M[static_cast<size_t>(r + i)];
    }
    if (!dead.empty())
      for (int64_t i = 0; i < total; ++i)
        if (dead[static_cast<size_t>(i)]) out[i] = 0;
    return static_cast<int>(total);
  } catch (const std::exception&) {
    // The buffers of the members did not fit: a failed read, all zeros.
    std::memset(out, 0, static_cast<size_t>(total));
    return 0;
  }
}
