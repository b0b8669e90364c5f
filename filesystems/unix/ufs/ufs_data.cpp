// UFS file data through the one-file block-map cache, size on disk,
// fragments, and the listing for callers outside an analysis.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFailedKept.h"
#include "engine/e_uFileFragments.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uListingSink.h"
#include "filesystems/unix/ufs/e_uUFS.h"

namespace {
constexpr int64_t kRootInode = 2;
}  // namespace

bool TUFS::LoadDataBlocks(PDriveInfo d, const TFile& AFile) {
  const int64_t inode = AFile.FileInfo.FirstCluster;
  if (!d || inode < 0 || inode > UINT32_MAX) return false;
  TLastDataBlocks& c = FLastDataBlocks;
  if (c.Valid && c.DriveId == d->Id && c.Inode == inode) return true;
  TAnalyzedInode node;
  ++DataBlockLoads;
  // What the inode table and pointer blocks could not give is no loss of
  // the file's bytes as such: an inode that cannot be read gives no data,
  // and the pointers that cannot be read are kept as lost runs, counted on
  // every read of the file, not only on the one that loaded its map.
  const TFailedTotalKept keep(General ? &General->FailedSectorTotal : nullptr);
  if (!ReadInode(d, false, node, true, inode)) return false;
  c.Valid = true;
  c.DriveId = d->Id;
  c.Inode = static_cast<uint32_t>(inode);
  c.DataBlocks = std::move(node.DataBlocks);
  c.Starts.clear();
  int64_t at = 0;
  for (const TDataBlock& r : c.DataBlocks) {
    c.Starts.push_back(at);
    at = std::min<int64_t>(INT64_MAX / 2, at + r.Count);
  }
  return true;
}

bool TUFS::FileFragmentToVolume(int64_t k, int64_t& AVolume, int64_t& ARunLeft) const {
  const auto& s = FLastDataBlocks.Starts;
  const auto& runs = FLastDataBlocks.DataBlocks;
  if (k < 0 || s.empty()) return false;
  const size_t i = static_cast<size_t>(std::upper_bound(s.begin(), s.end(), k) - s.begin()) - 1;
  const int64_t in = k - s[i];
  if (in >= runs[i].Count) return false;
  AVolume = runs[i].Start > 0 ? runs[i].Start + in : runs[i].Start;
  ARunLeft = runs[i].Count - in;
  return true;
}

void TUFS::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart,
                       int64_t ASize, int32_t IncDataSector) {
  AResult.clear();
  int64_t done = 0;
  try {
    const int64_t size = AFile.FileInfo.aSize;
    if (size <= 0 || AStart < 0 || AStart >= size || ASize <= 0 || !IsSystemFilled(d)) return;
    if (!LoadDataBlocks(d, AFile) || FLastDataBlocks.DataBlocks.empty()) return;
    // Exactly the bytes asked for that the file has, never the rest of a
    // fragment.
    const int64_t want = std::min(ASize, size - AStart);
    const int64_t bs = d->UFSInfo.BlockSize;
    if (!SetByteArrayLength(AResult, want)) return;
    std::vector<uint8_t> piece;
    while (done < want) {
      const int64_t pos = AStart + done;
      const int64_t inFragment = pos % bs;
      int64_t volume = 0, left = 0;
      if (!FileFragmentToVolume(pos / bs, volume, left)) {
        // Past the block map: the map ended early (damage); nothing more.
        AResult.resize(static_cast<size_t>(done));
        return;
      }
      const int64_t fragments = std::clamp<int64_t>((inFragment + want - done + bs - 1) / bs, 1,
                                                    std::max<int64_t>(1, std::min(left, FILE_RUN_READ_BYTES / bs)));
      const int64_t n = std::min(fragments * bs - inFragment, want - done);
      // A hole reads as zeros, which the array already holds; so does a
      // stretch whose pointers were lost, and its bytes count unread.
      if (volume == kLostRun && General) General->LastUnreadBytes += n;
      if (volume > 0 && ReadBytes(d, MulClamp(volume, bs) + inFragment, n, piece, IncDataSector))
        std::copy(piece.begin(), piece.end(), AResult.begin() + done);
      done += n;
      ApplicationProcessMessages(false);
    }
  } catch (const std::exception&) {
    // The answer was sized for the whole request: what the throw left unread
    // is cut off, never passed on as zeros that look like the file's.
    AResult.resize(static_cast<size_t>(std::min<int64_t>(done, static_cast<int64_t>(AResult.size()))));
  }
}

int64_t TUFS::GetSizeOnDisk(const TFile& AFile) {
  try {
    PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
    if (!d) return AFile.FileInfo.aSize;
    if (!LoadDataBlocks(d, AFile)) return 0;
    int64_t total = 0;
    for (const TDataBlock& r : FLastDataBlocks.DataBlocks)
      if (r.Start != 0) total = std::min<int64_t>(INT64_MAX / 2, total + MulClamp(r.Count, d->UFSInfo.BlockSize));
    return total;
  } catch (const std::exception&) {
    return 0;
  }
}

void TUFS::GetFileFragments(const TFile& AFile, TFileFragments& AResult) {
  AResult.clear();
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d || d->BytesPerSector <= 0) return;
  FillFileFragments(AResult, AFile.FileInfo.aSize, d->BytesPerSector, [&](TFragmentList& l) {
    if (!LoadDataBlocks(d, AFile)) return;
    const int64_t bs = d->UFSInfo.BlockSize;
    for (const TDataBlock& r : FLastDataBlocks.DataBlocks) {
      // A lost stretch lies nowhere known.
      if (r.Start == kLostRun) {
        l.Skip(MulClamp(r.Count, bs) / d->BytesPerSector);
        continue;
      }
      if (!l.AddBlocks(MulClamp(r.Start, bs) / d->BytesPerSector, r.Count, bs)) break;
    }
  });
}

void TUFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  if (!d || !GetDriveInfo(d)) return;
  // The walk's bookkeeping (the folders and inodes handled) keeps loops
  // from a listing as from an analysis.
  DoBeforeAnalyse(d);
  try {
    TListingSink sink(d, AResult, ARootDirOnly, OnFilesGotten);
    TAnalyzedInode root;
    if (ReadInode(d, false, root, false, kRootInode))
      WalkDirectory(d, Drives ? Drives->IndexOf(d) : -1, root.DataBlocks, 0, &sink);
  } catch (const std::exception& e) {
    NoteListingStopped(Drives, d, e);
  }
  DoAfterAnalyse(d);
}
