#pragma once
// Location texts of found files. A found file keeps no path, only the first
// cluster of its parent folder and its drive: its location is built by
// climbing the parent folders through the found-file list and by reading the
// folder tree, and a path text leads back to the found file it names.
// Components are joined with '/', which no name read from a FAT, exFAT, NTFS
// or ext volume can hold.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

class TFolderTreeView;

constexpr char PATH_DELIMITER = '/';

// The path of a custom folder when the number is the root entry of one,
// else the location of that file. Empty for a wrong number.
std::string GetFolderPathByNumber(const TFolderTreeView* ATree, int32_t AFileNumber);
// The location of the folder that holds the file, the drive's text first;
// empty when its folders cannot be followed up to a root.
std::string GetFolderPathOfFile(const TFolderTreeView* ATree, const TFile& AFile);
// The numbers of the file's ancestor folders, the top one first.
std::vector<int32_t> GetParentFolders(const TFile& AFile);
// The path a folder-tree item stands for (group nodes are not part of it).
std::string GetTreeItemPath(const TFolderTreeView* ATree, TTreeItemHandle AItem, bool UseCustomFolders);
// One item's part of a path; IsFileItem tells whether the item stands for a
// found entry (unchanged for a tag that is no valid number).
std::string GetTreeItemText(const TFolderTreeView* ATree, TTreeItemHandle AItem, bool& IsFileItem,
                            bool UseCustomFolders);
bool GetCustomFolderPath(const TCustomFolder& AFolder, int32_t AFileNumber, std::string& APath);
// The found entry a path names on drive ADriveNumber: the first component
// (the drive's own text) is skipped, the others are matched exactly from the
// drive's top level down. False with AFileNumber -1 when a part is missing.
bool GetFileNumberByPath(int32_t ADriveNumber, const std::string& APath, int32_t& AFileNumber);
// A path of this computer as seen from the root of the volume that holds
// it ("/media/card/DCIM" on a card mounted at /media/card gives "/DCIM").
std::string VolumeRelativePath(const std::string& APath);
