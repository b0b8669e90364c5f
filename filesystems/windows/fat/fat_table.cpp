// The FAT volume: boot sector, allocation table, cluster chains and reading
// a found file's data.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/fat/boot_sector.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "engine/uFunctions.h"

namespace {

using namespace fat;
// A bad-cluster mark and everything from it up ends a chain.
constexpr uint32_t kEnd12 = 0xFF7, kEnd16 = 0xFFF7, kEnd32 = 0x0FFFFFF7;
// The FAT is read in pieces of this many bytes.
constexpr int64_t kTableChunk = 4 << 20;

uint32_t EndMark(TFileSystem fs) {
  switch (fs) {
    case fsFAT12: return kEnd12;
    case fsFAT16: return kEnd16;
    case fsFAT32: return kEnd32;
    default: return 0;
  }
}


// Where a drive that ends inside its volume was cut, told by the volume's
// own areas: the user learns what is missing, not only that files are.
std::string CutPlace(const TFATInfo& f, bool fat32, int64_t held) {
  const int64_t tablesEnd = int64_t{f.FATFirstSector} + int64_t{f.FATSize} * f.FATCount;
  std::string where;
  if (held < tablesEnd && f.FATSize > 0)
    where = "inside copy " + std::to_string((held - f.FATFirstSector) / f.FATSize + 1) +
            " of the allocation table; the first copy is whole, the root folder and all file data are missing";
  else if (!fat32 && held < int64_t{f.DataFirstSector})
    where = "inside the root folder; its entries from there on and all file data are missing";
  else
    where = "in the data area; folders and file data stored from there on are missing";
  return where;
}

// Entry size in half bytes: 3 for FAT12, 4 for FAT16, 8 for FAT32.
int64_t EntryHalves(TFileSystem fs) {
  switch (fs) {
    case fsFAT12: return 3;
    case fsFAT16: return 4;
    case fsFAT32: return 8;
    default: return 2;
  }
}

// The entry of cluster `entry` whose bytes start at `at` of v; the raw
// 32-bit word of a FAT32 entry in ARaw.
uint32_t DecodeEntry(TBytesView v, int64_t at, int64_t halves, int64_t entry, uint32_t* ARaw = nullptr) {
  if (halves == 3) return GetFAT12Value(v.U8(at), v.U8(at + 1), entry % 2 == 0);
  if (halves == 4) return v.LE16(at);
  if (halves == 8) {
    const uint32_t raw = v.LE32(at);
    if (ARaw) *ARaw = raw;
    return raw & FAT32_MASK;
  }
  return v.U8(at);
}

}  // namespace

int32_t TFAT::SectorSize(const TDriveInfo& d) {
  if (Drives) return Drives->GetBytesPerSector(&d);
  return d.BytesPerSector > 0 ? d.BytesPerSector : 512;
}

int64_t TFAT::ClusterCount(const TDriveInfo& d) {
  const TFATInfo& f = d.FATInfo;
  if (f.SectorsPerCluster <= 0) return 0;
  const int64_t n = d.SectorsCount / f.SectorsPerCluster;
  // A whole image may hold more than its volume; no cluster lies past what
  // the table can describe. Without a boot sector (a volume the search put
  // together) the table's size is unknown and the drive's extent rules.
  int64_t halves;
  switch (d.FileSystem) {
    case fsFAT12: halves = 3; break;
    case fsFAT16: halves = 4; break;
    case fsFAT32: halves = 8; break;
    default: return n;
  }
  if (f.FATSize == 0) return n;
  const int64_t described = MulClamp(int64_t{f.FATSize}, SectorSize(d)) * 2 / halves - 2;
  return std::clamp<int64_t>(described, 0, n);
}

int64_t TFAT::ClusterSector(const TDriveInfo& d, int64_t cluster) {
  return d.FirstSector + int64_t{d.FATInfo.DataFirstSector} + (cluster - 2) * d.FATInfo.SectorsPerCluster;
}

bool TFAT::IsPartition(TBytesView b, int64_t at) {
  TBootSector boot;
  return DecodeBootSector(b, at, boot);
}

TFileSystem TFAT::GetFileSystem(TBytesView b, int64_t at) {
  TBootSector boot;
  return DecodeBootSector(b, at, boot) ? boot.Variant : fsUnknown;
}

bool TFAT::GetDriveInfo(PDriveInfo d, bool AFillTable, TVolumeAccount* a) {
  if (!d) return false;
  try {
    const int64_t failedBefore = General ? General->FailedSectorTotal : 0;
    if (ReadBootSector(d, AFillTable, d->FirstSector, a)) return true;
    const bool unreadable = General && General->FailedSectorTotal > failedBefore;
    if (!ReadBootSector(d, AFillTable, d->FirstSector + 6, a)) return false;
    // The backup stood in for a boot sector that could not be read.
    if (unreadable) General->NoteServedByCopy(d->FirstSector, 1, "the backup boot sector");
    return true;
  } catch (const std::exception& e) {
    return Refuse(a, e);
  }
}

