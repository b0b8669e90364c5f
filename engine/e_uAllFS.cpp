#include "engine/e_uAllFS.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uSignatures.h"
#include "engine/uFunctionsUser.h"

TAllFS* AllFS = nullptr;
std::function<std::string(const std::string& dotExt)> OnGetFileTypeName;

namespace {

// The word for a file: the first word of every carved file's name.
std::string FileWord() { return "File"; }

std::map<std::string, std::string>& FileTypeCache() {
  static std::map<std::string, std::string> cache;
  return cache;
}

// Carved files a throw kept from the list (memory running out for one
// file's record, or for the pass's own tables): the drive's record says so,
// once however often it happens.
void NoteCarvedLost(int32_t ADriveNumber, const std::exception& e) {
  const TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  Drives->AddOpenNote(d->Drive, "carving lost files: " + WhyStopped(e), true, TDrives::TNoteSource::Reader);
}

bool IsOpenDocument(const std::string& ext) {
  return ext == ".odp" || ext == ".ods" || ext == ".odt";
}

const uint8_t kZipEnd[4] = {0x50, 0x4B, 0x05, 0x06};

// The last i in [0, last] where d[i] is a and d[i + 1] is b, or -1; d holds
// last + 2 bytes.
int64_t LastBytePair(const uint8_t* d, int64_t last, uint8_t a, uint8_t b) {
  using V = uint8_t __attribute__((vector_size(16)));
  int64_t i = last;
  for (; i >= 15; i -= 16) {
    V x, y;
    std::memcpy(&x, d + i - 15, 16);
    std::memcpy(&y, d + i - 14, 16);
    const auto both = (x == a) & (y == b);
    uint64_t half[2];
    std::memcpy(half, &both, 16);
    if ((half[0] | half[1]) == 0) continue;
    for (int64_t k = i; k > i - 16; --k)
      if (d[k] == a && d[k + 1] == b) return k;
  }
  for (; i >= 0; --i)
    if (d[i] == a && d[i + 1] == b) return i;
  return -1;
}
constexpr int64_t kZipEndRecordSize = 22;
constexpr int64_t kDataPieceSectors = 128;
// More rows than any byte pattern of the table can match at one place.
constexpr size_t kMaxCandidates = 64;

}  // namespace

std::string GetFileTypeDescription(const std::string& fileName) {
  const auto dot = fileName.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : fileName.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ext = TrimBlanks(ext);
  auto& cache = FileTypeCache();
  if (auto it = cache.find(ext); it != cache.end()) return it->second;
  std::string d = OnGetFileTypeName && !ext.empty() ? TrimBlanks(OnGetFileTypeName(ext)) : std::string();
  if (d.empty()) d = ext.size() > 1 ? UpperAscii(ext.substr(1)) + " " + FileWord() : FileWord();
  cache[ext] = d;
  return d;
}

void ClearFileTypes() { FileTypeCache().clear(); }

TAllFS::TAllFS() { BuildFirstByteTable(); }

void TAllFS::BuildFirstByteTable() {
  FAnchors.clear();
  FByAnchor.clear();
  FTableSize = Signatures.size();
  FIcoRow = -1;
  FOpenDocument.assign(Signatures.size(), false);
  for (size_t r = 0; r < Signatures.size(); ++r) {
    FOpenDocument[r] = IsOpenDocument(Signatures[r].Ext);
    const TPattern& d = Signatures[r].Data;
    if (Signatures[r].Ext == ".ico" && FIcoRow < 0) FIcoRow = static_cast<int32_t>(r);
    size_t k = 0;
    while (k < d.size() && d[k] < 0) ++k;
    if (k == d.size()) continue;  // an empty or all-wildcard header names nothing
    const auto at = std::find(FAnchors.begin(), FAnchors.end(), static_cast<int32_t>(k));
    size_t slot = static_cast<size_t>(at - FAnchors.begin());
    if (at == FAnchors.end()) {
      FAnchors.push_back(static_cast<int32_t>(k));
      FByAnchor.emplace_back();
    }
    FByAnchor[slot][static_cast<size_t>(d[k])].push_back(static_cast<int32_t>(r));
  }
  FAnchorBytes.fill(0);
  FAnchorEnd = 0;
  for (size_t a = 0; a < FAnchors.size() && a < 8; ++a)
    for (size_t b = 0; b < 256; ++b)
      if (!FByAnchor[a][b].empty()) FAnchorBytes[b] |= static_cast<uint8_t>(1u << a);
  for (int32_t at : FAnchors) FAnchorEnd = std::max(FAnchorEnd, at + 1);
}

