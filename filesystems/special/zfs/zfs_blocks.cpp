// Uberblocks, block pointers and the reads of the blocks they name.
#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <functional>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "raid/e_uRaid.h"

namespace {

uint64_t Word(TBytesView buf, int64_t at, TByteOrder order) {
  return order == boLittleEndian ? buf.LE64(at) : buf.BE64(at);
}

// The payload of an embedded pointer skips the words that keep its sizes,
// type, birth and padding: bytes 0-47, 56-79 and 88-127.
constexpr int64_t kEmbeddedRuns[][2] = {{0, 48}, {56, 24}, {88, 40}};

}  // namespace

void TZFS::ParseBlkPtr(TBytesView buf, int64_t AStart, TZFSBlkPtr& ABlkPtr, TByteOrder AByteOrder) {
  ABlkPtr = {};
  if (!buf.Contains(AStart, kBlkPtrSize)) return;
  // The property word is one 64-bit field in the pointer's byte order: its
  // sizes, codec, types, level and byte-order bit sit at bit positions,
  // which land on other bytes when the pool was written big-endian.
  const uint64_t prop = Word(buf, AStart + 48, AByteOrder);
  ABlkPtr.IsEmbeded = (prop >> 39) & 1;
  ABlkPtr.Compression = static_cast<uint8_t>((prop >> 32) & 0x7F);
  ABlkPtr.eType = static_cast<uint8_t>((prop >> 40) & 0xFF);
  ABlkPtr.aType = static_cast<uint8_t>((prop >> 48) & 0xFF);
  // The level is five bits; bits 61 and 62 above it flag encryption and
  // dedup, and a dedup'd block is still a data block.
  ABlkPtr.Level = static_cast<uint8_t>((prop >> 56) & 0x1F);
  ABlkPtr.ByteOrder = (prop >> 63) ? boLittleEndian : boBigEndian;
  ABlkPtr.Birth = Word(buf, AStart + 80, AByteOrder);
  if (ABlkPtr.IsEmbeded) {
    ABlkPtr.LSize = static_cast<int32_t>(prop & 0xFFFFFF);
    ABlkPtr.PSize = static_cast<int32_t>((prop >> 24) & 0xFF);
    ABlkPtr.EmbededData.reserve(kEmbeddedPayload);
    for (const auto& run : kEmbeddedRuns)
      ABlkPtr.EmbededData.insert(ABlkPtr.EmbededData.end(), buf.Data + AStart + run[0],
                                 buf.Data + AStart + run[0] + run[1]);
    return;
  }
  ABlkPtr.LSize = static_cast<int32_t>(prop & 0xFFFF);
  ABlkPtr.PSize = static_cast<int32_t>((prop >> 16) & 0xFFFF);
  ABlkPtr.Fill = Word(buf, AStart + 88, AByteOrder);
  ABlkPtr.Checksum = static_cast<uint8_t>((prop >> 40) & 0xFF);
  for (size_t i = 0; i < 4; ++i) ABlkPtr.Cksum[i] = Word(buf, AStart + 96 + 8 * static_cast<int64_t>(i), AByteOrder);
  for (size_t i = 0; i < 3; ++i) {
    const int64_t at = AStart + static_cast<int64_t>(i) * 16;
    const uint64_t w0 = Word(buf, at, AByteOrder), w1 = Word(buf, at + 8, AByteOrder);
    TZFSDVA& d = ABlkPtr.DVA[i];
    d.ASize = static_cast<uint32_t>(w0 & 0xFFFFFF);
    d.Grid = static_cast<uint8_t>((w0 >> 24) & 0xFF);
    d.Vdev = static_cast<uint32_t>(w0 >> 32);
    d.Offset = static_cast<int64_t>(w1 & 0x7FFFFFFFFFFFFFFFULL);
    d.Gang = (w1 >> 63) != 0;
  }
}

int TZFS::GetCopyCount(const TZFSBlkPtr& ABlkPtr) {
  if (ABlkPtr.IsEmbeded) return 1;
  return 1 + (ABlkPtr.DVA[1].Offset > 0 ? 1 : 0) + (ABlkPtr.DVA[2].Offset > 0 ? 1 : 0);
}

