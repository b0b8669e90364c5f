#include "filesystems/windows/cluster_owners.h"

#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"

TDateTime TClusterOwners::WrittenAt(const TFileInfo& f) {
  return f.TimeStamp.dtCreated > 0 ? f.TimeStamp.dtCreated : f.TimeStamp.dtModified;
}

bool TClusterOwners::AddRun(uint32_t first, uint32_t end, uint32_t head) {
  if (first >= end) return true;
  // The run before and the runs that start inside [first, end) cut it short.
  auto it = FRuns.upper_bound(first);
  if (it != FRuns.begin() && std::prev(it)->second.End > first) return false;
  bool whole = true;
  if (it != FRuns.end() && it->first < end) {
    end = it->first;
    whole = false;
  }
  if (first < end) FRuns.emplace(first, TRun{end, head});
  return whole;
}

void TClusterOwners::Build(const TDriveInfo* d, uint64_t clusters, const TNext& next) {
  FRuns.clear();
  FWritten.clear();
  FBuilt = true;
  FDriveId = d->Id;
  FFileCount = Files->List.size();
  FClusters = clusters;
  const int32_t n = Drives->IndexOf(d);
  for (const TFile& f : Files->List) {
    const TFileInfo& x = f.FileInfo;
    if (x.aDriveNumber != n || x.blnDeleted || x.aDeepAnalyse || x.FirstCluster < 2 ||
        static_cast<uint64_t>(x.FirstCluster) >= clusters)
      continue;
    const auto first = static_cast<uint32_t>(x.FirstCluster);
    // Two entries of one cluster: the newer one is taken, the one that
    // could have taken a deleted file's cluster.
    const TDateTime w = WrittenAt(x);
    auto [at, added] = FWritten.emplace(first, w);
    if (!added) {
      at->second = std::max(at->second, w);
      continue;
    }
    // A chain is walked once, in runs; one that runs into clusters another
    // file holds (a cross-link) or comes back to its own stops there.
    const TWalk walk = next(x);
    uint32_t runFirst = first, runEnd = first + 1, k = first;
    for (uint64_t steps = 0; steps < clusters; ++steps) {
      const uint32_t m = walk ? walk(k) : 0;
      if (m == 0 || m >= clusters) break;
      if (m == runEnd) {
        ++runEnd;
      } else {
        if (!AddRun(runFirst, runEnd, first)) {
          runFirst = runEnd = 0;
          break;
        }
        runFirst = m;
        runEnd = m + 1;
      }
      k = m;
      if ((steps & 0xFFFF) == 0xFFFF) ApplicationProcessMessages(false);
    }
    AddRun(runFirst, runEnd, first);
  }
}

TClusterOwners::TOwner TClusterOwners::At(const TDriveInfo* d, uint32_t c, const TFileInfo& fi, uint64_t clusters,
                                          const TNext& next) {
  if (!d || !Files || !Drives) return TOwner::None;
  if (!FBuilt || FDriveId != d->Id || FFileCount != Files->List.size() || FClusters != clusters)
    Build(d, clusters, next);
  auto it = FRuns.upper_bound(c);
  if (it == FRuns.begin()) return TOwner::None;
  --it;
  if (c >= it->second.End) return TOwner::None;
  const auto w = FWritten.find(it->second.Head);
  if (w == FWritten.end()) return TOwner::None;
  const TDateTime mine = WrittenAt(fi);
  return w->second > 0 && mine > 0 && w->second <= mine ? TOwner::NotNewer : TOwner::Newer;
}

uint32_t TClusterOwners::NextDeleted(const TDriveInfo* d, const TFileInfo& fi, uint32_t c, uint64_t last,
                                     const std::function<bool(uint32_t)>& taken, const TNext& next) {
  if (!d) return 0;
  // Bounded by the volume's last cluster: the walk never wraps and never
  // comes back.
  uint64_t n = uint64_t{c} + 1;
  if (n > last || n > UINT32_MAX) return 0;
  const uint64_t clusters = last + 1;
  if (!taken(static_cast<uint32_t>(n)) || At(d, static_cast<uint32_t>(n), fi, clusters, next) != TOwner::NotNewer)
    return static_cast<uint32_t>(n);
  // The run in use a file of the same or an older time holds is passed
  // over to the next free cluster; a newer file's cluster inside that run
  // may be one it took from the deleted file, and is given as taken.
  for (++n; n <= last && n <= UINT32_MAX; ++n) {
    if (!taken(static_cast<uint32_t>(n))) return static_cast<uint32_t>(n);
    if (At(d, static_cast<uint32_t>(n), fi, clusters, next) == TOwner::Newer) return static_cast<uint32_t>(n);
    if ((n & 0xFFFF) == 0) ApplicationProcessMessages(false);
  }
  return 0;
}

bool TClusterOwners::TEntry::Same(const TFileInfo& f) const {
  return f.FirstCluster == First && f.aSize == Size && WrittenAt(f) == Written;
}

bool TClusterOwners::TEntry::NotOlder(const TFileInfo& f) const {
  const TDateTime mine = WrittenAt(f);
  return Written <= 0 || mine <= 0 || Written >= mine;
}

