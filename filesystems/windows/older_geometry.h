#pragma once
// The geometry of a FAT or exFAT volume's earlier format, learnt from where
// the files of its folders would start: under the right cluster size and
// data start, their first clusters land on photo headers.
#include <cstdint>
#include <functional>
#include <vector>

// A sector met in a volume's free space (counted from the volume's start)
// that holds a folder of the earlier format, with the bytes read there.
struct TOlderFolderPart {
  int64_t Sector = 0;
  std::vector<uint8_t> Bytes;
};

// A cluster size (sectors) and the sector of cluster 2 from the volume's
// start, with the number of files that voted for them.
struct TOlderGeometry {
  int64_t K = 0;
  int64_t Data = 0;
  int Votes = 0;
};

// The most voted-for geometries, at most 16, best first. Each first cluster
// (files, in the order met) votes, for every cluster size 1, 2, 4 ... maxK,
// for each data start that puts it on one of headers (sorted sector
// numbers); the files are sampled so that no cluster size weighs more than
// maxPairs file-header pairs. more(k, votes) adds votes of the caller's own
// (a folder's cluster where it was met). A geometry fewer than minVotes
// agree on, or the volume's own (curK, curData), is no candidate. After
// each cluster size the window is kept alive; an analysis stopped meanwhile
// ends the vote with nothing, cancelled set.
std::vector<TOlderGeometry> VoteOlderGeometries(const std::vector<int64_t>& files,
                                                const std::vector<int64_t>& headers, int64_t maxK,
                                                int64_t maxPairs, int minVotes, int64_t curK, int64_t curData,
                                                const std::function<void(int64_t k, std::vector<int64_t>& votes)>& more,
                                                bool& cancelled);

// The candidates' scores, each hits less twice the misses (files that land
// on free sectors opening nothing): the best wins where its files land on
// headers nearly all and no other comes as near (a geometry shifted by
// whole clusters loses a hit and gains a miss at least).
class TOlderGeometryPick {
 public:
  void Offer(const TOlderGeometry& c, int hits, int misses);
  // The winner, or false where none is clear.
  bool Won(int minVotes, int64_t& k, int64_t& data) const;

 private:
  int64_t FK = 0, FData = 0;
  int FBest = 0, FSecond = 0, FMisses = 0;
};

class TDrives;
struct TDriveInfo;
struct TBytesView;

// The partition search's chunk buf (its first sector AFirst of drive D)
// walked for the clues of older formats: each sector that lies in the data
// area of one of D's volumes, where dataStart(volume) gives that area's
// first sector from the volume's start (-1: not a volume looked at), is
// handed to visit with the volume's number, the sector's number on D and
// its offset in buf.
void ForEachOlderClueSector(const TDrives& drives, TBytesView buf, int32_t D, int64_t AFirst,
                            const std::function<int64_t(const TDriveInfo& volume)>& dataStart,
                            const std::function<void(int32_t volume, int64_t sector, int64_t offset)>& visit);
