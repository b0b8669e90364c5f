// The Linux md reader: finds 0.90 and 1.x superblocks at the start and end
// of every partition and whole disk, groups the members by set UUID and
// describes each set in role order, missing members included.
#include "raid/linux_md.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "containers/e_uLVM.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "raid/member_read.h"
#include "raid/uRaidAutodetect.h"

namespace md {

bool HasMagic(TBytesView buf, int64_t pos, TByteOrder order) {
  return buf.Contains(pos, 4) && BytesToInt(buf, order, pos, 4) == kMagic;
}

int32_t RoleOf(TBytesView sb, TByteOrder order, int64_t devNumber) {
  if (devNumber < 0 || devNumber >= k1MaxDevices || !sb.Contains(k1Roles + 2 * devNumber, 2)) return -1;
  const auto role = static_cast<uint16_t>(BytesToInt(sb, order, k1Roles + 2 * devNumber, 2));
  // Spares and faulty devices hold no position of the set.
  if (role == k1RoleSpare || role == k1RoleFaulty) return -1;
  return role;
}

std::vector<int32_t> RolesOf(TBytesView sb, const TSuperblock& s) {
  std::vector<int32_t> roles;
  const TByteOrder order = s.ByteOrder;
  if (s.MajorVersion == 0) {
    // Each descriptor names the device number it describes; a number no
    // descriptor names stays unknown.
    roles.assign(size_t(k090MaxDisks), kRoleUnknown);
    for (int64_t i = 0; i < k090MaxDisks; ++i) {
      const int64_t at = k090Disks + i * k090DiskBytes;
      if (!sb.Contains(at, k090DiskBytes)) break;
      const auto number = static_cast<uint32_t>(BytesToInt(sb, order, at, 4));
      const auto role = static_cast<int32_t>(BytesToInt(sb, order, at + k090DiskRaidDisk, 4));
      const auto state = static_cast<uint32_t>(BytesToInt(sb, order, at + k090DiskState, 4));
      if (number >= static_cast<uint32_t>(k090MaxDisks) || state == 0) continue;
      const bool serves = (state & k090StateActive) && (state & k090StateSync) &&
                          !(state & (k090StateFaulty | k090StateRemoved)) && role >= 0 && role < s.RaidDisks;
      roles[number] = serves ? role : -1;
    }
  } else {
    if (!sb.Contains(k1MaxDev, 4)) return roles;
    const int64_t n = std::min<int64_t>(BytesToInt(sb, order, k1MaxDev, 4), k1MaxDevices);
    for (int64_t i = 0; i < n && sb.Contains(k1Roles + 2 * i, 2); ++i) {
      const int32_t role = RoleOf(sb, order, i);
      roles.push_back(role < s.RaidDisks ? role : -1);
    }
  }
  return roles;
}

bool Decode(TBytesView buf, int64_t pos, TByteOrder order, TSuperblock& out) {
  out = TSuperblock();
  if (!HasMagic(buf, pos, order)) return false;
  const TBytesView sb = buf.Sub(pos, static_cast<int64_t>(buf.Size) - pos);
  auto u32 = [&](int64_t off) { return static_cast<uint32_t>(BytesToInt(sb, order, off, 4)); };
  auto u64 = [&](int64_t off) { return BytesToInt(sb, order, off, 8); };
  auto sectors = [](uint64_t v) -> int64_t {
    return v > static_cast<uint64_t>(INT64_MAX / k1Sector) ? 0 : static_cast<int64_t>(v) * k1Sector;
  };
  out.ByteOrder = order;
  out.MajorVersion = static_cast<int32_t>(u32(k090Major));
  if (out.MajorVersion == 0) {
    out.MinorVersion = static_cast<int32_t>(u32(k090Minor));
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%08x-%08x-%08x", u32(k090Uuid0), u32(k090Uuid1),
                  u32(k090Uuid1 + 4), u32(k090Uuid1 + 8));
    out.UUID = text;
    out.Level = static_cast<int32_t>(u32(k090Level));
    out.UsedSize = static_cast<int64_t>(u32(k090Size)) * 1024;
    out.RaidDisks = static_cast<int32_t>(u32(k090RaidDisks));
    out.Layout = u32(k090Layout);
    out.Chunk = u32(k090Chunk);
    out.ChunkBigEndian = static_cast<int32_t>(BytesToInt(sb, boBigEndian, k090Chunk, 4));
    // The descriptor's raid_disk is the role; its number is only the slot of
    // the descriptor table and differs after a disk was replaced.
    out.Role = static_cast<int32_t>(u32(k090ThisDisk + k090DiskRaidDisk));
    out.DevNumber = u32(k090ThisDisk);
    out.Events = u64(k090Events);
    if (out.RaidDisks > k090MaxDisks) return false;
  } else {
    out.UUID = TRaidAutodetect::FormatUUID(sb, k1Uuid, order);
    out.Name = BytesToString(TTextEncoding::Utf8, sb, static_cast<int32_t>(k1Name),
                             static_cast<int32_t>(k1NameBytes));
    out.Level = static_cast<int32_t>(u32(k1Level));
    out.Layout = u32(k1Layout);
    out.UsedSize = sectors(u64(k1Size));
    out.Chunk = u32(k1Chunk);
    out.ChunkBigEndian = static_cast<int32_t>(BytesToInt(sb, boBigEndian, k1Chunk, 4));
    out.RaidDisks = static_cast<int32_t>(u32(k1RaidDisks));
    out.DataOffset = sectors(u64(k1DataOffset));
    out.DataSize = sectors(u64(k1DataSize));
    out.DevNumber = u32(k1DevNumber);
    // The role table is indexed by the device number; it says where the
    // device serves, which stays true when a replaced disk got a new number.
    out.Role = RoleOf(sb, order, out.DevNumber);
    out.Events = u64(k1Events);
    if (out.RaidDisks > k1MaxDevices) return false;
  }
  return true;
}

}  // namespace md

