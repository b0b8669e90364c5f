#pragma once
// The about window: the program's picture, its version, the maker's web
// site and support address (each hidden when not set). One at a time.
#include <QDialog>

class QLabel;
class QPushButton;

class TfAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfAbout(QWidget* owner = nullptr);

  QLabel* imgMain;
  QLabel* lblVersion;
  QWidget* laWeb;
  QLabel* lblWeb;
  QWidget* laSupport;
  QLabel* lblSupport;
  QWidget* laButtons;
  QPushButton* btnOk;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
};

// Shows the about window modally; returns at once while one is open.
void ShowAbout(QWidget* owner = nullptr);
TfAbout* OpenAbout();
