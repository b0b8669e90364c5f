#pragma once
// The executable preview: the program's icon, name and type on a header,
// and the twelve version strings as rows of caption and value.
#include <QString>

#include <cstdint>
#include <vector>

#include "preview/uPreviewFrame.h"

class QAction;
class QFrame;
class QLabel;
class QScrollArea;
class QToolButton;

class TfrmPreviewExe : public TPreviewFrame {
 public:
  explicit TfrmPreviewExe(QWidget* parent = nullptr);

  void Preview(int32_t AFileIndex, PPreviewData AData) override;
  float GetButtonsHeight() const override;
  void SetShowButtons(bool AValue) override;

  struct TInfoItem {
    QLabel* Caption = nullptr;
    QLabel* Value = nullptr;
  };
  QLabel* imgMain = nullptr;
  QLabel* lblName = nullptr;
  QLabel* lblType = nullptr;
  QScrollArea* sbMain = nullptr;
  std::vector<TInfoItem> FItems;
  QFrame* laButtons = nullptr;
  QAction* actFirstCluster = nullptr;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void RenewHints();

  QFrame* laHeader = nullptr;
  QToolButton* btnFirstCluster = nullptr;
  int32_t FFileIndex = -1;
  bool FShowButtons = true;
};
