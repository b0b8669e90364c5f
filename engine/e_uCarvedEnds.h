#pragma once
// Where a carved file ends when its format says so. A walker is fed the
// bytes of one carved file in order, sector by sector, and follows the
// format's own chain (JPEG markers and segment lengths, PNG and MP4 boxes,
// GIF blocks, ZIP records, MPEG audio frames) until the element that closes
// the file. It never looks back and keeps only a small header buffer, so the
// carving pass still sees every byte once.
//
// A walker that holds vouches for the bytes so far: a header of another type
// met inside them is data of this file (a thumbnail, a RAR magic in JPEG
// scan data), not the start of a new one. A walker that breaks before it
// was confirmed means the header was a chance match and opens no file.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

enum class TWalk : uint8_t {
  More,    // the file goes on
  End,     // EndAt() is the file's exact size
  Broken,  // the structure failed at EndAt()
  Loose,   // the format gives no end from here on: the footer rules decide
};

class TEndWalker {
 public:
  virtual ~TEndWalker() = default;

  // The next n bytes of the file. After End, Broken or Loose nothing more
  // is taken and the same answer comes back.
  TWalk Feed(const uint8_t* d, int64_t n);

  TWalk State() const { return state_; }
  int64_t EndAt() const { return end_; }
  int64_t Fed() const { return fed_; }
  // The file's structure has shown enough to be a file of its type.
  bool Confirmed() const { return confirmed_; }
  // Headers inside the bytes fed so far belong to this file.
  bool Holds() const { return state_ == TWalk::More && Vouches(); }
  // False for a format whose end is only suggested (PDF): headers still end it.
  virtual bool Vouches() const { return true; }
  // The bytes held something their format's writers never write, though not
  // enough to end the walk: restart markers of a JPEG scan out of turn. The
  // file was cut and joined, or read through the wrong layout.
  virtual bool Flawed() const { return false; }
  // Inside JPEG scan data, where a whole sector of zeros is no image.
  bool InScanData() const { return mode_ == Mode::Scan && scanZeroBreaks_; }
  // A size the format suggests without closing the file (the end of a PDF
  // revision); 0 when none.
  int64_t Candidate() const { return candidate_; }
  // The size to keep when the drive ends while the walker waits for more:
  // the end of the last whole element of a chain, or -1 for none.
  virtual int64_t EndAtDriveEnd() const { return -1; }
  // True when End comes from a mark that closes the file (EOI, IEND, the
  // ZIP end record); false when a chain merely ran out of elements, which a
  // file cut short and overwritten looks like too.
  virtual bool EndIsMarked() const { return true; }
  // Where the last element of such a chain began: a header held back before
  // it lies inside elements the chain went on past, and is this file's.
  virtual int64_t LastElementAt() const { return 0; }

 protected:
  enum class Mode : uint8_t { Need, Skip, Scan };

  // Called when the `need` bytes asked for are in h; h[0] is at file offset at.
  virtual void OnHeader(const uint8_t* h, int64_t at) = 0;
  // Scan mode: looks at d[0..n), file offset at; returns how many bytes it
  // used (it may switch mode, then the rest is fed to the new mode).
  virtual int64_t OnScan(const uint8_t* /*d*/, int64_t n, int64_t /*at*/) { return n; }

  void Need(int64_t k);
  void Skip(int64_t k);
  void Scan() { mode_ = Mode::Scan; }
  void Finish(int64_t size);
  // The file ends k bytes after the header just read.
  void EndAfter(int64_t k);
  void Break(int64_t at);
  void GoLoose();
  void Confirm() { confirmed_ = true; }
  void SetCandidate(int64_t c) { candidate_ = c; }

  // The largest header a walker asks for at once.
  static constexpr int64_t kMaxNeed = 4096;
  bool scanZeroBreaks_ = false;

 private:
  Mode mode_ = Mode::Need;
  TWalk state_ = TWalk::More;
  int64_t fed_ = 0;
  int64_t need_ = 0;
  int64_t have_ = 0;
  int64_t skip_ = 0;
  int64_t end_ = 0;
  int64_t candidate_ = 0;
  bool confirmed_ = false;
  bool endAfter_ = false;
  std::array<uint8_t, kMaxNeed> hdr_{};
};

// The walker for a carved file of type dotExt (".jpg"), or null when the
// format gives no end of its own.
std::unique_ptr<TEndWalker> MakeEndWalker(const std::string& dotExt);
