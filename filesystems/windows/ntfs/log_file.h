#pragma once
// The NTFS transaction log ($LogFile, MFT record 2) read as raw pages: the
// restart area, the page fixups, log records found by strict tests at every
// 8-byte position, and the replay of later records onto the MFT record images
// the log still holds. Nothing here follows the record offsets of the page
// headers: a record is taken wherever it still stands.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

namespace ntfs {

// Log page header.
constexpr int64_t LOG_USA_OFFSET = 4;
constexpr int64_t LOG_USA_COUNT = 6;
constexpr int64_t LOG_RESTART_PAGE_SIZE = 20;
constexpr int64_t LOG_RESTART_AREA_OFFSET = 24;
// Restart area.
constexpr int64_t RA_FILE_SIZE = 24;
constexpr int64_t RA_PAGE_DATA_OFFSET = 38;
constexpr int64_t RA_MIN_LENGTH = 40;
// Log record.
constexpr int64_t LR_THIS_LSN = 0;
constexpr int64_t LR_PREVIOUS_LSN = 8;
constexpr int64_t LR_UNDO_NEXT_LSN = 16;
constexpr int64_t LR_CLIENT_LENGTH = 24;
constexpr int64_t LR_TYPE = 32;
constexpr int64_t LR_ZERO_BYTES = 42;  // six bytes, always 0 in a client record
constexpr int64_t LR_HEADER = 48;      // the record header; the client data follows
constexpr int64_t LR_REDO_OP = 48;
constexpr int64_t LR_UNDO_OP = 50;
constexpr int64_t LR_REDO_OFFSET = 52;
constexpr int64_t LR_REDO_LENGTH = 54;
constexpr int64_t LR_RECORD_OFFSET = 64;
constexpr int64_t LR_ATTR_OFFSET = 66;
constexpr int64_t LR_CLUSTER_INDEX = 68;
constexpr int64_t LR_TARGET_VCN = 72;
constexpr int64_t LR_TARGET_VCN_HIGH = 76;
constexpr int64_t LR_TARGET_LCN = 80;
constexpr int64_t LR_TARGET_LCN_HIGH = 84;
constexpr int64_t LR_REDO_DATA = 88;  // with the only redo offset accepted, 40
constexpr int64_t LR_FIXED_REDO_OFFSET = 40;
// Folder-index entry as redo data (offsets from the record start).
constexpr int64_t IE_FILE_REF = 88;
constexpr int64_t IE_PARENT_REF = 104;
constexpr int64_t IE_CREATED = 112;
constexpr int64_t IE_MODIFIED = 120;
constexpr int64_t IE_ACCESSED = 136;
constexpr int64_t IE_ALLOCATED = 144;
constexpr int64_t IE_DATA_SIZE = 152;
constexpr int64_t IE_ATTRIBUTES = 160;
constexpr int64_t IE_FOLDER_BYTE = 163;  // top byte of the flags: 0x10 marks a folder
constexpr int64_t IE_NAME_LENGTH = 168;
constexpr int64_t IE_NAMESPACE = 169;
constexpr int64_t IE_NAME = 170;

// Log operations.
constexpr uint16_t LOP_INITIALIZE_FILE_RECORD = 2;
constexpr uint16_t LOP_SET_NEW_ATTRIBUTE_SIZES = 11;
constexpr uint16_t LOP_ADD_INDEX_ENTRY_ROOT = 12;
constexpr uint16_t LOP_DELETE_INDEX_ENTRY_ALLOCATION = 15;

// Pages are read this many at a time, and at most this many times.
constexpr int64_t LOG_PAGES_PER_READ = 32;
constexpr int LOG_MAX_READS = 2049;
constexpr int LOG_MAX_TRIES_PER_BUFFER = 65537;
// Log pages are 4 KiB as written by every NTFS version; larger ones are
// accepted up to this bound, so a damaged header cannot ask for gigabytes.
constexpr int64_t LOG_MAX_PAGE_SIZE = 65536;
// The most records and images one pass keeps: a log of 256 MiB of the
// smallest records stays within a few hundred MiB of memory.
constexpr size_t LOG_MAX_RECORDS = size_t{1} << 20;
// The most later records one image's replay looks at.
constexpr int LOG_MAX_REPLAY_STEPS = 1 << 16;

using TLogInfo = TNTFSLogInfo;

// The file a folder-index entry describes.
struct TLogFileInfo {
  int64_t FirstCluster = 0;  // its record number
  int64_t ParentCluster = 0;
  bool blnFolder = false;
  int64_t Size = 0;
  TAtributes Atributes;
  TTimeStamp TimeStamp;
  std::string Name;
};

struct TLogRecord {
  int64_t FilePos = 0;  // byte position in $LogFile
  int32_t RecordSize = 0;
  int64_t LSNNumber = 0;
  uint16_t RedoOP = 0;
  uint16_t UndoOP = 0;
  uint16_t RecordOffset = 0;
  uint16_t AttrOffset = 0;
  uint16_t MFTClusterIndex = 0;
  uint32_t TargetVCN = 0;
  uint32_t TargetLCN = 0;
  std::vector<uint8_t> RedoBuf;
  TLogFileInfo FileInfo;
};
using TLogRecords = std::vector<TLogRecord>;

// A log record whose redo data is a whole MFT record image. MaxFilePos links
// it to another image of the same MFT record: the next rewrite, or for the
// latest one the oldest; 0 when the record has no other image.
struct TLogFile {
  int64_t MaxFilePos = 0;
  TLogRecord LogRecord;
};
using TLogFiles = std::vector<TLogFile>;

enum class TLogRead { Record, NoRecord, MoreData };

// Restores the words the page's update-sequence array protects, in place.
// Only pages that begin with "RSTR", "RCRD" or "CHKD" are touched.
void ApplyLogPageFixups(uint8_t* page, int64_t pageSize);
// Reads the restart page at offset A of bytes into info; false when there is
// no restart page there.
bool ReadRestartArea(TBytesView bytes, int64_t A, TLogInfo& info);
// Tries the log record at P of bytes, whose byte position in the log is X.
// A record or header that runs over a page end is read with the next page's
// header left out; one spanning more than two pages is no record.
TLogRead ReadLogRecord(TBytesView bytes, int64_t P, int64_t X, const TLogInfo& info,
                       int64_t mftRecordSize, TLogRecord& out, int64_t& consumed);
// Searches bytes, read from log page A on, from P on; P ends where the next
// search must begin (the start of an incomplete record, or past the buffer).
void ReadLogBuffer(TBytesView bytes, int64_t A, int64_t& P, const TLogInfo& info,
                   int64_t mftRecordSize, TLogRecords& records, TLogFiles& images);
// Sets every image's MaxFilePos.
void LinkLogFiles(TLogFiles& images);
// Writes one record's redo data into an image. clusterBytes sizes the last
// VCN of a resized stream; recordSize bounds the image.
void ApplyLogRecord(const TLogRecord& record, std::vector<uint8_t>& image, int64_t clusterBytes,
                    int64_t recordSize);
// Brings every image up to date with the later records of its MFT record.
// keepGoing is asked after each image; false ends the replay.
void ReplayLog(const TLogRecords& records, TLogFiles& images, int64_t clusterBytes,
               int64_t recordSize, const std::function<bool()>& keepGoing);
// Makes an image taken from the log a record as it stands on disk: padded to
// the record size, and its update-sequence words in place when the image
// holds the record's bytes as they were in memory. False when the image has
// no usable update-sequence array.
bool SealLogImage(std::vector<uint8_t>& image, int64_t recordSize);

}  // namespace ntfs
