#pragma once
// The disk map: disks under their group headers, each a row with an
// information block on the left and its volumes as coloured cells packed
// into lines by their sector ranges and sized by their share of the disk; a
// legend of the file systems present at the bottom. Selection works on cells
// (a disk is a cell, each volume is one) and goes back to the owner as item
// tags. The data is the file view's disk groups, read live.
#include <QAbstractScrollArea>
#include <QImage>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/e_uTypes.h"
#include "views/inner/uFileViewTypes.h"
#include "views/uFileView.h"

class QMenu;
class QTimer;

// --- the geometry and colours, callable without a window ---
constexpr double kDiskRowHeight = 22;   // a disk without its volume lines
constexpr double kDiskLineHeight = 62;  // one line of volumes
constexpr double kDiskLineMargin = 8;
constexpr double kDiskVolumeGap = 5;
constexpr double kDiskGroupHeader = 32;
constexpr double kDiskLegendHeight = 32;
constexpr double kDiskDataWidth = 156;

struct TDiskSpan {
  int64_t FirstSector = 0;
  int64_t SectorsCount = 0;
};
// The line of each volume, in the order given (ascending first sector): the
// first line whose last volume ends at or before the volume's start, else a
// new line.
std::vector<int> DiskVolumeLines(const std::vector<TDiskSpan>& AVolumes);
// The widths of one line's volumes: each gets a share halfway between its
// part of the disk and an equal part, the gaps come off first and the last
// volume takes the rest. A disk of no size divides the line equally.
std::vector<double> DiskVolumeWidths(double AWidth, int64_t ADiskBytes, const std::vector<int64_t>& ASizes);
// The colour of a drive's file system (0xAARRGGBB); grey for unallocated space.
uint32_t DiskFileSystemColor(const TDriveInfo& ADrive);
// Whether a drive stands for a legend entry's file systems: the empty set is
// unallocated space, {fsUnknown} a drive without a known file system that is
// neither; physical disks never count for the legend itself.
bool DriveMatchesFileSystems(const TDriveInfo& ADrive, TFileSystems ASet, bool AForLegend);

struct TDiskLegendEntry {
  QString Text;
  TFileSystems Set;
  uint32_t Color = 0;
};
// Every entry the legend may show, in its order.
std::vector<TDiskLegendEntry> DiskLegendEntries();

class TDiskView : public QAbstractScrollArea {
 public:
  explicit TDiskView(QWidget* parent = nullptr);
  ~TDiskView() override;

  void SetGroups(const TDiskViewGroups* AGroups) { FGroups = AGroups; }
  void Recreate();
  void SelectAll();
  void ClearSelection();
  void SelectFirstItem();
  void SelectAndFocusCell(int32_t AValue);
  void ScrollToTop();

  bool Border() const { return FBorder; }
  void SetBorder(bool AValue);
  bool Multiselect() const { return FMultiselect; }
  void SetMultiselect(bool AValue) { FMultiselect = AValue; }
  bool ShowGroups() const { return FShowGroups; }
  void SetShowGroups(bool AValue);
  bool ShowEmptyGroups() const { return FShowEmptyGroups; }
  void SetShowEmptyGroups(bool AValue);
  void SetPopupMenu(QMenu* AMenu) { FPopupMenu = AMenu; }
  int32_t SelCount() const { return static_cast<int32_t>(FSelectedCells.size()); }
  std::vector<int32_t> SelectedItems() const;
  void SetSelectedItems(const std::vector<int32_t>& ATags);
  const std::vector<int32_t>& SelectedCells() const { return FSelectedCells; }
  int32_t FocusedCell() const { return FFocusedCell; }
  bool IsFocused() const { return hasFocus(); }
  int32_t GetCellCount() const;

