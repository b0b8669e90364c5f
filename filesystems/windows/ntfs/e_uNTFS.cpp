/*
 * Recognises NTFS volumes, maps their MFT and turns its records into file entries. Reading a boot
 * sector fills the drive's NTFSInfo with geometry, and from that FillMFTStructure builds a map in
 * which the index is the MFT record number; later lookups and walks go through this map.
 * AnalyseSystem walks the records and adds what they hold to Files, while GetFiles hands the same
 * kind of entries back to its caller. Both clear the NTFSInfo work lists first and read the boot
 * sector afterwards, because the clearing also empties the map. FillReaderSlot publishes these
 * routines as hooks for the drive list and the partition search.
 */
#include "filesystems/windows/ntfs/e_uNTFS.h"

#include <new>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uSectorMagic.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"

using namespace ntfs;

namespace {

// Boot sector.
constexpr int64_t BS_BYTES_PER_SECTOR = 0x0B;
constexpr int64_t BS_SECTORS_PER_CLUSTER = 0x0D;
constexpr int64_t BS_ZERO_FIELDS = 0x0E;  // seven bytes that FAT uses and NTFS keeps 0
constexpr int64_t BS_TOTAL_SECTORS = 0x28;
constexpr int64_t BS_MFT_CLUSTER = 0x30;
constexpr int64_t BS_MFT_MIRROR_CLUSTER = 0x38;
constexpr int64_t BS_RECORD_SIZE = 0x40;
constexpr int64_t BS_SIGNATURE = 0x1FE;
// Sectors that ForEachMFTRecord reads in one go. With 512-byte sectors and 1024-byte records a
// window holds 128 records.
constexpr int64_t WINDOW_SECTORS = 256;

// Values up to 128 are the count itself; higher ones are a negative power of two in one byte. 0xF4
// is 244, so the shift is 12 and the result 4096 sectors. A shift above 20 gives 0, which
// IsPartition refuses.
int32_t DecodeSectorsPerCluster(uint8_t v) {
  if (v <= 128) return v;
  const int shift = 256 - v;
  return shift > 20 ? 0 : (int32_t{1} << shift);
}
}  // namespace

TNTFS* NTFS = nullptr;

// The drive list's answer wins when there is a list. Without one, a null drive or one with no
// positive size counts as 512, so the result of that branch can be divided by.
int32_t TNTFS::Bps(PDriveInfo d) const {
  return Drives ? Drives->GetBytesPerSector(d) : (d && d->BytesPerSector > 0 ? d->BytesPerSector : 512);
}

// Upper limit handed to DecodeRunList for cluster numbers. The added 1 covers a last cluster that
// is only partly there: 1001 sectors at 8 per cluster give 125 + 1 = 126. The result is 0 when
// neither the drive nor the boot sector gave a size.
int64_t TNTFS::VolumeClusters(PDriveInfo d) {
  const int32_t spc = GetSectorsPerCluster(d);
  // A run past the end of a cut image is the volume's all the same: its
  // clusters read as missing, not as a broken run list that costs the file
  // the clusters before the cut too.
  const int64_t sectors = std::max(d->SectorsCount, d->NTFSInfo.VolumeSectors);
  return sectors > 0 ? sectors / spc + 1 : 0;
}

// Judges the form of a boot sector alone: geometry, the zero fields and the end signature. The
// volume size and the MFT's place are left to the callers. AStart is a byte position in buf, and
// 512 bytes must follow it there.
bool TNTFS::IsPartition(TBytesView buf, int64_t AStart) {
  if (AStart < 0 || !buf.Contains(AStart, 512)) return false;
  const int64_t bps = buf.LE16(AStart + BS_BYTES_PER_SECTOR);
  if (bps <= 0 || bps % 512 != 0) return false;
  const int32_t spc = DecodeSectorsPerCluster(buf.U8(AStart + BS_SECTORS_PER_CLUSTER));
  if (spc <= 0 || (spc != 1 && spc % 2 != 0)) return false;
  if (spc * bps > MAX_CLUSTER_BYTES) return false;
  for (int i = 0; i < 7; ++i)
    if (buf.U8(AStart + BS_ZERO_FIELDS + i) != 0) return false;
  return buf.U8(AStart + BS_SIGNATURE) == 0x55 && buf.U8(AStart + BS_SIGNATURE + 1) == 0xAA;
}

// Tries the possible places of a boot sector in turn and stops at the first that reads well: the
// first sector, then the last, then five around the middle. The places after the first depend on
// the drive's size, so a drive of unknown size gets one try. An exception ends the search and is
// reported as a refusal.
bool TNTFS::GetDriveInfo(PDriveInfo ADriveInfo, bool AGetFreeSize, bool AForSubDrive, TVolumeAccount* a) {
  if (!ADriveInfo) return false;
  try {
    PDriveInfo d = ADriveInfo;
    if (ReadBootSector(d, AGetFreeSize, AForSubDrive, d->FirstSector, a)) return true;
    if (d->SectorsCount > 0) {
      // NTFS keeps a copy of its boot sector in the volume's last sector.
      if (ReadBootSector(d, AGetFreeSize, AForSubDrive, d->FirstSector + d->SectorsCount - 1, a))
        return true;
      // With 1000 sectors these are sectors 498 to 502 of the volume.
      for (int64_t i = -2; i <= 2; ++i)
        if (ReadBootSector(d, AGetFreeSize, AForSubDrive, d->FirstSector + d->SectorsCount / 2 + i, a))
          return true;
    }
  } catch (const std::exception& e) {
    return Refuse(a, e);
  }
  return Refuse(a, "no copy of its boot sector holds together");
}

