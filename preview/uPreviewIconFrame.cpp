/*
 * Paints a file's type icon, 128 pixels square, in the middle of the frame; Preview picks the icon
 * and keeps the picture that paintEvent draws.
 */
#include "preview/uPreviewIconFrame.h"

#include <QPainter>

#include "engine/e_uFiles.h"
#include "engine/e_uIcons.h"
#include "preview/uSystemIcons.h"

namespace {
constexpr int kIconSize = 128;
}

TfrmPreviewIcon::TfrmPreviewIcon(QWidget* parent) : TPreviewFrame(parent) { resize(400, 300); }

void TfrmPreviewIcon::Preview(int32_t AFileIndex, PPreviewData) {
  const TFile* f = Files ? Files->Get(AFileIndex) : nullptr;
  int32_t index = StandardIcons.FileDeleted;
  if (f) {
    index = f->FileInfo.IconIndex;
    // A negative index stands for no icon of its own, so the general deleted or normal file icon
    // is used.
    if (index < 0) index = f->FileInfo.blnDeleted ? StandardIcons.FileDeleted : StandardIcons.FileNormal;
  }
  // A copy: a picture that arrives later for the type does not change
  // what this preview shows.
  FPicture = SystemIconsThreaded ? SystemIconsThreaded->GetBitmap(index, kIconSize).copy() : QImage();
  update();
}

void TfrmPreviewIcon::paintEvent(QPaintEvent*) {
  if (FPicture.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // In a frame smaller than the icon the offsets turn negative, which cuts the edges evenly.
  const QRect r((width() - kIconSize) / 2, (height() - kIconSize) / 2, kIconSize, kIconSize);
  p.drawImage(r, FPicture);
}