size_t TAllFS::CandidateRows(TBytesView buf, int64_t p, int32_t* rows, size_t cap) const {
  if (FAnchors.size() <= 8 && p >= 0 && p <= static_cast<int64_t>(buf.Size) - FAnchorEnd) {
    unsigned any = 0;
    for (size_t a = 0; a < FAnchors.size(); ++a) any |= FAnchorBytes[buf.Data[p + FAnchors[a]]] & (1u << a);
    if (any == 0) return 0;
  }
  size_t n = 0;
  for (size_t a = 0; a < FAnchors.size(); ++a) {
    const int64_t at = p + FAnchors[a];
    if (!buf.Contains(at, 1)) continue;
    for (int32_t r : FByAnchor[a][buf.Data[at]]) {
      if (n == cap) break;
      // Kept in table order: the first row that counts wins.
      size_t i = n++;
      while (i > 0 && rows[i - 1] > r) {
        rows[i] = rows[i - 1];
        --i;
      }
      rows[i] = r;
    }
  }
  return n;
}

bool TAllFS::DoBeforeDeepAnalyse(int32_t aDriveNumber) {
  try {
    if (Signatures.empty() || !Drives) return false;
    if (FTableSize != Signatures.size()) BuildFirstByteTable();
    PDriveInfo d = Drives->Get(aDriveNumber);
    if (!d) return false;
    FParentDrive = aDriveNumber;
    FBytesPerSector = Drives->GetBytesPerSector(d);
    d->FullAnalysed = aiPartial;
    if (!IsFullAnalyse() && Files && !HasDeepFolder(aDriveNumber)) Files->AddDeepAnalyseDir(aDriveNumber, false);
    if (d->SectorsCount <= 0) return false;
    DeepAnalyseInfo.PredNumberSignature = 0;
    DeepAnalyseInfo.RootDirAdded = false;
    DeepAnalyseInfo.FileTypes.assign(Signatures.size(), 0);
    DeepAnalyseInfo.SameSignaturesFound = false;
    DeepAnalyseInfo.CheckedForHalfFile = false;
    DeepAnalyseInfo.EOFSize = 0;
    DeepAnalyseInfo.LastByteIsNil = false;
    DeepAnalyseInfo.Walker.reset();
    DeepAnalyseInfo.ZeroFrom = -1;
    DeepAnalyseInfo.HeaderInside = -1;
    DeepAnalyseInfo.HeaderInsideSector = -1;
    DeepAnalyseInfo.RescanFrom = -1;
    TFiles::ClearInfo(DeepAnalyseInfo.aFileInfo, aDriveNumber);
    DeepAnalyseInfo.aFileInfo.FirstCluster = 0;
    return true;
  } catch (const std::exception& e) {
    NoteCarvedLost(aDriveNumber, e);
    return false;
  }
}

void TAllFS::DoBeforeInnerDriveAnalyse(int32_t AInnerDriveNumber) {
  DeepAnalyseInfo.aFileInfo.InnerDriveNumber = AInnerDriveNumber;
}

bool TAllFS::HasDeepFolder(int32_t drive) const {
  PDriveInfo d = Drives ? Drives->Get(drive) : nullptr;
  if (!d || !Files) return false;
  for (const auto& e : d->ParentClusters) {
    if (e.Number != FC_ROOT) continue;
    for (int64_t n : e.Files)
      if (!Files->IsWrongNumber(n) && Files->List[static_cast<size_t>(n)].FileInfo.FirstCluster == FC_DEEP_ANALYSE)
        return true;
  }
  return false;
}

