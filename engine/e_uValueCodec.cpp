/*
 * Turns numbers, texts and dates into a little-endian byte stream and back. The writer gathers
 * bytes in a buffer and passes them to its sink in batches; the reader takes them from memory or
 * through a sliding window over a file descriptor. Both funnel their values through Bytes, and a
 * failure there clears ok_, after which calls write nothing or yield zeros, so a caller may run a
 * series of calls and test once. The two sides must use the same widths in the same order, as the
 * stream carries no field tags.
 */
#include "engine/e_uValueCodec.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/uFunctions.h"

namespace analysis {

void DateTimeToStored(double value, int32_t& day, int32_t& ms) {
  day = kDayOfZero;
  // Day zero at midnight is what stays for a value refused below, the same pair that 0 gives.
  ms = 0;
  // Beyond about 5.8 million years either way the day number leaves 32 bits;
  // such a value (or NaN) is no date a file system could have given.
  if (!std::isfinite(value) || std::fabs(value) > 2.0e9) return;
  // The range test above also keeps this product, at most about 1.7e17, inside 64 bits.
  const int64_t m = std::llround(value * static_cast<double>(kMsPerDay));
  const int64_t days = kDayOfZero + m / kMsPerDay;
  if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max()) return;
  day = static_cast<int32_t>(days);
  // The day carries the sign and the milliseconds count away from zero: -1.25 gives one day before
  // day zero and 21,600,000 ms, which StoredToDateTime turns back into -1 - 0.25.
  ms = static_cast<int32_t>(std::llabs(m % kMsPerDay));
}

double StoredToDateTime(int32_t day, int32_t ms) {
  if (day < 1 || ms < 0 || ms >= kMsPerDay) return 0;
  const int64_t offset = static_cast<int64_t>(day) - kDayOfZero;
  const double fraction = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  return static_cast<double>(offset) + (offset < 0 ? -fraction : fraction);
}

// Cuts by whole UTF-16 units, so an odd limit rounds down: 255 bytes hold 127 units.
std::u16string FitText(const std::string& utf8, size_t maxBytes) {
  std::u16string units = Utf8ToUtf16(utf8);
  const size_t maxUnits = maxBytes / 2;
  if (units.size() > maxUnits) {
    size_t keep = maxUnits;
    // The last unit kept must not be the first half of a pair.
    if (keep > 0 && units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
    units.resize(keep);
  }
  return units;
}

// ---------------------------------------------------------------- writer

bool TValueWriter::Bytes(const void* data, size_t size) {
  if (!ok_) return false;
  // Memory that runs out here ends the save at its edge, with the reason.
  const auto* p = static_cast<const uint8_t*>(data);
  buf_.insert(buf_.end(), p, p + size);
  written_ += static_cast<int64_t>(size);
  // Without a sink the buffer simply grows and holds the whole result. With one, the tail below
  // the threshold stays here until the caller calls Flush.
  if (sink_ && buf_.size() > kFlushAbove) return Flush();
  return true;
}

// Lowest byte first: 0x1234 in width 2 is written as 34 12. Past eight bytes the field is filled
// with zeros even for a negative value, which the reader's Int skips.
bool TValueWriter::Int(int64_t v, size_t width) {
  uint8_t b[8] = {};
  const auto u = static_cast<uint64_t>(v);
  const size_t n = width < 8 ? width : 8;
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  if (!Bytes(b, n)) return false;
  static const uint8_t zeros[32] = {};
  for (size_t left = width > 8 ? width - 8 : 0; left > 0;) {
    const size_t k = left < sizeof zeros ? left : sizeof zeros;
    if (!Bytes(zeros, k)) return false;
    left -= k;
  }
  return true;
}

bool TValueWriter::Text(const std::string& utf8, size_t lengthWidth) {
  const size_t maxBytes = lengthWidth == 1 ? 0xFF : 0xFFFF;
  const std::u16string units = FitText(utf8, maxBytes);
  // The prefix counts bytes, not characters, and is taken after the cut so it matches what
  // follows: "abc" is 6, then 61 00 62 00 63 00.
  if (!Int(static_cast<int64_t>(units.size() * 2), lengthWidth)) return false;
  std::vector<uint8_t> bytes(units.size() * 2);
  for (size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(units[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  return Bytes(bytes.data(), bytes.size());
}

bool TValueWriter::DateTime(double v) {
  int32_t day = 0, ms = 0;
  DateTimeToStored(v, day, ms);
  return Int(day, 4) && Int(ms, 4);
}

bool TValueWriter::Count(size_t n) {
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    // The reader takes counts as signed 32-bit, so a larger one ends the whole save rather than
    // being stored wrapped.
    ok_ = false;
    return false;
  }
  return Int(static_cast<int64_t>(n), 4);
}

bool TValueWriter::Flush() {
  if (!ok_) return false;
  if (!sink_ || buf_.empty()) return true;
  if (!sink_(buf_.data(), buf_.size())) {
    ok_ = false;
    return false;
  }
  buf_.clear();
  return true;
}

// ---------------------------------------------------------------- reader

bool TValueReader::Fill(size_t n) {
  // Makes the n bytes at pos_ available; Bytes has already checked that they lie before the end.
  if (mem_) return true;
  const int64_t end = windowStart_ + static_cast<int64_t>(window_.size());
  if (pos_ >= windowStart_ && pos_ + static_cast<int64_t>(n) <= end) return true;
  // Move the window to the next byte; it never reaches past the file's end.
  const int64_t want = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(n), kWindowBytes), size_ - pos_);
  try {
    window_.resize(static_cast<size_t>(want));
  } catch (const std::exception&) {
    // A window the memory cannot hold reads as a file that ends here.
    return false;
  }
  // Set only once the resize has succeeded, so a failed one leaves the old window matching its
  // start.
  windowStart_ = pos_;
  size_t got = 0;
  while (got < window_.size()) {
    const ssize_t k = ::pread(fd_, window_.data() + got, window_.size() - got, windowStart_ + static_cast<int64_t>(got));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  if (got < window_.size()) {
    // Shrunk to what arrived, so that later range tests don't count unread bytes as present. A
    // short read still succeeds if it covers the n bytes asked for.
    window_.resize(got);
    return got >= n;
  }
  return true;
}

bool TValueReader::Bytes(void* out, size_t n) {
  if (!ok_) {
    if (n) std::memset(out, 0, n);
    return false;
  }
  if (n == 0) return true;
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(Left()) || !Fill(n)) {
    // The output is cleared on failure, so callers never see uninitialised bytes.
    std::memset(out, 0, n);
    ok_ = false;
    return false;
  }
  const uint8_t* src = mem_ ? mem_ + pos_ : window_.data() + (pos_ - windowStart_);
  std::memcpy(out, src, n);
  pos_ += static_cast<int64_t>(n);
  return true;
}

bool TValueReader::Skip(size_t n) {
  if (!ok_) return false;
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(Left())) {
    ok_ = false;
    return false;
  }
  // Nothing is loaded here; the next Fill moves the window if the new position lies outside it.
  pos_ += static_cast<int64_t>(n);
  return true;
}

