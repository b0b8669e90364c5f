// Streams and file data: reading a found file's attributes back from the MFT
// record (resident), from their clusters (non-resident, sparse) or through
// LZNT1 decompression, unit by unit.
#include <algorithm>
#include <cstring>

#include "engine/e_uDrives.h"
#include "engine/e_uFileFragments.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"

using namespace ntfs;

namespace {
// Non-compressed data is read in pieces of this many bytes at most.
constexpr int64_t READ_PIECE = 256 * 1024;
// A compression unit larger than this is no NTFS unit (the format uses 16 clusters).
constexpr int64_t MAX_UNIT_BYTES = 4 * 1024 * 1024;

// Bytes past a stream's initialized size were never written: they read as
// zeros whatever the clusters hold.
void ZeroPastInitialized(const TNTFSStream& s, int64_t start, std::vector<uint8_t>& out) {
  const int64_t end = start + static_cast<int64_t>(out.size());
  if (s.InitializedSize >= end) return;
  const int64_t z = std::max(s.InitializedSize, start);
  std::fill(out.begin() + (z - start), out.end(), 0);
}
}  // namespace

std::string TNTFS::GetAttributeTypeName(uint32_t AType) {
  switch (AType) {
    case 0x10: return "$STANDARD_INFORMATION";
    case 0x20: return "$ATTRIBUTE_LIST";
    case 0x30: return "$FILE_NAME";
    case 0x40: return "$OBJECT_ID";
    case 0x50: return "$SECURITY_DESCRIPTOR";
    case 0x60: return "$VOLUME_NAME";
    case 0x70: return "$VOLUME_INFORMATION";
    case 0x80: return "$DATA";
    case 0x90: return "$INDEX_ROOT";
    case 0xA0: return "$INDEX_ALLOCATION";
    case 0xB0: return "$BITMAP";
    case 0xC0: return "$REPARSE_POINT";
    case 0xD0: return "$EA_INFORMATION";
    case 0xE0: return "$EA";
    case 0x100: return "$LOGGED_UTILITY_STREAM";
    default: return {};
  }
}

bool TNTFS::IsSystemFile(const std::string& n) {
  static const char* const names[] = {"$MFT",    "$MFTMirr", "$LogFile", "$Volume",
                                      "$AttrDef", ".",        "$Bitmap",  "$Boot",
                                      "$BadClus", "$Secure",  "$Upcase",  "$Extend"};
  for (const char* s : names)
    if (n == s) return true;
  return false;
}

void TNTFS::ClearMemory() { GetFileDataStructure = TGetFileDataStructure{}; }

bool TNTFS::LocateFileRecord(PDriveInfo d, const TFile& f, int64_t& sector, int32_t& offset) {
  const TFileInfo& fi = f.FileInfo;
  if (fi.FirstSector >= 0) {
    // Records found by the partition search keep their place when the user
    // moves the drive's start.
    sector = fi.FirstSector + d->DefaultFirstSector - d->FirstSector;
    offset = fi.OffsetInSector;
    return sector >= 0 && offset >= 0;
  }
  if (fi.JournalPosition > 0) {
    sector = fi.JournalPosition;
    offset = 0;
    return fi.JournalPosition <= static_cast<int64_t>(d->NTFSInfo.LogMFTs.size());
  }
  return GetSectorByMFTNumber(d, fi.FirstCluster, sector, offset, fi.strName == "$MFT");
}

