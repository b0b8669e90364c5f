// The RAID service object, layout records and reads with parity rebuild.
#include "raid/e_uRaid.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <unordered_map>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"
#include "raid/member_read.h"

TRaid* Raid = nullptr;

namespace {

// Member reads nest (RAID on RAID); a layout that names its own drive as a
// member must not recurse without end.
constexpr int MAX_READ_DEPTH = 8;

// Reverses the bytes of every 4-byte word of p[0 .. n), n a multiple of 4.
// The parameter search reverses megabytes for each byte-reversed layout it
// tries: sixteen bytes a step where the processor offers the shuffle.
void ReverseWordsPortable(uint8_t* p, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    w = __builtin_bswap64(w);
    w = (w >> 32) | (w << 32);
    std::memcpy(p + i, &w, 8);
  }
  for (; i + 4 <= n; i += 4) {
    uint32_t w;
    std::memcpy(&w, p + i, 4);
    w = __builtin_bswap32(w);
    std::memcpy(p + i, &w, 4);
  }
}

#if defined(__x86_64__)
__attribute__((target("ssse3"))) void ReverseWordsShuffled(uint8_t* p, int64_t n) {
  const __m128i order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_shuffle_epi8(v, order));
  }
  ReverseWordsPortable(p + i, n - i);
}
#endif

void ReverseWords(uint8_t* p, int64_t n) {
#if defined(__x86_64__)
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle) {
    ReverseWordsShuffled(p, n);
    return;
  }
#endif
  ReverseWordsPortable(p, n);
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

struct TRaid::TMemberCache {
  static constexpr int64_t kPieceBytes = 256 * 1024;
  static constexpr size_t kMaxPieces = 256;  // 64 MiB
  struct TKey {
    std::string drive;
    int64_t firstSector = 0;
    int64_t sectorBytes = 0;
    int64_t piece = 0;
    bool operator==(const TKey&) const = default;
  };
  struct THash {
    size_t operator()(const TKey& k) const {
      return std::hash<std::string>()(k.drive) ^ (std::hash<int64_t>()(k.firstSector) * 31) ^
             (std::hash<int64_t>()(k.sectorBytes) * 131) ^ (std::hash<int64_t>()(k.piece) * 1000003);
    }
  };
  struct TPiece {
    std::vector<uint8_t> data;
    bool clean = false;
    uint64_t used = 0;
  };
  std::unordered_map<TKey, TPiece, THash> pieces;
  // Each member's size, looked up once while the cache lives: the lookup
  // asks the system for an image file's size.
  std::unordered_map<TKey, int64_t, THash> sizes;
  uint64_t tick = 0;
};

void TRaid::BeginMemberCache() { FMemberCache = std::make_unique<TMemberCache>(); }

void TRaid::EndMemberCache() { FMemberCache.reset(); }

bool TRaid::ReadCachedMember(PDriveInfo member, int64_t first, int64_t count, int64_t a, uint8_t* dest) {
  TMemberCache* cache = FMemberCache.get();
  if (!cache || !member || !General || a <= 0 || TMemberCache::kPieceBytes % a != 0 || first < 0 || count <= 0)
    return false;
  // Only what lies inside the member is kept: reads past its end go the
  // usual way, which tells what it could not read.
  const int64_t diskStart = memberread::DiskStart(member);
  auto known = cache->sizes.find(TMemberCache::TKey{member->Drive, diskStart, a, 0});
  if (known == cache->sizes.end())
    known = cache->sizes
                .emplace(TMemberCache::TKey{member->Drive, diskStart, a, 0},
                         memberread::DiskSectors(member, static_cast<int32_t>(a)))
                .first;
  const int64_t size = known->second;
  if (size <= 0 || first > size - count) return false;
  const int64_t per = TMemberCache::kPieceBytes / a;
  for (int64_t p = first / per; p <= (first + count - 1) / per; ++p) {
    TMemberCache::TKey key{member->Drive, diskStart, a, p};
    auto it = cache->pieces.find(key);
    if (it == cache->pieces.end()) {
      if (cache->pieces.size() >= TMemberCache::kMaxPieces) {
        auto oldest = cache->pieces.begin();
        for (auto e = cache->pieces.begin(); e != cache->pieces.end(); ++e)
          if (e->second.used < oldest->second.used) oldest = e;
        cache->pieces.erase(oldest);
      }
      TMemberCache::TPiece piece;
      const int64_t start = p * per;
      const int64_t n = std::min(per, size - start);
      if (SetByteArrayLength(piece.data, n * a)) {
        // A piece with a sector that does not read is not kept, and what
        // its read counted is taken back: the caller's own read of the
        // sectors it wants counts what is lost there.
        const int64_t failed = General->FailedSectorTotal;
        const bool lastNil = FLastDriveNil;
        const int got = General->ReadSectors(member, diskStart + start, n, piece.data.data(), true);
        FLastDriveNil = lastNil;
        piece.clean = got == n * a && General->FailedSectorTotal == failed;
        General->FailedSectorTotal = failed;
      }
      if (!piece.clean) piece.data = {};
      it = cache->pieces.emplace(std::move(key), std::move(piece)).first;
    }
    it->second.used = ++cache->tick;
    if (!it->second.clean) return false;
    const int64_t from = std::max(first, p * per), to = std::min(first + count, (p + 1) * per);
    // A piece another record of the same disk read may end sooner.
    if ((to - p * per) * a > static_cast<int64_t>(it->second.data.size())) return false;
    std::memcpy(dest + (from - first) * a, it->second.data.data() + (from - p * per) * a,
                static_cast<size_t>((to - from) * a));
  }
  return true;
}

