/*
 * Decides whether a found file passes the filter panel's choices, and builds and runs that panel.
 * Choice() copies the controls into a plain record, CanFileBeFiltered() copies the file's data
 * into another, and FilterPasses() compares the two without touching a widget. A changed control
 * goes through Changed() to UpdateLook(), which only restyles the panel; applying and resetting
 * are handed to the owner by callbacks. FUpdating holds the restyling back while code sets
 * controls, so such a block must be followed by its own UpdateLook() call.
 */
#include "shell/uMasterFilter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "engine/e_uFiles.h"
#include "kit/uLanguage.h"
#include "kit/uControls.h"

namespace {

constexpr uint32_t kStripBg = 0xFFEAEFF3;
constexpr uint32_t kStripBorder = 0xFFDAE1E6;
// The day numbers of the calendar's ends (years 1 and 9999): a time outside
// them is garbage from the disk and no period holds it.
constexpr double kFirstDay = -693593.0;
// Day 2958465 is 31 December 9999; the bound one higher keeps every time of day on that last date.
constexpr double kLastDay = 2958466.0;

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which plain char can give for bytes above 127.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An edit's number; false for anything that is not a whole number, so that
// a text like "abc" disables its test instead of failing every file.
bool ReadInt64(const QString& text, int64_t& value) {
  // A number too large for 64 bits fails like any other bad text, and value then keeps what the
  // caller put there.
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  if (ok) value = v;
  return ok;
}

// Any kind other than the first two, fcOnly included, asks for equality.
bool Compare(int kind, int64_t value, int64_t bound) {
  switch (kind) {
    case fcNoLess: return value >= bound;
    case fcNoMore: return value <= bound;
    default: return value == bound;
  }
}

// One dimension row: an edit that holds no whole number above 0 does not restrict.
bool DimensionPasses(int compare, const QString& text, int32_t value) {
  int64_t bound = 0;
  // The edits start out as "0", so switching to specified dimensions without typing anything
  // rejects no file. The bound stays 64-bit, so a huge typed number is compared as typed and not
  // cut to the width of the value.
  if (!ReadInt64(text, bound) || bound <= 0) return true;
  return Compare(compare, value, bound);
}

// Matches from mask position m and name position n on; the mask is short
// (typed by hand), and a '*' run collapses, so backtracking stays small.
bool MaskAt(const std::string& name, size_t n, const std::string& mask, size_t m, int depth) {
  // Each '*' run that has mask text after it adds one level. Past 64 levels the branch gives up
  // and reports no match, which bounds the recursion.
  if (depth > 64) return false;
  while (m < mask.size()) {
    const char c = mask[m];
    if (c == '*') {
      while (m < mask.size() && mask[m] == '*') ++m;
      // A star at the end of the mask takes whatever is left of the name, even nothing.
      if (m == mask.size()) return true;
      // Tries every length for the star, shortest first. For "photo.jpg" and "*.jpg" the tries at
      // positions 0 to 4 fail on their first character, and the one at 5 matches.
      for (size_t k = n; k <= name.size(); ++k)
        if (MaskAt(name, k, mask, m, depth + 1)) return true;
      // The recursive calls have already tested the rest of the mask against every possible tail,
      // so there is nothing left to try.
      return false;
    }
    // Everything but '*' uses up one character of the name, so "a?" does not match "a".
    if (n >= name.size()) return false;
    if (c == '?') {
      ++m;
      ++n;
      continue;
    }
    if (c == '[') {
      // The first ']' after the bracket closes the set. So "[]" is an empty set that matches
      // nothing, and "[!]" excludes nothing and matches any one character.
      const size_t close = mask.find(']', m + 1);
      if (close != std::string::npos) {
        size_t i = m + 1;
        bool negate = false;
        if (i < close && mask[i] == '!') {
          negate = true;
          ++i;
        }
        bool in = false;
        const unsigned char ch = static_cast<unsigned char>(name[n]);
        for (; i < close; ++i) {
          // A '-' makes a range only with a character on both sides inside the brackets: "[a-c]"
          // holds a, b and c, while "[a-]" holds just 'a' and '-'. The bounds are compared as
          // unsigned bytes so that values above 127 sort after ASCII.
          if (i + 2 < close && mask[i + 1] == '-') {
            if (ch >= static_cast<unsigned char>(mask[i]) && ch <= static_cast<unsigned char>(mask[i + 2])) in = true;
            // Lands on the range's last character; the loop's own step then moves past it.
            i += 2;
          } else if (ch == static_cast<unsigned char>(mask[i])) {
            in = true;
          }
        }
        // Fails in two cases: a plain set without the character, or a negated set with it.
        if (in == negate) return false;
        m = close + 1;
        ++n;
        continue;
      }
      // An unclosed bracket is an ordinary character.
    }
    if (c != name[n]) return false;
    ++m;
    ++n;
  }
  // The mask is used up here, so the name must be as well: "ab" does not match "abc".
  return n == name.size();
}

}  // namespace

