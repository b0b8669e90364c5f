/*
 * Extends stock Qt widgets with the program's look and some behaviour of its own. Where a look
 * depends on state, the setter stores the state and rebuilds the style sheet or effect from it, so
 * the two stay in step. Key handlers deal with their special keys first and leave the rest to the
 * Qt base class. Signals drive the menu, the combo box and the expander; a slot that changes the
 * widget which called it is written to stand being entered again.
 */
#include "kit/uControls.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabBar>
#include <QScopeGuard>
#include <QVBoxLayout>

// --- list box and grid --------------------------------------------------------

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
  setObjectName(objectName().isEmpty() ? QStringLiteral("TListBox") : objectName());
  setMouseTracking(true);  // the item under the mouse is highlighted
  Restyle();
}

void TListBox::SetBorder(bool border) {
  border_ = border;
  Restyle();
}

// Rebuilds the whole sheet from border_ and hasFocus(), so it has to run after either of them
// changes.
void TListBox::Restyle() {
  setProperty("border", border_);
  setFrameShape(border_ ? QFrame::StyledPanel : QFrame::NoFrame);
  setStyleSheet(QStringLiteral(
                    "QListWidget { background: #FFFFFF; border: %1; outline: 0; }"
                    "QListWidget::item { min-height: 24px; padding-left: 4px; padding-right: 4px; border: none; }"
                    "QListWidget::item:hover { background: #E5F3FF; border-radius: 2px; }"
                    "QListWidget::item:selected { background: %2; color: black; border: none; }")
                    .arg(border_ ? QStringLiteral("1px solid #C3CAD5") : QStringLiteral("none"),
                         hasFocus() ? QStringLiteral("#CCE8FF") : QStringLiteral("#D9D9D9")));
}

// The selection is blue while the list has the focus, grey otherwise.
void TListBox::focusInEvent(QFocusEvent* e) {
  QListWidget::focusInEvent(e);
  Restyle();
}

// Qt has already moved the focus when this event arrives, so hasFocus() is false in Restyle and
// the grey is chosen.
void TListBox::focusOutEvent(QFocusEvent* e) {
  QListWidget::focusOutEvent(e);
  Restyle();
}

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(parent) { SetBorder(true); }

// Unlike the list box, the grid's sheet does not depend on the focus, so it is set here and needs
// no focus handlers.
void TStringGrid::SetBorder(bool border) {
  border_ = border;
  setProperty("border", border_);
  setFrameShape(border ? QFrame::StyledPanel : QFrame::NoFrame);
  setStyleSheet(QStringLiteral("QTableWidget { background: #FFFFFF; border: %1; }")
                    .arg(border ? QStringLiteral("1px solid #C3CAD5") : QStringLiteral("none")));
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setFrameShape(QFrame::NoFrame);
  // A text document has a margin of its own besides the widget's, so both are cleared to let the
  // text start at the edge.
  document()->setDocumentMargin(0);
  setContentsMargins(0, 0, 0, 0);
  setViewportMargins(0, 0, 0, 0);
}

// --- popup menu ---------------------------------------------------------------

std::vector<bool> SeparatorsToHide(const std::vector<std::pair<bool, bool>>& items) {
  // Each pair is (is a separator, is visible), and the result has one flag per item. With S for a
  // separator and A, B for commands, S A S S B S hides 0 and 3 in the first pass and 5 in the
  // second.
  std::vector<bool> hide(items.size(), false);
  bool afterSeparator = true;  // the start counts as one
  for (size_t i = 0; i < items.size(); ++i) {
    const auto [isSeparator, visible] = items[i];
    // Invisible items are passed over, so two separators with only hidden commands between them
    // count as neighbours.
    if (!visible) continue;
    if (isSeparator) {
      if (afterSeparator) hide[i] = true;
      afterSeparator = true;
    } else {
      afterSeparator = false;
    }
  }
  // Walks back from the end to drop a separator left last, and stops at the first visible command.
  // The test comes before the decrement, so an empty list does not wrap the unsigned index.
  for (size_t i = items.size(); i-- > 0;) {
    if (!items[i].second || hide[i]) continue;
    if (!items[i].first) break;
    hide[i] = true;
  }
  return hide;
}

namespace {
bool IsSeparatorItem(const QAction* a) {
  // An action without text counts as a separator, so a command that has only an icon would be
  // treated as one.
  return a->isSeparator() || a->text().isEmpty() || a->text() == QLatin1String("-");
}
}  // namespace

TPopupMenu::TPopupMenu(QWidget* parent) : QMenu(parent) {
  connect(this, &QMenu::aboutToShow, this, &TPopupMenu::TidySeparators);
  connect(this, &QMenu::aboutToHide, this, &TPopupMenu::RestoreSeparators);
}

