#pragma once
// The disk range control: a bar with two handles over the whole drive and a
// frame that joins it with a whole-drive / part choice, a start edit, a size
// edit and a unit box. The range is kept as two fractions of the drive, so
// the bar, the edits and every unit show one range. The arithmetic and the
// number texts live in TDiskRange, which tests use without a window.
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QRadioButton;

enum TSizeUnit { suSectors, suBytes, suKB, suMB, suGB, suTB };

// Start and length of a range as fractions of the drive, 0..1 each, their
// sum at most 1.
struct TRangeFractions {
  double From = 0.0;
  double Size = 1.0;
  // A new start keeps the end where it was (the size may shrink to 0).
  void SetFrom(double value);
  // A new size pulls the start back so that the range still fits.
  void SetSize(double value);
};

// The numbers behind the frame: the drive, the unit, the range, and the
// texts of the edits in the user's locale (QLocale()).
class TDiskRange {
 public:
  int64_t DiskSize = 0;        // bytes
  int32_t BytesPerSector = 512;
  TSizeUnit Unit = suSectors;
  TRangeFractions Range;

  // The unit box's index; any other index counts as sectors.
  static TSizeUnit UnitOfIndex(int index);
  static int64_t Multiplier(TSizeUnit unit, int32_t bytesPerSector);
  int64_t Multiplier() const { return Multiplier(Unit, BytesPerSector); }
  // Sectors and bytes are whole units; the others show up to two
  // decimals, trailing zero decimals dropped. Thousands separators always.
  QString Format(double value) const;
  // The edit's text trimmed, thousands separators removed, read in the
  // user's locale; whole for sectors and bytes. False when it is no number.
  bool Parse(const QString& text, double& number) const;
  // A typed character the edits take: a digit, the decimal or the
  // thousands separator (nothing above code 255).
  static bool IsAcceptedChar(QChar c);

  // Texts from the range: the drive's size, the start and the length.
  QString DiskText() const;
  QString StartText() const;
  QString SizeText() const;

  // The user typed into the start edit: the end stays. True when the size
  // changed with it (its edit is then rewritten). Text that is no number
  // changes nothing.
  bool TypeStart(const QString& text);
  // The user typed into the size edit. True when the start was pulled back.
  bool TypeSize(const QString& text);

  // Presets in sectors (the caller's order: size, sector size, then these).
  void SetFirstSector(int64_t sector);
  void SetSectorsCount(int64_t count);

  // The range the edits' texts stand for, in sectors, kept on the drive.
  int64_t FirstSectorOf(const QString& startText) const;
  int64_t SectorsCountOf(const QString& startText, const QString& sizeText) const;
  int64_t DiskSectors() const { return BytesPerSector > 0 ? DiskSize / BytesPerSector : 0; }

 private:
  // Whole bytes at a fraction of the drive.
  int64_t BytesAt(double fraction) const;
};

// The bar: the whole drive as a track, a handle at each end of the range,
// the drive's first and last value written under the ends.
class TDiskSize : public QWidget {
  Q_OBJECT
 public:
  explicit TDiskSize(QWidget* parent = nullptr);

  double ValueFrom() const { return range_.From; }
  double ValueSize() const { return range_.Size; }
  void SetValueFrom(double value);
  void SetValueSize(double value);
  // Both at once, as given (already a valid range).
  void SetRange(const TRangeFractions& range);
  QString TextFrom() const { return textFrom_; }
  QString TextTo() const { return textTo_; }
  void SetTextFrom(const QString& text);
  void SetTextTo(const QString& text);
  // Only when the user drags a handle.
  std::function<void()> OnChanged;

  QWidget* FButtonFrom;
  QWidget* FButtonTo;
  QFrame* FLineBefore;
  QFrame* FLineAfter;
  QFrame* FLineActive;
  QLabel* FLabelFrom;
  QLabel* FLabelTo;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void LayoutParts();
  void Recolor();
  TRangeFractions range_;
  QString textFrom_ = QStringLiteral("0");
  QString textTo_;
  double buttonX_ = 0;
  double mouseX_ = 0;
};

// The frame: "Full Data" or "Partial Content", start, size, unit and bar.
// A caller presetting a range sets, in this order, DiskSize,
// BytesPerSector, then FirstSector and SectorsCount.
class TfrmDiskSize : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmDiskSize(QWidget* parent = nullptr);

  void PrepareInfo(bool fullDataByDefault);
  void SetDiskSize(int64_t bytes);
  void SetBytesPerSector(int32_t value);
  void SetFirstSector(int64_t sector);
  void SetSectorsCount(int64_t count);
  void SetFullData(bool value);
  bool FullData() const;
  // 0 and the whole drive with "Full Data"; the edits' range otherwise.
  int64_t FirstSector() const;
  int64_t SectorsCount() const;
  const TDiskRange& Range() const { return range_; }
  // The user switched the choice, typed a number or dragged a handle.
  std::function<void()> OnChanged;

  QRadioButton* rbFullData;
  QRadioButton* rbPartialContent;
  QComboBox* cmbUnits;
  QLabel* lblStart;
  QLabel* lblSize;
  QLineEdit* edStart;
  QLineEdit* edSize;
  TDiskSize* FDiskSizeObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void ShowTexts();
  void UpdateEnabled();
  void Typed(bool start);
  void UnitChanged();
  void BarChanged();
  void RadioChanged();
  void Changed();

  TDiskRange range_;
  bool FUpdating = false;
};
