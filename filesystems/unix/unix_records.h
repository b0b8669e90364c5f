#pragma once
// The information records of the ext2/3/4, XFS, Btrfs, ReiserFS and UFS
// readers as a drive entry stores them: each record's stored fields, in file
// order, once (see engine/e_uRecordFields.h).
#include "engine/e_uTypes.h"
#include "engine/e_uRecordFields.h"

namespace analysis {

template <class V, RecordOf<TExtXGroup> R>
bool Fields(V& f, R& x) {
  f.Bool(x.HasSuperBlockCopy);
  f.Int(x.BlockBitmapLocation, 8);
  f.Int(x.InodeBitmapLocation, 8);
  f.Int(x.InodesLocation, 8);
  f.Int(x.DataLocation, 8);
  return f.Ints(x.InodeBitmap, 1) && f.Ints(x.DataBitmap, 1);
}

// HasFileTypeInDirs, UUID and ClustersPerGroup have no field in the file;
// a loaded record keeps the cleared values (directory records carry a type
// code; the identifier is not known; a bit of the block bitmap is a block).
template <class V, RecordOf<TExtXInfo> R>
bool Fields(V& f, R& x) {
  f.Int(x.SuperBlockSector, 8);
  f.Int(x.TotalInodeCount, 4);
  f.Int(x.TotalBlockCount, 8);
  f.Int(x.FreeBlockCount, 8);
  f.Int(x.BlockSize, 4);
  f.Int(x.BlocksPerGroup, 4);
  f.Int(x.InodesPerGroup, 4);
  f.DateTime(x.LastMountTime);
  f.Text(x.LastMountPath, 2);
  f.Int(x.InodeSize, 2);
  f.Int(x.FlexibleBlockGroupsSize, 4);
  f.Int(x.GroupDescriptorsRecordSize, 2);
  f.Bool(x.InodesExtendedAttributes);
  f.Int(x.Journal.Inode, 4);
  f.Int(x.Journal.Size, 8);
  f.Int(x.Journal.BlockSize, 4);
  f.Int(x.Journal.BlocksCount, 4);
  f.Bool(x.Journal.JBD2_FEATURE_INCOMPAT_64BIT);
  f.Bool(x.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V2);
  f.Bool(x.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V3);
  return f.Records(x.Groups);
}

template <class V, RecordOf<TXFSInfo> R>
bool Fields(V& f, R& x) {
  f.Int(x.SuperBlockSector, 8);
  f.Int(x.Version, 1);
  f.Int(x.TotalBlockCount, 8);
  f.Int(x.FreeBlockCount, 8);
  f.Int(x.AllocatedInodes, 8);
  f.Int(x.BlockSize, 4);
  f.Int(x.AGSize, 4);
  f.Int(x.AGCount, 4);
  f.Int(x.InodeSize, 2);
  f.Int(x.InodesPerBlock, 2);
  f.Int(x.RootInode, 8);
  f.Int(x.DirectoryBlocks, 4);
  f.Int(x.BlockRelativePart, 1);
  f.Int(x.InodeRelativePart, 1);
  f.Int(x.JournalBlock, 8);
  f.Int(x.JournalSize, 4);
  f.Uuid(x.MetaUUID);
  f.Bool(x.FlagInodeTypeInDir);
  return f.Ok();
}

template <class V, RecordOf<TBtrfsChunkItem> R>
bool Fields(V& f, R& x) {
  f.Int(x.DeviceID, 8);
  f.Int(x.Offset, 8);
  f.Uuid(x.DeviceUUID);
  return f.Ok();
}

template <class V, RecordOf<TBtrfsChunk> R>
bool Fields(V& f, R& x) {
  f.Int(x.AddressVirtual, 8);
  f.Int(x.Size, 8);
  f.Bool(x.HasMetadata);
  f.Int(x.MinimalIO, 4);
  f.Enum(x.RaidType, rtJbod);
  f.Int(x.BlockSize, 4);
  f.Int(x.DisksInGroup, 4);
  return f.Records(x.Items);
}

template <class V, RecordOf<TBtrfsID> R>
bool Fields(V& f, R& x) {
  f.Int(x.SubVolumeID, 8);
  f.Int(x.ObjectID, 8);
  f.Int(x.NewID, 8);
  return f.Ok();
}

template <class V, RecordOf<TBtrfsInfo> R>
bool Fields(V& f, R& x) {
  f.Uuid(x.UUID);
  f.Int(x.Root, 8);
  f.Int(x.Chunck, 8);
  f.Int(x.TotalBytes, 8);
  f.Int(x.BytesUsed, 8);
  f.Int(x.SectorSize, 4);
  f.Int(x.NodeSize, 4);
  f.Int(x.DevCount, 8);
  f.Int(x.DevItem.ID, 8);
  f.Int(x.DevItem.TotalBytes, 8);
  f.Int(x.DevItem.BytesUsed, 8);
  f.Uuid(x.DevItem.UUID);
  f.Uuid(x.DevItem.FSUUID);
  f.Bool(x.ChunksFilled);
  if (!f.Records(x.Chunks)) return false;
  if constexpr (V::kReading) x.IDs.clear();
  if (!f.Records(x.IDs.List)) return false;
  if constexpr (V::kReading) {
    // The lookup from (subvolume, object) to its number is not stored; the
    // first entry of a pair wins, as it did when the numbers were handed out.
    bool indexed = false;
    try {
      indexed = x.IDs.Reindex();
    } catch (const std::exception&) {
    }
    if (!indexed) f.Fail();
  }
  return f.Ok();
}

// OldFormat (the 3.5 layout) has no field in the file: it is known again as
// soon as the reader looks at the superblock.
template <class V, RecordOf<TReiserFSInfo> R>
bool Fields(V& f, R& x) {
  f.Int(x.SuperBlockSector, 8);
  f.Int(x.TotalBlockCount, 4);
  f.Int(x.FreeBlockCount, 4);
  f.Int(x.RootBlock, 4);
  f.Int(x.JournalBlock, 4);
  f.Int(x.JournalSize, 4);
  f.Int(x.BlockSize, 2);
  f.Int(x.TreeHeight, 2);
  f.Int(x.BitmapNumber, 2);
  f.Int(x.Version, 2);
  return f.Ok();
}

// Path is not stored.
template <class V, RecordOf<TUFSInfo> R>
bool Fields(V& f, R& x) {
  f.Int(x.SuperBlockSector, 8);
  f.Enum(x.ByteOrder, boLittleEndian);
  f.Int(x.BaseOffsetDelta, 4);
  f.Int(x.BaseOffsetCycle, 4);
  f.Int(x.OffsetSuperblock, 4);
  f.Int(x.OffsetGroupDescriptor, 4);
  f.Int(x.OffsetInodes, 4);
  f.Int(x.TotalBlocks, 8);
  f.Int(x.BlockSize, 4);
  f.Int(x.FragCount, 4);
  f.Int(x.TotalGroups, 4);
  f.Int(x.InodesPerGroup, 4);
  f.Int(x.BlocksPerGroup, 4);
  return f.Ok();
}

}  // namespace analysis
