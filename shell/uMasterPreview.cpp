/*
 * Shows one found file at a time, with a strip of facts about it and buttons and keys to move
 * through the list. Preview() notes the file's number and identity, refreshes heading and strip at
 * once, and leaves the decoding to DecodeNow(), called directly or by a restarting timer. As the
 * list may change during that wait, DecodeNow() first compares the list's entry with the identity
 * kept in FShown. Neighbours, positions and check marks come from the owner's callbacks, and each
 * move ends in Preview() again.
 */
#include "shell/uMasterPreview.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include "engine/e_uAllFS.h"
#include "engine/e_uFiles.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "preview/uPreviewGeneral.h"
#include "preview/uSystemIcons.h"
#include "kit/uControls.h"
#include "shell/uRestartTimer.h"

namespace {

constexpr uint32_t kBorder = 0xFFC3CAD5;

// Drops the alpha byte and pads to six digits, the form style sheets expect: 0xFFC3CAD5 gives
// "#c3cad5", and 0xFF0000FF gives "#0000ff" with its leading zeros kept.
QString Hex(uint32_t argb) { return QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0')); }

QFrame* Separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedWidth(1);
  line->setStyleSheet(QStringLiteral("background:%1;").arg(Hex(kBorder)));
  return line;
}

}  // namespace

