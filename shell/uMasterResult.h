#pragma once
// The result page: runs the analysis of the chosen drive (or takes the files
// an earlier analysis left), keeps every found file from which a picture can
// be decoded at once, and lists those files with their check marks. The
// checked files become the tree of chosen files the save roads work on.
//
// Everything happens on the interface thread inside the Next handler that
// started the run: the engine and the intake pump messages (at most every
// 50 ms), and from inside those pumps the batch timer moves new files into
// the list every 300 ms and the progress timer shows the fraction done.
#include <cstdint>
#include <QPointF>
#include <QStringList>

#include <functional>
#include <vector>

#include "engine/e_uTypes.h"
#include "shell/uMasterResultList.h"
#include "kit/uWizardPage.h"

class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QTimer;
class QToolButton;
class TFileView;
class TFiles;
class TFolderList;
class TPopupMenu;
class TPreview;
class TSpeedButton;
class TfrmDetails;
class TfrmFilter;
class TfrmPreviewGeneral;

// The side panels and the centre never shrink below this (pixels).
constexpr int kMinPanelSize = 130;

// Widths of the two side areas after the centre was kept at least
// kMinPanelSize wide in a main area of mainWidth: the right area gives way
// first (down to kMinPanelSize), then the left one. Widths of hidden areas
// come back unchanged.
struct TPanelWidths {
  int Left = 0;
  int Right = 0;
};
TPanelWidths KeepCentreUsable(int mainWidth, bool leftShown, int leftWidth, int leftSplitter, bool rightShown,
                              int rightWidth, int rightSplitter);
// The details frame's height that leaves the preview above it at least
// kMinPanelSize high in a right area of rightHeight; never below 0.
int KeepPreviewUsable(int rightHeight, int padding, int splitterHeight, int detailsHeight);
// Which of the sort and view buttons fit left of the select button whose
// left edge is selectLeft, when the left-hand buttons end at leftEnd: the
// view button goes first on a narrow toolbar, then the sort button.
struct TToolbarFit {
  bool Sort = true;
  bool View = true;
};
TToolbarFit FitToolbar(int leftEnd, int selectLeft, int sortMargin, int sortWidth, int viewMargin, int viewWidth);

class TfrmMasterResult : public TWizardPage {
  Q_OBJECT
 public:
  enum TSelectedFilesType { stNone, stList, stFolderStructure };
  // From this many checked files on, the folder tree is built in the
  // progress window, which can cancel it.
  static constexpr size_t kTreeInProgressWindow = 20000;

  explicit TfrmMasterResult(QWidget* parent = nullptr);
  ~TfrmMasterResult() override;

  // Takes the page's hooks out of the found-file list, the preview
  // coordinator and the progress event.
  void ReleaseHooks();

  // --- the run
  void PrepareInfo(bool fullAnalyse);
  // Runs the analysis (FReAnalyse) or re-uses the found files of the current
  // drive; true when something is listed afterwards.
  bool DoActions(const TAnalyseChosenObject& chosen);
  // What the user is told when a run lists nothing: that nothing was found,
  // and, when the analysis options turned found files away, how many.
  QString NothingFoundText() const;
  // Files the analysis options kept out of the last run's list.
  int32_t ExcludedCount() const { return FExcluded; }
  // Listed files whose thumbnail could not be made; they show their type's icon.
  int32_t NoThumbnailCount() const { return FNoThumbnail; }
  // The last run was stopped before its end: its list may be incomplete.
  bool Stopped() const { return FStopped; }
  const QStringList& EngineNotes() const { return FEngineNotes; }
  void FileAdded(int32_t fileNumber);
  void ThumbnailImageReceived(int32_t width, int32_t height);
  // Entries from..from+count-1 left the found-file list and every number
  // above them dropped by count.
  void FilesRemoved(int64_t from, int64_t count);
  void SetAnalysePosition(double fraction);
  double AnalysePosition() const { return FAnalysePosition; }
  // Shows the stored progress now (the progress timer's work).
  void ShowProgress();
  // Moves the found items the list does not hold yet into it.
  void MoveNewItems();

