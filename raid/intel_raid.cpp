// The Intel firmware RAID reader: one block per member disk, members found
// by serial, the copies every member carries reported as one set.
#include "raid/intel_raid.h"

#include <algorithm>
#include <cstring>

#include "engine/e_uDrives.h"
#include "raid/controller_disks.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"

namespace imsm {

// The block runs backwards on disk, so its sectors are put in reading order to let Decode use
// plain offsets. With B = 512, tail byte 2048 goes to image byte 0 and tail byte 1536 to image
// byte 512; the first and last tail sectors are not used. A short tail gives an empty image, which
// Decode rejects.
std::vector<uint8_t> ImageOf(TBytesView tail, int32_t B) {
  std::vector<uint8_t> image;
  if (B <= 0 || !tail.Contains(0, kTailSectors * B) || !SetByteArrayLength(image, kImageSectors * B)) return {};
  // Image sector k is the drive's (k + 2)-th sector from the end.
  for (int64_t k = 0; k < kImageSectors; ++k)
    std::memcpy(image.data() + k * B, tail.Data + (kTailSectors - 2 - k) * B, static_cast<size_t>(B));
  return image;
}

bool Decode(TBytesView b, int32_t B, TRaid& r) {
  // The first signature byte is left out of the comparison because a deleted set differs there; it
  // only decides the Deleted flag.
  if (B <= 0 || !b.Contains(0, kSignatureBytes) ||
      std::memcmp(b.Data + 1, kSignature + 1, kSignatureBytes - 1) != 0)
    return false;
  r = TRaid();
  r.Deleted = b.Data[0] != static_cast<uint8_t>(kSignature[0]);
  int64_t c = static_cast<int64_t>(BytesToInt(b, boLittleEndian, kDiskCount, 1));
  if (c == 0 && r.Deleted) {
    // Entries j up to the first without a size; the count the firmware
    // erased is one less than that index.
    c = 0;
    for (int64_t j = 0; j < kMaxDeletedDisks; ++j)
      if (BytesToInt(b, boLittleEndian, kFirstDisk + kDiskBytes * j + kDiskSizeLow, 4) == 0) {
        // If entries 0 to 2 have sizes and entry 3 has none, the count is 2. A gap at entry 0 or 1
        // gives -1 or 0, and no gap at all leaves 0; each of these is rejected below.
        c = j - 1;
        break;
      }
  }
  if (c <= 0) return false;
  // The volume entry follows the last disk entry directly: 2 disks put it at 216 + 96 = 312.
  const int64_t D = kFirstDisk + kDiskBytes * c;
  // A count that puts entries past the block describes nothing readable.
  if (!b.Contains(D, kVolMembers + 1)) return false;
  for (int64_t j = 0; j < c; ++j) {
    const int64_t e = kFirstDisk + kDiskBytes * j;
    TDisk d;
    d.Serial = BytesToString(TTextEncoding::Latin1, b, static_cast<int32_t>(e + kDiskSerial), kDiskSerialBytes);
    d.PosInSlot = static_cast<int32_t>(BytesToInt(b, boLittleEndian, e + kDiskPosition, 1));
    r.Disks.push_back(d);
  }
  r.OndiskRaidType = static_cast<int32_t>(BytesToInt(b, boLittleEndian, D + kVolLevel, 1));
  r.Name = BytesToString(TTextEncoding::Latin1, b, static_cast<int32_t>(D + kVolName), kVolNameBytes);
  const int64_t size = static_cast<int64_t>(BytesToInt(b, boLittleEndian, D + kVolSize, 8));
  r.RaidSize = size < 0 ? 0 : MulClamp(size, B);
  const int64_t stripe = static_cast<int64_t>(BytesToInt(b, boLittleEndian, D + kVolStripe, 2));
  const int64_t m = static_cast<int64_t>(BytesToInt(b, boLittleEndian, D + kVolMembers, 1));
  // The volume's own member count, which can differ from the number of disk entries; ReadIntel
  // must not index Disks by it unchecked.
  r.Members = static_cast<int32_t>(m);
  r.DisksInGroup = r.Members;
  switch (r.OndiskRaidType) {
    case 0:
      r.RaidType = rt0;
      break;
    case 1:
      if (m >= 4) {
        // Level 1 stands for both forms: with 4 members the set is RAID 10 with 2 disks per group,
        // with fewer a plain mirror.
        r.RaidType = rt10;
        r.DisksInGroup = static_cast<int32_t>(m / 2);
      } else {
        r.RaidType = rt1;
      }
      break;
    case 5:
      r.RaidType = rt5;
      r.BlockOrder = rboLeftAsynchronous;
      break;
    default:
      break;
  }
  // The stripe counts sectors, so 128 of 512 bytes make 65536. A bad value becomes -1 only for
  // types that use block sizes. The leading :: is needed because TRaid alone names this
  // namespace's struct here.
  if ((stripe <= 0 || !IsPowerOfTwo(stripe) || stripe > (1 << 21)) && ::TRaid::HasBlockSizes(r.RaidType))
    r.BlockSize = -1;
  else
    r.BlockSize = MulClamp(stripe, B) > INT32_MAX ? -1 : static_cast<int32_t>(stripe * B);
  int64_t s = 0;
  // Derives a member's share from the array size: a RAID 5 of 4 members and 3000000 bytes gives
  // 1000000 each, a RAID 10 of 4 half the array size. The guards avoid dividing by zero, and an
  // unknown level gives 0.
  switch (r.RaidType) {
    case rt0: s = m > 0 ? r.RaidSize / m : 0; break;
    case rt1: s = r.RaidSize; break;
    case rt5: s = m > 1 ? r.RaidSize / (m - 1) : 0; break;
    case rt10: s = m / 2 > 0 ? r.RaidSize / (m / 2) : 0; break;
    default: s = 0; break;
  }
  r.MemberSize = s < 0 ? 0 : s;
  return true;
}

}  // namespace imsm

