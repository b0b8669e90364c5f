/*
 * Shows a file's bytes as read-only text above a bar where the encoding is chosen. Preview copies
 * the bytes into FData, and a new choice in the box makes Redecode decode that copy again without
 * reading the file. Choosing another first cluster replaces FData and decodes it the same way.
 * FFilling is raised while the code itself changes the box, so that the index signal does not
 * decode in the middle. SetButtons has to supply a filled box before any text can appear; the
 * constructor does this with its own.
 */
#include "preview/uPreviewTextFrame.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "kit/uLanguage.h"
#include "preview/uFirstCluster.h"
#include "preview/uPreviewHex.h"
#include "preview/uPreviewText.h"
#include "views/hexviewer/ATCodepages.h"
#include "views/inner/uViewKit.h"

namespace {
constexpr int kBoxWidth = 260;
}  // namespace

TfrmPreviewText::TfrmPreviewText(QWidget* parent) : TPreviewFrame(parent) {
  resize(400, 300);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  meText = new TMemo(this);
  meText->setReadOnly(true);
  meText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  meText->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  outer->addWidget(meText, 1);

  laButtons = new QFrame(this);
  laButtons->setObjectName(QStringLiteral("laButtons"));
  laButtons->setFixedHeight(kPreviewBarHeight);
  laButtons->setStyleSheet(QStringLiteral("#laButtons { background: #F3F4F8; border-top: 1px solid #EBECF0; }"));
  auto* bar = new QHBoxLayout(laButtons);
  bar->setContentsMargins(6, 0, 6, 0);
  bar->setSpacing(0);
  actFirstCluster = new QAction(FirstClusterIcon(), QStringLiteral("Change first cluster"), this);
  actFirstCluster->setVisible(false);
  connect(actFirstCluster, &QAction::triggered, this, [this] { FirstClusterClick(); });
  btnFirstCluster = new QToolButton(laButtons);
  btnFirstCluster->setDefaultAction(actFirstCluster);
  btnFirstCluster->setAutoRaise(true);
  btnFirstCluster->setFixedSize(24, 24);
  btnFirstCluster->setVisible(false);
  // Preview changes the visibility of the action alone; this carries it over to the button in the
  // bar.
  connect(actFirstCluster, &QAction::changed, btnFirstCluster,
          [this] { btnFirstCluster->setVisible(actFirstCluster->isVisible()); });
  bar->addWidget(btnFirstCluster);
  bar->addSpacing(32);
  lblEncoding = new QLabel(QStringLiteral("Encoding:"), laButtons);
  bar->addWidget(lblEncoding);
  bar->addSpacing(12);
  cmbEncoding = new QComboBox(laButtons);
  cmbEncoding->setMaxVisibleItems(16);
  cmbEncoding->setFixedSize(kBoxWidth, 22);
  bar->addWidget(cmbEncoding);
  bar->addStretch(1);
  outer->addWidget(laButtons);
  SetButtons(cmbEncoding);
}

void TfrmPreviewText::SetButtons(QComboBox* ABox) {
  if (!ABox) return;
  // The old box must stop driving the text. This also keeps a box that is handed over twice from
  // being connected twice.
  if (FComboBox) disconnect(FComboBox, nullptr, this, nullptr);
  FComboBox = ABox;
  FFilling = true;
  const ViewKit::TAtExit filled([this] { FFilling = false; });
  {
    // Clearing and the first added item both move the current index; other listeners of a box
    // handed in by the page should not hear that.
    const QSignalBlocker block(ABox);
    ABox->clear();
    int prev = -1;
    for (int e = 0; e < ATEncodingCount; ++e) {
      // The two UTF-16 rows need no support check, because DecodeText converts them by its own
      // path.
      if (e != vEncUnicodeLE && e != vEncUnicodeBE && !IsEncodingSupported(e)) continue;
      // A line between the groups of the table, as the viewer's menu has.
      if (prev >= 0 && EncodingGroupOf(prev) != EncodingGroupOf(e)) {
        // The -1 makes SelectedEncoding answer "none" for a separator, so Redecode leaves the text
        // alone even if one becomes current.
        ABox->addItem(QString(20, QChar('-')), -1);
        if (auto* m = qobject_cast<QStandardItemModel*>(ABox->model()))
          m->item(ABox->count() - 1)->setEnabled(false);
      }
      ABox->addItem(EncodingName(e), e);
      prev = e;
    }
  }
  FFilling = false;
  connect(ABox, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Redecode();
  });
}

