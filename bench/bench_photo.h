#pragma once
// A JPEG photo made in memory for the benchmarks that decode pictures: a
// pattern that changes with seed, so photos made with different seeds do
// not compress alike.
#include <QBuffer>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uFiles.h"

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

// A few different photos of w x h, shared by many found files.
inline std::vector<std::vector<uint8_t>> BenchPhotos(int w, int h) {
  std::vector<std::vector<uint8_t>> photos;
  for (int i = 0; i < 8; ++i) photos.push_back(BenchPhoto(w, h, i * 31));
  return photos;
}

// count found JPEG files "IMG_<n>.JPG" on a drive, file n with the size of
// photo n modulo the number of photos, all in the root.
inline void AddBenchPhotoFiles(TFiles& files, const std::vector<std::vector<uint8_t>>& photos, int count,
                               int32_t drive) {
  for (int i = 0; i < count; ++i) {
    TFile f;
    TFiles::ClearInfo(f.FileInfo, drive);
    f.FileInfo.blnFolder = false;  // a cleared record is a folder
    f.FileInfo.strName = "IMG_" + std::to_string(i) + ".JPG";
    f.FileInfo.aSize = static_cast<int64_t>(photos[static_cast<size_t>(i) % photos.size()].size());
    f.ParentCluster = FC_ROOT;
    files.List.push_back(f);
  }
}