TfrmMasterPreview::TfrmMasterPreview(QWidget* parent) : TWizardPage(parent) {
  setObjectName("frmMasterPreview");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* area = new QFrame(this);
  area->setObjectName("PreviewArea");
  // The rule is tied to the object name so that the border and background are not repeated on the
  // widgets inside.
  area->setStyleSheet(QStringLiteral("#PreviewArea{background:white;border:1px solid %1;}").arg(Hex(kBorder)));
  auto* al = new QVBoxLayout(area);
  // One pixel on each side keeps the preview from covering the border.
  al->setContentsMargins(1, 1, 1, 1);
  frmPreview_ = new TfrmPreviewGeneral(area);
  frmPreview_->SetShowButtons(false);
  al->addWidget(frmPreview_);
  v->addWidget(area, 1);

  auto* strip = new QWidget(this);
  strip->setFixedHeight(30);
  auto* h = new QHBoxLayout(strip);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  cbChecked_ = new QCheckBox(strip);
  cbChecked_->setChecked(true);
  h->addWidget(cbChecked_);
  h->addWidget(Separator(strip));
  lblIcon_ = new QLabel(strip);
  lblIcon_->setFixedSize(16, 16);
  h->addWidget(lblIcon_);
  lblType_ = new QLabel(strip);
  h->addWidget(lblType_);
  h->addWidget(Separator(strip));
  lblSize_ = new QLabel(strip);
  h->addWidget(lblSize_);
  h->addWidget(Separator(strip));
  lblStatus_ = new QLabel(strip);
  h->addWidget(lblStatus_);
  h->addStretch(1);
  // The text preview's encoding box: the host hides the frames' own bars on
  // this page, so the strip holds it, shown only while a text is.
  laEncoding_ = new QWidget(strip);
  auto* eh = new QHBoxLayout(laEncoding_);
  eh->setContentsMargins(0, 0, 0, 0);
  eh->setSpacing(8);
  lblEncoding_ = new QLabel(laEncoding_);
  eh->addWidget(lblEncoding_);
  cmbEncoding_ = new QComboBox(laEncoding_);
  cmbEncoding_->setMaxVisibleItems(16);
  cmbEncoding_->setFixedSize(220, 22);
  // A click leaves the keys with the page (arrows walk the list, space
  // checks); Tab still reaches the box.
  cmbEncoding_->setFocusPolicy(Qt::TabFocus);
  eh->addWidget(cmbEncoding_);
  laEncoding_->hide();
  h->addWidget(laEncoding_);
  h->addSpacing(24);

  // The button takes its text, tool tip and enabled state from the action, so the rest of the code
  // sets these on the actions only.
  auto button = [&](QAction* a) {
    auto* b = new TSpeedButton(strip);
    b->setDefaultAction(a);
    b->setFixedSize(30, 30);
    h->addWidget(b);
  };
  auto action = [this](const QString& glyph) {
    auto* a = new QAction(this);
    a->setText(glyph);
    return a;
  };
  actRotateLeft_ = action(QStringLiteral("\u21BA"));
  actRotate180_ = action(QStringLiteral("\u21BB\u21BB"));
  actRotateRight_ = action(QStringLiteral("\u21BB"));
  actFlipHorz_ = action(QStringLiteral("\u21C6"));
  actFlipVert_ = action(QStringLiteral("\u21C5"));
  actPrevious_ = action(QStringLiteral("\u25C0"));
  actNext_ = action(QStringLiteral("\u25B6"));
  // These two get no button in the strip; the Home and End keys call ActFirst() and ActLast()
  // directly.
  actFirst_ = new QAction(this);
  actLast_ = new QAction(this);
  button(actRotateLeft_);
  button(actRotate180_);
  button(actRotateRight_);
  h->addSpacing(32);
  button(actFlipHorz_);
  button(actFlipVert_);
  h->addSpacing(32);
  button(actPrevious_);
  button(actNext_);
  h->addSpacing(32);
  btnExit_ = new QPushButton(strip);
  h->addWidget(btnExit_);
  v->addWidget(strip);
  // The frame is handed the rotate and flip actions and the encoding box; this page connects no
  // handlers of its own to them.
  frmPreview_->SetImageButtons(actRotateLeft_, actRotate180_, actRotateRight_, actFlipHorz_, actFlipVert_);
  frmPreview_->SetTextButtons(cmbEncoding_);
  frmPreview_->OnPreviewTypeChanged = [this](QObject*) { UpdateEncodingBar(); };

  connect(actPrevious_, &QAction::triggered, this, [this]() { ActPrevious(); });
  connect(actNext_, &QAction::triggered, this, [this]() { ActNext(); });
  connect(actFirst_, &QAction::triggered, this, [this]() { ActFirst(); });
  connect(actLast_, &QAction::triggered, this, [this]() { ActLast(); });
  connect(btnExit_, &QPushButton::clicked, this, [this]() { ActExit(); });
  connect(cbChecked_, &QCheckBox::toggled, this, [this](bool on) {
    // Reports only the user's changes: FUpdating is set while UpdateStrip() shows the file's own
    // mark, and the number is checked because no file may have been shown yet.
    if (!FUpdating && OnSetFileChecked && FFileNumber >= 0) OnSetFileChecked(FFileNumber, on);
  });

  // The page's keys work wherever the focus is on the page.
  const std::pair<int, int> keys[] = {{Qt::Key_Space, 0},    {Qt::Key_Escape, 0}, {Qt::Key_PageUp, 0},
                                      {Qt::Key_Left, 0},     {Qt::Key_PageDown, 0}, {Qt::Key_Right, 0},
                                      {Qt::Key_End, 0},      {Qt::Key_Home, 0}};
  for (const auto& k : keys) {
    auto* sc = new QShortcut(QKeySequence(k.first), this);
    // Covers the page and the widgets inside it, but not the rest of the window, so other pages
    // keep these keys for themselves.
    sc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(sc, &QShortcut::activated, this, [this, key = k.first]() {
      // KeyDown() takes the key by reference and clears it, so it gets a copy and the captured key
      // stays good for the next press.
      int code = key;
      KeyDown(code, QString(), Qt::NoModifier);
    });
  }

  tmrPreview_ = new TRestartTimer(100, this);
  tmrPreview_->OnTimer = [this]() { DecodeNow(); };
  // The default way to decode; whoever assigns OnPreviewFile later replaces it.
  OnPreviewFile = [this](int32_t n) { frmPreview_->PreviewFile(n); };
  // Comes last because it sets texts on the actions and widgets created above.
  PrepareInfo();
}

void TfrmMasterPreview::ChangeLanguage() { PrepareInfo(); }

