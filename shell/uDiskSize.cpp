/*
 * Lets the user pick a stretch of a drive by dragging two handles or by typing a start and a size
 * in a chosen unit. The range is held as fractions of the drive, so changing the unit rewrites the
 * texts and leaves the fractions alone. Typing goes through Typed into the range and on to the
 * bar; a drag goes from the bar's event filter through BarChanged into the range and back to the
 * texts. FUpdating is up while one control rewrites the others, which keeps OnChanged for the
 * user's own changes. FirstSector and SectorsCount read the edits' texts, not the fractions, when
 * a part is chosen.
 */
#include "shell/uDiskSize.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kit/uLanguage.h"

namespace {

// Units step by 1024, not 1000, so 1 MB here is 1048576 bytes.
constexpr int64_t kKB = 1024;
constexpr int kHandleWidth = 10;
constexpr int kHandleHeight = 18;
constexpr int kLineTop = 6;
constexpr int kLineHeight = 6;
constexpr int kLabelTop = 20;
constexpr int kSizeBarHeight = 38;
const char* const kIdleColor = "#DCDCDC";
const char* const kActiveColor = "#0078D7";

// The largest whole number a double holds below 2^63: beyond it a range
// read from a text would overflow the sector arithmetic.
constexpr double kMaxBytes = 9.2e18;

void Paint(QFrame* f, const char* color) {
  f->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(QLatin1String(color)));
}

}  // namespace

// ---- the fractions ---------------------------------------------------------------

void TRangeFractions::SetFrom(double value) {
  // NaN and infinity are dropped here, because std::clamp would let a NaN through and every later
  // sum would inherit it.
  if (!std::isfinite(value) || value == From) return;
  // The old end has to be taken before From is overwritten. From 0.25 with Size 0.5 ends at 0.75:
  // a new start of 0.5 leaves Size 0.25, and a start of 0.9 lies past that end and leaves Size 0.
  const double end = From + Size;
  From = std::clamp(value, 0.0, 1.0);
  Size = std::max(0.0, end - From);
}

void TRangeFractions::SetSize(double value) {
  if (!std::isfinite(value) || value == Size) return;
  Size = std::clamp(value, 0.0, 1.0);
  // Size is settled first and the start gives way. From 0.5 with a new Size of 0.75 moves From
  // back to 0.25; a start that already leaves enough room stays put.
  From = std::min(From, 1.0 - Size);
}

// ---- the arithmetic ----------------------------------------------------------------

TSizeUnit TDiskRange::UnitOfIndex(int index) {
  // The index is cast straight to the enum, so the entries of the unit box must keep the order of
  // TSizeUnit. The -1 of an empty box falls back to sectors.
  return index >= suSectors && index <= suTB ? static_cast<TSizeUnit>(index) : suSectors;
}

int64_t TDiskRange::Multiplier(TSizeUnit unit, int32_t bytesPerSector) {
  switch (unit) {
    case suBytes: return 1;
    case suKB: return kKB;
    case suMB: return kKB * kKB;
    case suGB: return kKB * kKB * kKB;
    case suTB: return kKB * kKB * kKB * kKB;
    case suSectors:
    // A sector size of zero or less counts as 512, so the texts can divide by the result without a
    // check.
    default: return bytesPerSector > 0 ? bytesPerSector : 512;
  }
}

QString TDiskRange::Format(double value) const {
  const QLocale locale;
  if (!std::isfinite(value)) value = 0;
  if (Unit == suSectors || Unit == suBytes) return locale.toString(value, 'f', 0);
  // Two decimals are always written first, then cut: 1.50 becomes "1.5", and 2.00 becomes "2." and
  // then "2".
  QString s = locale.toString(value, 'f', 2);
  const QString point = locale.decimalPoint();
  // Without a decimal point the loop below would eat zeros of the whole number, turning "100" into
  // "1".
  if (!s.contains(point)) return s;
  const QString zero = locale.zeroDigit();
  while (s.endsWith(zero)) s.chop(zero.size());
  if (s.endsWith(point)) s.chop(point.size());
  return s;
}

