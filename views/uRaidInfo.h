#pragma once
// The RAID disk options dialog: where one member disk's data starts (its
// offset) and how large it is, typed in bytes, KB to TB or sectors, for a set
// assembled by hand in the properties window.
#include <QDialog>
#include <QString>

#include <cstdint>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// --- the dialog's arithmetic, callable without a window ---
// Bytes one shown unit stands for: Byte, KB, MB, GB, TB, then the drive's
// sector (ABytesPerSector, 512 when it is not above 0); 1 for an unknown item.
int64_t RaidInfoUnitFactor(int AItem, int32_t ABytesPerSector);
// A shown number in bytes; a product past 64 bits stays at the largest value
// rather than wrapping into a small or negative one.
int64_t RaidInfoToBytes(int64_t AValue, int64_t AFactor);
// The box's text read back: trimmed, empty is 0, else a whole decimal number
// of 64 bits. False for anything else.
bool RaidInfoParse(const QString& AText, int64_t& AValue);
// Whether a typed character may enter a box: the digits alone.
bool RaidInfoAcceptsChar(QChar AChar);
// Reset has something to do unless the member covers the whole drive.
bool RaidInfoResetEnabled(int64_t AOffsetBytes, int64_t ASizeBytes, int64_t ADriveSize);
// The warning: the member reaches past the drive's end.
bool RaidInfoAttention(bool ADriveValid, int64_t AOffsetBytes, int64_t ASizeBytes, int64_t ADriveSize);

class TfRaidInfo : public QDialog {
 public:
  explicit TfRaidInfo(QWidget* parent = nullptr);

  int32_t DriveNumber() const { return FDriveNumber; }
  void SetDriveNumber(int32_t AValue);
  // In bytes; writing stores the number as it is shown in the box's unit.
  int64_t Offset() const;
  void SetOffset(int64_t AValue);
  int64_t Size() const;
  void SetSize(int64_t AValue);
  bool Error() const { return FError; }

  // The drive's size in bytes, 0 for a drive number that names none.
  int64_t DriveSize() const;
  int32_t DriveBytesPerSector() const;
  bool DriveValid() const;

  QLabel* lblOffset = nullptr;
  QLineEdit* edOffset = nullptr;
  QComboBox* cmbOffsetType = nullptr;
  QLabel* lblSize = nullptr;
  QLineEdit* edSize = nullptr;
  QComboBox* cmbSizeType = nullptr;
  QLabel* lblAttention = nullptr;
  QPushButton* btnReset = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QFrame* lnButtons = nullptr;

  void btnOkClick();
  void btnResetClick();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void FormCreate();
  void edOffsetChangeTracking();
  void edSizeChangeTracking();
  void UpdateState();
  void SetBoxColour(QLineEdit* ABox, bool ARed);
  void ShowNumber(QLineEdit* ABox, int64_t AValue);

  int32_t FDriveNumber = -1;
  int64_t FOffset = 0;
  int64_t FSize = 0;
  bool FError = false;
  bool FShowing = false;  // a box is being filled by the code, not typed into
};

// Shows the dialog for one member; on OK AOffset and ASize become the values
// in bytes and the answer is true. False at once while one is already open,
// and for any other close.
bool ShowRaidDiskOptions(int32_t ADriveNumber, int64_t& AOffset, int64_t& ASize);
// The dialog while ShowRaidDiskOptions runs (tests drive it), else nullptr.
TfRaidInfo* RaidInfoDialog();