bool TFAT::ReadBootSector(PDriveInfo d, bool AFillTable, int64_t ASector, TVolumeAccount* a) {
  if (!General) return false;
  std::vector<uint8_t> sec;
  if (!SetByteArrayLength(sec, SectorSize(*d))) return false;
  if (General->ReadSectors(d, ASector, 1, sec.data()) <= 0) return false;
  TBytesView b(sec);
  TBootSector boot;
  if (!DecodeBootSector(b, 0, boot)) return false;

  TFATInfo& f = d->FATInfo;
  // What holds the volume (an image, a partition) bounds what its boot
  // sector may claim: a damaged count of 2 TiB on a 64 MiB card would send
  // every walk and the full analysis far past the data.
  const int64_t heldBytes = d->SectorsCount > 0 ? MulClamp(d->SectorsCount, SectorSize(*d)) : 0;
  d->BytesPerSector = static_cast<int32_t>(boot.BytesPerSector);
  d->DefaultBytesPerSector = d->BytesPerSector;
  f.SectorsPerCluster = static_cast<int32_t>(boot.SectorsPerCluster);
  d->DefaultSectorsPerCluster = f.SectorsPerCluster;
  // The record of a whole image or device keeps its own extent: a card
  // imaged without its table may hold more than the volume (a second card,
  // an older volume's data), and a full analysis reads and carves the
  // drive to its end. A partition or a volume the search placed is the
  // volume itself.
  const bool wholeDrive = !d->IsSubDrive && d->FirstSector == 0;
  const int64_t bps = d->BytesPerSector;
  if (heldBytes > 0 && bps > 0)
    d->SectorsCount = wholeDrive ? heldBytes / bps : std::min<int64_t>(boot.TotalSectors, heldBytes / bps);
  else
    d->SectorsCount = boot.TotalSectors;
  d->DefaultSectorsCount = d->SectorsCount;
  f.FATFirstSector = static_cast<uint32_t>(boot.Reserved);
  f.FATCount = static_cast<int32_t>(boot.FATs);
  // Sums that overflow 32 bits on a hostile boot sector are kept in 64 and
  // cut only where the record stores them.
  if (d->FileSystem == fsFAT32) {
    f.FATSize = static_cast<uint32_t>(boot.FATSize);
    f.RootDirFirstCluster = b.LE32(BS_ROOT_CLUSTER) & FAT32_MASK;
    f.DataFirstSector = static_cast<uint32_t>(int64_t{f.FATSize} * f.FATCount + f.FATFirstSector);
    f.RootDirFirstSector = static_cast<uint32_t>(
        int64_t{f.DataFirstSector} + (int64_t{f.RootDirFirstCluster} - 2) * f.SectorsPerCluster);
    f.RootDirMaxFiles = 0;
  } else {
    f.FATSize = static_cast<uint32_t>(boot.FATSize);
    if (d->FileSystem == fsUnknown) {
      d->FileSystem = boot.Variant;
      d->DefaultSystem = d->FileSystem;
    }
    f.RootDirFirstSector = static_cast<uint32_t>(int64_t{f.FATSize} * f.FATCount + f.FATFirstSector);
    f.RootDirMaxFiles = static_cast<uint32_t>(boot.RootEntries);
    f.DataFirstSector = static_cast<uint32_t>(int64_t{f.RootDirFirstSector} +
                                              CeilDiv(int64_t{f.RootDirMaxFiles} * 32, d->BytesPerSector));
  }
  if (d->VolumeName.empty()) ReadVolumeLabel(d, b);
  // Without its table no chain can be followed and no entry told live from
  // deleted: the volume is not read, and the reason is kept for the user.
  if (AFillTable && f.FATTable.empty()) {
    std::string why;
    int64_t highBits = 0;
    if (!FillTable(d, f.FATTable, 0, &why, &highBits)) {
      if (Drives)
        Drives->AddOpenNote(d->Drive, "the FAT volume at sector " + std::to_string(d->FirstSector) +
                                          " cannot be read: " + why,
                            true);
      return false;
    }
    if (highBits > 0 && Drives)
      Drives->AddOpenNote(d->Drive,
                          "the FAT volume at sector " + std::to_string(d->FirstSector) + ": " +
                              std::to_string(highBits) + " entr" + (highBits == 1 ? "y" : "ies") +
                              " of the allocation table " + (highBits == 1 ? "has" : "have") +
                              " the reserved top four bits set; cluster numbers keep 28 bits, so "
                              "those bits were left out of the links and free marks",
                          false, TDrives::TNoteSource::Reader);
    const int64_t clusters = std::min<int64_t>(ClusterCount(*d) + 2, static_cast<int64_t>(f.FATTable.size()));
    const int64_t unknown =
        clusters > 2 ? std::count(f.FATTable.begin() + 2, f.FATTable.begin() + clusters, FAT_ENTRY_UNREAD) : 0;
    if (unknown > 0 && Drives)
      Drives->AddOpenNote(d->Drive,
                          "the FAT volume at sector " + std::to_string(d->FirstSector) + ": the allocation table of " +
                              std::to_string(unknown) + " cluster" + (unknown == 1 ? "" : "s") +
                              " could not be read in any copy; files there keep the state their folder gives "
                              "and are read as one run from their first cluster, folders there end with it",
                          true, TDrives::TNoteSource::Reader);
  }
  // A drive cut inside the volume (an image cut short, a partition the
  // table made smaller) still lists what lies before the cut: one whole
  // copy of the table follows every chain. The rest is told.
  const bool cut = bps > 0 && heldBytes > 0 && heldBytes / bps < boot.TotalSectors;
  const std::string place = cut ? CutPlace(f, d->FileSystem == fsFAT32, heldBytes / bps) : std::string();
  if (a) {
    a->Bytes = MulClamp(boot.TotalSectors, bps);
    a->CutPlace = place;
  }
  if (AFillTable && cut && Drives) Drives->NoteVolumeCut(*d, heldBytes / bps, boot.TotalSectors, place);
  if (d->aFreeSize < 0) d->aFreeSize = GetFreeSize(d, boot.TotalSectors);
  return true;
}