// The mask has to cover the whole name; FilterPasses() adds a looser substring test of its own.
bool MatchesFileMask(const std::string& name, const std::string& mask) {
  // "*.*" means every file where this mask syntax comes from, names without
  // a point included.
  if (mask == "*.*") return true;
  return MaskAt(name, 0, mask, 0, 0);
}

TDateTime NowAsDateTime() {
  // The clock is read once, so that the date and the time of day cannot come from two sides of
  // midnight. The result is local time; noon adds 43200000 / 86400000 = 0.5 to the day number.
  const QDateTime now = QDateTime::currentDateTime();
  const qint64 days = QDate(1899, 12, 30).daysTo(now.date());
  return static_cast<double>(days) + now.time().msecsSinceStartOfDay() / 86400000.0;
}

// The criteria are joined by "and": the first one that fails ends the test, and one that is
// switched off is skipped.
bool FilterPasses(const TFilterChoice& c, const TFilterFile& f, TDateTime now) {
  // The file's state picks the box that counts: Deleted for a deleted file, Existing for any
  // other. With both boxes off no file passes.
  if (f.Deleted ? !c.Deleted : !c.Existing) return false;
  // While the group is hidden its boxes are ignored, whatever they hold.
  if (c.ContentAwareShown && (f.Carved ? !c.ContentAware : !c.Other)) return false;
  // A file whose dimensions are not known is not rejected by this criterion.
  if (c.DimensionsSpecified && f.HasDimensions) {
    if (!DimensionPasses(c.WidthCompare, c.WidthText, f.Width)) return false;
    if (!DimensionPasses(c.HeightCompare, c.HeightText, f.Height)) return false;
  }
  // The limits belong to both neighbours: a file of exactly 102400 bytes is small and also not
  // big, and one of exactly 1048576 bytes is not big and also big.
  switch (c.SizeKind) {
    case skSmall:
      if (f.Size > kFilterSmallMax) return false;
      break;
    case skNotBig:
      if (f.Size < kFilterSmallMax || f.Size > kFilterBigMin) return false;
      break;
    case skBig:
      if (f.Size < kFilterBigMin) return false;
      break;
    case skSpecified: {
      int64_t kb = 0;
      // Text that is no whole number leaves the switch, so size does not restrict and the later
      // criteria still run.
      if (!ReadInt64(c.SizeText, kb)) break;
      // A negative number counts as 0. Otherwise KB become bytes: "5" gives a bound of 5120.
      kb = std::max<int64_t>(kb, 0);
      // A huge number of KB must not wrap into a small or negative bound.
      const int64_t bound = kb > std::numeric_limits<int64_t>::max() / 1024 ? std::numeric_limits<int64_t>::max()
                                                                             : kb * 1024;
      if (!Compare(c.SizeCompare, f.Size, bound)) return false;
      break;
    }
    default: break;
  }
  if (c.DateSpecified) {
    // Carved files have no dates, so any date criterion rejects them.
    if (f.Carved) return false;
    const TDateTime stamp = c.DateKind == dkModified ? f.Modified : c.DateKind == dkAccessed ? f.Accessed : f.Created;
    // The finite checks are needed because every comparison with NaN is false: without them a NaN
    // time or clock would slip through both the range test and the period test below and pass.
    if (!std::isfinite(stamp) || stamp < kFirstDay || stamp > kLastDay || !std::isfinite(now)) return false;
    // Age is counted from midnight of the file's day. With now at 45000.5 and a stamp of 44993.9,
    // the day is 44993 and the age 7.5, so the file is outside the last week although only 6.6
    // days old. floor() also rounds down for day numbers below zero, where a cast would round up.
    const double day = std::floor(stamp);
    // Average lengths: a year of 365.25 days, and a twelfth of that, 30.4375, for a month.
    const double span = c.Period == fpLastYear ? 365.25 : c.Period == fpLastMonth ? 30.4375 : 7.0;
    // Either direction: a clock set wrong gives dates in the coming days.
    if (std::fabs(now - day) >= span) return false;
  }
  switch (c.TypeKind) {
    // Only groups 0 and 1 can be rejected here; further groups and the unknown -1 pass whatever
    // the boxes say.
    case tkChosen:
      if (f.Group == 0 && !c.Images) return false;
      if (f.Group == 1 && !c.RAW) return false;
      break;
    case tkMask: {
      // Both sides are lower-cased, so case does not matter. Text without wildcards works as a
      // search: "img" fails as a mask for "IMG_001.jpg" but is found inside the name. An empty
      // mask is found in every name and so rejects nothing.
      const std::string mask = Lower(c.Mask.trimmed().toStdString());
      const std::string name = Lower(f.Name);
      if (!MatchesFileMask(name, mask) && name.find(mask) == std::string::npos) return false;
      break;
    }
    default: break;
  }
  return true;
}