void TfrmMasterPreview::PrepareInfo() {
  actRotateLeft_->setToolTip(TextOf("s_PreviewMain", 0));
  actRotate180_->setToolTip(TextOf("s_PreviewMain", 1));
  actRotateRight_->setToolTip(TextOf("s_PreviewMain", 2));
  actFlipHorz_->setToolTip(TextOf("s_PreviewMain", 62));
  actFlipVert_->setToolTip(TextOf("s_PreviewMain", 63));
  actPrevious_->setToolTip(TextOf("MasterPreview", 3));
  actNext_->setToolTip(TextOf("MasterPreview", 4));
  btnExit_->setText(TextOf("MasterPreview", 5));
  // The width is fixed, so it has to be worked out again whenever the caption changes with the
  // language.
  btnExit_->setFixedWidth(btnExit_->fontMetrics().horizontalAdvance(btnExit_->text()) + 8 + 16);
  lblEncoding_->setText(TextOf("s_HexViewer", 1));
  frmPreview_->ChangeLanguage();
}

void TfrmMasterPreview::Preview(int32_t fileNumber, bool doNow) {
  const TFile* f = Files ? Files->Get(fileNumber) : nullptr;
  // An unknown number changes nothing: the previous file, its strip and a waiting decode all stay.
  if (!f) return;
  FFileNumber = fileNumber;
  // Keeps copies of what identifies the file, since its number alone may come to mean another file
  // before the timer fires.
  FShown = {f->FileInfo.aDriveNumber, f->FileInfo.FirstCluster, f->ParentCluster, f->FileInfo.strName};
  ChangeHeading(FormatText(TextOf("MasterPreview", 0), {QString::fromStdString(f->FileInfo.strName)}));
  int32_t current = 0, total = 0;
  // When the position cannot be had, the info line is left as it was.
  if (OnChangeInfo && OnGetFilePos && OnGetFilePos(fileNumber, current, total))
    ChangeInfo(FormatText(TextOf("MasterPreview", 2), {QString::number(current), QString::number(total)}));
  UpdateStrip();
  // The entry f is not used past this call; DecodeNow() looks the file up again.
  ApplicationProcessMessages(true);
  if (doNow) {
    // Cancels a decode still waiting from an earlier move, which would otherwise decode this file
    // a second time.
    tmrPreview_->Stop();
    DecodeNow();
  } else {
    // Held arrow keys move the strip at every step; only the file the
    // keys rest on is decoded.
    tmrPreview_->Restart();
  }
}

void TfrmMasterPreview::UpdateStrip() {
  const TFile* f = Files ? Files->Get(FFileNumber) : nullptr;
  if (!f) return;
  const TFileInfo& fi = f->FileInfo;
  {
    // Setting the box raises toggled; without the flag, merely showing a file would be reported to
    // OnSetFileChecked as the user's change.
    const QScopedValueRollback<bool> updating(FUpdating, true);
    cbChecked_->setChecked(OnGetFileChecked ? OnGetFileChecked(FFileNumber) : false);
  }
  QImage icon;
  if (SystemIconsThreaded) {
    const int32_t index = SystemIconsThreaded->GetFileIcon(fi.strName, false);
    icon = SystemIconsThreaded->GetBitmap(index, 16);
  }
  // A missing icon sets an empty pixmap, so that the previous file's icon does not stay behind.
  lblIcon_->setPixmap(icon.isNull() ? QPixmap() : QPixmap::fromImage(icon));
  lblType_->setText(QString::fromStdString(GetFileTypeDescription(fi.strName)));
  lblSize_->setText(QString::fromStdString(Files->GetSizeInKB(FFileNumber)));
  // A file counts as deleted by its own flag or because the owner says that all files here are.
  const bool deleted = fi.blnDeleted || (OnGetAllFilesDeleted && OnGetAllFilesDeleted());
  lblStatus_->setText(TextOf("e_Files", deleted ? 1 : 0));
  lblStatus_->setStyleSheet(deleted ? QStringLiteral("color:%1;").arg(Hex(kDeletedColor)) : QString());
  lblStatus_->setProperty("deleted", deleted);
  // A missing callback or a negative answer means no neighbour. First and Last share these states:
  // without a previous file this one is already the first, and likewise at the end.
  const bool hasPrevious = OnGetPreviousFile && OnGetPreviousFile(FFileNumber) >= 0;
  const bool hasNext = OnGetNextFile && OnGetNextFile(FFileNumber) >= 0;
  actPrevious_->setEnabled(hasPrevious);
  actFirst_->setEnabled(hasPrevious);
  actNext_->setEnabled(hasNext);
  actLast_->setEnabled(hasNext);
}

