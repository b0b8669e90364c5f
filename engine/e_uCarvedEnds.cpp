/*
 * Finds where a carved file ends by following the format's own structure instead of searching for
 * a footer. Feed takes the file's bytes in order, starting at file offset 0, and passes gathered
 * headers to OnHeader or raw data to OnScan. Those handlers steer it through Need, Skip, Scan and
 * EndAfter, and settle the walk through Finish, Break or GoLoose; once it is settled, Feed
 * consumes nothing more. Parsing state lives in the walker between calls, so headers may straddle
 * two calls and each walker serves one file. MakeEndWalker picks the walker by extension.
 */
#include "engine/e_uCarvedEnds.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// No walk goes past the largest carved file.
constexpr int64_t kWalkLimit = int64_t{2} * 1024 * 1024 * 1024;

uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. These readers check no bounds; callers must have gathered enough bytes.
uint32_t BE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint64_t BE64(const uint8_t* p) { return uint64_t{BE32(p)} << 32 | BE32(p + 4); }
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t LE32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// Pending skips are drained before anything else, so a handler may call Skip and Need in either
// order and the header is still read after the skipped bytes. fed_ is the file offset of d[0] at
// the top of each turn, and every branch must move it together with d and n.
TWalk TEndWalker::Feed(const uint8_t* d, int64_t n) {
  while (n > 0 && state_ == TWalk::More) {
    if (skip_ > 0) {
      const int64_t take = std::min(n, skip_);
      skip_ -= take;
      d += take;
      n -= take;
      fed_ += take;
      continue;
    }
    if (mode_ == Mode::Need) {
      if (need_ <= 0) {  // a walker that asked for nothing has lost its way
        Break(fed_);
        break;
      }
      // A header may arrive in pieces: if 3 of 8 bytes end one call, have_ stays 3 and the next
      // call supplies the other 5 before OnHeader runs.
      const int64_t take = std::min(n, need_ - have_);
      std::memcpy(hdr_.data() + have_, d, static_cast<size_t>(take));
      have_ += take;
      d += take;
      n -= take;
      fed_ += take;
      if (have_ < need_) continue;
      // The offset of the header's first byte, not of the byte after it. Handlers rely on this
      // when they report a break or compute an end.
      const int64_t at = fed_ - need_;
      // Cleared before the handler runs, because the handler sets the next request itself. One
      // that returns without any leaves need_ at 0, which the next turn treats as a break.
      have_ = 0;
      need_ = 0;
      if (endAfter_) {
        Finish(at + 1);
      } else {
        OnHeader(hdr_.data(), at);
      }
      continue;
    }
    int64_t used = OnScan(d, n, fed_);
    // Scan mode takes all it is given unless it moved on to another mode.
    if (used < 0 || used > n || (mode_ == Mode::Scan && state_ == TWalk::More)) used = n;
    // When a handler left scan mode or settled the walk, only the bytes up to its marker are
    // consumed, and the rest of d is read in the new mode.
    d += used;
    n -= used;
    fed_ += used;
  }
  return state_;
}

// The range check is what bounds the memcpy into hdr_ in Feed. A request discards a partly
// gathered header but leaves a pending skip in place.
void TEndWalker::Need(int64_t k) {
  if (k < 1 || k > kMaxNeed) {
    Break(fed_);
    return;
  }
  mode_ = Mode::Need;
  need_ = k;
  have_ = 0;
}

// Skips add up until Feed drains them, so the limit is tested against the bytes fed plus all that
// is still pending. A corrupt length therefore breaks the walk here instead of swallowing the
// sectors after it.
void TEndWalker::Skip(int64_t k) {
  if (k < 0 || fed_ + skip_ + k > kWalkLimit) {
    Break(fed_);
    return;
  }
  skip_ += k;
}

// Ends the file k bytes further on, but only once its last byte has really been fed. With 100
// bytes fed and k = 4, three bytes are skipped, the byte at offset 103 is gathered, and Feed
// finishes with size 104.
void TEndWalker::EndAfter(int64_t k) {
  if (k <= 0) {
    Finish(fed_ + skip_);
    return;
  }
  Skip(k - 1);
  endAfter_ = true;
  Need(1);
}

void TEndWalker::Finish(int64_t size) {
  if (state_ != TWalk::More) return;
  state_ = TWalk::End;
  end_ = size;
}

