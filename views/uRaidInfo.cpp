/*
 * Runs a modal dialog that edits the offset and size of one RAID disk, each as a number with a
 * unit. FOffset and FSize hold the numbers in the unit shown; Offset and Size multiply them by the
 * unit's factor to give bytes. Typing, arrow keys, unit changes and Reset all end in UpdateState,
 * which refreshes the Reset button and the warning. ShowRaidDiskOptions is the entry point: it
 * fills a new dialog in bytes, runs it and hands bytes back only after OK.
 */
#include "views/uRaidInfo.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

#include "engine/e_uDrives.h"
#include "kit/uLanguage.h"

namespace {

// The dialog now running, or null. ShowRaidDiskOptions sets and clears it and uses it to refuse a
// second dialog.
QPointer<TfRaidInfo> OpenDialog;

const QColor kRed = QColor::fromRgba(0xFFFF0000);

}  // namespace

// The item numbers follow the order of the unit list in FormCreate, so the two must change
// together. Item 0 and an empty selection (-1) both mean bytes.
int64_t RaidInfoUnitFactor(int AItem, int32_t ABytesPerSector) {
  switch (AItem) {
    case 1: return int64_t{1} << 10;
    case 2: return int64_t{1} << 20;
    case 3: return int64_t{1} << 30;
    case 4: return int64_t{1} << 40;
    case 5: return ABytesPerSector > 0 ? ABytesPerSector : 512;
    default: return 1;
  }
}

// Stops at the ends of 64 bits instead of wrapping: 8388608 Tb is 2^63 bytes, one too many, and
// becomes the largest int64_t. Differing signs mean the true product is negative, so the smallest
// is returned.
int64_t RaidInfoToBytes(int64_t AValue, int64_t AFactor) {
  int64_t out = 0;
  if (__builtin_mul_overflow(AValue, AFactor, &out))
    return (AValue < 0) != (AFactor < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return out;
}

// Blank text reads as 0. A sign is accepted, while letters or a number beyond 64 bits fail and
// leave AValue as it was.
bool RaidInfoParse(const QString& AText, int64_t& AValue) {
  const QString t = AText.trimmed();
  if (t.isEmpty()) {
    AValue = 0;
    return true;
  }
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok, 10);
  if (!ok) return false;
  AValue = v;
  return true;
}

bool RaidInfoAcceptsChar(QChar AChar) { return AChar >= QLatin1Char('0') && AChar <= QLatin1Char('9'); }

// Reset has nothing to do when the disk is already used from its start to its full size.
bool RaidInfoResetEnabled(int64_t AOffsetBytes, int64_t ASizeBytes, int64_t ADriveSize) {
  return !(AOffsetBytes == 0 && ASizeBytes == ADriveSize);
}

// Ending exactly at the drive's end is fine: on a drive of 1000 bytes, offset 200 with size 800
// raises no warning, size 801 does. The result only shows a label; it does not hold back OK.
bool RaidInfoAttention(bool ADriveValid, int64_t AOffsetBytes, int64_t ASizeBytes, int64_t ADriveSize) {
  if (!ADriveValid) return false;
  int64_t end = 0;
  // A sum past 64 bits reaches past any drive.
  if (__builtin_add_overflow(AOffsetBytes, ASizeBytes, &end)) return true;
  return end > ADriveSize;
}

