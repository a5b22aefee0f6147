/*
 * Holds a logind shutdown lock by keeping the file descriptor that logind returns open; closing it
 * releases the lock. disable and enable record in wanted_ whether a lock is needed and raise
 * generation_, so an asynchronous reply counts only if the wish it was sent for still stands. A
 * refused block request is followed by a delay request. When a shutdown starts, the hook runs
 * first and the lock is closed when it reports back; when one is called off, a lock that is still
 * wanted is requested again.
 */
#include "app/system/LogindInhibitor.h"

#include "observability/Log.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <QString>

#include <fcntl.h>
#include <string>
#include <utility>

namespace tolvane::app {

namespace {

struct InhibitorLog : LoggerInjectable<InhibitorLog> {
  static constexpr std::string_view kLogTag = "LogindInhibitor";
  using LoggerInjectable<InhibitorLog>::log;
};

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

LogindInhibitor::LogindInhibitor() : LogindInhibitor(QDBusConnection::systemBus()) {}

LogindInhibitor::LogindInhibitor(const QDBusConnection& bus) : bus_(bus) {
  if (!bus_.isConnected()) {
    unavailable("no system bus");
    return;
  }
  bus_.connect(kLogindService, kLogindPath, kManager, QStringLiteral("PrepareForShutdown"), this, SLOT(prepareForShutdown(bool)));
}

LogindInhibitor::~LogindInhibitor() {
  if (bus_.isConnected()) {
    bus_.disconnect(kLogindService, kLogindPath, kManager, QStringLiteral("PrepareForShutdown"), this,
                    SLOT(prepareForShutdown(bool)));
  }
}

// Calls are not counted: after two disables a single enable releases the lock. The wish is
// recorded even during a shutdown, so that prepareForShutdown(false) can act on it.
void LogindInhibitor::disable() {
  if (wanted_) return;
  wanted_ = true;
  ++generation_;
  if (!available_ || shuttingDown_) return;
  if (held_ == Lock::none) requestLock(blockRefused_ ? "delay" : "block");
}

void LogindInhibitor::enable() {
  if (!wanted_) return;
  wanted_ = false;
  ++generation_;
  close();
}

// The reply handler keeps mode as a view, so it must point to text that outlives the call; the
// callers pass string literals.
void LogindInhibitor::requestLock(std::string_view mode) {
  QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kManager, QStringLiteral("Inhibit"));
  call << QStringLiteral("shutdown") << QStringLiteral("Tolvane") << QStringLiteral("Saving RAM volumes")
       << QString::fromUtf8(mode.data(), static_cast<qsizetype>(mode.size()));
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMilliseconds), this);
  const std::uint64_t generation = generation_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, generation, mode](QDBusPendingCallWatcher* finished) { lockReplied(finished, generation, mode); });
}

void LogindInhibitor::lockReplied(QDBusPendingCallWatcher* watcher, std::uint64_t generation, std::string_view mode) {
  watcher->deleteLater();
  const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
  if (reply.isError()) {
    const QDBusError::ErrorType type = reply.error().type();
    const std::string message = reply.error().message().toStdString();
    // These errors mean that nobody is there to ask, so later disables send no request. A timeout,
    // below, leaves available_ set, and the next disable after an enable tries again.
    if (type == QDBusError::ServiceUnknown || type == QDBusError::Disconnected || type == QDBusError::NoServer ||
        type == QDBusError::UnknownObject || type == QDBusError::UnknownMethod) {
      unavailable("logind not reachable: " + message);
      return;
    }
    if (type == QDBusError::NoReply || type == QDBusError::Timeout || type == QDBusError::TimedOut) {
      InhibitorLog::log()->warning("logind did not answer the request for a shutdown lock (" + message + ")");
      return;
    }
    if (mode == "block") {
      // Asked for directly from now on: the refusal is a policy, not a moment.
      blockRefused_ = true;
      InhibitorLog::log()->info("A blocking shutdown lock was refused (" + message + "); taking a delay lock instead");
      // The refusal is remembered even from an outdated reply, but the delay lock is requested
      // only if this reply's wish still stands.
      if (generation == generation_ && wanted_ && !shuttingDown_) requestLock("delay");
      return;
    }
    InhibitorLog::log()->warning("No shutdown lock could be taken (" + message + ")");
    return;
  }
  const int received = reply.value().fileDescriptor();
  // The reply closes its own descriptor when it is destroyed, so the lock needs a duplicate.
  // Close-on-exec keeps child processes from inheriting it and holding the lock on.
  UniqueFd lock(received >= 0 ? ::fcntl(received, F_DUPFD_CLOEXEC, 0) : -1);
  // An enable came first, or the shutdown began meanwhile: the lock goes at once.
  if (generation != generation_ || !wanted_ || shuttingDown_ || !lock) return;
  fd_ = std::move(lock);
  held_ = mode == "block" ? Lock::block : Lock::delay;
  Q_EMIT lockChanged();
}

// Leaves wanted_ alone, which is how a lock given up for a shutdown can be taken again if that
// shutdown is called off.
void LogindInhibitor::close() {
  if (held_ == Lock::none) return;
  fd_.reset();
  held_ = Lock::none;
  Q_EMIT lockChanged();
}

void LogindInhibitor::unavailable(const std::string& reason) {
  // Logs once only, as available_ is not set back to true.
  if (!available_) return;
  available_ = false;
  InhibitorLog::log()->info("Shutdown is not held back while volumes need saving: " + reason);
}

void LogindInhibitor::prepareForShutdown(bool starting) {
  if (!starting) {
    // A shutdown was called off: a save that is still due takes the lock again.
    shuttingDown_ = false;
    if (wanted_ && held_ == Lock::none && available_) requestLock(blockRefused_ ? "delay" : "block");
    return;
  }
  if (shuttingDown_) return;
  shuttingDown_ = true;
  InhibitorLog::log()->info("The system is shutting down: the helper saves the volumes at its stop");
  // The hook may call back long after this method has returned, or destroy this object while it
  // runs; the guarded pointer covers both, including the signal at the end.
  QPointer<LogindInhibitor> self(this);
  if (shutdownHook_) {
    shutdownHook_([self] {
      if (self) self->close();
    });
  } else {
    close();
  }
  if (self) Q_EMIT shutdownStarting();
}

}  // namespace tolvane::app
