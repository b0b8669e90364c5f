// The recorder's index ("HIKBTREE" on disk): the page walk, its entries,
// the recordings and camera folders they make, and the pass over the data
// blocks the index no longer names.
#include <algorithm>
#include <cstdio>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/hikvision/e_uHikvisionFS.h"

namespace {

// Entry fields, from the entry's own start.
constexpr int64_t ENTRY_CHANNEL = 17;
constexpr int64_t ENTRY_TIME = 24;
constexpr int64_t ENTRY_DATA_OFFSET = 32;
// The walk reads this many sectors at a time and serves as many whole pages from them as fit.
constexpr int64_t READ_SECTORS = 256;

// A sum can overflow only when both operands have the same sign, so the sign of b alone tells
// which end to clamp to: INT64_MAX plus 1 stays INT64_MAX.
int64_t AddClamp(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// The end of the data area, clamped: a master sector's product may pass the
// range of a 64-bit offset.
int64_t DataAreaEnd(const THikvisionInfo& h) {
  return AddClamp(h.DataAreaOffset, MulClamp(h.DataBlockSize, static_cast<int64_t>(h.DataBlockCount)));
}

}  // namespace

// Both lists steer a whole listing: offsets left from another drive would be skipped as already
// listed, and a camera left here would get no folder of its own.
void THikvisionFS::DoBeforeAnalyse(PDriveInfo) {
  FBlocksAnalysed.clear();
  FCamerasAdded.clear();
}

void THikvisionFS::DoAfterAnalyse(PDriveInfo) {
  FBlocksAnalysed.clear();
  FCamerasAdded.clear();
}

// The result tells whether the first page was read and signed, not whether the walk reached the
// end; callers take false as the cue to try the second index. O counts from the file system's
// start. The visitor ends the walk by returning false, and its page view points into buf, which
// the next read overwrites.
bool THikvisionFS::WalkIndex(PDriveInfo d, int64_t Z, int64_t O, const TPageVisitor& AVisit) {
  if (!d || !Drives || !General || O <= 0 || Z <= 0) return false;
  const int64_t bps = Drives->GetBytesPerSector(d);
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, READ_SECTORS * bps)) return false;
  // The index is bounded by its size, which is bounded by 32 bits; each
  // page is visited once, in order.
  Z = std::min(Z, MAX_INDEX_SIZE);
  int64_t pos = 0;   // where page i starts in buf
  int64_t have = 0;  // bytes of buf the last read filled
  bool signed0 = false;
  for (int64_t i = 0;; ++i) {
    if (O > INT64_MAX - PAGE_SIZE * (i + 1)) return signed0;
    const int64_t at = O + PAGE_SIZE * i;
    // Past the drive's end there is no index to read, whatever size a
    // master sector gave it.
    if (d->SectorsCount > 0 && at / bps >= d->SectorsCount) return signed0;
    // A page that is not wholly in the buffer is read afresh from the sector it starts in, never
    // joined from two reads.
    if (i == 0 || pos + PAGE_SIZE > have) {
      // Whatever the read does not fill stays zero, so bytes of the previous chunk cannot pass for
      // entries.
      std::fill(buf.begin(), buf.end(), 0);
      // An index near the drive's end is read up to the end and no further:
      // the sectors past it are none of the volume's, not lost ones.
      int64_t count = READ_SECTORS;
      if (d->SectorsCount > 0) count = std::min(count, d->SectorsCount - at / bps);
      if (General->ReadSectors(d, d->FirstSector + at / bps, count, buf.data()) <= 0) return signed0;
      have = count * bps;
      pos = at % bps;
      // A page the drive ends inside is not there to read.
      if (pos + PAGE_SIZE > have) return signed0;
    }
    const TBytesView page = TBytesView(buf).Sub(pos, PAGE_SIZE);
    if (i == 0) {
      // Only the first page is tested. The signature stands where ReadBtreePage looks for a page's
      // entry count, so a visitor that cares about a second index following on must test later
      // pages itself.
      if (page.LE64(PAGE_COUNT_AT) != BTREE_SIGNATURE) return false;
      signed0 = true;
    }
    if (!AVisit(i, page)) return signed0;
    ApplicationProcessMessages(false);
    pos += PAGE_SIZE;
    // Page i + 1 ends at PAGE_SIZE * (i + 2) and is visited only if it fits whole: a size of two
    // and a half pages gives pages 0 and 1. The first page is visited even when the size is
    // smaller than a page.
    if (PAGE_SIZE * (i + 2) > Z) return signed0;
  }
}

