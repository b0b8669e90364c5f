// One program per user: a second start hands its argument to the running
// one through the local socket and ends; a socket left by a killed program
// does not keep the next start out; a peer of another user is not heard.
// And the device watch: a burst of changes gives one call after a quiet
// period, with whether the last change was an arrival.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "shell/uProgramInstance.h"
#include <gtest/gtest.h>

namespace qmt_instance_test {

namespace {

// A private runtime folder for the program under test, as XDG_RUNTIME_DIR is.
class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  // Runs the program as a second start with one argument (none for a null
  // text); its exit code, -1 when it did not end in time.
  int SecondStart(const QString* argument) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.path());
    p.setProcessEnvironment(env);
    QStringList args;
    if (argument) args << *argument;
    p.start(QStringLiteral(QM_PROGRAM), args);
    // The running instance's events are served while the second start waits.
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      p.waitForFinished(20);
    }
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished();
      return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  // Serves events until `received` holds n texts or the time is up.
  void WaitFor(const QStringList& received, qsizetype n, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (received.size() < n && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QTemporaryDir dir;
};

TEST_F(InstanceTest, ASecondStartDeliversExactlyItsArgumentAndEnds) {
  TProgramInstance first(dir.path());
  ASSERT_TRUE(first.CanInitialize({"quenmark"}));
  first.StartListening();
  // Only this user may reach the socket.
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(first.SocketPath()).constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  QStringList received;
  first.SetCommandClosure([&](const QString& text) { received << text; });
  const struct {
    bool given;
    QString argument;
  } cases[] = {
      {true, QStringLiteral("dsk_file /tmp/Фото карты/ßild \U0001F4F7.img")},
      {true, QString()},
      {false, QString()},  // no argument at all: still brings the window forward
      {true, QStringLiteral("dsk_file  two  spaces ")},
  };
  for (const auto& c : cases) {
    received.clear();
    ASSERT_EQ(SecondStart(c.given ? &c.argument : nullptr), 0) << c.argument.toStdString();
    WaitFor(received, 1);
    ASSERT_EQ(received.size(), 1) << c.argument.toStdString();
    EXPECT_EQ(received[0], c.argument);
    EXPECT_EQ(received[0].size(), c.argument.size());
  }
}

TEST_F(InstanceTest, MessagesBeforeTheWindowWaitAndComeInOrder) {
  TProgramInstance first(dir.path());
  ASSERT_TRUE(first.CanInitialize({"quenmark"}));
  first.StartListening();
  for (const char* text : {"one", "two", "three"}) {
    ASSERT_TRUE(TProgramInstance::SendMessage(first.SocketPath(), QString::fromLatin1(text)));
    QTest::qWait(50);
  }
  QStringList received;
  first.SetCommandClosure([&](const QString& text) { received << text; });
  WaitFor(received, 3);
  EXPECT_EQ(received, (QStringList{"one", "two", "three"}));
}

TEST_F(InstanceTest, ASocketLeftByAKilledProgramDoesNotKeepTheNextStartOut) {
  // The real program as the first instance, killed without a chance to
  // tidy up.
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", dir.path());
  env.insert("XDG_CONFIG_HOME", dir.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(QM_PROGRAM), {});
  ASSERT_TRUE(p.waitForStarted());
  const QString socket = dir.path() + "/" + TProgramInstance::SocketName();
  QElapsedTimer t;
  t.start();
  while (!QFile::exists(socket) && t.elapsed() < 10000) QTest::qWait(20);
  ASSERT_TRUE(QFile::exists(socket));
  kill(static_cast<pid_t>(p.processId()), SIGKILL);
  p.waitForFinished();
  ASSERT_TRUE(QFile::exists(socket));

  TProgramInstance next(dir.path());
  EXPECT_TRUE(next.CanInitialize({"quenmark"}));
  next.StartListening();
  QStringList received;
  next.SetCommandClosure([&](const QString& text) { received << text; });
  ASSERT_TRUE(TProgramInstance::SendMessage(next.SocketPath(), "after"));
  WaitFor(received, 1);
  EXPECT_EQ(received, QStringList{"after"});
}

// Root may reach any socket whatever its mode; the peer's user is checked
// all the same. A child of another user connects to a socket opened to all.
TEST_F(InstanceTest, APeerOfAnotherUserIsNotHeard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  TProgramInstance first(dir.path());
  ASSERT_TRUE(first.CanInitialize({"quenmark"}));
  first.StartListening();
  QStringList received;
  first.SetCommandClosure([&](const QString& text) { received << text; });
  chmod(QFile::encodeName(dir.path()).constData(), 0755);
  chmod(QFile::encodeName(first.SocketPath()).constData(), 0666);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(first.SocketPath());
  std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Plain calls only after fork.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    // The first instance may already have closed the connection, refusing
    // the peer: the send must then fail quietly, not kill the child.
    const char text[] = {'x', 0};
    (void)send(fd, text, sizeof text, MSG_NOSIGNAL);
    close(fd);
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not send";
  QTest::qWait(300);
  EXPECT_TRUE(received.isEmpty()) << received.join("|").toStdString();
  // The owner is still heard.
  ASSERT_TRUE(TProgramInstance::SendMessage(first.SocketPath(), "owner"));
  WaitFor(received, 1);
  EXPECT_EQ(received, QStringList{"owner"});
}

// ---- device watch ------------------------------------------------------------------

class FakeSource : public TDeviceEventSource {
 public:
  void Fire(bool arrival) {
    if (OnChange) OnChange(arrival);
  }
};

TEST(DeviceWatch, ABurstGivesOneCallAfterTheQuietPeriodWithTheLastKind) {
  const struct {
    const char* name;
    std::vector<bool> burst;
    bool expected;
  } cases[] = {
      {"three arrivals", {true, true, true}, true},
      {"a removal last", {true, false}, false},
      {"an arrival after a removal", {false, true}, true},
  };
  for (const auto& c : cases) {
    TProgramInstance instance(QStringLiteral("/nonexistent"));
    auto source = std::make_unique<FakeSource>();
    FakeSource* fake = source.get();
    instance.SetDeviceSource(std::move(source));
    std::vector<std::pair<bool, qint64>> calls;
    QElapsedTimer clock;
    clock.start();
    instance.SetDeviceClosure([&](bool arrival) { calls.emplace_back(arrival, clock.elapsed()); });
    qint64 last = 0;
    for (size_t i = 0; i < c.burst.size(); ++i) {
      if (i > 0) QTest::qWait(130);  // within 400 ms all told
      fake->Fire(c.burst[i]);
      last = clock.elapsed();
    }
    QTest::qWait(900);
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].first, c.expected) << c.name;
    EXPECT_GE(calls[0].second - last, 490) << c.name;
    EXPECT_LT(calls[0].second - last, 800) << c.name;
  }
}

TEST(DeviceWatch, BlockEventsMeanArrivalRemovalOrNothing) {
  const struct {
    const char* action;
    const char* type;
    qint64 size;
    int expected;
  } cases[] = {
      {"add", "disk", 0, 1},
      {"add", "partition", 2048, 1},
      {"remove", "disk", 0, 0},
      {"change", "disk", 131072, 1},  // a loop device attached, a card put in
      {"change", "disk", 0, 0},       // detached, card taken out
      {"change", "partition", 0, -1},
      {"move", "disk", 10, -1},
      {"", "", 0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClassifyBlockEvent(c.action, c.type, c.size), c.expected) << c.action << " " << c.type << " " << c.size;
}

}  // namespace

}  // namespace qmt_instance_test
