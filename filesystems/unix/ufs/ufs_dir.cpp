// UFS directories (live entries and the deleted ones left in the slack of a
// live record), the tree walk from the root inode, and the scan of the
// fragments no listed file uses for the directories of deleted folders.
#include <algorithm>
#include <climits>
#include <string>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uListingSink.h"
#include "engine/e_uStartProbe.h"
#include "filesystems/unix/ufs/e_uUFS.h"

namespace {

constexpr int64_t kEntryInode = 0, kEntryLength = 4, kEntryType = 6, kEntryNameLength = 7, kEntryName = 8;
constexpr int64_t kEntryFixed = 8;
// The checked parse tests an entry start at every such step.
constexpr int64_t kCheckStep = 4096;
// A directory start: "." of record length 12 (little-endian), then "..".
// The "." entry past its length (12, in the volume's byte order).
constexpr uint8_t kDotPattern[] = {0x04, 0x01, 0x2E, 0x00, 0x00, 0x00};
constexpr uint8_t kDotDotPattern[] = {0x04, 0x02, 0x2E, 0x2E, 0x00, 0x00};
constexpr int64_t kDotAt = 4, kDotDotAt = 18, kPatternBytes = 24;
constexpr int64_t kRootInode = 2;
// A candidate run of the lost-directory scan reads at most this many fragments.
constexpr int64_t kMaxCandidateRun = 128;
// Directory records never cross a block of this size.
constexpr int64_t kDirectoryBlock = 512;
// The lost-directory scan reads this many bytes at a time for its start test.
constexpr int64_t kScanWindow = 1 << 20;
// The start test done ahead covers this many candidate bytes at a time (and
// at most this many fragments of the group), so that a scan that gives up
// early has read little more than it looked at.
constexpr int64_t kProbeBatch = int64_t{32} << 20;
constexpr int64_t kProbeSpan = int64_t{1} << 22;
// A directory larger than this is damaged; its reading ends there.
constexpr int64_t kMaxDirectoryBytes = int64_t{256} << 20;

TUFS::TFileType TypeFromByte(uint8_t b) {
  switch (b) {
    case 1: return TUFS::ftFIFO;
    case 2: return TUFS::ftCharacterDevice;
    case 4: return TUFS::ftDirectory;
    case 6: return TUFS::ftBlockDevice;
    case 8: return TUFS::ftRegularFile;
    case 10: return TUFS::ftSymbolicLink;
    case 12: return TUFS::ftSocket;
    case 14: return TUFS::ftDuplicate;
    default: return TUFS::ftUnknown;
  }
}

int64_t IdealLength(int64_t nameLength) { return nameLength == 0 ? 0 : (nameLength + kEntryFixed + 3) / 4 * 4; }

}  // namespace

bool TUFS::IsDirectoryEntryStart(TBytesView buf, int64_t APos, bool APattern, TByteOrder AOrder) {
  if (APattern) {
    return buf.Contains(APos, kPatternBytes) && BytesToInt(buf, AOrder, APos + kDotAt, 2) == 12 &&
           std::equal(std::begin(kDotPattern), std::end(kDotPattern), buf.Data + APos + kDotAt + 2) &&
           std::equal(std::begin(kDotDotPattern), std::end(kDotDotPattern), buf.Data + APos + kDotDotAt);
  }
  if (!buf.Contains(APos, kEntryFixed)) return false;
  const int64_t r = static_cast<int64_t>(BytesToInt(buf, AOrder, APos + kEntryLength, 2));
  const TFileType t = TypeFromByte(buf.U8(APos + kEntryType));
  return r % 4 == 0 && r == IdealLength(buf.U8(APos + kEntryNameLength)) && (t == ftDirectory || t == ftRegularFile);
}

