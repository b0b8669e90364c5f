// MFT record analysis: one record (with its extension records) becomes one
// found entry per parent folder of its names.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"

using namespace ntfs;

namespace {

// $STANDARD_INFORMATION value.
constexpr int64_t SI_CREATED = 0;
constexpr int64_t SI_MODIFIED = 8;
constexpr int64_t SI_ACCESSED = 24;
constexpr int64_t SI_ATTRIBUTES = 32;
// $FILE_NAME value.
constexpr int64_t FN_PARENT = 0;
constexpr int64_t FN_ALLOCATED = 40;
constexpr int64_t FN_DATA_SIZE = 48;
constexpr int64_t FN_NAME_LENGTH = 64;
constexpr int64_t FN_NAMESPACE = 65;
constexpr int64_t FN_NAME = 66;
// $INDEX_ROOT value.
constexpr int64_t IR_TYPE = 0;
constexpr int64_t IR_RECORD_BYTES = 8;
constexpr int64_t IR_NODE = 16;

struct TName {
  int64_t ParentCluster = 0;
  uint8_t Priority = 0;
  std::string Name;
};

uint8_t NamespacePriority(TBytesView v) {
  if (!v.Contains(FN_NAMESPACE, 1)) return 0;
  switch (v.U8(FN_NAMESPACE)) {
    case 1: return 4;  // Win32
    case 3: return 3;  // Win32 and DOS
    case 0: return 2;  // POSIX
    case 2: return 1;  // DOS
    default: return 0;
  }
}

TDateTime FileTime(TBytesView v, int64_t off) {
  return UTCToLocal(FileTimeToDateTime(v.LE64(off)));
}

}  // namespace

void TNTFS::NoteTornRecord(PDriveInfo d, int64_t number, const TTornStrides& torn) {
  // Only a numbered record of the volume's MFT is told: a loose record the
  // search meets may be any old copy.
  if (!d || number < 0 || torn.none()) return;
  TNTFSInfo& n = d->NTFSInfo;
  if (std::find(n.TornRecords.begin(), n.TornRecords.end(), number) != n.TornRecords.end()) return;
  ++n.TornRecordCount;
  if (n.TornRecords.size() < kShownTornRecords) n.TornRecords.push_back(number);
}

bool TNTFS::GetFolderNumberFromIndexRoot(PDriveInfo d, TBytesView buf, int64_t& MFTNumber,
                                         int64_t BytesPerIndexRecord, int64_t N) {
  if (!d || N < 0 || !buf.Contains(N, 12)) return false;
  int64_t e = N + buf.LE32(N);
  const int64_t nodeEnd = N + buf.LE32(N + 8);
  if (static_cast<int64_t>(buf.Size) < e) return false;
  if (buf.LE32(e + 12) > 3) return false;
  const int64_t bps = Drives ? Drives->GetBytesPerSector(d) : 512;
  const int64_t recSize = d->NTFSInfo.MFTRecordSize > 0 ? d->NTFSInfo.MFTRecordSize : 1024;
  const int64_t maxRecords = d->SectorsCount * bps / recSize;
  for (int n = 0; n < MAX_LIST_ENTRIES; ++n) {
    const int64_t len = buf.U8(e + 80);
    if (len > 0 && buf.U8(e + 81) != 2) {
      for (int64_t i = 0; i < len; ++i)
        if (buf.LE16(e + 82 + 2 * i) == 0) return false;
    }
    if (MFTNumber < 0 && buf.LE16(e + 10) > 0) {
      const int64_t p = static_cast<int64_t>(BytesToInt(buf, boLittleEndian, e + 16, 6));
      if (p > 0 && p < maxRecords) {
        MFTNumber = p;
        return true;
      }
    }
    const int64_t entryLen = buf.LE16(e + 8);
    if (entryLen == 0) return false;
    e += entryLen;
    if (e >= nodeEnd || e > N + BytesPerIndexRecord) return false;
  }
  return false;
}