// Decodes the block of each disk into a set, drops repeated copies, then reports what is left.
// Unlike ReadHP, it returns true only if the list of arrays grew.
bool TRaidAutodetect::ReadIntel(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  TDrives* drives = Registry();
  if (!drives) return false;
  struct TSet {
    imsm::TRaid raid;
    TRaidDisks members;
  };
  std::vector<TSet> sets;
  // The first drive of the registry with the serial; a deleted set's serial
  // may have lost its tail, so then the first 8 characters decide.
  auto bySerial = [&](const std::string& serial, bool deleted) {
    // Without this, an entry lacking a serial would match the first drive that has none either.
    if (serial.empty()) return -1;
    for (int32_t i = 0; i < drives->Count(); ++i)
      if (drives->Get(i)->Serial == serial) return i;
    // Runs only after the exact search failed on every drive, so a full match wins over a shared
    // 8-character prefix.
    if (deleted)
      for (int32_t i = 0; i < drives->Count(); ++i)
        if (drives->Get(i)->Serial.compare(0, 8, serial, 0, 8) == 0 && !drives->Get(i)->Serial.empty()) return i;
    return -1;
  };
  std::vector<uint8_t> tail;
  for (const ctlraid::TMemberDisk& disk : ctlraid::MemberDisks(*drives, ADriveNumber)) {
    ExamineDisk(disk.Number, "Intel", [&] {
      // Returning leaves only this disk's examination; the loop goes on with the next.
      if (disk.Sectors < imsm::kTailSectors ||
          !ctlraid::ReadDisk(disk, disk.Sectors - imsm::kTailSectors, imsm::kTailSectors, tail))
        return;
      TSet set;
      if (!imsm::Decode(imsm::ImageOf(tail, disk.BytesPerSector), disk.BytesPerSector, set.raid)) return;
      const imsm::TRaid& r = set.raid;
      for (int32_t i = 0; i < r.Members; ++i) {
        TRaidDisk d;
        d.Size = r.MemberSize;
        // With 3 members but 2 disk entries, the third becomes -1, as does a serial no drive has.
        // The position is kept either way, since member order is part of the set.
        d.DriveNumber = static_cast<size_t>(i) < r.Disks.size() ? bySerial(r.Disks[size_t(i)].Serial, r.Deleted) : -1;
        set.members.push_back(d);
      }
      // Every member carries the same block: one set however often seen.
      auto same = [&](const TSet& x) {
        if (x.raid.RaidType != r.RaidType || x.raid.BlockSize != r.BlockSize || x.raid.RaidSize != r.RaidSize)
          return false;
        // An empty name matches any other, so a copy without its name still joins its set.
        if (!x.raid.Name.empty() && !r.Name.empty() && x.raid.Name.size() != r.Name.size()) return false;
        if (x.members.size() != set.members.size()) return false;
        for (size_t i = 0; i < x.members.size(); ++i)
          if (x.members[i].DriveNumber != set.members[i].DriveNumber) return false;
        return true;
      };
      auto it = std::find_if(sets.rbegin(), sets.rend(), same);
      if (it != sets.rend()) {
        // The first copy seen is kept, and a later one only supplies the name it lacked.
        if (it->raid.Name.empty()) it->raid.Name = r.Name;
        return;
      }
      // r refers into set, so it must not be used after this move.
      sets.push_back(std::move(set));
    });
  }
  // The list may already hold arrays, so the result compares against its size here.
  const size_t before = ARaids.size();
  for (const TSet& s : sets) {
    TRaidInfo x;
    TRaid::ClearInfo(x);
    x.Manufacturer = rmIntel;
    x.RaidType = s.raid.RaidType;
    x.BlockOrder = s.raid.BlockOrder;
    x.BlockSize = s.raid.BlockSize;
    x.DisksInGroup = s.raid.DisksInGroup;
    x.Name = s.raid.Name;
    x.Size = s.raid.RaidSize;
    x.Disks = s.members;
    x.BytesPerSector = TRaid::GetMaximumBytesPerSector(x);
    x.Status = TRaid::GetStatus(x);
    KeepFound(ARaids, x, "Intel", boLittleEndian, std::to_string(s.raid.OndiskRaidType));
  }
  return ARaids.size() > before;
}
