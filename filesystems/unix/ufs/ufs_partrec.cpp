// The UFS side of the partition search of a full analysis. Volumes are met
// at their superblocks (the registry's candidates); besides, every sector is
// tried as the start of a directory, and the directory blocks found are
// listed on the UFS sub-drive that holds them: as live folders when the
// folder's inode still points at the block, as deleted ones otherwise, and
// on a sub-drive of their own when no volume around them was found.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartRecRecords.h"
#include "filesystems/unix/ufs/e_uUFS.h"

namespace {

constexpr int64_t kRootInode = 2;
// Entries the kept blocks hold at most, all blocks together.
constexpr size_t kMaxPartRecEntries = 2000000;

bool IsUFS(const TDriveInfo* d) { return d && (d->FileSystem == fsUFS1 || d->FileSystem == fsUFS2); }

}  // namespace

void TUFS::PartRecDoBeforeAnalyse() {
  FPartRecDirectoryEntries.clear();
  FPartRecEntryCount = 0;
  FPartRecNoVolume = false;
}

void TUFS::PartRecAnalyseSectors(TBytesView buf, int32_t ADriveNumber, int64_t ASectorNumber) {
  try {
    const TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!d) return;
    const int64_t bps = Drives->GetBytesPerSector(d);
    if (bps <= 0) return;
    // A directory block opens with its "." entry, its length in either
    // byte order.
    static const TScanGate::TTests kTests = {{SectorMagic(4, std::string_view("\x0C\x00\x04\x01\x2E\x00\x00\x00", 8)),
                                              SectorMagic(4, std::string_view("\x00\x0C\x04\x01\x2E\x00\x00\x00", 8))}};
    FPartRecGate.Scan(buf, bps, kTests);
    if (!FPartRecGate.Any()) return;
    for (int64_t o = 0; o * bps < static_cast<int64_t>(buf.Size);) {
      if (FPartRecGate[o] == 0 || !PartRecTryDirectoryBlock(buf, ADriveNumber, ASectorNumber, o)) ++o;
      if (!AnalyseRunning) return;
    }
    ApplicationProcessMessages(false);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "UFS", e);
  }
}

bool TUFS::PartRecTryDirectoryBlock(TBytesView buf, int32_t D, int64_t ASectorNumber, int64_t& o) {
  const int64_t bps = Drives->GetBytesPerSector(D);
  const int64_t at = o * bps;
  // The quick refusal of most sectors: the start-of-directory bytes, whose
  // "." entry length tells the volume's byte order.
  TByteOrder order = boLittleEndian;
  if (!IsDirectoryEntryStart(buf, at, true, order)) {
    order = boBigEndian;
    if (!IsDirectoryEntryStart(buf, at, true, order)) return false;
  }
  TDirectoryEntries entries;
  int64_t consumed = 0;
  ParseDirectoryBlock(buf, at, consumed, entries, true, true, order);
  // A folder block in a set's member partition is listed through the set.
  if (entries.size() > 2 && entries[0].FileName == "." && !Drives->PartRecInMember(ASectorNumber + o)) {
    TPartRecDirectoryEntry record;
    record.SectorNumber = ASectorNumber + o;
    record.DirectoryEntries = std::move(entries);
    OfferToFoundVolumes(D, record, true, [](const TDriveInfo& v) { return IsUFS(&v); },
                        [this](int32_t v, TPartRecDirectoryEntry& r, bool check) { AddPartRecDirectoryBlock(v, r, check); });
    if (FPartRecDirectoryEntries.size() < kMaxPartRecBlocks &&
        FPartRecEntryCount + record.DirectoryEntries.size() <= kMaxPartRecEntries) {
      FPartRecEntryCount += record.DirectoryEntries.size();
      FPartRecDirectoryEntries.push_back(std::move(record));
    }
  }
  if (consumed <= 0) return false;
  o += (consumed + bps - 1) / bps;
  return true;
}