// Fills the drive from the boot sector at the given drive sector. The drive's fields stay
// untouched until the sector has passed IsPartition and the size check, so a failed try leaves
// them fit for the next one. True means the geometry was taken; the MFT map, free size and name
// may still be lacking.
bool TNTFS::ReadBootSector(PDriveInfo d, bool AGetFreeSize, bool AForSubDrive, int64_t sector, TVolumeAccount* a) {
  if (!d || !General || sector < 0) return false;
  // IsPartition needs 512 bytes in view, hence the lower limit.
  std::vector<uint8_t> buf(static_cast<size_t>(std::max(512, Bps(d))));
  if (General->ReadSectors(d, sector, 1, buf.data()) <= 0) return false;
  if (!IsPartition(buf, 0)) return false;
  TBytesView v(buf);
  TNTFSInfo& n = d->NTFSInfo;
  const int32_t bps = v.LE16(BS_BYTES_PER_SECTOR);
  // A copy whose size is damage is no copy to read by; another may be.
  if (IsHugeSizeClaim(v.LE64(BS_TOTAL_SECTORS), static_cast<uint64_t>(std::max(bps, 0))))
    return Refuse(a, HugeSizeWhy("its boot sector").c_str());
  // Stored before the map is filled, because Bps falls back on this field when there is no drive
  // list.
  d->BytesPerSector = bps;
  d->DefaultBytesPerSector = bps;
  n.SectorsPerCluster = DecodeSectorsPerCluster(v.U8(BS_SECTORS_PER_CLUSTER));
  d->DefaultSectorsPerCluster = n.SectorsPerCluster;
  const uint64_t mftCluster = v.LE64(BS_MFT_CLUSTER);
  // The division checks in advance that the product fits in 64 bits; IsPartition has already ruled
  // out a cluster size of 0. A place that doesn't fit becomes 0, and FillMFTStructure then builds
  // no map.
  n.MFTFirstSector = mftCluster > static_cast<uint64_t>(INT64_MAX / n.SectorsPerCluster)
                         ? 0
                         : static_cast<int64_t>(mftCluster) * n.SectorsPerCluster;
  const uint64_t mirrorCluster = v.LE64(BS_MFT_MIRROR_CLUSTER);
  // Zero stands for no known mirror and switches off the fallback in ReadRawRecordAt. The limit is
  // half the range, which leaves headroom for the offsets added to it later.
  n.MFTMirrorSector = mirrorCluster == 0 || mirrorCluster > static_cast<uint64_t>(INT64_MAX / 2 / n.SectorsPerCluster)
                          ? 0
                          : static_cast<int64_t>(mirrorCluster) * n.SectorsPerCluster;
  // With the high bit set the byte is a negative power of two in bytes: 0xF6 is 246, so the shift
  // is 10 and the record 1024 bytes. Otherwise it counts clusters: 1 with 8 sectors of 512 bytes
  // gives 4096.
  const uint8_t rs = v.U8(BS_RECORD_SIZE);
  int64_t recSize;
  if (rs & 0x80) {
    const int shift = 256 - rs;
    recSize = shift > 30 ? 0 : (int64_t{1} << shift);
  } else {
    recSize = int64_t{rs} * n.SectorsPerCluster * bps;
  }
  // Record sizes below a sector, above 64 KiB or not whole sectors cannot be
  // walked sector-wise; 1024 is what every NTFS version writes.
  if (recSize < bps || recSize > MAX_RECORD_SIZE || recSize % bps != 0) recSize = 1024;
  n.MFTRecordSize = static_cast<int32_t>(recSize);
  // The count leaves out the last sector, which holds the boot sector's copy.
  if (a) a->Bytes = MulClamp(static_cast<int64_t>(std::min<uint64_t>(v.LE64(BS_TOTAL_SECTORS), INT64_MAX / 2)), bps);
  const uint64_t total = v.LE64(BS_TOTAL_SECTORS);
  // The 1 adds back the last sector that the boot sector's count leaves out. An absurd total
  // becomes 0, and VolumeClusters then goes by the drive's own size.
  n.VolumeSectors = total >= static_cast<uint64_t>(INT64_MAX / 2) ? 0 : static_cast<int64_t>(total) + 1;
  // A size the drive already has is kept, even where the boot sector claims another; VolumeSectors
  // holds the claim separately.
  if (d->SectorsCount == 0) {
    d->SectorsCount = total > static_cast<uint64_t>(INT64_MAX / 2) ? 0 : static_cast<int64_t>(total);
    d->DefaultSectorsCount = d->SectorsCount;
  }
  // The map comes before the name, since ReadVolumeName finds record 3 through it. A sub-drive
  // gets neither here, just its geometry.
  if (!AForSubDrive) FillMFTStructure(d);
  // A negative free size means it has not been worked out yet; a known one is not computed again.
  if (AGetFreeSize && d->aFreeSize < 0) d->aFreeSize = GetFreeSize(d);
  if (!AForSubDrive && d->VolumeName.empty()) ReadVolumeName(d);
  return true;
}

int32_t TNTFS::GetSectorsPerCluster(PDriveInfo d) {
  return d && d->NTFSInfo.SectorsPerCluster > 0 ? d->NTFSInfo.SectorsPerCluster : 8;
}

// Reads count clusters from lcn, counted from the volume's start, into out, which must have room
// for all of them. incSector shifts the read by sectors: lcn 100 at 8 per cluster with a shift of
// -3 starts at sector 797. A bad lcn or count leaves out as it was, while a shift to before the
// volume zeroes it.
bool TNTFS::ReadClusters(PDriveInfo d, int64_t lcn, int64_t count, uint8_t* out, int64_t incSector) {
  if (lcn < 0 || count <= 0) return false;
  const int64_t spc = GetSectorsPerCluster(d);
  const int64_t bps = Bps(d);
  const int64_t sector = lcn * spc + incSector;
  if (sector < 0) {
    std::memset(out, 0, static_cast<size_t>(count * spc * bps));
    return false;
  }
  return General->ReadSectors(d, d->FirstSector + sector, count * spc, out) > 0;
}

