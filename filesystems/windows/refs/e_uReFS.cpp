// The volume header (and its copy in the last sector), the superblock and its
// two copies at the end, the checkpoint with the roots of the system tables,
// the container table that maps the newer generation's virtual clusters, the
// object table that names every directory table, the label and free space.
#include "filesystems/windows/refs/e_uReFS.h"

#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"

TReFS* ReFS = nullptr;

namespace {

constexpr uint64_t REFS_NAME = 0x53466552;  // "ReFS" and four zero bytes
constexpr int64_t SUPERBLOCK_CLUSTER = 30;
// Caps the pointer count that a checkpoint page states about itself.
constexpr int32_t CHECKPOINT_SLOTS = 13;
// The newer generation's container table and its copy.
constexpr int SLOT_CONTAINER = 7;
constexpr int SLOT_CONTAINER_COPY = 8;
// Slot 0 holds the first object table root; this second one is read for the newer generation only.
constexpr int SLOT_OBJECT_COPY = 5;
constexpr int SLOT_V1_LARGE_ALLOCATOR = 1;
constexpr int64_t LABEL_KEY = 0x510;
// Clusters and sectors beyond these are no ReFS volume: the page buffers they
// would ask for are refused.
constexpr int64_t MAX_CLUSTER_BYTES = 0x200000;
constexpr int64_t MAX_SECTOR_BYTES = 0x10000;
// Free space of the older generation is counted in units of 64 MiB.
constexpr int64_t V1_ALLOCATOR_UNIT = 0x4000000;

}  // namespace

// Judges the header bytes alone, without a drive record or any disk read. Cluster size is not
// looked at here; GetDriveInfo checks it later. A sector count with its top bit set turns negative
// as a signed number and is refused.
bool TReFS::IsPartition(TBytesView buf, int64_t AStart) {
  if (AStart < 0 || !buf.Contains(AStart, 40)) return false;
  if (buf.LE64(AStart + 3) != REFS_NAME) return false;
  for (int i = 11; i < 16; ++i)
    if (buf.U8(AStart + i) != 0) return false;
  const int64_t sectors = static_cast<int64_t>(buf.LE64(AStart + 24));
  const uint32_t bps = buf.LE32(AStart + 32);
  return sectors > 0 && bps > 0 && bps % 512 == 0;
}

// Tries the header in the first sector, then the copy in the last one. Once IsVolumeHeaderCopy is
// set, later calls go straight to the copy. A false from the buffer overload, even one caused by
// its tables throwing, also leads to the copy.
bool TReFS::GetDriveInfo(PDriveInfo d) {
  if (!d || !General || !Drives) return false;
  try {
    const int32_t bps = Drives->GetBytesPerSector(d);
    std::vector<uint8_t> buf;
    if (bps <= 0 || bps > MAX_SECTOR_BYTES || !SetByteArrayLength(buf, 2LL * bps)) return false;
    // A header that fails its checks has already written its size fields
    // into the record. The drive's own geometry goes back before the copy
    // is looked for at the drive's end: a lying header must neither move
    // that read nor make it larger than the buffer.
    const int64_t sectorsCount = d->SectorsCount;
    const int32_t bytesPerSector = d->BytesPerSector;
    const TReFSInfo info = d->ReFSInfo;
    const auto restore = [&] {
      d->SectorsCount = sectorsCount;
      d->BytesPerSector = bytesPerSector;
      d->ReFSInfo = info;
    };
    if (!d->ReFSInfo.IsVolumeHeaderCopy) {
      if (General->ReadSectors(d, d->FirstSector, 2, buf.data()) > 0 && GetDriveInfo(d, buf, 0)) return true;
      restore();
    }
    // Without this, bytes of the first header could remain after a short read and be taken for the
    // copy.
    std::fill(buf.begin(), buf.end(), 0);
    if (d->SectorsCount <= 0) return false;
    if (General->ReadSectors(d, d->FirstSector + d->SectorsCount - 1, 2, buf.data()) <= 0) return false;
    d->ReFSInfo.IsVolumeHeaderCopy = true;
    const bool ok = GetDriveInfo(d, buf, 0);
    if (!ok) {
      restore();
      // restore() brings back the flag as it was on entry, possibly set. Clearing it lets the next
      // call try the first sector again.
      d->ReFSInfo.IsVolumeHeaderCopy = false;
    }
    return ok;
  } catch (const std::exception& e) {
    NoteStopped(Drives, d, "reading", e);
    return false;
  }
}

