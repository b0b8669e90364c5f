// The registry's side of the partition search in a full analysis: the
// candidates met at boot sectors and superblocks, the sub-drives that stand
// for partitions under the analysed drive, where each candidate is placed,
// when a sub-drive ends, and the clean-up after the scan. The readers do the
// recognising and collect the files.
#include <algorithm>
#include <array>
#include <bit>
#include <exception>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"

namespace {

// A disk full of copied boot sectors must not fill memory with candidates
// (a FAT candidate keeps its whole table).
constexpr size_t MAX_FOUND_DRIVES = 1024;
// A sub-drive that is the analysed volume again may be this much longer.
constexpr int64_t SAME_DRIVE_SLACK = 1024;
// The bytes a header the search recognises may take from the sector it is
// met at (a Btrfs superblock, the largest, takes 4 KiB).
constexpr int64_t kHeaderReach = 4096;

// The file systems of a search target, for the new-partition check's set.
void AddTargetSystems(int bit, TFileSystems& set) {
  for (size_t i = 1; i < FileSystemCount(); ++i)
    if (FileSystemFacts(static_cast<TFileSystem>(i)).SearchBit == bit) set.Include(static_cast<TFileSystem>(i));
}

// The file system whose slot answers for a search target: the family's
// first (FAT12 for FAT, Ext2 for Ext).
TFileSystem TargetSystem(int bit) {
  // Asked several times for every sector of a full analysis: the answers
  // come from a constant table, worked out once.
  static const std::array<TFileSystem, SEARCH_FILE_SYSTEM_BITS> systems = [] {
    std::array<TFileSystem, SEARCH_FILE_SYSTEM_BITS> out{};
    out.fill(fsUnknown);
    for (size_t i = FileSystemCount() - 1; i >= 1; --i) {
      const int b = FileSystemFacts(static_cast<TFileSystem>(i)).SearchBit;
      if (b >= 0 && b < SEARCH_FILE_SYSTEM_BITS) out[static_cast<size_t>(b)] = static_cast<TFileSystem>(i);
    }
    return out;
  }();
  return bit >= 0 && bit < SEARCH_FILE_SYSTEM_BITS ? systems[static_cast<size_t>(bit)] : fsUnknown;
}

// The chosen file-system targets, lowest bit first; the per-sector steps
// walk these few instead of every bit.
template <class TVisit>
void ForEachChosenTarget(TVisit visit) {
  constexpr unsigned kFileSystems = ((1u << SEARCH_FILE_SYSTEM_BITS) - 1) & ~(1u << stSignatures);
  for (unsigned t = AnalyseSettings.SearchTargets & kFileSystems; t != 0; t &= t - 1)
    visit(std::countr_zero(t));
}

// A sector of a sub-drive its reader acts on though its magics are absent.
bool OfferedUngated(const TPartRecReader& r, const TDriveInfo& s, int64_t S) {
  if (!r.UngatedSectors) return false;
  std::array<int64_t, 2> at{};
  const int got = std::clamp(r.UngatedSectors(s, at), 0, 2);
  for (int j = 0; j < got; ++j)
    if (at[static_cast<size_t>(j)] == S) return true;
  return false;
}

// A chosen target whose lost volumes the search looks for.
bool AnyPartitionTarget() {
  static const uint16_t volumes = [] {
    uint16_t m = 0;
    for (size_t i = 1; i < FileSystemCount(); ++i) {
      const TFileSystemFacts& f = FileSystemFacts(static_cast<TFileSystem>(i));
      if (f.LostVolumes && f.SearchBit >= 0) m |= static_cast<uint16_t>(1u << f.SearchBit);
    }
    return m;
  }();
  return (AnalyseSettings.SearchTargets & volumes) != 0;
}

}  // namespace

void TDrives::PartRecCopyComposites(const TDriveInfo& from, TDriveInfo& to) {
  to.WSSInfo = from.WSSInfo;
  to.LVMInfo = from.LVMInfo;
  to.VMInfo = from.VMInfo;
  to.RaidInfo = from.RaidInfo;
  to.DefaultRaidInfo = to.RaidInfo;
}

int SearchBit(TFileSystem f) { return FileSystemFacts(f).SearchBit; }

const TPartRecReader& TDrives::PartRecReader(int bit) const {
  return Readers[bit >= 0 && bit < SEARCH_FILE_SYSTEM_BITS ? TargetSystem(bit) : fsUnknown].PartRec;
}

TFileSystem TDrives::PartRecCollectorSystem(int bit) const {
  const TPartRecReader& r = PartRecReader(bit);
  return r.CollectorSystem ? r.CollectorSystem() : TargetSystem(bit);
}

