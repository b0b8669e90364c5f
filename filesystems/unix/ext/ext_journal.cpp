// The journal pass: ext3 and ext4 empty a deleted file's inode (size and
// block map), but the JBD2 journal often still holds older copies of the
// inode-table blocks. Each copy gives the files the walk found emptied their
// old size and runs back.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "filesystems/unix/ext/ext_layout.h"

namespace {
// Every journal block starts with this, big-endian.
constexpr uint32_t kJournalMagic = 0xC03B3998;
constexpr uint32_t kDescriptorBlock = 1;
constexpr uint32_t kCommitBlock = 2;
constexpr uint32_t kRevokeBlock = 5;
constexpr uint32_t kTagEscaped = 0x1;
constexpr uint32_t kSuperblockV1 = 3;
constexpr uint32_t kSuperblockV2 = 4;
constexpr uint32_t kIncompat64Bit = 0x2;
constexpr uint32_t kIncompatCsumV2 = 0x8;
constexpr uint32_t kIncompatCsumV3 = 0x10;
// Fast commits: the journal's last blocks (their count in the superblock,
// 256 where it says 0) hold small logical records of the changes made
// after the last full commit, replayed after the log at mount.
constexpr uint32_t kIncompatFastCommit = 0x20;
constexpr int64_t kNumFastCommitBlocks = 0x54;
constexpr int64_t kDefaultFastCommitBlocks = 256;
// A fast commit opens with a head record: tag (LE16) 9, length 8, the
// features and the transaction it follows on (LE32 each).
constexpr uint16_t kFastCommitHeadTag = 9;
constexpr uint32_t kTagSameUuid = 0x2;
constexpr uint32_t kTagLast = 0x8;
constexpr int64_t kUuidSize = 16;
// Journal blocks read at the most, the superblock included.
constexpr int64_t kMaxJournalBlocks = 0x8000;
// Empty blocks in a row that end the pass: the journal's written part is over.
constexpr int kMaxEmptyBlocks = 16;
// Logged names and lives kept at the most to tie shared inodes' names.
constexpr size_t kMaxLoggedRecords = size_t{1} << 18;
}  // namespace

bool TExtX::HasJournalMagic(TBytesView b) { return b.Contains(0, 12) && b.BE32(0) == kJournalMagic; }

void TExtX::ReadJournalBytes(PDriveInfo d, std::vector<uint8_t>& AResult, int64_t ASize, int64_t AStart) {
  AResult.clear();
  if (!d || d->ExtXInfo.Journal.Inode == 0) return;
  TFile journal;
  TFiles::ClearInfo(journal.FileInfo, -1);
  journal.FileInfo.FirstCluster = d->ExtXInfo.Journal.Inode;
  journal.FileInfo.aSize = d->ExtXInfo.Journal.Size;
  journal.FileInfo.JournalPosition = 0;
  GetFileData(d, AResult, journal, AStart, ASize, 0);
}

bool TExtX::ReadJournalSuperblock(int32_t D) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  return ReadJournalHeader(d);
}

bool TExtX::ReadJournalHeader(PDriveInfo d) {
  if (!d || !IsSystemFilled(d)) return false;
  TExtXJournal& j = d->ExtXInfo.Journal;
  if (j.Inode == 0) return false;
  TAnalyzedInode inode;
  if (ReadInode(d, j.Inode, inode)) j.Size = inode.Size;
  std::vector<uint8_t> buf;
  ReadJournalBytes(d, buf, 1024, 0);
  const TBytesView b(buf);
  if (buf.size() < 1024 || !HasJournalMagic(b)) return false;
  const uint32_t type = b.BE32(4);
  if (type != kSuperblockV1 && type != kSuperblockV2) return false;
  const uint32_t blockSize = b.BE32(12);
  // The journal's blocks are the volume's: a size no ext volume has means
  // the superblock is not what it claims.
  if (blockSize < 1024 || blockSize > 65536 || !IsPowerOfTwo(blockSize)) return false;
  j.BlockSize = blockSize;
  j.BlocksCount = b.BE32(16);
  const uint32_t incompat = b.BE32(40);
  j.JBD2_FEATURE_INCOMPAT_64BIT = incompat & kIncompat64Bit;
  j.JBD2_FEATURE_INCOMPAT_CSUM_V2 = incompat & kIncompatCsumV2;
  j.JBD2_FEATURE_INCOMPAT_CSUM_V3 = incompat & kIncompatCsumV3;
  return true;
}

