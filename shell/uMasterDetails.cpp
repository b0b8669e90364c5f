/*
 * Puts a preview panel under a strip button that folds it down to the strip and opens it again. A
 * file handed to the frame is stored first and reaches the panel only while that panel is not
 * hidden; opening the frame replays the stored file. The remembered height links folding,
 * reopening and the settings, and inside a splitter a height change also resizes the neighbouring
 * panes.
 */
#include "shell/uMasterDetails.h"

#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "preview/uPreviewDetails.h"
#include "kit/uControls.h"

TPreviewDetailsPanel::TPreviewDetailsPanel(QWidget* parent) : TDetailsPanel(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  panel_ = new TfrmPreviewDetails(this);
  v->addWidget(panel_);
  // The handler is looked up at each call, so it may be assigned after construction; until then
  // the answer is an empty string.
  panel_->OnGetFileLocation = [this](int32_t n) {
    return OnGetFileLocation ? QString::fromStdString(OnGetFileLocation(n)) : QString();
  };
}

void TPreviewDetailsPanel::PreviewFile(int32_t fileIndex, const TDetails& details) {
  panel_->PreviewFile(fileIndex, details);
}

void TPreviewDetailsPanel::ClearPreview() { panel_->ClearPreview(); }

void TPreviewDetailsPanel::ChangeLanguage() { panel_->ChangeLanguage(); }

TfrmDetails::TfrmDetails(QWidget* parent, TDetailsPanel* panel) : QWidget(parent) {
  setObjectName("frmDetails");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  btnShow_ = new TSpeedButton(this);
  btnShow_->setFixedHeight(kButtonHeight);
  btnShow_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  btnShow_->setAutoRaise(true);
  v->addWidget(btnShow_);
  frmDetails_ = panel ? panel : new TEmptyDetailsPanel(this);
  // Reparenting makes the frame the owner of a panel passed in by the caller.
  frmDetails_->setParent(this);
  v->addWidget(frmDetails_, 1);
  // The panel's own location question goes to the page through the frame.
  frmDetails_->OnGetFileLocation = [this](int32_t n) {
    return OnGetFileLocation ? OnGetFileLocation(n) : std::string();
  };
  connect(btnShow_, &QToolButton::clicked, this, [this]() { Toggle(); });
  btnShow_->setArrowType(Qt::DownArrow);
  ChangeLanguage();
}

QString TfrmDetails::ButtonStyle() const {
  return FShow ? QStringLiteral("button_arrow_down") : QStringLiteral("button_arrow_up");
}

// In a splitter the pane's size counts; a missing or zero size falls back to the widget's own
// height.
double TfrmDetails::FrameHeight() const {
  if (auto* s = qobject_cast<QSplitter*>(parentWidget())) {
    const int i = s->indexOf(const_cast<TfrmDetails*>(this));
    const QList<int> sizes = s->sizes();
    if (i >= 0 && i < sizes.size() && sizes[i] > 0) return sizes[i];
  }
  return height();
}

void TfrmDetails::SetFrameHeight(double value) {
  const int h = std::max(0, static_cast<int>(std::lround(value)));
  if (auto* s = qobject_cast<QSplitter*>(parentWidget())) {
    const int i = s->indexOf(this);
    QList<int> sizes = s->sizes();
    if (i >= 0 && i < sizes.size()) {
      int total = 0;
      for (int x : sizes) total += x;
      if (total <= 0) total = s->height();
      // The other panes share what the frame leaves.
      const int rest = std::max(0, total - h);
      int others = 0;
      for (int k = 0; k < sizes.size(); ++k)
        if (k != i) others += sizes[k];
      // Shares are proportional and rounded down: with panes 300, 100 and this one at 200, a new
      // height of 100 leaves 500, giving 375 and 125. Panes that are all at zero split the rest
      // evenly.
      for (int k = 0; k < sizes.size(); ++k)
        if (k != i) sizes[k] = others > 0 ? sizes[k] * rest / others : rest / std::max(1, int(sizes.size()) - 1);
      sizes[i] = h;
      s->setSizes(sizes);
    }
  }
  resize(width(), h);
}

void TfrmDetails::ApplySettings(bool toForm) {
  if (toForm) {
    FHeight = Settings.DetailsHeight;
    SetFrameHeight(FHeight);
    // Start from the opposite state so that the switch does its whole work.
    FShow = !Settings.ShowDetails;
    Toggle();
    // Folding measured the frame; the stored height is the one to keep.
    FHeight = Settings.DetailsHeight;
  } else {
    // A folded or never shown frame has no useful height to measure, so the remembered one is
    // saved.
    Settings.DetailsHeight = FShow && laidOut_ ? FrameHeight() : FHeight;
    Settings.ShowDetails = FShow;
  }
}

void TfrmDetails::showEvent(QShowEvent* event) {
  laidOut_ = true;
  QWidget::showEvent(event);
}

void TfrmDetails::Toggle() { SetShown(!FShow); }

void TfrmDetails::SetShown(bool show) {
  if (show) {
    // The folded frame was fixed at the strip's height: free it first.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    // Zero means no remembered height, and the current layout stays.
    if (FHeight != 0) SetFrameHeight(FHeight);
    btnShow_->setArrowType(Qt::DownArrow);
    btnShow_->setToolTip(TextOf("MasterDetails", 1));
    FShow = true;
    frmDetails_->setVisible(true);
    if (FFileIndex >= 0) frmDetails_->PreviewFile(FFileIndex, FDetails);
    else frmDetails_->ClearPreview();
  } else {
    // Only the panel is cleared; the stored index and details survive, so reopening shows the same
    // file.
    if (!frmDetails_->isHidden()) frmDetails_->ClearPreview();
    frmDetails_->setVisible(false);
    // The height to come back to; a frame already folded keeps the one it has.
    if (FShow && laidOut_) FHeight = FrameHeight();
    SetFrameHeight(kButtonHeight);
    setFixedHeight(kButtonHeight);
    btnShow_->setArrowType(Qt::UpArrow);
    btnShow_->setToolTip(TextOf("MasterDetails", 0));
    FShow = false;
  }
  // Must follow the change of FShow, which ButtonStyle reads.
  btnShow_->setProperty("style", ButtonStyle());
  if (OnShown) OnShown(FShow);
}

void TfrmDetails::PreviewFile(int32_t fileIndex, const TDetails& details) {
  FFileIndex = fileIndex;
  FDetails = details;
  // isHidden, unlike isVisible, stays false when merely a parent is not shown yet, so the panel
  // still gets the file then.
  if (!frmDetails_->isHidden()) frmDetails_->PreviewFile(fileIndex, details);
}

void TfrmDetails::ClearPreview() {
  // A negative index marks that no file is stored, so opening the frame later clears the panel.
  FFileIndex = -1;
  FDetails.clear();
  if (!frmDetails_->isHidden()) frmDetails_->ClearPreview();
}

void TfrmDetails::ChangeLanguage() {
  btnShow_->setToolTip(TextOf("MasterDetails", FShow ? 1 : 0));
  frmDetails_->ChangeLanguage();
}
