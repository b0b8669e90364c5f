/*
 * Converts 8-bit text to UTF-16 for a viewer that names its encoding by row number. Detection runs
 * at the latest on the first code page conversion or support query and fills one shared state: a
 * 256-entry character table for the pages iconv can open, plus flags for the usable rows. After
 * that a page conversion is one table lookup per byte, while UTF-7, UTF-8 and raw UTF-16 have
 * decoders of their own. The general EBCDIC, KOI8 and ISO rows prefer a concrete page and
 * otherwise remap the bytes and read them as ANSI.
 */
#include "views/hexviewer/ATCodepages.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <vector>

namespace {

// One entry per encoding, found by its TATEncoding value, so the order of kRows must follow that
// enum exactly. Group indexes kGroupNames; 0 marks the general rows that belong to no group.
struct TRow {
  int CodePage;
  int Group;
  const char* Caption;
};

// Code page -1: resolved otherwise (ANSI, the pseudo rows, Unicode).
const TRow kRows[ATEncodingCount] = {
  {-1, 0, "ANSI (Windows)"}, {1, 0, "OEM (DOS)"}, {-1, 0, "EBCDIC"}, {-1, 0, "KOI8"},
  {-1, 0, "ISO"}, {2, 0, "Mac"},
  {850, 1, "IBM-850"}, {28591, 1, "ISO 8859-1"}, {28605, 1, "ISO 8859-15"},
  {10000, 1, "MacRoman"}, {1252, 1, "Windows-1252"},
  {852, 2, "IBM-852"}, {28592, 2, "ISO 8859-2"}, {10029, 2, "MacCE"}, {1250, 2, "Windows-1250"},
  {775, 3, "IBM-775"}, {28594, 3, "ISO 8859-4"}, {28603, 3, "ISO 8859-13"}, {1257, 3, "Windows-1257"},
  {866, 4, "IBM-866"}, {28595, 4, "ISO 8859-5"}, {20866, 4, "KOI8-R"}, {21866, 4, "KOI8-U"},
  {10007, 4, "MacCyrillic"}, {10017, 4, "MacUkrainian"}, {1251, 4, "Windows-1251"},
  {437, 5, "US OEM"},
  {737, 6, "IBM-737"}, {28597, 6, "ISO 8859-7"}, {10006, 6, "MacGreek"}, {1253, 6, "Windows-1253"},
  {28593, 7, "ISO 8859-3"},
  {857, 8, "IBM-857"}, {28599, 8, "ISO 8859-9"}, {10081, 8, "MacTurkish"}, {1254, 8, "Windows-1254"},
  {708, 9, "ASMO-708"}, {720, 9, "DOS-720"}, {864, 9, "IBM-864"}, {28596, 9, "ISO 8859-6"},
  {10004, 9, "MacArabic"}, {1256, 9, "Windows-1256"},
  {862, 10, "IBM-862"}, {38598, 10, "ISO 8859-8, ISO-Logical"}, {28598, 10, "ISO 8859-8, ISO-Visual"},
  {10005, 10, "MacHebrew"}, {1255, 10, "Windows-1255"},
  {874, 11, "Windows-874"}, {1258, 12, "Windows-1258"},
  {37, 13, "US-Canada"}, {500, 13, "International"}, {1047, 13, "Latin 1/Open System"},
  {870, 13, "Multilingual Latin 2"}, {20423, 13, "Greek"}, {875, 13, "Greek Modern"},
  {20273, 13, "Germany"}, {20277, 13, "Denmark-Norway"}, {20278, 13, "Finland-Sweden"},
  {20285, 13, "United Kingdom"}, {20297, 13, "France"}, {20871, 13, "Icelandic"},
  {20880, 13, "Cyrillic Russian"}, {21025, 13, "Cyrillic Serbian-Bulgarian"}, {20280, 13, "Italy"},
  {20284, 13, "Latin America-Spain"}, {20290, 13, "Japanese Katakana Extended"},
  {20833, 13, "Korean Extended"}, {20420, 13, "Arabic"}, {20424, 13, "Hebrew"}, {20838, 13, "Thai"},
  {20905, 13, "Turkish"}, {1026, 13, "Turkish (Latin 5)"},
  {-1, 14, "UTF-7"}, {-1, 14, "UTF-8"}, {-1, 14, "UTF-16"}, {-1, 14, "UTF-16 Big Endian"},
};

// Indexed by TRow::Group. A new group needs a name here and a higher bound in EncodingGroupName,
// which repeats the 15.
const char* const kGroupNames[15] = {
  "", "Western European", "Central European", "Baltic", "Cyrillic", "United States", "Greek",
  "Latin 3", "Turkish", "Arabic", "Hebrew", "Thai", "Vietnamese", "IBM EBCDIC", "Unicode"};

// The glibc converter name of a Windows code page; nullptr when glibc has no
// name for it. 1 and 2 are the system's OEM and Macintosh pages. The logical
// and visual Hebrew pages map their bytes alike; only the text direction
// differs, which a byte viewer does not apply.
const char* IconvNameOf(int codePage) {
  // A page added to kRows needs a case here as well: without a name, detection skips the row and
  // it stays unsupported.
  switch (codePage) {
    // Shares its converter with page 437 but keeps a number of its own, so that RowOfCodePage
    // still tells the OEM row from the US OEM row.
    case 1: return "CP437";
    case 2: return "MACINTOSH";
    case 37: return "IBM037";
    case 437: return "CP437";
    case 500: return "IBM500";
    case 708: return "ASMO-708";
    case 720: return "CP720";
    case 737: return "CP737";
    case 775: return "CP775";
    case 850: return "CP850";
    case 852: return "CP852";
    case 857: return "CP857";
    case 862: return "CP862";
    case 864: return "CP864";
    case 866: return "CP866";
    case 870: return "IBM870";
    case 874: return "CP874";
    case 875: return "IBM875";
    case 1026: return "IBM1026";
    case 1047: return "IBM1047";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 10000: return "MACINTOSH";
    case 10004: return "MACARABIC";
    case 10005: return "MACHEBREW";
    case 10006: return "MACGREEK";
    case 10007: return "MAC-CYRILLIC";
    case 10017: return "MAC-UK";
    case 10029: return "MAC-CENTRALEUROPE";
    case 10081: return "MACTURKISH";
    case 20273: return "IBM273";
    case 20277: return "IBM277";
    case 20278: return "IBM278";
    case 20280: return "IBM280";
    case 20284: return "IBM284";
    case 20285: return "IBM285";
    case 20290: return "IBM290";
    case 20297: return "IBM297";
    case 20420: return "IBM420";
    case 20423: return "IBM423";
    case 20424: return "IBM424";
    case 20833: return "IBM833";
    case 20838: return "IBM838";
    case 20866: return "KOI8-R";
    case 20871: return "IBM871";
    case 20880: return "IBM880";
    case 20905: return "IBM905";
    case 21025: return "IBM1025";
    case 21866: return "KOI8-U";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 38598: return "ISO-8859-8";
    default: return nullptr;
  }
}

// Covers only bytes 0x80 and up, so the index is the byte minus 0x80: byte 0xC1 reads entry 0x41.
// The entries are bytes again, not characters, and still have to pass through the ANSI table.
const uint8_t kKoi8Fallback[128] = {
  0x2D, 0xA6, 0x2D, 0xAC, 0x4C, 0x2D, 0x2B, 0x2B, 0x54, 0x2B, 0x2B, 0x2D, 0x2D, 0x2D, 0xA6, 0xA6,
  0x2D, 0x2D, 0x2D, 0x3F, 0xA6, 0x95, 0x76, 0x3F, 0x3F, 0x3F, 0xA0, 0x3F, 0xB0, 0x3F, 0xB7, 0x3F,
  0x3D, 0xA6, 0x2D, 0xB8, 0xE3, 0xE3, 0xAC, 0xAC, 0xAC, 0x4C, 0x4C, 0x4C, 0x2D, 0x2D, 0x2D, 0xA6,
  0xA6, 0xA6, 0xA6, 0xA8, 0xA6, 0xA6, 0x54, 0x54, 0x54, 0xA6, 0xA6, 0xA6, 0x2B, 0x2B, 0x2B, 0xA9,
  0xFE, 0xE0, 0xE1, 0xF6, 0xE4, 0xE5, 0xF4, 0xE3, 0xF5, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE,
  0xEF, 0xFF, 0xF0, 0xF1, 0xF2, 0xF3, 0xE6, 0xE2, 0xFC, 0xFB, 0xE7, 0xF8, 0xFD, 0xF9, 0xF7, 0xFA,
  0xDE, 0xC0, 0xC1, 0xD6, 0xC4, 0xC5, 0xD4, 0xC3, 0xD5, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE,
  0xCF, 0xDF, 0xD0, 0xD1, 0xD2, 0xD3, 0xC6, 0xC2, 0xDC, 0xDB, 0xC7, 0xD8, 0xDD, 0xD9, 0xD7, 0xDA,
};

// Indexed by the whole byte, as EBCDIC does not share the ASCII half. The result is a byte for the
// ANSI table, as with the KOI8 one.
const uint8_t kEbcdicFallback[256] = {
  0x00, 0x01, 0x02, 0x03, 0xF7, 0x09, 0xD2, 0x7F, 0xF2, 0xA8, 0x93, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
  0x10, 0x11, 0x12, 0x13, 0xD3, 0xA1, 0x08, 0xD7, 0x18, 0x19, 0x96, 0xD0, 0x1C, 0x1D, 0x1E, 0x1F,
  0x7C, 0xD6, 0x81, 0xC0, 0xD1, 0x0A, 0x17, 0x1B, 0xD4, 0xE9, 0xE0, 0xD5, 0x92, 0x05, 0x06, 0x07,
  0xF0, 0xF1, 0x16, 0xF3, 0xF4, 0xF5, 0xF6, 0x04, 0xF8, 0xF9, 0xA9, 0x94, 0x14, 0x15, 0x95, 0x1A,
  0x20, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x5B, 0x2E, 0x3C, 0x28, 0x2B, 0x21,
  0x26, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0x5D, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
  0x2D, 0x2F, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
  0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0x91, 0xA7, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
  0x80, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
  0x90, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
  0xA0, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
  0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
  0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
  0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
  0x5C, 0xE1, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
  0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

using TByteMap = std::array<char16_t, 256>;

// Every row's converter is turned once into a byte table: all rows but the
// Unicode ones are single-byte pages, so a table gives the same text as the
// converter without opening it per character while a page is drawn.
struct TState {
  // Whether a row may be used at all. It can be true while HasMap is false: the general rows and
  // UTF-7/UTF-8 are flagged without having a table.
  bool Installed[ATEncodingCount] = {};
  // Whether Map holds a table for the row; ConvertWithCodePage must check this before it reads
  // Map, which is all zeros until filled.
  bool HasMap[ATEncodingCount] = {};
  TByteMap Map[ATEncodingCount] = {};
  // Kept apart from Map because the fallback tables read through it whichever row was asked for;
  // detection also copies it to the ANSI row.
  TByteMap Ansi = {};
  // Set at the end of any detection, including one called directly with a probe, so that the lazy
  // one does not overwrite that result.
  bool Detected = false;
};

// Built on first use, so it does not depend on the initialization order of other globals.
TState& State() {
  static TState s;
  return s;
}

std::once_flag gDetectOnce;

// Every reader of the state calls this first. If DetectInstalledCodePages has already run, its
// flags are kept. Detection itself must not call back into a function that comes here, since a
// nested call_once on the same flag would never finish.
void EnsureDetected() {
  std::call_once(gDetectOnce, [] {
    if (!State().Detected) DetectInstalledCodePages();
  });
}

// The default probe: a converter exists if iconv can open it. The descriptor is closed at once, as
// BuildByteMap opens its own.
bool IconvExists(const char* name) {
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// One byte at a time through the converter; a byte the page does not define
// reads as "?".
bool BuildByteMap(const char* name, TByteMap& map) {
  // The byte order is spelled out because plain "UTF-16" makes glibc write a byte order mark
  // first, and that mark would be taken for the character. On failure the map is left untouched,
  // which the Latin-1 default of the ANSI table relies on.
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  for (int b = 0; b < 256; ++b) {
    // Returns the converter to its initial state, so that neither an error nor any shift state
    // from the previous byte affects this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char out[16] = {};
    char* pin = &in;
    char* pout = out;
    size_t inLeft = 1, outLeft = sizeof(out);
    size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
    if (r == static_cast<size_t>(-1) || inLeft != 0 || sizeof(out) - outLeft < 2) {
      map[b] = u'?';
    } else {
      // Joins the low and high byte of the first UTF-16 unit; in CP1252, byte 0x80 gives AC 20 and
      // so U+20AC. The casts to uint8_t prevent sign extension from spoiling the high half.
      map[b] = static_cast<char16_t>(static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8));
    }
  }
  iconv_close(cd);
  return true;
}

// Gives exactly one UTF-16 unit per byte, so an index in the result is also an index in the input.
// The cast to uint8_t matters: a signed char of 0x80 or more would index before the table.
QString MapBytes(const QByteArray& text, const TByteMap& map) {
  QString out;
  out.resize(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) out[i] = QChar(map[static_cast<uint8_t>(text[i])]);
  return out;
}

// UTF-7 (RFC 2152). A shifted run ("+" base64 "-") that is not whole
// 16-bit units with zero padding, or that leaves a surrogate unpaired, is no
// UTF-7 that an encoder writes: ordinary text such as "+Added" in a log. It
// is shown as the bytes it is, and the decoding goes on after it, so one bad
// run never hides the rest of the text. A run cut by the end of the data
// (a read that stops inside it) gives the characters it holds whole; one
// with no whole character is shown as its bytes. Bytes above 0x7F cannot be
// UTF-7 at all and become the replacement character.
int Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Walks the text once, copying plain bytes and decoding each run into a separate string that is
// added only if it proves valid. For example "+AGE-" has the digits 0, 6 and 4, 18 bits in all:
// the top 16 are 0x0061, "a", and the 2 left over are zero padding.
QString DecodeUtf7(const QByteArray& text) {
  const auto* b = reinterpret_cast<const uint8_t*>(text.constData());
  const qsizetype n = text.size();
  QString out;
  // The result never outgrows the input: a plain byte gives one character, and a 16-bit unit takes
  // more than two base64 digits.
  out.reserve(n);
  qsizetype i = 0;
  while (i < n) {
    const uint8_t c = b[i];
    if (c != '+') {
      out += c < 0x80 ? QChar(c) : QChar(QChar::ReplacementCharacter);
      ++i;
      continue;
    }
    // "+-" is the UTF-7 spelling of a literal plus sign.
    if (i + 1 < n && b[i + 1] == '-') {
      out += QLatin1Char('+');
      i += 2;
      continue;
    }
    // The run: base64 characters after the '+'.
    qsizetype j = i + 1;
    // Holds the digits read so far, with the lowest "held" bits not yet output. At most 14 bits
    // wait when a digit adds 6, so 20 are in use at the peak and the 24-bit mask drops only bits
    // already output.
    uint32_t bits = 0;
    int held = 0;
    QString run;
    bool bad = false;
    while (j < n && Base64Value(b[j]) >= 0) {
      bits = ((bits << 6) | static_cast<uint32_t>(Base64Value(b[j]))) & 0xFFFFFF;
      held += 6;
      if (held >= 16) {
        held -= 16;
        run += QChar(static_cast<char16_t>((bits >> held) & 0xFFFF));
      }
      ++j;
    }
    // With the data ending inside the run, the leftover bits may be the start of a further
    // character, so they are not judged as padding.
    const bool cut = j >= n;
    // Whole units leave 0, 2 or 4 spare bits, so 6 or more mean a digit that belongs to nothing.
    // In "+Added file" the five digits make 30 bits: one unit is taken, 14 remain, and the run is
    // rejected.
    if (!cut && (held >= 6 || (bits & ((1u << held) - 1)) != 0)) bad = true;
    // Not one whole character: "C++" or a lone '+', never a run.
    if (run.isEmpty()) bad = true;
    for (qsizetype k = 0; k < run.size() && !bad; ++k) {
      const QChar u = run.at(k);
      if (u.isHighSurrogate()) {
        // A proper pair is stepped over together; the loop's own ++k then moves past the low half.
        if (k + 1 < run.size() && run.at(k + 1).isLowSurrogate()) ++k;
        else if (!(cut && k + 1 == run.size())) bad = true;
        else run.chop(1);  // its partner lay past the end of the data
      } else if (u.isLowSurrogate()) {
        bad = true;
      }
    }
    if (bad) {
      // The '+' and the run as the characters they are.
      for (qsizetype k = i; k < j; ++k) out += QChar(b[k]);
      // Resumes at the byte that ended the run, so a '-' there is kept as text. As j is at least i
      // + 1, the loop always advances.
      i = j;
      continue;
    }
    out += run;
    // A '-' right after a run only ends it.
    i = j < n && b[j] == '-' ? j + 1 : j;
  }
  return out;
}

// Returns the lowest matching row. Rows without a page all hold -1, so a search for -1 would find
// the ANSI row; the caller passes only positive pages.
int RowOfCodePage(int codePage) {
  for (int r = 0; r < ATEncodingCount; ++r)
    if (kRows[r].CodePage == codePage) return r;
  return -1;
}

}  // namespace

// The guard for everything that indexes by row; the accessors below give a neutral value for a bad
// row instead of failing.
bool IsValidEncoding(int row) { return row >= 0 && row < ATEncodingCount; }
bool IsUnicode16Encoding(int row) { return row == vEncUnicodeLE || row == vEncUnicodeBE; }
// -1 means either a bad row or a row without a page of its own, so it cannot serve as a validity
// test.
int CodePageOf(int row) { return IsValidEncoding(row) ? kRows[row].CodePage : -1; }
int EncodingGroupOf(int row) { return IsValidEncoding(row) ? kRows[row].Group : 0; }
QString EncodingCaption(int row) {
  return IsValidEncoding(row) ? QString::fromLatin1(kRows[row].Caption) : QString();
}
QString EncodingGroupName(int group) {
  return group > 0 && group < 15 ? QString::fromLatin1(kGroupNames[group]) : QString();
}

// Grouped rows read like "Cyrillic (KOI8-R)", since captions such as "Greek" or "Thai" say too
// little alone. General rows show just the caption, and a bad row gives an empty string.
QString EncodingName(int row) {
  if (!IsValidEncoding(row)) return {};
  if (kRows[row].Group == 0) return EncodingCaption(row);
  return EncodingGroupName(kRows[row].Group) + QStringLiteral(" (") + EncodingCaption(row) +
         QStringLiteral(")");
}

bool IsEncodingSupported(int row) {
  EnsureDetected();
  return IsValidEncoding(row) && State().Installed[row];
}

// Rebuilds the whole state from scratch, so it can be called again with another probe. The probe
// can only take pages away: a row it accepts still needs a converter that iconv really opens.
void DetectInstalledCodePages(const TCodePageProbe& probe) {
  TState& s = State();
  auto exists = [&](const char* name) { return probe ? probe(name) : IconvExists(name); };
  for (int r = 0; r < ATEncodingCount; ++r) {
    s.Installed[r] = false;
    s.HasMap[r] = false;
  }
  // The system ANSI page is always there to read the fallback tables; without
  // its converter the bytes read as Latin-1.
  for (int b = 0; b < 256; ++b) s.Ansi[b] = static_cast<char16_t>(b);
  // Bypasses the probe on purpose: a test acting out missing pages still needs the ANSI table for
  // reading the fallbacks.
  if (const char* ansi = IconvNameOf(ATAnsiCodePage)) BuildByteMap(ansi, s.Ansi);
  for (int r = 0; r < ATEncodingCount; ++r) {
    const char* name = kRows[r].CodePage > 0 ? IconvNameOf(kRows[r].CodePage) : nullptr;
    if (!name || !exists(name)) continue;
    // The first row of a page carries its flag, as rows share no page but
    // through the pseudo rows.
    int first = RowOfCodePage(kRows[r].CodePage);
    if (first != r) continue;
    s.HasMap[r] = BuildByteMap(name, s.Map[r]);
    s.Installed[r] = s.HasMap[r];
  }
  // The general rows 0 to 5 and the UTF-7 and UTF-8 rows count as supported whatever iconv offers.
  // The numbers are positions in kRows and must move with it. The UTF-16 rows 74 and 75 stay
  // unflagged; their bytes go through UTF16BytesToWide.
  for (int r : {0, 1, 2, 3, 4, 5, 72, 73}) s.Installed[r] = true;
  s.Map[vEncANSI] = s.Ansi;
  s.HasMap[vEncANSI] = true;
  s.Detected = true;
}

QString AnsiToWide(const QByteArray& text) {
  EnsureDetected();
  return MapBytes(text, State().Ansi);
}

// Reads text by the row's own table only. A row that is invalid, not installed or without a table
// yields a single "?" for the whole text, not one per byte, so the length then no longer matches
// the input.
QString ConvertWithCodePage(const QByteArray& text, int row) {
  EnsureDetected();
  const TState& s = State();
  if (!IsValidEncoding(row) || !s.Installed[row]) return QStringLiteral("?");
  if (row == vEncANSI) return AnsiToWide(text);
  if (!s.HasMap[row]) return QStringLiteral("?");
  return MapBytes(text, s.Map[row]);
}

// The general entry point: it resolves the general rows to a real page or a fallback and sends the
// rest to the matching decoder. UTF-16 rows return an empty string, because their text is not
// 8-bit and needs UTF16BytesToWide.
QString EncodingToWide(const QByteArray& text, int row) {
  if (!IsValidEncoding(row) || IsUnicode16Encoding(row) || text.isEmpty()) return {};
  EnsureDetected();
  const TState& s = State();
  // Remaps a copy byte by byte, then reads it as ANSI; the caller's array is left as it was.
  auto viaTable = [&](auto mapByte) {
    QByteArray mapped = text;
    for (auto& c : mapped) c = static_cast<char>(mapByte(static_cast<uint8_t>(c)));
    return AnsiToWide(mapped);
  };
  switch (row) {
    case vEncANSI:
      return AnsiToWide(text);
    case vEncEBCDIC:
      if (s.Installed[vEncEBUSCanada]) return ConvertWithCodePage(text, vEncEBUSCanada);
      return viaTable([](uint8_t b) { return kEbcdicFallback[b]; });
    case vEncKOI8:
      if (s.Installed[vEncCyrKOI8R]) return ConvertWithCodePage(text, vEncCyrKOI8R);
      return viaTable([](uint8_t b) { return b < 0x80 ? b : kKoi8Fallback[b - 0x80]; });
    case vEncISO: {
      int isoRow;
      // Picks the ISO page matching the ANSI code page. With ATAnsiCodePage at 1252 this is the
      // default branch, ISO 8859-1.
      switch (ATAnsiCodePage) {
        case 1250: isoRow = vEncCEuroISO; break;
        case 1251: isoRow = vEncCyrISO; break;
        case 1253: isoRow = vEncGreekISO; break;
        case 1254: isoRow = vEncTurISO; break;
        case 1255: isoRow = vEncHebISO1; break;
        case 1256: isoRow = vEncArISO; break;
        case 1257: isoRow = vEncBalISO1; break;
        default: isoRow = vEncWEuroISO1; break;
      }
      if (s.Installed[isoRow]) return ConvertWithCodePage(text, isoRow);
      // Stands in for the ISO page by reading the bytes as ANSI. In 0x80 to 0x9F Windows-1252 has
      // printable characters where ISO 8859-1 has control codes, so those bytes become "?", 0x80
      // (the euro sign) among them; the five exceptions are bytes Windows-1252 leaves unassigned.
      return viaTable([](uint8_t b) -> uint8_t {
        if (b < 0x80 || b >= 0xA0) return b;
        if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) return b;
        return 0x3F;
      });
    }
    case vEncMac:
      return ConvertWithCodePage(text, vEncMac);
    case vEncUnicode7:
      return DecodeUtf7(text);
    case vEncUnicode8:
      return QString::fromUtf8(text);
    default:
      return ConvertWithCodePage(text, row);
  }
}

