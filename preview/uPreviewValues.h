#pragma once
// Values of the preview record that code without Qt fills too: the items
// of an archive listing, the version strings of an executable, and the
// callback that stops a job.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

struct TPreviewArchiveItem {
  std::string Name;
  int64_t Size = 0;
  int64_t PackedSize = 0;
  bool IsFolder = false;
  // The entry's folder in the same list, -1 at the top level.
  int32_t ParentIndex = -1;
  std::string FileType;
  TDateTime Modified = 0;  // local time
};
using TPreviewArchiveItems = std::vector<TPreviewArchiveItem>;
using TPreviewExeValues = std::array<std::string, 12>;
using TOnPreviewCanAbort = std::function<bool()>;
// True once the caller asked a reader to stop.
inline bool Aborted(const TOnPreviewCanAbort& f) { return f && f(); }
// True when a name is in a list of names (kinds, extensions).
inline bool InList(const std::vector<std::string>& list, const std::string& key) {
  for (const std::string& k : list)
    if (k == key) return true;
  return false;
}

// One message of a mail file: the three header lines, the body that is
// shown, and where the message lies in the file with its attachments' names.
struct TPreviewMailAttachName {
  std::string ID;    // the part's "X-Attachment-Id:" value, empty when none
  std::string Text;  // the attachment's file name as the message gives it
};
struct TPreviewMailHeader {
  std::string SendFrom;
  std::string SendTo;
  std::string Theme;
};
struct TPreviewMailText {
  std::string Body;
  bool IsHtml = false;
};
struct TPreviewMailAttach {
  // The message's byte range in the file; both 0 when it is the whole file
  // or when the file holds no message bodies.
  int64_t Start = 0;
  int64_t Size = 0;
  std::vector<TPreviewMailAttachName> Names;
};
struct TPreviewMail {
  TPreviewMailHeader Header;
  TPreviewMailText Text;
  TPreviewMailAttach Attach;
};
using TPreviewMails = std::vector<TPreviewMail>;

// One contact of an address card or a contact file. Text is UTF-8.
struct TPreviewContact {
  std::string Name;
  std::string Nickname;
  std::string Company;
  std::string JobTitle;
  std::vector<std::string> Phones;
  std::vector<std::string> Emails;
  std::vector<std::string> WorkAddress;
  std::vector<std::string> HomeAddress;
  std::vector<std::string> Urls;
  std::string Notes;
  // A photo's link as the card gives it; only shown, never opened.
  std::string ImageUrl;
  std::vector<uint8_t> ImageData;
};
using TPreviewContacts = std::vector<TPreviewContact>;
