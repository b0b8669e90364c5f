// ReiserFS superblock recognition, the volume description, block geometry
// and the placing of a volume found by its superblock.
#include <algorithm>
#include <cstring>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/reiserfs/e_uReiserFS.h"

namespace {

// Superblock fields (little-endian, offsets from its start).
constexpr int64_t kSbBlockCount = 0;
constexpr int64_t kSbFreeBlocks = 4;
constexpr int64_t kSbRootBlock = 8;
constexpr int64_t kSbJournalBlock = 12;
constexpr int64_t kSbJournalSize = 20;
constexpr int64_t kSbBlockSize = 44;
constexpr int64_t kSbMagic = 52;
constexpr int64_t kSbMagicLength = 12;
constexpr int64_t kSbTreeHeight = 68;
constexpr int64_t kSbBitmapNumber = 70;
constexpr int64_t kSbVersion = 72;
constexpr int64_t kSbLabel = 100;
constexpr int64_t kSbLabelLength = 16;
constexpr int64_t kSbSize = 204;

// A journal descriptor block ends with this text 12 bytes before its end.
constexpr char kDescriptorMagic[] = "ReIsErLB";
constexpr int64_t kDescriptorMagicFromEnd = 12;

// Blocks walked back from a found superblock at most.
constexpr int64_t kMaxJournalWalk = 65536;

// The highest format version a plausible superblock names.
constexpr uint16_t kMaxVersion = 64;

// The 3.5 format's signature; its superblock ends at 76 bytes, where the
// object id map follows (so it has no label), and its version field is 0.
constexpr char kOldMagic[] = "ReIsErFs";

bool IsOldFormat(TBytesView sb) {
  return sb.Contains(kSbMagic, 9) && std::memcmp(sb.Data + kSbMagic, kOldMagic, 9) == 0 && sb.LE16(kSbVersion) == 0;
}

// "REISER" in any case inside the magic field, before its first NUL. Asked
// for every sector of a full analysis, so the bytes are looked at where they
// lie instead of being copied into a string first.
bool HasReiserMagic(TBytesView sb) {
  static constexpr char kWord[] = "REISER";
  constexpr int64_t kWordLength = 6;
  const int64_t n = std::min<int64_t>(kSbMagicLength, static_cast<int64_t>(sb.Size) - kSbMagic);
  int64_t end = 0;
  while (end < n && sb.Data[kSbMagic + end] != 0) ++end;
  for (int64_t i = 0; i + kWordLength <= end; ++i) {
    int64_t k = 0;
    while (k < kWordLength && (sb.Data[kSbMagic + i + k] & 0xDF) == kWord[k]) ++k;
    if (k == kWordLength) return true;
  }
  return false;
}

}  // namespace

TReiserFS* ReiserFS = nullptr;

bool TReiserFS::IsPartition(TBytesView buf, int64_t AStart) const {
  const TBytesView sb = buf.Sub(AStart, std::min<int64_t>(kSbSize, static_cast<int64_t>(buf.Size) - AStart));
  return sb.LE32(kSbBlockCount) != 0 && sb.LE16(kSbBlockSize) != 0 && sb.LE16(kSbTreeHeight) != 0 &&
         sb.LE16(kSbBitmapNumber) != 0 && (sb.LE16(kSbVersion) != 0 || IsOldFormat(sb)) && HasReiserMagic(sb);
}

std::vector<TSectorMagic> TReiserFS::SuperBlockMagics() {
  // "REISER" in either case at each place of the magic field it fits.
  std::vector<TSectorMagic> out;
  for (int64_t i = 0; i + 6 <= kSbMagicLength; ++i)
    out.push_back(SectorMagicAnyCase(static_cast<int32_t>(kSbMagic + i), "REISER"));
  return out;
}

bool TReiserFS::IsSystemFilled(const TDriveInfo* d, bool AdditionalCheck) {
  if (!d) return false;
  const TReiserFSInfo& r = d->ReiserFSInfo;
  if (r.TotalBlockCount == 0 || r.BlockSize == 0 || r.TreeHeight == 0 || r.BitmapNumber == 0 ||
      (r.Version == 0 && !r.OldFormat))
    return false;
  if (!AdditionalCheck) return true;
  return r.RootBlock != 0 && r.RootBlock <= r.TotalBlockCount && r.BlockSize >= 512 && r.BlockSize % 512 == 0 &&
         r.Version <= kMaxVersion;
}

