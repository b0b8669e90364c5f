// exFAT directory entry sets and the analysis walk.
#include <algorithm>
#include <unordered_set>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/exfat/e_uexFAT.h"

namespace {
constexpr int ENTRY_SIZE = 32;
// More unusable entries than this in one cluster end the directory.
constexpr int MAX_UNUSABLE_ENTRIES = 10;
// A set has one file entry and at most two open at once: the second one
// opening reports the first.
constexpr size_t MAX_OPEN_SETS = 2;
constexpr int NAME_CHARS_PER_ENTRY = 15;

bool IsType(uint8_t t, uint8_t inUse) { return t == inUse || t == (inUse & 0x7F); }
}  // namespace

bool TexFAT::IsDirectoryStart(TBytesView buf, int64_t pos, bool ARoot) {
  if (!buf.Contains(pos, 3 * ENTRY_SIZE)) return false;
  const uint8_t t0 = buf.U8(pos), t1 = buf.U8(pos + ENTRY_SIZE), t2 = buf.U8(pos + 2 * ENTRY_SIZE);
  if (ARoot) {
    const auto meta = [](uint8_t t) { return t == 0x81 || t == 0x82; };
    return IsType(t0, 0x83) && meta(t1) && meta(t2);
  }
  return IsType(t0, 0x85) && IsType(t1, 0xC0) && IsType(t2, 0xC1);
}

TDateTime TexFAT::DecodeTimestamp(uint32_t t, uint8_t tenMs, uint8_t offset) {
  const int sec = static_cast<int>(t & 0x1F) * 2;
  const int min = static_cast<int>((t >> 5) & 0x3F);
  const int hour = static_cast<int>((t >> 11) & 0x1F);
  const int day = static_cast<int>((t >> 16) & 0x1F);
  const int month = static_cast<int>((t >> 21) & 0x0F);
  const int year = 1980 + static_cast<int>(t >> 25);
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || min > 59 || sec > 59)
    return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return 0;
  TDateTime v = EncodeDateTime(year, month, day, hour, min, sec, 0);
  if (offset & 0x80) {
    // Seven-bit signed count of 15-minute steps east of UTC.
    int k = offset & 0x7F;
    if (k >= 64) k -= 128;
    v -= k * 15.0 / (24.0 * 60.0);
  }
  v += std::min<int>(tenMs, 199) * 10.0 / 86400000.0;
  return UTCToLocal(v);
}

TexFAT::TEntryResult TexFAT::ParseDirectoryEntry(TBytesView e, bool ADeleted, TParseState& st) {
  bool allZero = true;
  for (int i = 0; i < ENTRY_SIZE && allZero; ++i) allZero = e.U8(i) == 0;
  if (allZero) return TEntryResult::End;
  const uint8_t type = e.U8(0);
  // An entry past the count of the file entry before it is left of an
  // older, longer set: it neither names nor places that file. Any other
  // primary entry ends the count. So does an entry whose in-use bit is not
  // the file entry's: all of a set is in use or none of it, and one that
  // differs was left by a write that did not reach it (a torn set).
  const bool secondary = type & 0x40;
  if (secondary && st.SecondaryLeft > 0 && ((type & 0x80) != 0) != st.SecondaryInUse) st.SecondaryLeft = 0;
  const bool counted = secondary && st.SecondaryLeft > 0;
  if (counted) --st.SecondaryLeft;
  if (!secondary) st.SecondaryLeft = 0;
  if (IsType(type, 0x85)) {
    if (e.U8(1) == 0) return TEntryResult::Usable;
    TOpenSet set;
    TFiles::ClearInfo(set.File.FileInfo, -1);
    TFileInfo& fi = set.File.FileInfo;
    st.NameCharsLeft = 0;
    st.SecondaryLeft = e.U8(1);
    st.SecondaryInUse = type == 0x85;
    fi.blnDeleted = ADeleted || type == 0x05;
    set.InUse = type == 0x85;
    const uint16_t attr = e.LE16(4);
    fi.Atributes.blnReadOnly = attr & 0x01;
    fi.Atributes.blnHidden = attr & 0x02;
    fi.Atributes.blnSystem = attr & 0x04;
    fi.blnFolder = attr & 0x10;
    fi.Atributes.blnArchive = attr & 0x20;
    fi.TimeStamp.dtCreated = DecodeTimestamp(e.LE32(8), e.U8(20), e.U8(22));
    fi.TimeStamp.dtModified = DecodeTimestamp(e.LE32(12), e.U8(21), e.U8(23));
    fi.TimeStamp.dtAccessed = DecodeTimestamp(e.LE32(16), 0, e.U8(24));
    st.Sets.push_back(std::move(set));
    return TEntryResult::Usable;
  }
  if (IsType(type, 0xC0)) {
    if (!st.Sets.empty() && counted) {
      st.NameCharsLeft = e.U8(3);
      // The data's place does not depend on the name: a set whose name is
      // gone still leads to its data (and a folder's to its contents).
      {
        TFileInfo& fi = st.Sets.back().File.FileInfo;
        fi.blnFragmented = (e.U8(1) & 0x02) == 0;
        fi.FirstCluster = e.LE32(20);
        const uint64_t len = e.LE64(24);
        st.Sets.back().HugeSize = IsHugeSizeClaim(len) || IsHugeSizeClaim(e.LE64(8));
        fi.aSize = st.Sets.back().HugeSize ? 0 : static_cast<int64_t>(len);
      }
    }
    return TEntryResult::Usable;
  }
  if (IsType(type, 0xC1)) {
    if (!st.Sets.empty() && counted && st.NameCharsLeft > 0) {
      const int k = std::min(st.NameCharsLeft, NAME_CHARS_PER_ENTRY);
      for (int i = 0; i < k; ++i) st.Sets.back().Name.push_back(static_cast<char16_t>(e.LE16(2 + 2 * i)));
      st.NameCharsLeft -= k;
    }
    return TEntryResult::Usable;
  }
  return TEntryResult::Unusable;
}