  void ApplySettings(bool toForm) override;
  void ClearInfo() override;
  void ChangeLanguage() override;
  void RefreshIcons();

  // --- the list
  void SetSortIndex(int value);
  void SetSortReverse(int value);
  int SortIndex() const { return FSortIndex; }
  int SortReverse() const { return FSortReverse; }
  void CheckedChanged();
  void ActSelect();
  void ActSelectAll();
  void ActClearSelection();
  void ActInvertSelection();
  void UpdateActions();
  // Forgets the chosen files; a file number >= 0 is selected when listed.
  void UpdateInfo(int32_t selectedFileNumber);
  bool GetSelectedFiles(bool fillFolderStructure, PRecoveryFiles& result);
  // The properties window for the one selected file (not while a run goes);
  // after OK the file is previewed again with what may be its new size.
  void ShowProperties();
  TSelectedFilesType SelectedFilesType() const { return FSelectedFilesType; }

  // Walking the list in its shown order (the preview page).
  int32_t GetFirstFile() const;
  int32_t GetLastFile() const;
  int32_t GetNextFile(int32_t fileNumber) const;
  int32_t GetPreviousFile(int32_t fileNumber) const;
  bool GetFilePos(int32_t fileNumber, int32_t& current, int32_t& total) const;
  bool GetFileChecked(int32_t fileNumber) const;
  void SetFileChecked(int32_t fileNumber, bool value);
  bool GetAllFilesDeleted() const { return FAllFilesDeleted; }
  // The picture size kept at intake; false when the file is not listed.
  bool GetPictureSize(int32_t fileNumber, int32_t& width, int32_t& height) const;

  // Narrowing by the folder list and the filter panel: each applies through
  // the test it installs below, and the list is built again.
  void ApplyFolders(bool allFilesDeleted);
  void ResetFolders();
  void ApplyFilter();
  void ResetFilter();
  bool IsFiltered() const { return FIsFiltered; }
  bool IsFoldered() const { return FIsFoldered; }

  // True: the next run analyses; false: it re-uses the found files.
  bool FReAnalyse = true;
  // The options page's type, size and date test.
  std::function<bool(int32_t fileNumber)> OnCanFileBeAdded;
  std::function<void(int32_t fileNumber)> OnPreview;
  // The folder list's and the filter's tests, and whether a newer folder
  // choice waits (the rebuild then stops early).
  std::function<bool(int32_t fileNumber)> OnCanFileBeFoldered;
  std::function<bool(int32_t fileNumber, bool deleted)> OnCanFileBeFiltered;
  std::function<bool()> OnFolderChoicePending;

  // --- for the main window and the tests
  TFileView* FileView() const { return fvMain_; }
  QProgressBar* ProgressBar() const { return pbProgress_; }
  QLabel* ProgressLabel() const { return lblProgress_; }
  QWidget* ProgressRow() const { return progressRow_; }
  QLabel* EmptyLabel() const { return lblEmpty_; }
  const TFoundItems& FoundItems() const { return FFoundItems; }
  QMenu* ContextMenu() const { return pmMain_; }
  QAction* SelectAction() const { return actSelect_; }
  QAction* SelectAllAction() const { return actSelectAll_; }
  QAction* ClearSelectionAction() const { return actClearSelection_; }
  QAction* InvertSelectionAction() const { return actInvertSelection_; }
  QAction* SortAction(int index) const;  // -1 .. 5
  QAction* AscendingAction() const { return actAscending_; }
  QAction* DescendingAction() const { return actDescending_; }
  QTimer* UpdateTimer() const { return tmrUpdate_; }

