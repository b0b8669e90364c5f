/*
 * Hosts one child frame per preview kind and keeps at most one of them visible. PreviewFile
 * registers this host with the shared coordinator and hands it the file index; the answer comes
 * back through Delivered, which switches to the child of the kind and lets it fill itself. The
 * coordinator serves one owner at a time, marked by CallbackOwner, so the last host to ask
 * receives the deliveries. Settings such as language and full screen are passed on to hidden
 * children too.
 */
#include "preview/uPreviewGeneral.h"

#include <QAction>
#include <QStackedLayout>

#include "engine/uFunctions.h"
#include "preview/uPreviewIconFrame.h"
#include "preview/uPreviewImageFrame.h"
#include "preview/uPreviewHex.h"
#include "preview/uPreviewTextFrame.h"
#include "preview/uPreviewArchiveFrame.h"
#include "preview/uPreviewExeFrame.h"
#include "preview/uPreviewDocument.h"
#include "preview/uPreviewHtml.h"
#include "preview/uPreviewSheet.h"
#include "preview/uPreviewMediaFrame.h"
#include "preview/uPreviewContact.h"
#include "preview/uPreviewMailFrame.h"
#ifdef QM_HAVE_POPPLER
#include "preview/uPreviewPdfFrame.h"
#endif

TfrmPreviewGeneral::TfrmPreviewGeneral(QWidget* parent) : QWidget(parent) {
  resize(400, 300);
  frmIcon = new TfrmPreviewIcon(this);
  frmImage = new TfrmPreviewImage(this);
  FFrames[ptIcon] = frmIcon;
  FFrames[ptImage] = frmImage;
  frmText = new TfrmPreviewText(this);
  frmHex = new TfrmPreviewHex(this);
  FFrames[ptText] = frmText;
  FFrames[ptHex] = frmHex;
  frmArchive = new TfrmPreviewArchive(this);
  frmExe = new TfrmPreviewExe(this);
  FFrames[ptArchive] = frmArchive;
  FFrames[ptExe] = frmExe;
  // Documents, spreadsheets and pages.
  FFrames[ptDocument] = new TfrmPreviewDocument(this);
  FFrames[ptSpreadsheet] = new TfrmPreviewSpreadsheet(this);
  FFrames[ptHtml] = new TfrmPreviewHtml(this);
  // Mail files and contact cards.
  FFrames[ptMail] = new TfrmPreviewMail(this);
  FFrames[ptContact] = new TfrmPreviewContact(this);
  // Their header rows would hold the whole panel wider than the user set
  // it; on a narrow panel the rows clip instead.
  FFrames[ptMail]->setMinimumWidth(1);
  FFrames[ptContact]->setMinimumWidth(1);
  frmMultimedia = new TfrmPreviewMultimedia(this);
  FFrames[ptMultimedia] = frmMultimedia;
#ifdef QM_HAVE_POPPLER
  frmPdf = new TfrmPreviewPdf(this);
  FFrames[ptPdf] = frmPdf;
#endif
  // Entries without a frame stay null, as ptNone does, and ptPdf in a build without Poppler; loops
  // over the array have to skip them.
  for (TPreviewFrame* f : FFrames) {
    if (!f) continue;
    f->setGeometry(rect());
    f->hide();
    f->OnButtonsHeightChanged = [this] { ButtonsHeightChanged(); };
    // The page's handler is looked up when details arrive, so it may be set or replaced after
    // construction.
    f->OnDetailsReceived = [this](int32_t i, const TDetails& d) {
      if (OnDetailsReceived) OnDetailsReceived(i, d);
    };
  }
  // Every child fills the host.
  auto* layout = new QStackedLayout(this);
  // In this mode the layout sizes all its children, not just the current one, so a child has the
  // right size before it is shown. Which one is visible is left to SetPreviewType.
  layout->setStackingMode(QStackedLayout::StackAll);
  for (TPreviewFrame* f : FFrames)
    if (f) layout->addWidget(f);
  // Adding to the layout makes its first child current and shows it, so the children are hidden
  // once more.
  for (TPreviewFrame* f : FFrames)
    if (f) f->hide();
}

TfrmPreviewGeneral::~TfrmPreviewGeneral() {
  // A delivery must never reach a host that is gone.
  if (Preview && Preview->CallbackOwner == this) {
    // Reached only while this host is still the registered one; the callbacks of a host that took
    // over since then must stay.
    Preview->CallbackOwner = nullptr;
    Preview->OnPreviewReceived = nullptr;
    Preview->OnDetailsReceived = nullptr;
  }
}

// ptNone gives null, so nothing is shown. A kind with an empty entry falls back to the icon frame:
// without Poppler, ptPdf does.
TPreviewFrame* TfrmPreviewGeneral::FrameOf(TPreviewType AType) const {
  if (AType == ptNone || static_cast<size_t>(AType) >= FFrames.size()) return nullptr;
  return FFrames[AType] ? FFrames[AType] : frmIcon;
}

