#pragma once

#include "observability/Logging.h"

#include <mutex>
#include <vector>
#include <utility>

namespace tolvane {

// The process logger: one sink (usually a composite) installed at start-up. Before that it is an
// empty composite and every line is dropped. The lock is held only to copy or replace the pointer,
// never while a sink runs.
class Log {
 public:
  Log() = delete;

  // A copy of the logger current at this instant.
  [[nodiscard]] static LoggerPtr shared();
  static void setShared(LoggerPtr logger);
  static void configure(LoggerPtr logger) { setShared(std::move(logger)); }

  // For tests: makes `logger` current while `body` runs and puts the previous one back afterwards,
  // also when `body` throws. Swaps are serialised, so two tests never interleave their loggers.
  template <typename Body>
  static decltype(auto) withSwappedSharedLog(LoggerPtr logger, Body&& body) {
    std::lock_guard swapGuard(swapMutex());
    struct Restore {
      LoggerPtr previous;
      ~Restore() { setShared(std::move(previous)); }
    } restore{shared()};
    setShared(std::move(logger));
    return std::forward<Body>(body)();
  }

 private:
  static std::mutex& swapMutex();
};

// What a component uses to log: the process logger tagged with the component's `kLogTag`, read
// anew at every use so a later installation takes effect.
//   class AutoVolumeBackend : LoggerInjectable<AutoVolumeBackend> {
//    public: static constexpr std::string_view kLogTag = "AutoVolumeBackend"; ...
//     void f() { log()->info("..."); }
template <typename Self>
class LoggerInjectable {
 protected:
  [[nodiscard]] static LoggerPtr log() { return Log::shared()->template taggedFor<Self>(); }
};

// Installs a program's sinks as the process logger.
class ObservabilityStack {
 public:
  ObservabilityStack() = delete;
  static void install(std::vector<LoggerPtr> loggers);
  // Waits until the process logger's queued lines are written; programs call it before they exit
  // so the last lines (often the error that ended the run) reach the log file.
  static void flush();
};

}  // namespace tolvane
