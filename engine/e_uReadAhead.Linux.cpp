#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>

#include "engine/e_uReadAhead.h"

namespace {

// One read fills up to this many free slots: with 128 KiB chunks a read of
// 2 MiB, large enough that the system call costs nothing beside the copy.
constexpr int kMaxBatch = 16;
// The thread waits until this many slots in a row are free (or the caller
// waits, or the rest of the drive fits), so that neither side wakes the
// other for every chunk.
constexpr int kWakeBatch = 8;

}  // namespace

bool TReadAhead::Start(const std::string& Path, int64_t First, int64_t Count, int64_t BytesPerSector,
                       int64_t ChunkSectors, int Slots, std::vector<int64_t> Avoid) {
  Stop();
  if (Path.empty() || First < 0 || Count <= 0 || BytesPerSector <= 0 || ChunkSectors <= 0 || Slots < 2)
    return false;
  // Every byte position of the run must fit an off_t, and a chunk a buffer.
  if (BytesPerSector > INT32_MAX / ChunkSectors || First > INT64_MAX - Count ||
      First + Count > INT64_MAX / BytesPerSector)
    return false;
  int fd;
  do {
    fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);  // sources are opened read-only, always
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  try {
    ring_.clear();
    ring_.resize(static_cast<size_t>(Slots));
    for (TEntry& e : ring_) e.Buf.assign(static_cast<size_t>(ChunkSectors * BytesPerSector), 0);
    avoid_ = std::move(Avoid);
    fd_ = fd;
    first_ = First;
    count_ = Count;
    bps_ = BytesPerSector;
    chunk_ = ChunkSectors;
    chunks_ = (Count + ChunkSectors - 1) / ChunkSectors;
    stop_ = false;
    nextRead_ = nextGive_ = 0;
    starving_ = false;
    given_ = -1;
    reads_ = 0;
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception&) {
    ring_.clear();
    ::close(fd);
    fd_ = -1;
    return false;
  }
  return true;
}

void TReadAhead::Run() {
  std::vector<iovec> iov(kMaxBatch);
  for (;;) {
    int64_t firstChunk = 0;
    int batch = 0;
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [&] { return stop_ || nextRead_ >= chunks_ || ReadDue(); });
      if (stop_ || nextRead_ >= chunks_) return;
      firstChunk = nextRead_;
      // A chunk holding a sector known unreadable is not read: failed reads
      // of a failing card cost seconds each.
      if (Avoided(firstChunk)) {
        TEntry& e = ring_[static_cast<size_t>(firstChunk % static_cast<int64_t>(ring_.size()))];
        if (e.State == TSlot::Free) {
          e.Chunk = firstChunk;
          e.Whole = false;
          e.Skipped = true;
          e.State = TSlot::Ready;
          ++nextRead_;
          lock.unlock();
          cv_.notify_all();
          continue;
        }
      }
      // As many following slots as are free, in chunk order.
      while (batch < kMaxBatch && firstChunk + batch < chunks_) {
        TEntry& e = ring_[static_cast<size_t>((firstChunk + batch) % static_cast<int64_t>(ring_.size()))];
        if (e.State != TSlot::Free || Avoided(firstChunk + batch)) break;
        e.State = TSlot::Reading;
        e.Chunk = firstChunk + batch;
        ++batch;
      }
      nextRead_ += batch;
    }
    // The last chunk may hold fewer sectors than a whole one: only the
    // drive's own sectors are asked for, the rest of its buffer is zeros.
    const int64_t chunkBytes = chunk_ * bps_;
    int64_t want = 0;
    for (int k = 0; k < batch; ++k) {
      TEntry& e = ring_[static_cast<size_t>((firstChunk + k) % static_cast<int64_t>(ring_.size()))];
      const int64_t sectors = std::min(chunk_, count_ - (firstChunk + k) * chunk_);
      if (sectors < chunk_) std::fill(e.Buf.begin() + sectors * bps_, e.Buf.end(), 0);
      iov[static_cast<size_t>(k)] = {e.Buf.data(), static_cast<size_t>(sectors * bps_)};
      want += sectors * bps_;
    }
    const off_t base = static_cast<off_t>((first_ + firstChunk * chunk_) * bps_);
    ssize_t got;
    do {
      got = ::preadv(fd_, iov.data(), batch, base);
    } while (got < 0 && errno == EINTR);
    ++reads_;
    // A short read (the file ends, a sector fails, a device gives less at a
    // time) marks the chunks it did not cover as not whole; the scan reads
    // those again itself.
    const int64_t done = got < 0 ? 0 : static_cast<int64_t>(got);
    {
      std::lock_guard<std::mutex> lock(m_);
      for (int k = 0; k < batch; ++k) {
        TEntry& e = ring_[static_cast<size_t>((firstChunk + k) % static_cast<int64_t>(ring_.size()))];
        const int64_t end = std::min((k + 1) * chunkBytes, want);
        e.Whole = done >= end;
        e.Skipped = false;
        e.State = TSlot::Ready;
      }
    }
    cv_.notify_all();
  }
}

void TReadAhead::Avoid(std::vector<int64_t> sectors) {
  std::lock_guard<std::mutex> lock(m_);
  avoid_ = std::move(sectors);
}

bool TReadAhead::Avoided(int64_t chunk) const {
  const int64_t from = first_ + chunk * chunk_;
  const auto it = std::lower_bound(avoid_.begin(), avoid_.end(), from);
  return it != avoid_.end() && *it < from + chunk_;
}

bool TReadAhead::ReadDue() const {
  const int64_t size = static_cast<int64_t>(ring_.size());
  const int64_t want = std::min<int64_t>({kWakeBatch, size / 2, chunks_ - nextRead_});
  int64_t run = 0;
  while (run < want && ring_[static_cast<size_t>((nextRead_ + run) % size)].State == TSlot::Free) ++run;
  return run > 0 && (run >= want || starving_);
}

bool TReadAhead::Next(TPiece& APiece) {
  std::unique_lock<std::mutex> lock(m_);
  if (fd_ < 0 || given_ >= 0 || nextGive_ >= chunks_) return false;
  TEntry& e = ring_[static_cast<size_t>(nextGive_ % static_cast<int64_t>(ring_.size()))];
  auto ready = [&] { return stop_ || (e.State == TSlot::Ready && e.Chunk == nextGive_); };
  if (!ready()) {
    // The thread may be waiting for more free slots: what is free is read now.
    starving_ = true;
    cv_.notify_all();
    cv_.wait(lock, ready);
    starving_ = false;
  }
  if (stop_) return false;
  e.State = TSlot::Busy;
  given_ = nextGive_++;
  APiece.Buf = &e.Buf;
  APiece.First = first_ + given_ * chunk_;
  APiece.Count = std::min(chunk_, count_ - given_ * chunk_);
  APiece.Whole = e.Whole;
  APiece.Skipped = e.Skipped;
  return true;
}

void TReadAhead::Release() {
  bool due = false;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (given_ < 0) return;
    ring_[static_cast<size_t>(given_ % static_cast<int64_t>(ring_.size()))].State = TSlot::Free;
    given_ = -1;
    due = nextRead_ < chunks_ && ReadDue();
  }
  if (due) cv_.notify_all();
}

void TReadAhead::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ring_.clear();
  given_ = -1;
}
