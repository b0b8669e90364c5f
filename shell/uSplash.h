#pragma once
// The splash window: shown while the program starts, at least 1000 ms.
#include <QElapsedTimer>
#include <QWidget>

class QLabel;

class TfSplash : public QWidget {
  Q_OBJECT
 public:
  explicit TfSplash(QWidget* parent = nullptr);
  QLabel* Image() const { return imgMain_; }

 private:
  QLabel* imgMain_;
};

// The least time the splash stays up.
constexpr int SPLASH_MIN_MS = 1000;

void ShowSplash();
// Waits until the splash has been up SPLASH_MIN_MS, shows the main window,
// closes the splash and pumps once. Nothing when no splash is shown.
void CloseSplash(QWidget* mainWindow);
TfSplash* CurrentSplash();
// How long CloseSplash still has to wait after elapsedMs of splash.
int SplashWaitMs(qint64 elapsedMs);
