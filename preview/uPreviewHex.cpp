#include "preview/uPreviewHex.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "kit/uLanguage.h"
#include "preview/uFirstCluster.h"
#include "preview/uGoTo.h"
#include "views/hexviewer/ATBinHex.h"
#include "views/uFileBytes.h"

namespace {


// Drawn in a 24-unit square and scaled to the size asked. Cells 4.5 wide start at 4, 10 and 16,
// and only the top left one is filled, to stand for the first cluster.
QImage GridGlyph(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.8));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      p.setBrush(x == 0 && y == 0 ? QBrush(QColor(0x26, 0xA0, 0xDA)) : QBrush(Qt::NoBrush));
      p.drawRect(QRectF(4 + x * 6, 4 + y * 6, 4.5, 4.5));
    }
  return img;
}

// An arrow running from an upright line, in the same 24-unit square as the grid.
QImage GoToGlyph(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  const QColor ink(0x40, 0x40, 0x40);
  p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(4, 12), QPointF(18, 12));
  p.setBrush(ink);
  p.drawPolygon(QPolygonF({QPointF(20, 12), QPointF(14, 7), QPointF(14, 17)}));
  p.drawLine(QPointF(4, 5), QPointF(4, 19));
  return img;
}

QIcon TwoScales(QImage (*draw)(int)) {
  QIcon icon;
  // Two sizes let Qt pick a sharp picture on ordinary and on doubled screens.
  for (int s : {24, 48}) icon.addPixmap(QPixmap::fromImage(draw(s)));
  return icon;
}

}  // namespace

QIcon FirstClusterIcon() { return TwoScales(GridGlyph); }

// The bar and the action belong to AOwner, which is also the context of the connection, so the
// click handler is not called after the owner is gone. The bar starts hidden; the caller shows it
// when a file allows the change.
TFirstClusterBar NewFirstClusterBar(QWidget* AOwner, int AHeight, const QMargins& AMargins,
                                    std::function<void()> AOnClick) {
  TFirstClusterBar b;
  b.Bar = new QFrame(AOwner);
  // The style sheet selects by this name, which keeps the background and border off the button
  // inside.
  b.Bar->setObjectName(QStringLiteral("laButtons"));
  b.Bar->setFixedHeight(AHeight);
  b.Bar->setStyleSheet(QStringLiteral("#laButtons { background: #F3F4F8; border-top: 1px solid #EBECF0; }"));
  b.Row = new QHBoxLayout(b.Bar);
  b.Row->setContentsMargins(AMargins);
  b.Action = new QAction(FirstClusterIcon(), QStringLiteral("Change first cluster"), AOwner);
  QObject::connect(b.Action, &QAction::triggered, AOwner, std::move(AOnClick));
  b.Button = new QToolButton(b.Bar);
  b.Button->setDefaultAction(b.Action);
  b.Button->setAutoRaise(true);
  b.Button->setFixedSize(24, 24);
  b.Row->addWidget(b.Button);
  b.Row->addStretch(1);
  b.Bar->hide();
  return b;
}

TfrmPreviewHex::TfrmPreviewHex(QWidget* parent) : TPreviewFrame(parent) {
  resize(400, 300);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  lblNotice = new QLabel(this);
  lblNotice->setWordWrap(true);
  lblNotice->setContentsMargins(8, 6, 8, 6);
  lblNotice->setStyleSheet(QStringLiteral("background: #FFF4E5; border-bottom: 1px solid #EBECF0;"));
  lblNotice->hide();
  outer->addWidget(lblNotice);
  laMain = new QWidget(this);
  auto* ml = new QVBoxLayout(laMain);
  ml->setContentsMargins(0, 0, 0, 0);
  bhMain = new TATBinHex(laMain);
  bhMain->SetShowBorder(false);
  ml->addWidget(bhMain);
  outer->addWidget(laMain, 1);
  bhMain->OnReadBuffer = [this](uint8_t* d, int32_t n, int32_t& read, int64_t pos) {
    return ReadBuffer(d, n, read, pos);
  };
  bhMain->OnKeyDown = [this](int& key, Qt::KeyboardModifiers shift) {
    // Ctrl+G goes through the action, so it follows the same enabled state as the button. The key
    // is zeroed for the caller, which passed it by reference.
    if (key == Qt::Key_G && (shift & Qt::ControlModifier) && actGoTo->isEnabled()) {
      key = 0;
      actGoTo->trigger();
    }
  };

  laButtons = new QFrame(this);
  laButtons->setObjectName(QStringLiteral("laButtons"));
  laButtons->setFixedHeight(kPreviewBarHeight);
  laButtons->setStyleSheet(QStringLiteral("#laButtons { background: #F3F4F8; border-top: 1px solid #EBECF0; }"));
  auto* bar = new QHBoxLayout(laButtons);
  bar->setContentsMargins(6, 0, 6, 0);
  bar->setSpacing(4);
  actFirstCluster = new QAction(FirstClusterIcon(), QStringLiteral("Change first cluster"), this);
  actFirstCluster->setVisible(false);
  connect(actFirstCluster, &QAction::triggered, this, [this] { FirstClusterClick(); });
  actGoTo = new QAction(TwoScales(GoToGlyph), QStringLiteral("Go to"), this);
  connect(actGoTo, &QAction::triggered, this, [this] { GoToClick(); });
  btnFirstCluster = new QToolButton(laButtons);
  btnFirstCluster->setDefaultAction(actFirstCluster);
  btnFirstCluster->setAutoRaise(true);
  btnFirstCluster->setFixedSize(24, 24);
  btnFirstCluster->setVisible(false);
  // A tool button does not follow the visibility of its default action by itself, so it is copied
  // on each change.
  connect(actFirstCluster, &QAction::changed, btnFirstCluster,
          [this] { btnFirstCluster->setVisible(actFirstCluster->isVisible()); });
  btnGoTo = new QToolButton(laButtons);
  btnGoTo->setDefaultAction(actGoTo);
  btnGoTo->setAutoRaise(true);
  btnGoTo->setFixedSize(24, 24);
  bar->addWidget(btnFirstCluster);
  bar->addWidget(btnGoTo);
  bar->addSpacing(24);
  lblEncoding = new QLabel(QStringLiteral("Encoding:"), laButtons);
  bar->addWidget(lblEncoding);
  cmbEncoding = new QComboBox(laButtons);
  cmbEncoding->setMaxVisibleItems(16);
  cmbEncoding->setFixedSize(260, 22);
  bar->addWidget(cmbEncoding);
  bar->addStretch(1);
  outer->addWidget(laButtons);
  bhMain->FillEncodingsList(cmbEncoding);
  UpdateActions();
}