void TNTFS::WalkFileRecords(PDriveInfo d, const TFile& f,
                            const std::function<bool(TBytesView, int64_t, const TAttr&)>& visit) {
  int64_t sector = 0;
  int32_t offset = 0;
  if (!LocateFileRecord(d, f, sector, offset)) return;
  const int64_t recSize = d->NTFSInfo.MFTRecordSize;
  std::vector<uint8_t> buf;
  TRecordWalk walk;
  walk.Start(f.FileInfo.FirstCluster);
  bool stop = false;
  for (int pass = 0; pass < MAX_RECORD_PASSES && !walk.ToAnalyse.empty() && !stop; ++pass) {
    bool fixupsOk = false;
    int32_t off = 0;
    TTornStrides torn;
    if (f.FileInfo.JournalPosition > 0) {
      // A record image from the log: every pass sees that image.
      const auto& img = d->NTFSInfo.LogMFTs[static_cast<size_t>(f.FileInfo.JournalPosition - 1)];
      if (!SetByteArrayLength(buf, std::max<int64_t>(recSize, 0))) return;
      std::fill(buf.begin(), buf.end(), 0);
      std::copy_n(img.begin(), std::min(img.size(), buf.size()), buf.begin());
      ApplyFixups(buf, 0, recSize);
    } else if (pass == 0) {
      off = offset;
      if (!ReadRecordAt(d, sector, offset, buf, fixupsOk, &torn)) return;
    } else if (!ReadRecordByNumber(d, walk.ToAnalyse.front(), buf, off, fixupsOk, &torn) || !IsMFT(buf, off)) {
      // An extension record that cannot be read costs its own attributes:
      // the records after it in the list still hold theirs.
      walk.Next();
      continue;
    }
    if (!IsMFT(buf, off)) return;
    TBytesView v(buf);
    ForEachAttribute(v, off, recSize, [&](const TAttr& a) {
      if (a.Type == AT_ATTRIBUTE_LIST) AnalyseAttributeList(d, a, walk);
      if (!visit(v, off, a)) {
        stop = true;
        return false;
      }
      return true;
    }, f.FileInfo.JournalPosition > 0 ? nullptr : &torn);
    walk.Next();
  }
}

void TNTFS::FillADS(const TFile& AFile, TADSDynArray& AResult) {
  AResult.clear();
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d || !General) return;
  try {
    WalkFileRecords(d, AFile, [&](TBytesView, int64_t, const TAttr& a) {
      if (!a.StartsStream() || a.Type == 0) return true;
      TADS s;
      s.aType = a.Type;
      s.sType = GetAttributeTypeName(a.Type);
      const bool main = a.IsMainData();
      if (main) s.aSize = AFile.FileInfo.aSize;
      else if (a.NonResident) s.aSize = a.DataSize();
      else s.aSize = a.View.LE32(ATTR_VALUE_LENGTH);
      s.IsSystem = a.Type == AT_DATA ? main : true;
      s.Name = a.NameUtf8();
      AResult.push_back(std::move(s));
      ApplicationProcessMessages();
      return true;
    });
  } catch (const std::exception&) {
    AResult.clear();
  }
}

bool TNTFS::ResolveStream(PDriveInfo d, const TFile& f, int32_t ADSNumber, TNTFSStream& s) {
  s = TNTFSStream{};
  int32_t counter = -1;
  bool chosen = false;
  uint32_t chosenType = 0;
  std::u16string chosenName;
  bool haveFirst = false;
  const int64_t volClusters = VolumeClusters(d);
  WalkFileRecords(d, f, [&](TBytesView, int64_t, const TAttr& a) {
    if (a.StartsStream()) ++counter;
    bool wanted;
    if (ADSNumber < 0) {
      wanted = a.IsMainData();
    } else if (!chosen) {
      wanted = a.StartsStream() && counter == ADSNumber;
      if (wanted) {
        chosen = true;
        chosenType = a.Type;
        chosenName = a.Name();
      }
    } else {
      // Later extents of the chosen stream continue its run list.
      wanted = a.NonResident && !a.StartsStream() && a.Type == chosenType && a.Name() == chosenName;
    }
    if (!wanted) return true;
    s.Found = true;
    s.Type = a.Type;
    s.MainData = a.IsMainData();
    if (!a.NonResident) {
      if (haveFirst) return true;  // a stream is resident or not, never both
      const TBytesView v = a.Value();
      s.Resident = true;
      s.ResidentData.assign(v.Data, v.Data + v.Size);
      s.ResidentLost = a.TornValueRanges();
      s.DataSize = s.InitializedSize = static_cast<int64_t>(v.Size);
      haveFirst = true;
      return false;
    }
    if (s.Resident) return true;
    if (a.FirstVCN() == 0 && !haveFirst) {
      haveFirst = true;
      s.DataSize = std::max<int64_t>(a.DataSize(), 0);
      s.InitializedSize = std::clamp<int64_t>(a.InitializedSize(), 0, s.DataSize);
      s.Compressed = a.Compressed() && a.CompressionUnitShift() > 0;
      s.CompressionUnitShift = a.CompressionUnitShift();
    }
    DecodeRunList(a.View, volClusters, s.Runs);
    return true;
  });
  if (!s.Found) return false;
  std::sort(s.Runs.begin(), s.Runs.end(), [](const TRun& x, const TRun& y) { return x.VCN < y.VCN; });
  // Overlapping extents are damage: keep the first claim of every VCN.
  TRuns clean;
  int64_t next = 0;
  for (TRun r : s.Runs) {
    if (r.VCN + r.Length <= next) continue;
    if (r.VCN < next) {
      const int64_t cut = next - r.VCN;
      r.VCN += cut;
      r.Length -= cut;
      if (r.LCN >= 0) r.LCN += cut;
    }
    clean.push_back(r);
    next = r.VCN + r.Length;
  }
  s.Runs.swap(clean);
  return true;
}

