#include "engine/uFunctions.h"

#include "engine/e_uLanguage.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>


uint64_t BytesToInt(TBytesView buffer, TByteOrder order, int64_t offset, int64_t count) {
  if (offset < 0 || count <= 0 || count > 8 || !buffer.Contains(offset, count)) return 0;
  uint64_t v = 0;
  const uint8_t* p = buffer.Data + offset;
  if (order == boLittleEndian) {
    for (int64_t i = count - 1; i >= 0; --i) v = (v << 8) | p[i];
  } else {
    for (int64_t i = 0; i < count; ++i) v = (v << 8) | p[i];
  }
  return v;
}

int64_t BytesToSignedInt(TBytesView buffer, int64_t offset, int64_t count) {
  if (offset < 0 || count <= 0 || count > 8 || !buffer.Contains(offset, count)) return 0;
  uint64_t v = BytesToInt(buffer, boLittleEndian, offset, count);
  if (buffer.Data[offset + count - 1] & 0x80) {
    for (int64_t i = count; i < 8; ++i) v |= uint64_t{0xFF} << (8 * i);
  }
  // Short fields are sign-extended to 32 bits only, as a 32-bit caller sees them.
  if (count < 4) v &= 0xFFFFFFFFull;
  return static_cast<int64_t>(v);
}

uint16_t MakeWord(uint8_t low, uint8_t high) { return static_cast<uint16_t>((high << 8) | low); }
uint32_t MakeDWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t{b0} | (uint32_t{b1} << 8) | (uint32_t{b2} << 16) | (uint32_t{b3} << 24);
}
uint16_t GetFAT12Value(uint8_t first, uint8_t second, bool evenCluster) {
  if (evenCluster) return static_cast<uint16_t>(((second << 8) | first) & 0xFFF);
  return static_cast<uint16_t>(((second << 4) | (first >> 4)) & 0xFFF);
}

uint32_t SetBit(uint32_t value, uint8_t bit, bool set) {
  const uint32_t mask = 1u << (bit % 32);
  return set ? (value | mask) : (value & ~mask);
}
bool IsBitSet(uint32_t value, uint8_t bit) { return (value >> (bit % 32)) & 1u; }
bool IsPowerOfTwo(int64_t value) {
  return (static_cast<uint64_t>(value) & (static_cast<uint64_t>(value) - 1)) == 0;
}
int64_t MulClamp(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}
bool IsHugeSizeClaim(uint64_t AUnits, uint64_t AUnitBytes) {
  return AUnitBytes > 0 && AUnits > static_cast<uint64_t>(INT64_MAX) / AUnitBytes;
}
std::string HugeSizeWhy(const std::string& AWhose) { return AWhose + " claims a size of 8 EiB or more"; }
int32_t PowerOfTwo(int32_t exponent) {
  if (exponent < 0 || exponent > 30) return exponent < 0 ? static_cast<int32_t>(std::lround(std::exp2(exponent))) : 0;
  return int32_t{1} << exponent;
}
int32_t PowerOfFour(int32_t exponent) {
  if (exponent < 0 || exponent > 15) return exponent < 0 ? static_cast<int32_t>(std::lround(std::pow(4.0, exponent))) : 0;
  return int32_t{1} << (2 * exponent);
}

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool IsStringInArray(const std::string& text, const std::vector<std::string>& array,
                     bool caseSensitive) {
  const std::string key = caseSensitive ? text : UpperAscii(text);
  for (const auto& s : array)
    if ((caseSensitive ? s : UpperAscii(s)) == key) return true;
  return false;
}
bool IsIntegerInArray(int32_t value, const std::vector<int32_t>& array) {
  return std::find(array.begin(), array.end(), value) != array.end();
}
void DeleteIntegerFromArray(int32_t value, std::vector<int32_t>& array) {
  auto it = std::find(array.begin(), array.end(), value);
  if (it != array.end()) array.erase(it);
}