// ---- the panel ---------------------------------------------------------------

TfrmFilter::TfrmFilter(QWidget* parent) : QWidget(parent) {
  setObjectName("frmFilter");
  // Controls set while the panel is built raise no look updates.
  FUpdating = true;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(4);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll_);
  auto* groups = new QVBoxLayout(body);
  groups->setContentsMargins(0, 0, 0, 0);
  groups->setSpacing(4);
  scroll_->setWidget(body);
  outer->addWidget(scroll_, 1);

  // Gives each group's content a QVBoxLayout, which lay() below relies on for its static_cast.
  auto expander = [&](bool expanded) {
    auto* e = new TExpander(body);
    e->SetBgColor(kStripBg);
    e->SetBorderColor(kStripBorder);
    e->SetExpanded(expanded);
    groups->addWidget(e);
    auto* l = new QVBoxLayout(e->Content());
    l->setContentsMargins(8, 4, 8, 8);
    l->setSpacing(4);
    return e;
  };
  auto lay = [](TExpander* e) { return static_cast<QVBoxLayout*>(e->Content()->layout()); };
  auto check = [&](TExpander* e) {
    auto* b = new QCheckBox(e->Content());
    b->setChecked(true);
    lay(e)->addWidget(b);
    connect(b, &QCheckBox::toggled, this, [this]() { Changed(); });
    return b;
  };
  // Changing the choice in a group raises toggled twice, once for the button going off and once
  // for the one coming on. Only the latter counts, so the look is updated once.
  auto radio = [&](TExpander* e, QButtonGroup* g, QLayout* into = nullptr) {
    auto* b = new QRadioButton(e->Content());
    g->addButton(b);
    (into ? into : lay(e))->addWidget(b);
    connect(b, &QRadioButton::toggled, this, [this](bool on) {
      if (on) Changed();
    });
    return b;
  };
  auto compareRow = [&](TExpander* e, QLabel** label, TComboBox** box, QLineEdit** edit) {
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    if (label) {
      *label = new QLabel(e->Content());
      row->addWidget(*label);
    }
    *box = new TComboBox(e->Content());
    // Empty items hold the places that ChangeLanguage() fills, as setItemText() does nothing for
    // an index that does not exist. Their order must follow TFilterCompare, because Choice() uses
    // the index as the comparison kind.
    for (int i = 0; i < 3; ++i) (*box)->addItem(QString());
    row->addWidget(*box, 1);
    *edit = new QLineEdit(QStringLiteral("0"), e->Content());
    (*edit)->setMaximumWidth(70);
    row->addWidget(*edit);
    lay(e)->addLayout(row);
  };

  expMain = expander(true);
  cbExisting = check(expMain);
  cbDeleted = check(expMain);

  expContentAware = expander(false);
  cbContentAware = check(expContentAware);
  cbOther = check(expContentAware);

  expDimensions = expander(false);
  auto* gDim = new QButtonGroup(this);
  rbDimAny = radio(expDimensions, gDim);
  rbDimSpecify = radio(expDimensions, gDim);
  compareRow(expDimensions, &lblWidth_, &cmbWidth, &edWidth);
  compareRow(expDimensions, &lblHeight_, &cmbHeight, &edHeight);

  expSize = expander(false);
  auto* gSize = new QButtonGroup(this);
  rbSizeAny = radio(expSize, gSize);
  rbSizeSmall = radio(expSize, gSize);
  rbSizeNotBig = radio(expSize, gSize);
  rbSizeBig = radio(expSize, gSize);
  rbSizeSpecify = radio(expSize, gSize);
  compareRow(expSize, nullptr, &cmbSize, &edSize);

  expDate = expander(false);
  auto* gDate = new QButtonGroup(this);
  rbDateAny = radio(expDate, gDate);
  rbDateSpecify = radio(expDate, gDate);
  cmbDateKind = new TComboBox(expDate->Content());
  // The index is read back as a TFilterDateKind, so the order is created, modified, accessed.
  for (int i = 0; i < 3; ++i) cmbDateKind->addItem(QString());
  lay(expDate)->addWidget(cmbDateKind);
  // The periods need a group of their own: sharing gDate, picking one would switch rbDateSpecify
  // off.
  auto* gPeriod = new QButtonGroup(this);
  rbLastWeek = radio(expDate, gPeriod);
  rbLastMonth = radio(expDate, gPeriod);
  rbLastYear = radio(expDate, gPeriod);
  rbLastWeek->setChecked(true);

  expType = expander(false);
  auto* gType = new QButtonGroup(this);
  rbTypeAll = radio(expType, gType);
  rbTypeChosen = radio(expType, gType);
  cbImages = check(expType);
  cbRAW = check(expType);
  cbImages->setContentsMargins(16, 0, 0, 0);
  cbRAW->setContentsMargins(16, 0, 0, 0);
  rbTypeMask = radio(expType, gType);
  edMask = new QLineEdit(QStringLiteral("*.*"), expType->Content());
  lay(expType)->addWidget(edMask);
  groups->addStretch(1);

  auto* strip = new QHBoxLayout();
  strip->setContentsMargins(0, 0, 0, 0);
  strip->addStretch(1);
  btnApply = new QPushButton(this);
  btnReset = new QPushButton(this);
  strip->addWidget(btnApply);
  strip->addWidget(btnReset);
  outer->addLayout(strip);
  // The look is updated after the callback because OnGetIsFiltered, which helps to decide the
  // Reset button's state, may answer differently once the filter is applied.
  connect(btnApply, &QPushButton::clicked, this, [this]() {
    if (OnApplyFilter) OnApplyFilter();
    UpdateLook();
  });
  // Only tells the owner. The controls are put back by ResetToDefaults(), which is not called from
  // here.
  connect(btnReset, &QPushButton::clicked, this, [this]() {
    if (OnResetFilter) OnResetFilter();
  });

  rbDimAny->setChecked(true);
  rbSizeAny->setChecked(true);
  rbDateAny->setChecked(true);
  rbTypeAll->setChecked(true);
  // Stays hidden until PrepareInfo() is told that a full analysis was made.
  expContentAware->setVisible(false);
  FUpdating = false;
  ChangeLanguage();
  UpdateLook();
}