bool TNTFS::TNotOwn::At(int64_t lcn) const {
  if (lcn < 0) return false;
  const auto byte = static_cast<uint64_t>(lcn) / 8;
  if (Bitmap && byte < Bitmap->size() && ((*Bitmap)[byte] >> (lcn % 8) & 1)) return true;
  auto it = std::upper_bound(Claimed.begin(), Claimed.end(), lcn,
                             [](int64_t k, const std::pair<int64_t, int64_t>& r) { return k < r.first; });
  return it != Claimed.begin() && std::prev(it)->second > lcn;
}

void TNTFS::ReadStream(PDriveInfo d, const TNTFSStream& s, int64_t start, int64_t size,
                       int32_t incSector, std::vector<uint8_t>& out, const TNotOwn* notOwn) {
  out.clear();
  if (start < 0 || size <= 0 || start >= s.DataSize) return;
  size = std::min(size, s.DataSize - start);
  if (s.Resident) {
    const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(s.ResidentData.size()) - start);
    if (n > 0) out.assign(s.ResidentData.begin() + start, s.ResidentData.begin() + start + n);
    // Bytes of the value that lay in a torn stride are another write's.
    for (const auto& [from, to] : s.ResidentLost) {
      const int64_t a = std::max(from, start), b = std::min(to, start + std::max<int64_t>(n, 0));
      if (b <= a) continue;
      std::fill(out.begin() + (a - start), out.begin() + (b - start), 0);
      General->LastUnreadBytes += b - a;
      LastReadIncomplete = true;
    }
    return;
  }
  const int64_t cb = int64_t{GetSectorsPerCluster(d)} * Bps(d);
  if (!SetByteArrayLength(out, size)) return;
  std::fill(out.begin(), out.end(), 0);
  if (!s.Compressed) {
    int64_t pos = start;
    const int64_t end = start + size;
    std::vector<uint8_t> piece;
    while (pos < end) {
      const int64_t vcn = pos / cb;
      const int64_t ri = FindRun(s.Runs, vcn);
      if (ri < 0) {
        LastReadIncomplete = true;
        // A run list that ends before the size ends the data there: a size
        // of a terabyte over a few clusters is not a terabyte of zeros.
        if (pos < s.InitializedSize && (s.Runs.empty() || vcn >= s.Runs.back().VCN + s.Runs.back().Length)) {
          out.resize(static_cast<size_t>(pos - start));
          ZeroPastInitialized(s, start, out);
          return;
        }
        // No extent maps this cluster (one lost with an unreadable record,
        // or cut off a run list): its bytes are lost, and counted so.
        const int64_t next = std::min(end, (vcn + 1) * cb);
        if (pos < s.InitializedSize) General->LastUnreadBytes += std::min(next, s.InitializedSize) - pos;
        pos = next;
        continue;
      }
      const TRun& r = s.Runs[static_cast<size_t>(ri)];
      const int64_t runEndByte = std::min(end, (r.VCN + r.Length) * cb);
      const int64_t pieceEnd = std::min(runEndByte, (pos / cb) * cb + READ_PIECE);
      if (r.LCN >= 0 && pos < s.InitializedSize) {
        const int64_t firstVcn = pos / cb;
        const int64_t clusters = (pieceEnd - firstVcn * cb + cb - 1) / cb;
        if (!SetByteArrayLength(piece, clusters * cb)) return;
        ReadClusters(d, r.LCN + (firstVcn - r.VCN), clusters, piece.data(), incSector);
        std::memcpy(out.data() + (pos - start), piece.data() + (pos - firstVcn * cb),
                    static_cast<size_t>(pieceEnd - pos));
        if (notOwn) {
          for (int64_t k = 0; k < clusters; ++k) {
            if (!notOwn->At(r.LCN + (firstVcn - r.VCN) + k)) continue;
            const int64_t from = std::max(pos, (firstVcn + k) * cb);
            const int64_t to = std::min({pieceEnd, (firstVcn + k + 1) * cb, s.InitializedSize});
            if (to <= from) continue;
            std::memset(out.data() + (from - start), 0, static_cast<size_t>(to - from));
            General->LastUnreadBytes += to - from;
            LastReadIncomplete = true;
          }
        }
      }
      pos = pieceEnd;
      ApplicationProcessMessages();
    }
    ZeroPastInitialized(s, start, out);
    return;
  }

  // Compressed: a unit of U clusters whose tail is sparse holds LZNT1 data
  // in its allocated head; a unit wholly allocated is stored as it is.
  const int64_t unitClusters = int64_t{1} << std::min(s.CompressionUnitShift, 16);
  const int64_t unitBytes = unitClusters * cb;
  if (unitBytes > MAX_UNIT_BYTES) return;
  TGetFileDataStructure& c = GetFileDataStructure;
  const int64_t runsEnd = s.Runs.empty() ? 0 : s.Runs.back().VCN + s.Runs.back().Length;
  for (int64_t u = start / unitBytes; u * unitBytes < start + size; ++u) {
    if (u * unitClusters >= runsEnd && std::max(start, u * unitBytes) < s.InitializedSize) {
      // The run list ends before the size: so does the data.
      LastReadIncomplete = true;
      out.resize(static_cast<size_t>(std::max(start, u * unitBytes) - start));
      break;
    }
    if (c.UnitIndex != u) {
      c.UnitIndex = -1;
      c.UnitFailed = false;
      if (!SetByteArrayLength(c.Unit, unitBytes)) return;
      std::fill(c.Unit.begin(), c.Unit.end(), 0);
      const int64_t v0 = u * unitClusters;
      int64_t allocated = 0;
      bool lastSparse = false;
      for (int64_t k = 0; k < unitClusters; ++k) {
        const int64_t l = LcnOf(s.Runs, v0 + k);
        if (l >= 0 && allocated == k) ++allocated;
        if (k == unitClusters - 1) lastSparse = l < 0;
      }
      if (allocated > 0 && allocated < unitClusters && lastSparse) {
        std::vector<uint8_t> packed;
        if (!SetByteArrayLength(packed, allocated * cb)) return;
        for (int64_t k = 0; k < allocated; ++k)
          ReadClusters(d, LcnOf(s.Runs, v0 + k), 1, packed.data() + k * cb, 0);
        std::vector<uint8_t> plain;
        if (TGeneral::DecompressLZNT1(packed.data(), packed.size(), static_cast<size_t>(unitBytes),
                                      plain)) {
          std::copy(plain.begin(), plain.end(), c.Unit.begin());
        } else {
          // The unit's bytes are lost; the units after it keep their places.
          c.UnitFailed = true;
        }
      } else {
        for (int64_t k = 0; k < unitClusters; ++k) {
          const int64_t l = LcnOf(s.Runs, v0 + k);
          if (l >= 0) ReadClusters(d, l, 1, c.Unit.data() + k * cb, 0);
        }
      }
      c.UnitIndex = u;
      ApplicationProcessMessages();
    }
    const int64_t from = std::max(start, u * unitBytes);
    const int64_t to = std::min(start + size, (u + 1) * unitBytes);
    if (c.UnitFailed) {
      LastReadIncomplete = true;
      General->LastUnreadBytes += to - from;
    }
    std::memcpy(out.data() + (from - start), c.Unit.data() + (from - u * unitBytes),
                static_cast<size_t>(to - from));
  }
  ZeroPastInitialized(s, start, out);
}

