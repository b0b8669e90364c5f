/*
 * Puts the APFS, HFS, ZFS, VMFS and Hikvision records into a fixed byte layout and takes them
 * back, one writer and one reader for each. Scalar fields carry no tags, so a reader must consume
 * the same widths in the same order as its writer, or everything after them is read from the wrong
 * place. Layout fields our records have no place for are written as zero, empty or -1 and read
 * past. The exported functions stop at once when the codec is no longer Going, and their result
 * tells the caller whether to carry on.
 */
#include "output/analysis/special_records.h"

namespace analysis {

namespace {

const TUuid kNoUuid{};

// A stored array whose elements our record has no place for: each element
// is read whole by `each` and let go.
template <typename F>
bool SkipArray(TValueReader& r, size_t minElementBytes, F each) {
  // minElementBytes is the size of an element whose texts and arrays are all empty; a figure above
  // that would misstate what a valid element needs.
  size_t n = 0;
  if (!r.Count(minElementBytes, n)) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!each()) return false;
    // Ends a long count early once the reader has stopped, even if the callback reported success.
    if (!r.Going()) return false;
  }
  return r.Ok();
}

// 45 fixed bytes, three 8-byte dates, 4 more bytes and two 4-byte array counts make 81; a system
// file adds 28 for 109, and an extent with three of them needs at least 433. These sums must
// follow any change in the Skip functions below.
constexpr size_t kMinInodeBytes = 1 + 8 + 8 + 4 + 8 + 8 + 8 + 8 * 3 + 4 + 4 + 4;
constexpr size_t kMinSystemFileBytes = kMinInodeBytes + 7 * 4;
constexpr size_t kMinExtentBytes = 8 + 8 + 8 + 8 + 16 + 2 + 4 + 8 + 8 + 16 + 4 + 4 + 4 +
                                   3 * kMinSystemFileBytes + 4 + 4;

bool SkipVMFSInode(TValueReader& r) {
  r.Skip(1 + 8 + 8 + 4 + 8 + 8 + 8);
  r.DateTime();
  r.DateTime();
  r.DateTime();
  r.Skip(4);
  return SkipArray(r, 8, [&] { return r.Skip(8); }) && SkipArray(r, 1, [&] { return r.Skip(1); });
}

bool SkipVMFSSystemFile(TValueReader& r) { return SkipVMFSInode(r) && r.Skip(7 * 4); }

// Takes 84 bytes: three groups of 18, then 13, one for the enum and 16. kMinBlkPtr in ReadZFSInfo
// repeats this sum.
bool SkipZFSBlkPtr(TValueReader& r) {
  for (int k = 0; k < 3; ++k) r.Skip(4 + 1 + 4 + 8 + 1);
  r.Skip(4 + 4 + 1 + 1 + 1 + 1 + 1);
  r.Enum(boLittleEndian);
  return r.Skip(8 + 8);
}

}  // namespace

// Only BlockSize and the volume UUIDs survive a round trip; the other fields go out as
// placeholders that hold their place in the layout.
bool WriteAPFSInfo(TValueWriter& w, const TAPFSInfo& v) {
  if (!w.Going()) return false;
  w.Bool(false);  // IsContainerBroken
  w.Int(v.BlockSize, 4);
  w.Int(0, 8);    // TotalBlockCount
  w.Int(0, 8);    // MapID
  w.Uuid(kNoUuid);
  return WriteArray(w, v.Volumes, [&](const TAPFSVolume& vol) {
    w.Int(0, 8);  // SuperBlockSector
    w.Int(0, 8);  // ID
    w.Uuid(vol.UUID);
    for (int k = 0; k < 5; ++k) w.Int(0, 8);  // AllocBlockCount .. FoldersCount
    w.Text({}, 2);                            // VolumeName
    return w.Count(0);                        // IDs
  });
}

bool ReadAPFSInfo(TValueReader& r, TAPFSInfo& v) {
  if (!r.Going()) return false;
  r.Bool();
  v.BlockSize = static_cast<uint32_t>(r.Int(4));
  r.Skip(8 + 8 + 16);
  // 78 bytes is a volume with an empty name and no IDs, which is just what WriteAPFSInfo emits.
  return ReadArray(r, v.Volumes, 8 + 8 + 16 + 40 + 2 + 4, [&](TAPFSVolume& vol) {
    r.Skip(16);
    vol.UUID = r.Uuid();
    r.Skip(40);
    r.Text(2);
    // Our writer stores no IDs, but a stored list is still walked so that the next volume starts
    // at the right byte.
    return SkipArray(r, 16, [&] { return r.Skip(16); });
  });
}

