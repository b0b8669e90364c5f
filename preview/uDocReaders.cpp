/*
 * Turns the bytes of office documents into plain text and summary fields. ReadDocument takes the
 * kind and hands the bytes to one reader; OOXML and OpenDocument go through ZipMember and an XML
 * walker, RTF through a one-pass parser, and PalmDoc through its record table. Word and RTF text
 * arrives as paragraphs of formatted runs, which ParagraphsText flattens. Text in an 8-bit code
 * page is brought to UTF-8 by CodepageToUtf8. Readers report damage by returning false, and the
 * walkers stop at fixed limits on depth and text size.
 */
#include "preview/uDocReaders.h"

#include <archive.h>
#include <archive_entry.h>
#include <iconv.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

#include "engine/uFunctions.h"

// NUL, surrogates and values above 0x10FFFF become U+FFFD, so the output stays valid UTF-8 without
// embedded NULs.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  AppendCodePointUtf8(out, cp);
}

namespace docxml {

// parse_ws_pcdata keeps text nodes made of blanks alone; without it a run holding just the space
// between two words would vanish.
bool ParseXml(pugi::xml_document& doc, const std::string& xml) {
  return doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata).status ==
         pugi::status_ok;
}
// Drops the namespace prefix, "w:p" giving "p", so that documents with other prefixes read the
// same. The result points into name.
const char* LocalOf(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}
bool Is(const pugi::xml_node& n, const char* local) { return std::strcmp(LocalOf(n.name()), local) == 0; }
// nullptr means the attribute is absent, which differs from an empty value; OnOff depends on that.
// The pointer lives as long as the document.
const char* Attr(const pugi::xml_node& n, const char* local) {
  for (const pugi::xml_attribute& a : n.attributes())
    if (std::strcmp(LocalOf(a.name()), local) == 0) return a.value();
  return nullptr;
}
// Looks at direct children only and returns the first match. A missing child is a null node, which
// tests false and has no children, so lookups can be chained.
pugi::xml_node Child(const pugi::xml_node& n, const char* local) {
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element && Is(c, local)) return c;
  return {};
}

}  // namespace docxml

namespace {

// The four bytes are a quick test of the kind; IsCompoundFile compares all eight before a file is
// opened.
constexpr uint8_t kOleMagic[] = {0xD0, 0xCF, 0x11, 0xE0};
constexpr uint8_t kZipMagic[] = {0x50, 0x4B, 0x03, 0x04};
constexpr uint8_t kRtfMagic[] = {'{', '\\', 'r', 't', 'f'};
constexpr uint8_t kWpdMagic[] = {0xFF, 'W', 'P', 'C'};
// A ZIP with more members than this is not an office document.
constexpr int kZipEntryLimit = 20000;
// The largest text a document yields; the preview shows far less.
constexpr size_t kTextLimit = 32 * 1024 * 1024;
// XML nesting deeper than this is an attack on the stack, not a document.
constexpr int kXmlDepthLimit = 256;

bool StartsWith(const uint8_t* d, size_t n, const uint8_t* pat, size_t len) {
  return n >= len && std::memcmp(d, pat, len) == 0;
}

using docxml::Attr;
using docxml::Child;
using docxml::Is;
using docxml::LocalOf;
using docxml::ParseXml;

// A missing element and an empty one both give an empty string.
std::string ChildText(const pugi::xml_node& n, const char* local) {
  pugi::xml_node c = Child(n, local);
  return c ? std::string(c.text().get()) : std::string();
}

// An OOXML on/off property: present means on unless its val says otherwise.
bool OnOff(const pugi::xml_node& n) {
  if (!n) return false;
  const char* v = Attr(n, "val");
  if (!v) return true;
  // Underline's val names a style, so "single" or "wave" count as on and "none" as off.
  return !(std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0 || std::strcmp(v, "off") == 0 ||
           std::strcmp(v, "none") == 0);
}

// ---------------------------------------------------------------- Word 2007

struct TDocxWalker {
  TDocParagraphs& Paras;
  // Bytes of text so far. Inline and Block compare it with kTextLimit on entry, so a walk stops
  // soon after the limit, not exactly at it.
  size_t Chars = 0;

  // Reads the run's own properties, then joins its text, tabs and breaks into one TDocRun.
  // Character and paragraph styles are not looked up.
  void Run(const pugi::xml_node& r, TDocParagraph& para) {
    TDocRun run;
    if (pugi::xml_node pr = Child(r, "rPr")) {
      run.Bold = OnOff(Child(pr, "b"));
      run.Italic = OnOff(Child(pr, "i"));
      run.Underline = OnOff(Child(pr, "u"));
      if (pugi::xml_node sz = Child(pr, "sz"))
        if (const char* v = Attr(sz, "val")) {
          // Half-points; sizes outside what any writer uses are ignored.
          const long half = std::strtol(v, nullptr, 10);
          // 24 half-points give 12 points; otherwise Size keeps its default.
          if (half >= 2 && half <= 3276) run.Size = static_cast<double>(half) / 2;
        }
    }
    for (pugi::xml_node c : r.children()) {
      if (c.type() != pugi::node_element) continue;
      if (Is(c, "t") || Is(c, "delText")) {
        // Deleted text (delText) is matched just to be left out.
        if (Is(c, "t")) run.Text += c.text().get();
      } else if (Is(c, "tab")) {
        run.Text += '\t';
      } else if (Is(c, "br") || Is(c, "cr")) {
        run.Text += '\n';
      }
    }
    Chars += run.Text.size();
    // A run without text, such as one holding a picture, adds nothing.
    if (!run.Text.empty()) para.push_back(std::move(run));
  }

