// The VMFS side of the partition search of a full analysis. A datastore
// whose volume header survives is placed by the registry and analysed as it
// is taken; one whose header is gone is rebuilt from what the scan meets:
// a file-system descriptor starts a sub-drive 3 MiB before itself, loose
// file descriptors join the extent whose address space they fit, and
// directory entries of VMFS 3/5 and VMFS6 blocks are listed once their
// descriptor is known, or placed on a drive of their version at the end.
#include <algorithm>
#include <cstdint>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/vmfs/e_uVMFS.h"

namespace {

// Where a file-system descriptor lies past its volume's first sector, and
// past position 0 of the metadata's address space.
constexpr int64_t kDescriptorFromStart = 0x300000;
constexpr int64_t kDescriptorFromData = 0x200000;
constexpr int64_t kFileDescriptor5 = 2048, kFileDescriptor6 = 8192;
constexpr int64_t kEntry5 = 140, kEntry6 = 288;
// A VMFS6 directory: "." at byte 952 of its first block, ".." one entry
// later; later blocks hold 14 entry slots after a 64-byte header, and each
// entry records its own place in the directory (blocks of 4096 bytes from
// byte 0x11000 on).
constexpr int64_t kRoot6Dot = 952;
constexpr int64_t kBlock6Header = 64, kBlock6Slots = 14, kBlock6Bytes = 4096;
constexpr int64_t kDir6Base = 0x11000, kDir6FirstEntry = 0x1103F, kDir6LoneEntryLimit = 0x2411000;
constexpr int32_t kDirectoryType = 2;
constexpr int64_t kFlushSectors = 64;
constexpr int64_t kPumpSectors = 32;
constexpr int64_t kReadSectors = 256;
// A VMFS 3/5 directory read past this many entries from one block is taken
// as forged: real directories of this size are read by their drive's walk.
constexpr size_t kMaxGroupEntries = 1 << 14;
// Extents a rebuilt drive may gain from loose descriptors whose address
// spaces do not agree.
constexpr size_t kMaxExtentsPerDrive = 64;
// Descriptors one extent keeps, as many as its own table load keeps: a disk
// of forged descriptors must not grow an extent's list with the disk.
constexpr size_t kMaxExtentInodes = 1u << 22;

const char* const kSystemFileNames[3] = {".sbc.sf", ".pbc.sf", ".pb2.sf"};

TVMFSSystemFile& SystemFile(TVMFSExtent& e, int which) {
  return which == 0 ? e.sbcFile : which == 1 ? e.pbcFile : e.pb2File;
}

bool Inside(const TDriveInfo& d, int64_t s) {
  return s >= d.FirstSector && d.SectorsCount > 0 && s - d.FirstSector <= d.SectorsCount - 1;
}

// The version of a drive accepts a find of this layout (an unknown version
// accepts both).
bool Fits(const TDriveInfo& d, bool AVMFS5) {
  return d.VMFSInfo.Version == 0 || AVMFS5 == (d.VMFSInfo.Version < 6);
}

int64_t SectorsFor(int64_t bytes, int64_t bps) { return (bytes + bps - 1) / bps; }

// Whether a directory entry may start at byte `at`: its type (2 to 6) is
// the first thing the entry's decoder refuses. Asked of the sector in hand
// before a whole VMFS6 block is looked at, since near the end of the
// buffer that block would be read from the disk again for every sector.
bool MayHoldEntry(TBytesView buf, int64_t at) {
  if (!buf.Contains(at, 4)) return true;
  const uint32_t type = buf.LE32(at);
  return type >= 2 && type <= 6;
}

}  // namespace

// ---------------------------------------------------------------- helpers

int32_t TVMFS::PartRecDrive(uint64_t AId) const {
  if (!Drives) return -1;
  const TDriveInfo* m = Drives->Get(Drives->PartRecInfo.MainDrive);
  if (!m) return -1;
  for (int32_t n : m->SubDrives)
    if (const TDriveInfo* d = Drives->Get(n); d && d->Id == AId && d->FileSystem == fsVMFS) return n;
  return -1;
}

std::vector<int32_t> TVMFS::PartRecAddedDrives() const {
  std::vector<int32_t> out;
  for (uint64_t id : FPartRecInfo.AddedDrives)
    if (const int32_t n = PartRecDrive(id); n >= 0) out.push_back(n);
  return out;
}

bool TVMFS::SearchSectorAnalysed(int64_t s) const {
  return std::binary_search(FPartRecInfo.AnalysedSectors.begin(), FPartRecInfo.AnalysedSectors.end(), s);
}

bool TVMFS::CheckVersion(PDriveInfo d, bool AVMFS5) {
  if (!d) return false;
  if (d->VMFSInfo.Version != 0) return AVMFS5 == (d->VMFSInfo.Version < 6);
  d->VMFSInfo.Version = AVMFS5 ? 5 : 6;
  return true;
}

