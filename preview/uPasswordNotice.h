#pragma once
// The notice a preview shows instead of a protected file: a faded padlock,
// a line of text and, where the preview can retry with a password, a button
// that asks for it. Shared by the document and spreadsheet frames.
#include <QWidget>

class QLabel;
class QPushButton;

class TPasswordNotice : public QWidget {
 public:
  TPasswordNotice(bool AWithButton, QWidget* parent = nullptr);
  QLabel* imgPassword = nullptr;
  QLabel* lblPassword = nullptr;
  QPushButton* btnPassword = nullptr;  // nullptr without a button
  // The button's text with its width: at least 100, else the text and 8 a side.
  void SetButtonText(const QString& AText);
};

// The padlock picture: drawn, so it needs no icon theme.
QPixmap PadlockPixmap(int ASize, double AScale);
