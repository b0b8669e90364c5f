#pragma once
// Helper routines every engine service and reader calls: integer readers over
// bounds-checked byte views, bit helpers, capped array allocation, the
// throttled message pump and the analysed-block runs.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

// A read-only view of bytes read from a disk. Every read through it is
// checked: a field that does not lie wholly inside the view reads as 0.
struct TBytesView {
  const uint8_t* Data = nullptr;
  size_t Size = 0;

  TBytesView() = default;
  TBytesView(const uint8_t* d, size_t n) : Data(d), Size(n) {}
  TBytesView(const std::vector<uint8_t>& v) : Data(v.data()), Size(v.size()) {}
  TBytesView(std::span<const uint8_t> s) : Data(s.data()), Size(s.size()) {}

  bool Contains(int64_t offset, int64_t count) const {
    return offset >= 0 && count >= 0 && static_cast<uint64_t>(offset) <= Size &&
           static_cast<uint64_t>(count) <= Size - static_cast<uint64_t>(offset);
  }
  // A sub-view; empty when the range does not lie inside this view.
  TBytesView Sub(int64_t offset, int64_t count) const {
    if (!Contains(offset, count)) return {};
    return {Data + offset, static_cast<size_t>(count)};
  }
  uint8_t U8(int64_t off) const { return Contains(off, 1) ? Data[off] : 0; }
  // Fixed-width readers, inline: the carving and partition scans call them
  // for every sector of a disk, where a call per field cost more than the
  // field.
  uint16_t LE16(int64_t off) const { return Fixed<uint16_t, false>(off); }
  uint32_t LE32(int64_t off) const { return Fixed<uint32_t, false>(off); }
  uint64_t LE64(int64_t off) const { return Fixed<uint64_t, false>(off); }
  uint16_t BE16(int64_t off) const { return Fixed<uint16_t, true>(off); }
  uint32_t BE32(int64_t off) const { return Fixed<uint32_t, true>(off); }
  uint64_t BE64(int64_t off) const { return Fixed<uint64_t, true>(off); }

 private:
  template <class U, bool BigEndian>
  U Fixed(int64_t off) const {
    if (!Contains(off, static_cast<int64_t>(sizeof(U)))) return 0;
    U v;
    std::memcpy(&v, Data + off, sizeof(U));
    if constexpr ((std::endian::native == std::endian::big) != BigEndian) {
      if constexpr (sizeof(U) == 2) v = static_cast<U>(__builtin_bswap16(v));
      else if constexpr (sizeof(U) == 4) v = __builtin_bswap32(v);
      else v = __builtin_bswap64(v);
    }
    return v;
  }
};

// The count bytes at offset as one unsigned integer; 0 unless offset >= 0,
// 1 <= count <= 8 and the range lies inside the buffer.
uint64_t BytesToInt(TBytesView buffer, TByteOrder order, int64_t offset, int64_t count);
// Little-endian, sign-extended from the top bit of the last byte read; fields
// shorter than 4 bytes keep the upper 32 bits clear.
int64_t BytesToSignedInt(TBytesView buffer, int64_t offset, int64_t count);

uint16_t MakeWord(uint8_t low, uint8_t high);
uint32_t MakeDWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
uint16_t GetFAT12Value(uint8_t first, uint8_t second, bool evenCluster);

uint32_t SetBit(uint32_t value, uint8_t bit, bool set);
bool IsBitSet(uint32_t value, uint8_t bit);
bool IsPowerOfTwo(int64_t value);
// a x b for values read from disk: saturates at the int64 limits instead of
// overflowing.
int64_t MulClamp(int64_t a, int64_t b);
// The one rule for a size read from disk (a volume's, a disk's, a file's):
// AUnits of AUnitBytes each reaching 2^63 bytes (8 EiB) is no real size but
// damage, and no byte count here holds it. Such a claim is refused, told in
// the words HugeSizeWhy gives, never clamped into a size that is read.
bool IsHugeSizeClaim(uint64_t AUnits, uint64_t AUnitBytes = 1);
// "AWhose claims a size of 8 EiB or more" ("its superblock", "its entry").
std::string HugeSizeWhy(const std::string& AWhose);
int32_t PowerOfTwo(int32_t exponent);
int32_t PowerOfFour(int32_t exponent);

