#include "filesystems/windows/ntfs/run_list.h"

#include <algorithm>

#include "filesystems/windows/ntfs/mft_record.h"

namespace ntfs {

int64_t DecodeRunList(TBytesView attr, int64_t volumeClusters, TRuns& runs) {
  const int64_t firstVcn = static_cast<int64_t>(attr.LE64(ATTR_FIRST_VCN));
  const int64_t lastVcn = static_cast<int64_t>(attr.LE64(ATTR_LAST_VCN));
  if (firstVcn < 0 || lastVcn < firstVcn) return 0;
  int64_t toCover = lastVcn - firstVcn + 1;
  int64_t pos = attr.LE16(ATTR_RUNLIST_OFFSET);
  // The run list follows the fixed header; anything earlier overlaps it.
  if (pos < ATTR_NONRESIDENT_MIN_LENGTH) return 0;
  int64_t vcn = firstVcn;
  int64_t lcn = 0;
  int64_t covered = 0;
  // Each run takes at least one header byte, which bounds the loop.
  while (toCover > 0 && attr.Contains(pos, 1)) {
    const uint8_t header = attr.U8(pos);
    if (header == 0) break;  // end of the list
    const int lenSize = header & 0x0F;
    const int offSize = header >> 4;
    if (lenSize == 0 || lenSize > 8 || offSize > 8) break;
    if (!attr.Contains(pos + 1, lenSize + offSize)) break;
    const int64_t length = BytesToSignedInt(attr, pos + 1, lenSize);
    // BytesToSignedInt keeps short fields unsigned in the upper half; a run
    // length field with its top bit set is damage in any case.
    if (length <= 0 || (attr.U8(pos + lenSize) & 0x80)) break;
    int64_t delta = 0;
    if (offSize > 0) {
      delta = static_cast<int64_t>(BytesToInt(attr, boLittleEndian, pos + 1 + lenSize, offSize));
      if (attr.U8(pos + lenSize + offSize) & 0x80) {
        // Sign-extend from the field's own width.
        if (offSize < 8) delta -= int64_t{1} << (8 * offSize);
      }
    }
    const int64_t len = std::min(length, toCover);
    TRun r;
    r.VCN = vcn;
    r.Length = len;
    // Only a run without an offset field is sparse: an offset of 0 is the
    // cluster the previous run starts at, or cluster 0 for the first run
    // (the boot file's).
    if (offSize == 0) {
      r.LCN = -1;
    } else {
      if (__builtin_add_overflow(lcn, delta, &lcn)) break;
      if (lcn < 0) break;
      if (volumeClusters > 0 && (lcn >= volumeClusters || len > volumeClusters - lcn)) break;
      r.LCN = lcn;
    }
    try {
      runs.push_back(r);
    } catch (const std::exception&) {
      break;
    }
    vcn += len;
    covered += len;
    toCover -= len;
    pos += 1 + lenSize + offSize;
  }
  return covered;
}

int64_t RunsClusters(const TRuns& runs) {
  int64_t n = 0;
  for (const TRun& r : runs) n += r.Length;
  return n;
}

int64_t RunsAllocatedClusters(const TRuns& runs) {
  int64_t n = 0;
  for (const TRun& r : runs)
    if (r.LCN >= 0) n += r.Length;
  return n;
}

int64_t FindRun(const TRuns& runs, int64_t vcn) {
  // Runs are kept in VCN order by their makers; a binary search finds the one.
  auto it = std::upper_bound(runs.begin(), runs.end(), vcn,
                             [](int64_t v, const TRun& r) { return v < r.VCN; });
  if (it == runs.begin()) return -1;
  --it;
  if (vcn >= it->VCN + it->Length) return -1;
  return it - runs.begin();
}

int64_t LcnOf(const TRuns& runs, int64_t vcn) {
  const int64_t i = FindRun(runs, vcn);
  if (i < 0) return -2;
  const TRun& r = runs[static_cast<size_t>(i)];
  return r.LCN < 0 ? -1 : r.LCN + (vcn - r.VCN);
}

}  // namespace ntfs
