// The binary document formats: Word 97 and later inside a compound file
// (streams through libgsf), WordPerfect through libwpd and Write through
// libwps, both handing their text to librevenge's plain-text generator.
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>

#include <librevenge-generators/librevenge-generators.h>
#include <librevenge-stream/librevenge-stream.h>
#include <librevenge/librevenge.h>
#include <libwpd/libwpd.h>
#include <libwps/libwps.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/uFunctions.h"
#include "preview/uDocReaders.h"

namespace {

// File information block of the WordDocument stream (Word 97 and later).
constexpr uint16_t kWordIdent = 0xA5EC;
// The kFib values without "At" are masks on the 16-bit word at this offset; the "At" values are
// byte offsets into the WordDocument stream.
constexpr int64_t kFibFlagsAt = 0x0A;
constexpr uint16_t kFibEncrypted = 0x0100;
constexpr uint16_t kFibWhichTable = 0x0200;
constexpr uint16_t kFibComplex = 0x0004;
constexpr uint16_t kFibExtChar = 0x1000;
constexpr int64_t kFibFcMinAt = 0x18;  // fcMin, then fcMac
constexpr int64_t kFibCcpTextAt = 0x4C;
constexpr int64_t kFibClxAt = 0x01A2;  // fcClx, then lcbClx
// Set in a piece's file offset when its text is 8-bit; the remaining bits are then twice the real
// offset.
constexpr uint32_t kPieceCompressed = 0x40000000;
// The largest piece table believed: a document of a million pieces is damage.
constexpr uint32_t kMaxPieces = 1000000;
// The text taken from a Word file, in characters.
constexpr uint32_t kMaxChars = 16 * 1024 * 1024;

// gsf_init has to run before other libgsf calls; call_once makes that hold when several threads
// read documents.
void EnsureGsf() {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
}

// Owns one GObject reference and drops it at scope end. Copying is off because two owners would
// unref the same object twice.
struct TGsfRef {
  void* P = nullptr;
  explicit TGsfRef(void* p) : P(p) {}
  ~TGsfRef() {
    if (P) g_object_unref(P);
  }
  TGsfRef(const TGsfRef&) = delete;
  TGsfRef& operator=(const TGsfRef&) = delete;
};

// Reads a whole stream, or fails when its size is above limit, before any memory is taken for it.
// An empty stream succeeds with empty out.
bool ReadInput(GsfInput* in, std::vector<uint8_t>& out, size_t limit) {
  const gsf_off_t size = gsf_input_size(in);
  if (size < 0 || static_cast<uint64_t>(size) > limit) return false;
  out.resize(static_cast<size_t>(size));
  if (size == 0) return true;
  return gsf_input_read(in, static_cast<size_t>(size), out.data()) != nullptr;
}

// Word's special characters become what a reader of plain text expects;
// field instructions (between 0x13 and 0x14) are dropped, their results kept.
std::string CleanWordText(const std::u16string& t) {
  std::string out;
  out.reserve(t.size());
  int fieldDepth = 0;
  // One entry per open field, true until its 0x14 arrives. A field of 0x13, PAGE, 0x14, 3, 0x15
  // leaves just "3".
  std::vector<bool> inInstr;
  for (char16_t ch : t) {
    if (ch == 0x13) {
      if (inInstr.size() < 64) inInstr.push_back(true);
      ++fieldDepth;
      continue;
    }
    if (ch == 0x14) {
      if (!inInstr.empty()) inInstr.back() = false;
      continue;
    }
    if (ch == 0x15) {
      if (!inInstr.empty()) inInstr.pop_back();
      if (fieldDepth > 0) --fieldDepth;
      continue;
    }
    if (!inInstr.empty() && inInstr.back()) continue;
    // Paragraph marks, line breaks and page breaks all end a line. The cell mark 0x07 becomes a
    // tab, so the cells of a table row stay apart.
    switch (ch) {
      case 0x0D:
      case 0x0B:
      case 0x0C: out += '\n'; continue;
      case 0x07: out += '\t'; continue;
      case 0x09: out += '\t'; continue;
      case 0x1E: out += '-'; continue;
      case 0xA0: out += "\xC2\xA0"; continue;
      default: break;
    }
    if (ch < 0x20) continue;  // pictures, footnote marks, anchors
    const char16_t one[1] = {ch};
    if (ch >= 0xD800 && ch <= 0xDFFF) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    out += Utf16ToUtf8(reinterpret_cast<const uint16_t*>(one), 1);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Rebuilds the text from the piece table, which lists in reading order where each stretch of
// characters lies in the WordDocument stream. Returns false when the table is missing or
// malformed, and the caller then tries the plain run of text.
bool WordText(const std::vector<uint8_t>& word, const std::vector<uint8_t>& table, std::string& text) {
  const TBytesView w(word), t(table);
  // ccpText counts the main text only; footnotes, headers and the like follow it in character
  // positions, so stopping at ccp leaves them out.
  const uint32_t ccp = std::min(w.LE32(kFibCcpTextAt), kMaxChars);
  const uint32_t fcClx = w.LE32(kFibClxAt), lcbClx = w.LE32(kFibClxAt + 4);
  const TBytesView clx = t.Sub(fcClx, lcbClx);
  if (!clx.Size) return false;
  // Skip the Prc entries (formatting) to reach the piece table.
  int64_t pos = 0;
  // An entry is the byte 0x01, a 16-bit length and that many bytes, hence the step of 3 + cb. A
  // negative length would move pos backwards and is refused.
  for (int guard = 0; clx.U8(pos) == 0x01 && guard < 100000; ++guard) {
    const int64_t cb = static_cast<int16_t>(clx.LE16(pos + 1));
    if (cb < 0) return false;
    pos += 3 + cb;
  }
  if (clx.U8(pos) != 0x02) return false;
  const uint32_t lcb = clx.LE32(pos + 1);
  const TBytesView plc = clx.Sub(pos + 5, lcb);
  // The table holds n + 1 character positions of four bytes and then n descriptors of eight, so
  // its size is 4 + 12n: 28 bytes mean two pieces.
  if (plc.Size < 16 || (plc.Size - 4) % 12 != 0) return false;
  const uint32_t pieces = static_cast<uint32_t>((plc.Size - 4) / 12);
  if (pieces > kMaxPieces) return false;
  std::u16string out;
  for (uint32_t i = 0; i < pieces && out.size() < ccp; ++i) {
    const uint32_t cpStart = plc.LE32(int64_t{i} * 4), cpEnd = plc.LE32(int64_t{i + 1} * 4);
    if (cpEnd <= cpStart) continue;
    // cpEnd is above cpStart and out is shorter than ccp here, so neither subtraction wraps; the
    // last piece is cut to what ccp still allows.
    uint32_t count = std::min(cpEnd - cpStart, ccp - static_cast<uint32_t>(out.size()));
    // Descriptors start behind all the positions: with two pieces the first is at 3 * 4 = 12 and
    // the second at 20. The file offset sits two bytes into each.
    const int64_t pcd = int64_t{pieces + 1} * 4 + int64_t{i} * 8;
    const uint32_t fc = plc.LE32(pcd + 2);
    if (fc & kPieceCompressed) {
      // A stored offset of 0x40001000 means 8-bit text at 0x1000 / 2 = 0x800.
      const TBytesView b = w.Sub((fc & ~kPieceCompressed) / 2, count);
      std::string bytes(reinterpret_cast<const char*>(b.Data), b.Size);
      // Compressed pieces are code page 1252, with a few bytes Word remaps.
      for (char c : bytes) out += static_cast<char16_t>(static_cast<uint8_t>(c));
    } else {
      const TBytesView b = w.Sub(fc, int64_t{count} * 2);
      for (size_t k = 0; k + 1 < b.Size; k += 2)
        out += static_cast<char16_t>(b.Data[k] | (b.Data[k + 1] << 8));
    }
  }
  // 8-bit pieces hold 1252 bytes; read them through the page once.
  std::string narrow;
  bool allNarrow = true;
  for (char16_t c : out)
    if (c > 0xFF) allNarrow = false;
  // With each value at most 0xFF the cast back to bytes loses nothing, and the code page gives
  // them their meaning: 0x93 becomes the opening curly quote U+201C.
  if (allNarrow) {
    for (char16_t c : out) narrow += static_cast<char>(c);
    std::string u8 = CodepageToUtf8(narrow, 1252);
    std::u16string back = Utf8ToUtf16(u8);
    text = CleanWordText(back);
  } else {
    text = CleanWordText(out);
  }
  return true;
}

// librevenge's input over bytes that stay owned by the caller.
std::unique_ptr<librevenge::RVNGStringStream> BytesStream(const uint8_t* d, size_t n) {
  return std::make_unique<librevenge::RVNGStringStream>(d, static_cast<unsigned>(n));
}

std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

// A compound file's header alone fills 512 bytes, so shorter input is refused even with the right
// magic.
bool IsCompoundFile(const uint8_t* d, size_t n) {
  static const uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return d && n >= 512 && std::memcmp(d, kMagic, 8) == 0;
}

// Copies the stream at path, with "/" between storage names, into out. False means no compound
// file, no such stream, a stream above limit or a path of more than 16 names.
bool OleStream(const uint8_t* data, size_t size, const std::string& path, std::vector<uint8_t>& out,
               size_t limit) {
  out.clear();
  if (!IsCompoundFile(data, size)) return false;
  EnsureGsf();
  // FALSE leaves the bytes with the caller: the input reads straight from data, which has to stay
  // valid until this function returns.
  GsfInput* mem = gsf_input_memory_new(data, static_cast<gsf_off_t>(size), FALSE);
  if (!mem) return false;
  TGsfRef memRef(mem);
  GError* err = nullptr;
  GsfInfile* ole = gsf_infile_msole_new(mem, &err);
  // The error's text is not needed, since a null ole already tells of the failure, but the GError
  // has to be freed.
  if (err) g_error_free(err);
  if (!ole) return false;
  TGsfRef oleRef(ole);
  // Walk the path one storage at a time; each child is released in turn.
  GsfInfile* dir = ole;
  std::vector<std::unique_ptr<TGsfRef>> refs;
  size_t start = 0;
  for (int depth = 0; depth < 16; ++depth) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    GsfInput* child = gsf_infile_child_by_name(dir, part.c_str());
    if (!child) return false;
    refs.push_back(std::make_unique<TGsfRef>(child));
    if (slash == std::string::npos) return ReadInput(child, out, limit);
    // Only a storage can be descended into; a plain stream in the middle of the path ends the
    // search.
    if (!GSF_IS_INFILE(child)) return false;
    dir = GSF_INFILE(child);
    start = slash + 1;
  }
  return false;
}

// Returns true only with text in c. On false, c may still tell something: PasswordProtected is set
// for encrypted files, and a summary read before the text failed stays.
bool ReadWordBinary(const uint8_t* data, size_t size, TDocContent& c) {
  if (!IsCompoundFile(data, size)) return false;
  // An OOXML file encrypted by Office: the package sits in these streams.
  std::vector<uint8_t> info;
  if (OleStream(data, size, "EncryptionInfo", info, 1024 * 1024)) {
    c.PasswordProtected = true;
    return false;
  }
  std::vector<uint8_t> word;
  if (!OleStream(data, size, "WordDocument", word)) return false;
  const TBytesView w(word);
  if (w.LE16(0) != kWordIdent) return false;
  const uint16_t flags = w.LE16(kFibFlagsAt);
  if (flags & kFibEncrypted) {
    c.PasswordProtected = true;
    return false;
  }
  std::vector<uint8_t> summary, docSummary;
  // The old HasSummary is joined in with "or", so a failed second set does not undo a good first
  // one.
  if (OleStream(data, size, "\005SummaryInformation", summary, 4 * 1024 * 1024))
    c.HasSummary = ReadPropertySet(summary.data(), summary.size(), c.Summary) || c.HasSummary;
  if (OleStream(data, size, "\005DocumentSummaryInformation", docSummary, 4 * 1024 * 1024))
    c.HasSummary = ReadPropertySet(docSummary.data(), docSummary.size(), c.Summary) || c.HasSummary;
  std::vector<uint8_t> table;
  // Word keeps two table streams and the flag names the current one. A missing stream or a bad
  // piece table falls through to the plain run below.
  if (OleStream(data, size, (flags & kFibWhichTable) ? "1Table" : "0Table", table) && WordText(word, table, c.Text))
    return true;
  // Word 6 and 95 files and simple saves without a piece table: the text
  // runs from fcMin to fcMac, 8-bit unless the extended-character flag says
  // UTF-16.
  if (flags & kFibComplex) return false;
  const uint32_t fcMin = w.LE32(kFibFcMinAt), fcMac = w.LE32(kFibFcMinAt + 4);
  if (fcMac <= fcMin) return false;
  const TBytesView t = w.Sub(fcMin, std::min<uint32_t>(fcMac - fcMin, kMaxChars));
  if (!t.Size) return false;
  std::u16string text;
  if (flags & kFibExtChar) {
    for (size_t k = 0; k + 1 < t.Size; k += 2) text += static_cast<char16_t>(t.Data[k] | (t.Data[k + 1] << 8));
  } else {
    text = Utf8ToUtf16(CodepageToUtf8(std::string(reinterpret_cast<const char*>(t.Data), t.Size), 1252));
  }
  c.Text = CleanWordText(text);
  return true;
}

// Detects, rewinds and parses. Exceptions from the library end as false, so a damaged file cannot
// throw into the caller.
bool ReadWordPerfect(const uint8_t* data, size_t size, std::string& text) {
  text.clear();
  if (!data || size < 16) return false;
  try {
    auto in = BytesStream(data, size);
    if (libwpd::WPDocument::isFileFormatSupported(in.get()) == libwpd::WPD_CONFIDENCE_NONE) return false;
    // Detection has moved the stream; the parser needs it at the start.
    in->seek(0, librevenge::RVNG_SEEK_SET);
    librevenge::RVNGString out;
    librevenge::RVNGTextTextGenerator gen(out, false);
    if (libwpd::WPDocument::parse(in.get(), &gen, nullptr) != libwpd::WPD_OK) return false;
    text = TrimEnd(out.cstr());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Follows the same detect, rewind and parse path as ReadWordPerfect, with an encoding chosen where
// libwps asks for one.
bool ReadWrite(const uint8_t* data, size_t size, std::string& text) {
  text.clear();
  if (!data || size < 128) return false;
  try {
    auto in = BytesStream(data, size);
    libwps::WPSKind kind = libwps::WPS_TEXT;
    libwps::WPSCreator creator = libwps::WPS_MSWORKS;
    bool needEncoding = false;
    // libwps also knows spreadsheets and databases; kind keeps those out.
    if (libwps::WPSDocument::isFileFormatSupported(in.get(), kind, creator, needEncoding) ==
            libwps::WPS_CONFIDENCE_NONE ||
        kind != libwps::WPS_TEXT)
      return false;
    in->seek(0, librevenge::RVNG_SEEK_SET);
    librevenge::RVNGString out;
    librevenge::RVNGTextTextGenerator gen(out, false);
    // Write files carry no code page; Windows wrote them in 1252.
    if (libwps::WPSDocument::parse(in.get(), &gen, "", needEncoding ? "CP1252" : "") != libwps::WPS_OK)
      return false;
    text = TrimEnd(out.cstr());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
