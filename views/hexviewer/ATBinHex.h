#pragma once
// The hex/text viewer: shows any amount of data from a file, a stream or an
// owner-supplied buffer as hex dump, text, fixed-width binary text, UTF-16
// text or UTF-16 hex dump. It keeps only a window of a few hundred kilobytes
// of the data and reads it again when the view leaves it.
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "views/hexviewer/ATCodepages.h"
#include "views/hexviewer/ATHelper.h"

class QAction;
class QComboBox;
class QHelpEvent;
class QIODevice;
class QMenu;
class QScrollBar;
class QTimer;

enum TATBinHexMode : int { vbmodeText, vbmodeBinary, vbmodeHex, vbmodeUnicode, vbmodeUHex };
enum TATUnicodeFormat : int { vbUnicodeFmtUnknown, vbUnicodeFmtLE, vbUnicodeFmtBE };
enum TATFileSource : int { vfSrcNone, vfSrcFile, vfSrcStream, vfSrcBuffer };
enum TATHintType : int { htNone, htDecimal, htHex, htDecimalHex };
enum TATRelativePosition : int { vmPosInner, vmPosUpper, vmPosLower, vmPosLefter, vmPosRighter };
enum TATPopupCommand : int {
  vpCmdSelectLine, vpCmdSelectAll, vpCmdClearSelection, vpCmdCopyText, vpCmdCopyHex, vpCmdEncoding
};
using TATPopupCommands = unsigned;  // bit (1 << command)
constexpr TATPopupCommands ATAllPopupCommands = 0x3F;

// Delivers `count` bytes at `pos` into `dest`, the number delivered in
// `read`; false when nothing could be read.
using TATBinHexReadBuffer =
    std::function<bool(uint8_t* dest, int32_t count, int32_t& read, int64_t pos)>;

class TATBinHex;

// The paint surface: shows the page bitmap and takes keys, mouse and hints.
class TATBinHexSurface : public QWidget {
  Q_OBJECT
 public:
  explicit TATBinHexSurface(TATBinHex* viewer, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  bool event(QEvent*) override;

 private:
  TATBinHex* FViewer;
  quint64 FLastPressTime = ~quint64{0};
};

class TATBinHex : public QWidget {
  Q_OBJECT
  friend class TATBinHexSurface;

 public:
  explicit TATBinHex(QWidget* parent = nullptr);
  ~TATBinHex() override;

  // Sources.
  bool Open(const QString& fileName, bool redraw = true);
  bool OpenStream(QIODevice* stream, bool redraw = true);
  bool OpenBuf(int64_t size, bool redraw = true);
  void Close(bool redraw = true);
  void Reload();
  void SetFocus();

  // Drawing.
  void Redraw();
  void DrawTo(QImage& bitmap, qreal pageWidth, qreal pageHeight, TStrPositions* strings,
              int64_t finalPos, int64_t& viewPageSize, bool& viewAtEnd);
  void UpdateScrollBars();

  // Selection, navigation, clipboard.
  void SetSelection(int64_t start, int64_t length);
  void SelectAll();
  void SelectNone();
  bool ScrollToSelection(bool toSelStart);
  void CopyToClipboard(bool asHex);
  void GoToByte(int64_t byte, bool absolute);
  void GoToLine(int64_t line, bool absolute);
  void GoToSector(int64_t sector, bool absolute);
  bool GetCurrentSector(int64_t& sector) const;
  QString SelTextW() const;
  QByteArray SelectionBytes(int64_t limit = -1) const;

  // Encodings and menu.
  void FillEncodingsList(QComboBox* box);
  void EncodingListChange(QObject* sender);
  void SetLanguagePopup(TATPopupCommand command, const QString& value);