TBytesView TVMFS::SearchSpan(TBytesView buf, int64_t o, int64_t need, int32_t D, int64_t s,
                             std::vector<uint8_t>& tmp) {
  if (buf.Contains(o, need)) return buf.Sub(o, static_cast<int64_t>(buf.Size) - o);
  PDriveInfo d = Drives->Get(D);
  const int64_t bps = Drives->GetBytesPerSector(D);
  if (!d || bps <= 0 || need <= 0) return {};
  // Never past the searched drive: what lies beyond is no part of it.
  const int64_t left = d->FirstSector + d->SectorsCount - s;
  const int64_t count = std::min(SectorsFor(need, bps), left);
  if (count <= 0 || !SetByteArrayLength(tmp, count * bps)) return {};
  if (General->ReadSectors(d, s, count, tmp.data(), true) <= 0) return {};
  return TBytesView(tmp);
}

int32_t TVMFS::AddFoundDrive(int32_t AParent, int64_t AFirstSector) {
  if (FPartRecInfo.AddedDrives.size() >= kMaxAddedDrives) {
    ++PartRecDropped;
    return -1;
  }
  const int32_t parent = Drives->Get(Drives->PartRecInfo.MainDrive) ? Drives->PartRecInfo.MainDrive : AParent;
  const int32_t n = Drives->PartRecAddSubdrive(parent, fsVMFS);
  PDriveInfo a = Drives->Get(n);
  const TDriveInfo* p = Drives->Get(parent);
  if (!a || !p) return -1;
  // A descriptor within 3 MiB of the drive's start puts the volume's start
  // before the drive; it is held at the drive's first sector, the extent's
  // own offsets keep the data in place.
  const int64_t first = std::max(AFirstSector, p->FirstSector);
  a->FirstSector = a->DefaultFirstSector = first;
  a->SectorsCount = a->DefaultSectorsCount = p->FirstSector + p->SectorsCount - first;
  a->BytesPerSector = a->DefaultBytesPerSector = Drives->GetBytesPerSector(parent);
  a->CanBeAnalysed = true;
  a->VMFSInfo = TVMFSInfo{};
  FPartRecInfo.AddedDrives.push_back(a->Id);
  return n;
}

void TVMFS::AnalyseAddedDrive(int32_t A, size_t AExtent) {
  PDriveInfo a = Drives->Get(A);
  if (!a) return;
  if (std::find(FPartRecInfo.AddedDrives.begin(), FPartRecInfo.AddedDrives.end(), a->Id) ==
      FPartRecInfo.AddedDrives.end())
    FPartRecInfo.AddedDrives.push_back(a->Id);
  // The analysis keeps drive-relative sectors of the directory blocks it
  // reads; the search keeps them absolute, so that the scan passing those
  // blocks later does not list their entries again.
  std::vector<int64_t> saved;
  saved.swap(FAnalysedSectors);
  RunSearchStep(Drives, A, "VMFS", [&] {
    if (AExtent == SIZE_MAX) AnalyseExtents(A, false);
    else AnalyseExtent(A, AExtent, false);
  });
  a = Drives->Get(A);
  ++FOwnerGeneration;
  std::vector<int64_t>& all = FPartRecInfo.AnalysedSectors;
  if (a)
    for (int64_t r : FAnalysedSectors) {
      if (all.size() >= kMaxSearchAnalysedSectors) break;
      const int64_t s = r + a->FirstSector;
      auto it = std::lower_bound(all.begin(), all.end(), s);
      if (it == all.end() || *it != s) all.insert(it, s);
    }
  FAnalysedSectors.swap(saved);
}

size_t TVMFS::AddZeroExtent(int32_t A, int64_t ADataBaseSector) {
  PDriveInfo d = Drives->Get(A);
  const int64_t bps = Drives->GetBytesPerSector(A);
  if (!d || bps <= 0 || d->VMFSInfo.Extents.size() >= kMaxExtentsPerDrive) return SIZE_MAX;
  TVMFSExtent e;
  e.DataBaseSector = ADataBaseSector;
  e.VMFSBaseSector = ADataBaseSector + kDescriptorFromData / bps;
  d->VMFSInfo.Extents.push_back(std::move(e));
  const size_t x = d->VMFSInfo.Extents.size() - 1;
  ++FEpoch;
  FLastFileData.Valid = false;
  AddExtentRoot(A, x);
  return x;
}

