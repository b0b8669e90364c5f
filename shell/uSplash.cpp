/*
 * Keeps one splash window in g_splash and a clock of how long it has been up. ShowSplash creates
 * the window if needed and starts the clock; CloseSplash waits out the minimum time, shows the
 * main window and drops the splash.
 */
#include "shell/uSplash.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

#include "engine/uFunctions.h"
#include "kit/uResources.h"

namespace {
TfSplash* g_splash = nullptr;
QElapsedTimer g_shown;
}  // namespace

TfSplash::TfSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  imgMain_ = new QLabel(this);
  v->addWidget(imgMain_);
  QSize size(604, 324);
  const QPixmap pm = TdmResources::GetBitmap(TdmResources::bnSplash);
  if (!pm.isNull()) {
    imgMain_->setPixmap(pm);
    size = pm.size();
  }
  resize(size);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->geometry();
    // The added 1 rounds an odd remainder up: 1919 less 604 leaves 1315, so the offset is 658.
    move(g.left() + (g.width() - size.width() + 1) / 2, g.top() + (g.height() - size.height() + 1) / 2);
  }
}

int SplashWaitMs(qint64 elapsedMs) {
  // A negative time counts as none elapsed; 400 ms leaves 600 to wait.
  if (elapsedMs < 0) return SPLASH_MIN_MS;
  return elapsedMs >= SPLASH_MIN_MS ? 0 : static_cast<int>(SPLASH_MIN_MS - elapsedMs);
}

void ShowSplash() {
  if (!g_splash) g_splash = new TfSplash();
  g_splash->show();
  g_splash->raise();
  g_shown.start();
  // Let it paint before the start-up work begins.
  QCoreApplication::processEvents();
}

void CloseSplash(QWidget* mainWindow) {
  if (!g_splash) return;
  // Wait out the rest of the splash time, keeping the splash painted.
  while (SplashWaitMs(g_shown.elapsed()) > 0) {
    // Clicks and keys stay queued meanwhile; sleeping at most 20 ms at a time lets repaints
    // through.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(static_cast<unsigned long>(std::min(20, SplashWaitMs(g_shown.elapsed()))));
  }
  // The main window shows first, so the application never runs without a window.
  if (mainWindow) mainWindow->show();
  g_splash->close();
  g_splash->deleteLater();
  g_splash = nullptr;
  ApplicationProcessMessages(false);
}

TfSplash* CurrentSplash() { return g_splash; }