TRaid::TRaid() {
  BuildGaloisTables();
  if (General) InstallReader(General);
}

TRaid::~TRaid() {
  ClearGaloisTables();
  // Leave no seam pointing at a dead service.
  if (FInstalledIn && FInstalledIn == General) FInstalledIn->CompositeReaders.Raid = nullptr;
}

void TRaid::InstallReader(TGeneral* general) {
  if (!general) return;
  general->CompositeReaders.Raid = [this](PDriveInfo info, int64_t start, int64_t count,
                                          void* buffer) {
    return ReadSectors(info, start, count, buffer);
  };
  FInstalledIn = general;
}

// ---------------------------------------------------------------- records

void TRaid::ClearInfo(TRaidInfo& ARaidInfo) {
  ARaidInfo = TRaidInfo();
  ARaidInfo.BytesPerSector = 512;
  ARaidInfo.ByteOrder = rboStandard;
}

bool TRaid::Same(const TRaidInfo& a, const TRaidInfo& b) {
  if (a.Manufacturer != b.Manufacturer || a.Status != b.Status || a.RaidType != b.RaidType ||
      a.BlockOrder != b.BlockOrder || a.BlockSize != b.BlockSize ||
      a.DisksInGroup != b.DisksInGroup || a.ParityGroupOffset != b.ParityGroupOffset ||
      a.RotateParity != b.RotateParity || a.RotateFirstParity != b.RotateFirstParity ||
      a.Name != b.Name || a.Size != b.Size || a.Disks.size() != b.Disks.size())
    return false;
  for (size_t i = 0; i < a.Disks.size(); ++i)
    if (a.Disks[i].DriveNumber != b.Disks[i].DriveNumber ||
        a.Disks[i].Offset != b.Disks[i].Offset || a.Disks[i].Size != b.Disks[i].Size)
      return false;
  return true;
}

bool TRaid::IsPresent(bool AIsParentDrive, int32_t ADriveNumber) {
  return AIsParentDrive || (Drives && !Drives->IsWrongNumber(ADriveNumber));
}

bool TRaid::IsPresent(const TRaidDisk& ADisk) {
  return IsPresent(ADisk.IsParentDrive, ADisk.DriveNumber);
}