bool TFAT::FillTable(PDriveInfo d, std::vector<uint32_t>& table, int32_t AFATNumber, std::string* AWhy,
                     int64_t* AHighBits) {
  table.clear();
  if (AHighBits) *AHighBits = 0;
  auto refuse = [AWhy](const std::string& why) {
    if (AWhy) *AWhy = why;
    return false;
  };
  if (!d || !General) return refuse("no sector service");
  try {
    const TFATInfo& f = d->FATInfo;
    const int64_t n = ClusterCount(*d);
    const int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : SectorSize(*d);
    const int64_t fatBytes = int64_t{f.FATSize} * bps;
    const int64_t halves = EntryHalves(d->FileSystem);
    if (n <= 0 || fatBytes <= 0) return refuse("the boot sector describes no cluster or no allocation table");
    const int64_t inCopy = fatBytes * 2 / halves;  // entries the copy can hold
    // The copy lies on the drive (its last sector is read below), so it is
    // never larger than the drive; a bigger one is a damaged boot sector's.
    if (fatBytes > MulClamp(d->SectorsCount, bps))
      return refuse("the boot sector gives the allocation table " + std::to_string(f.FATSize) +
                    " sectors, more than the volume holds");
    // Clusters the copy cannot describe have no entry: the table ends with the
    // copy, so a hostile cluster count never sizes the allocation. Clusters
    // past the drive's end keep theirs: an image cut short still has the
    // chains of the files it lost, which are then missing, not deleted.
    const int64_t len = inCopy;
    const int64_t fatStart = d->FirstSector + f.FATFirstSector + int64_t{AFATNumber} * f.FATSize;
    // The copy must lie on the drive: its last sector is read first (the
    // other copy's will do when that one sector cannot be read).
    const int64_t otherStart = f.FATCount == 2 ? d->FirstSector + f.FATFirstSector + int64_t{1 - AFATNumber} * f.FATSize : -1;
    std::vector<uint8_t> probe;
    if (!SetByteArrayLength(probe, bps)) return refuse("out of memory");
    if (General->ReadSectors(d, fatStart + f.FATSize - 1, 1, probe.data()) <= 0 &&
        (otherStart < 0 || General->ReadSectors(d, otherStart + f.FATSize - 1, 1, probe.data()) <= 0))
      return refuse("no copy of the allocation table can be read to its end (sector " +
                    std::to_string(fatStart + f.FATSize - 1) + ")");
    if (!SetCardinalArrayLength(table, len)) return refuse("out of memory");

    // The bytes of entries 0 .. len-1, read in chunks of whole sectors.
    const int64_t needBytes = std::min(fatBytes, (len * halves + 1) / 2 + 1);
    const int64_t sectorsPerChunk = std::max<int64_t>(1, kTableChunk / bps);
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, sectorsPerChunk * bps + 4)) {
      table.clear();
      return refuse("out of memory");
    }
    // An entry occupies bytes [entry * halves / 2, + width); a FAT12 entry may
    // straddle two sectors, so each chunk starts at the sector holding the
    // first entry the previous chunk could not finish.
    const int64_t width = halves == 3 ? 2 : std::max<int64_t>(1, halves / 2);
    std::vector<char> unread(static_cast<size_t>(sectorsPerChunk), 0);  // sectors of the chunk no copy gave
    int64_t entry = 2;
    while (entry < len) {
      const int64_t off = (entry * halves / 2) / bps * bps;
      if (off >= needBytes) break;
      const int64_t secs = std::min(sectorsPerChunk, CeilDiv(needBytes - off, bps));
      std::fill(buf.begin(), buf.end(), 0);
      General->ReadSectors(d, fatStart + off / bps, secs, buf.data());
      // Sectors of this copy that cannot be read are taken from the other
      // copy: one bad sector in a FAT must not cost the chains it describes.
      // Where no copy can be read the entries are unknown, not free: zeros
      // there would call every file on those clusters deleted.
      std::fill(unread.begin(), unread.end(), 0);
      bool anyUnread = false;
      const std::vector<TSectorRange> lost = General->FailedSectors();
      for (const TSectorRange& r : lost) {
        const int64_t from = std::max<int64_t>(r.First, fatStart + off / bps);
        const int64_t to = std::min<int64_t>(r.First + r.Count, fatStart + off / bps + secs);
        for (int64_t sct = from; sct < to; ++sct) {
          uint8_t* at = buf.data() + (sct - fatStart - off / bps) * bps;
          if (otherStart < 0 || General->ReadSectors(d, otherStart + (sct - fatStart), 1, at) <= 0) {
            std::fill(at, at + bps, 0);
            unread[static_cast<size_t>(sct - fatStart - off / bps)] = 1;
            anyUnread = true;
          } else {
            General->NoteServedByCopy(sct, 1, "the other copy of the allocation table");
          }
        }
      }
      const auto unreadAt = [&](int64_t byte) { return byte / bps < secs && unread[static_cast<size_t>(byte / bps)]; };
      TBytesView v(buf.data(), static_cast<size_t>(secs * bps));
      const int64_t before = entry;
      for (; entry < len; ++entry) {
        const int64_t at = entry * halves / 2 - off;
        if (!v.Contains(at, width)) break;
        if (anyUnread && (unreadAt(at) || unreadAt(at + width - 1))) {
          table[static_cast<size_t>(entry)] = FAT_ENTRY_UNREAD;
          continue;
        }
        uint32_t raw = 0;
        const uint32_t value = DecodeEntry(v, at, halves, entry, &raw);
        if (halves == 8 && AHighBits && raw != value && value < kEnd32 && entry <= n + 1) ++*AHighBits;
        table[static_cast<size_t>(entry)] = value;
      }
      if (entry == before) break;
      ApplicationProcessMessages();
    }
  } catch (const std::exception& e) {
    table.clear();
    return refuse(WhyStopped(e));
  }
  return true;
}

