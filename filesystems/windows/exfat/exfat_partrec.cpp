// The exFAT reader's part in the partition search of a full analysis: a
// directory cluster inside a volume found by its boot sector attaches that
// volume; every cluster-aligned directory of an exFAT sub-drive is parsed
// where it lies; a volume without boot region learns its root, cluster size
// and cluster heap from the directory clusters met.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/exfat/boot_sector.h"
#include "filesystems/windows/exfat/e_uexFAT.h"

namespace {

constexpr int ENTRY_SIZE = 32;
// The first cluster of a stream extension in the second entry of a
// directory cluster. The root's bitmap entry there says nothing of where
// the root lies, so it is no clue to the cluster size.
constexpr int SECOND_ENTRY_CLUSTER = ENTRY_SIZE + 20;
// Largest cluster the format allows: 32 MiB in 512-byte sectors.
constexpr int64_t MAX_SECTORS_PER_CLUSTER = 65536;
// Directory sectors held while the cluster size is unknown.
constexpr size_t MAX_WAITING_SECTORS = 65536;
// Folders of an earlier format kept per volume.
constexpr size_t MAX_OLDER_FOLDERS = 1024;
constexpr uint8_t ENTRY_BITMAP = 0x81;
constexpr uint8_t ENTRY_UPCASE = 0x82;
// Where the label, bitmap and up-case entries of a root may stand: a
// TexFAT root holds a second bitmap before the up-case table.
constexpr int ROOT_META_ENTRIES = 4;
constexpr int META_CHECKSUM = 4;
constexpr int META_FIRST_CLUSTER = 20;
constexpr int META_LENGTH = 24;
// A full up-case table maps 65536 UTF-16 units: 128 KiB; compressed ones
// are shorter.
constexpr uint64_t MAX_UPCASE_BYTES = 131072;
// The FAT is looked for in pieces of this many sectors, no further into the
// volume than the formatters place it (they align it to at most 32 MiB).
constexpr int64_t FAT_SEARCH_SECTORS = 256;
constexpr int64_t MAX_FAT_OFFSET = 65536;
// A volume of more clusters keeps no map of the clusters chains link to
// (it would take 2 MiB and a read of 64 MiB of FAT).
constexpr uint64_t MAX_LINKED_CLUSTERS = uint64_t{1} << 24;

// Whether the contiguous files of a directory cluster at pos (bytes bytes)
// fit clusters of cb bytes and a heap of last clusters: exFAT keeps no "."
// entry that names a folder's own cluster, but a folder written under
// another cluster size tells itself by its files, each one a run of
// clusters that in this geometry runs into the next one's start or past
// the heap. Most of the runs must, so that a deleted file whose clusters
// a later file took does not make a folder of this volume look foreign.
bool EntriesFitGeometry(TBytesView b, int64_t pos, int64_t bytes, int64_t cb, int64_t last) {
  constexpr uint8_t kStream = 0x40;  // the in-use bit cleared: live or deleted
  constexpr uint8_t kNoFatChain = 0x02;
  std::vector<std::pair<int64_t, int64_t>> runs;  // first cluster, clusters
  for (int64_t p = pos; p + ENTRY_SIZE <= pos + bytes && b.Contains(p, ENTRY_SIZE); p += ENTRY_SIZE) {
    if ((b.U8(p) & 0x7F) != kStream || (b.U8(p + 1) & kNoFatChain) == 0) continue;
    const int64_t first = b.LE32(p + 20);
    const uint64_t length = b.LE64(p + 24);
    if (first < 2 || length == 0 || length > (uint64_t{1} << 48)) continue;
    runs.emplace_back(first, static_cast<int64_t>((length + static_cast<uint64_t>(cb) - 1) / static_cast<uint64_t>(cb)));
  }
  if (runs.size() < 2) return true;
  std::sort(runs.begin(), runs.end());
  size_t misfits = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const int64_t end = runs[i].first + runs[i].second;  // past the run
    if (end - 1 > last || (i + 1 < runs.size() && end > runs[i + 1].first)) ++misfits;
  }
  return misfits * 2 < runs.size();
}

