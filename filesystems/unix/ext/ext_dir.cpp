// ext directory blocks and the analysis walk from the root inode.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uListingSink.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "filesystems/unix/ext/ext_layout.h"

using namespace ext;

namespace {

constexpr uint32_t kRootInode = 2;
// Removed names held back for an inode in use, at most: past that they are
// listed as met (a volume of hostile folders must not grow the list unbounded).
constexpr size_t kMaxPendingInUse = size_t{1} << 18;
constexpr uint8_t kDirStartPattern[24] = {0, 0, 0, 0, 0x0C, 0, 1, 2, 0x2E, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 2, 2, 0x2E, 0x2E, 0, 0};
constexpr bool kDirStartCompared[24] = {false, false, false, false, true, true, true, true,
                                        true,  true,  true,  true,  false, false, false, false,
                                        false, false, true,  true,  true,  true,  true,  true};

TExtX::TFileType TypeFromCode(uint8_t code) {
  switch (code) {
    case 1: return TExtX::ftRegularFile;
    case 2: return TExtX::ftDirectory;
    case 3: return TExtX::ftCharacterDevice;
    case 4: return TExtX::ftBlockDevice;
    case 5: return TExtX::ftFIFO;
    case 6: return TExtX::ftSocket;
    case 7: return TExtX::ftSymbolicLink;
    default: return TExtX::ftUnknown;
  }
}

bool HasValidFileNameChars(const std::string& name) {
  for (unsigned char c : name)
    if (c < 32 || c == '"' || c == '/' || c == ':' || c == '<' || c == '>' || c == '\\' || c == '|')
      return false;
  return true;
}

// What is left of a removed record may be any bytes: a stale name with a
// control byte, a slash or bytes that are not UTF-8 is no name anyone gave.
bool IsPlausibleStaleName(const std::string& name) {
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const size_t n = Utf8SequenceLength(name, i);
    if (n == 0 || c < 0x20 || c == 0x7F || c == '/') return false;
    i += n;
  }
  return true;
}

// A hashed directory's first block is the index root: "." and a ".." record
// over the rest of the block, the index's description, then entries that
// name the directory's leaves by their block within the directory. The
// blocks the directory spans, by the leaves its root names; 0 when the block
// is no such root, or the index has more levels than the root.
int64_t IndexedDirectoryBlocks(TBytesView b) {
  constexpr int64_t kDotDotLen = 16, kInfoLength = 29, kLevels = 30, kLimit = 32, kCount = 34, kIndexEntries = 32;
  constexpr int64_t kEntrySize = 8, kEntryBlock = 4;
  const int64_t bs = static_cast<int64_t>(b.Size);
  if (bs < 1024 || b.LE16(dir_entry::REC_LEN) != 12 || b.LE16(kDotDotLen) != bs - 12 || b.U8(kInfoLength) != 8 ||
      b.U8(kLevels) != 0)
    return 0;
  const int64_t limit = b.LE16(kLimit), count = b.LE16(kCount);
  if (count == 0 || count > limit || limit > (bs - kIndexEntries) / kEntrySize) return 0;
  // The kernel keeps the top bits of an entry's block for itself.
  constexpr uint32_t kBlockMask = 0x0FFFFFFF;
  int64_t last = 0;
  for (int64_t i = 0; i < count; ++i)
    last = std::max<int64_t>(last, b.LE32(kIndexEntries + kEntrySize * i + kEntryBlock) & kBlockMask);
  return last + 1;
}

}  // namespace

