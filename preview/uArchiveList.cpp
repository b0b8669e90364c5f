#include "preview/uArchiveList.h"

#include <archive.h>
#include <archive_entry.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "engine/e_uAllFS.h"
#include "engine/uFunctions.h"

namespace {

// libarchive asks for data in pieces of our choosing: large, so that a
// found file is read in few sector-service calls (each one a trip to the
// interface thread). Its ZIP reader still visits every member's local
// header after reading the central directory, so members smaller than a
// piece are read through anyway; larger ones are skipped by seeking.
constexpr size_t kReadPiece = 128 * 1024;

struct TCallbackState {
  const TArchiveSource* Source = nullptr;
  std::vector<uint8_t> Buffer;
  bool Failed = false;
};

la_ssize_t ReadCallback(struct archive* a, void* user, const void** buffer) {
  auto* s = static_cast<TCallbackState*>(user);
  *buffer = s->Buffer.data();
  const int64_t got = s->Source->Read ? s->Source->Read(s->Buffer.data(), static_cast<int64_t>(s->Buffer.size())) : -1;
  if (got < 0) {
    s->Failed = true;
    archive_set_error(a, EIO, "read failed");
    return ARCHIVE_FATAL;
  }
  return static_cast<la_ssize_t>(got);
}

la_int64_t SeekCallback(struct archive*, void* user, la_int64_t offset, int whence) {
  auto* s = static_cast<TCallbackState*>(user);
  const int64_t pos = s->Source->Seek ? s->Source->Seek(offset, whence) : -1;
  return pos < 0 ? ARCHIVE_FATAL : pos;
}

la_int64_t SkipCallback(struct archive*, void* user, la_int64_t request) {
  auto* s = static_cast<TCallbackState*>(user);
  if (request <= 0 || !s->Source->Seek) return 0;
  const int64_t here = s->Source->Seek(0, 1);
  if (here < 0) return 0;
  // Never skip past the end: libarchive takes a skip it asked for as done.
  const int64_t end = s->Source->Seek(0, 2);
  if (end < 0) return 0;
  const int64_t step = std::min<int64_t>(request, std::max<int64_t>(0, end - here));
  if (s->Source->Seek(here + step, 0) < 0) return 0;
  return step;
}

bool MentionsPassword(const char* message) {
  if (!message) return false;
  const std::string m = UpperAscii(message);
  return m.find("PASSPHRASE") != std::string::npos || m.find("ENCRYPT") != std::string::npos ||
         m.find("DECRYPTION") != std::string::npos;
}

std::string TrimBelow33(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
  return s.substr(b, e - b);
}

// Unix seconds to the local date and time.
TDateTime LocalDateTime(int64_t seconds) {
  struct tm t {};
  const time_t tt = static_cast<time_t>(seconds);
  if (!localtime_r(&tt, &t)) return UnixToDateTime(seconds);
  return UnixToDateTime(seconds + t.tm_gmtoff);
}

bool HasExtension(const std::string& shortName) {
  const size_t dot = shortName.rfind('.');
  return dot != std::string::npos && dot + 1 < shortName.size();
}

std::string ShortName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FolderPart(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Both separators mean the same folder; names are compared in one form.
std::string SlashForm(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace

TArchiveListResult ListArchive(const TArchiveSource& ASource, const std::string& APassword,
                               TArchiveListing& AOut, const TOnPreviewCanAbort& OnCanAbort) {
  AOut = TArchiveListing();
  struct archive* a = archive_read_new();
  if (!a) return alDamaged;
  TArchiveListResult result = alDamaged;
  TCallbackState state;
  try {
    state.Source = &ASource;
    state.Buffer.resize(kReadPiece);
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    if (!APassword.empty()) archive_read_add_passphrase(a, APassword.c_str());
    archive_read_set_seek_callback(a, SeekCallback);
    if (archive_read_open2(a, &state, nullptr, ReadCallback, SkipCallback, nullptr) != ARCHIVE_OK) {
      result = state.Failed && OnCanAbort && OnCanAbort() ? alAborted : alDamaged;
      archive_read_free(a);
      return result;
    }
    bool checked = false;  // the password was tried on one encrypted entry
    bool encrypted = false;
    struct archive_entry* entry = nullptr;
    for (;;) {
      if (OnCanAbort && OnCanAbort()) {
        result = alAborted;
        break;
      }
      const int r = archive_read_next_header(a, &entry);
      if (r == ARCHIVE_EOF) {
        result = alListed;
        break;
      }
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        if (state.Failed && OnCanAbort && OnCanAbort()) result = alAborted;
        else if (MentionsPassword(archive_error_string(a))) result = alProtected;
        else result = alDamaged;
        break;
      }
      if (AOut.Entries.size() >= kArchiveMaxEntries) {
        result = alListed;
        break;
      }
      TArchiveEntry e;
      if (const char* p = archive_entry_pathname_utf8(entry)) e.Path = p;
      else if (const char* q = archive_entry_pathname(entry)) e.Path = q;
      // A folder entry is stored with a trailing separator.
      while (e.Path.size() > 1 && (e.Path.back() == '/' || e.Path.back() == '\\')) e.Path.pop_back();
      e.SizeKnown = archive_entry_size_is_set(entry) != 0;
      e.Size = e.SizeKnown ? std::max<int64_t>(0, archive_entry_size(entry)) : 0;
      e.TimeKnown = archive_entry_mtime_is_set(entry) != 0;
      e.MTime = e.TimeKnown ? archive_entry_mtime(entry) : 0;
      e.IsDir = archive_entry_filetype(entry) == AE_IFDIR;
      e.Encrypted = archive_entry_is_encrypted(entry) != 0;
      if (e.Encrypted) {
        encrypted = true;
        if (!APassword.empty() && !checked && !e.IsDir && e.Size > 0) {
          checked = true;
          // Reading a few bytes makes libarchive check the password.
          char probe[64];
          if (archive_read_data(a, probe, sizeof probe) < 0) {
            result = alProtected;
            AOut.Entries.clear();
            break;
          }
        }
      }
      AOut.Entries.push_back(std::move(e));
    }
    if (const char* name = archive_format_name(a)) AOut.FormatName = name;
    if (result == alListed && encrypted && APassword.empty()) result = alProtected;
    if (result == alListed && encrypted && !checked && !APassword.empty()) {
      // Only empty encrypted entries: nothing to try the password on, and
      // nothing hidden behind it either.
    }
  } catch (const std::exception&) {
    result = alDamaged;
  }
  archive_read_free(a);
  if (result != alListed) AOut.Entries.clear();
  return result;
}

bool MakeArchiveItems(const TArchiveListing& AListing, TPreviewArchiveItems& AItems,
                      TArchiveTotals& ATotals, const std::string& AFolderText) {
  AItems.clear();
  ATotals = TArchiveTotals();
  try {
    int32_t unnamed = 1;
    int64_t named = 0;
    std::vector<std::string> full;  // slash form of each item's whole path
    for (const TArchiveEntry& e : AListing.Entries) {
      const std::string trimmed = TrimBelow33(e.Path);
      if (trimmed == ".") continue;
      TPreviewArchiveItem it;
      if (!trimmed.empty()) {
        it.Name = e.Path;
        ++named;
      } else {
        it.Name = "File " + std::to_string(unnamed++);
      }
      it.Size = e.SizeKnown ? e.Size : -1;
      it.IsFolder = e.IsDir || (!HasExtension(ShortName(it.Name)) && it.Size == 0);
      it.FileType = it.IsFolder || it.Size < 0
                        ? AFolderText
                        : GetFileTypeDescription(ShortName(it.Name));
      it.Modified = e.TimeKnown ? LocalDateTime(e.MTime) : 0;
      if (it.IsFolder) ++ATotals.Folders;
      else ++ATotals.Files;
      if (e.SizeKnown && !it.IsFolder) ATotals.Unpacked += e.Size;
      full.push_back(SlashForm(it.Name));
      AItems.push_back(std::move(it));
    }
    // The first folder of each full path is the one its contents hang from.
    std::unordered_map<std::string, int32_t> folders;
    for (size_t i = 0; i < AItems.size(); ++i)
      if (AItems[i].IsFolder) folders.emplace(full[i], static_cast<int32_t>(i));
    for (size_t i = 0; i < AItems.size(); ++i) {
      const std::string parent = FolderPart(full[i]);
      if (parent.empty()) continue;
      const auto it = folders.find(parent);
      // A folder never hangs from itself (a hostile "a/a" pair cannot make
      // a loop: the parent's path is always shorter than the child's).
      if (it != folders.end() && it->second != static_cast<int32_t>(i)) AItems[i].ParentIndex = it->second;
    }
    for (TPreviewArchiveItem& it : AItems) it.Name = ShortName(it.Name);
    return named > 0;
  } catch (const std::exception&) {
    AItems.clear();
    return false;
  }
}

std::string CompressionText(int64_t APacked, int64_t AUnpacked) {
  if (AUnpacked <= 0) return "0%";
  const double ratio = static_cast<double>(APacked) * 100.0 / static_cast<double>(AUnpacked);
  // nearbyint rounds halves to the even neighbour in the default mode.
  const double r = std::nearbyint(ratio);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f%%", r);
  return buf;
}
