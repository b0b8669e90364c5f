// The FAT directory walk: the root, then a queue of subdirectory clusters,
// each followed along its chain; long names assembled from their pieces.
#include <algorithm>
#include <cstring>
#include <map>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uListingSink.h"
#include "filesystems/windows/fat/e_uFAT.h"

namespace {

// Directory-entry fields.
constexpr int kAttr = 11, kNtCase = 12, kCreateTenMs = 13, kCreateTime = 14, kCreateDate = 16,
              kAccessDate = 18, kHighWord = 20, kWriteTime = 22, kWriteDate = 24, kLowWord = 26,
              kSize = 28, kLfnCheckSum = 13;
constexpr uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrLabel = 0x08,
                  kAttrDir = 0x10, kAttrArchive = 0x20, kAttrLfn = 0x0F;
// Case flags some systems keep for an all-lower-case short name.
constexpr uint8_t kNtLowerBase = 0x08;
// Character positions of a long-name piece.
constexpr int kLfnChars[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

bool IsDotEntry(TBytesView b, int64_t p) {
  if (b.U8(p) != '.') return false;
  for (int i = 1; i <= 10; ++i)
    if (b.U8(p + i) != ' ') return false;
  return b.Contains(p, 32);
}
bool IsDotDotEntry(TBytesView b, int64_t p) {
  if (b.U8(p) != '.' || b.U8(p + 1) != '.') return false;
  for (int i = 2; i <= 10; ++i)
    if (b.U8(p + i) != ' ') return false;
  return b.Contains(p, 32);
}

}  // namespace

// ---------------------------------------------------------------- entries

namespace {

// Well-formed UTF-8: no stray continuation byte, no sequence cut short, no
// overlong form, surrogate or value past U+10FFFF.
bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t len;
    uint32_t v;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) len = 2, v = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, v = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, v = c & 0x07;
    else return false;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      v = (v << 6) | (t & 0x3F);
    }
    if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The bytes of a short name or of its extension as text: a byte above 0x7F