bool TExtX::ParseDirectoryBlock(TBytesView buf, int64_t p, int64_t& consumed,
                                TDirectoryEntries& entries, bool AScanMode, bool ACheckStart) const {
  consumed = 0;
  int64_t end = 0;  // end of the live record around p
  const int64_t len = static_cast<int64_t>(buf.Size);
  // Without the filetype feature, the byte after the name length is the
  // high byte of a 16-bit length, and the type comes from the inode.
  const bool typeInDir = FParseTypeInDir;
  bool first = true;
  if (ACheckStart && AScanMode && !StartsDirectory(buf.Sub(p, len - p))) return false;
  // Every step moves p forward (to the live record's end at least), so the loop ends.
  for (;;) {
    // The stale records in a live record's slack need not fill it: the
    // kernel leaves a tail shorter than a record header when it merges
    // records, and the live chain goes on at the record's end.
    if (p < end && p + dir_entry::NAME > end) p = end;
    if (p >= len) return true;
    if (p + 5 > len - 1) return false;
    const bool deleted = p < end;
    const int64_t nameLen = typeInDir ? buf.U8(p + dir_entry::NAME_LEN) : buf.LE16(p + dir_entry::NAME_LEN);
    int64_t m = nameLen == 0 ? 0 : ((8 + nameLen + 3) / 4) * 4;
    bool skip = false;
    if (deleted) {
      if (p + m > len) m = 0;
    } else {
      const int64_t recLen = buf.LE16(p + dir_entry::REC_LEN);
      if (recLen == 0) return false;
      end = p + recLen;
    }
    if (m == 0) {
      p = end;
      skip = true;
    }
    if (!skip) {
      if (p + m > len) return false;
      const uint32_t inode = buf.LE32(p + dir_entry::INODE);
      const TFileType type = typeInDir ? TypeFromCode(buf.U8(p + dir_entry::FILE_TYPE)) : ftUnknown;
      if (AScanMode ? (type != ftDirectory && type != ftRegularFile)
                    : (typeInDir && type == ftUnknown)) {
        skip = true;
      } else {
        int64_t n = nameLen;
        if (deleted && p + 8 + n > end) n = end - p - 8;
        std::string name;
        if (n > 0) {
          const TBytesView raw = buf.Sub(p + 8, n);
          int64_t used = n;
          if (deleted) {
            for (int64_t i = 0; i < n; ++i)
              if (raw.U8(i) == 0) {
                used = i;
                m = i + 8;
                break;
              }
          }
          name.assign(reinterpret_cast<const char*>(raw.Data), static_cast<size_t>(used));
          if (deleted && !IsPlausibleStaleName(name)) name.clear();
        }
        // The folder's own "." belongs at the start of its first block.
        // Anywhere else: a scan's candidate block is no directory; in a
        // walked folder a "." that names a folder (a link back up, or damage)
        // is skipped and the rest kept, while one that names a file is a
        // file with an odd name, listed as such.
        const bool strayDot = name == "." && !(first && ACheckStart);
        if (strayDot && AScanMode) return false;
        if (!name.empty() && !(strayDot && (type == ftDirectory || type == ftUnknown)))
          entries.push_back({inode, deleted, type, name});
      }
    }
    if (!(skip && m == 0)) {
      if (p + m > end) {
        p = end;
      } else {
        p += m;
        consumed += m;
      }
    }
    first = false;
    if (!AnalyseRunning) return false;
    if (p >= len) return true;
  }
}

void TExtX::ParseInlineDirectory(uint32_t ino, const std::vector<uint8_t>& data, TDirectoryEntries& entries) const {
  // i_block starts with the parent's inode number instead of "." and "..";
  // its other 56 bytes hold one chain of records, the system.data value
  // another.
  constexpr int64_t kParent = 4, kBlockBytes = inode::BLOCK_BYTES;
  const TBytesView v(data);
  if (!v.Contains(0, kBlockBytes)) return;
  entries.push_back({ino, false, ftDirectory, "."});
  entries.push_back({v.LE32(0), false, ftDirectory, ".."});
  int64_t consumed = 0;
  ParseDirectoryBlock(v.Sub(kParent, kBlockBytes - kParent), 0, consumed, entries, false, false);
  if (v.Size > static_cast<size_t>(kBlockBytes))
    ParseDirectoryBlock(v.Sub(kBlockBytes, static_cast<int64_t>(v.Size) - kBlockBytes), 0, consumed, entries, false, false);
}

void TExtX::DropScanWindow() {
  FScanWindow = {};
  FScanWindowDrive = nullptr;
  FScanWindowFirst = -1;
  FScanWindowCount = 0;
  FScanSpanEnd = 0;
  FScanFailedFirst = FScanFailedEnd = -1;
  FScanBlock = {};
  FScanBlockDrive = nullptr;
  FScanBlockNumber = -1;
}