std::string TrimBlanks(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

bool HexToInt64(const std::string& text, int64_t& value) {
  std::string t = UpperAscii(TrimBlanks(text));
  if (t.size() >= 2 && t[0] == '0' && t[1] == 'X') t.erase(0, 2);
  uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  value = static_cast<int64_t>(v);
  return true;
}

size_t Utf8SequenceLength(const std::string& text, size_t at) {
  if (at >= text.size()) return 0;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t c = byte(at);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else return 0;
  if (text.size() - at < n) return 0;
  if (byte(at + 1) < lo || byte(at + 1) > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return n;
}

void AppendCodePointUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf16ToUtf8(const uint16_t* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    AppendCodePointUtf8(out, u);
  }
  return out;
}

std::string Utf16LEBytesToUtf8(TBytesView bytes) {
  std::vector<uint16_t> units(bytes.Size / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = bytes.LE16(static_cast<int64_t>(2 * i));
  return Utf16ToUtf8(units.data(), units.size());
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size()) {
    uint32_t cp = s[i];
    size_t len = 1;
    if (cp >= 0xF0 && i + 3 < text.size() + 0 && i + 3 <= text.size() - 1) {
      cp = ((cp & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      len = 4;
    } else if (cp >= 0xE0 && i + 2 <= text.size() - 1) {
      cp = ((cp & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if (cp >= 0xC0 && i + 1 <= text.size() - 1) {
      cp = ((cp & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if (cp >= 0x80) {
      cp = 0xFFFD;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string BytesToString(TTextEncoding encoding, TBytesView buffer, int32_t start, int32_t length) {
  if (start < 0) return {};
  const int64_t avail = static_cast<int64_t>(buffer.Size) - start;
  const int64_t n = std::min<int64_t>(length, avail);
  if (n <= 0) return {};
  TBytesView v = buffer.Sub(start, n);
  std::string out;
  switch (encoding) {
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE: {
      std::vector<uint16_t> units;
      for (int64_t i = 0; i + 1 < n; i += 2) {
        uint16_t u = encoding == TTextEncoding::Utf16LE ? v.LE16(i) : v.BE16(i);
        if (u == 0) break;
        units.push_back(u);
      }
      out = Utf16ToUtf8(units.data(), units.size());
      break;
    }
    case TTextEncoding::Utf8:
    case TTextEncoding::Ascii:
      for (int64_t i = 0; i < n && v.Data[i]; ++i) out += static_cast<char>(v.Data[i]);
      break;
    case TTextEncoding::Latin1:
      for (int64_t i = 0; i < n && v.Data[i]; ++i) AppendCodePointUtf8(out, v.Data[i]);
      break;
  }
  return TrimBlanks(out);
}

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as TDateTime

TDateTime UnixToDateTime(int64_t seconds, int64_t nanoseconds) {
  return kUnixEpochDays + (static_cast<double>(seconds) + nanoseconds / 1e9) / 86400.0;
}
int64_t DateTimeToUnix(TDateTime value) {
  return static_cast<int64_t>(std::llround((value - kUnixEpochDays) * 86400.0));
}
TDateTime FileTimeToDateTime(uint64_t fileTime) {
  if (fileTime == 0) return 0;
  // 100 ns ticks since 1601-01-01; 1601 is 109205 days before 1899-12-30.
  return static_cast<double>(fileTime) / 864000000000.0 - 109205.0;
}
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  // Days from civil (proleptic Gregorian), then shifted to the 1899-12-30 epoch.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;  // since 1970-01-01
  return kUnixEpochDays + days + (hour * 3600.0 + minute * 60.0 + second + ms / 1000.0) / 86400.0;
}
TDateTime UTCToLocal(TDateTime utc) {
  if (utc == 0) return 0;
  const time_t t = static_cast<time_t>(DateTimeToUnix(utc));
  struct tm local {};
  if (!localtime_r(&t, &local)) return utc;
  return utc + static_cast<double>(local.tm_gmtoff) / 86400.0;
}

namespace {
std::function<void()> g_pumpHook;
std::atomic<bool> g_pumpSwitch{true};
int64_t g_lastPump = 0;
bool g_pumped = false;
std::function<int64_t()> g_pumpClock;
int64_t NowMs() {
  if (g_pumpClock) return g_pumpClock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
int32_t g_lastBlock = -1;
int32_t g_lastRunIndex = 0;
}  // namespace

void SetProcessMessagesHook(std::function<void()> hook) { g_pumpHook = std::move(hook); }
void SetPumpSwitch(bool on) { g_pumpSwitch = on; }
bool GetPumpSwitch() { return g_pumpSwitch; }
void SetPumpClock(std::function<int64_t()> clock) {
  g_pumpClock = std::move(clock);
  g_pumped = false;
  g_lastPump = 0;
}

void ApplicationProcessMessages(bool force) {
  if (!g_pumpSwitch) return;
  const int64_t now = NowMs();
  if (!force && g_pumped && now - g_lastPump <= 50) return;
  if (g_pumpHook) g_pumpHook();
  g_lastPump = now;
  g_pumped = true;
}

bool IsAnalysedBlock(TAnalysedBlocks& runs, bool add, int64_t block) {
  // Probe: 1 = inside the run, 0 = handled at an edge, -1 = not handled.
  auto probe = [&](size_t i) -> int {
    TAnalysedBlock& r = runs[i];
    const int64_t last = r.Start + static_cast<int64_t>(r.Size) - 1;
    if (r.Start <= block && block <= last) {
      g_lastRunIndex = static_cast<int32_t>(i);
      return 1;
    }
    if (block == r.Start - 1) {
      if (add && r.Size < UINT32_MAX) { --r.Start; ++r.Size; }
      g_lastRunIndex = static_cast<int32_t>(i);
      return 0;
    }
    if (block == last + 1) {
      if (add && r.Size < UINT32_MAX) ++r.Size;
      g_lastRunIndex = static_cast<int32_t>(i);
      return 0;
    }
    return -1;
  };
  try {
    int result = -1;
    if (g_lastBlock >= 0 && block == static_cast<int64_t>(g_lastBlock) + 1 && !runs.empty() &&
        g_lastRunIndex >= 0 && static_cast<size_t>(g_lastRunIndex) < runs.size()) {
      result = probe(static_cast<size_t>(g_lastRunIndex));
    }
    int64_t low = 0;
    if (result < 0 && !runs.empty()) {
      int64_t high = static_cast<int64_t>(runs.size()) - 1;
      while (low <= high) {
        const int64_t mid = (low + high) / 2;
        result = probe(static_cast<size_t>(mid));
        if (result >= 0) break;
        const TAnalysedBlock& r = runs[static_cast<size_t>(mid)];
        if (r.Start + static_cast<int64_t>(r.Size) - 1 < block) low = mid + 1;
        else high = mid - 1;
      }
    }
    if (result < 0 && add) {
      runs.insert(runs.begin() + low, TAnalysedBlock{block, 1});
      g_lastRunIndex = static_cast<int32_t>(low);
    }
    g_lastBlock = static_cast<int32_t>(static_cast<uint32_t>(block & 0xFFFFFFFF));
    return result == 1;
  } catch (const std::exception&) {
    return false;
  }
}

bool IsFullAnalyse() { return AnalyseSettings.FullAnalyse; }
bool IsAdministrator() { return geteuid() == 0; }

