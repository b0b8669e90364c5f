// The chunk map: logical reads through the chunks (over several devices by
// the RAID service), the chunk tree and the volume's layout for the registry.
#include <algorithm>
#include <cstring>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "raid/e_uRaid.h"

namespace {
// A logical read larger than this is refused: no caller needs more than a
// node or a 128 KiB extent piece at a time.
constexpr int64_t kMaxLogicalRead = 64LL << 20;
// Chunk-tree nodes read at most, against a hostile tree that fans out.
constexpr size_t kMaxChunkTreeNodes = 1 << 16;
}  // namespace

void TBtrfs::MapLogicalRange(PDriveInfo d, TReadBlocks& out, int64_t a, int64_t c) {
  out.clear();
  if (!d || c <= 0 || a < 0) return;
  const TBtrfsChunks& chunks = d->BtrfsInfo.Chunks;
  if (chunks.empty()) {
    out.push_back({false, a, c, {}});
    return;
  }
  if (a < chunks.front().AddressVirtual) {
    const int64_t n = std::min(c, chunks.front().AddressVirtual - a);
    out.push_back({false, a, n, {}});
    c -= n;
    a += n;
    if (c <= 0) return;
  }
  // The chunk holding a, then the ones that follow it without a gap.
  auto it = std::upper_bound(chunks.begin(), chunks.end(), a,
                             [](int64_t v, const TBtrfsChunk& x) { return v < x.AddressVirtual; });
  if (it == chunks.begin()) return;
  for (--it; it != chunks.end() && c > 0; ++it) {
    if (a < it->AddressVirtual || a - it->AddressVirtual >= it->Size) break;
    TReadBlock b;
    b.IsRaid = true;
    b.StartingByte = a - it->AddressVirtual;
    b.BytesCount = std::min(c, it->Size - b.StartingByte);
    ChunkToRaidInfo(d, *it, b.RaidInfo);
    c -= b.BytesCount;
    a += b.BytesCount;
    out.push_back(std::move(b));
  }
}

int64_t TBtrfs::ReadLogical(PDriveInfo d, uint8_t* dest, int64_t a, int64_t c, int64_t lead) {
  if (c <= 0) return 0;
  const int64_t placed = ReadMapped(d, dest, a, c, lead);
  // Bytes the chunk map does not reach (the chunk item of their place was
  // lost with its leaf, or the address lies past every chunk) were not read:
  // the zeros left there are not the volume's bytes.
  if (General && placed < c) General->LastUnreadBytes += c - placed;
  return placed;
}

int64_t TBtrfs::ReadMapped(PDriveInfo d, uint8_t* dest, int64_t a, int64_t c, int64_t lead, int copy) {
  try {
    if (!d || !dest || c <= 0 || c > kMaxLogicalRead || !General) return 0;
    TReadBlocks blocks;
    MapLogicalRange(d, blocks, a, c);
    if (blocks.empty()) return 0;
    if (lead != 0 && blocks.front().StartingByte + lead > 0) {
      TReadBlock first = blocks.front();
      first.StartingByte += lead;
      first.BytesCount = lead < 0 ? -lead : lead;
      blocks.insert(blocks.begin(), std::move(first));
    }
    int64_t placed = 0;
    std::vector<uint8_t> buf;
    for (TReadBlock& b : blocks) {
      // Another copy of a mirrored chunk: its members turned so that the
      // copy asked for comes first (of each mirror group).
      TRaidDisks& disks = b.RaidInfo.Disks;
      if (b.IsRaid && copy > 0 && (b.RaidInfo.RaidType == rt1 || b.RaidInfo.RaidType == rt10)) {
        const size_t g = b.RaidInfo.RaidType == rt1 ? disks.size() : static_cast<size_t>(std::max(1, b.RaidInfo.DisksInGroup));
        for (size_t s = 0; g > 0 && s + g <= disks.size(); s += g)
          std::rotate(disks.begin() + static_cast<std::ptrdiff_t>(s),
                      disks.begin() + static_cast<std::ptrdiff_t>(s + static_cast<size_t>(copy) % g),
                      disks.begin() + static_cast<std::ptrdiff_t>(s + g));
      }
      if (placed >= c) break;
      const int32_t bps = b.IsRaid ? b.RaidInfo.BytesPerSector : SectorSizeOf(d);
      if (bps <= 0) break;
      int64_t first = 0, count = 0;
      int32_t offset = 0;
      TDrives::GetSectorsToRead(b.StartingByte, b.BytesCount, bps, first, count, offset);
      if (!SetByteArrayLength(buf, count * bps)) return placed;
      std::fill(buf.begin(), buf.end(), 0);
      if (b.IsRaid) {
        // A stripe on a device that is not there reads as zeros: those bytes
        // are lost, not empty.
        if (!Raid || (Raid->ReadSectors(d, b.RaidInfo, first, count, buf.data(), bps), Raid->FLastDriveNil))
          General->LastUnreadBytes += std::min(b.BytesCount, c - placed);
      } else {
        General->ReadSectors(d, d->FirstSector + first, count, buf.data(), true);
      }
      const int64_t n = std::min({b.BytesCount, static_cast<int64_t>(buf.size()) - offset, c - placed});
      if (n <= 0) break;
      std::memcpy(dest + placed, buf.data() + offset, static_cast<size_t>(n));
      placed += n;
    }
    return placed;
  } catch (const std::exception&) {
    return 0;
  }
}