size_t TVMFS::OwnerExtent(int32_t A, const TPartRecFileRecord& rec) {
  PDriveInfo d = Drives->Get(A);
  if (!d || d->VMFSInfo.Extents.empty()) return SIZE_MAX;
  // Descriptor IDs are numbered per extent: the same ID names a file in
  // each. An entry met loose is matched in the extent whose directory of
  // its "." ID addresses the block it lies in; with one extent there is
  // nothing to confuse it with.
  if (d->VMFSInfo.Extents.size() == 1) return 0;
  const int64_t bps = Drives->GetBytesPerSector(A);
  int64_t at = 0;
  if (rec.RootId == 0 || bps <= 0 || __builtin_mul_overflow(rec.FirstSector - d->FirstSector, bps, &at)) return SIZE_MAX;
  TLastOwner& c = FLastOwner;
  if (c.Valid && c.DriveId == d->Id && c.Epoch == FEpoch && c.Generation == FOwnerGeneration &&
      c.RootId == rec.RootId && c.FirstSector == rec.FirstSector)
    return c.Extent;
  c = TLastOwner{true, d->Id, FEpoch, FOwnerGeneration, rec.RootId, rec.FirstSector, SIZE_MAX};
  size_t owner = SIZE_MAX;
  for (size_t x = 0; x < d->VMFSInfo.Extents.size(); ++x) {
    int64_t i = 0;
    if (!FindInodeIndex(d->VMFSInfo.Extents[x].Inodes, i, rec.RootId)) continue;
    const TVMFSInode dir = d->VMFSInfo.Extents[x].Inodes[static_cast<size_t>(i)];
    if (!DirectoryHolds(d, x, dir, at)) continue;
    // Two extents claiming one block: neither is believed.
    if (owner != SIZE_MAX) return SIZE_MAX;
    owner = x;
    d = Drives->Get(A);
    if (!d) return SIZE_MAX;
  }
  c.Extent = owner;
  return owner;
}

// ---------------------------------------------------------------- the hooks

void TVMFS::PartRecDoBeforeAnalyse() {
  FAnalysedRecords = 0;
  FAnalysedSectors.clear();
  FPartRecInfo = TPartRecInfo();
  FPartRecSearched = -1;
  PartRecDropped = 0;
  FLastOwner = TLastOwner();
}

void TVMFS::PartRecAnalyseSectors(TBytesView buf, int32_t D, int64_t S0) {
  try {
    const int64_t bps = Drives && General ? Drives->GetBytesPerSector(D) : 0;
    if (bps < 1 || !Drives->Get(D)) return;
    FPartRecSearched = D;
    const int64_t n = static_cast<int64_t>(buf.Size) / bps;
    // The VMFS 6 tests refuse a sector whose entry type (a little-endian
    // 2..6) is not there: at the root's "." entry, at a block's first slot.
    static const TScanGate::TTests kTests = [] {
      TSectorMagic type = SectorMagic(0, std::string_view("\0\0\0\0", 4), static_cast<int32_t>(kRoot6Dot), true);
      type.Mask[0] = 0xF8;
      TSectorMagic slot = type;
      slot.Base = 0;
      slot.BaseModSector = false;
      slot.Offset = static_cast<int32_t>(kBlock6Header);
      return TScanGate::TTests{{type}, {slot}};
    }();
    FPartRecGate.Scan(buf, bps, kTests);
    int64_t pumped = 0;
    // Whether no test below can take sector b: nearly every sector of a
    // disk, passed over in a tight run.
    auto idle = [&](int64_t b) {
      const uint32_t v = buf.LE32(b * bps);
      return v != kFSDescriptorMagic1 && v != kFSDescriptorMagic2 && v != kFileDescriptorMagic && (v < 2 || v > 6) &&
             FPartRecGate[b] == 0;
    };
    for (int64_t b = 0; b < n;) {
      if (idle(b)) {
        int64_t e = b + 1;
        while (e < n && idle(e)) ++e;
        // What the steps of those sectors, one sector each, did besides:
        // the window pumped, the lost files flushed at each multiple of 64.
        if (e - 1 - pumped >= kPumpSectors) {
          ApplicationProcessMessages(false);
          pumped = e - 1;
        }
        if (!AnalyseRunning) return;
        for (int64_t x = (S0 + b) / kFlushSectors + 1; x <= (S0 + e) / kFlushSectors; ++x)
          FlushLostFiles(false, x * kFlushSectors);
        b = e;
        continue;
      }
      const int64_t o = b * bps, s = S0 + b;
      int64_t out = 1;
      const uint32_t v = buf.LE32(o);
      bool handled = false;
      if (v == kFSDescriptorMagic1 || v == kFSDescriptorMagic2)
        handled = ProcessFSDescriptor(buf.Sub(o, static_cast<int64_t>(buf.Size) - o), D, s);
      const TBytesView rest = buf.Sub(o, static_cast<int64_t>(buf.Size) - o);
      if (!handled && v == kFileDescriptorMagic) handled = ProcessFileDescriptor(rest, D, s, out);
      if (!handled && v >= 2 && v <= 6) handled = ProcessDirectory5(rest, D, s, out);
      if (!handled) {
        const uint64_t may = FPartRecGate[b];
        if (!((may & 1) && ProcessRoot6(rest, D, s)) && (may & 2)) ProcessDirectory6(rest, D, s, out);
      }
      out = std::max<int64_t>(out, 1);
      if (b - pumped >= kPumpSectors) {
        ApplicationProcessMessages(false);
        pumped = b;
      }
      if (!AnalyseRunning) return;
      // A structure of several sectors may step over a multiple of 64.
      const int64_t next = s + out;
      if (next / kFlushSectors > s / kFlushSectors) FlushLostFiles(false, next / kFlushSectors * kFlushSectors);
      b += out;
    }
  } catch (const std::exception&) {
    // A chunk whose sectors cannot be taken in holds no find; the search
    // goes on with the next. What a found volume lists is run as a step
    // of its own, which tells why it stopped.
  }
}