// Replaces captions and item texts in place, so checked boxes and selected items survive a change
// of language. The constructor needs it too, as the controls are created without captions.
void TfrmFilter::ChangeLanguage() {
  expMain->SetText(TextOf("MasterFilter", 0));
  cbExisting->setText(TextOf("MasterFilter", 1));
  cbDeleted->setText(TextOf("MasterFilter", 2));
  expContentAware->SetText(TextOf("MasterFilter", 9));
  cbContentAware->setText(TextOf("MasterFilter", 10));
  cbOther->setText(TextOf("MasterFilter", 11));
  expDimensions->SetText(TextOf("MasterFilter", 12));
  rbDimAny->setText(TextOf("MasterFilter", 13));
  rbDimSpecify->setText(TextOf("MasterFilter", 14));
  lblWidth_->setText(TextOf("MasterFilter", 15));
  lblHeight_->setText(TextOf("MasterFilter", 16));
  for (TComboBox* b : {cmbWidth, cmbHeight}) {
    b->setItemText(0, TextOf("MasterFileOptions", 10));
    b->setItemText(1, TextOf("MasterFileOptions", 11));
    b->setItemText(2, TextOf("MasterFilter", 17));
  }
  expSize->SetText(TextOf("MasterFilter", 3));
  rbSizeAny->setText(TextOf("MasterFilter", 4));
  rbSizeSmall->setText(TextOf("MasterFileOptions", 6));
  rbSizeNotBig->setText(TextOf("MasterFileOptions", 7));
  rbSizeBig->setText(TextOf("MasterFileOptions", 8));
  rbSizeSpecify->setText(TextOf("MasterFileOptions", 9));
  cmbSize->setItemText(0, TextOf("MasterFileOptions", 10));
  cmbSize->setItemText(1, TextOf("MasterFileOptions", 11));
  cmbSize->setItemText(2, TextOf("MasterFilter", 18));
  expDate->SetText(TextOf("MasterFilter", 5));
  rbDateAny->setText(TextOf("MasterFilter", 6));
  rbDateSpecify->setText(TextOf("MasterFileOptions", 19));
  for (int i = 0; i < 3; ++i) cmbDateKind->setItemText(i, TextOf("MasterFileOptions", 13 + i));
  rbLastWeek->setText(TextOf("MasterFileOptions", 16));
  rbLastMonth->setText(TextOf("MasterFileOptions", 17));
  rbLastYear->setText(TextOf("MasterFileOptions", 18));
  expType->SetText(TextOf("MasterFilter", 7));
  rbTypeAll->setText(TextOf("MasterFileTypes", 2));
  rbTypeChosen->setText(TextOf("MasterFileTypes", 4));
  cbImages->setText(TextOf("MasterOptions", 0));
  cbRAW->setText(TextOf("MasterOptions", 1));
  rbTypeMask->setText(TextOf("MasterFilter", 8));
  btnApply->setText(TextOf("e_Controls", 31));
  btnReset->setText(TextOf("e_Controls", 14));
}

