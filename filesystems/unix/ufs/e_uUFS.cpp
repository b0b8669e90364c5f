// The UFS reader's place in the reader table: recognition at the superblock
// places of both generations, the analysis, the data reads and the
// partition-search hooks.
#include "filesystems/unix/ufs/e_uUFS.h"

#include "engine/e_uSectorMagic.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"

void TUFS::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r;
  // Given a volume's first sector, the superblocks lie 8 KiB (UFS1) and
  // 64 KiB or 8 KiB (UFS2) in; the partition search hands over each sector
  // itself.
  r.Recognise = [this](TBytesView buf, int64_t at, int32_t bps, bool whole) {
    FTmpDriveInfo.BytesPerSector = bps > 0 ? bps : 512;
    if (IsPartitionUFS1(buf, whole ? at + kPrimaryUFS1 : at)) return fsUFS1;
    if (IsPartitionUFS2(buf, whole ? at + kPrimaryUFS2 : at)) return fsUFS2;
    return whole && IsPartitionUFS2(buf, at + kSmallUFS2) ? fsUFS2 : fsUnknown;
  };
  // The superblock's magic, UFS1 and UFS2, in either byte order.
  r.PartRec.HeaderMagics = {SectorMagic(1372, "\x54\x19\x01\x00"), SectorMagic(1372, "\x00\x01\x19\x54"),
                            SectorMagic(1372, "\x19\x01\x54\x19"), SectorMagic(1372, "\x19\x54\x01\x19")};
  // The group copy an earlier reading described the drive from.
  r.HeaderSector = [](const TDriveInfo& d, int32_t) { return std::max<int64_t>(d.UFSInfo.SuperBlockSector, 0); };
  r.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount* a) {
    if (!GetDriveInfo(d)) return false;
    if (a) a->Bytes = MulClamp(d->UFSInfo.TotalBlocks, d->UFSInfo.BlockSize);
    return true;
  };
  BlockSizeSlots(r, [](auto& d) -> auto& { return d.UFSInfo.BlockSize; });
  r.MountPath = [](const TDriveInfo& d) { return d.UFSInfo.Path; };
  ForwardFileSlots(r, this);
  ForwardAnalyseHooks(r, this);

  TPartRecReader& p = r.PartRec;
  ForwardPartRecScan(p, this);
  p.AnalyseForNewDrive = [this](TBytesView, int64_t, int32_t d, int64_t n) { PartRecAnalyseForNewDrive(d, n); };
  p.GetCandidate = [this](const TDriveInfo& parent, TDriveInfo& c, TBytesView buf, int64_t at, int64_t header,
                          bool& copy) {
    copy = false;
    const bool ufs2 = c.FileSystem == fsUFS2;
    const int64_t bps = c.BytesPerSector > 0 ? c.BytesPerSector : 512;
    auto parse = [&](int64_t sb) {
      return ParseSuperblock(&c, buf, sb, ufs2, boLittleEndian) || ParseSuperblock(&c, buf, sb, ufs2, boBigEndian);
    };
    // Buffer at the volume's start: the superblock is at one of its own
    // places.
    if (header < 0) {
      for (const int64_t place : {ufs2 ? kPrimaryUFS2 : kPrimaryUFS1, ufs2 ? kSmallUFS2 : kPrimaryUFS1})
        if (parse(at + place)) {
          c.UFSInfo.SuperBlockSector = place / bps;
          return true;
        }
      return false;
    }
    if (!parse(at)) return false;
    // The reading entry takes a record it does not change.
    GetFirstSectorFromSuperblock(const_cast<PDriveInfo>(&parent), &c, header - parent.FirstSector, copy);
    return true;
  };
  p.DriveAnalysed = [this](int32_t n) { PartRecDriveAnalysed(n); };
  ADrives.Readers.SetFamily(fsUFS1, r);
}
