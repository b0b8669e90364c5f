// Selection, keys, mouse, clipboard, go-to, the popup menu, the encoding list
// and the hover hints of the hex/text viewer.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "engine/uFunctions.h"
#include "views/hexviewer/ATBinHex.h"
#include "views/hexviewer/ATTexts.h"

namespace {
// How far a selection around a click reaches: kSepLines stops at line breaks alone, kSepWords also
// at blanks and punctuation.
constexpr int kSepLines = 0, kSepWords = 1;

// The ranges cover ASCII control 9, the space and punctuation, but leave out 95, so an underscore
// joins a word. Any character above 127 counts as part of a word too.
bool IsSeparator(int kind, char16_t c) {
  if (c == 10 || c == 13) return true;
  if (kind == kSepLines) return false;
  return c == 9 || (c >= 32 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
         (c >= 123 && c <= 127);
}

// Dynamic properties on the encoding entries of the menu. Submenus and separators do not carry
// them, and RefreshEncodingMarks tells the entries apart by that.
constexpr const char* kEncodingRowProperty = "qmEncodingRow";
constexpr const char* kBigEndianProperty = "qmBigEndian";
}  // namespace

// ---- Surface --------------------------------------------------------------

TATBinHexSurface::TATBinHexSurface(TATBinHex* viewer, QWidget* parent) : QWidget(parent), FViewer(viewer) {
  // Key events reach the viewer through this widget, so it must be able to take focus by click as
  // well as by Tab.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::IBeamCursor);
  // The bitmap is transparent where no row paints, so Qt has to keep drawing the background
  // beneath it.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// Paints the page that DrawTo prepared and reads no data itself. Dividing by the pixel ratio gives
// the logical size: an image 2000 pixels wide at ratio 2 covers 1000.
void TATBinHexSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QImage& img = FViewer->FBitmap;
  if (img.isNull()) return;
  const qreal s = img.devicePixelRatio() > 0 ? img.devicePixelRatio() : 1;
  p.drawImage(QRectF(0, 0, img.width() / s, img.height() / s), img);
}

void TATBinHexSurface::keyPressEvent(QKeyEvent* e) { FViewer->SurfaceKeyDown(e); }
void TATBinHexSurface::mousePressEvent(QMouseEvent* e) {
  // Remembered so that mouseDoubleClickEvent can recognise the same click delivered twice.
  FLastPressTime = e->timestamp();
  FViewer->SurfaceMouseDown(e);
}

// The viewer counts clicks itself. Where the platform delivers the second
// click both as a press and as a double click, the double click is the same
// click again and is dropped.
void TATBinHexSurface::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->timestamp() == FLastPressTime) return;
  FLastPressTime = e->timestamp();
  FViewer->SurfaceMouseDown(e);
}
void TATBinHexSurface::mouseMoveEvent(QMouseEvent* e) { FViewer->SurfaceMouseMove(e); }
void TATBinHexSurface::mouseReleaseEvent(QMouseEvent* e) { FViewer->SurfaceMouseUp(e); }
void TATBinHexSurface::wheelEvent(QWheelEvent* e) { FViewer->SurfaceWheel(e); }
void TATBinHexSurface::contextMenuEvent(QContextMenuEvent* e) { FViewer->SurfaceContextMenu(e); }

bool TATBinHexSurface::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    // The event is consumed either way. When the pointer is not over a byte, an older hint is
    // taken down instead of staying on screen.
    if (!FViewer->SurfaceToolTip(static_cast<QHelpEvent*>(e))) QToolTip::hideText();
    return true;
  }
  return QWidget::event(e);
}

// ---- Selection --------------------------------------------------------------

bool TATBinHex::ApplySelection(int64_t start, int64_t length, bool redraw) {
  // A refused or unchanged range returns false with no redraw and no notification, and
  // SetSelection relies on that to stop early. SelectNone must set its -1 directly because a
  // negative start is refused here.
  if (start < 0 || start > LastCharPos() || length < 0 || (start == FSelStart && length == FSelLength))
    return false;
  FSelStart = start;
  // Cuts the range at the end of the data: with the last character at 99, one-byte characters and
  // start 90, a length of 50 becomes 10.
  FSelLength = std::min(length, LastCharPos() + CharacterSize() - start);
  if (redraw) Redraw();
  if (OnSelectionChange) OnSelectionChange();
  return true;
}

