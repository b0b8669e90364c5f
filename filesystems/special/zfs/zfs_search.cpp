// The ZFS side of the partition search of a full analysis. Two kinds of
// loose evidence are gathered as the drive is read: the name-value lists of
// vdev labels (pools) and object sets (datasets whose pool is unknown). A
// dataset is matched with a pool by trying the four places the label may
// hold on its vdev until the dataset's own block pointer reads back; the
// match becomes a ZFS sub-drive, analysed at once. Object sets already
// walked are remembered so that none is listed twice.
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartRec.h"
#include "engine/e_uSectorMagic.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/special/zfs/zfs_partrec.h"
#include "filesystems/special/zfs/zfs_reader.h"

namespace zfs {

namespace {

const std::vector<TSectorMagic> kObjSetMagics = {SectorByte(0, otDnode), SectorByte(1, otDnode), SectorByte(5, otDnode)};

// Bounds against a disk of hostile copies: every pool is tried with every
// waiting dataset (four label places, up to three copies each), so both
// lists stay small enough for that to end, and the object sets remembered
// as met stay within memory.
constexpr size_t kMaxPools = 64;
constexpr size_t kMaxWaiting = 1024;
constexpr size_t kMaxSeen = size_t{1} << 20;

struct TSearchPool {
  bool Analysed = false;
  int32_t DriveNumber = -1;
  int64_t Sector = 0;  // absolute: where the label's list lies
  TZFSPool Data;
};

struct TSearchDataSet {
  bool Analysed = false;
  int32_t DriveNumber = -1;
  int64_t Sector = 0;  // absolute: where the object set lies
  TDataSet DataSet;
};

struct TAddedDrive {
  int32_t Number = -1;
  TAddedFile AddedFile;
};

class TSearch {
 public:
  explicit TSearch(TZFS& z) : z_(z) {}

  void Before(int32_t D) {
    Clear();
    if (PDriveInfo d = Drives ? Drives->Get(D) : nullptr) d->ZFSInfo.DataSets.clear();
  }
  void Clear() {
    lastEmpty_ = true;
    added_.clear();
    seen_.Clear();
    seenCount_ = 0;
    walked_.Clear();
    pools_.clear();
    dataSets_.clear();
  }

  void Sectors(TBytesView buf, int32_t D, int64_t first) {
    try {
      const TDriveInfo* d = Drives ? Drives->Get(D) : nullptr;
      if (!d) return;
      const int64_t B = Drives->GetBytesPerSector(d);
      if (B <= 0) return;
      const int64_t size = static_cast<int64_t>(buf.Size);
      for (int64_t i = 0; i * B < size; ++i) {
        const int64_t a = i * B;
        // A label opens with 01 01; anything else is looked at only after
        // an empty sector.
        if (lastEmpty_ || (buf.U8(a) == 1 && buf.U8(a + 1) == 1)) {
          try {
            Examine(buf, a, D, first + i);
          } catch (const std::exception&) {
            // A sector taken for a label or an object set that cannot be
            // taken in is none; the next one is looked at all the same.
          }
        }
        lastEmpty_ = BytesEmpty(buf, a + B - 16);
        if (!AnalyseRunning) return;
      }
      ApplicationProcessMessages(false);
    } catch (const std::exception&) {
    }
  }

  void ForNewDrive(int32_t D, int64_t N) {
    try {
      if (!Drives) return;
      const int32_t n =
          Drives->PartRecTakeFoundDrive(D, N, [](const TDriveInfo& f) { return f.FileSystem == fsZFS; });
      if (n >= 0) AnalyseAddedDrive(n);
    } catch (const std::exception& e) {
      NoteSearchStopped(Drives, D, "ZFS", e);
    }
  }

