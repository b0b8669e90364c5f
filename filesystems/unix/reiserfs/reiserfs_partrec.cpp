// The ReiserFS side of a full analysis: volumes met at their superblock are
// placed (a superblock copy that the journal logged is placed by the
// journal's descriptor, so it names the volume it came from) and analysed
// at once; and every sector is tried as the start of a leaf, so that stale
// leaves of removed files give those files to the ReiserFS volumes around
// them. Scan positions count in the device's sectors, as the found volumes'
// first sectors do.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/reiserfs/e_uReiserFS.h"

namespace {

// Largest node the scan looks into from a sector: the block size field is
// 16 bits.
constexpr int64_t kMaxScanNode = 65536;

bool IsReiserFS(const TDriveInfo* d) { return d && d->FileSystem == fsReiserFS; }

// The sector of a drive's superblock, absolute.
int64_t SuperBlockAt(const TDriveInfo& d) {
  const int64_t bps = d.BytesPerSector > 0 ? d.BytesPerSector : 512;
  const int64_t rel = d.ReiserFSInfo.SuperBlockSector != 0 ? d.ReiserFSInfo.SuperBlockSector
                                                           : TReiserFS::SUPERBLOCK_OFFSET / bps;
  return d.FirstSector + rel;
}

}  // namespace

void TReiserFS::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r;
  BlockSizeSlots(r, [](auto& d) -> auto& { return d.ReiserFSInfo.BlockSize; });
  r.Recognise = [this](TBytesView buf, int64_t at, int32_t, bool whole) {
    return IsPartition(buf, whole ? at + SUPERBLOCK_OFFSET : at) ? fsReiserFS : fsUnknown;
  };
  r.PartRec.HeaderMagics = SuperBlockMagics();
  // A volume placed by the copy of its superblock that the journal logged
  // (its own one gone) is described from that copy again.
  r.HeaderSector = [](const TDriveInfo& d, int32_t) { return std::max<int64_t>(d.ReiserFSInfo.SuperBlockSector, 0); };
  r.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount* a) {
    if (!GetDriveInfo(d)) return false;
    if (a) a->Bytes = MulClamp(d->ReiserFSInfo.TotalBlockCount, d->ReiserFSInfo.BlockSize);
    return true;
  };
  ForwardFileSlots(r, this);
  ForwardAnalyseHooks(r, this);
  TPartRecReader& p = r.PartRec;
  ForwardPartRecScan(p, this);
  p.AnalyseForNewDrive = [this](TBytesView, int64_t, int32_t d, int64_t n) { PartRecAnalyseForNewDrive(d, n); };
  p.GetCandidate = [this](const TDriveInfo& parent, TDriveInfo& c, TBytesView buf, int64_t at, int64_t header,
                          bool& copy) {
    copy = false;
    if (header < 0) return GetDriveInfo(&c, buf, at + SUPERBLOCK_OFFSET, true);
    if (!GetDriveInfo(&c, buf, at, true)) return false;
    GetFirstSectorFromSuperBlock(&parent, &c, header - parent.FirstSector);
    copy = c.ReiserFSInfo.SuperBlockSector != 0;
    return true;
  };
  // A superblock that lies in the journal of a volume already known is a
  // copy the journal logged, not another volume.
  p.IsSameDrive = [](const TDriveInfo& e, const TDriveInfo& c) {
    return IsReiserFS(&e) && (e.FirstSector == c.FirstSector || IsSuperBlockCopy(&e, SuperBlockAt(c)));
  };
  p.IsCopyNear = [](const TDriveInfo& e, int64_t s) { return IsReiserFS(&e) && IsSuperBlockCopy(&e, s); };
  ADrives.Readers.SetFamily(fsReiserFS, r);
}

void TReiserFS::PartRecDoBeforeAnalyse() {
  DoBeforeAnalyse(nullptr);
  FScanPosition = 0;
}

