// A FAT card formatted again over its photos: what the full analysis finds
// of the earlier format. A folder of that format whose first cluster (with
// its "." entry) was overwritten leaves later clusters that open with plain
// entries; the geometry they were written under is learnt from where their
// files' first clusters land on photo headers in the volume's free space.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "filesystems/windows/older_geometry.h"

namespace {

constexpr int kAttr = 11, kHighWord = 20, kLowWord = 26, kSize = 28;
constexpr uint8_t kAttrLfn = 0x0F, kAttrDir = 0x10, kAttrLabel = 0x08;
// What one analysis keeps of each volume: photo headers (8 bytes each) and
// folder parts (a sector each); a card of many photos stays well under.
constexpr size_t kMaxHeaders = size_t{1} << 20;
constexpr size_t kMaxParts = 4096;
// The votes are worked out over at most so many header-entry pairs per
// cluster size: the entries are sampled to fit.
constexpr int64_t kMaxPairs = 2'000'000;
// Fewer files agreeing on one geometry than this could be chance.
constexpr int kMinVotes = 3;

bool IsFATSystem(TFileSystem f) { return f == fsFAT12 || f == fsFAT16 || f == fsFAT32; }

bool OpensJpeg(TBytesView b, int64_t p) {
  return b.Contains(p, 3) && b.U8(p) == 0xFF && b.U8(p + 1) == 0xD8 && b.U8(p + 2) == 0xFF;
}

// The first clusters of the files (not folders) a directory sector names.
std::vector<int64_t> FileClusters(TBytesView b) {
  std::vector<int64_t> out;
  for (int64_t p = 0; b.Contains(p, 32); p += 32) {
    const uint8_t first = b.U8(p), attr = b.U8(p + kAttr);
    if (first == 0) break;
    if (attr == kAttrLfn || (attr & (kAttrDir | kAttrLabel)) != 0 || first == '.') continue;
    const int64_t c = int64_t{b.LE16(p + kLowWord)} + 65536 * int64_t{b.LE16(p + kHighWord)};
    if (c >= 2 && b.LE32(p + kSize) > 0) out.push_back(c);
  }
  return out;
}

// How many of the first clusters land on a header under (spc, data).
int Hits(const std::vector<int64_t>& clusters, const std::vector<int64_t>& headers, int64_t spc, int64_t data) {
  int n = 0;
  for (int64_t c : clusters) {
    int64_t at = 0;
    if (__builtin_mul_overflow(c - 2, spc, &at) || __builtin_add_overflow(at, data, &at)) continue;
    if (std::binary_search(headers.begin(), headers.end(), at)) ++n;
  }
  return n;
}

}  // namespace

void TFAT::PartRecScanChunk(TBytesView buf, int32_t D, int64_t AFirst) {
  if (!IsFullAnalyse() || !Drives) return;
  const int64_t bps = Drives->GetBytesPerSector(D);
  ForEachOlderClueSector(
      *Drives, buf, D, AFirst,
      [](const TDriveInfo& v) -> int64_t {
        // Only a volume placed with its table tells its free clusters.
        if (!IsFATSystem(v.FileSystem) || v.FATInfo.OlderGeometryOf != 0 || v.FATInfo.SectorsPerCluster <= 0 ||
            v.FATInfo.FATTable.empty())
          return -1;
        return v.FATInfo.DataFirstSector;
      },
      [&](int32_t s, int64_t a, int64_t off) {
        const TDriveInfo* v = Drives->Get(s);
        if (!v) return;
        const bool jpeg = OpensJpeg(buf, off);
        // A folder part opens with an entry: a name byte, no attribute bit
        // past the six defined; not "." (a folder's first cluster).
        const uint8_t first = buf.U8(off), attr = buf.U8(off + kAttr);
        const bool entry = !jpeg && first >= 0x20 && first != '.' && (attr & 0xC0) == 0;
        if (!jpeg && !entry) return;
        const int64_t rel = a - v->FirstSector;
        if (SectorsTakenNow(*v, rel, 1)) return;
        TOlderClues& c = FOlderClues[v->Id];
        if (jpeg) {
          if (c.Headers.size() < kMaxHeaders) c.Headers.push_back(rel);
          return;
        }
        const TBytesView sector = buf.Sub(off, bps);
        // Any cluster of the whole volume's size may be named: the earlier
        // format's clusters may be smaller than the volume's.
        if (c.Parts.size() >= kMaxParts || !LooksLikeFolderPart(sector, v->SectorsCount + 1, true) ||
            FileClusters(sector).size() < 2)
          return;
        c.Parts.push_back({rel, std::vector<uint8_t>(sector.Data, sector.Data + sector.Size)});
      });
}

