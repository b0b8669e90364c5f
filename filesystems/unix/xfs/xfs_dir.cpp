// XFS directories: short-form directories inside the inode, directory blocks
// (with the old entries left in their free space) and the walks over the
// blocks of a directory held in extents or a B+tree.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/xfs/e_uXFS.h"

namespace {

constexpr uint32_t kBlockDirMagic = 0x58443242;   // "XD2B"
constexpr uint32_t kDataBlockMagic = 0x58443244;  // "XD2D"
constexpr uint32_t kBlockDir3Magic = 0x58444233;  // "XDB3"
constexpr uint32_t kDataBlock3Magic = 0x58444433; // "XDD3"
// Offset of the first data entry, which depends on the magic: 16 bytes for XD2B and XD2D, 64 for
// XDB3 and XDD3.
constexpr int64_t kDirHeader = 16, kDir3Header = 64;
constexpr uint16_t kFreeTag = 0xFFFF;
// Entry sizes are counted from this and rounded to 8: inode 8, length 1, tag 2.
constexpr int64_t kEntryFixed = 11;
// The smallest entry: a one-letter name takes 11 + 1 bytes, 13 with a type byte, and both round up
// to 16. It is also what must remain in the buffer for an entry to be tried.
constexpr int64_t kEntryStep = 16;
// Extension lengths (dot included) that make a name a file when nothing
// else tells: short-form entries allow 4, directory blocks 5.
constexpr int kShortFormExtension = 4, kBlockExtension = 5;

TXFS::TFileType TypeFromEntryByte(uint8_t b) {
  switch (b) {
    case 1: return TXFS::ftRegularFile;
    case 2: return TXFS::ftDirectory;
    case 3: return TXFS::ftCharacterDevice;
    case 4: return TXFS::ftBlockDevice;
    case 5: return TXFS::ftFIFO;
    case 6: return TXFS::ftSocket;
    case 7: return TXFS::ftSymbolicLink;
    default: return TXFS::ftUnknown;
  }
}

// The limit counts the dot, so with 4 "a.txt" is a file but "a.jpeg" a directory; with 5 both are
// files. A name without a dot is taken as a directory.
TXFS::TFileType FileTypeFromName(const std::string& name, size_t limit) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return TXFS::ftDirectory;
  const size_t ext = name.size() - dot;
  return ext >= 1 && ext <= limit ? TXFS::ftRegularFile : TXFS::ftDirectory;
}

bool Listed(TXFS::TFileType t) { return t == TXFS::ftDirectory || t == TXFS::ftRegularFile; }

// Names from free space are believed only when a file could carry them.
bool HasValidFileNameChars(const std::string& name) {
  // The bytes are taken as unsigned, so those of multi-byte UTF-8 characters (128 and up) pass the
  // test against 32.
  for (unsigned char c : name)
    if (c < 32 || c == '"' || c == '/' || c == ':' || c == '<' || c == '>' || c == '\\' || c == '|')
      return false;
  return true;
}

// Blocks the device can hold: no directory has more distinct blocks, so a
// damaged map that names more is cut there.
int64_t DeviceBlocks(const TDriveInfo* d) {
  // The file system's own block count stands in when the drive's sector count is not known.
  const int64_t bytes = d->SectorsCount > 0 ? MulClamp(d->SectorsCount, d->BytesPerSector)
                                            : MulClamp(d->XFSInfo.TotalBlockCount, d->XFSInfo.BlockSize);
  return std::max<int64_t>(1, bytes / std::max<uint32_t>(1, d->XFSInfo.BlockSize));
}

}  // namespace

