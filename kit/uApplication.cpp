#include "kit/uApplication.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "engine/uFunctions.h"
#include "kit/uUIHelpers.h"

namespace {
QString g_lastStopped;
TApplication::TStoppedHook g_stoppedHook;

// The window the handler belonged to, named so the user knows which step
// stopped ("the window Save files").
QString WindowOf(QObject* receiver) {
  auto* w = qobject_cast<QWidget*>(receiver);
  if (!w) return QString();
  w = w->window();
  return w ? w->windowTitle() : QString();
}
}  // namespace

QString ErrorReason(const std::exception& e) {
  return QString::fromLocal8Bit(WhyStopped(e).c_str());
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

QString TApplication::LastStopped() { return g_lastStopped; }

void TApplication::SetStoppedHook(TStoppedHook hook) { g_stoppedHook = std::move(hook); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    TellStopped(WindowOf(receiver), e);
  }
  // The event counts as not handled: its handler did not finish.
  return false;
}

void TellStopped(const QString& AWhere, const std::exception& e) {
  // Building the message may itself run out of memory: then the step still
  // ends here, told on stderr alone.
  try {
    QString message = AWhere.isEmpty() ? QStringLiteral("The last step stopped: %1.").arg(ErrorReason(e))
                                       : QStringLiteral("The last step in \"%1\" stopped: %2.")
                                             .arg(AWhere, ErrorReason(e));
    message += QStringLiteral("\nIt did not finish; what it was doing is not done. The program goes on.");
    g_lastStopped = message;
    std::fprintf(stderr, "quenmark: %s\n", qPrintable(message));
    if (g_stoppedHook) {
      g_stoppedHook(message);
      return;
    }
    if (auto* app = qobject_cast<TApplication*>(QCoreApplication::instance())) app->Tell(message);
  } catch (const std::exception&) {
    std::fputs("quenmark: a step stopped: out of memory\n", stderr);
  }
}

void TApplication::Tell(const QString& message) {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  // The box opens once the failed handler has returned, and one at a
  // time: a handler that fails on every paint would otherwise stack boxes.
  if (!pending_.isEmpty() || showing_) return;
  pending_ = message;
  QTimer::singleShot(0, this, [this] { ShowPending(); });
}

void TApplication::ShowPending() {
  const QString message = pending_;
  if (message.isEmpty()) return;
  showing_ = true;
  ShowMessage(message, mtError, {mbOK});
  showing_ = false;
  pending_.clear();
}
