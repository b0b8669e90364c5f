#pragma once
// The fixed bytes a structure carries at a known place (a superblock's
// magic, a boot sector's closing 55 AA). A probe that cannot take a
// structure without them is asked about a sector only where they stand: a
// full analysis offers every sector of the disk to every file system, and
// almost none of them holds anything a probe could take.
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/uFunctions.h"

struct TSectorMagic {
  // Where the structure lies from the position asked about. A header kept
  // some bytes into a volume is met, when each sector is offered on its
  // own, that many bytes modulo the sector size into the sector.
  int32_t Base = 0;
  bool BaseModSector = false;
  int32_t Offset = 0;  // the bytes' place inside the structure
  uint8_t Length = 0;  // 1..8
  std::array<uint8_t, 8> Bytes{};
  // The bits of each byte that are compared (0xDF: a letter in either case).
  std::array<uint8_t, 8> Mask{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Above 0: the bytes may stand again every Step bytes after, as far as
  // the sector asked about holds them (a record at each 512-byte step of a
  // larger sector).
  int32_t Step = 0;

  // The place of the first byte from the position asked about.
  int64_t At(int32_t ABytesPerSector) const {
    const int64_t base = BaseModSector && ABytesPerSector > 0 ? Base % ABytesPerSector : Base;
    return base + Offset;
  }
};

// The bytes of AText (up to eight) at AOffset of a structure at ABase.
TSectorMagic SectorMagic(int32_t AOffset, std::string_view AText, int32_t ABase = 0, bool ABaseModSector = false);
// A literal's bytes, zero bytes within it included.
template <size_t N>
TSectorMagic SectorMagic(int32_t AOffset, const char (&AText)[N], int32_t ABase = 0, bool ABaseModSector = false) {
  return SectorMagic(AOffset, std::string_view(AText, N - 1), ABase, ABaseModSector);
}
// AText's letters in either case (a signature the reader upper-cases
// before comparing); its other bytes exactly.
TSectorMagic SectorMagicAnyCase(int32_t AOffset, std::string_view AText, int32_t ABase = 0,
                                bool ABaseModSector = false);

// The magics of several probes made ready for one sector size: which of
// the probes can apply at a position of a buffer.
class TSectorGate {
 public:
  // A probe with no magics is always asked.
  void Add(int32_t AProbe, const std::vector<TSectorMagic>& AMagics, int32_t ABytesPerSector);
  void Clear() { FEntries.clear(), FGroups.clear(), FAlways = 0, FKnown = 0, FBlockData = nullptr; }
  // Bit k set: probe k can apply at position o of buf (probes 0..63).
  uint64_t Match(TBytesView buf, int64_t o) const {
    uint64_t hit = FAlways;
    for (const TEntry& e : FEntries) {
      if ((hit & e.Bits) == e.Bits) continue;
      const int64_t at = o + e.At;
      if (at < 0 || static_cast<uint64_t>(at) + e.Length > buf.Size) continue;
      if ((Load(buf, at) & e.Mask) == e.Value) hit |= e.Bits;
    }
    return hit;
  }
  // Match for every whole sector of buf at once: AOut[k] answers for
  // position k * ABytesPerSector. One magic is tried at all sectors before
  // the next, which keeps the loop free of the other magics' branches.
  void MatchSectors(TBytesView buf, int32_t ABytesPerSector, std::vector<uint64_t>& AOut) const;
  // MatchSectors for the block being read, worked out in one pass when
  // the block (known by where its data lies and its size) is first asked
  // about: loads of many sectors then overlap, where one sector at a time
  // each waits.
  // The next block may lie in the same buffer: its answers are worked out
  // afresh.
  void NewBlock() { FBlockData = nullptr; }
  const std::vector<uint64_t>& BlockAnswers(TBytesView buf, int32_t ABytesPerSector) {
    if (FBlockData != buf.Data || FBlock.size() != buf.Size / static_cast<size_t>(ABytesPerSector)) {
      MatchSectors(buf, ABytesPerSector, FBlock);
      FBlockData = buf.Data;
    }
    return FBlock;
  }
  // The probes the gate knows of (gated or always asked).
  uint64_t Known() const { return FKnown; }

