#include "output/uFTPClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "engine/uWriteAll.h"

namespace {

// The upload hands libcurl at most this much per call, so the data source
// is asked for small pieces and a stop is seen between them.
constexpr int64_t kUploadPiece = 2048;
// The longest listing kept: a server that streams without end is cut off.
constexpr size_t kMaxListing = 64u << 20;
// The caller's pump runs at least this often while a command waits.
constexpr int kPollMs = 50;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Trim(const std::string& s) { return TrimBlanks(s); }

bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

int MonthOf(const std::string& s) {
  static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() != 3) return 0;
  std::string l = s;
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int i = 0; i < 12; ++i)
    if (l == names[i]) return i + 1;
  return 0;
}

// Whitespace-separated tokens with the offset just past each one.
struct TToken {
  std::string Text;
  size_t End;
};
std::vector<TToken> Tokens(const std::string& line, size_t maxTokens) {
  std::vector<TToken> out;
  size_t i = 0;
  while (i < line.size() && out.size() < maxTokens) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.push_back({line.substr(start, i - start), i});
  }
  return out;
}

bool ParseInt64(const std::string& s, int64_t& v) {
  if (s.empty() || s.size() > 18) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

bool ParseHourMinute(const std::string& s, int& h, int& m) {
  const size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2 || s.size() - colon - 1 != 2) return false;
  const std::string hs = s.substr(0, colon), ms = s.substr(colon + 1);
  if (!AllDigits(hs) || !AllDigits(ms)) return false;
  h = std::stoi(hs);
  m = std::stoi(ms);
  return h < 24 && m < 60;
}

bool ValidDay(int y, int mo, int d) { return y >= 1601 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31; }

int YearOf(TDateTime t) {
  const time_t secs = static_cast<time_t>(DateTimeToUnix(t));
  struct tm tmv {};
  gmtime_r(&secs, &tmv);
  return tmv.tm_year + 1900;
}

bool UsableName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && IsSafeRemoteName(name);
}

bool ParseUnix(const std::string& line, TFTPListItem& item, TDateTime now) {
  const char kind = line[0];
  if (std::strchr("-dlbcps", kind) == nullptr || line.size() < 10) return false;
  // The mode is ten characters (an ACL mark may follow); the rest is owner,
  // group, size, month, day, time or year, name, where some servers leave
  // out the group or the link count. The month finds the size and the date.
  const std::vector<TToken> t = Tokens(line, 9);
  if (t.size() < 6) return false;
  for (size_t m = 2; m + 2 < t.size(); ++m) {
    const int month = MonthOf(t[m].Text);
    if (!month || !AllDigits(t[m + 1].Text)) continue;
    int64_t size = 0;
    if (!ParseInt64(t[m - 1].Text, size)) continue;
    const int day = std::stoi(t[m + 1].Text);
    const std::string& yt = t[m + 2].Text;
    int year = 0, h = 0, mi = 0;
    if (AllDigits(yt) && yt.size() == 4) {
      year = std::stoi(yt);
    } else if (ParseHourMinute(yt, h, mi)) {
      year = YearOf(now);
      if (EncodeDateTime(year, month, std::min(day, 28), h, mi, 0) > now + 1.0) --year;
    } else {
      continue;
    }
    // One blank separates the date from the name; any further blanks belong
    // to the name.
    const size_t at = t[m + 2].End + 1;
    if (at > line.size()) return false;
    std::string name = line.substr(at);
    item = TFTPListItem{};
    item.Folder = kind == 'd';
    item.Link = kind == 'l';
    if (item.Link) {
      const size_t arrow = name.find(" -> ");
      if (arrow != std::string::npos) name.resize(arrow);
    }
    if (!UsableName(name)) return false;
    item.Name = name;
    item.Size = item.Folder ? 0 : size;
    if (ValidDay(year, month, day)) {
      const TDateTime d = EncodeDateTime(year, month, day, h, mi, 0);
      item.Date = d > 0 ? d : 0;
    }
    return true;
  }
  return false;
}

