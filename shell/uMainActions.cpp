// The main window's commands beside Back and Next: the options menu with the
// drive page's commands, view and sort, the language menu and the help
// commands; the handlers that keep them in step with the drive page; and the
// auto-play and device-arrival timers.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <utility>

#include "containers/e_uVM.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFolders.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"
#include "kit/uLanguage.h"
#include "kit/uShellFunctions.h"
#include "kit/uUIHelpers.h"
#include "shell/uAbout.h"
#include "shell/uCommunity.h"
#include "shell/uDiskImageWizard.h"
#include "kit/uControls.h"
#include "shell/uCreateVirtualPartition.h"
#include "shell/uFindPartitions.h"
#include "shell/uLinks.h"
#include "shell/uMain.h"
#include "shell/uMasterChooseDrive.h"
#include "shell/uMasterResult.h"
#include "shell/uProgress.h"
#include "output/uAnalysisThumbnails.h"
#include "output/uSaveAnalysisInfo.h"

#include <unistd.h>

namespace {

constexpr int kAutoPlayMs = 100;
constexpr int kDeviceInsertedMs = 300;
// A disk a preview or a viewer read is let go this long after its last read.
constexpr int kDeviceIdleMs = 2000;

// "dsk_file " and a path: the image to mount at start, or from a second start.
const QString kDiskFilePrefix = QStringLiteral("dsk_file ");

}  // namespace