  // Runs of a paragraph, also those inside hyperlinks, fields and smart tags.
  void Inline(const pugi::xml_node& n, TDocParagraph& para, int depth) {
    if (depth > kXmlDepthLimit || Chars > kTextLimit) return;
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      // Elements other than runs are entered, except paragraph properties and tracked deletions,
      // whose runs must not show up as text.
      if (Is(c, "r")) Run(c, para);
      else if (!Is(c, "pPr") && !Is(c, "del")) Inline(c, para, depth + 1);
    }
  }

  // Walks the body and appends one entry per paragraph. Empty paragraphs are kept, as they are the
  // blank lines of the text.
  void Block(const pugi::xml_node& n, int depth) {
    if (depth > kXmlDepthLimit || Chars > kTextLimit) return;
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      if (Is(c, "p")) {
        TDocParagraph para;
        Inline(c, para, depth + 1);
        Paras.push_back(std::move(para));
      } else if (!Is(c, "sectPr")) {
        // Tables, content controls: their paragraphs in document order.
        Block(c, depth + 1);
      }
    }
  }
};

// ------------------------------------------------------------- OpenDocument

struct TOdfWalker {
  std::string& Out;
  bool InPara = false;

  // Appends the text below n in document order, with the elements that stand for white space
  // written out.
  void Inline(const pugi::xml_node& n, int depth) {
    if (depth > kXmlDepthLimit || Out.size() > kTextLimit) return;
    for (pugi::xml_node c : n.children()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
        Out += c.value();
        continue;
      }
      if (c.type() != pugi::node_element) continue;
      if (Is(c, "s")) {
        // text:s stands for c spaces (one when absent).
        long count = 1;
        // The count comes from the file; the clamp keeps one element from adding more than 1024
        // spaces, and turns zero, negative or unreadable counts into one.
        if (const char* v = Attr(c, "c")) count = std::clamp(std::strtol(v, nullptr, 10), 1L, 1024L);
        Out.append(static_cast<size_t>(count), ' ');
      } else if (Is(c, "tab")) {
        Out += '\t';
      } else if (Is(c, "line-break")) {
        Out += '\n';
      } else if (Is(c, "note") || Is(c, "annotation") || Is(c, "tracked-changes")) {
        // Footnotes and comments are not the running text.
      } else if (Is(c, "p") || Is(c, "h")) {
        // A paragraph inside another, as in a text box, gets a line of its own.
        Paragraph(c, depth + 1);
      } else {
        Inline(c, depth + 1);
      }
    }
  }
  // Breaks the line first only if text is still open on it. Paragraphs "a", "" and "b" give "a", a
  // blank line and "b", each closed by one newline.
  void Paragraph(const pugi::xml_node& p, int depth) {
    if (!Out.empty() && Out.back() != '\n') Out += '\n';
    Inline(p, depth);
    Out += '\n';
  }
  // Searches sections, lists and tables for paragraphs and headings; text outside those two is not
  // taken. Each table cell therefore lands on its own line.
  void Block(const pugi::xml_node& n, int depth) {
    if (depth > kXmlDepthLimit || Out.size() > kTextLimit) return;
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      if (Is(c, "p") || Is(c, "h")) Paragraph(c, depth + 1);
      else if (!Is(c, "tracked-changes") && !Is(c, "sequence-decls") && !Is(c, "annotation"))
        Block(c, depth + 1);
    }
  }
};

// ---------------------------------------------------------------------- RTF

// Destinations whose text is not the document's: tables, metadata, pictures.
bool SkippedDestination(const std::string& w) {
  static const char* const kSkip[] = {
      "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "themedata", "colorschememapping",
      "latentstyles", "datastore", "xmlnstbl", "listtable", "listoverridetable", "rsidtbl", "generator",
      "filetbl", "revtbl", "header", "footer", "headerl", "headerr", "headerf", "footerl", "footerr",
      "footerf", "footnote", "fldinst", "bkmkstart", "bkmkend", "mmathPr", "pgdsctbl", "xe", "tc",
      "nonshppict", "shpinst", "sp", "listtext", "pntext", "pntxta", "pntxtb", "wgrffmtfilter",
      "passwordhash", "operator", "author", "title", "subject", "keywords", "comment", "doccomm"};
  for (const char* s : kSkip)
    if (w == s) return true;
  return false;
}

struct TRtfState {
  bool Bold = false, Italic = false, Underline = false;
  double Size = 0;
  bool Skip = false;
  int Uc = 1;
};