void TexFAT::ReportFoundFile(int32_t ADriveNumber, TOpenSet& set, int64_t AParentCluster, bool ARecursive) {
  TFile& f = set.File;
  f.FileInfo.aDriveNumber = ADriveNumber;
  f.FileInfo.strName = TrimBlanks(
      Utf16ToUtf8(reinterpret_cast<const uint16_t*>(set.Name.data()), set.Name.size()));
  if (f.FileInfo.strName.empty()) {
    // A name that is empty or all blanks is damage, not a reason to lose the
    // entry: one with data (or a folder with contents) gets a name of its own.
    if (f.FileInfo.FirstCluster < 2 && f.FileInfo.aSize <= 0) return;
    f.FileInfo.strName = "NoName_" + std::to_string(f.FileInfo.FirstCluster);
  }
  if (set.HugeSize && !f.FileInfo.blnFolder) {
    // A folder is still walked: its entries lead to its files, its size
    // leads nowhere.
    if (const PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr)
      Drives->AddOpenNote(d->Drive,
                          "the exFAT volume at sector " + std::to_string(d->FirstSector) + ": the file \"" +
                              f.FileInfo.strName + "\" is not listed: " + HugeSizeWhy("its entry"),
                          true, TDrives::TNoteSource::Reader);
    return;
  }
  if (f.FileInfo.blnDeleted && set.InUse && !FSink && Drives &&
      StillInUse(Drives->Get(ADriveNumber), f.FileInfo, AParentCluster))
    f.FileInfo.blnDeleted = false;
  f.ParentCluster = AParentCluster;
  if (FSink) {
    FSink(f);
  } else if (Files) {
    Files->Add(f.FileInfo, AParentCluster, true);
  }
  if (ARecursive && f.FileInfo.blnFolder && f.FileInfo.FirstCluster >= 2 && f.FileInfo.FirstCluster <= UINT32_MAX)
    AddWaitingCluster(static_cast<uint32_t>(f.FileInfo.FirstCluster), f.FileInfo.blnFragmented,
                      f.FileInfo.blnDeleted, f.FileInfo.aSize);
}

bool TexFAT::StillInUse(PDriveInfo d, const TFileInfo& f, int64_t AParentCluster) {
  // Only a volume described by its boot region has a bitmap to ask.
  if (!d || d->exFATInfo.FATFirstSector == 0 || AParentCluster < 2 || AParentCluster > UINT32_MAX) return false;
  if (ClusterInUse(d, static_cast<uint32_t>(AParentCluster)) != 1) return false;
  if (f.FirstCluster < 2 || f.FirstCluster > UINT32_MAX) return f.aSize <= 0;
  const int64_t clusterBytes = int64_t{d->BytesPerSector} * d->exFATInfo.SectorsPerCluster;
  if (clusterBytes <= 0) return false;
  // Each of its clusters, as far as its size goes: through its chain, or
  // one run.
  const TClusterOwners::TWalk walk = LiveWalk(d, f);
  const int64_t count = f.aSize > 0 ? (f.aSize - 1) / clusterBytes + 1 : 1;
  if (count > int64_t{d->exFATInfo.ClusterCount}) return false;
  uint32_t c = static_cast<uint32_t>(f.FirstCluster);
  for (int64_t i = 0; i < count; ++i) {
    if (c < 2 || ClusterInUse(d, c) != 1) return false;
    if (i + 1 < count) c = walk ? walk(c) : 0;
  }
  return true;
}