void TPopupMenu::TidySeparators() {
  // Undoes an earlier pass first, so that separators it hid are judged afresh against the commands
  // visible now.
  RestoreSeparators();
  const QList<QAction*> acts = actions();
  std::vector<std::pair<bool, bool>> items;
  for (QAction* a : acts) items.emplace_back(IsSeparatorItem(a), a->isVisible());
  const std::vector<bool> hide = SeparatorsToHide(items);
  for (size_t i = 0; i < hide.size(); ++i)
    if (hide[i]) {
      // The index fits both lists because items got one entry per action, in the same order.
      acts[static_cast<qsizetype>(i)]->setVisible(false);
      hidden_.push_back(acts[static_cast<qsizetype>(i)]);
    }
}

void TPopupMenu::RestoreSeparators() {
  // Only separators hidden by TidySeparators are listed, so actions the program hid itself stay
  // hidden. Clearing the list makes a second call do nothing.
  for (QAction* a : hidden_)
    if (a) a->setVisible(true);
  hidden_.clear();
}

void TPopupMenu::ChangeItemsStyle(const QString& newStyle) { ChangeSubitemsStyle(this, newStyle); }

void TPopupMenu::ChangeSubitemsStyle(QMenu* parentItem, const QString& newStyle) {
  if (!parentItem) return;
  // An action that already has a styleLookup keeps it. Only this menu's own actions are visited,
  // not those of its submenus.
  for (QAction* a : parentItem->actions())
    if (a->property("styleLookup").toString().isEmpty()) a->setProperty("styleLookup", newStyle);
}

int TPopupMenu::MenuHeight() {
  // Measures the menu before it opens, so the separators are hidden for the count as they will be
  // on showing, then brought back. Three visible rows of 24 give 72 + 12 = 84; no visible row
  // gives 0.
  TidySeparators();
  ensurePolished();
  int h = 0;
  for (QAction* a : actions())
    if (a->isVisible()) h += actionGeometry(a).height();
  RestoreSeparators();
  return h > 0 ? h + 12 : 0;
}

int TPopupMenu::PopupTop(int controlTop, int controlHeight, int menuHeight, int marginBottom,
                         int marginTop, int screenBottom) {
  // With a bottom of 1000, margins of 2, a control 30 high and a menu of 200, a control at 100
  // puts the menu at 132. At 900 it would reach 1132, so it goes above, at 698. A menu that ends
  // exactly on the bottom still goes below.
  if (controlTop + controlHeight + marginBottom + menuHeight > screenBottom)
    return controlTop - menuHeight - marginTop;
  return controlTop + controlHeight + marginBottom;
}

void TPopupMenu::ShowUnderControl(QWidget* control, int marginBottom, int marginTop) {
  if (!control) return;
  // The click that closes an open menu can also reach its button, which would open the menu again
  // at once. Calls up to 500 ms after the last closing are therefore ignored.
  if (lastClosed_.isValid() && lastClosed_.msecsTo(Now()) < 501) return;
  auto* button = qobject_cast<QToolButton*>(control);
  const bool wasCheckable = button && button->isCheckable();
  const bool wasChecked = button && button->isChecked();
  if (button) {
    // Qt ignores setChecked on a button that is not checkable, so this comes first; the guard
    // below restores the two in the opposite order for the same reason.
    button->setCheckable(true);
    button->setChecked(true);
  }
  isPopup_ = true;
  // However the menu ends, the button and the menu's state come back.
  const auto closed = qScopeGuard([&] {
    isPopup_ = false;
    lastClosed_ = Now();
    if (button) {
      button->setChecked(wasChecked);
      button->setCheckable(wasCheckable);
    }
  });
  QPoint p = control->mapToGlobal(QPoint(0, 0));
  // Only 1 to 7 are moved to 8; zero and negative positions, as on a screen to the left, stay as
  // they are.
  if (p.x() > 0 && p.x() < 8) p.setX(8);
  // Without a screen this far limit makes PopupTop choose the place below the control.
  int bottom = p.y() + 100000;
  if (QScreen* s = control->screen()) bottom = s->availableGeometry().bottom();
  const int y = PopupTop(p.y(), control->height(), MenuHeight(), marginBottom, marginTop, bottom);
  // exec returns only when the menu has closed, so the guard's closing time is the real one. With
  // a hook, it is the time the hook returns.
  if (ExecHook) ExecHook(QPoint(p.x(), y));
  else exec(QPoint(p.x(), y));
}

// --- combo box ----------------------------------------------------------------

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentIndexChanged, this, &TComboBox::SelectionChanged);
}

