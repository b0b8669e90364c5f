#pragma once
// The partition search's collected directory records handed, one by one, to
// a volume that may list them.
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

// Hands each record to AAdd, the newest first or in the order found;
// records some volume took already are passed over when ASkipAdded. The
// window is pumped after each; false once the analysis was stopped.
template <class TRecord, class TAdd>
bool OfferPartRecRecords(std::vector<TRecord>& ARecords, bool ANewestFirst, bool ASkipAdded, TAdd AAdd) {
  const size_t n = ARecords.size();
  for (size_t k = 0; k < n; ++k) {
    TRecord& r = ARecords[ANewestFirst ? n - 1 - k : k];
    if (ASkipAdded && r.Added) continue;
    AAdd(r);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return false;
  }
  return true;
}