// Text waits in two stages: raw bytes in Pending, then converted text in PendingUtf8, which Flush
// turns into a run. A format change has to flush first, or earlier text would take the new format.
// The input bytes and the paragraph list belong to the caller.
class TRtfParser {
 public:
  TRtfParser(const uint8_t* d, size_t n, TDocParagraphs& paras) : D(d), N(n), Paras(paras) {}

  // Returns false only if the RTF header is missing; input that breaks off yields the text read so
  // far.
  bool Parse() {
    if (!StartsWith(D, N, kRtfMagic, sizeof kRtfMagic)) return false;
    // Flush adds to Paras.back(), so one paragraph has to exist from the start.
    Paras.assign(1, {});
    std::vector<TRtfState> stack;
    TRtfState st;
    int depth = 0;
    // Destinations of \* whose control word we do not know are skipped.
    bool starPending = false;
    size_t skipChars = 0;  // fallback characters after \u still to drop
    while (P < N && Total < kTextLimit) {
      const uint8_t c = D[P];
      if (c == '{') {
        ++P;
        Flush(st);
        // Pathological nesting keeps its balance without growing the stack.
        if (stack.size() < 4096) stack.push_back(st);
        ++depth;
        starPending = false;
        continue;
      }
      if (c == '}') {
        ++P;
        // Flushed before the state is restored, so the group's text keeps the group's format.
        Flush(st);
        if (depth > 0) --depth;
        // Past 4096 groups, depth runs ahead of the stack; closing such a group restores nothing
        // until the two agree again.
        if (!stack.empty() && static_cast<int>(stack.size()) > depth) {
          st = stack.back();
          stack.pop_back();
        }
        // The outermost group has closed, which ends the document; bytes behind it are ignored.
        if (depth == 0) break;
        continue;
      }
      // Line breaks in the RTF source carry no meaning; paragraphs come from control words.
      if (c == '\r' || c == '\n') {
        ++P;
        continue;
      }
      if (c != '\\') {
        ++P;
        if (skipChars > 0) {
          --skipChars;
          continue;
        }
        if (!st.Skip) Pending += static_cast<char>(c);
        continue;
      }
      // A control symbol or word.
      ++P;
      if (P >= N) break;
      const uint8_t s = D[P];
      if (s == '\\' || s == '{' || s == '}') {
        ++P;
        if (skipChars > 0) {
          --skipChars;
          continue;
        }
        if (!st.Skip) Pending += static_cast<char>(s);
        continue;
      }
      // A hex escape is one byte in the current code page, so it joins Pending: \'e9 is 0xE9, an e
      // with acute accent in 1252.
      if (s == '\'') {
        ++P;
        int v = 0, got = 0;
        while (got < 2 && P < N && std::isxdigit(D[P])) {
          v = v * 16 + (std::isdigit(D[P]) ? D[P] - '0' : (std::tolower(D[P]) - 'a' + 10));
          ++P;
          ++got;
        }
        if (skipChars > 0) {
          --skipChars;
          continue;
        }
        if (!st.Skip && got > 0) Pending += static_cast<char>(v);
        continue;
      }
      if (s == '*') {
        ++P;
        starPending = true;
        continue;
      }
      if (s == '~') {
        ++P;
        if (!st.Skip) Pending += "\xA0";
        continue;
      }
      // A backslash before a line break means the same as \par.
      if (s == '\r' || s == '\n') {
        ++P;
        if (!st.Skip) NewParagraph(st);
        continue;
      }
      if (!std::isalpha(s)) {
        ++P;  // \- \_ \| \: and the like carry no text
        continue;
      }
      std::string word;
      while (P < N && std::isalpha(D[P]) && word.size() < 32) word += static_cast<char>(D[P++]);
      bool hasArg = false;
      long arg = 0;
      bool neg = false;
      if (P < N && D[P] == '-') {
        neg = true;
        ++P;
      }
      int digits = 0;
      while (P < N && std::isdigit(D[P])) {
        // Digits past the tenth are consumed but not added, which keeps arg bounded.
        if (digits < 10) arg = arg * 10 + (D[P] - '0');
        ++digits;
        ++P;
        hasArg = true;
      }
      if (neg) arg = -arg;
      // One space after a control word ends it and is not text; a second space would be.
      if (P < N && D[P] == ' ') ++P;
      // Handled before the skip tests, because raw bytes in a skipped group could also hold braces
      // and upset depth. The count is cut to the bytes left, so P stays within N.
      if (word == "bin") {
        // Raw bytes follow (pictures, objects): they may hold any brace.
        if (hasArg && arg > 0) P += std::min(static_cast<size_t>(arg), N - P);
        continue;
      }
      // The word itself is not examined: every group marked with \* is skipped until its closing
      // brace.
      if (starPending) {
        starPending = false;
        st.Skip = true;
        continue;
      }
      if (SkippedDestination(word)) {
        Flush(st);
        st.Skip = true;
        continue;
      }
      Control(word, hasArg, arg, st, skipChars);
    }
    // The last run has no closing brace behind it when the input breaks off. Trailing empty
    // paragraphs, left by a final \par, go afterwards.
    Flush(st);
    while (!Paras.empty() && Paras.back().empty()) Paras.pop_back();
    return true;
  }

