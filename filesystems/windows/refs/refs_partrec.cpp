// The ReFS side of the partition search of a full analysis. Volumes are met
// three ways: by a volume header (the registry's candidates, placed at once
// and analysed), by a page of a container table (which tells where the
// volume starts and how large its clusters are, so a volume whose header is
// gone is rebuilt), and by loose directory pages, whose files are listed even
// when no volume can be placed around them. Volume information pages name
// the volumes found.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uSectorMagic.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/refs/e_uReFS.h"

namespace {

// Container pages are accepted under either of these two table numbers, both for the page met in
// the scan and for the child page that proves a cluster size.
constexpr int64_t TABLE_CONTAINER = 0xB;
constexpr int64_t TABLE_CONTAINER_COPY = 0xC;
constexpr uint64_t KEY_LABEL = 0x510;
constexpr uint64_t KEY_VOLUME_INFO = 0x520;
// Sectors per cluster tried for a container table's inner page, in order.
constexpr int64_t CLUSTER_CANDIDATES[] = {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                          8192, 16384, 32768, 65536, 1, 2, 4};
// Used when no cluster size can be worked out: for a newer container page that is a leaf, for an
// inner one whose children all fail the test, and for the volume that gathers leftover pages. With
// 512-byte sectors it means 4096-byte clusters.
constexpr int64_t DEFAULT_SECTORS_PER_CLUSTER = 8;
// Loose directory pages kept for placing at most, and their entries: a disk
// full of old pages cannot grow the lists without bound.
constexpr size_t MAX_FOUND_DIRECTORIES = 100000;
// Counted over all kept pages together, in FPartRecFoundEntries, so a few very full pages can
// reach this limit long before the page limit.
constexpr size_t MAX_FOUND_ENTRIES = 500000;
constexpr size_t MAX_FOUND_VOLUMES = 10000;
// The largest page the scan looks into: the newer generation's 64 KiB clusters.
constexpr int64_t MAX_SCAN_PAGE = 65536;

// A missing drive contains nothing. The end is exclusive, and the test subtracts instead of adding
// so that a start plus a huge count cannot overflow: with start 2048 and count 100, sector 2147 is
// inside and 2148 is not.
bool Contains(const TDriveInfo* d, int64_t sector) {
  return d && sector >= d->FirstSector && sector - d->FirstSector < d->SectorsCount;
}

}  // namespace

