/*
 * Builds two radio buttons with a notice above them and an explanation below, and keeps the choice
 * in the buttons alone. PrepareInfo fits the page to the registry's current drive; nothing here
 * watches that drive, so it has to run again after a change. Every toggle leads to rbChange, which
 * renews the explanation, and GetAnalyseInformation combines the checked button with the current
 * drive's record.
 */
#include "shell/uMasterAnalyseType.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "engine/e_uDrives.h"
#include "kit/uLanguage.h"

TfrmMasterAnalyseType::TfrmMasterAnalyseType(QWidget* parent) : TWizardPage(parent) {
  setObjectName("frmMasterAnalyseType");
  auto* v = new QVBoxLayout(this);
  lblAttention_ = new QLabel(this);
  lblAttention_->setWordWrap(true);
  rbFast_ = new QRadioButton(QStringLiteral("Fast scanning"), this);
  rbFull_ = new QRadioButton(QStringLiteral("Full analyse (search all recoverable information)"), this);
  auto* group = new QButtonGroup(this);
  group->addButton(rbFast_);
  group->addButton(rbFull_);
  lblInfo_ = new QLabel(this);
  lblInfo_->setWordWrap(true);
  lblInfo_->setStyleSheet("color: #505050;");
  v->addWidget(lblAttention_);
  v->addSpacing(12);
  v->addWidget(rbFast_);
  v->addWidget(rbFull_);
  v->addSpacing(12);
  v->addWidget(lblInfo_);
  v->addStretch(1);
  // Checked before the signals are connected, so rbChange does not run during construction.
  rbFast_->setChecked(true);
  // Enter goes on from either choice: a radio button itself ignores it, and
  // with the fast one disabled the focus would fall where nothing answers.
  rbFast_->installEventFilter(this);
  rbFull_->installEventFilter(this);
  // One switch toggles both buttons and runs rbChange twice; the text follows from the button
  // state, so the last run leaves the right one.
  connect(rbFast_, &QRadioButton::toggled, this, [this](bool) { rbChange(); });
  connect(rbFull_, &QRadioButton::toggled, this, [this](bool) { rbChange(); });
}

void TfrmMasterAnalyseType::PrepareInfo() {
  rbFast_->setText(TextOf("MasterAnalyseType", 10));
  rbFull_->setText(TextOf("MasterAnalyseType", 12));
  const int32_t current = Drives ? Drives->Current : -1;
  if (Drives && Drives->IsPhysical(current)) {
    rbFast_->setEnabled(false);
    rbFull_->setChecked(true);
    rbFull_->setFocus();
    lblAttention_->setText(TextOf("MasterAnalyseType", 18));
  } else {
    rbFast_->setEnabled(true);
    // Drops a full analysis chosen earlier: each preparation for a non-physical drive starts from
    // the fast one.
    rbFast_->setChecked(true);
    const TDriveInfo* d = Drives ? Drives->Get(current) : nullptr;
    lblAttention_->setText(FormatText(TextOf("MasterAnalyseType", 2),
                                      {d ? QString::fromStdString(d->Caption) : QString()}));
  }
  // setChecked emits toggled only on a change, so without this call an already checked button
  // would keep the old explanation.
  rbChange();
}

bool TfrmMasterAnalyseType::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      NextClick();
      // Consumes the key, so the button does not handle it as well.
      return true;
    }
  }
  return TWizardPage::eventFilter(watched, e);
}

void TfrmMasterAnalyseType::rbChange() {
  lblInfo_->setText(TextOf("MasterAnalyseType", rbFast_->isChecked() ? 17 : 16));
}

bool TfrmMasterAnalyseType::GetFullAnalyse() const {
  return rbFull_->isChecked();
}

TAnalyseInformation TfrmMasterAnalyseType::GetAnalyseInformation() const {
  const TDriveInfo* d = Drives ? Drives->Get(Drives->Current) : nullptr;
  if (!d) return aiNone;
  return GetFullAnalyse() ? d->FullAnalysed : d->Analysed;
}
