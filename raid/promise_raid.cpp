// The Promise and 3Ware readers.
#include "raid/promise_raid.h"

#include <algorithm>
#include <cstring>

#include "engine/e_uDrives.h"
#include "raid/controller_disks.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"

namespace promise {

bool Decode(TBytesView b, TBlock& out) {
  if (!b.Contains(0, kName + kNameBytes) || std::memcmp(b.Data, kSignature, kSignatureBytes) != 0) return false;
  out = TBlock();
  out.Pos = static_cast<int32_t>(BytesToInt(b, boLittleEndian, kPosition, 1));
  out.Shift = static_cast<int32_t>(BytesToInt(b, boLittleEndian, kStripeShift, 1));
  out.Level = static_cast<int32_t>(BytesToInt(b, boLittleEndian, kLevel, 1));
  out.TotalDisks = static_cast<int32_t>(BytesToInt(b, boLittleEndian, kTotalDisks, 1));
  out.DisksInGroup = static_cast<int32_t>(BytesToInt(b, boLittleEndian, kDisksInGroup, 1));
  out.Name = TrimBlanks(BytesToString(TTextEncoding::Latin1, b, static_cast<int32_t>(kName), kNameBytes));
  return true;
}

bool LevelOf(const TBlock& b, TRaidType& type, TRaidBlockOrder& order) {
  order = rboNone;
  switch (b.Level) {
    case 0: type = rt0; return true;
    case 1: type = b.TotalDisks >= 4 ? rt01 : rt1; return true;
    case 4:
      type = rt5;
      order = rboLeftAsynchronous;
      return true;
    default: return false;
  }
}

}  // namespace promise

namespace threeware {

bool HasSignature(TBytesView b) {
  return b.Contains(kSignatureAt, 8) && std::memcmp(b.Data + kSignatureAt, kSignature, 8) == 0;
}

bool Decode(TBytesView b, TBlock& out) {
  if (!HasSignature(b)) return false;
  out = TBlock();
  out.Slot = static_cast<int32_t>(BytesToInt(b, boLittleEndian, kSlot, 1));
  out.UnitId = static_cast<uint32_t>(BytesToInt(b, boLittleEndian, kUnit + kUnitId, 4));
  const int64_t unit = static_cast<int64_t>(BytesToInt(b, boLittleEndian, kUnit + kUnitNumber, 1));
  out.DisksInGroup = static_cast<int32_t>(BytesToInt(b, boLittleEndian, kUnit + kDisksInGroup, 1));
  out.Level = static_cast<int32_t>(BytesToInt(b, boLittleEndian, kUnit + kLevel, 1));
  out.Shift = static_cast<int32_t>(BytesToInt(b, boLittleEndian, kUnit + kStripeShift, 1));
  // Text records: unit number, kind, length, text; the walk ends at a zero
  // word or past the text area, and every step moves forward.
  for (int64_t at = kUnit + kTexts; at <= kUnit + kTextsEnd && b.Contains(at, 4) &&
                                    BytesToInt(b, boLittleEndian, at, 4) != 0;) {
    const int64_t L = static_cast<int64_t>(BytesToInt(b, boLittleEndian, at + 3, 1));
    const int64_t owner = static_cast<int64_t>(BytesToInt(b, boLittleEndian, at, 1));
    const int64_t kind = static_cast<int64_t>(BytesToInt(b, boLittleEndian, at + 2, 1));
    if (owner == unit && b.Contains(at + 5, L)) {
      const std::string text = BytesToString(TTextEncoding::Latin1, b, static_cast<int32_t>(at + 5), static_cast<int32_t>(L));
      if (kind == kTextName) out.Name = text;
      else if (kind == kTextSerial) out.Serial = text;
    }
    at += L + 5;
  }
  for (int64_t at = kUnit + kMembers; b.Contains(at, kMemberBytes) && BytesToInt(b, boLittleEndian, at, 4) != 0;
       at += kMemberBytes) {
    if (BytesToInt(b, boLittleEndian, at + 1, 1) != kMemberKind) continue;
    TMember m;
    m.Pos = static_cast<int32_t>(BytesToInt(b, boLittleEndian, at + 4, 1));
    const uint64_t high = BytesToInt(b, boLittleEndian, at + 8, 4), low = BytesToInt(b, boLittleEndian, at + 12, 4);
    // A size past the 63-bit range is noise, not a disk.
    m.Size = high >= 0x80000000u ? 0 : static_cast<int64_t>((high << 32) | low);
    out.Members.push_back(m);
  }
  return true;
}

}  // namespace threeware