 private:
  void Examine(TBytesView buf, int64_t a, int32_t D, int64_t sector) {
    const TBytesView rest = buf.Sub(a, static_cast<int64_t>(buf.Size) - a);
    if (rest.Size < 2) return;
    if (rest.U8(0) == 1 && rest.U8(1) == 1) {
      TZFSPool pool;
      if (ReadLabel(rest, D, sector, pool)) {
        TakePool(pool, D, sector);
        return;
      }
    }
    // An object set starts right after an empty sector, with its dnode type
    // where a plain, LZ4 or LZJB block keeps it; the block reader is made
    // only for a sector that can be one.
    if (!lastEmpty_ || !AnySectorMagic(kObjSetMagics, rest, 0, 0)) return;
    TDnode dn;
    if (!SectorObjSet(MakeBlockIO(z_, nullptr), rest, lastEmpty_, dn)) return;
    TSearchDataSet c;
    c.DriveNumber = D;
    c.Sector = sector;
    c.DataSet.Deleted = true;
    c.DataSet.ObjSet.DnodePhys = std::move(dn);
    // Met before, or already walked as a dataset of a found pool.
    if (walked_.Has(c.DataSet) || seenCount_ >= kMaxSeen || seen_.Register(c.DataSet)) return;
    ++seenCount_;
    for (size_t i = 0; i < added_.size(); ++i) {
      const TDriveInfo* s = Drives->Get(added_[i].Number);
      if (!s || sector < s->FirstSector || sector > s->FirstSector + s->SectorsCount) continue;
      AnalyseCandidate(added_[i], c);
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) break;
    }
    if (!c.Analysed) {
      const int32_t n = Place(c, pools_);
      if (TAddedDrive* t = Added(n)) AnalyseCandidate(*t, c);
    }
    // Only a dataset still waiting for its pool is needed again.
    if (!c.Analysed && dataSets_.size() < kMaxWaiting) dataSets_.push_back(std::move(c));
  }

  // The list lies at the sector's start; one that runs past the chunk is
  // read whole from the drive.
  bool ReadLabel(TBytesView rest, int32_t D, int64_t sector, TZFSPool& pool) {
    if (TZFS::ReadVdevLabel(rest, 0, pool)) return true;
    if (static_cast<int64_t>(rest.Size) >= TZFS::kNVListSize || !General) return false;
    // Only what starts like a list header (XDR, host order flag, version 0)
    // is worth reading again.
    if (!rest.Contains(0, 8) || rest.U8(2) != 0 || rest.U8(3) != 0 || rest.LE32(4) != 0) return false;
    PDriveInfo d = Drives->Get(D);
    const int64_t B = d ? Drives->GetBytesPerSector(d) : 0;
    if (B <= 0) return false;
    std::vector<uint8_t> whole;
    if (!SetByteArrayLength(whole, (TZFS::kNVListSize + B - 1) / B * B)) return false;
    std::fill(whole.begin(), whole.end(), 0);
    if (General->ReadSectors(d, sector, static_cast<int64_t>(whole.size()) / B, whole.data(), true) <= 0)
      return false;
    pool = TZFSPool{};
    return TZFS::ReadVdevLabel(TBytesView(whole), 0, pool);
  }

  void TakePool(const TZFSPool& pool, int32_t D, int64_t sector) {
    for (const TAddedDrive& a : added_) {
      const TDriveInfo* s = Drives->Get(a.Number);
      if (s && s->ZFSInfo.Pool.PoolGuid == pool.PoolGuid) return;
    }
    if (pools_.size() >= kMaxPools) return;
    std::vector<TSearchPool> one(1);
    one[0].DriveNumber = D;
    one[0].Sector = sector;
    one[0].Data = pool;
    for (TSearchDataSet& c : dataSets_) {
      if (c.Analysed) continue;
      // Once the pool has its sub-drive, the rest of its datasets go there
      // rather than onto a second drive of the same pool.
      TAddedDrive* t = nullptr;
      if (one[0].Analysed) {
        t = Added(added_.empty() ? -1 : added_.back().Number);
        if (t && !Fits(t->Number, c)) t = nullptr;
      } else {
        t = Added(Place(c, one));
      }
      if (t) AnalyseCandidate(*t, c);
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) break;
    }
    pools_.push_back(std::move(one[0]));
    std::erase_if(dataSets_, [](const TSearchDataSet& c) { return c.Analysed; });
  }