void TXFS::ParseShortFormDirectory(TBytesView buf, int64_t P, TFileEntries& AEntries, bool ATypeInEntry) {
  const int count = buf.U8(P);
  const int64_t W = buf.U8(P + 1) ? 8 : 4;
  // Tells the two layouts apart. With 4-byte inode numbers this is byte 9: packed entries start at
  // 6 and byte 9 is the first character of a name, while padded entries start at 8 and byte 9 is
  // the filler after the name length.
  const bool padded = buf.U8(P + W + 5) == 0;
  int64_t pos = P + (padded ? 4 + W : 2 + W);
  for (int i = 0; i < count; ++i) {
    if (!buf.Contains(pos, 1)) break;
    const int64_t n = buf.U8(pos);
    pos += padded ? 8 : 3;
    // A length that runs out of the buffer ends the walk; the entries already found are kept.
    if (!buf.Contains(pos, n)) break;
    TFileEntry e;
    e.FileName = BytesToString(TTextEncoding::Utf8, buf, static_cast<int32_t>(pos), static_cast<int32_t>(n));
    pos += n;
    if (ATypeInEntry) {
      if (!buf.Contains(pos, 1)) break;
      e.FileType = TypeFromEntryByte(buf.U8(pos));
      pos += 1;
    } else {
      e.FileType = FileTypeFromName(e.FileName, kShortFormExtension);
    }
    if (!buf.Contains(pos, W)) break;
    e.Inode = static_cast<int64_t>(BytesToInt(buf, boBigEndian, pos, W) & INT64_MAX);
    pos += W + (padded ? 3 : 0);
    if (Listed(e.FileType) && !e.FileName.empty()) AEntries.push_back(std::move(e));
  }
}

// Returns 1 for a block that also holds leaf entries and a tail, 2 for one with data entries only,
// and 0 for anything else, leaving AHeaderSize as it was.
uint8_t TXFS::GetDirectoryBlockType(TBytesView buf, int64_t APos, int64_t& AHeaderSize) {
  switch (buf.BE32(APos)) {
    case kBlockDirMagic: AHeaderSize = kDirHeader; return 1;
    case kDataBlockMagic: AHeaderSize = kDirHeader; return 2;
    case kBlockDir3Magic: AHeaderSize = kDir3Header; return 1;
    case kDataBlock3Magic: AHeaderSize = kDir3Header; return 2;
    default: return 0;
  }
}

// Tries one entry at APos and moves APos forward. AFreeEnd carries the end of the current free
// region from call to call, so the caller starts it at 0 and passes the same variable for the
// whole block.
void TXFS::ParseDataEntry(const TDriveInfo* d, TBytesView buf, TFileEntries& AEntries, int64_t& ADirInode,
                          int64_t& AFreeEnd, int64_t& APos) {
  int64_t size = 0;
  const int64_t at = APos;
  if (buf.Contains(at, kEntryStep)) {
    TFileEntry e;
    bool suspicious = false;
    if (buf.BE16(at) == kFreeTag) {
      // A free region keeps the low half of the old entry's inode number,
      // its name length and its name.
      e.Inode = buf.BE32(at + 4);
      const int64_t length = buf.BE16(at + 2);
      // A free tag met inside a region that is still open does not move the region's end.
      if (at >= AFreeEnd && length > 0) AFreeEnd = at + length;
    } else {
      e.Inode = static_cast<int64_t>(buf.BE64(at) & INT64_MAX);
      // Inode numbers never reach the top 16 bits: such bytes are not an entry.
      suspicious = buf.BE16(at) != 0;
    }
    int64_t n = buf.U8(at + 8);
    if (buf.Contains(at + 9, n)) {
      for (int64_t i = 0; i < n; ++i)
        if (buf.U8(at + 9 + i) == 0) {
          // A zero byte inside the name marks the entry as deleted and cuts the name there; the
          // shortened length also sets the entry's size below.
          e.Deleted = true;
          n = i;
          break;
        }
      if (n > 0) e.FileName = BytesToString(TTextEncoding::Utf8, buf, static_cast<int32_t>(at + 9), static_cast<int32_t>(n));
    }
    if (e.FileName == ".") {
      // Neither "." nor ".." is listed. Their size stays 0, and the minimum step of 16 is exactly
      // what both occupy.
      ADirInode = e.Inode;
    } else if (e.FileName != ".." && !e.FileName.empty()) {
      e.Deleted = e.Deleted || at < AFreeEnd;
      const bool typeByte = d && d->XFSInfo.FlagInodeTypeInDir;
      // A 10-letter name with a type byte takes 10 + 11 + 1 = 22 bytes, rounded to 24.
      size = n + kEntryFixed + (typeByte ? 1 : 0);
      e.FileType = typeByte ? TypeFromEntryByte(buf.U8(at + 9 + n)) : FileTypeFromName(e.FileName, kBlockExtension);
      size = (size + 7) / 8 * 8;
      // What follows a real entry is the end of the buffer, the zero top byte of an inode number
      // or the 0xFF of a free tag. Only deleted entries are dropped for failing this.
      const bool followed = !buf.Contains(at + size, 1) || buf.U8(at + size) == 0 || buf.U8(at + size) == 0xFF;
      if (!(e.Deleted && !followed) && Listed(e.FileType) &&
          (!e.Deleted || (HasValidFileNameChars(e.FileName) && !suspicious)))
        AEntries.push_back(std::move(e));
    }
  }
  int64_t next = at + std::max(size, kEntryStep);
  if (AFreeEnd > 0 && next >= AFreeEnd) {
    // Back onto the first live entry after the region; a region that ends
    // before where this entry began must not send the walk backwards.
    if (AFreeEnd > at) next = AFreeEnd;
    AFreeEnd = 0;
  }
  APos = next;
}