// is the Latin-1 character of that value, so the name is always valid
// UTF-8. Names some systems wrote in UTF-8 show "\xC2\xA6" or "\xC2\xAC"
// when taken byte by byte; those are decoded as UTF-8 instead. AMarked: the
// first byte may be the deleted mark (0xE5, or 0 on some systems), shown as
// '?'.
std::string ShortNameText(TBytesView b, int64_t at, int32_t count, bool AMarked) {
  if (!b.Contains(at, count) || count <= 0) return {};
  std::string s;
  auto append = [&s](uint8_t c) {
    if (c < 0x80) s += static_cast<char>(c);
    else {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  const uint8_t first = b.U8(at);
  if (AMarked && (first == 0xE5 || first == 0x00)) s += '?';
  else append(first);
  for (int32_t i = 1; i < count; ++i) append(b.U8(at + i));
  s = TrimBlanks(s);
  if (s.find("\xC2\xA6") != std::string::npos || s.find("\xC2\xAC") != std::string::npos) {
    std::string u = BytesToString(TTextEncoding::Utf8, b, static_cast<int32_t>(at), count);
    if (u.empty() && AMarked && count > 2)
      u = "?" + BytesToString(TTextEncoding::Utf8, b, static_cast<int32_t>(at + 2), count - 2);
    // Bytes that are no UTF-8 after all (or an extension cut from a longer
    // sequence) keep their Latin-1 text.
    if (IsUtf8(u) && (AMarked || !u.empty())) s = u;
  }
  return s;
}

}  // namespace

std::string TFAT::GetShortName(TBytesView b, int64_t at, int32_t count) {
  return ShortNameText(b, at, count, true);
}

TDateTime TFAT::DecodeTimestamp(uint16_t date, uint16_t time, uint8_t tenMs) {
  if (date == 0) return 0;
  const int day = date & 31, month = (date >> 5) & 15, year = 1980 + (date >> 9);
  const int sec = (time & 31) * 2, min = (time >> 5) & 63, hour = time >> 11;
  if (day < 1 || month < 1 || month > 12 || hour > 23 || min > 59 || sec > 59) return 0;
  TDateTime t = EncodeDateTime(year, month, day, hour, min, sec);
  if (tenMs / 100 >= 1) t += 1.0 / 86400.0;
  return t;
}

bool TFAT::ParseDirectoryEntry(const TDriveInfo* d, TBytesView b, bool labelMode, bool& AIsEmpty,
                               int32_t& ACheckSum, std::u16string& ALongName, TFileInfo& info, int64_t p) {
  ALongName.clear();
  AIsEmpty = false;
  if (!b.Contains(p, 32)) return false;
  AIsEmpty = std::all_of(b.Data + p, b.Data + p + 32, [](uint8_t c) { return c == 0; });
  if (AIsEmpty) return false;
  auto dotOrBlank = [](uint8_t c) { return c == '.' || c == ' '; };
  if (dotOrBlank(b.U8(p)) && dotOrBlank(b.U8(p + 1))) {
    bool blanks = true;
    for (int i = 2; i <= 10; ++i) blanks = blanks && b.U8(p + i) == ' ';
    if (blanks) return false;
  }
  const uint8_t attr = b.U8(p + kAttr);
  if (attr == kAttrLfn) {
    for (int off : kLfnChars) {
      const uint16_t u = b.LE16(p + off);
      if (u != 0x0000 && u != 0xFFFF) ALongName += static_cast<char16_t>(u);
    }
    ACheckSum = b.U8(p + kLfnCheckSum);
    return true;
  }
  const bool isLabel = (attr & kAttrLabel) != 0;
  if (isLabel != labelMode) return true;

  info.blnFolder = (attr & kAttrDir) != 0;
  info.blnDeleted = b.U8(p) == 0xE5 || b.U8(p) == 0x00;
  info.Atributes.blnReadOnly = (attr & kAttrReadOnly) != 0;
  info.Atributes.blnHidden = (attr & kAttrHidden) != 0;
  info.Atributes.blnSystem = (attr & kAttrSystem) != 0;
  info.Atributes.blnArchive = (attr & kAttrArchive) != 0;
  info.aSize = b.LE32(p + kSize);
  info.DefaultSize = info.aSize;
  info.FirstCluster = int64_t{b.LE16(p + kLowWord)} + 65536 * int64_t{b.LE16(p + kHighWord)};
  if (d && d->FileSystem == fsFAT32) info.FirstCluster &= FAT32_MASK;
  // Whether a live entry whose first cluster the table calls free stands
  // is told by its folder (ParseEntryWithLongName). The entries of an
  // earlier format of a volume are gone with that format: there a free
  // first cluster makes the entry deleted.
  if (d && !info.blnDeleted && info.aSize > 0 && FAT && d->FATInfo.OlderGeometryOf != 0 &&
      FAT->IsClusterFreeOrBad(const_cast<PDriveInfo>(d), static_cast<uint32_t>(info.FirstCluster)) &&
      !FAT->OtherCopyHoldsCluster(const_cast<PDriveInfo>(d), static_cast<uint32_t>(info.FirstCluster)))
    info.blnDeleted = true;
  if (labelMode) {
    info.strName = GetShortName(b, p, 11);
  } else {
    std::string base = GetShortName(b, p, 8);
    // The case flag of an all-lower-case 8.3 name written without a long name.
    if (b.U8(p + kNtCase) & kNtLowerBase)
      for (char& c : base)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string ext = ShortNameText(b, p + 8, 3, false);
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    info.strName = ext.empty() ? base : base + "." + ext;
  }
  info.TimeStamp.dtCreated = DecodeTimestamp(b.LE16(p + kCreateDate), b.LE16(p + kCreateTime), b.U8(p + kCreateTenMs));
  info.TimeStamp.dtModified = DecodeTimestamp(b.LE16(p + kWriteDate), b.LE16(p + kWriteTime), 0);
  info.TimeStamp.dtAccessed = DecodeTimestamp(b.LE16(p + kAccessDate), 0, 0);
  return !info.strName.empty();
}

bool TFAT::ParseEntryWithLongName(PDriveInfo d, TBytesView b, int64_t p, bool ACanQueue, TLFNs& lfns,
                                  bool& AIsEmpty, TFileInfo& info) {
  TFiles::ClearInfo(info, -1);
  int32_t sum = 0;
  std::u16string piece;
  const bool ok = ParseDirectoryEntry(d, b, false, AIsEmpty, sum, piece, info, p);
  if (ok && b.U8(p + kAttr) == kAttrLfn) {
    lfns.push_back({std::move(piece), sum});
    return ok;
  }
  // A live entry whose first cluster both copies of the table call free
  // lost its chain. In a folder the table holds (the root, a live folder)
  // it stands: the folder, and every tool that reads it, calls the file
  // live (a removal torn after the writer freed the chain, before it marked
  // the entry), and its data is read as a guess (ChainFreed). In a folder
  // whose own cluster is free (a removed folder, one a format left behind)
  // it is gone with its folder.
  if (ok && d && !FFolderHeld && ChainFreed(*d, info)) info.blnDeleted = true;
  if (!lfns.empty()) {
    // Pieces lie last-first in front of their short entry; only those with the
    // checksum of the piece nearest the short entry belong to its name.
    const int32_t want = lfns.back().CheckSum;
    std::u16string name;
    for (auto it = lfns.rbegin(); it != lfns.rend(); ++it)
      if (it->CheckSum == want) name += it->Name;
    std::string u = TrimBlanks(Utf16ToUtf8(reinterpret_cast<const uint16_t*>(name.data()), name.size()));
    if (!u.empty() && !info.strName.empty()) info.strName = u;
    lfns.clear();
  }
  if (ok && d && !info.blnFolder && !info.blnDeleted && info.aSize > 0) {
    bool chainShort = false;
    info.DamagedBytes = BytesPastEnd(d, info, chainShort);
    if (chainShort) {
      auto& [files, first] = FShortChains[{d->Drive, d->FirstSector}];
      if (files.empty()) first = info.strName;
      files.insert(info.FirstCluster);
    }
  }
  if (ACanQueue && ok && !info.strName.empty() && info.blnFolder && !AIsEmpty &&
      FindFolderHighWord(d, info)) {
    const int64_t c = info.FirstCluster;
    if (c >= 2 && c <= ClusterCount(*d) + 1) AddWaitingCluster(static_cast<uint32_t>(c));
  }
  ApplicationProcessMessages();
  return ok;
}

int64_t TFAT::BytesPastEnd(PDriveInfo d, const TFileInfo& info, bool& AChainShort) const {
  AChainShort = false;
  const int64_t spc = d->FATInfo.SectorsPerCluster;
  const int64_t bps = SectorSize(*d);
  const int64_t cb = spc * bps;
  if (cb <= 0 || d->SectorsCount <= 0 || info.aSize <= 0) return 0;
  // A chain that is gone whole has no end to fall short of: the file's
  // data is read as a guess.
  if (ChainFreed(*d, info)) return 0;
  const int64_t clusters = CeilDiv(info.aSize, cb);
  // The size past the chain's end: GetFileData reads no further.
  const int64_t own = LiveChainClusters(d, info.FirstCluster, clusters);
  int64_t missing = info.aSize - std::min(info.aSize, MulClamp(own, cb));
  // The chain's clusters past the end of the drive (an image cut short).
  const int64_t end = d->FirstSector + d->SectorsCount;
  int64_t left = info.aSize;
  int64_t c = info.FirstCluster;
  for (int64_t i = 0; i < own; ++i) {
    const int64_t piece = std::min(left, cb);
    const int64_t readable = std::clamp<int64_t>(end - ClusterSector(*d, c), 0, spc) * bps;
    missing += std::max<int64_t>(0, piece - readable);
    left -= piece;
    if (i + 1 < own) c = LiveNextCluster(d, static_cast<uint32_t>(c));
  }
  if (own >= clusters) return missing;
  // A chain whose next link names a cluster of the table that lies past the
  // drive's end goes on where the drive was cut, which the volume's note
  // tells; any other end is the chain's own.
  const auto& t = d->FATInfo.FATTable;
  const int64_t link = own > 0 && c >= 0 && static_cast<uint64_t>(c) < t.size() ? t[static_cast<size_t>(c)] : 0;
  const bool cut = link >= 2 && static_cast<uint64_t>(link) < t.size() && link != FAT_ENTRY_UNREAD &&
                   NextCluster(d, static_cast<uint32_t>(c)) == link && ClusterSector(*d, link) >= end;
  AChainShort = !cut;
  return missing;
}

void TFAT::NoteShortChains(bool tell) {
  if (tell && Drives)
    for (const auto& [volume, files] : FShortChains)
      Drives->AddOpenNote(
          volume.first,
          "the FAT volume at sector " + std::to_string(volume.second) + ": the cluster chain" +
              (files.first.size() == 1 ? " of " + files.second + " ends"
                                : "s of " + std::to_string(files.first.size()) + " files (" + files.second +
                                      " the first) end") +
              " before the size the folder entry gives (an end or bad-cluster mark, a free entry, a link out of "
              "the volume or back into the chain); what lies past a chain's end has no known place and is not read",
          false, TDrives::TNoteSource::Reader);
  FShortChains.clear();
}

// ---------------------------------------------------------------- walk

bool TFAT::Emit(const TFileInfo& info, int64_t parent) {
  if (FStopped) return false;
  if (!FListing) {
    if (Files) Files->Add(info, parent, true);
  } else if (!FListing->RootOnly()) {
    if (!FListing->Take(info, parent)) FStopped = true;
  } else {
    // A root-only listing passes its entries on as not deleted.
    TFileInfo shown = info;
    shown.blnDeleted = false;
    if (!FListing->Take(shown, parent)) FStopped = true;
  }
  return !FStopped;
}

bool TFAT::IsDirectoryStart(const TDriveInfo& d, TBytesView b, int64_t p, bool root) const {
  if (!root) return IsDotEntry(b, p) && IsDotDotEntry(b, p + 32);
  if (d.FATInfo.SectorsPerCluster == 0 || !b.Contains(p, 64)) return false;
  const int64_t n = ClusterCount(d);
  for (int e = 0; e < 2; ++e) {
    const int64_t q = p + 32 * e;
    if (b.U8(q + kAttr) == kAttrLfn) continue;
    const int64_t c = int64_t{b.LE16(q + kLowWord)} + 65536 * int64_t{b.LE16(q + kHighWord)};
    if (c > n) return false;
  }
  return true;
}

void TFAT::AnalyseRootDirectory(PDriveInfo d, bool ACanQueue) {
  const int64_t bps = SectorSize(*d);
  const int64_t n = (int64_t{d->FATInfo.RootDirMaxFiles} * 32 + bps - 1) / bps;
  if (n <= 0) return;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, n * bps)) return;
  if (General->ReadSectors(d, d->FirstSector + int64_t{d->FATInfo.RootDirFirstSector}, n, buf.data()) <= 0)
    return;
  ParseRootEntries(d, TBytesView(buf), 0, ACanQueue);
}