bool TDiskRange::Parse(const QString& text, double& number) const {
  const QLocale locale;
  QString t = text.trimmed();
  const QString group = locale.groupSeparator();
  // Editing inside a grouped number leaves separators in odd places. With them removed, "1,0000"
  // in an English locale still reads as 10000.
  if (!group.isEmpty()) t.remove(group);
  bool ok = false;
  double v = locale.toDouble(t, &ok);
  if (!ok || !std::isfinite(v)) return false;
  // A fraction of a sector or byte is cut, not rounded: "12.9" gives 12. On failure the function
  // returns earlier and leaves number untouched.
  if (Unit == suSectors || Unit == suBytes) v = std::trunc(v);
  number = v;
  return true;
}

bool TDiskRange::IsAcceptedChar(QChar c) {
  if (c.unicode() > 255) return false;
  if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return true;
  const QLocale locale;
  const QString s(c);
  // The sign and the exponent letter are not in the accepted set, so neither can be typed,
  // although Parse itself would read them.
  return s == locale.decimalPoint() || s == locale.groupSeparator();
}

int64_t TDiskRange::BytesAt(double fraction) const {
  const double x = static_cast<double>(DiskSize) * fraction;
  if (!std::isfinite(x) || x <= 0) return 0;
  // Casting a double beyond the int64_t range is undefined, so such a product ends at the drive's
  // size before the cast.
  if (x >= kMaxBytes) return DiskSize;
  // A fraction made from a whole number of bytes may come back a hair
  // below it; cutting that would show (and read back) one byte less.
  const double r = std::round(x);
  // The tolerance has a fixed part and one that grows with x, as the error of a double does.
  // 99.9999999 becomes 100 while 99.5 is cut to 99. From about 5e11 bytes the tolerance reaches
  // half a byte, and the result is simply the nearest whole byte.
  const double v = std::fabs(x - r) <= 1e-6 + x * 1e-12 ? r : std::floor(x);
  // Rounding up must not lead past the last byte of the drive.
  return std::min<int64_t>(static_cast<int64_t>(v), DiskSize);
}

QString TDiskRange::DiskText() const {
  return Format(static_cast<double>(DiskSize) / static_cast<double>(Multiplier()));
}

// The division is done in floating point and Format rounds to the unit: a start at byte 700 with
// 512-byte sectors is 1.37 sectors and shows as "1".
QString TDiskRange::StartText() const {
  return Format(static_cast<double>(BytesAt(Range.From)) / static_cast<double>(Multiplier()));
}

QString TDiskRange::SizeText() const {
  return Format(static_cast<double>(BytesAt(Range.Size)) / static_cast<double>(Multiplier()));
}

bool TDiskRange::TypeStart(const QString& text) {
  double n = 0;
  if (DiskSize <= 0 || !Parse(text, n)) return false;
  const double before = Range.Size;
  // The typed number becomes bytes, then a fraction. On a drive of 1000 sectors with the whole
  // range set, typing 250 gives From 0.25 and Size 0.75 and returns true. Typing 2000 is clamped
  // to From 1 and Size 0.
  Range.SetFrom(n * static_cast<double>(Multiplier()) / static_cast<double>(DiskSize));
  return Range.Size != before;
}

bool TDiskRange::TypeSize(const QString& text) {
  double n = 0;
  if (DiskSize <= 0 || !Parse(text, n)) return false;
  const double before = Range.From;
  // With From 0.25 and Size 0.75 on 1000 sectors, typing 900 gives Size 0.9 and pulls From back to
  // 0.1, so the caller must rewrite the start edit.
  Range.SetSize(n * static_cast<double>(Multiplier()) / static_cast<double>(DiskSize));
  return Range.From != before;
}

