#include "shell/uFTPRoads.h"

#include "engine/e_uIcons.h"
#include "engine/uFunctions.h"
#include "kit/uSettings.h"
#include "output/uFTPBrowser.h"
#include "output/uFTPOptions.h"
#include "output/uFTPRecoveryOptions.h"
#include "output/uFTPUpload.h"
#include "output/uSaveOptions.h"
#include "output/uFinish.h"
#include "preview/uSystemIcons.h"
#include "shell/uMain.h"

namespace {

// The options page's values go to a page with the same connection setters.
template <class Page>
void CopyConnection(TfMain& m, Page& page) {
  auto* o = m.FrameAs<TfrmFTPOptions>(wpFTPOptions);
  if (!o) return;
  page.SetServerName(o->ServerName());
  page.SetUserName(o->UserName());
  page.SetPassword(o->Password());
  page.SetPassiveMode(o->PassiveMode());
  page.SetUseProxy(o->UseProxy());
  page.SetProxyServerName(o->ProxyServerName());
  page.SetProxyUserName(o->ProxyUserName());
  page.SetProxyPassword(o->ProxyPassword());
}

void RunUpload(TfMain& m) {
  // The files are chosen first: a drive whose image is gone sends nothing.
  if (m.OnGetSelectedFiles) m.OnGetSelectedFiles(Settings.RecoveryFolders);
  if (!SourcesReadable(m.RecoveryFiles())) return;
  auto* browser = m.FrameAs<TfrmFTPClient>(wpFTPClient);
  auto* upload = static_cast<TfrmFTPUpload*>(m.PreparePage(wpFTPUpload));
  if (!upload) return;
  CopyConnection(m, *upload);
  // A browser without a destination never sends the files to the root in
  // place of the folder the user typed.
  const auto* options = m.FrameAs<TfrmFTPOptions>(wpFTPOptions);
  upload->SetRemoteDir(TfrmFTPUpload::Destination(browser ? browser->DestPath() : QString(),
                                                  options ? options->RemoteDir() : QString()));
  if (browser) browser->Disconnect();
  upload->PrepareInfo(false);
  m.ShowPage(wpFTPUpload);
  ApplicationProcessMessages(true);
  m.SetBusy(true);
  upload->UploadFiles(m.RecoveryFiles());
  m.SetBusy(false);
  if (m.Closing()) return;
  // The log stays on screen until the person goes on: it is the only place
  // that tells each file's fate as it happened.
  m.ShowPage(wpFTPUpload);
}

// The finish page after an upload the person has read the log of: how many
// files reached which server folder, and each that did not, with why.
void ShowUploadResult(TfMain& m, TfrmFTPUpload& upload) {
  auto* finish = static_cast<TfrmFinish*>(m.PreparePage(wpFinish));
  if (!finish) return;
  m.ShowPage(wpFinish);
  finish->PrepareInfo(true, false, false);
  const TFTPUploadRun& run = upload.Run();
  finish->SetSaveResult(run.Uploaded, run.Failed, run.Damaged, run.Aborted(), upload.TargetText());
  if (!upload.Succeeded() && run.Failed == 0 && !run.Aborted()) finish->SetIncomplete(false);
  // Why nothing was tried (the folder the server does not have, in its words).
  for (const TFTPLogLine& line : run.EndReason) finish->AddFailedLine(TfrmFTPUpload::LogText(line));
  constexpr size_t kShown = 10;
  size_t shown = 0;
  if (run.EndReason.empty())
    for (const auto& [name, why] : run.FailedNames)
      if (shown++ < kShown)
        finish->AddFailedLine(TfrmFTPUpload::LogText({54, name, liError}) + ' ' +
                              TfrmFTPUpload::LogText({kFTPReasonEntry, why, liError}));
  for (const auto& [name, lost] : run.DamagedNames)
    if (shown++ < kShown) finish->AddFailedLine(TfrmFTPUpload::LogText({kFTPPartialEntry, name, liWarning}));
  if (shown > kShown) finish->AddFailedLine(QStringLiteral("\u2026"));
  m.UpdateHeaderTexts();
}

}  // namespace