// Applies the range without drawing, since scrolling to it brings a new page anyway. The explicit
// redraw covers the case where the cursor end was already in view.
void TATBinHex::SetSelection(int64_t start, int64_t length) {
  if (!ApplySelection(start, length, false)) return;
  if (!ScrollToSelection(FCursorAtSelStart)) {
    ApplicationProcessMessages();
    Redraw();
  }
}

void TATBinHex::SelectAll() { ApplySelection(0, FFileSize, true); }

// Goes through an empty range at 0 first, for the redraw and the notification, then marks that
// there is no selection. MoveSelection, ScrollToSelection and SelectionBytes all test for this
// negative start.
void TATBinHex::SelectNone() {
  ApplySelection(0, 0, true);
  FSelStart = -1;
}

bool TATBinHex::ScrollToSelection(bool toSelStart) {
  if (FSelStart < 0) return false;
  const int64_t bpl = std::max<int64_t>(BytesPerLine(), 1);
  // The end of the range is exclusive, so its last selected byte is the one looked for.
  const int64_t p = toSelStart ? FSelStart : FSelStart + FSelLength - 1;
  const int64_t line = p / bpl;
  if (line < TopLineOfMode()) {
    ScrollToLine(line, true);
    return true;
  }
  if (line > TopLineOfMode() + PageLines() - 1) {
    ScrollToLine(line + 1 - PageLines(), true);
    return true;
  }
  return false;
}

// Moves the cursor end of the selection while the other end stays put. FCursorAtSelStart says
// which end is the cursor.
void TATBinHex::MoveSelection(int64_t delta) {
  if (FSelStart < 0) return;
  int64_t start = FSelStart, length = FSelLength;
  if (FCursorAtSelStart) {
    // Shortens the step so that the start stops at 0. The length then grows by the same shortened
    // amount and the fixed end does not move.
    if (start + delta < 0) delta = -start;
    start += delta;
    length -= delta;
  } else {
    length += delta;
  }
  if (start + length > FFileSize) length = FFileSize - start;
  // The cursor has met or crossed the fixed end, so the two ends swap roles. Start 10, length 4
  // and a step of -6 from the end give length -2, which turns into start 8, length 2 with the
  // cursor at the start.
  if (length <= 0) {
    FCursorAtSelStart = !FCursorAtSelStart;
    start += length;
    length = -length;
  }
  SetSelection(start, length);
}

// Looks the point up in the rows recorded by the last draw, so the answer is good for the page on
// screen alone. Callers treat a negative result as no position.
int64_t TATBinHex::PosFromPoint(qreal x, qreal y, bool strict) const {
  const QFontMetricsF fm(FFontOEM);
  return FStrings.GetPosFromCoord(fm, x, y, OutputOptions(), IsUnicodeEncoding(), strict);
}

// FMouseStart is -1 outside a drag, which makes late calls harmless. The range spans anchor and
// pointer in either direction: anchor 20 and pointer 12 select 8 bytes from 12.
void TATBinHex::ExtendSelectionTo(qreal x, qreal y) {
  if (FMouseStart < 0) return;
  const int64_t p = PosFromPoint(x, y, false);
  if (p < 0) return;
  ApplySelection(std::min(FMouseStart, p), std::abs(p - FMouseStart), true);
}

// Returns the last position before a separator, or pos itself when its neighbour is one. The
// character at pos is not tested. The walk ends after FMaxLength steps, and the window check comes
// before the character is read.
int64_t TATBinHex::ScanToSeparator(int kind, bool forward, int64_t pos) {
  int64_t result = pos, p = pos;
  for (int32_t n = 0; n < FMaxLength; ++n) {
    p = AdvancePos(p, forward, 1);
    if (IsOutsideWindow(p) || IsSeparator(kind, GetCharAt(p, false))) break;
    result = p;
  }
  return result;
}

void TATBinHex::SelectAround(int kind, int64_t pos) {
  const int64_t start = ScanToSeparator(kind, false, pos);
  const int64_t end = ScanToSeparator(kind, true, pos);
  // Both scan results are the first bytes of characters inside the range, so the size of the last
  // one is added: 10 to 14 with one-byte characters gives length 5.
  ApplySelection(start, end + CharacterSize() - start, true);
}

