#pragma once
// An index of positions in a list whose entries carry their own keys: a
// hash table of 32-bit positions with linear probing. A walk of a million
// files keeps one for each of its lists; a node-based map would spend a
// heap block, a pointer and a cache miss per entry on what the list
// already holds.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace btrfs {

class TPositionIndex {
 public:
  // The most positions one index holds: the slots keep position + 1 in 32 bits.
  static constexpr size_t kMaxPositions = (size_t{1} << 31) - 1;

  // The slot of the position whose entry has the key (same(position) says
  // so) under hash h; nullptr when none has. The slot may be rewritten with
  // another position of the same key.
  template <class Same>
  const uint32_t* Find(uint64_t h, Same same) const {
    if (FSlots.empty()) return nullptr;
    const size_t mask = FSlots.size() - 1;
    // Never full, so an empty slot ends every probe.
    for (size_t i = Mix(h) & mask;; i = (i + 1) & mask) {
      if (FSlots[i] == 0) return nullptr;
      if (same(static_cast<size_t>(FSlots[i] - 1))) return &FSlots[i];
    }
  }
  template <class Same>
  uint32_t* Find(uint64_t h, Same same) {
    return const_cast<uint32_t*>(static_cast<const TPositionIndex*>(this)->Find(h, same));
  }
  // Adds a position whose key is not in the index yet; hashOf(position)
  // gives the hash of any position held, for growing. False when the index
  // is full or cannot grow.
  template <class HashOf>
  bool Add(uint64_t h, size_t position, HashOf hashOf) {
    if (position >= kMaxPositions || FUsed >= kMaxPositions) return false;
    // At most half full, so that a probe ends soon.
    if ((FUsed + 1) * 2 > FSlots.size()) {
      std::vector<uint32_t> old;
      try {
        old.swap(FSlots);
        FSlots.assign(old.empty() ? 64 : old.size() * 2, 0);
      } catch (...) {
        FSlots.swap(old);
        return false;
      }
      for (uint32_t p : old)
        if (p != 0) Put(hashOf(static_cast<size_t>(p - 1)), p);
    }
    Put(h, static_cast<uint32_t>(position + 1));
    ++FUsed;
    return true;
  }
  size_t size() const { return FUsed; }
  void clear() {
    FSlots.clear();
    FSlots.shrink_to_fit();
    FUsed = 0;
  }

 private:
  static size_t Mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
  }
  void Put(uint64_t h, uint32_t slot) {
    const size_t mask = FSlots.size() - 1;
    size_t i = Mix(h) & mask;
    while (FSlots[i] != 0) i = (i + 1) & mask;
    FSlots[i] = slot;
  }
  std::vector<uint32_t> FSlots;  // position + 1; 0 is an empty slot
  size_t FUsed = 0;
};

}  // namespace btrfs