  // Where things are, in viewport coordinates (tests click there).
  QRectF CellRect(int32_t ACell) const;
  QRectF GroupHeaderRect(int32_t AGroup) const;
  QRectF LegendItemRect(int32_t AIndex) const;
  // The legend entries shown.
  const std::vector<TDiskLegendEntry>& Legend() const { return FLegend; }
  // The number of volume lines of a disk and a volume's line and width.
  int32_t DiskLineCount(int32_t ADiskCell) const;
  int32_t VolumeLine(int32_t AVolumeCell) const;
  // The cells highlighted by pointing at the legend.
  std::vector<int32_t> HighlightedCells() const;
  int32_t GetPageRows() const;

  TNotifyEvent OnSelChanged, OnClick, OnDblClick;
  std::function<void(QObject* sender, int& key, const QString& text, Qt::KeyboardModifiers mods)> OnKeyDown;
  // The 32 and 16 px pictures of a drive; the drive's standard icon when
  // unset.
  std::function<QImage(int32_t ADriveNumber, int ASize)> OnGetDriveIcon;
  QImage DriveIcon(int32_t ADriveNumber, int ASize) const;
  // The clock of the double-click guard, in milliseconds; tests set it.
  std::function<qint64()> NowMs;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct TVolumeCell {
    int32_t Tag = 0;
    int32_t DriveNumber = -1;
    int32_t Cell = 0;
    int32_t Line = 0;
    QRectF Rect;  // content coordinates
  };
  struct TDiskCell {
    int32_t Tag = 0;
    int32_t DriveNumber = -1;
    QString Header;
    int32_t Cell = 0;
    int32_t Lines = 1;
    QRectF Rect;
    std::vector<TVolumeCell> Volumes;
  };
  struct TGroup {
    int32_t Tag = 0;
    QString Text;
    int32_t FirstCell = -1;
    int32_t CellCount = 0;
    QRectF Header;  // empty without headers
    std::vector<TDiskCell> Disks;
  };

  void BuildGroups();
  void LayoutGroups();
  void BuildLegend();
  void UpdateScrollBar();
  double ContentWidth() const;
  QRectF LegendRect() const;
  QRectF ContentArea() const;
  int32_t CellAt(QPointF AContent, int32_t* AGroupHeader) const;
  const TDiskCell* DiskOfCell(int32_t ACell) const;
  int32_t TagOfCell(int32_t ACell) const;
  int32_t CellOfTag(int32_t ATag) const;
  bool IsCellInSelection(int32_t ACell) const;
  void AddSelectedCell(int32_t ACell);
  void RemoveSelectedCell(int32_t ACell);
  void AddCellRange(int32_t A, int32_t B);
  void RemoveCellRange(int32_t A, int32_t B);
  void KeepSelectedRun(int32_t C);
  void ApplySelection();
  void MoveFocus(int32_t C, bool AShift, bool ACtrl);
  void StepFocus(int32_t C, bool AShift, bool ACtrl);
  void ScrollCellIntoView(int32_t C);
  int32_t NextRow(int32_t ACell) const;
  int32_t PreviousRow(int32_t ACell) const;
  int32_t LastRow() const;
  int32_t GroupOfCell(int32_t ACell) const;
  void SetHighlight(int32_t ALegendIndex);
  void PaintDisk(QPainter& p, const TDiskCell& d, const QPointF& off);
  void PaintVolume(QPainter& p, const TVolumeCell& v, const QPointF& off);
  void PaintLegend(QPainter& p);
  QPointF ToContent(QPointF AViewport) const;

  const TDiskViewGroups* FGroups = nullptr;
  std::vector<TGroup> FDiskGroups;
  std::vector<TDiskLegendEntry> FLegend;
  std::vector<QRectF> FLegendRects;
  QMenu* FPopupMenu = nullptr;
  bool FBorder = true, FShowGroups = true, FShowEmptyGroups = false, FMultiselect = true;
  bool FStyled = false;
  bool FWaiting = false;
  std::vector<int32_t> FWaitingSelectedItems;
  std::vector<int32_t> FSelectedCells, FLastSelectedCells;
  int32_t FFocusedCell = -1;
  qint64 FDblClickTime = -1000000;
  double FContentHeight = 0;
  int32_t FHighlightLegend = -1;
  int32_t FHoverCell = -1;
};