TRaidDiskNumbers TRaid::GetDataDiskNumbers(TRaidType ARaidType, int32_t ACount,
                                           const TRaidDisks& ADisks) {
  TRaidDiskNumbers out;
  const auto n = static_cast<int64_t>(ADisks.size());
  auto num = [&](int64_t i) {
    const TRaidDisk& d = ADisks[static_cast<size_t>(i)];
    return TRaidDiskNumber{d.IsParentDrive, d.DriveNumber};
  };
  auto present = [&](int64_t i) { return i >= 0 && i < n && IsPresent(ADisks[size_t(i)]); };
  // The first present member of a list of positions; (False, -1) for none.
  auto firstPresent = [&](std::initializer_list<int64_t> positions) {
    for (int64_t p : positions)
      if (present(p)) return num(p);
    return TRaidDiskNumber{false, -1};
  };
  auto unraid = [&]() {
    if (n == 2) {
      const bool p0 = present(0), p1 = present(1);
      if (p0 != p1) {
        out.push_back(num(p0 ? 0 : 1));
        return;
      }
    }
    if (n > 0) out.push_back(num(0));
    std::vector<TRaidDiskNumber> rest;
    for (int64_t i = 1; i < n; ++i)
      if (present(i)) rest.push_back(num(i));
    // Text order of the numbers, as the search compares them ("10" before "2").
    std::stable_sort(rest.begin(), rest.end(), [](const auto& x, const auto& y) {
      return std::to_string(x.DriveNumber) < std::to_string(y.DriveNumber);
    });
    out.insert(out.end(), rest.begin(), rest.end());
  };
  switch (ARaidType) {
    case rt1:
      for (int64_t i = 0; i < n; ++i)
        if (present(i)) {
          out.push_back(num(i));
          break;
        }
      break;
    case rt01:
      for (int64_t i = 0; i < ACount; ++i) out.push_back(firstPresent({i, i + ACount}));
      break;
    case rt10:
      for (int64_t i = 0; i < ACount; ++i) out.push_back(firstPresent({2 * i, 2 * i + 1}));
      break;
    case rtUnraid:
      unraid();
      break;
    case rtUnraidDP:
      if (n >= 2 && !present(1)) unraid();
      else
        for (int64_t i = 0; i < n; ++i) out.push_back(num(i));
      break;
    case rtJbod:
      for (int64_t i = 0; i < n; ++i)
        if (present(i) || ADisks[size_t(i)].Size > 0) out.push_back(num(i));
      break;
    default:
      for (int64_t i = 0; i < n; ++i) out.push_back(num(i));
      break;
  }
  return out;
}

// ---------------------------------------------------------------- GF(2^8)

void TRaid::BuildGaloisTables() {
  if (!FGaloisLog.empty()) return;
  FGaloisLog.assign(256, 0);
  FGaloisILog.assign(256, 0);
  unsigned x = 1;
  for (unsigned i = 0; i < 256; ++i) {
    FGaloisLog[x] = static_cast<uint8_t>(i % 255);
    FGaloisILog[i] = static_cast<uint8_t>(x);
    x <<= 1;
    if (x >= 256) x = (x ^ 0x11D) & 0xFF;
  }
  // Generator 2 reaches 1 again after 255 steps; log(1) stays 0 and log(0)
  // is unused.
  FGaloisLog[0] = 0;
  FGaloisLog[1] = 0;
}

void TRaid::ClearGaloisTables() {
  FGaloisLog.clear();
  FGaloisILog.clear();
}

int TRaid::GaloisMult(int a, int b) const {
  if (a <= 0 || b <= 0 || a > 255 || b > 255 || FGaloisLog.size() != 256) return 0;
  return FGaloisILog[(FGaloisLog[a] + FGaloisLog[b]) % 255];
}

int TRaid::GaloisDiv(int a, int b) const {
  if (a <= 0 || a > 255 || FGaloisLog.size() != 256) return 0;
  if (b <= 0 || b > 255) return -1;
  return FGaloisILog[(FGaloisLog[a] - FGaloisLog[b] + 255) % 255];
}

// ---------------------------------------------------------------- reads

PDriveInfo TRaid::MemberDrive(PDriveInfo parent, bool isParentDrive, int32_t driveNumber) const {
  if (isParentDrive) return parent;
  return Drives ? Drives->Get(driveNumber) : nullptr;
}