const TZFSVdev* TZFS::FindVdev(const TDriveInfo* ADriveInfo, uint32_t AVdev) {
  if (!ADriveInfo) return nullptr;
  const TZFSVdevs& v = ADriveInfo->ZFSInfo.Pool.Vdevs;
  if (AVdev < v.size() && v[AVdev].Id == AVdev) return &v[AVdev];
  for (const TZFSVdev& x : v)
    if (x.Id == AVdev) return &x;
  return nullptr;
}

void TZFS::CollectUberblocks(TBytesView ARing, TRootBps& AList) {
  for (int64_t at = 0; ARing.Contains(at, kUberblockSlot); at += kUberblockSlot) {
    TByteOrder order;
    if (ARing.LE64(at) == kUberblockMagic)
      order = boLittleEndian;
    else if (ARing.BE64(at) == kUberblockMagic)
      order = boBigEndian;
    else
      continue;
    TRootBp r;
    r.Version = Word(ARing, at + 8, order);
    r.Txg = Word(ARing, at + 16, order);
    const uint64_t t = Word(ARing, at + 32, order);
    // Seconds past any calendar are damage; keep the date unknown.
    r.TimeStamp = t < (uint64_t{1} << 40) ? UnixToDateTime(static_cast<int64_t>(t)) : 0;
    ParseBlkPtr(ARing, at + 40, r.BlkPtr, order);
    auto it = std::lower_bound(AList.begin(), AList.end(), r.Txg,
                               [](const TRootBp& a, uint64_t txg) { return a.Txg < txg; });
    if (it != AList.end() && it->Txg == r.Txg) continue;
    AList.insert(it, std::move(r));
  }
}

TZFS::TRootBps TZFS::GetRootBlockPointers(PDriveInfo ADriveInfo) {
  TRootBps list;
  TDrives* reg = Reg();
  if (!ADriveInfo || !General) return list;
  std::vector<PDriveInfo> scan;
  if (TDrives::IsRaidZ(ADriveInfo)) {
    for (int32_t n : GetRaidAllDrives(ADriveInfo, true))
      if (PDriveInfo m = reg ? reg->Get(n) : nullptr) scan.push_back(m);
  } else {
    scan.push_back(ADriveInfo);
  }
  std::vector<uint8_t> ring;
  for (PDriveInfo d : scan) {
    const int64_t b = d->BytesPerSector > 0 ? d->BytesPerSector : (reg ? reg->GetBytesPerSector(d) : 512);
    if (b <= 0 || !SetByteArrayLength(ring, kUberblockRingSize)) continue;
    for (int64_t off : GetVdevLabelOffsets(d)) {
      if (off < 0) continue;
      std::fill(ring.begin(), ring.end(), 0);
      if (General->ReadSectors(d, d->FirstSector + (off + kUberblockRingOffset) / b, kUberblockRingSize / b,
                               ring.data(), true) <= 0)
        continue;
      CollectUberblocks(ring, list);
    }
  }
  return list;
}

bool TZFS::ReadBytes(PDriveInfo ADriveInfo, int64_t AByte, int64_t ACount, std::vector<uint8_t>& AOut) {
  if (ACount <= 0) return false;
  const size_t at = AOut.size();
  AOut.resize(at + static_cast<size_t>(ACount), 0);
  if (!ADriveInfo || !General || AByte < 0) return false;
  const int64_t b = ADriveInfo->BytesPerSector > 0 ? ADriveInfo->BytesPerSector : 512;
  const int64_t first = AByte / b, lead = AByte % b;
  const int64_t sectors = (lead + ACount + b - 1) / b;
  if (lead == 0 && ACount % b == 0)
    return General->ReadSectors(ADriveInfo, ADriveInfo->FirstSector + first, sectors, AOut.data() + at, true) > 0;
  std::vector<uint8_t> tmp;
  if (!SetByteArrayLength(tmp, sectors * b)) return false;
  const int got = General->ReadSectors(ADriveInfo, ADriveInfo->FirstSector + first, sectors, tmp.data(), true);
  std::copy_n(tmp.begin() + lead, ACount, AOut.begin() + static_cast<long>(at));
  return got > 0;
}

