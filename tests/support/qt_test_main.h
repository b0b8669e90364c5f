#pragma once
// The main of the interface tests: a QApplication on the offscreen platform,
// the engine's message pump wired to it, then every test.
#include <QApplication>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/uFunctions.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  SetProcessMessagesHook(nullptr);
  return rc;
}