// Reads the record that starts at a byte offset in a sector of the volume, and leaves it in buf at
// that same offset with its fixups not yet applied. For the first four records it falls back on
// the mirror when the original is unreadable or broken. If the mirror is no better, buf and the
// result are those of the original read.
bool TNTFS::ReadRawRecordAt(PDriveInfo d, int64_t sector, int32_t offset, std::vector<uint8_t>& buf) {
  const int64_t bps = Bps(d);
  const int64_t recSize = d->NTFSInfo.MFTRecordSize;
  // A record starts inside the sector it is placed in.
  if (sector < 0 || offset < 0 || offset >= bps || recSize <= 0) return false;
  // Rounded up to whole sectors: offset 0 and 1024 bytes take 2 sectors of 512, while offset 3072
  // in a 4096-byte sector takes 1.
  const int64_t sectors = (offset + recSize + bps - 1) / bps;
  if (!SetByteArrayLength(buf, sectors * bps)) return false;
  // Kept so that the count can be put back if the mirror supplies the record.
  const int64_t failedBefore = General->FailedSectorTotal;
  const bool read = General->ReadSectors(d, d->FirstSector + sector, sectors, buf.data()) > 0;
  // Records 0-3 ($MFT, $MFTMirr, $LogFile, $Volume) have a copy in $MFTMirr,
  // whose place the boot sector gives: a bad sector in them must not cost
  // the map of every other record, nor those records themselves.
  TNTFSInfo& n = d->NTFSInfo;
  // Byte distance from the start of the MFT, which tells whether this is one of the first four
  // records. With 512-byte sectors and 1024-byte records, record 3 lies 6 sectors in, at 3072, and
  // the limit is 4096.
  const int64_t pos = (sector - n.MFTFirstSector) * bps + offset;
  if (n.MFTMirrorSector <= 0 || n.SectorsPerCluster <= 0 || pos < 0 || pos >= 4 * recSize) return read;
  // Taken by value before the mirror is read, because FailedSectors is asked again afterwards
  // about that second read.
  const std::vector<TSectorRange> failed = General->FailedSectors();
  // ApplyFixups changes the bytes it checks, so it runs on a throwaway copy; buf must stay raw
  // because ReadRecordAt applies the fixups itself.
  auto holds = [&](const std::vector<uint8_t>& b, int64_t at) {
    if (!IsMFT(b, at)) return false;
    std::vector<uint8_t> probe(b);
    return ApplyFixups(probe, at, recSize);
  };
  if (read && failed.empty() && holds(buf, offset)) return true;
  std::vector<uint8_t> copy(buf.size());
  const int64_t at = n.MFTMirrorSector + pos / bps;
  // The mirror is used only if it was read in full, without a failed sector, and its record passes
  // the same test as the original.
  if (General->ReadSectors(d, d->FirstSector + at, sectors, copy.data()) != sectors * bps ||
      !General->FailedSectors().empty() || !holds(copy, pos % bps))
    return read;
  // The copy's record lies at the same offset in its sector as the
  // original's: the sector size is the volume's for both.
  buf.swap(copy);
  // The sectors the copy stood in for are no loss of the file being read.
  General->FailedSectorTotal = failedBefore;
  // Unreadable sectors are noted one range at a time as served by the mirror. If the sectors were
  // readable but the record in them did not hold, there is no range to name, so a flag is set for
  // NoteTornRecords to report.
  if (!failed.empty()) {
    for (const TSectorRange& r : failed) General->NoteServedByCopy(r.First, r.Count, kMirrorCopy);
  } else {
    n.MirrorServed = true;
  }
  return true;
}

// True says that bytes were read, not that the record is whole: fixupsOk tells that, and torn
// marks the strides that failed. torn may be null.
bool TNTFS::ReadRecordAt(PDriveInfo d, int64_t sector, int32_t offset, std::vector<uint8_t>& buf,
                         bool& fixupsOk, TTornStrides* torn) {
  fixupsOk = false;
  TTornStrides none;
  TTornStrides& t = torn ? *torn : none;
  // Marked as torn in full before the read, so that a failed read doesn't leave strides looking
  // good.
  t.set();
  if (!ReadRawRecordAt(d, sector, offset, buf)) return false;
  fixupsOk = ApplyFixups(buf, offset, d->NTFSInfo.MFTRecordSize, &t);
  return true;
}

// The place may be an estimate from neighbouring records, since GetSectorByMFTNumber is called
// with CanBeNull false. What is read there need not be the wanted record. If the number can't be
// placed at all, fixupsOk keeps the value the caller gave it.
bool TNTFS::ReadRecordByNumber(PDriveInfo d, int64_t number, std::vector<uint8_t>& buf,
                               int32_t& offset, bool& fixupsOk, TTornStrides* torn) {
  int64_t sector = 0;
  offset = 0;
  if (torn) torn->set();
  if (!GetSectorByMFTNumber(d, number, sector, offset, false)) return false;
  return ReadRecordAt(d, sector, offset, buf, fixupsOk, torn);
}

// Collects into walk the records that an attribute list names. A resident list is parsed in place;
// a non-resident one is read and parsed a cluster at a time. The callback tells the parser whether
// a record number can be placed with the map built so far.
void TNTFS::AnalyseAttributeList(PDriveInfo d, const TAttr& a, TRecordWalk& walk) {
  if (!a.NonResident) {
    AnalyseResidentAttributeList(a.Value(), walk);
    return;
  }
  TRuns runs;
  DecodeRunList(a.View, VolumeClusters(d), runs);
  const int64_t clusterBytes = int64_t{GetSectorsPerCluster(d)} * Bps(d);
  int64_t remaining = std::min<int64_t>(a.DataSize(), 256 * 1024);
  std::vector<uint8_t> block;
  if (!SetByteArrayLength(block, clusterBytes)) return;
  // An attribute list is small; a few clusters at most are worth reading.
  for (const TRun& r : runs) {
    for (int64_t k = 0; k < r.Length && remaining > 0; ++k) {
      // The block is reused for each cluster, so a sparse one must be zeroed or the previous
      // cluster would be parsed again.
      if (r.LCN < 0) std::fill(block.begin(), block.end(), 0);
      else ReadClusters(d, r.LCN + k, 1, block.data(), 0);
      AnalyseAttributeListBlock(block, remaining, walk, [&](int64_t n) {
        int64_t s;
        int32_t o;
        return GetSectorByMFTNumber(d, n, s, o, false);
      });
      // Counts down by whole clusters and may pass below zero, which ends both loops: 5000 bytes
      // with 4096-byte clusters go to 904, then to -3192.
      remaining -= clusterBytes;
    }
    if (remaining <= 0) break;
  }
}