bool TZFS::ReadPlain(PDriveInfo ADriveInfo, int32_t AMember, int64_t AOffset, int32_t APSize,
                     int32_t IncDataSector, std::vector<uint8_t>& AOut) {
  TDrives* reg = Reg();
  PDriveInfo d = reg && !reg->IsWrongNumber(AMember) ? reg->Get(AMember) : ADriveInfo;
  // A pool drive's own sectors are its members' striped together: a vdev
  // with no member present has nothing to read, not the pool's bytes at
  // that place.
  if (d == ADriveInfo && TDrives::IsRaidZ(ADriveInfo)) {
    AOut.resize(AOut.size() + (int64_t{APSize} + 1) * 512, 0);
    return false;
  }
  if (AOffset < 0 || AOffset > kMaxBlockOffset || std::abs(int64_t{IncDataSector}) > kMaxBlockOffset) {
    AOut.resize(AOut.size() + (int64_t{APSize} + 1) * 512, 0);
    return false;
  }
  const int64_t sector = AOffset + kFrontAreaSectors + IncDataSector;
  return ReadBytes(d, sector * 512, (int64_t{APSize} + 1) * 512, AOut);
}

namespace {

// SHA-256 (FIPS 180-4) of n bytes.
std::array<uint8_t, 32> Sha256(const uint8_t* p, uint64_t n) {
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto rotr = [](uint32_t x, int r) { return (x >> r) | (x << (32 - r)); };
  const auto block = [&](const uint8_t* b) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t{b[4 * i]} << 24 | uint32_t{b[4 * i + 1]} << 16 | uint32_t{b[4 * i + 2]} << 8 | b[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
      hh = g, g = f, f = e, e = d + t1, d = c, c = bb, bb = a, a = t1 + t2;
    }
    h[0] += a, h[1] += bb, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  };
  uint64_t done = 0;
  for (; n - done >= 64; done += 64) block(p + done);
  uint8_t tail[128] = {};
  const uint64_t rest = n - done;
  std::memcpy(tail, p + done, rest);
  tail[rest] = 0x80;
  const uint64_t len = rest < 56 ? 64 : 128;
  for (int i = 0; i < 8; ++i) tail[len - 1 - i] = static_cast<uint8_t>((n * 8) >> (8 * i));
  block(tail);
  if (len == 128) block(tail + 64);
  std::array<uint8_t, 32> out{};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
  return out;
}

}  // namespace

int TZFS::VerifyChecksum(const TZFSBlkPtr& bp, const TZFSDVA& dva, const std::vector<uint8_t>& s) {
  constexpr uint8_t kFletcher2 = 6, kFletcher4 = 7, kSha256 = 8;
  if (bp.IsEmbeded || dva.Gang || (bp.Checksum != kFletcher2 && bp.Checksum != kFletcher4 && bp.Checksum != kSha256))
    return -1;
  const int64_t n = (int64_t{bp.PSize} + 1) * 512;
  if (static_cast<int64_t>(s.size()) < n) return -1;
  if (bp.Checksum == kSha256) {
    // The digest's bytes, read as four big-endian words whatever order the
    // pointer was written in.
    const std::array<uint8_t, 32> h = Sha256(s.data(), static_cast<uint64_t>(n));
    std::array<uint64_t, 4> c{};
    for (size_t i = 0; i < 4; ++i)
      for (size_t j = 0; j < 8; ++j) c[i] = c[i] << 8 | h[8 * i + j];
    return c == bp.Cksum ? 1 : 0;
  }
  // The writer summed the words in its own byte order, which the pointer
  // records for the block.
  const TByteOrder o = bp.ByteOrder;
  const TBytesView v(s);
  std::array<uint64_t, 4> c{};
  if (bp.Checksum == kFletcher2) {
    uint64_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
    for (int64_t i = 0; i + 16 <= n; i += 16) {
      a0 += BytesToInt(v, o, i, 8);
      a1 += BytesToInt(v, o, i + 8, 8);
      b0 += a0;
      b1 += a1;
    }
    c = {a0, a1, b0, b1};
  } else {
    uint64_t a = 0, b = 0, cc = 0, d = 0;
    for (int64_t i = 0; i + 4 <= n; i += 4) {
      a += BytesToInt(v, o, i, 4);
      b += a;
      cc += b;
      d += cc;
    }
    c = {a, b, cc, d};
  }
  return c == bp.Cksum ? 1 : 0;
}