// Must come before SetSectorsCount, since moving the start keeps the old end. On 1000 sectors with
// the whole range set, first 200 and then count 300 gives 200 and 300. The other way round the end
// is already at 300, and the start at 200 leaves only 100 sectors.
void TDiskRange::SetFirstSector(int64_t sector) {
  if (DiskSize <= 0) return;
  Range.SetFrom(static_cast<double>(sector) * BytesPerSector / static_cast<double>(DiskSize));
}

void TDiskRange::SetSectorsCount(int64_t count) {
  if (DiskSize <= 0) return;
  Range.SetSize(static_cast<double>(count) * BytesPerSector / static_cast<double>(DiskSize));
}

int64_t TDiskRange::FirstSectorOf(const QString& startText) const {
  double n = 0;
  if (BytesPerSector <= 0 || !Parse(startText, n)) return 0;
  // The text is turned into whole bytes and then into the sector holding that byte: "1.5" KB is
  // 1536 bytes, sector 3 at 512 bytes each; "0.7" KB is cut to 716 bytes, sector 1.
  const double bytes = std::trunc(static_cast<double>(Multiplier()) * n);
  if (!(bytes > 0)) return 0;
  const int64_t whole = bytes >= kMaxBytes ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(bytes);
  // Rounded texts of the larger units may stand for a place past the end.
  return std::min(whole / BytesPerSector, DiskSectors());
}

int64_t TDiskRange::SectorsCountOf(const QString& startText, const QString& sizeText) const {
  double n = 0;
  if (BytesPerSector <= 0 || !Parse(sizeText, n) || !(n > 0)) return 0;
  const double sectors = std::trunc(n * static_cast<double>(Multiplier()) / BytesPerSector);
  // The largest count whose size in bytes still fits in int64_t; it also keeps the cast on the
  // next line within range.
  const int64_t limit = std::numeric_limits<int64_t>::max() / BytesPerSector;
  int64_t count = sectors >= static_cast<double>(limit) ? limit : static_cast<int64_t>(sectors);
  // "2 GB" shown for a drive of 1.996 GB must not reach past its end.
  count = std::min(count, DiskSectors() - FirstSectorOf(startText));
  // The start has priority and the count gives way: on 1000 sectors, start "800" with size "300"
  // yields 200, and a start at the very end yields 0.
  return std::max<int64_t>(count, 0);
}

// ---- the bar -------------------------------------------------------------------------

TDiskSize::TDiskSize(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("disk_size"));
  setFixedHeight(kSizeBarHeight);
  auto line = [this](const char* name) {
    auto* f = new QFrame(this);
    f->setObjectName(QLatin1String(name));
    // The lines are decoration; mouse events pass through them to the bar beneath.
    f->setAttribute(Qt::WA_TransparentForMouseEvents);
    return f;
  };
  FLineBefore = line("line_before");
  FLineAfter = line("line_after");
  FLineActive = line("line_active");
  auto handle = [this](const char* name) {
    auto* b = new QFrame(this);
    b->setObjectName(QLatin1String(name));
    b->resize(kHandleWidth, kHandleHeight);
    b->setCursor(Qt::SizeHorCursor);
    b->setStyleSheet(QStringLiteral("QFrame { background: #FFFFFF; border: 1px solid #8C8C8C; border-radius: 3px; }"
                                    "QFrame:disabled { background: #F0F0F0; border-color: #C8C8C8; }"));
    // The handles are plain frames without drag code of their own; the bar's eventFilter does the
    // dragging for both.
    b->installEventFilter(this);
    return b;
  };
  FButtonFrom = handle("button_left");
  FButtonTo = handle("button_right");
  FLabelFrom = new QLabel(textFrom_, this);
  FLabelFrom->setObjectName(QStringLiteral("from"));
  FLabelTo = new QLabel(this);
  FLabelTo->setObjectName(QStringLiteral("to"));
  FLabelTo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Paint(FLineBefore, kIdleColor);
  Paint(FLineAfter, kIdleColor);
  Recolor();
  LayoutParts();
}

