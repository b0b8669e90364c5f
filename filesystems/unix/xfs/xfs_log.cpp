// The XFS log pass: old copies of directory blocks and directory inodes that
// the internal log still holds, listed as deleted entries.
#include <algorithm>
#include <cstring>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/xfs/e_uXFS.h"

namespace {

// The log is written in 512-byte basic blocks whatever the sector size: the
// record header, its extended headers and the stamped first word of each
// data block all count in them.
constexpr int64_t kLogBlock = 512;
constexpr uint32_t kRecordMagic = 0xFEEDBABE;
constexpr int64_t kRecVersion = 4 + 4;
constexpr int64_t kRecLength = 12;
constexpr int64_t kRecLsn = 16;
constexpr int64_t kRecCycleData = 44;
constexpr int64_t kRecFormat = 300;
constexpr int64_t kRecIclogSize = 320;
constexpr uint32_t kFormatLittleEndian = 1;
constexpr uint32_t kLogVersion2 = 2;
// One header block holds the saved words of 64 data blocks; an extended
// header keeps its own 64 after a 4-byte cycle.
constexpr int64_t kCyclesPerHeader = 64;
constexpr int64_t kCycleHeaderSize = 32768;
constexpr int64_t kExtCycleData = 4;
// The data of one record is read up to this length; the header blocks that
// cover it are read with the first.
constexpr int64_t kMaxRecordData = 0x20000;
constexpr int64_t kHeaderReadBlocks = kMaxRecordData / kLogBlock / kCyclesPerHeader;
// An iclog is at most 256 KiB, so no record has more header blocks than this.
constexpr int64_t kMaxHeaderBlocks = 8;

constexpr int64_t kOpHeader = 12;
constexpr uint16_t kBufferItem = 0x123C;
constexpr uint16_t kInodeItem = 0x123B;
// Sizes of regular files kept from the log's inode copies at most.
constexpr size_t kMaxLoggedSizes = size_t{1} << 20;
constexpr uint32_t kLogCore = 0x1, kLogLocal = 0x2, kLogExtents = 0x4, kLogBtreeRoot = 0x8;

}  // namespace

void TXFS::AnalyseLog(int32_t D, bool AReportProgress) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !IsSystemFilled(d)) return;
  const TXFSInfo& x = d->XFSInfo;
  int64_t start = 0;
  if (x.JournalBlock <= 0 || x.JournalSize == 0 || !BlockNumberToByte(d, x.JournalBlock, start)) return;
  // 64-bit: a log of 2^32 - 1 blocks of 64 KiB does not fit in 32 bits.
  const int64_t length = MulClamp(x.JournalSize, x.BlockSize);
  int64_t p = 0;
  while (AnalyseLogRecord(D, p) && p < length) {
    if (AReportProgress && OnAnalyseProgressChanged)
      OnAnalyseProgressChanged(0.6 + 0.4 * static_cast<double>(p) / static_cast<double>(length));
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) break;
  }
}

bool TXFS::ReadLogRecordHeader(PDriveInfo d, int64_t& AHeaderSize, std::vector<uint32_t>& ACycles,
                               bool& ALittleEndian, int64_t& ADataLength, uint64_t& ALsn, int64_t APos) {
  const TXFSInfo& x = d->XFSInfo;
  int64_t start = 0;
  if (!BlockNumberToByte(d, x.JournalBlock, start)) return false;
  const int64_t length = MulClamp(x.JournalSize, x.BlockSize);
  if (APos < 0 || APos + kLogBlock > length) return false;
  std::vector<uint8_t> buf;
  const int64_t readLen = std::min(kHeaderReadBlocks * kLogBlock, length - APos);
  if (!ReadBytes(d, start + APos, readLen, buf)) return false;
  const TBytesView h(buf);
  if (h.BE32(0) != kRecordMagic) return false;
  ALittleEndian = h.BE32(kRecFormat) == kFormatLittleEndian;
  ALsn = h.BE64(kRecLsn);
  ADataLength = h.BE32(kRecLength);
  int64_t blocks = 1;
  const int64_t iclog = h.BE32(kRecIclogSize);
  if ((h.BE32(kRecVersion) & kLogVersion2) && iclog > kCycleHeaderSize)
    blocks = (iclog + kCycleHeaderSize - 1) / kCycleHeaderSize;
  if (blocks > kMaxHeaderBlocks) return false;
  AHeaderSize = blocks * kLogBlock;
  // A record that runs past the log's end is no record of this log.
  if (ADataLength > length - APos - AHeaderSize) return false;
  const int64_t n = std::min((ADataLength + kLogBlock - 1) / kLogBlock, kMaxRecordData / kLogBlock);
  ACycles.assign(static_cast<size_t>(n), 0);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t j = i / kCyclesPerHeader, k = i % kCyclesPerHeader;
    if (j >= blocks) break;
    ACycles[i] = j == 0 ? h.BE32(kRecCycleData + 4 * k) : h.BE32(j * kLogBlock + kExtCycleData + 4 * k);
  }
  return ADataLength != 0;
}