void TFAT::PartRecPlaceOlderParts(int32_t) {
  if (!IsFullAnalyse() || !Drives || FOlderClues.empty()) return;
  // Volumes by id: the drive list changes as older drives are made.
  std::vector<uint64_t> ids;
  for (const auto& [id, clues] : FOlderClues)
    if (!clues.Parts.empty() || !clues.DotFolders.empty()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (uint64_t id : ids) {
    if (!AnalyseRunning) break;
    TOlderClues& clues = FOlderClues[id];
    int32_t n = -1;
    for (int32_t i = 0; i < Drives->Count() && n < 0; ++i)
      if (const TDriveInfo* x = Drives->Get(i); x && x->Id == id && IsFATSystem(x->FileSystem)) n = i;
    if (n < 0) continue;
    std::sort(clues.Headers.begin(), clues.Headers.end());
    PlaceOlderParts(n, clues);
  }
  FOlderClues.clear();
}

void TFAT::PlaceOlderParts(int32_t n, TOlderClues& clues) {
  PDriveInfo v = Drives->Get(n);
  if (!v) return;
  const int64_t curSpc = v->FATInfo.SectorsPerCluster, curData = v->FATInfo.DataFirstSector;
  const std::vector<int64_t>& headers = clues.Headers;
  // The folders of the earlier format met with their "." entry, read again:
  // their own cluster is one more equation, their files more.
  struct TFound {
    int64_t Sector;
    int64_t Own;  // the cluster a "." entry names, 0 for a later part
    std::vector<int64_t> Files;
  };
  std::vector<TFound> folders;
  const int64_t bps = Drives->GetBytesPerSector(v);
  std::vector<uint8_t> sec;
  for (int64_t s : clues.DotFolders) {
    if (!General || !SetByteArrayLength(sec, bps) || General->ReadSectors(v, v->FirstSector + s, 1, sec.data()) <= 0)
      continue;
    const TBytesView b(sec);
    const int64_t own = int64_t{b.LE16(kLowWord)} + 65536 * int64_t{b.LE16(kHighWord)};
    if (own >= 2) folders.push_back({s, own, FileClusters(b)});
  }
  for (const TOlderPart& part : clues.Parts) folders.push_back({part.Sector, 0, FileClusters(TBytesView(part.Bytes))});

  // The older drive may have learnt its geometry from two "." folders.
  int32_t o = OlderGeometryDrive(n, false);
  int64_t spc = 0, data = 0;
  if (o >= 0) {
    const TDriveInfo* x = Drives->Get(o);
    if (x && x->FATInfo.SectorsPerCluster > 0) {
      spc = x->FATInfo.SectorsPerCluster;
      data = x->FATInfo.DataFirstSector;
    }
  }
  // Where no geometry is learnt, the parts that cannot be the volume's own
  // are the earlier format's: their files stay unlisted, and the run says
  // so instead of keeping silent. A folder of the volume itself (a deleted
  // one's clusters are free) fills whole clusters of its geometry: its part
  // lies on a cluster's start, or further in a cluster that opens with the
  // folder's "." entry or with entries too. A part that names clusters the
  // volume does not have is an earlier format's wherever it lies.
  const int64_t curMax = curSpc > 0 ? ClusterCount(*v) + 1 : 0;
  const auto ownFolderCluster = [&](int64_t s) {
    if (curSpc <= 0 || s < curData) return false;
    const int64_t start = s - (s - curData) % curSpc;
    if (start == s) return true;
    if (!General || !SetByteArrayLength(sec, bps) ||
        General->ReadSectors(v, v->FirstSector + start, 1, sec.data()) <= 0)
      return false;
    const TBytesView b(sec);
    const uint16_t own = static_cast<uint16_t>(((start - curData) / curSpc + 2) & 0xFFFF);
    if (b.U8(0) == '.' && b.U8(1) == ' ' && b.LE16(kLowWord) == own) return true;
    return b.U8(0) != '.' && LooksLikeFolderPart(b, curMax, v->FileSystem == fsFAT32);
  };
  const auto noteUnplaced = [&]() {
    if (!clues.DotFolders.empty()) return;  // noted when the first one was met
    size_t older = 0;
    for (const TOlderPart& part : clues.Parts) {
      if (!AnalyseRunning) return;
      const std::vector<int64_t> files = FileClusters(TBytesView(part.Bytes));
      const bool pastEnd = std::any_of(files.begin(), files.end(), [&](int64_t c) { return c > curMax; });
      if (Hits(files, headers, curSpc, curData) == 0 && (pastEnd || !ownFolderCluster(part.Sector))) ++older;
    }
    if (const TDriveInfo* now = Drives->Get(n); now && older > 0) NoteOlderPartsUnplaced(*now, older);
  };
  if (spc == 0) {
    // Each file whose first cluster lands on a header under a cluster size
    // and data start votes for them once; a folder's own cluster where it
    // was met votes too.
    std::vector<int64_t> files;
    for (const TFound& f : folders) files.insert(files.end(), f.Files.begin(), f.Files.end());
    bool cancelled = false;
    const std::vector<TOlderGeometry> top = VoteOlderGeometries(
        files, headers, 128, kMaxPairs, kMinVotes, curSpc, curData,
        [&](int64_t k, std::vector<int64_t>& votes) {
          for (const TFound& f : folders)
            if (f.Own >= 2 && f.Sector - (f.Own - 2) * k >= 0) votes.push_back(f.Sector - (f.Own - 2) * k);
        },
        cancelled);
    if (cancelled) return;
    // A geometry shifted by whole clusters from the right one puts some
    // files on other photos' headers too, and the rest on free sectors that
    // open no photo: each file whose start lies in free space and opens
    // nothing counts against. The best by that score wins, by a margin.
    const TDriveInfo* now = Drives->Get(n);
    if (!now) return;
    TOlderGeometryPick pick;
    for (const TOlderGeometry& c : top) {
      int hits = 0, misses = 0;
      for (const TFound& f : folders) {
        if (f.Own >= 2) {
          if (f.Sector == c.Data + (f.Own - 2) * c.K) ++hits;
          else ++misses;
        }
        for (int64_t r : f.Files) {
          const int64_t at = c.Data + (r - 2) * c.K;
          if (std::binary_search(headers.begin(), headers.end(), at)) ++hits;
          else if (at < now->SectorsCount && !SectorsTakenNow(*now, at, 1)) ++misses;
        }
      }
      pick.Offer(c, hits, misses);
    }
    if (!pick.Won(kMinVotes, spc, data)) {
      noteUnplaced();
      return;
    }
  }

  // The parts whose files land on headers under the learnt geometry, and
  // on none under the volume's own, are that format's; a part that fits
  // neither is left alone.
  std::vector<const TOlderPart*> mine;
  for (const TOlderPart& part : clues.Parts) {
    const std::vector<int64_t> files = FileClusters(TBytesView(part.Bytes));
    if (part.Sector < data || Hits(files, headers, spc, data) == 0 || Hits(files, headers, curSpc, curData) > 0)
      continue;
    mine.push_back(&part);
  }
  const bool dotWaiting = !clues.DotFolders.empty();
  if (mine.empty() && !dotWaiting) return;
  if (o < 0) o = OlderGeometryDrive(n, true);
  PDriveInfo x = o >= 0 ? Drives->Get(o) : nullptr;
  if (!x) return;
  if (x->FATInfo.SectorsPerCluster <= 0) {
    if (!SetLearntGeometry(x, spc, data)) return;
    x->FATInfo.WaitingSectors = clues.DotFolders;
    PartRecBegin(o);
    PartRecParseWaitingSectors(x);
    x = Drives->Get(o);
    if (const TDriveInfo* vv = Drives->Get(n); vv && x) DropOlderFoldersWaitNote(*vv);
  }
  if (!x) return;
  const int64_t maxCluster = ClusterCount(*x) + 1;
  for (const TOlderPart* part : mine) {
    if (!AnalyseRunning) break;
    // The part's own cluster of the earlier format: its entries are one
    // lost folder's (the folder's first cluster, which would name it and
    // its parent, is gone).
    const int64_t own = (part->Sector - data) / spc + 2;
    if (own > maxCluster) continue;
    PartRecBegin(o);
    x = Drives->Get(o);
    if (!x) return;
    const TBytesView b(part->Bytes);
    TLFNs lfns;
    TFileInfo info;
    for (int64_t p = 0; b.Contains(p, 32); p += 32) {
      bool empty = false;
      if (!ParseEntryWithLongName(x, b, p, false, lfns, empty, info)) break;
      if (!info.strName.empty()) {
        info.aDriveNumber = o;
        if (!Emit(info, own)) break;
      }
      if (empty) break;
    }
  }
}
