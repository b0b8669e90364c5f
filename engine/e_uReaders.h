#pragma once
// The reader table: one slot per file system, the one place the engine asks
// a file system's reader anything. Each reader fills the slots of its file
// systems when the services start (its FillReaderSlot) and the service set
// empties them before the reader goes; an empty operation means "no reader
// for this", and the engine answers as it would for an unknown file system.
#include <array>
#include <cstdint>
#include <exception>
#include <new>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/e_uPartRec.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

// What a reader tells of a volume beside its description, so that a volume
// refused or cut short says why on its drive's record. Every field is
// optional: an empty account leaves the engine's own words.
struct TVolumeAccount {
  // Why a header the recognition took was refused, in a user's words
  // ("block size out of range"); empty: no more than that it was.
  std::string Refusal;
  // The volume's size in bytes as its own header gives it; 0: not known.
  int64_t Bytes = 0;
  // Where in the volume the drive's end falls, when it falls short ("in the
  // data area; ..."): what the user has lost.
  std::string CutPlace;
  // Filled by the registry: the file system the recognition took, whose
  // reader then refused or described the volume.
  TFileSystem Recognised = fsUnknown;
};

// Sets the refusal of an account that may be absent; false, for a reader's
// "return Refuse(a, ...)".
inline bool Refuse(TVolumeAccount* AAccount, const char* AWhy) {
  if (AAccount && AAccount->Refusal.empty()) AAccount->Refusal = AWhy;
  return false;
}
// The same for what a library threw at a reader's edge.
inline bool Refuse(TVolumeAccount* AAccount, const std::exception& e) {
  return Refuse(AAccount, WhyStopped(e).c_str());
}

// The interface's modal progress window as a reader may use it: whether one
// is showing, a job run under a new one with its header, and the value of
// the one showing (0..1).
struct TProgressWindow {
  std::function<bool()> IsVisible;
  std::function<void(const std::string& AHeader, const std::function<void()>& AJob)> Run;
  std::function<void(double AValue)> SetValue;
};