void TNTFS::AnalyseMFTRecord(PDriveInfo d, TBytesView buf, int64_t iStart,
                             bool CanCheckForAnalysing, TFileArray& AFiles, bool& HaveMainRecord,
                             std::string& sVolumeName, int64_t MFTNumber, int64_t SectorNumber,
                             int32_t OffsetInSector, bool RootDirFastScan) {
  HaveMainRecord = false;
  sVolumeName.clear();
  if (!d || !IsMFT(buf, iStart)) return;
  const int64_t bps = Bps(d);
  const int64_t recSize = d->NTFSInfo.MFTRecordSize;
  if (recSize <= 0) return;
  const int64_t avail = static_cast<int64_t>(buf.Size) - iStart;
  const int64_t want = std::min((recSize + bps - 1) / bps * bps, avail);
  std::vector<uint8_t> work(buf.Data + iStart, buf.Data + iStart + want);
  // A stride that does not carry the sequence number holds another write's
  // bytes (a write cut short) or damage: the record is read from the
  // strides that hold its own, and what lay in the others is lost. Without
  // its first stride nothing of it is its own.
  TTornStrides torn;
  if (!ApplyFixups(work, 0, recSize, &torn)) NoteTornRecord(d, MFTNumber, torn);
  if (torn.test(0)) return;
  TBytesView w(work);

  TFile tmpl;
  TFiles::ClearInfo(tmpl.FileInfo, -1);
  const uint16_t flags = w.LE16(REC_FLAGS);
  TFileInfo& fi = tmpl.FileInfo;
  fi.blnFolder = flags & REC_FLAG_DIRECTORY;
  fi.blnDeleted = !(flags & REC_FLAG_IN_USE);
  fi.FirstCluster = MFTNumber;
  if (MFTNumber < 0) {
    fi.FirstSector = SectorNumber;
    fi.OffsetInSector = OffsetInSector;
  }
  HaveMainRecord = w.LE64(REC_BASE_REF) != 0;
  // An extension record is read as part of its base record's walk; on its
  // own it gives no entries.
  if (HaveMainRecord) return;

  std::vector<TName> names;
  int64_t indexRecordBytes = 0;
  bool dataInfoTaken = false;
  bool abandon = false;
  TRecordWalk walk;

  auto visit = [&](TBytesView rec, const TAttr& a) -> bool {
    switch (a.Type) {
      case AT_STANDARD_INFORMATION: {
        if (RootDirFastScan) break;
        const TBytesView v = a.Value();
        fi.TimeStamp.dtCreated = FileTime(v, SI_CREATED);
        fi.TimeStamp.dtModified = FileTime(v, SI_MODIFIED);
        fi.TimeStamp.dtAccessed = FileTime(v, SI_ACCESSED);
        fi.Atributes = AtributesFromFlags(v.LE32(SI_ATTRIBUTES));
        break;
      }
      case AT_ATTRIBUTE_LIST:
        if (!RootDirFastScan) AnalyseAttributeList(d, a, walk);
        break;
      case AT_FILE_NAME: {
        const TBytesView v = a.Value();
        const int64_t parent = static_cast<int64_t>(BytesToInt(v, boLittleEndian, FN_PARENT, 6));
        if (RootDirFastScan && parent != 5) {
          abandon = true;
          return false;
        }
        if (fi.aSize == 0) {
          fi.aSize = static_cast<int64_t>(v.LE64(FN_DATA_SIZE));
          if (fi.aSize == 0) fi.aSize = static_cast<int64_t>(v.LE64(FN_ALLOCATED));
          if (fi.aSize < 0) fi.aSize = 0;
        }
        fi.DefaultSize = fi.aSize;
        const int64_t len = v.U8(FN_NAME_LENGTH);
        const std::string name = v.Contains(FN_NAME, 2 * len)
                                     ? Utf16LEBytesToUtf8(v.Sub(FN_NAME, 2 * len))
                                     : std::string();
        if (name.empty()) break;
        const uint8_t prio = NamespacePriority(v);
        if (names.empty() || names.back().ParentCluster != parent) {
          names.push_back({parent, prio, name});
        } else if (names.back().Priority == prio) {
          names.push_back({parent, prio, name});
        } else if (names.back().Priority < prio) {
          names.back().Priority = prio;
          names.back().Name = name;
        }
        break;
      }
      case AT_VOLUME_NAME: {
        if (!IsFullAnalyse()) break;
        const TBytesView v = a.Value();
        if (v.Size < 1) break;
        // An odd length still names its last character; its high byte is
        // the attribute's padding, read only when the attribute holds it.
        const int64_t start = a.View.LE16(ATTR_VALUE_OFFSET);
        const int64_t chars = (static_cast<int64_t>(v.Size) + 1) / 2;
        TBytesView all = a.View.Sub(start, 2 * chars);
        if (all.Size == 0) all = v.Sub(0, v.Size / 2 * 2);
        sVolumeName = Utf16LEBytesToUtf8(all);
        break;
      }
      case AT_DATA: {
        if (!a.IsMainData() || !a.StartsStream() || dataInfoTaken) break;
        // The first extent carries the stream's sizes; later ones only map more clusters.
        dataInfoTaken = true;
        fi.Atributes.blnCompressed = a.Flags & ATTR_FLAG_COMPRESSED;
        fi.Atributes.blnEncrypted = a.Flags & ATTR_FLAG_ENCRYPTED;
        if (!a.NonResident) {
          fi.aSize = a.View.LE32(ATTR_VALUE_LENGTH);
          fi.DefaultSize = fi.aSize;
          break;
        }
        fi.aSize = a.DataSize();
        if (fi.aSize == 0) fi.aSize = a.AllocatedSize();
        if (fi.aSize < 0) fi.aSize = 0;
        fi.DefaultSize = fi.aSize;
        if (!fi.blnFolder && fi.aSize > 0 && (MFTNumber < 0 || fi.blnDeleted)) {
          TRuns runs;
          DecodeRunList(a.View, VolumeClusters(d), runs);
          for (const TRun& r : runs)
            if (r.LCN >= 0) {
              fi.DataStartingSector = r.LCN * GetSectorsPerCluster(d);
              break;
            }
        }
        break;
      }
      case AT_INDEX_ROOT: {
        if (!fi.blnFolder) break;
        const TBytesView v = a.Value();
        if (v.LE32(IR_TYPE) != AT_FILE_NAME) break;
        indexRecordBytes = v.LE32(IR_RECORD_BYTES);
        if (fi.FirstCluster < 0) {
          const int64_t valueStart = a.Offset + a.View.LE16(ATTR_VALUE_OFFSET);
          GetFolderNumberFromIndexRoot(d, rec, fi.FirstCluster, indexRecordBytes,
                                       valueStart + IR_NODE);
        }
        break;
      }
      case AT_INDEX_ALLOCATION: {
        if (!fi.blnFolder || indexRecordBytes <= 0 || !a.NonResident) break;
        if (d->NTFSInfo.SectorsPerCluster > 0) break;  // the cluster size is known
        TRuns runs;
        DecodeRunList(a.View, 0, runs);
        for (const TRun& r : runs)
          if (r.LCN >= 0) {
            GetSectorsPerClusterByIndex(d, d->NTFSInfo.SectorsPerCluster, r.LCN);
            break;
          }
        break;
      }
      default:
        break;
    }
    if (CanCheckForAnalysing && !AnalyseRunning) {
      abandon = true;
      return false;
    }
    return true;
  };
  // The walk itself: the first pass uses the work copy, later passes read
  // the extension records named by the attribute list.
  walk.Start(MFTNumber);
  std::vector<uint8_t> ext;
  bool extensionTorn = false;
  for (int pass = 0; pass < MAX_RECORD_PASSES && !walk.ToAnalyse.empty(); ++pass) {
    if (pass == 0) {
      ForEachAttribute(w, 0, recSize, [&](const TAttr& a) { return visit(w, a); }, &torn);
    } else {
      int32_t off = 0;
      bool fixupsOk = false;
      TTornStrides extTorn;
      if (!ReadRecordByNumber(d, walk.ToAnalyse.front(), ext, off, fixupsOk, &extTorn)) return;
      TBytesView ev(ext);
      const bool ours = !extTorn.test(0) &&
                        (MFTNumber <= 0 ||
                         RefNumber(BytesToInt(ev, boLittleEndian, off + REC_BASE_REF, 6)) == MFTNumber);
      if (IsMFT(ev, off) && ours) {
        // The extension record is told torn where the listing meets it itself.
        extensionTorn = extensionTorn || !fixupsOk;
        ForEachAttribute(ev, off, recSize, [&](const TAttr& a) { return visit(ev, a); }, &extTorn);
      }
    }
    if (abandon) return;
    walk.Next();
  }
  ApplicationProcessMessages();
  // A file whose data stream lay in a torn stride has no data of its own to
  // read: its size from the name is no proof of empty or zero bytes.
  if (!fi.blnFolder && !dataInfoTaken && (torn.any() || extensionTorn)) fi.DataGone = dgRecordUnreadable;
  for (const TName& n : names) {
    TFile f = tmpl;
    f.ParentCluster = n.ParentCluster;
    f.FileInfo.strName = n.Name;
    AFiles.push_back(std::move(f));
  }
}
