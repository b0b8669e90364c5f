/*
 * Builds a single panel with a picture on the left and wrapped text beside it, all in the
 * constructor. The Qt parents own the widgets, so nothing is deleted here.
 */
#include "shell/uMasterWelcome.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

#include "kit/uLanguage.h"
#include "kit/uResources.h"

TfrmMasterWelcome::TfrmMasterWelcome(QWidget* parent) : TWizardPage(parent) {
  setObjectName("frmMasterWelcome");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QFrame(this);
  panel->setObjectName("welcomePanel");
  // The selector by object name keeps the border off the labels inside the panel.
  panel->setStyleSheet("#welcomePanel { background: white; border: 1px solid #C3CAD5; }");
  outer->addWidget(panel);
  auto* wl = new QHBoxLayout(panel);
  wl->setContentsMargins(24, 24, 24, 24);
  imgMain_ = new QLabel(panel);
  imgMain_->setPixmap(TdmResources::GetBitmap(TdmResources::bnWelcome));
  lblText_ = new QLabel(panel);
  lblText_->setWordWrap(true);
  lblText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lblText_->setStyleSheet("color: #53595D; border: none;");
  wl->addWidget(imgMain_, 0, Qt::AlignVCenter);
  wl->addSpacing(24);
  // Only the text stretches, so it takes the spare width.
  wl->addWidget(lblText_, 1);
  lblText_->setText(FormatText(TextOf("MasterWelcome", 2), {TextOf("e_Controls", 18)}));
}