// Registers this object as the ReFS reader. Most of the callbacks capture this object by pointer,
// so it must outlive the registered slot.
void TReFS::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader slot;
  slot.Recognise = [](TBytesView buf, int64_t at, int32_t, bool) { return IsPartition(buf, at) ? fsReFS : fsUnknown; };
  slot.PartRec.HeaderMagics = {SectorMagic(3, "ReFS\0\0\0\0")};
  // A copy of the volume header lies in the volume's last sector.
  slot.RecogniseCopy = [](TBytesView, TBytesView tail, int32_t bps) {
    // The test looks three sectors into the tail, so the caller's tail must be at least four
    // sectors long with the volume's last sector as the fourth; at 512 bytes per sector the copy
    // is sought at byte 1536.
    return IsPartition(tail, 3LL * bps) ? fsReFS : fsUnknown;
  };
  slot.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount*) { return GetDriveInfo(d); };
  slot.GetSectorsPerCluster = [](const TDriveInfo& d, int64_t) { return int64_t{d.ReFSInfo.SectorsPerCluster}; };
  slot.SetSectorsPerCluster = [](TDriveInfo& d, int64_t spc, int64_t) {
    d.ReFSInfo.SectorsPerCluster = static_cast<int32_t>(spc);
  };
  slot.AnalyseSystem = [this](int32_t n) { AnalyseSystem(n); };
  slot.GetFileData = [this](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size,
                            int32_t ads) { GetFileData(d, out, f, start, size, ads, 0); };
  // Passes -1 as the stream number, which selects the main stream, and hands the shift on to be
  // added to the sector of each device read. The plain reader above does the opposite: it chooses
  // a stream and shifts by 0.
  slot.GetShiftedFileData = [this](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t start,
                                   int64_t size, int32_t inc) { GetFileData(d, out, f, start, size, -1, inc); };
  slot.GetSizeOnDisk = [this](const TFile& f) { return GetSizeOnDisk(f); };
  // The named streams: the Data Streams tab and the save of a file's
  // streams beside it ask for them through this slot.
  slot.FillADS = [this](const TFile& f, TADSDynArray& out) { FillADS(f, out); };
  slot.GetFiles = [this](PDriveInfo d, TFileArray& out, bool rootOnly, const TOnFilesGotten& got) {
    GetFiles(d, out, rootOnly, got);
  };
  TPartRecReader& r = slot.PartRec;
  r.HeaderAtStart = true;
  r.DoBeforeAnalyse = [this](int32_t) { PartRecDoBeforeAnalyse(); };
  r.AnalyseSectors = [this](TBytesView buf, int32_t d, int64_t first) { PartRecAnalyseSectors(buf, d, first); };
  r.AnalyseForNewDrive = [this](TBytesView, int64_t, int32_t d, int64_t n) { PartRecAnalyseForNewDrive(d, n); };
  // The header is parsed first, because GetFirstSector needs the sector count it yields to work
  // out where the volume would start if this header were the copy at its end.
  r.GetCandidate = [this](const TDriveInfo& parent, TDriveInfo& c, TBytesView buf, int64_t at, int64_t header,
                          bool& copy) {
    copy = false;
    if (!GetDriveInfo(&c, buf, at)) return false;
    // GetFirstSector reports nothing; a changed FirstSector is the only sign that the header was
    // the copy, so the old value has to be kept for comparison.
    const int64_t before = c.FirstSector;
    GetFirstSector(parent, c, header);
    if (c.FirstSector != before) {
      // Met at its copy: the tables are read again from the volume's true start.
      copy = true;
      c.ReFSInfo.IsVolumeHeaderCopy = false;
      GetDriveInfo(&c);
    }
    return true;
  };
  r.DoAfterAnalyse = [this](int32_t p) { PartRecDoAfterAnalyse(p); };
  ADrives.Readers.SetFamily(fsReFS, slot);
}

// Empties what one search gathers. The entry counter must be reset together with the directory
// list, since it counts that list's files. PartRecDoAfterAnalyse also calls this at its end, so
// nothing is carried into the next search.
void TReFS::PartRecDoBeforeAnalyse() {
  FPartRecAnalysedSectors.clear();
  FPartRecFoundDrives.clear();
  FPartRecFoundDirectories.clear();
  FPartRecAddedDrives.clear();
  FPartRecFoundEntries = 0;
}

// Tests whether the header at ASector is the copy in the volume's last sector. The start would
// then be ASector - SectorsCount + 1: a header at sector 10239 of an 8192-sector volume points to
// 2048. FirstSector is changed only when a header parsed there gives the same sector count; in
// every other case, a throw included, it stays as it was.
void TReFS::GetFirstSector(const TDriveInfo& AParent, TDriveInfo& ADriveInfo, int64_t ASector) {
  try {
    if (!General || !Drives) return;
    const int64_t b = ASector - ADriveInfo.SectorsCount + 1;
    if (b <= 0) return;
    const int32_t bps = Drives->GetBytesPerSector(&AParent);
    std::vector<uint8_t> buf;
    if (bps <= 0 || !SetByteArrayLength(buf, 2LL * bps)) return;
    // The reading entry takes a record it does not change.
    if (General->ReadSectors(const_cast<PDriveInfo>(&AParent), b, 2, buf.data()) <= 0) return;
    // The scratch record is reset so that values from an earlier candidate cannot count as this
    // header's.
    FTmpDriveInfo = TDriveInfo{};
    if (GetDriveInfo(&FTmpDriveInfo, buf, 0) && FTmpDriveInfo.SectorsCount == ADriveInfo.SectorsCount)
      ADriveInfo.FirstSector = b;
  } catch (const std::exception&) {
  }
}