  TAddedDrive* Added(int32_t n) {
    if (n < 0) return nullptr;
    for (TAddedDrive& a : added_)
      if (a.Number == n) return &a;
    return nullptr;
  }

  // Whether the dataset's meta-dnode pointer reads back through drive n.
  bool Fits(int32_t n, const TSearchDataSet& c) {
    PDriveInfo d = Drives->Get(n);
    return d && PointerReadsBack(d, c);
  }

  // The block the first meta-dnode pointer names starts with a pointer one
  // level down, born in the same transaction: that only holds when the
  // drive starts where the pool's vdev does.
  bool PointerReadsBack(PDriveInfo d, const TSearchDataSet& c) {
    const TDnode& dn = c.DataSet.ObjSet.DnodePhys;
    if (dn.BlkPtrs.empty()) return false;
    const TZFSBlkPtr& bp = dn.BlkPtrs.front();
    if (bp.Level == 0 || bp.Birth == 0) return false;
    std::vector<uint8_t> out;
    for (int k = 0; k < TZFS::GetCopyCount(bp); ++k) {
      out.clear();
      z_.ReadBlock(d, bp, out, 0, k);
      if (static_cast<int64_t>(out.size()) < TZFS::kBlkPtrSize) continue;
      TZFSBlkPtr first;
      TZFS::ParseBlkPtr(TBytesView(out), 0, first, dn.BonusByteOrder);
      if (first.Birth != 0 && first.Birth == bp.Birth && first.Level + 1 == bp.Level) return true;
    }
    return false;
  }

