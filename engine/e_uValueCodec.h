#pragma once
// The value kinds of the analysis file and the two ends that move them: a
// writer that gathers bytes and hands them on in pieces of just over 1 MiB,
// and a reader that delivers them from a window of at least 1 MiB. The file
// is a bare sequence of little-endian values without offsets, so the reader
// trusts nothing: every count is checked against the bytes still left before
// anything is allocated, and the first read past the end fails the reader
// for good (every later value reads as zero or empty).
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace analysis {

inline constexpr uint8_t kSignature[7] = {0xFA, 0xFB, 0xFC, 0x00, 0xFD, 0xFE, 0xFF};
inline constexpr uint8_t kVersion = 7;
inline constexpr size_t kHeaderBytes = 32;
inline constexpr size_t kReservedBytes = 23;
// The first reserved byte names what the file holds beyond the entries of
// files written before it had a use: files that wrote it as zero load as
// they always did. A bit this program does not know makes it another
// program's file.
inline constexpr uint8_t kHoldsDataGone = 0x01;  // each file entry ends in its TDataGone
// Each drive entry ends in its Drive and DriveLetter again as texts of a
// 2-byte length: an image path longer than the 127 characters its own field
// holds is kept whole. Written only when a path needs it, so that files of
// short paths stay readable by builds that do not know the bit.
inline constexpr uint8_t kHoldsWholeDrivePaths = 0x02;
// Each drive entry ends in two 4-byte drive numbers: the volume whose older
// format the drive holds as a FAT drive, then as an exFAT drive (-1: none;
// -2: a volume that was not in the writer's list). Written only when a drive
// holds an older format, so such a drive never loads without the check that
// keeps the volume's current clusters out of its files.
inline constexpr uint8_t kHoldsOlderGeometry = 0x04;
// Each drive entry ends in one byte of what its reader read from a start
// nothing on the disk confirms: bit 0, an APFS container placed from its
// leaves alone; bit 1, a HikvisionFS volume placed from its index alone
// (the files of either are never called whole); the other bits are zero. Written only when a drive has one, so such a drive never loads in
// a build that would call its files whole.
inline constexpr uint8_t kHoldsGuessedStarts = 0x08;
inline constexpr uint8_t kGuessedAPFSStart = 0x01;
inline constexpr uint8_t kGuessedHikvisionStart = 0x02;
inline constexpr uint8_t kKnownExtensions =
    kHoldsDataGone | kHoldsWholeDrivePaths | kHoldsOlderGeometry | kHoldsGuessedStarts;
inline constexpr uint8_t kSectionMarker[4] = {0xFB, 0xFC, 0x00, 0xFD};
inline constexpr uint8_t kEndMarker[3] = {0xFA, 0xFB, 0xFC};
// Day number of 30 December 1899 (date-time 0), counting 1 January 0001 as 1.
inline constexpr int32_t kDayOfZero = 693594;
inline constexpr int64_t kMsPerDay = 86400000;
// The writer hands its gathered bytes on once it holds more than this.
inline constexpr size_t kFlushAbove = 1048576;
// The reader's window is never smaller than this.
inline constexpr size_t kWindowBytes = 1048576;
// A thumbnail image travels behind a 2-byte length.
inline constexpr size_t kMaxImageBytes = 0xFFFF;

using TUuid = std::array<uint8_t, 16>;

// Pumps the interface's messages and answers false once the user cancelled.
using TContinue = std::function<bool()>;

// A date-time value as its stored day number and milliseconds, and back. A
// value whose day number would not fit is stored as 0; a stored pair out of
// range reads as 0.
void DateTimeToStored(double value, int32_t& day, int32_t& ms);
double StoredToDateTime(int32_t day, int32_t ms);

// The UTF-16 form of a text cut to at most maxBytes bytes, never between the
// two halves of a surrogate pair.
std::u16string FitText(const std::string& utf8, size_t maxBytes);

class TValueWriter {
 public:
  // sink receives the gathered bytes and answers false on a short write;
  // without one every byte stays in Held().
  using TSink = std::function<bool(const uint8_t* data, size_t size)>;
  explicit TValueWriter(TSink sink = nullptr) : sink_(std::move(sink)) {}

  bool Bytes(const void* data, size_t size);
  // The low `width` bytes of v; widths above 8 are written as that many zeros
  // after the 8 bytes of v (the header's reserved run is one such value).
  bool Int(int64_t v, size_t width);
  bool Bool(bool v) { return Int(v ? 1 : 0, 1); }
  // lengthWidth 1 or 2: the text's byte length, then its UTF-16LE units;
  // a text too long for its length field is shortened.
  bool Text(const std::string& utf8, size_t lengthWidth);
  bool DateTime(double v);
  bool Uuid(const TUuid& v) { return Bytes(v.data(), v.size()); }
  // A count of an array, refused when it does not fit a signed 32-bit value.
  bool Count(size_t n);
  // Hands what is held to the sink.
  bool Flush();
  // The cancel check between elements; true without one.
  bool Going() { return !Continue || Continue(); }

  bool Ok() const { return ok_; }
  const std::vector<uint8_t>& Held() const { return buf_; }
  int64_t Written() const { return written_; }
  TContinue Continue;

 private:
  TSink sink_;
  std::vector<uint8_t> buf_;
  int64_t written_ = 0;
  bool ok_ = true;
};

class TValueReader {
 public:
  // Over bytes in memory (not copied: they must outlive the reader).
  TValueReader(const uint8_t* data, size_t size) : mem_(data), size_(static_cast<int64_t>(size)) {}
  // Over an open file descriptor of the given size; read through a window.
  TValueReader(int fd, int64_t size) : fd_(fd), size_(size < 0 ? 0 : size) {}

  bool Bytes(void* out, size_t n);
  bool Skip(size_t n);
  // 1- and 2-byte values unsigned, 4-byte signed 32-bit, 8-byte signed 64-bit;
  // a width above 8 reads that many bytes and keeps the first 8. 0 on failure.
  int64_t Int(size_t width);
  bool Bool() { return Int(1) != 0; }
  std::string Text(size_t lengthWidth);
  double DateTime();
  TUuid Uuid();
  // An enumeration ordinal; one beyond `last` fails the reader.
  uint8_t Enum(uint8_t last);
  // An array count: negative, or more elements of at least minElementBytes
  // each than the bytes left could hold, fails the reader.
  bool Count(size_t minElementBytes, size_t& n);
  bool Expect(const uint8_t* bytes, size_t n);

  int64_t Left() const { return size_ - pos_; }
  int64_t Position() const { return pos_; }
  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }
  bool Going() { return ok_ && (!Continue || Continue()); }
  TContinue Continue;

 private:
  bool Fill(size_t n);
  const uint8_t* mem_ = nullptr;
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  std::vector<uint8_t> window_;
  int64_t windowStart_ = 0;
  bool ok_ = true;
};