bool TRaid::ReadMemberBlock(PDriveInfo parent, const TRaidReadBlock& block, uint8_t* dest,
                            int32_t bytesPerSector) {
  PDriveInfo member = MemberDrive(parent, block.IsParentDrive, block.DriveNumber);
  if (!member || !General || block.StartingSector < 0 || block.SectorCount <= 0) return false;
  const int64_t b = bytesPerSector > 0 ? bytesPerSector : 512;
  const int64_t a = Drives ? Drives->GetBytesPerSector(member) : 512;
  if (a <= 0) return false;
  if (block.SectorCount > MAX_READ_BYTES / b || block.StartingSector > INT64_MAX / 2 / b) return false;
  const int64_t want = block.SectorCount * b;
  const int64_t startByte = block.StartingSector * b + block.Offset;
  const int64_t endByte = startByte + want;
  int64_t v = FloorDiv(startByte, a);
  int64_t c = FloorDiv(endByte, a) - v + (endByte % a != 0 ? 1 : 0);
  int64_t gap = 0;  // sectors before the member's start: zeros
  if (v < 0) {
    gap = -v;
    c -= gap;
    v = 0;
  }
  const int64_t k = startByte - (v - gap) * a;  // copy start inside the sector buffer
  if (c <= 0) return false;
  // The common case reads straight into the destination.
  // A nested RAID read must not overwrite what this read reports.
  const bool lastNil = FLastDriveNil;
  const bool cached = FMemberCache && !block.IsParentDrive;
  if (gap == 0 && k == 0 && c * a == want) {
    if (cached && ReadCachedMember(member, v, c, a, dest)) return true;
    // The sector entry zero-fills what it cannot read; a read it refuses
    // outright is zeroed here.
    if (General->ReadSectors(member, memberread::DiskStart(member) + v, c, dest, true) <= 0)
      std::memset(dest, 0, static_cast<size_t>(want));
    FLastDriveNil = lastNil;
    return true;
  }
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, (c + gap) * a)) return false;
  if (!cached || !ReadCachedMember(member, v, c, a, buf.data() + gap * a))
    General->ReadSectors(member, memberread::DiskStart(member) + v, c, buf.data() + gap * a, true);
  FLastDriveNil = lastNil;
  if (k < 0 || k + want > static_cast<int64_t>(buf.size())) return false;
  std::memcpy(dest, buf.data() + k, static_cast<size_t>(want));
  return true;
}

namespace {

int CountPresentBlocks(const std::vector<TRaid::TRaidReadBlock>& list) {
  int n = 0;
  for (const auto& e : list)
    if (TRaid::IsPresent(e.IsParentDrive, e.DriveNumber)) ++n;
  return n;
}

void XorInto(uint8_t* dest, const uint8_t* src, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, dest + i, 8);
    std::memcpy(&y, src + i, 8);
    x ^= y;
    std::memcpy(dest + i, &x, 8);
  }
  for (; i < n; ++i) dest[i] ^= src[i];
}

}  // namespace

void TRaid::RebuildFromP(PDriveInfo parent, const TRaidReadBlock& block, uint8_t* dest,
                         int32_t bps) {
  const int64_t len = block.SectorCount * bps;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, len)) return;
  auto add = [&](const TRaidReadBlock& e) {
    std::fill(buf.begin(), buf.end(), 0);
    ReadMemberBlock(parent, e, buf.data(), bps);
    XorInto(dest, buf.data(), buf.size());
  };
  for (size_t i = 0; i < block.ParityData.size(); ++i) {
    const TRaidReadBlock& e = block.ParityData[i];
    if (static_cast<int32_t>(i) == block.DataBlockNumber) continue;
    if (!IsPresent(e.IsParentDrive, e.DriveNumber)) continue;
    add(e);
  }
  if (!block.ParityP.empty()) add(block.ParityP[0]);
}

int32_t TRaid::GetQExponent(const TRaidInfo& info, const TRaidReadBlock& block, int32_t i) const {
  if (!info.ParityQAbsoluteDiskNumbers) return i;
  const int32_t P = block.DrivePosParityP, Q = block.DrivePosParityQ;
  int32_t r = i;
  if (P >= 0 && P <= r) {
    ++r;
    if (Q >= 0 && Q <= r) ++r;
  } else {
    if (Q >= 0 && Q <= r) ++r;
    if (P >= 0 && P <= r) ++r;
  }
  return r;
}

namespace {

// Multiplication by one fixed coefficient as a 256-entry table, so a block
// costs one lookup per byte.
struct MulTable {
  uint8_t t[256];
  MulTable(const TRaid& raid, int coef) {
    for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(raid.GaloisMult(coef, v));
  }
};

}  // namespace