// Works in two stages: the size fields are written to the record and checked, then the system
// tables are read through them. Once the header passes, missing tables still give true, with the
// geometry filled in and the tables left empty. On false the record may hold the bad sizes, so the
// caller has to put its own back.
bool TReFS::GetDriveInfo(PDriveInfo d, TBytesView buf, int64_t AStart) {
  if (!d) return false;
  try {
    if (buf.LE64(AStart + 3) != REFS_NAME || !buf.Contains(AStart, 42)) return false;
    for (int i = 11; i < 16; ++i)
      if (buf.U8(AStart + i) != 0) return false;
    TReFSInfo& r = d->ReFSInfo;
    d->SectorsCount = static_cast<int64_t>(buf.LE64(AStart + 24));
    d->BytesPerSector = static_cast<int32_t>(buf.LE32(AStart + 32));
    r.FSMajorVersion = buf.U8(AStart + 40);
    r.FSMinorVersion = buf.U8(AStart + 41);
    // The older generation's clusters are always 16 KiB, whatever the header says.
    if (r.FSMajorVersion <= 1) r.SectorsPerCluster = d->BytesPerSector > 0 ? MIN_PAGE_SIZE / d->BytesPerSector : 0;
    else r.SectorsPerCluster = static_cast<int32_t>(buf.LE32(AStart + 36));
    if (d->SectorsCount <= 0 || d->BytesPerSector <= 0 || d->BytesPerSector % 512 != 0 ||
        d->BytesPerSector > MAX_SECTOR_BYTES)
      return false;
    // A cluster is one sector or an even number of them: 1, 2 and 8 pass, 3 does not.
    if (r.SectorsPerCluster <= 0 || (r.SectorsPerCluster % 2 != 0 ? r.SectorsPerCluster != 1 : false))
      return false;
    // Multiplied in 64 bits, since both factors come from disk. 4096 sectors of 512 bytes just
    // reach the limit; 8192 are refused.
    if (static_cast<int64_t>(r.SectorsPerCluster) * d->BytesPerSector > MAX_CLUSTER_BYTES) return false;
    // The scratch record needs only the header's verdict, so no table is read for it.
    if (d == &FTmpDriveInfo) return true;

    r.Checkpoint = {};
    r.ContainerTable = {};
    r.ObjectIDTable.clear();
    r.ObjectIDTableDeleted.clear();
    if (!ReadSuperblock(d)) return true;
    // The order matters: TranslateCluster needs the container table, and the label is found
    // through the object table. A newer volume without a container table therefore stops here,
    // still accepted.
    if (IsV1(d)) {
      ReadV1FreeSize(d);
    } else if (!ReadContainerTable(d)) {
      return true;
    }
    ReadObjectIDTables(d);
    ReadVolumeLabel(d);
    return true;
  } catch (const std::exception& e) {
    // The header held together; its tables could not be read, and the
    // drive's record says why the volume is refused.
    if (d != &FTmpDriveInfo) NoteStopped(Drives, d, "reading", e);
    return false;
  }
}

