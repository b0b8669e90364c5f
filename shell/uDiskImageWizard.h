#pragma once
// The disk-image wizard ("Save Image"): the drives to image with a sector
// range each, then a local disk (target, space and FAT checks, the writing
// page) or an FTP server (options, the remote browser, the upload). The
// select page lives here, beside the range frame of the shell it hosts;
// the other pages come from output/uDiskImagePages.h and the FTP pages.
#include <QDialog>
#include <cstdint>
#include <vector>

#include "engine/e_uTypes.h"
#include "kit/uWizardPage.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class TFileView;
class TRecoveryImage;
class TfrmDiskSize;
class TfrmFTPClient;
class TfrmFTPOptions;
class TfrmFTPUpload;
class TfrmSaveImageDiskOptions;
class TfrmSaveImageDiskProcess;
class TfrmSaveImageType;

class TfrmSaveImageSelect : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmSaveImageSelect(QWidget* parent = nullptr);
  void PrepareInfo(const std::vector<int32_t>& driveNumbers);
  void ChangeLanguage() override;
  const TSaveDiskImages& Images() const { return FDiskImages; }
  // The sort of the list lasts while the program runs.
  static int SortColumn;
  static int SortDirection;
  void ColumnClick(int column);
  // The list's order by the current column (tags are image indexes).
  int32_t Compare(int32_t a, int32_t b) const;

  TFileView* FFileView;
  QGroupBox* gbSize;
  TfrmDiskSize* frmDiskSize;
  QTimer* tmrSort;

 private:
  void SelChanged();
  void SizeChanged();
  bool FFilling = false;
  TSaveDiskImages FDiskImages;
};

class TfSaveImage : public QDialog {
  Q_OBJECT
 public:
  explicit TfSaveImage(const std::vector<int32_t>& driveNumbers, QWidget* parent = nullptr);
  ~TfSaveImage() override;

  // What showing the window does: the select page prepared and shown.
  void FormShow();
  void ShowPage(int index);
  int ActivePage() const { return FActivePage; }
  void NextClick();
  void BackClick();
  void CancelClick();
  // The stop question of a run (e_Message 4); tests answer it through the
  // message hook.
  bool ConfirmStop();

  TfrmSaveImageSelect* frmSelect = nullptr;
  TfrmSaveImageType* frmType = nullptr;
  TfrmSaveImageDiskOptions* frmDiskOptions = nullptr;
  TfrmSaveImageDiskProcess* frmDiskProcess = nullptr;
  TfrmFTPOptions* frmFTPOptions = nullptr;
  TfrmFTPClient* frmFTPClient = nullptr;
  TfrmFTPUpload* frmFTPUpload = nullptr;

  QLabel* lblHeading;
  QLabel* lblComments;
  QPushButton* btnBack;
  QPushButton* btnNext;
  QPushButton* btnCancel;
  QStackedWidget* tcMain;
  TRecoveryImage* FRecoveryImage;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  void SetNextEnabled(QObject* sender, bool enabled);
  void EndState();
  // The comment of a run that did not go through; why: what stopped it,
  // empty when the pages said so themselves.
  void EndNotDone(const QString& why);
  void Place(int index, TWizardPage* page);
  template <class Page>
  void CopyConnection(Page& page);
  std::vector<int32_t> FDriveNumbers;
  int FActivePage = -1;
  bool FRunning = false;
  bool FEnded = false;
  std::vector<QWidget*> FTabs;
};

// Opens the wizard modally for the drives (nothing while one is open).
void ShowSaveImageDialog(const std::vector<int32_t>& driveNumbers, QWidget* parent = nullptr);
