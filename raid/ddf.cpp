// The DDF reader: anchors in either byte order, the sections they point at,
// configuration records merged over every member, and the deep search that
// finds the structures by their signatures when the anchor is lost.
#include "raid/ddf.h"

#include <algorithm>

#include "engine/e_uDrives.h"
#include "raid/controller_disks.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"

namespace ddf {

namespace {

uint32_t U32(TBytesView b, TByteOrder o, int64_t at) { return static_cast<uint32_t>(BytesToInt(b, o, at, 4)); }

// A 4-byte section place: 0 and all ones mean the section is absent.
int64_t SectionOf(TBytesView b, TByteOrder o, int64_t at) {
  const uint32_t v = U32(b, o, at);
  return v == 0 || v == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(v);
}

bool IsSizePower(uint32_t v) { return v >= 1 && v <= (1u << 21) && IsPowerOfTwo(v); }

TVirtualDisk* FindVirtual(TInfo& info, uint64_t id) {
  for (TVirtualDisk& v : info.VirtualDisks)
    if (v.ID == id) return &v;
  return nullptr;
}

// Past this many member positions a record describes no array a controller
// can hold; its counts are noise and would make a huge member list.
constexpr int64_t kMaxPositions = 4096;

}  // namespace

uint64_t ReadId(TBytesView b, TByteOrder order, int64_t o) {
  const uint32_t high = U32(b, order, o + 4);
  if (high != 0 && high != 0xFFFFFFFFu) return BytesToInt(b, order, o, 8);
  return U32(b, order, o);
}

bool IsValidId(uint64_t id) { return id != 0 && id != 0xFFFFFFFFu && id != UINT64_MAX; }

bool IsHeader(TBytesView s, TByteOrder order) {
  const uint32_t v = U32(s, order, 0);
  return s.Contains(0, 4) && (v == kHeaderMagic || v == kHeaderMagicOld);
}

bool DecodeAnchor(TBytesView s, TByteOrder o, THeader& h) {
  if (!IsHeader(s, o)) return false;
  h = THeader();
  h.Version = BytesToString(TTextEncoding::Latin1, s, kHdrRevision, kHdrRevisionBytes);
  const int64_t primary = static_cast<int64_t>(BytesToInt(s, o, kHdrPrimary, 8));
  const int64_t secondary = static_cast<int64_t>(BytesToInt(s, o, kHdrSecondary, 8));
  // A negative place (all ones: no such copy) counts as absent, and so does
  // sector 0, where no header can stand before its sections.
  h.Primary = primary > 0 ? primary : -1;
  h.Secondary = secondary > 0 ? secondary : -1;
  const uint32_t entries = static_cast<uint32_t>(BytesToInt(s, o, kHdrMaxPrimaryEntries, 2));
  h.MaxPrimaryEntries = entries == 0 || entries == 0xFFFF ? kMaxEntries : static_cast<int32_t>(entries);
  h.Controller = SectionOf(s, o, kHdrController);
  h.PhysicalDiskRecords = SectionOf(s, o, kHdrPhysRecords);
  h.VirtualDisk = SectionOf(s, o, kHdrVirtual);
  h.Configuration = SectionOf(s, o, kHdrConfig);
  h.PhysicalDiskData = SectionOf(s, o, kHdrPhysData);
  h.DiagnosticSpace = SectionOf(s, o, kHdrVendorLog);
  return true;
}

TRaidManufacturer VendorOf(TBytesView s) {
  const std::string v = UpperAscii(BytesToString(TTextEncoding::Latin1, s, kCtlVendor, kCtlVendorBytes));
  static const struct {
    const char* word;
    TRaidManufacturer m;
  } kVendors[] = {{"ADAP", rmAdaptec}, {"DELL", rmDell},         {"FSC", rmFujitsu}, {"IBM", rmIBM},
                  {"LSILOGIC", rmLSILogic}, {"NEC", rmNEC}, {"ORACLE", rmOracle}};
  for (const auto& k : kVendors)
    if (v.find(k.word) != std::string::npos) return k.m;
  return rmUnknown;
}

bool DecodeVirtualDisks(TBytesView b, TByteOrder o, TInfo& info) {
  if (U32(b, o, 0) != kVirtualMagic || !b.Contains(0, 4)) return false;
  const int64_t count = static_cast<int64_t>(BytesToInt(b, o, kVdPopulated, 2));
  if (count < 1 || count > 255) return false;
  std::vector<TVirtualDisk> local;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t e = kVdFirstEntry + k * kVdEntryBytes;
    if (!b.Contains(e, kVdEntryBytes)) break;
    const uint64_t id = ReadId(b, o, e + kVdEntryId);
    if (!IsValidId(id)) continue;
    auto seen = std::find_if(local.begin(), local.end(), [&](const TVirtualDisk& v) { return v.ID == id; });
    if (seen != local.end()) {
      ++seen->GroupsInRaid;
      continue;
    }
    TVirtualDisk v;
    v.ID = id;
    const bool wide = (U32(b, o, e + kVdEntryType) & kVdTypeUnicodeName) != 0;
    // An empty name starts with a zero character: one byte for ASCII, one
    // code unit for UTF-16 (whose first byte is zero for every Latin letter
    // stored big-endian).
    if (BytesToInt(b, o, e + kVdEntryName, wide ? 2 : 1) != 0) {
      const TTextEncoding enc =
          wide ? (o == boBigEndian ? TTextEncoding::Utf16BE : TTextEncoding::Utf16LE) : TTextEncoding::Latin1;
      v.Name = BytesToString(enc, b, static_cast<int32_t>(e + kVdEntryName), kVdEntryNameBytes);
    }
    local.push_back(v);
  }
  for (const TVirtualDisk& v : local)
    if (!FindVirtual(info, v.ID)) info.VirtualDisks.push_back(v);
  return true;
}

