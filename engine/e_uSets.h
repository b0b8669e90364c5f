#pragma once
// A set of enumeration values stored in exactly N bytes, bit n standing for
// the enumerator whose value is n. Sets travel inside drive records and the
// analysis file, so their size is fixed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

template <typename E, std::size_t N>
class TEnumSet {
 public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> items) {
    for (E e : items) Include(e);
  }
  constexpr bool Has(E e) const {
    const unsigned n = static_cast<unsigned>(e);
    return n < N * 8 && (bits_[n / 8] >> (n % 8)) & 1u;
  }
  constexpr void Include(E e) {
    const unsigned n = static_cast<unsigned>(e);
    if (n < N * 8) bits_[n / 8] = static_cast<uint8_t>(bits_[n / 8] | (1u << (n % 8)));
  }
  constexpr void Exclude(E e) {
    const unsigned n = static_cast<unsigned>(e);
    if (n < N * 8) bits_[n / 8] = static_cast<uint8_t>(bits_[n / 8] & ~(1u << (n % 8)));
  }
  constexpr bool Empty() const {
    for (auto b : bits_) if (b) return false;
    return true;
  }
  constexpr void Clear() { bits_ = {}; }
  // The set as an integer, bit n = enumerator n.
  constexpr uint64_t Bits() const {
    uint64_t v = 0;
    for (std::size_t i = 0; i < N; ++i) v |= static_cast<uint64_t>(bits_[i]) << (8 * i);
    return v;
  }
  static constexpr TEnumSet FromBits(uint64_t v) {
    TEnumSet s;
    for (std::size_t i = 0; i < N; ++i) s.bits_[i] = static_cast<uint8_t>(v >> (8 * i));
    return s;
  }
  constexpr TEnumSet operator+(TEnumSet o) const { return FromBits(Bits() | o.Bits()); }
  constexpr TEnumSet operator*(TEnumSet o) const { return FromBits(Bits() & o.Bits()); }
  constexpr TEnumSet operator-(TEnumSet o) const { return FromBits(Bits() & ~o.Bits()); }
  constexpr bool operator==(const TEnumSet&) const = default;

 private:
  std::array<uint8_t, N> bits_{};
};