bool TZFS::ReadRaidZ(PDriveInfo, const TZFSVdev& AVdev, const TZFSDVA& ADva, int32_t APSize,
                     std::vector<uint8_t>& AOut, uint64_t ADataOut, uint32_t AParityOut) {
  TDrives* reg = Reg();
  const int64_t cols = static_cast<int64_t>(AVdev.Children.size());
  const int64_t nparity = AVdev.aType == zvRaidz2 ? 2 : AVdev.aType == zvRaidz3 ? 3 : 1;
  const int64_t unit = AVdev.BlockSize / 512;
  // Geometry from a label: checked before anything divides by it.
  if (cols <= nparity || unit <= 0 || !reg || ADva.Offset < 0 || ADva.Offset > kMaxBlockOffset) return false;
  const int64_t unitBytes = unit * 512;
  const int64_t b = ADva.Offset / unit, f = b % cols, o = b / cols;
  const int64_t s = (int64_t{APSize} + 1 + unit - 1) / unit;
  const int64_t ndata = std::min(s, cols - nparity);
  const int64_t swap = (AVdev.aType == zvRaidz && ((ADva.Offset * 512) & (int64_t{1} << 20))) ? 1 : 0;
  auto dataCol = [&](int64_t k) { return k < swap ? f + k : f + nparity + k; };
  auto readCol = [&](int64_t c, int64_t units, std::vector<uint8_t>& out) {
    const int32_t n = AVdev.Children[static_cast<size_t>(c % cols)].DriveNumber;
    if (reg->IsWrongNumber(n)) return false;
    const int64_t row = c >= cols ? o + 1 : o;
    return ReadBytes(reg->Get(n), (row * unit + kFrontAreaSectors) * 512, units * unitBytes, out);
  };
  // A column left out on purpose is rebuilt from parity like a lost one;
  // a parity column left out is not used to rebuild.
  if (ndata < 64 && (ADataOut >> ndata) != 0) return false;
  auto dataOut = [&](int64_t k) { return k < 64 && ((ADataOut >> k) & 1) != 0; };
  std::vector<int64_t> units(static_cast<size_t>(ndata));
  for (int64_t k = 0, r = s; k < ndata; ++k) {
    units[static_cast<size_t>(k)] = (r + (ndata - k) - 1) / (ndata - k);
    r -= units[static_cast<size_t>(k)];
  }
  // Every data part is read; one that is absent or unreadable is rebuilt.
  TDiskData dd;
  dd.DDisks.resize(static_cast<size_t>(ndata));
  std::vector<int64_t> missing;
  for (int64_t k = 0; k < ndata; ++k)
    if (dataOut(k) || !readCol(dataCol(k), units[static_cast<size_t>(k)], dd.DDisks[static_cast<size_t>(k)])) {
      dd.DDisks[static_cast<size_t>(k)].clear();
      missing.push_back(k);
    }
  const size_t D = missing.size();
  bool whole = true;
  if (D > 0) {
    const int64_t punits = (s + ndata - 1) / ndata;
    std::vector<uint8_t>* par[3] = {&dd.PDisk, &dd.QDisk, &dd.RDisk};
    size_t got = 0;
    for (int64_t i = 0; i < nparity && got < D; ++i) {
      if (((AParityOut >> i) & 1) == 0 && readCol(f + swap + i, punits, *par[i]))
        ++got;
      else
        par[i]->clear();
    }
    if (D > 3 || !Raid) whole = false;
    for (int64_t x : missing) {
      std::vector<uint8_t>& out = dd.DDisks[static_cast<size_t>(x)];
      out.assign(static_cast<size_t>(units[static_cast<size_t>(x)] * unitBytes), 0);
      if (D > 3 || !Raid) continue;
      const TRaid& g = *Raid;
      const int n = static_cast<int>(ndata);
      // g(i) = 2^(n-1-i) and h(i) = 4^(n-1-i), from the last part back.
      std::vector<int> G(static_cast<size_t>(n), 1), H(static_cast<size_t>(n), 1);
      for (int i = n - 2; i >= 0; --i) {
        G[static_cast<size_t>(i)] = g.GaloisMult(G[static_cast<size_t>(i) + 1], 2);
        H[static_cast<size_t>(i)] = g.GaloisMult(H[static_cast<size_t>(i) + 1], 4);
      }
      auto isMissing = [&](int64_t i) { return std::find(missing.begin(), missing.end(), i) != missing.end(); };
      std::vector<int64_t> others;
      for (int64_t m : missing)
        if (m != x) others.push_back(m);
      const bool hasP = !dd.PDisk.empty(), hasQ = !dd.QDisk.empty(), hasR = !dd.RDisk.empty();
      auto at = [](const std::vector<uint8_t>& v, size_t p) -> int { return p < v.size() ? v[p] : 0; };
      // Σ over present parts of coef(i)·D_i at byte p; coef nullptr: 1.
      auto sum = [&](size_t p, const std::vector<int>* coef) {
        int acc = 0;
        for (int64_t i = 0; i < ndata; ++i) {
          if (isMissing(i)) continue;
          const int d = at(dd.DDisks[static_cast<size_t>(i)], p);
          acc ^= coef ? g.GaloisMult((*coef)[static_cast<size_t>(i)], d) : d;
        }
        return acc;
      };
      const size_t xi = static_cast<size_t>(x);
      if (D == 1 && hasP) {
        // The common case, one column lost on any level: P alone restores
        // it, column against column.
        const size_t np = std::min(out.size(), dd.PDisk.size());
        std::copy_n(dd.PDisk.begin(), np, out.begin());
        for (int64_t i = 0; i < ndata; ++i) {
          if (i == x) continue;
          const std::vector<uint8_t>& part = dd.DDisks[static_cast<size_t>(i)];
          const size_t m = std::min(out.size(), part.size());
          for (size_t p = 0; p < m; ++p) out[p] ^= part[p];
        }
        continue;
      }
      bool made = true;
      for (size_t p = 0; p < out.size(); ++p) {
        int v = 0;
        if (D == 1) {
          if (hasP)
            v = at(dd.PDisk, p) ^ sum(p, nullptr);
          else if (hasQ)
            v = g.GaloisDiv(at(dd.QDisk, p) ^ sum(p, &G), G[xi]);
          else if (hasR)
            v = g.GaloisDiv(at(dd.RDisk, p) ^ sum(p, &H), H[xi]);
          else
            made = false;
        } else if (D == 2) {
          const size_t y = static_cast<size_t>(others[0]);
          if (hasP && (hasQ || hasR)) {
            const std::vector<int>& C = hasQ ? G : H;
            const std::vector<uint8_t>& Z = hasQ ? dd.QDisk : dd.RDisk;
            int acc = at(Z, p) ^ g.GaloisMult(C[y], at(dd.PDisk, p));
            for (int64_t i = 0; i < ndata; ++i)
              if (!isMissing(i))
                acc ^= g.GaloisMult(C[y] ^ C[static_cast<size_t>(i)], at(dd.DDisks[static_cast<size_t>(i)], p));
            v = g.GaloisDiv(acc, C[xi] ^ C[y]);
          } else if (hasQ && hasR) {
            const int a = g.GaloisDiv(at(dd.QDisk, p) ^ sum(p, &G), G[y]);
            const int bb = g.GaloisDiv(at(dd.RDisk, p) ^ sum(p, &H), H[y]);
            v = g.GaloisDiv(a ^ bb, g.GaloisDiv(G[xi], G[y]) ^ g.GaloisDiv(H[xi], H[y]));
          } else {
            made = false;
          }
        } else {
          const size_t y = static_cast<size_t>(others[0]), z = static_cast<size_t>(others[1]);
          if (hasP && hasQ && hasR) {
            const int pd = at(dd.PDisk, p) ^ sum(p, nullptr);
            const int A = g.GaloisDiv(g.GaloisMult(G[z], pd) ^ at(dd.QDisk, p) ^ sum(p, &G), G[y] ^ G[z]);
            const int B = g.GaloisDiv(g.GaloisMult(H[z], pd) ^ at(dd.RDisk, p) ^ sum(p, &H), H[y] ^ H[z]);
            v = g.GaloisDiv(A ^ B, g.GaloisDiv(G[xi] ^ G[z], G[y] ^ G[z]) ^ g.GaloisDiv(H[xi] ^ H[z], H[y] ^ H[z]));
          } else {
            made = false;
          }
        }
        if (!made) break;
        out[p] = static_cast<uint8_t>(v < 0 ? 0 : v);
      }
      if (!made) {
        std::fill(out.begin(), out.end(), 0);
        whole = false;
      }
    }
  }
  for (int64_t k = 0; k < ndata; ++k) {
    std::vector<uint8_t>& part = dd.DDisks[static_cast<size_t>(k)];
    part.resize(static_cast<size_t>(units[static_cast<size_t>(k)] * unitBytes), 0);
    AOut.insert(AOut.end(), part.begin(), part.end());
  }
  return whole;
}

