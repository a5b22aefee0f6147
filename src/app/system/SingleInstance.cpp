/*
 * Decides at start whether this process serves the app or passes its request to one that already
 * does. claim exports the object and then tries to take the bus name; once it has the name, calls
 * from later starts arrive through the adaptor at onActivate and onOpen, which run the handlers.
 * If the name is taken, claim calls its owner instead, and the returned Role tells the caller what
 * happened. urisFromArguments and localPaths convert at the two ends of that trip.
 */
#include "app/system/SingleInstance.h"

#include "app/system/SingleInstanceAdaptor.h"
#include "frontend/PathRules.h"
#include "observability/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QUrl>
#include <QtGlobal>

namespace tolvane::app {

namespace {

void logWarning(const QString& text) {
  // Standard error as well: this runs before the log file is set up, and a user who started the
  // app from a terminal should see why it behaves as it does.
  qWarning("%s", qPrintable(text));
  Log::shared()->warning(text.toStdString());
}

}  // namespace

SingleInstance::SingleInstance(QDBusConnection connection, Handlers handlers, QObject* parent)
    : QObject(parent), connection_(std::move(connection)), handlers_(std::move(handlers)) {
  // Freed through its QObject parent. ExportAdaptors in claim exports the adaptors that are
  // children of this object, so it has to exist before claim runs.
  new SingleInstanceAdaptor(this);
}

SingleInstance::~SingleInstance() {
  // Only a primary still has something on the bus; claim has already taken the object off again
  // when the name went elsewhere.
  if (!registered_) return;
  connection_.unregisterObject(QString::fromLatin1(kObjectPath));
  connection_.unregisterService(serviceName());
}

QString SingleInstance::serviceName() { return QString::fromUtf8(frontend::kAppID.data(), frontend::kAppID.size()); }

SingleInstance::Role SingleInstance::claim(const QStringList& uris) {
  if (!connection_.isConnected() || connection_.interface() == nullptr) {
    logWarning(
        QStringLiteral("No session bus: Tolvane runs without the single-instance service, so another "
                       "start opens a second app."));
    return Role::alone;
  }
  // The object first, so the name never points at a process that cannot answer yet.
  if (!connection_.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors)) {
    logWarning(QStringLiteral("Could not serve %1 on the session bus: %2")
                   .arg(QString::fromLatin1(kInterface), connection_.lastError().message()));
    return Role::alone;
  }
  // Without queueing, a taken name is reported at once instead of leaving this process in line to
  // own it later. Without replacement, a later start cannot take the name away from this one.
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = connection_.interface()->registerService(
      serviceName(), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
  if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
    registered_ = true;
    return Role::primary;
  }
  connection_.unregisterObject(QString::fromLatin1(kObjectPath));
  if (!reply.isValid()) {
    logWarning(QStringLiteral("Could not claim %1 on the session bus: %2").arg(serviceName(), reply.error().message()));
    return Role::alone;
  }

  QDBusMessage call =
      QDBusMessage::createMethodCall(serviceName(), QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface),
                                     uris.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
  // The arguments follow the interface: Activate takes only the platform data, Open takes the URIs
  // before it. The empty map means there is no platform data to pass.
  if (uris.isEmpty()) {
    call << QVariantMap();
  } else {
    call << uris << QVariantMap();
  }
  // Blocks this thread for up to 10 seconds. A timeout also comes back as an error message, so
  // handOverFailed covers an owner that hangs as well as one that refuses.
  const QDBusMessage answer = connection_.call(call, QDBus::Block, kHandOverTimeoutMs);
  if (answer.type() == QDBusMessage::ErrorMessage) {
    logWarning(QStringLiteral("Tolvane is already running but did not answer: %1").arg(answer.errorMessage()));
    return Role::handOverFailed;
  }
  return Role::handedOver;
}

void SingleInstance::onActivate() {
  qInfo("Activated by another start of Tolvane.");
  if (handlers_.activate) handlers_.activate();
}

void SingleInstance::onOpen(const QStringList& uris) {
  qInfo("Asked by another start of Tolvane to open %lld folder(s).", static_cast<long long>(uris.size()));
  if (handlers_.open) handlers_.open(localPaths(uris));
}

QStringList SingleInstance::urisFromArguments(const QStringList& arguments) {
  QStringList uris;
  for (const QString& argument : arguments) {
    // Whatever does not start with "-" counts as a folder, the first entry included, so a caller
    // has to leave out the program's own name.
    if (argument.isEmpty() || argument.startsWith(QLatin1Char('-'))) continue;
    const QUrl url(argument);
    if (url.isLocalFile()) {
      uris << url.toString(QUrl::FullyEncoded);
      continue;
    }
    // Another kind of URI names no folder of this machine.
    if (url.scheme().size() > 1) continue;
    uris << QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath()).toString(QUrl::FullyEncoded);
  }
  return uris;
}

std::vector<std::string> SingleInstance::localPaths(const QStringList& uris) {
  std::vector<std::string> paths;
  for (const QString& uri : uris) {
    const QUrl url(uri);
    if (!url.isLocalFile()) continue;
    paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

}  // namespace tolvane::app