void TExtX::ParseDescriptorBlock(const TExtXJournal& j, TBytesView b, std::vector<int64_t>& APending,
                                 std::vector<bool>* AEscaped) {
  if (!HasJournalMagic(b) || b.BE32(4) != kDescriptorBlock) return;
  const bool v3 = j.JBD2_FEATURE_INCOMPAT_CSUM_V3;
  const bool wide = j.JBD2_FEATURE_INCOMPAT_64BIT;
  const int64_t tagSize = v3 ? 16 : 8 + (wide ? 4 : 0) + (j.JBD2_FEATURE_INCOMPAT_CSUM_V2 ? 2 : 0);
  const int64_t len = static_cast<int64_t>(b.Size);
  // A tag is read only when all of it lies in the block.
  for (int64_t p = 12; p + tagSize <= len;) {
    int64_t home = b.BE32(p);
    if (wide) home |= int64_t{b.BE32(p + 8)} << 32;
    const uint32_t flags = v3 ? b.BE32(p + 4) : b.BE16(p + 6);
    APending.push_back(home);
    if (AEscaped) AEscaped->push_back((flags & kTagEscaped) != 0);
    if (flags & kTagLast) break;
    p += tagSize + ((flags & kTagSameUuid) ? 0 : kUuidSize);
  }
}

int64_t TExtX::FirstInodeOfBlock(const TExtXInfo& x, int64_t H) {
  if (H <= 0 || x.BlocksPerGroup == 0 || x.InodeSize == 0 || x.BlockSize <= 0 || x.FlexibleBlockGroupsSize == 0)
    return -1;
  int64_t g = GroupOfBlock(x, H);
  if (g < 0) return -1;
  g -= g % x.FlexibleBlockGroupsSize;
  const int64_t groups = static_cast<int64_t>(x.Groups.size());
  if (g >= groups) return -1;
  if (x.Groups[g].OwnInodesLocation > 0) {
    // Each group names its own table: a flexible group's tables may lie
    // apart, and those that run over into the next groups' blocks are
    // looked for there too.
    const int64_t flex = x.FlexibleBlockGroupsSize;
    const int64_t tableBlocks = (int64_t{x.InodesPerGroup} * x.InodeSize + x.BlockSize - 1) / x.BlockSize;
    for (int64_t k = std::max<int64_t>(0, g - flex); k < std::min(groups, g + flex); ++k) {
      const int64_t own = x.Groups[static_cast<size_t>(k)].OwnInodesLocation;
      if (own > 0 && H >= own && H - own < tableBlocks)
        return MulClamp(H - own, x.BlockSize) / x.InodeSize + k * x.InodesPerGroup + 1;
    }
    return -1;
  }
  const int64_t table = x.Groups[g].InodesLocation;
  if (table <= 0 || H < table) return -1;
  // The inode tables of a flexible group lie one after the other.
  const int64_t a = MulClamp(H - table, x.BlockSize) / x.InodeSize;
  if (a >= int64_t{x.InodesPerGroup} * x.FlexibleBlockGroupsSize) return -1;
  return a + g * x.InodesPerGroup + 1;
}

