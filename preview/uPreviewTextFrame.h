#pragma once
// The text preview: the decoded text in a read-only box, and a bar to read
// the same bytes in another encoding (and, for deleted FAT32 files with
// several candidate first clusters, to choose another).
#include <vector>

#include "preview/uPreviewFrame.h"
#include "kit/uControls.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QToolButton;

class TfrmPreviewText : public TPreviewFrame {
 public:
  explicit TfrmPreviewText(QWidget* parent = nullptr);

  void Preview(int32_t AFileIndex, PPreviewData AData) override;
  float GetButtonsHeight() const override;
  void ChangeLanguage() override;
  void SetShowButtons(bool AValue) override;
  // The page may hand its own box; it is filled with the encodings and a
  // change of its choice reads the text again.
  void SetButtons(QComboBox* ABox);

  // The encoding chosen in the box, -1 for none.
  int SelectedEncoding() const;
  QComboBox* EncodingBox() const { return FComboBox; }
  TMemo* meText = nullptr;
  QAction* actFirstCluster = nullptr;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Redecode();
  void FitBox();
  void FirstClusterClick();

  QFrame* laButtons = nullptr;
  QToolButton* btnFirstCluster = nullptr;
  QLabel* lblEncoding = nullptr;
  QComboBox* cmbEncoding = nullptr;
  QComboBox* FComboBox = nullptr;
  int32_t FFileIndex = -1;
  std::vector<uint8_t> FData;
  bool FFilling = false;
};
