#pragma once
// The main window: the header, the wizard's seventeen pages, the options menu
// with the language menu, and the buttons; its creation and closing steps and
// the page flow (which page Next and Back lead to, the check before Next, the
// busy state while a job runs inside the Next handler).
//
// Adding a page: give the window a TWizardRoad for its index (SetRoad), in
// InstallWizardRoads (shell/uMainRoads.cpp). The road creates the page's
// frame (on first use, or at start with AtStart), prepares it each time it is
// entered forward and, where the page needs them, checks before Next and
// says what Next and Back do. The window places the frame on its tab, wires
// the page's events and accepts them only while that page shows.
#include <QMainWindow>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

#include "engine/e_uTypes.h"

class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QPushButton;
class QShortcut;
class QTimer;
class TLanguage;
class TPopupMenu;
class TRecoveryImage;
class TTabControl;
class TSpeedButton;
class TWizardPage;
class TfMain;
class TSaveAnalysisInfo;

// The close confirmation with a do-not-ask-again box: mrOK or mrCancel, and
// the box's state in checked. A failing dialog gives 0.
int ShowCloseDialog(QWidget* owner, const QString& question, const QString& checkCaption,
                    bool& checked);
using TCloseDialogHook = std::function<int(const QString& question, const QString& checkCaption,
                                           bool& checked)>;
void SetCloseDialogHook(TCloseDialogHook hook);

// The image files to mount come from the mount dialog (ShowMountImageDialog,
// SetMountImageDialogHook), which the window's tests answer.
#include "output/uMountImage.h"

// The page numbers of the wizard.
enum TWizardPageIndex : int {
  wpWelcome, wpChooseDrive, wpAnalyseType, wpAnalyseOptions, wpReanalyse, wpResult, wpPreview,
  wpRecoverType, wpFinish, wpSaveOptions, wpSaveProgress, wpZIPOptions, wpZIPProgress,
  wpFTPRecoveryOptions, wpFTPOptions, wpFTPClient, wpFTPUpload, wpCount
};

struct TWizardRoad {
  // Makes the page's frame; the window owns and places it.
  std::function<TWizardPage*(TfMain& w)> Create;
  // Wires page-specific events; once, right after Create.
  std::function<void(TfMain& w, TWizardPage& page)> Connect;
  // Each time the page is entered forward.
  std::function<void(TfMain& w, TWizardPage& page)> Prepare;
  // The last check before Next; false keeps the page. Empty: true.
  std::function<bool(TfMain& w, TWizardPage& page)> CanGoNext;
  // What Next and Back do on the page. Empty: nothing.
  std::function<void(TfMain& w, TWizardPage& page)> Next;
  std::function<void(TfMain& w, TWizardPage& page)> Back;
  // Takes the engine's hooks into the page back before the window frees it.
  std::function<void(TfMain& w, TWizardPage& page)> Release;
  bool AtStart = false;
};

class TfMain : public QMainWindow {
  Q_OBJECT
 public:
  // The language files are read from languageFolder (the program's own when empty).
  explicit TfMain(const QString& languageFolder = QString(), QWidget* parent = nullptr);
  ~TfMain() override;

  // Loads a language and renews every caption; false when it cannot be loaded.
  bool LanguageChanged(const QString& languageName);
  // File-type icons arrived: the lists showing them repaint.
  void RefreshIcons();
  // True: the stored bounds to the window; false: the window's to the settings.
  void ApplyFormBounds(bool toForm);
  bool Closing() const { return closing_; }

  // --- the page flow
  void SetRoad(int index, TWizardRoad road);
  // True when the page has a road, i.e. the window can make and show it.
  bool HasRoad(int index) const;
  void ShowPage(int index);
  // The Next button's caption on the page shown when no job runs.
  QString NextCaption() const;
  int ActivePage() const { return activePage_; }
  // The page's frame, nullptr until it is created.
  TWizardPage* Frame(int index) const;
  template <class T>
  T* FrameAs(int index) const {
    return qobject_cast<T*>(Frame(index));
  }
  // Creates the page's frame when it is missing, then prepares it.
  TWizardPage* PreparePage(int index);
  // Prepares a page and shows it.
  void GoTo(int index);
  bool CanGoNext();
  void NextClick();
  void BackClick();
  void SetBusy(bool on);
  bool Busy() const { return busy_ > 0; }
  void SetNextEnabled(bool enabled);
  void UpdateHeaderTexts();
  // The stop question of a running job (e_Message 4); true on OK.
  bool ConfirmStop();
  // Runs the analysis of the chosen object (pages 3 and 4).
  void RunAnalysis(bool reAnalyse);
  // The page Back on the result page returns to: 3 (options) or 4.
  int BackPage() const { return backPage_; }
  void SetBackPage(int page) { backPage_ = page; }
  TRecoveryFiles& RecoveryFiles() { return recoveryFiles_; }
  TRecoveryImage* RecoveryImage() const { return recoveryImage_; }

  // The result page's part of the flow, installed by its road: the analysis
  // (false: nothing could be analysed) and the reselection after a return.
  std::function<bool(const TAnalyseChosenObject& chosen, bool reAnalyse)> OnRunAnalysis;
  std::function<void(int fileNumber)> OnResultUpdateInfo;
  // The chosen files into RecoveryFiles(): a flat list, or the tree with
  // their folders; false when nothing could be built.
  std::function<bool(bool fillFolderStructure)> OnGetSelectedFiles;

