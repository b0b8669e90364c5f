#pragma once
// The preview of a picture: fitted into its area and never enlarged, turned
// and mirrored with a short animation, with the first-cluster action of
// deleted FAT32 files. A large picture is reduced while it moves and the
// full-quality copy returns when the movement ends.
#include <QImage>
#include <QSizeF>

#include "preview/uPreviewFrame.h"

class QAction;
class QFrame;
class QHBoxLayout;
class QToolButton;
class QVariantAnimation;

class TfrmPreviewImage : public TPreviewFrame {
 public:
  enum TAnimationType { atNone, atRotateLeft, atRotateRight, atRotate180, atFlipHorz, atFlipVert };

  explicit TfrmPreviewImage(QWidget* parent = nullptr);
  ~TfrmPreviewImage() override;

  void Preview(int32_t AFileIndex, PPreviewData AData) override;
  void Preview(int32_t AFileIndex, const QImage& ABitmap);
  // Reads the whole found file and shows it; false when no picture came out.
  bool PreviewFile(int32_t AFileIndex);
  // Decodes bytes and shows them; false when no picture came out.
  bool PreviewBytes(const std::vector<uint8_t>& ABytes, const std::string& AKey = {});
  float GetButtonsHeight() const override;
  void ChangeLanguage() override;
  void SetFullScreen(bool AValue) override;
  void SetShowButtons(bool AValue) override;
  // The page may hand its own actions; each then starts its animation.
  void SetButtons(QAction* ARotateLeft, QAction* ARotate180, QAction* ARotateRight,
                  QAction* AFlipHorz, QAction* AFlipVert);
  void SetMargins(const QMargins& AMargins);

  // Starts a turn or a mirror; ignored while one runs.
  void StartAnimation(TAnimationType AType);

  // What the frame shows: the picture (reduced while an animation runs) and
  // the size it is drawn at.
  const QImage& Picture() const { return FPicture; }
  QSizeF DisplaySize() const { return FDisplay; }
  bool AnimProcessing() const { return FAnimProcessing; }
  bool Animating() const;
  QAction* actRotateLeft = nullptr;
  QAction* actRotate180 = nullptr;
  QAction* actRotateRight = nullptr;
  QAction* actFlipHorz = nullptr;
  QAction* actFlipVert = nullptr;
  QAction* actFirstCluster = nullptr;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  QSizeF FittedSize(double w, double h) const;
  void Fit();
  void PaintMain();
  void OnAnimValue(double v);
  void OnAnimFinished();
  void LayoutButtons();

  QWidget* laMain = nullptr;
  QFrame* laButtons = nullptr;
  QHBoxLayout* laButtonsLayout = nullptr;
  QToolButton* btnFirstCluster = nullptr;
  QVariantAnimation* FAnim = nullptr;
  QList<QMetaObject::Connection> FActionLinks;

  int32_t FFileIndex = -1;
  QImage FPicture;
  QImage FAnimBitmap;
  QSizeF FDisplay;
  double FAngle = 0;
  bool FAnimProcessing = false;
  bool FSecondHalf = false;
  TAnimationType FAnimType = atNone;
  QSizeF FAnimStart, FAnimStop;
  double FAnimStopValue = 0;
};