void TRaid::RebuildFromQ(PDriveInfo parent, const TRaidInfo& info, const TRaidReadBlock& block,
                         uint8_t* dest, int32_t bps) {
  if (block.ParityData.empty() || block.ParityQ.empty()) {
    FLastDriveNil = true;
    return;
  }
  const int64_t len = block.ParityData[0].SectorCount * bps;
  std::vector<uint8_t> acc, buf;
  if (!SetByteArrayLength(acc, len) || !SetByteArrayLength(buf, len)) return;
  const int32_t x = block.DataBlockNumber;
  for (size_t i = 0; i < block.ParityData.size(); ++i) {
    const TRaidReadBlock& e = block.ParityData[i];
    if (static_cast<int32_t>(i) == x || !IsPresent(e.IsParentDrive, e.DriveNumber)) continue;
    std::fill(buf.begin(), buf.end(), 0);
    ReadMemberBlock(parent, e, buf.data(), bps);
    const MulTable m(*this, FGaloisILog[GetQExponent(info, block, int32_t(i)) % 255]);
    for (int64_t j = 0; j < len; ++j) acc[size_t(j)] ^= m.t[buf[size_t(j)]];
  }
  std::fill(buf.begin(), buf.end(), 0);
  ReadMemberBlock(parent, block.ParityQ[0], buf.data(), bps);
  const int coefX = FGaloisILog[GetQExponent(info, block, x) % 255];
  const int64_t out = std::min<int64_t>(len, block.SectorCount * bps);
  for (int64_t j = 0; j < out; ++j) {
    const int v = GaloisDiv(buf[size_t(j)] ^ acc[size_t(j)], coefX);
    // A failed division (-1) is no byte value: the byte stays zero.
    if (v >= 0) dest[j] = static_cast<uint8_t>(v);
  }
}

void TRaid::RebuildFromPQ(PDriveInfo parent, const TRaidInfo& info, const TRaidReadBlock& block,
                          uint8_t* dest, int32_t bps) {
  if (block.ParityP.empty() || block.ParityQ.empty()) {
    FLastDriveNil = true;
    return;
  }
  const int32_t x = block.DataBlockNumber;
  int32_t y = -1;
  for (size_t i = 0; i < block.ParityData.size(); ++i) {
    const TRaidReadBlock& e = block.ParityData[i];
    if (static_cast<int32_t>(i) != x && !IsPresent(e.IsParentDrive, e.DriveNumber)) {
      y = static_cast<int32_t>(i);
      break;
    }
  }
  if (y < 0) y = 0;
  const int64_t len = block.SectorCount * bps;
  std::vector<uint8_t> P, Q, Pxy, Qxy, buf;
  if (!SetByteArrayLength(P, len) || !SetByteArrayLength(Q, len) ||
      !SetByteArrayLength(Pxy, len) || !SetByteArrayLength(Qxy, len) ||
      !SetByteArrayLength(buf, len))
    return;
  ReadMemberBlock(parent, block.ParityP[0], P.data(), bps);
  ReadMemberBlock(parent, block.ParityQ[0], Q.data(), bps);
  for (size_t i = 0; i < block.ParityData.size(); ++i) {
    const TRaidReadBlock& e = block.ParityData[i];
    if (static_cast<int32_t>(i) == x || static_cast<int32_t>(i) == y ||
        !IsPresent(e.IsParentDrive, e.DriveNumber))
      continue;
    std::fill(buf.begin(), buf.end(), 0);
    ReadMemberBlock(parent, e, buf.data(), bps);
    XorInto(Pxy.data(), buf.data(), buf.size());
    const MulTable m(*this, FGaloisILog[GetQExponent(info, block, int32_t(i)) % 255]);
    for (int64_t j = 0; j < len; ++j) Qxy[size_t(j)] ^= m.t[buf[size_t(j)]];
  }
  const int32_t ex = GetQExponent(info, block, x) % 255;
  const int32_t ey = GetQExponent(info, block, y) % 255;
  const int32_t t = (ey - ex + 255) % 255;
  const MulTable mA(*this, FGaloisILog[(255 - ex) % 255]);
  const MulTable mB(*this, FGaloisILog[t]);
  const int denom = FGaloisILog[t] ^ 1;
  if (denom == 0) {
    // Both unknowns carry the same coefficient: the row cannot be solved.
    FLastDriveNil = true;
    return;
  }
  for (int64_t j = 0; j < len; ++j) {
    const int A = mA.t[Q[size_t(j)] ^ Qxy[size_t(j)]];
    const int B = mB.t[P[size_t(j)] ^ Pxy[size_t(j)]];
    const int v = GaloisDiv(A ^ B, denom);
    if (v >= 0) dest[j] = static_cast<uint8_t>(v);
  }
}