const uint8_t* TExtX::ScanBlock(PDriveInfo d, int64_t block) {
  const TExtXInfo& x = d->ExtXInfo;
  const int64_t bps = SectorSizeOf(d);
  const int64_t bs = x.BlockSize;
  if (bs <= 0 || bps <= 0 || bs % bps != 0) return nullptr;
  auto inside = [&] {
    return FScanWindowDrive == d && block >= FScanWindowFirst && block < FScanWindowFirst + FScanWindowCount;
  };
  const bool failed = block >= FScanFailedFirst && block < FScanFailedEnd;
  if (!inside() && !failed) {
    // A piece of up to 1 MiB from this block on, within the volume and the
    // blocks the scan looks at.
    constexpr int64_t kWindowBytes = int64_t{1} << 20;
    const int64_t end = std::min(std::max(FScanSpanEnd, block + 1), x.TotalBlockCount);
    const int64_t count = std::min<int64_t>(std::max<int64_t>(kWindowBytes / bs, 1), end - block);
    FScanWindowDrive = nullptr;
    if (count > 1 && SetByteArrayLength(FScanWindow, count * bs)) {
      const int64_t failedBefore = General->FailedSectorTotal;
      ++ScanReads;
      const int got = General->ReadSectors(d, d->FirstSector + BlockToSector(d, block), count * bs / bps,
                                           FScanWindow.data());
      // A piece with an unreadable sector (or one past the image's end) is
      // not kept: its blocks are read one by one, so that only those the
      // scan looks at count as lost.
      if (got > 0 && General->FailedSectorTotal == failedBefore) {
        FScanWindowDrive = d;
        FScanWindowFirst = block;
        FScanWindowCount = count;
      } else {
        General->FailedSectorTotal = failedBefore;
        FScanFailedFirst = block;
        FScanFailedEnd = block + count;
      }
    }
  }
  if (inside()) return FScanWindow.data() + (block - FScanWindowFirst) * bs;
  // Read alone, and once: the start test and the parse look at the same block.
  if (FScanBlockDrive != d || FScanBlockNumber != block || static_cast<int64_t>(FScanBlock.size()) != bs) {
    FScanBlockDrive = nullptr;
    if (!SetByteArrayLength(FScanBlock, bs)) return nullptr;
    std::fill(FScanBlock.begin(), FScanBlock.end(), 0);
    ++ScanReads;
    General->ReadSectors(d, d->FirstSector + BlockToSector(d, block), bs / bps, FScanBlock.data());
    FScanBlockDrive = d;
    FScanBlockNumber = block;
  }
  return FScanBlock.data();
}

void TExtX::ReadScanBlock(PDriveInfo d, int64_t block, uint8_t* out) {
  if (const uint8_t* p = ScanBlock(d, block)) std::memcpy(out, p, d->ExtXInfo.BlockSize);
}

bool TExtX::StartsDirectory(TBytesView b) {
  if (!b.Contains(0, 24)) return false;
  for (int i = 0; i < 24; ++i)
    if (kDirStartCompared[i] && b.U8(i) != kDirStartPattern[i]) return false;
  return true;
}

bool TExtX::ScanBlockMayStartDirectory(PDriveInfo d, int64_t block) {
  const uint8_t* p = ScanBlock(d, block);
  return p && StartsDirectory(TBytesView(p, d->ExtXInfo.BlockSize));
}

void TExtX::NoteFolderRuns(uint32_t ino, const TDataBlocks& runs) {
  int64_t logical = 0;
  for (const TDataBlock& r : runs) {
    if (r.Start > 0 && r.Count > 0) {
      FFolderRuns.push_back({r.Start, r.Count, logical, ino});
      FFolderRunsSorted = false;
    }
    logical += std::max<int64_t>(r.Count, 0);
  }
}

const TExtX::TFolderRun* TExtX::FolderRunOf(int64_t block) {
  if (!FFolderRunsSorted) {
    std::sort(FFolderRuns.begin(), FFolderRuns.end(),
              [](const TFolderRun& a, const TFolderRun& b) { return a.Start < b.Start; });
    FFolderRunsSorted = true;
  }
  auto it = std::upper_bound(FFolderRuns.begin(), FFolderRuns.end(), block,
                             [](int64_t v, const TFolderRun& r) { return v < r.Start; });
  const TFolderRun* found = nullptr;
  // Runs start in order but may be long: the few before the block that
  // could reach it are looked at, and a block two folders claim is no
  // one's (a damaged map, or a block handed on).
  for (int k = 0; it != FFolderRuns.begin() && k < 64; ++k) {
    --it;
    if (block - it->Start < it->Count) {
      if (found && found->Inode != it->Inode) return nullptr;
      found = &*it;
    }
  }
  return found;
}