void TVMFS::PartRecAnalyseForNewDrive(int32_t D, int64_t N) {
  try {
    if (!Drives || Drives->PartRecInfo.FoundDrives.empty()) return;
    const int32_t n = Drives->PartRecTakeFoundDrive(D, N, [](const TDriveInfo& f) { return f.FileSystem == fsVMFS; });
    if (n >= 0) AnalyseAddedDrive(n);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, D, "VMFS", e);
  }
}

bool TVMFS::PartRecGetCandidate(TDriveInfo& c, TBytesView buf, int64_t at, int64_t AHeaderSector) {
  // Describing the candidate reads its root folder, which marks sectors as
  // analysed: the search's own marks come back whatever happens.
  struct TKeep {
    std::vector<int64_t>& Marks;
    std::vector<int64_t> Saved;
    ~TKeep() { Marks.swap(Saved); }
  } keep{FAnalysedSectors, FAnalysedSectors};
  try {
    if (!Drives) return false;
    const int64_t bps = Drives->GetBytesPerSector(&c);
    if (bps <= 0) return false;
    // The header lies 1 MiB into the volume.
    if (AHeaderSector >= 0) c.FirstSector = AHeaderSector - kVolumeHeaderOffset / bps;
    if (c.FirstSector < 0) return false;
    c.FileSystem = fsVMFS;
    return GetDriveInfo(&c, buf, at);
  } catch (const std::exception&) {
    // A header met in passing that cannot be taken in is no candidate.
    return false;
  }
}

void TVMFS::PartRecDoAfterAnalyse(int32_t D) {
  try {
    FlushLostFiles(true, 0);
    PlacePendingRecords(FPartRecSearched >= 0 ? FPartRecSearched : D);
    for (int32_t A : PartRecAddedDrives())
      if (PDriveInfo d = Drives->Get(A)) NameExtents(d, true);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, D, "VMFS", e);
  }
  const uint64_t dropped = PartRecDropped;
  PartRecDoBeforeAnalyse();
  PartRecDropped = dropped;
}

// ---------------------------------------------------------------- loose structures

bool TVMFS::ProcessFSDescriptor(TBytesView v, int32_t D, int64_t s) {
  TVMFSExtent e;
  if (!ParseFSDescriptor(v, e)) return false;
  const TVMFSUUID zero{};
  const std::vector<int32_t> added = PartRecAddedDrives();
  for (int32_t A : added) {
    const TDriveInfo* d = Drives->Get(A);
    for (const TVMFSExtent& x : d->VMFSInfo.Extents)
      if (e.UUID == zero ? x.UUID == zero && d->FirstSector + x.VMFSBaseSector == s : x.UUID == e.UUID) return true;
  }
  int32_t A = -1;
  for (auto it = added.rbegin(); it != added.rend() && A < 0; ++it)
    if (Drives->Get(*it)->VMFSInfo.LvmUUID == e.LvmUUID) A = *it;
  const bool created = A < 0;
  if (created) {
    const int64_t bps = Drives->GetBytesPerSector(D);
    A = AddFoundDrive(D, s - kDescriptorFromStart / bps);
    if (A < 0) return true;
  }
  PDriveInfo d = Drives->Get(A);
  if (d->VMFSInfo.Extents.size() >= kMaxExtentsPerDrive) {
    ++PartRecDropped;
    return true;
  }
  e.VMFSBaseSector = s - d->FirstSector;
  if (d->VMFSInfo.LvmUUID == zero) d->VMFSInfo.LvmUUID = e.LvmUUID;
  d->VMFSInfo.Extents.push_back(std::move(e));
  const size_t x = d->VMFSInfo.Extents.size() - 1;
  ++FEpoch;
  FLastFileData.Valid = false;
  if (d->VMFSInfo.Version == 0) {
    d->VMFSInfo.Version = 5;
    if (!LoadDescriptorArea(d, x)) {
      d->VMFSInfo.Version = 6;
      if (!LoadDescriptorArea(d, x)) d->VMFSInfo.Version = 0;
    }
  }
  // The root directory read here is read again by the analysis: its
  // sectors are not kept as analysed.
  std::vector<int64_t> saved;
  saved.swap(FAnalysedSectors);
  if (LoadDescriptorArea(d, x) && !d->VMFSInfo.Extents[x].Inodes.empty()) {
    TFileRecords root;
    const TVMFSInode first = d->VMFSInfo.Extents[x].Inodes.front();
    ReadDirectory(d, x, root, first);
    LoadDescriptorTable(d, x, root);
  }
  FAnalysedSectors.swap(saved);
  // A drive is analysed when its first extent makes it; an extent joining
  // it later is walked on its own, or its tree would be known only from
  // the loose blocks the scan meets after it.
  AnalyseAddedDrive(A, created ? SIZE_MAX : x);
  return true;
}

