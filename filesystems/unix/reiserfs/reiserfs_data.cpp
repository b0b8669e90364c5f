// ReiserFS file data: the leaves a found file names are read again for its
// indirect items (the list of data blocks, 0 for a hole) and its direct
// items (the tail kept in the leaf); the file is those blocks followed by
// the tail, cut to its size. Also the listing for other callers.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFileFragments.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/reiserfs/e_uReiserFS.h"

namespace {
// Data blocks read in one request at most (1 MiB of 4 KiB blocks).
constexpr int64_t kMaxRunBlocks = 256;
}  // namespace

bool TReiserFS::LoadFileData(PDriveInfo d, const TFile& AFile) {
  TLastFileData& c = FLastFileData;
  const std::vector<int64_t>& leaves = AFile.FileInfo.FirstClusters;
  // Two found files may share an object id (a live one and an older copy
  // from the journal or a loose leaf): their leaf lists tell them apart.
  if (c.Valid && c.DriveId == d->Id && c.FirstCluster == AFile.FileInfo.FirstCluster && c.Leaves == leaves)
    return true;
  c.Valid = false;
  c.DriveId = d->Id;
  c.FirstCluster = AFile.FileInfo.FirstCluster;
  c.Leaves = leaves;
  c.DataBlocks.clear();
  c.Tail.clear();
  c.Valid = true;
  ++LeafLoads;
  const int64_t bs = d->ReiserFSInfo.BlockSize;
  if (leaves.empty() || bs <= 0) return true;
  std::vector<uint8_t> buf;
  TLeafHeaders heads;
  for (const int64_t leaf : leaves) {
    if (!ReadBlock(d, leaf, buf)) break;
    const TBlockHead h = ReadBlockHead(d, buf, 0);
    // A listed block that is no longer a leaf ends what can be collected.
    if (h.Level != 1) break;
    ReadLeafHeaders(buf, BLOCK_HEAD_SIZE, h.Count, heads);
    const TBytesView v(buf);
    for (const TLeafHeader& ih : heads) {
      if (ih.Key.ObjectID != AFile.FileInfo.FirstCluster || !v.Contains(ih.Offset, ih.Length)) continue;
      if (ih.Key.AType == itIndirect && ih.Length >= 4) {
        const int64_t n = ih.Length / 4;
        // A volume's blocks fit a 32-bit number each: no file lists more
        // blocks than the volume has.
        if (static_cast<int64_t>(c.DataBlocks.size()) + n > int64_t{d->ReiserFSInfo.TotalBlockCount}) break;
        for (int64_t i = 0; i < n; ++i) c.DataBlocks.push_back(v.LE32(ih.Offset + 4 * i));
      } else if (ih.Key.AType == itDirect && ih.Length > 0) {
        if (c.Tail.size() + ih.Length > static_cast<size_t>(MAX_ARRAY_LENGTH)) break;
        c.Tail.insert(c.Tail.end(), v.Data + ih.Offset, v.Data + ih.Offset + ih.Length);
      }
    }
  }
  return true;
}

