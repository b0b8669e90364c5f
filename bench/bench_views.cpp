// Painting the inner views over 50,000 items. The owner's callbacks are
// counted per paint: texts, icons and thumbnails are asked for the visible
// cells only, so a paint costs the same at the top and deep down the list.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <memory>
#include <vector>

#include "bench/bench_qt_main.h"
#include "views/inner/uDetailView.h"
#include "views/inner/uIconView.h"
#include "views/inner/uListView.h"

namespace {

constexpr int kItems = 50000;

struct Counts {
  int64_t data = 0, icons = 0, thumbs = 0;
};

TFileViewGroups& Groups() {
  static TFileViewGroups groups = [] {
    TFileViewGroups gs(2);
    gs[0].Text = "Local disks";
    gs[1].Text = "Found partitions";
    for (int i = 0; i < kItems; ++i) gs[i < kItems / 2 ? 0 : 1].Items.push_back(i);
    return gs;
  }();
  return groups;
}

template <typename V>
void Wire(V& v, Counts& c) {
  v.SetGroups(&Groups());
  v.SetMultiselect(true);
  v.OnGetData = [&c](int32_t tag, int32_t, bool&, QString& text) {
    ++c.data;
    text = QString("IMG_%1.JPG").arg(tag);
  };
  v.OnGetImageIndex = [&c](int32_t) {
    ++c.icons;
    return -1;
  };
}

// Paints the view's item area into an image, as a repaint of the window would.
template <typename V>
void Paint(V& v, QImage& target) {
  target.fill(Qt::white);
  v.viewport()->render(&target);
}

// Shows the view and paints it once, so that laying out the window (which
// measures the list style's columns) is not counted as painting.
template <typename V>
QImage Prepare(V& v, Counts& c) {
  v.show();
  QApplication::processEvents();
  QImage target(v.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  Paint(v, target);
  c = {};
  return target;
}

template <typename V>
void Report(benchmark::State& state, const Counts& c, int64_t visibleCells) {
  const auto paints = static_cast<double>(state.iterations());
  state.counters["data_calls_per_paint"] = static_cast<double>(c.data) / paints;
  state.counters["visible_cells"] = static_cast<double>(visibleCells);
  state.counters["items"] = kItems;
}

void BM_PaintIconView(benchmark::State& state) {
  const auto style = static_cast<TViewStyle>(state.range(0));
  const bool deep = state.range(1) != 0;
  Counts c;
  TIconView v(nullptr);
  Wire(v, c);
  v.SetViewStyle(style);
  v.SetShowGroups(true);
  QImage thumb(160, 120, QImage::Format_ARGB32_Premultiplied);
  thumb.fill(Qt::darkCyan);
  v.OnGetThumbnail = [&](int32_t, bool&, bool&) {
    ++c.thumbs;
    return thumb;
  };
  v.resize(1000, 700);
  v.Realign();
  if (deep) v.SelectAndFocusCell(kItems * 3 / 4);
  QImage target = Prepare(v, c);
  for (auto _ : state) Paint(v, target);
  const int64_t rows = static_cast<int64_t>(700 / (v.CellSize().height() + v.CellSpace().height())) + 2;
  Report<TIconView>(state, c, rows * v.ColCount());
}
BENCHMARK(BM_PaintIconView)
    ->ArgsProduct({{vsThumbnails, vsLargeIcons, vsIcons, vsTiles}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_PaintDetailView(benchmark::State& state) {
  const bool deep = state.range(0) != 0;
  Counts c;
  TDetailView v(nullptr);
  Wire(v, c);
  v.AddColumn(250, Qt::AlignLeft, "Name");
  v.AddColumn(100, Qt::AlignRight, "Size");
  v.AddColumn(150, Qt::AlignLeft, "Modified");
  v.SetShowGroups(true);
  v.SetShowIcons(true);
  v.resize(700, 700);
  v.Realign();
  if (deep) v.ScrollToItem(kItems * 3 / 4);
  QImage target = Prepare(v, c);
  for (auto _ : state) Paint(v, target);
  Report<TDetailView>(state, c, static_cast<int64_t>(v.viewport()->height() / TDetailView::kRowHeight + 1) * 3);
}
BENCHMARK(BM_PaintDetailView)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PaintListView(benchmark::State& state) {
  const bool deep = state.range(0) != 0;
  Counts c;
  TListView v(nullptr);
  Wire(v, c);
  v.resize(1000, 700);
  v.Realign();
  if (deep) v.SelectAndFocusCell(kItems * 3 / 4);
  QImage target = Prepare(v, c);
  for (auto _ : state) Paint(v, target);
  // Columns reaching into the visible width, every row of each.
  int64_t cols = 0;
  qreal run = 0;
  for (int32_t col = std::max(v.LeftCol(), 0); col < v.ColCount() && run <= 1000; ++col, ++cols)
    run += v.ColWidths()[col] + TListView::kColumnGap;
  Report<TListView>(state, c, cols * v.RowCount());
}
BENCHMARK(BM_PaintListView)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The list style measures every item's text to size its columns: the one
// pass that touches all items, run on Realign, not on paint.
void BM_RealignListView(benchmark::State& state) {
  Counts c;
  TListView v(nullptr);
  Wire(v, c);
  v.resize(1000, 700);
  for (auto _ : state) v.Realign();
  state.counters["data_calls_per_realign"] = static_cast<double>(c.data) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RealignListView)->Unit(benchmark::kMillisecond);

// The file view writes the selection and the check marks back by tag after
// every sort and style switch; with everything selected that is 50,000 tags.
void BM_RestoreSelectionByTag(benchmark::State& state) {
  Counts c;
  TDetailView v(nullptr);
  Wire(v, c);
  v.AddColumn(250, Qt::AlignLeft, "Name");
  v.SetShowGroups(true);
  v.resize(700, 700);
  v.Realign();
  std::vector<int32_t> tags;
  for (int i = kItems - 1; i >= 0; --i) tags.push_back(i);
  for (auto _ : state) {
    v.SetSelectedItems(tags);
    v.SetCheckedItems(tags);
    benchmark::DoNotOptimize(v.SelCount());
  }
}
BENCHMARK(BM_RestoreSelectionByTag)->Unit(benchmark::kMillisecond);

}  // namespace

QM_BENCHMARK_QT_MAIN()
