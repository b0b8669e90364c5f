// The FAT reader's part in the partition search of a full analysis: a
// directory cluster met on the drive confirms a volume found by its boot
// sector; every cluster-aligned directory of a FAT sub-drive is walked where
// it lies (deleted folders included); and a volume whose boot sector and
// tables are gone learns its cluster size from two directory clusters.
#include <algorithm>
#include <cstring>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/fat/e_uFAT.h"

namespace {

// The "." entry names the directory's own first cluster.
constexpr int kLowWord = 26, kHighWord = 20;
// A lost FAT12/16 root is taken to be the usual 512 entries (32 sectors of
// 512 bytes) right before the data area.
constexpr uint32_t kAssumedRootEntries = 512;
constexpr int64_t kAssumedRootSectors = 32;
// Directory sectors held while the cluster size is unknown; a disk full of
// directory-looking sectors with no usable geometry must not fill memory.
constexpr size_t kMaxWaitingSectors = 65536;
// Sectors before the data start read to find the tables of a FAT12/16
// volume whose boot sector is gone (reserved sectors, two copies of at
// most 256 sectors and the root folder fit many times over).
constexpr int64_t kMaxTableSearch = 8192;

bool IsFATSystem(TFileSystem f) { return f == fsFAT12 || f == fsFAT16 || f == fsFAT32; }

// A root folder has no "." entry to be known by: at the place its volume's
// boot sector gives, its first entry past any long-name parts must read as
// a short entry (a name of printable bytes, live or deleted, no attribute
// bit past the six defined). A zeroed or reused sector there does not.
bool RootOpensWithEntry(TBytesView b, int64_t p, int64_t bytes) {
  constexpr int kAttr = 11;
  constexpr uint8_t kAttrLfn = 0x0F;
  for (int64_t q = p; q + 32 <= p + bytes && b.Contains(q, 32); q += 32) {
    const uint8_t attr = b.U8(q + kAttr);
    if (attr == kAttrLfn) continue;
    const uint8_t first = b.U8(q);
    if (first == 0x00 || (attr & 0xC0) != 0) return false;
    for (int i = 0; i < 11; ++i) {
      const uint8_t c = b.U8(q + i);
      const bool marked = i == 0 && (c == 0xE5 || c == 0x05);
      if (!marked && (c < 0x20 || c == 0x7F)) return false;
    }
    return true;
  }
  return false;
}

// The places of table copies in the first sectors of a volume (area, of
// sectors of bps bytes): two back to back whose bytes agree, each opening
// with the media byte and an end mark of the variant, followed by a root
// folder before `data` (any place past them when data is 0). Each is
// (first sector, sectors per copy).
std::vector<std::pair<int64_t, int64_t>> AgreeingTables(TBytesView a, int64_t bps, int64_t data,
                                                        TFileSystem variant) {
  std::vector<int64_t> heads;
  const int64_t sectors = static_cast<int64_t>(a.Size) / bps;
  for (int64_t s = 1; s < sectors && heads.size() < 64; ++s) {
    const int64_t p = s * bps;
    const uint8_t media = a.U8(p);
    if ((media == 0xF0 || media >= 0xF8) && a.U8(p + 1) == 0xFF && a.U8(p + 2) == 0xFF &&
        (variant == fsFAT12 || a.U8(p + 3) == 0xFF))
      heads.push_back(s);
  }
  std::vector<std::pair<int64_t, int64_t>> out;
  for (size_t i = 0; i < heads.size(); ++i)
    for (size_t j = i + 1; j < heads.size(); ++j) {
      const int64_t size = heads[j] - heads[i], root = heads[j] + size;
      if (root >= sectors || (data > 0 && (root >= data || (data - root) * bps / 32 > 4096))) continue;
      if (std::memcmp(a.Data + heads[i] * bps, a.Data + heads[j] * bps, static_cast<size_t>(size * bps)) == 0)
        out.emplace_back(heads[i], size);
    }
  return out;
}

// What the volume's record says while folders of an earlier format wait for
// a second one to teach their cluster size: without it they are not listed.
std::string OlderFoldersWaitNote(const TDriveInfo& v) {
  return "folders of an earlier format of the " + TDrives::GetSystemNameBySystem(&v) + " volume at sector " +
         std::to_string(v.FirstSector) +
         " were found whose cluster size could not be learnt: their files are not listed by name (the carving "
         "pass may find them)";
}

}  // namespace