// Builds the map from record number to place, and the MFT's usage bitmap. Record 0 gives the first
// runs; where it has an attribute list, the walk goes on to the records named there, which hold
// further runs. An early return keeps what was mapped up to then.
void TNTFS::FillMFTStructure(PDriveInfo d) {
  if (!d) return;
  TNTFSInfo& n = d->NTFSInfo;
  if (n.SectorsPerCluster == 0 || n.MFTFirstSector <= 0) return;
  n.IsMFTStructureFilled = true;
  n.MFTStructure.clear();
  n.MFTUsage.clear();
  const int64_t bps = Bps(d);
  const int64_t spc = n.SectorsPerCluster;
  const int64_t recSize = n.MFTRecordSize;
  // No volume holds more records than fit in it.
  int64_t maxRecords =
      d->SectorsCount > 0 ? std::min<int64_t>(MAX_ARRAY_LENGTH, d->SectorsCount * bps / recSize + 1)
                          : MAX_ARRAY_LENGTH;
  const int64_t volClusters = VolumeClusters(d);
  TRecordWalk walk;
  walk.Start(0);
  std::vector<uint8_t> buf;
  bool fixupsOk = false;
  TTornStrides torn;
  for (int pass = 0; pass < MAX_RECORD_PASSES && !walk.ToAnalyse.empty(); ++pass) {
    int32_t offset = 0;
    // The map is still empty in the first pass, so record 0 is read from the place the boot sector
    // gave. Later passes find their record through the part of the map already built.
    bool read = pass == 0 ? ReadRecordAt(d, n.MFTFirstSector, 0, buf, fixupsOk, &torn)
                          : ReadRecordByNumber(d, walk.ToAnalyse.front(), buf, offset, fixupsOk, &torn);
    if (!read) return;
    bool stop = false;
    ForEachAttribute(buf, offset, recSize, [&](const TAttr& a) {
      if (a.Type == AT_ATTRIBUTE_LIST) {
        AnalyseAttributeList(d, a, walk);
      } else if (a.Type == AT_DATA && a.NonResident) {
        // The first extent's data size bounds the map: sparse or damaged runs
        // must not make it longer than the MFT says it is.
        if (a.FirstVCN() == 0 && a.DataSize() > 0)
          maxRecords = std::min(maxRecords, a.DataSize() / recSize + 1);
        TRuns runs;
        DecodeRunList(a.View, volClusters, runs);
        for (const TRun& r : runs) {
          // Length is turned into a double before multiplying, so a huge damaged run can't
          // overflow an integer. A run of 10 clusters of 4096 bytes gives 40 records of 1024.
          const int64_t k = static_cast<int64_t>(
              std::llround(static_cast<double>(r.Length) * spc * bps / static_cast<double>(recSize)));
          if (k <= 0) continue;
          const int64_t room = maxRecords - static_cast<int64_t>(n.MFTStructure.size());
          const int64_t take = std::min(k, room);
          if (take <= 0) break;
          try {
            // Room grows by doubling: an MFT grown in thousands of small
            // runs was copied whole for each of them.
            const size_t need = n.MFTStructure.size() + static_cast<size_t>(take);
            if (need > n.MFTStructure.capacity())
              n.MFTStructure.reserve(std::max(need, std::min(2 * n.MFTStructure.capacity(),
                                                             static_cast<size_t>(maxRecords))));
            for (int64_t j = 0; j < take; ++j) {
              TMFTRecord e;
              // A sparse run still gets its entries, without a place. Leaving them out would shift
              // the number of every record after it.
              if (r.LCN >= 0) {
                // Records can be smaller than a sector: with 4096-byte sectors and 1024-byte
                // records, record 5 of a run lies one sector on, at offset 1024.
                e.Sector = r.LCN * spc + (j * recSize) / bps;
                e.Offset = static_cast<int32_t>((j * recSize) % bps);
              }
              n.MFTStructure.push_back(e);
            }
          } catch (const std::exception& e) {
            // The records mapped so far stand; those past them are missing
            // from the volume, and the drive's record says why.
            NoteStopped(Drives, d, "mapping of the MFT", e);
            stop = true;
            return false;
          }
          ApplicationProcessMessages();
        }
      } else if (a.Type == AT_BITMAP) {
        if (!a.NonResident) {
          const TBytesView val = a.Value();
          n.MFTUsage.insert(n.MFTUsage.end(), val.Data, val.Data + val.Size);
        } else {
          TRuns runs;
          DecodeRunList(a.View, volClusters, runs);
          const int64_t clusterBytes = spc * bps;
          // One bit per record, rounded up to bytes: 500,001 records need 62,501 bytes. The bound
          // also keeps a damaged size from asking for a huge bitmap.
          const int64_t want = std::min<int64_t>(a.DataSize(), (maxRecords + 7) / 8);
          // Bytes already gathered from earlier attributes stay; this attribute's bytes go after
          // them, and want is measured from here.
          const size_t before = n.MFTUsage.size();
          for (const TRun& r : runs) {
            const int64_t have = static_cast<int64_t>(n.MFTUsage.size() - before);
            if (have >= want) break;
            const int64_t count = std::min(r.Length, (want - have + clusterBytes - 1) / clusterBytes);
            if (!SetByteArrayLength(n.MFTUsage, static_cast<int64_t>(n.MFTUsage.size()) + count * clusterBytes)) {
              stop = true;
              return false;
            }
            // Taken after the array has grown, since growing may move its storage.
            uint8_t* dst = n.MFTUsage.data() + before + have;
            if (r.LCN < 0) continue;
            ReadClusters(d, r.LCN, count, dst, 0);
            // The bits of a sector that could not be read are set: each of
            // those records is told by its own header's in-use flag, never
            // taken as freed (a live file listed deleted).
            const int64_t first = d->FirstSector + r.LCN * spc;
            // Failed ranges are compared as sectors of the drive, which is why first includes the
            // volume's own start. The overlap with this run is then turned into a byte range of
            // dst.
            for (const TSectorRange& f : General->FailedSectors()) {
              const int64_t from = std::max(f.First, first);
              const int64_t to = std::min(f.First + f.Count, first + count * spc);
              if (to > from) std::memset(dst + (from - first) * bps, 0xFF, static_cast<size_t>((to - from) * bps));
            }
          }
          // The last read takes whole clusters, so the surplus past want is cut off; otherwise a
          // further extent's bits would be appended at the wrong record number.
          if (static_cast<int64_t>(n.MFTUsage.size() - before) > want)
            n.MFTUsage.resize(before + static_cast<size_t>(std::max<int64_t>(want, 0)));
        }
        return false;  // the bitmap is the last attribute of interest here
      }
      return true;
    }, &torn);
    if (stop) return;
    walk.Next();
  }
}

// Gives a record's place as a sector of the volume and a byte offset in it. A mapped record is
// answered from the map. With CanBeNull a mapped entry is returned even if its sector is 0, and
// the caller must check for that; otherwise the place is estimated as if the MFT ran on unbroken
// from the nearest located record.
bool TNTFS::GetSectorByMFTNumber(PDriveInfo d, int64_t MFTNumber, int64_t& SectorNumber,
                                 int32_t& Offset, bool CanBeNull) {
  Offset = 0;
  SectorNumber = 0;
  if (!d || MFTNumber < 0) return false;
  const TMFTRecords& map = d->NTFSInfo.MFTStructure;
  if (map.empty()) return false;
  const int64_t size = static_cast<int64_t>(map.size());
  if (MFTNumber < size && (CanBeNull || map[static_cast<size_t>(MFTNumber)].Sector != 0)) {
    SectorNumber = map[static_cast<size_t>(MFTNumber)].Sector;
    Offset = map[static_cast<size_t>(MFTNumber)].Offset;
    return true;
  }
  int64_t f = -1;
  // Looks after the wanted number first, then before it. For a number past the end of the map this
  // loop has nothing to visit, and the search runs back from the last entry.
  for (int64_t i = std::min(MFTNumber + 1, size); i < size; ++i)
    if (map[static_cast<size_t>(i)].Sector > 0) {
      f = i;
      break;
    }
  if (f < 0)
    for (int64_t i = std::min(MFTNumber, size - 1); i >= 0; --i)
      if (map[static_cast<size_t>(i)].Sector > 0) {
        f = i;
        break;
      }
  if (f < 0) return false;
  const int64_t bps = Bps(d);
  const TMFTRecord& e = map[static_cast<size_t>(f)];
  // If record 10 is at sector 800 and record 7 is wanted, the place is 3 records of 1024 bytes
  // earlier: sector 794 with 512-byte sectors.
  const int64_t pos = e.Sector * bps + e.Offset + (MFTNumber - f) * d->NTFSInfo.MFTRecordSize;
  int64_t sec = pos / bps;
  int64_t off = pos % bps;
  // Division in C++ rounds towards zero. With 4096-byte sectors, position -512 would give sector 0
  // and a negative offset; the correction makes it sector -1, which the next test refuses.
  if (off < 0) {
    off += bps;
    --sec;
  }
  if (sec < 0 || sec > d->SectorsCount) return false;
  SectorNumber = sec;
  Offset = static_cast<int32_t>(off);
  return true;
}