bool ParseDos(const std::string& line, TFTPListItem& item) {
  const std::vector<TToken> t = Tokens(line, 3);
  if (t.size() < 3) return false;
  const std::string& ds = t[0].Text;
  int mo = 0, d = 0, y = 0;
  if (ds.size() < 8 || (ds[2] != '-' && ds[2] != '/') || (ds[5] != '-' && ds[5] != '/')) return false;
  const std::string ms = ds.substr(0, 2), dd = ds.substr(3, 2), ys = ds.substr(6);
  if (!AllDigits(ms) || !AllDigits(dd) || !AllDigits(ys) || (ys.size() != 2 && ys.size() != 4)) return false;
  mo = std::stoi(ms);
  d = std::stoi(dd);
  y = std::stoi(ys);
  if (ys.size() == 2) y += y < 70 ? 2000 : 1900;
  std::string ts = t[1].Text;
  int h = 0, mi = 0;
  bool pm = false, am = false;
  if (ts.size() > 2) {
    const std::string suffix = ts.substr(ts.size() - 2);
    pm = suffix == "PM" || suffix == "pm";
    am = suffix == "AM" || suffix == "am";
    if (pm || am) ts.resize(ts.size() - 2);
  }
  if (!ParseHourMinute(ts, h, mi)) return false;
  if (pm && h < 12) h += 12;
  if (am && h == 12) h = 0;
  // Size or <DIR>, then one or more blanks, then the name.
  const std::vector<TToken> rest = Tokens(line, 4);
  if (rest.size() < 4) return false;
  const std::string& third = rest[2].Text;
  item = TFTPListItem{};
  if (third == "<DIR>") {
    item.Folder = true;
  } else if (!ParseInt64(third, item.Size)) {
    return false;
  }
  size_t at = rest[2].End;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  const std::string name = line.substr(at);
  if (!UsableName(name)) return false;
  item.Name = name;
  if (ValidDay(y, mo, d)) item.Date = EncodeDateTime(y, mo, d, h, mi, 0);
  return true;
}

// A remote path component as it goes into a URL: every byte that is not
// plainly safe is percent-encoded, so a name can never add a path part.
std::string Escape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool ValidHost(const std::string& h) {
  if (h.empty() || h.size() > 253) return false;
  return std::all_of(h.begin(), h.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

std::vector<std::string> SplitPath(const std::string& p) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    const size_t j = p.find('/', i);
    const std::string part = p.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!part.empty()) parts.push_back(part);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return parts;
}

}  // namespace

bool IsSafeRemoteName(const std::string& name) {
  return name.find('\r') == std::string::npos && name.find('\n') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool ParseListLine(const std::string& raw, TFTPListItem& item, TDateTime now) {
  try {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return false;
    if (std::isdigit(static_cast<unsigned char>(line[0]))) return ParseDos(line, item);
    return ParseUnix(line, item, now);
  } catch (const std::exception&) {
    // A number too large for its field: a line that is no entry.
    return false;
  }
}

std::vector<TFTPListItem> ParseListing(const std::string& text, TDateTime now, size_t maxItems) {
  std::vector<TFTPListItem> out;
  size_t i = 0;
  while (i < text.size() && out.size() < maxItems) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    TFTPListItem item;
    if (ParseListLine(text.substr(i, j - i), item, now)) out.push_back(std::move(item));
    i = j + 1;
  }
  return out;
}

void SplitServerName(const std::string& text, uint16_t defaultPort, std::string& host, uint16_t& port) {
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    const std::string p = Trim(text.substr(colon + 1));
    if (AllDigits(p)) {
      const long v = std::stol(p);
      host = Trim(text.substr(0, colon));
      // Taken to 16 bits, 70000 would quietly become 4464: a port outside
      // the range is no port at all.
      port = v >= 1 && v <= 65535 ? static_cast<uint16_t>(v) : defaultPort;
      return;
    }
  }
  host = Trim(text);
  port = defaultPort;
}

// --- the client

