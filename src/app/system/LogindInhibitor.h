#pragma once

#include "app/state/SuddenTermination.h"
#include "util/UniqueFd.h"

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <functional>
#include <string_view>

class QDBusPendingCallWatcher;

namespace tolvane::app {

// Holds a system shutdown back while volumes need saving: a logind "shutdown" inhibitor lock on
// the system bus, taken on disable and closed on enable. "block" is asked for first; when logind
// refuses it, "delay". Without a system bus or logind it does nothing (one log line). Sleep is
// not held back: RAM content survives a suspend.
//
// logind announces a shutdown that goes ahead anyway (a delay lock, or a block overridden) with
// PrepareForShutdown(true). Then the helper is about to save every volume at its own stop, and it
// skips volumes whose claim the app holds; the hook lets the quit flow give up its saves and
// claims, and the lock is closed once it says it has (logind's own delay limit bounds the wait).
// GUI thread only.
class LogindInhibitor final : public QObject, public SuddenTermination {
  Q_OBJECT

 public:
  static constexpr int kCallTimeoutMilliseconds = 5'000;

  enum class Lock { none, block, delay };

  // Told when the shutdown goes ahead; calls `released` once the app holds no claim and runs no
  // save any more.
  using ShutdownHook = std::function<void(std::function<void()> released)>;

  // On the system bus.
  LogindInhibitor();
  explicit LogindInhibitor(const QDBusConnection& bus);
  ~LogindInhibitor() override;
  LogindInhibitor(const LogindInhibitor&) = delete;
  LogindInhibitor& operator=(const LogindInhibitor&) = delete;

  // SuddenTermination.
  void disable() override;
  void enable() override;

  void setShutdownHook(ShutdownHook hook) { shutdownHook_ = std::move(hook); }

  [[nodiscard]] Lock heldLock() const { return held_; }
  // False once logind or the bus turned out to be missing.
  [[nodiscard]] bool available() const { return available_; }

 Q_SIGNALS:
  // The lock in hand changed (taken, fallen back, closed).
  void lockChanged();
  // PrepareForShutdown(true): after the hook; the quit gate hears it as a request to end.
  void shutdownStarting();

 private Q_SLOTS:
  void prepareForShutdown(bool starting);

 private:
  void requestLock(std::string_view mode);
  void lockReplied(QDBusPendingCallWatcher* watcher, std::uint64_t generation, std::string_view mode);
  void close();
  void unavailable(const std::string& reason);

  QDBusConnection bus_;
  ShutdownHook shutdownHook_;
  UniqueFd fd_;
  Lock held_ = Lock::none;
  bool wanted_ = false;
  bool available_ = true;
  bool shuttingDown_ = false;
  bool blockRefused_ = false;
  // Each disable starts a generation; a reply that arrives after the matching enable is dropped.
  std::uint64_t generation_ = 0;
};

}  // namespace tolvane::app
