#pragma once
// The small window that asks for the password of a protected found file.
// The previews that can open such files retry with what the user typed.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class TfPreviewPasswordDialog : public QDialog {
 public:
  explicit TfPreviewPasswordDialog(QWidget* parent = nullptr);
  QLabel* lblCaption = nullptr;
  QLineEdit* edPassword = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
};

// True, with the typed text in APassword, when the user confirmed with OK;
// false and APassword untouched on Cancel, on failure, and at once while
// another password window is open.
bool ShowPreviewPasswordDialog(QString& APassword);
// The window while it is shown (tests drive it), else nullptr.
TfPreviewPasswordDialog* PreviewPasswordDialog();