bool TVMFS::ProcessFileDescriptor(TBytesView buf, int32_t D, int64_t s, int64_t& AOut) {
  const int64_t bps = Drives->GetBytesPerSector(D);
  std::vector<uint8_t> tmp;
  TVMFSInode n;
  TBytesView w = SearchSpan(buf, 0, kFileDescriptor5, D, s, tmp);
  if (ParseFileDescriptor(w, 0, n, 5)) {
    AOut = SectorsFor(kFileDescriptor5, bps);
    AddFoundInode(n, true, D, s);
    return true;
  }
  w = SearchSpan(buf, 0, kFileDescriptor6, D, s, tmp);
  if (ParseFileDescriptor(w, 0, n, 6)) {
    AOut = SectorsFor(kFileDescriptor6, bps);
    AddFoundInode(n, false, D, s);
    return true;
  }
  return false;
}

void TVMFS::AttachInode(int32_t A, size_t x, const TVMFSInode& n, bool AVMFS5) {
  PDriveInfo d = Drives->Get(A);
  if (!d || x >= d->VMFSInfo.Extents.size()) return;
  TVMFSExtent& e = d->VMFSInfo.Extents[x];
  int64_t at = 0;
  // The ID is the extent's own descriptor already, or another one: a loose
  // copy that differs is an older state or another extent's, and an entry
  // matched with it would read the extent's own descriptor's bytes.
  if (FindInodeIndex(e.Inodes, at, n.Id)) return;
  if (e.Inodes.size() >= kMaxExtentInodes) {
    ++PartRecDropped;
    return;
  }
  InsertInode(n, e.Inodes);
  ++FOwnerGeneration;
  // The entries met before their descriptor.
  auto& pending = FPartRecInfo.FileRecords;
  for (size_t i = pending.size(); i-- > 0;) {
    const TPartRecFileRecord r = pending[i];
    if (r.Added || r.VMFS5 != AVMFS5 || !Inside(*d, r.FirstSector) || r.FileRecord.Id != n.Id ||
        r.FileRecord.iType != n.iType || !Fits(*d, r.VMFS5) || OwnerExtent(A, r) != x)
      continue;
    d = Drives->Get(A);
    if (!d || x >= d->VMFSInfo.Extents.size()) return;
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    // Named by an entry now: not a lost file of the extent.
    if (FindInodeIndex(d->VMFSInfo.Extents[x].Inodes, at, n.Id))
      d->VMFSInfo.Extents[x].Inodes[static_cast<size_t>(at)].Added = true;
    AddPartRecFile(A, x, &n, r, false);
    d = Drives->Get(A);
    if (!d || x >= d->VMFSInfo.Extents.size()) return;
  }
}

void TVMFS::AddFoundInode(const TVMFSInode& n, bool AVMFS5, int32_t D, int64_t s) {
  const int64_t bps = Drives->GetBytesPerSector(D);
  if (bps <= 0 || n.Pos < 0) return;
  const int64_t base = s - n.Pos / bps;
  const std::vector<int32_t> added = PartRecAddedDrives();
  for (int32_t A : added) {
    PDriveInfo d = Drives->Get(A);
    if (!d || !CheckVersion(d, AVMFS5)) continue;
    const int64_t rel = base - d->FirstSector;
    // Extents may share one address space: a descriptor one of them holds
    // already is known, and goes to no other.
    for (const TVMFSExtent& e : d->VMFSInfo.Extents) {
      int64_t at = 0;
      if (e.DataBaseSector == rel && FindInodeIndex(e.Inodes, at, n.Id) &&
          SameContent(e.Inodes[static_cast<size_t>(at)], n))
        return;
    }
    for (size_t x = 0; x < d->VMFSInfo.Extents.size(); ++x) {
      TVMFSExtent& e = d->VMFSInfo.Extents[x];
      if (e.DataBaseSector != 0 && e.DataBaseSector != rel) continue;
      if (e.DataBaseSector == 0) {
        e.DataBaseSector = rel;
        ++FOwnerGeneration;
      }
      AttachInode(A, x, n, AVMFS5);
      return;
    }
  }
  if (GetInodeSize(n) <= 0) return;
  bool taken = false;
  for (int32_t A : added) {
    PDriveInfo d = Drives->Get(A);
    if (!d || !Inside(*d, s) || !CheckVersion(d, AVMFS5)) continue;
    const size_t x = AddZeroExtent(A, base - d->FirstSector);
    if (x == SIZE_MAX) {
      ++PartRecDropped;
      continue;
    }
    AttachInode(A, x, n, AVMFS5);
    taken = true;
  }
  if (taken) return;
  const TDriveInfo* p = Drives->Get(D);
  if (!p) return;
  const int32_t A = AddFoundDrive(D, p->FirstSector);
  PDriveInfo d = Drives->Get(A);
  if (!d) return;
  d->VMFSInfo.Extents.clear();
  CheckVersion(d, AVMFS5);
  const size_t x = AddZeroExtent(A, base - d->FirstSector);
  if (x != SIZE_MAX) AttachInode(A, x, n, AVMFS5);
}