int64_t TRaid::StandIn(PDriveInfo parent, const TRaidInfo& info, const TRaidReadBlock& block, int64_t logical,
                       uint8_t* dest, int32_t bps, int64_t markAny, int64_t markTotal) {
  const TGeneral::TFailedMark mark{markAny, markTotal};
  const int64_t len = block.SectorCount * bps;
  // The set as it is read without this member: the block's member slot
  // (of the same drive at the same place, where one drive holds several).
  int64_t slot = -1;
  for (size_t i = 0; i < info.Disks.size(); ++i) {
    const TRaidDisk& d = info.Disks[i];
    if (d.IsParentDrive != block.IsParentDrive || d.DriveNumber != block.DriveNumber) continue;
    if (slot < 0 || d.Offset == block.Offset) slot = static_cast<int64_t>(i);
  }
  std::vector<uint8_t> alt;
  if (slot < 0 || !SetByteArrayLength(alt, len)) {
    General->TakeBackFailed(mark);
    std::memset(dest, 0, static_cast<size_t>(len));
    return block.SectorCount;
  }
  TRaidInfo without = info;
  without.Disks[size_t(slot)].DriveNumber = -1;
  without.Disks[size_t(slot)].IsParentDrive = false;
  // A set that cannot do without this member (striped, or another member
  // gone) has only what the member gave: its failed sectors stay counted,
  // and the read that asked learns which they were as it would of any
  // disk's, without a stand-in tried sector by sector.
  if (GetStatus(without) == rsBroken) return std::max<int64_t>(1, General->FailedMark().AnyDepth - markAny);
  // Whether the set read without the member gives [at, at + n) whole.
  auto readWithout = [&](int64_t at, int64_t n, uint8_t* to) {
    const TGeneral::TFailedMark before = General->FailedMark();
    const bool lastNil = FLastDriveNil;
    const int got = ReadSectors(parent, without, at, n, to, bps);
    const bool whole = got == n * bps && !FLastDriveNil && General->FailedMark().AnyDepth == before.AnyDepth;
    FLastDriveNil = lastNil;
    General->TakeBackFailed(before);
    return whole;
  };
  if (readWithout(logical, block.SectorCount, alt.data())) {
    std::memcpy(dest, alt.data(), static_cast<size_t>(len));
    General->TakeBackFailed(mark);
    NoteStoodIn(parent, block, block.StartingSector, block.SectorCount, bps);
    return 0;
  }
  // Both lost something: sector by sector, the member's own first, then the
  // others'; what neither gives is lost. Sectors a device failed for good
  // are answered from its record without another read.
  General->TakeBackFailed(mark);
  int64_t lost = 0;
  for (int64_t i = 0; i < block.SectorCount; ++i) {
    uint8_t* at = dest + i * bps;
    TRaidReadBlock one = block;
    one.StartingSector = block.StartingSector + i;
    one.SectorCount = 1;
    const TGeneral::TFailedMark before = General->FailedMark();
    const bool own = ReadMemberBlock(parent, one, at, bps) && General->FailedMark().AnyDepth == before.AnyDepth;
    General->TakeBackFailed(before);
    if (own) continue;
    if (readWithout(logical + i, 1, alt.data())) {
      std::memcpy(at, alt.data(), static_cast<size_t>(bps));
      NoteStoodIn(parent, block, one.StartingSector, 1, bps);
    } else {
      std::memset(at, 0, static_cast<size_t>(bps));
      ++lost;
    }
  }
  return lost;
}

