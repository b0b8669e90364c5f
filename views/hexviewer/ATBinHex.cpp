// Sources, the buffer window, the character model and the properties of the
// hex/text viewer.
#include "views/hexviewer/ATBinHex.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QIODevice>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "views/hexviewer/ATTexts.h"

// Builds a content area with two scroll bars beside it and a drawing surface inside it. The
// surface is a child of the content area and stays hidden until a source has opened.
TATBinHex::TATBinHex(QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  // The one-pixel margin is where paintEvent draws the frame. SetShowBorder takes the margin away
  // together with the frame.
  grid->setContentsMargins(1, 1, 1, 1);
  grid->setSpacing(0);
  FContent = new QWidget(this);
  FContent->setAttribute(Qt::WA_OpaquePaintEvent, false);
  // Size changes of the content area reach the viewer through this filter, see eventFilter.
  FContent->installEventFilter(this);
  FVScrollBar = new QScrollBar(Qt::Vertical, this);
  FHScrollBar = new QScrollBar(Qt::Horizontal, this);
  FVScrollBar->hide();
  FHScrollBar->hide();
  grid->addWidget(FContent, 0, 0);
  grid->addWidget(FVScrollBar, 0, 1);
  grid->addWidget(FHScrollBar, 1, 0);
  connect(FVScrollBar, &QScrollBar::valueChanged, this, &TATBinHex::OnVScroll);
  connect(FVScrollBar, &QScrollBar::actionTriggered, this, &TATBinHex::OnVScrollAction);
  connect(FHScrollBar, &QScrollBar::valueChanged, this, &TATBinHex::OnHScroll);

  FImageContent = new TATBinHexSurface(this, FContent);
  FImageContent->hide();

  // Starting a single-shot timer again restarts it, so a burst of resize events ends in one
  // OnResizeTick.
  FTimerResize = new QTimer(this);
  FTimerResize->setInterval(1);
  FTimerResize->setSingleShot(true);
  connect(FTimerResize, &QTimer::timeout, this, &TATBinHex::OnResizeTick);
  FTimerAutoScroll = new QTimer(this);
  FTimerAutoScroll->setInterval(50);
  connect(FTimerAutoScroll, &QTimer::timeout, this, &TATBinHex::OnAutoScrollTick);

  LanguageByte = ATText(TATText::HintByte);
  LanguageSector = ATText(TATText::HintSector);
  LanguageFromStart = ATText(TATText::HintFromStart);

  // Courier New is asked for by name; fontconfig gives its metric twin or
  // another fixed-pitch face where it is not installed.
  FFontOEM = QFont(QStringLiteral("Courier New"));
  FFontOEM.setStyleHint(QFont::TypeWriter);
  FFontOEM.setFixedPitch(true);
  FFontOEM.setPointSizeF(10);

  BuildMenu();
  // Runs after the widgets and timers exist, because it also moves the surface back to its origin.
  ResetState();
}

// Closes the file descriptor. A stream is only let go of, as it belongs to whoever passed it in.
TATBinHex::~TATBinHex() { CloseSource(); }

QWidget* TATBinHex::Surface() const { return FImageContent; }

QSize TATBinHex::minimumSizeHint() const {
  // Room for both scroll bars and a corner of data, the most it ever shows.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return {4 * bar, 4 * bar};
}

QSize TATBinHex::sizeHint() const { return minimumSizeHint() * 4; }

void TATBinHex::SetFocus() { FImageContent->setFocus(); }

void TATBinHex::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(0xFFFFFFFF));
  if (FShowBorder) {
    p.setPen(QColor::fromRgba(0xFFC3CAD5));
    // A one-pixel pen draws the right and bottom edges just outside the rectangle, so it is made
    // one pixel smaller to keep them inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

// The height is taken over at once and the surface keeps its width. The rest waits for the timer,
// and the event still goes on to the content area.
bool TATBinHex::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FContent && event->type() == QEvent::Resize) {
    FClientHeight = FContent->height();
    FImageContent->resize(FImageContent->width(), FContent->height());
    FTimerResize->start();
  }
  return QWidget::eventFilter(watched, event);
}

void TATBinHex::SetShowBorder(bool v) {
  if (v == FShowBorder) return;
  FShowBorder = v;
  layout()->setContentsMargins(v ? 1 : 0, v ? 1 : 0, v ? 1 : 0, v ? 1 : 0);
  update();
}