bool TReiserFS::GetDriveInfo(PDriveInfo d, TBytesView buf, int64_t AStart, bool AdditionalCheck) {
  try {
    if (!d) return false;
    if (d->BytesPerSector <= 0) {
      d->BytesPerSector = Drives ? Drives->GetBytesPerSector(d) : 512;
      d->DefaultBytesPerSector = d->BytesPerSector;
    }
    // Fields past a short buffer read as 0 and fail the checks below.
    const TBytesView sb = buf.Sub(AStart, std::min<int64_t>(kSbSize, static_cast<int64_t>(buf.Size) - AStart));
    TReiserFSInfo& r = d->ReiserFSInfo;
    r.TotalBlockCount = sb.LE32(kSbBlockCount);
    r.FreeBlockCount = sb.LE32(kSbFreeBlocks);
    r.RootBlock = sb.LE32(kSbRootBlock);
    r.JournalBlock = sb.LE32(kSbJournalBlock);
    r.JournalSize = sb.LE32(kSbJournalSize);
    r.BlockSize = sb.LE16(kSbBlockSize);
    r.TreeHeight = sb.LE16(kSbTreeHeight);
    r.BitmapNumber = sb.LE16(kSbBitmapNumber);
    r.Version = sb.LE16(kSbVersion);
    // A 3.5 volume says version 0; any other superblock saying so is not
    // taken (the same field reads 0 in blocks that only look alike).
    r.OldFormat = IsOldFormat(sb);
    if (!IsSystemFilled(d, AdditionalCheck) || !HasReiserMagic(sb) || d->BytesPerSector <= 0) return false;
    const int64_t bps = d->BytesPerSector;
    if (d->SectorsCount <= 0) {
      d->SectorsCount = int64_t{r.TotalBlockCount} * r.BlockSize / bps;
      d->DefaultSectorsCount = d->SectorsCount;
    }
    d->DefaultSectorsPerCluster = r.BlockSize / bps;
    d->aFreeSize = int64_t{r.FreeBlockCount} * r.BlockSize;
    d->VolumeName = r.OldFormat ? std::string() : BytesToString(TTextEncoding::Utf8, sb, kSbLabel, kSbLabelLength);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TReiserFS::GetDriveInfo(PDriveInfo d) {
  try {
    if (!d || !General) return false;
    const int32_t bps = Drives ? Drives->GetBytesPerSector(d) : 512;
    if (bps <= 0) return false;
    if (d->ReiserFSInfo.SuperBlockSector == 0) d->ReiserFSInfo.SuperBlockSector = SUPERBLOCK_OFFSET / bps;
    // The superblock is 204 bytes; two sectors hold it for any sector size.
    const int64_t sectors = std::max<int64_t>(2, (kSbSize + bps - 1) / bps);
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, sectors * bps)) return false;
    if (General->ReadSectors(d, d->FirstSector + d->ReiserFSInfo.SuperBlockSector, sectors, buf.data()) <= 0)
      return false;
    return GetDriveInfo(d, TBytesView(buf), 0, false);
  } catch (const std::exception& e) {
    NoteStopped(Drives, d, "reading", e);
    return false;
  }
}

bool TReiserFS::IsSuperBlockCopy(const TDriveInfo* d, int64_t S) {
  if (!d || d->BytesPerSector <= 0) return false;
  const TReiserFSInfo& r = d->ReiserFSInfo;
  if (r.JournalBlock == 0 || r.JournalSize == 0) return false;
  // 64-bit products: a 4 KiB block number times the block size passes 2^32
  // on any volume above 4 GiB.
  const int64_t j = d->FirstSector + int64_t{r.JournalBlock} * r.BlockSize / d->BytesPerSector;
  const int64_t l = int64_t{r.JournalSize} * r.BlockSize / d->BytesPerSector;
  return S >= j && S <= j + l;
}

bool TReiserFS::IsJournalDescriptor(TBytesView b) {
  const int64_t at = static_cast<int64_t>(b.Size) - kDescriptorMagicFromEnd;
  return b.Contains(at, 8) && std::memcmp(b.Data + at, kDescriptorMagic, 8) == 0;
}

int64_t TReiserFS::BlockToSector(const TDriveInfo* d, int64_t ABlock) {
  if (!d || d->BytesPerSector <= 0 || ABlock < 0) return -1;
  const TReiserFSInfo& r = d->ReiserFSInfo;
  if (r.BlockSize == 0 || ABlock >= r.TotalBlockCount) return -1;
  return ABlock * r.BlockSize / d->BytesPerSector;
}