// Looks for the superblock at cluster 30, then at the third and second clusters from the end. With
// 8 sectors per cluster and 1000000 sectors these are sectors 240, 999976 and 999984. A superblock
// counts only if one of its checkpoints can be used; otherwise the next place is tried.
bool TReFS::ReadSuperblock(PDriveInfo d) {
  const int32_t spc = d->ReFSInfo.SectorsPerCluster;
  const int64_t places[3] = {SUPERBLOCK_CLUSTER * spc, d->SectorsCount - 3LL * spc, d->SectorsCount - 2LL * spc};
  const int32_t bps = Drives->GetBytesPerSector(d);
  const int32_t size = PageSize(d);
  const int32_t hs = PageHeaderSize(d);
  std::vector<uint8_t> page;
  if (bps <= 0 || size % bps != 0 || !SetByteArrayLength(page, size)) return false;
  for (int64_t sector : places) {
    // On a very small volume the places counted from the end fall at or before its start.
    if (sector <= 0) continue;
    std::fill(page.begin(), page.end(), 0);
    if (General->ReadSectors(d, d->FirstSector + sector, size / bps, page.data()) <= 0) continue;
    TPageHeader ph;
    const TBytesView v(page);
    if (!IsMetadataPage(d->ReFSInfo.FSMajorVersion, v, 0, SIG_SUPERBLOCK, ph)) continue;
    const int64_t o = v.LE32(hs + 32);
    // Both 8-byte checkpoint numbers must fit in the page from this offset.
    if (o > static_cast<int64_t>(page.size()) - 17) continue;
    const int64_t cp1 = static_cast<int64_t>(v.LE64(o));
    const int64_t cp2 = static_cast<int64_t>(v.LE64(o + 8));
    // The second checkpoint is read only when the first yields no root; the two are not compared
    // for age.
    if (ReadCheckpoint(d, cp1) || ReadCheckpoint(d, cp2)) return true;
  }
  return false;
}

// The page holds a count, then a list of 32-bit offsets, each leading to a 64-bit root pointer
// elsewhere in the page. The record's checkpoint is replaced only if at least one pointer is above
// zero, so a failed try leaves it as it was.
bool TReFS::ReadCheckpoint(PDriveInfo d, int64_t cluster) {
  std::vector<uint8_t> page;
  ReadPage(d, true, page, cluster);
  const TBytesView v(page);
  TPageHeader ph;
  if (!IsMetadataPage(d->ReFSInfo.FSMajorVersion, v, 0, SIG_CHECKPOINT, ph)) return false;
  const int32_t hs = PageHeaderSize(d);
  const int64_t countAt = hs + (IsV1(d) ? 40 : 64);
  const uint32_t n = v.LE32(countAt);
  TReFSCheckpoint cp;
  bool any = false;
  const int64_t last = static_cast<int64_t>(page.size()) - 9;
  for (uint32_t i = 0; i < n && i < CHECKPOINT_SLOTS; ++i) {
    // Slot 3, for example, has its offset 16 bytes after the count.
    const int64_t off = v.LE32(countAt + 4 + 4LL * i);
    if (off > last) continue;
    cp.Pointers[i] = static_cast<int64_t>(v.LE64(off));
    if (cp.Pointers[i] > 0) any = true;
  }
  if (any) d->ReFSInfo.Checkpoint = cp;
  return any;
}

// Reads the table from its main root, or from the copy if the main one gives no rows. The result
// is emptied for each root, so rows of the two never mix.
bool TReFS::ReadContainerTable(PDriveInfo d) {
  TReFSContainerTable& t = d->ReFSInfo.ContainerTable;
  const bool small = ClusterSize(d) == 4096;
  for (int slot : {SLOT_CONTAINER, SLOT_CONTAINER_COPY}) {
    t = {};
    int64_t used = 0;
    const int64_t root = d->ReFSInfo.Checkpoint.Pointers[static_cast<size_t>(slot)];
    if (root <= 0) continue;
    TPointers pointers;
    CollectLeafPointers(d, true, root, false, pointers, 255);
    std::vector<uint8_t> page;
    for (const TPointer& p : pointers) {
      TPageHeader ph;
      TIndexHeader h;
      int64_t base = 0;
      if (!ReadNodePage(d, true, p.Block, page, ph, h, base) || h.Level != 0) continue;
      const TBytesView v(page);
      // Rows of deleted pages still add mappings for bands not yet known, but their clusters are
      // left out of the used total.
      AddContainerRows(v, base, h, small, t, !p.Deleted, used);
    }
    if (!t.Values.empty()) {
      const int64_t usedSectors = MulClamp(used, d->ReFSInfo.SectorsPerCluster);
      // 1000 used clusters of 8 sectors on a 20000-sector volume leave 12000 sectors free. A total
      // larger than the volume is not believed, and the free size stays as it was.
      if (usedSectors <= d->SectorsCount)
        d->aFreeSize = MulClamp(d->SectorsCount - usedSectors, d->BytesPerSector);
      return true;
    }
  }
  return false;
}