struct TFileSystemReader {
  // The boot-sector or superblock check at buf[AStart]: the file system
  // found (one of the reader's family) or fsUnknown. AWhole: buf begins at
  // the volume's first sector and reaches past every header offset, so a
  // header that lies inside the volume is looked for at its own offset.
  std::function<TFileSystem(TBytesView buf, int64_t AStart, int32_t ABytesPerSector, bool AWhole)> Recognise;
  // The check of a header copy kept elsewhere (a backup boot sector): AHead
  // holds the volume's first sectors, ATail its last four.
  std::function<TFileSystem(TBytesView AHead, TBytesView ATail, int32_t ABytesPerSector)> RecogniseCopy;
  // A check that reads the drive itself for header copies kept far past
  // what the checks above are given (a superblock copy 64 MiB in).
  std::function<TFileSystem(PDriveInfo ADriveInfo)> RecogniseFar;
  // A sector other than the first where the drive's header may stand (a
  // backup superblock an earlier reading found, a header kept far in); 0: none.
  std::function<int64_t(const TDriveInfo& ADrive, int32_t ABytesPerSector)> HeaderSector;
  // Describes a recognised drive: size, label, the reader's own record; what
  // it can tell of a refusal or of the volume's own size goes to AAccount
  // when one is given.
  std::function<bool(PDriveInfo ADriveInfo, bool ACanFillClustersUsage, TVolumeAccount* AAccount)> GetDriveInfo;
  // The cluster or block size the drive's record holds, in sectors, and
  // its setting from a size in sectors.
  std::function<int64_t(const TDriveInfo& ADrive, int64_t ABytesPerSector)> GetSectorsPerCluster;
  std::function<void(TDriveInfo& ADrive, int64_t ASectorsPerCluster, int64_t ABytesPerSector)> SetSectorsPerCluster;
  // A volume spread over several devices: its layout written into the
  // drive's RAID record (not the user's to edit); false for one device.
  std::function<bool(PDriveInfo ADriveInfo)> HasRaidInfo;
  // Where the volume was last mounted, as its own record names it; "" when
  // it names none.
  std::function<std::string(const TDriveInfo& ADrive)> MountPath;
  // Analysis of one drive; the found files go to the found-file list.
  std::function<void(int32_t ADriveNumber)> AnalyseSystem;
  // A found file's bytes from AStart, at most ASize of them; ADSNumber picks
  // a named stream where the file system has them.
  std::function<void(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, TFile& AFile, int64_t AStart,
                     int64_t ASize, int32_t ADSNumber)>
      GetFileData;
  std::function<int64_t(const TFile& AFile)> GetSizeOnDisk;
  // The named streams of a found file.
  std::function<void(const TFile& AFile, TADSDynArray& AResult)> FillADS;
  // The files of a drive for callers outside an analysis (the mount check,
  // the folder chooser), the root folder alone when ARootDirOnly.
  std::function<void(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                     const TOnFilesGotten& OnFilesGotten)>
      GetFiles;
  // The reader's per-drive preparation and closing around an analysis the
  // partition search runs on a sub-drive.
  std::function<void(PDriveInfo ADriveInfo)> DoBeforeAnalyse;
  std::function<void(PDriveInfo ADriveInfo)> DoAfterAnalyse;
  // The found file's first cluster is settled before it is saved (a FAT32
  // deleted entry lost its high word).
  std::function<void(const TDriveInfo& ADrive, TFileInfo& AFileInfo)> BeforeRecovery;
  // The bytes of the cluster chain that starts at ACluster, at most ASize
  // of them (whole clusters): how the user tells the candidates for a lost
  // first cluster apart. Empty when there is nothing to read.
  std::function<std::vector<uint8_t>(PDriveInfo ADriveInfo, int64_t ACluster, int64_t ASize)> GetClusterData;
  // The drive's caption as the reader builds it from its own record (an
  // APFS container is named after its volumes); empty: the engine's own
  // caption from the volume label stands.
  std::function<std::string(const TDriveInfo& ADrive)> GetCaption;
  // The name of a volume among a disk's sub-drives, from how many of that
  // family lie on the disk (ACount) and its place among them (ANumber,
  // from 0). Empty: the common "<family> partition" texts.
  std::function<std::string(int32_t ACount, int32_t ANumber)> GetPartitionCaption;
  // The name of a lost-and-found entry: a folder the found-file list makes
  // for a parent number with no entry of its own (IsFolder), or a lost file
  // the reader lists under it. Empty: the common "Folder N" text.
  std::function<std::string(PDriveInfo ADriveInfo, bool IsFolder, int64_t ANumber)> GetLostAndFoundName;
  // The volumes a found drive stands for when the search counts them (an
  // APFS container, its volumes); empty: one.
  std::function<int32_t(const TDriveInfo& ADrive)> FoundVolumeCount;
  // The drive's record holds files waiting for their place that the
  // partition search must not drop with an empty drive (NTFS records whose
  // first cluster is not known yet); empty: none.
  std::function<bool(const TDriveInfo& ADrive)> HoldsWaitingFiles;
  // The reader keeps drive numbers in drive records (NTFS work lists, a
  // pool's vdevs): when a drive goes, DriveDeleted renumbers them as
  // TDriveNumberKeeper says; CanDriveBeDeleted tells a drive of this file
  // system that has no member left.
  std::function<void(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers)> DriveDeleted;
  std::function<bool(int32_t ADriveNumber)> CanDriveBeDeleted;
  // A detected drive of this file system made of other drives (a pool of
  // vdevs): the drives it takes as members, -1 for one not found; and what
  // its missing members leave unreadable, one note each. Empty: none.
  std::function<std::vector<int32_t>(const TDriveInfo& ADrive)> MemberDrives;
  std::function<std::vector<std::string>(const TDriveInfo& ADrive)> MissingMembers;
  // What the drive's own record says its files cannot be trusted for (a
  // volume read from a start nothing on the disk confirms), one problem
  // note each: told when the reader sets it, and again for a drive an
  // analysis file brings back (the file keeps no notes). Empty: none.
  std::function<std::vector<std::string>(const TDriveInfo& ADrive)> RecordNotes;
  // The partition search's hooks.
  TPartRecReader PartRec;
  // A found file's bytes as GetFileData gives them, with IncDataSector added
  // to every data sector the reader reads. With -1 the bytes begin one
  // sector early: the sector before the file's first one, then the file's
  // start, which tells whether a RAID layout put the file where it belongs.
  std::function<void(PDriveInfo ADriveInfo, std::vector<uint8_t>& AResult, TFile& AFile, int64_t AStart,
                     int64_t ASize, int32_t IncDataSector)>
      GetShiftedFileData;
  // What the reader keeps of the last file read for a caller outside an
  // analysis (the pieces of a stream the properties window showed) is let
  // go: the window calls it when it closes. Empty: the reader keeps nothing
  // between reads.
  std::function<void()> ClearMemory;
  // The user's choice of files to keep (types, sizes, names), for files the
  // reader holds back from the found-file list and adds later itself (NTFS
  // records whose first cluster the search settles only at its end); the
  // found-file list's own filter never sees them. The analysis options page
  // installs it and clears it with an empty filter. Empty: the reader holds
  // no files back.
  std::function<void(const std::function<bool(const TFileInfo&)>& AFilter)> SetHeldFileFilter;
  // The interface's modal progress window, for a reader that reports many
  // held-back files at the end of a search; set once when the program
  // starts. Empty: the reader reports under whatever window is open.
  std::function<void(const TProgressWindow& AWindow)> SetProgressWindow;
};

