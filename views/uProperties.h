#pragma once
// The properties window: the computer, a drive (volume, disk, RAID set) or a
// found file. For a drive the user corrects how the program reads it (file
// system, first sector, sector count, sector size, cluster or block size,
// RAID geometry and member order); for a file, the size it is saved with.
// OK writes the corrections into the records of the registry and the
// found-file list (through views/uPropertiesValues, all or nothing); Reset
// shows the detected values; Cancel leaves every record as it was.
//
// The window lives in the views layer. What it needs from the layers above
// (the preview's details, the progress window, the go-to and RAID disk
// dialogs, the system description, help) reaches it through PropertiesHooks,
// which the main window fills and tests replace.
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/e_uTypes.h"
#include "views/uPropertiesValues.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QWidget;
class TATBinHex;
class TFileView;

enum TPropertiesObject { poSystem, poDrive, poFile, poFileByBuffer };

struct TPropertiesInfo {
  TPropertiesObject PropertiesObject = poSystem;
  PDriveInfo DriveInfo = nullptr;
  std::vector<PDriveInfo> PhysicalVolumes;
  int32_t FileNumber = -1;
  TFile aFile;
  bool IsFileDeleted = false;
  std::string Location;
};

using TPropertiesDetailsReceiver = std::function<void(int32_t fileIndex, const TDetails& details)>;

struct TPropertiesHooks {
  // Asks the preview for a file's details; the answer comes through the
  // receiver on the interface thread, possibly after the window closed.
  std::function<void(int32_t fileNumber, TPropertiesDetailsReceiver receiver)> RequestDetails;
  // The computer's name, the user's name and the operating system's name.
  std::function<void(QString& computer, QString& user, QString& os)> SystemInfo;
  // Runs a job in the modal progress window; unset, the job runs at once.
  std::function<void(QWidget* owner, const QString& header, std::function<void()> run,
                     std::function<void()> cancel)>
      RunWithProgress;
  // The go-to dialog: position, type (0 byte, 1 sector, 2 line), offset type
  // (0 absolute, 1 relative); false when cancelled. Unset: no Goto.
  std::function<bool(int64_t& position, int& gotoType, int& offsetType)> GoTo;
  // The RAID disk options dialog for one member; false when cancelled.
  // Unset: the member edit is disabled.
  std::function<bool(int32_t driveNumber, int64_t& offset, int64_t& size)> RaidDiskOptions;
  // The file a stream is saved to; empty when cancelled. Unset: a save dialog.
  std::function<QString(QWidget* owner, const QString& filter, const QString& suggested)> AskStreamFileName;
  // Opens a help topic; unset: Help is hidden.
  std::function<void(const QString& topic)> OpenHelp;
  // Called with the window once it is filled, before it is shown (tests drive
  // it from here; the call that shows it then returns when it is closed).
  std::function<void(class TfProperties* window)> OnShown;
};
TPropertiesHooks& PropertiesHooks();
void SetPropertiesGoToHook(std::function<bool(int64_t&, int&, int&)> hook);
void SetPropertiesRaidDiskHook(std::function<bool(int32_t, int64_t&, int64_t&)> hook);

class TfProperties : public QDialog {
  Q_OBJECT
 public:
  explicit TfProperties(QWidget* owner = nullptr);
  ~TfProperties() override;

  void SetPropertiesInfo(const TPropertiesInfo& info);
  const TPropertiesInfo& PropertiesInfo() const { return FPropertiesInfo; }
  bool CanEdit() const { return FCanEdit; }
  void SetCanEdit(bool v) { FCanEdit = v; }
  void FillProperties(bool ADefault);

  // The buttons' work (the tests press them through these too).
  void actOkExecute();
  void actCancelExecute();
  void actResetExecute();
  void actRaidUpExecute();
  void actRaidDownExecute();
  void actRaidEditExecute();
  void actAdsGoToExecute();
  void actAdsSaveExecute();
  // The name the stream Save dialog offers for the selected stream.
  QString SuggestedStreamFileName() const;
  void cbAdsSystemChange();
  void btnFileSizeClick();
  void tcMainChange();

