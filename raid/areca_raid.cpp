// The Areca reader: gathers the sets by their member records, takes the
// volume records from the first member seen of each set, and describes
// every volume as an array over the set's members.
#include "raid/areca_raid.h"

#include <algorithm>
#include <cstring>

#include "engine/e_uDrives.h"
#include "raid/e_uRaid.h"
#include "raid/member_read.h"
#include "raid/uRaidAutodetect.h"

namespace areca {

namespace {

// Only the disk's byte is folded to lower case, so the signature passed in must itself be lower
// case: "$RaidSD$" on disk matches "$raidsd$". A view too short for the signature counts as no
// match.
bool HasMagic(TBytesView b, int64_t at, const char* magic) {
  const int64_t n = static_cast<int64_t>(std::strlen(magic));
  if (!b.Contains(at, n)) return false;
  for (int64_t i = 0; i < n; ++i) {
    char c = static_cast<char>(b.Data[at + i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != magic[i]) return false;
  }
  return true;
}

}  // namespace

bool DecodeMember(TBytesView head, TMember& out) {
  out = TMember();
  // Later offsets count from the record, not from the disk: the view starts at byte 512 and spans
  // 104 + 16 = 120 bytes, ending with the name.
  const TBytesView m = head.Sub(kMember, kSetName + kNameBytes);
  if (!HasMagic(m, 0, kMemberMagic)) return false;
  out.TotalDisks = m.LE16(kTotalDisks);
  out.Id = m.LE16(kSetId);
  out.Pos = m.LE16(kPos);
  out.Name = BytesToString(TTextEncoding::Latin1, m, static_cast<int32_t>(kSetName), static_cast<int32_t>(kNameBytes));
  // The fields are filled before this test, so on false out may hold values that must not be used.
  // A count of 0 or above 256 rejects the record.
  return out.TotalDisks > 0 && out.TotalDisks <= kMaxDisks;
}

// Walks up to 65536 / 128 = 512 slots and never decodes a partial one at the end of a short area.
// A slot without the signature is skipped rather than ending the walk, so volumes after a gap are
// still found.
std::vector<TVolume> DecodeVolumes(TBytesView area) {
  std::vector<TVolume> out;
  for (int64_t at = 0; at + kVolumeBytes <= std::min<int64_t>(static_cast<int64_t>(area.Size), kVolumesBytes);
       at += kVolumeBytes) {
    const TBytesView r = area.Sub(at, kVolumeBytes);
    if (!HasMagic(r, 0, kVolumeMagic)) continue;
    TVolume v;
    // Widened before multiplying: a 32-bit sector count times 512 can exceed 32 bits.
    v.Size = int64_t{r.LE32(kVolumeSize)} * 512;
    // A stated start of 1 gives 262144 + 266240 = 528384 bytes; a start of 0 still gives 266240.
    v.DiskOffset = int64_t{r.LE32(kVolumeStart)} * kStartUnit + kStartBias;
    v.BlockSize = r.LE16(kVolumeStripe) * 512;
    v.OndiskRaidType = r.U8(kVolumeLevel);
    v.Name = BytesToString(TTextEncoding::Latin1, r, static_cast<int32_t>(kVolumeName), 16);
    out.push_back(v);
  }
  return out;
}

void MapLevel(int32_t code, int32_t totalDisks, TRaidType& type, TRaidBlockOrder& order) {
  // This default stands for level 0, for a mirror of at most two disks and for unknown codes,
  // which come out as rtAuto.
  order = rboNone;
  switch (code) {
    case 0: type = rt0; break;
    case 1:
      if (totalDisks > 2) {
        type = rt1e;
        order = rboNear;
      } else {
        type = rt1;
      }
      break;
    case 2: type = rt4; order = rboRightParity; break;
    case 3: type = rt5; order = rboLeftSynchronous; break;
    case 4: type = rt6; order = rboAreca; break;
    default: type = rtAuto; break;
  }
}

}  // namespace areca

// Works in two passes: first every candidate disk is sorted into a set, then each volume of each
// set becomes one array. Volumes therefore see all members, whatever order the drives are listed
// in. The result is true only if ARaids grew.
bool TRaidAutodetect::ReadAreca(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  TDrives* drives = Registry();
  if (!drives) return false;
  struct Disk {
    int32_t DriveNumber;
    int32_t Pos;
  };
  struct Set {
    areca::TMember Member;
    std::vector<Disk> Disks;
    std::vector<areca::TVolume> Volumes;
  };
  std::vector<Set> sets;
  std::vector<uint8_t> buf;
  auto examine = [&](int32_t n) {
    ExamineDisk(n, "Areca", [&] {
      PDriveInfo d = drives->Get(n);
      const int32_t B = memberread::BytesPerSector(drives, d);
      // The record sits at byte 512: one sector of 4 KiB holds it too.
      const int64_t head = (areca::kMember + areca::kSetName + areca::kNameBytes + B - 1) / B;
      areca::TMember m;
      // The record ends at byte 632, so 512-byte sectors need two; 4 KiB sectors would need one,
      // but at least two are read.
      if (!memberread::Read(d, 0, std::max<int64_t>(2, head), B, buf) || !areca::DecodeMember(buf, m)) return;
      for (Set& s : sets) {
        if (s.Member.Id != m.Id || s.Member.Name != m.Name) continue;
        // A second disk claiming a taken place is dropped; the first one examined keeps it.
        if (std::none_of(s.Disks.begin(), s.Disks.end(), [&](const Disk& x) { return x.Pos == m.Pos; }))
          s.Disks.push_back({n, m.Pos});
        return;
      }
      // Sector 2 is counted in 512-byte units, so the area starts at byte 1024. With 4 KiB sectors
      // that gives from 0, skip 1024 and count 17; with 512-byte sectors, 2, 0 and 128.
      const int64_t from = (areca::kVolumesSector * 512) / B;
      const int64_t skip = (areca::kVolumesSector * 512) % B;
      const int64_t count = (skip + areca::kVolumesBytes + B - 1) / B;
      // This overwrites the member record in buf, which m has already been decoded from.
      if (!memberread::Read(d, from, count, B, buf)) return;
      Set s;
      s.Member = m;
      s.Volumes = areca::DecodeVolumes(TBytesView(buf).Sub(skip, areca::kVolumesBytes));
      // No set is opened without volume records, so the next disk of the same set gets to try its
      // own copy.
      if (s.Volumes.empty()) return;
      s.Disks.push_back({n, m.Pos});
      sets.push_back(std::move(s));
    });
  };
  if (ADriveNumber >= 0) {
    if (drives->Get(ADriveNumber)) examine(ADriveNumber);
  } else {
    // Physical disks, and images mounted as disks of their own.
    for (int32_t n = 0; n < drives->Count(); ++n) {
      PDriveInfo d = drives->Get(n);
      if (drives->IsPhysical(n) || (TDrives::IsMounted(d) && !d->IsSubDrive && !TDrives::IsRaid(d) &&
                                    !TDrives::IsLVM(d) && !TDrives::IsWSS(d) && !TDrives::IsXRaid(d)))
        examine(n);
    }
  }
  const size_t before = ARaids.size();
  for (const Set& s : sets) {
    std::vector<Disk> order = s.Disks;
    // The loop below moves through the disks with a single cursor and relies on ascending places.
    std::stable_sort(order.begin(), order.end(), [](const Disk& a, const Disk& b) { return a.Pos < b.Pos; });
    // Places from 0 up: the disk found there, or an absent member.
    std::vector<int32_t> places;
    size_t next = 0;
    // With four disks in the set and places 0, 1 and 3 found, the list is first, second, -1,
    // third. It always ends with TotalDisks entries, and a place at or beyond that count is left
    // out.
    for (int32_t p = 0; static_cast<int32_t>(places.size()) < s.Member.TotalDisks; ++p) {
      while (next < order.size() && order[next].Pos < p) ++next;
      if (next < order.size() && order[next].Pos == p) places.push_back(order[next++].DriveNumber);
      else places.push_back(-1);
    }
    for (const areca::TVolume& v : s.Volumes) {
      TRaidInfo info;
      TRaid::ClearInfo(info);
      info.Manufacturer = rmAreca;
      areca::MapLevel(v.OndiskRaidType, s.Member.TotalDisks, info.RaidType, info.BlockOrder);
      info.BlockSize = v.BlockSize;
      info.Name = v.Name;
      for (int32_t n : places) {
        TRaidDisk disk;
        disk.DriveNumber = n;
        disk.Offset = v.DiskOffset;
        info.Disks.push_back(disk);
      }
      info.DisksInGroup = TRaid::GetDisksInGroup(info);
      info.Size = v.Size;
      // Asked for only after the type, members, group size and volume size are set, since info is
      // passed as it stands.
      const int64_t each = TRaid::GetDiskSize(info);
      for (TRaidDisk& disk : info.Disks) {
        if (each > 0) {
          disk.Size = each;
        } else if (PDriveInfo d = drives->Get(disk.DriveNumber)) {
          const int32_t B = memberread::BytesPerSector(drives, d);
          // Without a computed size the member gets what its drive holds past the data offset,
          // never below zero.
          disk.Size = std::max<int64_t>(0, MulClamp(memberread::DiskSectors(d, B), B) - disk.Offset);
        }
      }
      info.Status = TRaid::GetStatus(info);
      KeepFound(ARaids, info, "Areca", boLittleEndian, std::to_string(v.OndiskRaidType));
    }
  }
  return ARaids.size() > before;
}
