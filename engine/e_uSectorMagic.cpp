#include "engine/e_uSectorMagic.h"

#include <algorithm>

TSectorMagic SectorMagic(int32_t AOffset, std::string_view AText, int32_t ABase, bool ABaseModSector) {
  TSectorMagic m;
  m.Base = ABase;
  m.BaseModSector = ABaseModSector;
  m.Offset = AOffset;
  m.Length = static_cast<uint8_t>(std::min<size_t>(AText.size(), m.Bytes.size()));
  std::copy_n(AText.begin(), m.Length, m.Bytes.begin());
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
    TEntry e{m.At(ABytesPerSector), 0, 0, bit, m.Length};
    for (int k = m.Length - 1; k >= 0; --k) e.Value = e.Value << 8 | m.Bytes[static_cast<size_t>(k)];
    e.Mask = m.Length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * m.Length)) - 1;
    FEntries.push_back(e);
  }
}

bool AnySectorMagic(const std::vector<TSectorMagic>& AMagics, TBytesView buf, int64_t o, int32_t ABytesPerSector) {
  if (AMagics.empty()) return true;
  for (const TSectorMagic& m : AMagics) {
    const int64_t at = o + m.At(ABytesPerSector);
    if (!buf.Contains(at, m.Length)) continue;
    // A few bytes: compared in place, a library call costs more.
    int k = 0;
    while (k < m.Length && buf.Data[at + k] == m.Bytes[static_cast<size_t>(k)]) ++k;
    if (k == m.Length) return true;
  }
  return false;
}