void TDiskSize::SetValueFrom(double value) {
  range_.SetFrom(value);
  LayoutParts();
}

void TDiskSize::SetValueSize(double value) {
  range_.SetSize(value);
  LayoutParts();
}

// Like the other setters of the bar, this does not call OnChanged, so the frame can push its range
// here without being called back.
void TDiskSize::SetRange(const TRangeFractions& range) {
  range_ = range;
  LayoutParts();
}

void TDiskSize::SetTextFrom(const QString& text) {
  if (text == textFrom_) return;
  textFrom_ = text;
  FLabelFrom->setText(text);
}

void TDiskSize::SetTextTo(const QString& text) {
  if (text == textTo_) return;
  textTo_ = text;
  FLabelTo->setText(text);
}

void TDiskSize::LayoutParts() {
  const double w = width();
  // The fractions span the width less both handles, and the right handle is shifted by one handle
  // width, so the two touch without overlapping when Size is 0. At width 220 the span is 200: From
  // 0.25 and Size 0.5 put the handles at 50 and 160, with the active line from 60 to 160.
  const double a = w - kHandleWidth - kHandleWidth;
  const int sx = static_cast<int>(std::round(std::max(0.0, a * range_.From)));
  const int ex = static_cast<int>(std::round(std::max(0.0, a * (range_.From + range_.Size)))) + kHandleWidth;
  FButtonFrom->move(sx, 0);
  FButtonTo->move(ex, 0);
  FLineBefore->setGeometry(0, kLineTop, sx, kLineHeight);
  const int afterX = ex + kHandleWidth;
  FLineAfter->setGeometry(afterX, kLineTop, std::max(0, width() - afterX), kLineHeight);
  const int activeX = sx + kHandleWidth;
  FLineActive->setGeometry(activeX, kLineTop, std::max(0, ex - activeX), kLineHeight);
  const int half = width() / 2;
  FLabelFrom->setGeometry(0, kLabelTop, half, kSizeBarHeight - kLabelTop);
  FLabelTo->setGeometry(half, kLabelTop, width() - half, kSizeBarHeight - kLabelTop);
}

void TDiskSize::Recolor() { Paint(FLineActive, isEnabled() ? kActiveColor : kIdleColor); }

void TDiskSize::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayoutParts();
}

void TDiskSize::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) Recolor();
}

