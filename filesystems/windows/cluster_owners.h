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
};