void TExtX::AnalyseJournalBlock(int32_t D, TBytesView b, int64_t H, int64_t P, uint32_t ASequence, bool ALivesOnly) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return;
  const TExtXInfo& x = d->ExtXInfo;
  const int64_t first = FirstInodeOfBlock(x, H);
  if (first < 0) return;
  auto zd = std::find_if(FZeroedDrives.begin(), FZeroedDrives.end(),
                         [D](const TZeroedDrive& z) { return z.DriveNumber == D; });
  if (zd == FZeroedDrives.end() || zd->ZeroedFiles.empty()) return;
  zd->Sort();
  const int64_t slots = static_cast<int64_t>(b.Size) / x.InodeSize;
  for (int64_t s = 0; s < slots; ++s) {
    const int64_t n = first + s;
    const int64_t at = s * x.InodeSize;
    // Only inodes of emptied files matter: the others are not decoded (the
    // decoding maps their blocks, which costs reads).
    auto& list = zd->ZeroedFiles;
    auto it = std::lower_bound(list.begin(), list.end(), n,
                               [](const TZeroedFile& z, int64_t v) { return z.FirstCluster < v; });
    if (it == list.end() || it->FirstCluster != n) continue;
    const bool linked = InodeLinked(b, at);
    const uint32_t generation = b.Contains(at + ext::inode::GENERATION, 4) ? b.LE32(at + ext::inode::GENERATION) : 0;
    if (ALivesOnly) {
      // The first look: the lives of the inodes several names share.
      if (it->Shared && linked && FLoggedLives.size() < kMaxLoggedRecords)
        FLoggedLives.push_back({ASequence, static_cast<uint32_t>(n), generation});
      continue;
    }
    TAnalyzedInode inode;
    if (!DecodeInode(d, b, inode, at) || inode.FileType != ftRegularFile) continue;
    for (; it != list.end() && it->FirstCluster == n; ++it) {
      // Of an inode several names share, a copy is only given to the name
      // the journal ties to its generation: the others were another file
      // that had the number, or that file under another name at a time
      // the journal does not show.
      if (it->Shared && (!it->Tied || it->Generation != generation || ASequence < it->From ||
                         (it->Until != 0 && ASequence >= it->Until)))
        continue;
      if (inode.Size > 0) {
        ApplyJournalInode(D, *it, P + at, inode.Size);
      } else if (linked) {
        // The kernel empties a removed inode: only a copy of it from while
        // the file was still linked tells that it was empty then.
        it->SeenEmptyLive = true;
      }
    }
  }
}

void TExtX::AnalyseJournalFolderBlock(int32_t D, TBytesView b, int64_t H, uint32_t ASequence) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !Files) return;
  const bool first = StartsDirectory(b);
  const TFolderRun* run = FolderRunOf(H);
  uint32_t owner = 0;
  if (first) {
    owner = b.LE32(0);
    // The block went to another folder since: the copy is not this one's.
    if (run && run->Inode != owner) return;
  } else {
    // A copy of a live folder's first block that does not begin as one is
    // from a time the block held something else.
    if (!run || run->Logical + (H - run->Start) == 0) return;
    owner = run->Inode;
  }
  if (owner == 0 || owner > d->ExtXInfo.TotalInodeCount) return;
  FParseTypeInDir = d->ExtXInfo.HasFileTypeInDirs;
  TDirectoryEntries parsed;
  int64_t consumed = 0;
  ParseDirectoryBlock(b, 0, consumed, parsed, false, first);
  TDirectoryEntries entries{{owner, false, ftDirectory, "."}, {0, false, ftDirectory, ".."}};
  for (const TDirectoryEntry& e : parsed) {
    if (e.Inode == 0 || e.FileName == "." || e.FileName == "..") continue;
    // A name whose inode is in use again names the file that has it now,
    // which the walk lists where it lives; only a free inode may still hold
    // the deleted file.
    if (!IsInodeFree(d, true, e.Inode)) continue;
    if (!e.Deleted && FLoggedNames.size() < kMaxLoggedRecords) FLoggedNames.push_back({ASequence, e.Inode, e.FileName});
    entries.push_back(e);
  }
  if (entries.size() > 2) AddDirectoryEntries(d, D, entries, true, nullptr);
}