void TfMain::CreateActions() {
  auto make = [this](QAction*& a, const char* name, const char* caption, const QKeySequence& key = {}) {
    a = new QAction(QString::fromLatin1(caption), this);
    a->setObjectName(QLatin1String(name));
    if (!key.isEmpty()) {
      a->setShortcut(key);
      a->setShortcutContext(Qt::WindowShortcut);
    }
    // On the window, so that the shortcuts work while the menu is closed.
    addAction(a);
  };
  make(actHelp, "actHelp", "Help", QKeySequence(Qt::Key_F1));
  make(actFeedback, "actFeedback", "Feedback");
  make(actCommunity, "actCommunity", "Our Community");
  make(actAbout, "actAbout", "About Program");
  make(actSortByName, "actSortByName", "Name");
  make(actSortByType, "actSortByType", "Type");
  make(actSortBySize, "actSortBySize", "Size");
  make(actSortByFreeSize, "actSortByFreeSize", "Free Size");
  make(actSortByFileSystem, "actSortByFileSystem", "File System");
  make(actSortAscending, "actSortAscending", "Ascending");
  make(actSortDescending, "actSortDescending", "Descending");
  make(actRefreshDrives, "actRefreshDrives", "Refresh Drive List", QKeySequence(Qt::Key_F5));
  make(actViewDisks, "actViewDisks", "Disk map");
  make(actViewLargeIcons, "actViewLargeIcons", "Large icons");
  make(actViewIcons, "actViewIcons", "Icons");
  make(actViewDetails, "actViewDetails", "Details");
  make(actViewTiles, "actViewTiles", "Tiles");
  make(actSaveAnalysisInfo, "actSaveAnalysisInfo", "Save Analysis Information");
  make(actLoadAnalysisInfo, "actLoadAnalysisInfo", "Load Analysis Information");
  make(actAddCustomFolder, "actAddCustomFolder", "Add Custom Folder");
  make(actCreateImage, "actCreateImage", "Create Image");
  make(actMountImage, "actMountImage", "Mount Image");
  make(actFindPartitions, "actFindPartitions", "Find Partition", QKeySequence(Qt::CTRL | Qt::Key_P));
  make(actCreateVirtualPartition, "actCreateVirtualPartition", "Create Virtual Partition",
       QKeySequence(Qt::CTRL | Qt::Key_N));
  make(actCloseDisk, "actCloseDisk", "Close disk");
  make(actProperties, "actProperties", "Properties", QKeySequence(Qt::ALT | Qt::Key_Return));

  struct TTagged {
    QAction* a;
    int tag;
  };
  agView_ = new QActionGroup(this);
  for (TTagged t : {TTagged{actViewDisks, vsDisks}, TTagged{actViewLargeIcons, vsLargeIcons},
                    TTagged{actViewIcons, vsIcons}, TTagged{actViewDetails, vsDetails},
                    TTagged{actViewTiles, vsTiles}}) {
    t.a->setCheckable(true);
    t.a->setData(t.tag);
    agView_->addAction(t.a);
    connect(t.a, &QAction::triggered, this, [this, t]() {
      if (auto* p = DrivePage()) p->SetViewStyle(static_cast<TViewStyle>(t.tag));
    });
  }
  agSort_ = new QActionGroup(this);
  int tag = 0;
  for (QAction* a : {actSortByName, actSortByType, actSortBySize, actSortByFreeSize, actSortByFileSystem}) {
    a->setCheckable(true);
    a->setData(tag);
    agSort_->addAction(a);
    connect(a, &QAction::triggered, this, [this, tag]() {
      if (auto* p = DrivePage()) p->SetSortIndex(tag);
    });
    ++tag;
  }
  agDirection_ = new QActionGroup(this);
  for (TTagged t : {TTagged{actSortAscending, 1}, TTagged{actSortDescending, -1}}) {
    t.a->setCheckable(true);
    t.a->setData(t.tag);
    agDirection_->addAction(t.a);
    connect(t.a, &QAction::triggered, this, [this, t]() {
      if (auto* p = DrivePage()) p->SetSortReverse(t.tag);
    });
  }
  actSortAscending->setChecked(true);

  connect(actHelp, &QAction::triggered, this, [this]() { OpenHelpTopic(helpPage_); });
  connect(actFeedback, &QAction::triggered, this, []() { OpenLink(GetAboutURL()); });
  connect(actCommunity, &QAction::triggered, this, [this]() { ShowCommunity(this); });
  connect(actAbout, &QAction::triggered, this, [this]() { ShowAbout(this); });
  connect(actRefreshDrives, &QAction::triggered, this, [this]() { RefreshDrivesClick(); });
  connect(actAddCustomFolder, &QAction::triggered, this, [this]() { AddCustomFolderClick(); });
  connect(actMountImage, &QAction::triggered, this, [this]() { MountImageClick(); });
  connect(actCloseDisk, &QAction::triggered, this, [this]() { CloseDiskClick(); });
  connect(actProperties, &QAction::triggered, this, [this]() {
    if (activePage_ == wpChooseDrive) {
      if (auto* p = DrivePage()) p->ShowProperties();
    } else if (activePage_ == wpResult) {
      if (auto* r = FrameAs<TfrmMasterResult>(wpResult)) r->ShowProperties();
    }
  });
  connect(actFindPartitions, &QAction::triggered, this, [this]() { FindPartitionsClick(); });
  connect(actCreateVirtualPartition, &QAction::triggered, this, [this]() { CreateVirtualPartitionClick(); });
  // The maker's pages are settings, empty as shipped: a command that would
  // open nothing is not offered.
  actHelp->setEnabled(!GetHelpTopicURL(QStringLiteral("master.htm")).isEmpty());
  actFeedback->setVisible(!GetAboutURL().isEmpty());
  // The disk-image wizard images the drive chosen on the drive page.
  connect(actCreateImage, &QAction::triggered, this, [this]() {
    const int32_t drive = ChosenDrive();
    if (drive >= 0) ShowSaveImageDialog({drive}, this);
  });
  connect(actSaveAnalysisInfo, &QAction::triggered, this, [this]() { SaveAnalysisInfoClick(); });
  connect(actLoadAnalysisInfo, &QAction::triggered, this, [this]() { LoadAnalysisInfoClick(); });
  UpdateSaveAnalysisEnabled();

  tmrAutoPlay_ = new QTimer(this);
  tmrAutoPlay_->setInterval(kAutoPlayMs);
  connect(tmrAutoPlay_, &QTimer::timeout, this, [this]() { AutoPlay(); });
  tmrDeviceInserted_ = new QTimer(this);
  tmrDeviceInserted_->setInterval(kDeviceInsertedMs);
  connect(tmrDeviceInserted_, &QTimer::timeout, this, [this]() { DeviceInsertedTimerFired(); });
  tmrDevicesIdle_ = new QTimer(this);
  tmrDevicesIdle_->setInterval(kDeviceIdleMs / 2);
  connect(tmrDevicesIdle_, &QTimer::timeout, this, []() {
    if (General) General->CloseIdleDevices(kDeviceIdleMs);
  });
  tmrDevicesIdle_->start();
}

