// Thumbnails of 100 found videos and 100 found PDF documents, made the way
// the result page makes them: synchronously, one file after the other,
// through the preview coordinator's engine, each file read through the
// sector service. Beside each, the same work done by the standard tools run
// once per file (ffmpeg's first frame scaled to 120 wide, pdftoppm's first
// page scaled into 120), as thumbnails per second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfWriter>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_qt_main.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "preview/uPreview.h"

namespace {

constexpr int kFiles = 100;

// A scratch folder for the tools' input and output, removed at exit. The
// name outlives every static, so the removal can still read it.
const std::string& Scratch() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/qm_bench_media_XXXXXX";
    auto* s = new std::string(mkdtemp(tmpl) ? tmpl : "");
    std::atexit([] { if (!Scratch().empty()) std::system(("rm -rf '" + Scratch() + "'").c_str()); });
    return s;
  }();
  return *dir;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> Video() {
  const std::string path = Scratch() + "/clip.mp4";
  std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=s=640x480:r=25:d=5 "
               "-pix_fmt yuv420p " + path).c_str());
  return ReadAll(path);
}

std::vector<uint8_t> Document() {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  QPdfWriter w(&buf);
  w.setPageSize(QPageSize(QPageSize::A4));
  QPainter p(&w);
  for (int page = 0; page < 3; ++page) {
    if (page) w.newPage();
    for (int line = 0; line < 40; ++line)
      p.drawText(200, 300 + line * 250, QString("Page %1, line %2 of a found document").arg(page + 1).arg(line));
  }
  p.end();
  const std::string path = Scratch() + "/doc.pdf";
  std::ofstream(path, std::ios::binary).write(out.constData(), out.size());
  return {out.begin(), out.end()};
}

// The same tool run once per file, as thumbnails per second.
double ToolRate(const std::string& command) {
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < kFiles; ++i)
    if (std::system(command.c_str()) != 0) return 0;
  return kFiles * 1000.0 / std::max<qint64>(1, t.elapsed());
}

void Thumbnails(benchmark::State& state, const std::vector<uint8_t>& bytes, const char* name,
                TPreviewType kind, const std::string& tool) {
  TEngineServices services;
  TFiles& files = services.files();
  TGeneral& general = services.general();
  general.CarvedFileData = [&](std::vector<uint8_t>& out, TFile&, int64_t start, int64_t size) {
    out.clear();
    if (start < 0 || start >= static_cast<int64_t>(bytes.size())) return;
    const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(bytes.size()) - start);
    out.assign(bytes.begin() + start, bytes.begin() + start + n);
  };
  for (int i = 0; i < kFiles; ++i) {
    TFile f;
    f.FileInfo.strName = std::to_string(i) + name;
    f.FileInfo.aDeepAnalyse = true;
    f.FileInfo.FirstCluster = 1000 + i;
    f.FileInfo.aSize = static_cast<int64_t>(bytes.size());
    files.List.push_back(f);
  }
  TPreview preview;
  int64_t made = 0;
  for (auto _ : state) {
    for (TFile& f : files.List) f.FileInfo.Thumbnail = TThumbnail();
    for (int i = 0; i < kFiles; ++i) made += preview.GetThumbnail(i, {kind}, nullptr) ? 1 : 0;
  }
  preview.FreeThumbnailEngine();
  if (made != static_cast<int64_t>(state.iterations()) * kFiles) state.SkipWithError("a thumbnail failed");
  state.SetItemsProcessed(made);
  state.counters["thumbnails/s"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
  state.counters["tool thumbnails/s"] = ToolRate(tool);
}

void BM_VideoThumbnails(benchmark::State& state) {
  static const std::vector<uint8_t> video = Video();
  Thumbnails(state, video, ".mp4", ptMultimedia,
             "ffmpeg -nostdin -loglevel error -y -i " + Scratch() + "/clip.mp4 -frames:v 1 -vf scale=120:-1 " +
                 Scratch() + "/still.png");
}
BENCHMARK(BM_VideoThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfThumbnails(benchmark::State& state) {
  static const std::vector<uint8_t> doc = Document();
  Thumbnails(state, doc, ".pdf", ptPdf,
             "pdftoppm -f 1 -l 1 -scale-to 120 -png " + Scratch() + "/doc.pdf " + Scratch() + "/page");
}
BENCHMARK(BM_PdfThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QM_BENCHMARK_QT_MAIN()