 private:
  // Applies one control word. Words that produce text check Skip; format words act even in a
  // skipped group, where the closing brace undoes them. Unknown words do nothing.
  void Control(const std::string& w, bool hasArg, long arg, TRtfState& st, size_t& skipChars) {
    // A bare \b switches on, \b0 switches off.
    const bool on = !hasArg || arg != 0;
    if (w == "par" || w == "sect" || w == "row") {
      if (!st.Skip) NewParagraph(st);
    } else if (w == "line") {
      if (!st.Skip) Pending += '\n';
    } else if (w == "tab" || w == "cell") {
      if (!st.Skip) Pending += '\t';
    } else if (w == "b") {
      Flush(st);
      st.Bold = on;
    } else if (w == "i") {
      Flush(st);
      st.Italic = on;
    } else if (w == "ul") {
      Flush(st);
      st.Underline = on;
    } else if (w == "ulnone") {
      Flush(st);
      st.Underline = false;
    } else if (w == "fs") {
      Flush(st);
      // Half-points again: \fs24 is 12 points. A missing or odd value falls back to 0, no size
      // given.
      st.Size = hasArg && arg >= 2 && arg <= 3276 ? static_cast<double>(arg) / 2 : 0;
    } else if (w == "plain") {
      Flush(st);
      st.Bold = st.Italic = st.Underline = false;
      st.Size = 0;
    } else if (w == "ansicpg") {
      // Bytes collected so far belong to the old page and must be converted before it changes. The
      // page holds for the whole document, not per group.
      Flush(st);
      if (hasArg && arg > 0 && arg < 65536) Codepage = static_cast<int>(arg);
    } else if (w == "uc") {
      if (hasArg && arg >= 0 && arg <= 8) st.Uc = static_cast<int>(arg);
    } else if (w == "u") {
      if (!hasArg) return;
      // Negative values are signed 16-bit writes of code points above 32767.
      long cp = arg < 0 ? arg + 65536 : arg;
      if (!st.Skip) {
        // Bytes still waiting come earlier in the text, so they are converted before the new
        // character is appended.
        FlushBytes();
        AppendUtf8(PendingUtf8, static_cast<uint32_t>(cp));
      }
      skipChars = static_cast<size_t>(st.Uc);
    } else if (w == "emdash") {
      if (!st.Skip) AppendUtf8(PendingUtf8Flushed(), 0x2014);
    } else if (w == "endash") {
      if (!st.Skip) AppendUtf8(PendingUtf8Flushed(), 0x2013);
    } else if (w == "bullet") {
      if (!st.Skip) AppendUtf8(PendingUtf8Flushed(), 0x2022);
    } else if (w == "lquote" || w == "rquote") {
      if (!st.Skip) AppendUtf8(PendingUtf8Flushed(), w == "lquote" ? 0x2018 : 0x2019);
    } else if (w == "ldblquote" || w == "rdblquote") {
      if (!st.Skip) AppendUtf8(PendingUtf8Flushed(), w == "ldblquote" ? 0x201C : 0x201D);
    }
  }

  // For characters added directly as UTF-8: converts the waiting bytes first, so the order of the
  // text holds.
  std::string& PendingUtf8Flushed() {
    FlushBytes();
    return PendingUtf8;
  }
  // Code-page bytes are converted in runs, so a multi-byte page's pairs stay
  // together.
  void FlushBytes() {
    if (Pending.empty()) return;
    PendingUtf8 += CodepageToUtf8(Pending, Codepage);
    Pending.clear();
  }
  // Makes one run of the waiting text in the format of st; without text it adds nothing. Total
  // grows here and ends Parse at kTextLimit.
  void Flush(const TRtfState& st) {
    FlushBytes();
    if (PendingUtf8.empty()) return;
    Total += PendingUtf8.size();
    TDocRun r;
    r.Text = std::move(PendingUtf8);
    // A moved-from string has no guaranteed content, so it is emptied explicitly.
    PendingUtf8.clear();
    r.Bold = st.Bold;
    r.Italic = st.Italic;
    r.Underline = st.Underline;
    r.Size = st.Size;
    Paras.back().push_back(std::move(r));
  }
  // Ends the current paragraph and opens the next; an empty one stays as a blank line.
  void NewParagraph(const TRtfState& st) {
    Flush(st);
    Paras.emplace_back();
  }

  const uint8_t* D;
  size_t N;
  size_t P = 0;
  TDocParagraphs& Paras;
  // Bytes still in Codepage; the converted text before them is in PendingUtf8.
  std::string Pending;
  std::string PendingUtf8;
  size_t Total = 0;
  int Codepage = 1252;
};

// ------------------------------------------------------------------ PalmDoc

constexpr int64_t kPdbHeaderSize = 78;
constexpr int64_t kPdbRecordCountAt = 76;
constexpr int kPalmNone = 1, kPalmCompressed = 2;

