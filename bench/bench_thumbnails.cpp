// Thumbnails of 1,000 found JPEG photos, made the way the result page makes
// them while an analysis runs: synchronously, one file after the other,
// through the preview coordinator's own engine. Reports thumbnails per second.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/bench_photo.h"
#include "bench/bench_qt_main.h"
#include "engine/e_uServices.h"
#include "engine/e_uFiles.h"
#include "preview/uPreview.h"

namespace {

constexpr int kFiles = 1000;

void BM_JpegThumbnails(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
  const auto photos = BenchPhotos(w, h);
  TEngineServices services;
  TFiles& files = services.files();
  AddBenchPhotoFiles(files, photos, kFiles, 0);
  const TOnPreviewGetData source = [&](int32_t i) { return photos[static_cast<size_t>(i) % photos.size()]; };
  TPreview preview;
  int64_t made = 0;
  for (auto _ : state) {
    for (TFile& f : files.List) f.FileInfo.Thumbnail = TThumbnail();
    for (int i = 0; i < kFiles; ++i) made += preview.GetThumbnail(i, {ptImage}, source) ? 1 : 0;
  }
  preview.FreeThumbnailEngine();
  if (made != static_cast<int64_t>(state.iterations()) * kFiles) state.SkipWithError("a thumbnail failed");
  state.SetItemsProcessed(made);
  state.counters["thumbnails/s"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JpegThumbnails)->Arg(1600)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QM_BENCHMARK_QT_MAIN()
