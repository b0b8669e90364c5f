#pragma once
// The sector and analysis service: the one entry through which every byte of
// a drive is read, LZNT1 decompression, and the analysis and saving dispatch.
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

// Reads of composite drives (RAID, Storage Spaces, LVM, virtual disks). Each
// composite service installs its reader when it is created; a kind without a
// reader fails its reads.
using TCompositeRead =
    std::function<int(PDriveInfo info, int64_t startingSector, int64_t sectorCount, void* buffer)>;
struct TCompositeReaders {
  TCompositeRead XRaid, WSS, LVM, Raid, VM;
};

// Where a device string of the drive records leads on this system. A number
// names a whole disk, a letter a volume; both are resolved through this map,
// filled by the device enumeration. Four or more characters are an image path.
class TDeviceMap {
 public:
  void SetDiskPath(int number, const std::string& path) { disks_[number] = path; }
  void SetVolumePath(const std::string& letter, const std::string& path) { volumes_[letter] = path; }
  void Clear() { disks_.clear(); volumes_.clear(); }
  // The path to open for a device string; empty when it names nothing known.
  std::string PathOf(const std::string& drive) const;

 private:
  std::map<int, std::string> disks_;
  std::map<std::string, std::string> volumes_;
};

// Added to the name of a saved file whose data ended before its size.
inline constexpr const char* PARTIAL_SUFFIX = ".partial";

// The largest read of one call: 1 GiB.
constexpr int64_t MAX_READ_BYTES = 0x40000000;

// Readers read a file's contiguous blocks together, up to this many bytes
// a read.
constexpr int64_t FILE_RUN_READ_BYTES = 128 * 1024;

// A run of sectors a read could not get (absolute in the drive's device).
struct TSectorRange {
  int64_t First = 0;
  int64_t Count = 0;
};

class TGeneral {
 public:
  TGeneral();
  ~TGeneral();
  TGeneral(const TGeneral&) = delete;
  TGeneral& operator=(const TGeneral&) = delete;

  // Reads sectorCount sectors from startingSector (absolute in the drive's
  // device) into buffer, which holds sectorCount x sector size bytes. Returns
  // the bytes read; 0 or less is failure. On a short or failed read the part
  // not read is zero-filled. A read that fails is tried again sector by
  // sector, so only the sectors that cannot be read are lost; those are then
  // listed in FailedSectors(). Sectors past the end of an image are not tried.
  int ReadSectors(PDriveInfo info, int64_t startingSector, int64_t sectorCount, void* buffer,
                  bool checkSystem = true);
  // Of the run of sectors from startingSector, reads only those that hold
  // its bytes [from, from + bytes) (sectors of bytesPerSector), each into
  // its place in buffer, which holds the run from its first sector; the
  // rest of buffer is left as it is. A file's reader asks for its own bytes
  // this way: a sector past its last byte (the slack of its last cluster or
  // block) that cannot be read is no loss of the file's. Returns what
  // ReadSectors does; 0 when nothing is asked for.
  int ReadSectorsHolding(PDriveInfo info, int64_t startingSector, int64_t bytesPerSector, int64_t from,
                         int64_t bytes, uint8_t* buffer);
  // The raw read of a device string; bytesPerSector below 1 counts as 512.
  int ReadSectors(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                  void* buffer, int bytesPerSector);
  // The same without the sector cache (the cache filler uses it).
  int ReadDeviceSectors(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                        void* buffer, int bytesPerSector);
  // Writes into a target file (disk images); never used on a source device.
  int WriteSectors(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                   const void* buffer, int bytesPerSector);
  void CloseReadSectorInfo();
  void CloseWriteSectorInfo();

