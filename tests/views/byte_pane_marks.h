#pragma once
// A sector lost under a file, for the byte panes' tests: where it lies in the
// image, and what a pane draws over it: each line of that
// sector shows "??" for every one of its 16 bytes, and no other line does.

#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "views/hexviewer/ATHelper.h"

namespace bytepane {

// The sector of image that holds the 512 bytes of file at offset (random
// bytes are found once), or -1.
inline int64_t SectorHolding(const std::vector<uint8_t>& image, const std::vector<uint8_t>& file, int64_t offset) {
  if (offset < 0 || offset + 512 > static_cast<int64_t>(file.size())) return -1;
  for (size_t at = 0; at + 512 <= image.size(); at += 512)
    if (std::equal(file.begin() + offset, file.begin() + offset + 512, image.begin() + static_cast<long>(at)))
      return static_cast<int64_t>(at / 512);
  return -1;
}

// Checks every drawn line against the lost byte range; returns how many of
// the lines lie in it.
inline int MarkedLines(const TStrPositions& strings, int64_t lostStart, int64_t lostBytes) {
  int marked = 0;
  for (int i = 0; i < strings.Count(); ++i) {
    const TStrPosRecord& line = strings.Entry(i);
    const bool lost = lostStart <= line.Pos && line.Pos < lostStart + lostBytes;
    marked += lost;
    EXPECT_EQ(line.Str == QString(16, QLatin1Char('?')), lost) << line.Pos;
  }
  return marked;
}

}  // namespace bytepane
