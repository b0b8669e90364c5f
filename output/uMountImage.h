#pragma once
// The mount-image dialog: raw disk images picked in a file dialog, or the
// disks of a virtual machine found in a folder, listed with their snapshot
// chains and the current states checked. It only returns file names; the
// main window mounts them.
#include <QDialog>
#include <QStringList>

#include <functional>
#include <vector>

#include "containers/e_uVM.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class TFileView;

// The two choosers of the dialog. Tests answer them; an empty member uses
// the real dialog.
struct TMountImageChoosers {
  // Files to open, starting in a folder: the picked paths, empty when cancelled.
  std::function<QStringList(const QString& startFolder, const QString& filter)> OpenFiles;
  // A folder to scan: the chosen one, empty when cancelled.
  std::function<QString(const QString& caption, const QString& startFolder)> ChooseFolder;
};
void SetMountImageChoosers(TMountImageChoosers choosers);

class TfMountImage : public QDialog {
  Q_OBJECT
 public:
  explicit TfMountImage(QWidget* owner = nullptr);

  void SetPage(int page);
  int ActivePage() const { return FActivePage; }
  void UpdateButtons();
  void NextClick();
  void BackClick();
  // Lists the files of a scan; false (and nothing listed) when there are none.
  bool FillList(const TVMMountFiles& files);
  // Caption of a listed file: its snapshot name or number, or the current state.
  QString SnapshotCaption(int32_t index) const;
  const TVMMountFiles& Files() const { return FFiles; }
  const QStringList& Result() const { return FResult; }
  void ChangeLanguage();

  QLabel* lblHeading;
  QLabel* lblComments;
  QLabel* imgLogo;
  QStackedWidget* tcMain;
  QRadioButton *rbRAW, *rbVMware, *rbVirtualBox, *rbHyperV, *rbParallels, *rbQemu, *rbKVM, *rbvSphere,
      *rbXenServer, *rbProxmox;
  QLabel* lblVirtualMachines;
  TFileView* FFileView;
  QToolButton* btnVMSelectAll;
  QToolButton* btnVMClearSelection;
  QMenu* pmVM;
  QAction* actVMSelect;
  QAction* actVMSelectAll;
  QAction* actVMClearSelection;
  QPushButton* btnBack;
  QPushButton* btnNext;
  QPushButton* btnCancel;

 private:
  void OpenImages();
  void ListVMFiles(TVMType kind);
  void AddRow(int32_t index, int32_t group, int& counter, std::vector<bool>& added);
  bool HasChildren(int32_t index) const;
  int32_t Compare(int32_t a, int32_t b) const;
  void ColumnClick(int32_t column);

  int FActivePage = 0;
  int32_t FSortIndex = 0;
  int32_t FSortReverse = 1;
  TVMMountFiles FFiles;
  std::vector<QString> FSnapshots;
  QStringList FResult;
};

// Shows the dialog and puts the chosen image or disk files into fileNames;
// empty when cancelled, and at once while a mount dialog is already open.
void ShowMountImageDialog(QStringList& fileNames, QWidget* owner = nullptr);
// The open dialog, nullptr when none (tests answer it).
TfMountImage* OpenMountImageDialog();

// The main window's road to the dialog: tests of the window answer the
// whole dialog through the hook; an empty hook shows the dialog.
QStringList ShowMountImageDialog(QWidget* owner);
void SetMountImageDialogHook(std::function<QStringList()> hook);