void TNTFS::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, const TFile& AFile,
                        int64_t AStart, int64_t ASize, int32_t ADSNumber, int32_t IncDataSector) {
  AResult.clear();
  LastReadIncomplete = false;
  if (!d || !General || AStart < 0 || ASize <= 0) return;
  try {
    if (ADSNumber < 0 && AStart >= AFile.FileInfo.aSize) return;
    // A deleted file's clusters that the volume has given to a file since
    // hold that file's bytes, not the deleted one's. The RAID layout check
    // (a shifted read) compares raw sectors and is left alone.
    const bool deleted = AFile.FileInfo.blnDeleted && IncDataSector == 0;
    TNotOwn notOwn;
    if (deleted) {
      notOwn.Bitmap = ClusterBitmap(d);
      GatherDeletedMaps(d);
    }
    int64_t sector = 0;
    int32_t offset = 0;
    if (!LocateFileRecord(d, AFile, sector, offset)) return;
    TGetFileDataStructure& c = GetFileDataStructure;
    if (c.LastDriveId != d->Id || c.LastSectorNumber != sector || c.LastOffset != offset ||
        c.LastADSNumber != ADSNumber || c.LastFirstCluster != AFile.FileInfo.FirstCluster ||
        d->Id == 0) {
      ClearMemory();
      // The sectors of the file's records are no bytes of its data: what of
      // a record could not be read tells in what it leaves out (a resident
      // value's torn part, clusters no run maps, no stream at all). Counted
      // here as well, a file whose record was torn outside its attributes
      // would read damaged or whole by whether its stream was still held.
      const int64_t failedBefore = General->FailedSectorTotal;
      const bool resolved = ResolveStream(d, AFile, ADSNumber, c.Stream);
      General->FailedSectorTotal = failedBefore;
      if (!resolved) return;
      c.LastDriveId = d->Id;
      c.LastSectorNumber = sector;
      c.LastOffset = offset;
      c.LastADSNumber = ADSNumber;
      c.LastFirstCluster = AFile.FileInfo.FirstCluster;
    }
    int64_t size = ASize;
    if (ADSNumber < 0) size = std::min(size, AFile.FileInfo.aSize - AStart);
    if (deleted) notOwn.Claimed = ClaimedClusters(d, AFile, c.Stream);
    ReadStream(d, c.Stream, AStart, size, IncDataSector, AResult, deleted ? &notOwn : nullptr);
  } catch (const std::exception&) {
    AResult.clear();
  }
}

