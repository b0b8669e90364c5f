#include "engine/e_uSectorMagic.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

TSectorMagic SectorMagic(int32_t AOffset, std::string_view AText, int32_t ABase, bool ABaseModSector) {
  TSectorMagic m;
  m.Base = ABase;
  m.BaseModSector = ABaseModSector;
  m.Offset = AOffset;
  m.Length = static_cast<uint8_t>(std::min<size_t>(AText.size(), m.Bytes.size()));
  std::copy_n(AText.begin(), m.Length, m.Bytes.begin());
  return m;
}

TSectorMagic SectorMagicAnyCase(int32_t AOffset, std::string_view AText, int32_t ABase, bool ABaseModSector) {
  TSectorMagic m = SectorMagic(AOffset, AText, ABase, ABaseModSector);
  for (size_t k = 0; k < m.Length; ++k) {
    const uint8_t c = m.Bytes[k];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      m.Bytes[k] = c & 0xDF;
      m.Mask[k] = 0xDF;
    }
  }
  return m;
}

void TSectorGate::Add(int32_t AProbe, const std::vector<TSectorMagic>& AMagics, int32_t ABytesPerSector) {
  if (AProbe < 0 || AProbe >= 64) return;
  const uint64_t bit = uint64_t{1} << AProbe;
  FKnown |= bit;
  if (AMagics.empty()) {
    FAlways |= bit;
    return;
  }
  for (const TSectorMagic& m : AMagics) {
    if (m.Length == 0) {
      FAlways |= bit;
      continue;
    }
    if (m.Step > 0 && ABytesPerSector > 0) {
      TSectorMagic one = m;
      one.Step = 0;
      for (int64_t at = m.At(ABytesPerSector); at + m.Length <= ABytesPerSector; at += m.Step) {
        one.Base = 0;
        one.BaseModSector = false;
        one.Offset = static_cast<int32_t>(at);
        Add(AProbe, {one}, ABytesPerSector);
      }
      continue;
    }
    TEntry e{m.At(ABytesPerSector), 0, 0, bit, m.Length};
    for (int k = m.Length - 1; k >= 0; --k) {
      e.Value = e.Value << 8 | (m.Bytes[static_cast<size_t>(k)] & m.Mask[static_cast<size_t>(k)]);
      e.Mask = e.Mask << 8 | m.Mask[static_cast<size_t>(k)];
    }
    // Probes that share a magic at the same place (the 55 AA that closes
    // both FAT and NTFS boot sectors) are one test.
    const auto same = std::find_if(FEntries.begin(), FEntries.end(), [&](const TEntry& x) {
      return x.At == e.At && x.Value == e.Value && x.Mask == e.Mask && x.Length == e.Length;
    });
    if (same != FEntries.end()) same->Bits |= bit;
    else FEntries.push_back(e);
  }
  Plan();
}

void TSectorGate::Plan() {
  FGroups.clear();
  std::vector<const TEntry*> order;
  for (const TEntry& e : FEntries) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const TEntry* a, const TEntry* b) { return a->At < b->At; });
  for (size_t i = 0; i < order.size();) {
    TGroup g;
    g.At = order[i]->At;
    for (size_t lane = 0; lane < 8; ++lane) g.Value[lane] = 1;  // masked to 0, never equal
    size_t lane = 0;
    for (; lane < 8 && i < order.size() && order[i]->At + order[i]->Length <= g.At + 64; ++lane, ++i) {
      const TEntry& e = *order[i];
      for (size_t b = 0; b < e.Length; ++b) g.Index[lane * 8 + b] = static_cast<uint8_t>(e.At - g.At + b);
      g.Mask[lane] = e.Mask;
      g.Value[lane] = e.Value;
      g.Bits[lane] = e.Bits;
    }
    FGroups.push_back(g);
  }
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The test of one magic at sectors k..whole-1, four sectors a load (the
// places lie a sector apart); returns where it stopped, short of the last
// few.
__attribute__((target("avx2"))) int64_t MatchFourAtOnce(const uint8_t* from, int64_t bps, int64_t k, int64_t whole,
                                                        uint64_t mask, uint64_t value, uint64_t bits, uint64_t* out) {
  const __m256i step = _mm256_setr_epi64x(0, bps, 2 * bps, 3 * bps);
  const __m256i m = _mm256_set1_epi64x(static_cast<long long>(mask));
  const __m256i v = _mm256_set1_epi64x(static_cast<long long>(value));
  // Eight sectors a turn, one test of both halves: a hit is rare.
  for (; k + 8 <= whole; k += 8) {
    const uint8_t* at = from + k * bps;
    const __m256i a = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(at), step, 1);
    const __m256i b = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(at + 4 * bps), step, 1);
    const __m256i ea = _mm256_cmpeq_epi64(_mm256_and_si256(a, m), v);
    const __m256i eb = _mm256_cmpeq_epi64(_mm256_and_si256(b, m), v);
    if (!_mm256_testz_si256(_mm256_or_si256(ea, eb), _mm256_or_si256(ea, eb))) [[unlikely]] {
      const int hit = _mm256_movemask_pd(_mm256_castsi256_pd(ea)) | _mm256_movemask_pd(_mm256_castsi256_pd(eb)) << 4;
      for (int j = 0; j < 8; ++j)
        if ((hit >> j) & 1) out[k + j] |= bits;
    }
  }
  return k;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool HasByteShuffle() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}

