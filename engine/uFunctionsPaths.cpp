#include "engine/uFunctionsPaths.h"

#include <sys/stat.h>

#include <climits>
#include <exception>
#include <filesystem>
#include <set>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uFolders.h"
#include "engine/uFunctions.h"

namespace {

// Deeper than any real folder tree; ends a walk up a broken one.
constexpr int kMaxDepth = 100000;
// Where a climb ends when the chain of folders turns back on itself.
constexpr int64_t kCycle = INT64_MIN;

// The folder that holds entries with parent cluster C on a drive: the first
// folder of the list with that first cluster that is neither its own parent
// nor a custom folder's root entry. -1 when there is none.
int64_t ParentFolderOf(int32_t drive, int64_t C) {
  const TFileList& list = Files->List;
  for (size_t i = 0; i < list.size(); ++i) {
    const TFile& f = list[i];
    if (f.FileInfo.aDriveNumber != drive || !f.FileInfo.blnFolder || f.FileInfo.FirstCluster != C ||
        f.ParentCluster == f.FileInfo.FirstCluster || Files->IsCustomFolder(static_cast<int32_t>(i)))
      continue;
    return static_cast<int64_t>(i);
  }
  return -1;
}

// Climbs from parent cluster C up the drive's folders. Folders is the
// number of every folder passed, the direct parent first; the answer is the
// cluster the climb stopped at: -8 (the drive's top level), -1 (a tree root)
// or anything else when a folder is missing or the chain turns back on
// itself, which a damaged volume can make.
int64_t Climb(int32_t drive, int64_t C, std::vector<int64_t>& folders) {
  std::set<int64_t> seen;
  while (C != FC_ROOT) {
    if (!seen.insert(C).second || static_cast<int64_t>(seen.size()) > kMaxDepth) return kCycle;
    const int64_t f = ParentFolderOf(drive, C);
    if (f < 0) return C;
    folders.push_back(f);
    ApplicationProcessMessages();
    C = Files->List[static_cast<size_t>(f)].ParentCluster;
  }
  return C;
}

void DropTrailingDelimiter(std::string& p) {
  if (p.size() >= 2 && p.back() == PATH_DELIMITER && p[p.size() - 2] != ':') p.pop_back();
}

// What a drive's root entry reads as in a path: the letter of a lettered
// volume, otherwise the name it is shown by.
std::string RootEntryText(int32_t fileNumber) {
  const TFile* f = Files->Get(fileNumber);
  if (!f) return {};
  const int32_t d = f->FileInfo.aDriveNumber;
  if (Drives && Drives->IsVolume(d) && !Drives->Get(d)->DriveLetter.empty())
    return Drives->Get(d)->DriveLetter + ":";
  return f->FileInfo.strName;
}

// The text of the first root node of a drive in the folder model; without
// one, the drive's own text, so that a location never loses its drive.
std::string DriveText(const TFolderTreeView* tree, int32_t drive) {
  if (Folders)
    for (const TFolder& node : Folders->List) {
      const TFile* f = Files->Get(node.Id);
      if (!f || f->FileInfo.aDriveNumber != drive || !TFiles::IsRootDir(f->FileInfo)) continue;
      bool isFile = false;
      const std::string t = node.Item ? GetTreeItemText(tree, node.Item, isFile, false) : RootEntryText(node.Id);
      if (!t.empty()) return t;
    }
  const TDriveInfo* d = Drives ? Drives->Get(drive) : nullptr;
  if (!d) return {};
  if (Drives->IsVolume(drive) && !d->DriveLetter.empty()) return d->DriveLetter + ":";
  return d->Caption;
}

}  // namespace

std::string GetTreeItemText(const TFolderTreeView* ATree, TTreeItemHandle AItem, bool& IsFileItem,
                            bool UseCustomFolders) {
  try {
    if (!ATree || !AItem) return {};
    std::string T = ATree->Text(AItem);
    const int32_t N = ATree->Tag(AItem);
    if (UseCustomFolders && N >= 0 && Folders)
      for (const TCustomFolder& c : Folders->CustomFolders)
        if (c.FileIndex == N) {
          IsFileItem = true;
          return c.Path;
        }
    if (N < 0) {
      IsFileItem = false;
      return T;
    }
    if (!Files || Files->IsWrongNumber(N)) return T;
    IsFileItem = true;
    if (Files->IsRootDir(N)) {
      const int32_t d = Files->List[static_cast<size_t>(N)].FileInfo.aDriveNumber;
      if (Drives && Drives->IsVolume(d) && !Drives->Get(d)->DriveLetter.empty())
        T = Drives->Get(d)->DriveLetter + ":";
    }
    return T;
  } catch (const std::exception&) {
    return {};
  }
}

