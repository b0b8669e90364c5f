// The $LogFile pass: after the MFT pass, files that only the transaction log
// still describes are added as deleted entries.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"

using namespace ntfs;

namespace {
// Record images kept per drive for reading files back; past this many bytes
// of images no more files are taken from the log.
constexpr int64_t MAX_LOG_IMAGE_BYTES = 256 * 1024 * 1024;
constexpr int64_t LOG_FILE_RECORD = 2;
// The restart area has a second copy in the page after the first.
constexpr int64_t SECOND_RESTART_PAGE = 4096;
}  // namespace

void TNTFS::ReadLogPages(PDriveInfo d, int64_t F, int64_t K, bool& AtEnd,
                         std::vector<uint8_t>& ABytes) {
  ABytes.clear();
  AtEnd = true;
  const TNTFSLogInfo& info = d->NTFSInfo.LogInfo;
  if (F < 0 || K <= 0 || info.PageSize <= 0) return;
  TFile log;
  TFiles::ClearInfo(log.FileInfo, -1);
  log.FileInfo.FirstCluster = LOG_FILE_RECORD;
  log.FileInfo.aSize = info.FileSize;
  // The log lies inside the volume, whatever its restart area says.
  if (d->SectorsCount > 0)
    log.FileInfo.aSize = std::min(log.FileInfo.aSize, d->SectorsCount * int64_t{Bps(d)});
  const int64_t want = K * info.PageSize;
  GetFileData(d, ABytes, log, F * info.PageSize, want, -1, 0);
  AtEnd = static_cast<int64_t>(ABytes.size()) < want;
  const int64_t pages = static_cast<int64_t>(ABytes.size()) / info.PageSize;
  for (int64_t i = 0; i < pages; ++i) ApplyLogPageFixups(ABytes.data() + i * info.PageSize, info.PageSize);
}

bool TNTFS::ReadLogRestart(PDriveInfo d) {
  d->NTFSInfo.LogInfo = TNTFSLogInfo{};
  std::vector<uint8_t> bytes;
  bool atEnd = false;
  ReadLogPages(d, 0, 2, atEnd, bytes);
  return ReadRestartArea(bytes, 0, d->NTFSInfo.LogInfo) ||
         ReadRestartArea(bytes, SECOND_RESTART_PAGE, d->NTFSInfo.LogInfo);
}

void TNTFS::ReadLogRecords(PDriveInfo d, TLogRecords& ARecords, TLogFiles& AImages) {
  ARecords.clear();
  AImages.clear();
  const TNTFSLogInfo info = d->NTFSInfo.LogInfo;
  const int64_t recSize = d->NTFSInfo.MFTRecordSize;
  int64_t P = 0;
  int64_t A = 2;  // pages 0 and 1 are the restart pages
  std::vector<uint8_t> bytes;
  for (int reads = 1;; ++reads) {
    bool atEnd = false;
    ReadLogPages(d, A, LOG_PAGES_PER_READ, atEnd, bytes);
    ReadLogBuffer(bytes, A, P, info, recSize, ARecords, AImages);
    // The next read starts at the page where the search stopped, so a
    // record cut by the buffer's end is read whole next time.
    const int64_t C = P / info.PageSize;
    if (C == 0) break;
    P = P % info.PageSize - P % 8;
    ApplicationProcessMessages();
    if (!AnalyseRunning) return;
    if (reads >= LOG_MAX_READS || atEnd) break;
    A += C;
  }
  LinkLogFiles(AImages);
}

bool TNTFS::IsLogFileAdded(PDriveInfo d, const TFile& f) {
  const int64_t cb = int64_t{GetSectorsPerCluster(d)} * Bps(d);
  for (int64_t k : TDrives::GetParentClusters(d, f.ParentCluster)) {
    const TFile* c = Files->Get(k);
    if (!c || c->FileInfo.blnFolder != f.FileInfo.blnFolder || c->FileInfo.strName != f.FileInfo.strName)
      continue;
    const int64_t diff = f.FileInfo.aSize - c->FileInfo.aSize;
    if (f.FileInfo.aSize == 0 || (diff > -cb && diff < cb)) return true;
  }
  return false;
}

void TNTFS::AddLogFile(int32_t ADriveNumber, const TLogFile& AImage) {
  PDriveInfo d = Drives->Get(ADriveNumber);
  if (!d) return;
  const int64_t recSize = d->NTFSInfo.MFTRecordSize;
  std::vector<uint8_t> image = AImage.LogRecord.RedoBuf;
  // The log holds a record as it was in memory; sealed, it reads as on disk.
  if (!SealLogImage(image, recSize)) return;
  TFileArray entries;
  bool haveMain = false;
  std::string volumeName;
  AnalyseMFTRecord(d, image, 0, true, entries, haveMain, volumeName, -1, -1, 0, false);
  if (haveMain || entries.empty()) return;
  TFile f = entries.front();
  f.FileInfo.aDriveNumber = ADriveNumber;
  f.FileInfo.blnDeleted = true;
  SetRootParent(f);
  if (IsLogFileAdded(d, f)) return;
  auto& images = d->NTFSInfo.LogMFTs;
  if (static_cast<int64_t>(images.size() + 1) * recSize > MAX_LOG_IMAGE_BYTES) return;
  // Only images that give a listed file are kept: the file reads its data
  // through the image.
  images.push_back(std::move(image));
  f.FileInfo.JournalPosition = static_cast<int64_t>(images.size());
  Files->Add(f.FileInfo, f.ParentCluster, true);
}

