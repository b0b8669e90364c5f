#include "filesystems/windows/ntfs/mft_record.h"

#include <algorithm>
#include <cstring>

namespace ntfs {

bool IsMFT(TBytesView buf, int64_t offset) {
  if (!buf.Contains(offset, 4)) return false;
  const uint8_t* p = buf.Data + offset;
  return std::memcmp(p, "FILE", 4) == 0 || std::memcmp(p, "BAAD", 4) == 0;
}

bool IsIndexRecord(TBytesView buf, int64_t offset) {
  return buf.Contains(offset, 4) && std::memcmp(buf.Data + offset, "INDX", 4) == 0;
}

bool ApplyFixups(std::vector<uint8_t>& buf, int64_t offset, int64_t recordSize, TTornStrides* torn) {
  TTornStrides none;
  TTornStrides& t = torn ? *torn : none;
  t.reset();
  TBytesView v(buf);
  // An array that cannot be read or does not fit leaves no stride checked.
  auto unusable = [&] {
    t.set();
    return false;
  };
  if (offset < 0 || !v.Contains(offset, 8)) return unusable();
  const int64_t usa = v.LE16(offset + REC_USA_OFFSET);
  const int64_t count = v.LE16(offset + REC_USA_COUNT);
  if (count < 2) return unusable();
  // The array must lie inside the record, and the strides it protects too.
  if (usa < 8 || usa + 2 * count > recordSize || (count - 1) * FIXUP_STRIDE > recordSize)
    return unusable();
  if (!v.Contains(offset + usa, 2 * count)) return unusable();
  const uint16_t seq = v.LE16(offset + usa);
  bool ok = true;
  for (int64_t i = 1; i < count; ++i) {
    const int64_t p = offset + FIXUP_STRIDE * i;
    if (!v.Contains(p - 2, 2)) {
      // The rest of the record was not read.
      for (int64_t k = i - 1; k < static_cast<int64_t>(t.size()); ++k) t.set(static_cast<size_t>(k));
      ok = false;
      break;
    }
    if (v.LE16(p - 2) != seq) {
      t.set(static_cast<size_t>(i - 1));
      ok = false;
      continue;
    }
    buf[static_cast<size_t>(p - 2)] = buf[static_cast<size_t>(offset + usa + 2 * i)];
    buf[static_cast<size_t>(p - 1)] = buf[static_cast<size_t>(offset + usa + 2 * i + 1)];
  }
  // The first stride holds the header and the array itself: when it fails,
  // nothing of the record is its own.
  if (t.test(0)) t.set();
  return ok;
}

std::u16string TAttr::Name() const {
  const int64_t n = View.U8(ATTR_NAME_LENGTH);
  const int64_t off = View.LE16(ATTR_NAME_OFFSET);
  std::u16string out;
  if (n <= 0 || off <= 0 || !View.Contains(off, 2 * n)) return out;
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(View.LE16(off + 2 * i)));
  return out;
}

std::string TAttr::NameUtf8() const {
  const std::u16string n = Name();
  return Utf16ToUtf8(reinterpret_cast<const uint16_t*>(n.data()), n.size());
}

TBytesView TAttr::Value() const {
  if (NonResident) return {};
  return View.Sub(View.LE16(ATTR_VALUE_OFFSET), View.LE32(ATTR_VALUE_LENGTH));
}

bool TAttr::IsMainData() const {
  if (Type != AT_DATA) return false;
  const std::u16string n = Name();
  if (n.empty()) return true;
  return TrimBlanks(NameUtf8()) == "$DATA";
}

std::vector<std::pair<int64_t, int64_t>> TAttr::TornValueRanges() const {
  std::vector<std::pair<int64_t, int64_t>> out;
  if (!Torn || NonResident) return out;
  const TBytesView v = Value();
  if (v.Size == 0) return out;
  // The value's place in the record.
  const int64_t first = Offset - RecordOffset + View.LE16(ATTR_VALUE_OFFSET);
  const int64_t end = first + static_cast<int64_t>(v.Size);
  for (int64_t k = first / FIXUP_STRIDE; k * FIXUP_STRIDE < end && k < static_cast<int64_t>(Torn->size()); ++k) {
    if (!Torn->test(static_cast<size_t>(k))) continue;
    const int64_t from = std::max(first, k * FIXUP_STRIDE) - first;
    const int64_t to = std::min(end, (k + 1) * FIXUP_STRIDE) - first;
    if (!out.empty() && out.back().second == from) out.back().second = to;
    else out.emplace_back(from, to);
  }
  return out;
}

