#pragma once
// The carving pass of a full analysis: finds files by the header of a row of
// the signature table at the start of a sector, follows each through the
// sectors after it until its end (footer, zero tail, ZIP end record, next
// header) and reports it under a per-type folder of the drive's deep-analysis
// folder. A carved file is one contiguous run of sectors.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uCarvedEnds.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

struct TDeepAnalyseInfo {
  std::vector<int32_t> FileTypes;  // files added per type, at the type's first row
  TFileInfo aFileInfo;             // the file being carved; FirstCluster 0: none open
  int32_t PredNumberSignature = 0;
  bool SameSignaturesFound = false;
  bool CheckedForHalfFile = false;
  bool RootDirAdded = false;
  int64_t EOFSize = 0;
  bool LastByteIsNil = false;
  // The open file's format walker; null for a type whose end only the
  // footer rules find.
  std::shared_ptr<TEndWalker> Walker;
  // Where the run of zeros that reaches the current sector began (file
  // offset), -1 when the last sector did not end in zeros.
  int64_t ZeroFrom = -1;
  int64_t ZeroBefore = -1;  // ZeroFrom as the sector before left it
  // The first header met inside the open file while its structure held:
  // where the file's own bytes ended, and the header's sector.
  int64_t HeaderInside = -1;
  int64_t HeaderInsideSector = -1;
  // Sectors to look at again after a file whose structure broke had held
  // back the headers in them: [RescanFrom, the current sector).
  int64_t RescanFrom = -1;
};

// The largest carved file: longer ones are cut to this size.
constexpr int64_t MAX_CARVED_SIZE = int64_t{2} * 1024 * 1024 * 1024;

class TAllFS {
 public:
  TAllFS();
  TAllFS(const TAllFS&) = delete;
  TAllFS& operator=(const TAllFS&) = delete;

  bool DoBeforeDeepAnalyse(int32_t aDriveNumber);
  void DoBeforeInnerDriveAnalyse(int32_t AInnerDriveNumber);
  // One sector at byte iStart of buf (the whole current read), numbered
  // relative to the drive being read. Sectors come in order without gaps.
  void DeepAnalyseSystem(TBytesView buf, int64_t iStart, int64_t SectorNumber);
  void DoAfterDeepAnalyse(int32_t aDriveNumber, int64_t LastSectorNumber);

  void GetFileData(std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart, int64_t ASize);
  int64_t GetSizeOnDisk(const TFile& AFile);

  // Connects the pass to the sector service's full-analysis hooks and data
  // reads of carved files.
  void InstallHooks();

  // The options page's type filter (".jpg"); unset, every type passes.
  std::function<bool(const std::string& AExt)> OnCanFileBeAdded;

  int32_t FParentDrive = -1;
  int32_t FBytesPerSector = 512;
  TDeepAnalyseInfo DeepAnalyseInfo;

 private:
  void BuildFirstByteTable();
  void CloseDeepFile(int64_t S);
  void AddDeepFile(int32_t r);
  bool GetIcoSize(TBytesView buf, int64_t p, int64_t& size, bool cursor) const;
  void CheckSameSignatures(TBytesView sector);
  void CheckHalfFile(TBytesView sector);
  void FindEndData(TBytesView buf, int64_t p, int64_t S);
  void TruncateDeepFile(TBytesView sector, int64_t S);
  void FindZipEnd(TBytesView sector, int64_t S);
  // Feeds the sector to the open file's walker; true when the sector is
  // data of that file, so no header in it starts another.
  bool WalkSector(TBytesView sector, int64_t S);
  void TrackZeros(TBytesView sector, int64_t S);
  void CloseWithSize(int64_t size);
  bool HeaderAt(TBytesView buf, int64_t p) const;
  bool Rescan(int64_t from, int64_t to);
  bool HasDeepFolder(int32_t drive) const;
  bool IsOpen() const { return DeepAnalyseInfo.aFileInfo.FirstCluster != 0; }

  // Rows by the first fixed byte of their header: FAnchors[k] is the offset
  // of that byte, FByAnchor[k][b] the rows, in table order, whose header has
  // byte b there. A sector is looked up once per anchor offset (three of
  // them: 0, 1 and 4), not once per row.
  std::vector<int32_t> FAnchors;
  std::vector<std::array<std::vector<int32_t>, 256>> FByAnchor;
  // Bit k of FAnchorBytes[b]: anchor k lists rows for byte b (the first
  // eight anchors). Nearly every sector has none at any anchor: a few byte
  // looks tell, without walking the lists.
  std::array<uint8_t, 256> FAnchorBytes{};
  int32_t FAnchorEnd = 0;  // one past the farthest anchor
  // The rows to try at position p of buf, in table order; at most `cap`.
  size_t CandidateRows(TBytesView buf, int64_t p, int32_t* rows, size_t cap) const;
  // Per row: an OpenDocument type, whose file ends at its ZIP end record.
  std::vector<bool> FOpenDocument;
  size_t FTableSize = 0;
  int32_t FIcoRow = -1;
  // The drive whose sectors are being read (set by the sector hook).
  PDriveInfo FReadDrive = nullptr;
  bool FRescanning = false;
  // The file whose chain ran out over a held-back header, and whether the
  // sectors looked at again found a file at that header.
  int32_t FChainFile = -1;
  int64_t FChainCut = -1;
  int64_t FRescueSector = -1;
  bool FRescued = false;
};

// The description of a file type ("JPEG image"); the interface installs the
// desktop's type names, unset the extension names the type ("JPG File").
extern std::function<std::string(const std::string& dotExt)> OnGetFileTypeName;
std::string GetFileTypeDescription(const std::string& fileName);
void ClearFileTypes();

extern TAllFS* AllFS;
