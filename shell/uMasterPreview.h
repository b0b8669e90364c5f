#pragma once
// Wizard page 6: one found file at full size, with a strip that shows its
// check mark, type, size and status and buttons to turn or flip a picture,
// to walk to the previous or next file of the result list and to return.
// The page keeps no list of its own: it walks the result list in the
// order the list shows (sorted, narrowed) through the result page's answers.
#include <cstdint>
#include <functional>
#include <string>

#include "kit/uWizardPage.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class TRestartTimer;
class TSpeedButton;
class TfrmPreviewGeneral;

class TfrmMasterPreview : public TWizardPage {
  Q_OBJECT
 public:
  static constexpr uint32_t kDeletedColor = 0xFFFF0000;

  explicit TfrmMasterPreview(QWidget* parent = nullptr);

  void Preview(int32_t fileNumber, bool doNow);
  void ClearPreview();
  void PrepareInfo();
  void ChangeLanguage() override;
  // The keys the main window hands on while the page shows; the key is
  // cleared when the page used it.
  void KeyDown(int& key, const QString& keyChar, Qt::KeyboardModifiers shift);
  int32_t FileNumber() const { return FFileNumber; }

  void ActPrevious();
  void ActNext();
  void ActFirst();
  void ActLast();
  void ActExit();

  // From the result page.
  std::function<int32_t(int32_t fileNumber)> OnGetPreviousFile;
  std::function<int32_t(int32_t fileNumber)> OnGetNextFile;
  std::function<int32_t()> OnGetFirstFile;
  std::function<int32_t()> OnGetLastFile;
  std::function<bool(int32_t fileNumber, int32_t& current, int32_t& total)> OnGetFilePos;
  std::function<bool(int32_t fileNumber)> OnGetFileChecked;
  std::function<void(int32_t fileNumber, bool checked)> OnSetFileChecked;
  std::function<bool()> OnGetAllFilesDeleted;
  // Whether the result list still holds the file; a file it dropped is
  // never decoded. Unset: every valid number counts as held.
  std::function<bool(int32_t fileNumber)> OnIsFileListed;
  // From the main window.
  std::function<void()> OnExit;
  // Decodes a file into the host; set by the page to the host, replaced by tests.
  std::function<void(int32_t fileNumber)> OnPreviewFile;

  // --- for the tests
  TfrmPreviewGeneral* PreviewHost() const { return frmPreview_; }
  QCheckBox* CheckBox() const { return cbChecked_; }
  QLabel* TypeLabel() const { return lblType_; }
  QLabel* SizeLabel() const { return lblSize_; }
  QLabel* StatusLabel() const { return lblStatus_; }
  QAction* PreviousAction() const { return actPrevious_; }
  QAction* NextAction() const { return actNext_; }
  QAction* FirstAction() const { return actFirst_; }
  QAction* LastAction() const { return actLast_; }
  QPushButton* ExitButton() const { return btnExit_; }
  QComboBox* EncodingBox() const { return cmbEncoding_; }
  QWidget* EncodingBar() const { return laEncoding_; }
  TRestartTimer* PreviewTimer() const { return tmrPreview_; }

 private:
  void UpdateStrip();
  void DecodeNow();
  // The encoding box is for text: it shows while a text preview does.
  void UpdateEncodingBar();

  TfrmPreviewGeneral* frmPreview_;
  QCheckBox* cbChecked_;
  QLabel* lblIcon_;
  QLabel* lblType_;
  QLabel* lblSize_;
  QLabel* lblStatus_;
  QWidget* laEncoding_;
  QLabel* lblEncoding_;
  QComboBox* cmbEncoding_;
  QAction* actRotateLeft_;
  QAction* actRotate180_;
  QAction* actRotateRight_;
  QAction* actFlipHorz_;
  QAction* actFlipVert_;
  QAction* actPrevious_;
  QAction* actNext_;
  QAction* actFirst_;
  QAction* actLast_;
  QPushButton* btnExit_;
  TRestartTimer* tmrPreview_;
  int32_t FFileNumber = -1;
  // What the shown number stood for: entries leaving the list move the
  // numbers, and a number checked only for range may then name another file.
  struct TShown {
    int32_t Drive = -1;
    int64_t FirstCluster = 0;
    int64_t ParentCluster = 0;
    std::string Name;
  } FShown;
  bool FUpdating = false;
};