// What the volume's record says of folders of an earlier format whose files
// are not listed.
std::string OlderFoldersNote(const TDriveInfo& d) {
  return "folders of an earlier format of the exFAT volume at sector " + std::to_string(d.FirstSector) +
         " were found, whose files lie under another cluster size: their files are not listed by name (the "
         "carving pass may find them)";
}

uint32_t UpcaseChecksum(TBytesView v) {
  uint32_t sum = 0;
  for (size_t i = 0; i < v.Size; ++i) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + v.U8(static_cast<int64_t>(i));
  return sum;
}

}  // namespace

void TexFAT::AddWaitingSector(int32_t ADriveNumber, int64_t ASector) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (d && d->exFATInfo.WaitingSectors.size() < MAX_WAITING_SECTORS) d->exFATInfo.WaitingSectors.push_back(ASector);
}

bool TexFAT::PartRecLearnGeometry(TBytesView buf, int64_t pos, int32_t ADriveNumber, int64_t ASector) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return false;
  TexFATInfo& x = d->exFATInfo;
  if (!IsFullAnalyse() || x.SectorsPerCluster > 0) return true;
  AddWaitingSector(ADriveNumber, ASector);
  const uint8_t type = buf.U8(pos + ENTRY_SIZE);
  const uint32_t c = (type == 0x40 || type == 0xC0) ? buf.LE32(pos + SECOND_ENTRY_CLUSTER) : 0;
  if (c < 2) return false;
  if (x.LastSector == 0 || c == x.LastCluster) {
    x.LastSector = ASector;
    x.LastCluster = c;
    return false;
  }
  const uint32_t step = c - x.LastCluster;
  const uint64_t distance = static_cast<uint64_t>(ASector - x.LastSector);
  const uint64_t h = distance % step == 0 ? distance / step : 0;
  bool ok = h >= 2 && h <= static_cast<uint64_t>(MAX_SECTORS_PER_CLUSTER) && IsPowerOfTwo(static_cast<int64_t>(h));
  int64_t data = 0, rootSector = x.RootDirFirstSector, rootCluster = x.RootDirFirstCluster;
  if (ok) {
    const int64_t k = static_cast<int64_t>(h);
    if (rootSector > 0 && rootCluster > 0) {
      data = rootSector - (rootCluster - 2) * k;
    } else {
      // The cluster just met is taken to be cluster c - 1: its first file
      // usually starts in the cluster right after its own directory.
      data = ASector - (int64_t{c} - 3) * k;
      if (rootSector == 0) {
        rootCluster = 4;
        rootSector = data + 2 * k;
      } else {
        rootCluster = (rootSector - data) / k + 2;
      }
    }
    // Places outside the volume or beyond the record's fields teach nothing.
    ok = data >= 0 && data <= UINT32_MAX && rootSector >= data && rootSector <= UINT32_MAX && rootCluster >= 2 &&
         rootCluster <= UINT32_MAX;
  }
  if (!ok) {
    x.LastSector = ASector;
    x.LastCluster = c;
    return false;
  }
  x.SectorsPerCluster = static_cast<int32_t>(h);
  x.DataFirstSector = static_cast<uint32_t>(data);
  x.RootDirFirstSector = static_cast<uint32_t>(rootSector);
  x.RootDirFirstCluster = static_cast<uint32_t>(rootCluster);
  // Reads check clusters against the count; without the boot region it is
  // what the sub-drive can hold.
  const int64_t clusters = d->SectorsCount > data ? (d->SectorsCount - data) / static_cast<int64_t>(h) : 0;
  x.ClusterCount = static_cast<uint32_t>(std::min<int64_t>(clusters, UINT32_MAX - 11));
  PartRecFindFAT(d);
  PartRecParseWaitingSectors(ADriveNumber);
  return true;
}

