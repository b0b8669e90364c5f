// Storage Spaces: the pool database (SPACEDB partition header, SDBC database
// header, SDBB records holding entries in 48-byte parts) and the virtual
// disks built from its slabs.
#include "containers/e_uWSS.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"

TWSS* WSS = nullptr;

namespace {

bool HasMagic(TBytesView b, int64_t at, const char* magic) {
  const size_t n = std::strlen(magic);
  return b.Contains(at, static_cast<int64_t>(n)) && std::memcmp(b.Data + at, magic, n) == 0;
}

std::string WssGuidText(TBytesView b, int64_t at) {
  if (!b.Contains(at, 16)) return {};
  return TRaidAutodetect::FormatUUID(b, at, boBigEndian);
}

// The fields of one entry, read one after another. A field past the end
// reads as 0 or empty and the position still moves, as a shortened entry
// (a part that was missing) must still give the fields before the gap.
class Fields {
 public:
  Fields(TBytesView b, int64_t pos) : b_(b), pos_(pos) {}
  void Move(int64_t n) { pos_ = pos_ > INT64_MAX - n ? INT64_MAX : pos_ + n; }
  uint8_t Byte() {
    const uint8_t v = b_.U8(pos_);
    Move(1);
    return v;
  }
  uint64_t Number() {
    const int64_t l = b_.U8(pos_);
    const bool inside = b_.Contains(pos_, 1);
    Move(1);
    uint64_t v = 0;
    // Wider numbers keep their low eight bytes.
    if (inside && l > 0 && b_.Contains(pos_, l)) v = BytesToInt(b_, boBigEndian, pos_ + std::max<int64_t>(0, l - 8), std::min<int64_t>(l, 8));
    Move(l);
    return v;
  }
  std::string Guid() {
    std::string s = WssGuidText(b_, pos_);
    Move(16);
    return s;
  }
  uint16_t Peek16() const { return b_.BE16(pos_); }
  std::string Text() {
    const int64_t n = b_.BE16(pos_);
    Move(2);
    std::string s;
    if (n > 0 && b_.Contains(pos_, 2 * n))
      s = BytesToString(TTextEncoding::Utf16BE, b_, static_cast<int32_t>(pos_), static_cast<int32_t>(2 * n));
    Move(2 * n);
    return s;
  }
  void Skip() {
    const int64_t l = b_.U8(pos_);
    Move(1 + l);
  }

 private:
  TBytesView b_;
  int64_t pos_;
};

int32_t Low32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Mirror and parity layouts from the stored resiliency; false drops the disk.
bool Layout(TWSS::TVolume& v, int version) {
  if (v.GUID.empty() || v.ColumnsCount == 0 || v.CopiesCount == 0) return false;
  switch (v.OnDiskRaidType) {
    case 1:
      v.RaidType = rt0;
      return true;
    case 2:
      if (version == 11) {
        if (v.ColumnsCount <= 1) {
          v.RaidType = rt1;
        } else {
          v.RaidType = rt01;
          v.ColumnsCount = v.CopiesCount * v.ColumnsCount;
        }
      } else if (v.ColumnsCount > v.CopiesCount) {
        v.RaidType = v.CopiesCount == 2 && v.ColumnsCount % 2 == 1 ? rt1e : rt10;
      } else {
        v.RaidType = rt1;
      }
      if (v.RaidType == rt1) v.ColumnsCount = std::max(v.ColumnsCount, v.CopiesCount);
      return true;
    case 3:
      v.RaidType = rt5;
      return true;
    default:
      return false;
  }
}

bool Valid(TDrives& drives, int32_t n) { return !drives.IsWrongNumber(n); }

}  // namespace

// ---------------------------------------------------------------------------
// Lifecycle and seams

TWSS::TWSS() {
  if (Drives) InstallFill(Drives);
  if (General) InstallReader(General);
}

TWSS::~TWSS() {
  // Leave no seam pointing at a dead service.
  if (FFillIn && FFillIn == Drives) {
    FFillIn->CompositeFill.WSSHasServiceInfo = nullptr;
    FFillIn->CompositeFill.WSS = nullptr;
    FFillIn->Keepers.WSS = {};
  }
  if (FReaderIn && FReaderIn == General) FReaderIn->CompositeReaders.WSS = nullptr;
}

