// The recorder side of the partition search of a full analysis. Two kinds
// of sector start a file system: a master sector (or its copy) and the
// first page of an index. Each new find becomes a sub-drive at once and is
// listed there; a find that belongs to a file system already made (the copy
// of a known master sector, a page of a known index, the second index copy
// written moments after the first) makes none. An index met without any
// master sector tells the data area's layout itself.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/hikvision/e_uHikvisionFS.h"

namespace {

// A disk of copied master sectors or old index pages must not grow the
// search's lists without bound.
constexpr size_t MAX_FOUND = 10000;

}  // namespace

void THikvisionFS::PartRecDoBeforeAnalyse() {
  FPartRecMasterSectors.clear();
  FPartRecBtreeTimes.clear();
  FPartRecRunning = true;
}

void THikvisionFS::PartRecDoAfterAnalyse(int32_t) {
  FPartRecMasterSectors.clear();
  FPartRecBtreeTimes.clear();
  FPartRecRunning = false;
}

void THikvisionFS::PartRecAnalyseSectors(TBytesView buf, int32_t D, int64_t ASectorNumber) {
  try {
    const TDriveInfo* d = Drives ? Drives->Get(D) : nullptr;
    if (!d) return;
    const int64_t B = Drives->GetBytesPerSector(d);
    // The last chunk of a drive may be shorter than the buffer, whose tail
    // then holds the chunk before: only the drive's own sectors are looked at.
    const int64_t end = d->FirstSector + d->SectorsCount;
    const int64_t sectors = std::min(static_cast<int64_t>(buf.Size) / B, end - ASectorNumber);
    for (int64_t c = 0; c < sectors; ++c) {
      const int64_t o = c * B;
      // Both kinds carry their text at byte 16 of a 512-byte piece, so a
      // look at a few bytes skips almost every sector. The master sector's
      // text is compared upper-cased and trimmed: it may also start in lower
      // case or after blanks; a zero byte there leaves it empty.
      const int64_t master = o + MASTER_SECTOR_OFFSET % B;
      const uint8_t first = buf.U8(master + 16);
      if ((first == 'H' || first == 'h' || (first != 0 && first <= ' ')) && MayHoldSignature(buf, master))
        CheckMasterSector(D, buf, ASectorNumber + c, o);
      if (buf.U8(o + 16) == 'H') CheckIndexPage(D, buf, ASectorNumber + c, o);
    }
  } catch (const std::exception&) {
    // A chunk whose sectors cannot be taken in holds no find; the search
    // goes on with the next.
  }
}

int32_t THikvisionFS::PartRecMakeDrive(int32_t D) {
  if (!Drives) return -1;
  return Drives->PartRecAddSubdrive(D, fsHikvisionFS);
}

void THikvisionFS::PartRecListDrive(int32_t n) {
  PDriveInfo s = Drives ? Drives->Get(n) : nullptr;
  if (!s || !AnalyseRunning) return;
  DoBeforeAnalyse(s);
  try {
    ReadIndex(n, false);
    if (AnalyseRunning) AddUnindexedBlocks(n, false);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, n, "HikvisionFS", e);
  }
  if ((s = Drives->Get(n))) DoAfterAnalyse(s);
}

