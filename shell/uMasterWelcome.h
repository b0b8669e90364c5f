#pragma once
// Wizard page 0: the program's picture and the welcome text in a white,
// bordered panel. Everything is made when the page is created, so the text
// keeps the language of the start.
#include "kit/uWizardPage.h"

class QLabel;

class TfrmMasterWelcome : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmMasterWelcome(QWidget* parent = nullptr);
  QLabel* WelcomeText() const { return lblText_; }

 private:
  QLabel* imgMain_;
  QLabel* lblText_;
};