  // Properties.
  bool ShowBorder() const { return FShowBorder; }
  void SetShowBorder(bool v);
  TATHintType HintType() const { return FHintType; }
  void SetHintType(TATHintType v);
  QFont FontOEM() const { return FFontOEM; }
  void SetFontOEM(const QFont& f) { FFontOEM = f; }
  qreal FontSize() const { return FFontOEM.pointSizeF(); }
  void SetFontSize(qreal v);
  TATBinHexMode Mode() const { return FMode; }
  void SetMode(TATBinHexMode v);
  TATEncoding TextEncoding() const { return FEncoding; }
  void SetTextEncoding(TATEncoding v);
  int32_t TextWidth() const { return FTextWidth; }
  void SetTextWidth(int32_t v);
  int32_t TextWidthHex() const { return FTextWidthHex; }
  void SetTextWidthHex(int32_t v);
  int32_t TextWidthUHex() const { return FTextWidthUHex; }
  void SetTextWidthUHex(int32_t v);
  bool TextWidthFit() const { return FTextWidthFit; }
  void SetTextWidthFit(bool v) { FTextWidthFit = v; }
  bool TextWidthFitHex() const { return FTextWidthFitHex; }
  void SetTextWidthFitHex(bool v);
  bool TextWidthFitUHex() const { return FTextWidthFitUHex; }
  void SetTextWidthFitUHex(bool v);
  bool TextWrap() const { return FTextWrap; }
  void SetTextWrap(bool v);
  bool TextNonPrintable() const { return FTextNonPrintable; }
  void SetTextNonPrintable(bool v);
  bool TextOemSpecial() const { return FTextOemSpecial; }
  void SetTextOemSpecial(bool v);
  int32_t TextTabSize() const { return FTabSize; }
  void SetTextTabSize(int32_t v);
  bool ShowPopup() const { return FShowPopup; }
  void SetShowPopup(bool v);
  TATPopupCommands PopupCommands() const { return FPopupCommands; }
  void SetPopupCommands(TATPopupCommands v) { FPopupCommands = v; }
  int32_t BytesPerSector() const { return FBytesPerSector; }
  void SetBytesPerSector(int32_t v);
  int32_t MaxClipboardDataSizeMb() const { return FMaxClipboardDataSizeMb; }
  void SetMaxClipboardDataSizeMb(int32_t v);
  int32_t GetMaxLengths(TATBinHexMode mode) const { return FMaxLengths[mode]; }
  void SetMaxLengths(TATBinHexMode mode, int32_t v);
  TATUnicodeFormat FileUnicodeFormat() const { return FFileUnicodeFmt; }
  void SetFileUnicodeFormat(TATUnicodeFormat v);

  // Colours (0xAARRGGBB).
  uint32_t TextColor = 0xFF000000;
  uint32_t TextColorBackOffset = 0xFFFBFCFE;
  uint32_t TextColorBackText = 0xFFFBFCFE;
  uint32_t TextColorHex = 0xFF000080;
  uint32_t TextColorHex2 = 0xFF0000FF;
  uint32_t TextColorHexBack = 0xFFF3F4F8;
  uint32_t ColorSelectedText = 0xFFFFFFFF;
  uint32_t ColorSelectedTextBack = 0xFF0078D7;
  uint32_t TextColorLines = 0xFFC5C9D6;

  // Hint format texts, each with one "%s".
  QString LanguageByte, LanguageSector, LanguageFromStart;

  // Marks bytes [from, to) of the data as not read: the hex dump shows them
  // as "??", never as the zeros the owner filled in, and a copy of the
  // selection carries the marks. The owner calls it from OnReadBuffer;
  // loading another window forgets the marks.
  void MarkUnread(int64_t from, int64_t to);
  bool IsUnread(int64_t pos) const;
  using TUnreadRanges = std::vector<std::pair<int64_t, int64_t>>;
  // The marked ranges that meet [from, to), cut to it, in order.
  TUnreadRanges UnreadIn(int64_t from, int64_t to) const;

  // Events.
  TATBinHexReadBuffer OnReadBuffer;
  std::function<void()> OnSelectionChange, OnOptionsChange, OnScroll;
  // Called after the viewer's own key handling with the possibly cleared key.
  std::function<void(int& key, Qt::KeyboardModifiers shift)> OnKeyDown;

  // Read-only state.
  int64_t SelStart() const { return FSelStart; }
  int64_t SelLength() const { return FSelLength; }
  int64_t TopLine() const { return FTextWidthHex ? FViewPos / FTextWidthHex : 0; }
  QString FileName() const { return FFileName; }
  int64_t FileSize() const { return FFileSize; }
  bool FileReadOK() const { return FFileOK; }
  TATFileSource FileSourceType() const { return FFileSourceType; }
  int64_t ViewPos() const { return FViewPos; }
  bool ViewAtEnd() const { return FViewAtEnd; }
  int64_t ViewPageSize() const { return FViewPageSize; }
  int64_t BufferPos() const { return FBufferPos; }
  int32_t BufferAllocSize() const { return FBufferAllocSize; }
  int32_t LinesPerSector() const { return FLinesPerSector; }
  int32_t HexOffsetLen() const { return FHexOffsetLen; }
  qreal HViewPos() const { return FHViewPos; }
  qreal HViewWidth() const { return FHViewWidth; }
  qreal FontHeight() const { return FFontHeight; }
  qreal FontWidthDigits() const { return FFontWidthDigits; }
  const TStrPositions& Strings() const { return FStrings; }
  const std::vector<uint8_t>& WindowBytes() const { return FBuffer; }
  const QImage& PageBitmap() const { return FBitmap; }
  QWidget* Surface() const;
  QScrollBar* HScrollBar() const { return FHScrollBar; }
  QScrollBar* VScrollBar() const { return FVScrollBar; }
  QMenu* PopupMenu() const { return FMenu; }
  QMenu* EncodingMenu() const { return FMenuEncoding; }
  QAction* MenuAction(TATPopupCommand command) const;