bool TexFAT::PartRecGeometryFromRoot(TBytesView buf, int64_t pos, int32_t ADriveNumber, int64_t ASector) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d || !General || ASector <= 0) return false;
  const int64_t bps = Drives->GetBytesPerSector(d);
  if (bps <= 0) return false;
  // A root inside a volume whose boot sector the search found is that
  // volume's: its first folder cluster attaches it with its own geometry,
  // and a collector that had listed the root would keep it from that.
  const int64_t abs = d->FirstSector + ASector;
  for (const TDriveInfo& f : Drives->PartRecInfo.FoundDrives)
    if (f.FileSystem == fsExFAT && f.FirstSector <= abs && abs < f.FirstSector + f.SectorsCount) return false;
  int64_t bitmapAt = -1, upcaseAt = -1;
  for (int k = 1; k < ROOT_META_ENTRIES && buf.Contains(pos + k * ENTRY_SIZE, ENTRY_SIZE); ++k) {
    const int64_t at = pos + k * ENTRY_SIZE;
    if (buf.U8(at) == ENTRY_BITMAP && bitmapAt < 0) bitmapAt = at;
    if (buf.U8(at) == ENTRY_UPCASE && upcaseAt < 0) upcaseAt = at;
  }
  if (bitmapAt < 0 || upcaseAt < 0) return false;
  const int64_t bitmapFirst = buf.LE32(bitmapAt + META_FIRST_CLUSTER);
  const uint64_t bitmapLength = buf.LE64(bitmapAt + META_LENGTH);
  const int64_t upcaseFirst = buf.LE32(upcaseAt + META_FIRST_CLUSTER);
  const uint64_t upcaseLength = buf.LE64(upcaseAt + META_LENGTH);
  const uint32_t upcaseSum = buf.LE32(upcaseAt + META_CHECKSUM);
  if (bitmapFirst < 2 || upcaseFirst < 2 || bitmapLength == 0 || upcaseLength == 0 ||
      upcaseLength > MAX_UPCASE_BYTES || bitmapLength > UINT32_MAX / 8 + 1)
    return false;
  std::vector<uint8_t> upcase, bitmap;
  if (!SetByteArrayLength(upcase, static_cast<int64_t>(upcaseLength + static_cast<uint64_t>(bps) - 1) / bps * bps) ||
      !SetByteArrayLength(bitmap, bps))
    return false;
  // The root lies right after the up-case table (the formatters write the
  // bitmap, the up-case table and the root one after the other). Each
  // cluster size then puts the table and the bitmap somewhere before the
  // root: only the true one finds the table with its own checksum there and
  // the bitmap marking its own, the table's and the root's clusters used.
  int64_t found = 0, foundData = 0, foundRoot = 0;
  for (int64_t spc = 1; spc <= MAX_SECTORS_PER_CLUSTER; spc *= 2) {
    const int64_t bytes = spc * bps;
    const int64_t root = upcaseFirst + static_cast<int64_t>((upcaseLength + static_cast<uint64_t>(bytes) - 1) /
                                                            static_cast<uint64_t>(bytes));
    const int64_t data = ASector - (root - 2) * spc;
    if (root > UINT32_MAX || data < 0 || data > UINT32_MAX) continue;
    const int64_t upcaseSector = data + (upcaseFirst - 2) * spc;
    const int64_t upcaseSectors = static_cast<int64_t>(upcase.size()) / bps;
    if (General->ReadSectors(d, d->FirstSector + upcaseSector, upcaseSectors, upcase.data()) <= 0) continue;
    if (UpcaseChecksum(TBytesView(upcase).Sub(0, static_cast<int64_t>(upcaseLength))) != upcaseSum) continue;
    if (General->ReadSectors(d, d->FirstSector + data + (bitmapFirst - 2) * spc, 1, bitmap.data()) <= 0) continue;
    bool used = true;
    for (int64_t c : {bitmapFirst, upcaseFirst, root}) {
      const int64_t bit = c - 2;
      if (bit / 8 < bps) used = used && ((bitmap[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1) != 0;
    }
    if (!used) continue;
    if (found > 0) return false;  // two sizes fit: the scan's folders decide
    found = spc, foundData = data, foundRoot = root;
  }
  if (found == 0) return false;
  TexFATInfo& x = d->exFATInfo;
  x.SectorsPerCluster = static_cast<int32_t>(found);
  x.DataFirstSector = static_cast<uint32_t>(foundData);
  x.RootDirFirstCluster = static_cast<uint32_t>(foundRoot);
  const int64_t fits = d->SectorsCount > foundData ? (d->SectorsCount - foundData) / found : 0;
  x.ClusterCount = static_cast<uint32_t>(
      std::min<int64_t>({fits, static_cast<int64_t>(bitmapLength) * 8, int64_t{UINT32_MAX} - 11}));
  PartRecFindFAT(d);
  return true;
}

void TexFAT::PartRecFindFAT(PDriveInfo d) {
  if (!d || !General || !Drives) return;
  TexFATInfo& x = d->exFATInfo;
  if (x.FATFirstSector != 0 || x.FoundFATSector != 0 || x.SectorsPerCluster <= 0 || x.RootDirFirstCluster < 2)
    return;
  const int64_t bps = Drives->GetBytesPerSector(d);
  if (bps < 512) return;
  const int64_t end = std::min<int64_t>(x.DataFirstSector, MAX_FAT_OFFSET);
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, FAT_SEARCH_SECTORS * bps)) return;
  int64_t fat = 0;
  for (int64_t s = 2 * exfat::BOOT_REGION_SECTORS; s < end && fat == 0; s += FAT_SEARCH_SECTORS) {
    const int64_t n = std::min<int64_t>(FAT_SEARCH_SECTORS, end - s);
    if (General->ReadSectors(d, d->FirstSector + s, n, buf.data()) <= 0) continue;
    const TBytesView v(buf);
    for (int64_t k = 0; k < n && fat == 0; ++k) {
      if (v.LE32(k * bps) != FIRST_EOF || v.LE32(k * bps + 4) != UINT32_MAX) continue;
      // The root's own entry: a link or the end of its chain, never free.
      const int64_t rootAt = (s + k) * bps + int64_t{x.RootDirFirstCluster} * 4;
      std::vector<uint8_t> sector(static_cast<size_t>(bps));
      if (rootAt / bps >= x.DataFirstSector ||
          General->ReadSectors(d, d->FirstSector + rootAt / bps, 1, sector.data()) <= 0)
        continue;
      const uint32_t e = TBytesView(sector).LE32(rootAt % bps);
      if (e >= 2 && e != BAD_CLUSTER && (e >= FIRST_EOF || e <= uint64_t{x.ClusterCount} + 1)) fat = s + k;
    }
  }
  if (fat == 0) return;
  x.FoundFATSector = static_cast<uint32_t>(fat);
  x.FATSize = static_cast<uint32_t>(x.DataFirstSector - fat);
  // The clusters chains link to, from the FAT read in large pieces; a
  // volume of more clusters than this goes without (its chains are still
  // followed from their first cluster).
  const uint64_t clusters = uint64_t{x.ClusterCount} + 2;
  if (clusters > MAX_LINKED_CLUSTERS) return;
  std::vector<bool>& linked = FLinkedClusters[d->Id];
  linked.assign(clusters, false);
  const int64_t perPiece = FAT_SEARCH_SECTORS * bps / 4;
  for (uint64_t c = 0; c < clusters; c += static_cast<uint64_t>(perPiece)) {
    const int64_t s = fat + static_cast<int64_t>(c) * 4 / bps;
    if (s >= x.DataFirstSector) break;
    const int64_t n = std::min<int64_t>(FAT_SEARCH_SECTORS, x.DataFirstSector - s);
    std::fill(buf.begin(), buf.end(), 0);
    if (General->ReadSectors(d, d->FirstSector + s, n, buf.data()) <= 0) continue;
    const TBytesView v(buf);
    for (int64_t i = 0; i < perPiece && c + static_cast<uint64_t>(i) < clusters; ++i) {
      const uint32_t e = v.LE32(i * 4);
      if (e >= 2 && e < clusters && c + static_cast<uint64_t>(i) >= 2) linked[e] = true;
    }
    ApplicationProcessMessages(false);
  }
}