void TReFS::AddContainerRows(TBytesView v, int64_t base, const TIndexHeader& h, bool small, TReFSContainerTable& t,
                             bool live, int64_t& used) {
  // The rows follow one another from the data area's start.
  int64_t pos = base + h.DataOffset;
  for (int32_t k = 0; k < h.KeyCount && v.Contains(pos, 14); ++k) {
    TRowHeader rh;
    ReadRowHeader(v, pos, rh);
    // A row without a size would keep pos in place and be read again and again.
    if (rh.Size <= 0) break;
    const int64_t key = pos + rh.KeyOffset;
    if (v.Contains(key, 8)) {
      const int64_t band = static_cast<int64_t>(v.LE64(key));
      if (live) {
        // Counts from disk: the sum saturates instead of wrapping.
        const uint64_t inUse = v.LE64(key + 32);
        // The comparison is unsigned, so a count with its top bit set saturates as well instead of
        // lowering the sum.
        used = inUse >= static_cast<uint64_t>(INT64_MAX - used) ? INT64_MAX : used + static_cast<int64_t>(inUse);
      }
      // Volumes with 4096-byte clusters keep the start and size 64 bytes earlier in the row than
      // others do.
      const int64_t start = static_cast<int64_t>(v.LE64(key + (small ? 144 : 208)));
      const int64_t size = static_cast<int64_t>(v.LE64(key + (small ? 152 : 216)));
      if (t.BandSize <= 0) t.BandSize = size;
      auto it = std::lower_bound(t.Values.begin(), t.Values.end(), band,
                                 [](const TReFSContainerValue& e, int64_t b) { return e.BandID < b; });
      // Values stays sorted by BandID for the binary search in TranslateCluster. The first row of
      // a band wins and later duplicates are dropped.
      if (it == t.Values.end() || it->BandID != band) t.Values.insert(it, TReFSContainerValue{band, start});
    }
    pos += rh.Size;
  }
}

// Maps a virtual cluster to its place on the volume. The older generation's numbers, and those
// without a matching band, come back unchanged, so a caller cannot tell a failed lookup from the
// result.
int64_t TReFS::TranslateCluster(const TDriveInfo* d, int64_t c) {
  if (!d || IsV1(d)) return c;
  const TReFSContainerTable& t = d->ReFSInfo.ContainerTable;
  if (t.BandSize <= 0 || t.Values.empty() || c < 0) return c;
  // With a BandSize of 16384, cluster 100000 is in stretch 6 with remainder 1696, so the key is 3;
  // if that band starts at 50000, the result is 51696. Stretch 7 has the same key.
  const int64_t key = (c / t.BandSize) / 2;
  auto it = std::lower_bound(t.Values.begin(), t.Values.end(), key,
                             [](const TReFSContainerValue& e, int64_t b) { return e.BandID < b; });
  if (it == t.Values.end() || it->BandID != key) return c;
  const int64_t r = c % t.BandSize;
  return it->Offset > INT64_MAX - r ? c : r + it->Offset;
}

