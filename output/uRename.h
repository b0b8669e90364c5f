#pragma once
// The rename dialog: asks for a new name when a file's or folder's name holds
// a character a file name may not hold, or lets the user have every such
// character replaced from now on.
#include <QDialog>
#include <QString>
#include <functional>

#include "engine/uFunctionsUser.h"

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
  // refused: the characters the target refuses in a name.
  TfRename(bool isFolder, const QString& oldFileName, const QString& refused = QString(WINDOWS_REFUSED_NAME_CHARS),
           QWidget* parent = nullptr);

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
  int InvalidCharIndex(const QString& name) const;
  bool IsRefused(QChar c) const { return FRefused.contains(c); }
  bool FIsFolder;
  QString FOldFileName;
  QString FRefused;
};

// Shows the dialog for a name: 1 go on with the new name (in fileName),
// 7 skip it, 13 skip every further name that needs a rename. While one
// rename dialog is open another request is answered 7 at once.
int RunRenameDialog(bool isFolder, QString& fileName, const QString& refused = QString(WINDOWS_REFUSED_NAME_CHARS));
// Points the engine's name check at this dialog.
void InstallRenameDialog();