  // A disk is opened by the first read that needs it, never because it is
  // listed: a descriptor held while the program idles keeps the kernel from
  // letting the device go (a detached loop disk stays until its last close)
  // and holds other programs' disks. Work that reads (the listing itself, an
  // analysis, a save) runs inside a TDeviceWork and closes what it opened
  // when the outermost one ends; what a viewer or a preview opened outside
  // such work is closed by CloseIdleDevices once unused for idleMs. Nothing
  // is closed while work runs.
  void CloseIdleDevices(int64_t idleMs);
  // Whether the disk or image a drive is read from can be read now; else the
  // path and the errno to tell the user (ENOMEDIUM for a device that opens
  // but holds nothing: a card reader without its card, a detached loop
  // disk). Drives read through their own layers (sets, pools, virtual
  // disks) answer true: their members are looked at as they are read.
  bool SourceReadable(const TDriveInfo* D, std::string& path, int& error) const;
  size_t OpenDeviceCount() const { return FOpenDevices.size(); }
  class TDeviceWork {
   public:
    explicit TDeviceWork(TGeneral* g) : g_(g) {
      if (g_) ++g_->FDeviceWork;
    }
    ~TDeviceWork() {
      if (g_ && --g_->FDeviceWork == 0) g_->CloseReadSectorInfo();
    }
    TDeviceWork(const TDeviceWork&) = delete;
    TDeviceWork& operator=(const TDeviceWork&) = delete;

   private:
    TGeneral* g_;
  };