void TATBinHex::SetFontSize(qreal v) {
  // Zero and negative sizes are ignored, as QFont needs a size above 0. Nothing is redrawn here.
  if (v > 0) FFontOEM.setPointSizeF(v);
}

// ---- Sources -------------------------------------------------------------

void TATBinHex::ResetState() {
  // This only forgets the descriptor. CloseSource has to close it first, or it would stay open.
  FFileHandle = -1;
  FFileSize = 0;
  FFileOK = true;
  FFileUnicodeFmt = vbUnicodeFmtUnknown;
  FFileSourceType = vfSrcNone;
  FBuffer.clear();
  // clear alone keeps the memory, so the window's buffer is given back here.
  FBuffer.shrink_to_fit();
  FBufferMaxOffset = 0;
  FBufferAllocSize = 0;
  FBufferPos = 0;
  FViewPos = 0;
  FHViewPos = 0;
  if (FImageContent) FImageContent->move(0, 0);
  FViewAtEnd = false;
  FViewPageSize = 0;
  FHViewWidth = 0;
  FSelStart = -1;
  FSelLength = 0;
  FCursorAtSelStart = false;
  FMouseDown = false;
  FMouseStart = FMouseStartShift = FMouseStartDbl = -1;
  FMouseDblClick = FMouseTriClick = false;
  // None, so that the first click after opening is never taken for the
  // second half of a double click.
  FMouseDownTime = -1;
  FMousePopupPos = QPointF(-1, -1);
  FMouseRelativePos = vmPosInner;
  FClientHeight = 0;
  // The decoded run and the unread marks are positions in the old source and mean nothing in the
  // next one.
  FUtf7Length = 0;
  FUtf7Text.clear();
  FUnread.clear();
}

// Ends the use of any source and leaves the viewer as if none had been opened. The opening methods
// call it first, so the old source is gone even when the new one fails to open.
void TATBinHex::CloseSource() {
  if (FFileHandle >= 0) ::close(FFileHandle);
  FFileHandle = -1;
  FFileName.clear();
  FStream = nullptr;
  ResetState();
  if (FTimerAutoScroll) FTimerAutoScroll->stop();
}

void TATBinHex::Close(bool redraw) {
  CloseSource();
  SetBytesPerSector(0);
  if (redraw) {
    Redraw();
    UpdateScrollBars();
  }
}

// The window has three equal parts, each 200 times the longest line in bytes. With one-byte
// characters and a longest line of 100, a part is 20000 bytes and the window 60000. Mode and
// encoding must be set before, as both enter the size.
void TATBinHex::AllocateWindow() {
  FMaxLength = FMaxLengths[FMode];
  FBufferMaxOffset = CharacterSize() * FMaxLength * 200;
  FBufferAllocSize = 3 * FBufferMaxOffset;
  FBuffer.assign(static_cast<size_t>(FBufferAllocSize), 0);
}

// Fills dest from any kind of source and reports in read how many bytes are real. The result
// differs by source: a file needs at least one byte, a stream succeeds even with none, and a
// buffer passes on its owner's answer.
bool TATBinHex::ReadFromSource(uint8_t* dest, int64_t count, int64_t& read, int64_t pos) const {
  read = 0;
  if (!dest || count < 0 || FFileSourceType == vfSrcNone) return false;
  // Bytes that are not read stay 0 and do not show what the buffer held before.
  std::memset(dest, 0, static_cast<size_t>(count));
  if (pos < 0) return false;
  switch (FFileSourceType) {
    case vfSrcFile: {
      if (FFileHandle < 0) return false;
      // pread may deliver less than asked or be interrupted by a signal, so it is repeated until
      // the count is reached, the file ends or an error comes.
      while (read < count) {
        ssize_t n = ::pread(FFileHandle, dest + read, static_cast<size_t>(count - read), pos + read);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        read += n;
      }
      return read > 0;
    }
    case vfSrcStream: {
      if (!FStream) return false;
      try {
        // A refused seek counts as success with nothing read, which leaves the zeros in place.
        if (!FStream->seek(pos)) return true;
        qint64 n = FStream->read(reinterpret_cast<char*>(dest), count);
        if (n < 0) return false;
        read = n;
        return true;
      } catch (const std::exception&) {
        return false;
      }
    }
    case vfSrcBuffer: {
      if (!OnReadBuffer) return false;
      // Never ask the owner for bytes past the end, nor for a negative count.
      int64_t n = std::clamp<int64_t>(FFileSize - pos, 0, count);
      int32_t got = 0;
      bool ok = false;
      try {
        ok = OnReadBuffer(dest, static_cast<int32_t>(n), got, pos);
      } catch (const std::exception&) {
        ok = false;
      }
      // The owner's count is held between 0 and what was asked for, so callers can use it without
      // checking it again.
      read = std::clamp<int64_t>(got, 0, n);
      return ok;
    }
    default:
      return false;
  }
}