  // --- commands of the options menu and the drive page
  // The drive page's events.
  void DoDriveChanged();
  void DoViewStyleChanged(TViewStyle style);
  void DoSortChanged(int32_t index, int32_t direction);
  void DoDriveAdded(int32_t number);
  // An image asked for again is not opened twice: its drive is chosen.
  void DoShowMounted(int32_t number);
  void DoDriveDeleted(int32_t number);
  // The save action follows whether any drive has been analysed.
  void UpdateSaveAnalysisEnabled();
  // The single instance's closures: a second start's argument, and a device
  // change after its quiet period (true: the last was an arrival).
  void DoFileCommand(const QString& text);
  void DoDeviceChanged(bool arrival);
  QString AutoplayLetter() const { return autoplayLetter_; }
  QTimer* AutoPlayTimer() const { return tmrAutoPlay_; }
  QTimer* DeviceInsertedTimer() const { return tmrDeviceInserted_; }
  TPopupMenu* OptionsMenu() const { return pmOptions_; }
  QMenu* ViewMenu() const { return miView_; }
  QMenu* SortMenu() const { return miSort_; }

  QAction* actHelp;
  QAction* actFeedback;
  QAction* actCommunity;
  QAction* actAbout;
  QAction* actSortByName;
  QAction* actSortByType;
  QAction* actSortBySize;
  QAction* actSortByFreeSize;
  QAction* actSortByFileSystem;
  QAction* actSortAscending;
  QAction* actSortDescending;
  QAction* actRefreshDrives;
  QAction* actViewDisks;
  QAction* actViewLargeIcons;
  QAction* actViewIcons;
  QAction* actViewDetails;
  QAction* actViewTiles;
  QAction* actSaveAnalysisInfo;
  QAction* actLoadAnalysisInfo;
  QAction* actAddCustomFolder;
  QAction* actCreateImage;
  QAction* actMountImage;
  QAction* actFindPartitions;
  QAction* actCreateVirtualPartition;
  QAction* actCloseDisk;
  QAction* actProperties;

  // Reads an analysis file into the drives and the found files, as the Load
  // command does after its dialog; true when the file was read whole.
  bool LoadAnalysisFile(const QString& name);

  // --- controls (for the roads and the tests)
  QPushButton* NextButton() const { return btnNext_; }
  QPushButton* BackButton() const { return btnBack_; }
  QPushButton* CloseButton() const { return btnClose_; }
  TSpeedButton* OptionsButton() const { return btnOptions_; }
  QLabel* Heading() const { return lblHeading_; }
  QLabel* Comments() const { return lblComment_; }
  QLabel* InfoLine() const { return lblInfo_; }
  QLabel* WelcomeText() const;
  QMenu* LanguageMenu() const { return miLanguage_; }
  TTabControl* Pages() const { return tcMain_; }
  QString HelpPage() const { return helpPage_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void FormCreate(const QString& languageFolder);
  bool FormCloseQuery();
  void FormClose();
  void OpenOutputFolder();
  void SetTexts();
  void PlaceFrame(QWidget* frame, int index);
  void WireFrame(int index, TWizardPage* page);
  bool FromShowing(QObject* sender, std::initializer_list<int> pages) const;
  void CreateActions();
  void BuildOptionsMenu();
  void SetActionTexts();
  // Shows the drive commands and the view, sort and language items only
  // while the drive page shows.
  void UpdateDriveCommands();
  void AutoPlay();
  void AutoPlayOne(const QString& text);
  void DeviceInsertedTimerFired();
  class TfrmMasterChooseDrive* DrivePage() const;
  // The drive page's chosen object, when it is a drive; -1 otherwise.
  int32_t ChosenDrive() const;
  void SelectAndFocusDrive(int32_t number);
  void RefreshDrivesClick();
  void AddCustomFolderClick();
  void MountImageClick();
  void FindPartitionsClick();
  void CreateVirtualPartitionClick();
  void CloseDiskClick();
  void SaveAnalysisInfoClick();
  void LoadAnalysisInfoClick();
  TSaveAnalysisInfo& AnalysisInfo();
  std::unique_ptr<TSaveAnalysisInfo> analysisInfo_;

  QString languageFolder_;
  bool loading_ = true;
  bool closing_ = false;
  bool closeAfterJob_ = false;
  bool canUpdateDrives_ = false;
  QString autoplayLetter_;
  // Images handed over while another page showed (or before the auto-play
  // timer ran), each for the drive page in the order they came.
  QStringList pendingFileCommands_;
  int activePage_ = 0;
  int backPage_ = wpAnalyseOptions;
  int busy_ = 0;
  QString helpPage_;
  TRecoveryFiles recoveryFiles_;
  std::array<TWizardRoad, wpCount> roads_{};
  std::array<TWizardPage*, wpCount> frames_{};
  QFrame* header_;
  TRecoveryImage* recoveryImage_;
  QLabel* lblHeading_;
  QLabel* lblComment_;
  TTabControl* tcMain_;
  TSpeedButton* btnOptions_;
  TPopupMenu* pmOptions_;
  QMenu* miLanguage_;
  QMenu* miView_;
  QMenu* miSort_;
  QActionGroup* agView_;
  QActionGroup* agSort_;
  QActionGroup* agDirection_;
  QTimer* tmrAutoPlay_;
  QTimer* tmrDeviceInserted_;
  QTimer* tmrDevicesIdle_;
  QLabel* lblInfo_;
  QPushButton* btnBack_;
  QPushButton* btnNext_;
  QPushButton* btnClose_;
  QShortcut* escape_;
  QTimer* tmrBounds_;
  TLanguage* language_;
};

// Gives the window the roads of every page (shell/uMainRoads.cpp).
void InstallWizardRoads(TfMain& w);