  // The sectors of the latest read (of a drive or a device string) that came
  // back as zeros: unreadable, or past the end of the drive or image. Empty
  // after a whole read. At most kMaxFailedRanges runs are kept; the count in
  // FailedSectorTotal is always whole.
  const std::vector<TSectorRange>& FailedSectors() const { return FFailed; }
  static constexpr size_t kMaxFailedRanges = 4096;
  // A composite drive's reader calls this for the sectors of its answer it
  // had no member to take them from (an absent disk of a set or a pool): they
  // come back as zeros and count as unreadable, as a bad sector does, never
  // as data. Only the read that asked for the composite's sectors records
  // which ones they were.
  void NoteMemberMissing(int64_t sectors) {
    if (sectors > 0) FFailedAnyDepth += sectors;
  }
  // What the reads so far failed, at any depth and at the outermost one. A
  // composite that stood in for sectors a member could not give (parity, a
  // mirror's other half) puts the counts back as they were before that
  // member's read: the read that asked for them was answered whole.
  struct TFailedMark {
    int64_t AnyDepth = 0;
    int64_t Total = 0;
  };
  TFailedMark FailedMark() const { return {FFailedAnyDepth, FailedSectorTotal}; }
  void TakeBackFailed(const TFailedMark& m) {
    FFailedAnyDepth = m.AnyDepth;
    FailedSectorTotal = m.Total;
  }
  // A device that failed every read of the last kGiveUpBytes (a disk that
  // died half way) is given up from the lowest sector of that run on; one
  // that went away (a card pulled out) wholly. Such reads answer zeros at
  // once and count as lost; the place goes on the record of the drive read
  // from it.
  static constexpr int64_t kGiveUpBytes = 16 << 20;
  // A failed sector is asked for again this many times, unless the device
  // has failed this many sectors in a row; past kLongRunSectors a failed
  // read is not taken apart sector by sector.
  static constexpr int kRetries = 2;
  static constexpr int64_t kRetryRunSectors = 64;
  // A sector of a device is tried at most kMaxTries times in a run, the
  // failed reads of larger pieces that held it counted too; from then on it
  // is answered from the record of failed sectors (zeros, noted as lost)
  // without a read. On a real card each failed read costs the drive's and
  // the kernel's retries, seconds each: tables and folders are read again
  // and again, and the same bad sector would cost hours. The record keeps
  // at most kMaxFailedRecord sectors; past that they are tried as before.
  static constexpr int kMaxTries = 3;
  static constexpr size_t kMaxFailedRecord = 1 << 18;
  // A device taken out of the system (a card pulled from its reader) is a
  // new one when it comes back, perhaps another card: its failed sectors
  // and its given-up state are forgotten, and it is read afresh.
  void ForgetDevice(const std::string& path);
  // The sectors of [first, end) of device tried kMaxTries times, ascending.
  std::vector<int64_t> DeadSectors(const std::string& device, int64_t first, int64_t end) const;
  // The sectors of [first, end) of device that failed at least once and
  // are not known good since, ascending: a read on its own thread (the
  // read-ahead, the start probe) leaves the pieces that hold them to the
  // ordinary read, which counts each try.
  std::vector<int64_t> FailedOnceSectors(const std::string& device, int64_t first, int64_t end) const;
  // Failed tries of device's sector so far (0 when it never failed).
  int FailedTries(const std::string& device, int64_t sector) const;
  // A read of a file's bytes outside the sector reads (a container's header
  // read when an image is added) asks whether they are known unreadable,
  // and counts its failure as a try of each 512-byte sector it asked for.
  bool KnownUnreadable(const std::string& path, int64_t offset, int64_t bytes) const {
    return bytes > 0 && NextDeadSector(path, offset / 512, (offset + bytes + 511) / 512) < (offset + bytes + 511) / 512;
  }
  // Reads size bytes from offset of the file open as fd (named path, the
  // name its sectors are recorded under) into dest, which comes back zeros
  // past what was read; returns the bytes read. Bytes known unreadable are
  // not asked for, and a failure counts as a try of each sector asked for
  // (g null: a plain read).
  static int64_t ReadFileBytes(TGeneral* g, int fd, const std::string& path, int64_t offset, int64_t size,
                               uint8_t* dest);
  void NoteUnreadBytes(const std::string& path, int64_t offset, int64_t bytes) {
    for (int64_t s = offset / 512; bytes > 0 && s < (offset + bytes + 511) / 512; ++s) RecordFailedTry(path, s, 1);
  }
  // A read on a thread of its own (the read-ahead of a full analysis, the
  // start probe of a lost-folder scan) failed on [first, first + count) of
  // device: the ordinary read that follows counts that as a try of each of
  // its sectors and does not read the whole piece again.
  void NoteReadAheadFailed(const std::string& device, int64_t first, int64_t count) {
    FAheadFailedDevice = device;
    FAheadFailed = {first, count};
  }
  static constexpr int64_t kLongRunSectors = 256;
  struct TGivenUp {
    std::string Device;
    int64_t Sector = 0;   // from where nothing is read
    int64_t NotRead = 0;  // sectors asked for since, or left by a scan
  };
  std::vector<TGivenUp> GivenUpDevices() const;
  // Whether reads of sector on are refused.
  bool IsGivenUp(const std::string& device, int64_t sector) const;
  // Sectors a pass over a given-up device leaves behind unread.
  void CountNotRead(const std::string& device, int64_t sectors);
  // Runs a reader's listing of drive n; the sectors that could not be read
  // meanwhile (a folder, a table, a run of records) are told on the
  // drive's record, with where they lie. search: the listing is the full
  // analysis of the drive (its volumes found, walked and carved).
  void ListVolume(int32_t n, const std::function<void()>& list, bool search = false);
  // A reader that could not read sectors of a structure and used its spare
  // copy instead (the second allocation table, the backup boot sector)
  // says so: those sectors are no loss of the listing. The run's record of
  // them is told once on the drive's record, as a failing card's sign and
  // no damage. copy names the spare in the words a person reads.
  void NoteServedByCopy(int64_t first, int64_t count, const std::string& copy);
  // A reader that finds sectors the listing could not read lying in the
  // slack of its files (past a live file's last byte, in its last cluster)
  // says so: those held nothing of any file's, and are told once on the
  // drive's record as a failing card's sign, not as a loss.
  void NoteInSlack(int64_t first, int64_t count);
  // The sectors that failed so far in the listing under way (ListVolume);
  // empty outside one.
  std::vector<TSectorRange> ListingFailedRanges() const {
    return FListingFailed ? *FListingFailed : std::vector<TSectorRange>{};
  }
  // Sectors that could not be read since this object was made; a caller
  // measures a series of reads by the difference.
  int64_t FailedSectorTotal = 0;
  // Bytes of the latest GetFileData answer that could not be read and came
  // back as zeros (whole sectors, so a bad sector in a cluster's slack counts).
  int64_t LastUnreadBytes = 0;
  // Of those, the bytes passed on from a place the reader guessed because
  // the file system's map of the file could not be read (a FAT chain whose
  // table no copy gave): read, but not proven the file's.
  int64_t LastGuessedBytes = 0;

