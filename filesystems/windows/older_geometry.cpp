/*
 * Finds which cluster size and data start best explain where files begin, by counting the file and
 * header pairs that agree. The vote's candidates can go to Offer one at a time, with hits and
 * misses counted by the caller; Won then judges the best against the runner-up kept between those
 * calls. Separately, a buffer read from a drive is walked for the volumes it overlaps, and
 * callbacks decide where data starts and what to do with a sector.
 */
#include "filesystems/windows/older_geometry.h"

#include <algorithm>
#include <cstdint>

#include "engine/e_uDrives.h"
#include "engine/uFunctions.h"

std::vector<TOlderGeometry> VoteOlderGeometries(const std::vector<int64_t>& files,
                                                const std::vector<int64_t>& headers, int64_t maxK,
                                                int64_t maxPairs, int minVotes, int64_t curK, int64_t curData,
                                                const std::function<void(int64_t k, std::vector<int64_t>& votes)>& more,
                                                bool& cancelled) {
  cancelled = false;
  std::vector<TOlderGeometry> top;
  constexpr size_t kTop = 16;
  // 1000 files and 5000 headers with maxPairs 1000000 give a step of 5, so every fifth file votes.
  const size_t step = static_cast<size_t>(std::max<int64_t>(
      1, static_cast<int64_t>(files.size()) * static_cast<int64_t>(headers.size()) / std::max<int64_t>(maxPairs, 1)));
  std::vector<int64_t> votes;
  for (int64_t k = 1; k <= maxK; k *= 2) {
    votes.clear();
    if (more) more(k, votes);
    for (size_t i = 0; i < files.size(); i += step) {
      // Clusters count from 2: at k = 8, cluster 10 lies 64 sectors past the data start, so a
      // header at 2112 votes for 2048. Headers before shift would give a negative start.
      const int64_t shift = (files[i] - 2) * k;
      for (auto h = std::lower_bound(headers.begin(), headers.end(), shift); h != headers.end(); ++h)
        votes.push_back(*h - shift);
    }
    // Sorted, a run of one value is its count.
    std::sort(votes.begin(), votes.end());
    for (size_t i = 0; i < votes.size();) {
      size_t j = i;
      while (j < votes.size() && votes[j] == votes[i]) ++j;
      const int count = static_cast<int>(j - i);
      // The volume's own geometry is no earlier format (a deleted folder of
      // its own).
      if (count >= minVotes && !(k == curK && votes[i] == curData) && votes[i] <= UINT32_MAX) {
        top.push_back({k, votes[i], count});
        std::sort(top.begin(), top.end(),
                  [](const TOlderGeometry& a, const TOlderGeometry& b) { return a.Votes > b.Votes; });
        if (top.size() > kTop) top.pop_back();
      }
      i = j;
    }
    if (!AnalyseRunning) {
      cancelled = true;
      return {};
    }
    ApplicationProcessMessages();
  }
  return top;
}

void TOlderGeometryPick::Offer(const TOlderGeometry& c, int hits, int misses) {
  const int score = hits - 2 * misses;
  if (score > FBest) {
    FSecond = FBest;
    FBest = score;
    FMisses = misses;
    FK = c.K;
    FData = c.Data;
  } else {
    // A tie with the best lands here too, and Won then refuses both.
    FSecond = std::max(FSecond, score);
  }
}

bool TOlderGeometryPick::Won(int minVotes, int64_t& k, int64_t& data) const {
  // 20 hits and 2 misses score 16 and pass if the runner-up has at most 13; 26 hits and 3 misses
  // score 20 but fail, as 24 exceeds 20.
  if (FBest < minVotes || FMisses * 8 > FBest || FBest < FSecond + 3) return false;
  k = FK;
  data = FData;
  return true;
}

void ForEachOlderClueSector(const TDrives& drives, TBytesView buf, int32_t D, int64_t AFirst,
                            const std::function<int64_t(const TDriveInfo& volume)>& dataStart,
                            const std::function<void(int32_t volume, int64_t sector, int64_t offset)>& visit) {
  const TDriveInfo* p = drives.Get(D);
  if (!p) return;
  const int64_t bps = drives.GetBytesPerSector(p);
  if (bps < 512) return;
  const int64_t n = static_cast<int64_t>(buf.Size) / bps;
  // The list of volumes may grow while the sectors are visited.
  const std::vector<int32_t> volumes = p->SubDrives;
  for (const int32_t s : volumes) {
    const TDriveInfo* v = drives.Get(s);
    if (!v || drives.GetBytesPerSector(v) != bps) continue;
    const int64_t data = dataStart(*v);
    if (data < 0) continue;
    const int64_t from = std::max(AFirst, v->FirstSector + data);
    const int64_t to = std::min(AFirst + n, v->FirstSector + v->SectorsCount);
    for (int64_t a = from; a < to; ++a) visit(s, a, (a - AFirst) * bps);
  }
}
