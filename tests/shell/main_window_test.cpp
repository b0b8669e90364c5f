#include <QPushButton>
#include <QTemporaryDir>
#include <QLabel>
#include <QMenu>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <utility>

#include "engine/e_uAllFS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uTypes.h"
#include "kit/uIniFile.h"
#include "kit/uLanguage.h"
#include "shell/uMain.h"
#include "shell/uProgram.h"
#include "kit/uSettings.h"
#include "kit/uShellFunctions.h"
#include "shell/uSplash.h"
#include "kit/uUIHelpers.h"
#include <gtest/gtest.h>
#include "window_test.h"

namespace qmt_main_window_test {

namespace {

class MainWindowTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    ClearTexts();
  }
  void TearDown() override {
    SetCloseDialogHook(nullptr);
    TWindowTest::TearDown();
  }
};

TEST_F(MainWindowTest, CreationLoadsTheLanguageAndShowsTheWelcomePage) {
  TfMain w(languages);
  EXPECT_EQ(w.windowTitle(), "Quenmark 6.8");
  EXPECT_EQ(w.ActivePage(), 0);
  EXPECT_EQ(w.NextButton()->text(), TextOf("e_Controls", 18) + " >");
  EXPECT_EQ(w.BackButton()->text(), "< " + TextOf("e_Controls", 17));
  EXPECT_EQ(w.Heading()->text(), TextOf("MasterWelcome", 0));
  EXPECT_TRUE(w.WelcomeText()->text().contains(TextOf("e_Controls", 18)));
  EXPECT_FALSE(w.Heading()->text().isEmpty());
  EXPECT_TRUE(FullAnalyseEnabled);
  EXPECT_EQ(AnalyseSettings.SearchTargets, 0x6FFF);
  ASSERT_EQ(w.LanguageMenu()->actions().size(), 1);
  EXPECT_TRUE(w.LanguageMenu()->actions().first()->isChecked());
}

TEST_F(MainWindowTest, LanguageSwitchesWhileTheWindowIsOpen) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/Language/";
  QDir().mkpath(folder + "Common");
  for (const auto& [name, next] : {std::pair{"English", "Next"}, std::pair{"Deutsch", "Weiter"}}) {
    QFile f(folder + name + ".lng");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[MasterWelcome]\n0=W\n");
    QFile c(folder + "Common/" + name + ".lng");
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    c.write(QByteArray("[e_Controls]\n18=") + next + "\n");
  }
  TfMain w(folder);
  EXPECT_EQ(w.NextButton()->text(), "Next >");
  // The type names the engine keeps are made again in the new language.
  std::string typeName = "Photo";
  const auto keptTypeNames = std::exchange(OnGetFileTypeName, [&typeName](const std::string&) { return typeName; });
  EXPECT_EQ(GetFileTypeDescription("a.qmtype"), "Photo");
  typeName = "Foto";
  QAction* deutsch = nullptr;
  for (QAction* a : w.LanguageMenu()->actions())
    if (a->data().toString() == "Deutsch") deutsch = a;
  ASSERT_NE(deutsch, nullptr);
  deutsch->trigger();
  EXPECT_EQ(Settings.Language, "Deutsch");
  EXPECT_EQ(w.NextButton()->text(), "Weiter >");
  EXPECT_EQ(GetFileTypeDescription("a.qmtype"), "Foto");
  OnGetFileTypeName = keptTypeNames;
  EXPECT_FALSE(w.LanguageChanged("Missing"));
  EXPECT_EQ(w.NextButton()->text(), "Weiter >");
}

TEST_F(MainWindowTest, CloseAsksAndCancelKeepsTheWindowAndTheSetting) {
  TfMain w(languages);
  w.show();
  QString question, box;
  SetCloseDialogHook([&](const QString& q, const QString& c, bool& checked) {
    question = q;
    box = c;
    checked = true;  // ticked, but Cancel
    return mrCancel;
  });
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(question, TextOf("e_Message", 16));
  EXPECT_EQ(box, TextOf("e_Message", 17));
  EXPECT_FALSE(Settings.DontAskOnClose);
  EXPECT_FALSE(QFile::exists(SettingsFile())) << "nothing written while the window stays";
}

TEST_F(MainWindowTest, ADialogThatFailsKeepsTheWindowOpen) {
  TfMain w(languages);
  w.show();
  SetCloseDialogHook([](const QString&, const QString&, bool&) { return mrNone; });
  EXPECT_FALSE(w.close());
}

