// The byte preview over a 4 GiB found file whose bytes lie in a sparse file:
// page after page forward, then back, and jumps across the file. Reports the
// bytes the frame asked of the sector service per byte of the pages shown;
// the viewer keeps a window three times the piece it moves by, and the frame
// reads only what is new, so paging costs about one byte read per byte shown.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "bench/bench_qt_main.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "preview/uPreviewHex.h"
#include "views/hexviewer/ATBinHex.h"

namespace {

constexpr int64_t kSize = 4LL << 30;

// A 4 GiB sparse file in the temporary folder, gone when the run ends.
struct TSparse {
  std::string path;
  int fd = -1;
  TSparse() {
    char name[] = "/tmp/qm_hex_bench_XXXXXX";
    fd = ::mkstemp(name);
    path = name;
    if (fd >= 0) {
      ::unlink(name);
      if (::ftruncate(fd, kSize) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  ~TSparse() {
    if (fd >= 0) ::close(fd);
  }
};

struct TSetup {
  TSparse sparse;
  TEngineServices services;
  std::unique_ptr<TfrmPreviewHex> frame;
  TSetup() {
    TFile f;
    f.FileInfo.strName = "huge.bin";
    f.FileInfo.aDeepAnalyse = true;
    f.FileInfo.aSize = kSize;
    services.files().List.push_back(f);
    const int fd = sparse.fd;
    services.general().CarvedFileData = [fd](std::vector<uint8_t>& out, TFile&, int64_t start, int64_t size) {
      out.assign(static_cast<size_t>(std::max<int64_t>(size, 0)), 0);
      int64_t done = 0;
      while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, static_cast<size_t>(size - done), start + done);
        if (n <= 0) break;
        done += n;
      }
      out.resize(static_cast<size_t>(done));
    };
    frame = std::make_unique<TfrmPreviewHex>();
    frame->resize(900, 700);
    frame->show();
    QApplication::processEvents();
    frame->Preview(0);
    QApplication::processEvents();
  }
};

void Report(benchmark::State& state, int64_t fetched, int64_t shown) {
  state.counters["read/shown"] = shown > 0 ? static_cast<double>(fetched) / static_cast<double>(shown) : 0;
  state.counters["pages"] = benchmark::Counter(static_cast<double>(state.iterations()));
}

void BM_HexPageDown(benchmark::State& state) {
  TSetup s;
  if (s.sparse.fd < 0) {
    state.SkipWithError("no sparse file");
    return;
  }
  TATBinHex* v = s.frame->bhMain;
  const int64_t before = s.frame->BytesFetched();
  int64_t shown = 0;
  for (auto _ : state) {
    v->ScrollToLine(v->TopLine() + v->PageLines(), false);
    shown += v->ViewPageSize();
  }
  Report(state, s.frame->BytesFetched() - before, shown);
}
BENCHMARK(BM_HexPageDown)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_HexPageUp(benchmark::State& state) {
  TSetup s;
  if (s.sparse.fd < 0) {
    state.SkipWithError("no sparse file");
    return;
  }
  TATBinHex* v = s.frame->bhMain;
  v->ScrollToLine(v->TotalLines(), false);
  const int64_t before = s.frame->BytesFetched();
  int64_t shown = 0;
  for (auto _ : state) {
    v->ScrollToLine(v->TopLine() - v->PageLines(), false);
    shown += v->ViewPageSize();
  }
  Report(state, s.frame->BytesFetched() - before, shown);
}
BENCHMARK(BM_HexPageUp)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// A jump lands where nothing was read: the whole window is new.
void BM_HexJumps(benchmark::State& state) {
  TSetup s;
  if (s.sparse.fd < 0) {
    state.SkipWithError("no sparse file");
    return;
  }
  TATBinHex* v = s.frame->bhMain;
  std::mt19937_64 rng(5);
  const int64_t before = s.frame->BytesFetched();
  int64_t shown = 0;
  for (auto _ : state) {
    v->GoToByte(static_cast<int64_t>(rng() % static_cast<uint64_t>(kSize)), true);
    shown += v->ViewPageSize();
  }
  Report(state, s.frame->BytesFetched() - before, shown);
}
BENCHMARK(BM_HexJumps)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

QM_BENCHMARK_QT_MAIN()