bool TexFAT::ReadCluster(PDriveInfo d, uint32_t c, std::vector<uint8_t>& buf) {
  FUnreadCluster = c;
  FUnreadSectors.clear();
  if (!d || !General || c < 2 || c > static_cast<uint64_t>(d->exFATInfo.ClusterCount) + 1) return false;
  const int64_t spc = d->exFATInfo.SectorsPerCluster;
  if (spc <= 0 || d->BytesPerSector <= 0) return false;
  if (!SetByteArrayLength(buf, spc * d->BytesPerSector)) return false;
  const int64_t first = d->FirstSector + ClusterToSector(d, c);
  const bool got = General->ReadSectors(d, first, spc, buf.data()) > 0;
  for (const TSectorRange& r : General->FailedSectors())
    for (int64_t s = std::max(r.First, first); s < std::min(r.First + r.Count, first + spc); ++s)
      FUnreadSectors.push_back(s - first);
  return got;
}

void TexFAT::ParseDirectoryClusters(int32_t ADriveNumber, TBytesView buf, int64_t pos, bool AFollowChain,
                                    bool ADeleted, uint32_t ACluster, int64_t ASector, bool ARecursive,
                                    int64_t ASize) {
  const PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  TParseState st;
  bool isRoot = ACluster != 0 && ACluster == d->exFATInfo.RootDirFirstCluster;
  bool started = false;
  // A volume met without its boot region knows no root yet: a cluster that
  // opens with the label, bitmap and up-case entries and whose second entry
  // keeps its reserved bytes clear is taken as the root.
  if (IsFullAnalyse() && ASector >= 0 && d->exFATInfo.RootDirFirstSector == 0 && IsDirectoryStart(buf, pos, true)) {
    started = true;
    isRoot = true;
    for (int64_t i = 8; i <= 19 && isRoot; ++i) isRoot = buf.U8(pos + ENTRY_SIZE + i) == 0;
    if (isRoot) {
      d->exFATInfo.RootDirFirstSector = static_cast<uint32_t>(ASector);
      // The root's own entries place the bitmap and the up-case table; read
      // where they point they give the cluster size and the cluster heap,
      // and the root and every folder met before it are walked at once.
      if (d->exFATInfo.SectorsPerCluster <= 0 && PartRecGeometryFromRoot(buf, pos, ADriveNumber, ASector)) {
        PartRecParseWaitingSectors(ADriveNumber);
        return;
      }
    }
  }
  const int64_t parent = isRoot ? FC_ROOT : static_cast<int64_t>(ACluster);
  const auto flush = [&]() {
    for (TOpenSet& s : st.Sets) ReportFoundFile(ADriveNumber, s, parent, ARecursive);
    st.Sets.clear();
  };
  // A cluster an entry (or the boot sector) led to, whose first sector
  // could not be read, is still that directory: only the check of its start
  // is lost.
  const bool noted = ASector < 0 && pos == 0 && FUnreadCluster == ACluster;
  const std::vector<int64_t> firstUnread = noted ? FUnreadSectors : std::vector<int64_t>{};
  const bool startUnread = std::find(firstUnread.begin(), firstUnread.end(), 0) != firstUnread.end();
  if (!started && !startUnread && !IsDirectoryStart(buf, pos, isRoot)) return;
  if (ASector >= 0) {
    const bool unknown = d->exFATInfo.SectorsPerCluster <= 0;
    if (!PartRecLearnGeometry(buf, pos, ADriveNumber, ASector)) return;
    // The cluster that completed the learning was walked with the others
    // it waited with, under its own cluster number.
    if (unknown) return;
  }
  const int64_t spc = d->exFATInfo.SectorsPerCluster;
  if (spc <= 0 || d->BytesPerSector <= 0) return;
  const int64_t clusterBytes = spc * d->BytesPerSector;
  std::vector<uint8_t> cluster;
  if (!SetByteArrayLength(cluster, clusterBytes)) return;
  const int64_t held = std::min<int64_t>(clusterBytes, static_cast<int64_t>(buf.Size) - pos);
  std::copy(buf.Data + pos, buf.Data + pos + held, cluster.begin());
  const bool wholeFirst = held == clusterBytes;

  uint32_t cur = ACluster;
  // A folder whose first FAT entry is free (deleted, its chain cleared)
  // has no chain left: it is read on as one run, like a file.
  uint32_t firstEntry = 0;
  bool follow = AFollowChain && (!FATEntry(d, ACluster, firstEntry) || firstEntry != 0);
  // The partition search meets a folder by its first cluster: where the FAT
  // it found holds a chain for it, the folder's other clusters are where
  // the chain goes, not the clusters after it (another folder's, or data).
  const bool searchFAT = ASector >= 0 && d->exFATInfo.FATFirstSector == 0 && d->exFATInfo.FoundFATSector != 0;
  if (searchFAT && !follow && FATEntry(d, ACluster, firstEntry) && firstEntry >= 2 && firstEntry != BAD_CLUSTER)
    follow = true;
  bool done = false;
  // A chain that comes back to a cluster of its own ends there.
  std::unordered_set<uint32_t> walked;
  int64_t maxClusters = MAX_DIRECTORY_BYTES / clusterBytes + 1;
  // A folder read on as one run has no chain to end it: its length does.
  // Without that bound a cluster that cannot be read (no end entry in it)
  // lets the walk run on into the clusters after it, and another folder's
  // entries there would be listed as this one's.
  if (!follow && ASize > 0) maxClusters = std::min(maxClusters, (ASize - 1) / clusterBytes + 1);
  for (int64_t n = 0; n < maxClusters && !done; ++n) {
    if (follow && !walked.insert(cur).second) break;
    std::vector<int64_t> unread = firstUnread;
    if (cur != ACluster || !wholeFirst) {
      // A cluster none of which can be read costs its own entries; the
      // chain goes on.
      if (!ReadCluster(d, cur, cluster) && FUnreadSectors.empty()) break;
      unread = FUnreadSectors;
    }
    // The full analysis remembers the clusters of the volume's own tree,
    // so that its search of loose directory clusters does not list them
    // again (as lost, and as deleted).
    if (ASector < 0 && IsFullAnalyse()) FTreeClusters[d->Id].insert(cur);
    const TBytesView v(cluster);
    int unusable = 0;
    const int64_t bps = d->BytesPerSector;
    for (int64_t o = 0; o + ENTRY_SIZE <= clusterBytes; o += ENTRY_SIZE) {
      if (!unread.empty() && std::find(unread.begin(), unread.end(), o / bps) != unread.end()) {
        // An entry set cut by the unreadable sector is reported with what
        // was read of it; the zeros are neither entries nor the end.
        flush();
        st.NameCharsLeft = 0;
        st.SecondaryLeft = 0;
        o = (o / bps + 1) * bps - ENTRY_SIZE;
        continue;
      }
      const TEntryResult r = ParseDirectoryEntry(v.Sub(o, ENTRY_SIZE), ADeleted, st);
      if (r == TEntryResult::Usable) {
        unusable = 0;
        if (st.Sets.size() >= MAX_OPEN_SETS) {
          ReportFoundFile(ADriveNumber, st.Sets.front(), parent, ARecursive);
          st.Sets.erase(st.Sets.begin());
        }
      } else if (r == TEntryResult::End || ++unusable > MAX_UNUSABLE_ENTRIES) {
        done = true;
      }
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) done = true;
      if (done) break;
    }
    if (done) break;
    if (follow) {
      const uint32_t next = NextCluster(d, cur);
      if (next == 0 || next == cur) break;
      cur = next;
    } else {
      if (cur == UINT32_MAX) break;
      ++cur;
      // Read on as one run, the folder ends before a cluster that a chain
      // holds: that is another file's or folder's.
      uint32_t e = 0;
      if (searchFAT && ((FATEntry(d, cur, e) && e != 0) || PartRecLinked(d, cur))) break;
    }
  }
  flush();
}