void TNTFS::GetFileFragments(const TFile& AFile, TFileFragments& AResult, bool& AResident,
                             int32_t ADSNumber) {
  AResult.clear();
  AResident = true;
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d || !General) return;
  try {
    int64_t sector = 0;
    int32_t offset = 0;
    if (!LocateFileRecord(d, AFile, sector, offset)) return;
    TNTFSStream s;
    if (!ResolveStream(d, AFile, ADSNumber, s)) return;
    if (s.Resident) {
      AResult.push_back({sector, 0, 1});
      return;
    }
    AResident = false;
    const int64_t spc = GetSectorsPerCluster(d);
    const int64_t fileSize = ADSNumber < 0 ? AFile.FileInfo.aSize : s.DataSize;
    FillFileFragments(AResult, fileSize, Bps(d), [&](TFragmentList& l) {
      for (const TRun& r : s.Runs)
        if (!l.Add(r.LCN < 0 ? -1 : MulClamp(r.LCN, spc), MulClamp(r.Length, spc))) break;
    });
  } catch (const std::exception&) {
    AResult.clear();
  }
}

int64_t TNTFS::GetSizeOnDisk(const TFile& AFile) {
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d || Bps(d) <= 0) return AFile.FileInfo.aSize;
  try {
    const int64_t cb = int64_t{GetSectorsPerCluster(d)} * Bps(d);
    auto allocated = [&](int32_t ads) -> int64_t {
      TNTFSStream s;
      if (!ResolveStream(d, AFile, ads, s) || s.Resident) return 0;
      return RunsAllocatedClusters(s.Runs) * cb;
    };
    int64_t total = allocated(-1);
    TADSDynArray ads;
    FillADS(AFile, ads);
    for (size_t i = 0; i < ads.size(); ++i)
      if (!ads[i].IsSystem && ads[i].aType == AT_DATA) total += allocated(static_cast<int32_t>(i));
    return total;
  } catch (const std::exception&) {
    return AFile.FileInfo.aSize;
  }
}