// Icons and cursors share the directory: a count, then 16-byte entries whose
// image offsets follow one another. A cursor's entry keeps its hotspot where an
// icon's keeps planes and bit count, so only icons are held to a plane count.
bool TAllFS::GetIcoSize(TBytesView buf, int64_t p, int64_t& size, bool cursor) const {
  if (!buf.Contains(p, 12)) return false;
  const int64_t count = buf.LE16(p + 4);
  if (count == 0) return false;
  const uint8_t reserved = buf.U8(p + 9);
  if (reserved != 0 && reserved != 255) return false;
  if (!cursor && buf.LE16(p + 10) > 1) return false;
  int64_t expected = 6 + 16 * count;
  int64_t lastOffset = -1, lastSize = 0;
  bool lastInBuf = false;
  for (int64_t e = 0; e < count; ++e) {
    const int64_t at = p + 6 + 16 * e;
    lastInBuf = buf.Contains(at, 16);
    if (!lastInBuf) continue;
    const int64_t offset = buf.LE32(at + 12);
    if (offset != expected) return false;
    lastSize = buf.LE32(at + 8);
    lastOffset = offset;
    expected += lastSize;
  }
  if (!lastInBuf || lastOffset < 0) return false;
  size = lastOffset + lastSize;
  return true;
}

namespace {

// A gzip member opens with ten bytes: 1F 8B, method 8, flags whose top
// three bits are reserved zeros, a time, extra flags 0, 2 or 4 (what the
// compressor chose) and an operating system 0-13 or 255. The three magic
// bytes alone turn up every 16 MiB of random data, and a match there would
// open a file that runs to the next header.
bool GzipHeaderSane(TBytesView buf, int64_t p) {
  if (!buf.Contains(p, 10)) return false;
  const uint8_t flags = buf.U8(p + 3), xfl = buf.U8(p + 8), os = buf.U8(p + 9);
  return (flags & 0xE0) == 0 && (xfl == 0 || xfl == 2 || xfl == 4) && (os <= 13 || os == 255);
}

// Fields a header's pattern cannot say: a bzip2 block size is a digit 1 to 9;
// a gzip member's flags, level hint and system (GzipHeaderSane); a Flash
// movie has a version number. Short headers that random data meets are held
// to these before they open anything.
bool HeaderFieldsHold(const std::string& ext, TBytesView buf, int64_t p) {
  if (ext == ".bz") {
    if (!buf.Contains(p, 4)) return false;
    const uint8_t digit = buf.U8(p + 3);
    return digit >= '1' && digit <= '9';
  }
  if (ext == ".gz") return GzipHeaderSane(buf, p);
  if (ext == ".swf") {
    if (!buf.Contains(p, 8)) return false;
    const uint8_t version = buf.U8(p + 3);
    // The header, a frame rectangle and the rate and count fields.
    return version >= 1 && version <= 60 && buf.LE32(p + 4) >= 21;
  }
  return true;
}

}  // namespace

void TAllFS::CloseDeepFile(int64_t S) {
  if (!IsOpen()) return;
  DeepAnalyseInfo.aFileInfo.aSize = (S - DeepAnalyseInfo.aFileInfo.FirstCluster) * FBytesPerSector;
  AddDeepFile(DeepAnalyseInfo.PredNumberSignature);
}

