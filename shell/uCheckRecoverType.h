#pragma once
// Wizard page 7: how the chosen files are saved (a folder, a ZIP archive or
// an FTP server). The choice is kept in the settings; OnTypeChanged lets the
// main window show the type's picture in its header.
#include "engine/e_uTypes.h"
#include "kit/uWizardPage.h"

class QCheckBox;
class QLabel;
class QRadioButton;

class TfrmCheckRecoverType : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmCheckRecoverType(QWidget* parent = nullptr);
  void PrepareInfo(bool showRemember);
  void ApplySettings(bool toForm) override;
  TRecoveryType RecoveryType() const { return recoveryType_; }
  // A way of saving whose pages the program lacks is not offered; a stored
  // choice of it falls back to saving into a folder.
  void SetTypeAvailable(TRecoveryType type, bool available);

  std::function<void(QObject* sender)> OnTypeChanged;

  QRadioButton* Save() const { return rbSave_; }
  QRadioButton* CreateZIP() const { return rbCreateZIP_; }
  QRadioButton* UploadFTP() const { return rbUploadFTP_; }
  QCheckBox* RememberMyChoice() const { return cbRememberMyChoice_; }
  QLabel* Comments() const { return lblComments_; }

 private:
  void SelectType(TRecoveryType type);
  QRadioButton* ButtonOf(TRecoveryType type) const;
  QRadioButton* rbSave_;
  QRadioButton* rbCreateZIP_;
  QRadioButton* rbUploadFTP_;
  QLabel* lblComments_;
  QCheckBox* cbRememberMyChoice_;
  TRecoveryType recoveryType_ = rtSave;
};