bool TZFS::MendRaidZ(PDriveInfo ADriveInfo, const TZFSVdev& AVdev, const TZFSBlkPtr& ABlkPtr, const TZFSDVA& ADva,
                     std::vector<uint8_t>& AStored) {
  const int64_t cols = static_cast<int64_t>(AVdev.Children.size());
  const int64_t nparity = AVdev.aType == zvRaidz2 ? 2 : AVdev.aType == zvRaidz3 ? 3 : 1;
  const int64_t unit = AVdev.BlockSize / 512;
  if (cols <= nparity || unit <= 0) return false;
  const int64_t s = (int64_t{ABlkPtr.PSize} + 1 + unit - 1) / unit;
  const int64_t ndata = std::min<int64_t>({s, cols - nparity, 64});
  // Each try reads the block again: a wide vdev with triple parity would
  // otherwise read one block tens of thousands of times.
  constexpr int kMaxTries = 4096;
  int tries = 0;
  const int64_t all = ndata + nparity;
  std::vector<uint8_t> alt;
  // Columns left out, as positions among the data columns then the parity
  // columns, in rising order; fewer first.
  std::vector<int64_t> pick;
  std::function<bool(int64_t, int64_t)> choose = [&](int64_t from, int64_t left) -> bool {
    if (left == 0) {
      uint64_t data = 0;
      uint32_t parity = 0;
      for (int64_t c : pick) {
        if (c < ndata) data |= uint64_t{1} << c;
        else parity |= 1u << (c - ndata);
      }
      if (data == 0 || ++tries > kMaxTries) return false;
      alt.clear();
      if (!ReadRaidZ(ADriveInfo, AVdev, ADva, ABlkPtr.PSize, alt, data, parity)) return false;
      if (VerifyChecksum(ABlkPtr, ADva, alt) != 1) return false;
      AStored.swap(alt);
      return true;
    }
    for (int64_t c = from; c < all && tries <= kMaxTries; ++c) {
      pick.push_back(c);
      const bool done = choose(c + 1, left - 1);
      pick.pop_back();
      if (done) return true;
    }
    return false;
  };
  for (int64_t n = 1; n <= nparity; ++n)
    if (choose(0, n)) return true;
  return false;
}

