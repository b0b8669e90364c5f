// The recorder file system's master sector and its copy: recognition, the
// drive's description, where a master sector met by a search places its
// file system, and the free-space estimate from the index.
#include <algorithm>
#include <cmath>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/hikvision/e_uHikvisionFS.h"

namespace {

// Master sector fields, from the master sector's own start.
constexpr int64_t MS_SIGNATURE = 16;
constexpr int32_t MS_SIGNATURE_LENGTH = 32;
constexpr int64_t MS_CAPACITY = 72;
constexpr int64_t MS_SYSTEM_LOGS_OFFSET = 96;
constexpr int64_t MS_SYSTEM_LOGS_SIZE = 104;
constexpr int64_t MS_DATA_AREA_OFFSET = 120;
constexpr int64_t MS_DATA_BLOCK_SIZE = 136;
constexpr int64_t MS_DATA_BLOCK_COUNT = 144;
constexpr int64_t MS_BTREE1_OFFSET = 152;
constexpr int64_t MS_BTREE1_SIZE = 160;
constexpr int64_t MS_BTREE2_OFFSET = 168;
constexpr int64_t MS_BTREE2_SIZE = 176;

// The 64-bit fields are kept signed; a value with the top bit set is as
// useless as a negative one and fails the validity rule.
int64_t Signed64(TBytesView v, int64_t at) { return static_cast<int64_t>(v.LE64(at)); }

bool IsValid(const THikvisionInfo& h) {
  const bool index1 = h.HikBtree1Offset > 0 && h.HikBtree1Size != 0;
  const bool index2 = h.HikBtree2Offset > 0 && h.HikBtree2Size != 0;
  return h.SystemLogsOffset > 0 && h.SystemLogsSize > 0 && h.DataAreaOffset > 0 &&
         h.DataBlockSize >= THikvisionFS::MIN_DATA_BLOCK_SIZE && h.DataBlockCount != 0 &&
         (index1 || index2);
}

}  // namespace

bool THikvisionFS::MayHoldSignature(TBytesView buf, int64_t AStart) {
  if (AStart < 0 || !buf.Contains(AStart + MS_SIGNATURE, 1)) return false;
  // The field is read up to its first zero byte, its blanks trimmed: the
  // signature's first letters stand right after the leading blanks.
  const int64_t n = std::min<int64_t>(MS_SIGNATURE_LENGTH, static_cast<int64_t>(buf.Size) - AStart - MS_SIGNATURE);
  const uint8_t* field = buf.Data + AStart + MS_SIGNATURE;
  if (field[0] > ' ' && (field[0] & 0xDF) != 'H') return false;  // nearly every sector
  int64_t i = 0;
  while (i < n && field[i] != 0 && field[i] <= ' ') ++i;
  return i + 4 <= n && (field[i] & 0xDF) == 'H' && (field[i + 1] & 0xDF) == 'I' && (field[i + 2] & 0xDF) == 'K' &&
         (field[i + 3] & 0xDF) == 'V';
}