void TFAT::PartRecBegin(int32_t ADriveNumber) {
  FDriveNumber = ADriveNumber;
  FStopped = false;
  FListing = nullptr;
}

void TFAT::PartRecListRoot(PDriveInfo d) {
  if (d->FileSystem == fsFAT32) AnalyseRootCluster(d, false);
  else AnalyseRootDirectory(d, false);
}

void TFAT::PartRecAnalyseForNewDrive(TBytesView buf, int64_t AStart, int32_t ADriveNumber, int64_t ASectorNumber) {
  try {
    if (!Drives || Drives->PartRecInfo.FoundDrives.empty()) return;
    const TDriveInfo* drive = Drives->Get(ADriveNumber);
    if (!drive) return;
    const bool folder = IsDirectoryStart(*drive, buf, AStart, false);
    const int64_t A = drive->FirstSector + ASectorNumber;
    const uint16_t named = buf.LE16(AStart + kLowWord);
    const auto& found = Drives->PartRecInfo.FoundDrives;
    int32_t k = -1;
    for (int32_t i = static_cast<int32_t>(found.size()) - 1; i >= 0 && k < 0; --i) {
      const TDriveInfo& c = found[static_cast<size_t>(i)];
      const int64_t spc = c.FATInfo.SectorsPerCluster;
      if (!IsFATSystem(c.FileSystem) || spc <= 0) continue;
      // A volume whose files all sit in its root folder has no other
      // folder to be confirmed by: its root, where its geometry puts it.
      if (!folder) {
        if (c.FATInfo.RootDirFirstSector > 0 && A == c.FirstSector + int64_t{c.FATInfo.RootDirFirstSector} &&
            IsDirectoryStart(c, buf, AStart, true) && RootOpensWithEntry(buf, AStart, SectorSize(c)))
          k = i;
        continue;
      }
      const int64_t data = c.FirstSector + c.FATInfo.DataFirstSector;
      if (A < data || A > c.FirstSector + c.SectorsCount || (A - data) % spc != 0) continue;
      // Only the low word is compared: FAT12/16 keep no high word, and FAT32
      // tools often leave it stale in the "." entry.
      if (static_cast<uint16_t>(((A - data) / spc + 2) & 0xFFFF) == named) k = i;
    }
    if (k < 0) return;
    // An empty collector of any FAT variant takes the volume: its variant
    // is only the disk size's guess, and a collector left open beside the
    // placed volume would learn the geometry from that volume's own folders
    // and list them a second time under Lost and Found.
    int32_t target = -1;
    for (int32_t s : drive->SubDrives) {
      const TDriveInfo* x = Drives->Get(s);
      if (x && IsFATSystem(x->FileSystem) && Drives->IsEmpty(s)) {
        target = s;
        break;
      }
    }
    if (target < 0) target = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive,
                                                     PartRecCollectorSystem(*Drives, Drives->PartRecInfo.MainDrive));
    if (target < 0) return;
    Drives->PartRecApplyFoundDriveInfoToDrive(target, k);
    PDriveInfo d = Drives->Get(target);
    if (!d || d->FATInfo.RootDirFirstSector == 0) return;
    PartRecBegin(target);
    PartRecListRoot(d);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "FAT", e);
  }
}

