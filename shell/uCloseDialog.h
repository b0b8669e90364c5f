#pragma once
// The close confirmation: a picture, the question, a do-not-ask-again box,
// OK and Cancel. One at a time.
#include <QDialog>

#include "kit/uUIHelpers.h"

class QCheckBox;
class QLabel;
class QPushButton;

class TfCloseDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TfCloseDialog(QWidget* owner);
  // Makes the window wider (never narrower) until the box ends 16 units
  // before the first visible button.
  void FitWidth();

  QLabel* imgMain;
  QLabel* lblMain;
  QWidget* laButtons;
  QCheckBox* cbDontAsk;
  QPushButton* btnOk;
  QPushButton* btnCancel;
};

// mrOK, mrCancel (also for the close box), or 0 when a close dialog is
// already open or the dialog fails. dontAsk takes the box's state only on OK.
int ShowCloseDialog(QWidget* owner, TMsgDlgType type, const TMsgDlgButtons& buttons, bool& dontAsk,
                    const QString& checkBoxText, const QString& text);
// The open close dialog, nullptr when none (tests answer it).
TfCloseDialog* OpenCloseDialog();
