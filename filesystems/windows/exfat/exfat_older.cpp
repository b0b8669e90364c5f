// An exFAT card formatted again over its photos with another cluster size:
// the folders of the earlier format the full analysis meets keep no "."
// entry to tell their own cluster, but their contiguous files tell the
// geometry they were written under, by where their first clusters land on
// the photo headers left in the volume's free space. Such folders are
// listed on a drive of that geometry; what the volume holds now is unread.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/exfat/e_uexFAT.h"
#include "filesystems/windows/older_geometry.h"

namespace {

constexpr int ENTRY_SIZE = 32;
constexpr uint8_t STREAM_TYPE = 0x40;  // the in-use bit cleared: live or deleted
constexpr uint8_t NO_FAT_CHAIN = 0x02;
constexpr int STREAM_FIRST_CLUSTER = 20, STREAM_LENGTH = 24;
constexpr size_t MAX_OLDER_HEADERS = size_t{1} << 20;
// Header-file pairs weighed per cluster size (the files are sampled to
// fit), and the fewest files that must agree on one geometry.
constexpr int64_t MAX_OLDER_PAIRS = 2'000'000;
constexpr int MIN_OLDER_VOTES = 3;
constexpr int64_t MAX_SECTORS_PER_CLUSTER = 65536;
// A folder is read whole under a candidate cluster size up to this size.
constexpr int64_t MAX_FOLDER_READ = 1 << 20;

bool OpensJpeg(TBytesView b, int64_t p) {
  return b.Contains(p, 3) && b.U8(p) == 0xFF && b.U8(p + 1) == 0xD8 && b.U8(p + 2) == 0xFF;
}

// The contiguous files a directory cluster names: first cluster, bytes.
std::vector<std::pair<int64_t, uint64_t>> Runs(TBytesView b) {
  std::vector<std::pair<int64_t, uint64_t>> out;
  for (int64_t p = 0; b.Contains(p, ENTRY_SIZE); p += ENTRY_SIZE) {
    if ((b.U8(p) & 0x7F) != STREAM_TYPE || (b.U8(p + 1) & NO_FAT_CHAIN) == 0) continue;
    const int64_t first = b.LE32(p + STREAM_FIRST_CLUSTER);
    const uint64_t length = b.LE64(p + STREAM_LENGTH);
    if (first >= 2 && length > 0 && length <= (uint64_t{1} << 48)) out.emplace_back(first, length);
  }
  return out;
}

std::vector<int64_t> RunStarts(TBytesView b) {
  std::vector<int64_t> out;
  for (const auto& r : Runs(b)) out.push_back(r.first);
  return out;
}

}  // namespace

bool TexFAT::SectorsTakenNow(PDriveInfo v, int64_t from, int64_t count) {
  if (!v || count <= 0) return true;
  const TexFATInfo& x = v->exFATInfo;
  const int64_t spc = x.SectorsPerCluster, data = x.DataFirstSector;
  // Without the volume's boot region its bitmap is not trusted.
  if (spc <= 0 || x.FATFirstSector == 0 || from < data) return true;
  const int64_t first = (from - data) / spc + 2, last = (from + count - 1 - data) / spc + 2;
  for (int64_t c = first; c <= last; ++c) {
    // Past the heap lies nothing the volume gives out.
    if (c > int64_t{x.ClusterCount} + 1) return false;
    if (ClusterInUse(v, static_cast<uint32_t>(c)) != 0) return true;
  }
  return false;
}

void TexFAT::PartRecScanChunk(TBytesView buf, int32_t D, int64_t AFirst) {
  if (!IsFullAnalyse() || !Drives) return;
  ForEachOlderClueSector(
      *Drives, buf, D, AFirst,
      [](const TDriveInfo& v) -> int64_t {
        if (v.FileSystem != fsExFAT || v.exFATInfo.OlderGeometryOf != 0 || v.exFATInfo.FATFirstSector == 0 ||
            v.exFATInfo.SectorsPerCluster <= 0)
          return -1;
        return v.exFATInfo.DataFirstSector;
      },
      [&](int32_t s, int64_t a, int64_t off) {
        if (!OpensJpeg(buf, off)) return;
        PDriveInfo w = Drives->Get(s);
        if (!w || SectorsTakenNow(w, a - w->FirstSector, 1)) return;
        std::vector<int64_t>& h = FOlderClues[w->Id].Headers;
        if (h.size() < MAX_OLDER_HEADERS) h.push_back(a - w->FirstSector);
      });
}