void TAllFS::DeepAnalyseSystem(TBytesView buf, int64_t p, int64_t S) {
  try {
    const int64_t bps = FBytesPerSector;
    if (!buf.Contains(p, bps)) return;
    TDeepAnalyseInfo& st = DeepAnalyseInfo;
    const TBytesView sector = buf.Sub(p, bps);
    // While the open file's structure holds, this sector is its data: a
    // header here is an embedded thumbnail or a chance match in compressed
    // bytes, and it is only remembered in case the structure breaks later.
    const bool inside = IsOpen() && st.Walker && WalkSector(sector, S);
    if (inside) {
      // The file's own bytes end before the zeros that lead up to the
      // other file, when there are any.
      if (st.HeaderInside < 0 && HeaderAt(buf, p)) {
        st.HeaderInside = st.ZeroBefore >= 0 ? st.ZeroBefore : (S - st.aFileInfo.FirstCluster) * bps;
        st.HeaderInsideSector = S;
      }
    } else if (st.RescanFrom >= 0) {
      // The file that held the sectors before this one broke: the headers
      // it held back are looked at again, then this sector afresh.
      const int64_t from = st.RescanFrom;
      st.RescanFrom = -1;
      if (Rescan(from, S)) {
        DeepAnalyseSystem(buf, p, S);
        return;
      }
    }
    if (!inside) {
      int32_t rows[kMaxCandidates];
      const size_t count = CandidateRows(buf, p, rows, kMaxCandidates);
      for (size_t c = 0; c < count; ++c) {
        const int32_t r = rows[c];
        const TSignature& sig = Signatures[static_cast<size_t>(r)];
        if (!PatternMatches(sig.Data, buf, p) || !HeaderFieldsHold(sig.Ext, buf, p)) continue;
        if (sig.Ext == ".ico" || sig.Ext == ".cur") {
          int64_t size = 0;
          if (GetIcoSize(buf, p, size, sig.Ext == ".cur")) {
            CloseDeepFile(S);
            st.aFileInfo.FirstCluster = S;
            st.PredNumberSignature = r;
            st.EOFSize = 0;
            st.aFileInfo.aSize = size;
            AddDeepFile(r);
          }
          continue;
        }
        const TSignature& pred = Signatures[static_cast<size_t>(st.PredNumberSignature)];
        if (sig.Ext == pred.Ext && sig.CanSplitIfLastByteNotNil && !st.LastByteIsNil) continue;
        if (IsOpen() && st.EOFSize == 0 && st.CheckedForHalfFile && !st.Walker) continue;
        CloseDeepFile(S);
        if (sig.CanDeepSearch) {
          // A header at sector 0 names the type but opens nothing.
          st.aFileInfo.FirstCluster = S;
          st.PredNumberSignature = r;
          if (S != 0) {
            st.Walker = MakeEndWalker(sig.Ext);
            st.ZeroFrom = -1;
            st.HeaderInside = -1;
            st.HeaderInsideSector = -1;
            if (st.Walker) WalkSector(sector, S);
          }
          break;
        }
      }
    }
    // A file whose structure holds was given this sector by WalkSector.
    if (!(IsOpen() && st.Walker && st.Walker->Holds())) {
      CheckSameSignatures(sector);
      CheckHalfFile(sector);
      FindEndData(buf, p, S);
      TruncateDeepFile(sector, S);
      FindZipEnd(sector, S);
    }
    st.LastByteIsNil = sector.U8(bps - 2) == 0 && sector.U8(bps - 1) == 0;
  } catch (const std::exception& e) {
    // The pass goes on with the next sector; a file this one began or
    // ended may be missing.
    NoteCarvedLost(FParentDrive, e);
  }
}

bool TAllFS::HeaderAt(TBytesView buf, int64_t p) const {
  int32_t rows[kMaxCandidates];
  const size_t count = CandidateRows(buf, p, rows, kMaxCandidates);
  for (size_t c = 0; c < count; ++c) {
    const TSignature& sig = Signatures[static_cast<size_t>(rows[c])];
    if (sig.CanDeepSearch && PatternMatches(sig.Data, buf, p) && HeaderFieldsHold(sig.Ext, buf, p)) return true;
  }
  return false;
}

void TAllFS::TrackZeros(TBytesView sector, int64_t S) {
  TDeepAnalyseInfo& st = DeepAnalyseInfo;
  const int64_t bps = FBytesPerSector;
  const int64_t at = (S - st.aFileInfo.FirstCluster) * bps;
  if (bps < 16) return;
  for (int64_t k = bps - 16; k < bps; ++k)
    if (sector.Data[k] != 0) {
      st.ZeroFrom = -1;
      return;
    }
  int64_t j = bps - 17;
  while (j >= 0 && sector.Data[j] == 0) --j;
  if (j >= 0 || st.ZeroFrom < 0) st.ZeroFrom = at + j + 1;
}

void TAllFS::CloseWithSize(int64_t size) {
  DeepAnalyseInfo.EOFSize = 0;
  DeepAnalyseInfo.aFileInfo.aSize = size;
  AddDeepFile(DeepAnalyseInfo.PredNumberSignature);
}

