/*
 * Turns a source byte vector into zero-padded member images for one Setup. The free function Make
 * builds a short-lived Writer, which chooses the placement by RAID type. Alloc sizes and clears
 * the members, then Put copies source units to a member and row, so Alloc has to come first. The
 * parity types go through Parity, which picks the columns of each row and computes the check bytes
 * from what Put has just stored. AllSpecs lists ready setups, and Info turns a Setup and its
 * Layout into a TRaidInfo.
 */
#pragma once
// A test generator that lays a source image out as the member images of a
// RAID set. It states each layout in its own plain terms (which member holds
// which unit, parity as XOR and as the sum of g^j D_j over GF(2^8) computed
// bit by bit), independent of the reader's mapping tables.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "raid/raid_types.h"

namespace stripe {

using Bytes = std::vector<uint8_t>;

// AllSpecs fills this by position, so the field order matters. group is read only for rt10, where
// it is a divisor and must not be 0.
struct Setup {
  TRaidType type = rt0;
  TRaidBlockOrder order = rboNone;
  int members = 2;
  int group = 0;      // RAID 10 mirror width
  int unit = 65536;   // stripe unit in bytes
  std::string name;
};

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1, shift and add.
inline uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  while (b) {
    if (b & 1) p ^= a;
    // The top bit has to be read before the shift drops it: 0x80 times 2 shifts to 0 and is folded
    // back to 0x1D.
    const bool carry = a & 0x80;
    a = static_cast<uint8_t>(a << 1);
    if (carry) a ^= 0x1D;
    b >>= 1;
  }
  return p;
}
// 2 to the power e in the field: e = 0 gives 1, so the first data column enters Q unchanged, and e
// = 8 gives 0x1D.
inline uint8_t GfPow2(int e) {
  uint8_t v = 1;
  for (int i = 0; i < e; ++i) v = GfMul(v, 2);
  return v;
}

struct Layout {
  std::vector<Bytes> members;
  int64_t memberSize = 0;  // bytes of each member's data area
  int64_t logicalSize = 0; // bytes the set offers (at least the source)
};

// Holds for a >= 0 and b > 0: 7 over 3 gives 3, and 0 gives 0.
inline int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

class Writer {
 public:
  Writer(const Setup& s, const Bytes& src) : s_(s), src_(src) {}

  Layout Make() {
    const int64_t n = s_.members, u = s_.unit;
    const int64_t units = CeilDiv(static_cast<int64_t>(src_.size()), u);
    switch (s_.type) {
      case rt0: {
        const int64_t rows = CeilDiv(units, n);
        Alloc(rows * u);
        for (int64_t b = 0; b < units; ++b) Put(b % n, b / n, b);
        // Counts whole rows: 7 units on 3 members offer 9 units, the last two zero.
        out_.logicalSize = rows * n * u;
        break;
      }
      case rt1: {
        Alloc(units * u);
        for (int64_t m = 0; m < n; ++m)
          for (int64_t b = 0; b < units; ++b) Put(m, b, b);
        out_.logicalSize = units * u;
        break;
      }
      case rt10: {
        const int64_t g = s_.group, groups = n / g;
        const int64_t rows = CeilDiv(units, groups);
        Alloc(rows * u);
        // With 4 members in groups of 2, unit 5 belongs to group 1, so it goes to members 2 and 3
        // at row 2.
        for (int64_t b = 0; b < units; ++b)
          for (int64_t k = 0; k < g; ++k) Put((b % groups) * g + k, b / groups, b);
        out_.logicalSize = rows * groups * u;
        break;
      }
      case rt1e: {
        if (s_.order == rboNear) {
          const int64_t rows = CeilDiv(2 * units, n);
          Alloc(rows * u);
          // The copies take consecutive slots counted across the rows, so a pair can wrap: with 3
          // members unit 1 has slots 2 and 3, which are member 2 row 0 and member 0 row 1.
          for (int64_t b = 0; b < units; ++b)
            for (int64_t c = 2 * b; c <= 2 * b + 1; ++c) Put(c % n, c / n, b);
        } else if (s_.order == rboInterleaved) {
          const int64_t rows = 2 * CeilDiv(units, n);
          Alloc(rows * u);
          // Rows come in pairs, the odd row repeating the even one shifted by a member. With 3
          // members unit 4 lies on member 1 row 2 and member 2 row 3.
          for (int64_t b = 0; b < units; ++b) {
            Put(b % n, 2 * (b / n), b);
            Put((b + 1) % n, 2 * (b / n) + 1, b);
          }
        } else {  // far: the second half of every member mirrors its neighbour
          const int64_t half = CeilDiv(units, n);
          Alloc(2 * half * u);
          for (int64_t b = 0; b < units; ++b) {
            Put(b % n, b / n, b);
            Put((b + 1) % n, half + b / n, b);
          }
        }
        // Half the raw space, which can exceed the units placed: near with 3 members and 4 units
        // has 3 rows, hence 4.5 units.
        out_.logicalSize = out_.memberSize * n / 2;
        break;
      }
      case rt4:
      case rt5:
      case rt5e:
      case rt5ee:
      case rt6:
        Parity(units);
        break;
      default:
        throw std::runtime_error("layout not generated");
    }
    return out_;
  }

