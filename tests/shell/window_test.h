#pragma once
// What a test of the main window needs around it: a settings folder of its
// own (the window reads and writes its settings file there), the settings
// reset to English, and message boxes that answer at once.
#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"

class TWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    Settings = TSettings{};
    Settings.Language = "English";
  }
  void TearDown() override { SetShowMessageHook(nullptr); }

  // Closing asks nothing, and every message box answers `answer` at once,
  // its text kept in `messages`.
  void AnswerMessages() {
    Settings.DontAskOnClose = true;
    SetShowMessageHook([this](const QString& text, TMsgDlgType, const TMsgDlgButtons&) {
      messages << text;
      return answer;
    });
  }

  QString SettingsFile() const { return config.path() + "/quenmark/Settings.ini"; }

  QTemporaryDir config;
  const QString languages = QStringLiteral(QM_SOURCE_DIR "/resources/Language");
  QStringList messages;
  int answer = mrOK;
};
