/*
 * Turns the bytes of a mail file into TPreviewMail records, with one reader for each of four
 * layouts: a lone message, a The Bat! header base, a The Bat! message base and an mbox mailbox. A
 * reader locates the messages and appends them to the caller's list; the header base is decoded
 * field by field here, while the others hand byte ranges to TPreviewMailGeneral::ReadMail. For the
 * message base and the mailbox that range is kept in Attach.Start and Attach.Size, counted from
 * the start of the data, as GetAttach needs it. The job picks between listing messages and filling
 * a card, which works from the last message.
 */
#include "preview/uPreviewMailKinds.h"

#include <algorithm>
#include <cstring>

#include "engine/uFunctions.h"

namespace {

bool StartsWith(const std::vector<uint8_t>& d, const uint8_t* sig, size_t n) {
  return d.size() >= n && std::memcmp(d.data(), sig, n) == 0;
}

// Lines of a field text; CR, LF or both end a line, empty lines are left out.
std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\r' || c == '\n') {
      // The test for an empty line also makes CR LF count as one break: in "a\r\nb" the CR stores
      // "a" and the LF then finds nothing to store.
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

// The job is ignored, since there is only one message. No range is set in Attach: GetAttach takes
// start 0 with size 0 as the whole data.
bool TPreviewMailSingle::GetData(const TPreviewMailGeneral& g, const std::vector<uint8_t>& data, TPreviewMails& mails,
                                 TPreviewMailJob, const TOnPreviewCanAbort& canAbort) const {
  TPreviewMail m;
  if (!g.ReadMail(data, m, canAbort)) return false;
  mails.push_back(std::move(m));
  return true;
}

// --- The Bat! header base ---

namespace {

// One index entry into an empty record; false when the entry is unusable.
bool ReadTbnEntry(TBytesView v, uint64_t entry, TPreviewMail& m, int64_t& budget, const TOnPreviewCanAbort& canAbort) {
  using namespace thebat;
  const uint64_t len = v.Size;
  if (entry > len || len - entry < kTbnEntrySize - 1) return false;
  // The entry starts with a seven-byte little-endian offset of the message's header block, counted
  // from the start of the data.
  const uint64_t h = BytesToInt(v, boLittleEndian, static_cast<int64_t>(entry), 7);
  if (h > len || len - h < 8) return false;
  const uint32_t firstType = v.LE32(static_cast<int64_t>(h + kTbnHeaderFields));
  // A first field type outside 1 to 255 means the offset does not lead to a real header block, so
  // the entry is refused before m is touched.
  if (firstType < 1 || firstType > 255) return false;
  const int64_t total = static_cast<int32_t>(v.LE32(static_cast<int64_t>(h)));
  m = TPreviewMail();
  uint64_t u = h + kTbnHeaderFields;
  int64_t used = 0;
  // The budget is shared by all entries of the file, so many entries pointing at the same large
  // block cannot multiply the work. A zero or negative total reads no field.
  for (int fields = 0; used < total && fields < kTbnMaxFieldsPerHeader && budget > 0; ++fields, --budget) {
    if (Aborted(canAbort)) return false;
    if (u > len || len - u < 8) break;
    const uint32_t type = v.LE32(static_cast<int64_t>(u));
    const uint32_t n = v.LE32(static_cast<int64_t>(u + 4));
    // The subtraction cannot wrap, because the check above left at least 8 bytes. A bad field ends
    // the block, but the fields read before it are kept and the entry still counts.
    if (type == 0 || n == 0 || n > len - u - 8) break;
    const std::string raw(reinterpret_cast<const char*>(v.Data + u + 8), n);
    switch (type) {
      case kFieldAttachments:
        for (const std::string& line : SplitLines(DecodeMailHeaderText(raw))) m.Attach.Names.push_back({"", line});
        break;
      case kFieldFrom: m.Header.SendFrom = DecodeMailHeaderText(raw); break;
      case kFieldSubject: m.Header.Theme = DecodeMailHeaderText(raw); break;
      case kFieldTo: m.Header.SendTo = DecodeMailHeaderText(raw); break;
      default: break;
    }
    // The total covers each field's 8-byte type and length as well as its text: a 5-byte text
    // moves both counters on by 13.
    used += static_cast<int64_t>(n) + 8;
    u += static_cast<uint64_t>(n) + 8;
  }
  return true;
}

}  // namespace

bool TPreviewMailTheBatTBN::GetData(const TPreviewMailGeneral&, const std::vector<uint8_t>& data, TPreviewMails& mails,
                                    TPreviewMailJob job, const TOnPreviewCanAbort& canAbort) const {
  using namespace thebat;
  if (!StartsWith(data, kTbnSignature, sizeof kTbnSignature)) return false;
  const TBytesView v(data);
  const uint32_t n = std::min(v.LE32(kTbnCountOffset), kTbnMaxMessages);
  // Two hops lead to the index: the file header gives the descriptor's offset x, and the
  // descriptor gives the offset t of an array of kTbnEntrySize-byte entries.
  const uint64_t x = v.LE32(kTbnDescriptorOffset);
  const uint64_t t = v.LE32(static_cast<int64_t>(x + kTbnIndexInDescriptor));
  if (n == 0) return false;
  int64_t budget = kTbnMaxFieldsPerFile;
  const size_t before = mails.size();
  if (job.ThumbnailOnly) {
    TPreviewMail m;
    // The card needs only the last entry: with n = 3 that is the one at t + 2 * kTbnEntrySize. The
    // suffix on 1ull keeps the product in 64 bits.
    if (!ReadTbnEntry(v, t + kTbnEntrySize * (n - 1ull), m, budget, canAbort)) return false;
    m.Text.Body = "\n" + HeadersOnlyNote;
    mails.push_back(std::move(m));
    return true;
  }
  for (uint32_t i = 0; i < n; ++i) {
    TPreviewMail m;
    // An unusable entry is skipped and the next one is tried, as entries have fixed places and do
    // not depend on each other.
    if (ReadTbnEntry(v, t + kTbnEntrySize * static_cast<uint64_t>(i), m, budget, canAbort)) mails.push_back(std::move(m));
    if (Aborted(canAbort)) break;
  }
  return mails.size() > before;
}

// --- The Bat! message base ---

bool TPreviewMailTheBatTBB::GetData(const TPreviewMailGeneral& g, const std::vector<uint8_t>& data, TPreviewMails& mails,
                                    TPreviewMailJob job, const TOnPreviewCanAbort& canAbort) const {
  using namespace thebat;
  if (!StartsWith(data, kTbbSignature, sizeof kTbbSignature)) return false;
  const TBytesView v(data);
  const uint64_t len = data.size();
  uint64_t p = v.LE32(kTbbFirstRecordOffset);
  std::vector<uint64_t> offsets;  // newest first, for the card
  const size_t before = mails.size();
  // Expects an offset that has passed the walk's checks below, so that the length is known to fit
  // in the data. ReadMail gets no abort callback; the walk asks between records instead.
  auto parseAt = [&](uint64_t at) {
    const uint64_t m = v.LE64(static_cast<int64_t>(at + kTbbLengthOffset));
    TPreviewMail mail;
    if (!g.ReadMail(data, static_cast<int64_t>(at + kTbbRecordHeader), static_cast<int64_t>(m), mail, nullptr))
      return false;
    mail.Attach.Start = static_cast<int64_t>(at + kTbbRecordHeader);
    mail.Attach.Size = static_cast<int64_t>(m);
    mails.push_back(std::move(mail));
    return true;
  };
  for (int i = 0; i < kTbbMaxRecords; ++i) {
    if (p > len || len - p < sizeof kTbbMarker || std::memcmp(data.data() + p, kTbbMarker, sizeof kTbbMarker) != 0)
      break;
    const uint64_t m = v.LE64(static_cast<int64_t>(p + kTbbLengthOffset));
    // The message must lie inside the file; a length past its end is a
    // damaged record, and the walk cannot step over it.
    if (len - p < kTbbRecordHeader || m == 0 || m > len - p - kTbbRecordHeader) break;
    if (job.Messages) {
      if (!parseAt(p)) break;
    } else {
      offsets.push_back(p);
    }
    if (Aborted(canAbort)) return false;
    // Since m is not zero and was checked against the rest of the file, p grows at each step and
    // never passes len.
    p += kTbbRecordHeader + m;
  }
  if (!job.Messages) {
    // Records can be found only forwards, each length leading to the next, so the offsets are
    // gathered first and then turned round to try the last record first.
    std::reverse(offsets.begin(), offsets.end());
    const size_t tries = std::min<size_t>(offsets.size(), kMailThumbnailTries);
    for (size_t i = 0; i < tries; ++i) parseAt(offsets[i]);
  }
  return mails.size() > before;
}

// --- mailbox ---

namespace {

// The first line at or after `from` that begins with "From "; -1 when none.
int64_t NextFromLine(const std::vector<uint8_t>& data, int64_t from) {
  const int64_t len = static_cast<int64_t>(data.size());
  const char* d = reinterpret_cast<const char*>(data.data());
  for (int64_t i = from; i + 5 <= len;) {
    const void* hit = memmem(d + i, static_cast<size_t>(len - i), "From ", 5);
    if (!hit) return -1;
    const int64_t at = static_cast<const char*>(hit) - d;
    if (at == 0 || d[at - 1] == '\n') return at;
    // A hit in the middle of a line is no separator; the search resumes one byte after it.
    i = at + 1;
  }
  return -1;
}

}  // namespace

// Only the start is meaningful here. The size stays 0, which ReadMail would refuse, so the result
// serves as a test for a mailbox and as a lower bound for LastMessages.
TPreviewMailThunderbird::TMailPoses TPreviewMailThunderbird::SplitMailboxHead(const std::vector<uint8_t>& data) {
  const int64_t s = NextFromLine(data, 0);
  if (s < 0 || s > kMboxFirstMessageLimit) return {};
  return {{s, 0}};
}

TPreviewMailThunderbird::TMailPoses TPreviewMailThunderbird::SplitMailbox(const std::vector<uint8_t>& data) {
  TMailPoses out;
  // A message starts at a line beginning with "From ": a "From:" header or
  // the word in a body is never a separator (mbox writers quote a body line
  // starting "From " as ">From ").
  const int64_t len = static_cast<int64_t>(data.size());
  int64_t s = NextFromLine(data, 0);
  if (s < 0 || s > kMboxFirstMessageLimit) return out;
  while (s >= 0 && out.size() < kMboxMaxMessages) {
    const int64_t f = NextFromLine(data, s + 1);
    // A range runs from its separator up to the next one, or to the end of the data: separators at
    // 0 and 300 in 1000 bytes give {0, 300} and {300, 700}. The separator line stays inside, and
    // the message parser steps over it.
    out.push_back({s, (f < 0 ? len : f) - s});
    s = f;
  }
  return out;
}

// Walks back line by line and returns up to count ranges, the last message first: separators at 0
// and 300 in 1000 bytes give {300, 700}, then {0, 300}.
TPreviewMailThunderbird::TMailPoses TPreviewMailThunderbird::LastMessages(const std::vector<uint8_t>& data,
                                                                       size_t count) {
  TMailPoses out;
  const int64_t len = static_cast<int64_t>(data.size());
  const uint8_t* d = data.data();
  // Not a mailbox unless its first message starts early enough.
  const TMailPoses first = SplitMailboxHead(data);
  if (first.empty()) return out;
  const int64_t firstStart = first.front().Start;
  int64_t end = len;
  int64_t at = len;
  while (out.size() < count && at > firstStart) {
    // The previous line start: just after the '\n' before `at`.
    const void* nl = at > 0 ? memrchr(d, '\n', static_cast<size_t>(at - 1)) : nullptr;
    const int64_t line = nl ? static_cast<const uint8_t*>(nl) - d + 1 : 0;
    if (line < firstStart) break;
    if (line + 5 <= len && std::memcmp(d + line, "From ", 5) == 0) {
      out.push_back({line, end - line});
      end = line;
    }
    at = line;
    if (line == 0) break;
  }
  if (out.size() < count && end > firstStart) out.push_back({firstStart, end - firstStart});
  return out;
}

bool TPreviewMailThunderbird::GetData(const TPreviewMailGeneral& g, const std::vector<uint8_t>& data, TPreviewMails& mails,
                                      TPreviewMailJob job, const TOnPreviewCanAbort& canAbort) const {
  const size_t before = mails.size();
  const TMailPoses poses = job.Messages ? SplitMailbox(data) : TMailPoses();
  auto parse = [&](const TMailPos& p) {
    TPreviewMail m;
    if (!g.ReadMail(data, p.Start, p.Size, m, canAbort)) return false;
    m.Attach.Start = p.Start;
    m.Attach.Size = p.Size;
    mails.push_back(std::move(m));
    return true;
  };
  if (job.Messages) {
    for (const TMailPos& p : poses) {
      // The result is ignored on purpose of the list: a message that cannot be read is left out
      // and the following ones are still tried.
      parse(p);
      if (Aborted(canAbort)) break;
    }
  } else {
    // The card shows the last message that reads. It is found from the end
    // backwards, so a card of a large mailbox costs no more than a small one.
    const TMailPoses last = LastMessages(data, kMailThumbnailTries);
    for (const TMailPos& p : last)
      if (parse(p)) break;
  }
  return mails.size() > before;
}
