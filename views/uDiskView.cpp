#include "views/uDiskView.h"
#include "kit/uUIHelpers.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "engine/e_uDrives.h"
#include "engine/e_uTexts.h"
#include "engine/uFunctionsUser.h"
#include "views/inner/uViewKit.h"

namespace {

constexpr qint64 kDblClickGuardMs = 200;
constexpr double kRowStep = kDiskRowHeight + kDiskLineHeight;  // 84: wheel and scroll buttons

QColor C(uint32_t argb) { return QColor::fromRgba(argb); }

const TDriveInfo* DriveOf(int32_t n) { return Drives ? Drives->Get(n) : nullptr; }


QString EngineTextOr(const char* section, int index, const char* fallback) {
  const std::string t = GetText(section, index);
  return t.empty() ? QString::fromUtf8(fallback) : Q(t);
}

}  // namespace

// ---- geometry and colours ---------------------------------------------------------

std::vector<int> DiskVolumeLines(const std::vector<TDiskSpan>& AVolumes) {
  std::vector<int> lineOf;
  std::vector<int64_t> lineEnd;  // where each line's last volume ends
  for (const TDiskSpan& v : AVolumes) {
    int line = -1;
    for (size_t l = 0; l < lineEnd.size(); ++l)
      if (lineEnd[l] <= v.FirstSector) {
        line = static_cast<int>(l);
        break;
      }
    if (line < 0) {
      line = static_cast<int>(lineEnd.size());
      lineEnd.push_back(0);
    }
    // Sector numbers from a damaged table may be anything: saturate.
    const int64_t count = std::max<int64_t>(v.SectorsCount, 0);
    lineEnd[static_cast<size_t>(line)] =
        v.FirstSector > INT64_MAX - count ? INT64_MAX : v.FirstSector + count;
    lineOf.push_back(line);
  }
  return lineOf;
}

std::vector<double> DiskVolumeWidths(double AWidth, int64_t ADiskBytes, const std::vector<int64_t>& ASizes) {
  const size_t n = ASizes.size();
  if (n == 0) return {};
  if (n == 1) return {std::max(0.0, AWidth)};
  const double w = std::max(0.0, AWidth - kDiskVolumeGap * static_cast<double>(n - 1));
  std::vector<double> share(n);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    share[i] = ADiskBytes > 0
                   ? (static_cast<double>(std::max<int64_t>(ASizes[i], 0)) / static_cast<double>(ADiskBytes) +
                      2.0 / static_cast<double>(n)) / 2.0
                   : 0.5 / static_cast<double>(n);
    sum += share[i];
  }
  const double factor = sum > 0 ? 1.0 / sum : 1.0;
  std::vector<double> out(n);
  double used = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    out[i] = w * factor * share[i];
    used += out[i];
  }
  out[n - 1] = std::max(0.0, w - used);
  return out;
}

uint32_t DiskFileSystemColor(const TDriveInfo& d) {
  if (d.ReceivedType == rtByUnallocatedSpace) return 0xFFAAAAAA;
  return FileSystemFacts(d.FileSystem).MapColour;
}

bool DriveMatchesFileSystems(const TDriveInfo& d, TFileSystems set, bool forLegend) {
  const bool physical = d.DriveTypes.Has(dtPhysical);
  if (forLegend && physical) return false;
  const bool unallocated = d.ReceivedType == rtByUnallocatedSpace;
  if (set.Empty()) return unallocated;
  TFileSystems unknown;
  unknown.Include(fsUnknown);
  if (set == unknown) return d.FileSystem == fsUnknown && !unallocated && !physical;
  return set.Has(d.FileSystem);
}

std::vector<TDiskLegendEntry> DiskLegendEntries() {
  // One entry per family, in the order of the file systems.
  std::vector<TDiskLegendEntry> out;
  for (size_t i = 1; i < FileSystemCount(); ++i) {
    const TFileSystem f = static_cast<TFileSystem>(i);
    const TFileSystemFacts& facts = FileSystemFacts(f);
    if (facts.Family != f) continue;
    TFileSystems members;
    for (size_t k = 1; k < FileSystemCount(); ++k)
      if (FileSystemFacts(static_cast<TFileSystem>(k)).Family == f) members.Include(static_cast<TFileSystem>(k));
    out.push_back({QString::fromUtf8(facts.ListName), members, facts.MapColour});
  }
  TFileSystems unknown;
  unknown.Include(fsUnknown);
  out.push_back({EngineTextOr("s_DiskManager", 2, "Unallocated space"), TFileSystems{}, 0xFFAAAAAA});
  out.push_back({EngineTextOr("s_Properties", 4, "Unknown"), unknown, FileSystemFacts(fsUnknown).MapColour});
  return out;
}

// ---- the view -------------------------------------------------------------------------

TDiskView::TDiskView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setMouseTracking(true);
  verticalScrollBar()->setSingleStep(static_cast<int>(kRowStep));
  NowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

TDiskView::~TDiskView() = default;

void TDiskView::SetBorder(bool AValue) {
  FBorder = AValue;
  Recreate();
}

void TDiskView::SetShowGroups(bool AValue) {
  FShowGroups = AValue;
  Recreate();
}

void TDiskView::SetShowEmptyGroups(bool AValue) {
  FShowEmptyGroups = AValue;
  Recreate();
}

