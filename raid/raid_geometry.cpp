// Logical sectors of a layout to runs on its members, with the row's other
// blocks listed for a block whose member is missing.
#include <algorithm>

#include "raid/e_uRaid.h"

namespace {

using Block = TRaid::TRaidReadBlock;

int64_t Mod(int64_t a, int64_t n) {
  if (n == 0) return 0;
  const int64_t r = a % n;
  return r < 0 ? r + n : r;
}

bool IsSynchronous(TRaidBlockOrder o) {
  return o == rboLeftSynchronous || o == rboRightSynchronous;
}
bool IsAsynchronous(TRaidBlockOrder o, bool withHP) {
  return o == rboLeftAsynchronous || o == rboRightAsynchronous || (withHP && o == rboHP);
}
bool IsLeftOrder(TRaidBlockOrder o) {
  return o == rboLeftSynchronous || o == rboLeftAsynchronous;
}

// Everything a mapper needs about the request and the layout.
struct Ctx {
  const TRaidInfo& info;
  int64_t bps;
  int64_t g;  // sectors per stripe unit
  int64_t n;  // members
  const TRaidDisk& disk(int64_t i) const { return info.Disks[static_cast<size_t>(i)]; }
  bool present(int64_t i) const {
    return i >= 0 && i < n && TRaid::IsPresent(disk(i));
  }
};

void CopyMember(Block& b, const TRaidDisk& d) {
  b.IsParentDrive = d.IsParentDrive;
  b.DriveNumber = d.DriveNumber;
  b.Offset = d.Offset;
}

// The run of a striping level: from s to the end of its stripe unit.
void SetStripeRun(const Ctx& c, Block& b, int64_t s, int64_t remain, int64_t memberRow) {
  const int64_t off = s % c.g;
  b.SectorCount = std::min(remain, c.g - off);
  b.StartingSector = memberRow * c.g + off;
}

// A run that begins past the member's recorded data area reads as zeros. A
// size of 0 means "not recorded" and does not cut the member short.
void SizeTest(const Ctx& c, Block& b, int64_t member) {
  const int64_t size = c.disk(member).Size;
  if (size > 0 && b.StartingSector > 0 && b.StartingSector > (size - 1) / c.bps)
    b.StartingSector = -1;
}

// Lists the row of a block whose member is missing: data members in data
// order (the block's own included), P and Q when present. When more members
// are missing than the parity can stand, all lists stay empty.
void AddParityBlocks(const Ctx& c, Block& b, int64_t p, int64_t q, int64_t start, int64_t own,
                     int64_t skip, int64_t groupBase, int64_t width) {
  b.DrivePosParityP = static_cast<int32_t>(p);
  b.DrivePosParityQ = static_cast<int32_t>(q);
  const int allowed = (p >= 0 ? 1 : 0) + (q >= 0 ? 1 : 0);
  int missing = 0;
  for (int64_t k = 0; k < width; ++k) {
    const int64_t col = Mod(start + k, width) + groupBase;
    if (col == own) b.DataBlockNumber = static_cast<int32_t>(b.ParityData.size());
    if (col == skip) continue;
    if (col < 0 || col >= c.n) continue;
    const bool isPresent = c.present(col);
    if (!isPresent && ++missing > allowed) {
      b.ParityData.clear();
      b.ParityP.clear();
      b.ParityQ.clear();
      return;
    }
    Block e;
    TRaid::InitReadBlock(e);
    CopyMember(e, c.disk(col));
    e.StartingSector = b.StartingSector;
    e.SectorCount = b.SectorCount;
    if (col == p) {
      if (isPresent) b.ParityP.push_back(std::move(e));
    } else if (col == q) {
      if (isPresent) b.ParityQ.push_back(std::move(e));
    } else {
      b.ParityData.push_back(std::move(e));
    }
  }
}

// Chooses the member of a block; lists the row when it is missing, else
// applies the size test. Returns false when the column is no member.
bool Finish(const Ctx& c, Block& b, int64_t member, int64_t p, int64_t q, int64_t start,
            int64_t skip, int64_t groupBase, int64_t width) {
  if (member < 0 || member >= c.n) {
    b.SectorCount = 0;
    return false;
  }
  CopyMember(b, c.disk(member));
  if (!c.present(member)) {
    AddParityBlocks(c, b, p, q, start, member, skip, groupBase, width);
    return true;
  }
  SizeTest(c, b, member);
  return true;
}

// The data column of the j-th data block of a RAID 5 row (rt5, rt5e, rt50)
// and where the data order starts; -1 for an order the level has not.
bool Raid5Column(TRaidBlockOrder o, int64_t p, int64_t j, int64_t n, bool hpAsync,
                 int64_t& col, int64_t& start) {
  if (IsSynchronous(o)) {
    col = Mod(p + j + 1, n);
    start = Mod(p + 1, n);
    return true;
  }
  if (IsAsynchronous(o, hpAsync)) {
    col = j >= p ? j + 1 : j;
    start = p == 0 ? 1 : 0;
    return true;
  }
  return false;
}

enum Family { famNone, famA, famB, famC, famD, famE };

Family Raid6Family(TRaidBlockOrder o, bool raid60) {
  switch (o) {
    case rboLeftSynchronous:
    case rboRightSynchronous:
      return famA;
    case rboLeftSynchronousP_Q:
    case rboAreca:
      return raid60 ? famNone : famA;
    case rboLeftAsynchronous:
    case rboRightAsynchronous:
    case rboHP:
      return famB;
    case rboLeftAsynchronousP_Q:
    case rboLeftAsynchronous_QRight:
    case rboRightAsynchronous_QRight:
      return raid60 ? famNone : famB;
    case rboLeftSynchronousQP:
    case rboRightSynchronousQP:
      return famC;
    case rboLeftAsynchronousQP:
    case rboRightAsynchronousQP:
      return famD;
    case rboLeftSynchronous_QRight:
    case rboRightSynchronous_QRight:
    case rboPLeft_QRight:
      return raid60 ? famNone : famE;
    default:
      return famNone;
  }
}

// The j-th column after the one at `after`, cyclically.
void CyclicAfter(int64_t after, int64_t j, int64_t n, int64_t& col, int64_t& start) {
  col = Mod(after + j + 1, n);
  start = Mod(after + 1, n);
}

// The j-th column counted from 0 passing over two parity columns, tested in
// the order given.
void SkipTwo(int64_t first, int64_t second, int64_t j, int64_t& col, int64_t& start) {
  col = j;
  if (col >= first) ++col;
  if (col >= second) ++col;
  start = 0;
  if (start == first) ++start;
  if (start == second) ++start;
}

bool Raid6Column(Family f, int64_t P, int64_t Q, int64_t j, int64_t n, int64_t& col,
                 int64_t& start) {
  switch (f) {
    case famA:
      CyclicAfter(Q, j, n, col, start);
      break;
    case famB:
      SkipTwo(P, Q, j, col, start);
      break;
    case famC:
      CyclicAfter(P, j, n, col, start);
      break;
    case famD:
      SkipTwo(Q, P, j, col, start);
      break;
    case famE:
      if (n < 2) return false;
      CyclicAfter(P, j, n - 1, col, start);
      break;
    default:
      return false;
  }
  // A column landing on a parity position or off the row is no mapping.
  return col >= 0 && col < n && col != P && col != Q;
}

// One block of a striping level at logical sector s; SectorCount 0 = none.
void MapBlock(const Ctx& c, int64_t s, int64_t remain, Block& b) {
  const TRaidInfo& info = c.info;
  const int64_t n = c.n;
  const int64_t g = c.g;
  if (g < 1) return;
  const int64_t blk = s / g;
  const TRaidBlockOrder order = info.BlockOrder;
  switch (info.RaidType) {
    case rt0: {
      SetStripeRun(c, b, s, remain, blk / n);
      const int64_t m = blk % n;
      CopyMember(b, c.disk(m));
      SizeTest(c, b, m);
      return;
    }
    case rt01: {
      const int64_t G = info.DisksInGroup;
      if (G < 1) return;
      SetStripeRun(c, b, s, remain, blk / G);
      int64_t m = blk % G;
      // The first present copy of the column.
      for (int64_t alt = m; alt < n; alt += G)
        if (c.present(alt)) {
          m = alt;
          break;
        }
      if (m >= n) return;
      CopyMember(b, c.disk(m));
      SizeTest(c, b, m);
      return;
    }
    case rt10: {
      const int64_t G = info.DisksInGroup;
      if (G < 1 || n / G < 1) return;
      const int64_t groups = n / G;
      SetStripeRun(c, b, s, remain, blk / groups);
      int64_t m = G * (blk % groups);
      // The first present member of the mirror group.
      for (int64_t alt = m; alt < m + G && alt < n; ++alt)
        if (c.present(alt)) {
          m = alt;
          break;
        }
      CopyMember(b, c.disk(m));
      SizeTest(c, b, m);
      return;
    }
    case rt1e: {
      int64_t m, l, rowM, rowL;
      bool far = false;
      if (order == rboNear) {
        m = (2 * blk) % n;
        rowM = (2 * blk) / n;
        l = (2 * blk + 1) % n;
        rowL = (2 * blk + 1) / n;
      } else if (order == rboInterleaved) {
        m = blk % n;
        rowM = 2 * (blk / n);
        l = (m + 1) % n;
        rowL = rowM + 1;
      } else if (order == rboFar) {
        m = blk % n;
        rowM = blk / n;
        l = (m + 1) % n;
        rowL = rowM;
        far = true;
      } else {
        return;
      }
      const bool usePrimary = c.present(m) || !c.present(l);
      const int64_t member = usePrimary ? m : l;
      SetStripeRun(c, b, s, remain, usePrimary ? rowM : rowL);
      CopyMember(b, c.disk(member));
      if (!usePrimary && far) b.Offset = c.disk(l).Offset + c.disk(l).Size / 2;
      SizeTest(c, b, member);
      return;
    }
    case rt4: {
      const int64_t j = blk % (n - 1);
      SetStripeRun(c, b, s, remain, blk / (n - 1));
      if (order == rboLeftParity) Finish(c, b, j + 1, 0, -1, 1, -1, 0, n);
      else if (order == rboRightParity) Finish(c, b, j, n - 1, -1, 0, -1, 0, n);
      else b.SectorCount = 0;
      return;
    }
    case rt5:
    case rt5e: {
      const int64_t r = blk / (n - 1);
      const int64_t j = blk % (n - 1);
      const int32_t G = info.DisksInGroup > 0 ? info.DisksInGroup : static_cast<int32_t>(n);
      const int64_t p = TRaid::GetParityCol50(r, order, 1, 0, G, info.RotateParity,
                                              info.RotateFirstParity, info.ParityGroupOffset);
      int64_t col, start;
      if (!Raid5Column(order, p, j, n, info.RaidType == rt5, col, start) || p >= n) return;
      SetStripeRun(c, b, s, remain, info.RaidType == rt5e ? r + r / n : r);
      Finish(c, b, col, p, -1, start, -1, 0, n);
      return;
    }
    case rt5ee: {
      const int64_t r = blk / (n - 2);
      const int64_t j = blk % (n - 2);
      const int32_t G = info.DisksInGroup > 0 ? info.DisksInGroup : static_cast<int32_t>(n);
      const int64_t p = TRaid::GetParityCol50(r, order, 1, 0, G, info.RotateParity,
                                              info.RotateFirstParity, info.ParityGroupOffset);
      if (p >= n) return;
      const int64_t u = IsLeftOrder(order) ? Mod(p + n - 1, n) : Mod(p + 1, n);
      int64_t col = -1, start = -1;
      if (order == rboLeftSynchronous) {
        col = Mod(p + j + 1, n);
        start = Mod(p + 1, n);
      } else if (order == rboRightSynchronous) {
        col = Mod(u + j + 1, n);
        start = Mod(u + 1, n);
      } else if (IsAsynchronous(order, false)) {
        int64_t seen = 0;
        for (int64_t k = 0; k < n; ++k) {
          if (k == p || k == u) continue;
          if (start < 0) start = k;
          if (seen++ == j) {
            col = k;
            break;
          }
        }
      } else {
        return;
      }
      SetStripeRun(c, b, s, remain, r);
      Finish(c, b, col, p, -1, start, u, 0, n);
      return;
    }
    case rt50: {
      const int64_t G = info.DisksInGroup;
      if (G < 2 || n / G < 1) return;
      const int64_t A = n / G;
      const int64_t row = blk / (n - A);
      const int64_t k = (blk / (G - 1)) % A;
      const int64_t j = blk % (G - 1);
      const int64_t p =
          TRaid::GetParityCol50(row, order, static_cast<int32_t>(A), static_cast<int32_t>(k),
                                static_cast<int32_t>(G), info.RotateParity,
                                info.RotateFirstParity, info.ParityGroupOffset);
      int64_t col, start;
      if (!Raid5Column(order, p, j, G, true, col, start) || p >= G) return;
      SetStripeRun(c, b, s, remain, row);
      Finish(c, b, k * G + col, k * G + p, -1, start, -1, k * G, G);
      return;
    }
    case rt6: {
      const int64_t r = blk / (n - 2);
      const int64_t j = blk % (n - 2);
      int32_t P = -1, Q = -1;
      TRaid::GetParityCol60(r, order, 1, 0, static_cast<int32_t>(n), info.RotateParity,
                            info.RotateFirstParity, info.ParityGroupOffset, P, Q);
      int64_t col, start;
      if (P < 0 || Q < 0 || P >= n || Q >= n ||
          !Raid6Column(Raid6Family(order, false), P, Q, j, n, col, start))
        return;
      SetStripeRun(c, b, s, remain, r);
      Finish(c, b, col, P, Q, start, -1, 0, n);
      return;
    }
    case rt60: {
      const int64_t G = info.DisksInGroup;
      if (G < 3 || n / G < 1) return;
      const int64_t A = n / G;
      const int64_t row = blk / (n - 2 * A);
      const int64_t k = (blk / (G - 2)) % A;
      const int64_t j = blk % (G - 2);
      int32_t P = -1, Q = -1;
      TRaid::GetParityCol60(row, order, static_cast<int32_t>(A), static_cast<int32_t>(k),
                            static_cast<int32_t>(G), info.RotateParity, info.RotateFirstParity,
                            info.ParityGroupOffset, P, Q);
      int64_t col, start;
      if (P < 0 || Q < 0 || P >= G || Q >= G ||
          !Raid6Column(Raid6Family(order, true), P, Q, j, G, col, start))
        return;
      SetStripeRun(c, b, s, remain, row);
      Finish(c, b, k * G + col, k * G + P, k * G + Q, start, -1, k * G, G);
      return;
    }
    default:
      return;
  }
}

int64_t LevelFloor(TRaidType t) {
  switch (t) {
    case rt0:
    case rt01:
    case rt10:
    case rtJbod:
      return 1;
    case rt1e:
    case rt4:
    case rt5:
    case rt5e:
      return 2;
    case rt5ee:
    case rt6:
      return 3;
    case rt50:
      return 4;
    case rt60:
      return 6;
    default:
      return 0;
  }
}

}  // namespace

