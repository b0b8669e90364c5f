// APFS file data: the extent records of a file, gathered from the leaf
// nodes the walk noted for it, kept for the file read last; size on disk and
// fragments.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFileFragments.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/apfs/e_uAPFS.h"
#include "engine/uFunctions.h"

namespace {

constexpr uint64_t kIdMask = 0x0FFFFFFFFFFFFFFFULL;
constexpr int kTypeExtent = 8;
constexpr uint64_t kLengthMask = 0x00FFFFFFFFFFFFFFULL;
constexpr int64_t kExtentKeySize = 16, kExtentValueSize = 16;


}  // namespace

void TAPFS::ReadNodeExtents(PDriveInfo d, TExtents& AExtents, int64_t AObjectID, int64_t ANodeBlock) {
  std::vector<uint8_t> buf;
  if (!ReadBlock(d, ANodeBlock, buf)) return;
  TBtreeInfo info;
  TNode n;
  if (!DecodeNode(buf, info, n) || n.Header.Level != 0) return;
  const TBytesView b(buf);
  const int64_t bs = d->APFSInfo.BlockSize;
  for (const TNodeRecord& r : n.Records) {
    if (r.KeyLength < kExtentKeySize || r.ValueLength < kExtentValueSize) continue;
    const uint64_t word = b.LE64(r.Key);
    if ((word >> 60) != kTypeExtent || static_cast<int64_t>(word & kIdMask) != AObjectID) continue;
    const int64_t offset = static_cast<int64_t>(b.LE64(r.Key + 8));
    const int64_t length = static_cast<int64_t>(b.LE64(r.Value) & kLengthMask);
    const int64_t block = static_cast<int64_t>(b.LE64(r.Value + 8));
    if (offset < 0 || block < 0 || length <= 0) continue;
    AExtents.push_back({offset, block, CeilDiv(length, bs)});
  }
}

bool TAPFS::GetFileExtents(PDriveInfo d, const std::vector<int64_t>& ANodes, TExtents& AExtents, int64_t AObjectID) {
  AExtents.clear();
  if (!IsSystemFilled(d)) return false;
  size_t k = 0;
  TExtents all;
  for (int64_t node : ANodes) {
    if (++k > kMaxExtentNodes) break;
    ReadNodeExtents(d, all, AObjectID, node);
  }
  // In file order; of two extents at one offset the first read stays. Sorted
  // once rather than inserted one by one: a damaged file may claim millions.
  std::stable_sort(all.begin(), all.end(), [](const TExtent& a, const TExtent& b) { return a.FileOffset < b.FileOffset; });
  all.erase(std::unique(all.begin(), all.end(), [](const TExtent& a, const TExtent& b) { return a.FileOffset == b.FileOffset; }),
            all.end());
  // Gaps between extents are holes, listed explicitly. An extent that
  // begins inside the one before is another version's record of those
  // bytes: the two are never mixed, the one before stays.
  const int64_t bs = d->APFSInfo.BlockSize;
  int64_t expected = 0;
  AExtents.reserve(all.size());
  for (const TExtent& e : all) {
    if (e.FileOffset < expected) continue;
    if (e.FileOffset > expected) AExtents.push_back({expected, 0, CeilDiv(e.FileOffset - expected, bs)});
    AExtents.push_back(e);
    expected = std::max(expected, std::min<int64_t>(INT64_MAX / 4, e.FileOffset + MulClamp(e.Count, bs)));
  }
  return !AExtents.empty();
}

bool TAPFS::LoadDataExtents(PDriveInfo d, const TFile& AFile) {
  if (!d) return false;
  TLastDataExtents& c = FLastDataExtents;
  const int64_t number = AFile.FileInfo.FirstCluster;
  if (c.Valid && c.DriveId == d->Id && c.FileID == number) return true;
  c.Valid = true;
  c.DriveId = d->Id;
  c.FileID = number;
  c.Extents.clear();
  ++ExtentLoads;
  size_t volume = 0;
  int64_t id = 0;
  if (FindFileNumber(d, volume, id, number)) GetFileExtents(d, AFile.FileInfo.FirstClusters, c.Extents, id);
  return true;
}

