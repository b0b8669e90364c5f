#pragma once
// The community window: a picture, one button per network page the maker
// has (none where no address is set), centred, and a line of text. One at a
// time.
#include <QDialog>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

class TfCommunity : public QDialog {
  Q_OBJECT
 public:
  explicit TfCommunity(QWidget* owner = nullptr);
  ~TfCommunity() override;

  QLabel* imgMain;
  QWidget* laSocialButtons;
  QLabel* lblInfo;
  QWidget* laButtons;
  QPushButton* btnOk;
  // The network buttons, in the order of their kinds.
  const std::vector<QToolButton*>& Buttons() const { return FButtons; }
  // The first button's left edge for n buttons in a row of the given width.
  static int FirstButtonLeft(int rowWidth, int n);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void PlaceButtons();
  std::vector<QToolButton*> FButtons;
};

void ShowCommunity(QWidget* owner = nullptr);
TfCommunity* OpenCommunity();
