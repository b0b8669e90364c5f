// The roads of the wizard's pages: how each page is made, prepared and
// checked, and where Next and Back lead from it. A new page adds its road
// here (see TWizardRoad in shell/uMain.h).
#include <QRadioButton>

#include "engine/e_uAllFS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uFolders.h"
#include "shell/uSaveRoads.h"
#include "shell/uFTPRoads.h"
#include "shell/uZIPRoads.h"
#include "shell/uCheckRecoverType.h"
#include "kit/uLanguage.h"
#include "shell/uMain.h"
#include "shell/uMasterAnalyseOptions.h"
#include "shell/uMasterAnalyseType.h"
#include "shell/uMasterChooseDrive.h"
#include "shell/uMasterPreview.h"
#include "shell/uBalloon.h"
#include "kit/uSettings.h"
#include "shell/uMasterReanalyse.h"
#include "shell/uMasterResult.h"
#include "shell/uMasterWelcome.h"
#include "shell/uRecoveryImage.h"
#include "kit/uUIHelpers.h"

namespace {

// The state of the chosen drive for the chosen kind of analysis.
TAnalyseInformation ChosenAnalyseInformation(TfMain& w) {
  // Without an analyse type page the answer is aiNone, the same value that lets the options page
  // start the analysis without asking.
  auto* type = w.FrameAs<TfrmMasterAnalyseType>(wpAnalyseType);
  return type ? type->GetAnalyseInformation() : aiNone;
}

// Shows the result page and starts the analysis there.
void StartAnalysis(TfMain& w, int backPage, bool reAnalyse) {
  // The page is prepared before it is shown and the run starts last, so the hooks and the full or
  // quick choice set by the result road's Prepare are in place when RunAnalysis begins.
  w.PreparePage(wpResult);
  // The result page can be reached from the options page or from the reanalyse page, so the caller
  // records which one; the result road's Back reads it again through BackPage.
  w.SetBackPage(backPage);
  w.ShowPage(wpResult);
  w.RunAnalysis(reAnalyse);
}

// Builds the roads from the welcome page to the choice of recovery type. Each road is filled in a
// local and moved into the window, so a local must not be used after its SetRoad. The static_casts
// in the callbacks hold only as long as a road's Create makes the very class that its other
// callbacks cast to.
void InstallStartRoads(TfMain& w) {
  TWizardRoad welcome;
  welcome.AtStart = true;
  welcome.Create = [](TfMain&) { return new TfrmMasterWelcome(); };
  welcome.Next = [](TfMain& m, TWizardPage&) { m.GoTo(wpChooseDrive); };
  w.SetRoad(wpWelcome, std::move(welcome));

  TWizardRoad drive;
  drive.AtStart = true;
  drive.Create = [](TfMain&) { return new TfrmMasterChooseDrive(); };
  drive.Connect = [](TfMain& m, TWizardPage& page) {
    auto* p = static_cast<TfrmMasterChooseDrive*>(&page);
    // The page gets a pointer to the folder list held by Folders, not a copy, so changes on either
    // side are seen by both; without Folders it gets null.
    p->CustomFolders = Folders ? &Folders->CustomFolders : nullptr;
    // These callbacks hold the window by reference, so Release must take them away before the
    // window goes.
    p->OnDriveChanged = [&m]() { m.DoDriveChanged(); };
    p->OnViewStyleChanged = [&m](TViewStyle style) { m.DoViewStyleChanged(style); };
    p->OnSortChanged = [&m](int32_t index, int32_t direction) { m.DoSortChanged(index, direction); };
    // The page's context menu carries the window's own commands.
    p->SetMenuRefreshDrives(m.actRefreshDrives);
    p->SetMenuAddCustomFolder(m.actAddCustomFolder);
    p->SetMenuCreateImage(m.actCreateImage);
    p->SetMenuMountImage(m.actMountImage);
    p->SetMenuFindPartitions(m.actFindPartitions);
    p->SetMenuCreateVirtualPartition(m.actCreateVirtualPartition);
    p->SetMenuCloseDisk(m.actCloseDisk);
    p->SetMenuProperties(m.actProperties);
    p->SetMenuViewDisks(m.actViewDisks);
    p->SetMenuViewLargeIcons(m.actViewLargeIcons);
    p->SetMenuViewIcons(m.actViewIcons);
    p->SetMenuViewDetails(m.actViewDetails);
    p->SetMenuViewTiles(m.actViewTiles);
    p->SetMenuSortByName(m.actSortByName);
    p->SetMenuSortByType(m.actSortByType);
    p->SetMenuSortBySize(m.actSortBySize);
    p->SetMenuSortByFreeSize(m.actSortByFreeSize);
    p->SetMenuSortByFileSystem(m.actSortByFileSystem);
    p->SetMenuSortAscending(m.actSortAscending);
    p->SetMenuSortDescending(m.actSortDescending);
    if (Drives) {
      // Drives is shared by the whole program and has one slot for each event, so connecting here
      // replaces whatever handler was set before.
      Drives->OnAdded = [&m](int32_t n) { m.DoDriveAdded(n); };
      Drives->OnDeleted = [&m](int32_t n) { m.DoDriveDeleted(n); };
      Drives->OnShowMounted = [&m](int32_t n) { m.DoShowMounted(n); };
      // An image refused (empty, unreadable, already open) or a device list
      // that could not be read says why, rather than leaving the list as it was.
      Drives->OnMessage = [](TDrivesMessage kind, const std::string& text) {
        ShowMessage(QString::fromStdString(text), kind == TDrivesMessage::Warning ? mtWarning : mtInformation,
                    {mbOK});
      };
      // Closing a disk asks first.
      Drives->OnConfirm = [](const std::string& text) {
        // Only OK lets the disk be closed; every other result of the message box counts as a
        // refusal.
        return ShowMessage(QString::fromStdString(text), mtConfirmation, {mbOK, mbCancel}) == mrOK;
      };
    }
  };
  // Undoes Connect for the page and for Drives. The handlers for added, deleted and mounted drives
  // refer to the window, and Drives would go on calling them if they stayed set.
  drive.Release = [](TfMain&, TWizardPage& page) {
    auto& p = static_cast<TfrmMasterChooseDrive&>(page);
    p.OnDriveChanged = nullptr;
    p.OnViewStyleChanged = nullptr;
    p.OnSortChanged = nullptr;
    if (Drives) {
      Drives->OnAdded = nullptr;
      Drives->OnDeleted = nullptr;
      Drives->OnShowMounted = nullptr;
      Drives->OnMessage = nullptr;
      Drives->OnConfirm = nullptr;
    }
  };
  drive.Prepare = [](TfMain&, TWizardPage& page) { static_cast<TfrmMasterChooseDrive&>(page).PrepareInfo(); };
  // Checks in order: something is selected, the engine is there, and the drive can be read with
  // the access at hand. A failed selection or access check shows a message and returns the focus
  // to the list, while missing Drives refuses silently.
  drive.CanGoNext = [](TfMain&, TWizardPage& page) {
    auto& p = static_cast<TfrmMasterChooseDrive&>(page);
    if (!p.GetIsSelected()) {
      ShowMessage(TextOf("MasterChooseDrive", 2), mtWarning, {mbOK});
      p.SetFocusToFileView();
      return false;
    }
    const TAnalyseChosenObject chosen = p.GetChosenObject();
    if (!Drives) return false;
    if (Drives->NeedsFullDiskAccess(chosen.DriveNumber)) {
      ShowMessage(p.NeedsAccessMessage(chosen.DriveNumber), mtWarning, {mbOK});
      p.SetFocusToFileView();
      return false;
    }
    // Current changes only after all the checks have passed, so a refused Next leaves the earlier
    // drive in force.
    Drives->Current = chosen.DriveNumber;
    return true;
  };
  drive.Next = [](TfMain& m, TWizardPage&) { m.GoTo(wpAnalyseType); };
  w.SetRoad(wpChooseDrive, std::move(drive));

  TWizardRoad type;
  type.Create = [](TfMain&) { return new TfrmMasterAnalyseType(); };
  type.Prepare = [](TfMain&, TWizardPage& page) { static_cast<TfrmMasterAnalyseType&>(page).PrepareInfo(); };
  type.CanGoNext = [](TfMain&, TWizardPage& page) {
    // The choice goes into the global settings on the way forward; later pages in this file ask
    // the type page itself through GetFullAnalyse.
    AnalyseSettings.FullAnalyse = static_cast<TfrmMasterAnalyseType&>(page).GetFullAnalyse();
    return true;
  };
  type.Next = [](TfMain& m, TWizardPage&) { m.GoTo(wpAnalyseOptions); };
  type.Back = [](TfMain& m, TWizardPage&) {
    // The drive page is prepared again before it is shown, so it does not come back with the
    // contents it had when it was left.
    if (auto* drives = m.FrameAs<TfrmMasterChooseDrive>(wpChooseDrive)) drives->PrepareInfo();
    m.ShowPage(wpChooseDrive);
  };
  w.SetRoad(wpAnalyseType, std::move(type));

  TWizardRoad options;
  options.AtStart = true;
  options.Create = [](TfMain&) { return new TfrmMasterAnalyseOptions(); };
  options.Connect = [](TfMain&, TWizardPage& page) {
    // From now on unwanted files are dropped where they are found, also
    // outside the wizard.
    auto* p = static_cast<TfrmMasterAnalyseOptions*>(&page);
    // One test by file record serves both Files and the held files of the drive readers. It holds
    // a bare pointer to the page, so the page must live until Release has cleared all three
    // filters.
    auto byInfo = [p](const TFileInfo& f) { return p->CanFileBeAddedByAllAnalysingTypes(f); };
    if (Files) Files->OnCanBeAdded = byInfo;
    if (Drives) Drives->Readers.SetHeldFileFilter(byInfo);
    if (AllFS) AllFS->OnCanFileBeAdded = [p](const std::string& ext) { return p->CanFileBeAddedByAllAnalysingTypes(ext); };
  };
  // After this the engine no longer asks the options page, and each pointer is tested because the
  // engine objects may be absent.
  options.Release = [](TfMain&, TWizardPage&) {
    if (Files) Files->OnCanBeAdded = nullptr;
    if (Drives) Drives->Readers.SetHeldFileFilter(nullptr);
    if (AllFS) AllFS->OnCanFileBeAdded = nullptr;
  };
  options.Prepare = [](TfMain& m, TWizardPage& page) {
    auto* typePage = m.FrameAs<TfrmMasterAnalyseType>(wpAnalyseType);
    // A missing type page counts as not a full analysis.
    static_cast<TfrmMasterAnalyseOptions&>(page).PrepareInfo(typePage && typePage->GetFullAnalyse());
  };
  options.CanGoNext = [](TfMain&, TWizardPage& page) {
    // Copies the controls into the page's stored options. The result page filters with those
    // stored values, so a change on the page has no effect there until Next has been pressed.
    page.PostInfo();
    return true;
  };
  options.Next = [](TfMain& m, TWizardPage&) {
    // Anything but aiNone leads to the question whether to analyse again. With aiNone there is
    // nothing to ask: the run starts at once with reAnalyse set to true, and Back from the result
    // returns to the options.
    if (ChosenAnalyseInformation(m) != aiNone) m.GoTo(wpReanalyse);
    else StartAnalysis(m, wpAnalyseOptions, true);
  };
  options.Back = [](TfMain& m, TWizardPage&) { m.ShowPage(wpAnalyseType); };
  w.SetRoad(wpAnalyseOptions, std::move(options));

  TWizardRoad reanalyse;
  reanalyse.Create = [](TfMain&) { return new TfrmMasterReanalyse(); };
  reanalyse.Prepare = [](TfMain& m, TWizardPage& page) {
    static_cast<TfrmMasterReanalyse&>(page).PrepareInfo(ChosenAnalyseInformation(m));
  };
  reanalyse.Next = [](TfMain& m, TWizardPage& page) {
    // The answer given on the page decides reAnalyse, and the result page's Back will lead here
    // instead of to the options.
    StartAnalysis(m, wpReanalyse, static_cast<TfrmMasterReanalyse&>(page).GetReAnalyse());
  };
  reanalyse.Back = [](TfMain& m, TWizardPage&) { m.ShowPage(wpAnalyseOptions); };
  w.SetRoad(wpReanalyse, std::move(reanalyse));

  TWizardRoad result;
  result.AtStart = true;
  result.Create = [](TfMain&) { return new TfrmMasterResult(); };
  result.Connect = [](TfMain& m, TWizardPage& page) {
    auto* p = static_cast<TfrmMasterResult*>(&page);
    // The window starts the run through this hook. The flag is stored in the page first because
    // DoActions takes only the chosen object.
    m.OnRunAnalysis = [p](const TAnalyseChosenObject& chosen, bool reAnalyse) {
      p->FReAnalyse = reAnalyse;
      return p->DoActions(chosen);
    };
    m.OnResultUpdateInfo = [p](int fileNumber) { p->UpdateInfo(fileNumber); };
    m.OnGetSelectedFiles = [&m, p](bool fillFolderStructure) {
      PRecoveryFiles chosen = nullptr;
      const bool ok = p->GetSelectedFiles(fillFolderStructure, chosen);
      // The window's list is replaced on every call, also when the page hands back no list, so
      // files from an earlier selection cannot stay behind.
      m.RecoveryFiles() = chosen ? *chosen : TRecoveryFiles{};
      return ok;
    };
    p->OnProperties = [p](int32_t) { p->ShowProperties(); };
    // A file opened from the list shows on page 6, never while a run goes on.
    p->OnPreview = [&m](int32_t fileNumber) {
      if (AnalyseRunning) return;
      auto* preview = static_cast<TfrmMasterPreview*>(m.PreparePage(wpPreview));
      if (!preview) return;
      // The old picture is cleared before the page appears and the new file is loaded after it, so
      // the previous file is not seen in between.
      preview->ClearPreview();
      m.ShowPage(wpPreview);
      preview->Preview(fileNumber, true);
    };
    p->OnShowBalloon = [&m](QPointF at, const QString& name, int32_t icon) {
      // A balloon asked for while another page is up is dropped, as the point it should refer to
      // is not on the screen then.
      if (m.ActivePage() != wpResult) return;
      bool dontShow = false;
      // The position arrives in screen coordinates and is turned into the window's own, since the
      // window is the balloon's parent.
      ShowBalloon(&m, QPointF(m.mapFromGlobal(at.toPoint())), icon, FormatText(TextOf("MasterResult", 28), {name}),
                  QString(), TextOf("MasterResult", 29), false, true, dontShow);
      if (dontShow) Settings.FoldersBalloon = false;
    };
  };
  // The window's three hooks hold a pointer to this page, so they must be emptied before the page
  // is destroyed.
  result.Release = [](TfMain& m, TWizardPage& page) {
    static_cast<TfrmMasterResult&>(page).ReleaseHooks();
    m.OnRunAnalysis = nullptr;
    m.OnResultUpdateInfo = nullptr;
    m.OnGetSelectedFiles = nullptr;
  };
  result.Prepare = [](TfMain& m, TWizardPage& page) {
    auto& p = static_cast<TfrmMasterResult&>(page);
    // The list's filter, enabled types and file groups come from the options page. They are linked
    // before PrepareInfo is called, so the page can already use them there; without an options
    // page the links stay as they were.
    if (auto* chosen = m.FrameAs<TfrmMasterAnalyseOptions>(wpAnalyseOptions)) {
      p.OnCanFileBeAdded = [chosen](int32_t n) { return chosen->CanFileBeAdded(n); };
      p.OnGetEnabledTypes = [chosen](bool& images, bool& raw) { chosen->GetSelectedTypes(images, raw); };
      p.OnGetFileGroup = [chosen](int32_t n) { return chosen->GetFileGroup(n); };
    }
    auto* typePage = m.FrameAs<TfrmMasterAnalyseType>(wpAnalyseType);
    p.PrepareInfo(typePage && typePage->GetFullAnalyse());
  };
  // Next is the stop button while the analysis runs.
  result.Next = [](TfMain& m, TWizardPage&) {
    if (AnalyseRunning) {
      if (m.ConfirmStop()) {
        // Clearing the flag asks the running analysis to end, and handling the waiting messages
        // lets it take notice. The return below applies whatever the user answers, so going on to
        // the recovery needs another press of Next.
        AnalyseRunning = false;
        ApplicationProcessMessages(true);
      }
      return;
    }
    m.GoTo(wpRecoverType);
  };
  result.Back = [](TfMain& m, TWizardPage& page) {
    // Settings are applied while the page still holds its contents; only then is it cleared and
    // left.
    page.ApplySettings(false);
    page.ClearInfo();
    m.ShowPage(m.BackPage());
  };
  w.SetRoad(wpResult, std::move(result));

  TWizardRoad preview;
  preview.Create = [](TfMain&) { return new TfrmMasterPreview(); };
  preview.Connect = [](TfMain& m, TWizardPage& page) {
    auto* p = static_cast<TfrmMasterPreview*>(&page);
    auto* r = m.FrameAs<TfrmMasterResult>(wpResult);
    // The preview takes its files from the result page's list. Without that page none of the links
    // below is set, so the result page has to exist before this one is connected.
    if (!r) return;
    p->OnGetPreviousFile = [r](int32_t n) { return r->GetPreviousFile(n); };
    p->OnGetNextFile = [r](int32_t n) { return r->GetNextFile(n); };
    p->OnGetFirstFile = [r]() { return r->GetFirstFile(); };
    p->OnGetLastFile = [r]() { return r->GetLastFile(); };
    p->OnGetFilePos = [r](int32_t n, int32_t& current, int32_t& total) { return r->GetFilePos(n, current, total); };
    p->OnGetFileChecked = [r](int32_t n) { return r->GetFileChecked(n); };
    p->OnSetFileChecked = [r](int32_t n, bool value) {
      r->SetFileChecked(n, value);
      // A check mark set in the preview also changes what the result page's actions may do, so
      // they are refreshed at once.
      r->UpdateActions();
    };
    p->OnGetAllFilesDeleted = [r]() { return r->GetAllFilesDeleted(); };
    p->OnIsFileListed = [r](int32_t n) { return r->IsFileListed(n); };
    p->OnExit = [&m, p, r]() {
      // The number is read before ClearPreview, so that the result page can be updated for the
      // file that was shown last.
      const int32_t n = p->FileNumber();
      p->ClearPreview();
      m.ShowPage(wpResult);
      r->UpdateInfo(n);
    };
  };
  preview.Back = [](TfMain&, TWizardPage& page) { static_cast<TfrmMasterPreview&>(page).ActExit(); };
  w.SetRoad(wpPreview, std::move(preview));

  TWizardRoad recoverType;
  recoverType.Create = [](TfMain&) { return new TfrmCheckRecoverType(); };
  recoverType.Connect = [](TfMain& m, TWizardPage& page) {
    auto* p = static_cast<TfrmCheckRecoverType*>(&page);
    p->OnTypeChanged = [&m, p](QObject*) { m.RecoveryImage()->SetRecoveryType(p->RecoveryType(), true); };
  };
  recoverType.Prepare = [](TfMain& m, TWizardPage& page) {
    auto& p = static_cast<TfrmCheckRecoverType&>(page);
    // ZIP and FTP are offered only if their roads are installed. This is asked here and not while
    // the roads are set up, because InstallWizardRoads adds those two after this one.
    p.SetTypeAvailable(rtCreateZIP, m.HasRoad(wpZIPOptions));
    p.SetTypeAvailable(rtUploadFTP, m.HasRoad(wpFTPRecoveryOptions));
    p.PrepareInfo(false);
    RecoveryRunning = true;
  };
  recoverType.CanGoNext = [](TfMain&, TWizardPage& page) {
    page.ApplySettings(false);
    return true;
  };
  recoverType.Next = [](TfMain& m, TWizardPage& page) {
    switch (static_cast<TfrmCheckRecoverType&>(page).RecoveryType()) {
      case rtSave:
      case rtCreateZIP: {
        // Saving and ZIP share one path: go to the options page, then call PostInfo on it. GoTo
        // comes first, and the page is looked up afterwards and may be null.
        const int target =
            static_cast<TfrmCheckRecoverType&>(page).RecoveryType() == rtSave ? wpSaveOptions : wpZIPOptions;
        m.GoTo(target);
        if (TWizardPage* targetPage = m.Frame(target)) targetPage->PostInfo();
        break;
      }
      case rtUploadFTP: m.GoTo(wpFTPRecoveryOptions); break;
    }
  };
  recoverType.Back = [](TfMain& m, TWizardPage&) {
    m.ShowPage(wpResult);
    // The hook is empty once the result page has been released, hence the test; -1 is passed in
    // place of a file number.
    if (m.OnResultUpdateInfo) m.OnResultUpdateInfo(-1);
  };
  w.SetRoad(wpRecoverType, std::move(recoverType));
}

}  // namespace

// Registers all roads of the wizard. The roads name each other only by page number and look them
// up when they are used, so a start road may lead to a page whose road is installed later.
void InstallWizardRoads(TfMain& w) {
  InstallStartRoads(w);
  InstallSaveRoads(w);
  InstallFTPRoads(w);
  InstallZIPRoads(w);
}
