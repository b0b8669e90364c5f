// 20,000 found JPEG photos taken in by the result page the way a run takes
// them: each one through the intake (a synchronous thumbnail decode, the
// found item, the file-type icon), the batch timer moving them into the list
// and the progress shown, all from inside the message pump the intake calls.
// Reports files per second and the longest time the window went without a
// message-pump run.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench/bench_photo.h"
#include "bench/bench_qt_main.h"
#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/uFunctions.h"
#include "preview/uPreview.h"
#include "shell/uMasterResult.h"
#include "views/uFileView.h"

namespace {

constexpr int kFiles = 20000;

void BM_ResultIntake(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
  const auto photos = BenchPhotos(w, h);
  TEngineServices services;
  TDrives& drives = services.drives();
  TFiles& files = services.files();
  TDriveInfo d;
  d.Caption = "Card";
  drives.Current = drives.Add(d);
  AddBenchPhotoFiles(files, photos, kFiles, drives.Current);
  TPreview preview;
  Preview = &preview;
  preview.SetOnGetData([&](int32_t i) { return photos[static_cast<size_t>(i) % photos.size()]; });

  using Clock = std::chrono::steady_clock;
  Clock::time_point lastEnd{};
  double longestGap = 0;
  SetProcessMessagesHook([&] {
    const Clock::time_point start = Clock::now();
    if (lastEnd != Clock::time_point{})
      longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(start - lastEnd).count());
    QCoreApplication::processEvents();
    lastEnd = Clock::now();
  });

  int64_t listed = 0;
  {
    TfrmMasterResult page;
    page.FReAnalyse = false;
    for (auto _ : state) {
      for (TFile& f : files.List) f.FileInfo.Thumbnail = TThumbnail();
      page.PrepareInfo(false);
      lastEnd = Clock::time_point{};
      page.DoActions({});
      listed += page.FileView()->Count();
    }
  }
  SetProcessMessagesHook(nullptr);
  preview.SetOnGetData(nullptr);
  Preview = nullptr;
  if (listed != static_cast<int64_t>(state.iterations()) * kFiles) state.SkipWithError("not every photo was listed");
  state.SetItemsProcessed(listed);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(listed), benchmark::Counter::kIsRate);
  state.counters["longest_pump_gap_ms"] = longestGap;
}
BENCHMARK(BM_ResultIntake)->Arg(160)->Arg(640)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QM_BENCHMARK_QT_MAIN()