void TFAT::PartRecAnalyseSector(TBytesView buf, int64_t AStart, int32_t ADriveNumber, int64_t S) {
  try {
    PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!d) return;
    const TFATInfo& f = d->FATInfo;
    const int64_t spc = f.SectorsPerCluster;
    // The drive of an older geometry takes only the folders its volume
    // hands it: every other folder on these sectors is the volume's own.
    if (f.OlderGeometryOf != 0) return;
    if (spc > 0) {
      const int64_t data = f.DataFirstSector;
      const bool rootArea = S == int64_t{f.RootDirFirstSector};
      const bool aligned = S >= data && (S - data) % spc == 0;
      const bool rootCluster = aligned && (S - data) / spc + 2 == f.RootDirFirstCluster;
      // A folder that opens off a cluster's start, or whose "." entry names
      // another cluster than the one it lies in, was written under another
      // cluster size or data start: a format of the card before this one.
      // Its entries' clusters count in that geometry, and read in this one
      // they would give another file's bytes under the photos' names.
      if (!rootArea && !rootCluster && IsDirectoryStart(*d, buf, AStart, false) &&
          (!aligned || buf.LE16(AStart + kLowWord) != static_cast<uint16_t>(((S - data) / spc + 2) & 0xFFFF))) {
        PartRecOlderGeometryFolder(ADriveNumber, buf, AStart, S);
        return;
      }
      if (!rootArea && !aligned) return;
      // Most sectors are no directory at all; look before setting up a walk.
      if (!IsDirectoryStart(*d, buf, AStart, rootArea || rootCluster)) return;
      PartRecBegin(ADriveNumber);
      if (d->FileSystem != fsFAT32 && rootArea) {
        ParseRootEntries(d, buf, AStart, false);
        return;
      }
      if (S < data) return;
      const int64_t cluster = (S - data) / spc + 2;
      if (cluster > UINT32_MAX) return;
      ParseDirectoryClusters(d, buf, AStart, false, static_cast<uint32_t>(cluster), S);
      return;
    }
    if (!IsDirectoryStart(*d, buf, AStart, false)) return;
    PartRecBegin(ADriveNumber);
    ParseDirectoryClusters(d, buf, AStart, false, 0, S);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "FAT", e);
  }
}

int32_t TFAT::OlderGeometryDrive(int32_t n, bool make) {
  if (!Drives) return -1;
  const TDriveInfo* v = Drives->Get(n);
  if (!v || v->Id == 0) return -1;
  const uint64_t id = v->Id;
  const int32_t main = Drives->PartRecInfo.MainDrive;
  const TDriveInfo* m = Drives->Get(main);
  if (!m) return -1;
  int32_t o = -1;
  for (int32_t s : m->SubDrives) {
    const TDriveInfo* x = Drives->Get(s);
    if (x && IsFATSystem(x->FileSystem) && x->FATInfo.OlderGeometryOf == id) o = s;
  }
  if (o >= 0 || !make) return o;
  o = Drives->PartRecAddSubdrive(main, v->FileSystem);
  PDriveInfo x = Drives->Get(o);
  v = Drives->Get(n);  // the drive list may have moved
  if (!x || !v) return -1;
  x->FirstSector = x->DefaultFirstSector = v->FirstSector;
  x->SectorsCount = x->DefaultSectorsCount = v->SectorsCount;
  x->BytesPerSector = x->DefaultBytesPerSector = v->BytesPerSector;
  x->FATInfo = TFATInfo{};
  x->FATInfo.OlderGeometryOf = id;
  // Offered no sector by the search: its volume hands it its folders.
  x->CanBeAnalysed = false;
  return o;
}

void TFAT::DropOlderFoldersWaitNote(const TDriveInfo& v) {
  const std::string note = OlderFoldersWaitNote(v);
  auto& notes = Drives->OpenNotes;
  notes.erase(std::remove_if(notes.begin(), notes.end(),
                             [&](const TDrives::TOpenNote& k) { return k.Drive == v.Drive && k.Text == note; }),
              notes.end());
}

void TFAT::NoteOlderPartsUnplaced(const TDriveInfo& v, size_t parts) {
  Drives->AddOpenNote(v.Drive,
                      std::to_string(parts) + " folder part" + (parts == 1 ? "" : "s") +
                          " of an earlier format of the " + TDrives::GetSystemNameBySystem(&v) +
                          " volume at sector " + std::to_string(v.FirstSector) +
                          (parts == 1 ? " was" : " were") +
                          " found whose cluster size could not be learnt: their files are not listed by "
                          "name (the carving pass may find them)",
                      true, TDrives::TNoteSource::Reader);
}