// Works once per source, or not at all when the format was set by hand. Little-endian is the
// default and only the bytes FE FF at the start change it. They are read from position 0 because
// the window may be elsewhere.
void TATBinHex::DetectUnicodeFormat() {
  if (FFileUnicodeFmt != vbUnicodeFmtUnknown) return;
  FFileUnicodeFmt = vbUnicodeFmtLE;
  if (FFileSourceType == vfSrcNone || FFileSize < 2) return;
  uint8_t bom[2];
  int64_t n = 0;
  if (ReadFromSource(bom, 2, n, 0) && n >= 2 && bom[0] == 0xFE && bom[1] == 0xFF)
    FFileUnicodeFmt = vbUnicodeFmtBE;
}

// Moves the window only when pos has left its first two parts, so at least one part of data lies
// ahead of the view. With parts of 20000, position 50000 puts the window at 30000, and it then
// serves every position below 70000.
void TATBinHex::LoadWindowAt(int64_t pos) {
  if (FFileSourceType == vfSrcNone || FBuffer.empty()) return;
  if (FBufferPos <= pos && pos < FBufferPos + 2 * static_cast<int64_t>(FBufferMaxOffset)) return;
  // The new window begins one part before pos, so scrolling back a little needs no new read. Near
  // the start of the data it begins at 0.
  FBufferPos = pos - FBufferMaxOffset;
  if (FBufferPos <= 0) FBufferPos = 0;
  int64_t got = 0;
  // Cleared before the read, so that marks made while the read is running are kept.
  FUnread.clear();
  FFileOK = ReadFromSource(FBuffer.data(), FBufferAllocSize, got, FBufferPos);
  // The decoded UTF-7 run is kept in window positions: it is stale now.
  FUtf7Length = 0;
  if (FFileOK) DetectUnicodeFormat();
}

// Adds the range from up to, but not including, to. The list stays sorted with no two ranges
// touching, which IsUnread and UnreadIn depend on. With 0-10 and 20-30 present, adding 10-20
// leaves the single range 0-30.
void TATBinHex::MarkUnread(int64_t from, int64_t to) {
  from = std::max<int64_t>(from, 0);
  if (to <= from) return;
  auto at = std::lower_bound(FUnread.begin(), FUnread.end(), std::make_pair(from, to));
  at = FUnread.insert(at, {from, to});
  // Join with the neighbours it touches.
  if (at != FUnread.begin() && std::prev(at)->second >= at->first) {
    std::prev(at)->second = std::max(std::prev(at)->second, at->second);
    // erase makes the old iterator invalid, so the joined range is found again as the one before
    // what erase returns.
    at = std::prev(FUnread.erase(at));
  }
  // The new range may cover several later ones, hence a loop where the earlier side needs a single
  // check.
  while (std::next(at) != FUnread.end() && std::next(at)->first <= at->second) {
    at->second = std::max(at->second, std::next(at)->second);
    FUnread.erase(std::next(at));
  }
  if (FUnread.size() > kMaxUnreadRanges) {
    // Past the bound the last marks cover what lies between them: more
    // bytes shown as unread, never a byte that was not read shown as read.
    FUnread[kMaxUnreadRanges - 1].second = FUnread.back().second;
    FUnread.resize(kMaxUnreadRanges);
  }
}

// Finds the first range that starts after pos. As ranges do not overlap, only the one before it
// can hold pos. The end is not part of a range: for 10-20, byte 19 is unread and 20 is not.
bool TATBinHex::IsUnread(int64_t pos) const {
  auto at = std::upper_bound(FUnread.begin(), FUnread.end(), pos,
                             [](int64_t p, const std::pair<int64_t, int64_t>& r) { return p < r.first; });
  return at != FUnread.begin() && pos < std::prev(at)->second;
}