// Sectors lo..hi-1, each group's 64 bytes within the buffer at every one:
// all the gate's magics are tested at a sector before the next, so its
// bytes are loaded once while at hand, and a miss (nearly every sector)
// writes only the always-asked probes.
template <typename TGroup>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MatchGroups(const uint8_t* data, int64_t bps, int64_t lo,
                                                                         int64_t hi, const TGroup* groups,
                                                                         size_t count, uint64_t always,
                                                                         uint64_t* out) {
  // The block was just read, often on another processor: its lines are
  // asked for some sectors ahead, else every sector waits for its own.
  constexpr int64_t kAhead = 8;
  for (int64_t k = lo; k < hi; ++k) {
    const uint8_t* sector = data + k * bps;
    if (k + kAhead < hi)
      for (size_t i = 0; i < count; ++i) {
        _mm_prefetch(reinterpret_cast<const char*>(sector + kAhead * bps + groups[i].At), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(sector + kAhead * bps + groups[i].At + 63), _MM_HINT_T0);
      }
    uint64_t hit = always;
    for (size_t i = 0; i < count; ++i) {
      const TGroup& g = groups[i];
      const __m512i bytes = _mm512_loadu_si512(sector + g.At);
      const __m512i picked = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_loadu_si512(g.Index.data()), bytes);
      const __mmask8 eq = _mm512_cmpeq_epi64_mask(_mm512_and_si512(picked, _mm512_loadu_si512(g.Mask.data())),
                                                  _mm512_loadu_si512(g.Value.data()));
      if (eq) [[unlikely]] {
        for (unsigned lane = 0; lane < 8; ++lane)
          if ((eq >> lane) & 1) hit |= g.Bits[lane];
      }
    }
    out[k] = hit;
  }
}
#endif

}  // namespace

void TSectorGate::MatchSectors(TBytesView buf, int32_t ABytesPerSector, std::vector<uint64_t>& AOut) const {
  const int64_t bps = ABytesPerSector;
  const int64_t size = static_cast<int64_t>(buf.Size);
  const int64_t n = bps > 0 ? size / bps : 0;
  if (n == 0) {
    AOut.clear();
    return;
  }
  // Filled for every block of a scan by each gate: every answer is written
  // below, so a list of the right size is kept as it is (emptied and grown
  // again it was cleared first for every block, and the plain store loop of
  // assign costs more than the tests).
  AOut.resize(static_cast<size_t>(n));
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (HasByteShuffle()) {
    // The sectors where every group's 64 bytes lie in the buffer take the
    // one-pass test; the few at the block's edges are asked one by one.
    int64_t lo = 0, hi = n;
    for (const TGroup& g : FGroups) {
      if (g.At < 0) lo = std::max(lo, (-g.At + bps - 1) / bps);
      hi = std::min(hi, size - g.At - 64 < 0 ? 0 : (size - g.At - 64) / bps + 1);
    }
    if (lo >= hi) lo = hi = 0;
    MatchGroups(buf.Data, bps, lo, hi, FGroups.data(), FGroups.size(), FAlways, AOut.data());
    for (int64_t k = 0; k < n; ++k) {
      if (k == lo) k = hi;
      if (k < n) AOut[static_cast<size_t>(k)] = Match(buf, k * bps);
    }
    return;
  }
#endif
  if (FAlways == 0) std::memset(AOut.data(), 0, AOut.size() * sizeof(uint64_t));
  else std::fill(AOut.begin(), AOut.end(), FAlways);
  uint64_t* out = AOut.data();
  for (const TEntry& e : FEntries) {
    // The sectors where the magic lies inside the buffer: from the first
    // whose place is not before it, to the last whose bytes end in it.
    int64_t k = e.At >= 0 ? 0 : (-e.At + bps - 1) / bps;
    // Eight bytes can be loaded at once while the place is this far from
    // the buffer's end.
    const int64_t whole = size - e.At - 8 < 0 ? 0 : std::min(n, (size - e.At - 8) / bps + 1);
    const uint64_t mask = e.Mask, value = e.Value, bits = e.Bits;
    const uint8_t* const from = buf.Data + e.At;  // only ever read at k * bps >= -e.At
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (HasAvx2()) k = MatchFourAtOnce(from, bps, k, whole, mask, value, bits, out);
#endif
    // Almost no sector holds the magic: the rare hit takes a branch, and
    // the common miss writes nothing.
    for (; k < whole; ++k) {
      uint64_t v;
      std::memcpy(&v, from + k * bps, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
      if ((v & mask) == value) [[unlikely]]
        out[k] |= bits;
    }
    for (; k < n; ++k) {
      const int64_t at = k * bps + e.At;
      if (at + e.Length > size) break;
      if ((Load(buf, at) & e.Mask) == e.Value) out[k] |= e.Bits;
    }
  }
}

bool AnySectorMagic(const std::vector<TSectorMagic>& AMagics, TBytesView buf, int64_t o, int32_t ABytesPerSector) {
  if (AMagics.empty()) return true;
  for (const TSectorMagic& m : AMagics) {
    const int64_t first = m.At(ABytesPerSector);
    // A repeated magic stands inside the sector only.
    const int64_t last = m.Step > 0 && ABytesPerSector > 0 ? ABytesPerSector - m.Length : first;
    for (int64_t place = first; place <= last; place += m.Step > 0 ? m.Step : 1) {
      const int64_t at = o + place;
      if (!buf.Contains(at, m.Length)) continue;
      // A few bytes: compared in place, a library call costs more.
      int k = 0;
      while (k < m.Length && ((buf.Data[at + k] ^ m.Bytes[static_cast<size_t>(k)]) & m.Mask[static_cast<size_t>(k)]) == 0)
        ++k;
      if (k == m.Length) return true;
    }
  }
  return false;
}