bool TReiserFS::ReadBlock(PDriveInfo d, int64_t ABlock, std::vector<uint8_t>& buf, int64_t IncDataSector) {
  return ReadBlocks(d, ABlock, 1, buf, IncDataSector);
}

bool TReiserFS::ReadBlocks(PDriveInfo d, int64_t ABlock, int64_t ACount, std::vector<uint8_t>& buf,
                           int64_t IncDataSector) {
  if (!d || !General || ACount <= 0) return false;
  const int64_t bps = d->BytesPerSector;
  if (d->ReiserFSInfo.BlockSize == 0 || bps <= 0) return false;
  const int64_t bs = int64_t{d->ReiserFSInfo.BlockSize} * ACount;
  if (static_cast<int64_t>(buf.size()) != bs && !SetByteArrayLength(buf, bs)) return false;
  std::fill(buf.begin(), buf.end(), 0);
  if (ABlock < 0 || ABlock + ACount > d->ReiserFSInfo.TotalBlockCount) return false;
  const int64_t byte = ABlock * d->ReiserFSInfo.BlockSize;
  // By bytes, so a block that is not a whole number of sectors (a damaged
  // superblock) is read without running past the buffer.
  const int64_t first = byte / bps, inner = byte % bps;
  const int64_t sectors = (inner + bs + bps - 1) / bps;
  // A block that starts past the drive's end is not there to read.
  if (d->SectorsCount > 0 && first + IncDataSector >= d->SectorsCount) return false;
  if (inner == 0 && bs % bps == 0)
    return General->ReadSectors(d, d->FirstSector + first + IncDataSector, sectors, buf.data()) > 0;
  std::vector<uint8_t> raw;
  if (!SetByteArrayLength(raw, sectors * bps)) return false;
  const int got = General->ReadSectors(d, d->FirstSector + first + IncDataSector, sectors, raw.data());
  std::copy_n(raw.begin() + inner, bs, buf.begin());
  return got > 0;
}

void TReiserFS::GetFirstSectorFromSuperBlock(const TDriveInfo* AParent, PDriveInfo d, int64_t S) {
  try {
    if (!AParent || !d || !General || d->BytesPerSector <= 0) return;
    const int64_t bps = d->BytesPerSector;
    d->FirstSector = AParent->FirstSector + S - SUPERBLOCK_OFFSET / bps;
    const TReiserFSInfo& r = d->ReiserFSInfo;
    const int64_t pbps = Drives ? Drives->GetBytesPerSector(AParent) : bps;
    if (r.JournalBlock == 0 || r.JournalSize < 2 || r.BlockSize == 0 || pbps <= 0) return;
    const int64_t blockSectors = std::max<int64_t>(1, r.BlockSize / pbps);
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, blockSectors * pbps)) return;
    int64_t descriptor = -1;
    // Back from the superblock: a copy that a journal logged follows its
    // transaction's descriptor; the volume's own superblock follows the
    // empty first 64 KiB. The earliest descriptor before an empty block is
    // taken for the journal's first block.
    // A journal is at most a few ten thousand blocks; a damaged size must
    // not make a walk over the whole disk.
    const int64_t steps = std::min<int64_t>(r.JournalSize, kMaxJournalWalk);
    for (int64_t k = 1; k < steps; ++k) {
      const int64_t at = S - int64_t{r.BlockSize} * k / pbps;
      if (at < 0) break;
      std::fill(buf.begin(), buf.end(), 0);
      General->ReadSectors(const_cast<PDriveInfo>(AParent), AParent->FirstSector + at, blockSectors, buf.data());
      const TBytesView v(buf.data(), static_cast<size_t>(std::min<int64_t>(r.BlockSize, buf.size())));
      if (IsJournalDescriptor(v)) {
        descriptor = at;
      } else if (std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; })) {
        break;
      }
      if (k % 256 == 0) ApplicationProcessMessages();
    }
    if (descriptor < 0) return;
    const int64_t first = AParent->FirstSector + descriptor - int64_t{r.JournalBlock} * r.BlockSize / bps;
    // A descriptor that would put the volume before the searched drive is
    // not this volume's journal.
    if (first < AParent->FirstSector) return;
    d->FirstSector = first;
    d->ReiserFSInfo.SuperBlockSector = AParent->FirstSector + S - first;
  } catch (const std::exception&) {
  }
}
