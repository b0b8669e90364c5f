#pragma once
// The datasets of a pool and the file listing of each: the DSL directory
// tree of the meta object set walked for every uberblock newest first (what
// only older ones reach is marked deleted), every dnode of a dataset read
// once, and its directory tree walked from the root directory.
//
// The found-file list, the folder lookup and the message pump reach this
// code through TListingSink, so it runs on hand-built pools in tests.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/e_uTypes.h"
#include "filesystems/special/zfs/zfs_objects.h"

namespace zfs {

struct TDslDataSet {
  uint64_t DirObj = 0, PrevSnapObj = 0, PrevSnapTxg = 0, NextSnapObj = 0, SnapNamesZapObj = 0,
           NumChildren = 0;
  TDateTime CreationTime = 0;
  uint64_t CreationTxg = 0, DeadlistObj = 0, UsedBytes = 0, CompressedBytes = 0,
           UncompressedBytes = 0, UniqueBytes = 0, FsidGuid = 0, Guid = 0, Restoring = 0;
  TZFSBlkPtr BlkPtr;
};
// The bonus of a dataset dnode; false when it is shorter than 256 bytes.
bool DecodeDslDataSet(const TBlockIO& io, const TDnode& dn, TDslDataSet& out);

struct TDataSet {
  uint64_t DirObj = 0;
  uint64_t ParentObj = 0;
  size_t Depth = 0;  // of its DSL directory below the pool's root
  bool HasChild = false;
  bool Deleted = false;
  uint64_t UsedBytes = 0;
  TDateTime Created = 0;
  std::string Name;
  TObjSet ObjSet;
};
using TDataSets = std::vector<TDataSet>;

struct TFileDnode {
  uint64_t Obj = 0;
  uint64_t ParentObj = 0;
  TDnode Dnode;
};

// Entries reported below one entry, against double listing when several
// uberblocks reach the same file.
struct TAddedFile {
  uint64_t Obj = 0;
  int32_t AddedFileNumber = -1;
  std::vector<TAddedFile> Files;
  std::unordered_multimap<uint64_t, size_t> ByObj;
};

struct TListingSink {
  int32_t DriveNumber = -1;
  // Reports an entry; its number, or -1 when refused.
  std::function<int32_t(const TFileInfo& info, int64_t parentCluster)> Add;
  std::function<TFileInfo*(int32_t number)> Get;
  // The first reported entry under parentCluster with exactly this name, or -1.
  std::function<int32_t(int64_t parentCluster, const std::string& name)> FindChild;
  // False once the user stopped the analysis.
  std::function<bool()> Running;
  std::function<void(double)> Progress;
  std::function<int32_t()> DriveIcon;
  // Told of every dataset before it is listed (a full analysis records the
  // object sets it has walked).
  std::function<void(const TDataSet&)> Analysed;
};

// Bounds against hostile trees: child maps nested deeper than any pool's
// dataset names, and pools with more datasets than any host keeps.
constexpr size_t MaxDslDepth = 64;
// Directories nested deeper than a path can name (4096 bytes, two per
// level) are hostile; the walk recurses per level, so it stops there.
constexpr size_t MaxDirDepth = 2048;
constexpr size_t MaxDataSets = 100000;

// The datasets reachable from the root pointers, newest uberblock first;
// only the first usable one unless all is set. Those of the first tree that
// reads are current, those only older trees reach deleted; a dataset whose
// own tree or child map the newer trees could not read is current as the
// next older tree that reads it holds it. newest tells how many newer trees
// could not be read.
void GetDataSets(const TBlockIO& io, const TZFSBlkPtrs& rootsNewestFirst, bool all, TDataSets& list,
                 const TListingSink* progress = nullptr, TNewestRead* newest = nullptr);

// Name of a folder the analysis makes for a dataset without a name, or a
// lost-and-found folder.
std::string FolderName(const std::string& s);
std::string LostAndFoundName(const TZFSInfo& info, int64_t folderNumber);

// Lists every dataset of the pool into the sink and stores the listed ones
// in info.DataSets (emptied first).
void AnalyseDataSets(const TBlockIO& io, const TZFSBlkPtrs& rootsNewestFirst, TZFSInfo& info,
                     const TListingSink& sink, bool progress, TAddedFile* root = nullptr);

// Lists one dataset under node and stores it in info.DataSets; true when
// it was stored (a deleted dataset only when it gave an entry).
bool AnalyseDataSet(const TBlockIO& io, TZFSInfo& info, const TListingSink& sink, const TDataSet& d,
                    TAddedFile& node);

// Free bytes of a drive of driveBytes: what the newest state's datasets do
// not use, 0 when that cannot be told.
int64_t GetFreeSize(const TBlockIO& io, const TZFSBlkPtrs& rootsNewestFirst, int64_t driveBytes);

}  // namespace zfs
