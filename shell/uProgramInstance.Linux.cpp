#include "shell/uProgramInstance.h"

#include "kit/uApplication.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

TProgramInstance* ProgramInstance = nullptr;

namespace {

// A path like the user's runtime folder plus the name fits; anything longer
// than a socket address holds cannot be bound or reached.
bool FillAddress(const QString& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const QByteArray p = QFile::encodeName(path);
  if (p.isEmpty() || static_cast<size_t>(p.size()) >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
  return true;
}

// A folder that is the user's own and closed to everyone else: a socket in
// a folder another user controls could be swapped for theirs.
bool IsPrivateFolder(const QByteArray& dir) {
  struct stat st {};
  if (lstat(dir.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// No message is larger than a path in UTF-16; a peer that sends more, or
// never ends its message, is cut off.
constexpr qint64 kMaxMessage = 64 * 1024;
constexpr int kMessageTimeoutMs = 5000;
constexpr int kDeviceQuietMs = 500;

}  // namespace

// ---- device events ------------------------------------------------------------

int ClassifyBlockEvent(const QString& action, const QString& devType, qint64 sizeSectors) {
  if (action == QLatin1String("add")) return 1;
  if (action == QLatin1String("remove")) return 0;
  if (action == QLatin1String("change") && devType == QLatin1String("disk")) return sizeSectors > 0 ? 1 : 0;
  return -1;
}

namespace {

class TUdevDeviceSource : public TDeviceEventSource {
 public:
  TUdevDeviceSource(udev* u, udev_monitor* m) : udev_(u), monitor_(m) {
    notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this]() { Receive(); });
  }
  ~TUdevDeviceSource() override {
    notifier_.reset();
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }

 private:
  void Receive() {
    // One event per wake-up; the notifier fires again while more wait.
    udev_device* dev = udev_monitor_receive_device(monitor_);
    if (!dev) return;
    const char* action = udev_device_get_action(dev);
    const char* type = udev_device_get_devtype(dev);
    const char* size = udev_device_get_sysattr_value(dev, "size");
    bool ok = false;
    const qint64 sectors = size ? QByteArray(size).trimmed().toLongLong(&ok) : 0;
    const int kind = ClassifyBlockEvent(QString::fromLatin1(action ? action : ""),
                                        QString::fromLatin1(type ? type : ""), ok ? sectors : 0);
    udev_device_unref(dev);
    if (kind >= 0 && OnChange) OnChange(kind == 1);
  }

  udev* udev_;
  udev_monitor* monitor_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

std::unique_ptr<TDeviceEventSource> CreateUdevDeviceSource() {
  udev* u = udev_new();
  if (!u) return nullptr;
  // udevd's events come after its rules ran (the device node is ready);
  // without udevd, as in a container, the kernel's own are all there is.
  const bool daemon = access("/run/udev/control", F_OK) == 0;
  udev_monitor* m = udev_monitor_new_from_netlink(u, daemon ? "udev" : "kernel");
  if (!m || udev_monitor_filter_add_match_subsystem_devtype(m, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(m) < 0) {
    if (m) udev_monitor_unref(m);
    udev_unref(u);
    return nullptr;
  }
  try {
    return std::make_unique<TUdevDeviceSource>(u, m);
  } catch (const std::exception&) {
    // The handles are the C library's: they go back to it whatever stops
    // the source from being made. Without a source the drive page still
    // has its refresh button.
    udev_monitor_unref(m);
    udev_unref(u);
    return nullptr;
  }
}

// ---- the instance ---------------------------------------------------------------

TProgramInstance::TProgramInstance(const QString& folder, QObject* parent)
    : QObject(parent), folder_(folder) {
  tmrDeviceInserted_ = new QTimer(this);
  tmrDeviceInserted_->setSingleShot(true);
  tmrDeviceInserted_->setInterval(kDeviceQuietMs);
  // A coarse timer may fire 5 % early, inside the quiet period it promises.
  tmrDeviceInserted_->setTimerType(Qt::PreciseTimer);
  connect(tmrDeviceInserted_, &QTimer::timeout, this, [this]() {
    if (onDevice_) onDevice_(deviceInserted_);
  });
}

TProgramInstance::~TProgramInstance() {
  try {
    source_.reset();
    if (server_) {
      server_->close();
    } else if (listenFd_ >= 0) {
      close(listenFd_);
    }
    // Only the first instance has a socket to take away.
    if (listenFd_ >= 0 && !path_.isEmpty()) unlink(QFile::encodeName(path_).constData());
  } catch (const std::exception& e) {
    // Nothing may leave a destructor; what stopped the teardown is told.
    TellStopped(QString(), e);
  }
  if (ProgramInstance == this) ProgramInstance = nullptr;
}

QString TProgramInstance::SocketName() { return QStringLiteral("Quenmark 6.8 FileCommand"); }

QString TProgramInstance::RuntimeFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && IsPrivateFolder(runtime)) return QFile::decodeName(runtime);
  const QByteArray own = QFile::encodeName(QDir::tempPath()) + "/quenmark-" + QByteArray::number(geteuid());
  if (mkdir(own.constData(), 0700) != 0 && errno != EEXIST) return {};
  return IsPrivateFolder(own) ? QFile::decodeName(own) : QString();
}

bool TProgramInstance::SendMessage(const QString& path, const QString& text) {
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar c : text) {
      bytes.append(static_cast<char>(c.unicode() & 0xFF));
      bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    qsizetype done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += n;
    }
  }
  close(fd);
  return ok;
}

bool TProgramInstance::CanInitialize(const QStringList& arguments) {
  const QString folder = folder_.isEmpty() ? RuntimeFolder() : folder_;
  sockaddr_un addr{};
  // Without a folder of our own there is nowhere safe to meet another
  // start; the program still runs rather than refusing to start at all.
  if (folder.isEmpty() || !FillAddress(folder + QLatin1Char('/') + SocketName(), addr)) return true;
  path_ = folder + QLatin1Char('/') + SocketName();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Only this user may talk to the running program.
      chmod(addr.sun_path, 0600);
      if (listen(fd, 16) != 0) {
        close(fd);
        unlink(addr.sun_path);
        return true;
      }
      listenFd_ = fd;
      return true;
    }
    const int err = errno;
    close(fd);
    if (err != EADDRINUSE) return true;
    // Someone holds the name: a running instance takes the message; a
    // socket nobody listens on is what a killed instance left behind.
    if (SendMessage(path_, arguments.size() > 1 ? arguments.at(1) : QString())) {
      path_.clear();
      return false;
    }
    struct stat st {};
    if (lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return true;
    unlink(addr.sun_path);
  }
  return true;
}