namespace {
bool WriteExtents(TValueWriter& w, const THFSFileExtents& a) {
  return WriteArray(w, a, [&](const THFSFileExtent& e) {
    w.Int(e.Start, 4);
    return w.Int(e.Count, 4);
  });
}
// The casts keep the low 32 bits, so a value from 0x80000000 up comes back unchanged whether or
// not Int sign-extends it.
bool ReadExtents(TValueReader& r, THFSFileExtents& a) {
  return ReadArray(r, a, 8, [&](THFSFileExtent& e) {
    e.Start = static_cast<uint32_t>(r.Int(4));
    e.Count = static_cast<uint32_t>(r.Int(4));
    return r.Ok();
  });
}
}  // namespace

// HFSX (case-sensitive names) has no field in the file.
bool WriteHFSInfo(TValueWriter& w, const THFSInfo& v) {
  if (!w.Going()) return false;
  w.Bool(v.IsVolumeHeaderCopy);
  w.Int(v.BlockSize, 4);
  w.Int(v.TotalBlocks, 4);
  w.Int(v.FilesCount, 4);
  w.Int(v.FoldersCount, 4);
  w.DateTime(v.CreateDate);
  w.Int(v.Journal.Info, 4);
  w.Int(v.Journal.Start, 8);
  w.Int(v.Journal.Size, 8);
  const THFSSystemFileExtents& s = v.SystemFiles;
  // The five lists have no labels, so their order alone tells them apart; ReadHFSInfo must name
  // them in the same order.
  return WriteExtents(w, s.Extents) && WriteExtents(w, s.Catalog) && WriteExtents(w, s.Allocation) &&
         WriteExtents(w, s.Startup) && WriteExtents(w, s.Attributes);
}

bool ReadHFSInfo(TValueReader& r, THFSInfo& v) {
  if (!r.Going()) return false;
  v.IsVolumeHeaderCopy = r.Bool();
  v.BlockSize = static_cast<uint32_t>(r.Int(4));
  v.TotalBlocks = static_cast<uint32_t>(r.Int(4));
  v.FilesCount = static_cast<uint32_t>(r.Int(4));
  v.FoldersCount = static_cast<uint32_t>(r.Int(4));
  v.CreateDate = r.DateTime();
  v.Journal.Info = static_cast<uint32_t>(r.Int(4));
  v.Journal.Start = r.Int(8);
  v.Journal.Size = r.Int(8);
  THFSSystemFileExtents& s = v.SystemFiles;
  return ReadExtents(r, s.Extents) && ReadExtents(r, s.Catalog) && ReadExtents(r, s.Allocation) &&
         ReadExtents(r, s.Startup) && ReadExtents(r, s.Attributes);
}

bool WriteZFSInfo(TValueWriter& w, const TZFSInfo& v) {
  if (!w.Going()) return false;
  // Guids use all 64 bits: one with the top bit set passes through as a negative number and the
  // reader's cast restores it.
  w.Int(static_cast<int64_t>(v.Pool.PoolGuid), 8);
  w.Int(0, 8);  // TopGuid
  w.Int(static_cast<int64_t>(v.Pool.Guid), 8);
  w.Text({}, 2);  // Name
  w.Int(0, 4);    // VdevChildren
  if (!WriteArray(w, v.Pool.Vdevs, [&](const TZFSVdev& d) {
        w.Int(-1, 4);  // DriveNumber: no drive known
        w.Int(0, 1);   // aType
        w.Int(0, 4);   // Id
        w.Int(static_cast<int64_t>(d.Guid), 8);
        w.Int(0, 4);   // BlockSize
        w.Int(0, 8);   // Size
        w.Text(d.Path, 2);
        // A child entry is shorter than its parent's: no block size, size or nested children,
        // hence the reader's minimum of 19 bytes against 35.
        return WriteArray(w, d.Children, [&](const TZFSVdevChild& c) {
          w.Int(-1, 4);
          w.Int(0, 1);
          w.Int(0, 4);
          w.Int(static_cast<int64_t>(c.Guid), 8);
          return w.Text(c.Path, 2);
        });
      }))
    return false;
  return w.Count(0);  // DataSets
}

