#pragma once
// A JPEG photo made in memory for the benchmarks that decode pictures: a
// pattern that changes with seed, so photos made with different seeds do
// not compress alike.
#include <QBuffer>
#include <QImage>

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> BenchPhoto(int w, int h, int seed) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) row[x] = qRgb((x * 7 + seed) & 255, (y * 3 + x / 5) & 255, (x ^ y) & 255);
  }
  QByteArray ba;
  QBuffer buf(&ba);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPEG", 88);
  return {ba.begin(), ba.end()};
}