uint32_t TFAT::NextCluster(PDriveInfo d, uint32_t c) const {
  if (!d) return 0;
  const auto& t = d->FATInfo.FATTable;
  if (c >= t.size()) return 0;
  const uint32_t v = t[c];
  const uint32_t end = EndMark(d->FileSystem);
  if (end == 0) return v;
  if (v >= end) return 0;
  // A link to 0, 1 or past the table names no cluster of this volume: the chain ends.
  if (v < 2 || v >= t.size()) return 0;
  return v;
}

uint32_t TFAT::LiveNextCluster(PDriveInfo d, uint32_t c) const {
  if (!d) return 0;
  const auto& t = d->FATInfo.FATTable;
  const int64_t last = ClusterCount(*d) + 1;
  // Without the table (a volume put together by the search) files are read
  // as one run.
  const int64_t next =
      t.empty() || (c < t.size() && t[c] == FAT_ENTRY_UNREAD) ? int64_t{c} + 1 : int64_t{NextCluster(d, c)};
  return next >= 2 && next <= last ? static_cast<uint32_t>(next) : 0;
}

int64_t TFAT::LiveChainClusters(PDriveInfo d, int64_t first, int64_t want) const {
  if (!d || want <= 0) return 0;
  if (d->FATInfo.FATTable.empty()) return want;
  if (first < 2 || first > ClusterCount(*d) + 1) return 0;
  const auto step = [&](int64_t c) -> int64_t { return c == 0 ? 0 : LiveNextCluster(d, static_cast<uint32_t>(c)); };
  // Brent's cycle search, which keeps two clusters instead of a mark for
  // every cluster of the volume. hare is cluster number `at` of the chain
  // (from 0). A loop of lam clusters entered after mu is found before the
  // hare passes 3 * (mu + lam), so a walk that far without an end or a
  // loop proves the first `want` clusters distinct.
  int64_t power = 1, lam = 1, at = 1;
  int64_t tortoise = first, hare = step(first);
  const int64_t bound = want > (INT64_MAX - 8) / 4 ? INT64_MAX : 4 * want + 8;
  while (tortoise != hare) {
    if (hare == 0) return std::min(at, want);
    if (at >= bound) return want;
    if (power == lam) {
      tortoise = hare;
      power *= 2;
      lam = 0;
    }
    hare = step(hare);
    ++lam;
    ++at;
  }
  // A loop of lam clusters: the chain holds mu + lam distinct ones, mu
  // being where the loop is entered.
  tortoise = hare = first;
  for (int64_t i = 0; i < lam; ++i) hare = step(hare);
  int64_t mu = 0;
  while (tortoise != hare && mu < bound) {
    tortoise = step(tortoise);
    hare = step(hare);
    ++mu;
  }
  return std::min(mu + lam, want);
}