void TExtX::ApplyJournalInode(int32_t D, TZeroedFile& AEntry, int64_t P, int64_t ASize) {
  if (!Files || Files->IsWrongNumber(AEntry.FileNumber)) return;
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return;
  TFile& listed = Files->List[static_cast<size_t>(AEntry.FileNumber)];
  if (ASize < listed.FileInfo.aSize) return;
  TFile copy = listed;
  copy.FileInfo.aSize = ASize;
  copy.FileInfo.JournalPosition = P;
  if (!LoadDataBlocks(d, copy)) return;
  const int64_t runs = static_cast<int64_t>(FLastDataBlocks.DataBlocks.size());
  // Of several copies of one inode, a later one must map at least as much.
  if (runs < AEntry.DataBlocksCount) return;
  AEntry.DataBlocksCount = static_cast<int32_t>(std::min<int64_t>(runs, INT32_MAX));
  listed.FileInfo.aSize = ASize;
  listed.FileInfo.JournalPosition = P;
  // The copy may be of a time the kernel had already emptied the map.
  if (listed.FileInfo.blnDeleted)
    listed.FileInfo.DataGone = DeletedDataGone(ASize, FLastDataBlocks.Inline, FLastDataBlocks.DataBlocks);
}

void TExtX::AnalyseJournal(int32_t D, bool AProgress) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return;
  const TExtXJournal j = d->ExtXInfo.Journal;
  const int64_t A = std::min<int64_t>(j.BlocksCount, kMaxJournalBlocks);
  if (A <= 0 || j.BlockSize == 0) return;
  // Home blocks the latest descriptor announced, taken from the front.
  std::vector<int64_t> pending;
  size_t head = 0;
  int empty = 0;
  std::vector<uint8_t> block;
  // Inode-table copies are read after the folder copies: the files those
  // bring back are emptied files too, whose size and runs the inode copies
  // give back.
  struct TInodeCopy {
    int64_t Home, Place;
    uint32_t Sequence;
  };
  std::vector<TInodeCopy> inodeBlocks;
  // The transaction of the blocks the latest descriptor announced.
  uint32_t sequence = 0;
  FLoggedNames.clear();
  FLoggedLives.clear();
  for (int64_t b = 1; b < A; ++b) {
    const int64_t at = b * j.BlockSize;
    ReadJournalBytes(d, block, j.BlockSize, at);
    const bool blank = std::all_of(block.begin(), block.end(), [](uint8_t c) { return c == 0; });
    if (blank) {
      if (empty == kMaxEmptyBlocks - 1) break;
      ++empty;
    } else {
      empty = 0;
    }
    const TBytesView v(block);
    // A descriptor, commit or revoke block ends what the previous
    // descriptor announced.
    if (HasJournalMagic(v)) {
      pending.clear();
      head = 0;
    }
    if (head >= pending.size()) {
      pending.clear();
      head = 0;
      ParseDescriptorBlock(j, v, pending);
      sequence = v.BE32(8);
    } else {
      const int64_t home = pending[head];
      if (FirstInodeOfBlock(d->ExtXInfo, home) >= 0)
        inodeBlocks.push_back({home, at, sequence});
      else
        AnalyseJournalFolderBlock(D, v, home, sequence);
      ++head;
    }
    if (AProgress && OnAnalyseProgressChanged)
      OnAnalyseProgressChanged(0.9 + 0.1 * std::min(1.0, static_cast<double>(b) / static_cast<double>(A)));
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) break;
  }
  auto zd = std::find_if(FZeroedDrives.begin(), FZeroedDrives.end(),
                         [D](const TZeroedDrive& z) { return z.DriveNumber == D; });
  if (zd != FZeroedDrives.end()) zd->Sort();
  const bool shared = zd != FZeroedDrives.end() && std::any_of(zd->ZeroedFiles.begin(), zd->ZeroedFiles.end(),
                                                                [](const TZeroedFile& z) { return z.Shared; });
  for (int look = shared ? 0 : 1; look < 2; ++look) {
    for (const TInodeCopy& c : inodeBlocks) {
      if (!AnalyseRunning) break;
      ReadJournalBytes(d, block, j.BlockSize, c.Place);
      AnalyseJournalBlock(D, TBytesView(block), c.Home, c.Place, c.Sequence, look == 0);
      ApplicationProcessMessages(false);
    }
    if (look == 0) TieSharedInodes(*zd);
  }
  FLoggedNames = {};
  FLoggedLives = {};
}

