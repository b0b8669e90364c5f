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
  r.RecogniseFar = [this](PDriveInfo d) { return RecogniseCopy(d) ? fsHikvisionFS : fsUnknown; };
  r.GetDriveInfo = [this](PDriveInfo d, bool) { return GetDriveInfo(d); };
  r.AnalyseSystem = [this](int32_t n) { AnalyseSystem(n); };
  r.GetFileData = [this](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size, int32_t) {
    GetFileData(d, out, f, start, size, 0);
  };
  r.GetSizeOnDisk = [this](const TFile& f) { return GetSizeOnDisk(f); };
  r.GetFiles = [this](PDriveInfo d, TFileArray& out, bool rootOnly, const TOnFilesGotten& done) {
    GetFiles(d, out, rootOnly, done);
  };
  r.DoBeforeAnalyse = [this](PDriveInfo d) { DoBeforeAnalyse(d); };
  r.DoAfterAnalyse = [this](PDriveInfo d) { DoAfterAnalyse(d); };
  TPartRecReader& p = r.PartRec;
  p.DoBeforeAnalyse = [this](int32_t) { PartRecDoBeforeAnalyse(); };
  p.AnalyseSectors = [this](TBytesView buf, int32_t d, int64_t first) { PartRecAnalyseSectors(buf, d, first); };
  p.GetCandidate = [this](const TDriveInfo& parent, TDriveInfo& c, TBytesView buf, int64_t at, int64_t header,
                          bool& copy) { return GetCandidate(parent, c, buf, at, header, copy); };
  p.DoAfterAnalyse = [this](int32_t d) { PartRecDoAfterAnalyse(d); };
  ADrives.Readers.SetFamily(fsHikvisionFS, r);
}