int TBtrfs::CopiesOf(const TBtrfsChunk& c) {
  if (c.RaidType == rt1) return static_cast<int>(std::min<size_t>(c.Items.size(), 16));
  if (c.RaidType == rt10) return std::clamp(c.DisksInGroup, 1, 16);
  return 1;
}

bool TBtrfs::MendNode(PDriveInfo d, uint8_t* node, int64_t a) {
  const int64_t N = d ? d->BtrfsInfo.NodeSize : 0;
  if (!d || !node || N <= 0 || d->BtrfsInfo.ChecksumType != btrfs::kChecksumCrc32c) return true;
  if (btrfs::ChecksumHolds(TBytesView(node, static_cast<size_t>(N)))) return true;
  const TBtrfsChunk* c = btrfs::FindChunk(d->BtrfsInfo.Chunks, a);
  const int copies = c ? CopiesOf(*c) : 1;
  std::vector<uint8_t> other;
  if (copies < 2 || !SetByteArrayLength(other, N)) return false;
  // What the other copies could not give counts for none of the caller's bytes.
  const int64_t unread = General ? General->LastUnreadBytes : 0;
  bool mended = false;
  for (int k = 1; k < copies && !mended; ++k) {
    std::fill(other.begin(), other.end(), 0);
    if (ReadMapped(d, other.data(), a, N, 0, k) == N && btrfs::ChecksumHolds(TBytesView(other))) {
      std::memcpy(node, other.data(), static_cast<size_t>(N));
      mended = true;
    }
  }
  if (General) General->LastUnreadBytes = unread;
  return mended;
}

int64_t TBtrfs::ReadNodes(PDriveInfo d, uint8_t* dest, int64_t a, int64_t bytes) {
  const int64_t failed = General ? General->FailedSectorTotal : 0;
  const int64_t unread = General ? General->LastUnreadBytes : 0;
  const int64_t got = ReadLogical(d, dest, a, bytes);
  const int64_t N = d ? d->BtrfsInfo.NodeSize : 0;
  if (!d || !dest || N <= 0 || d->BtrfsInfo.ChecksumType != btrfs::kChecksumCrc32c) return got;
  // Sectors that could not be read leave zeros in a node that the checksum
  // then refuses: such a node is read as far as it goes, as before.
  const bool damaged =
      got < bytes || (General && (General->FailedSectorTotal > failed || General->LastUnreadBytes > unread));
  for (int64_t o = 0; o <= bytes - N; o += N) {
    if (MendNode(d, dest + o, a + o) || damaged) continue;
    std::memset(dest + o, 0, static_cast<size_t>(N));
    if (General) General->LastUnreadBytes += N;
    if (Drives)
      Drives->AddOpenNote(d->Drive,
                          "tree nodes of the " + TDrives::GetSystemNameBySystem(d) + " volume at sector " +
                              std::to_string(d->FirstSector) +
                              " fail their checksum in every copy (a write that tore, or decay): what they hold is "
                              "read as unreadable",
                          true, TDrives::TNoteSource::Reader);
  }
  return got;
}

bool TBtrfs::OlderDevice(const TDriveInfo* o, const TDriveInfo* d) {
  // A device that dropped out of the volume holds its state from before:
  // its copies of mirrored chunks are stale, and its share of the rest
  // counts as missing rather than read from an older state.
  return o && d && o->BtrfsInfo.Generation > 0 && d->BtrfsInfo.Generation > 0 &&
         o->BtrfsInfo.Generation < d->BtrfsInfo.Generation;
}