bool TUFS::ParseDirectoryBlock(TBytesView buf, int64_t AStart, int64_t& AConsumed, TDirectoryEntries& AEntries,
                               bool ACheck, bool AFirst, TByteOrder AOrder) {
  AConsumed = 0;
  const int64_t size = static_cast<int64_t>(buf.Size);
  int64_t p = AStart, e = 0;
  bool firstEntry = true;
  if (p < 0) return false;
  // Every turn moves p on by at least one byte, so the walk ends.
  while (p < size) {
    // The stale records in a live record's slack need not fill it: a tail
    // shorter than a record header is left when an entry's space is taken
    // over, and the live chain goes on at the record's end.
    if (p < e && p + kEntryFixed > e) {
      p = e;
      continue;
    }
    if (ACheck && (p - AStart) % kCheckStep == 0 && !IsDirectoryEntryStart(buf, p, AFirst && p == AStart, AOrder))
      return false;
    if (size - p < 6) return false;
    const bool deleted = p < e;
    int64_t n = IdealLength(buf.U8(p + kEntryNameLength));
    if (deleted) {
      if (p + n > size) n = 0;
    } else {
      const int64_t r = static_cast<int64_t>(BytesToInt(buf, AOrder, p + kEntryLength, 2));
      if (r == 0) return false;
      // Bytes read on a guess (a scan for lost directories) are believed
      // only while their records keep to the directory-block rules; past
      // the directory's end they run into file data.
      if (ACheck) {
        const int64_t blockEnd = AStart + ((p - AStart) / kDirectoryBlock + 1) * kDirectoryBlock;
        if (r % 4 != 0 || r < IdealLength(buf.U8(p + kEntryNameLength)) || p + r > blockEnd) return false;
      }
      e = p + r;
    }
    if (n == 0) {
      p = std::max(p + 1, e);
      firstEntry = false;
      continue;
    }
    if (p + n > size) return false;
    TDirectoryEntry entry;
    entry.Inode = static_cast<uint32_t>(BytesToInt(buf, AOrder, p + kEntryInode, 4));
    entry.FileType = TypeFromByte(buf.U8(p + kEntryType));
    entry.Deleted = deleted;
    int64_t nameLength = buf.U8(p + kEntryNameLength);
    if (deleted) nameLength = std::clamp<int64_t>(e - p - kEntryFixed, 0, nameLength);
    if (nameLength > 0) {
      const uint8_t* name = buf.Data + p + kEntryName;
      if (deleted) {
        const int64_t cut = std::find(name, name + nameLength, 0) - name;
        if (cut < nameLength) {
          nameLength = cut;
          n = cut + kEntryFixed;
        }
      }
      entry.FileName = BytesToString(TTextEncoding::Utf8, buf, static_cast<int32_t>(p + kEntryName),
                                     static_cast<int32_t>(nameLength));
    }
    if (entry.FileName != "." && AFirst && firstEntry) return false;
    // A live record whose inode is 0 is a removed entry at the start of a
    // directory block: the name is still there, the file is not.
    if (!deleted && entry.Inode == 0) entry.Deleted = true;
    const bool plausible = !ACheck || std::none_of(entry.FileName.begin(), entry.FileName.end(), [](char c) {
      return static_cast<unsigned char>(c) < 32 || c == '/';
    });
    if (!entry.FileName.empty() && plausible) AEntries.push_back(std::move(entry));
    if (p + n > e) {
      p = e;
    } else {
      p += n;
      AConsumed += n;
    }
    firstEntry = false;
  }
  return true;
}

void TUFS::ReadDirectoryRuns(PDriveInfo d, const TDataBlocks& ARuns, TDirectoryEntries& AEntries,
                             int64_t& AConsumed, bool ADeleted) {
  AConsumed = 0;
  AEntries.clear();
  if (!IsSystemFilled(d)) return;
  const int64_t bs = d->UFSInfo.BlockSize;
  if (!ADeleted) MarkDataBlocks(d, ARuns, true);
  if (ARuns.empty() || IsAnalysedDir(true, ARuns[0].Start)) return;
  std::vector<uint8_t> buf;
  int64_t read = 0;
  bool first = true;
  for (const TDataBlock& r : ARuns) {
    for (int64_t k = 0; k < r.Count && read < kMaxDirectoryBytes; ++k, read += bs) {
      // A hole in a directory reads as zeros, which end the parse.
      if (r.Start <= 0 || !ReadBytes(d, MulClamp(r.Start + k, bs), bs, buf)) buf.assign(static_cast<size_t>(bs), 0);
      int64_t consumed = 0;
      const bool ok = ParseDirectoryBlock(buf, 0, consumed, AEntries, ADeleted, first, d->UFSInfo.ByteOrder);
      first = false;
      AConsumed += consumed;
      if (!ok) break;
    }
  }
}