  // The tabs now shown, in order.
  std::vector<QWidget*> ShownTabs() const;
  bool PropertiesChanged() const { return FPropertiesChanged; }
  // The last message a refused OK showed (empty when none).
  QString LastRefusal() const { return FLastRefusal; }

  // --- controls (named as the tabs name them; tests reach them here)
  QTabWidget* tcMain;
  QWidget *tiHardDrive, *tiPhysicalDrive, *tiFile, *tiSystem, *tiRaid, *tiDetails, *tiAds;
  QPushButton *btnOk, *btnCancel, *btnReset, *btnHelp;
  QAction *actRaidEdit, *actRaidUp, *actRaidDown, *actAdsGoTo, *actAdsSave;
  // system
  QLabel *imgSystem, *lblSystemValue, *lblSystemDrives, *lblSystemVolumes, *lblSystemPhysicalDrives;
  QLineEdit *edSystemComputer, *edSystemUser;
  TFileView* fvSystemDrives;
  // volume
  QLabel *imgHardIcon, *imgHardUsed, *lblHardSectorsPerCluster, *lblHardClusterSize;
  QLineEdit *edHardName, *edHardType, *edHardUsed, *edHardFree, *edHardSize, *edHardClusterSize;
  QComboBox *cmbHardFileSystem, *cmbHardBytesPerSector, *cmbHardSectorsPerCluster;
  QLineEdit *edHardFirstSector, *edHardSectorsCount;
  QLineEdit *edHardFileSystemReadOnly, *edHardFirstSectorReadOnly, *edHardSectorsCountReadOnly,
      *edHardBytesPerSectorReadOnly, *edHardSectorsPerClusterReadOnly;
  // The drive's notes where the window has no disk page to show them (a
  // mounted file that holds a bare volume).
  QLabel* edHardNotes = nullptr;
  QLabel* lblHardNotes = nullptr;
  // physical disk
  QComboBox *cmbPhysicalName, *cmbPhysicalBytesPerSector;
  QLabel *imgPhysicalIcon, *lblPhysicalDrives;
  QLineEdit *edPhysicalName, *edPhysicalType, *edPhysicalSize, *edPhysicalSerialNumber;
  // What opening the drive refused, and why; which parent each file of a
  // virtual disk was read over.
  QLabel* edPhysicalNotes = nullptr;
  QLabel* lblPhysicalNotes = nullptr;
  QLineEdit *edPhysicalSectorsCount, *edPhysicalSectorsCountReadOnly, *edPhysicalBytesPerSectorReadOnly;
  TFileView* fvPhysicalDrives;
  // RAID
  QComboBox *cmbRaidType, *cmbRaidBlockOrder, *cmbRaidBlockSize, *cmbRaidDisksInGroup,
      *cmbRaidParityGroupOffset;
  QSpinBox* sbRaidRotateParity;
  QLineEdit *edRaidType, *edRaidBlockOrder, *edRaidBlockSize, *edRaidDisksInGroup,
      *edRaidParityGroupOffset, *edRaidRotateParity;
  QWidget* laRaidStatus;
  QLabel* lblRaidStatusValue;
  TFileView* fvRaidDrives;
  QMenu* pmRaid;
  // file
  QLabel *imgFileIcon, *lblFileOnDisk, *lblFileAttributes, *lblFileAttributesValue;
  QLineEdit *edFileName, *edFileType, *edFileStatus, *edFileLocation, *edFileSize, *edFileSizeEdit,
      *edFileOnDisk, *edFileCreated, *edFileModified, *edFileAccessed;
  QPushButton* btnFileSize;
  // details and streams
  TFileView* fvDetails;
  TFileView* fvAds;
  QWidget *laAds, *laAdsViewer, *laAdsMenu;
  QSplitter* spAds;
  TATBinHex* bhADS;
  QPushButton *btnAdsGoTo, *btnAdsSave;
  QComboBox* cmbAdsEncoding;
  QCheckBox* cbAdsSystem;
  QLabel* lblAdsEmpty;
  QMenu* pmAds;