void TExtX::ReadDirectoryRuns(PDriveInfo d, const TDataBlocks& runs, bool AScanMode,
                              TDirectoryEntries& entries, size_t* AOwnEntries) {
  entries.clear();
  if (AOwnEntries) *AOwnEntries = 0;
  if (!IsSystemFilled(d) || !General) return;
  const TExtXInfo& x = d->ExtXInfo;
  const int32_t bps = SectorSizeOf(d);
  FParseTypeInDir = x.HasFileTypeInDirs;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, x.BlockSize)) return;
  // A hashed directory's root names its leaves: the blocks of the scan's run
  // after the last of them belong to some other folder, whose first block
  // is elsewhere (a folder that grew after its neighbour was made).
  int64_t span = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    if (runs[r].Count <= 0 || runs[r].Start <= 0) continue;
    for (int64_t j = 0; j < runs[r].Count; ++j) {
      if (AOwnEntries && (span == 0 || j < span)) *AOwnEntries = entries.size();
      std::fill(buf.begin(), buf.end(), 0);
      if (AScanMode)
        ReadScanBlock(d, runs[r].Start + j, buf.data());
      else if (General->ReadSectors(d, d->FirstSector + BlockToSector(d, runs[r].Start + j), x.BlockSize / bps,
                                    buf.data()) > 0)
        OverlayReplay(d, BlockToSector(d, runs[r].Start + j), x.BlockSize / bps, buf.data());
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) return;
      int64_t consumed = 0;
      // Each block of a directory holds whole records of its own: a damaged
      // or unreadable one costs only its own names, as in the kernel. The
      // scan's run is only a guess at a directory, which a block that does
      // not parse ends.
      if (!ParseDirectoryBlock(TBytesView(buf), 0, consumed, entries, AScanMode, r == 0 && j == 0) && AScanMode)
        break;
      if (AScanMode && r == 0 && j == 0) span = IndexedDirectoryBlocks(TBytesView(buf));
      if (AOwnEntries && (span == 0 || j < span)) *AOwnEntries = entries.size();
    }
  }
}

void TExtX::AddZeroedFile(int32_t D, int32_t fileIndex, int64_t inode) {
  auto it = std::find_if(FZeroedDrives.begin(), FZeroedDrives.end(),
                         [D](const TZeroedDrive& z) { return z.DriveNumber == D; });
  if (it == FZeroedDrives.end()) {
    FZeroedDrives.push_back({D, {}});
    it = FZeroedDrives.end() - 1;
  }
  auto& list = it->ZeroedFiles;
  if (!list.empty() && list.back().FirstCluster == inode && list.back().FileNumber == fileIndex) return;
  // Sort marks the records of an inode named more than once.
  if (!list.empty() && list.back().FirstCluster >= inode) it->Unsorted = true;
  list.push_back(TZeroedFile{inode, fileIndex, 0});
}

void TExtX::TZeroedDrive::Sort() {
  if (!Unsorted) return;
  std::stable_sort(ZeroedFiles.begin(), ZeroedFiles.end(),
                   [](const TZeroedFile& a, const TZeroedFile& b) {
                     return a.FirstCluster != b.FirstCluster ? a.FirstCluster < b.FirstCluster
                                                             : a.FileNumber < b.FileNumber;
                   });
  ZeroedFiles.erase(std::unique(ZeroedFiles.begin(), ZeroedFiles.end(),
                                [](const TZeroedFile& a, const TZeroedFile& b) {
                                  return a.FirstCluster == b.FirstCluster && a.FileNumber == b.FileNumber;
                                }),
                    ZeroedFiles.end());
  for (size_t i = 0; i + 1 < ZeroedFiles.size(); ++i)
    if (ZeroedFiles[i].FirstCluster == ZeroedFiles[i + 1].FirstCluster)
      ZeroedFiles[i].Shared = ZeroedFiles[i + 1].Shared = true;
  Unsorted = false;
}

