/*
 * Asks for a position in a modal dialog and moves the hex viewer to it, as a byte, sector or line,
 * absolute or relative. ShowGoToDialog fills the dialog from the remembered values, runs it, and
 * stores and returns the choice only when it is accepted; GoToApply carries such a choice to the
 * viewer. Inside the dialog FPosition holds the last readable value: typed text reaches it through
 * a short timer, while the arrow keys and the hex box write the text anew from it. Code that needs
 * the current value first runs an update that is still pending.
 */
#include "preview/uGoTo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

#include "engine/uFunctions.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "views/hexviewer/ATBinHex.h"

namespace {

struct TGoToMemory {
  bool HexMode = false;
  int64_t Position = 0;
  TGotoType GotoType = gtByte;
  TGotoOffsetType OffsetType = gotAbsolute;
};
// Outlives the dialog, so the next one opens with the last accepted choice; cancelling leaves it
// as it was.
TGoToMemory Memory;
// Set only while the dialog runs. A QPointer also clears itself if the dialog is destroyed early,
// for instance by an exception.
QPointer<TfGoTo> OpenDialog;

QChar ThousandsSeparator() {
  const QString s = QLocale().groupSeparator();
  return s.isEmpty() ? QChar(',') : s.at(0);
}

}  // namespace

// For example, 255 gives "255" or "FF", and -1 in hex gives sixteen Fs.
QString GoToPositionText(int64_t APosition, bool AHexMode) {
  if (!AHexMode) return QString::number(APosition);
  // A negative position reads as its two's complement, as the engine's hex
  // reader would give it back.
  return QString::number(static_cast<quint64>(APosition), 16).toUpper();
}

// Separators and spaces are dropped wherever they stand, so "1,000" reads as 1000 where the
// separator is a comma. Empty text counts as 0, not as an error. On failure APosition is left
// untouched.
bool GoToParsePosition(const QString& AText, bool AHexMode, int64_t& APosition) {
  QString t;
  const QChar sep = ThousandsSeparator();
  for (QChar c : AText)
    if (c != sep && !c.isSpace()) t += c;
  if (t.isEmpty()) {
    APosition = 0;
    return true;
  }
  if (AHexMode) {
    // The engine's reader keeps only the last 16 digits of a longer number;
    // a position that does not fit is refused instead of wrapping.
    QString digits = t.toUpper();
    // The prefix is removed only for the digit count; the reader below still gets the whole text.
    // Sixteen hex digits fill 64 bits.
    if (digits.startsWith(QLatin1String("0X"))) digits.remove(0, 2);
    if (digits.size() > 16) return false;
    int64_t v = 0;
    if (!HexToInt64(t.toStdString(), v)) return false;
    APosition = v;
    return true;
  }
  bool ok = false;
  // Also fails on a number beyond 64 bits and on a misplaced minus, such as "5-3".
  const qlonglong v = t.toLongLong(&ok, 10);
  if (!ok) return false;
  APosition = v;
  return true;
}