void TDiskView::showEvent(QShowEvent* e) {
  QAbstractScrollArea::showEvent(e);
  if (FStyled) return;
  // The first show is when the map gets its looks; a selection assigned
  // before waits for it.
  FStyled = true;
  Recreate();
  if (FWaiting) {
    const std::vector<int32_t> tags = FWaitingSelectedItems;
    SetSelectedItems(tags);
  }
}

void TDiskView::Recreate() {
  if (!FStyled) return;
  BuildLegend();
  BuildGroups();
  LayoutGroups();
  UpdateScrollBar();
  viewport()->update();
}

void TDiskView::BuildGroups() {
  FDiskGroups.clear();
  if (!FGroups) return;
  int32_t counter = 0;
  for (const TDiskViewGroup& g : *FGroups) {
    if (g.Items.empty() && !FShowEmptyGroups) continue;
    TGroup group;
    group.Tag = g.Tag;
    group.Text = g.Text;
    group.FirstCell = g.Items.empty() ? -1 : counter;
    for (const TDiskViewItem& item : g.Items) {
      TDiskCell d;
      d.Tag = item.Tag;
      d.DriveNumber = item.DriveNumber;
      d.Header = item.Header;
      d.Cell = counter + group.CellCount;
      // Volumes in ascending first sector; equal ones keep their order.
      std::vector<const TDiskViewVolume*> sorted;
      for (const TDiskViewVolume& v : item.Volumes) sorted.push_back(&v);
      std::stable_sort(sorted.begin(), sorted.end(), [](const TDiskViewVolume* a, const TDiskViewVolume* b) {
        const TDriveInfo* da = DriveOf(a->DriveNumber);
        const TDriveInfo* db = DriveOf(b->DriveNumber);
        return (da ? da->FirstSector : 0) < (db ? db->FirstSector : 0);
      });
      std::vector<TDiskSpan> spans;
      for (const TDiskViewVolume* v : sorted) {
        const TDriveInfo* dv = DriveOf(v->DriveNumber);
        spans.push_back({dv ? dv->FirstSector : 0, dv ? dv->SectorsCount : 0});
      }
      const std::vector<int> lines = DiskVolumeLines(spans);
      d.Lines = 1;
      for (size_t i = 0; i < sorted.size(); ++i) {
        TVolumeCell v;
        v.Tag = sorted[i]->Tag;
        v.DriveNumber = sorted[i]->DriveNumber;
        v.Cell = d.Cell + 1 + static_cast<int32_t>(i);
        v.Line = lines[i];
        d.Lines = std::max(d.Lines, lines[i] + 1);
        d.Volumes.push_back(v);
      }
      group.CellCount += 1 + static_cast<int32_t>(d.Volumes.size());
      group.Disks.push_back(std::move(d));
    }
    counter += group.CellCount;
    FDiskGroups.push_back(std::move(group));
  }
}

double TDiskView::ContentWidth() const { return std::max(0.0, viewport()->width() - 4.0); }

QRectF TDiskView::LegendRect() const {
  if (FLegend.empty()) return {};
  const double pad = FBorder ? 2 : 0;
  return QRectF(pad, viewport()->height() - pad - kDiskLegendHeight, viewport()->width() - 2 * pad,
                kDiskLegendHeight);
}

QRectF TDiskView::ContentArea() const {
  const double pad = FBorder ? 2 : 0;
  double bottom = viewport()->height() - pad;
  if (!FLegend.empty()) bottom -= kDiskLegendHeight + 2;
  return QRectF(pad, pad, viewport()->width() - 2 * pad, std::max(0.0, bottom - pad));
}

void TDiskView::LayoutGroups() {
  const double cw = ContentWidth();
  double y = 0;
  int32_t cellsBefore = 0;
  for (TGroup& g : FDiskGroups) {
    g.Header = QRectF();
    if (FShowGroups) {
      const double margin = cellsBefore > 0 ? kDiskLineMargin : 0;
      g.Header = QRectF(0, y + margin, cw, kDiskGroupHeader);
      y += margin + kDiskGroupHeader;
    }
    for (TDiskCell& d : g.Disks) {
      const double h = kDiskRowHeight + d.Lines * kDiskLineHeight + (d.Lines - 1) * kDiskLineMargin;
      d.Rect = QRectF(0, y, cw, h);
      const QRectF inner = d.Rect.adjusted(6, 5, -6, -5);
      const QRectF area(inner.left() + kDiskDataWidth, inner.top() + 6,
                        std::max(0.0, inner.width() - kDiskDataWidth - 6), 0);
      const TDriveInfo* disk = DriveOf(d.DriveNumber);
      const int64_t diskBytes =
          disk && disk->SectorsCount > 0 && disk->BytesPerSector > 0 &&
                  disk->SectorsCount <= INT64_MAX / disk->BytesPerSector
              ? disk->SectorsCount * disk->BytesPerSector
              : 0;
      for (int32_t line = 0; line < d.Lines; ++line) {
        std::vector<TVolumeCell*> in;
        std::vector<int64_t> sizes;
        for (TVolumeCell& v : d.Volumes)
          if (v.Line == line) {
            in.push_back(&v);
            const TDriveInfo* dv = DriveOf(v.DriveNumber);
            sizes.push_back(dv && dv->SectorsCount > 0 && dv->BytesPerSector > 0 &&
                                    dv->SectorsCount <= INT64_MAX / dv->BytesPerSector
                                ? dv->SectorsCount * dv->BytesPerSector
                                : 0);
          }
        const std::vector<double> widths = DiskVolumeWidths(area.width(), diskBytes, sizes);
        double x = area.left();
        const double top = area.top() + line * (kDiskLineHeight + kDiskLineMargin);
        for (size_t i = 0; i < in.size(); ++i) {
          in[i]->Rect = QRectF(x, top, widths[i], kDiskLineHeight);
          x += widths[i] + kDiskVolumeGap;
        }
      }
      y += h;
    }
    cellsBefore += g.CellCount;
  }
  FContentHeight = y;
}