// An entry counts only if it lies inside the buffer and points into the data area; e is left
// untouched otherwise.
bool THikvisionFS::ReadBtreeEntry(const THikvisionInfo& h, TBytesView buf, int64_t at, TBtreeEntry& e) {
  if (!buf.Contains(at, ENTRY_SIZE)) return false;
  // An offset with its top bit set turns negative here and so falls below the data area's start.
  const int64_t offset = static_cast<int64_t>(buf.LE64(at + ENTRY_DATA_OFFSET));
  if (offset < h.DataAreaOffset || offset > DataAreaEnd(h)) return false;
  e.DataOffset = offset;
  e.CameraChannel = buf.U8(at + ENTRY_CHANNEL);
  const uint32_t t = buf.LE32(at + ENTRY_TIME);
  // Zero and the largest signed and unsigned 32-bit values are taken as no time; converted, they
  // would show as dates in 1970, 2038 and 2106.
  e.Time = (t == 0 || t == 0x7FFFFFFF || t == 0xFFFFFFFF) ? 0 : UnixToDateTime(t);
  return true;
}

// Callers reuse one list for all pages, so it is emptied first. It may end up shorter than the
// page's count, since refused entries are left out, and an empty list is what the geometry search
// counts as an empty page.
void THikvisionFS::ReadBtreePage(const THikvisionInfo& h, TBytesView buf, int64_t P, TBtreeEntries& AEntries) {
  AEntries.clear();
  const uint32_t count = buf.LE32(P + PAGE_COUNT_AT);
  // A count out of range refuses the whole page instead of being cut down, as the bytes after it
  // are then unlikely to be entries.
  if (count < 1 || count > MAX_PAGE_ENTRIES) return;
  for (uint32_t k = 0; k < count; ++k) {
    TBtreeEntry e;
    if (ReadBtreeEntry(h, buf, P + ENTRIES_AT + ENTRY_SIZE * k, e)) AEntries.push_back(e);
  }
}

// With AAdd set this is test and insert in one: the first call for an offset returns false, later
// ones true. The keys are byte offsets from the file system's start, not block numbers.
bool THikvisionFS::IsBlockAnalysed(bool AAdd, int64_t AOffset) {
  if (FBlocksAnalysed.count(AOffset)) return true;
  if (AAdd) FBlocksAnalysed.insert(AOffset);
  return false;
}

std::string THikvisionFS::GetCameraName(uint8_t AChannel) {
  if (AChannel == UNKNOWN_CHANNEL) return "Unknown camera";
  char name[32];
  std::snprintf(name, sizeof name, "Camera %02u", static_cast<unsigned>(AChannel));
  return name;
}

// Offsets are padded to the width of the data area's end, so that names sort in disk order: with
// an end of 1000000, offset 4096 becomes 0004096.mov.
std::string THikvisionFS::GetRecordingName(const THikvisionInfo& h, int64_t AOffset) {
  const std::string widest = std::to_string(DataAreaEnd(h));
  std::string digits = std::to_string(AOffset);
  if (digits.size() < widest.size()) digits.insert(0, widest.size() - digits.size(), '0');
  return digits + ".mov";
}

// The channel number doubles as the folder's cluster, which recordings then name as their parent.
// The folder is added on the first request only; later ones find it in FCamerasAdded.
int64_t THikvisionFS::GetCameraFolder(int32_t D, uint8_t AChannel) {
  auto it = FCamerasAdded.find(AChannel);
  if (it != FCamerasAdded.end()) return it->second.FirstCluster;
  TFileInfo info;
  TFiles::ClearInfo(info, D);
  info.blnFolder = true;
  info.FirstCluster = AChannel;
  info.strName = GetCameraName(AChannel);
  if (Files) Files->Add(info, FC_ROOT, true);
  FCamerasAdded[AChannel] = TCamera{AChannel, AChannel};
  return AChannel;
}

