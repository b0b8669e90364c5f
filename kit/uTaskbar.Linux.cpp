// Taskbar button progress through the Unity launcher-entry signal, which
// docks and Plasma's task manager show. Nobody listening costs one message.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include "kit/uUIHelpers.h"

namespace {

// Remembers visibility and value and sends both with every change, so each signal describes the
// full state and a listener need not have seen earlier ones.
class TUnityLauncherProgress : public TTaskbarProgress {
 public:
  void SetVisible(bool visible) override {
    visible_ = visible;
    Send();
  }
  void SetValue(int completed, int total) override {
    // A total of zero or less gives 0 rather than a division by zero; 250 of 1000 is sent as 0.25.
    value_ = total > 0 ? static_cast<double>(completed) / total : 0.0;
    Send();
  }

 private:
  void Send() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the state is still kept, and a later call tries again.
    if (!bus.isConnected()) return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/tolvane/quenmark/launcher"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap props;
    props.insert(QStringLiteral("progress-visible"), visible_);
    props.insert(QStringLiteral("progress"), value_);
    // Listeners find the button by this desktop file name, so it must match the installed one.
    signal << QStringLiteral("application://quenmark.desktop") << props;
    bus.send(signal);
  }
  bool visible_ = false;
  double value_ = 0;
};

}  // namespace

std::unique_ptr<TTaskbarProgress> CreateDBusTaskbarProgress() {
  return std::make_unique<TUnityLauncherProgress>();
}
