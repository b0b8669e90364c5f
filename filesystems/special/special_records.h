#pragma once
// The information records of the APFS, HFS+, ZFS, VMFS and video-recorder
// readers as a drive entry stores them: each record's stored fields, in file
// order, once (see engine/e_uRecordFields.h); and the table of stored
// fields our records do not hold yet.
#include "engine/e_uTypes.h"
#include "engine/e_uRecordFields.h"

namespace analysis {

template <class V, RecordOf<TAPFSID> R>
bool Fields(V& f, R& x) {
  f.Int(x.ObjectID, 8);
  f.Int(x.NewID, 8);
  return f.Ok();
}

template <class V, RecordOf<TAPFSVolume> R>
bool Fields(V& f, R& x) {
  f.Int(x.SuperBlockSector, 8);
  f.Int(x.ID, 8);
  f.Uuid(x.UUID);
  f.Int(x.AllocBlockCount, 8);
  f.Int(x.MapID, 8);
  f.Int(x.RootID, 8);
  f.Int(x.FilesCount, 8);
  f.Int(x.FoldersCount, 8);
  f.Text(x.VolumeName, 2);
  return f.Records(x.IDs);
}

// The encrypted flag is not kept: the next analysis reads it again.
template <class V, RecordOf<TAPFSInfo> R>
bool Fields(V& f, R& x) {
  f.Bool(x.IsContainerBroken);
  f.Int(x.BlockSize, 4);
  f.Int(x.TotalBlockCount, 8);
  f.Int(x.MapID, 8);
  f.Uuid(x.UUID);
  return f.Records(x.Volumes);
}

template <class V, RecordOf<THFSFileExtent> R>
bool Fields(V& f, R& x) {
  f.Int(x.Start, 4);
  f.Int(x.Count, 4);
  return f.Ok();
}

// HFSX (case-sensitive names) has no field in the file.
template <class V, RecordOf<THFSInfo> R>
bool Fields(V& f, R& x) {
  f.Bool(x.IsVolumeHeaderCopy);
  f.Int(x.BlockSize, 4);
  f.Int(x.TotalBlocks, 4);
  f.Int(x.FilesCount, 4);
  f.Int(x.FoldersCount, 4);
  f.DateTime(x.CreateDate);
  f.Int(x.Journal.Info, 4);
  f.Int(x.Journal.Start, 8);
  f.Int(x.Journal.Size, 8);
  auto& s = x.SystemFiles;
  return f.Records(s.Extents) && f.Records(s.Catalog) && f.Records(s.Allocation) && f.Records(s.Startup) &&
         f.Records(s.Attributes);
}

template <class V, RecordOf<TZFSVdevChild> R>
bool Fields(V& f, R& x) {
  f.Int(x.DriveNumber, 4);
  f.Enum(x.aType, zvRaidz3);
  f.Int(x.Id, 4);
  f.Int(x.Guid, 8);
  f.Text(x.Path, 2);
  return f.Ok();
}

template <class V, RecordOf<TZFSVdev> R>
bool Fields(V& f, R& x) {
  f.Int(x.DriveNumber, 4);
  f.Enum(x.aType, zvRaidz3);
  f.Int(x.Id, 4);
  f.Int(x.Guid, 8);
  f.Int(x.BlockSize, 4);
  f.Int(x.Size, 8);
  f.Text(x.Path, 2);
  return f.Records(x.Children);
}

// The embedded payload of a block pointer is not kept in the file.
template <class V, RecordOf<TZFSBlkPtr> R>
bool Fields(V& f, R& x) {
  for (auto& d : x.DVA) {
    f.Int(d.ASize, 4);
    f.Int(d.Grid, 1);
    f.Int(d.Vdev, 4);
    f.Int(d.Offset, 8);
    f.Bool(d.Gang);
  }
  f.Int(x.LSize, 4);
  f.Int(x.PSize, 4);
  f.Int(x.Compression, 1);
  f.Bool(x.IsEmbeded);
  f.Int(x.eType, 1);
  f.Int(x.aType, 1);
  f.Int(x.Level, 1);
  f.Enum(x.ByteOrder, boLittleEndian);
  f.Int(x.Birth, 8);
  f.Int(x.Fill, 8);
  return f.Ok();
}

template <class V, RecordOf<TZFSDirectBlkPtr> R>
bool Fields(V& f, R& x) {
  f.Int(x.ItemNumber, 8);
  f.Int(x.ItemCount, 8);
  return Fields(f, x.BlkPtr);
}

template <class V, RecordOf<TZFSDataSet> R>
bool Fields(V& f, R& x) {
  f.Int(x.Obj, 8);
  f.Int(x.ParentObj, 8);
  f.Int(x.RootObj, 8);
  f.Int(x.FirstCluster, 8);
  f.Text(x.Name, 2);
  return f.Records(x.BlkPtrs);
}

template <class V, RecordOf<TZFSInfo> R>
bool Fields(V& f, R& x) {
  auto& p = x.Pool;
  f.Int(p.PoolGuid, 8);
  f.Int(p.TopGuid, 8);
  f.Int(p.Guid, 8);
  f.Text(p.Name, 2);
  f.Int(p.VdevChildren, 4);
  return f.Records(p.Vdevs) && f.Records(x.DataSets);
}

template <class V, RecordOf<TVMFSInode> R>
bool Fields(V& f, R& x) {
  f.Bool(x.Added);
  f.Int(x.Id, 8);
  f.Int(x.Pos, 8);
  f.Int(x.iType, 4);
  f.Int(x.Size, 8);
  f.Int(x.BlockSize, 8);
  f.Int(x.BlockCount, 8);
  f.DateTime(x.MTime);
  f.DateTime(x.CTime);
  f.DateTime(x.ATime);
  f.Int(x.ZLA, 4);
  return f.Ints(x.Blocks, 8) && f.Ints(x.Data, 1);
}

template <class V, RecordOf<TVMFSSystemFile> R>
bool Fields(V& f, R& x) {
  if (!Fields(f, x.Item)) return false;
  auto& h = x.Header;
  f.Int(h.ItemsPerBitmapEntry, 4);
  f.Int(h.BmpEntriesPerArea, 4);
  f.Int(h.HdrSize, 4);
  f.Int(h.DataSize, 4);
  f.Int(h.AreaSize, 4);
  f.Int(h.TotalItems, 4);
  f.Int(h.AreaCount, 4);
  return f.Ok();
}

template <class V, RecordOf<TVMFSID> R>
bool Fields(V& f, R& x) {
  f.Int(x.ObjectID, 8);
  f.Int(x.NewID, 8);
  return f.Ok();
}

template <class V, RecordOf<TVMFSExtent> R>
bool Fields(V& f, R& x) {
  f.Int(x.RootId.ObjectID, 8);
  f.Int(x.RootId.NewID, 8);
  f.Int(x.VMFSBaseSector, 8);
  f.Int(x.DataBaseSector, 8);
  f.Uuid(x.UUID);
  f.Text(x.Name, 2);
  f.Int(x.DevBlockSize, 4);
  f.Int(x.BlockSize, 8);
  f.DateTime(x.CTime);
  f.Uuid(x.LvmUUID);
  f.Int(x.FDCHeaderSize, 4);
  f.Int(x.FDCBitmapCount, 4);
  f.Int(x.SubblockSize, 4);
  return Fields(f, x.sbcFile) && Fields(f, x.pbcFile) && Fields(f, x.pb2File) && f.Records(x.Inodes) &&
         f.Records(x.IDs);
}

template <class V, RecordOf<TVMFSInfo> R>
bool Fields(V& f, R& x) {
  f.Int(x.Version, 4);
  f.Uuid(x.VolUUID);
  f.Uuid(x.LvmUUID);
  return f.Records(x.Extents);
}

template <class V, RecordOf<THikvisionInfo> R>
bool Fields(V& f, R& x) {
  f.Bool(x.MasterSectorCopy);
  f.Int(x.SystemLogsOffset, 8);
  f.Int(x.SystemLogsSize, 8);
  f.Int(x.DataAreaOffset, 8);
  f.Int(x.DataBlockSize, 8);
  f.Int(x.DataBlockCount, 4);
  f.Int(x.HikBtree1Offset, 8);
  f.Int(x.HikBtree1Size, 4);
  f.Int(x.HikBtree2Offset, 8);
  f.Int(x.HikBtree2Size, 4);
  return f.Ok();
}

// Stored fields that have no place in our records while their readers are
// partial: the writer stores each as its cleared value (a drive number as
// -1, no drive), the reader reads it and lets it go. A reader that grows a
// field takes it off this list and reads it into the record.
struct TUnheldField {
  const char* Record;
  const char* Fields;
};
inline constexpr TUnheldField kUnheldFields[] = {
    {"TAPFSInfo", "IsContainerBroken, TotalBlockCount, MapID, UUID"},
    {"TAPFSVolume", "SuperBlockSector, ID, AllocBlockCount, MapID, RootID, FilesCount, FoldersCount, "
                    "VolumeName, IDs"},
    {"TZFSPool", "TopGuid, Name, VdevChildren"},
    {"TZFSVdev", "DriveNumber, aType, Id, BlockSize, Size"},
    {"TZFSVdevChild", "DriveNumber, aType, Id"},
    {"TZFSInfo", "DataSets (with their block pointers)"},
    {"TVMFSInfo", "Version, VolUUID, LvmUUID, Extents (with inodes and system files)"},
};

}  // namespace analysis
