/*
 * Turns the bytes of a contact file into TPreviewContact values. For vCards, ReadVCards decodes
 * the bytes to UTF-8, cuts the text at the BEGIN:VCARD markers, and passes each piece through
 * SplitVCard, which makes records of names and values, and MapVCard, which sorts them into fields.
 * Quoted-printable and base64 stay encoded until MapVCard, because continuation lines must be
 * joined first. ReadContactXml fills one contact straight from the XML tree. The functions keep no
 * state between calls, and both readers report exceptions as false.
 */
#include "preview/uPreviewContactRead.h"

#include <iconv.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 0x7F are where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The search goes on after the inserted text, so the result is not scanned again: replacing two
// breaks by one turns a run of three into two, not one. The from string must not be empty, or the
// loop would match at every position.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Tests the shape of the bytes: the lead byte gives a length of 1 to 4, and the rest must look
// like 10xxxxxx. In Windows-1252 text, 0xE4 followed by "b" announces three bytes, but 0x62 is no
// continuation byte, so the text is refused and BytesAsText takes the other path.
bool ValidUtf8(const char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(p[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Bytes in a character set converted to UTF-8 by glibc's iconv; what does
// not convert is left out.
std::string ToUtf8(const char* p, size_t n, const char* charset) {
  iconv_t cd = iconv_open("UTF-8//IGNORE", charset);
  // An unknown character set gives an empty string; DecodeContactText reads that as a failed guess
  // and tries the next one.
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  std::vector<char> buf(65536);
  char* in = const_cast<char*>(p);
  size_t left = n;
  while (left > 0) {
    char* o = buf.data();
    size_t room = buf.size();
    // iconv moves the input and output pointers itself. When the buffer is full it returns E2BIG,
    // and the next round goes on from there with an empty buffer.
    const size_t r = iconv(cd, &in, &left, &o, &room);
    // Appended before the result is looked at, because a call that fails midway has still written
    // what it converted up to that point.
    out.append(buf.data(), static_cast<size_t>(o - buf.data()));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // A broken unit: step over it so the loop always moves on.
      if (left == 0) break;
      ++in;
      --left;
    }
  }
  iconv_close(cd);
  return out;
}

std::string Ansi(const std::string& bytes) { return ToUtf8(bytes.data(), bytes.size(), "WINDOWS-1252"); }

// Plain ASCII passes as UTF-8, so the Windows-1252 path is taken just for bytes that cannot be
// UTF-8, such as a lone 0xE9.
std::string BytesAsText(const std::string& bytes) {
  return ValidUtf8(bytes.data(), bytes.size()) ? bytes : Ansi(bytes);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::vector<std::string> SplitTextLines(const std::string& s) {
  // As a string list reads text: CR, LF or CR LF end a line, and a final
  // line break adds no empty line.
  std::vector<std::string> out;
  // The empty string gives no lines at all, not one empty line, so a property without a value has
  // an empty Values list. "a", CR LF, CR LF, "b" gives "a", an empty line and "b".
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && s[j] != '\r' && s[j] != '\n') ++j;
    out.push_back(s.substr(i, j - i));
    if (j < s.size() && s[j] == '\r') {
      ++j;
      if (j < s.size() && s[j] == '\n') ++j;
    } else if (j < s.size()) {
      ++j;
    }
    i = j;
  }
  return out;
}

// Makes one line of a value's components: "Smith;John" arrives as two and becomes "Smith John".
// Empty components and those starting with "<" are left out, and the decoding runs once over the
// joined text.
std::string JoinedValue(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    if (v.empty() || v[0] == '<') continue;
    out = Trim(out.empty() ? v : out + " " + v);
  }
  return Trim(DecodeQuotedPrintable(out));
}

// Keeps each component as its own entry, so an address gives one entry per filled part, and
// repeated properties add to the same list.
void AddEntries(std::vector<std::string>& list, const std::vector<std::string>& values) {
  for (const std::string& v : values)
    if (!v.empty()) list.push_back(Trim(DecodeQuotedPrintable(v)));
}

