// The XFS log: its replay as the kernel's mount does it (a volume imaged
// while mounted, or after a crash, has its newest inodes and metadata blocks
// only in the log's committed transactions; those copies are laid over what
// the volume's blocks hold whenever the reader reads metadata, and the
// source is never written), and the log pass: old copies of directory
// blocks and directory inodes the log still holds, listed as deleted entries.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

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
constexpr int64_t kMaxRecordData = 0x40000;
constexpr int64_t kHeaderReadBlocks = kMaxRecordData / kLogBlock / kCyclesPerHeader;
// An iclog is at most 256 KiB, so no record has more header blocks than this.
constexpr int64_t kMaxHeaderBlocks = 8;

constexpr int64_t kOpHeader = 12;
constexpr uint16_t kBufferItem = 0x123C;
constexpr uint16_t kInodeItem = 0x123B;
// Sizes of regular files kept from the log's inode copies at most.
constexpr size_t kMaxLoggedSizes = size_t{1} << 20;
// Files one inode number held that the log still has copies of: a log
// holds a few; a damaged one must not grow a list per inode without end.
constexpr size_t kMaxLoggedGenerations = 16;
constexpr uint32_t kLogCore = 0x1, kLogLocal = 0x2, kLogExtents = 0x4, kLogBtreeRoot = 0x8;


// The replay.

constexpr int64_t kXrRecTailLsn = 24, kXrRecOps = 40;
// Operation header: transaction id, length, client, flags, two spare bytes.
constexpr uint8_t kXrOpCommit = 0x02, kXrOpWasContinued = 0x08, kXrOpStart = 0x01;
constexpr uint32_t kXrTransHeaderMagic = 0x5452414E;  // "TRAN"
constexpr uint8_t kXrTransactionClient = 0x69;
// Buffer log format: flags, length in 512-byte blocks, first block, the
// bitmap of logged 128-byte chunks.
constexpr int64_t kXrBufFlags = 4, kXrBufLength = 6, kXrBufBlock = 8, kXrBufMapSize = 16, kXrBufMap = 20;
constexpr uint16_t kXrBufInode = 0x1, kXrBufCancel = 0x2;
constexpr int64_t kXrChunk = 128;
// Inode log format (the 64-bit layout of 56 bytes).
constexpr int64_t kXrInodeFormatSize = 56;
constexpr int64_t kXrInoFields = 4, kXrInoBlock = 40, kXrInoOffset = 52;
constexpr uint32_t kXrLogData = kLogLocal;
constexpr int64_t kXrCoreSizeV2 = 100, kXrCoreSizeV3 = 176, kXrCoreLoggedV2 = 96, kXrCorePad = 24;
constexpr int64_t kXrCoreFlags2 = 120;
constexpr uint64_t kXrBigTime = 1u << 3;
// What one volume's replay keeps at most: a log is at most 2 GiB, and a
// hostile one must not fill memory with copies.
constexpr int64_t kXrMaxReplayBytes = int64_t{256} << 20;
constexpr size_t kXrMaxTransactions = 1u << 16;
constexpr size_t kXrMaxReplays = 4;
constexpr int64_t kXrMaxBufferBytes = int64_t{1} << 20;

// The widths of the inode core's fields in order; the log keeps them in
// the writer's byte order, the volume big-endian. 0: bytes kept as they are
// (padding, the UUID), with the width in the second member.
struct TXfsCoreField {
  int8_t Width;
  int8_t Raw;
};
constexpr TXfsCoreField kXfsLogCoreFields[] = {
    {2, 0}, {2, 0}, {1, 0}, {1, 0}, {2, 0}, {4, 0}, {4, 0}, {4, 0}, {2, 0}, {2, 0}, {6, 1}, {2, 0},
    // 32: atime, mtime, ctime (one 64-bit count with big timestamps, else two 32-bit words)
    {-1, 0}, {-1, 0}, {-1, 0},
    {8, 0}, {8, 0}, {4, 0}, {4, 0}, {2, 0}, {1, 0}, {1, 0}, {4, 0}, {2, 0}, {2, 0}, {4, 0}, {4, 0},
    // 100: v3 only: crc (little-endian on disk too), change count, lsn, flags2, cow size, padding,
    // crtime, inode number, uuid
    {4, 1}, {8, 0}, {8, 0}, {8, 0}, {4, 0}, {12, 1}, {-1, 0}, {8, 0}, {16, 1}};

