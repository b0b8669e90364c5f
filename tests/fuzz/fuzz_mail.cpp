// libFuzzer target of the mail readers: the input is read as every kind of
// mail file (one message, The Bat! header and message bases, a mailbox),
// whole and as a card would read it, and every attachment of every message
// read is extracted.
#include <cstdint>
#include <vector>

#include "preview/uPreviewMailKinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const TPreviewMailGeneral general;
  TPreviewMailTheBatTBN tbn;
  tbn.HeadersOnlyNote = "note";
  for (int card = 0; card < 2; ++card) {
    TPreviewMailJob job;
    job.Messages = card == 0;
    job.ThumbnailOnly = card == 1;
    TPreviewMails mails;
    TPreviewMailSingle().GetData(general, bytes, mails, job, nullptr);
    tbn.GetData(general, bytes, mails, job, nullptr);
    TPreviewMailTheBatTBB().GetData(general, bytes, mails, job, nullptr);
    TPreviewMailThunderbird().GetData(general, bytes, mails, job, nullptr);
    for (const TPreviewMail& m : mails) {
      if (m.Attach.Start < 0 || m.Attach.Size < 0 ||
          static_cast<uint64_t>(m.Attach.Start) + static_cast<uint64_t>(m.Attach.Size) > size)
        __builtin_trap();
      for (size_t k = 0; k < m.Attach.Names.size() && k < 8; ++k)
        general.GetAttach(bytes, m.Attach.Start, m.Attach.Size, static_cast<int32_t>(k), true);
    }
  }
  return 0;
}
