// The older Adaptec and the Dawicontrol readers: both find one small record
// near the end of each member disk, gather members and arrays over all the
// disks examined, then describe every array in the order it was read.
#include "raid/adaptec_raid.h"

#include <algorithm>

#include "engine/e_uDrives.h"
#include "raid/e_uRaid.h"
#include "raid/member_read.h"
#include "raid/uRaidAutodetect.h"

namespace {

int64_t Bytes(uint64_t sectors, int64_t bps) {
  if (bps <= 0 || sectors > static_cast<uint64_t>(INT64_MAX / bps)) return 0;
  return static_cast<int64_t>(sectors) * bps;
}

}  // namespace

namespace adaptec {

bool DecodeAnchor(TBytesView s, TAnchor& out) {
  out = TAnchor();
  if (!s.Contains(kAnchorDiskId, 4) || s.BE32(0) != kAnchorMagic) return false;
  if (s.Contains(kAnchorRaidTable, 4)) out.RaidTable = s.BE32(kAnchorRaidTable);
  out.RecordSector = s.BE64(kAnchorRecordSector);
  out.DiskId = s.BE32(kAnchorDiskId);
  return true;
}

bool DecodeArray(TBytesView r, int32_t bps, TArray& out) {
  out = TArray();
  if (!r.Contains(kRecordName, kRecordNameBytes) || r.BE32(0) != kRecordMagic) return false;
  out.Id = r.BE32(kRecordId);
  out.OndiskRaidType = r.U8(kRecordLevel);
  out.RaidType = out.OndiskRaidType == 0 ? rt0 : out.OndiskRaidType == 1 ? rt1 : rtAuto;
  out.Size = Bytes(r.BE64(kRecordSize), bps);
  out.BlockSize = static_cast<int32_t>(std::min<int64_t>(Bytes(r.BE16(kRecordStripe), bps), INT32_MAX));
  out.Name = BytesToString(TTextEncoding::Latin1, r, static_cast<int32_t>(kRecordName),
                           static_cast<int32_t>(kRecordNameBytes));
  for (int32_t k = 0; k < kMaxMembers; ++k) {
    const int64_t at = kMembers + kMemberBytes * k;
    if (!r.Contains(at + kMemberSize, 8)) break;
    TMember m;
    m.Id = r.BE32(at + kMemberId);
    const uint64_t size = r.BE64(at + kMemberSize);
    if (m.Id == 0 || size == 0) break;
    m.Size = Bytes(size, bps);
    out.Members.push_back(m);
  }
  return true;
}

}  // namespace adaptec

namespace dawicontrol {

bool Decode(TBytesView s, TRecord& out) {
  out = TRecord();
  if (!s.Contains(kLevel, 1) || s.LE64(kMagicAt) != kMagic) return false;
  out.Id = s.LE32(kId);
  out.OndiskRaidType = s.U8(kLevel);
  out.BlockSize = s.LE16(kStripe) * 512;
  const bool wide = s.U8(kDisksInGroup) == 255;
  out.DisksInGroup = wide ? s.U8(kDisksInGroupWide) : s.U8(kDisksInGroup);
  out.Size = Bytes(s.LE64(kSize), 512);
  const int64_t n = out.DisksInGroup;
  auto per = [&](int64_t members) { return members > 0 ? out.Size / members : 0; };
  switch (out.OndiskRaidType) {
    case 0:
      out.RaidType = rt0;
      out.MemberSize = per(n);
      break;
    case 1:
      if (out.BlockSize == 0) {
        out.RaidType = rtJbod;
        out.MemberSize = out.Size;
        out.Size = 0;
      } else {
        out.RaidType = rt5;
        out.BlockOrder = rboRightAsynchronous;
        out.MemberSize = per(n - 1);
      }
      break;
    case 2:
      if (wide) {
        // A mirror member holds the whole array; the record names no other
        // size for it.
        out.RaidType = rt1;
        out.MemberSize = out.Size;
      } else {
        out.RaidType = rt01;
        out.GroupCount = 2;
        out.MemberSize = per(n);
      }
      break;
    default:
      out.MemberSize = out.Size;
      break;
  }
  out.IsMember = s.U8(kState) != kStateNotMember;
  out.PosInGroup = s.U8(kPosInGroup);
  const uint8_t group = s.U8(kGroupNumber);
  out.GroupNumber = group == 255 ? 0 : group;
  return true;
}

}  // namespace dawicontrol

namespace {

// The older Adaptec reader looks at disks: physical drives, and drives
// without a parent disk (images, virtual disks) that are no RAID of ours.
bool AdmitAdaptec(const TDrives& drives, int32_t n) {
  PDriveInfo d = drives.Get(n);
  if (!d || TDrives::IsRaid(d)) return false;
  return TDrives::IsPhysical(d) || drives.GetParentPhysicalDrives(n).empty();
}

}  // namespace