bool THikvisionFS::IsPartition(TBytesView buf, int64_t AStart) {
  try {
    if (AStart < 0 || !buf.Contains(AStart + MS_SIGNATURE, 1)) return false;
    // Asked for every sector of a full analysis: a field that does not hold
    // the signature's first letters in any case cannot read as it, and is
    // refused before a string is built of it.
    if (!MayHoldSignature(buf, AStart)) return false;
    const std::string text =
        BytesToString(TTextEncoding::Ascii, buf, static_cast<int32_t>(AStart + MS_SIGNATURE), MS_SIGNATURE_LENGTH);
    return UpperAscii(text) == SIGNATURE;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<TSectorMagic> THikvisionFS::MasterSectorMagics() {
  // The signature's first eight letters in either case, where a volume's
  // master sector lies from a sector tested on its own.
  return {SectorMagicAnyCase(MS_SIGNATURE, std::string_view(SIGNATURE, 8), MASTER_SECTOR_OFFSET, true)};
}

bool THikvisionFS::IsSystemFilled(const TDriveInfo* d) { return d && IsValid(d->HikvisionInfo); }

int64_t THikvisionFS::GetMasterSectorCopyOffset(const THikvisionInfo& h) {
  // Both are checked positive before a copy is looked for; a sum past the
  // range is no place on a disk.
  if (h.SystemLogsOffset < 0 || h.SystemLogsSize < 0 || h.SystemLogsOffset > INT64_MAX / 2 ||
      h.SystemLogsSize > INT64_MAX / 2)
    return 0;
  return h.SystemLogsOffset + h.SystemLogsSize;
}

bool THikvisionFS::GetDriveInfo(PDriveInfo d, TBytesView buf, int64_t at) {
  if (!d || !IsPartition(buf, at)) return false;
  // Stored before the validity test: a refused master sector still leaves
  // what it said in the record.
  THikvisionInfo& h = d->HikvisionInfo;
  const bool copy = h.MasterSectorCopy;
  h = THikvisionInfo{};
  h.MasterSectorCopy = copy;
  h.SystemLogsOffset = Signed64(buf, at + MS_SYSTEM_LOGS_OFFSET);
  h.SystemLogsSize = Signed64(buf, at + MS_SYSTEM_LOGS_SIZE);
  h.DataAreaOffset = Signed64(buf, at + MS_DATA_AREA_OFFSET);
  h.DataBlockSize = Signed64(buf, at + MS_DATA_BLOCK_SIZE);
  h.DataBlockCount = buf.LE32(at + MS_DATA_BLOCK_COUNT);
  h.HikBtree1Offset = Signed64(buf, at + MS_BTREE1_OFFSET);
  h.HikBtree1Size = buf.LE32(at + MS_BTREE1_SIZE);
  h.HikBtree2Offset = Signed64(buf, at + MS_BTREE2_OFFSET);
  h.HikBtree2Size = buf.LE32(at + MS_BTREE2_SIZE);
  if (!IsValid(h)) return false;
  if (d == &FTmpDriveInfo || !Drives) return true;
  if (d->BytesPerSector <= 0) d->BytesPerSector = Drives->GetBytesPerSector(d);
  if (d->SectorsCount <= 0) {
    const int64_t capacity = Signed64(buf, at + MS_CAPACITY);
    d->SectorsCount = capacity > 0 ? capacity / d->BytesPerSector : 0;
    d->DefaultSectorsCount = d->SectorsCount;
  }
  if (d->aFreeSize < 0) d->aFreeSize = GetFreeSpace(d);
  return true;
}

bool THikvisionFS::GetDriveInfo(PDriveInfo d, TVolumeAccount* a) {
  try {
    if (!d || !Drives || !General) return false;
    const int64_t bps = Drives->GetBytesPerSector(d);
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, 2 * bps)) return false;
    int64_t at = d->FirstSector;
    if (d->HikvisionInfo.MasterSectorCopy) at += GetMasterSectorCopyOffset(d->HikvisionInfo) / bps;
    General->ReadSectors(d, at, 2, buf.data());
    // The copy lies 512 bytes past the copy offset, as the master sector
    // lies 512 bytes past the start; with larger sectors both may sit
    // inside the first sector read.
    int64_t within = MASTER_SECTOR_OFFSET;
    if (d->HikvisionInfo.MasterSectorCopy) within += GetMasterSectorCopyOffset(d->HikvisionInfo) % bps;
    return GetDriveInfo(d, TBytesView(buf), within);
  } catch (const std::exception& e) {
    return Refuse(a, e);
  }
}

bool THikvisionFS::HasBtreePageAt(PDriveInfo d, int64_t ASector) {
  if (!d || !Drives || !General || ASector < 0) return false;
  const int64_t bps = Drives->GetBytesPerSector(d);
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, bps)) return false;
  if (General->ReadSectors(d, ASector, 1, buf.data()) <= 0) return false;
  return TBytesView(buf).LE64(PAGE_COUNT_AT) == BTREE_SIGNATURE;
}