void TfrmFilter::PrepareInfo(bool fullAnalyse) {
  // Must come before the look is updated, since UpdateLook() and Choice() take the group into
  // account by its hidden flag.
  expContentAware->setVisible(fullAnalyse);
  ResetToDefaults();
  {
    // The choices below are the program's, not the user's.
    const QScopedValueRollback<bool> updating(FUpdating, true);
    ChangeLanguage();
    for (TComboBox* b : {cmbWidth, cmbHeight, cmbSize, cmbDateKind}) b->setCurrentIndex(0);
    if (OnGetEnabledTypes) {
      // Both start as true, so a callback that leaves one alone leaves that type enabled. The
      // answers are kept in FImages and FRAW, by which UpdateLook() keeps the box of a type that
      // is off disabled.
      bool images = true, raw = true;
      OnGetEnabledTypes(images, raw);
      FImages = images;
      FRAW = raw;
      cbImages->setChecked(images);
      cbRAW->setChecked(raw);
    }
  }
  UpdateLook();
}

// Numbers, mask, comparison items and the period keep their values; they restrict nothing once
// each group is back on its first choice.
void TfrmFilter::ResetToDefaults() {
  {
    const QScopedValueRollback<bool> updating(FUpdating, true);
    for (QCheckBox* b : {cbExisting, cbDeleted, cbContentAware, cbOther}) b->setChecked(true);
    rbDimAny->setChecked(true);
    rbSizeAny->setChecked(true);
    rbDateAny->setChecked(true);
    rbTypeAll->setChecked(true);
  }
  UpdateLook();
}