// Walks the buffer sector by sector, the first being ASector, and hands each metadata page it
// recognises to the three page handlers. Sectors the gate has ruled out cost no more than a step.
void TReFS::PartRecAnalyseSectors(TBytesView buf, int32_t AParentDrive, int64_t ASector) {
  try {
    const TDriveInfo* parent = Drives ? Drives->Get(AParentDrive) : nullptr;
    if (!parent) return;
    const int64_t bps = Drives->GetBytesPerSector(parent);
    // The smallest page must span at least two sectors; on media with larger sectors nothing is
    // searched here.
    if (bps <= 0 || MIN_PAGE_SIZE / bps < 2) return;
    const int64_t pageSectors = MIN_PAGE_SIZE / bps;
    // A page of the newer generation opens with its signature; one of the
    // older, searched loose, carries 1 as its fourth eight bytes (with no
    // full analysis it is taken on its layout alone).
    static const TScanGate::TTests kFull = {
        {SectorMagic(32, std::string_view("\x01\0\0\0\0\0\0\0", 8)), SectorMagic(0, "MSB+")}};
    static const TScanGate::TTests kLoose = {{}};
    FPartRecGate.Scan(buf, bps, IsFullAnalyse() ? kFull : kLoose);
    if (!FPartRecGate.Any()) return;
    for (int64_t b = 0; (b + 1) * bps <= static_cast<int64_t>(buf.Size);) {
      if (FPartRecGate[b] == 0) {
        ++b;
        continue;
      }
      const int64_t at = b * bps;
      // The view is cut at the buffer's end, so a page near the end may be seen shorter than its
      // full size, and the handlers must rely on bounds-checked reads.
      const TBytesView page = buf.Sub(at, std::min<int64_t>(MAX_SCAN_PAGE, static_cast<int64_t>(buf.Size) - at));
      TPageHeader ph;
      int kind = 0;
      // The older layout is tried first. From here on kind 1 stands for major version 1 and kind 2
      // for version 3, which is what the choice of header size in the handlers rests on.
      if (IsMetadataPage(1, page, 0, SIG_NODE, ph)) kind = 1;
      else if (IsMetadataPage(3, page, 0, SIG_NODE, ph)) kind = 2;
      if (kind == 0) {
        ++b;
        continue;
      }
      const int64_t s = ASector + b;
      // With false the call only looks the sector up. The list holds pages that the analysis of an
      // added volume has already read, and handling them again would list their files twice.
      if (!InsertSortedInt64(FPartRecAnalysedSectors, false, s)) {
        ContainerPage(kind, page, ph, s, AParentDrive);
        VolumeInfoPage(kind, page, ph, s);
        DirectoryPage(kind, page, ph, s);
        ApplicationProcessMessages();
        // Tested straight after messages were processed, so that a stop requested during them ends
        // the scan before the next page.
        if (!AnalyseRunning) return;
      }
      // Steps over the whole smallest page, also when it was already analysed, so that sectors
      // inside it are not tested as page starts.
      b += pageSectors;
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, AParentDrive, "ReFS", e);
  }
}

