#pragma once
// Wizard page 4: the chosen drive holds results of the chosen kind already;
// analyse again or use them. The recommendation follows whether the earlier
// analysis ran to its end, and the choice is kept while the drive stays the
// same.
#include "engine/e_uTypes.h"
#include "kit/uWizardPage.h"

class QLabel;
class QRadioButton;

class TfrmMasterReanalyse : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmMasterReanalyse(QWidget* parent = nullptr);
  void PrepareInfo(TAnalyseInformation info);
  bool GetReAnalyse() const;

  QRadioButton* Reanalyse() const { return rbReanalyse_; }
  QRadioButton* NotAnalyse() const { return rbNotAnalyse_; }
  QWidget* AttentionArea() const { return laAttention_; }
  QLabel* Info() const { return lblInfo_; }

 private:
  void rbChange();
  QLabel* lblMessage_;
  QRadioButton* rbReanalyse_;
  QRadioButton* rbNotAnalyse_;
  QLabel* lblInfo_;
  QWidget* laAttention_;
  QLabel* lblAttention_;
  int32_t lastDriveNumber_ = -1;
  TAnalyseInformation analyseInformation_ = aiNone;
};