bool TAllFS::WalkSector(TBytesView sector, int64_t S) {
  TDeepAnalyseInfo& st = DeepAnalyseInfo;
  TEndWalker& w = *st.Walker;
  const int64_t bps = FBytesPerSector;
  const int64_t at = (S - st.aFileInfo.FirstCluster) * bps;
  if (w.Fed() != at) return false;  // sectors come in order; anything else is not this file's
  st.ZeroBefore = st.ZeroFrom;
  TrackZeros(sector, S);
  // The type names of a container are read before the file may close here.
  CheckSameSignatures(sector);
  TWalk state;
  int64_t end;
  if (w.InScanData() && st.ZeroFrom >= 0 && st.ZeroFrom <= at) {
    // A whole sector of zeros is no part of JPEG scan data: the photo was
    // cut short here.
    state = TWalk::Broken;
    end = at;
  } else {
    state = w.Feed(sector.Data, bps);
    end = w.EndAt();
  }
  switch (state) {
    case TWalk::More:
      if (w.Candidate() > 0) st.EOFSize = w.Candidate();
      return w.Holds();
    case TWalk::Loose:
      st.Walker.reset();
      return false;
    case TWalk::End:
      if (!w.EndIsMarked() && st.HeaderInsideSector >= 0 && !FRescanning &&
          (st.HeaderInsideSector - st.aFileInfo.FirstCluster) * bps >= w.LastElementAt()) {
        // The chain may have run on over another file: that file is looked
        // for again, and when it is there this one ends where it begins.
        const int64_t rescan = st.HeaderInsideSector;
        const int64_t cut = st.HeaderInside;
        CloseWithSize(end);
        FChainCut = cut;
        FRescueSector = rescan;
        FRescued = false;
        st.RescanFrom = rescan;
        return false;
      }
      CloseWithSize(end);
      return end > at;
    case TWalk::Broken:
      if (!w.Confirmed()) {
        // The header was a chance match: nothing opens.
        st.RescanFrom = st.HeaderInsideSector;
        st.HeaderInside = -1;
        st.HeaderInsideSector = -1;
        st.aFileInfo.FirstCluster = 0;
        st.Walker.reset();
        st.EOFSize = 0;
        st.SameSignaturesFound = false;
        return false;
      }
      // A file cut short: what its structure vouched for, less the zeros
      // or the other file that took the place of the rest.
      if (st.ZeroFrom >= 0 && st.ZeroFrom < end) end = st.ZeroFrom;
      if (st.HeaderInside >= 0 && st.HeaderInside < end) end = st.HeaderInside;
      {
        const int64_t rescan = st.HeaderInsideSector;
        CloseWithSize(end);
        st.RescanFrom = rescan;
        return end > at && rescan < 0;
      }
  }
  return false;
}

void TAllFS::CheckSameSignatures(TBytesView sector) {
  if (!IsOpen()) return;
  const TSignature& pred = Signatures[static_cast<size_t>(DeepAnalyseInfo.PredNumberSignature)];
  if (pred.SameSignatures.empty()) return;
  ApplicationProcessMessages(false);
  for (const TSameSignature& same : pred.SameSignatures) {
    if (same.Data.empty() || same.Data.size() > sector.Size) continue;
    std::vector<uint8_t> needle(same.Data.begin(), same.Data.end());
    if (!memmem(sector.Data, sector.Size, needle.data(), needle.size())) continue;
    DeepAnalyseInfo.SameSignaturesFound = true;
    const int32_t row = TFileSignatures::FindRow(same.Ext);
    if (row >= 0) DeepAnalyseInfo.PredNumberSignature = row;
    return;
  }
}

void TAllFS::CheckHalfFile(TBytesView sector) {
  DeepAnalyseInfo.CheckedForHalfFile = false;
  if (!IsOpen()) return;
  const TSignature& pred = Signatures[static_cast<size_t>(DeepAnalyseInfo.PredNumberSignature)];
  for (const TPattern& tail : pred.DuplicateBeginData) {
    if (tail.empty() || tail.size() > sector.Size) continue;
    if (PatternMatches(tail, sector, static_cast<int64_t>(sector.Size - tail.size()))) {
      DeepAnalyseInfo.CheckedForHalfFile = true;
      return;
    }
  }
}

void TAllFS::FindEndData(TBytesView buf, int64_t p, int64_t S) {
  if (!IsOpen()) return;
  const TPattern& end = Signatures[static_cast<size_t>(DeepAnalyseInfo.PredNumberSignature)].EndData;
  if (end.empty()) return;
  const int64_t L = static_cast<int64_t>(end.size());
  const int64_t bps = FBytesPerSector;
  const int64_t size = static_cast<int64_t>(buf.Size);
  // From the sector's last byte backward; a footer may run into the sectors
  // after this one in the same read, not past it.
  int64_t i = std::min(bps - 1, size - p - L);
  if (i < 0) return;
  if (end[0] < 0) {
    for (; i >= 0; --i)
      if (PatternMatches(end, buf, p + i)) break;
  } else {
    // Most sectors of an open file hold no footer: look for the footer's
    // first two bytes sixteen places at a time before testing the pattern.
    const auto a = static_cast<uint8_t>(end[0]);
    const uint8_t* base = buf.Data + p;
    if (L > 1 && end[1] >= 0) {
      const auto b = static_cast<uint8_t>(end[1]);
      for (;;) {
        i = LastBytePair(base, i, a, b);
        if (i < 0 || PatternMatches(end, buf, p + i)) break;
        --i;
      }
    } else {
      for (;;) {
        const void* hit = memrchr(base, a, static_cast<size_t>(i + 1));
        if (!hit) return;
        i = static_cast<const uint8_t*>(hit) - base;
        if (PatternMatches(end, buf, p + i)) break;
        if (--i < 0) return;
      }
    }
  }
  if (i >= 0) DeepAnalyseInfo.EOFSize = (S - DeepAnalyseInfo.aFileInfo.FirstCluster) * bps + i + L;
}