// A limit of zero or more replaces the clipboard cap, and a negative one applies it. A failed read
// or an exception, such as a failed allocation, gives an empty array.
QByteArray TATBinHex::SelectionBytes(int64_t limit) const {
  if (FSelLength <= 0 || FSelStart < 0) return {};
  const int64_t cap = static_cast<int64_t>(FMaxClipboardDataSizeMb) * 1048576;
  const int64_t n = limit >= 0 ? std::min(limit, FSelLength) : std::min(FSelLength, cap);
  try {
    QByteArray bytes(static_cast<qsizetype>(n), '\0');
    int64_t got = 0;
    if (!ReadFromSource(reinterpret_cast<uint8_t*>(bytes.data()), n, got, FSelStart)) return {};
    // A read may deliver less than was asked, and the unused zeros at the tail must not pass for
    // data.
    bytes.truncate(static_cast<qsizetype>(got));
    return bytes;
  } catch (const std::exception&) {
    return {};
  }
}

// Gives text for two-byte encodings alone and an empty string for the others.
QString TATBinHex::SelTextW() const {
  if (!IsUnicodeEncoding()) return {};
  const QByteArray bytes = SelectionBytes();
  return UTF16BytesToWide(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(),
                          FFileUnicodeFmt == vbUnicodeFmtBE);
}

void TATBinHex::CopyToClipboard(bool asHex) {
  // Reading the selection lets the owner mark what of it could not be read.
  // The copy carries those marks, never the zeros that stand in for them:
  // "??" for such a byte in hex, U+FFFD for such a character in text, where
  // no hex beside it would tell a '?' of the data from a mark.
  const QByteArray bytes = SelectionBytes();
  const int64_t n = bytes.size();
  TUnreadRanges lost = UnreadIn(FSelStart, FSelStart + n);
  // From file positions to offsets into bytes, which is how the ranges are used from here on.
  for (auto& r : lost) r = {r.first - FSelStart, r.second - FSelStart};
  QString text;
  if (asHex) {
    text = HexDumpText(bytes, lost);
  } else {
    const bool uni = IsUnicodeEncoding();
    // Appends the text of the half-open span from..to. Zeros become blanks before they reach the
    // clipboard text.
    auto decode = [&](int64_t from, int64_t to) {
      if (to <= from) return;
      QByteArray part = bytes.mid(static_cast<qsizetype>(from), static_cast<qsizetype>(to - from));
      if (uni) {
        QString t = UTF16BytesToWide(reinterpret_cast<const uint8_t*>(part.constData()), part.size(),
                                     FFileUnicodeFmt == vbUnicodeFmtBE);
        ZeroCharsToBlanks(t);
        text += t;
      } else {
        ZeroBytesToBlanks(part);
        text += EncodingToWide(part, FEncoding);
      }
    };
    int64_t done = 0;
    for (auto [a, b] : lost) {
      // A two-byte character with either byte lost is lost.
      if (uni) {
        // Widens the range to whole characters, counted from the start of the selection: 3..4
        // becomes 2..4. The end is held at n because a selection can have an odd length.
        a -= a % 2;
        b = std::min(b + b % 2, n);
      }
      // Widened ranges may overlap. 2..3 and 3..4 both become 2..4, so the second is cut to
      // nothing here and skipped, and the same character is not marked twice.
      a = std::max(a, done);
      if (b <= a) continue;
      decode(done, a);
      // One mark for each lost character, not for each byte: in a two-byte encoding 4 lost bytes
      // give 2 marks, and an odd byte at the end counts as a whole one.
      text += QString(static_cast<qsizetype>(uni ? (b - a + 1) / 2 : b - a), QChar(0xFFFD));
      done = b;
    }
    decode(done, n);
  }
  if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(text);
}

// ---- Go-to ------------------------------------------------------------------

void TATBinHex::GoToByte(int64_t byte, bool absolute) {
  // The bar reports nothing if it already stands at 0, and OnHScroll ignores it while hidden, so
  // the view position is reset directly as well.
  FHScrollBar->setValue(0);
  SetHorzViewPos(0);
  if (!absolute) byte += FViewPos;
  const int64_t bpl = std::max<int64_t>(BytesPerLine(), 1);
  ScrollToLine(byte / bpl, true);
}

// A line here means FTextWidthHex bytes in whatever mode is shown, and a negative line number
// counts as 0.
void TATBinHex::GoToLine(int64_t line, bool absolute) {
  GoToByte(std::max<int64_t>(line, 0) * FTextWidthHex, absolute);
}

void TATBinHex::GoToSector(int64_t sector, bool absolute) {
  GoToLine(sector * FLinesPerSector, absolute);
}