void TExtX::TieSharedInodes(TZeroedDrive& AZeroed) {
  if (!Files) return;
  const auto byKey = [](const TLoggedName& a, const TLoggedName& b) {
    return std::tie(a.Inode, a.Sequence, a.Name) < std::tie(b.Inode, b.Sequence, b.Name);
  };
  std::sort(FLoggedNames.begin(), FLoggedNames.end(), byKey);
  std::sort(FLoggedLives.begin(), FLoggedLives.end(), [](const TLoggedLife& a, const TLoggedLife& b) {
    return std::tie(a.Inode, a.Sequence, a.Generation) < std::tie(b.Inode, b.Sequence, b.Generation);
  });
  for (TZeroedFile& z : AZeroed.ZeroedFiles) {
    if (!z.Shared || Files->IsWrongNumber(z.FileNumber)) continue;
    const std::string& name = Files->List[static_cast<size_t>(z.FileNumber)].FileInfo.strName;
    const auto inode = static_cast<uint32_t>(z.FirstCluster);
    auto life = std::lower_bound(FLoggedLives.begin(), FLoggedLives.end(), inode,
                                 [](const TLoggedLife& l, uint32_t v) { return l.Inode < v; });
    bool tied = false, many = false;
    uint32_t generation = 0, from = 0, last = 0;
    for (; life != FLoggedLives.end() && life->Inode == inode; ++life) {
      const TLoggedName key{life->Sequence, inode, name};
      if (!std::binary_search(FLoggedNames.begin(), FLoggedNames.end(), key, byKey)) continue;
      if (tied && generation != life->Generation) many = true;
      if (!tied) from = life->Sequence;
      tied = true;
      generation = life->Generation;
      last = life->Sequence;
    }
    // A name the journal shows on two files is tied to neither.
    z.Tied = tied && !many;
    z.Generation = generation;
    z.From = from;
    z.Until = 0;
    if (!z.Tied || last == UINT32_MAX) continue;
    // The name's time ends where the folder copies show the inode under
    // another name.
    for (auto n = std::lower_bound(FLoggedNames.begin(), FLoggedNames.end(), TLoggedName{last + 1, inode, {}}, byKey);
         n != FLoggedNames.end() && n->Inode == inode; ++n)
      if (n->Name != name) {
        z.Until = n->Sequence;
        break;
      }
  }
}

void TExtX::RunJournalPass(int32_t D, bool AProgress) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !IsSystemFilled(d) || !ReadJournalSuperblock(D)) return;
  AnalyseJournal(D, AProgress);
  // A deleted file the journal saw linked and empty, and never with data,
  // was an empty file: nothing of it is missing.
  if (!Files) return;
  for (const TZeroedDrive& zd : FZeroedDrives) {
    if (zd.DriveNumber != D) continue;
    for (const TZeroedFile& z : zd.ZeroedFiles) {
      if (!z.SeenEmptyLive || Files->IsWrongNumber(z.FileNumber)) continue;
      TFileInfo& info = Files->List[static_cast<size_t>(z.FileNumber)].FileInfo;
      if (info.blnDeleted && !info.blnFolder && info.aSize == 0 && info.DataGone == dgSizeNotRecorded)
        info.DataGone = dgNone;
    }
  }
}