void TDiskView::BuildLegend() {
  FLegend.clear();
  FLegendRects.clear();
  if (!FGroups) return;
  for (const TDiskLegendEntry& e : DiskLegendEntries()) {
    bool any = false;
    for (const TDiskViewGroup& g : *FGroups)
      for (const TDiskViewItem& d : g.Items) {
        if (const TDriveInfo* dd = DriveOf(d.DriveNumber))
          any = any || DriveMatchesFileSystems(*dd, e.Set, true);
        for (const TDiskViewVolume& v : d.Volumes)
          if (const TDriveInfo* dv = DriveOf(v.DriveNumber)) any = any || DriveMatchesFileSystems(*dv, e.Set, true);
      }
    if (any) FLegend.push_back(e);
  }
}

QRectF TDiskView::LegendItemRect(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(FLegend.size())) return {};
  const QRectF bar = LegendRect().adjusted(4, 4, -4, -4);
  const QFontMetricsF fm(font());
  double x = bar.left();
  for (int32_t i = 0; i < AIndex; ++i) x += fm.horizontalAdvance(FLegend[static_cast<size_t>(i)].Text) + 32 + 16;
  return QRectF(x, bar.top() + (bar.height() - 22) / 2, fm.horizontalAdvance(FLegend[static_cast<size_t>(AIndex)].Text) + 32, 22);
}

void TDiskView::UpdateScrollBar() {
  const double visible = ContentArea().height();
  QScrollBar* sb = verticalScrollBar();
  if (FContentHeight > visible) {
    sb->setRange(0, static_cast<int>(std::ceil(FContentHeight - visible)));
    sb->setPageStep(static_cast<int>(visible));
  } else {
    sb->setValue(0);
    sb->setRange(0, 0);
  }
}

void TDiskView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  if (!FStyled) return;
  LayoutGroups();
  UpdateScrollBar();
}

void TDiskView::scrollContentsBy(int, int) { viewport()->update(); }

QPointF TDiskView::ToContent(QPointF p) const {
  const QRectF area = ContentArea();
  return QPointF(p.x() - area.left(), p.y() - area.top() + verticalScrollBar()->value());
}

QRectF TDiskView::CellRect(int32_t ACell) const {
  const QPointF off(ContentArea().left(), ContentArea().top() - verticalScrollBar()->value());
  for (const TGroup& g : FDiskGroups)
    for (const TDiskCell& d : g.Disks) {
      if (d.Cell == ACell) return d.Rect.translated(off);
      for (const TVolumeCell& v : d.Volumes)
        if (v.Cell == ACell) return v.Rect.translated(off);
    }
  return {};
}

QRectF TDiskView::GroupHeaderRect(int32_t AGroup) const {
  if (AGroup < 0 || AGroup >= static_cast<int32_t>(FDiskGroups.size())) return {};
  const QPointF off(ContentArea().left(), ContentArea().top() - verticalScrollBar()->value());
  return FDiskGroups[static_cast<size_t>(AGroup)].Header.translated(off);
}

int32_t TDiskView::CellAt(QPointF c, int32_t* AGroupHeader) const {
  if (AGroupHeader) *AGroupHeader = -1;
  for (size_t gi = 0; gi < FDiskGroups.size(); ++gi) {
    const TGroup& g = FDiskGroups[gi];
    if (!g.Header.isEmpty() && g.Header.contains(c)) {
      if (AGroupHeader) *AGroupHeader = static_cast<int32_t>(gi);
      return -1;
    }
    for (const TDiskCell& d : g.Disks) {
      if (!d.Rect.contains(c)) continue;
      for (const TVolumeCell& v : d.Volumes)
        if (v.Rect.contains(c)) return v.Cell;
      return d.Cell;
    }
  }
  return -1;
}

int32_t TDiskView::GetCellCount() const {
  int32_t n = 0;
  for (const TGroup& g : FDiskGroups) n += g.CellCount;
  return n;
}

const TDiskView::TDiskCell* TDiskView::DiskOfCell(int32_t ACell) const {
  for (const TGroup& g : FDiskGroups)
    for (const TDiskCell& d : g.Disks)
      if (ACell >= d.Cell && ACell <= d.Cell + static_cast<int32_t>(d.Volumes.size())) return &d;
  return nullptr;
}

int32_t TDiskView::TagOfCell(int32_t ACell) const {
  const TDiskCell* d = DiskOfCell(ACell);
  if (!d) return -1;
  if (d->Cell == ACell) return d->Tag;
  return d->Volumes[static_cast<size_t>(ACell - d->Cell - 1)].Tag;
}

int32_t TDiskView::CellOfTag(int32_t ATag) const {
  for (const TGroup& g : FDiskGroups)
    for (const TDiskCell& d : g.Disks) {
      if (d.Tag == ATag) return d.Cell;
      for (const TVolumeCell& v : d.Volumes)
        if (v.Tag == ATag) return v.Cell;
    }
  return -1;
}

