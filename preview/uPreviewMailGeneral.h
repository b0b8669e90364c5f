#pragma once
// Reading one message in Internet message format: the three header lines,
// the body that is shown, the attachments' names, and the bytes of one
// attachment. GMime parses the message itself; this code decides which
// parts become the body and which the attachments. Links no Qt: the fuzz
// target and the tests call it without an interface.
#include <cstdint>
#include <string>
#include <vector>

#include "preview/uPreviewValues.h"

// What a mail file holds, by its extension.
enum TPreviewMailType : uint8_t { pmUnknown, pmSingleMail, pmTheBatTBN, pmTheBatTBB, pmThunderbird };
// The kind for an extension without its dot, compared without regard to case.
TPreviewMailType PreviewMailTypeOf(const std::string& AExt);

class TPreviewMailGeneral {
 public:
  TPreviewMailGeneral();
  // How recipients are joined into one line: a format with two "%s", the
  // text so far and the next recipient.
  std::string JoinFormat = "%s, %s";

  // The whole data as one message.
  bool ReadMail(const std::vector<uint8_t>& AData, TPreviewMail& AResult,
                const TOnPreviewCanAbort& OnCanAbort) const;
  // The byte range [AStart, AStart + ASize) of the data as one message; a
  // range that does not lie wholly inside the data is refused.
  bool ReadMail(const std::vector<uint8_t>& AData, int64_t AStart, int64_t ASize, TPreviewMail& AResult,
                const TOnPreviewCanAbort& OnCanAbort) const;
  // The decoded content of attachment ANumber (0-based, in the order of the
  // Names list) of the message in the range; empty when there is none.
  // A message-base part may only name a file outside the base: such a path
  // comes from the found data and is never opened on this computer, so the
  // result is then empty too.
  std::vector<uint8_t> GetAttach(const std::vector<uint8_t>& AData, int64_t AStart, int64_t ASize,
                                 int32_t ANumber, bool AForTheBat) const;
};

// Joins texts pairwise through a format with two "%s" (the first text, then
// the format applied to the text so far and the next one).
std::string JoinPairwise(const std::vector<std::string>& AItems, const std::string& AFormat);
// RFC 2047 encoded words of a header text decoded to UTF-8; bytes that are
// not UTF-8 are read as Windows-1251 (the code page of The Bat!'s bases).
std::string DecodeMailHeaderText(const std::string& AText);
// Trims spaces, tabs and line breaks at both ends.
std::string TrimMailText(const std::string& AText);