void TFAT::PartRecOlderGeometryFolder(int32_t n, TBytesView buf, int64_t APos, int64_t S) {
  if (!IsFullAnalyse() || !Drives) return;
  int32_t o = OlderGeometryDrive(n, false);
  if (o < 0) {
    o = OlderGeometryDrive(n, true);
    if (o < 0) return;
    if (const TDriveInfo* v = Drives->Get(n))
      Drives->AddOpenNote(v->Drive, OlderFoldersWaitNote(*v), true, TDrives::TNoteSource::Reader);
  }
  PDriveInfo x = Drives->Get(o);
  if (!x) return;
  const TFATInfo& f = x->FATInfo;
  PartRecBegin(o);
  if (f.SectorsPerCluster <= 0) {
    // Learns the geometry from this folder and one met before; one alone
    // waits for the clues the end of the scan weighs.
    if (const TDriveInfo* v = Drives->Get(n)) {
      std::vector<int64_t>& dots = FOlderClues[v->Id].DotFolders;
      if (dots.size() < 4096) dots.push_back(S);
    }
    ParseDirectoryClusters(x, buf, APos, false, 0, S);
    x = Drives->Get(o);
    const TDriveInfo* v = Drives->Get(n);
    if (x && v && x->FATInfo.SectorsPerCluster > 0) DropOlderFoldersWaitNote(*v);
    return;
  }
  // Learnt: a folder that fits it is walked there; one that fits neither
  // geometry belongs to yet another format and is left alone.
  const int64_t spc = f.SectorsPerCluster, data = f.DataFirstSector;
  if (S < data || (S - data) % spc != 0) return;
  const int64_t cluster = (S - data) / spc + 2;
  if (cluster > UINT32_MAX || buf.LE16(APos + kLowWord) != static_cast<uint16_t>(cluster & 0xFFFF)) return;
  ParseDirectoryClusters(x, buf, APos, false, static_cast<uint32_t>(cluster), S);
}

int TFAT::PartRecRootSectors(const TDriveInfo& d, std::array<int64_t, 2>& at) {
  const TFATInfo& f = d.FATInfo;
  const int64_t spc = f.SectorsPerCluster;
  if (spc <= 0) return 0;
  int n = 0;
  at[static_cast<size_t>(n++)] = f.RootDirFirstSector;
  // The first sector of the root cluster, where one can lie.
  int64_t offset = 0, sector = 0;
  if (f.RootDirFirstCluster >= 2 && !__builtin_mul_overflow(int64_t{f.RootDirFirstCluster} - 2, spc, &offset) &&
      !__builtin_add_overflow(int64_t{f.DataFirstSector}, offset, &sector))
    at[static_cast<size_t>(n++)] = sector;
  return n;
}

// The size guesses the variant (a FAT16 volume holds at most 2 GiB). A drive
// that is itself a FAT volume (a card imaged without its table) names its
// own: a collector of another variant at the drive's first sector is not
// taken for the volume whose boot sector stands there, which then waits for
// a subfolder to place it and never comes when the files sit in the root
// folder.
TFileSystem TFAT::PartRecCollectorSystem(const TDrives& ADrives, int32_t AMain) {
  const TDriveInfo* d = ADrives.Get(AMain);
  const int64_t size = d ? ADrives.GetSize(d) : 0;
  const TFileSystem guess = (size == 0 || size / 1024 > 2097152) ? fsFAT32 : fsFAT16;
  return d && IsFATSystem(d->FileSystem) ? d->FileSystem : guess;
}

void TFAT::PartRecDriveAdded(int32_t ADriveNumber) {
  try {
    PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!d || !GetDriveInfo(d, true) || d->FATInfo.RootDirFirstSector == 0) return;
    PartRecBegin(ADriveNumber);
    PartRecListRoot(d);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "FAT", e);
  }
}

void TFAT::AddWaitingSector(PDriveInfo d, int64_t ASector) {
  std::vector<int64_t>& w = d->FATInfo.WaitingSectors;
  if (w.size() < kMaxWaitingSectors) w.push_back(ASector);
}