// Places a volume from one container page. The page knows its own block number, so its sector
// minus block times sectors per cluster is the volume's start: a page at sector 10240 with block
// 1024 and 8 sectors per cluster gives 2048. The volume is added and analysed unless one with that
// start already exists, and a leaf's rows then go into its container table.
void TReFS::ContainerPage(int kind, TBytesView page, const TPageHeader& ph, int64_t s, int32_t AParentDrive) {
  if (ph.TableID != TABLE_CONTAINER && ph.TableID != TABLE_CONTAINER_COPY) return;
  const int32_t hs = kind == 1 ? PAGE_HEADER_V1 : PAGE_HEADER_V3;
  TIndexRoot root;
  TIndexHeader h;
  if (!ReadIndexRoot(page, hs, root) || !ReadIndexHeader(page, hs + root.Size, h)) return;
  const int64_t base = hs + root.Size;
  PDriveInfo parent = Drives->Get(AParentDrive);
  const int64_t bps = Drives->GetBytesPerSector(parent);
  int64_t spc = DEFAULT_SECTORS_PER_CLUSTER;
  if (kind == 1) {
    // In the older layout block numbers count units of the smallest page size, so nothing has to
    // be tried out.
    spc = MIN_PAGE_SIZE / bps;
  } else if (h.Level > 0) {
    // The cluster size is the one at which a child row leads to another
    // page of the container table.
    TAnalysedValues rows;
    ReadNodeRows(page, base, -1, h, rows, true);
    std::vector<uint8_t> probe;
    bool found = false;
    for (const TAnalysedValue& row : rows) {
      TRowHeader rh;
      if (!ReadRowHeader(row.Data, 0, rh)) continue;
      const int64_t child = static_cast<int64_t>(TBytesView(row.Data).LE64(rh.ValueOffset));
      for (int64_t m : CLUSTER_CANDIDATES) {
        // Each candidate moves both the supposed start and the child. With the page at sector
        // 10240, block 1024 and child 1040, candidate 8 gives start 2048 and child sector 10368,
        // while 16 would put the start below zero and is passed over.
        const int64_t start = s - MulClamp(ph.Block, m);
        const int64_t at = start + MulClamp(child, m);
        if (ph.Block < 0 || child <= 0 || start < 0 || at < 0 || at >= INT64_MAX / 2) continue;
        if (!SetByteArrayLength(probe, MIN_PAGE_SIZE)) return;
        // Cleared before each read so that a page left by the previous candidate cannot be
        // recognised after a short read.
        std::fill(probe.begin(), probe.end(), 0);
        if (General->ReadSectors(parent, at, MIN_PAGE_SIZE / bps, probe.data()) <= 0) continue;
        TPageHeader cp;
        // The first candidate that finds a container page wins and ends both loops, so the order
        // of CLUSTER_CANDIDATES matters when more than one would fit.
        if (IsMetadataPage(3, probe, 0, SIG_NODE, cp) &&
            (cp.TableID == TABLE_CONTAINER || cp.TableID == TABLE_CONTAINER_COPY)) {
          spc = m;
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  if (ph.Block < 0) return;
  const int64_t start = s - MulClamp(ph.Block, spc);
  // A negative start means that the block number and cluster size cannot both fit this position,
  // so the page places no volume.
  if (start < 0) return;

  // A container table has many pages and they lead to the same start, so a volume already added
  // there is reused instead of being added again.
  int32_t drive = -1;
  for (const TPartRecAddedDrive& a : FPartRecAddedDrives)
    if (const TDriveInfo* d = Drives->Get(a.Number); d && d->FirstSector == start) drive = a.Number;
  if (drive < 0) {
    const int32_t main = Drives->PartRecInfo.MainDrive;
    drive = Drives->PartRecAddSubdrive(main, fsReFS);
    PDriveInfo d = Drives->Get(drive);
    if (!d) return;
    // The start moves forward while the end stays put, so the count shrinks by the same amount:
    // from sector 0 with 100000 sectors, a start of 2048 leaves 97952.
    const int64_t moved = start - d->FirstSector;
    if (moved < 0 || moved >= d->SectorsCount) return;
    d->FirstSector = start;
    d->SectorsCount -= moved;
    d->BytesPerSector = static_cast<int32_t>(bps);
    d->ReFSInfo.SectorsPerCluster = static_cast<int32_t>(spc);
    d->ReFSInfo.FSMajorVersion = 3;
    d->ReFSInfo.FSMinorVersion = 1;
    // The latest volume information met inside it names it.
    for (size_t i = FPartRecFoundDrives.size(); i-- > 0;)
      if (Contains(d, FPartRecFoundDrives[i].Sector)) {
        d->VolumeName = FPartRecFoundDrives[i].Name;
        // Once used, the record is removed so that it cannot name another volume placed later over
        // the same sectors.
        FPartRecFoundDrives.erase(FPartRecFoundDrives.begin() + static_cast<long>(i));
        break;
      }
    GetDriveInfo(d);
    PartRecAnalyseAddedDrive(drive);
  }
  // A leaf's bands join the drive's container table.
  PDriveInfo d = Drives->Get(drive);
  if (!d || h.Level != 0) return;
  int64_t unused = 0;
  AddContainerRows(page, base, h, ClusterSize(d) == 4096, d->ReFSInfo.ContainerTable, false, unused);
}

// Shared first step of the volume information and directory handlers. It returns false for an
// unreadable header or an inner node; true promises only that the page was a leaf, and the rows
// may still be empty.
bool TReFS::LeafPageRows(int kind, TBytesView page, TAnalysedValues& rows) {
  const int32_t hs = kind == 1 ? PAGE_HEADER_V1 : PAGE_HEADER_V3;
  TIndexRoot root;
  TIndexHeader h;
  if (!ReadIndexRoot(page, hs, root) || !ReadIndexHeader(page, hs + root.Size, h) || h.Level != 0) return false;
  ReadNodeRows(page, hs + root.Size, -1, h, rows);
  return true;
}

// Gathers the label and the version and creation time from a leaf's rows. The result goes to the
// latest added volume that contains the page and may still be renamed; if there is none, it is
// kept until ContainerPage places a volume around it.
void TReFS::VolumeInfoPage(int kind, TBytesView page, const TPageHeader& ph, int64_t s) {
  if (ph.TableID != OBJ_VOLUME_INFO && ph.TableID != OBJ_VOLUME_INFO_COPY) return;
  TAnalysedValues rows;
  if (!LeafPageRows(kind, page, rows)) return;
  TPartRecFoundDrive found;
  found.Sector = s;
  bool named = false;
  for (const TAnalysedValue& row : rows) {
    const TBytesView rv(row.Data);
    TRowHeader rh;
    if (!ReadRowHeader(rv, 0, rh) || !rv.Contains(rh.KeyOffset, 8)) continue;
    const uint64_t key = rv.LE64(rh.KeyOffset);
    // The first label row wins; later ones, which may be older remains, are ignored.
    if (key == KEY_LABEL && !named) {
      found.Name = BytesToString(TTextEncoding::Utf16LE, rv, rh.ValueOffset, rh.ValueLength);
      named = true;
    } else if (key == KEY_VOLUME_INFO && found.CreationTime == 0) {
      found.FSMajorVersion = rv.U8(rh.ValueOffset + 128);
      found.FSMinorVersion = rv.U8(rh.ValueOffset + 129);
      const uint64_t t = rv.LE64(rh.ValueOffset + 160);
      // A zero time stays 0, so the loop goes on and a later volume information row can still
      // supply the version and time.
      found.CreationTime = t ? FileTimeToDateTime(t) : 0;
    }
    if (named && found.CreationTime != 0) break;
  }
  // Without a label there is nothing to name a volume by, so the page is dropped even if its
  // version was read.
  if (found.Name.empty()) return;
  for (const TPartRecAddedDrive& a : FPartRecAddedDrives) {
    const TDriveInfo* d = Drives->Get(a.Number);
    if (Contains(d, s) && d->VolumeName == found.Name) return;
  }
  for (size_t i = FPartRecAddedDrives.size(); i-- > 0;) {
    TPartRecAddedDrive& a = FPartRecAddedDrives[i];
    PDriveInfo d = Drives->Get(a.Number);
    // CanChangeInfo is cleared once a volume's own analysis has read pages, which protects what
    // that analysis found. A page with no creation time cannot rename anything either, as 0 is not
    // later than 0.
    if (!Contains(d, s) || !a.CanChangeInfo || a.CreationTime >= found.CreationTime) continue;
    d->VolumeName = found.Name;
    d->ReFSInfo.FSMajorVersion = found.FSMajorVersion;
    d->ReFSInfo.FSMinorVersion = found.FSMinorVersion;
    return;
  }
  if (FPartRecFoundDrives.size() < MAX_FOUND_VOLUMES) FPartRecFoundDrives.push_back(std::move(found));
}

// Any table's leaf is tried, since the row parser decides which rows are directory entries. The
// files go at once to the added volumes that contain the page, and the page is also kept so that
// it can be placed later.
void TReFS::DirectoryPage(int kind, TBytesView page, const TPageHeader& ph, int64_t s) {
  TAnalysedValues rows;
  if (!LeafPageRows(kind, page, rows)) return;
  if (rows.empty()) return;
  TCollected collected;
  for (const TAnalysedValue& row : rows) ParseDirectoryRow(row.Data, true, kind == 1, ph.TableID, s, collected);
  if (collected.List.empty()) return;
  TPartRecFoundDirectory dir;
  dir.Sector = s;
  dir.Kind = static_cast<uint8_t>(kind);
  dir.Files = std::move(collected.List);
  for (const TPartRecAddedDrive& a : FPartRecAddedDrives) PartRecAddDirectoryFiles(a.Number, dir);
  // The limits apply to whole pages and only to what is kept for later; files of volumes already
  // added were listed above. With 499990 entries kept, a page of 20 is not stored, but a later one
  // of 5 still is.
  if (FPartRecFoundDirectories.size() < MAX_FOUND_DIRECTORIES &&
      FPartRecFoundEntries + dir.Files.size() <= MAX_FOUND_ENTRIES) {
    FPartRecFoundEntries += dir.Files.size();
    FPartRecFoundDirectories.push_back(std::move(dir));
  }
}

// Lists one loose page's files under a volume, provided the volume contains the page. The page
// counts as added from this point on, even if a stop interrupts the list.
void TReFS::PartRecAddDirectoryFiles(int32_t ADriveNumber, TPartRecFoundDirectory& ADirectory) {
  const TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!Contains(d, ADirectory.Sector) || !Files) return;
  ADirectory.Added = true;
  const int64_t spc = d->ReFSInfo.SectorsPerCluster > 0 ? d->ReFSInfo.SectorsPerCluster : 1;
  // The page's cluster within the volume: sector 10240 in a volume starting at 2048 with 8 sectors
  // per cluster is cluster 1024. The fallback of 1 above prevents a division by zero.
  const int64_t cluster = (ADirectory.Sector - d->FirstSector) / spc;
  for (const TFile& f : ADirectory.Files) {
    TFileInfo info = f.FileInfo;
    info.aDriveNumber = ADriveNumber;
    // The entry is pointed at the page it was found on, because LoadFileExtents goes back to the
    // first of these clusters to find the file's record. An entry with no clusters is left so, and
    // no streams are read for it.
    if (!info.FirstClusters.empty()) info.FirstClusters = {cluster};
    Files->Add(info, f.ParentCluster, true);
    ApplicationProcessMessages();
    if (!AnalyseRunning) return;
  }
}

// Analyses a volume just added, then gives it the loose pages met before it was known. The volume
// is registered before the analysis, and back() below still means this volume only as long as the
// analysis adds no other to the list.
void TReFS::PartRecAnalyseAddedDrive(int32_t ADriveNumber) {
  FPartRecAddedDrives.push_back({ADriveNumber, 0, true});
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  DoBeforeAnalyse(d);
  try {
    RunVolumeAnalysis(ADriveNumber, false);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "ReFS", e);
  }
  // Fetched again after the analysis instead of trusting the earlier pointer.
  d = Drives->Get(ADriveNumber);
  if (d) {
    // Block numbers are turned into sectors of the disk so that the continuing scan and the loop
    // below skip pages this analysis has read.
    for (int64_t page : FAnalysedBlocks)
      InsertSortedInt64(FPartRecAnalysedSectors, true, d->FirstSector + MulClamp(page, d->ReFSInfo.SectorsPerCluster));
    if (!FAnalysedBlocks.empty()) FPartRecAddedDrives.back().CanChangeInfo = false;
  }
  DoAfterAnalyse(d);
  for (TPartRecFoundDirectory& dir : FPartRecFoundDirectories) {
    if (!AnalyseRunning) break;
    // Pages another volume has taken, or that an analysis has read, are left out; otherwise their
    // files would appear twice.
    if (!dir.Added && !InsertSortedInt64(FPartRecAnalysedSectors, false, dir.Sector))
      PartRecAddDirectoryFiles(ADriveNumber, dir);
  }
}

// Takes the most recently found ReFS candidate that has not ended before the current sector, and
// adds and analyses that one only. A candidate at 2048 with 8192 sectors still qualifies at sector
// 10240 but not at 10241.
void TReFS::PartRecAnalyseForNewDrive(int32_t AParentDrive, int64_t ASectorNumber) {
  try {
    if (!Drives || Drives->PartRecInfo.FoundDrives.empty()) return;
    const TDriveInfo* parent = Drives->Get(AParentDrive);
    if (!parent) return;
    // The scan position is relative to the parent, while the candidates are compared by sectors of
    // the disk.
    const int64_t at = parent->FirstSector + ASectorNumber;
    auto& found = Drives->PartRecInfo.FoundDrives;
    for (size_t i = found.size(); i-- > 0;) {
      if (found[i].FileSystem != fsReFS || found[i].FirstSector + found[i].SectorsCount < at) continue;
      const int32_t n = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, fsReFS);
      if (n < 0) return;
      Drives->PartRecApplyFoundDriveInfoToDrive(n, static_cast<int32_t>(i));
      PartRecAnalyseAddedDrive(n);
      return;
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, AParentDrive, "ReFS", e);
  }
}

// Ends the search: pages no volume took are gathered in one extra volume, and the lists are
// cleared.
void TReFS::PartRecDoAfterAnalyse(int32_t AParentDrive) {
  try {
    const auto waiting = [this](const TPartRecFoundDirectory& dir) {
      return !dir.Added && !InsertSortedInt64(FPartRecAnalysedSectors, false, dir.Sector);
    };
    if (AnalyseRunning && Drives &&
        std::any_of(FPartRecFoundDirectories.begin(), FPartRecFoundDirectories.end(), waiting)) {
      // One more volume holds the pages no volume took. Their layout decides
      // how its pages are read again.
      const int32_t n = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, fsReFS);
      if (PDriveInfo d = Drives->Get(n)) {
        d->ReFSInfo.SectorsPerCluster = DEFAULT_SECTORS_PER_CLUSTER;
        // Must be worked out before the loop below, which marks pages as added and so takes them
        // out of the waiting ones. A single waiting page of kind 2 makes the whole volume version
        // 3.1; otherwise it is 1.0.
        const bool newer = std::any_of(FPartRecFoundDirectories.begin(), FPartRecFoundDirectories.end(),
                                       [&](const TPartRecFoundDirectory& x) { return waiting(x) && x.Kind == 2; });
        d->ReFSInfo.FSMajorVersion = newer ? 3 : 1;
        d->ReFSInfo.FSMinorVersion = newer ? 1 : 0;
        for (TPartRecFoundDirectory& dir : FPartRecFoundDirectories) {
          if (!AnalyseRunning) break;
          if (waiting(dir)) PartRecAddDirectoryFiles(n, dir);
        }
      }
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, AParentDrive, "ReFS", e);
  }
  // Stands outside the try block, so the lists are emptied after a stop or an exception too.
  PartRecDoBeforeAnalyse();
}
