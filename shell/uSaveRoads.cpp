#include "shell/uSaveRoads.h"

#include <QDesktopServices>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "output/uFinish.h"
#include "output/uRename.h"
#include "output/uSaveOptions.h"
#include "output/uSaveProgress.h"
#include "shell/uMain.h"
#include "kit/uSettings.h"

namespace {

void RunSave(TfMain& m) {
  auto* progress = static_cast<TfrmSaveProgress*>(m.PreparePage(wpSaveProgress));
  if (!progress) return;
  m.ShowPage(wpSaveProgress);
  progress->PrepareInfo();
  m.SetBusy(true);
  progress->Recovery(m.RecoveryFiles());
  m.SetBusy(false);
  progress->CloseInfo();
  if (m.Closing()) return;
  auto* finish = static_cast<TfrmFinish*>(m.PreparePage(wpFinish));
  if (!finish) return;
  m.ShowPage(wpFinish);
  finish->PrepareInfo(true, false, true);
  const TSaveWalk& walk = progress->Walk();
  finish->SetSaveResult(walk.Saved, walk.Failed, walk.Damaged, progress->Stopped(),
                        QString::fromStdString(walk.Path));
  // A read-only target ended the run, or a full one left the files that did
  // not fit: the cause is named, and the files it left unsaved, the first
  // of them on the page.
  if (walk.TargetClosed || walk.TargetFull) {
    finish->AddFailedLine(QString::fromLocal8Bit(std::strerror(walk.TargetClosed ? walk.LastError : ENOSPC)));
    constexpr size_t kShown = 10;
    for (size_t i = 0; i < walk.FailedNames.size() && i < kShown; ++i)
      finish->AddFailedLine(QString::fromStdString(walk.FailedNames[i]));
    if (walk.Failed > static_cast<int64_t>(kShown)) finish->AddFailedLine(QStringLiteral("\u2026"));
  }
  m.UpdateHeaderTexts();
}

}  // namespace

void InstallSaveRoads(TfMain& w) {
  InstallRenameDialog();

  TWizardRoad options;
  options.Create = [](TfMain&) { return new TfrmSaveOptions(); };
  options.Prepare = [](TfMain& m, TWizardPage& page) {
    // The flat list is enough to count the space the files need.
    if (m.OnGetSelectedFiles) m.OnGetSelectedFiles(false);
    static_cast<TfrmSaveOptions&>(page).PrepareInfo(m.RecoveryFiles());
  };
  options.CanGoNext = [](TfMain& m, TWizardPage& page) {
    // Stored first, so a declined question keeps the choices.
    page.ApplySettings(false);
    if (m.OnGetSelectedFiles && !m.OnGetSelectedFiles(Settings.RecoveryFolders)) return false;
    return static_cast<TfrmSaveOptions&>(page).CanProcess(m.RecoveryFiles());
  };
  options.Next = [](TfMain& m, TWizardPage&) { RunSave(m); };
  options.Back = [](TfMain& m, TWizardPage&) { m.ShowPage(wpRecoverType); };
  w.SetRoad(wpSaveOptions, std::move(options));

  TWizardRoad progress;
  progress.Create = [](TfMain&) { return new TfrmSaveProgress(); };
  // Next is the stop button while the run lasts.
  progress.Next = [](TfMain& m, TWizardPage& page) {
    if (!RecoveryRunning) return;
    auto& p = static_cast<TfrmSaveProgress&>(page);
    p.TimePause();
    if (m.ConfirmStop()) RecoveryRunning = false;
    p.TimeContinue();
  };
  w.SetRoad(wpSaveProgress, std::move(progress));

  TWizardRoad finish;
  finish.Create = [](TfMain&) { return new TfrmFinish(); };
  finish.Back = [](TfMain& m, TWizardPage&) {
    m.ShowPage(wpResult);
    if (m.OnResultUpdateInfo) m.OnResultUpdateInfo(-1);
  };
  w.SetRoad(wpFinish, std::move(finish));
}