// The first verdict stands: after a walk is settled, later calls change neither state_ nor end_.
// Handlers can thus call Need after a Skip that broke without checking in between.
void TEndWalker::Break(int64_t at) {
  if (state_ != TWalk::More) return;
  state_ = TWalk::Broken;
  end_ = at;
}

// The structure gives no further lengths, so the walk stops without an end. end_ records the bytes
// fed so far and leaves out a skip still pending.
void TEndWalker::GoLoose() {
  if (state_ != TWalk::More) return;
  state_ = TWalk::Loose;
  end_ = fed_;
}

namespace {

// ---- JPEG ------------------------------------------------------------------
// SOI, then marker segments whose lengths are walked (an EXIF thumbnail lies
// inside APP1 and is skipped with it), then entropy-coded data in which only
// FF 00 stuffing, restart markers and fill bytes may follow an FF. The EOI
// that ends the scan data ends the file, unless an MPF index in APP2 places
// further images (the camera's previews) after it.
class TJpegWalker final : public TEndWalker {
 public:
  TJpegWalker() { Need(2); }

 private:
  enum class St : uint8_t { Soi, Marker, Fill, Length, App2 };
  St st_ = St::Soi;
  uint8_t marker_ = 0;
  bool sof_ = false;
  bool scanned_ = false;
  bool pendingFF_ = false;
  int64_t fill_ = 0;
  int64_t app2At_ = 0;
  // The farthest end of any further image the MPF index names, as a file offset; 0 while none is
  // known.
  int64_t mpfEnd_ = 0;
  // Restart markers count 0 to 7 and round again, from each scan's start.
  uint8_t nextRestart_ = 0;
  bool flawed_ = false;

 public:
  bool Flawed() const override { return flawed_; }

 private:
  // A marker out of turn flags the file but does not break the walk, and counting resumes from the
  // marker met. After D0, D1, D3 the file is flawed and D4 is expected next.
  void Restart(uint8_t m) {
    if (m - 0xD0 != nextRestart_) flawed_ = true;
    nextRestart_ = static_cast<uint8_t>((m - 0xD0 + 1) & 7);
  }

  static bool IsSegment(uint8_t m) {
    return (m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xDF) || (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
  }

  void NextMarker() {
    st_ = St::Marker;
    Need(2);
  }

  void OnMarker(uint8_t m, int64_t at) {
    fill_ = 0;
    // An end marker before any scan means there was no picture, so it breaks the walk. Otherwise
    // the end is the later of this marker and the MPF end: with the marker at 1000 and mpfEnd_ at
    // 5000, EndAfter(3998) ends the file at 5000.
    if (m == 0xD9) {
      if (!scanned_) {
        Break(at);
        return;
      }
      const int64_t end = at + 2;
      if (mpfEnd_ > end) {
        EndAfter(mpfEnd_ - end);
      } else {
        Finish(end);
      }
      return;
    }
    // These markers stand alone, with no length field, so the next marker follows directly.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      NextMarker();
      return;
    }
    if (!IsSegment(m)) {
      Break(at);
      return;
    }
    marker_ = m;
    st_ = St::Length;
    Need(2);
  }

  void OnHeader(const uint8_t* h, int64_t at) override {
    switch (st_) {
      case St::Soi:
        if (h[0] != 0xFF || h[1] != 0xD8) return Break(at);
        return NextMarker();
      case St::Marker:
        if (h[0] != 0xFF) return Break(at);
        if (h[1] == 0xFF) {
          st_ = St::Fill;
          return Need(1);
        }
        return OnMarker(h[1], at);
      case St::Fill:
        // Fill bytes before a marker are allowed; a long run of them is not a JPEG.
        if (h[0] == 0xFF) return ++fill_ > 4096 ? Break(at) : Need(1);
        // The fill state gathers one byte at a time, so the FF that belongs to this marker lies
        // one byte earlier.
        return OnMarker(h[0], at - 1);
      case St::Length: {
        const int64_t len = BE16(h);
        // The length counts its own two bytes, hence the least value of 2 and the len - 2 below.
        // Breaks are reported at the marker's FF, two bytes before the length field.
        if (len < 2) return Break(at - 2);
        const uint8_t m = marker_;
        // C4, C8 and CC lie in the same range but are not frame headers. A scan with no frame
        // header before it is rejected below.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) sof_ = true;
        if (m == 0xDA) {
          if (!sof_) return Break(at - 2);
          // The scan header is skipped before OnScan sees any data, since Feed drains skips first.
          // A file with several scans comes through here once for each.
          Skip(len - 2);
          scanned_ = true;
          scanZeroBreaks_ = true;
          pendingFF_ = false;
          nextRestart_ = 0;
          Confirm();
          return Scan();
        }
        // Only an APP2 segment that fits the header buffer is gathered whole for ReadMpf; any
        // other is skipped like the rest.
        if (m == 0xE2 && len - 2 >= 16 && len - 2 <= kMaxNeed) {
          st_ = St::App2;
          app2At_ = at + 2;
          return Need(len - 2);
        }
        Skip(len - 2);
        return NextMarker();
      }
      case St::App2:
        ReadMpf(h);
        return NextMarker();
    }
  }