// Returns false and leaves sector untouched when there is no sector size or the view lies past the
// data. Position 1536 at 16 bytes and 32 lines gives 96 / 32 = 3.
bool TATBinHex::GetCurrentSector(int64_t& sector) const {
  if (FLinesPerSector <= 0 || FTextWidthHex <= 0 || FViewPos > LastCharPos()) return false;
  sector = std::llround(static_cast<double>(FViewPos) / FTextWidthHex) / FLinesPerSector;
  return true;
}

// ---- Keys and mouse --------------------------------------------------------------

void TATBinHex::SurfaceKeyDown(QKeyEvent* e) {
  int key = e->key();
  const Qt::KeyboardModifiers mods = e->modifiers();
  const bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier;
  const int64_t bpl = BytesPerLine();
  const int64_t page = PageLines();
  bool handled = true;
  switch (key) {
    case Qt::Key_PageUp:
      // The target line may lie outside the data, here and for the other scroll keys, because
      // ScrollToLine clamps it.
      if (shift) MoveSelection(-page * bpl); else ScrollToLine(TopLineOfMode() - page, true);
      break;
    case Qt::Key_PageDown:
      if (shift) MoveSelection(page * bpl); else ScrollToLine(TopLineOfMode() + page, true);
      break;
    case Qt::Key_End:
      if (shift) {
        if (ctrl) {
          // A step larger than needed on purpose: MoveSelection and ApplySelection cut the range
          // at the end of the data.
          MoveSelection(FFileSize);
        } else if (FSelStart >= 0 && bpl > 0) {
          const int64_t cur = FCursorAtSelStart ? FSelStart : FSelStart + FSelLength;
          // Steps to the next row boundary: from 20 at 16 bytes per row it moves 12 bytes to 32,
          // and from 32 a full row to 48.
          MoveSelection(cur / bpl * bpl + bpl - cur);
        }
      } else {
        FHScrollBar->setValue(FHScrollBar->maximum());
        if (ctrl) FVScrollBar->setValue(FVScrollBar->maximum());
      }
      break;
    case Qt::Key_Home:
      if (shift) {
        if (ctrl) {
          // Enough to take either end to 0. Start 10 and length 4 with the cursor at the end give
          // length -10, which flips to start 0, length 10.
          MoveSelection(-(FSelStart + FSelLength));
        } else if (FSelStart >= 0 && bpl > 0) {
          const int64_t cur = FCursorAtSelStart ? FSelStart : FSelStart + FSelLength;
          // The start of the line that holds the byte before the cursor.
          const int64_t target = cur > 0 ? (cur - 1) / bpl * bpl : 0;
          MoveSelection(target - cur);
        }
      } else {
        FHScrollBar->setValue(0);
        if (ctrl) FVScrollBar->setValue(0);
      }
      break;
    case Qt::Key_Left:
      // Moving by whole characters keeps a two-byte selection from splitting one.
      if (shift) MoveSelection(-CharacterSize()); else FHScrollBar->setValue(FHScrollBar->value() - 50);
      break;
    case Qt::Key_Right:
      if (shift) MoveSelection(CharacterSize()); else FHScrollBar->setValue(FHScrollBar->value() + 50);
      break;
    case Qt::Key_Up:
      if (shift) MoveSelection(-bpl); else ScrollToLine(TopLineOfMode() - 1, true);
      break;
    case Qt::Key_Down:
      if (shift) MoveSelection(bpl); else ScrollToLine(TopLineOfMode() + 1, true);
      break;
    case Qt::Key_Insert:
    case Qt::Key_C:
      // Ctrl+Shift+C is the hex copy the popup menu names.
      if (ctrl) CopyToClipboard(key == Qt::Key_C && shift); else handled = false;
      break;
    case Qt::Key_A:
      if (ctrl) SelectAll(); else handled = false;
      break;
    case Qt::Key_D:
      if (ctrl) SelectNone(); else handled = false;
      break;
    default:
      handled = false;
  }
  // OnKeyDown is called for unhandled keys too and sees 0 for a key already used here. The event
  // is accepted if it was handled above or if key is 0 after the call.
  if (handled) key = 0;
  if (OnKeyDown) OnKeyDown(key, mods);
  e->setAccepted(handled || key == 0);
}