  // LZNT1 decompression of one compression unit. The output never grows past
  // outCapacity bytes; returns false (out empty) on malformed input.
  static bool DecompressLZNT1(const uint8_t* in, size_t inSize, size_t outCapacity,
                              std::vector<uint8_t>& out);

  // --- analysis dispatch: the reader is chosen by the drive's FileSystem ---
  // Turns a drive into found files: a volume through its reader, a disk
  // volume by volume, or the full analysis of every sector.
  void AnalyseSystem(int32_t ADriveNumber);
  // The carving pass alone over one drive.
  void DeepAnalyseSystem(int32_t ADriveNumber);
  // ASize bytes from byte AStart of a found file (of its stream ADSNumber, -1
  // the main data); AResult comes back shorter or empty when less is there.
  void GetFileData(std::vector<uint8_t>& AResult, TFile& AFile, int64_t AStart, int64_t ASize,
                   int32_t ADSNumber = -1);
  // Lists a drive's root directory or whole tree into AResult.
  void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                const TOnFilesGotten& OnFilesGotten);
  // Bytes a found file takes on its drive (whole clusters).
  int64_t GetSizeOnDisk(const TFile& AFile);

  // --- saving a found file ---
  // Writes the file (or its stream ADSNumber of ADSSize bytes, or the byte
  // range AStart/ASize when ASize > 0) to AFileName in pieces of at most
  // 128 KiB, with the entry's times. A name the target refuses is written
  // under TargetFileName instead (numbered when that is taken), and so is a
  // file's name on a volume Windows reads (TargetTakesWindowsNames).
  // A file whose bytes could not all be read (unreadable sectors, written as
  // zeros; data that ends before the size) is kept with PARTIAL_SUFFIX added
  // to its name, never under its clean name; such a save answers true with
  // LastRecoveryDamage > 0 (also the file's DamagedBytes for its whole main
  // data). False for a failed write (nothing is left behind), a file of
  // which nothing could be read, or a stop by the user (what was written is
  // kept with PARTIAL_SUFFIX).
  bool Recovery(TFile& AFile, const std::string& AFileName, int32_t ADSNumber = -1,
                int64_t ADSSize = -1, int64_t AStart = 0, int64_t ASize = 0);
  // Writes every named, non-system stream of an NTFS file beside AFileName,
  // as the file's name, a colon and the stream's name made safe. True when
  // each was written (a file without streams has nothing to fail).
  bool RecoveryAllADS(TFile& AFile, const std::string& AFileName);
  // Bytes of the latest Recovery (or RecoveryAllADS, all streams together)
  // that could not be read or were missing.
  int64_t LastRecoveryDamage = 0;
  // Of those, the bytes written from a guessed place (LastGuessedBytes).
  int64_t LastRecoveryGuessed = 0;
  // The file the latest Recovery wrote (empty when it left none), and the
  // errno of its failure (0 when it did not fail).
  std::string LastRecoveryFileName;
  int LastRecoveryError = 0;
  // Answers the choice of the first-cluster dialog for a deleted FAT32 file
  // with several candidates: 14 saves every candidate. The interface installs
  // it; unset, the file is saved once with its first candidate.
  std::function<int(TFile& AFile)> OnChooseFirstCluster;
  // The modal progress window's value while a stream is saved (0..1).
  std::function<void(double value)> SetProgressValue;
  // Shows an error message with an OK button (installed by the interface).
  std::function<void(const std::string& text)> OnMessage;
  // Data of a carved file, installed by the carving pass.
  std::function<void(std::vector<uint8_t>& AResult, TFile& AFile, int64_t AStart, int64_t ASize)> CarvedFileData;
  std::function<int64_t(const TFile& AFile)> CarvedSizeOnDisk;

  // Hooks of the full analysis, installed by the partition search and the
  // carving pass; each is called when set. Sector numbers are relative to D.
  struct TDeepHooks {
    std::function<void(PDriveInfo D)> Before;
    std::function<void(const std::vector<uint8_t>& buf, PDriveInfo D, int64_t firstSector)> Chunk;
    std::function<void(const std::vector<uint8_t>& buf, int64_t offset, PDriveInfo D, int64_t sector)> Sector;
    std::function<void(PDriveInfo D, int64_t lastSector)> After;
  } DeepHooks;

  TCompositeReaders CompositeReaders;
  TDeviceMap DeviceMap;
  TReadSectorInfo ReadSectorInfo;
  TReadSectorInfo WriteSectorInfo;

  // Counts device reads and opens (tests and benchmarks look at them).
  uint64_t DeviceReads = 0;
  // Tests make a read of a real file fail here as a bad sector or a gone
  // device does: given the path and the sectors asked for, an errno (EIO,
  // ENODEV) fails the read, 0 lets it through. Unset outside tests.
  std::function<int(const std::string& path, int64_t first, int64_t count)> ReadFault;
  uint64_t DeviceOpens = 0;
  // Read handles kept open at most: a RAID set or a composite disk reads
  // its members in turn, and reopening a member for every read costs more
  // than the read itself.
  static constexpr size_t MAX_OPEN_DEVICES = 16;

  // Buffers of 256 sectors the whole-drive scan reads ahead into, on a
  // thread of its own, where the drive is a plain file or device; below 2
  // the scan reads each chunk itself before examining it.
  int ReadAheadSlots = 16;
  // The file whose bytes are the drive's own, sector for sector: empty for
  // drives read through other layers (RAID, LVM, storage spaces, virtual
  // disks, drives held in memory).
  std::string PlainReadPath(const TDriveInfo* D) const;

 private:
  void AnalyseVolume(int32_t n);
  void AnalyseDiskVolumes(int32_t disk);
  void AnalyseFull(int32_t n);
  // The sub-drive copy of volume v of a disk, read through the disk's layers.
  int32_t AddVolumeCopy(int32_t disk, int32_t v);
  // The volumes the partition search of a full analysis cannot place.
  void AnalyseUnsearchedVolumes(int32_t n);
  // search: the partition search's file systems; null for carving alone.
  void DeepAnalyseDrive(PDriveInfo D, int64_t& done, int64_t total, const TFileSystems* search = nullptr);
  int OpenCached(TReadSectorInfo& cache, const std::string& drive, bool forWrite);
  // The string read without starting a new failed-sector list.
  int ReadDrive(const std::string& drive, int64_t startingSector, int64_t sectorCount, void* buffer,
                int64_t bps);
  int DeviceRead(const std::string& drive, int64_t startingSector, int64_t sectorCount, void* buffer,
                 int64_t bps);
  // One attempt at count sectors from first into dest: the bytes read from the
  // start (a prefix), and clean false when a lower layer lost sectors inside
  // them; atEnd true when nothing lies at or past the prefix's end.
  using TPieceRead = std::function<int64_t(int64_t first, int64_t count, uint8_t* dest, bool& clean, bool& atEnd)>;
  // Reads count sectors through read; when the whole read fails, the sectors
  // not known good are read one by one and only the unreadable ones are lost
  // (zeros, noted). Sectors at or past limit are not tried. Returns the bytes read.
  // device: the path of the file or device read, under which its runs of
  // failures are counted and it is given up; empty for a drive read through
  // other layers, whose own reads of their files count there.
  int64_t SalvageRead(const TPieceRead& read, int64_t first, int64_t count, int64_t bps, int64_t limit,
                      uint8_t* out, const std::string& device);
  // Failures of one device since its last good read.
  struct TDeviceFailures {
    int64_t Run = 0;        // sectors failed in a row
    int64_t RunFirst = 0;   // the lowest of them
    int64_t RunLast = 0;    // the highest
    bool GivenUp = false;
    bool Gone = false;      // the device went away: nothing is read at all
    int64_t GivenUpAt = 0;
    int64_t NotRead = 0;
  };
  std::map<std::string, TDeviceFailures> FDeviceFailures;
  // The run-wide record of failed sectors: device, sector, failed tries.
  std::map<std::string, std::map<int64_t, uint8_t>> FFailedRecord;
  size_t FFailedRecordSize = 0;
  // Sectors put on the record so far: a scan reading ahead on a thread of
  // its own learns by it that sectors failed since it started.
  uint64_t FFailedRecordAdds = 0;
  std::string FAheadFailedDevice;
  TSectorRange FAheadFailed{};
  // Counts a failed try (tries of them) of device's sector.
  void RecordFailedTry(const std::string& device, int64_t sector, int tries);
  void ForgetFailedSector(const std::string& device, int64_t sector);
  // The first sector of [first, end) of device tried kMaxTries times (end when none).
  int64_t NextDeadSector(const std::string& device, int64_t first, int64_t end) const;
  int FLastErrno = 0;  // of the latest failed read of a device
  // A given-up device's read answers zeros without being tried (true).
  bool RefuseGivenUp(const std::string& device, int64_t first, int64_t count, uint8_t* out, int64_t bps);
  // The sectors that failed while a reader listed a volume, gathered by
  // ListVolume; null outside one.
  std::vector<TSectorRange>* FListingFailed = nullptr;
  // The drive a listing reads, and per drive the sectors whose spare copy
  // served (bounded) with the names of those copies.
  std::string FListingDrive;
  struct TServed {
    std::vector<TSectorRange> Ranges;
    std::vector<std::string> Copies;
  };
  std::map<std::string, TServed> FServed;
  // Per drive, the failed sectors a reader found in its files' slack (bounded).
  std::map<std::string, std::vector<TSectorRange>> FInSlack;
  int64_t FListingFailedTotal = 0;
  static constexpr size_t kMaxListingRanges = 256;
  static constexpr size_t kShownRanges = 8;
  // A good read ends a run of failures (not a device given up).
  void GoodRead(const std::string& device);
  void CountFailedRun(const std::string& device, int64_t sector, int64_t count, int64_t bps, bool gone);
  static bool IsDeviceGone(int error) { return error == ENODEV || error == ENXIO || error == ENOMEDIUM; }
  void NoteFailed(int64_t first, int64_t count);
  // A read starts a new failed-sector list; the reads it makes itself (a
  // virtual disk reading its extent files) only mark that something failed.
  struct TReadScope {
    TGeneral& g;
    explicit TReadScope(TGeneral& x) : g(x) {
      if (g.FReadDepth++ == 0) g.FFailed.clear();
    }
    ~TReadScope() { --g.FReadDepth; }
  };
  int FReadDepth = 0;
  std::vector<TSectorRange> FFailed;
  int64_t FFailedAnyDepth = 0;
  // The read handle of a device string, from the set of open ones.
  int OpenForRead(const std::string& drive);
  struct TOpenDevice {
    std::string Drive;  // the path opened
    int hFile = -1;
    uint64_t LastUse = 0;
    int64_t UsedAtMs = 0;  // monotonic
  };
  std::vector<TOpenDevice> FOpenDevices;
  uint64_t FUseClock = 0;
  int FDeviceWork = 0;
  uint64_t FLastReadDriveError = 0;  // Id of the drive whose read failed last
  int64_t FLastReadSector = 0;
};

extern TGeneral* General;

// Why a drive's own sectors cannot be searched for its volume (its reader
// says: a pool spread over its members has none of its own), empty when
// they can.
std::string NotSearchable(const TDriveInfo* d);