void TBtrfs::FindStripeDrive(PDriveInfo d, const TBtrfsChunkItem& s, bool& isParent, int32_t& number) {
  isParent = false;
  number = -1;
  if (!d) return;
  const TBtrfsDevItem& own = d->BtrfsInfo.DevItem;
  if (own.ID == s.DeviceID && own.UUID == s.DeviceUUID) {
    isParent = true;
    return;
  }
  if (!Drives) return;
  for (int32_t i = 0; i < Drives->Count(); ++i) {
    const TDriveInfo* o = Drives->Get(i);
    if (o && o != d && o->BtrfsInfo.DevItem.ID == s.DeviceID && o->BtrfsInfo.UUID == d->BtrfsInfo.UUID &&
        o->BtrfsInfo.DevItem.UUID == s.DeviceUUID && !OlderDevice(o, d)) {
      number = i;
      return;
    }
  }
}

TRaidDisk TBtrfs::StripeToRaidDisk(PDriveInfo d, const TBtrfsChunk& c, const TBtrfsChunkItem& s) {
  TRaidDisk disk;
  FindStripeDrive(d, s, disk.IsParentDrive, disk.DriveNumber);
  disk.Offset = s.Offset;
  disk.Size = c.Size;
  return disk;
}

void TBtrfs::ChunkToRaidInfo(PDriveInfo d, const TBtrfsChunk& c, TRaidInfo& r) {
  TRaid::ClearInfo(r);
  r.RaidType = c.RaidType;
  r.BlockSize = c.BlockSize;
  r.DisksInGroup = c.DisksInGroup;
  r.BytesPerSector = static_cast<int32_t>(d->BtrfsInfo.SectorSize);
  r.Size = MulClamp(c.Size, static_cast<int64_t>(c.Items.size()));
  for (const TBtrfsChunkItem& s : c.Items) r.Disks.push_back(StripeToRaidDisk(d, c, s));
  // Btrfs rotates the parity one device forward per full stripe, the data
  // following it: with the parity devices moved to the front, that is the
  // right-synchronous order of the RAID service.
  const size_t n = r.Disks.size();
  if (c.RaidType == rt5) {
    r.BlockOrder = rboRightSynchronous;
    if (n >= 1) std::rotate(r.Disks.begin(), r.Disks.end() - 1, r.Disks.end());
  } else if (c.RaidType == rt6) {
    r.BlockOrder = rboRightSynchronous;
    if (n >= 2) std::rotate(r.Disks.begin(), r.Disks.end() - 2, r.Disks.end());
  }
}

bool TBtrfs::ForEachLeafItem(PDriveInfo d, int parentLevel, int64_t a, std::set<int64_t>& visited, size_t most,
                             const std::function<bool(const btrfs::TItem&)>& AItem, const TMissingNode& AMissing,
                             const btrfs::TKey* low, const btrfs::TKey* high) {
  const auto missing = [&] {
    if (AMissing) AMissing(low, high);
    return true;
  };
  if (a <= 0 || visited.size() >= most) return missing();
  if (!visited.insert(a).second) return true;
  const int64_t size = d->BtrfsInfo.NodeSize;
  std::vector<uint8_t> node;
  if (size <= 0 || !SetByteArrayLength(node, size)) return missing();
  const int64_t failed = General ? General->FailedSectorTotal : 0;
  const int64_t unread = General ? General->LastUnreadBytes : 0;
  ReadNodes(d, node.data(), a, size);
  const bool damaged = General && (General->FailedSectorTotal > failed || General->LastUnreadBytes > unread);
  ApplicationProcessMessages(false);
  const TBytesView v(node);
  btrfs::TNodeHeader h;
  if (!btrfs::ReadNodeHeader(v, 0, h) || h.Level > btrfs::kMaxLevel) return missing();
  if (parentLevel >= 0 && h.Level != parentLevel - 1) return missing();
  if (AMissing && (damaged || h.LogicalAddress != a)) {
    AMissing(low, high);
    // Another node's bytes at this place: none of its items are this tree's.
    if (h.LogicalAddress != a) return true;
  }
  if (h.Level > 0) {
    btrfs::TPointers ptrs;
    btrfs::ReadKeyPointers(v, 0, h, ptrs);
    for (size_t i = 0; i < ptrs.size(); ++i) {
      const btrfs::TKey* next = i + 1 < ptrs.size() ? &ptrs[i + 1].Key : high;
      if (!ForEachLeafItem(d, h.Level, ptrs[i].LogicalAddress, visited, most, AItem, AMissing, &ptrs[i].Key, next))
        return false;
    }
    return true;
  }
  btrfs::TItems items;
  btrfs::ReadItems(v, 0, h, items);
  for (const btrfs::TItem& it : items)
    if (!AItem(it)) return false;
  return true;
}