bool THikvisionFS::ReadBtree(int32_t D, int64_t Z, bool AProgress, int64_t O) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return false;
  // A copy, so that the whole walk judges entries by one geometry even if the drive's record
  // changes meanwhile.
  const THikvisionInfo h = d->HikvisionInfo;
  const int64_t n = h.DataBlockSize > 0 ? (h.HikBtree1Offset - h.DataAreaOffset) / h.DataBlockSize : 0;
  TBtreeEntries entries;
  return WalkIndex(d, Z, O, [&](int64_t, TBytesView page) {
    ReadBtreePage(h, page, 0, entries);
    for (const TBtreeEntry& e : entries) {
      // The first entry to name a block gives its camera and time; later entries for the same
      // block are dropped.
      if (IsBlockAnalysed(true, e.DataOffset)) continue;
      TFileInfo info;
      TFiles::ClearInfo(info, D);
      info.blnFolder = false;
      // Kept in bytes from the data area's start, not in blocks; GetFileData adds the data area's
      // offset back.
      info.FirstCluster = e.DataOffset - h.DataAreaOffset;
      info.aSize = h.DataBlockSize;
      info.strName = GetRecordingName(h, e.DataOffset);
      info.TimeStamp.dtCreated = e.Time;
      info.TimeStamp.dtModified = e.Time;
      const int64_t parent = GetCameraFolder(D, e.CameraChannel);
      if (Files) Files->Add(info, parent, true);
    }
    if (AProgress && OnAnalyseProgressChanged && n > 0)
      OnAnalyseProgressChanged(std::min(1.0, static_cast<double>(FBlocksAnalysed.size()) / static_cast<double>(n)));
    // Stopping here still leaves the walk's result true, so a stopped analysis does not go on to
    // the second index.
    return AnalyseRunning;
  });
}

void THikvisionFS::ReadIndex(int32_t D, bool AProgress) {
  const TDriveInfo* d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return;
  const THikvisionInfo h = d->HikvisionInfo;
  if (!ReadBtree(D, h.HikBtree1Size, AProgress, h.HikBtree1Offset))
    ReadBtree(D, h.HikBtree2Size, AProgress, h.HikBtree2Offset);
}

int64_t THikvisionFS::UnindexedBlockCount(const TDriveInfo& d, int32_t bps) {
  const THikvisionInfo& h = d.HikvisionInfo;
  if (h.DataBlockSize < MIN_DATA_BLOCK_SIZE || h.DataAreaOffset < 0) return 0;
  // The blocks are taken to fill the space between the data area's start and the first index; an
  // index that lies before the data area gives no blocks.
  int64_t n = (h.HikBtree1Offset - h.DataAreaOffset) / h.DataBlockSize;
  if (n <= 0) return 0;
  // A block that starts past the drive's end holds nothing to list; a
  // master sector whose index lies far beyond the disk must not make the
  // pass walk blocks that are not there.
  if (d.SectorsCount > 0 && bps > 0) {
    const int64_t bytes = MulClamp(d.SectorsCount, bps);
    // Rounded up, so a block the drive ends inside still counts: with 3500 bytes, a data area at
    // 1000 and blocks of 1000, the starts 1000, 2000 and 3000 give 3.
    const int64_t inside = bytes > h.DataAreaOffset ? (bytes - h.DataAreaOffset + h.DataBlockSize - 1) / h.DataBlockSize : 0;
    n = std::min(n, inside);
  }
  return n;
}

// Failure also answers true, so the caller lists a block only when a non-zero byte was really read
// from its start.
bool THikvisionFS::IsBlockStartEmpty(PDriveInfo d, int64_t X) {
  if (!d || !Drives || !General || X < 0) return true;
  const int64_t bps = Drives->GetBytesPerSector(d);
  // The block's first 512 bytes, never its data: one sector, or two when
  // the block does not start on a sector boundary.
  const int64_t from = X % bps;
  // With 512-byte sectors a block at a boundary needs (0 + 512 + 511) / 512 = 1 sector, and one
  // starting 100 bytes in needs 1123 / 512 = 2.
  const int64_t q = (from + MIN_DATA_BLOCK_SIZE + bps - 1) / bps;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, q * bps)) return true;
  // Counted before the read, so sectors that fail to read are included.
  UnindexedSectorsRead += q;
  if (General->ReadSectors(d, d->FirstSector + X / bps, q, buf.data()) <= 0) return true;
  const auto start = buf.begin() + from;
  return std::all_of(start, start + MIN_DATA_BLOCK_SIZE, [](uint8_t b) { return b == 0; });
}