const std::vector<uint8_t>* TNTFS::ClusterBitmap(PDriveInfo d) {
  TClusterBitmap& b = FClusterBitmap;
  // A drive record without an identity (a search's scratch record) is not
  // kept: its reads go on as they were.
  if (!d || d->Id == 0 || !General) return nullptr;
  if (b.DriveId == d->Id) return b.Usable ? &b.Bits : nullptr;
  b = TClusterBitmap{};
  b.DriveId = d->Id;
  const int64_t spc = d->NTFSInfo.SectorsPerCluster;
  if (d->SectorsCount <= 0 || spc <= 0) return nullptr;
  const int64_t bytes = (d->SectorsCount / spc + 7) / 8;
  // A bitmap past 256 MiB (a volume of more than 8 TiB of 4 KiB clusters)
  // is not held.
  if (bytes <= 0 || bytes > (int64_t{256} << 20)) return nullptr;
  // Reading $Bitmap goes through the one stream cache and the counts of
  // bytes and sectors left unread: the file being read keeps its own.
  const int64_t unreadBefore = General->LastUnreadBytes;
  const int64_t failedBefore = General->FailedSectorTotal;
  TFile bitmap;
  TFiles::ClearInfo(bitmap.FileInfo, -1);
  bitmap.FileInfo.FirstCluster = 6;
  bitmap.FileInfo.aSize = bytes;
  const int64_t piece = 128 * int64_t{Bps(d)};
  std::vector<uint8_t> data;
  bool whole = true;
  for (int64_t pos = 0; pos < bytes && whole; pos += piece) {
    GetFileData(d, data, bitmap, pos, piece, -1, 0);
    whole = !data.empty() && !LastReadIncomplete && General->LastUnreadBytes == unreadBefore &&
            General->FailedSectorTotal == failedBefore;
    b.Bits.insert(b.Bits.end(), data.begin(), data.end());
    if (static_cast<int64_t>(data.size()) < piece) break;
  }
  ClearMemory();
  LastReadIncomplete = false;
  General->LastUnreadBytes = unreadBefore;
  General->FailedSectorTotal = failedBefore;
  // Only a bitmap read whole is believed: a gap would free every cluster
  // it covers, or a bad read take them all.
  b.Usable = whole && static_cast<int64_t>(b.Bits.size()) >= d->SectorsCount / spc / 8;
  if (!b.Usable) b.Bits.clear();
  return b.Usable ? &b.Bits : nullptr;
}

namespace {
// When a deleted file's data was last written: modified, else created. A
// file that took another's clusters wrote them after the other's last
// write, which came before its deletion.
TDateTime LastWritten(const TFileInfo& f) {
  return f.TimeStamp.dtModified > 0 ? f.TimeStamp.dtModified : f.TimeStamp.dtCreated;
}
// The runs kept of every deleted record of a drive: past this many the
// rest is not gathered.
constexpr size_t kMaxDeletedRuns = size_t{1} << 22;
}  // namespace

void TNTFS::GatherDeletedMaps(PDriveInfo d) {
  TDeletedMaps& m = FDeletedMaps;
  if (!d || !Files || !Drives || !General) return;
  if (m.Built && m.DriveId == d->Id && m.FileCount == Files->List.size()) return;
  m = TDeletedMaps{};
  m.Built = true;
  m.DriveId = d->Id;
  m.FileCount = Files->List.size();
  // A search's scratch record without an identity keeps no map.
  if (d->Id == 0) return;
  const int32_t n = Drives->IndexOf(d);
  const int64_t volClusters = VolumeClusters(d);
  // The records are read for the deleted files' sake: what of them cannot
  // be read is no loss of the file being read.
  const int64_t unreadBefore = General->LastUnreadBytes;
  const int64_t failedBefore = General->FailedSectorTotal;
  const bool incompleteBefore = LastReadIncomplete;
  // Without the volume's bitmap nothing else tells which clusters the live
  // files hold.
  const bool liveToo = ClusterBitmap(d) == nullptr;
  TNTFSStream s;
  for (const TFile& f : Files->List) {
    const TFileInfo& x = f.FileInfo;
    if (x.aDriveNumber != n || x.blnFolder || x.aDeepAnalyse || x.aSize <= 0) continue;
    if (!x.blnDeleted && !liveToo) continue;
    if (!ResolveStream(d, f, -1, s) || s.Resident) continue;
    for (const TRun& r : s.Runs) {
      if (r.LCN < 0 || r.Length <= 0) continue;
      const int64_t end = volClusters > 0 ? std::min(r.LCN + r.Length, volClusters) : r.LCN + r.Length;
      if (end > r.LCN && m.Runs.size() < kMaxDeletedRuns)
        m.Runs.push_back(
            TMapped{r.LCN, end, x.FirstCluster, x.FirstSector, x.OffsetInSector, LastWritten(x), !x.blnDeleted});
    }
    ApplicationProcessMessages(false);
  }
  General->LastUnreadBytes = unreadBefore;
  General->FailedSectorTotal = failedBefore;
  LastReadIncomplete = incompleteBefore;
  std::sort(m.Runs.begin(), m.Runs.end(), [](const TMapped& a, const TMapped& b) { return a.Begin < b.Begin; });
  m.Reach.reserve(m.Runs.size());
  int64_t reach = 0;
  for (const TMapped& r : m.Runs) m.Reach.push_back(reach = std::max(reach, r.End));
}