void TexFAT::PartRecPlaceOlderFolders() {
  if (!IsFullAnalyse() || !Drives) return;
  std::vector<uint64_t> ids;
  for (const auto& [id, clues] : FOlderClues)
    if (!clues.Folders.empty()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (uint64_t id : ids) {
    if (!AnalyseRunning) break;
    TOlderClues& clues = FOlderClues[id];
    int32_t n = -1;
    for (int32_t i = 0; i < Drives->Count() && n < 0; ++i)
      if (const TDriveInfo* x = Drives->Get(i); x && x->Id == id && x->FileSystem == fsExFAT) n = i;
    const TDriveInfo* v = n >= 0 ? Drives->Get(n) : nullptr;
    if (!v) continue;
    std::vector<int64_t>& headers = clues.Headers;
    std::sort(headers.begin(), headers.end());
    const int64_t curSpc = v->exFATInfo.SectorsPerCluster, curData = v->exFATInfo.DataFirstSector;
    // Each contiguous file whose first cluster lands on a header under a
    // cluster size and heap start votes for them once.
    std::vector<int64_t> files;
    for (const TOlderFolder& f : clues.Folders) {
      const std::vector<int64_t> starts = RunStarts(TBytesView(f.Bytes));
      files.insert(files.end(), starts.begin(), starts.end());
    }
    bool cancelled = false;
    const std::vector<TOlderGeometry> top = VoteOlderGeometries(
        files, headers, MAX_SECTORS_PER_CLUSTER, MAX_OLDER_PAIRS, MIN_OLDER_VOTES, curSpc, curData, nullptr, cancelled);
    if (cancelled) return;
    // A geometry shifted by whole clusters from the right one puts some
    // files on other photos' headers too, and the rest on free sectors that
    // open no photo: each file whose start lies in free space and opens
    // nothing counts against. The best by that score wins, by a margin.
    TOlderGeometryPick pick;
    // Each folder is read whole under a candidate's cluster size where
    // that is small enough (it was kept as far as the volume's own cluster
    // reaches): its last files tell a shifted geometry by landing past the
    // last header. A run that covers the folder's own cluster, or a folder
    // off a cluster's start, rules the candidate out.
    const int64_t bps = Drives->GetBytesPerSector(v);
    std::vector<uint8_t> read;
    for (const TOlderGeometry& c : top) {
      int hits = 0, misses = 0;
      bool out = false;
      for (const TOlderFolder& f : clues.Folders) {
        TBytesView b(f.Bytes);
        const TDriveInfo* w = Drives->Get(n);
        if (w && General && c.K * bps > static_cast<int64_t>(f.Bytes.size()) && c.K * bps <= MAX_FOLDER_READ &&
            SetByteArrayLength(read, c.K * bps) &&
            General->ReadSectors(Drives->Get(n), w->FirstSector + f.Sector, c.K, read.data()) > 0 &&
            std::equal(f.Bytes.begin(), f.Bytes.end(), read.begin()))
          b = TBytesView(read);
        const bool placed = f.Sector >= c.Data && (f.Sector - c.Data) % c.K == 0;
        const int64_t own = placed ? (f.Sector - c.Data) / c.K + 2 : 0;
        const int64_t cb = c.K * bps;
        for (const auto& [r, length] : Runs(b)) {
          if (own >= r && own < r + static_cast<int64_t>((length + static_cast<uint64_t>(cb) - 1) / static_cast<uint64_t>(cb)))
            out = true;
          const int64_t at = c.Data + (r - 2) * c.K;
          if (std::binary_search(headers.begin(), headers.end(), at)) ++hits;
          else if (at < v->SectorsCount && !SectorsTakenNow(Drives->Get(n), at, 1)) ++misses;
        }
        if (!placed) out = true;
      }
      v = Drives->Get(n);
      if (!v) break;
      if (!out) pick.Offer(c, hits, misses);
    }
    int64_t spc = 0, data = 0;
    if (!v || !pick.Won(MIN_OLDER_VOTES, spc, data)) continue;
    // A folder of that format lies at one of its clusters' start.
    std::vector<const TOlderFolder*> mine;
    for (const TOlderFolder& f : clues.Folders)
      if (f.Sector >= data && (f.Sector - data) % spc == 0) mine.push_back(&f);
    if (mine.empty() || v->SectorsCount <= data) continue;
    const int32_t main = Drives->PartRecInfo.MainDrive;
    const int32_t o = Drives->PartRecAddSubdrive(main, fsExFAT);
    PDriveInfo x = Drives->Get(o);
    v = Drives->Get(n);
    if (!x || !v) continue;
    x->FirstSector = x->DefaultFirstSector = v->FirstSector;
    x->SectorsCount = x->DefaultSectorsCount = v->SectorsCount;
    x->BytesPerSector = x->DefaultBytesPerSector = v->BytesPerSector;
    x->exFATInfo = TexFATInfo{};
    x->exFATInfo.OlderGeometryOf = id;
    x->exFATInfo.SectorsPerCluster = static_cast<int32_t>(spc);
    x->exFATInfo.DataFirstSector = static_cast<uint32_t>(data);
    x->exFATInfo.ClusterCount =
        static_cast<uint32_t>(std::min<int64_t>((x->SectorsCount - data) / spc, int64_t{UINT32_MAX} - 11));
    // Offered no sector by the search: the clues place its folders.
    x->CanBeAnalysed = false;
    // The folder was kept as far as the volume's own cluster reaches; its
    // cluster of the earlier format may hold more entries.
    std::vector<uint8_t> whole;
    for (const TOlderFolder* f : mine) {
      if (!AnalyseRunning) break;
      const int64_t cluster = (f->Sector - data) / spc + 2;
      if (cluster > UINT32_MAX) continue;
      TBytesView b(f->Bytes);
      x = Drives->Get(o);
      if (x && General && bps > 0 && spc * bps > static_cast<int64_t>(f->Bytes.size()) &&
          SetByteArrayLength(whole, spc * bps) &&
          General->ReadSectors(x, x->FirstSector + f->Sector, spc, whole.data()) > 0 &&
          std::equal(f->Bytes.begin(), f->Bytes.end(), whole.begin()))
        b = TBytesView(whole);
      ParseDirectoryClusters(o, b, 0, false, true, static_cast<uint32_t>(cluster), f->Sector, false);
    }
    // Every folder of the earlier format found is listed: the record's word
    // that they are not goes.
    if (mine.size() == clues.Folders.size() && (v = Drives->Get(n))) {
      auto& notes = Drives->OpenNotes;
      const std::string prefix = "folders of an earlier format of the exFAT volume at sector " +
                                 std::to_string(v->FirstSector) + " ";
      notes.erase(std::remove_if(notes.begin(), notes.end(),
                                 [&](const TDrives::TOpenNote& k) {
                                   return k.Drive == v->Drive && k.Text.rfind(prefix, 0) == 0;
                                 }),
                  notes.end());
    }
  }
}
