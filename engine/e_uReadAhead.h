#pragma once
// The sequential read of a whole-drive scan, done ahead of the scan on a
// thread of its own: while the scan looks at one chunk, the next ones are
// already being read into a ring of buffers. The engine's own read path
// (TGeneral::ReadSectors) keeps per-call state and is not safe to share
// with a thread, so this one has its own descriptor and reads with pread
// only; a chunk it could not read whole is left for the caller to read
// again the ordinary way, which knows bad sectors, salvage and the failed
// sector list.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TReadAhead {
 public:
  struct TPiece {
    std::vector<uint8_t>* Buf = nullptr;  // kChunk sectors, owned by the caller until Release
    int64_t First = 0;                    // absolute first sector
    int64_t Count = 0;                    // sectors of the drive in it (the last may be short)
    bool Whole = false;                   // every byte of Count sectors came from the file
    bool Skipped = false;                 // not read at all: it holds a sector of Avoid
  };

  TReadAhead() = default;
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;
  ~TReadAhead() { Stop(); }

  // Opens Path read-only and starts reading Count sectors from First, in
  // chunks of ChunkSectors, into Slots buffers. False (nothing started)
  // when the file does not open, the sizes make no sense or no thread can be
  // had: the caller reads the ordinary way.
  // Avoid: sectors (absolute, ascending) that failed before: the chunks
  // that hold them are not read, only handed out as not whole, so that each
  // try of them is one the ordinary read counts.
  bool Start(const std::string& Path, int64_t First, int64_t Count, int64_t BytesPerSector,
             int64_t ChunkSectors, int Slots, std::vector<int64_t> Avoid = {});
  // Replaces Avoid with sectors (absolute, ascending) that failed up to
  // now: chunks not yet read that hold one are not read.
  void Avoid(std::vector<int64_t> sectors);
  // The next chunk in order; blocks until it is read. False after the last.
  bool Next(TPiece& APiece);
  // Hands the chunk that Next gave back to the reader.
  void Release();
  void Stop();

  // Reads issued by the thread (a read fills several slots at once).
  uint64_t Reads() const { return reads_; }

 private:
  void Run();
  // Whether the thread has enough free slots in a row to read now (called
  // with m_ held).
  bool ReadDue() const;

  enum class TSlot : uint8_t { Free, Reading, Ready, Busy };
  struct TEntry {
    std::vector<uint8_t> Buf;
    TSlot State = TSlot::Free;
    bool Whole = false;
    bool Skipped = false;
    int64_t Chunk = -1;
  };

  // Whether chunk holds a sector of avoid_.
  bool Avoided(int64_t chunk) const;
  std::vector<int64_t> avoid_;
  int fd_ = -1;
  int64_t first_ = 0, count_ = 0, bps_ = 512, chunk_ = 256, chunks_ = 0;
  std::vector<TEntry> ring_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  int64_t nextRead_ = 0;  // the reader thread's next chunk
  int64_t nextGive_ = 0;  // the next chunk Next hands out
  int64_t given_ = -1;    // the chunk the caller holds
  bool starving_ = false;  // the caller waits for a chunk not yet read
  uint64_t reads_ = 0;
  std::thread thread_;
};