bool DecodeVendorLog(TBytesView b, int32_t B, TInfo& info) {
  if (B <= 0) return false;
  bool found = false;
  for (int64_t s = 0; s < kLogSectors; ++s) {
    const int64_t at = s * B;
    if (!b.Contains(at, B)) break;
    const uint64_t id = ReadId(b, boLittleEndian, at + kLogId);
    if (!IsValidId(id)) continue;
    TVirtualDisk* v = FindVirtual(info, id);
    if (!v) continue;
    found = true;
    if (v->DefaultBlockSize >= 1) continue;
    uint32_t size = U32(b, boLittleEndian, at + kLogBlockSize);
    if (!IsSizePower(size)) size = U32(b, boLittleEndian, at + kLogBlockSizeAlt);
    if (IsSizePower(size)) {
      const int64_t bytes = MulClamp(size, B);
      if (bytes <= INT32_MAX) v->DefaultBlockSize = static_cast<int32_t>(bytes);
    }
  }
  return found;
}

TRaidType LevelOf(int32_t code, int32_t groups, TRaidManufacturer m) {
  const bool nested = groups > 1;
  if (m == rmAdaptec) {
    switch (code) {
      case 0x00: return rt0;
      case 0x01: return nested ? rt10 : rt1;
      case 0x05: return nested ? rt50 : rt5;
      case 0x0F: return rtJbod;
      case 0x11: return rt1e;
      case 0x16: return nested ? rt60 : rt6;
      case 0x35: return rt5ee;
      default: break;  // the standard table then
    }
  }
  switch (code) {
    case 0x00: return rt0;
    case 0x01: return nested ? rt10 : rt1;
    case 0x04: return rt4;
    case 0x05: return nested ? rt50 : rt5;
    case 0x06: return nested ? rt60 : rt6;
    case 0x0B: return rt1e;
    case 0x0F: return rt5e;
    case 0x11: return rt10;
    case 0x16: return rtAuto;  // Adaptec's own code; no standard level
    case 0x19: return rt5ee;
    case 0x23: return nested ? rt50 : rt5;
    case 0x35: return rtAuto;
    default: return rtAuto;
  }
}