// Judges one character without its place in the text, so a minus passes anywhere and
// GoToParsePosition decides later.
bool GoToAcceptsChar(QChar AChar, bool AHexMode) {
  const char16_t c = AChar.unicode();
  if (c == u'-' || (c >= u'0' && c <= u'9')) return true;
  // The separator is compared by its low byte only.
  if ((c & 0xFF) == (ThousandsSeparator().unicode() & 0xFF)) return true;
  return AHexMode && ((c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'));
}

// With Ctrl the step is one unit of the second digit: 1F goes to 2F in hex, 15 to 25 in decimal.
int64_t GoToStep(bool ACtrl, bool AHexMode) { return ACtrl ? (AHexMode ? 16 : 10) : 1; }

void GoToApply(TATBinHex* AViewer, int64_t APosition, TGotoType AGotoType, TGotoOffsetType AOffsetType) {
  if (!AViewer) return;
  const bool absolute = AOffsetType == gotAbsolute;
  switch (AGotoType) {
    case gtSector: AViewer->GoToSector(APosition, absolute); break;
    case gtLine: AViewer->GoToLine(APosition, absolute); break;
    default: AViewer->GoToByte(APosition, absolute); break;
  }
}

TfGoTo::TfGoTo(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(400, 212);
  auto* outer = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  lblPosition = new QLabel(this);
  edPosition = new QLineEdit(this);
  edPosition->installEventFilter(this);
  cmbBytes = new QComboBox(this);
  row->addWidget(lblPosition);
  row->addWidget(edPosition, 1);
  row->addWidget(cmbBytes);
  outer->addLayout(row);
  cbHex = new QCheckBox(this);
  outer->addWidget(cbHex);
  // The language's words for the command, not the joined design name.
  auto* group = new QGroupBox(TextOr("s_Goto", 0, "Go to"), this);
  auto* gl = new QVBoxLayout(group);
  rbAbsolute = new QRadioButton(group);
  rbRelative = new QRadioButton(group);
  rbAbsolute->setChecked(true);
  gl->addWidget(rbAbsolute);
  gl->addWidget(rbRelative);
  outer->addWidget(group);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnGo = new QPushButton(this);
  btnGo->setDefault(true);
  btnCancel = new QPushButton(this);
  buttons->addWidget(btnGo);
  buttons->addWidget(btnCancel);
  outer->addLayout(buttons);

  tmrUpdatePosition = new QTimer(this);
  tmrUpdatePosition->setSingleShot(true);
  // The short delay lets the edit finish before it is parsed, and a further edit restarts the
  // timer, so quick changes are parsed once.
  tmrUpdatePosition->setInterval(1);
  connect(tmrUpdatePosition, &QTimer::timeout, this, [this] { UpdatePosition(); });
  // textEdited comes only from the user's edits, not from setText, so the text written by
  // SetPosition does not start the timer.
  connect(edPosition, &QLineEdit::textEdited, this, [this] { tmrUpdatePosition->start(); });
  // Shows the same position in the other base, 255 as FF. Text that could not be read is replaced
  // by the last position that could.
  connect(cbHex, &QCheckBox::toggled, this, [this] { SetPosition(FPosition); });
  connect(btnGo, &QPushButton::clicked, this, [this] { GoClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  SetPosition(0);
  setWindowTitle(TextOr("s_Goto", 0, "Go to"));
  btnGo->setText(TextOr("s_Goto", 1, "Go"));
  btnCancel->setText(TextOr("e_Controls", 1, "Cancel"));
  lblPosition->setText(TextOr("s_Goto", 2, "Position:"));
  // The order is fixed by GotoType, which reads index 1 as sector and 2 as line.
  cmbBytes->addItems({TextOr("s_Goto", 3, "Byte"), TextOr("s_Goto", 4, "Sector"), TextOr("s_Goto", 5, "Line")});
  cmbBytes->setCurrentIndex(0);
  cbHex->setText(TextOr("s_Goto", 6, "Hex mode"));
  rbAbsolute->setText(TextOr("s_Goto", 7, "Absolute offset"));
  rbRelative->setText(TextOr("s_Goto", 8, "Relative offset"));
}

bool TfGoTo::HexMode() const { return cbHex->isChecked(); }
void TfGoTo::SetHexMode(bool AValue) { cbHex->setChecked(AValue); }

TGotoType TfGoTo::GotoType() const {
  switch (cmbBytes->currentIndex()) {
    case 1: return gtSector;
    case 2: return gtLine;
    default: return gtByte;
  }
}
// The cast needs the enum values to follow the order of the list: byte, sector, line.
void TfGoTo::SetGotoType(TGotoType AValue) { cmbBytes->setCurrentIndex(static_cast<int>(AValue)); }

TGotoOffsetType TfGoTo::OffsetType() const { return rbRelative->isChecked() ? gotRelative : gotAbsolute; }
void TfGoTo::SetOffsetType(TGotoOffsetType AValue) {
  (AValue == gotRelative ? rbRelative : rbAbsolute)->setChecked(true);
}

void TfGoTo::SetPosition(int64_t AValue) {
  FPosition = AValue;
  const int caret = edPosition->cursorPosition();
  FRendering = true;
  edPosition->setText(GoToPositionText(AValue, HexMode()));
  // setText moves the caret to the end, so it is put back, cut to the new length: stepping from
  // 100 down to 99 with the caret at 3 leaves it at 2.
  edPosition->setCursorPosition(std::min<int>(caret, edPosition->text().size()));
  FRendering = false;
  SetError(false);
}

void TfGoTo::SetError(bool AValue) {
  FPositionError = AValue;
  QPalette pal = edPosition->palette();
  // The normal colour is taken from the label, because the field's own palette may still hold the
  // error red.
  pal.setColor(QPalette::Text, AValue ? QColor::fromRgba(0xFFFF0000) : lblPosition->palette().color(QPalette::WindowText));
  edPosition->setPalette(pal);
}

// Stopping the timer first avoids a second parse when this is called directly. When the text does
// not read, FPosition keeps its earlier value and the arrow keys step from there.
void TfGoTo::UpdatePosition() {
  tmrUpdatePosition->stop();
  int64_t v = 0;
  if (GoToParsePosition(edPosition->text(), HexMode(), v)) {
    // The typed text stays as typed (separators included) while it reads.
    FPosition = v;
    SetError(false);
  } else {
    SetError(true);
  }
}

void TfGoTo::GoClick() {
  // Go may be pressed before the timer fires; without this the old position would be accepted. In
  // the error state the dialog simply stays open.
  if (tmrUpdatePosition->isActive()) UpdatePosition();
  if (!FPositionError) accept();
}

void TfGoTo::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  edPosition->setFocus();
  edPosition->selectAll();
}

bool TfGoTo::eventFilter(QObject* o, QEvent* e) {
  if (o != edPosition || e->type() != QEvent::KeyPress) return QDialog::eventFilter(o, e);
  auto* k = static_cast<QKeyEvent*>(e);
  const bool ctrl = k->modifiers() & Qt::ControlModifier;
  if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
    // The step has to start from the text just typed, not from the value before it.
    if (tmrUpdatePosition->isActive()) UpdatePosition();
    const int64_t step = GoToStep(ctrl, HexMode());
    // Wrapping past the ends of 64 bits would jump across the whole range.
    const int64_t v = FPosition;
    if (k->key() == Qt::Key_Up)
      SetPosition(v > std::numeric_limits<int64_t>::max() - step ? v : v + step);
    else
      SetPosition(v < std::numeric_limits<int64_t>::min() + step ? v : v - step);
    return true;
  }
  const QString text = k->text();
  // Control keys such as Backspace and shortcuts with Ctrl pass through. Pasted text is therefore
  // not filtered here and is judged when it is parsed.
  if (!text.isEmpty() && text.at(0).isPrint() && !ctrl) {
    for (QChar c : text)
      if (!GoToAcceptsChar(c, HexMode())) return true;  // swallowed
  }
  return QDialog::eventFilter(o, e);
}

TfGoTo* GoToDialog() { return OpenDialog.data(); }

void ResetGoToMemory() { Memory = TGoToMemory{}; }

// Returns false without touching the arguments when the dialog is cancelled or another one is
// already open, which can happen because exec runs an event loop of its own.
bool ShowGoToDialog(int64_t& APosition, TGotoType& AGotoType, TGotoOffsetType& AOffsetType) {
  if (OpenDialog) return false;
  TfGoTo dlg;
  OpenDialog = &dlg;
  // The hex mode is set first, so that the remembered position is written in the right base at
  // once.
  dlg.SetHexMode(Memory.HexMode);
  dlg.SetPosition(Memory.Position);
  dlg.SetGotoType(Memory.GotoType);
  dlg.SetOffsetType(Memory.OffsetType);
  const int result = dlg.exec();
  OpenDialog = nullptr;
  if (result != QDialog::Accepted) return false;
  Memory = {dlg.HexMode(), dlg.Position(), dlg.GotoType(), dlg.OffsetType()};
  APosition = Memory.Position;
  AGotoType = Memory.GotoType;
  AOffsetType = Memory.OffsetType;
  return true;
}