bool TexFAT::AddWaitingCluster(uint32_t c, bool AFragmented, bool ADeleted, int64_t ASize) {
  if (FAnalysedClusters.count(c)) return false;
  FWaitingClusters.insert({c, AFragmented, ADeleted, ASize});
  return true;
}

bool TexFAT::MarkClusterAnalysed(uint32_t c) {
  FWaitingClusters.erase(TWaitingCluster{c});
  return FAnalysedClusters.insert(c).second;
}

void TexFAT::DoBeforeAnalyse() {
  FAnalysedClusters.clear();
  FWaitingClusters.clear();
}

void TexFAT::DoAfterAnalyse() { DoBeforeAnalyse(); }

void TexFAT::AnalyseRootDirectory(int32_t ADriveNumber, bool ARecursive) {
  const PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  const uint32_t root = d->exFATInfo.RootDirFirstCluster;
  std::vector<uint8_t> buf;
  const bool read = ReadCluster(d, root, buf);
  if (read || !FUnreadSectors.empty())
    ParseDirectoryClusters(ADriveNumber, buf, 0, true, false, root, -1, ARecursive);
  if (ARecursive) MarkClusterAnalysed(root);
  // The files and folders of an unreadable root have no other entry that
  // leads to them in this listing; the full analysis, which reads every
  // cluster, still meets their folders and their entries. The user is told
  // where to look rather than left with an empty list.
  if (!ARecursive || IsFullAnalyse() || !Drives || (read && FUnreadSectors.empty())) return;
  const int64_t first = d->FirstSector + ClusterToSector(d, root);
  std::vector<int64_t> lost = FUnreadSectors;
  if (lost.empty()) {
    // Nothing was read and no sector was named: the whole cluster.
    for (int64_t s = 0; s < d->exFATInfo.SectorsPerCluster; ++s) lost.push_back(s);
  }
  std::sort(lost.begin(), lost.end());
  std::string where;
  for (size_t i = 0; i < lost.size();) {
    size_t j = i;
    while (j + 1 < lost.size() && lost[j + 1] <= lost[j] + 1) ++j;
    where += (where.empty() ? "" : ", ") + std::to_string(first + lost[i]);
    if (lost[j] != lost[i]) where += "-" + std::to_string(first + lost[j]);
    i = j + 1;
  }
  Drives->AddOpenNote(d->Drive,
                      "the root folder of the exFAT volume at sector " + std::to_string(d->FirstSector) +
                          " could not be read (sectors " + where +
                          "): the files and folders recorded there are not listed; a full analysis (--full; in "
                          "the window, the full analysis option) looks for them",
                      true, TDrives::TNoteSource::Reader);
}