bool TAPFS::ReadBytes(PDriveInfo d, int64_t AByte, int64_t ACount, uint8_t* AOut, int32_t IncDataSector) {
  const int32_t bps = d->BytesPerSector;
  if (bps <= 0 || AByte < 0 || ACount <= 0) return false;
  const int64_t first = AByte / bps, inner = AByte % bps;
  const int64_t sectors = CeilDiv(inner + ACount, bps);
  if (d->SectorsCount > 0 && first >= d->SectorsCount) return false;
  // Whole sectors go straight into the caller's buffer.
  if (inner == 0 && ACount % bps == 0)
    return General->ReadSectors(d, d->FirstSector + first + IncDataSector, ACount / bps, AOut) > 0;
  std::vector<uint8_t> raw;
  if (!SetByteArrayLength(raw, sectors * bps)) return false;
  const int got = General->ReadSectors(d, d->FirstSector + first + IncDataSector, sectors, raw.data());
  std::copy_n(raw.begin() + inner, ACount, AOut);
  return got > 0;
}

void TAPFS::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart,
                        int64_t ASize, int32_t IncDataSector) {
  AResult.clear();
  try {
    const int64_t size = AFile.FileInfo.aSize;
    if (!d || !General || size <= 0 || AStart < 0 || AStart >= size || ASize <= 0 || !IsSystemFilled(d)) return;
    if (!LoadDataExtents(d, AFile) || FLastDataExtents.Extents.empty()) return;
    // Exactly the bytes asked for that the file has, never the rest of a block.
    const int64_t want = std::min(ASize, size - AStart);
    if (!SetByteArrayLength(AResult, want)) return;
    const TExtents& x = FLastDataExtents.Extents;
    const int64_t bs = d->APFSInfo.BlockSize;
    int64_t done = 0;
    while (done < want) {
      const int64_t pos = AStart + done;
      auto it = std::upper_bound(x.begin(), x.end(), pos, [](int64_t p, const TExtent& e) { return p < e.FileOffset; });
      int64_t n = 0;
      if (it != x.begin() && pos - std::prev(it)->FileOffset < MulClamp(std::prev(it)->Count, bs)) {
        const TExtent& e = *std::prev(it);
        const int64_t in = pos - e.FileOffset;
        n = std::min({want - done, MulClamp(e.Count, bs) - in, FILE_RUN_READ_BYTES});
        // Holes read as zeros (the buffer already is); a read that fails
        // leaves zeros too.
        if (e.Block > 0) {
          const int64_t byte = MulClamp(e.Block, bs);
          if (byte < INT64_MAX / 4) ReadBytes(d, byte + in, n, AResult.data() + done, IncDataSector);
          // From a start nothing confirms, the bytes are handed out for what
          // they may be worth, never as the file's own.
          if (d->APFSInfo.StartGuessed) General->LastUnreadBytes += n;
        }
      } else {
        // Past the last extent (or in a gap no extent covers) the file is a
        // hole up to the next extent or its size.
        const int64_t next = it == x.end() ? size : it->FileOffset;
        n = std::min({want - done, std::max<int64_t>(1, next - pos), FILE_RUN_READ_BYTES});
      }
      done += n;
      ApplicationProcessMessages(false);
    }
  } catch (const std::exception&) {
    // No bytes: the caller tells the file unreadable.
    AResult.clear();
  }
}

int64_t TAPFS::GetSizeOnDisk(const TFile& AFile) {
  try {
    PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
    if (!d) return AFile.FileInfo.aSize;
    if (!IsSystemFilled(d) || !LoadDataExtents(d, AFile)) return 0;
    int64_t total = 0;
    for (const TExtent& e : FLastDataExtents.Extents)
      if (e.Block > 0) total = std::min<int64_t>(INT64_MAX / 4, total + MulClamp(e.Count, d->APFSInfo.BlockSize));
    return total;
  } catch (const std::exception&) {
    // The size the file's record gives stands in for what its extents hold.
    return AFile.FileInfo.aSize;
  }
}

void TAPFS::GetFileFragments(const TFile& AFile, TFileFragments& AResult) {
  AResult.clear();
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d || !IsSystemFilled(d)) return;
  FillFileFragments(AResult, AFile.FileInfo.aSize, d->BytesPerSector, [&](TFragmentList& l) {
    if (!LoadDataExtents(d, AFile)) return;
    for (const TExtent& e : FLastDataExtents.Extents)
      if (!l.AddBlocks(e.Block > 0 ? BlockToSector(d, e.Block) : -1, e.Count, d->APFSInfo.BlockSize)) break;
  });
}