TEST_F(MainWindowTest, CloseConfirmedStopsWorkAndWritesTheSettings) {
  TfMain w(languages);
  w.show();
  int asked = 0;
  SetCloseDialogHook([&](const QString&, const QString&, bool& checked) {
    ++asked;
    checked = true;
    return mrOK;
  });
  AnalyseRunning = true;
  RecoveryRunning = true;
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(AnalyseRunning);
  EXPECT_FALSE(RecoveryRunning);
  EXPECT_TRUE(Settings.DontAskOnClose);
  TIniFile ini;
  ASSERT_TRUE(ini.Load(SettingsFile().toStdString()));
  EXPECT_EQ(ini.ReadString("Main", "DontAskOnClose", ""), "1");
  EXPECT_EQ(ini.ReadString("Main", "Language", ""), "English");

  // The next close is not asked.
  TfMain again(languages);
  again.show();
  EXPECT_TRUE(again.close());
  EXPECT_EQ(asked, 1);
}

TEST_F(MainWindowTest, SettingsThatCannotBeWrittenAreTold) {
  // The configuration folder is a file: the settings cannot reach the disk,
  // and closing must not pass that over in silence.
  QFile blocker(config.path() + "/blocker");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  qputenv("XDG_CONFIG_HOME", blocker.fileName().toUtf8());
  TfMain w(languages);
  w.show();
  AnswerMessages();
  EXPECT_TRUE(w.close());
  const QString file = blocker.fileName() + "/quenmark/Settings.ini";
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0], FormatText(TextOf("e_Message", 21), {file}));
  EXPECT_TRUE(messages[0].contains(file));
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
}

// Closing on the finish page opens the folder the files went to when the
// page's box asks for it: the save folder, or the folder of the ZIP file; an
// upload has no local folder, and other pages open nothing.
TEST_F(MainWindowTest, ClosingOnTheFinishPageOpensTheOutputFolder) {
  struct Case {
    int page;
    TRecoveryType type;
    bool openFolder;
    QString expected;  // empty: nothing opened
  };
  const Case cases[] = {
      {wpFinish, rtSave, true, "/srv/saved files"},
      {wpFinish, rtCreateZIP, true, "/srv/zips/"},
      {wpFinish, rtUploadFTP, true, ""},
      {wpFinish, rtSave, false, ""},
      {wpRecoverType, rtSave, true, ""},
  };
  for (const Case& c : cases) {
    QStringList opened;
    SetOpenUrlHook([&opened](const QUrl& url) { opened << url.toLocalFile(); });
    Settings.RecoveryType = c.type;
    Settings.RecoveryPath = " /srv/saved files ";
    Settings.ZIPFile = "/srv/zips/found.zip";
    Settings.OpenFolder = c.openFolder;
    {
      TfMain w(languages);
      AnswerMessages();
      w.show();
      w.ShowPage(c.page);
      EXPECT_TRUE(w.close());
    }
    SetOpenUrlHook(nullptr);
    EXPECT_EQ(opened, c.expected.isEmpty() ? QStringList{} : QStringList{c.expected})
        << "page " << c.page << ", type " << int(c.type) << ", box " << c.openFolder;
  }
}

TEST_F(MainWindowTest, ClosingMaximisedKeepsTheLastNormalBounds) {
  Settings.Maximize = false;
  Settings.Left = 10;
  Settings.Top = 20;
  Settings.Width = 700;
  Settings.Height = 500;
  Settings.DontAskOnClose = true;
  TfMain w(languages);
  w.show();
  w.setWindowState(Qt::WindowMaximized);
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(Settings.Maximize);
  EXPECT_EQ(Settings.Width, 700);
  EXPECT_EQ(Settings.Height, 500);
}

TEST(ProgramServices, MadeInOrderAndFreedAtTheEnd) {
  EXPECT_EQ(General, nullptr);
  {
    TProgramServices services;
    EXPECT_NE(General, nullptr);
    EXPECT_NE(Drives, nullptr);
    EXPECT_NE(Files, nullptr);
  }
  EXPECT_EQ(General, nullptr);
  EXPECT_EQ(Drives, nullptr);
  EXPECT_EQ(Files, nullptr);
}

TEST(Splash, StaysUpAtLeastOneSecond) {
  struct Case {
    qint64 elapsed;
    int wait;
  } cases[] = {{0, 1000}, {400, 600}, {999, 1}, {1000, 0}, {5000, 0}, {-5, 1000}};
  for (const auto& c : cases) EXPECT_EQ(SplashWaitMs(c.elapsed), c.wait) << c.elapsed;
  QWidget main;
  QElapsedTimer t;
  t.start();
  ShowSplash();
  ASSERT_NE(CurrentSplash(), nullptr);
  EXPECT_TRUE(CurrentSplash()->isVisible());
  CloseSplash(&main);
  EXPECT_GE(t.elapsed(), 1000);
  EXPECT_TRUE(main.isVisible());
  EXPECT_EQ(CurrentSplash(), nullptr);
  CloseSplash(&main);  // no splash: nothing
}

}  // namespace

}  // namespace qmt_main_window_test