bool TexFAT::PartRecLinked(const TDriveInfo* d, uint32_t ACluster) const {
  if (!d) return false;
  const auto it = FLinkedClusters.find(d->Id);
  return it != FLinkedClusters.end() && ACluster < it->second.size() && it->second[ACluster];
}

void TexFAT::PartRecParseWaitingSectors(int32_t ADriveNumber) {
  // The volume's tree is walked from its root first: the files of its live
  // folders keep their own states, and the folders met before the root are
  // read below as loose ones only where the tree does not hold them.
  DoBeforeAnalyse();
  AnalyseRootDirectory(ADriveNumber, true);
  if (AnalyseRunning) ProcessWaitingClusters(ADriveNumber, false);
  DoAfterAnalyse();
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d || !General) return;
  const auto tree = FTreeClusters.find(d->Id);
  const TexFATInfo& x = d->exFATInfo;
  const int64_t spc = x.SectorsPerCluster;
  const int64_t data = x.DataFirstSector;
  const std::vector<int64_t> waiting = x.WaitingSectors;
  std::vector<uint8_t> buf;
  if (spc > 0 && SetByteArrayLength(buf, spc * Drives->GetBytesPerSector(d))) {
    for (int64_t s : waiting) {
      if (!AnalyseRunning) break;
      if (s == int64_t{x.RootDirFirstSector} || s < data || (s - data) % spc != 0) continue;
      const int64_t cluster = (s - data) / spc + 2;
      if (cluster > UINT32_MAX || PartRecLinked(d, static_cast<uint32_t>(cluster))) continue;
      if (tree != FTreeClusters.end() && tree->second.count(static_cast<uint32_t>(cluster))) continue;
      if (General->ReadSectors(d, d->FirstSector + s, spc, buf.data()) > 0)
        ParseDirectoryClusters(ADriveNumber, buf, 0, false, true, static_cast<uint32_t>(cluster), s, false);
      ApplicationProcessMessages();
      d = Drives->Get(ADriveNumber);
      if (!d) return;
    }
  }
  d->exFATInfo.WaitingSectors.clear();
}