bool TXFS::ReadLogRecord(PDriveInfo d, TLogRecord& ARecord, int64_t& APos) {
  int64_t header = 0, dataLength = 0;
  std::vector<uint32_t> cycles;
  if (!ReadLogRecordHeader(d, header, cycles, ARecord.LittleEndian, dataLength, ARecord.Lsn, APos)) return false;
  int64_t start = 0;
  if (!BlockNumberToByte(d, d->XFSInfo.JournalBlock, start)) return false;
  ReadBytes(d, start + APos + header, std::min(dataLength, kMaxRecordData), ARecord.Data);
  // Each data block's first word was stamped with the cycle; the header kept it.
  for (size_t i = 0; i < cycles.size(); ++i) {
    const size_t at = i * kLogBlock;
    if (at + 4 > ARecord.Data.size()) break;
    const uint32_t w = cycles[i];
    const uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    std::memcpy(ARecord.Data.data() + at, b, 4);
  }
  APos += header + (dataLength + kLogBlock - 1) / kLogBlock * kLogBlock;
  return true;
}

bool TXFS::AnalyseLogRecord(int32_t D, int64_t& APos) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return false;
  TLogRecord rec;
  if (!ReadLogRecord(d, rec, APos)) return false;
  FLogLsn = rec.Lsn;
  const TBytesView data(rec.Data);
  const TByteOrder order = rec.LittleEndian ? boLittleEndian : boBigEndian;
  int64_t pos = 0;
  TDirectoryEntries found;
  while (AnalyseRunning) {
    found.clear();
    const bool more = ReadLogOperation(d, data, found, order, pos);
    for (const TDirectoryEntry& listing : found)
      for (const TFileEntry& e : listing.FileEntries) {
        AnalyseInode(D, e, true, listing.Inode, 1);
        ApplicationProcessMessages(false);
        if (!AnalyseRunning) return true;
      }
    if (!more || pos >= static_cast<int64_t>(data.Size)) break;
    ApplicationProcessMessages(false);
  }
  return true;
}

bool TXFS::ReadLogOperationHeader(TBytesView AData, int64_t& APos, int64_t& ALength) {
  if (!AData.Contains(APos, kOpHeader) || AData.U8(APos + 10) || AData.U8(APos + 11)) return false;
  ALength = AData.BE32(APos + 4);
  if (!AData.Contains(APos, kOpHeader + ALength)) return false;
  APos += kOpHeader;
  return AData.Contains(APos, 1);
}

bool TXFS::ReadLogOperation(PDriveInfo d, TBytesView AData, TDirectoryEntries& ADirEntries,
                            TByteOrder order, int64_t& APos) {
  int64_t length = 0;
  if (!ReadLogOperationHeader(AData, APos, length)) return false;
  if (length != 0) {
    const uint64_t type = BytesToInt(AData, order, APos, 2);
    if (type == kBufferItem) {
      if (!ReadBufferLogItem(d, AData, ADirEntries, order, APos, length)) return false;
    } else if (type == kInodeItem) {
      if (!ReadInodeLogItem(d, AData, ADirEntries, order, APos, length)) return false;
    } else {
      APos += length;
    }
  }
  return AData.Contains(APos, 1);
}