// Unpacks one record onto the end of out, which also holds the earlier records. The limit is
// tested between codes, so out can pass it by a few bytes; the caller trims it.
void PalmDecompress(TBytesView rec, std::string& out, size_t limit) {
  for (size_t i = 0; i < rec.Size && out.size() < limit; ++i) {
    const uint8_t c = rec.Data[i];
    if (c >= 1 && c <= 8) {
      // c literal bytes follow.
      for (size_t k = 0; k < c && i + 1 < rec.Size; ++k) out += static_cast<char>(rec.Data[++i]);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c >= 0xC0) {
      // One byte stands for a space and a character: 0xE1 gives " a".
      out += ' ';
      out += static_cast<char>(c ^ 0x80);
    } else {
      if (i + 1 >= rec.Size) break;
      // Two bytes hold 11 bits of distance and 3 of length; the mask drops the two marker bits.
      // 0x80 0x29 gives distance 5 and length 1 + 3 = 4.
      const uint16_t pair = static_cast<uint16_t>((c << 8) | rec.Data[++i]);
      const size_t dist = (pair >> 3) & 0x7FF;
      const size_t len = (pair & 7) + 3;
      // A distance before the start of the text is damage: stop this record.
      if (dist == 0 || dist > out.size()) break;
      // Copied one byte at a time because the source may overlap the text being written: distance
      // 1 and length 4 after "a" add "aaaa".
      for (size_t k = 0; k < len; ++k) out += out[out.size() - dist];
    }
  }
}

}  // namespace

// ----------------------------------------------------------------- helpers

std::string CodepageToUtf8(const std::string& bytes, int cp) {
  if (bytes.empty()) return {};
  // Code page 65001 is UTF-8 already, and the bytes pass through unchecked.
  if (cp == 65001) return bytes;
  std::string name = "CP" + std::to_string(cp);
  if (cp == 10000) name = "MACINTOSH";
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  // An unknown page is read as 1252; if even that cannot be opened, the bytes come back
  // unconverted.
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
  std::string out;
  // Four output bytes per input byte cover the longest UTF-8 character, and the rest leaves room
  // for a replacement.
  out.resize(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* o = out.data();
  size_t outLeft = out.size();
  // iconv converts as far as it can and advances the pointers. Success means all input is done; on
  // failure one byte is replaced and the conversion resumes behind it.
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
    if (outLeft < 4) break;
    // A byte the page lacks: a replacement character, and on.
    std::memcpy(o, "\xEF\xBF\xBD", 3);
    o += 3;
    outLeft -= 3;
    ++in;
    --inLeft;
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// Takes a date with an optional time and returns days as TDateTime counts them, or 0 if no valid
// date is found. A time zone suffix is not applied.
TDateTime IsoToDateTime(const std::string& s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double sec = 0;
  const int n = std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf", &y, &mo, &d, &h, &mi, &sec);
  if (n < 3 || y < 1601 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31) return 0;
  // Written so that NaN fails the test too; below 61 allows a leap second.
  if (!(sec >= 0 && sec < 61)) sec = 0;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  const time_t days = timegm(&t) / 86400;
  // 25569 is the day number of 1 January 1970. "2000-01-01T12:00:00" gives 10957 + 25569 + 0.5 =
  // 36526.5.
  return static_cast<double>(days) + 25569.0 + (h * 3600.0 + mi * 60.0 + sec) / 86400.0;
}

// Extracts the first member whose name equals name exactly. Only on true is out complete; a read
// error or an overrun can leave part of the member in it.
bool ZipMember(const uint8_t* data, size_t size, const std::string& name, std::string& out, size_t limit) {
  out.clear();
  if (!data || size < 22) return false;
  archive* a = archive_read_new();
  if (!a) return false;
  // Frees the archive on each of the returns below.
  std::unique_ptr<archive, int (*)(archive*)> guard(a, archive_read_free);
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, data, size) != ARCHIVE_OK) return false;
  archive_entry* e = nullptr;
  for (int i = 0; i < kZipEntryLimit; ++i) {
    const int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL) return false;
    const char* path = archive_entry_pathname(e);
    if (!path || name != path) continue;
    // Refuses an oversized member before unpacking; members without a stored size go on to the
    // check in the loop.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > static_cast<la_int64_t>(limit)) return false;
    char buf[65536];
    for (;;) {
      const la_ssize_t got = archive_read_data(a, buf, sizeof buf);
      if (got < 0) return false;
      if (got == 0) break;
      // The stored size may lie: the limit holds for what comes out.
      if (out.size() + static_cast<size_t>(got) > limit) return false;
      out.append(buf, static_cast<size_t>(got));
    }
    return true;
  }
  return false;
}

// False means broken XML or no body; a body without paragraphs is a success with an empty list.
bool DocxXmlParagraphs(const std::string& xml, TDocParagraphs& paras) {
  paras.clear();
  pugi::xml_document doc;
  if (!ParseXml(doc, xml)) return false;
  pugi::xml_node root = doc.document_element();
  pugi::xml_node body = Child(root, "body");
  if (!body) return false;
  TDocxWalker w{paras};
  w.Block(body, 0);
  return true;
}

