#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include "engine/e_uLanguage.h"
#include "engine/e_uTexts.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include <gtest/gtest.h>

namespace qmt_language_test {

namespace {

void WriteFile(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearTexts();
    Settings = TSettings{};
    ASSERT_TRUE(dir.isValid());
    folder = dir.path() + "/Language/";
  }
  void WriteLanguage(const QString& name, const QByteArray& form, const QByteArray& common) {
    if (!form.isNull()) WriteFile(folder + name + ".lng", form);
    if (!common.isNull()) WriteFile(folder + "Common/" + name + ".lng", common);
  }
  // Fills the language menu from the folder; the languages the handler was asked for.
  QStringList FillMenu(TLanguage& lang, QMenu& menu) {
    QStringList asked;
    lang.CreateItems(
        &menu,
        [this, &asked](const QString& name) {
          asked << name;
          return LoadFormTexts(folder, name);
        },
        folder);
    return asked;
  }
  QTemporaryDir dir;
  QString folder;
};

TEST_F(LanguageTest, LoadsBothFilesWithReferencesAndLineBreaks) {
  WriteLanguage("English",
                "[Main]\n0=Options\n1=@e_Controls[18]\n2=@e_Controls[x]\n3=@Main\n"
                "4=@e_Message[1]\n5=@e_Message[2]\n6=One<BR>Two<Br>three\n7=  padded \t\n"
                "8=@[1]\n9=@e_Controls[18] tail\n10=@Nowhere[3]\n11=Grüße 日本\n"
                "[MasterWelcome]\n2=Click %s\n"
                // Sections no window loads from this file still serve its references.
                "[e_Controls]\n18=Next\n[e_Message]\n1=first<br>second\n2=@e_Controls[18]\n",
                "[e_Controls]\n18=Next\n");
  ASSERT_TRUE(LoadFormTexts(folder, "English"));
  struct Case {
    int index;
    const char* text;
    const char* why;
  } cases[] = {
      {0, "Options", "a plain text"},
      {1, "Next", "a reference to another section of the same file"},
      {2, "@e_Controls[x]", "no number between the brackets"},
      {3, "@Main", "no brackets"},
      {4, "first\nsecond", "a referenced value gets its line breaks"},
      {5, "@e_Controls[18]", "a reference inside a referenced value is not followed"},
      {6, "One\nTwo\nthree", "the marker in any letter case"},
      {7, "padded", "blanks and control characters trimmed"},
      {8, "@[1]", "no section name"},
      {9, "@e_Controls[18] tail", "not ending in a bracket"},
      {10, "", "a section the file lacks gives an empty text"},
      {11, "Grüße 日本", "UTF-8 text"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf("Main", c.index), QString::fromUtf8(c.text)) << c.why;
  EXPECT_EQ(TextOf("Main", 26), "") << "a missing key is empty";
  EXPECT_EQ(TextOf("Main", 27), "") << "past the section's highest index";
  EXPECT_EQ(TextOf("Main", -1), "");
  EXPECT_EQ(TextOf("NoSuchSection", 0), "");
  EXPECT_EQ(TextOf("e_Controls", 18), "Next");
}

TEST_F(LanguageTest, AReferenceReadsFromTheFileItIsIn) {
  // Common sections hold the buttons; a per-window reference to them finds
  // nothing in its own file.
  WriteLanguage("English", "[Main]\n0=@e_Controls[1]\n", "[e_Controls]\n1=Cancel\n2=@e_Controls[1]\n");
  ASSERT_TRUE(LoadFormTexts(folder, "English"));
  EXPECT_EQ(TextOf("Main", 0), "");
  EXPECT_EQ(TextOf("e_Controls", 2), "Cancel");
}

TEST_F(LanguageTest, MissingPerWindowFileLoadsNothing) {
  WriteLanguage("English", "[Main]\n0=Options\n", "[e_Controls]\n0=OK\n");
  ASSERT_TRUE(LoadFormTexts(folder, "English"));
  WriteLanguage("Polish", QByteArray(), "[e_Controls]\n0=Dobrze\n");
  EXPECT_FALSE(LoadFormTexts(folder, "Polish"));
  EXPECT_EQ(TextOf("Main", 0), "Options");
  EXPECT_EQ(TextOf("e_Controls", 0), "OK");
}

TEST_F(LanguageTest, MissingCommonFileKeepsTheCommonTextsAndFails) {
  WriteLanguage("English", "[Main]\n0=Options\n", "[e_Controls]\n0=OK\n");
  ASSERT_TRUE(LoadFormTexts(folder, "English"));
  WriteLanguage("Deutsch", "[Main]\n0=Optionen\n", QByteArray());
  EXPECT_FALSE(LoadFormTexts(folder, "Deutsch"));
  EXPECT_EQ(TextOf("Main", 0), "Optionen");
  EXPECT_EQ(TextOf("e_Controls", 0), "OK");
}

TEST_F(LanguageTest, ANameThatIsAPathLoadsNothing) {
  WriteLanguage("English", "[Main]\n0=Options\n", "[e_Controls]\n0=OK\n");
  WriteFile(dir.path() + "/Evil.lng", "[Main]\n0=Evil\n");
  EXPECT_FALSE(LoadFormTexts(folder, "../Evil"));
  EXPECT_FALSE(LoadFormTexts(folder, ""));
  EXPECT_EQ(TextOf("Main", 0), "");
}

TEST_F(LanguageTest, TheEngineReadsTheLoadedTexts) {
  WriteLanguage("English", "[Main]\n0=Options\n", "[e_Drives]\n1=Physical disks\n");
  ASSERT_TRUE(LoadFormTexts(folder, "English"));
  SetTextSource(nullptr);
  EXPECT_EQ(GetText("e_Drives", 1), "");
  InstallEngineTextSource();
  EXPECT_EQ(GetText("e_Drives", 1), "Physical disks");
  EXPECT_EQ(GetText("e_Drives", 99), "");
  SetTextSource(nullptr);
}

TEST_F(LanguageTest, EngineCaptionsFollowTheChosenLanguage) {
  // The built-in English text stands until a language file gives its own;
  // a text the file lacks stays English instead of going blank.
  SetTextSource(nullptr);
  EXPECT_EQ(LanguageText(e_Drives, 18), "Disk %d");
  WriteLanguage("Deutsch", "[Main]\n0=Optionen\n", "[e_Drives]\n18=Datentr\u00e4ger %d\n");
  ASSERT_TRUE(LoadFormTexts(folder, "Deutsch"));
  InstallEngineTextSource();
  EXPECT_EQ(FormatLanguageText(LanguageText(e_Drives, 18), 1), "Datentr\u00e4ger 1");
  EXPECT_EQ(LanguageText(e_Drives, 16), "Local disk %d");
  EXPECT_EQ(LanguageText(e_Drives, -1), "");
  SetTextSource(nullptr);
}

TEST_F(LanguageTest, FormatFillsPlaceholdersInOrder) {
  struct Case {
    const char* format;
    QStringList args;
    const char* result;
  } cases[] = {
      {"Analysing %s", {"C:"}, "Analysing C:"},
      {"%d%%", {"50"}, "50%"},
      {"%s of %s", {"1"}, "1 of %s"},
      {"File %d of %d", {"3", "9"}, "File 3 of 9"},
      {"no placeholder", {"x"}, "no placeholder"},
      {"%5.2f and %x", {"a", "b"}, "a and b"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatText(c.format, c.args), c.result) << c.format;
}

TEST_F(LanguageTest, MenuListsTheFilesAndSelectsTheStoredLanguage) {
  WriteLanguage("English", "[Main]\n0=Options\n", "[e_Controls]\n0=OK\n");
  WriteLanguage("deutsch", "[Main]\n0=Optionen\n", "[e_Controls]\n0=OK\n");
  WriteLanguage("de", "[Main]\n0=de\n", "[e_Controls]\n0=OK\n");
  WriteFile(folder + ".lng", "[Main]\n");
  WriteFile(folder + "readme.txt", "not a language");
  Settings.Language = "English";
  QMenu menu;
  TLanguage lang;
  const QStringList asked = FillMenu(lang, menu);
  QStringList captions, names;
  for (QAction* a : menu.actions()) {
    captions << a->text();
    names << a->data().toString();
  }
  EXPECT_EQ(captions, QStringList({"de", "Deutsch", "English"}));
  EXPECT_EQ(names, QStringList({"de", "deutsch", "English"}));
  EXPECT_EQ(asked, QStringList({"English"}));
  EXPECT_TRUE(menu.actions().at(2)->isChecked());
  EXPECT_EQ(TextOf("Main", 0), "Options");

  // Switching while the program runs: the texts follow at once.
  menu.actions().at(1)->trigger();
  EXPECT_EQ(Settings.Language, "deutsch");
  EXPECT_EQ(TextOf("Main", 0), "Optionen");
  EXPECT_TRUE(menu.actions().at(1)->isChecked());
  EXPECT_FALSE(menu.actions().at(2)->isChecked());
  // A click on the checked item keeps it.
  menu.actions().at(1)->trigger();
  EXPECT_TRUE(menu.actions().at(1)->isChecked());
  EXPECT_EQ(Settings.Language, "deutsch");

  lang.DestroyItems();
  EXPECT_TRUE(menu.actions().isEmpty());
}

TEST_F(LanguageTest, StoredLanguageWithoutItemIsLoadedDirectlyThenEnglish) {
  WriteLanguage("English", "[Main]\n0=Options\n", "[e_Controls]\n0=OK\n");
  WriteLanguage("deutsch", "[Main]\n0=Optionen\n", "[e_Controls]\n0=OK\n");
  Settings.Language = "Deutsch";  // the selection compares exactly
  QMenu menu;
  TLanguage lang;
  const QStringList asked = FillMenu(lang, menu);
  EXPECT_EQ(asked, QStringList({"Deutsch", "English"}));
  EXPECT_EQ(TextOf("Main", 0), "Options");
}

TEST_F(LanguageTest, EmptyFolderLeavesEveryTextEmpty) {
  QDir().mkpath(folder);
  Settings.Language = "English";
  QMenu menu;
  TLanguage lang;
  const QStringList asked = FillMenu(lang, menu);
  EXPECT_TRUE(menu.actions().isEmpty());
  EXPECT_EQ(asked, QStringList({"English", "English"}));
  EXPECT_EQ(TextOf("e_Controls", 0), "");
}

TEST_F(LanguageTest, ShippedEnglishFilesHoldTheirSectionsAndLoad) {
  const QString shipped = QStringLiteral(QM_SOURCE_DIR "/resources/Language/");
  ASSERT_TRUE(LoadFormTexts(shipped, "English"));
  struct Case {
    const char* section;
    int index;
  } quoted[] = {{"Main", 0},          {"Main", 10},          {"MasterWelcome", 2},
                {"e_Message", 4},     {"e_Message", 10},     {"e_Message", 16},
                {"e_Message", 17},    {"e_Controls", 0},     {"e_Controls", 1},
                {"e_Controls", 17},   {"e_Controls", 18},    {"e_General", 10},
                {"e_Drives", 1},      {"e_Raid", 0},         {"s_Properties", 62},
                {"s_PreviewMain", 63}, {"MasterFTPFinalAction", 2}, {"MasterFilter", 13}};
  for (const auto& q : quoted)
    EXPECT_FALSE(TextOf(q.section, q.index).isEmpty()) << q.section << " " << q.index;
  EXPECT_EQ(TextOf("MasterFilter", 13), TextOf("MasterFilter", 4));
  EXPECT_TRUE(TextOf("e_Message", 10).contains('\n'));
}

// Every key of the shipped English files is read by the loader: a text added
// past its section's highest index would load as empty and show nothing.
TEST_F(LanguageTest, EveryShippedKeyLiesWithinItsSection) {
  struct File {
    const char* path;
    const std::vector<TLanguageSection>& sections;
  } files[] = {{"English.lng", FormSections()}, {"Common/English.lng", CommonSections()}};
  for (const auto& f : files) {
    QFile in(QStringLiteral(QM_SOURCE_DIR "/resources/Language/") + f.path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly | QIODevice::Text)) << f.path;
    int high = -1;
    QString section;
    while (!in.atEnd()) {
      const QString line = QString::fromUtf8(in.readLine()).trimmed();
      if (line.startsWith('[') && line.endsWith(']')) {
        section = line.mid(1, line.size() - 2);
        high = -1;
        for (const auto& s : f.sections)
          if (section == QLatin1String(s.Name)) high = s.High;
        continue;
      }
      bool ok = false;
      const int key = line.section('=', 0, 0).toInt(&ok);
      if (!ok || high < 0) continue;
      EXPECT_LE(key, high) << f.path << " [" << section.toStdString() << "] " << key;
    }
  }
}

}  // namespace

}  // namespace qmt_language_test
