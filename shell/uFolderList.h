#pragma once
// The folder tree on the left of the result page: the analysed drive, its
// sub-drives and their folders under the program's group nodes, plus the
// custom folders on that drive. The folder model fills it (this tree is the
// model's TFolderTreeView); choosing a folder narrows the page's list to the
// files directly in it, choosing a group node shows every file again.
#include <QPointF>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/e_uFolders.h"
#include "engine/e_uTypes.h"
#include "views/uTreeView.h"

class TRestartTimer;

class TFolderList : public TTreeView, public TFolderTreeView {
  Q_OBJECT
 public:
  using TOnApplyFolders = std::function<void(bool deleted)>;
  using TOnResetFolders = std::function<void()>;
  using TOnShowBalloon = std::function<void(QPointF pos, const QString& name, int32_t icon)>;

  explicit TFolderList(QWidget* parent = nullptr);
  ~TFolderList() override;

  void PrepareInfo(const TAnalyseChosenObject& chosen);
  void ClearInfo();
  // The file lies directly in the chosen folder (files of sub-folders do not).
  bool CanFileBeFoldered(int32_t fileNumber) const;
  // Selects the default node without raising the reset event.
  void FoldersReseted();
  // Where a found file lies, as a path text; empty on failure.
  std::string GetFileLocation(int32_t fileNumber) const;
  bool CanBeTerminated() const { return FCanBeTerminated; }
  int32_t SelectedDrive() const { return FSelectedDrive; }
  int64_t SelectedCluster() const { return FSelectedCluster; }

  TOnApplyFolders OnApplyFolders;
  TOnResetFolders OnResetFolders;
  TOnShowBalloon OnShowBalloon;

  TRestartTimer* ChangeTimer() const { return FChangeTimer; }
  TRestartTimer* BalloonTimer() const { return FBalloonTimer; }
  // The item a tag stands for among the filled nodes; null when none.
  TTreeViewItem* FindByTag(int32_t tag) const;

  // --- the folder model's view of this tree
  TTreeItemHandle AddItem(TTreeItemHandle parent, const std::string& text) override;
  int32_t ChildCount(TTreeItemHandle parent) const override;
  TTreeItemHandle ChildByIndex(TTreeItemHandle parent, int32_t index) const override;
  TTreeItemHandle Selected() const override;
  void BeginUpdate() override { TTreeView::BeginUpdate(); }
  void EndUpdate() override { TTreeView::EndUpdate(); }
  bool IsUpdating() const override { return TTreeView::IsUpdating(); }
  void AlphaSort(TTreeItemHandle item) override;
  void Delete(TTreeItemHandle item) override;
  void DeleteChildren(TTreeItemHandle item) override;
  TTreeItemHandle ParentItem(TTreeItemHandle item) const override;
  TTreeItemHandle NextSibling(TTreeItemHandle item) const override;
  int32_t Tag(TTreeItemHandle item) const override;
  void SetTag(TTreeItemHandle item, int32_t tag) override;
  std::string Text(TTreeItemHandle item) const override;
  void SetText(TTreeItemHandle item, const std::string& text) override;
  int32_t ImageIndex(TTreeItemHandle item) const override;
  void SetImageIndex(TTreeItemHandle item, int32_t index) override;
  int32_t Index(TTreeItemHandle item) const override;
  void SetIndex(TTreeItemHandle item, int32_t index) override;
  void Collapse(TTreeItemHandle item) override;
  void SetBold(TTreeItemHandle item, bool bold) override;

  // Draws the icons again (pictures arrived from the icon service).
  void RefreshIcons();

 private:
  TTreeItemHandle AddDriveNode(int32_t drive);
  void SelectDefaultNode();
  void ApplySelected();
  void ShowBalloon();
  QTreeWidgetItem* Parent(TTreeItemHandle h) const;

  TRestartTimer* FChangeTimer;
  TRestartTimer* FBalloonTimer;
  bool FCanBeTerminated = false;
  bool FLoading = false;
  int32_t FSelectedDrive = -1;
  int64_t FSelectedCluster = -1;
  TAnalyseChosenObject FChosenObject;
  // The folder model pointed at this tree; only that one is told to forget it.
  TFolders* FModel = nullptr;
};
