#pragma once
// The application object of the program and of the interface tests. Qt
// stops the program when an exception leaves an event handler; the one
// that reaches the interface (memory running out on a hostile count, a
// length no container holds, a library's own throw) ends only the step the
// handler was doing: the user is told what stopped and why, and the
// window goes on.
#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

// A thrown error in the user's words: "out of memory" for std::bad_alloc,
// the library's own text otherwise.
QString ErrorReason(const std::exception& e);

// Tells the user that a step stopped and why, as the application does for a
// throw out of an event handler: for the edges that must not let it pass
// (a destructor, the window's last step at closing). AWhere names the step
// or window; empty for none.
void TellStopped(const QString& AWhere, const std::exception& e);

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // What the last stopped step was and why, in the words the user saw;
  // empty until a step stops.
  static QString LastStopped();
  // Called with each stopped step's message instead of the message box
  // (tests observe it so); an empty hook restores the box. Under the
  // offscreen platform, where nobody could close a box, no box opens.
  using TStoppedHook = std::function<void(const QString& message)>;
  static void SetStoppedHook(TStoppedHook hook);

 private:
  friend void TellStopped(const QString& AWhere, const std::exception& e);
  void Tell(const QString& message);
  void ShowPending();

  QString pending_;
  bool showing_ = false;
};