// An array: its count, then each element by `each`, checking for a cancel
// after every element.
template <typename T, typename F>
bool WriteArray(TValueWriter& w, const T& items, F each) {
  if (!w.Count(items.size())) return false;
  for (const auto& e : items) {
    if (!each(e)) return false;
    if (!w.Going()) return false;
  }
  return w.Ok();
}

// Sizes the array from the stored count (zeroed elements) only once the
// count is known to fit in the bytes left, then reads each element.
template <typename T, typename F>
bool ReadArray(TValueReader& r, std::vector<T>& items, size_t minElementBytes, F each) {
  size_t n = 0;
  if (!r.Count(minElementBytes, n)) return false;
  try {
    items.clear();
    items.resize(n);
  } catch (const std::exception&) {
    // The count is bounded by the bytes left; one the memory still cannot
    // hold is a damaged file like any other.
    r.Fail();
    return false;
  }
  for (auto& e : items) {
    if (!each(e)) return false;
    if (!r.Going()) return false;
  }
  return r.Ok();
}

template <typename T>
bool WriteIntArray(TValueWriter& w, const std::vector<T>& items, size_t width) {
  return WriteArray(w, items, [&](const T& v) { return w.Int(static_cast<int64_t>(v), width); });
}
template <typename T>
bool ReadIntArray(TValueReader& r, std::vector<T>& items, size_t width) {
  return ReadArray(r, items, width, [&](T& v) {
    v = static_cast<T>(r.Int(width));
    return r.Ok();
  });
}

}  // namespace analysis