void TexFAT::ProcessWaitingClusters(int32_t ADriveNumber, bool AShowProgress) {
  const PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d || FWaitingClusters.empty()) return;
  double progress = 0;
  std::vector<uint8_t> buf;
  while (!FWaitingClusters.empty()) {
    const TWaitingCluster w = *FWaitingClusters.begin();
    if (ReadCluster(d, w.Cluster, buf) || !FUnreadSectors.empty())
      ParseDirectoryClusters(ADriveNumber, buf, 0, w.Fragmented, w.Deleted, w.Cluster, -1, true, w.Size);
    // Marked even when the read failed, so a bad cluster is never retried.
    MarkClusterAnalysed(w.Cluster);
    const size_t left = FWaitingClusters.size();
    progress = left == 0 ? 1.0 : progress + (1.0 - progress) / static_cast<double>(left);
    if (AShowProgress && OnAnalyseProgressChanged) OnAnalyseProgressChanged(progress);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) break;
  }
}

void TexFAT::AnalyseSystem(int32_t ADriveNumber) {
  if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(0);
  const PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  d->Analysed = aiPartial;
  if (!GetDriveInfo(d)) return;
  DoBeforeAnalyse();
  const bool whole = RunAnalysisStep(Drives, ADriveNumber, [&] {
    AnalyseRootDirectory(ADriveNumber, true);
    if (AnalyseRunning) ProcessWaitingClusters(ADriveNumber, true);
  });
  DoAfterAnalyse();
  if (whole && AnalyseRunning) {
    d->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1);
  }
}

void TexFAT::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  const int32_t n = Drives && d ? Drives->IndexOf(d) : -1;
  if (n < 0 || !GetDriveInfo(d)) return;
  DoBeforeAnalyse();
  bool canBreak = false;
  FSink = [&](const TFile& f) {
    if (canBreak) return;
    AResult.push_back(f);
    if (OnFilesGotten) OnFilesGotten(d, TFileArray{f}, canBreak);
  };
  try {
    std::vector<uint8_t> buf;
    const uint32_t root = d->exFATInfo.RootDirFirstCluster;
    if (ReadCluster(d, root, buf) || !FUnreadSectors.empty())
      ParseDirectoryClusters(n, buf, 0, true, false, root, -1, !ARootDirOnly);
    MarkClusterAnalysed(root);
    while (!ARootDirOnly && !canBreak && AnalyseRunning && !FWaitingClusters.empty()) {
      const TWaitingCluster w = *FWaitingClusters.begin();
      if (ReadCluster(d, w.Cluster, buf) || !FUnreadSectors.empty())
        ParseDirectoryClusters(n, buf, 0, w.Fragmented, w.Deleted, w.Cluster, -1, true, w.Size);
      MarkClusterAnalysed(w.Cluster);
    }
  } catch (const std::exception& e) {
    NoteListingStopped(Drives, d, e);
  }
  FSink = nullptr;
  DoAfterAnalyse();
}