namespace {

void Qualify(TRaid& r, int32_t qualifier) {
  if (r.Manufacturer == rmAdaptec) {
    r.ParityGroupOffset = false;
    if (r.RaidType == rt6 || r.RaidType == rt60) r.BlockOrder = rboLeftAsynchronousQP;
    else if (r.RaidType == rt1e) r.BlockOrder = qualifier == 1 ? rboInterleaved : rboNear;
    else r.BlockOrder = rboLeftAsynchronous;
    return;
  }
  r.ParityGroupOffset = true;
  switch (qualifier) {
    case 0: r.BlockOrder = rboRightAsynchronous; break;
    case 2: r.BlockOrder = rboLeftAsynchronous; break;
    case 3: r.BlockOrder = rboLeftSynchronous; break;
    default: r.BlockOrder = rboNone; break;
  }
}

// The entry count of a record whose header is unknown: unused references
// are all ones, so the table ends where the 0xFF fill does.
int32_t DerivedEntries(TBytesView rec) {
  if (rec.Size <= kCfgReferences + 17) return kMaxEntries;
  for (int64_t i = 17; kCfgReferences + i < static_cast<int64_t>(rec.Size); ++i) {
    if (BytesToInt(rec, boBigEndian, kCfgReferences + i, 1) == 0xFF) continue;
    return i % 4 == 0 ? static_cast<int32_t>(std::min<int64_t>(i / 4, kMaxEntries)) : kMaxEntries;
  }
  return kMaxEntries;
}

void DecodeConfiguration(TBytesView rec, TByteOrder o, const THeader& h, TRaidManufacturer m, TInfo& info) {
  TRaid r;
  r.ID = ReadId(rec, o, kCfgId);
  r.ByteOrder = o;
  r.Manufacturer = m;
  r.Version = h.Version;
  r.OndiskRaidType = static_cast<int32_t>(BytesToInt(rec, o, kCfgLevel, 1));
  r.OndiskBlockOrder = static_cast<int32_t>(BytesToInt(rec, o, kCfgQualifier, 1));
  const int64_t count = static_cast<int64_t>(BytesToInt(rec, o, kCfgPrimaryCount, 2));
  if (count < 1 || count > kMaxEntries) return;
  r.DisksInGroup = static_cast<int32_t>(count);

  int64_t groups = std::max<int64_t>(1, static_cast<int64_t>(BytesToInt(rec, o, kCfgSecondaryCount, 1)));
  int32_t defaultBlock = 0;
  if (const TVirtualDisk* v = FindVirtual(info, r.ID)) {
    if (v->GroupsInRaid > 0) groups *= v->GroupsInRaid;
    defaultBlock = v->DefaultBlockSize;
  }
  if (groups * count > kMaxPositions) return;
  const int64_t sequence =
      std::min<int64_t>(static_cast<int64_t>(BytesToInt(rec, o, kCfgSecondarySequence, 1)), groups - 1);

  r.RaidType = LevelOf(r.OndiskRaidType, static_cast<int32_t>(groups), m);
  Qualify(r, r.OndiskBlockOrder);
  const int64_t exponent = static_cast<int64_t>(BytesToInt(rec, o, kCfgStripeExponent, 1));
  if ((exponent >= 2 && exponent <= 11) || defaultBlock <= 0)
    // Beyond 2^21 sectors a stripe no longer fits the field it goes to.
    r.BlockSize = exponent <= 21 ? 512 << exponent : -1;
  else
    r.BlockSize = defaultBlock;
  const int64_t rotate = static_cast<int64_t>(BytesToInt(rec, o, kCfgRotateParity, 1));
  r.RotateParity = r.OndiskRaidType == 0x23 && rotate < 32 ? (1 << rotate) : 0;
  r.DiskSize = std::max<int64_t>(0, static_cast<int64_t>(BytesToInt(rec, o, kCfgBlockCount, 8)));
  if (m == rmAdaptec) {
    const int64_t size = static_cast<int64_t>(BytesToInt(rec, o, kCfgSize, 8));
    r.RaidSize = size < 0 ? 0 : MulClamp(size, groups);
  }

  // The reference table holds `entries` slots and the starting blocks follow
  // it; a record whose members would lie past what was read is dropped
  // rather than read in part.
  const int64_t entries = h.MaxPrimaryEntries > 0 ? h.MaxPrimaryEntries : DerivedEntries(rec);
  const int64_t blocks = kCfgReferences + 4 * entries;
  if (count > entries || !rec.Contains(blocks, 8 * count)) return;
  r.Disks.assign(static_cast<size_t>(groups * count), TRaidDisk());
  for (int64_t i = 0; i < count; ++i) {
    TRaidDisk& d = r.Disks[static_cast<size_t>(sequence * count + i)];
    const uint32_t ref = U32(rec, o, kCfgReferences + 4 * i);
    if (ref != 0 && ref != 0xFFFFFFFFu) d.ID = ref;
    const int64_t start = static_cast<int64_t>(BytesToInt(rec, o, blocks + 8 * i, 8));
    if (start > 0) d.Offset = start;
  }

  for (TRaid& old : info.Raids) {
    if (old.ID != r.ID) continue;
    if (old.Disks.size() == r.Disks.size())
      for (size_t i = 0; i < r.Disks.size(); ++i)
        if (old.Disks[i].ID == 0 && r.Disks[i].ID != 0) old.Disks[i] = r.Disks[i];
    return;
  }
  // Level code 0x11 is a mirror of pairs outside Adaptec's table.
  if (m != rmAdaptec && r.OndiskRaidType == 0x11) r.DisksInGroup = 2;
  info.Raids.push_back(std::move(r));
}

}  // namespace

