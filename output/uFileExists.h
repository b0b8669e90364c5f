#pragma once
// The file-exists dialog: what to do with one file whose target is already
// there (replace, skip, resume, a new name; each for this file or for every
// later clash; or stop the run). The answer belongs to the calling road: it
// passes its current answer in and keeps the one that comes out.
#include <QDialog>
#include <QString>
#include <functional>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

enum TRenameResult {
  rrReplace, rrReplaceAll, rrSkip, rrSkipAll, rrResume, rrResumeAll, rrRename, rrRenameAll,
  rrCancel
};

class TfFileExists : public QDialog {
  Q_OBJECT
 public:
  explicit TfFileExists(QWidget* parent = nullptr);

  void PrepareInfo(const QString& fileName, const QString& path, const QString& replaceFileName,
                   bool showReplace, bool showResume, TRenameResult renameResult);
  TRenameResult RenameResult() const { return FRenameResult; }
  QString NewFileName() const;

  QLabel* lblHeading;
  QLabel* lblComments;
  QLabel* imgLogo;
  QLineEdit* edNewFileName;
  QWidget* laReplace;
  QWidget* laSkip;
  QWidget* laResume;
  QWidget* laRename;
  QPushButton *btnReplace, *btnReplaceAll, *btnSkip, *btnSkipAll, *btnResume, *btnResumeAll,
      *btnRename, *btnRenameAll, *btnCancel;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  // Escape answers Skip; the close box leaves the answer as it came in.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Answer(TRenameResult r);
  void RenameClick();
  void ArrangeButtons();
  TRenameResult FRenameResult = rrSkip;
};

// Shows the dialog modally. renameResult comes in as the road's current
// answer and goes out as the user's; newName receives the trimmed name box.
// A dialog that cannot be shown leaves both as they came.
void ShowFileExistsDialog(const QString& fileName, const QString& path,
                          const QString& replaceFileName, bool showReplace, bool showResume,
                          TRenameResult& renameResult, QString& newName);
// Tests answer in place of the dialog; an empty hook restores it.
using TFileExistsHook =
    std::function<void(const QString& fileName, const QString& path, const QString& replaceFileName,
                       bool showReplace, bool showResume, TRenameResult& renameResult,
                       QString& newName)>;
void SetFileExistsHook(TFileExistsHook hook);