std::vector<std::pair<int32_t, std::string>> TRaid::ShortMembers(const TRaidInfo& ARaidInfo) {
  std::vector<std::pair<int32_t, std::string>> out;
  if (!Drives) return out;
  for (size_t i = 0; i < ARaidInfo.Disks.size(); ++i) {
    const TRaidDisk& m = ARaidInfo.Disks[i];
    if (m.IsParentDrive || m.Size <= 0 || m.Offset < 0 || !IsPresent(m)) continue;
    const PDriveInfo d = Drives->Get(m.DriveNumber);
    const int32_t bps = memberread::BytesPerSector(Drives, d);
    const int64_t has = memberread::DiskSectors(d, bps);
    if (has <= 0 || m.Offset > INT64_MAX - m.Size) continue;
    const int64_t needs = (m.Offset + m.Size + bps - 1) / bps;
    if (has >= needs) continue;
    // What lies past its end is rebuilt when the set stands in for the
    // whole member.
    TRaidInfo without = ARaidInfo;
    without.Disks[i].DriveNumber = -1;
    const bool rebuilt = GetStatus(without) != rsBroken;
    out.push_back({m.DriveNumber, (d->Drive.empty() ? d->Caption : d->Drive) + " (member " + std::to_string(i) +
                                      ") ends at sector " + std::to_string(has) + ", where the set's data on it " +
                                      "reaches sector " + std::to_string(needs) + ": what lies past its end is " +
                                      (rebuilt ? "rebuilt from the other members" : "unreadable")});
  }
  return out;
}

void TRaid::NoteStoodIn(PDriveInfo parent, const TRaidReadBlock& block, int64_t first, int64_t count, int32_t bps) {
  // The parameter search reads every candidate layout: what it stands in
  // for is told by the reads of the layout chosen.
  if (count <= 0 || first < 0 || FMemberCache || !Drives) return;
  const PDriveInfo member = MemberDrive(parent, block.IsParentDrive, block.DriveNumber);
  if (!member) return;
  const int64_t a = Drives->GetBytesPerSector(member);
  if (a <= 0 || bps <= 0 || first > (INT64_MAX - block.Offset) / bps / 2 || count > INT64_MAX / bps / 2) return;
  const int64_t from = (block.Offset + first * bps) / a;
  const int64_t to = (block.Offset + (first + count) * bps + a - 1) / a;
  auto& runs = FStoodIn[member->Drive];
  // Merged as they come: a place read again is told once.
  auto at = std::lower_bound(runs.begin(), runs.end(), std::make_pair(from, int64_t{0}));
  if (at != runs.begin() && std::prev(at)->second >= from) --at;
  if (at != runs.end() && at->first <= to) {
    int64_t lo = std::min(at->first, from), hi = std::max(at->second, to);
    auto last = at;
    while (std::next(last) != runs.end() && std::next(last)->first <= hi) {
      ++last;
      hi = std::max(hi, last->second);
    }
    *at = {lo, hi};
    runs.erase(std::next(at), std::next(last));
  } else if (runs.size() < kStoodInRanges) {
    runs.insert(at, {from, to});
  } else {
    return;
  }
  ++FStoodInTotal;
  std::string where;
  size_t shown = 0;
  for (const auto& [lo, hi] : runs) {
    if (++shown > 8) {
      where += ", ...";
      break;
    }
    where += (where.empty() ? "" : ", ") + std::to_string(lo) + (hi - lo > 1 ? "-" + std::to_string(hi - 1) : "");
  }
  static const std::string kLead = "this member could not give every sector";
  const std::string text = kLead + " in " + where +
                           " (past its end, or unreadable): the set's other members stood in for them, so nothing "
                           "was lost there, but the disk is failing or its copy is cut short: copy what you need "
                           "from the set soon";
  for (TDrives::TOpenNote& n : Drives->OpenNotes)
    if (n.Drive == member->Drive && n.Source == TDrives::TNoteSource::Reader && n.Text.compare(0, kLead.size(), kLead) == 0) {
      n.Text = text;
      return;
    }
  Drives->AddOpenNote(member->Drive, text, true, TDrives::TNoteSource::Reader);
}

