#pragma once
// The folder model: drives and found folders mirrored into the folder tree of
// the result page. The tree is grouped (local drives, physical drives, found
// partitions, mounted images, RAID, the computer's own folders); under each
// drive's node sit its found folders, filled one level at a time when a node
// is opened. Every node stands for one entry of TFiles::List by its number;
// nodes with negative tags stand for nothing (groups, separators,
// placeholders that give a node its expander).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

class TFiles;

// The tree control as the folder model fills it. The interface's tree view
// implements it; the model never sees the toolkit. Items are opaque handles;
// a null parent stands for the top level.
class TFolderTreeView {
 public:
  virtual ~TFolderTreeView() = default;
  // Appends an item with the text as the last child of parent; returns it.
  virtual TTreeItemHandle AddItem(TTreeItemHandle parent, const std::string& text) = 0;
  virtual int32_t ChildCount(TTreeItemHandle parent) const = 0;
  // The child at index, null outside the children.
  virtual TTreeItemHandle ChildByIndex(TTreeItemHandle parent, int32_t index) const = 0;
  virtual TTreeItemHandle Selected() const = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual bool IsUpdating() const = 0;
  // Sorts the item's children by their text (one level; null: the top level).
  virtual void AlphaSort(TTreeItemHandle item) = 0;
  // Removes the item with its children; the handle is dead afterwards.
  virtual void Delete(TTreeItemHandle item) = 0;
  virtual void DeleteChildren(TTreeItemHandle item) = 0;
  virtual TTreeItemHandle ParentItem(TTreeItemHandle item) const = 0;
  virtual TTreeItemHandle NextSibling(TTreeItemHandle item) const = 0;
  virtual int32_t Tag(TTreeItemHandle item) const = 0;
  virtual void SetTag(TTreeItemHandle item, int32_t tag) = 0;
  virtual std::string Text(TTreeItemHandle item) const = 0;
  virtual void SetText(TTreeItemHandle item, const std::string& text) = 0;
  virtual int32_t ImageIndex(TTreeItemHandle item) const = 0;
  virtual void SetImageIndex(TTreeItemHandle item, int32_t index) = 0;
  // Position among the siblings; setting it moves the item there.
  virtual int32_t Index(TTreeItemHandle item) const = 0;
  virtual void SetIndex(TTreeItemHandle item, int32_t index) = 0;
  virtual void Collapse(TTreeItemHandle item) = 0;
  virtual void SetBold(TTreeItemHandle item, bool bold) = 0;
};

// Tags of the nodes that stand for no entry.
constexpr int32_t TAG_SEPARATOR = -1;
constexpr int32_t TAG_NIL = -2;
constexpr int32_t TAG_CUSTOM_FOLDERS = -3;
constexpr int32_t TAG_MY_COMPUTER = -4;
constexpr int32_t TAG_RAID_PHYSICAL = -5;
constexpr int32_t TAG_FOUND_PARTITIONS = -6;
constexpr int32_t TAG_MOUNTED = -7;
constexpr int32_t TAG_RAID_VOLUMES = -8;
constexpr int32_t TAG_PHYSICAL = -9;

class TFolders {
 public:
  TFolders() = default;
  TFolders(const TFolders&) = delete;
  TFolders& operator=(const TFolders&) = delete;

  // Installs the model's half of the found-file list's seams.
  void Connect(TFiles& files);
  void AssignTreeView(TFolderTreeView* ATreeView) { FolderTreeView = ATreeView; }

  // --- groups ---
  TTreeItemHandle AddMyComputer() { return AddGroup(TAG_MY_COMPUTER, false); }
  TTreeItemHandle AddPhysicalDrives() { return AddGroup(TAG_PHYSICAL, false); }
  TTreeItemHandle AddFoundPartitions() { return AddGroup(TAG_FOUND_PARTITIONS, false); }
  TTreeItemHandle AddMountedPartitions() { return AddGroup(TAG_MOUNTED, false); }
  TTreeItemHandle AddCustomFoldersRoot() { return AddGroup(TAG_CUSTOM_FOLDERS, false); }
  TTreeItemHandle AddRaidPhysicalDrives() { return AddGroup(TAG_RAID_PHYSICAL, true); }
  TTreeItemHandle AddRaidVolumes() { return AddGroup(TAG_RAID_VOLUMES, true); }
  TTreeItemHandle GetRootGroupNode(int32_t ATag) const;
  void DeleteRootGroupNode(int32_t ATag);