  // The MPF index: a TIFF header after "MPF\0" whose 0xB002 entry lists the
  // images of the file with their sizes and offsets from that header.
  void ReadMpf(const uint8_t* h) {
    // Feed has already counted the gathered payload, so the difference is exactly its length.
    // Every offset read below is checked against it, because the index comes from the disk.
    const int64_t len = Fed() - app2At_;
    if (len < 16 || std::memcmp(h, "MPF\0", 4) != 0) return;
    const uint8_t* t = h + 4;
    const int64_t tl = len - 4;
    const bool le = t[0] == 'I' && t[1] == 'I';
    if (!le && !(t[0] == 'M' && t[1] == 'M')) return;
    auto u16 = [&](int64_t o) { return le ? LE16(t + o) : BE16(t + o); };
    auto u32 = [&](int64_t o) { return le ? LE32(t + o) : BE32(t + o); };
    const int64_t ifd = u32(4);
    if (ifd < 8 || ifd + 2 > tl) return;
    const int64_t count = u16(ifd);
    for (int64_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= tl; ++i) {
      const int64_t e = ifd + 2 + 12 * i;
      if (u16(e) != 0xB002) continue;
      const int64_t bytes = u32(e + 4);
      const int64_t at = u32(e + 8);
      for (int64_t k = 0; k + 16 <= bytes && at + k + 16 <= tl; k += 16) {
        const int64_t size = u32(at + k + 4);
        const int64_t off = u32(at + k + 8);
        if (off == 0) continue;  // the first image: this one
        // Offsets count from the TIFF header, 4 bytes into the payload. With the payload at 100,
        // an offset of 5000 and a size of 3000, the image ends at 8104. An end past the walk limit
        // is ignored and does not break the file.
        const int64_t end = app2At_ + 4 + off + size;
        if (end < kWalkLimit) mpfEnd_ = std::max(mpfEnd_, end);
      }
    }
  }

  int64_t OnScan(const uint8_t* d, int64_t n, int64_t at) override {
    int64_t i = 0;
    if (pendingFF_) {
      pendingFF_ = false;
      const uint8_t b = d[0];
      if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
        if (b != 0x00) Restart(b);
        i = 1;
      } else if (b == 0xFF) {
        pendingFF_ = true;
        return 1;
      } else {
        LeaveScan(b, at - 1);
        return 1;
      }
    }
    while (i < n) {
      const void* p = std::memchr(d + i, 0xFF, static_cast<size_t>(n - i));
      if (!p) return n;
      const int64_t k = static_cast<const uint8_t*>(p) - d;
      // The byte after this FF is in the next call, so the decision waits in pendingFF_; the FF
      // then lies at at - 1.
      if (k + 1 >= n) {
        pendingFF_ = true;
        return n;
      }
      const uint8_t b = d[k + 1];
      if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
        if (b != 0x00) Restart(b);
        i = k + 2;
      } else if (b == 0xFF) {
        // Advances by one byte only, because the second FF may itself start the marker: in FF FF
        // D9 the end marker is found on the next turn.
        i = k + 1;
      } else {
        LeaveScan(b, at + k);
        return k + 2;
      }
    }
    return n;
  }

  void LeaveScan(uint8_t m, int64_t at) {
    // Cleared before OnMarker, so the flag covers scan data only; another SOS segment sets it
    // again.
    scanZeroBreaks_ = false;
    OnMarker(m, at);
  }
};

