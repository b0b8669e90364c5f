// The FTP pages offscreen: the options pages with their settings and the
// keyring, the upload page's display, and the browser against a real server
// on loopback (listing, order, folders, rename, delete, downloads).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <QRegularExpression>
#include <QTest>
#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QLabel>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "kit/uSettings.h"
#include "output/uFTPBrowser.h"
#include "output/uFTPOptions.h"
#include "output/uFTPRecoveryOptions.h"
#include "output/uFTPSecrets.h"
#include "output/uFTPUpload.h"
#include "views/uFileView.h"
#include "kit/uUIHelpers.h"
#include "tests/output/ftp_server.h"
#include "tests/support/testkit.h"

namespace qmt_ftp_pages_test {

namespace {

namespace fs = std::filesystem;

// The keyring's stand-in: what was stored, by kind, server and user.
struct MemoryStore : TSecretStore {
  std::map<std::string, std::string>* data;
  explicit MemoryStore(std::map<std::string, std::string>* d) : data(d) {}
  static std::string Key(const std::string& k, const std::string& s, const std::string& u) { return k + "|" + s + "|" + u; }
  bool Store(const std::string& k, const std::string& s, const std::string& u, const std::string& p) override {
    (*data)[Key(k, s, u)] = p;
    return true;
  }
  bool Lookup(const std::string& k, const std::string& s, const std::string& u, std::string& p) override {
    auto it = data->find(Key(k, s, u));
    if (it == data->end()) return false;
    p = it->second;
    return true;
  }
  bool Clear(const std::string& k, const std::string& s, const std::string& u) override {
    return data->erase(Key(k, s, u)) > 0;
  }
};

struct Keyring {
  std::map<std::string, std::string> data;
  Keyring() { SetSecretStore(std::make_unique<MemoryStore>(&data)); }
  ~Keyring() { SetSecretStore(nullptr); }
};

std::string FileText(const std::string& path) {
  const std::vector<uint8_t> b = testkit::ReadFile(path);
  return std::string(b.begin(), b.end());
}

TEST(FTPOptionsPage, PasswordsStayOutOfTheSettingsFile) {
  Keyring keyring;
  Settings = TSettings{};
  TfrmFTPOptions page;
  bool next = true;
  page.OnSetNextEnabled = [&](QObject*, bool on) { next = on; };
  page.PrepareInfo();
  EXPECT_FALSE(next);
  page.edServerName->setText("   ");
  EXPECT_FALSE(next) << "blanks are no server";
  page.edServerName->setText("ftp.example.org:2121");
  EXPECT_TRUE(next);
  page.edUserName->setText("anna");
  page.edPassword->setText("FtpSecretWord1");
  page.cbUseProxy->setChecked(true);
  page.edProxyServerName->setText("proxy:3128");
  page.edProxyUserName->setText("pu");
  page.edProxyPassword->setText("ProxySecretWord2");
  EXPECT_EQ(page.edPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(page.edProxyPassword->echoMode(), QLineEdit::Password) << "the proxy password is masked too";

  const std::string ini = testkit::TempDir("ftpsettings") + "/Settings.ini";
  struct Case {
    bool remember;
    bool inKeyring;
    bool shownAgain;
  };
  for (const Case c : {Case{false, false, false}, Case{true, true, true}}) {
    page.cbRememberPassword->setChecked(c.remember);
    page.cbProxyRememberPassword->setChecked(c.remember);
    page.ApplySettings(false);
    // The typed password is used for the connection that follows anyway.
    EXPECT_EQ(page.Password(), "FtpSecretWord1");
    ASSERT_TRUE(SaveSettings(QString::fromStdString(ini)));
    const std::string text = FileText(ini);
    EXPECT_EQ(text.find("FtpSecretWord1"), std::string::npos);
    EXPECT_EQ(text.find("ProxySecretWord2"), std::string::npos);
    EXPECT_EQ(testkit::Capture("grep -c '^Password=' " + testkit::ShellQuote(ini) + " || true"), "0\n");
    EXPECT_EQ(keyring.data.count("ftp|ftp.example.org:2121|anna") > 0, c.inKeyring) << c.remember;
    EXPECT_EQ(keyring.data.count("proxy|proxy:3128|pu") > 0, c.inKeyring) << c.remember;
    // A new session: the settings file read back, the page filled anew.
    Settings = TSettings{};
    ASSERT_TRUE(LoadSettings(QString::fromStdString(ini), QSize(1920, 1080), "English"));
    page.PrepareInfo();
    EXPECT_EQ(page.edServerName->text(), "ftp.example.org:2121");
    EXPECT_EQ(page.edPassword->text(), c.shownAgain ? "FtpSecretWord1" : "") << c.remember;
    EXPECT_EQ(page.edProxyPassword->text(), c.shownAgain ? "ProxySecretWord2" : "") << c.remember;
    page.edPassword->setText("FtpSecretWord1");
    page.edProxyPassword->setText("ProxySecretWord2");
  }
  // Unchecking the proxy keeps its texts, disabled.
  page.cbUseProxy->setChecked(false);
  EXPECT_FALSE(page.edProxyServerName->isEnabled());
  EXPECT_EQ(page.edProxyServerName->text(), "proxy:3128");
}

TEST(FTPOptionsPage, EnterInABoxIsNext) {
  TfrmFTPOptions page;
  int nexts = 0;
  page.OnNextClick = [&](QObject*) { ++nexts; };
  QTest::keyClick(page.edUserName, Qt::Key_Return);
  QTest::keyClick(page.edPassword, Qt::Key_A);
  EXPECT_EQ(nexts, 1);
}

TEST(FTPRecoveryOptionsPage, ReplacementCharacterIsOneAllowedCharacter) {
  Settings = TSettings{};
  TfrmFTPRecoveryOptions page;
  page.PrepareInfo();
  page.cbReplaceSymbols->setChecked(true);
  EXPECT_TRUE(page.edUnknownSymbols->isEnabled());
  QTest::keyClick(page.edUnknownSymbols, Qt::Key_Colon, Qt::ShiftModifier);
  EXPECT_EQ(page.edUnknownSymbols->text(), "_") << "a colon may not stand in a name";
  QTest::keyClicks(page.edUnknownSymbols, "xy");
  EXPECT_EQ(page.edUnknownSymbols->text(), "y");
  page.cbRestoreFolders->setChecked(true);
  page.ApplySettings(false);
  EXPECT_TRUE(Settings.RecoveryFolders);
  EXPECT_TRUE(Settings.ReplaceSymbols);
  EXPECT_EQ(Settings.UnknownSymbols, "y");
  Settings.UnknownSymbols.clear();
  page.edUnknownSymbols->setText("z");
  page.ApplySettings(true);
  EXPECT_EQ(page.edUnknownSymbols->text(), "z") << "an empty setting leaves the box alone";
}

// The real keyring: a private session bus with gnome-keyring-daemon, the
// test binary run again inside it. Both are test tools of the package list:
// without them the test fails rather than passing unchecked.
TEST(FTPKeyring, RememberedPasswordRoundTripsThroughTheDesktopKeyring) {
  if (qEnvironmentVariableIsSet("QM_FTP_KEYRING_INNER")) {
    auto store = MakeKeyringStore();
    // The daemon takes a moment to claim its name on the bus.
    bool stored = false;
    for (int i = 0; i < 100 && !stored; ++i) {
      stored = store->Store("ftp", "127.0.0.1:2121", "anna", "Kept in the keyring");
      if (!stored) QTest::qWait(100);
    }
    ASSERT_TRUE(stored);
    std::string back;
    ASSERT_TRUE(store->Lookup("ftp", "127.0.0.1:2121", "anna", back));
    EXPECT_EQ(back, "Kept in the keyring");
    EXPECT_FALSE(store->Lookup("ftp", "127.0.0.1:2121", "other", back));
    EXPECT_TRUE(store->Clear("ftp", "127.0.0.1:2121", "anna"));
    EXPECT_FALSE(store->Lookup("ftp", "127.0.0.1:2121", "anna", back));
    return;
  }
  if (testkit::Capture("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null && echo yes") !=
      "yes\n")
    FAIL() << "dbus-run-session or gnome-keyring-daemon is not installed";
  const std::string home = testkit::TempDir("ftpkeyring");
  ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
  testkit::WriteFile(home + "/unlock", "unlock", 6);
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // The daemon runs in the foreground so its own id ends it; the private
  // bus goes with dbus-run-session.
  // A socket path must stay short: the runtime folder lives under /tmp for
  // the session and goes with it.
  const std::string inner =
      "XDG_RUNTIME_DIR=$(mktemp -d /tmp/qmkr.XXXXXX); export XDG_RUNTIME_DIR; "
      "gnome-keyring-daemon --foreground --unlock --components=secrets < " + testkit::ShellQuote(home + "/unlock") +
      " >/dev/null 2>&1 & kpid=$!; "
      // Asked before it holds its bus name, the bus would start a second one.
      "i=0; while [ ! -S \"$XDG_RUNTIME_DIR/keyring/control\" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; "
      "sleep 1; QM_FTP_KEYRING_INNER=1 timeout 60 " + testkit::ShellQuote(self) +
      " --gtest_filter=FTPKeyring.RememberedPasswordRoundTripsThroughTheDesktopKeyring; rc=$?; "
      "kill $kpid; wait $kpid 2>/dev/null; rm -rf \"$XDG_RUNTIME_DIR\"; exit $rc";
  EXPECT_TRUE(testkit::Run("HOME=" + testkit::ShellQuote(home) + " XDG_DATA_HOME=" + testkit::ShellQuote(home + "/data") +
                           " dbus-run-session -- sh -c " +
                           testkit::ShellQuote(inner) + " 2>&1"));
}

TEST(FTPUploadPage, AutoCloseRowOnceHiddenStaysHidden) {
  TfrmFTPUpload page;
  page.PrepareInfo(false);
  EXPECT_TRUE(page.laAutoClose->isHidden());
  page.PrepareInfo(true);
  EXPECT_TRUE(page.laAutoClose->isHidden());
}

TEST(FTPUploadPage, RateIsShownOncePerSecondWindow) {
  TfrmFTPUpload page;
  qint64 now = 0;
  page.Clock = [&] { return now; };
  page.PrepareInfo(false);
  page.UpdateSpeed(2048);  // opens the window
  now = 500;
  page.UpdateSpeed(2048);
  EXPECT_TRUE(page.lblSpeed->text().isEmpty()) << "nothing before a second";
  now = 2000;
  page.UpdateSpeed(1024);  // closes it: 4096 bytes in 2 s
  EXPECT_EQ(page.lblSpeed->text(), "2 KB/s");
  page.TimeReset();
  now = 2100;
  page.UpdateSpeed(999999);  // a new window after a question
  EXPECT_EQ(page.lblSpeed->text(), "2 KB/s") << "the last rate stays until the next window closes";
  page.SetProgress(0.456);
  EXPECT_EQ(page.pbMain->value(), 456);
  EXPECT_EQ(page.lblProgressValue->text(), "45%");
}

TEST(FTPUploadPage, FailedLoginIsOneErrorLineAndTheRunEnds) {
  ftptest::Server server("ftpuploadpage");
  ASSERT_TRUE(server.Up());
  TfrmFTPUpload page;
  page.SetServerName(QString::fromStdString(server.Address()));
  page.SetUserName(QString::fromStdString(server.User));
  page.SetPassword("wrong");
  page.PrepareInfo(false);
  EXPECT_FALSE(page.UploadFiles({}));
  // The refusal, then the server's reason.
  ASSERT_EQ(page.sgLog->rowCount(), 2);
  EXPECT_EQ(page.sgLog->item(0, 0)->data(Qt::UserRole).toInt(), 15);
  EXPECT_EQ(page.sgLog->item(1, 0)->data(Qt::UserRole).toInt(), kFTPReasonEntry);
  EXPECT_FALSE(page.lblSpeed->isVisible());
  EXPECT_EQ(page.pbMain->value(), page.pbMain->maximum());
  EXPECT_FALSE(page.IsWorking());
}

TEST(FTPBrowserPage, SizeTexts) {
  struct Case {
    int64_t size;
    const char* text;
  };
  for (const Case c : {Case{1536, "1.5 KB"}, Case{2048, "2 KB"}, Case{1280, "1.25 KB"}, Case{0, "0 KB"},
                       Case{1024 * 1024 * 3 + 512, "3,072.5 KB"}})
    EXPECT_EQ(TfrmFTPClient::SizeText(c.size), c.text) << c.size;
}

// The new-folder dialog is wide enough for its title beside the frame's
// buttons, in a short language and a long one, and gives back what was typed.
TEST(FTPBrowserPage, NewFolderDialogShowsItsWholeTitle) {
  for (const QString& title : {QStringLiteral("New folder"), QStringLiteral("Neuen Ordner auf dem Server anlegen")}) {
    std::unique_ptr<QInputDialog> dlg(TfrmFTPClient::MakeFolderNameDialog(nullptr, title, "Folder name:", "New folder (2)"));
    dlg->show();
    const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
    EXPECT_GE(dlg->width(), fm.horizontalAdvance(title) + 6 * fm.height()) << title.toStdString();
    EXPECT_EQ(dlg->windowTitle(), title);
    EXPECT_EQ(dlg->textValue(), "New folder (2)");
  }
}

TEST(FTPBrowserPage, UpAndFoldersStayOnTopInEveryOrder) {
  using F = TfrmFTPClient::TFTPFile;
  const F up{TfrmFTPClient::ftUp, -1, "..", 0, 0, false};
  const F folder{TfrmFTPClient::ftFolder, -1, "zeta", 0, 0, false};
  const F small{TfrmFTPClient::ftFile, -1, "b", 10, 2, false};
  const F big{TfrmFTPClient::ftFile, -1, "a", 99, 1, false};
  for (int column : {0, 1, 2})
    for (int reverse : {1, -1}) {
      EXPECT_LT(TfrmFTPClient::Compare(up, folder, column, reverse), 0);
      EXPECT_LT(TfrmFTPClient::Compare(up, big, column, reverse), 0);
      EXPECT_LT(TfrmFTPClient::Compare(folder, small, column, reverse), 0);
      EXPECT_GT(TfrmFTPClient::Compare(small, up, column, reverse), 0);
    }
  EXPECT_LT(TfrmFTPClient::Compare(big, small, 0, 1), 0) << "a before b by name";
  EXPECT_GT(TfrmFTPClient::Compare(big, small, 1, 1), 0) << "99 after 10 by size";
  EXPECT_LT(TfrmFTPClient::Compare(big, small, 1, -1), 0);
  EXPECT_LT(TfrmFTPClient::Compare(big, small, 2, 1), 0) << "older first by date";
}

struct Browser : ::testing::Test {
  ftptest::Server server{"ftpbrowser"};
  TfrmFTPClient page;
  bool next = false;
  std::vector<std::pair<TRenameResult, QString>> replies;
  size_t asked = 0;
  void SetUp() override {
    ASSERT_TRUE(server.Up());
    fs::create_directories(server.Root + "/Album/Inner");
    fs::create_directories(server.Root + "/Empty");
    testkit::WriteFile(server.Root + "/Album/one.jpg", "1111", 4);
    testkit::WriteFile(server.Root + "/Album/Inner/two.jpg", "22", 2);
    testkit::WriteFile(server.Root + "/top.txt", "top", 3);
    fs::create_symlink("..", server.Root + "/Album/loop");
    page.SetServerName(QString::fromStdString(server.Address()));
    page.SetUserName(QString::fromStdString(server.User));
    page.SetPassword(QString::fromStdString(server.Password));
    page.OnSetNextEnabled = [this](QObject*, bool on) { next = on; };
    page.resize(700, 400);
    page.show();
    page.PrepareInfo();
    SetFileExistsHook([this](const QString&, const QString&, const QString&, bool showReplace, bool showResume,
                             TRenameResult& r, QString& typed) {
      EXPECT_TRUE(showReplace);
      EXPECT_FALSE(showResume) << "a download offers no resume";
      if (asked < replies.size()) {
        r = replies[asked].first;
        typed = replies[asked].second;
      }
      ++asked;
    });
  }
  void TearDown() override {
    SetFileExistsHook(nullptr);
    SetShowMessageHook(nullptr);
  }
  int32_t IndexOf(const std::string& name) const {
    for (size_t i = 0; i < page.Files().size(); ++i)
      if (page.Files()[i].Name == name) return static_cast<int32_t>(i);
    return -1;
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> out;
    for (int32_t t : page.FFileView->Items()) out.push_back(page.Files()[static_cast<size_t>(t)].Name);
    return out;
  }
  bool Logged(int entry) const {
    for (auto& h : page.History)
      if (h.first == entry) return true;
    return false;
  }
};

TEST_F(Browser, ListsMovesUpAndSetsTheDestination) {
  page.Connect();
  ASSERT_TRUE(page.ControlsEnabled());
  EXPECT_TRUE(next);
  EXPECT_EQ(page.CurrentDir(), "/");
  EXPECT_EQ(IndexOf(".."), -1) << "no up entry at the top";
  EXPECT_EQ(Order(), std::vector<std::string>({"Album", "Empty", "top.txt"}));
  // The listed time shows as a short date and time; a folder shows none.
  bool bold = false;
  QString date;
  page.FFileView->OnGetData(IndexOf("top.txt"), 2, bold, date);
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$").match(date).hasMatch()) << date.toStdString();
  QString none;
  page.FFileView->OnGetData(IndexOf("Album"), 2, bold, none);
  EXPECT_TRUE(none.isEmpty());
  page.Select({IndexOf("Album")});
  EXPECT_EQ(page.DestPath(), "/Album/");
  page.actOpenExecute();
  EXPECT_EQ(page.CurrentDir(), "/Album/");
  // The link is a file here, and ".." comes first in every order.
  EXPECT_EQ(Order(), std::vector<std::string>({"..", "Inner", "loop", "one.jpg"}));
  page.FFileView->OnColumnClick(0);
  EXPECT_EQ(Order(), std::vector<std::string>({"..", "Inner", "one.jpg", "loop"}));
  page.Select({IndexOf("..")});
  EXPECT_FALSE(page.actSave->isEnabled());
  EXPECT_FALSE(page.actDelete->isEnabled());
  EXPECT_FALSE(page.actRename->isEnabled());
  EXPECT_TRUE(page.actOpen->isVisible());
  page.actOpenExecute();
  EXPECT_EQ(page.CurrentDir(), "/");
  ASSERT_EQ(page.Selected().size(), 1u);
  EXPECT_EQ(page.Files()[static_cast<size_t>(page.Selected()[0])].Name, "Album") << "the folder just left";
  // A server that goes away: the destination empties, Next stays on.
  server.Kill();
  page.actRefreshExecute();
  EXPECT_TRUE(page.DestPath().isEmpty());
  EXPECT_TRUE(next);
}

// A typed folder the server does not have is named as missing (not as a
// refusal, which is how the server's 550 reads), the browser offers no
// destination in its place (the root would take every file), and Upload
// waits until a folder is opened.
TEST_F(Browser, ATypedFolderThatIsNotThereIsNamedAndGivesNoDestination) {
  page.SetRemoteDir("/missing");
  page.Connect();
  ASSERT_TRUE(page.ControlsEnabled());
  EXPECT_TRUE(Logged(59));
  EXPECT_TRUE(Logged(62)) << "said to be missing";
  EXPECT_FALSE(Logged(61)) << "no access-denied reason";
  EXPECT_TRUE(page.DestPath().isEmpty()) << page.DestPath().toStdString();
  EXPECT_FALSE(next) << "Upload stays off";
  fs::create_directories(server.Root + "/there");
  page.SetRemoteDir("/there");
  page.Connect();
  EXPECT_TRUE(next);
}

TEST_F(Browser, NewFolderRenameAndDelete) {
  page.Connect();
  testkit::WriteFile(server.Root + "/New folder", "f", 1);  // a file of that name does not count
  fs::create_directories(server.Root + "/New folder (2)");
  page.RefreshList({});
  QString offered;
  page.AskFolderName = [&](QString& name) {
    offered = name;
    return true;
  };
  page.actNewDirExecute();
  EXPECT_EQ(offered, "New folder");
  EXPECT_TRUE(Logged(25)) << "the server refuses: a file has the name";
  fs::remove(server.Root + "/New folder");
  page.RefreshList({});
  page.actNewDirExecute();
  EXPECT_EQ(offered, "New folder");
  EXPECT_TRUE(fs::is_directory(server.Root + "/New folder"));
  page.actNewDirExecute();
  EXPECT_EQ(offered, "New folder (3)");
  // Rename: the same name does nothing, an empty one fails and keeps it,
  // a name with a slash is never sent.
  page.Select({IndexOf("top.txt")});
  const size_t before = page.History.size();
  page.RenameDone("top.txt");
  EXPECT_EQ(page.History.size(), before);
  page.RenameDone("  ");
  EXPECT_TRUE(Logged(30));
  page.RenameDone("../escaped.txt");
  EXPECT_TRUE(fs::exists(server.Root + "/top.txt"));
  page.RenameDone("renamed.txt");
  EXPECT_TRUE(fs::exists(server.Root + "/renamed.txt"));
  EXPECT_TRUE(Logged(28));
  // Deleting a folder takes its content, depth first; the link inside is
  // deleted as a file, never followed.
  int questions = 0;
  SetShowMessageHook([&](const QString&, TMsgDlgType, const TMsgDlgButtons&) {
    ++questions;
    return mrOK;
  });
  page.Select({IndexOf("Album")});
  page.actDeleteExecute();
  EXPECT_EQ(questions, 1);
  EXPECT_TRUE(Logged(40));
  EXPECT_FALSE(fs::exists(server.Root + "/Album"));
  EXPECT_TRUE(fs::exists(server.Root + "/renamed.txt")) << "the link led here and was not followed";
  EXPECT_TRUE(fs::exists(server.Root + "/Empty"));
}

TEST_F(Browser, RecursiveDownloadEqualsTheRemoteTree) {
  page.Connect();
  const std::string local = testkit::TempDir("ftpbrowserdl") + "/out";
  fs::create_directories(local);
  page.AskTargetFolder = [&](QString& folder) {
    folder = QString::fromStdString(local);
    return true;
  };
  page.Select({IndexOf("Album"), IndexOf("top.txt")});
  page.actSaveExecute();
  EXPECT_TRUE(Logged(50));
  fs::remove(server.Root + "/Album/loop");
  EXPECT_EQ(testkit::Capture("diff -r " + testkit::ShellQuote(server.Root + "/Album") + " " +
                             testkit::ShellQuote(local + "/Album") + " && echo same"),
            "same\n");
  EXPECT_EQ(testkit::ReadFile(local + "/top.txt").size(), 3u);
  // Again into the same folder: every file clashes; Skip All holds for the
  // rest of that download, and no temporary file is left.
  fs::create_symlink("..", server.Root + "/Album/loop");
  replies = {{rrSkipAll, ""}};
  asked = 0;
  page.Select({IndexOf("Album"), IndexOf("top.txt")});
  page.actSaveExecute();
  EXPECT_EQ(asked, 1u);
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(local)) files += e.is_regular_file();
  EXPECT_EQ(files, 3u);
  // One file over itself: Rename All gives the first free name, and a new
  // command asks again.
  page.AskSaveFile = [&](const QString&, QString& file) {
    file = QString::fromStdString(local + "/top.txt");
    return true;
  };
  replies = {{rrRenameAll, ""}, {rrRenameAll, ""}};
  asked = 0;
  page.Select({IndexOf("top.txt")});
  page.actSaveExecute();
  page.actSaveExecute();
  EXPECT_EQ(asked, 2u);
  EXPECT_TRUE(fs::exists(local + "/top (2).txt"));
  EXPECT_TRUE(fs::exists(local + "/top (3).txt"));
}

TEST_F(Browser, SingleDownloadIntoAnExistingFileStillAsks) {
  page.Connect();
  const std::string local = testkit::TempDir("ftpbrowserone");
  testkit::WriteFile(local + "/mine.txt", "old", 3);
  page.AskSaveFile = [&](const QString& suggested, QString& file) {
    EXPECT_EQ(suggested, "top.txt");
    file = QString::fromStdString(local + "/mine.txt");
    return true;
  };
  replies = {{rrReplace, ""}};
  page.Select({IndexOf("top.txt")});
  page.actSaveExecute();
  EXPECT_EQ(asked, 1u);
  EXPECT_EQ(FileText(local + "/mine.txt"), "top");
  EXPECT_TRUE(Logged(46));
}

}  // namespace

namespace {

// The four pages as a person sees them, saved as pictures in the build
// tree (run under xvfb-run with QT_QPA_PLATFORM=xcb for real windows). A
// page that draws nothing shows as one flat colour.
TEST(FTPScreens, FourPagesDraw) {
  ftptest::Server server("ftpscreens");
  ASSERT_TRUE(server.Up());
  fs::create_directories(server.Root + "/Holiday 2024");
  testkit::WriteFile(server.Root + "/a.jpg", "jpeg", 4);
  Settings = TSettings{};
  const std::string dir = qEnvironmentVariableIsSet("QM_SCREENSHOT_DIR")
                              ? qEnvironmentVariable("QM_SCREENSHOT_DIR").toStdString()
                              : testkit::TempDir("ftpscreens");
  TfrmFTPRecoveryOptions recovery;
  recovery.PrepareInfo();
  TfrmFTPOptions options;
  options.PrepareInfo();
  options.edServerName->setText(QString::fromStdString(server.Address()));
  options.edUserName->setText(QString::fromStdString(server.User));
  options.edPassword->setText(QString::fromStdString(server.Password));
  TfrmFTPClient browser;
  browser.SetServerName(QString::fromStdString(server.Address()));
  browser.SetUserName(QString::fromStdString(server.User));
  browser.SetPassword(QString::fromStdString(server.Password));
  browser.PrepareInfo();
  TfrmFTPUpload upload;
  upload.SetServerName(QString::fromStdString(server.Address()));
  upload.SetUserName(QString::fromStdString(server.User));
  upload.SetPassword("wrong");
  upload.PrepareInfo(false);
  const std::vector<std::pair<QWidget*, std::string>> pages = {
      {&recovery, "recovery_options"}, {&options, "options"}, {&browser, "browser"}, {&upload, "upload"}};
  for (auto& [w, name] : pages) {
    w->resize(680, 376);
    w->show();
  }
  browser.Connect();
  upload.UploadFiles({});
  for (auto& [w, name] : pages) {
    QApplication::processEvents();
    const QImage shot = w->grab().toImage();
    ASSERT_FALSE(shot.isNull()) << name;
    EXPECT_TRUE(shot.save(QString::fromStdString(dir + "/ftp_" + name + ".png"))) << name;
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 7)
      for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 3u) << name;
  }
}

}  // namespace

}  // namespace qmt_ftp_pages_test