void TReiserFS::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart,
                            int64_t ASize, int32_t IncDataSector) {
  AResult.clear();
  int64_t done = 0;
  try {
    const int64_t size = AFile.FileInfo.aSize;
    if (!d || size <= 0 || AStart < 0 || ASize <= 0 || AStart >= size) return;
    const int64_t bs = d->ReiserFSInfo.BlockSize;
    if (bs <= 0 || !LoadFileData(d, AFile)) return;
    // Exactly the bytes asked for that the file has.
    const int64_t want = std::min(ASize, size - AStart);
    if (!SetByteArrayLength(AResult, want)) return;
    std::fill(AResult.begin(), AResult.end(), 0);
    const std::vector<uint32_t>& blocks = FLastFileData.DataBlocks;
    const std::vector<uint8_t>& tail = FLastFileData.Tail;
    const int64_t blockBytes = MulClamp(static_cast<int64_t>(blocks.size()), bs);
    std::vector<uint8_t> buf;
    while (done < want) {
      const int64_t pos = AStart + done;
      if (pos < blockBytes) {
        const int64_t i = pos / bs, off = pos % bs;
        const uint32_t first = blocks[static_cast<size_t>(i)];
        // Blocks that follow each other on disk are read in one request.
        int64_t run = 1;
        const int64_t need = (off + (want - done) + bs - 1) / bs;
        while (first != 0 && run < need && run < kMaxRunBlocks && i + run < static_cast<int64_t>(blocks.size()) &&
               blocks[static_cast<size_t>(i + run)] == first + run)
          ++run;
        const int64_t n = std::min(want - done, run * bs - off);
        if (first != 0 && ReadBlocks(d, first, run, buf, IncDataSector))
          std::copy_n(buf.begin() + off, n, AResult.begin() + done);
        done += n;
        ApplicationProcessMessages();
      } else {
        // Past the blocks: the tail, then zeros where neither reaches.
        const int64_t t = pos - blockBytes;
        if (t < static_cast<int64_t>(tail.size())) {
          const int64_t n = std::min(want - done, static_cast<int64_t>(tail.size()) - t);
          std::copy_n(tail.begin() + t, n, AResult.begin() + done);
        }
        break;
      }
    }
  } catch (const std::exception&) {
    // The answer was sized for the whole request: what the throw left unread
    // is cut off, never passed on as zeros that look like the file's.
    AResult.resize(static_cast<size_t>(std::min<int64_t>(done, static_cast<int64_t>(AResult.size()))));
  }
}

int64_t TReiserFS::GetSizeOnDisk(const TFile& AFile) {
  try {
    if (!Drives || Drives->IsWrongNumber(AFile.FileInfo.aDriveNumber)) return AFile.FileInfo.aSize;
    PDriveInfo d = Drives->Get(AFile.FileInfo.aDriveNumber);
    if (!d || !LoadFileData(d, AFile)) return 0;
    int64_t n = 0;
    for (uint32_t b : FLastFileData.DataBlocks)
      if (b != 0) n += d->ReiserFSInfo.BlockSize;
    return n != 0 ? n : static_cast<int64_t>(FLastFileData.Tail.size());
  } catch (const std::exception&) {
    return 0;
  }
}

void TReiserFS::SetSizeFromData(TFile& AFile) {
  if (AFile.FileInfo.aSize != 0 || !Drives || Drives->IsWrongNumber(AFile.FileInfo.aDriveNumber)) return;
  PDriveInfo d = Drives->Get(AFile.FileInfo.aDriveNumber);
  if (!d || !LoadFileData(d, AFile)) return;
  // 64-bit: a file of more than 2 GiB of blocks keeps its size.
  AFile.FileInfo.aSize = MulClamp(static_cast<int64_t>(FLastFileData.DataBlocks.size()), d->ReiserFSInfo.BlockSize) +
                         static_cast<int64_t>(FLastFileData.Tail.size());
}

void TReiserFS::GetFileFragments(const TFile& AFile, TFileFragments& AResult) {
  AResult.clear();
  if (!Drives || Drives->IsWrongNumber(AFile.FileInfo.aDriveNumber)) return;
  PDriveInfo d = Drives->Get(AFile.FileInfo.aDriveNumber);
  if (!d) return;
  FillFileFragments(AResult, AFile.FileInfo.aSize, d->BytesPerSector, [&](TFragmentList& l) {
    const int64_t g = d->ReiserFSInfo.BlockSize / l.BytesPerSector();
    if (g <= 0 || !LoadFileData(d, AFile)) return;
    for (const uint32_t b : FLastFileData.DataBlocks)
      if (!l.Add(b == 0 ? -1 : int64_t{b} * g, g)) break;
  });
}

void TReiserFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
  if (!d || !Drives || !GetDriveInfo(d)) return;
  const int32_t n = Drives->IndexOf(d);
  if (n < 0) return;
  DoBeforeAnalyse(d);
  try {
    TListingSink sink(d, AResult, ARootDirOnly, OnFilesGotten);
    FListing = &sink;
    AnalyseTree(n, false);
  } catch (const std::exception& e) {
    NoteListingStopped(Drives, d, e);
  }
  FListing = nullptr;
  DoAfterAnalyse(d);
}