void TUFS::AddDirectoryEntries(PDriveInfo d, int32_t D, const TDirectoryEntries& AEntries, bool ADeleted, int ADepth,
                               TListingSink* ASink) {
  if (!d || AEntries.size() < 2 || AEntries[0].FileName != "." || IsAnalysedInode(true, AEntries[0].Inode)) return;
  FAnalysedInodeCount += static_cast<int64_t>(AEntries.size());
  if (!ADeleted && !ASink && FTotalInodeCount > 0 && OnAnalyseProgressChanged)
    OnAnalyseProgressChanged(0.25 * std::min(1.0, static_cast<double>(FAnalysedInodeCount) / FTotalInodeCount));
  if (AEntries.size() <= 2) return;
  const int64_t self = AEntries[0].Inode;
  const int64_t parent = self == kRootInode ? FC_ROOT : self;
  if (ASink && ASink->RootOnly() && parent != FC_ROOT) return;
  // Folders to descend into, read once here.
  std::vector<std::pair<size_t, TDataBlocks>> folders;
  for (size_t i = 2; i < AEntries.size(); ++i) {
    const TDirectoryEntry& e = AEntries[i];
    // A folder listed under itself would make the tree a loop.
    if (e.Inode == self) continue;
    TFileInfo info;
    TFiles::ClearInfo(info, D);
    info.blnFolder = e.FileType == ftDirectory;
    info.blnDeleted = ADeleted || e.Deleted;
    info.strName = e.FileName;
    TAnalyzedInode inode;
    const bool read = ReadInode(d, ADeleted, inode, false, e.Inode);
    if (read) {
      info.FirstCluster = e.Inode;
      info.aSize = inode.Size;
      info.TimeStamp.dtCreated = inode.dtCreated;
      info.TimeStamp.dtModified = inode.dtModified;
      info.TimeStamp.dtAccessed = inode.dtAccessed;
    }
    // The kernel truncates a removed file's inode to nothing: a name left
    // in the slack keeps no size, whether or not its inode still reads.
    if (info.blnDeleted && !info.blnFolder && info.aSize <= 0) info.DataGone = dgSizeNotRecorded;
    if (ASink) {
      if (!ASink->Take(info, parent)) return;
    } else if (!ADeleted) {
      if (Files) Files->Add(info, parent, true);
    } else if (Files && !Files->IsAdded(info, parent)) {
      Files->Add(info, parent, true);
    }
    if (ADeleted) continue;
    if (e.FileType == ftDirectory && read && inode.FileType == ftDirectory)
      folders.emplace_back(i, std::move(inode.DataBlocks));
    else if (read)
      // Only an inode that was read is handled: the directory of a folder
      // whose inode is gone may still be found by the scan.
      IsAnalysedInode(true, e.Inode);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
  if (ADeleted || (ASink && ASink->RootOnly()) || ADepth >= kMaxDepth) return;
  for (auto& [i, runs] : folders) {
    WalkDirectory(d, D, runs, ADepth + 1, ASink);
    if (!AnalyseRunning || (ASink && ASink->Stopped())) return;
  }
}

void TUFS::WalkDirectory(PDriveInfo d, int32_t D, const TDataBlocks& ARuns, int ADepth, TListingSink* ASink) {
  if (!d) return;
  TDirectoryEntries entries;
  int64_t consumed = 0;
  ReadDirectoryRuns(d, ARuns, entries, consumed, false);
  ApplicationProcessMessages(false);
  if (AnalyseRunning) AddDirectoryEntries(d, D, entries, false, ADepth, ASink);
}

void TUFS::DoBeforeAnalyse(PDriveInfo) {
  FAnalysedInodeCount = 0;
  FAnalysedDirs.clear();
  FAnalysedInodes.Clear();
  FAnalysedGroups.clear();
  FInodeCache = TInodeCache{};
}

void TUFS::DoAfterAnalyse(PDriveInfo) {
  FTotalInodeCount = 0;
  FAnalysedInodeCount = 0;
  FAnalysedDirs.clear();
  FAnalysedInodes.Clear();
  FAnalysedGroups.clear();
  FInodeCache = TInodeCache{};
}

void TUFS::AnalyseSystem(int32_t ADriveNumber) {
  PDriveInfo d = StartAnalyse(*this, Drives, ADriveNumber);
  if (!d) return;
  const bool whole = RunAnalysisStep(Drives, ADriveNumber, [&] {
    TAnalyzedInode root;
    if (ReadInode(d, false, root, false, kRootInode)) WalkDirectory(d, ADriveNumber, root.DataBlocks, 0, nullptr);
    if (AnalyseRunning) FindLostDirectoryBlocks(ADriveNumber);
  });
  DoAfterAnalyse(d);
  if (whole && AnalyseRunning) {
    if (PDriveInfo again = Drives->Get(ADriveNumber)) again->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
  }
}

int64_t TUFS::MissLimit(int64_t AScannedGroups) { return AScannedGroups > 0 ? 0x40000 / AScannedGroups : 0x40000; }

void TUFS::FindLostDirectoryBlocks(int32_t D) {
  std::vector<int64_t> groups;
  for (const auto& [g, group] : FAnalysedGroups)
    if (!group.BlocksBitmap.empty()) groups.push_back(g);
  const int64_t count = static_cast<int64_t>(groups.size());
  for (int64_t j = 0; j < count && AnalyseRunning; ++j) ScanGroupForDirectories(D, groups[j], j, count);
}

void TUFS::ScanGroupForDirectories(int32_t D, int64_t g, int64_t j, int64_t G) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!IsSystemFilled(d) || !General) return;
  const TUFSInfo& u = d->UFSInfo;
  const int64_t bpg = u.BlocksPerGroup;
  const int64_t s = GroupBaseOffset(d, g) + u.OffsetInodes + InodeSize(d) * u.InodesPerGroup / u.BlockSize - 1;
  int64_t t = bpg;
  if (g == int64_t{u.TotalGroups} - 1 && u.TotalBlocks % bpg != 0) t = u.TotalBlocks % bpg;
  if (s > t) return;
  const int64_t limit = MissLimit(G);
  int64_t misses = 0;
  TDirectoryEntries entries;
  const int64_t bs = u.BlockSize;
  // Fragments past the end of the device are not there to be read.
  const int64_t deviceFragments =
      d->SectorsCount > 0 ? MulClamp(d->SectorsCount, d->BytesPerSector) / bs : u.TotalBlocks;
  const int64_t first = g * bpg + s;
  const int64_t end = std::min({first + t - s + 1, u.TotalBlocks, deviceFragments});
  // A fragment may hold a lost directory when no listed file holds it, or
  // when the group's map shows it free (a listed file's claim may be
  // stale). A map that cannot be read shows every fragment free.
  std::vector<uint8_t> freeMap;
  const bool haveMap = ReadFreeMap(d, g, freeMap);
  auto candidate = [&](int64_t F) {
    if (!IsMarked(d, F)) return true;
    const int64_t f = F - g * bpg;
    if (!haveMap || f < 0 || f >= bpg) return f >= 0 && f < bpg;
    return ((freeMap[static_cast<size_t>(f / 8)] >> (f % 8)) & 1) != 0;
  };
  // The candidates are read a window at a time, over candidates in a row
  // only, for the start test, which turns most of them down; only those
  // that pass are read as runs.
  const int64_t windowFragments = std::max<int64_t>(1, kScanWindow / bs);
  std::vector<uint8_t> window;
  int64_t windowStart = -1, windowCount = 0, spanEnd = 0;
  // Where the drive is a plain file, the start test of a stretch of
  // candidates is done ahead, on a few threads: what it answers needs no
  // read here. Fragments it could not read are read as below.
  // The probe places fragments in the file as the engine's read does: by
  // the drive's sector size from its first sector.
  const int64_t bps = Drives ? Drives->GetBytesPerSector(d) : 0;
  const std::string plain = General->ReadAheadSlots > 1 && bps > 0 && bs >= kPatternBytes &&
                                    (d->BytesPerSector <= 0 || d->BytesPerSector == bps) &&
                                    d->FirstSector >= 0 && d->FirstSector <= INT64_MAX / 4 / bps
                                ? General->PlainReadPath(d)
                                : std::string();
  bool probing = !plain.empty() && StartProbeThreads() > 1;
  std::vector<uint8_t> probed;  // by fragment from probedFirst
  int64_t probedFirst = 0, probedEnd = 0;
  // The pieces the probe failed to read (first fragment, count): each is
  // read again whole, that failed read counted as the first try of each of
  // its sectors, so no bad sector is asked for past the run's limit.
  std::vector<std::pair<int64_t, int64_t>> probeFailed;
  auto sectorOf = [&](int64_t fragment) { return d->FirstSector + MulClamp(fragment, bs) / bps; };
  auto probe = [&](int64_t F) {
    std::vector<TProbePiece> pieces;
    std::vector<int64_t> starts;
    int64_t bytes = 0, at = F;
    while (at < end && bytes < kProbeBatch && at - F < kProbeSpan && MulClamp(at, bs) < INT64_MAX / 4) {
      if (!candidate(at)) {
        ++at;
        continue;
      }
      int64_t S = at + 1;
      while (S < end && S - at < windowFragments && candidate(S)) ++S;
      pieces.push_back({d->FirstSector * bps + MulClamp(at, bs), S - at});
      starts.push_back(at);
      bytes += (S - at) * bs;
      at = S;
    }
    // Sectors that failed before are left to the ordinary read, which
    // counts its tries of them.
    std::vector<std::pair<int64_t, int64_t>> avoid;
    if (!pieces.empty())
      for (const int64_t sector : General->FailedOnceSectors(plain, pieces.front().Byte / bps,
                                                         (pieces.back().Byte + pieces.back().Units * bs + bps - 1) / bps))
        avoid.push_back({sector * bps, (sector + 1) * bps});
    std::vector<uint8_t> answers;
    probedFirst = F;
    probeFailed.clear();
    probedEnd = at;
    probed.assign(static_cast<size_t>(at - F), paUnread);
    const TByteOrder order = u.ByteOrder;
    if (!ProbeBlockStarts(
            plain, pieces, bs, kPatternBytes,
            [order](const uint8_t* p) { return IsDirectoryEntryStart(TBytesView(p, kPatternBytes), 0, true, order); },
            answers, avoid)) {
      probing = false;
      return;
    }
    size_t a = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i].Units > 0 && answers[a] == paReadFailed) probeFailed.push_back({starts[i], pieces[i].Units});
      for (int64_t k = 0; k < pieces[i].Units; ++k) probed[static_cast<size_t>(starts[i] - F + k)] = answers[a++];
    }
  };
  for (int64_t F = first; F < end; ++F) {
    if (!candidate(F)) continue;
    if (F >= spanEnd) {
      spanEnd = F + 1;
      while (spanEnd < end && candidate(spanEnd)) ++spanEnd;
    }
    uint8_t answer = paUnread;
    if (probing) {
      if (F < probedFirst || F >= probedEnd) probe(F);
      if (probing && F >= probedFirst && F < probedEnd) answer = probed[static_cast<size_t>(F - probedFirst)];
    }
    const bool unread = answer == paUnread || answer == paReadFailed;
    if (unread && (windowStart < 0 || F < windowStart || F >= windowStart + windowCount)) {
      windowStart = F;
      windowCount = std::min(windowFragments, spanEnd - F);
      bool retried = false;
      if (answer == paReadFailed)
        for (const auto& [pf, pn] : probeFailed)
          if (F >= pf && F < pf + pn) {
            windowStart = pf;
            windowCount = pn;
            General->NoteReadAheadFailed(plain, sectorOf(pf), sectorOf(pf + pn) - sectorOf(pf) + 1);
            retried = true;
            break;
          }
      const int64_t bytes = windowCount * bs;
      if (!ReadBytes(d, MulClamp(windowStart, bs), bytes, window)) window.assign(static_cast<size_t>(bytes), 0);
      if (retried) General->NoteReadAheadFailed(std::string(), 0, 0);
    }
    const bool starts = unread ? IsDirectoryEntryStart(window, (F - windowStart) * bs, true, u.ByteOrder)
                               : answer == paPasses;
    if (!starts) {
      if (++misses > limit) break;
      continue;
    }
    int64_t count = 1;
    while (count < kMaxCandidateRun && F + count < u.TotalBlocks && candidate(F + count)) ++count;
    int64_t consumed = 0;
    ReadDirectoryRuns(d, TDataBlocks{{F, count}}, entries, consumed, true);
    if (entries.empty()) {
      if (++misses > limit) break;
    } else {
      misses = 0;
      AddDirectoryEntries(d, D, entries, true);
    }
    if (OnAnalyseProgressChanged) {
      const double within = t > s ? static_cast<double>(F - first) / static_cast<double>(t - s) : 1.0;
      OnAnalyseProgressChanged(0.25 + 0.75 * (static_cast<double>(j) + within) / static_cast<double>(G));
    }
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
    d = Drives->Get(D);
    if (!d) return;
  }
}