void TfrmPreviewGeneral::PreviewFile(int32_t AFileIndex, const TOnPreviewGetData& AOnGetData) {
  if (!Preview) return;
  // Owner, callbacks and byte source are set before the index, so that a delivery for the new file
  // already finds this host.
  Preview->CallbackOwner = this;
  Preview->OnPreviewReceived = [this](int32_t i, TPreviewType t, PPreviewData d) { Delivered(i, t, d); };
  Preview->OnDetailsReceived = [this](int32_t i, const TDetails& d) {
    if (OnDetailsReceived) OnDetailsReceived(i, d);
  };
  Preview->SetOnGetData(AOnGetData);
  Preview->Preview = AFileIndex;
  ApplicationProcessMessages(true);
}

void TfrmPreviewGeneral::Delivered(int32_t AFileIndex, TPreviewType AType, PPreviewData AData) {
  if (!Preview || AFileIndex != Preview->Preview) return;  // a stale delivery
  // The type has to change first: the child may report its bar height from within Preview, and
  // ButtonsHeightChanged asks the frame of the current type.
  SetPreviewType(AType);
  if (TPreviewFrame* f = FrameOf(AType)) f->Preview(AFileIndex, AData);
  if (OnPreviewTypeChanged) OnPreviewTypeChanged(this);
}

void TfrmPreviewGeneral::SetPreviewType(TPreviewType AType) {
  // A player that goes out of sight stops and lets thumbnails run again.
  if (FPreviewType == ptMultimedia && AType != ptMultimedia && frmMultimedia)
    frmMultimedia->ClearPreview();
  FPreviewType = AType;
  for (QAction* a : FImageActions)
    if (a) a->setEnabled(AType == ptImage);
  TPreviewFrame* shown = FrameOf(AType);
  // For ptNone the frame is null and matches no child, so all are hidden.
  for (TPreviewFrame* f : FFrames)
    if (f) f->setVisible(f == shown);
  update();
  ButtonsHeightChanged();
}

void TfrmPreviewGeneral::ButtonsHeightChanged() {
  if (!OnButtonsHeightChanged) return;
  float h = 0;
  // Asks the visible child whichever one sent the notice, so a hidden child cannot impose its
  // height. With no child the height is 0.
  if (TPreviewFrame* f = FrameOf(FPreviewType)) h = f->GetButtonsHeight();
  OnButtonsHeightChanged(h);
}

void TfrmPreviewGeneral::ClearPreview() {
  if (Preview) Preview->ClearPreview();
  SetPreviewType(ptNone);
  ApplicationProcessMessages(true);
}

void TfrmPreviewGeneral::GetDetails(int32_t AFileIndex) {
  // Details are asked only for the file being previewed; for another index the call does nothing.
  if (!Preview || AFileIndex != Preview->Preview) return;
  Preview->CallbackOwner = this;
  Preview->OnDetailsReceived = [this](int32_t i, const TDetails& d) {
    if (OnDetailsReceived) OnDetailsReceived(i, d);
  };
  Preview->SetOnGetData(nullptr);
  Preview->GetDetails(AFileIndex);
  ApplicationProcessMessages(true);
}

void TfrmPreviewGeneral::ChangeLanguage() {
  for (TPreviewFrame* f : FFrames)
    if (f) f->ChangeLanguage();
}

void TfrmPreviewGeneral::SetImageButtons(QAction* ARotateLeft, QAction* ARotate180,
                                         QAction* ARotateRight, QAction* AFlipHorz,
                                         QAction* AFlipVert) {
  frmImage->SetButtons(ARotateLeft, ARotate180, ARotateRight, AFlipHorz, AFlipVert);
  FImageActions = {ARotateLeft, ARotate180, ARotateRight, AFlipHorz, AFlipVert};
  // The actions may arrive while a file is already shown, so they take their state from the
  // current kind.
  for (QAction* a : FImageActions)
    if (a) a->setEnabled(FPreviewType == ptImage);
}

void TfrmPreviewGeneral::SetImageMargins(const QMargins& AMargins) { frmImage->SetMargins(AMargins); }

void TfrmPreviewGeneral::SetTextButtons(QComboBox* ABox) { frmText->SetButtons(ABox); }

void TfrmPreviewGeneral::SetFullScreen(bool AValue) {
  if (AValue == FFullScreen) return;
  FFullScreen = AValue;
  // Hidden children get the value as well, since the early return above would keep it from them
  // later.
  for (TPreviewFrame* f : FFrames)
    if (f) f->SetFullScreen(AValue);
}

void TfrmPreviewGeneral::SetShowButtons(bool AValue) {
  if (AValue == FShowButtons) return;
  FShowButtons = AValue;
  for (TPreviewFrame* f : FFrames)
    if (f) f->SetShowButtons(AValue);
}