namespace {

bool IsChunkValid(int64_t chunk) {
  return chunk > 0 && chunk <= (int64_t{1} << 21) && IsPowerOfTwo(chunk);
}

// md level and layout as the RAID service names them.
void MapLevel(TRaidAutodetect::TLinuxRaid& r, uint32_t layout) {
  const int32_t order = static_cast<int32_t>(layout & 0xFF);
  const uint32_t offsetByte = (layout >> 16) & 0xFF;
  r.OndiskBlockOrder = order;
  r.RaidType = rtAuto;
  r.BlockOrder = rboNone;
  switch (r.OndiskRaidType) {
    case -1: r.RaidType = rtJbod; break;
    case 0: r.RaidType = rt0; break;
    case 1: r.RaidType = rt1; break;
    case 4: r.RaidType = rt4; r.BlockOrder = rboRightParity; break;
    case 5: {
      r.RaidType = rt5;
      static const TRaidBlockOrder orders[] = {rboLeftAsynchronous, rboRightAsynchronous,
                                               rboLeftSynchronous, rboRightSynchronous};
      if (order >= 0 && order <= 3) {
        r.BlockOrder = orders[order];
      } else if (order == 4 || order == 5) {
        // Parity on the first or the last member: RAID 4 in a RAID 5 set.
        r.RaidType = rt4;
        r.BlockOrder = order == 4 ? rboLeftParity : rboRightParity;
      } else {
        r.BlockOrder = rboLeftSynchronous;
      }
      break;
    }
    case 6: {
      r.RaidType = rt6;
      static const TRaidBlockOrder low[] = {rboLeftAsynchronousP_Q, rboRightAsynchronous,
                                            rboLeftSynchronousP_Q, rboRightSynchronous};
      static const TRaidBlockOrder high[] = {rboLeftAsynchronous_QRight, rboRightAsynchronous_QRight,
                                             rboLeftSynchronous_QRight, rboRightSynchronous_QRight,
                                             rboPLeft_QRight};
      if (order >= 0 && order <= 3) r.BlockOrder = low[order];
      else if (order >= 16 && order <= 20) r.BlockOrder = high[order - 16];
      else r.BlockOrder = rboLeftSynchronousP_Q;
      break;
    }
    case 10:
      // Two near copies over four members is a stripe of mirrored pairs.
      if (r.TotalDisks == 4 && order == 2) {
        r.RaidType = rt10;
      } else {
        r.RaidType = rt1e;
        r.BlockOrder = order == 1 ? (offsetByte == 1 ? rboInterleaved : rboFar) : rboNear;
      }
      break;
    default: break;
  }
}

}  // namespace

