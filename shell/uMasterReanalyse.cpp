/*
 * Lets the user choose between a new analysis and the results at hand, and words the page by how
 * the earlier analysis ended. PrepareInfo replaces the constructor's provisional texts, wraps the
 * favoured choice in text 5 and, for a drive other than the last one, preselects it. rbChange then
 * fits the info line and the warning to the choice.
 */
#include "shell/uMasterReanalyse.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "engine/e_uDrives.h"
#include "kit/uLanguage.h"

TfrmMasterReanalyse::TfrmMasterReanalyse(QWidget* parent) : TWizardPage(parent) {
  setObjectName("frmMasterReanalyse");
  auto* v = new QVBoxLayout(this);
  lblMessage_ = new QLabel(this);
  lblMessage_->setWordWrap(true);
  rbReanalyse_ = new QRadioButton(QStringLiteral("Analyse again (recommended)"), this);
  rbNotAnalyse_ = new QRadioButton(QStringLiteral("Use current information"), this);
  auto* group = new QButtonGroup(this);
  group->addButton(rbReanalyse_);
  group->addButton(rbNotAnalyse_);
  rbReanalyse_->setChecked(true);
  lblInfo_ = new QLabel(this);
  lblInfo_->setWordWrap(true);
  lblInfo_->setStyleSheet("color: #505050;");
  laAttention_ = new QWidget(this);
  auto* h = new QHBoxLayout(laAttention_);
  h->setContentsMargins(0, 0, 0, 0);
  auto* picture = new QLabel(laAttention_);
  picture->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  lblAttention_ = new QLabel(laAttention_);
  lblAttention_->setWordWrap(true);
  QFont bold = lblAttention_->font();
  bold.setBold(true);
  lblAttention_->setFont(bold);
  h->addWidget(picture, 0, Qt::AlignTop);
  h->addWidget(lblAttention_, 1);
  v->addWidget(lblMessage_);
  v->addSpacing(12);
  v->addWidget(rbReanalyse_);
  v->addWidget(rbNotAnalyse_);
  v->addSpacing(12);
  v->addWidget(lblInfo_);
  v->addStretch(1);
  v->addWidget(laAttention_);
  laAttention_->setVisible(false);
  // One connection is enough: the two buttons exclude each other, so choosing either one toggles
  // this one.
  connect(rbReanalyse_, &QRadioButton::toggled, this, [this](bool) { rbChange(); });
}

void TfrmMasterReanalyse::PrepareInfo(TAnalyseInformation info) {
  const int32_t current = Drives ? Drives->Current : -1;
  const TDriveInfo* d = Drives ? Drives->Get(current) : nullptr;
  lblMessage_->setText(FormatText(TextOf("MasterReAnalyse", 2),
                                  {d ? QString::fromStdString(d->Caption) : QString()}));
  lblAttention_->setText(TextOf("MasterReAnalyse", 8));
  // Stored before the setChecked calls below, because a toggle runs rbChange at once and that
  // reads it.
  analyseInformation_ = info;
  // The remembered number starts at -1, so the first real drive counts as new. Coming back with
  // the same drive renews the texts but keeps the user's choice.
  const bool newDrive = current != lastDriveNumber_;
  if (info == aiFull) {
    // The earlier analysis ran to its end: its results are as good as a new run.
    rbReanalyse_->setText(TextOf("MasterReAnalyse", 3));
    rbNotAnalyse_->setText(FormatText(TextOf("MasterReAnalyse", 5), {TextOf("MasterReAnalyse", 4)}));
    if (newDrive) rbNotAnalyse_->setChecked(true);
  } else {
    rbReanalyse_->setText(FormatText(TextOf("MasterReAnalyse", 5), {TextOf("MasterReAnalyse", 3)}));
    rbNotAnalyse_->setText(TextOf("MasterReAnalyse", 4));
    if (newDrive) rbReanalyse_->setChecked(true);
  }
  lastDriveNumber_ = current;
  // Needed although toggles call it too: setChecked on a button already checked emits nothing, and
  // the texts would stay old.
  rbChange();
}

void TfrmMasterReanalyse::rbChange() {
  const bool again = rbReanalyse_->isChecked();
  lblInfo_->setText(TextOf("MasterReAnalyse", again ? 6 : 7));
  laAttention_->setVisible(!again && analyseInformation_ != aiFull);
}

bool TfrmMasterReanalyse::GetReAnalyse() const {
  return rbReanalyse_->isChecked();
}
