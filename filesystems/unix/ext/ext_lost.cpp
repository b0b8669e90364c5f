// The scan for directory blocks no walk reaches: a deleted directory's
// blocks often still start with its "." and ".." records.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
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

bool TExtX::NextUnvisitedRun(const TDriveInfo* d, int64_t block, TDataBlock& ARun) const {
  if (IsBlockVisited(d, block)) return false;
  int64_t n = 1;
  while (n < kMaxRunBlocks && !IsBlockVisited(d, block + n)) ++n;
  ARun = {block, n};
  return true;
}

void TExtX::ScanGroupForDirectories(int32_t D, int64_t g, int64_t ngroups, int64_t k) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || g < 0 || g >= static_cast<int64_t>(d->ExtXInfo.Groups.size())) return;
  const int64_t total = 8 * static_cast<int64_t>(d->ExtXInfo.Groups[g].DataBitmap.size());
  const int64_t base = d->ExtXInfo.Groups[g].DataLocation;
  const int64_t limit = LostDirectoryMissLimit(ngroups);
  int64_t misses = 0;
  TDirectoryEntries entries;
  try {
    for (int64_t q = 0; q < total; ++q) {
      TDataBlock run;
      if (NextUnvisitedRun(d, base + q, run)) {
        size_t own = 0;
        ReadDirectoryRuns(d, TDataBlocks{run}, true, entries, &own);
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
          AddDirectoryEntries(D, entries, true, nullptr);
          if (AnalyseRunning && !others.empty()) AddDirectoryEntries(D, others, true, nullptr);
        }
      }
      if (OnAnalyseProgressChanged) {
        const double within = std::min(1.0, static_cast<double>(q) / static_cast<double>(total));
        OnAnalyseProgressChanged(0.07 + 0.83 * std::min(1.0, (static_cast<double>(k) + within) /
                                                                 static_cast<double>(ngroups)));
      }
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) break;
    }
  } catch (...) {
    // One failed attempt ends this group's scan; the next group follows.
  }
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