bool DecodeConfigurations(TBytesView b, int32_t B, TByteOrder o, const THeader& h, TRaidManufacturer m,
                          TInfo& info) {
  if (B <= 0) return false;
  bool found = false;
  for (int64_t s = 0; s < kConfigSectors; ++s) {
    const int64_t at = s * B;
    if (!b.Contains(at, 4)) break;
    if (U32(b, o, at) != kConfigMagic) continue;
    found = true;
    DecodeConfiguration(b.Sub(at, b.Size - at), o, h, m, info);
  }
  return found;
}

bool DecodePhysicalDiskData(TBytesView s, TByteOrder o, uint32_t& reference) {
  if (!s.Contains(0, kPdReference + 4) || U32(s, o, 0) != kPhysDataMagic) return false;
  reference = U32(s, o, kPdReference);
  return true;
}

void ScanWindow(TBytesView w, int32_t B, int64_t first, TDeepPlaces& p) {
  if (B <= 0) return;
  for (int64_t at = 0, sector = first; w.Contains(at, 4); at += B, ++sector) {
    const uint32_t v = U32(w, boBigEndian, at);
    switch (v) {
      case kHeaderMagic:
      case kHeaderMagicOld:
      case 0x11DE11DE:
      case 0x57719031:
        if (p.Header < 0) {
          p.Header = sector;
          p.Order = v == kHeaderMagic || v == kHeaderMagicOld ? boBigEndian : boLittleEndian;
          p.HasOrder = true;
        }
        break;
      case kControllerMagic:
      case 0x111111AD:
        if (p.Controller < 0) p.Controller = sector;
        break;
      case kPhysRecordsMagic:
        if (p.PhysicalDiskRecords < 0) p.PhysicalDiskRecords = sector;
        break;
      case kVirtualMagic:
        if (p.VirtualDisk < 0) p.VirtualDisk = sector;
        break;
      case kConfigMagic:
        if (p.Configuration < 0) {
          p.Configuration = sector;
          // The element count is at most 256: read big-endian, a count of
          // 256 or more says the record is little-endian.
          p.Order = BytesToInt(w, boBigEndian, at + kCfgPrimaryCount, 2) >= 256 ? boLittleEndian : boBigEndian;
          p.HasOrder = true;
        }
        break;
      case kPhysDataMagic:
        if (p.PhysicalDiskData < 0) p.PhysicalDiskData = sector;
        break;
      default:
        break;
    }
  }
}