void TProgramInstance::StartListening() {
  if (listenFd_ < 0 || server_) return;
  server_ = new QLocalServer(this);
  connect(server_, &QLocalServer::newConnection, this, &TProgramInstance::NewConnection);
  server_->listen(listenFd_);
}

void TProgramInstance::NewConnection() {
  while (QLocalSocket* s = server_->nextPendingConnection()) {
    // The socket is the user's alone (0600); a peer of another user that
    // got through anyway is not listened to.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        cred.uid != geteuid()) {
      s->abort();
      s->deleteLater();
      continue;
    }
    s->setProperty("qm_buffer", QByteArray());
    auto readSome = [s]() {
      QByteArray buf = s->property("qm_buffer").toByteArray();
      buf += s->readAll();
      if (buf.size() > kMaxMessage) {
        s->abort();
        return;
      }
      s->setProperty("qm_buffer", buf);
    };
    connect(s, &QLocalSocket::readyRead, this, readSome);
    connect(s, &QLocalSocket::disconnected, this, [this, s, readSome]() {
      readSome();
      Finished(s);
    });
    QTimer::singleShot(kMessageTimeoutMs, s, [s]() { s->abort(); });
    readSome();
    if (s->state() == QLocalSocket::UnconnectedState) Finished(s);
  }
}

void TProgramInstance::Finished(QLocalSocket* s) {
  if (s->property("qm_done").toBool()) return;
  s->setProperty("qm_done", true);
  const QByteArray buf = s->property("qm_buffer").toByteArray();
  s->deleteLater();
  if (buf.size() > kMaxMessage) return;
  QString text;
  text.reserve(buf.size() / 2);
  for (qsizetype i = 0; i + 1 < buf.size(); i += 2)
    text.append(QChar(static_cast<char16_t>(static_cast<uchar>(buf[i]) | (static_cast<uchar>(buf[i + 1]) << 8))));
  Deliver(text);
}

void TProgramInstance::Deliver(const QString& text) {
  if (!onCommand_) {
    pending_.push_back(text);
    return;
  }
  onCommand_(text);
}

void TProgramInstance::SetCommandClosure(std::function<void(const QString&)> closure) {
  onCommand_ = std::move(closure);
  while (onCommand_ && !pending_.empty()) {
    const QString text = pending_.front();
    pending_.pop_front();
    Deliver(text);
  }
}

void TProgramInstance::SetDeviceClosure(std::function<void(bool)> closure) { onDevice_ = std::move(closure); }

void TProgramInstance::SetDeviceSource(std::unique_ptr<TDeviceEventSource> source) {
  source_ = std::move(source);
  if (source_) source_->OnChange = [this](bool arrival) { DeviceChanged(arrival); };
}

void TProgramInstance::DeviceChanged(bool arrival) {
  deviceInserted_ = arrival;
  tmrDeviceInserted_->start();
}