void TAllFS::TruncateDeepFile(TBytesView sector, int64_t S) {
  if (!IsOpen()) return;
  const TSignature& pred = Signatures[static_cast<size_t>(DeepAnalyseInfo.PredNumberSignature)];
  if (!pred.CanTruncate) return;
  const int64_t bps = FBytesPerSector;
  if (bps < 16) return;
  for (int64_t k = bps - 16; k < bps; ++k)
    if (sector.Data[k] != 0) return;
  int64_t j = bps - 16;
  while (j >= 0 && sector.Data[j] == 0) --j;
  DeepAnalyseInfo.aFileInfo.aSize = (S - DeepAnalyseInfo.aFileInfo.FirstCluster) * bps + j + 1;
  AddDeepFile(DeepAnalyseInfo.PredNumberSignature);
}

void TAllFS::FindZipEnd(TBytesView sector, int64_t S) {
  if (!IsOpen()) return;
  const auto row = static_cast<size_t>(DeepAnalyseInfo.PredNumberSignature);
  if (row >= FOpenDocument.size() || !FOpenDocument[row]) return;
  const int64_t bps = FBytesPerSector;
  for (int64_t i = bps - 4; i >= 0; --i) {
    if (std::memcmp(sector.Data + i, kZipEnd, 4) == 0) {
      DeepAnalyseInfo.aFileInfo.aSize = (S - DeepAnalyseInfo.aFileInfo.FirstCluster) * bps + i + kZipEndRecordSize;
      AddDeepFile(DeepAnalyseInfo.PredNumberSignature);
      return;
    }
  }
}

void TAllFS::AddDeepFile(int32_t r) {
  TDeepAnalyseInfo& st = DeepAnalyseInfo;
  TFileInfo& f = st.aFileInfo;
  FChainFile = -1;
  try {
    bool keep = r >= 0 && static_cast<size_t>(r) < Signatures.size();
    // A container that holds one of several kinds takes the kind its contents
    // named, or the fallback kind; without either it is not a file of ours.
    if (keep) {
      const TSignature& pred = Signatures[static_cast<size_t>(st.PredNumberSignature)];
      if (!pred.SameSignatures.empty() && !st.SameSignaturesFound) {
        r = -1;
        for (const TSameSignature& same : pred.SameSignatures)
          if (same.Data.empty()) {
            r = TFileSignatures::FindRow(same.Ext);
            break;
          }
        keep = r >= 0;
      }
    }
    if (keep && OnCanFileBeAdded && !OnCanFileBeAdded(Signatures[static_cast<size_t>(r)].Ext)) keep = false;
    if (keep && st.EOFSize != 0) f.aSize = st.EOFSize;
    if (keep && Signatures[static_cast<size_t>(r)].MinSize > 0 && f.aSize < Signatures[static_cast<size_t>(r)].MinSize)
      keep = false;
    if (keep) {
      f.aSize = std::min(f.aSize, MAX_CARVED_SIZE);
      f.DefaultSize = f.aSize;
      r = TFileSignatures::FindRow(Signatures[static_cast<size_t>(r)].Ext);
      keep = r >= 0 && static_cast<size_t>(r) < st.FileTypes.size();
    }
    if (keep && f.aSize > 0 && AnalyseRunning && Files) {
      const std::string ext = Signatures[static_cast<size_t>(r)].Ext;
      f.blnFolder = false;
      f.aDeepAnalyse = true;
      std::string number = "0000" + std::to_string(st.FileTypes[static_cast<size_t>(r)] + 1);
      f.strName = FileWord() + " " + number.substr(number.size() - 5) + ext;
      const int32_t added = Files->Add(f, FC_SIGNATURE_BASE - r, true);
      FChainFile = added;
      if (FRescanning && f.FirstCluster == FRescueSector) FRescued = true;
      if (!st.RootDirAdded) {
        st.RootDirAdded = true;
        if (!HasDeepFolder(f.aDriveNumber)) Files->AddDeepAnalyseDir(f.aDriveNumber, true);
      }
      if (st.FileTypes[static_cast<size_t>(r)] == 0) {
        TFileInfo folder = f;
        folder.blnFolder = true;
        folder.blnDeleted = false;
        folder.aDeepAnalyse = true;
        folder.aSize = 0;
        folder.DefaultSize = 0;
        std::string name = RemoveInvalidSymbols(GetFileTypeDescription(ext));
        if (name.empty()) name = "_";
        if (name.rfind(FileWord() + " \"", 0) != 0) name = name + " (" + ext + ")";
        folder.strName = name;
        folder.FirstCluster = FC_SIGNATURE_BASE - r;
        Files->Add(folder, FC_DEEP_ANALYSE, true);
      }
      ++st.FileTypes[static_cast<size_t>(r)];
    }
  } catch (const std::exception& e) {
    NoteCarvedLost(FParentDrive, e);
  }
  f.FirstCluster = 0;
  st.SameSignaturesFound = false;
  st.EOFSize = 0;
  st.Walker.reset();
  st.ZeroFrom = -1;
  st.HeaderInside = -1;
  st.HeaderInsideSector = -1;
}

