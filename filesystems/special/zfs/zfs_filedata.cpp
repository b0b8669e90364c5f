#include "filesystems/special/zfs/zfs_filedata.h"

#include <algorithm>
#include <cstring>

#include "engine/e_uGeneral.h"

namespace zfs {

namespace {
constexpr uint64_t objectMask = (1ull << ObjectBits) - 1;
// The znode of a file system with znode bonus buffers fills the first 264
// bytes of the bonus; what a short symbolic link points to follows it.
constexpr size_t znodeBytes = 264;
constexpr uint64_t modeTypeMask = 0170000, modeSymlink = 0120000;
}

int64_t MakeFirstCluster(uint64_t index, uint64_t obj) {
  return static_cast<int64_t>((index << ObjectBits) + (obj & objectMask));
}
uint64_t FirstClusterIndex(int64_t fc) { return static_cast<uint64_t>(fc) >> ObjectBits; }
uint64_t FirstClusterObject(int64_t fc) { return static_cast<uint64_t>(fc) & objectMask; }

void TFileData::Clear() {
  FValid = false;
  FDriveId = 0;
  FFirstCluster = 0;
  FBlkPtrs.clear();
  FLost.clear();
  FInline.clear();
}

bool TFileData::Prepare(const TBlockIO& io, uint64_t driveId, int64_t firstCluster,
                        const TZFSDirectBlkPtrs& metaList, uint64_t obj) {
  if (Holds(driveId, firstCluster)) return true;
  Clear();
  TDnode dn;
  // The dnode is used whatever its type says: a deleted file's slot may have
  // been retyped while its old pointers still lead to its data.
  ReadDnode(io, metaList, {otPlainFile}, dn, obj);
  TZFSBlkPtrs ptrs = dn.BlkPtrs;
  if (ptrs.empty()) return false;
  if (std::all_of(ptrs.begin(), ptrs.end(), IsHole) && dn.BonusType == bonusZnode &&
      dn.Bonus.size() > znodeBytes && (DecodeBonus(dn).Mode & modeTypeMask) == modeSymlink) {
    FInline.assign(dn.Bonus.begin() + znodeBytes, dn.Bonus.end());
  } else {
    TBlockIdRanges lost;
    if (!GetDirectBlkPtrs(io, ptrs, FBlkPtrs, dn.MaxBlkId, &lost)) {
      FBlkPtrs.clear();
      return false;
    }
    // Block ids become 512-byte units as the list's own blocks were placed.
    const uint64_t units = std::max<uint64_t>(BlockUnits(FBlkPtrs.front().BlkPtr), 1);
    // Block ids past 2^53 bytes name no byte a file holds.
    const uint64_t lim = (1ull << 53) / 512 / units;
    for (const TBlockIdRange& r : lost) {
      const uint64_t first = std::min(r.First, lim);
      const uint64_t end = r.Count >= lim - first ? lim : first + r.Count;
      if (end > first) FLost.emplace_back(first * units, end * units);
    }
  }
  FValid = true;
  FDriveId = driveId;
  FFirstCluster = firstCluster;
  return true;
}

void TFileData::Read(const TBlockIO& io, int64_t fileSize, int64_t start, int64_t size,
                     std::vector<uint8_t>& out) const {
  out.clear();
  if (start < 0 || fileSize <= 0 || size <= 0 || start >= fileSize) return;
  size = std::min(size, fileSize - start);
  if (!FInline.empty()) {
    // The link's target from the bonus; what the bonus does not hold is
    // unreadable, never zeros shown as the link's bytes.
    out.assign(static_cast<size_t>(size), 0);
    const int64_t have = std::clamp<int64_t>(static_cast<int64_t>(FInline.size()) - start, 0, size);
    std::memcpy(out.data(), FInline.data() + std::min<int64_t>(start, static_cast<int64_t>(FInline.size())),
                static_cast<size_t>(have));
    if (have < size && General) General->LastUnreadBytes += size - have;
    return;
  }
  if (FBlkPtrs.empty()) return;
  try {
    out.assign(static_cast<size_t>(size), 0);
  } catch (const std::exception&) {
    // No bytes: the caller tells the file unreadable.
    out.clear();
    return;
  }
  std::vector<uint8_t> block;
  int64_t done = 0;
  while (done < size) {
    int64_t pos = start + done;
    uint64_t unit = static_cast<uint64_t>(pos) / 512;
    int64_t k = FindDirectBlkPtr(FBlkPtrs, unit);
    int64_t n;
    if (k < 0) {
      // A hole: zeros up to the next block or the end of the request. Where
      // an indirect block could not be had, the same zeros are unreadable.
      auto next = std::upper_bound(
          FBlkPtrs.begin(), FBlkPtrs.end(), unit,
          [](uint64_t v, const TZFSDirectBlkPtr& e) { return v < e.ItemNumber; });
      uint64_t end = next == FBlkPtrs.end() ? UINT64_MAX : next->ItemNumber;
      auto lost = std::upper_bound(FLost.begin(), FLost.end(), unit,
                                   [](uint64_t v, const std::pair<uint64_t, uint64_t>& r) { return v < r.first; });
      bool unread = false;
      if (lost != FLost.begin() && unit < std::prev(lost)->second) {
        unread = true;
        end = std::min(end, std::prev(lost)->second);
      } else if (lost != FLost.end()) {
        end = std::min(end, lost->first);
      }
      int64_t holeEnd = end == UINT64_MAX ? start + size
                                          : static_cast<int64_t>(std::min<uint64_t>(end, 1ull << 53) * 512);
      n = std::min(holeEnd - pos, size - done);
      if (n <= 0) break;
      if (unread && General) General->LastUnreadBytes += n;
    } else {
      const TZFSDirectBlkPtr& e = FBlkPtrs[static_cast<size_t>(k)];
      int64_t blockStart = static_cast<int64_t>(e.ItemNumber * 512);
      int64_t blockLen = static_cast<int64_t>(e.ItemCount * 512);
      int64_t off = pos - blockStart;
      n = std::min(blockLen - off, size - done);
      if (n <= 0) break;
      // Copy 0 first; the other copies only when it cannot be had or fails
      // its checksum.
      bool got = false;
      // A copy with parts that could not be read (on an absent member) is
      // kept only while no whole copy turns up.
      std::vector<uint8_t> partial;
      int copies = CopyCount(e.BlkPtr);
      for (int c = 0; c < copies && !got; ++c) {
        got = io.ReadBlock && io.ReadBlock(e.BlkPtr, c, block);
        if (got && io.ChecksumBad && io.ChecksumBad()) got = false;
        if (got && io.Incomplete && io.Incomplete()) {
          if (partial.empty()) partial.swap(block);
          got = false;
        }
      }
      const bool lacking = !got && !partial.empty();
      if (lacking) block.swap(partial);
      if ((got || lacking) && static_cast<int64_t>(block.size()) > off) {
        int64_t have = std::min<int64_t>(n, static_cast<int64_t>(block.size()) - off);
        std::memcpy(out.data() + done, block.data() + off, static_cast<size_t>(have));
      }
      if (!got && General) {
        // No copy holds the bytes that were written, or none could be read
        // whole: what is missing stays zeros and counts as unreadable.
        General->LastUnreadBytes += n;
      }
    }
    done += n;
  }
}

int64_t TFileData::SizeOnDisk() const {
  int64_t sum = 0;
  for (const TZFSDirectBlkPtr& e : FBlkPtrs)
    if (!e.BlkPtr.IsEmbeded) sum += (static_cast<int64_t>(e.BlkPtr.PSize) + 1) * 512;
  return sum;
}

void TFileData::Fragments(int64_t fileSize, int32_t bps, TFileFragments& out) const {
  out.clear();
  if (bps <= 0 || fileSize <= 0) return;
  int64_t total = fileSize / bps + (fileSize % bps ? 1 : 0);
  for (const TZFSDirectBlkPtr& e : FBlkPtrs) {
    // Positions in the file follow the block's place, so a hole leaves a gap.
    int64_t inFile = static_cast<int64_t>(std::min<uint64_t>(e.ItemNumber, 1ull << 53) * 512 / bps);
    if (inFile >= total) break;
    int64_t s, c;
    if (e.BlkPtr.IsEmbeded) {
      s = -1;
      c = 1;
    } else {
      c = static_cast<int64_t>(e.ItemCount * 512 / static_cast<uint64_t>(bps));
      s = (std::min<int64_t>(e.BlkPtr.DVA[0].Offset, 1ll << 53) * 512 + VdevFrontBytes) / bps;
      if (c <= 0) c = 1;
    }
    int64_t k = std::min(c, total - inFile);
    if (!out.empty() && s >= 0 && out.back().FirstSectorInDrive + out.back().SectorCount == s &&
        out.back().FirstSectorInFile + out.back().SectorCount == inFile) {
      out.back().SectorCount += k;
    } else {
      out.push_back({s, inFile, k});
    }
  }
}

}  // namespace zfs
