/*
 * Shows an executable's icon, name, type and version strings in widgets that are built once and
 * refilled for each file. The constructor lays out the header, the scrolled rows and the button
 * bar; Preview then fills them from the record and places the values, whose column depends on the
 * caption widths. FFileIndex is kept so that a later click on the first-cluster button finds its
 * file. Hints and the reported bar height are renewed after each fill.
 */
#include "preview/uPreviewExeFrame.h"
#include "kit/uUIHelpers.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/e_uAllFS.h"
#include "engine/e_uFiles.h"
#include "kit/uLanguage.h"
#include "preview/uFirstCluster.h"
#include "preview/uPreviewExe.h"
#include "preview/uPreviewHex.h"
#include "preview/uSystemIcons.h"

namespace {
constexpr int kPadding = 12;
// Must match the number of strings in the record and of labels ExeRowLabel knows, as one index
// serves for all three.
constexpr int kRows = 12;


// A label gets its full text as a hint only while that text is wider than the label; an empty hint
// removes an earlier one.
void HintIfCut(QLabel* l) {
  const bool cut = l->fontMetrics().horizontalAdvance(l->text()) > l->width();
  l->setToolTip(cut ? l->text() : QString());
}
}  // namespace

TfrmPreviewExe::TfrmPreviewExe(QWidget* parent) : TPreviewFrame(parent) {
  resize(400, 300);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  laHeader = new QFrame(this);
  laHeader->setObjectName(QStringLiteral("laHeader"));
  laHeader->setStyleSheet(QStringLiteral("#laHeader { background: #F3F4F8; }"));
  auto* hl = new QHBoxLayout(laHeader);
  hl->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  imgMain = new QLabel(laHeader);
  imgMain->setFixedSize(50, 48);
  imgMain->setAlignment(Qt::AlignCenter);
  hl->addWidget(imgMain);
  auto* names = new QVBoxLayout;
  lblName = new QLabel(laHeader);
  QFont big = lblName->font();
  big.setPointSizeF(big.pointSizeF() * 1.3);
  lblName->setFont(big);
  // Without a small minimum, a long file name would set the least width of the whole panel.
  lblName->setMinimumWidth(10);
  lblType = new QLabel(laHeader);
  lblType->setMinimumWidth(10);
  names->addWidget(lblName);
  names->addWidget(lblType);
  hl->addLayout(names, 1);
  outer->addWidget(laHeader);

  sbMain = new QScrollArea(this);
  sbMain->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  // Twelve rows 24 apart from 8, and 4 more below the last as spacing.
  content->setMinimumHeight(24 * kRows + 8 + 4);
  for (int i = 0; i < kRows; ++i) {
    TInfoItem it;
    it.Caption = new QLabel(content);
    it.Value = new QLabel(content);
    it.Value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Only the caption has a fixed place; Preview moves the value once the caption widths are
    // known.
    it.Caption->move(kPadding, 24 * i + 8);
    FItems.push_back(it);
  }
  sbMain->setWidget(content);
  // The content follows the width of the view, while its minimum height of 300 makes it scroll on
  // a low panel.
  sbMain->setWidgetResizable(true);
  outer->addWidget(sbMain, 1);

  const TFirstClusterBar firstCluster = NewFirstClusterBar(this, kPreviewBarHeight, QMargins(6, 0, 6, 0), [this] {
    if (TFile* f = Files ? Files->Get(FFileIndex) : nullptr) ShowChangeFirstCluster(*f, false, true);
  });
  laButtons = firstCluster.Bar;
  actFirstCluster = firstCluster.Action;
  btnFirstCluster = firstCluster.Button;
  outer->addWidget(laButtons);
}

void TfrmPreviewExe::Preview(int32_t AFileIndex, PPreviewData AData) {
  const TFile* f = Files ? Files->Get(AFileIndex) : nullptr;
  // An unknown index leaves the previous file's texts and FFileIndex as they were.
  if (!f) return;
  FFileIndex = AFileIndex;
  const bool canChange = CanChangeFirstCluster(AFileIndex);
  laButtons->setVisible(FShowButtons && canChange);
  actFirstCluster->setToolTip(TextOf("s_ChangeFirstCluster", 4));
  QImage icon = AData ? AData->Bitmap : QImage();
  if (icon.isNull() && SystemIconsThreaded)
    icon = SystemIconsThreaded->GetBitmap(SystemIconsThreaded->GetFileIcon(f->FileInfo.strName, false), 48);
  imgMain->setPixmap(icon.isNull() ? QPixmap() : QPixmap::fromImage(icon.scaled(
      48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  lblName->setText(Q(f->FileInfo.strName));
  lblType->setText(Q(GetFileTypeDescription(f->FileInfo.strName)));
  int widest = 0;
  for (int i = 0; i < kRows; ++i) {
    QLabel* c = FItems[static_cast<size_t>(i)].Caption;
    c->setText(ExeRowLabel(i));
    c->adjustSize();
    widest = std::max(widest, c->width());
  }
  // Values line up after the widest caption, sized to their text.
  for (int i = 0; i < kRows; ++i) {
    QLabel* v = FItems[static_cast<size_t>(i)].Value;
    v->setText(AData ? Q(AData->Exe[static_cast<size_t>(i)]) : QString());
    v->adjustSize();
    v->resize(v->width() + 8, v->height());
    // Captions start at 12, so with a widest caption of 100 they end at 112 and the values start
    // at 132, a gap of 20.
    v->move(3 * kPadding + widest - 4, 24 * i + 8);
  }
  RenewHints();
  if (FFullScreen) sbMain->setFocus();
  // The bar may have just appeared or gone, so the host has to ask for its height again.
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
}

void TfrmPreviewExe::RenewHints() {
  HintIfCut(lblName);
  HintIfCut(lblType);
}

void TfrmPreviewExe::resizeEvent(QResizeEvent* e) {
  TPreviewFrame::resizeEvent(e);
  RenewHints();
}

float TfrmPreviewExe::GetButtonsHeight() const {
  // Asks whether the bar would show once this frame does, so the answer is right even while the
  // frame itself is hidden.
  return laButtons->isVisibleTo(this) ? static_cast<float>(laButtons->height()) : 0.0f;
}

void TfrmPreviewExe::SetShowButtons(bool AValue) {
  FShowButtons = AValue;
  laButtons->setVisible(false);
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
}
