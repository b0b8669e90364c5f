#pragma once
// The control kit: Qt controls with the program's look and the few
// behaviours it adds (heading items in combo boxes, tidy popup separators, a
// page host without tabs, a zero text for spin boxes...). It sits beneath
// the previews and the shell, which both build with it.
#include <QComboBox>
#include <QDateTime>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <functional>
#include <vector>

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The grey strip along a dialog's foot that holds its buttons.
QWidget* NewButtonBar(QWidget* parent);
// The strip of a dialog with a single button: OK at its right, the default,
// closing the dialog with 1.
QWidget* NewOkButtonBar(QDialog* ADialog, QPushButton*& AOk);

class TListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit TListBox(QWidget* parent = nullptr);
  void SetBorder(bool border);
  bool Border() const { return border_; }

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void Restyle();
  bool border_ = true;
};

class TStringGrid : public QTableWidget {
  Q_OBJECT
 public:
  explicit TStringGrid(QWidget* parent = nullptr);
  void SetBorder(bool border);
  bool Border() const { return border_; }

 private:
  bool border_ = true;
};

// A memo without a frame whose text starts at the edge.
class TMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TMemo(QWidget* parent = nullptr);
};

// Which separators of a menu to hide while it is open: separators at the
// start, right after another visible separator, or after the last visible
// ordinary item. items: (is a separator, is visible), in order.
std::vector<bool> SeparatorsToHide(const std::vector<std::pair<bool, bool>>& items);

class TPopupMenu : public QMenu {
  Q_OBJECT
 public:
  explicit TPopupMenu(QWidget* parent = nullptr);
  // Top-level items without a style get this one ("styleLookup" property).
  void ChangeItemsStyle(const QString& newStyle);
  static void ChangeSubitemsStyle(QMenu* parentItem, const QString& newStyle);
  // Opens the menu under the control, or above it when it would not fit on
  // the screen. Within 500 ms of the last close through here nothing opens:
  // the click that closed the menu does not reopen it.
  void ShowUnderControl(QWidget* control, int marginBottom, int marginTop);
  bool IsPopup() const { return isPopup_; }
  // The height the menu needs with its separators tidied.
  int MenuHeight();
  // Where ShowUnderControl opens for a control at controlTop (screen
  // coordinates) of the given height, on a screen whose work area ends at
  // screenBottom.
  static int PopupTop(int controlTop, int controlHeight, int menuHeight, int marginBottom,
                      int marginTop, int screenBottom);
  // Hides the separators as SeparatorsToHide says; RestoreSeparators undoes it.
  void TidySeparators();
  void RestoreSeparators();
  // The clock, replaceable in tests.
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
  // Tests replace the modal loop of the menu (it gets the position).
  std::function<void(const QPoint&)> ExecHook;

 private:
  bool isPopup_ = false;
  QDateTime lastClosed_;
  std::vector<QAction*> hidden_;
};

// Items added with AddUnselectedItem are headings the user cannot choose.
class TComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TComboBox(QWidget* parent = nullptr);
  void AddUnselectedItem(const QString& text);
  bool IsUnselectable(int index) const;
  // The selected item's text; empty when none is selected.
  QString Text() const { return currentIndex() < 0 ? QString() : currentText(); }
 signals:
  // Raised for every change the user may make (headings never).
  void Changed(int index);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void SelectionChanged(int index);
  bool hasUnselectedItems_ = false;
  int oldItemIndex_ = -1;
  bool reverting_ = false;
};

// A captioned panel that folds its content away.
class TExpander : public QWidget {
  Q_OBJECT
 public:
  explicit TExpander(QWidget* parent = nullptr);
  void SetText(const QString& text);
  void SetExpanded(bool expanded);
  bool IsExpanded() const;
  // 0 leaves the look's colour ($AARRGGBB).
  void SetBgColor(uint32_t color);
  void SetBorderColor(uint32_t color);
  uint32_t BgColor() const { return bgColor_; }
  uint32_t BorderColor() const { return borderColor_; }
  QWidget* Content() const { return content_; }
  QToolButton* Header() const { return header_; }

 private:
  void ApplyColors();
  QToolButton* header_;
  QWidget* content_;
  uint32_t bgColor_ = 0;
  uint32_t borderColor_ = 0;
};

// A spin box that shows ZeroText for the value 0.
class TSpinBox : public QSpinBox {
  Q_OBJECT
 public:
  explicit TSpinBox(QWidget* parent = nullptr) : QSpinBox(parent) {}
  void SetZeroText(const QString& text);
  QString ZeroText() const { return zeroText_; }

 protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& pos) const override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QString zeroText_;
};

// A flat button that can stay pressed and fades when disabled.
class TSpeedButton : public QToolButton {
  Q_OBJECT
 public:
  explicit TSpeedButton(QWidget* parent = nullptr);
  void SetIsPressed(bool pressed);
  bool IsPressed() const { return isPressed_; }
  void SetDisabledOpacity(double opacity);
  double DisabledOpacity() const { return disabledOpacity_; }
  // The opacity the button is drawn with now.
  double CurrentOpacity() const;

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void ApplyOpacity();
  bool isPressed_ = false;
  double disabledOpacity_ = 0.4;
};

// A tab control that can be a page host without tabs.
class TTabControl : public QTabWidget {
  Q_OBJECT
 public:
  explicit TTabControl(QWidget* parent = nullptr) : QTabWidget(parent) {}
  void SetHiddenTabs();
  bool HiddenTabs() const { return hiddenTabs_; }
  // Sees every key before the control handles it; may change or clear it.
  std::function<void(int& key, Qt::KeyboardModifiers shift)> OnDialogKey;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool hiddenTabs_ = false;
};