void TATBinHex::SurfaceMouseDown(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPointF pt = e->position();
  const int64_t p = PosFromPoint(pt.x(), pt.y(), false);
  // Selects from the anchor of the last plain click. The anchor is not changed here, so repeated
  // Shift clicks all turn around the same point.
  if (e->modifiers() == Qt::ShiftModifier) {
    const int64_t anchor = std::max<int64_t>(0, std::min(FMouseStartShift, p));
    ApplySelection(anchor, std::abs(p - FMouseStartShift), true);
    return;
  }
  // The event's own time: a click that waited in the queue while the page was
  // drawn still pairs with its first half.
  const int64_t now = e->timestamp() ? static_cast<int64_t>(e->timestamp()) : QDateTime::currentMSecsSinceEpoch();
  // A slow click starts over and clears the selection. Quick ones after it alternate: the second
  // selects a word, the third a line, the fourth a word again.
  if (FMouseDownTime < 0 || now - FMouseDownTime > QApplication::doubleClickInterval()) {
    FMouseDblClick = FMouseTriClick = false;
    SelectNone();
  } else if (!FMouseDblClick) {
    FMouseDblClick = true;
    FMouseTriClick = false;
  } else {
    FMouseDblClick = false;
    FMouseTriClick = true;
  }
  FMouseDown = true;
  FMouseDownTime = now;
  FMouseStart = FMouseStartShift = p;
  // The scans start one character before the hit position, so this has to be set before the two
  // calls below.
  FMouseStartDbl = p - CharacterSize();
  if (FMouseDblClick) SelectAround(kSepWords, FMouseStartDbl);
  if (FMouseTriClick) SelectAround(kSepLines, FMouseStartDbl);
}

// Inside the viewport a drag extends the selection directly. At an edge it starts the timer and
// leaves scrolling and extending to OnAutoScrollTick, so both go on while the mouse rests.
void TATBinHex::SurfaceMouseMove(QMouseEvent* e) {
  if (!FMouseDown) {
    FTimerAutoScroll->stop();
    return;
  }
  const QPointF pt = e->position();
  const qreal cw = FContent->width(), ch = FContent->height();
  // The vertical edges are tested first, so a pointer beyond a corner scrolls up or down.
  if (pt.y() <= 0) FMouseRelativePos = vmPosUpper;
  else if (pt.y() >= ch - 1) FMouseRelativePos = vmPosLower;
  else if (pt.x() <= 2 + FHViewPos) FMouseRelativePos = vmPosLefter;
  else if (pt.x() >= cw + FHViewPos - 1) FMouseRelativePos = vmPosRighter;
  else FMouseRelativePos = vmPosInner;
  if (FMouseRelativePos != vmPosInner) {
    // Starting a running timer would restart its interval, and steady mouse movement could then
    // hold back every tick.
    if (!FTimerAutoScroll->isActive()) FTimerAutoScroll->start();
  } else {
    FTimerAutoScroll->stop();
    ExtendSelectionTo(pt.x(), pt.y());
  }
}

void TATBinHex::SurfaceMouseUp(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  FMouseDown = false;
  FMouseStart = -1;
  const QPointF pt = e->position();
  // Where the drag ended decides which end later Shift+arrow keys move.
  FCursorAtSelStart = PosFromPoint(pt.x(), pt.y(), false) == FSelStart;
  // A click without a drag leaves an empty range, which becomes no selection.
  if (FSelLength == 0) FSelStart = -1;
  FTimerAutoScroll->stop();
  if (OnSelectionChange) OnSelectionChange();
}

void TATBinHex::SurfaceWheel(QWheelEvent* e) {
  const QPoint delta = e->angleDelta();
  // A device or platform may report sideways scrolling on the x axis alone, so a zero y means
  // horizontal, as does Shift.
  const bool horizontal = (e->modifiers() & Qt::ShiftModifier) || delta.y() == 0;
  QScrollBar* bar = horizontal ? FHScrollBar : FVScrollBar;
  const int d = horizontal ? (delta.y() != 0 ? delta.y() : delta.x()) : delta.y();
  // An angle delta of 120 is one notch and moves one single step. Turning the wheel away gives a
  // positive delta and lowers the value.
  bar->setValue(bar->value() - static_cast<int>(std::lround(bar->singleStep() * (d / 120.0))));
  e->accept();
}