bool TFAT::PartRecLearnGeometry(PDriveInfo d, TBytesView buf, int64_t APos, int64_t S) {
  TFATInfo& f = d->FATInfo;
  if (!IsFullAnalyse() || f.SectorsPerCluster > 0) return true;
  AddWaitingSector(d, S);
  const int64_t c = int64_t{buf.LE16(APos + kLowWord)} + 65536 * int64_t{buf.LE16(APos + kHighWord)};
  if (c < 2) return false;
  if (f.LastSector == 0) {
    f.LastSector = S;
    f.LastCluster = static_cast<uint32_t>(c);
    return false;
  }
  const uint32_t step = static_cast<uint32_t>(c) - f.LastCluster;
  // The same cluster again teaches nothing and keeps the reference.
  if (step == 0) return false;
  const int64_t distance = S - f.LastSector;
  const int64_t k = distance > 0 && distance % step == 0 ? distance / step : 0;
  const bool power = k >= 2 && k <= 128 && IsPowerOfTwo(k);
  const int64_t data = S - k * (c - 2);
  if (!power || data < 0 || data > UINT32_MAX ||
      (d->FileSystem != fsFAT32 && data < kAssumedRootSectors)) {
    f.LastSector = S;
    f.LastCluster = static_cast<uint32_t>(c);
    return false;
  }
  if (!SetLearntGeometry(d, k, data)) {
    f.LastSector = S;
    f.LastCluster = static_cast<uint32_t>(c);
    return false;
  }
  PartRecParseWaitingSectors(d);
  return true;
}

bool TFAT::SetLearntGeometry(PDriveInfo d, int64_t k, int64_t data) {
  TFATInfo& f = d->FATInfo;
  if (k <= 0 || k > 128 || data < 0 || data > UINT32_MAX) return false;
  // An older format of a volume was made by a formatter that picks the
  // variant by the cluster count, as the format itself is told apart.
  if (f.OlderGeometryOf != 0 && data < d->SectorsCount) {
    const int64_t clusters = (d->SectorsCount - data) / k;
    const TFileSystem variant = clusters >= 65525 ? fsFAT32 : clusters >= 4085 ? fsFAT16 : fsFAT12;
    if (variant != fsFAT32 && data < kAssumedRootSectors) return false;
    d->FileSystem = d->DefaultSystem = variant;
  }
  if (d->FileSystem != fsFAT32 && data < kAssumedRootSectors) return false;
  f.SectorsPerCluster = static_cast<int32_t>(k);
  f.DataFirstSector = static_cast<uint32_t>(data);
  if (d->FileSystem == fsFAT32) {
    f.RootDirFirstSector = f.DataFirstSector;
    f.RootDirFirstCluster = 2;
  } else {
    f.RootDirFirstSector = static_cast<uint32_t>(data - kAssumedRootSectors);
    f.RootDirMaxFiles = kAssumedRootEntries;
  }
  if (f.OlderGeometryOf == 0 && Drives && !PartRecFindTables(d))
    Drives->AddOpenNote(d->Drive,
                        "the boot sector of the " + TDrives::GetSystemNameBySystem(d) + " volume at sector " +
                            std::to_string(d->FirstSector) +
                            " was lost and no allocation table that fits its folders was found: its layout "
                            "(cluster size, data start, root folder) was guessed from its folders, its files "
                            "are read as one run from their first cluster and marked, and their entries keep "
                            "the state their folder gives",
                        true, TDrives::TNoteSource::Reader);
  return true;
}