TfrmPreviewHex::~TfrmPreviewHex() {
  // The viewer may still ask for bytes while it is torn down.
  if (bhMain) bhMain->OnReadBuffer = nullptr;
}

void TfrmPreviewHex::Preview(int32_t AFileIndex, PPreviewData AData) {
  // The bytes stand in for a preview that could not be made: the pane says
  // so, and why, rather than leave the user guessing.
  Preview(AFileIndex);
  // The notice is set only after the other Preview has run, because that one hides it.
  const bool failed = AData && !AData->Error.empty();
  if (failed) {
    QString format = TextOf("s_HexViewer", 2);
    // A text without the placeholder would drop the reason, so a built-in sentence takes its
    // place.
    if (!format.contains(QLatin1String("%s"))) format = QStringLiteral("This file cannot be previewed: %s.");
    lblNotice->setText(FormatText(format, {QString::fromStdString(AData->Error)}));
  }
  lblNotice->setVisible(failed);
}

void TfrmPreviewHex::Preview(int32_t AFileIndex) {
  lblNotice->hide();
  FFileIndex = AFileIndex;
  actFirstCluster->setVisible(CanChangeFirstCluster(AFileIndex));
  Reopen();
  UpdateActions();
  if (FFullScreen) bhMain->SetFocus();
}

void TfrmPreviewHex::Reopen() {
  // The kept piece is known only by its offset, not by its file. It must go before OpenBuf, or a
  // read at the same offset would return the previous file's bytes.
  FLast.clear();
  FLast.shrink_to_fit();
  FLastLost.clear();
  // A start of -1 means that no piece is kept.
  FLastStart = -1;
  FFetched = 0;
  const TFile* f = Files ? Files->Get(FFileIndex) : nullptr;
  bhMain->Close(false);
  if (!f) {
    bhMain->Redraw();
    return;
  }
  bhMain->OpenBuf(f->FileInfo.aSize, true);
}

void TfrmPreviewHex::UpdateActions() {
  const TFile* f = Files ? Files->Get(FFileIndex) : nullptr;
  // An empty file has no position to go to and no text to decode, so it is treated like a missing
  // one.
  const bool on = f && f->FileInfo.aSize > 0;
  actGoTo->setEnabled(on);
  lblEncoding->setEnabled(on);
  cmbEncoding->setEnabled(on);
}

