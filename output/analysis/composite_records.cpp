/*
 * Turns a drive's RAID, Storage Spaces, LVM and virtual disk layouts into a plain run of fields
 * and back. Nothing in the run names a field, so each Write function and its Read partner must
 * keep the same fields, widths and order. The RAID pair also serves inside every Storage Spaces
 * and LVM segment, so a change there shifts those records too. Most single results are ignored,
 * because a failure stays in the writer's or reader's state, which the element callbacks hand
 * back.
 */
#include "output/analysis/composite_records.h"

namespace analysis {

// UnraidDiskNumber and the members' IsParentDrive are not stored: a loaded
// layout keeps their cleared values.
bool WriteRaidInfo(TValueWriter& w, const TRaidInfo& v) {
  if (!w.Going()) return false;
  // Enumerations are stored as one-byte numbers, so renumbering their values would change what
  // existing files mean.
  w.Int(v.Manufacturer, 1);
  w.Int(v.Status, 1);
  w.Int(v.RaidType, 1);
  w.Int(v.BlockOrder, 1);
  w.Int(v.BlockSize, 4);
  w.Int(v.DisksInGroup, 4);
  w.Bool(v.ParityGroupOffset);
  w.Int(v.RotateParity, 4);
  w.Int(v.RotateFirstParity, 4);
  w.Bool(v.ParityQAbsoluteDiskNumbers);
  w.Int(v.BytesPerSector, 4);
  w.Int(v.ByteOrder, 1);
  w.Text(v.Name, 2);
  w.Int(v.Size, 8);
  return WriteArray(w, v.Disks, [&](const TRaidDisk& d) {
    w.Int(d.DriveNumber, 4);
    w.Int(d.Offset, 8);
    return w.Int(d.Size, 8);
  });
}

bool ReadRaidInfo(TValueReader& r, TRaidInfo& v) {
  if (!r.Going()) return false;
  // Enum is given the last known value as its bound: a manufacturer added after rmZFS needs this
  // bound moved with it.
  v.Manufacturer = static_cast<TRaidManufacturer>(r.Enum(rmZFS));
  v.Status = static_cast<TRaidStatus>(r.Enum(rsBroken));
  v.RaidType = static_cast<TRaidType>(r.Enum(rtJbod));
  v.BlockOrder = static_cast<TRaidBlockOrder>(r.Enum(rboAreca));
  v.BlockSize = static_cast<int32_t>(r.Int(4));
  v.DisksInGroup = static_cast<int32_t>(r.Int(4));
  v.ParityGroupOffset = r.Bool();
  v.RotateParity = static_cast<int32_t>(r.Int(4));
  v.RotateFirstParity = static_cast<int32_t>(r.Int(4));
  v.ParityQAbsoluteDiskNumbers = r.Bool();
  v.BytesPerSector = static_cast<int32_t>(r.Int(4));
  v.ByteOrder = static_cast<TRaidByteOrder>(r.Enum(rbo4ByteReverse));
  v.Name = r.Text(2);
  v.Size = r.Int(8);
  // 20 is the stored size of one disk: 4 for the number, 8 for the offset and 8 for the size.
  return ReadArray(r, v.Disks, 20, [&](TRaidDisk& d) {
    d.DriveNumber = static_cast<int32_t>(r.Int(4));
    d.Offset = r.Int(8);
    d.Size = r.Int(8);
    return r.Ok();
  });
}

// A segment's layout is written and read without looking at its result;
// a failure still shows in the writer's or reader's state.
bool WriteWSSInfo(TValueWriter& w, const TWSSInfo& v) {
  if (!w.Going()) return false;
  return WriteArray(w, v.Segments, [&](const TWSSSegment& s) {
    w.Int(s.Offset, 8);
    w.Int(s.Size, 8);
    WriteRaidInfo(w, s.Raid);
    return w.Ok();
  });
}

bool ReadWSSInfo(TValueReader& r, TWSSInfo& v) {
  if (!r.Going()) return false;
  // The smallest segment is two 8-byte numbers and the smallest RAID layout. A field added to that
  // layout has to be counted in kMinRaidInfoBytes, which ReadLVMInfo uses as well.
  return ReadArray(r, v.Segments, 16 + kMinRaidInfoBytes, [&](TWSSSegment& s) {
    s.Offset = r.Int(8);
    s.Size = r.Int(8);
    ReadRaidInfo(r, s.Raid);
    return r.Ok();
  });
}

// Path, IsSimpleLVMOnRaid and IsVMOnLVM are not stored.
bool WriteLVMInfo(TValueWriter& w, const TLVMInfo& v) {
  if (!w.Going()) return false;
  w.Text(v.Name, 2);
  w.Text(v.ID, 2);
  return WriteArray(w, v.Segments, [&](const TLVMSegment& s) {
    w.Int(s.Offset, 8);
    w.Int(s.Size, 8);
    w.Int(s.Stripe.DriveNumber, 4);
    w.Int(s.Stripe.StartingSector, 8);
    // Unlike a Storage Spaces segment, a failed layout ends this one at once, before its thin
    // part.
    if (!WriteRaidInfo(w, s.Raid)) return false;
    w.Int(s.Thin.DriveNumber, 4);
    return WriteArray(w, s.Thin.Items, [&](const TLVMThinItem& t) {
      w.Int(t.OffsetSector, 8);
      w.Int(t.FirstSector, 8);
      return w.Int(t.SectorCount, 8);
    });
  });
}

bool ReadLVMInfo(TValueReader& r, TLVMInfo& v) {
  if (!r.Going()) return false;
  v.Name = r.Text(2);
  v.ID = r.Text(2);
  // The last two fours are the thin drive number and the count of thin items, which is present
  // even when there are none.
  return ReadArray(r, v.Segments, 8 + 8 + 4 + 8 + kMinRaidInfoBytes + 4 + 4, [&](TLVMSegment& s) {
    s.Offset = r.Int(8);
    s.Size = r.Int(8);
    s.Stripe.DriveNumber = static_cast<int32_t>(r.Int(4));
    s.Stripe.StartingSector = r.Int(8);
    if (!ReadRaidInfo(r, s.Raid)) return false;
    s.Thin.DriveNumber = static_cast<int32_t>(r.Int(4));
    return ReadArray(r, s.Thin.Items, 24, [&](TLVMThinItem& t) {
      t.OffsetSector = r.Int(8);
      t.FirstSector = r.Int(8);
      t.SectorCount = r.Int(8);
      return r.Ok();
    });
  });
}

// Only the three stored numbers of a grain travel; how a compressed grain is
// packed (Compressed, Codec, StoredBytes, StoredOffset) and the container's
// ContentFirstSector have no field in the file.
bool WriteVMInfo(TValueWriter& w, const TVMInfo& v) {
  if (!w.Going()) return false;
  // Snapshots, files and grains are nested depth first: a file's grains all come before the next
  // file's path.
  return WriteArray(w, v.Snapshots, [&](const TVMSnapshot& s) {
    w.Int(s.ParentSnapshot, 4);
    return WriteArray(w, s.Files, [&](const TVMFile& f) {
      w.Text(f.Path, 2);
      w.Int(f.FirstSector, 8);
      w.Int(f.SectorCount, 8);
      return WriteArray(w, f.Grains, [&](const TVMGrain& g) {
        // A grain stores FirstSector before OffsetSector, the reverse of a thin item. Both are 8
        // bytes wide, so a swap on one side would go unnoticed and exchange the two positions.
        w.Int(g.FirstSector, 8);
        w.Int(g.OffsetSector, 8);
        return w.Int(g.SectorCount, 8);
      });
    });
  });
}

bool ReadVMInfo(TValueReader& r, TVMInfo& v) {
  if (!r.Going()) return false;
  return ReadArray(r, v.Snapshots, 8, [&](TVMSnapshot& s) {
    s.ParentSnapshot = static_cast<int32_t>(r.Int(4));
    // A file with an empty path and no grains takes 22 bytes: the 2-byte text length, two 8-byte
    // numbers and the 4-byte grain count.
    return ReadArray(r, s.Files, 2 + 8 + 8 + 4, [&](TVMFile& f) {
      f.Path = r.Text(2);
      f.FirstSector = r.Int(8);
      f.SectorCount = r.Int(8);
      return ReadArray(r, f.Grains, 24, [&](TVMGrain& g) {
        g.FirstSector = r.Int(8);
        g.OffsetSector = r.Int(8);
        g.SectorCount = r.Int(8);
        return r.Ok();
      });
    });
  });
}

}  // namespace analysis