bool TFAT::PartRecFindTables(PDriveInfo d) {
  TFATInfo& f = d->FATInfo;
  if (!General || d->FileSystem == fsFAT32 || f.SectorsPerCluster <= 0) return false;
  const int64_t bps = SectorSize(*d);
  const int64_t data = f.DataFirstSector;
  if (bps <= 0 || data <= 2 || data > kMaxTableSearch || data >= d->SectorsCount) return false;
  // The variant follows from the cluster count, as the formatter chose it.
  const int64_t clusters = (d->SectorsCount - data) / f.SectorsPerCluster;
  if (clusters >= 65525) return false;
  const TFileSystem variant = clusters >= 4085 ? fsFAT16 : fsFAT12;
  const int64_t halves = variant == fsFAT16 ? 4 : 3;
  std::vector<uint8_t> area;
  if (!SetByteArrayLength(area, data * bps)) return false;
  const int64_t failedBefore = General->FailedSectorTotal;
  if (General->ReadSectors(d, d->FirstSector, data, area.data()) <= 0 || General->FailedSectorTotal > failedBefore)
    return false;
  const TBytesView a(area);
  int64_t first = 0, size = 0;
  int found = 0;
  for (const auto& [at, sectors] : AgreeingTables(a, bps, data, variant)) {
    // Every cluster has its entry.
    if (sectors * bps * 2 / halves < clusters + 2) continue;
    first = at;
    size = sectors;
    ++found;
  }
  if (found != 1) return false;
  const TFATInfo saved = f;
  const TFileSystem savedSystem = d->FileSystem;
  d->FileSystem = d->DefaultSystem = variant;
  f.FATFirstSector = static_cast<uint32_t>(first);
  f.FATSize = static_cast<uint32_t>(size);
  f.FATCount = 2;
  f.RootDirFirstSector = static_cast<uint32_t>(first + 2 * size);
  f.RootDirMaxFiles = static_cast<uint32_t>((data - f.RootDirFirstSector) * bps / 32);
  const bool sound = FillTable(d, f.FATTable, 0, nullptr, nullptr) && RootChainsFit(d, a);
  if (!sound) {
    f = saved;
    d->FileSystem = d->DefaultSystem = savedSystem;
    return false;
  }
  Drives->AddOpenNote(d->Drive,
                      "the boot sector of the " + TDrives::GetSystemNameBySystem(d) + " volume at sector " +
                          std::to_string(d->FirstSector) +
                          " was lost: its layout was rebuilt from its folders and its two agreeing copies of "
                          "the allocation table, which hold the chains of its root folder's files",
                      false, TDrives::TNoteSource::Reader);
  return true;
}

void TFAT::PartRecParseWaitingSectors(PDriveInfo d) {
  const int32_t n = FDriveNumber;
  PartRecListRoot(d);
  const TFATInfo& f = d->FATInfo;
  const int64_t spc = f.SectorsPerCluster;
  const int64_t data = f.DataFirstSector;
  std::vector<uint8_t> buf;
  const std::vector<int64_t> waiting = f.WaitingSectors;
  if (spc > 0 && General && SetByteArrayLength(buf, spc * SectorSize(*d))) {
    for (int64_t s : waiting) {
      if (!AnalyseRunning) break;
      if (s == int64_t{f.RootDirFirstSector} || s < data || (s - data) % spc != 0) continue;
      const int64_t cluster = (s - data) / spc + 2;
      if (cluster > UINT32_MAX) continue;
      if (General->ReadSectors(d, d->FirstSector + s, spc, buf.data()) > 0) {
        FDriveNumber = n;
        ParseDirectoryClusters(d, TBytesView(buf), 0, false, static_cast<uint32_t>(cluster));
      }
      ApplicationProcessMessages();
    }
  }
  d->FATInfo.WaitingSectors.clear();
}

bool TFAT::RootChainsFit(PDriveInfo d, TBytesView a) {
  // The layout holds where every file of the root folder has a chain of as
  // many clusters as its size asks and every folder's first cluster is in
  // use: a wrong cluster size or data start breaks one of them.
  const TFATInfo& f = d->FATInfo;
  const int64_t bps = SectorSize(*d);
  const int64_t cb = f.SectorsPerCluster * bps;
  const int64_t maxCluster = ClusterCount(*d) + 1;
  if (cb <= 0 || f.FATTable.empty()) return false;
  const int64_t end = std::min<int64_t>(int64_t{f.DataFirstSector} * bps, static_cast<int64_t>(a.Size));
  for (int64_t p = int64_t{f.RootDirFirstSector} * bps; p + 32 <= end && a.Contains(p, 32); p += 32) {
    const uint8_t c0 = a.U8(p), attr = a.U8(p + 11);
    if (c0 == 0x00) break;
    if (c0 == 0xE5 || attr == 0x0F || (attr & 0x08) != 0) continue;
    const int64_t start = a.LE16(p + 26);
    const int64_t bytes = a.LE32(p + 28);
    if ((attr & 0x10) != 0) {
      if (start < 2 || start > maxCluster || IsClusterFreeOrBad(d, static_cast<uint32_t>(start))) return false;
      continue;
    }
    if (bytes == 0) continue;
    const int64_t want = CeilDiv(bytes, cb);
    if (start < 2 || start > maxCluster || LiveChainClusters(d, start, want + 1) != want) return false;
  }
  return true;
}