// Serves text documents, sheets and slides alike, as Block only looks for paragraphs and headings.
// Newlines at the end are trimmed.
bool OdfXmlText(const std::string& xml, std::string& text) {
  text.clear();
  pugi::xml_document doc;
  if (!ParseXml(doc, xml)) return false;
  pugi::xml_node body = Child(doc.document_element(), "body");
  if (!body) return false;
  TOdfWalker w{text};
  w.Block(body, 0);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return true;
}

// The two parts are independent: an empty or broken one leaves its fields untouched. In a part
// that parses, a missing element gives an empty string, or 0 for a date.
void ReadOoxmlProperties(const std::string& core, const std::string& app, TDocSummary& s) {
  pugi::xml_document doc;
  if (!core.empty() && ParseXml(doc, core)) {
    pugi::xml_node r = doc.document_element();
    s.Title = ChildText(r, "title");
    s.Author = ChildText(r, "creator");
    s.LastAuthor = ChildText(r, "lastModifiedBy");
    s.Created = IsoToDateTime(ChildText(r, "created"));
    s.LastSaved = IsoToDateTime(ChildText(r, "modified"));
    s.LastPrinted = IsoToDateTime(ChildText(r, "lastPrinted"));
  }
  pugi::xml_document ad;
  if (!app.empty() && ParseXml(ad, app)) {
    pugi::xml_node r = ad.document_element();
    s.Template = ChildText(r, "Template");
    s.Company = ChildText(r, "Company");
    s.Manager = ChildText(r, "Manager");
    const std::string pages = ChildText(r, "Pages");
    // Text that is no number reads as 0, and negative counts are raised to 0.
    if (!pages.empty()) s.PageCount = std::clamp<long long>(std::strtoll(pages.c_str(), nullptr, 10), 0, 1LL << 31);
  }
}

void ReadOdfMeta(const std::string& xml, TDocSummary& s) {
  pugi::xml_document doc;
  if (xml.empty() || !ParseXml(doc, xml)) return;
  pugi::xml_node meta = Child(doc.document_element(), "meta");
  if (!meta) return;
  s.Title = ChildText(meta, "title");
  s.Author = ChildText(meta, "initial-creator");
  s.LastAuthor = ChildText(meta, "creator");
  // Without an initial creator, the last one serves as author.
  if (s.Author.empty()) s.Author = s.LastAuthor;
  s.Created = IsoToDateTime(ChildText(meta, "creation-date"));
  s.LastSaved = IsoToDateTime(ChildText(meta, "date"));
  s.LastPrinted = IsoToDateTime(ChildText(meta, "print-date"));
  if (pugi::xml_node t = Child(meta, "template")) {
    const char* title = Attr(t, "title");
    const char* href = Attr(t, "href");
    // The template's title is preferred; without one its link is shown.
    s.Template = title && *title ? title : (href ? href : "");
  }
  if (pugi::xml_node st = Child(meta, "document-statistic"))
    if (const char* pc = Attr(st, "page-count"))
      s.PageCount = std::clamp<long long>(std::strtoll(pc, nullptr, 10), 0, 1LL << 31);
}

bool ReadDocxParagraphs(const uint8_t* data, size_t size, TDocParagraphs& paras) {
  paras.clear();
  std::string xml;
  if (!ZipMember(data, size, "word/document.xml", xml)) return false;
  return DocxXmlParagraphs(xml, paras);
}

bool ReadRtfParagraphs(const uint8_t* data, size_t size, TDocParagraphs& paras) {
  paras.clear();
  if (!data) return false;
  TRtfParser p(data, size, paras);
  return p.Parse();
}

// Newlines stand between paragraphs, not after the last: "a" and "b" give three characters.
std::string ParagraphsText(const TDocParagraphs& paras) {
  std::string out;
  for (size_t i = 0; i < paras.size(); ++i) {
    if (i > 0) out += '\n';
    for (const TDocRun& r : paras[i]) out += r.Text;
  }
  return out;
}

// Record 0 holds the compression, text length and number of text records; the text follows from
// record 1 on. False means a broken record table or another compression.
bool ReadPalmDoc(const uint8_t* data, size_t size, std::string& text) {
  text.clear();
  const TBytesView v(data, size);
  if (size < static_cast<size_t>(kPdbHeaderSize)) return false;
  const uint16_t records = v.BE16(kPdbRecordCountAt);
  // At least record 0 and one text record are needed, and the whole table of eight-byte entries
  // has to lie inside the file.
  if (records < 2 || !v.Contains(kPdbHeaderSize, int64_t{records} * 8)) return false;
  auto recordOffset = [&](uint32_t i) -> int64_t {
    // Index records, one past the last, answers the file's size, so the last record ends there.
    return i < records ? static_cast<int64_t>(v.BE32(kPdbHeaderSize + int64_t{i} * 8)) : static_cast<int64_t>(size);
  };
  const int64_t r0 = recordOffset(0);
  if (!v.Contains(r0, 16)) return false;
  const uint16_t compression = v.BE16(r0);
  const uint32_t textLength = v.BE32(r0 + 4);
  const uint16_t textRecords = v.BE16(r0 + 8);
  if (compression != kPalmNone && compression != kPalmCompressed) return false;
  // The length claimed in the header also caps the output; a claim of 0 gives empty text.
  const size_t limit = std::min<size_t>(textLength, kTextLimit);
  std::string raw;
  for (uint32_t i = 1; i <= textRecords && i < records && raw.size() < limit; ++i) {
    const int64_t from = recordOffset(i);
    const int64_t to = std::min<int64_t>(recordOffset(i + 1), static_cast<int64_t>(size));
    // Offsets out of order leave nothing to read, so the record is skipped.
    if (to <= from) continue;
    const TBytesView rec = v.Sub(from, to - from);
    if (!rec.Size) continue;
    if (compression == kPalmNone) raw.append(reinterpret_cast<const char*>(rec.Data), rec.Size);
    else PalmDecompress(rec, raw, limit);
  }
  if (raw.size() > limit) raw.resize(limit);
  // Some readers' books end a record with a trailing byte of size marks;
  // NUL bytes are not text.
  raw.erase(std::remove(raw.begin(), raw.end(), '\0'), raw.end());
  text = CodepageToUtf8(raw, 1252);
  return true;
}