int TfrmPreviewText::SelectedEncoding() const {
  if (!FComboBox || FComboBox->currentIndex() < 0) return -1;
  return FComboBox->currentData().toInt();
}

void TfrmPreviewText::Preview(int32_t AFileIndex, PPreviewData AData) {
  FFileIndex = AFileIndex;
  actFirstCluster->setVisible(CanChangeFirstCluster(AFileIndex));
  FData = AData ? AData->Data : std::vector<uint8_t>{};
  if (AData && FComboBox) {
    // A guess the box lacks leaves the previous choice in place.
    const int i = FComboBox->findData(AData->TextEncoding);
    if (i >= 0) {
      FFilling = true;
      const ViewKit::TAtExit filled([this] { FFilling = false; });
      FComboBox->setCurrentIndex(i);
    }
  }
  // Called directly because the index change above was muted, and because the same encoding may
  // now apply to different bytes.
  Redecode();
  if (FFullScreen) meText->setFocus();
}

void TfrmPreviewText::Redecode() {
  const int e = SelectedEncoding();
  if (e < 0) return;
  meText->setPlainText(DecodeText(FData, e));
}

void TfrmPreviewText::FirstClusterClick() {
  TFile* f = Files ? Files->Get(FFileIndex) : nullptr;
  if (!f) return;
  // The dialog works on the list's own record, so comparing the cluster before and after tells
  // whether another one was chosen.
  const int64_t before = f->FileInfo.FirstCluster;
  ShowChangeFirstCluster(*f, false, true);
  // Another candidate means other bytes: read the beginning again.
  if (f->FileInfo.FirstCluster != before && General) {
    std::vector<uint8_t> bytes;
    General->GetFileData(bytes, *f, 0, std::min<int64_t>(f->FileInfo.aSize, PREVIEW_TEXT_READ), -1);
    FData = std::move(bytes);
    // The encoding is not guessed again: the new bytes are decoded with the row already selected
    // in the box.
    Redecode();
  }
}

float TfrmPreviewText::GetButtonsHeight() const {
  // isVisibleTo looks at the bar's own state, so the height is right even while the whole frame is
  // still hidden.
  return laButtons->isVisibleTo(this) ? static_cast<float>(laButtons->height()) : 0.0f;
}

void TfrmPreviewText::SetShowButtons(bool AValue) {
  laButtons->setVisible(AValue);
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
}

void TfrmPreviewText::ChangeLanguage() {
  actFirstCluster->setToolTip(TextOf("s_ChangeFirstCluster", 4));
  const QString enc = TextOf("s_HexViewer", 1);
  if (!enc.isEmpty()) lblEncoding->setText(enc);
  FitBox();
}

void TfrmPreviewText::FitBox() {
  // The box takes what the bar leaves from its left edge, at most 260.
  if (FComboBox != cmbEncoding) return;
  // The 6 is the bar's right margin. With a bar 400 wide and the box at 110, room is 284 and the
  // box gets 260; with a bar 300 wide it gets 184. A box owned by the page is never resized here.
  const int room = laButtons->width() - cmbEncoding->x() - 6;
  cmbEncoding->setFixedWidth(std::clamp(room, 40, kBoxWidth));
}

void TfrmPreviewText::resizeEvent(QResizeEvent* e) {
  TPreviewFrame::resizeEvent(e);
  FitBox();
}
