#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <exception>
#include <thread>

#include "engine/e_uStartProbe.h"

namespace {

// Reading from the page cache stops getting faster beyond three threads
// side by side; more only take processors from everything else.
constexpr int kMostProbeThreads = 3;

// Reads the whole piece or says it could not.
bool ProbeReadWhole(int fd, uint8_t* buf, int64_t bytes, int64_t at) {
  int64_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::pread(fd, buf + done, static_cast<size_t>(bytes - done), static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += got;
    // A short count is a failure (or the end) past what came back; reading
    // on would ask the failed request again.
    if (done < bytes) return false;
  }
  return true;
}

}  // namespace

int StartProbeThreads() {
  // Even on two processors two readers beat one: each waits on its copy
  // only part of the time.
  const unsigned n = std::thread::hardware_concurrency();
  return n < 2 ? 0 : static_cast<int>(std::min<unsigned>(n, kMostProbeThreads));
}

bool ProbeBlockStarts(const std::string& APath, const std::vector<TProbePiece>& APieces, int64_t AUnitBytes,
                      int64_t ATestBytes, const std::function<bool(const uint8_t*)>& ATest,
                      std::vector<uint8_t>& AAnswers,
                      const std::vector<std::pair<int64_t, int64_t>>& AAvoid) {
  AAnswers.clear();
  const int threads = std::min<int64_t>(StartProbeThreads(), static_cast<int64_t>(APieces.size()));
  if (APath.empty() || threads < 2 || AUnitBytes <= 0 || ATestBytes <= 0 || ATestBytes > AUnitBytes || !ATest)
    return false;
  // Where each piece's answers begin, and the largest piece, which sizes the
  // buffers; a piece that does not fit a position or a buffer is refused.
  std::vector<int64_t> firstAnswer(APieces.size() + 1, 0);
  int64_t largest = 0;
  for (size_t i = 0; i < APieces.size(); ++i) {
    const TProbePiece& p = APieces[i];
    if (p.Byte < 0 || p.Units <= 0 || p.Units > (int64_t{1} << 30) / AUnitBytes ||
        p.Byte > INT64_MAX - p.Units * AUnitBytes)
      return false;
    largest = std::max(largest, p.Units * AUnitBytes);
    firstAnswer[i + 1] = firstAnswer[i] + p.Units;
  }
  int fd;
  do {
    fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);  // sources are opened read-only, always
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = true;
  try {
    AAnswers.assign(static_cast<size_t>(firstAnswer.back()), paUnread);
    std::atomic<size_t> next{0};
    auto run = [&] {
      try {
        std::vector<uint8_t> buf(static_cast<size_t>(largest));
        for (size_t i = next++; i < APieces.size(); i = next++) {
          const TProbePiece& p = APieces[i];
          uint8_t* out = AAnswers.data() + firstAnswer[i];
          const int64_t end = p.Byte + p.Units * AUnitBytes;
          const auto avoid = std::lower_bound(AAvoid.begin(), AAvoid.end(), std::make_pair(p.Byte, INT64_MIN),
                                              [](const auto& a, const auto& b) { return a.second <= b.first; });
          if (avoid != AAvoid.end() && avoid->first < end) continue;
          if (!ProbeReadWhole(fd, buf.data(), p.Units * AUnitBytes, p.Byte)) {
            std::fill(out, out + p.Units, static_cast<uint8_t>(paReadFailed));
            continue;
          }
          for (int64_t k = 0; k < p.Units; ++k) out[k] = ATest(buf.data() + k * AUnitBytes) ? paPasses : paFails;
        }
      } catch (const std::exception&) {
        // What this thread did not answer stays unread: the caller reads it.
      }
    };
    std::vector<std::thread> pool;
    try {
      for (int t = 0; t < threads; ++t) pool.emplace_back(run);
    } catch (const std::exception&) {
      // Fewer threads than asked for: those started share the pieces out.
    }
    if (pool.empty()) ok = false;
    for (std::thread& t : pool) t.join();
  } catch (const std::exception&) {
    ok = false;
  }
  ::close(fd);
  if (!ok) AAnswers.clear();
  return ok;
}