// ---- PNG -------------------------------------------------------------------
class TPngWalker final : public TEndWalker {
 public:
  TPngWalker() { Need(8); }

 private:
  bool sig_ = false;
  bool first_ = true;

  void OnHeader(const uint8_t* h, int64_t at) override {
    if (!sig_) {
      static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
      if (std::memcmp(h, kSig, 8) != 0) return Break(at);
      sig_ = true;
      return Need(8);
    }
    const int64_t len = BE32(h);
    const uint8_t* type = h + 4;
    if (len > 0x7FFFFFFF) return Break(at);
    for (int i = 0; i < 4; ++i)
      if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return Break(at);
    if (first_) {
      if (std::memcmp(type, "IHDR", 4) != 0 || len != 13) return Break(at);
      first_ = false;
      Confirm();
    }
    // The 4 extra bytes are the CRC after the chunk's data. An IEND header at 1000 with length 0
    // leaves offsets 1008 to 1011 for the CRC, so the file ends at 1012.
    if (std::memcmp(type, "IEND", 4) == 0) return EndAfter(len + 4);
    Skip(len + 4);
    Need(8);
  }
};

// ---- GIF -------------------------------------------------------------------
class TGifWalker final : public TEndWalker {
 public:
  TGifWalker() { Need(13); }

 private:
  enum class St : uint8_t { Head, Block, Label, Image, Lzw, Sub };
  St st_ = St::Head;

  // Bit 7 says a colour table is present and the low three bits give its size: flags 0xF7 mean 2
  // << 7 = 256 colours, or 768 bytes.
  static int64_t TableBytes(uint8_t flags) { return flags & 0x80 ? 3 * (int64_t{2} << (flags & 7)) : 0; }

  void OnHeader(const uint8_t* h, int64_t at) override {
    switch (st_) {
      case St::Head:
        if (std::memcmp(h, "GIF8", 4) != 0 || (h[4] != '7' && h[4] != '9') || h[5] != 'a') return Break(at);
        Skip(TableBytes(h[10]));
        st_ = St::Block;
        return Need(1);
      case St::Block:
        if (h[0] == 0x21) {
          st_ = St::Label;
          return Need(1);
        }
        if (h[0] == 0x2C) {
          st_ = St::Image;
          return Need(9);
        }
        // The trailer counts only after an image was met, as Confirm is called at the LZW code
        // size. A stream without images breaks instead.
        if (h[0] == 0x3B && Confirmed()) return Finish(at + 1);
        return Break(at);
      // The label's value does not matter: whatever the extension, its content is a chain of
      // length-prefixed sub-blocks closed by a zero length, as image data is.
      case St::Label:
        st_ = St::Sub;
        return Need(1);
      case St::Image:
        Skip(TableBytes(h[8]));
        st_ = St::Lzw;
        return Need(1);
      case St::Lzw:
        if (h[0] < 1 || h[0] > 12) return Break(at);
        Confirm();
        st_ = St::Sub;
        return Need(1);
      case St::Sub:
        if (h[0] == 0) st_ = St::Block;
        else Skip(h[0]);
        return Need(1);
    }
  }
};

// ---- ZIP and the office formats built on it --------------------------------
// Local entries with their data, the central directory, the end record.
// An entry written with a data descriptor and no size leaves nothing to walk
// by: from there the footer rules decide.
class TZipWalker final : public TEndWalker {
 public:
  // The first local header is gathered whole, signature included, because no Sig step came before
  // it. Later ones have had their 4 signature bytes read, so OnSig asks for 26.
  TZipWalker() {
    st_ = St::Local;
    Need(30);
  }

 private:
  enum class St : uint8_t { Sig, Local, Central, Desc, Zip64End, Eocd, DigSig };
  St st_ = St::Sig;
  int64_t cdStart_ = -1;
  bool first_ = true;

  void OnSig(uint32_t s, int64_t at) {
    switch (s) {
      case 0x04034B50: st_ = St::Local; return Need(26);
      case 0x02014B50:
        // Keeps the offset of the first directory entry only; the end record is checked against
        // it.
        if (cdStart_ < 0) cdStart_ = at;
        st_ = St::Central;
        return Need(42);
      case 0x08074B50: st_ = St::Desc; return Need(16);
      case 0x06064B50: st_ = St::Zip64End; return Need(8);
      case 0x07064B50: Skip(16); st_ = St::Sig; return Need(4);
      case 0x05054B50: st_ = St::DigSig; return Need(2);
      case 0x06054B50: st_ = St::Eocd; return Need(18);
      default: return Break(at);
    }
  }