bool TVMFS::ProcessDirectory5(TBytesView buf, int32_t D, int64_t s, int64_t& AOut) {
  const int64_t bps = Drives->GetBytesPerSector(D);
  std::vector<uint8_t> tmp;
  TBytesView w = buf;
  int64_t wAt = 0;  // byte of w[0] counted from sector s
  int64_t pos = 0;
  TFileRecords group;
  while (group.size() < kMaxGroupEntries) {
    if (!w.Contains(pos - wAt, kEntry5)) {
      // The buffer ends: 256 sectors more from the sector of the next entry.
      const int64_t sec = pos / bps;
      w = SearchSpan(TBytesView(), 0, kReadSectors * bps, D, s + sec, tmp);
      wAt = sec * bps;
      if (!w.Contains(pos - wAt, kEntry5)) break;
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) return !group.empty();
    }
    TFileRecord r;
    if (!ParseDirectoryEntry(w, pos - wAt, r, 5)) break;
    // A block of a directory some drive's analysis has read.
    if (group.empty() && SearchSectorAnalysed(s)) return true;
    AddUniqueRecord(r, group);
    pos += kEntry5;
  }
  if (pos == 0) return false;
  AOut = SectorsFor(pos, bps);
  if (group.size() <= 2 && group.front().Name != ".") return true;
  TPartRecFileRecord rec;
  rec.VMFS5 = true;
  rec.FirstSector = s;
  size_t i = 0;
  if (group[i].Name == ".") rec.RootId = group[i++].Id;
  if (i < group.size() && group[i].Name == "..") rec.ParentId = group[i++].Id;
  for (; i < group.size(); ++i) {
    rec.FileRecord = group[i];
    AddPartRecRecord(rec);
  }
  return true;
}

bool TVMFS::ProcessRoot6(TBytesView buf, int32_t D, int64_t s) {
  const int64_t bps = Drives->GetBytesPerSector(D);
  const int64_t at = kRoot6Dot % bps;
  if (!MayHoldEntry(buf, at)) return false;
  std::vector<uint8_t> tmp;
  const TBytesView w = SearchSpan(buf, 0, at + 2 * kEntry6, D, s, tmp);
  TFileRecord dot, dotdot;
  if (!ParseDirectoryEntry(w, at, dot, 6)) return false;
  if (dot.Name == "." && ParseDirectoryEntry(w, at + kEntry6, dotdot, 6) && dotdot.Name == "..") {
    FPartRecInfo.VMFS6RootRecord = {s - kRoot6Dot / bps, dot.Id, dotdot.Id, dotdot.OffInFile};
  }
  return true;
}

bool TVMFS::ProcessDirectory6(TBytesView buf, int32_t D, int64_t s, int64_t& AOut) {
  const int64_t bps = Drives->GetBytesPerSector(D);
  if (!MayHoldEntry(buf, kBlock6Header)) return false;
  std::vector<uint8_t> tmp;
  const TBytesView w = SearchSpan(buf, 0, kBlock6Bytes, D, s, tmp);
  TFileRecord r;
  if (!ParseDirectoryEntry(w, kBlock6Header, r, 6)) return false;
  TFileRecords kept;
  int64_t last = -1;
  for (int64_t k = 0; k < kBlock6Slots; ++k) {
    if (!ParseDirectoryEntry(w, kBlock6Header + k * kEntry6, r, 6)) continue;
    last = k;
    // An entry names its own place: on a 288-byte slot after the header of
    // a 4096-byte block of its directory.
    if (r.OffInFile <= kDir6FirstEntry || ((r.OffInFile - kDir6Base) % kBlock6Bytes - kBlock6Header) % kEntry6 != 0)
      continue;
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const TFileRecord& o) {
      return o.iType == r.iType && o.Id == r.Id && o.Name == r.Name;
    });
    if (!seen) kept.push_back(r);
  }
  if (kept.empty()) return false;
  if (kept.size() == 1 && kept.front().OffInFile > kDir6LoneEntryLimit) return false;
  TVMFS6RootRecord& root = FPartRecInfo.VMFS6RootRecord;
  if (root.LastOffInFile < kept.front().OffInFile)
    root.LastOffInFile = kept.back().OffInFile;
  else
    root = TVMFS6RootRecord();
  AOut = SectorsFor(kBlock6Header + (last + 1) * kEntry6, bps);
  // A block some drive's walk read; a block that only follows one in the
  // scan is not taken for part of it.
  if (SearchSectorAnalysed(s)) return true;
  TPartRecFileRecord rec;
  rec.VMFS5 = false;
  // Without a directory start before it, the block stands for its folder.
  rec.FirstSector = root.FirstSector > 0 ? root.FirstSector : s;
  rec.RootId = root.RootId;
  rec.ParentId = root.ParentId;
  for (const TFileRecord& e : kept) {
    rec.FileRecord = e;
    AddPartRecRecord(rec);
  }
  return true;
}

