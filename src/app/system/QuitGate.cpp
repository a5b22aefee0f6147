/*
 * Takes a quit request from the question to the exit. requestTermination asks the delegate: an
 * immediate yes goes straight to exitNow, and any other answer sets waiting_ until
 * replyToTermination either exits or clears the delegate's quitting state. Once exitNow has set
 * terminating_ it stays set, so later requests and replies change nothing. A session end takes the
 * same path and may cancel the logout as well.
 */
#include "app/system/QuitGate.h"

#include "app/state/AppDelegate.h"
#include "observability/Log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>

#include <string>

namespace tolvane::app {

namespace {

// moc cannot read the logging header, so the log tag lives here.
struct QuitGateLog : LoggerInjectable<QuitGateLog> {
  static constexpr std::string_view kLogTag = "QuitGate";
  using LoggerInjectable<QuitGateLog>::log;
};

}  // namespace

bool QuitGate::cancelsLogout(TerminateReply reply, bool interactionAllowed) {
  return reply == TerminateReply::later && interactionAllowed;
}

std::string_view quitRoadName(QuitGate::Road road) {
  switch (road) {
    case QuitGate::Road::quitAction: return "quit action";
    case QuitGate::Road::mainWindowClosed: return "main window closed";
    case QuitGate::Road::lastWindowClosed: return "last window closed";
    case QuitGate::Road::signal: return "signal";
    case QuitGate::Road::sessionEnd: return "session end";
    case QuitGate::Road::shutdown: return "system shutdown";
  }
  return "unknown";
}

QuitGate::QuitGate(AppDelegate& delegate, QObject* parent)
    : QObject(parent), exitApplication([](int code) { QCoreApplication::exit(code); }), delegate_(delegate) {}

TerminateReply QuitGate::requestTermination(Road road) {
  // Only a begun exit stops a request here; one made while an earlier request still waits reaches
  // the delegate again.
  if (terminating_) return TerminateReply::later;
  QuitGateLog::log()->info("Termination requested (" + std::string(quitRoadName(road)) + ")");
  const TerminateReply reply = delegate_.shouldTerminate();
  if (reply == TerminateReply::now) {
    exitNow();
    return reply;
  }
  waiting_ = true;
  return reply;
}

void QuitGate::replyToTermination(bool terminate) {
  if (terminating_) return;
  waiting_ = false;
  if (terminate) {
    exitNow();
    return;
  }
  QuitGateLog::log()->info("Quit abandoned: the app keeps running");
  delegate_.setQuitting(false);
}

void QuitGate::exitNow() {
  // Set before the signal, so a slot that closes windows or asks to quit again already finds
  // isTerminating() true and cannot start a second exit.
  terminating_ = true;
  waiting_ = false;
  Q_EMIT terminating();
  exitApplication(0);
}

void QuitGate::watchSessionEnd() {
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (application == nullptr) return;
  // Direct, because the session manager may only be used while the signal is being emitted.
  connect(application, &QGuiApplication::commitDataRequest, this, &QuitGate::sessionEndRequested, Qt::DirectConnection);
}

void QuitGate::sessionEndRequested(QSessionManager& manager) {
  // Asked first: the app may only cancel while it holds the session's permission to interact.
  const bool interactionAllowed = manager.allowsInteraction();
  const TerminateReply reply = requestTermination(Road::sessionEnd);
  // "later" with interaction allowed cancels the logout; "later" without it lets the logout go on.
  if (cancelsLogout(reply, interactionAllowed)) {
    QuitGateLog::log()->info("Logout cancelled: volumes are being saved first");
    manager.cancel();
  }
  if (interactionAllowed) manager.release();
}

}  // namespace tolvane::app