bool TExtX::ReadReplayBlock(PDriveInfo d, const TReplay& r, int64_t k, std::vector<uint8_t>& out) {
  const int64_t bs = d->ExtXInfo.BlockSize, bps = SectorSizeOf(d);
  if (k < 0 || bs <= 0 || bps <= 0 || bs % bps) return false;
  for (const TDataBlock& run : r.JournalRuns) {
    if (k >= run.Count) {
      k -= run.Count;
      continue;
    }
    if (run.Start <= 0) return false;
    out.assign(static_cast<size_t>(bs), 0);
    return General->ReadSectors(d, d->FirstSector + BlockToSector(d, run.Start + k), bs / bps, out.data()) > 0;
  }
  return false;
}

void TExtX::BuildReplay(PDriveInfo d, TReplay& r) {
  if (!ReadJournalHeader(d)) return;
  const TExtXJournal& j = d->ExtXInfo.Journal;
  TAnalyzedInode journal;
  if (!ReadInode(d, j.Inode, journal) || journal.Inline || j.BlockSize != d->ExtXInfo.BlockSize) return;
  r.JournalRuns = journal.DataBlocks;
  std::vector<uint8_t> block;
  if (!ReadReplayBlock(d, r, 0, block)) return;
  // The journal superblock: where the log starts and which transaction
  // comes first; a start of 0 is a journal with nothing left to write back.
  constexpr int64_t kFirst = 20, kSequence = 24, kStart = 28;
  const TBytesView sb(block);
  // With fast commits the log wraps before their area: the area's first
  // block is the one after the log's end.
  const bool fastCommit = (sb.BE32(40) & kIncompatFastCommit) != 0;
  const int64_t fastBlocks = fastCommit ? (sb.BE32(kNumFastCommitBlocks) ? sb.BE32(kNumFastCommitBlocks)
                                                                         : kDefaultFastCommitBlocks)
                                        : 0;
  const int64_t logEnd = int64_t{j.BlocksCount} - fastBlocks;
  const int64_t total = std::min<int64_t>(logEnd, kMaxJournalBlocks);
  const int64_t first = sb.BE32(kFirst), start = sb.BE32(kStart);
  uint32_t expect = sb.BE32(kSequence);
  if (start == 0 || first <= 0 || first >= total || start < first || start >= total) return;
  struct TCopy {
    int64_t Home, Place;
    uint32_t Sequence;
  };
  std::vector<TCopy> committed, pending;
  std::map<int64_t, uint32_t> revoked, pendingRevoked;  // block -> newest transaction that revoked it
  const auto next = [&](int64_t p) { return p + 1 >= total ? first : p + 1; };
  const bool wide = j.JBD2_FEATURE_INCOMPAT_64BIT;
  int64_t p = start;
  // The log wraps round; each block is looked at once at most.
  for (int64_t steps = 0; steps < total - first; ++steps, p = next(p)) {
    if (!ReadReplayBlock(d, r, p, block)) break;
    const TBytesView v(block);
    if (!HasJournalMagic(v) || v.BE32(8) != expect) break;
    const uint32_t type = v.BE32(4);
    if (type == kDescriptorBlock) {
      std::vector<int64_t> homes;
      std::vector<bool> escaped;
      ParseDescriptorBlock(j, v, homes, &escaped);
      for (size_t i = 0; i < homes.size() && steps < total - first; ++i, ++steps) {
        p = next(p);
        pending.push_back({homes[i], escaped[i] ? ~p : p, expect});
      }
    } else if (type == kRevokeBlock) {
      const int64_t used = std::min<int64_t>(v.BE32(12), static_cast<int64_t>(v.Size));
      const int64_t size = wide ? 8 : 4;
      for (int64_t at = 16; at + size <= used; at += size) {
        const int64_t blk = wide ? (int64_t{v.BE32(at)} << 32 | v.BE32(at + 4)) : v.BE32(at);
        pendingRevoked[blk] = expect;
      }
    } else if (type == kCommitBlock) {
      committed.insert(committed.end(), pending.begin(), pending.end());
      for (const auto& [blk, seq] : pendingRevoked) revoked[blk] = seq;
      pending.clear();
      pendingRevoked.clear();
      ++r.Transactions;
      ++expect;
    } else {
      break;
    }
  }
  r.Incomplete = !pending.empty() || !pendingRevoked.empty();
  // The kernel replays the fast commits that follow on the last committed
  // transaction; older ones stay in the area, their transaction's head
  // naming an earlier one.
  if (fastCommit && ReadReplayBlock(d, r, logEnd + 1, block)) {
    const TBytesView fc(block);
    r.FastCommitsUnread =
        fc.LE16(0) == kFastCommitHeadTag && fc.LE16(2) == 8 && fc.LE32(8) == expect;
  }
  for (const TCopy& c : committed) {
    auto rv = revoked.find(c.Home);
    // A revoke record of this transaction or a later one cancels the copy.
    if (rv != revoked.end() && static_cast<int32_t>(rv->second - c.Sequence) >= 0) continue;
    if (c.Home > 0 && c.Home < d->ExtXInfo.TotalBlockCount) r.Copies[c.Home] = c.Place;
  }
}