void TRaid::InitReadBlock(TRaidReadBlock& ABlock) {
  ABlock = TRaidReadBlock();
  ABlock.DriveNumber = -1;
}

int32_t TRaid::GetParityCol50(int64_t ARow, TRaidBlockOrder ABlockOrder, int32_t AGroups,
                              int32_t AGroup, int32_t ADisksInGroup, int32_t ARotateParity,
                              int32_t ARotateFirstParity, bool AParityGroupOffset) {
  const int64_t n = ADisksInGroup;
  if (n <= 0) return 0;
  int64_t r = ARow;
  if (ARotateParity > 1) {
    const int64_t f = ARotateFirstParity > 0 ? ARotateFirstParity : ARotateParity;
    r = r < f ? 0 : (r - f) / ARotateParity + 1;
  }
  if (AParityGroupOffset) r = r + AGroup + Mod(r * (static_cast<int64_t>(AGroups) - 1), n);
  const int64_t h = Mod(r, n);
  switch (ABlockOrder) {
    case rboLeftSynchronous:
    case rboLeftAsynchronous:
    case rboHP:
      return static_cast<int32_t>(n - 1 - h);
    case rboRightSynchronous:
    case rboRightAsynchronous:
      return static_cast<int32_t>(h);
    default:
      return 0;
  }
}

