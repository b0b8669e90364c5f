// The NTFS log reader over arbitrary log bytes: restart areas, page fixups,
// the record search, the linking and replay of record images and their
// sealing must stay inside their buffers, end and keep images within a
// record's size. The input is the log from its first page on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filesystems/windows/ntfs/log_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ntfs;
  std::vector<uint8_t> log(data, data + size);
  TLogInfo info;
  const int64_t n = static_cast<int64_t>(log.size());
  if (n >= 8192) {
    ApplyLogPageFixups(log.data(), 4096);
    ApplyLogPageFixups(log.data() + 4096, 4096);
  }
  if (!ReadRestartArea(log, 0, info)) ReadRestartArea(log, 4096, info);
  const int64_t page = info.PageSize;
  for (int64_t p = 2 * page; p + page <= n; p += page) ApplyLogPageFixups(log.data() + p, page);
  constexpr int64_t kRecordSize = 1024;
  TLogRecords records;
  TLogFiles images;
  // The pass's own loop, over a buffer of 32 pages at a time.
  int64_t P = 0;
  for (int64_t A = 2, reads = 0; A * page < n && reads < 64; ++reads) {
    const int64_t from = A * page;
    const int64_t len = std::min<int64_t>(LOG_PAGES_PER_READ * page, n - from);
    const TBytesView buf(log.data() + from, static_cast<size_t>(len));
    ReadLogBuffer(buf, A, P, info, kRecordSize, records, images);
    const int64_t C = P / page;
    if (C == 0) break;
    P = P % page - P % 8;
    A += C;
  }
  for (const TLogRecord& r : records)
    if (r.RecordSize > kRecordSize + LR_REDO_DATA) __builtin_trap();
  LinkLogFiles(images);
  ReplayLog(records, images, 4096, kRecordSize, nullptr);
  for (TLogFile& img : images) {
    if (static_cast<int64_t>(img.LogRecord.RedoBuf.size()) > kRecordSize) __builtin_trap();
    SealLogImage(img.LogRecord.RedoBuf, kRecordSize);
  }
  return 0;
}