void TFAT::ParseRootEntries(PDriveInfo d, TBytesView buf, int64_t APos, bool ACanQueue) {
  const TFATInfo& f = d->FATInfo;
  if (f.RootDirMaxFiles == 0) return;
  const int64_t bps = SectorSize(*d);
  const int64_t n = (int64_t{f.RootDirMaxFiles} * 32 + bps - 1) / bps;
  std::vector<uint8_t> own;
  TBytesView area = buf.Sub(APos, n * bps);
  if (!area.Data) {
    if (!SetByteArrayLength(own, n * bps)) return;
    if (General->ReadSectors(d, d->FirstSector + int64_t{f.RootDirFirstSector}, n, own.data()) <= 0) return;
    area = TBytesView(own);
  }
  if (!IsDirectoryStart(*d, area, 0, true)) return;
  FFolderHeld = true;
  TLFNs lfns;
  TFileInfo info;
  const int64_t entries = std::min<int64_t>(n * bps / 32, FAT_MAX_ROOT_ENTRIES);
  for (int64_t e = 0; e < entries; ++e) {
    bool empty = false;
    if (!ParseEntryWithLongName(d, area, e * 32, ACanQueue, lfns, empty, info)) break;
    if (!info.strName.empty()) {
      info.aDriveNumber = FDriveNumber;
      if (!Emit(info, FC_ROOT)) break;
    }
    if (e >= f.RootDirMaxFiles || !AnalyseRunning) break;
  }
}