  // --- the panels and the toolbar
  void TogglePanelFolders();
  void TogglePanelFilter();
  void TogglePanelPreview();
  // Opens or closes a panel (a toggle from the opposite flag).
  void SetPanelFolders(bool show);
  void SetPanelFilter(bool show);
  void SetPanelPreview(bool show);
  bool PanelFolders() const { return FPanelFolders; }
  bool PanelFilter() const { return FPanelFilter; }
  bool PanelPreview() const { return FPanelPreview; }
  void SetViewStyle(TViewStyle value);
  // Keeps the centre and the preview usable after a resize or a toggle.
  void LimitWidths();
  void LimitDetailsHeight();
  void ArrangeToolbar();
  int LeftAreaWidth() const { return leftWidth_; }
  int RightAreaWidth() const { return rightWidth_; }
  // The file selected in the list is previewed in the right area.
  void PreviewSelected();
  // Answers page 6 and the details frame: the file is among the found items.
  bool IsFileListed(int32_t fileNumber) const { return TagOf(fileNumber) >= 0; }
  // Properties of the selected file; the action hides while unset.
  std::function<void(int32_t fileNumber)> OnProperties;
  // The options page's answers for the filter panel.
  std::function<void(bool& images, bool& raw)> OnGetEnabledTypes;
  std::function<int(int32_t fileNumber)> OnGetFileGroup;
  std::function<void(QPointF pos, const QString& name, int32_t icon)> OnShowBalloon;