const TExtX::TReplay& TExtX::ReplayOf(PDriveInfo d) {
  static const TReplay none;
  if (!d) return none;
  // Drives the search only tries share their disk's number: the volume's
  // first sector tells them apart.
  for (const TReplay& r : FReplays)
    if (r.DriveId == d->Id && r.FirstSector == d->FirstSector) return r;
  if (FBuildingReplay || !IsSystemFilled(d) || d->ExtXInfo.Journal.Inode == 0 || !General) return none;
  TReplay r;
  r.DriveId = d->Id;
  r.FirstSector = d->FirstSector;
  // The journal and the volume are read as they lie while the log is
  // gathered; what was cached then is read again through it.
  FBuildingReplay = true;
  try {
    BuildReplay(d, r);
  } catch (...) {
    FBuildingReplay = false;
    ClearInodeCache();
    throw;
  }
  FBuildingReplay = false;
  ClearInodeCache();
  FReplays.push_back(std::move(r));
  return FReplays.back();
}

void TExtX::OverlayReplay(PDriveInfo d, int64_t ASector, int64_t ASectors, uint8_t* buf) {
  if (!d || !buf || ASectors <= 0 || ASector < 0) return;
  const TReplay& r = ReplayOf(d);
  if (r.Copies.empty()) return;
  const int64_t bs = d->ExtXInfo.BlockSize, bps = SectorSizeOf(d);
  if (bs <= 0 || bps <= 0) return;
  const int64_t from = MulClamp(ASector, bps), to = from + ASectors * bps;
  std::vector<uint8_t> copy;
  for (auto it = r.Copies.lower_bound(from / bs); it != r.Copies.end() && it->first <= (to - 1) / bs; ++it) {
    const bool escaped = it->second < 0;
    if (!ReadReplayBlock(d, r, escaped ? ~it->second : it->second, copy)) continue;
    if (escaped && copy.size() >= 4) {
      for (int i = 0; i < 4; ++i) copy[static_cast<size_t>(i)] = static_cast<uint8_t>(kJournalMagic >> (24 - 8 * i));
    }
    const int64_t at = it->first * bs;
    const int64_t lo = std::max(from, at), hi = std::min(to, at + bs);
    if (lo < hi) std::memcpy(buf + (lo - from), copy.data() + (lo - at), static_cast<size_t>(hi - lo));
  }
}