bool TXFS::ReadBufferLogItem(PDriveInfo d, TBytesView AData, TDirectoryEntries& ADirEntries,
                             TByteOrder order, int64_t& APos, int64_t ALength) {
  const int64_t regions = static_cast<int64_t>(BytesToInt(AData, order, APos + 2, 2));
  APos += ALength;
  for (int64_t r = 1; r < regions; ++r) {
    int64_t length = 0;
    if (!ReadLogOperationHeader(AData, APos, length)) return false;
    int64_t header = 0;
    const uint8_t kind = GetDirectoryBlockType(AData, APos, header);
    if (kind != 0) {
      // Only a region that begins a directory block is understood.
      const std::vector<uint8_t> copy(AData.Data + APos, AData.Data + APos + length);
      TFileEntries entries;
      int64_t dirInode = 0;
      if (kind == 1) ParseBlockDirectory(d, TBytesView(copy), entries, dirInode, header);
      else ParseDataBlock(d, TBytesView(copy), entries, dirInode, header);
      if (!entries.empty() && dirInode > 0) ADirEntries.push_back({0, dirInode, std::move(entries)});
    }
    APos += length;
  }
  return true;
}

bool TXFS::ReadInodeLogItem(PDriveInfo d, TBytesView AData, TDirectoryEntries& ADirEntries,
                            TByteOrder order, int64_t& APos, int64_t ALength) {
  const int64_t regions = static_cast<int64_t>(BytesToInt(AData, order, APos + 2, 2));
  const uint32_t mask = static_cast<uint32_t>(BytesToInt(AData, order, APos + 4, 4));
  const int64_t inode = static_cast<int64_t>(BytesToInt(AData, order, APos + 16, 8) & INT64_MAX);
  APos += ALength;
  // The regions after the item's own come in this order, each only when its bit is set.
  std::vector<uint32_t> kinds;
  for (uint32_t bit : {kLogCore, kLogLocal, kLogExtents, kLogBtreeRoot})
    if (mask & bit) kinds.push_back(bit);
  TInodeCore core;
  bool haveCore = false;
  TFileEntries entries;
  for (int64_t r = 1; r < regions; ++r) {
    int64_t length = 0;
    if (!ReadLogOperationHeader(AData, APos, length)) return false;
    const TBytesView region = AData.Sub(APos, length);
    const uint32_t kind = static_cast<size_t>(r - 1) < kinds.size() ? kinds[r - 1] : 0;
    if (kind == kLogCore) {
      int64_t p = 0;
      haveCore = ParseInodeCore(region, p, order, core);
      // The newest logged size of a regular file: its inode, freed since,
      // records none.
      if (haveCore && core.FileType == ftRegularFile && core.Size > 0 && FLoggedSizes.size() < kMaxLoggedSizes) {
        TLoggedSize& s = FLoggedSizes[inode];
        if (FLogLsn >= s.Lsn) s = {FLogLsn, core.Size};
      }
    } else if (haveCore && core.FileType == ftDirectory) {
      // The fork regions are copies of the on-disk fork: big-endian.
      if (kind == kLogLocal) {
        ParseShortFormDirectory(region, 0, entries, d->XFSInfo.FlagInodeTypeInDir);
      } else if (kind == kLogExtents) {
        AnalyseExtentsDirectory(d, region, entries, core, 0);
      } else if (kind == kLogBtreeRoot) {
        // The logged root is as long as its fork: its pointers are placed by that length.
        TInodeCore rootCore = core;
        rootCore.ExtAttrOffset = static_cast<uint16_t>(std::min<int64_t>(length, 0xFFF8));
        AnalyseBtreeDirectory(d, region, entries, rootCore, 0);
      }
    }
    APos += length;
  }
  if (!entries.empty()) ADirEntries.push_back({0, inode, std::move(entries)});
  return true;
}