const TDrives::TPartRecChosen& TDrives::PartRecChosen() {
  TPartRecChosen& c = PartRecChosenCache;
  if (c.Targets == AnalyseSettings.SearchTargets) return c;
  c = TPartRecChosen();
  c.Targets = AnalyseSettings.SearchTargets;
  ForEachChosenTarget([&](int bit) {
    const TPartRecReader& r = PartRecReader(bit);
    if (r.Collects) {
      c.Collectors[c.CollectorCount++] = bit;
      c.CollectorBits |= 1u << bit;
    }
    if (r.AnalyseForNewDrive) c.ForNewDrive[c.ForNewDriveCount++] = &r;
  });
  return c;
}

void TDrives::PartRecClearInfo(int32_t aDriveNumber) {
  try {
    PartRecInfo.MainDrive = aDriveNumber;
    PartRecInfo.Volumes = GetPhysicalDriveVolumes(aDriveNumber, false);
    PartRecInfo.FoundDrives.clear();
    PartRecInfo.MemberRanges.clear();
    if (const TDriveInfo* d = Get(aDriveNumber)) {
      const std::vector<int32_t> members = CompositeMembers();
      for (int32_t v : d->Volumes)
        if (const TDriveInfo* x = Get(v);
            x && x->SectorsCount > 0 && std::find(members.begin(), members.end(), v) != members.end())
          PartRecInfo.MemberRanges.emplace_back(x->FirstSector, x->SectorsCount);
    }
  } catch (const std::exception&) {
  }
}

bool TDrives::PartRecInMember(int64_t ASector) const {
  for (const auto& [first, count] : PartRecInfo.MemberRanges)
    if (ASector >= first && ASector - first < count) return true;
  return false;
}