bool TFAT::ReadDirectoryCluster(PDriveInfo d, uint32_t c, std::vector<uint8_t>& buf) {
  const int64_t spc = d->FATInfo.SectorsPerCluster;
  FUnreadCluster = c;
  FUnreadSectors.clear();
  if (spc <= 0 || !SetByteArrayLength(buf, spc * SectorSize(*d))) return false;
  const int64_t first = ClusterSector(*d, c);
  const bool got = General->ReadSectors(d, first, spc, buf.data()) > 0;
  for (const TSectorRange& r : General->FailedSectors())
    for (int64_t s = std::max(r.First, first); s < std::min(r.First + r.Count, first + spc); ++s)
      FUnreadSectors.push_back(s - first);
  return got;
}

bool TFAT::SectorUnread(uint32_t c, int64_t s) const {
  return c == FUnreadCluster && std::find(FUnreadSectors.begin(), FUnreadSectors.end(), s) != FUnreadSectors.end();
}

void TFAT::AnalyseRootCluster(PDriveInfo d, bool ACanQueue) {
  const TFATInfo& f = d->FATInfo;
  const int64_t c = f.RootDirFirstCluster;
  if (c < 2 || c > ClusterCount(*d) + 1) return;
  std::vector<uint8_t> buf;
  // A root cluster that cannot be read at all still leads, through the
  // table, to the rest of the root.
  const bool got = ReadDirectoryCluster(d, static_cast<uint32_t>(c), buf);
  if (got || !FUnreadSectors.empty())
    ParseDirectoryClusters(d, TBytesView(buf), 0, ACanQueue, static_cast<uint32_t>(c));
  if (ACanQueue) MarkClusterAnalysed(static_cast<uint32_t>(c));
}