  // Character model, shared by drawing and interaction.
  int CharacterSize() const;
  int64_t BytesPerLine() const;
  int64_t LastCharPos() const;
  // One byte under a two-byte encoding is data: half a unit, drawn as such.
  bool IsEmptyData() const { return FFileSize <= 0; }
  bool IsTextMode() const { return FMode == vbmodeText || FMode == vbmodeUnicode; }
  bool IsUnicodeEncoding() const { return IsUnicode16Encoding(FEncoding); }
  bool IsDirectByteEncoding() const;
  char16_t GetCharAt(int64_t pos, bool display);
  int LineTextAt(int64_t pos, QString& text);
  // The start of the line after the one at pos (-1 past the window); the
  // line's text and the position right after it on request.
  int64_t NextLineStart(int64_t pos, QString* line = nullptr, int64_t* lineEnd = nullptr);
  bool IsOutsideWindow(int64_t pos) const;

  // Line queries.
  int64_t PageLines() const;
  int64_t TotalLines() const;
  int64_t TopLineOfMode() const;
  void ScrollToLine(int64_t line, bool processMessages);
  void SetHorzViewPos(qreal x);

  // Hover hints: the hex cell under a surface point (-1 for none) and the
  // text of a data position.
  int64_t HintPosAt(QPointF surfacePoint) const;
  QString HintTextAt(int64_t pos) const;
  // The position under a surface point through the hit map.
  int64_t PosFromPoint(qreal x, qreal y, bool strict) const;
  // Refreshes the menu's enabled and visible states as a popup does.
  void PreparePopup(QPointF surfacePoint);

  // The same whatever the data: hints that followed the scroll bars (shown
  // for long data, hidden for data shorter than one character) made the
  // layout or splitter around the viewer resize it as the data changed.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CloseSource();
  void ResetState();
  void AllocateWindow();
  void LoadWindowAt(int64_t pos);
  bool ReadFromSource(uint8_t* dest, int64_t count, int64_t& read, int64_t pos) const;
  void DetectUnicodeFormat();
  void UpdateHexOffsetLen();
  void SetViewPos(int64_t pos, bool redraw);
  void AfterOpen(bool ok, bool redraw);
  bool OpenFileSource(const QString& fileName);
  bool OpenStreamSource(QIODevice* stream);
  bool OpenBufSource(int64_t size);
  int64_t AdvancePos(int64_t pos, bool forward, int64_t n) const;
  bool LineEndsWithBreak(int64_t lineEnd);
  void MeasureFont(const QFontMetricsF& fm);
  TATBinHexOutputOptions OutputOptions() const;
  qreal ScreenScale() const;
  int64_t LinesInPage(qreal bitmapHeight) const;
  void ApplyFittedWidths(qreal bitmapWidth);
  qreal DrawOffsetCell(QPainter& p, const TATBinHexOutputOptions& o, int64_t pos, qreal y);
  void DrawHexRows(QPainter& p, const QFontMetricsF& fm, const TATBinHexOutputOptions& o,
                   TStrPositions* strings, int64_t finalPos, int64_t rows);
  void DrawUHexRows(QPainter& p, const QFontMetricsF& fm, const TATBinHexOutputOptions& o,
                    TStrPositions* strings, int64_t finalPos, int64_t rows);
  void DrawBinaryRows(QPainter& p, const QFontMetricsF& fm, const TATBinHexOutputOptions& o,
                      TStrPositions* strings, int64_t finalPos, int64_t rows);
  void DrawTextRows(QPainter& p, const QFontMetricsF& fm, const TATBinHexOutputOptions& o,
                    TStrPositions* strings, int64_t finalPos, int64_t rows, int64_t lines,
                    int64_t& viewPageSize, bool& viewAtEnd);
  void SizeSurface();
  void OnVScroll(int value);
  void OnHScroll(int value);
  void OnVScrollAction(int action);
  void OnResizeTick();
  void OnAutoScrollTick();

