#include "filesystems/windows/ntfs/log_file.h"

#include <algorithm>
#include <cstring>

#include "filesystems/windows/ntfs/mft_record.h"

namespace ntfs {

namespace {

bool PageMagic(const uint8_t* p, bool restartOnly) {
  if (std::memcmp(p, "RSTR", 4) == 0 || std::memcmp(p, "CHKD", 4) == 0) return true;
  return !restartOnly && std::memcmp(p, "RCRD", 4) == 0;
}

// The (redo, undo) pairs a record may carry, as the log writes them.
bool AllowedOperations(uint16_t redo, uint16_t undo) {
  static const uint16_t pairs[][2] = {{2, 0},   {5, 6},   {7, 7},   {9, 9},  {11, 11},
                                      {12, 13}, {13, 12}, {14, 15}, {15, 14}};
  for (const auto& p : pairs)
    if (p[0] == redo && p[1] == undo) return true;
  return false;
}

// Index-entry operations: only their redo data is a folder-index entry.
bool IsIndexEntryOperation(uint16_t redo) {
  return redo >= LOP_ADD_INDEX_ENTRY_ROOT && redo <= LOP_DELETE_INDEX_ENTRY_ALLOCATION;
}

// Copies count bytes from P and drops the next page's header, which begins
// cut bytes into the copy.
bool CopyAcrossPage(TBytesView bytes, int64_t P, int64_t count, int64_t cut, int64_t header,
                    std::vector<uint8_t>& out) {
  if (!bytes.Contains(P, count) || cut < 0 || cut + header > count) return false;
  out.assign(bytes.Data + P, bytes.Data + P + count);
  out.erase(out.begin() + cut, out.begin() + cut + header);
  return true;
}

TDateTime LogTime(TBytesView v, int64_t off) { return UTCToLocal(FileTimeToDateTime(v.LE64(off))); }

void FillIndexEntry(TBytesView r, int64_t recordLength, TLogFileInfo& fi) {
  if (recordLength <= IE_NAME) return;
  const int64_t len = r.U8(IE_NAME_LENGTH);
  // DOS names are the short twins of a long name listed beside them.
  if (len <= 0 || r.U8(IE_NAMESPACE) == 2 || 2 * len + IE_NAME > recordLength) return;
  if (!r.Contains(IE_NAME, 2 * len)) return;
  fi.FirstCluster = static_cast<int64_t>(BytesToInt(r, boLittleEndian, IE_FILE_REF, 6));
  fi.ParentCluster = static_cast<int64_t>(BytesToInt(r, boLittleEndian, IE_PARENT_REF, 6));
  fi.blnFolder = r.U8(IE_FOLDER_BYTE) & 0x10;
  fi.Size = static_cast<int64_t>(r.LE64(IE_DATA_SIZE));
  if (fi.Size == 0) fi.Size = static_cast<int64_t>(r.LE64(IE_ALLOCATED));
  if (fi.Size < 0) fi.Size = 0;
  fi.Atributes = AtributesFromFlags(r.LE32(IE_ATTRIBUTES));
  fi.TimeStamp.dtCreated = LogTime(r, IE_CREATED);
  fi.TimeStamp.dtModified = LogTime(r, IE_MODIFIED);
  fi.TimeStamp.dtAccessed = LogTime(r, IE_ACCESSED);
  std::string name = Utf16LEBytesToUtf8(r.Sub(IE_NAME, 2 * len));
  const size_t zero = name.find('\0');
  if (zero != std::string::npos) name.resize(zero);
  fi.Name = TrimBlanks(name);
}

}  // namespace

void ApplyLogPageFixups(uint8_t* page, int64_t pageSize) {
  if (!page || pageSize < 512 || !PageMagic(page, false)) return;
  const TBytesView v(page, static_cast<size_t>(pageSize));
  const int64_t U = v.LE16(LOG_USA_OFFSET);
  const int64_t N = v.LE16(LOG_USA_COUNT);
  if (U <= 0 || N < 2 || U + 2 * N >= pageSize) return;
  const uint16_t seq = v.LE16(U);
  if (seq == 0) return;
  for (int64_t i = 1; i < N; ++i) {
    const int64_t end = i * FIXUP_STRIDE;
    if (end > pageSize) break;
    if (v.LE16(end - 2) != seq) continue;
    page[end - 2] = page[U + 2 * i];
    page[end - 1] = page[U + 2 * i + 1];
  }
}

bool ReadRestartArea(TBytesView bytes, int64_t A, TLogInfo& info) {
  if (!bytes.Contains(A, LOG_RESTART_AREA_OFFSET + 2) || !PageMagic(bytes.Data + A, true))
    return false;
  const int64_t R = A + bytes.LE16(A + LOG_RESTART_AREA_OFFSET);
  if (!bytes.Contains(R, RA_MIN_LENGTH)) return false;
  const int64_t fileSize = static_cast<int64_t>(bytes.LE64(R + RA_FILE_SIZE));
  if (fileSize > 0) info.FileSize = fileSize;
  const int64_t pageSize = bytes.LE32(A + LOG_RESTART_PAGE_SIZE);
  if (pageSize != 0 && pageSize % 512 == 0 && pageSize <= LOG_MAX_PAGE_SIZE)
    info.PageSize = pageSize;
  const int64_t dataOffset = bytes.LE16(R + RA_PAGE_DATA_OFFSET);
  if (dataOffset != 0 && dataOffset < info.PageSize && dataOffset % 8 == 0)
    info.LogPageDataOffset = dataOffset;
  return true;
}

TLogRead ReadLogRecord(TBytesView bytes, int64_t P, int64_t X, const TLogInfo& info,
                       int64_t mftRecordSize, TLogRecord& out, int64_t& consumed) {
  consumed = 0;
  const int64_t page = info.PageSize;
  const int64_t header = info.LogPageDataOffset;
  if (page <= 0 || header < 0 || header >= page || X < 0) return TLogRead::NoRecord;
  if (!bytes.Contains(P, LR_REDO_DATA)) return TLogRead::MoreData;
  const int64_t E = (X / page + 1) * page;  // end of the record's page in the log
  const int64_t room = E - X;               // bytes of the record in its own page
  std::vector<uint8_t> copy;
  TBytesView h = bytes.Sub(P, LR_REDO_DATA);
  if (X + LR_REDO_DATA > E) {
    if (!bytes.Contains(P, LR_REDO_DATA + header)) return TLogRead::MoreData;
    CopyAcrossPage(bytes, P, LR_REDO_DATA + header, room, header, copy);
    h = TBytesView(copy);
  }
  if (h.LE32(LR_TYPE) != 1) return TLogRead::NoRecord;
  for (int64_t i = 0; i < 6; ++i)
    if (h.U8(LR_ZERO_BYTES + i) != 0) return TLogRead::NoRecord;
  if (h.LE16(LR_REDO_OFFSET) != LR_FIXED_REDO_OFFSET) return TLogRead::NoRecord;
  if (h.LE32(LR_TARGET_VCN_HIGH) != 0 || h.LE32(LR_TARGET_LCN_HIGH) != 0) return TLogRead::NoRecord;
  const int64_t lsn = static_cast<int64_t>(h.LE64(LR_THIS_LSN));
  if (lsn <= 0) return TLogRead::NoRecord;
  if (h.LE64(LR_PREVIOUS_LSN) != h.LE64(LR_UNDO_NEXT_LSN)) return TLogRead::NoRecord;
  const int64_t length = LR_HEADER + static_cast<int64_t>(h.LE32(LR_CLIENT_LENGTH));
  if (length > mftRecordSize + LR_REDO_DATA) return TLogRead::NoRecord;
  // The record may use what is left of its page and the next page's data.
  if (length > room + (page - header)) return TLogRead::NoRecord;
  const bool spans = X + length > E;
  const int64_t raw = length + (spans ? header : 0);
  if (!bytes.Contains(P, raw)) return TLogRead::MoreData;
  TBytesView r = bytes.Sub(P, length);
  if (spans) {
    if (!CopyAcrossPage(bytes, P, raw, room, header, copy)) return TLogRead::NoRecord;
    r = TBytesView(copy);
  }
  const int64_t redoLength = r.LE16(LR_REDO_LENGTH);
  if (LR_FIXED_REDO_OFFSET + redoLength + LR_HEADER > length) return TLogRead::NoRecord;
  if (r.LE32(LR_TARGET_LCN) == 0) return TLogRead::NoRecord;
  const uint16_t redo = r.LE16(LR_REDO_OP), undo = r.LE16(LR_UNDO_OP);
  if (!AllowedOperations(redo, undo)) return TLogRead::NoRecord;

  out = TLogRecord{};
  out.FilePos = X;
  out.RecordSize = static_cast<int32_t>(length);
  out.LSNNumber = lsn;
  out.RedoOP = redo;
  out.UndoOP = undo;
  out.RecordOffset = r.LE16(LR_RECORD_OFFSET);
  out.AttrOffset = r.LE16(LR_ATTR_OFFSET);
  out.MFTClusterIndex = r.LE16(LR_CLUSTER_INDEX);
  out.TargetVCN = r.LE32(LR_TARGET_VCN);
  out.TargetLCN = r.LE32(LR_TARGET_LCN);
  const TBytesView redoData = r.Sub(LR_REDO_DATA, redoLength);
  out.RedoBuf.assign(redoData.Data, redoData.Data + redoData.Size);
  // Other records can look like an index entry at these offsets; only the
  // index operations carry one.
  if (IsIndexEntryOperation(redo)) FillIndexEntry(r, length, out.FileInfo);
  consumed = raw;
  return TLogRead::Record;
}

void ReadLogBuffer(TBytesView bytes, int64_t A, int64_t& P, const TLogInfo& info,
                   int64_t mftRecordSize, TLogRecords& records, TLogFiles& images) {
  const int64_t size = static_cast<int64_t>(bytes.Size);
  TLogRecord rec;
  for (int tries = 0; tries < LOG_MAX_TRIES_PER_BUFFER; ++tries) {
    if (P < 0 || P >= size - 1) return;
    int64_t consumed = 0;
    const TLogRead got = ReadLogRecord(bytes, P, A * info.PageSize + P, info, mftRecordSize, rec,
                                       consumed);
    if (got == TLogRead::MoreData) return;
    if (got == TLogRead::NoRecord) {
      P += 8;
      continue;
    }
    if (records.size() + images.size() >= LOG_MAX_RECORDS) {
      P = size;  // enough kept; the rest of the log is not searched
      return;
    }
    const bool image = rec.RedoBuf.size() >= 4 && TBytesView(rec.RedoBuf).BE32(0) == 0x46494C45;
    if (image) images.push_back({0, std::move(rec)});
    else records.push_back(std::move(rec));
    // Records stand on 8-byte boundaries; the next one begins after this
    // one's bytes in the log, the page header it ran over included.
    P += (consumed + 7) / 8 * 8;
  }
}

void LinkLogFiles(TLogFiles& images) {
  // Images of one MFT record (same target VCN and LCN) in log order: each
  // links to the next, the latest to the oldest.
  std::vector<size_t> order(images.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto key = [&](size_t i) {
    const TLogRecord& r = images[i].LogRecord;
    return std::make_tuple(r.TargetVCN, r.TargetLCN, r.FilePos);
  };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  for (size_t s = 0; s < order.size();) {
    size_t e = s;
    const TLogRecord& first = images[order[s]].LogRecord;
    while (e < order.size() && images[order[e]].LogRecord.TargetVCN == first.TargetVCN &&
           images[order[e]].LogRecord.TargetLCN == first.TargetLCN)
      ++e;
    for (size_t k = s; k < e; ++k) {
      TLogFile& img = images[order[k]];
      img.MaxFilePos = 0;
      // The next rewrite: the first image of the group lying later in the log.
      for (size_t j = k + 1; j < e; ++j)
        if (images[order[j]].LogRecord.FilePos > img.LogRecord.FilePos) {
          img.MaxFilePos = images[order[j]].LogRecord.FilePos;
          break;
        }
      if (img.MaxFilePos <= 0 && e - s > 1 &&
          images[order[s]].LogRecord.FilePos < img.LogRecord.FilePos)
        img.MaxFilePos = images[order[s]].LogRecord.FilePos;
    }
    s = e;
  }
}

void ApplyLogRecord(const TLogRecord& record, std::vector<uint8_t>& image, int64_t clusterBytes,
                    int64_t recordSize) {
  if (record.RedoBuf.empty()) return;
  const TBytesView redo(record.RedoBuf);
  if (record.RedoOP == LOP_SET_NEW_ATTRIBUTE_SIZES) {
    // Allocated size, valid data length and data size of a $DATA attribute.
    if (redo.Size != 24) return;
    const int64_t A = record.RecordOffset;
    if (!TBytesView(image).Contains(A, ATTR_NONRESIDENT_MIN_LENGTH)) return;
    if (TBytesView(image).LE32(A + ATTR_TYPE) != AT_DATA) return;
    const int64_t dataSize = static_cast<int64_t>(redo.LE64(16));
    const int64_t cb = clusterBytes > 0 ? clusterBytes : 4096;
    // The last VCN is that of the last cluster the data reaches.
    const int64_t lastVcn = dataSize > 0 ? (dataSize - 1) / cb : 0;
    std::memcpy(&image[static_cast<size_t>(A + ATTR_LAST_VCN)], &lastVcn, 8);
    std::memcpy(&image[static_cast<size_t>(A + ATTR_ALLOCATED_SIZE)], redo.Data, 8);
    std::memcpy(&image[static_cast<size_t>(A + ATTR_DATA_SIZE)], redo.Data + 16, 8);
    std::memcpy(&image[static_cast<size_t>(A + ATTR_INITIALIZED_SIZE)], redo.Data + 16, 8);
    return;
  }
  // The redo data overwrites the image from its place, lengthening the image
  // when it reaches past its end; nothing is written past the record's size.
  const int64_t Q = int64_t{record.RecordOffset} + record.AttrOffset;
  if (recordSize <= 0 || Q >= recordSize) return;
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(redo.Size), recordSize - Q);
  if (static_cast<int64_t>(image.size()) < Q + n) image.resize(static_cast<size_t>(Q + n), 0);
  std::memcpy(image.data() + Q, redo.Data, static_cast<size_t>(n));
}

void ReplayLog(const TLogRecords& records, TLogFiles& images, int64_t clusterBytes,
               int64_t recordSize, const std::function<bool()>& keepGoing) {
  for (TLogFile& img : images) {
    TLogRecord& base = img.LogRecord;
    int64_t L = base.LSNNumber;
    auto sameTarget = [&](const TLogRecord& r) {
      return r.TargetVCN == base.TargetVCN && r.TargetLCN == base.TargetLCN;
    };
    // Later records, up to the next image of the same MFT record. The records
    // are in log order, so the first later one is found by halving.
    auto it = std::upper_bound(records.begin(), records.end(), base.FilePos,
                               [](int64_t pos, const TLogRecord& r) { return pos < r.FilePos; });
    int steps = 0;
    for (; it != records.end() && steps < LOG_MAX_REPLAY_STEPS; ++it, ++steps) {
      const TLogRecord& r = *it;
      if (img.MaxFilePos > base.FilePos && r.FilePos >= img.MaxFilePos) break;
      if (r.MFTClusterIndex != base.MFTClusterIndex) break;
      if (!sameTarget(r) || r.LSNNumber <= L) continue;
      ApplyLogRecord(r, base.RedoBuf, clusterBytes, recordSize);
      L = r.LSNNumber;
    }
    // The log is circular: the latest image of a record also takes the
    // records at the log's start, up to the oldest image.
    if (img.MaxFilePos < base.FilePos) {
      steps = 0;
      for (auto w = records.begin(); w != records.end() && steps < LOG_MAX_REPLAY_STEPS; ++w, ++steps) {
        if (w->FilePos >= img.MaxFilePos) break;
        if (w->MFTClusterIndex != base.MFTClusterIndex) break;
        if (!sameTarget(*w) || w->LSNNumber <= L) continue;
        ApplyLogRecord(*w, base.RedoBuf, clusterBytes, recordSize);
        L = w->LSNNumber;
      }
    }
    if (keepGoing && !keepGoing()) return;
  }
}

bool SealLogImage(std::vector<uint8_t>& image, int64_t recordSize) {
  if (recordSize < FIXUP_STRIDE) return false;
  image.resize(static_cast<size_t>(recordSize), 0);
  std::vector<uint8_t> probe = image;
  if (ApplyFixups(probe, 0, recordSize)) return true;  // already as on disk
  const TBytesView v(image);
  const int64_t usa = v.LE16(REC_USA_OFFSET);
  const int64_t count = v.LE16(REC_USA_COUNT);
  if (count < 2 || usa < 8 || usa + 2 * count > recordSize || (count - 1) * FIXUP_STRIDE > recordSize)
    return false;
  uint16_t seq = v.LE16(usa);
  if (seq == 0) seq = 1;
  image[static_cast<size_t>(usa)] = static_cast<uint8_t>(seq);
  image[static_cast<size_t>(usa + 1)] = static_cast<uint8_t>(seq >> 8);
  for (int64_t i = 1; i < count; ++i) {
    const size_t end = static_cast<size_t>(i * FIXUP_STRIDE);
    const size_t slot = static_cast<size_t>(usa + 2 * i);
    image[slot] = image[end - 2];
    image[slot + 1] = image[end - 1];
    image[end - 2] = static_cast<uint8_t>(seq);
    image[end - 1] = static_cast<uint8_t>(seq >> 8);
  }
  return true;
}

}  // namespace ntfs