void TfMain::BuildOptionsMenu() {
  pmOptions_->addAction(actSaveAnalysisInfo);
  pmOptions_->addAction(actLoadAnalysisInfo);
  pmOptions_->addSeparator();
  pmOptions_->addAction(actRefreshDrives);
  pmOptions_->addAction(actAddCustomFolder);
  pmOptions_->addSeparator();
  pmOptions_->addAction(actCreateImage);
  pmOptions_->addAction(actMountImage);
  pmOptions_->addSeparator();
  pmOptions_->addAction(actFindPartitions);
  pmOptions_->addAction(actCreateVirtualPartition);
  pmOptions_->addAction(actCloseDisk);
  pmOptions_->addSeparator();
  miView_ = pmOptions_->addMenu(QString());
  miView_->addActions({actViewDisks, actViewLargeIcons, actViewIcons, actViewDetails, actViewTiles});
  miSort_ = pmOptions_->addMenu(QString());
  miSort_->addActions({actSortByName, actSortByType, actSortBySize, actSortByFreeSize, actSortByFileSystem});
  miSort_->addSeparator();
  miSort_->addActions({actSortAscending, actSortDescending});
  TPopupMenu::ChangeSubitemsStyle(miView_, QStringLiteral("menuitem_glyph_check"));
  TPopupMenu::ChangeSubitemsStyle(miSort_, QStringLiteral("menuitem_check"));
  pmOptions_->addSeparator();
  pmOptions_->addMenu(miLanguage_);
  pmOptions_->addSeparator();
  pmOptions_->addAction(actFeedback);
  pmOptions_->addAction(actCommunity);
  pmOptions_->addAction(actAbout);
}

void TfMain::SetActionTexts() {
  auto set = [](QAction* a, const QString& text) {
    if (!text.isEmpty()) a->setText(text);
  };
  set(actHelp, TextOf("e_Controls", 2));
  set(actFeedback, TextOf("Main", 26));
  set(actCommunity, TextOf("s_Community", 0));
  set(actAbout, TextOf("Main", 13));
  set(actSortByName, TextOf("e_Files", 11));
  set(actSortByType, TextOf("e_Files", 12));
  set(actSortBySize, TextOf("e_Files", 13));
  set(actSortByFreeSize, TextOf("e_Drives", 28));
  set(actSortByFileSystem, TextOf("e_Drives", 29));
  set(actSortAscending, TextOf("Main", 21));
  set(actSortDescending, TextOf("Main", 22));
  set(actRefreshDrives, TextOf("Main", 7));
  set(actViewDisks, TextOf("s_DiskManager", 0));
  set(actViewLargeIcons, TextOf("Main", 15));
  set(actViewIcons, TextOf("Main", 16));
  set(actViewDetails, TextOf("Main", 18));
  set(actViewTiles, TextOf("Main", 19));
  set(actSaveAnalysisInfo, TextOf("s_SaveAnalysisInfo", 0));
  set(actLoadAnalysisInfo, TextOf("s_SaveAnalysisInfo", 1));
  set(actAddCustomFolder, TextOf("e_Controls", 33));
  set(actCreateImage, TextOf("Main", 1));
  set(actMountImage, TextOf("Main", 3));
  set(actFindPartitions, TextOf("Main", 8));
  set(actCreateVirtualPartition, TextOf("Main", 24));
  set(actCloseDisk, TextOf("e_Controls", 34));
  set(actProperties, TextOf("Main", 23));
  miView_->setTitle(TextOf("Main", 14));
  miSort_->setTitle(TextOf("Main", 20));
}

