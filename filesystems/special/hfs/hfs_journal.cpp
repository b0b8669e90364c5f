// The journal pass: the journal area is read once, in chunks of 256 sectors,
// and every sector that starts like a catalog leaf node is parsed as an older
// copy of one; what its records describe is listed as deleted.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/hfs/e_uHFS.h"

namespace {
constexpr int64_t kChunkSectors = 256;
constexpr int64_t kNodeDescriptorSize = 14;
}  // namespace

void THFS::ScanJournalArea(PDriveInfo d, bool AProgress, TCatalogLists& L) {
  // The live links and devices the walk left out stay known: their logged
  // threads are no removed files.
  std::unordered_set<uint64_t> unlisted = std::move(L.Unlisted);
  L.Clear();
  L.Unlisted = std::move(unlisted);
  if (!d || !General || d->BytesPerSector <= 0) return;
  const THFSJournal& j = d->HFSInfo.Journal;
  if (j.Start <= 0 || j.Size <= 0) return;
  const int64_t bps = d->BytesPerSector;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, kChunkSectors * bps)) return;
  TBTreeHeader h;
  ReadCatalogHeader(d, h);
  const int64_t first = j.Start / bps;
  // The area ends with the journal or with the volume, whichever is first.
  int64_t C = j.Size / bps;
  if (d->SectorsCount > 0) C = std::min(C, d->SectorsCount - first);
  if (C <= 0) return;
  for (int64_t i = 0; i < C; ++i) {
    if (i % kChunkSectors == 0) {
      const int64_t n = std::min(kChunkSectors, C - i);
      std::fill(buf.begin(), buf.end(), 0);
      if (General->ReadSectors(d, d->FirstSector + first + i, n, buf.data()) <= 0) break;
      if (AProgress && OnAnalyseProgressChanged)
        OnAnalyseProgressChanged(0.6 + 0.4 * std::min(1.0, static_cast<double>(i) / static_cast<double>(C)));
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) return;
    }
    // The journal header is never a node.
    if (i == 0) continue;
    const int64_t off = (i % kChunkSectors) * bps;
    const TBytesView v =
        TBytesView(buf).Sub(off, std::min<int64_t>(h.NodeSize, static_cast<int64_t>(buf.size()) - off));
    TNodeDescriptor nd;
    if (!ReadNodeDescriptor(v, 0, nd) || nd.Kind != -1 || nd.Height != 1 || nd.Records == 0) continue;
    ReadLeafRecords(v, kNodeDescriptorSize, true, L, h.BigKeys, nd.Records,
                    h.NodeSize - 2 * int64_t{nd.Records} - kNodeDescriptorSize, first + i);
  }
  MatchLateThreads(L);
  // The record's place is the node copy's sector in the volume.
  for (TCatalogEntry& e : L.Entries) {
    if (e.Info.FirstClusters.empty()) continue;
    e.Info.JournalPosition = e.Info.FirstClusters.front();
    e.Info.FirstClusters.clear();
  }
}

void THFS::AnalyseJournalArea(int32_t ADriveNumber, const std::unordered_set<uint64_t>* AUnlisted) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  TCatalogLists L;
  if (AUnlisted) L.Unlisted = *AUnlisted;
  ScanJournalArea(d, true, L);
  AddFoundEntries(ADriveNumber, true, L);
}
