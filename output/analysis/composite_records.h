#pragma once
// The composite-drive records of a drive entry: RAID layout, Storage Spaces,
// LVM and virtual disk, each record's stored fields in file order, once (see
// engine/e_uRecordFields.h).
#include "containers/container_types.h"
#include "engine/e_uRecordFields.h"
#include "raid/raid_types.h"

namespace analysis {

template <class V, RecordOf<TRaidDisk> R>
bool Fields(V& f, R& x) {
  f.Int(x.DriveNumber, 4);
  f.Int(x.Offset, 8);
  f.Int(x.Size, 8);
  return f.Ok();
}

// UnraidDiskNumber and the members' IsParentDrive are not stored: a loaded
// layout keeps their cleared values.
template <class V, RecordOf<TRaidInfo> R>
bool Fields(V& f, R& x) {
  f.Enum(x.Manufacturer, rmZFS);
  f.Enum(x.Status, rsBroken);
  f.Enum(x.RaidType, rtJbod);
  f.Enum(x.BlockOrder, rboAreca);
  f.Int(x.BlockSize, 4);
  f.Int(x.DisksInGroup, 4);
  f.Bool(x.ParityGroupOffset);
  f.Int(x.RotateParity, 4);
  f.Int(x.RotateFirstParity, 4);
  f.Bool(x.ParityQAbsoluteDiskNumbers);
  f.Int(x.BytesPerSector, 4);
  f.Enum(x.ByteOrder, rbo4ByteReverse);
  f.Text(x.Name, 2);
  f.Int(x.Size, 8);
  return f.Records(x.Disks);
}

// A segment's layout is written and read without looking at its result;
// a failure still shows in the writer's or reader's state.
template <class V, RecordOf<TWSSSegment> R>
bool Fields(V& f, R& x) {
  f.Int(x.Offset, 8);
  f.Int(x.Size, 8);
  Fields(f, x.Raid);
  return f.Ok();
}

template <class V, RecordOf<TWSSInfo> R>
bool Fields(V& f, R& x) {
  return f.Records(x.Segments);
}

template <class V, RecordOf<TLVMThinItem> R>
bool Fields(V& f, R& x) {
  f.Int(x.OffsetSector, 8);
  f.Int(x.FirstSector, 8);
  f.Int(x.SectorCount, 8);
  return f.Ok();
}

template <class V, RecordOf<TLVMSegment> R>
bool Fields(V& f, R& x) {
  f.Int(x.Offset, 8);
  f.Int(x.Size, 8);
  f.Int(x.Stripe.DriveNumber, 4);
  f.Int(x.Stripe.StartingSector, 8);
  if (!Fields(f, x.Raid)) return false;
  f.Int(x.Thin.DriveNumber, 4);
  return f.Records(x.Thin.Items);
}

// Path, IsSimpleLVMOnRaid and IsVMOnLVM are not stored.
template <class V, RecordOf<TLVMInfo> R>
bool Fields(V& f, R& x) {
  f.Text(x.Name, 2);
  f.Text(x.ID, 2);
  return f.Records(x.Segments);
}

// Only the three stored numbers of a grain travel; how a compressed grain is
// packed (Compressed, Codec, StoredBytes, StoredOffset) and the container's
// ContentFirstSector have no field in the file.
template <class V, RecordOf<TVMGrain> R>
bool Fields(V& f, R& x) {
  f.Int(x.FirstSector, 8);
  f.Int(x.OffsetSector, 8);
  f.Int(x.SectorCount, 8);
  return f.Ok();
}

template <class V, RecordOf<TVMFile> R>
bool Fields(V& f, R& x) {
  f.Text(x.Path, 2);
  f.Int(x.FirstSector, 8);
  f.Int(x.SectorCount, 8);
  return f.Records(x.Grains);
}

template <class V, RecordOf<TVMSnapshot> R>
bool Fields(V& f, R& x) {
  f.Int(x.ParentSnapshot, 4);
  return f.Records(x.Files);
}

template <class V, RecordOf<TVMInfo> R>
bool Fields(V& f, R& x) {
  return f.Records(x.Snapshots);
}

}  // namespace analysis