// Needs FBlocksAnalysed as ReadIndex left it: run first, or after the lists are cleared, it would
// list every block with a non-empty start as deleted. Its finds have no time or channel, so they
// go to the unknown camera's folder.
void THikvisionFS::AddUnindexedBlocks(int32_t D, bool AProgress) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return;
  const THikvisionInfo h = d->HikvisionInfo;
  const int64_t n = UnindexedBlockCount(*d, Drives->GetBytesPerSector(d));
  if (n <= 0) return;
  // Progress carries on from the index's share: with 60 blocks listed and n at 100, the first
  // block looked at here reports 0.61.
  const size_t listed = FBlocksAnalysed.size();
  int64_t c = 0;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t X = h.DataAreaOffset + k * h.DataBlockSize;
    // Only an exact start matches; an entry pointing inside a block does not mark that block as
    // listed.
    if (FBlocksAnalysed.count(X)) continue;
    ++c;
    if (!IsBlockStartEmpty(d, X)) {
      TFileInfo info;
      TFiles::ClearInfo(info, D);
      info.blnFolder = false;
      info.blnDeleted = true;
      info.FirstCluster = X - h.DataAreaOffset;
      info.aSize = h.DataBlockSize;
      info.strName = GetRecordingName(h, X);
      // Asked for only once a block is to be listed, so a pass without finds adds no empty folder.
      const int64_t parent = GetCameraFolder(D, UNKNOWN_CHANNEL);
      if (Files) Files->Add(info, parent, true);
    }
    if (AProgress && OnAnalyseProgressChanged)
      OnAnalyseProgressChanged(
          std::min(1.0, static_cast<double>(static_cast<int64_t>(listed) + c) / static_cast<double>(n)));
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
}

// Adds to whatever ABlocks already holds and leaves the listing's own state alone. Division folds
// offsets within one block together: with a data area at 1000 and blocks of 1000, offsets 3000 and
// 3400 both give block 2.
bool THikvisionFS::CollectUsedBlocks(PDriveInfo d, int64_t Z, std::set<int64_t>& ABlocks, int64_t O) {
  if (!d) return false;
  const THikvisionInfo h = d->HikvisionInfo;
  if (h.DataBlockSize <= 0) return false;
  TBtreeEntries entries;
  return WalkIndex(d, Z, O, [&](int64_t, TBytesView page) {
    ReadBtreePage(h, page, 0, entries);
    for (const TBtreeEntry& e : entries) ABlocks.insert((e.DataOffset - h.DataAreaOffset) / h.DataBlockSize);
    return true;
  });
}

void THikvisionFS::AnalyseSystem(int32_t D) {
  PDriveInfo d = StartAnalyse(*this, Drives, D);
  if (!d) return;
  const bool whole = RunAnalysisStep(Drives, D, [&] {
    ReadIndex(D, true);
    if (AnalyseRunning) AddUnindexedBlocks(D, true);
  });
  DoAfterAnalyse(d);
  // The drive is looked up again by number after the step, and is marked fully analysed only if it
  // is still there, the step ran whole and nobody stopped it.
  d = Drives->Get(D);
  if (d && whole && AnalyseRunning) {
    d->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
  }
}

void THikvisionFS::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart,
                               int64_t ASize, int32_t IncDataSector) {
  AResult.clear();
  try {
    if (!d || !Drives || !General || AStart < 0 || ASize <= 0) return;
    // A recording is one block: never more than its size is handed out,
    // whatever the caller asked for.
    const int64_t size = AFile.FileInfo.aSize;
    if (AStart >= size) return;
    ASize = std::min(ASize, size - AStart);
    const int64_t bps = Drives->GetBytesPerSector(d);
    const int64_t X = AddClamp(AddClamp(d->HikvisionInfo.DataAreaOffset, AFile.FileInfo.FirstCluster), AStart);
    // Leaves room for the end of the range plus one sector, so the sums below cannot overflow.
    if (X < 0 || X > INT64_MAX - ASize - bps) return;
    const int64_t first = X / bps;
    // Counts every sector the range touches: with 512-byte sectors, X = 1000 and 100 bytes, the
    // range runs from sector 1 into sector 2, so 2 are read and the bytes start 488 into the
    // buffer.
    const int64_t count = (X + ASize) / bps - first + ((X + ASize) % bps != 0 ? 1 : 0);
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, count * bps)) return;
    const int got = General->ReadSectors(d, d->FirstSector + IncDataSector + first, count, buf.data());
    if (got <= 0) return;
    const int64_t from = X % bps;
    AResult.assign(buf.begin() + from, buf.begin() + from + ASize);
    // From a guessed start the bytes are handed out for what they may be
    // worth, never as the recording's own.
    if (d->HikvisionInfo.StartGuessed) General->LastUnreadBytes += ASize;
  } catch (const std::exception&) {
    // No bytes: the caller tells the recording unreadable.
    AResult.clear();
  }
}

