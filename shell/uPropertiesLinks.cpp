// The properties window's links to the shell, and the drive page's and the
// result page's Properties commands.
#include "shell/uPropertiesLinks.h"

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/uFunctionsPaths.h"
#include "preview/uGoTo.h"
#include "preview/uPreview.h"
#include "shell/uLinks.h"
#include "shell/uMasterChooseDrive.h"
#include "shell/uMasterResult.h"
#include "shell/uProgress.h"
#include "shell/uSystemInfo.h"
#include "views/uFileView.h"
#include "views/uProperties.h"
#include "views/uRaidInfo.h"

void InstallPropertiesHooks(QWidget*) {
  TPropertiesHooks& h = PropertiesHooks();
  h.SystemInfo = [](QString& computer, QString& user, QString& os) {
    computer = SystemInfo.ComputerName;
    user = SystemInfo.UserName;
    os = SystemInfo.OSName;
  };
  h.RunWithProgress = [](QWidget* owner, const QString& header, std::function<void()> run,
                         std::function<void()> cancel) { RunWithProgress(owner, header, run, cancel); };
  // The coordinator keeps one details receiver, which the preview's own
  // details panel may hold: the window's receiver goes in front of it and
  // hands every answer on, so the panel keeps getting its details. The
  // window's own guard drops an answer that comes after it closed.
  h.RequestDetails = [](int32_t fileNumber, TPropertiesDetailsReceiver receiver) {
    if (!Preview) return;
    TOnDetailsReceived next = Preview->OnDetailsReceived;
    Preview->OnDetailsReceived = [receiver, next](int32_t index, const TDetails& details) {
      receiver(index, details);
      if (next) next(index, details);
    };
    Preview->GetDetails(fileNumber);
  };
  // A data stream's Goto: the go-to dialog shared with the byte preview.
  SetPropertiesGoToHook([](int64_t& position, int& type, int& offset) {
    TGotoType t = gtByte;
    TGotoOffsetType o = gotAbsolute;
    if (!ShowGoToDialog(position, t, o)) return false;
    type = t == gtSector ? 1 : t == gtLine ? 2 : 0;
    offset = o == gotRelative ? 1 : 0;
    return true;
  });
  // The RAID tab's Edit: the member's offset and size.
  SetPropertiesRaidDiskHook(ShowRaidDiskOptions);
  if (!GetHelpTopicURL(QStringLiteral("ad_properties.htm")).isEmpty())
    h.OpenHelp = [](const QString& topic) { OpenHelpTopic(topic); };
}

void TfrmMasterChooseDrive::ShowProperties() {
  TPropertiesInfo info;
  info.PropertiesObject = poSystem;
  int32_t drive = -1;
  if (GetIsSelected()) {
    const TAnalyseChosenObject o = GetChosenObject();
    if (o.aType == actDrive && Drives && Drives->Get(o.DriveNumber)) {
      info.PropertiesObject = poDrive;
      info.DriveInfo = Drives->Get(o.DriveNumber);
      drive = o.DriveNumber;
    } else if (o.aType == actCustomFolder && CustomFolders && o.CustomFolderNumber >= 0 &&
               static_cast<size_t>(o.CustomFolderNumber) < CustomFolders->size()) {
      const TCustomFolder& c = (*CustomFolders)[static_cast<size_t>(o.CustomFolderNumber)];
      if (Files && !Files->IsWrongNumber(c.FileIndex)) {
        info.PropertiesObject = poFile;
        info.FileNumber = c.FileIndex;
        info.Location = c.Path;
        if (Drives) info.DriveInfo = Drives->Get(Files->List[static_cast<size_t>(c.FileIndex)].FileInfo.aDriveNumber);
      } else if (PDriveInfo d = Drives ? Drives->Get(Drives->GetNumberByPath(c.Path)) : nullptr) {
        // The folder's entry in the found-file list comes with the result
        // page's folder tree; before it exists the folder has none. Its
        // properties are still the folder's, from a record made for the
        // window, never the computer's.
        TFile& f = info.aFile;
        TFiles::ClearInfo(f.FileInfo, Drives->GetNumberByPath(c.Path));
        f.ParentCluster = FC_UNSELECTED;
        f.FileInfo.blnFolder = true;
        f.FileInfo.FirstCluster = FC_CUSTOM_FOLDER;
        f.FileInfo.strName = c.Caption;
        f.FileInfo.IconIndex = c.IconIndex;
        info.PropertiesObject = poFileByBuffer;
        info.Location = c.Path;
        info.DriveInfo = d;
      }
    }
  }
  if (ShowPropertiesWindow(info, true, window()) && drive >= 0) {
    // The corrections may change the drive's caption and group.
    UpdateItems();
    SelectDrive(drive);
  }
}

void TfrmMasterResult::ShowProperties() {
  if (FRunning || fvMain_->SelCount() != 1 || !Files || !Drives) return;
  const int32_t n = FileNumberOf(fvMain_->FirstSelectedItem());
  if (Files->IsWrongNumber(n)) return;
  const TFile& f = Files->List[static_cast<size_t>(n)];
  PDriveInfo d = Drives->Get(f.FileInfo.aDriveNumber);
  if (!d) return;
  TPropertiesInfo info;
  info.PropertiesObject = poFile;
  info.DriveInfo = d;
  info.FileNumber = n;
  info.IsFileDeleted = FAllFilesDeleted || f.FileInfo.blnDeleted;
  info.Location = GetFolderPathByNumber(nullptr, n);
  // A new save size shows in the list; the file stays where it is.
  if (ShowPropertiesWindow(info, true, window())) {
    fvMain_->Update();
    // A new save size changes what the preview and the details show: both
    // are made again from the file as it now stands.
    previewed_ = -1;
    PreviewSelected();
  }
}