  // A local header without its four signature bytes (h[0] is offset 4).
  void OnLocal(const uint8_t* h, int64_t at) {
    const uint16_t flags = LE16(h + 2);
    const int64_t comp = LE32(h + 14);
    const int64_t n = LE16(h + 22);
    const int64_t e = LE16(h + 24);
    if (n == 0) return Break(at - 4);
    if (first_) {
      first_ = false;
      Confirm();
    }
    if ((flags & 8) && (comp == 0 || comp == 0xFFFFFFFF)) {
      Skip(n + e);
      return GoLoose();
    }
    Skip(n + e + comp);
    st_ = St::Sig;
    Need(4);
  }

  void OnHeader(const uint8_t* h, int64_t at) override {
    switch (st_) {
      case St::Sig: return OnSig(LE32(h), at);
      case St::Local:
        if (at == 0) {
          if (LE32(h) != 0x04034B50) return Break(at);
          return OnLocal(h + 4, at + 4);
        }
        return OnLocal(h, at);
      case St::Central:
        Skip(int64_t{LE16(h + 24)} + LE16(h + 26) + LE16(h + 28));
        st_ = St::Sig;
        return Need(4);
      case St::Desc: {
        // crc, sizes (4 + 4 or, for ZIP64, 8 + 8), then the next record.
        const uint32_t next = LE32(h + 12);
        // With 4-byte sizes the next signature is already among the 16 bytes read, at offset 12.
        // Otherwise the descriptor is taken as the ZIP64 form of 20 bytes, of which 4 remain.
        if (next == 0x04034B50 || next == 0x02014B50) return OnSig(next, at + 12);
        Skip(4);
        st_ = St::Sig;
        return Need(4);
      }
      case St::Zip64End: {
        const uint64_t size = LE32(h) | uint64_t{LE32(h + 4)} << 32;
        // Compared while still unsigned, since a huge value would turn negative in the cast.
        if (size > static_cast<uint64_t>(kWalkLimit)) return Break(at);
        Skip(static_cast<int64_t>(size));
        st_ = St::Sig;
        return Need(4);
      }
      case St::DigSig:
        Skip(LE16(h));
        st_ = St::Sig;
        return Need(4);
      case St::Eocd: {
        // The end record of an archive that began elsewhere (one stored
        // inside this one) names a directory at another place.
        const int64_t cdOffset = LE32(h + 12);
        if (cdOffset != 0xFFFFFFFF && cdStart_ >= 0 && cdOffset != cdStart_) return Break(at - 4);
        // The archive comment follows the end record; with a length of 0 the file ends right here.
        return EndAfter(LE16(h + 16));
      }
    }
  }
};

// ---- MPEG audio ------------------------------------------------------------
// An optional ID3v2 tag, then frames whose headers give their lengths; an
// ID3v1 tag may close the chain. One frame with no second behind it is a
// chance match.
class TMp3Walker final : public TEndWalker {
 public:
  TMp3Walker() { Need(10); }

  // boundary_ is where the last accepted frame should end by its own header, which may lie beyond
  // the bytes fed. Until two frames agree there is no end to offer.
  int64_t EndAtDriveEnd() const override { return Confirmed() ? boundary_ : -1; }
  bool EndIsMarked() const override { return false; }
  int64_t LastElementAt() const override { return last_; }

 private:
  bool started_ = false;
  int64_t last_ = 0;
  int64_t frames_ = 0;
  uint32_t key_ = 0;
  int64_t boundary_ = 0;