  // State the tests look at.
  const TRaidDisks& RaidDisks() const { return FRaidDisks; }
  const TADSDynArray& Ads() const { return FAds; }
  const TDetailItems& DetailItems() const { return FDetailItems; }
  const PDrivesInfo& PhysicalDrives() const { return FPhysicalDrives; }
  // Reads bytes of the selected stream as the hex view asks for them.
  bool ReadAdsBuffer(uint8_t* dest, int32_t count, int32_t& read, int64_t pos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* e) override;

 private:
  void BuildSystemTab();
  void BuildHardTab();
  void BuildPhysicalTab();
  void BuildRaidTab();
  void BuildFileTab();
  void BuildDetailsTab();
  void BuildAdsTab();
  void ChangeLanguage();

  void ShowTabs(const std::vector<QWidget*>& tabs);
  void AddTab(QWidget* tab);
  void AddCaption(QWidget* tab, const QString& caption);
  void UpdateCaption();
  void UpdateFormWidth();
  void UpdateResetAction();
  QString TabTitle(QWidget* tab) const;

  // system tab
  void FillSystem();
  void FillSystemDrives(int kind);
  // volume and physical tabs
  void FillHardDrive(bool ADefault);
  void FillPhysicalDrives();
  void FillPhysicalDrive(PDriveInfo d);
  void cmbHardClusterChange();
  void cmbHardFileSystemChange();
  // RAID tab
  void FillRaid(bool ADefault);
  void FillRaidBlockOrders(const TRaidInfo& D);
  void FillRaidBlockSizes(const TRaidInfo& D);
  void FillRaidDisksInGroup();
  void FillRaidParityGroupOffset();
  void UpdateRaidRotateParity();
  void UpdateRaidTwins();
  void UpdateRaidActions();
  void cmbRaidTypeChange();
  void cmbRaidBlockOrderChange();
  TRaidType SelectedRaidType(bool& any) const;
  // file tabs
  void FillFile(bool ADefault);
  void FillDetails();
  void AddFileDetails();
  void DetailsReceived(int32_t index, const TDetails& details);
  void FillAds();
  void FillAdsList(bool restoreSelection);
  void UpdateAdsViewer();
  // False with the reason (the system's, or the bytes that could not be read).
  bool SaveAds(const std::string& fileName, std::string& why);
  TFile* GetFile();
  bool IsDriveEntry(const TFile& f) const;

  props::TPropertiesEdit CollectEdits() const;
  bool NumberKeyFilter(QObject* watched, QEvent* event);

  TPropertiesInfo FPropertiesInfo;
  bool FCanEdit = false;
  bool FRaidCanEdit = false;
  bool FPropertiesChanged = false;
  PDrivesInfo FPhysicalDrives;
  TRaidDisks FRaidDisks;
  int32_t FRaidBlockOrderItemIndex = -1;
  int FDefaultFormWidth = 0;
  std::vector<std::pair<QWidget*, QString>> FCaptions;
  std::vector<std::pair<QWidget*, QString>> FTabTitles;
  int32_t FDetailGroups = 0;
  TDetailItems FDetailItems;
  TADSDynArray FAds;
  bool FFilling = false;
  QString FLastRefusal;
  // Lives as long as the window; a details answer holds it weakly, so one
  // that comes after the window closed finds nothing to write into.
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};

// The open window, nullptr when none (tests answer it).
TfProperties* OpenPropertiesWindow();
// Shows the window modally for the object; false at once while one is open,
// false when it closes without OK or fails.
bool ShowPropertiesWindow(const TPropertiesInfo& AInfo, bool ACanEdit, QWidget* owner = nullptr);