// Gives the marks cut to the asked stretch. For marks 10-20 and 30-40, asking for 15 to 35 returns
// 15-20 and 30-35.
TATBinHex::TUnreadRanges TATBinHex::UnreadIn(int64_t from, int64_t to) const {
  TUnreadRanges out;
  auto at = std::upper_bound(FUnread.begin(), FUnread.end(), from,
                             [](int64_t p, const std::pair<int64_t, int64_t>& r) { return p < r.first; });
  // The range before may begin ahead of from and still reach into the stretch. If it does not, the
  // test in the loop drops it.
  if (at != FUnread.begin()) --at;
  for (; at != FUnread.end() && at->first < to; ++at)
    if (at->second > from) out.emplace_back(std::max(at->first, from), std::min(at->second, to));
  return out;
}

// True for positions past the data and also for data that is not loaded. It loads nothing itself,
// so a walk over characters stops at the window's edge.
bool TATBinHex::IsOutsideWindow(int64_t pos) const {
  return pos < 0 || pos > LastCharPos() || pos < FBufferPos || pos - FBufferPos >= FBufferAllocSize;
}

void TATBinHex::UpdateHexOffsetLen() {
  if (IsEmptyData()) {
    FHexOffsetLen = 0;
    return;
  }
  // Counts the hex digits of the size, then applies a minimum of 8 and rounds up to an even
  // number. A size of 1000 has 3 digits and gives 8, while a size with 9 digits gives 10.
  int digits = static_cast<int>(std::trunc(std::log(static_cast<double>(FFileSize)) / std::log(16.0))) + 1;
  digits = std::max(digits, 8);
  if (digits % 2) ++digits;
  FHexOffsetLen = digits;
}

// The common end of the three public opening methods: it shows or hides the surface and lets the
// encoding list, if one is bound, follow the result.
void TATBinHex::AfterOpen(bool ok, bool redraw) {
  FImageContent->setVisible(ok);
  if (redraw) {
    Redraw();
    UpdateScrollBars();
  }
  if (FEncodingComboBox) FEncodingComboBox->setEnabled(ok);
}

bool TATBinHex::OpenFileSource(const QString& fileName) {
  CloseSource();
  // An empty name is a request to close, so it succeeds without a source.
  if (fileName.isEmpty()) return true;
  const QByteArray path = fileName.toLocal8Bit();
  // O_CLOEXEC keeps the descriptor from passing to programs this process starts.
  int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // lseek gives the size of block devices as well as of files.
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) {
    ::close(fd);
    return false;
  }
  FFileHandle = fd;
  FFileName = fileName;
  FFileSize = size;
  FFileSourceType = vfSrcFile;
  // The order matters: loading does nothing without a source type and an allocated buffer, so both
  // are set first.
  AllocateWindow();
  // Position -1 lies before any window, which forces a read, and the window then begins at 0. A
  // failed first read is kept in FFileOK and does not make the opening fail.
  LoadWindowAt(-1);
  UpdateHexOffsetLen();
  return true;
}

bool TATBinHex::OpenStreamSource(QIODevice* stream) {
  CloseSource();
  if (!stream) return true;
  FStream = stream;
  // A negative size from the stream is taken as empty.
  FFileSize = std::max<qint64>(stream->size(), 0);
  FFileSourceType = vfSrcStream;
  AllocateWindow();
  LoadWindowAt(-1);
  UpdateHexOffsetLen();
  return true;
}

// The bytes come from OnReadBuffer, which must be set before. Without it the call only closes the
// old source and reports success.
bool TATBinHex::OpenBufSource(int64_t size) {
  CloseSource();
  if (!OnReadBuffer) return true;
  if (size < 0) return false;
  FFileSize = size;
  FFileSourceType = vfSrcBuffer;
  if (size < 1024) FLinesPerSector = 0;
  AllocateWindow();
  LoadWindowAt(-1);
  UpdateHexOffsetLen();
  return true;
}

bool TATBinHex::Open(const QString& fileName, bool redraw) {
  // The file already open is not read again. Reload does that. OpenBuf has no such shortcut and
  // starts over on each call.
  if (FFileSourceType == vfSrcFile && fileName == FFileName) return true;
  bool ok = OpenFileSource(fileName);
  AfterOpen(ok, redraw);
  return ok;
}