int32_t TDiskView::DiskLineCount(int32_t ADiskCell) const {
  const TDiskCell* d = DiskOfCell(ADiskCell);
  return d ? d->Lines : 0;
}

int32_t TDiskView::VolumeLine(int32_t AVolumeCell) const {
  const TDiskCell* d = DiskOfCell(AVolumeCell);
  if (!d || d->Cell == AVolumeCell) return -1;
  return d->Volumes[static_cast<size_t>(AVolumeCell - d->Cell - 1)].Line;
}

// ---- selection ------------------------------------------------------------------------

bool TDiskView::IsCellInSelection(int32_t ACell) const {
  return std::binary_search(FSelectedCells.begin(), FSelectedCells.end(), ACell);
}

void TDiskView::AddSelectedCell(int32_t ACell) {
  if (!FMultiselect) FSelectedCells.clear();
  const auto it = std::lower_bound(FSelectedCells.begin(), FSelectedCells.end(), ACell);
  if (it == FSelectedCells.end() || *it != ACell) FSelectedCells.insert(it, ACell);
}

void TDiskView::RemoveSelectedCell(int32_t ACell) {
  const auto it = std::lower_bound(FSelectedCells.begin(), FSelectedCells.end(), ACell);
  if (it != FSelectedCells.end() && *it == ACell) FSelectedCells.erase(it);
}

void TDiskView::AddCellRange(int32_t A, int32_t B) {
  for (int32_t c = A; c <= B; ++c) AddSelectedCell(c);
}

void TDiskView::RemoveCellRange(int32_t A, int32_t B) {
  for (int32_t c = A; c <= B; ++c) RemoveSelectedCell(c);
}

void TDiskView::KeepSelectedRun(int32_t C) {
  // Only the unbroken run of selected cells through C stays.
  bool broken = false;
  for (int32_t c = C - 1; c >= 0; --c) {
    if (!broken && IsCellInSelection(c)) continue;
    broken = true;
    RemoveSelectedCell(c);
  }
  broken = false;
  const int32_t last = GetCellCount() - 1;
  for (int32_t c = C + 1; c <= last; ++c) {
    if (!broken && IsCellInSelection(c)) continue;
    broken = true;
    RemoveSelectedCell(c);
  }
  // Cells no longer shown (the data shrank) are dropped too.
  while (!FSelectedCells.empty() && FSelectedCells.back() > last) FSelectedCells.pop_back();
}

void TDiskView::ApplySelection() {
  viewport()->update();
  if (FSelectedCells != FLastSelectedCells) {
    FLastSelectedCells = FSelectedCells;
    if (OnSelChanged) OnSelChanged(this);
  }
}

void TDiskView::MoveFocus(int32_t C, bool AShift, bool ACtrl) {
  if (C < 0) return;
  if (AShift && FMultiselect) {
    const int32_t F = FFocusedCell;
    if (F < C) {
      if (F - 1 >= 0 && IsCellInSelection(F - 1)) {
        AddCellRange(std::max(F, 0), C);
      } else {
        int32_t E = std::max(F, 0);
        while (IsCellInSelection(E + 1)) ++E;
        E = std::min(E, C);
        RemoveCellRange(std::max(F, 0), E);
        AddCellRange(E, C);
      }
    } else {
      if (IsCellInSelection(F + 1)) {
        AddCellRange(C, F);
      } else {
        int32_t B = F;
        while (B - 1 >= 0 && IsCellInSelection(B - 1)) --B;
        B = std::max(B, C);
        RemoveCellRange(B, F);
        AddCellRange(C, B);
      }
    }
    KeepSelectedRun(C);
  } else if (AShift || !ACtrl) {
    FSelectedCells = {C};
  }
  FFocusedCell = C;
  ScrollCellIntoView(C);
  ApplySelection();
}

void TDiskView::StepFocus(int32_t C, bool AShift, bool ACtrl) {
  if (C < 0 || C >= GetCellCount()) return;
  if (AShift && FMultiselect) {
    const int32_t F = FFocusedCell;
    if (IsCellInSelection(C)) {
      RemoveSelectedCell(F);
    } else {
      if (F >= 0) AddSelectedCell(F);
      AddSelectedCell(C);
    }
    KeepSelectedRun(C);
  } else if (AShift || !ACtrl) {
    FSelectedCells = {C};
  }
  FFocusedCell = C;
  ScrollCellIntoView(C);
  ApplySelection();
}

void TDiskView::ScrollCellIntoView(int32_t C) {
  const TDiskCell* d = DiskOfCell(C);
  if (!d) return;
  const QRectF r = d->Rect;
  const double top = verticalScrollBar()->value();
  const double visible = ContentArea().height();
  if (r.top() < top) verticalScrollBar()->setValue(static_cast<int>(r.top()));
  else if (r.bottom() > top + visible) verticalScrollBar()->setValue(static_cast<int>(std::ceil(r.bottom() - visible)));
}

std::vector<int32_t> TDiskView::SelectedItems() const {
  std::vector<int32_t> out;
  for (int32_t c : FSelectedCells) {
    const int32_t t = TagOfCell(c);
    if (c >= 0 && DiskOfCell(c)) out.push_back(t);
  }
  return out;
}

