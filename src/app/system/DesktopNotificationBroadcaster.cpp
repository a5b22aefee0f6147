/*
 * Sends notifications to the desktop's server over D-Bus and maps clicks on them back to the app's
 * own identifiers. A post is queued to the GUI thread, waits there until the server's markup
 * support is known, and then goes out as a Notify call. The reply to that call brings the server's
 * id, which is stored so that a later ActionInvoked signal can be traced to the identifier and
 * passed to the hook. State holds all of this, and the callbacks refer to it weakly, so they do
 * nothing once the broadcaster is gone.
 */
#include "app/system/DesktopNotificationBroadcaster.h"

#include "app/system/NotificationActionReceiver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <utility>
#include <vector>

namespace tolvane::app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

struct DesktopNotificationBroadcaster::State {
  // Moves from unknown to asking with the first post, then to reads or plain with the answer; a
  // failed question leads back to unknown. Only reads and plain let a post go out directly.
  enum class Markup { unknown, asking, reads, plain };
  struct Pending {
    std::string title;
    std::string body;
  };

  explicit State(const QDBusConnection& connection) : bus(connection) {}

  QDBusConnection bus;
  // Parent of the pending calls' watchers.
  QObject context;
  NotificationActionReceiver receiver;
  Markup markup = Markup::unknown;
  // Posts waiting for the server's capabilities.
  std::vector<Pending> waiting;
  // The server's ids of our notifications, with our identifiers.
  std::map<uint, std::string> identifiers;
  ResponseHook hook;
};

DesktopNotificationBroadcaster::DesktopNotificationBroadcaster()
    : DesktopNotificationBroadcaster(QDBusConnection::sessionBus()) {}

DesktopNotificationBroadcaster::DesktopNotificationBroadcaster(const QDBusConnection& bus)
    : state_(std::make_shared<State>(bus)) {
  // The receiver is a member of State, so a strong pointer in its callback would form a cycle and
  // State would never be destroyed.
  std::weak_ptr<State> weak = state_;
  state_->receiver.onAction = [weak](uint id, const QString& action) {
    const auto state = weak.lock();
    if (!state) return;
    // Ids that no Notify reply recorded here, such as those of other programs' notifications, are
    // ignored.
    const auto found = state->identifiers.find(id);
    if (found == state->identifiers.end()) return;
    // Copied, because the erase below destroys the string in the map while the hook still needs
    // it.
    const std::string identifier = found->second;
    // Once per notification, however often the server repeats itself.
    state->identifiers.erase(found);
    if (state->hook) state->hook(identifier, action.toStdString());
  };
  if (state_->bus.isConnected()) {
    // QtDBus looks the slot up by its text, so the name and argument types must match the
    // receiver's declaration and the signal's signature (uint, string).
    state_->bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), &state_->receiver,
                        SLOT(actionInvoked(uint, QString)));
  }
}

// Calls in flight lose their watchers with the context, so their answers are dropped.
DesktopNotificationBroadcaster::~DesktopNotificationBroadcaster() {
  if (state_->bus.isConnected()) {
    state_->bus.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), &state_->receiver,
                           SLOT(actionInvoked(uint, QString)));
  }
}

// Replaces the previous hook. With an empty hook a click still uses up its identifier, but nobody
// is told.
void DesktopNotificationBroadcaster::setResponseHook(ResponseHook hook) { state_->hook = std::move(hook); }

void DesktopNotificationBroadcaster::post(const std::string& title, const std::string& body) {
  std::weak_ptr<State> weak = state_;
  // From any thread: the bus work runs on the context's (GUI) thread, after the caller returns.
  QMetaObject::invokeMethod(
      &state_->context,
      [weak, title, body] {
        const auto state = weak.lock();
        if (!state) return;
        // Without a bus the post is dropped here and not put in the waiting list, since no reply
        // would ever come to empty that list.
        if (!state->bus.isConnected()) {
          log()->debug("No session bus: notification \"" + title + "\" not shown");
          return;
        }
        // Three posts in a row before the server has answered: the first finds unknown and asks,
        // the other two find asking and only queue, and the reply then sends all three in the
        // order they were posted.
        switch (state->markup) {
          case State::Markup::reads:
          case State::Markup::plain:
            sendNotify(state, title, body, state->markup == State::Markup::reads);
            return;
          case State::Markup::asking:
            state->waiting.push_back({title, body});
            return;
          case State::Markup::unknown:
            state->waiting.push_back({title, body});
            askCapabilities(state);
            return;
        }
      },
      Qt::QueuedConnection);
}