bool TATBinHex::OpenStream(QIODevice* stream, bool redraw) {
  if (FFileSourceType == vfSrcStream && stream == FStream) return true;
  bool ok = OpenStreamSource(stream);
  AfterOpen(ok, redraw);
  return ok;
}

bool TATBinHex::OpenBuf(int64_t size, bool redraw) {
  bool ok = OpenBufSource(size);
  AfterOpen(ok, redraw);
  return ok;
}

void TATBinHex::Reload() {
  if (FFileSourceType != vfSrcNone) SetMode(FMode);
}

// A new mode can change the character size and line length, so the source is opened again with a
// new window. This also resets the view position and the selection.
void TATBinHex::SetMode(TATBinHexMode v) {
  FMode = v;
  // Copies are needed because opening closes the current source first and clears these fields.
  const TATFileSource type = FFileSourceType;
  const QString name = FFileName;
  QIODevice* stream = FStream;
  const int64_t size = FFileSize;
  bool ok = true;
  switch (type) {
    case vfSrcFile: ok = OpenFileSource(name); break;
    case vfSrcStream: ok = OpenStreamSource(stream); break;
    case vfSrcBuffer: ok = OpenBufSource(size); break;
    // Without a source only the mode is stored, for the next opening to use.
    default: return;
  }
  FImageContent->setVisible(ok);
  if (FFileSourceType != vfSrcNone) {
    Redraw();
    UpdateScrollBars();
  }
}

// ---- Character model ------------------------------------------------------

int TATBinHex::CharacterSize() const {
  // A Unicode encoding takes two bytes per character in any mode, so it is asked before the mode.
  if (IsUnicodeEncoding()) return 2;
  return (FMode == vbmodeUnicode || FMode == vbmodeUHex) ? 2 : 1;
}

// The step that SetViewPos rounds to. In the modes without fixed lines it is one character, so the
// view can start at any character.
int64_t TATBinHex::BytesPerLine() const {
  switch (FMode) {
    case vbmodeBinary: return FTextWidth;
    case vbmodeHex: return IsUnicodeEncoding() ? 2 * FTextWidthUHex : FTextWidthHex;
    case vbmodeUHex: return 2 * FTextWidthUHex;
    default: return CharacterSize();
  }
}

int64_t TATBinHex::LastCharPos() const {
  // The extra 1 keeps an odd last byte reachable: 11 bytes of two-byte text give 10, the position
  // of the lone byte. One-byte text of 10 bytes gives 9.
  int64_t p = FFileSize - CharacterSize() + (IsUnicodeEncoding() ? 1 : 0);
  return std::max<int64_t>(p, 0);
}

// True when a byte's value is used as the character itself, with no conversion.
bool TATBinHex::IsDirectByteEncoding() const {
  return !IsUnicodeEncoding() && (FEncoding == vEncANSI || (FEncoding == vEncOEM && FTextOemSpecial));
}

// The result is not limited and can lie before 0 or past the data, so the caller checks it.
int64_t TATBinHex::AdvancePos(int64_t pos, bool forward, int64_t n) const {
  return pos + (forward ? 1 : -1) * n * CharacterSize();
}

