/*
 * Lets the user choose between saving to disk, making a ZIP archive and uploading via FTP, and
 * carries the choice to and from the settings. PrepareInfo fills in the texts and loads the stored
 * choice; ApplySettings(false) writes it back. Clicks, loading and a withdrawn option all end in
 * SelectType, which holds the current type, shows its comment and calls OnTypeChanged.
 */
#include "shell/uCheckRecoverType.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "kit/uLanguage.h"
#include "kit/uSettings.h"

TfrmCheckRecoverType::TfrmCheckRecoverType(QWidget* parent) : TWizardPage(parent) {
  setObjectName("frmCheckRecoverType");
  auto* v = new QVBoxLayout(this);
  rbSave_ = new QRadioButton(QStringLiteral("Save to hard disk"), this);
  rbCreateZIP_ = new QRadioButton(QStringLiteral("Create ZIP archive"), this);
  rbUploadFTP_ = new QRadioButton(QStringLiteral("Upload via FTP"), this);
  auto* group = new QButtonGroup(this);
  // The button ids are the TRecoveryType values, which lets the toggle handler cast an id straight
  // back.
  group->addButton(rbSave_, rtSave);
  group->addButton(rbCreateZIP_, rtCreateZIP);
  group->addButton(rbUploadFTP_, rtUploadFTP);
  lblComments_ = new QLabel(this);
  lblComments_->setWordWrap(true);
  lblComments_->setStyleSheet("color: #505050;");
  cbRememberMyChoice_ = new QCheckBox(QStringLiteral("Remember my choice"), this);
  v->addWidget(rbSave_);
  v->addWidget(rbCreateZIP_);
  v->addWidget(rbUploadFTP_);
  v->addSpacing(12);
  v->addWidget(lblComments_);
  v->addStretch(1);
  v->addWidget(cbRememberMyChoice_, 0, Qt::AlignLeft);
  connect(group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    // One change toggles two buttons, the old one off and the new one on; only the second counts.
    if (checked) SelectType(static_cast<TRecoveryType>(id));
  });
}

void TfrmCheckRecoverType::PrepareInfo(bool showRemember) {
  cbRememberMyChoice_->setVisible(showRemember);
  rbSave_->setText(TextOf("MasterRecoverType", 2));
  rbCreateZIP_->setText(TextOf("MasterRecoverType", 4));
  rbUploadFTP_->setText(TextOf("MasterRecoverType", 6));
  cbRememberMyChoice_->setText(TextOf("MasterRecoverType", 8));
  ApplySettings(true);
}

void TfrmCheckRecoverType::ApplySettings(bool toForm) {
  if (toForm) {
    const TRecoveryType t = Settings.RecoveryType == 1   ? rtCreateZIP
                            : Settings.RecoveryType == 2 ? rtUploadFTP
                                                         : rtSave;
    QRadioButton* rb = ButtonOf(t);
    // A stored type whose button is disabled falls back to saving to disk.
    if (!rb->isEnabled()) rb = rbSave_;
    {
      // With the group silent, SelectType runs once, from the call below, even if the button was
      // already checked and would emit nothing.
      const QSignalBlocker block(rb->group());
      rb->setChecked(true);
    }
    SelectType(rb == rbSave_ ? rtSave : t);
    cbRememberMyChoice_->setChecked(RememberRecoveryType);
  } else {
    Settings.RecoveryType = recoveryType_;
    // A hidden box was not offered to the user, so the remembered value stays as it was.
    if (cbRememberMyChoice_->isVisibleTo(this)) RememberRecoveryType = cbRememberMyChoice_->isChecked();
  }
}

QRadioButton* TfrmCheckRecoverType::ButtonOf(TRecoveryType type) const {
  return type == rtCreateZIP ? rbCreateZIP_ : type == rtUploadFTP ? rbUploadFTP_ : rbSave_;
}

// Saving to disk cannot be withdrawn, as it is the fallback here. Making a type available again
// does not select it again.
void TfrmCheckRecoverType::SetTypeAvailable(TRecoveryType type, bool available) {
  QRadioButton* rb = ButtonOf(type);
  if (rb == rbSave_) return;
  rb->setEnabled(available);
  rb->setVisible(available);
  if (!available && recoveryType_ == type) {
    const QSignalBlocker block(rbSave_->group());
    rbSave_->setChecked(true);
    SelectType(rtSave);
  }
}

void TfrmCheckRecoverType::SelectType(TRecoveryType type) {
  recoveryType_ = type;
  lblComments_->setText(TextOf("MasterRecoverType", type == rtCreateZIP ? 5 : type == rtUploadFTP ? 7 : 3));
  if (OnTypeChanged) OnTypeChanged(this);
}