// Scrolls first and extends afterwards, so that the end of the selection is looked up on the page
// now shown. Events are not processed during the scroll, which keeps a tick from running inside
// another.
void TATBinHex::OnAutoScrollTick() {
  const QPointF pt = FImageContent->mapFromGlobal(QCursor::pos());
  const qreal cw = FContent->width(), ch = FContent->height();
  switch (FMouseRelativePos) {
    case vmPosUpper:
      ScrollToLine(TopLineOfMode() - 5, false);
      ExtendSelectionTo(0, -1);
      break;
    case vmPosLower:
      ScrollToLine(TopLineOfMode() + 5, false);
      ExtendSelectionTo(0, ch + 1);
      break;
    case vmPosLefter:
      FHScrollBar->setValue(FHScrollBar->value() - 20);
      ExtendSelectionTo(-1, pt.y());
      break;
    case vmPosRighter:
      FHScrollBar->setValue(FHScrollBar->value() + 20);
      ExtendSelectionTo(cw + 1, pt.y());
      break;
    default:
      break;
  }
}

// ---- Popup menu and encodings ------------------------------------------------------

QAction* TATBinHex::MenuAction(TATPopupCommand command) const {
  // The range check comes before the command is used as an array index; a command outside it gives
  // null.
  if (command < vpCmdSelectLine || command > vpCmdEncoding) return nullptr;
  return FMenuItems[static_cast<size_t>(command)];
}