bool DeepHeader(const TDeepPlaces& p, int64_t sectors, THeader& h) {
  if (p.Configuration < 0) return false;
  int64_t base = sectors;
  for (int64_t v : {p.Header, p.Controller, p.PhysicalDiskRecords, p.VirtualDisk, p.Configuration,
                    p.PhysicalDiskData})
    if (v >= 0) base = std::min(base, v);
  h = THeader();
  h.Primary = base;
  // Distances from the base; the structure at the base itself sits at
  // distance 0, which here means "found there", not "absent".
  auto from = [&](int64_t v) { return v >= 0 ? v - base : -1; };
  h.Controller = from(p.Controller);
  h.PhysicalDiskRecords = from(p.PhysicalDiskRecords);
  h.VirtualDisk = from(p.VirtualDisk);
  h.Configuration = from(p.Configuration);
  h.PhysicalDiskData = from(p.PhysicalDiskData);
  h.MaxPrimaryEntries = -1;
  return true;
}

}  // namespace ddf

namespace {

// The sections of one header on one disk, each from the primary copy and,
// when nothing usable is there, from the secondary one.
void ReadSections(const ctlraid::TMemberDisk& disk, const ddf::THeader& h, TByteOrder o, ddf::TInfo& info) {
  const int32_t B = disk.BytesPerSector;
  std::vector<uint8_t> buf;
  std::vector<int64_t> bases;
  if (h.Primary >= 0) bases.push_back(h.Primary);
  if (h.Secondary >= 0) bases.push_back(h.Secondary);
  // Reads up to `count` sectors of a section (fewer where the disk ends).
  auto read = [&](int64_t base, int64_t offset, int64_t count) {
    buf.clear();
    if (offset < 0 || base >= disk.Sectors || offset >= disk.Sectors - base) return false;
    const int64_t at = base + offset;
    return ctlraid::ReadDisk(disk, at, std::min(count, disk.Sectors - at), buf, false);
  };

  TRaidManufacturer m = rmUnknown;
  for (int64_t base : bases)
    if (read(base, h.Controller, 1) && (m = ddf::VendorOf(buf)) != rmUnknown) break;
  for (int64_t base : bases)
    if (read(base, h.VirtualDisk, ddf::kVirtualSectors) && ddf::DecodeVirtualDisks(buf, o, info)) break;
  if (o == boLittleEndian && h.DiagnosticSpace >= 0 && h.DiagnosticSpace <= INT64_MAX - ddf::kLogFirstSector)
    for (int64_t base : bases)
      if (read(base, h.DiagnosticSpace + ddf::kLogFirstSector, ddf::kLogSectors) &&
          ddf::DecodeVendorLog(buf, B, info))
        break;
  for (int64_t base : bases)
    if (read(base, h.Configuration, ddf::kConfigSectors) && ddf::DecodeConfigurations(buf, B, o, h, m, info))
      break;
  for (int64_t base : bases) {
    uint32_t ref = 0;
    if (!read(base, h.PhysicalDiskData, 1) || !ddf::DecodePhysicalDiskData(buf, o, ref)) continue;
    if (std::none_of(info.Disks.begin(), info.Disks.end(), [&](const ddf::TDisk& d) { return d.ID == ref; }))
      info.Disks.push_back({disk.Number, ref, disk.BytesPerSector, disk.Sectors});
    break;
  }
}

}  // namespace

