#include "shell/uZIPRoads.h"

#include <algorithm>

#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "output/uFinish.h"
#include "output/uZIPOptions.h"
#include "output/uZIPProgress.h"
#include "shell/uMain.h"

namespace {

void RunZIP(TfMain& m, TfrmZIPOptions& options) {
  auto* progress = static_cast<TfrmZIPProgress*>(m.PreparePage(wpZIPProgress));
  if (!progress) return;
  progress->FFileName = options.FileName();
  progress->FCompressionMethod = options.CompressionMethod();
  progress->FVolumeSize = options.VolumeSize();
  progress->FPassword = options.Password();
  m.ShowPage(wpZIPProgress);
  progress->PrepareInfo();
  m.SetBusy(true);
  const bool ok = progress->Recovery(m.RecoveryFiles());
  m.SetBusy(false);
  if (m.Closing()) return;
  auto* finish = static_cast<TfrmFinish*>(m.PreparePage(wpFinish));
  if (!finish) return;
  m.ShowPage(wpFinish);
  finish->PrepareInfo(true, false, true);
  const TZIPProgress& w = progress->Worker();
  // As the folder save does: how many files went whole into which archive,
  // and what failed. An archive the run did not finish holds none.
  const int64_t whole = ok ? std::max<int64_t>(w.Added - w.Damaged, 0) : 0;
  finish->SetSaveResult(whole, ok ? w.Failed : 0, ok ? w.Damaged : 0, !ok && w.Stopped, progress->FFileName);
  if (ok) {
    // Each file that is not whole in the archive, by name: the ones left
    // out, then the marked ones under the name they have in it.
    constexpr size_t kShown = 10;
    size_t shown = 0;
    for (const std::string& name : w.FailedNames)
      if (shown++ < kShown) finish->AddFailedLine(FormatText(TextOf("MasterZIPProgress", 5), {QString::fromStdString(name)}));
    for (const auto& [name, lost] : w.DamagedNames)
      if (shown++ < kShown)
        finish->AddFailedLine(FormatText(TextOf("MasterZIPProgress", 6),
                                         {QString::fromStdString(name), QString::fromStdString(FormatNumber(lost))}));
    if (w.Failed + w.Damaged > static_cast<int64_t>(kShown)) finish->AddFailedLine(QStringLiteral("\u2026"));
  }
  // A run that did not end with a whole archive left none: say so.
  if (!ok) {
    finish->AddFailedLine(TextOf("MasterZIPProgress", 4));
    finish->AddFailedLine(w.Stopped ? TextOf("s_OutputResult", 2)
                                    : FormatText(TextOf("s_OutputResult", 1), {QString::fromStdString(w.Error)}));
  }
  if (!ok || w.Failed > 0 || w.Damaged > 0) finish->SetIncomplete(!ok && w.Stopped);
  m.UpdateHeaderTexts();
}

}  // namespace

void InstallZIPRoads(TfMain& w) {
  TWizardRoad options;
  options.Create = [](TfMain&) { return new TfrmZIPOptions(); };
  options.Prepare = [](TfMain&, TWizardPage& page) { static_cast<TfrmZIPOptions&>(page).PrepareInfo(); };
  options.CanGoNext = [](TfMain& m, TWizardPage& page) {
    // Stored first, so a declined question keeps the choices.
    page.ApplySettings(false);
    if (m.OnGetSelectedFiles && !m.OnGetSelectedFiles(Settings.RecoveryFolders)) return false;
    return static_cast<TfrmZIPOptions&>(page).CanProcess(m.RecoveryFiles());
  };
  options.Next = [](TfMain& m, TWizardPage& page) { RunZIP(m, static_cast<TfrmZIPOptions&>(page)); };
  options.Back = [](TfMain& m, TWizardPage&) { m.ShowPage(wpRecoverType); };
  w.SetRoad(wpZIPOptions, std::move(options));

  TWizardRoad progress;
  progress.Create = [](TfMain&) { return new TfrmZIPProgress(); };
  // Next is the stop button while the run lasts.
  progress.Next = [](TfMain& m, TWizardPage& page) {
    if (!RecoveryRunning) return;
    auto& p = static_cast<TfrmZIPProgress&>(page);
    p.TimePause();
    if (m.ConfirmStop()) p.AbortRecovery();
    p.TimeContinue();
  };
  w.SetRoad(wpZIPProgress, std::move(progress));
}
