#include "preview/uPreviewMailGeneral.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <cctype>
#include <mutex>

namespace {

// A message nests parts inside parts; a hostile one may nest thousands
// deep or hold millions of tiny parts. Both walks stop at these bounds.
constexpr int kMaxDepth = 64;
constexpr int kMaxParts = 20000;

void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
template <class T>
struct TGRef {
  T* p = nullptr;
  explicit TGRef(T* v = nullptr) : p(v) {}
  ~TGRef() {
    if (p) g_object_unref(p);
  }
  TGRef(const TGRef&) = delete;
  TGRef& operator=(const TGRef&) = delete;
};

// The message in the bytes; null when GMime finds none. GMime copies the
// bytes, so the caller's buffer may change afterwards.
GMimeMessage* ParseMessage(const uint8_t* data, size_t size) {
  InitGMime();
  // An mbox separator ("From " and the envelope) is not a header line;
  // left in front, it would end the header block before From: and To:.
  if (size >= 5 && std::equal(data, data + 5, "From ")) {
    const uint8_t* nl = static_cast<const uint8_t*>(memchr(data, '\n', size));
    if (!nl) return nullptr;
    size -= static_cast<size_t>(nl + 1 - data);
    data = nl + 1;
  }
  TGRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(data), size));
  if (!stream.p) return nullptr;
  TGRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
  if (!parser.p) return nullptr;
  g_mime_parser_set_format(parser.p, GMIME_FORMAT_MESSAGE);
  return g_mime_parser_construct_message(parser.p, nullptr);
}

std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

bool IsUtf8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

// Bytes that are not UTF-8 read as Windows-1251 (every byte but 0x98 maps;
// a failed conversion falls back to Latin-1, which always does).
std::string FallbackToUtf8(const std::string& text) {
  if (IsUtf8(text)) return text;
  gsize written = 0;
  for (const char* charset : {"WINDOWS-1251", "ISO-8859-1"}) {
    gchar* conv = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", charset, nullptr, &written, nullptr);
    if (conv) {
      std::string out(conv, written);
      g_free(conv);
      return out;
    }
  }
  return {};
}


// Parts in the order a reader meets them: the part before its sub-parts,
// sub-parts in order, an attached message's own parts inside it.
void Walk(GMimeObject* obj, int depth, int& count, const std::function<void(GMimeObject*)>& visit) {
  if (!obj || depth > kMaxDepth || count >= kMaxParts) return;
  ++count;
  visit(obj);
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart* mp = GMIME_MULTIPART(obj);
    const int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n && count < kMaxParts; ++i) Walk(g_mime_multipart_get_part(mp, i), depth + 1, count, visit);
  } else if (GMIME_IS_MESSAGE_PART(obj)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    if (inner) Walk(g_mime_message_get_mime_part(inner), depth + 1, count, visit);
  }
}

// The part's file name: the disposition's filename, else the type's name.
std::string FileNameOf(GMimeObject* obj) {
  if (!GMIME_IS_PART(obj)) return {};
  return Str(g_mime_part_get_filename(GMIME_PART(obj)));
}

std::string HeaderExact(GMimeObject* obj, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(obj);
  if (!list) return {};
  const int n = g_mime_header_list_get_count(list);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    if (h && std::strcmp(Str(g_mime_header_get_name(h)).c_str(), name) == 0) return Str(g_mime_header_get_value(h));
  }
  return {};
}

std::vector<uint8_t> DecodedContent(GMimeObject* obj) {
  std::vector<uint8_t> out;
  if (!GMIME_IS_PART(obj)) return out;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
  if (!content) return out;
  TGRef<GMimeStream> mem(g_mime_stream_mem_new());
  if (!mem.p) return out;
  if (g_mime_data_wrapper_write_to_stream(content, mem.p) < 0) return out;
  GByteArray* ba = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.p));
  if (ba && ba->len) out.assign(ba->data, ba->data + ba->len);
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ReadMessage(const uint8_t* data, size_t size, const std::string& joinFormat, TPreviewMail& result,
                 const TOnPreviewCanAbort& canAbort) {
  TGRef<GMimeMessage> msg(ParseMessage(data, size));
  if (!msg.p) return false;
  if (canAbort && canAbort()) return false;
  GMimeObject* root = GMIME_OBJECT(msg.p);
  const std::string from = Str(g_mime_object_get_header(root, "From"));
  std::vector<std::string> to;
  if (InternetAddressList* list = g_mime_message_get_to(msg.p)) {
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
      char* t = internet_address_to_string(internet_address_list_get_address(list, i), nullptr, FALSE);
      to.push_back(Str(t));
      g_free(t);
    }
  }
  // A To: line GMime reads no address from still names someone.
  if (to.empty()) {
    const std::string raw = TrimMailText(Str(g_mime_object_get_header(root, "To")));
    if (!raw.empty()) to.push_back(raw);
  }
  const std::string subject = Str(g_mime_message_get_subject(msg.p));
  std::string all = from;
  for (const std::string& t : to) all += t + "\n";
  all += subject;
  if (TrimMailText(all).empty()) return false;

  result = TPreviewMail();
  result.Header.SendFrom = from;
  result.Header.SendTo = JoinPairwise(to, joinFormat);
  result.Header.Theme = subject;
  int count = 0;
  Walk(g_mime_message_get_mime_part(msg.p), 0, count, [&](GMimeObject* part) {
    const std::string name = FileNameOf(part);
    if (!name.empty()) {
      result.Attach.Names.push_back({TrimMailText(HeaderExact(part, "X-Attachment-Id")), name});
      return;
    }
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (!type || Lower(Str(g_mime_content_type_get_media_type(type))) != "text" || !GMIME_IS_TEXT_PART(part)) return;
    // The text converted from the part's charset; a charset iconv does not
    // know leaves the bytes as they are, which may not be UTF-8.
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    std::string body = Str(text);
    g_free(text);
    body = FallbackToUtf8(body);
    result.Text.Body = TrimMailText(body);
    result.Text.IsHtml = Lower(Str(g_mime_content_type_get_media_subtype(type))) != "plain";
  });
  return true;
}

}  // namespace