void TRaid::GetParityCol60(int64_t ARow, TRaidBlockOrder ABlockOrder, int32_t AGroups,
                           int32_t AGroup, int32_t ADisksInGroup, int32_t ARotateParity,
                           int32_t ARotateFirstParity, bool AParityGroupOffset, int32_t& AParityP,
                           int32_t& AParityQ) {
  const int64_t n = ADisksInGroup;
  if (n <= 0 || ABlockOrder < rboLeftSynchronous) return;
  int64_t r = ARow;
  if (ARotateParity > 1) {
    const int64_t f = ARotateFirstParity > 0 ? ARotateFirstParity : ARotateParity;
    r = r < f ? 0 : (r - f) / ARotateParity + 1;
  }
  if (AParityGroupOffset) r = r + AGroup + Mod(r * (static_cast<int64_t>(AGroups) - 1), n);
  const int64_t h = Mod(r, n);
  int64_t P, Q;
  switch (ABlockOrder) {
    case rboLeftSynchronous:
    case rboLeftAsynchronous:
    case rboHP:
      Q = n - h - 1;
      P = Mod(Q + n - 1, n);
      break;
    case rboRightSynchronous:
    case rboRightAsynchronous:
      P = h;
      Q = Mod(h + 1, n);
      break;
    case rboLeftSynchronousQP:
    case rboLeftAsynchronousQP:
      P = n - h - 1;
      Q = Mod(P + n - 1, n);
      break;
    case rboRightSynchronousQP:
    case rboRightAsynchronousQP:
      P = Mod(h + 1, n);
      Q = h;
      break;
    case rboLeftSynchronousP_Q:
    case rboLeftAsynchronousP_Q:
      P = n - h - 1;
      Q = Mod(P + 1, n);
      break;
    case rboLeftSynchronous_QRight:
    case rboLeftAsynchronous_QRight:
      if (n < 2) return;
      P = n - Mod(r, n - 1) - 2;
      Q = n - 1;
      break;
    case rboRightSynchronous_QRight:
    case rboRightAsynchronous_QRight:
      if (n < 2) return;
      P = Mod(r, n - 1);
      Q = n - 1;
      break;
    case rboPLeft_QRight:
      P = 0;
      Q = n - 1;
      break;
    case rboAreca:
      Q = n - Mod(2 * r, n) - 1;
      P = Mod(Q + n - 1, n);
      break;
    default:
      return;
  }
  AParityP = static_cast<int32_t>(P);
  AParityQ = static_cast<int32_t>(Q);
}