 private:
  // The zero fill matters: padding, spare columns and skipped rows are never written later.
  void Alloc(int64_t size) {
    out_.memberSize = size;
    out_.members.assign(static_cast<size_t>(s_.members), Bytes(static_cast<size_t>(size), 0));
  }
  // Unit b of the source into member m at member row r.
  void Put(int64_t m, int64_t r, int64_t b) {
    const int64_t u = s_.unit;
    const int64_t from = b * u;
    // A partial last unit keeps zeros behind it. Parity also asks for units wholly past the
    // source; len is then not positive, and returning keeps src_ from being indexed beyond its
    // end.
    const int64_t len = std::min<int64_t>(u, static_cast<int64_t>(src_.size()) - from);
    if (len <= 0) return;
    std::memcpy(&out_.members[size_t(m)][size_t(r * u)], &src_[size_t(from)], size_t(len));
  }

  // Tells only which way parity rotates for the sets with one parity. As Sync leaves out rboHP,
  // that order gives rt5 the same images as rboLeftAsynchronous.
  bool Left() const {
    return s_.order == rboLeftSynchronous || s_.order == rboLeftAsynchronous || s_.order == rboHP;
  }
  bool Sync() const {
    return s_.order == rboLeftSynchronous || s_.order == rboRightSynchronous ||
           s_.order == rboLeftSynchronousP_Q;
  }

  void Parity(int64_t units) {
    const int64_t n = s_.members, u = s_.unit;
    const bool six = s_.type == rt6, ee = s_.type == rt5ee;
    const int64_t d = n - ((six || ee) ? 2 : 1);
    const int64_t rows = CeilDiv(units, d);
    // rt5e leaves one member row empty after every n data rows, plus at least one at the end.
    const int64_t memberRows = s_.type == rt5e ? rows + rows / n + 1 : rows;
    Alloc(memberRows * u);
    out_.logicalSize = rows * d * u;
    for (int64_t r = 0; r < rows; ++r) {
      int64_t p = -1, q = -1, spare = -1;
      std::vector<int64_t> cols;  // data columns in data order
      // Lists count columns from first onwards, wrapping past the last member.
      auto after = [&](int64_t first, int64_t count) {
        for (int64_t k = 0; k < count; ++k) cols.push_back((first + k) % n);
      };
      // Needs p, q and spare already set for this row; a role left at -1 excludes no column.
      auto ascending = [&]() {
        for (int64_t c = 0; c < n; ++c)
          if (c != p && c != q && c != spare) cols.push_back(c);
      };
      if (s_.type == rt4) {
        // Parity stays on the first or the last member.
        p = s_.order == rboLeftParity ? 0 : n - 1;
        ascending();
      } else if (!six) {
        // Left starts on the last member and moves down, right starts on member 0 and moves up.
        // With 5 members, row 0 of a left rt5ee has parity 4, spare 3 and data 0, 1, 2; a right
        // one has parity 0, spare 1.
        p = Left() ? n - 1 - r % n : r % n;
        if (ee) spare = Left() ? (p + n - 1) % n : (p + 1) % n;
        if (!Sync()) ascending();
        else if (ee && !Left()) after(spare + 1, d);
        else after(p + 1, d);
      } else {
        switch (s_.order) {
          case rboLeftSynchronous:
          case rboLeftAsynchronous:
            // With 5 members row 0 has Q on 4 and P on 3, and row 1 has Q on 3 and P on 2, with
            // synchronous data starting on 4.
            q = n - 1 - r % n;
            p = (q + n - 1) % n;
            break;
          case rboRightSynchronous:
          case rboRightAsynchronous:
            p = r % n;
            q = (p + 1) % n;
            break;
          case rboLeftSynchronousP_Q:
          case rboLeftAsynchronousP_Q:
            p = n - 1 - r % n;
            q = (p + 1) % n;
            break;
          case rboPLeft_QRight:
            p = 0;
            q = n - 1;
            break;
          case rboLeftSynchronousQP:  // Q just before P, data from after P
            p = n - 1 - r % n;
            q = (p + n - 1) % n;
            break;
          default:
            throw std::runtime_error("order not generated");
        }
        if (s_.order == rboLeftSynchronousQP) after(p + 1, d);
        else if (s_.order == rboPLeft_QRight || !Sync()) ascending();
        else after(q + 1, d);
      }
      // Skips the empty rows: with 4 members data row 3 stays at member row 3, but data row 4 goes
      // to member row 5.
      const int64_t mr = s_.type == rt5e ? r + r / n : r;
      Bytes P(size_t(u), 0), Q(size_t(u), 0);
      for (int64_t j = 0; j < d; ++j) {
        const int64_t b = r * d + j;
        Put(cols[size_t(j)], mr, b);
        // Reads back the stored unit rather than the source, so a short or absent unit enters the
        // parity as zeros.
        const uint8_t* data = &out_.members[size_t(cols[size_t(j)])][size_t(mr * u)];
        // The coefficient follows the position in data order, not the member number, so the order
        // of cols changes Q but not P.
        const uint8_t coef = GfPow2(static_cast<int>(j));
        for (int64_t i = 0; i < u; ++i) {
          P[size_t(i)] ^= data[i];
          if (six) Q[size_t(i)] ^= GfMul(coef, data[i]);
        }
      }
      std::memcpy(&out_.members[size_t(p)][size_t(mr * u)], P.data(), size_t(u));
      if (six) std::memcpy(&out_.members[size_t(q)][size_t(mr * u)], Q.data(), size_t(u));
    }
  }

