#pragma once
// The preview of a file with nothing to show (a wrong index or an empty
// file): its type icon, large, in the middle.
#include <QImage>

#include "preview/uPreviewFrame.h"

class TfrmPreviewIcon : public TPreviewFrame {
 public:
  explicit TfrmPreviewIcon(QWidget* parent = nullptr);
  void Preview(int32_t AFileIndex, PPreviewData AData = nullptr) override;
  // The picture shown, the frame's own copy.
  const QImage& Picture() const { return FPicture; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage FPicture;
};
