// The recorder reader's place in the engine: its reader-table slot.
#include "filesystems/special/hikvision/e_uHikvisionFS.h"

#include "engine/e_uDrives.h"

THikvisionFS* HikvisionFS = nullptr;

void THikvisionFS::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r;
  // The master sector is the file system's second 512-byte sector; a
  // buffer that starts at the volume holds it 512 bytes in, a sector tested
  // on its own holds it at 512 mod the sector size.
  r.Recognise = [](TBytesView buf, int64_t at, int32_t bps, bool whole) {
    const int64_t within = whole ? MASTER_SECTOR_OFFSET : MASTER_SECTOR_OFFSET % (bps > 0 ? bps : 512);
    return IsPartition(buf, at + within) ? fsHikvisionFS : fsUnknown;
  };
  r.PartRec.HeaderMagics = MasterSectorMagics();
  r.RecogniseFar = [this](PDriveInfo d) { return RecogniseCopy(d) ? fsHikvisionFS : fsUnknown; };
  r.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount* a) { return GetDriveInfo(d, a); };
  r.RecordNotes = [](const TDriveInfo& d) { return RecordNotes(d); };
  ForwardFileSlots(r, this);
  ForwardAnalyseHooks(r, this);
  TPartRecReader& p = r.PartRec;
  ForwardPartRecScan(p, this);
  p.GetCandidate = [this](const TDriveInfo& parent, TDriveInfo& c, TBytesView buf, int64_t at, int64_t header,
                          bool& copy) { return GetCandidate(parent, c, buf, at, header, copy); };
  ADrives.Readers.SetFamily(fsHikvisionFS, r);
}
