/*
 * Tests whether a sector read from a disk starts an object set, and remembers which object-set
 * blocks were met. SectorObjSet chooses plain, LZ4 or LZJB by the byte where the dnode type shows,
 * unpacks the head of a compressed block and passes it to ObjSetCandidate, which decodes the dnode
 * and checks its fields. TAddedDataSets identifies a block by the first meta-dnode pointer.
 */
#include "filesystems/special/zfs/zfs_partrec.h"

#include <lz4.h>

#include <algorithm>

#include "filesystems/special/zfs/lzjb.h"

namespace zfs {

namespace {
// An LZ4 block of a meta-dnode: its 4-byte length between these bounds.
constexpr uint32_t lz4Min = 64, lz4Max = 2048;
// LZJB input the search decodes at most: one sector.
constexpr int64_t lzjbInput = 512;
}  // namespace

bool ObjSetCandidate(const TBlockIO& io, TBytesView c, int64_t p, TDnode& dn) {
  dn = TDnode{};
  if (p < 0 || !c.Contains(p, DnodeSize)) return false;
  if (c.U8(p) != otDnode || c.LE32(p + 12) != 0) return false;
  // The used-bytes field is small; read in the wrong order it is huge.
  const TByteOrder order = c.LE64(p + 24) <= c.BE64(p + 24) ? boLittleEndian : boBigEndian;
  // A used size of 4096 stored little-endian reads as 0x1000 one way and 0x0010000000000000 the
  // other, so the smaller reading wins; a tie goes to little-endian.
  ParseDnode(io, c, p, dn, order);
  if (dn.nLevels < 1 || dn.nLevels > 7 || dn.nBlkPtr < 1 || dn.nBlkPtr > 3) return false;
  if (c.U8(p + 5) != 0 || c.U8(p + 6) != 0 || dn.BlkPtrs.empty()) return false;
  const TZFSBlkPtr& bp = dn.BlkPtrs.front();
  if (bp.IsEmbeded || bp.PSize > bp.LSize || bp.DVA[0].ASize == 0) return false;
  // An unused second or third DVA has ASize 0 and passes; a used one must match the first.
  for (int i = 1; i < 3; ++i)
    if (bp.DVA[i].ASize != 0 && bp.DVA[i].ASize != bp.DVA[0].ASize) return false;
  return true;
}

bool SectorObjSet(const TBlockIO& io, TBytesView s, bool lastEmpty, TDnode& dn) {
  dn = TDnode{};
  if (!lastEmpty || s.Size < 16 || BytesEmpty(s, 0)) return false;
  if (s.U8(0) == otDnode && ObjSetCandidate(io, s, 0, dn)) return true;
  std::vector<uint8_t> out;
  if (s.U8(5) == otDnode) {
    const uint32_t l = s.BE32(0);
    if (l < lz4Min || l > lz4Max || !s.Contains(4, l)) return false;
    out.assign(CandidateBytes, 0);
    // Decoding stops at CandidateBytes, so a block that unpacks to more still yields its head; a
    // shorter one leaves the zeros set above.
    const int r = LZ4_decompress_safe_partial(reinterpret_cast<const char*>(s.Data + 4),
                                              reinterpret_cast<char*>(out.data()), static_cast<int>(l),
                                              CandidateBytes, CandidateBytes);
    if (r <= 0) return false;
    return ObjSetCandidate(io, TBytesView(out), 0, dn);
  }
  if (s.U8(1) == otDnode) {
    LZJBDecompress(s, 0, std::min<int64_t>(lzjbInput, static_cast<int64_t>(s.Size)), CandidateBytes, out);
    return ObjSetCandidate(io, TBytesView(out), 0, dn);
  }
  return false;
}

bool TAddedDataSets::Register(const TDataSet& d) {
  const TZFSBlkPtrs& ptrs = d.ObjSet.DnodePhys.BlkPtrs;
  if (ptrs.empty()) return false;
  const TZFSBlkPtr& bp = ptrs.front();
  // This lookup creates missing vdev and offset entries, which is why the const Has uses find
  // instead.
  std::vector<uint64_t>& births = FBlocks[bp.DVA[0].Vdev][bp.DVA[0].Offset];
  if (std::find(births.begin(), births.end(), bp.Birth) != births.end()) return true;
  births.push_back(bp.Birth);
  return false;
}

bool TAddedDataSets::Has(const TDataSet& d) const {
  const TZFSBlkPtrs& ptrs = d.ObjSet.DnodePhys.BlkPtrs;
  if (ptrs.empty()) return false;
  const TZFSBlkPtr& bp = ptrs.front();
  const auto v = FBlocks.find(bp.DVA[0].Vdev);
  if (v == FBlocks.end()) return false;
  const auto o = v->second.find(bp.DVA[0].Offset);
  return o != v->second.end() && std::find(o->second.begin(), o->second.end(), bp.Birth) != o->second.end();
}

}  // namespace zfs
