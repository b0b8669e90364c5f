/*
 * Stores and loads the information records of the FAT, exFAT, NTFS and ReFS readers, one field
 * after another, through a TValueWriter or a TValueReader. Every writer has a reading twin that
 * takes the same fields in the same order and widths. No call passes a field's name, so a change
 * to one side alone shifts all that follows. Each function gives up at once if the stream has
 * already stopped or an array fails, and otherwise returns the result of its last step.
 */
#include "filesystems/windows/windows_records.h"

namespace analysis {

bool WriteFATInfo(TValueWriter& w, const TFATInfo& v) {
  if (!w.Going()) return false;
  w.Int(v.SectorsPerCluster, 4);
  w.Int(v.FATCount, 4);
  w.Int(v.FATFirstSector, 4);
  w.Int(v.FATSize, 4);
  w.Int(v.RootDirFirstSector, 4);
  w.Int(v.RootDirFirstCluster, 4);
  w.Int(v.RootDirMaxFiles, 4);
  w.Int(v.DataFirstSector, 4);
  // The table sits in the middle of the record, so a failure here leaves the two Last fields and
  // WaitingSectors unwritten.
  if (!WriteIntArray(w, v.FATTable, 4)) return false;
  w.Int(v.LastSector, 4);
  w.Int(v.LastCluster, 4);
  return WriteIntArray(w, v.WaitingSectors, 8);
}

// Fills v in place: after false it can hold some new fields and some old ones, so a caller can
// rely on it only after true.
bool ReadFATInfo(TValueReader& r, TFATInfo& v) {
  if (!r.Going()) return false;
  v.SectorsPerCluster = static_cast<int32_t>(r.Int(4));
  v.FATCount = static_cast<int32_t>(r.Int(4));
  // The cast keeps the low 32 bits, so a stored 0xFFFFFFF0 ends as 4294967280 even if Int hands it
  // over as -16.
  v.FATFirstSector = static_cast<uint32_t>(r.Int(4));
  v.FATSize = static_cast<uint32_t>(r.Int(4));
  v.RootDirFirstSector = static_cast<uint32_t>(r.Int(4));
  v.RootDirFirstCluster = static_cast<uint32_t>(r.Int(4));
  v.RootDirMaxFiles = static_cast<uint32_t>(r.Int(4));
  v.DataFirstSector = static_cast<uint32_t>(r.Int(4));
  if (!ReadIntArray(r, v.FATTable, 4)) return false;
  // LastSector is a 4-byte field of the file: a sector past 2^31 of a lost
  // volume's directory cannot travel whole.
  v.LastSector = r.Int(4);
  v.LastCluster = static_cast<uint32_t>(r.Int(4));
  return ReadIntArray(r, v.WaitingSectors, 8);
}

// The order is not that of the FAT record: the root directory's cluster comes before its sector
// here, and no table is stored. Neither reader can take the other's data.
bool WriteExFATInfo(TValueWriter& w, const TexFATInfo& v) {
  if (!w.Going()) return false;
  w.Int(v.SectorsPerCluster, 4);
  w.Int(v.FATCount, 4);
  w.Int(v.FATFirstSector, 4);
  w.Int(v.FATSize, 4);
  w.Int(v.DataFirstSector, 4);
  w.Int(v.ClusterCount, 4);
  w.Int(v.RootDirFirstCluster, 4);
  w.Int(v.RootDirFirstSector, 4);
  w.Int(v.LastSector, 4);
  w.Int(v.LastCluster, 4);
  return WriteIntArray(w, v.WaitingSectors, 8);
}

bool ReadExFATInfo(TValueReader& r, TexFATInfo& v) {
  if (!r.Going()) return false;
  v.SectorsPerCluster = static_cast<int32_t>(r.Int(4));
  v.FATCount = static_cast<int32_t>(r.Int(4));
  v.FATFirstSector = static_cast<uint32_t>(r.Int(4));
  v.FATSize = static_cast<uint32_t>(r.Int(4));
  v.DataFirstSector = static_cast<uint32_t>(r.Int(4));
  v.ClusterCount = static_cast<uint32_t>(r.Int(4));
  v.RootDirFirstCluster = static_cast<uint32_t>(r.Int(4));
  v.RootDirFirstSector = static_cast<uint32_t>(r.Int(4));
  v.LastSector = r.Int(4);
  v.LastCluster = static_cast<uint32_t>(r.Int(4));
  return ReadIntArray(r, v.WaitingSectors, 8);
}

// UnknownFirstClusterFiles, LogInfo and LogMFTs are not stored.
bool WriteNTFSInfo(TValueWriter& w, const TNTFSInfo& v) {
  if (!w.Going()) return false;
  w.Int(v.SectorsPerCluster, 4);
  w.Int(v.MFTRecordSize, 4);
  w.Int(v.MFTFirstSector, 8);
  // One element takes 8 + 4 = 12 bytes, the size that ReadNTFSInfo gives to ReadArray. A field
  // added here changes that number too.
  if (!WriteArray(w, v.MFTStructure, [&](const TMFTRecord& m) {
        w.Int(m.Sector, 8);
        return w.Int(m.Offset, 4);
      }))
    return false;
  if (!WriteArray(w, v.PartRecMFTStructure, [&](const TPartRecMFT& m) {
        w.Int(m.MFTNumber, 8);
        return w.Int(m.SectorNumber, 8);
      }))
    return false;
  if (!WriteIntArray(w, v.MFTUsage, 1)) return false;
  w.Bool(v.IsMFTStructureFilled);
  w.Bool(v.IsClustersUsageFilled);
  w.Bool(v.SystemDataFolderAdded);
  w.Bool(v.CanBeTruncated);
  return w.Int(v.LastMFTNumber, 8);
}

bool ReadNTFSInfo(TValueReader& r, TNTFSInfo& v) {
  if (!r.Going()) return false;
  v.SectorsPerCluster = static_cast<int32_t>(r.Int(4));
  v.MFTRecordSize = static_cast<int32_t>(r.Int(4));
  v.MFTFirstSector = r.Int(8);
  // 12 is the stored size of an element, not sizeof(TMFTRecord), which alignment may make larger.
  if (!ReadArray(r, v.MFTStructure, 12, [&](TMFTRecord& m) {
        m.Sector = r.Int(8);
        m.Offset = static_cast<int32_t>(r.Int(4));
        return r.Ok();
      }))
    return false;
  // 16 is the two 8-byte numbers of one element.
  if (!ReadArray(r, v.PartRecMFTStructure, 16, [&](TPartRecMFT& m) {
        m.MFTNumber = r.Int(8);
        m.SectorNumber = r.Int(8);
        return r.Ok();
      }))
    return false;
  if (!ReadIntArray(r, v.MFTUsage, 1)) return false;
  v.IsMFTStructureFilled = r.Bool();
  v.IsClustersUsageFilled = r.Bool();
  v.SystemDataFolderAdded = r.Bool();
  v.CanBeTruncated = r.Bool();
  v.LastMFTNumber = r.Int(8);
  // The flags and LastMFTNumber are read without a check of their own; this result answers for
  // them.
  return r.Ok();
}

namespace {
// Serves both the current and the deleted table, so the two share one element layout: a flag and
// two 8-byte numbers.
bool WriteObjectIDs(TValueWriter& w, const std::vector<TReFSObjectIDValue>& a) {
  return WriteArray(w, a, [&](const TReFSObjectIDValue& o) {
    w.Bool(o.Deleted);
    w.Int(o.ID, 8);
    return w.Int(o.Block, 8);
  });
}
bool ReadObjectIDs(TValueReader& r, std::vector<TReFSObjectIDValue>& a) {
  // 17 is 1 for the flag plus 8 and 8 for ID and Block.
  return ReadArray(r, a, 17, [&](TReFSObjectIDValue& o) {
    o.Deleted = r.Bool();
    o.ID = r.Int(8);
    o.Block = r.Int(8);
    return r.Ok();
  });
}
}  // namespace

bool WriteReFSInfo(TValueWriter& w, const TReFSInfo& v) {
  if (!w.Going()) return false;
  w.Bool(v.IsVolumeHeaderCopy);
  w.Int(v.SectorsPerCluster, 4);
  w.Int(v.FSMajorVersion, 1);
  w.Int(v.FSMinorVersion, 1);
  // No count is written for Pointers. The reader loops over its own Pointers, so both sides must
  // hold the same number of them.
  for (int64_t p : v.Checkpoint.Pointers) w.Int(p, 8);
  w.Int(v.ContainerTable.BandSize, 8);
  if (!WriteArray(w, v.ContainerTable.Values, [&](const TReFSContainerValue& c) {
        w.Int(c.BandID, 8);
        return w.Int(c.Offset, 8);
      }))
    return false;
  // The second table is written only if the first one succeeded, and nothing marks which is which
  // but their order.
  return WriteObjectIDs(w, v.ObjectIDTable) && WriteObjectIDs(w, v.ObjectIDTableDeleted);
}

bool ReadReFSInfo(TValueReader& r, TReFSInfo& v) {
  if (!r.Going()) return false;
  v.IsVolumeHeaderCopy = r.Bool();
  v.SectorsPerCluster = static_cast<int32_t>(r.Int(4));
  v.FSMajorVersion = static_cast<uint8_t>(r.Int(1));
  v.FSMinorVersion = static_cast<uint8_t>(r.Int(1));
  // The loop variable is a reference so that the values land in the record itself.
  for (int64_t& p : v.Checkpoint.Pointers) p = r.Int(8);
  v.ContainerTable.BandSize = r.Int(8);
  if (!ReadArray(r, v.ContainerTable.Values, 16, [&](TReFSContainerValue& c) {
        c.BandID = r.Int(8);
        c.Offset = r.Int(8);
        return r.Ok();
      }))
    return false;
  return ReadObjectIDs(r, v.ObjectIDTable) && ReadObjectIDs(r, v.ObjectIDTableDeleted);
}

}  // namespace analysis