 private:
  struct TEntry {
    int64_t At;
    uint64_t Value;  // the bytes as a little-endian load reads them, masked, the rest zero
    uint64_t Mask;
    uint64_t Bits;   // the probes with this magic at this place
    uint8_t Length;
  };
  // The bytes at `at` as a little-endian number: eight at once where the
  // buffer has them (a load of the magic's own length through memory would
  // cost more than the test), else the few left, zero above.
  static uint64_t Load(TBytesView buf, int64_t at) {
    uint64_t v = 0;
    if (static_cast<uint64_t>(at) + 8 <= buf.Size) {
      std::memcpy(&v, buf.Data + at, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    } else {
      for (int64_t k = static_cast<int64_t>(buf.Size) - 1; k >= at; --k) v = v << 8 | buf.Data[k];
    }
    return v;
  }
  // Up to eight magics whose bytes lie within 64 bytes of At: where the
  // processor can pick bytes from a 64-byte load at will, one load, one
  // pick and one compare test them all at a sector, every magic of the
  // gate at a sector while its bytes are at hand, instead of one pass over
  // the block for each magic.
  struct TGroup {
    int64_t At = 0;
    std::array<uint8_t, 64> Index{};  // lane j's byte i comes from At + Index[8 j + i]
    std::array<uint64_t, 8> Mask{}, Value{}, Bits{};  // an unused lane never matches
  };
  void Plan();
  std::vector<TEntry> FEntries;
  std::vector<TGroup> FGroups;
  uint64_t FAlways = 0, FKnown = 0;
  std::vector<uint64_t> FBlock;
  const uint8_t* FBlockData = nullptr;
};

// A reader's own scan of a block asks its tests only where one of their
// magics stands: test k's magics answer bit k for each sector.
class TScanGate {
 public:
  using TTests = std::vector<std::vector<TSectorMagic>>;
  // The answers for every whole sector of buf (ATests kept by the caller
  // for as long as the gate is used).
  void Scan(TBytesView buf, int64_t ABytesPerSector, const TTests& ATests) {
    FAny = buf.Size > 0;
    if (ABytesPerSector <= 0 || ABytesPerSector > INT32_MAX) {
      FAnswers.clear();
      return;
    }
    const int32_t bps = static_cast<int32_t>(ABytesPerSector);
    if (FBps != bps || FTests != &ATests) {
      FGate.Clear();
      for (size_t k = 0; k < ATests.size(); ++k) FGate.Add(static_cast<int32_t>(k), ATests[k], bps);
      FBps = bps;
      FTests = &ATests;
    }
    FGate.MatchSectors(buf, bps, FAnswers);
    // A sector past the whole ones may hold anything.
    uint64_t any = buf.Size % static_cast<uint64_t>(bps) != 0 ? ~uint64_t{0} : 0;
    for (uint64_t a : FAnswers) any |= a;
    FAny = any != 0;
  }
  // Whether any sector of the block may be taken by a test: most blocks of
  // a disk hold none, and their scan is over at once.
  bool Any() const { return FAny; }
  // The tests that may take sector k of the block: all, past its whole
  // sectors.
  uint64_t operator[](int64_t k) const {
    return k >= 0 && static_cast<uint64_t>(k) < FAnswers.size() ? FAnswers[static_cast<size_t>(k)] : ~uint64_t{0};
  }

 private:
  TSectorGate FGate;
  int32_t FBps = -1;
  const TTests* FTests = nullptr;
  std::vector<uint64_t> FAnswers;
  bool FAny = true;
};

// One byte at AOffset of a structure at the position asked about.
inline TSectorMagic SectorByte(int32_t AOffset, uint8_t AByte) {
  TSectorMagic m;
  m.Offset = AOffset;
  m.Length = 1;
  m.Bytes[0] = AByte;
  return m;
}

// Whether one of AMagics stands at position o of buf.
bool AnySectorMagic(const std::vector<TSectorMagic>& AMagics, TBytesView buf, int64_t o, int32_t ABytesPerSector);
