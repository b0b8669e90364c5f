// Cards of 200 found office files (Word 2007, OpenDocument text, Excel 2007
// workbooks, in turn), made the way the result page makes thumbnails:
// synchronously, one file after the other, through the preview
// coordinator's own engine. Beside it, the floor any reader of these files
// pays: `unzip -p` of each file's main part, one process per file. Both
// report files per second.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_qt_main.h"
#include "engine/e_uFiles.h"
#include "engine/e_uServices.h"
#include "preview/uPreview.h"

namespace {

// Measures how many document cards per second the preview makes, and how many main parts unzip
// extracts from the same three fixtures. The card benchmark loads the fixtures into memory, fills
// the found-file list with entries that repeat them, and hands the preview a callback returning
// the bytes by list index. The unzip benchmark starts a command per file and drains its output.
// Both call MakeFixtures() first and count successes, so a single failure marks the run as failed.
constexpr int kFiles = 200;

struct TKind {
  const char* File;
  const char* MainPart;
};
// Index i % 3 picks the kind everywhere, so 200 files make 67 docx, 67 odt and 66 xlsx.
const TKind kKinds[] = {{"report.docx", "word/document.xml"}, {"story.odt", "content.xml"},
                        {"stock.xlsx", "xl/worksheets/sheet2.xml"}};

std::string FixtureDir() { return std::string(QM_FIXTURE_CACHE) + "/docs"; }

bool MakeFixtures() {
  // The script runs once per process; a failure is remembered too, so both benchmarks then skip.
  static const bool ok =
      std::system(("bash " + std::string(QM_SOURCE_DIR) + "/tests/fixtures/make_docs.sh " + FixtureDir()).c_str()) == 0;
  return ok;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_DocumentCards(benchmark::State& state) {
  if (!MakeFixtures()) {
    state.SkipWithError("make_docs.sh failed");
    return;
  }
  std::vector<std::vector<uint8_t>> bytes;
  for (const TKind& k : kKinds) bytes.push_back(ReadAll(FixtureDir() + "/docs/" + k.File));
  TEngineServices services;
  TFiles& files = services.files();
  for (int i = 0; i < kFiles; ++i) {
    TFile f;
    TFiles::ClearInfo(f.FileInfo, 0);
    f.FileInfo.blnFolder = false;
    const std::string name = kKinds[i % 3].File;
    // The number makes each name distinct while the extension stays, as in 4_story.odt.
    f.FileInfo.strName = std::to_string(i) + "_" + name;
    f.FileInfo.aSize = static_cast<int64_t>(bytes[static_cast<size_t>(i % 3)].size());
    f.ParentCluster = FC_ROOT;
    // Entry i must stay at position i, since the callback finds its bytes from the same index.
    files.List.push_back(f);
  }
  // Returns a copy of the bytes, so the timed part includes that copy but no disk read.
  const TOnPreviewGetData source = [&](int32_t i) { return bytes[static_cast<size_t>(i % 3)]; };
  TPreview preview;
  int64_t made = 0;
  for (auto _ : state) {
    // Cards of the previous iteration are dropped, so each pass has to make all 200 again.
    for (TFile& f : files.List) f.FileInfo.Thumbnail = TThumbnail();
    for (int i = 0; i < kFiles; ++i) made += preview.GetThumbnail(i, {ptDocument, ptSpreadsheet}, source) ? 1 : 0;
  }
  preview.FreeThumbnailEngine();
  if (made != static_cast<int64_t>(state.iterations()) * kFiles) state.SkipWithError("a card failed");
  state.SetItemsProcessed(made);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DocumentCards)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipMainPart(benchmark::State& state) {
  if (!MakeFixtures()) {
    state.SkipWithError("make_docs.sh failed");
    return;
  }
  int64_t done = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      const TKind& k = kKinds[i % 3];
      const std::string cmd = "unzip -p '" + FixtureDir() + "/docs/" + k.File + "' '" + k.MainPart + "'";
      FILE* p = popen(cmd.c_str(), "r");
      if (!p) {
        state.SkipWithError("unzip did not start");
        return;
      }
      char buf[65536];
      // The output is read to its end and thrown away; unzip would otherwise block on a full pipe.
      size_t got = 0;
      while (size_t n = fread(buf, 1, sizeof buf, p)) got += n;
      // An exit status of 0 is not enough: a part that yields no bytes counts as failed.
      if (pclose(p) == 0 && got > 0) ++done;
    }
  }
  if (done != static_cast<int64_t>(state.iterations()) * kFiles) state.SkipWithError("unzip failed");
  state.SetItemsProcessed(done);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
// Wall time is needed because the work happens in child processes, which this process's CPU time
// leaves out.
BENCHMARK(BM_UnzipMainPart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QM_BENCHMARK_QT_MAIN()