bool ReadZFSInfo(TValueReader& r, TZFSInfo& v) {
  if (!r.Going()) return false;
  v.Pool.PoolGuid = static_cast<uint64_t>(r.Int(8));
  r.Skip(8);
  v.Pool.Guid = static_cast<uint64_t>(r.Int(8));
  r.Text(2);
  r.Skip(4);
  constexpr uint8_t kLastVdevType = 4;  // zvRaidz3
  if (!ReadArray(r, v.Pool.Vdevs, 4 + 1 + 4 + 8 + 4 + 8 + 2 + 4, [&](TZFSVdev& d) {
        r.Skip(4);
        r.Enum(kLastVdevType);
        r.Skip(4);
        d.Guid = static_cast<uint64_t>(r.Int(8));
        r.Skip(4 + 8);
        d.Path = r.Text(2);
        return ReadArray(r, d.Children, 4 + 1 + 4 + 8 + 2, [&](TZFSVdevChild& c) {
          r.Skip(4);
          r.Enum(kLastVdevType);
          r.Skip(4);
          c.Guid = static_cast<uint64_t>(r.Int(8));
          c.Path = r.Text(2);
          return r.Ok();
        });
      }))
    return false;
  constexpr size_t kMinBlkPtr = 3 * 18 + 4 + 4 + 1 + 1 + 1 + 1 + 1 + 1 + 8 + 8;
  // Data sets are dropped, yet each must be read through: 32 bytes, a text, then elements of 16
  // bytes plus one 84-byte block pointer.
  return SkipArray(r, 32 + 2 + 4, [&] {
    r.Skip(32);
    r.Text(2);
    return SkipArray(r, 16 + kMinBlkPtr, [&] { return r.Skip(16) && SkipZFSBlkPtr(r); });
  });
}

bool WriteVMFSInfo(TValueWriter& w, const TVMFSInfo&) {
  if (!w.Going()) return false;
  w.Int(0, 4);  // Version
  w.Uuid(kNoUuid);
  w.Uuid(kNoUuid);
  return w.Count(0);  // Extents
}

// Nothing is kept, but the extents are walked to their end so the reader stands at whatever
// follows this record.
bool ReadVMFSInfo(TValueReader& r, TVMFSInfo&) {
  if (!r.Going()) return false;
  r.Skip(4 + 16 + 16);
  return SkipArray(r, kMinExtentBytes, [&] {
    r.Skip(8 + 8 + 8 + 8 + 16);
    r.Text(2);
    r.Skip(4 + 8);
    r.DateTime();
    r.Skip(16 + 4 + 4 + 4);
    if (!SkipVMFSSystemFile(r) || !SkipVMFSSystemFile(r) || !SkipVMFSSystemFile(r)) return false;
    return SkipArray(r, kMinInodeBytes, [&] { return SkipVMFSInode(r); }) &&
           SkipArray(r, 16, [&] { return r.Skip(16); });
  });
}

bool WriteHikvisionInfo(TValueWriter& w, const THikvisionInfo& v) {
  if (!w.Going()) return false;
  w.Bool(v.MasterSectorCopy);
  w.Int(v.SystemLogsOffset, 8);
  w.Int(v.SystemLogsSize, 8);
  w.Int(v.DataAreaOffset, 8);
  w.Int(v.DataBlockSize, 8);
  w.Int(v.DataBlockCount, 4);
  w.Int(v.HikBtree1Offset, 8);
  w.Int(v.HikBtree1Size, 4);
  w.Int(v.HikBtree2Offset, 8);
  return w.Int(v.HikBtree2Size, 4);
}

// Fields are assigned before the single check at the end, so v may be partly filled when this
// returns false.
bool ReadHikvisionInfo(TValueReader& r, THikvisionInfo& v) {
  if (!r.Going()) return false;
  v.MasterSectorCopy = r.Bool();
  v.SystemLogsOffset = r.Int(8);
  v.SystemLogsSize = r.Int(8);
  v.DataAreaOffset = r.Int(8);
  v.DataBlockSize = r.Int(8);
  v.DataBlockCount = static_cast<uint32_t>(r.Int(4));
  v.HikBtree1Offset = r.Int(8);
  v.HikBtree1Size = static_cast<uint32_t>(r.Int(4));
  v.HikBtree2Offset = r.Int(8);
  v.HikBtree2Size = static_cast<uint32_t>(r.Int(4));
  return r.Ok();
}

}  // namespace analysis