void TClusterOwners::BuildClaims(const TDriveInfo* d, uint64_t clusters, const TRecords& records) {
  FEntries.clear();
  FFirsts.clear();
  FExtents.clear();
  FReach.clear();
  FUnplaced.clear();
  FUnplacedReach.clear();
  FOverrun = {};
  FClaimsOf.DriveId = d->Id;
  FClaimsOf.FileCount = Files->List.size();
  FClaimsOf.Clusters = clusters;
  FClaimsOf.Built = true;
  const int32_t n = Drives->IndexOf(d);
  for (const TFile& f : Files->List) {
    const TFileInfo& x = f.FileInfo;
    if (x.aDriveNumber != n || x.aDeepAnalyse || x.FirstCluster < 2 ||
        static_cast<uint64_t>(x.FirstCluster) >= clusters ||
        !(x.blnDeleted || (records.Unchained && records.Unchained(x))) || (records.Certain && !records.Certain(x)))
      continue;
    const auto first = static_cast<uint32_t>(x.FirstCluster);
    const auto id = static_cast<uint32_t>(FEntries.size());
    FEntries.push_back(TEntry{first, x.aSize, WrittenAt(x)});
    const TWalk walk = records.Extent ? records.Extent(x) : TWalk{};
    if (walk) {
      // A chain is followed no further than the size asks, nor past as many
      // steps as the volume has clusters (a loop).
      uint64_t want = clusters;
      if (records.ClusterBytes > 0 && x.aSize > 0)
        want = std::min<uint64_t>(want, static_cast<uint64_t>((x.aSize - 1) / records.ClusterBytes + 1));
      uint32_t begin = first, end = first + 1, k = first;
      for (uint64_t steps = 1; steps < want; ++steps) {
        const uint32_t m = walk(k);
        if (m < 2 || m >= clusters) break;
        if (m == end) {
          ++end;
        } else {
          FExtents.push_back(TExtent{begin, end, id});
          begin = m;
          end = m + 1;
        }
        k = m;
        if ((steps & 0xFFFF) == 0xFFFF) ApplicationProcessMessages(false);
      }
      FExtents.push_back(TExtent{begin, end, id});
    }
    FFirsts.emplace(first, std::make_pair(id, static_cast<bool>(walk)));
    if (!walk) FUnplaced.emplace_back(first, id);
  }
  std::sort(FExtents.begin(), FExtents.end(), [](const TExtent& a, const TExtent& b) { return a.Begin < b.Begin; });
  FReach.reserve(FExtents.size());
  uint32_t reach = 0;
  for (const TExtent& e : FExtents) FReach.push_back(reach = std::max(reach, e.End));
  std::sort(FUnplaced.begin(), FUnplaced.end());
  FUnplacedReach.reserve(FUnplaced.size());
  uint64_t far = 0;
  for (const auto& [first, id] : FUnplaced) {
    const int64_t size = FEntries[id].Size;
    const uint64_t need = records.ClusterBytes > 0 && size > 0
                              ? static_cast<uint64_t>((size - 1) / records.ClusterBytes + 1)
                              : 1;
    FUnplacedReach.push_back(far = std::max(far, uint64_t{first} + need));
  }
}

bool TClusterOwners::OverrunBy(const TFileInfo& fi, int64_t clusterBytes) {
  if (clusterBytes <= 0 || fi.FirstCluster < 2 || fi.FirstCluster > UINT32_MAX) return false;
  // Asked for every cluster of one read: the answer is kept for the file.
  const TEntry me{static_cast<uint32_t>(fi.FirstCluster), fi.aSize, WrittenAt(fi)};
  if (FOverrun.Known && FOverrun.Of.First == me.First && FOverrun.Of.Size == me.Size &&
      FOverrun.Of.Written == me.Written && FOverrun.ClusterBytes == clusterBytes)
    return FOverrun.Answer;
  FOverrun = {me, clusterBytes, true, false};
  const auto mine = static_cast<uint32_t>(fi.FirstCluster);
  // The unplaced entries that begin before AFile's first cluster, back to
  // where none of their sizes reaches past it.
  size_t i = static_cast<size_t>(
      std::lower_bound(FUnplaced.begin(), FUnplaced.end(), std::make_pair(mine, uint32_t{0})) - FUnplaced.begin());
  while (i > 0 && FUnplacedReach[i - 1] > uint64_t{mine}) {
    --i;
    const TEntry& e = FEntries[FUnplaced[i].second];
    const int64_t size = e.Size;
    if (size <= 0 || uint64_t{e.First} + static_cast<uint64_t>((size - 1) / clusterBytes + 1) <= mine) continue;
    if (!e.Same(fi) && e.NotOlder(fi)) return FOverrun.Answer = true;
  }
  return false;
}

TClusterOwners::TClaim TClusterOwners::Claimed(const TDriveInfo* d, uint32_t c, const TFileInfo& fi,
                                               uint64_t clusters, const TRecords& records) {
  if (!d || !Files || !Drives) return TClaim::None;
  if (!FClaimsOf.Built || FClaimsOf.DriveId != d->Id || FClaimsOf.FileCount != Files->List.size() ||
      FClaimsOf.Clusters != clusters)
    BuildClaims(d, clusters, records);
  TClaim claim = TClaim::None;
  const auto [from, to] = FFirsts.equal_range(c);
  for (auto it = from; it != to; ++it) {
    const TEntry& e = FEntries[it->second.first];
    if (e.Same(fi) || !e.NotOlder(fi)) continue;
    if (!it->second.second) return TClaim::Rest;
    claim = TClaim::Cluster;
  }
  if (claim != TClaim::None) return claim;
  if (records.Overruns && OverrunBy(fi, records.ClusterBytes))
    return TClaim::Rest;
  // The extents that begin at or before c, back to where none reaches it.
  size_t i = static_cast<size_t>(
      std::upper_bound(FExtents.begin(), FExtents.end(), c, [](uint32_t k, const TExtent& e) { return k < e.Begin; }) -
      FExtents.begin());
  while (i > 0 && FReach[i - 1] > c) {
    --i;
    const TExtent& x = FExtents[i];
    if (x.End <= c) continue;
    const TEntry& e = FEntries[x.Entry];
    if (!e.Same(fi) && e.NotOlder(fi)) return TClaim::Cluster;
  }
  return TClaim::None;
}
