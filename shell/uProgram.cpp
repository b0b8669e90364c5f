#include "shell/uProgram.h"

#include <QApplication>
#include <QStringList>

#include "engine/e_uAllFS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uPartitionsInfo.h"
#include "engine/e_uSignatures.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "filesystems/unix/xfs/e_uXFS.h"
#include "filesystems/windows/exfat/e_uexFAT.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"
#include "filesystems/windows/refs/e_uReFS.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"
#include "containers/e_uLVM.h"
#include "engine/e_uFiles.h"
#include "engine/e_uFolders.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uTexts.h"
#include "engine/uFunctions.h"
#include "preview/uPreview.h"
#include "preview/uSystemIcons.h"
#include "shell/uControls.h"
#include "kit/uLanguage.h"
#include "shell/uMain.h"
#include "shell/uProgress.h"
#include "kit/uSettings.h"
#include "kit/uShellFunctions.h"
#include "shell/uSplash.h"
#include "kit/uUIHelpers.h"

TProgramServices::TProgramServices() {
  general_ = std::make_unique<TGeneral>();
  General = general_.get();
  drives_ = std::make_unique<TDrives>();
  Drives = drives_.get();
  files_ = std::make_unique<TFiles>();
  Files = files_.get();
  folders_ = std::make_unique<TFolders>();
  Folders = folders_.get();
  folders_->Connect(*files_);
  signatures_ = std::make_unique<TFileSignatures>();
  FileSignatures = signatures_.get();
  partitions_ = std::make_unique<TPartitionsInfo>();
  PartitionsInfo = partitions_.get();
  carver_ = std::make_unique<TAllFS>();
  AllFS = carver_.get();
  carver_->InstallHooks();
  fat_ = std::make_unique<TFAT>();
  FAT = fat_.get();
  exfat_ = std::make_unique<TexFAT>();
  exFAT = exfat_.get();
  ntfs_ = std::make_unique<TNTFS>();
  NTFS = ntfs_.get();
  ntfs_->InstallPartRecHooks(*drives_);
  // Many records placed at the end of a search are placed under the modal
  // progress window, whose cancel button stops the analysis.
  ntfs_->IsProgressVisible = [] { return IsProgressVisible(); };
  ntfs_->SetProgressValue = [](double v) { SetProgressValue(v); };
  ntfs_->RunWithProgress = [](const std::string& header, const std::function<void()>& job) {
    RunWithProgress(nullptr, QString::fromStdString(header), job, [] { AnalyseRunning = false; });
  };
  refs_ = std::make_unique<TReFS>();
  ReFS = refs_.get();
  refs_->InstallPartRecHooks(*drives_);
  extx_ = std::make_unique<TExtX>();
  ExtX = extx_.get();
  xfs_ = std::make_unique<TXFS>();
  XFS = xfs_.get();
  btrfs_ = std::make_unique<TBtrfs>();
  Btrfs = btrfs_.get();
  // The RAID service installs its reader into the sector service it finds.
  raid_ = std::make_unique<TRaid>();
  Raid = raid_.get();
  // Both install their enumeration and mount seams into the registry.
  autodetect_ = std::make_unique<TRaidAutodetect>();
  RaidAutodetect = autodetect_.get();
  lvm_ = std::make_unique<TLVM>();
  LVM = lvm_.get();
}

TProgramServices::~TProgramServices() {
  LVM = nullptr;
  lvm_.reset();
  RaidAutodetect = nullptr;
  autodetect_.reset();
  Raid = nullptr;
  raid_.reset();
  XFS = nullptr;
  xfs_.reset();
  Btrfs = nullptr;
  btrfs_.reset();
  ExtX = nullptr;
  extx_.reset();
  ReFS = nullptr;
  refs_.reset();
  NTFS = nullptr;
  ntfs_.reset();
  exFAT = nullptr;
  exfat_.reset();
  FAT = nullptr;
  fat_.reset();
  if (General) {
    General->DeepHooks = {};
    General->CarvedFileData = nullptr;
    General->CarvedSizeOnDisk = nullptr;
  }
  AllFS = nullptr;
  carver_.reset();
  PartitionsInfo = nullptr;
  partitions_.reset();
  FileSignatures = nullptr;
  signatures_.reset();
  // The list forgets the model's seams before the model goes.
  if (files_) {
    files_->Folders = {};
    files_->OnHasDeepAnalyseNode = nullptr;
  }
  Folders = nullptr;
  folders_.reset();
  Files = nullptr;
  files_.reset();
  Drives = nullptr;
  drives_.reset();
  General = nullptr;
  general_.reset();
}

int RunProgram(int argc, char** argv) {
  TProgramServices services;
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

  // Both tests come before the application object: a helper start must end
  // without a window, even where there is no display to open.
  if (IsRunFromArchive(false)) {
    QApplication app(argc, argv);
    IsRunFromArchive(true);
    return 0;
  }
  if (IsHelperInstance(args)) return 0;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quenmark"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quenmark 6.8"));
  SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
  InstallEngineTextSource();
  SetTaskbarProgress(CreateDBusTaskbarProgress());
  ApplyDesktopLook();

  // The icon services and the preview coordinator live as long as the
  // application object; the main window goes before them.
  TIconServices iconServices;
  auto preview = std::make_unique<TPreview>();
  Preview = preview.get();

  int code = 0;
  {
    ShowSplash();
    LoadSettings();
    TfMain main;
    code = app.exec();
    SetAppCursor(0);
  }
  Preview = nullptr;
  preview.reset();
  SetTaskbarProgress(nullptr);
  SetTextSource(nullptr);
  SetProcessMessagesHook(nullptr);
  return code;
}