void THikvisionFS::GetFirstSectorFromMasterSector(const TDriveInfo* AParent, PDriveInfo d, int64_t M, bool& ACopy) {
  ACopy = false;
  if (!AParent || !d || !Drives) return;
  const int64_t bps = Drives->GetBytesPerSector(d);
  d->FirstSector = AParent->FirstSector + M - MASTER_SECTOR_OFFSET / bps;
  const THikvisionInfo& h = d->HikvisionInfo;
  const int64_t copyAt = GetMasterSectorCopyOffset(h);
  if (copyAt <= 0 || M > INT64_MAX / bps) return;
  const int64_t back = M * bps - copyAt - MASTER_SECTOR_OFFSET;
  if (back < 0) return;  // a copy this near the start would leave no room before it
  const int64_t C = AParent->FirstSector + back / bps;
  // Read through the candidate, at the place the copy hypothesis puts the
  // index; the candidate's own first sector is not moved for that.
  auto pageAt = [&](int64_t offset, uint32_t size) {
    return offset > 0 && size != 0 && HasBtreePageAt(d, C + offset / bps);
  };
  if (pageAt(h.HikBtree1Offset, h.HikBtree1Size) || pageAt(h.HikBtree2Offset, h.HikBtree2Size)) {
    d->FirstSector = C;
    d->HikvisionInfo.MasterSectorCopy = true;
    ACopy = true;
  }
}

int64_t THikvisionFS::GetFreeSpace(PDriveInfo d) {
  try {
    if (!d || !Drives) return -1;
    const THikvisionInfo& h = d->HikvisionInfo;
    if (h.DataBlockSize <= 0) return -1;
    const int64_t n = (h.HikBtree1Offset - h.DataAreaOffset) / h.DataBlockSize;
    if (n <= 0) return -1;
    std::set<int64_t> used;
    if (!CollectUsedBlocks(d, h.HikBtree1Size, used, h.HikBtree1Offset)) {
      used.clear();
      CollectUsedBlocks(d, h.HikBtree2Size, used, h.HikBtree2Offset);
    }
    const double u = std::min(1.0, static_cast<double>(used.size()) / static_cast<double>(n));
    const double bps = Drives->GetBytesPerSector(d);
    return static_cast<int64_t>(std::llround(bps * (1.0 - u) * static_cast<double>(d->SectorsCount)));
  } catch (const std::exception&) {
    // The free space is a figure beside the volume: it stays unknown, and
    // the analysis walking the same index tells what went wrong there.
    return -1;
  }
}

bool THikvisionFS::RecogniseCopy(PDriveInfo d) {
  try {
    if (!d || !d->HikvisionInfo.MasterSectorCopy) return false;
    FTmpDriveInfo = TDriveInfo{};
    FTmpDriveInfo.FirstSector = d->FirstSector;
    FTmpDriveInfo.Drive = d->Drive;
    FTmpDriveInfo.BytesPerSector = d->BytesPerSector;
    FTmpDriveInfo.SectorsCount = d->SectorsCount;
    FTmpDriveInfo.DriveTypes = d->DriveTypes;
    Drives->PartRecCopyComposites(*d, FTmpDriveInfo);
    FTmpDriveInfo.HikvisionInfo = d->HikvisionInfo;
    // Read as the drive, judged as the scratch record (which skips the
    // free-space estimate).
    const int64_t bps = Drives->GetBytesPerSector(d);
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, 2 * bps)) return false;
    const int64_t copyAt = GetMasterSectorCopyOffset(d->HikvisionInfo);
    General->ReadSectors(&FTmpDriveInfo, d->FirstSector + copyAt / bps, 2, buf.data());
    return GetDriveInfo(&FTmpDriveInfo, TBytesView(buf), MASTER_SECTOR_OFFSET + copyAt % bps);
  } catch (const std::exception&) {
    // A copy that cannot be read in is no copy to recognise the drive by.
    return false;
  }
}