// Returns 0 for a position outside the data or the loaded window. With display set, characters
// that should not be drawn as they are become dots.
char16_t TATBinHex::GetCharAt(int64_t pos, bool display) {
  if (IsEmptyData() || pos < 0 || pos > LastCharPos() || pos < FBufferPos ||
      pos >= FBufferPos + FBufferAllocSize)
    return 0;
  const int64_t rel = pos - FBufferPos;
  const int64_t alloc = FBufferAllocSize;
  // Positions outside the window read as 0, so looking one byte ahead or back needs no check at
  // each place.
  auto at = [&](int64_t i) -> uint8_t { return i >= 0 && i < alloc ? FBuffer[static_cast<size_t>(i)] : 0; };
  char16_t ch = 0;
  try {
    if (FEncoding == vEncUnicode7) {
      // A UTF-7 character cannot be decoded from its byte alone, so a whole run is decoded and
      // kept. Later positions inside that run use the kept text.
      if (!(FUtf7Length > 0 && rel >= FUtf7Start && rel <= FUtf7Start + FUtf7Length - 1)) {
        FUtf7Length = 0;
        auto opensBase64 = [&](int64_t i) { return at(i) == '+' && (at(i + 1) == 'A' || at(i + 1) == 'B'); };
        const int64_t lowest = std::max<int64_t>(rel - 1025, 0);
        int64_t start = lowest;
        // Looks back for the start of the run: a plus sign that opens an encoded part, or the byte
        // after a minus sign. In "x-+AGE-" position 3 finds the plus at 2, and the search forward
        // stops at the minus at 6, so the run is "+AGE".
        for (int64_t i = rel; i >= lowest; --i) {
          if (opensBase64(i)) { start = i; break; }
          if (at(i) == '-') { start = i + 1; break; }
        }
        const bool startsPlus = at(start) == '+';
        // The data's last byte ends the run after itself, so that it is read.
        const int64_t lastData = LastCharPos() - FBufferPos;
        const int64_t highest = std::min<int64_t>(rel + 1025, alloc - 1);
        int64_t end = highest;
        for (int64_t j = rel + 1; j <= highest; ++j) {
          if ((!startsPlus && opensBase64(j)) || at(j) == '-') { end = j; break; }
          if (j >= lastData) { end = j + 1; break; }
        }
        if (rel >= lastData) end = std::max(end, lastData + 1);
        // The run is handed over as a pointer and a length, so its end must not pass the buffer.
        end = std::min(end, alloc);
        FUtf7Start = start;
        FUtf7Length = std::max<int64_t>(end - start, 0);
        FUtf7Text.clear();
        if (FUtf7Length > 0)
          FUtf7Text = EncodingToWide(
              QByteArray(reinterpret_cast<const char*>(FBuffer.data() + start), static_cast<qsizetype>(FUtf7Length)),
              vEncUnicode7);
      }
      // The text is indexed by the byte's distance from the start of the run. Where the text is
      // shorter than its bytes, the remaining positions give 0.
      const int64_t idx = rel - FUtf7Start;
      ch = (idx >= 0 && idx < FUtf7Text.size()) ? FUtf7Text[static_cast<qsizetype>(idx)].unicode() : 0;
    } else if (FEncoding == vEncUnicode8) {
      // Decodes this byte and the next and keeps the first character. For the bytes C3 A9, the
      // first gives the accented e and the second, which cannot start a character, gives a blank.
      const char two[2] = {static_cast<char>(at(rel)), static_cast<char>(at(rel + 1))};
      QString s = QString::fromUtf8(two, 2);
      ch = s.isEmpty() ? 0 : s[0].unicode();
      if (ch == 0xFFFD) ch = 32;
    } else if (IsUnicodeEncoding()) {
      // An odd last byte is half a unit: it is shown as the replacement
      // character, never joined with whatever lies past the data.
      if (pos + 1 >= FFileSize)
        ch = 0xFFFD;
      else
        ch = FFileUnicodeFmt == vbUnicodeFmtBE ? static_cast<char16_t>((at(rel) << 8) | at(rel + 1))
                                               : static_cast<char16_t>((at(rel + 1) << 8) | at(rel));
    } else if (IsDirectByteEncoding()) {
      ch = at(rel);
    } else {
      QString s = EncodingToWide(QByteArray(1, static_cast<char>(at(rel))), FEncoding);
      ch = s.isEmpty() ? 0 : s[0].unicode();
    }
  } catch (const std::exception&) {
    return 0;
  }
  if (display) {
    const bool text = IsTextMode();
    if (!text && (ch == 9 || ch == 30 || ch == 31 || ch == 152)) ch = '.';
    // Tab, CR and LF stay as they are in text modes. LineTextAt reads characters with display set
    // and needs CR and LF to find the end of a line.
    if (ch < FFontFirstChar && !(text && (ch == 9 || ch == 10 || ch == 13))) ch = '.';
  }
  return ch;
}

