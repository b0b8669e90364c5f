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
#include <functional>
#include <vector>

#include "engine/e_uTypes.h"
#include "shell/uMasterResultList.h"
#include "kit/uWizardPage.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QProgressBar;
class QTimer;
class TFileView;
class TFiles;
class TPreview;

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
  // The last run was stopped before its end: its list may be incomplete.
  bool Stopped() const { return FStopped; }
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
  bool FStopped = false;
  bool FAllFilesDeleted = false;
  bool FIsFoldered = false;
  bool FIsFiltered = false;
  int FSortIndex = -1;
  int FSortReverse = 1;
  TRecoveryFiles FSelectedFiles;
  TSelectedFilesType FSelectedFilesType = stNone;
  bool FSelectedFilesProcessing = false;
  // The services the hooks went into, so that only those are taken back.
  TFiles* hookedFiles_ = nullptr;
  TPreview* hookedPreview_ = nullptr;
  std::function<void(int64_t, int64_t)> chainedShift_;
};