// A clear bit means the record is free. Record 21 is bit 5 of byte 2. Numbers the bitmap doesn't
// reach get Default, so the caller decides what an unknown state counts as.
bool TNTFS::IsMFTDeleted(PDriveInfo d, int64_t MFTNumber, bool Default) {
  if (!d || MFTNumber < 0) return Default;
  const auto& u = d->NTFSInfo.MFTUsage;
  const uint64_t byte = static_cast<uint64_t>(MFTNumber) / 8;
  if (byte >= u.size()) return Default;
  return ((u[byte] >> (MFTNumber % 8)) & 1) == 0;
}

// Works out an unknown cluster size from a cluster known to hold an index record: each candidate
// size puts that cluster at another sector, and the first place showing an index record decides.
// Cluster 1000 is looked for at sector 8000, then 16000, and so on. A size already set is kept,
// and without a match it stays as it was.
void TNTFS::GetSectorsPerClusterByIndex(PDriveInfo d, int32_t& SectorsPerCluster,
                                        int64_t ClusterNumber) {
  if (!d || SectorsPerCluster > 0 || ClusterNumber < 0) return;
  static const int32_t candidates[] = {8,    16,   32,    64,    128,   256, 512, 1024, 2048,
                                       4096, 8192, 16384, 32768, 65536, 1,   2,   4};
  std::vector<uint8_t> buf(static_cast<size_t>(Bps(d)));
  for (int32_t c : candidates) {
    // Skips sizes for which the product below would overflow.
    if (ClusterNumber > INT64_MAX / c) continue;
    General->ReadSectors(d, d->FirstSector + ClusterNumber * c, 1, buf.data());
    ApplicationProcessMessages();
    if (IsIndexRecord(buf, 0)) {
      SectorsPerCluster = c;
      return;
    }
  }
}

// Takes the name from record 3, $Volume, so the map must hold at least four entries and that one
// must have a place. The walk ends at the first name attribute, even a blank one; the drive's name
// changes only when there is text.
bool TNTFS::ReadVolumeName(PDriveInfo d) {
  if (!d) return false;
  const TNTFSInfo& n = d->NTFSInfo;
  if (n.SectorsPerCluster == 0 || n.MFTRecordSize <= 0 || n.MFTStructure.size() < 4 ||
      n.MFTStructure[3].Sector == 0)
    return false;
  std::vector<uint8_t> buf;
  int32_t offset = 0;
  bool fixupsOk = false;
  TTornStrides torn;
  if (!ReadRecordByNumber(d, 3, buf, offset, fixupsOk, &torn)) return false;
  bool found = false;
  ForEachAttribute(buf, offset, n.MFTRecordSize, [&](const TAttr& a) {
    if (a.Type != AT_VOLUME_NAME) return true;
    const TBytesView val = a.Value();
    const std::string name = TrimBlanks(
        BytesToString(TTextEncoding::Utf16LE, val, 0, static_cast<int32_t>(val.Size)));
    if (!name.empty()) {
      d->VolumeName = name;
      found = true;
    }
    return false;
  }, &torn);
  return found;
}

// ---------------------------------------------------------------------------
// The analysis pass.

void TNTFS::DoBeforeAnalyse(PDriveInfo d) {
  // Clears what an earlier pass left on the drive. It has to run before GetDriveInfo, because the
  // map and bitmap emptied here are filled there.
  if (!d) return;
  TNTFSInfo& n = d->NTFSInfo;
  n.MFTStructure.clear();
  n.PartRecMFTStructure.clear();
  n.MFTUsage.clear();
  n.UnknownFirstClusterFiles.clear();
  n.LogMFTs.clear();
  n.SystemDataFolderAdded = false;
  n.LastMFTNumber = -1;
  n.TornRecordCount = 0;
  n.TornRecords.clear();
  n.MirrorServed = false;
}

void TNTFS::DoAfterAnalyse(PDriveInfo d) {
  // Ends a pass by dropping the held-back files and the per-pass marks. The map and the bitmap
  // stay, so records can still be found by number afterwards.
  if (!d) return;
  if (IsFullAnalyse()) {
    PartRecChangeVolumeName(d);
    if (AnalyseRunning) RemoveDuplicateFolders(d);
  }
  d->NTFSInfo.UnknownFirstClusterFiles.clear();
  d->NTFSInfo.SystemDataFolderAdded = false;
  d->NTFSInfo.LastMFTNumber = -1;
}

// Runs a whole analysis of one drive. The drive counts as partly analysed from the start, and
// becomes fully analysed only if the boot sector was read, the step ran through and the user's run
// was not stopped.
void TNTFS::AnalyseSystem(int32_t ADriveNumber) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d || !General) return;
  if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(0);
  d->Analysed = aiPartial;
  DoBeforeAnalyse(d);
  bool read = false;
  const bool whole = RunAnalysisStep(Drives, ADriveNumber, [&] {
    if (!GetDriveInfo(d, false, false)) return;
    // Tells a drive that could not be read from one whose step ended normally, since both leave
    // the step without an exception.
    read = true;
    if (AnalyseRunning) ReadMFTRecords(ADriveNumber, true);
    if (AnalyseRunning) AnalyseLogFile(ADriveNumber);
  });
  DoAfterAnalyse(d);
  if (read && whole && AnalyseRunning) {
    d->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1);
  }
}

