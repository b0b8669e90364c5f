#pragma once
// The first page of the FTP road for found files: rebuild the folder
// structure on the server, and repair characters a file name may not hold
// with a fixed character instead of asking. Both are settings the other
// output roads share.
#include "kit/uWizardPage.h"

class QCheckBox;
class QLineEdit;

class TfrmFTPRecoveryOptions : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmFTPRecoveryOptions(QWidget* parent = nullptr);

  void PrepareInfo();
  void ApplySettings(bool toForm) override;
  void ChangeLanguage() override;

  QCheckBox* cbRestoreFolders;
  QCheckBox* cbReplaceSymbols;
  QLineEdit* edUnknownSymbols;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
};