void TfMain::UpdateDriveCommands() {
  const bool drivePage = activePage_ == wpChooseDrive;
  for (QAction* a : {actRefreshDrives, actAddCustomFolder, actCreateImage, actMountImage, actFindPartitions,
                     actCreateVirtualPartition, actCloseDisk, actProperties})
    a->setVisible(drivePage);
  // The result page opens the window for its selected file.
  actProperties->setVisible(drivePage || activePage_ == wpResult);
  miView_->menuAction()->setVisible(drivePage);
  miSort_->menuAction()->setVisible(drivePage);
  miLanguage_->menuAction()->setVisible(drivePage);
  if (drivePage) DoDriveChanged();
}

// ---- the drive page's events ---------------------------------------------------------

TfrmMasterChooseDrive* TfMain::DrivePage() const { return FrameAs<TfrmMasterChooseDrive>(wpChooseDrive); }

int32_t TfMain::ChosenDrive() const {
  TfrmMasterChooseDrive* p = DrivePage();
  if (!p || !p->GetIsSelected()) return -1;
  const TAnalyseChosenObject o = p->GetChosenObject();
  return o.aType == actDrive ? o.DriveNumber : -1;
}

void TfMain::DoDriveChanged() {
  if (loading_ || activePage_ != wpChooseDrive) return;
  TfrmMasterChooseDrive* p = DrivePage();
  const bool selected = p && p->GetIsSelected();
  if (!Busy()) SetNextEnabled(selected);
  const int32_t drive = ChosenDrive();
  // A custom folder has no sectors to image or search: both wait for a drive.
  // A RAID-Z pool has no linear sectors to copy (its blocks are laid out by
  // the pool's own tree), and an empty drive has none at all: imaging either
  // would write a file of unread sectors.
  actCreateImage->setEnabled(selected && drive >= 0 && Drives && Drives->CanBeSaved(drive));
  actFindPartitions->setEnabled(selected && drive >= 0);
  actCreateVirtualPartition->setVisible(selected && drive >= 0 && Drives && !Drives->IsVirtual(drive));
  actCloseDisk->setEnabled(drive >= 0 && Drives && Drives->CanCloseDisk(drive));
}

void TfMain::DoViewStyleChanged(TViewStyle style) {
  for (QAction* a : agView_->actions())
    if (a->data().toInt() == style) {
      a->setChecked(true);
      return;
    }
  // A style without a menu item (list) checks none.
  if (QAction* a = agView_->checkedAction()) {
    agView_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    a->setChecked(false);
    agView_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
  }
}

void TfMain::DoSortChanged(int32_t index, int32_t direction) {
  for (QAction* a : agSort_->actions())
    if (a->data().toInt() == index) a->setChecked(true);
  (direction < 0 ? actSortDescending : actSortAscending)->setChecked(true);
}

void TfMain::DoDriveAdded(int32_t number) {
  if (activePage_ != wpChooseDrive) return;
  if (auto* p = DrivePage()) p->DriveAdded(number);
}

void TfMain::DoDriveDeleted(int32_t number) {
  if (activePage_ != wpChooseDrive) return;
  if (auto* p = DrivePage()) p->DriveDeleted(number);
}

void TfMain::UpdateSaveAnalysisEnabled() {
  bool any = false;
  for (int32_t n = 0; Drives && n < Drives->Count() && !any; ++n) {
    const TDriveInfo* d = Drives->Get(n);
    any = d->Analysed != aiNone || d->FullAnalysed != aiNone;
  }
  actSaveAnalysisInfo->setEnabled(any);
}

// ---- analysis files -----------------------------------------------------------------

TSaveAnalysisInfo& TfMain::AnalysisInfo() {
  if (!analysisInfo_) {
    analysisInfo_ = std::make_unique<TSaveAnalysisInfo>();
    TSaveAnalysisInfo& info = *analysisInfo_;
    info.Thumbnails = PngThumbnailCodec();
    info.Text = [](int index) { return TextOf("s_SaveAnalysisInfo", index).toStdString(); };
    info.RunWithProgress = [this](const std::string& header, std::function<std::string()> text,
                                  std::function<void()> cancel, std::function<void()> work) {
      RunWithProgress(this, QString::fromStdString(header), std::move(work), std::move(cancel),
                      [text]() { return QString::fromStdString(text()); });
    };
    info.SetProgressValue = [](double v) { SetProgressValue(v); };
    info.ShowMessage = [](const std::string& text, bool success) {
      ShowMessage(QString::fromStdString(text), success ? mtInformation : mtWarning, {mbOK});
    };
  }
  return *analysisInfo_;
}