// Fills FMenuItems, which PreparePopup uses without null checks, so the menu must be built before
// it can be opened.
void TATBinHex::BuildMenu() {
  FMenu = new QMenu(this);
  FMenu->setSeparatorsCollapsible(true);
  auto add = [&](TATPopupCommand cmd, TATText text, const char* shortcut) {
    QAction* a = FMenu->addAction(ATText(text));
    if (shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
    FMenuItems[static_cast<size_t>(cmd)] = a;
    return a;
  };
  connect(add(vpCmdCopyText, TATText::CopyText, "Ctrl+C"), &QAction::triggered, this,
          [this] { CopyToClipboard(false); });
  connect(add(vpCmdCopyHex, TATText::CopyHex, "Ctrl+Shift+C"), &QAction::triggered, this,
          [this] { CopyToClipboard(true); });
  FMenu->addSeparator();
  connect(add(vpCmdSelectLine, TATText::SelectLine, nullptr), &QAction::triggered, this, [this] {
    // Uses the point where the menu was opened. By now the pointer is over the menu entry.
    const int64_t p = PosFromPoint(FMousePopupPos.x(), FMousePopupPos.y(), false);
    if (p >= 0) SelectAround(kSepLines, p);
  });
  connect(add(vpCmdSelectAll, TATText::SelectAll, "Ctrl+A"), &QAction::triggered, this, [this] { SelectAll(); });
  connect(add(vpCmdClearSelection, TATText::ClearSelection, "Ctrl+D"), &QAction::triggered, this,
          [this] { SelectNone(); });
  FMenu->addSeparator();
  FMenuEncoding = FMenu->addMenu(ATText(TATText::Encoding));
  // A submenu is represented by its own action, which lets PreparePopup enable and hide it like
  // the other entries.
  FMenuItems[vpCmdEncoding] = FMenuEncoding->menuAction();

  // The encoding submenu: ungrouped rows first, then one submenu per group.
  int curGroup = -1;
  bool prevUngrouped = false;
  QMenu* target = FMenuEncoding;
  for (int r = 0; r < ATEncodingCount; ++r) {
    // UTF-16 rows stay in the list even when IsEncodingSupported rejects them.
    if (!IsEncodingSupported(r) && !IsUnicode16Encoding(r)) continue;
    const int g = EncodingGroupOf(r);
    if (g == 0) {
      target = FMenuEncoding;
    } else if (g != curGroup) {
      // Rows of one group must be adjacent, since a submenu is opened at each change of group. A
      // separator divides it from ungrouped rows before it, and group 14 goes straight into the
      // parent when it follows such a row.
      if (prevUngrouped) FMenuEncoding->addSeparator();
      if (g == 14 && prevUngrouped)
        target = FMenuEncoding;
      else
        target = FMenuEncoding->addMenu(EncodingGroupName(g));
    }
    curGroup = g;
    prevUngrouped = g == 0;
    QAction* leaf = target->addAction(EncodingName(r));
    leaf->setCheckable(true);
    leaf->setProperty(kEncodingRowProperty, r);
    leaf->setProperty(kBigEndianProperty, r == vEncUnicodeBE);
    connect(leaf, &QAction::triggered, this, [this, leaf] { EncodingMenuClick(leaf); });
  }
  RefreshEncodingMarks();
}

// Walks the encoding menu, ticks the current encoding and shows every submenu on the way to it in
// bold, so it can be found from the top level.
void TATBinHex::RefreshEncodingMarks() {
  std::function<bool(QMenu*)> walk = [&](QMenu* menu) {
    bool contains = false;
    for (QAction* a : menu->actions()) {
      if (QMenu* sub = a->menu()) {
        // Evaluated apart from the line that combines it, so that a match found earlier does not
        // cut short the walk and leave old marks in later submenus.
        const bool has = walk(sub);
        QFont f = a->font();
        f.setBold(has);
        a->setFont(f);
        contains = contains || has;
      } else if (a->property(kEncodingRowProperty).isValid()) {
        const bool on = a->property(kEncodingRowProperty).toInt() == FEncoding;
        a->setChecked(on);
        contains = contains || on;
      }
    }
    return contains;
  };
  walk(FMenuEncoding);
}

void TATBinHex::EncodingMenuClick(QAction* action) {
  const int row = action->property(kEncodingRowProperty).toInt();
  if (row == FEncoding) {
    // Clicking a checkable entry toggles it, so choosing the current encoding again would lose its
    // tick without this.
    RefreshEncodingMarks();
    return;
  }
  // The byte order is stored first, so that the new encoding does not take effect with the old
  // order.
  if (IsUnicode16Encoding(row))
    FFileUnicodeFmt = action->property(kBigEndianProperty).toBool() ? vbUnicodeFmtBE : vbUnicodeFmtLE;
  SetTextEncoding(static_cast<TATEncoding>(row));
  if (OnOptionsChange) OnOptionsChange();
}

void TATBinHex::PreparePopup(QPointF surfacePoint) {
  FMousePopupPos = surfacePoint;
  const bool empty = IsEmptyData();
  const bool sel = FSelLength > 0;
  // FPopupCommands holds one bit for each command, at the position of its number.
  auto cmdOn = [&](TATPopupCommand c) { return (FPopupCommands & (1u << c)) != 0; };
  FMenuItems[vpCmdCopyText]->setEnabled(!empty && sel);
  FMenuItems[vpCmdCopyHex]->setEnabled(!empty && sel);
  FMenuItems[vpCmdClearSelection]->setEnabled(!empty && sel);
  FMenuItems[vpCmdSelectLine]->setEnabled(!empty);
  FMenuItems[vpCmdEncoding]->setEnabled(!empty);
  FMenuItems[vpCmdSelectAll]->setEnabled(!empty && FSelLength < FFileSize);
  const bool hex = FMode == vbmodeHex;
  // These five entries are shown in hex mode alone; the encoding entry depends just on its own
  // bit.
  for (TATPopupCommand c : {vpCmdCopyText, vpCmdCopyHex, vpCmdSelectLine, vpCmdSelectAll, vpCmdClearSelection})
    FMenuItems[c]->setVisible(hex && cmdOn(c));
  FMenuItems[vpCmdEncoding]->setVisible(cmdOn(vpCmdEncoding));
}

void TATBinHex::SurfaceContextMenu(QContextMenuEvent* e) {
  if (!FShowPopup) return;
  PreparePopup(e->pos());
  FMenu->exec(e->globalPos());
}

void TATBinHex::SetLanguagePopup(TATPopupCommand command, const QString& value) {
  if (command == vpCmdEncoding) {
    // The encoding entry is a submenu, so its caption is set through the menu title.
    FMenuEncoding->setTitle(value);
    return;
  }
  if (QAction* a = MenuAction(command)) a->setText(value);
}

void TATBinHex::FillEncodingsList(QComboBox* box) {
  if (!box) return;
  // Drops the earlier connection, so filling the same box again does not make one choice arrive
  // twice.
  if (FEncodingComboBox) disconnect(FEncodingComboBox, nullptr, this, nullptr);
  FEncodingComboBox = box;
  // Redraw hides the surface when there is no data, and the list is then disabled too.
  box->setEnabled(!FImageContent->isHidden());
  // Clearing and filling change the current index, which must not look like a choice to listeners
  // of the box.
  const bool was = box->blockSignals(true);
  box->clear();
  auto* model = qobject_cast<QStandardItemModel*>(box->model());
  for (int r = 0; r < ATEncodingCount; ++r) {
    if (!IsEncodingSupported(r) && !IsUnicode16Encoding(r)) continue;
    if (r > 0 && EncodingGroupOf(r - 1) != EncodingGroupOf(r)) {
      box->addItem(QString(20, QLatin1Char('-')), -1);
      // The separator cannot be chosen.
      if (model) {
        if (QStandardItem* item = model->item(box->count() - 1)) item->setFlags(Qt::NoItemFlags);
      }
    }
    box->addItem(EncodingName(r), r);
  }
  // An encoding that is not in the list gives index -1, which leaves the box without a current
  // entry.
  box->setCurrentIndex(box->findData(static_cast<int>(FEncoding)));
  box->blockSignals(was);
  connect(box, &QComboBox::currentIndexChanged, this, [this, box] { EncodingListChange(box); });
}

void TATBinHex::EncodingListChange(QObject* sender) {
  auto* box = qobject_cast<QComboBox*>(sender);
  if (!box) return;
  bool ok = false;
  const int v = box->currentData().toInt(&ok);
  // With no current entry the data is not a number and ok is false. A repeated choice of the same
  // encoding is dropped as well.
  if (!ok || !IsValidEncoding(v) || v == FEncoding) return;
  // The byte order goes by position: the last entry of the box means big-endian and other UTF-16
  // entries little-endian, so the order of the rows matters here.
  if (IsUnicode16Encoding(v))
    FFileUnicodeFmt = box->currentIndex() == box->count() - 1 ? vbUnicodeFmtBE : vbUnicodeFmtLE;
  SetTextEncoding(static_cast<TATEncoding>(v));
  if (OnOptionsChange) OnOptionsChange();
}

// ---- Hover hints ---------------------------------------------------------------

void TATBinHex::SetHintType(TATHintType v) { FHintType = v; }

int64_t TATBinHex::HintPosAt(QPointF pt) const {
  if (FHintType == htNone || FMode != vbmodeHex || IsEmptyData() || FFontHeight <= 0) return -1;
  const int64_t bpl = BytesPerLine();
  const qreal D = FFontWidthDigits;
  const int64_t h = FTextWidthHex / 2;
  // Allows one partly visible row below the page and stops at the end of the data.
  const int64_t count = std::min(bpl * (PageLines() + 1), FFileSize - FViewPos);
  if (count <= 0 || pt.y() < 0) return -1;
  const int64_t row = static_cast<int64_t>(std::floor(pt.y() / FFontHeight));
  qreal x = 2 + (FHexOffsetLen + 1) * D;
  for (int64_t col = 0; col < bpl; ++col) {
    // Follows the layout of DrawHexRows, where columns are 3 * D apart with one extra digit
    // between the halves. The two columns beside that gap take half of it each, so no point
    // between them misses. At 16 columns these are 7 and 8.
    const qreal w = (col == h - 1 || col == h) ? 3.5 * D : 3 * D;
    if (pt.x() >= x && pt.x() < x + w) {
      const int64_t i = row * bpl + col;
      return i < count ? FViewPos + i : -1;
    }
    x += w;
  }
  return -1;
}

QString TATBinHex::HintTextAt(int64_t pos) const {
  // For 255 the forms are 255, 0xFF and 255 (0xFF), with the decimal number grouped as the locale
  // asks.
  auto number = [&](int64_t v) {
    const QString hex = QStringLiteral("0x") + QString::number(static_cast<qulonglong>(v), 16).toUpper();
    switch (FHintType) {
      case htDecimal: return QLocale().toString(static_cast<qlonglong>(v));
      case htHex: return hex;
      case htDecimalHex: return QLocale().toString(static_cast<qlonglong>(v)) + QStringLiteral(" (") + hex + ')';
      default: return QString::number(v);
    }
  };
  // Replaces the first %s alone and returns a text without one unchanged, so a translated string
  // is not used as a real format.
  auto fill = [](QString fmt, const QString& value) {
    const qsizetype at = fmt.indexOf(QStringLiteral("%s"));
    return at < 0 ? fmt : fmt.replace(at, 2, value);
  };
  if (FBytesPerSector < 1) return fill(LanguageByte, number(pos));
  // Position 1000 with 512-byte sectors reads as sector 1, byte 488 and 1000 from the start.
  return fill(LanguageSector, number(pos / FBytesPerSector)) + '\n' +
         fill(LanguageByte, number(pos % FBytesPerSector)) + '\n' + fill(LanguageFromStart, number(pos));
}

// Returning false tells the surface's event handler to hide any hint still shown.
bool TATBinHex::SurfaceToolTip(QHelpEvent* e) {
  const int64_t p = HintPosAt(e->pos());
  if (p < 0) return false;
  QToolTip::showText(e->globalPos(), HintTextAt(p), FImageContent);
  return true;
}