void TUFS::AddPartRecDirectoryBlock(int32_t S, TPartRecDirectoryEntry& ARecord, bool ACheck) {
  TPartRecInodeHooks h;
  h.OwnsBlock = [this](PDriveInfo s, int64_t rel, uint32_t self) {
    const int64_t bps = s->BytesPerSector > 0 ? s->BytesPerSector : Drives->GetBytesPerSector(s);
    const int64_t byte = MulClamp(rel, bps);
    TAnalyzedInode inode;
    if (!IsSystemFilled(s) || bps <= 0 || byte % s->UFSInfo.BlockSize != 0) return false;
    const int64_t F = byte / s->UFSInfo.BlockSize;
    if (ReadInode(s, true, inode, false, self)) return !inode.DataBlocks.empty() && inode.DataBlocks[0].Start == F;
    if (!FLastInodeLost) return false;
    // The folder's inode could not be read: its block is the live folder's
    // unless its group's map frees it (a stale copy or a removed folder's).
    const int64_t bpg = s->UFSInfo.BlocksPerGroup, g = F / bpg, f = F % bpg;
    std::vector<uint8_t> map;
    return !ReadFreeMap(s, g, map) || ((map[static_cast<size_t>(f / 8)] >> (f % 8)) & 1) == 0;
  };
  h.Describe = [this](PDriveInfo s, uint32_t n, TFileInfo& info) {
    TAnalyzedInode inode;
    // A link or a device in use is listed as the tree walk lists it: by its
    // name alone, not taken for a removed file.
    if (!ReadInode(s, true, inode, false, n)) return IsSpecialInodeInUse(s, n);
    info.FirstCluster = n;
    info.aSize = inode.Size;
    info.TimeStamp.dtCreated = inode.dtCreated;
    info.TimeStamp.dtModified = inode.dtModified;
    info.TimeStamp.dtAccessed = inode.dtAccessed;
    return true;
  };
  h.RecordLost = [this] { return FLastInodeLost; };
  h.NoRecords = [this](PDriveInfo s) { return FPartRecNoVolume && !IsSystemFilled(s); };
  ::AddPartRecDirectoryBlock(S, ARecord, ACheck, kRootInode, h);
}

void TUFS::ProcessPartRecDirectoryBlocks(int32_t S, bool ACheck) {
  // A block listed on its own volume is not listed again elsewhere.
  OfferPartRecRecords(FPartRecDirectoryEntries, true, !ACheck,
                      [&](TPartRecDirectoryEntry& r) { AddPartRecDirectoryBlock(S, r, ACheck); });
}

void TUFS::PartRecAnalyseForNewDrive(int32_t ADriveNumber, int64_t ASectorNumber) {
  try {
    if (!Drives) return;
    const int32_t S =
        Drives->PartRecTakeFoundDrive(ADriveNumber, ASectorNumber, [](const TDriveInfo& f) { return IsUFS(&f); });
    if (S >= 0) ProcessPartRecDirectoryBlocks(S, true);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "UFS", e);
  }
}

void TUFS::PartRecDriveAnalysed(int32_t ADriveNumber) {
  try {
    const TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!IsSystemFilled(d) || Drives->IsEmpty(ADriveNumber)) return;
    OfferPartRecRecords(FPartRecDirectoryEntries, false, true,
                        [&](TPartRecDirectoryEntry& r) { AddPartRecDirectoryBlock(ADriveNumber, r, false); });
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "UFS", e);
  }
}

void TUFS::PartRecDoAfterAnalyse(int32_t ADriveNumber) {
  try {
    const TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (d && AnalyseRunning) {
      const std::vector<int32_t> subs = d->SubDrives;
      for (int32_t s : subs) {
        const TDriveInfo* sub = Drives->Get(s);
        if (IsUFS(sub) && sub->CanBeAnalysed) PartRecDriveAnalysed(s);
        if (!AnalyseRunning) break;
      }
    }
    ApplicationProcessMessages(false);
    const bool waiting = std::any_of(FPartRecDirectoryEntries.begin(), FPartRecDirectoryEntries.end(),
                                     [](const TPartRecDirectoryEntry& r) { return !r.Added; });
    if (d && AnalyseRunning && waiting) {
      // Asked once the volumes placed are listed, before any loose block is.
      FPartRecNoVolume = NoVolumeListed(ADriveNumber);
      const int32_t S = Drives->PartRecAddSubdrive(ADriveNumber, fsUFS2);
      if (S >= 0) ProcessPartRecDirectoryBlocks(S, false);
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "UFS", e);
  }
  FPartRecDirectoryEntries.clear();
  FPartRecEntryCount = 0;
  FPartRecNoVolume = false;
}