TfRaidInfo::TfRaidInfo(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(400, 220);
  auto* outer = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  lblOffset = new QLabel(this);
  edOffset = new QLineEdit(this);
  cmbOffsetType = new QComboBox(this);
  lblSize = new QLabel(this);
  edSize = new QLineEdit(this);
  cmbSizeType = new QComboBox(this);
  grid->addWidget(lblOffset, 0, 0);
  grid->addWidget(edOffset, 0, 1);
  grid->addWidget(cmbOffsetType, 0, 2);
  grid->addWidget(lblSize, 1, 0);
  grid->addWidget(edSize, 1, 1);
  grid->addWidget(cmbSizeType, 1, 2);
  grid->setColumnStretch(1, 1);
  outer->addLayout(grid);
  lblAttention = new QLabel(this);
  lblAttention->setWordWrap(true);
  lblAttention->hide();
  outer->addWidget(lblAttention);
  outer->addStretch(1);
  lnButtons = new QFrame(this);
  lnButtons->setFrameShape(QFrame::HLine);
  lnButtons->setFrameShadow(QFrame::Sunken);
  outer->addWidget(lnButtons);
  auto* laButtons = new QHBoxLayout;
  btnReset = new QPushButton(QStringLiteral("Reset"), this);
  btnOk = new QPushButton(this);
  btnCancel = new QPushButton(this);
  btnOk->setDefault(true);
  laButtons->addWidget(btnReset);
  laButtons->addStretch(1);
  laButtons->addWidget(btnOk);
  laButtons->addWidget(btnCancel);
  outer->addLayout(laButtons);

  // Sends the key presses of both boxes through eventFilter, which handles the arrows and drops
  // characters that are not digits.
  edOffset->installEventFilter(this);
  edSize->installEventFilter(this);
  // textChanged also fires when the program sets the text, which is why the handlers test
  // FShowing.
  connect(edOffset, &QLineEdit::textChanged, this, [this] { edOffsetChangeTracking(); });
  connect(edSize, &QLineEdit::textChanged, this, [this] { edSizeChangeTracking(); });
  // A unit keeps the shown numbers: the bytes they stand for change.
  connect(cmbOffsetType, &QComboBox::currentIndexChanged, this, [this](int) { UpdateState(); });
  connect(cmbSizeType, &QComboBox::currentIndexChanged, this, [this](int) { UpdateState(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  // Comes last because it fills widgets that must already exist.
  FormCreate();
}

void TfRaidInfo::FormCreate() {
  setWindowTitle(TextOr("e_Raid", 34, "RAID disk options"));
  lblOffset->setText(TextOr("e_Raid", 35, "Offset:"));
  lblSize->setText(TextOr("e_Raid", 36, "Size:"));
  lblAttention->setText(
      TextOr("e_Raid", 37, "Attention! The disk offset and the size is larger then the real disk size!"));
  btnOk->setText(TextOr("e_Controls", 0, "Ok"));
  btnCancel->setText(TextOr("e_Controls", 1, "Cancel"));
  // The position in this list is what RaidInfoUnitFactor receives, so the order is part of the
  // calculation.
  const QStringList units = {TextOr("s_DiskSize", 5, "Byte"), TextOr("s_DiskSize", 6, "Kb"),
                             TextOr("s_DiskSize", 7, "Mb"),   TextOr("s_DiskSize", 8, "Gb"),
                             TextOr("s_DiskSize", 9, "Tb"),   TextOr("s_DiskSize", 4, "Sector")};
  for (QComboBox* c : {cmbOffsetType, cmbSizeType}) {
    // Filling a box changes its current index, which would run UpdateState in the middle of the
    // setup.
    const QSignalBlocker block(c);
    c->clear();
    c->addItems(units);
    c->setCurrentIndex(0);
  }
  QPalette pal = lblAttention->palette();
  pal.setColor(QPalette::WindowText, kRed);
  lblAttention->setPalette(pal);
}

// Tests the engine pointer first, so the size and sector getters below can call Drives once this
// is true.
bool TfRaidInfo::DriveValid() const { return Drives && !Drives->IsWrongNumber(FDriveNumber); }

int64_t TfRaidInfo::DriveSize() const { return DriveValid() ? Drives->GetSize(FDriveNumber) : 0; }

// Falls back to 512 for an invalid drive or one reporting no sector size, which keeps the Sector
// unit from multiplying by 0.
int32_t TfRaidInfo::DriveBytesPerSector() const {
  const int32_t b = DriveValid() ? Drives->GetBytesPerSector(FDriveNumber) : 0;
  return b > 0 ? b : 512;
}

// The drive's size decides the warning and its sector size the Sector unit, so the state is worked
// out again.
void TfRaidInfo::SetDriveNumber(int32_t AValue) {
  FDriveNumber = AValue;
  UpdateState();
}

// With 2 in the box and Kb chosen this gives 2048; changing the unit to Mb gives 2097152 without
// touching FOffset.
int64_t TfRaidInfo::Offset() const {
  return RaidInfoToBytes(FOffset, RaidInfoUnitFactor(cmbOffsetType->currentIndex(), DriveBytesPerSector()));
}

int64_t TfRaidInfo::Size() const {
  return RaidInfoToBytes(FSize, RaidInfoUnitFactor(cmbSizeType->currentIndex(), DriveBytesPerSector()));
}

// setText calls the change handler before it returns, so the flag must be up around it; otherwise
// the shown number would be parsed as if typed.
void TfRaidInfo::ShowNumber(QLineEdit* ABox, int64_t AValue) {
  FShowing = true;
  ABox->setText(QString::number(AValue));
  FShowing = false;
  SetBoxColour(ABox, false);
}

// Takes a number in the unit now chosen, not bytes. It also clears an earlier typing error,
// because the box now holds a readable number.
void TfRaidInfo::SetOffset(int64_t AValue) {
  FOffset = AValue;
  FError = false;
  ShowNumber(edOffset, AValue);
  UpdateState();
}

void TfRaidInfo::SetSize(int64_t AValue) {
  FSize = AValue < 0 ? 0 : AValue;
  ShowNumber(edSize, AValue);
  UpdateState();
}

void TfRaidInfo::SetBoxColour(QLineEdit* ABox, bool ARed) {
  QPalette pal = ABox->palette();
  // The normal colour comes from the dialog's palette, since the box's own may still be red from
  // the last bad text.
  pal.setColor(QPalette::Text, ARed ? kRed : palette().color(QPalette::Text));
  ABox->setPalette(pal);
}

void TfRaidInfo::edOffsetChangeTracking() {
  if (FShowing) return;
  int64_t v = 0;
  if (RaidInfoParse(edOffset->text(), v)) {
    FOffset = v;
    FError = false;
    SetBoxColour(edOffset, false);
  } else {
    // FOffset keeps the last number that could be read, and the flag blocks OK until the text is
    // readable again.
    FError = true;
    SetBoxColour(edOffset, true);
  }
  UpdateState();
}

void TfRaidInfo::edSizeChangeTracking() {
  if (FShowing) return;
  int64_t v = 0;
  // A size that does not read keeps the last one that did.
  if (RaidInfoParse(edSize->text(), v)) {
    FSize = v < 0 ? 0 : v;
    SetBoxColour(edSize, false);
  } else {
    SetBoxColour(edSize, true);
  }
  UpdateState();
}

// For an invalid drive the size is 0 and the warning stays hidden.
void TfRaidInfo::UpdateState() {
  const int64_t size = DriveSize();
  btnReset->setEnabled(RaidInfoResetEnabled(Offset(), Size(), size));
  lblAttention->setVisible(RaidInfoAttention(DriveValid(), Offset(), Size(), size));
}

void TfRaidInfo::btnResetClick() {
  {
    // The units go back to bytes before the numbers are set, because DriveSize is in bytes; with
    // Mb still chosen it would count a million times over. The blockers hold back UpdateState
    // until the numbers are in place.
    const QSignalBlocker a(cmbOffsetType), b(cmbSizeType);
    cmbOffsetType->setCurrentIndex(0);
    cmbSizeType->setCurrentIndex(0);
  }
  SetOffset(0);
  SetSize(DriveSize());
}

void TfRaidInfo::btnOkClick() {
  if (!FError) accept();
}

void TfRaidInfo::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  const bool valid = DriveValid();
  // Without a valid drive only the offset row is disabled; the size can still be edited.
  for (QWidget* w : std::initializer_list<QWidget*>{lblOffset, edOffset, cmbOffsetType}) w->setEnabled(valid);
  UpdateState();
  edOffset->setFocus();
  edOffset->selectAll();
}

// Returning true consumes the key, so the box does not see it.
bool TfRaidInfo::eventFilter(QObject* o, QEvent* e) {
  if ((o != edOffset && o != edSize) || e->type() != QEvent::KeyPress) return QDialog::eventFilter(o, e);
  auto* k = static_cast<QKeyEvent*>(e);
  const bool offset = o == edOffset;
  // The arrows step by one in the chosen unit, so Up turns 5 Mb into 6 Mb. They start from the
  // last number read, and the setter then rewrites the box, replacing any unreadable text.
  if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
    const int64_t v = offset ? FOffset : FSize;
    const int64_t step = k->key() == Qt::Key_Up ? 1 : -1;
    // The ends of 64 bits stay where they are rather than wrap.
    if ((step > 0 && v == std::numeric_limits<int64_t>::max()) ||
        (step < 0 && v == std::numeric_limits<int64_t>::min()))
      return true;
    if (offset) SetOffset(v + step);
    else SetSize(v + step);
    return true;
  }
  const QString text = k->text();
  // Keys without printable text, such as Backspace, and Ctrl shortcuts go through. Pasted text
  // therefore skips the digit test and is judged by RaidInfoParse.
  if (!text.isEmpty() && text.at(0).isPrint() && !(k->modifiers() & Qt::ControlModifier)) {
    for (QChar c : text)
      if (!RaidInfoAcceptsChar(c)) return true;  // swallowed
  }
  return QDialog::eventFilter(o, e);
}

TfRaidInfo* RaidInfoDialog() { return OpenDialog.data(); }

// Both numbers are bytes going in and coming out, and change only when the dialog is accepted.
bool ShowRaidDiskOptions(int32_t ADriveNumber, int64_t& AOffset, int64_t& ASize) {
  // exec runs its own event loop, so this can be called again while a dialog is open; the second
  // call returns false, just like Cancel.
  if (OpenDialog) return false;
  TfRaidInfo dlg(QApplication::activeWindow());
  OpenDialog = &dlg;
  // A new dialog starts with both units on bytes, so the values passed in can be shown
  // unconverted.
  dlg.SetDriveNumber(ADriveNumber);
  dlg.SetOffset(AOffset);
  dlg.SetSize(ASize);
  const int result = dlg.exec();
  OpenDialog = nullptr;
  if (result != QDialog::Accepted) return false;
  AOffset = dlg.Offset();
  ASize = dlg.Size();
  return true;
}