void TFAT::ParseDirectoryClusters(PDriveInfo d, TBytesView buf, int64_t APos, bool ACanQueue,
                                  uint32_t AClusterNumber, int64_t ASectorNumber) {
  const TFATInfo& f = d->FATInfo;
  const bool root = AClusterNumber != 0 && AClusterNumber == f.RootDirFirstCluster;
  // A cluster a directory entry led to, whose first sector could not be
  // read, is still that directory: only the check of its start is lost.
  const bool startUnread = ASectorNumber == NO_SECTOR && SectorUnread(AClusterNumber, 0);
  if (!startUnread && !IsDirectoryStart(*d, buf, APos, root)) return;
  if (ASectorNumber != NO_SECTOR && !PartRecLearnGeometry(d, buf, APos, ASectorNumber)) return;
  const int64_t bps = SectorSize(*d);
  const int64_t spc = f.SectorsPerCluster;
  const int64_t cb = spc * bps;
  if (cb <= 0) return;
  std::vector<uint8_t> cluster;
  if (!SetByteArrayLength(cluster, cb)) return;
  const TBytesView given = buf.Sub(APos, std::min<int64_t>(cb, static_cast<int64_t>(buf.Size) - APos));
  if (given.Data) std::memcpy(cluster.data(), given.Data, given.Size);
  const bool haveFirst = given.Size == static_cast<size_t>(cb);
  const int64_t parent = root ? FC_ROOT : int64_t{AClusterNumber};
  const int64_t maxCluster = ClusterCount(*d) + 1;

  TLFNs lfns;
  TFileInfo info;
  std::unordered_set<uint32_t> seen;  // a chain that comes back to a cluster ends there
  uint32_t c = AClusterNumber;
  // The first cluster's unread sectors are known when the caller read it
  // through ReadDirectoryCluster.
  const bool firstNoted = ASectorNumber == NO_SECTOR && FUnreadCluster == AClusterNumber;
  const std::vector<int64_t> firstUnread = firstNoted ? FUnreadSectors : std::vector<int64_t>{};
  // The clusters the folder's entries lead to (first, past the last): a
  // deleted folder's next cluster is looked for past them (below).
  std::map<uint32_t, uint32_t> dataRuns;
  for (int32_t i = 0; i < FAT_MAX_DIR_CLUSTERS; ++i) {
    if (c < 2 || c > maxCluster || !seen.insert(c).second) return;
    std::vector<int64_t> unread = firstUnread;
    if (i > 0 || !haveFirst) {
      // An unreadable cluster costs its own entries; the chain goes on.
      ReadDirectoryCluster(d, c, cluster);
      unread = FUnreadSectors;
    }
    const TBytesView v(cluster);
    FFolderHeld = f.FATTable.empty() || ClusterTaken(*d, c);
    bool lastEmpty = false;
    for (int64_t s = 0; s < spc; ++s) {
      lastEmpty = false;
      if (std::find(unread.begin(), unread.end(), s) != unread.end()) {
        lfns.clear();
        continue;
      }
      for (int64_t e = 0; e < bps / 32; ++e) {
        bool empty = false;
        const int64_t p = s * bps + e * 32;
        const bool ok = ParseEntryWithLongName(d, v, p, ACanQueue, lfns, empty, info);
        lastEmpty = empty;
        if (!ok) {
          // The "." and ".." entries open every subdirectory.
          if (!root && i == 0 && s == 0 && e < 2) continue;
          break;
        }
        if (!info.strName.empty()) {
          info.aDriveNumber = FDriveNumber;
          if (info.FirstCluster >= 2 && info.FirstCluster <= maxCluster && info.aSize >= 0) {
            const int64_t end = info.FirstCluster + std::max<int64_t>(1, (info.aSize + cb - 1) / cb);
            if (end <= maxCluster + 1)
              dataRuns.emplace(static_cast<uint32_t>(info.FirstCluster), static_cast<uint32_t>(end));
          }
          if (!Emit(info, parent)) return;
        }
        if (!AnalyseRunning) return;
      }
      if (lastEmpty) return;
    }
    const uint32_t next = NextCluster(d, c);
    c = next != 0 ? next : DeletedFolderNextCluster(d, c, dataRuns, seen);
    if (c == 0) return;
  }
}