int TRaid::ReadSectors(PDriveInfo DriveInfo, const TRaidInfo& RaidInfo, int64_t StartingSector,
                       int64_t SectorCount, void* Buffer, int32_t BytesPerSector) {
  FLastDriveNil = true;
  if (!Buffer || SectorCount <= 0) return 0;
  // A sector size of 0 or less would size nothing: the layout is read in
  // 512-byte sectors then, and the blocks are cut in the same unit.
  const int32_t bps = BytesPerSector > 0 ? BytesPerSector : 512;
  if (SectorCount > MAX_READ_BYTES / bps) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  const int64_t capacity = SectorCount * bps;
  if (FDepth >= MAX_READ_DEPTH) {
    std::memset(out, 0, static_cast<size_t>(capacity));
    return 0;
  }
  struct DepthGuard {
    int& d;
    explicit DepthGuard(int& x) : d(x) { ++d; }
    ~DepthGuard() { --d; }
  } guard(FDepth);
  try {
    const TRaidReadBlocks blocks = GetReadBlocks(RaidInfo, StartingSector, SectorCount, bps);
    FLastDriveNil = blocks.empty();
    // Bytes not produced are zero, never what the buffer held before: a
    // block read whole needs no zeros first, the rest are zeroed block by
    // block (a rebuild sums into zeros) and past the last block.
    int64_t pos = 0;
    const TRaidType t = RaidInfo.RaidType;
    const bool dualParity = t == rt6 || t == rt60 || t == rtUnraidDP;
    bool anyNil = FLastDriveNil;
    for (const TRaidReadBlock& b : blocks) {
      const int64_t len = b.SectorCount * bps;
      if (len <= 0 || pos + len > capacity) break;
      uint8_t* dest = out + pos;
      FLastDriveNil = false;
      const bool held = IsPresent(b.IsParentDrive, b.DriveNumber);
      const TGeneral::TFailedMark mark = General ? General->FailedMark() : TGeneral::TFailedMark();
      const bool read = held && ReadMemberBlock(DriveInfo, b, dest, bps);
      if (!read) std::memset(dest, 0, static_cast<size_t>(len));
      int64_t lost = 0;
      if (held) {
        // Sectors a member cannot give (past the end of a copy cut short,
        // bad ones) are its missing sectors: the set reads them as it
        // would without that member, never as the zeros read in their place.
        if (read && General && General->FailedMark().AnyDepth != mark.AnyDepth)
          lost = StandIn(DriveInfo, RaidInfo, b, StartingSector + pos / bps, dest, bps, mark.AnyDepth, mark.Total);
        FLastDriveNil = lost > 0;
      } else if (dualParity) {
        const int present = CountPresentBlocks(b.ParityData);
        const int G = GetDisksInGroup(RaidInfo);
        if (present < G - 3) RebuildFromPQ(DriveInfo, RaidInfo, b, dest, bps);
        else if (!b.ParityP.empty()) RebuildFromP(DriveInfo, b, dest, bps);
        else if (!b.ParityQ.empty()) RebuildFromQ(DriveInfo, RaidInfo, b, dest, bps);
        else FLastDriveNil = true;
      } else if (!b.ParityData.empty() || !b.ParityP.empty()) {
        RebuildFromP(DriveInfo, b, dest, bps);
      } else {
        FLastDriveNil = true;
      }
      // A block no member holds and none rebuilds is lost: the read that
      // asked for it learns so, as it would of a bad sector.
      if (!held && FLastDriveNil) lost = b.SectorCount;
      if (lost > 0 && General) General->NoteMemberMissing(lost);
      anyNil = anyNil || FLastDriveNil;
      pos += len;
    }
    std::memset(out + pos, 0, static_cast<size_t>(capacity - pos));
    FLastDriveNil = anyNil;
    if (pos > 0 && RaidInfo.ByteOrder == rbo4ByteReverse) {
      // Byte by byte this cost more than the reads themselves.
      ReverseWords(out, pos / 4 * 4);
    }
    return static_cast<int>(pos);
  } catch (const std::exception&) {
    // Memory for the blocks or the rebuild ran out: a failed read, zeros
    // in the buffer, as the caller takes any read that returns 0.
    std::memset(out, 0, static_cast<size_t>(capacity));
    return 0;
  }
}

int TRaid::ReadSectors(PDriveInfo DriveInfo, int64_t StartingSector, int64_t SectorCount,
                       void* Buffer) {
  try {
    if (!DriveInfo) return 0;
    const int32_t bps = Drives ? Drives->GetBytesPerSector(DriveInfo)
                               : (DriveInfo->BytesPerSector > 0 ? DriveInfo->BytesPerSector : 512);
    // Copied: a member read may add drives and move nothing, but the layout
    // must stay as it was when the read began.
    const TRaidInfo info = DriveInfo->RaidInfo;
    return ReadSectors(DriveInfo, info, StartingSector, SectorCount, Buffer, bps);
  } catch (const std::exception&) {
    // The copy of the layout did not fit: the read failed, and its caller
    // zero-fills and counts the sectors as unread.
    return 0;
  }
}
