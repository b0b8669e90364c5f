#pragma once
// Pictures the preview tests save under the build tree's fixture folder
// (screenshots/) for a person to look at; each must at least hold more than
// two colours, or the widget drew nothing.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

#include <set>

namespace shotkit {

inline QString ShotPath(const char* name) {
  const QString dir = QString::fromUtf8(QM_FIXTURE_CACHE) + "/screenshots";
  QDir().mkpath(dir);
  return dir + "/" + name + ".png";
}

inline bool Colourful(const QImage& img) {
  std::set<QRgb> colours;
  for (int y = 0; y < img.height() && colours.size() < 3; y += 2)
    for (int x = 0; x < img.width() && colours.size() < 3; x += 2) colours.insert(img.pixel(x, y));
  return colours.size() >= 3;
}

// Saves the picture and says whether it shows anything at all.
inline bool Save(const QImage& img, const char* name) {
  img.save(ShotPath(name));
  return Colourful(img);
}

// The widget as it stands once pending events have run.
inline bool Save(QWidget* w, const char* name) {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  return Save(w->grab().toImage(), name);
}

}  // namespace shotkit