std::vector<std::pair<int64_t, int64_t>> TNTFS::ClaimedClusters(PDriveInfo d, const TFile& f, const TNTFSStream& s) {
  std::vector<std::pair<int64_t, int64_t>> out;
  const TDeletedMaps& m = FDeletedMaps;
  if (!d || !m.Built || m.DriveId != d->Id || s.Resident) return out;
  const TDateTime mine = LastWritten(f.FileInfo);
  for (const TRun& r : s.Runs) {
    if (r.LCN < 0 || r.Length <= 0) continue;
    const int64_t a = r.LCN, b = r.LCN + r.Length;
    // The runs that begin before b, back to where none reaches a.
    size_t i = static_cast<size_t>(
        std::lower_bound(m.Runs.begin(), m.Runs.end(), b, [](const TMapped& x, int64_t k) { return x.Begin < k; }) -
        m.Runs.begin());
    while (i > 0 && m.Reach[i - 1] > a) {
      --i;
      const TMapped& x = m.Runs[i];
      // The same record (a hard link, a copy of its record found twice or
      // in the log) is the file itself; a record last written before this
      // file's last write was freed before it, and this file took its
      // clusters. Records whose numbers were lost all share one marker:
      // their place tells them apart, and a copy found elsewhere is the
      // file's own when it was last written at the same moment.
      if (x.End <= a) continue;
      if (x.Record == f.FileInfo.FirstCluster &&
          (x.Record >= 0 || (x.RecordSector == f.FileInfo.FirstSector && x.RecordOffset == f.FileInfo.OffsetInSector) ||
           (x.Written > 0 && x.Written == mine)))
        continue;
      if (!x.Live && x.Written > 0 && mine > 0 && x.Written < mine) continue;
      out.emplace_back(std::max(a, x.Begin), std::min(b, x.End));
    }
  }
  std::sort(out.begin(), out.end());
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& r : out) {
    if (!merged.empty() && r.first <= merged.back().second) merged.back().second = std::max(merged.back().second, r.second);
    else merged.push_back(r);
  }
  return merged;
}

int64_t TNTFS::GetFreeSize(PDriveInfo d) {
  if (!d) return -1;
  const int64_t spc = d->NTFSInfo.SectorsPerCluster;
  if (d->SectorsCount <= 0 || spc <= 0) return -1;
  try {
    TFile bitmap;
    TFiles::ClearInfo(bitmap.FileInfo, -1);
    bitmap.FileInfo.FirstCluster = 6;
    bitmap.FileInfo.aSize = d->SectorsCount / spc / 8;
    const int64_t piece = 128 * int64_t{Bps(d)};
    int64_t zeros = 0, bits = 0;
    std::vector<uint8_t> data;
    for (int64_t pos = 0; pos < bitmap.FileInfo.aSize; pos += piece) {
      GetFileData(d, data, bitmap, pos, piece, -1, 0);
      if (data.empty()) break;
      for (uint8_t b : data) zeros += 8 - __builtin_popcount(b);
      bits += 8 * static_cast<int64_t>(data.size());
    }
    ClearMemory();
    if (bits == 0) return -1;
    return static_cast<int64_t>(static_cast<__int128>(d->SectorsCount) * zeros / bits) * Bps(d);
  } catch (const std::exception&) {
    return -1;
  }
}