void TReiserFS::PartRecAnalyseSectors(TBytesView buf, int32_t ADriveNumber, int64_t ASectorNumber) {
  int64_t o = 0;
  try {
    const TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!d) return;
    const int64_t s = Drives->GetBytesPerSector(d);
    if (s <= 0) return;
    // A leaf's block head opens with its level, 1.
    static const TScanGate::TTests kTests = {{SectorMagic(0, "\x01\x00")}};
    FScanGate.Scan(buf, s, kTests);
    // No leaf in the block: the scan passes it as the loop would.
    if (!FScanGate.Any() && AnalyseRunning) {
      const int64_t whole = static_cast<int64_t>(buf.Size) / s;
      if (whole > 0) FScanPosition = ASectorNumber + whole - 1;
      o = whole;
    }
    while ((o + 1) * s <= static_cast<int64_t>(buf.Size)) {
      FScanPosition = ASectorNumber + o;
      int64_t end = 0;
      int64_t step = 1;
      if (FScanGate[o] != 0 && PartRecTryLeaf(ADriveNumber, buf, o * s, ASectorNumber + o, end))
        step = std::max<int64_t>(1, end / s + (end % s ? 1 : 0));
      o += step;
      if (!AnalyseRunning) break;
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "ReiserFS", e);
  }
  DiscardAnalysedBlocks(ASectorNumber + o);
}

bool TReiserFS::PartRecTryLeaf(int32_t D, TBytesView buf, int64_t AOffset, int64_t S, int64_t& AEnd) {
  AEnd = 0;
  const TBlockHead h = ReadBlockHead(nullptr, buf, AOffset);
  if (!h.Valid || h.Level != 1) return false;
  if (IsAnalysedBlock(FAnalysedBlocks, false, S)) return false;
  const TBytesView node = buf.Sub(AOffset, std::min<int64_t>(kMaxScanNode, static_cast<int64_t>(buf.Size) - AOffset));
  TLeafHeaders heads;
  ReadLeafHeaders(node, BLOCK_HEAD_SIZE, h.Count, heads);
  if (heads.empty()) return false;
  int64_t end = 0;
  for (const TLeafHeader& ih : heads) {
    if (ih.Length == 0 || ih.Offset == 0 || ih.Version >= 3) return false;
    end = std::max<int64_t>(end, int64_t{ih.Offset} + ih.Length);
  }
  AEnd = end;
  TakeLeafItems(D, node, heads, S, false, true);
  return true;
}

void TReiserFS::PartRecAddFile(int32_t D, size_t AIndex, bool AAtEnd) {
  if (!ApplyAnalysedName(AIndex, true)) return;
  const TDriveInfo* parent = Drives ? Drives->Get(D) : nullptr;
  if (parent && Files) {
    const TFile entry = FAnalysedFiles[AIndex];
    const std::vector<int32_t> subs = parent->SubDrives;
    // An object is listed when the next one starts. Those still waiting
    // when the search ends (the last one of the last stale leaf) were met
    // in volumes the scan has passed and closed since: one whose data
    // leaves are known goes to the volume holding them (checked below).
    const bool byLeaf = AAtEnd && !entry.FileInfo.FirstClusters.empty();
    for (const int32_t n : subs) {
      PDriveInfo s = Drives->Get(n);
      if (!IsReiserFS(s)) continue;
      // Open, and not yet passed by the scan.
      if (!byLeaf && (!s->CanBeAnalysed || s->FirstSector + s->SectorsCount < FScanPosition)) continue;
      TFile copy = entry;
      copy.FileInfo.aDriveNumber = n;
      const int64_t bs = s->ReiserFSInfo.BlockSize;
      if (bs != 0 && s->BytesPerSector > 0) {
        // A leaf outside this volume holds none of its blocks: a block
        // number counted from elsewhere would read another volume's bytes.
        std::vector<int64_t> blocks;
        for (const int64_t sector : entry.FileInfo.FirstClusters) {
          const int64_t rel = sector - s->FirstSector;
          if (rel < 0 || rel >= s->SectorsCount) continue;
          blocks.push_back(rel * s->BytesPerSector / bs);
        }
        if (blocks.empty() && !entry.FileInfo.FirstClusters.empty()) continue;
        copy.FileInfo.FirstClusters = std::move(blocks);
      }
      if (copy.FileInfo.aSize == 0) SetSizeFromData(copy);
      Files->Add(copy.FileInfo, copy.ParentCluster, true);
      ApplicationProcessMessages();
      if (!AnalyseRunning) return;
    }
  }
  ErasePending(AIndex);
}