std::string GetTreeItemPath(const TFolderTreeView* ATree, TTreeItemHandle AItem, bool UseCustomFolders) {
  std::string P;
  try {
    bool isFile = false;
    for (int depth = 0; AItem && depth < kMaxDepth; ++depth) {
      const std::string T = GetTreeItemText(ATree, AItem, isFile, UseCustomFolders);
      if (T.empty()) break;
      if (!P.empty() && !isFile) break;
      P = T + PATH_DELIMITER + P;
      AItem = ATree->ParentItem(AItem);
    }
    DropTrailingDelimiter(P);
  } catch (const std::exception&) {
    return {};
  }
  return P;
}

std::string GetFolderPathOfFile(const TFolderTreeView* ATree, const TFile& AFile) {
  try {
    if (!Files) return {};
    if (ATree)
      if (TTreeItemHandle s = ATree->Selected()) {
        const TFile* S = Files->Get(ATree->Tag(s));
        if (S && S->FileInfo.FirstCluster == AFile.ParentCluster) return GetTreeItemPath(ATree, s, true);
      }
    if (Files->List.empty()) return {};
    const int32_t drive = AFile.FileInfo.aDriveNumber;
    std::vector<int64_t> folders;
    const int64_t stop = Climb(drive, AFile.ParentCluster, folders);
    std::string R;
    for (int64_t f : folders) R = Files->List[static_cast<size_t>(f)].FileInfo.strName + PATH_DELIMITER + R;
    if (stop == FC_ROOT) {
      R = DriveText(ATree, drive) + PATH_DELIMITER + R;
      if (Drives && Drives->IsSubDrive(drive)) {
        const int32_t parent = Drives->GetParentDriveForSubDrive(drive);
        if (!Drives->IsWrongNumber(parent)) R = DriveText(ATree, parent) + PATH_DELIMITER + R;
      }
    } else if (stop != FC_UNSELECTED) {
      return {};
    }
    DropTrailingDelimiter(R);
    return R;
  } catch (const std::exception&) {
    return {};
  }
}

std::string GetFolderPathByNumber(const TFolderTreeView* ATree, int32_t AFileNumber) {
  try {
    if (!Files || Files->IsWrongNumber(AFileNumber)) return {};
    if (Folders) {
      std::string path;
      for (const TCustomFolder& c : Folders->CustomFolders)
        if (GetCustomFolderPath(c, AFileNumber, path)) return path;
    }
    return GetFolderPathOfFile(ATree, Files->List[static_cast<size_t>(AFileNumber)]);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<int32_t> GetParentFolders(const TFile& AFile) {
  std::vector<int32_t> result;
  try {
    if (!Files || Files->List.empty() || AFile.ParentCluster == FC_ROOT) return {};
    std::vector<int64_t> folders;
    Climb(AFile.FileInfo.aDriveNumber, AFile.ParentCluster, folders);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) result.push_back(static_cast<int32_t>(*it));
  } catch (const std::exception&) {
    return {};
  }
  return result;
}

bool GetCustomFolderPath(const TCustomFolder& AFolder, int32_t AFileNumber, std::string& APath) {
  if (AFolder.FileIndex != AFileNumber || AFileNumber < 0) return false;
  APath = AFolder.Path;
  return true;
}

bool GetFileNumberByPath(int32_t ADriveNumber, const std::string& APath, int32_t& AFileNumber) {
  AFileNumber = -1;
  try {
    if (!Files || !Drives || Drives->IsWrongNumber(ADriveNumber)) return false;
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = APath.find(PATH_DELIMITER, from)) != std::string::npos; from = at + 1)
      parts.push_back(APath.substr(from, at - from));
    parts.push_back(APath.substr(from));
    if (parts.size() < 2) return false;
    int64_t C = FC_ROOT;
    int32_t found = -1;
    for (size_t i = 1; i < parts.size(); ++i) {
      // A doubled or trailing delimiter names nothing.
      if (parts[i].empty()) continue;
      int32_t hit = -1;
      for (int64_t n : Drives->GetParentClusters(ADriveNumber, C)) {
        const TFile* f = Files->Get(n);
        if (f && f->FileInfo.strName == parts[i]) {
          hit = static_cast<int32_t>(n);
          break;
        }
      }
      if (hit < 0) return false;
      found = hit;
      C = Files->List[static_cast<size_t>(hit)].FileInfo.FirstCluster;
    }
    if (found < 0) return false;
    AFileNumber = found;
    return true;
  } catch (const std::exception&) {
    AFileNumber = -1;
    return false;
  }
}

std::string VolumeRelativePath(const std::string& APath) {
  try {
    namespace fs = std::filesystem;
    const fs::path path = fs::absolute(fs::path(APath)).lexically_normal();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return APath;
    // The mount point is the highest folder still on the same device.
    fs::path top = path;
    for (int depth = 0; top.has_relative_path() && depth < kMaxDepth; ++depth) {
      const fs::path up = top.parent_path();
      struct stat ust {};
      if (up == top || ::stat(up.c_str(), &ust) != 0 || ust.st_dev != st.st_dev) break;
      top = up;
    }
    std::string rel = path.lexically_relative(top).string();
    if (rel == ".") rel.clear();
    return std::string(1, PATH_DELIMITER) + rel;
  } catch (const std::exception&) {
    return APath;
  }
}
