#pragma once
// The balloon that explains a part of a window: a clear cover over the whole
// owner window (a press anywhere closes it) holding a balloon with an icon,
// a header, a text, an optional pointing hand and an optional check box.
#include <QDialog>
#include <QPixmap>
#include <QPointF>

class QCheckBox;
class QLabel;
class QToolButton;

class TfBalloon : public QDialog {
  Q_OBJECT
 public:
  explicit TfBalloon(QWidget* owner);

  QWidget* laMain;
  QLabel* imgIcon;
  QLabel* imgHand;
  QToolButton* btnClose;
  QLabel* lblHeader;
  QLabel* lblInfo;
  QCheckBox* cbMain;
  // What lay under the cover when it opened, drawn as its background: a
  // desktop without a compositor paints a translucent window black.
  QPixmap Backdrop;

  // Header, text and check box placed under one another, the header
  // wrapped to the balloon's width; the balloon grows to hold them.
  void LayOut();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
};

// pos is in the owner's client coordinates. checkBoxChecked := the box was
// shown and ticked when the balloon closed.
void ShowBalloon(QWidget* owner, QPointF pos, int iconIndex, const QString& title,
                 const QString& description, const QString& checkBoxText, bool showHand, bool checkBox,
                 bool& checkBoxChecked);
// The balloon on screen, nullptr when none (tests close it).
TfBalloon* OpenBalloon();