namespace {

// The client's one edge: libcurl answers with codes, but names, addresses
// and listings are built in memory; memory that runs out fails the call,
// and LastError says so.
template <class T, class F>
T Guarded(std::string& error, T failed, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    error = *e.what() ? e.what() : "unknown error";
    return failed;
  }
}

}  // namespace

struct TFTPClient::TRequest {
  std::string Url;
  bool NoBody = false;
  bool ListOnly = false;
  bool Upload = false;
  bool Append = false;
  int64_t UploadSize = 0;
  const TOnGetData* Source = nullptr;
  int64_t Position = 0;
  int64_t Remaining = 0;
  bool SourceEnded = false;
  // The server took the upload command and asked for its data.
  bool DataAsked = false;
  std::string Range;
  // Received bytes: into Text (bounded), or to a file descriptor.
  std::string* Text = nullptr;
  size_t TextLimit = kMaxListing;
  std::vector<uint8_t>* Bytes = nullptr;
  size_t BytesLimit = 0;
  int Fd = -1;
  bool WriteFailed = false;
  // Why a callback refused the transfer (the local write's errno, the data
  // source's failure): libcurl itself only says that a callback refused.
  std::string Failure;
  struct curl_slist* QuoteList = nullptr;
  curl_off_t ContentLength = -1;
};

TFTPClient::TFTPClient() {
  GlobalInit();
  ResetHandle();
}

TFTPClient::~TFTPClient() {
  OnDisconnected = nullptr;
  if (FMulti) curl_multi_cleanup(static_cast<CURLM*>(FMulti));
  if (FEasy) curl_easy_cleanup(static_cast<CURL*>(FEasy));
}

void TFTPClient::ResetHandle() {
  // The connection cache lives in the multi handle: freeing it closes the
  // control connection (with QUIT where the server still listens).
  if (FMulti) curl_multi_cleanup(static_cast<CURLM*>(FMulti));
  if (FEasy) curl_easy_cleanup(static_cast<CURL*>(FEasy));
  FEasy = curl_easy_init();
  FMulti = curl_multi_init();
}

void TFTPClient::Lost() {
  const bool was = FConnected;
  FConnected = false;
  FCurrentDir.clear();
  if (was && OnDisconnected) OnDisconnected();
}