void TWSS::InstallFill(TDrives* drives) {
  if (!drives) return;
  drives->CompositeFill.WSSHasServiceInfo = [this, drives](const std::vector<int32_t>& numbers) {
    TDrives* saved = FRegistry;
    FRegistry = drives;
    const bool r = DisksHaveServiceInfo(numbers);
    FRegistry = saved;
    return r;
  };
  drives->CompositeFill.WSS = [this](TDrives& d, bool canAdd) { FillDrives(d, canAdd); };
  drives->Keepers.WSS.DriveDeleted = [drives](int32_t n, std::vector<int32_t>& updated) {
    drives->WSSDriveDeleted(n, updated);
  };
  drives->Keepers.WSS.CanDriveBeDeleted = [drives](int32_t n) { return drives->WSSCanDriveBeDeleted(n); };
  FFillIn = drives;
}

void TWSS::InstallReader(TGeneral* general) {
  if (!general) return;
  general->CompositeReaders.WSS = [this](PDriveInfo info, int64_t start, int64_t count, void* buffer) {
    return ReadSectors(info, start, count, buffer);
  };
  FReaderIn = general;
}

TDrives* TWSS::Registry() const { return FRegistry ? FRegistry : (FFillIn ? FFillIn : Drives); }

bool TWSS::CanDriveBeDeleted(int32_t ADriveNumber) const {
  const TDrives* d = Registry();
  return d && d->WSSCanDriveBeDeleted(ADriveNumber);
}

void TWSS::DriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers) {
  if (TDrives* d = Registry()) d->WSSDriveDeleted(ADriveNumber, AUpdatedNumbers);
}

// ---------------------------------------------------------------------------
// The database

bool TWSS::DecodeSpaceHeader(TBytesView s, int32_t B, std::string& APoolGUID, std::string& AMemberGUID,
                             int64_t& R, int64_t& V) {
  R = V = 0;
  APoolGUID.clear();
  AMemberGUID.clear();
  if (B <= 0 || !HasMagic(s, 0, "SPACEDB ")) return false;
  const std::string g3 = WssGuidText(s, wss::kHeaderGuid3);
  // The header says where its GUIDs lie; only a header that does not is
  // read by the zeros of a third GUID, which a member GUID's own digits
  // can hold by chance.
  const int64_t place = s.BE16(wss::kHeaderGuidPlace) * int64_t{16};
  if (place > 0 && place + 32 <= std::min<int64_t>(B, static_cast<int64_t>(s.Size))) {
    APoolGUID = WssGuidText(s, place);
    AMemberGUID = WssGuidText(s, place + 16);
  } else if (g3.find("0000") != std::string::npos) {
    APoolGUID = WssGuidText(s, wss::kHeaderGuid1);
    AMemberGUID = WssGuidText(s, wss::kHeaderGuid2);
  } else {
    APoolGUID = WssGuidText(s, wss::kHeaderGuid2);
    AMemberGUID = g3;
  }
  for (int64_t i = 0; i < wss::kHeaderSectors; ++i) {
    const int64_t at = i * B;
    if (!HasMagic(s, at, "SDBC    ")) continue;
    const int64_t m = s.BE16(at + wss::kSdbcItems);
    R = s.BE32(at + wss::kSdbcRecordSize + 16 * m);
    V = s.BE32(at + wss::kSdbcSecond + 16 * m);
    return R > 0 && V > 0;
  }
  return false;
}

int64_t TWSS::DatabaseChunks(int64_t R, int64_t V, int32_t B, int64_t APartitionSectors) {
  if (R <= 0 || V <= 0 || B <= 0 || APartitionSectors <= 0) return 0;
  // The database takes R x V bytes; it never reaches the first slab, which
  // lies 512 MiB into the partition.
  int64_t bytes = V > wss::kDatabaseAreaBytes / R ? wss::kDatabaseAreaBytes : R * V;
  bytes = std::min(bytes, wss::kDatabaseAreaBytes);
  if (APartitionSectors < bytes / B) bytes = APartitionSectors * B;
  const int64_t chunk = wss::kChunkSectors * B;
  return (bytes + chunk - 1) / chunk;
}