bool THikvisionFS::CheckMasterSector(int32_t D, TBytesView buf, int64_t s, int64_t o) {
  const TDriveInfo* d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return false;
  const int64_t B = Drives->GetBytesPerSector(d);
  // With sectors larger than 512 bytes the master sector lies inside the
  // file system's first sector, 512 bytes in. The signature is looked at
  // before a whole drive record is cleared for the full reading: most
  // sectors that reach here hold none.
  if (!IsPartition(buf, o + MASTER_SECTOR_OFFSET % B)) return false;
  FTmpDriveInfo = TDriveInfo{};
  if (!GetDriveInfo(&FTmpDriveInfo, buf, o + MASTER_SECTOR_OFFSET % B)) return false;
  const THikvisionInfo info = FTmpDriveInfo.HikvisionInfo;
  const int64_t start = s - MASTER_SECTOR_OFFSET / B;
  for (auto it = FPartRecMasterSectors.rbegin(); it != FPartRecMasterSectors.rend(); ++it)
    if (it->Sector + GetMasterSectorCopyOffset(it->Info) / B == start) return false;
  if (FPartRecMasterSectors.size() >= MAX_FOUND) return false;
  if (start < d->FirstSector) return false;

  const int32_t n = PartRecMakeDrive(D);
  PDriveInfo sub = Drives->Get(n);
  d = Drives->Get(D);
  if (!sub || !d) return false;
  sub->BytesPerSector = static_cast<int32_t>(B);
  sub->HikvisionInfo = info;
  // Where the file system starts: at this master sector, or, when this is
  // the copy and the index stands where the copy puts it, that much before
  // (the main master sector is gone, or the search had begun inside the
  // file system).
  bool copy = false;
  GetFirstSectorFromMasterSector(d, sub, s - d->FirstSector, copy);
  if (sub->FirstSector < d->FirstSector) {
    sub->FirstSector = start;
    sub->HikvisionInfo.MasterSectorCopy = false;
  }
  FPartRecMasterSectors.push_back({sub->FirstSector, sub->HikvisionInfo});
  sub->SectorsCount = d->SectorsCount - (sub->FirstSector - d->FirstSector);
  sub->DefaultFirstSector = sub->FirstSector;
  sub->DefaultSectorsCount = sub->SectorsCount;
  sub->DefaultBytesPerSector = B;
  PartRecListDrive(n);
  return true;
}

std::vector<std::string> THikvisionFS::RecordNotes(const TDriveInfo& d) {
  if (!d.HikvisionInfo.StartGuessed) return {};
  // The index's entries give places from the file system's start, which
  // died with its master sectors: read from the drive's start, a recording
  // may be another's bytes or none.
  const int32_t B = d.BytesPerSector > 0 ? d.BytesPerSector : 512;
  return {"the HikvisionFS volume found from its index alone at sector " +
          std::to_string(d.FirstSector + d.HikvisionInfo.HikBtree1Offset / B) +
          " (its master sectors are gone) is read from sector " + std::to_string(d.FirstSector) +
          ", a start nothing on the disk confirms: its recordings may be read from the wrong place, so none is "
          "called whole"};
}

bool THikvisionFS::IsKnownIndexPage(TPartRecMasterSector& m, int64_t s, int32_t B) {
  const int64_t E = MulClamp(s - m.Sector, B);
  const THikvisionInfo& h = m.Info;
  if (E == h.HikBtree1Offset || E == h.HikBtree2Offset) return true;
  const int64_t copyAt = GetMasterSectorCopyOffset(h);
  if (copyAt > 0 && (E + copyAt == h.HikBtree1Offset || E + copyAt == h.HikBtree2Offset)) {
    // The master sector stored was the copy.
    m.Sector -= copyAt / B;
    m.Info.MasterSectorCopy = true;
    return true;
  }
  return false;
}

bool THikvisionFS::CheckIndexPage(int32_t D, TBytesView buf, int64_t s, int64_t o) {
  const TDriveInfo* d = Drives ? Drives->Get(D) : nullptr;
  if (!d || buf.LE64(o + PAGE_COUNT_AT) != BTREE_SIGNATURE) return false;
  const int32_t B = Drives->GetBytesPerSector(d);
  for (TPartRecMasterSector& m : FPartRecMasterSectors)
    if (IsKnownIndexPage(m, s, B)) return false;
  const int64_t T = buf.LE32(o + PAGE_TIME_AT);
  for (auto it = FPartRecBtreeTimes.rbegin(); it != FPartRecBtreeTimes.rend(); ++it)
    if (*it < T && T - *it < INDEX_COPY_SECONDS) return false;
  if (FPartRecBtreeTimes.size() >= MAX_FOUND) return false;
  FPartRecBtreeTimes.push_back(T);

  const int32_t n = PartRecMakeDrive(D);
  PDriveInfo sub = Drives->Get(n);
  d = Drives->Get(D);
  if (!sub || !d) return false;
  sub->FirstSector = d->FirstSector;
  sub->SectorsCount = d->SectorsCount;
  sub->BytesPerSector = B;
  sub->HikvisionInfo = THikvisionInfo{};
  sub->HikvisionInfo.DataBlockSize = INFERRED_DATA_BLOCK_SIZE;
  sub->HikvisionInfo.HikBtree1Offset = MulClamp(s - sub->FirstSector, B);
  sub->HikvisionInfo.StartGuessed = true;
  InferGeometryFromIndex(sub);
  if ((sub = Drives->Get(n))) {
    sub->DefaultFirstSector = sub->FirstSector;
    sub->DefaultSectorsCount = sub->SectorsCount;
    sub->DefaultBytesPerSector = B;
    for (const std::string& text : RecordNotes(*sub))
      Drives->AddOpenNote(sub->Drive, text, true, TDrives::TNoteSource::Reader);
  }
  PartRecListDrive(n);
  return true;
}