bool TRaidAutodetect::ReadLinuxRegion(TLinuxInfo& AInfo, int32_t ADriveNumber, PDriveInfo ADrive,
                                      int64_t AStart, int64_t ACount, int32_t B, std::vector<uint8_t>& buf) {
  if (!ADrive || !General || B <= 0 || AStart < 0 || ACount <= 0) return false;
  int64_t pos = -1, readFrom = 0;
  TByteOrder order = boLittleEndian;
  // 1.1 and 1.2: the superblock at 0 or 4 KiB from the region's start.
  const int64_t k = 4096 / B + 1;
  if (k < ACount && SetByteArrayLength(buf, k * B)) {
    std::fill(buf.begin(), buf.end(), 0);
    if (General->ReadSectors(ADrive, memberread::DiskStart(ADrive) + AStart, k, buf.data()) > 0) {
      for (int64_t at : {int64_t{0}, int64_t{4096}})
        for (TByteOrder o : {boLittleEndian, boBigEndian})
          if (pos < 0 && md::HasMagic(buf, at, o)) {
            pos = at;
            order = o;
          }
    }
    readFrom = AStart;
    ApplicationProcessMessages();
  }
  // 0.90 and 1.0: the lowest superblock of the region's last 128 KiB.
  if (pos < 0) {
    const int64_t e = 131072 / B;
    if (e <= 0 || ACount <= e || !SetByteArrayLength(buf, e * B)) return false;
    std::fill(buf.begin(), buf.end(), 0);
    readFrom = AStart + ACount - e;
    if (General->ReadSectors(ADrive, memberread::DiskStart(ADrive) + readFrom, e, buf.data()) > 0) {
      for (int64_t i = 0; i < e && pos < 0; ++i)
        for (TByteOrder o : {boLittleEndian, boBigEndian})
          if (pos < 0 && md::HasMagic(buf, i * B, o)) {
            pos = i * B;
            order = o;
          }
    }
    ApplicationProcessMessages();
  }
  if (pos < 0) return false;

  md::TSuperblock sb;
  if (!md::Decode(buf, pos, order, sb)) return true;
  {
    // The whole role table (1.x: 2 bytes per device number past 256; 0.90:
    // the 4 KiB superblock): read again where the probe held less of it.
    int64_t bytes = md::k090Bytes;
    if (sb.MajorVersion != 0) {
      const TBytesView head = TBytesView(buf).Sub(pos, static_cast<int64_t>(buf.size()) - pos);
      const int64_t maxDev = head.Contains(md::k1MaxDev, 4)
                                 ? static_cast<int64_t>(BytesToInt(head, order, md::k1MaxDev, 4))
                                 : 0;
      const int64_t entries = std::min<int64_t>(std::max<int64_t>(maxDev, sb.DevNumber + 1), md::k1MaxDevices);
      bytes = md::k1Roles + 2 * std::max<int64_t>(entries, 0);
    }
    TBytesView table = TBytesView(buf).Sub(pos, static_cast<int64_t>(buf.size()) - pos);
    std::vector<uint8_t> more;
    if (!table.Contains(0, bytes)) {
      const int64_t sectors = (pos % B + bytes + B - 1) / B;
      if (SetByteArrayLength(more, sectors * B) &&
          General->ReadSectors(ADrive, memberread::DiskStart(ADrive) + readFrom + pos / B, sectors, more.data()) > 0)
        table = TBytesView(more).Sub(pos % B, bytes);
    }
    if (sb.MajorVersion != 0 && sb.Role < 0) sb.Role = md::RoleOf(table, order, sb.DevNumber);
    sb.Roles = md::RolesOf(table, sb);
  }

  // The set, as this superblock describes it; the freshest one found
  // describes it in the end.
  TLinuxRaid r;
  r.Events = sb.Events;
  r.ByteOrder = order;
  r.MajorVersion = sb.MajorVersion;
  r.OndiskRaidType = sb.Level;
  r.TotalDisks = std::max(1, sb.RaidDisks);
  r.UUID = sb.UUID;
  r.Name = sb.Name;
  MapLevel(r, sb.Layout);
  r.DisksInGroup = r.RaidType == rt10 ? r.TotalDisks / 2 : r.TotalDisks;
  r.BlockSizeBigEndian = sb.ChunkBigEndian;
  if (!IsChunkValid(sb.Chunk) && TRaid::HasBlockSizes(r.RaidType)) {
    r.BlockSize = -1;
  } else {
    const int64_t bytes = sb.MajorVersion != 0 ? sb.Chunk * md::k1Sector : sb.Chunk;
    r.BlockSize = bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
  }

  // The member.
  TLinuxDisk d;
  d.DriveNumber = ADriveNumber;
  d.RaidUUID = sb.UUID;
  d.Pos = sb.Role;
  d.DevNumber = sb.DevNumber;
  d.Events = sb.Events;
  d.Roles = sb.Roles;
  const int64_t regionBytes = MulClamp(ACount, B);
  if (sb.MajorVersion == 0) {
    d.Offset = MulClamp(AStart, B);
    d.Size = sb.UsedSize;
    if (r.RaidType == rt0 || r.RaidType == rtJbod || d.Size <= 0) {
      // Linear and striped members hold data up to their superblock, which
      // sits below the region's size rounded down to 64 KiB.
      d.Size = (regionBytes & ~(md::k090Reserved - 1)) - md::k090Reserved;
    }
  } else {
    d.Offset = MulClamp(AStart, B) + sb.DataOffset;
    d.Size = sb.UsedSize;
    if (r.RaidType == rt0 || r.RaidType == rtJbod || d.Size <= 0) d.Size = sb.DataSize;
  }
  if (d.Size < 0) d.Size = 0;
  if (r.BlockSize > 0) d.Size -= d.Size % r.BlockSize;
  r.MemberSize = d.Size;

  // A member that dropped out before the set was reshaped (another chunk
  // size, level or member count) still describes the set as it was: the
  // shape is the one of the highest update count, whichever disk came first.
  const auto known =
      std::find_if(AInfo.Raids.begin(), AInfo.Raids.end(), [&](const TLinuxRaid& x) { return x.UUID == r.UUID; });
  if (known == AInfo.Raids.end()) AInfo.Raids.push_back(r);
  else if (r.Events > known->Events) *known = r;
  // Spares and faulty devices are no members.
  if (d.Pos >= 0 && std::find(AInfo.Disks.begin(), AInfo.Disks.end(), d) == AInfo.Disks.end())
    AInfo.Disks.push_back(d);
  return true;
}