// A PHOTO value of at least this many characters is taken as the picture itself, a shorter one as
// a link.
constexpr size_t kPhotoBase64Min = 512;
// A card with more lines than this is not an address card.
constexpr size_t kMaxRecords = 100000;

}  // namespace

std::string DecodeQuotedPrintable(const std::string& s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '=') {
      bytes += s[i];
      continue;
    }
    // A soft line break: "=" at the end of a line joins it to the next.
    if (i + 1 < s.size() && (s[i + 1] == '\r' || s[i + 1] == '\n')) {
      ++i;
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      continue;
    }
    const int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
    const int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
    // An "=" without two hex digits after it is kept as it is, and the characters behind it are
    // read normally.
    if (hi < 0 || lo < 0) {
      bytes += '=';
      continue;
    }
    bytes += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // The character set is judged only once the bytes are complete, because one character can span
  // several escapes: "=C3=A9" gives the bytes C3 A9, which together are one letter.
  return BytesAsText(bytes);
}

std::vector<uint8_t> DecodeBase64Loose(const std::string& s) {
  std::vector<uint8_t> out;
  out.reserve(s.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    // Collects 6 bits per character and hands out a byte once 8 are there. Old bits run off the
    // top of acc harmlessly, as no more than 12 are ever pending. "TQ==" gives 12 bits: the byte
    // 0x4D, and 4 left over that are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string DecodeContactText(const std::vector<uint8_t>& d) {
  const char* p = reinterpret_cast<const char*>(d.data());
  const size_t n = d.size();
  // A byte-order mark says what the text is; Windows writes its address
  // book exports as UTF-16 with one.
  if (n >= 2 && d[0] == 0xFF && d[1] == 0xFE) return ToUtf8(p + 2, n - 2, "UTF-16LE");
  if (n >= 2 && d[0] == 0xFE && d[1] == 0xFF) return ToUtf8(p + 2, n - 2, "UTF-16BE");
  // Even after a UTF-8 mark the bytes are checked, so text that breaks the rules of UTF-8 is still
  // read as Windows-1252.
  if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) return BytesAsText(std::string(p + 3, n - 3));
  // Text without a mark is guessed from its start: "BE" in UTF-16 little-endian is 42 00 45 00. An
  // empty conversion falls through to the next guess.
  if (n >= 4 && d[1] == 0 && d[3] == 0) {
    std::string s = ToUtf8(p, n, "UTF-16LE");
    if (!s.empty()) return s;
  }
  if (n >= 4 && d[0] == 0 && d[2] == 0) {
    std::string s = ToUtf8(p, n, "UTF-16BE");
    if (!s.empty()) return s;
  }
  return BytesAsText(std::string(p, n));
}

// Reads the card line by line and stops at END:VCARD. BEGIN:VCARD itself becomes a record too,
// which MapVCard passes over.
TVRecords SplitVCard(const std::string& card) {
  TVRecords recs;
  for (const std::string& line : SplitTextLines(card)) {
    if (Trim(line) == "END:VCARD" && !recs.empty()) break;
    const size_t colon = line.find(':');
    // A property has a colon with no blank before it. "TEL;CELL:+49 30" is one; "see also: this"
    // and lines that begin with a blank continue the property before them.
    const bool property = colon != std::string::npos && line.find_first_of(" \t") > colon;
    if (property) {
      if (recs.size() >= kMaxRecords) break;
      TVRecord r;
      const std::string head = line.substr(0, colon);
      size_t a = 0;
      // Cuts the head at its semicolons: "TEL;HOME;VOICE" gives three names, the first being the
      // property.
      while (true) {
        const size_t b = head.find(';', a);
        r.Names.push_back(head.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos) break;
        a = b + 1;
      }
      // Semicolons and the written-out \n both become line breaks, and SplitTextLines then makes
      // the components. ";;Main St 1;Berlin" starts with two breaks, which shrink to one, so the
      // values are an empty one, "Main St 1" and "Berlin".
      std::string value = ReplaceAll(line.substr(colon + 1), ";", "\n");
      value = ReplaceAll(value, "\\n", "\n");
      value = ReplaceAll(value, "\n\n", "\n");
      r.Values = SplitTextLines(value);
      if (!r.Names.empty()) recs.push_back(std::move(r));
    } else if (!recs.empty()) {
      TVRecord& last = recs.back();
      // A property whose value starts on the next line has no component yet, and back() needs one.
      if (last.Values.empty()) last.Values.emplace_back();
      std::string more = line;
      if (more.find("\\n") != std::string::npos) {
        more = ReplaceAll(more, "\\n", "\n");
        more = ReplaceAll(more, "\n\n", "\n");
      }
      // The break is kept for the decoders. "Caf=C3=" continued by "=A9" has "=" before the break,
      // which DecodeQuotedPrintable takes as a soft one and joins; DecodeBase64Loose skips the
      // breaks in a wrapped picture.
      last.Values.back() += "\n" + Trim(more);
    }
  }
  for (TVRecord& r : recs) {
    for (std::string& s : r.Names) s = Trim(s);
    for (std::string& s : r.Values) s = Trim(s);
  }
  return recs;
}