void TWSS::CollectRecords(TBytesView c, int64_t R, TInnerSDBBs& out) {
  if (R < wss::kRecordBytes) return;
  for (int64_t p = 0; p <= static_cast<int64_t>(c.Size) - R && out.size() < wss::kMaxRecords; p += R) {
    if (!HasMagic(c, p, "SDBB")) continue;
    TInnerSDBB r;
    r.Unused = c.BE32(p + 4);
    r.EntryId = c.BE32(p + wss::kRecordEntryId);
    if (r.EntryId == 0) continue;
    r.Part = c.BE16(p + wss::kRecordPart);
    r.Parts = c.BE16(p + wss::kRecordParts);
    std::memcpy(r.Payload, c.Data + p + wss::kRecordPayload, wss::kPayloadBytes);
    out.push_back(r);
  }
}

TWSS::TSDBBs TWSS::Reassemble(const TInnerSDBBs& records) {
  TSDBBs out;
  // Every id's records by part number, the first found of each part kept;
  // entries come out in the order their ids first appear.
  std::map<uint32_t, std::map<uint16_t, size_t>> parts;
  std::vector<uint32_t> order;
  for (size_t i = 0; i < records.size(); ++i) {
    auto [it, fresh] = parts.try_emplace(records[i].EntryId);
    if (fresh) order.push_back(records[i].EntryId);
    it->second.try_emplace(records[i].Part, i);
  }
  for (uint32_t id : order) {
    const auto& byPart = parts[id];
    // The part count of the id's first record rules.
    const uint16_t count = records[byPart.empty() ? 0 : std::min_element(byPart.begin(), byPart.end(),
                                                                           [](auto& a, auto& b) { return a.second < b.second; })->second].Parts;
    std::vector<uint8_t> entry;
    for (const auto& [part, index] : byPart) {
      if (part >= count) break;
      const uint8_t* p = records[index].Payload;
      entry.insert(entry.end(), p, p + wss::kPayloadBytes);
    }
    if (!entry.empty()) out.push_back(std::move(entry));
  }
  return out;
}

TWSS::TPool TWSS::ParseDatabaseEntries(const TSDBBs& AEntries, const std::string& APoolGUID) {
  TPool pool;
  for (const std::vector<uint8_t>& e : AEntries) {
    const TBytesView b(e);
    const uint8_t type = b.U8(0);
    const int version = b.U8(1);
    Fields f(b, 8);
    switch (type) {
      case 1: {
        f.Skip();
        pool.CommandSerialNumber = f.Number();
        pool.GUID = f.Guid();
        pool.Name = f.Text();
        pool.Description = f.Text();
        f.Move(version < 4 ? 2 : 3);
        pool.BytesPerSector = f.Byte() == 9 ? 512 : 4096;
        break;
      }
      case 2: {
        TPhysicalDisk d;
        d.NumberInPool = Low32(f.Number());
        d.CommandSerialNumber = f.Number();
        d.GUID = f.Guid();
        d.Name = f.Text();
        f.Move(3);
        d.SDBBType = f.Byte();
        d.Usage = f.Byte();
        f.Move(1);
        f.Skip();
        const std::string second = f.Text();
        if (!second.empty()) d.Name = second;
        d.Serial = f.Text();
        d.PoolGUID = APoolGUID;
        if (!d.GUID.empty() && std::none_of(pool.PhysicalDisks.begin(), pool.PhysicalDisks.end(),
                                            [&](const TPhysicalDisk& x) { return x.GUID == d.GUID; }))
          pool.PhysicalDisks.push_back(d);
        break;
      }
      case 3: {
        TVolume v;
        v.ID = f.Number();
        v.CommandSerial = f.Number();
        v.GUID = f.Guid();
        if (f.Peek16() == 0) break;
        v.Name = f.Text();
        v.Description = f.Text();
        f.Move(3);
        const uint64_t size = f.Number();
        v.PositionInPool = Low32(f.Number());
        v.ProvisionType = f.Byte();
        f.Skip();
        f.Move(2);
        if (version < 3) {
          v.OnDiskRaidType = f.Byte();
          f.Move(1);
          v.CopiesCount = f.Byte();
          f.Move(1);
          v.ColumnsCount = f.Byte();
        } else {
          if (version >= 6) f.Move(3);
          v.OnDiskRaidType = f.Byte();
          f.Skip();
          f.Move(1);
          v.CopiesCount = f.Byte();
          f.Move(3);
          v.ColumnsCount = f.Byte();
        }
        // Older entries count whole slabs.
        if (version < 6) v.Size = size > UINT64_MAX / wss::kSlabBytes ? 0 : size * wss::kSlabBytes;
        else v.Size = size;
        v.PoolGUID = APoolGUID;
        if (Layout(v, version) && std::none_of(pool.Volumes.begin(), pool.Volumes.end(),
                                               [&](const TVolume& x) { return x.GUID == v.GUID; }))
          pool.Volumes.push_back(v);
        break;
      }
      case 4: {
        TSlab s;
        f.Skip();
        s.CommandSerial = f.Number();
        f.Skip();
        if (version < 2) {
          s.VolumeID = f.Number();
          s.Offset = f.Number();
          s.VirtualDisk = Low32(f.Number());
          s.PhysicalDisk = Low32(f.Number());
          s.Slab = f.Number();
        } else {
          f.Move(1);
          f.Skip();
          s.VolumeID = f.Number();
          s.Offset = f.Number();
          s.VirtualDisk = Low32(f.Number());
          f.Skip();
          f.Skip();
          s.PhysicalDisk = Low32(f.Number());
          s.Slab = f.Number();
        }
        pool.Slabs.push_back(s);
        break;
      }
      default:
        break;
    }
  }
  return pool;
}

