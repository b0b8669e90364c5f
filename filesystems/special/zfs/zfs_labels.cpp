// Vdev labels and the XDR name-value lists they hold.
#include <algorithm>
#include <cctype>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/zfs/e_uZFS.h"

namespace {

int64_t Align4(int64_t v) { return (v + 3) & ~int64_t{3}; }

std::string NameText(TBytesView v) {
  std::string s(reinterpret_cast<const char*>(v.Data), v.Size);
  const size_t zero = s.find('\0');
  if (zero != std::string::npos) s.resize(zero);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t lead = 0;
  while (lead < s.size() && std::isspace(static_cast<unsigned char>(s[lead]))) ++lead;
  s.erase(0, lead);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const TZFS::TXDRItem* Find(const TZFS::TXDRItems& items, const char* name) {
  for (const TZFS::TXDRItem& i : items)
    if (i.Name == name) return &i;
  return nullptr;
}

TZFSVdevType VdevType(const TZFS::TXDRItems& items) {
  const TZFS::TXDRItem* t = Find(items, "type");
  if (!t) return zvDisk;
  // Hosts write "mirror" in lower case: such a vdev stays a disk with
  // children, which reads and assembles as a mirror all the same.
  if (t->sValue == "Mirror") return zvMirror;
  if (t->sValue != "raidz") return zvDisk;
  const TZFS::TXDRItem* p = Find(items, "nparity");
  if (p && p->iValue == 2) return zvRaidz2;
  if (p && p->iValue == 3) return zvRaidz3;
  return zvRaidz;
}

// Sectors of a byte amount in the drive's sector size.
int32_t Bps(const TDriveInfo* d) {
  if (d && d->BytesPerSector > 0) return d->BytesPerSector;
  const int32_t b = Drives && d ? Drives->GetBytesPerSector(d) : 512;
  return b > 0 ? b : 512;
}

}  // namespace

std::array<int64_t, 4> TZFS::GetVdevLabelOffsets(int64_t ASize) {
  return {0, kLabelSize, ASize - 2 * kLabelSize, ASize - kLabelSize};
}

std::array<int64_t, 4> TZFS::GetVdevLabelOffsets(const TDriveInfo* ADriveInfo) const {
  if (!ADriveInfo) return GetVdevLabelOffsets(int64_t{0});
  const int64_t b = Bps(ADriveInfo);
  const int64_t n = std::max<int64_t>(0, ADriveInfo->SectorsCount);
  // A size past what 64 bits hold is no drive; treat it as empty.
  const int64_t size = n > INT64_MAX / b ? 0 : n * b;
  return GetVdevLabelOffsets(size);
}

namespace {

// Every pair decoded from one list counts against one budget: a pair's
// encoded size may step back into a nested list its neighbour already
// decoded, and without a common bound such overlaps multiply at each depth.
constexpr int64_t kPairBudget = 65536;

}  // namespace

bool TZFS::ParseNVList(TBytesView buf, int64_t& APos, TXDRItems& AItems, int ADepth) {
  int64_t budget = kPairBudget;
  return ParsePair(buf, APos, AItems, ADepth, budget);
}

bool TZFS::ParsePair(TBytesView buf, int64_t& APos, TXDRItems& AItems, int ADepth, int64_t& ABudget) {
  if (--ABudget < 0) return false;
  const int64_t start = APos;
  if (!buf.Contains(start, 12)) return false;
  const int64_t encoded = buf.BE32(start);
  const int64_t nameLen = buf.BE32(start + 8);
  // The pair ending a list has an encoded size of 0.
  if (encoded == 0 || encoded < nameLen + 12) return false;
  int64_t pos = start + 12;
  if (!buf.Contains(pos, nameLen)) return false;
  TXDRItem item;
  item.Name = NameText(buf.Sub(pos, nameLen));
  pos = Align4(pos + nameLen);
  if (!buf.Contains(pos, 8)) return false;
  const uint32_t type = buf.BE32(pos);
  const uint32_t count = buf.BE32(pos + 4);
  pos += 8;
  if (count > static_cast<uint32_t>(kMaxElements)) return false;
  switch (type) {
    case 1:  // a boolean that is set by being there
      item.iValue = 1;
      break;
    // XDR widens every integer below 64 bits to a 32-bit word.
    case 2: case 23:
      item.iValue = static_cast<uint8_t>(buf.BE32(pos));
      break;
    case 22:
      item.iValue = static_cast<int8_t>(buf.BE32(pos));
      break;
    case 3:
      item.iValue = static_cast<int16_t>(buf.BE32(pos));
      break;
    case 4:
      item.iValue = static_cast<uint16_t>(buf.BE32(pos));
      break;
    case 5:
      item.iValue = static_cast<int32_t>(buf.BE32(pos));
      break;
    case 6:
      item.iValue = buf.BE32(pos);
      break;
    case 7: case 8:
      if (buf.Contains(pos, 8)) item.iValue = static_cast<int64_t>(buf.BE64(pos));
      break;
    case 9: {
      const int64_t len = buf.BE32(pos);
      if (buf.Contains(pos + 4, len)) item.sValue.assign(reinterpret_cast<const char*>(buf.Data + pos + 4),
                                                         static_cast<size_t>(len));
      break;
    }
    case 19:
      // Nesting is bounded: a list that nests itself to any depth would
      // otherwise exhaust the stack.
      if (ADepth < kMaxDepth) {
        int64_t p = pos + 8;
        for (int i = 0; i < kMaxPairs && ParsePair(buf, p, item.Children, ADepth + 1, ABudget); ++i) {
        }
      }
      break;
    case 20:
      if (ADepth < kMaxDepth) {
        int64_t p = pos + 8;
        for (uint32_t e = 0; e < count && buf.Contains(p, 0) && ABudget > 0; ++e) {
          item.Children.emplace_back();
          for (int i = 0; i < kMaxPairs && ParsePair(buf, p, item.Children.back().Children, ADepth + 1, ABudget);
               ++i) {
          }
          // Over this list's closing pair and the next one's header.
          p += 16;
        }
      }
      break;
    default:
      break;
  }
  if (item.Name.empty()) return false;
  APos = start + encoded;
  AItems.push_back(std::move(item));
  return true;
}

bool TZFS::ParseNVLists(TBytesView buf, int64_t AStart, TXDRItems& AItems) {
  if (!buf.Contains(AStart, 12) || buf.BE16(AStart) != 257) return false;
  int64_t pos = AStart + 12;
  int64_t budget = kPairBudget;
  for (int i = 0; i < kMaxPairs && ParsePair(buf, pos, AItems, 0, budget); ++i) {
  }
  return true;
}

bool TZFS::ReadVdevLabel(TBytesView buf, int64_t AStart, TZFSPool& APool) {
  TXDRItems items;
  try {
    if (!ParseNVLists(buf, AStart, items)) return false;
    const TXDRItem* guid = Find(items, "guid");
    const TXDRItem* tree = Find(items, "vdev_tree");
    if (!guid || !tree) return false;
    TZFSPool pool;
    pool.Guid = static_cast<uint64_t>(guid->iValue);
    if (const TXDRItem* i = Find(items, "pool_guid")) pool.PoolGuid = static_cast<uint64_t>(i->iValue);
    if (const TXDRItem* i = Find(items, "top_guid")) pool.TopGuid = static_cast<uint64_t>(i->iValue);
    if (const TXDRItem* i = Find(items, "name")) pool.Name = i->sValue;
    if (const TXDRItem* i = Find(items, "vdev_children")) pool.VdevChildren = static_cast<int32_t>(i->iValue);
    TZFSVdev v;
    const TXDRItems& t = tree->Children;
    if (const TXDRItem* i = Find(t, "id")) v.Id = static_cast<uint32_t>(i->iValue);
    v.aType = VdevType(t);
    if (const TXDRItem* i = Find(t, "guid")) v.Guid = static_cast<uint64_t>(i->iValue);
    // Sectors of 512 bytes up to 16 MiB; anything else keeps the default.
    if (const TXDRItem* i = Find(t, "ashift"); i && i->iValue >= 9 && i->iValue <= 24)
      v.BlockSize = int32_t{1} << i->iValue;
    if (const TXDRItem* i = Find(t, "asize")) v.Size = static_cast<uint64_t>(i->iValue);
    if (const TXDRItem* i = Find(t, "path")) v.Path = i->sValue;
    if (const TXDRItem* kids = Find(t, "children"))
      for (const TXDRItem& k : kids->Children) {
        TZFSVdevChild c;
        c.aType = VdevType(k.Children);
        if (const TXDRItem* i = Find(k.Children, "id")) c.Id = static_cast<int32_t>(i->iValue);
        if (const TXDRItem* i = Find(k.Children, "guid")) c.Guid = static_cast<uint64_t>(i->iValue);
        if (const TXDRItem* i = Find(k.Children, "path")) c.Path = i->sValue;
        v.Children.push_back(std::move(c));
      }
    pool.Vdevs = {std::move(v)};
    APool = std::move(pool);
    return true;
  } catch (const std::exception&) {
    // A list whose names and values cannot be taken in is no label: the
    // search meets such bytes anywhere, and a drive none of whose labels
    // parses is refused with that reason.
    return false;
  }
}

bool TZFS::ReadLabelList(PDriveInfo ADriveInfo, int64_t ALabelOffset, std::vector<uint8_t>& ABuf) {
  ABuf.clear();
  if (!ADriveInfo || !General || ALabelOffset < 0) return false;
  const int64_t b = Bps(ADriveInfo);
  if (!SetByteArrayLength(ABuf, 64 * b)) return false;
  const int64_t sector = ADriveInfo->FirstSector + (ALabelOffset + kNVListOffset) / b;
  return General->ReadSectors(ADriveInfo, sector, 64, ABuf.data(), true) > 0;
}

bool TZFS::IsPartition(TBytesView buf, int64_t AStart) {
  try {
    FTmpDriveInfo.ZFSInfo = {};
    FTmpDriveInfo.DriveTypes = {};
    return GetDriveInfo(&FTmpDriveInfo, buf, AStart);
  } catch (const std::exception&) {
    return false;
  }
}

bool TZFS::IsPartition(PDriveInfo ADriveInfo, bool ACheckMain) {
  if (!ADriveInfo) return false;
  const auto offsets = GetVdevLabelOffsets(ADriveInfo);
  std::vector<uint8_t> buf;
  for (size_t i = ACheckMain ? 0 : 1; i < offsets.size(); ++i)
    if (ReadLabelList(ADriveInfo, offsets[i], buf) && IsPartition(buf, 0)) return true;
  return false;
}

bool TZFS::GetDriveInfo(PDriveInfo ADriveInfo, TVolumeAccount* a) {
  if (!ADriveInfo) return false;
  try {
    if (ADriveInfo->BytesPerSector < 1) {
      ADriveInfo->BytesPerSector = Bps(ADriveInfo);
      ADriveInfo->DefaultBytesPerSector = ADriveInfo->BytesPerSector;
    }
    // A pool drive is described when it is built, and its labels lie on
    // its members, not in its own sectors.
    if (ADriveInfo->DriveTypes.Has(dtRaidZ)) return true;
    std::vector<uint8_t> buf;
    for (int64_t off : GetVdevLabelOffsets(ADriveInfo))
      if (ReadLabelList(ADriveInfo, off, buf) && GetDriveInfo(ADriveInfo, buf, 0)) {
        // A pool of one disk spans at least its allocatable bytes and the
        // labels around them: a drive that ends sooner is cut short (its
        // last labels and the blocks stored past its end are lost).
        const TZFSPool& pool = ADriveInfo->ZFSInfo.Pool;
        if (a && !IsMultiDisk(pool) && !pool.Vdevs.empty()) {
          const uint64_t size = pool.Vdevs.front().Size;
          if (size > 0 && size < static_cast<uint64_t>(INT64_MAX - kLabelsOverhead)) {
            a->Bytes = static_cast<int64_t>(size) + kLabelsOverhead;
            a->CutPlace = "the pool's last two labels and any block stored past that end are lost";
          }
        }
        return true;
      }
  } catch (const std::exception& e) {
    return Refuse(a, e);
  }
  return Refuse(a, "none of its four vdev labels holds a pool's configuration");
}

bool TZFS::GetDriveInfo(PDriveInfo ADriveInfo, TBytesView buf, int64_t AStart) {
  if (!ADriveInfo) return false;
  if (ADriveInfo->BytesPerSector < 1) {
    ADriveInfo->BytesPerSector = Bps(ADriveInfo);
    ADriveInfo->DefaultBytesPerSector = ADriveInfo->BytesPerSector;
  }
  // A pool drive is described when it is built.
  if (ADriveInfo->DriveTypes.Has(dtRaidZ)) return true;
  TZFSPool& pool = ADriveInfo->ZFSInfo.Pool;
  if (!ReadVdevLabel(buf, AStart, pool)) return false;
  if (ADriveInfo == &FTmpDriveInfo) return true;
  if (ADriveInfo->SectorsCount == 0 && !pool.Vdevs.empty()) {
    const uint64_t size = pool.Vdevs.front().Size;
    if (size < static_cast<uint64_t>(INT64_MAX - kLabelsOverhead))
      ADriveInfo->SectorsCount = (static_cast<int64_t>(size) + kLabelsOverhead) / ADriveInfo->BytesPerSector;
  }
  if (IsMultiDisk(pool) && !pool.Vdevs.empty()) {
    const TZFSVdev& first = pool.Vdevs.front();
    if (!first.Children.empty()) {
      if (pool.Guid != 0)
        for (const TZFSVdevChild& c : first.Children)
          if (c.Guid == pool.Guid) {
            ADriveInfo->VolumeName = c.Path;
            break;
          }
    } else {
      ADriveInfo->VolumeName = first.Path;
    }
  } else {
    ADriveInfo->VolumeName = pool.Name;
    ADriveInfo->aFreeSize = GetFreeSize(ADriveInfo);
  }
  return true;
}

bool TZFS::DisksHaveServiceInfo(const std::vector<int32_t>& ADriveNumbers) {
  for (int32_t n : ADriveNumbers) {
    TZFSPool pool;
    try {
      if (IsPoolMember(n, pool)) return true;
    } catch (const std::exception&) {
      // Labels that began to parse and could not be taken in still ask
      // for the pool search, which tells the drive's record why.
      return true;
    }
  }
  return false;
}

void TZFS::GetFirstSectorFromVdevLabel(PDriveInfo AParentDrive, PDriveInfo ADriveInfo, int64_t AVdevLabelSector,
                                       bool& AVdevLabelCopy) {
  AVdevLabelCopy = false;
  if (!AParentDrive || !ADriveInfo) return;
  const int64_t bp = Bps(AParentDrive), bd = Bps(ADriveInfo);
  const int64_t s = AVdevLabelSector, n = ADriveInfo->SectorsCount;
  // Sector numbers past 2^50 are no disk's; the sums below must not wrap.
  constexpr int64_t kMaxSector = int64_t{1} << 50;
  if (s < 0 || s > kMaxSector || n < 0 || n > kMaxSector) return;
  const int64_t asLabel0 = AParentDrive->FirstSector + s - kNVListOffset / bd;
  ADriveInfo->FirstSector = asLabel0;
  const uint64_t guid = ADriveInfo->ZFSInfo.Pool.PoolGuid;
  std::vector<uint8_t> buf;
  auto confirms = [&](int64_t sector) {
    if (sector < 0 || !General || !SetByteArrayLength(buf, 32 * bp)) return false;
    std::fill(buf.begin(), buf.end(), 0);
    if (General->ReadSectors(AParentDrive, AParentDrive->FirstSector + sector, 32, buf.data(), true) <= 0) return false;
    TZFSPool pool;
    return ReadVdevLabel(buf, 0, pool) && pool.PoolGuid == guid;
  };
  if (confirms(s - n + kLabelSize / bp)) {
    ADriveInfo->FirstSector = asLabel0 + kLabelSize / bd - n;
    AVdevLabelCopy = true;
  } else if (confirms(s - n + 2 * kLabelSize / bp)) {
    ADriveInfo->FirstSector = asLabel0 + 2 * kLabelSize / bd - n;
    AVdevLabelCopy = true;
  } else if (confirms(s - kLabelSize / bp) || confirms(s + n - 3 * kLabelSize / bp)) {
    ADriveInfo->FirstSector = asLabel0 - kLabelSize / bd;
    AVdevLabelCopy = true;
  }
}

void TZFS::FillStructure(PDriveInfo ADriveInfo, TZFSStructure& AValue) {
  AValue = {};
  if (!ADriveInfo) return;
  const int64_t b = Bps(ADriveInfo);
  const auto offsets = GetVdevLabelOffsets(ADriveInfo);
  for (size_t i = 0; i < offsets.size(); ++i) {
    const int64_t o = offsets[i];
    if (o < 0) continue;
    TZFSStructureRecord& r = AValue[i];
    r.Sector = o / b;
    r.BootHeader = (o + kBootHeaderOffset) / b;
    r.Info = (o + kNVListOffset) / b;
    for (size_t j = 0; j < r.Uberblocks.size(); ++j)
      r.Uberblocks[j] = (o + kUberblockRingOffset + static_cast<int64_t>(j) * kUberblockSlot) / b;
  }
}