void TDiskView::SetSelectedItems(const std::vector<int32_t>& ATags) {
  FSelectedCells.clear();
  if (!FStyled) {
    FWaitingSelectedItems = ATags;
    FWaiting = true;
    return;
  }
  for (int32_t t : ATags) {
    const int32_t c = CellOfTag(t);
    if (c >= 0) AddSelectedCell(c);
  }
  FWaitingSelectedItems.clear();
  FWaiting = false;
  FFocusedCell = FSelectedCells.empty() ? -1 : FSelectedCells.front();
  ScrollCellIntoView(FFocusedCell);
  ApplySelection();
}

void TDiskView::SelectAll() {
  if (!FMultiselect) return;
  FSelectedCells.clear();
  for (int32_t c = 0; c < GetCellCount(); ++c) FSelectedCells.push_back(c);
  ApplySelection();
}

void TDiskView::ClearSelection() {
  FSelectedCells.clear();
  FFocusedCell = -1;
  ApplySelection();
}

void TDiskView::SelectFirstItem() {
  for (const TGroup& g : FDiskGroups)
    if (!g.Disks.empty()) {
      SetSelectedItems({g.Disks.front().Tag});
      return;
    }
}

void TDiskView::SelectAndFocusCell(int32_t AValue) {
  FFocusedCell = AValue;
  FSelectedCells.clear();
  if (AValue >= 0) FSelectedCells.push_back(AValue);
  ScrollCellIntoView(AValue);
  viewport()->update();
}

void TDiskView::ScrollToTop() { verticalScrollBar()->setValue(0); }

// ---- rows ---------------------------------------------------------------------------------

int32_t TDiskView::GroupOfCell(int32_t ACell) const {
  for (size_t i = 0; i < FDiskGroups.size(); ++i) {
    const TGroup& g = FDiskGroups[i];
    if (g.FirstCell >= 0 && ACell >= g.FirstCell && ACell < g.FirstCell + g.CellCount) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TDiskView::NextRow(int32_t ACell) const {
  if (ACell < 0) {
    for (const TGroup& g : FDiskGroups)
      if (g.FirstCell >= 0) return g.FirstCell;
    return -1;
  }
  const int32_t gi = GroupOfCell(ACell);
  if (gi < 0) return -1;
  const TGroup& g = FDiskGroups[static_cast<size_t>(gi)];
  for (size_t i = 0; i < g.Disks.size(); ++i) {
    const TDiskCell& d = g.Disks[i];
    if (ACell >= d.Cell && ACell <= d.Cell + static_cast<int32_t>(d.Volumes.size()))
      if (i + 1 < g.Disks.size()) return g.Disks[i + 1].Cell;
  }
  // The next group with disks.
  for (size_t j = static_cast<size_t>(gi) + 1; j < FDiskGroups.size(); ++j)
    if (FDiskGroups[j].FirstCell >= 0) return FDiskGroups[j].FirstCell;
  return -1;
}

int32_t TDiskView::PreviousRow(int32_t ACell) const {
  const int32_t gi = GroupOfCell(ACell);
  if (gi < 0) return -1;
  const TGroup& g = FDiskGroups[static_cast<size_t>(gi)];
  for (size_t i = 0; i < g.Disks.size(); ++i) {
    const TDiskCell& d = g.Disks[i];
    if (ACell > d.Cell && ACell <= d.Cell + static_cast<int32_t>(d.Volumes.size())) return d.Cell;
    if (ACell == d.Cell && i > 0) return g.Disks[i - 1].Cell;
  }
  for (int32_t j = gi - 1; j >= 0; --j) {
    const TGroup& p = FDiskGroups[static_cast<size_t>(j)];
    if (!p.Disks.empty()) return p.Disks.back().Cell;
  }
  return -1;
}

int32_t TDiskView::LastRow() const {
  for (auto g = FDiskGroups.rbegin(); g != FDiskGroups.rend(); ++g)
    if (!g->Disks.empty()) return g->Disks.back().Cell;
  return -1;
}

int32_t TDiskView::GetPageRows() const {
  return std::max(1, static_cast<int32_t>(std::trunc(ContentArea().height() / kRowStep - 1)));
}

// ---- input ----------------------------------------------------------------------------------

void TDiskView::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  if (NowMs() - FDblClickTime < kDblClickGuardMs) return;
  if (e->button() == Qt::RightButton || (e->buttons() & Qt::RightButton)) return;
  const QPointF pos = e->position();
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  // The legend.
  for (int32_t i = 0; i < static_cast<int32_t>(FLegend.size()); ++i)
    if (LegendItemRect(i).contains(pos)) {
      if (!FMultiselect) return;
      FSelectedCells.clear();
      for (const TGroup& g : FDiskGroups)
        for (const TDiskCell& d : g.Disks) {
          const TDriveInfo* dd = DriveOf(d.DriveNumber);
          if (dd && DriveMatchesFileSystems(*dd, FLegend[static_cast<size_t>(i)].Set, false)) AddSelectedCell(d.Cell);
          for (const TVolumeCell& v : d.Volumes) {
            const TDriveInfo* dv = DriveOf(v.DriveNumber);
            if (dv && DriveMatchesFileSystems(*dv, FLegend[static_cast<size_t>(i)].Set, false)) AddSelectedCell(v.Cell);
          }
        }
      ApplySelection();
      return;
    }
  if (LegendRect().contains(pos)) return;
  int32_t header = -1;
  const int32_t C = ContentArea().contains(pos) ? CellAt(ToContent(pos), &header) : -1;
  if (header >= 0) {
    const TGroup& g = FDiskGroups[static_cast<size_t>(header)];
    if (shift == ctrl) FSelectedCells.clear();
    if (!g.Disks.empty()) {
      const QRectF hr = GroupHeaderRect(header);
      if (ViewKit::GroupHeaderContainsPoint(font(), hr, pos, g.Text)) {
        for (const TDiskCell& d : g.Disks) {
          AddSelectedCell(d.Cell);
          if (!FMultiselect) break;
        }
      }
      FFocusedCell = g.FirstCell;
    }
    ApplySelection();
    return;
  }
  if (shift && !ctrl) {
    MoveFocus(C, true, false);
  } else if (ctrl && !shift) {
    if (C < 0) return;
    if (IsCellInSelection(C)) RemoveSelectedCell(C);
    else AddSelectedCell(C);
    ScrollCellIntoView(C);
    FFocusedCell = C;
    ApplySelection();
  } else {
    if (C < 0) {
      FSelectedCells.clear();  // the focus stays where it was
    } else {
      FSelectedCells = {C};
      FFocusedCell = C;
      ScrollCellIntoView(C);
    }
    ApplySelection();
  }
}

void TDiskView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && OnClick && ContentArea().contains(e->position())) {
    int32_t header = -1;
    if (CellAt(ToContent(e->position()), &header) >= 0) OnClick(this);
  }
}