namespace {

std::string TrimmedBlank(const std::string& s) { return TrimBlanks(s); }

}  // namespace

bool TRaidAutodetect::ReadPromise(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  TDrives* drives = Registry();
  if (!drives) return false;
  struct TSet {
    promise::TBlock block;
    TRaidType type = rtAuto;
    TRaidBlockOrder order = rboNone;
    int32_t blockSize = 0;
  };
  struct TMember {
    int32_t drive = -1;
    int64_t size = 0;
    int32_t pos = 0;
    std::string name;
  };
  std::vector<TSet> sets;
  std::vector<TMember> members;
  std::vector<uint8_t> buf;
  for (const ctlraid::TMemberDisk& disk : ctlraid::MemberDisks(*drives, ADriveNumber)) {
    ExamineDisk(disk.Number, "Promise", [&] {
      promise::TBlock b;
      if (disk.Sectors < promise::kBlockBack ||
          !ctlraid::ReadDisk(disk, disk.Sectors - promise::kBlockBack, promise::kBlockSectors, buf) ||
          !promise::Decode(buf, b))
        return;
      TSet s;
      s.block = b;
      if (!b.Name.empty() &&
          std::none_of(sets.begin(), sets.end(), [&](const TSet& x) { return x.block.Name == b.Name; }) &&
          promise::LevelOf(b, s.type, s.order)) {
        // The shift counts sectors, as 3Ware's does: read as bytes it
        // would give a unit below one sector, which no array has.
        const int64_t size = b.Shift <= 21 ? MulClamp(int64_t{1} << b.Shift, disk.BytesPerSector) : -1;
        s.blockSize = size > 0 && size <= INT32_MAX ? static_cast<int32_t>(size) : -1;
        sets.push_back(s);
      }
      if (!b.Name.empty()) {
        TMember m;
        m.drive = disk.Number;
        // The set's data ends 131,072 sectors before the disk does; on a
        // smaller disk the size is unknown rather than negative.
        m.size = disk.Sectors > promise::kReserved ? MulClamp(disk.Sectors - promise::kReserved, disk.BytesPerSector) : 0;
        m.pos = b.Pos;
        m.name = b.Name;
        members.push_back(m);
      }
    });
  }
  const size_t before = ARaids.size();
  for (const TSet& s : sets) {
    TRaidInfo x;
    TRaid::ClearInfo(x);
    x.Manufacturer = rmPromise;
    x.RaidType = s.type;
    x.BlockOrder = s.order;
    x.BlockSize = s.blockSize;
    x.DisksInGroup = s.block.DisksInGroup;
    x.Name = s.block.Name;
    std::vector<TMember> mine;
    for (const TMember& m : members)
      if (m.name == s.block.Name) mine.push_back(m);
    std::stable_sort(mine.begin(), mine.end(), [](const TMember& a, const TMember& b) { return a.pos < b.pos; });
    mine.erase(std::unique(mine.begin(), mine.end(), [](const TMember& a, const TMember& b) { return a.pos == b.pos; }),
               mine.end());
    const size_t total = static_cast<size_t>(std::max(0, s.block.TotalDisks));
    if (mine.size() > total) mine.resize(total);
    // Positions no disk claimed get a placeholder, so members keep their
    // places in the stripe.
    std::vector<TRaidDisk> disks(total);
    std::vector<bool> taken(total, false);
    std::vector<TMember> extra;
    for (const TMember& m : mine) {
      if (m.pos >= 0 && static_cast<size_t>(m.pos) < total && !taken[size_t(m.pos)]) {
        taken[size_t(m.pos)] = true;
        disks[size_t(m.pos)] = {false, m.drive, 0, m.size};
      } else {
        extra.push_back(m);
      }
    }
    // A member whose stored place lies beyond the set takes the first free one.
    for (const TMember& m : extra)
      for (size_t i = 0; i < total; ++i)
        if (!taken[i]) {
          taken[i] = true;
          disks[i] = {false, m.drive, 0, m.size};
          break;
        }
    x.Disks = disks;
    x.BytesPerSector = TRaid::GetMaximumBytesPerSector(x);
    x.Status = TRaid::GetStatus(x);
    x.Size = TRaid::GetSize(x);
    KeepFound(ARaids, x, "Promise", boLittleEndian, std::to_string(s.block.Level));
  }
  return ARaids.size() > before;
}