std::string TFTPClient::Resolve(const std::string& name) const {
  std::vector<std::string> parts;
  if (name.empty() || name[0] != '/') parts = SplitPath(FCurrentDir);
  for (const std::string& p : SplitPath(name)) {
    if (p == ".") continue;
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string TFTPClient::UrlOf(const std::string& absPath) const {
  // "%2F" makes the path absolute on the server instead of relative to the
  // login folder; every component is escaped, so no name adds a part.
  std::string url = "ftp://" + Host + ":" + std::to_string(Port) + "/%2F";
  const std::vector<std::string> parts = SplitPath(absPath);
  for (size_t i = 0; i < parts.size(); ++i) url += (i ? "/" : "") + Escape(parts[i]);
  if (!absPath.empty() && absPath.back() == '/' && !parts.empty()) url += "/";
  if (parts.empty()) url += "/";
  return url;
}

bool TFTPClient::Perform(TRequest& r) {
  LastError.clear();
  LastResponseCode = 0;
  FAbort = false;
  if (!ValidHost(Host) || (UseProxy && !ValidHost(ProxyHost))) {
    LastError = "invalid host name";
    return false;
  }
  CURL* e = static_cast<CURL*>(FEasy);
  CURLM* m = static_cast<CURLM*>(FMulti);
  if (!e || !m) return false;
  curl_easy_reset(e);
  curl_easy_setopt(e, CURLOPT_URL, r.Url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(e, CURLOPT_USERNAME, UserName.c_str());
  curl_easy_setopt(e, CURLOPT_PASSWORD, Password.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs));
  curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(std::max<int64_t>(1, ResponseTimeoutMs / 1000)));
  curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
  if (!Passive) curl_easy_setopt(e, CURLOPT_FTPPORT, "-");
  if (UseProxy) {
    const std::string proxy = "http://" + ProxyHost + (ProxyPort ? ":" + std::to_string(ProxyPort) : std::string());
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, ProxyUserName.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, ProxyPassword.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  }
  if (r.NoBody) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  if (r.ListOnly) curl_easy_setopt(e, CURLOPT_DIRLISTONLY, 1L);
  if (!r.Range.empty()) curl_easy_setopt(e, CURLOPT_RANGE, r.Range.c_str());
  if (r.QuoteList) curl_easy_setopt(e, CURLOPT_QUOTE, r.QuoteList);
  if (r.Upload) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.UploadSize));
    if (r.Append) curl_easy_setopt(e, CURLOPT_APPEND, 1L);
    curl_easy_setopt(e, CURLOPT_READDATA, &r);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, +[](char* buf, size_t size, size_t n, void* user) -> size_t {
      auto* q = static_cast<TRequest*>(user);
      const int64_t room = static_cast<int64_t>(size * n);
      q->DataAsked = true;
      const int64_t want = std::min({kUploadPiece, q->Remaining, room});
      if (want <= 0 || !q->Source || !*q->Source) return 0;
      // Called from inside libcurl: nothing may be thrown through its C code.
      try {
        std::vector<uint8_t> piece;
        (*q->Source)(q->Position, want, piece);
        if (piece.empty()) {
          q->SourceEnded = true;
          return 0;
        }
        const size_t got = std::min(piece.size(), static_cast<size_t>(want));
        std::memcpy(buf, piece.data(), got);
        q->Position += static_cast<int64_t>(got);
        q->Remaining -= static_cast<int64_t>(got);
        return got;
      } catch (const std::exception& ex) {
        q->Failure = *ex.what() ? ex.what() : "unknown error";
        return CURL_READFUNC_ABORT;
      }
    });
  }
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* user) -> size_t {
    auto* q = static_cast<TRequest*>(user);
    const size_t len = size * n;
    // Called from inside libcurl: nothing may be thrown through its C code.
    try {
      if (q->Text) {
        if (q->Text->size() + len > q->TextLimit) {
          q->Failure = "the listing is too long";
          return 0;
        }
        q->Text->append(p, len);
      } else if (q->Bytes) {
        const size_t take = std::min(len, q->BytesLimit - std::min(q->BytesLimit, q->Bytes->size()));
        q->Bytes->insert(q->Bytes->end(), p, p + take);
      } else if (q->Fd >= 0) {
        if (!WriteAll(q->Fd, reinterpret_cast<const uint8_t*>(p), len)) {
          q->WriteFailed = true;
          q->Failure = std::strerror(errno);
          return 0;
        }
      }
    } catch (const std::exception& ex) {
      q->Failure = *ex.what() ? ex.what() : "unknown error";
      return 0;
    }
    return len;
  });

  CURLcode result = CURLE_OK;
  bool stopped = false;
  if (curl_multi_add_handle(m, e) != CURLM_OK) return false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) break;
    int left = 0;
    bool done = false;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (OnIdle && !OnIdle()) FAbort = true;
    if (FAbort) {
      stopped = true;
      break;
    }
    curl_multi_poll(m, nullptr, 0, kPollMs, nullptr);
  }
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  LastResponseCode = code;
  curl_off_t length = -1;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) r.ContentLength = length;
  curl_multi_remove_handle(m, e);
  if (stopped) {
    // libcurl closes a connection whose transfer was cut in the middle; the
    // next command connects anew on its own.
    LastError = "stopped";
    return false;
  }
  if (result != CURLE_OK) {
    LastError = r.Failure.empty() ? curl_easy_strerror(result) : r.Failure;
    switch (result) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
      case CURLE_OPERATION_TIMEDOUT:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_LOGIN_DENIED:
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_FTP_ACCEPT_FAILED:
      case CURLE_FTP_ACCEPT_TIMEOUT:
        // The server is gone or unusable: the session ends here, so the
        // pages show it and a later command does not pretend to go on.
        ResetHandle();
        Lost();
        break;
      default: break;
    }
    return false;
  }
  return true;
}

