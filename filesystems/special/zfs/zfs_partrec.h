#pragma once
// What the partition search of a full analysis looks for of ZFS in loose
// sectors: object sets (a meta-dnode at a sector's start, stored plain or
// compressed with LZ4 or LZJB, after a sector of padding), and the
// object-set blocks already analysed, so none is listed twice.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "filesystems/special/zfs/zfs_datasets.h"
#include "filesystems/special/zfs/zfs_objects.h"

namespace zfs {

// True when the 16 bytes from start are all one value, or when the buffer
// holds fewer than start + 17 bytes. Asked for every sector of a full
// analysis: two word loads, in place.
inline bool BytesEmpty(TBytesView buf, int64_t start) {
  constexpr int64_t kRun = 16;
  if (start < 0 || !buf.Contains(start, kRun + 1)) return true;
  uint64_t a = 0, b = 0;
  std::memcpy(&a, buf.Data + start, 8);
  std::memcpy(&b, buf.Data + start + 8, 8);
  return a == b && a == (a & 0xFF) * 0x0101010101010101ULL;
}

// Whether the dnode at p of c is the meta-dnode of an object set; dn gets
// it, decoded in the byte order its fields suggest.
bool ObjSetCandidate(const TBlockIO& io, TBytesView c, int64_t p, TDnode& dn);

// Output of a compressed candidate the search decodes: enough for the
// meta-dnode and the object-set type.
constexpr int32_t CandidateBytes = 4096;

// Examines one sector for an object set: only after a sector whose last 16
// bytes were padding (lastEmpty), when its own first 16 bytes are not. True
// with the meta-dnode in dn.
bool SectorObjSet(const TBlockIO& io, TBytesView sector, bool lastEmpty, TDnode& dn);

// The object-set blocks (vdev, offset, birth) already analysed.
class TAddedDataSets {
 public:
  // Records the block of a dataset's meta-dnode; true when it was recorded
  // before. A dataset without meta-dnode pointers answers false.
  bool Register(const TDataSet& ADataSet);
  // Whether the block was recorded, without recording it.
  bool Has(const TDataSet& ADataSet) const;
  void Clear() { FBlocks.clear(); }

 private:
  std::map<uint32_t, std::map<int64_t, std::vector<uint64_t>>> FBlocks;
};

}  // namespace zfs

class TZFS;
struct TPartRecReader;
namespace zfs {
// The partition-search hooks of the ZFS slot: loose labels give pools,
// loose object sets give datasets, and a dataset placed against a pool's
// label becomes a sub-drive of the searched drive, analysed at once.
void FillPartRecSlot(TZFS& AZFS, TPartRecReader& p);
}  // namespace zfs