// Reads the summary fields from an OLE property set: a 28-byte header, then 20-byte entries of a
// 16-byte id and the section's offset. Fields absent from this set keep their values, so two sets
// can fill one TDocSummary. Returns true once a property of a known section was read.
bool ReadPropertySet(const uint8_t* data, size_t size, TDocSummary& s) {
  const TBytesView v(data, size);
  if (v.LE16(0) != 0xFFFE) return false;
  const uint32_t sets = v.LE32(24);
  if (sets == 0 || sets > 16) return false;
  // FMTIDs of the two summary sections (first bytes suffice to tell them).
  static const uint8_t kSummary[4] = {0xE0, 0x85, 0x9F, 0xF2};
  static const uint8_t kDocSummary[4] = {0x02, 0xD5, 0xCD, 0xD5};
  bool any = false;
  for (uint32_t k = 0; k < sets; ++k) {
    const int64_t entry = 28 + int64_t{k} * 20;
    if (!v.Contains(entry, 20)) break;
    const bool summary = std::memcmp(v.Data + entry, kSummary, 4) == 0;
    const bool docSummary = std::memcmp(v.Data + entry, kDocSummary, 4) == 0;
    const int64_t sec = v.LE32(entry + 16);
    const uint32_t secSize = v.LE32(sec);
    const TBytesView sv = v.Sub(sec, std::min<int64_t>(secSize, static_cast<int64_t>(size) - sec));
    if (sv.Size < 8) continue;
    const uint32_t props = sv.LE32(4);
    // Property entries start at offset 8, eight bytes each: an id and an offset counted from the
    // start of the section.
    if (props > 4096 || !sv.Contains(8, int64_t{props} * 8)) continue;
    int cp = 1252;
    // The code page property (1) decides how 8-bit strings read.
    for (uint32_t i = 0; i < props; ++i)
      if (sv.LE32(8 + int64_t{i} * 8) == 1) {
        const int64_t at = sv.LE32(12 + int64_t{i} * 8);
        // Read unsigned, so UTF-8's 65001 (0xFDE9) does not turn negative.
        if (sv.LE16(at) == 2) cp = sv.LE16(at + 4);
      }
    for (uint32_t i = 0; i < props; ++i) {
      const uint32_t id = sv.LE32(8 + int64_t{i} * 8);
      const int64_t at = sv.LE32(12 + int64_t{i} * 8);
      if (!sv.Contains(at, 8)) continue;
      const uint32_t type = sv.LE32(at);
      std::string str;
      bool isStr = false;
      if (type == 0x1E) {
        const uint32_t len = sv.LE32(at + 4);
        const TBytesView b = sv.Sub(at + 8, len);
        if (b.Size || len == 0) {
          str.assign(reinterpret_cast<const char*>(b.Data), b.Size);
          // The stored length counts the terminator and any padding; the text ends at the first
          // NUL.
          const size_t nul = str.find('\0');
          if (nul != std::string::npos) str.resize(nul);
          str = cp == 1200 ? str : CodepageToUtf8(str, cp);
          isStr = true;
        }
      } else if (type == 0x1F) {
        const uint32_t chars = sv.LE32(at + 4);
        const TBytesView b = chars < 0x40000000 ? sv.Sub(at + 8, int64_t{chars} * 2) : TBytesView();
        if (b.Size) {
          str = Utf16LEBytesToUtf8(b);
          const size_t nul = str.find('\0');
          if (nul != std::string::npos) str.resize(nul);
          isStr = true;
        }
      }
      // Ids have meaning only within their section: 14 is the page count here and the manager in
      // the other one.
      if (summary) {
        any = true;
        if (isStr && id == 2) s.Title = str;
        else if (isStr && id == 4) s.Author = str;
        else if (isStr && id == 7) s.Template = str;
        else if (isStr && id == 8) s.LastAuthor = str;
        else if (type == 0x40 && (id == 11 || id == 12 || id == 13)) {
          const TDateTime t = FileTimeToDateTime(sv.LE64(at + 4));
          // The last-printed and times count from 1601 as absolute moments.
          if (id == 11) s.LastPrinted = t;
          else if (id == 12) s.Created = t;
          else s.LastSaved = t;
        } else if (type == 3 && id == 14) {
          const int32_t pages = static_cast<int32_t>(sv.LE32(at + 4));
          // Zero or negative page counts are stored as 0.
          s.PageCount = pages > 0 ? pages : 0;
        }
      } else if (docSummary) {
        any = true;
        if (isStr && id == 14) s.Manager = str;
        else if (isStr && id == 15) s.Company = str;
      }
    }
  }
  return any;
}

