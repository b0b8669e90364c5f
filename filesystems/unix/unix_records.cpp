/*
 * Saves and reloads the superblock summaries of five Unix file systems through a value writer and
 * a value reader. Each Write function has a Read twin that must take the same fields, in the same
 * order and with the same widths, because nothing in the stream names a field and one mismatch
 * shifts whatever follows. Scalars go first, then arrays, whose elements are handled by a
 * callback. Results of single scalar calls are not tested, so both sides rely on the writer or
 * reader remembering a failure until the closing result. The Fields templates in the header list
 * the same layout, so a layout change concerns both places.
 */
#include "filesystems/unix/unix_records.h"

namespace analysis {

// HasFileTypeInDirs and UUID have no field in the file; a loaded record
// keeps the cleared values (directory records carry a type code; the
// identifier is not known).
bool WriteExtXInfo(TValueWriter& w, const TExtXInfo& v) {
  // A writer that has already stopped gets nothing of this record, and the caller sees false.
  if (!w.Going()) return false;
  w.Int(v.SuperBlockSector, 8);
  w.Int(v.TotalInodeCount, 4);
  w.Int(v.TotalBlockCount, 8);
  w.Int(v.FreeBlockCount, 8);
  w.Int(v.BlockSize, 4);
  w.Int(v.BlocksPerGroup, 4);
  w.Int(v.InodesPerGroup, 4);
  w.DateTime(v.LastMountTime);
  w.Text(v.LastMountPath, 2);
  w.Int(v.InodeSize, 2);
  w.Int(v.FlexibleBlockGroupsSize, 4);
  w.Int(v.GroupDescriptorsRecordSize, 2);
  w.Bool(v.InodesExtendedAttributes);
  w.Int(v.Journal.Inode, 4);
  w.Int(v.Journal.Size, 8);
  w.Int(v.Journal.BlockSize, 4);
  w.Int(v.Journal.BlocksCount, 4);
  // In jbd2 these three features change the layout of the block tags in a descriptor block, so the
  // log cannot be parsed from the sizes above alone.
  w.Bool(v.Journal.JBD2_FEATURE_INCOMPAT_64BIT);
  w.Bool(v.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V2);
  w.Bool(v.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V3);
  return WriteArray(w, v.Groups, [&](const TExtXGroup& g) {
    w.Bool(g.HasSuperBlockCopy);
    w.Int(g.BlockBitmapLocation, 8);
    w.Int(g.InodeBitmapLocation, 8);
    w.Int(g.InodesLocation, 8);
    w.Int(g.DataLocation, 8);
    // The order matters: the inode bitmap precedes the data bitmap, and a failure in the first
    // skips the second and is returned to the array writer.
    return WriteIntArray(w, g.InodeBitmap, 1) && WriteIntArray(w, g.DataBitmap, 1);
  });
}

// Fills v field by field as the values arrive, so after a false result v may be partly loaded and
// should not be used. Fields without a stored value are left untouched, which means the caller has
// to pass a cleared record.
bool ReadExtXInfo(TValueReader& r, TExtXInfo& v) {
  if (!r.Going()) return false;
  v.SuperBlockSector = r.Int(8);
  v.TotalInodeCount = static_cast<uint32_t>(r.Int(4));
  v.TotalBlockCount = r.Int(8);
  v.FreeBlockCount = r.Int(8);
  v.BlockSize = static_cast<uint32_t>(r.Int(4));
  v.BlocksPerGroup = static_cast<uint32_t>(r.Int(4));
  v.InodesPerGroup = static_cast<uint32_t>(r.Int(4));
  v.LastMountTime = r.DateTime();
  v.LastMountPath = r.Text(2);
  v.InodeSize = static_cast<uint16_t>(r.Int(2));
  v.FlexibleBlockGroupsSize = static_cast<uint32_t>(r.Int(4));
  v.GroupDescriptorsRecordSize = static_cast<uint16_t>(r.Int(2));
  v.InodesExtendedAttributes = r.Bool();
  v.Journal.Inode = static_cast<uint32_t>(r.Int(4));
  v.Journal.Size = r.Int(8);
  v.Journal.BlockSize = static_cast<uint32_t>(r.Int(4));
  v.Journal.BlocksCount = static_cast<uint32_t>(r.Int(4));
  v.Journal.JBD2_FEATURE_INCOMPAT_64BIT = r.Bool();
  v.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V2 = r.Bool();
  v.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V3 = r.Bool();
  // The third argument is the least number of bytes a group takes: 1 for the flag, 32 for four
  // 8-byte locations and 8 for two bitmaps that are empty but still carry their 4-byte counts, 41
  // in all. Adding a field to the group means raising it.
  return ReadArray(r, v.Groups, 1 + 32 + 8, [&](TExtXGroup& g) {
    g.HasSuperBlockCopy = r.Bool();
    g.BlockBitmapLocation = r.Int(8);
    g.InodeBitmapLocation = r.Int(8);
    g.InodesLocation = r.Int(8);
    g.DataLocation = r.Int(8);
    return ReadIntArray(r, g.InodeBitmap, 1) && ReadIntArray(r, g.DataBitmap, 1);
  });
}

// The record has no arrays, so its length is fixed at 92 bytes: 75 up to and including
// JournalSize, 16 for the identifier and 1 for the flag.
bool WriteXFSInfo(TValueWriter& w, const TXFSInfo& v) {
  if (!w.Going()) return false;
  w.Int(v.SuperBlockSector, 8);
  w.Int(v.Version, 1);
  w.Int(v.TotalBlockCount, 8);
  w.Int(v.FreeBlockCount, 8);
  w.Int(v.AllocatedInodes, 8);
  w.Int(v.BlockSize, 4);
  w.Int(v.AGSize, 4);
  w.Int(v.AGCount, 4);
  w.Int(v.InodeSize, 2);
  w.Int(v.InodesPerBlock, 2);
  // XFS inode numbers are 64-bit, hence 8 bytes; the directory walk in TXFS starts from this one.
  w.Int(v.RootInode, 8);
  w.Int(v.DirectoryBlocks, 4);
  w.Int(v.BlockRelativePart, 1);
  w.Int(v.InodeRelativePart, 1);
  w.Int(v.JournalBlock, 8);
  w.Int(v.JournalSize, 4);
  // TXFS compares this identifier when it decides whether a superblock copy belongs to a known
  // volume, so a reloaded entry needs it to be matched.
  w.Uuid(v.MetaUUID);
  return w.Bool(v.FlagInodeTypeInDir);
}

bool ReadXFSInfo(TValueReader& r, TXFSInfo& v) {
  if (!r.Going()) return false;
  v.SuperBlockSector = r.Int(8);
  v.Version = static_cast<uint8_t>(r.Int(1));
  v.TotalBlockCount = r.Int(8);
  v.FreeBlockCount = r.Int(8);
  v.AllocatedInodes = r.Int(8);
  v.BlockSize = static_cast<uint32_t>(r.Int(4));
  v.AGSize = static_cast<uint32_t>(r.Int(4));
  v.AGCount = static_cast<uint32_t>(r.Int(4));
  v.InodeSize = static_cast<uint16_t>(r.Int(2));
  v.InodesPerBlock = static_cast<uint16_t>(r.Int(2));
  v.RootInode = r.Int(8);
  v.DirectoryBlocks = static_cast<uint32_t>(r.Int(4));
  v.BlockRelativePart = static_cast<uint8_t>(r.Int(1));
  v.InodeRelativePart = static_cast<uint8_t>(r.Int(1));
  v.JournalBlock = r.Int(8);
  v.JournalSize = static_cast<uint32_t>(r.Int(4));
  v.MetaUUID = r.Uuid();
  v.FlagInodeTypeInDir = r.Bool();
  // The reads above hand back values, not success, so this is the one place where a short or
  // failed read shows.
  return r.Ok();
}

bool WriteBtrfsInfo(TValueWriter& w, const TBtrfsInfo& v) {
  if (!w.Going()) return false;
  w.Uuid(v.UUID);
  w.Int(v.Root, 8);
  w.Int(v.Chunck, 8);
  w.Int(v.TotalBytes, 8);
  w.Int(v.BytesUsed, 8);
  w.Int(v.SectorSize, 4);
  w.Int(v.NodeSize, 4);
  w.Int(v.DevCount, 8);
  w.Int(v.DevItem.ID, 8);
  w.Int(v.DevItem.TotalBytes, 8);
  w.Int(v.DevItem.BytesUsed, 8);
  w.Uuid(v.DevItem.UUID);
  w.Uuid(v.DevItem.FSUUID);
  w.Bool(v.ChunksFilled);
  // Chunks nest their own item arrays. The result is tested here, unlike the scalars, so that the
  // identifier list is not started after a failed chunk.
  if (!WriteArray(w, v.Chunks, [&](const TBtrfsChunk& c) {
        w.Int(c.AddressVirtual, 8);
        w.Int(c.Size, 8);
        w.Bool(c.HasMetadata);
        w.Int(c.MinimalIO, 4);
        w.Int(c.RaidType, 1);
        w.Int(c.BlockSize, 4);
        w.Int(c.DisksInGroup, 4);
        return WriteArray(w, c.Items, [&](const TBtrfsChunkItem& i) {
          w.Int(i.DeviceID, 8);
          w.Int(i.Offset, 8);
          return w.Uuid(i.DeviceUUID);
        });
      }))
    return false;
  // Just the list is saved; ReadBtrfsInfo rebuilds the lookup from it.
  return WriteArray(w, v.IDs.List, [&](const TBtrfsID& i) {
    w.Int(i.SubVolumeID, 8);
    w.Int(i.ObjectID, 8);
    return w.Int(i.NewID, 8);
  });
}

bool ReadBtrfsInfo(TValueReader& r, TBtrfsInfo& v) {
  if (!r.Going()) return false;
  v.UUID = r.Uuid();
  v.Root = r.Int(8);
  v.Chunck = r.Int(8);
  v.TotalBytes = r.Int(8);
  v.BytesUsed = r.Int(8);
  v.SectorSize = static_cast<uint32_t>(r.Int(4));
  v.NodeSize = static_cast<uint32_t>(r.Int(4));
  v.DevCount = r.Int(8);
  v.DevItem.ID = r.Int(8);
  v.DevItem.TotalBytes = r.Int(8);
  v.DevItem.BytesUsed = r.Int(8);
  v.DevItem.UUID = r.Uuid();
  v.DevItem.FSUUID = r.Uuid();
  v.ChunksFilled = r.Bool();
  // The least size of a chunk is 34 bytes: 30 for its scalars and a last 4 for the count of an
  // item array that may be empty.
  if (!ReadArray(r, v.Chunks, 8 + 8 + 1 + 4 + 1 + 4 + 4 + 4, [&](TBtrfsChunk& c) {
        c.AddressVirtual = r.Int(8);
        c.Size = r.Int(8);
        c.HasMetadata = r.Bool();
        c.MinimalIO = static_cast<uint32_t>(r.Int(4));
        // The writer puts this out as a 1-byte integer, so Enum has to consume exactly one byte or
        // BlockSize would start at the wrong place.
        c.RaidType = static_cast<TRaidType>(r.Enum(rtJbod));
        // This field and the next are signed: the cast keeps the low 32 bits, so a stored FFFFFFFF
        // comes back as -1.
        c.BlockSize = static_cast<int32_t>(r.Int(4));
        c.DisksInGroup = static_cast<int32_t>(r.Int(4));
        // An item has a fixed size: 8 + 8 + 16 for the identifier = 32 bytes.
        return ReadArray(r, c.Items, 32, [&](TBtrfsChunkItem& i) {
          i.DeviceID = r.Int(8);
          i.Offset = r.Int(8);
          i.DeviceUUID = r.Uuid();
          return r.Ok();
        });
      }))
    return false;
  // Cleared before the list is filled directly, so that no lookup entries from an earlier use of v
  // survive beside the new list.
  v.IDs.clear();
  if (!ReadArray(r, v.IDs.List, 24, [&](TBtrfsID& i) {
        i.SubVolumeID = r.Int(8);
        i.ObjectID = r.Int(8);
        i.NewID = r.Int(8);
        return r.Ok();
      }))
    return false;
  // The lookup from (subvolume, object) to its number is not stored; the
  // first entry of a pair wins, as it did when the numbers were handed out.
  try {
    // Must run after the whole list is in. A refusal is treated as a bad record.
    if (!v.IDs.Reindex()) {
      r.Fail();
      return false;
    }
  } catch (...) {
    // Building the lookup can throw, for instance when memory runs out; the exception ends here
    // and becomes the same failure as a refusal, recorded in the reader as well as returned.
    r.Fail();
    return false;
  }
  return true;
}

// OldFormat (the 3.5 layout) has no field in the file: it is known again as
// soon as the reader looks at the superblock.
bool WriteReiserFSInfo(TValueWriter& w, const TReiserFSInfo& v) {
  // The stored form is fixed at 36 bytes: 8 for the sector, five 4-byte values and four 2-byte
  // ones.
  if (!w.Going()) return false;
  w.Int(v.SuperBlockSector, 8);
  w.Int(v.TotalBlockCount, 4);
  w.Int(v.FreeBlockCount, 4);
  w.Int(v.RootBlock, 4);
  w.Int(v.JournalBlock, 4);
  w.Int(v.JournalSize, 4);
  w.Int(v.BlockSize, 2);
  w.Int(v.TreeHeight, 2);
  w.Int(v.BitmapNumber, 2);
  return w.Int(v.Version, 2);
}

bool ReadReiserFSInfo(TValueReader& r, TReiserFSInfo& v) {
  if (!r.Going()) return false;
  v.SuperBlockSector = r.Int(8);
  v.TotalBlockCount = static_cast<uint32_t>(r.Int(4));
  v.FreeBlockCount = static_cast<uint32_t>(r.Int(4));
  v.RootBlock = static_cast<uint32_t>(r.Int(4));
  v.JournalBlock = static_cast<uint32_t>(r.Int(4));
  v.JournalSize = static_cast<uint32_t>(r.Int(4));
  // From here on the fields are 16 bits wide, so the largest block size the record can hold is
  // 65535.
  v.BlockSize = static_cast<uint16_t>(r.Int(2));
  v.TreeHeight = static_cast<uint16_t>(r.Int(2));
  v.BitmapNumber = static_cast<uint16_t>(r.Int(2));
  v.Version = static_cast<uint16_t>(r.Int(2));
  return r.Ok();
}

// Path is not stored.
bool WriteUFSInfo(TValueWriter& w, const TUFSInfo& v) {
  if (!w.Going()) return false;
  w.Int(v.SuperBlockSector, 8);
  // Narrowed to one byte, which is what the Enum call in ReadUFSInfo must take back. The whole
  // record is 57 bytes: 8 + 1 + 20 + 8 + 20.
  w.Int(static_cast<uint8_t>(v.ByteOrder), 1);
  w.Int(v.BaseOffsetDelta, 4);
  w.Int(v.BaseOffsetCycle, 4);
  w.Int(v.OffsetSuperblock, 4);
  w.Int(v.OffsetGroupDescriptor, 4);
  w.Int(v.OffsetInodes, 4);
  w.Int(v.TotalBlocks, 8);
  w.Int(v.BlockSize, 4);
  w.Int(v.FragCount, 4);
  w.Int(v.TotalGroups, 4);
  w.Int(v.InodesPerGroup, 4);
  return w.Int(v.BlocksPerGroup, 4);
}

bool ReadUFSInfo(TValueReader& r, TUFSInfo& v) {
  if (!r.Going()) return false;
  v.SuperBlockSector = r.Int(8);
  // Says how the volume's own numbers are laid out; it has no effect on how this record is read.
  v.ByteOrder = static_cast<TByteOrder>(r.Enum(boLittleEndian));
  v.BaseOffsetDelta = static_cast<uint32_t>(r.Int(4));
  v.BaseOffsetCycle = static_cast<uint32_t>(r.Int(4));
  v.OffsetSuperblock = static_cast<uint32_t>(r.Int(4));
  v.OffsetGroupDescriptor = static_cast<uint32_t>(r.Int(4));
  v.OffsetInodes = static_cast<uint32_t>(r.Int(4));
  v.TotalBlocks = r.Int(8);
  v.BlockSize = static_cast<uint32_t>(r.Int(4));
  v.FragCount = static_cast<uint32_t>(r.Int(4));
  v.TotalGroups = static_cast<uint32_t>(r.Int(4));
  v.InodesPerGroup = static_cast<uint32_t>(r.Int(4));
  v.BlocksPerGroup = static_cast<uint32_t>(r.Int(4));
  return r.Ok();
}

}  // namespace analysis