bool TDiskSize::eventFilter(QObject* watched, QEvent* e) {
  if (watched != FButtonFrom && watched != FButtonTo) return QWidget::eventFilter(watched, e);
  auto* button = static_cast<QWidget*>(watched);
  if (e->type() == QEvent::MouseButtonPress) {
    auto* m = static_cast<QMouseEvent*>(e);
    if (m->button() != Qt::LeftButton) return false;
    buttonX_ = button->x();
    // Global coordinates are used because the handle moves under the cursor, which would shift
    // positions measured relative to it.
    mouseX_ = m->globalPosition().x();
    return true;
  }
  if (e->type() == QEvent::MouseMove) {
    auto* m = static_cast<QMouseEvent*>(e);
    if (!(m->buttons() & Qt::LeftButton)) return false;
    const double a = width() - kHandleWidth - kHandleWidth;
    // A bar no wider than its two handles has no span to divide by; the move is swallowed and the
    // range kept.
    if (a <= 0) return true;
    double x = buttonX_ + m->globalPosition().x() - mouseX_;
    // Each handle stops where it touches the other, so the ends cannot cross and the size cannot
    // turn negative.
    if (button == FButtonFrom) x = std::clamp(x, 0.0, std::max(0.0, FButtonTo->x() - double(kHandleWidth)));
    else x = std::clamp(x, FButtonFrom->x() + double(kHandleWidth), std::max(0.0, width() - double(kHandleWidth)));
    button->move(static_cast<int>(std::round(x)), 0);
    // The reverse of LayoutParts: at width 220, handles at 50 and 160 give From 50/200 = 0.25 and
    // Size 150/200 - 0.25 = 0.5. Both ends are read from whole pixels.
    const double from = std::clamp(FButtonFrom->x() / a, 0.0, 1.0);
    const double size = std::clamp((FButtonTo->x() - kHandleWidth) / a - from, 0.0, 1.0 - from);
    // Written directly instead of through SetFrom and SetSize, whose adjustments of the other
    // value would disturb a pair that already fits.
    range_.From = from;
    range_.Size = size;
    LayoutParts();
    if (OnChanged) OnChanged();
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

// ---- the frame ----------------------------------------------------------------------

TfrmDiskSize::TfrmDiskSize(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmDiskSize"));
  rbFullData = new QRadioButton(QStringLiteral("Full Data"), this);
  rbFullData->setObjectName(QStringLiteral("rbFullData"));
  rbPartialContent = new QRadioButton(QStringLiteral("Partial Content"), this);
  rbPartialContent->setObjectName(QStringLiteral("rbPartialContent"));
  rbFullData->setChecked(true);
  cmbUnits = new QComboBox(this);
  cmbUnits->setObjectName(QStringLiteral("cmbUnits"));
  // Same order as TSizeUnit, since UnitOfIndex casts the index; the names may be replaced by
  // PrepareInfo, the order may not change.
  cmbUnits->addItems({QStringLiteral("Sectors"), QStringLiteral("Bytes"), QStringLiteral("KB"), QStringLiteral("MB"),
                      QStringLiteral("GB"), QStringLiteral("TB")});
  cmbUnits->setCurrentIndex(0);
  lblStart = new QLabel(QStringLiteral("Start from"), this);
  lblSize = new QLabel(QStringLiteral("Size"), this);
  edStart = new QLineEdit(QStringLiteral("0"), this);
  edStart->setObjectName(QStringLiteral("edStart"));
  edSize = new QLineEdit(QStringLiteral("0"), this);
  edSize->setObjectName(QStringLiteral("edSize"));
  for (QLineEdit* e : {edStart, edSize}) {
    e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    e->installEventFilter(this);
  }
  FDiskSizeObject = new TDiskSize(this);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(10);
  grid->addWidget(rbFullData, 0, 0, 1, 2);
  grid->addWidget(rbPartialContent, 0, 2, 1, 3);
  grid->addWidget(lblStart, 1, 0);
  grid->addWidget(edStart, 1, 1);
  grid->addWidget(lblSize, 1, 2);
  grid->addWidget(edSize, 1, 3);
  grid->addWidget(cmbUnits, 1, 4);
  grid->addWidget(FDiskSizeObject, 2, 0, 1, 5);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(3, 1);

  // The two buttons exclude each other, so one of them toggles on each switch of the choice;
  // connecting both would report every switch twice.
  connect(rbPartialContent, &QRadioButton::toggled, this, [this](bool) { RadioChanged(); });
  connect(cmbUnits, &QComboBox::currentIndexChanged, this, [this](int) { UnitChanged(); });
  // textEdited fires for the user's edits only, not for setText, so texts written by ShowTexts do
  // not come back as typing.
  connect(edStart, &QLineEdit::textEdited, this, [this](const QString&) { Typed(true); });
  connect(edSize, &QLineEdit::textEdited, this, [this](const QString&) { Typed(false); });
  for (QLineEdit* e : {edStart, edSize})
    connect(e, &QLineEdit::editingFinished, this, [this]() {
      // Leaving an edit writes what the range now is, in the unit's form.
      const QScopedValueRollback<bool> updating(FUpdating, true);
      ShowTexts();
    });
  FDiskSizeObject->OnChanged = [this]() { BarChanged(); };
  range_.Unit = TDiskRange::UnitOfIndex(cmbUnits->currentIndex());
  // The drive's size is still 0 here, so the whole frame starts disabled until SetDiskSize brings
  // a positive one.
  UpdateEnabled();
}

void TfrmDiskSize::PrepareInfo(bool fullDataByDefault) {
  const struct {
    QWidget* control;
    int index;
  } texts[] = {{rbFullData, 0}, {rbPartialContent, 1}, {lblStart, 2}, {lblSize, 3}};
  for (const auto& t : texts) {
    const QString s = TextOf("s_DiskSize", t.index);
    // A missing translation keeps the English caption set in the constructor.
    if (s.isEmpty()) continue;
    if (auto* r = qobject_cast<QRadioButton*>(t.control)) r->setText(s);
    else if (auto* l = qobject_cast<QLabel*>(t.control)) l->setText(s);
  }
  // Filling the frame toggles the radio buttons and the unit box; the flag keeps those signals
  // from reaching OnChanged. The rollback restores the earlier value, so the nested one in
  // UnitChanged does not lower the flag too soon.
  const QScopedValueRollback<bool> updating(FUpdating, true);
  for (int i = 0; i < cmbUnits->count() && i < 6; ++i) {
    // Entries 0 to 3 of the section are the captions above, 4 to 9 the unit names in box order.
    const QString s = TextOf("s_DiskSize", 4 + i);
    if (!s.isEmpty()) cmbUnits->setItemText(i, s);
  }
  (fullDataByDefault ? rbFullData : rbPartialContent)->setChecked(true);
  UpdateEnabled();
  cmbUnits->setCurrentIndex(suSectors);
  // Called by hand because setCurrentIndex emits nothing when the index was already sectors.
  UnitChanged();
}

void TfrmDiskSize::SetDiskSize(int64_t bytes) {
  const QScopedValueRollback<bool> updating(FUpdating, true);
  // A negative size counts as no drive. The fractions are kept, so the bar needs no update, only
  // the texts that depend on the size.
  range_.DiskSize = std::max<int64_t>(0, bytes);
  ShowTexts();
  UpdateEnabled();
}

void TfrmDiskSize::SetBytesPerSector(int32_t value) {
  // A record with no sector size would divide by zero below.
  if (value <= 0) return;
  const QScopedValueRollback<bool> updating(FUpdating, true);
  range_.BytesPerSector = value;
  range_.Unit = TDiskRange::UnitOfIndex(cmbUnits->currentIndex());
  ShowTexts();
  UpdateEnabled();
}

void TfrmDiskSize::SetFirstSector(int64_t sector) {
  const QScopedValueRollback<bool> updating(FUpdating, true);
  range_.SetFirstSector(sector);
  // The bar holds its own copy of the range and has to be given the new one, or the next drag
  // would start from the old handles.
  FDiskSizeObject->SetRange(range_.Range);
  ShowTexts();
  UpdateEnabled();
}

void TfrmDiskSize::SetSectorsCount(int64_t count) {
  const QScopedValueRollback<bool> updating(FUpdating, true);
  range_.SetSectorsCount(count);
  FDiskSizeObject->SetRange(range_.Range);
  ShowTexts();
  UpdateEnabled();
}

void TfrmDiskSize::SetFullData(bool value) {
  const QScopedValueRollback<bool> updating(FUpdating, true);
  (value ? rbFullData : rbPartialContent)->setChecked(true);
  // Needed even though toggled also leads here: setChecked emits nothing when the choice is
  // already the wanted one.
  UpdateEnabled();
}

bool TfrmDiskSize::FullData() const { return !rbPartialContent->isChecked(); }

int64_t TfrmDiskSize::FirstSector() const {
  if (FullData() || range_.DiskSize <= 0) return 0;
  // Taken from the text, so the answer matches the number the user sees, with the precision of the
  // chosen unit.
  return range_.FirstSectorOf(edStart->text());
}

int64_t TfrmDiskSize::SectorsCount() const {
  if (range_.DiskSize <= 0) return 0;
  if (FullData()) return range_.DiskSectors();
  return range_.SectorsCountOf(edStart->text(), edSize->text());
}

void TfrmDiskSize::ShowTexts() {
  FDiskSizeObject->SetTextTo(range_.DiskText());
  edStart->setText(range_.StartText());
  edSize->setText(range_.SizeText());
}

void TfrmDiskSize::UpdateEnabled() {
  // Without a drive even the choice between whole and part is locked; with one, the edits, the
  // unit box and the bar open only for a part.
  const bool has = range_.DiskSize > 0;
  rbFullData->setEnabled(has);
  rbPartialContent->setEnabled(has);
  const bool partial = has && rbPartialContent->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{cmbUnits, lblStart, lblSize, edStart, edSize, FDiskSizeObject})
    w->setEnabled(partial);
}

void TfrmDiskSize::Typed(bool start) {
  if (FUpdating) return;
  bool parsed = false;
  {
    // The other edit and the bar follow the typed one; their own signals
    // wait, and Changed below sees the update over.
    const QScopedValueRollback<bool> updating(FUpdating, true);
    double n = 0;
    // Parsed once here just to know whether to report: TypeStart and TypeSize return whether the
    // other value moved, not whether the text was a number.
    parsed = range_.Parse((start ? edStart : edSize)->text(), n);
    if (start) {
      // Only the other edit is rewritten. Reformatting the one being typed in would move the
      // cursor and undo half-entered numbers such as "1."; that waits for editingFinished.
      if (range_.TypeStart(edStart->text())) edSize->setText(range_.SizeText());
    } else {
      if (range_.TypeSize(edSize->text())) edStart->setText(range_.StartText());
    }
    FDiskSizeObject->SetRange(range_.Range);
  }
  // An empty or unreadable text leaves the range as it was, and the listener is not called.
  if (parsed) Changed();
}

// Another unit is another view of the same fractions, so Changed is not called: a 1 GB drive with
// 512-byte sectors goes from 2097152 sectors to "1".
void TfrmDiskSize::UnitChanged() {
  const QScopedValueRollback<bool> updating(FUpdating, true);
  range_.Unit = TDiskRange::UnitOfIndex(cmbUnits->currentIndex());
  ShowTexts();
}

void TfrmDiskSize::BarChanged() {
  {
    const QScopedValueRollback<bool> updating(FUpdating, true);
    // The bar is the source here and already shows these values, so they are not sent back to it.
    range_.Range.From = FDiskSizeObject->ValueFrom();
    range_.Range.Size = FDiskSizeObject->ValueSize();
    ShowTexts();
  }
  // Placed after the block so that the flag is down again; inside it Changed would return without
  // calling the listener.
  Changed();
}

void TfrmDiskSize::RadioChanged() {
  UpdateEnabled();
  Changed();
}

// The one gate to OnChanged: typing, dragging and the radio buttons all pass here, and presets are
// stopped by the flag.
void TfrmDiskSize::Changed() {
  if (FUpdating || !OnChanged) return;
  OnChanged();
}

bool TfrmDiskSize::eventFilter(QObject* watched, QEvent* e) {
  if ((watched == edStart || watched == edSize) && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    const QString text = k->text();
    // Keys without a character (arrows, deletion) and shortcuts pass.
    const bool shortcut = k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Control characters below the space, such as Enter, Tab and Backspace, carry a text too and
    // must reach the edit.
    if (!shortcut && !text.isEmpty() && text.at(0) >= QLatin1Char(' ')) {
      // One refused character drops the whole key press. Pasted text does not come this way; Parse
      // decides about it.
      for (QChar c : text)
        if (!TDiskRange::IsAcceptedChar(c)) return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}
