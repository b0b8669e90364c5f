// Btrfs recognition and the volume description from the superblock.
#include "filesystems/unix/btrfs/e_uBtrfs.h"

#include <algorithm>

#include "engine/e_uSectorMagic.h"
#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"

// Recognises a Btrfs volume by its superblock, fills the drive's description from it, and offers
// both to the drive registry through a table of callbacks. One reader fetches a superblock copy
// into a sector-sized buffer; recognition, parsing and the log lookup all go through it. Parsing
// stores its results in the drive's BtrfsInfo, and the log lookup later compares copies with the
// tree root kept there, so a drive must be parsed before its log trees are walked.
TBtrfs* Btrfs = nullptr;

namespace {
// The 4 KiB superblock at byte `position` of the drive, in a zero-filled
// buffer of whole sectors (a failed read leaves zeros, which fail every test).
bool ReadSuperblockAt(PDriveInfo d, int64_t position, std::vector<uint8_t>& buf) {
  const int32_t bps = SectorSizeOf(d);
  if (!General || bps <= 0) return false;
  // Rounds up to whole sectors: 4096 bytes take 8 sectors of 512 bytes or 1 of 4096.
  const int64_t sectors = (btrfs::kSuperblockSize + bps - 1) / bps;
  if (!SetByteArrayLength(buf, sectors * bps)) return false;
  // Callers reuse one buffer for several copies, so it is cleared before the range check below: a
  // refused position must not leave the previous copy's bytes to be tested again.
  std::fill(buf.begin(), buf.end(), 0);
  // Checked only when the size is known. With 512-byte sectors the copy at 64 KiB covers sectors
  // 128 to 135, so a drive of 136 sectors passes and one of 135 is refused.
  if (d->SectorsCount > 0 && position / bps + sectors > d->SectorsCount) return false;
  return General->ReadSectors(d, d->FirstSector + position / bps, sectors, buf.data()) > 0;
}
}  // namespace

bool TBtrfs::IsPartition(TBytesView buf, int64_t AStart) { return btrfs::IsSuperblock(buf, AStart); }