void TComboBox::AddUnselectedItem(const QString& text) {
  // The integer -1 as item data is the mark that IsUnselectable looks for, so ordinary items must
  // not carry it. The flags below need a QStandardItemModel, but the mark works with any model.
  addItem(text, -1);
  if (auto* m = qobject_cast<QStandardItemModel*>(model()))
    if (QStandardItem* it = m->item(count() - 1)) {
      it->setFlags(it->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
      QFont f = it->font();
      f.setBold(true);
      it->setFont(f);
    }
  hasUnselectedItems_ = true;
}

bool TComboBox::IsUnselectable(int index) const {
  if (index < 0 || index >= count()) return false;
  const QVariant d = itemData(index);
  // The type is checked as well because toInt also turns the text "-1" into -1; such an item stays
  // selectable.
  return d.isValid() && d.toInt() == -1 && d.typeId() == QMetaType::Int;
}

void TComboBox::SelectionChanged(int index) {
  // Going back with setCurrentIndex raises the same signal again; without this test Changed would
  // be sent although the choice had not changed.
  if (reverting_) return;
  if (hasUnselectedItems_ && IsUnselectable(index)) {
    reverting_ = true;
    setCurrentIndex(oldItemIndex_);
    reverting_ = false;
    return;
  }
  // Remembers the last accepted row as the one to go back to. Index -1, no selection, is accepted
  // too and is passed on.
  oldItemIndex_ = index;
  emit Changed(index);
}

void TComboBox::keyPressEvent(QKeyEvent* e) {
  if (hasUnselectedItems_) {
    const int i = currentIndex();
    // Jumps over a single marked row: with B at 2 and a caption at 1, Up goes to 0. The bounds
    // keep i - 2 and i + 2 inside the list. If the target is marked as well, SelectionChanged
    // returns to the last accepted row.
    if (e->key() == Qt::Key_Up && i > 1 && IsUnselectable(i - 1)) {
      setCurrentIndex(i - 2);
      e->accept();
      return;
    }
    if (e->key() == Qt::Key_Down && i < count() - 2 && IsUnselectable(i + 1)) {
      setCurrentIndex(i + 2);
      e->accept();
      return;
    }
  }
  QComboBox::keyPressEvent(e);
}

// --- expander -----------------------------------------------------------------

TExpander::TExpander(QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  header_ = new QToolButton(this);
  header_->setObjectName("header");
  header_->setCheckable(true);
  header_->setChecked(true);
  header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header_->setArrowType(Qt::DownArrow);
  header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  content_ = new QWidget(this);
  v->addWidget(header_);
  v->addWidget(content_);
  // Connected last, so checking the header above does not call SetExpanded before the content
  // exists.
  connect(header_, &QToolButton::toggled, this, &TExpander::SetExpanded);
}

void TExpander::SetText(const QString& text) { header_->setText(text); }

void TExpander::SetExpanded(bool expanded) {
  // setChecked raises toggled, which enters this method again; by then the header agrees, so it
  // goes no deeper. The outer call then sets the same arrow and visibility once more.
  if (header_->isChecked() != expanded) header_->setChecked(expanded);
  header_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  content_->setVisible(expanded);
}

bool TExpander::IsExpanded() const { return header_->isChecked(); }

void TExpander::SetBgColor(uint32_t color) {
  bgColor_ = color;
  ApplyColors();
}

void TExpander::SetBorderColor(uint32_t color) {
  borderColor_ = color;
  ApplyColors();
}

// A colour is 0xAARRGGBB, and 0 means none: 0xFF112233 becomes #ff112233. When both are 0 the
// sheet is emptied, which removes colours set earlier.
void TExpander::ApplyColors() {
  QString sheet;
  if (bgColor_) sheet += QStringLiteral("background: %1;").arg(QColor::fromRgba(bgColor_).name(QColor::HexArgb));
  if (borderColor_)
    sheet += QStringLiteral("border: 1px solid %1;").arg(QColor::fromRgba(borderColor_).name(QColor::HexArgb));
  header_->setStyleSheet(sheet.isEmpty() ? QString() : QStringLiteral("QToolButton#header {%1}").arg(sheet));
}

// --- spin box -----------------------------------------------------------------

void TSpinBox::SetZeroText(const QString& text) {
  if (text == zeroText_) return;
  zeroText_ = text;
  // Redraw the number with or without the zero text.
  const int v = value();
  // Moves the value away and back so that the text is made anew: in 0 to 10, a value of 0 goes to
  // 10 and returns, and 5 goes by way of 0. Unless signals are blocked, listeners to valueChanged
  // see both steps.
  setValue(v == minimum() ? maximum() : minimum());
  setValue(v);
  lineEdit()->setText(textFromValue(v));
}

QString TSpinBox::textFromValue(int value) const {
  // The zero text has to be handled alike here, in valueFromText and in validate, or the box would
  // show a text it could not read back or accept.
  if (value == 0 && !zeroText_.isEmpty()) return zeroText_;
  return QSpinBox::textFromValue(value);
}

int TSpinBox::valueFromText(const QString& text) const {
  if (!zeroText_.isEmpty() && text == zeroText_) return 0;
  return QSpinBox::valueFromText(text);
}

QValidator::State TSpinBox::validate(QString& input, int& pos) const {
  if (!zeroText_.isEmpty() && input == zeroText_) return QValidator::Acceptable;
  return QSpinBox::validate(input, pos);
}

void TSpinBox::keyPressEvent(QKeyEvent* e) {
  // While a zero text is set, Escape is swallowed here and does not reach the parent, where it
  // could close a dialog.
  if (!zeroText_.isEmpty() && e->key() == Qt::Key_Escape) {
    e->accept();
    return;
  }
  QSpinBox::keyPressEvent(e);
}

// --- speed button -------------------------------------------------------------

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
  setAutoRaise(true);
  ApplyOpacity();
}

