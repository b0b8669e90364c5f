// The archive preview's listing of a found ZIP of 20,000 entries, read
// through the stream over the found file as the preview reads it, beside
// bsdtar -tf on the same bytes. Reports entries listed per second and the
// bytes read per byte of the archive: the listing seeks to the central
// directory and should read little more than it, never the members' data.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_qt_main.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "preview/uArchiveList.h"
#include "preview/uInterceptFile.h"

namespace {

constexpr int kEntries = 20000;

// The archive in the temporary folder (removed when the run ends) and as a
// found file whose bytes come from it.
struct TSetup {
  // big: members of 4 KiB of stored random bytes, so that skipping them
  // shows; else short deflated text lines.
  explicit TSetup(bool big);
  std::string dir, path;
  std::vector<uint8_t> bytes;
  TEngineServices services;
  bool ok = false;
};

TSetup::TSetup(bool big) {
  {
    char tmpl[] = "/tmp/qm_archive_bench_XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir = tmpl;
    path = dir + "/many.zip";
    // 20,000 entries in folders of 100.
    const std::string body = big ? "random.randbytes(4096)" : "('line %d of some text\\n' % i) * (15 + i % 135)";
    const std::string cmd =
        "python3 -c \"import zipfile,sys,random\n"
        "random.seed(5)\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_" + std::string(big ? "STORED" : "DEFLATED") + ") as z:\n"
        "  for i in range(" + std::to_string(kEntries) + "):\n"
        "    z.writestr('folder%03d/file%05d.txt' % (i // 100, i), " + body + ")\n"
        "\" " + path;
    if (std::system(cmd.c_str()) != 0) return;
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    TFile f;
    f.FileInfo.strName = "many.zip";
    f.FileInfo.aDeepAnalyse = true;
    f.FileInfo.aSize = static_cast<int64_t>(bytes.size());
    services.files().List.push_back(f);
    services.general().CarvedFileData = [this](std::vector<uint8_t>& out, TFile&, int64_t start, int64_t size) {
      out.clear();
      if (start < 0 || start >= static_cast<int64_t>(bytes.size())) return;
      const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(bytes.size()) - start);
      out.assign(bytes.begin() + start, bytes.begin() + start + n);
    };
    ok = !bytes.empty();
  }
}

// One archive at a time: the engine services it makes are the program's
// globals while it lives. Its file goes when it is replaced or the run ends.
TSetup& Setup(bool big) {
  struct TKeeper {
    std::unique_ptr<TSetup> s;
    bool big = false;
    void Drop() {
      if (!s) return;
      if (!s->path.empty()) std::remove(s->path.c_str());
      if (!s->dir.empty()) ::rmdir(s->dir.c_str());
      s.reset();
    }
    ~TKeeper() { Drop(); }
  };
  static TKeeper k;
  if (!k.s || k.big != big) {
    k.Drop();
    k.s = std::make_unique<TSetup>(big);
    k.big = big;
  }
  return *k.s;
}

void BM_ListFoundZip(benchmark::State& state) {
  TSetup& s = Setup(state.range(0) != 0);
  if (!s.ok) {
    state.SkipWithError("the archive could not be made");
    return;
  }
  int64_t entries = 0, read = 0;
  for (auto _ : state) {
    int32_t number = -1;
    auto stream = OpenInterceptFile(0, number, nullptr, nullptr);
    TArchiveSource src;
    src.Read = [&](void* b, int64_t n) {
      const int64_t r = stream->Read(b, n);
      if (r > 0) read += r;
      return r;
    };
    src.Seek = [&](int64_t o, int w) { return stream->Seek(o, w); };
    TArchiveListing listing;
    if (ListArchive(src, "", listing, nullptr) != alListed) state.SkipWithError("not listed");
    entries += static_cast<int64_t>(listing.Entries.size());
    TPreviewArchiveItems items;
    TArchiveTotals totals;
    MakeArchiveItems(listing, items, totals, "Folder");
    CloseInterceptFile(stream, number);
  }
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
  state.counters["read/archive"] =
      static_cast<double>(read) / static_cast<double>(state.iterations()) / static_cast<double>(s.bytes.size());
  state.counters["archive_bytes"] = static_cast<double>(s.bytes.size());
}
BENCHMARK(BM_ListFoundZip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BsdtarList(benchmark::State& state) {
  TSetup& s = Setup(state.range(0) != 0);
  if (!s.ok) {
    state.SkipWithError("the archive could not be made");
    return;
  }
  const std::string cmd = "bsdtar -tf " + s.path + " > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("bsdtar failed");
  state.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(kEntries) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BsdtarList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QM_BENCHMARK_QT_MAIN()