void TRaidAutodetect::BuildLinuxSet(const TLinuxInfo& AInfo, const TLinuxRaid& r, TRaidsInfo& ARaids) {
  // As md assembles: the member with the highest update count speaks for
  // the set. A member more than one update behind it (md allows one, a
  // write that reached some disks before a crash) dropped out earlier and
  // holds an older state; one the freshest superblock no longer gives its
  // role (faulty, removed, replaced) stopped serving there. Both are left
  // out, so the set is read degraded rather than mixing two states.
  const TLinuxDisk* fresh = nullptr;
  for (const TLinuxDisk& d : AInfo.Disks)
    if (d.RaidUUID == r.UUID && (!fresh || d.Events > fresh->Events)) fresh = &d;
  std::vector<std::pair<int32_t, std::string>> leftOut;
  auto name = [&](int32_t number) {
    const TDrives* drives = Registry();
    const TDriveInfo* x = drives ? drives->Get(number) : nullptr;
    return x ? (x->Drive.empty() ? x->Caption : x->Drive) : std::to_string(number);
  };
  auto serves = [&](const TLinuxDisk& d) {
    if (!fresh || &d == fresh) return true;
    if (d.Events + 1 < fresh->Events) {
      leftOut.push_back({d.DriveNumber, name(d.DriveNumber) + " (role " + std::to_string(d.Pos) + ", events " +
                                            std::to_string(d.Events) + ") is older than the set (events " +
                                            std::to_string(fresh->Events) +
                                            "): left out, the set is read without it"});
      return false;
    }
    const int32_t role = d.DevNumber >= 0 && d.DevNumber < static_cast<int64_t>(fresh->Roles.size())
                             ? fresh->Roles[size_t(d.DevNumber)]
                             : md::kRoleUnknown;
    if (role != md::kRoleUnknown && role != d.Pos) {
      leftOut.push_back({d.DriveNumber, name(d.DriveNumber) + " (role " + std::to_string(d.Pos) + ", events " +
                                            std::to_string(d.Events) + ") is marked " +
                                            (role < 0 ? "faulty or removed" : "in another role") +
                                            " by the set's newest superblocks (events " +
                                            std::to_string(fresh->Events) +
                                            "): left out, the set is read without it"});
      return false;
    }
    return true;
  };
  // Members in role order; of two still claiming one role the fresher
  // stays, then the first found, and a missing role keeps a placeholder.
  std::vector<TLinuxDisk> members(static_cast<size_t>(r.TotalDisks));
  std::vector<bool> taken(members.size(), false);
  for (const TLinuxDisk& d : AInfo.Disks) {
    // An older member is named even where its role is past the set's
    // count now (a reshape to fewer members).
    if (d.RaidUUID != r.UUID || d.Pos < 0 || !serves(d) || d.Pos >= r.TotalDisks) continue;
    if (taken[size_t(d.Pos)]) {
      const TLinuxDisk& was = members[size_t(d.Pos)];
      const bool newer = d.Events > was.Events;
      const TLinuxDisk& loser = newer ? was : d;
      leftOut.push_back({loser.DriveNumber, name(loser.DriveNumber) + " claims role " + std::to_string(d.Pos) +
                                                " as " + name((newer ? d : was).DriveNumber) +
                                                " does: left out, the set is read with the other"});
      if (!newer) continue;
    }
    members[size_t(d.Pos)] = d;
    taken[size_t(d.Pos)] = true;
  }
  TRaidInfo info;
  TRaid::ClearInfo(info);
  info.Manufacturer = rmLinux;
  info.RaidType = r.RaidType;
  info.BlockOrder = r.BlockOrder;
  info.BlockSize = r.BlockSize;
  info.DisksInGroup = r.DisksInGroup;
  info.Name = r.Name;
  for (size_t i = 0; i < members.size(); ++i) {
    TRaidDisk disk;
    disk.DriveNumber = taken[i] ? members[i].DriveNumber : -1;
    disk.Offset = taken[i] ? members[i].Offset : 0;
    // A missing member held as much as the others; the parity rebuild needs
    // its extent to know which rows it covered.
    disk.Size = taken[i] ? members[i].Size : r.MemberSize;
    info.Disks.push_back(disk);
  }
  info.LeftOut = std::move(leftOut);
  info.Status = TRaid::GetStatus(info);
  info.Size = TRaid::GetSize(info);

  // Some sets store the chunk size in the other byte order: the one that
  // shows an LVM2 volume with a file system wins.
  const int32_t e = r.BlockSizeBigEndian;
  if (e > 0 && e != info.BlockSize && LVM) {
    TDriveInfo disk = TRaid::GetRaidPhysical(info);
    if (!LVM->IsDriveLVM2(&disk)) {
      disk.RaidInfo.BlockSize = e;
      if (LVM->IsDriveLVM2(&disk)) info.BlockSize = e;
    }
  }

  KeepFound(ARaids, info, "Linux", r.ByteOrder, std::to_string(r.OndiskRaidType), r.OndiskBlockOrder,
            r.MajorVersion == 0 ? "0.90" : "1");
}