void TZFS::ReadBlock(PDriveInfo ADriveInfo, const TZFSBlkPtr& ABlkPtr, std::vector<uint8_t>& AData,
                     int32_t IncDataSector, int32_t ACopy) {
  AData.clear();
  LastReadIncomplete = true;
  LastReadLacking = true;
  LastChecksumBad = false;
  // Sizes wider than their on-disk fields come from no pointer on disk.
  if (ABlkPtr.LSize < 0 || ABlkPtr.LSize > 0xFFFFFF || ABlkPtr.PSize < 0 || ABlkPtr.PSize > 0xFFFF) return;
  try {
    const bool compressed = ABlkPtr.Compression != 0 && ABlkPtr.Compression != 2;
    std::vector<uint8_t> stored;
    bool whole = true;
    int64_t logical;
    if (ABlkPtr.IsEmbeded) {
      stored = ABlkPtr.EmbededData;
      logical = int64_t{ABlkPtr.LSize} + 1;
    } else {
      if (ACopy < 0 || ACopy > 2 || ABlkPtr.LSize > 0xFFFF) return;
      const TZFSDVA& dva = ABlkPtr.DVA[static_cast<size_t>(ACopy)];
      const TZFSVdev* v = FindVdev(ADriveInfo, dva.Vdev);
      if (!v) return;
      // An address past the vdev's allocatable bytes names no block of this
      // pool (an older tree's block since overwritten, read as pointers):
      // nothing is read for it, so no member sector is taken for lost.
      if (v->Size > 0 && (dva.Offset < 0 || static_cast<uint64_t>(dva.Offset) >= v->Size / 512)) return;
      logical = (int64_t{ABlkPtr.LSize} + 1) * 512;
      if (v->aType == zvRaidz || v->aType == zvRaidz2 || v->aType == zvRaidz3) {
        whole = ReadRaidZ(ADriveInfo, *v, dva, ABlkPtr.PSize, stored);
        // Columns that read but hold wrong bytes: every choice of as many
        // columns as the vdev has parity (parity columns among them, at
        // least one data column) is rebuilt from the parity left until the
        // checksum matches.
        if (VerifyChecksum(ABlkPtr, dva, stored) == 0) {
          if (!MendRaidZ(ADriveInfo, *v, ABlkPtr, dva, stored)) LastChecksumBad = true, whole = false;
        }
      } else if (v->Children.empty()) {
        whole = ReadPlain(ADriveInfo, v->DriveNumber, dva.Offset, ABlkPtr.PSize, IncDataSector, stored);
        if (VerifyChecksum(ABlkPtr, dva, stored) == 0) LastChecksumBad = true, whole = false;
      } else {
        // A mirror: the first side whose copy matches the checksum, else
        // the first side that could be read.
        TDrives* reg = Reg();
        bool first = true, taken = false;
        std::vector<uint8_t> one;
        for (const TZFSVdevChild& c : v->Children) {
          if (!reg || reg->IsWrongNumber(c.DriveNumber)) continue;
          one.clear();
          const bool ok = ReadPlain(ADriveInfo, c.DriveNumber, dva.Offset, ABlkPtr.PSize, IncDataSector, one);
          const int check = VerifyChecksum(ABlkPtr, dva, one);
          if (first) stored = one, whole = ok, first = false;
          if (check != 0) {
            stored.swap(one), whole = ok, taken = true;
            break;
          }
        }
        if (first) {
          whole = ReadPlain(ADriveInfo, -1, dva.Offset, ABlkPtr.PSize, IncDataSector, stored);
        } else if (!taken) {
          LastChecksumBad = true, whole = false;
        }
      }
    }
    // What the members gave, before any decoding: a block with parts on an
    // absent or unreadable member lacks bytes, which a decoder that stops
    // short does not tell.
    LastReadLacking = !whole;
    if (compressed) {
      if (!stored.empty() && !DecompressBlock(stored, static_cast<int32_t>(logical), AData, ABlkPtr.Compression))
        whole = false;
    } else {
      AData = std::move(stored);
    }
    if (static_cast<int64_t>(AData.size()) < logical) whole = false;
    AData.resize(static_cast<size_t>(logical), 0);
    LastReadIncomplete = !whole;
  } catch (const std::exception&) {
    // A block that cannot be held reads as one no member gave: its reader
    // tells the object it belongs to incomplete.
    AData.clear();
    LastReadIncomplete = true;
    LastReadLacking = true;
  }
}

bool TZFS::ReadBlockAnyCopy(PDriveInfo ADriveInfo, const TZFSBlkPtr& ABlkPtr, std::vector<uint8_t>& AData,
                            int32_t IncDataSector) {
  const int copies = GetCopyCount(ABlkPtr);
  bool started = false, incomplete = true;
  std::vector<uint8_t> one;
  for (int c = 0; c < copies; ++c) {
    ReadBlock(ADriveInfo, ABlkPtr, one, IncDataSector, c);
    if (one.empty()) continue;
    if (!started || !LastReadIncomplete) AData.swap(one);
    started = true;
    incomplete = LastReadIncomplete;
    if (!incomplete) break;
  }
  if (!started) AData.clear();
  LastReadIncomplete = incomplete;
  return started;
}
