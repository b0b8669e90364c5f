#pragma once
// The byte preview: a found file of any size in the hex/text viewer, read
// piece by piece through the sector service, with the go-to dialog, the
// viewer's encodings and, for deleted FAT32 files with several candidate
// first clusters, the first-cluster dialog.
#include <QIcon>
#include <QMargins>

#include <functional>
#include <utility>
#include <vector>

#include "preview/uPreviewFrame.h"

class QAction;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QToolButton;
class TATBinHex;

// The picture of the first-cluster buttons of the byte and text previews.
QIcon FirstClusterIcon();

// The grey bar under a preview with the first-cluster button at its left,
// hidden until the frame shows it: the bar, its row, the action (AOnClick
// when triggered) and the button, each owned by AOwner's widgets.
struct TFirstClusterBar {
  QFrame* Bar = nullptr;
  QHBoxLayout* Row = nullptr;
  QAction* Action = nullptr;
  QToolButton* Button = nullptr;
};
// The height of a preview's bar of buttons.
constexpr int kPreviewBarHeight = 32;

TFirstClusterBar NewFirstClusterBar(QWidget* AOwner, int AHeight, const QMargins& AMargins,
                                    std::function<void()> AOnClick);

class TfrmPreviewHex : public TPreviewFrame {
 public:
  explicit TfrmPreviewHex(QWidget* parent = nullptr);
  ~TfrmPreviewHex() override;

  void Preview(int32_t AFileIndex, PPreviewData AData) override;
  void Preview(int32_t AFileIndex);
  float GetButtonsHeight() const override;
  void ChangeLanguage() override;
  void SetShowButtons(bool AValue) override;

  // The viewer's read callback: ASize bytes at AStart of the shown file.
  // What could not be read (a short read, a sector that failed) is zeros in
  // the buffer and marked unread in the viewer, which shows it as "??".
  bool ReadBuffer(uint8_t* ADest, int32_t ASize, int32_t& ARead, int64_t AStart);
  // Bytes asked of the sector service since the file was shown.
  int64_t BytesFetched() const { return FFetched; }

  TATBinHex* bhMain = nullptr;
  QAction* actGoTo = nullptr;
  QAction* actFirstCluster = nullptr;
  QComboBox* cmbEncoding = nullptr;
  QLabel* lblEncoding = nullptr;
  // Above the bytes when they stand in for a preview that failed: why.
  QLabel* lblNotice = nullptr;
  int32_t FileIndex() const { return FFileIndex; }

 private:
  void UpdateActions();
  void GoToClick();
  void FirstClusterClick();
  void Reopen();

  QWidget* laMain = nullptr;
  QFrame* laButtons = nullptr;
  QToolButton* btnFirstCluster = nullptr;
  QToolButton* btnGoTo = nullptr;
  int32_t FFileIndex = -1;
  // The piece the viewer asked for last. It moves its window by a third at a
  // time, so most of the next piece is here already and is not read twice.
  std::vector<uint8_t> FLast;
  std::vector<std::pair<int64_t, int64_t>> FLastLost;
  int64_t FLastStart = -1;
  int64_t FFetched = 0;
};