int64_t TValueReader::Int(size_t width) {
  uint8_t b[8] = {};
  const size_t n = width < 8 ? width : 8;
  if (!Bytes(b, n)) return 0;
  if (width > 8 && !Skip(width - 8)) return 0;
  uint64_t u = 0;
  for (size_t i = 0; i < n; ++i) u |= static_cast<uint64_t>(b[i]) << (8 * i);
  // Width 4 is sign-extended, narrower ones are not: FF FF reads as 65535, FF FF FF FF as -1.
  switch (width) {
    case 1:
    case 2: return static_cast<int64_t>(u);
    case 4: return static_cast<int32_t>(static_cast<uint32_t>(u));
    default: return static_cast<int64_t>(u);
  }
}

std::string TValueReader::Text(size_t lengthWidth) {
  const auto len = static_cast<size_t>(Int(lengthWidth));
  if (!ok_ || len == 0) return {};
  // Tested before the buffer is allocated, so a damaged length cannot ask for more memory than the
  // input has bytes left.
  if (static_cast<uint64_t>(len) > static_cast<uint64_t>(Left())) {
    ok_ = false;
    return {};
  }
  std::vector<uint8_t> bytes(len);
  if (!Bytes(bytes.data(), len)) return {};
  // An odd last byte is read and dropped.
  std::vector<uint16_t> units(len / 2);
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return Utf16ToUtf8(units.data(), units.size());
}

double TValueReader::DateTime() {
  const auto day = static_cast<int32_t>(Int(4));
  const auto ms = static_cast<int32_t>(Int(4));
  return ok_ ? StoredToDateTime(day, ms) : 0;
}

TUuid TValueReader::Uuid() {
  TUuid u{};
  Bytes(u.data(), u.size());
  return u;
}

// Takes the highest valid ordinal: with last = 5, a stored 6 fails the whole read instead of
// becoming a value outside the enumeration.
uint8_t TValueReader::Enum(uint8_t last) {
  const auto v = static_cast<uint8_t>(Int(1));
  if (v > last) {
    ok_ = false;
    return 0;
  }
  return v;
}

bool TValueReader::Count(size_t minElementBytes, size_t& n) {
  n = 0;
  const int64_t c = Int(4);
  if (!ok_) return false;
  if (c < 0) {
    ok_ = false;
    return false;
  }
  // Each element takes at least minElementBytes, so 1000 elements of 8 bytes need 8000 bytes left.
  // This bounds what a caller reserves for n, which stays 0 on failure.
  const uint64_t need = static_cast<uint64_t>(c) * (minElementBytes ? minElementBytes : 1);
  if (need > static_cast<uint64_t>(Left())) {
    ok_ = false;
    return false;
  }
  n = static_cast<size_t>(c);
  return true;
}

// A mismatch returns false but leaves ok_ set and the bytes consumed, so the caller must test this
// result itself. Patterns over 16 bytes are refused unread.
bool TValueReader::Expect(const uint8_t* bytes, size_t n) {
  uint8_t got[16] = {};
  if (n > sizeof got || !Bytes(got, n)) return false;
  return std::memcmp(got, bytes, n) == 0;
}

}  // namespace analysis