void TXFS::ParseDataBlock(const TDriveInfo* d, TBytesView buf, TFileEntries& AEntries, int64_t& ADirInode,
                          int64_t AHeaderSize) {
  int64_t pos = AHeaderSize, freeEnd = 0;
  while (buf.Contains(pos, kEntryStep)) {
    ParseDataEntry(d, buf, AEntries, ADirInode, freeEnd, pos);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) break;
  }
}

void TXFS::ParseBlockDirectory(const TDriveInfo* d, TBytesView buf, TFileEntries& AEntries,
                               int64_t& ADirInode, int64_t AHeaderSize) {
  const int64_t len = static_cast<int64_t>(buf.Size);
  int64_t end = len;
  // A whole block ends in its tail (leaf count, stale count) with the 8-byte
  // leaf entries before it; the data entries end before those.
  const int64_t dirBlock = d ? int64_t{d->XFSInfo.DirectoryBlocks} * d->XFSInfo.BlockSize : 0;
  if (len == dirBlock && len >= 8) {
    const int64_t leaves = buf.BE32(len - 8);
    // In a block of 4096 bytes with 10 leaf entries, leaves and tail start at 4008. The end is set
    // 8 lower, at 4000, because 8 is added back after the zeros are trimmed.
    if (8 * leaves + 16 <= len) end = len - (8 * leaves + 16);
  }
  while (end > 0 && buf.U8(end - 1) == 0) --end;
  // The trim can also take zero bytes that belong to the last entry, such as its padding; these 8
  // bytes make up for them.
  if (end > 0) end += 8;
  // Caps the number of entries tried: an end of 4008 and a header of 64 allow 246.
  int64_t limit = (end - AHeaderSize) / 16;
  if (end < AHeaderSize) limit = 1;
  int64_t pos = AHeaderSize, freeEnd = 0;
  for (int64_t i = 0; i < limit; ++i) {
    ParseDataEntry(d, buf, AEntries, ADirInode, freeEnd, pos);
    if (end < pos + kEntryStep) break;
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) break;
  }
}

// False means only that the block cannot be placed on the drive, which stops the walk over an
// extent list. A block already seen, unreadable or without a known magic returns true, so the walk
// goes on.
bool TXFS::AnalyseDirectoryBlock(PDriveInfo d, TFileEntries& AEntries, int64_t ABlock) {
  int64_t sector = 0;
  if (!BlockNumberToSectorNumber(d, ABlock, sector)) return false;
  if (d->SectorsCount > 0 && sector >= d->SectorsCount) return false;
  // The block is marked before it is read, so a second reference to it adds no duplicate entries.
  if (CheckAnalysedBlock(true, ABlock)) return true;
  std::vector<uint8_t> buf;
  // Reads a whole directory block from any file-system block the callers pass. A start in the
  // middle of a directory block normally shows no magic and adds nothing.
  if (!ReadBlock(d, ABlock, int64_t{d->XFSInfo.DirectoryBlocks} * d->XFSInfo.BlockSize, buf)) return true;
  const TBytesView v(buf);
  int64_t header = 0, dirInode = 0;
  switch (GetDirectoryBlockType(v, 0, header)) {
    case 1: ParseBlockDirectory(d, v, AEntries, dirInode, header); break;
    case 2: ParseDataBlock(d, v, AEntries, dirInode, header); break;
    default: break;
  }
  return true;
}