void XfsReverse(uint8_t* p, int64_t n) { std::reverse(p, p + n); }

// The logged core in the volume's byte order; false when it is too short.
// A v2 core is logged without its unlinked-list word, which the volume's
// copy keeps.
bool XfsLogCoreToDisk(TBytesView core, bool littleEndian, std::vector<uint8_t>& out) {
  if (core.Size < static_cast<size_t>(kXrCoreLoggedV2)) return false;
  const bool v3 = core.U8(4) >= 3;
  if (v3 && core.Size < static_cast<size_t>(kXrCoreSizeV3)) return false;
  out.assign(core.Data, core.Data + (v3 ? kXrCoreSizeV3 : kXrCoreLoggedV2));
  if (!littleEndian) return true;
  const bool big = v3 && (BytesToInt(core, boLittleEndian, kXrCoreFlags2, 8) & kXrBigTime) != 0;
  int64_t at = 0;
  for (size_t k = 0; k < std::size(kXfsLogCoreFields); ++k) {
    const TXfsCoreField& f = kXfsLogCoreFields[k];
    if (at >= static_cast<int64_t>(out.size())) break;
    if (at == kXrCorePad && v3) {
      // v3: one 64-bit word (the large extent count, or zeros).
      XfsReverse(&out[at], 8);
      at += 8;
      ++k;
      continue;
    }
    if (f.Width < 0) {
      if (big) {
        XfsReverse(&out[at], 8);
      } else {
        XfsReverse(&out[at], 4);
        XfsReverse(&out[at + 4], 4);
      }
      at += 8;
      continue;
    }
    if (!f.Raw) XfsReverse(&out[at], f.Width);
    at += f.Width;
  }
  return true;
}

}  // namespace

void TXFS::AnalyseLog(int32_t D, bool AReportProgress) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !IsSystemFilled(d)) return;
  const TXFSInfo& x = d->XFSInfo;
  int64_t start = 0;
  if (x.JournalBlock <= 0 || x.JournalSize == 0 || !BlockNumberToByte(d, x.JournalBlock, start)) return;
  // 64-bit: a log of 2^32 - 1 blocks of 64 KiB does not fit in 32 bits.
  const int64_t length = MulClamp(x.JournalSize, x.BlockSize);
  // Every record as it lies, old cycles too; a transaction (a checkpoint
  // of many items) runs over several records, and an item split at a
  // record's end is read whole once joined.
  TLogJoin join;
  TDirectoryEntries found;
  const auto take = [&](uint32_t tid, const TLogTransaction& t) {
    found.clear();
    FLogCopyAt = LogCopyPosition(t.At, tid);
    const TByteOrder order = t.LittleEndian ? boLittleEndian : boBigEndian;
    ForEachLoggedItem(t.Regions, order, [&](uint64_t type, size_t i, int64_t count) {
      if (type == kBufferItem) LoggedDirectoryBlocks(d, t.Regions, i, count, found);
      else if (type == kInodeItem) LoggedInode(d, t.Regions, i, count, order, found);
    });
    for (const TDirectoryEntry& listing : found)
      for (const TFileEntry& e : listing.FileEntries) {
        AnalyseInode(D, e, true, listing.Inode, 1);
        ApplicationProcessMessages(false);
        if (!AnalyseRunning) return;
      }
  };
  for (int64_t p = 0; p < length && AnalyseRunning;) {
    const int64_t at = p;
    TLogRecord rec;
    if (!ReadLogRecord(d, rec, p)) {
      // A log that has gone round begins with the end of a record that
      // started near its end, and a newer record may have cut an older
      // one short: the next record header follows somewhere after.
      p = NextLogHeader(d, at + kLogBlock);
      if (p < 0) break;
      continue;
    }
    FLogLsn = rec.Lsn;
    if (!JoinLogRecord(rec, at, join, take)) break;
    if (AReportProgress && OnAnalyseProgressChanged)
      OnAnalyseProgressChanged(0.6 + 0.4 * static_cast<double>(p) / static_cast<double>(length));
    ApplicationProcessMessages(false);
  }
  // A transaction the log ends in without its commit (a crash, a torn
  // write) still holds copies the kernel wrote: old names and maps.
  for (const auto& [tid, t] : join.Open)
    if (AnalyseRunning) take(tid, t);
}