  // Tries the pools in order; the drive made for the first one whose label
  // places the dataset, or -1.
  int32_t Place(const TSearchDataSet& c, std::vector<TSearchPool>& pools) {
    if (pools.empty() || !Drives) return -1;
    const int32_t M = Drives->PartRecInfo.MainDrive;
    const TDriveInfo* m = Drives->Get(M);
    if (!m) return -1;
    TDriveInfo D;
    Drives->CopyInfo(*m, D);
    D.FileSystem = fsZFS;
    D.DriveTypes.Exclude(dtPhysical);
    D.DriveTypes.Include(dtVolume);
    const int64_t B = Drives->GetBytesPerSector(&D);
    if (B <= 0) return -1;
    for (TSearchPool& P : pools) {
      // A pool that already has its sub-drive gets no second one.
      if (P.Analysed) continue;
      const bool mainPool = m->FileSystem == fsZFS && m->ZFSInfo.Pool.PoolGuid != 0 &&
                            m->ZFSInfo.Pool.PoolGuid == P.Data.PoolGuid;
      D.ZFSInfo.Pool = mainPool ? m->ZFSInfo.Pool : P.Data;
      D.SectorsCount = TZFS::GetPoolSize(&D) / B;
      const int64_t S = P.Sector;
      // Where the list lies in each label, counted back to the vdev's start.
      const int64_t firsts[4] = {S - TZFS::kNVListOffset / B,
                                 S - (TZFS::kLabelSize + TZFS::kNVListOffset) / B,
                                 S - D.SectorsCount + (2 * TZFS::kLabelSize - TZFS::kNVListOffset) / B,
                                 S - D.SectorsCount + (TZFS::kLabelSize - TZFS::kNVListOffset) / B};
      for (int64_t f : firsts) {
        if (f < m->FirstSector) continue;
        D.FirstSector = f;
        if (!PointerReadsBack(&D, c)) continue;
        P.Analysed = true;
        const int32_t n = Drives->PartRecAddSubdrive(M, fsZFS);
        PDriveInfo s = Drives->Get(n);
        if (!s) return -1;
        s->VolumeName = D.ZFSInfo.Pool.Name;
        s->FirstSector = D.FirstSector;
        s->DefaultFirstSector = D.FirstSector;
        s->ZFSInfo.Pool = D.ZFSInfo.Pool;
        s->SectorsCount = D.SectorsCount > 0 ? D.SectorsCount : s->SectorsCount - s->FirstSector;
        s->DefaultSectorsCount = s->SectorsCount;
        AnalyseAddedDrive(n);
        return n;
      }
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) return -1;
    }
    return -1;
  }

  TListingSink Sink(int32_t n, PDriveInfo d) {
    TListingSink s = AnalysisSink(n, d);
    s.Analysed = [this](const TDataSet& ds) { walked_.Register(ds); };
    return s;
  }

  void AnalyseAddedDrive(int32_t n) {
    PDriveInfo d = Drives->Get(n);
    const TDriveInfo* m = Drives->Get(Drives->PartRecInfo.MainDrive);
    if (!d) return;
    if (m && m != d && m->FileSystem == fsZFS && m->ZFSInfo.Pool.PoolGuid != 0 &&
        m->ZFSInfo.Pool.PoolGuid == d->ZFSInfo.Pool.PoolGuid) {
      d->VolumeName = m->ZFSInfo.Pool.Name;
      d->ZFSInfo.Pool = m->ZFSInfo.Pool;
    }
    d->ZFSInfo.DataSets.clear();
    added_.push_back(TAddedDrive{n, {}});
    TAddedDrive& a = added_.back();
    if (Drives->Readers[fsZFS].DoBeforeAnalyse) Drives->Readers[fsZFS].DoBeforeAnalyse(d);
    d->aFreeSize = z_.GetFreeSize(d);
    AnalyseDataSets(MakeBlockIO(z_, d), RootsNewestFirst(z_, d), d->ZFSInfo, Sink(n, d), false, &a.AddedFile);
  }

  void AnalyseCandidate(TAddedDrive& a, TSearchDataSet& c) {
    c.Analysed = true;
    // The drive's own walk may have listed this object set already.
    if (walked_.Has(c.DataSet)) return;
    PDriveInfo d = Drives->Get(a.Number);
    if (!d) return;
    RunSearchStep(Drives, c.DriveNumber, "ZFS",
                  [&] { AnalyseDataSet(MakeBlockIO(z_, d), d->ZFSInfo, Sink(a.Number, d), c.DataSet, a.AddedFile); });
  }

  TZFS& z_;
  bool lastEmpty_ = true;
  // A deque: a drive's file tree is handed out by address while more
  // drives are added.
  std::deque<TAddedDrive> added_;
  TAddedDataSets seen_;    // object sets met in loose sectors
  TAddedDataSets walked_;  // object sets listed by an analysis
  size_t seenCount_ = 0;
  std::vector<TSearchPool> pools_;
  std::vector<TSearchDataSet> dataSets_;
};

}  // namespace

namespace {

// Where the vdev of a candidate starts, its label's list met at sector
// AHeader (absolute): at the place of label 0 unless the place of another
// label (1, or 2 and 3 at the end when the front ones are wiped) is the one
// where the newest uberblock of that label's ring reads back with its
// checksum.
int64_t PlaceByUberblock(TZFS& z, const TDriveInfo& AParent, const TDriveInfo& ACandidate, int64_t AHeader) {
  const int64_t B = ACandidate.BytesPerSector > 0 ? ACandidate.BytesPerSector : 512;
  const int64_t first = AHeader - TZFS::kNVListOffset / B;
  if (!General || TZFS::kUberblockRingSize % B != 0) return first;
  TDriveInfo probe = AParent;
  probe.BytesPerSector = B;
  std::vector<uint8_t> ring(static_cast<size_t>(TZFS::kUberblockRingSize), 0);
  if (General->ReadSectors(&probe, AHeader + (TZFS::kUberblockRingOffset - TZFS::kNVListOffset) / B,
                           TZFS::kUberblockRingSize / B, ring.data(), true) <= 0)
    return first;
  TZFS::TRootBps roots;
  TZFS::CollectUberblocks(TBytesView(ring), roots);
  if (roots.empty()) return first;
  const TZFSBlkPtr& bp = roots.back().BlkPtr;
  probe.ZFSInfo.Pool = ACandidate.ZFSInfo.Pool;
  probe.SectorsCount = ACandidate.SectorsCount;
  const int64_t end = AParent.FirstSector + AParent.SectorsCount;
  std::vector<uint8_t> out;
  for (int64_t off : TZFS::GetVdevLabelOffsets(ACandidate.SectorsCount * B)) {
    const int64_t start = AHeader - (off + TZFS::kNVListOffset) / B;
    if (off < 0 || start < AParent.FirstSector || start > end - ACandidate.SectorsCount) continue;
    probe.FirstSector = start;
    for (int k = 0; k < TZFS::GetCopyCount(bp); ++k) {
      z.ReadBlock(&probe, bp, out, 0, k);
      if (!out.empty() && !z.LastReadIncomplete && !z.LastChecksumBad) return start;
    }
  }
  return first;
}

}  // namespace