// Puts up to two notes on the drive: one if the mirror stood in for records that did not hold
// together, and one that counts the torn records.
void TNTFS::NoteTornRecords(PDriveInfo d) {
  const TNTFSInfo& n = d->NTFSInfo;
  if (n.MirrorServed && Drives)
    Drives->AddOpenNote(d->Drive,
                        "records 0-3 of the MFT of the " + TDrives::GetSystemNameBySystem(d) + " volume at sector " +
                            std::to_string(d->FirstSector) + " do not hold together; " +
                            kMirrorCopy + " served in their place",
                        false, TDrives::TNoteSource::Reader);
  if (n.TornRecordCount <= 0 || !Drives) return;
  std::string numbers;
  for (const int64_t r : n.TornRecords) numbers += (numbers.empty() ? "" : ", ") + std::to_string(r);
  // The count can be higher than the list of numbers, and the dots then show that the list is cut.
  if (n.TornRecordCount > static_cast<int64_t>(n.TornRecords.size())) numbers += ", ...";
  const bool one = n.TornRecordCount == 1;
  Drives->AddOpenNote(d->Drive,
                      std::to_string(n.TornRecordCount) + " MFT record" + (one ? "" : "s") + " of the " +
                          TDrives::GetSystemNameBySystem(d) + " volume at sector " + std::to_string(d->FirstSector) +
                          (one ? " is" : " are") + " torn (record" + (one ? " " : "s ") + numbers + "): a sector of " +
                          (one ? "it" : "each") +
                          " does not hold the record's own write (a write cut short, or a sector that could not be "
                          "read); what lay there is unreadable, and the names, data and folder entries recorded "
                          "there are missing or incomplete",
                      true, TDrives::TNoteSource::Reader);
}

// Visits the located records in order of number, giving the visitor a view and the record's byte
// position in it, fixups not applied. The view lies in a buffer that is reused or freed after the
// call, so the visitor must not keep it. The visitor returns false to stop; the function still
// returns true then, as false means the walk could not begin.
bool TNTFS::ForEachMFTRecord(PDriveInfo d,
                             const std::function<bool(int64_t, TBytesView, int64_t)>& visit) {
  if (!d || d->NTFSInfo.MFTStructure.empty()) return false;
  const int64_t bps = Bps(d);
  const int64_t recSize = d->NTFSInfo.MFTRecordSize;
  std::vector<uint8_t> window;
  if (!SetByteArrayLength(window, WINDOW_SECTORS * bps)) return false;
  int64_t windowStart = -1;
  const int64_t count = static_cast<int64_t>(d->NTFSInfo.MFTStructure.size());
  for (int64_t i = 0; i < count; ++i) {
    const TMFTRecord e = d->NTFSInfo.MFTStructure[static_cast<size_t>(i)];
    if (e.Sector <= 0 && i > 0) continue;  // not located
    // A contiguous MFT costs one read per window; a record is taken from the
    // window only when it lies wholly inside it.
    const int64_t pos = e.Sector * bps + e.Offset;
    // A new window starts at the sector of the record that didn't fit. A window at sector 800 with
    // 512-byte sectors ends before 1056, so a 1024-byte record can start at 1054 at the latest.
    if (windowStart < 0 || pos < windowStart * bps ||
        pos > (windowStart + WINDOW_SECTORS) * bps - recSize) {
      General->ReadSectors(d, d->FirstSector + e.Sector, WINDOW_SECTORS, window.data());
      windowStart = e.Sector;
    }
    if (i < 4) {
      // The first records are read on their own: where they fail or do
      // not hold together, $MFTMirr's copy of them is listed.
      std::vector<uint8_t> rec;
      if (ReadRawRecordAt(d, e.Sector, e.Offset, rec)) {
        if (!visit(i, rec, e.Offset)) break;
        continue;
      }
    }
    // Position within the window: sector 810 in a window that starts at 800 gives 5120 plus the
    // record's offset.
    if (!visit(i, window, e.Offset + bps * (e.Sector - windowStart))) break;
  }
  return true;
}

// Runs each located record through AnalyseRecord with its map index as its number. The torn-record
// marks are reset first and reported after the walk, so the note speaks of this pass.
void TNTFS::ReadMFTRecords(int32_t ADriveNumber, bool ShowProgress) {
  PDriveInfo d = Drives->Get(ADriveNumber);
  if (!d) return;
  const int64_t count = static_cast<int64_t>(d->NTFSInfo.MFTStructure.size());
  d->NTFSInfo.TornRecordCount = 0;
  d->NTFSInfo.TornRecords.clear();
  ForEachMFTRecord(d, [&](int64_t i, TBytesView window, int64_t iStart) {
    AnalyseRecord(window, iStart, ADriveNumber, i, -1, 0, true);
    // Progress is passed on once in 256 records, and at the last one.
    if (ShowProgress && OnAnalyseProgressChanged && (i % 256 == 0 || i + 1 == count))
      OnAnalyseProgressChanged(static_cast<double>(i + 1) / static_cast<double>(count));
    ApplicationProcessMessages();
    return AnalyseRunning;
  });
  NoteTornRecords(d);
}

// Turns one record into file entries and adds them to Files, or holds them back while their number
// is unknown. MFTNumber is negative for a record found in loose sectors; SectorNumber then says
// where it lay. The result is true once an entry was taken in either way.
bool TNTFS::AnalyseRecord(TBytesView buf, int64_t iStart, int32_t aDriveNumber, int64_t MFTNumber,
                          int64_t SectorNumber, int32_t OffsetInSector, bool CanCheckNewDrive) {
  PDriveInfo d = Drives ? Drives->Get(aDriveNumber) : nullptr;
  if (!d || !Files) return false;
  TFileArray entries;
  bool haveMain = false;
  std::string volumeName;
  AnalyseMFTRecord(d, buf, iStart, true, entries, haveMain, volumeName, MFTNumber, SectorNumber,
                   OffsetInSector, false);
  if (haveMain) return false;
  // A record without a number was met in loose sectors by the partition
  // search; only such a record's place can tell where a lost MFT starts.
  const bool loose = MFTNumber < 0;
  const bool checkNew = loose && CanCheckNewDrive && IsFullAnalyse();
  bool result = false;
  for (TFile& f : entries) {
    f.FileInfo.aDriveNumber = aDriveNumber;
    // The record became the first of a newly placed volume and was listed there.
    if (checkNew && CheckNewDrive(buf, iStart, f.FileInfo.strName, SectorNumber, MFTNumber, aDriveNumber,
                                  OffsetInSector))
      return true;
    // A record read at its place in the MFT is live or deleted by its own
    // in-use flag: it is written with the record, while the MFT's bitmap
    // lies elsewhere and may hold an older write (a cut-short write left a
    // new file's bit unset). Only a loose record is checked against it.
    if (loose) {
      // The number comes first, because GetFileDeleted looks in the bitmap under FirstCluster,
      // which carries the record number here.
      UpdateMFTNumber(f, SectorNumber);
      GetFileDeleted(f.FileInfo);
    }
    result = true;
    if (f.FileInfo.FirstCluster < 0) {
      // Its number may still be learnt from records met later.
      AddUnknownFirstClusterFile(f);
      continue;
    }
    // Record 5 is the root directory itself, which is not added as an entry. The parent is settled
    // before the add, since Add is given it.
    if (f.FileInfo.FirstCluster != 5) {
      SetRootParent(f);
      Files->Add(f.FileInfo, f.ParentCluster, true);
    }
  }
  return result;
}