bool TAllFS::Rescan(int64_t from, int64_t to) {
  // A structure that claimed more bytes than it had can hold back a long
  // run; past this many sectors the headers in it stay lost.
  constexpr int64_t kMaxRescanBytes = int64_t{64} << 20;
  if (FRescanning || from < 0 || to <= from || !General || !Drives) return false;
  const int64_t bps = FBytesPerSector;
  if ((to - from) * bps > kMaxRescanBytes) return false;
  PDriveInfo d = FReadDrive ? FReadDrive : Drives->Get(FParentDrive);
  if (!d) return false;
  // The file closed just before (a chain that ran out) is cut at a file
  // found where its held-back header was.
  const int32_t chain = FRescueSector >= 0 ? FChainFile : -1;
  FRescanning = true;
  std::vector<uint8_t> piece;
  for (int64_t at = from; at < to; at += kDataPieceSectors) {
    const int64_t count = std::min(kDataPieceSectors, to - at);
    piece.assign(static_cast<size_t>(count * bps), 0);
    if (General->ReadSectors(d, d->FirstSector + at, count, piece.data()) <= 0) break;
    for (int64_t i = 0; i < count; ++i) DeepAnalyseSystem(TBytesView(piece), i * bps, at + i);
  }
  FRescanning = false;
  if (IsOpen() && DeepAnalyseInfo.aFileInfo.FirstCluster == FRescueSector) FRescued = true;
  // A break inside the sectors looked at again is not looked at a third time.
  DeepAnalyseInfo.RescanFrom = -1;
  if (FRescued && chain >= 0 && Files && !Files->IsWrongNumber(chain) && FChainCut > 0) {
    TFileInfo& c = Files->List[static_cast<size_t>(chain)].FileInfo;
    c.aSize = std::min(c.aSize, FChainCut);
    c.DefaultSize = c.aSize;
  }
  FRescueSector = -1;
  FChainCut = -1;
  FRescued = false;
  return true;
}

