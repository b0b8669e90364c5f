#pragma once
// Shared by the preview tests: a QApplication main on the offscreen
// platform, and found files whose bytes live in memory. The files are carved
// entries, so the engine reads them through the sector service's real road
// (TGeneral::GetFileData) and every read is recorded.
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"
#include "preview/uPreview.h"
#include "preview/uSystemIcons.h"
#include "tests/support/testkit.h"

namespace previewkit {

// Pumps the event loop until the condition holds or the time runs out.
inline bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

inline std::vector<uint8_t> Encode(const QImage& img, const char* format, int quality = -1) {
  QByteArray ba;
  QBuffer buf(&ba);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, format, quality);
  return {ba.begin(), ba.end()};
}

// A picture with a gradient, so that scaling and mirroring show.
inline QImage Gradient(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    const int g = y * 255 / std::max(1, h - 1);
    for (int x = 0; x < w; ++x) row[x] = qRgb(x * 255 / std::max(1, w - 1), g, 90);
  }
  return img;
}

class FoundFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    general.CarvedFileData = [this](std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size) {
      reads.push_back(size);
      if (onRead) onRead();
      out.clear();
      const auto it = contents.find(f.FileInfo.FirstCluster);
      if (it == contents.end() || start < 0) return;
      const std::vector<uint8_t>& b = it->second;
      if (start >= static_cast<int64_t>(b.size())) return;
      const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(b.size()) - start);
      out.assign(b.begin() + start, b.begin() + start + n);
    };
  }
  void TearDown() override {
  }
  // A found file named name holding bytes; size overrides the recorded size
  // (a file larger than its bytes reads short).
  int32_t AddFile(const std::string& name, std::vector<uint8_t> bytes, int64_t size = -1) {
    TFile f;
    f.FileInfo.strName = name;
    f.FileInfo.blnFolder = false;
    f.FileInfo.aDeepAnalyse = true;
    f.FileInfo.FirstCluster = next;
    f.FileInfo.aSize = size >= 0 ? size : static_cast<int64_t>(bytes.size());
    contents[next++] = std::move(bytes);
    files.List.push_back(f);
    return files.Count() - 1;
  }
  int32_t AddFolder(const std::string& name) {
    TFile f;
    f.FileInfo.strName = name;
    f.FileInfo.blnFolder = true;
    files.List.push_back(f);
    return files.Count() - 1;
  }

  TEngineServices services;
  TFiles& files = services.files();
  TGeneral& general = services.general();
  std::map<int64_t, std::vector<uint8_t>> contents;
  std::vector<int64_t> reads;  // the size of every read asked for
  std::function<void()> onRead;
  int64_t next = 1000;
};

// Found files read by a preview worker of the test's own, which the
// program's Preview points at for the length of the test.
class PreviewWorkerTest : public FoundFilesTest {
 protected:
  void SetUp() override {
    FoundFilesTest::SetUp();
    preview = std::make_unique<TPreview>();
    Preview = preview.get();
  }
  void TearDown() override {
    Preview = nullptr;
    preview.reset();
    FoundFilesTest::TearDown();
  }
  std::unique_ptr<TPreview> preview;
};

// As above, with the icon services the preview frames draw with: made
// before the worker and gone after it.
class PreviewFrameTest : public PreviewWorkerTest {
 protected:
  void SetUp() override {
    icons = std::make_unique<TIconServices>();
    PreviewWorkerTest::SetUp();
  }
  void TearDown() override {
    PreviewWorkerTest::TearDown();
    icons.reset();
  }
  std::unique_ptr<TIconServices> icons;
};

}  // namespace previewkit
