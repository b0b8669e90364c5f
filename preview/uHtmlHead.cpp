/*
 * Walks a page's bytes once from the front and collects the title and each opening tag with its
 * attributes, stopping at the body, the element limit or the end. ScanHtmlHead does the walking,
 * with Lower making names comparable and Decode resolving entities in attribute values and the
 * title. HtmlMetaValue then searches the collected elements and never goes back to the page text.
 * Broken markup raises no error: the scan keeps what it has gathered so far.
 */
#include "preview/uHtmlHead.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "preview/uDocReaders.h"

namespace {

// A head with more elements than this is not a page anyone wrote.
constexpr size_t kElementLimit = 4096;
constexpr size_t kTitleLimit = 4096;

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 0x7F become where char is signed.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Makes a single pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<". For
// an entity it can't read it emits just the '&' and carries on with the next character, which
// leaves the text as typed.
std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const size_t semi = s.find(';', i);
    // Allows up to nine characters between '&' and ';', enough for "&#x10FFFF;", so a lone '&'
    // doesn't pair with a semicolon far along the text.
    if (semi == std::string::npos || semi - i > 10) {
      out += '&';
      continue;
    }
    const std::string ent = s.substr(i + 1, semi - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent == "nbsp") out += "\xC2\xA0";
    else if (ent.size() > 1 && ent[0] == '#') {
      const bool hex = ent[1] == 'x' || ent[1] == 'X';
      const std::string digits = ent.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 7) {
        out += '&';
        continue;
      }
      char* end = nullptr;
      const unsigned long v = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // strtoul stops at the first character it can't use; anything left over, as in "&#12z;",
      // means this is not a number.
      if (!end || *end) {
        out += '&';
        continue;
      }
      AppendUtf8(out, static_cast<uint32_t>(v));
    } else {
      out += '&';
      continue;
    }
    // Lands on the semicolon; the loop's own increment then steps past it.
    i = semi;
  }
  return out;
}

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.'; }

}  // namespace

THtmlHead ScanHtmlHead(const std::string& html) {
  THtmlHead head;
  const size_t n = html.size();
  size_t i = 0;
  while (i < n && head.Elements.size() < kElementLimit) {
    const size_t lt = html.find('<', i);
    if (lt == std::string::npos) break;
    i = lt + 1;
    if (html.compare(lt, 4, "<!--") == 0) {
      const size_t end = html.find("-->", lt + 4);
      if (end == std::string::npos) break;
      i = end + 3;
      continue;
    }
    // Closing tags end up here too, including the "</" at which the title and script branches
    // below resume.
    if (i < n && (html[i] == '!' || html[i] == '?' || html[i] == '/')) {
      const size_t gt = html.find('>', i);
      if (gt == std::string::npos) break;
      i = gt + 1;
      continue;
    }
    size_t p = i;
    while (p < n && NameChar(html[p])) ++p;
    // A '<' with no name after it, as in "a < b", is plain text; i already stands past it, so the
    // scan moves on.
    if (p == i) continue;
    THtmlElement e;
    e.Tag = Lower(html.substr(i, p - i));
    // Attributes until the tag closes.
    while (p < n && html[p] != '>') {
      while (p < n && (std::isspace(static_cast<unsigned char>(html[p])) || html[p] == '/')) ++p;
      const size_t ns = p;
      while (p < n && html[p] != '=' && html[p] != '>' && html[p] != '/' &&
             !std::isspace(static_cast<unsigned char>(html[p])))
        ++p;
      std::string name = Lower(html.substr(ns, p - ns));
      while (p < n && std::isspace(static_cast<unsigned char>(html[p]))) ++p;
      std::string value;
      if (p < n && html[p] == '=') {
        ++p;
        while (p < n && std::isspace(static_cast<unsigned char>(html[p]))) ++p;
        if (p < n && (html[p] == '"' || html[p] == '\'')) {
          const char q = html[p++];
          // Looking straight for the matching quote lets a value contain '>'. Without a closing
          // quote the value takes the rest of the page and the scan ends after this element.
          const size_t end = html.find(q, p);
          const size_t stop = end == std::string::npos ? n : end;
          value = html.substr(p, stop - p);
          p = end == std::string::npos ? n : end + 1;
        } else {
          // An unquoted value ends only at a blank or '>', so the slashes in href=a/b stay part of
          // it.
          const size_t vs = p;
          while (p < n && html[p] != '>' && !std::isspace(static_cast<unsigned char>(html[p]))) ++p;
          value = html.substr(vs, p - vs);
        }
      }
      // Attributes beyond 256 are still parsed but dropped, so the end of the tag is found all the
      // same.
      if (!name.empty() && e.Attributes.size() < 256) e.Attributes.emplace_back(std::move(name), Decode(value));
      else if (name.empty() && p < n && html[p] != '>') ++p;
    }
    i = p < n ? p + 1 : n;
    // Leaves before the push below, so the body element itself is not in Elements.
    if (e.Tag == "body") break;
    if (e.Tag == "title") {
      const size_t end = html.find("</", i);
      std::string raw = html.substr(i, (end == std::string::npos ? n : end) - i);
      if (raw.size() > kTitleLimit) raw.resize(kTitleLimit);
      std::string t;
      bool space = false;
      // A blank is only noted, and written once another character follows: "  A \n B " gives "A
      // B", with nothing at either end.
      for (char c : Decode(raw)) {
        if (std::isspace(static_cast<unsigned char>(c))) {
          space = !t.empty();
          continue;
        }
        if (space) t += ' ';
        space = false;
        t += c;
      }
      if (head.Title.empty()) head.Title = t;
      // Without a "</" i stays just after the title tag, and the text taken as title is scanned
      // for elements as well.
      if (end != std::string::npos) i = end;
    } else if (e.Tag == "script" || e.Tag == "style") {
      // Their text may hold anything that looks like a tag.
      const size_t end = html.find("</", i);
      i = end == std::string::npos ? n : end;
    }
    head.Elements.push_back(std::move(e));
  }
  return head;
}

// Elements are tried in page order, and the first that matches either way decides.
std::string HtmlMetaValue(const THtmlHead& head, const std::string& key) {
  const std::string k = Lower(key);
  for (const THtmlElement& e : head.Elements) {
    if (e.Tag != "meta") continue;
    std::string name, content, own;
    bool hasName = false;
    for (const auto& [an, av] : e.Attributes) {
      if (an == "name" && !hasName) {
        name = Lower(av);
        hasName = true;
      } else if (an == "content" && content.empty()) {
        content = av;
      } else if (an == k && own.empty()) {
        own = av;
      }
    }
    // A matching name ends the search even if its content is empty; later elements are not
    // consulted.
    if (hasName && name == k) return content;
    // Covers elements such as <meta charset="utf-8"> when the key is "charset".
    if (!own.empty()) return own;
  }
  return {};
}
