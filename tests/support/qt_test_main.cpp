// The main of every interface test: the program's TApplication on the offscreen platform
// (unless the caller chose another, e.g. xcb under Xvfb), one fixed locale so
// texts with numbers and dates read the same on every machine, the engine's
// message pump wired to the application, then every test.
#include <QCoreApplication>
#include <QLocale>
#include <gtest/gtest.h>

#include "engine/uFunctions.h"
#include "kit/uApplication.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TApplication app(argc, argv);
  SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  SetProcessMessagesHook(nullptr);
  return rc;
}