void TExtX::AddDirectoryEntries(PDriveInfo d, int32_t D, const TDirectoryEntries& entries, bool AFromScan,
                                std::vector<uint32_t>* subdirs, TListingSink* ASink, int64_t AScanBlock) {
  if (entries.size() <= 2 || entries[0].FileName != "." || !d || (!ASink && !Files)) return;
  int64_t parent = entries[0].Inode == kRootInode ? FC_ROOT : entries[0].Inode;
  // A block the scan found whose folder's inode is in use but sits in a
  // sector that could not be read is that live folder's: its entries keep
  // their own states.
  // So is one whose folder's inode is whole, still linked, not freed in the
  // inode bitmap, and maps that very block: a live folder the walk could not
  // reach (its parent's record unreadable).
  bool deletedBlock = AFromScan;
  // The block's folder is live (a copy of one of its blocks, as the journal
  // keeps them, when the block is not its own).
  bool liveFolder = false;
  if (AFromScan) {
    TAnalyzedInode self;
    const bool known = entries[0].Inode != 0 &&
                       (d->ExtXInfo.TotalInodeCount <= 0 || entries[0].Inode <= d->ExtXInfo.TotalInodeCount);
    if (!ReadInode(d, entries[0].Inode, self)) {
      if (FLastInodeLost && known && !IsInodeFree(d, true, entries[0].Inode)) deletedBlock = false;
    } else {
      liveFolder = known && self.FileType == ftDirectory && self.Linked && !IsInodeFree(d, true, entries[0].Inode);
      if (liveFolder && AScanBlock > 0 && !self.Inline &&
          std::any_of(self.DataBlocks.begin(), self.DataBlocks.end(), [&](const TDataBlock& r) {
            return r.Start > 0 && r.Count > 0 && AScanBlock >= r.Start && AScanBlock - r.Start < r.Count;
          }))
        deletedBlock = false;
    }
  }
  // A hashed folder's leaf that splits keeps a stale copy of each entry it
  // moved on: one whose inode is in use and that the folder lists live is
  // that live file again, not a deleted one.
  std::unordered_set<uint32_t> live;
  if (!deletedBlock)
    for (size_t i = 2; i < entries.size(); ++i)
      if (!entries[i].Deleted) live.insert(entries[i].Inode);
  for (size_t i = 2; i < entries.size(); ++i) {
    const TDirectoryEntry& e = entries[i];
    if (e.Deleted && live.count(e.Inode) && !IsInodeFree(d, true, e.Inode)) continue;
    // Slack bytes that only look like a record: no inode of the volume has
    // that number, so no file was ever named there.
    if (e.Deleted && (e.Inode == 0 || (d->ExtXInfo.TotalInodeCount > 0 && e.Inode > d->ExtXInfo.TotalInodeCount)))
      continue;
    TFileInfo info;
    TFiles::ClearInfo(info, D);
    info.blnFolder = e.FileType == ftDirectory;
    info.blnDeleted = deletedBlock || e.Deleted;
    info.strName = e.FileName;
    TAnalyzedInode inode;
    const bool haveInode = ReadInode(d, e.Inode, inode);
    // What a live file holds is no lost directory: the scan passes it by.
    if (!ASink && haveInode && !deletedBlock && !e.Deleted && inode.FileType != ftDirectory && !inode.Inline)
      MarkFileBlocks(d, inode.DataBlocks);
    if (haveInode) {
      // Volumes without type codes in their directories take the type from the inode.
      if (e.FileType == ftUnknown) info.blnFolder = inode.FileType == ftDirectory;
      info.FirstCluster = e.Inode;
      info.aSize = inode.FileType == ftDirectory ? 0 : inode.Size;
      info.TimeStamp.dtCreated = inode.dtInodeChanged;
      info.TimeStamp.dtModified = inode.dtModified;
      info.TimeStamp.dtAccessed = inode.dtAccessed;
    } else {
      if (e.FileType == ftUnknown) continue;  // nothing tells what it is
      // An entry whose inode sits in an unreadable sector: a live one is
      // still the folder's file, listed live with that reason (nothing to
      // save, never an empty file counted whole); a deleted one, of which
      // nothing is left to tell, is passed by.
      if (FLastInodeLost) {
        if (info.blnDeleted && !info.blnFolder) continue;
        info.FirstCluster = e.Inode;
        if (!info.blnFolder) info.DataGone = dgRecordUnreadable;
      }
      if (AFromScan && !((info.blnFolder || e.FileName.find('.') != std::string::npos) &&
                         HasValidFileNameChars(e.FileName)))
        continue;
    }
    if (info.blnDeleted && !info.blnFolder)
      info.DataGone = haveInode ? DeletedDataGone(info.aSize, inode.Inline, inode.DataBlocks) : dgSizeNotRecorded;
    if (info.blnFolder && info.FirstCluster == parent) parent = 0;
    if (ASink) {
      // A folder that names itself would be refused by the found files.
      if (info.blnFolder && info.FirstCluster == parent) continue;
      if (info.blnFolder && subdirs && haveInode) subdirs->push_back(e.Inode);
      if (!ASink->Take(info, parent)) return;
      continue;
    }
    if (haveInode && !info.blnDeleted) FLiveInodes.insert(e.Inode);
    if (info.blnDeleted && !info.blnFolder && haveInode && IsInodeInUse(d, e.Inode)) {
      // A removed name whose inode is in use again: the inode is the file's
      // that has it now (another file, or this one under a new name), whose
      // map is not the removed file's. Only when no live name reaches it
      // (a live record damaged, an open file unlinked) is it this one's.
      if (FLiveInodes.count(e.Inode)) continue;
      if (FPendingInUse.size() < kMaxPendingInUse) {
        FPendingInUse.push_back({info, parent, AFromScan, liveFolder && !e.Deleted && inode.Linked});
        continue;
      }
    }
    if (info.blnFolder) {
      // A block the scan finds may hold entries the walk listed already.
      if (AFromScan && Files->IsAdded(info, parent)) continue;
      if (Files->Add(info, parent, true) >= 0) {
        ++FAnalyzedFolders;
        if (subdirs && haveInode) subdirs->push_back(e.Inode);
      }
    } else if (!AddFoundEntry(D, info, parent, AFromScan)) {
      return;
    }
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
  if (!ASink && !AFromScan && FTotalFolders > 0 && OnAnalyseProgressChanged)
    OnAnalyseProgressChanged(0.07 * std::min(1.0, static_cast<double>(FAnalyzedFolders) /
                                                      static_cast<double>(FTotalFolders)));
}

bool TExtX::AddFoundEntry(int32_t D, const TFileInfo& info, int64_t parent, bool AFromScan) {
  // A block the scan finds may hold entries the walk listed already.
  if (AFromScan && Files->IsAdded(info, parent)) return AnalyseRunning;
  const int32_t n = Files->Add(info, parent, true);
  if (n >= 0 && info.blnDeleted && info.aSize <= 0 && info.DataGone != dgRecordUnreadable) {
    // Only a removed file's inode is emptied by the kernel: a live file
    // of no bytes is empty now, and an older copy of its inode in the
    // journal is of an earlier file that had its number (or of an
    // earlier state of this one), whose bytes it does not hold.
    AddZeroedFile(D, n, info.FirstCluster);
  }
  return AnalyseRunning;
}

void TExtX::AddPendingInUse(int32_t D) {
  std::vector<TPendingEntry> pending;
  pending.swap(FPendingInUse);
  for (const TPendingEntry& p : pending) {
    if (FLiveInodes.count(static_cast<uint32_t>(p.Info.FirstCluster))) continue;
    if (p.LiveElsewhere) {
      // No live name reaches the linked inode (the record that names it
      // could not be read): the name a copy of its live folder's block
      // keeps for it is the one left to tell. The file is live; listed
      // deleted, its current bytes would pass for a removed file's.
      TFileInfo info = p.Info;
      info.blnDeleted = false;
      info.DataGone = dgNone;
      FLiveInodes.insert(static_cast<uint32_t>(info.FirstCluster));
      if (!AddFoundEntry(D, info, p.Parent, p.FromScan)) return;
      ApplicationProcessMessages(false);
      continue;
    }
    if (!AddFoundEntry(D, p.Info, p.Parent, p.FromScan)) return;
    ApplicationProcessMessages(false);
  }
}

void TExtX::WalkTree(PDriveInfo d, int32_t D, TListingSink* ASink) {
  TAnalyzedInode root;
  if (!d || !ReadInode(d, kRootInode, root)) return;
  FParseTypeInDir = d->ExtXInfo.HasFileTypeInDirs;
  const auto running = [&] { return AnalyseRunning && !(ASink && ASink->Stopped()); };
  // Depth first, a directory's entries before its subdirectories, with an
  // explicit stack and a visited set so that loops and deep trees end.
  std::unordered_set<uint32_t> walked{kRootInode};
  std::vector<uint32_t> stack;
  TDirectoryEntries entries;
  // The analysis marks the blocks of the folders it reads (the root's are
  // the volume's own), so that the lost-directory scan passes them by and a
  // block two folders name is read once; a listing leaves the marks alone.
  auto walk = [&](uint32_t ino, TAnalyzedInode& dir, bool mark) {
    entries.clear();
    if (dir.Inline) {
      ParseInlineDirectory(ino, dir.InlineData, entries);
    } else {
      if (!ASink) NoteFolderRuns(ino, dir.DataBlocks);
      if (mark && !ASink) MarkDataBlocks(d, dir.DataBlocks);
      if (dir.DataBlocks.empty()) return;
      ReadDirectoryRuns(d, dir.DataBlocks, false, entries);
    }
    ApplicationProcessMessages(false);
    if (!running()) return;
    std::vector<uint32_t> subdirs;
    AddDirectoryEntries(d, D, entries, false, ASink && ASink->RootOnly() ? nullptr : &subdirs, ASink);
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) stack.push_back(*it);
  };
  walk(kRootInode, root, false);
  while (!stack.empty() && running()) {
    const uint32_t ino = stack.back();
    stack.pop_back();
    if (!walked.insert(ino).second) continue;
    TAnalyzedInode inode;
    if (ReadInode(d, ino, inode) && inode.FileType == ftDirectory) walk(ino, inode, true);
    ApplicationProcessMessages(false);
  }
}