void TNTFS::AddLogFiles(int32_t ADriveNumber, const TLogFiles& AImages) {
  for (const TLogFile& img : AImages) {
    AddLogFile(ADriveNumber, img);
    ApplicationProcessMessages();
    if (!AnalyseRunning) return;
  }
}

bool TNTFS::UpdateLoggedSize(PDriveInfo d, const TFile& ANew, TFile& AListed) {
  TFileInfo& e = AListed.FileInfo;
  if (!e.blnDeleted || ANew.FileInfo.aSize <= 0) return false;
  if (e.aSize > 0) {
    // Only a size taken from a log image is replaced, and only when it is
    // the index entry's exact size rounded up to whole clusters.
    const int64_t cb = int64_t{GetSectorsPerCluster(d)} * Bps(d);
    const int64_t diff = e.aSize - ANew.FileInfo.aSize;
    if (e.JournalPosition <= 0 || cb <= 0 || e.aSize % cb != 0 || diff < 0 || diff >= cb)
      return false;
  }
  e.aSize = ANew.FileInfo.aSize;
  return true;
}

bool TNTFS::IsLogRecordAdded(PDriveInfo d, const TFile& f) {
  bool listed = false;
  for (int64_t k : TDrives::GetParentClusters(d, f.ParentCluster)) {
    PFile c = Files->Get(k);
    if (!c || c->FileInfo.blnFolder != f.FileInfo.blnFolder || c->FileInfo.strName != f.FileInfo.strName)
      continue;
    listed = true;
    if (UpdateLoggedSize(d, f, *c)) break;
  }
  return listed;
}

bool TNTFS::RecordNamesFile(PDriveInfo d, int64_t number, int64_t parent, const std::string& name) {
  std::vector<uint8_t> buf;
  int32_t offset = 0;
  bool fixupsOk = false;
  if (!ReadRecordByNumber(d, number, buf, offset, fixupsOk) || !fixupsOk || !IsMFT(buf, offset))
    return false;
  bool names = false;
  ForEachAttribute(buf, offset, d->NTFSInfo.MFTRecordSize, [&](const TAttr& a) {
    if (a.Type != AT_FILE_NAME) return true;
    const TBytesView v = a.Value();
    const int64_t len = v.U8(64);
    if (static_cast<int64_t>(BytesToInt(v, boLittleEndian, 0, 6)) == parent && v.Contains(66, 2 * len) &&
        Utf16LEBytesToUtf8(v.Sub(66, 2 * len)) == name)
      names = true;
    return !names;
  });
  return names;
}

void TNTFS::AddLogRecord(int32_t ADriveNumber, const TLogRecord& ARecord) {
  const TLogFileInfo& li = ARecord.FileInfo;
  PDriveInfo d = Drives->Get(ADriveNumber);
  if (!d || li.Name.empty()) return;
  TFile f;
  TFileInfo& fi = f.FileInfo;
  TFiles::ClearInfo(fi, -1);
  fi.blnDeleted = true;
  fi.aDriveNumber = ADriveNumber;
  f.ParentCluster = li.ParentCluster;
  fi.blnFolder = li.blnFolder;
  fi.FirstCluster = li.FirstCluster;
  fi.aSize = fi.DefaultSize = li.Size;
  fi.strName = li.Name;
  fi.Atributes = li.Atributes;
  fi.TimeStamp = li.TimeStamp;
  SetRootParent(f);
  if (IsLogRecordAdded(d, f)) return;
  // The entry's data is read through the record now at its number. When
  // that record no longer names this file it belongs to another file (or
  // to none), and its data would be someone else's: the entry is listed
  // without a record to read from.
  if (!fi.blnFolder && !RecordNamesFile(d, li.FirstCluster, li.ParentCluster, li.Name))
    fi.FirstCluster = FC_NTFS_NO_NUMBER;
  Files->Add(fi, f.ParentCluster, true);
}

void TNTFS::AddLogRecords(int32_t ADriveNumber, const TLogRecords& ARecords) {
  for (const TLogRecord& r : ARecords) {
    AddLogRecord(ADriveNumber, r);
    ApplicationProcessMessages();
    if (!AnalyseRunning) return;
  }
}

void TNTFS::AnalyseLogFile(int32_t ADriveNumber) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d || !General || !Files) return;
  try {
    if (!ReadLogRestart(d)) return;
    TLogRecords records;
    TLogFiles images;
    if (AnalyseRunning) ReadLogRecords(d, records, images);
    const int64_t cb = int64_t{GetSectorsPerCluster(d)} * Bps(d);
    if (AnalyseRunning)
      ReplayLog(records, images, cb, d->NTFSInfo.MFTRecordSize, [] {
        ApplicationProcessMessages();
        return AnalyseRunning;
      });
    if (AnalyseRunning) AddLogFiles(ADriveNumber, images);
    if (AnalyseRunning) AddLogRecords(ADriveNumber, records);
  } catch (const std::exception&) {
    // The stream cache holds the log's data; it goes either way, and the
    // analysis that called says why it stopped.
    ClearMemory();
    throw;
  }
  ClearMemory();
}