void TBtrfs::ReadChunkTree(PDriveInfo d) {
  if (!d || d->BtrfsInfo.Chunck <= 0 || d->BtrfsInfo.NodeSize == 0) return;
  std::set<int64_t> visited;
  ForEachLeafItem(d, -1, d->BtrfsInfo.Chunck, visited, kMaxChunkTreeNodes, [&](const btrfs::TItem& it) {
    TBtrfsChunk c;
    if (it.Key.ItemType == btrfs::itChunkItem && btrfs::ReadChunkItem(it.Data, 0, c, it.Key.Offset))
      btrfs::AddChunk(c, d->BtrfsInfo.Chunks);
    return true;
  });
  d->BtrfsInfo.ChunksFilled = true;
}

void TBtrfs::MarkMetadataChunk(PDriveInfo d, int64_t a) {
  if (!d) return;
  auto& chunks = d->BtrfsInfo.Chunks;
  auto it = std::upper_bound(chunks.begin(), chunks.end(), a,
                             [](int64_t v, const TBtrfsChunk& x) { return v < x.AddressVirtual; });
  if (it == chunks.begin()) return;
  --it;
  if (a - it->AddressVirtual < it->Size) it->HasMetadata = true;
}

bool TBtrfs::HasRaidInfo(PDriveInfo d) {
  try {
    if (!d) return false;
    if (!d->BtrfsInfo.ChunksFilled) ReadChunkTree(d);
    const TBtrfsChunk* widest = nullptr;
    for (const TBtrfsChunk& c : d->BtrfsInfo.Chunks)
      if (c.Items.size() > (widest ? widest->Items.size() : 0)) widest = &c;
    if (!widest) return false;
    TRaidInfo& r = d->RaidInfo;
    ChunkToRaidInfo(d, *widest, r);
    // One member per device: a DUP chunk keeps both its copies on one
    // device, and two devices that are both missing are still two.
    std::vector<int64_t> devices;
    TRaidDisks disks;
    const auto addStripe = [&](const TBtrfsChunk& c, const TBtrfsChunkItem& s) {
      if (std::find(devices.begin(), devices.end(), s.DeviceID) != devices.end()) return;
      devices.push_back(s.DeviceID);
      disks.push_back(StripeToRaidDisk(d, c, s));
    };
    // The widest chunk's members in the order its layout reads them.
    TBtrfsChunkItems ordered = widest->Items;
    if (widest->RaidType == rt5 && !ordered.empty())
      std::rotate(ordered.begin(), ordered.end() - 1, ordered.end());
    else if (widest->RaidType == rt6 && ordered.size() >= 2)
      std::rotate(ordered.begin(), ordered.end() - 2, ordered.end());
    for (const TBtrfsChunkItem& s : ordered) addStripe(*widest, s);
    for (const TBtrfsChunk& c : d->BtrfsInfo.Chunks)
      if (c.RaidType == r.RaidType)
        for (const TBtrfsChunkItem& s : c.Items) addStripe(c, s);
    r.Disks = std::move(disks);
    for (TRaidDisk& disk : r.Disks) {
      disk.Offset = 0;
      const TDriveInfo* m = Drives ? Drives->Get(disk.DriveNumber) : nullptr;
      if (!m) {
        disk.Size = 0;
        continue;
      }
      const int32_t bps = Drives->GetBytesPerSector(m);
      disk.Size = MulClamp(m->SectorsCount, bps);
      const std::vector<int32_t> parents = Drives->GetParentPhysicalDrives(disk.DriveNumber);
      if (parents.size() == 1 && Drives->Get(parents[0])) {
        disk.Offset = MulClamp(m->FirstSector, bps);
        disk.DriveNumber = parents[0];
      }
    }
    d->DefaultRaidInfo = r;
    return r.Disks.size() > 1;
  } catch (const std::exception& e) {
    NoteStopped(Drives, d, "reading of the chunk tree", e);
    return false;
  }
}