bool TFAT::LooksLikeFolderContinuation(const TDriveInfo& d, TBytesView b) const {
  return LooksLikeFolderPart(b, ClusterCount(d) + 1, d.FileSystem == fsFAT32);
}

bool TFAT::LooksLikeFolderPart(TBytesView b, int64_t maxCluster, bool highWord) {
  int64_t entries = 0;
  for (int64_t p = 0; b.Contains(p, 32); p += 32) {
    if (std::all_of(b.Data + p, b.Data + p + 32, [](uint8_t x) { return x == 0; })) break;
    const uint8_t first = b.U8(p), attr = b.U8(p + kAttr);
    if (attr == kAttrLfn) {
      // A long-name piece: its order byte counts 1 to 20 (0x40 on the last
      // piece), or is the deleted mark; its cluster field is always zero.
      const uint8_t order = first & 0x1F;
      if (b.LE16(p + kLowWord) != 0 || (first != 0xE5 && (order < 1 || order > 20 || (first & 0xA0) != 0)))
        return false;
    } else {
      if ((attr & 0xC0) != 0 || (first < 0x20 && first != 0x05)) return false;
      // Every folder but the first cluster of one starts with "."; that is
      // a folder of its own.
      if (p == 0 && IsDotEntry(b, p)) return false;
      // A short name's bytes: no control bytes, no lower-case letters (a
      // writer keeps case in the flags byte) and none of the characters a
      // short name may not hold. The tail of a file's data in its last
      // cluster, followed by zeros, would otherwise read as one entry.
      for (int i = 1; i < 11; ++i) {
        const uint8_t x = b.U8(p + i);
        if (x < 0x20 || (x >= 'a' && x <= 'z') || std::strchr("\"*+,./:;<=>?[\\]|", x) != nullptr) return false;
      }
      int64_t c = b.LE16(p + kLowWord);
      if (highWord) c += 65536 * int64_t{b.LE16(p + kHighWord)};
      if (c > maxCluster) return false;
    }
    ++entries;
  }
  return entries > 0;
}