TPreviewMailType PreviewMailTypeOf(const std::string& AExt) {
  const std::string e = Lower(AExt);
  if (e == "eml" || e == "mbs" || e == "msg") return pmSingleMail;
  if (e == "tbn") return pmTheBatTBN;
  if (e == "tbb") return pmTheBatTBB;
  if (e.empty()) return pmThunderbird;
  return pmUnknown;
}

std::string TrimMailText(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

std::string JoinPairwise(const std::vector<std::string>& items, const std::string& format) {
  if (items.empty()) return {};
  std::string out = items[0];
  const size_t first = format.find("%s");
  const size_t second = first == std::string::npos ? std::string::npos : format.find("%s", first + 2);
  for (size_t i = 1; i < items.size(); ++i) {
    if (second == std::string::npos) {
      out += ", " + items[i];
      continue;
    }
    out = format.substr(0, first) + out + format.substr(first + 2, second - first - 2) + items[i] +
          format.substr(second + 2);
  }
  return out;
}


std::string DecodeMailHeaderText(const std::string& text) {
  InitGMime();
  std::string in = FallbackToUtf8(text);
  // GMime stops at NUL; a found field may hold one.
  in.erase(std::find(in.begin(), in.end(), '\0'), in.end());
  char* dec = g_mime_utils_header_decode_text(nullptr, in.c_str());
  std::string out = dec ? std::string(dec) : in;
  g_free(dec);
  return out;
}

TPreviewMailGeneral::TPreviewMailGeneral() { InitGMime(); }

bool TPreviewMailGeneral::ReadMail(const std::vector<uint8_t>& AData, TPreviewMail& AResult,
                                   const TOnPreviewCanAbort& OnCanAbort) const {
  try {
    if (AData.empty()) return false;
    return ReadMessage(AData.data(), AData.size(), JoinFormat, AResult, OnCanAbort);
  } catch (const std::exception&) {
    return false;
  }
}

bool TPreviewMailGeneral::ReadMail(const std::vector<uint8_t>& AData, int64_t AStart, int64_t ASize,
                                   TPreviewMail& AResult, const TOnPreviewCanAbort& OnCanAbort) const {
  try {
    if (AStart < 0 || ASize <= 0 || static_cast<uint64_t>(AStart) > AData.size() ||
        static_cast<uint64_t>(ASize) > AData.size() - static_cast<uint64_t>(AStart))
      return false;
    return ReadMessage(AData.data() + AStart, static_cast<size_t>(ASize), JoinFormat, AResult, OnCanAbort);
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<uint8_t> TPreviewMailGeneral::GetAttach(const std::vector<uint8_t>& AData, int64_t AStart,
                                                    int64_t ASize, int32_t ANumber, bool) const {
  try {
    if (AData.empty() || ANumber < 0) return {};
    // A single message's range is the whole data.
    if (AStart == 0 && ASize == 0) ASize = static_cast<int64_t>(AData.size());
    if (AStart < 0 || ASize <= 0 || static_cast<uint64_t>(AStart) > AData.size() ||
        static_cast<uint64_t>(ASize) > AData.size() - static_cast<uint64_t>(AStart))
      return {};
    TGRef<GMimeMessage> msg(ParseMessage(AData.data() + AStart, static_cast<size_t>(ASize)));
    if (!msg.p) return {};
    int count = 0, number = 0;
    std::vector<uint8_t> out;
    bool found = false;
    Walk(g_mime_message_get_mime_part(msg.p), 0, count, [&](GMimeObject* part) {
      if (found || FileNameOf(part).empty()) return;
      if (number++ != ANumber) return;
      found = true;
      // A message-base part whose content lies in a file outside the base
      // has none here; its path names a file of the computer the base came
      // from, never one of this computer, so nothing is read.
      out = DecodedContent(part);
    });
    return out;
  } catch (const std::exception&) {
    return {};
  }
}
