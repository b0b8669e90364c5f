#pragma once
// Which listed live file or folder of a FAT or exFAT volume holds a
// cluster, and whether it was there before a deleted file. A deleted file
// whose chain is gone is read on through the free clusters from its first:
// it was written around the clusters that files older than it (or written
// with it) held, and those are passed over; a cluster of a file written
// later may be one it took from the deleted file, and is read as taken.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>
#include <unordered_map>

#include "engine/e_uTypes.h"

class TClusterOwners {
 public:
  enum class TOwner { None, NotNewer, Newer };
  // A walk of one live file's clusters: the cluster after c, 0 where they
  // end; and the walk of a given file (its chain, or one run).
  using TWalk = std::function<uint32_t(uint32_t c)>;
  using TNext = std::function<TWalk(const TFileInfo& f)>;
  // Whether the live file or folder of drive d whose clusters hold c was
  // written before AFile or with it (both times known: NotNewer), maybe
  // after it (Newer), or no listed live file holds c (None). clusters: the
  // cluster numbers of the volume (2 to clusters - 1 name its heap); a walk
  // of one file takes no more steps. The record is built once per drive
  // and number of found files.
  TOwner At(const TDriveInfo* d, uint32_t c, const TFileInfo& AFile, uint64_t clusters, const TNext& next);
  // The cluster a deleted file's data goes on in after c when its chain is
  // gone: the next one, unless a live file older than AFile (or written
  // with it) holds it, whose run of clusters in use is passed over; any
  // other cluster in use may have been taken from the deleted file, and is
  // given as taken. last: the volume's last cluster; taken(k): the volume
  // gives cluster k to a file now. 0: none left.
  uint32_t NextDeleted(const TDriveInfo* d, const TFileInfo& AFile, uint32_t c, uint64_t last,
                       const std::function<bool(uint32_t)>& taken, const TNext& next);
  // The time a file was written: created, else modified; 0 unknown.
  static TDateTime WrittenAt(const TFileInfo& f);
  void Clear() { *this = TClusterOwners{}; }

  // What the other deleted entries of a volume record of the clusters they
  // held. Only what an entry records is taken as its claim: its first
  // cluster where the volume keeps it whole (Certain), and the clusters of
  // its extent where the volume keeps that too (exFAT: a run without a
  // chain, or a chain still in the table; Extent gives its walk, or none).
  // The runs a reader guesses for a deleted file are no claim: two guesses
  // of one time would take each other's bytes.
  struct TRecords {
    std::function<bool(const TFileInfo& f)> Certain;
    // A live entry whose chain is gone (none: no such entry): it claims as
    // a deleted one does.
    std::function<bool(const TFileInfo& f)> Unchained;
    TNext Extent;
    // An extent's walk takes no more clusters than its entry's size needs.
    int64_t ClusterBytes = 0;
    // Whether an entry whose extent is not known and whose size does not
    // fit before AFile's first cluster claims that cluster and what follows
    // (with ClusterBytes known).
    bool Overruns = false;
  };
  enum class TClaim {
    None,
    Cluster,  // c belongs to an entry written with AFile or later: c is not AFile's
    Rest,     // nor is anything of AFile's from c on: where that entry went on is not known
  };
  // Whether cluster c, met by the read of deleted AFile, holds AFile's
  // bytes. An entry written with AFile or after it whose recorded extent
  // holds c took c; one whose first cluster is c and whose extent is not
  // known took c and perhaps all that follows. So does one whose extent is
  // not known that begins before AFile and is too large to end before
  // AFile's first cluster (where records say Overruns): it went on at a
  // place nothing records, perhaps over that cluster and all that follows
  // it, so none of AFile's clusters is sure to be its own. An older entry's record
  // claims nothing: AFile was written over it once it was deleted. An
  // entry of AFile's first cluster, size and time is AFile itself, or a
  // copy of its entry (a name moved or renamed), and claims nothing.
  TClaim Claimed(const TDriveInfo* d, uint32_t c, const TFileInfo& AFile, uint64_t clusters,
                 const TRecords& records);

 private:
  struct TRun {
    uint32_t End = 0;   // past the run's last cluster
    uint32_t Head = 0;  // the first cluster of the file the run belongs to
  };
  void Build(const TDriveInfo* d, uint64_t clusters, const TNext& next);
  // Adds [first, end) to head's runs up to the first cluster some run holds
  // already; false when it met one (a cross-link or a loop: the walk stops).
  bool AddRun(uint32_t first, uint32_t end, uint32_t head);
  uint64_t FDriveId = 0;
  size_t FFileCount = 0;
  bool FBuilt = false;
  uint64_t FClusters = 0;
  // Runs of clusters by their first, as the files hold them: a volume's
  // live files are far fewer runs than clusters.
  std::map<uint32_t, TRun> FRuns;
  std::unordered_map<uint32_t, TDateTime> FWritten;

  // The deleted entries' claims, built once per drive and number of found
  // files. An entry is told from a copy of AFile's by these three.
  struct TEntry {
    uint32_t First = 0;
    int64_t Size = 0;
    TDateTime Written = 0;
    bool Same(const TFileInfo& f) const;
    // Written with f or after it (or either time unknown).
    bool NotOlder(const TFileInfo& f) const;
  };
  struct TExtent {
    uint32_t Begin = 0, End = 0;  // [Begin, End)
    uint32_t Entry = 0;           // in FEntries
  };
  void BuildClaims(const TDriveInfo* d, uint64_t clusters, const TRecords& records);
  struct {
    uint64_t DriveId = 0;
    size_t FileCount = 0;
    uint64_t Clusters = 0;
    bool Built = false;
  } FClaimsOf;
  std::vector<TEntry> FEntries;
  // Entries by their first cluster, and whether their extent is known.
  std::unordered_multimap<uint32_t, std::pair<uint32_t, bool>> FFirsts;
  // Extents by their first cluster, with the furthest end of those up to
  // each (FReach): a look for c stops where no extent before it reaches c.
  std::vector<TExtent> FExtents;
  std::vector<uint32_t> FReach;
  // The entries whose extent is not known, by their first cluster, with the
  // furthest cluster their sizes reach from there of those up to each.
  std::vector<std::pair<uint32_t, uint32_t>> FUnplaced;  // (first cluster, entry)
  std::vector<uint64_t> FUnplacedReach;
  // Whether an unplaced entry went on past AFile's first cluster.
  bool OverrunBy(const TFileInfo& AFile, int64_t clusterBytes);
  struct {
    TEntry Of;
    int64_t ClusterBytes = 0;
    bool Known = false, Answer = false;
  } FOverrun;
};