void TXFS::AnalyseExtentsDirectory(PDriveInfo d, TBytesView buf, TFileEntries& AEntries,
                                   const TInodeCore& core, int64_t fork) {
  TExtents list;
  // Holes are not filled in, as the walk needs only the blocks and not their place in the file. A
  // count of 0 switches to the stricter checks for freed inodes.
  ReadExtentRecords(d, buf.Sub(fork, static_cast<int64_t>(buf.Size) - fork), false, list,
                    core.DataExtentCount, 0);
  // One budget for all the extents together; a single damaged record can claim up to 2097151
  // blocks.
  int64_t budget = DeviceBlocks(d);
  for (const TExtent& e : list) {
    if (e.Block <= 0) continue;
    for (int64_t j = 0; j < e.Count; ++j) {
      if (--budget < 0 || !AnalyseDirectoryBlock(d, AEntries, e.Block + j)) return;
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) return;
    }
  }
}

void TXFS::AnalyseBtreeDirectory(PDriveInfo d, TBytesView buf, TFileEntries& AEntries,
                                 const TInodeCore& core, int64_t fork) {
  const int level = buf.BE16(fork);
  const int64_t records = buf.BE16(fork + 2);
  if (level == 0 || level > 16) return;
  // The fork's size decides where the pointers lie. A 512-byte inode with its fork at 176 and no
  // attribute fork gives 336; less the 4 bytes of level and count, that is room for 20 keys, so
  // the pointers start 160 bytes after those 4.
  const int64_t forkSize = core.ExtAttrOffset ? core.ExtAttrOffset
                                              : int64_t{d->XFSInfo.InodeSize} - fork;
  std::vector<int64_t> children;
  ReadBtreePointers(buf, fork + 4, forkSize - 4, children, records);
  for (int64_t c : children) {
    AnalyseDirectoryBtreeNode(d, level, AEntries, c);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
}

void TXFS::AnalyseDirectoryBtreeNode(PDriveInfo d, int AParentLevel, TFileEntries& AEntries, int64_t ABlock) {
  int64_t sector = 0;
  if (!BlockNumberToSectorNumber(d, ABlock, sector) || CheckAnalysedBlock(true, ABlock)) return;
  std::vector<uint8_t> buf;
  if (!ReadBlock(d, ABlock, d->XFSInfo.BlockSize, buf)) return;
  ApplicationProcessMessages(false);
  if (!AnalyseRunning) return;
  const TBytesView v(buf);
  uint16_t records = 0, level = 0;
  int64_t header = 0;
  // Each level must be lower than its parent's, so the recursion ends even when the pointers are
  // damaged.
  if (!ReadBtreeBlockHeader(v, records, level, header) || level >= AParentLevel) return;
  if (level > 0) {
    std::vector<int64_t> children;
    ReadBtreePointers(v, header, static_cast<int64_t>(v.Size) - header, children, records);
    for (int64_t c : children) {
      AnalyseDirectoryBtreeNode(d, level, AEntries, c);
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) return;
    }
    return;
  }
  TExtents list;
  ReadExtentRecords(d, v, false, list, records, header);
  int64_t budget = DeviceBlocks(d);
  for (const TExtent& e : list) {
    if (e.Block <= 0) continue;
    for (int64_t j = 0; j < e.Count && --budget >= 0; ++j) {
      // The result is ignored here: a block that cannot be placed is passed over and the rest of
      // the extent is still tried.
      AnalyseDirectoryBlock(d, AEntries, e.Block + j);
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) return;
    }
  }
}