bool TRaidAutodetect::ReadLinux(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  bool result = false;
  TLinuxInfo info;
  TDrives* drives = Registry();
  if (!drives) return false;
  std::vector<uint8_t> buf;
  // One disk: its partitions in table order, then the whole disk. A table
  // that lists one place many times has it probed once.
  auto examine = [&](int32_t number, const TPhysicalDrive& disk) {
    PDriveInfo drive = drives->Get(number);
    const int32_t B = disk.BytesPerSector;
    if (!drive || B <= 0) return;
    ExamineDisk(number, "Linux", [&] {
      std::set<std::pair<uint64_t, uint64_t>> done;
      auto region = [&](uint64_t start, uint64_t count) {
        if (start > static_cast<uint64_t>(INT64_MAX) || count > static_cast<uint64_t>(INT64_MAX) ||
            !done.insert({start, count}).second)
          return;
        if (ReadLinuxRegion(info, number, drive, static_cast<int64_t>(start), static_cast<int64_t>(count), B, buf))
          result = true;
      };
      for (const TVolume& v : disk.Volumes) region(v.StartingSector, v.SectorCount);
      if (disk.DiskSize > 0) region(0, static_cast<uint64_t>(disk.DiskSize / B));
    });
  };
  if (ADriveNumber >= 0) {
    TPhysicalDrive disk;
    if (RaidMemberDiskOf(drives->Get(ADriveNumber), disk)) examine(ADriveNumber, disk);
  } else {
    // An image mounted as a volume (a mirror member or the first member of
    // a stripe starts with a file system) is a member disk all the same.
    ForEachMemberCandidate(*drives, [&](int32_t i, const TPhysicalDrive* known) {
      TPhysicalDrive disk;
      if (known) examine(i, *known);
      else if (RaidMemberDiskOf(drives->Get(i), disk)) examine(i, disk);
    });
  }
  for (const TLinuxRaid& r : info.Raids) BuildLinuxSet(info, r, ARaids);
  return result;
}
