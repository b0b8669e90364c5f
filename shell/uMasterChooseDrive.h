#pragma once
// Wizard page 1: every drive of the registry that is neither a sub-drive nor
// hidden, and the custom folders, in one file view with groups; the user
// picks one entry. The page's context menu carries the main window's drive
// commands.
#include <functional>
#include <optional>

#include "engine/e_uTypes.h"
#include "kit/uWizardPage.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class TFileView;

class TfrmMasterChooseDrive : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmMasterChooseDrive(QWidget* parent = nullptr);

  void PrepareInfo();
  void ChangeLanguage() override;
  void UpdateItems();
  // Enumerates the computer's drives again and keeps the chosen entry when
  // it still names the same device.
  void RefreshItems();
  // What a user must do to read drive n, which the program may not open.
  QString NeedsAccessMessage(int32_t n) const;
  QPushButton* RefreshButton() const { return btnRefresh_; }
  void DriveAdded(int32_t number);
  void DriveDeleted(int32_t number);
  void SelectDrive(int32_t driveNumber);
  void SelectCustomFolder(int32_t customFolderNumber);
  TAnalyseChosenObject GetChosenObject() const;
  bool GetIsSelected() const;
  void SetViewStyle(TViewStyle value);
  void SetSortIndex(int32_t value);
  void SetSortReverse(int32_t value);
  void RefreshIcons();
  void SetFocusToFileView();
  // The properties window for the chosen entry (the computer when none);
  // after OK on a drive the list is built again and the drive reselected.
  void ShowProperties();
  // The two entries in the page's order: positive when a belongs after b.
  int32_t Compare(int32_t tagA, int32_t tagB) const;

  // The main window's commands for the context menu.
  void SetMenuRefreshDrives(QAction* a) { SetMenuItem(0, a); }
  void SetMenuAddCustomFolder(QAction* a) { SetMenuItem(1, a); }
  void SetMenuCreateImage(QAction* a) { SetMenuItem(2, a); }
  void SetMenuMountImage(QAction* a) { SetMenuItem(3, a); }
  void SetMenuFindPartitions(QAction* a) { SetMenuItem(4, a); }
  void SetMenuCreateVirtualPartition(QAction* a) { SetMenuItem(5, a); }
  void SetMenuCloseDisk(QAction* a) { SetMenuItem(6, a); }
  void SetMenuProperties(QAction* a) { SetMenuItem(7, a); }
  void SetMenuViewLargeIcons(QAction* a) { SetMenuItem(8, a); }
  void SetMenuViewIcons(QAction* a) { SetMenuItem(9, a); }
  void SetMenuViewDetails(QAction* a) { SetMenuItem(10, a); }
  void SetMenuViewTiles(QAction* a) { SetMenuItem(11, a); }
  void SetMenuSortByName(QAction* a) { SetMenuItem(12, a); }
  void SetMenuSortByType(QAction* a) { SetMenuItem(13, a); }
  void SetMenuSortBySize(QAction* a) { SetMenuItem(14, a); }
  void SetMenuSortByFreeSize(QAction* a) { SetMenuItem(15, a); }
  void SetMenuSortByFileSystem(QAction* a) { SetMenuItem(16, a); }
  void SetMenuSortAscending(QAction* a) { SetMenuItem(17, a); }
  void SetMenuSortDescending(QAction* a) { SetMenuItem(18, a); }
  void SetMenuViewDisks(QAction* a) { SetMenuItem(19, a); }

  // The custom folders the page lists (the folder model's); none when unset.
  const TCustomFolders* CustomFolders = nullptr;

  std::function<void()> OnDriveChanged;
  std::function<void(TViewStyle style)> OnViewStyleChanged;
  std::function<void(int32_t index, int32_t reverse)> OnSortChanged;

  TFileView* FileView() const { return fvMain_; }
  QMenu* PopupMenu() const { return pmMain_; }
  const TAnalyseChosenObjects& Entries() const { return items_; }

 private:
  void SetMenuItem(int slot, QAction* action);
  void FillItems();
  void FillDiskMap();
  void GetData(int32_t tag, int32_t column, bool& bold, QString& text) const;
  int32_t GetImageIndex(int32_t tag) const;
  void GetInfo(int32_t tag, QString& line2, QString& line3, float& fraction) const;
  QString CaptionOf(const TDriveInfo& d) const;
  QString TypeCaptionOf(int32_t n, const TDriveInfo& d) const;
  void SelectEntry(const std::function<bool(const TAnalyseChosenObject&)>& match);
  const TCustomFolder* Folder(int32_t number) const;
  int32_t CompareDrives(int32_t a, int32_t b) const;

  TFileView* fvMain_;
  QMenu* pmMain_;
  QMenu* miView_;
  QMenu* miSort_;
  std::vector<QAction*> slots_;
  QLabel* lblCardReader_;
  QPushButton* btnRefresh_;
  QTimer* tmrSelectCurrentDrive_;
  TAnalyseChosenObjects items_;
  bool updating_ = false;
  // The entry the user chose, kept by what it is: an item's tag is its place
  // in items_, which every rebuild numbers anew, and the registry renumbers
  // its drives when one goes before it tells the page.
  std::optional<TDriveInfo> keptDrive_;
  int32_t keptFolder_ = -1;
  bool restoring_ = false;
  void KeepChoice();
  void ChooseKeptEntry();
  uint64_t KeyOf(int32_t tag) const;
};