void TFAT::PartRecPlaceByTables(int32_t D) {
  if (!IsFullAnalyse() || !Drives || !General) return;
  const TDriveInfo* m = Drives->Get(D);
  if (!m || IsFATSystem(m->FileSystem) || m->SectorsCount <= 0) return;
  // A drive without sectors of its own (a pool over its members) was not
  // searched, and reading its start would only fail.
  if (!NotSearchable(m).empty()) return;
  // Only a drive on which the search placed nothing: a FAT collector that
  // holds folders it could not place yet is taken over.
  int32_t target = -1;
  for (int32_t s : m->SubDrives) {
    const TDriveInfo* x = Drives->Get(s);
    if (!x) continue;
    if (IsFATSystem(x->FileSystem) && x->FATInfo.SectorsPerCluster <= 0 && x->FATInfo.OlderGeometryOf == 0) {
      if (target < 0) target = s;
      continue;
    }
    if (!Drives->IsEmpty(s)) return;
  }
  const int64_t bps = m->BytesPerSector > 0 ? m->BytesPerSector : 512;
  const int64_t span = std::min<int64_t>(kMaxTableSearch, m->SectorsCount);
  std::vector<uint8_t> area;
  if (!SetByteArrayLength(area, span * bps)) return;
  const int64_t failedBefore = General->FailedSectorTotal;
  if (General->ReadSectors(const_cast<PDriveInfo>(m), m->FirstSector, span, area.data()) <= 0 ||
      General->FailedSectorTotal > failedBefore)
    return;
  const TBytesView a(area);
  // The volume ends where the drive ends, or where the partition that
  // holds the tables ends: a volume in a partition is no larger than it,
  // and the sectors past it (other partitions, the table's backup) would
  // teach a cluster size the formatter never chose. It then begins where
  // the partition does.
  auto bounds = [&](int64_t first) -> std::pair<int64_t, int64_t> {
    for (int32_t v : m->Volumes) {
      const TDriveInfo* x = Drives->Get(v);
      if (!x || x == m || x->SectorsCount <= 0) continue;
      const int64_t base = x->FirstSector - m->FirstSector;
      if (base < 0 || base > first || first >= base + x->SectorsCount || base >= m->SectorsCount) continue;
      return {base, std::min(x->SectorsCount, m->SectorsCount - base)};
    }
    return {0, m->SectorsCount};
  };
  // The root folder is taken to be the usual 512 entries; the cluster size
  // is the smallest whose clusters the table describes, as the formatter
  // sized it, and the variant the one the cluster count makes. First and
  // Data count from Base, the volume's first sector on the drive.
  struct TPick {
    TFileSystem Variant;
    int64_t Base, Count, First, Size, Spc, Data;
  };
  std::vector<TPick> picks;
  for (const TFileSystem variant : {fsFAT16, fsFAT12}) {
    const int64_t halves = variant == fsFAT16 ? 4 : 3;
    for (const auto& [at, size] : AgreeingTables(a, bps, 0, variant)) {
      const auto [base, count] = bounds(at);
      const int64_t first = at - base;
      const int64_t root = first + 2 * size, data = root + kAssumedRootSectors;
      if (data >= count || !RootOpensWithEntry(a, (base + root) * bps, bps)) continue;
      for (int64_t k = 1; k <= 128; k *= 2) {
        const int64_t clusters = (count - data) / k;
        if (size * bps * 2 / halves < clusters + 2) continue;
        if ((clusters >= 4085 ? fsFAT16 : fsFAT12) == variant && clusters < 65525)
          picks.push_back({variant, base, count, first, size, k, data});
        break;
      }
    }
  }
  if (picks.size() != 1) return;
  const TPick& p = picks.front();
  if (target < 0) target = Drives->PartRecAddSubdrive(D, p.Variant);
  PDriveInfo d = Drives->Get(target);
  m = Drives->Get(D);
  if (!d || !m) return;
  d->FirstSector = d->DefaultFirstSector = m->FirstSector + p.Base;
  d->SectorsCount = d->DefaultSectorsCount = p.Count;
  d->BytesPerSector = d->DefaultBytesPerSector = static_cast<int32_t>(bps);
  d->FileSystem = d->DefaultSystem = p.Variant;
  TFATInfo& f = d->FATInfo;
  // The folders the scan met wait at their sectors from the drive's start.
  std::vector<int64_t> waiting;
  for (const int64_t s : f.WaitingSectors)
    if (s >= p.Base) waiting.push_back(s - p.Base);
  f = TFATInfo{};
  f.WaitingSectors = waiting;
  f.SectorsPerCluster = static_cast<int32_t>(p.Spc);
  f.FATFirstSector = static_cast<uint32_t>(p.First);
  f.FATSize = static_cast<uint32_t>(p.Size);
  f.FATCount = 2;
  f.RootDirFirstSector = static_cast<uint32_t>(p.First + 2 * p.Size);
  f.RootDirMaxFiles = kAssumedRootEntries;
  f.DataFirstSector = static_cast<uint32_t>(p.Data);
  const bool checked =
      FillTable(d, f.FATTable, 0, nullptr, nullptr) && RootChainsFit(d, a.Sub(p.Base * bps, static_cast<int64_t>(a.Size) - p.Base * bps));
  if (!checked) {
    // Nothing confirms the cluster size: files are read as one run and marked.
    f.FATTable.clear();
  }
  Drives->AddOpenNote(d->Drive,
                      "the boot sector of the " + TDrives::GetSystemNameBySystem(d) + " volume at sector " +
                          std::to_string(d->FirstSector) + " was lost: its layout was " +
                          (checked ? "rebuilt from its two agreeing copies of the allocation table, which hold "
                                     "the chains of its root folder's files"
                                   : "guessed from its copies of the allocation table, which do not hold the "
                                     "chains of its root folder's files: its files are read as one run from "
                                     "their first cluster and marked"),
                      !checked, TDrives::TNoteSource::Reader);
  PartRecBegin(target);
  if (!checked) {
    PartRecParseWaitingSectors(d);
    return;
  }
  // With its table the volume is walked from its root as when it is read
  // whole; folders the scan met that the walk did not reach (deleted ones)
  // are read where they lie.
  FWaitingClusters.clear();
  FWaitingHead = 0;
  FKnownClusters.clear();
  AnalyseRootDirectory(d, true);
  ProcessWaitingClusters(d);
  d = Drives->Get(target);
  if (!d) return;
  const std::vector<int64_t> met = d->FATInfo.WaitingSectors;
  d->FATInfo.WaitingSectors.clear();
  const int64_t spc = p.Spc;
  std::vector<uint8_t> buf;
  for (int64_t s : met) {
    if (!AnalyseRunning || !SetByteArrayLength(buf, spc * bps)) break;
    if (s < p.Data || (s - p.Data) % spc != 0) continue;
    const int64_t cluster = (s - p.Data) / spc + 2;
    if (cluster > UINT32_MAX || FKnownClusters.count(static_cast<uint32_t>(cluster))) continue;
    d = Drives->Get(target);
    if (!d || General->ReadSectors(d, d->FirstSector + s, spc, buf.data()) <= 0) continue;
    PartRecBegin(target);
    ParseDirectoryClusters(d, TBytesView(buf), 0, false, static_cast<uint32_t>(cluster));
  }
  FWaitingClusters.clear();
  FWaitingHead = 0;
  FKnownClusters.clear();
}