// ---------------------------------------------------------------- placing entries

void TVMFS::StorePendingRecord(const TPartRecFileRecord& ARecord) {
  auto& list = FPartRecInfo.FileRecords;
  if (list.size() >= kMaxPendingRecords) {
    const size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), [](const TPartRecFileRecord& r) { return r.Added; }),
               list.end());
    // Still full: the oldest quarter goes, so the bound costs linear time.
    if (list.size() >= kMaxPendingRecords) {
      const size_t drop = std::max<size_t>(1, list.size() / 4);
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
      PartRecDropped += drop;
    }
    (void)before;
  }
  list.push_back(ARecord);
}

void TVMFS::AddPartRecRecord(const TPartRecFileRecord& rec) {
  const std::vector<int32_t> added = PartRecAddedDrives();
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    PDriveInfo d = Drives->Get(*it);
    if (!d || !Inside(*d, rec.FirstSector) || !Fits(*d, rec.VMFS5)) continue;
    const size_t x = OwnerExtent(*it, rec);
    d = Drives->Get(*it);
    if (!d || x >= d->VMFSInfo.Extents.size()) continue;
    TVMFSInodes& inodes = d->VMFSInfo.Extents[x].Inodes;
    int64_t at = 0;
    if (!FindInodeIndex(inodes, at, rec.FileRecord.Id)) continue;
    TVMFSInode& n = inodes[static_cast<size_t>(at)];
    if (n.Added || n.iType != rec.FileRecord.iType) continue;
    n.Added = true;
    const TVMFSInode copy = n;
    AddPartRecFile(*it, x, &copy, rec, false);
    return;
  }
  StorePendingRecord(rec);
}

int64_t TVMFS::GetPartRecParent(int32_t A, size_t x, const TPartRecFileRecord& rec) {
  PDriveInfo d = Drives->Get(A);
  if (!d || x >= d->VMFSInfo.Extents.size()) return FC_ROOT;
  // Without its "." entry the folder is named after the block's sector.
  if (rec.RootId == 0) return MapObjectId(d, x, true, rec.FirstSector - d->FirstSector);
  if (rec.ParentId != rec.RootId) return MapObjectId(d, x, true, rec.RootId);
  // The root directory, whose ".." names itself.
  TVMFSExtent& e = d->VMFSInfo.Extents[x];
  if (e.RootId.ObjectID == 0) e.RootId.ObjectID = rec.RootId;
  if (e.RootId.NewID == 0) AddExtentRoot(A, x);
  d = Drives->Get(A);
  return d && x < d->VMFSInfo.Extents.size() ? d->VMFSInfo.Extents[x].RootId.NewID : FC_ROOT;
}

void TVMFS::AddPartRecFile(int32_t A, size_t x, const TVMFSInode* n, const TPartRecFileRecord& rec, bool ADeleted) {
  PDriveInfo d = Drives->Get(A);
  if (!d || !Files || x >= d->VMFSInfo.Extents.size()) return;
  const TFileRecord& r = rec.FileRecord;
  TFileInfo info;
  TFiles::ClearInfo(info, A);
  info.FirstCluster = MapObjectId(d, x, true, r.Id);
  info.blnFolder = r.iType == kDirectoryType;
  {
    const TVMFSInodes& inodes = d->VMFSInfo.Extents[x].Inodes;
    int64_t at = 0, byte = 0;
    // An entry past its directory's size is an old one, and so is one in a
    // block its directory no longer addresses.
    const bool live = !ADeleted && rec.RootId != 0 && FindInodeIndex(inodes, at, rec.RootId) &&
                      inodes[static_cast<size_t>(at)].Size > r.OffInFile &&
                      !__builtin_mul_overflow(rec.FirstSector - d->FirstSector, Drives->GetBytesPerSector(A), &byte) &&
                      DirectoryHolds(d, x, TVMFSInode(inodes[static_cast<size_t>(at)]), byte);
    d = Drives->Get(A);
    if (!d || x >= d->VMFSInfo.Extents.size()) return;
    info.blnDeleted = !live;
  }
  info.strName = r.Name;
  if (n) {
    if (!info.blnFolder) info.aSize = GetInodeSize(*n);
    info.TimeStamp.dtCreated = n->CTime;
    info.TimeStamp.dtModified = n->MTime;
    info.TimeStamp.dtAccessed = n->ATime;
  }
  const int64_t parent = GetPartRecParent(A, x, rec);
  Files->Add(info, parent, true);
  // A system file named by a loose entry: loaded now, and the ones that
  // failed before it are tried again (a pointer-block file may be what
  // they needed).
  for (int which = 0; which < 3; ++which) {
    d = Drives->Get(A);
    if (!d || x >= d->VMFSInfo.Extents.size()) return;
    if (r.Name != kSystemFileNames[which] || SystemFile(d->VMFSInfo.Extents[x], which).Item.Added) continue;
    LoadSystemFile(d, x, SystemFile(d->VMFSInfo.Extents[x], which), kSystemFileNames[which], TFileRecords{r});
    ++FOwnerGeneration;
    d = Drives->Get(A);
    if (!d || x >= d->VMFSInfo.Extents.size()) return;
    auto& pending = FPartRecInfo.SystemFiles;
    if (SystemFile(d->VMFSInfo.Extents[x], which).Header.HdrSize > 0) {
      for (size_t i = pending.size(); i-- > 0;) {
        const TPartRecSystemFile p = pending[i];
        if (p.DriveId != d->Id || p.ExtentNumber != x || p.Which < 0 || p.Which > 2) continue;
        TVMFSSystemFile& f = SystemFile(d->VMFSInfo.Extents[x], p.Which);
        LoadSystemFile(d, x, f, kSystemFileNames[p.Which], TFileRecords{p.FileRecord});
        ++FOwnerGeneration;
        if (f.Header.HdrSize > 0) pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      }
    } else {
      if (pending.size() >= kMaxPendingSystemFiles) {
        pending.erase(pending.begin());
        ++PartRecDropped;
      }
      pending.push_back(TPartRecSystemFile{d->Id, x, which, r});
    }
  }
}

