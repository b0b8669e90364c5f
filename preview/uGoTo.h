#pragma once
// The go-to dialog of the byte views: a position typed in decimal or
// hexadecimal, counted in bytes, sectors or lines, absolute or relative to
// where the view stands. Its last values are remembered for the run of the
// program and shared by every view that opens it.
#include <QDialog>
#include <QString>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class TATBinHex;

enum TGotoType { gtByte, gtSector, gtLine };
enum TGotoOffsetType { gotAbsolute, gotRelative };

// --- the dialog's arithmetic, callable without a window ---
// A position as the box shows it: upper-case hex digits without a prefix, or
// signed decimal.
QString GoToPositionText(int64_t APosition, bool AHexMode);
// The typed text read back: thousands separators and blanks dropped, empty
// is 0, hex through the engine's reader (an optional "0x"), decimal as a
// signed 64-bit number. False for anything else, including a number that
// does not fit 64 bits.
bool GoToParsePosition(const QString& AText, bool AHexMode, int64_t& APosition);
// Whether a typed character may enter the box.
bool GoToAcceptsChar(QChar AChar, bool AHexMode);
// What Up adds (Down subtracts): 1, or with Ctrl 16 in hex and 10 in decimal.
int64_t GoToStep(bool ACtrl, bool AHexMode);
// Applies a dialog result to a viewer.
void GoToApply(TATBinHex* AViewer, int64_t APosition, TGotoType AGotoType, TGotoOffsetType AOffsetType);

class TfGoTo : public QDialog {
 public:
  explicit TfGoTo(QWidget* parent = nullptr);

  bool HexMode() const;
  void SetHexMode(bool AValue);
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t AValue);
  TGotoType GotoType() const;
  void SetGotoType(TGotoType AValue);
  TGotoOffsetType OffsetType() const;
  void SetOffsetType(TGotoOffsetType AValue);
  bool PositionError() const { return FPositionError; }
  // Parses the box now instead of after the 1 ms timer.
  void UpdatePosition();

  QLineEdit* edPosition = nullptr;
  QComboBox* cmbBytes = nullptr;
  QCheckBox* cbHex = nullptr;
  QRadioButton* rbAbsolute = nullptr;
  QRadioButton* rbRelative = nullptr;
  QPushButton* btnGo = nullptr;
  QPushButton* btnCancel = nullptr;
  QLabel* lblPosition = nullptr;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void SetError(bool AValue);
  void GoClick();

  QTimer* tmrUpdatePosition = nullptr;
  int64_t FPosition = 0;
  bool FPositionError = false;
  bool FRendering = false;
};

// Shows the dialog preset with the remembered values; true with the new
// position, count and offset kind when it closed with Go. False at once while
// another go-to dialog is open.
bool ShowGoToDialog(int64_t& APosition, TGotoType& AGotoType, TGotoOffsetType& AOffsetType);
// The dialog while ShowGoToDialog runs (tests drive it), else nullptr.
TfGoTo* GoToDialog();
// Back to the values of a fresh start (hex off, 0, bytes, absolute).
void ResetGoToMemory();