void TDrives::PartRecDoBeforeAnalyse(int32_t ADriveNumber, TFileSystems& AFileSystems) {
  AFileSystems.Clear();
  // The readers' slots may have changed since the last search.
  PartRecChosenCache = TPartRecChosen();
  PartRecGateSet = 0;
  PartRecGateBps = -1;
  PartRecGate.NewBlock();
  PartRecSubGateBps = -1;
  PartRecSubGate.NewBlock();
  try {
    if (IsWrongNumber(ADriveNumber)) return;
    // The carving pass prepares itself when the deep loop starts.
    for (int bit = 0; bit < SEARCH_FILE_SYSTEM_BITS; ++bit) {
      if (!AnalyseSettings.Has(static_cast<TSearchTarget>(bit))) continue;
      AddTargetSystems(bit, AFileSystems);
      const TPartRecReader& r = PartRecReader(bit);
      if (r.Collects) PartRecAddSubdrive(ADriveNumber, PartRecCollectorSystem(bit));
      if (r.DoBeforeAnalyse) r.DoBeforeAnalyse(ADriveNumber);
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(this, ADriveNumber, "", e);
  }
}

int32_t TDrives::PartRecAddSubdrive(int32_t AParentDrive, TFileSystem AFileSystem) {
  try {
    const TDriveInfo* p = Get(AParentDrive);
    if (!p) return -1;
    const int32_t n = AddSubdrive(AParentDrive, p->DriveIcon);
    PDriveInfo d = Get(n);
    p = Get(AParentDrive);
    if (!d || !p) return -1;
    d->FileSystem = AFileSystem;
    d->DefaultSystem = AFileSystem;
    d->DriveTypes = p->DriveTypes;
    d->DriveTypes.Exclude(dtPhysical);
    d->DriveTypes.Include(dtVolume);
    // Read through the same composite layers as the parent.
    PartRecCopyComposites(*p, *d);
    if (Files) Files->DoBeforeAnalyse(n);
    if (Readers[AFileSystem].DoBeforeAnalyse) Readers[AFileSystem].DoBeforeAnalyse(d);
    return n;
  } catch (const std::exception& e) {
    NoteSearchStopped(this, AParentDrive, "", e);
    return -1;
  }
}

void TDrives::PartRecCheckForExistPartition(int32_t D, int64_t N, TBytesView buf, int64_t O) {
  try {
    const TDriveInfo* d = Get(D);
    if (!d || N == 0) return;
    const int64_t at = d->FirstSector + N;
    const TDriveInfo* v = nullptr;
    for (int32_t number : PartRecInfo.Volumes) {
      const TDriveInfo* x = Get(number);
      if (x && x->FirstSector == at) {
        v = x;
        break;
      }
    }
    if (!v) return;
    // The empty sub-drives that may become views of this partition; a later
    // one replaces an earlier one. The open collector of a reader (at the
    // drive's start, added again when the previous partition's view closed)
    // always comes after the closed views and must be the one taken: left
    // open beside the view it would take this partition's records too, as
    // if they lay at the drive's start, and list their files with another
    // place's bytes.
    std::vector<int> bits;
    for (int bit = 0; bit < SEARCH_FILE_SYSTEM_BITS; ++bit)
      if (PartRecReader(bit).Collects) bits.push_back(bit);
    std::vector<int32_t> slots(bits.size(), -1);
    for (int32_t s : d->SubDrives) {
      const TDriveInfo* x = Get(s);
      if (!x || !IsEmpty(s)) continue;
      for (size_t k = 0; k < bits.size(); ++k)
        if (x->FileSystem == PartRecCollectorSystem(bits[k])) slots[k] = s;
    }
    const TDriveInfo vol = *v;  // the list may grow below
    for (size_t k = 0; k < bits.size(); ++k) {
      if (!AnalyseSettings.Has(static_cast<TSearchTarget>(bits[k]))) continue;
      const TFileSystem kind = PartRecCollectorSystem(bits[k]);
      if (slots[k] < 0) slots[k] = PartRecAddSubdrive(D, kind);
      PDriveInfo s = Get(slots[k]);
      if (!s) continue;
      s->FileSystem = kind;
      s->DefaultSystem = kind;
      PartRecCopyComposites(vol, *s);
      s->FirstSector = vol.FirstSector;
      s->DefaultFirstSector = vol.FirstSector;
      s->SectorsCount = vol.SectorsCount;
      s->DefaultSectorsCount = vol.SectorsCount;
      // A view of the partition must receive its sectors, even when the slot
      // was closed at an earlier partition's end.
      s->CanBeAnalysed = true;
      const TPartRecReader& r = PartRecReader(bits[k]);
      if (r.ViewAdded) r.ViewAdded(slots[k], buf, O);
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(this, D, "", e);
  }
}

bool TDrives::IsRebuilt(const TDriveInfo& x) const {
  const int bit = SearchBit(x.FileSystem);
  if (bit < 0) return false;
  const TPartRecReader& r = PartRecReader(bit);
  return r.Rebuilt && r.Rebuilt(x);
}

bool TDrives::IsOccupied(int32_t D, TFileSystem f, int64_t S) const {
  const TDriveInfo* d = Get(D);
  if (!d) return false;
  for (auto it = d->SubDrives.rbegin(); it != d->SubDrives.rend(); ++it) {
    const TDriveInfo* x = Get(*it);
    if (x && x->FileSystem == f && x->FirstSector == S && !IsRebuilt(*x)) return true;
  }
  for (auto it = PartRecInfo.FoundDrives.rbegin(); it != PartRecInfo.FoundDrives.rend(); ++it)
    if (it->FileSystem == f && it->FirstSector == S) return true;
  return false;
}

bool TDrives::PlaceCandidate(int32_t D, int64_t N, TBytesView buf, int64_t O, TDriveInfo& C) {
  const TDriveInfo* d = Get(D);
  const TFileSystem F = C.FileSystem;
  const int bit = SearchBit(F);
  if (!d || bit < 0 || !AnalyseSettings.Has(static_cast<TSearchTarget>(bit))) return false;
  const TPartRecReader& r = PartRecReader(bit);
  if (!r.GetCandidate) return false;
  // Met again at the very start of the drive, the reader looks at the
  // sub-drive standing there once more.
  const auto metAgain = [&](int64_t first) {
    if (first != d->FirstSector || !r.MetAgain) return;
    for (auto it = d->SubDrives.rbegin(); it != d->SubDrives.rend(); ++it) {
      const TDriveInfo* x = Get(*it);
      if (x && x->FileSystem == F && x->FirstSector == first) {
        r.MetAgain(*it);
        break;
      }
    }
  };
  // Where the header itself marks the volume's start, a volume already
  // there is known before its reader is asked.
  if (r.HeaderAtStart && IsOccupied(D, F, C.FirstSector)) {
    if (N == 0) metAgain(C.FirstSector);
    return false;
  }
  // The backup header of a volume already standing. When the reader takes
  // it for the backup of a volume whose own header could not be read or is
  // gone, and that volume is the drive's own, the volume is met through it
  // as it would have been at its own header.
  if (r.CopyDistance > 0 && IsOccupied(D, F, C.FirstSector - r.CopyDistance)) {
    TDriveInfo probe = C;
    bool copy = false;
    if (N == r.CopyDistance && r.GetCandidate(*d, probe, buf, O, d->FirstSector + N, copy) && copy)
      metAgain(probe.FirstSector);
    return false;
  }
  bool copy = false;
  if (!r.GetCandidate(*d, C, buf, O, d->FirstSector + N, copy)) return false;
  if (C.FirstSector < d->FirstSector || IsOccupied(D, C.FileSystem, C.FirstSector)) return false;
  // A volume inside a member partition (an LV's file system in a physical
  // volume) is its set's and is listed through it: found again here, its
  // files would be listed twice.
  if (PartRecInMember(C.FirstSector)) return false;
  if (r.IsSameDrive) {
    for (auto it = d->SubDrives.rbegin(); it != d->SubDrives.rend(); ++it)
      if (const TDriveInfo* x = Get(*it); x && !IsRebuilt(*x) && r.IsSameDrive(*x, C)) return false;
    for (auto it = PartRecInfo.FoundDrives.rbegin(); it != PartRecInfo.FoundDrives.rend(); ++it)
      if (r.IsSameDrive(*it, C)) return false;
  }
  return !r.DescribeCandidate || r.DescribeCandidate(C);
}

void TDrives::PartRecCheckForNewPartition(int32_t D, int64_t N, TBytesView buf, int64_t O,
                                          TFileSystems AFileSystems) {
  try {
    const TDriveInfo* d = Get(D);
    if (!d) return;
    TFileSystem F = fsUnknown;
    const int32_t bps = GetBytesPerSector(d);
    // A header met in the chunk's last sectors runs on into the next chunk
    // (an ext superblock takes two sectors of 512 bytes): the sectors after
    // the chunk are read and joined to it, so the header is judged whole,
    // never refused for the chunk's end.
    std::vector<uint8_t> joined;
    const auto whole = [&]() -> TBytesView {
      if (!joined.empty() || bps <= 0 || O < 0 || buf.Size % static_cast<size_t>(bps) != 0 ||
          buf.Contains(O, kHeaderReach) || !General)
        return joined.empty() ? buf : TBytesView(joined);
      const int64_t after = d->FirstSector + N - O / bps + static_cast<int64_t>(buf.Size) / bps;
      const int64_t count = (O + kHeaderReach - static_cast<int64_t>(buf.Size) + bps - 1) / bps;
      if (after >= d->FirstSector + d->SectorsCount) return buf;
      joined.assign(buf.Data, buf.Data + buf.Size);
      joined.resize(buf.Size + static_cast<size_t>(count * bps), 0);
      // Sectors that cannot be read (or lie past the drive) stay zeros.
      if (General->ReadSectors(Get(D), after, count, joined.data() + buf.Size) <= 0)
        std::fill(joined.begin() + static_cast<std::ptrdiff_t>(buf.Size), joined.end(), 0);
      return TBytesView(joined);
    };
    if (AFileSystems.Empty() || bps <= 0) {
      if (!IsPartition(whole(), O, bps, F, false, AFileSystems) || F == fsUnknown) return;
    } else {
      // Only the families whose header magic stands in this sector are
      // asked, in the order the recognition keeps; on most sectors that is
      // none.
      PartRecReadyGate(AFileSystems, bps);
      const std::vector<uint64_t>& block = PartRecGate.BlockAnswers(buf, bps);
      const size_t k = static_cast<size_t>(O / bps);
      const uint64_t may = O >= 0 && O % bps == 0 && k < block.size() ? block[k] : PartRecGate.Match(buf, O);
      if (may == 0) return;
      for (TFileSystem family : PartRecGateOrder) {
        if (!((may >> family) & 1)) continue;
        F = Readers[family].Recognise(whole(), O, bps, false);
        if (F != fsUnknown) break;
      }
      if (F == fsUnknown) return;
    }
    if (PartRecInfo.FoundDrives.size() >= MAX_FOUND_DRIVES) return;
    TDriveInfo C;
    ClearInfo(C);
    C.Drive = d->Drive;
    C.DriveTypes = d->DriveTypes;
    C.DriveTypes.Exclude(dtPhysical);
    C.DriveTypes.Include(dtVolume);
    C.FileSystem = F;
    C.FirstSector = d->FirstSector + N;
    C.BytesPerSector = d->BytesPerSector > 0 ? d->BytesPerSector : bps;
    PartRecCopyComposites(*d, C);
    if (!PlaceCandidate(D, N, whole(), O, C)) return;
    // A small volume where the drive itself, or its partition table, has
    // one of that family is that volume (a card or a partition of a few
    // MiB), not a stray header: dropped, its live files would be listed as
    // deleted ones of folders found loose.
    const auto described = [&](const TDriveInfo* x) {
      return x && x->FirstSector == C.FirstSector && x->FileSystem != fsUnknown &&
             FileSystemFacts(x->FileSystem).Family == FileSystemFacts(C.FileSystem).Family;
    };
    const bool known = described(d) || std::any_of(PartRecInfo.Volumes.begin(), PartRecInfo.Volumes.end(),
                                                   [&](int32_t v) { return described(Get(v)); });
    if (C.SectorsCount <= 0 || (MulClamp(C.SectorsCount, bps) < kMinFoundPartitionBytes && !known)) return;
    PartRecInfo.FoundDrives.push_back(std::move(C));
  } catch (const std::exception& e) {
    NoteSearchStopped(this, D, "", e);
  }
}

void TDrives::PartRecReadyGate(TFileSystems AFileSystems, int32_t bps) {
  if (PartRecGateSet == AFileSystems.Bits() && PartRecGateBps == bps) return;
  PartRecGate.Clear();
  PartRecGateOrder.clear();
  TFileSystems families;
  for (size_t i = 1; i < FileSystemCount(); ++i)
    if (AFileSystems.Has(static_cast<TFileSystem>(i))) families.Include(FileSystemFacts(static_cast<TFileSystem>(i)).Family);
  for (TFileSystem family : TReaderTable::RecognitionOrder()) {
    if (!families.Has(family) || !Readers[family].Recognise) continue;
    PartRecGateOrder.push_back(family);
    PartRecGate.Add(static_cast<int32_t>(family), Readers[family].PartRec.HeaderMagics, bps);
  }
  PartRecGateSet = AFileSystems.Bits();
  PartRecGateBps = bps;
}

void TDrives::PartRecReadySubGate(int32_t bps) {
  if (PartRecSubGateBps == bps) return;
  PartRecSubGate.Clear();
  for (size_t i = 1; i < FileSystemCount(); ++i) {
    const TFileSystem f = static_cast<TFileSystem>(i);
    if (FileSystemFacts(f).Family == f && Readers[f].PartRec.AnalyseSector)
      PartRecSubGate.Add(static_cast<int32_t>(f), Readers[f].PartRec.SectorMagics, bps);
  }
  PartRecSubGateBps = bps;
}

int32_t TDrives::PartRecTakeFoundDrive(int32_t D, int64_t N,
                                      const std::function<bool(const TDriveInfo&)>& AOfFamily) {
  if (PartRecInfo.FoundDrives.empty()) return -1;
  const TDriveInfo* d = Get(D);
  if (!d) return -1;
  const int64_t at = d->FirstSector + N;
  const auto& found = PartRecInfo.FoundDrives;
  for (size_t i = found.size(); i-- > 0;) {
    if (!AOfFamily(found[i]) || found[i].FirstSector + found[i].SectorsCount < at) continue;
    const int32_t S = PartRecAddSubdrive(PartRecInfo.MainDrive, found[i].FileSystem);
    if (S >= 0) PartRecApplyFoundDriveInfoToDrive(S, static_cast<int32_t>(i));
    return S;
  }
  return -1;
}

void TDrives::PartRecCheckSubDrivesForEnd(int64_t N, bool DeleteNTFSTruncated) {
  try {
    const int32_t M = PartRecInfo.MainDrive;
    const TDriveInfo* m = Get(M);
    if (!m) return;
    const int64_t at = m->FirstSector + N;
    // Runs for every sector of a full analysis, where almost always no
    // sub-drive ends and every collector is open: one pass over the
    // sub-drives tells.
    if (!DeleteNTFSTruncated) {
      const uint32_t collectors = PartRecChosen().CollectorBits;
      uint32_t open = 0;
      bool ended = false;
      for (int32_t n : m->SubDrives) {
        const TDriveInfo* s = Get(n);
        if (!s || !s->CanBeAnalysed) continue;
        if (s->FirstSector + s->SectorsCount < at) {
          ended = true;
          break;
        }
        const int bit = SearchBit(s->FileSystem);
        if (bit >= 0 && bit < SEARCH_FILE_SYSTEM_BITS) open |= 1u << bit;
      }
      if (!ended && (collectors & ~open) == 0) return;
    }
    auto ends = [&](int32_t n) {
      const TDriveInfo* s = Get(n);
      if (!s || !s->CanBeAnalysed) return false;
      const TPartRecReader& r = Readers[s->FileSystem].PartRec;
      return DeleteNTFSTruncated ? r.CanBeTruncated && r.CanBeTruncated(*s) : s->FirstSector + s->SectorsCount < at;
    };
    // Runs for every sector of a full analysis: the list is copied (the
    // hooks below may change it) only on the rare sector where one ends.
    bool any = false;
    for (int32_t n : m->SubDrives) any = any || ends(n);
    const std::vector<int32_t> subs = any ? m->SubDrives : std::vector<int32_t>();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      if (!ends(*it)) continue;
      const TPartRecReader& r = Readers[Get(*it)->FileSystem].PartRec;
      if (r.DriveAnalysed) r.DriveAnalysed(*it);
      if (PDriveInfo again = Get(*it)) again->CanBeAnalysed = false;
    }
    // Each chosen reader that collects keeps an open sub-drive for the
    // directories and records met outside every known volume.
    // Asked for every sector: a fixed array, no allocation.
    const TPartRecChosen& chosen = PartRecChosen();
    std::array<int, SEARCH_FILE_SYSTEM_BITS> want = chosen.Collectors;
    size_t wanted = chosen.CollectorCount;
    m = Get(M);
    if (!m) return;
    for (int32_t n : m->SubDrives) {
      if (wanted == 0) break;
      const TDriveInfo* s = Get(n);
      if (!s || !s->CanBeAnalysed) continue;
      const int bit = SearchBit(s->FileSystem);
      wanted = static_cast<size_t>(std::remove(want.begin(), want.begin() + wanted, bit) - want.begin());
    }
    for (size_t k = 0; k < wanted; ++k) PartRecAddSubdrive(M, PartRecCollectorSystem(want[k]));
  } catch (const std::exception& e) {
    NoteSearchStopped(this, PartRecInfo.MainDrive, "", e);
  }
}

void TDrives::PartRecApplyFoundDriveInfoToDrive(int32_t R, int32_t K) {
  try {
    PDriveInfo r = Get(R);
    if (!r || K < 0 || static_cast<size_t>(K) >= PartRecInfo.FoundDrives.size()) return;
    const TDriveInfo& c = PartRecInfo.FoundDrives[static_cast<size_t>(K)];
    r->FileSystem = c.FileSystem;
    r->FirstSector = c.FirstSector;
    r->BytesPerSector = c.BytesPerSector;
    r->SectorsCount = c.SectorsCount;
    r->aFreeSize = c.aFreeSize;
    r->VolumeName = c.VolumeName;
    PartRecCopyComposites(c, *r);
    CopySystemsInfo(c, *r);
    r->DefaultSystem = r->FileSystem;
    r->DefaultFirstSector = r->FirstSector;
    r->DefaultBytesPerSector = r->BytesPerSector;
    r->DefaultSectorsCount = r->SectorsCount;
    const int64_t bps = r->BytesPerSector > 0 ? r->BytesPerSector : GetBytesPerSector(r);
    const TFileSystemReader& reader = Readers[r->FileSystem];
    if (reader.GetSectorsPerCluster) r->DefaultSectorsPerCluster = reader.GetSectorsPerCluster(*r, bps);
    r->CanBeAnalysed = true;
    PartRecInfo.FoundDrives.erase(PartRecInfo.FoundDrives.begin() + K);
  } catch (const std::exception& e) {
    NoteSearchStopped(this, R, "", e);
  }
}

bool TDrives::IsOnlySubDriveSame(int32_t P) const {
  const TDriveInfo* p = Get(P);
  if (!p || p->SubDrives.size() != 1) return false;
  const TDriveInfo* s = Get(p->SubDrives[0]);
  return s && s->FileSystem == p->FileSystem && s->FirstSector == p->FirstSector &&
         GetBytesPerSector(s) == GetBytesPerSector(p) && s->SectorsCount <= p->SectorsCount + SAME_DRIVE_SLACK;
}

void TDrives::MergeSubDriveIntoDrive(int32_t S, int32_t P) {
  if (IsWrongNumber(S) || IsWrongNumber(P) || S == P) return;
  if (Files) {
    for (size_t i = 0; i < Files->List.size(); ++i) {
      TFile& f = Files->List[i];
      if (f.FileInfo.aDriveNumber != S) continue;
      // The sub-drive's own root entry goes with it; custom folders never do.
      if (f.ParentCluster == FC_UNSELECTED && !Files->IsCustomFolder(static_cast<int32_t>(i))) continue;
      f.FileInfo.aDriveNumber = P;
    }
  }
  MergeParentClusters(S, P);
  Delete(S);
}

void TDrives::PartRecDoAfterAnalyse(int32_t P) {
  try {
    if (IsWrongNumber(P)) return;
    auto after = [&](int bit) {
      if (!AnalyseSettings.Has(static_cast<TSearchTarget>(bit))) return;
      const TPartRecReader& r = PartRecReader(bit);
      if (r.DoAfterAnalyse) r.DoAfterAnalyse(P);
    };
    after(stExt);
    after(stBtrfs);
    after(stUFS);
    // Sub-drives that received nothing go.
    if (const TDriveInfo* p = Get(P)) {
      std::vector<int32_t> empty;
      for (auto it = p->SubDrives.rbegin(); it != p->SubDrives.rend(); ++it)
        if (!IsWrongNumber(*it) && IsEmpty(*it) && !HasSubDrives(*it)) empty.push_back(*it);
      for (int32_t s : empty) Delete(s);  // from the last, so the earlier numbers hold
    }
    // The readers that place their volumes after the empty sub-drives went.
    for (int bit = 0; bit < SEARCH_FILE_SYSTEM_BITS; ++bit)
      if (bit != stExt && bit != stBtrfs && bit != stUFS) after(bit);
    const TDriveInfo* p = Get(P);
    if (!p || p->SubDrives.empty()) return;
    if (IsOnlySubDriveSame(P)) {
      const int32_t S = p->SubDrives[0];
      PDriveInfo s = Get(S);
      // The NTFS work lists are the sub-drive's: they are finished there,
      // before its files move to the drive.
      if (Readers[s->FileSystem].DoAfterAnalyse) Readers[s->FileSystem].DoAfterAnalyse(s);
      if (AnalyseRunning && Files) Files->DoAfterAnalyse(S, true);
      if (PDriveInfo pp = Get(P); pp && (s = Get(S))) CopySystemsInfo(*s, *pp);
      MergeSubDriveIntoDrive(S, P);
      return;
    }
    const std::vector<int32_t> subs = p->SubDrives;
    for (int32_t n : subs) {
      PDriveInfo s = Get(n);
      if (!s) continue;
      if (Readers[s->FileSystem].DoAfterAnalyse) Readers[s->FileSystem].DoAfterAnalyse(s);
      if (AnalyseRunning && Files) Files->DoAfterAnalyse(n, false);
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(this, P, "", e);
  }
}

void TDrives::PartRecAnalyseChunk(TBytesView buf, int32_t D, int64_t AFirstSector) {
  // A new block (perhaps in the same buffer): the gates' answers are worked
  // out afresh.
  PartRecGate.NewBlock();
  PartRecSubGate.NewBlock();
  try {
    for (int bit = 0; bit < SEARCH_FILE_SYSTEM_BITS; ++bit) {
      if (!AnalyseSettings.Has(static_cast<TSearchTarget>(bit))) continue;
      const TPartRecReader& r = PartRecReader(bit);
      if (r.AnalyseSectors) r.AnalyseSectors(buf, D, AFirstSector);
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(this, D, "", e);
  }
}

void TDrives::PartRecAnalyseSector(TBytesView buf, int64_t O, int32_t D, int64_t N, TFileSystems set) {
  try {
    if (AnyPartitionTarget()) {
      PartRecCheckForExistPartition(D, N, buf, O);
      PartRecCheckForNewPartition(D, N, buf, O, set);
      PartRecCheckSubDrivesForEnd(N, false);
    }
    // Each reader places its waiting volumes from there; with none waiting
    // (nearly every sector) there is nothing to ask.
    if (PartRecInfo.FoundDrives.empty()) return;
    const TPartRecChosen& chosen = PartRecChosen();
    for (size_t k = 0; k < chosen.ForNewDriveCount; ++k) {
      if (PartRecInfo.FoundDrives.empty()) break;
      chosen.ForNewDrive[k]->AnalyseForNewDrive(buf, O, D, N);
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(this, D, "", e);
  }
}

void TDrives::PartRecAnalyseSubDrives(TBytesView buf, int64_t O, int32_t D, int64_t N) {
  try {
    const TDriveInfo* d = Get(D);
    if (!d) return;
    const int64_t at = d->FirstSector + N;
    // The families whose sector step can act on this sector: those without
    // SectorMagics always, the others where one of theirs stands (worked
    // out for the whole block when its first sector is asked about).
    uint64_t may = ~uint64_t{0};
    const int32_t bps = GetBytesPerSector(d);
    if (bps > 0 && O >= 0 && O % bps == 0) {
      PartRecReadySubGate(bps);
      const std::vector<uint64_t>& block = PartRecSubGate.BlockAnswers(buf, bps);
      const size_t k = static_cast<size_t>(O / bps);
      if (k < block.size()) may = block[k] | ~PartRecSubGate.Known();
    }
    // A hook may add sub-drives, which join at the next sector: the ones
    // there now are visited by position, the list read afresh each time
    // (the drive records may move), without copying it for every sector.
    const size_t count = d->SubDrives.size();
    // AFirst is per file system: the first open sub-drive of each (a fixed
    // set: this runs for every sector).
    static_assert(MAX_FILE_SYSTEMS <= 64);
    uint64_t met = 0;
    for (size_t k = 0; k < count; ++k) {
      d = Get(D);
      if (!d || k >= d->SubDrives.size()) break;
      const int32_t n = d->SubDrives[k];
      const TDriveInfo* s = Get(n);
      if (!s || !s->CanBeAnalysed) continue;
      const TPartRecReader& r = Readers[s->FileSystem].PartRec;
      if (!r.AnalyseSector) continue;
      const uint64_t family = uint64_t{1} << static_cast<size_t>(FileSystemFacts(s->FileSystem).Family);
      const bool first = !(met & family);
      met |= family;
      const int64_t S = at - s->FirstSector;
      if (may & family || OfferedUngated(r, *s, S)) r.AnalyseSector(buf, O, n, S, first);
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(this, D, "", e);
  }
}

int64_t TDrives::PartRecNextBusySector(TBytesView buf, int32_t D, int64_t N0, int64_t from, int64_t count,
                                       TFileSystems set) {
  // Whatever this cannot vouch for is left to the per-sector calls.
  if (from >= count) return count;
  const TDriveInfo* d = Get(D);
  if (!d) return from;
  const int32_t bps = GetBytesPerSector(d);
  if (bps <= 0 || count > static_cast<int64_t>(buf.Size) / bps) return from;
  // Volumes waiting to be placed are offered every sector.
  if (!PartRecInfo.FoundDrives.empty()) return from;
  int64_t base = 0;  // the absolute sector at index 0
  if (__builtin_add_overflow(d->FirstSector, N0, &base)) return from;
  int64_t busy = count;
  auto mark = [&](int64_t sector) {
    int64_t k = 0;
    if (!__builtin_sub_overflow(sector, base, &k) && k >= from && k < busy) busy = k;
  };
  if (AnyPartitionTarget()) {
    if (set.Empty()) return from;
    // A partition of the drive's table starting here (never at the drive's
    // first sector).
    for (int32_t v : PartRecInfo.Volumes)
      if (const TDriveInfo* x = Get(v); x && x->FirstSector != base - N0) mark(x->FirstSector);
    // A header of a chosen family.
    PartRecReadyGate(set, bps);
    const std::vector<uint64_t>& block = PartRecGate.BlockAnswers(buf, bps);
    for (int64_t k = from; k < busy; ++k)
      if (block[static_cast<size_t>(k)]) {
        busy = k;
        break;
      }
    // The first sector past an open sub-drive's end, or any while a
    // collector is missing.
    if (const TDriveInfo* m = Get(PartRecInfo.MainDrive)) {
      const uint32_t collectors = PartRecChosen().CollectorBits;
      uint32_t open = 0;
      int64_t firstEnd = INT64_MAX;
      for (int32_t n : m->SubDrives) {
        const TDriveInfo* s = Get(n);
        if (!s || !s->CanBeAnalysed) continue;
        int64_t end = 0;
        if (__builtin_add_overflow(s->FirstSector, s->SectorsCount, &end)) return from;
        firstEnd = std::min(firstEnd, end);
        const int bit = SearchBit(s->FileSystem);
        if (bit >= 0 && bit < SEARCH_FILE_SYSTEM_BITS) open |= 1u << bit;
      }
      if ((collectors & ~open) != 0) return from;
      // The step acts where m->FirstSector + N passes firstEnd, N counted
      // on this drive: at sector firstEnd + 1 - m->FirstSector + d->FirstSector.
      int64_t past = 0;
      if (firstEnd != INT64_MAX) {
        if (__builtin_add_overflow(firstEnd, d->FirstSector - m->FirstSector + 1, &past)) return from;
        mark(std::max(past, base + from));
      }
    }
  }
  // A sub-drive's sector step where one of its family's magics stands, or
  // at a sector it must see without one.
  PartRecReadySubGate(bps);
  const std::vector<uint64_t>& sub = PartRecSubGate.BlockAnswers(buf, bps);
  uint64_t families = 0;
  for (int32_t n : d->SubDrives) {
    const TDriveInfo* s = Get(n);
    if (!s || !s->CanBeAnalysed) continue;
    const TPartRecReader& r = Readers[s->FileSystem].PartRec;
    if (!r.AnalyseSector) continue;
    families |= uint64_t{1} << static_cast<size_t>(FileSystemFacts(s->FileSystem).Family);
    if (!r.UngatedSectors) continue;
    std::array<int64_t, 2> at{};
    const int got = std::clamp(r.UngatedSectors(*s, at), 0, 2);
    for (int j = 0; j < got; ++j) {
      int64_t sector = 0;
      if (!__builtin_add_overflow(s->FirstSector, at[static_cast<size_t>(j)], &sector)) mark(sector);
    }
  }
  if (families & ~PartRecSubGate.Known()) return from;
  if (families)
    for (int64_t k = from; k < busy; ++k)
      if (sub[static_cast<size_t>(k)] & families) {
        busy = k;
        break;
      }
  return busy;
}
