#pragma once
// The information records of the FAT, exFAT, NTFS and ReFS readers as a
// drive entry stores them: each record's stored fields, in file order, once
// (see engine/e_uRecordFields.h).
#include "filesystems/windows/exfat/exfat_info.h"
#include "filesystems/windows/fat/fat_info.h"
#include "filesystems/windows/ntfs/ntfs_info.h"
#include "filesystems/windows/refs/refs_info.h"
#include "engine/e_uRecordFields.h"

namespace analysis {

// LastSector is a 4-byte field of the file: a sector past 2^31 of a lost
// volume's directory cannot travel whole.
template <class V, RecordOf<TFATInfo> R>
bool Fields(V& f, R& x) {
  f.Int(x.SectorsPerCluster, 4);
  f.Int(x.FATCount, 4);
  f.Int(x.FATFirstSector, 4);
  f.Int(x.FATSize, 4);
  f.Int(x.RootDirFirstSector, 4);
  f.Int(x.RootDirFirstCluster, 4);
  f.Int(x.RootDirMaxFiles, 4);
  f.Int(x.DataFirstSector, 4);
  if (!f.Ints(x.FATTable, 4)) return false;
  f.Int(x.LastSector, 4);
  f.Int(x.LastCluster, 4);
  return f.Ints(x.WaitingSectors, 8);
}

template <class V, RecordOf<TexFATInfo> R>
bool Fields(V& f, R& x) {
  f.Int(x.SectorsPerCluster, 4);
  f.Int(x.FATCount, 4);
  f.Int(x.FATFirstSector, 4);
  f.Int(x.FATSize, 4);
  f.Int(x.DataFirstSector, 4);
  f.Int(x.ClusterCount, 4);
  f.Int(x.RootDirFirstCluster, 4);
  f.Int(x.RootDirFirstSector, 4);
  f.Int(x.LastSector, 4);
  f.Int(x.LastCluster, 4);
  return f.Ints(x.WaitingSectors, 8);
}

template <class V, RecordOf<TMFTRecord> R>
bool Fields(V& f, R& x) {
  f.Int(x.Sector, 8);
  f.Int(x.Offset, 4);
  return f.Ok();
}

template <class V, RecordOf<TPartRecMFT> R>
bool Fields(V& f, R& x) {
  f.Int(x.MFTNumber, 8);
  f.Int(x.SectorNumber, 8);
  return f.Ok();
}

// UnknownFirstClusterFiles, LogInfo and LogMFTs are not stored.
template <class V, RecordOf<TNTFSInfo> R>
bool Fields(V& f, R& x) {
  f.Int(x.SectorsPerCluster, 4);
  f.Int(x.MFTRecordSize, 4);
  f.Int(x.MFTFirstSector, 8);
  if (!f.Records(x.MFTStructure) || !f.Records(x.PartRecMFTStructure) || !f.Ints(x.MFTUsage, 1)) return false;
  f.Bool(x.IsMFTStructureFilled);
  f.Bool(x.IsClustersUsageFilled);
  f.Bool(x.SystemDataFolderAdded);
  f.Bool(x.CanBeTruncated);
  f.Int(x.LastMFTNumber, 8);
  return f.Ok();
}

template <class V, RecordOf<TReFSContainerValue> R>
bool Fields(V& f, R& x) {
  f.Int(x.BandID, 8);
  f.Int(x.Offset, 8);
  return f.Ok();
}

template <class V, RecordOf<TReFSObjectIDValue> R>
bool Fields(V& f, R& x) {
  f.Bool(x.Deleted);
  f.Int(x.ID, 8);
  f.Int(x.Block, 8);
  return f.Ok();
}

template <class V, RecordOf<TReFSInfo> R>
bool Fields(V& f, R& x) {
  f.Bool(x.IsVolumeHeaderCopy);
  f.Int(x.SectorsPerCluster, 4);
  f.Int(x.FSMajorVersion, 1);
  f.Int(x.FSMinorVersion, 1);
  for (auto& p : x.Checkpoint.Pointers) f.Int(p, 8);
  f.Int(x.ContainerTable.BandSize, 8);
  return f.Records(x.ContainerTable.Values) && f.Records(x.ObjectIDTable) && f.Records(x.ObjectIDTableDeleted);
}

}  // namespace analysis