void TExtX::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  try {
    if (!d || !GetDriveInfo(d, true, false)) return;
    TListingSink sink(d, AResult, ARootDirOnly, OnFilesGotten);
    WalkTree(d, Drives ? Drives->IndexOf(d) : -1, &sink);
  } catch (const std::exception& e) {
    NoteListingStopped(Drives, d, e);
  }
}

void TExtX::DoBeforeAnalyse(PDriveInfo) {
  FZeroedDrives.clear();
  FFolderRuns.clear();
  FFolderRunsSorted = true;
  FFileBlocks.clear();
  FLiveInodes.clear();
  FPendingInUse.clear();
}

void TExtX::DoAfterAnalyse(PDriveInfo) {
  FZeroedDrives.clear();
  FFolderRuns = {};
  FFolderRunsSorted = true;
  FFileBlocks = {};
  FLiveInodes = {};
  FPendingInUse = {};
  ClearInodeCache();
  // A lost-folder scan a throw ended leaves its span set; the next read of a
  // directory must not take it for its own.
  FScanSpanEnd = 0;
}

void TExtX::NoteJournalState(PDriveInfo d) {
  if (!Drives || !d) return;
  const TReplay& replay = ReplayOf(d);
  if (replay.Transactions > 0)
    Drives->AddOpenNote(d->Drive,
                        "the volume was not unmounted cleanly: " + std::to_string(replay.Transactions) +
                            " committed journal transactions not yet written back are read as the kernel "
                            "replays them at mount",
                        false, TDrives::TNoteSource::Reader);
  if (replay.Incomplete)
    Drives->AddOpenNote(d->Drive,
                        "the journal ends in a transaction that was begun but not committed: what it "
                        "changed is not listed",
                        true, TDrives::TNoteSource::Reader);
  if (replay.FastCommitsUnread)
    Drives->AddOpenNote(d->Drive,
                        "the journal holds fast commits made after its last full commit, which are not read: "
                        "files written, changed or removed since then may be missing or listed as they were",
                        true, TDrives::TNoteSource::Reader);
}

