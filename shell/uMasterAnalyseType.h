#pragma once
// Wizard page 2: a fast or a full analysis of the chosen drive. A physical
// disk has no file system of its own to read, so it offers only the full one.
#include "engine/e_uTypes.h"
#include "kit/uWizardPage.h"

class QLabel;
class QRadioButton;

class TfrmMasterAnalyseType : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmMasterAnalyseType(QWidget* parent = nullptr);
  void PrepareInfo();
  bool GetFullAnalyse() const;
  // The current drive's state for the chosen kind; aiNone on any trouble.
  TAnalyseInformation GetAnalyseInformation() const;

  QRadioButton* Fast() const { return rbFast_; }
  QRadioButton* Full() const { return rbFull_; }
  QLabel* Attention() const { return lblAttention_; }
  QLabel* Info() const { return lblInfo_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void rbChange();
  QLabel* lblAttention_;
  QRadioButton* rbFast_;
  QRadioButton* rbFull_;
  QLabel* lblInfo_;
};