void DesktopNotificationBroadcaster::askCapabilities(const std::shared_ptr<State>& state) {
  using Markup = State::Markup;
  // Set before the call goes out, so that posts arriving before the reply join the waiting list
  // instead of asking a second time.
  state->markup = Markup::asking;
  const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(
      state->bus.asyncCall(call, DesktopNotificationBroadcaster::kCallTimeoutMilliseconds), &state->context);
  std::weak_ptr<State> weak = state;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &state->context,
                   [weak](QDBusPendingCallWatcher* finished) {
                     // Deleted later and not at once, because the watcher is still emitting the
                     // signal that runs this code.
                     finished->deleteLater();
                     const auto state = weak.lock();
                     if (!state) return;
                     const QDBusPendingReply<QStringList> reply = *finished;
                     // Stays false when the question fails, so the waiting posts still go out,
                     // with their bodies as written.
                     bool escape = false;
                     if (reply.isError()) {
                       // Asked again with the next post: a server may start later.
                       state->markup = Markup::unknown;
                       log()->debug("Notification server capabilities unknown (" +
                                    reply.error().name().toStdString() + ": " +
                                    reply.error().message().toStdString() + ")");
                     } else {
                       escape = reply.value().contains(QStringLiteral("body-markup"));
                       state->markup = escape ? Markup::reads : Markup::plain;
                     }
                     // Emptied in the same step, so a post that is sent now cannot be sent again
                     // by a later reply.
                     auto waiting = std::exchange(state->waiting, {});
                     for (const auto& pending : waiting) sendNotify(state, pending.title, pending.body, escape);
                   });
}

// Only the body may be escaped; the title goes out as given. The identifier is made here, before
// the call, and becomes useful for clicks once the reply has paired it with a server id.
void DesktopNotificationBroadcaster::sendNotify(const std::shared_ptr<State>& state, const std::string& title,
                                                const std::string& body, bool escape) {
  const std::string identifier = newNotificationIdentifier();
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("Tolvane"));
  // The uchar makes this a D-Bus byte, the type the hint is defined with; a plain 1 would travel
  // as a 32-bit integer.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
  hints.insert(QStringLiteral("x-tolvane-identifier"), QString::fromStdString(identifier));
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // Order and types must match Notify's signature, hence the explicit uint and int. The id 0
  // replaces no earlier notification, and -1 leaves the display time to the server. Actions are
  // listed as pairs of key and label; the key "default" is what comes back in ActionInvoked.
  call << QStringLiteral("Tolvane") << uint(0) << QStringLiteral("tolvane") << QString::fromStdString(title)
       << QString::fromStdString(escape ? escapeNotificationMarkup(body) : body)
       << QStringList{QStringLiteral("default"), QString()} << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(
      state->bus.asyncCall(call, DesktopNotificationBroadcaster::kCallTimeoutMilliseconds), &state->context);
  std::weak_ptr<State> weak = state;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &state->context,
                   [weak, identifier, title](QDBusPendingCallWatcher* finished) {
                     finished->deleteLater();
                     const QDBusPendingReply<uint> reply = *finished;
                     if (reply.isError()) {
                       log()->debug(
                           "Notification \"" + title + "\" not shown (" + reply.error().name().toStdString() + ": " +
                           reply.error().message().toStdString() + ")");
                       return;
                     }
                     // If the server answers 42, a later ActionInvoked(42, "default") finds this
                     // identifier. Should the server hand out an id again, the newer notification
                     // takes the entry over.
                     if (const auto state = weak.lock()) state->identifiers[reply.value()] = identifier;
                   });
}

}  // namespace tolvane::app