// Takes the bytes in pairs and ignores an odd one at the end: 5 bytes give 2 characters. With
// bigEndian, 00 41 is "A". Surrogates are passed on as they come, without a check for pairs.
QString UTF16BytesToWide(const uint8_t* bytes, int64_t count, bool bigEndian) {
  if (!bytes || count < 2) return {};
  int64_t n = count / 2;
  QString out;
  out.resize(static_cast<qsizetype>(n));
  for (int64_t i = 0; i < n; ++i) {
    uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
    out[static_cast<qsizetype>(i)] = QChar(bigEndian ? static_cast<char16_t>((a << 8) | b)
                                                     : static_cast<char16_t>((b << 8) | a));
  }
  return out;
}

QString HexDumpText(const QByteArray& text, const std::vector<std::pair<int64_t, int64_t>>& unread) {
  static const char kDigits[] = "0123456789ABCDEF";
  QString out;
  out.reserve(text.size() * 3);
  // Only ever moves forward, which is why the ranges must be sorted; the whole dump then takes a
  // single pass over them.
  auto lost = unread.begin();
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (i > 0) out += QLatin1Char(' ');
    while (lost != unread.end() && lost->second <= i) ++lost;
    if (lost != unread.end() && lost->first <= i) {
      out += QStringLiteral("??");
      continue;
    }
    uint8_t b = static_cast<uint8_t>(text[i]);
    out += QLatin1Char(kDigits[b >> 4]);
    out += QLatin1Char(kDigits[b & 15]);
  }
  return out;
}

// Replaces in place and keeps the length, so positions in the text stay valid.
void ZeroBytesToBlanks(QByteArray& text) {
  for (auto& c : text)
    if (c == 0) c = ' ';
}

void ZeroCharsToBlanks(QString& text) {
  for (auto& c : text)
    if (c.unicode() == 0) c = QLatin1Char(' ');
}