// Merges the rows of each root into one table sorted by ID, where an ID may have several entries
// with different blocks. LookupObjectID relies on this order and returns the first of them.
void TReFS::ReadObjectIDTables(PDriveInfo d) {
  auto& table = d->ReFSInfo.ObjectIDTable;
  table.clear();
  const bool v1 = IsV1(d);
  std::vector<int64_t> roots{d->ReFSInfo.Checkpoint.Pointers[0]};
  if (!v1) roots.push_back(d->ReFSInfo.Checkpoint.Pointers[SLOT_OBJECT_COPY]);
  for (int64_t root : roots) {
    if (root <= 0) continue;
    TPointers pointers;
    CollectLeafPointers(d, false, root, false, pointers, 255);
    // Live rows first, so that an identifier's first entry is its live one.
    for (int pass = 0; pass < 2; ++pass) {
      for (const TPointer& p : pointers) {
        if (pass == 0 && p.Deleted) continue;
        TPageHeader ph;
        TAnalysedValues rows;
        if (!ReadPageRows(d, false, p.Block, ph, rows, pass == 0)) continue;
        for (const TAnalysedValue& row : rows) {
          const TBytesView rv(row.Data);
          TRowHeader rh;
          if (!ReadRowHeader(rv, 0, rh)) continue;
          TReFSObjectIDValue e;
          e.Deleted = p.Deleted;
          e.ID = static_cast<int64_t>(rv.LE64(rh.KeyOffset + 8));
          e.Block = static_cast<int64_t>(rv.LE64(rh.ValueOffset + (v1 ? 0 : 32)));
          if (e.Block <= 0) continue;
          // Inserting after equal IDs keeps them in the order met. A block already listed for the
          // ID is skipped, which also absorbs live rows met again in the second pass.
          auto it = std::upper_bound(table.begin(), table.end(), e.ID,
                                     [](int64_t id, const TReFSObjectIDValue& x) { return id < x.ID; });
          bool present = false;
          for (auto j = std::lower_bound(table.begin(), table.end(), e.ID,
                                         [](const TReFSObjectIDValue& x, int64_t id) { return x.ID < id; });
               j != it; ++j)
            if (j->Block == e.Block) present = true;
          if (!present) table.insert(it, e);
        }
      }
    }
  }
}

// ABlock is 0 whenever this returns false.
bool TReFS::LookupObjectID(const TDriveInfo* d, int64_t AID, int64_t& ABlock) {
  ABlock = 0;
  if (!d) return false;
  const auto& t = d->ReFSInfo.ObjectIDTable;
  auto it = std::lower_bound(t.begin(), t.end(), AID,
                             [](const TReFSObjectIDValue& x, int64_t id) { return x.ID < id; });
  if (it == t.end() || it->ID != AID) return false;
  ABlock = it->Block;
  return true;
}

// Needs ObjectIDTable filled first. The copy is consulted when the main object is absent or gives
// no text. If neither object is in the table, the former VolumeName stays.
void TReFS::ReadVolumeLabel(PDriveInfo d) {
  for (int64_t object : {OBJ_VOLUME_INFO, OBJ_VOLUME_INFO_COPY}) {
    int64_t block = 0;
    if (!LookupObjectID(d, object, block)) continue;
    d->VolumeName.clear();
    TPointers pointers;
    CollectLeafPointers(d, false, block, false, pointers, 255);
    for (const TPointer& p : pointers) {
      TPageHeader ph;
      TAnalysedValues rows;
      if (!ReadPageRows(d, false, p.Block, ph, rows, false)) continue;
      for (const TAnalysedValue& row : rows) {
        const TBytesView rv(row.Data);
        TRowHeader rh;
        if (!ReadRowHeader(rv, 0, rh) || rv.LE64(rh.KeyOffset) != LABEL_KEY || !rv.Contains(rh.KeyOffset, 8))
          continue;
        d->VolumeName = BytesToString(TTextEncoding::Utf16LE, rv, rh.ValueOffset, rh.ValueLength);
        if (!d->VolumeName.empty()) return;
        // An empty label ends this page only; the remaining pages and the copy may still hold one.
        break;
      }
    }
  }
}

// Adds up a 32-bit count from each row of the allocator page. A sum of 10 means 640 MiB free. If
// the page cannot be read or the total exceeds the volume, aFreeSize is left alone.
void TReFS::ReadV1FreeSize(PDriveInfo d) {
  const int64_t cluster = d->ReFSInfo.Checkpoint.Pointers[SLOT_V1_LARGE_ALLOCATOR];
  if (cluster <= 0) return;
  TPageHeader ph;
  TAnalysedValues rows;
  if (!ReadPageRows(d, true, cluster, ph, rows, true)) return;
  int64_t sum = 0;
  for (const TAnalysedValue& row : rows) {
    const TBytesView rv(row.Data);
    TRowHeader rh;
    if (ReadRowHeader(rv, 0, rh)) sum += rv.LE32(rh.ValueOffset + 28);
  }
  const int64_t bytes = MulClamp(sum, V1_ALLOCATOR_UNIT);
  if (bytes <= MulClamp(d->SectorsCount, d->BytesPerSector)) d->aFreeSize = bytes;
}
