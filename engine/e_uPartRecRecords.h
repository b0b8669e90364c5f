#pragma once
// The partition search's collected directory records handed, one by one, to
// a volume that may list them, and the listing of one such record on a
// volume of an inode file system.
#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <vector>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

// Hands each record to AAdd, the newest first or in the order found;
// records some volume took already are passed over when ASkipAdded. The
// window is pumped after each; false once the analysis was stopped.
template <class TRecord, class TAdd>
bool OfferPartRecRecords(std::vector<TRecord>& ARecords, bool ANewestFirst, bool ASkipAdded, TAdd AAdd) {
  const size_t n = ARecords.size();
  for (size_t k = 0; k < n; ++k) {
    TRecord& r = ARecords[ANewestFirst ? n - 1 - k : k];
    if (ASkipAdded && r.Added) continue;
    AAdd(r);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return false;
  }
  return true;
}

// Hands a record just met to every found volume under drive AParent that
// AIsMine accepts (with ACheck, only those that can be analysed).
template <class TRecord, class TIsMine, class TAdd>
void OfferToFoundVolumes(int32_t AParent, TRecord& ARecord, bool ACheck, TIsMine AIsMine, TAdd AAdd) {
  const TDriveInfo* d = Drives ? Drives->Get(AParent) : nullptr;
  if (!d) return;
  const std::vector<int32_t> subs = d->SubDrives;
  for (int32_t s : subs) {
    const TDriveInfo* sub = Drives->Get(s);
    if (!sub || !AIsMine(*sub) || (ACheck && !sub->CanBeAnalysed)) continue;
    AAdd(s, ARecord, ACheck);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
}

// Whether no volume on drive AParent lists anything: the directory blocks
// the search met there are then the only trace of the volume the drive
// holds (its superblocks gone), not remnants beside one it holds now.
inline bool NoVolumeListed(int32_t AParent) {
  const TDriveInfo* d = Drives ? Drives->Get(AParent) : nullptr;
  if (!d) return false;
  for (int32_t s : d->SubDrives)
    if (!Drives->IsEmpty(s)) return false;
  return true;
}

// What an inode file system's reader tells the listing of a directory
// block: its inodes, its bitmap, its own bookkeeping of what was listed.
struct TPartRecInodeHooks {
  // The folder's inode (ASelf) still names the block ARel sectors into the
  // volume as its first.
  std::function<bool(PDriveInfo AVolume, int64_t ARel, uint32_t ASelf)> OwnsBlock;
  // The volume's inode bitmap marks the inode free (ALoad: the bitmap may
  // be read for it). Empty: the reader trusts no bitmap of its own.
  std::function<bool(PDriveInfo AVolume, bool ALoad, uint32_t AInode)> IsInodeFree;
  // Whether the volume's bitmap gives the inode out now (false when it
  // cannot tell); unset: never known.
  std::function<bool(PDriveInfo AVolume, uint32_t AInode)> IsInodeInUse;
  // Reads an entry's inode into AInfo (first cluster, size, times) as the
  // reader's own listing does; false: the inode cannot be read.
  std::function<bool(PDriveInfo AVolume, uint32_t AInode, TFileInfo& AInfo)> Describe;
  // The latest Describe failed because the inode's sector could not be
  // read (not because the inode is no file's). Empty: never so.
  std::function<bool()> RecordLost;
  // The volume is known by its directory blocks alone (no superblock
  // placed it, no other volume stands on the drive): none of its inodes or
  // bitmaps can be read. Empty: never so.
  std::function<bool(PDriveInfo AVolume)> NoRecords;
  // A file was listed as file AFileNumber.
  std::function<void(int32_t AVolume, int32_t AFileNumber, const TFileInfo& AInfo)> Listed;
};

// Lists the entries of a directory block (its "." first) on volume AVolume.
// Checked (ACheck), the block is taken only where its folder's inode still
// names it, and its folder is live unless the bitmap frees that inode;
// unchecked, it is a deleted folder's block. An entry is deleted with its
// folder, when its own inode is free or cannot be read (one in use whose
// sector could not be read stays live). On a volume no superblock placed,
// nothing tells a name's state: only a name the block itself dropped is
// deleted, the others are listed live with no data, their records unread.
template <class TRecord>
void AddPartRecDirectoryBlock(int32_t AVolume, TRecord& ARecord, bool ACheck, uint32_t ARootInode,
                              const TPartRecInodeHooks& h) {
  try {
    PDriveInfo v = Drives ? Drives->Get(AVolume) : nullptr;
    const auto& entries = ARecord.DirectoryEntries;
    // With no file list nothing is listed, and the record stays free for
    // another volume.
    if (!v || !Files || entries.size() < 2) return;
    const int64_t rel = ARecord.SectorNumber - v->FirstSector;
    if (rel < 0 || rel > v->SectorsCount) return;
    const uint32_t self = entries[0].Inode;
    if (ACheck && !h.OwnsBlock(v, rel, self)) return;
    const bool unplaced = h.NoRecords && h.NoRecords(v);
    const bool dirDeleted = !unplaced && (!ACheck || (h.IsInodeFree && h.IsInodeFree(v, true, self)));
    const int64_t parent = self == ARootInode ? FC_ROOT : self;
    for (size_t i = 2; i < entries.size(); ++i) {
      const auto& e = entries[i];
      // A folder listed under itself would make the tree a loop.
      if (e.Inode == self) continue;
      TFileInfo info;
      TFiles::ClearInfo(info, AVolume);
      // Each reader names its own entry types; both call a folder so.
      info.blnFolder = e.FileType == std::remove_cvref_t<decltype(e.FileType)>::ftDirectory;
      info.strName = e.FileName;
      info.blnDeleted = dirDeleted || e.Deleted || (h.IsInodeFree && h.IsInodeFree(v, ACheck, e.Inode));
      // A deleted name whose inode is given out again names the file that
      // has it now, listed where it lives: its bytes are not the deleted
      // file's.
      if (info.blnDeleted && h.IsInodeInUse && h.IsInodeInUse(v, e.Inode)) {
        ARecord.Added = true;
        continue;
      }
      // A folder is known by its inode number, which its own blocks list
      // as "." under it: named here, the files found in those blocks are
      // listed in it even where its inode cannot be read (no superblock
      // left to place the inode tables).
      if (info.blnFolder) info.FirstCluster = e.Inode;
      if (h.Describe(v, e.Inode, info)) {
        ApplicationProcessMessages(false);
        if (!AnalyseRunning) return;
      } else if (!info.blnDeleted && (unplaced || (h.RecordLost && h.RecordLost()))) {
        // A live folder names it, its inode is in use, only its record
        // could not be read (or there is no volume to read it through):
        // still live, with that reason.
        info.FirstCluster = e.Inode;
        if (!info.blnFolder) info.DataGone = dgRecordUnreadable;
      } else {
        info.blnDeleted = true;
      }
      // A removed file's inode kept no size (or could not be read): listed
      // empty with that reason, which the note on empty rows counts.
      if (info.blnDeleted && !info.blnFolder && info.aSize <= 0) info.DataGone = dgSizeNotRecorded;
      ARecord.Added = true;
      // A stale copy of a live folder's block names what is listed already.
      if ((dirDeleted || unplaced) && Files->IsAdded(info, parent)) continue;
      const int32_t n = Files->Add(info, parent, true);
      if (n >= 0 && h.Listed) h.Listed(AVolume, n, info);
    }
  } catch (const std::exception& e) {
    // The entries of the block not yet listed are missing from the volume.
    NoteListingStopped(Drives, Drives ? Drives->Get(AVolume) : nullptr, e);
  }
}