bool TRaidAutodetect::ReadAdaptecOld(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  TDrives* drives = Registry();
  if (!drives) return false;
  struct Drive {
    int32_t DriveNumber;
    uint32_t Id;
  };
  std::vector<Drive> seen;
  std::vector<adaptec::TArray> arrays;
  std::vector<uint8_t> buf;
  auto examine = [&](int32_t n) {
    ExamineDisk(n, "Adaptec", [&] {
      PDriveInfo d = drives->Get(n);
      const int32_t B = memberread::BytesPerSector(drives, d);
      const int64_t sectors = memberread::DiskSectors(d, B);
      adaptec::TAnchor anchor;
      if (sectors <= 0 || !memberread::Read(d, sectors - 1, 1, B, buf) || !adaptec::DecodeAnchor(buf, anchor))
        return;
      if (std::none_of(seen.begin(), seen.end(), [&](const Drive& x) { return x.Id == anchor.DiskId; }))
        seen.push_back({n, anchor.DiskId});
      // The anchor's pointers come from disk: only places on this disk are
      // read, the table pointer first.
      adaptec::TArray a;
      bool found = false;
      const uint64_t places[] = {anchor.RaidTable, anchor.RecordSector};
      for (int i = 0; i < 2 && !found; ++i) {
        const uint64_t at = places[i];
        if (at == 0 || at >= static_cast<uint64_t>(sectors) || (i == 1 && at == places[0])) continue;
        if (memberread::Read(d, static_cast<int64_t>(at), adaptec::kRecordSectors, B, buf, false) &&
            adaptec::DecodeArray(buf, B, a))
          found = true;
      }
      if (!found) return;
      if (std::none_of(arrays.begin(), arrays.end(), [&](const adaptec::TArray& x) { return x.Id == a.Id; }))
        arrays.push_back(std::move(a));
    });
  };
  if (ADriveNumber >= 0) {
    if (AdmitAdaptec(*drives, ADriveNumber)) examine(ADriveNumber);
  } else {
    for (int32_t n = 0; n < drives->Count(); ++n)
      if (AdmitAdaptec(*drives, n)) examine(n);
  }
  const size_t before = ARaids.size();
  for (const adaptec::TArray& a : arrays) {
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.Manufacturer = rmAdaptec;
    info.RaidType = a.RaidType;
    info.BlockSize = a.BlockSize;
    info.DisksInGroup = static_cast<int32_t>(a.Members.size());
    info.Name = a.Name;
    info.Size = a.Size;
    for (const adaptec::TMember& m : a.Members) {
      TRaidDisk disk;
      for (const Drive& x : seen)
        if (x.Id == m.Id) {
          disk.DriveNumber = x.DriveNumber;
          break;
        }
      disk.Size = m.Size;
      info.Disks.push_back(disk);
    }
    info.Status = TRaid::GetStatus(info);
    KeepFound(ARaids, info, "AdaptecOld", boBigEndian, std::to_string(a.OndiskRaidType));
  }
  return ARaids.size() > before;
}

bool TRaidAutodetect::ReadDawicontrol(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  TDrives* drives = Registry();
  if (!drives) return false;
  struct Disk {
    int32_t DriveNumber;
    dawicontrol::TRecord Record;
  };
  std::vector<Disk> disks;
  std::vector<dawicontrol::TRecord> arrays;
  std::vector<uint8_t> buf;
  auto examine = [&](int32_t n) {
    ExamineDisk(n, "Dawicontrol", [&] {
      PDriveInfo d = drives->Get(n);
      const int32_t B = memberread::BytesPerSector(drives, d);
      const int64_t sectors = memberread::DiskSectors(d, B);
      dawicontrol::TRecord r;
      bool found = false;
      for (int64_t back : dawicontrol::kPlaces) {
        if (sectors - back < 0) break;
        if (memberread::Read(d, sectors - back, 1, B, buf) && dawicontrol::Decode(buf, r)) {
          found = true;
          break;
        }
      }
      if (!found) return;
      if (std::none_of(arrays.begin(), arrays.end(), [&](const dawicontrol::TRecord& x) { return x.Id == r.Id; }))
        arrays.push_back(r);
      if (r.IsMember) disks.push_back({n, r});
    });
  };
  if (ADriveNumber >= 0) {
    if (drives->Get(ADriveNumber)) examine(ADriveNumber);
  } else {
    for (int32_t n = 0; n < drives->Count(); ++n)
      if (drives->IsPhysical(n) || drives->GetParentPhysicalDrives(n).empty()) examine(n);
  }
  for (const dawicontrol::TRecord& a : arrays) {
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.Manufacturer = rmDawicontrol;
    info.RaidType = a.RaidType;
    info.BlockOrder = a.BlockOrder;
    info.BlockSize = a.BlockSize;
    info.DisksInGroup = a.DisksInGroup;
    const bool nested = a.RaidType == rt01 || a.RaidType == rt10 || a.RaidType == rt50 || a.RaidType == rt60;
    const int64_t positions = int64_t{a.GroupCount} * a.DisksInGroup;
    for (int64_t p = 0; p < positions; ++p) {
      TRaidDisk disk;
      for (const Disk& x : disks) {
        if (x.Record.Id != a.Id) continue;
        const int64_t at = nested ? x.Record.PosInGroup + int64_t{a.DisksInGroup} * x.Record.GroupNumber
                                  : x.Record.PosInGroup;
        if (at != p) continue;
        disk.DriveNumber = x.DriveNumber;
        disk.Size = x.Record.MemberSize;
        break;
      }
      info.Disks.push_back(disk);
    }
    info.Size = a.Size > 0 ? a.Size : TRaid::GetSize(info);
    info.Status = TRaid::GetStatus(info);
    KeepFound(ARaids, info, "Dawicontrol", boLittleEndian, std::to_string(a.OndiskRaidType));
  }
  return !arrays.empty();
}