void TexFAT::PartRecAnalyseSector(TBytesView buf, int64_t AStart, int32_t ADriveNumber, int64_t S) {
  try {
    const PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!d) return;
    // Most sectors open no entry set at all.
    if (!IsDirectoryStart(buf, AStart, false) && !IsDirectoryStart(buf, AStart, true)) return;
    const TexFATInfo& x = d->exFATInfo;
    const int64_t spc = x.SectorsPerCluster;
    if (spc <= 0) {
      ParseDirectoryClusters(ADriveNumber, buf, AStart, false, true, 0, S, false);
      return;
    }
    const int64_t data = x.DataFirstSector;
    if (S != int64_t{x.RootDirFirstSector} && (S < data || (S - data) % spc != 0)) return;
    if (S < data) return;
    const int64_t cluster = (S - data) / spc + 2;
    if (cluster > UINT32_MAX) return;
    // A cluster of the volume's own tree is listed there, with each entry's
    // own state.
    const auto tree = FTreeClusters.find(d->Id);
    if (tree != FTreeClusters.end() && tree->second.count(static_cast<uint32_t>(cluster))) return;
    // A folder of an earlier format of the card, under another cluster
    // size: its files' clusters count in that geometry, and read in this
    // one they would give other bytes under the photos' names. It is not
    // listed, and the volume's record says so.
    const int64_t bps = Drives->GetBytesPerSector(d);
    if (bps > 0 && x.ClusterCount > 0 && x.FATFirstSector != 0 &&
        !EntriesFitGeometry(buf, AStart, spc * bps, spc * bps, int64_t{x.ClusterCount} + 1)) {
      if (FOlderFolderNoted.insert(d->Id).second)
        Drives->AddOpenNote(d->Drive, OlderFoldersNote(*d), true, TDrives::TNoteSource::Reader);
      // Kept for the end of the scan, which may learn their geometry.
      std::vector<TOlderFolder>& kept = FOlderClues[d->Id].Folders;
      const TBytesView here = buf.Sub(AStart, std::min<int64_t>(spc * bps, static_cast<int64_t>(buf.Size) - AStart));
      if (kept.size() < MAX_OLDER_FOLDERS && here.Data)
        kept.push_back({S, std::vector<uint8_t>(here.Data, here.Data + here.Size)});
      return;
    }
    // A cluster a chain links to is walked from the chain's first cluster,
    // as the rest of its folder.
    if (PartRecLinked(d, static_cast<uint32_t>(cluster))) return;
    ParseDirectoryClusters(ADriveNumber, buf, AStart, false, true, static_cast<uint32_t>(cluster), S, false);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "exFAT", e);
  }
}