void TDiskView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  int32_t header = -1;
  if (!ContentArea().contains(e->position()) || CellAt(ToContent(e->position()), &header) < 0) return;
  FDblClickTime = NowMs();
  if (OnDblClick) OnDblClick(this);
}

void TDiskView::mouseMoveEvent(QMouseEvent* e) {
  int32_t legend = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(FLegend.size()); ++i)
    if (LegendItemRect(i).contains(e->position())) legend = i;
  SetHighlight(legend);
  int32_t header = -1;
  const int32_t hover = ContentArea().contains(e->position()) ? CellAt(ToContent(e->position()), &header) : -1;
  if (hover != FHoverCell) {
    FHoverCell = hover;
    viewport()->update();
  }
}

void TDiskView::leaveEvent(QEvent* e) {
  QAbstractScrollArea::leaveEvent(e);
  SetHighlight(-1);
  FHoverCell = -1;
  viewport()->update();
}

void TDiskView::SetHighlight(int32_t ALegendIndex) {
  if (ALegendIndex == FHighlightLegend) return;
  FHighlightLegend = ALegendIndex;
  viewport()->update();
}

std::vector<int32_t> TDiskView::HighlightedCells() const {
  std::vector<int32_t> out;
  if (FHighlightLegend < 0 || FHighlightLegend >= static_cast<int32_t>(FLegend.size())) return out;
  const TFileSystems set = FLegend[static_cast<size_t>(FHighlightLegend)].Set;
  for (const TGroup& g : FDiskGroups)
    for (const TDiskCell& d : g.Disks) {
      const TDriveInfo* dd = DriveOf(d.DriveNumber);
      if (dd && DriveMatchesFileSystems(*dd, set, false)) out.push_back(d.Cell);
      for (const TVolumeCell& v : d.Volumes) {
        const TDriveInfo* dv = DriveOf(v.DriveNumber);
        if (dv && DriveMatchesFileSystems(*dv, set, false)) out.push_back(v.Cell);
      }
    }
  return out;
}

void TDiskView::keyPressEvent(QKeyEvent* e) {
  int key = e->key();
  const Qt::KeyboardModifiers mods = e->modifiers();
  const bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier, alt = mods & Qt::AltModifier;
  bool handled = !alt;
  if (!alt) {
    const int32_t count = GetCellCount();
    switch (key) {
      case Qt::Key_Space:
        if (IsCellInSelection(FFocusedCell) && ctrl) {
          RemoveSelectedCell(FFocusedCell);
        } else if (count > 0) {
          FFocusedCell = std::max(FFocusedCell, 0);
          AddSelectedCell(FFocusedCell);
        }
        ApplySelection();
        break;
      case Qt::Key_Left: StepFocus(FFocusedCell - 1, shift, ctrl); break;
      case Qt::Key_Right: StepFocus(FFocusedCell + 1, shift, ctrl); break;
      case Qt::Key_Up: {
        const int32_t r = PreviousRow(FFocusedCell);
        MoveFocus(count > 0 ? (r < 0 ? 0 : r) : -1, shift, ctrl);
        break;
      }
      case Qt::Key_Down: {
        int32_t r = NextRow(FFocusedCell);
        if (r < 0) r = LastRow();
        MoveFocus(std::min(r, count - 1), shift, ctrl);
        break;
      }
      case Qt::Key_PageUp:
      case Qt::Key_PageDown: {
        const bool down = key == Qt::Key_PageDown;
        int32_t c = FFocusedCell;
        for (int32_t i = 0; i < GetPageRows(); ++i) {
          const int32_t r = down ? NextRow(c) : PreviousRow(c);
          if (r < 0) break;
          c = r;
        }
        if (c == FFocusedCell || c < 0) c = down ? LastRow() : (count > 0 ? 0 : -1);
        MoveFocus(down ? std::min(c, count - 1) : c, shift, ctrl);
        break;
      }
      case Qt::Key_Home: MoveFocus(count > 0 ? 0 : -1, shift, ctrl); break;
      case Qt::Key_End: MoveFocus(count - 1, shift, ctrl); break;
      case Qt::Key_A:
        if (ctrl && !shift) SelectAll();
        else handled = false;
        break;
      case Qt::Key_D:
        if (ctrl && !shift) ClearSelection();
        else handled = false;
        break;
      default: handled = false;
    }
  }
  if (handled) key = 0;
  // The owner sees every key afterwards (its type-ahead included).
  if (OnKeyDown) OnKeyDown(this, key, e->text(), mods);
  e->accept();
}

