#pragma once
// The three kinds of mail file: a single message, The Bat!'s header base
// (.tbn) and message base (.tbb), and a Thunderbird mailbox (an mbox file
// without extension). Each turns the file's bytes into mail records through
// the shared message reader. Links no Qt.
#include <cstdint>
#include <vector>

#include "preview/uPreviewMailGeneral.h"

// What a job asks of a kind reader: whole messages (for the preview or the
// details) or only the one message a card shows.
struct TPreviewMailJob {
  bool Messages = true;       // the preview or the details are asked
  bool ThumbnailOnly = false;  // nothing but the card is asked
};

// Each returns True when at least one record was appended.
class TPreviewMailSingle {
 public:
  bool GetData(const TPreviewMailGeneral& AGeneral, const std::vector<uint8_t>& AData, TPreviewMails& AMails,
               TPreviewMailJob AJob, const TOnPreviewCanAbort& OnCanAbort) const;
};

// Header base: offsets and sizes of the file's structures. All integers are
// little-endian; offsets count from the start of the file.
namespace thebat {
constexpr uint8_t kTbnSignature[6] = {0xFF, 0x01, 0x42, 0x20, 0x34, 0x03};
constexpr int64_t kTbnCountOffset = 280;
constexpr int64_t kTbnDescriptorOffset = 284;
constexpr int64_t kTbnIndexInDescriptor = 16;
constexpr int64_t kTbnEntrySize = 64;
constexpr int64_t kTbnHeaderFields = 12;  // fields start 12 bytes into a header block
constexpr uint32_t kTbnMaxMessages = 65536;
// A header block names sender, recipients, subject and attachments in a
// handful of fields; a block claiming thousands is damaged or hostile.
constexpr int kTbnMaxFieldsPerHeader = 1024;
// All entries of an index may point at one large block: the work of one
// file is bounded as a whole too.
constexpr int64_t kTbnMaxFieldsPerFile = 1 << 20;
enum : uint32_t { kFieldAttachments = 1, kFieldFrom = 6, kFieldSubject = 13, kFieldTo = 15 };

constexpr uint8_t kTbbSignature[4] = {0x20, 0x06, 0x79, 0x19};
constexpr int64_t kTbbFirstRecordOffset = 4;
constexpr uint8_t kTbbMarker[8] = {0x21, 0x09, 0x70, 0x19, 0x30, 0x00, 0x00, 0x00};
constexpr int64_t kTbbLengthOffset = 36;
constexpr int64_t kTbbRecordHeader = 48;
constexpr int kTbbMaxRecords = 65537;
}  // namespace thebat

constexpr int kMailThumbnailTries = 32;

class TPreviewMailTheBatTBN {
 public:
  bool GetData(const TPreviewMailGeneral& AGeneral, const std::vector<uint8_t>& AData, TPreviewMails& AMails,
               TPreviewMailJob AJob, const TOnPreviewCanAbort& OnCanAbort) const;
  // The note a card of a header base carries in place of a body.
  std::string HeadersOnlyNote;
};

class TPreviewMailTheBatTBB {
 public:
  bool GetData(const TPreviewMailGeneral& AGeneral, const std::vector<uint8_t>& AData, TPreviewMails& AMails,
               TPreviewMailJob AJob, const TOnPreviewCanAbort& OnCanAbort) const;
};

// The first message must start within this many bytes of the file's start.
constexpr int64_t kMboxFirstMessageLimit = 8192;
// A 512 MiB file of six-byte "From " lines would give tens of millions of
// positions; a mailbox is read up to this many messages.
constexpr size_t kMboxMaxMessages = 1u << 20;

class TPreviewMailThunderbird {
 public:
  struct TMailPos {
    int64_t Start = 0;
    int64_t Size = 0;
  };
  using TMailPoses = std::vector<TMailPos>;
  bool GetData(const TPreviewMailGeneral& AGeneral, const std::vector<uint8_t>& AData, TPreviewMails& AMails,
               TPreviewMailJob AJob, const TOnPreviewCanAbort& OnCanAbort) const;
  // The messages of a mailbox in file order: each starts at a line that
  // begins with "From ". Empty when the first lies past the limit.
  static TMailPoses SplitMailbox(const std::vector<uint8_t>& AData);
  // At most ACount messages from the last one backwards, found without
  // walking the mailbox from its start.
  static TMailPoses LastMessages(const std::vector<uint8_t>& AData, size_t ACount);

 private:
  static TMailPoses SplitMailboxHead(const std::vector<uint8_t>& AData);
};