  // The frame length, or 0 when h is no frame header. key: the fields that
  // stay the same through one stream.
  static int64_t FrameLength(const uint8_t* h, uint32_t& key) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int ver = (h[1] >> 3) & 3;    // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;  // 1: III, 2: II, 3: I
    const int br = h[2] >> 4;
    const int sr = (h[2] >> 2) & 3;
    const int pad = (h[2] >> 1) & 1;
    if (ver == 1 || layer == 0 || br == 0 || br == 15 || sr == 3) return 0;
    static const int kBitrate[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRate[3] = {44100, 48000, 32000};
    const int v1 = ver == 3 ? 0 : 1;
    const int64_t rate = kRate[sr] >> (ver == 3 ? 0 : ver == 2 ? 1 : 2);
    const int64_t bits = int64_t{kBitrate[v1][3 - layer][br]} * 1000;
    // Bit rate and padding are left out of the key because they may change from frame to frame in
    // one stream.
    key = uint32_t{h[1]} << 8 | (h[2] & 0x0C);
    if (layer == 3) return (12 * bits / rate + pad) * 4;
    if (layer == 1 && ver != 3) return 72 * bits / rate + pad;
    // Bytes FF FB 90 mean MPEG 1 layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 gives
    // 417 bytes, plus one when the padding bit is set.
    return 144 * bits / rate + pad;
  }

  void OnHeader(const uint8_t* h, int64_t at) override {
    if (!started_) {
      started_ = true;
      if (h[0] == 'I' && h[1] == 'D' && h[2] == '3') {
        int64_t size = 0;
        // The tag size holds 7 bits per byte, so a set top bit means this is no tag. Bytes 00 00
        // 02 01 give 2 * 128 + 1 = 257.
        for (int i = 6; i < 10; ++i) {
          if (h[i] & 0x80) return Break(at);
          size = size << 7 | h[i];
        }
        Skip(size + (h[5] & 0x10 ? 10 : 0));
        boundary_ = at + 10 + size;
        return Need(4);
      }
      uint32_t key = 0;
      const int64_t len = FrameLength(h, key);
      if (len < 10) return Break(at);
      key_ = key;
      frames_ = 1;
      last_ = at;
      // Ten bytes were gathered here in case of a tag, against four for later frames: a 417-byte
      // frame leaves 407 to skip.
      Skip(len - 10);
      boundary_ = at + len;
      return Need(4);
    }
    uint32_t key = 0;
    const int64_t len = FrameLength(h, key);
    // After a tag frames_ is still 0, so the first frame sets the key and a second is needed to
    // confirm. Later frames must match it, which ends the file where a different stream begins.
    if (len >= 4 && (frames_ == 0 || key == key_)) {
      if (frames_ == 0) key_ = key;
      if (++frames_ >= 2) Confirm();
      last_ = at;
      Skip(len - 4);
      boundary_ = at + len;
      return Need(4);
    }
    if (!Confirmed()) return Break(at);
    if (h[0] == 'T' && h[1] == 'A' && h[2] == 'G') return EndAfter(128 - 4);
    Finish(at);
  }
};

// ---- MP4 and QuickTime -----------------------------------------------------
// A chain of top-level boxes. The clip ends where the next bytes are no
// top-level box, or where a second file-type or movie box begins the next
// clip; a clip without a movie box is none.
class TMp4Walker final : public TEndWalker {
 public:
  TMp4Walker() { Need(8); }

  int64_t EndAtDriveEnd() const override { return moov_ ? boundary_ : -1; }
  bool EndIsMarked() const override { return false; }
  int64_t LastElementAt() const override { return last_; }

 private:
  int64_t last_ = 0;
  bool moov_ = false;
  bool large_ = false;
  int64_t boundary_ = 0;

  static bool TopLevel(std::string_view t) {
    static constexpr std::string_view kTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "udta",
                                                  "uuid", "meta", "pnot", "PICT", "moof", "mfra", "styp",
                                                  "sidx", "pdin", "prft", "emsg", "ssix", "junk"};
    return std::find(std::begin(kTypes), std::end(kTypes), t) != std::end(kTypes);
  }

  // Bytes that do not continue the chain are the normal end of a clip, but only if its movie box
  // was seen.
  void Stop(int64_t at) {
    if (moov_) Finish(at);
    else Break(at);
  }

  void OnHeader(const uint8_t* h, int64_t at) override {
    if (large_) {
      large_ = false;
      const uint64_t size = BE64(h);
      // The 64-bit size covers the whole box with its 16 header bytes, and the box began 8 bytes
      // before this field. A box at 1000 of size 5000 leaves 4984 to skip, so the next header is
      // at 6000.
      if (size < 16 || size > static_cast<uint64_t>(kWalkLimit)) return Stop(at - 8);
      Skip(static_cast<int64_t>(size) - 16);
      last_ = at - 8;
      boundary_ = at - 8 + static_cast<int64_t>(size);
      return Need(8);
    }
    const std::string_view type(reinterpret_cast<const char*>(h + 4), 4);
    if (!TopLevel(type)) return Stop(at);
    if ((type == "ftyp" && at != 0) || (type == "moov" && moov_)) return Stop(at);
    if (type == "moov") {
      moov_ = true;
      Confirm();
    }
    const int64_t size = BE32(h);
    if (size == 1) {
      large_ = true;
      return Need(8);
    }
    if (size == 0) return GoLoose();  // the box runs to the end of the file
    if (size < 8) return Stop(at);
    Skip(size - 8);
    last_ = at;
    boundary_ = at + size;
    Need(8);
  }
};