int64_t TXFS::NextLogHeader(PDriveInfo d, int64_t AFrom) {
  const TXFSInfo& x = d->XFSInfo;
  int64_t start = 0;
  if (AFrom < 0 || !BlockNumberToByte(d, x.JournalBlock, start)) return -1;
  int64_t length = MulClamp(x.JournalSize, x.BlockSize);
  // A log longer than the device (a damaged size) is searched as far as
  // the device goes.
  if (d->SectorsCount > 0 && d->BytesPerSector > 0)
    length = std::min(length, std::max<int64_t>(0, MulClamp(d->SectorsCount, d->BytesPerSector) - start));
  // Read in large pieces: a log of zeros is passed in a few reads, not
  // one per block.
  constexpr int64_t kPiece = 256 * kLogBlock;
  std::vector<uint8_t> buf;
  for (int64_t p = AFrom / kLogBlock * kLogBlock; p + kLogBlock <= length;) {
    const int64_t n = std::min(kPiece, (length - p) / kLogBlock * kLogBlock);
    // A piece that cannot be read ends the search: past an image's end,
    // nothing later reads either.
    if (!ReadBytes(d, start + p, n, buf)) return -1;
    const TBytesView v(buf);
    for (int64_t k = 0; k < n; k += kLogBlock) {
      if (v.BE32(k) != kRecordMagic) continue;
      int64_t header = 0, dataLength = 0;
      std::vector<uint32_t> cycles;
      bool little = false;
      uint64_t lsn = 0;
      if (ReadLogRecordHeader(d, header, cycles, little, dataLength, lsn, p + k)) return p + k;
    }
    p += n;
    ApplicationProcessMessages(false);
  }
  return -1;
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
  std::vector<uint8_t> h;
  ARecord.Ops = ReadBytes(d, start + APos, kLogBlock, h) ? TBytesView(h).BE32(kXrRecOps) : 0;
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

int64_t TXFS::LogCopyPosition(int64_t ARecordAt, uint32_t ATransaction) {
  // The record's 512-byte block in the high half (a log is at most 2 GiB),
  // one past it so that no position is 0, and the transaction in the low;
  // a place past what a log may span (a hostile size) gets none.
  const int64_t block = ARecordAt / kLogBlock;
  if (ARecordAt < 0 || block >= (int64_t{1} << 30)) return 0;
  return ((block + 1) << 32) | ATransaction;
}

bool TXFS::JoinLogRecord(const TLogRecord& ARecord, int64_t AAt, TLogJoin& J,
                         const std::function<void(uint32_t, const TLogTransaction&)>& AOnCommit) {
  // The record says how many operations it holds; what follows them is
  // the rest of its last block.
  int64_t ops = ARecord.Ops;
  const TBytesView v(ARecord.Data);
  for (int64_t o = 0; ops-- > 0 && v.Contains(o, kOpHeader);) {
    const uint32_t tid = v.BE32(o);
    const int64_t len = v.BE32(o + 4);
    const uint8_t client = v.U8(o + 8), flags = v.U8(o + 9);
    if (!v.Contains(o + kOpHeader, len)) {
      ++J.Unusable;
      break;
    }
    const TBytesView data = v.Sub(o + kOpHeader, len);
    o += kOpHeader + len;
    // The log's own records (a clean unmount) are no transaction.
    if (client != kXrTransactionClient || (J.OnlyOne && tid != J.Only)) continue;
    auto it = J.Open.find(tid);
    if (it == J.Open.end()) {
      if (J.Open.size() >= kXrMaxTransactions || (flags & kXrOpWasContinued) || (flags & kXrOpCommit)) continue;
      it = J.Open.emplace(tid, TLogTransaction{}).first;
      it->second.At = AAt;
      it->second.LittleEndian = ARecord.LittleEndian;
    }
    auto& regions = it->second.Regions;
    if (len > 0 && !(flags & kXrOpStart)) {
      J.Kept += len;
      if (J.Kept > kXrMaxReplayBytes) {
        ++J.Unusable;
        return false;
      }
      if ((flags & kXrOpWasContinued) && !regions.empty()) regions.back().insert(regions.back().end(), data.Data, data.Data + len);
      else regions.emplace_back(data.Data, data.Data + len);
    }
    if (flags & kXrOpCommit) {
      AOnCommit(tid, it->second);
      if (!J.Cumulative)
        for (const auto& r : it->second.Regions) J.Kept -= static_cast<int64_t>(r.size());
      J.Open.erase(it);
      ++J.Committed;
    }
  }
  return true;
}

bool TXFS::ForEachLoggedItem(const std::vector<std::vector<uint8_t>>& regions, TByteOrder order,
                             const std::function<void(uint64_t, size_t, int64_t)>& AItem) {
  size_t i = 0;
  // The first region is the transaction's header.
  if (i < regions.size() && regions[i].size() >= 4) {
    const TBytesView h(regions[i]);
    if (BytesToInt(h, order, 0, 4) == kXrTransHeaderMagic) ++i;
  }
  while (i < regions.size()) {
    const TBytesView f(regions[i]);
    if (f.Size < 4) return false;
    const uint64_t type = BytesToInt(f, order, 0, 2);
    const int64_t count = static_cast<int64_t>(BytesToInt(f, order, 2, 2));
    if (count < 1 || i + static_cast<size_t>(count) > regions.size()) return false;
    AItem(type, i, count);
    i += static_cast<size_t>(count);
  }
  return true;
}

void TXFS::LoggedDirectoryBlocks(PDriveInfo d, const std::vector<std::vector<uint8_t>>& regions, size_t i,
                                 int64_t count, TDirectoryEntries& ADirEntries) {
  for (size_t k = i + 1; k < i + static_cast<size_t>(count); ++k) {
    const TBytesView region(regions[k]);
    int64_t header = 0;
    const uint8_t kind = GetDirectoryBlockType(region, 0, header);
    // Only a region that begins a directory block is understood.
    if (kind == 0) continue;
    TFileEntries entries;
    int64_t dirInode = 0;
    if (kind == 1) ParseBlockDirectory(d, region, entries, dirInode, header);
    else ParseDataBlock(d, region, entries, dirInode, header);
    if (!entries.empty() && dirInode > 0) ADirEntries.push_back({0, dirInode, std::move(entries)});
  }
}

void TXFS::LoggedInode(PDriveInfo d, const std::vector<std::vector<uint8_t>>& regions, size_t i, int64_t count,
                       TByteOrder order, TDirectoryEntries& ADirEntries) {
  const TBytesView f(regions[i]);
  if (!f.Contains(0, 24)) return;
  const uint32_t mask = static_cast<uint32_t>(BytesToInt(f, order, 4, 4));
  const int64_t inode = static_cast<int64_t>(BytesToInt(f, order, 16, 8) & INT64_MAX);
  // The regions after the item's own come in this order, each only when its bit is set.
  std::vector<uint32_t> kinds;
  for (uint32_t bit : {kLogCore, kLogLocal, kLogExtents, kLogBtreeRoot})
    if (mask & bit) kinds.push_back(bit);
  TInodeCore core;
  bool haveCore = false;
  TFileEntries entries;
  for (int64_t r = 1; r < count; ++r) {
    const TBytesView region(regions[i + static_cast<size_t>(r)]);
    const int64_t length = static_cast<int64_t>(region.Size);
    const uint32_t kind = static_cast<size_t>(r - 1) < kinds.size() ? kinds[r - 1] : 0;
    if (kind == kLogCore) {
      int64_t p = 0;
      haveCore = ParseInodeCore(region, p, order, core);
      // The newest logged size of a regular file: its inode, freed since,
      // records none.
      if (!FLogMap && haveCore && core.FileType == ftRegularFile &&
          (FLoggedEmpty.size() < kMaxLoggedSizes || FLoggedEmpty.count(inode))) {
        auto& gens = FLoggedEmpty[inode];
        const bool empty = core.Size == 0 && core.Blocks == 0 && core.DataExtentCount == 0;
        auto g = std::find_if(gens.begin(), gens.end(), [&](const auto& e) { return e.first == core.Generation; });
        if (g != gens.end()) g->second = g->second && empty;
        else if (gens.size() < kMaxLoggedGenerations) gens.push_back({core.Generation, empty});
      }
      if (!FLogMap && haveCore && core.FileType == ftRegularFile && core.Size > 0 &&
          (FLoggedSizes.size() < kMaxLoggedSizes || FLoggedSizes.count(inode))) {
        std::vector<TLoggedSize>& gens = FLoggedSizes[inode];
        auto s = std::find_if(gens.begin(), gens.end(),
                              [&](const TLoggedSize& g) { return g.Generation == core.Generation; });
        if (s == gens.end() && gens.size() < kMaxLoggedGenerations) {
          gens.push_back({});
          gens.back().Generation = core.Generation;
          s = gens.end() - 1;
        }
        if (s != gens.end() && FLogLsn >= s->Lsn) {
          s->Lsn = FLogLsn;
          s->Size = core.Size;
        }
      }
    } else if (haveCore && core.FileType == ftRegularFile && (kind == kLogExtents || kind == kLogBtreeRoot) &&
               core.DataExtentCount > 0 && length > 0) {
      // A copy that maps blocks: the last one before the file was removed
      // is where its data lies (the removal logs the inode with none).
      if (FLogMap) {
        TExtents map;
        if (inode == FLogMapInode) LoggedMap(d, region, core, kind, length, map);
        if (!map.empty()) FLogMap->swap(map);
      } else if (const auto s = FLoggedSizes.find(inode); s != FLoggedSizes.end()) {
        for (TLoggedSize& g : s->second)
          if (g.Generation == core.Generation && FLogLsn >= g.MapLsn) {
            g.MapLsn = FLogLsn;
            g.MapAt = FLogCopyAt;
          }
      }
    } else if (haveCore && core.FileType == ftDirectory && !FLogMap) {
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
  }
  if (!entries.empty()) ADirEntries.push_back({0, inode, std::move(entries)});
}

void TXFS::LoggedMap(PDriveInfo d, TBytesView ARegion, const TInodeCore& ACore, uint32_t AKind, int64_t ALength,
                     TExtents& AExtents) {
  // The fork regions are copies of the on-disk fork: big-endian.
  AExtents.clear();
  if (AKind == kLogExtents) {
    ReadExtentRecords(d, ARegion, true, AExtents, ACore.DataExtentCount, 0);
  } else {
    // The logged root is as long as its fork: its pointers are placed by that length.
    TInodeCore rootCore = ACore;
    rootCore.DataForkFormat = XFS_DINODE_FMT_BTREE;
    rootCore.ExtAttrOffset = static_cast<uint16_t>(std::min<int64_t>(ALength, 0xFFF8));
    TBlockSet seen;
    LoadExtents(d, ARegion, rootCore, 0, AExtents, seen);
  }
}

bool TXFS::LoadLoggedExtents(PDriveInfo d, TExtents& AExtents, int64_t AInode, int64_t AAt) {
  AExtents.clear();
  if (!d || !IsSystemFilled(d) || AAt <= 0 || AInode <= 0 || FLogMap) return false;
  const int64_t length = MulClamp(d->XFSInfo.JournalSize, d->XFSInfo.BlockSize);
  const int64_t first = ((AAt >> 32) - 1) * kLogBlock;
  if (first < 0 || first >= length) return false;
  // The copy's transaction joined again from the record it began in, as
  // the log pass joined it; the last copy of this inode in it that maps
  // blocks lands in AExtents.
  struct TRestore {
    TXFS& X;
    ~TRestore() {
      X.FLogMap = nullptr;
      X.FLogMapInode = 0;
    }
  } restore{*this};
  FLogMapInode = AInode;
  FLogMap = &AExtents;
  TLogJoin join;
  join.OnlyOne = true;
  join.Only = static_cast<uint32_t>(AAt & 0xFFFFFFFF);
  TDirectoryEntries ignored;
  const auto take = [&](uint32_t, const TLogTransaction& t) {
    const TByteOrder order = t.LittleEndian ? boLittleEndian : boBigEndian;
    ForEachLoggedItem(t.Regions, order, [&](uint64_t type, size_t i, int64_t count) {
      if (type == kInodeItem) LoggedInode(d, t.Regions, i, count, order, ignored);
    });
  };
  // A transaction ends in its commit: the records past it are not read.
  for (int64_t p = first; p < length && join.Committed == 0;) {
    TLogRecord rec;
    if (!ReadLogRecord(d, rec, p)) break;
    // A transaction with nothing of it in its first record began elsewhere.
    if (!JoinLogRecord(rec, first, join, take) || (join.Open.empty() && join.Committed == 0)) break;
  }
  // One the log ends in without its commit, as the log pass read it.
  for (const auto& [tid, t] : join.Open) take(tid, t);
  return std::any_of(AExtents.begin(), AExtents.end(), [](const TExtent& e) { return e.Block > 0 && !e.Unwritten; });
}

const TXFS::TReplay* TXFS::ReplayOf(PDriveInfo d) {
  if (FReplaying || !d || !IsSystemFilled(d) || d->XFSInfo.JournalBlock <= 0) return nullptr;
  for (const TReplay& r : FReplays)
    if (r.DriveId == d->Id && r.FirstSector == d->FirstSector) return &r;
  if (FReplays.size() >= kXrMaxReplays) FReplays.erase(FReplays.begin());
  TReplay r;
  r.DriveId = d->Id;
  r.FirstSector = d->FirstSector;
  FReplaying = true;
  try {
    BuildReplay(d, r);
  } catch (const std::exception&) {
    // What was gathered before memory ran out is a replay cut short.
    ++r.Unusable;
  }
  FReplaying = false;
  if ((r.Unusable > 0 || r.Uncommitted > 0) && Drives) {
    std::string why;
    if (r.Uncommitted > 0) why += std::to_string(r.Uncommitted) + " transactions were never committed";
    if (r.Unusable > 0)
      why += std::string(why.empty() ? "" : "; ") + std::to_string(r.Unusable) + " logged changes could not be read";
    Drives->AddOpenNote(d->Drive,
                        "the log of the XFS volume at sector " + std::to_string(d->FirstSector) +
                            " was replayed in part: " + why + ", and their changes are not shown",
                        true, TDrives::TNoteSource::Reader);
  }
  FReplays.push_back(std::move(r));
  return &FReplays.back();
}

void TXFS::BuildReplay(PDriveInfo d, TReplay& r) {
  const TXFSInfo& x = d->XFSInfo;
  int64_t start = 0;
  if (x.JournalSize == 0 || !BlockNumberToByte(d, x.JournalBlock, start)) return;
  const int64_t length = MulClamp(x.JournalSize, x.BlockSize);
  // Every whole record of the log, in the order it was written. A log that
  // has gone round keeps the previous cycle's records after the newest one,
  // met again past the bytes the head overwrote.
  std::vector<std::pair<uint64_t, int64_t>> records;  // (lsn, position)
  uint64_t tail = 0, newest = 0;
  bool wrapped = false;
  // A replay asked for by a read after the analysis (a file of a volume
  // the partition search found, listed on the drive it lies on) is built
  // whole; only a replay begun during the analysis stops with it.
  const bool duringAnalysis = AnalyseRunning;
  const auto going = [&] { return !duringAnalysis || AnalyseRunning; };
  for (int64_t p = 0; p + kLogBlock <= length && going();) {
    int64_t header = 0, dataLength = 0;
    std::vector<uint32_t> cycles;
    bool little = false;
    uint64_t lsn = 0;
    if (!ReadLogRecordHeader(d, header, cycles, little, dataLength, lsn, p)) {
      // Before the first record: the end of one that went round the log.
      if (!wrapped && !records.empty()) break;
      p = records.empty() ? NextLogHeader(d, p + kLogBlock) : p + kLogBlock;
      if (p < 0) break;
      continue;
    }
    if (records.empty()) wrapped = (lsn >> 32) > 1;
    records.push_back({lsn, p});
    if (lsn >= newest) {
      newest = lsn;
      std::vector<uint8_t> h;
      if (ReadBytes(d, start + p, kLogBlock, h)) tail = TBytesView(h).BE64(kXrRecTailLsn);
    }
    p += header + (dataLength + kLogBlock - 1) / kLogBlock * kLogBlock;
    ApplicationProcessMessages(false);
  }
  std::sort(records.begin(), records.end());
  // Transactions by id: their regions, an operation split over records
  // joined again. The replay keeps what it applies: its cap counts every
  // byte joined.
  TLogJoin join;
  join.Cumulative = true;
  for (const auto& [lsn, at] : records) {
    if (lsn < tail || !going()) continue;
    int64_t p = at;
    TLogRecord rec;
    if (!ReadLogRecord(d, rec, p)) continue;
    const bool whole = JoinLogRecord(rec, at, join, [&, lsn = lsn](uint32_t, const TLogTransaction& t) {
      ApplyTransaction(d, r, t.Regions, rec.LittleEndian, lsn);
    });
    if (!whole) {
      r.Unusable += join.Unusable;
      return;
    }
    ApplicationProcessMessages(false);
  }
  r.Unusable += join.Unusable;
  for (const auto& [tid, t] : join.Open)
    if (!t.Regions.empty()) ++r.Uncommitted;
}

void TXFS::ApplyTransaction(PDriveInfo d, TReplay& r, const std::vector<std::vector<uint8_t>>& regions,
                            bool little, uint64_t lsn) {
  const TByteOrder order = little ? boLittleEndian : boBigEndian;
  const bool whole = ForEachLoggedItem(regions, order, [&](uint64_t type, size_t i, int64_t count) {
    if (type == kBufferItem) ApplyBufferItem(r, regions, i, count, order);
    else if (type == kInodeItem) ApplyInodeItem(d, r, regions, i, count, little, lsn);
  });
  if (!whole) ++r.Unusable;
}

void TXFS::ApplyBufferItem(TReplay& r, const std::vector<std::vector<uint8_t>>& regions, size_t i, int64_t count,
                           TByteOrder order) {
  const TBytesView f(regions[i]);
  if (!f.Contains(0, kXrBufMap)) {
    ++r.Unusable;
    return;
  }
  const uint16_t flags = static_cast<uint16_t>(BytesToInt(f, order, kXrBufFlags, 2));
  const int64_t bytes = static_cast<int64_t>(BytesToInt(f, order, kXrBufLength, 2)) * kLogBlock;
  const int64_t block = static_cast<int64_t>(BytesToInt(f, order, kXrBufBlock, 8));
  const int64_t words = static_cast<int64_t>(BytesToInt(f, order, kXrBufMapSize, 4));
  if (block < 0 || block > INT64_MAX / kLogBlock / 2) {
    ++r.Unusable;
    return;
  }
  const int64_t at = block * kLogBlock;
  // A buffer being freed: its earlier copies must not come back over
  // what the blocks hold now.
  if (flags & kXrBufCancel) {
    r.Buffers.erase(at);
    return;
  }
  // Inode clusters are logged for their unlinked-list words only; the
  // inodes themselves come from their own items.
  if (flags & kXrBufInode) return;
  if (bytes <= 0 || bytes > kXrMaxBufferBytes || words <= 0 || !f.Contains(kXrBufMap, words * 4)) {
    ++r.Unusable;
    return;
  }
  TReplayBuffer& b = r.Buffers[at];
  if (static_cast<int64_t>(b.Data.size()) != bytes) {
    b.Data.assign(static_cast<size_t>(bytes), 0);
    b.Logged.assign(static_cast<size_t>((bytes + kXrChunk - 1) / kXrChunk), 0);
  }
  r.MaxBuffer = std::max(r.MaxBuffer, bytes);
  const int64_t bits = std::min(words * 32, (bytes + kXrChunk - 1) / kXrChunk);
  auto set = [&](int64_t bit) {
    return (BytesToInt(f, order, kXrBufMap + bit / 32 * 4, 4) >> (bit % 32)) & 1;
  };
  size_t k = i + 1;
  for (int64_t bit = 0; bit < bits;) {
    if (!set(bit)) {
      ++bit;
      continue;
    }
    int64_t n = 1;
    while (bit + n < bits && set(bit + n)) ++n;
    if (k >= i + static_cast<size_t>(count)) {
      ++r.Unusable;
      return;
    }
    const std::vector<uint8_t>& reg = regions[k++];
    const int64_t off = bit * kXrChunk;
    const int64_t len = std::min({static_cast<int64_t>(reg.size()), n * kXrChunk, bytes - off});
    std::copy_n(reg.begin(), len, b.Data.begin() + off);
    for (int64_t c = bit; c < bit + n; ++c) b.Logged[static_cast<size_t>(c)] = 1;
    bit += n;
  }
}

void TXFS::ApplyInodeItem(PDriveInfo d, TReplay& r, const std::vector<std::vector<uint8_t>>& regions, size_t i,
                          int64_t count, bool little, uint64_t lsn) {
  const TBytesView f(regions[i]);
  const TByteOrder order = little ? boLittleEndian : boBigEndian;
  if (static_cast<int64_t>(f.Size) < kXrInodeFormatSize) {
    // The 32-bit layout of old kernels is not read.
    ++r.Unusable;
    return;
  }
  const uint32_t fields = static_cast<uint32_t>(BytesToInt(f, order, kXrInoFields, 4));
  const int64_t block = static_cast<int64_t>(BytesToInt(f, order, kXrInoBlock, 8));
  const int64_t offset = static_cast<int64_t>(BytesToInt(f, order, kXrInoOffset, 4));
  const int64_t size = d->XFSInfo.InodeSize;
  if (block < 0 || block > INT64_MAX / kLogBlock / 2 || offset < 0 || offset > kXrMaxBufferBytes || size <= 0) {
    ++r.Unusable;
    return;
  }
  size_t k = i + 1;
  const size_t end = i + static_cast<size_t>(count);
  TReplayInode& n = r.Inodes[block * kLogBlock + offset];
  n.Lsn = lsn;
  if ((fields & kLogCore) && k < end) {
    if (!XfsLogCoreToDisk(TBytesView(regions[k]), little, n.Core)) ++r.Unusable;
    ++k;
  }
  const uint32_t fork = fields & (kXrLogData | kLogExtents | kLogBtreeRoot);
  if (fork && k < end) {
    // A root logged in memory's layout is not the volume's: the fork the
    // volume holds is read instead.
    if (fork == kLogBtreeRoot) {
      n.Fork.clear();
      n.HasFork = false;
    } else {
      n.Fork = regions[k];
      n.HasFork = true;
    }
  }
}

void TXFS::ApplyReplayBuffers(const TReplay& r, int64_t AByteOffset, int64_t ACount, uint8_t* ADest) const {
  if (r.Buffers.empty()) return;
  auto it = r.Buffers.lower_bound(AByteOffset - r.MaxBuffer + 1);
  for (; it != r.Buffers.end() && it->first < AByteOffset + ACount; ++it) {
    const TReplayBuffer& b = it->second;
    for (size_t c = 0; c < b.Logged.size(); ++c) {
      if (!b.Logged[c]) continue;
      const int64_t from = std::max<int64_t>(it->first + static_cast<int64_t>(c) * kXrChunk, AByteOffset);
      const int64_t to = std::min<int64_t>(
          {it->first + static_cast<int64_t>(c + 1) * kXrChunk, it->first + static_cast<int64_t>(b.Data.size()),
           AByteOffset + ACount});
      if (from < to) std::memcpy(ADest + (from - AByteOffset), b.Data.data() + (from - it->first), to - from);
    }
  }
}

void TXFS::ApplyReplayInode(const TReplay& r, int64_t AByteOffset, std::vector<uint8_t>& AInode) const {
  const auto it = r.Inodes.find(AByteOffset);
  if (it == r.Inodes.end() || it->second.Core.empty()) return;
  const TReplayInode& n = it->second;
  const TBytesView disk(AInode);
  // A v3 inode written back after the logged copy is newer than it.
  if (disk.Contains(0, kXrCoreSizeV3) && disk.BE16(0) == 0x494E && disk.U8(4) >= 3 && disk.BE64(112) > n.Lsn)
    return;
  if (n.Core.size() > AInode.size()) return;
  std::copy(n.Core.begin(), n.Core.end(), AInode.begin());
  const size_t core = static_cast<size_t>(n.Core.size() >= static_cast<size_t>(kXrCoreSizeV3) ? kXrCoreSizeV3 : kXrCoreSizeV2);
  if (n.HasFork && core < AInode.size()) {
    const size_t len = std::min(n.Fork.size(), AInode.size() - core);
    std::copy_n(n.Fork.begin(), len, AInode.begin() + static_cast<std::ptrdiff_t>(core));
  }
}
