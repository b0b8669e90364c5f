#pragma once
// The rename dialog: asks for a new name when a file's or folder's name holds
// a character a file name may not hold, or lets the user have every such
// character replaced from now on.
#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Modal results of the rename dialog.
constexpr int mrRenameGoOn = 1;
constexpr int mrRenameSkip = 7;
constexpr int mrRenameSkipAll = 13;

class TfRename : public QDialog {
  Q_OBJECT
 public:
  TfRename(bool isFolder, const QString& oldFileName, QWidget* parent = nullptr);

  QLabel* lblOldFileName;
  QLineEdit* edOldFileName;
  QLabel* lblNewFileName;
  QLineEdit* edNewFileName;
  QCheckBox* cbReplaceSymbols;
  QLineEdit* edUnknownSymbols;
  QPushButton* btnSkip;
  QPushButton* btnSkipAll;
  QPushButton* btnRename;

  void RenameClick();

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void SelectFirstInvalid();
  bool FIsFolder;
  QString FOldFileName;
};

// Shows the dialog for a name: 1 go on with the new name (in fileName),
// 7 skip it, 13 skip every further name that needs a rename. While one
// rename dialog is open another request is answered 7 at once.
int RunRenameDialog(bool isFolder, QString& fileName);
// Points the engine's name check at this dialog.
void InstallRenameDialog();