TRaid::TRaidReadBlocks TRaid::GetReadBlocks(const TRaidInfo& RaidInfo, int64_t StartingSector,
                                            int64_t SectorCount, int32_t BytesPerSector) {
  TRaidReadBlocks result;
  if (SectorCount <= 0 || StartingSector < 0) return result;
  const int64_t bps = BytesPerSector > 0 ? BytesPerSector : 512;
  const int64_t n = static_cast<int64_t>(RaidInfo.Disks.size());
  const Ctx c{RaidInfo, bps, RaidInfo.BlockSize / bps, n};
  const TRaidType t = RaidInfo.RaidType;

  if (t == rt1) {
    for (int64_t i = 0; i < n; ++i) {
      if (!c.present(i)) continue;
      TRaidReadBlock b;
      InitReadBlock(b);
      b.DataBlockNumber = static_cast<int32_t>(i);
      CopyMember(b, c.disk(i));
      b.StartingSector = StartingSector;
      b.SectorCount = SectorCount;
      result.push_back(std::move(b));
      break;
    }
    return result;
  }
  if (t == rtUnraid || t == rtUnraidDP) {
    const int64_t u = RaidInfo.UnraidDiskNumber;
    if (u < 0 || u >= n) return result;
    TRaidReadBlock b;
    InitReadBlock(b);
    CopyMember(b, c.disk(u));
    b.StartingSector = StartingSector;
    b.SectorCount = SectorCount;
    if (!c.present(u)) {
      if (t == rtUnraid) AddParityBlocks(c, b, 0, -1, 1, u, -1, 0, n);
      else AddParityBlocks(c, b, 0, n > 1 ? 1 : -1, 2, u, -1, 0, n);
    }
    result.push_back(std::move(b));
    return result;
  }
  if (t == rtJbod) {
    int64_t s = StartingSector, remain = SectorCount;
    // Each member serves at most one block, so the walk ends.
    while (remain > 0) {
      int64_t before = 0;
      bool found = false;
      for (int64_t i = 0; i < n; ++i) {
        const int64_t size = c.disk(i).Size;
        if (size <= 0) continue;
        const int64_t covered = size / bps;
        if (before + covered > s) {
          TRaidReadBlock b;
          InitReadBlock(b);
          CopyMember(b, c.disk(i));
          b.StartingSector = s - before;
          b.SectorCount = std::min(remain, before + covered - s);
          s += b.SectorCount;
          remain -= b.SectorCount;
          result.push_back(std::move(b));
          found = true;
          break;
        }
        before += covered;
      }
      if (!found) break;
    }
    return result;
  }

  const int64_t floor = LevelFloor(t);
  if (floor == 0 || n < floor) return result;
  int64_t s = StartingSector, remain = SectorCount;
  while (remain > 0) {
    TRaidReadBlock b;
    InitReadBlock(b);
    MapBlock(c, s, remain, b);
    if (b.SectorCount < 1) break;
    s += b.SectorCount;
    remain -= b.SectorCount;
    result.push_back(std::move(b));
  }
  return result;
}