void TFAT::PartRecNoteSlack(int32_t D) {
  if (!General || !Drives || !Files) return;
  const TDriveInfo* searched = Drives->Get(D);
  if (!searched) return;
  std::vector<TSectorRange> failed = General->ListingFailedRanges();
  if (failed.empty()) return;
  std::sort(failed.begin(), failed.end(), [](const TSectorRange& a, const TSectorRange& b) { return a.First < b.First; });
  // A sector read twice fails twice: the ranges are merged, so that one
  // step back from where a cluster's slack starts finds any that reaches it.
  std::vector<TSectorRange> merged;
  for (const TSectorRange& r : failed) {
    if (!merged.empty() && r.First <= merged.back().First + merged.back().Count)
      merged.back().Count = std::max(merged.back().Count, r.First + r.Count - merged.back().First);
    else
      merged.push_back(r);
  }
  failed = std::move(merged);
  for (const TFile& f : Files->List) {
    const TFileInfo& fi = f.FileInfo;
    if (fi.blnFolder || fi.blnDeleted || fi.aDeepAnalyse || fi.aSize <= 0) continue;
    const PDriveInfo v = Drives->Get(fi.aDriveNumber);
    if (!v || v->Drive != searched->Drive || v->FATInfo.FATTable.empty() || v->FATInfo.OlderGeometryOf != 0 ||
        (v->FileSystem != fsFAT12 && v->FileSystem != fsFAT16 && v->FileSystem != fsFAT32))
      continue;
    const int64_t spc = v->FATInfo.SectorsPerCluster, bps = SectorSize(*v);
    if (spc <= 0 || bps <= 0) continue;
    const int64_t cb = spc * bps, clusters = CeilDiv(fi.aSize, cb);
    // Only a chain that reaches the size has a last cluster of the file's.
    if (LiveChainClusters(v, fi.FirstCluster, clusters) < clusters) continue;
    int64_t c = fi.FirstCluster;
    for (int64_t i = 1; i < clusters && c != 0; ++i) c = LiveNextCluster(v, static_cast<uint32_t>(c));
    if (c < 2) continue;
    const int64_t used = fi.aSize - (clusters - 1) * cb;
    const int64_t from = ClusterSector(*v, c) + CeilDiv(used, bps), to = ClusterSector(*v, c) + spc;
    if (from >= to) continue;
    // The failed ranges that reach into [from, to).
    auto it = std::upper_bound(failed.begin(), failed.end(), from,
                               [](int64_t s, const TSectorRange& r) { return s < r.First; });
    if (it != failed.begin()) --it;
    for (; it != failed.end() && it->First < to; ++it) {
      const int64_t a = std::max(from, it->First), b = std::min(to, it->First + it->Count);
      if (a < b) General->NoteInSlack(a, b - a);
    }
  }
}

bool TFAT::IsClusterFreeOrBad(PDriveInfo d, uint32_t c) const {
  if (!d) return true;
  const auto& t = d->FATInfo.FATTable;
  if (c >= t.size()) return true;
  const uint32_t v = t[c];
  return v == 0 || (EndMark(d->FileSystem) != 0 && v == EndMark(d->FileSystem));
}

bool TFAT::ChainFreed(const TDriveInfo& d, const TFileInfo& f) const {
  const auto& t = d.FATInfo.FATTable;
  if (f.blnDeleted || f.blnFolder || f.aSize <= 0 || d.FATInfo.OlderGeometryOf != 0 || f.FirstCluster < 2 ||
      static_cast<uint64_t>(f.FirstCluster) >= t.size())
    return false;
  const auto c = static_cast<uint32_t>(f.FirstCluster);
  const auto v = const_cast<PDriveInfo>(&d);
  return IsClusterFreeOrBad(v, c) && !OtherCopyHoldsCluster(v, c);
}

bool TFAT::OtherCopyHoldsCluster(PDriveInfo d, uint32_t c) const {
  if (!d || !General || d->FATInfo.FATCount != 2 || c < 2) return false;
  const TFATInfo& f = d->FATInfo;
  const int64_t bps = SectorSize(*d);
  const int64_t halves = EntryHalves(d->FileSystem);
  const int64_t at = int64_t{c} * halves / 2;
  const int64_t width = halves == 3 ? 2 : std::max<int64_t>(1, halves / 2);
  if (bps <= 0 || at + width > int64_t{f.FATSize} * bps) return false;
  // Two sectors: a FAT12 entry may straddle them.
  const int64_t first = at / bps;
  const int64_t count = std::min<int64_t>(2, int64_t{f.FATSize} - first);
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, count * bps)) return false;
  const TGeneral::TFailedMark mark = General->FailedMark();
  const int got = General->ReadSectors(d, d->FirstSector + f.FATFirstSector + f.FATSize + first, count, buf.data());
  // A look that found nothing costs no file anything: its failure is not told.
  const bool failed = got <= 0 || General->FailedSectorTotal != mark.Total;
  General->TakeBackFailed(mark);
  if (failed) return false;
  const TBytesView v(buf);
  if (!v.Contains(at - first * bps, width)) return false;
  const uint32_t value = DecodeEntry(v, at - first * bps, halves, c);
  const uint32_t end = EndMark(d->FileSystem);
  return value != 0 && !(end != 0 && value == end);
}