void TWSS::MergePool(TPools& APools, const TPool& p) {
  auto it = std::find_if(APools.begin(), APools.end(), [&](const TPool& x) { return x.GUID == p.GUID; });
  if (it == APools.end()) {
    APools.push_back(p);
    return;
  }
  for (const TPhysicalDisk& d : p.PhysicalDisks)
    if (std::none_of(it->PhysicalDisks.begin(), it->PhysicalDisks.end(),
                     [&](const TPhysicalDisk& x) { return x.GUID == d.GUID; }))
      it->PhysicalDisks.push_back(d);
  for (const TVolume& v : p.Volumes)
    if (std::none_of(it->Volumes.begin(), it->Volumes.end(), [&](const TVolume& x) { return x.GUID == v.GUID; }))
      it->Volumes.push_back(v);
  for (const TSlab& s : p.Slabs)
    if (std::none_of(it->Slabs.begin(), it->Slabs.end(), [&](const TSlab& x) {
          return x.VolumeID == s.VolumeID && x.VirtualDisk == s.VirtualDisk && x.Offset == s.Offset;
        }))
      it->Slabs.push_back(s);
}

bool TWSS::ReadSpaceHeader(TDrives& drives, int32_t n, TDiskGUIDs& guids, TPools& pools) {
  PDriveInfo d = drives.Get(n);
  const int32_t B = drives.GetBytesPerSector(n);
  if (!d || !General || B <= 0) return false;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, wss::kHeaderSectors * B)) return false;
  std::fill(buf.begin(), buf.end(), 0);
  if (General->ReadSectors(d, d->FirstSector, wss::kHeaderSectors, buf.data()) <= 0) return false;
  ApplicationProcessMessages();
  std::string poolGUID, memberGUID;
  int64_t R = 0, V = 0;
  const bool header = DecodeSpaceHeader(buf, B, poolGUID, memberGUID, R, V);
  if (!HasMagic(buf, 0, "SPACEDB ")) return false;
  if (std::none_of(guids.begin(), guids.end(), [&](const TDiskGUID& g) { return g.GUID == memberGUID; }))
    guids.push_back({n, memberGUID});
  if (!header) return false;

  // The records of the whole database area, chunk by chunk.
  const int64_t chunks = DatabaseChunks(R, V, B, d->SectorsCount > 0 ? d->SectorsCount : wss::kDatabaseAreaBytes / B);
  TInnerSDBBs records;
  if (!SetByteArrayLength(buf, wss::kChunkSectors * B)) return false;
  for (int64_t k = 0; k < chunks && records.size() < wss::kMaxRecords; ++k) {
    std::fill(buf.begin(), buf.end(), 0);
    int64_t count = wss::kChunkSectors;
    if (d->SectorsCount > 0) count = std::min(count, d->SectorsCount - k * wss::kChunkSectors);
    if (count <= 0) break;
    if (General->ReadSectors(d, d->FirstSector + k * wss::kChunkSectors, count, buf.data()) > 0)
      CollectRecords(TBytesView(buf.data(), static_cast<size_t>(count * B)), R, records);
    ApplicationProcessMessages();
  }
  MergePool(pools, ParseDatabaseEntries(Reassemble(records), poolGUID));
  return true;
}