void TfrmMasterPreview::DecodeNow() {
  // The list may have dropped the file while the timer ran (a drive went,
  // numbers moved): a number it no longer holds names another file or none.
  const TFile* f = Files ? Files->Get(FFileNumber) : nullptr;
  if (!f) return;
  // All four parts must agree with what Preview() stored; on any difference nothing is decoded and
  // the frame keeps what it shows.
  if (f->FileInfo.aDriveNumber != FShown.Drive || f->FileInfo.FirstCluster != FShown.FirstCluster ||
      f->ParentCluster != FShown.ParentCluster || f->FileInfo.strName != FShown.Name)
    return;
  // The file may still exist but no longer be in the shown list. Without the callback it is taken
  // as listed.
  if (OnIsFileListed && !OnIsFileListed(FFileNumber)) return;
  if (OnPreviewFile) OnPreviewFile(FFileNumber);
}

void TfrmMasterPreview::ClearPreview() {
  // Stopped first, or a waiting decode would fill the frame again after it was cleared.
  tmrPreview_->Stop();
  frmPreview_->ClearPreview();
  UpdateEncodingBar();
}

void TfrmMasterPreview::UpdateEncodingBar() { laEncoding_->setVisible(frmPreview_->PreviewType() == ptText); }

void TfrmMasterPreview::ActPrevious() {
  if (!OnGetPreviousFile || FFileNumber < 0) return;
  const int32_t n = OnGetPreviousFile(FFileNumber);
  // Moves go through the timer. The next key press then starts from the new number, because
  // Preview() has already stored it, even if that file is never decoded.
  if (n != -1) Preview(n, false);
}

void TfrmMasterPreview::ActNext() {
  if (!OnGetNextFile || FFileNumber < 0) return;
  const int32_t n = OnGetNextFile(FFileNumber);
  if (n != -1) Preview(n, false);
}

void TfrmMasterPreview::ActFirst() {
  // Already on the first file there is no previous one, so the key does nothing and the same file
  // is not decoded again. The enabled state is the one UpdateStrip() set last.
  if (!actPrevious_->isEnabled() || !OnGetFirstFile) return;
  const int32_t n = OnGetFirstFile();
  if (n != -1) Preview(n, false);
}

void TfrmMasterPreview::ActLast() {
  // The same rule at the other end, by the state of the Next action.
  if (!actNext_->isEnabled() || !OnGetLastFile) return;
  const int32_t n = OnGetLastFile();
  if (n != -1) Preview(n, false);
}

void TfrmMasterPreview::ActExit() {
  if (OnExit) OnExit();
}

// Setting key to 0 tells the caller that the key was used; any other key is left as it came.
void TfrmMasterPreview::KeyDown(int& key, const QString& keyChar, Qt::KeyboardModifiers) {
  if (key == Qt::Key_Space || keyChar == QStringLiteral(" ")) {
    // Goes through the box's toggled signal, so the owner hears of it just as it does of a click.
    cbChecked_->setChecked(!cbChecked_->isChecked());
    key = 0;
    return;
  }
  switch (key) {
    // The key is cleared before the action runs, so it counts as used even when there is no file
    // to move to.
    case Qt::Key_Escape: key = 0; ActExit(); break;
    case Qt::Key_PageUp:
    case Qt::Key_Left: key = 0; ActPrevious(); break;
    case Qt::Key_PageDown:
    case Qt::Key_Right: key = 0; ActNext(); break;
    case Qt::Key_End: key = 0; ActLast(); break;
    case Qt::Key_Home: key = 0; ActFirst(); break;
    default: break;
  }
}