static bool IsWorkAddress(const std::vector<std::string>& names) {
  // vCard 2.1 writes the bare parameter (ADR;WORK), 3.0 and 4.0 a type list
  // (ADR;TYPE=WORK,POSTAL or ADR;TYPE="work";TYPE=pref), which is what
  // phones and mail programs export.
  for (size_t i = 1; i < names.size(); ++i) {
    const std::string n = Upper(names[i]);
    if (n == "WORK") return true;
    if (n.compare(0, 5, "TYPE=") != 0) continue;
    std::string list = n.substr(5);
    list.erase(std::remove(list.begin(), list.end(), '"'), list.end());
    size_t a = 0;
    // The bound includes the list's end so that the last item is tested: "HOME,WORK" has size 9
    // and gives "HOME", then "WORK" from 5 to 9. After that a would be 10, which ends the loop.
    while (a <= list.size()) {
      const size_t b = std::min(list.find(',', a), list.size());
      if (Trim(list.substr(a, b - a)) == "WORK") return true;
      a = b + 1;
    }
  }
  return false;
}

// Single fields such as ORG or TITLE are overwritten when they repeat, while phones, mail
// addresses, links and address parts pile up. FN wins over N in whatever order they come, because
// N waits in fallback until the end.
TPreviewContact MapVCard(const TVRecords& recs) {
  TPreviewContact c;
  std::string fallback;
  for (const TVRecord& r : recs) {
    if (r.Names.empty()) continue;
    const std::string name = Upper(r.Names[0]);
    if (name == "FN") c.Name = JoinedValue(r.Values);
    else if (name == "N") fallback = JoinedValue(r.Values);
    else if (name == "NICKNAME") c.Nickname = JoinedValue(r.Values);
    else if (name == "ORG") c.Company = JoinedValue(r.Values);
    else if (name == "TITLE") c.JobTitle = JoinedValue(r.Values);
    else if (name == "NOTE") c.Notes = JoinedValue(r.Values);
    else if (name == "TEL") AddEntries(c.Phones, r.Values);
    else if (name == "EMAIL") AddEntries(c.Emails, r.Values);
    else if (name == "URL") AddEntries(c.Urls, r.Values);
    else if (name == "ADR") {
      AddEntries(IsWorkAddress(r.Names) ? c.WorkAddress : c.HomeAddress, r.Values);
    } else if (name == "PHOTO" && !r.Values.empty()) {
      // Continuation lines are already joined into the first value, so its length covers a wrapped
      // picture and not just its first line.
      if (r.Values[0].size() >= kPhotoBase64Min) c.ImageData = DecodeBase64Loose(r.Values[0]);
      else c.ImageUrl = r.Values[0];
    }
  }
  if (c.Name.empty()) c.Name = fallback;
  return c;
}