bool TWSS::ReadPools(TPools& APools, int32_t ADriveNumber) {
  APools.clear();
  TDrives* drives = Registry();
  if (!drives) return false;
  TDiskGUIDs guids;
  // One disk's header and database: a throw there (memory running out on
  // what a hostile record asks for) costs the pools it holds a member, and
  // the disk's record says so.
  const auto read = [&](int32_t n) {
    try {
      ReadSpaceHeader(*drives, n, guids, APools);
    } catch (const std::exception& e) {
      if (const PDriveInfo d = drives->Get(n))
        drives->AddOpenNote(d->Drive,
                            std::string("the Storage Spaces metadata on this disk was not read: ") +
                                WhyStopped(e),
                            true, TDrives::TNoteSource::Reader);
    }
  };
  if (ADriveNumber < 0) {
    for (int32_t i = 0; i < drives->Count(); ++i)
      if (!drives->IsPhysical(i)) read(i);
  } else {
    std::vector<int32_t> tried = {ADriveNumber};
    const std::vector<int32_t> volumes = drives->GetPhysicalDriveVolumes(ADriveNumber, false);
    tried.insert(tried.end(), volumes.begin(), volumes.end());
    for (int32_t n : tried) read(n);
  }
  for (TPool& p : APools)
    for (TPhysicalDisk& d : p.PhysicalDisks)
      for (const TDiskGUID& g : guids)
        if (g.GUID == d.GUID) {
          d.DriveNumber = g.DriveNumber;
          break;
        }
  return !APools.empty();
}