namespace {
// True when record bytes [from, to) lie wholly in strides that are not torn.
bool Clean(const TTornStrides* torn, int64_t from, int64_t to) {
  if (!torn || torn->none()) return true;
  for (int64_t k = from / FIXUP_STRIDE; k * FIXUP_STRIDE < to; ++k)
    if (k >= static_cast<int64_t>(torn->size()) || torn->test(static_cast<size_t>(k))) return false;
  return true;
}
}  // namespace

void ForEachAttribute(TBytesView buf, int64_t recOffset, int64_t recordSize,
                      const std::function<bool(const TAttr&)>& visit, const TTornStrides* torn) {
  if (recOffset < 0 || !buf.Contains(recOffset, 24)) return;
  if (torn && torn->test(0)) return;
  const int64_t recEnd = std::min<int64_t>(recOffset + recordSize, static_cast<int64_t>(buf.Size));
  int64_t pos = recOffset + buf.LE16(recOffset + REC_FIRST_ATTR);
  for (int n = 0; n < MAX_ATTRIBUTES; ++n) {
    if (pos + 8 > recEnd) return;
    const int64_t rel = pos - recOffset;
    // The type and length of a header in a torn stride are another write's.
    if (!Clean(torn, rel, rel + 8)) return;
    TAttr a;
    a.Offset = pos;
    a.RecordOffset = recOffset;
    a.Type = buf.LE32(pos + ATTR_TYPE);
    if (a.Type == AT_END) return;
    a.Length = buf.LE32(pos + ATTR_LENGTH);
    if (a.Length < ATTR_MIN_LENGTH || pos + a.Length > recEnd) return;
    a.View = buf.Sub(pos, a.Length);
    a.NonResident = a.View.U8(ATTR_NONRESIDENT) != 0;
    if (a.NonResident && a.Length < ATTR_NONRESIDENT_MIN_LENGTH) return;
    a.Flags = a.View.LE16(ATTR_FLAGS);
    if (!Clean(torn, rel, rel + a.Length)) {
      // Only a resident data stream keeps its own bytes beside the torn
      // ones: names, run lists and indexes are not taken in part.
      const int64_t head = std::max<int64_t>(ATTR_MIN_LENGTH, a.View.LE16(ATTR_VALUE_OFFSET));
      if (a.Type == AT_DATA && !a.NonResident && head <= a.Length && Clean(torn, rel, rel + head)) {
        a.Torn = torn;
        if (!visit(a)) return;
      }
      pos += a.Length;
      continue;
    }
    if (!visit(a)) return;
    pos += a.Length;
  }
}

void TRecordWalk::Add(int64_t number) {
  if (std::find(Analysed.begin(), Analysed.end(), number) != Analysed.end()) return;
  if (std::find(ToAnalyse.begin(), ToAnalyse.end(), number) != ToAnalyse.end()) return;
  // Each number is walked once, so the lists stay within the pass bound.
  if (ToAnalyse.size() + Analysed.size() > static_cast<size_t>(MAX_RECORD_PASSES) * 2) return;
  ToAnalyse.push_back(number);
}

void TRecordWalk::Next() {
  if (ToAnalyse.empty()) return;
  const int64_t n = ToAnalyse.front();
  ToAnalyse.erase(ToAnalyse.begin());
  if (std::find(Analysed.begin(), Analysed.end(), n) == Analysed.end()) Analysed.push_back(n);
}

// Attribute-list entry: length at 4, the holding record's reference at 16.
constexpr int64_t ALE_LENGTH = 4;
constexpr int64_t ALE_REFERENCE = 16;
constexpr int64_t ALE_MIN_LENGTH = 26;

void AnalyseResidentAttributeList(TBytesView value, TRecordWalk& walk) {
  int64_t pos = 0;
  for (int n = 0; n < MAX_LIST_ENTRIES && value.Contains(pos, ALE_MIN_LENGTH); ++n) {
    const int64_t len = value.LE16(pos + ALE_LENGTH);
    if (len < ALE_MIN_LENGTH) return;
    walk.Add(RefNumber(BytesToInt(value, boLittleEndian, pos + ALE_REFERENCE, 6)));
    pos += len;
  }
}

void AnalyseAttributeListBlock(TBytesView block, int64_t remaining, TRecordWalk& walk,
                               const std::function<bool(int64_t)>& canLocate) {
  int64_t pos = 0;
  for (int n = 0; n < MAX_LIST_ENTRIES; ++n) {
    if (pos >= remaining || !block.Contains(pos, ALE_MIN_LENGTH)) return;
    const int64_t len = block.LE16(pos + ALE_LENGTH);
    if (len < ALE_MIN_LENGTH) return;
    const int64_t number = RefNumber(BytesToInt(block, boLittleEndian, pos + ALE_REFERENCE, 6));
    if (canLocate(number)) walk.Add(number);
    pos += len;
  }
}

}  // namespace ntfs
