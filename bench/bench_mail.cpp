// Mailboxes of 10 and of 10,000 messages (the large one 64 MiB): the
// preview reads every message, the card only the last one that reads.
// Beside them, the floor: reading the same bytes from a file. All report
// bytes per second; the two card runs should take nearly the same time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "preview/uPreviewMailKinds.h"

namespace {

constexpr size_t kLargeBytes = 64u << 20;

// A mailbox of `count` messages of about `bytes / count` bytes each, with
// text bodies and one small base64 attachment in every tenth.
const std::vector<uint8_t>& Mailbox(int count, size_t bytes) {
  static std::vector<uint8_t> cache[2];
  std::vector<uint8_t>& out = cache[count > 10 ? 1 : 0];
  if (!out.empty()) return out;
  const size_t each = bytes / static_cast<size_t>(count);
  std::string box;
  box.reserve(bytes + 4096);
  for (int i = 0; i < count; ++i) {
    std::string m = "From sender@example.com Mon Jan  1 00:00:00 2024\nFrom: Sender " + std::to_string(i) +
                    " <sender@example.com>\nTo: Reader <reader@example.com>\nSubject: Message number " +
                    std::to_string(i) + "\nMIME-Version: 1.0\n";
    if (i % 10 == 0) {
      m += "Content-Type: multipart/mixed; boundary=XYZ\n\n--XYZ\nContent-Type: text/plain\n\n";
    } else {
      m += "Content-Type: text/plain; charset=utf-8\n\n";
    }
    while (m.size() + 80 < each) m += "The quick brown fox jumps over the lazy dog, again and again and again.\n";
    if (i % 10 == 0)
      m += "--XYZ\nContent-Type: application/octet-stream; name=\"a.bin\"\nContent-Transfer-Encoding: base64\n\n"
           "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n--XYZ--\n";
    box += m + "\n";
  }
  out.assign(box.begin(), box.end());
  return out;
}

void Read(benchmark::State& state, const std::vector<uint8_t>& data, TPreviewMailJob job) {
  const TPreviewMailGeneral general;
  const TPreviewMailThunderbird reader;
  size_t count = 0;
  for (auto _ : state) {
    TPreviewMails mails;
    reader.GetData(general, data, mails, job, nullptr);
    count = mails.size();
    benchmark::DoNotOptimize(mails.data());
  }
  state.counters["messages"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_MailboxPreview(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Read(state, Mailbox(count, count > 10 ? kLargeBytes : kLargeBytes / 1000), TPreviewMailJob{true, false});
}
BENCHMARK(BM_MailboxPreview)->Arg(10)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MailboxCard(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Read(state, Mailbox(count, count > 10 ? kLargeBytes : kLargeBytes / 1000), TPreviewMailJob{false, true});
}
BENCHMARK(BM_MailboxCard)->Arg(10)->Arg(10000)->Unit(benchmark::kMillisecond);

// The floor: the large mailbox's bytes read back from a file.
void BM_PlainRead(benchmark::State& state) {
  const std::vector<uint8_t>& data = Mailbox(10000, kLargeBytes);
  char path[] = "/tmp/qm-bench-mail-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  FILE* f = fdopen(fd, "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  for (auto _ : state) {
    std::vector<uint8_t> back(data.size());
    FILE* r = std::fopen(path, "rb");
    const size_t n = r ? std::fread(back.data(), 1, back.size(), r) : 0;
    if (r) std::fclose(r);
    benchmark::DoNotOptimize(back.data());
    benchmark::DoNotOptimize(n);
  }
  std::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