// Collects one line from pos and returns how many characters of the source it takes, without the
// line break. It ends at CR, LF, the longest line or the window's edge.
int TATBinHex::LineTextAt(int64_t pos, QString& text) {
  text.clear();
  const int cs = CharacterSize();
  int count = 0;
  for (int64_t p = pos; count < FMaxLength; p += cs) {
    if (IsOutsideWindow(p)) break;
    char16_t ch = GetCharAt(p, true);
    if (ch == 13 || ch == 10) break;
    text += QChar(ch);
    ++count;
  }
  if (FTextWrap && count > 0) {
    QFontMetricsF fm(FFontOEM);
    const TATBinHexOutputOptions o = OutputOptions();
    const qreal avail = FContent->width() - 2;
    if (TextWidthOf(fm, text, o) > avail) {
      std::vector<qreal> off = CharOffsets(fm, text, IsUnicodeEncoding(), o);
      int last = 0;
      // Finds the last character offset that still fits the width.
      for (int i = static_cast<int>(off.size()) - 2; i >= 0; --i)
        if (off[static_cast<size_t>(i)] <= avail) { last = i; break; }
      int cut = 0;
      // The line breaks after its last tab, blank or backslash. If "ab cd" must break within its
      // last letters, the blank at index 2 gives a cut of 3.
      for (int k = 0; k <= last && k < text.size(); ++k) {
        QChar c = text[k];
        if (c == QLatin1Char('\t') || c == QLatin1Char(' ') || c == QLatin1Char('\\')) cut = k + 1;
      }
      if (cut == 0) cut = last;
      // At least one character is taken, however narrow the view, so a walk over lines moves on.
      cut = std::max(cut, 1);
      count = cut;
      text.truncate(cut);
      // The blank at the break is not drawn but stays in the count, so the next line starts after
      // it.
      if (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t')))
        text.chop(1);
    }
  }
  return count;
}

// Returns where the following line starts, or -1 when that is past the data or outside the window,
// so the window must be loaded around pos first. In "ab", CR, LF, "cd" a call at 0 gives a line
// end of 2 and returns 4.
int64_t TATBinHex::NextLineStart(int64_t pos, QString* line, int64_t* lineEnd) {
  if (pos < 0) return -1;
  const int cs = CharacterSize();
  // A position on the LF of a CR LF pair moves back to the CR. Otherwise the LF alone would be
  // taken for an empty line.
  if (GetCharAt(pos, false) == 10 && pos - cs >= 0 && GetCharAt(pos - cs, false) == 13) pos -= cs;
  QString text;
  int n = LineTextAt(pos, text);
  if (line) *line = text;
  int64_t p = pos + static_cast<int64_t>(n) * cs;
  if (lineEnd) *lineEnd = p;
  if (!IsOutsideWindow(p)) {
    char16_t ch = GetCharAt(p, false);
    if (ch == 10) {
      p += cs;
    } else if (ch == 13) {
      p += cs;
      if (!IsOutsideWindow(p) && GetCharAt(p, false) == 10) p += cs;
    }
  }
  return IsOutsideWindow(p) ? -1 : p;
}

// Given the line end from NextLineStart, tells a real line break from a place where the text was
// only wrapped.
bool TATBinHex::LineEndsWithBreak(int64_t endPos) {
  if (IsOutsideWindow(endPos)) return false;
  char16_t ch = GetCharAt(endPos, false);
  return ch == 13 || ch == 10;
}

// Limits pos to the data and rounds it down to a whole line: with 16 bytes per line, 100 becomes
// 96. Negative positions are ignored.
void TATBinHex::SetViewPos(int64_t pos, bool redraw) {
  if (pos == FViewPos || pos < 0) return;
  pos = std::min(pos, LastCharPos());
  const int64_t bpl = std::max<int64_t>(BytesPerLine(), 1);
  FViewPos = pos / bpl * bpl;
  // Must come before the redraw, as characters are read from the window only.
  LoadWindowAt(FViewPos);
  if (redraw) Redraw();
  if (OnScroll) OnScroll();
}

// ---- Properties -----------------------------------------------------------

void TATBinHex::SetTextEncoding(TATEncoding v) {
  if (v == FEncoding || !IsValidEncoding(v)) return;
  FEncoding = v;
  // The kept run was decoded for the former encoding, so it is dropped.
  FUtf7Length = 0;
  // The menu's mark and the bound list follow an encoding set in code too.
  RefreshEncodingMarks();
  if (FEncodingComboBox) {
    // Signals are held so that the change of entry is not reported as a choice by the user.
    const bool was = FEncodingComboBox->blockSignals(true);
    FEncodingComboBox->setCurrentIndex(FEncodingComboBox->findData(static_cast<int>(v)));
    FEncodingComboBox->blockSignals(was);
  }
  Redraw();
}

void TATBinHex::SetTextWidth(int32_t v) {
  // The upper limit is raised to at least 2 because std::clamp needs it to be no lower than the
  // lower one.
  FTextWidth = std::clamp(v, 2, std::max(2, FMaxLengths[vbmodeBinary]));
}

namespace {
// Limits a hex width, then rounds it down to a multiple of 4, with 2 as the one exception: 18
// becomes 16, and 3 becomes 0 and then 2.
int32_t HexWidthRule(int32_t v, int32_t maxLen) {
  v = std::clamp(v, 2, std::max(2, maxLen));
  v = v / 4 * 4;
  return v < 3 ? 2 : v;
}
}  // namespace

void TATBinHex::SetTextWidthHex(int32_t v) { FTextWidthHex = HexWidthRule(v, FMaxLengths[vbmodeHex]); }
void TATBinHex::SetTextWidthUHex(int32_t v) { FTextWidthUHex = HexWidthRule(v, FMaxLengths[vbmodeUHex]); }

void TATBinHex::SetTextWidthFitHex(bool v) {
  FTextWidthFitHex = v;
  // Leaving the fitted width goes back to a fixed 16, or less if the longest line is shorter.
  if (!v) SetTextWidthHex(16);
}

void TATBinHex::SetTextWidthFitUHex(bool v) {
  FTextWidthFitUHex = v;
  if (!v) SetTextWidthUHex(8);
}

void TATBinHex::SetTextWrap(bool v) {
  if (v == FTextWrap) return;
  FTextWrap = v;
  // Wrapped lines are cut to the view's width, so a sideways position from before would hide their
  // start.
  if (v) SetHorzViewPos(0);
  Redraw();
  UpdateScrollBars();
}

void TATBinHex::SetTextNonPrintable(bool v) {
  if (v == FTextNonPrintable) return;
  FTextNonPrintable = v;
  Redraw();
}

void TATBinHex::SetTextOemSpecial(bool v) {
  if (v == FTextOemSpecial) return;
  FTextOemSpecial = v;
  Redraw();
}

void TATBinHex::SetTextTabSize(int32_t v) { FTabSize = std::clamp(v, 2, 16); }

void TATBinHex::SetMaxClipboardDataSizeMb(int32_t v) { FMaxClipboardDataSizeMb = std::clamp(v, 8, 256); }

void TATBinHex::SetMaxLengths(TATBinHexMode mode, int32_t v) {
  // The mode is used as an index into the array, so values outside it are turned away.
  if (mode < vbmodeText || mode > vbmodeUHex) return;
  FMaxLengths[mode] = std::clamp(v, 2, 2048);
  // Setting the widths again brings them under the new limit: a limit of 80 cuts a text width of
  // 100 to 80.
  SetTextWidth(FTextWidth);
  SetTextWidthHex(FTextWidthHex);
  SetTextWidthUHex(FTextWidthUHex);
}

// A format set here is kept by the detection until the source is closed or opened again, as
// ResetState makes it unknown.
void TATBinHex::SetFileUnicodeFormat(TATUnicodeFormat v) {
  FFileUnicodeFmt = v;
  if (IsUnicodeEncoding()) {
    Redraw();
    UpdateScrollBars();
  }
}

void TATBinHex::SetBytesPerSector(int32_t v) {
  FBytesPerSector = v;
  // With 512 bytes per sector and 16 per line this gives 32 lines. If the width does not divide
  // the sector, as with 12, it is 0. The hex width must be set before this call.
  FLinesPerSector = (v > 0 && FTextWidthHex != 0 && v % FTextWidthHex == 0) ? v / FTextWidthHex : 0;
}

// Gathers the current settings into one value. LineTextAt measures with it, so the tab size and
// the markers count when a line is wrapped.
TATBinHexOutputOptions TATBinHex::OutputOptions() const {
  TATBinHexOutputOptions o;
  o.AnsiDecode = IsDirectByteEncoding();
  o.ShowNonPrintable = FTextNonPrintable;
  o.ShowCR = false;
  // The markers are drawn from a Unicode font: the OEM glyph codes would read
  // as accented letters there.
  o.IsFontOem = false;
  o.IsFontFixed = FFontMonospaced;
  o.TabSize = FTabSize;
  return o;
}
