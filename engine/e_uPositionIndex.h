#pragma once
// An index of positions in a list whose entries carry their own keys: an
// open-addressed table of 32-bit slots with linear probing, about 4 to 11
// bytes an entry where a node-based map takes 80 and a cache miss. A slot
// holds the position + 1 in its low bits and, above them, a few bits of the
// key's hash, so that most slots of a probe run are passed over without
// touching their entry; the number field grows with the positions, taking
// bits from that tag. The keys are not kept: the table asks for the hash of
// a position (hashOf) when it grows, and every hit is to be checked against
// the entry itself.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

class TPositionIndex {
 public:
  // The most positions one index holds: the slots keep position + 1 in 32 bits.
  static constexpr size_t kMaxPositions = (size_t{1} << 31) - 1;

  // Calls visit(position) for each position whose tag matches under hash h,
  // in probe order, until it returns true; the answer is whether one did.
  template <class Visit>
  bool ForEach(uint64_t h, Visit visit) const {
    return ForEachSlot(h, [&](size_t i) { return visit(PositionAt(i)); }) != kNone;
  }
  // The position whose entry has the key (same(position) says so), or -1.
  template <class Same>
  int64_t Find(uint64_t h, Same same) const {
    const size_t i = ForEachSlot(h, [&](size_t s) { return same(PositionAt(s)); });
    return i == kNone ? -1 : static_cast<int64_t>(PositionAt(i));
  }
  // Files position in place of the one held that same() names (of the same
  // key); hashOf as for Add. The old position, or -1 when none has the key
  // or the index cannot grow (nothing changes then).
  template <class Same, class HashOf>
  int64_t Replace(uint64_t h, size_t position, Same same, HashOf hashOf) {
    if (Find(h, same) < 0 || !Room(position, 0, hashOf)) return -1;
    const size_t i = ForEachSlot(h, [&](size_t s) { return same(PositionAt(s)); });
    const size_t old = PositionAt(i);
    FSlots[i] = Slot(Mix(h), static_cast<uint64_t>(position) + 1);
    return static_cast<int64_t>(old);
  }
  // Adds a position under hash h (a key may have several); hashOf(position)
  // gives the hash of any position held, for growing. False when the index
  // is full or cannot grow.
  template <class HashOf>
  bool Add(uint64_t h, size_t position, HashOf hashOf) {
    if (!Room(position, 1, hashOf)) return false;
    Put(Mix(h), static_cast<uint64_t>(position) + 1);
    ++FUsed;
    return true;
  }
  size_t size() const { return FUsed; }
  void clear() {
    std::vector<uint32_t>().swap(FSlots);
    FNumberBits = 0;
    FUsed = 0;
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  static uint64_t Mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
  }
  uint32_t Tag(uint64_t m) const {
    const int tagBits = 32 - FNumberBits;
    return tagBits <= 0 ? 0 : static_cast<uint32_t>(m >> (64 - tagBits));
  }
  uint32_t Slot(uint64_t m, uint64_t numberPlusOne) const {
    const auto low = static_cast<uint32_t>(numberPlusOne);
    return FNumberBits >= 32 ? low : (Tag(m) << FNumberBits) | low;
  }
  uint32_t NumberMask() const { return FNumberBits >= 32 ? ~uint32_t{0} : (uint32_t{1} << FNumberBits) - 1; }
  size_t PositionAt(size_t i) const { return static_cast<size_t>((FSlots[i] & NumberMask()) - 1); }
  // The first slot under hash h whose tag matches and that take(slot)
  // accepts; kNone when the run ends first. Never full, so an empty slot
  // ends every probe.
  template <class Take>
  size_t ForEachSlot(uint64_t h, Take take) const {
    if (FSlots.empty()) return kNone;
    const uint64_t m = Mix(h);
    const uint32_t tag = Tag(m);
    const size_t mask = FSlots.size() - 1;
    for (size_t i = static_cast<size_t>(m) & mask; FSlots[i] != 0; i = (i + 1) & mask) {
      if (FNumberBits < 32 && (FSlots[i] >> FNumberBits) != tag) continue;
      if (take(i)) return i;
    }
    return kNone;
  }
  void Put(uint64_t m, uint64_t numberPlusOne) {
    const size_t mask = FSlots.size() - 1;
    size_t i = static_cast<size_t>(m) & mask;
    while (FSlots[i] != 0) i = (i + 1) & mask;
    FSlots[i] = Slot(m, numberPlusOne);
  }
  // Grows the table for `more` slots more and a number field that holds
  // position.
  template <class HashOf>
  bool Room(size_t position, size_t more, HashOf hashOf) {
    if (position >= kMaxPositions || FUsed + more > kMaxPositions) return false;
    const uint64_t need = static_cast<uint64_t>(position) + 1;
    // Grown at three quarters full, to twice the size: probes stay short.
    if (!FSlots.empty() && (FUsed + more) * 4 <= FSlots.size() * 3 && need < (uint64_t{1} << FNumberBits))
      return true;
    size_t slotCount = FSlots.empty() ? 64 : FSlots.size();
    while ((FUsed + more) * 4 > slotCount * 3) slotCount *= 2;
    int bits = FNumberBits < 16 ? 16 : FNumberBits;
    while (bits < 32 && need >= (uint64_t{1} << bits)) ++bits;
    // Room for the positions to double before the field grows again.
    if (bits != FNumberBits) bits = bits + 1 > 32 ? 32 : bits + 1;
    return Rebuild(slotCount, bits, hashOf);
  }
  template <class HashOf>
  bool Rebuild(size_t slotCount, int bits, HashOf hashOf) {
    std::vector<uint32_t> old;
    const int oldBits = FNumberBits;
    try {
      old.swap(FSlots);
      FSlots.assign(slotCount, 0);
    } catch (const std::exception&) {
      FSlots.swap(old);
      return false;
    }
    const uint32_t oldMask = oldBits >= 32 ? ~uint32_t{0} : (uint32_t{1} << oldBits) - 1;
    FNumberBits = bits;
    for (uint32_t s : old) {
      if (s == 0) continue;
      const uint32_t numberPlusOne = s & oldMask;
      Put(Mix(hashOf(static_cast<size_t>(numberPlusOne - 1))), numberPlusOne);
    }
    return true;
  }
  std::vector<uint32_t> FSlots;  // (tag << FNumberBits) | (position + 1); 0 is empty
  int FNumberBits = 0;
  size_t FUsed = 0;
};
