#pragma once
// The archive preview: the listing as folders the user walks in a file
// view, with sorting, view styles, an information line and, for an archive
// that needs one, a password panel.
#include <QString>

#include <cstdint>
#include <vector>

#include "engine/e_uTypes.h"
#include "preview/uPreviewFrame.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class TFileView;

// --- decisions, callable without a window ---

// The tags of a folder's view: -1 ("..") below the top level, then every
// item whose parent is AFolder, in list order.
std::vector<int32_t> ArchiveFolderTags(const TPreviewArchiveItems& AItems, int32_t AFolder);
// The file view's order: ".." first, folders before files, then by the
// sort column (0 name, 1 type, 2 size, 3 modified), names breaking ties
// without regard to case; everything times ADirection (1 or -1).
int32_t ArchiveCompare(const TPreviewArchiveItems& AItems, int32_t A, int32_t B, int ASortColumn,
                       int ADirection);
// The information line for the selected tags (all shown tags when none or
// only ".." is selected).
QString ArchiveInfoText(const TPreviewArchiveItems& AItems, const std::vector<int32_t>& ASelected,
                        const std::vector<int32_t>& AShown);
// The text of a cell.
QString ArchiveCellText(const TPreviewArchiveItems& AItems, int32_t ATag, int32_t AColumn);

class TfrmPreviewArchive : public TPreviewFrame {
 public:
  explicit TfrmPreviewArchive(QWidget* parent = nullptr);
  ~TfrmPreviewArchive() override;

  void Preview(int32_t AFileIndex, PPreviewData AData) override;
  float GetButtonsHeight() const override;
  void ChangeLanguage() override;
  void SetShowButtons(bool AValue) override;

  // Shows a folder (-1: the top level).
  void ShowFolder(int32_t AFolder);
  void OpenSelected();
  void GoUp();
  void SetSortColumn(int AColumn);
  void SetSortDirection(int ADirection);
  void SetViewStyle(TViewStyle AStyle);
  // The password button: asks, lists again with the answer.
  void PasswordClick();
  // Lists again with a password, as the button does after the dialog.
  void RetryWithPassword(const QString& APassword);

  int32_t ShownFolder() const { return FShownFolder; }
  const TPreviewArchiveItems& Items() const { return FItems; }
  bool PasswordShown() const;

  TFileView* fvMain = nullptr;
  QFrame* laPassword = nullptr;
  QLabel* lblPassword = nullptr;
  QPushButton* btnPassword = nullptr;
  QFrame* laButtons = nullptr;
  QToolButton* btnView = nullptr;
  QToolButton* btnSort = nullptr;
  QLabel* lblInfo = nullptr;
  QAction* actFirstCluster = nullptr;

 private:
  void UpdateInfo();
  void ShowPassword(bool AProtected);
  void SortKeep();
  void ApplySortChecks();
  void ApplyViewChecks();

  QLabel* imgPassword = nullptr;
  QToolButton* btnFirstCluster = nullptr;
  QMenu* pmSort = nullptr;
  QMenu* pmView = nullptr;
  std::vector<QAction*> FSortActions;  // name, type, size, modified, ascending, descending
  std::vector<QAction*> FViewActions;  // large icons, icons, list, details, tiles
  int32_t FFileIndex = -1;
  TPreviewArchiveItems FItems;
  int32_t FShownFolder = -1;
  bool FShowButtons = true;
  bool FProtected = false;
};