// Largest element count the array helpers accept.
constexpr int64_t MAX_ARRAY_LENGTH = 0x40000000;

// Sets the length of an array; refuses lengths below 0 or above
// MAX_ARRAY_LENGTH and allocation failures, leaving the array unchanged.
template <typename T>
bool SetArrayLength(std::vector<T>& array, int64_t length) {
  if (length < 0 || length > MAX_ARRAY_LENGTH) return false;
  try {
    array.resize(static_cast<size_t>(length));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
// a / b rounded up, for counts of whole blocks, sectors or clusters; 0 for a
// divisor that is not positive.
inline int64_t CeilDiv(int64_t a, int64_t b) { return b <= 0 ? 0 : a / b + (a % b != 0 ? 1 : 0); }
inline bool SetByteArrayLength(std::vector<uint8_t>& a, int64_t n) { return SetArrayLength(a, n); }
inline bool SetCardinalArrayLength(std::vector<uint32_t>& a, int64_t n) { return SetArrayLength(a, n); }
inline bool SetInt64ArrayLength(std::vector<int64_t>& a, int64_t n) { return SetArrayLength(a, n); }

bool IsStringInArray(const std::string& text, const std::vector<std::string>& array,
                     bool caseSensitive);
bool IsIntegerInArray(int32_t value, const std::vector<int32_t>& array);
void DeleteIntegerFromArray(int32_t value, std::vector<int32_t>& array);

bool HexToInt64(const std::string& text, int64_t& value);

// Encodings of names stored on disk.
enum class TTextEncoding { Latin1, Utf8, Utf16LE, Utf16BE, Ascii };
// A name or label stored on disk: decoded, cut at the first NUL and trimmed
// of blanks and control characters.
std::string BytesToString(TTextEncoding encoding, TBytesView buffer, int32_t start, int32_t length);
// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
// Appends a code point as UTF-8, as it is (the caller keeps it valid).
void AppendCodePointUtf8(std::string& out, uint32_t cp);
// The length of the well-formed UTF-8 sequence text[at] starts (no overlong
// form, no surrogate, nothing past U+10FFFF); 0 when none starts there.
size_t Utf8SequenceLength(const std::string& text, size_t at);
std::string Utf16ToUtf8(const uint16_t* units, size_t count);
std::string Utf16LEBytesToUtf8(TBytesView bytes);
std::u16string Utf8ToUtf16(const std::string& text);
// Upper case of ASCII letters only (names compared without regard to case).
std::string UpperAscii(std::string text);
std::string TrimBlanks(const std::string& text);

TDateTime UTCToLocal(TDateTime utc);
// Unix seconds to TDateTime (UTC) and back.
TDateTime UnixToDateTime(int64_t seconds, int64_t nanoseconds = 0);
int64_t DateTimeToUnix(TDateTime value);
// Windows FILETIME (100 ns since 1601, UTC) to TDateTime in UTC; 0 stays 0.
TDateTime FileTimeToDateTime(uint64_t fileTime);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms = 0);

// The message pump. The interface installs the routine that processes its
// pending events; the engine never links the interface toolkit.
void SetProcessMessagesHook(std::function<void()> hook);
// Pumps at most once every 50 ms unless forced; never while the switch is off.
void ApplicationProcessMessages(bool force = false);
void SetPumpSwitch(bool on);
bool GetPumpSwitch();
// The pump's clock, replaceable in tests (milliseconds, monotonic).
void SetPumpClock(std::function<int64_t()> clock);

bool IsAnalysedBlock(TAnalysedBlocks& runs, bool add, int64_t block);
bool IsFullAnalyse();
bool IsAdministrator();

// The reason a thrown standard exception carries, as a note or a message
// tells it: the text of a std::bad_alloc names no cause a user would know.
inline std::string WhyStopped(const std::exception& e) {
  return dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
}
