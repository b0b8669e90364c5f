// The HP Smart Array reader: disk records give the slots of the disks
// present, the logical-drive walk gives the arrays by slot.
#include "raid/hp_raid.h"

#include <algorithm>

#include "engine/e_uDrives.h"
#include "raid/controller_disks.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"

namespace hp {

// The signature check needs bytes 8 to 15, so a buffer that passes it also holds the slot byte at
// 0. On false the caller's slot is left as it was.
bool DecodeDiskRecord(TBytesView s, int32_t& slot) {
  if (!s.Contains(kDiskSignature, 8) || BytesToInt(s, boLittleEndian, kDiskSignature, 8) != kSignature) return false;
  slot = static_cast<int32_t>(BytesToInt(s, boLittleEndian, kDiskSlot, 1));
  return true;
}

// Entries advance 4 sectors plus 32 bytes, and the bytes carry over into whole sectors. With B =
// 512, entry 15 is at sector 60, byte 480, and entry 16 at sector 65, byte 0; with B = 4096, entry
// 16 is at sector 64, byte 512.
void EntryPlace(int64_t i, int32_t B, int64_t& sector, int64_t& byte) {
  sector = kEntrySectors * i + (kEntryStep * i) / B;
  byte = (kEntryStep * i) % B;
}

bool DecodeEntry(TBytesView b, int64_t e, TRaid& r) {
  // The member size is the field that lies furthest into an entry, so this one check covers every
  // read below, the slot list included.
  if (!b.Contains(e, kLdMemberSize + 8)) return false;
  r = TRaid();
  r.ID = static_cast<int64_t>(BytesToInt(b, boLittleEndian, e + kLdId, 8));
  int64_t D = static_cast<int64_t>(BytesToInt(b, boLittleEndian, e + kLdMembers, 1));
  if (r.ID == 0 || D == 0) return false;
  // Capped before the group size is worked out and the slots are read, so both use the same member
  // count.
  D = std::min<int64_t>(D, kMaxMembers);
  r.OndiskRaidType = static_cast<int32_t>(BytesToInt(b, boLittleEndian, e + kLdLevel, 1));
  int64_t G = static_cast<int64_t>(BytesToInt(b, boLittleEndian, e + kLdParityGroups, 1));
  switch (r.OndiskRaidType) {
    case 0:
      r.RaidType = rt0;
      break;
    case 2:
      if (D >= 4) {
        // Four or more members make two mirrored halves whatever group count is on disk: 6 members
        // give 3 disks per group.
        r.RaidType = rt01;
        G = 2;
      } else {
        r.RaidType = rt1;
      }
      break;
    case 3:
      r.RaidType = G > 1 ? rt50 : rt5;
      break;
    case 5:
      r.RaidType = G > 1 ? rt60 : rt6;
      break;
    default:
      r.RaidType = rtAuto;
      break;
  }
  // RAID 50 over 6 members in 2 parity groups gives 3. A group count of 0, or one above the member
  // count, makes all members one group and avoids a division by zero.
  r.DisksInGroup = static_cast<int32_t>(G >= 1 && G <= D ? D / G : D);
  // Each listed code counts units of 128 KiB, so 4 gives 524288 bytes; any other code, 0 included,
  // gives 64 KiB.
  switch (BytesToInt(b, boLittleEndian, e + kLdStripeCode, 1)) {
    case 1: r.BlockSize = 131072; break;
    case 2: r.BlockSize = 262144; break;
    case 4: r.BlockSize = 524288; break;
    case 8: r.BlockSize = 1048576; break;
    default: r.BlockSize = 65536; break;
  }
  r.RaidSize = std::max<int64_t>(0, static_cast<int64_t>(BytesToInt(b, boBigEndian, e + kLdSize, 8)));
  r.DiskSize = std::max<int64_t>(0, static_cast<int64_t>(BytesToInt(b, boBigEndian, e + kLdMemberSize, 8)));
  for (int64_t k = 0; k < D; ++k)
    r.Disks.push_back(static_cast<int32_t>(BytesToInt(b, boLittleEndian, e + kLdSlots + k, 1)));
  return true;
}

}  // namespace hp

