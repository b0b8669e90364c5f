#pragma once
// The result page's found items without the page: lookup by file number,
// names of carved files, the sort keys of the list and the tree of chosen
// files and folders handed to the save, ZIP and FTP roads.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

// One listed file.
struct TFoundItem {
  int32_t FileNumber = -1;
  int32_t Width = 0;   // picture size as decoded at intake
  int32_t Height = 0;
  bool Checked = true;
  int32_t ImageIndexDeleted = -1;  // icon drawn as deleted, -1 until asked
};
using TFoundItems = std::vector<TFoundItem>;

// Index of the item of a file number; -1 when it has none. Items are
// appended in ascending file-number order, so a binary search finds it.
int32_t FindFoundItem(const TFoundItems& items, int32_t fileNumber);

// "<word> 00001.jpg": the counter with at least five digits and the old
// name's extension (from its last point on).
std::string CarvedFileName(const std::string& word, int64_t counter, const std::string& oldName);

// The sort keys: -1 found order, 0 name, 1 type, 2 size, 3 status, 4
// modified, 5 created. Text keys compare on their first 64 characters; size,
// status and the times fall back to the name; reverse < 0 reverses the whole
// key. Items whose tag has no found item keep their place at the end.
struct TSortTexts {
  // The type description of a name and the status text of a file.
  std::function<QString(const std::string& name)> TypeOf;
  std::function<QString(bool deleted)> StatusOf;
};
void SortFoundTags(std::vector<int32_t>& tags, const TFoundItems& items, int sortIndex, int reverse,
                   bool allDeleted, const TSortTexts& texts);

// The result list's columns: 0 name, 1 type, 2 size, 3 status, 4 modified,
// 5 created. Empty for a wrong number, a column outside them and the status
// of a folder.
QString FoundFileText(int32_t fileNumber, int column, bool allDeleted);
// The type and status texts of the list, for the sort.
TSortTexts FoundFileSortTexts();

// The numbers of a file's ancestor folders, outermost first, without the
// drive's root: folders of the same drive whose first cluster is the child's
// parent cluster. Built once for a walk over many files.
class TParentFolders {
 public:
  TParentFolders();
  std::vector<int32_t> Of(int32_t fileNumber) const;

 private:
  std::vector<std::pair<std::pair<int32_t, int64_t>, int32_t>> folders_;  // (drive, cluster) -> number
};

// The chosen files as a flat list.
TRecoveryFiles BuildRecoveryList(const std::vector<int32_t>& fileNumbers, bool allDeleted);
// The chosen files below their folders. progress(i, n) after each file;
// it answers false to stop (the tree then holds what was built).
TRecoveryFiles BuildRecoveryTree(const std::vector<int32_t>& fileNumbers, bool allDeleted,
                                 const std::function<bool(size_t done, size_t total)>& progress);