bool TFTPClient::Connect() {
  return Guarded(LastError, false, [&]() -> bool {
    if (FConnected) Disconnect();
    ResetHandle();
    TRequest r;
    r.Url = UrlOf("/");
    r.NoBody = true;
    if (!Perform(r)) return false;
    char* entry = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(FEasy), CURLINFO_FTP_ENTRY_PATH, &entry);
    FConnected = true;
    FCurrentDir = entry && entry[0] == '/' ? Resolve(entry) : "/";
    return true;
  });
}

void TFTPClient::Disconnect() {
  ResetHandle();
  Lost();
}

bool TFTPClient::ChangeDir(const std::string& dir) {
  return Guarded(LastError, false, [&]() -> bool {
    if (!FConnected || !IsSafeRemoteName(dir)) return false;
    const std::string target = Resolve(dir);
    TRequest r;
    r.Url = UrlOf(target == "/" ? "/" : target + "/");
    r.NoBody = true;
    if (!Perform(r)) return false;
    FCurrentDir = target;
    return true;
  });
}

bool TFTPClient::ListNames(std::vector<std::string>& names) {
  names.clear();
  return Guarded(LastError, false, [&]() -> bool {
    if (!FConnected) return false;
    std::string text;
    TRequest r;
    r.Url = UrlOf(FCurrentDir == "/" ? "/" : FCurrentDir + "/");
    r.ListOnly = true;
    r.Text = &text;
    if (!Perform(r)) return false;
    size_t i = 0;
    while (i < text.size()) {
      size_t j = text.find('\n', i);
      if (j == std::string::npos) j = text.size();
      std::string n = text.substr(i, j - i);
      if (!n.empty() && n.back() == '\r') n.pop_back();
      // Some servers answer NLST with paths; the last part is the name.
      const size_t slash = n.rfind('/');
      if (slash != std::string::npos) n = n.substr(slash + 1);
      if (!n.empty() && n != "." && n != "..") names.push_back(n);
      i = j + 1;
    }
    return true;
  });
}

bool TFTPClient::List(std::vector<TFTPListItem>& items) {
  items.clear();
  return Guarded(LastError, false, [&]() -> bool {
    if (!FConnected) return false;
    std::string text;
    TRequest r;
    r.Url = UrlOf(FCurrentDir == "/" ? "/" : FCurrentDir + "/");
    r.Text = &text;
    if (!Perform(r)) return false;
    const auto now = std::chrono::system_clock::now();
    const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    items = ParseListing(text, UnixToDateTime(secs));
    return true;
  });
}

bool TFTPClient::Quote(const std::vector<std::string>& commands) {
  if (!FConnected) return false;
  TRequest r;
  for (const std::string& c : commands) {
    if (!IsSafeRemoteName(c)) {
      curl_slist_free_all(r.QuoteList);
      LastError = "a name holds a line break";
      return false;
    }
    r.QuoteList = curl_slist_append(r.QuoteList, c.c_str());
  }
  r.Url = UrlOf(FCurrentDir == "/" ? "/" : FCurrentDir + "/");
  r.NoBody = true;
  const bool ok = Perform(r);
  curl_slist_free_all(r.QuoteList);
  return ok;
}

bool TFTPClient::MakeDir(const std::string& name) {
  return Guarded(LastError, false, [&]() -> bool {
    return !name.empty() && Quote({"MKD " + Resolve(name)});
  });
}

bool TFTPClient::RemoveDir(const std::string& name) {
  return Guarded(LastError, false, [&]() -> bool {
    return !name.empty() && Quote({"RMD " + Resolve(name)});
  });
}

bool TFTPClient::Delete(const std::string& name) {
  return Guarded(LastError, false, [&]() -> bool {
    return !name.empty() && Quote({"DELE " + Resolve(name)});
  });
}

