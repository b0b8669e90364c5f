#pragma once
// One running program per user, and the watch for disks that come and go.
//
// The first start owns a local socket in the user's runtime folder; a second
// start connects, sends its first argument (UTF-16LE code units, no
// terminator, one connection per message) and ends. The running program
// hands each message to the main window once the window has given its
// closure; earlier ones wait, in order.
//
// Device changes (from udev, or a test's own source) restart a 500 ms timer;
// when it fires the device closure learns whether the last change was an
// arrival, so a burst of changes gives one call.
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QTimer;

// Where device changes come from. The program's is the udev monitor of
// the block subsystem; tests use their own and call OnChange themselves.
class TDeviceEventSource {
 public:
  virtual ~TDeviceEventSource() = default;
  // True for an arrival, false for a removal.
  std::function<void(bool arrival)> OnChange;
};

// The udev monitor of block devices on a socket notifier; nullptr when
// udev cannot be reached. Events come from udevd, or from the kernel where
// no udevd runs (containers).
std::unique_ptr<TDeviceEventSource> CreateUdevDeviceSource();

// What a block event means for the drive list: +1 arrival, 0 removal, -1
// nothing. "add" and "remove" say it; a whole disk's "change" (a loop device
// attached or detached, a card put in or taken out of its reader) is an
// arrival when the disk has sectors now, else a removal.
int ClassifyBlockEvent(const QString& action, const QString& devType, qint64 sizeSectors);

class TProgramInstance : public QObject {
  Q_OBJECT
 public:
  // folder: where the socket lives; the user's runtime folder when empty.
  explicit TProgramInstance(const QString& folder = QString(), QObject* parent = nullptr);
  ~TProgramInstance() override;

  // The socket's name, after the message slot it stands for.
  static QString SocketName();
  // The user's runtime folder ($XDG_RUNTIME_DIR), else a folder of its own
  // under the temporary folder, made 0700 and checked to be the user's;
  // empty when neither can be had.
  static QString RuntimeFolder();
  QString SocketPath() const { return path_; }

  // True: this is the first instance and goes on. False: another runs and
  // has been sent arguments[1] (nothing after a failed send). Plain POSIX
  // calls: this runs before the application object exists. A socket left
  // by a killed instance is removed and this start becomes the first.
  bool CanInitialize(const QStringList& arguments);
  // Serves the socket bound by CanInitialize; needs the application object.
  void StartListening();

  // The main window's closures. Setting the command closure delivers the
  // messages that came before it, in order.
  void SetCommandClosure(std::function<void(const QString& text)> closure);
  void SetDeviceClosure(std::function<void(bool arrival)> closure);
  // The device events' source; its changes go to DeviceChanged.
  void SetDeviceSource(std::unique_ptr<TDeviceEventSource> source);
  // A device arrived (true) or was removed: restarts the quiet period.
  void DeviceChanged(bool arrival);
  QTimer* DeviceTimer() const { return tmrDeviceInserted_; }

  // Sends one message to the instance listening at path; false when none
  // listens there or the message could not be written whole.
  static bool SendMessage(const QString& path, const QString& text);

 private:
  void NewConnection();
  void Finished(QLocalSocket* socket);
  void Deliver(const QString& text);

  QString folder_;
  QString path_;
  int listenFd_ = -1;
  QLocalServer* server_ = nullptr;
  QTimer* tmrDeviceInserted_;
  bool deviceInserted_ = false;
  std::function<void(const QString&)> onCommand_;
  std::function<void(bool)> onDevice_;
  std::deque<QString> pending_;
  std::unique_ptr<TDeviceEventSource> source_;
};

// The program's one instance object (set by the program start; tests make
// their own).
extern TProgramInstance* ProgramInstance;