void TRaidAutodetect::BuildDDFSets(const ddf::TInfo& info, TRaidsInfo& ARaids) {
  TDrives* drives = Registry();
  for (const ddf::TRaid& r : info.Raids) {
    TRaidInfo x;
    TRaid::ClearInfo(x);
    x.Manufacturer = r.Manufacturer;
    x.RaidType = r.RaidType;
    x.BlockOrder = r.BlockOrder;
    x.BlockSize = r.BlockSize;
    x.DisksInGroup = r.DisksInGroup;
    x.ParityGroupOffset = r.ParityGroupOffset;
    x.Size = MulClamp(r.RaidSize, 512);
    for (const ddf::TVirtualDisk& v : info.VirtualDisks)
      if (v.ID == r.ID) {
        x.Name = v.Name;
        break;
      }
    for (const ddf::TRaidDisk& e : r.Disks) {
      TRaidDisk d;
      d.DriveNumber = -1;
      d.Size = MulClamp(r.DiskSize, 512);
      for (const ddf::TDisk& k : info.Disks) {
        if (e.ID == 0 || k.ID != e.ID) continue;
        if (!drives || !drives->Get(k.DiskNumber)) break;
        const int32_t B = k.BytesPerSector > 0 ? k.BytesPerSector : 512;
        d.DriveNumber = k.DiskNumber;
        d.Offset = MulClamp(e.Offset, B);
        d.Size = MulClamp(r.DiskSize > 0 ? r.DiskSize : k.Sectors, B);
        break;
      }
      x.Disks.push_back(d);
    }
    x.BytesPerSector = TRaid::GetMaximumBytesPerSector(x);
    x.Status = TRaid::GetStatus(x);
    KeepFound(ARaids, x, "DDF", r.ByteOrder, std::to_string(r.OndiskRaidType), r.OndiskBlockOrder, r.Version);
  }
}

bool TRaidAutodetect::ReadDDF(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  TDrives* drives = Registry();
  if (!drives) return false;
  ddf::TInfo info;
  std::vector<uint8_t> last;
  for (const ctlraid::TMemberDisk& disk : ctlraid::MemberDisks(*drives, ADriveNumber)) {
    ExamineDisk(disk.Number, "DDF", [&] {
      if (!ctlraid::ReadDisk(disk, disk.Sectors - 1, 1, last)) return;
      for (TByteOrder o : {boBigEndian, boLittleEndian}) {
        ddf::THeader h;
        if (!ddf::DecodeAnchor(last, o, h)) continue;
        ReadSections(disk, h, o, info);
        break;
      }
    });
  }
  const size_t before = ARaids.size();
  BuildDDFSets(info, ARaids);
  return ARaids.size() > before;
}

bool TRaidAutodetect::ReadDDFDeep(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  TDrives* drives = Registry();
  if (!drives) return false;
  ddf::TInfo info;
  std::vector<uint8_t> window;
  for (const ctlraid::TMemberDisk& disk : ctlraid::MemberDisks(*drives, ADriveNumber)) {
    if (disk.Sectors < ddf::kDeepMinimum) continue;
    ExamineDisk(disk.Number, "DDF", [&] {
      // The anchor's own place, the last sector, is read first: a disk
      // whose end cannot be read (a card whose last megabytes died) would
      // have every window before it read and each failing sector retried,
      // thousands of failed reads on every look for a set its dead end
      // could not describe anyway.
      if (!ctlraid::ReadDisk(disk, disk.Sectors - 1, 1, window)) return;
      ddf::TDeepPlaces places;
      for (int64_t w = 0; w < ddf::kDeepWindows; ++w) {
        const int64_t first = disk.Sectors - ddf::kDeepWindow * (w + 1);
        if (ctlraid::ReadDisk(disk, first, ddf::kDeepWindow, window))
          ddf::ScanWindow(window, disk.BytesPerSector, first, places);
      }
      ddf::THeader h;
      if (ddf::DeepHeader(places, disk.Sectors, h)) ReadSections(disk, h, places.Order, info);
    });
  }
  const size_t before = ARaids.size();
  BuildDDFSets(info, ARaids);
  return ARaids.size() > before;
}