void TexFAT::PartRecAnalyseForNewDrive(TBytesView buf, int64_t AStart, int32_t ADriveNumber, int64_t ASectorNumber) {
  try {
    if (!Drives || Drives->PartRecInfo.FoundDrives.empty()) return;
    // A volume whose files all sit in its root has no other folder to be
    // attached by: its root, where its boot sector puts it, does.
    const bool folder = IsDirectoryStart(buf, AStart, false);
    if (!folder && !IsDirectoryStart(buf, AStart, true)) return;
    const TDriveInfo* drive = Drives->Get(ADriveNumber);
    if (!drive) return;
    const int64_t abs = ASectorNumber + drive->FirstSector;
    const auto& found = Drives->PartRecInfo.FoundDrives;
    int32_t k = -1;
    for (int32_t i = static_cast<int32_t>(found.size()) - 1; i >= 0 && k < 0; --i) {
      const TDriveInfo& c = found[static_cast<size_t>(i)];
      const int64_t spc = c.exFATInfo.SectorsPerCluster;
      if (c.FileSystem != fsExFAT || spc <= 0) continue;
      if (!folder) {
        if (c.exFATInfo.RootDirFirstSector > 0 && abs == c.FirstSector + int64_t{c.exFATInfo.RootDirFirstSector})
          k = i;
        continue;
      }
      const int64_t data = c.FirstSector + c.exFATInfo.DataFirstSector;
      if (data <= abs && abs <= c.FirstSector + c.SectorsCount && (abs - data) % spc == 0) k = i;
    }
    if (k < 0) return;
    int32_t target = -1;
    for (int32_t s : drive->SubDrives) {
      const TDriveInfo* x = Drives->Get(s);
      if (x && x->FileSystem == fsExFAT && Drives->IsEmpty(s)) {
        target = s;
        break;
      }
    }
    if (target < 0) target = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, fsExFAT);
    if (target < 0) return;
    Drives->PartRecApplyFoundDriveInfoToDrive(target, k);
    // The volume's tree is walked now, before the scan meets its folders'
    // clusters: its files keep their own states (a live file stays
    // existing) and its clusters are not taken for loose ones.
    PartRecDriveAdded(target);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "exFAT", e);
  }
}

void TexFAT::PartRecDriveAdded(int32_t ADriveNumber) {
  try {
    PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!d || !GetDriveInfo(d) || d->exFATInfo.RootDirFirstSector == 0) return;
    DoBeforeAnalyse();
    try {
      AnalyseRootDirectory(ADriveNumber, true);
      if (AnalyseRunning) ProcessWaitingClusters(ADriveNumber, false);
    } catch (const std::exception& e) {
      NoteSearchStopped(Drives, ADriveNumber, "exFAT", e);
    }
    DoAfterAnalyse();
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "exFAT", e);
  }
}
