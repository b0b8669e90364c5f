// XFS file data through the one-file extent cache, size on disk and fragments.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFileFragments.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/xfs/e_uXFS.h"

namespace {
}  // namespace

bool TXFS::LoadLastDataExtents(PDriveInfo d, const TFile& AFile) {
  const int64_t inode = AFile.FileInfo.FirstCluster;
  if (!d) return false;
  // A removed file whose map the volume lost reads through the logged
  // copy of its inode the analysis found.
  const int64_t logAt = AFile.FileInfo.blnDeleted ? std::max<int64_t>(0, AFile.FileInfo.JournalPosition) : 0;
  TLastDataExtents& c = FLastDataExtents;
  if (c.Valid && c.DriveId == d->Id && c.Inode == inode && c.LogAt == logAt) return true;
  // Valid only once whole: a map a throw cut short would read its missing
  // tail as a hole of zeros in every later read of the file.
  c.Valid = false;
  c.Starts.clear();
  ++ExtentLoads;
  if (logAt > 0) LoadLoggedExtents(d, c.Extents, inode, logAt);
  else LoadInodeExtents(d, c.Extents, inode);
  int64_t at = 0;
  for (const TExtent& e : c.Extents) {
    c.Starts.push_back(at);
    at = std::min<int64_t>(INT64_MAX / 2, at + e.Count);
  }
  c.Valid = true;
  c.DriveId = d->Id;
  c.Inode = inode;
  c.LogAt = logAt;
  return true;
}

bool TXFS::FileBlockToDiskBlock(int64_t k, int64_t& ADiskBlock, bool& AUnwritten, int64_t& ARunLeft) const {
  const auto& s = FLastDataExtents.Starts;
  const auto& x = FLastDataExtents.Extents;
  if (k < 0 || s.empty()) return false;
  const size_t i = static_cast<size_t>(std::upper_bound(s.begin(), s.end(), k) - s.begin()) - 1;
  const int64_t in = k - s[i];
  if (in >= x[i].Count) return false;
  ADiskBlock = x[i].Block > 0 ? x[i].Block + in : 0;
  AUnwritten = x[i].Unwritten;
  ARunLeft = x[i].Count - in;
  return true;
}

void TXFS::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart,
                       int64_t ASize, int32_t IncDataSector) {
  AResult.clear();
  try {
    const int64_t size = AFile.FileInfo.aSize;
    if (size <= 0 || AStart < 0 || AStart >= size || ASize <= 0 || !IsSystemFilled(d)) return;
    // Exactly the bytes asked for that the file has, never the rest of a block.
    const int64_t want = std::min(ASize, size - AStart);
    if (!LoadLastDataExtents(d, AFile) || FLastDataExtents.Extents.empty()) return;
    const int64_t bs = d->XFSInfo.BlockSize;
    if (!SetByteArrayLength(AResult, want)) return;
    int64_t done = 0;
    while (done < want) {
      const int64_t pos = AStart + done;
      const int64_t inBlock = pos % bs;
      int64_t disk = 0, left = 1;
      bool unwritten = false;
      // Past the last extent the file is a hole up to its size.
      const bool mapped = FileBlockToDiskBlock(pos / bs, disk, unwritten, left);
      const int64_t blocks = std::clamp<int64_t>((inBlock + want - done + bs - 1) / bs, 1,
                                                 std::max<int64_t>(1, std::min(left, FILE_RUN_READ_BYTES / bs)));
      const int64_t n = std::min(blocks * bs - inBlock, want - done);
      int64_t byte = 0;
      // Holes and unwritten extents read as zeros: the blocks of the latter
      // hold whatever was there before.
      // Read in place: a copy of every piece cost as much as the read.
      if (mapped && disk > 0 && !unwritten && BlockNumberToByte(d, disk, byte))
        ReadBytesInto(d, byte + inBlock, n, AResult.data() + done, IncDataSector);
      done += n;
      ApplicationProcessMessages(false);
    }
  } catch (const std::exception&) {
    AResult.clear();
  }
}

int64_t TXFS::GetSizeOnDisk(const TFile& AFile) {
  try {
    PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
    if (!d) return AFile.FileInfo.aSize;
    if (!LoadLastDataExtents(d, AFile)) return 0;
    int64_t total = 0;
    for (const TExtent& e : FLastDataExtents.Extents)
      if (e.Block > 0) total = std::min<int64_t>(INT64_MAX / 2, total + MulClamp(e.Count, d->XFSInfo.BlockSize));
    return total;
  } catch (const std::exception&) {
    return 0;
  }
}

void TXFS::GetFileFragments(const TFile& AFile, TFileFragments& AResult) {
  AResult.clear();
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d) return;
  FillFileFragments(AResult, AFile.FileInfo.aSize, d->BytesPerSector, [&](TFragmentList& l) {
    if (!LoadLastDataExtents(d, AFile)) return;
    for (const TExtent& e : FLastDataExtents.Extents) {
      // A block the volume's geometry cannot place reads as a hole, never
      // as the volume's first sector.
      int64_t sector = -1;
      if (e.Block > 0 && !BlockNumberToSectorNumber(d, e.Block, sector)) sector = -1;
      if (!l.AddBlocks(sector, e.Count, d->XFSInfo.BlockSize)) break;
    }
  });
}