// ------------------------------------------------------------- the facade

TDocKind DocumentKindOf(const std::string& ext) {
  static const struct {
    const char* Ext;
    TDocKind Kind;
  } kKinds[] = {{"docx", dkWordX}, {"odp", dkOdp}, {"ods", dkOds}, {"odt", dkOdt},
                {"pdb", dkPalm},   {"rtf", dkRtf}, {"wpd", dkWpd}, {"wri", dkWri}};
  for (const auto& k : kKinds)
    if (ext == k.Ext) return k.Kind;
  // Extensions not listed are treated as Word. The comparison is exact, so ext has to be lower
  // case and without its dot.
  return dkWord;
}

// A cheap look at the first bytes; a match does not promise that ReadDocument succeeds.
bool DocumentSignatureMatches(TDocKind kind, const uint8_t* d, size_t n) {
  if (!d) return false;
  switch (kind) {
    case dkWord: return StartsWith(d, n, kOleMagic, 4);
    // A .docx is a ZIP, or a compound file when it is encrypted.
    case dkWordX: return StartsWith(d, n, kOleMagic, 4) || StartsWith(d, n, kZipMagic, 4);
    case dkOdp:
    case dkOds:
    case dkOdt: return StartsWith(d, n, kZipMagic, 4);
    // PalmDoc has no fixed first bytes; ReadPalmDoc checks the structure instead.
    case dkPalm: return true;
    case dkRtf: return StartsWith(d, n, kRtfMagic, sizeof kRtfMagic);
    case dkWpd: return StartsWith(d, n, kWpdMagic, 4);
    // The first byte is left open; the length test comes first because three bytes are indexed
    // directly.
    case dkWri: return n >= 4 && d[1] == 0xBE && d[2] == 0 && d[3] == 0;
  }
  return false;
}

const char* DocumentFormatName(TDocKind kind) {
  switch (kind) {
    case dkWord:
    case dkWordX: return "Microsoft Office Document";
    case dkOdp: return "OpenOffice Presentation";
    case dkOds: return "OpenOffice Spreadsheet";
    case dkOdt: return "OpenOffice Document";
    case dkPalm: return "Palm Document";
    case dkRtf: return "Rich Text File";
    case dkWpd: return "WordPerfect Document";
    case dkWri: return "Windows Write Document";
  }
  return "";
}

// Resets c, then fills it by kind. True means the text was read. On false, PasswordProtected or a
// summary may still be set and is worth showing. Exceptions, such as a failed allocation, also end
// as false.
bool ReadDocument(TDocKind kind, const uint8_t* data, size_t size, TDocContent& c) {
  c = TDocContent{};
  if (!data || size == 0) return false;
  try {
    switch (kind) {
      case dkWord: return ReadWordBinary(data, size, c);
      case dkWordX: {
        // An encrypted Word 2007 file is a compound file holding the package.
        if (IsCompoundFile(data, size)) return ReadWordBinary(data, size, c);
        // Set even if both parts are missing; the fields are then simply empty.
        c.HasSummary = true;
        std::string core, app;
        // The results are ignored on purpose: properties are optional, and an absent part leaves
        // an empty string that ReadOoxmlProperties skips.
        ZipMember(data, size, "docProps/core.xml", core, 4 * 1024 * 1024);
        ZipMember(data, size, "docProps/app.xml", app, 4 * 1024 * 1024);
        ReadOoxmlProperties(core, app, c.Summary);
        TDocParagraphs paras;
        if (!ReadDocxParagraphs(data, size, paras)) return false;
        c.Text = ParagraphsText(paras);
        return true;
      }
      case dkOdp:
      case dkOds:
      case dkOdt: {
        c.HasSummary = true;
        std::string meta, content;
        ZipMember(data, size, "meta.xml", meta, 4 * 1024 * 1024);
        ReadOdfMeta(meta, c.Summary);
        // Unlike the metadata, the content is required.
        if (!ZipMember(data, size, "content.xml", content)) return false;
        return OdfXmlText(content, c.Text);
      }
      case dkPalm: return ReadPalmDoc(data, size, c.Text);
      case dkRtf: {
        TDocParagraphs paras;
        if (!ReadRtfParagraphs(data, size, paras)) return false;
        c.Text = ParagraphsText(paras);
        return true;
      }
      case dkWpd: return ReadWordPerfect(data, size, c.Text);
      case dkWri: return ReadWrite(data, size, c.Text);
    }
  } catch (const std::exception&) {
  }
  return false;
}
