/*
 * Checks how settings travel between the global Settings object and an ini file, and how the
 * layers beneath treat scrambled strings, ini text and float text. The fixture resets Settings and
 * names a file inside a temporary folder. Tests then either write ini text by hand and load it, or
 * fill Settings, save it and examine the outcome through LoadSettings, as plain text or through
 * TIniFile. Since load and save both work on the one global, a test that wants to prove something
 * was read must first change or reset it.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "kit/uIniFile.h"
#include "kit/uSettings.h"
#include <gtest/gtest.h>

namespace qmt_settings_test {

namespace {

// A file that cannot be opened gives an empty string, which would satisfy any check that a text is
// absent. Callers therefore assert that the save succeeded before they read.
QString ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// ASSERT_TRUE needs a void function and leaves only this helper, so the calling test runs on after
// a failure. The parent folder must already exist, hence the mkpath calls before it.
void WriteAll(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings outlives a single test, so values left by the previous one would otherwise pass for
    // defaults.
    Settings = TSettings{};
    ASSERT_TRUE(dir.isValid());
    // The quenmark subfolder does not exist yet. Tests that save without calling mkpath thus also
    // require SaveSettings to create it.
    file = dir.filePath("quenmark/Settings.ini");
  }
  QTemporaryDir dir;
  QString file;
};

TEST_F(SettingsTest, NoFileGivesDefaultsTheSetupLanguageAndACentredWindow) {
  EXPECT_FALSE(LoadSettings(file, QSize(1920, 1080), "Deutsch"));
  EXPECT_EQ(Settings.Language, "Deutsch");
  EXPECT_DOUBLE_EQ(Settings.Width, 800.0);
  EXPECT_DOUBLE_EQ(Settings.Height, 600.0);
  // Centred on the screen size passed in: (1920 - 800) / 2 = 560 across and (1080 - 600) / 2 = 240
  // down.
  EXPECT_DOUBLE_EQ(Settings.Left, 560.0);
  EXPECT_DOUBLE_EQ(Settings.Top, 240.0);
  EXPECT_TRUE(Settings.Maximize);
  EXPECT_FALSE(Settings.DontAskOnClose);
  EXPECT_EQ(Settings.DrivesViewStyle, 5);
  EXPECT_EQ(Settings.DrivesSortReverse, 1);
  EXPECT_EQ(Settings.ResultViewStyle, 1);
  EXPECT_DOUBLE_EQ(Settings.DrivesColumns[4], 130.0);
  EXPECT_DOUBLE_EQ(Settings.ResultColumns[0], 200.0);
  EXPECT_TRUE(Settings.OpenFolder);
  EXPECT_TRUE(Settings.RecoveryADS);
  EXPECT_EQ(Settings.UnknownSymbols, "_");
  EXPECT_TRUE(Settings.FTPPassiveMode);
  EXPECT_EQ(Settings.RecoveryType, rtSave);
}

TEST_F(SettingsTest, EmptySetupLanguageFallsBackToEnglish) {
  LoadSettings(file, QSize(800, 600), "");
  EXPECT_EQ(Settings.Language, "English");
}

// Centring belongs to the case of no file at all. Once a file exists, a missing Left or Top reads
// as 0, even on a screen of 1920 by 1080.
TEST_F(SettingsTest, LanguageAloneKeepsOtherDefaultsAndDoesNotCentre) {
  QDir().mkpath(dir.filePath("quenmark"));
  WriteAll(file, "[Main]\nLanguage=Polish\n");
  EXPECT_TRUE(LoadSettings(file, QSize(1920, 1080), "Deutsch"));
  EXPECT_EQ(Settings.Language, "Polish");
  EXPECT_DOUBLE_EQ(Settings.Left, 0.0);
  EXPECT_DOUBLE_EQ(Settings.Top, 0.0);
  EXPECT_DOUBLE_EQ(Settings.Width, 800.0);
}

TEST_F(SettingsTest, FullRoundTripKeepsEveryValue) {
  // A reference, so the assignments below fill the global that SaveSettings writes out.
  TSettings& s = Settings;
  s.Language = "Español";
  s.Left = 12.5;
  s.Top = -3.25;
  s.Width = 1024.75;
  s.Height = 700;
  s.Maximize = false;
  s.DontAskOnClose = true;
  s.DrivesViewStyle = 2;
  s.DrivesSortIndex = 4;
  s.DrivesSortReverse = -1;
  s.DrivesColumns = {1, 2.5, 3, 4, 5};
  s.ResultViewStyle = 6;
  s.LeftPanelWidth = 210.5;
  s.RightPanelWidth = 333;
  s.ShowFolders = false;
  s.ShowFilter = true;
  s.ShowPreview = false;
  s.ShowDetails = false;
  s.DetailsHeight = 99.125;
  s.FoldersBalloon = false;
  s.ResultColumns = {10, 20, 30, 40, 50, 60.5};
  s.AutoClose = true;
  s.OpenFolder = false;
  s.RecoveryType = rtUploadFTP;
  s.RecoveryPath = "/home/user/Saved files";
  s.RecoveryFolders = true;
  s.RecoveryADS = false;
  s.ReplaceSymbols = true;
  s.UnknownSymbols = "-";
  s.ZIPFile = "/tmp/out, with comma.zip";
  s.FTPServerName = "ftp.example.org:2121";
  s.FTPUserName = "Jörg";
  s.FTPRememberPassword = true;
  s.FTPRemoteDir = "/incoming";
  s.FTPPassiveMode = false;
  s.ProxyUse = true;
  s.ProxyServerName = "proxy:8021";
  s.ProxyUserName = "p";
  s.ProxyRememberPassword = true;
  s.SystemAttributes = true;
  s.DiskImagePath = "/srv/images";
  // This has to be a copy: s still refers to the global, which is reset before loading. Without
  // that reset, a key the loader skipped would keep its old value and pass unnoticed.
  const TSettings saved = s;
  ASSERT_TRUE(SaveSettings(file));

  Settings = TSettings{};
  ASSERT_TRUE(LoadSettings(file, QSize(1920, 1080), "English"));
  const TSettings& r = Settings;
  EXPECT_EQ(r.Language, saved.Language);
  EXPECT_DOUBLE_EQ(r.Left, saved.Left);
  EXPECT_DOUBLE_EQ(r.Top, saved.Top);
  EXPECT_DOUBLE_EQ(r.Width, saved.Width);
  EXPECT_DOUBLE_EQ(r.Height, saved.Height);
  EXPECT_EQ(r.Maximize, saved.Maximize);
  EXPECT_EQ(r.DontAskOnClose, saved.DontAskOnClose);
  EXPECT_EQ(r.DrivesViewStyle, saved.DrivesViewStyle);
  EXPECT_EQ(r.DrivesSortIndex, saved.DrivesSortIndex);
  EXPECT_EQ(r.DrivesSortReverse, -1);
  // Whole containers are compared with exact equality, so a column width such as 2.5 must come
  // back from its text without rounding.
  EXPECT_EQ(r.DrivesColumns, saved.DrivesColumns);
  EXPECT_EQ(r.ResultViewStyle, saved.ResultViewStyle);
  EXPECT_DOUBLE_EQ(r.LeftPanelWidth, saved.LeftPanelWidth);
  EXPECT_DOUBLE_EQ(r.RightPanelWidth, saved.RightPanelWidth);
  EXPECT_EQ(r.ShowFolders, saved.ShowFolders);
  EXPECT_EQ(r.ShowFilter, saved.ShowFilter);
  EXPECT_EQ(r.ShowPreview, saved.ShowPreview);
  EXPECT_EQ(r.ShowDetails, saved.ShowDetails);
  EXPECT_DOUBLE_EQ(r.DetailsHeight, saved.DetailsHeight);
  EXPECT_EQ(r.FoldersBalloon, saved.FoldersBalloon);
  EXPECT_EQ(r.ResultColumns, saved.ResultColumns);
  EXPECT_EQ(r.AutoClose, saved.AutoClose);
  EXPECT_EQ(r.OpenFolder, saved.OpenFolder);
  EXPECT_EQ(r.RecoveryType, saved.RecoveryType);
  EXPECT_EQ(r.RecoveryPath, saved.RecoveryPath);
  EXPECT_EQ(r.RecoveryFolders, saved.RecoveryFolders);
  EXPECT_EQ(r.RecoveryADS, saved.RecoveryADS);
  EXPECT_EQ(r.ReplaceSymbols, saved.ReplaceSymbols);
  EXPECT_EQ(r.UnknownSymbols, saved.UnknownSymbols);
  EXPECT_EQ(r.ZIPFile, saved.ZIPFile);
  EXPECT_EQ(r.FTPServerName, saved.FTPServerName);
  EXPECT_EQ(r.FTPUserName, saved.FTPUserName);
  EXPECT_EQ(r.FTPRememberPassword, saved.FTPRememberPassword);
  EXPECT_EQ(r.FTPRemoteDir, saved.FTPRemoteDir);
  EXPECT_EQ(r.FTPPassiveMode, saved.FTPPassiveMode);
  EXPECT_EQ(r.ProxyUse, saved.ProxyUse);
  EXPECT_EQ(r.ProxyServerName, saved.ProxyServerName);
  EXPECT_EQ(r.ProxyUserName, saved.ProxyUserName);
  EXPECT_EQ(r.ProxyRememberPassword, saved.ProxyRememberPassword);
  EXPECT_EQ(r.SystemAttributes, saved.SystemAttributes);
  EXPECT_EQ(r.DiskImagePath, saved.DiskImagePath);
}

TEST_F(SettingsTest, PasswordsNeverReachTheFile) {
  Settings.FTPPassword = "secret-ftp";
  Settings.FTPRememberPassword = true;
  Settings.ProxyPassword = "secret-proxy";
  Settings.ProxyRememberPassword = true;
  ASSERT_TRUE(SaveSettings(file));
  const QString text = ReadAll(file);
  // MultilineOption lets ^ match after each line break. The anchor keeps RememberPassword= from
  // counting as a hit, while a Password key in either section would.
  EXPECT_FALSE(text.contains(QRegularExpression("^Password=", QRegularExpression::MultilineOption)));
  EXPECT_FALSE(text.contains(ScrambleText("secret-ftp", true)));
  EXPECT_FALSE(text.contains("secret"));
  // Shows that the remember flags did reach the file, so the absences above are not those of an
  // empty text.
  EXPECT_TRUE(text.contains("RememberPassword=1"));
}

TEST_F(SettingsTest, APasswordLeftInAnOldFileIsNeitherReadNorKept) {
  QDir().mkpath(dir.filePath("quenmark"));
  // The password is stored in the form ScrambleText can decode, so an empty result means the
  // loader ignored the key, not that it failed to decode it.
  const QByteArray stored = ScrambleText("old", true).toUtf8();
  WriteAll(file, "[Main]\nLanguage=English\n[Master_FTP]\nPassword=" + stored +
                     "\n[Master_FTP_Proxy]\nPassword=" + stored + "\n");
  LoadSettings(file, QSize(800, 600), "English");
  EXPECT_TRUE(Settings.FTPPassword.isEmpty());
  EXPECT_TRUE(Settings.ProxyPassword.isEmpty());
  // Saving keeps keys it does not know, as KeysOfOtherVersionsSurviveASave shows, so an old
  // Password key disappears only if it is removed on purpose.
  ASSERT_TRUE(SaveSettings(file));
  EXPECT_FALSE(
      ReadAll(file).contains(QRegularExpression("^Password=", QRegularExpression::MultilineOption)));
}

TEST_F(SettingsTest, ValuesAreWrittenAsTheFileFormatSays) {
  Settings.Width = 1234.5;
  Settings.FTPServerName = "host";
  Settings.FTPUserName = "";
  ASSERT_TRUE(SaveSettings(file));
  TIniFile ini;
  ASSERT_TRUE(ini.Load(file.toStdString()));
  // Floats in the C locale whatever the user's number format.
  EXPECT_EQ(ini.ReadString("Main", "Width", ""), "1234.5");
  EXPECT_EQ(ini.ReadString("Main", "Maximize", ""), "1");
  EXPECT_EQ(ini.ReadString("Main", "DontAskOnClose", ""), "0");
  // Server names are stored scrambled, four digits to a character: "host" takes 4 * 4 = 16.
  EXPECT_EQ(ini.ReadString("Master_FTP", "ServerName", "").size(), 16u);
  // The default "x" tells an empty value from a missing key: "" can come back only if UserName was
  // written.
  EXPECT_EQ(ini.ReadString("Master_FTP", "UserName", "x"), "");
  // Column numbers in the file count from 0, so Column4 is DrivesColumns[4], whose default is 130.
  EXPECT_EQ(ini.ReadString("Drives", "Column4", ""), "130");
}

TEST_F(SettingsTest, OddValuesReadAsTheFormatSays) {
  QDir().mkpath(dir.filePath("quenmark"));
  WriteAll(file,
           "[Main]\r\nLanguage=English\r\nMaximize=0\r\nDontAskOnClose=2\r\nWidth=abc\r\n"
           "Height=640,5\r\n[Drives]\r\nSortIndex=9999999999999\r\nViewStyle= 3 \r\n"
           "[Master_Recovery]\r\nType=7\r\n[Master_FTP]\r\nServerName=12G\r\n");
  // Set beforehand to show that a malformed stored name clears the field instead of leaving the
  // earlier value in place.
  Settings.FTPServerName = "kept";
  ASSERT_TRUE(LoadSettings(file, QSize(800, 600), "English"));
  EXPECT_FALSE(Settings.Maximize);
  EXPECT_TRUE(Settings.DontAskOnClose);  // any number but 0 is true
  EXPECT_DOUBLE_EQ(Settings.Width, 800.0);  // does not convert: default
  EXPECT_DOUBLE_EQ(Settings.Height, 640.5);  // a comma from an older file
  EXPECT_EQ(Settings.DrivesSortIndex, 0);  // out of range: default
  EXPECT_EQ(Settings.DrivesViewStyle, 3);
  EXPECT_EQ(Settings.RecoveryType, rtSave);
  EXPECT_TRUE(Settings.FTPServerName.isEmpty());  // not whole 4-digit groups
}

TEST_F(SettingsTest, KeysOfOtherVersionsSurviveASave) {
  QDir().mkpath(dir.filePath("quenmark"));
  WriteAll(file, "[Future]\nKey=value\n[Main]\nLanguage=English\n");
  ASSERT_TRUE(LoadSettings(file, QSize(800, 600), "English"));
  ASSERT_TRUE(SaveSettings(file));
  TIniFile ini;
  ASSERT_TRUE(ini.Load(file.toStdString()));
  EXPECT_EQ(ini.ReadString("Future", "Key", ""), "value");
}

TEST_F(SettingsTest, AnUnwritableFileReportsFailure) {
  // /proc is served by the kernel and takes no new folders, not even from root, so the failure
  // does not depend on who runs the tests.
  EXPECT_FALSE(SaveSettings("/proc/quenmark-cannot-be-here/Settings.ini"));
}

TEST(ScrambleText, RoundTripsAndRefusesMalformedStoredForms) {
  for (const QString& plain : {QString("a"), QString("ftp.example.org:21"), QString("Пароль ✓"),
                               QString(QChar(0xFFFF)) + "x"}) {
    const QString stored = ScrambleText(plain, true);
    // Each UTF-16 unit becomes four digits, so "ftp.example.org:21" with 18 characters gives 72.
    // Cyrillic letters and U+FFFF, the largest unit, take no more than "a" does.
    EXPECT_EQ(stored.size(), plain.size() * 4) << plain.toStdString();
    EXPECT_NE(stored, plain);
    EXPECT_EQ(ScrambleText(stored, false), plain);
  }
  // Malformed input is refused as a whole: nothing is decoded from the good first group of
  // "ABCDE". "12 4" has the right length, so only a check of the digits themselves can catch it.
  struct Case {
    const char* stored;
    const char* why;
  } cases[] = {{"", "empty stays empty"}, {"ABC", "not a whole group"},
               {"ABCDE", "one digit too many"}, {"ZZZZ", "not hexadecimal"},
               {"12 4", "a blank inside"}};
  for (const auto& c : cases) EXPECT_TRUE(ScrambleText(c.stored, false).isEmpty()) << c.why;
  EXPECT_TRUE(ScrambleText("", true).isEmpty());
}

TEST(IniFile, ParsesTheFormsFoundInTheWild) {
  TIniFile ini;
  // The byte order mark must be skipped, or the first line would not be seen as a comment. Blanks
  // around the equals sign are dropped, a value keeps any later equals sign, and a line without
  // one is ignored.
  ini.Parse("\xEF\xBB\xBF; comment\r\n[Sec]\r\nA = 1\r\n# other\r\na=2\r\nB=x=y\r\n"
            "no equals sign\r\n[sec]\r\nC=3\r\n[Broken\r\nD=4\r\n");
  EXPECT_EQ(ini.ReadString("Sec", "A", ""), "1");   // first of repeated keys wins
  EXPECT_EQ(ini.ReadString("SEC", "b", ""), "x=y");  // names without regard to case
  EXPECT_EQ(ini.ReadString("Sec", "C", ""), "3");   // a repeated section joins the first
  EXPECT_EQ(ini.ReadString("Sec", "D", "none"), "4");  // a broken header starts nothing
  // Value can tell a missing key from an empty one, where ReadString would give its default for
  // the missing key.
  EXPECT_FALSE(ini.Value("Other", "A").has_value());
}

TEST(IniFile, FloatTextIsTheShortestThatReadsBack) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0, "0"}, {800, "800"}, {-3.25, "-3.25"}, {0.1, "0.1"}, {1e300, "1e+300"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToIniText(c.value), c.text);
    // Starts at a number none of the cases uses, so the comparison cannot succeed unless the
    // conversion wrote to it. That comparison is exact, without a tolerance.
    double back = -1;
    ASSERT_TRUE(IniTextToFloat(c.text, back));
    EXPECT_EQ(back, c.value);
  }
  // A refused text must leave the target alone, so a caller can put the default there first and
  // ignore the failure.
  double v = 7;
  EXPECT_FALSE(IniTextToFloat("nan", v));
  EXPECT_FALSE(IniTextToFloat("inf", v));
  EXPECT_FALSE(IniTextToFloat("1.5x", v));
  EXPECT_EQ(v, 7);
}

}  // namespace

}  // namespace qmt_settings_test