bool TFTPClient::Rename(const std::string& from, const std::string& to) {
  return Guarded(LastError, false, [&]() -> bool {
    return !from.empty() && !to.empty() && Quote({"RNFR " + Resolve(from), "RNTO " + Resolve(to)});
  });
}

int64_t TFTPClient::Size(const std::string& name) {
  return Guarded(LastError, int64_t{-1}, [&]() -> int64_t {
    if (!FConnected || name.empty() || !IsSafeRemoteName(name)) return -1;
    TRequest r;
    r.Url = UrlOf(Resolve(name));
    r.NoBody = true;
    if (!Perform(r)) return -1;
    return r.ContentLength >= 0 ? static_cast<int64_t>(r.ContentLength) : -1;
  });
}

bool TFTPClient::Put(const std::string& name, int64_t size, const TOnGetData& onGetData, bool append) {
  return Guarded(LastError, false, [&]() -> bool {
    LastPutStarted = false;
    if (!FConnected || name.empty() || !IsSafeRemoteName(name) || size < 0) {
      if (name.empty()) LastError = "The destination filename can not be empty";
      return false;
    }
    TRequest r;
    r.Url = UrlOf(Resolve(name));
    r.Upload = true;
    r.Append = append;
    r.UploadSize = size;
    r.Source = &onGetData;
    r.Remaining = size;
    if (append) {
      const int64_t start = Size(name);
      // Appending from an unknown size would put the data in the wrong place.
      if (start < 0) return false;
      r.Position = start;
    }
    const bool ok = Perform(r);
    LastPutStarted = r.DataAsked;
    if (ok && r.Remaining > 0) {
      // libcurl accepts an upload that ended early when the server does not
      // check the size; the file is still not whole.
      LastError = "the data ended early";
      return false;
    }
    return ok;
  });
}

bool TFTPClient::Get(const std::string& name, std::vector<uint8_t>& out, int64_t offset, int64_t size) {
  out.clear();
  return Guarded(LastError, false, [&]() -> bool {
    if (!FConnected || name.empty() || !IsSafeRemoteName(name) || offset < 0 || size <= 0 || size > (64 << 20))
      return false;
    TRequest r;
    r.Url = UrlOf(Resolve(name));
    r.Range = std::to_string(offset) + "-" + std::to_string(offset + size - 1);
    r.Bytes = &out;
    r.BytesLimit = static_cast<size_t>(size);
    Perform(r);
    return static_cast<int64_t>(out.size()) == size;
  });
}

bool TFTPClient::Download(const std::string& name, const std::string& localPath) {
  std::string temp;
  const bool done = Guarded(LastError, false, [&]() -> bool {
    if (!FConnected || name.empty() || !IsSafeRemoteName(name) || localPath.empty()) return false;
    temp = localPath + ".partial-XXXXXX";
    std::vector<char> tmpl(temp.begin(), temp.end());
    tmpl.push_back('\0');
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
      LastError = std::string("cannot create the local file: ") + std::strerror(errno);
      return false;
    }
    temp.assign(tmpl.data());
    TRequest r;
    r.Url = UrlOf(Resolve(name));
    r.Fd = fd;
    bool ok = Perform(r) && !r.WriteFailed;
    if (!ok && LastError.empty()) LastError = r.Failure;
    // EINVAL: a file that cannot be synced (a pipe, a special file system).
    if (::fsync(fd) != 0 && errno != EINVAL && ok) {
      LastError = std::strerror(errno);
      ok = false;
    }
    if (::close(fd) != 0 && ok) {
      LastError = std::strerror(errno);
      ok = false;
    }
    // The rename refuses an existing target, so a file that appeared
    // meanwhile is never overwritten.
    if (ok && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, localPath.c_str(), RENAME_NOREPLACE) != 0) {
      LastError = "the local file exists or cannot be written";
      ok = false;
    }
    ::unlink(temp.c_str());
    return ok;
  });
  // A throw between the temporary file and its rename leaves it behind otherwise.
  if (!done && !temp.empty()) ::unlink(temp.c_str());
  return done;
}