void TExtX::AnalyseSystem(int32_t ADriveNumber) {
  if (!Drives) return;
  PDriveInfo d = Drives->Get(ADriveNumber);
  if (!d) return;
  if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(0);
  d->Analysed = aiPartial;
  if (!GetDriveInfo(d, true, false)) return;
  DoBeforeAnalyse(d);
  // The journal is gathered again for each analysis, and what it holds told.
  std::erase_if(FReplays, [d](const TReplay& r) { return r.DriveId == d->Id && r.FirstSector == d->FirstSector; });
  std::erase_if(FBlockBitmaps,
                [d](const TBlockBitmaps& b) { return b.DriveId == d->Id && b.FirstSector == d->FirstSector; });
  ClearInodeCache();
  const bool whole = RunAnalysisStep(Drives, ADriveNumber, [&] {
    NoteJournalState(d);
    WalkTree(d, ADriveNumber, nullptr);
    if (AnalyseRunning) FindLostDirectoryBlocks(ADriveNumber);
    if (AnalyseRunning) AddPendingInUse(ADriveNumber);
    if (AnalyseRunning) RunJournalPass(ADriveNumber, true);
    if (AnalyseRunning) NoteDeletedInTakenBlocks(ADriveNumber);
  });
  DoAfterAnalyse(d);
  if (whole && AnalyseRunning) {
    d->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
  }
}