void TAllFS::DoAfterDeepAnalyse(int32_t aDriveNumber, int64_t LastSectorNumber) {
  try {
    TDeepAnalyseInfo& st = DeepAnalyseInfo;
    if (IsOpen()) {
      PDriveInfo d = Drives ? Drives->Get(aDriveNumber) : nullptr;
      const int64_t bps = d ? Drives->GetBytesPerSector(d) : FBytesPerSector;
      int64_t size = (LastSectorNumber - st.aFileInfo.FirstCluster + 1) * bps;
      bool keep = true;
      if (st.Walker && st.Walker->Holds()) {
        // The drive ends inside a walked file: a chain keeps its last whole
        // element; a file whose structure was never confirmed is none.
        const int64_t chainEnd = st.Walker->EndAtDriveEnd();
        if (chainEnd > 0) size = chainEnd;
        else if (!st.Walker->Confirmed()) keep = false;
        else if (st.ZeroFrom >= 0 && st.ZeroFrom < size) size = st.ZeroFrom;
      }
      if (keep) {
        st.aFileInfo.aSize = size;
        AddDeepFile(st.PredNumberSignature);
      } else {
        st.aFileInfo.FirstCluster = 0;
        st.Walker.reset();
      }
    }
    const int32_t inner = DeepAnalyseInfo.aFileInfo.InnerDriveNumber;
    TFiles::ClearInfo(DeepAnalyseInfo.aFileInfo, FParentDrive);
    DeepAnalyseInfo.aFileInfo.InnerDriveNumber = inner;
    DeepAnalyseInfo.aFileInfo.FirstCluster = 0;
  } catch (const std::exception& e) {
    NoteCarvedLost(aDriveNumber, e);
  }
}

void TAllFS::GetFileData(std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart, int64_t ASize) {
  AResult.clear();
  try {
    const TFileInfo& f = AFile.FileInfo;
    if (f.aSize <= 0 || ASize <= 0 || AStart < 0 || AStart >= f.aSize || !Drives || !General) return;
    if (Drives->IsWrongNumber(f.aDriveNumber)) return;
    PDriveInfo d = Drives->Get(Drives->IsWrongNumber(f.InnerDriveNumber) ? f.aDriveNumber : f.InnerDriveNumber);
    const int64_t bps = Drives->GetBytesPerSector(d);
    const int64_t sectors = (f.aSize + bps - 1) / bps;
    std::vector<uint8_t> piece;
    for (int64_t at = 0; at < sectors; at += kDataPieceSectors) {
      const int64_t count = std::min(kDataPieceSectors, sectors - at);
      if ((at + count) * bps <= AStart) continue;
      piece.assign(static_cast<size_t>(count * bps), 0);
      General->ReadSectors(d, d->FirstSector + f.FirstCluster + at, count, piece.data());
      const int64_t skip = std::max<int64_t>(0, AStart - at * bps);
      AResult.insert(AResult.end(), piece.begin() + skip, piece.end());
      ApplicationProcessMessages(false);
      if (static_cast<int64_t>(AResult.size()) >= ASize) break;
    }
    // Never past the file's end, never more than asked.
    const int64_t limit = std::min(ASize, f.aSize - AStart);
    if (static_cast<int64_t>(AResult.size()) > limit) AResult.resize(static_cast<size_t>(limit));
  } catch (const std::exception&) {
    // What was appended is the file's own bytes: a save that gets fewer
    // than the file's size marks the file short.
  }
}

int64_t TAllFS::GetSizeOnDisk(const TFile& AFile) {
  const TFileInfo& f = AFile.FileInfo;
  if (!Drives) return 0;
  const int32_t n = !Drives->IsWrongNumber(f.InnerDriveNumber) ? f.InnerDriveNumber : f.aDriveNumber;
  PDriveInfo d = Drives->Get(n);
  if (!d) return 0;
  const int64_t bps = d->BytesPerSector;
  if (bps <= 0) return 0;
  return (f.aSize + bps - 1) / bps * bps;
}

void TAllFS::InstallHooks() {
  if (!General) return;
  General->DeepHooks.Before = [this](PDriveInfo D) {
    if (AnalyseSettings.Has(stSignatures) && Drives) DoBeforeDeepAnalyse(Drives->IndexOf(D));
  };
  General->DeepHooks.Sector = [this](const std::vector<uint8_t>& buf, int64_t offset, PDriveInfo D, int64_t sector) {
    if (!AnalyseSettings.Has(stSignatures)) return;
    FReadDrive = D;
    DeepAnalyseSystem(TBytesView(buf), offset, sector);
    FReadDrive = nullptr;
  };
  General->DeepHooks.After = [this](PDriveInfo D, int64_t last) {
    if (AnalyseSettings.Has(stSignatures) && Drives) DoAfterDeepAnalyse(Drives->IndexOf(D), last);
  };
  General->CarvedFileData = [this](std::vector<uint8_t>& r, TFile& f, int64_t start, int64_t size) {
    GetFileData(r, f, start, size);
  };
  General->CarvedSizeOnDisk = [this](const TFile& f) { return GetSizeOnDisk(f); };
}
