#include "observability/Log.h"

#include "observability/CompositeLogger.h"

namespace tolvane {

namespace {

struct SharedBox {
  std::mutex mutex;
  LoggerPtr logger = std::make_shared<CompositeLogger>();
};

SharedBox& box() {
  static SharedBox* instance = new SharedBox();  // Never destroyed: loggers run until exit.
  return *instance;
}

}  // namespace

LoggerPtr Log::shared() {
  auto& shared = box();
  std::lock_guard guard(shared.mutex);
  return shared.logger;
}

void Log::setShared(LoggerPtr logger) {
  if (!logger) logger = std::make_shared<CompositeLogger>();
  auto& shared = box();
  LoggerPtr previous;
  {
    std::lock_guard guard(shared.mutex);
    previous = std::exchange(shared.logger, std::move(logger));
  }
  // `previous` dies here, outside the lock: a file sink's last copy joins its writer on release.
}

std::mutex& Log::swapMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

void ObservabilityStack::install(std::vector<LoggerPtr> loggers) {
  Log::setShared(std::make_shared<CompositeLogger>(std::move(loggers)));
}

void ObservabilityStack::flush() { Log::shared()->flush(); }

}  // namespace tolvane