void TVMFS::FlushLostFiles(bool AAll, int64_t ASector) {
  for (int32_t A : PartRecAddedDrives()) {
    const TDriveInfo* d = Drives->Get(A);
    if (!d) continue;
    auto& done = FPartRecInfo.Flushed;
    if (std::find(done.begin(), done.end(), d->Id) != done.end()) continue;
    if (!AAll && d->FirstSector + d->SectorsCount >= ASector) continue;
    done.push_back(d->Id);
    for (size_t x = 0; x < d->VMFSInfo.Extents.size(); ++x) {
      RunSearchStep(Drives, A, "VMFS", [&] { AddLostFiles(A, x, false); });
      d = Drives->Get(A);
      if (!d || !AnalyseRunning) return;
    }
  }
}

void TVMFS::PlacePendingRecords(int32_t ASearched) {
  auto& pending = FPartRecInfo.FileRecords;
  auto place = [&](int32_t A, size_t x, TPartRecFileRecord& rec) {
    PDriveInfo d = Drives->Get(A);
    if (!d || x >= d->VMFSInfo.Extents.size()) return;
    const TVMFSInode* n = nullptr;
    TVMFSInode copy;
    TVMFSInodes& inodes = d->VMFSInfo.Extents[x].Inodes;
    int64_t at = 0;
    if (FindInodeIndex(inodes, at, rec.FileRecord.Id)) {
      inodes[static_cast<size_t>(at)].Added = true;
      copy = inodes[static_cast<size_t>(at)];
      n = &copy;
    }
    rec.Added = true;
    AddPartRecFile(A, x, n, rec, true);
  };
  for (int32_t A : PartRecAddedDrives()) {
    PDriveInfo d = Drives->Get(A);
    if (!d || d->VMFSInfo.Extents.empty()) continue;
    // Entries no extent of the drive owns are named in a folder of their
    // own, without data: an ID of one extent names another file in the next.
    size_t unowned = SIZE_MAX;
    for (TPartRecFileRecord& rec : pending) {
      d = Drives->Get(A);
      if (!d) break;
      if (rec.Added || !Inside(*d, rec.FirstSector) || !CheckVersion(d, rec.VMFS5)) continue;
      size_t x = OwnerExtent(A, rec);
      if (x == SIZE_MAX) {
        if (unowned == SIZE_MAX) unowned = AddZeroExtent(A, 0);
        x = unowned;
      }
      if (x == SIZE_MAX) continue;
      place(A, x, rec);
      if (!AnalyseRunning) return;
    }
  }
  for (bool vmfs5 : {true, false}) {
    if (std::none_of(pending.begin(), pending.end(),
                     [&](const TPartRecFileRecord& r) { return !r.Added && r.VMFS5 == vmfs5; }))
      continue;
    int32_t A = -1;
    for (int32_t n : PartRecAddedDrives())
      if (PDriveInfo d = Drives->Get(n); d && CheckVersion(d, vmfs5)) {
        A = n;
        break;
      }
    if (A < 0) {
      const TDriveInfo* p = Drives->Get(ASearched);
      if (!p) return;
      A = AddFoundDrive(ASearched, p->FirstSector);
      PDriveInfo d = Drives->Get(A);
      if (!d) return;
      CheckVersion(d, vmfs5);
    }
    const size_t x = AddZeroExtent(A, 0);
    if (x == SIZE_MAX) continue;
    for (TPartRecFileRecord& rec : pending) {
      if (rec.Added || rec.VMFS5 != vmfs5) continue;
      place(A, x, rec);
      if (!AnalyseRunning) return;
    }
  }
}
