// ext file data, size on disk and fragments.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFileFragments.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/ext/e_uExtX.h"

namespace {
}  // namespace

bool TExtX::LoadDataBlocks(PDriveInfo d, const TFile& AFile) {
  const int64_t fc = AFile.FileInfo.FirstCluster;
  const int64_t jp = AFile.FileInfo.JournalPosition;
  if (!d || fc < 0 || fc > UINT32_MAX || jp < 0) return false;
  const auto same = [&](const TLastDataBlocks& c) {
    return c.DriveId == d->Id && c.Inode == fc && c.JournalPosition == jp;
  };
  if (same(FLastDataBlocks)) return true;
  const bool journal = jp == 0 && fc == d->ExtXInfo.Journal.Inode && fc != 0;
  if (journal && same(FJournalDataBlocks)) {
    FLastDataBlocks = FJournalDataBlocks;
    return true;
  }
  TAnalyzedInode inode;
  // A deleted file's map goes on only through tree blocks the volume has
  // not given out again: one that is another file's now names that file's
  // blocks, or none.
  struct TCheck {
    bool& On;
    ~TCheck() { On = false; }
  } check{FCheckTreeBlocks};
  if (jp > 0) {
    // An older copy of the inode, logged in the journal: its runs are
    // mapped over the volume as it is now.
    const int64_t size = d->ExtXInfo.InodeSize;
    std::vector<uint8_t> rec;
    ReadJournalBytes(d, rec, size, jp);
    if (static_cast<int64_t>(rec.size()) < size) return false;
    check.On = MayHoldOthersBlocks(d, AFile);
    if (!DecodeInode(d, TBytesView(rec), inode, 0)) return false;
  } else {
    check.On = MayHoldOthersBlocks(d, AFile);
    if (!ReadInode(d, static_cast<uint32_t>(fc), inode)) return false;
  }
  check.On = false;
  FLastDataBlocks.DriveId = d->Id;
  FLastDataBlocks.Inode = static_cast<uint32_t>(fc);
  FLastDataBlocks.JournalPosition = jp;
  FLastDataBlocks.DataBlocks = std::move(inode.DataBlocks);
  FLastDataBlocks.Inline = inode.Inline;
  FLastDataBlocks.InlineData = std::move(inode.InlineData);
  if (journal) FJournalDataBlocks = FLastDataBlocks;
  return true;
}

void TExtX::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, const TFile& AFile,
                        int64_t AStart, int64_t ASize, int32_t IncDataSector) {
  AResult.clear();
  try {
    const int64_t size = AFile.FileInfo.aSize;
    if (AStart < 0) return;
    if (ASize > size - AStart) ASize = size - AStart;
    if (size <= 0 || ASize <= 0 || !IsSystemFilled(d) || !General) return;
    if (!LoadDataBlocks(d, AFile)) return;
    if (FLastDataBlocks.Inline) {
      // Bytes the size claims past what the inode holds are lost: the read
      // comes back short.
      const auto& in = FLastDataBlocks.InlineData;
      const int64_t have = static_cast<int64_t>(in.size());
      if (AStart < have) AResult.assign(in.begin() + AStart, in.begin() + std::min(have, AStart + ASize));
      return;
    }
    if (FLastDataBlocks.DataBlocks.empty()) return;
    // A deleted file's block the volume gives out again holds another
    // file's bytes now: it is unreadable for this one, never read as its.
    const bool check = MayHoldOthersBlocks(d, AFile);
    if (!LoadDataBlocks(d, AFile)) return;
    const int64_t bs = d->ExtXInfo.BlockSize;
    const int32_t bps = SectorSizeOf(d);
    AResult.reserve(static_cast<size_t>(ASize));
    std::vector<uint8_t> buf;
    int64_t i = 0;  // file block index of the run's first block
    for (const TDataBlock& run : FLastDataBlocks.DataBlocks) {
      if (ASize <= 0) break;
      if ((i + run.Count) * bs <= AStart) {
        i += run.Count;
        continue;
      }
      int64_t k = AStart / bs - i;  // block within the run
      while (k < run.Count && ASize > 0) {
        const int64_t o = AStart - (i + k) * bs;
        // Blocks of the run that this request still needs, read together.
        const int64_t want = std::min<int64_t>((o + ASize + bs - 1) / bs, run.Count - k);
        const int64_t nblocks = std::max<int64_t>(1, std::min(want, FILE_RUN_READ_BYTES / bs));
        buf.assign(static_cast<size_t>(nblocks * bs), 0);
        const int64_t n = std::min<int64_t>(nblocks * bs - o, ASize);
        if (n <= 0) return;
        if (run.Start > 0) {
          const int64_t at = BlockToSector(d, run.Start + k) + IncDataSector;
          // Only the sectors that hold the bytes asked for: a bad sector in
          // the slack after the file's last byte is no loss of the file's.
          General->ReadSectorsHolding(d, d->FirstSector + at, bps, o, n, buf.data());
          // Mounted with data=journal, a file's newest bytes may lie only in
          // the committed journal, as its metadata does: they are read as
          // the kernel's replay writes them home.
          OverlayReplay(d, at, nblocks * bs / bps, buf.data());
        } else if (run.Start == kLostRun && General) {
          // Blocks whose map block could not be read: zeros, unread.
          General->LastUnreadBytes += n;
        }
        for (int64_t j = 0; check && run.Start > 0 && j < nblocks; ++j) {
          const int64_t lo = std::max(j * bs, o), hi = std::min((j + 1) * bs, o + n);
          if (lo >= hi || BlockInUse(d, run.Start + k + j) != 1) continue;
          std::fill(buf.begin() + lo, buf.begin() + hi, 0);
          if (General) General->LastUnreadBytes += hi - lo;
        }
        AResult.insert(AResult.end(), buf.begin() + o, buf.begin() + o + n);
        ASize -= n;
        AStart += n;
        k += nblocks;
      }
      i += run.Count;
    }
  } catch (const std::exception&) {
  }
}

int64_t TExtX::GetSizeOnDisk(const TFile& AFile) {
  try {
    PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
    if (d && LoadDataBlocks(d, AFile) && !FLastDataBlocks.DataBlocks.empty()) {
      int64_t total = 0;
      for (const auto& r : FLastDataBlocks.DataBlocks)
        if (r.Start > 0) total += r.Count * d->ExtXInfo.BlockSize;
      return total;
    }
  } catch (const std::exception&) {
  }
  return AFile.FileInfo.aSize;
}

void TExtX::GetFileFragments(const TFile& AFile, TFileFragments& AResult) {
  AResult.clear();
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d) return;
  FillFileFragments(AResult, AFile.FileInfo.aSize, SectorSizeOf(d), [&](TFragmentList& l) {
    if (!LoadDataBlocks(d, AFile)) return;
    for (const auto& r : FLastDataBlocks.DataBlocks)
      if (!l.AddBlocks(r.Start > 0 ? BlockToSector(d, r.Start) : -1, r.Count, d->ExtXInfo.BlockSize)) break;
  });
}