void TReiserFS::DiscardAnalysedBlocks(int64_t S) {
  auto& runs = FAnalysedBlocks;
  const auto first = std::partition_point(runs.begin(), runs.end(), [S](const TAnalysedBlock& r) {
    return r.Start + static_cast<int64_t>(r.Size) - 1 < S;
  });
  runs.erase(runs.begin(), first);
  if (!runs.empty() && runs.front().Start < S) {
    const int64_t cut = S - runs.front().Start;
    runs.front().Start = S;
    runs.front().Size -= static_cast<uint32_t>(cut);
  }
}

void TReiserFS::PartRecAnalyseForNewDrive(int32_t ADriveNumber, int64_t ASectorNumber) {
  try {
    if (!Drives || Drives->PartRecInfo.FoundDrives.empty()) return;
    const TDriveInfo* d = Drives->Get(ADriveNumber);
    if (!d) return;
    const int64_t at = d->FirstSector + ASectorNumber;
    auto& found = Drives->PartRecInfo.FoundDrives;
    for (size_t i = found.size(); i-- > 0;) {
      if (found[i].FileSystem != fsReiserFS || found[i].FirstSector + found[i].SectorsCount < at) continue;
      // The scan's lists are kept aside while the volume is analysed with
      // its own (adding the sub-drive already clears the reader's lists).
      TAnalysedBlocks blocks;
      TFileArray files;
      TAnalysedNames names;
      std::unordered_map<uint32_t, size_t> index;
      blocks.swap(FAnalysedBlocks);
      files.swap(FAnalysedFiles);
      names.swap(FAnalysedNames);
      index.swap(FNameIndex);
      const int64_t position = FScanPosition;
      TAnalysedBlocks visited;
      int32_t n = -1;
      try {
        n = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, fsReiserFS);
        if (n >= 0) {
          Drives->PartRecApplyFoundDriveInfoToDrive(n, static_cast<int32_t>(i));
          PartRecAnalyseDrive(n);
          visited.swap(FAnalysedBlocks);
        }
      } catch (const std::exception& e) {
        NoteSearchStopped(Drives, ADriveNumber, "ReiserFS", e);
      }
      FAnalysedBlocks.swap(blocks);
      FAnalysedFiles.swap(files);
      FAnalysedNames.swap(names);
      FNameIndex.swap(index);
      FScanPosition = position;
      // The volume's tree and journal blocks are not scanned again.
      if (const TDriveInfo* s = Drives->Get(n)) {
        const int64_t bs = s->ReiserFSInfo.BlockSize, bps = s->BytesPerSector;
        if (bs > 0 && bps > 0)
          for (const TAnalysedBlock& run : visited)
            for (int64_t b = run.Start; b < run.Start + static_cast<int64_t>(run.Size); ++b)
              IsAnalysedBlock(FAnalysedBlocks, true, s->FirstSector + b * bs / bps);
      }
      return;
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "ReiserFS", e);
  }
}

void TReiserFS::PartRecAnalyseDrive(int32_t ADriveNumber) {
  DoBeforeAnalyse(nullptr);
  FListing = nullptr;
  AnalyseTree(ADriveNumber, false);
  if (AnalyseRunning) AnalyseJournal(ADriveNumber, false);
  if (AnalyseRunning) AddRemainingFiles();
  FAnalysedFiles.clear();
  FAnalysedNames.clear();
  FNameIndex.clear();
}

void TReiserFS::PartRecDoAfterAnalyse(int32_t ADriveNumber) {
  try {
    for (size_t i = FAnalysedFiles.size(); i-- > 0;) {
      if (i >= FAnalysedFiles.size()) continue;
      PartRecAddFile(ADriveNumber, i, true);
      if (!AnalyseRunning) break;
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "ReiserFS", e);
  }
  PartRecDoBeforeAnalyse();
}