// Can turn the deleted mark on but not off. A number outside the bitmap counts as in use, so
// missing bitmap data doesn't mark a file deleted.
void TNTFS::GetFileDeleted(TFileInfo& fi) {
  if (fi.blnDeleted || !Drives || Drives->IsWrongNumber(fi.aDriveNumber)) return;
  fi.blnDeleted = IsMFTDeleted(Drives->Get(fi.aDriveNumber), fi.FirstCluster, false);
}

// Picks names in the root folder that begin with "$" and have no dot: "$MFT" qualifies,
// "$Recycle.Bin" does not. It compares the parent with record 5, so it must be asked before that
// number is replaced by FC_ROOT.
static bool GoesToSystemData(const TFile& f) {
  const std::string& n = f.FileInfo.strName;
  return !n.empty() && f.ParentCluster == 5 && n[0] == '$' && n.find('.') == std::string::npos;
}

// Replaces the on-disk root number with the program's own folder marks. The system data test goes
// first, as it needs the original parent.
void TNTFS::SetRootParent(TFile& f) {
  if (GoesToSystemData(f)) {
    f.ParentCluster = FC_SYSTEM_DATA;
    AddSystemDataFolder(f.FileInfo.aDriveNumber);
  }
  if (f.ParentCluster == 5) f.ParentCluster = FC_ROOT;
}

// Describes a folder that exists in the listing but has no record on the volume, so the current
// local time stands in for its dates. The caller sets aDriveNumber beforehand, because it is read
// here to clear the rest.
void TNTFS::GetSystemDataFolderInfo(TFileInfo& fi) {
  TFiles::ClearInfo(fi, fi.aDriveNumber);
  fi.blnFolder = true;
  fi.Atributes.blnSystem = true;
  fi.FirstCluster = FC_SYSTEM_DATA;
  // "$", a no-break space, then the folder's caption; the found-file list
  // re-captions it in the user's language.
  fi.strName = "$\xC2\xA0System Data";
  const TDateTime now = UTCToLocal(UnixToDateTime(static_cast<int64_t>(std::time(nullptr))));
  fi.TimeStamp.dtCreated = fi.TimeStamp.dtModified = fi.TimeStamp.dtAccessed = now;
}

// Adds the folder once per pass; the flag is cleared again before and after each analysis.
void TNTFS::AddSystemDataFolder(int32_t ADriveNumber) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d || d->NTFSInfo.SystemDataFolderAdded || !Files) return;
  TFileInfo fi;
  fi.aDriveNumber = ADriveNumber;
  GetSystemDataFolderInfo(fi);
  Files->Add(fi, FC_ROOT, false);
  d->NTFSInfo.SystemDataFolderAdded = true;
}

// Drops a folder of unknown number when an earlier sibling of normal number has the same name and
// deleted state. What goes is its place in the parent's list; the entry in Files is not removed
// here.
void TNTFS::RemoveDuplicateFolders(PDriveInfo d) {
  if (!Files) return;
  for (auto pc = d->ParentClusters.rbegin(); pc != d->ParentClusters.rend(); ++pc) {
    auto& kids = pc->Files;
    // Runs backwards so that erasing leaves the positions still to be visited unchanged. It stops
    // at 1, as the first child has no earlier sibling.
    for (int64_t k = static_cast<int64_t>(kids.size()) - 1; k >= 1; --k) {
      PFile c = Files->Get(kids[static_cast<size_t>(k)]);
      if (!c || !c->FileInfo.blnFolder || c->FileInfo.FirstClusterInfo != fciUnknown) continue;
      for (int64_t j = 0; j < k; ++j) {
        PFile o = Files->Get(kids[static_cast<size_t>(j)]);
        if (o && o->FileInfo.blnFolder && o->FileInfo.FirstClusterInfo == fciNormal &&
            o->FileInfo.strName == c->FileInfo.strName &&
            o->FileInfo.blnDeleted == c->FileInfo.blnDeleted) {
          kids.erase(kids.begin() + k);
          break;
        }
      }
    }
    ApplicationProcessMessages();
    if (!AnalyseRunning) return;
  }
}

// Moves the held-back files along with the drive numbers. The numbering relies on the deleted
// drive still being in the list: when drive 2 goes, the files held by drive 3 get number 2.
void TNTFS::DriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers) {
  (void)AUpdatedNumbers;
  if (!Drives) return;
  for (int32_t i = std::max(ADriveNumber, 0); i < Drives->Count(); ++i)
    for (TUnknownFirstClusterFile& u : Drives->Get(i)->NTFSInfo.UnknownFirstClusterFiles)
      u.aDriveNumber = i - 1;
}

// Lists the volume into AResult, and through the callback if there is one, without touching Files.
// It clears the drive's earlier analysis lists. If an exception stops it, the entries gathered so
// far stay in AResult.
void TNTFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly,
                     const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  if (!d || !General) return;
  try {
    DoBeforeAnalyse(d);
    if (!GetDriveInfo(d, false, false) || d->NTFSInfo.MFTStructure.empty()) return;
    bool systemAdded = false;
    bool canBreak = false;
    ForEachMFTRecord(d, [&](int64_t i, TBytesView window, int64_t iStart) {
      TFileArray entries;
      bool haveMain = false;
      std::string vol;
      AnalyseMFTRecord(d, window, iStart, true, entries, haveMain, vol, i, -1, 0, ARootDirOnly);
      // Goes backwards because entries are erased on the way.
      for (int64_t k = static_cast<int64_t>(entries.size()) - 1; k >= 0; --k) {
        TFile& f = entries[static_cast<size_t>(k)];
        if (f.FileInfo.strName == ".") {
          entries.erase(entries.begin() + k);
          continue;
        }
        // System files are left out, and the first one met puts their folder into the list in
        // their place.
        if (GoesToSystemData(f)) {
          entries.erase(entries.begin() + k);
          if (!systemAdded) {
            systemAdded = true;
            TFile sys;
            sys.ParentCluster = FC_ROOT;
            sys.FileInfo.aDriveNumber = -1;
            GetSystemDataFolderInfo(sys.FileInfo);
            AResult.push_back(sys);
            if (OnFilesGotten) OnFilesGotten(d, TFileArray{sys}, canBreak);
          }
          continue;
        }
        if (f.ParentCluster == 5) f.ParentCluster = FC_ROOT;
      }
      if (!haveMain) {
        AResult.insert(AResult.end(), entries.begin(), entries.end());
        if (OnFilesGotten) OnFilesGotten(d, entries, canBreak);
      }
      // The callback is handed canBreak and can end the listing through it.
      if (canBreak) return false;
      ApplicationProcessMessages();
      return AnalyseRunning;
    });
  } catch (const std::exception& e) {
    NoteListingStopped(Drives, d, e);
  }
}