void TfMain::SaveAnalysisInfoClick() {
  QFileDialog dialog(this, actSaveAnalysisInfo->text().remove(QStringLiteral("...")));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("dai"));
  dialog.setNameFilter(DialogFilter(TextOf("s_SaveAnalysisInfo", 2)));
  dialog.selectFile(QString::fromStdString(TSaveAnalysisInfo::GetDefaultFileName("dai")));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  AnalysisInfo().Save(dialog.selectedFiles().first().toStdString(), true);
}

void TfMain::LoadAnalysisInfoClick() {
  const QString name = QFileDialog::getOpenFileName(this, actLoadAnalysisInfo->text().remove(QStringLiteral("...")),
                                                    QString(), DialogFilter(TextOf("s_SaveAnalysisInfo", 3)));
  if (name.isEmpty()) return;
  LoadAnalysisFile(name);
}

bool TfMain::LoadAnalysisFile(const QString& name) {
  // Its type, size and date filters apply to the loaded files too.
  PreparePage(wpAnalyseOptions);
  // A file saved without thumbnail images (by the command-line scanner) is
  // taken as well: the result page makes the thumbnails as it lists the
  // files, from the drive the file names.
  const bool loaded = AnalysisInfo().Load(name.toStdString(), false);
  UpdateSaveAnalysisEnabled();
  if (activePage_ == wpChooseDrive)
    if (auto* p = DrivePage()) p->RefreshItems();
  return loaded;
}

// ---- drive commands ---------------------------------------------------------------

void TfMain::SelectAndFocusDrive(int32_t number) {
  if (auto* p = DrivePage()) {
    p->SelectDrive(number);
    p->SetFocusToFileView();
  }
}

void TfMain::DoShowMounted(int32_t number) {
  if (activePage_ == wpChooseDrive) SelectAndFocusDrive(number);
}

void TfMain::RefreshDrivesClick() {
  if (activePage_ != wpChooseDrive) return;
  if (auto* p = DrivePage()) p->RefreshItems();
}

void TfMain::AddCustomFolderClick() {
  if (activePage_ != wpChooseDrive || !Folders) return;
  QString path;
  ChooseFolder(path);
  if (path.isEmpty()) return;
  const int32_t n = Folders->AddCustomFolder(nullptr, path.toStdString(), cftFolder, -1, std::string(), -1);
  if (n < 0 || n >= static_cast<int32_t>(Folders->CustomFolders.size())) return;
  if (auto* p = DrivePage()) {
    p->UpdateItems();
    p->SelectCustomFolder(n);
  }
}

void TfMain::MountImageClick() {
  if (activePage_ != wpChooseDrive || !Drives) return;
  const QStringList names = ShowMountImageDialog(this);
  if (names.isEmpty()) return;
  SetAppCursor(-11);
  const auto cursorBack = qScopeGuard([] { SetAppCursor(0); });
  std::vector<std::string> files;
  for (const QString& n : names) files.push_back(n.toStdString());
  if (Drives->Mount(files) && DrivePage()) {
    ApplicationProcessMessages(true);
    SelectAndFocusDrive(Drives->Count() - 1);
  }
}

void TfMain::FindPartitionsClick() {
  if (activePage_ != wpChooseDrive || !Drives) return;
  const int32_t drive = ChosenDrive();
  if (drive < 0 || Drives->NeedsFullDiskAccess(drive)) return;
  const int32_t found = ShowFindPartitionsDialog(drive, this);
  if (!Drives->IsWrongNumber(found) && DrivePage()) SelectAndFocusDrive(found);
}

void TfMain::CreateVirtualPartitionClick() {
  if (activePage_ != wpChooseDrive || !Drives) return;
  TfrmMasterChooseDrive* p = DrivePage();
  const bool selected = p && p->GetIsSelected();
  const int32_t drive = ChosenDrive();
  if (selected && drive >= 0 && Drives->NeedsFullDiskAccess(drive)) return;
  const int32_t created = ShowCreateVirtualPartitionDialog(selected ? drive : -1, this);
  if (!Drives->IsWrongNumber(created) && DrivePage()) SelectAndFocusDrive(created);
}