void THikvisionFS::InferGeometryFromIndex(PDriveInfo a) {
  if (!a || !Drives) return;
  THikvisionInfo& h = a->HikvisionInfo;
  if (h.DataBlockSize <= 0 || h.HikBtree1Offset <= 0) return;
  int64_t L = h.HikBtree1Offset;
  h.DataAreaOffset = 0;
  h.DataBlockCount = static_cast<uint32_t>(std::min<int64_t>(h.HikBtree1Offset / h.DataBlockSize, UINT32_MAX));
  int64_t R = 0, walked = 0;
  bool second = false;
  const THikvisionInfo probe = h;
  // The index found alone has no size: the walk may run to the drive's end,
  // never past the largest index a master sector could describe.
  const int64_t bytes = MulClamp(a->SectorsCount, Drives->GetBytesPerSector(a));
  const int64_t Z = std::max<int64_t>(bytes - h.HikBtree1Offset, PAGE_SIZE);
  TBtreeEntries entries;
  try {
    WalkIndex(a, Z, h.HikBtree1Offset, [&](int64_t i, TBytesView page) {
      if (i > 0 && page.LE64(PAGE_COUNT_AT) == BTREE_SIGNATURE) {
        second = true;
        R = 0;
        return false;
      }
      ++walked;
      ReadBtreePage(probe, page, 0, entries);
      if (!entries.empty()) {
        R = 0;
        for (const TBtreeEntry& e : entries)
          if (e.DataOffset > 0) L = std::min(L, e.DataOffset);
      } else {
        ++R;
      }
      return AnalyseRunning && R < EMPTY_PAGES_END;
    });
  } catch (const std::exception&) {
    // The pages walked so far give the geometry: a smaller index, never a
    // wrong one.
  }
  h.DataAreaOffset = L;
  h.DataBlockCount = static_cast<uint32_t>(std::min<int64_t>((h.HikBtree1Offset - L) / h.DataBlockSize, UINT32_MAX));
  h.HikBtree1Size = static_cast<uint32_t>(std::min<int64_t>((walked - R) * PAGE_SIZE, MAX_INDEX_SIZE));
  if (second) {
    h.HikBtree2Offset = h.HikBtree1Offset + h.HikBtree1Size;
    h.HikBtree2Size = h.HikBtree1Size;
  }
}

bool THikvisionFS::GetCandidate(const TDriveInfo& AParent, TDriveInfo& C, TBytesView buf, int64_t at, int64_t header,
                                bool& ACopy) {
  ACopy = false;
  try {
    // A full analysis places recorder file systems through its own hooks,
    // which also know the index; the registry's candidate would be a twin.
    if (FPartRecRunning || !Drives) return false;
    const int64_t B = Drives->GetBytesPerSector(&AParent);
    FTmpDriveInfo = TDriveInfo{};
    const int64_t within = header < 0 ? MASTER_SECTOR_OFFSET : MASTER_SECTOR_OFFSET % B;
    if (!GetDriveInfo(&FTmpDriveInfo, buf, at + within)) return false;
    C.HikvisionInfo = FTmpDriveInfo.HikvisionInfo;
    C.BytesPerSector = static_cast<int32_t>(B);
    if (header >= 0) GetFirstSectorFromMasterSector(&AParent, &C, header - AParent.FirstSector, ACopy);
    const int64_t rest = AParent.FirstSector + AParent.SectorsCount - C.FirstSector;
    const int64_t capacity = static_cast<int64_t>(buf.LE64(at + within + 72)) / B;
    C.SectorsCount = capacity > 0 ? std::min(capacity, rest) : rest;
    return C.SectorsCount > 0 && C.FirstSector >= AParent.FirstSector;
  } catch (const std::exception&) {
    // A master sector met in passing that cannot be taken in is no candidate.
    return false;
  }
}