// Fills ADest with ASize bytes from AStart, taking what it can from the last piece. If that piece
// covers 0 to 65536 and 65536 bytes are asked at 16384, 49152 bytes are copied and only 65536 to
// 81920 is fetched.
bool TfrmPreviewHex::ReadBuffer(uint8_t* ADest, int32_t ASize, int32_t& ARead, int64_t AStart) {
  ARead = 0;
  TFile* f = Files ? Files->Get(FFileIndex) : nullptr;
  // Refused requests report zero bytes read and leave the kept piece untouched.
  if (ASize <= 0 || !ADest || !f || !General || AStart < 0) return false;
  const int64_t end = AStart + ASize;
  std::vector<uint8_t> piece(static_cast<size_t>(ASize), 0);
  TByteRanges lost;
  // What the last piece already holds, with what of it could not be read.
  int64_t haveFrom = 0, haveTo = 0;
  if (FLastStart >= 0) {
    // Both ends are file offsets with the end excluded; without an overlap haveTo is not above
    // haveFrom and the whole piece is fetched.
    haveFrom = std::max(AStart, FLastStart);
    haveTo = std::min(end, FLastStart + static_cast<int64_t>(FLast.size()));
  }
  auto fetch = [&](int64_t from, int64_t to) {
    if (to <= from) return;
    std::vector<uint8_t> got;
    // A short or failed read leaves zeros, never stale bytes, and marks.
    const TByteRanges missed = ReadFileBytes(got, *f, -1, from, to - from, f->FileInfo.aSize);
    FFetched += to - from;
    std::memcpy(piece.data() + (from - AStart), got.data(), got.size());
    lost.insert(lost.end(), missed.begin(), missed.end());
  };
  if (haveTo > haveFrom) {
    std::memcpy(piece.data() + (haveFrom - AStart), FLast.data() + (haveFrom - FLastStart),
                static_cast<size_t>(haveTo - haveFrom));
    // Bytes reused from the last piece keep their unread marks, cut to the overlap: with one from
    // 16384 to 65536, a lost range 16000 to 16896 becomes 16384 to 16896.
    for (const auto& [a, b] : FLastLost)
      if (std::max(a, haveFrom) < std::min(b, haveTo)) lost.emplace_back(std::max(a, haveFrom), std::min(b, haveTo));
    // A larger request can reach past the kept piece on both sides; fetch ignores a side that is
    // empty.
    fetch(AStart, haveFrom);
    fetch(haveTo, end);
  } else {
    fetch(AStart, end);
  }
  std::memcpy(ADest, piece.data(), piece.size());
  for (const auto& [a, b] : lost) bhMain->MarkUnread(a, b);
  // Moved only now, after the copy to ADest and the marking, since both still need the contents.
  FLast = std::move(piece);
  FLastLost = std::move(lost);
  FLastStart = AStart;
  // The full size is reported even when parts could not be read; those are zeros, and the marks
  // tell them apart from real ones.
  ARead = ASize;
  return true;
}

void TfrmPreviewHex::GoToClick() {
  int64_t pos = 0;
  TGotoType type = gtByte;
  TGotoOffsetType offset = gotAbsolute;
  if (ShowGoToDialog(pos, type, offset)) GoToApply(bhMain, pos, type, offset);
}

void TfrmPreviewHex::FirstClusterClick() {
  TFile* f = Files ? Files->Get(FFileIndex) : nullptr;
  if (!f) return;
  // Remembered so that closing the dialog without a change keeps the viewer where it is.
  const int64_t before = f->FileInfo.FirstCluster;
  ShowChangeFirstCluster(*f, false, true);
  // Another candidate is another file's bytes: nothing read before counts.
  if (f->FileInfo.FirstCluster != before) {
    Reopen();
    UpdateActions();
  }
}

float TfrmPreviewHex::GetButtonsHeight() const {
  // Counts the bar as shown even while this frame is hidden, so the host gets the right height
  // before it appears.
  return laButtons->isVisibleTo(this) ? static_cast<float>(laButtons->height()) : 0.0f;
}

void TfrmPreviewHex::SetShowButtons(bool AValue) {
  laButtons->setVisible(AValue);
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
}

void TfrmPreviewHex::ChangeLanguage() {
  actFirstCluster->setToolTip(TextOf("s_ChangeFirstCluster", 4));
  actGoTo->setToolTip(TextOf("s_Goto", 0));
  const QString enc = TextOf("s_HexViewer", 1);
  if (!enc.isEmpty()) lblEncoding->setText(enc);
  // The viewer fills its hints through "%s"; a text without it would show
  // the caption and lose the number.
  auto hint = [](int index, const QString& current) {
    const QString t = TextOf("s_Goto", index);
    if (t.isEmpty()) return current;
    // A translated "Sector" thus becomes "Sector: %s", while an empty text leaves the present hint
    // in place.
    return t.contains(QLatin1String("%s")) ? t : t + QStringLiteral(": %s");
  };
  bhMain->LanguageByte = hint(9, bhMain->LanguageByte);
  bhMain->LanguageSector = hint(10, bhMain->LanguageSector);
  bhMain->LanguageFromStart = hint(11, bhMain->LanguageFromStart);
  // Pairs each popup command of the viewer with the index of its text in "e_Controls"; a wrong
  // index would put another command's caption on it.
  const std::pair<TATPopupCommand, int> cmds[] = {{vpCmdSelectLine, 39}, {vpCmdSelectAll, 27},
                                                  {vpCmdClearSelection, 40}, {vpCmdCopyText, 41},
                                                  {vpCmdCopyHex, 42}, {vpCmdEncoding, 43}};
  for (const auto& c : cmds) bhMain->SetLanguagePopup(c.first, TextOf("e_Controls", c.second));
}