void TSpeedButton::SetIsPressed(bool pressed) {
  isPressed_ = pressed;
  // Pressing makes the button checkable, since setChecked has no effect otherwise. Releasing
  // unchecks it but leaves it checkable.
  setCheckable(pressed || isCheckable());
  setChecked(pressed);
}

void TSpeedButton::SetDisabledOpacity(double opacity) {
  disabledOpacity_ = opacity;
  ApplyOpacity();
}

double TSpeedButton::CurrentOpacity() const {
  auto* e = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
  // The effect is enabled only while the button is disabled, so an enabled button reports 1.0
  // whatever disabledOpacity_ is.
  return e && e->isEnabled() ? e->opacity() : 1.0;
}

void TSpeedButton::changeEvent(QEvent* e) {
  QToolButton::changeEvent(e);
  // Qt also sends this event when a parent is enabled or disabled, so the button fades along with
  // its panel.
  if (e->type() == QEvent::EnabledChange) ApplyOpacity();
}

void TSpeedButton::ApplyOpacity() {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(this);
    // The button takes ownership of the effect, and later calls find and reuse it.
    setGraphicsEffect(effect);
  }
  effect->setOpacity(disabledOpacity_);
  effect->setEnabled(!isEnabled());
}

// --- tab control --------------------------------------------------------------

void TTabControl::SetHiddenTabs() {
  // Hiding the bar does not stop the keys that change pages; this flag makes keyPressEvent swallow
  // them.
  hiddenTabs_ = true;
  tabBar()->hide();
  tabBar()->setFocusPolicy(Qt::NoFocus);
  setDocumentMode(true);
  setStyleSheet(QStringLiteral("QTabWidget::pane { border: none; background: transparent; }"));
}

void TTabControl::keyPressEvent(QKeyEvent* e) {
  int key = e->key();
  // The hook sets key to 0 to say that it has used the key. Any other change affects only the test
  // below, as the base class gets the original event.
  if (OnDialogKey) OnDialogKey(key, e->modifiers());
  if (key == 0) {
    e->accept();
    return;
  }
  // Pages without tabs are changed by the program only, never by Ctrl+Tab.
  const bool switchKey = (e->modifiers() & Qt::ControlModifier) &&
                         (key == Qt::Key_Tab || key == Qt::Key_Backtab ||
                          key == Qt::Key_PageUp || key == Qt::Key_PageDown);
  if (hiddenTabs_ && switchKey) {
    e->accept();
    return;
  }
  QTabWidget::keyPressEvent(e);
}

QWidget* NewButtonBar(QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName("laButtons");
  bar->setAutoFillBackground(true);
  // The selector by object name keeps the background and the top line off the buttons placed in
  // the bar.
  bar->setStyleSheet("#laButtons { background: #F3F4F8; border-top: 1px solid #EBECF0; }");
  return bar;
}

// Hands the button back through AOk without a caption, which is left to the caller, as is placing
// the bar in the dialog's layout. A click ends the dialog with 1, the value of QDialog::Accepted.
QWidget* NewOkButtonBar(QDialog* ADialog, QPushButton*& AOk) {
  QWidget* bar = NewButtonBar(ADialog);
  bar->setFixedHeight(46);
  auto* bl = new QHBoxLayout(bar);
  bl->setContentsMargins(12, 0, 12, 0);
  AOk = new QPushButton(bar);
  AOk->setDefault(true);
  QObject::connect(AOk, &QPushButton::clicked, ADialog, [ADialog]() { ADialog->done(1); });
  // The stretch takes up the free width and so pushes the button to the far end.
  bl->addStretch(1);
  bl->addWidget(AOk);
  return bar;
}
