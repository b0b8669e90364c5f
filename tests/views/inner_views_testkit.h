#pragma once
// Helpers of the inner-view tests: groups of tags, a text callback from a
// table, pressing and keys at cells.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <map>
#include <vector>

#include "views/inner/uFileViewTypes.h"

namespace viewtest {

// Groups of consecutive tags: sizes {2, 0, 3} give tags 0 1 | | 2 3 4.
inline TFileViewGroups MakeGroups(std::vector<int> sizes, int firstTag = 0) {
  TFileViewGroups gs;
  int tag = firstTag;
  for (size_t g = 0; g < sizes.size(); ++g) {
    TFileViewGroup grp;
    grp.Tag = static_cast<int32_t>(g);
    grp.Text = QString("Group %1").arg(g);
    for (int i = 0; i < sizes[g]; ++i) grp.Items.push_back(tag++);
    gs.push_back(grp);
  }
  return gs;
}

inline QString ItemName(int32_t tag) { return QString("item %1").arg(tag); }

template <typename View>
void ClickAt(View& v, QPointF pt, Qt::KeyboardModifiers mods = {}) {
  QTest::mousePress(v.viewport(), Qt::LeftButton, mods, pt.toPoint());
  QTest::mouseRelease(v.viewport(), Qt::LeftButton, mods, pt.toPoint());
}

template <typename View>
void PressAt(View& v, QPointF pt, Qt::KeyboardModifiers mods = {}) {
  QTest::mousePress(v.viewport(), Qt::LeftButton, mods, pt.toPoint());
}

}  // namespace viewtest
