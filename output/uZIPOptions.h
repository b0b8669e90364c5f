#pragma once
// The ZIP options page: the archive file, the folder structure inside it,
// repairing forbidden characters without asking, the compression method, an
// optional password and an optional split into volumes; and the checks made
// before the archive is written (an old archive or its volumes deleted after
// one question, a test file where there is none, the same-drive question).
#include <QLocale>
#include <functional>
#include <string>

#include "engine/e_uTypes.h"
#include "kit/uWizardPage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The volume size the box's text and unit stand for, in bytes: the text up
// to its first blank, thousands separators dropped, read as a whole number
// or (with a decimal separator) as a decimal number in the locale, times
// the unit (0 bytes, 1 KB, 2 MB, 3 GB; any other index MB). Text that is no
// number, or a size that does not fit, gives 0: no split.
int64_t ZIPVolumeSizeOf(const QString& text, int unitIndex, const QLocale& locale = QLocale());
// A character the volume box takes: a digit or the locale's decimal or
// thousands separator (nothing above code 255).
bool IsVolumeSizeChar(QChar c, const QLocale& locale = QLocale());
// The name the save dialog gave, with ".zip" when it has no extension (a
// point in a folder name does not count).
QString ZIPFileNameOf(const QString& chosen);

class TfrmZIPOptions : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmZIPOptions(QWidget* parent = nullptr);

  void PrepareInfo();
  void ApplySettings(bool toForm) override;
  void PostInfo() override;
  void ChangeLanguage() override;
  bool CanProcess(const TRecoveryFiles& files);

  QString FileName() const;
  TZIPCompressionMethod CompressionMethod() const;
  int64_t VolumeSize() const;
  QString Password() const;
  // The list entries of the volume box: 100 KB, 512 KB, 1 MB, 5 MB, 100 MB
  // and the largest FAT32 file (4095 MB).
  void SelectVolumeEntry(int index);

  // The save dialog (a test answers it): the start path and the filter; the
  // chosen name, empty when none was chosen.
  std::function<QString(const QString& start, const QString& filter)> SaveDialog;

  QLabel* lblPath;
  QLineEdit* edPath;
  QPushButton* btnPath;
  QCheckBox* cbRestoreFolders;
  QCheckBox* cbReplaceSymbols;
  QLineEdit* edUnknownSymbols;
  QLabel* lblCompression;
  QRadioButton* rbCompressionStore;
  QRadioButton* rbCompressionFast;
  QRadioButton* rbCompressionNormal;
  QRadioButton* rbCompressionBest;
  QCheckBox* cbVolumes;
  QComboBox* cmeVolumes;
  QComboBox* cmbVolumesType;
  QCheckBox* cbPassword;
  QLineEdit* edPassword;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void UpdateEnabled();
  void PathClick();
  bool FUpdating = false;
};