// Rounds up to whole sectors, 1000 bytes on 512-byte sectors giving 1024; without a known drive or
// sector size the plain size is returned.
int64_t THikvisionFS::GetSizeOnDisk(const TFile& AFile) {
  const TDriveInfo* d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  const int64_t size = AFile.FileInfo.aSize;
  if (!d || d->BytesPerSector <= 0 || size <= 0) return size;
  const int64_t bps = d->BytesPerSector;
  return (size + bps - 1) / bps * bps;
}

// Builds the list from the index alone into AResult, without touching Files; blocks the index does
// not name are not looked for.
void THikvisionFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool, const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  try {
    if (!d || !Drives || !GetDriveInfo(d)) return;
    const int32_t D = Drives->IndexOf(d);
    DoBeforeAnalyse(d);
    // The inner try keeps what was gathered before a failure and lets DoAfterAnalyse run all the
    // same.
    try {
      const THikvisionInfo h = d->HikvisionInfo;
      std::set<uint8_t> cameras;
      bool canBreak = false;
      TBtreeEntries entries;
      auto visit = [&](int64_t, TBytesView page) {
        ReadBtreePage(h, page, 0, entries);
        for (const TBtreeEntry& e : entries) {
          if (canBreak) break;
          if (IsBlockAnalysed(true, e.DataOffset)) continue;
          // A camera's folder goes into the result just before its first recording, so a parent
          // always precedes its children.
          if (cameras.insert(e.CameraChannel).second) {
            TFile folder;
            TFiles::ClearInfo(folder.FileInfo, D);
            folder.ParentCluster = FC_ROOT;
            folder.FileInfo.blnFolder = true;
            folder.FileInfo.FirstCluster = e.CameraChannel;
            folder.FileInfo.strName = GetCameraName(e.CameraChannel);
            AResult.push_back(folder);
          }
          TFile f;
          TFiles::ClearInfo(f.FileInfo, -1);
          f.ParentCluster = e.CameraChannel;
          f.FileInfo.blnFolder = false;
          f.FileInfo.FirstCluster = e.DataOffset - h.DataAreaOffset;
          f.FileInfo.aSize = h.DataBlockSize;
          f.FileInfo.strName = GetRecordingName(h, e.DataOffset);
          f.FileInfo.TimeStamp.dtCreated = e.Time;
          f.FileInfo.TimeStamp.dtModified = e.Time;
          AResult.push_back(f);
          // The callback gets each recording as it is found and may set canBreak, which ends both
          // this page and the walk.
          if (OnFilesGotten) OnFilesGotten(d, TFileArray{f}, canBreak);
        }
        if (OnAnalyseProgressChanged) {
          const int64_t n = h.DataBlockSize > 0 ? (h.HikBtree1Offset - h.DataAreaOffset) / h.DataBlockSize : 0;
          if (n > 0)
            OnAnalyseProgressChanged(std::min(1.0, static_cast<double>(FBlocksAnalysed.size()) / static_cast<double>(n)));
        }
        return !canBreak;
      };
      if (!WalkIndex(d, h.HikBtree1Size, h.HikBtree1Offset, visit) && !canBreak)
        WalkIndex(d, h.HikBtree2Size, h.HikBtree2Offset, visit);
    } catch (const std::exception& e) {
      NoteListingStopped(Drives, d, e);
    }
    DoAfterAnalyse(d);
  } catch (const std::exception& e) {
    NoteListingStopped(Drives, d, e);
  }
}