bool TBtrfs::IsPartition(PDriveInfo d, bool ACheckMain) {
  try {
    if (!d) return false;
    std::vector<uint8_t> buf;
    // Without ACheckMain the loop starts at the second offset, as the far recognition needs once
    // the first superblock has failed.
    for (int i = ACheckMain ? 0 : 1; i < 3; ++i) {
      ReadSuperblockAt(d, btrfs::kSuperblockOffsets[i], buf);
      if (IsPartition(TBytesView(buf), 0)) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

// Both sizes are asked for because GetDriveInfo stores NodeSize before testing its range and
// SectorSize only after that test.
bool TBtrfs::IsSystemFilled(const TDriveInfo* d) {
  return d && d->BtrfsInfo.NodeSize != 0 && d->BtrfsInfo.SectorSize != 0;
}

bool TBtrfs::GetDriveInfo(PDriveInfo d, TBytesView buf, int64_t AStart) {
  namespace sb = btrfs::sb;
  try {
    if (!d || !buf.Contains(AStart, btrfs::kSuperblockSize)) return false;
    const TBytesView s = buf.Sub(AStart, btrfs::kSuperblockSize);
    const uint32_t sectorSize = s.LE32(sb::kSectorSize);
    if (s.LE64(sb::kMagic) != btrfs::kMagic || sectorSize == 0 || sectorSize % 512) return false;
    TBtrfsInfo& x = d->BtrfsInfo;
    x.NodeSize = btrfs::NodeSizeOf(s, 0);
    // Nodes larger than 64 KiB do not exist; a hostile size must not steer
    // every later allocation.
    if (x.NodeSize == 0 || x.NodeSize > btrfs::kMaxNodeSpan) return false;
    // A sector size already set on the drive is kept; the sector count below is derived from
    // whichever value stands here.
    if (d->BytesPerSector <= 0) {
      d->BytesPerSector = SectorSizeOf(d);
      d->DefaultBytesPerSector = d->BytesPerSector;
    }
    x.UUID = btrfs::ReadUUID(s, sb::kFsUUID);
    x.Root = static_cast<int64_t>(s.LE64(sb::kRoot));
    // Capped before the cast, since a value above INT64_MAX would turn negative and compare as
    // older than every real generation.
    x.Generation = static_cast<int64_t>(std::min<uint64_t>(s.LE64(sb::kGeneration), INT64_MAX));
    x.Chunck = static_cast<int64_t>(s.LE64(sb::kChunkRoot));
    x.TotalBytes = static_cast<int64_t>(s.LE64(sb::kTotalBytes));
    x.BytesUsed = static_cast<int64_t>(s.LE64(sb::kBytesUsed));
    x.DevCount = static_cast<int64_t>(s.LE64(sb::kNumDevices));
    x.SectorSize = sectorSize;
    x.ChecksumType = s.LE16(sb::kChecksumType);
    d->VolumeName = BytesToString(TTextEncoding::Utf8, s, sb::kLabel, sb::kLabelSize);
    btrfs::ReadDevItem(s, sb::kDevItem, x.DevItem);
    const int32_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
    // Uses this device's own size, not the volume's total: 1 GiB at 512 bytes gives 2,097,152
    // sectors. A size that reads as negative leaves the counts as they were.
    if (x.DevItem.TotalBytes >= 0) {
      d->SectorsCount = x.DevItem.TotalBytes / bps;
      d->DefaultSectorsCount = d->SectorsCount;
    }
    d->aFreeSize = std::max<int64_t>(0, x.DevItem.TotalBytes - x.DevItem.BytesUsed);
    // Emptied first so that parsing a drive again does not add to its old map. The superblock's
    // array supplies the system chunks, which are needed to locate the chunk tree itself.
    x.Chunks.clear();
    x.ChunksFilled = false;
    btrfs::ReadSystemChunkArray(s, 0, x.Chunks);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TBtrfs::GetDriveInfo(PDriveInfo d) {
  try {
    if (!d) return false;
    std::vector<uint8_t> buf;
    // A copy whose checksum holds first: a superblock whose write tore, or
    // that decayed, mixes two states. Where none holds, the first that
    // holds together serves.
    for (const bool checked : {true, false})
      for (int64_t position : btrfs::kSuperblockOffsets) {
        if (!ReadSuperblockAt(d, position, buf)) continue;
        const TBytesView s(buf);
        const bool crc = s.LE16(btrfs::sb::kChecksumType) == btrfs::kChecksumCrc32c;
        // Copies with another checksum type pass here untested, so they are already taken in the
        // first round.
        if (checked && crc && !btrfs::ChecksumHolds(s.Sub(0, btrfs::kSuperblockSize))) continue;
        // The second round takes only CRC32C copies whose checksum failed; the others had their
        // turn in the first.
        if (!checked && (!crc || btrfs::ChecksumHolds(s.Sub(0, btrfs::kSuperblockSize)))) continue;
        if (!GetDriveInfo(d, s, 0)) continue;
        if (d->BtrfsInfo.ChecksumType != btrfs::kChecksumCrc32c && Drives)
          Drives->AddOpenNote(d->Drive,
                              "the " + TDrives::GetSystemNameBySystem(d) + " volume at sector " +
                                  std::to_string(d->FirstSector) + " checksums its tree nodes by " +
                                  btrfs::ChecksumTypeName(static_cast<uint16_t>(d->BtrfsInfo.ChecksumType)) +
                                  ", which is not checked: a node that decayed or whose write tore is read as it is",
                              false, TDrives::TNoteSource::Reader);
        return true;
      }
  } catch (const std::exception& e) {
    NoteStopped(Drives, d, "reading", e);
  }
  return false;
}

int64_t TBtrfs::LogRootOf(PDriveInfo d) {
  // The log belongs to the superblock whose trees this analysis walks.
  std::vector<uint8_t> buf;
  for (int64_t position : btrfs::kSuperblockOffsets) {
    if (!ReadSuperblockAt(d, position, buf)) continue;
    const TBytesView s(buf);
    // A copy naming another tree root belongs to a different transaction, and its log would not
    // fit the trees being walked.
    if (!s.Contains(0, btrfs::kSuperblockSize) ||
        static_cast<int64_t>(s.LE64(btrfs::sb::kRoot)) != d->BtrfsInfo.Root)
      continue;
    return static_cast<int64_t>(s.LE64(btrfs::sb::kLogRoot));
  }
  return 0;
}

void TBtrfs::WalkLogTrees(PDriveInfo d, TWalkLists& L) {
  const int64_t logRoot = LogRootOf(d);
  if (logRoot <= 0) return;
  std::set<int64_t> visited;
  L.InLog = true;
  ForEachLeafItem(d, -1, logRoot, visited, btrfs::kMaxLogRootNodes, [&](const btrfs::TItem& item) {
    int64_t root = 0;
    // A subvolume's log tree: its items are that subvolume's.
    if (item.Key.ObjectID == btrfs::kTreeLogID && item.Key.ItemType == btrfs::itRootItem && item.Key.Offset > 0 &&
        btrfs::ReadRootItem(item.Data, root)) {
      // The key's offset is the subvolume's number, so a log tree with offset 257 is walked as
      // tree 257 and its files land in that subvolume.
      WalkTree(d, L, -1, item.Key.Offset, false, false, root, TKeyRange());
      // The last file of a tree has no following item to close it, so it is closed before the next
      // log tree begins.
      if (L.Open != kNoEntry) CloseOpenFile(d, L);
    }
    // Returning false ends the walk, so a stopped analysis also stops here between items.
    return AnalyseRunning;
  });
  L.InLog = false;
}

void TBtrfs::FillStructure(PDriveInfo d, TBtrfsStructure& AValue) {
  AValue.clear();
  if (!d) return;
  static const char* const names[3] = {"Main", "Copy 1", "Copy 2"};
  const int32_t bps = SectorSizeOf(d);
  for (int i = 0; i < 3; ++i) {
    const int64_t sector = btrfs::kSuperblockOffsets[i] / bps;
    if (sector <= d->SectorsCount) AValue.push_back({names[i], sector});
  }
}

void TBtrfs::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r;
  // The superblock lies 64 KiB into the volume.
  r.Recognise = [](TBytesView buf, int64_t at, int32_t, bool whole) {
    // When the buffer starts at the volume's start, the superblock is 65536 bytes further on;
    // otherwise `at` already points to it.
    return IsPartition(buf, whole ? at + 65536 : at) ? fsBtrfs : fsUnknown;
  };
  // With the first superblock gone, its copies at 64 MiB and 256 GiB serve.
  r.RecogniseFar = [this](PDriveInfo d) { return IsPartition(d, false) ? fsBtrfs : fsUnknown; };
  r.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount* a) {
    if (!GetDriveInfo(d)) return Refuse(a, "no superblock copy holds together");
    // The device's own share of the volume, not the volume's total over
    // every device.
    if (a) a->Bytes = std::max<int64_t>(d->BtrfsInfo.DevItem.TotalBytes, 0);
    return true;
  };
  r.HasRaidInfo = [this](PDriveInfo d) { return HasRaidInfo(d); };
  ForwardFileSlots(r, this);
  FillPartRecSlot(r.PartRec);
  r.PartRec.HeaderMagics = {SectorMagic(64, "_BHRfS_M")};
  ADrives.Readers.SetFamily(fsBtrfs, r);
}