uint32_t TFAT::GetNextRecoveryCluster(PDriveInfo d, uint32_t ClusterNumber) {
  if (!d) return 0;
  const uint32_t next = NextCluster(d, ClusterNumber);
  if (next != 0) return next;
  const auto& t = d->FATInfo.FATTable;
  // A link no copy of the table gave: the file goes on where files most
  // often do, in the next cluster, whatever that one's entry says.
  if (ClusterNumber < t.size() && t[ClusterNumber] == FAT_ENTRY_UNREAD)
    return ClusterNumber < ClusterCount(*d) + 1 ? ClusterNumber + 1 : 0;
  const int64_t n = ClusterCount(*d);
  int64_t c = ClusterNumber;
  int64_t k = 0;
  do {
    ++c;
    if (c > n + 2) c = 2;
    // A cluster whose entry no copy gave may be free.
    if (t.empty() || c >= static_cast<int64_t>(t.size()) || t[static_cast<size_t>(c)] == 0 ||
        t[static_cast<size_t>(c)] == FAT_ENTRY_UNREAD)
      return static_cast<uint32_t>(c);
    ApplicationProcessMessages();
    if (!AnalyseRunning && !RecoveryRunning) return static_cast<uint32_t>(c);
    ++k;
    if (c == int64_t{ClusterNumber} - 1 || c == ClusterNumber) return static_cast<uint32_t>(c);
  } while (k <= n);
  return static_cast<uint32_t>(c);
}

std::vector<uint8_t> TFAT::GetClusterData(PDriveInfo d, int64_t AClusterNumber, int64_t ASizeInBytes) {
  std::vector<uint8_t> result;
  if (!d || !General || ASizeInBytes <= 0) return result;
  try {
    const int64_t spc = d->FATInfo.SectorsPerCluster;
    const int64_t bps = SectorSize(*d);
    const int64_t cb = spc * bps;
    if (cb <= 0) return result;
    const int64_t n = CeilDiv(ASizeInBytes, cb);
    const int64_t maxCluster = ClusterCount(*d) + 1;
    if (!SetByteArrayLength(result, n * cb)) return {};
    int64_t c = AClusterNumber;
    for (int64_t i = 0; i < n; ++i) {
      if (c < 2 || c > maxCluster) break;
      General->ReadSectors(d, ClusterSector(*d, c), spc, result.data() + i * cb);
      c = GetNextRecoveryCluster(d, static_cast<uint32_t>(c));
      ApplicationProcessMessages();
      if (c == 0) break;
    }
  } catch (const std::exception&) {
    // Sized for every cluster up front: a part left unread is no data.
    result.clear();
  }
  return result;
}

bool TFAT::ClusterTaken(const TDriveInfo& d, uint32_t c) {
  const auto& t = d.FATInfo.FATTable;
  return c < t.size() && t[c] != 0 && t[c] != FAT_ENTRY_UNREAD;
}

bool TFAT::SectorsTakenNow(const TDriveInfo& v, int64_t from, int64_t count) {
  const TFATInfo& f = v.FATInfo;
  const int64_t spc = f.SectorsPerCluster, data = f.DataFirstSector;
  // Without the volume's geometry and table nothing tells what it holds.
  if (spc <= 0 || f.FATTable.empty() || count <= 0) return true;
  // Its boot sector, tables and fixed root were written over what lay there.
  if (from < data) return true;
  const int64_t first = (from - data) / spc + 2, last = (from + count - 1 - data) / spc + 2;
  for (int64_t c = first; c <= last; ++c)
    if (c > UINT32_MAX || ClusterTaken(v, static_cast<uint32_t>(c))) return true;
  return false;
}

uint32_t TFAT::NextDeletedCluster(PDriveInfo d, const TFileInfo& fi, uint32_t c) {
  if (!d) return 0;
  const int64_t last = ClusterCount(*d) + 1;
  if (last < 2) return 0;
  return FOwners.NextDeleted(
      d, fi, c, static_cast<uint64_t>(last), [d](uint32_t k) { return ClusterTaken(*d, k); },
      [this, d](const TFileInfo&) { return TClusterOwners::TWalk([this, d](uint32_t k) { return NextCluster(d, k); }); });
}

TClusterOwners::TClaim TFAT::DeletedClaim(PDriveInfo d, const TFileInfo& fi, uint32_t c, int64_t at) {
  const int64_t last = ClusterCount(*d) + 1;
  if (last < 2) return TClusterOwners::TClaim::None;
  TClusterOwners::TRecords records;
  // A FAT32 deleted entry may have lost the high word of its first cluster:
  // only one that kept it, or a volume with no cluster past 65535, records
  // where the file began.
  const bool wordsEnough = last <= 0xFFFF;
  // A deleted entry's size that does not fit before another's first
  // cluster went on past it, where nothing records.
  records.ClusterBytes = int64_t{d->FATInfo.SectorsPerCluster} * SectorSize(*d);
  records.Overruns = true;
  records.Certain = [d, wordsEnough](const TFileInfo& f) {
    return d->FileSystem != fsFAT32 || wordsEnough || (f.FirstCluster > 0xFFFF && !f.FirstClustersChanged);
  };
  records.Unchained = [this, d](const TFileInfo& f) { return ChainFreed(*d, f); };
  // A first cluster moved to a candidate 65,536 clusters on is the place
  // its signature (or the user, in the first-cluster window) chose, not
  // the one the entry records: what else lies there is no claim on it.
  if (at == 0 && fi.FirstClustersChanged && fi.FirstCluster > 0xFFFF) return TClusterOwners::TClaim::None;
  return FOwners.Claimed(d, c, fi, static_cast<uint64_t>(last) + 1, records);
}