void FillPartRecSlot(TZFS& z, TPartRecReader& p) {
  auto s = std::make_shared<TSearch>(z);
  p.DoBeforeAnalyse = [s](int32_t d) { s->Before(d); };
  p.AnalyseSectors = [s](TBytesView buf, int32_t d, int64_t first) { s->Sectors(buf, d, first); };
  p.AnalyseForNewDrive = [s](TBytesView, int64_t, int32_t d, int64_t n) { s->ForNewDrive(d, n); };
  p.DoAfterAnalyse = [s](int32_t) { s->Clear(); };
  // A pool drive reads its blocks from the members vdev by vdev; its own
  // sectors are one member's only for a pool of one mirror.
  p.NotSearchable = [](const TDriveInfo& d) -> std::string {
    if (!TDrives::IsRaidZ(&d)) return {};
    const TZFSVdevs& v = d.ZFSInfo.Pool.Vdevs;
    if (v.size() == 1 && v.front().aType == zvMirror) return {};
    return "ZFS places its blocks vdev by vdev over the pool's members, so the pool has no sectors of its own; "
           "objects no uberblock reaches are not looked for";
  };
  // A label met by the partition finder: a pool of one disk starts 16 KiB
  // before label 0's list, or where its uberblocks place the label met
  // (its front labels wiped, the first met is label 2). A member of a
  // mirror or RAID-Z set is no volume of its own.
  p.GetCandidate = [&z](const TDriveInfo& parent, TDriveInfo& c, TBytesView buf, int64_t at, int64_t header,
                       bool& copy) {
    copy = false;
    const int64_t B = c.BytesPerSector > 0 ? c.BytesPerSector : 512;
    if (TZFS::kNVListOffset % B != 0) return false;
    TZFSPool pool;
    if (!TZFS::ReadVdevLabel(buf, header < 0 ? at + TZFS::kNVListOffset : at, pool)) return false;
    if (pool.Vdevs.empty() || TZFS::IsMultiDisk(pool)) return false;
    const uint64_t size = pool.Vdevs.front().Size;
    if (size == 0 || size > static_cast<uint64_t>(INT64_MAX / 2)) return false;
    if (header >= 0) {
      if (header < TZFS::kNVListOffset / B) return false;
      c.FirstSector = header - TZFS::kNVListOffset / B;
    }
    c.SectorsCount = (static_cast<int64_t>(size) + TZFS::kLabelsOverhead) / B;
    c.ZFSInfo.Pool = std::move(pool);
    c.VolumeName = c.ZFSInfo.Pool.Name;
    if (header >= 0) c.FirstSector = PlaceByUberblock(z, parent, c, header);
    return true;
  };
  // Labels 1 to 3 of a pool already standing name it again: label 1 one
  // label further on, labels 2 and 3 in the last two labels' room of its end
  // (the vdev may run past the size its label gives).
  p.IsCopyNear = [](const TDriveInfo& e, int64_t S) {
    if (e.FileSystem != fsZFS) return false;
    const int64_t B = e.BytesPerSector > 0 ? e.BytesPerSector : 512;
    const int64_t L = TZFS::kLabelSize / B, rel = S - e.FirstSector;
    return rel == L || (rel >= e.SectorsCount - 2 * L && rel <= e.SectorsCount + 2 * L);
  };
}

}  // namespace zfs