bool TWSS::DisksHaveServiceInfo(const std::vector<int32_t>& ADriveNumbers) {
  for (int32_t n : ADriveNumbers) {
    TPools pools;
    if (ReadPools(pools, n)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Virtual disks

void TWSS::BuildVirtualDisk(TDrives& drives, const TPool& pool, const TVolume& v, TDriveInfo& r) {
  TDrives::ClearInfo(r);
  r.Caption = r.Drive = v.Name;
  r.Serial = v.GUID;
  r.DriveTypes = {dtPhysical, dtWSS, dtRaid};
  r.ReceivedType = rtAutodetected;
  r.DriveIcon = GetStandardIcon(itDrive, false);
  r.BytesPerSector = pool.BytesPerSector;
  r.SectorsCount = static_cast<int64_t>(std::min<uint64_t>(v.Size / static_cast<uint64_t>(pool.BytesPerSector), INT64_MAX));

  TRaidInfo& t = r.RaidInfo;
  TRaid::ClearInfo(t);
  t.Manufacturer = rmWindows;
  t.RaidType = v.RaidType;
  t.BlockSize = 262144;
  const std::vector<int32_t> groups = TRaid::GetDisksInGroup(v.RaidType, v.ColumnsCount);
  t.DisksInGroup = groups.empty() ? v.ColumnsCount : groups.front();
  t.BytesPerSector = r.BytesPerSector;
  t.ByteOrder = rboStandard;
  t.Size = static_cast<int64_t>(std::min<uint64_t>(v.Size, INT64_MAX));
  t.Name = v.Name;
  if (v.RaidType == rt5) t.BlockOrder = rboLeftSynchronous;
  else if (v.RaidType == rt1e) t.BlockOrder = rboNear;
  else if (v.RaidType == rt01) t.DisksInGroup = v.CopiesCount > 0 ? v.ColumnsCount / v.CopiesCount : 0;
  else if (v.RaidType == rt10) t.DisksInGroup = v.CopiesCount;

  // A column count from disk sizes every row's member list: keep it to what
  // a pool can hold.
  const int32_t columns = std::clamp(v.ColumnsCount, 0, 1024);
  auto addSlabDisk = [&](const TSlab& s, TRaidInfo& raid) {
    TRaidDisk m;
    for (const TPhysicalDisk& p : pool.PhysicalDisks)
      if (p.NumberInPool == s.PhysicalDisk) {
        m.DriveNumber = p.DriveNumber;
        break;
      }
    if (Valid(drives, m.DriveNumber) && s.Slab <= static_cast<uint64_t>(INT64_MAX / wss::kSlabBytes) - 2) {
      m.Offset = static_cast<int64_t>(s.Slab + 2) * wss::kSlabBytes;
      const PDriveInfo d = drives.Get(m.DriveNumber);
      m.Size = std::max<int64_t>(0, MulClamp(d->SectorsCount, drives.GetBytesPerSector(m.DriveNumber)) - m.Offset);
    } else {
      // Not found, or a slab number that places it beyond any disk.
      m.DriveNumber = -1;
    }
    if (v.RaidType == rt1) {
      if (std::none_of(raid.Disks.begin(), raid.Disks.end(), [&](const TRaidDisk& x) { return x.DriveNumber == m.DriveNumber; }))
        raid.Disks.push_back(m);
      return;
    }
    if (s.VirtualDisk < 0 || static_cast<size_t>(s.VirtualDisk) >= raid.Disks.size()) return;
    TRaidDisk& at = raid.Disks[static_cast<size_t>(s.VirtualDisk)];
    if (Valid(drives, at.DriveNumber) && !Valid(drives, m.DriveNumber)) return;
    at = m;
  };

  std::vector<TSlab> slabs;
  for (const TSlab& s : pool.Slabs)
    if (s.VolumeID == v.ID) slabs.push_back(s);
  std::vector<TWSSSegment>& segs = r.WSSInfo.Segments;
  while (!slabs.empty()) {
    const uint64_t row = slabs.front().Offset;
    TWSSSegment seg;
    const uint64_t rowSectors = static_cast<uint64_t>(wss::kSlabBytes / r.BytesPerSector);
    seg.Offset = row > static_cast<uint64_t>(INT64_MAX) / rowSectors ? INT64_MAX : static_cast<int64_t>(row * rowSectors);
    seg.Raid = t;
    seg.Raid.Disks.clear();
    if (v.RaidType != rt1) seg.Raid.Disks.assign(static_cast<size_t>(columns), TRaidDisk());
    for (size_t i = slabs.size(); i-- > 0;) {
      if (slabs[i].Offset != row) continue;
      addSlabDisk(slabs[i], seg.Raid);
      slabs.erase(slabs.begin() + static_cast<long>(i));
    }
    if (v.RaidType == rt1) seg.Raid.Disks.resize(static_cast<size_t>(std::clamp(v.CopiesCount, 0, 1024)));
    // Rows past the end of the virtual disk hold nothing it shows.
    if (seg.Offset >= r.SectorsCount) continue;
    auto at = std::lower_bound(segs.begin(), segs.end(), seg.Offset,
                               [](const TWSSSegment& x, int64_t o) { return x.Offset < o; });
    if (at != segs.end() && at->Offset == seg.Offset) continue;
    segs.insert(at, std::move(seg));
  }
  for (size_t i = 0; i < segs.size(); ++i)
    segs[i].Size = (i + 1 < segs.size() ? segs[i + 1].Offset : r.SectorsCount) - segs[i].Offset;

  if (segs.empty()) return;
  const TRaidInfo& first = segs.front().Raid;
  t = first;
  t.Disks.clear();
  for (const TPhysicalDisk& p : pool.PhysicalDisks) {
    TRaidDisk m;
    m.DriveNumber = p.DriveNumber;
    if (Valid(drives, p.DriveNumber)) {
      const std::vector<int32_t> parents = drives.GetParentPhysicalDrives(p.DriveNumber);
      if (!parents.empty()) {
        const PDriveInfo part = drives.Get(p.DriveNumber);
        const int32_t bps = drives.GetBytesPerSector(p.DriveNumber);
        m.DriveNumber = parents.front();
        m.Offset = MulClamp(part->FirstSector, bps);
        m.Size = MulClamp(part->SectorsCount, bps);
      }
    }
    t.Disks.push_back(m);
  }
  t.Status = TRaid::GetStatus(first);
}

void TWSS::RegisterVirtualDisk(TDrives& drives, const TVolume& v, TDriveInfo& r, bool CanAddToTreeView) {
  TRaidFound found;
  found.Info = r.RaidInfo;
  if (Raid && !TRaid::HasUndetectedFields(found.Info)) found.Drives = Raid->FindDrives(&r, true);
  TRaidAutodetect::TEngineerItem item;
  item.ReceivedFunction = "Windows Storage Spaces";
  item.ByteOrder = boBigEndian;
  item.OndiskRaidType = std::to_string(v.OnDiskRaidType);
  item.OndiskBlockOrder = -1;
  item.RaidInfo = r.RaidInfo;
  if (RaidAutodetect) RaidAutodetect->AddAutodetected(found, item);

  // The disk is as large as its virtual disk, whatever a file system at its
  // start claims.
  const int64_t sectors = r.SectorsCount;
  const int32_t bps = r.BytesPerSector;
  drives.GetInfo(&r, true, false);
  r.SectorsCount = sectors;
  r.BytesPerSector = bps;
  TDrives::SetDefaultInfo(r);
  if (!r.VolumeName.empty()) TDrives::AppendVolumeName(r.Caption, r.VolumeName);
  const int32_t n = drives.Add(r, CanAddToTreeView);
  if (n < 0) return;
  int32_t disk = 0;
  for (TDriveInfo& part : found.Drives) {
    part.DriveTypes.Include(dtWSS);
    part.WSSInfo = r.WSSInfo;
    drives.CreateRaidVolume(part, n, disk, CanAddToTreeView);
  }
}

void TWSS::FillDrives(TDrives& ADrives, bool CanAddToTreeView) {
  // The registry is the caller's again however this ends: what a throw
  // outside one virtual disk ends goes on to the composite search, which
  // says that it stopped.
  struct TRestore {
    TDrives*& at;
    TDrives* was;
    ~TRestore() { at = was; }
  } restore{FRegistry, FRegistry};
  FRegistry = &ADrives;
  TPools pools;
  ReadPools(pools, -1);
  for (const TPool& pool : pools)
    for (const TVolume& v : pool.Volumes) {
      try {
        TDriveInfo r;
        BuildVirtualDisk(ADrives, pool, v, r);
        RegisterVirtualDisk(ADrives, v, r, CanAddToTreeView);
      } catch (const std::exception& e) {
        // The virtual disk is missing from the list: a member disk's
        // record says why.
        for (const TPhysicalDisk& m : pool.PhysicalDisks)
          if (const PDriveInfo d = ADrives.Get(m.DriveNumber)) {
            ADrives.AddOpenNote(d->Drive,
                                "the virtual disk " + v.Name + " of storage pool " + pool.Name + " was not added: " +
                                    WhyStopped(e),
                                true);
            break;
          }
      }
    }
}

// ---------------------------------------------------------------------------
// Reads

TWSS::TReadBlocks TWSS::BuildReadBlocks(const TWSSInfo& AInfo, int64_t s, int64_t r) {
  TReadBlocks out;
  for (const TWSSSegment& seg : AInfo.Segments) {
    if (r <= 0) break;
    if (seg.Size <= 0 || s < seg.Offset || s - seg.Offset >= seg.Size) continue;
    TReadBlock b;
    b.StartingSector = s - seg.Offset;
    b.SectorCount = std::min(r, seg.Size - b.StartingSector);
    b.RaidInfo = seg.Raid;
    s += b.SectorCount;
    r -= b.SectorCount;
    out.push_back(std::move(b));
  }
  return out;
}

int TWSS::ReadSectors(PDriveInfo DriveInfo, int64_t StartingSector, int64_t SectorCount, void* Buffer) {
  if (!DriveInfo || !Buffer || SectorCount <= 0 || !Raid || FDepth > 8) return 0;
  const int32_t B = DriveInfo->BytesPerSector > 0 ? DriveInfo->BytesPerSector : 512;
  if (SectorCount > MAX_READ_BYTES / B) return 0;
  ++FDepth;
  int result = 0;
  try {
    std::memset(Buffer, 0, static_cast<size_t>(SectorCount * B));
    const TReadBlocks blocks = BuildReadBlocks(DriveInfo->WSSInfo, StartingSector, SectorCount);
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    for (const TReadBlock& b : blocks) {
      const int32_t bps = b.RaidInfo.BytesPerSector > 0 ? b.RaidInfo.BytesPerSector : B;
      // Every layout of a virtual disk has the disk's sector size.
      if (bps != B) break;
      Raid->ReadSectors(DriveInfo, b.RaidInfo, b.StartingSector, b.SectorCount, out + done * B, bps);
      done += b.SectorCount;
    }
    result = static_cast<int>(done * B);
  } catch (const std::exception&) {
    // The blocks of the read did not fit in memory: a failed read, zeros.
    result = 0;
  }
  --FDepth;
  return result;
}
