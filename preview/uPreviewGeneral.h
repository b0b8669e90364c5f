#pragma once
// The one frame a page places where a found file is previewed. It holds a
// child frame per preview kind, asks the preview coordinator for a file's
// preview and, when it arrives, shows the child of its kind. Kinds whose
// frame this build lacks show the file's type icon.
#include <QWidget>

#include <array>
#include <functional>

#include "preview/uPreviewFrame.h"

class QAction;
class QComboBox;
class TfrmPreviewIcon;
class TfrmPreviewImage;
class TfrmPreviewText;
class TfrmPreviewHex;
class TfrmPreviewArchive;
class TfrmPreviewExe;
class TfrmPreviewMultimedia;
class TfrmPreviewPdf;

class TfrmPreviewGeneral : public QWidget {
 public:
  explicit TfrmPreviewGeneral(QWidget* parent = nullptr);
  ~TfrmPreviewGeneral() override;

  void PreviewFile(int32_t AFileIndex, const TOnPreviewGetData& AOnGetData = nullptr);
  void ClearPreview();
  void GetDetails(int32_t AFileIndex);
  void ChangeLanguage();
  void SelChanging() {}
  void DoBeforeModalForm() {}
  void SetImageButtons(QAction* ARotateLeft, QAction* ARotate180, QAction* ARotateRight,
                       QAction* AFlipHorz, QAction* AFlipVert);
  void SetImageMargins(const QMargins& AMargins);
  // A page's own encoding box for the text preview: the text frame fills it
  // and reads the text again when its choice changes.
  void SetTextButtons(QComboBox* ABox);

  bool FullScreen() const { return FFullScreen; }
  void SetFullScreen(bool AValue);
  bool ShowButtons() const { return FShowButtons; }
  void SetShowButtons(bool AValue);
  TPreviewType PreviewType() const { return FPreviewType; }

  std::function<void(QObject* sender)> OnPreviewTypeChanged;
  TOnDetailsReceived OnDetailsReceived;
  std::function<void(float height)> OnButtonsHeightChanged;

  TfrmPreviewIcon* frmIcon = nullptr;
  TfrmPreviewImage* frmImage = nullptr;
  TfrmPreviewText* frmText = nullptr;
  TfrmPreviewHex* frmHex = nullptr;
  TfrmPreviewArchive* frmArchive = nullptr;
  TfrmPreviewExe* frmExe = nullptr;
  TfrmPreviewMultimedia* frmMultimedia = nullptr;
  TfrmPreviewPdf* frmPdf = nullptr;  // null in a build without Poppler
  // The child that shows a kind; the icon frame for kinds without their own.
  TPreviewFrame* FrameOf(TPreviewType AType) const;

 private:
  void Delivered(int32_t AFileIndex, TPreviewType AType, PPreviewData AData);
  void SetPreviewType(TPreviewType AType);
  void ButtonsHeightChanged();

  std::array<TPreviewFrame*, ptHex + 1> FFrames{};
  // The page's picture actions: they turn only a picture, so they are
  // offered only while one is shown.
  std::array<QAction*, 5> FImageActions{};
  bool FFullScreen = false;
  bool FShowButtons = true;
  TPreviewType FPreviewType = ptNone;
};
