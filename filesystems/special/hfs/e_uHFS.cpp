// The HFS+ analysis: the catalog walk, then the journal pass; the listing for
// other callers; and the reader's slot in the reader table.
#include "filesystems/special/hfs/e_uHFS.h"

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uSectorMagic.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"

void THFS::AnalyseSystem(int32_t ADriveNumber) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(0);
  d->Analysed = aiPartial;
  bool read = false;
  const bool whole = RunAnalysisStep(Drives, ADriveNumber, [&] {
    if (!GetDriveInfo(d)) return;
    read = true;
    std::unordered_set<uint64_t> unlisted;
    AnalyseCatalog(ADriveNumber, true, &unlisted);
    if (AnalyseRunning) AnalyseJournalArea(ADriveNumber, &unlisted);
  });
  if (read && whole && AnalyseRunning) {
    d->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
  }
}

void THFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  try {
    if (!d || !GetDriveInfo(d)) return;
    bool canBreak = false;
    TCatalogLists L;
    if (WalkCatalog(d, false, L)) ListEntries(d, -1, false, L, &AResult, ARootDirOnly, &OnFilesGotten, canBreak);
    if (!AnalyseRunning || canBreak) return;
    ScanJournalArea(d, false, L);
    ListEntries(d, -1, true, L, &AResult, ARootDirOnly, &OnFilesGotten, canBreak);
  } catch (const std::exception& e) {
    NoteListingStopped(Drives, d, e);
  }
}

void THFS::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r;
  r.Recognise = [this](TBytesView buf, int64_t at, int32_t, bool) { return IsPartition(buf, at) ? fsHFS : fsUnknown; };
  // The alternate header sits 1024 bytes before the end; the check looks
  // 1024 bytes past the position it is given.
  r.RecogniseCopy = [this](TBytesView, TBytesView tail, int32_t bps) {
    return IsPartition(tail, 4LL * bps - 2048) ? fsHFS : fsUnknown;
  };
  BlockSizeSlots(r, [](auto& d) -> auto& { return d.HFSInfo.BlockSize; });
  // The volume header lies 1024 bytes past the position asked about.
  r.PartRec.HeaderMagics = {SectorMagic(0, "H+", 1024), SectorMagic(0, "HX", 1024)};
  r.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount* a) {
    if (!GetDriveInfo(d, a)) return false;
    if (a) a->Bytes = MulClamp(d->HFSInfo.TotalBlocks, d->HFSInfo.BlockSize);
    return true;
  };
  ForwardFileSlots(r, this);
  TPartRecReader& p = r.PartRec;
  ForwardPartRecScan(p, this);
  p.AnalyseForNewDrive = [this](TBytesView, int64_t, int32_t d, int64_t n) { PartRecAnalyseForNewDrive(d, n); };
  p.GetCandidate = [this](const TDriveInfo&, TDriveInfo& c, TBytesView buf, int64_t at, int64_t header, bool& copy) {
    return PartRecGetCandidate(c, buf, at, header, copy);
  };
  // The candidate is described from its header as it is placed; the
  // registry reads nothing of its own.
  p.DescribedByCandidate = true;
  ADrives.Readers.SetFamily(fsHFS, r);
}