TFilterChoice TfrmFilter::Choice() const {
  TFilterChoice c;
  c.Existing = cbExisting->isChecked();
  c.Deleted = cbDeleted->isChecked();
  // Asks for the group's own hidden flag. isVisible() would also be false whenever the page around
  // it is not on screen, and the criterion would be lost.
  c.ContentAwareShown = !expContentAware->isHidden();
  c.ContentAware = cbContentAware->isChecked();
  c.Other = cbOther->isChecked();
  c.DimensionsSpecified = rbDimSpecify->isChecked();
  c.WidthCompare = cmbWidth->currentIndex();
  c.WidthText = edWidth->text();
  c.HeightCompare = cmbHeight->currentIndex();
  c.HeightText = edHeight->text();
  c.SizeKind = rbSizeSmall->isChecked()     ? skSmall
               : rbSizeNotBig->isChecked()  ? skNotBig
               : rbSizeBig->isChecked()     ? skBig
               : rbSizeSpecify->isChecked() ? skSpecified
                                            : skAny;
  c.SizeCompare = cmbSize->currentIndex();
  c.SizeText = edSize->text();
  c.DateSpecified = rbDateSpecify->isChecked();
  // An empty combo box reports -1, which is no date kind.
  c.DateKind = std::max(0, cmbDateKind->currentIndex());
  c.Period = rbLastYear->isChecked() ? fpLastYear : rbLastMonth->isChecked() ? fpLastMonth : fpLastWeek;
  c.TypeKind = rbTypeChosen->isChecked() ? tkChosen : rbTypeMask->isChecked() ? tkMask : tkAll;
  c.Images = cbImages->isChecked();
  c.RAW = cbRAW->isChecked();
  c.Mask = edMask->text();
  return c;
}

// True means that the file stays in the list. Without a list, or for a number it does not hold,
// the answer is false. The controls are read again on each call, so changes not yet applied count
// as well.
bool TfrmFilter::CanFileBeFiltered(int32_t fileNumber, bool deleted) const {
  const TFile* f = Files ? Files->Get(fileNumber) : nullptr;
  if (!f) return false;
  const TFilterChoice c = Choice();
  TFilterFile file;
  file.Deleted = deleted;
  file.Carved = f->FileInfo.aDeepAnalyse;
  file.Size = f->FileInfo.aSize;
  file.Created = f->FileInfo.TimeStamp.dtCreated;
  file.Modified = f->FileInfo.TimeStamp.dtModified;
  file.Accessed = f->FileInfo.TimeStamp.dtAccessed;
  file.Name = f->FileInfo.strName;
  // The group and the dimensions are asked for only when their criterion is on, which spares the
  // calls for each file otherwise. Without a callback the group stays -1 and the dimensions
  // unknown, and neither rejects the file.
  if (c.TypeKind == tkChosen && OnGetFileGroup) file.Group = OnGetFileGroup(fileNumber);
  if (c.DimensionsSpecified && OnGetImageDimensions)
    file.HasDimensions = OnGetImageDimensions(fileNumber, file.Width, file.Height);
  return FilterPasses(c, file, Now ? Now() : NowAsDateTime());
}

void TfrmFilter::Changed() {
  if (!FUpdating) UpdateLook();
}

void TfrmFilter::SetBold(TExpander* e, bool bold) {
  QFont font = e->Header()->font();
  font.setBold(bold);
  e->Header()->setFont(font);
}

// Reset is available when the page reports an active filter or when some shown group differs from
// its default.
void TfrmFilter::UpdateLook() {
  bool reset = OnGetIsFiltered && OnGetIsFiltered();
  auto mark = [&](TExpander* e, bool restricts) {
    // A hidden group is never marked, in step with FilterPasses(), which ignores it.
    const bool bold = !e->isHidden() && restricts;
    SetBold(e, bold);
    if (bold) reset = true;
  };
  mark(expMain, !(cbExisting->isChecked() && cbDeleted->isChecked()));
  mark(expContentAware, !(cbContentAware->isChecked() && cbOther->isChecked()));
  mark(expDimensions, !rbDimAny->isChecked());
  mark(expSize, !rbSizeAny->isChecked());
  mark(expDate, !rbDateAny->isChecked());
  mark(expType, !rbTypeAll->isChecked());
  btnReset->setEnabled(reset);
  const bool dim = rbDimSpecify->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lblWidth_, cmbWidth, edWidth, lblHeight_, cmbHeight, edHeight})
    w->setEnabled(dim);
  cmbSize->setEnabled(rbSizeSpecify->isChecked());
  edSize->setEnabled(rbSizeSpecify->isChecked());
  const bool date = rbDateSpecify->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{cmbDateKind, rbLastWeek, rbLastMonth, rbLastYear})
    w->setEnabled(date);
  // A type box needs both the "chosen" mode and its type enabled in the last PrepareInfo().
  cbImages->setEnabled(rbTypeChosen->isChecked() && FImages);
  cbRAW->setEnabled(rbTypeChosen->isChecked() && FRAW);
  edMask->setEnabled(rbTypeMask->isChecked());
}