void TDiskView::wheelEvent(QWheelEvent* e) {
  if (verticalScrollBar()->maximum() <= 0) return;
  const int step = static_cast<int>(kRowStep);
  verticalScrollBar()->setValue(verticalScrollBar()->value() + (e->angleDelta().y() <= 0 ? step : -step));
  e->accept();
}

void TDiskView::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  viewport()->update();
}

void TDiskView::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  viewport()->update();
}

void TDiskView::contextMenuEvent(QContextMenuEvent* e) {
  if (FPopupMenu) FPopupMenu->popup(e->globalPos());
}

// ---- painting ---------------------------------------------------------------------------

void TDiskView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const QRectF all = viewport()->rect();
  p.fillRect(all, Qt::white);
  if (FBorder) {
    p.setPen(C(0xFFC3CAD5));
    p.drawRect(all.adjusted(0, 0, -1, -1));
  }
  const QRectF area = ContentArea();
  p.save();
  p.setClipRect(area);
  const QPointF off(area.left(), area.top() - verticalScrollBar()->value());
  for (const TGroup& g : FDiskGroups) {
    if (!g.Header.isEmpty()) ViewKit::DrawGroupHeader(p, g.Header.translated(off), g.Text, Qt::white);
    for (const TDiskCell& d : g.Disks) {
      const QRectF r = d.Rect.translated(off);
      if (r.bottom() < area.top() || r.top() > area.bottom()) continue;
      PaintDisk(p, d, off);
    }
  }
  p.restore();
  PaintLegend(p);
}

namespace {

void FillMark(QPainter& p, const QRectF& cell, uint32_t color) {
  // A small right triangle in the bottom-right corner.
  const QRectF box(cell.right() - 14, cell.bottom() - 14, 14, 14);
  const QRectF t = box.adjusted(2, 2, -2, -2);
  QPainterPath path;
  path.moveTo(t.right(), t.top());
  path.lineTo(t.right(), t.bottom());
  path.lineTo(t.left(), t.bottom());
  path.closeSubpath();
  p.fillPath(path, C(color));
}

QString SizeWithSystem(const TDriveInfo* d, bool withSystem) {
  if (!d || !Drives) return {};
  QString size = Q(SizeToText(Drives->GetSize(d)));
  const QString fs = withSystem ? Q(TDrives::GetSystemNameBySystem(d, false)) : QString();
  return fs.isEmpty() ? size : QStringLiteral("%1 [%2]").arg(size, fs);
}

}  // namespace

QImage TDiskView::DriveIcon(int32_t driveNumber, int size) const {
  if (OnGetDriveIcon) return OnGetDriveIcon(driveNumber, size);
  // Without an owner's icon the drive's own standard icon stands.
  const TDriveInfo* drive = DriveOf(driveNumber);
  return drive ? ViewKit::IconBitmap(drive->DriveIcon, static_cast<float>(size)) : QImage();
}