void TfMain::CloseDiskClick() {
  const int32_t drive = ChosenDrive();
  if (drive < 0 || !Drives || !Drives->CanCloseDisk(drive)) return;
  std::vector<int32_t> numbers{drive};
  Drives->CloseDisks(numbers);
  // The registry closes the sector service's handles with the drive; the
  // virtual-disk layer keeps one of its own on the last file it read (every
  // mount looks into the file as a container), which would hold a closed
  // image open until another was read. It opens again on its next read.
  if (VM) VM->CloseInfo();
}

// ---- timers and the single instance's closures ------------------------------------

void TfMain::AutoPlay() {
  tmrAutoPlay_->stop();
  QStringList texts = std::exchange(pendingFileCommands_, QStringList());
  const QString first = std::exchange(autoplayLetter_, QString());
  if (!first.isEmpty()) texts.prepend(first);
  for (const QString& text : texts) AutoPlayOne(text);
  ApplicationProcessMessages(true);
}

void TfMain::AutoPlayOne(const QString& text) {
  if (!Drives) return;
  QString path;
  if (text.left(kDiskFilePrefix.size()).compare(kDiskFilePrefix, Qt::CaseInsensitive) == 0) {
    path = text.mid(kDiskFilePrefix.size());
  } else if (text.trimmed().compare(kDiskFilePrefix.trimmed(), Qt::CaseInsensitive) != 0 && !text.startsWith('-')) {
    // A file manager's "Open with" hands over the image's bare path (or its
    // file: address): it is the same request as the prefixed one.
    const QUrl url(text);
    path = url.isLocalFile() ? url.toLocalFile() : text;
  }
  if (path.isEmpty()) return;
  // The argument is a path and nothing else: it is opened read-only as a
  // file, never handed to a shell. Only a regular file this user may read
  // is mounted; anything else is no image.
  const QFileInfo info(path);
  const QByteArray native = QFile::encodeName(path);
  // Through the mount of several files, so that a lone member opens as the
  // set, pool or volume group it belongs to.
  if (info.isFile() && access(native.constData(), R_OK) == 0)
    Drives->Mount(std::vector<std::string>{path.toStdString()});
  else
    // The image was asked for from outside the window: dropping it
    // without a word would leave the user looking for it.
    ShowMessage(FormatText(TextOf("e_Message", 8), {path}), mtWarning, {mbOK});
}

void TfMain::DoFileCommand(const QString& text) {
  BringToFront(this);
  // Past the drive page the image waits for it: dropping it would leave
  // the user wondering where the image went.
  // Several may come before the timer runs (a file manager's "open with"
  // on several images): each is mounted, none replaces another.
  pendingFileCommands_ << text;
  if (activePage_ == wpChooseDrive) tmrAutoPlay_->start();
}

void TfMain::DoDeviceChanged(bool) {
  // A removal refreshes the list as an arrival does: a disk that went away
  // must not stay on the drive page, where choosing it would read nothing.
  tmrDeviceInserted_->start();
}

void TfMain::DeviceInsertedTimerFired() {
  // A click in flight (pressed, not yet released) chooses the row under the
  // pointer at its press; merging the list now could put another drive under
  // it. The timer keeps running and the merge comes after the release.
  if (activePage_ == wpChooseDrive && QGuiApplication::mouseButtons() != Qt::NoButton) return;
  // A modal window over the page (Properties, the partition dialogs, the
  // image wizard) holds drive records and numbers taken before it opened;
  // a merge now could free the record it writes into on OK or renumber the
  // drive it returns. The merge comes once it closes.
  if (activePage_ == wpChooseDrive && QApplication::activeModalWidget()) return;
  tmrDeviceInserted_->stop();
  if (activePage_ == wpChooseDrive) {
    // The page's own refresh: it merges the list, redraws the drives
    // marked as gone and keeps the user's choice where it survived.
    if (auto* p = DrivePage()) p->RefreshItems();
    else if (Drives) Drives->DeviceInserted();
  } else {
    canUpdateDrives_ = true;
  }
}