  // --- drive and folder nodes ---
  // A root entry appended straight to the found-file list (no filter, no
  // index, no OnAdded) and its node under AParent.
  TTreeItemHandle AddParent(const std::string& ACaption, int32_t ADriveNumber, int64_t AFirstCluster,
                            int32_t AImageIndex, TTreeItemHandle AParent);
  bool Add(TTreeItemHandle AParent, int32_t AFileNumber);
  void AddNil(TTreeItemHandle AParent);
  void DeleteNil(TTreeItemHandle Item);
  bool NodeCanBeAnalysed(TTreeItemHandle Item) const;
  void AddDeep(int32_t AFileNumber);
  void FillFolderNode(TTreeItemHandle Item);
  void FillDriveNodes(TTreeItemHandle Item);
  void FillNodes(TTreeItemHandle Item);
  TTreeItemHandle GetDriveRootItem(int32_t ADriveNumber) const;
  TTreeItemHandle GetRootNode(int32_t ADriveNumber) const { return GetDriveRootItem(ADriveNumber); }
  TTreeItemHandle GetSubDriveParentNode(int32_t SubDriveNumber) const;
  void FolderListCleared(int32_t ADriveNumber);
  void UpdateLanguage();
  // Analyses a drive from its node; True when an analysis ran.
  bool AnalyseNode(TTreeItemHandle Item, bool CanShowProgress);
  TTreeItemHandle UpdateParent(const std::string& ACaption, int32_t ADriveNumber, int32_t AImageIndex,
                               TTreeItemHandle AParent);
  void ChangeDriveCaption(int32_t ADriveNumber, const std::string& ANewName);

  // --- removal and renumbering, driven by the found-file list ---
  void ClearDriveNodes(int32_t ADriveNumber, bool ADeleteDrive);
  void ClearDeepNodes(int32_t ADriveNumber);
  void ShiftFileNumbers(int64_t AIndex, int64_t ACount);
  bool HasDeepAnalyseNode(int32_t ADriveNumber) const;

  // --- custom folders ---
  int32_t AddCustomFolder(TTreeItemHandle ParentItem, const std::string& APath, TCustomFolderType AType,
                          int32_t ADriveNumber, const std::string& ACaption, int32_t IconIndex);
  TTreeItemHandle AddCustomFolders();
  void UpdateCustomFolders(TTreeItemHandle ParentItem, int32_t DriveNumber);
  int32_t CustomFoldersInDrive(int32_t ADriveNumber) const;
  void AttachCustomFolders(int32_t ADriveNumber);
  void RefillCustomFolders(int32_t ADriveNumber);
  // Index of the custom folder whose root entry is AFileNumber, -1 when none.
  int32_t GetCustomFolder(int32_t AFileNumber) const;

  TFolderTreeView* FolderTreeView = nullptr;
  std::vector<TFolder> List;
  int32_t FoundCount = 0;
  TCustomFolders CustomFolders;
  std::function<void(int32_t ADriveNumber, bool ADeleteDrive)> OnBeforeCleared;
  std::function<void(TTreeItemHandle Item)> OnBeforeItemDeleted;
  std::function<bool()> OnGetIsAnalyseProgressShowing;
  std::function<void(int32_t ADriveNumber)> OnShowAnalyseProgress;
  // The folder icon of a path on this computer (the icon service installs
  // it); unset or below 0, the plain folder icon.
  std::function<int32_t(const std::string& APath)> OnGetFolderIcon;

 private:
  TTreeItemHandle AddGroup(int32_t ATag, bool AtTop);
  void AddCustomFolderNode(TTreeItemHandle ParentItem, TCustomFolder& AFolder, int32_t DriveNumber);
  void AttachCustomFolder(TCustomFolder& AFolder, int32_t ADriveNumber);
  void RefillCustomFolder(TCustomFolder& AFolder);
  void RenameCustomFolder(const std::string& APath, const std::string& ACaption);
  void MoveCustomFoldersToParent(int32_t ADriveNumber);
  // The model's node of a file, -1 when it has none.
  int64_t NodeOf(int32_t AFileNumber) const;
  const TFile* EntryOf(TTreeItemHandle Item) const;
  void ForgetNodes(const std::vector<size_t>& positions, bool DeleteItems);
};

// Caption of a standard custom folder (empty for cftFolder).
std::string CustomFolderCaption(TCustomFolderType AType);

// The one folder model of the program (tests make their own).
extern TFolders* Folders;