class TReaderTable {
 public:
  TFileSystemReader& operator[](TFileSystem f) { return FSlots[Index(f)]; }
  const TFileSystemReader& operator[](TFileSystem f) const { return FSlots[Index(f)]; }
  // Every file system of the family of f (FAT12, FAT16 and FAT32 for any of
  // them) gets the same reader.
  void SetFamily(TFileSystem f, const TFileSystemReader& AReader);
  // Empties the slots of f's family: the file system is then recognised by
  // nothing, as its reader is the one place that knows its headers.
  void Clear(TFileSystem f);
  // The interface's calls, each made once on every family's reader that
  // has the slot (see the slots).
  void ClearMemory() const;
  void SetHeldFileFilter(const std::function<bool(const TFileInfo&)>& AFilter) const;
  void SetProgressWindow(const TProgressWindow& AWindow) const;
  // The file systems in the order recognition tries them: one per family,
  // the FAT family last, its check being the weakest (a few BPB fields).
  static const std::vector<TFileSystem>& RecognitionOrder();

 private:
  static size_t Index(TFileSystem f) { return static_cast<size_t>(f) < MAX_FILE_SYSTEMS ? f : 0; }
  std::array<TFileSystemReader, MAX_FILE_SYSTEMS> FSlots;
};

// The cluster-size slots of a reader whose record keeps its block size in
// bytes: AField gives that member of a drive's record.
template <typename TField>
void BlockSizeSlots(TFileSystemReader& r, TField AField) {
  r.GetSectorsPerCluster = [AField](const TDriveInfo& d, int64_t bps) {
    return bps > 0 ? static_cast<int64_t>(AField(d)) / bps : 0;
  };
  r.SetSectorsPerCluster = [AField](TDriveInfo& d, int64_t spc, int64_t bps) {
    auto& size = AField(d);
    size = static_cast<std::remove_reference_t<decltype(size)>>(spc * bps);
  };
}

// Most readers keep the calls the table forwards under the same names and
// shapes. These fill the slots that only forward, so that a reader's
// FillReaderSlot says only what is particular to it. Each names every member
// it forwards: a reader that lacks one (or keeps it private) fails to
// compile rather than leaving a slot silently empty.

// Analysis, file data (no named streams), size on disk and the listing.
template <class TReader>
void ForwardFileSlots(TFileSystemReader& r, TReader* x) {
  r.AnalyseSystem = [x](int32_t n) { x->AnalyseSystem(n); };
  r.GetFileData = [x](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size, int32_t) {
    x->GetFileData(d, out, f, start, size, 0);
  };
  r.GetSizeOnDisk = [x](const TFile& f) { return x->GetSizeOnDisk(f); };
  r.GetFiles = [x](PDriveInfo d, TFileArray& out, bool rootOnly, const TOnFilesGotten& done) {
    x->GetFiles(d, out, rootOnly, done);
  };
  r.GetShiftedFileData = [x](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size,
                             int32_t inc) { x->GetFileData(d, out, f, start, size, inc); };
}

// The per-drive preparation and closing around an analysis.
template <class TReader>
void ForwardAnalyseHooks(TFileSystemReader& r, TReader* x) {
  r.DoBeforeAnalyse = [x](PDriveInfo d) { x->DoBeforeAnalyse(d); };
  r.DoAfterAnalyse = [x](PDriveInfo d) { x->DoAfterAnalyse(d); };
}

// The partition search's scan of every sector range for the reader's own
// records, and the closing step that turns what it gathered into drives.
template <class TReader>
void ForwardPartRecScan(TPartRecReader& p, TReader* x) {
  p.DoBeforeAnalyse = [x](int32_t) { x->PartRecDoBeforeAnalyse(); };
  p.AnalyseSectors = [x](TBytesView buf, int32_t d, int64_t first) { x->PartRecAnalyseSectors(buf, d, first); };
  p.DoAfterAnalyse = [x](int32_t d) { x->PartRecDoAfterAnalyse(d); };
}

// The interface's hooks of a reader that holds files back until the end of
// a search and keeps the pieces of the file it last read.
template <class TReader>
void ForwardInterfaceHooks(TFileSystemReader& r, TReader* x) {
  r.ClearMemory = [x] { x->ClearMemory(); };
  r.SetHeldFileFilter = [x](const std::function<bool(const TFileInfo&)>& f) { x->OnCanFileBeAddedToUFCF = f; };
  r.SetProgressWindow = [x](const TProgressWindow& w) {
    x->IsProgressVisible = w.IsVisible;
    x->RunWithProgress = w.Run;
    x->SetProgressValue = w.SetValue;
  };
}