bool TRaidAutodetect::Read3Ware(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  TDrives* drives = Registry();
  if (!drives) return false;
  struct TUnit {
    threeware::TBlock block;
    TRaidType type = rtAuto;
    TRaidBlockOrder order = rboNone;
    int32_t blockSize = 0;
    std::vector<int32_t> drives;  // per member
    std::vector<int32_t> bps;
  };
  std::vector<TUnit> units;
  std::vector<uint8_t> buf;
  for (const ctlraid::TMemberDisk& disk : ctlraid::MemberDisks(*drives, ADriveNumber)) {
    ExamineDisk(disk.Number, "3Ware", [&] {
      bool found = false;
      for (int64_t back : threeware::kBlockBack) {
        if (disk.Sectors < back) continue;
        if (ctlraid::ReadDisk(disk, disk.Sectors - back, threeware::kBlockSectors, buf) &&
            threeware::HasSignature(buf)) {
          found = true;
          break;
        }
      }
      threeware::TBlock b;
      if (!found || !threeware::Decode(buf, b)) return;
      auto it = std::find_if(units.begin(), units.end(), [&](const TUnit& u) { return u.block.UnitId == b.UnitId; });
      if (it == units.end()) {
        TUnit u;
        u.block = b;
        const int64_t size = b.Shift <= 21 ? MulClamp(int64_t{1} << b.Shift, disk.BytesPerSector) : -1;
        u.blockSize = size > 0 && size <= INT32_MAX ? static_cast<int32_t>(size) : -1;
        switch (b.Level) {
          case 0: u.type = b.Members.size() > 2 ? rt10 : rt0; break;
          case 2: u.type = rt1; break;
          case 5: u.type = rt5; u.order = rboRightAsynchronous; break;
          case 6: u.type = rt6; u.order = rboRightAsynchronous; break;
          default: break;
        }
        u.drives.assign(b.Members.size(), -1);
        u.bps.assign(b.Members.size(), 512);
        units.push_back(std::move(u));
        it = units.end() - 1;
      }
      // The disk takes the first member whose position is its slot.
      for (size_t i = 0; i < it->block.Members.size(); ++i)
        if (it->block.Members[i].Pos == b.Slot) {
          if (it->drives[i] < 0) {
            it->drives[i] = disk.Number;
            it->bps[i] = disk.BytesPerSector;
          }
          break;
        }
    });
  }
  const size_t before = ARaids.size();
  for (const TUnit& u : units) {
    TRaidInfo x;
    TRaid::ClearInfo(x);
    x.Manufacturer = rm3Ware;
    x.RaidType = u.type;
    x.BlockOrder = u.order;
    x.BlockSize = u.blockSize;
    x.DisksInGroup = u.block.DisksInGroup;
    x.Name = TrimmedBlank(u.block.Name).empty() ? u.block.Serial : u.block.Name;
    for (size_t i = 0; i < u.block.Members.size(); ++i)
      x.Disks.push_back({false, u.drives[i], 0, MulClamp(u.block.Members[i].Size, u.bps[i])});
    x.BytesPerSector = TRaid::GetMaximumBytesPerSector(x);
    x.Size = TRaid::GetSize(x);
    x.Status = TRaid::GetStatus(x);
    KeepFound(ARaids, x, "3Ware", boLittleEndian, std::to_string(u.block.Level));
  }
  return ARaids.size() > before;
}
