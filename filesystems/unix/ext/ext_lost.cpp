// The scan for directory blocks no walk reaches: a deleted directory's
// blocks often still start with its "." and ".." records.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/ext/e_uExtX.h"

namespace {
// Attempts that find nothing, in a row, before a group's scan gives up,
// shared out between the groups that hold data.
constexpr int64_t kMissBudget = 0x40000;
// The longest run handed to the directory reader at once.
constexpr int64_t kMaxRunBlocks = 128;
}  // namespace

int64_t TExtX::LostDirectoryMissLimit(int64_t AGroupsWithData) {
  if (AGroupsWithData <= 0) return kMissBudget;
  return std::max<int64_t>(1, kMissBudget / AGroupsWithData);
}

namespace {
bool Bit(const std::vector<uint8_t>& bits, int64_t q) {
  return q >= 0 && q / 8 < static_cast<int64_t>(bits.size()) && (bits[q / 8] >> (q % 8)) & 1;
}
// Sets bits [from, to) of a map; the caller keeps them within it.
void SetBits(std::vector<uint8_t>& bits, int64_t from, int64_t to) {
  for (; from < to && from % 8; ++from) bits[from / 8] = static_cast<uint8_t>(bits[from / 8] | (1u << (from % 8)));
  for (; from + 8 <= to; from += 8) bits[from / 8] = 0xFF;
  for (; from < to; ++from) bits[from / 8] = static_cast<uint8_t>(bits[from / 8] | (1u << (from % 8)));
}
}  // namespace

void TExtX::MarkFileBlocks(const TDriveInfo* d, const TDataBlocks& runs) {
  if (!IsSystemFilled(d)) return;
  const TExtXInfo& x = d->ExtXInfo;
  const int64_t ngroups = static_cast<int64_t>(x.Groups.size());
  if (static_cast<int64_t>(FFileBlocks.size()) != ngroups) FFileBlocks.assign(static_cast<size_t>(ngroups), {});
  for (const TDataBlock& r : runs) {
    if (r.Start <= 0 || r.Count <= 0 || r.Start > INT64_MAX - r.Count) continue;
    const int64_t last = std::min(r.Start + r.Count, x.TotalBlockCount);
    // Group by group, only over the data areas the scan looks at.
    for (int64_t b = r.Start; b < last;) {
      const int64_t g = GroupOfBlock(x, b);
      if (g < 0 || g >= ngroups) break;
      const int64_t groupEnd = std::min(last, FirstBlockOfGroup(x, g + 1));
      const TExtXGroup& grp = x.Groups[static_cast<size_t>(g)];
      const int64_t area = 8 * static_cast<int64_t>(grp.DataBitmap.size());
      const int64_t from = std::max<int64_t>(b - grp.DataLocation, 0);
      const int64_t to = std::min(groupEnd - grp.DataLocation, area);
      if (from < to) {
        std::vector<uint8_t>& bits = FFileBlocks[static_cast<size_t>(g)];
        if (bits.empty()) bits.assign(grp.DataBitmap.size(), 0);
        SetBits(bits, from, to);
      }
      b = groupEnd;
    }
  }
}

void TExtX::LostDirectoryCandidates(PDriveInfo d, int64_t g, std::vector<uint8_t>& ABits) {
  ABits.clear();
  if (!IsSystemFilled(d) || !General || g < 0 || g >= static_cast<int64_t>(d->ExtXInfo.Groups.size())) return;
  const TExtXInfo& x = d->ExtXInfo;
  const TExtXGroup& grp = x.Groups[static_cast<size_t>(g)];
  ABits.resize(grp.DataBitmap.size());
  for (size_t i = 0; i < ABits.size(); ++i) ABits[i] = static_cast<uint8_t>(~grp.DataBitmap[i]);
  if (g >= static_cast<int64_t>(FFileBlocks.size()) || FFileBlocks[static_cast<size_t>(g)].empty()) return;
  const std::vector<uint8_t>& held = FFileBlocks[static_cast<size_t>(g)];
  // A block the volume's bitmap shows free stays a candidate even where a
  // file the walk found claims it: that claim may be stale. A bitmap that
  // cannot be read, or that the volume never wrote, shows every block free.
  const int64_t bs = x.BlockSize, bps = SectorSizeOf(d);
  const int64_t at = grp.OwnBlockBitmapLocation;
  std::vector<uint8_t> used;
  if (!grp.BlockBitmapUnwritten && at > 0 && at < x.TotalBlockCount && bps > 0 && bs % bps == 0 &&
      SetByteArrayLength(used, bs)) {
    const int64_t failedBefore = General->FailedSectorTotal;
    ++ScanReads;
    const int got = General->ReadSectors(d, d->FirstSector + BlockToSector(d, at), bs / bps, used.data());
    // The bitmap only narrows the scan: what it loses costs no file data.
    if (got <= 0 || General->FailedSectorTotal != failedBefore) used.clear();
    General->FailedSectorTotal = failedBefore;
  }
  // The bitmap's first bit is the group's first block: block 1 on volumes
  // of 1 KiB blocks, whose block 0 is the boot block.
  const int64_t first = FirstBlockOfGroup(x, g);
  const int64_t area = 8 * static_cast<int64_t>(ABits.size());
  // On a volume of clusters (bigalloc) a bit stands for a cluster.
  const int64_t perBit = x.ClustersPerGroup != 0 && x.BlocksPerGroup % x.ClustersPerGroup == 0
                             ? x.BlocksPerGroup / x.ClustersPerGroup
                             : 1;
  for (int64_t q = 0; q < area; ++q) {
    if (!Bit(held, q) || !Bit(ABits, q)) continue;
    const int64_t j = grp.DataLocation + q - first;
    const bool free = used.empty() || j < 0 || j >= x.BlocksPerGroup || !Bit(used, j / perBit);
    if (!free) ABits[q / 8] = static_cast<uint8_t>(ABits[q / 8] & ~(1u << (q % 8)));
  }
}

