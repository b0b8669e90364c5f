#pragma once
// The main window: the header, the page host of the wizard, the options menu
// with the language menu, and the buttons; its creation and closing steps.
#include <QMainWindow>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class TLanguage;
class TPopupMenu;
class TTabControl;
class TSpeedButton;

// The close confirmation with a do-not-ask-again box: mrOK or mrCancel, and
// the box's state in checked. A failing dialog gives 0.
int ShowCloseDialog(QWidget* owner, const QString& question, const QString& checkCaption,
                    bool& checked);
using TCloseDialogHook = std::function<int(const QString& question, const QString& checkCaption,
                                           bool& checked)>;
void SetCloseDialogHook(TCloseDialogHook hook);

class TfMain : public QMainWindow {
  Q_OBJECT
 public:
  // The language files are read from languageFolder (the program's own when empty).
  explicit TfMain(const QString& languageFolder = QString(), QWidget* parent = nullptr);
  ~TfMain() override;

  // Loads a language and renews every caption; false when it cannot be loaded.
  bool LanguageChanged(const QString& languageName);
  // True: the stored bounds to the window; false: the window's to the settings.
  void ApplyFormBounds(bool toForm);
  void ShowPage(int index);
  int ActivePage() const;
  bool Closing() const { return closing_; }

  QPushButton* NextButton() const { return btnNext_; }
  QPushButton* BackButton() const { return btnBack_; }
  QPushButton* CloseButton() const { return btnClose_; }
  QLabel* Heading() const { return lblHeading_; }
  QLabel* WelcomeText() const { return lblWelcome_; }
  QMenu* LanguageMenu() const { return miLanguage_; }
  TTabControl* Pages() const { return tcMain_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void FormCreate(const QString& languageFolder);
  bool FormCloseQuery();
  void FormClose();
  void SetTexts();

  QString languageFolder_;
  bool loading_ = true;
  bool closing_ = false;
  bool canUpdateDrives_ = false;
  QString autoplayLetter_;
  QFrame* header_;
  QLabel* imgLogo_;
  QLabel* lblHeading_;
  QLabel* lblComment_;
  TTabControl* tcMain_;
  QLabel* imgWelcome_;
  QLabel* lblWelcome_;
  TSpeedButton* btnOptions_;
  TPopupMenu* pmOptions_;
  QMenu* miLanguage_;
  QPushButton* btnBack_;
  QPushButton* btnNext_;
  QPushButton* btnClose_;
  QTimer* tmrBounds_;
  TLanguage* language_;
};