// Fills the table of hooks through which the drive list and partition search reach this reader.
// Many of the hooks capture this object, so it must outlive the registered table.
void TNTFS::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r;
  r.Recognise = [](TBytesView buf, int64_t at, int32_t, bool) { return IsPartition(buf, at) ? fsNTFS : fsUnknown; };
  r.PartRec.HeaderMagics = {SectorMagic(510, "\x55\xAA")};
  // The copy of the boot sector is the volume's last sector.
  r.RecogniseCopy = [](TBytesView, TBytesView tail, int32_t bps) {
    // Looks in the fourth sector of the tail, which is byte 1536 with 512-byte sectors.
    return IsPartition(tail, 3LL * bps) ? fsNTFS : fsUnknown;
  };
  r.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount* a) { return GetDriveInfo(d, true, false, a); };
  // What the reader reads with: a record without a cluster size reads 8.
  r.GetSectorsPerCluster = [this](const TDriveInfo& d, int64_t) {
    return int64_t{GetSectorsPerCluster(const_cast<PDriveInfo>(&d))};
  };
  r.SetSectorsPerCluster = [](TDriveInfo& d, int64_t spc, int64_t) {
    d.NTFSInfo.SectorsPerCluster = static_cast<int32_t>(spc);
  };
  r.AnalyseSystem = [this](int32_t n) { AnalyseSystem(n); };
  r.GetFileData = [this](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size,
                         int32_t ads) { GetFileData(d, out, f, start, size, ads, 0); };
  // Shares GetFileData with the plain read above: that one passes its stream number and no shift,
  // this one passes -1 for the stream and the shift.
  r.GetShiftedFileData = [this](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size,
                                int32_t inc) { GetFileData(d, out, f, start, size, -1, inc); };
  r.GetSizeOnDisk = [this](const TFile& f) { return GetSizeOnDisk(f); };
  r.FillADS = [this](const TFile& f, TADSDynArray& out) { FillADS(f, out); };
  r.GetFiles = [this](PDriveInfo d, TFileArray& out, bool rootOnly, const TOnFilesGotten& got) {
    GetFiles(d, out, rootOnly, got);
  };
  // The work lists of a sub-drive the search analyses are kept per drive.
  r.DoBeforeAnalyse = [this](PDriveInfo d) { DoBeforeAnalyse(d); };
  r.DoAfterAnalyse = [this](PDriveInfo d) { DoAfterAnalyse(d); };
  ForwardInterfaceHooks(r, this);

  // A reference into r, so these hooks are part of what is registered at the end.
  TPartRecReader& p = r.PartRec;
  p.Collects = true;
  p.HeaderAtStart = true;
  p.DoBeforeAnalyse = [this](int32_t) { PartRecLastWasSystem = false; };
  p.AnalyseSector = [this](TBytesView buf, int64_t start, int32_t n, int64_t sector, bool first) {
    PartRecAnalyseSector(buf, start, n, sector, first);
  };
  // The sector step takes only records, each opening with its magic at a
  // 512-byte step of the sector.
  p.SectorMagics = PartRecSectorMagics();
  p.GetCandidate = [](const TDriveInfo&, TDriveInfo& c, TBytesView buf, int64_t at, int64_t, bool& copy) {
    copy = false;
    if (!IsPartition(buf, at)) return false;
    c.SectorsCount = static_cast<int64_t>(buf.LE64(at + BS_TOTAL_SECTORS));
    return true;
  };
  // A volume whose MFT cannot be described yet still stands: its records
  // may turn up later in the scan.
  p.DescribeCandidate = [this](TDriveInfo& c) {
    // Asked as a sub-drive, so this reads the geometry without building the map or reading the
    // name. The result is ignored on purpose, as a failure doesn't rule the candidate out.
    GetDriveInfo(&c, false, true);
    return true;
  };
  // The boot sector's copy ends the volume.
  p.IsCopyNear = [](const TDriveInfo& e, int64_t s) { return e.FirstSector + e.SectorsCount - 1 == s; };
  // The MFT the boot sector names must be there.
  p.ConfirmHeader = [](int32_t drive, TBytesView buf, int64_t at, int64_t s) {
    const int32_t spc = DecodeSectorsPerCluster(buf.U8(at + BS_SECTORS_PER_CLUSTER));
    const uint64_t cluster = buf.LE64(at + BS_MFT_CLUSTER);
    PDriveInfo d = Drives ? Drives->Get(drive) : nullptr;
    if (!d || spc <= 0 || cluster > static_cast<uint64_t>(INT64_MAX) || !General) return false;
    // Turns the MFT's cluster, counted from the header, into a sector of the scanned drive. A
    // header 2048 sectors in, with the MFT at cluster 786432 and 8 sectors per cluster, points to
    // sector 6293504. The product is clamped, and a place outside the drive refuses the header.
    const int64_t rel = s - d->FirstSector + MulClamp(static_cast<int64_t>(cluster), spc);
    if (rel < 0 || rel >= d->SectorsCount) return false;
    std::vector<uint8_t> sec;
    if (!SetByteArrayLength(sec, Drives->GetBytesPerSector(d))) return false;
    if (General->ReadSectors(d, d->FirstSector + rel, 1, sec.data()) <= 0) return false;
    return IsMFT(TBytesView(sec), 0);
  };
  p.CanBeTruncated = [](const TDriveInfo& d) { return d.NTFSInfo.CanBeTruncated; };
  // A new drive, one met again and an added view all lead to the same step.
  p.DriveAdded = [this](int32_t n) { PartRecDriveAdded(n); };
  p.MetAgain = [this](int32_t n) { PartRecDriveAdded(n); };
  p.ViewAdded = [this](int32_t n, TBytesView, int64_t) { PartRecDriveAdded(n); };
  p.DoAfterAnalyse = [this](int32_t parent) { PartRecDoAfterAnalyse(parent); };
  // Held-back records name their drive by number.
  r.DriveDeleted = [this](int32_t n, std::vector<int32_t>& updated) { DriveDeleted(n, updated); };
  r.HoldsWaitingFiles = [](const TDriveInfo& d) { return !d.NTFSInfo.UnknownFirstClusterFiles.empty(); };
  // Comes last, when the hooks in r are filled in.
  ADrives.Readers.SetFamily(fsNTFS, r);
}