void TDiskView::PaintDisk(QPainter& p, const TDiskCell& d, const QPointF& off) {
  const QRectF r = d.Rect.translated(off);
  const QRectF inner = r.adjusted(6, 5, -6, -5);
  p.fillRect(inner, C(0xFFF2F4F6));
  const bool focused = hasFocus();
  const bool selected = IsCellInSelection(d.Cell);
  const std::vector<int32_t> lit = HighlightedCells();
  const bool highlighted = FHoverCell == d.Cell || std::find(lit.begin(), lit.end(), d.Cell) != lit.end();
  if (selected) p.fillRect(inner, C(focused ? 0xFFCCE8FF : 0xFFD9D9D9));
  if (highlighted) p.fillRect(inner, C(0x80CCE8FF));
  if (FFocusedCell == d.Cell && focused) {
    p.setPen(QPen(C(selected ? 0xFF7AC3FF : 0xFF42AAFF), 1));
    p.drawRect(inner.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  const TDriveInfo* drive = DriveOf(d.DriveNumber);
  const bool physical = drive && drive->DriveTypes.Has(dtPhysical);
  if (drive) {
    const QImage icon = DriveIcon(d.DriveNumber, 32);
    if (!icon.isNull()) p.drawImage(QRectF(inner.left() + 6, inner.top() + 3, 32, 32), icon);
    const QColor dark = C(selected && !focused ? 0xFF010101 : 0xFF000000);
    const double tx = inner.left() + 6 + 32 + 8, tw = kDiskDataWidth - (6 + 32 + 8);
    const QFontMetricsF fm(font());
    p.setPen(dark);
    p.drawText(QRectF(tx, inner.top() + 2, tw, 16), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(d.Header, Qt::ElideRight, tw));
    // The second line says what the header does not: that the disk cannot
    // be read without rights, or its caption where the header is another
    // name (the header is most often the caption itself).
    QString info;
    // As the enumeration found it: the map draws what was listed.
    const bool locked = drive->DriveTypes.Has(dtNeedsAccess);
    const QString needsAccess = EngineTextOr("MasterChooseDrive", 3, "needs access");
    if (locked) info = needsAccess;
    else if (physical && Q(drive->Caption) != d.Header) info = Q(drive->Caption);
    if (locked) p.setPen(C(0xFFB00020));
    p.drawText(QRectF(tx, inner.top() + 18, tw, 16), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(info, Qt::ElideRight, tw));
    p.setPen(dark);
    // A disk that was not read has no volumes to draw: its bar says why.
    if (locked && d.Volumes.empty()) {
      const QRectF bar(inner.left() + kDiskDataWidth, inner.top(), inner.width() - kDiskDataWidth, inner.height());
      if (bar.width() > 16) {
        p.setPen(C(0xFF6D6D6D));
        p.drawText(bar.adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextWordWrap, needsAccess);
        p.setPen(dark);
      }
    }
    p.setPen(C(0xFF6D6D6D));
    p.drawText(QRectF(inner.left() + 6, inner.top() + 38, kDiskDataWidth - 6, 16), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(SizeWithSystem(drive, !physical), Qt::ElideRight, kDiskDataWidth - 6));
    if (Drives)
      p.drawText(QRectF(inner.left() + 6, inner.top() + 54, kDiskDataWidth - 6, 16),
                 Qt::AlignLeft | Qt::AlignVCenter,
                 fm.elidedText(Q(Drives->GetDriveTypeCaption(drive)), Qt::ElideRight, kDiskDataWidth - 6));
    if (!physical) FillMark(p, d.Volumes.empty() ? inner : QRectF(inner.left(), inner.top(), kDiskDataWidth, inner.height()),
                            DiskFileSystemColor(*drive));
  }
  for (const TVolumeCell& v : d.Volumes) PaintVolume(p, v, off);
}

void TDiskView::PaintVolume(QPainter& p, const TVolumeCell& v, const QPointF& off) {
  const QRectF r = v.Rect.translated(off);
  if (r.width() <= 0) return;
  p.save();
  p.setClipRect(r);
  p.fillRect(r, C(0xAAFFFFFF));
  const bool focused = hasFocus();
  const bool selected = IsCellInSelection(v.Cell);
  const std::vector<int32_t> lit = HighlightedCells();
  if (selected) p.fillRect(r, C(focused ? 0xFFCCE8FF : 0xFFD9D9D9));
  if (FHoverCell == v.Cell || std::find(lit.begin(), lit.end(), v.Cell) != lit.end()) p.fillRect(r, C(0x80CCE8FF));
  p.setPen(C(selected ? 0xFFCDCDCD : 0xFFDADDE3));
  p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
  if (FFocusedCell == v.Cell && focused) {
    p.setPen(QPen(C(selected ? 0xFF7AC3FF : 0xFF42AAFF), 1));
    p.drawRect(r.adjusted(1.5, 1.5, -1.5, -1.5));
  }
  const TDriveInfo* drive = DriveOf(v.DriveNumber);
  if (drive) {
    const QFontMetricsF fm(font());
    const QImage icon = DriveIcon(v.DriveNumber, 16);
    double x = r.left() + 4;
    if (!icon.isNull()) {
      p.drawImage(QRectF(x, r.top() + 2, 16, 16), icon);
      x += 20;
    }
    p.setPen(C(selected && !focused ? 0xFF010101 : 0xFF000000));
    p.drawText(QRectF(x, r.top() + 2, r.right() - x - 4, 16), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(Q(drive->Caption), Qt::ElideRight, std::max(0.0, r.right() - x - 4)));
    p.setPen(C(0xFF6D6D6D));
    const double w = std::max(0.0, r.width() - 8);
    p.drawText(QRectF(r.left() + 4, r.top() + 25, w, 16), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(SizeWithSystem(drive, true), Qt::ElideRight, w));
    if (Drives)
      p.drawText(QRectF(r.left() + 4, r.top() + 41, w - 12, 16), Qt::AlignLeft | Qt::AlignVCenter,
                 fm.elidedText(Q(Drives->GetPartitionTypeCaption(v.DriveNumber)), Qt::ElideRight, std::max(0.0, w - 12)));
    FillMark(p, r, DiskFileSystemColor(*drive));
  }
  p.restore();
}

void TDiskView::PaintLegend(QPainter& p) {
  if (FLegend.empty()) return;
  const QRectF bar = LegendRect();
  p.fillRect(bar, C(0xFFF3F4F8));
  p.setPen(C(0xFFEBECF0));
  p.drawLine(bar.topLeft(), bar.topRight());
  for (int32_t i = 0; i < static_cast<int32_t>(FLegend.size()); ++i) {
    const QRectF r = LegendItemRect(i);
    if (i == FHighlightLegend) p.fillRect(r, C(0x80CCE8FF));
    p.fillRect(QRectF(r.left() + 8, r.center().y() - 5, 10, 10), C(FLegend[static_cast<size_t>(i)].Color));
    p.setPen(C(0xFF000000));
    p.drawText(QRectF(r.left() + 24, r.top(), r.width() - 24, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               FLegend[static_cast<size_t>(i)].Text);
  }
}