  // Interaction.
  bool ApplySelection(int64_t start, int64_t length, bool redraw);
  void MoveSelection(int64_t delta);
  void ExtendSelectionTo(qreal x, qreal y);
  void SelectAround(int kind, int64_t pos);
  int64_t ScanToSeparator(int kind, bool forward, int64_t pos);
  void SurfaceKeyDown(QKeyEvent* e);
  void SurfaceMouseDown(QMouseEvent* e);
  void SurfaceMouseMove(QMouseEvent* e);
  void SurfaceMouseUp(QMouseEvent* e);
  void SurfaceWheel(QWheelEvent* e);
  void SurfaceContextMenu(QContextMenuEvent* e);
  bool SurfaceToolTip(QHelpEvent* e);
  void BuildMenu();
  void RefreshEncodingMarks();
  void EncodingMenuClick(QAction* action);
  void SetHBarValue(qreal v);
  void SetVBarValue(qreal v);

  QScrollBar* FHScrollBar = nullptr;
  QScrollBar* FVScrollBar = nullptr;
  QWidget* FContent = nullptr;
  TATBinHexSurface* FImageContent = nullptr;
  QTimer* FTimerResize = nullptr;
  QTimer* FTimerAutoScroll = nullptr;
  QImage FBitmap;
  TStrPositions FStrings;
  bool FShowBorder = true;
  TATHintType FHintType = htNone;
  int32_t FBytesPerSector = 0;
  int32_t FLinesPerSector = 0;
  QString FFileName;
  int FFileHandle = -1;
  int64_t FFileSize = 0;
  bool FFileOK = true;
  TATUnicodeFormat FFileUnicodeFmt = vbUnicodeFmtUnknown;
  TATFileSource FFileSourceType = vfSrcNone;
  QIODevice* FStream = nullptr;
  std::vector<uint8_t> FBuffer;
  int32_t FBufferMaxOffset = 0;
  int32_t FBufferAllocSize = 0;
  QMenu* FMenu = nullptr;
  QMenu* FMenuEncoding = nullptr;
  std::array<QAction*, 6> FMenuItems{};
  int64_t FBufferPos = 0;
  int64_t FViewPos = 0;
  bool FViewAtEnd = false;
  int64_t FViewPageSize = 0;
  qreal FHViewPos = 0;
  qreal FHViewWidth = 0;
  int64_t FSelStart = -1;
  int64_t FSelLength = 0;
  bool FCursorAtSelStart = false;
  TATBinHexMode FMode = vbmodeHex;
  TATEncoding FEncoding = vEncANSI;
  int32_t FTextWidth = 80, FTextWidthHex = 16, FTextWidthUHex = 8;
  bool FTextWidthFit = false, FTextWidthFitHex = false, FTextWidthFitUHex = false;
  bool FTextWrap = false, FTextNonPrintable = false, FTextOemSpecial = false;
  int32_t FTabSize = 8;
  bool FShowPopup = true;
  TATPopupCommands FPopupCommands = ATAllPopupCommands;
  int32_t FMaxLength = 300;
  std::array<int32_t, 5> FMaxLengths{300, 300, 300, 300, 300};
  int32_t FMaxClipboardDataSizeMb = 16;
  QFont FFontOEM;
  int32_t FHexOffsetLen = 8;
  qreal FFontHeight = 8;
  char16_t FFontFirstChar = 32;
  qreal FFontWidthDigits = 4;
  bool FFontMonospaced = false;
  bool FMouseDown = false;
  int64_t FMouseDownTime = 0;
  int64_t FMouseStart = -1, FMouseStartShift = -1, FMouseStartDbl = -1;
  bool FMouseDblClick = false, FMouseTriClick = false;
  QPointF FMousePopupPos{-1, -1};
  TATRelativePosition FMouseRelativePos = vmPosInner;
  qreal FClientHeight = 0;
  int64_t FUtf7Start = 0, FUtf7Length = 0;
  QString FUtf7Text;
  // Unread ranges [from, to) in data positions, sorted, joined when they
  // touch, at most kMaxUnreadRanges (the last one grows to cover the rest).
  static constexpr size_t kMaxUnreadRanges = 4096;
  std::vector<std::pair<int64_t, int64_t>> FUnread;
  QPointer<QComboBox> FEncodingComboBox;
  bool FVUpdating = false;
  bool FHUpdating = false;
};
