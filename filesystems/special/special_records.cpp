/*
 * Stores and reloads the per-drive records of the APFS, HFS+, ZFS, VMFS and video-recorder readers
 * as a flat run of fields. Each Write function has a Read twin that must take the same fields in
 * the same order and widths, because the stream carries no tags by which a mismatch could be
 * noticed. Nested lists go through WriteArray and ReadArray, whose callbacks handle one element
 * and may open a further list inside it. The Fields templates in the header list the same layouts,
 * so a layout change has to be made in both places.
 */
#include "filesystems/special/special_records.h"

namespace analysis {

namespace {

// Smallest stored inode: the fixed fields take 73 bytes, and the last two 4s stand for the Blocks
// and Data arrays when both are empty, 81 in all. A field added to WriteVMFSInode must be added
// here too, and the two sums below then follow.
constexpr size_t kMinInodeBytes = 1 + 8 + 8 + 4 + 8 + 8 + 8 + 8 * 3 + 4 + 4 + 4;
// 81 bytes of inode plus the seven 4-byte header numbers, 109.
constexpr size_t kMinSystemFileBytes = kMinInodeBytes + 7 * 4;
// The terms follow the order of WriteVMFSInfo, with 2 for an empty name and the two closing 4s for
// empty Inodes and IDs. The fixed part is 98, the three system files add 327 and the two lists 8,
// which makes 433.
constexpr size_t kMinExtentBytes = 8 + 8 + 8 + 8 + 16 + 2 + 4 + 8 + 8 + 16 + 4 + 4 + 4 +
                                   3 * kMinSystemFileBytes + 4 + 4;
// Each of the three DVA entries takes 4 + 1 + 4 + 8 + 1 = 18 bytes. With two sizes, six single
// bytes and two 8-byte numbers the block pointer comes to 84, whatever its contents.
constexpr size_t kMinBlkPtrBytes = 3 * 18 + 4 + 4 + 1 + 1 + 1 + 1 + 1 + 1 + 8 + 8;
// Upper bound given to Enum when a vdev type is read back. A type added after zvRaidz3 needs this
// moved, and the header's Fields templates name the same bound.
constexpr uint8_t kLastVdevType = zvRaidz3;

// Results of the single field calls are not looked at; only the closing array calls decide the
// return value. The function therefore relies on an earlier failure still showing in the writer at
// the end.
bool WriteVMFSInode(TValueWriter& w, const TVMFSInode& v) {
  w.Bool(v.Added);
  w.Int(v.Id, 8);
  w.Int(v.Pos, 8);
  w.Int(v.iType, 4);
  w.Int(v.Size, 8);
  w.Int(v.BlockSize, 8);
  w.Int(v.BlockCount, 8);
  w.DateTime(v.MTime);
  w.DateTime(v.CTime);
  w.DateTime(v.ATime);
  w.Int(v.ZLA, 4);
  return WriteIntArray(w, v.Blocks, 8) && WriteIntArray(w, v.Data, 1);
}

bool ReadVMFSInode(TValueReader& r, TVMFSInode& v) {
  v.Added = r.Bool();
  v.Id = r.Int(8);
  v.Pos = r.Int(8);
  v.iType = static_cast<int32_t>(r.Int(4));
  v.Size = r.Int(8);
  v.BlockSize = r.Int(8);
  v.BlockCount = r.Int(8);
  v.MTime = r.DateTime();
  v.CTime = r.DateTime();
  v.ATime = r.DateTime();
  v.ZLA = static_cast<int32_t>(r.Int(4));
  return ReadIntArray(r, v.Blocks, 8) && ReadIntArray(r, v.Data, 1);
}

bool WriteVMFSSystemFile(TValueWriter& w, const TVMFSSystemFile& v) {
  if (!WriteVMFSInode(w, v.Item)) return false;
  const TVMFSBitmapHeader& h = v.Header;
  // These seven numbers are stored without names, so their order here has to equal the pointer
  // list in ReadVMFSSystemFile.
  for (int32_t x : {h.ItemsPerBitmapEntry, h.BmpEntriesPerArea, h.HdrSize, h.DataSize, h.AreaSize, h.TotalItems,
                    h.AreaCount})
    w.Int(x, 4);
  return w.Ok();
}

bool ReadVMFSSystemFile(TValueReader& r, TVMFSSystemFile& v) {
  if (!ReadVMFSInode(r, v.Item)) return false;
  TVMFSBitmapHeader& h = v.Header;
  // Pointers are used so that the loop fills the header itself and not copies of its fields.
  for (int32_t* x : {&h.ItemsPerBitmapEntry, &h.BmpEntriesPerArea, &h.HdrSize, &h.DataSize, &h.AreaSize,
                     &h.TotalItems, &h.AreaCount})
    *x = static_cast<int32_t>(r.Int(4));
  return r.Ok();
}

// The embedded payload of a block pointer is not kept in the file.
bool WriteZFSBlkPtr(TValueWriter& w, const TZFSBlkPtr& v) {
  // The number of DVA entries is not stored. Both sides walk the fixed array, so a change of its
  // length would shift everything after it.
  for (const TZFSDVA& d : v.DVA) {
    w.Int(d.ASize, 4);
    w.Int(d.Grid, 1);
    w.Int(d.Vdev, 4);
    w.Int(d.Offset, 8);
    w.Bool(d.Gang);
  }
  w.Int(v.LSize, 4);
  w.Int(v.PSize, 4);
  w.Int(v.Compression, 1);
  w.Bool(v.IsEmbeded);
  w.Int(v.eType, 1);
  w.Int(v.aType, 1);
  w.Int(v.Level, 1);
  w.Int(v.ByteOrder, 1);
  // The cast keeps the bit pattern: a Birth with all 64 bits set travels as -1 and the cast in
  // ReadZFSBlkPtr turns it back.
  w.Int(static_cast<int64_t>(v.Birth), 8);
  return w.Int(static_cast<int64_t>(v.Fill), 8);
}

bool ReadZFSBlkPtr(TValueReader& r, TZFSBlkPtr& v) {
  for (TZFSDVA& d : v.DVA) {
    // Narrowing to 32 bits gives the right value whether Int(4) hands back 0xFFFFFFFF as -1 or as
    // 4294967295.
    d.ASize = static_cast<uint32_t>(r.Int(4));
    d.Grid = static_cast<uint8_t>(r.Int(1));
    d.Vdev = static_cast<uint32_t>(r.Int(4));
    d.Offset = r.Int(8);
    d.Gang = r.Bool();
  }
  v.LSize = static_cast<int32_t>(r.Int(4));
  v.PSize = static_cast<int32_t>(r.Int(4));
  v.Compression = static_cast<uint8_t>(r.Int(1));
  v.IsEmbeded = r.Bool();
  v.eType = static_cast<uint8_t>(r.Int(1));
  v.aType = static_cast<uint8_t>(r.Int(1));
  v.Level = static_cast<uint8_t>(r.Int(1));
  // Written as a plain byte but read with boLittleEndian as the bound, unlike eType and aType
  // beside it, which are taken as any byte value.
  v.ByteOrder = static_cast<TByteOrder>(r.Enum(boLittleEndian));
  v.Birth = static_cast<uint64_t>(r.Int(8));
  v.Fill = static_cast<uint64_t>(r.Int(8));
  return r.Ok();
}

}  // namespace

// Volumes are a list whose elements each end with a list of their own, the ID pairs, so one
// volume's pairs come before the next volume's first field.
bool WriteAPFSInfo(TValueWriter& w, const TAPFSInfo& v) {
  if (!w.Going()) return false;
  w.Bool(v.IsContainerBroken);
  w.Int(v.BlockSize, 4);
  w.Int(v.TotalBlockCount, 8);
  w.Int(v.MapID, 8);
  w.Uuid(v.UUID);
  // The encrypted flag is not kept: the next analysis reads it again.
  return WriteArray(w, v.Volumes, [&](const TAPFSVolume& vol) {
    w.Int(vol.SuperBlockSector, 8);
    w.Int(vol.ID, 8);
    w.Uuid(vol.UUID);
    for (int64_t x : {vol.AllocBlockCount, vol.MapID, vol.RootID, vol.FilesCount, vol.FoldersCount}) w.Int(x, 8);
    w.Text(vol.VolumeName, 2);
    return WriteArray(w, vol.IDs, [&](const TAPFSID& id) {
      w.Int(id.ObjectID, 8);
      return w.Int(id.NewID, 8);
    });
  });
}

// Fills v in place. A false return can leave it partly changed, so the caller should not use the
// record then; the other Read functions work the same way.
bool ReadAPFSInfo(TValueReader& r, TAPFSInfo& v) {
  if (!r.Going()) return false;
  v.IsContainerBroken = r.Bool();
  v.BlockSize = static_cast<uint32_t>(r.Int(4));
  v.TotalBlockCount = r.Int(8);
  v.MapID = r.Int(8);
  v.UUID = r.Uuid();
  // Smallest stored volume: two numbers, a UUID, the five counters of 8 bytes each (40), an empty
  // name (2) and an empty ID list (4), 78 bytes.
  return ReadArray(r, v.Volumes, 8 + 8 + 16 + 40 + 2 + 4, [&](TAPFSVolume& vol) {
    vol.SuperBlockSector = r.Int(8);
    vol.ID = r.Int(8);
    vol.UUID = r.Uuid();
    for (int64_t* x : {&vol.AllocBlockCount, &vol.MapID, &vol.RootID, &vol.FilesCount, &vol.FoldersCount})
      *x = r.Int(8);
    vol.VolumeName = r.Text(2);
    return ReadArray(r, vol.IDs, 16, [&](TAPFSID& id) {
      id.ObjectID = r.Int(8);
      id.NewID = r.Int(8);
      return r.Ok();
    });
  });
}

namespace {
// One extent list as start and count pairs of 8 bytes. WriteHFSInfo calls it once for each of the
// five system files.
bool WriteExtents(TValueWriter& w, const THFSFileExtents& a) {
  return WriteArray(w, a, [&](const THFSFileExtent& e) {
    w.Int(e.Start, 4);
    return w.Int(e.Count, 4);
  });
}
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
  // Five lists follow one another with nothing to say whose they are; only the order of the &&
  // chain tells them apart. The chain runs left to right and stops at the first failure.
  const THFSSystemFileExtents& s = v.SystemFiles;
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
  const TZFSPool& p = v.Pool;
  w.Int(static_cast<int64_t>(p.PoolGuid), 8);
  w.Int(static_cast<int64_t>(p.TopGuid), 8);
  w.Int(static_cast<int64_t>(p.Guid), 8);
  w.Text(p.Name, 2);
  w.Int(p.VdevChildren, 4);
  // The vdev list must be complete before the data sets start, so a failure here returns at once.
  if (!WriteArray(w, p.Vdevs, [&](const TZFSVdev& d) {
        w.Int(d.DriveNumber, 4);
        w.Int(d.aType, 1);
        w.Int(d.Id, 4);
        w.Int(static_cast<int64_t>(d.Guid), 8);
        w.Int(d.BlockSize, 4);
        w.Int(static_cast<int64_t>(d.Size), 8);
        w.Text(d.Path, 2);
        return WriteArray(w, d.Children, [&](const TZFSVdevChild& c) {
          w.Int(c.DriveNumber, 4);
          w.Int(c.aType, 1);
          w.Int(c.Id, 4);
          w.Int(static_cast<int64_t>(c.Guid), 8);
          return w.Text(c.Path, 2);
        });
      }))
    return false;
  return WriteArray(w, v.DataSets, [&](const TZFSDataSet& s) {
    w.Int(static_cast<int64_t>(s.Obj), 8);
    w.Int(static_cast<int64_t>(s.ParentObj), 8);
    w.Int(static_cast<int64_t>(s.RootObj), 8);
    w.Int(s.FirstCluster, 8);
    w.Text(s.Name, 2);
    return WriteArray(w, s.BlkPtrs, [&](const TZFSDirectBlkPtr& b) {
      w.Int(static_cast<int64_t>(b.ItemNumber), 8);
      w.Int(static_cast<int64_t>(b.ItemCount), 8);
      return WriteZFSBlkPtr(w, b.BlkPtr);
    });
  });
}

bool ReadZFSInfo(TValueReader& r, TZFSInfo& v) {
  if (!r.Going()) return false;
  TZFSPool& p = v.Pool;
  p.PoolGuid = static_cast<uint64_t>(r.Int(8));
  p.TopGuid = static_cast<uint64_t>(r.Int(8));
  p.Guid = static_cast<uint64_t>(r.Int(8));
  p.Name = r.Text(2);
  p.VdevChildren = static_cast<int32_t>(r.Int(4));
  // 35 bytes for a vdev with an empty path and no children. A child has no BlockSize, Size or
  // list, which is why its minimum below is 4 + 8 + 4 = 16 less, 19.
  if (!ReadArray(r, p.Vdevs, 4 + 1 + 4 + 8 + 4 + 8 + 2 + 4, [&](TZFSVdev& d) {
        d.DriveNumber = static_cast<int32_t>(r.Int(4));
        d.aType = static_cast<TZFSVdevType>(r.Enum(kLastVdevType));
        d.Id = static_cast<uint32_t>(r.Int(4));
        d.Guid = static_cast<uint64_t>(r.Int(8));
        d.BlockSize = static_cast<int32_t>(r.Int(4));
        d.Size = static_cast<uint64_t>(r.Int(8));
        d.Path = r.Text(2);
        return ReadArray(r, d.Children, 4 + 1 + 4 + 8 + 2, [&](TZFSVdevChild& c) {
          c.DriveNumber = static_cast<int32_t>(r.Int(4));
          c.aType = static_cast<TZFSVdevType>(r.Enum(kLastVdevType));
          c.Id = static_cast<int32_t>(r.Int(4));
          c.Guid = static_cast<uint64_t>(r.Int(8));
          c.Path = r.Text(2);
          return r.Ok();
        });
      }))
    return false;
  return ReadArray(r, v.DataSets, 32 + 2 + 4, [&](TZFSDataSet& s) {
    s.Obj = static_cast<uint64_t>(r.Int(8));
    s.ParentObj = static_cast<uint64_t>(r.Int(8));
    s.RootObj = static_cast<uint64_t>(r.Int(8));
    s.FirstCluster = r.Int(8);
    s.Name = r.Text(2);
    // Item number and count take 16 bytes and the pointer 84, so an entry is 100 bytes.
    return ReadArray(r, s.BlkPtrs, 16 + kMinBlkPtrBytes, [&](TZFSDirectBlkPtr& b) {
      b.ItemNumber = static_cast<uint64_t>(r.Int(8));
      b.ItemCount = static_cast<uint64_t>(r.Int(8));
      return ReadZFSBlkPtr(r, b.BlkPtr);
    });
  });
}

bool WriteVMFSInfo(TValueWriter& w, const TVMFSInfo& v) {
  if (!w.Going()) return false;
  w.Int(v.Version, 4);
  w.Uuid(v.VolUUID);
  w.Uuid(v.LvmUUID);
  return WriteArray(w, v.Extents, [&](const TVMFSExtent& e) {
    w.Int(e.RootId.ObjectID, 8);
    w.Int(e.RootId.NewID, 8);
    w.Int(e.VMFSBaseSector, 8);
    w.Int(e.DataBaseSector, 8);
    w.Uuid(e.UUID);
    w.Text(e.Name, 2);
    w.Int(e.DevBlockSize, 4);
    w.Int(e.BlockSize, 8);
    w.DateTime(e.CTime);
    w.Uuid(e.LvmUUID);
    w.Int(e.FDCHeaderSize, 4);
    w.Int(e.FDCBitmapCount, 4);
    w.Int(e.SubblockSize, 4);
    // The three system files have the same layout and no label, so swapping two of them here would
    // still read back without an error, into the wrong members.
    return WriteVMFSSystemFile(w, e.sbcFile) && WriteVMFSSystemFile(w, e.pbcFile) &&
           WriteVMFSSystemFile(w, e.pb2File) &&
           WriteArray(w, e.Inodes, [&](const TVMFSInode& i) { return WriteVMFSInode(w, i); }) &&
           WriteArray(w, e.IDs, [&](const TVMFSID& id) {
             w.Int(id.ObjectID, 8);
             return w.Int(id.NewID, 8);
           });
  });
}

bool ReadVMFSInfo(TValueReader& r, TVMFSInfo& v) {
  if (!r.Going()) return false;
  v.Version = static_cast<int32_t>(r.Int(4));
  v.VolUUID = r.Uuid();
  v.LvmUUID = r.Uuid();
  return ReadArray(r, v.Extents, kMinExtentBytes, [&](TVMFSExtent& e) {
    e.RootId.ObjectID = r.Int(8);
    e.RootId.NewID = r.Int(8);
    e.VMFSBaseSector = r.Int(8);
    e.DataBaseSector = r.Int(8);
    e.UUID = r.Uuid();
    e.Name = r.Text(2);
    e.DevBlockSize = static_cast<int32_t>(r.Int(4));
    e.BlockSize = r.Int(8);
    e.CTime = r.DateTime();
    e.LvmUUID = r.Uuid();
    e.FDCHeaderSize = static_cast<int32_t>(r.Int(4));
    e.FDCBitmapCount = static_cast<int32_t>(r.Int(4));
    e.SubblockSize = static_cast<int32_t>(r.Int(4));
    return ReadVMFSSystemFile(r, e.sbcFile) && ReadVMFSSystemFile(r, e.pbcFile) &&
           ReadVMFSSystemFile(r, e.pb2File) &&
           ReadArray(r, e.Inodes, kMinInodeBytes, [&](TVMFSInode& i) { return ReadVMFSInode(r, i); }) &&
           ReadArray(r, e.IDs, 16, [&](TVMFSID& id) {
             // Pairs are not sorted on loading. They have to be stored in ascending ObjectID
             // order, as TVMFS::MapObjectId searches them by halving.
             id.ObjectID = r.Int(8);
             id.NewID = r.Int(8);
             return r.Ok();
           });
  });
}

// A record without texts or lists, so its size is constant: 1 + 4 * 8 + 4 + 2 * (8 + 4) = 61
// bytes.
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
