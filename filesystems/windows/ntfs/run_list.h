#pragma once
// Run lists of non-resident attributes, decoded into extents. A run maps a
// stretch of virtual clusters (VCN) of the attribute to logical clusters
// (LCN) of the volume, or to nothing for a sparse stretch.
#include <cstdint>
#include <vector>

#include "engine/uFunctions.h"

namespace ntfs {

struct TRun {
  int64_t VCN = 0;     // first virtual cluster of the run
  int64_t LCN = -1;    // first volume cluster; -1: sparse
  int64_t Length = 0;  // clusters
};
using TRuns = std::vector<TRun>;

// Decodes the run list of the non-resident attribute in attr (a view of the
// whole attribute). The runs cover at most the attribute's own VCN range;
// decoding stops at a malformed header, a run that would leave the volume
// (volumeClusters, when above 0) or a negative cluster. Appends to runs.
// Returns the clusters covered.
int64_t DecodeRunList(TBytesView attr, int64_t volumeClusters, TRuns& runs);

// The number of clusters the runs cover, and of those that are not sparse.
int64_t RunsClusters(const TRuns& runs);
int64_t RunsAllocatedClusters(const TRuns& runs);

// The LCN of one virtual cluster: -1 sparse, -2 not covered by any run.
int64_t LcnOf(const TRuns& runs, int64_t vcn);
// Index of the run holding vcn, or -1.
int64_t FindRun(const TRuns& runs, int64_t vcn);

}  // namespace ntfs