void TFAT::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, TFile& AFile, int64_t AStart,
                       int64_t ASize, int32_t IncDataSector) {
  AResult.clear();
  if (!d || !General) return;
  int64_t got = 0;
  try {
    ChangeFileFirstCluster(AFile.FileInfo);
    const TFileInfo& fi = AFile.FileInfo;
    const int64_t size = fi.aSize;
    if (size <= 0 || ASize <= 0 || AStart < 0 || AStart >= size) return;
    const int64_t spc = d->FATInfo.SectorsPerCluster;
    const int64_t cb = spc * SectorSize(*d);
    if (cb <= 0) return;
    const int64_t n = CeilDiv(size, cb);
    const int64_t maxCluster = ClusterCount(*d) + 1;
    const int64_t want = std::min(ASize, size - AStart);
    if (!SetByteArrayLength(AResult, want)) return;
    std::vector<uint8_t> cluster;
    if (!SetByteArrayLength(cluster, cb)) {
      AResult.clear();
      return;
    }
    const auto& t = d->FATInfo.FATTable;
    // A deleted file's chain is gone; with the volume's table at hand its
    // clusters that a file or folder holds now hold that one's bytes: they
    // come back as zeros and count as unread, never as the deleted file's.
    // A live file's link that no copy of the table gave is a guess (the
    // next cluster): what comes after it may be another file's, and counts
    // as unread though its bytes are passed on. So does all of a deleted
    // file whose first cluster's high word was guessed.
    // Without the table (a volume whose boot sector is gone and whose
    // tables were not found) every file is read as one run from its first
    // cluster: a guess throughout.
    bool guessed = FirstClusterGuessed(*d, fi) || (t.empty() && d->FATInfo.OlderGeometryOf == 0);
    // A drive of an older format of a volume: what the volume's own files
    // and tables now hold is theirs, and comes back as unread.
    const TDriveInfo* now = nullptr;
    if (d->FATInfo.OlderGeometryOf != 0 && Drives)
      for (int32_t k = 0; k < Drives->Count() && !now; ++k)
        if (const TDriveInfo* x = Drives->Get(k); x && x != d && x->Id == d->FATInfo.OlderGeometryOf) now = x;
    const bool older = d->FATInfo.OlderGeometryOf != 0;
    // A live file's chain that ends (an end or bad-cluster mark, a free
    // entry, a link out of the volume) or loops before its size leaves the
    // rest of the file with no known place: the clusters that follow on the
    // volume are free ones, on a used card another file's old data. The
    // read ends there, and the rest is missing.
    int64_t own = n;
    bool freed = false;
    if (!fi.blnDeleted) {
      TChainMemo& m = FChainMemo;
      if (m.Drive != d->Id || m.First != fi.FirstCluster || m.Want != n || m.Table != t.data() ||
          m.Entries != t.size()) {
        const bool lost = ChainFreed(*d, fi);
        m = TChainMemo{d->Id, fi.FirstCluster, n, t.data(), t.size(),
                       lost ? n : LiveChainClusters(d, fi.FirstCluster, n), lost};
      }
      own = m.Own;
      freed = m.Freed;
    }
    // A live file whose chain is gone is read as a deleted one, a guess
    // throughout.
    if (freed) guessed = true;
    const bool deleted = (fi.blnDeleted || freed) && !t.empty();
    int64_t c = fi.FirstCluster;
    int64_t pos = 0;
    // Another deleted entry's claim on the clusters the read goes through:
    // from a claim on "the rest" on, nothing more is the file's.
    bool rest = false;
    for (int64_t i = 1; i <= n && got < want; ++i) {
      if (c < 2 || c > maxCluster || i > own) break;
      bool claimed = rest;
      if (deleted && !rest) {
        const TClusterOwners::TClaim k = DeletedClaim(d, fi, static_cast<uint32_t>(c), i - 1);
        rest = k == TClusterOwners::TClaim::Rest;
        claimed = k != TClusterOwners::TClaim::None;
      }
      const int64_t piece = (size < cb * i) ? size - cb * (i - 1) : cb;
      if (pos + piece > AStart) {
        const int64_t from = std::max<int64_t>(0, AStart - pos);
        const int64_t take = std::min(piece - from, want - got);
        const int64_t sector = ClusterSector(*d, c) + IncDataSector;
        if ((deleted && (claimed || ClusterTaken(*d, static_cast<uint32_t>(c)))) ||
            (older && (!now || SectorsTakenNow(*now, ClusterSector(*d, c) - d->FirstSector, spc)))) {
          std::memset(AResult.data() + got, 0, static_cast<size_t>(take));
          General->LastUnreadBytes += take;
        } else if (from == 0 && take == cb) {
          // Whole clusters that the request covers are read straight into the result.
          General->ReadSectors(d, sector, spc, AResult.data() + got);
        } else {
          // Only the sectors that hold the file's bytes: a bad sector in the
          // slack after its last byte is no loss of the file's.
          General->ReadSectorsHolding(d, sector, SectorSize(*d), from, take, cluster.data());
          std::memcpy(AResult.data() + got, cluster.data() + from, static_cast<size_t>(take));
        }
        if (guessed) {
          General->LastUnreadBytes += take;
          General->LastGuessedBytes += take;
        }
        got += take;
      }
      pos += piece;
      if (got >= want || i == n) break;
      if (deleted) {
        // Where a file goes on past a claim is no longer asked: its bytes are not its own.
        if (!rest) c = NextDeletedCluster(d, fi, static_cast<uint32_t>(c));
      } else {
        if (!fi.blnDeleted && static_cast<uint64_t>(c) < t.size() && t[static_cast<size_t>(c)] == FAT_ENTRY_UNREAD)
          guessed = true;
        c = LiveNextCluster(d, static_cast<uint32_t>(c));
      }
      ApplicationProcessMessages();
      if (c == 0) break;
    }
    AResult.resize(static_cast<size_t>(got));
  } catch (const std::exception&) {
    // The answer was sized for the whole request: what the throw left unread
    // is cut off, never passed on as zeros that look like the file's.
    AResult.resize(static_cast<size_t>(std::min<int64_t>(got, static_cast<int64_t>(AResult.size()))));
  }
}