void InstallFTPRoads(TfMain& w) {
  TWizardRoad recovery;
  recovery.Create = [](TfMain&) { return new TfrmFTPRecoveryOptions(); };
  recovery.Prepare = [](TfMain&, TWizardPage& page) { static_cast<TfrmFTPRecoveryOptions&>(page).PrepareInfo(); };
  recovery.CanGoNext = [](TfMain&, TWizardPage& page) {
    page.ApplySettings(false);
    return true;
  };
  recovery.Next = [](TfMain& m, TWizardPage&) {
    m.GoTo(wpFTPOptions);
    // The page told Next before it showed, when the window still took its
    // word from the page before: an empty server would leave Next on and
    // lead to a browser that cannot connect.
    if (auto* o = m.FrameAs<TfrmFTPOptions>(wpFTPOptions)) o->UpdateNextEnabled();
  };
  recovery.Back = [](TfMain& m, TWizardPage&) { m.ShowPage(wpRecoverType); };
  w.SetRoad(wpFTPRecoveryOptions, std::move(recovery));

  TWizardRoad options;
  options.Create = [](TfMain&) { return new TfrmFTPOptions(); };
  options.Prepare = [](TfMain&, TWizardPage& page) { static_cast<TfrmFTPOptions&>(page).PrepareInfo(); };
  options.CanGoNext = [](TfMain&, TWizardPage& page) {
    page.ApplySettings(false);
    return true;
  };
  options.Next = [](TfMain& m, TWizardPage&) {
    auto* browser = static_cast<TfrmFTPClient*>(m.PreparePage(wpFTPClient));
    if (!browser) return;
    m.ShowPage(wpFTPClient);
    ApplicationProcessMessages(true);
    browser->Connect();
  };
  options.Back = [](TfMain& m, TWizardPage&) { m.ShowPage(wpFTPRecoveryOptions); };
  w.SetRoad(wpFTPOptions, std::move(options));

  TWizardRoad browser;
  browser.Create = [](TfMain&) { return new TfrmFTPClient(); };
  browser.Connect = [](TfMain&, TWizardPage& page) {
    static_cast<TfrmFTPClient&>(page).OnGetIcon = [](int kind, const std::string& name) -> int32_t {
      if (kind == 0) return StandardIcons.Up;
      if (kind == 1) return StandardIcons.FolderNormal;
      return SystemIconsThreaded ? SystemIconsThreaded->GetFileIcon(name, false) : -1;
    };
  };
  browser.Prepare = [](TfMain& m, TWizardPage& page) {
    auto& p = static_cast<TfrmFTPClient&>(page);
    CopyConnection(m, p);
    if (auto* o = m.FrameAs<TfrmFTPOptions>(wpFTPOptions)) p.SetRemoteDir(o->RemoteDir().trimmed());
    p.PrepareInfo();
  };
  browser.Next = [](TfMain& m, TWizardPage&) { RunUpload(m); };
  browser.Back = [](TfMain& m, TWizardPage& page) {
    static_cast<TfrmFTPClient&>(page).Disconnect();
    m.ShowPage(wpFTPOptions);
    if (auto* o = m.FrameAs<TfrmFTPOptions>(wpFTPOptions)) o->UpdateNextEnabled();
  };
  w.SetRoad(wpFTPClient, std::move(browser));

  TWizardRoad upload;
  upload.Create = [](TfMain&) { return new TfrmFTPUpload(); };
  // Next is the stop button while the upload runs.
  upload.Next = [](TfMain& m, TWizardPage& page) {
    auto& p = static_cast<TfrmFTPUpload&>(page);
    if (p.IsWorking()) {
      p.TimeReset();
      if (m.ConfirmStop()) p.AbortActions();
      return;
    }
    if (!m.Busy() && p.Ended()) ShowUploadResult(m, p);
  };
  // After the run, Back chooses other files, as on the finish page.
  upload.Back = [](TfMain& m, TWizardPage& page) {
    if (m.Busy() || !static_cast<TfrmFTPUpload&>(page).Ended()) return;
    m.ShowPage(wpResult);
    if (m.OnResultUpdateInfo) m.OnResultUpdateInfo(-1);
  };
  w.SetRoad(wpFTPUpload, std::move(upload));
}