uint32_t TFAT::DeletedFolderNextCluster(PDriveInfo d, uint32_t c, const std::map<uint32_t, uint32_t>& dataRuns,
                                        const std::unordered_set<uint32_t>& seen) {
  // Only a folder whose cluster is free lost its chain: a live folder's
  // chain that ends has ended.
  const auto& t = d->FATInfo.FATTable;
  if (c >= t.size() || t[c] != 0) return 0;
  // A folder that fills takes a free cluster after its own: the next one,
  // or, when files were written meanwhile (or the writer grows folders only
  // when it is done), one past their data. The free clusters that follow
  // are looked at in order, the data of the folder's own files skipped,
  // until one reads as folder entries that do not open a folder of their
  // own; the look is bounded, a folder whose rest lies farther is cut short.
  // Each search, and all of one analysis together, read at most so many
  // sectors: a volume of many deleted folders costs no more than this.
  constexpr int64_t kMaxLooks = 1 << 16;
  const int64_t maxCluster = std::min<int64_t>(ClusterCount(*d) + 1, static_cast<int64_t>(t.size()) - 1);
  const int64_t bps = SectorSize(*d);
  std::vector<uint8_t> sec;
  if (!SetByteArrayLength(sec, bps)) return 0;
  int64_t looks = 0;
  for (int64_t n = int64_t{c} + 1; n <= maxCluster && looks < kMaxLooks && FFolderLooksLeft > 0;) {
    const auto run = dataRuns.find(static_cast<uint32_t>(n));
    if (run != dataRuns.end() && run->second > n) {
      n = run->second;
      continue;
    }
    const auto k = static_cast<uint32_t>(n++);
    if (t[k] != 0 || seen.count(k) || FKnownClusters.count(k)) continue;
    ++looks;
    --FFolderLooksLeft;
    if (General->ReadSectors(d, ClusterSector(*d, k), 1, sec.data()) <= 0) continue;
    if (LooksLikeFolderContinuation(*d, TBytesView(sec))) return k;
    if (looks % 4096 == 0) {
      ApplicationProcessMessages();
      if (!AnalyseRunning) return 0;
    }
  }
  return 0;
}


// ---------------------------------------------------------------- queue

void TFAT::AddWaitingCluster(uint32_t c) {
  if (!FKnownClusters.insert(c).second) return;
  FWaitingClusters.push_back(c);
}

void TFAT::MarkClusterAnalysed(uint32_t c) {
  if (std::find(FAnalysedClusters.begin(), FAnalysedClusters.end(), c) != FAnalysedClusters.end()) return;
  FKnownClusters.insert(c);
  FAnalysedClusters.push_back(c);
}

void TFAT::ProcessWaitingClusters(PDriveInfo d) {
  double progress = 0;
  const int64_t spc = d->FATInfo.SectorsPerCluster;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, spc * SectorSize(*d))) return;
  while (FWaitingHead < FWaitingClusters.size() && AnalyseRunning && !FStopped) {
    const uint32_t c = FWaitingClusters[FWaitingHead++];
    if (ReadDirectoryCluster(d, c, buf) || !FUnreadSectors.empty())
      ParseDirectoryClusters(d, TBytesView(buf), 0, true, c);
    FAnalysedClusters.push_back(c);
    const size_t left = FWaitingClusters.size() - FWaitingHead;
    progress = left == 0 ? 1.0 : progress + (1.0 - progress) / static_cast<double>(left);
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(progress);
    ApplicationProcessMessages();
  }
}