// ---- PDF -------------------------------------------------------------------
// No chain to walk: a PDF ends after its last revision, the last "%%EOF"
// whose "startxref" names an offset inside the file. Headers still end it,
// so a truncated PDF does not swallow what follows.
class TPdfWalker final : public TEndWalker {
 public:
  TPdfWalker() { Scan(); }
  bool Vouches() const override { return false; }

 private:
  static constexpr size_t kTail = 96;
  std::string tail_;

  // Stays in scan mode throughout and never settles the walk: each marker that passes the checks
  // is only put forward as a candidate, as a later revision may follow.
  int64_t OnScan(const uint8_t* d, int64_t n, int64_t at) override {
    std::string win = tail_;
    win.append(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
    const int64_t base = at - static_cast<int64_t>(tail_.size());
    // Starts 4 bytes before the new data, so a 5-byte marker split between calls is found, while
    // one wholly inside the tail, already examined last time, is not counted again.
    size_t from = tail_.size() >= 4 ? tail_.size() - 4 : 0;
    for (;;) {
      const size_t k = win.find("%%EOF", from);
      if (k == std::string::npos) break;
      from = k + 1;
      // The keyword must begin within 64 bytes before the marker. The 96-byte tail keeps that
      // stretch available even when the marker is split between calls.
      const size_t look = k >= 64 ? k - 64 : 0;
      const size_t sx = win.rfind("startxref", k);
      if (sx == std::string::npos || sx < look) continue;
      size_t q = sx + 9;
      while (q < k && (win[q] == ' ' || win[q] == '\r' || win[q] == '\n')) ++q;
      int64_t xref = 0;
      int digits = 0;
      while (q < k && win[q] >= '0' && win[q] <= '9' && digits < 12) xref = xref * 10 + (win[q++] - '0'), ++digits;
      // The cross-reference table must lie before the keyword that points to it: with base 10000
      // and the keyword at 40 in the window, only offsets below 10040 pass.
      if (digits == 0 || xref >= base + static_cast<int64_t>(sx)) continue;
      size_t e = k + 5;
      if (e < win.size() && win[e] == '\r') ++e;
      if (e < win.size() && win[e] == '\n') ++e;
      SetCandidate(base + static_cast<int64_t>(e));
    }
    tail_ = win.size() > kTail ? win.substr(win.size() - kTail) : win;
    return n;
  }
  // Not reached by Feed, because this walker never asks for a header.
  void OnHeader(const uint8_t*, int64_t) override {}
};

}  // namespace

// Matches the extension exactly, in lower case with its dot. Null means no structure is walked for
// that type, and callers must allow for it.
std::unique_ptr<TEndWalker> MakeEndWalker(const std::string& ext) {
  if (ext == ".jpg") return std::make_unique<TJpegWalker>();
  if (ext == ".png") return std::make_unique<TPngWalker>();
  if (ext == ".gif") return std::make_unique<TGifWalker>();
  if (ext == ".mp3") return std::make_unique<TMp3Walker>();
  if (ext == ".mov" || ext == ".mp4") return std::make_unique<TMp4Walker>();
  if (ext == ".pdf") return std::make_unique<TPdfWalker>();
  if (ext == ".zip" || ext == ".docx" || ext == ".xlsx" || ext == ".pptx" || ext == ".odp" || ext == ".ods" ||
      ext == ".odt")
    return std::make_unique<TZipWalker>();
  return nullptr;
}