  TFolderList* FolderList() const { return folderList_; }
  TfrmFilter* Filter() const { return filter_; }
  TfrmDetails* Details() const { return details_; }
  TfrmPreviewGeneral* PreviewHost() const { return frmPreview_; }
  QWidget* Toolbar() const { return toolbar_; }
  QWidget* LeftArea() const { return leftArea_; }
  QFrame* RightArea() const { return rightArea_; }
  QSplitter* MainArea() const { return splitMain_; }
  QSplitter* RightSplitter() const { return splitRight_; }
  QAction* PanelFoldersAction() const { return actPanelFolders_; }
  QAction* PanelFilterAction() const { return actPanelFilter_; }
  QAction* PanelPreviewAction() const { return actPanelPreview_; }
  QAction* ResetFolderAction() const { return actResetFolder_; }
  QAction* ResetFilterAction() const { return actResetFilter_; }
  QAction* PreviewAction() const { return actPreview_; }
  QAction* ViewAction(int style) const;  // 1 .. 6
  TSpeedButton* FoldersButton() const { return btnFolders_; }
  TSpeedButton* FilterButton() const { return btnFilter_; }
  TSpeedButton* PanelPreviewButton() const { return btnPanelPreview_; }
  QToolButton* ResetFolderButton() const { return btnResetFolder_; }
  QToolButton* ResetFilterButton() const { return btnResetFilter_; }
  QToolButton* ViewButton() const { return btnView_; }
  QToolButton* SortButton() const { return btnSort_; }
  QToolButton* SelectButton() const { return btnSelect_; }
  QToolButton* PreviewButton() const { return btnPreview_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetAnalysing(bool running);
  void AnalyseDrive();
  void ReuseFoundFiles();
  void RenameCarvedFile(int32_t fileNumber);
  void ApplyFolderAndFilter();
  int32_t FileNumberOf(int32_t tag) const;
  int32_t TagOf(int32_t fileNumber) const;
  bool IsFileDeleted(int32_t fileNumber) const;
  void GetData(int32_t tag, int32_t column, QString& text) const;
  int32_t GetImageIndex(int32_t tag);
  QImage GetThumbnail(int32_t tag, bool& deleted, bool& password) const;
  void SetColumnTexts();
  std::vector<int32_t> CheckedFileNumbers() const;
  void BuildPanels();
  void BuildToolbar();
  void ApplyWidths();
  void PanelsChanged();
  void ShowPanelsAfterRun(const TAnalyseChosenObject& chosen);
  void SizeButtons();

  TFileView* fvMain_;
  QWidget* progressRow_;
  QLabel* lblProgress_;
  QProgressBar* pbProgress_;
  QLabel* lblEmpty_;
  QMenu* pmMain_;
  QMenu* miSort_;
  QAction* actSelect_;
  QAction* actSelectAll_;
  QAction* actClearSelection_;
  QAction* actInvertSelection_;
  std::vector<QAction*> actSort_;  // -1 .. 5 at 0 .. 6
  QAction* actAscending_;
  QAction* actDescending_;
  QTimer* tmrUpdate_;
  QTimer* tmrProgress_;
  QTimer* tmrSelChanged_;

  TFoundItems FFoundItems;
  int64_t FLastDeepFileNumber = 0;
  int32_t FLastImageWidth = 0;
  int32_t FLastImageHeight = 0;
  double FAnalysePosition = 0;
  bool FRunning = false;
  int32_t FExcluded = 0;
  int32_t FNoThumbnail = 0;
  // False, with FUnreadable set, when the current drive's disk or image
  // cannot be opened.
  bool SourceReadable();
  bool FStopped = false;
  // Why the last run read nothing: its disk or image could not be read.
  QString FUnreadable;
  // What stopped the last run half way (memory, a library), empty when it
  // went through or the user stopped it.
  QString FStopReason;
  // What the engine said about the last run (a drive without a file system
  // it can read, deleted files whose sizes or blocks are no longer
  // recorded), each once, in the order said.
  QStringList FEngineNotes;
  bool FAllFilesDeleted = false;
  bool FIsFoldered = false;
  bool FIsFiltered = false;
  int FSortIndex = -1;
  int FSortReverse = 1;
  TFolderList* folderList_ = nullptr;
  TfrmFilter* filter_ = nullptr;
  TfrmDetails* details_ = nullptr;
  TfrmPreviewGeneral* frmPreview_ = nullptr;
  QSplitter* splitMain_ = nullptr;
  QSplitter* splitRight_ = nullptr;
  QWidget* leftArea_ = nullptr;
  QWidget* centre_ = nullptr;
  QFrame* rightArea_ = nullptr;
  QWidget* toolbar_ = nullptr;
  TSpeedButton* btnFolders_ = nullptr;
  TSpeedButton* btnFilter_ = nullptr;
  TSpeedButton* btnPanelPreview_ = nullptr;
  QToolButton* btnResetFolder_ = nullptr;
  QToolButton* btnResetFilter_ = nullptr;
  QToolButton* btnPreview_ = nullptr;
  QToolButton* btnSelect_ = nullptr;
  QToolButton* btnSort_ = nullptr;
  QToolButton* btnView_ = nullptr;
  TPopupMenu* viewMenu_ = nullptr;
  TPopupMenu* sortMenu_ = nullptr;
  TPopupMenu* selectMenu_ = nullptr;
  QMenu* miView_ = nullptr;
  std::vector<QAction*> actView_;  // thumbnails .. tiles at 0 .. 5
  QAction* actPanelFolders_ = nullptr;
  QAction* actPanelFilter_ = nullptr;
  QAction* actPanelPreview_ = nullptr;
  QAction* actResetFolder_ = nullptr;
  QAction* actResetFilter_ = nullptr;
  QAction* actPreview_ = nullptr;
  QAction* actProperties_ = nullptr;
  bool FPanelFolders = false;
  bool FPanelFilter = false;
  bool FPanelPreview = false;
  bool FSettingsApplied = false;
  bool FFullAnalyse = false;
  int leftWidth_ = 200;
  int rightWidth_ = 300;
  int32_t previewed_ = -1;
  TRecoveryFiles FSelectedFiles;
  TSelectedFilesType FSelectedFilesType = stNone;
  bool FSelectedFilesProcessing = false;
  // The services the hooks went into, so that only those are taken back.
  TFiles* hookedFiles_ = nullptr;
  TPreview* hookedPreview_ = nullptr;
  std::function<void(int64_t, int64_t)> chainedShift_;
};