int64_t TFAT::GetSizeOnDisk(const TFile& AFile) const {
  const int64_t size = AFile.FileInfo.aSize;
  if (!Drives) return size;
  const PDriveInfo d = Drives->Get(AFile.FileInfo.aDriveNumber);
  if (!d) return size;
  const int64_t b = d->BytesPerSector, s = d->FATInfo.SectorsPerCluster;
  if (b <= 0 || s <= 0) return size;
  return CeilDiv(size, b * s) * b * s;
}

int64_t TFAT::GetFreeSize(PDriveInfo d, int64_t volumeSectors) {
  if (!d) return -1;
  try {
    std::vector<uint32_t> own;
    const std::vector<uint32_t>* t = &d->FATInfo.FATTable;
    if (t->empty()) {
      FillTable(d, own, 0);
      t = &own;
    }
    if (t->empty()) return -1;
    // Free space is the free clusters of the data area: entries 0 and 1 are
    // no clusters, and a FAT copy holds more entries than the volume has
    // clusters (the rest of its last sector is zero), so counting every zero
    // entry of the table gave more free space than the data area holds.
    const TFATInfo& f = d->FATInfo;
    const int64_t spc = f.SectorsPerCluster;
    const int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : SectorSize(*d);
    if (spc <= 0 || bps <= 0) return -1;
    // The data area ends where the volume ends, not where the image that
    // holds it ends: past the volume those spare entries count again.
    const int64_t held = volumeSectors > 0 ? std::min(d->SectorsCount, volumeSectors) : d->SectorsCount;
    const int64_t dataSectors = held - int64_t{f.DataFirstSector};
    const int64_t clusters = std::min(ClusterCount(*d), std::max<int64_t>(0, dataSectors) / spc);
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(t->size()), clusters + 2);
    if (end <= 2) return -1;
    const int64_t free = std::count(t->begin() + 2, t->begin() + end, 0u);
    return free * spc * bps;
  } catch (const std::exception&) {
    return -1;
  }
}

void TFAT::ReadVolumeLabel(PDriveInfo d, TBytesView bootSector) {
  std::string label = GetRootVolumeLabel(d);
  if (label.empty()) label = GetBootVolumeLabel(*d, bootSector);
  if (!label.empty()) d->VolumeName = label;
}

std::string TFAT::GetRootVolumeLabel(PDriveInfo d) {
  std::vector<uint8_t> sec;
  if (!SetByteArrayLength(sec, SectorSize(*d))) return {};
  if (General->ReadSectors(d, d->FirstSector + int64_t{d->FATInfo.RootDirFirstSector}, 1, sec.data()) <= 0)
    return {};
  TFileInfo info;
  bool empty = false;
  int32_t sum = 0;
  std::u16string lfn;
  ParseDirectoryEntry(nullptr, TBytesView(sec), true, empty, sum, lfn, info, 0);
  return info.strName;
}

std::string TFAT::GetBootVolumeLabel(const TDriveInfo& d, TBytesView b) {
  int64_t at;
  if (d.FileSystem == fsFAT12 || d.FileSystem == fsFAT16) at = BS_LABEL16;
  else if (d.FileSystem == fsFAT32) at = BS_LABEL32;
  else return {};
  const std::string label = BytesToString(TTextEncoding::Latin1, b, static_cast<int32_t>(at), 11);
  if (UpperAscii(label) == "NO NAME") return {};
  return label;
}