bool ReadVCards(const std::vector<uint8_t>& data, bool firstOnly, TPreviewContacts& contacts,
                const TOnPreviewCanAbort& canAbort) {
  try {
    const std::string text = DecodeContactText(data);
    if (text.empty()) return false;
    static const std::string kBegin = "BEGIN:VCARD";
    std::vector<size_t> starts;
    // A card runs from its marker to the next one, so a missing END:VCARD does not merge two
    // cards. Text ahead of the first marker is ignored.
    for (size_t p = text.find(kBegin); p != std::string::npos; p = text.find(kBegin, p + 10)) starts.push_back(p);
    // Without any marker the whole text is tried as one card.
    if (starts.empty()) starts.push_back(0);
    if (Aborted(canAbort)) return false;
    // The list may already hold contacts, so success means that it grew.
    const size_t before = contacts.size();
    for (size_t i = 0; i < starts.size(); ++i) {
      const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
      TPreviewContact c = MapVCard(SplitVCard(text.substr(starts[i], end - starts[i])));
      // Cards without a name are passed over, so firstOnly stops at the first named card, not
      // simply the first one.
      if (c.Name.empty()) continue;
      contacts.push_back(std::move(c));
      if (firstOnly) break;
      // On an abort the contacts read so far stay in the list; the caller has to go by the result.
      if (Aborted(canAbort)) return false;
    }
    return contacts.size() > before;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// pugixml gives an empty string for a missing node, and child() of a missing node is again a
// missing node. That is why the chains in ReadContactXml need no tests on the way.
std::string Text(const pugi::xml_node& n) { return n.text().get(); }

}  // namespace

bool ReadContactXml(const std::vector<uint8_t>& data, TPreviewContacts& contacts, const TOnPreviewCanAbort& canAbort) {
  try {
    pugi::xml_document doc;
    const pugi::xml_parse_result ok = doc.load_buffer(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
    if (!ok) return false;
    const pugi::xml_node root = doc.document_element();
    if (!root) return false;
    if (Aborted(canAbort)) return false;
    TPreviewContact c;
    // pugixml does not resolve namespaces, so the "c:" prefix is simply part of the names being
    // compared.
    const pugi::xml_node name = root.child("c:NameCollection").child("c:Name");
    c.Name = Text(name.child("c:FormattedName"));
    if (c.Name.empty()) c.Name = Trim(Text(name.child("c:GivenName"))) + " " + Trim(Text(name.child("c:FamilyName")));
    c.Nickname = Text(name.child("c:Nickname"));
    const pugi::xml_node pos = root.child("c:PositionCollection").child("c:Position");
    c.Company = Text(pos.child("c:Company"));
    c.JobTitle = Text(pos.child("c:JobTitle"));
    for (const pugi::xml_node& n : root.child("c:PhoneNumberCollection").children())
      if (n.type() == pugi::node_element) c.Phones.push_back(Text(n.child("c:Number")));
    for (const pugi::xml_node& n : root.child("c:EmailAddressCollection").children())
      if (n.type() == pugi::node_element) c.Emails.push_back(Text(n.child("c:Address")));
    for (const pugi::xml_node& n : root.child("c:PhysicalAddressCollection").children()) {
      if (n.type() != pugi::node_element) continue;
      const bool business = Text(n.child("c:LabelCollection").child("c:Label")) == "Business";
      // Home takes the lines of one address only: once it has any, further non-business addresses
      // are skipped. Business addresses are all gathered in WorkAddress.
      if (!business && !c.HomeAddress.empty()) continue;
      std::vector<std::string>& target = business ? c.WorkAddress : c.HomeAddress;
      for (const pugi::xml_node& part : n.children()) {
        if (part.type() != pugi::node_element) continue;
        // Only parts that begin with text add a line. c:LabelCollection holds elements instead, so
        // the label does not end up in the address.
        const pugi::xml_node first = part.first_child();
        if (first && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
          target.push_back(first.value());
      }
    }
    for (const pugi::xml_node& n : root.child("c:UrlCollection").children())
      if (n.type() == pugi::node_element) c.Urls.push_back(Text(n.child("c:Value")));
    c.Notes = Text(root.child("c:Notes"));
    const pugi::xml_node photo = root.child("c:PhotoCollection").child("c:Photo");
    c.ImageUrl = Text(photo.child("c:Url"));
    c.ImageData = DecodeBase64Loose(Text(photo.child("c:Value")));
    contacts.push_back(std::move(c));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Case does not matter, but the extension must come without its dot: ".vcf" would not match.
bool IsVCardExtension(const std::string& ext) {
  const std::string e = Upper(ext);
  return e == "VCARD" || e == "VCF";
}