void TExtX::ScanGroupForDirectories(int32_t D, int64_t g, int64_t ngroups, int64_t k) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || g < 0 || g >= static_cast<int64_t>(d->ExtXInfo.Groups.size())) return;
  std::vector<uint8_t> candidates;
  LostDirectoryCandidates(d, g, candidates);
  const int64_t total = 8 * static_cast<int64_t>(candidates.size());
  const int64_t base = d->ExtXInfo.Groups[g].DataLocation;
  const int64_t limit = LostDirectoryMissLimit(ngroups);
  int64_t misses = 0;
  // One past the last block of the candidates in a row the scan is in.
  int64_t spanEnd = 0;
  TDirectoryEntries entries;
  for (int64_t q = 0; q < total; ++q) {
    if (!Bit(candidates, q)) {
      if (q % 8 == 0 && candidates[q / 8] == 0) q += 7;
      continue;
    }
    if (q >= spanEnd) {
      spanEnd = q + 1;
      while (spanEnd < total && Bit(candidates, spanEnd)) ++spanEnd;
      FScanSpanEnd = base + spanEnd;
    }
    const TDataBlock run{base + q, std::min(kMaxRunBlocks, spanEnd - q)};
    size_t own = 0;
    // Most blocks fail the start test the parse begins with: asked first,
    // where the block lies, it spares their copy and parse.
    if (ScanBlockMayStartDirectory(d, run.Start))
      ReadDirectoryRuns(d, TDataBlocks{run}, true, entries, &own);
    else
      entries.clear();
    if (entries.empty()) {
      if (++misses > limit) break;
    } else {
      misses = 0;
      // Entries of blocks past the run's first folder have no folder
      // known: they are listed apart, not as that folder's.
      TDirectoryEntries others;
      if (own < entries.size()) {
        others = {{0, false, ftDirectory, "."}, {0, false, ftDirectory, ".."}};
        others.insert(others.end(), entries.begin() + static_cast<std::ptrdiff_t>(own), entries.end());
        entries.resize(own);
      }
      AddDirectoryEntries(d, D, entries, true, nullptr, nullptr, run.Start);
      if (AnalyseRunning && !others.empty()) AddDirectoryEntries(d, D, others, true, nullptr);
    }
    if (OnAnalyseProgressChanged) {
      const double within = std::min(1.0, static_cast<double>(q) / static_cast<double>(total));
      OnAnalyseProgressChanged(0.07 + 0.83 * std::min(1.0, (static_cast<double>(k) + within) /
                                                               static_cast<double>(ngroups)));
    }
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) break;
  }
  FScanSpanEnd = 0;
}

void TExtX::FindLostDirectoryBlocks(int32_t D) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !IsSystemFilled(d)) return;
  const TExtXGroups& groups = d->ExtXInfo.Groups;
  const int64_t n = std::count_if(groups.begin(), groups.end(), [](const TExtXGroup& g) { return !g.DataBitmap.empty(); });
  if (n == 0) return;
  // The journal logs directory blocks of any folder one after another: read
  // as a run, a logged copy of one folder's block would take the next
  // logged blocks, another folder's, for its own. The journal pass reads
  // those blocks for what they are.
  TAnalyzedInode journal;
  if (d->ExtXInfo.Journal.Inode != 0 && ReadInode(d, d->ExtXInfo.Journal.Inode, journal))
    MarkDataBlocks(d, journal.DataBlocks);
  int64_t k = 0;
  DropScanWindow();
  for (size_t g = 0; g < groups.size() && AnalyseRunning; ++g) {
    if (groups[g].DataBitmap.empty()) continue;
    ScanGroupForDirectories(D, static_cast<int64_t>(g), n, k++);
  }
  DropScanWindow();
}
