#pragma once

#include <QObject>

#include <functional>
#include <string_view>

class QSessionManager;

namespace tolvane::app {

class AppDelegate;
enum class TerminateReply;

// The one way the app ends. Every road (the Quit action, closing the main window, the last window
// closing, SIGTERM/SIGINT/SIGHUP, the session's logout, the system's shutdown) asks here; the
// delegate decides whether to end now or after the quit flow has saved, and the quit flow answers a
// deferred request through `replyToTermination`. The final exit is QCoreApplication::exit(0), never
// quit(), which would first ask every window to close and so meet the close guard. GUI thread only.
class QuitGate final : public QObject {
  Q_OBJECT

 public:
  enum class Road { quitAction, mainWindowClosed, lastWindowClosed, signal, sessionEnd, shutdown };

  explicit QuitGate(AppDelegate& delegate, QObject* parent = nullptr);

  // The final exit; tests replace it.
  std::function<void(int code)> exitApplication;

  // Asks the delegate; ends the app when it answers "now". Returns that answer, or "later" while
  // a deferred request waits or the exit is under way.
  TerminateReply requestTermination(Road road);
  // The quit flow's answer to the deferred request: true ends the app, false keeps it running.
  void replyToTermination(bool terminate);

  // The final exit has begun: windows may close freely from now on.
  [[nodiscard]] bool isTerminating() const { return terminating_; }
  // A request was answered "later" and waits for the quit flow.
  [[nodiscard]] bool isWaitingForQuitFlow() const { return waiting_; }

  // Routes QGuiApplication's session-end question here (logout). Call once, with a GUI app.
  void watchSessionEnd();
  // Whether the logout must be cancelled: the quit flow has to save first and the session lets the
  // app ask.
  [[nodiscard]] static bool cancelsLogout(TerminateReply reply, bool interactionAllowed);

 Q_SIGNALS:
  // The final exit is about to happen.
  void terminating();

 private:
  void sessionEndRequested(QSessionManager& manager);
  void exitNow();

  AppDelegate& delegate_;
  bool terminating_ = false;
  bool waiting_ = false;
};

[[nodiscard]] std::string_view quitRoadName(QuitGate::Road road);

}  // namespace tolvane::app