// Works in three passes: collect the slot of each disk, walk the logical-drive entries of the
// disks that had one, then turn slots into drive numbers. Slots can be resolved only after all
// disks were seen, since an array names members that may come later in the list.
bool TRaidAutodetect::ReadHP(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  TDrives* drives = Registry();
  if (!drives) return false;
  std::vector<hp::TDisk> disks;
  std::vector<ctlraid::TMemberDisk> found;
  std::vector<hp::TRaid> raids;
  std::vector<uint8_t> buf;
  for (const ctlraid::TMemberDisk& disk : ctlraid::MemberDisks(*drives, ADriveNumber)) {
    ExamineDisk(disk.Number, "HP", [&] {
      // The disk records are the drive's own: read without composite
      // dispatch.
      for (int64_t back : hp::kDiskRecord) {
        int32_t slot = 0;
        if (disk.Sectors - back < 0 || !ctlraid::ReadDisk(disk, disk.Sectors - back, 1, buf, false) ||
            !hp::DecodeDiskRecord(buf, slot))
          continue;
        // Both lists grow together: index k must mean the same disk in each, because the slot
        // lookup below finds it in one and takes its geometry from the other.
        disks.push_back({disk.Number, slot});
        found.push_back(disk);
        break;
      }
    });
  }
  for (const ctlraid::TMemberDisk& disk : found) {
    ExamineDisk(disk.Number, "HP", [&] {
      for (int64_t back : hp::kDriveRecords) {
        if (disk.Sectors - back < 0) continue;
        bool took = false;
        for (int64_t i = 0; i < hp::kEntries; ++i) {
          int64_t sector = 0, e = 0;
          hp::EntryPlace(i, disk.BytesPerSector, sector, e);
          const int64_t at = disk.Sectors - back + sector;
          hp::TRaid r;
          if (!ctlraid::ReadDisk(disk, at, hp::kEntrySectors, buf) || !hp::DecodeEntry(buf, e, r)) break;
          // Set for an already known logical drive too, so that a disk with a readable first place
          // is not walked again at the second.
          took = true;
          // Every member lists every logical drive: keep the first, walk on.
          if (std::none_of(raids.begin(), raids.end(), [&](const hp::TRaid& x) { return x.ID == r.ID; }))
            raids.push_back(std::move(r));
        }
        if (took) break;
      }
    });
  }
  for (const hp::TRaid& r : raids) {
    TRaidInfo x;
    TRaid::ClearInfo(x);
    x.Manufacturer = rmHP;
    x.RaidType = r.RaidType;
    x.BlockOrder = rboHP;
    x.BlockSize = r.BlockSize;
    x.DisksInGroup = r.DisksInGroup;
    // The array size counts 512-byte units whatever sector size the members have.
    x.Size = MulClamp(r.RaidSize, 512);
    if (TRaid::HasRotateParity(x.RaidType)) x.RotateParity = 16;
    for (int32_t slot : r.Disks) {
      TRaidDisk d;
      // A slot no disk claimed stays in the list as -1, which keeps the later members at their
      // positions. Its sector size is unknown, so 512 is used.
      d.DriveNumber = -1;
      d.Size = MulClamp(r.DiskSize, 512);
      for (size_t k = 0; k < disks.size(); ++k) {
        if (disks[k].PosInSlot != slot) continue;
        d.DriveNumber = disks[k].DiskNumber;
        const int32_t B = found[k].BytesPerSector;
        // The member size counts the disk's own sectors: 1000 on a 4096-byte disk is 4096000
        // bytes. Where the record gives none, the whole disk counts.
        d.Size = r.DiskSize > 0 ? MulClamp(r.DiskSize, B) : MulClamp(found[k].Sectors, B);
        break;
      }
      x.Disks.push_back(d);
    }
    x.BytesPerSector = TRaid::GetMaximumBytesPerSector(x);
    x.Status = TRaid::GetStatus(x);
    KeepFound(ARaids, x, "HP", boLittleEndian, std::to_string(r.OndiskRaidType));
  }
  // True once a disk record was found, even if no logical drive could be decoded.
  return !disks.empty();
}