  Setup s_;
  // Only a reference, so the source has to outlive the Writer.
  const Bytes& src_;
  Layout out_;
};

inline Layout Make(const Setup& s, const Bytes& src) { return Writer(s, src).Make(); }

// Every layout the tests assemble.
inline std::vector<Setup> AllSpecs(int unit) {
  std::vector<Setup> v;
  auto add = [&](TRaidType t, TRaidBlockOrder o, int n, int g, const char* name) {
    v.push_back({t, o, n, g, unit, name});
  };
  add(rt0, rboNone, 3, 0, "raid0");
  add(rt1, rboNone, 2, 0, "raid1");
  add(rt1e, rboNear, 3, 0, "raid1e_near");
  add(rt1e, rboInterleaved, 3, 0, "raid1e_interleaved");
  add(rt1e, rboFar, 3, 0, "raid1e_far");
  add(rt5, rboLeftSynchronous, 4, 0, "raid5_ls");
  add(rt5, rboLeftAsynchronous, 4, 0, "raid5_la");
  add(rt5, rboRightSynchronous, 4, 0, "raid5_rs");
  add(rt5, rboRightAsynchronous, 4, 0, "raid5_ra");
  add(rt5, rboHP, 4, 0, "raid5_hp");
  add(rt5e, rboLeftSynchronous, 4, 0, "raid5e_ls");
  add(rt5e, rboRightAsynchronous, 4, 0, "raid5e_ra");
  // Five members leave three data columns beside parity and spare.
  add(rt5ee, rboLeftSynchronous, 5, 0, "raid5ee_ls");
  add(rt5ee, rboRightSynchronous, 5, 0, "raid5ee_rs");
  add(rt5ee, rboRightAsynchronous, 5, 0, "raid5ee_ra");
  add(rt6, rboLeftSynchronous, 5, 0, "raid6_ls");
  add(rt6, rboLeftAsynchronous, 5, 0, "raid6_la");
  add(rt6, rboRightAsynchronous, 5, 0, "raid6_ra");
  add(rt6, rboLeftSynchronousP_Q, 5, 0, "raid6_ls_p_q");
  add(rt6, rboPLeft_QRight, 5, 0, "raid6_pleft_qright");
  add(rt10, rboNone, 4, 2, "raid10");
  return v;
}

// The layout record the reader takes for a generated set, members numbered
// from firstDrive.
inline TRaidInfo Info(const Setup& s, const Layout& l, int firstDrive) {
  TRaidInfo r;
  r.BytesPerSector = 512;
  r.ByteOrder = rboStandard;
  r.RaidType = s.type;
  r.BlockOrder = s.order;
  r.BlockSize = s.unit;
  // Outside rt10 the whole set counts as one group.
  r.DisksInGroup = s.type == rt10 ? s.group : s.members;
  // Expects the members to be registered under consecutive drive numbers, in member order.
  for (int i = 0; i < s.members; ++i) r.Disks.push_back({false, firstDrive + i, 0, l.memberSize});
  return r;
}

}  // namespace stripe
